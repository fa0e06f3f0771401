#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <unordered_map>

#include "log.h"
#include "process.h"
#include "utils.h"

extern char **environ;

namespace {

/* The files to try for a program: argv[0] itself when it holds a '/', else
   the program in each folder of process_path_folders. Worked out before
   the fork so the child only calls execve. */
std::vector<std::string> exec_candidates(const std::string &program)
{
    std::vector<std::string> out;
    if (program.find('/') != std::string::npos) {
        out.push_back(program);
        return out;
    }
    for (const std::string &dir : process_path_folders())
        out.push_back(dir + "/" + program);
    return out;
}

bool name_matches(const std::string &entry, const std::string &name)
{
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

} // namespace

std::vector<std::string> process_child_environment(const process_options &o)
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
    /* a HOME that is not root's own never reaches root's child: its
       .rpmmacros, .wgetrc or profile would run as root */
    if (geteuid() == 0)
        for (std::string &entry : env)
            if (name_matches(entry, "HOME"))
                entry = "HOME=" + process_root_home(entry.substr(5));
    /* the engine reads the child's words in one language */
    if (!o.words_for_user) {
        drop("LANGUAGE");
        drop("LC_ALL");
        env.push_back("LC_ALL=C");
    }
    return env;
}

namespace {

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
        // trust: the null device
        *child_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        return *child_fd >= 0 ? 0 : -1;
    case process_output::append_file:
        /* made in its folder by the one function that makes files */
        *child_fd = utils_file_open(path, O_WRONLY | O_APPEND | O_CREAT, 0600, 0, nullptr);
        return *child_fd >= 0 ? 0 : -1;
    case process_output::log_file:
        *child_fd = log_child_fd();
        if (*child_fd >= 0)
            return 0;
        return open_output(process_output::log, path, pipe_read, child_fd);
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

void pause_ms(long ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

/* The children started and not reaped yet. The lock is held across fork,
   so that a child is noted before anything can stop the run; the child
   itself never touches it. A child leaves the list in the same hold of the
   lock in which it is reaped, so a pid or group id in the list never names
   a process that the system handed out again. */
struct noted_child {
    pid_t pid;
    bool group;
    bool transaction;
    std::string what; /* the command, for the line that says what the end waits for */
    bool login = false; /* runs a login as another user (process_note_login) */
};
pthread_mutex_t g_children_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<noted_child> g_children;
bool g_stopping = false;
/* the program adopts orphans (process_adopt_orphans): only then are
   children that it did not note its own to reap */
std::atomic<bool> g_adopts{false};

struct children_lock {
    children_lock() { pthread_mutex_lock(&g_children_lock); }
    ~children_lock() { pthread_mutex_unlock(&g_children_lock); }
    children_lock(const children_lock &) = delete;
    children_lock &operator=(const children_lock &) = delete;
};

/* under the lock */
bool is_noted(pid_t pid)
{
    for (const noted_child &c : g_children)
        if (c.pid == pid)
            return true;
    return false;
}

/* under the lock */
void erase_noted(pid_t pid)
{
    for (size_t i = 0; i < g_children.size(); ++i)
        if (g_children[i].pid == pid) {
            g_children.erase(g_children.begin() + (long)i);
            return;
        }
}

void signal_child(const noted_child &c, int signo)
{
    kill(c.group ? -c.pid : c.pid, signo);
}

/* The signal to every noted child that is no transaction, and SIGCONT
   after it, so that a stopped one acts on it. Returns whether there was
   any. */
bool signal_noted(int signo)
{
    children_lock hold;
    bool any = false;
    for (const noted_child &c : g_children) {
        if (c.transaction)
            continue;
        any = true;
        signal_child(c, signo);
        if (signo != SIGKILL)
            signal_child(c, SIGCONT);
    }
    return any;
}

/* What /proc tells of a process. */
struct proc_info {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t sid = 0;
    char state = '?';
    unsigned long long start = 0; /* since boot: with the pid, names one process */
};

bool read_proc_info(pid_t pid, proc_info *out)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    // trust: the kernel's files of a process
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    /* the name may hold anything: the fields follow its last ')' */
    const char *rest = strrchr(buf, ')');
    int ppid = 0, pgrp = 0, sid = 0;
    char state = '?';
    unsigned long long start = 0;
    if (!rest || sscanf(rest + 1,
                        " %c %d %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                        &state, &ppid, &pgrp, &sid, &start) != 5)
        return false;
    out->pid = pid;
    out->ppid = ppid;
    out->pgrp = pgrp;
    out->sid = sid;
    out->state = state;
    out->start = start;
    return true;
}

std::vector<proc_info> all_processes()
{
    std::vector<proc_info> out;
    // trust: the kernel's list of processes
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        proc_info p;
        if (pid > 0 && end && *end == '\0' && read_proc_info((pid_t)pid, &p))
            out.push_back(p);
    }
    closedir(d);
    return out;
}

/* Calls visit on every live process below the parents in the table all,
   through their parents; below one only where visit returns true. */
void each_live_descendant(const std::vector<proc_info> &all, std::vector<pid_t> parents,
                          const std::function<bool(const proc_info &)> &visit)
{
    std::unordered_multimap<pid_t, size_t> by_parent;
    for (size_t i = 0; i < all.size(); ++i)
        by_parent.emplace(all[i].ppid, i);
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        auto range = by_parent.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            const proc_info &p = all[it->second];
            if (p.state != 'Z' && p.state != 'X' && visit(p))
                parents.push_back(p.pid);
        }
    }
}

