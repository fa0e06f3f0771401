/* Every key that a user gives and that the engine reads as one of a few
   words or numbers, read exactly where it enters: the table of those keys
   enumerated against both real programs, from the answer file and from the
   command line; and a console question that takes fixed words. */
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package.h"
#include "silent.h"
#include "terminal.h"
#include "testutil.h"

namespace {

using testutil::file_exists;
using testutil::PackageFile;
using testutil::RunOptions;
using testutil::RunResult;

/* A value that is none of what the key takes: the first word, mistyped. */
std::string wrong_value(const silent_fixed_key &k) { return k.takes.front() + "x"; }

/* The word as a user may write it in another letter case ("Yes", "rpm");
   a number stays as it is. */
std::string other_case(const std::string &word)
{
    std::string out = word;
    bool upper = std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = upper ? (char)tolower((unsigned char)out[i]) : i == 0 ? (char)toupper((unsigned char)out[i]) : out[i];
    return out;
}

struct AnswerKeys : ::testing::Test {
    testutil::TempDir dir;
    std::string db = dir.file("db"), target = dir.file("inst");

    void SetUp() override { mkdir(dir.file("tmp").c_str(), 0700); }

    /* its one step unpacks a file into installdir: a run that went on
       would leave the install folder behind */
    std::string installer(const char *base, const std::string &product_ini = "# nothing of its own\n")
    {
        return testutil::make_installer(
            dir.path(),
            {{"bin/tool", "tool\n"},
             {"product.ini", product_ini},
             {"sequence.ini", "_internal_:setup.xml:\n"},
             {"setup.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"files.xml\" "
                           "action=\"files\"/></sequence>\n"},
             {"files.xml", testutil::kInstallFilesModule}},
            base);
    }
    RunResult run(const std::string &program, const std::string &answers, std::vector<std::string> more = {})
    {
        testutil::write_file(dir.file("answers.cfg"), answers);
        std::vector<std::string> argv = {program,         "--silent",      dir.file("answers.cfg"),
                                         "--log_file",    dir.file("run.log"), "--TEMP_FOLDER",
                                         dir.file("tmp/run"), "--NONRPM_DB_DIR", db};
        argv.insert(argv.end(), more.begin(), more.end());
        RunOptions opts;
        opts.env["QT_QPA_PLATFORM"] = "offscreen";
        return testutil::run(argv, opts);
    }
};

/* A value that is none of those its key takes stops the run with 2 before
   anything is made, in one line naming where it came from (the answer
   file and line, or the option), the key, the value and what it takes. */
TEST_F(AnswerKeys, AValueNoneOfTheWordsIsRefusedWhereItEnters)
{
    ASSERT_GE(silent_fixed_keys().size(), 10u);
    for (const char *base : {INSTALLER_CLI, INSTALLER_GUI}) {
        const std::string program = installer(base);
        for (const silent_fixed_key &k : silent_fixed_keys()) {
            const std::string value = wrong_value(k);
            const std::string said =
                std::string(k.name) + "=" + value + " is not an answer it takes: it takes " + silent_answer_takes(k.takes);
            SCOPED_TRACE(std::string(base) + " " + k.name + "=" + value);
            struct Entry {
                std::string answers;
                std::vector<std::string> options;
                std::string line;
            } entries[] = {
                {"# answers\n" + std::string(k.name) + "=" + value + "\ninstalldir=" + target + "\n",
                 {},
                 "Error: the answer file " + dir.file("answers.cfg") + ", line 2: " + said + "; nothing is changed\n"},
                {"installdir=" + target + "\n",
                 {"--" + std::string(k.name) + "=" + value},
                 "Error: the option --" + std::string(k.name) + ": " + said + "; nothing is changed\n"},
            };
            for (const Entry &e : entries) {
                RunResult r = run(program, e.answers, e.options);
                EXPECT_EQ(2, r.status) << r.err;
                EXPECT_EQ(e.line, r.err);
                EXPECT_FALSE(file_exists(target));
                EXPECT_FALSE(file_exists(db));
            }
        }
    }
}

/* A word given in another letter case is that word: the run goes on, and
   what it keeps (here the answer file it writes) is the word as the
   engine spells it, from the answer file and from the command line. */
TEST_F(AnswerKeys, AWordInAnotherLetterCaseIsTakenAsTheEngineSpellsIt)
{
    std::string names, given, expected;
    std::vector<std::string> options;
    for (const silent_fixed_key &k : silent_fixed_keys()) {
        names += std::string(names.empty() ? "" : ":") + k.name;
        given += std::string(k.name) + "=" + other_case(k.takes.back()) + "\n";
        options.push_back("--" + std::string(k.name) + "=" + other_case(k.takes.back()));
        expected += std::string(k.name) + "=" + k.takes.back() + "\n";
    }
    /* the writer puts its first name last; the package asks for all */
    const std::string program = testutil::make_installer(
        dir.path(),
        {{"product.ini", "__SILENT_INSTALL_PARAMS=NONE:" + names + "\n"},
         {"sequence.ini", "_internal_:setup.xml:\n"},
         {"setup.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                       "action=\"done\"/></sequence>\n"},
         {"m.xml", "<module><behavior><action id=\"done\"><set property=\"RASK_EXIT_CODE\" value=\"0\"/>"
                   "<next call=\"_finish_\"/></action></behavior></module>\n"}});
    /* a database given to the run is written too, for a replay */
    expected += "NONRPM_DB_DIR=" + db + "\n";
    auto lines = [](const std::string &text) {
        std::vector<std::string> out;
        for (size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            out.push_back(text.substr(from, nl - from));
        std::sort(out.begin(), out.end());
        return out;
    };
    for (bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "answer file" : "command line");
        std::vector<std::string> more = {"--duplicate", dir.file("out.cfg")};
        if (!from_file)
            more.insert(more.end(), options.begin(), options.end());
        RunResult r = run(program, from_file ? given : "# nothing\n", more);
        EXPECT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
        EXPECT_EQ(std::string::npos, r.err.find("is not an answer")) << r.err;
        EXPECT_EQ(lines(expected), lines(testutil::read_file(dir.file("out.cfg"))));
    }
}

/* At the console a question that takes fixed words says what it takes and
   asks again; a word in another letter case is taken; and once standard
   input has ended no question loops: the run ends, not with 0. */
TEST_F(AnswerKeys, AConsoleQuestionSaysWhatItTakesAndEndsAtTheEndOfInput)
{
    const char module[] = R"xml(<module>
<interface>
  <dialog id="go"><title text="Going on"/>
    <input text="Go on (yes/no)" keep="GO_ON"><validation type="list" list="yes;no" invert="true"/></input></dialog>
  <dialog id="hide"><title text="Selection"/><input text="Hide the selection" keep="TSD_HIDE"/></dialog>
</interface>
<behavior>
  <action id="go" type="dialog" call="go"><next call="hide"/></action>
  <action id="hide" type="dialog" call="hide"><next call="done"/></action>
  <action id="done"><set property="RASK_EXIT_CODE" value="0"/><next call="_finish_"/></action>
</behavior>
</module>)xml";
    const std::string program = testutil::make_installer(
        dir.path(), {{"product.ini", "__SILENT_INSTALL_PARAMS=NONE:GO_ON:TSD_HIDE\n"},
                     {"sequence.ini", "_internal_:setup.xml:\n"},
                     {"setup.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                                   "action=\"go\"/></sequence>\n"},
                     {"m.xml", module}});
    const std::vector<std::string> argv = {program, "--log_file", dir.file("run.log"), "--TEMP_FOLDER",
                                           dir.file("tmp/run"), "--duplicate", dir.file("out.cfg")};
    {
        testutil::Pty p(argv, dir.path());
        ASSERT_TRUE(p.expect("Go on (yes/no)")) << p.seen();
        p.send("maybe\n");
        ASSERT_TRUE(p.expect("\"maybe\" is not understood: the answer is yes or no")) << p.pending();
        ASSERT_TRUE(p.expect("Go on (yes/no)")) << p.pending();
        p.send("YES\n");
        ASSERT_TRUE(p.expect("Hide the selection")) << p.pending();
        p.send("sure\n");
        ASSERT_TRUE(p.expect("\"sure\" is not understood: the answer is yes or no")) << p.pending();
        ASSERT_TRUE(p.expect("Hide the selection")) << p.pending();
        p.send("No\n");
        EXPECT_EQ(0, p.wait()) << p.seen();
    }
    EXPECT_EQ("TSD_HIDE=no\nGO_ON=yes\n", testutil::read_file(dir.file("out.cfg")));

