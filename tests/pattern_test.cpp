/* Patterns from package data: POSIX extended syntax as the C library reads
   it, on the linear engine; what that engine cannot take is refused with a
   reason. */
#include <gtest/gtest.h>

#include <string>

#include "hostile_patterns.h"
#include "pattern.h"

namespace {

/* 1 match, 0 no match, -1 refused */
int outcome(const std::string &pattern, const std::string &text, std::string *why = nullptr)
{
    std::string reason;
    auto re = pattern_compile(pattern.c_str(), &reason);
    if (why)
        *why = reason;
    if (!re)
        return -1;
    EXPECT_EQ("", reason) << pattern;
    return pattern_search(*re, text.c_str()) ? 1 : 0;
}

} // namespace

TEST(Pattern, PosixExtendedSyntax)
{
    const struct {
        const char *pattern, *text;
        int expected;
    } cases[] = {
        {"^[a-z]+[[:space:]]w(or|xx){1,2}ld$", "hello world", 1},
        {"[[:digit:]]+", "abc123", 1},
        {"^[[:digit:]]+$", "12a", 0},
        {"hel+o", "say hello", 1}, /* a search, not anchored */
        {"^a|b$", "xb", 1},
        /* "^" and "$" are the ends of the text; "." and "[^x]" take a line feed */
        {"^b", "a\nb", 0},
        {"a$", "a\nb", 0},
        {"a.b", "a\nb", 1},
        {"a[^x]b", "a\nb", 1},
        /* bytes, not characters */
        {"^.$", "\xc3\xa9", 0},
        {"^..$", "\xc3\xa9", 1},
        /* bracket expressions: a backslash is a member, "]" first is one too */
        {"[\\d]", "\\", 1},
        {"[\\d]", "x", 0},
        {"^[]a]+$", "]a]", 1},
        {"^[^]a]$", "b", 1},
        {"[[.-.]]", "-", 1},
        {"[[=a=]]", "a", 1},
        {"[[:word:]]", "a", -1},
        {"[[.hyphen.]]", "-", -1},
        {"[[:alpha:]", "a", -1},
        {"[a-c-e]", "b", -1},
        {"[z-a]", "b", -1},
        /* intervals */
        {"^a{,2}$", "aa", 1},
        {"^a{,2}$", "aaa", 0},
        {"^a{2,}$", "aaa", 1},
        {"a{", "a{", -1},
        {"a{x}", "a", -1},
        {"a{1001}", "a", -1},
        {"a{99999999999}", "a{99999999999}", -1},
        {"^a{0002}$", "aa", 1},
        /* escapes */
        {"\\.", "a", 0},
        {"^\\d+$", "1234", 1},
        {"^\\d+$", "ddd", 0},
        {"^\\D\\d$", "a1", 1},
        {"^\\D$", "1", 0},
        /* any other escaped letter is refused, whatever it means elsewhere */
        {"\\n", "n", -1},
        {"\\A", "A", -1},
        {"\\x41", "A", -1},
        {"\\-\\_", "-_", 1},
        {"^\\w+\\s\\W$", "ab !", 1},
        {"\\bor\\b", "w or d", 1},
        {"\\bor\\b", "word", 0},
        {"\\<a", "a", -1},
        {"a\\>", "a", -1},
        {"a\\", "a", -1},
        /* an unmatched ")" is an ordinary character */
        {"a)", "a)", 1},
        {"(a", "a", -1},
        {"*a", "a", -1},
        {"", "anything", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, outcome(c.pattern, c.text)) << c.pattern;
    std::string why;
    EXPECT_EQ(-1, outcome("(a)\\1", "aa", &why));
    EXPECT_NE(std::string::npos, why.find("back-reference")) << why;
    EXPECT_EQ(-1, outcome("^\\z$", "z", &why));
    EXPECT_EQ("\"\\z\" is no escape of these patterns (they know \\d \\D \\w \\W \\s \\S \\b \\B)", why);
    auto none = pattern_compile(nullptr, &why);
    EXPECT_EQ(nullptr, none);
    EXPECT_FALSE(why.empty());
}

TEST(Pattern, HostilePatternsCompileAtOnceOrAreRefused)
{
    for (const std::string &p : testutil::slow_patterns()) {
        EXPECT_EQ(1, outcome(p, "")) << p;
        EXPECT_EQ(1, outcome(p, std::string(100000, 'a') + "x")) << p;
    }
    std::vector<std::string> refused = testutil::refused_patterns();
    std::string why;
    EXPECT_EQ(-1, outcome(refused.at(1), "ab", &why));
    EXPECT_NE(std::string::npos, why.find("MiB")) << why;
    /* deep nesting and long alternations stay within the budget or are refused */
    for (const std::string &p : {std::string(5000, '(') + "a" + std::string(5000, ')'), "a" + std::string(20000, '|')})
        outcome(p, std::string(1000, 'a'));
}

TEST(Pattern, CachedPatternsAreCompiledOnce)
{
    std::string why;
    auto first = pattern_compile_cached("^ca(ch)+e$", &why);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, pattern_compile_cached("^ca(ch)+e$", &why));
    EXPECT_TRUE(pattern_search(*first, "cachche"));
    /* a refusal is remembered with its reason */
    EXPECT_EQ(nullptr, pattern_compile_cached("(x)\\1", &why));
    why.clear();
    EXPECT_EQ(nullptr, pattern_compile_cached("(x)\\1", &why));
    EXPECT_NE(std::string::npos, why.find("back-reference")) << why;
}