/* The live processes of the run's own session that descend from it,
   found through their parents (the run adopts orphans, so what a child
   left behind still counts). Nothing below the pids in skip, and nothing
   of a process that made a session of its own, is taken. */
std::vector<proc_info> session_descendants(const std::vector<pid_t> &skip)
{
    pid_t session = getsid(0);
    std::vector<proc_info> out;
    each_live_descendant(all_processes(), {getpid()}, [&](const proc_info &p) {
        for (pid_t s : skip)
            if (s == p.pid)
                return false;
        if (p.sid != session)
            return false;
        out.push_back(p);
        return true;
    });
    return out;
}

/* Signals the process read earlier, unless its pid names another process
   by now: the pidfd holds on to the process that had the pid when it was
   opened, and the start time read after it tells whether that is still the
   one found. */
void signal_process(const proc_info &p, int signo)
{
    int fd = pidfd_open(p.pid, 0);
    bool no_pidfd = fd < 0 && errno == ENOSYS;
    proc_info now;
    if (read_proc_info(p.pid, &now) && now.start == p.start) {
        if (fd >= 0)
            pidfd_send_signal(fd, signo, nullptr, 0);
        else if (no_pidfd)
            kill(p.pid, signo);
    }
    if (fd >= 0)
        close(fd);
}

/* Reaps what the run's children left behind and has ended since: a zombie
   child of the program that is not noted and that nothing else in the
   program waits for. A child in the program's own process group was
   started by other code (a plug-in's system() or popen()) that reaps it
   itself; all takes those too (the end of the run). */
void reap_orphans(bool all)
{
    if (!g_adopts.load())
        return;
    pid_t own = getpgrp();
    auto reap_if_orphan = [&](pid_t pid) {
        children_lock hold;
        if (is_noted(pid) || (!all && getpgid(pid) == own))
            return false;
        waitpid(pid, nullptr, WNOHANG);
        return true;
    };
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return;
        if (!reap_if_orphan(info.si_pid))
            break;
    }
    /* the first one waits for its own reaper: the others are found in /proc */
    pid_t self = getpid();
    for (const proc_info &p : all_processes())
        if (p.ppid == self && p.state == 'Z')
            reap_if_orphan(p.pid);
}

/* The sessions of the logins that the given runners make: su and sudo
   start the login in a session of its own, led by a child of theirs, and
   what the login's profile or command starts stays in it once they end.
   Looked for again and again while the runners are stopped (look), so
   that a session made after the first look is found too: the sessions of
   the runners' descendants as they are now, the pid of each of them (a
   child that has not made its session yet makes it with its own pid), and
   the sessions of what the run adopted since the first runner started,
   outside the run's own session (what a login's shell left behind when it
   ended first). The run's own session is never one of them. */
struct login_watch {
    std::vector<proc_info> runners;
    unsigned long long since = ~0ULL;
    std::vector<pid_t> sessions;

    explicit login_watch(const std::vector<pid_t> &pids = {})
    {
        for (pid_t pid : pids) {
            proc_info p;
            if (read_proc_info(pid, &p)) {
                runners.push_back(p);
                since = p.start < since ? p.start : since;
            }
        }
        look();
    }

    /* Whether a runner has not ended yet. */
    bool runners_live() const
    {
        for (const proc_info &r : runners) {
            proc_info now;
            if (read_proc_info(r.pid, &now) && now.start == r.start && now.state != 'Z' && now.state != 'X')
                return true;
        }
        return false;
    }

