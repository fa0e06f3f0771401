#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "condition.h"
#include "env.h"
#include "hostile_patterns.h"
#include "log.h"
#include "testutil.h"

namespace {

struct Cond : ::testing::Test {
    session_t s{};
    testutil::TempDir dir;
    std::string log_path = dir.file("cond.log");
    void SetUp() override
    {
        ASSERT_EQ(0, env_init(&s));
        ASSERT_EQ(0, log_init(log_path.c_str()));
    }
    void TearDown() override
    {
        log_disable();
        env_free(&s.env);
    }
    void set(const char *name, const char *value)
    {
        ASSERT_EQ(0, env_set(&s, name, value, value ? (int)strlen(value) : -1));
    }
    std::string log() { return testutil::read_file(log_path); }
};

struct Case {
    const char *condition;
    int expected;
};

TEST_F(Cond, Evaluation)
{
    set("silent", nullptr);
    set("ONE", "1");
    set("EMPTY", "");
    set("VER", "1.2.0");
    set("NAME", "hello world");
    set("A", "1");
    set("B", "5");
    set("C", "3");
    set("X", "1");
    set("Y", "9");
    set("Z", "3");
    set("W", "4");
    /* as rask_fill_abbr_var writes it: ";" before each Abbr */
    set("PRODUCTS_ABBR_TO_INSTALL", ";lantern-viewer;lantern-docs-extra");
    const Case cases[] = {
        /* the guide's tests of one chosen item: between ";"s, the list with
           a ";" after it; a bare contains also finds a longer Abbr */
        {"${PRODUCTS_ABBR_TO_INSTALL}; >< ;lantern-docs-extra;", 1},
        {"${PRODUCTS_ABBR_TO_INSTALL}; >< ;lantern-docs;", 0},
        {"${PRODUCTS_ABBR_TO_INSTALL} >< lantern-docs", 1},
        {"${PRODUCTS_ABBR_TO_INSTALL} = ;lantern-viewer", 0},
        {"", 1},
        {" \t\n", 1},
        {"silent", 1},
        {"gui", 0},
        {"silent AND ( NOT gui )", 1},
        {"NOT silent", 0},
        {"! gui", 1},
        {"not gui", 1},
        {"${UNSET} = 0", 1},
        {"${EMPTY} = 0", 1},
        {"${ONE} = 0", 0},
        /* left to right without precedence */
        {"${A} = 1 OR ${B} = 2 AND ${C} = 3", 1},
        {"${A} = 0 OR ${B} = 5 AND ${C} = 4", 0},
        {"${A} = 1 OR ( ${B} = 2 AND ${C} = 4 )", 1},
        {"${X} = 1 AND ( ${Y} = 2 OR ( ${Z} = 3 AND ${W} = 4 ) )", 1},
        {"${X} = 1 AND ( ${Y} = 2 OR ( ${Z} = 3 AND ${W} = 5 ) )", 0},
        {"${A} = 1 XOR ${B} = 5", 0},
        {"${A} = 1 XOR ${B} = 6", 1},
        /* numbers, versions, texts */
        {"${VER} = 1.2", 1},
        {"1.2 != 1.2", 0},
        {"1.2 != 1.3", 1},
        {"2.0 > 10.0", 0},
        {"1.10 > 1.9", 1},
        {"1.2.3.4.9 = 1.2.3.4", 1},
        {"abc < abd", 1},
        {"10 > 9", 1},
        {"10 > 9a", 0},
        {"010 -eq 10", 1},
        {"9999999999 > 2147483647", 1},
        {"2147483648 < 99999999999999999999", 1},
        {"99999999999999999999 = 99999999999999999999", 1},
        {"b >= a", 1},
        {"a <= a", 1},
        {"a -lt a", 0},
        /* substring operators */
        {"abcab >> ab", 0},
        {"xab >> ab", 1},
        {"xaby >> ab", 0},
        {"abc << ab", 1},
        {"abc -start bc", 0},
        {"abc >< b", 1},
        {"abc <> b", 0},
        {"abc -ninc z", 1},
        {"${NAME} =~ ^hel+o", 1},
        {"${NAME} -re ^world", 0},
        {"${NAME} = \"hello world\"", 1},
        {"${NAME} = \"hello  world\"", 1}, /* the words are joined by one space */
        {"${NAME} != \"hello world\" OR ${A} = 1", 1},
        {"${NAME} = \"hello\"", 0},
        {"${EMPTY} = \"\"", 1},
        {"${NAME} >< \"lo AND wo\"", 0},
        /* trailing words are ignored */
        {"${ONE} = 1 AND", 1},
        {"${ONE} = 1 OR NOT", 1},
        {"${ONE} =", 0},
        /* errors inside a term */
        {"NOT ${A} =~ [", 0},
        {"${A} =~ [", -1},
        {"${A} -EQ 1", -1},
        {"${A} =~ [ OR ${A} = 1", 1},
        {"${A} =~ [ AND ${A} =~ [", -1},
        {"${A} =~ [ AND ${A} = 1", -1},
        /* stacked repetitions are ordinary expressions */
        {"${A} =~ ^1++++++++++++++++++++++++++++++$", 1},
        {"${A} =~ ((((((((((((((((((((((((1)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+", 1},
        {"${A} =~ ^(2|1+)+{1,2}*$", 1},
        /* a million repetitions and back-references cannot be matched in linear time */
        {"${A} =~ (1{1,100}){100}{100}", -1},
        {"${A} =~ (1)\\1", -1},
        {"${NAME} =~ ^[a-z]+[[:space:]]w(or|xx){1,2}ld$", 1},
        /* syntax errors */
        {"AND X", -1},
        {"X = 1 NOT Y", -1},
        {"( X", -1},
        {"X == 1", -1},
        {"\"X\" = 1", -1},
        {"X = \"a b", -1},
        {"X = 1 )", -1},
        {"X = =", -1},
        {"X = NOT", -1},
        /* two terms need a logic word between them; so do lower-case logic words */
        {"${A} = 1 ${B} = 9", -1},
        {"( ${A} = 1 ) ${B} = 9", -1},
        {"${A} = \"1\" NOT ${B} = 9", -1},
        {"${A} = 1 and ${B} = 9", -1},
        {"silent or gui", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, cond_is_true(c.condition, &s)) << c.condition;
}

TEST_F(Cond, MessagesOfSyntaxErrors)
{
    const struct {
        const char *condition;
        const char *message;
    } cases[] = {
        {"AND X", "cond_is_true: Logic should not be a first entry"},
        {"X = 1 NOT Y", "cond_is_true: negative is not allowed here"},
        {"( X", "cond_is_true: Right parentheses is missed"},
        {"X = \"a b", "cond_is_true: Right \" is missed"},
        {"X == 1", "cond_is_true: token == in state 3 is invalid"},
        {"\"X\" = 1", "cond_is_true: token \"X\" in state 1 is invalid"},
        {"X =~ [", "execute: pattert [ is not valid regex"},
    };
    for (const auto &c : cases) {
        cond_is_true(c.condition, &s);
        EXPECT_NE(std::string::npos, log().find(c.message)) << c.condition;
    }
    EXPECT_EQ(-1, cond_is_true(nullptr, &s));
    EXPECT_EQ(-1, cond_is_true("X", nullptr));
    EXPECT_NE(std::string::npos, log().find("cond_is_true: string is NULL"));
    EXPECT_NE(std::string::npos, log().find("cond_is_true: session is NULL"));
}

/* Patterns on which the C library's compiler takes minutes and gigabytes
   give their result at once; those the engine cannot take are invalid. */
TEST_F(Cond, PatternsCannotHang)
{
    set("V", "some value");
    for (const std::string &p : testutil::slow_patterns())
        EXPECT_EQ(1, cond_is_true(("${V} =~ " + p).c_str(), &s)) << p;
    for (const std::string &p : testutil::refused_patterns()) {
        EXPECT_EQ(-1, cond_is_true(("${V} =~ " + p).c_str(), &s)) << p;
        EXPECT_EQ(0, cond_is_true(("NOT ${V} =~ " + p).c_str(), &s)) << p;
        EXPECT_NE(std::string::npos, log().find("execute: pattert " + p + " is not valid regex")) << p;
    }
}

TEST_F(Cond, HiddenValuesStayOutOfTheLog)
{
    set("PASS__HIDE__", "s3cret-value");
    EXPECT_EQ(1, cond_is_true("${PASS__HIDE__} -start s3", &s));
    EXPECT_EQ(0, cond_is_true("${PASS__HIDE__} =~ ^s3cret AND s3 = ${PASS__HIDE__}", &s));
    std::string text = log();
    EXPECT_EQ(std::string::npos, text.find("s3cret-value")) << text;
    EXPECT_NE(std::string::npos, text.find("l='[HIDDEN]'"));
}

/* The values of hidden properties and proxy credentials are masked by the
   log itself: error lines quoting an operand, version comparisons, the
   condition's own lines, and copies under other names. */
TEST_F(Cond, SecretsStayOutOfTheLogOnEveryPath)
{
    set("PIN__HIDE__", "7.31.4.9");
    set("KEY__HIDE__", "un${closed-key");
    set("http_proxy", "http://agent:pr0xy-pass@proxy.example:3128/");
    EXPECT_EQ(1, cond_is_true("${PIN__HIDE__} > 7.30", &s));
    char *out = expand_operand(&s, "${KEY__HIDE__}");
    free(out);
    EXPECT_EQ(1, cond_is_true("${http_proxy} -start http://agent", &s));
    char *copy = expand_operand(&s, "${PIN__HIDE__}");
    set("COPY", copy);
    free(copy);
    std::string text = log();
    for (const char *secret : {"7.31.4.9", "un${closed-key", "pr0xy-pass", "agent:pr0xy-pass"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
    EXPECT_NE(std::string::npos, text.find("compare_versions: comparing [HIDDEN] 6 7.30")) << text;
    EXPECT_NE(std::string::npos, text.find("operand [HIDDEN] is erroneous")) << text;
    EXPECT_NE(std::string::npos, text.find("env_set: key \"COPY\" with value \"[HIDDEN]\"")) << text;
}

TEST_F(Cond, LongOperandsAndDeepNesting)
{
    std::string big(20000, 'x');
    set("BIG", big.c_str());
    EXPECT_EQ(1, cond_is_true(("${BIG} = " + big).c_str(), &s));
    EXPECT_EQ(0, cond_is_true(("${BIG} = \"" + big + " \"").c_str(), &s));
    EXPECT_EQ(1, cond_is_true((big + "a = " + big + "a").c_str(), &s));

    auto nested = [](int depth) {
        std::string c;
        for (int i = 0; i < depth; ++i)
            c += "( ";
        c += "X";
        for (int i = 0; i < depth; ++i)
            c += " )";
        return c;
    };
    set("X", "1");
    EXPECT_EQ(1, cond_is_true(nested(COND_MAX_DEPTH).c_str(), &s));
    EXPECT_EQ(-1, cond_is_true(nested(COND_MAX_DEPTH + 1).c_str(), &s));
    EXPECT_EQ(-1, cond_is_true(nested(100000).c_str(), &s));
}

TEST_F(Cond, ConcurrentRegexUse)
{
    log_disable();
    set("V", "abc123");
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string c = "${V} =~ [a-c]+" + std::to_string(i % 50 == 0 ? 1 : 123) + " AND ${V} =~ ^a";
                ok[t] += cond_is_true(c.c_str(), &s) == 1;
            }
        });
    for (auto &t : threads)
        t.join();
    for (int v : ok)
        EXPECT_EQ(2000, v);
}

TEST(CondHelpers, MergeTable)
{
    const struct {
        int a, v, mode, expected;
    } rows[] = {
        {0, 1, 0, 1},   {1, 0, 0, 0},   {-1, 1, 0, 1},
        {1, 0, 1, 1},   {0, 1, 1, 1},   {0, 0, 1, 0},   {-1, 1, 1, 1}, {0, -1, 1, -1},
        {1, 1, -1, 1},  {1, 0, -1, 0},  {-1, 1, -1, -1}, {1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, 0, -1, 0},
        {1, 0, -2, 1},  {0, 1, -2, 1},  {1, 1, -2, 0},  {0, 0, -2, 0}, {-1, 1, -2, 0}, {2, -1, -2, 1},
        {1, 1, 7, -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.expected, merge_result(r.a, r.v, r.mode)) << r.a << " " << r.v << " " << r.mode;
}

TEST(CondHelpers, OperationsAndModes)
{
    const char *symbols[] = {"=", "!=", "<=", "<", ">=", ">", "<<", ">>", "><", "<>", "=~"};
    const char *words[] = {"-eq", "-ne", "-le", "-lt", "-ge", "-gt", "-start", "-end", "-inc", "-ninc", "-re"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(i + 1, get_operation(symbols[i]));
        EXPECT_EQ(i + 1, get_operation(words[i]));
    }
    EXPECT_EQ(-1, get_operation("=="));
    EXPECT_EQ(-1, get_operation("-EQ"));
    EXPECT_EQ(-1, get_operation(nullptr));
    EXPECT_EQ(-1, get_merge_mode("AND"));
    EXPECT_EQ(1, get_merge_mode("OR"));
    EXPECT_EQ(-2, get_merge_mode("XOR"));
    EXPECT_EQ(0, get_merge_mode("and"));
    EXPECT_EQ(0, get_merge_mode(nullptr));
}

TEST(CondHelpers, OperandClasses)
{
    EXPECT_EQ(1, is_operand_number(""));
    EXPECT_EQ(1, is_operand_number("0123"));
    EXPECT_EQ(0, is_operand_number("1.2"));
    EXPECT_EQ(-1, is_operand_number(nullptr));
    EXPECT_EQ(1, is_operand_version("1.2."));
    EXPECT_EQ(0, is_operand_version("1.2a"));
    EXPECT_EQ(-1, is_operand_version(nullptr));
    EXPECT_EQ(1, is_operand_empty(" \t\r\n"));
    EXPECT_EQ(0, is_operand_empty(" x"));
    EXPECT_EQ(-1, is_operand_empty(nullptr));
}

TEST(CondHelpers, VersionTable)
{
    const struct {
        const char *l, *r;
        int op, expected;
    } rows[] = {
        {"1.0", "1", 1, 1},
        {"1.10", "1.9", 6, 1},
        {"1..2", "1.2", 1, 1},
        {"2.5-3.el7", "2.5", 1, 1},   /* the left side is cut at '-' */
        {"1:2.5", "1", 1, 1},          /* ... and at ':' */
        {"::-3.1", "3.1", 1, 1},       /* leading cut characters are skipped */
        {"1.2.3.4", "1.2.3.5", 4, 1},
        {"1.2.3.4.9", "1.2.3.4.1", 1, 1},
        {"1.3.0.0", "1.2.9.9", 5, 1},
        {"1.2", "1.3", 3, 1},
        {"1.2", "1.3", 2, 1},
        {"1.2", "1.2", 2, 0},
        {"1.2", "1.3", 9, 1},          /* unknown codes hold */
        {"99999999999.1", "99999999999.0", 6, 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.expected, compare_versions(r.l, r.r, r.op)) << r.l << " " << r.op << " " << r.r;
}

TEST(CondHelpers, ExecuteArguments)
{
    session_t s{};
    ASSERT_EQ(0, env_init(&s));
    EXPECT_EQ(-1, execute(nullptr, "=", "1", &s));
    EXPECT_EQ(-1, execute("a", nullptr, "1", &s));
    EXPECT_EQ(-1, execute("a", "=", nullptr, &s));
    EXPECT_EQ(-1, execute("a", "=", "a", nullptr));
    EXPECT_EQ(-1, execute("a", "??", "a", &s));
    EXPECT_EQ(1, execute("a", "=", "a", &s));
    env_set(&s, "P", nullptr, -1);
    EXPECT_EQ(1, execute("P", "", "", &s));
    EXPECT_EQ(0, execute("${P}", "", "", &s)); /* existence takes the name as written */
    env_free(&s.env);
}

} // namespace
