/*
 * Checks the string, token, ini-line, regex, environment and memory-handler helpers from utils.h
 * with small table-driven cases. Strings the helpers allocate go through take, which frees them,
 * while helpers that work in place are run on local arrays.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <memory>
#include <string>
#include <vector>

#include "utils.h"

namespace {

std::string take(char *s)
{
    std::string out = s ? s : "<null>";
    free(s);
    return out;
}

// init_token resets the state and get_token returns a new string for each field until it returns
// null.
std::vector<std::string> tokens(const char *text, char sep)
{
    std::vector<std::string> out;
    int state;
    init_token(&state);
    for (char *t; (t = get_token(&state, text, sep));)
        out.push_back(take(t));
    return out;
}

TEST(Tokens, Table)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "b", "c"}), tokens("a;b;c", ';'));
    EXPECT_EQ((V{"abc"}), tokens("abc", ';'));
    // Empty fields are kept: a leading, doubled or trailing separator gives an empty token, and
    // empty input gives one empty token.
    EXPECT_EQ((V{"", "a"}), tokens(";a", ';'));
    EXPECT_EQ((V{"a", "", "b"}), tokens("a;;b", ';'));
    EXPECT_EQ((V{"a", ""}), tokens("a;", ';'));
    EXPECT_EQ((V{""}), tokens("", ';'));
    EXPECT_EQ(-1, init_token(nullptr));
    int state = 0;
    EXPECT_EQ(nullptr, get_token(&state, nullptr, ';'));
}

TEST(IniLine, FieldsAndComments)
{
    int count = -1;
    // parse_ini_line splits at ':' into a malloc'd array of malloc'd strings, each freed by the
    // caller, and stores the count; a "#" comment gives null with count 0, and an empty line gives
    // null too.
    char **f = parse_ini_line("one:two:three", &count);
    ASSERT_EQ(3, count);
    EXPECT_STREQ("one", f[0]);
    EXPECT_STREQ("three", f[2]);
    for (int i = 0; i < count; ++i)
        free(f[i]);
    free(f);
    EXPECT_EQ(nullptr, parse_ini_line("# comment", &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, parse_ini_line("", &count));
    // ":a::b:" gives four fields: the leading colon makes an empty first field but the trailing
    // one adds none.
    f = parse_ini_line(":a::b:", &count);
    ASSERT_EQ(4, count);
    EXPECT_STREQ("", f[0]);
    EXPECT_STREQ("", f[2]);
    for (int i = 0; i < count; ++i)
        free(f[i]);
    free(f);
    std::string many;
    // Twenty-five fields, each ending with ':', must all come back, the last being "x24".
    for (int i = 0; i < 25; ++i)
        many += "x" + std::to_string(i) + ":";
    f = parse_ini_line(many.c_str(), &count);
    ASSERT_EQ(25, count);
    EXPECT_STREQ("x24", f[24]);
    for (int i = 0; i < count; ++i)
        free(f[i]);
    free(f);
}

TEST(Pieces, Table)
{
    // get_substr takes a start and a length clamped at the end, so 2 and 10 on "abcdef" give
    // "cdef"; get_match takes start and end offsets, so {1,3} gives "bc".
    EXPECT_EQ("cdef", take(get_substr("abcdef", 2, 10)));
    EXPECT_EQ("", take(get_substr("abc", 3, 1)));
    EXPECT_EQ("bc", take(get_match("abcdef", match_t{1, 3})));
    EXPECT_EQ("ab", take(get_left("abc", 2)));
    EXPECT_EQ("abc", take(get_left("abc", 9)));
    EXPECT_EQ("bc", take(get_right("abc", 2)));
    EXPECT_EQ("abc", take(get_right("abc", 9)));
    // get_suffix looks only at the last path part, so the dot in "x.d" does not count.
    EXPECT_EQ(".gz", take(get_suffix("/x/y.tar.gz")));
    EXPECT_EQ("", take(get_suffix("/x.d/y")));
    EXPECT_EQ("/opt/a", take(get_pathname("/opt/", "a")));
    EXPECT_EQ("/opt/a", take(get_pathname("/opt", "a")));
    EXPECT_EQ("a", take(get_pathname("", "a")));
    EXPECT_EQ("c", take(get_basename("/a/b/c")));
    EXPECT_EQ("/a/b", take(get_dirname("/a/b/c")));
    EXPECT_EQ(".", take(get_dirname("c")));
    EXPECT_EQ("n=7 s=x", take(get_string("n=%d s=%s", 7, "x")));
    EXPECT_EQ("   ", take(make_padding(3)));
    EXPECT_EQ("", take(make_padding(-4)));
}

TEST(Blanks, TrimChompNewlines)
{
    char text[] = "  a b \t\n";
    // trim_spaces returns a pointer into the same buffer, with the trailing blanks cut off.
    char *t = trim_spaces(text);
    EXPECT_STREQ("a b", t);
    EXPECT_GE(t, text);
    EXPECT_LT(t, text + sizeof text);
    // A newline with the blanks after it becomes one space, and the tab a space.
    EXPECT_EQ("a b c", take(remove_newlines("a\n   b\tc")));
    EXPECT_EQ(1, string_is_empty(" \t"));
    EXPECT_EQ(1, string_is_empty(""));
    EXPECT_EQ(0, string_is_empty(" x"));
    EXPECT_EQ(-1, string_is_empty(nullptr));
    char c1[] = "a\r\n\n";
    // chomp removes every trailing '\r' and '\n', and leaves an empty string as it is.
    chomp(c1);
    EXPECT_STREQ("a", c1);
    char c2[] = "";
    chomp(c2);
    EXPECT_STREQ("", c2);
}

TEST(Concat, GrowsToNeededSize)
{
    size_t cap = 4;
    char *buf = static_cast<char *>(malloc(cap));
    strcpy(buf, "ab");
    // The buffer grows to exactly what "abcd" and its terminator need, 5 bytes, and cap is
    // updated; appending "" leaves it at 5.
    buf = concat(buf, "cd", &cap);
    EXPECT_STREQ("abcd", buf);
    EXPECT_EQ(5u, cap);
    buf = concat(buf, "", &cap);
    EXPECT_EQ(5u, cap);
    free(buf);
}

TEST(NextLine, IteratesInPlace)
{
    char buf[] = "one\ntwo\nlast";
    size_t pos = 0, len = strlen(buf);
    std::vector<std::string> lines;
    // Each line is returned in place inside buf with pos moved past it; the last line needs no
    // newline.
    for (char *l; (l = get_next_line(buf, len, &pos));)
        lines.push_back(l);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "last"}), lines);
}

TEST(Regex, MatchAndGroups)
{
    regex_t *re = get_regex("^[0-9]+$", 1);
    ASSERT_NE(nullptr, re);
    EXPECT_EQ(1, regmatch(re, "123", 0));
    EXPECT_EQ(0, regmatch(re, "12a", 0));
    // free_regex also sets the pointer to null; an invalid pattern gives null from get_regex.
    free_regex(&re);
    EXPECT_EQ(nullptr, re);
    EXPECT_EQ(nullptr, get_regex("(", 1));

    re = get_regex("([a-z]+)(-[0-9]+)?", 1);
    match_t *m = get_regmatch(re, "abc", 0);
    ASSERT_NE(nullptr, m);
    // The optional second group did not take part in matching "abc", so its offsets are -1, and
    // m[3], past the two groups, also has start -1; a subject that does not match gives null.
    EXPECT_EQ(0, m[0].start);
    EXPECT_EQ(3, m[0].end);
    EXPECT_EQ(0, m[1].start);
    EXPECT_EQ(3, m[1].end);
    EXPECT_EQ(-1, m[2].start);
    EXPECT_EQ(-1, m[2].end);
    EXPECT_EQ(-1, m[3].start);
    free_regmatch(&m);
    EXPECT_EQ(nullptr, get_regmatch(re, "123", 0));
    free_regex(&re);
}

TEST(Process, EnvironmentAndArch)
{
    set_env("RASK_UTILS_TEST", "v1");
    EXPECT_EQ("v1", take(get_env("RASK_UTILS_TEST")));
    // A null value removes the variable, so get_env then gives null.
    set_env("RASK_UTILS_TEST", nullptr);
    EXPECT_EQ("<null>", take(get_env("RASK_UTILS_TEST")));
    EXPECT_FALSE(take(get_arch()).empty());
}

/* A request that cannot be served, in an address space of 1 GiB (not
   run under the sanitizer, whose allocator reports such requests itself). */