    /* Adds what it finds; returns the sessions it had not found before. */
    std::vector<pid_t> look()
    {
        std::vector<pid_t> added;
        if (runners.empty())
            return added;
        const pid_t own = getsid(0), self = getpid();
        auto add = [&](pid_t id) {
            if (id <= 0 || id == own)
                return;
            for (pid_t s : sessions)
                if (s == id)
                    return;
            sessions.push_back(id);
            added.push_back(id);
        };
        std::vector<proc_info> all = all_processes();
        std::vector<pid_t> parents;
        for (const proc_info &r : runners)
            for (const proc_info &p : all)
                if (p.pid == r.pid && p.start == r.start && p.state != 'Z' && p.state != 'X') {
                    add(p.sid);
                    parents.push_back(p.pid);
                }
        for (const proc_info &p : all) {
            if (p.ppid != self || p.start < since || p.sid == own || p.state == 'Z' || p.state == 'X')
                continue;
            children_lock hold;
            if (!is_noted(p.pid)) {
                add(p.sid);
                parents.push_back(p.pid);
            }
        }
        /* an adopted one's descendants too: a shell that ended first hands
           over a profile's child that may have made a session of its own */
        each_live_descendant(all, parents, [&](const proc_info &p) {
            add(p.sid);
            add(p.pid);
            return true;
        });
        return added;
    }
};

/* The signal to every live process of the sessions (SIGCONT after it, so
   that a stopped one acts on it; 0: none, only looked for); whether there
   was any. */
bool signal_sessions(const std::vector<pid_t> &sessions, int signo)
{
    if (sessions.empty())
        return false;
    bool any = false;
    for (const proc_info &p : all_processes()) {
        if (p.state == 'Z' || p.state == 'X')
            continue;
        for (pid_t sid : sessions)
            if (p.sid == sid) {
                any = true;
                if (signo != 0)
                    signal_process(p, signo);
                if (signo != 0 && signo != SIGKILL)
                    signal_process(p, SIGCONT);
            }
    }
    return any;
}

/* The noted login runners, under the lock. */
std::vector<pid_t> noted_logins()
{
    children_lock hold;
    std::vector<pid_t> out;
    for (const noted_child &c : g_children)
        if (c.login && !c.transaction)
            out.push_back(c.pid);
    return out;
}

/* SIGTERM to the noted children, to the sessions of the logins they run
   and to the live processes of the run's session that descend from it,
   never into a transaction; SIGKILL to what is still there a second
   later. */
void stop_what_runs(const std::vector<pid_t> &transactions)
{
    login_watch logins(noted_logins());
    bool noted = signal_noted(SIGTERM);
    bool in_logins = signal_sessions(logins.sessions, SIGTERM);
    std::vector<proc_info> rest = session_descendants(transactions);
    for (const proc_info &p : rest) {
        signal_process(p, SIGTERM);
        signal_process(p, SIGCONT);
    }
    if (!noted && !in_logins && rest.empty())
        return;
    /* a second to end by themselves (the threads that wait reap them) */
    for (int i = 0; i < 50; ++i) {
        pause_ms(20);
        reap_orphans(false);
        bool left = false;
        {
            children_lock hold;
            for (const noted_child &c : g_children)
                left = left || !c.transaction;
        }
        signal_sessions(logins.look(), SIGTERM);
        if (!left && session_descendants(transactions).empty() && !signal_sessions(logins.sessions, 0))
            return;
    }
    signal_noted(SIGKILL);
    logins.look();
    signal_sessions(logins.sessions, SIGKILL);
    for (const proc_info &p : session_descendants(transactions))
        signal_process(p, SIGKILL);
    /* a runner killed now hands what its login left to the run as it dies,
       after the last look: looked for until the runners are gone */
    for (int i = 0; i < 100 && logins.runners_live(); ++i) {
        pause_ms(20);
        reap_orphans(false);
        signal_sessions(logins.look(), SIGKILL);
    }
    logins.look();
    signal_sessions(logins.sessions, SIGKILL);
}

/* Forks and notes the child in one hold of the lock, so that neither an
   end of the run nor a concurrent reap_orphans finds it unnoted. A child
   that leads a session of its own (session; on a new pseudo-terminal when
   pty_master is given) is signalled as a group, as one of its own group.

   The child never returns from here: it runs in_child, which execs or
   calls _exit. Other threads may hold the allocator's or the program's
   own locks at the fork, and those stay held for ever in the child, so
   nothing on its way to exec may free, allocate or lock: returning would
   run the destructors of noted (its string) and of hold (the lock). */
