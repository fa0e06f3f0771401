/* Where a point of a command text stands for sh, so that a value spliced in
   there reaches the command as one piece of data. */
#ifndef RASK_SRC_PROCESS_SHELL_H
#define RASK_SRC_PROCESS_SHELL_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

/*
 * Reads a command text piece by piece as sh will read it, and quotes the
 * values placed between the pieces for the context they land in: outside
 * quotes, inside '...' or "...", inside $(...) and backquotes (to any depth
 * of $(...), one level of backquotes), in the body of a here-document
 * (expanded or not), in the operators of case. A value is never read by the
 * shell as code, and arrives as it was.
 *
 * Where bash's arithmetic may read a value ($((...)), $[...], ((...)), let,
 * a subscript, a numeric test of [[ ]], a variable that arithmetic reads by
 * its name, whether the value reaches it by an assignment, a for loop, an
 * array, read, printf -v or the positional parameters) only a number goes:
 * bash evaluates a name there as code. Elsewhere a plain value (letters,
 * digits and "_-./:,+=@%") goes anywhere but where a program's name or a
 * sed or awk script stands. Any other value goes only where the scanner
 * follows the text exactly; it is refused in [[ ]]'s -v, in ${...}, $'...',
 * after any word of its simple command that names a shell or interpreter,
 * behind whatever wrapper (but for a shell's positional parameters after
 * its code), after an option that names a command, in a here-document,
 * here-string, pipe or process substitution that a program running code
 * reads (through compound commands and functions), in variables a shell
 * reads as code, after alias or eval, and anywhere the text can no longer
 * be followed: a guess there could be a value read as code. No value
 * begins a word with '-' (an option) unless after "--".
 *
 * The value is followed wherever it flows, and each point it reaches takes
 * it only as the point where it was placed would: into variables (each
 * later reference, $x, "$x", ${x...}, ${!x}, ${x@P}, a name given to read,
 * declare -n or printf -v, and each variable assigned from a word that
 * refers to it: a substitution, for, case, local, declare -i), into a
 * nested shell's code as a positional parameter or an environment variable
 * (the code, which the text holds, is read with the parameter standing for
 * the value; code the scanner cannot read, or that evals, takes a number
 * only), into functions. Where it cannot follow, such a value is refused.
 *
 *     process_shell_scanner scan;
 *     scan.feed("echo \"$(printf %s ");
 *     scan.place(value, "", &text, &why);   // quoted for the command inside $(...)
 *
 * A value that cannot be placed (a line of it would end the here-document
 * it stands in, a hidden value in a here-document that is not expanded, a
 * context the scanner cannot follow) is refused: place, or finish when the
 * text after the value shows it, returns false, and why says so; the
 * command must not run.
 */
class process_shell_scanner {
  public:
    process_shell_scanner();

    /* Reads literal text of the command. */
    void feed(const std::string &text);

    /* The text that places value at the current point as data and reads
       it as part of the command. With var given, the text refers to the
       environment variable of that name (which holds the value) instead of
       holding the value. false, with *why, when it cannot be placed. */
    bool place(const std::string &value, const std::string &var, std::string *out, std::string *why);

    /* After the last piece: false, with *why, when text read after a value
       showed that the value would not stay data (a line of it, with what
       follows, ends a here-document). */
    bool finish(std::string *why) const;

    /* finish at the end of the text, whose last word then counts too (a
       program it names may read a value before it as code). */
    bool end(std::string *why) const;

  private:
    enum kind { command, single_quoted, double_quoted, backquoted, here_document, arithmetic, braced, ansi_quoted };

    /* What the words of the simple command read so far make of the next
       one: its name, data (each word still read for a program that runs
       the rest), the positional parameters after a nested shell's code,
       code of a nested interpreter, ... */
    enum command_state {
        name,
        data,
        positional,
        code,
        shell_options,
        shell_operand,
        find_args,
        test_args,
        func_name,
        su_args,     /* su's options, its user, then the arguments of its shell */
        runner_data, /* words of a program that runs code that it takes as data (tmux set-environment, ed's file) */
        interp_args, /* an interpreter's options and operands (python, perl, sqlite3, make, ...) */
    };

