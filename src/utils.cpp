/*
 * Memory, string, path, regular expression and environment helpers, most of which return heap
 * copies that the caller releases with free or the matching free_ function. When get_memory,
 * get_more_memory, get_string or dup_bytes cannot allocate, they end the process through die with
 * status 1 rather than return null. utils_install_memory_handler keeps a reserve block so that
 * operator new can end the same way. The string helpers log their input and result with print_log,
 * and report a null argument through error with a null or -1 result. get_token keeps its place in
 * an int that the caller sets with init_token and passes back on each call.
 */
#include "utils.h"

#include <ctype.h>
#include <errno.h>
#include <libgen.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <new>
#include <string>

#include "log.h"

#define NO_MEMORY "Can't allocate memory\n"

extern "C" char *program_invocation_short_name;

void rask_assert_fail(const char *text, const char *file, int line, const char *func)
{
    fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line, func,
            text);
    fflush(stderr);
    // abort rather than exit: no exit handlers run and the process ends by SIGABRT.
    abort();
}

namespace {

/* Freed when memory runs out, so that die can still format and log. */
void *g_memory_reserve = nullptr;

void out_of_memory()
{
    // Nulling the pointer before die marks the reserve as spent, so a second failure inside die
    // takes the bare write below instead of freeing twice.
    if (g_memory_reserve) {
        free(g_memory_reserve);
        g_memory_reserve = nullptr;
        die(1, NO_MEMORY);
    }
    /* out of memory again while dying: the bare message */
    static const char text[] = NO_MEMORY;
    // A direct write needs no allocation. Its result is dropped because nothing more can be done,
    // and _exit skips exit handlers and stdio flushing.
    ssize_t w = write(STDERR_FILENO, text, sizeof text - 1);
    (void)w;
    _exit(1);
}

} // namespace

void utils_install_memory_handler(void)
{
    // The reserve is allocated only once, so a second call neither leaks nor replaces it. If this
    // malloc fails, the handler is still installed and a failure takes the bare path.
    if (!g_memory_reserve)
        g_memory_reserve = malloc(256 << 10);
    std::set_new_handler(out_of_memory);
}

void *get_memory(size_t size)
{
    // A size of 0 asks for 1 byte, since malloc(0) may return null, and null here must always mean
    // failure.
    void *block = malloc(size ? size : 1);
    if (!block)
        die(1, NO_MEMORY);
    return block;
}

void *get_more_memory(void *block, size_t size)
{
    // As in get_memory, 0 becomes 1. On failure die ends the process, so a caller never sees a
    // null that would leave the old block orphaned.
    void *grown = realloc(block, size ? size : 1);
    if (!grown)
        die(1, NO_MEMORY);
    return grown;
}

void free_memory(void **ptr)
{
    // Nulling *ptr makes a repeated call free a null pointer, which does nothing.
    RASK_ASSERT(ptr != nullptr, "ptr != ((void *)0)");
    free(*ptr);
    *ptr = nullptr;
}

void free_string(char **ptr)
{
    RASK_ASSERT(ptr != nullptr, "ptr != ((void *)0)");
    free(*ptr);
    *ptr = nullptr;
}

void free_const_string(const char **ptr)
{
    RASK_ASSERT(ptr != nullptr, "ptr != ((void *)0)");
    free(const_cast<char *>(*ptr));
    *ptr = nullptr;
}

char *get_string(const char *format, ...)
{
    RASK_ASSERT(format != nullptr, "format != ((void *)0)");
    // The first pass formats into nothing to learn the length, and the va_list is restarted
    // because vsnprintf consumed it: get_string("%s/%s", "a", "b") gives n = 3 and a 4-byte
    // buffer.
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n < 0)
        die(1, "Unexpected error: Can't detect buffer size\n");
    char *buf = static_cast<char *>(malloc((size_t)n + 1));
    if (!buf)
        die(1, NO_MEMORY);
    va_start(ap, format);
    int m = vsnprintf(buf, (size_t)n + 1, format, ap);
    va_end(ap);
    if (m < 0 || m > n)
        die(1, "Unexpected error: Can't format string\n");
    return buf;
}

