/* Coexistence in the console installer as a user runs it: the rules read at
   start-up, the dialog on a pseudo-terminal, the same choice from an answer
   file, and the removal of non-RPM installations that the answers chose. */
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "nonrpm_db.h"
#include "package.h"
#include "store.h"
#include "terminal.h"
#include "testutil.h"

using testutil::PackageFile;
using testutil::RunOptions;
using testutil::RunResult;

namespace {

const char kRules[] = "<root>"
                      "<filter type=\"common\" rpm_name=\"^delta\"><action/></filter>"
                      "<filter type=\"common\" rpm_name=\"^epsilon\"><action skiplist=\"EPS\"/></filter>"
                      "<filter type=\"common\" rpm_name=\"^zeta\"><action uninstall=\"required\"/></filter>"
                      "</root>";

/* The coexistence steps: find, show, one answer at a time until 0, pass on
   what stays, remove what was chosen. A silent run takes its one answer
   from COEX_PICK. */
const char kModule[] = R"(<m>
<interface>
  <dialog id="coex"><title text="Conflicting software"/><description text="${COEX_DIALOG_TEXT}"/>
    <input text="Number to change, or 0 to go on" keep="COEX_PICK"/></dialog>
</interface>
<behavior>
  <action id="init" type="built_in" func="coex_diag_init">
    <next condition="${COEX_DIAG} = yes" call="show"/><next call="done"/></action>
  <action id="show" type="built_in" func="coex_diag_show">
    <next condition="silent" call="answer"/><next call="ask"/></action>
  <action id="ask" type="dialog" call="coex"><next handle="0" call="finalize"/><next call="update"/></action>
  <action id="update" type="built_in" func="coex_diag_update"><next call="show"/></action>
  <action id="answer"><set property="HANDLE" value="${COEX_PICK}"/><next call="pick"/></action>
  <action id="pick" type="built_in" func="coex_diag_update"><next call="finalize"/></action>
  <action id="finalize" type="built_in" func="coex_diag_finalize"><next call="act"/></action>
  <action id="act" type="built_in" func="coex_diag_act">
    <next condition="${EXIT_CODE} = 0" call="done"/><next call="failed"/></action>
  <action id="done"><set property="RASK_EXIT_CODE" value="0"/><next call="_finish_"/></action>
  <action id="failed"><set property="RASK_EXIT_CODE" value="2"/><next call="_finish_"/></action>
</behavior>
</m>)";


struct CoexProgram : ::testing::Test {
    testutil::TempDir dir;
    std::string program;
    std::string db = dir.file("db");

    void SetUp() override
    {
        mkdir(dir.file("tmp").c_str(), 0700);
        install({{"delta", "Delta Suite"}, {"deltax", "Delta Suite"}, {"epsilon", "Epsilon Tools"},
                 {"zeta", "Zeta Core"}});
    }
    std::vector<PackageFile> files(const std::string &rules)
    {
        return {{"product.ini", "IS_RPM=yes\nIS_ROOT=no\ntmp_dir=" + dir.path() + "\nTEMP_FOLDER=" +
                                    dir.file("tmp") + "\ninstall_component_done=done\n"
                                    "uninstalling_currently_installed=Removing\n"},
                {"sequence.ini", "_internal_:main.xml:\n"},
                {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"m.xml\" "
                             "action=\"init\"/></sequence>"},
                {"m.xml", kModule},
                {"coex.xml", rules}};
    }
    /* Non-RPM installations as the database records them, with one file each. */
    void install(const std::vector<std::pair<std::string, std::string>> &entries)
    {
        std::vector<testutil::NonRpmEntry> records;
        for (const auto &e : entries)
            records.push_back({e.first, e.first + "-1.0-1.x86_64.rpm", e.second});
        testutil::write_nonrpm_db(db, dir.path(), records);
    }
    bool installed(const std::string &name) { return testutil::file_exists(dir.file("opt-" + name + "/file")); }
    std::vector<std::string> base_args()
    {
        return {program, "--log_file", dir.file("install.log"), "--nonrpm_db_dir", db};
    }
    std::string log() { return testutil::read_file(dir.file("install.log")); }
};

