#include "process_shell.h"

#include "process.h"

#include <ctype.h>
#include <string.h>

#include <initializer_list>

namespace {

/* A backslash before each of the characters. */
std::string escape(const std::string &text, const char *special)
{
    std::string out;
    for (char c : text) {
        for (const char *s = special; *s; ++s)
            if (c == *s) {
                out += '\\';
                break;
            }
        out += c;
    }
    return out;
}

/* Words after which a command begins, so that a "case" there opens one. */
bool leads_command(const std::string &word)
{
    static const char *const kWords[] = {"then", "do",   "else", "elif", "if",    "while",
                                         "until", "!", "{",    "}",    "time", "coproc"};
    for (const char *w : kWords)
        if (word == w)
            return true;
    return false;
}

bool one_of(const std::string &word, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (word == w)
            return true;
    return false;
}

/* What a program does with the words after its name. */
enum runner {
    runs_nothing,
    runs_shell,       /* a shell: options, then code or a script, then its positional parameters */
    runs_code,        /* reads its words (or some of them) as code of its own */
    runs_env_as_code, /* and reads the variables of its environment as code too */
};

/* A name with a version after it ("python3.11", "perl5.36"). */
bool versioned(const std::string &name, const char *stem)
{
    const size_t n = strlen(stem);
    return name.compare(0, n, stem) == 0 && name.find_first_not_of("0123456789.", n) == std::string::npos;
}

runner runner_named(const std::string &base);

/* Whether a word names a program that runs the words after it: then a
   value in the rest of its simple command may be code, whatever wrapper
   (time, setarch, prlimit, strace, ...) stands before it. Any spelling of
   its name counts: with a version after it (bash-5.2, ksh93, php8.2,
   sqlite3) or a build's suffix (vim.basic, emacs-nox). */
/* The name a program is known by, in any spelling of it: with a version
   after it (bash-5.2, ksh93, php8.2, sqlite3) or a build's suffix
   (vim.basic, emacs-nox). */
std::string known_name(const std::string &base)
{
    if (runner_named(base) != runs_nothing)
        return base;
    const size_t end = base.find_last_not_of("0123456789._-");
    if (end != std::string::npos && end + 1 < base.size() &&
        base.find_first_of("0123456789", end + 1) != std::string::npos)
        return base.substr(0, end + 1);
    const size_t cut = base.find_first_of(".-");
    if (cut != std::string::npos && one_of(base.substr(0, cut), {"vim", "vi", "nvim", "gvim", "ex", "emacs", "busybox"}))
        return base.substr(0, cut);
    return base;
}

/* Whether a word names a program that runs the words after it: then a
   value in the rest of its simple command may be code, whatever wrapper
   (time, setarch, prlimit, strace, ...) stands before it. */
runner runner_of(const std::string &base)
{
    return runner_named(known_name(base));
}

runner runner_named(const std::string &base)
{
    if (one_of(base, {"sh", "bash", "dash", "ksh", "zsh", "mksh", "ash", "yash", "posh", "rbash", "lksh", "pdksh",
                      "csh", "tcsh", "fish", "ksh93"}))
        return runs_shell;
    if (one_of(base, {"make", "gmake", "bmake", "pmake"}))
        return runs_env_as_code;
    for (const char *stem : {"python", "pypy", "perl", "ruby", "node", "nodejs", "lua", "luajit", "php", "tclsh",
                             "wish", "awk", "gawk", "mawk", "nawk", "sed", "gsed"})
        if (versioned(base, stem))
            return runs_code;
    if (one_of(base, {"eval", "trap", "su", "sudo", "doas", "runuser", "pkexec", "sg", "newgrp", "capsh", "xargs",
                      "ssh", "watch", "script", "busybox", "expect", "m4", "gdb", "vi", "vim", "ex", "emacs",
                      "let", "unset", "ulimit", "wait", "alias", "bind", "fc", "complete", "compgen",
                      "flock", "systemd-run", "parallel", "tmux", "screen", "byobu", "dtach", "abduco", "zellij",
                      "ed", "red", "nvim", "gvim", "rvim", "view", "emacsclient", "at", "batch", "crontab",
                      "socat", "sqlite3", "sqlite", "psql", "mysql", "mariadb"}))
        return runs_code;
    return runs_nothing;
}

/* Variables that hold a value the text never assigned by name: the last
   word of the command before, $0, the positional parameters, what read
   sets by default. */
bool holds_other_value(const std::string &name)
{
    return one_of(name, {"_", "BASH_ARGV0", "BASH_ARGV", "BASH_COMMAND", "BASH_EXECUTION_STRING", "BASH_REMATCH",
                         "REPLY", "OPTARG", "MAPFILE", "COPROC", "@", "*"}) ||
           (!name.empty() && isdigit((unsigned char)name[0]));
}

bool is_ident_char(char c)
{
    return isalnum((unsigned char)c) || c == '_';
}

/* The last part of a path. */
std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
}

/* Programs that run the command after their options: a -- among those is
   theirs, not the command's. set: its -- gives the words after it to the
   positional parameters, as values a later word may begin with. */
bool wraps(const std::string &name)
{
    const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    return one_of(base, {"timeout", "nice", "ionice", "chrt", "taskset", "stdbuf", "setarch", "linux32", "linux64",
                         "prlimit", "strace", "ltrace", "fakeroot", "chroot", "unshare", "nsenter", "env", "nohup",
                         "setsid", "time", "exec", "command", "builtin", "sudo", "doas", "xargs", "flock",
                         "systemd-run", "runuser", "set", "watch", "caffeinate", "cgexec", "firejail", "bwrap"});
}

/* A word in a list written " a b c ". */
bool in_list(const char *list, const std::string &word)
{
    return !word.empty() && strstr(list, (" " + word + " ").c_str()) != nullptr;
}

/* A program that runs the command after its options and operands: the
   options whose argument is the next word, and the words before the
   command. A value may stand among those; the command's name is read as
   any program's name. */
struct wrapper_grammar {
    const char *name;
    const char *arg_short; /* short options whose argument is the next word (or the rest of theirs) */
    const char *arg_long;  /* long options whose argument is the next word when no '=' joins it */
    int operands;          /* its words before the command */
    bool shell;            /* with no command it starts a shell, which reads its input as code */
};

const wrapper_grammar kWrappers[] = {
    {"exec", "a", "", 0, false},
    {"command", "", "", 0, false},
    {"builtin", "", "", 0, false},
    {"nohup", "", "", 0, false},
    {"setsid", "", "", 0, false},
    {"env", "uC", " --unset --chdir ", 0, false},
    {"time", "fo", " --format --output ", 0, false},
    {"timeout", "ks", " --signal --kill-after ", 1, false},
    {"nice", "n", " --adjustment ", 0, false},
    {"ionice", "cnpPu", " --class --classdata --pid --pgid --uid ", 0, false},
    {"chrt", "TPD", " --sched-runtime --sched-period --sched-deadline ", 1, false},
    {"taskset", "", "", 1, false},
    {"stdbuf", "ioe", " --input --output --error ", 0, false},
    {"setarch", "", " --uname-2.6 ", 1, true},
    {"linux32", "", "", 0, true},
    {"linux64", "", "", 0, true},
    {"prlimit", "p", " --pid ", 0, false},
    {"strace", "abeEIoOpPsSuX", " --output --signal --trace --expr --user --env --attach --string-limit ", 0, false},
    {"ltrace", "aAeDFlnopsSuwx", " --output --library ", 0, false},
    {"fakeroot", "lsi", " --lib --faked ", 0, true},
    {"chroot", "", " --userspec --groups ", 1, true},
    {"unshare", "SGRw", " --setuid --setgid --root --wd --map-user --map-group --propagation --setgroups ", 0, true},
    {"nsenter", "tSG", " --target --setuid --setgid ", 0, true},
    {"flock", "wE", " --timeout --conflict-exit-code ", 1, false},
    {"xargs", "adEILnPs", " --arg-file --delimiter --eof --replace --max-lines --max-args --max-procs --max-chars "
                         "--process-slot-var ", 0, false},
    {"busybox", "", "", 0, false},
    {"script", "EIOBTm", " --log-in --log-out --log-io --log-timing --logging-format --echo ", 1, true},
    {"sg", "", "", 1, true},
    {"newgrp", "", "", 1, true},
    {"pkexec", "u", " --user ", 0, true},
    {"firejail", "", "", 0, true},
    {"schroot", "cu", " --chroot --user ", 0, true},
    {"systemd-run", "pEuMH", " --unit --property --description --slice --uid --gid --nice --working-directory "
                              "--setenv --machine --host --service-type ", 0, false},
    {"cgexec", "g", "", 0, false},
};

int wrapper_of(const std::string &base)
{
    for (size_t i = 0; i < sizeof(kWrappers) / sizeof(*kWrappers); ++i)
        if (base == kWrappers[i].name)
            return (int)i;
    return -1;
}

/* An interpreter: the options whose argument is code, a file it runs or
   data, and what its operands are. */
struct interpreter_grammar {
    const char *stems; /* " python perl ", each with a version after it or not */
    const char *code_short, *program_short, *arg_short;
    const char *code_long, *program_long, *arg_long; /* " --eval -ex " */
    char first; /* its first operand: 's' a file it runs, 'd' data, 'c' code, 'm' make's */
    char rest;  /* the operands after it: 'd' data, 'c' code, 'm' make's targets and NAME=VALUE */
};

const interpreter_grammar kInterpreters[] = {
    {" python pypy ", "c", "m", "WXQ", "", "", " --check-hash-based-pycs ", 's', 'd'},
    {" perl ", "eEMm", "", "", "", "", "", 's', 'd'},
    {" ruby ", "er", "", "CIE", "", "", "", 's', 'd'},
    {" node nodejs ", "epr", "", "", " --eval --print --require --import --loader --experimental-loader ", "", "", 's',
     'd'},
    {" php ", "rBREd", "fFc", "", "", "", "", 's', 'd'},
    {" lua luajit ", "el", "", "", "", "", "", 's', 'd'},
    {" tclsh wish ", "", "", "", "", "", "", 's', 'd'},
    {" expect ", "c", "f", "", "", "", "", 's', 'd'},
    {" gdb ", "", "", "", " -ex -iex -x -ix --eval-command --init-eval-command --command --init-command ",
     " -e --exec ", " -p -pid --pid -cd --cd -d --directory -s --symbols -c --core -se ", 's', 'd'},
    {" vim vi nvim gvim rvim view ex ", "", "", "", " -c --cmd ", " -S -u -U ", " -i -T -w -W -s ", 'd', 'd'},
    {" emacs ", "", "", "", " --eval -f --funcall ", " -l --load --script ", "", 'd', 'd'},
    {" sqlite3 sqlite ", "", "", "", " -cmd ", " -init ",
     " -separator -nullvalue -newline -mmap -pagecache -lookaside -vfs -maxsize -A ", 'd', 'c'},
    {" psql ", "c", "f", "dhpUvPTLoFR", " --command ", " --file ",
     " --dbname --host --port --username --variable --set --pset --log-file --output --field-separator ", 'd', 'd'},
    {" mysql mariadb ", "e", "", "uhPDS", " --execute ", "", " --user --host --port --database --socket ", 'd', 'd'},
    {" m4 ", "D", "", "IU", "", "", "", 'c', 'c'},
    {" make gmake bmake pmake ", "", "f", "CIjlWo", " --eval ", " --file --makefile ",
     " --directory --include-dir --jobs --load-average --what-if --new-file --assume-new --old-file --assume-old ", 'm',
     'm'},
};

int interpreter_of(const std::string &base)
{
    for (size_t i = 0; i < sizeof(kInterpreters) / sizeof(*kInterpreters); ++i)
        for (const char *at = kInterpreters[i].stems; *at;) {
            while (*at == ' ')
                ++at;
            const char *end = strchr(at, ' ');
            if (!end || end == at)
                break;
            if (versioned(known_name(base), std::string(at, (size_t)(end - at)).c_str()))
                return (int)i;
            at = end;
        }
    return -1;
}

/* Programs whose -c, -e and -x take no command (a flag, a pattern, a
   comment, a file): a value after them stays their data. */
bool ordinary_program(const std::string &base)
{
    return one_of(base, {"echo", "printf", "test", "[", "set", "cat", "cp", "mv", "rm", "ln", "ls", "mkdir", "rmdir",
                         "touch", "chmod", "chown", "chgrp", "install", "cut", "head", "tail", "wc", "uniq", "sort",
                         "tr", "du", "df", "diff", "cmp", "od", "pr", "split", "grep", "egrep", "fgrep", "tar", "cpio",
                         "gzip", "gunzip", "zcat", "bzip2", "bunzip2", "bzcat", "xz", "unxz", "xzcat", "zstd", "unzip",
                         "zip", "rpm", "rpm2cpio", "useradd", "usermod", "groupadd", "passwd", "chage", "curl",
                         "realpath", "readlink", "md5sum", "sha1sum", "sha256sum", "sha512sum", "cksum", "stat",
                         "date", "file", "basename", "dirname", "tee", "mktemp"});
}

/* Whether a name (an option's, a configuration key's) says that what it
   takes is a command, a program or a script to run, in any spelling: its
   words apart by '-', '_', '.' or a capital (to-command, proxy_command,
   core.sshCommand, ProxyCommand, PROXYCOMMAND), in any letter case, or a
   word ending in "command" (proxycommand) or in "provider", a library to
   load (PKCS11Provider). */
bool key_names_command(const std::string &name)
{
    std::vector<std::string> words(1);
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (!isalnum(c)) {
            words.emplace_back();
            continue;
        }
        /* a capital after a small letter begins a word */
        if (isupper(c) && i > 0 && islower((unsigned char)name[i - 1]))
            words.emplace_back();
        words.back() += (char)tolower(c);
    }
    for (const std::string &w : words) {
        if (one_of(w, {"command", "cmd", "exec", "execute", "eval", "script", "program", "prog", "shell", "rsh", "sh",
                       "pager", "editor", "hook", "action", "run", "interpreter", "askpass", "browser", "fsmonitor"}))
            return true;
        if (w.size() > 7 && w.compare(w.size() - 7, 7, "command") == 0)
            return true;
        /* a library it loads and runs (ssh's PKCS11Provider, SecurityKeyProvider) */
        if (w.size() > 8 && w.compare(w.size() - 8, 8, "provider") == 0)
            return true;
    }
    return false;
}

/* A long option that names a command, a program or a script to run
   (--exec, --command, --to-command, --rsh, --use-compress-program,
   --checkpoint-action, --info-script, ...). */
bool names_command(const std::string &option)
{
    if (option.compare(0, 2, "--") != 0)
        return false;
    return key_names_command(option.substr(2, option.find('=') == std::string::npos ? std::string::npos
                                                                                    : option.find('=') - 2));
}

/* An option whose argument, the next word, is a command: a long one that
   names it, or -c, -e or -x (alone or last of a cluster) of a program not
   known to take something else there. */
bool takes_command(const std::string &option, bool ordinary)
{
    if (option.size() < 2 || option[0] != '-' || option.find('=') != std::string::npos)
        return false;
    if (option[1] == '-')
        return names_command(option);
    return !ordinary && option.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 1) ==
                            std::string::npos && strchr("cex", option.back());
}

/* A word read so far that is an option with its argument joined, a
   command: --exec=..., -c... (the rest of the word, whatever follows);
   for a program not known to take none, a key that names one with its
   value joined, in an option or alone: -oProxyCommand=..., ProxyCommand=... */
bool joins_command(const std::string &start, bool ordinary)
{
    if (start.compare(0, 2, "--") == 0)
        return start.find('=') != std::string::npos && names_command(start.substr(0, start.find('=')));
    if (ordinary)
        return false;
    const size_t eq = start.find('=');
    if (eq != std::string::npos && eq > 0 && start.find_first_not_of('-') < eq) {
        const std::string key = start.substr(start.find_first_not_of('-'), eq - start.find_first_not_of('-'));
        if (key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
                std::string::npos && key_names_command(key))
            return true;
    }
    return start.size() >= 2 && start[0] == '-' && strchr("cex", start[1]);
}

