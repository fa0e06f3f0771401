/* The one way the engine starts a child process: fork/exec of an argument
   vector (no shell unless the vector names one), standard input from a file
   or nothing, output inherited, discarded, appended to a file, captured or
   copied to the log, and the status decoded. */
#ifndef RASK_SRC_PROCESS_H
#define RASK_SRC_PROCESS_H

#include <functional>
#include <string>
#include <vector>

enum class process_output {
    inherit,     /* the engine's own stream */
    discard,     /* /dev/null */
    append_file, /* appended to the path given */
    log_file,    /* the run's log itself, through the descriptor it was opened
                    with (never its name); each line written to the log when
                    none is open */
    capture,     /* collected into the result */
    log,         /* each line written to the log */
    lines,       /* each line handed to process_options::on_line as it comes */
};

struct process_options {
    /* the program and its arguments; argv[0] without '/' is looked up in
       process_path_folders before the fork */
    std::vector<std::string> argv;
    /* the whole environment ("NAME=value"); null: this process's own */
    const std::vector<std::string> *env = nullptr;
    /* set or replaced on top of the environment above ("NAME=value") */
    std::vector<std::string> env_set;
    /* removed from the environment above (names) */
    std::vector<std::string> env_unset;
    /* the child's words are for the user alone (a scriptlet's, a
       component's own installer's, a shell plug-in's, a browser: shown or
       logged, nothing decided on them), so it keeps the user's language.
       Every other child runs with LC_ALL=C and no LANGUAGE, whatever the
       language given: the engine reads what rpm, wget, su, a query or a
       check says, and a translation (or a catalogue another user named)
       must never change a status. */
    bool words_for_user = false;
    /* standard input: stdin_fd when >= 0 (left open), else stdin_path,
       else /dev/null; stdin_inherit keeps the engine's own */
    int stdin_fd = -1;
    std::string stdin_path;
    bool stdin_inherit = false;
    process_output out = process_output::inherit;
    process_output err = process_output::inherit;
    std::string out_path; /* for append_file */
    std::string err_path; /* for append_file */
    /* for process_output::lines: called with each line (without its line
       feed) of standard output and error, while the child runs */
    std::function<void(const std::string &line)> on_line;
    /* when set, standard error's lines go here instead of to on_line */
    std::function<void(const std::string &line)> on_err_line;
    /* the child's working folder; empty: the engine's */
    std::string cwd;
    /* seconds until the child gets SIGTERM (and SIGKILL 2 s later); 0: none.
       The signals go to the child's process group (see process_fork) */
    unsigned timeout_seconds = 0;
    /* when set, asked while the child runs (after its output, and at least
       every 200 ms): once it says true, the child is stopped as at
       timeout_seconds (process_result::given_up) */
    std::function<bool()> give_up;
    /* when above 0, the most bytes the child may make a file grow to: a
       write past it ends the child with SIGXFSZ (a download that would not
       stop) */
    long long file_size_limit = 0;
    /* a package transaction (an rpm install or erase): the end of the run
       never signals it nor what it starts, and waits for it instead, as
       stopping it half-way would leave a package half installed */
    bool transaction = false;
    /* the child runs a login as another user (su, sudo): see
       process_note_login */
    bool login = false;
};

struct process_result {
    /* the exit status; 128 + the signal number when killed; -1 when the
       program could not be run (exec_errno says why) */
    int status = -1;
    int exec_errno = 0;
    /* the raw wait status of the child; -1 when no child was started (no
       fork; exec_errno says why) */
    int wait_status = -1;
    bool signaled = false; /* status is 128 + the signal that ended it */
    bool timed_out = false;
    bool given_up = false; /* stopped because give_up said so */
    std::string out; /* captured standard output */
    std::string err; /* captured standard error */
};

/* In a child between fork and exec (async-signal-safe): no signal blocked,
   SIGPIPE back to its default, as a program expects to start; the run's
   interrupt and stop signals back to their defaults, with any that were
   meant for the run and still wait in the child dropped. */
void process_child_reset_signals(void);

/* As root, builds the one environment of every child of the run and makes
   it the program's own, so that every child (process_run's, su's, a
   plug-in's own system() or popen()) and the graphical program's Qt get
   it: PATH of the system's folders that the walk trusts; HOME kept when it
   and every entry directly in it are root's own, else root's from the user
   database (a line on standard error says so); SHELL, USER and LOGNAME
   root's; the terminal, the proxies and the language as they are (a
   language value with a '/' names a file to load from and is left out);
   TMPDIR only when the walk trusts its folder; for the graphical program
   only, the display variables and QT_QPA_PLATFORM as a bare name of a
   platform that draws on the given display (anything else is left out
   with a line on standard error); everything else left out, every
   variable that names a place to load code or settings from among them.
   The README lists them. Called once as the program starts, before any
   child and before the graphical program starts Qt; nothing when not
   root. What the run sets later (set_env, a command's own variables) is
   the run's own and passes on. */
void process_build_root_environment(bool graphical);

/* As root, the HOME a child gets for the HOME given to it: the same when
   it is root's own as process_build_root_environment asks, else root's
   from the user database (with a line in the log); a HOME set for one
   child, or by a plug-in, passes the same rule. Not root: home itself. */
std::string process_root_home(const std::string &home);

/* The folders a program named without '/' is looked up in, in order: the
   PATH built above once it is, else the process's PATH (/bin:/usr/bin
   when unset); an empty or relative entry is never one of them. */
