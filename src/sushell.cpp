#include "sushell.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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

#include <algorithm>
#include <string>
#include <vector>

#include "env.h"
#include "file.h"
#include "log.h"
#include "process.h"
#include "seq.h"
#include "startup.h"
#include "utils.h"

namespace {

/* The ends of input a login is given before its command starts: each ends
   one read of its profile (a question), so that it never waits for an
   answer. */
const int kLoginEofs = 6;

/* Random hexadecimal digits that no command prints by chance. */
std::string random_id()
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
    return utils_hex(bytes, got);
}

/* The command's shell prints a line of its own first, the token, which
   tells that the command itself started, so as the other user, whatever its
   exit status: su and sudo end with 1 when the password is refused, and so
   may the command. The runners look for it in every byte they read and
   leave it out of what they pass on. The shell then waits for the token to
   come back on its input, followed by the hidden values the command names,
   and only then runs the command: so a command is never started twice, a
   password line that found no one asking is read by that shell and never by
   the command, and secrets stay off every argument vector. Right before
   the command it prints a second line, the go: only then has the command
   started. A shell that printed the token and then failed (the release did
   not come, or it could not parse the wait, as a csh cannot) ran nothing. */
struct start_mark {
    std::string id;
    std::string token = "rask-command-started-" + id;
    std::string go = "rask-command-running-" + id;
    /* "NAME=value": set in the command's environment, read from its input */
    std::vector<std::string> hidden;
    bool seen = false;
    bool released = false; /* the token went back */
    bool running = false;  /* the go came: the command itself started */
    std::string held;      /* output held back while a line may still come */
    bool gave_up = false;  /* the login did not start the command in time */
    std::string last_words; /* what the login printed before it was given up */

    /* What may be passed on of the bytes that came. */
    std::string feed(const char *data, size_t n)
    {
        if (running)
            return std::string(data, n);
        held.append(data, n);
        const std::string &line = seen ? go : token;
        size_t at = held.find(line);
        if (at == std::string::npos) {
            /* a child that never prints it must not be held back without end */
            std::string out;
            if (held.size() > 65536) {
                out = held.substr(0, held.size() - line.size());
                held.erase(0, out.size());
            }
            return out;
        }
        (seen ? running : seen) = true;
        size_t end = at + line.size();
        while (end < held.size() && (held[end] == '\r' || held[end] == '\n'))
            ++end;
        std::string out = held.substr(0, at);
        std::string after = held.substr(end);
        held.clear();
        return out + feed(after.data(), after.size());
    }

    /* What is still held when the child has ended. */
    std::string rest()
    {
        std::string out;
        out.swap(held);
        return out;
    }

    start_mark() : id(random_id()) {}
    start_mark(const start_mark &) = delete;
    start_mark &operator=(const start_mark &) = delete;
    ~start_mark()
    {
        for (std::string &entry : hidden)
            explicit_bzero(&entry[0], entry.size());
    }
};

/* The command as the runners hand it over: the mark's line, the wait for the
   token, each hidden value read back from the escapes release_text writes
   (%b turns them into bytes; the x keeps trailing line feeds), then the
   command. Input that ends first leaves the command unrun. */
std::string marked_command(const start_mark &mark, const char *command)
{
    std::string out = "printf '%s\\n' " + mark.token + "\n";
    /* the ends of input that ended the login's own reads may still be
       queued: a few are passed over */
    out += "rask_eofs=0\nuntil IFS= read -r rask_line || [ $((rask_eofs+=1)) -lt " +
           std::to_string(kLoginEofs + 2) + " ] || exit 1; [ \"$rask_line\" = " + mark.token +
           " ]; do :; done\n";
    for (const std::string &entry : mark.hidden) {
        std::string name = entry.substr(0, entry.find('='));
        out += name + "=; while IFS= read -r rask_line && [ -n \"$rask_line\" ]; do " + name + "=$" + name +
               "${rask_line#?}; done\n";
        out += name + "=$(printf '%bx' \"$" + name + "\"); " + name + "=${" + name + "%x}; export " + name + "\n";
    }
    /* The command runs in the background of its shell, which waits for it:
       a stop (su and sudo pass SIGTERM on to that shell) then ends every
       process the command started, in whatever user they run; input comes
       from nowhere, so no read waits for an answer that never comes. */
    out += "unset rask_line rask_eofs\n";
    out += "trap 'trap \"\" TERM HUP INT; kill -TERM 0 2>/dev/null; exit 143' TERM HUP INT\n";
    out += "printf '%s\\n' " + mark.go + "\n";
    out += "{\n";
    out += command;
    out += "\n} </dev/null &\nwait $!\n";
    return out;
}