pid_t fork_noted(bool own_group, bool transaction, const std::string &what, bool session, int *pty_master,
                 process_child_fn in_child, void *context, bool login = false)
{
    reap_orphans(false);
    noted_child noted = {0, own_group || session, transaction, what, login};
    children_lock hold;
    if (g_stopping) {
        errno = ECANCELED;
        return -1;
    }
    const pid_t parent = getpid();
    pid_t pid = pty_master ? forkpty(pty_master, nullptr, nullptr, nullptr) : fork();
    if (pid == 0) {
        /* a run that is killed leaves no child running: it ends with the
           run (a package transaction is never signalled: it finishes). A
           login's runner (su, sudo) gets SIGTERM, which it passes on to the
           login, as the run's own stop does. The run may have died before
           the setting took: then the child ends at once */
        if (!transaction && (prctl(PR_SET_PDEATHSIG, session ? SIGTERM : SIGKILL) != 0 || getppid() != parent))
            _exit(127);
        if (session && !pty_master)
            setsid();
        else if (own_group && !session)
            setpgid(0, 0);
        in_child(context);
        _exit(127);
    }
    int saved = errno;
    if (pid > 0) {
        if (own_group && !session)
            setpgid(pid, pid); /* also here: the group exists before any kill */
        noted.pid = pid;
        g_children.push_back(std::move(noted));
    }
    errno = saved;
    return pid;
}

/* SIGTTOU held back while the run hands the terminal over or takes it
   back: a process that is not in the foreground may do so only then. */
struct ttou_blocked {
    sigset_t old;
    ttou_blocked()
    {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &ttou, &old);
    }
    ~ttou_blocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    ttou_blocked(const ttou_blocked &) = delete;
    ttou_blocked &operator=(const ttou_blocked &) = delete;
};

/* Stops the whole program with a stop signal, as a job waits for its
   shell; false when the signal would not stop it. raise delivers it
   before it returns, so the program has been continued by then. */
