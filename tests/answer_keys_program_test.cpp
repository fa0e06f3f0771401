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

    /* its one step runs the install action (which puts nothing of
       _internal_ into installdir): a run that went on writes what
       --duplicate asks for */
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
   file and line, or the option of a silent run or an interactive one), the
   key, the value and what it takes. */
TEST_F(AnswerKeys, AValueNoneOfTheWordsIsRefusedWhereItEnters)
{
    ASSERT_GE(silent_fixed_keys().size(), 10u);
    for (const char *base : {INSTALLER_CLI, INSTALLER_GUI}) {
        const std::string program = installer(base, "__SILENT_INSTALL_PARAMS=NONE:installdir\n");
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
                std::vector<std::string> more = e.options;
                more.insert(more.end(), {"--duplicate", dir.file("out.cfg")});
                RunResult r = run(program, e.answers, more);
                EXPECT_EQ(2, r.status) << r.err;
                EXPECT_EQ(e.line, r.err);
                EXPECT_FALSE(file_exists(dir.file("out.cfg")));
                EXPECT_FALSE(file_exists(db));
            }
            /* an interactive run reads the option as a silent one does */
            RunOptions opts;
            opts.env["QT_QPA_PLATFORM"] = "offscreen";
            opts.timeout_seconds = 60;
            RunResult r = testutil::run({program, "--log_file", dir.file("run.log"), "--TEMP_FOLDER",
                                         dir.file("tmp/run"), "--" + std::string(k.name) + "=" + value},
                                        opts);
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_EQ(entries[1].line, r.err);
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

/* The package of the tables below: a console module whose questions keep
   AGREE (words), LATE (words of a property a step sets), CPORT (a word or
   a pattern) and CDIR (an existing folder), and a graphical page whose
   fields keep PORT and KEY (patterns), AGREE (a check box), SIZE (radio
   buttons) and PDIR (an existing folder). The console run asks its
   questions and then unpacks a file into installdir. */
struct FieldKeys : AnswerKeys {
    static constexpr const char *kConsole = R"xml(<module>
<interface>
  <dialog id="agree"><title text="Agreement"/>
    <input text="Accept (yes/no)" keep="AGREE"><validation type="list" list="yes;no" invert="true"/></input></dialog>
  <dialog id="late"><title text="Late"/>
    <input text="Late" keep="LATE"><validation type="list" list="a;${LATER}" invert="true"/></input></dialog>
  <dialog id="port"><title text="Port"/>
    <input text="Port" keep="CPORT"><validation type="list" list="auto" invert="true"/><validation type="pattern" pattern="^[0-9]{4,5}$" invert="true"/></input></dialog>
  <dialog id="dir"><title text="Folder"/>
    <input text="Folder" keep="CDIR"><validation type="path" check="dir" invert="true"/></input></dialog>
</interface>
<behavior condition="silent">
  <action id="go"><set property="LATER" value="b"/>
    <next condition="${AGREE} = yes" call="_next_"/><next call="stop"/></action>
</behavior>
<behavior condition="NOT silent">
  <action id="go"><set property="LATER" value="b"/><next call="agree"/></action>
  <action id="agree" type="dialog" call="agree"><next call="port"/></action>
  <action id="port" type="dialog" call="port"><next call="dir"/></action>
  <action id="dir" type="dialog" call="dir"><next condition="${AGREE} = yes" call="_next_"/><next call="stop"/></action>
</behavior>
<behavior>
  <action id="stop"><set property="RASK_EXIT_CODE" value="4"/><next call="_finish_"/></action>
</behavior>
</module>)xml";
    static constexpr const char *kPage = R"xml(<module>
<interface>
  <dialog id="p"><title text="Options"/><layout><column>
    <edit text="${PORT}"><input keep="PORT"><validation type="pattern" pattern="^[0-9]{4,5}$"/></input></edit>
    <edit text="${KEY}"><input keep="KEY"><validation type="pattern" pattern="${KEY_PATTERN}"/></input></edit>
    <checkbox text="&amp;Agree"><input keep="AGREE" value="yes:no"/></checkbox>
    <radio text="&amp;Small"><input keep="SIZE" value="small"/></radio>
    <radio text="&amp;Large"><input keep="SIZE" value="large"/></radio>
    <edit text="${PDIR}"><input keep="PDIR"><validation type="path" check="dir"/></input></edit>
  </column></layout></dialog>
</interface>
<behavior><action id="p" type="dialog_gui" call="p"><next call="_next_"/></action></behavior>
</module>)xml";

    std::string package(const char *base)
    {
        return testutil::make_installer(
            dir.path(),
            {{"bin/tool", "tool\n"},
             {"product.ini", "step=Step\nKEY_PATTERN=^[A-Z]{2}-[0-9]{2}$\n__SILENT_INSTALL_PARAMS=NONE:AGREE:PORT:KEY:"
                             "SIZE:LATE:CPORT:CDIR:PDIR\n"},
             {"sequence.ini", "_internal_:gui.xml:gui AND NOT silent\n_internal_:setup.xml:\n"},
             {"setup.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                           "action=\"go\"><next call=\"files\"/></module><module id=\"files\" "
                           "component=\"_internal_\" file=\"files.xml\" action=\"files\"/></sequence>\n"},
             {"gui.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"page.xml\" "
                         "action=\"p\"/></sequence>\n"},
             {"m.xml", kConsole},
             {"page.xml", kPage},
             {"files.xml", testutil::kInstallFilesModule}},
            base);
    }
};

