#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commandline.h"
#include "env.h"
#include "log.h"
#include "testutil.h"

namespace {

const char *const kNull = "<null>";

struct Records : ::testing::Test {
    testutil::TempDir dir;
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    session_t *cmdline = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    void SetUp() override
    {
        ASSERT_EQ(0, log_init(dir.file("install.log").c_str()));
        ASSERT_EQ(0, env_init(session));
        ASSERT_EQ(0, env_init(cmdline));
    }
    void TearDown() override
    {
        log_disable();
        env_free(&session->env);
        env_free(&cmdline->env);
        free(session);
        free(cmdline);
    }
    static std::string get(session_t *s, const char *name)
    {
        char *v = env_get_string(s, name);
        std::string out = v ? v : kNull;
        free(v);
        return out;
    }
    int parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "installer");
        std::vector<std::vector<char>> storage;
        std::vector<char *> argv;
        for (const std::string &a : args)
            storage.emplace_back(a.begin(), a.end()), storage.back().push_back('\0');
        for (auto &s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        return parse_command_line((int)args.size(), argv.data(), cmdline);
    }
    /* "name=value" or "name" for null, in stored order */
    std::vector<std::string> options()
    {
        std::vector<std::string> out;
        for (env_t *n = cmdline->env.next; n; n = n->next)
            out.push_back(std::string(n->item->name) + (n->item->data ? "=" + std::string(n->item->data) : ""));
        return out;
    }
    std::string log() { return testutil::read_file(dir.file("install.log")); }
};

TEST_F(Records, ParseTable)
{
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::vector<std::string> stored;
    } cases[] = {
        {{"--a-b=c-d"}, 0, {"a_b=c-d"}},
        {{"--x="}, 0, {"x="}},
        {{"--x"}, 0, {"x"}},
        {{"--x", "-y"}, 0, {"x=-y"}},
        {{"--x", "--y"}, 0, {"x", "y"}},
        {{"--=v"}, 0, {"=v"}},
        {{"--a=1", "--a=2"}, 0, {"a=2"}},
        {{"--query", "--a=1", "--b", "2", "--c"}, 0, {"query", "query_a=1", "query_b=2", "c"}},
        {{"--query=1", "--a=2"}, 0, {"query=1", "a=2"}},
        {{"--query", "value"}, -1, {"query"}},
        {{"--ok", "--1x"}, -1, {"ok"}},
        {{"--1x=v"}, -1, {"1x=v"}},
        {{"-x"}, -1, {}},
        {{"--"}, -1, {}},
        {{"--a", "b", "c"}, -1, {"a=b"}},
        {{"--base=http://h", "--download-url=${base}/p"}, 0, {"base=http://h", "download_url=http://h/p"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        env_free(&cmdline->env);
        ASSERT_EQ(0, env_init(cmdline));
        EXPECT_EQ(c.rc, parse(c.args));
        EXPECT_EQ(c.stored, options());
    }
}

TEST_F(Records, DownloadUrlIsExpandedOnlyAfterAFullParse)
{
    EXPECT_EQ(-1, parse({"--base=h", "--download_url=${base}", "bad"}));
    EXPECT_EQ("${base}", get(cmdline, "download_url"));
}

TEST_F(Records, NameCheck)
{
    EXPECT_EQ(0, check_env_name(nullptr));
    EXPECT_EQ(0, check_env_name(""));
    EXPECT_EQ(0, check_env_name("_a-9"));
    EXPECT_EQ(-1, check_env_name("9a"));
    EXPECT_EQ(-1, check_env_name("a.b"));
}

TEST_F(Records, RuleTable)
{
    struct Case {
        const char *rules;
        std::vector<std::string> args;
        int rc;
    } cases[] = {
        {"a,b:v,c:e", {"--a"}, 0},
        {"a,b:v,c:e", {"--a=1"}, 0},
        {"a,b:v,c:e", {"--b=1"}, 0},
        {"a,b:v,c:e", {"--c"}, 0},
        {"a,b:v,c:e", {"--a", "--b", "x", "--c"}, 0},
        {"a,b:v,c:e", {"--b"}, -1},
        {"a,b:v,c:e", {"--c=1"}, -1},
        {"a,b:v,c:e", {"--c="}, -1},
        {"a,b:v,c:e", {"--d"}, -1},
        {"a,b:v,c:e", {"--A"}, -1},
        {"b:ve", {"--b=1"}, -1},
        {"b:ve", {"--b"}, 0},
        {"b:e:v", {"--b"}, -1},
        {"a:", {"--a=1"}, 0},
        {"a,,b", {"--=x"}, 0},
        {"a", {}, 0},
        {"", {"--a"}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rules) + " " + ::testing::PrintToString(c.args));
        env_free(&cmdline->env);
        ASSERT_EQ(0, env_init(cmdline));
        ASSERT_EQ(0, parse(c.args));
        env_set_string(session, "CMD_OPTS_DEF", c.rules);
        EXPECT_EQ(c.rc, commandline_check(session, cmdline));
    }
}

