/*
 * Tests the reading and writing of the answer file through a session. The reader table runs
 * silent_parse over text samples and compares the whole property list after each case, walked by
 * Answers::all. load_silent_config reads the file named by the silent property, and
 * save_silent_config writes the properties listed in __SILENT_INSTALL_PARAMS to the file named by
 * duplicate. A round trip checks that the reader takes back what the writer produced, and
 * silent_engine_reads is queried for the names the engine reads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "silent.h"
#include "session_fixture.h"
#include "testutil.h"

namespace {

// Shown for a property whose data is null, so an unset value compares differently from an empty
// one.
const char *const kNull = "<null>";

struct Answers : testutil::SessionTest {
    // Walks the session's property list from the node after its head and maps each name to its
    // data, or to kNull when the data is null.
    std::map<std::string, std::string> all()
    {
        std::map<std::string, std::string> out;
        for (env_t *n = s->env.next; n; n = n->next)
            out[n->item->name] = n->item->data ? n->item->data : kNull;
        return out;
    }
};

// The table shows these rules. A line splits at its first '=': the key keeps a space before '=',
// the value keeps one after it, and space around the whole line is dropped. A '#' starts a comment
// only as the very first character, so " #x=1" sets "#x". Results fit a reading from the last line
// up: "A=1\nA=2" ends with A=1, and in "A=1\nnoequals\nB=2" B is set before the bad line stops the
// reading, so A never is. Empty or blank values are refused.
TEST_F(Answers, ReaderTable)
{
    struct Case {
        const char *text;
        int rc;
        std::map<std::string, std::string> set;
    } cases[] = {
        {"A=1\nA=2\n", 0, {{"A", "1"}}},
        {" B = x \n", 0, {{"B ", " x"}}},
        {"A=x=y", 0, {{"A", "x=y"}}},
        {"A=1\nB=2", 0, {{"A", "1"}, {"B", "2"}}},
        {"A=1\nB=2\n", 0, {{"A", "1"}, {"B", "2"}}},
        {"A=1\r\nB=2\r\n", 0, {{"A", "1"}, {"B", "2"}}},
        {"A=1\r\n\r\nB=2\r\n", 0, {{"A", "1"}, {"B", "2"}}},
        {"# c=1\n\n \t\n\tA=v\t\n", 0, {{"A", "v"}}},
        {"", 0, {}},
        {"\n\n", 0, {}},
        {"#only", 0, {}},
        /* a bad line stops the reading; lines below it were set already */
        {"A=1\nnoequals\nB=2\n", -1, {{"B", "2"}}},
        {"A=1\n=v\n", -1, {}},
        {"N=\nB=2", -1, {{"B", "2"}}},
        {"N=  \n", -1, {}},
        {" #x=1\n", 0, {{"#x", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The session is reset so each case starts with no properties at all.
        reset();
        EXPECT_EQ(c.rc, silent_parse(s, c.text, strlen(c.text)));
        EXPECT_EQ(c.set, all());
    }
    /* a NUL would cut the value in silence: the line is refused by its
       key and number, the value never shown */
    const char nul[] = "A=1\nNAME2=/srv\0';touch x'\nB=2\n";
    reset();
    std::string why;
    EXPECT_EQ(-1, silent_parse_text(s, nul, sizeof nul - 1, &why));
    EXPECT_EQ("line 2: the line of NAME2 holds a NUL byte", why);
    // NAME2 was never set, so get reports it as absent.
    EXPECT_EQ("<null>", get("NAME2"));
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("load_silent_config: can not read name of the property"));
    EXPECT_NE(std::string::npos, text.find("load_silent_config: name of the property is null"));
    EXPECT_NE(std::string::npos, text.find("laod_silent_config: value of the property is null"));
}

TEST_F(Answers, LoadFromFileOverridesAndMasks)
{
    testutil::write_file(dir.file("answers"), "INSTALL_DIR=/opt/a\n__HIDE__PW=hunter2\nhttp_proxy=http://u:pw9@p:1\n");
    env_set_string(s, "INSTALL_DIR", "/opt/default");
    env_set_string(s, "silent", dir.file("answers").c_str());
    EXPECT_EQ(0, load_silent_config(s));
    EXPECT_EQ("/opt/a", get("INSTALL_DIR"));
    EXPECT_EQ("hunter2", get("__HIDE__PW"));
    std::string text = log();
    EXPECT_EQ(std::string::npos, text.find("hunter2"));
    EXPECT_NE(std::string::npos, text.find("load_silent_config: set property '__HIDE__PW' with value '[HIDDEN]'"));
    EXPECT_NE(std::string::npos, text.find("load_silent_config: set property 'http_proxy' with value 'http://p:1'"));
    // A null session is refused with -1 rather than ending the process.
    EXPECT_EQ(-1, load_silent_config(nullptr));
}