/* Options of known programs whose argument is code, or expanded as rpm's
   macros (where %( ) runs a command): tar's compressor and volume script,
   rpm's macros and database path, zip's test command, env's split string,
   man's pager and browser, scp's and sftp's ssh, ssh's options. 1: code;
   2: rpm expands it; 3: a configuration KEY=VALUE, whose key may name a
   command (ssh -o). Every spelling counts: a short option alone, joined
   to its argument (-Ifoo) or last of a cluster (-vI foo); a long one
   alone or with '=' (--eval=...). With joined, whether the word read so
   far begins with such an option and its argument, which then begins at
   *arg_at. */
int code_option(const std::string &program, const std::string &word, bool joined, size_t *arg_at = nullptr)
{
    const std::string base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    struct option {
        const char *program, *name;
        int kind;
    };
    static const option kOptions[] = {
        {"tar", "-I", 1},          {"tar", "-F", 1},          {"zip", "-TT", 1},          {"zip", "--unzip-command", 1},
        {"rpm", "-E", 2},          {"rpm", "--eval", 2},      {"rpm", "-D", 2},           {"rpm", "--define", 2},
        {"rpm", "--predefine", 2}, {"rpm", "--undefine", 2}, {"rpm", "--dbpath", 2},     {"rpm", "--root", 2},
        {"rpm", "--macros", 2},    {"rpm", "--rcfile", 2},   {"rpm", "--pipe", 1},       {"rpm", "--load", 2},
        {"split", "--filter", 1},  {"git", "--upload-pack", 1}, {"git", "-u", 1},       {"git", "--receive-pack", 1}, {"git", "--config", 1},
        {"env", "-S", 1},          {"env", "--split-string", 1}, {"man", "-P", 1},      {"man", "--pager", 1},
        {"man", "-H", 1},          {"man", "--html", 1},      {"scp", "-S", 1},           {"sftp", "-S", 1},
        {"sftp", "-D", 1},         {"ssh", "-o", 3},
    };
    const bool rpm = one_of(base, {"rpm", "rpmbuild", "rpmspec", "rpmquery", "rpmkeys", "rpmsign", "rpm2archive"});
    /* the programs that read ssh's options: scp, sftp, ssh-copy-id, sshfs, autossh, ... */
    const bool ssh = base.find("ssh") != std::string::npos || one_of(base, {"scp", "sftp"});
    for (const option &o : kOptions) {
        if (base != o.program && !(rpm && std::string(o.program) == "rpm") && !(ssh && std::string(o.program) == "ssh"))
            continue;
        const size_t n = strlen(o.name);
        const bool long_option = o.name[1] == '-';
        if (!joined) {
            if (word == o.name)
                return o.kind;
            /* a cluster of flags that ends with it: its argument follows */
            if (!long_option && n == 2 && word.size() > 2 && word[0] == '-' && word[1] != '-' &&
                word.back() == o.name[1] && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 1) == std::string::npos)
                return o.kind;
            continue;
        }
        if (long_option) {
            if (word.compare(0, n, o.name) == 0 && word.size() > n && word[n] == '=') {
                if (arg_at)
                    *arg_at = n + 1;
                return o.kind;
            }
            continue;
        }
        /* -Xarg, or -abXarg: the letters before it are flags */
        if (word.size() < 2 || word[0] != '-' || word[1] == '-')
            continue;
        for (size_t i = 1; i < word.size() && isalnum((unsigned char)word[i]); ++i)
            if (word.compare(i, n - 1, o.name + 1) == 0) {
                if (arg_at)
                    *arg_at = i + n - 1;
                return o.kind;
            }
    }
    return 0;
}

/* Whether a nested shell's code may evaluate arithmetic, where a name
   (_, BASH_ARGV0, a variable) is evaluated again, as code. */
bool evaluates_arithmetic(const std::string &code)
{
    if (code.find("((") != std::string::npos || code.find("$[") != std::string::npos)
        return true;
    for (const char *word : {"let", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "declare", "typeset", "local", "-v"})
        if (code.find(word) != std::string::npos)
            return true;
    for (size_t i = 1; i < code.size(); ++i)
        if (code[i] == '[' && (isalnum((unsigned char)code[i - 1]) || code[i - 1] == '_'))
            return true; /* a subscript */
    return false;
}

const char kNestedArithmetic[] =
    "a value in the code of a nested interpreter that evaluates arithmetic may name a variable that holds another "
    "value, which bash evaluates as code (hand it to the code as a positional parameter and do the arithmetic with "
    "expr, which takes a number only: sh -c 'n=$(expr \"$1\" + 1)' sh VALUE)";

/* Digits with an optional sign: all that arithmetic takes from a value,
   since bash evaluates a name there again, as code. */
bool is_number(const std::string &value)
{
    size_t from = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
    return value.size() > from && value.find_first_not_of("0123456789", from) == std::string::npos;
}

/* Whether a variable's name says that it names a program, or a program's
   configuration, in any spelling: *PAGER, *EDITOR, *ASKPASS, *BROWSER,
   *_COMMAND, *_CMD, *_PROGRAM, *_RSH, *SHELL, *SSH*, GIT_CONFIG*. */
bool names_program_variable(const std::string &name)
{
    auto ends = [&name](const char *tail) {
        const size_t n = strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    return ends("PAGER") || ends("EDITOR") || ends("ASKPASS") || ends("BROWSER") || ends("_COMMAND") ||
           ends("_CMD") || ends("_PROGRAM") || ends("RSH") || ends("SHELL") || name.find("SSH") != std::string::npos ||
           name.compare(0, 10, "GIT_CONFIG") == 0;
}

/* Variables whose value a shell reads as code or as a file of code. */
bool runs_variable(const std::string &name)
{
    return names_program_variable(name) || one_of(name, {"BASH_ENV", "ENV", "PS0", "PS1", "PS2", "PS3", "PS4", "PROMPT_COMMAND", "SHELLOPTS",
                         "BASHOPTS", "IFS", "MAKEFLAGS", "MFLAGS", "GNUMAKEFLAGS", "PERL5OPT", "RUBYOPT",
                         "NODE_OPTIONS", "PYTHONSTARTUP", "GIT_SSH_COMMAND", "GIT_SSH", "GIT_PROXY_COMMAND",
                         "GIT_EXTERNAL_DIFF", "GIT_PAGER", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR", "GIT_ASKPASS",
                         "SSH_ASKPASS", "GIT_CONFIG_PARAMETERS", "EDITOR", "VISUAL", "PAGER", "LESSOPEN", "LESSCLOSE",
                         "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "PYTHONPATH", "PERL5LIB", "RUBYLIB", "BASH_CMDS",
                         "BASH_ALIASES", "MAKE", "MAKEFILES",
                         "PROMPT_COMMAND", "TAR_OPTIONS", "GZIP", "ZIPOPT", "UNZIP", "RPM_CONFIGDIR"});
}

/* Letters, digits and "_-./:,+=@%": no shell reads such a value as anything
   but the characters it holds. */
bool is_plain(const std::string &value)
{
    for (unsigned char c : value)
        if (!isalnum(c) && !strchr("_-./:,+=@%", c))
            return false;
    return true;
}

/* What a value may hold that a point of the text may forbid: each hazard
   is one bit, and a point forbids a set of them; one predicate decides
   every point: a value, or a variable's level, stands there when it holds
   none of what the point forbids. */
const unsigned h_nonnumber = 1, h_nonplain = 2, h_dash = 4;
const unsigned d_plain = h_nonplain, d_number = h_nonnumber | h_nonplain, d_option = h_dash,
               d_program = h_nonnumber | h_nonplain | h_dash;
/* No value holds this bit: it tells why a point forbids what it does (a
   number only, as what a program reads as code through its input). */
const unsigned r_input = 8, d_input = d_number | r_input, r_file = 16;

/* The hazards of a value: not a number, not plain, begins with '-'. */
unsigned hazards_of(const std::string &value)
{
    return (is_number(value) ? 0 : h_nonnumber) | (is_plain(value) ? 0 : h_nonplain) |
           (!value.empty() && value[0] == '-' ? h_dash : 0);
}

/* A word read so far (as the raw characters, quotes marked) that starts
   with NAME=, an assignment before the command. */
bool is_assignment(const std::string &word)
{
    size_t i = 0;
    while (i < word.size() && (isalnum((unsigned char)word[i]) || word[i] == '_'))
        ++i;
    if (i == 0 || isdigit((unsigned char)word[0]))
        return false;
    /* bash's a[i]=...: an element of an array */
    if (i < word.size() && word[i] == '[') {
        i = word.find(']', i);
        if (i == std::string::npos)
            return false;
        ++i;
    }
    if (i < word.size() && word[i] == '+') /* bash's n+=... */
        ++i;
    return i < word.size() && word[i] == '=';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* Characters that end a word outside quotes. */
bool ends_word(char c)
{
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' ||
           c == ')';
}

/* Whether bash expands braces in a word: a { with a , or .. before its }. */
bool brace_expands(const std::string &word)
{
    for (size_t open = word.find('{'); open != std::string::npos; open = word.find('{', open + 1)) {
        const size_t close = word.find('}', open);
        if (close == std::string::npos)
            return false;
        const std::string inside = word.substr(open + 1, close - open - 1);
        if (inside.find(',') != std::string::npos || inside.find("..") != std::string::npos)
            return true;
    }
    return false;
}

/* Marks a word read so far as not plain (quoted, escaped or spliced). */
const char kNotPlain = '\x01';

} // namespace

process_shell_scanner::process_shell_scanner()
{
    frame top;
    top.k = command;
    stack_.push_back(top);
}

void process_shell_scanner::feed(const std::string &text)
{
    for (char c : text)
        raw(c);
}

int process_shell_scanner::backquote_frame() const
{
    for (size_t i = stack_.size(); i-- > 0;)
        if (stack_[i].k == backquoted)
            return (int)i;
    return -1;
}

int process_shell_scanner::top_here_document() const
{
    for (size_t i = stack_.size(); i-- > 0;)
        if (stack_[i].k == here_document)
            return (int)i;
    return -1;
}

namespace {

std::string arithmetic_why(const std::string &name)
{
    /* expr and test's -gt take a number only and never evaluate a name */
    return "a variable that holds it" + (name.empty() ? std::string() : " (" + name + ")") +
           " is read in arithmetic, which bash evaluates as code: only a number may go there (do the arithmetic "
           "with expr, n=$(expr \"$n\" + 1), and compare with [ \"$n\" -gt 0 ], which take a number only, "
           "wherever the value is carried)";
}

std::string plain_why(const std::string &name)
{
    return "a variable that holds it (" + name +
           ") stands where a shell reads its value as code or as the name of a variable (only a plain value "
           "may go there: keep it in a quoted word of a program that does not run its words)";
}

std::string option_why(const std::string &name)
{
    return "a variable that holds it (" + name +
           ") begins a word that a program reads as an option, and the value begins with - (write -- before that "
           "word, after which it is an operand)";
}

std::string program_why(const std::string &name)
{
    return "a variable that holds it (" + name +
           ") names the program or the file that runs, or stands in code, where no value may stand (name the "
           "program in the text, a folder followed by a literal path may: \"$DIR/bin/setup\", and hand it the value "
           "as an argument)";
}

/* Why a variable of level l cannot stand where forbidden is asked. */
std::string demand_why(unsigned forbidden, unsigned l, const std::string &name)
{
    if (forbidden == d_program)
        return program_why(name);
    if (forbidden & r_file)
        return "a variable that holds it (" + name +
               ") was written into a file, and a file of code runs afterwards, which may be that one: only a number "
               "may go there (hand the value to the code as a shell's positional parameter)";
    if (forbidden & r_input)
        return "a variable that holds it (" + name +
               ") goes through a pipe or a here-document to a program that runs what it reads, where only a number "
               "may go (hand the value to the code as a shell's positional parameter)";
    if (l & forbidden & h_nonnumber)
        return arithmetic_why(name);
    if (l & forbidden & h_nonplain)
        return plain_why(name);
    return option_why(name);
}

} // namespace

void process_shell_scanner::arithmetic_seen()
{
    arithmetic_ = true;
    for (const auto &h : held_)
        if (h.second & h_nonnumber) {
            refuse(arithmetic_why(h.first), true);
            return;
        }
}

bool process_shell_scanner::tainted(const std::string &name) const
{
    return (level(name) & h_nonnumber) != 0;
}

bool process_shell_scanner::any_tainted() const
{
    for (const auto &h : held_)
        if (h.second & h_nonnumber)
            return true;
    return false;
}

unsigned process_shell_scanner::level(const std::string &name) const
{
    std::set<std::string> seen;
    std::vector<std::string> todo{name};
    unsigned l = 0;
    while (!todo.empty()) {
        const std::string n = todo.back();
        todo.pop_back();
        if (!seen.insert(n).second)
            continue;
        auto h = held_.find(n);
        if (h != held_.end())
            l |= h->second;
        if (holds_other_value(n) || read_names_.count(n))
            l |= placed_;
        auto it = flows_.find(n);
        if (it != flows_.end())
            todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
    return l;
}

void process_shell_scanner::check_flows()
{
    for (const auto &d : demands_) {
        const unsigned l = level(d.first);
        for (unsigned forbidden : d.second)
            if (l & forbidden) {
                refuse(demand_why(forbidden, l, d.first), true);
                return;
            }
    }
}

void process_shell_scanner::flows(const std::string &to, const std::set<std::string> &from)
{
    if (to.empty() || from.empty())
        return;
    flows_[to].insert(from.begin(), from.end());
    check_flows();
}

void process_shell_scanner::demand(const std::string &name, unsigned forbidden)
{
    if (name.empty() || !forbidden || !demands_[name].insert(forbidden).second)
        return;
    /* arithmetic evaluates the names a variable holds, too */
    if (forbidden == d_number) {
        auto n = names_.find(name);
        for (const std::string &held : n == names_.end() ? std::set<std::string>() : n->second)
            demand(held, d_number);
    }
    const unsigned l = level(name);
    if (l & forbidden)
        refuse(demand_why(forbidden, l, name), true);
}

unsigned process_shell_scanner::demand_here() const
{
    std::string why;
    unsigned d = 0;
    if (code_here(true, &why, true))
        d |= why.find("here-") != std::string::npos ? d_input : d_number;
    else if (code_here(false, &why, true))
        d |= d_plain;
    if (option_start())
        d |= d_option;
    return d;
}

void process_shell_scanner::referenced(const std::string &name, unsigned forbidden)
{
    /* the words around it take its value: an assignment among them carries it on */
    for (frame &f : stack_) {
        if (f.k == command)
            f.refs.insert(name);
        if (f.k == here_document && f.doc.writes)
            written_refs_.insert(name); /* into the file its command writes */
    }
    demand(name, forbidden | demand_here());
    if (!placing_) {
        mark_values(0, nullptr, &name);
        body_span(0, nullptr, &name, 0);
    }
}

void process_shell_scanner::runs_file(const std::string &what)
{
    /* the scanner cannot tell one file from another: a copy, another
       name, a descriptor may hold what was written */
    if (wrote_hz_ & h_nonnumber)
        refuse("a value was written into a file, and " + what +
                   " afterwards, which may be that file by any name (write the file in this command and run the "
                   "program in a command of its own after it, write the value where a program reads it as data, or "
                   "hand it to the code as a shell's positional parameter: sh ./FILE \"$VALUE\")",
               true);
    for (const std::string &r : written_refs_)
        demand(r, d_number | r_file);
}

void process_shell_scanner::assigned(const std::string &name, const std::string &text)
{
    /* a file a shell runs at its start; where a program's bare name is found */
    if (one_of(name, {"BASH_ENV", "ENV"}))
        startup_file_ = true;
    if (name == "PATH")
        path_set_ = true;
    assigned_names_.insert(name);
    /* bash's arithmetic reads a name the variable holds as a variable,
       and evaluates that one's value too (m=n; $((m)) reads n) */
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && is_ident_char(text[i])) {
            word += text[i];
            continue;
        }
        if (!word.empty() && !isdigit((unsigned char)word[0]) && names_[name].insert(word).second) {
            auto d = demands_.find(name);
            if (d != demands_.end() && d->second.count(d_number))
                demand(word, d_number);
        }
        word.clear();
    }
}

