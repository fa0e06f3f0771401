#ifndef RASK_SRC_STARTUP_H
#define RASK_SRC_STARTUP_H

#include <string>
#include <utility>
#include <vector>

#include "rask/startup.h"

/* Where init_logging failed to open the log: each place it tried, with
   why ("/a/x.log (Permission denied), ..."). */
std::string startup_log_failure();

/* Opens standard input, output and error on /dev/null where the run was
   started with them closed, so that no descriptor the program opens later
   (a pipe, the log) takes their numbers. The very first step of a run. */
void startup_open_standard_streams(void);

/* Hands SIGINT to a watcher thread: the first call blocks it in the calling
   thread, and so in every thread started after it (call it before any
   other thread starts; children get their own mask back), and the watcher
   takes it from a signal descriptor; on_signal then runs on that thread
   each time it wakes, for one or more signals. sigint_handler stays the
   signal's handler for a thread that unblocks it: it only counts the
   signal, notes its number and wakes the watcher through a pipe. restart:
   calls the handler interrupts are restarted. Installing again replaces
   on_signal. */
int startup_watch_sigint(void (*on_signal)(void), int restart);

/* The interrupts (SIGINT) sigint_handler has taken so far, and the last
   signal's number. SIGTERM and SIGHUP are taken the same way (unless the
   run was started with them ignored) and counted apart: they ask the run
   to end, and nobody is asked about it. */
unsigned startup_sigint_count(void);
int startup_sigint_last(void);
unsigned startup_stop_signal_count(void);

/* For a wait on the watcher thread itself (the console's prompt): the
   descriptor that becomes readable when a signal comes (-1: none), and
   the step that takes and counts what it holds. */
int startup_signal_fd(void);
void startup_take_signals(void);

/* While one lives, the run is in a loop that can stop between two items
   (installing, removing): a signal asks it to stop there instead of
   ending the run at once. */
class stoppable_loop {
  public:
    stoppable_loop();
    ~stoppable_loop();
    stoppable_loop(const stoppable_loop &) = delete;
    stoppable_loop &operator=(const stoppable_loop &) = delete;
};

/* On the watcher thread, for a signal: when such a loop runs and was not
   asked yet, asks it to stop after the item in progress (one line on
   standard error) and returns true; false when the run must end now. */
bool startup_stop_between_items(void);

/* Whether a loop was asked to stop: it starts no further item. */
bool startup_stop_requested(void);
/* Whether a signal (or the interrupt question's Yes) asked the loops that
   run now to stop, in either program, or the run is stopping its
   children: work that can be broken off with nothing lost, such as a
   download, ends now. */
bool startup_stop_taken(void);

/* Between two steps of a walk and before the run's own end: waits while
   another thread ends the run as interrupted (startup_end_interrupted);
   once the loop that was asked to stop has ended (its records written),
   the run ends as interrupted. */
void startup_check_stop(session_t *session);

/* The console program's interrupt question, open on another thread while
   the run works: the run goes on to its next step or item only once it is
   answered. startup_wait_question blocks while it is open (no-op without
   a hook); startup_check_stop and the loops between items call it. */
void startup_set_question_wait(void (*wait)(void));
void startup_wait_question(void);
/* Whether the question is on the terminal now: the work that goes on
   meanwhile draws no progress over it. The console's prompt says so. */
void startup_question_asked(bool open);
bool startup_question_open(void);

/* The programs' exit handler: waits as above, then stops the children
   (process_stop_children). */
void startup_at_exit(void);

/* The status of a run stopped by an interrupt. */
#define STARTUP_INTERRUPTED_STATUS 4

/* The graphical program's interrupt: startup_gui_sigint on the watcher. */
int startup_install_sigint(void);

/* The graphical program's reaction to an interrupt, on the watcher thread:
   logged, then handed to the diverter when one is set and takes it, else
   the run ends at once (startup_end_interrupted). */
void startup_gui_sigint(void);

/* A front end that can stop a run between two items takes interrupts over:
   divert runs on the watcher thread for each interrupt and returns true
   when it will end the run itself (then with STARTUP_INTERRUPTED_STATUS and
   startup_tell_interrupted), false to end it at once. Null: no diverter. */
void startup_divert_sigint(bool (*divert)(void));

