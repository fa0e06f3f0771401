#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "env.h"
#include "layer.h"
#include "log.h"
#include "testutil.h"

namespace {

struct Store : ::testing::Test {
    session_t s{};
    void SetUp() override { ASSERT_EQ(0, env_init(&s)); }
    void TearDown() override { env_free(&s.env); }
    std::string get(const char *name)
    {
        char *v = env_get_string(&s, name);
        std::string out = v ? v : "<null>";
        free(v);
        return out;
    }
    std::string expand(const char *text)
    {
        char *v = expand_operand(&s, text);
        std::string out = v ? v : "<null>";
        free(v);
        return out;
    }
    std::string dump()
    {
        char *d = env_dump(&s.env);
        std::string out = d;
        free(d);
        return out;
    }
};

TEST_F(Store, NullAndEmptyValuesDiffer)
{
    ASSERT_EQ(0, env_set(&s, "N", nullptr, -1));
    ASSERT_EQ(0, env_set_string(&s, "E", ""));
    EXPECT_EQ(1, env_exists(&s, "N"));
    EXPECT_EQ(1, env_exists(&s, "E"));
    EXPECT_EQ(0, env_exists(&s, "missing"));
    EXPECT_EQ("<null>", get("N"));
    EXPECT_EQ("", get("E"));

    char *v = reinterpret_cast<char *>(1);
    int len = 7;
    EXPECT_EQ(0, env_get(&s, "N", &v, &len));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(-1, len);
    EXPECT_EQ(-1, env_get(&s, "missing", &v, &len));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ("N=\nE=\n", dump());
}

TEST_F(Store, ArgumentErrors)
{
    EXPECT_EQ(-1, env_set(&s, "X", "abc", -1));
    EXPECT_EQ(-1, env_set(&s, "X", nullptr, 0));
    EXPECT_EQ(-1, env_set(&s, "X", nullptr, -2));
    EXPECT_EQ(-1, env_set(&s, nullptr, "a", 1));
    EXPECT_EQ(-1, env_set_string(&s, "X", nullptr));
    EXPECT_EQ(-1, env_set_string(nullptr, "X", "a"));
    EXPECT_EQ(0, env_exists(&s, "X"));
    EXPECT_EQ(-1, env_init_custom(nullptr));
    EXPECT_EQ(-1, env_free(nullptr));
    EXPECT_EQ(nullptr, env_get_string(nullptr, "X"));
    EXPECT_EQ(0, env_exists(nullptr, "X"));
}

TEST_F(Store, ReplacementKeepsPositionAndOrder)
{
    env_set_string(&s, "A", "1");
    env_set_string(&s, "B", "2");
    env_set_string(&s, "C", "3");
    env_set_string(&s, "A", "again");
    EXPECT_EQ("A=again\nB=2\nC=3\n", dump());
    env_set(&s, "B", nullptr, -1);
    EXPECT_EQ("A=again\nB=\nC=3\n", dump());
    EXPECT_EQ(1, env_exists(&s, "B"));
}

TEST_F(Store, RemovalUnlinksOneNameAndKeepsTheRestFindable)
{
    for (const char *name : {"a", "b", "c"})
        env_set_string(&s, name, name);
    for (const char *gone : {"b", "c", "a"}) {
        ASSERT_EQ(0, env_remove(&s, gone));
        EXPECT_EQ(0, env_exists(&s, gone));
    }
    /* the last node went: appends start again at the head */
    EXPECT_EQ("", dump());
    env_set_string(&s, "d", "4");
    env_set_string(&s, "a", "1");
    EXPECT_EQ(0, env_remove(&s, "missing"));
    EXPECT_EQ(0, env_remove(&s, "d"));
    env_set_string(&s, "e", "5");
    EXPECT_EQ("a=1\ne=5\n", dump());
    EXPECT_EQ("1", get("a"));
}

TEST_F(Store, EmbeddedNulKeepsLengthButCutsTexts)
{
    const char raw[] = {'a', '\0', 'b', 'c'};
    ASSERT_EQ(0, env_set(&s, "R", raw, 4));
    char *v = nullptr;
    int len = 0;
    ASSERT_EQ(0, env_get(&s, "R", &v, &len));
    EXPECT_EQ(4, len);
    EXPECT_EQ(0, memcmp(v, raw, 4));
    EXPECT_EQ('\0', v[4]);
    free(v);
    EXPECT_EQ("R=a\n", dump());
    EXPECT_EQ("a/", expand("${R}/"));
    ASSERT_EQ(0, env_cat_string(&s, "R", "z"));
    EXPECT_EQ("az", get("R"));
}

TEST_F(Store, LayerListIsSearchedFirstAndTakesWrites)
{
    layer_t layer{};
    ASSERT_EQ(0, env_init_custom(&layer.env));
    env_set_string(&s, "V", "session");
    env_set_string(&s, "W", "session-w");
    env_set_internal(&s, &layer.env, "V", nullptr, -1);
    s.layer = &layer;
    EXPECT_EQ("<null>", get("V")); /* the layer's null hides the session's value */
    EXPECT_EQ("session-w", get("W"));
    EXPECT_EQ(1, env_exists(&s, "V"));
    env_set_string(&s, "NEW", "x");
    env_cat_string(&s, "W", "+");
    s.layer = nullptr;
    EXPECT_EQ(0, env_exists(&s, "NEW"));
    EXPECT_EQ("session-w", get("W"));
    EXPECT_EQ("session", get("V"));
    char *lw = env_get_string_internal(&s, &layer.env, "W");
    EXPECT_STREQ("session-w+", lw);
    free(lw);
    env_free(&layer.env);
}

TEST_F(Store, HiddenNamesNeverShowTheirValue)
{
    testutil::TempDir dir;
    std::string logpath = dir.file("log");
    log_init(logpath.c_str());
    env_set_string(&s, "PASSWORD__HIDE__", "s3cret");
    env_set_string(&s, "PLAIN", "visible");
    env_set_string(&s, "http_proxy", "http://user:pw0rd@proxy.example:3128/");
    std::string d = dump();
    log_disable();
    EXPECT_NE(std::string::npos, d.find("PASSWORD__HIDE__=[HIDDEN]\n"));
    std::string log = testutil::read_file(logpath);
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
    EXPECT_EQ(std::string::npos, log.find("pw0rd"));
    EXPECT_NE(std::string::npos, log.find("\"http://proxy.example:3128/\""));
    EXPECT_NE(std::string::npos, log.find("env_set: key \"PASSWORD__HIDE__\" with value [HIDDEN] (length 6)"));
    EXPECT_NE(std::string::npos, log.find("env_set: key \"PLAIN\" with value \"visible\" (length 7)"));
}

TEST_F(Store, SecretsAreHiddenAndOnlyTheFinalValueIsRegistered)
{
    testutil::TempDir dir;
    std::string logpath = dir.file("log");
    log_init(logpath.c_str());
    /* typing: each prefix is stored, none is registered with the log */
    ASSERT_EQ(0, env_set_secret(&s, "TYPED_PW", "Qx7", false));
    ASSERT_EQ(0, env_set_secret(&s, "TYPED_PW", "Qx7k", false));
    print_log("unrelated line with Qx7k in it");
    /* leaving the field: the final value is registered */
    ASSERT_EQ(0, env_set_secret(&s, "TYPED_PW", "Qx7kLm2Np9Rt", true));
    print_log("a copy: Qx7kLm2Np9Rt");
    std::string d = dump();
    log_disable();
    EXPECT_EQ("Qx7kLm2Np9Rt", get("TYPED_PW"));
    EXPECT_TRUE(env_name_is_secret("TYPED_PW"));
    EXPECT_TRUE(env_name_is_hidden("TYPED_PW"));
    EXPECT_FALSE(env_name_is_secret("PASSWORD__HIDE__"));
    EXPECT_NE(std::string::npos, d.find("TYPED_PW=[HIDDEN]\n"));
    std::string log = testutil::read_file(logpath);
    EXPECT_EQ(std::string::npos, log.find("Qx7kLm2Np9Rt"));
    EXPECT_EQ(std::string::npos, log.find("\"Qx7"));
    EXPECT_NE(std::string::npos, log.find("unrelated line with Qx7k in it"));
    EXPECT_NE(std::string::npos, log.find("a copy: [HIDDEN]"));
    EXPECT_NE(std::string::npos, log.find("env_set: key \"TYPED_PW\" with value [HIDDEN] (length 3)"));
    EXPECT_NE(std::string::npos, log.find("env_set: key \"TYPED_PW\" with value [HIDDEN] (length 12)"));
    EXPECT_EQ(-1, env_set_secret(&s, "TYPED_PW", nullptr, true));
}

TEST_F(Store, LoggedValueStopsAtItsLength)
{
    testutil::TempDir dir;
    std::string logpath = dir.file("log");
    log_init(logpath.c_str());
    char bytes[3] = {'x', 'y', 'z'};
    env_set(&s, "B", bytes, 2);
    log_disable();
    EXPECT_NE(std::string::npos, testutil::read_file(logpath).find("value \"xy\" (length 2)"));
}

struct ExpandCase {
    const char *text;
    const char *expected;
};

TEST_F(Store, ExpansionTable)
{
    env_set_string(&s, "A", "x");
    env_set_string(&s, "Q", "'v'");
    env_set_string(&s, "R", "${W}");
    env_set_string(&s, "W", "w");
    env_set_string(&s, "E", "");
    env_set_string(&s, "installdir", "/opt/k");
    const ExpandCase cases[] = {
        {"${A}/${B}", "x/"},
        {"\\${A}", "\\${A}"},
        {"$<A>", "$<A>"},
        {"$<A>${A}", ""}, /* the first reference runs to the brace: names "A>${A" */
        {"${Q}", "v"},
        {"${R}", "w"},
        {"'abc\"", "abc"},
        {"'", ""},
        {"a&amp;lt;b", "a&lt;b"},
        {"&quot;${E}&quot;", ""},
        {"&lt;${A}&gt;", "<x>"},
        {"${installdir}/bin", "/opt/k/bin"},
        {"${a${A}}", "}"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, expand(c.text)) << "text: " << c.text;
    EXPECT_EQ("<null>", expand(nullptr));
    EXPECT_EQ(nullptr, expand_operand(nullptr, "${A}"));
}

TEST_F(Store, ErroneousReferenceIsReturnedUnchanged)
{
    EXPECT_EQ("pre ${A", expand("pre ${A"));
}

TEST_F(Store, ReferenceCyclesEnd)
{
    env_set_string(&s, "A", "${B}");
    env_set_string(&s, "B", "${A}");
    std::string r = expand("${A}");
    EXPECT_TRUE(r == "${A}" || r == "${B}") << r;

    env_set_string(&s, "G", "x${G}");
    r = expand("${G}");
    EXPECT_EQ(0u, r.find("xxx"));

    env_set_string(&s, "D", "${D}${D}");
    r = expand("${D}");
    EXPECT_LE(r.size(), 64u << 20);
}

TEST(EnvReplaceTags, DecodesInOrderOrReturnsInput)
{
    char plain[] = "nothing here";
    EXPECT_EQ(plain, env_replace_tags(plain));
    char coded[] = "&lt;a&gt; &quot;&amp;lt;";
    char *out = env_replace_tags(coded);
    EXPECT_STREQ("<a> \"&lt;", out);
    free(out);
    EXPECT_EQ(nullptr, env_replace_tags(nullptr));
}

TEST(EnvCustomList, DumpAndFreeAnyList)
{
    session_t s{};
    env_t list{};
    ASSERT_EQ(0, env_init_custom(&list));
    env_set_internal(&s, &list, "k", "v", 1);
    EXPECT_EQ(1, env_exists_internal(&list, "k"));
    char *d = env_dump(&list);
    EXPECT_STREQ("k=v\n", d);
    free(d);
    EXPECT_EQ(0, env_free(&list));
    EXPECT_EQ(0, env_exists_internal(&list, "k"));
    d = env_dump(&list);
    EXPECT_STREQ("", d);
    free(d);
    env_free(&list);
}

TEST(EnvThreads, ConcurrentReadersAndWriters)
{
    session_t s{};
    ASSERT_EQ(0, env_init(&s));
    const int kThreads = 6, kOps = 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < kOps; ++i) {
                std::string name = "P" + std::to_string(i % 97);
                std::string value = std::to_string(t) + ":" + std::to_string(i);
                env_set_string(&s, name.c_str(), value.c_str());
                char *v = env_get_string(&s, name.c_str());
                free(v);
                env_cat_string(&s, "LOG", "x");
                if (i % 500 == 0) {
                    char *d = env_dump(&s.env);
                    free(d);
                    char *e = expand_operand(&s, "${P1}-${P2}");
                    free(e);
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    char *d = env_dump(&s.env);
    std::string dumped = d;
    free(d);
    for (int i = 0; i < 97; ++i)
        EXPECT_NE(std::string::npos, dumped.find("P" + std::to_string(i) + "="));
    env_free(&s.env);
}

/* A walk over a list (the shell export, the bundle queries) while the
   other thread writes, as the graphical page does every 40 ms while the
   worker runs: every entry is whole, in list order, and values that grow
   and shrink (so their buffers are freed) never show torn or freed bytes. */
TEST(EnvThreads, WalksSeeWholeEntriesWhileAnotherThreadWrites)
{
    session_t s{};
    ASSERT_EQ(0, env_init(&s));
    const int kNames = 200;
    auto value_of = [](int name, int round) {
        return std::string(round % 2 ? 300 : 3, (char)('a' + name % 26)) + std::to_string(round);
    };
    for (int n = 0; n < kNames; ++n)
        env_set_string(&s, ("W" + std::to_string(n)).c_str(), value_of(n, 0).c_str());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 1; round < 60; ++round) {
            for (int n = 0; n < kNames; ++n)
                env_set_string(&s, ("W" + std::to_string(n)).c_str(), value_of(n, round).c_str());
            env_set_string(&s, ("NEW" + std::to_string(round)).c_str(), "x");
        }
        done = true;
    });
    int walks = 0;
    while (!done || walks == 0) {
        std::vector<env_entry> entries = env_entries(&s.env);
        ++walks;
        ASSERT_GE(entries.size(), (size_t)kNames);
        for (int n = 0; n < kNames; ++n) {
            const env_entry &e = entries[(size_t)n];
            ASSERT_EQ("W" + std::to_string(n), e.name);
            ASSERT_TRUE(e.has_value);
            size_t digits = e.value.find_first_of("0123456789");
            ASSERT_NE(std::string::npos, digits) << e.value;
            EXPECT_EQ(value_of(n, std::stoi(e.value.substr(digits))), e.value);
        }
        for (size_t i = kNames; i < entries.size(); ++i)
            EXPECT_EQ("NEW" + std::to_string(i - kNames + 1), entries[i].name);
    }
    writer.join();
    EXPECT_EQ((size_t)kNames + 59, env_entries(&s.env).size());
    env_set(&s, "NULL", nullptr, -1);
    EXPECT_FALSE(env_entries(&s.env).back().has_value);
    env_free(&s.env);
}

} // namespace

