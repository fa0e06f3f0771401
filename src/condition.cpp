/*
 * Evaluates condition strings such as 'A = "x y" AND ! ( B OR C )' against a session's properties.
 * cond_is_true checks its arguments and counts references to EXIT_CODE, then evaluate splits the
 * text on blanks and runs a small state machine that groups tokens into terms. Each term goes to
 * execute, which expands both operands and compares them as decimal numbers, dotted versions or
 * plain text, or runs a substring or regular-expression test. merge_result folds each term's 1, 0
 * or -1 into the running result by the logic word before it.
 */
#include "condition.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "env.h"
#include "log.h"
#include "pattern.h"
#include "session.h"
#include "utils.h"

namespace {

// A symbolic spelling and a word spelling of the same operation.
struct OperSpelling {
    const char *symbol;
    const char *word;
};

/* Index + 1 is the operation code. */
const OperSpelling kOperations[] = {
    {"=", "-eq"},     {"!=", "-ne"},  {"<=", "-le"},  {"<", "-lt"},   {">=", "-ge"},   {">", "-gt"},
    {"<<", "-start"}, {">>", "-end"}, {"><", "-inc"}, {"<>", "-ninc"}, {"=~", "-re"},
};

// True only for a whole-token match ignoring letter case, so "ANDX" is not "AND".
bool equals_nocase(std::string_view token, const char *word)
{
    size_t n = strlen(word);
    return token.size() == n && strncasecmp(token.data(), word, n) == 0;
}

bool is_negation(std::string_view t) { return t == "!" || equals_nocase(t, "NOT"); }

bool is_logic_any_case(std::string_view t)
{
    return equals_nocase(t, "AND") || equals_nocase(t, "OR") || equals_nocase(t, "XOR");
}

// Only upper-case logic words are accepted; is_logic_any_case only spots the others so they can be
// refused.
bool is_logic_exact(std::string_view t) { return t == "AND" || t == "OR" || t == "XOR"; }

bool is_operator_token(std::string_view t)
{
    for (const auto &op : kOperations)
        if (t == op.symbol || equals_nocase(t, op.word))
            return true;
    return false;
}

// "abc\"" ends in an escaped quote and does not close; a lone '"' does.
bool ends_with_unescaped_quote(std::string_view t)
{
    if (t.empty() || t.back() != '"')
        return false;
    return t.size() == 1 || t[t.size() - 2] != '\\';
}

// True for an empty string, so an empty operand counts as a number, a version and blank.
bool all_of(const char *s, const char *allowed)
{
    for (; *s; ++s)
        if (!strchr(allowed, *s))
            return false;
    return true;
}

/* Compares two digit strings as unbounded decimal numbers (empty reads as 0),
   so values past the 32-bit range still order correctly. */
int compare_decimal(const char *a, const char *b)
{
    // Leading zeros are dropped and a longer digit string is larger: "007" against "10" compares
    // "7" with "10" and gives -1.
    while (*a == '0')
        ++a;
    while (*b == '0')
        ++b;
    size_t la = strlen(a), lb = strlen(b);
    if (la != lb)
        return la < lb ? -1 : 1;
    int c = strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Codes 1 to 6 are =, !=, <=, <, >=, >; any other code holds.
bool relation_holds(int cmp, int op)
{
    switch (op) {
    case 1: return cmp == 0;
    case 2: return cmp != 0;
    case 3: return cmp <= 0;
    case 4: return cmp < 0;
    case 5: return cmp >= 0;
    case 6: return cmp > 0;
    default: return true;
    }
}

/* What an operand may show in the log: never a value drawn from a masked property. */
const char *loggable_operand(const char *raw, const char *expanded)
{
    return env_name_is_hidden(raw) ? RASK_HIDDEN : expanded;
}

/* A condition's pattern that the pattern helper refuses is the package's
   mistake, not the user's: said on standard error, once per pattern, as a
   field's is; the condition does not hold. */
void tell_refused_pattern(const char *raw, const char *pattern, const std::string &why)
{
    // Function-local statics, so the once-per-line rule lasts for the process and the lock guards
    // the set across concurrent calls.
    static std::mutex lock;
    static std::set<std::string> told;
    bool hidden = env_name_is_hidden(raw);
    std::string line = "Warning: a condition of the package has the pattern \"" +
                       std::string(hidden ? RASK_HIDDEN : pattern) + "\", which cannot be read" +
                       (hidden ? std::string() : " (" + why + ")") + "; the condition does not hold";
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!told.insert(line).second)
            return;
    }
    warn("%s", line.c_str());
    fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
    fflush(stderr);
}

