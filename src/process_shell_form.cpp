/* The form a refusal names: the refused template rewritten so that it does
   the same job for every value (the value as a shell's positional
   parameter, in an environment variable, after --, ...). Each candidate is
   read by the scanner with values of every kind before it is named, so a
   form that the scanner would refuse in turn is never named. */
#include "process_shell.h"

#include "process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

/* Stands for the value while the template's words are taken apart. */
const char kMark = '\x01';

/* A word or an operator of the template, as its text stands there. */
struct piece {
    size_t at = 0, end = 0;
    bool op = false; /* ; & | && || ( ) a line break, or a redirection's operator */
};

/* A here-document of the template: its operator's piece, its word and the
   lines of its body. */
struct here_doc {
    size_t op = 0;                  /* the piece of "<<" */
    size_t word_end = 0;            /* where its word ends in the text */
    size_t body_at = 0, body_end = 0; /* its body, and the end of its last line */
    std::string word;               /* its word, unquoted */
    bool quoted = false;
};

/* The template taken apart as sh does, closely enough to rewrite one of
   its commands: words keep their quotes, $(...), ${...} and backquotes are
   part of the word they stand in. */
struct parsed {
    std::string text;
    std::vector<piece> pieces;
    std::vector<here_doc> docs;

    explicit parsed(const std::string &t) : text(t)
    {
        size_t i = 0;
        std::vector<size_t> waiting; /* here-documents whose body comes after this line */
        while (i < t.size()) {
            const char c = t[i];
            if (c == ' ' || c == '\t' || (c == '\\' && i + 1 < t.size() && t[i + 1] == '\n')) {
                i += c == '\\' ? 2 : 1;
                continue;
            }
            if (c == '\n') {
                pieces.push_back({i, i + 1, true});
                ++i;
                /* the bodies of the here-documents opened on that line */
                for (size_t d : waiting) {
                    here_doc &h = docs[d];
                    h.body_at = i;
                    for (;;) {
                        const size_t eol = t.find('\n', i);
                        const std::string line = t.substr(i, eol == std::string::npos ? std::string::npos : eol - i);
                        if (line == h.word || eol == std::string::npos) {
                            h.body_end = i;
                            i = eol == std::string::npos ? t.size() : eol;
                            break;
                        }
                        i = eol + 1;
                    }
                }
                waiting.clear();
                continue;
            }
            if (c == '#' && (pieces.empty() || pieces.back().end < i)) {
                while (i < t.size() && t[i] != '\n')
                    ++i;
                continue;
            }
            if (c == '&' && i + 1 < t.size() && t[i + 1] == '>') {
                pieces.push_back({i, i + 2, true}); /* bash's &> */
                i += 2;
                continue;
            }
            if (strchr(";&|()", c)) {
                size_t j = i + 1;
                if (j < t.size() && t[j] == c && c != '(' && c != ')')
                    ++j;
                pieces.push_back({i, j, true});
                i = j;
                continue;
            }
            if (c == '<' || c == '>' || (isdigit((unsigned char)c) && i + 1 < t.size() && strchr("<>", t[i + 1]))) {
                size_t j = i;
                while (j < t.size() && isdigit((unsigned char)t[j]))
                    ++j;
                const size_t from = j;
                while (j < t.size() && strchr("<>&|-", t[j]) && j - from < 3)
                    ++j;
                pieces.push_back({i, j, true});
                if (t.compare(from, 2, "<<") == 0 && t.compare(from, 3, "<<<") != 0) {
                    /* its word */
                    while (j < t.size() && (t[j] == ' ' || t[j] == '\t'))
                        ++j;
                    here_doc h;
                    h.op = pieces.size() - 1;
                    const size_t w = j;
                    j = word_end(t, j);
                    for (size_t k = w; k < j; ++k) {
                        if (t[k] == '\'' || t[k] == '"' || t[k] == '\\') {
                            h.quoted = true;
                            continue;
                        }
                        h.word += t[k];
                    }
                    h.word_end = j;
                    pieces.push_back({w, j, false});
                    docs.push_back(h);
                    waiting.push_back(docs.size() - 1);
                }
                i = j;
                continue;
            }
            const size_t j = word_end(t, i);
            pieces.push_back({i, j == i ? i + 1 : j, false});
            i = j == i ? i + 1 : j;
        }
    }

