/*
 * Tests the string-table loader. strings.ini lines name a language, a component, an XML table and
 * an optional condition. string_table_init reads those lines from the store or from a folder on
 * disk, and string_table_bind writes the chosen language's texts into session variables. One
 * temporary store holds the package tables for the whole suite. Each test gets a fresh session,
 * log file and engine/other folders from SetUp. Outcomes are read back through get() and by
 * searching the log text, and TearDown releases the tables before freeing the store and the
 * environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "package.h"
#include "store.h"
#include "string_table.h"
#include "testutil.h"

namespace {

// Stands for "no variable" in get() and in the expected maps, so a missing text can be compared
// like any other string.
const char *const kUnset = "<unset>";

// Builds a table that includes next ten times and then sets AFTER_ followed by next minus its last
// four characters; for example, wide("wide1.xml") sets AFTER_wide1, which shows that parsing
// carries on past the repeated includes.
std::string wide(const std::string &next)
{
    std::string doc = "<s>";
    for (int i = 0; i < 10; ++i)
        doc += "<include component=\"_internal_\" file=\"" + next + "\"/>";
    return doc + "<string name=\"AFTER_" + next.substr(0, next.size() - 4) + "\">set</string></s>";
}

struct StringTables : ::testing::Test {
    static testutil::TempDir *shared;
    static std::string store_path;

    static void SetUpTestSuite()
    {
        shared = new testutil::TempDir;
        // The store is built once from name/content pairs and shared by every test. Through the
        // wide chain, wide0 reaches leaf.xml by 10×10×10 = 1000 include paths, which
        // EachIncludeIsLoadedOncePerBind relies on.
        store_path = testutil::make_store(
            shared->path(),
            {
                {"strings.ini", "default:_internal_:a.xml\n"},
                {"a.xml", "<strings><string name=\"T1\">default one</string><string name=\"T2\">d2</string></strings>"},
                {"ja.xml", "<?xml version=\"1.0\"?>\n<strings>\n  <string name=\"T1\">japanese</string>\n</strings>\n"},
                {"inc.xml", "<s><include component=\"_internal_\" file=\"part.xml\"/>"
                            "<string name=\"T3\">&lt;b&gt; &amp; more</string></s>"},
                {"part.xml", "<s><string name=\"P\">from part</string></s>"},
                {"self.xml", "<s><include component=\"_internal_\" file=\"self.xml\"/><string name=\"S\">x</string></s>"},
                {"cyc1.xml", "<s><include component=\"_internal_\" file=\"cyc2.xml\"/><string name=\"C1\">1</string></s>"},
                {"cyc2.xml", "<s><include component=\"_internal_\" file=\"cyc1.xml\"/><string name=\"C2\">2</string></s>"},
                {"nest.xml", "<s><string>no name</string><string name=\"EMPTY\"/><group><string name=\"DEEP\">deep"
                             "</string></group><string name=\"OUTER\">outer<string name=\"INNER\">inner</string>"
                             "</string></s>"},
                {"nofile.xml", "<s><include component=\"_internal_\"><string name=\"UNDER\">u</string></include>"
                               "<include file=\"part.xml\"/><string name=\"AFTER\">a</string></s>"},
                {"hidden.xml", "<s><string name=\"PW__HIDE__\">secretvalue</string></s>"},
                /* ten includes of the next level per file, three levels deep */
                {"wide0.xml", wide("wide1.xml")},
                {"wide1.xml", wide("wide2.xml")},
                {"wide2.xml", wide("leaf.xml")},
                {"leaf.xml", "<s><string name=\"LEAF\">leaf</string></s>"},
            });
    }
    static void TearDownTestSuite()
    {
        delete shared;
        // Resetting to null leaves no dangling pointer between suites.
        shared = nullptr;
    }

    // Each test instance gets its own folders, so files written by one test never reach another.
    testutil::TempDir dir;
    std::string engine = dir.file("engine"), other = dir.file("other"), log_path = dir.file("st.log");
    // The holder owns the session and s is a plain alias to it; BindingTable replaces the holder
    // and must repoint s afterwards.
    std::unique_ptr<session_t> holder{new session_t()};
    session_t *s = holder.get();

    void SetUp() override
    {
        // mkdir may find the folder already there when BindingTable runs SetUp again; the result
        // is not checked.
        mkdir(engine.c_str(), 0755);
        mkdir(other.c_str(), 0755);
        testutil::write_file(engine + "/disk.xml", "<s><string name=\"D\">from disk</string></s>");
        /* a broken table can only come from the engine folder: the packaging
           mode refuses one in a package */
        testutil::write_file(engine + "/broken.xml",
                             "<s><string name=\"B1\">kept</string></s><s><string name='B2'>lost</string></s>");
        // Truncating the log here lets BindingTable's per-case log check see only that case's
        // lines.
        testutil::write_file(log_path, "");
        ASSERT_EQ(0, log_init(log_path.c_str()));
        ASSERT_EQ(0, env_init(s));
        // -1 means no table is loaded; one loaded table gives 0 (see WhereStringsIniComesFrom), so
        // num holds the index of the last table.
        s->string_tables.num = -1;
        ASSERT_EQ(0, store_read_header(s, &s->cab, store_path.c_str()));
        // An empty component in a strings.ini line reads its table from this folder, not from
        // STRING_TABLE_ROOT.
        env_set_string(s, "ENGINE_DIR", engine.c_str());
    }
    void TearDown() override
    {
        string_table_release(s);
        store_free(&s->cab);
        env_free(&s->env);
        log_disable();
    }
    // env_get_string returns a heap copy, freed here; null becomes kUnset.
    std::string get(const char *name)
    {
        char *v = env_get_string(s, name);
        std::string out = v ? v : kUnset;
        free(v);
        return out;
    }
    // Rereads the whole log file, so searches also match lines written by earlier calls in the
    // same test.
    std::string log() { return testutil::read_file(log_path); }
};