// Splits on blanks only; a tab stays inside its token, and runs of blanks give no empty tokens.
std::vector<std::string_view> split_tokens(const std::string &text)
{
    std::vector<std::string_view> tokens;
    std::string_view all(text);
    size_t i = 0;
    while (i < all.size()) {
        while (i < all.size() && all[i] == ' ')
            ++i;
        size_t start = i;
        while (i < all.size() && all[i] != ' ')
            ++i;
        if (i > start)
            tokens.push_back(all.substr(start, i - start));
    }
    return tokens;
}

int negate_value(int v) { return v == 0 ? 1 : 0; }

// States: 1 awaits a term, negation, logic word or '('; 2 gathers a parenthesised group; 3 has a
// left operand; 4 has an operator; 5 gathers a quoted right operand that spans several tokens.
// Returns the merged result, or -1 on a malformed condition.
int evaluate(const char *str, session_t *session)
{
    print_log("cond_is_true: condition is '%s'", str);
    if (is_operand_empty(str) == 1) {
        print_log("cond_is_true: string is empty. Return true");
        return 1;
    }

    const std::string text(str);
    const std::vector<std::string_view> tokens = split_tokens(text);
    std::string left, oper, group;
    // mode 0 means the next term replaces result; result 0 also stands when no token forms a term.
    int state = 1, result = 0, mode = 0, terms = 0, depth = 0;
    bool negate = false;
    /* A logic word stands between the last complete term and the next one. */
    bool logic_pending = false;

    // Applies a pending negation, merges the term and counts it; a -1 term negates to 0.
    auto complete = [&](int value) {
        if (negate)
            value = negate_value(value);
        result = merge_result(result, value, mode);
        negate = false;
        logic_pending = false;
        ++terms;
    };
    auto invalid = [&](std::string_view tok) {
        std::string t(tok);
        error("cond_is_true: token %s in state %d is invalid", t.c_str(), state);
        return -1;
    };
    // Runs the collected left operand and operator against the given right operand; an empty oper
    // means an existence test.
    auto run_term = [&](const std::string &right) {
        return execute(left.c_str(), oper.c_str(), right.c_str(), session);
    };

    for (std::string_view tok : tokens) {
        switch (state) {
        case 1:
            left.clear();
            oper.clear();
            if (is_negation(tok)) {
                // A negation may open the condition or follow a logic word, never come straight
                // after a term.
                if (terms > 0 && !logic_pending) {
                    error("cond_is_true: negative is not allowed here");
                    return -1;
                }
                print_log("cond_is_true: negative expression");
                negate = true;
            } else if (is_logic_any_case(tok)) {
                if (terms == 0) {
                    error("cond_is_true: Logic should not be a first entry");
                    return -1;
                }
                /* "and" would otherwise merge nothing and silently drop the earlier terms */
                if (!is_logic_exact(tok))
                    return invalid(tok);
                print_log("cond_is_true: logic token");
                // The mode applies to the term that follows.
                mode = get_merge_mode(std::string(tok).c_str());
                logic_pending = true;
            } else if (tok == "(") {
                if (terms > 0 && !logic_pending)
                    return invalid(tok);
                group.clear();
                depth = 1;
                state = 2;
            } else if (tok.front() == '"' || ends_with_unescaped_quote(tok) || is_operator_token(tok) ||
                       tok == ")") {
                return invalid(tok);
            } else {
                /* two terms without a logic word between them are refused */
                if (terms > 0 && !logic_pending)
                    return invalid(tok);
                left.assign(tok);
                print_log("left operand is %s", left.c_str());
                state = 3;
            }
            break;
        case 2:
            if (tok == "(") {
                // Each '(' deepens the group, so nesting is bounded before any recursion happens.
                if (++depth > COND_MAX_DEPTH) {
                    error("cond_is_true: groups are nested deeper than %d", COND_MAX_DEPTH);
                    return -1;
                }
                group += " (";
            } else if (tok == ")") {
                if (--depth > 0) {
                    group += " )";
                } else {
                    // The inner text is evaluated on its own and its result, -1 included, merges
                    // as one term.
                    complete(evaluate(group.c_str(), session));
                    group.clear();
                    state = 1;
                }
            } else {
                group += ' ';
                group.append(tok);
            }
            break;
        case 3:
            // A logic word straight after a left operand makes that operand an existence test.
            if (is_logic_any_case(tok)) {
                if (!is_logic_exact(tok))
                    return invalid(tok);
                print_log("cond_is_true: this is a logic token. Execute already collected condition");
                complete(run_term(std::string()));
                print_log("cond_is_true: result of the previosly collected condition is %d", result);
                mode = get_merge_mode(std::string(tok).c_str());
                logic_pending = true;
                state = 1;
            } else if (is_operator_token(tok)) {
                oper.assign(tok);
                print_log("operation is %s", oper.c_str());
                state = 4;
            } else {
                return invalid(tok);
            }
            break;
        case 4:
            // A quoted operand opened and closed in one token; the quotes stay in the operand
            // passed on.
            if (tok.front() == '"' && ends_with_unescaped_quote(tok)) {
                std::string right(tok);
                print_log("right operand %s", right.c_str());
                complete(run_term(right));
                state = 1;
            } else if (tok.front() == '"') {
                group.assign(tok);
                state = 5;
            } else if (is_negation(tok) || is_logic_any_case(tok) || is_operator_token(tok) || tok == "(" ||
                       tok == ")" || ends_with_unescaped_quote(tok)) {
                return invalid(tok);
            } else {
                // After an unquoted operand the mode goes back to replace until a logic word sets
                // it again.
                complete(run_term(std::string(tok)));
                mode = 0;
                state = 1;
            }
            break;
        case 5:
            // Tokens are rejoined with single blanks, so "x   y" in quotes becomes "x y".
            group += ' ';
            group.append(tok);
            if (ends_with_unescaped_quote(tok)) {
                complete(run_term(group));
                group.clear();
                state = 1;
            }
            break;
        }
    }

    // A bare left operand at the end is an existence test; an open group or quote is an error.
    switch (state) {
    case 3:
        complete(run_term(std::string()));
        break;
    case 2:
        error("cond_is_true: Right parentheses is missed");
        return -1;
    case 5:
        error("cond_is_true: Right \" is missed");
        return -1;
    default:
        break;
    }
    print_log("cond_is_true: result is %d", result);
    return result;
}

} // namespace