[[maybe_unused]] void allocate_too_much()
{
    utils_install_memory_handler();
    // The limit applies only to the child that EXPECT_EXIT runs this in.
    struct rlimit limit = {1ul << 30, 1ul << 30};
    setrlimit(RLIMIT_AS, &limit);
    /* blocks of 256 MiB until none is left: the limit here, or the whole
       address space of a 32-bit build (an emulator may not apply the limit) */
    std::vector<std::unique_ptr<char[]>> kept;
    for (int i = 0; i < 64; ++i) {
        kept.emplace_back(new char[(size_t)256 << 20]);
        kept.back()[1] = 1;
    }
    printf("%zu", kept.size());
}

void call_the_handler()
{
    utils_install_memory_handler();
    // Calls the installed new-handler directly, as operator new does when an allocation fails.
    std::get_new_handler()();
}

/* Running out of memory in C++ code ends with the helpers' message and
   status 1, not with an uncaught std::bad_alloc. */
TEST(Memory, ExhaustionEndsWithStatusOne)
{
    EXPECT_EXIT(call_the_handler(), testing::ExitedWithCode(1), "Can't allocate memory");
#ifndef RASK_SANITIZED
    EXPECT_EXIT(allocate_too_much(), testing::ExitedWithCode(1), "Can't allocate memory");
#endif
}

TEST(Asserts, NullPointersAbort)
{
    // Both helpers assert on their arguments: a null pointer, and a variable name containing '='.
    EXPECT_DEATH(free_string(nullptr), "ptr != \\(\\(void \\*\\)0\\)");
    EXPECT_DEATH(set_env("A=B", "x"), "index\\( name, '=' \\)");
}

} // namespace
