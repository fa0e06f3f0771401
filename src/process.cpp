#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "log.h"
#include "process.h"

extern char **environ;

namespace {

/* The files to try for a program: argv[0] itself when it holds a '/', else
   each folder of PATH. Worked out before the fork so the child only calls
   execve. */
std::vector<std::string> exec_candidates(const std::string &program)
{
    std::vector<std::string> out;
    if (program.find('/') != std::string::npos) {
        out.push_back(program);
        return out;
    }
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/bin:/usr/bin";
    size_t from = 0;
    for (;;) {
        size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    return out;
}

bool name_matches(const std::string &entry, const std::string &name)
{
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> build_env(const process_options &o)
{
    std::vector<std::string> env;
    if (o.env)
        env = *o.env;
    else
        for (char **e = environ; e && *e; ++e)
            env.emplace_back(*e);
    auto drop = [&env](const std::string &name) {
        for (size_t i = 0; i < env.size();)
            if (name_matches(env[i], name))
                env.erase(env.begin() + (long)i);
            else
                ++i;
    };
    for (const std::string &name : o.env_unset)
        drop(name);
    for (const std::string &entry : o.env_set) {
        size_t eq = entry.find('=');
        drop(eq == std::string::npos ? entry : entry.substr(0, eq));
        env.push_back(entry);
    }
    return env;
}

struct fd_closer {
    int fd = -1;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

int open_output(process_output mode, const std::string &path, int *pipe_read, int *child_fd)
{
    *pipe_read = -1;
    *child_fd = -1;
    switch (mode) {
    case process_output::inherit:
        return 0;
    case process_output::discard:
        *child_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        return *child_fd >= 0 ? 0 : -1;
    case process_output::append_file:
        *child_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        return *child_fd >= 0 ? 0 : -1;
    case process_output::capture:
    case process_output::log:
    case process_output::lines: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return -1;
        *pipe_read = p[0];
        *child_fd = p[1];
        return 0;
    }
    }
    return -1;
}

double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Collects one output pipe: into a string, or line by line into the log or
   to a handler. */
struct sink {
    int fd = -1;
    process_output mode = process_output::inherit;
    std::string *text = nullptr;
    const std::function<void(const std::string &)> *on_line = nullptr;
    std::string pending;
    void line(const char *data, size_t n)
    {
        if (mode == process_output::log)
            print_log("%.*s", (int)n, data);
        else if (*on_line)
            (*on_line)(std::string(data, n));
    }
    void take(const char *data, size_t n)
    {
        if (mode == process_output::capture) {
            text->append(data, n);
            return;
        }
        pending.append(data, n);
        size_t start = 0, nl;
        while ((nl = pending.find('\n', start)) != std::string::npos) {
            line(pending.c_str() + start, nl - start);
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    void finish()
    {
        if ((mode == process_output::log || mode == process_output::lines) && !pending.empty())
            line(pending.c_str(), pending.size());
        pending.clear();
    }
};

} // namespace

int process_decode_status(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

std::string process_shell_quote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

namespace {
std::function<int(const process_options &, process_result *)> &stand_in()
{
    static auto *fn = new std::function<int(const process_options &, process_result *)>;
    return *fn;
}

/* Whether sh can exec the text as it stands: one command whose first word
   names a program. */
bool is_plain_command(const std::string &text)
{
    if (text.find_first_of(";&|()`\n") != std::string::npos)
        return false;
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    std::string first = text.substr(start, text.find_first_of(" \t", start) - start);
    /* an assignment before the command, or words the shell runs itself */
    size_t eq = first.find('=');
    if (eq != std::string::npos && first.find_first_of("'\"$\\") > eq)
        return false;
    static const char *const kShellWords[] = {"!", "{", ".", ":", "cd", "eval", "exec", "source", "set",
                                              "export", "unset", "exit", "return", "trap", "umask", "if",
                                              "while", "until", "for", "case"};
    for (const char *word : kShellWords)
        if (first == word)
            return false;
    return true;
}

} // namespace

void process_set_stand_in(std::function<int(const process_options &options, process_result *result)> fn)
{
    stand_in() = std::move(fn);
}

std::vector<std::string> process_shell_argv(const std::string &text, const std::vector<std::string> &args)
{
    std::string script = is_plain_command(text) ? "exec " + text : text;
    if (!args.empty())
        script += " \"$@\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

/* The children started and not reaped yet. The lock is held across fork,
   so that a child is noted before anything can stop the run; the child
   itself never touches it. */
struct noted_child {
    pid_t pid;
    bool group;
};
pthread_mutex_t g_children_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<noted_child> g_children;
bool g_stopping = false;

void signal_child(const noted_child &c, int signo)
{
    kill(c.group ? -c.pid : c.pid, signo);
}

bool child_alive(const noted_child &c)
{
    return kill(c.group ? -c.pid : c.pid, 0) == 0;
}

} // namespace

pid_t process_fork(bool own_group)
{
    pthread_mutex_lock(&g_children_lock);
    if (g_stopping) {
        pthread_mutex_unlock(&g_children_lock);
        errno = ECANCELED;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (own_group)
            setpgid(0, 0);
        return 0;
    }
    int saved = errno;
    if (pid > 0) {
        if (own_group)
            setpgid(pid, pid); /* also here: the group exists before any kill */
        g_children.push_back({pid, own_group});
    }
    pthread_mutex_unlock(&g_children_lock);
    errno = saved;
    return pid;
}

bool process_track(pid_t pid, bool own_group)
{
    pthread_mutex_lock(&g_children_lock);
    bool stopping = g_stopping;
    if (!stopping)
        g_children.push_back({pid, own_group});
    pthread_mutex_unlock(&g_children_lock);
    if (stopping)
        signal_child({pid, own_group}, SIGKILL);
    return !stopping;
}

void process_forget(pid_t pid)
{
    pthread_mutex_lock(&g_children_lock);
    for (size_t i = 0; i < g_children.size(); ++i)
        if (g_children[i].pid == pid) {
            g_children.erase(g_children.begin() + (long)i);
            break;
        }
    pthread_mutex_unlock(&g_children_lock);
}

void process_stop_children(void)
{
    pthread_mutex_lock(&g_children_lock);
    g_stopping = true;
    std::vector<noted_child> children = g_children;
    pthread_mutex_unlock(&g_children_lock);
    if (children.empty())
        return;
    for (const noted_child &c : children)
        signal_child(c, SIGTERM);
    /* a second to end by themselves (the thread that waits reaps them) */
    struct timespec pause = {0, 10000000};
    for (int i = 0; i < 100; ++i) {
        bool any = false;
        for (const noted_child &c : children)
            any = any || child_alive(c);
        if (!any)
            return;
        nanosleep(&pause, nullptr);
    }
    for (const noted_child &c : children)
        signal_child(c, SIGKILL);
}

void process_child_reset_signals(void)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
}

int process_run(const process_options &o, process_result *result)
{
    process_result local;
    process_result &r = result ? *result : local;
    r = process_result();
    if (stand_in()) {
        r.status = stand_in()(o, &r);
        return r.status;
    }
    if (o.argv.empty() || o.argv[0].empty()) {
        r.exec_errno = EINVAL;
        return r.status;
    }

    /* everything the child needs is made before the fork */
    std::vector<std::string> candidates = exec_candidates(o.argv[0]);
    std::vector<const char *> files;
    for (const std::string &c : candidates)
        files.push_back(c.c_str());
    std::vector<char *> argv;
    for (const std::string &a : o.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = build_env(o);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const char *cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();

    fd_closer in_file, out_child, err_child, out_read, err_read, report_read, report_write;
    int in_fd = -1;
    if (o.stdin_fd >= 0) {
        in_fd = o.stdin_fd;
    } else if (!o.stdin_inherit) {
        in_file.fd = open(o.stdin_path.empty() ? "/dev/null" : o.stdin_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (in_file.fd < 0) {
            r.exec_errno = errno;
            return r.status;
        }
        in_fd = in_file.fd;
    }
    if (open_output(o.out, o.out_path, &out_read.fd, &out_child.fd) != 0 ||
        open_output(o.err, o.err_path, &err_read.fd, &err_child.fd) != 0) {
        r.exec_errno = errno;
        return r.status;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        r.exec_errno = errno;
        return r.status;
    }
    report_read.fd = report[0];
    report_write.fd = report[1];

    /* descriptors moved above 2 in the child first, so that none is
       overwritten by another's dup2 */
    int sources[3] = {in_fd, out_child.fd, err_child.fd};
    int report_fd = report_write.fd;

    /* a group of its own unless it reads the terminal: what it started is
       stopped with it (time limit, end of the run) */
    int reads = o.stdin_fd >= 0 ? o.stdin_fd : o.stdin_inherit ? STDIN_FILENO : -1;
    bool group = reads < 0 || !isatty(reads);
    pid_t pid = process_fork(group);
    if (pid == 0) {
        process_child_reset_signals();
        int moved[3];
        for (int i = 0; i < 3; ++i) {
            moved[i] = sources[i] >= 0 ? fcntl(sources[i], F_DUPFD_CLOEXEC, 10) : -1;
            if (sources[i] >= 0 && moved[i] < 0)
                goto fail;
        }
        for (int i = 0; i < 3; ++i)
            if (moved[i] >= 0 && dup2(moved[i], i) < 0)
                goto fail;
        if (cwd && chdir(cwd) != 0)
            goto fail;
        {
            int err = ENOENT;
            bool denied = false;
            for (const char *file : files) {
                execve(file, argv.data(), envp.data());
                if (errno == EACCES)
                    denied = true;
                else if (errno != ENOENT && errno != ENOTDIR)
                    err = errno;
            }
            if (denied && err == ENOENT)
                err = EACCES;
            errno = err;
        }
    fail:
        int e = errno;
        ssize_t w = write(report_fd, &e, sizeof e);
        (void)w;
        _exit(127);
    }
    int fork_errno = errno;
    close(report_write.fd);
    report_write.fd = -1;
    if (out_child.fd >= 0) {
        close(out_child.fd);
        out_child.fd = -1;
    }
    if (err_child.fd >= 0) {
        close(err_child.fd);
        err_child.fd = -1;
    }
    if (pid < 0) {
        r.exec_errno = fork_errno;
        return r.status;
    }
    {
        int e = 0;
        ssize_t n;
        while ((n = read(report_read.fd, &e, sizeof e)) < 0 && errno == EINTR) {
        }
        if (n == (ssize_t)sizeof e)
            r.exec_errno = e;
    }

    sink sinks[2];
    sinks[0].fd = out_read.fd;
    sinks[0].mode = o.out;
    sinks[0].text = &r.out;
    sinks[0].on_line = &o.on_line;
    sinks[1].on_line = o.on_err_line ? &o.on_err_line : &o.on_line;
    sinks[1].fd = err_read.fd;
    sinks[1].mode = o.err;
    sinks[1].text = &r.err;

    double deadline = o.timeout_seconds ? now_seconds() + o.timeout_seconds : 0;
    double kill_at = 0;
    int wait_status = 0;
    bool reaped = false;
    char buffer[65536];

    auto check_deadline = [&]() {
        if (!deadline)
            return;
        double t = now_seconds();
        if (!r.timed_out && t >= deadline) {
            r.timed_out = true;
            kill(group ? -pid : pid, SIGTERM);
            kill_at = t + 2;
        } else if (r.timed_out && kill_at && t >= kill_at) {
            kill(group ? -pid : pid, SIGKILL);
            kill_at = 0;
        }
    };
    auto try_reap = [&](int flags) {
        for (;;) {
            pid_t w = waitpid(pid, &wait_status, flags);
            if (w == pid) {
                reaped = true;
                return;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                reaped = true; /* nothing left to wait for */
            return;
        }
    };

    /* Output is read until both pipes close; a grandchild that keeps a pipe
       open does not hold the run once the child itself has ended. */
    for (;;) {
        struct pollfd fds[2];
        int nfds = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (sinks[i].fd >= 0) {
                fds[nfds].fd = sinks[i].fd;
                fds[nfds].events = POLLIN;
                which[nfds++] = i;
            }
        if (nfds == 0)
            break;
        int rc = poll(fds, (nfds_t)nfds, 200);
        if (rc < 0 && errno != EINTR)
            break;
        if (rc <= 0) {
            check_deadline();
            try_reap(WNOHANG);
            if (reaped)
                break;
            continue;
        }
        for (int k = 0; k < nfds; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            sink &s = sinks[which[k]];
            ssize_t n = read(s.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(s.fd);
                s.fd = -1;
                if (which[k] == 0)
                    out_read.fd = -1;
                else
                    err_read.fd = -1;
                continue;
            }
            s.take(buffer, (size_t)n);
        }
        check_deadline();
    }
    /* what is still buffered after the child ended early */
    for (int i = 0; i < 2; ++i)
        if (sinks[i].fd >= 0) {
            int flags = fcntl(sinks[i].fd, F_GETFL);
            fcntl(sinks[i].fd, F_SETFL, flags | O_NONBLOCK);
            ssize_t n;
            while ((n = read(sinks[i].fd, buffer, sizeof buffer)) > 0)
                sinks[i].take(buffer, (size_t)n);
        }
    for (sink &s : sinks)
        s.finish();

    if (!reaped) {
        if (!deadline) {
            try_reap(0);
        } else {
            struct timespec pause = {0, 2000000};
            for (;;) {
                try_reap(WNOHANG);
                if (reaped)
                    break;
                check_deadline();
                nanosleep(&pause, nullptr);
            }
        }
    }
    process_forget(pid);
    r.wait_status = wait_status;
    if (r.exec_errno)
        return r.status = -1;
    r.status = process_decode_status(wait_status);
    r.signaled = WIFSIGNALED(wait_status);
    return r.status;
}
