#include "sushell.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "file.h"
#include "log.h"
#include "process.h"
#include "utils.h"

namespace {

/* Tells that the command itself started, so as the other user, whatever
   its exit status: su and sudo end with 1 when the password is refused,
   and so may the command. The command's shell prints a line of its own
   first, which the runners look for in what the child writes and leave
   out of what they pass on. An empty token: nothing is looked for. */
struct start_mark {
    std::string token;
    bool seen = false;
    std::string held; /* output held back while the line may still come */

    /* What may be passed on of the bytes that came. */
    std::string feed(const char *data, size_t n)
    {
        if (seen || token.empty())
            return std::string(data, n);
        held.append(data, n);
        size_t at = held.find(token);
        if (at == std::string::npos) {
            /* a child that never prints it must not be held back without end */
            std::string out;
            if (held.size() > 65536) {
                out = held.substr(0, held.size() - token.size());
                held.erase(0, out.size());
            }
            return out;
        }
        seen = true;
        size_t end = at + token.size();
        while (end < held.size() && (held[end] == '\r' || held[end] == '\n'))
            ++end;
        std::string out = held.substr(0, at) + held.substr(end);
        held.clear();
        return out;
    }

    /* What is still held when the child has ended. */
    std::string rest()
    {
        std::string out;
        out.swap(held);
        return out;
    }
};

/* The command as the runners hand it over: the mark's line first. */
std::string marked_command(const start_mark &mark, const char *command)
{
    if (mark.token.empty())
        return command;
    return "printf '%s\\n' " + mark.token + "\n" + command;
}

std::string new_token()
{
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out = "rask-command-started-";
    for (size_t i = 0; i < got; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

/* A secret that is wiped before its memory goes back. */
class Secret {
  public:
    explicit Secret(const char *text) : text_(text ? strdup(text) : nullptr) {}
    ~Secret() { wipe(); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    const char *get() const { return text_; }
    void wipe()
    {
        if (text_) {
            explicit_bzero(text_, strlen(text_));
            free(text_);
            text_ = nullptr;
        }
    }

  private:
    char *text_;
};

struct timespec now_monotonic()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

long long elapsed_ms(const struct timespec &since)
{
    struct timespec ts = now_monotonic();
    return (ts.tv_sec - since.tv_sec) * 1000LL + (ts.tv_nsec - since.tv_nsec) / 1000000LL;
}

void sleep_ns(long ns)
{
    struct timespec ts = {0, ns};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int status_of(int wstatus)
{
    int status = process_decode_status(wstatus);
    return status < 0 ? 1 : status;
}

/* Non-blocking test: true and *status set when the child has ended. */
bool child_ended(pid_t pid, int *status)
{
    int wstatus = 0;
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) {
        process_forget(pid);
        *status = status_of(wstatus);
        return true;
    }
    if (r < 0 && errno != EINTR) {
        *status = 1;
        return true;
    }
    return false;
}

/* Asks the child to stop, insists after a grace time, and reaps it, so that
   nothing that already holds the password runs on beside a later attempt. */
int stop_child(pid_t pid)
{
    int status = 1;
    kill(pid, SIGTERM);
    struct timespec start = now_monotonic();
    while (elapsed_ms(start) < 3000) {
        if (child_ended(pid, &status))
            return status;
        sleep_ns(10 * 1000 * 1000);
    }
    kill(pid, SIGKILL);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    process_forget(pid);
    return status_of(wstatus);
}

/* The password and its line end in one buffer that is wiped after the write. */
bool send_password(int fd, const char *password)
{
    size_t length = strlen(password);
    char *line = (char *)malloc(length + 2);
    if (!line)
        return false;
    memcpy(line, password, length);
    line[length] = '\n';
    line[length + 1] = '\0';
    bool ok = file_write_all(fd, line, length + 1);
    explicit_bzero(line, length + 1);
    free(line);
    return ok;
}

/* Reads what is there without blocking and drops it (looking for the
   mark), so that a chatty child never stalls on a full terminal. */
void drain(int fd, bool *open, start_mark *mark)
{
    char buf[1024];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
            mark->feed(buf, (size_t)r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 || (r < 0 && errno != EAGAIN))
            *open = false;
        return;
    }
}

/* Size of the open log; -1 when there is no log to watch. */
long long log_size()
{
    FILE *file = _g_logging_state.file;
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0)
        return -1;
    return (long long)st.st_size;
}

/* Echo off on the terminal the password is typed into, so it is never shown
   back, whatever the other side does first. */
void no_echo(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
        tcsetattr(fd, TCSANOW, &t);
    }
}

/* Waits up to limit_ms for input; 1 ready, 0 timed out, -1 failed. */
int wait_input(int fd, int limit_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, limit_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r > 0 ? 1 : 0;
    }
}