TEST_F(Records, RuleNameLengthAndUnreadableRules)
{
    ASSERT_EQ(0, parse({"--a"}));
    EXPECT_EQ(-1, commandline_check(session, cmdline));
    EXPECT_NE(std::string::npos, log().find("commandline_check: property CMD_OPTS_DEF is not defined"));
    env_set(session, "CMD_OPTS_DEF", nullptr, -1);
    EXPECT_EQ(-1, commandline_check(session, cmdline));

    std::string longest(4095, 'n');
    env_set_string(session, "CMD_OPTS_DEF", ("a," + longest).c_str());
    EXPECT_EQ(0, commandline_check(session, cmdline));
    env_set_string(session, "CMD_OPTS_DEF", ("a," + longest + "n").c_str());
    EXPECT_EQ(-1, commandline_check(session, cmdline));
    EXPECT_NE(std::string::npos,
              log().find("commandline_check: name of the command line option exceeds 4096 bytes"));

    EXPECT_EQ(-1, commandline_check(nullptr, cmdline));
    EXPECT_EQ(-1, commandline_check(session, nullptr));
}

TEST_F(Records, MergeKeepsExistingPropertiesAndMasksValues)
{
    env_set(session, "HOME", nullptr, -1);
    env_set_string(session, "kept", "old");
    ASSERT_EQ(0, parse({"--HOME=/x", "--kept=new", "--fresh", "--__HIDE__pw=s3cret",
                        "--http_proxy=http://bob:pa55@proxy:3128/"}));
    EXPECT_EQ(0, commandline_merge(session, cmdline));
    EXPECT_EQ(kNull, get(session, "HOME"));
    EXPECT_TRUE(env_exists(session, "HOME"));
    EXPECT_EQ("old", get(session, "kept"));
    EXPECT_TRUE(env_exists(session, "fresh"));
    EXPECT_EQ(kNull, get(session, "fresh"));
    EXPECT_EQ("s3cret", get(session, "__HIDE__pw"));
    EXPECT_EQ("http://bob:pa55@proxy:3128/", get(session, "http_proxy"));

    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("commandline_merge:       add data '[HIDDEN]'"));
    EXPECT_NE(std::string::npos, text.find("commandline_merge:       add data 'http://proxy:3128/'"));
    EXPECT_NE(std::string::npos, text.find("commandline_merge:       add null data"));
    EXPECT_EQ(std::string::npos, text.find("s3cret"));
    EXPECT_EQ(std::string::npos, text.find("commandline_merge:       add data 'http://bob"));

    EXPECT_EQ(-1, commandline_merge(nullptr, cmdline));
    EXPECT_EQ(-1, commandline_merge(session, nullptr));
}

} // namespace