/* The engine's own values: every key refuses every character a command
   could not carry, naming key and character; ':' only where the records
   hold the folder; spaces, non-ASCII letters and the plain path
   characters pass; other properties are not this check's. */
TEST(EnvEntry, EachKeyRefusesEachUnsafeCharacterAndTakesSpacesAndLetters)
{
    const std::vector<std::string> records = {"RASK_INSTALL_DIR", "installdir", "NONRPM_DB_DIR"};
    ASSERT_EQ(7u, env_entry_keys().size());
    std::vector<std::pair<std::string, std::string>> bad;
    for (char c : std::string("$`%'\";|&<>()*?[]{}!\\"))
        bad.push_back({std::string(1, c), std::string("'") + c + "'"});
    bad.push_back({"\n", "a line break"});
    bad.push_back({std::string(1, '\0'), "the control character 0x00"});
    bad.push_back({"\x7f", "the control character 0x7f"});
    for (const std::string &key : env_entry_keys()) {
        SCOPED_TRACE(key);
        for (const auto &b : bad) {
            std::string why = env_entry_refusal(key, "/opt/a" + b.first + "b");
            EXPECT_NE(std::string::npos, why.find(key + " holds " + b.second)) << why;
        }
        const bool in_records = std::find(records.begin(), records.end(), key) != records.end();
        EXPECT_EQ(in_records, !env_entry_refusal(key, "/opt/a:b").empty());
        EXPECT_EQ("", env_entry_refusal(key, "/opt/My Suite \xc3\xa9t\xc3\xa9/x-1_2.3,4+5=6@7~8#9"));
    }
    EXPECT_EQ("", env_entry_refusal("NOTE", "$(touch x)"));
}

/* A value is checked as its readers take it: a reference product.ini
   writes is expanded first, so its '$' is no refusal and what it names is
   checked. */
TEST_F(Store, AnEntryValueIsCheckedWithItsReferencesExpanded)
{
    env_set_string(&s, "ENGINE_DIR", "/media/My Disk");
    env_set_string(&s, "ODD", "/media/a:b");
    EXPECT_EQ("", env_entry_refusal(&s, "PACKAGE_DIR", "${ENGINE_DIR}/pkg"));
    EXPECT_NE(std::string::npos,
              env_entry_refusal(&s, "RASK_INSTALL_DIR", "${ODD}/app").find("RASK_INSTALL_DIR holds ':'"));
    EXPECT_NE(std::string::npos, env_entry_refusal(&s, "TEMP_FOLDER", "/tmp/a$b").find("holds '$'"));
    EXPECT_EQ("", env_entry_refusal(&s, "NOTE", "${ODD}$("));
}
