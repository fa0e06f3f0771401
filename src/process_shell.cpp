#include "process_shell.h"

#include "process.h"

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
    static const char *const kWords[] = {"then", "do", "else", "elif", "if", "while", "until", "!", "{", "time"};
    for (const char *w : kWords)
        if (word == w)
            return true;
    return false;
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

/* A character as the text holds it. Inside backquotes the shell first
   takes away the backslash of "\\", "\$" and "\`", then reads the rest as
   a command; a here-document around the backquotes sees the text before
   that. */
void process_shell_scanner::raw(char c)
{
    if (lost_)
        return;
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
        if (c != '\\' && c != '$' && c != '`')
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
        return false;
    }
    std::string line = d.line;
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
    if (placed)
        refuse("a line of it would end the here-document " + line, true);
    return true;
}

void process_shell_scanner::lex(char c)
{
    frame &f = stack_.back();
    bool dollar = f.dollar;
    f.dollar = false;
    switch (f.k) {
    case single_quoted:
        if (c == '\'')
            stack_.pop_back();
        return;
    case here_document:
        if (!f.doc.expanded)
            return;
        /* an expanded body reads like text in "..." */
        [[fallthrough]];
    case double_quoted:
        if (f.escaped) {
            f.escaped = false;
            return;
        }
        if (c == '\\')
            f.escaped = true;
        else if (c == '"' && f.k == double_quoted)
            stack_.pop_back();
        else if (c == '`')
            push(backquoted, false);
        else if (c == '(' && dollar)
            push(command, true);
        else
            f.dollar = c == '$';
        return;
    case backquoted: /* always under a command frame */
    case command:
        lex_command(f, c, dollar);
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
        next.k = backquoted;
        stack_.push_back(next);
        next.k = command;
    } else {
        next.k = k;
    }
    next.substitution = substitution;
    stack_.push_back(next);
}

void process_shell_scanner::end_word(frame &f)
{
    if (f.word.empty())
        return;
    if (f.command_position && f.word == "case")
        ++f.cases;
    else if (f.word == "esac" && f.cases > 0)
        --f.cases;
    f.command_position = leads_command(f.word);
    f.word.clear();
}

void process_shell_scanner::end_op(frame &f)
{
    f.reading.expanded = !f.op_quoted;
    f.pending.push_back(f.reading);
    f.reading = here_op();
    f.op = 0;
    f.op_quoted = false;
    f.op_quote = 0;
}

void process_shell_scanner::lex_command(frame &f, char c, bool dollar)
{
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
            f.op = 0; /* "<<<" of other shells: no here-document */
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
        push(c == '\'' ? single_quoted : double_quoted, false);
        return;
    case '`':
        f.word += kNotPlain;
        push(backquoted, false);
        return;
    case '#':
        if (at_start) {
            f.comment = true;
            return;
        }
        break;
    case '$':
        f.word += kNotPlain;
        f.dollar = true;
        return;
    default:
        break;
    }
    if (!ends_word(c)) {
        f.word += c;
        return;
    }
    end_word(f);
    f.word_start = true;
    switch (c) {
    case '(':
        if (dollar) {
            push(command, true);
            return;
        }
        ++f.parens;
        f.command_position = true;
        return;
    case ')':
        if (f.parens > 0)
            --f.parens;
        else if (f.cases == 0 && f.substitution)
            stack_.pop_back();
        return;
    case '<':
        f.op = 1;
        return;
    case '\n': {
        f.command_position = true;
        std::vector<here_op> pending;
        pending.swap(f.pending);
        /* the first body is read first */
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            push(here_document, false);
            stack_.back().doc = *it;
        }
        return;
    }
    case ';':
    case '&':
    case '|':
        f.command_position = true;
        return;
    default:
        return;
    }
}

bool process_shell_scanner::place(const std::string &value, const std::string &var, std::string *out,
                                  std::string *why)
{
    if (lost_) {
        *why = why_;
        return false;
    }
    const frame &f = stack_.back();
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
    }
    if (backquote_frame() >= 0)
        text = escape(text, "\\$`");
    /* the text read back must leave the shell where it was: anything else
       would be a value read as code */
    const size_t depth = stack_.size();
    const kind k = f.k;
    const bool comment = f.comment;
    placing_ = true;
    feed(text);
    placing_ = false;
    if (lost_ || stack_.size() != depth || stack_.back().k != k || stack_.back().comment != comment) {
        refuse(why_.empty() ? "it cannot be quoted where it stands" : why_, true);
        *why = why_;
        return false;
    }
    *out = text;
    return true;
}