bool stop_self(int signo)
{
    struct sigaction now;
    if (sigaction(signo, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
        return false;
    raise(signo);
    return true;
}

bool same_modes(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

/* The terminal as the program found it (process_note_terminal). Written
   once as the program starts, before any other thread runs. */
struct start_terminal {
    bool noted = false;
    struct termios modes = {};
} g_start_terminal;

/* Whether the group in the terminal's foreground holds it through the run:
   a job that one of the run's children handed it to, or that took it by
   itself, live or gone. Never the run's own group, nor the session's shell
   or one of its jobs (whose processes are the shell's own children), which
   hold it rightly when the run was put in the background. Without a shell
   (the run leads the session) every other group is the run's. */
bool held_through_run(pid_t group)
{
    pid_t leader = getsid(0);
    if (group <= 0 || group == getpgrp() || group == leader)
        return false;
    if (leader == getpid())
        return true;
    for (const proc_info &p : all_processes())
        if (p.pgrp == group && p.ppid == leader && p.state != 'Z' && p.state != 'X')
            return false;
    return true;
}

/* Takes the terminal back for the run's own group from the child's group
   (child; 0: none) or from a group that holds it through the run. Returns
   whether it took it. */
bool take_terminal_back(int tty, pid_t child)
{
    ttou_blocked quiet;
    pid_t foreground = tcgetpgrp(tty);
    if (foreground <= 0 || foreground == getpgrp() || (foreground != child && !held_through_run(foreground)))
        return false;
    return tcsetpgrp(tty, getpgrp()) == 0;
}

/* Gives the terminal modes, when the run's own group holds it (never
   those of a terminal that someone else holds now). */
void restore_modes(int tty, const struct termios *modes)
{
    struct termios now;
    if (modes && tcgetpgrp(tty) == getpgrp() && tcgetattr(tty, &now) == 0 && !same_modes(now, *modes))
        tcsetattr(tty, TCSANOW, modes);
}

/* A shell's job control for one child in its own process group: the
   kernel stops it when it reads the terminal or sets its modes from the
   background (SIGTTIN, SIGTTOU); it is then given the terminal and
   continued, and the run takes the terminal back, with its modes, when
   the child ends. Made before the child starts: the run takes the terminal
   back from what an earlier child left holding it (with the modes the
   program found), and a run that holds the terminal then saves its modes;
   whoever holds it when the child ends had it through the child. */
class terminal_job {
  public:
    terminal_job()
    {
        // trust: the controlling terminal
        tty_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_ < 0)
            return;
        if (take_terminal_back(tty_, 0))
            restore_modes(tty_, start_modes());
        if (tcgetpgrp(tty_) == getpgrp()) {
            owned_ = true;
            have_modes_ = tcgetattr(tty_, &modes_) == 0;
        }
    }
    ~terminal_job() { take_back(); }
    void started(pid_t group) { group_ = group; }
    terminal_job(const terminal_job &) = delete;
    terminal_job &operator=(const terminal_job &) = delete;

    void stopped(int signo)
    {
        if (signo == SIGTSTP && held_) {
            /* Ctrl-Z typed to the child: the shell's job, the whole run,
               is suspended; it goes on where it was once continued */
            take_back();
            stop_self(SIGTSTP);
        } else if (signo != SIGTTIN && signo != SIGTTOU) {
            return; /* stopped on purpose by someone: waited for as it is */
        }
        if (!give()) {
            if (!told_)
                print_log("process_run: child %d waits for the terminal, which the installer cannot give it",
                          (int)group_);
            told_ = true;
            pause_ms(200); /* it stops again; asked again then */
        }
        kill(-group_, SIGCONT);
    }

    void ended(int wait_status)
    {
        /* a Ctrl-C typed to the child that held the terminal is the run's
           too, as a shell takes it when its foreground job dies of it */
        bool interrupted = held_ && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGINT;
        take_back();
        if (interrupted)
            kill(getpid(), SIGINT);
    }

  private:
    static const struct termios *start_modes()
    {
        return g_start_terminal.noted ? &g_start_terminal.modes : nullptr;
    }

    bool give()
    {
        if (tty_ < 0)
            // trust: the controlling terminal
            tty_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_ < 0)
            return false;
        /* a run in the background waits, stopped, until its shell hands it
           the terminal, as any background job that wants it; a job that an
           earlier child left holding it gives it back at once */
        for (int tries = 0;; ++tries) {
            pid_t foreground = tcgetpgrp(tty_);
            if (foreground == group_)
                return held_ = true;
            if (foreground == getpgrp())
                break;
            if (take_terminal_back(tty_, 0)) {
                restore_modes(tty_, have_modes_ ? &modes_ : start_modes());
                break;
            }
            if (foreground < 0 || tries == 50 || !stop_self(SIGTTIN))
                return false;
            pause_ms(20);
        }
        if (!have_modes_)
            have_modes_ = tcgetattr(tty_, &modes_) == 0;
        ttou_blocked quiet;
        if (tcsetpgrp(tty_, group_) != 0)
            return false;
        held_ = true;
        return true;
    }

    void take_back()
    {
        if (tty_ < 0)
            return;
        if (held_ || owned_) {
            /* whoever holds it now had it from the child: the child's own
               group, or a job the child handed it to (live or already
               gone); the session's shell is left what it took */
            take_terminal_back(tty_, group_);
            restore_modes(tty_, have_modes_ ? &modes_ : nullptr);
            held_ = false;
            owned_ = false;
        }
        close(tty_);
        tty_ = -1;
    }

    pid_t group_ = 0;
    int tty_ = -1;
    bool owned_ = false; /* the run held the terminal as the child started */
    bool held_ = false;
    bool have_modes_ = false;
    bool told_ = false;
    struct termios modes_ = {};
};

/* The end of the run: the terminal back from what the run left holding it,
   with the modes the program found, whatever its children did to it. */
void restore_start_terminal()
{
    if (!g_start_terminal.noted)
        return;
    // trust: the controlling terminal
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    take_terminal_back(tty, 0);
    restore_modes(tty, &g_start_terminal.modes);
    close(tty);
}

/* Under the lock, as a transaction that a signal ended leaves the list:
   what it started and left running in its process group (rpm's scriptlet,
   which the run has adopted) is noted as that transaction, so that the end
   of the run waits for it and never signals it. Their pids go to left. */
void note_left_behind(const noted_child &ended, std::vector<pid_t> *left)
{
    pid_t self = getpid();
    for (const proc_info &p : all_processes())
        if (p.pgrp == ended.pid && p.ppid == self && p.state != 'Z' && p.state != 'X' && !is_noted(p.pid)) {
            g_children.push_back({p.pid, false, true, ended.what});
            left->push_back(p.pid);
        }
}

/* Looks at the child, or with block waits for it: a stop is taken off and
   handed to job; an end is reaped in the same hold of the lock in which
   the child leaves the list. Returns true once the child has ended. A
   package transaction killed by a signal leaves what it started to the
   run: noted (note_left_behind), with their pids in left when given. */
bool wait_child(pid_t pid, bool block, int *wait_status, terminal_job &job, std::vector<pid_t> *left = nullptr)
{
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WSTOPPED | WNOWAIT | (block ? 0 : WNOHANG)) != 0) {
            if (errno == EINTR)
                continue;
            process_forget(pid); /* nothing left to wait for */
            return true;
        }
        if (info.si_pid == 0)
            return false;
        if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
            siginfo_t taken;
            waitid(P_PID, (id_t)pid, &taken, WSTOPPED | WNOHANG);
            job.stopped(info.si_status);
            if (!block)
                return false;
            continue;
        }
        /* the terminal back too before the child leaves the list: an end
           of the run that waits for the list to empty finds it back */
        children_lock hold;
        noted_child ended = {pid, false, false, std::string()};
        for (const noted_child &c : g_children)
            if (c.pid == pid)
                ended = c;
        erase_noted(pid);
        while (waitpid(pid, wait_status, 0) < 0 && errno == EINTR) {
        }
        if (left && ended.transaction && ended.group && WIFSIGNALED(*wait_status))
            note_left_behind(ended, left);
        job.ended(*wait_status);
        return true;
    }
}