testutil::TempDir *StringTables::shared = nullptr;
std::string StringTables::store_path;

TEST_F(StringTables, BindingTable)
{
    // Each case gives the strings.ini text, the variables to set first, the expected init result,
    // the expected values after bind, and an optional log substring. A condition field counts as
    // true when its variable exists, even with no value; a line with five fields applies no
    // condition at all.
    const struct {
        const char *what;
        std::string ini;
        std::map<std::string, const char *> props; /* set before; nullptr = no value */
        int init_rc;
        std::map<std::string, const char *> expected;
        const char *logged;
    } cases[] = {
        {"condition false", "default:_internal_:a.xml:gui\n", {}, 0,
         {{"T1", kUnset}, {"CURRENT_LANG", "default"}}, "string_table_bind: condition is not true"},
        {"condition true", "default:_internal_:a.xml:gui\n", {{"gui", nullptr}}, 0,
         {{"T1", "default one"}, {"CURRENT_LANG", "default"}}, nullptr},
        {"only default tables", "default:_internal_:a.xml\n", {{"LANG", "ja_JP.UTF-8"}}, 0,
         {{"T1", "default one"}, {"CURRENT_LANG", "default"}},
         "string_table_bind: desired lang is not found. Search for default"},
        {"wanted language wins", "default:_internal_:a.xml\nja_JP.UTF-8:_internal_:ja.xml:silent\n",
         {{"LANG", "ja_JP.UTF-8"}, {"silent", nullptr}}, 0,
         {{"T1", "japanese"}, {"T2", kUnset}, {"CURRENT_LANG", "ja_JP.UTF-8"}}, "string_table_bind: desired lang is found"},
        {"wanted language's condition false", "default:_internal_:a.xml\nja_JP.UTF-8:_internal_:ja.xml:silent\n",
         {{"LANG", "ja_JP.UTF-8"}}, 0, {{"T1", "default one"}, {"CURRENT_LANG", "default"}},
         "string_table_bind: condition is not true, skip this lang"},
        {"five fields: no condition", "ja:_internal_:ja.xml:a:b\n", {{"LANG", "ja"}}, 0,
         {{"T1", "japanese"}, {"CURRENT_LANG", "ja"}}, nullptr},
        {"empty component reads the engine folder", "default::disk.xml\n", {}, 0,
         {{"D", "from disk"}}, nullptr},
        {"later table overrides", "default:_internal_:a.xml\ndefault:_internal_:ja.xml\n", {}, 0,
         {{"T1", "japanese"}, {"T2", "d2"}}, nullptr},
        {"include, entities kept", "default:_internal_:inc.xml\n", {}, 0,
         {{"P", "from part"}, {"T3", "&lt;b&gt; &amp; more"}}, "string_xml2prop: include directive"},
        {"self include", "default:_internal_:self.xml\n", {}, 0, {{"S", "x"}},
         "string_xml2prop: _internal_::self.xml includes itself"},
        {"include cycle", "default:_internal_:cyc1.xml\n", {}, 0, {{"C1", "1"}, {"C2", "2"}}, "includes itself"},
        {"nested and odd strings", "default:_internal_:nest.xml\n", {}, 0,
         {{"EMPTY", kUnset}, {"DEEP", "deep"}, {"OUTER", "outer"}, {"INNER", "inner"}}, nullptr},
        {"include without file", "default:_internal_:nofile.xml\n", {}, 0,
         {{"UNDER", kUnset}, {"P", kUnset}, {"AFTER", "a"}}, "string_xml2prop: name of the file is missing"},
        {"comments and short lines", "# comment\n\nja:x\ndefault:_internal_:a.xml", {}, 0, {{"T1", "default one"}},
         "string_table_parse_ini: less than 3 items in the line, skipping it"},
        {"missing table stops loading",
         "default:_internal_:a.xml\ndefault:_internal_:missing.xml\ndefault:_internal_:ja.xml\n", {}, -1,
         {{"T1", "default one"}}, "string_table_parse_ini: can't read _internal_:missing.xml"},
        {"broken table keeps texts before the error", "default::broken.xml\n", {}, 0,
         {{"B1", "kept"}, {"B2", kUnset}}, "/engine/broken.xml is not a valid string table"},
    };
    // Each case runs in a fully rebuilt fixture (TearDown, new session, SetUp), so no variables or
    // loaded tables carry over between cases.
    for (const auto &c : cases) {
        TearDown();
        holder.reset(new session_t());
        s = holder.get();
        SetUp();
        // strings.ini is looked up under STRING_TABLE_ROOT, which points at the other folder here,
        // while tables with an empty component still come from the engine folder.
        testutil::write_file(other + "/strings.ini", c.ini);
        env_set_string(s, "STRING_TABLE_ROOT", other.c_str());
        for (const auto &p : c.props)
            env_set(s, p.first.c_str(), p.second, p.second ? (int)strlen(p.second) : -1);
        // The case with a missing table expects -1 from init, yet bind still succeeds with the
        // tables read before it.
        EXPECT_EQ(c.init_rc, string_table_init(s)) << c.what;
        EXPECT_EQ(0, string_table_bind(s)) << c.what;
        for (const auto &e : c.expected)
            EXPECT_EQ(e.second, get(e.first.c_str())) << c.what << ": " << e.first;
        if (c.logged) {
            EXPECT_NE(std::string::npos, log().find(c.logged)) << c.what << "\n" << log();
        }
    }
}