TEST_F(CoexProgram, DialogOnATerminal)
{
    program = testutil::make_installer(dir.path(), files(kRules));
    testutil::Pty p(base_args(), dir.path());
    ASSERT_TRUE(p.expect("Conflicting software")) << p.seen();
    ASSERT_TRUE(p.expect("    Zeta Core")) << p.pending();
    /* numbered from the top down, as listed */
    ASSERT_TRUE(p.expect("2:  [ ] Epsilon Tools")) << p.pending();
    ASSERT_TRUE(p.expect("3:  [ ] Delta Suite")) << p.pending();
    ASSERT_TRUE(p.expect("Number to change, or 0 to go on: "));
    /* what was never listed changes nothing, and the user hears why */
    for (const char *answer : {"1", "x", "9", "No", "3x"}) {
        p.send(std::string(answer) + "\n");
        ASSERT_TRUE(p.expect("\"" + std::string(answer) + "\" is not understood: the answer is 0, 2 or 3"))
            << p.pending();
        ASSERT_TRUE(p.expect("3:  [ ] Delta Suite")) << p.pending();
        ASSERT_TRUE(p.expect("Number to change, or 0 to go on: "));
    }
    p.send("3\n");
    ASSERT_TRUE(p.expect("3:  [x] Delta Suite")) << p.pending();
    ASSERT_TRUE(p.expect("Number to change, or 0 to go on: "));
    p.send("0\n");
    ASSERT_TRUE(p.expect("Removing Delta Suite...done")) << p.pending();
    ASSERT_TRUE(p.expect("Removing Zeta Core...done")) << p.pending();
    EXPECT_EQ(0, p.wait()) << p.seen();
    EXPECT_FALSE(installed("delta"));
    EXPECT_FALSE(installed("deltax"));
    EXPECT_FALSE(installed("zeta"));
    EXPECT_TRUE(installed("epsilon"));
    EXPECT_NE(std::string::npos, log().find("key \"PRODUCTS_TO_SKIP\" with value \"EPS\""));
}

/* Also with IS_RPM unset: the run's route (here the non-RPM one) says
   where the conflicting software is looked for. */
TEST_F(CoexProgram, SameChoiceFromAnAnswerFile)
{
    for (bool is_rpm_given : {true, false}) {
        SCOPED_TRACE(is_rpm_given ? "IS_RPM=yes" : "IS_RPM unset, the route given");
        install({{"delta", "Delta Suite"}, {"deltax", "Delta Suite"}, {"epsilon", "Epsilon Tools"},
                 {"zeta", "Zeta Core"}});
        std::vector<PackageFile> package = files(kRules);
        if (!is_rpm_given)
            package[0].content.erase(0, strlen("IS_RPM=yes\n"));
        program = testutil::make_installer(dir.path(), package);
        testutil::write_file(dir.file("answers.cfg"), "COEX_PICK=3\n");
        std::vector<std::string> args = base_args();
        args.push_back("--silent");
        args.push_back(dir.file("answers.cfg"));
        if (!is_rpm_given)
            args.push_back("--INSTALL_MODE=NONRPM");
        RunResult r = testutil::run(args);
        EXPECT_EQ(0, r.status) << r.err << log();
        EXPECT_FALSE(installed("delta"));
        EXPECT_FALSE(installed("deltax"));
        EXPECT_FALSE(installed("zeta"));
        EXPECT_TRUE(installed("epsilon"));
    }
}

/* An answer that is not one the key takes is refused before anything is
   removed, naming the key, its line and what it takes: text never reads
   as 0 ("go on"), and a number that was not listed is no choice. */