void process_shell_scanner::nested_shell(frame &f, const std::string &code, const std::vector<span> &spans,
                                         bool opaque)
{
    unsigned any = 0;
    f.nested = code_word(code, spans, opaque, &any);
    f.nested_seen = true;
    /* the variables its environment gets here */
    for (const std::string &v : f.prefix_vars)
        demand(v, any);
}

namespace {

/* The shell's reserved words: a value's text that is one would change
   what the code around it is. */
bool reserved_word(const std::string &word)
{
    return one_of(word, {"if", "then", "else", "elif", "fi", "do", "done", "case", "esac", "while", "until", "for",
                         "in", "select", "function", "time", "coproc"});
}

std::string span_name(size_t i)
{
    return "RASK_SPAN_" + std::to_string(i);
}

} // namespace

/* The code is read as the scanner reads the text: each value or reference
   in it stands for a variable of its own, so that the points where it
   lands say what they forbid; its parameters stand for the values handed
   to it. A code it cannot follow, or one that evals or reads names in
   arithmetic it cannot tell, takes a number only. */
std::vector<unsigned> process_shell_scanner::code_word(const std::string &code, const std::vector<span> &spans,
                                                      bool opaque, unsigned *any, bool same_shell)
{
    process_shell_scanner sub;
    /* a file this text wrote a value into: the code may run it */
    sub.wrote_hz_ = wrote_hz_;
    for (const std::string &r : written_refs_)
        sub.wrote_hz_ |= level(r);
    sub.startup_file_ = startup_file_;
    sub.path_set_ = path_set_;
    sub.made_names_ = made_names_;
    std::string text;
    size_t at = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const size_t from = std::min(std::max(spans[i].at, at), code.size());
        text += code.substr(at, from - at) + "${" + span_name(i) + "}";
        at = std::min(from + spans[i].len, code.size());
    }
    text += code.substr(std::min(at, code.size()));
    sub.feed(text);
    sub.raw('\n');
    if (sub.broke_out_)
        refuse("in a nested shell's code, " + sub.why_, true);
    std::map<std::string, std::set<unsigned>> asked;
    auto spread = [&](const std::string &from, unsigned d) {
        std::set<std::string> seen;
        std::vector<std::string> todo{from};
        while (!todo.empty()) {
            const std::string n = todo.back();
            todo.pop_back();
            if (!seen.insert(n).second)
                continue;
            asked[n].insert(d);
            auto it = sub.flows_.find(n);
            if (it != sub.flows_.end())
                todo.insert(todo.end(), it->second.begin(), it->second.end());
        }
    };
    for (const auto &d : sub.demands_)
        for (unsigned forbidden : d.second)
            spread(d.first, forbidden);
    unsigned lost = sub.lost_ || opaque ? (evaluates_arithmetic(code) ? d_number | d_option : d_plain | d_option) : 0;
    if (sub.aliases_ || sub.arithmetic_)
        lost = d_number | d_option;
    *any = lost;
    /* each value and reference: its text stands in the code as it is */
    bool unknown = false; /* text before it that the scanner does not know */
    for (size_t i = 0; i < spans.size() && !broke_out_; ++i) {
        const span &sp = spans[i];
        /* what its point forbids; then what a value's text may not hold
           anywhere in code, and where the code cannot be followed */
        std::vector<std::pair<unsigned, const char *>> forbids;
        for (unsigned forbidden : asked[span_name(i)])
            forbids.emplace_back(forbidden, nullptr);
        /* a name that holds what the code did not name (_, BASH_ARGV0,
           $1 after set --) may hold its text too */
        for (const auto &a : asked)
            if (holds_other_value(a.first))
                for (unsigned forbidden : a.second)
                    forbids.emplace_back(forbidden, nullptr);
        forbids.emplace_back(d_plain, "it would stand in the code of a nested shell (hand it to the code as a "
                                      "shell's positional parameter, sh -c '... \"$1\"' sh VALUE)");
        if (lost || unknown || sub.lost_)
            forbids.emplace_back(lost | ((unknown || sub.lost_) ? d_number | d_option : 0),
                                 "it would stand in a nested shell's code after text the scanner cannot follow (a "
                                 "substitution's output, a variable's value, code it cannot read), where only a "
                                 "number may go (hand it to the code as a shell's positional parameter)");
        for (const auto &fb : forbids) {
            for (const std::string &r : sp.refs)
                demand(r, fb.first);
            const unsigned clash = sp.hz & fb.first;
            if (!clash)
                continue;
            refuse(fb.second ? fb.second
                   : fb.first & r_input
                       ? "it would go in a nested shell's code through a pipe or a here-document to a program that "
                         "runs what it reads, where only a number may go"
                   : fb.first == d_program
                       ? "it would name the program or the file that runs in a nested shell's code (hand it to the "
                         "code as a positional parameter, sh -c '... \"$1\"' sh VALUE, after a literal program name)"
                   : clash & h_nonnumber
                       ? "it would stand in a nested shell's arithmetic, where only a number may go (do the "
                         "arithmetic with expr, sh -c 'n=$(expr \"$1\" + 1)' sh VALUE)"
                   : clash & h_nonplain
                       ? "it would stand in the code of a nested shell where only a plain value may go (hand it to "
                         "the code as a shell's positional parameter)"
                       : "it would begin a word of a nested shell's code that a program reads as an option (write -- "
                         "before it)",
                   true);
            break;
        }
        if (!sp.value.empty() && !sp.opaque && reserved_word(sp.value))
            refuse("it would be a reserved word of a nested shell's code", true);
        unknown = unknown || sp.opaque;
    }
    if (same_shell) {
        /* eval's and trap's code runs in this shell: what it assigns from
           a value holds it here too */
        for (const auto &fl : sub.flows_) {
            for (size_t i = 0; i < spans.size(); ++i) {
                std::set<std::string> seen;
                std::vector<std::string> todo(fl.second.begin(), fl.second.end());
                bool reached = false;
                while (!todo.empty() && !reached) {
                    const std::string n = todo.back();
                    todo.pop_back();
                    if (!seen.insert(n).second)
                        continue;
                    reached = n == span_name(i);
                    auto it = sub.flows_.find(n);
                    if (it != sub.flows_.end())
                        todo.insert(todo.end(), it->second.begin(), it->second.end());
                }
                if (!reached)
                    continue;
                std::string why;
                taint(fl.first, spans[i].hz, &why);
                flows(fl.first, spans[i].refs);
            }
        }
        aliases_ = aliases_ || sub.aliases_;
        arithmetic_ = arithmetic_ || sub.arithmetic_;
        assoc_names_.insert(sub.assoc_names_.begin(), sub.assoc_names_.end());
    }
    std::set<unsigned> positional;
    if (lost)
        positional.insert(lost);
    for (const auto &a : asked) {
        if (a.first.compare(0, 10, "RASK_SPAN_") == 0)
            continue;
        for (unsigned forbidden : a.second) {
            if (holds_other_value(a.first))
                positional.insert(forbidden);
            else
                demand(a.first, forbidden); /* the variable of this text that the environment hands it */
        }
    }
    return std::vector<unsigned>(positional.begin(), positional.end());
}

void process_shell_scanner::arith_name(const std::string &name)
{
    demand(name, d_number);
}

/* Each name in a word that bash's arithmetic reads ($n, n, a[i]). */
void process_shell_scanner::arith_names_in(const std::string &text)
{
    std::string name;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && is_ident_char(text[i])) {
            name += text[i];
            continue;
        }
        if (!name.empty() && (!isdigit((unsigned char)name[0]) || (i > name.size() && text[i - name.size() - 1] == '$')))
            arith_name(name);
        name.clear();
    }
}

bool process_shell_scanner::taint(const std::string &name, unsigned hazards, std::string *why)
{
    held_[name] |= hazards;
    bool read = arithmetic_;
    auto d = demands_.find(name);
    for (unsigned forbidden : d == demands_.end() ? std::set<unsigned>() : d->second)
        read = read || (forbidden & h_nonnumber);
    if ((hazards & h_nonnumber) && read) {
        *why = arithmetic_why(name);
        refuse(*why, true);
        return false;
    }
    return true;
}

/* The end of a name read in arithmetic, or at the start of ${...}. */
void process_shell_scanner::flush_ident(frame &f)
{
    const std::string name = f.ident;
    const bool dollar = f.ident_dollar;
    f.ident.clear();
    f.ident_dollar = false;
    if (!name.empty() && (!isdigit((unsigned char)name[0]) || dollar))
        arith_name(name);
}

void process_shell_scanner::open_group(frame &f, bool paren)
{
    group g;
    g.paren = paren;
    g.function = f.func_next;
    g.name = g.function ? f.func_name : std::string();
    g.fed = f.fed;
    g.pipe_hz = f.pipe_hz;
    f.func_next = false;
    f.groups.push_back(g);
}

/* The compound command ends: it is one command of its pipeline, whose
   output holds what was placed inside, and whose input (a pipe, a
   here-document, a file) what its commands run. */
void process_shell_scanner::close_group(frame &f)
{
    if (f.groups.empty())
        return;
    const group g = f.groups.back();
    f.groups.pop_back();
    f.cmd_hz |= g.hz;
    if (g.function)
        func_hz_ |= g.hz; /* any later command may call it */
    /* a call of it runs what it reads, as its body does */
    if (g.function && g.runs_input && !g.name.empty())
        code_funcs_.insert(g.name);
    f.interp = f.interp || g.runs_input;
    f.copies_input = f.copies_input || g.copies_input;
    f.fed = g.fed;
    f.pipe_hz = g.pipe_hz;
}

void process_shell_scanner::close_substitution()
{
    const frame inner = stack_.back();
    stack_.pop_back();
    if (inner.procsub == '>' && inner.took_code)
        stack_.back().feeds_code = true; /* >(sh): the command's output is code */
}

void process_shell_scanner::reset_feed(frame &f)
{
    f.pipe_lines_known = false;
    f.fed = !f.groups.empty() && f.groups.back().fed;
    f.pipe_hz = f.groups.empty() ? 0 : f.groups.back().pipe_hz;
    if (!f.fed)
        f.pipe_refs.clear();
}

void process_shell_scanner::reads_input(frame &f, unsigned forbidden)
{
    f.took_code = true;
    if (f.coproc_groups >= 0 && !coproc_code_) {
        /* a coprocess that runs what the text may write to it */
        coproc_code_ = true;
        if (any_tainted())
            refuse("a coprocess runs what it reads, and a variable that holds a value may be written to it", true);
    }
    for (group &g : f.groups)
        g.runs_input = true;
    if (f.fed) {
        /* what the commands before it print may be its code: a plain value
           there may name a program */
        f.pipe_interp = true;
        input_check(f, forbidden);
    }
}

void process_shell_scanner::input_check(frame &f, unsigned forbidden)
{
    if (!f.fed)
        return;
    if ((forbidden & d_number) == d_number)
        forbidden |= r_input;
    for (const std::string &r : f.pipe_refs)
        demand(r, forbidden);
    const unsigned carried = (f.pipe_hz | func_hz_) & forbidden;
    if (!carried)
        return;
    const std::string base = f.last_name.substr(f.last_name.rfind('/') == std::string::npos ? 0 : f.last_name.rfind('/') + 1);
    if (carried == h_dash)
        refuse("xargs makes words of what it reads through a pipe, and the value begins with -, which the command it "
               "runs reads as an option",
               true);
    else
        refuse("a program that runs code" + (base.empty() ? std::string() : " (" + base + ")") +
                   " reads it through a pipe",
               true);
}

void process_shell_scanner::runs_rest(frame &f, bool shell, bool reads_env, bool input, unsigned input_forbids)
{
    f.interp = true;
    f.state = shell ? shell_options : code;
    /* a variable in a word before it is code of that program too */
    for (const std::string &r : f.cmd_refs)
        demand(r, d_plain);
    if (f.placed_before || (reads_env && f.placed_prefix))
        refuse("a word after it names a program that runs the words of its command (hand the value to it as a "
               "shell's positional parameter or in an environment variable)",
               true);
    if (input)
        reads_input(f, input_forbids);
}

/* A word names a program that runs code: what it makes of the words after
   it, and of its input. */
void process_shell_scanner::command_runs(frame &f, const std::string &base, int how)
{
    const runner r = static_cast<runner>(how);
    if (one_of(base, {"sudo", "doas", "runuser"})) {
        /* a wrapper: the command follows its options; -s and -i hand it
           to a shell (runuser: -u USER, then the command; without -u it
           reads its words as su does) */
        f.sudo = true;
        f.runuser = base == "runuser";
        f.state = data;
        return;
    }
    const int grammar = interpreter_of(base);
    if (grammar >= 0) {
        /* its options say what is code, what a file it runs and what data */
        runs_rest(f, false, false);
        f.grammar = grammar;
        f.state = interp_args;
        return;
    }
    f.xargs = base == "xargs";
    /* eval's words are code; so is trap's first word after its options */
    f.shell_words = base == "eval" ? 1 : base == "trap" ? 2 : 0;
    const bool args_only = versioned(base, "sed") || versioned(base, "gsed") || versioned(base, "awk") ||
                           versioned(base, "gawk") || versioned(base, "mawk") || versioned(base, "nawk");
    /* sed and awk take their code from their words (or a file after -f),
       never from their input */
    runs_rest(f, r == runs_shell, r == runs_env_as_code, !args_only);
    f.shell_started = r == runs_shell;
    if (one_of(base, {"crontab", "at", "batch"}))
        runs_file(base + " takes a file of commands to run"); /* later, by the system */
    if (base == "su") {
        f.state = su_args;
    } else if (args_only) {
        f.args_only = true;
        f.state = runner_data;
    } else if (base == "tmux") {
        f.tmux = true;
    } else if (one_of(base, {"ed", "red"})) {
        f.ed = true; /* its words name a file; its input is code */
        f.state = runner_data;
    }
}

void process_shell_scanner::refuse(const std::string &why, bool by_value)
{
    if (why_.empty())
        why_ = why;
    lost_ = true;
    broke_out_ = broke_out_ || by_value;
}

bool process_shell_scanner::finish(std::string *why) const
{
    if (broke_out_)
        *why = why_;
    return !broke_out_;
}

bool process_shell_scanner::end(std::string *why) const
{
    if (broke_out_)
        return finish(why);
    process_shell_scanner last(*this);
    last.raw('\n');
    return last.finish(why);
}

/* A character as the text holds it. Inside backquotes the shell first
   takes away the backslash of "\\", "\$" and "\`" (and of \" when the
   backquotes stand in "..."), then reads the rest as a command; a
   here-document around the backquotes sees the text before that. */
void process_shell_scanner::raw(char c)
{
    /* In Big5, GBK or Shift_JIS a byte from 0x80 up may begin a character
       whose second byte is one of these: a shell in such a locale reads
       both as one character, where the scanner sees the second */
    const bool joins = last_ >= 0x80 && c && strchr("\\`{}|[]~^", c);
    last_ = (unsigned char)c;
    if (lost_)
        return;
    if (joins && !placing_)
        refuse("a character of more than one byte before \\, `, {, }, |, [, ], ~ or ^ cannot be followed in every locale");
    int b = backquote_frame();
    int h = top_here_document();
    if (h >= 0 && h < b && line_ends((size_t)h, c))
        return;
    if (b < 0) {
        inner(c);
        return;
    }
    if (pending_backslash_) {
        pending_backslash_ = false;
        const bool quote = b > 0 && stack_[(size_t)b - 1].k == double_quoted && c == '"';
        if (c != '\\' && c != '$' && c != '`' && !quote)
            inner('\\');
        inner(c);
        return;
    }
    if (c == '\\') {
        pending_backslash_ = true;
        return;
    }
    if (c == '`') {
        /* the end of the backquotes, whatever is open inside them (a
           here-document left open there ends with them) */
        held_backslash_ = false;
        /* a $NAME that the backquote ends */
        for (size_t i = (size_t)b; i < stack_.size(); ++i)
            if (stack_[i].in_ref) {
                stack_[i].in_ref = false;
                ref_lit_ = stack_[i].ref_lit;
                referenced(stack_[i].ref);
                ref_lit_ = std::string::npos;
            }
        stack_.resize((size_t)b);
        stack_.back().word_start = false;
        return;
    }
    inner(c);
}