/* What a child needs, made before the fork: the child itself then only
   moves descriptors and calls execve. */
struct launch {
    std::vector<std::string> candidates;
    std::vector<const char *> files;
    std::vector<char *> argv;
    std::vector<std::string> env;
    std::vector<char *> envp;
    const char *cwd = nullptr;
    long long file_size_limit = 0;
    fd_closer in_file, out_child, err_child, out_read, err_read, report_read, report_write;
    int in_fd = -1;

    /* false: nothing can be started, r.exec_errno says why */
    bool prepare(const process_options &o, process_result &r)
    {
        if (o.argv.empty() || o.argv[0].empty()) {
            r.exec_errno = EINVAL;
            return false;
        }
        candidates = exec_candidates(o.argv[0]);
        for (const std::string &c : candidates)
            files.push_back(c.c_str());
        for (const std::string &a : o.argv)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        env = process_child_environment(o);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
        file_size_limit = o.file_size_limit;
        if (o.stdin_fd >= 0) {
            in_fd = o.stdin_fd;
        } else if (!o.stdin_inherit) {
            in_file.fd =
                // trust: a child's input: the null device or a file of the run's private folder
                open(o.stdin_path.empty() ? "/dev/null" : o.stdin_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (in_file.fd < 0) {
                r.exec_errno = errno;
                return false;
            }
            in_fd = in_file.fd;
        }
        if (open_output(o.out, o.out_path, &out_read.fd, &out_child.fd) != 0 ||
            open_output(o.err, o.err_path, &err_read.fd, &err_child.fd) != 0) {
            r.exec_errno = errno;
            return false;
        }
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            r.exec_errno = errno;
            return false;
        }
        report_read.fd = report[0];
        report_write.fd = report[1];
        return true;
    }

    /* process_child_fn for fork_noted: the child of process_run */
    static void exec_in_child(void *self) { static_cast<launch *>(self)->exec_child(false); }

    /* In the child (async-signal-safe only). */
    [[noreturn]] void exec_child(bool new_session)
    {
        process_child_reset_signals();
        if (new_session)
            setsid();
        /* descriptors moved above 2 first, so that none is overwritten by
           another's dup2 */
        int sources[3] = {in_fd, out_child.fd, err_child.fd};
        int moved[3];
        for (int i = 0; i < 3; ++i) {
            moved[i] = sources[i] >= 0 ? fcntl(sources[i], F_DUPFD_CLOEXEC, 10) : -1;
            if (sources[i] >= 0 && moved[i] < 0)
                fail();
        }
        for (int i = 0; i < 3; ++i)
            if (moved[i] >= 0 && dup2(moved[i], i) < 0)
                fail();
        if (cwd && chdir(cwd) != 0)
            fail();
        if (file_size_limit > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = (rlim_t)file_size_limit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                fail();
        }
        int err = ENOENT;
        bool denied = false;
        for (const char *file : files) {
            // trust: the one child-process helper: callers name system tools or checked files (plug-ins, scriptlets, the signature utility)
            execve(file, argv.data(), envp.data());
            if (errno == EACCES)
                denied = true;
            else if (errno != ENOENT && errno != ENOTDIR)
                err = errno;
        }
        if (denied && err == ENOENT)
            err = EACCES;
        errno = err;
        fail();
    }

    [[noreturn]] void fail()
    {
        int e = errno;
        ssize_t w = write(report_write.fd, &e, sizeof e);
        (void)w;
        _exit(127);
    }

    /* In the parent after the fork: the child's ends closed, and whether
       the program started (false: r.exec_errno says why). */
    bool started(pid_t pid, int fork_errno, process_result &r)
    {
        for (fd_closer *f : {&report_write, &out_child, &err_child})
            if (f->fd >= 0) {
                close(f->fd);
                f->fd = -1;
            }
        if (pid < 0) {
            r.exec_errno = fork_errno;
            return false;
        }
        int e = 0;
        ssize_t n;
        while ((n = read(report_read.fd, &e, sizeof e)) < 0 && errno == EINTR) {
        }
        if (n == (ssize_t)sizeof e)
            r.exec_errno = e;
        return r.exec_errno == 0;
    }
};

std::string joined(const std::vector<std::string> &argv)
{
    std::string out;
    for (const std::string &a : argv)
        out += (out.empty() ? "" : " ") + a;
    return out;
}

} // namespace

pid_t process_fork_session(int *pty_master, process_child_fn in_child, void *context, bool login)
{
    return fork_noted(false, false, std::string(), true, pty_master, in_child, context, login);
}