static char *dup_bytes(const char *s, size_t n)
{
    // Copies exactly n bytes and adds the terminator, so s need not be terminated within n.
    char *out = static_cast<char *>(get_memory(n + 1));
    memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

void chomp(char *str)
{
    if (!str) {
        error("chomp: string is null");
        return;
    }
    size_t n = strlen(str);
    // Strips every trailing line feed and carriage return, not just one: "ab\r\n\n" becomes "ab".
    while (n && (str[n - 1] == '\n' || str[n - 1] == '\r'))
        str[--n] = '\0';
}

static bool is_blank_ws(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *trim_spaces(char *str)
{
    if (!str) {
        error("trim_spaces: string is null");
        return nullptr;
    }
    print_log("trim_spaces: [%s]", str);
    // The start only moves forward, so the result points inside str and the caller must keep the
    // original pointer to free it. Trailing blanks are cut in place.
    while (is_blank_ws(*str))
        ++str;
    size_t n = strlen(str);
    while (n && is_blank_ws(str[n - 1]))
        str[--n] = '\0';
    print_log("trim_spaces: returns [%s]", str);
    return str;
}

char *remove_newlines(const char *str)
{
    if (!str) {
        error("remove_newlines: argument is incorrect!");
        return nullptr;
    }
    print_log("remove_newlines: got [%s]", str);
    std::string out;
    for (const char *p = str; *p; ++p) {
        // Each tab or line feed becomes one space and the spaces right after it are skipped: "a\n
        // b" gives "a b". Carriage returns and runs of plain spaces stay.
        if (*p == '\t' || *p == '\n') {
            out += ' ';
            while (p[1] == ' ')
                ++p;
        } else {
            out += *p;
        }
    }
    char *result = strdup(out.c_str());
    if (!result)
        return nullptr;
    print_log("remove_newlines: return [%s]", result);
    return result;
}

int string_is_empty(const char *str)
{
    if (!str) {
        error("string_is_empty: argument is incorrect!");
        return -1;
    }
    print_log("string_is_empty: %s", str);
    int rc = 1;
    // Only spaces and tabs count as blank: "" gives 1, "a line feed" gives 0.
    for (const char *p = str; *p; ++p) {
        if (*p != ' ' && *p != '\t') {
            rc = 0;
            break;
        }
    }
    print_log("string_is_empty: returns %d", rc);
    return rc;
}

char *make_padding(int count)
{
    size_t n = count < 1 ? 0 : (size_t)count;
    char *pad = static_cast<char *>(malloc(n + 1));
    if (!pad) {
        error("%s: allocation of padding failed", "make_padding");
        return nullptr;
    }
    memset(pad, ' ', n);
    pad[n] = '\0';
    return pad;
}

char *concat(char *buffer, const char *str, size_t *capacity)
{
    // *capacity is the caller's record of the allocation; it grows to the exact size needed, so
    // most appends reallocate. A null buffer needs *capacity 0 to be allocated here.
    size_t have = buffer ? strlen(buffer) : 0;
    size_t need = have + strlen(str) + 1;
    if (need > *capacity) {
        char *grown = static_cast<char *>(realloc(buffer, need));
        if (!grown)
            exit(1);
        if (!buffer)
            grown[0] = '\0';
        buffer = grown;
        *capacity = need;
    }
    memcpy(buffer + have, str, strlen(str) + 1);
    return buffer;
}

int init_token(int *token)
{
    if (!token) {
        error("init_token: token is null");
        return -1;
    }
    *token = 0;
    return 0;
}

char *get_token(int *token, const char *str, char separator)
{
    if (!token) {
        error("get_token: token is null");
        return nullptr;
    }
    if (!str) {
        error("get_token: string is null");
        return nullptr;
    }
    // -2 means a string without separators was already returned whole, and -3 means the last field
    // was returned; both end the sequence with null.
    if (*token == -2 || *token == -3)
        return nullptr;
    int separators = 0;
    for (const char *p = str; *p; ++p)
        separators += *p == separator;
    // Without a separator, only token 0 yields the whole string, as a copy.
    if (separators == 0) {
        if (*token != 0)
            return nullptr;
        *token = -2;
        return strdup(str);
    }
    // Otherwise the token is the index of the next field. For "a,,b" with ',' the calls give "a",
    // "", "b", with tokens 1, 2, then -3.
    int k = *token;
    if (k < 0 || k > separators)
        return nullptr;
    /* the field after the k-th separator (k = 0: before the first) */
    const char *start = str;
    for (int i = 0; i < k; ++i)
        start = strchr(start, separator) + 1;
    const char *end = strchr(start, separator);
    size_t n = end ? (size_t)(end - start) : strlen(start);
    char *field = static_cast<char *>(malloc(n + 1));
    if (!field) {
        error("%s: allocation of res failed", "get_token");
        return nullptr;
    }
    memcpy(field, start, n);
    field[n] = '\0';
    *token = k == separators ? -3 : k + 1;
    return field;
}

char **parse_ini_line(const char *line, int *count)
{
    *count = 0;
    if (!line)
        return nullptr;
    print_log("parse_ini_line: got line %s", line);
    if (line[0] == '\0' || line[0] == '#') {
        print_log("parse_ini_line: line is empty or comment");
        return nullptr;
    }
    size_t capacity = 10;
    char **fields = static_cast<char **>(malloc(capacity * sizeof(char *)));
    if (!fields) {
        error("%s: allocation of results failed", "parse_ini_line");
        return nullptr;
    }
    size_t len = strlen(line);
    size_t pos = 0;
    int n = 0;
    // pos jumps past each colon, so a trailing colon adds no empty field: "a::b" gives "a", "",
    // "b", but "a:" gives only "a".
    while (pos < len) {
        const char *colon = strchr(line + pos, ':');
        size_t end = colon ? (size_t)(colon - line) : len;
        // The array grows ten slots at a time; on failure every field made so far is freed.
        if ((size_t)n == capacity) {
            capacity += 10;
            char **grown = static_cast<char **>(realloc(fields, capacity * sizeof(char *)));
            if (!grown) {
                for (int i = 0; i < n; ++i)
                    free(fields[i]);
                free(fields);
                error("%s: allocation of results failed", "parse_ini_line");
                return nullptr;
            }
            fields = grown;
        }
        fields[n] = dup_bytes(line + pos, end - pos);
        print_log("parse_ini_line: found component is %s", fields[n]);
        ++n;
        pos = end + 1;
    }
    *count = n;
    // The array has no null end; the caller uses *count and frees each field and the array.
    return fields;
}

char *get_next_line(char *buffer, size_t length, size_t *position)
{
    if (!buffer || !position || *position >= length)
        return nullptr;
    char *line = buffer + *position;
    // The line feed is overwritten with a terminator and *position moves past it; an empty line
    // comes back as "".
    char *nl = static_cast<char *>(memchr(line, '\n', length - *position));
    if (nl) {
        *nl = '\0';
        *position = (size_t)(nl - buffer) + 1;
    } else {
        *position = length;
    }
    // A last line without a line feed runs to the end of the buffer, so it ends at a terminator at
    // buffer[length].
    return line;
}

char *get_left(const char *str, int n)
{
    size_t len = strlen(str);
    // A negative n takes nothing, and an n past the end takes all: get_left("hello", 9) gives
    // "hello".
    size_t take = n < 0 ? 0 : (size_t)n;
    return dup_bytes(str, take < len ? take : len);
}

char *get_right(const char *str, int n)
{
    size_t len = strlen(str);
    size_t take = n < 0 ? 0 : (size_t)n;
    if (take > len)
        take = len;
    // Takes the last take bytes: get_right("hello", 3) gives "llo".
    return dup_bytes(str + len - take, take);
}

char *get_substr(const char *str, int start, int n)
{
    size_t len = strlen(str);
    // A start outside the string, or an n below 1, gives a new empty string. A length past the end
    // is cut: ("hello", 1, 10) gives "ello".
    if (start < 0 || (size_t)start >= len || n <= 0)
        return dup_bytes("", 0);
    size_t take = (size_t)n;
    if (take > len - (size_t)start)
        take = len - (size_t)start;
    return dup_bytes(str + start, take);
}

char *get_match(const char *str, match_t match)
{
    // end is one past the match. A group that took no part (start -1) gives an empty string.
    return get_substr(str, match.start, match.end - match.start);
}

char *get_basename(const char *path)
{
    // basename and dirname may change their argument, so each works on a private copy.
    char *copy = dup_bytes(path, strlen(path));
    char *result = dup_bytes(basename(copy), strlen(basename(copy)));
    free(copy);
    return result;
}

char *get_dirname(const char *path)
{
    char *copy = dup_bytes(path, strlen(path));
    const char *dir = dirname(copy);
    char *result = dup_bytes(dir, strlen(dir));
    free(copy);
    return result;
}

char *get_suffix(const char *path)
{
    // Only the last component is searched: "a.b/c" gives "", and "x.tar.gz" gives ".gz" with its
    // dot.
    const char *slash = strrchr(path, '/');
    const char *last = slash ? slash + 1 : path;
    const char *dot = strrchr(last, '.');
    return dot ? dup_bytes(dot, strlen(dot)) : dup_bytes("", 0);
}

char *get_pathname(const char *dir, const char *name)
{
    size_t n = strlen(dir);
    // No slash is added after an empty folder or one ending in '/': ("/a/", "f") gives "/a/f".
    if (n == 0 || dir[n - 1] == '/')
        return get_string("%s%s", dir, name);
    return get_string("%s/%s", dir, name);
}

regex_t *get_regex(const char *pattern, int flags)
{
    if (!pattern)
        return nullptr;
    regex_t *re = static_cast<regex_t *>(get_memory(sizeof(regex_t)));
    // A pattern that fails to compile gives null with no message.
    if (regcomp(re, pattern, flags) != 0) {
        free(re);
        return nullptr;
    }
    return re;
}

void free_regex(regex_t **regex)
{
    if (!regex || !*regex)
        return;
    regfree(*regex);
    free(*regex);
    *regex = nullptr;
}

int regmatch(regex_t *regex, const char *str, int flags)
{
    if (!regex || !str)
        return -1;
    // nmatch 0 asks only whether it matches: 1 for a match, 0 for none, and -1 after logging
    // regerror's text.
    int rc = regexec(regex, str, 0, nullptr, flags);
    if (rc == 0)
        return 1;
    if (rc == REG_NOMATCH)
        return 0;
    char msg[256];
    regerror(rc, regex, msg, sizeof msg);
    error("Regular expression matching error: %s\n", msg);
    return -1;
}

match_t *get_regmatch(regex_t *regex, const char *str, int flags)
{
    if (!regex || !str)
        return nullptr;
    // Slot 0 holds the whole match and re_nsub counts the groups, hence groups + 1 slots.
    size_t groups = regex->re_nsub;
    regmatch_t *raw = static_cast<regmatch_t *>(get_memory((groups + 1) * sizeof(regmatch_t)));
    int rc = regexec(regex, str, groups + 1, raw, flags);
    if (rc == REG_NOMATCH) {
        free(raw);
        return nullptr;
    }
    if (rc != 0) {
        char msg[256];
        regerror(rc, regex, msg, sizeof msg);
        free(raw);
        die(1, "Regular expression matching error: %s\n", msg);
    }
    // An extra entry of -1 and -1 ends the list. A group that did not match keeps regexec's -1
    // offsets.
    match_t *list = static_cast<match_t *>(get_memory((groups + 2) * sizeof(match_t)));
    for (size_t i = 0; i <= groups; ++i) {
        list[i].start = (int)raw[i].rm_so;
        list[i].end = (int)raw[i].rm_eo;
    }
    list[groups + 1].start = -1;
    list[groups + 1].end = -1;
    free(raw);
    return list;
}

void free_regmatch(match_t **matches)
{
    if (!matches)
        return;
    free(*matches);
    *matches = nullptr;
}

char *get_env(const char *name)
{
    if (!name)
        return nullptr;
    const char *value = getenv(name);
    // A copy, or null when the variable is unset.
    return value ? dup_bytes(value, strlen(value)) : nullptr;
}

int set_env(const char *name, const char *value)
{
    RASK_ASSERT(name != nullptr, "name != ((void *)0)");
    RASK_ASSERT(strchr(name, '=') == nullptr, "index( name, '=' ) == ((void *)0)");
    // A null value unsets the variable. Every failure ends the process, so 0 is the only return.
    if (value) {
        if (setenv(name, value, 1) != 0)
            die(1, "Insufficient space in the environment\n");
    } else if (unsetenv(name) != 0) {
        die(1, "Can't delete environment variable \"%s\"\n", name);
    }
    return 0;
}

char *get_arch(void)
{
    struct utsname u;
    if (uname(&u) != 0)
        die(1, "Can't get machine hardware name: %s\n", strerror(errno));
    return dup_bytes(u.machine, strlen(u.machine));
}

std::string utils_hex(const unsigned char *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // High nibble first: the byte 0xa5 gives "a5".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