void process_shell_scanner::inner(char c)
{
    int h = top_here_document();
    if (h >= 0 && h > backquote_frame() && line_ends((size_t)h, c))
        return;
    if (held_backslash_) {
        held_backslash_ = false;
        if (c == '\n')
            return; /* a line continuation: both go */
        lex('\\');
        if (lost_)
            return;
    } else if (c == '\\') {
        const frame &f = stack_.back();
        /* also inside the operator of a here-document and its word, but
           in '...' there */
        const bool continues = (f.k == command && !f.comment && !(f.op == 4 && f.op_quote == '\'')) ||
                               f.k == double_quoted ||
                               f.k == arithmetic || f.k == braced;
        if (continues && !f.escaped) {
            held_backslash_ = true;
            return;
        }
    }
    lex(c);
}

/* Follows the current line of the here-document at index doc: the line
   that equals its delimiter ends it, with everything opened inside it.
   True when c was that line's end. */
bool process_shell_scanner::line_ends(size_t doc, char c)
{
    frame &d = stack_[doc];
    if (placing_)
        d.line_placed = true;
    if (c != '\n') {
        d.line += c;
        /* bash ends a here-document inside $(...) at "EOF)" too, and what
           follows on that line is code */
        const std::string &delim = d.doc.delimiter;
        size_t from = d.doc.strip_tabs ? d.line.find_first_not_of('\t') : 0;
        if (!delim.empty() && from != std::string::npos && d.line.size() - from == delim.size() + 1 &&
            d.line.compare(from, delim.size(), delim) == 0)
            refuse("a line that begins with the delimiter of a here-document cannot be followed", d.line_placed);
        return false;
    }
    std::string line = d.line;
    if (d.doc.expanded) {
        size_t n = 0;
        while (n < line.size() && line[line.size() - 1 - n] == '\\')
            ++n;
        if (n % 2) {
            refuse("a line continuation in a here-document cannot be followed", placing_);
            return true;
        }
    }
    if (d.doc.strip_tabs)
        line.erase(0, line.find_first_not_of('\t'));
    bool placed = d.line_placed;
    d.line.clear();
    d.line_placed = false;
    if (line != d.doc.delimiter) {
        if (d.doc.params || d.doc.shell)
            d.body += line + "\n";
        return false;
    }
    const here_op read = d.doc;
    const std::string body = d.body;
    const std::vector<span> spans = d.body_spans;
    stack_.resize(doc);
    if (read.params)
        read_code(body, read.params_hz, read.params_refs); /* the code sh -s reads */
    if (read.shell && !spans.empty()) {
        /* a shell's code, its values and references where they stand */
        unsigned any = 0;
        for (unsigned forbidden : code_word(body, spans, false, &any))
            demand("@", forbidden);
    }
    if (!stack_.empty() && stack_.back().k == command && stack_.back().word_start)
        stack_.back().refs.clear(); /* what the body referred to is the body's */
    if (backquote_frame() < 0)
        pending_backslash_ = false;
    held_backslash_ = false;
    if (placed)
        refuse("a line of it would end the here-document " + line, true);
    return true;
}

void process_shell_scanner::read_code(const std::string &code, unsigned hazards, const std::set<std::string> &refs)
{
    unsigned any = 0;
    for (unsigned forbidden : code_word(code, {}, false, &any)) {
        for (const std::string &r : refs)
            demand(r, forbidden);
        if (hazards & forbidden)
            refuse("the code that sh -s reads makes of its parameters what only " +
                       std::string((forbidden & h_nonnumber) ? "a number"
                                   : (forbidden & h_nonplain) ? "a plain value"
                                                              : "a value that does not begin with -") +
                       " may be (keep \"$1\" in a quoted word of a program that does not run it, after --)",
                   true);
    }
}

void process_shell_scanner::lex(char c)
{
    frame &f = stack_.back();
    bool dollar = f.dollar;
    f.dollar = false;
    /* $NAME, $1, $@: its value stands where the reference does */
    if (f.in_ref) {
        if (!isdigit((unsigned char)f.ref[0]) && is_ident_char(f.ref[0]) && is_ident_char(c)) {
            f.ref += c;
        } else {
            f.in_ref = false;
            std::string name;
            name.swap(f.ref);
            ref_lit_ = f.ref_lit;
            referenced(name);
            ref_lit_ = std::string::npos;
        }
    } else if (dollar && f.k != arithmetic && (is_ident_char(c) || c == '@' || c == '*')) {
        f.in_ref = true;
        f.ref = std::string(1, c);
        /* the word's own text before it: the name that follows is none of it */
        f.ref_lit = f.k == command ? f.lit.size()
                    : stack_.size() > 1 && stack_[stack_.size() - 2].k == command ? stack_[stack_.size() - 2].lit.size()
                                                                                  : 0;
    }
    /* the command frame whose word a quoted text belongs to */
    frame *owner = stack_.size() > 1 && stack_[stack_.size() - 2].k == command ? &stack_[stack_.size() - 2] : nullptr;
    switch (f.k) {
    case single_quoted:
        if (c == '\'')
            stack_.pop_back();
        else if (owner)
            owner->lit += c;
        return;
    case ansi_quoted:
        /* the shells read its backslashes differently */
        if (c == '\\')
            refuse("a backslash inside $'...' cannot be followed");
        else if (c == '\'')
            stack_.pop_back();
        return;
    case arithmetic:
        lex_arithmetic(f, c, dollar);
        return;
    case braced:
        if (dollar && (c == '(' || c == '{')) {
            push(c == '(' ? command : braced, c == '(');
        } else if (c == '}') {
            const std::string name = f.ident;
            /* ${!m[@]} gives the keys of m, ${!p*} the names that begin
               with p: no value names a variable there */
            const bool keys = f.indirect && (f.subscripted || f.bprev == '@' || f.bprev == '*');
            const bool indirect = (f.indirect && !keys) || f.prompt, length = f.length;
            stack_.pop_back();
            if (stack_.back().k == arithmetic)
                arith_name(name); /* $((${n})): bash evaluates what n holds */
            else if (!length)
                referenced(name, indirect ? d_plain : 0); /* ${!n}, ${n@P}: its value is a name or a prompt */
        } else if (f.blen == 0 && (c == '!' || c == '#')) {
            f.blen = 1;
            (c == '!' ? f.indirect : f.length) = true;
        } else if (f.blen == 0 && (c == '@' || c == '*')) {
            f.blen = 1;
            f.ident = std::string(1, c);
            f.ident_done = true;
        } else if (strchr("'\"`\\{", c)) {
            refuse("quotes inside ${...} cannot be followed");
        } else {
            /* bash evaluates a subscript (but @ and * and an associative
               array's key), and an offset after ':' */
            if (c == '[' && !f.arith) {
                f.arith = true;
                f.subscripted = true;
                f.subscript.clear();
            } else if (c == ']' && f.arith && !f.subscript.empty()) {
                if (!(f.subscript == "@" || f.subscript == "*" || assoc_names_.count(f.ident)))
                    arithmetic_seen();
                f.arith = false;
                f.subscript.clear();
            } else if (f.arith && !f.subscript.empty()) {
                f.subscript += c;
            } else if (f.arith && c != '[') {
                f.subscript = std::string(1, c);
            } else if (f.closing && !strchr("-=?+", c)) {
                arithmetic_seen();
                f.arith = true;
            }
            f.closing = c == ':';
            f.dollar = c == '$' && !dollar;
            if (f.ident_done && f.bprev == '@' && c == 'P')
                f.prompt = true;
            if (!f.ident_done && is_ident_char(c))
                f.ident += c;
            else
                f.ident_done = true;
            ++f.blen;
            f.bprev = c;
        }
        return;
    case here_document:
        if (!f.doc.expanded)
            return;
        /* an expanded body reads like text in "..." */
        owner = nullptr;
        [[fallthrough]];
    case double_quoted:
        if (f.escaped) {
            f.escaped = false;
            if (owner) {
                if (!strchr("$`\"\\\n", c))
                    owner->lit += '\\';
                owner->lit += c;
            }
            return;
        }
        if (c == '\\') {
            f.escaped = true;
        } else if (c == '"' && f.k == double_quoted) {
            stack_.pop_back();
        } else if (c == '`') {
            if (owner)
                owner->exact = false, owner->expands = true;
            push(backquoted, false);
        } else if (dollar && (c == '(' || c == '{')) {
            push(c == '(' ? command : braced, c == '(');
        } else if (dollar && c == '$') {
            /* $$: the process number, complete */
        } else {
            f.dollar = c == '$';
            if (owner) {
                if (c == '$')
                    owner->exact = false, owner->expands = true;
                else
                    owner->lit += c;
            }
        }
        return;
    case backquoted: /* always under a command frame */
    case command:
        lex_command(f, c, dollar);
        return;
    }
}

void process_shell_scanner::push_dollar(char c)
{
    if (c == '[') {
        push(arithmetic, false);
        stack_.back().bracket = true;
    } else {
        push(c == '(' ? command : braced, c == '(');
    }
}

void process_shell_scanner::lex_arithmetic(frame &f, char c, bool dollar)
{
    if (f.closing) {
        f.closing = false;
        if (c == ')')
            stack_.pop_back();
        else
            refuse("an arithmetic expansion that cannot be followed");
        return;
    }
    if (dollar && (c == '(' || c == '{' || c == '[')) {
        flush_ident(f);
        push_dollar(c);
        return;
    }
    if (is_ident_char(c)) {
        if (f.ident.empty())
            f.ident_dollar = dollar;
        f.ident += c;
        return;
    }
    if (dollar && strchr("@*#?-!$", c)) {
        arith_name(std::string(1, c)); /* $@, $*: the positional parameters */
        return;
    }
    flush_ident(f);
    switch (c) {
    case '\'':
    case '"':
    case '`':
    case '\\':
        refuse("quotes inside arithmetic cannot be followed");
        return;
    case '(':
        ++f.parens;
        return;
    case ')':
        if (f.bracket)
            return;
        if (f.parens > 0)
            --f.parens;
        else
            f.closing = true;
        return;
    case '[':
        if (f.bracket)
            ++f.parens;
        return;
    case ']':
        if (!f.bracket)
            return;
        if (f.parens > 0)
            --f.parens;
        else
            stack_.pop_back();
        return;
    case ' ':
    case '\t':
    case '\n':
        /* dash ends the word of $[ at a blank, where the other shells read on */
        if (f.bracket)
            refuse("a blank inside $[...] cannot be followed");
        return;
    default:
        f.dollar = c == '$' && !dollar;
        return;
    }
}

/* Opens a context; backquotes open a command inside them. */
void process_shell_scanner::push(kind k, bool substitution)
{
    /* the output of a substitution, or $'...', stands in the word being read */
    if (k == backquoted || (k == command && substitution)) {
        mark_values(0);
        body_span(0, nullptr, nullptr, 0);
    }
    if (k == ansi_quoted)
        for (frame &f : stack_)
            if (f.k == command)
                f.word_opaque = true;
    frame next;
    if (k == backquoted) {
        if (backquote_frame() >= 0) {
            refuse("backquotes inside backquotes cannot be followed");
            return;
        }
        if (stack_.back().k == here_document) {
            /* the shells take the backslash of \" there or not */
            refuse("backquotes inside a here-document cannot be followed");
            return;
        }
        next.k = backquoted;
        stack_.push_back(next);
        next.k = command;
    } else {
        next.k = k;
    }
    next.substitution = substitution;
    next.fresh = substitution;
    stack_.push_back(next);
}

/* The end of a simple command: the next word names a command again. */
void process_shell_scanner::end_command(frame &f)
{
    if (f.wrapper >= 0 && f.xargs)
        input_check(f, d_plain | d_option); /* xargs runs echo */
    else if (f.wrapper >= 0 && f.wrap_shell) {
        /* given no command, it starts a shell that reads its input */
        f.interp = true;
        reads_input(f);
    }
    /* make reads its environment as code: a value goes there only read
       with $(value NAME), which expands nothing of it */
    if (f.grammar >= 0 && kInterpreters[f.grammar].first == 'm')
        for (const std::string &v : f.prefix_vars)
            if ((level(v) & h_nonplain) && !f.value_names.count(v)) {
                refuse("make reads the variables of its environment as code, and " + v +
                           " holds it (give it to make as 'NAME=$(value " + v + ")', which takes it as it is)",
                       true);
                break;
            }
    /* sh -s reads its code: a here-document whose word is quoted is read
       with its parameters; any other input cannot be followed */
    if (f.shell_started && f.shell_s && !f.shell_c && (f.positional_hz || !f.positional_refs.empty())) {
        bool read = false;
        for (size_t i = f.command_docs; i < f.pending.size(); ++i)
            if (!f.pending[i].expanded && !read) {
                read = true;
                f.pending[i].params_hz = f.positional_hz;
                f.pending[i].params_refs = f.positional_refs;
                f.pending[i].params = true;
            }
        if (!read && f.fed && f.pipe_lines_known) {
            read = true;
            read_code(f.pipe_lines, f.positional_hz, f.positional_refs);
        }
        if (!read) {
            for (const std::string &r : f.positional_refs)
                demand(r, d_plain | d_option);
            if (f.positional_hz & (d_plain | d_option))
                refuse("sh -s reads its code from its input, which the scanner cannot read (give it a here-document "
                       "whose word is quoted, <<'EOF')",
                       true);
        }
    }
    /* a word after its here-documents may name a program that runs them */
    /* a shell that reads its code from its input: a here-document's body
       is read as the code it is */
    const bool reads_shell = (f.shell_started && !f.shell_c) || (f.wrapper >= 0 && f.wrap_shell) ||
                             (f.state == su_args && !f.nested_seen) || f.sudo_shell;
    /* what a program reads from a pipe or a here-document may go into a
       file (cp /dev/stdin FILE, install): but for programs known to write
       only to their output or to read no input, it counts as written */
    const bool may_copy = !f.last_name.empty() &&
        !one_of(base_name(f.last_name),
                {"grep", "egrep", "fgrep", "tr", "cut", "head", "tail", "wc", "cat", "uniq", "base64", "od", "rev",
                 "fold", "fmt", "nl", "expand", "unexpand", "column", "md5sum", "sha1sum", "sha256sum", "sha512sum",
                 "cksum", "paste", "cmp", "diff", "read", "mapfile", "readarray", "echo", "printf", "true", "false",
                 ":", "test", "[", "mkdir", "rmdir", "rm", "ln", "chmod", "chown", "chgrp", "touch", "ls", "stat",
                 "basename", "dirname", "readlink", "realpath", "id", "getent", "sleep", "exit", "return", "break",
                 "continue", "shift", "export", "local", "unset"});
    /* a loop or a group fed as one command: any command inside may copy
       what it is fed, not only the last */
    for (group &g : f.groups)
        g.copies_input = g.copies_input || may_copy;
    if ((f.fed || f.pending.size() > f.command_docs) && (may_copy || f.copies_input))
        f.writes_file = true;
    f.copies_input = false;
    for (size_t i = f.command_docs; i < f.pending.size(); ++i) {
        f.pending[i].code = f.pending[i].code || f.interp || f.feeds_code;
        f.pending[i].args = f.pending[i].args || f.xargs;
        f.pending[i].writes = f.writes_file;
        f.pending[i].shell = reads_shell && !f.pending[i].params && !f.feeds_code;
    }
    /* a file of code the command runs: a script or its input, a start-up
       file, what a runner reads through a pipe or from a file */
    if (f.shell_started && !f.shell_c)
        runs_file("a shell reads its code from a file or its input");
    if (f.shell_started && startup_file_)
        runs_file("a shell reads the file BASH_ENV or ENV names");
    if (f.interp && f.in_redirect)
        runs_file("a program that runs code reads a file");
    if (f.grammar >= 0 && kInterpreters[f.grammar].first == 's' && !f.code_seen && !f.interp_operands)
        runs_file("an interpreter reads its code from its input");
    if (f.grammar >= 0 && kInterpreters[f.grammar].first == 'm')
        runs_file("make reads its makefiles");
    /* exec > FILE: every later command writes into it */
    if (f.is_exec && f.wrapper >= 0 && f.writes_file)
        output_file_ = true;
    f.writes_file = f.writes_file || output_file_;
    /* what it writes holds a value: a file that a later command may run */
    if (f.writes_file) {
        wrote_hz_ |= f.content_hz | (f.fed ? f.pipe_hz : 0);
        written_refs_.insert(f.cmd_refs.begin(), f.cmd_refs.end());
        if (f.fed)
            written_refs_.insert(f.pipe_refs.begin(), f.pipe_refs.end());
    }
    f.content_hz = 0;
    f.writes_file = f.sources = f.out_redirect = f.in_redirect = f.shell_started = false;
    f.shell_s = f.lines_known = f.sudo_shell = false;
    f.lines.clear();
    f.positional_hz = 0;
    f.positional_refs.clear();
    f.command_docs = f.pending.size();
    /* exec > >(sh): every later command's output goes to it */
    if (f.is_exec && f.feeds_code)
        output_code_ = true;
    /* declare -A holds for the commands after it, unless a pipe runs it apart */
    if (!f.bar_pending)
        assoc_names_.insert(f.assoc_pending.begin(), f.assoc_pending.end());
    f.assoc_pending.clear();
    /* the coprocess ends with its command, or with the compound command
       that is its body */
    if (f.coproc_groups >= 0 && f.groups.size() <= (size_t)f.coproc_groups && !f.coproc_paren &&
        !(f.groups.size() == (size_t)f.coproc_groups && f.state == name && !f.prefix && f.word.empty() &&
          f.last_name == "coproc"))
        f.coproc_groups = -1;
    f.state = f.dbracket ? code : name;
    f.shell_c = f.optarg = f.interp = false;
    f.redirect = 0;
    f.prefix = 0;
    f.placed_nonplain = f.placed_prefix = f.word_nonplain = f.placed_before = false;
    f.cmd_hz = 0;
    f.feeds_code = f.next_code = f.ordinary = f.dashdash = f.for_words = f.arith_words = false;
    f.next_macro = f.amp_redirect = f.code_value = f.code_arith = false;
    f.for_var.clear();
    f.nested.clear();
    f.nested_seen = false;
    f.prefix_vars.clear();
    f.cmd_refs.clear();
    f.refs.clear();
    f.declaring = f.decl_code = f.decl_int = f.decl_assoc = f.reads_names = f.var_next = f.args_only = false;
    f.su_user = f.sudo = f.tmux = f.ed = f.is_exec = f.script_seen = f.next_script = f.xargs = false;
    f.wrapper = f.grammar = -1;
    f.wrap_optarg = f.wrap_dashdash = f.wrap_shell = f.code_seen = f.interp_operands = false;
    f.wrap_ops = 0;
    f.interp_optarg = 0;
    f.su_code = f.next_program = f.code_unknown = f.rcfile = false;
    f.shell_words = 0;
    f.value_names.clear();
    f.runuser = f.runuser_u = false;
}