    /* Where an open case stands: its word, "in", the first word of a
       pattern (or esac), the rest of a pattern, the commands of a branch. */
    enum case_state { case_subject, case_in, case_pattern, case_pattern_more, case_body };

    /* A compound command open in a frame: { }, ( ), if, while, until,
       for, select, case, a function's body. */
    struct group {
        bool paren = false;        /* opened by ( */
        bool function = false;     /* a function's body */
        unsigned hz = 0;           /* the hazards of the values that stand inside */
        bool runs_input = false;   /* a command inside may run what it reads */
        bool copies_input = false; /* a command inside may copy what it reads into a file */
        bool fed = false;          /* its input: a pipe, */
        unsigned pipe_hz = 0;       /* ... and the hazards of the values it carries */
        std::string name;           /* the function's name; the array a ( ... ) assigns */
        bool array = false;         /* an array's words: NAME=( ... ) */
    };

    /* A value or a reference in the text of a word: where its text stands
       in the word as the command gets it. */
    struct span {
        size_t at = 0, len = 0;      /* a value's own text, a $NAME's name, or nothing (${NAME}, $(...)) */
        unsigned hz = 0;             /* the hazards of the values it holds */
        std::set<std::string> refs;  /* the variables whose values it holds */
        bool opaque = false;         /* text the scanner does not know: a variable's value, a substitution's output */
        std::string value;           /* the value placed there, as it is */
    };

    struct here_op {
        std::string delimiter;
        bool expanded = true;
        bool strip_tabs = false;
        bool code = false; /* its command may read it as code */
        bool args = false; /* ... or as words of a command (xargs) */
        bool writes = false; /* its command writes a file */
        bool shell = false;  /* a shell reads it as its code */
        bool params = false; /* it is the code of sh -s, whose parameters hold: */
        unsigned params_hz = 0;              /* ... values with these hazards */
        std::set<std::string> params_refs;  /* ... the values of these variables */
    };

