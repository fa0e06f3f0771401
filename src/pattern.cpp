/* Patterns from package data on RE2: an automaton engine whose compile time
   is linear in the pattern, whose match time is linear in the text for a
   given pattern, and whose memory is capped per pattern. The C library's
   compiler copies repeated atoms and can take minutes and gigabytes on a
   dozen characters; RE2 cannot. Its POSIX mode with leftmost-longest
   matching is POSIX extended syntax in most respects; what differs is
   rewritten here before compiling, and what it cannot match (back-references)
   is refused. */
#include "pattern.h"

#include <string.h>

#include <mutex>
#include <unordered_map>

#include <re2/re2.h>

struct pattern_regex {
    explicit pattern_regex(const std::string &translated, const RE2::Options &options) : re(translated, options) {}
    RE2 re;
};

namespace {

const char *const kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                   "lower", "print", "punct", "space", "upper", "xdigit"};

bool is_ascii_punct(unsigned char c)
{
    return c < 0x80 && strchr("!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~", c) && c != 0;
}

/* One byte standing for itself, inside or outside a bracket expression. */
void put_literal(std::string &out, unsigned char c)
{
    if (is_ascii_punct(c))
        out += '\\';
    out += (char)c;
}

/* A bracket expression from p[i] == '[' up to its ']'; i ends on the ']'.
   In POSIX a backslash is an ordinary member there; collating elements
   and equivalence classes of one byte are that byte. */
bool translate_bracket(const std::string &p, size_t &i, std::string &out, std::string *why)
{
    size_t j = i + 1;
    out += '[';
    if (j < p.size() && p[j] == '^')
        out += p[j++];
    if (j < p.size() && p[j] == ']') {
        out += "\\]";
        ++j;
    }
    for (;; ++j) {
        if (j >= p.size()) {
            *why = "a bracket expression has no closing ']'";
            return false;
        }
        unsigned char c = (unsigned char)p[j];
        if (c == ']')
            break;
        if (c == '[' && j + 1 < p.size() && strchr(":.=", p[j + 1])) {
            char kind = p[j + 1];
            size_t close = p.find(std::string(1, kind) + "]", j + 2);
            if (close == std::string::npos) {
                *why = std::string("\"[") + kind + "\" has no closing \"" + kind + "]\"";
                return false;
            }
            std::string name = p.substr(j + 2, close - j - 2);
            if (kind == ':') {
                bool known = false;
                for (const char *n : kClassNames)
                    known = known || name == n;
                if (!known) {
                    *why = "\"[:" + name + ":]\" is not a character class";
                    return false;
                }
                out += "[:" + name + ":]";
            } else if (name.size() == 1) {
                put_literal(out, (unsigned char)name[0]);
            } else {
                *why = std::string("\"[") + kind + name + kind + "]\" is not a single character";
                return false;
            }
            j = close + 1;
            continue;
        }
        if (c == '\\')
            out += "\\\\";
        else
            out += (char)c;
    }
    out += ']';
    i = j;
    return true;
}

/* "{n}", "{n,}", "{n,m}", "{,m}" from p[i] == '{'; i ends on the '}'. */
bool translate_interval(const std::string &p, size_t &i, std::string &out, std::string *why)
{
    size_t close = p.find('}', i);
    std::string body = close == std::string::npos ? std::string() : p.substr(i + 1, close - i - 1);
    size_t comma = body.find(',');
    std::string low = body.substr(0, comma), high = comma == std::string::npos ? "" : body.substr(comma + 1);
    bool digits = body.find_first_not_of("0123456789,") == std::string::npos && body.find(',', comma + 1) == std::string::npos;
    if (close == std::string::npos || !digits || (low.empty() && comma == std::string::npos)) {
        *why = "an interval is not \"{n}\", \"{n,}\" or \"{n,m}\"";
        return false;
    }
    /* the engine would read a count it cannot hold as plain text */
    for (const std::string *count : {&low, &high})
        if (count->find_first_not_of('0') != std::string::npos &&
            count->size() - count->find_first_not_of('0') > 4) {
            *why = "an interval counts more than 1000 repetitions";
            return false;
        }
    /* written without leading zeros, which the engine would read as text */
    auto number = [](const std::string &count) { return count.empty() ? std::string() : std::to_string(std::stoi(count)); };
    out += '{';
    out += low.empty() ? "0" : number(low);
    if (comma != std::string::npos)
        out += "," + number(high);
    out += '}';
    i = close;
    return true;
}