void process_shell_scanner::mark_values(unsigned hazards, const std::string *value, const std::string *ref)
{
    bool first = true;
    for (size_t i = stack_.size(); i-- > 0;) {
        frame &f = stack_[i];
        /* a here-document's body is no word; arithmetic gives a number */
        if (f.k == here_document || f.k == arithmetic)
            break;
        if (f.k != command || f.comment)
            continue;
        f.word_hz |= hazards;
        f.value_end = f.lit.size();
        /* where it stands in the word: the frame whose text holds it, or
           the output of a substitution in the words around it */
        span sp;
        sp.hz = hazards;
        sp.at = f.lit.size();
        if (first && value) {
            sp.at = f.lit.size() >= value->size() ? f.lit.size() - value->size() : 0;
            sp.len = f.lit.size() - sp.at;
            sp.value = *value;
        } else {
            sp.opaque = true;
            if (first && ref) {
                sp.at = std::min(ref_lit_, f.lit.size());
                sp.len = f.lit.size() - sp.at;
            }
        }
        if (ref)
            sp.refs.insert(*ref);
        if (!f.spans.empty() && f.spans.back().opaque && sp.opaque && !f.spans.back().len && !sp.len &&
            f.spans.back().at == sp.at) {
            f.spans.back().hz |= sp.hz;
            f.spans.back().refs.insert(sp.refs.begin(), sp.refs.end());
        } else {
            f.spans.push_back(sp);
        }
        first = false;
    }
}

void process_shell_scanner::body_span(unsigned hazards, const std::string *value, const std::string *ref,
                                      size_t length)
{
    /* the nearest here-document around the point: a shell's code */
    for (size_t i = stack_.size(); i-- > 0;) {
        frame &d = stack_[i];
        if (d.k != here_document)
            continue;
        if (!d.doc.shell)
            return;
        span sp;
        sp.hz = hazards;
        sp.at = d.body.size() + d.line.size();
        if (value && i + 1 == stack_.size()) {
            sp.at -= std::min(length, sp.at);
            sp.len = length;
            sp.value = *value;
        } else {
            sp.opaque = true;
        }
        if (ref)
            sp.refs.insert(*ref);
        d.body_spans.push_back(sp);
        return;
    }
}

bool process_shell_scanner::program_word(const std::string &lit, const std::set<std::string> &refs,
                                         unsigned hazards, size_t value_end, size_t glob_at)
{
    if (value_end == std::string::npos)
        return false;
    /* a folder followed by a literal path: the path names the file */
    const std::string tail = lit.substr(std::min(value_end, lit.size()));
    const size_t slash = tail.rfind('/');
    if (slash != std::string::npos && slash + 1 < tail.size() && (glob_at == std::string::npos || glob_at < value_end))
        return true;
    if (hazards & d_program)
        refuse("it would name the program or the file that runs (a value never does: name the program in the text; a "
               "folder followed by a literal path may, \"${DIR}/bin/setup\", and the value goes to the program as "
               "an argument)",
               true);
    for (const std::string &r : refs)
        demand(r, d_program);
    return false;
}

bool process_shell_scanner::wrapper_word(frame &f, const std::string &word, const std::string &lit, bool exact)
{
    const wrapper_grammar &w = kWrappers[f.wrapper];
    if (f.wrap_optarg) {
        f.wrap_optarg = false; /* an option's argument */
        return true;
    }
    if (exact && !f.wrap_dashdash && lit.size() > 1 && lit[0] == '-') {
        if (lit == "--") {
            f.wrap_dashdash = true;
            return true;
        }
        f.next_code = code_option(f.last_name, lit, false) == 1; /* env -S */
        if (lit[1] == '-') {
            f.wrap_optarg = lit.find('=') == std::string::npos && in_list(w.arg_long, lit);
        } else {
            for (size_t i = 1; i < lit.size(); ++i)
                if (strchr(w.arg_short, lit[i])) {
                    f.wrap_optarg = i + 1 == lit.size();
                    break;
                }
        }
        f.wrap_optarg = f.wrap_optarg || f.next_code;
        return true;
    }
    if (f.wrap_ops > 0) {
        --f.wrap_ops; /* timeout's duration, chroot's folder, ... */
        return true;
    }
    if (std::string(w.name) == "env" && is_assignment(word))
        return false; /* env's NAME=VALUE: an assignment for the command */
    f.wrapper = -1; /* the command */
    if (f.xargs && std::string(w.name) == "xargs") {
        /* the words it reads are the command's arguments: a program that
           runs them checks its input as any other, and a wrapper's
           command comes from them */
        const std::string base = lit.substr(lit.rfind('/') == std::string::npos ? 0 : lit.rfind('/') + 1);
        if (exact && runner_of(base) == runs_nothing && wrapper_of(known_name(base)) < 0 && !code_funcs_.count(lit))
            input_check(f, d_plain | d_option);
    }
    return false;
}

void process_shell_scanner::interpreter_word(frame &f, const std::string &lit, bool exact,
                                             const std::function<bool()> &names_program)
{
    const interpreter_grammar &g = kInterpreters[f.grammar];
    /* make: the variables its words read with $(value NAME), as they are */
    for (size_t at = 0; g.first == 'm' && (at = lit.find("$(value ", at)) != std::string::npos;) {
        at += 8;
        const size_t end = lit.find(')', at);
        if (end != std::string::npos)
            f.value_names.insert(lit.substr(at, end - at));
    }
    if (f.interp_optarg) {
        const char kind = f.interp_optarg;
        f.interp_optarg = 0;
        if (kind == 'p') {
            names_program(); /* a file it runs */
            runs_file("an interpreter runs a file");
        }
        if (g.stems == kInterpreters[0].stems && kind != 'd') {
            f.interp_operands = true; /* python's -c and -m end its options */
            f.code_seen = true;
        }
        return;
    }
    if (exact && !f.dashdash && !f.interp_operands && lit.size() > 1 && lit[0] == '-') {
        if (lit == "--")
            return;
        const size_t eq = lit.find('=');
        const std::string option = lit.substr(0, eq);
        char kind = in_list(g.code_long, option) ? 'c' : in_list(g.program_long, option) ? 'p'
                        : in_list(g.arg_long, option) ? 'd' : 0;
        bool joined = eq != std::string::npos;
        if (!kind && lit[1] != '-')
            for (size_t i = 1; i < lit.size() && !kind; ++i) {
                kind = strchr(g.code_short, lit[i]) ? 'c' : strchr(g.program_short, lit[i]) ? 'p'
                       : strchr(g.arg_short, lit[i]) ? 'd' : 0;
                joined = kind && i + 1 < lit.size();
            }
        f.code_seen = f.code_seen || kind == 'c';
        if (kind && !joined) {
            f.interp_optarg = kind;
            f.next_code = kind == 'c';
        }
        if (kind == 'p' && joined) {
            names_program();
            runs_file("an interpreter runs a file");
        }
        if (g.stems == kInterpreters[0].stems && kind && kind != 'd' && joined)
            f.interp_operands = true;
        return;
    }
    /* an operand: the first is the script, unless code was given */
    const bool first = !f.interp_operands;
    f.interp_operands = true;
    if (first && g.first == 's' && !f.code_seen) {
        names_program(); /* its script */
        runs_file("an interpreter runs a script");
    }
}