/* What the run cannot read as the author meant is told on standard error,
   once, beside the log: a table in another form (NAME=value lines) and
   the texts the bound language lacks that another language gives. */
TEST_F(StringTables, UnreadTablesAndMissingTextsAreTold)
{
    // This file is in NAME=value form rather than XML, so loading it must produce the "not XML"
    // warning.
    testutil::write_file(engine + "/lines.xml", "T1=eins\nT2=zwei\n");
    testutil::write_file(other + "/strings.ini", "default:_internal_:a.xml\nja:_internal_:ja.xml\nde::lines.xml\n");
    env_set_string(s, "STRING_TABLE_ROOT", other.c_str());
    // Binding ja leaves T2 unset because only the default table has T2, which triggers the
    // missing-text warning.
    env_set_string(s, "LANG", "ja");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, string_table_init(s));
    EXPECT_EQ(0, string_table_bind(s));
    // The second bind checks that the warning is not repeated: find and rfind agree only if the
    // text appears exactly once.
    EXPECT_EQ(0, string_table_bind(s));
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string unread = "Warning: the string table " + engine +
                               "/lines.xml of language de is not XML: the run reads no text from it";
    const std::string missing = "Warning: the string tables of language ja give no text for T2 (the tables of default "
                                "give it): a text that shows it is blank\n";
    EXPECT_NE(std::string::npos, told.find(unread)) << told;
    EXPECT_NE(std::string::npos, told.find(missing)) << told;
    EXPECT_EQ(told.find(missing), told.rfind(missing)) << "told once: " << told;
    EXPECT_EQ("japanese", get("T1"));
}

