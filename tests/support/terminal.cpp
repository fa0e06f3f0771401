/*
 * Runs a program on a pseudo-terminal and drives it like a keyboard user. The constructor forks it
 * with forkpty, send writes keys to the master side, and expect pulls output through pump into
 * seen_ until the awaited text appears after mark_. wait reaps the child, drains its last output
 * and caches the status, so the destructor kills only a child that was never reaped. After hang_up
 * closes the master, pump only sleeps and modes fails.
 */
#include "terminal.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace testutil {

static long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps timeouts immune to wall-clock changes; 5 s and 250000000 ns give
    // 5250.
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

Pty::Pty(const std::vector<std::string> &argv, const std::string &cwd,
         const std::map<std::string, std::string> &env, bool ignore_hangup)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    /* the environment is made before the fork: the child only execs (it
       must not allocate while another thread may hold the allocator) */
    std::vector<std::string> vars;
    // Inherited variables whose names env overrides are dropped, so each name appears once and the
    // override wins.
    for (char **e = environ; *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (!eq || !env.count(std::string(*e, (size_t)(eq - *e))))
            vars.push_back(*e);
    }
    for (const auto &kv : env)
        vars.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (const std::string &v : vars)
        envp.push_back(const_cast<char *>(v.c_str()));
    envp.push_back(nullptr);
    // forkpty makes the child a session leader whose standard streams and controlling terminal are
    // the pty, and it stores the master in fd_; on failure it returns -1, which signal and the
    // destructor skip.
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        ::signal(SIGINT, SIG_DFL);
        if (ignore_hangup)
            ::signal(SIGHUP, SIG_IGN);
        execve(args[0], args.data(), envp.data());
        // 126 means chdir failed and 127 means execve failed, as shells report them.
        _exit(127);
    }
}

Pty::~Pty()
{
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
        close(fd_);
}

bool Pty::pump(int timeout_ms)
{
    if (fd_ < 0) {
        // With no terminal there is nothing to read; the short sleep keeps wait's loop from
        // spinning.
        usleep((useconds_t)std::min(timeout_ms, 50) * 1000);
        return false;
    }
    struct pollfd p = {fd_, POLLIN, 0};
    int n = poll(&p, 1, timeout_ms);
    if (n <= 0)
        return n == 0;
    char buf[4096];
    ssize_t r = read(fd_, buf, sizeof buf);
    if (r <= 0)
        return false; /* EIO: the program has gone */
    seen_.append(buf, (size_t)r);
    return true;
}

bool Pty::expect(const std::string &text, int timeout_ms)
{
    long end = now_ms() + timeout_ms;
    for (;;) {
        size_t at = seen_.find(text, mark_);
        if (at != std::string::npos) {
            // Matching starts at mark_, so earlier matches are not found again: "ab" found at 10
            // sets mark_ to 12.
            mark_ = at + text.size();
            return true;
        }
        long left = end - now_ms();
        // Pumping in slices of at most 200 ms rechecks the deadline often.
        if (left <= 0 || !pump((int)std::min(left, 200L)))
            return false;
    }
}

void Pty::send(const std::string &keys)
{
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t w = write(fd_, keys.data() + done, keys.size() - done);
        // A write interrupted by a signal is retried; any other failure gives up silently.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        done += (size_t)w;
    }
}

void Pty::hang_up()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

void Pty::signal(int signo)
{
    if (pid_ > 0)
        kill(pid_, signo);
}

bool Pty::modes(struct termios *out) const
{
    return fd_ >= 0 && tcgetattr(fd_, out) == 0;
}

int Pty::wait(int timeout_ms)
{
    if (status_ >= 0)
        return status_;
    long end = now_ms() + timeout_ms;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Drains what the program wrote before it exited, so seen_ holds all of it.
            while (pump(50)) {
            }
            // A kill by SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (now_ms() >= end)
            return -1;
        if (!pump(50))
            usleep(20000);
    }
}

} // namespace testutil
