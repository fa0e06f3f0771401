/* The start-up as a user sees it: product.ini, allowed options, the answer
   file and the string export, run through real installers. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "package.h"
#include "testutil.h"

using testutil::PackageFile;
using testutil::RunOptions;
using testutil::RunResult;

namespace {

struct Startup : ::testing::Test {
    testutil::TempDir dir;
    std::string program;
    void package(const std::string &product_ini, std::vector<PackageFile> more = {})
    {
        more.push_back({"product.ini", product_ini});
        program = testutil::make_installer(dir.path(), more);
    }
    RunResult run(std::vector<std::string> args, RunOptions opts = RunOptions())
    {
        args.insert(args.begin(), program);
        opts.cwd = dir.path();
        return testutil::run(args, opts);
    }
    std::string log() { return testutil::read_file(dir.file("install.log")); }
};

TEST_F(Startup, AllowedOptions)
{
    package("CMD_OPTS_DEF=a,b:v,c:e\nTEMP_FOLDER=" + dir.file("run") + "\n", {{"help.msg", "usage: installer [options]"}});
    struct Case {
        std::vector<std::string> args;
        const char *rejected; /* null when accepted */
        const char *cause = ""; /* the line after the rejection */
    } cases[] = {
        {{"--a"}, nullptr},
        {{"--a=1"}, nullptr},
        {{"--b=1"}, nullptr},
        {{"--c"}, nullptr},
        {{"--a", "--b", "x", "--c"}, nullptr},
        {{"--b"}, "b", "The option --b needs a value: --b=VALUE or --b VALUE.\n"},
        {{"--c=1"}, "c", "The option --c takes no value.\n"},
        {{"--a", "--d"}, "d"},
        {{"--log_file=x.log"}, "log_file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = run(c.args);
        if (!c.rejected) {
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("", r.err);
            continue;
        }
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("Error: invalid option -- " + std::string(c.rejected) + "\n" + c.cause, r.err);
        EXPECT_EQ("usage: installer [options]\n", r.out);
    }
}

/* A typo must not look like success: a one-dash option, a stray word or a
   bad name is refused as a rejected option is, with or without rules, and
   the line names it (never a value that came with it). */