/* The token back and the hidden values, each in lines of printable
   characters after a '.' (every other byte and the backslash as an octal
   escape, so a terminal takes none for a control or an over-long line),
   ended by an empty line. */
std::string release_text(const start_mark &mark)
{
    size_t size = mark.token.size() + 1;
    for (const std::string &entry : mark.hidden)
        size += entry.size() * 6 + 8;
    std::string out;
    out.reserve(size); /* no copy of a secret left behind by a reallocation */
    out += mark.token;
    out += '\n';
    for (const std::string &entry : mark.hidden) {
        size_t length = 0;
        out += '.';
        for (size_t i = entry.find('=') + 1; i < entry.size(); ++i) {
            unsigned char c = (unsigned char)entry[i];
            if (length >= 512) {
                out += "\n.";
                length = 0;
            }
            if (c < 0x20 || c >= 0x7f || c == '\\') {
                static const char octal[] = "01234567";
                out += "\\0";
                out += octal[c >> 6];
                out += octal[(c >> 3) & 7];
                out += octal[c & 7];
                length += 5;
            } else {
                out += (char)c;
                ++length;
            }
        }
        out += "\n\n";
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

/* The command's output, line by line, to standard output and to the log
   (a terminal's carriage returns left out); who names the runner. */
class output_lines {
  public:
    explicit output_lines(const char *who, int fd = STDOUT_FILENO) : who_(who), fd_(fd) {}
    void add(const std::string &text)
    {
        for (char c : text) {
            if (c == '\r')
                continue;
            if (c == '\n' || line_.size() >= 4096)
                emit();
            if (c != '\n')
                line_ += c;
        }
    }
    void finish()
    {
        if (!line_.empty())
            emit();
    }

  private:
    void emit()
    {
        print_log("%s: output: %s", who_, line_.c_str());
        line_ += '\n';
        file_write_all(fd_, line_.data(), line_.size());
        line_.clear();
    }
    const char *who_;
    int fd_;
    std::string line_;
};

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
        process_forget(pid); /* no longer there to be signalled */
        *status = 1;
        return true;
    }
    return false;
}

/* Asks the child to stop, insists after a grace time, and reaps it, so that
   nothing that already holds the password runs on beside a later attempt;
   its login goes with it, what the profile or the command started too. */
int stop_child(pid_t pid)
{
    int status = process_end_login(pid, 3000);
    return status < 0 ? 1 : status;
}

/* Waits up to limit_ms for the descriptor to be ready; 1 ready, 0 timed
   out, -1 failed. */
int wait_ready(int fd, short events, int limit_ms)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, limit_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r > 0 ? 1 : 0;
    }
}

int wait_input(int fd, int limit_ms)
{
    return wait_ready(fd, POLLIN, limit_ms);
}

/* Writes the whole text to a terminal or socket, waiting while it is full,
   then wipes it: it holds a password or hidden values. A socket is written
   without SIGPIPE, as sudo may have left. */
bool send_secret(int fd, std::string &text)
{
    size_t done = 0;
    bool socket = true;
    while (done < text.size()) {
        ssize_t n = socket ? send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                           : write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == ENOTSOCK && socket) {
            socket = false;
            continue;
        }
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && wait_ready(fd, POLLOUT, RASK_SU_PROMPT_LIMIT_MS) == 1)
            continue;
        break;
    }
    explicit_bzero(&text[0], text.size());
    return done == text.size();
}

bool send_password(int fd, const char *password)
{
    size_t length = strlen(password);
    std::string line;
    line.reserve(length + 1);
    line.append(password, length);
    line += '\n';
    return send_secret(fd, line);
}

/* Once the mark has come: the token back, and the hidden values. */
void release(int fd, start_mark *mark)
{
    if (!mark->seen || mark->released)
        return;
    mark->released = true;
    std::string text = release_text(*mark);
    if (!send_secret(fd, text))
        print_log("shell_execute_command: the command's input closed before it could start");
}

/* Reads what is there without blocking and passes it on (looking for the
   mark), so that a chatty child never stalls on a full terminal. Returns
   whether anything came. */