std::string find_program(const char *name)
{
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin:/usr/sbin:/sbin";
    size_t from = 0;
    for (;;) {
        size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    return std::string("/usr/bin/") + name;
}

} // namespace

int wait_for_prompt(int fd, const char *text)
{
    if (fd < 0 || !text)
        return 1;
    if (wait_input(fd, RASK_SU_PROMPT_LIMIT_MS) != 1)
        return 1;
    char buf[128];
    ssize_t r = read(fd, buf, 127);
    if (r <= 0)
        return 1;
    buf[r] = '\0';
    return strstr(buf, text) ? 0 : 1;
}

static int run_su_forkpty(const char *login, const char *password, const char *command, start_mark *mark);

static int run_su(const char *login, const char *password, const char *command, start_mark *mark)
{
    print_log("su_execute_command: started");
    if (!login || !password || !command) {
        error("su_execute_command: arguments are null");
        return 1;
    }
    int master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        print_log("su_execute_command: opening master device failed");
        return 1;
    }
    char slave_name[64];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        print_log("su_execute_commandy: ptsname failed");
        close(master);
        return 1;
    }
    print_log("su_execute_command: opening slave device: %s", slave_name);
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        print_log("su_execute_command: opening slave device failed");
        close(master);
        return 1;
    }
    print_log("su_execute_command: opened slave device successfully");
    no_echo(slave);

    std::string full = marked_command(*mark, command);
    const char *argv[] = {"/bin/su", "-", login, "-c", full.c_str(), nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        print_log("su_execute_command: vfork failed");
        close(slave);
        close(master);
        return 1;
    }
    if (pid == 0) {
        /* only async-signal-safe calls from here to exec */
        process_child_reset_signals();
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        execv("/bin/su", (char *const *)argv);
        log_write_signal_safe("su_execute_command: execv failed");
        _exit(1);
    }
    /* a session of its own: stopped with what it started when the run ends */
    process_track(pid, true);
    close(slave);

    print_log("su_execute_command: waiting for password prompt");
    int ready = wait_input(master, RASK_SU_PROMPT_LIMIT_MS);
    if (ready != 1) {
        error("su_execute_command: no password prompt within %d seconds", RASK_SU_PROMPT_LIMIT_MS / 1000);
        stop_child(pid);
        close(master);
        return 1;
    }
    char prompt[128];
    ssize_t got = read(master, prompt, 127);
    prompt[got > 0 ? got : 0] = '\0';
    if (strstr(prompt, "Password:"))
        print_log("su_execute_command: got prompt successfully");
    else
        print_log("su_execute_command: failed to get prompt but continuing...");

    print_log("su_execute_command: sending password");
    send_password(master, password);

    print_log("su_execute_command: waiting for child to finish");
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    bool open_master = true;
    long long size_before = log_size();
    struct timespec start = now_monotonic();
    int status = 1;
    bool watching_log = true;
    for (long tests = 0;; ++tests) {
        if (child_ended(pid, &status))
            break;
        if (open_master)
            drain(master, &open_master, mark);
        if (watching_log && tests == 2000) {
            watching_log = false;
            long long size_now = log_size();
            if (size_before >= 0 && size_now == size_before) {
                /* nothing happened: stop this one before the other runner tries */
                stop_child(pid);
                close(master);
                mark->held.clear();
                return run_su_forkpty(login, password, command, mark);
            }
        }
        if (elapsed_ms(start) > RASK_SU_CHILD_LIMIT_S * 1000LL) {
            error("su_execute_command: command did not end within %d seconds, stopped", RASK_SU_CHILD_LIMIT_S);
            stop_child(pid);
            close(master);
            return 1;
        }
        sleep_ns(1000 * 1000);
    }
    close(master);
    if (status == 0)
        return 0;
    print_log("sudo_execute_command: child process exited abnormally (exit status = %d)", status);
    return status;
}

