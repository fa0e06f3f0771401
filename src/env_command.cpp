/* Command texts with property values spliced in, each quoted for the place
   it lands in. */
#include <stdlib.h>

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
        /* the command as written (its references, never a value), on one line */
        std::string command;
        for (char c : input)
            command += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::string text = "the value of " + name + " cannot be placed in the command \"" + command + "\": " + why;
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