bool drain(int fd, bool *open, start_mark *mark, output_lines *out)
{
    char buf[1024];
    bool any = false;
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
            any = true;
            out->add(mark->feed(buf, (size_t)r));
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 || (r < 0 && errno != EAGAIN))
            *open = false;
        return any;
    }
}

enum class asked { prompt, started, nothing };

/* Reads the terminal until su asks for the password or the command starts
   without asking (su run by root, or let through by its rules). A prompt is
   text that does not end its line and is not the start of the mark's line;
   whole lines (a warning) are passed over. When the limit passes after some
   output and neither came, that output is taken for the prompt. *word: the
   prompt says "Password:". *passed: what came with and after the mark. */
asked await_prompt(int master, start_mark *mark, long long limit_ms, bool *word, std::string *passed)
{
    struct timespec start = now_monotonic();
    std::string line;
    bool any = false;
    for (;;) {
        long long left = limit_ms - elapsed_ms(start);
        int ready = left > 0 ? wait_input(master, (int)left) : 0;
        if (ready < 0)
            return asked::nothing;
        if (ready == 0)
            return any ? asked::prompt : asked::nothing;
        char buf[1024];
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return asked::nothing; /* su has let go of the terminal: it ended */
        any = true;
        *passed = mark->feed(buf, (size_t)n);
        if (mark->seen)
            return asked::started;
        std::string chunk(buf, (size_t)n);
        size_t newline = chunk.rfind('\n');
        line = newline == std::string::npos ? line + chunk : chunk.substr(newline + 1);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (line.find("Password:") != std::string::npos)
            *word = true;
        if (!line.empty() && mark->token.compare(0, line.size(), line) != 0) {
            mark->held.clear(); /* su's own words, not the command's */
            return asked::prompt;
        }
    }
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

std::string find_program(const char *name)
{
    for (const std::string &dir : process_path_folders()) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string("/usr/bin/") + name;
}

/* The forkpty runner waits about half a second for su to say anything. */
const long long kForkptyPromptMs = 512;

/* The wait for a login to start the command, unless SU_START_TIMEOUT says. */
const long long kStartLimitS = 120;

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

/* What su's child needs, made before the fork: the child only moves
   descriptors and execs (nothing that allocates or locks). */
struct su_child {
    const char *argv[6];
    int terminal; /* the terminal to make its own, or -1: forkpty made it so */
    const char *failed;
    char *const *envp; /* su's environment: the run's, in the C locale */
};

/* su's environment: the engine reads su's words (its question, why it
   refused), so su speaks in the C locale as every such child does; the
   login it starts makes an environment of its own. */
struct su_environment {
    std::vector<std::string> entries = process_child_environment(process_options());
    std::vector<char *> pointers;
    su_environment()
    {
        for (std::string &e : entries)
            pointers.push_back(&e[0]);
        pointers.push_back(nullptr);
    }
    char *const *get() const { return pointers.data(); }
};

static void exec_su(void *context)
{
    const su_child *c = static_cast<const su_child *>(context);
    process_child_reset_signals();
    if (c->terminal >= 0) {
        ioctl(c->terminal, TIOCSCTTY, 0);
        dup2(c->terminal, 0);
        dup2(c->terminal, 1);
        dup2(c->terminal, 2);
    } else {
        no_echo(0);
    }
    // trust: the system's su
    execve("/bin/su", (char *const *)c->argv, c->envp);
    log_write_signal_safe(c->failed);
    _exit(1);
}

static int run_su(const char *login, const char *password, const char *command, start_mark *mark,
                  long long start_limit_ms, output_lines *out)
{
    print_log("su_execute_command: started");
    if (!login || !password || !command) {
        error("su_execute_command: arguments are null");
        return 1;
    }
    // trust: the system's terminal multiplexer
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
    // trust: the terminal just made
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        print_log("su_execute_command: opening slave device failed");
        close(master);
        return 1;
    }
    print_log("su_execute_command: opened slave device successfully");
    no_echo(slave);

    std::string full = marked_command(*mark, command);
    su_environment env;
    su_child child = {
        {"/bin/su", "-", login, "-c", full.c_str(), nullptr}, slave, "su_execute_command: execv failed", env.get()};
    /* a session of its own, noted as it is made: stopped with what it
       started when the run ends */
    pid_t pid = process_fork_session(nullptr, exec_su, &child, true);
    if (pid < 0) {
        print_log("su_execute_command: vfork failed");
        close(slave);
        close(master);
        return 1;
    }
    close(slave);
    process_note_login(pid);
    struct timespec start = now_monotonic();

    /* root is let through without a question */
    if (getuid() != 0) {
        print_log("su_execute_command: waiting for password prompt");
        bool word = false;
        std::string passed;
        long long prompt_limit = std::min<long long>(start_limit_ms, RASK_SU_PROMPT_LIMIT_MS);
        asked what = await_prompt(master, mark, prompt_limit, &word, &passed);
        out->add(passed);
        if (what == asked::nothing) {
            print_log("su_execute_command: no password prompt within %lld ms", prompt_limit);
            mark->gave_up = true;
            mark->last_words = mark->rest();
            stop_child(pid);
            close(master);
            return 1;
        }
        if (what == asked::prompt) {
            print_log(word ? "su_execute_command: got prompt successfully"
                           : "su_execute_command: failed to get prompt but continuing...");
            print_log("su_execute_command: sending password");
            send_password(master, password);
        } else {
            print_log("su_execute_command: the command started without a password prompt");
        }
    }

    print_log("su_execute_command: waiting for child to finish");
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    bool open_master = true;
    struct timespec quiet_since = start;
    int eofs = 0;
    int status = 1;
    for (;;) {
        /* read also once the child has ended: its last lines (the token of
           a shell that then gave up) may still wait on the terminal */
        bool ended = child_ended(pid, &status);
        if (open_master && drain(master, &open_master, mark, out))
            quiet_since = now_monotonic();
        if (ended)
            break;
        release(master, mark);
        if (!mark->running) {
            /* a login that is quiet before its command may be reading: an
               end of input ends that read, a few times, spaced */
            if (!mark->seen && eofs < kLoginEofs && elapsed_ms(quiet_since) >= 250) {
                if (write(master, "\x04", 1) == 1)
                    ++eofs;
                quiet_since = now_monotonic();
            }
            /* one login for each command: one that does not start it in
               time is stopped, never tried again */
            if (elapsed_ms(start) > start_limit_ms) {
                print_log("su_execute_command: the login did not start the command within %lld ms, stopped",
                          start_limit_ms);
                mark->gave_up = true;
                mark->last_words = mark->rest();
                stop_child(pid);
                close(master);
                return 1;
            }
        }
        if (elapsed_ms(start) > RASK_SU_CHILD_LIMIT_S * 1000LL) {
            error("su_execute_command: command did not end within %d seconds, stopped", RASK_SU_CHILD_LIMIT_S);
            stop_child(pid);
            close(master);
            return 1;
        }
        if (!open_master || wait_input(master, 20) < 0)
            sleep_ns(20 * 1000 * 1000);
    }
    close(master);
    out->add(mark->rest());
    out->finish();
    if (status == 0)
        return 0;
    print_log("su_execute_command: child process exited abnormally (exit status = %d)", status);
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
    su_environment env;
    su_child child = {{"/bin/su", "-", login, "-c", full.c_str(), nullptr}, -1,
                      "su_execute_command_forkpty: can't create new terminal", env.get()};
    int master = -1;
    pid_t pid = process_fork_session(&master, exec_su, &child, true);
    if (pid < 0) {
        print_log("su_execute_command_forkpty: can't create new process.");
        return 1;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    process_note_login(pid);

    bool word = false;
    std::string passed;
    asked what = await_prompt(master, mark, kForkptyPromptMs, &word, &passed);
    if (what == asked::nothing) {
        /* a login still in its profile goes with su: what it started too */
        stop_child(pid);
        print_log("su_execute_command_forkpty: can't read su comamnd prompt.");
        close(master);
        return 1;
    }
    if (what == asked::prompt) {
        send_password(master, password);
    } else {
        file_write_all(STDOUT_FILENO, passed.data(), passed.size());
        release(master, mark);
    }

    /* relay the terminal to our output and our input to the terminal */
    char buf[1024];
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
                release(master, mark);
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

static int run_sudo(const char *password, const char *command, start_mark *mark, long long start_limit_ms)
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
    /* sudo asks with a line of our own, so that the password goes only to
       a sudo that asks for it, and only once: a second question means it
       was refused, and the end of input makes sudo give up */
    std::string prompt = "rask-password-" + mark->id;
    bool answered = false;
    print_log("sudo_execute_command: parent process waiting for child");
    process_options o;
    o.argv = {find_program("sudo"), "-S", "-k", "-p", prompt + "\n", "--", "/bin/sh", "-c",
              marked_command(*mark, command)};
    o.out = o.err = process_output::lines;
    output_lines out("sudo_execute_command"), err("sudo_execute_command", STDERR_FILENO);
    /* what sudo (or what it ran) said last before the command started: a
       question in its own words comes without a line end, handed over as
       the child ends */
    std::string last_said;
    o.on_line = [mark, &pair, &out, &last_said](const std::string &line) {
        if (!mark->running)
            last_said = line;
        std::string text = line + "\n";
        out.add(mark->feed(text.data(), text.size()));
        if (mark->seen && !mark->released) {
            release(pair[0], mark);
            shutdown(pair[0], SHUT_WR);
        }
    };
    o.on_err_line = [&](const std::string &line) {
        if (line != prompt || mark->seen) {
            if (!mark->running)
                last_said = line;
            err.add(line + "\n");
        } else if (!answered) {
            answered = true;
            print_log("sudo_execute_command: sending password");
            send_password(pair[0], password);
        } else {
            print_log("sudo_execute_command: the password was refused");
            shutdown(pair[0], SHUT_WR);
        }
    };
    o.stdin_fd = pair[1];
    o.timeout_seconds = RASK_SU_CHILD_LIMIT_S;
    o.login = true;
    /* as on the su route: a sudo that has not started the command in time
       (it asks in words of its own, which get no password) is stopped */
    struct timespec start = now_monotonic();
    o.give_up = [&] { return !mark->running && elapsed_ms(start) > start_limit_ms; };
    process_result r;
    process_run(o, &r);
    out.add(mark->rest());
    out.finish();
    err.finish();
    close(pair[0]);
    close(pair[1]);
    if (r.wait_status == -1) {
        error("sudo_execute_command: can not start a child process");
        return 1;
    }
    if (r.exec_errno) {
        error("sudo_execute_command: can not run sudo");
        return 1;
    }
    if (r.given_up) {
        print_log("sudo_execute_command: sudo did not start the command within %lld ms, stopped", start_limit_ms);
        mark->gave_up = true;
        mark->last_words = last_said;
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
    start_mark mark;
    output_lines out("su_execute_command");
    return run_su(login, password, command, &mark, kStartLimitS * 1000LL, &out);
}

int su_execute_command_forkpty(const char *login, const char *password, const char *command)
{
    start_mark mark;
    return run_su_forkpty(login, password, command, &mark);
}

int sudo_execute_command(const char *password, const char *command)
{
    start_mark mark;
    return run_sudo(password, command, &mark, kStartLimitS * 1000LL);
}

/* The login shell of a user of the system; false when there is no such user. */
static bool login_shell(const char *login, std::string *shell)
{
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[16384];
    if (getpwnam_r(login, &pw, buf, sizeof buf, &found) != 0 || !found)
        return false;
    *shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    return true;
}

/* Why the command cannot run as the user at all, or "". */
static std::string login_refused(const char *login)
{
    if (std::string refused = env_entry_refusal("SU_LOGIN", login); !refused.empty())
        return refused;
    /* a leading '-' would be read by su as an option */
    std::string shell;
    if (login[0] == '-' || !login_shell(login, &shell))
        return "there is no user " + std::string(login) + " on this system";
    std::string name = shell.substr(shell.rfind('/') + 1);
    if (name == "nologin" || name == "false")
        return "user " + std::string(login) + " cannot log in (its login shell is " + shell + ")";
    return "";
}

/* The wait for the login to start the command: SU_START_TIMEOUT seconds. */
static long long start_limit_ms(session_t *session)
{
    char *value = env_get_string(session, "SU_START_TIMEOUT");
    long long seconds = value && *value ? strtoll(value, nullptr, 10) : 0;
    free(value);
    if (seconds <= 0 || seconds > 86400)
        seconds = kStartLimitS;
    return seconds * 1000;
}

/* The last line a login printed, short enough for one line of its own. */
static std::string last_line(std::string words)
{
    words.erase(std::remove(words.begin(), words.end(), '\r'), words.end());
    while (!words.empty() && (words.back() == '\n' || words.back() == ' '))
        words.pop_back();
    words = words.substr(words.rfind('\n') == std::string::npos ? 0 : words.rfind('\n') + 1);
    for (char &c : words)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    return words.size() > 200 ? words.substr(0, 200) + "..." : words;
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
        seq_note_failure("no command is run as another user: SU_COMMAND is not set");
        return 1;
    }
    /* whether the password was taken is told by the command starting, not
       by what it leaves behind; hidden values go through its input into its
       environment, never onto the command line */
    start_mark mark;
    char *login = env_get_string(session, "SU_LOGIN");
    char *raw = env_get_string(session, "SU_COMMAND");
    std::string refused;
    std::string expanded = raw ? env_expand_command(session, raw, &mark.hidden, &refused) : "";
    char *command = raw && refused.empty() ? strdup(expanded.c_str()) : nullptr;
    free(raw);
    char *folder = env_get_string(session, "TEMP_FOLDER");
    char *typed = env_get_string(session, "__HIDE__SU_PASSWORD");
    /* root needs no password, for su and for sudo alike */
    Secret password(typed ? typed : getuid() == 0 ? "" : nullptr);
    if (typed) {
        explicit_bzero(typed, strlen(typed));
        free(typed);
    }

    int result = 1;
    if (!refused.empty()) {
        /* a value that would not stay data: the command is not run at all */
        seq_tell_mistake("Error: the command of SU_COMMAND is not run: " + refused);
        error("shell_execute_command: %s; the command is not run", refused.c_str());
        env_set_string(session, "RASK_EXIT_CODE", "2");
    } else if (!login || !password.get() || !command || !folder) {
        print_log("shell_execute_command: invalid arguments %s %s", login ? login : "(null)",
                  command ? command : "(null)");
        env_set_string(session, "AUTH_STATUS", "AUTH_FAILURE");
        const char *lacking = !login     ? "SU_LOGIN is not set"
                              : !command ? "SU_COMMAND is empty"
                              : !folder  ? "TEMP_FOLDER is not set"
                                         : "no password was given (__HIDE__SU_PASSWORD)";
        seq_note_failure(std::string("the command of SU_COMMAND did not run as ") +
                         (login && *login ? "user " + std::string(login) : std::string("root")) + ": " + lacking);
    } else if (std::string why = *login ? login_refused(login) : ""; !why.empty()) {
        /* no password can help: told as such, su is not started */
        env_set_string(session, "AUTH_STATUS", "AUTH_FAILURE");
        seq_fail_run(session, "Error: the command cannot run as another user: " + why);
    } else {
        print_log("shell_execute_command: command: %s", command);
        std::string who = *login ? login : "root";
        long long limit = start_limit_ms(session);
        output_lines out("su_execute_command");
        int status = *login ? run_su(login, password.get(), command, &mark, limit, &out)
                            : run_sudo(password.get(), command, &mark, limit);
        password.wipe();
        /* a run that is being stopped ends here: what the stop ended is no
           failure of the command */
        startup_check_stop(session);
        if (mark.running) {
            env_set_string(session, "AUTH_STATUS", "AUTH_SUCCESS");
            result = status;
            if (status == 0) {
                env_set_string(session, "RASK_EXIT_CODE", "0");
            } else {
                /* the command's own status is never the run's "stopped by
                   the user": 3 is a warning, any other an error */
                std::string line = "the command run as user " + who + " ended with status " +
                                   std::to_string(status) + "; " + log_details();
                if (status == 3)
                    seq_warn_run(session, "Warning: " + line);
                else
                    seq_fail_run(session, "Error: " + line);
            }
        } else {
            env_set_string(session, "WINDOW_VISIBILITY", "VISIBLE");
            env_set_string(session, "AUTH_STATUS", "AUTH_FAILURE");
            result = status ? status : 1;
            std::string opening =
                std::string("Error: ") + (*login ? "the login of user " + who : std::string("sudo")) +
                " did not start the command";
            if (mark.gave_up) {
                std::string words = last_line(mark.last_words);
                seq_fail_run(session, opening + " within " + std::to_string(limit / 1000) + " seconds" +
                                          (words.empty() ? std::string(" (it printed nothing)")
                                                         : " (it waits after printing \"" + words + "\")") +
                                          "; " + log_details());
            } else if (mark.seen) {
                seq_fail_run(session, opening + ": its shell ended with status " + std::to_string(status) +
                                          " before it; " + log_details());
            } else {
                print_log("shell_execute_command: the password was not taken (status %d)", status);
                seq_note_failure(opening.substr(strlen("Error: ")) + ": the password was refused");
            }
        }
    }
    free(login);
    free(command);
    free(folder);
    return result;
}