/* The pattern in RE2's POSIX syntax, meaning what the C library makes of it. */
bool translate(const std::string &p, std::string *out, std::string *why)
{
    int depth = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        unsigned char c = (unsigned char)p[i];
        switch (c) {
        case '[':
            if (!translate_bracket(p, i, *out, why))
                return false;
            break;
        case '{':
            if (!translate_interval(p, i, *out, why))
                return false;
            break;
        case '(':
            ++depth;
            *out += '(';
            break;
        case ')':
            /* an unmatched ')' is an ordinary character */
            if (depth == 0) {
                *out += "\\)";
            } else {
                --depth;
                *out += ')';
            }
            break;
        case '\\': {
            if (i + 1 >= p.size()) {
                *why = "the pattern ends with a backslash";
                return false;
            }
            unsigned char e = (unsigned char)p[++i];
            if (e >= '1' && e <= '9') {
                *why = std::string("the back-reference \"\\") + (char)e + "\" cannot be matched in linear time";
                return false;
            }
            switch (e) {
            case 'w': *out += "[[:alnum:]_]"; break;
            case 'W': *out += "[^[:alnum:]_]"; break;
            case 's': *out += "[[:space:]]"; break;
            case 'S': *out += "[^[:space:]]"; break;
            case 'd': *out += "[[:digit:]]"; break;
            case 'D': *out += "[^[:digit:]]"; break;
            case 'b': *out += "\\b"; break;
            case 'B': *out += "\\B"; break;
            case '`': *out += '^'; break;
            case '\'': *out += '$'; break;
            case '<':
            case '>':
                *why = std::string("the word anchor \"\\") + (char)e + "\" is not supported";
                return false;
            default:
                /* another escaped letter means something else in each
                   dialect ("\n", "\A", "\x41"): never a silent letter */
                if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) {
                    *why = std::string("\"\\") + (char)e +
                           "\" is no escape of these patterns (they know \\d \\D \\w \\W \\s \\S \\b \\B)";
                    return false;
                }
                /* any other escaped byte stands for itself */
                put_literal(*out, e);
            }
            break;
        }
        default:
            *out += (char)c;
        }
    }
    return true;
}

const RE2::Options &engine_options()
{
    static const RE2::Options options = [] {
        RE2::Options o;
        o.set_posix_syntax(true);
        o.set_longest_match(true);
        o.set_encoding(RE2::Options::EncodingLatin1); /* bytes, as in the C locale */
        o.set_one_line(true);                         /* "^" and "$" at the ends of the text only */
        o.set_dot_nl(true);                           /* "." and "[^a]" match a line feed too */
        o.set_word_boundary(true);                    /* "\b" and "\B" */
        o.set_max_mem(PATTERN_MEMORY_BUDGET);
        o.set_log_errors(false);
        return o;
    }();
    return options;
}

} // namespace

std::shared_ptr<const pattern_regex> pattern_compile(const char *pattern, std::string *why)
{
    std::string reason, translated;
    std::shared_ptr<const pattern_regex> compiled;
    if (!pattern) {
        reason = "there is no pattern";
    } else if (translate(pattern, &translated, &reason)) {
        auto re = std::make_shared<const pattern_regex>(translated, engine_options());
        if (re->re.ok())
            compiled = re;
        else if (re->re.error_code() == RE2::ErrorPatternTooLarge)
            reason = "the pattern needs more than " + std::to_string(PATTERN_MEMORY_BUDGET >> 20) + " MiB";
        else
            reason = re->re.error();
    }
    if (why && !compiled)
        *why = reason;
    return compiled;
}

std::shared_ptr<const pattern_regex> pattern_compile_cached(const std::string &pattern, std::string *why)
{
    struct entry {
        std::shared_ptr<const pattern_regex> re;
        std::string why;
    };
    /* a few dozen texts: each may hold up to the budget once it has matched */
    static const size_t kMaxEntries = 64;
    static std::mutex *lock = new std::mutex;                                       /* lives until exit, */
    static auto *cache = new std::unordered_map<std::string, entry>; /* also for plug-ins */
    {
        std::lock_guard<std::mutex> guard(*lock);
        auto it = cache->find(pattern);
        if (it != cache->end()) {
            if (why && !it->second.re)
                *why = it->second.why;
            return it->second.re;
        }
    }
    entry e;
    e.re = pattern_compile(pattern.c_str(), &e.why);
    if (why && !e.re)
        *why = e.why;
    std::lock_guard<std::mutex> guard(*lock);
    if (cache->size() >= kMaxEntries)
        cache->clear();
    cache->emplace(pattern, e);
    return e.re;
}

bool pattern_search(const pattern_regex &re, const char *text)
{
    return RE2::PartialMatch(text ? text : "", re.re);
}