/* The engine's list of the names it reads comes from its reads: each way
   of reading one is in it (a name written out, a secret, a variable that
   holds the name, a constant of a header, a page's property, a read of the
   property store itself), and a name the engine only writes, or that
   nothing reads, is not. */
TEST(EngineNames, EveryWayOfReadingANameIsListed)
{
    // Case matters here: nonrpm_db_dir and NONRPM_DB_DIR are both listed, while components is not,
    // though COMPONENTS is.
    for (const char *read : {"SHOW_INVISIBLE_COMPONENT_PROGRESS", "__HIDE__SU_PASSWORD", "nonrpm_db_dir",
                             "NONRPM_DB_DIR", "RASK_RECORDED_COMPONENTS", "BILLBOARDS_PATH", "RASK_EXIT_CODE",
                             "COMPONENTS", "RASK_MODE", "INSTALL_MODE", "PACKAGE_DIR"})
        EXPECT_TRUE(silent_engine_reads(read)) << read;
    /* MODE is read, but it is the run's own state, set whatever the answers say */
    for (const char *unread : {"ARCH_SELECTION_DISABLED", "EDITION", "EDITION_CHOICE", "components", "folder", "MODE",
                               "RASK_COMPONENTS_UNKNOWN", "http_proxy"})
        EXPECT_FALSE(silent_engine_reads(unread)) << unread;
}

TEST_F(Answers, UnnamedOrUnreadableFileEndsTheProcess)
{
    // A fresh session has no silent property, so the pattern accepts either message. Each call
    // runs in a death-test child, so its exit never reaches this process.
    EXPECT_EXIT(load_silent_config(s), ::testing::ExitedWithCode(2), "Can not open silent install config|Name of");
    // Sets the property with null data, the case the null-name message covers.
    env_set(s, "silent", nullptr, -1);
    EXPECT_EXIT(load_silent_config(s), ::testing::ExitedWithCode(2),
                "Name of the silent install config can not be null");
    env_set_string(s, "silent", dir.file("missing").c_str());
    EXPECT_EXIT(load_silent_config(s), ::testing::ExitedWithCode(2), "Can not open silent install config");
}

// Points the duplicate property at out.ini, the file that save_silent_config writes.
struct Writer : Answers {
    std::string target = dir.file("out.ini");
    void SetUp() override
    {
        Answers::SetUp();
        env_set_string(s, "duplicate", target.c_str());
    }
};

TEST_F(Writer, OrderComponentsAndSkippedValues)
{
    // Listed names are written in reverse list order, with COMPONENTS, taken from
    // PRODUCTS_ABBR_TO_INSTALL, placed between E and A here. B (empty), C (null) and D (unset) are
    // skipped. A value holding '=' is written as it stands.
    env_set_string(s, "__SILENT_INSTALL_PARAMS", "A:B:C:D:E");
    env_set_string(s, "A", "a");
    env_set_string(s, "B", "");
    env_set(s, "C", nullptr, -1);
    env_set_string(s, "E", "e=1 x");
    env_set_string(s, "PRODUCTS_ABBR_TO_INSTALL", "p1;p2");
    EXPECT_EQ(0, save_silent_config(s));
    EXPECT_EQ("E=e=1 x\nCOMPONENTS=p1;p2\nA=a\n", testutil::read_file(target));

    // The file is rewritten, not appended to: an empty product list drops the COMPONENTS line.
    env_set_string(s, "PRODUCTS_ABBR_TO_INSTALL", "");
    env_set_string(s, "__SILENT_INSTALL_PARAMS", "A");
    EXPECT_EQ(0, save_silent_config(s));
    EXPECT_EQ("A=a\n", testutil::read_file(target));

    /* what was written reads back as it was */
    env_set_string(s, "__SILENT_INSTALL_PARAMS", "A:E");
    EXPECT_EQ(0, save_silent_config(s));
    reset();
    env_set_string(s, "silent", target.c_str());
    // E reads back whole because the reader splits at the first '='.
    EXPECT_EQ(0, load_silent_config(s));
    EXPECT_EQ("a", get("A"));
    EXPECT_EQ("e=1 x", get("E"));
}