/* One reader per key, whatever the way in: every kind of key (a console
   question's words, words of a property a step sets, a word or a pattern,
   a folder; a page's pattern, the words of its check box and radio
   buttons, its folder) given in an answer file, as an option of a silent
   run and as an option of an interactive one, in both programs, is read
   by the field or question that keeps it: a value outside stops the run
   with 2 before anything is made, in the same line but for where the
   value came from. A run of the console engine reads it as its console
   question does, an interactive graphical run as its page does; a key
   that only the other program's field keeps is read by that field. A
   check that takes what a step sets later is left to the run, and a word
   in another letter case is kept as the field spells it. */
TEST_F(FieldKeys, EveryWayInReadsAKeyAsTheFieldThatKeepsIt)
{
    const std::string missing = dir.file("no-such-folder"), there = dir.file("there");
    mkdir(there.c_str(), 0755);
    const std::string good = "AGREE=yes\nPORT=8080\nKEY=AB-12\nSIZE=small\nLATE=b\nCPORT=auto\nCDIR=" + there +
                             "\nPDIR=" + there + "\ninstalldir=" + target + "\n";
    struct Case {
        std::string given;   /* KEY=value, in place of that key's line of good, or as an option */
        std::string console; /* what it takes and where, in a run of the console engine; "" taken */
        std::string page;    /* in an interactive graphical run, when it differs */
    } cases[] = {
        {"PORT=80", "a value that matches ^[0-9]{4,5}$ (the field of page.xml, line 4)", ""},
        {"PORT=8080; rm", "a value that matches ^[0-9]{4,5}$ (the field of page.xml, line 4)", ""},
        {"KEY=ab-12", "a value that matches ^[A-Z]{2}-[0-9]{2}$ (the field of page.xml, line 5)", ""},
        {"AGREE=yess", "yes or no (the question of m.xml, line 4)", "yes or no (the page of page.xml, line 6)"},
        {"SIZE=medium", "small or large (the page of page.xml, line 7)", ""},
        /* a question whose checks each take on their own: one is enough */
        {"CPORT=x", "auto, or a value that matches ^[0-9]{4,5}$ (the question of m.xml, line 8)", ""},
        {"CDIR=" + missing, "an existing folder (the question of m.xml, line 10)", ""},
        {"PDIR=" + missing, "an existing folder that can be read (the field of page.xml, line 9)", ""},
        {"CPORT=8080", "", ""},
        {"CPORT=AUTO", "", ""},
        {"AGREE=YES", "", ""},
        {"SIZE=Large", "", ""},
        {"LATE=b", "", ""},
        {"CDIR=" + there, "", ""},
    };
    enum Way { kFile, kSilentOption, kOption };
    for (const char *base : {INSTALLER_CLI, INSTALLER_GUI}) {
        const std::string program = package(base);
        const bool gui = std::string(base) == INSTALLER_GUI;
        for (const Case &c : cases) {
            for (Way way : {kFile, kSilentOption, kOption}) {
                const std::string key = c.given.substr(0, c.given.find('='));
                const std::string takes = way == kOption && gui && !c.page.empty() ? c.page : c.console;
                /* an interactive run that is let go would ask its questions */
                if (way == kOption && takes.empty())
                    continue;
                SCOPED_TRACE(std::string(base) + " " + c.given + (way == kFile ? "" : way == kOption ? " (option)"
                                                                                                     : " (silent option)"));
                std::string answers = good;
                const size_t at = answers.find(key + "="), eol = answers.find('\n', at);
                const size_t line = 1 + (size_t)std::count(answers.begin(), answers.begin() + (long)at, '\n');
                std::vector<std::string> more = {"--duplicate", dir.file("out.cfg")};
                if (way == kFile)
                    answers.replace(at, eol - at, c.given);
                else
                    answers.erase(at, eol + 1 - at);
                if (way != kFile)
                    more.push_back("--" + c.given);
                testutil::run({"/bin/rm", "-rf", target, db, dir.file("run.log"), dir.file("out.cfg")});
                RunResult r;
                if (way == kOption) {
                    std::vector<std::string> argv = {program, "--log_file", dir.file("run.log"), "--TEMP_FOLDER",
                                                     dir.file("tmp/run"), "--NONRPM_DB_DIR", db, "--installdir=" + target};
                    argv.insert(argv.end(), more.begin(), more.end());
                    RunOptions opts;
                    opts.env["QT_QPA_PLATFORM"] = "offscreen";
                    opts.timeout_seconds = 60;
                    r = testutil::run(argv, opts);
                } else {
                    r = run(program, answers, more);
                }
                if (!takes.empty()) {
                    const std::string where = way == kFile ? "the answer file " + dir.file("answers.cfg") + ", line " +
                                                                 std::to_string(line)
                                                           : "the option --" + key;
                    EXPECT_EQ(2, r.status) << r.err;
                    EXPECT_EQ("Error: " + where + ": " + c.given + " is not an answer it takes: it takes " + takes +
                                  "; nothing is changed\n",
                              r.err);
                    /* the run went no further: it wrote no answers */
                    EXPECT_FALSE(file_exists(dir.file("out.cfg")));
                    continue;
                }
                /* the steps see the word as the question spells it: AGREE=YES
                   goes on (a stop would be 4) */
                EXPECT_EQ(0, r.status) << r.err;
                EXPECT_EQ("", r.err);
                const std::string out = testutil::read_file(dir.file("out.cfg"));
                EXPECT_NE(std::string::npos, out.find("AGREE=yes\n")) << out;
                EXPECT_NE(std::string::npos, out.find(key == "SIZE" ? "SIZE=large\n" : "SIZE=small\n")) << out;
                EXPECT_NE(std::string::npos, out.find(c.given == "CPORT=8080" ? "CPORT=8080\n" : "CPORT=auto\n"))
                    << out;
            }
        }
    }
}

