/* The console program's interrupt prompt.

   The shared handler (startup) does no more than count the signal and wake
   the watcher thread: no stdio, allocation, log lock or jump happens inside
   it. The prompt runs on an ordinary thread: on the engine's thread when a dialog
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
#include <vector>

#include "console.h"
#include "env.h"
#include "log.h"
#include "rask.h"
#include "seq_dialog.h"
#include "silent.h"
#include "startup.h"

namespace {

session_t *g_session = nullptr;
int g_wake_pipe[2] = {-1, -1};   /* watcher -> the dialog that waits */

pthread_mutex_t g_prompt_lock = PTHREAD_MUTEX_INITIALIZER;
/* under g_prompt_lock */
unsigned g_answered = 0;
bool g_dialog_waiting = false;
/* SIGTERM and SIGHUP taken so far; read without the lock, which an open
   question holds */
std::atomic<unsigned> g_stops_seen{0};
/* a silent run: nobody is asked, an interrupt stops the run as SIGTERM
   does; the interrupts taken so far */
std::atomic<bool> g_silent{false};
std::atomic<unsigned> g_interrupts_seen{0};
/* the interrupts taken when the open question was first shown: one more
   while it is open ends the run at once */
std::atomic<unsigned> g_question_base{0};

void drain(int fd)
{
    unsigned char buf[256];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

[[noreturn]] void stop_install()
{
    startup_abandon_run(g_session, STARTUP_INTERRUPTED_STATUS, "Stopped: the interrupt prompt was answered Yes");
}

/* The question names what the run does: an uninstall is no install. */
std::string question()
{
    static const char *const kWords[] = {"install", "uninstall", "modify", "repair"};
    int mode = g_session ? get_rask_mode(g_session) : 0;
    return std::string("\nInterrupt ") + kWords[mode >= 0 && mode <= 3 ? mode : 0] + " process?(Yes/No)[No]: ";
}

/* An interrupt while the question is open: the user insists. A loop in
   progress finishes the step in hand (its package and its records) and
   stops, as after Yes or a first SIGTERM, so that nothing is left half
   recorded: true, and the question closes; a further interrupt then ends
   the run once that step is done. Anywhere else the run ends at once. */
bool end_if_insisted()
{
    if (!startup_question_open() || startup_sigint_count() == g_question_base.load())
        return false;
    print_log("sigint_handler: %d signot has been got", startup_sigint_last());
    if (startup_stop_between_items())
        return true;
    startup_end_interrupted();
}

/* Asks until the answer is Yes, No or empty; holds g_prompt_lock. */
void prompt_locked()
{
    print_log("sigint_handler: %d signot has been got", startup_sigint_last());
    const std::string text = question();
    g_question_base.store(startup_sigint_count());
    startup_question_asked(true);
    std::string answer, rest;
    try {
        answer.reserve(DIALOG_ANSWER_MAX + 1);
        rest.reserve(DIALOG_ANSWER_MAX + 1);
    } catch (const std::bad_alloc &) {
        die(255, "Internal fatal error: memory allocation failed");
    }
    for (;;) {
        fputs(text.c_str(), stdout);
        fflush(stdout);
        /* the prompt may hold the watcher: a signal that comes meanwhile
           ends the run, unanswered */
        dialog_read_result r;
        unsigned stops = startup_stop_signal_count();
        bool insisted = false;
        while (!insisted && (r = dialog_read_line(STDIN_FILENO, startup_signal_fd(), DIALOG_ANSWER_MAX, answer)) ==
                                DIALOG_READ_INTERRUPT) {
            startup_take_signals();
            if (startup_stop_signal_count() != stops) {
                print_log("sigint_handler: %d signot has been got", startup_sigint_last());
                startup_end_interrupted();
            }
            insisted = end_if_insisted();
        }
        if (insisted)
            break;
        while (r == DIALOG_READ_FULL) /* the rest of an overlong line is dropped */
            r = dialog_read_line(STDIN_FILENO, -1, DIALOG_ANSWER_MAX, rest);
        /* no answer can come any more: neither going on nor asking again */
        if (r == DIALOG_READ_EOF && answer.empty())
            startup_abandon_run(g_session, 2, "Fatal error: standard input has ended at the interrupt prompt");
        /* Yes or No in any letter case, their first letters, or nothing (No) */
        static const std::vector<std::string> kTakes{"Yes", "No", "y", "n"};
        int picked = answer.empty() ? 1 : silent_answer_read(g_session, "the interrupt question", answer, kTakes);
        if (picked == 0 || picked == 2) {
            /* a loop in progress finishes its item, records it and stops,
               as on a signal; anywhere else the run ends now */
            if (startup_stop_between_items())
                break;
            stop_install();
        }
        if (picked == 1 || picked == 3)
            break;
    }
    startup_question_asked(false);
    g_answered = startup_sigint_count();
}

/* On the shared watcher thread, for each wake-up by the handler. */
void on_signal()
{
    unsigned char b = 1;
    /* SIGTERM and SIGHUP, and an interrupt in a silent run, ask nobody: the
       first stops a loop that can stop between two items after its item in
       progress; without one, or for a second signal, the run ends now. Not
       under the lock: a question open on the engine's thread holds it. */
    unsigned stops = startup_stop_signal_count();
    bool stop = g_stops_seen.exchange(stops) != stops;
    if (!stop && g_silent.load()) {
        unsigned interrupts = startup_sigint_count();
        stop = g_interrupts_seen.exchange(interrupts) != interrupts;
    }
    if (stop) {
        print_log("sigint_handler: %d signot has been got", startup_sigint_last());
        if (!startup_stop_between_items())
            startup_end_interrupted();
        return;
    }
    /* not under the lock either: the question open on the engine's thread
       holds it, and this thread may have taken the signal it waits for */
    if (end_if_insisted())
        return;
    pthread_mutex_lock(&g_prompt_lock);
    bool pending = startup_sigint_count() != g_answered;
    if (pending && startup_stop_requested())
        startup_end_interrupted();
    /* during a loop the question is asked here, on the watcher: the item in
       progress goes on, and the loop waits for the answer before its next
       item (startup_wait_question) */
    if (startup_sigint_count() != g_answered) {
        if (g_dialog_waiting) {
            ssize_t w = write(g_wake_pipe[1], &b, 1);
            (void)w;
        } else {
            prompt_locked();
        }
    }
    pthread_mutex_unlock(&g_prompt_lock);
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
    bool pending = startup_sigint_count() != g_answered;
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

/* The engine's thread, between two steps or items, while the question is
   open on the watcher: it goes on only once the answer is No. */
void wait_for_answer()
{
    pthread_mutex_lock(&g_prompt_lock);
    pthread_mutex_unlock(&g_prompt_lock);
}

} // namespace

void console_sigint_silent(bool silent)
{
    g_silent.store(silent);
}

int console_install_sigint(session_t *session)
{
    g_session = session;
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    seq_dialog_set_interrupt(&kHooks);
    startup_set_question_wait(wait_for_answer);
    /* restarted calls: the rest of the engine never sees EINTR; a waiting
       dialog is woken through its pipe instead */
    return startup_watch_sigint(on_signal, 1);
}