TEST_F(CoexProgram, AnswerFileValueThatIsNoChoiceIsRefused)
{
    program = testutil::make_installer(dir.path(), files(kRules));
    for (const char *value : {"No", "7", "1", "x", "0x", "-0", "3 3"}) {
        SCOPED_TRACE(value);
        testutil::write_file(dir.file("answers.cfg"), std::string("# answers\nCOEX_PICK=") + value + "\n");
        std::vector<std::string> args = base_args();
        args.push_back("--silent");
        args.push_back(dir.file("answers.cfg"));
        RunResult r = testutil::run(args);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Error: the answer file " + dir.file("answers.cfg") +
                                                ", line 2: COEX_PICK=" + value +
                                                " is not an answer it takes: it takes 0, 2 or 3"))
            << r.err;
        EXPECT_TRUE(installed("delta"));
        EXPECT_TRUE(installed("zeta"));
        EXPECT_TRUE(installed("epsilon"));
    }
    /* given on the command line, the line names the option */
    testutil::write_file(dir.file("answers.cfg"), "# answers\n");
    std::vector<std::string> args = base_args();
    args.insert(args.end(), {"--silent", dir.file("answers.cfg"), "--COEX_PICK=No"});
    RunResult r = testutil::run(args);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("Error: the option --COEX_PICK: COEX_PICK=No is not an answer it takes: it takes 0, 2 or 3"))
        << r.err;
    EXPECT_TRUE(installed("delta"));
}

TEST_F(CoexProgram, FailedRemovalEndsTheRunWithAnError)
{
    /* zeta's own uninstall program fails */
    std::string rules = "<root><filter type=\"common\" rpm_name=\"^zeta\"><action uninstall=\"required\" "
                        "run=\"" + dir.file("no-such-uninstaller") + "\"/></filter></root>";
    program = testutil::make_installer(dir.path(), files(rules));
    testutil::write_file(dir.file("answers.cfg"), "COEX_PICK=0\n");
    std::vector<std::string> args = base_args();
    args.push_back("--silent");
    args.push_back(dir.file("answers.cfg"));
    RunResult r = testutil::run(args);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, log().find("coex_diag_act: can't delete NONRPM zeta"));
    EXPECT_TRUE(installed("zeta"));
}

/* What each removal of the conflicting software follows is checked before
   the first goes: a file list that another user owns, of the first or of
   the last to go, refuses the whole, and nothing is removed. */
TEST_F(CoexProgram, EveryRemovalIsCheckedBeforeTheFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    program = testutil::make_installer(dir.path(), files(kRules));
    testutil::write_file(dir.file("answers.cfg"), "COEX_PICK=3\n");
    std::vector<std::string> args = base_args();
    args.push_back("--silent");
    args.push_back(dir.file("answers.cfg"));
    for (const char *given : {"delta", "zeta"}) {
        SCOPED_TRACE(given);
        std::string list = db + "/." + std::string(given) + "-1.0-1.x86_64.rpm_010126_000000.log";
        ASSERT_EQ(0, chown(list.c_str(), 65534, 65534));
        RunResult r = testutil::run(args);
        ASSERT_EQ(0, chown(list.c_str(), 0, 0));
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(0u, r.err.find("Error: the conflicting software is not removed: " + std::string(given) +
                                 " cannot be removed: its file list " + list +
                                 " is not root's own: it belongs to another user (owner "))
            << r.err;
        for (const char *name : {"delta", "deltax", "zeta", "epsilon"})
            EXPECT_TRUE(installed(name)) << name;
    }
}

/* A stop after the conflicting software went, outside any loop (here at a
   later question), names what was removed: Yes at the interrupt question,
   and SIGTERM. */
