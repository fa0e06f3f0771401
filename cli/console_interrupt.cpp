/* The console program's interrupt prompt.

   The handler does no more than count the signal and wake a watcher thread
   through a pipe: no stdio, allocation, log lock or jump happens inside it.
   The prompt runs on an ordinary thread: on the engine's thread when a dialog
   waits for its answer (a "No" draws that dialog again), else on the watcher
   (a "No" lets the run go on where it was). One mutex keeps the two from
   reading standard input at the same time. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "console.h"
#include "env.h"
#include "log.h"
#include "seq_dialog.h"
#include "startup.h"

namespace {

static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler needs a lock-free counter");

session_t *g_session = nullptr;
std::atomic<unsigned> g_received{0};
volatile sig_atomic_t g_signo = SIGINT;
int g_signal_pipe[2] = {-1, -1}; /* handler -> watcher */
int g_wake_pipe[2] = {-1, -1};   /* watcher -> the dialog that waits */

pthread_mutex_t g_prompt_lock = PTHREAD_MUTEX_INITIALIZER;
/* under g_prompt_lock */
unsigned g_answered = 0;
bool g_dialog_waiting = false;

void console_sigint_handler(int signo)
{
    int saved = errno;
    g_signo = signo;
    g_received.fetch_add(1, std::memory_order_relaxed);
    unsigned char b = 1;
    /* non-blocking: with the pipe full the watcher is awake anyway */
    ssize_t w = write(g_signal_pipe[1], &b, 1);
    (void)w;
    errno = saved;
}

void drain(int fd)
{
    unsigned char buf[256];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

[[noreturn]] void stop_install()
{
    startup_abandon_run(g_session, 4, nullptr);
}

/* Asks until the answer is Yes, No or empty; holds g_prompt_lock. Interrupts
   that arrive while the question is open are answered with it. */
void prompt_locked()
{
    print_log("sigint_handler: %d signot has been got", (int)g_signo);
    std::string answer, rest;
    try {
        answer.reserve(DIALOG_ANSWER_MAX + 1);
        rest.reserve(DIALOG_ANSWER_MAX + 1);
    } catch (const std::bad_alloc &) {
        die(255, "Internal fatal error: memory allocation failed");
    }
    for (;;) {
        fputs("\nInterrupt install process?(Yes/No)[No]: ", stdout);
        fflush(stdout);
        dialog_read_result r = dialog_read_line(STDIN_FILENO, -1, DIALOG_ANSWER_MAX, answer);
        while (r == DIALOG_READ_FULL) /* the rest of an overlong line is dropped */
            r = dialog_read_line(STDIN_FILENO, -1, DIALOG_ANSWER_MAX, rest);
        /* no answer can come any more: neither going on nor asking again */
        if (r == DIALOG_READ_EOF && answer.empty())
            startup_abandon_run(g_session, 2, "Fatal error: standard input has ended at the interrupt prompt");
        if (strcasecmp(answer.c_str(), "yes") == 0)
            stop_install();
        if (answer.empty() || strcasecmp(answer.c_str(), "no") == 0)
            break;
        fputs("Incorrect input, please try again\n", stdout);
        fflush(stdout);
    }
    g_answered = g_received.load();
}

void *watcher(void *)
{
    for (;;) {
        struct pollfd p = {g_signal_pipe[0], POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        unsigned char b = 1;
        pthread_mutex_lock(&g_prompt_lock);
        drain(g_signal_pipe[0]);
        if (g_received.load() != g_answered) {
            if (g_dialog_waiting) {
                ssize_t w = write(g_wake_pipe[1], &b, 1);
                (void)w;
            } else {
                prompt_locked();
            }
        }
        pthread_mutex_unlock(&g_prompt_lock);
    }
}

int begin_wait()
{
    pthread_mutex_lock(&g_prompt_lock);
    g_dialog_waiting = true;
    drain(g_wake_pipe[0]);
    pthread_mutex_unlock(&g_prompt_lock);
    return g_wake_pipe[0];
}

int end_wait()
{
    pthread_mutex_lock(&g_prompt_lock);
    g_dialog_waiting = false;
    drain(g_wake_pipe[0]);
    bool pending = g_received.load() != g_answered;
    pthread_mutex_unlock(&g_prompt_lock);
    return pending ? 1 : 0;
}

void ask()
{
    pthread_mutex_lock(&g_prompt_lock);
    prompt_locked();
    pthread_mutex_unlock(&g_prompt_lock);
}

const dialog_interrupt_hooks kHooks = {begin_wait, end_wait, ask};

} // namespace

int console_install_sigint(session_t *session)
{
    g_session = session;
    if (g_signal_pipe[0] < 0) {
        if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old); /* the watcher never takes a signal */
        pthread_t tid;
        int rc = pthread_create(&tid, &attr, watcher, nullptr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attr);
        if (rc != 0)
            return -1;
    }
    seq_dialog_set_interrupt(&kHooks);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = console_sigint_handler;
    sigfillset(&sa.sa_mask);
    /* restarted calls: the rest of the engine never sees EINTR; a waiting
       dialog is woken through its pipe instead */
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &sa, nullptr);
}