    /* The end of the word that begins at i. */
    static size_t word_end(const std::string &t, size_t i)
    {
        int depth = 0;
        char quote = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (quote == '\'') {
                quote = c == '\'' ? 0 : quote;
                ++i;
                continue;
            }
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (quote == '"') {
                if (c == '"' && !depth)
                    quote = 0;
                else if (c == '$' && i + 1 < t.size() && (t[i + 1] == '(' || t[i + 1] == '{'))
                    ++depth, ++i;
                else if ((c == ')' || c == '}') && depth)
                    --depth;
                ++i;
                continue;
            }
            if (c == '\'' || c == '"' || c == '`') {
                if (c == '`') {
                    const size_t close = t.find('`', i + 1);
                    i = close == std::string::npos ? t.size() : close + 1;
                    continue;
                }
                quote = c;
                ++i;
                continue;
            }
            if (c == '$' && i + 1 < t.size() && (t[i + 1] == '(' || t[i + 1] == '{')) {
                ++depth;
                i += 2;
                continue;
            }
            if ((c == ')' || c == '}') && depth) {
                --depth;
                ++i;
                continue;
            }
            if (!depth && (strchr(" \t\n;&|()<>", c)))
                break;
            ++i;
        }
        return i;
    }

    std::string word(size_t p) const
    {
        return text.substr(pieces[p].at, pieces[p].end - pieces[p].at);
    }

    /* The piece that holds the text at, or pieces.size(). */
    size_t piece_at(size_t at) const
    {
        for (size_t p = 0; p < pieces.size(); ++p)
            if (pieces[p].at <= at && at < pieces[p].end)
                return p;
        return pieces.size();
    }

    /* The first piece of the simple command that piece p stands in. */
    size_t command_start(size_t p) const
    {
        while (p > 0 && !(pieces[p - 1].op && !is_redirection(p - 1)) && !in_body(pieces[p - 1].at))
            --p;
        return p;
    }

    /* One past the last piece of that command. */
    size_t command_end(size_t p) const
    {
        while (p < pieces.size() && !(pieces[p].op && !is_redirection(p)))
            ++p;
        return p;
    }

    bool is_redirection(size_t p) const
    {
        const std::string w = word(p);
        return w.find_first_of("<>") != std::string::npos;
    }

    bool in_body(size_t at) const
    {
        for (const here_doc &h : docs)
            if (h.body_at <= at && at < h.body_end)
                return true;
        return false;
    }
};

/* The text sh gives the command for a word with no expansion but the
   mark: quotes taken away. */
std::string unquote(const std::string &w)
{
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const char c = w[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < w.size() && (!quote || strchr("$`\"\\\n", w[i + 1]))) {
            if (w[++i] != '\n')
                out += w[i];
        } else if (quote == '"' && c == '"') {
            quote = 0;
        } else if (!quote && (c == '\'' || c == '"')) {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

/* Code whose marks are replaced by a reference to the variable of that
   name ("$1", "$VALUE"), quoted for where each mark stands in the code;
   with dashes, "--" goes before a reference that begins a word of a
   program that reads options (the scanner tells where). */
std::string refer(const std::string &code, const std::string &var, bool dashes)
{
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == kMark) {
            const bool starts = !quote && (out.empty() || strchr(" \t\n;&|(", out.back()));
            if (quote == '\'')
                out += "'\"$" + var + "\"'";
            else if (quote == '"')
                out += "${" + var + "}";
            else
                out += std::string(dashes && starts ? "-- " : "") + "\"$" + var + "\"";
            continue;
        }
        if (quote == '\'') {
            quote = c == '\'' ? 0 : quote;
        } else if (c == '\\' && i + 1 < code.size()) {
            out += c;
            out += code[++i];
            continue;
        } else if (quote == '"') {
            quote = c == '"' ? 0 : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        }
        out += c;
    }
    return out;
}