TEST_F(CoexProgram, AStopAfterTheRemovalNamesWhatWasRemoved)
{
    std::string module = kModule;
    const std::string acted = "<next condition=\"${EXIT_CODE} = 0\" call=\"done\"/>";
    ASSERT_NE(std::string::npos, module.find(acted));
    module.replace(module.find(acted), acted.size(), "<next condition=\"${EXIT_CODE} = 0\" call=\"later\"/>");
    module.replace(module.find("</interface>"), 0,
                   "<dialog id=\"later\"><title text=\"Later\"/><input text=\"Anything\" keep=\"LATER\"/></dialog>\n");
    module.replace(module.find("</behavior>"), 0,
                   "<action id=\"later\" type=\"dialog\" call=\"later\"><next call=\"done\"/></action>\n");
    std::vector<PackageFile> f = files(kRules);
    f[3].content = module;
    program = testutil::make_installer(dir.path(), f);
    for (bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "Yes at the interrupt question");
        install({{"delta", "Delta Suite"}, {"zeta", "Zeta Core"}});
        testutil::Pty p(base_args(), dir.path());
        ASSERT_TRUE(p.expect("Number to change, or 0 to go on: ")) << p.seen();
        p.send("0\n");
        ASSERT_TRUE(p.expect("Anything: ")) << p.pending();
        EXPECT_FALSE(installed("zeta"));
        EXPECT_TRUE(installed("delta"));
        if (signal) {
            p.signal(SIGTERM);
        } else {
            p.send("\x03");
            ASSERT_TRUE(p.expect("Interrupt install process?(Yes/No)[No]: ")) << p.pending();
            p.send("Yes\n");
        }
        EXPECT_EQ(4, p.wait(30000)) << p.seen();
        std::string told = signal ? "Interrupted: the installer was stopped by an interrupt signal"
                                  : "Stopped: the interrupt prompt was answered Yes";
        EXPECT_NE(std::string::npos, p.seen().find(told + "; the conflicting software zeta was removed\r\n"))
            << p.seen();
    }
}

/* A replay is the same run: the answers --duplicate writes after the
   choice on the terminal (several numbers, one typed twice, none) remove,
   replayed silently by either program with the software installed again,
   what the recorded run removed, and the replay writes the same answers.
   The last word typed is 0 whatever was ticked: the choice is written, not
   that word, also when the package lists COEX_PICK itself. */