// Counts condition strings that name EXIT_CODE; read through cond_exit_code_reads.
static std::atomic<unsigned long> g_exit_code_reads{0};

unsigned long cond_exit_code_reads(void)
{
    return g_exit_code_reads.load();
}

/* Whether the text names EXIT_CODE itself (not RASK_EXIT_CODE). */
static bool names_exit_code(const char *text)
{
    static const char kName[] = "EXIT_CODE";
    const size_t n = sizeof kName - 1;
    // Each match must have no letter, digit or underscore on either side: "$EXIT_CODE" counts,
    // "RASK_EXIT_CODE" does not.
    for (const char *at = strstr(text, kName); at; at = strstr(at + 1, kName)) {
        char before = at > text ? at[-1] : ' ', after = at[n];
        auto name_char = [](char c) { return isalnum((unsigned char)c) || c == '_'; };
        if (!name_char(before) && !name_char(after))
            return true;
    }
    return false;
}

int cond_is_true(const char *str, session_t *session)
{
    if (!str) {
        error("cond_is_true: string is NULL");
        return -1;
    }
    if (!session) {
        error("cond_is_true: session is NULL");
        return -1;
    }
    // Counted before evaluation, so a malformed condition still counts.
    if (names_exit_code(str))
        ++g_exit_code_reads;
    try {
        return evaluate(str, session);
    } catch (const std::bad_alloc &) {
        error("cond_is_true: buffer allocation failed");
        return -1;
    } catch (...) {
        error("cond_is_true: evaluation failed");
        return -1;
    }
}