/* Values of every kind a form must take: a space, a letter of another
   script, &, \, |, quotes, %, a leading -, a command, two lines. */
const char *const kProbes[] = {"a b", "\xc3\xa9t\xc3\xa9", "R&D", "a\\b", "a|b", "it's \"q\"", "100%",
                               "-x y", "$(touch x) `touch x`", "two\nlines"};

/* Whether the scanner takes every kind of value in the form. */
bool takes_every_value(const std::string &form, const std::string &name)
{
    const std::string ref = "${" + name + "}";
    for (const char *value : kProbes) {
        process_shell_scanner scan;
        std::string why, out;
        size_t at = 0;
        for (;;) {
            const size_t next = form.find(ref, at);
            scan.feed(form.substr(at, next == std::string::npos ? std::string::npos : next - at));
            if (!scan.finish(&why))
                return false;
            if (next == std::string::npos)
                break;
            if (!scan.place(value, "", &out, &why) && !(scan.wants_variable() && scan.place(value, "VALUE", &out, &why)))
                return false;
            at = next + ref.size();
        }
        if (!scan.end(&why))
            return false;
    }
    return true;
}

/* The text with [from, to) replaced. */
std::string splice(const std::string &text, size_t from, size_t to, const std::string &with)
{
    return text.substr(0, from) + with + text.substr(to);
}

std::string base_of(const std::string &word)
{
    const std::string w = unquote(word);
    return w.substr(w.rfind('/') == std::string::npos ? 0 : w.rfind('/') + 1);
}

bool is_shell(const std::string &base)
{
    for (const char *s : {"sh", "bash", "dash", "ksh", "zsh", "mksh", "ash"})
        if (base == s)
            return true;
    return false;
}

