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

/* Whether a word names a program that runs the words after it: then a
   value in the rest of its simple command may be code, whatever wrapper
   (time, setarch, prlimit, strace, ...) stands before it. */
runner runner_of(const std::string &base)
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
                      "let", "declare", "typeset", "local", "readonly", "export", "unset", "read", "mapfile",
                      "readarray", "getopts", "ulimit", "wait", "alias", "bind", "fc", "complete", "compgen",
                      "flock", "systemd-run", "parallel", "tmux", "screen", "byobu", "dtach", "abduco", "zellij",
                      "ed", "red", "nvim", "gvim", "rvim", "view", "emacsclient", "at", "batch", "crontab",
                      "socat"}))
        return runs_code;
    return runs_nothing;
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

/* A long option that names a command, a program or a script to run
   (--exec, --command, --to-command, --rsh, --use-compress-program,
   --checkpoint-action, --info-script, ...). */
bool names_command(const std::string &option)
{
    if (option.compare(0, 2, "--") != 0)
        return false;
    const std::string name = option.substr(2, option.find('=') == std::string::npos ? std::string::npos
                                                                                     : option.find('=') - 2);
    size_t from = 0;
    while (from <= name.size()) {
        size_t to = name.find('-', from);
        if (to == std::string::npos)
            to = name.size();
        if (one_of(name.substr(from, to - from), {"command", "cmd", "exec", "execute", "eval", "script", "program",
                                                  "prog", "shell", "rsh", "sh", "pager", "editor", "hook", "action",
                                                  "run", "interpreter"}))
            return true;
        from = to + 1;
    }
    return false;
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
   command: --exec=..., -c... (the rest of the word, whatever follows). */
bool joins_command(const std::string &start, bool ordinary)
{
    if (start.compare(0, 2, "--") == 0)
        return start.find('=') != std::string::npos && names_command(start.substr(0, start.find('=')));
    return !ordinary && start.size() >= 2 && start[0] == '-' && strchr("cex", start[1]);
}

/* Digits with an optional sign: all that arithmetic takes from a value,
   since bash evaluates a name there again, as code. */
bool is_number(const std::string &value)
{
    size_t from = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
    return value.size() > from && value.find_first_not_of("0123456789", from) == std::string::npos;
}

/* Variables whose value a shell reads as code or as a file of code. */
bool runs_variable(const std::string &name)
{
    return one_of(name, {"BASH_ENV", "ENV", "PS0", "PS1", "PS2", "PS3", "PS4", "PROMPT_COMMAND", "SHELLOPTS",
                         "BASHOPTS", "IFS", "MAKEFLAGS", "MFLAGS", "GNUMAKEFLAGS", "PERL5OPT", "RUBYOPT",
                         "NODE_OPTIONS", "PYTHONSTARTUP"});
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

/* A word read so far (as the raw characters, quotes marked) that starts
   with NAME=, an assignment before the command. */
bool is_assignment(const std::string &word)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || isdigit((unsigned char)word[0]))
        return false;
    if (word[eq - 1] == '+') /* bash's n+=... */
        --eq;
    if (eq == 0)
        return false;
    for (size_t i = 0; i < eq; ++i)
        if (!isalnum((unsigned char)word[i]) && word[i] != '_')
            return false;
    return true;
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

void process_shell_scanner::arithmetic_seen()
{
    arithmetic_ = true;
    if (assigned_nonnumber_)
        refuse("a variable that holds it may be read in arithmetic, which bash evaluates", true);
}

void process_shell_scanner::open_group(frame &f, bool paren)
{
    group g;
    g.paren = paren;
    g.function = f.func_next;
    g.fed = f.fed;
    g.pipe_nonplain = f.pipe_nonplain;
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
    if (g.nonplain) {
        f.cmd_nonplain = true;
        if (g.function)
            func_nonplain_ = true; /* any later command may call it */
    }
    f.interp = f.interp || g.runs_input;
    f.fed = g.fed;
    f.pipe_nonplain = g.pipe_nonplain;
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
    f.fed = !f.groups.empty() && f.groups.back().fed;
    f.pipe_nonplain = !f.groups.empty() && f.groups.back().pipe_nonplain;
}

void process_shell_scanner::reads_input(frame &f)
{
    f.took_code = true;
    for (group &g : f.groups)
        g.runs_input = true;
    if (f.fed) {
        /* what the commands before it print may be its code */
        f.pipe_interp = true;
        if (f.pipe_nonplain || func_nonplain_)
            refuse("a program that runs code reads it through a pipe", true);
    }
}

void process_shell_scanner::runs_rest(frame &f, bool shell, bool reads_env)
{
    f.interp = true;
    f.state = shell ? shell_options : code;
    if (f.placed_before || (reads_env && f.placed_prefix))
        refuse("a word after it names a program that runs the words of its command", true);
    reads_input(f);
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
    if (line != d.doc.delimiter)
        return false;
    stack_.resize(doc);
    if (backquote_frame() < 0)
        pending_backslash_ = false;
    held_backslash_ = false;
    if (placed)
        refuse("a line of it would end the here-document " + line, true);
    return true;
}

void process_shell_scanner::lex(char c)
{
    frame &f = stack_.back();
    bool dollar = f.dollar;
    f.dollar = false;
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
            stack_.pop_back();
        } else if (strchr("'\"`\\{", c)) {
            refuse("quotes inside ${...} cannot be followed");
        } else {
            /* bash evaluates a subscript, and an offset after ':' */
            if (c == '[' || (f.closing && !strchr("-=?+", c))) {
                arithmetic_seen();
                f.arith = true;
            } else if (c == ']') {
                f.arith = false;
            }
            f.closing = c == ':';
            f.dollar = c == '$' && !dollar;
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
        arithmetic_seen();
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
        push_dollar(c);
        return;
    }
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
    /* a word after its here-documents may name a program that runs them */
    for (size_t i = f.command_docs; i < f.pending.size(); ++i)
        f.pending[i].code = f.pending[i].code || f.interp || f.feeds_code;
    f.command_docs = f.pending.size();
    f.state = f.dbracket ? code : name;
    f.shell_c = f.optarg = f.interp = false;
    f.redirect = 0;
    f.prefix = 0;
    f.placed_nonplain = f.placed_prefix = f.cmd_nonplain = f.word_nonplain = f.placed_before = false;
    f.feeds_code = f.next_code = f.ordinary = f.dashdash = f.for_words = f.arith_words = false;
}

