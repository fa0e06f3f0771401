#include "startup.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "env.h"
#include "log.h"
#include "utils.h"

static int g_sigint_pipe[2] = {-1, -1};

void sigint_handler(int signo)
{
    /* Only async-signal-safe work here: hand the signal to the watcher. */
    int saved = errno;
    unsigned char b = (unsigned char)signo;
    if (g_sigint_pipe[1] >= 0) {
        ssize_t w = write(g_sigint_pipe[1], &b, 1);
        (void)w;
    } else {
        _exit(0);
    }
    errno = saved;
}

static void *sigint_watcher(void *)
{
    unsigned char b = 0;
    for (;;) {
        ssize_t r = read(g_sigint_pipe[0], &b, 1);
        if (r == 1)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        return nullptr;
    }
    /* A normal thread may take the log lock: the holder always releases it. */
    print_log("sigint_handler: %d signot has been got", (int)b);
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

int startup_install_sigint(void)
{
    if (g_sigint_pipe[0] < 0 && pipe2(g_sigint_pipe, O_CLOEXEC) != 0)
        return -1;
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
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigint_handler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(SIGINT, &sa, nullptr);
}

int init_logging(session_t *session, session_t *cmdline)
{
    if (!session || !cmdline)
        return -1;
    if (env_exists(cmdline, "log_disable")) {
        log_disable();
        return 0;
    }
    char *wanted = env_get_string(cmdline, "log_file");
    if (wanted) {
        log_init(wanted);
        free(wanted);
        if (log_is_ready() == 0)
            return 0;
    }
    static const char *const fallbacks[] = {"./install.log", "/var/log/install.log"};
    for (const char *path : fallbacks) {
        log_init(path);
        if (log_is_ready() == 0) {
            env_set_string(session, "log_file", path);
            return 0;
        }
    }
    return -1;
}

std::string startup_program_path(const char *argv0)
{
    if (argv0 && strchr(argv0, '/'))
        return argv0;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        return buf;
    }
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
    std::string why;
    int check = utils_temp_folder_check(folder, &why);
    if (check == 0) {
        if (strict)
            remove_dir(folder);
        else
            remove_tree_nofollow(folder);
    } else if (check < 0) {
        /* never the user's data: the folder stays, and the user is told */
        warn("main: temporary folder %s is not removed: %s", folder, why.c_str());
        fprintf(stderr, "Warning: the temporary folder %s is not removed: %s\n", folder, why.c_str());
    } else if (strict) {
        die(1, "Can't delete directory \"%s\": %s\n", folder, strerror(ENOENT));
    }
    free(folder);
}

void startup_abandon_run(session_t *session, int status, const char *line)
{
    if (session)
        startup_release_temp_folder(session, false);
    /* The main thread leaves through exit (its exit handlers run); another
       thread must not run them under the main thread's feet. */
    if (gettid() == getpid()) {
        if (line)
            die(status, "%s", line);
        fflush(stdout);
        exit(status);
    }
    if (line) {
        error("%s", line);
        fprintf(stderr, "%s\n", line);
    }
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void startup_remove_marker(session_t *session)
{
    char *marker = expand_operand(session, "${tmp_dir}/korva.rask.${USER}.running.marker");
    char *present = env_get_string(session, "INSTALLER_PRESENT");
    struct stat st;
    if (marker && present && strcmp(present, "yes") != 0 && lstat(marker, &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        print_log("main: removing marker file %s", marker);
        if (unlink(marker) != 0 && errno != ENOENT)
            error("Can't delete file %s", marker);
    }
    free(present);
    free(marker);
}