/* A string of awk's with the text in it. */
std::string awk_string(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

/* The candidates for a template whose value stands at the mark: each does
   the template's job, in the ways the kind of refusal allows. */
struct forms {
    const std::string &name, &why;
    std::string ref;
    std::vector<std::string> out;

    forms(const std::string &n, const std::string &w) : name(n), why(w), ref("${" + n + "}") {}

    bool says(const char *text) const
    {
        return why.find(text) != std::string::npos;
    }

    void add(const std::string &form)
    {
        out.push_back(form);
    }

    /* The code of sh -c, su -c, eval or trap with the value as a parameter
       or in the environment. */
    void nested_code(const parsed &t, size_t p)
    {
        const size_t start = t.command_start(p), end = t.command_end(p);
        const std::string code = unquote(t.word(p));
        size_t name_at = start;
        while (name_at < p && (t.pieces[name_at].op || t.word(name_at).find('=') != std::string::npos))
            ++name_at;
        const std::string program = base_of(t.word(name_at));
        for (bool dashes : {false, true}) {
            if (program == "eval") {
                add(splice(t.text, t.pieces[name_at].at, t.pieces[p].end,
                           "sh -c " + process_shell_quote(refer(code, "1", dashes)) + " sh \"" + ref + "\""));
                continue;
            }
            if (program == "trap") {
                add("VALUE=\"" + ref + "\"; " +
                    splice(t.text, t.pieces[p].at, t.pieces[p].end, process_shell_quote(refer(code, "VALUE", dashes))));
                continue;
            }
            /* the words after the code are the code's parameters already */
            size_t given = 0;
            for (size_t q = p + 1; q < end && !t.pieces[q].op; ++q)
                ++given;
            const std::string param = given > 1 ? std::to_string(given) : "1";
            const std::string rewritten = process_shell_quote(refer(code, param, dashes));
            if (given) {
                add(splice(splice(t.text, t.pieces[end - 1].end, t.pieces[end - 1].end, " \"" + ref + "\""),
                           t.pieces[p].at, t.pieces[p].end, rewritten));
                continue;
            }
            const std::string after = program == "su" || program == "runuser" ? " -- sh \"" + ref + "\"" : " sh \"" + ref + "\"";
            add(splice(t.text, t.pieces[p].at, t.pieces[p].end, rewritten + after));
        }
    }

    /* A value that xargs makes words of: the command it runs, the value
       its parameter. */
    void xargs_command(const parsed &t, size_t p)
    {
        size_t bar = p;
        while (bar < t.pieces.size() && t.word(bar) != "|")
            ++bar;
        if (bar + 1 >= t.pieces.size() || base_of(t.word(bar + 1)) != "xargs")
            return;
        const size_t end = t.command_end(bar + 1);
        std::string replace;
        size_t q = bar + 2;
        for (; q < end; ++q) {
            const std::string w = unquote(t.word(q));
            if (w.empty() || w[0] != '-')
                break;
            if (w.compare(0, 2, "-I") == 0)
                replace = w.size() > 2 ? w.substr(2) : q + 1 < end ? unquote(t.word(++q)) : "";
            else if (w.size() == 2 && strchr("adELnPs", w[1]))
                ++q;
        }
        for (bool dashes : {false, true}) {
            std::string code;
            bool placed = false;
            for (size_t r = q; r < end; ++r) {
                std::string w = t.word(r);
                if (!replace.empty() && unquote(w) == replace) {
                    w = std::string(dashes ? "-- " : "") + "\"$1\"";
                    placed = true;
                }
                code += (code.empty() ? "" : " ") + w;
            }
            if (!placed)
                code += std::string(dashes ? " --" : "") + " \"$1\"";
            const size_t start = t.command_start(p);
            add(splice(t.text, t.pieces[start].at, t.pieces[end - 1].end,
                       "sh -c " + process_shell_quote(code) + " sh \"" + ref + "\""));
        }
    }

    /* make: the value in its environment, read with $(value ...), which
       expands nothing of it. */
    void make_variable(const parsed &t, size_t p)
    {
        const std::string w = unquote(t.word(p));
        const size_t eq = w.find('='), mark = w.find(kMark);
        if (eq == std::string::npos || mark < eq)
            return;
        std::string text = w;
        text.replace(mark, 1, "$(value VALUE)");
        const size_t start = t.command_start(p);
        add(splice(splice(t.text, t.pieces[p].at, t.pieces[p].end, process_shell_quote(text)), t.pieces[start].at,
                   t.pieces[start].at, "VALUE=\"" + ref + "\" "));
    }

    /* sed's s/PATTERN/REPLACEMENT/ of a literal pattern: awk reads the
       value from its environment and puts it in with index() and
       substr(), which read no & or \ in it. */
    void sed_substitution(const parsed &t, size_t p)
    {
        const std::string script = unquote(t.word(p));
        if (script.size() < 4 || script[0] != 's')
            return;
        const char d = script[1];
        const size_t mid = script.find(d, 2), last = mid == std::string::npos ? mid : script.find(d, mid + 1);
        if (last == std::string::npos)
            return;
        const std::string pattern = script.substr(2, mid - 2), replacement = script.substr(mid + 1, last - mid - 1),
                          flags = script.substr(last + 1);
        const size_t mark = replacement.find(kMark);
        if (pattern.empty() || pattern.find_first_of(".[]*^$\\+?(){}|") != std::string::npos || mark == std::string::npos ||
            replacement.find_first_of("&\\") != std::string::npos || (flags != "" && flags != "g"))
            return;
        const std::string program = replacing(pattern, replacement, flags == "g");
        /* sed's options and files */
        const size_t start = t.command_start(p), end = t.command_end(p);
        bool in_place = false;
        std::vector<std::string> files;
        for (size_t q = start + 1; q < end; ++q) {
            const std::string w = unquote(t.word(q));
            if (q == p || w == "-e" || t.pieces[q].op)
                continue;
            if (w == "-i" || w == "--in-place")
                in_place = true;
            else if (!w.empty() && w[0] != '-')
                files.push_back(t.word(q));
        }
        std::string awk = "VALUE=\"" + ref + "\" awk " + process_shell_quote(program);
        if (in_place && files.size() == 1)
            awk += " " + files[0] + " > " + files[0] + ".new && cat " + files[0] + ".new > " + files[0] + " && rm -f " +
                   files[0] + ".new";
        else if (!in_place)
            for (const std::string &f : files)
                awk += " " + f;
        else
            return;
        add(splice(t.text, t.pieces[start].at, t.pieces[end - 1].end, awk));
    }

    /* awk's program that is one sub() or gsub() of a literal pattern: the
       same with index() and substr(). */
    void awk_substitution(const parsed &t, size_t p)
    {
        const std::string program = unquote(t.word(p));
        std::string body = program;
        body.erase(0, body.find_first_not_of(" {"));
        const bool all = body.compare(0, 5, "gsub(") == 0;
        if (!all && body.compare(0, 4, "sub(") != 0)
            return;
        const size_t open = body.find('('), q1 = body.find('"', open), q2 = body.find('"', q1 + 1),
                     q3 = body.find('"', q2 + 1), q4 = body.find('"', q3 + 1);
        if (q4 == std::string::npos || body.find(')', q4) == std::string::npos)
            return;
        std::string rest = body.substr(body.find(')', q4) + 1);
        rest.erase(0, rest.find_first_not_of(" ;}"));
        if (rest != "1" && rest != "print" && rest != "print }")
            return;
        const std::string pattern = body.substr(q1 + 1, q2 - q1 - 1), replacement = body.substr(q3 + 1, q4 - q3 - 1);
        if (pattern.empty() || pattern.find_first_of(".[]*^$\\+?(){}|") != std::string::npos ||
            replacement.find(kMark) == std::string::npos || replacement.find_first_of("&\\") != std::string::npos)
            return;
        add(splice(splice(t.text, t.pieces[p].at, t.pieces[p].end, process_shell_quote(replacing(pattern, replacement, all))),
                   t.pieces[t.command_start(p)].at, t.pieces[t.command_start(p)].at, "VALUE=\"" + ref + "\" "));
    }

    /* awk's program that puts the value (at the mark of the replacement)
       in place of the literal pattern, once a line or everywhere; index()
       and substr() read no & or \ in the value, as sub() does. */
    static std::string replacing(const std::string &pattern, const std::string &replacement, bool all)
    {
        const size_t mark = replacement.find(kMark);
        const std::string m = awk_string(pattern);
        const std::string put = awk_string(replacement.substr(0, mark)) + " ENVIRON[\"VALUE\"] " +
                                awk_string(replacement.substr(mark + 1));
        const std::string len = std::to_string(pattern.size());
        return all ? "{ s = $0; o = \"\"; while ((i = index(s, " + m + ")) > 0) { o = o substr(s, 1, i - 1) " + put +
                         "; s = substr(s, i + " + len + ") } print o s }"
                   : "{ s = $0; if ((i = index(s, " + m + ")) > 0) s = substr(s, 1, i - 1) " + put +
                         " substr(s, i + " + len + "); print s }";
    }

    /* -- before the word a value or a variable begins, where a program reads
       options. */
    void before_word(const parsed &t, const std::vector<size_t> &words)
    {
        std::string text = t.text;
        for (size_t i = words.size(); i-- > 0;)
            text = splice(text, t.pieces[words[i]].at, t.pieces[words[i]].at, "-- ");
        add(text);
    }

    /* The code a shell reads from a here-document, with the value as its
       parameter: its lines printed into sh -s -- VALUE. */
    void shell_input(const parsed &t, size_t at)
    {
        for (const here_doc &h : t.docs) {
            if (at < h.body_at || at >= h.body_end)
                continue;
            const std::string body = t.text.substr(h.body_at, h.body_end - h.body_at);
            const size_t start = t.command_start(h.op), end = t.command_end(h.op);
            size_t name_at = start;
            while (name_at < end && t.word(name_at).find('=') != std::string::npos)
                ++name_at;
            std::string line = t.text.substr(t.pieces[start].at, t.pieces[h.op].at - t.pieces[start].at);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            const std::string tail = t.text.substr(h.word_end, t.text.find('\n', h.word_end) - h.word_end);
            const std::string rest = t.text.substr(std::min(t.text.size(), h.body_end + h.word.size() + 1));
            for (bool dashes : {false, true})
                add(t.text.substr(0, t.pieces[start].at) + printed(refer(body, "1", dashes)) + " | " + line +
                    (is_shell(base_of(t.word(name_at))) ? "" : " sh") + " -s -- \"" + ref + "\"" + tail +
                    (rest.empty() ? "" : "\n" + rest));
        }
    }

    /* printf '%s\n' and each line of the code as a word. */
    static std::string printed(const std::string &code)
    {
        std::string out = "printf '%s\\n'";
        for (size_t at = 0; at < code.size();) {
            const size_t eol = code.find('\n', at);
            out += " " + process_shell_quote(code.substr(at, eol == std::string::npos ? std::string::npos : eol - at));
            at = eol == std::string::npos ? code.size() : eol + 1;
        }
        return out;
    }

    /* What a pipe gives a shell to run: the text echo or printf prints is
       the code, printed into sh -s with the value as its parameter. */
    void piped_code(const parsed &t, size_t p)
    {
        const size_t start = t.command_start(p), end = t.command_end(p);
        const std::string producer = base_of(t.word(start));
        if ((producer != "echo" && producer != "printf") || end + 1 >= t.pieces.size() || t.word(end) != "|")
            return;
        std::string code;
        size_t q = start + 1;
        if (producer == "printf") {
            if (q >= end || unquote(t.word(q)) != "%s\n")
                return;
            ++q;
        }
        for (; q < end; ++q)
            code += (code.empty() ? "" : " ") + unquote(t.word(q));
        const size_t consumer = end + 1, last = t.command_end(consumer);
        const std::string program = base_of(t.word(consumer));
        for (bool dashes : {false, true}) {
            const std::string line = t.text.substr(t.pieces[consumer].at, t.pieces[last - 1].end - t.pieces[consumer].at);
            add(t.text.substr(0, t.pieces[start].at) + printed(refer(code, "1", dashes)) + " | " + line +
                (is_shell(program) ? "" : " sh") + " -s -- \"" + ref + "\"" + t.text.substr(t.pieces[last - 1].end));
        }
    }

    /* A here-document that a line of the value would end: the lines go to
       the command through printf and a pipe. */
    void lines_through_printf(const parsed &t, size_t at)
    {
        for (const here_doc &h : t.docs) {
            if (at < h.body_at || at >= h.body_end)
                continue;
            std::string lines;
            const std::string body = t.text.substr(h.body_at, h.body_end - h.body_at);
            for (size_t at = 0; at < body.size();) {
                const size_t eol = body.find('\n', at);
                const std::string line = body.substr(at, eol - at);
                /* as the body reads it: expanded as in "...", or as it is */
                std::string word;
                for (char c : line)
                    word += h.quoted ? (c == '\'' ? std::string("'\\''") : c == kMark ? std::string("'\"\x01\"'")
                                                                                       : std::string(1, c))
                                     : (c == '"' ? std::string("\\\"") : std::string(1, c));
                lines += h.quoted ? " '" + word + "'" : " \"" + word + "\"";
                at = eol == std::string::npos ? body.size() : eol + 1;
            }
            const size_t start = t.command_start(h.op);
            std::string before = t.text.substr(t.pieces[start].at, t.pieces[h.op].at - t.pieces[start].at);
            while (!before.empty() && (before.back() == ' ' || before.back() == '\t'))
                before.pop_back();
            const std::string tail = t.text.substr(h.word_end, t.text.find('\n', h.word_end) - h.word_end);
            add(t.text.substr(0, t.pieces[start].at) + "printf '%s\\n'" + lines + " | " + before + tail +
                t.text.substr(std::min(t.text.size(), h.body_end + h.word.size() + 1)));
        }
    }

    /* The value as data of the command it stood in, written where its
       structure reads it as data: &> as > and 2>&1, >& as > and 2>&1, a
       key of an associative array, ed's file after ./ */
    void respelled(const parsed &t, size_t p)
    {
        const size_t start = t.command_start(p), end = t.command_end(p);
        for (size_t q = start; q < end; ++q) {
            const std::string w = t.word(q);
            if (w == "&>" && q + 1 < end)
                for (const char *dashes : {"", p > q + 1 ? "-- " : ""})
                    add(splice(splice(splice(t.text, t.pieces[p].at, t.pieces[p].at, dashes), t.pieces[q + 1].end,
                                      t.pieces[q + 1].end, " 2>&1"),
                               t.pieces[q].at, t.pieces[q].end, ">"));
            if ((w == ">&" || w == "<&") && q + 1 == p)
                add(splice(splice(t.text, t.pieces[p].end, t.pieces[p].end, " 2>&1"), t.pieces[q].at, t.pieces[q].end,
                           ">"));
        }
        const std::string w = t.word(p);
        const size_t open = w.find('[');
        if (says("subscript") && open != std::string::npos && open > 0)
            add("declare -A " + w.substr(0, open) + "; " + t.text);
        if (says("ed's file"))
            add(splice(t.text, t.pieces[p].at, t.pieces[p].at, "./"));
    }

    /* A value that names what runs: a folder that a literal path follows
       names it instead (PROGRAM and SCRIPT stand for that path). */
    void folder_and_path(const parsed &t, size_t p)
    {
        const std::string w = unquote(t.word(p));
        if (w != std::string(1, kMark))
            return;
        /* its full path: a folder that begins with - would be an option of
           the interpreter that a #! line names */
        add(splice(t.text, t.pieces[p].at, t.pieces[p].end, "\"$(cd -- \"" + ref + "\" && pwd)/PROGRAM\""));
    }

    /* perl's code: the value from its environment, $ENV{VALUE}, where the
       code had it (in a string of the code, the string is cut there). */
    void perl_code(const parsed &t, size_t p)
    {
        const size_t start = t.command_start(p);
        size_t name_at = start;
        while (name_at < p && t.word(name_at).find('=') != std::string::npos)
            ++name_at;
        if (base_of(t.word(name_at)).compare(0, 4, "perl") != 0 || p == 0 || unquote(t.word(p - 1)) != "-e")
            return;
        const std::string code = unquote(t.word(p));
        std::string out;
        char quote = 0;
        for (size_t i = 0; i < code.size(); ++i) {
            const char c = code[i];
            if (c == kMark) {
                out += quote ? std::string(1, quote) + " . $ENV{VALUE} . " + std::string(1, quote) : "$ENV{VALUE}";
                continue;
            }
            if (c == '\\' && quote && i + 1 < code.size()) {
                out += c;
                out += code[++i];
                continue;
            }
            if (quote ? c == quote : (c == '\'' || c == '"'))
                quote = quote ? 0 : c;
            out += c;
        }
        add(splice(splice(t.text, t.pieces[p].at, t.pieces[p].end, process_shell_quote(out)), t.pieces[start].at,
                   t.pieces[start].at, "VALUE=\"" + ref + "\" "));
    }

    /* The rewritings the kind of refusal allows, at the piece p. */
    void rewrite(const parsed &t, size_t p)
    {
        if (says("nested shell") || says("code of a nested") || says("eval") || says("trap"))
            nested_code(t, p);
        if (says("xargs") || says("(xargs)"))
            xargs_command(t, p);
        if (says("make"))
            make_variable(t, p);
        if (says("sed script"))
            sed_substitution(t, p);
        if (says("awk program"))
            awk_substitution(t, p);
        if (says("as an option") || says("begins with -"))
            before_word(t, {p});
        if (says("through a pipe"))
            piped_code(t, p);
        if (says("&>") || says(">&") || says("subscript") || says("ed's file"))
            respelled(t, p);
        if (says("name the program") || says("names the program"))
            folder_and_path(t, p);
        if (says("code of an interpreter") || says("names a command"))
            perl_code(t, p);
    }
};

} // namespace