int execute(const char *left, const char *oper, const char *right, session_t *session)
{
    // -1 for any missing argument.
    if (!left || !oper || !right || !session) {
        error("execute: some arguments are bad: %s %s %s %s", left ? left : "(null)", oper ? oper : "(null)",
              right ? right : "(null)", session ? "session" : "(null session)");
        return -1;
    }
    // With no operator the term holds when the session has the property named by left.
    if (!*oper)
        return env_exists(session, left) ? 1 : 0;

    // Both expansions are freed at the end of this function.
    char *r = expand_operand(session, right);
    if (!r) {
        print_log("execute: right operand is null after expanding");
        // An operand that cannot be expanded makes the term false, not an error.
        return 0;
    }
    char *l = expand_operand(session, left);
    if (!l) {
        print_log("execute: left operand is null after expanding");
        free(r);
        return 0;
    }
    print_log("execute: l='%s' -> o='%s' -> r='%s'", loggable_operand(left, l), oper, loggable_operand(right, r));

    int result = -1;
    int op = get_operation(oper);
    try {
        if (op < 0) {
            print_log("execute: Unknown operation.");
        } else if (op <= 6) {
            // Digits only on both sides compare as numbers, digits and dots as versions, anything
            // else as text: "9" < "10" holds, while "a9" < "a10" does not.
            if (is_operand_number(l) == 1 && is_operand_number(r) == 1)
                result = relation_holds(compare_decimal(l, r), op) ? 1 : 0;
            else if (is_operand_version(l) == 1 && is_operand_version(r) == 1)
                result = compare_versions(l, r, op);
            else
                result = relation_holds(strcmp(l, r), op) ? 1 : 0;
        } else if (op == 7) {
            // Holds when l begins with r; an empty r always holds.
            result = strncmp(l, r, strlen(r)) == 0 ? 1 : 0;
        } else if (op == 8) {
            const char *at = strstr(l, r);
            result = at && at + strlen(r) == l + strlen(l) ? 1 : 0;
        } else if (op == 9 || op == 10) {
            // Code 9 holds when r occurs in l, code 10 when it does not.
            bool found = strstr(l, r) != nullptr;
            result = (op == 9) == found ? 1 : 0;
        } else {
            std::string why;
            // Compiled patterns come from a cache; a refused one leaves the result at -1.
            auto re = pattern_compile_cached(r, &why);
            if (!re) {
                error("execute: pattert %s is not valid regex", loggable_operand(right, r));
                if (!env_name_is_hidden(right)) /* the reason may quote the pattern */
                    print_log("execute: %s", why.c_str());
                tell_refused_pattern(right, r, why);
            } else {
                result = pattern_search(*re, l) ? 1 : 0;
            }
        }
    } catch (const std::bad_alloc &) {
        error("execute: allocation failed");
        result = -1;
    }
    free(l);
    free(r);
    print_log("execute: finished with result %d", result);
    return result;
}

namespace {
/* The four fields of a dotted version; pieces past the fourth are ignored. */
void version_fields(const char *v, int fields[4])
{
    for (int i = 0; i < 4; ++i)
        fields[i] = 0;
    int n = 0;
    const char *p = v;
    // Runs of dots are skipped and each piece is read up to its first non-digit: "1..2a.3" gives
    // 1, 2, 3, 0.
    while (*p && n < 4) {
        if (*p == '.') {
            ++p;
            continue;
        }
        const char *end = strchr(p, '.');
        if (!end)
            end = p + strlen(p);
        long long value = 0;
        bool negative = false;
        const char *q = p;
        // An optional leading sign; digits saturate at 2147483647.
        if (*q == '-' || *q == '+') {
            negative = *q == '-';
            ++q;
        }
        for (; q < end && *q >= '0' && *q <= '9'; ++q) {
            value = value * 10 + (*q - '0');
            if (value > 2147483647LL)
                value = 2147483647LL; /* saturate instead of overflowing */
        }
        fields[n++] = (int)(negative ? -value : value);
        p = end;
    }
}
} // namespace