bool process_track(pid_t pid, bool own_group)
{
    pthread_mutex_lock(&g_children_lock);
    bool stopping = g_stopping;
    if (!stopping)
        g_children.push_back({pid, own_group, false, std::string()});
    pthread_mutex_unlock(&g_children_lock);
    if (stopping)
        signal_child({pid, own_group, false, std::string()}, SIGKILL);
    return !stopping;
}

void process_note_login(pid_t pid)
{
    children_lock hold;
    for (noted_child &c : g_children)
        if (c.pid == pid)
            c.login = true;
}

namespace {

/* Waits until no process of the logins' sessions is left, until the
   monotonic time until (seconds), looking for sessions made meanwhile;
   then SIGKILL to what is. */
void end_sessions(login_watch &logins, double until)
{
    do {
        signal_sessions(logins.look(), SIGTERM);
        if (!signal_sessions(logins.sessions, 0))
            break;
        pause_ms(20);
    } while (now_seconds() < until);
    logins.look();
    signal_sessions(logins.sessions, SIGKILL);
}

/* Reaps the noted child once it has ended (block: waits for it), in the
   same hold of the lock in which it leaves the list. */
bool reap_noted(pid_t pid, bool block, int *wait_status)
{
    if (!block) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            process_forget(pid);
            *wait_status = -1;
            return true;
        }
        if (info.si_pid == 0)
            return false;
    }
    children_lock hold;
    erase_noted(pid);
    while (waitpid(pid, wait_status, 0) < 0) {
        if (errno != EINTR) {
            *wait_status = -1;
            break;
        }
    }
    return true;
}

} // namespace

int process_end_login(pid_t pid, int grace_ms)
{
    login_watch logins({pid});
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    signal_sessions(logins.sessions, SIGTERM);
    double until = now_seconds() + grace_ms / 1000.0;
    int wait_status = -1;
    bool reaped = false;
    while (now_seconds() < until) {
        reaped = reaped || reap_noted(pid, false, &wait_status);
        signal_sessions(logins.look(), SIGTERM);
        if (reaped && !signal_sessions(logins.sessions, 0))
            break;
        pause_ms(20);
    }
    if (!reaped)
        kill(pid, SIGKILL);
    logins.look();
    signal_sessions(logins.sessions, SIGKILL);
    if (!reaped)
        reap_noted(pid, true, &wait_status);
    return wait_status == -1 ? -1 : process_decode_status(wait_status);
}

bool process_stopping(void)
{
    children_lock hold;
    return g_stopping;
}

void process_forget(pid_t pid)
{
    children_lock hold;
    erase_noted(pid);
}

void process_adopt_orphans(void)
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0)
        print_log("process_adopt_orphans: the run cannot adopt what its children leave behind: %s",
                  strerror(errno));
    g_adopts.store(true);
}

bool process_wait_transactions(void)
{
    std::vector<pid_t> told;
    for (;;) {
        std::vector<std::pair<pid_t, std::string>> running;
        {
            children_lock hold;
            for (const noted_child &c : g_children)
                if (c.transaction)
                    running.emplace_back(c.pid, c.what);
        }
        if (running.empty())
            return !told.empty();
        for (const auto &t : running) {
            bool said = false;
            for (pid_t pid : told)
                said = said || pid == t.first;
            if (said)
                continue;
            told.push_back(t.first);
            std::string line = "Waiting for the package transaction to finish: " + log_mask_secrets(t.second);
            print_log("%s", line.c_str());
            fflush(stdout);
            fprintf(stderr, "%s\n", line.c_str());
            fflush(stderr);
        }
        pause_ms(20);
    }
}

void process_stop_children(void)
{
    std::vector<pid_t> transactions;
    {
        children_lock hold;
        g_stopping = true;
        for (const noted_child &c : g_children)
            if (c.transaction)
                transactions.push_back(c.pid);
    }
    stop_what_runs(transactions);
    /* what the transactions left behind is the run's to stop too */
    if (process_wait_transactions())
        stop_what_runs({});
    reap_orphans(true);
    restore_start_terminal();
}

void process_note_terminal(void)
{
    // trust: the controlling terminal
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    if (tcgetpgrp(tty) == getpgrp())
        g_start_terminal.noted = tcgetattr(tty, &g_start_terminal.modes) == 0;
    close(tty);
}

void process_child_reset_signals(void)
{
    struct sigaction dfl, ign, now;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    /* a signal sent to the run's group before the child left it waits,
       blocked, in the child: unblocked with the run's handler still there,
       it would wake the run's watcher as a second interrupt. Ignoring it
       drops it; a signal the run was started with ignored stays ignored */
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(signo, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
            sigaction(signo, &ign, nullptr);
            sigaction(signo, &dfl, nullptr);
        }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    sigaction(SIGPIPE, &dfl, nullptr);
}