std::string process_shell_safe_form(const std::string &why, const std::string &name, const std::string &command)
{
    forms f(name, why);
    const std::string ref = "${" + name + "}";
    if (f.says("arithmetic") && !f.says("sed script"))
        return ""; /* only a number goes there */
    /* the template, the value at each of its places in turn */
    for (size_t at = command.find(ref); at != std::string::npos; at = command.find(ref, at + 1)) {
        const parsed t(splice(command, at, at + ref.size(), std::string(1, kMark)));
        const size_t p = t.piece_at(at);
        if (t.in_body(at)) {
            if (f.says("here-document that a command may read as code"))
                f.shell_input(t, at);
            if (f.says("end the here-document"))
                f.lines_through_printf(t, at);
        }
        if (p < t.pieces.size())
            f.rewrite(t, p);
        /* with the value back in its place */
        std::vector<std::string> mine = f.out;
        f.out.clear();
        for (const std::string &form : mine) {
            std::string text = form;
            for (size_t m; (m = text.find(kMark)) != std::string::npos;)
                text.replace(m, 1, ref);
            f.add(text);
        }
    }
    /* a variable that carries it to the start of a word: -- before each
       word the variable begins */
    const size_t held = why.find("a variable that holds it (");
    if (held != std::string::npos && (f.says("as an option") || f.says("begins with -"))) {
        const std::string var = why.substr(held + 26, why.find(')', held) - held - 26);
        const parsed t(command);
        std::vector<size_t> words;
        for (size_t p = 0; p < t.pieces.size(); ++p) {
            const std::string w = t.word(p);
            for (const std::string &r : {"$" + var, "\"$" + var + "\"", "${" + var + "}", "\"${" + var + "}\""})
                if (!t.pieces[p].op && w.compare(0, r.size(), r) == 0 &&
                    (w.size() == r.size() || !isalnum((unsigned char)w[r.size()])))
                    words.push_back(p);
        }
        if (!words.empty())
            f.before_word(t, words);
    }
    /* what no rewriting of the template does: the nearest form that takes
       every value */
    const std::string positional = "sh -c 'printf \"%s\\n\" \"$1\"' sh \"" + ref + "\"";
    if (f.says("a value was written into a file"))
        f.add("sh ./FILE \"" + ref + "\"");
    if (f.says("(perl"))
        f.add("VALUE=\"" + ref + "\" perl -e 'print $ENV{VALUE}, \"\\n\"'");
    if (f.says("(python"))
        f.add("VALUE=\"" + ref + "\" python3 -c 'import os; print(os.environ[\"VALUE\"])'");
    if (f.says("name a variable"))
        f.add("declare -A values; values[" + ref + "]=1; printf '%s\\n' \"${!values[@]}\"");
    if (f.says("$'...'") || f.says("in ${...}") || f.says("cannot be followed") || f.says("bare $") ||
        f.says("backslash") || f.says("comment") || f.says("ends a here-document"))
        f.add("printf '%s\\n' \"" + ref + "\"");
    f.add(positional);
    for (const std::string &form : f.out) {
        if (takes_every_value(form, name))
            return form;
    }
    return "";
}