int compare_versions(const char *left, const char *right, int op)
{
    if (!left || !right) {
        error("compare_versions: version is NULL");
        return 0;
    }
    print_log("compare_versions: comparing %s %d %s", left, op, right);
    // Only the left version is cleaned: leading ':', '-' and line feeds are skipped and the text
    // is cut at the next one, so "2.10.1-beta" becomes "2.10.1".
    std::string clean(left + strspn(left, ":-\n"));
    clean.resize(strcspn(clean.c_str(), ":-\n"));
    print_log("compare_versions: clean version is %s", clean.c_str());

    int l[4], r[4];
    version_fields(clean.c_str(), l);
    version_fields(right, r);
    print_log("compare_versions: versions became %d.%d.%d.%d and %d.%d.%d.%d", l[0], l[1], l[2], l[3], r[0], r[1],
              r[2], r[3]);
    // The first differing field among the first three decides; when they all match the fourth is
    // compared. 2.10.1 against 2.9 differs at field 1, 10 > 9, so cmp is 1.
    int field = 3;
    for (int i = 0; i < 3; ++i) {
        if (l[i] != r[i]) {
            field = i;
            break;
        }
    }
    int cmp = l[field] < r[field] ? -1 : (l[field] > r[field] ? 1 : 0);
    if (relation_holds(cmp, op)) {
        print_log("compare_versions: statement is true");
        return 1;
    }
    print_log("compare_versions: statement is false for %d %d %d", l[field], op, r[field]);
    return 0;
}

int get_operation(const char *oper)
{
    if (!oper)
        return -1;
    // Matches either spelling exactly and returns index + 1: "=" is 1 and "=~" is 11.
    for (size_t i = 0; i < sizeof kOperations / sizeof kOperations[0]; ++i)
        if (strcmp(oper, kOperations[i].symbol) == 0 || strcmp(oper, kOperations[i].word) == 0)
            return (int)i + 1;
    print_log("get_operation: Unknown operation type %s", oper);
    return -1;
}

int get_merge_mode(const char *word)
{
    if (!word)
        return 0;
    // AND is -1, OR 1, XOR -2; any other word gives 0, which makes the next term replace the
    // result.
    if (strcmp(word, "AND") == 0)
        return -1;
    if (strcmp(word, "OR") == 0)
        return 1;
    if (strcmp(word, "XOR") == 0)
        return -2;
    print_log("get_merge_mode: invalid merge mode '%s'", word);
    return 0;
}

int merge_result(int result, int value, int mode)
{
    switch (mode) {
    case 0:
        return value;
    case 1:
        // A true result stays true; otherwise the new value decides, -1 included.
        return result == 1 ? 1 : value;
    case -1: {
        /* two errors stay an error instead of multiplying to true */
        if (result == -1 && value == -1)
            return -1;
        // Terms are 1, 0 or -1: 1 * 0 is 0 and 1 * -1 is -1, so an error with a true term stays an
        // error.
        long long product = (long long)result * value;
        if (product > 2147483647LL || product < -2147483647LL)
            return -1;
        return (int)product;
    }
    case -2:
        // With 0 and 1 values, true only when exactly one side is true; a -1 and a 1 sum to 0.
        return (long long)result + value == 1 ? 1 : 0;
    default:
        return -1;
    }
}

int is_operand_number(const char *str)
{
    if (!str)
        return -1;
    // -1 only for a null pointer; an empty string gives 1.
    return all_of(str, "0123456789") ? 1 : 0;
}

int is_operand_version(const char *str)
{
    if (!str)
        return -1;
    return all_of(str, "0123456789.") ? 1 : 0;
}

int is_operand_empty(const char *str)
{
    if (!str)
        return -1;
    return all_of(str, " \t\r\n") ? 1 : 0;
}

bool cond_tests_absence(const char *condition, const char *name)
{
    if (!condition || !name)
        return false;
    const std::string text(condition);
    const std::vector<std::string_view> tokens = split_tokens(text);
    // True when some "!" or "NOT" token, in any letter case, is followed directly by the token
    // name.
    for (size_t i = 0; i + 1 < tokens.size(); ++i)
        if ((tokens[i] == "!" || strcasecmp(std::string(tokens[i]).c_str(), "NOT") == 0) && tokens[i + 1] == name)
            return true;
    return false;
}