    struct frame {
        kind k = command;
        bool escaped = false;
        bool dollar = false; /* the last character was an unquoted '$' */
        /* command */
        bool substitution = false; /* opened by $( and closed by its ) */
        int parens = 0;
        std::vector<case_state> cases; /* open case ... esac */
        bool semi = false;               /* the last character was an unquoted ';' */
        bool dbracket = false;           /* inside [[ ... ]] */
        int prefix = 0; /* the simple command began with: 1 an assignment, 2 a redirection */
        bool placed_nonplain = false;    /* a value that is not plain stands in its words */
        bool placed_prefix = false;      /* ... in an assignment before its name */
        bool word_nonplain = false;      /* ... in the word being read, an argument */
        bool placed_before = false;      /* ... in the words before the one just read */
        unsigned cmd_hz = 0;             /* the hazards of the values anywhere in it, or in what it substitutes */
        bool bar = false;                /* the last character was an unquoted '|' */
        bool fed = false;                /* a pipe feeds the command the output of the one before */
        unsigned pipe_hz = 0;            /* the hazards of the values in the commands before it */
        bool pipe_interp = false;        /* a program that runs code reads the pipe */
        bool bar_pending = false;        /* a | waits for the command it feeds */
        std::vector<group> groups;       /* open compound commands */
        bool func_next = false;          /* the next compound command is a function's body */
        bool empty_parens = false;       /* nothing but blanks since an unquoted ( */
        char procsub = 0;                /* opened by <( or >(: '<' or '>' */
        bool took_code = false;          /* a command in it may run what it reads */
        bool feeds_code = false;         /* a >(...) of the command runs what it reads */
        bool next_code = false;          /* the next word is the argument of an option that names a command */
        int coproc_groups = -1;          /* a coprocess is being read: the groups open around it */
        bool coproc_paren = false;       /* ... and its body is the ( ... ) that opens */
        int coproc_words = 0;            /* ... the words read after coproc */
        bool next_config = false;        /* ... of an option that takes KEY=VALUE, whose key may name one (ssh -o) */
        bool ordinary = false;           /* the program takes no command after -c, -e or -x */
        bool dashdash = false;           /* a -- among the words: the rest are operands */
        bool for_words = false;          /* the words of for or select: assigned to its variable */
        bool andor = false;              /* && or || came before in this list: what follows may not run */
        bool arith_words = false;        /* the words of let: arithmetic */
        std::string for_var;             /* the variable of for or select */
        std::string last_name;           /* the name of the last simple command (a function's, before "()") */
        std::string func_name;           /* the function whose body follows */
        bool declaring = false;          /* export, declare, typeset, local, readonly: names and assignments */
        bool decl_code = false;          /* ... with -n: the value of an assignment names a variable */
        bool reads_names = false;        /* read, mapfile, getopts: its words name the variables it sets */
        bool var_next = false;           /* the next word names a variable, as after -v of test or printf */
        bool args_only = false;          /* sed, awk: code in the words, data on the input (but after -f) */
        bool su_user = false;            /* su: its user seen */
        bool su_code = false;            /* ... the next word is the code of its -c */
        bool code_unknown = false;       /* its words may be code of a program the scanner cannot tell */
        bool next_program = false;       /* the next word names a program to run (hash -p) */
        int shell_words = 0;             /* its words are shell code: 1 each (eval), 2 the next that is no option (trap) */
        bool sudo = false;               /* sudo or doas: -s and -i run the command through a shell */
        bool runuser = false;            /* ... runuser, whose options differ */
        bool runuser_u = false;          /* ... with -u: a command follows, not su's words */
        bool tmux = false;               /* tmux: some of its commands run nothing */
        bool xargs = false;              /* xargs: its input is words of the command it runs */
        int wrapper = -1;                /* a wrapper's words are read (nice, timeout, chroot, xargs, ...): which */
        bool wrap_optarg = false;        /* ... the next word is an option's argument */
        int wrap_ops = 0;                /* ... its operands before the command still to come */
        bool wrap_dashdash = false;      /* ... its -- seen */
        bool wrap_shell = false;         /* ... one that starts a shell when given no command */
        int grammar = -1;                /* an interpreter's words are read: which */
        char interp_optarg = 0;          /* ... the next word is an option's argument: 'c' code, 'p' a file it runs, 'd' data */
        bool code_seen = false;          /* ... code was given by an option: no operand is a script */
        bool interp_operands = false;    /* ... its operands have begun: no option follows */
        std::set<std::string> value_names; /* make: the variables its words read with $(value NAME) */
        bool script_seen = false;        /* sed, awk: the script or program given */
        bool next_script = false;        /* ... the next word is one (after -e) */
        bool decl_int = false;           /* declare -i: its names are read in arithmetic */
        bool decl_assoc = false;         /* declare -A: its names are associative arrays */
        std::vector<std::string> assoc_pending; /* ... named by the command being read */
        bool code_value = false;         /* a value stands in the code of a nested interpreter */
        bool code_arith = false;         /* ... which evaluates arithmetic */
        bool next_macro = false;         /* the next word is expanded as rpm's macros */
        bool amp_redirect = false;       /* &> seen: dash reads the words after its file as a new command */
        bool ed = false;                 /* ed: a file name that begins with ! is a command */
        bool is_exec = false;            /* the command is exec: its redirections stay for the rest */
        bool dbr_var = false;            /* the word before is -v or -R of [[ ]] */
        std::string dbr_prev_lit;        /* the word before, in [[ ]] */
        bool dbr_value = false;          /* the word being read in [[ ]] holds a value that is not a number */
        bool dbr_prev_value = false;     /* ... the word before it */
        std::set<std::string> refs;      /* the variables the word being read refers to */
        std::set<std::string> dbr_prev_refs; /* ... the word before it, in [[ ]] */
        std::string ref;                 /* the name of a $NAME being read */
        bool in_ref = false;             /* ... a $NAME is being read */
        size_t ref_lit = 0;              /* ... and the size of its word's text before it */
        std::vector<unsigned> nested;    /* what a nested shell's code asks of its positional parameters: demands */
        bool nested_seen = false;        /* ... its code was read */
        std::set<std::string> prefix_vars; /* the variables assigned before the command's name */
        std::set<std::string> cmd_refs;  /* the variables the words of the simple command read so far refer to */
        bool out_redirect = false;       /* the redirection being read writes a file */
        bool writes_file = false;        /* the command writes a file: its output, or tee's */
        bool copies_input = false;       /* a compound command just closed: a command inside may copy its input */
        unsigned content_hz = 0;         /* the hazards of the values in it, but as a file's name */
        bool sources = false;            /* . or source: the next word names a file of code */
        bool in_redirect = false;        /* it reads a file (<, <&3) */
        bool shell_started = false;      /* it starts a shell */
        bool shell_s = false;            /* ... with -s: its code is its input, its words its parameters */
        bool sudo_shell = false;         /* sudo -s or -i: a shell that reads its input */
        unsigned positional_hz = 0;      /* ... the hazards of the values among them */
        std::set<std::string> positional_refs; /* ... and the variables among them */
        bool lines_known = false;        /* printf '%s\n' of literal words: the lines it prints */
        std::string lines;
        bool pipe_lines_known = false;   /* the command before it in the pipe printed these lines */
        std::string pipe_lines;
        bool rcfile = false;             /* ... whose --rcfile is the next word */
        std::set<std::string> pipe_refs; /* the variables the commands before it in its pipeline refer to */
        bool indirect = false;           /* ${!NAME}, ${NAME@P}: NAME's value names a variable or is a prompt */
        bool length = false;             /* ${#NAME}: a number */
        int blen = 0;                    /* characters read in ${...} */
        char bprev = 0;                  /* ... the last of them */
        bool dbr_numeric = false;        /* the word before is a numeric test of [[ ]] */
        unsigned word_hz = 0;     /* the hazards of the values in the word being read (also through a substitution) */
        std::vector<span> spans;  /* ... its values and references, in order */
        bool word_opaque = false; /* ... text in it that the scanner does not read: $'...' */
        size_t value_end = std::string::npos; /* ... where the last value or reference in its text ends */
        size_t glob_at = std::string::npos;   /* ... where a pattern character stands in it */
        bool word_start = true;
        bool comment = false;
        std::string word; /* the plain word being read, for case and esac */
        std::string lit;  /* the word as the command will get it */
        bool exact = true; /* lit is the whole word: no expansion in it */
        bool expands = false; /* a $ or ` in the word: what it names is not known */
        command_state state = name;
        bool shell_c = false; /* a shell's -c seen */
        bool optarg = false;  /* the next word is an option's argument */
        int redirect = 0;     /* the next word: 1 a file, 2 a here-string, 3 after >& */
        bool redirect_op = false; /* the last character was < or > */
        char redirect_char = 0;   /* ... which of them */
        int redirect_before = 0;  /* redirect before that operator */
        bool amp = false;         /* an '&' waits for the character after it */
        bool fresh = false;       /* a $( with nothing read yet */
        bool paren = false;       /* the last character was an unquoted ( */
        bool brace = false;       /* an unquoted { in the word */
        bool interp = false;      /* the command may read its input or words as code */
        /* arithmetic */
        bool bracket = false; /* $[...] */
        std::string ident;    /* the name being read in arithmetic, or at the start of ${...} */
        bool ident_dollar = false; /* ... after a $ */
        bool ident_done = false;   /* ${...}: its name has ended */
        /* braced: in a subscript or an offset, which bash evaluates */
        bool arith = false;
        std::string subscript; /* ... what the subscript holds so far */
        bool subscripted = false; /* ${...}: a subscript follows its name */
        bool prompt = false;      /* ${NAME@P}: its value is a prompt, whose code bash runs */
        bool closing = false; /* a ')' at depth 0 seen */
        std::vector<here_op> pending;
        size_t command_docs = 0; /* the first of pending that the current simple command opened */
        /* the word after << being read: 0 none, 1 "<" seen, 2 "<<" seen
           (a '-' may follow), 3 blanks before the word, 4 in the word */
        int op = 0;
        here_op reading;
        bool op_quoted = false;   /* a quote seen in the word */
        char op_quote = 0;        /* the quote the word is inside */
        /* here_document */
        here_op doc;
        std::string line;
        bool line_placed = false;
        std::string body; /* the lines read so far, when they are a shell's code */
        std::vector<span> body_spans; /* ... its values and references */
    };