int process_start_detached(const process_options &o, process_result *result)
{
    process_result local;
    process_result &r = result ? *result : local;
    r = process_result();
    if (stand_in()) {
        r.status = stand_in()(o, &r);
        return r.status == 0 ? 0 : -1;
    }
    launch l;
    if (!l.prepare(o, r))
        return -1;
    pid_t pid;
    {
        children_lock hold;
        if (g_stopping) {
            r.exec_errno = ECANCELED;
            return -1;
        }
        pid = fork();
        if (pid == 0)
            l.exec_child(true);
    }
    /* once it has ended, the run reaps it (its own session, so never
       taken for a child that another part of the program waits for) */
    if (!l.started(pid, errno, r))
        return -1;
    r.status = 0;
    return 0;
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
    launch l;
    if (!l.prepare(o, r))
        return r.status;

    /* a group of its own: what it started is stopped with it (time limit,
       end of the run), and the terminal's Ctrl-C reaches the engine alone
       until the child asks for the terminal */
    terminal_job job;
    pid_t pid = fork_noted(true, o.transaction, o.transaction ? joined(o.argv) : std::string(), false, nullptr,
                           launch::exec_in_child, &l, o.login);
    int fork_errno = errno;
    if (pid < 0) {
        l.started(pid, fork_errno, r);
        return r.status;
    }
    job.started(pid);
    l.started(pid, fork_errno, r);

    sink sinks[2];
    sinks[0].fd = l.out_read.fd;
    sinks[0].mode = o.out == process_output::log_file ? process_output::log : o.out;
    sinks[0].text = &r.out;
    sinks[0].on_line = &o.on_line;
    sinks[1].on_line = o.on_err_line ? &o.on_err_line : &o.on_line;
    sinks[1].fd = l.err_read.fd;
    sinks[1].mode = o.err == process_output::log_file ? process_output::log : o.err;
    sinks[1].text = &r.err;

    double deadline = o.timeout_seconds ? now_seconds() + o.timeout_seconds : 0;
    double kill_at = 0;
    int wait_status = 0;
    bool reaped = false;
    char buffer[65536];

    bool watched = deadline || o.give_up;
    /* the sessions of the login the child runs, once it is being stopped */
    login_watch logins;
    double logins_until = 0;
    auto check_deadline = [&]() {
        if (!watched || reaped)
            return;
        double t = now_seconds();
        bool stopping = r.timed_out || r.given_up;
        if (!stopping && o.give_up && o.give_up())
            r.given_up = true;
        else if (!stopping && deadline && t >= deadline)
            r.timed_out = true;
        if (!stopping && (r.timed_out || r.given_up)) {
            if (o.login)
                logins = login_watch({pid});
            kill(-pid, SIGTERM);
            kill(-pid, SIGCONT);
            signal_sessions(logins.sessions, SIGTERM);
            kill_at = t + 2;
            logins_until = kill_at;
        } else if (stopping && kill_at && t >= kill_at) {
            kill(-pid, SIGKILL);
            kill_at = 0;
        }
    };
    /* rpm killed in a scriptlet leaves it running: the transaction is not
       over until it ends, as rpm would have waited for it; its output is
       still read */
    std::vector<pid_t> left_behind;
    auto try_reap = [&](bool block) {
        if (!reaped) {
            reaped = wait_child(pid, block, &wait_status, job, &left_behind);
            for (pid_t left : left_behind)
                print_log("process_run: %s was killed by signal %d; the run waits for process %d, which it left "
                          "running",
                          o.argv[0].c_str(), WTERMSIG(wait_status), (int)left);
        }
        for (size_t i = 0; reaped && i < left_behind.size();) {
            int unused = 0;
            if (wait_child(left_behind[i], block, &unused, job))
                left_behind.erase(left_behind.begin() + (long)i);
            else
                ++i;
        }
    };
    auto over = [&] { return reaped && left_behind.empty(); };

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
            try_reap(false);
            reap_orphans(false);
            if (over())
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
                    l.out_read.fd = -1;
                else
                    l.err_read.fd = -1;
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

    if (!watched) {
        while (!over())
            try_reap(true);
    } else {
        while (!over()) {
            try_reap(false);
            if (over())
                break;
            check_deadline();
            pause_ms(2);
        }
    }
    /* what the stopped login left running goes too */
    end_sessions(logins, logins_until);
    r.wait_status = wait_status;
    if (r.exec_errno)
        return r.status = -1;
    r.status = process_decode_status(wait_status);
    r.signaled = WIFSIGNALED(wait_status);
    return r.status;
}