TEST_F(Writer, InstallDirIsCutOnlyAtItsEnd)
{
    struct Case {
        const char *dir, *subdir, *written;
    } cases[] = {
        {"/opt/x/suite", "/suite", "RASK_INSTALL_DIR=/opt/x\n"},
        {"/suite", "/suite", ""},
        {"/opt/suite/x", "/suite", "RASK_INSTALL_DIR=/opt/suite/x\n"},
        {"/opt/suite/x/suite", "/suite", "RASK_INSTALL_DIR=/opt/suite/x\n"},
        {"/opt/x/suite", "", "RASK_INSTALL_DIR=/opt/x/suite\n"},
    };
    // The subfolder is cut only as a suffix. /opt/suite/x keeps /suite, and /opt/suite/x/suite
    // loses only the last one. /suite equal to the subfolder leaves an empty value, so no line is
    // written. An empty subfolder cuts nothing.
    env_set_string(s, "__SILENT_INSTALL_PARAMS", "RASK_INSTALL_DIR");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        env_set_string(s, "RASK_INSTALL_DIR", c.dir);
        env_set_string(s, "RASK_INSTALL_SUBDIR", c.subdir);
        EXPECT_EQ(0, save_silent_config(s));
        EXPECT_EQ(c.written, testutil::read_file(target));
    }
}

TEST_F(Writer, PrivateFileReplacesLinksAndRefusesLineBreaks)
{
    testutil::write_file(dir.file("victim"), "keep\n");
    ASSERT_EQ(0, symlink(dir.file("victim").c_str(), target.c_str()));
    env_set_string(s, "__SILENT_INSTALL_PARAMS", "A:B:__HIDE__PW");
    env_set_string(s, "A", "a");
    env_set_string(s, "B", "x\nINSTALL_DIR=/evil");
    env_set_string(s, "__HIDE__PW", "s3cr3t");
    // Fails with -1 because of B, yet the other lines are still written. The link at the target is
    // replaced by a regular owner-only file, and the file it pointed to keeps its text.
    EXPECT_EQ(-1, save_silent_config(s));
    EXPECT_EQ("keep\n", testutil::read_file(dir.file("victim")));
    struct stat st;
    ASSERT_EQ(0, lstat(target.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // __HIDE__ names are masked only in the log: the value itself is written to the file.
    EXPECT_EQ("__HIDE__PW=s3cr3t\nA=a\n", testutil::read_file(target));
    EXPECT_NE(std::string::npos, log().find("save_silent_config: value of B holds a line break, not written"));
    EXPECT_EQ(std::string::npos, log().find("s3cr3t"));
    /* no temporary file is left beside it */
    testutil::RunResult r = testutil::run({"/bin/ls", "-A", dir.path()});
    // The session's install.log, the written file and the link's old target are all the folder
    // holds.
    EXPECT_EQ("install.log\nout.ini\nvictim\n", r.out);
}

TEST_F(Writer, TypedSecretsAreNeverWritten)
{
    env_set_string(s, "__SILENT_INSTALL_PARAMS", "A:ANSWER_PW");
    env_set_string(s, "A", "a");
    // A secret set through env_set_secret is left out of both the file and the log, unlike a
    // __HIDE__ name, whose value is written.
    env_set_secret(s, "ANSWER_PW", "Z#t", true);
    EXPECT_EQ(0, save_silent_config(s));
    EXPECT_EQ("A=a\n", testutil::read_file(target));
    EXPECT_NE(std::string::npos, log().find("save_silent_config: ANSWER_PW holds a secret, not written"));
    EXPECT_EQ(std::string::npos, log().find("Z#t"));
}

TEST_F(Writer, Failures)
{
    EXPECT_EQ(-1, save_silent_config(nullptr));
    // The second call has a session but no __SILENT_INSTALL_PARAMS.
    EXPECT_EQ(-1, save_silent_config(s)); /* no parameter list */
    env_set_string(s, "__SILENT_INSTALL_PARAMS", "A");
    env_set_string(s, "A", "a");
    // A file in a folder that does not exist cannot be opened.
    env_set_string(s, "duplicate", dir.file("no/such/folder/out.ini").c_str());
    EXPECT_EQ(-1, save_silent_config(s));
    EXPECT_NE(std::string::npos, log().find("save_silent_config: can not open file"));
    env_set(s, "duplicate", nullptr, -1);
    EXPECT_EQ(-1, save_silent_config(s));
    EXPECT_NE(std::string::npos, log().find("save_silent_config: file name is null"));
}

} // namespace