TEST_F(CoexProgram, ADuplicatedChoiceIsReplayedByBothPrograms)
{
    const std::vector<std::pair<std::string, std::string>> software = {
        {"delta", "Delta Suite"}, {"deltax", "Delta Suite"}, {"epsilon", "Epsilon Tools"}, {"zeta", "Zeta Core"}};
    auto state = [&]() {
        std::string out;
        for (const auto &s : software)
            out += s.first + (installed(s.first) ? "+ " : "- ");
        return out;
    };
    struct Case {
        std::vector<const char *> typed;
        const char *listed; /* __SILENT_INSTALL_PARAMS */
        const char *written;
    } cases[] = {
        {{"3", "2", "0"}, "IS_RPM", "COEX_PICK=2,3\n"},
        {{"3", "2", "2", "0"}, "IS_RPM:COEX_PICK", "COEX_PICK=3\n"},
        {{"0"}, "IS_RPM", "COEX_PICK=0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        std::vector<PackageFile> package = files(kRules);
        package[0].content += "__SILENT_INSTALL_PARAMS=" + std::string(c.listed) + "\n";
        program = testutil::make_installer(dir.path(), package);
        install(software);
        std::vector<std::string> args = base_args();
        args.insert(args.end(), {"--duplicate", dir.file("recorded.cfg")});
        {
            testutil::Pty p(args, dir.path());
            for (const char *answer : c.typed) {
                ASSERT_TRUE(p.expect("Number to change, or 0 to go on: ")) << p.pending();
                p.send(std::string(answer) + "\n");
            }
            ASSERT_EQ(0, p.wait()) << p.seen();
        }
        const std::string recorded = testutil::read_file(dir.file("recorded.cfg"));
        EXPECT_NE(std::string::npos, recorded.find(c.written)) << recorded;
        const std::string removed = state();
        for (const char *base : {INSTALLER_CLI, INSTALLER_GUI}) {
            SCOPED_TRACE(base);
            program = testutil::make_installer(dir.path(), package, base);
            install(software);
            std::vector<std::string> replay = base_args();
            replay.insert(replay.end(), {"--silent", dir.file("recorded.cfg"), "--duplicate", dir.file("again.cfg")});
            RunOptions opts;
            opts.env["QT_QPA_PLATFORM"] = "offscreen";
            RunResult r = testutil::run(replay, opts);
            EXPECT_EQ(0, r.status) << r.err << log();
            EXPECT_EQ("", r.err);
            EXPECT_EQ(removed, state());
            EXPECT_EQ(recorded, testutil::read_file(dir.file("again.cfg")));
        }
    }

    /* declined at the question: the run stops with nothing removed, and
       so does its replay */
    std::string module = kModule;
    module.replace(module.find("<next handle=\"0\" call=\"finalize\"/>"), 0, "<next handle=\"no\" call=\"stop\"/>");
    module.replace(module.find("<next call=\"pick\"/>"), 0, "<next handle=\"no\" call=\"stop\"/>");
    module.replace(module.find("</behavior>"), 0,
                   "<action id=\"stop\"><set property=\"RASK_EXIT_CODE\" value=\"4\"/><next call=\"_finish_\"/></action>");
    std::vector<PackageFile> package = files(kRules);
    package[0].content += "__SILENT_INSTALL_PARAMS=IS_RPM\n";
    package[3].content = module;
    program = testutil::make_installer(dir.path(), package);
    install(software);
    std::vector<std::string> args = base_args();
    args.insert(args.end(), {"--duplicate", dir.file("recorded.cfg")});
    {
        testutil::Pty p(args, dir.path());
        ASSERT_TRUE(p.expect("Number to change, or 0 to go on: ")) << p.pending();
        p.send("3\n");
        ASSERT_TRUE(p.expect("Number to change, or 0 to go on: ")) << p.pending();
        p.send("no\n");
        EXPECT_EQ(4, p.wait()) << p.seen();
    }
    EXPECT_EQ("NONRPM_DB_DIR=" + db + "\nCOEX_PICK=no\nIS_RPM=yes\n", testutil::read_file(dir.file("recorded.cfg")));
    std::vector<std::string> replay = base_args();
    replay.insert(replay.end(), {"--silent", dir.file("recorded.cfg")});
    RunResult r = testutil::run(replay);
    EXPECT_EQ(4, r.status) << r.err << log();
    EXPECT_EQ("delta+ deltax+ epsilon+ zeta+ ", state());
}

TEST_F(CoexProgram, RulesThatCannotBeReadEndTheRun)
{
    /* rules that do not parse are refused where the package is built */
    {
        testutil::TempDir work;
        std::string refused;
        try {
            testutil::make_store(work.path(), files("<root><filter type=\"common\"></root"));
        } catch (const std::exception &e) {
            refused = e.what();
        }
        EXPECT_NE(std::string::npos, refused.find("coex.xml: line 1, column ")) << refused;
    }
    struct Case {
        const char *what;
        bool with_rules;
        std::string rules;
    } cases[] = {
        {"no coex.xml in the package", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir work;
        std::vector<PackageFile> f = files(c.rules);
        if (!c.with_rules)
            f.pop_back();
        /* the store alone, so that no rules are added for it */
        std::string header = testutil::make_store(work.path(), f);
        std::string installer = work.file("installer");
        testutil::write_file(installer, testutil::read_file(INSTALLER_CLI) + testutil::read_file(header), 0755);
        RunResult r = testutil::run({installer, "--log_file", work.file("install.log")});
        EXPECT_EQ(2, r.status);
        EXPECT_NE(std::string::npos, r.err.find("Coexistence read failed.")) << r.err;
    }
}

} // namespace