    void raw(char c);
    void inner(char c);
    void lex(char c);
    void lex_command(frame &f, char c, bool dollar);
    void push(kind k, bool substitution);
    /* The frame that c opens after a '$': $(...), ${...} or $[...]. */
    void push_dollar(char c);
    void end_word(frame &f);
    /* A word of a wrapper before its command (an option, its argument, an
       operand): true when it is one of those. */
    bool wrapper_word(frame &f, const std::string &word, const std::string &lit, bool exact);
    /* A word of an interpreter's options and operands. */
    void interpreter_word(frame &f, const std::string &lit, bool exact, const std::function<bool()> &names_program);
    /* A value with these hazards, or a reference, stands in the word each
       command frame around the point is reading. */
    void mark_values(unsigned hazards, const std::string *value = nullptr, const std::string *ref = nullptr);
    /* ... in the body of a here-document that a shell reads as code: the
       value's text (when it stands there itself) or a reference, or what
       a substitution there prints. */
    void body_span(unsigned hazards, const std::string *value, const std::string *ref, size_t length);
    /* The word is shell code (of a nested shell, su -c, eval, trap, ...):
       read it, each value and reference standing where it does, and
       refuse what its point forbids. What the code asks of its positional
       parameters, and of its environment in *any when it cannot be
       followed. same_shell: it runs in this text's shell (eval, trap), and
       what it assigns holds here. */
    std::vector<unsigned> code_word(const std::string &lit, const std::vector<span> &spans, bool opaque,
                                    unsigned *any, bool same_shell = false);
    /* The word names the program or the file that runs: no value stands in
       it but a folder that a literal path follows (then true). */
    bool program_word(const std::string &lit, const std::set<std::string> &refs, unsigned hazards, size_t value_end,
                      size_t glob_at);
    void end_command(frame &f);
    void end_op(frame &f);
    void lex_arithmetic(frame &f, char c, bool dollar);
    bool code_here(bool number_only, std::string *why, bool reference = false) const;
    /* A value here would begin a word that a program reads as an option. */
    bool option_start() const;
    void open_group(frame &f, bool paren);
    /* The ) of $(...), <(...) or >(...). */
    void close_substitution();
    void close_group(frame &f);
    /* The input of the commands after ; or a line break: that of the
       compound command around them. */
    void reset_feed(frame &f);
    /* The command may run what it reads: its input, and a here-document
       or a file given to its compound command. */
    void reads_input(frame &f, unsigned forbidden = 3 /* but a number */);
    /* What a pipe feeds the command must hold none of forbidden. */
    void input_check(frame &f, unsigned forbidden);
    void continued();
    /* The code sh -s reads: what it makes of its parameters, which hold
       values with these hazards and the values of these variables. */
    void read_code(const std::string &code, unsigned hazards, const std::set<std::string> &refs);
    bool line_ends(size_t doc, char c);
    int top_here_document() const;
    int backquote_frame() const;
    void refuse(const std::string &why, bool by_value = false);
    /* A word of the simple command names a program that runs the rest. */
    void runs_rest(frame &f, bool shell, bool reads_env, bool input = true, unsigned input_forbids = 3);
    void command_runs(frame &f, const std::string &base, int how);
    /* bash's arithmetic reads a name it cannot tell (a subscript, let,
       an integer attribute given by a word the scanner cannot know) */
    void arithmetic_seen();
    /* ... the variable of that name, and each name in a word */
    void arith_name(const std::string &name);
    void arith_names_in(const std::string &text);
    /* A value with these hazards (hazard bits) is assigned to the variable. */
    bool taint(const std::string &name, unsigned hazards, std::string *why);
    bool tainted(const std::string &name) const;
    /* Some variable holds a value that is not a number. */
    bool any_tainted() const;
    void flush_ident(frame &f);
    /* A value reaches the variable of that name from each of the others. */
    void flows(const std::string &to, const std::set<std::string> &from);
    /* The variable is referred to here: its value stands where it stands. */
    void referenced(const std::string &name, unsigned forbidden = 0);
    /* What the point being read forbids a value to hold: a set of hazard
       bits (not a number, not plain, begins with '-'). */
    unsigned demand_here() const;
    void demand(const std::string &name, unsigned forbidden);
    /* The hazards a variable's value may hold. */
    unsigned level(const std::string &name) const;
    /* A variable holds more than a point where it stands takes. */
    void check_flows();
    /* The code of a nested shell: what it asks of its parameters and of
       the variables it takes from its environment. */
    void nested_shell(frame &f, const std::string &code, const std::vector<span> &spans, bool opaque);