static int run_su_forkpty(const char *login, const char *password, const char *command, start_mark *mark)
{
    print_log("su_execute_command_forkpty: started");
    if (!login || !password || !command) {
        error("su_execute_command_forkpty: arguments are null");
        return 1;
    }
    std::string full = marked_command(*mark, command);
    const char *argv[] = {"/bin/su", "-", login, "-c", full.c_str(), nullptr};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        print_log("su_execute_command_forkpty: can't create new process.");
        return 1;
    }
    if (pid == 0) {
        /* only async-signal-safe calls from here to exec */
        process_child_reset_signals();
        no_echo(0);
        execv("/bin/su", (char *const *)argv);
        log_write_signal_safe("su_execute_command_forkpty: can't create new terminal");
        _exit(1);
    }
    process_track(pid, true);
    fcntl(master, F_SETFD, FD_CLOEXEC);

    char buf[1024];
    bool prompted = false;
    for (int i = 0; i < 512 && !prompted; ++i) {
        struct pollfd p = {master, POLLIN, 0};
        struct timespec limit = {0, 10000};
        int r = ppoll(&p, 1, &limit, nullptr);
        if (r < 0 && errno != EINTR) {
            print_log("su_execute_command_forkpty: can't select terminal descriptor.");
            stop_child(pid);
            close(master);
            return 1;
        }
        if (r > 0) {
            ssize_t n = read(master, buf, sizeof buf - 1);
            (void)n;
            prompted = true;
            break;
        }
        sleep_ns(1000 * 1000);
    }
    if (!prompted) {
        kill(pid, SIGKILL);
        int wstatus;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        process_forget(pid);
        print_log("su_execute_command_forkpty: can't read su comamnd prompt.");
        close(master);
        return 1;
    }
    send_password(master, password);

    /* relay the terminal to our output and our input to the terminal */
    bool master_open = true;
    bool input_open = fcntl(STDIN_FILENO, F_GETFD) != -1;
    struct timespec start = now_monotonic();
    int status = 1;
    for (;;) {
        if (child_ended(pid, &status))
            break;
        if (elapsed_ms(start) > RASK_SU_CHILD_LIMIT_S * 1000LL) {
            error("su_execute_command_forkpty: command did not end within %d seconds, stopped",
                  RASK_SU_CHILD_LIMIT_S);
            stop_child(pid);
            close(master);
            return 1;
        }
        struct pollfd p[2] = {{master_open ? master : -1, POLLIN, 0},
                              {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
        int r = poll(p, 2, 50);
        if (r < 0 && errno != EINTR) {
            print_log("su_execute_command_forkpty: can't select terminal descriptor.");
            stop_child(pid);
            close(master);
            return 1;
        }
        if (r <= 0)
            continue;
        if (p[0].revents) {
            ssize_t n = read(master, buf, sizeof buf - 1);
            if (n > 0) {
                std::string out = mark->feed(buf, (size_t)n);
                file_write_all(STDOUT_FILENO, out.data(), out.size());
            }
            else if (n == 0 || errno != EINTR)
                master_open = false;
        } else if (p[1].revents) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0)
                file_write_all(master, buf, (size_t)n);
            else if (n == 0 || errno != EINTR)
                input_open = false;
        }
    }
    /* what the command wrote last */
    if (master_open) {
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        for (;;) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            std::string out = mark->feed(buf, (size_t)n);
            file_write_all(STDOUT_FILENO, out.data(), out.size());
        }
    }
    std::string rest = mark->rest();
    file_write_all(STDOUT_FILENO, rest.data(), rest.size());
    close(master);
    if (status == 0) {
        print_log("su_execute_command_forkpty: finished");
        return 0;
    }
    print_log("su_execute_command_forkpty: child process exited abnormally (exit status = %d)", status);
    return status;
}