    /* standard input at its end: at once, and after a wrong word */
    for (const char *input : {"", "maybe\n"}) {
        SCOPED_TRACE(input);
        RunOptions opts;
        opts.input = input;
        opts.timeout_seconds = 30;
        RunResult r = testutil::run(argv, opts);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("standard input has ended")) << r.err;
    }
}

/* A silent answer is read as the field or question that keeps it reads
   it, in both programs, from the answer file and from the command line: a
   console question's words in any letter case (kept as the question spells
   them), a page field's pattern (one of the package's own properties too),
   the words a page's check box and radio buttons write. A value outside is
   refused with 2 before anything is made, naming where it came from, the
   key, what it takes and the field; a check that takes what a step sets
   later is left to the run. */
TEST_F(AnswerKeys, AnAnswerIsReadAsTheFieldThatKeepsItReadsIt)
{
    const char console[] = R"xml(<module>
<interface>
  <dialog id="agree"><title text="Agreement"/>
    <input text="Accept (yes/no)" keep="AGREE"><validation type="list" list="yes;no" invert="true"/></input></dialog>
  <dialog id="late"><title text="Late"/>
    <input text="Late" keep="LATE"><validation type="list" list="a;${LATER}" invert="true"/></input></dialog>
  <dialog id="port"><title text="Port"/>
    <input text="Port" keep="CPORT"><validation type="list" list="auto" invert="true"/><validation type="pattern" pattern="^[0-9]{4,5}$" invert="true"/></input></dialog>
</interface>
<behavior>
  <action id="go"><set property="LATER" value="b"/>
    <next condition="${AGREE} = yes" call="_next_"/><next call="stop"/></action>
  <action id="stop"><set property="RASK_EXIT_CODE" value="4"/><next call="_finish_"/></action>
</behavior>
</module>)xml";
    const char page[] = R"xml(<module>