std::vector<std::string> process_path_folders(void);

/* The environment ("NAME=value") a child of these options gets: the
   process's own (or options.env), env_unset and env_set on top, HOME as
   process_root_home allows it, and the C locale unless words_for_user.
   process_run gives it to its children; a child started another way (su
   on a terminal) is given it the same. */
std::vector<std::string> process_child_environment(const process_options &options);

/* Runs the child to its end. Returns result->status. Between fork and exec
   the child calls only async-signal-safe functions and ends with _exit.
   A child stopped because it touched the terminal from its own process
   group (SIGTTIN, SIGTTOU) is given the terminal and continued, as a
   shell's job control does, also when a job that an earlier child left
   behind holds the terminal; the run takes the terminal back, with its
   modes, when the child ends, and a child that holds it and is ended by the
   Ctrl-C typed there passes that interrupt on to the run. */
int process_run(const process_options &options, process_result *result);

/* Starts a program that is no child of the run: in a session of its own,
   never waited for and never stopped when the run ends (a browser). The
   options are those of process_run; output is inherited or discarded.
   Returns 0 once the program runs, else -1 with result->exec_errno. */
int process_start_detached(const process_options &options, process_result *result);

/* Puts a stand-in in place of every child: while it is set, process_run
   starts nothing and returns what the stand-in returns, having filled the
   result. For test programs and fuzz targets that must never run a command
   against the machine; an empty function restores real children. */
void process_set_stand_in(std::function<int(const process_options &options, process_result *result)> stand_in);

/* What a child does between fork and exec. Other threads may hold locks
   (the allocator's among them) at the fork, and in the child they stay
   held, so it calls only async-signal-safe functions: nothing that
   allocates, frees, logs or locks. It never returns: it execs, or ends
   with _exit. */
typedef void (*process_child_fn)(void *context);

/* The run's children. process_run starts every child in a process group
   of its own, so that a Ctrl-C or hang-up of the terminal reaches the
   engine alone, and notes it until it is reaped. process_fork_session
   forks a child that leads a session of its own: with pty_master, on a new
   pseudo-terminal (as forkpty), else the child has called setsid already;
   noted and signalled as a group; with login, noted as running a login
   (process_note_login) in the same hold of the list, so that no stop
   finds it unmarked. In the child it runs in_child(context)
   and never returns; in the parent it returns the child's pid, or -1 (with
   errno ECANCELED once the run stops its children). A child made another
   way is noted with process_track (false: stopped at once, as the run is
   stopping); a child started outside process_run is forgotten with
   process_forget once reaped. */
pid_t process_fork_session(int *pty_master, process_child_fn in_child, void *context, bool login = false);
bool process_track(pid_t pid, bool own_group);
void process_forget(pid_t pid);

/* Makes the program the reaper of what its children leave behind (the
   kernel hands it their orphans), so that the end of the run finds them;
   from then on the run reaps them once they end (and the browser that
   process_start_detached started). Called once as a program starts. */
void process_adopt_orphans(void);

/* Notes the modes of the program's terminal as the program starts, when
   the program holds it (its process group in the foreground). Every end of
   the run (process_stop_children) then takes the terminal back from what
   the run's children left holding it and gives it those modes again.
   Called once as a program starts. */
void process_note_terminal(void);

/* Waits until no package transaction of the run runs; for each one it
   waits for, first a line on standard error and in the log. Returns
   whether it waited. */
bool process_wait_transactions(void);

/* Stops the run's children; from then on no child is started. Each child
   that is still noted, with its process group, and each process of the
   run's session that descends from the run gets SIGTERM, and SIGKILL when
   it is still there a second later. A package transaction is waited for
   instead (process_wait_transactions), with what it starts; what it leaves
   behind is then stopped as above. A process that made a session of its
   own (a daemon, a browser) is left alone. Then the terminal comes back as
   the program found it (process_note_terminal). Called by every end of a
   run, and at exit. */
void process_stop_children(void);

/* Notes that the noted child pid runs a login as another user, as su and
   sudo do: the session they make for that login, led by a child of
   theirs, is the run's. Every stop of the child (the end of the run,
   process_end_login, a time limit or give_up of process_run) then ends
   every process of that session too, SIGKILL after the grace, whatever
   user it runs as: a login's profile or a command that ignores SIGTERM
   would otherwise run on, orphaned. */
void process_note_login(pid_t pid);
/* Stops the noted login runner pid and its login's session: SIGTERM,
   SIGKILL to what is left after grace_ms; reaps pid and returns its status
   (process_decode_status; -1 when it could not be reaped). */
int process_end_login(pid_t pid, int grace_ms);

/* Whether the run has begun to stop its children (process_stop_children):
   a child that ended now was most likely stopped, not failed. */
bool process_stopping(void);

/* The status of a raw wait status: the exit status, or 128 + the signal. */
int process_decode_status(int wait_status);

/* A text quoted for sh: 'text' with each ' written as '\''. */
std::string process_shell_quote(const std::string &text);

/* The argument vector that runs a whole command text through sh, with args
   following it as arguments of their own ("$@"). A text that is one plain
   command (no operators, no assignment or shell built-in first) is run with
   exec, so that its own exit status, or the signal that ended it, reaches
   the caller: an exit 130 of the program is then told apart from a kill. */
std::vector<std::string> process_shell_argv(const std::string &text, const std::vector<std::string> &args = {});

#endif