/* Bounded work on a bad package: each included file is loaded at most once
   per bind, however often and however deep it is included. */
TEST_F(StringTables, EachIncludeIsLoadedOncePerBind)
{
    // Root is other, which holds only this strings.ini; the tables themselves come from the store.
    testutil::write_file(other + "/strings.ini", "default:_internal_:wide0.xml\n");
    env_set_string(s, "STRING_TABLE_ROOT", other.c_str());
    EXPECT_EQ(0, string_table_init(s));
    EXPECT_EQ(0, string_table_bind(s));
    EXPECT_EQ("leaf", get("LEAF"));
    EXPECT_EQ("set", get("AFTER_wide1"));
    std::string text = log();
    // Counts how often LEAF was set, as logged by env_set. With each include loaded once per bind
    // the count is 1, not the 1000 include paths.
    size_t loads = 0;
    for (size_t at = text.find("env_set: key \"LEAF\""); at != std::string::npos;
         at = text.find("env_set: key \"LEAF\"", at + 1))
        ++loads;
    EXPECT_EQ(1u, loads);
    /* a second bind loads them again, once */
    EXPECT_EQ(0, string_table_bind(s));
    text = log();
    loads = 0;
    for (size_t at = text.find("env_set: key \"LEAF\""); at != std::string::npos;
         at = text.find("env_set: key \"LEAF\"", at + 1))
        ++loads;
    EXPECT_EQ(2u, loads);
}

TEST_F(StringTables, WhereStringsIniComesFrom)
{
    /* no strings.ini in the engine folder: the store's, and the root is remembered */
    EXPECT_EQ(0, string_table_init(s));
    // With no STRING_TABLE_ROOT set, init falls back to the store's strings.ini and records
    // ENGINE_DIR as the root.
    EXPECT_EQ(engine, get("STRING_TABLE_ROOT"));
    EXPECT_EQ(0, s->string_tables.num);
    EXPECT_NE(std::string::npos, log().find("There is no strings.ini in " + engine + ", get it from store"));
    EXPECT_EQ(0, string_table_bind(s));
    EXPECT_EQ("default one", get("T1"));
    EXPECT_EQ("default", get("CURRENT_LANG"));

    /* a second init drops the tables of the first */
    testutil::write_file(engine + "/strings.ini", "ja:_internal_:ja.xml\n");
    // Now that strings.ini exists on disk it is used, and num returning to 0 shows the store's
    // table was dropped rather than kept.
    EXPECT_EQ(0, string_table_init(s));
    EXPECT_EQ(0, s->string_tables.num);
    EXPECT_STREQ("ja", s->string_tables.langs[0]);

    /* the loading paths add to what is loaded */
    EXPECT_EQ(0, string_table_parse_ini(s, "xx:_internal_:a.xml\n"));
    EXPECT_EQ(1, s->string_tables.num);
    // Appends the store's single line, so num goes from 1 to 2.
    EXPECT_EQ(0, load_string_from_store(s));
    EXPECT_EQ(2, s->string_tables.num);
    // The other folder has no strings.ini, so this fails; a null folder also fails.
    EXPECT_EQ(-1, load_string_from_directory(s, other.c_str()));
    EXPECT_EQ(-1, load_string_from_directory(s, nullptr));
    EXPECT_EQ(-1, string_table_parse_ini(s, nullptr));
}