/* A word is complete: what it makes of the simple command. */
void process_shell_scanner::end_word(frame &f)
{
    const std::string word = f.word, lit = f.lit;
    const bool exact = f.exact && !(f.brace && lit.size() > 1);
    /* what the word names is known, but for a pattern */
    const bool named = !f.expands && !(f.brace && lit.size() > 1);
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
    if (word.empty())
        return;
    f.bar_pending = false;
    if (f.redirect) {
        f.redirect = 0; /* the file of a redirection */
        return;
    }
    f.next_code = false;
    if (exact && lit == "--")
        f.dashdash = true;
    if (f.dbracket) {
        if (word == "]]") {
            f.dbracket = false;
            f.state = data;
        }
        /* both operands of a numeric test are arithmetic: bash reads a
           name there as code */
        const bool numeric = exact && one_of(lit, {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"});
        if (numeric || word.find('[') != std::string::npos)
            arithmetic_seen();
        if (numeric && f.dbr_prev_value)
            refuse("a value before a numeric test of [[ ]] must be a number", true);
        f.dbr_numeric = numeric;
        f.dbr_prev_value = valued;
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
    switch (f.state) {
    case name: {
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
                /* its operands may be arithmetic: followed to its ]], any
                   value in it only plain */
                f.dbracket = true;
                f.state = code;
                arithmetic_seen();
                break;
            }
            if (word == "function") {
                f.state = func_name;
                break;
            }
            f.func_next = false;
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
            break;
        }
        f.interp = true;
        if (named && one_of(lit, {"alias", "eval"}))
            aliases_ = true; /* what it defines is read as code in the lines after it */
        if (named && one_of(lit, {"declare", "typeset", "local", "let"}))
            arithmetic_seen(); /* an integer attribute: an assignment is arithmetic */
        f.arith_words = named && lit == "let";
        if (!exact || lit.empty() || lit[0] == '-') {
            f.state = code; /* a name the scanner cannot know, or a wrapper's option */
            reads_input(f);
            break;
        }
        const runner r = runner_of(base);
        f.ordinary = ordinary_program(base);
        if (r != runs_nothing) {
            runs_rest(f, r == runs_shell, r == runs_env_as_code);
        } else if (one_of(base, {"exec", "command", "builtin", "nohup", "setsid", "env"})) {
            f.interp = false; /* the command follows */
        } else if (one_of(lit, {".", "source"})) {
            /* the file it reads is code: the file's name is not */
            reads_input(f);
            f.state = data;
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
        break;
    case shell_options:
        if (!exact) {
            f.state = code;
        } else if (f.optarg) {
            f.optarg = false;
        } else if (lit == "--" || lit == "-") {
            f.state = shell_operand;
        } else if (lit.size() > 1 && (lit[0] == '-' || lit[0] == '+')) {
            if (lit[1] == '-') {
                f.optarg = lit == "--rcfile" || lit == "--init-file";
            } else {
                f.shell_c = f.shell_c || lit.find('c') != std::string::npos;
                f.optarg = lit.find_first_of("oO") != std::string::npos;
            }
        } else {
            f.state = positional; /* the code of -c, or the script: the rest is its arguments */
        }
        break;
    case shell_operand:
        f.state = positional;
        break;
    case data:
    case find_args:
    case test_args:
        /* any word may name a program that runs the rest (time, setarch,
           strace, fakeroot, ... sh -c): no list of such wrappers is needed */
        if (!named) {
            runs_rest(f, false, false); /* it may name anything */
            break;
        }
        if (one_of(lit, {"alias", "eval"}))
            aliases_ = true;
        if (runner_of(base) != runs_nothing) {
            runs_rest(f, runner_of(base) == runs_shell, runner_of(base) == runs_env_as_code);
            break;
        }
        if (exact && ordinary_program(base))
            f.ordinary = true; /* a program that a wrapper before it runs */
        f.next_code = exact && !f.dashdash && takes_command(lit, f.ordinary);
        if (f.state == find_args && one_of(lit, {"-exec", "-execdir", "-ok", "-okdir"}))
            runs_rest(f, false, false);
        /* bash evaluates the subscript of a name given to -v */
        if (f.state == test_args && one_of(lit, {"-v", "-R"}))
            f.state = code;
        break;
    case positional:
    case code:
        break;
    }
}

void process_shell_scanner::end_op(frame &f)
{
    f.reading.expanded = !f.op_quoted;
    f.reading.code = f.interp || f.state == name;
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
            arithmetic_seen();
            return;
        }
    }
    if (f.amp) {
        f.amp = false;
        if (c == '>') { /* bash's &> */
            f.redirect = 1;
            f.redirect_op = true;
            f.word_start = true;
            return;
        }
        end_command(f);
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
    if (f.dbracket && !f.escaped && !f.comment && f.op == 0 && c && strchr("()&|<>\n", c)) {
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
            const bool fed = f.cmd_nonplain || (f.fed && f.pipe_nonplain) || func_nonplain_;
            push(command, true);
            frame &p = stack_.back();
            p.procsub = out ? '>' : '<';
            p.fresh = false;
            if (out) {
                /* what the command writes is its input */
                p.fed = true;
                p.pipe_nonplain = fed;
                open_group(p, false);
            }
            return;
        }
        if (c == '{')
            f.brace = true; /* bash's {a,b} */
        if (c == '[')
            f.exact = false;
        break;
    case '*':
    case '?':
        f.exact = false;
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
            arithmetic_seen();
            push(arithmetic, false);
            return;
        }
        f.paren = true;
        ++f.parens;
        end_command(f);
        open_group(f, true);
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
        reset_feed(f);
        return;
    case '|':
        if (after_bar) {
            reset_feed(f); /* || */
            f.bar_pending = false;
        } else {
            f.pipe_nonplain = f.pipe_nonplain || f.cmd_nonplain;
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
        reset_feed(f);
        return;
    default:
        return;
    }
}

/* Whether a value placed here could be read as code by someone: then only
   a plain value may stand here. With number_only, whether bash's
   arithmetic may read it, which evaluates a name in it again, as code:
   then only a number may stand here. */
bool process_shell_scanner::code_here(bool number_only, std::string *why) const
{
    const bool any = !number_only;
    if (any && aliases_) {
        *why = "an alias or eval before it may make any word of the text code";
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
            if (any) {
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
            if (any && f.doc.code) {
                *why = "it would stand in a here-document that a command may read as code";
                return true;
            }
            break;
        case command:
            if (any && f.redirect == 2 && (f.interp || f.state == name)) {
                *why = "it would stand in a here-string that a command may read as code";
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
            if (any && (f.next_code || ((f.state == data || f.state == find_args || f.state == test_args) &&
                                        joins_command(f.lit, f.ordinary)))) {
                *why = "it would be the argument of an option that names a command";
                return true;
            }
            if (f.state == name && f.word.find('[') != std::string::npos &&
                f.word.find('=') == std::string::npos) {
                *why = "it would stand in the subscript of an array that bash evaluates";
                return true;
            }
            if (f.arith_words) {
                *why = "it would stand in the arithmetic of let";
                return true;
            }
            if (any && is_assignment(f.word)) {
                const std::string var = f.word.substr(0, f.word.find_first_of("+="));
                if (runs_variable(var)) {
                    *why = "it would be assigned to " + var + ", which a shell or interpreter reads as code";
                    return true;
                }
            }
            if (arithmetic_ && (f.for_words || (is_assignment(f.word) && (any || f.state == name || f.state == code)))) {
                *why = "it would be assigned to a variable in a text that evaluates arithmetic";
                return true;
            }
            if (f.dbracket && (any || f.dbr_numeric)) {
                *why = f.dbr_numeric ? "it would stand in a numeric test of [[ ]]"
                                     : "it would stand in [[ ... ]], whose operands bash may evaluate";
                return true;
            }
            if (any && (f.state == code || f.state == shell_options || f.state == shell_operand)) {
                *why = "it would stand in the code of a nested interpreter, or where the scanner cannot tell";
                return true;
            }
            break;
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
    /* a value bash's arithmetic may read later, by the variable's name */
    const bool assigned_any =
        any_word && (o.for_words || ((o.state == name || o.state == code) && is_assignment(o.word)));
    if (any_word && !value.empty() && value[0] == '-' && o.lit.empty() && o.state != positional && !o.dashdash &&
        !o.for_words && !o.dbracket && (o.cases.empty() || o.cases.back() == case_body)) {
        *why = "it would begin a word, which a program reads as an option (after -- it is an operand)";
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
    /* its text flows out of every substitution around it */
    for (size_t i = 0; !plain && i <= owner && i < stack_.size(); ++i)
        if (stack_[i].k == command || stack_[i].k == backquoted)
            stack_[i].cmd_nonplain = true;
    stack_[owner].word_nonplain = stack_[owner].word_nonplain || argument;
    stack_[owner].dbr_value = stack_[owner].dbr_value || (stack_[owner].dbracket && !number);
    assigned_nonnumber_ = assigned_nonnumber_ || (assigned_any && !number);
    /* the output of each compound command around it holds it */
    for (size_t i = 0; !plain && i <= owner && i < stack_.size(); ++i)
        for (group &g : stack_[i].groups)
            g.nonplain = true;
    *out = text;
    return true;
}
