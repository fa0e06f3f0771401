/* Command texts with property values spliced in, each quoted for the place
   it lands in. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "process_shell.h"

namespace {

/* True when the whole text is one quoted word: a quote first, its match
   last and no other match between ("'a b'", not "'a' 'b'"). */
bool one_quoted_pair(const std::string &text)
{
    const char q = text.empty() ? 0 : text[0];
    if (text.size() < 2 || (q != '\'' && q != '"') || text.back() != q)
        return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (q == '"' && text[i] == '\\') {
            if (++i + 1 >= text.size())
                return false; /* the last quote is escaped */
            continue;
        }
        if (text[i] == q)
            return false;
    }
    return true;
}

/* The shell's own form of a parameter (${f%.rpm}, ${HOME:-/root}, ${#x},
   ${1#-}): its name, with *name set to the parameter it reads; false for a
   plain name, which is the package's property. */
bool shell_form(const std::string &ref, std::string *name)
{
    size_t i = !ref.empty() && (ref[0] == '#' || ref[0] == '!') && ref.size() > 1 ? 1 : 0;
    size_t from = i;
    if (i < ref.size() && (isalpha((unsigned char)ref[i]) || ref[i] == '_'))
        while (i < ref.size() && (isalnum((unsigned char)ref[i]) || ref[i] == '_'))
            ++i;
    else if (i < ref.size() && isdigit((unsigned char)ref[i]))
        while (i < ref.size() && isdigit((unsigned char)ref[i]))
            ++i;
    else if (i < ref.size() && strchr("@*#?-$!", ref[i]))
        ++i;
    if (i == from)
        return false;
    *name = ref.substr(from, i - from);
    if (i == ref.size())
        return from > 0; /* ${#x}, ${!x} */
    return strchr(":-=?+#%/^,@[", ref[i]) != nullptr;
}

std::string decode(const std::string &text)
{
    std::string copy = text;
    char *decoded = env_replace_tags(&copy[0]);
    std::string out = decoded ? decoded : copy;
    if (decoded && decoded != &copy[0])
        free(decoded);
    return out;
}

} // namespace

std::string env_expand_command(session_t *session, const std::string &input, std::vector<std::string> *hidden,
                                  std::string *refused)
{
    std::string text = input;
    if (one_quoted_pair(text))
        text = text.substr(1, text.size() - 2);
    process_shell_scanner scan;
    std::string out, literal, last; /* last: the property placed last */
    auto refuse = [&](const std::string &name, const std::string &why) {
        /* the command as its author wrote it (its references, never a value,
           and not as XML escapes it), on one line */
        const std::string written = decode(input);
        std::string command;
        for (char c : written)
            command += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::string text = "the value of " + name + " cannot be placed in the command \"" + command + "\": ";
        for (char c : why) /* a shell form quoted in it may hold a line break */
            text += c == '\n' ? std::string("\\n") : std::string(1, c);
        /* what to write instead, which does the job for every value */
        const std::string form = why.find("is the shell's own form") == std::string::npos
                                     ? process_shell_safe_form(why, name, one_quoted_pair(written)
                                                                              ? written.substr(1, written.size() - 2)
                                                                              : written)
                                     : std::string();
        /* a form of more than one line: its line breaks and backslashes
           written so that it reads back as it is */
        const bool lines = form.find('\n') != std::string::npos;
        std::string form_line;
        for (char c : form)
            form_line += c == '\n' ? std::string("\\n") : lines && c == '\\' ? std::string("\\\\") : std::string(1, c);
        if (!form.empty())
            text += (lines ? "; a safe form (its line breaks written \\n, its backslashes \\\\): "
                           : "; a safe form: ") + form_line;
        if (refused)
            *refused = text;
        else
            error("env_expand_command: %s", text.c_str());
        return std::string();
    };
    /* the text after a value may show that the value would not stay data */
    auto flush = [&](bool last_piece) {
        std::string plain = decode(literal);
        scan.feed(plain);
        out += plain;
        literal.clear();
        std::string why;
        return (last_piece ? scan.end(&why) : scan.finish(&why)) ? "" : why;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        bool starts = text[i] == '$' && (i == 0 || text[i - 1] != '\\') && i + 1 < text.size() &&
                      (text[i + 1] == '{' || text[i + 1] == '<');
        size_t end = std::string::npos;
        if (starts) {
            end = text.find('}', i);
            if (end == std::string::npos)
                end = text.find('>', i);
        }
        if (end == std::string::npos) {
            literal += text[i];
            continue;
        }
        std::string why = flush(false);
        if (!why.empty())
            return refuse(last, why);
        std::string name = text.substr(i + 2, end - i - 2);
        std::string value = env_string(session, name.c_str());
        std::string param;
        if (!env_exists(session, name.c_str()) && text[i + 1] == '{' && shell_form(name, &param)) {
            /* the shell's own form: the shell expands it, from its own
               variables; one that names a property of the package, or
               holds a reference, would lose the property in silence */
            if (env_exists(session, param.c_str()) || name.find("${") != std::string::npos || name.find("$<") != std::string::npos)
                return refuse(param, "${" + name + "} is the shell's own form, which is not expanded from the "
                                     "properties: write ${" + param + "} alone (a default belongs in the package), or "
                                     "hand the value in an environment variable and write the form on that");
            literal += "${" + name + "}";
            i = end;
            continue;
        }
        /* a secret goes to the shell in its environment, never on the
           command line */
        std::string var;
        if (hidden && env_name_is_hidden(name.c_str()))
            var = "RASK_HIDDEN_" + std::to_string(hidden->size() + 1);
        std::string placed;
        bool placed_ok = scan.place(value, var, &placed, &why);
        if (!placed_ok && var.empty() && hidden && scan.wants_variable()) {
            /* its quoting would hold a backslash that a multibyte locale
               could join to it: the shell reads it from its environment */
            var = "RASK_VALUE_" + std::to_string(hidden->size() + 1);
            placed_ok = scan.place(value, var, &placed, &why);
        }
        if (!placed_ok)
            return refuse(name, why);
        if (!var.empty())
            hidden->push_back(var + "=" + value);
        out += placed;
        last = name;
        i = end;
    }
    std::string why = flush(true);
    if (!why.empty())
        return refuse(last, why);
    return out;
}