/* A word is complete: what it makes of the simple command. */
void process_shell_scanner::end_word(frame &f)
{
    const std::string word = f.word, lit = f.lit;
    /* bash's {a,b} and {1..3}: a { alone ({}) expands to nothing else */
    const bool braces = f.brace && brace_expands(lit);
    /* a lone [ is no pattern: test's other name */
    const bool exact = (f.exact || word == "[") && !braces;
    /* what the word names is known, but for a pattern */
    const bool named = !f.expands && !braces;
    f.word.clear();
    f.lit.clear();
    f.exact = true;
    f.expands = false;
    f.brace = false;
    /* a value in the word itself is not before what the word names */
    f.placed_before = f.placed_nonplain;
    f.placed_nonplain = f.placed_nonplain || f.word_nonplain;
    f.word_nonplain = false;
    const bool valued = f.dbr_value;
    f.dbr_value = false;
    std::set<std::string> refs;
    refs.swap(f.refs);
    const unsigned word_hz = f.word_hz;
    const size_t value_end = f.value_end, glob_at = f.glob_at;
    std::vector<span> spans;
    spans.swap(f.spans);
    /* text of the word that the scanner does not read as the command gets it */
    const bool opaque = f.word_opaque || glob_at != std::string::npos || braces;
    f.word_hz = 0;
    f.value_end = f.glob_at = std::string::npos;
    f.word_opaque = false;
    /* the word names what runs: no value stands in it but a folder */
    auto names_program = [&]() { return program_word(lit, refs, word_hz, value_end, glob_at); };
    /* the words of an array, and of for after its name, are assigned to it */
    for (const group &g : f.groups)
        if (g.array) {
            flows(g.name, refs);
            assigned(g.name, lit);
        }
    if (f.for_words && !f.for_var.empty() && word != "in" && !word.empty()) {
        flows(f.for_var, refs);
        assigned(f.for_var, lit);
    }
    /* code of a program the scanner does not read that evaluates
       arithmetic (a shell's code is read word by word instead) */
    if (f.state == code && !f.dbracket && evaluates_arithmetic(lit)) {
        f.code_arith = true;
        if (f.code_value)
            refuse(kNestedArithmetic, true);
    }
    if (word.empty())
        return;
    f.bar_pending = false;
    if (f.redirect) {
        /* the file of a redirection: one that the command writes, or
           reads; >&3 writes what descriptor 3 opened */
        const bool descriptor = f.redirect == 3 && !lit.empty() && lit.find_first_not_of("0123456789") == std::string::npos;
        if ((f.redirect == 1 && lit != "/dev/null") || (descriptor && lit != "1" && lit != "2" && lit != "0")) {
            if (f.out_redirect)
                f.writes_file = true;
            else
                f.in_redirect = true;
        }
        if (f.redirect == 1 && lit.find('/') != std::string::npos)
            made_names_.insert(base_name(lit));
        f.out_redirect = false;
        f.redirect = 0;
        return;
    }
    const bool was_config = f.next_config;
    f.next_code = f.next_macro = f.next_config = false;
    /* a -- ends the options of the program that reads it: not a wrapper's
       (timeout --, nice -n 5 --), not set's, which makes the words after it
       positional parameters */
    if (exact && lit == "--" && !wraps(f.last_name))
        f.dashdash = true;
    if (f.dbracket) {
        if (word == "]]") {
            f.dbracket = false;
            f.state = data;
        }
        /* both operands of a numeric test are arithmetic: bash reads a
           name there as code */
        const bool numeric = exact && one_of(lit, {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"});
        /* the operands of a numeric test, and what -v names, are read as
           arithmetic: each name in them */
        if (numeric) {
            arith_names_in(f.dbr_prev_lit);
            for (const std::string &r : f.dbr_prev_refs)
                arith_name(r);
        }
        if (f.dbr_numeric || f.dbr_var)
            arith_names_in(lit);
        f.dbr_prev_refs = refs;
        if (numeric && f.dbr_prev_value)
            refuse("a value before a numeric test of [[ ]] must be a number", true);
        f.dbr_numeric = numeric;
        f.dbr_var = exact && one_of(lit, {"-v", "-R"});
        f.dbr_prev_value = valued;
        f.dbr_prev_lit = lit;
        return;
    }
    /* the words of case before a branch's commands: its word, "in" and the
       patterns; a reserved word only where a command could begin */
    if (!f.cases.empty() && f.cases.back() != case_body) {
        case_state &cs = f.cases.back();
        if (cs == case_subject) {
            cs = case_in;
        } else if (cs == case_in) {
            if (word == "in")
                cs = case_pattern;
            else
                refuse("a case without its in cannot be followed");
        } else if (cs == case_pattern && word == "esac") {
            f.cases.pop_back();
            close_group(f);
            f.state = data;
        } else {
            cs = case_pattern_more;
        }
        return;
    }
    const std::string base = lit.substr(lit.rfind('/') == std::string::npos ? 0 : lit.rfind('/') + 1);
    if (f.coproc_groups >= 0)
        ++f.coproc_words;
    /* a word that ends a wrapper's options is read again as the command's name */
    for (bool again = true; again;) {
    again = false;
    switch (f.state) {
    case name: {
        if (f.wrapper >= 0 && wrapper_word(f, word, lit, exact))
            break;
        /* reserved words: unquoted, and before any assignment or redirection */
        if (!f.prefix) {
            if (word == "esac" && !f.cases.empty()) {
                f.cases.pop_back();
                close_group(f);
                f.state = data;
                break;
            }
            if (word == "case") {
                open_group(f, false);
                f.cases.push_back(case_subject);
                f.state = data;
                break;
            }
            if (one_of(word, {"{", "if", "while", "until"})) {
                open_group(f, false);
                break;
            }
            if (one_of(word, {"for", "select"})) {
                open_group(f, false);
                f.state = data;
                f.for_words = true;
                break;
            }
            if (one_of(word, {"}", "fi", "done"})) {
                close_group(f);
                f.state = data;
                break;
            }
            if (word == "[[") {
                /* its operands may be arithmetic: followed to its ]] */
                f.dbracket = true;
                f.state = code;
                f.dbr_numeric = f.dbr_var = f.dbr_prev_value = false;
                f.dbr_prev_lit.clear();
                break;
            }
            if (word == "function") {
                f.state = func_name;
                break;
            }
            f.func_next = false;
            /* coproc: the command after it, or its NAME and a compound
               command, reads what the text writes to it */
            if (word == "coproc") {
                f.coproc_groups = (int)f.groups.size();
                f.coproc_words = 0;
            }
            if (leads_command(word))
                break;
        }
        if (f.prefix == 2 && (leads_command(word) || one_of(word, {"case", "esac", "[[", "function", "for", "select"}))) {
            /* bash reads it as a reserved word inside $(...), and as a
               command's name elsewhere */
            refuse("a reserved word after a redirection cannot be followed");
            break;
        }
        if (is_assignment(word)) {
            f.prefix = f.prefix ? f.prefix : 1;
            const std::string var = word.substr(0, word.find_first_of("+=["));
            assigned(var, lit.substr(lit.find('=') == std::string::npos ? lit.size() : lit.find('=') + 1));
            f.prefix_vars.insert(var);
            flows(var, refs);
            break;
        }
        /* a folder and a literal path: the program's name is known */
        const bool path_named = names_program() && !opaque;
        f.interp = true;
        /* a wrapper's option (env -i -S) is read as the wrapper's */
        if (!(exact && !lit.empty() && lit[0] == '-' && wraps(f.last_name)))
            f.last_name = lit;
        /* ./setup.sh, "$PWD/f.sh", a name a copy may have made, or any
           name once PATH is set */
        if (lit.find('/') != std::string::npos || !exact || made_names_.count(lit) || path_set_)
            runs_file("a program named " + (exact ? lit : std::string("by an expansion")) + " runs");
        if (named && one_of(lit, {"alias", "eval"}))
            aliases_ = true; /* what it defines is read as code in the lines after it */
        f.arith_words = named && lit == "let";
        if (f.arith_words)
            arithmetic_seen();
        if ((!exact && !path_named) || lit.empty() || lit[0] == '-') {
            /* a wrapper's option whose argument is a command (env -S) */
            f.next_code = exact && code_option(f.last_name, lit, false) == 1;
            f.state = code; /* a name the scanner cannot know, or a wrapper's option */
            f.code_unknown = true;
            arithmetic_seen(); /* $'declare' -i n */
            reads_input(f, d_plain);
            break;
        }
        if (code_funcs_.count(lit)) {
            /* a function of the text whose body runs what it reads: its
               words are its parameters, whose use the scanner did not read */
            runs_rest(f, false, false);
            f.code_unknown = true;
            break;
        }
        const int wrapper = wrapper_of(known_name(base));
        if (wrapper >= 0) {
            /* its options and operands, then the command */
            f.interp = false;
            f.wrapper = wrapper;
            f.wrap_ops = kWrappers[wrapper].operands;
            f.wrap_shell = kWrappers[wrapper].shell;
            f.wrap_optarg = f.wrap_dashdash = false;
            f.is_exec = base == "exec";
            f.xargs = f.xargs || base == "xargs";
            f.prefix = f.prefix ? f.prefix : 1;
            break;
        }
        const runner r = runner_of(base);
        f.ordinary = ordinary_program(base);
        if (r != runs_nothing) {
            command_runs(f, base, r);
        } else if (one_of(lit, {"declare", "typeset", "local", "export", "readonly"})) {
            /* names and assignments: an assigned value is data, but for -n
               and -i */
            f.interp = false;
            f.declaring = true;
            f.state = data;
        } else if (one_of(lit, {"read", "mapfile", "readarray", "getopts"})) {
            f.interp = false; /* its input is data, its words name variables */
            f.reads_names = true;
            f.state = data;
        } else if (one_of(lit, {".", "source"})) {
            /* the file it reads is code: the file's name is not */
            reads_input(f);
            f.state = data;
            f.sources = true;
        } else {
            f.interp = false;
            if (base == "find")
                f.state = find_args;
            else if (one_of(base, {"test", "[", "printf"}))
                f.state = test_args;
            else
                f.state = data;
        }
        break;
    }
    case func_name:
        f.state = name;
        f.func_next = true;
        f.func_name = lit;
        break;
    case shell_options:
        if (f.optarg) {
            /* --rcfile's file, -o's option */
            f.optarg = false;
            names_program();
            if (f.rcfile)
                runs_file("a shell reads its start-up file");
        } else if (!exact && value_end == std::string::npos) {
            f.state = code;
        } else if ((lit == "--" || lit == "-") && f.shell_s && !f.shell_c) {
            f.state = positional; /* sh -s --: the rest are its parameters, its code its input */
        } else if (lit == "--" || lit == "-") {
            f.state = shell_operand;
        } else if (lit.size() > 1 && (lit[0] == '-' || lit[0] == '+')) {
            if (lit[1] == '-') {
                f.optarg = f.rcfile = lit == "--rcfile" || lit == "--init-file";
            } else {
                f.shell_c = f.shell_c || lit.find('c') != std::string::npos;
                f.shell_s = f.shell_s || (lit[0] == '-' && lit.find('s') != std::string::npos);
                f.optarg = lit.find_first_of("oO") != std::string::npos;
            }
        } else {
            f.state = positional; /* the code of -c, or the script: the rest is its arguments */
            if (f.shell_c) {
                nested_shell(f, lit, spans, opaque);
            } else if (f.shell_s) {
                /* sh -s: its parameters; its code is what it reads */
                for (const std::string &r : refs)
                    f.positional_refs.insert(r);
            } else {
                names_program(); /* the script */
            }
        }
        break;
    case shell_operand:
        f.state = positional;
        names_program(); /* the script */
        break;
    case data:
    case find_args:
    case test_args: {
        if (f.for_words && f.for_var.empty()) {
            f.for_var = lit; /* for NAME in ... */
            break;
        }
        if (f.next_program) {
            f.next_program = false; /* hash -p: the program a name runs */
            names_program();
            break;
        }
        if (base_name(f.last_name) == "hash" && exact && lit.size() > 1 && lit[0] == '-' && lit.back() == 'p') {
            f.next_program = true;
            break;
        }
        if (f.sources) {
            f.sources = false;
            names_program(); /* the file that . reads */
            runs_file(". reads a file");
        }
        /* what the pipe carries, into a file */
        if ((base_name(f.last_name) == "tee" || base_name(f.last_name) == "sponge") && lit.compare(0, 1, "-") != 0)
            f.writes_file = true;
        if (base_name(f.last_name) == "dd" && lit.compare(0, 3, "of=") == 0)
            f.writes_file = true;
        /* a file the text may make: a program may be run by its name later */
        if (exact && lit.find('/') != std::string::npos)
            made_names_.insert(base_name(lit));
        /* coproc NAME { ...; }: NAME was no command, the body follows */
        if (f.coproc_groups >= 0 && f.groups.size() == (size_t)f.coproc_groups && f.coproc_words == 2 && named &&
            one_of(word, {"{", "if", "while", "until", "for", "select", "case"})) {
            if (one_of(word, {"{", "if", "while", "until"})) {
                open_group(f, false);
                f.state = name;
            } else {
                coproc_code_ = true; /* a body the scanner does not read as one: it may run what it reads */
            }
            break;
        }
        const bool var_word = f.var_next;
        f.var_next = false;
        if (var_word) {
            /* the name given to -v: bash evaluates its subscript, and
               printf -v sets it */
            if (f.last_name == "printf" && exact)
                read_names_.insert(lit);
            else if (!named)
                arith_names_in(lit);
            break;
        }
        if (f.declaring) {
            if (is_assignment(word)) {
                const std::string var = word.substr(0, word.find_first_of("+=["));
                const std::string text = lit.substr(lit.find('=') == std::string::npos ? lit.size() : lit.find('=') + 1);
                flows(var, refs);
                assigned(var, text);
                /* declare -n r=n: r is n */
                if (f.decl_code && exact)
                    flows(var, {text.substr(0, text.find('['))});
                if (f.decl_int)
                    arith_name(lit.substr(0, lit.find_first_of("+=[")));
                if (f.decl_assoc && exact && !assigned_names_.count(var))
                    f.assoc_pending.push_back(var);
            } else if (!exact) {
                arithmetic_seen(); /* an option it cannot tell: -i perhaps */
            } else if (lit.size() > 1 && (lit[0] == '-' || lit[0] == '+')) {
                f.decl_int = f.decl_int || lit.find('i') != std::string::npos;
                f.decl_code = f.decl_code || lit.find('n') != std::string::npos;
                /* only where it holds for the rest of the text: not in a
                   function, a subshell or a pipeline */
                f.decl_assoc = f.decl_assoc || (lit[0] == '-' && lit.find('A') != std::string::npos &&
                                                f.groups.empty() && stack_.size() == 1 && !f.fed && !f.andor);
            } else if (f.decl_int) {
                arith_name(lit.substr(0, lit.find_first_of("+=[")));
            } else if (f.decl_assoc && !assigned_names_.count(lit)) {
                /* declare -A m: its keys are words, not arithmetic (but for
                   a name that may be an array already: it stays one) */
                f.assoc_pending.push_back(lit);
            }
            break;
        }
        if (f.reads_names) {
            if (exact && !lit.empty() && lit[0] != '-')
                read_names_.insert(lit);
            break;
        }
        if (f.sudo && f.runuser) {
            /* runuser's options: -c takes a command, -u a user and the
               command after the options; with no -u its user and the
               words for its shell, as su */
            if (f.optarg) {
                f.optarg = false;
                break;
            }
            if (exact && lit.size() > 1 && lit[0] == '-' && lit != "--") {
                if (lit[1] == '-') {
                    f.runuser_u = f.runuser_u || lit == "--user" || lit.compare(0, 7, "--user=") == 0;
                    f.next_code = one_of(lit, {"--command", "--session-command"});
                    f.optarg = f.next_code || one_of(lit, {"--user", "--group", "--supp-group", "--shell",
                                                           "--whitelist-environment"});
                    break;
                }
                /* a cluster of flags; the first that takes an argument
                   takes the rest of the word, or the next word */
                for (size_t i = 1; i < lit.size(); ++i) {
                    if (!strchr("ugGswc", lit[i]))
                        continue;
                    f.runuser_u = f.runuser_u || lit[i] == 'u';
                    f.optarg = i + 1 == lit.size();
                    f.next_code = f.optarg && lit[i] == 'c';
                    break;
                }
                break;
            }
            if (!exact || !f.runuser_u) {
                /* its user: the words after it go to the user's shell */
                f.sudo = f.runuser = false;
                f.state = su_args;
                f.su_user = true;
                runs_rest(f, true, false);
                f.state = su_args;
                break;
            }
            if (lit == "--")
                break;
            f.sudo = f.runuser = false;
            /* the command runuser runs */
            f.state = name;
            f.prefix = 1;
            again = true;
            break;
        }
        if (f.sudo) {
            /* sudo's options, then the command */
            if (f.optarg) {
                f.optarg = false;
                break;
            }
            if (exact && lit.size() > 1 && lit[0] == '-') {
                if (lit == "--shell" || lit == "--login" ||
                    (lit[1] != '-' && lit.find_first_of("si") != std::string::npos)) {
                    runs_rest(f, false, false); /* through a shell, as one text */
                    f.sudo_shell = true;
                    break;
                }
                f.optarg = lit[1] != '-' && strchr("ughpCDrtUTR", lit.back());
                break;
            }
            f.sudo = false;
            /* the command sudo runs */
            f.state = name;
            f.prefix = 1;
            again = true;
            break;
        }
        /* printf '%s\n' and literal words: the lines it prints are known */
        if (f.last_name == "printf") {
            const bool literal = exact && value_end == std::string::npos && word_hz == 0;
            if (!f.dashdash)
                f.lines_known = literal && lit == "%s\\n";
            else if (!literal)
                f.lines_known = false;
            else
                f.lines += lit + "\n";
        }
        /* printf's operands after its format, test's operands: no option */
        if (f.last_name == "printf" && !(exact && !lit.empty() && lit[0] == '-'))
            f.dashdash = true;
        /* any word may name a program that runs the rest (time, setarch,
           strace, fakeroot, ... sh -c): no list of such wrappers is needed;
           the words of a program known to run none are its data */
        if (f.ordinary) {
            f.next_code = exact && !f.dashdash &&
                          (takes_command(lit, f.ordinary) || code_option(f.last_name, lit, false) == 1);
            f.next_macro = exact && !f.dashdash && code_option(f.last_name, lit, false) == 2;
            /* bash evaluates the subscript of a name given to -v */
            f.var_next = f.state == test_args && exact && one_of(lit, {"-v", "-R"});
            break;
        }
        if (!named) {
            /* it may name anything: what the rest is, is not known */
            runs_rest(f, false, false, true, d_plain);
            f.code_unknown = true;
            break;
        }
        if (one_of(lit, {"alias", "eval"}))
            aliases_ = true;
        if (code_funcs_.count(lit)) {
            runs_rest(f, false, false);
            f.code_unknown = true;
            break;
        }
        if (runner_of(base) != runs_nothing) {
            f.last_name = lit; /* the options after it are its own (ssh -o) */
            command_runs(f, base, runner_of(base));
            break;
        }
        if (exact && wraps(lit))
            f.last_name = lit; /* so are a wrapper's (wrap env -S) */
        if (exact && ordinary_program(base)) {
            f.ordinary = true; /* a program that a wrapper before it runs */
            f.dashdash = false; /* a -- before it was the wrapper's */
            f.last_name = lit;
        }
        /* find's own predicates take no command but -exec and its kin */
        f.next_code = exact && !f.dashdash && f.state != find_args &&
                      (takes_command(lit, f.ordinary) || code_option(f.last_name, lit, false) == 1);
        f.next_config = exact && !f.dashdash && !was_config && code_option(f.last_name, lit, false) == 3;
        if (f.state == find_args && one_of(lit, {"-exec", "-execdir", "-ok", "-okdir"})) {
            /* the command that find runs: the words before it are find's */
            f.state = name;
            f.prefix = 1;
            f.placed_nonplain = false;
        }
        break;
    }
    case su_args:
        /* su's options, its user, then the words its shell gets */
        for (const std::string &r : refs)
            for (unsigned forbidden : f.nested)
                demand(r, forbidden);
        if (f.optarg) {
            f.optarg = false;
        } else if (f.su_code) {
            /* the code of -c: the words after the user are its parameters */
            f.su_code = false;
            if (!f.nested_seen)
                nested_shell(f, lit, spans, opaque);
        } else if (exact && !f.dashdash && lit.size() > 1 && lit[0] == '-') {
            f.su_code = one_of(lit, {"-c", "--command", "--session-command"});
            f.next_code = one_of(lit, {"-s", "--shell"}); /* the shell it runs */
            f.optarg = one_of(lit, {"-g", "--group", "-G", "--supp-group", "-w", "--whitelist-environment"});
        } else if (lit != "-") {
            f.su_user = true;
        }
        break;
    case runner_data:
        if (f.tmux && exact && lit == ";") {
            f.state = code; /* tmux's next command */
        } else if (f.args_only) {
            /* sed's script or awk's program: the first word that is no
               option, or the word after -e; after -f a file holds it */
            if (f.optarg) {
                f.optarg = false;
            } else if (f.next_script) {
                f.next_script = false;
                f.script_seen = true;
            } else if (exact && !f.dashdash && lit.size() > 1 && lit[0] == '-') {
                if (lit.compare(0, 2, "--") == 0) {
                    f.script_seen = f.script_seen || lit.compare(0, 6, "--expr") == 0 || lit.compare(0, 6, "--file") == 0;
                    if (lit.compare(0, 6, "--file") == 0)
                        reads_input(f);
                    f.next_script = one_of(lit, {"--expression", "--source"});
                } else if (lit.find('f') != std::string::npos) {
                    reads_input(f); /* -f - reads the script from the input */
                    runs_file("sed or awk reads its script from a file");
                    f.script_seen = true;
                    f.optarg = lit.back() == 'f';
                } else {
                    f.next_script = strchr("ev", lit.back()) != nullptr;
                    f.optarg = lit.back() == 'F';
                    f.script_seen = f.script_seen || (lit.size() > 2 && lit[1] == 'e');
                }
            } else if (!f.script_seen) {
                f.script_seen = true;
            }
        }
        break;
    case positional:
        for (const std::string &r : refs)
            for (unsigned forbidden : f.nested)
                demand(r, forbidden);
        if (f.shell_s && !f.shell_c)
            f.positional_refs.insert(refs.begin(), refs.end());
        break;
    case code:
        if (f.shell_words && !f.dbracket && !(f.shell_words == 2 && exact && lit.size() > 1 && lit[0] == '-')) {
            /* eval's words, trap's action: shell code of this text; what
               it asks of the positional parameters, it asks of this
               text's */
            if (f.shell_words == 2)
                f.shell_words = 0;
            unsigned any = 0;
            for (unsigned forbidden : code_word(lit, spans, opaque, &any, true))
                demand("@", forbidden);
        } else if (!f.dbracket && !f.code_unknown && !spans.empty() && spans[0].at == 0) {
            /* a word that a value begins, of a program known to run code:
               it may name what runs */
            names_program();
        }
        if (f.tmux && exact && one_of(lit, {"set-environment", "setenv", "show-environment", "showenv", "kill-server",
                                            "kill-session", "has-session", "has", "list-sessions", "ls"}))
            f.state = runner_data; /* these run nothing */
        /* ssh -o KEY=VALUE: a key that names a command takes no value */
        if (exact && !f.dbracket && !was_config && !f.dashdash) {
            const int kind = code_option(f.last_name, lit, false);
            f.next_code = kind == 1;
            f.next_config = kind == 3;
        }
        break;
    case interp_args:
        interpreter_word(f, lit, exact, names_program);
        break;
    }
    }
    f.cmd_refs.insert(refs.begin(), refs.end());
}

void process_shell_scanner::end_op(frame &f)
{
    /* dash ends the body at the delimiter's lines, bash never */
    if (f.reading.delimiter.find('\n') != std::string::npos)
        refuse("the word that ends a here-document holds a line break, which the shells read differently");
    f.reading.expanded = !f.op_quoted;
    f.reading.code = f.interp || f.state == name;
    f.reading.args = f.xargs;
    f.pending.push_back(f.reading);
    f.reading = here_op();
    f.op = 0;
    f.op_quoted = false;
    f.op_quote = 0;
    f.redirect = 0;
}

void process_shell_scanner::lex_command(frame &f, char c, bool dollar)
{
    if (f.fresh) {
        f.fresh = false;
        if (c == '(') {
            /* $((: arithmetic */
            f.k = arithmetic;
            return;
        }
    }
    if (f.amp) {
        f.amp = false;
        if (c == '>') { /* bash's &> */
            f.amp_redirect = true;
            f.out_redirect = true;
            f.redirect = 1;
            f.redirect_op = true;
            f.word_start = true;
            return;
        }
        end_command(f);
        reset_feed(f); /* the command after && or & is not fed */
        f.andor = c == '&'; /* && , or a command in the background */
        if (c == '&')
            return;
    }
    const bool after_redirect = f.redirect_op;
    f.redirect_op = false;
    const bool after_paren = f.paren;
    f.paren = false;
    const bool after_semi = f.semi;
    f.semi = false;
    const bool after_bar = f.bar;
    f.bar = false;
    if (f.empty_parens && c != ')' && !is_blank(c))
        f.empty_parens = false;
    /* inside [[ ]], ( ) && || < > and line breaks are its own operators */
    if (f.dbracket && !f.escaped && !f.comment && f.op == 0 && c && strchr("()&|<>\n", c) &&
        !(dollar && c == '(')) { /* but $( */
        end_word(f);
        f.word_start = true;
        return;
    }
    if (f.comment) {
        if (c != '\n')
            return;
        f.comment = false;
    }
    /* the word after "<<": the delimiter, quoted when any part of it is */
    if (f.op == 4) {
        const bool escapes = f.op_quote != '\''; /* none inside '...' */
        if (escapes && f.escaped) {
            f.escaped = false;
            f.reading.delimiter += c;
            return;
        }
        if (escapes && c == '\\') {
            f.op_quoted = f.escaped = true;
            return;
        }
        if (f.op_quote) {
            if (c == f.op_quote)
                f.op_quote = 0;
            else
                f.reading.delimiter += c;
            return;
        }
        if (c == '\'' || c == '"') {
            f.op_quoted = true;
            f.op_quote = c;
            return;
        }
        if (c == '$' || c == '`') {
            refuse("an expansion in the word that ends a here-document cannot be followed");
            return;
        }
        if (!ends_word(c)) {
            f.reading.delimiter += c;
            return;
        }
        end_op(f);
    } else if (f.op == 2 || f.op == 3) {
        if (f.op == 2 && c == '-') {
            f.reading.strip_tabs = true;
            f.op = 3;
            return;
        }
        if (f.op == 2 && c == '<') {
            f.op = 0; /* "<<<" of other shells: no here-document, a here-string */
            f.redirect = 2;
            return;
        }
        if (is_blank(c)) {
            f.op = 3;
            return;
        }
        if (c != '\n') {
            f.op = 4;
            lex_command(f, c, false);
            return;
        }
        f.op = 0;
    } else if (f.op == 1) {
        f.op = c == '<' ? 2 : 0;
        if (f.op == 2)
            return;
    }

    if (f.escaped) {
        f.escaped = false;
        f.word += kNotPlain;
        f.lit += c;
        return;
    }
    bool at_start = f.word_start;
    f.word_start = false;
    switch (c) {
    case '\\':
        f.escaped = true;
        f.word += kNotPlain;
        return;
    case '\'':
    case '"':
        f.word += kNotPlain;
        if (dollar && c == '\'') {
            push(ansi_quoted, false);
            return;
        }
        push(c == '\'' ? single_quoted : double_quoted, false);
        return;
    case '`':
        f.word += kNotPlain;
        f.exact = false;
        f.expands = true;
        push(backquoted, false);
        return;
    case '#':
        if (at_start) {
            f.comment = true;
            return;
        }
        break;
    case '$':
        if (dollar)
            return; /* $$: the process number, complete */
        f.word += kNotPlain;
        f.exact = false;
        f.expands = true;
        f.dollar = true;
        return;
    case '(':
    case '{':
    case '[':
        if (dollar) {
            /* $(...), ${...}, $[...]: part of the word */
            push_dollar(c);
            return;
        }
        if (c == '(' && after_redirect && (f.redirect_char == '<' || f.redirect_char == '>')) {
            /* bash's <(...) and >(...): a command whose output (or input)
               is a file, the word */
            f.redirect = f.redirect_before;
            f.op = 0;
            f.word += kNotPlain; /* a file's name, never a program's */
            const bool out = f.redirect_char == '>';
            const unsigned fed = f.cmd_hz | (f.fed ? f.pipe_hz : 0) | func_hz_;
            push(command, true);
            frame &p = stack_.back();
            p.procsub = out ? '>' : '<';
            p.fresh = false;
            if (out) {
                /* what the command writes is its input */
                p.fed = true;
                p.pipe_hz = fed;
                open_group(p, false);
            }
            return;
        }
        if (c == '{')
            f.brace = true; /* bash's {a,b} */
        if (c == '[') {
            f.exact = false;
            f.glob_at = f.lit.size();
        }
        break;
    case '*':
    case '?':
        f.exact = false;
        f.glob_at = f.lit.size();
        break;
    default:
        break;
    }
    if (!ends_word(c)) {
        f.word += c;
        f.lit += c;
        return;
    }
    if (!f.cases.empty() && f.cases.back() != case_body) {
        /* case's word, its "in", its patterns: blanks, line breaks, | and
           the ( and ) around a pattern */
        end_word(f);
        f.word_start = true;
        if (f.cases.empty() || f.cases.back() == case_body)
            ; /* esac, or past it */
        else if (is_blank(c) || c == '\n')
            return;
        else if (c == ')' && f.cases.back() >= case_pattern) {
            f.cases.back() = case_body;
            end_command(f);
            return;
        } else if (c == '(' && f.cases.back() == case_pattern) {
            f.cases.back() = case_pattern_more;
            return;
        } else if (c == '|' && f.cases.back() == case_pattern_more) {
            return;
        } else if (c == '&' && after_semi) {
            return; /* bash's ;;& */
        } else {
            refuse("a case that the scanner cannot follow");
            return;
        }
    }
    if (c == '<' || c == '>') {
        /* a redirection: a number before it is its descriptor, the word
           after it a file, neither an argument */
        bool digits = !f.word.empty() && f.word.find_first_not_of("0123456789") == std::string::npos;
        if (digits || after_redirect) {
            f.word.clear();
            f.lit.clear();
            f.exact = true;
        } else {
            end_word(f);
        }
        if (f.state == name)
            f.prefix = 2; /* no reserved word after it, but for bash inside $(...) */
        f.word_start = true;
        f.out_redirect = (after_redirect && f.out_redirect) || c == '>';
        f.redirect_before = after_redirect ? f.redirect_before : f.redirect;
        f.redirect_char = after_redirect ? 0 : c;
        f.redirect = 1;
        f.redirect_op = true;
        if (c == '<' && !after_redirect)
            f.op = 1;
        return;
    }
    if ((c == '&' || c == '|') && after_redirect) {
        f.word_start = true; /* >&, <&, >| */
        if (c == '&')
            f.redirect = 3; /* bash expands the word of >& once more */
        return;
    }
    /* bash's NAME=( ... ): the words are the array's */
    const std::string array =
        c == '(' && !f.word.empty() && f.word.back() == '=' && is_assignment(f.word)
            ? f.word.substr(0, f.word.find_first_of("+=[")) : std::string();
    end_word(f);
    f.word_start = true;
    switch (c) {
    case '(':
        if (after_paren) {
            /* bash's (( )): arithmetic, where dash reads two subshells; a
               value inside is a number, which either keeps as data */
            --f.parens;
            if (!f.groups.empty())
                f.groups.pop_back();
            f.empty_parens = false;
            push(arithmetic, false);
            return;
        }
        f.paren = true;
        ++f.parens;
        /* coproc NAME ( ... ): the subshell is the coprocess */
        f.coproc_paren = f.coproc_groups >= 0 && f.groups.size() == (size_t)f.coproc_groups;
        end_command(f);
        f.coproc_paren = false;
        open_group(f, true);
        f.groups.back().array = !array.empty();
        f.groups.back().name = array.empty() ? f.groups.back().name : array;
        f.empty_parens = true;
        f.bar_pending = false;
        return;
    case ')':
        if (f.parens > 0) {
            --f.parens;
            end_command(f);
            if (f.empty_parens) {
                /* name(): a function's body follows */
                if (!f.groups.empty())
                    f.groups.pop_back();
                f.func_next = true;
                f.func_name = f.last_name;
                f.empty_parens = false;
            } else {
                close_group(f);
                f.state = data;
            }
            return;
        } else if (!f.cases.empty()) {
            refuse("a ) inside case cannot be followed");
            return;
        } else if (f.substitution) {
            close_substitution();
            return;
        }
        end_command(f);
        return;
    case '\n': {
        end_command(f);
        std::vector<here_op> pending;
        pending.swap(f.pending);
        f.command_docs = 0;
        /* its pipeline runs what it prints, or goes on in the next line */
        if (f.pipe_interp || f.bar_pending)
            for (here_op &op : pending)
                op.code = true;
        if (!f.bar_pending) {
            reset_feed(f);
            f.pipe_interp = false;
        }
        /* the first body is read first */
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            push(here_document, false);
            stack_.back().doc = *it;
        }
        return;
    }
    case ';':
        if (after_semi && !f.cases.empty() && f.cases.back() == case_body) {
            /* ;; ends a branch: a pattern follows */
            end_command(f);
            f.cases.back() = case_pattern;
            f.state = data;
            f.semi = true;
            return;
        }
        end_command(f);
        f.semi = true;
        f.bar_pending = false;
        f.andor = false;
        reset_feed(f);
        return;
    case '|':
        if (after_bar) {
            reset_feed(f); /* || */
            f.bar_pending = false;
            f.andor = true;
        } else {
            f.pipe_hz |= f.cmd_hz;
            f.pipe_refs.insert(f.cmd_refs.begin(), f.cmd_refs.end());
            /* what it prints, when printf '%s\n' prints only literal words */
            f.pipe_lines_known = f.lines_known && f.pipe_hz == 0 && f.pipe_refs.empty() && !f.fed;
            f.pipe_lines = f.lines;
            f.fed = true;
            f.bar = true;
            f.bar_pending = true;
        }
        end_command(f);
        return;
    case '&':
        if (after_bar)
            return; /* bash's |& */
        if (after_semi && !f.cases.empty() && f.cases.back() == case_body) {
            /* bash's ;& */
            f.cases.back() = case_pattern;
            f.state = data;
            return;
        }
        f.amp = true;
        f.bar_pending = false;
        return;
    default:
        return;
    }
}

bool process_shell_scanner::option_start() const
{
    /* xargs makes words of a line of its here-document or here-string */
    for (size_t h = stack_.size(); h-- > 0;)
        if (stack_[h].k == here_document)
            return stack_[h].doc.args;
    /* the word that a quoted text or a ${...} is part of */
    size_t i = stack_.size() - 1;
    while (i > 0 && (stack_[i].k == single_quoted || stack_[i].k == double_quoted || stack_[i].k == braced ||
                     stack_[i].k == ansi_quoted))
        --i;
    const frame &o = stack_[i];
    if (o.k == command && o.redirect == 2 && o.xargs)
        return true;
    if (o.k != command || o.comment || o.redirect || o.op || o.dashdash || o.dbracket ||
        std::min(o.lit.size(), ref_lit_) > 0)
        return false;
    if ((!o.cases.empty() && o.cases.back() != case_body) || o.for_words || o.declaring || o.reads_names ||
        o.var_next || is_assignment(o.word))
        return false;
    /* echo has no option that does anything but print; [ and test take
       operands that begin with - */
    const std::string base = o.last_name.substr(o.last_name.rfind('/') == std::string::npos ? 0 : o.last_name.rfind('/') + 1);
    if (base == "echo")
        return false;
    switch (o.state) {
    case data:
    case find_args:
    case code:
    case runner_data:
    case shell_options:
    case su_args:
        return true;
    case test_args:
        return !one_of(base, {"[", "test"});
    case interp_args:
        return !o.interp_operands && !o.interp_optarg;
    case name:
        /* a wrapper's option or operand */
        return o.wrapper >= 0 && !o.wrap_optarg && !o.wrap_dashdash;
    default:
        /* a program's name, a shell's positional parameters (its code
           says what it makes of them) */
        return false;
    }
}

/* Whether a value placed here could be read as code by someone: then only
   a plain value may stand here. With number_only, whether bash's
   arithmetic may read it, which evaluates a name in it again, as code:
   then only a number may stand here. */
bool process_shell_scanner::code_here(bool number_only, std::string *why, bool reference) const
{
    const bool any = !number_only;
    if (any && aliases_) {
        *why = "an alias or eval before it may make any word of the text code";
        return true;
    }
    if (coproc_code_) { /* a plain value, too, may name a program there */
        *why = "a coprocess before it runs what it reads, and a command may write the value to it";
        return true;
    }
    if (any && output_code_) {
        *why = "exec hands the output of the commands after it to a program that runs code";
        return true;
    }
    for (size_t i = stack_.size(); i-- > 0;) {
        const frame &f = stack_[i];
        switch (f.k) {
        case arithmetic:
            *why = "it would stand in arithmetic";
            return true;
        case braced:
            if (f.arith || f.closing) {
                *why = "it would stand in a subscript or an offset of ${...}, which bash evaluates";
                return true;
            }
            if (any && !reference) {
                *why = "it would stand in ${...}";
                return true;
            }
            break;
        case ansi_quoted:
            if (any) {
                *why = "it would stand in $'...'";
                return true;
            }
            break;
        case here_document:
            /* code the scanner does not read: a plain value there, too,
               may name a program */
            if (f.doc.code && (any || !f.doc.shell)) {
                /* a shell's code is read at its end, with the value where
                   it stands */
                *why = "it would stand in a here-document that a command may read as code";
                return true;
            }
            if (any && f.doc.args) {
                *why = "it would stand in a here-document that xargs makes words of";
                return true;
            }
            break;
        case command: {
            if (f.redirect == 2 && (f.interp || f.state == name)) {
                *why = "it would stand in a here-string that a command may read as code";
                return true;
            }
            if (any && f.redirect == 2 && f.xargs) {
                *why = "it would stand in a here-string that xargs makes words of";
                return true;
            }
            if (any && f.redirect == 3) {
                *why = "it would stand after >& or <&, which bash expands twice";
                return true;
            }
            if (any && f.procsub == '<' && i > 0 && stack_[i - 1].k == command) {
                const frame &p = stack_[i - 1];
                if (p.interp || p.state == name || p.state == code || p.state == shell_options ||
                    p.state == shell_operand) {
                    *why = "it would stand in <(...), whose file a program that runs code may read";
                    return true;
                }
            }
            if (any && f.feeds_code) {
                *why = "it would stand in a command whose output a program in >(...) may run";
                return true;
            }
            if (f.redirect)
                break;
            if (f.amp_redirect) {
                *why = "it would follow &>, which dash reads as & and > (the word after the file is a new "
                       "command there): write >FILE 2>&1";
                return true;
            }
            /* a program's name is code too: no value at all; nor in a
               configuration key's place, or after a key that names one */
            const bool args = f.state == data || f.state == find_args || f.state == test_args ||
                              f.state == su_args || f.state == interp_args || (f.state == code && !f.dbracket);
            size_t arg_at = 0;
            const int option = args || f.state == name ? code_option(f.last_name, f.lit, true, &arg_at) : 0;
            if (f.next_code || (f.next_config && f.lit.empty()) || (args && joins_command(f.lit, f.ordinary)) ||
                option == 1 || (option == 3 && arg_at == f.lit.size())) {
                *why = "it would be the argument of an option that names a command or a program to run (hand the "
                       "value to that command as a shell's positional parameter)";
                return true;
            }
            if (f.args_only && f.state == runner_data && !f.optarg &&
                (f.next_script || (!f.script_seen && (f.lit.empty() || f.lit[0] != '-')) ||
                 (f.lit.size() > 1 && f.lit[0] == '-' && f.lit[1] != '-' && strchr("ev", f.lit[1])) ||
                 f.lit.compare(0, 13, "--expression=") == 0)) {
                *why = "it would stand in a sed script or an awk program, which are code (a value goes to awk in "
                       "its environment, read with ENVIRON and put in with index() and substr(): sub() and gsub() "
                       "read & and \\ in it)";
                return true;
            }
            if (f.state == interp_args && !f.interp_optarg) {
                /* an interpreter's code: an option's joined argument, or
                   an operand that its grammar reads as code */
                const interpreter_grammar &g = kInterpreters[f.grammar];
                bool code = false;
                if (!f.interp_operands && !f.dashdash && f.lit.size() > 1 && f.lit[0] == '-') {
                    const size_t eq = f.lit.find('=');
                    if (eq != std::string::npos)
                        code = in_list(g.code_long, f.lit.substr(0, eq));
                    else if (f.lit[1] != '-')
                        for (size_t i = 1; i < f.lit.size(); ++i) {
                            code = strchr(g.code_short, f.lit[i]) != nullptr;
                            if (code || strchr(g.program_short, f.lit[i]) || strchr(g.arg_short, f.lit[i]))
                                break;
                        }
                } else {
                    const char kind = f.interp_operands ? g.rest : g.first;
                    code = kind == 'c' || (f.lit.compare(0, 1, "+") == 0 && in_list(g.stems, "vim"));
                    if (any && kind == 'm' && is_assignment(f.word)) {
                        *why = "it would stand in a variable of make, which expands what it holds as make's code "
                               "(give it to make in its environment, read with $(value NAME), which takes it as it "
                               "is)";
                        return true;
                    }
                }
                if (code) {
                    *why = "it would stand in the code of an interpreter (hand the value to the code in its "
                           "environment or as an argument that the code reads)";
                    return true;
                }
            }
            if (f.var_next || f.reads_names ||
                (f.state == test_args && f.lit.size() >= 2 && f.lit.compare(0, 2, "-v") == 0) ||
                (f.declaring && (f.decl_code || f.word.find('=') == std::string::npos))) {
                /* a value never names a variable: not even a plain one
                   (PATH=..., BASH_ENV) */
                *why = "it would name a variable, whose subscript bash evaluates";
                return true;
            }
            if (f.state == name && f.word.find('[') != std::string::npos &&
                f.word.find('=') == std::string::npos && !assoc_names_.count(f.word.substr(0, f.word.find('[')))) {
                *why = "it would stand in the subscript of an array that bash evaluates";
                return true;
            }
            if (f.arith_words) {
                *why = "it would stand in the arithmetic of let";
                return true;
            }
            if (is_assignment(f.word)) {
                /* code, or a program or file that runs: no value at all
                   but for the prompts', whose code a plain value cannot hold */
                const std::string var = f.word.substr(0, f.word.find_first_of("+=["));
                if (runs_variable(var) &&
                    (any || !one_of(var, {"PS0", "PS1", "PS2", "PS3", "PS4", "IFS", "SHELLOPTS", "BASHOPTS", "MAKEFLAGS",
                                          "MFLAGS", "GNUMAKEFLAGS"}))) {
                    *why = "it would be assigned to " + var + ", which a shell or a program reads as code or as "
                           "a program to run";
                    return true;
                }
            }
            if (f.dbracket && (f.dbr_numeric || (any && f.dbr_var))) {
                *why = f.dbr_numeric ? "it would stand in a numeric test of [[ ]]"
                                     : "it would name a variable in [[ ]], whose subscript bash evaluates";
                return true;
            }
            /* a shell's words before its script or the code of its -c:
               the script's path is no code */
            const bool script = (f.state == shell_options && !f.shell_c && !f.optarg) || f.state == shell_operand;
            if (any && !f.dbracket && !script && (f.state == code || f.state == shell_options || f.su_code)) {
                *why = "it would stand in the code of a nested interpreter, or where the scanner cannot tell "
                       "(hand it to the code as a shell's positional parameter, sh -c '... \"$1\"' sh VALUE, or "
                       "in an environment variable)";
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return false;
}

bool process_shell_scanner::place(const std::string &value, const std::string &var, std::string *out,
                                  std::string *why)
{
    if (held_backslash_ && !lost_) {
        held_backslash_ = false;
        lex('\\');
    }
    const bool plain = is_plain(value);
    wants_variable_ = false;
    if (lost_) {
        /* the context is not known: only a text that is the same anywhere */
        if (broke_out_ || !plain || !var.empty()) {
            *why = why_;
            return false;
        }
        *out = value;
        return true;
    }
    const frame &f = stack_.back();
    if (f.dollar || f.escaped) {
        *why = f.dollar ? "it would follow a bare $" : "it would follow a backslash";
        return false;
    }
    if (!plain && code_here(false, why)) {
        *why += ", where only a plain value (letters, digits, \"_-./:,+=@%\") may stand";
        return false;
    }
    const bool number = is_number(value);
    if (!number && code_here(true, why)) {
        *why += ", where only a number (digits, an optional sign) may stand";
        return false;
    }
    std::string text;
    switch (f.k) {
    case backquoted:
    case command:
        if (f.op >= 2) {
            *why = "it would stand in the word that ends a here-document";
            return false;
        }
        if (f.comment && value.find('\n') != std::string::npos) {
            *why = "a line break of it would end the comment it stands in";
            return false;
        }
        text = var.empty() ? process_shell_quote(value) : "\"$" + var + "\"";
        break;
    case single_quoted:
        /* out of the quotes and back in */
        if (!var.empty())
            text = "'\"$" + var + "\"'";
        else
            for (char c : value)
                text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        break;
    case double_quoted:
        text = var.empty() ? escape(value, "\"\\$`") : "${" + var + "}";
        break;
    case here_document:
        if (f.doc.expanded) {
            text = var.empty() ? escape(value, "\\$`") : "${" + var + "}";
        } else if (var.empty()) {
            text = value;
        } else {
            *why = "a hidden value cannot stand in a here-document that is not expanded";
            return false;
        }
        break;
    case arithmetic:
    case braced:
        text = var.empty() ? value : "${" + var + "}";
        break;
    case ansi_quoted:
        if (!var.empty()) {
            *why = "a hidden value cannot stand in $'...'";
            return false;
        }
        text = value;
        break;
    }
    const int b = backquote_frame();
    if (b >= 0)
        text = escape(text, b > 0 && stack_[(size_t)b - 1].k == double_quoted ? "\\$`\"" : "\\$`");
    /* a backslash of the quoting after a byte from 0x80 up: in Big5, GBK
       or Shift_JIS the shell would read the two as one character */
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\\' && (i ? (unsigned char)text[i - 1] : last_) >= 0x80) {
            wants_variable_ = true;
            *why = "a character of it could take the backslash after it in a locale such as Big5";
            return false;
        }
    /* the text read back must leave the shell where it was: anything else
       would be a value read as code */
    const size_t depth = stack_.size();
    const kind k = f.k;
    const bool comment = f.comment;
    /* the word a hidden value joins holds the value, though the text
       refers to a variable */
    size_t owner = depth - 1;
    if ((k == single_quoted || k == double_quoted) && depth > 1)
        owner = depth - 2;
    const bool known = stack_[owner].k == command && !comment;
    const std::string lit = stack_[owner].lit + value;
    const bool exact = stack_[owner].exact, expands = stack_[owner].expands;
    /* where a value that is not plain stands, for the words after it */
    const frame &o = stack_[owner];
    const bool any_word = (o.k == command || o.k == backquoted) && !comment && !o.redirect;
    const bool in_word = any_word && !plain;
    const bool assigned = in_word && is_assignment(o.word);
    const bool prefix = assigned && o.state == name;
    /* the variable it is assigned to, which bash's arithmetic may read
       later by its name */
    std::string variable;
    if (any_word && o.for_words && !o.for_var.empty())
        variable = o.for_var;
    else if (any_word && (o.state == name || o.state == code || o.declaring) && is_assignment(o.word))
        variable = o.word.substr(0, o.word.find_first_of("+=["));
    for (size_t i = 0; any_word && variable.empty() && i < o.groups.size(); ++i)
        if (o.groups[i].array)
            variable = o.groups[i].name;
    /* a key of an array (m[KEY]=...): ${!m[@]} gives it */
    if (any_word && variable.empty() && o.state == name && o.word.find('=') == std::string::npos &&
        o.word.find('[') != std::string::npos && o.word.find('[') > 0 &&
        is_assignment(o.word.substr(0, o.word.find('[')) + "="))
        variable = o.word.substr(0, o.word.find('['));
    const unsigned hz = hazards_of(value);
    if ((hz & h_dash) && option_start()) {
        *why = "it would begin a word, which a program reads as an option (write -- before it, after which it is "
               "an operand)";
        return false;
    }
    if (any_word && value.find('%') != std::string::npos &&
        (o.next_macro || (!o.dashdash && code_option(o.last_name, o.lit, true) == 2))) {
        *why = "rpm expands % in it as a macro, which may run a command (%( ))";
        return false;
    }
    if (any_word && o.state == positional && o.shell_s && !o.shell_c)
        stack_[owner].positional_hz |= hz; /* sh -s: its code, read later, says what it makes of them */
    /* a nested shell's parameter: what its code makes of it */
    for (unsigned forbidden : any_word && (o.state == positional || o.state == su_args) ? o.nested
                                                                                         : std::vector<unsigned>())
        if (hz & forbidden) {
            *why = forbidden == d_program
                       ? "the nested shell's code runs its parameter as a program or a file of code, where no value "
                         "may stand (name the program in the code, and hand it the value as an argument)"
                   : (forbidden & r_input)
                       ? "the nested shell's code hands its parameters through a pipe or a here-document to a "
                         "program that runs what it reads: only a number may go there"
                   : (hz & forbidden & h_nonnumber)
                       ? "the nested shell's code reads its parameters in arithmetic or evaluates them, where "
                         "bash runs a name as code: only a number may go there (do the arithmetic with expr, "
                         "sh -c 'n=$(expr \"$1\" + 1)' sh VALUE, which takes a number only)"
                   : (hz & forbidden & h_nonplain)
                       ? "the nested shell's code runs its parameters as code or as names, or cannot be "
                         "followed: only a plain value may go there (keep the parameter in a quoted word, "
                         "\"$1\", of a program that does not run its words)"
                       : "the nested shell's code puts its parameter at the start of a word that a program reads as "
                         "an option, and the value begins with - (write -- before \"$1\" in the code)";
            return false;
        }
    if (o.ed && o.state == runner_data && !value.empty() && value[0] == '!' && o.lit.empty()) {
        *why = "it would begin ed's file name with !, which ed runs as a command";
        return false;
    }
    placed_ |= hz;
    if (!variable.empty() && !taint(variable, hz, why))
        return false;
    /* what a substitution prints goes into the word around it: an
       assignment there holds the value (n=$(printf %s VALUE)) */
    for (size_t i = owner; i-- > 0;) {
        const frame &e = stack_[i];
        if (e.k == here_document || e.k == arithmetic)
            break;
        if (e.k != command || e.comment || e.redirect)
            continue;
        std::string outer;
        if (e.for_words && !e.for_var.empty())
            outer = e.for_var;
        else if ((e.state == name || e.declaring) && is_assignment(e.word))
            outer = e.word.substr(0, e.word.find_first_of("+=["));
        for (size_t g = 0; outer.empty() && g < e.groups.size(); ++g)
            if (e.groups[g].array)
                outer = e.groups[g].name;
        if (!outer.empty() && !taint(outer, hz, why))
            return false;
    }
    if (!is_number(value)) {
        if (any_word && o.state == code && !o.dbracket) {
            if (o.code_arith || evaluates_arithmetic(o.lit)) {
                *why = kNestedArithmetic;
                return false;
            }
            stack_[owner].code_value = true;
        }
    }
    check_flows();
    if (broke_out_) {
        *why = why_;
        return false;
    }
    const bool argument = in_word && (o.state == data || o.state == find_args || o.state == test_args);
    placing_ = true;
    feed(text);
    placing_ = false;
    if (lost_ || stack_.size() != depth || stack_.back().k != k || stack_.back().comment != comment) {
        refuse(why_.empty() ? "it cannot be quoted where it stands" : why_, true);
        *why = why_;
        return false;
    }
    if (known && !var.empty()) {
        stack_[owner].lit = lit;
        stack_[owner].exact = exact;
        stack_[owner].expands = expands;
    }
    stack_[owner].placed_prefix = stack_[owner].placed_prefix || prefix;
    mark_values(hz, &value);
    body_span(hz, &value, nullptr, value.size());
    /* its text flows out of every substitution around it */
    for (size_t i = 0; i <= owner && i < stack_.size(); ++i)
        if (stack_[i].k == command || stack_[i].k == backquoted) {
            stack_[i].cmd_hz |= hz;
            if (i < owner || !stack_[i].redirect)
                stack_[i].content_hz |= hz;
        }
    /* a here-document of a command that writes a file */
    for (size_t i = 0; i < stack_.size(); ++i)
        if (stack_[i].k == here_document && stack_[i].doc.writes)
            wrote_hz_ |= hz;
    stack_[owner].word_nonplain = stack_[owner].word_nonplain || argument;
    stack_[owner].dbr_value = stack_[owner].dbr_value || (stack_[owner].dbracket && !number);
    /* the output of each compound command around it holds it */
    for (size_t i = 0; i <= owner && i < stack_.size(); ++i)
        for (group &g : stack_[i].groups)
            g.hz |= hz;
    *out = text;
    return true;
}