/* The line on standard error that an interrupt stopped the run. */
void startup_tell_interrupted(void);

/* Ends the run at once, as interrupted: the children stopped, the
   temporary folder of the session noted at start-up released, the line,
   then the status. A package transaction in progress is waited for first;
   when a loop was asked to stop after its item, that loop also records it
   and ends before the run does. */
[[noreturn]] void startup_end_interrupted(void);

/* The path of the running program: argv[0] when it names a path, else the
   file the kernel started (never a file of that name in the working folder). */
std::string startup_program_path(const char *argv0);

/* Puts the option `name` of the command line into the process environment
   when it has a value (replacing a variable of that name), and logs it
   ("main: set NAME=VALUE", secrets and proxy credentials masked). The
   options themselves are read: the session holds none of them yet. */
void startup_export_option(session_t *cmdline, const char *name);

/* The exit status that RASK_EXIT_CODE asks for (0 when absent or null). */
int startup_exit_status(session_t *session);

/* How bad a value of RASK_EXIT_CODE is, for keeping the worst: done (0, no
   number, absent), a warning (3), a front end that could not start (1), an
   error (2 and any other number), the user's stop (4). */
int startup_status_rank(const char *code);

/* RASK_EXIT_CODE becomes code when code is worse than what it holds: the
   run's status only goes up. True when it changed. */
bool startup_raise_status(session_t *session, const char *code);

/* Keeps RASK_EXIT_CODE from ending lower than it was when the guard was
   made: a loop that starts it at "0" to judge its own items, a command
   that copies its child's status, gets the earlier warning or error back
   when it ends. actions_execute holds one around every action. */
class startup_status_floor {
  public:
    explicit startup_status_floor(session_t *session);
    ~startup_status_floor();
    startup_status_floor(const startup_status_floor &) = delete;
    startup_status_floor &operator=(const startup_status_floor &) = delete;

  private:
    session_t *session_;
    std::string earlier_;
};

/* Notes the folder TEMP_FOLDER names as the run starts: whether it exists,
   the entries it holds, the missing parents the run will make. A folder
   that is, holds or lies inside one of the guarded folders (a label and a
   path each; empty paths are passed over) ends the process with status 1
   and one line; one that another user could change (see
   utils_private_folder_open) ends it with status 2 and one line. */
void startup_note_temp_folder(session_t *session,
                              const std::vector<std::pair<std::string, std::string>> &guarded);

/* Notes a temporary folder that the run has just made itself. */
void startup_note_temp_folder_made(const char *path);

/* The one rule for the run's temporary folder at its end: kept when the
   property "__keep-temp__" exists, else the folder named by TEMP_FOLDER
   loses what the run made (only a real folder owned by the effective user,
   never "/", never through a link): a folder that did not exist at the start
   goes whole with the parents the run made; one that existed keeps the
   entries it held; one named only later stays. strict: a folder that cannot
   be removed ends the process with status 1; otherwise failures are
   ignored. */
void startup_release_temp_folder(session_t *session, bool strict);

/* Ends the run at once without its shut-down steps: the children are
   stopped (process_stop_children), the temporary folder is released as
   above, line (when given) is logged as an error and printed on
   standard error, and the process ends with status. Callable from any
   thread. */
[[noreturn]] void startup_abandon_run(session_t *session, int status, const char *line);

/* Holds the lock name in folder for the rest of the run (utils_lock_hold)
   over what ("the non-RPM database X", "the install folder X"). When
   another run holds it, a silent run, which nobody watches, ends with
   status 2 and a line that names the holder; another waits, saying so,
   unless may_wait is false (it holds a lock that the holder may wait for:
   waiting could never end), and then it ends as a silent run does. false
   when no lock could be taken, with *why. */
bool startup_hold_run_lock(session_t *session, const std::string &folder, const std::string &name,
                           const std::string &what, bool may_wait, std::string *why);

/* Writes the answer file that --duplicate names; when it cannot (the
   package lists nothing to save, nothing has a value, the file cannot be
   written), one warning line on standard error says why, and a run that
   would end in success ends with the warning status. */
void startup_duplicate_answers(session_t *session);

/* Removes the running marker when INSTALLER_PRESENT allows it and the marker
   is a regular file owned by the effective user. */
void startup_remove_marker(session_t *session);

#endif