    std::vector<frame> stack_;
    bool pending_backslash_ = false; /* a raw '\' inside backquotes */
    bool held_backslash_ = false;    /* a '\' that may start a line continuation */
    bool placing_ = false;
    size_t ref_lit_ = std::string::npos; /* a $NAME ends: its word's text before it (the name is not part of it) */
    bool lost_ = false;       /* the text can no longer be followed */
    bool broke_out_ = false; /* and a value is the cause */
    std::string why_;
    unsigned char last_ = 0;        /* the byte read last */
    bool aliases_ = false;          /* an alias may be defined: any word may run code */
    bool arithmetic_ = false;       /* arithmetic reads names the scanner cannot tell */
    std::map<std::string, unsigned> held_; /* a variable: the hazards of the values assigned to it */
    std::set<std::string> read_names_;  /* the variables read, mapfile or getopts set */
    std::set<std::string> assoc_names_; /* associative arrays (declare -A): a key is a word, not arithmetic */
    unsigned placed_ = 0;               /* the hazards of every value placed so far */
    std::map<std::string, std::set<std::string>> flows_; /* a variable: those whose values it takes */
    /* a variable: what each point where it stands forbids (as demand_here) */
    std::map<std::string, std::set<unsigned>> demands_;
    std::set<std::string> made_names_;    /* names of files the text may make (the last part of a path it names) */
    bool startup_file_ = false;           /* BASH_ENV or ENV was set: a shell runs the file it names */
    bool path_set_ = false;               /* PATH was set: a program's bare name may be any file */
    bool output_file_ = false;            /* exec > FILE: every later command writes into a file */
    /* A variable is assigned the text (what it does to later commands). */
    void assigned(const std::string &name, const std::string &text);
    std::set<std::string> assigned_names_;                /* the variables the text assigns */
    std::map<std::string, std::set<std::string>> names_; /* a variable: the names its text holds, which arithmetic reads */
    std::set<std::string> written_refs_;  /* variables written into files */
    unsigned wrote_hz_ = 0;               /* the hazards of the values written into a file */
    /* A file of code runs (what, for the refusal): after a value was
       written into any file, the scanner cannot tell the two apart. */
    void runs_file(const std::string &what);
    bool output_code_ = false;          /* exec hands all later output to a program that runs code */
    bool coproc_code_ = false;          /* a coprocess runs what the text may write to it */
    std::set<std::string> code_funcs_;  /* functions whose body runs what it reads */
    unsigned func_hz_ = 0;            /* the hazards of the values a function's body holds */
    bool wants_variable_ = false;
  public:
    /* After place refused: the value would be safe referred to by an
       environment variable (a multibyte character of it could take a
       backslash of the quoting). */
    bool wants_variable() const
    {
        return wants_variable_;
    }
};

/* A form that does the job of the template command (as its author wrote
   it) refused for the reason why, for every value of the property name,
   to name in the refusal: the template rewritten so that the value goes to
   it as a shell's positional parameter, in an environment variable, after
   --, ... and that the scanner takes with any value. "" where the cause is
   the text's own (arithmetic takes a number, and no form makes any value
   one). */
std::string process_shell_safe_form(const std::string &why, const std::string &name, const std::string &command);

#endif