TEST_F(StringTables, Failures)
{
    /* a store without strings.ini and no file on disk */
    store_free(&s->cab);
    EXPECT_EQ(-1, string_table_init(s));
    EXPECT_NE(std::string::npos, log().find("load_string_from_store: There is no _internal_::strings.ini"));

    /* no root at all */
    env_free(&s->env);
    // A fresh environment drops ENGINE_DIR as well, so both lookups log that the root is null.
    ASSERT_EQ(0, env_init(s));
    EXPECT_EQ(-1, string_table_init(s));
    EXPECT_NE(std::string::npos, log().find("string_table_is_external: string table root is null"));
    EXPECT_NE(std::string::npos, log().find("load_string_from_directory: string table root is null"));

    // The variable now exists but has no value, which init reports separately from an absent root.
    env_set(s, "STRING_TABLE_ROOT", nullptr, -1);
    EXPECT_EQ(-1, string_table_init(s));
    EXPECT_NE(std::string::npos, log().find("string_table_init: STRING_TABLE_ROOT exists but it is null :("));

    EXPECT_EQ(-1, string_table_init(nullptr));
    EXPECT_EQ(-1, string_table_bind(nullptr));
    EXPECT_EQ(-1, string_xml2prop(s, nullptr));
    EXPECT_EQ(-1, string_table_is_external(nullptr));
    // The result is 1 only when strings.ini is a regular file, even an empty one; an absent entry
    // or a directory gives 0.
    EXPECT_EQ(0, string_table_is_external(other.c_str()));
    mkdir((other + "/strings.ini").c_str(), 0755);
    EXPECT_EQ(0, string_table_is_external(other.c_str()));
    testutil::write_file(engine + "/strings.ini", "");
    EXPECT_EQ(1, string_table_is_external(engine.c_str()));
}

/* A table that is not there, also one whose path runs through a file, is
   a warning that names it; the run goes on with the tables before it. */
TEST_F(StringTables, ATableThatCannotBeReadIsAWarning)
{
    // Because file.xml is a regular file, the path file.xml/d fails with "Not a directory".
    testutil::write_file(engine + "/file.xml", "<strings/>\n");
    struct {
        const char *line;
        std::string told;
    } cases[] = {
        {"default::missing.xml", "Warning: the string table " + engine + "/missing.xml of language default cannot be "
                                 "read (No such file or directory): the run reads no text from it, nor from the "
                                 "tables strings.ini lists after it"},
        {"default::file.xml/d", "Warning: the string table " + engine + "/file.xml/d of language default cannot be "
                                "read (Not a directory): the run reads no text from it, nor from the tables "
                                "strings.ini lists after it"},
        {"default:_internal_:gone.xml", "Warning: the string table _internal_:gone.xml of language default is not in "
                                        "the package: the run reads no text from it, nor from the tables strings.ini "
                                        "lists after it"},
    };
    // The loop reuses one fixture; each pass rewrites strings.ini. init returns -1 because the
    // second table fails, while T1 from a.xml still binds.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        testutil::write_file(engine + "/strings.ini", std::string("default:_internal_:a.xml\n") + c.line + "\n");
        EXPECT_EQ(-1, string_table_init(s));
        EXPECT_EQ(0, string_table_bind(s));
        EXPECT_EQ("default one", get("T1"));
        // The log accumulates across passes, but each expected warning names a different path, so
        // an earlier pass cannot satisfy a later one.
        EXPECT_NE(std::string::npos, log().find("WARN: : " + c.told)) << log();
    }
}

TEST_F(StringTables, MoreTablesThanSlots)
{
    std::string ini;
    // Ten more lines than there are slots; every line uses disk.xml, so any stored language can
    // bind D.
    for (int i = 0; i < RASK_STRING_TABLES + 10; ++i)
        ini += "l" + std::to_string(i) + "::disk.xml\n";
    testutil::write_file(engine + "/strings.ini", ini);
    EXPECT_EQ(-1, string_table_init(s));
    // Loading stops when the slots are full, so the last index is RASK_STRING_TABLES - 1.
    EXPECT_EQ(RASK_STRING_TABLES - 1, s->string_tables.num);
    EXPECT_NE(std::string::npos, log().find("more than 1024 string tables"));
    // Picks the language in the last slot kept, which shows that the final stored table is still
    // usable.
    env_set_string(s, "LANG", ("l" + std::to_string(RASK_STRING_TABLES - 1)).c_str());
    EXPECT_EQ(0, string_table_bind(s));
    EXPECT_EQ("from disk", get("D"));
}

TEST_F(StringTables, HiddenTextsStayOutOfTheLog)
{
    // The value is still bound under a name ending in __HIDE__, but it must not appear in any log
    // line.
    testutil::write_file(engine + "/strings.ini", "default:_internal_:hidden.xml\n");
    EXPECT_EQ(0, string_table_init(s));
    EXPECT_EQ(0, string_table_bind(s));
    EXPECT_EQ("secretvalue", get("PW__HIDE__"));
    EXPECT_EQ(std::string::npos, log().find("secretvalue"));
}

} // namespace