/* The console's questions refuse what the answer file's check refuses, and
   say it in the same words: a word or a pattern, a folder that does not
   exist; what they take goes on, and its answers are what --duplicate
   writes. */
TEST_F(FieldKeys, AConsoleQuestionRefusesInTheWordsOfTheAnswerFilesCheck)
{
    const std::string program = package(INSTALLER_CLI);
    const std::string missing = dir.file("no-such-folder"), there = dir.file("there");
    mkdir(there.c_str(), 0755);
    testutil::Pty p({program, "--log_file", dir.file("run.log"), "--TEMP_FOLDER", dir.file("tmp/run"),
                     "--NONRPM_DB_DIR", db, "--installdir=" + target, "--duplicate", dir.file("out.cfg")},
                    dir.path());
    ASSERT_TRUE(p.expect("Accept (yes/no)")) << p.seen();
    p.send("YES\n");
    ASSERT_TRUE(p.expect("Port")) << p.pending();
    p.send("x\n");
    ASSERT_TRUE(p.expect("\"x\" is not understood: the answer is auto, or a value that matches ^[0-9]{4,5}$"))
        << p.pending();
    p.send("8080\n");
    ASSERT_TRUE(p.expect("Folder")) << p.pending();
    p.send(missing + "\n");
    /* (the terminal's width breaks the line) */
    ASSERT_TRUE(p.expect("\"" + missing + "\" is not understood: the answer is an")) << p.pending();
    ASSERT_TRUE(p.expect("existing folder")) << p.pending();
    p.send(there + "\n");
    EXPECT_EQ(0, p.wait()) << p.seen();
    EXPECT_EQ("CDIR=" + there + "\nCPORT=8080\nAGREE=yes\nNONRPM_DB_DIR=" + db + "\n",
              testutil::read_file(dir.file("out.cfg")));
}

} // namespace