TEST_F(Startup, MalformedCommandLineIsRefused)
{
    for (const char *rules : {"CMD_OPTS_DEF=a,silent:v\n", "# every option allowed\n"}) {
        package(std::string(rules) + "TEMP_FOLDER=" + dir.file("run") + "\n", {{"help.msg", "usage: installer"}});
        struct Case {
            std::vector<std::string> args;
            const char *named;
        } cases[] = {
            {{"-silent", "answers.cfg"}, "silent"},
            {{"--a", "stray", "value"}, "value"},
            {{"answers.cfg"}, "answers.cfg"},
            {{"--1x"}, "1x"},
            {{"-pw=s3cret"}, "pw"},
            {{"--bad.name=s3cret"}, "bad.name"},
            {{"-"}, "-"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(rules + ::testing::PrintToString(c.args));
            RunResult r = run(c.args);
            EXPECT_EQ(2, r.status);
            EXPECT_EQ("Error: invalid option -- " + std::string(c.named) + "\n", r.err);
            EXPECT_EQ("usage: installer\n", r.out);
        }
        RunResult r = run({"--help"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("usage: installer\n", r.out);
    }
    /* the packaging mode reads no package: the line alone */
    RunResult r = run({"--__create__", "bom.list", "stray"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Error: invalid option -- stray\n", r.err);
}

TEST_F(Startup, UnusableRuleListEndsWithoutHelp)
{
    package("CMD_OPTS_DEF=a," + std::string(4096, 'n') + "\n", {{"help.msg", "usage text"}});
    RunResult r = run({"--a"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, log().find("name of the command line option exceeds 4096 bytes"));

    package("CMD_OPTS_DEF\n", {{"help.msg", "usage text"}}); /* set, but empty */
    r = run({"--a"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("usage text\n", r.out);
}

TEST_F(Startup, HelpInTheRunsLanguage)
{
    std::vector<PackageFile> helps = {{"help.msg", "default help"}, {"help_ja.msg", "japanese help"}};
    package("CMD_OPTS_DEF=a\nLANG=ja\n", helps);
    RunResult r = run({"--zz"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("japanese help\n", r.out);

    package("CMD_OPTS_DEF=a\nLANG=fr\n", helps);
    r = run({"--zz"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("default help\n", r.out);

    /* the help option comes before product.ini: LANG is not known yet */
    package("CMD_OPTS_DEF=a\nLANG=ja\n", helps);
    r = run({"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("default help\n", r.out);

    /* a package without a help text says so instead of printing nothing */
    package("CMD_OPTS_DEF=a\n");
    r = run({"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Warning: the package has no help text: help.msg is not in component _internal_\n", r.err);
}

TEST_F(Startup, ProductIniEnvironmentOptionsAndAnswerFileInOrder)
{
    /* the exit status shows which value won */
    package("RASK_EXIT_CODE=4\n");
    EXPECT_EQ(4, run({"--RASK_EXIT_CODE=5"}).status);
    /* (a value an error of the run does not outrank: this package has no
       temporary folder, an error, which a warning's 3 would give way to) */
    testutil::write_file(dir.file("answers"), "# comment\nRASK_EXIT_CODE=7\nRASK_EXIT_CODE=6\n");
    EXPECT_EQ(7, run({"--silent", "answers", "--RASK_EXIT_CODE=5"}).status);

    package("# nothing\n");
    EXPECT_EQ(5, run({"--RASK_EXIT_CODE=5"}).status);
    /* an environment copy exists even when the variable is unset */
    RunOptions opts;
    opts.unset = {"HOME"};
    RunResult r = run({"--HOME=/x", "--RASK_EXIT_CODE=5"}, opts);
    EXPECT_EQ(5, r.status);
    EXPECT_NE(std::string::npos, log().find("init_configuration: environment var HOME is absent"));
    EXPECT_NE(std::string::npos, log().find("commandline_merge: merge option 'HOME'\n"));
}

TEST_F(Startup, BrokenConfigurationAndAnswerFiles)
{
    package("A=1\n===\n");
    RunResult r = run({});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Fatal error: config initialization failed\n", r.err);

    program = testutil::make_installer(dir.path(), {{"help.msg", "usage"}});
    r = run({});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, log().find("load_product_info: can not find product.ini in store"));

    package("# fine\n");
    /* the line says which file and which line */
    struct {
        const char *text;
        const char *says;
    } bad[] = {
        {"A=1\nno equals sign\n", "line 2: the line has no '=' between a name and a value"},
        {"# c\r\n\r\nA=1\r\n=v\r\nB=2", "line 4: the name before '=' is empty"},
        {"A=\n", "line 1: the value after '=' of A is empty"},
    };
    for (const auto &b : bad) {
        testutil::write_file(dir.file("bad"), b.text);
        r = run({"--silent", "bad"});
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(std::string("Fatal error: silent install config is not valid.\nbad: ") + b.says + "\n", r.err);
    }
    /* a missing or unnamed answer file is a bad one too */
    r = run({"--silent", "missing"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Can not open silent install config missing: No such file or directory\n", r.err);
    r = run({"--silent"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Name of the silent install config can not be null\n", r.err);
}

TEST_F(Startup, AnswerFileWrittenAtTheEnd)
{
    package("__SILENT_INSTALL_PARAMS=A:B:__HIDE__PW\nTEMP_FOLDER=" + dir.file("run") + "\n");
    RunResult r = run({"--A=1", "--B", "two words", "--__HIDE__PW=pw9x", "--duplicate", "out.ini"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("__HIDE__PW=pw9x\nB=two words\nA=1\n", testutil::read_file(dir.file("out.ini")));
    /* the secret the package lists is written, and the run says so */
    EXPECT_NE(std::string::npos, r.err.find("the answer file out.ini holds PW: keep it private\n"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("pw9x"));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("out.ini").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(std::string::npos, log().find("pw9x"));

    r = run({"--A=1", "--duplicate", "second.ini", "--RUN_MODE=x"});
    EXPECT_EQ(0, r.status);
    EXPECT_FALSE(testutil::file_exists(dir.file("second.ini")));
    EXPECT_EQ(std::string::npos, r.err.find("keep it private")) << r.err;

    /* a password with a line break would reach su cut at the break */
    r = run({"--__HIDE__SU_PASSWORD=first\nsecond", "--duplicate", "third.ini"});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: invalid option -- __HIDE__SU_PASSWORD\nThe option --__HIDE__SU_PASSWORD holds a "
                             "line break, which a password cannot hold.\n"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("second"));
    EXPECT_FALSE(testutil::file_exists(dir.file("third.ini")));
}

/* --duplicate that cannot write the answers a package lists says why on
   standard error, and the run that would have ended in success ends with
   the warning status. */
TEST_F(Startup, AnswerFileThatCannotBeWrittenSaysWhy)
{
    const std::string temp = "TEMP_FOLDER=" + dir.file("run") + "\n";
    struct Case {
        const char *name;
        std::string ini;
        std::string file;
        std::string why;
    } cases[] = {
        {"no list", temp, "out.ini", "the package lists no properties to save (it sets no __SILENT_INSTALL_PARAMS)"},
        {"no value", temp + "__SILENT_INSTALL_PARAMS=A:B\n", "out.ini",
         "none of the properties the package lists to save (A:B) has a value"},
        {"no folder", temp + "__SILENT_INSTALL_PARAMS=A\nA=1\n", "no/such/out.ini",
         "it cannot be written: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        package(c.ini);
        RunResult r = run({"--duplicate", c.file});
        EXPECT_EQ(3, r.status);
        EXPECT_EQ("Warning: the answer file " + c.file + " is not written whole: " + c.why + "\n", r.err);
        EXPECT_FALSE(testutil::file_exists(dir.file(c.file)));
    }
}

TEST_F(Startup, StringExport)
{
    package("string_ids=t1;t2;bad id;t3\nt1=$(touch F1) `touch F2` \\\nt2=plain\n");
    ASSERT_EQ(0, mkdir(dir.file("tmp").c_str(), 0700));
    RunResult r = run({"--__get_string__", "--TEMP_FOLDER", "tmp"});
    EXPECT_EQ(0, r.status) << r.err;
    /* it existed before the run: the user's, it stays */
    EXPECT_TRUE(testutil::file_exists(dir.file("tmp")));
    EXPECT_NE(std::string::npos, log().find("string id 'bad id' is not a shell name"));

    testutil::write_file(dir.file("export.sh"), r.out);
    RunResult sourced = testutil::run(
        {"/bin/sh", "-c", ". ./export.sh; printf '[%s][%s][%s]' \"$ZE_t1\" \"$ZE_t2\" \"$ZE_t3\""},
        RunOptions{dir.path()});
    EXPECT_EQ("[$(touch F1) `touch F2` \\][plain][]", sourced.out) << r.out;
    EXPECT_FALSE(testutil::file_exists(dir.file("F1")));
    EXPECT_FALSE(testutil::file_exists(dir.file("F2")));

    /* into a file; an empty folder name removes nothing */
    r = run({"--__get_string__=strings.sh", "--TEMP_FOLDER="});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(testutil::read_file(dir.file("export.sh")), testutil::read_file(dir.file("strings.sh")));
    EXPECT_NE(std::string::npos, log().find("WARN: : main: tempoarary folder is not defined"));

    package("# no ids\n");
    r = run({"--__get_string__"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Fatal error: Could not extract strings.\n", r.err);
}

TEST_F(Startup, StringExportFromStringTablesIsSafeToSource)
{
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"cmd", "$(touch F1)"},
        {"ticks", "`touch F2` and \\`touch F3`"},
        {"delim", "first\nEOM\nlast"},
        {"alone", "EOM"},
        {"shellish", "a \\ $HOME $1 ; exit 7"},
        {"closes", "EOM);touch F4"},
        {"quoted", "x';touch F5;'x"},
    };
    std::string xml = "<strings>\n";
    std::string ids, check = ". ./export.sh\n";
    for (auto &t : texts) {
        xml += "<string name=\"" + t.first + "\">" + t.second + "</string>\n";
        ids += t.first + ";";
        check += "printf '%s\\0' \"$ZE_" + t.first + "\"\n";
    }
    xml += "</strings>\n";
    package("string_ids=" + ids + "\n",
            {{"strings.ini", "default:_internal_:strings.xml\n"}, {"strings.xml", xml}});
    RunResult r = run({"--__get_string__"});
    ASSERT_EQ(0, r.status) << r.err;
    testutil::write_file(dir.file("export.sh"), r.out);
    for (const char *sh : {"/bin/sh", "/bin/bash", "/usr/bin/dash"}) {
        RunResult sourced = testutil::run({sh, "-c", check}, RunOptions{dir.path()});
        EXPECT_EQ(0, sourced.status) << sh;
        std::string expected;
        for (auto &t : texts)
            expected += t.second + std::string(1, '\0');
        EXPECT_EQ(expected, sourced.out) << sh << "\n" << r.out;
    }
    for (const char *made : {"F1", "F2", "F3", "F4", "F5"})
        EXPECT_FALSE(testutil::file_exists(dir.file(made))) << made;

    /* a text given on the command line, as a user would try it */
    package("# the ids come from the command line\n");
    r = run({"--__get_string__", "out.sh", "--string_ids", "MSG", "--MSG", "EOM);touch F6"});
    ASSERT_EQ(0, r.status) << r.err;
    for (const char *sh : {"/bin/sh", "/bin/bash", "/usr/bin/dash"}) {
        RunResult sourced = testutil::run({sh, "-c", ". ./out.sh; printf '%s' \"$ZE_MSG\""}, RunOptions{dir.path()});
        EXPECT_EQ("EOM);touch F6", sourced.out) << sh;
        EXPECT_FALSE(testutil::file_exists(dir.file("F6"))) << sh;
    }
}

} // namespace
