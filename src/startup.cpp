#include "startup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <set>
#include <vector>

#include "env.h"
#include "file.h"
#include "log.h"
#include "process.h"
#include "seq.h"
#include "silent.h"
#include "utils.h"

/* The one interrupt watcher of both programs. The interrupt is blocked in
   every thread and taken from a signal descriptor by a watcher thread,
   which runs the program's reaction: no handler interrupts a thread in the
   middle of its work (the 32-bit build under an emulator even loses a
   thread's own storage when a handler returns while other threads run).
   The handler stays installed for a thread that unblocks the signal: it
   only counts it and writes a byte to a pipe that wakes the watcher. */
namespace {

const char *const kInterruptedLine = "Interrupted: the installer was stopped by an interrupt signal";

static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler needs a lock-free counter");

int g_sigint_pipe[2] = {-1, -1};
int g_sigint_fd = -1;
std::atomic<unsigned> g_sigint_count{0};
volatile sig_atomic_t g_sigint_last = SIGINT;
std::atomic<void (*)(void)> g_on_sigint{nullptr};
/* SIGTERM and SIGHUP: the run is asked to end, never asked about it */
std::atomic<unsigned> g_stop_count{0};
/* loops that can stop between two items running now, and whether one was
   asked to */
std::atomic<int> g_stoppable{0};
std::atomic<bool> g_stop_requested{false};
/* a loop was asked to stop after its item, by a signal or by the window */
std::atomic<bool> g_loop_stops{false};
/* the same, until the loops that were running then have ended: what they
   do that can be broken off with nothing lost ends now */
std::atomic<bool> g_break_off{false};
/* held by the thread that ends the run as interrupted, never released:
   the other threads' ways out wait on it */
pthread_mutex_t g_ending = PTHREAD_MUTEX_INITIALIZER;
/* the session whose temporary folder an interrupted run releases */
std::atomic<session_t *> g_run_session{nullptr};

bool is_stop_signal(int signo)
{
    return signo == SIGTERM || signo == SIGHUP;
}

void count_signal(int signo)
{
    g_sigint_last = signo;
    if (is_stop_signal(signo))
        g_stop_count.fetch_add(1, std::memory_order_relaxed);
    else
        g_sigint_count.fetch_add(1, std::memory_order_relaxed);
}

/* The signals the watcher takes: the interrupt always; a hang-up or
   termination signal unless the run was started with it ignored (nohup). */
sigset_t watched_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    for (int signo : {SIGTERM, SIGHUP}) {
        struct sigaction now;
        if (sigaction(signo, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&set, signo);
    }
    return set;
}

/* Takes what the signal descriptor holds: each signal counted. */
void take_pending_signals()
{
    struct signalfd_siginfo info;
    while (g_sigint_fd >= 0 && read(g_sigint_fd, &info, sizeof info) == (ssize_t)sizeof info) {
        /* a blocked signal is queued even while it is ignored: dropped
           as a handler would drop it */
        struct sigaction now;
        if (sigaction((int)info.ssi_signo, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        count_signal((int)info.ssi_signo);
    }
}

void *sigint_watcher(void *)
{
    for (;;) {
        struct pollfd p[2] = {{g_sigint_pipe[0], POLLIN, 0}, {g_sigint_fd, POLLIN, 0}};
        if (poll(p, g_sigint_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        unsigned char buf[256];
        while (read(g_sigint_pipe[0], buf, sizeof buf) > 0) {
        }
        take_pending_signals();
        if (void (*on_signal)(void) = g_on_sigint.load())
            on_signal();
    }
}

/* Blocks the interrupt in this thread (and the threads it starts from now
   on) and opens the descriptor the watcher takes it from; without one the
   signal stays with the handler. */
void take_sigint_by_descriptor()
{
    sigset_t intr = watched_signals();
    pthread_sigmask(SIG_BLOCK, &intr, nullptr);
    g_sigint_fd = signalfd(-1, &intr, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g_sigint_fd < 0)
        pthread_sigmask(SIG_UNBLOCK, &intr, nullptr);
}

std::atomic<bool (*)(void)> g_divert_sigint{nullptr};

} // namespace

void startup_gui_sigint(void)
{
    /* A normal thread may take the log lock: the holder always releases it. */
    print_log("sigint_handler: %d signot has been got", (int)g_sigint_last);
    /* the window, when it is up, decides; a silent run's loop stops between
       two items */
    if (bool (*divert)(void) = g_divert_sigint.load()) {
        if (divert()) {
            g_loop_stops.store(true);
            g_break_off.store(true);
            return;
        }
    } else if (startup_stop_between_items()) {
        return;
    }
    startup_end_interrupted();
}

int startup_signal_fd(void)
{
    return g_sigint_fd;
}

void startup_take_signals(void)
{
    take_pending_signals();
}

unsigned startup_stop_signal_count(void)
{
    return g_stop_count.load();
}

bool startup_stop_between_items(void)
{
    if (g_stoppable.load() <= 0 || g_stop_requested.exchange(true))
        return false;
    g_loop_stops.store(true);
    g_break_off.store(true);
    print_log("sigint_handler: the run stops after the current item");
    fflush(stdout);
    fputs("Interrupted: the installer stops after the current item\n", stderr);
    fflush(stderr);
    return true;
}

bool startup_stop_requested(void)
{
    return g_stop_requested.load();
}

bool startup_stop_taken(void)
{
    return g_break_off.load() || process_stopping();
}

void startup_wait_interrupted_end(void)
{
    pthread_mutex_lock(&g_ending);
    pthread_mutex_unlock(&g_ending);
}

void startup_at_exit(void)
{
    startup_wait_interrupted_end();
    process_stop_children();
}

static std::atomic<void (*)(void)> g_question_wait{nullptr};

void startup_set_question_wait(void (*wait)(void))
{
    g_question_wait.store(wait);
}

void startup_wait_question(void)
{
    if (void (*wait)(void) = g_question_wait.load())
        wait();
}

static std::atomic<bool> g_question_open{false};

void startup_question_asked(bool open)
{
    g_question_open.store(open);
}

bool startup_question_open(void)
{
    return g_question_open.load();
}

void startup_check_stop(session_t *session)
{
    startup_wait_question();
    startup_wait_interrupted_end();
    if (g_stop_requested.load() && g_stoppable.load() <= 0)
        startup_abandon_run(session, STARTUP_INTERRUPTED_STATUS, kInterruptedLine);
}

stoppable_loop::stoppable_loop()
{
    g_stoppable.fetch_add(1);
}

stoppable_loop::~stoppable_loop()
{
    if (g_stoppable.fetch_sub(1) == 1)
        g_break_off.store(false);
}

void startup_divert_sigint(bool (*divert)(void))
{
    g_divert_sigint.store(divert);
}

void startup_tell_interrupted(void)
{
    std::string line = seq_stop_line(g_run_session.load(), kInterruptedLine);
    fflush(stdout);
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

void startup_end_interrupted(void)
{
    /* the engine's thread, its children stopped, must not end the run
       first with its own status */
    pthread_mutex_lock(&g_ending);
    /* A package transaction is never broken: it finishes its package, and
       a loop that was asked to stop after its item records it and stops;
       the engine's thread then waits here while the run ends. */
    if (process_wait_transactions() && g_loop_stops.load())
        while (g_stoppable.load() > 0) {
            struct timespec pause = {0, 20000000};
            nanosleep(&pause, nullptr);
        }
    /* the children first: none may still use the folder, or outlive the run */
    process_stop_children();
    if (session_t *session = g_run_session.load())
        startup_release_temp_folder(session, false);
    utils_locks_release();
    startup_tell_interrupted();
    _exit(STARTUP_INTERRUPTED_STATUS);
}

void sigint_handler(int signo)
{
    int saved = errno;
    count_signal(signo);
    if (g_sigint_pipe[1] < 0)
        _exit(0);
    /* non-blocking: with the pipe full the watcher is awake anyway */
    unsigned char b = (unsigned char)signo;
    ssize_t w = write(g_sigint_pipe[1], &b, 1);
    (void)w;
    errno = saved;
}

void startup_open_standard_streams(void)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        /* the lowest free number: this one, as the ones below are open */
        // trust: the null device
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0)
            _exit(1);
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

int startup_watch_sigint(void (*on_signal)(void), int restart)
{
    g_on_sigint.store(on_signal);
    if (g_sigint_pipe[0] < 0) {
        if (pipe2(g_sigint_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        take_sigint_by_descriptor();
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        sigset_t all, old;
        sigfillset(&all);
        /* the watcher must never be the thread that takes the signal */
        pthread_sigmask(SIG_SETMASK, &all, &old);
        int rc = pthread_create(&tid, &attr, sigint_watcher, nullptr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attr);
        if (rc != 0)
            return -1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigint_handler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigset_t watched = watched_signals();
    int rc = 0;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&watched, signo) && sigaction(signo, &sa, nullptr) != 0)
            rc = -1;
    return rc;
}

unsigned startup_sigint_count(void)
{
    return g_sigint_count.load();
}

int startup_sigint_last(void)
{
    return (int)g_sigint_last;
}

int startup_install_sigint(void)
{
    return startup_watch_sigint(startup_gui_sigint, 0);
}

namespace {
std::string g_log_failure; /* every place init_logging tried, with why */
} // namespace

std::string startup_log_failure()
{
    return g_log_failure;
}

int init_logging(session_t *session, session_t *cmdline)
{
    if (!session || !cmdline)
        return -1;
    if (env_exists(cmdline, "log_disable")) {
        log_disable();
        return 0;
    }
    /* The log goes to the first place that takes it; the run's children
       and pages get its absolute name. A log that went elsewhere than asked
       says so first: the user would look for it where it is not. */
    std::string refused, tried;
    char *wanted = env_get_string(cmdline, "log_file");
    std::vector<std::string> places;
    if (wanted)
        places.push_back(wanted);
    free(wanted);
    places.push_back("./install.log");
    places.push_back("/var/log/install.log");
    for (const std::string &place : places) {
        std::string why;
        if (!log_open(place.c_str(), &why)) {
            std::string said = utils_absolute_path(place) + " (" + why + ")";
            if (refused.empty())
                refused = said;
            tried += (tried.empty() ? "" : ", ") + said;
            continue;
        }
        std::string path = log_path();
        env_set_string(session, "log_file", path.c_str());
        if (!refused.empty()) {
            fprintf(stderr, "Warning: the log cannot be written to %s; it goes to %s\n", refused.c_str(),
                    path.c_str());
            fflush(stderr);
        }
        return 0;
    }
    g_log_failure = tried;
    return -1;
}

std::string startup_program_path(const char *argv0)
{
    /* the running program's own file: a name the caller gives (exec -a)
       or a link to it would choose another store and another folder */
    char buf[4096];
    // trust: the kernel's name of the running program, checked by main before its store is read
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        return buf;
    }
    if (argv0 && strchr(argv0, '/'))
        return argv0;
    const char *path = getenv("PATH");
    if (argv0 && *argv0 && path) {
        std::string dirs = path;
        size_t from = 0;
        while (from <= dirs.size()) {
            size_t colon = dirs.find(':', from);
            std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            std::string candidate = (dir.empty() ? "." : dir) + "/" + argv0;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
    }
    return argv0 ? argv0 : "";
}

int startup_exit_status(session_t *session)
{
    char *code = env_get_string(session, "RASK_EXIT_CODE");
    if (!code)
        return 0;
    long value = strtol(code, nullptr, 10);
    free(code);
    return (int)value;
}

int startup_status_rank(const char *code)
{
    long value = code ? strtol(code, nullptr, 10) : 0;
    switch (value) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 1:
        return 2;
    case 4:
        return 4;
    default:
        return 3;
    }
}

bool startup_raise_status(session_t *session, const char *code)
{
    if (!session || !code)
        return false;
    char *now = env_get_string_internal(session, &session->env, "RASK_EXIT_CODE");
    bool worse = startup_status_rank(code) > startup_status_rank(now);
    free(now);
    if (worse)
        env_set_internal(session, &session->env, "RASK_EXIT_CODE", code, (int)strlen(code));
    return worse;
}

startup_status_floor::startup_status_floor(session_t *session) : session_(session)
{
    char *now = session ? env_get_string_internal(session, &session->env, "RASK_EXIT_CODE") : nullptr;
    if (now && startup_status_rank(now) > 0)
        earlier_ = now;
    free(now);
}

startup_status_floor::~startup_status_floor()
{
    if (!earlier_.empty() && startup_raise_status(session_, earlier_.c_str()))
        print_log("the status %s that an earlier step left stays the run's status", earlier_.c_str());
}

namespace {

/* TEMP_FOLDER as the run found it: what the run may remove at its end. */
struct temp_folder_note {
    bool noted = false;
    std::string value;                 /* the property's text */
    std::string path;                  /* absolute, as found at the start */
    bool existed = false;
    std::set<std::string> entries;     /* what an existing folder held */
    std::vector<std::string> parents;  /* missing parents, deepest first */
};

temp_folder_note g_temp;

/* path made absolute against the working folder, as written otherwise. */
std::string absolute_path(const std::string &path)
{
    std::string abs = utils_absolute_path(path);
    return abs.empty() ? "./" + path : abs;
}

/* How folder a stands to folder b: "is", "holds", "lies inside", or null. */
const char *overlap(const std::string &a, const std::string &b)
{
    auto below = [](const std::string &inner, const std::string &outer) {
        return outer == "/" ? inner != "/" : inner.compare(0, outer.size() + 1, outer + "/") == 0;
    };
    if (a == b)
        return "is";
    if (below(b, a))
        return "holds";
    if (below(a, b))
        return "lies inside";
    return nullptr;
}

} // namespace

void startup_note_temp_folder(session_t *session, const std::vector<std::pair<std::string, std::string>> &guarded)
{
    g_temp = temp_folder_note();
    g_run_session.store(session);
    char *folder = session ? env_get_string(session, "TEMP_FOLDER") : nullptr;
    std::string value = folder ? folder : "";
    free(folder);
    if (value.empty())
        return;
    std::string path = utils_resolved_path(value);
    for (const auto &g : guarded) {
        if (g.second.empty())
            continue;
        if (const char *how = overlap(path, utils_resolved_path(g.second)))
            die(1, "Error: the temporary folder %s %s the %s %s: give the installer a folder of its own with "
                   "--TEMP_FOLDER",
                value.c_str(), how, g.first.c_str(), g.second.c_str());
    }
    /* the run writes scripts and libraries there and runs them: a folder
       another user can change is refused before anything is written */
    std::string why;
    if (!utils_private_folder_usable(value.c_str(), 0, &why))
        die(2, "Error: the temporary folder %s cannot be used: %s; give the installer a folder of its own with "
               "--TEMP_FOLDER",
            value.c_str(), why.c_str());
    g_temp.noted = true;
    g_temp.value = value;
    /* its last component as written: a link there stays a link */
    g_temp.path = absolute_path(value);
    struct stat st;
    if (lstat(g_temp.path.c_str(), &st) == 0) {
        g_temp.existed = true;
        // trust: TEMP_FOLDER, checked private just before
        if (DIR *d = S_ISDIR(st.st_mode) ? opendir(g_temp.path.c_str()) : nullptr) {
            while (struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    g_temp.entries.insert(e->d_name);
            closedir(d);
        }
        return;
    }
    /* the parents the run will have to make go with the folder */
    for (std::string up = path.substr(0, path.rfind('/')); !up.empty(); up = up.substr(0, up.rfind('/'))) {
        if (lstat(up.c_str(), &st) == 0)
            break;
        g_temp.parents.push_back(up);
    }
    /* made now, before any step needs it: a folder that cannot be made is
       named as such, not blamed on the first step that wanted it */
    file_fd_guard made(utils_private_folder_open(value.c_str(), UTILS_FOLDER_MAKE, &why));
    if (made.get() < 0)
        die(2, "Error: the temporary folder %s cannot be used: %s; give the installer a folder of its own with "
               "--TEMP_FOLDER",
            value.c_str(), why.empty() ? strerror(errno) : why.c_str());
}

void startup_note_temp_folder_made(const char *path)
{
    g_temp = temp_folder_note();
    if (!path || !*path)
        return;
    g_temp.noted = true;
    g_temp.value = path;
    g_temp.path = absolute_path(path);
}

void startup_release_temp_folder(session_t *session, bool strict)
{
    if (env_exists(session, "__keep-temp__")) {
        print_log("main: keep temporary folder alive");
        return;
    }
    char *folder = env_get_string(session, "TEMP_FOLDER");
    if (!folder || !*folder) {
        /* an empty name is no folder: never remove "" relative to anything */
        warn("main: tempoarary folder is not defined");
        free(folder);
        return;
    }
    print_log("main: remove temporary folder %s", folder);
    /* the folder found at the start, wherever the working folder is now */
    bool known = g_temp.noted && g_temp.value == folder;
    std::string path = known ? g_temp.path : folder;
    std::string why;
    int check = utils_temp_folder_check(path.c_str(), &why);
    if (check == 0 && !known) {
        /* named after the start: what it held before the run is unknown */
        warn("main: temporary folder %s is not removed: it was not named when the run started", folder);
    } else if (check == 0 && g_temp.existed) {
        /* the user's folder: only what the run added goes */
        print_log("main: temporary folder %s existed before the run: its earlier entries stay", folder);
        utils_empty_folder_except(path.c_str(), g_temp.entries, strict);
    } else if (check == 0) {
        if (strict)
            remove_dir(path.c_str());
        else
            remove_tree_nofollow(path.c_str());
        for (const std::string &parent : g_temp.parents)
            if (utils_folder_remove(parent, UTILS_FOLDER_SHARED) != 0)
                break;
    } else if (check < 0) {
        /* never the user's data: the folder stays, and the user is told */
        warn("main: temporary folder %s is not removed: %s", folder, why.c_str());
        fprintf(stderr, "Warning: the temporary folder %s is not removed: %s\n", folder, why.c_str());
    } else if (strict) {
        die(1, "Can't delete directory \"%s\": %s\n", folder, strerror(ENOENT));
    }
    free(folder);
}

bool startup_hold_run_lock(session_t *session, const std::string &folder, const std::string &name,
                           const std::string &what, bool may_wait, std::string *why)
{
    std::string holder;
    int rc = utils_lock_hold(folder.c_str(), name.c_str(), false, &holder, why);
    if (rc == UTILS_LOCK_BUSY) {
        if (env_exists(session, "silent") || !may_wait) {
            std::string line =
                "Error: " + what + " is in use by " + holder + "; run the installer again when that run has ended";
            startup_abandon_run(session, 2, line.c_str());
        }
        print_log("startup_hold_run_lock: %s is in use by %s: waiting", what.c_str(), holder.c_str());
        fprintf(stderr, "Waiting for %s: it is in use by %s\n", what.c_str(), holder.c_str());
        fflush(stderr);
        rc = utils_lock_hold(folder.c_str(), name.c_str(), true, &holder, why);
    }
    return rc != UTILS_LOCK_FAILED;
}

void startup_abandon_run(session_t *session, int status, const char *given)
{
    std::string stopped;
    if (given && status == STARTUP_INTERRUPTED_STATUS)
        stopped = seq_stop_line(session, given);
    const char *line = given && status == STARTUP_INTERRUPTED_STATUS ? stopped.c_str() : given;
    /* another thread ends the run: the main one must not end it first */
    bool main_thread = gettid() == getpid();
    if (!main_thread)
        pthread_mutex_lock(&g_ending);
    /* the children first: none may still use the folder, or outlive the run */
    process_stop_children();
    if (session)
        startup_release_temp_folder(session, false);
    /* The main thread leaves through exit (its exit handlers run); another
       thread must not run them under the main thread's feet. */
    if (main_thread) {
        if (line)
            die(status, "%s", line);
        fflush(stdout);
        exit(status);
    }
    utils_locks_release();
    if (line) {
        error("%s", line);
        fprintf(stderr, "%s\n", line);
    }
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void startup_duplicate_answers(session_t *session)
{
    std::string why;
    if (silent_save(session, true, &why) == 0)
        return;
    char *file = env_get_string(session, "duplicate");
    std::string line = std::string("Warning: the answer file ") + (file ? file : "") +
                       " is not written whole: " + why;
    free(file);
    /* a run that failed keeps its own status and its own line to come */
    if (startup_exit_status(session) == 0)
        seq_warn_run(session, line);
    else
        seq_tell_mistake(line);
}

void startup_remove_marker(session_t *session)
{
    char *marker = expand_operand(session, "${tmp_dir}/korva.rask.${USER}.running.marker");
    char *present = env_get_string(session, "INSTALLER_PRESENT");
    struct stat st;
    if (marker && present && strcmp(present, "yes") != 0 && lstat(marker, &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        print_log("main: removing marker file %s", marker);
        if (utils_file_remove(marker, UTILS_FOLDER_SHARED, true) != 0)
            error("Can't delete file %s", marker);
    }
    free(present);
    free(marker);
}

void startup_export_option(session_t *cmdline, const char *name)
{
    char *value = env_get_string(cmdline, name);
    if (!value)
        return;
    std::string shown = env_loggable_value(name, value, (int)strlen(value));
    print_log("main: set %s=%s", name, shown.c_str());
    setenv(name, value, 1);
    free(value);
}