<interface>
  <dialog id="p"><title text="Options"/><layout><column>
    <edit text="${PORT}"><input keep="PORT"><validation type="pattern" pattern="^[0-9]{4,5}$"/></input></edit>
    <edit text="${KEY}"><input keep="KEY"><validation type="pattern" pattern="${KEY_PATTERN}"/></input></edit>
    <checkbox text="&amp;Agree"><input keep="AGREE" value="yes:no"/></checkbox>
    <radio text="&amp;Small"><input keep="SIZE" value="small"/></radio>
    <radio text="&amp;Large"><input keep="SIZE" value="large"/></radio>
  </column></layout></dialog>
</interface>
<behavior><action id="p" type="dialog_gui" call="p"><next call="_next_"/></action></behavior>
</module>)xml";
    const std::string files_module = testutil::kInstallFilesModule;
    const std::string names = "NONE:AGREE:PORT:KEY:SIZE:LATE:CPORT";
    auto package = [&](const char *base) {
        return testutil::make_installer(
            dir.path(),
            {{"bin/tool", "tool\n"},
             {"product.ini", "step=Step\nKEY_PATTERN=^[A-Z]{2}-[0-9]{2}$\n__SILENT_INSTALL_PARAMS=" + names + "\n"},
             {"sequence.ini", "_internal_:gui.xml:gui AND NOT silent\n_internal_:setup.xml:\n"},
             {"setup.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                           "action=\"go\"><next call=\"files\"/></module><module id=\"files\" "
                           "component=\"_internal_\" file=\"files.xml\" action=\"files\"/></sequence>\n"},
             {"gui.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"page.xml\" "
                         "action=\"p\"/></sequence>\n"},
             {"m.xml", console},
             {"page.xml", page},
             {"files.xml", files_module}},
            base);
    };
    const std::string good =
        "AGREE=yes\nPORT=8080\nKEY=AB-12\nSIZE=small\nLATE=b\nCPORT=auto\ninstalldir=" + target + "\n";
    struct Case {
        const char *given; /* KEY=value replacing that key's line, or an option */
        bool option;
        const char *takes; /* "" when it is taken */
    } cases[] = {
        {"PORT=80", false, "a value that matches ^[0-9]{4,5}$ (the field of page.xml, line 4)"},
        {"PORT=8080; rm", true, "a value that matches ^[0-9]{4,5}$ (the field of page.xml, line 4)"},
        {"KEY=ab-12", false, "a value that matches ^[A-Z]{2}-[0-9]{2}$ (the field of page.xml, line 5)"},
        {"AGREE=yess", false, "yes or no (the page of page.xml, line 6)"},
        {"AGREE=yess", true, "yes or no (the page of page.xml, line 6)"},
        {"SIZE=medium", false, "small or large (the page of page.xml, line 7)"},
        /* a question whose checks each take on their own: one is enough */
        {"CPORT=x", false, "auto, or a value that matches ^[0-9]{4,5}$ (the question of m.xml, line 8)"},
        {"CPORT=8080", false, ""},
        {"CPORT=AUTO", true, ""},
        {"AGREE=YES", false, ""},
        {"SIZE=Large", true, ""},
        {"LATE=b", false, ""},
    };
    for (const char *base : {INSTALLER_CLI, INSTALLER_GUI}) {
        const std::string program = package(base);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(base) + " " + c.given + (c.option ? " (option)" : ""));
            const std::string given = c.given, key = given.substr(0, given.find('='));
            std::string answers = good;
            std::vector<std::string> more = {"--duplicate", dir.file("out.cfg")};
            size_t line = 1;
            for (size_t at = 0; answers.compare(at, key.size() + 1, key + "=") != 0; at = answers.find('\n', at) + 1)
                ++line;
            if (c.option)
                more.push_back("--" + given);
            else
                answers.replace(answers.find(key + "="), answers.find('\n', answers.find(key + "=")) - answers.find(key + "="), given);
            if (c.option)
                answers.erase(answers.find(key + "="), answers.find('\n', answers.find(key + "=")) + 1 - answers.find(key + "="));
            testutil::run({"/bin/rm", "-rf", target, db, dir.file("run.log")});
            RunResult r = run(program, answers, more);
            if (*c.takes) {
                const std::string where = c.option ? "the option --" + key
                                                   : "the answer file " + dir.file("answers.cfg") + ", line " +
                                                         std::to_string(line);
                EXPECT_EQ(2, r.status) << r.err;
                EXPECT_EQ("Error: " + where + ": " + given + " is not an answer it takes: it takes " + c.takes +
                              "; nothing is changed\n",
                          r.err);
                EXPECT_FALSE(file_exists(target));
                EXPECT_FALSE(file_exists(db));
                continue;
            }
            /* the steps see the word as the question spells it: AGREE=YES
               goes on (a stop would be 4) */
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("", r.err);
            const std::string out = testutil::read_file(dir.file("out.cfg"));
            EXPECT_NE(std::string::npos, out.find("AGREE=yes\n")) << out;
            EXPECT_NE(std::string::npos, out.find(key == "SIZE" ? "SIZE=large\n" : "SIZE=small\n")) << out;
            EXPECT_NE(std::string::npos, out.find(given == "CPORT=8080" ? "CPORT=8080\n" : "CPORT=auto\n")) << out;
        }
    }
}

} // namespace