static int run_sudo(const char *password, const char *command, start_mark *mark)
{
    print_log("sudo_execute_command: started");
    if (!password || !command) {
        error("sudo_execute_command: arguments are null");
        return 1;
    }
    /* a socket, not a pipe: writing to a sudo that already left must not
       raise SIGPIPE in the installer */
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error("sudo_execute_command: can not create the password channel");
        return 1;
    }
    /* the password goes first: it waits in the socket until sudo reads it */
    size_t length = strlen(password);
    char *line = (char *)malloc(length + 2);
    if (line) {
        memcpy(line, password, length);
        line[length] = '\n';
        size_t done = 0;
        while (done < length + 1) {
            ssize_t w = send(pair[0], line + done, length + 1 - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += (size_t)w;
        }
        explicit_bzero(line, length + 1);
        free(line);
    }
    close(pair[0]);

    print_log("sudo_execute_command: parent process waiting for child");
    process_options o;
    o.argv = {find_program("sudo"), "-S", "-k", "-p", "", "--", "/bin/sh", "-c", marked_command(*mark, command)};
    if (!mark->token.empty()) {
        /* the command's output is passed on line by line, the mark's left out */
        o.out = process_output::lines;
        o.on_line = [mark](const std::string &line) {
            std::string text = line + "\n";
            std::string out = mark->feed(text.data(), text.size());
            file_write_all(STDOUT_FILENO, out.data(), out.size());
        };
    }
    o.stdin_fd = pair[1];
    o.timeout_seconds = RASK_SU_CHILD_LIMIT_S;
    process_result r;
    process_run(o, &r);
    close(pair[1]);
    if (r.wait_status == -1) {
        error("sudo_execute_command: can not start a child process");
        return 1;
    }
    if (r.exec_errno) {
        error("sudo_execute_command: can not run sudo");
        return 1;
    }
    if (r.timed_out) {
        error("sudo_execute_command: command did not end within %d seconds, stopped", RASK_SU_CHILD_LIMIT_S);
        return 1;
    }
    int status = r.status;
    print_log("sudo_execute_command: child process finished command with result %d", status);
    if (status == 0)
        return 0;
    print_log("sudo_execute_command: child process exited abnormally (exit status = %d)", status);
    return status;
}

int su_execute_command(const char *login, const char *password, const char *command)
{
    start_mark none;
    return run_su(login, password, command, &none);
}

int su_execute_command_forkpty(const char *login, const char *password, const char *command)
{
    start_mark none;
    return run_su_forkpty(login, password, command, &none);
}

int sudo_execute_command(const char *password, const char *command)
{
    start_mark none;
    return run_sudo(password, command, &none);
}

static bool login_is_known(const char *login)
{
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[16384];
    return getpwnam_r(login, &pw, buf, sizeof buf, &found) == 0 && found;
}

int shell_execute_command(session_t *session)
{
    print_log("shell_execute_command: start");
    if (!session) {
        error("shell_execute_command: session is null");
        return 1;
    }
    if (!env_exists(session, "SU_COMMAND")) {
        print_log("shell_execute_command: command is not specified");
        env_set_string(session, "AUTH_STATUS", "AUTH_FAILURE");
        return 1;
    }
    char *login = env_get_string(session, "SU_LOGIN");
    char *raw = env_get_string(session, "SU_COMMAND");
    char *command = raw ? expand_operand(session, raw) : nullptr;
    free(raw);
    char *folder = env_get_string(session, "TEMP_FOLDER");
    char *typed = env_get_string(session, "__HIDE__SU_PASSWORD");
    Secret password(typed);
    if (typed) {
        explicit_bzero(typed, strlen(typed));
        free(typed);
    }

    int result = 1;
    if (!login || !password.get() || !command || !folder) {
        print_log("shell_execute_command: invalid arguments %s %s", login ? login : "(null)",
                  command ? command : "(null)");
        env_set_string(session, "AUTH_STATUS", "AUTH_FAILURE");
    } else if (*login && (login[0] == '-' || !login_is_known(login))) {
        /* a leading '-' would be read by su as an option */
        error("shell_execute_command: login '%s' is not a user of this system", login);
        env_set_string(session, "AUTH_STATUS", "AUTH_FAILURE");
    } else {
        print_log("shell_execute_command: command: %s", command);
        /* whether the password was taken is told by the command starting,
           not by what it leaves behind */
        start_mark mark;
        mark.token = new_token();
        int status = *login ? run_su(login, password.get(), command, &mark)
                            : run_sudo(password.get(), command, &mark);
        password.wipe();
        if (status == 0) {
            env_set_string(session, "AUTH_STATUS", "AUTH_SUCCESS");
            env_set_string(session, "RASK_EXIT_CODE", "0");
            result = 0;
        } else {
            if (!mark.seen) {
                env_set_string(session, "WINDOW_VISIBILITY", "VISIBLE");
                env_set_string(session, "AUTH_STATUS", "AUTH_FAILURE");
                result = status;
            } else {
                print_log("shell_execute_command: exit code is bad (%d) but the command ran", status);
                env_set_string(session, "AUTH_STATUS", "AUTH_SUCCESS");
                result = 0;
            }
            if (status >= 2 && status <= 4)
                env_set_string(session, "RASK_EXIT_CODE", std::to_string(status).c_str());
        }
    }
    free(login);
    free(command);
    free(folder);
    return result;
}
