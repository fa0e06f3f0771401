/* The prerequisite and agreement pages of a packaged wizard, run by the
   console installer on a pseudo-terminal and silently from an answer file. */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "package.h"
#include "terminal.h"
#include "testutil.h"

using testutil::PackageFile;
using testutil::RunOptions;
using testutil::RunResult;

namespace {

/* The issue pages: a summary per kind, then one issue per page (one page
   serves both kinds). */
const char kPrereqModule[] = R"XML(<m>
<interface>
  <dialog id="critical_summary" clear_screen="false"><title text="${PREREQUISITE_CRITICAL_SUMMARY_TEXT}"/>
    <input text="d - details, q - quit"><validation type="list" list="d;q" invert="true" err="Type d or q"/></input>
  </dialog>
  <dialog id="issue" clear_screen="false"><title text="${PREREQUISITE_TITLE}"/>
    <description text="${PREREQUISITE_TEXT}"/>
    <input text="1 - ${PREREQUISITE_NEXT}, 2 - summary, b - previous">
      <validation type="list" list="1;2;b" invert="true" err="Type 1, 2 or b"/></input>
  </dialog>
  <dialog id="optional_summary" clear_screen="false"><title text="${PREREQUISITE_OPTIONAL_SUMMARY_TEXT}"/>
    <input text="c - continue, d - details"><validation type="list" list="c;d" invert="true" err="Type c or d"/></input>
  </dialog>
</interface>
<behavior condition="NOT silent">
  <action id="init" type="built_in" func="prerequisites_init"><next call="os"/></action>
  <action id="os" type="built_in" func="prerequisites_os_check"><next call="system"/></action>
  <action id="system" type="built_in" func="prerequisites_system_check"><next call="fill"/></action>
  <action id="fill" type="built_in" func="rask_fill_prerequisites_list">
    <next condition="${PREREQUISITE_SHOW_CRITICAL_DIALOG} = yes" call="csummary"/>
    <next condition="${PREREQUISITE_SHOW_OPTIONAL_DIALOG} = yes" call="osummary"/>
    <next call="_next_"/></action>
  <action id="csummary" type="built_in" func="rask_prepare_prerequisites_critical_summary_dialog">
    <next call="cshow"/></action>
  <action id="cshow" type="dialog" call="critical_summary"><next handle="q" call="quit"/><next call="cpre"/></action>
  <action id="cpre" type="built_in" func="rask_prepare_prerequisites_critical_dialog_pre"><next call="cissue"/></action>
  <action id="cissue" type="dialog" call="issue"><next call="cpost"/></action>
  <action id="cpost" type="built_in" func="rask_prepare_prerequisites_critical_dialog_post">
    <next condition="${PREREQUISITE_TODO} = finish" call="csummary"/>
    <next condition="${PREREQUISITE_TODO} = back" call="csummary"/>
    <next call="cpre"/></action>
  <action id="osummary" type="built_in" func="rask_prepare_prerequisites_optional_summary_dialog">
    <next call="oshow"/></action>
  <action id="oshow" type="dialog" call="optional_summary"><next handle="c" call="_next_"/><next call="opre"/></action>
  <action id="opre" type="built_in" func="rask_prepare_prerequisites_optional_dialog_pre"><next call="oissue"/></action>
  <action id="oissue" type="dialog" call="issue"><next call="opost"/></action>
  <action id="opost" type="built_in" func="rask_prepare_prerequisites_optional_dialog_post">
    <next condition="${PREREQUISITE_TODO} = finish" call="_next_"/>
    <next condition="${PREREQUISITE_TODO} = back" call="osummary"/>
    <next call="opre"/></action>
  <action id="quit"><set property="RASK_EXIT_CODE" value="2"/><next call="_finish_"/></action>
</behavior>
<behavior condition="silent">
  <action id="init" type="built_in" func="prerequisites_init"><next call="os"/></action>
  <action id="os" type="built_in" func="prerequisites_os_check"><next call="system"/></action>
  <action id="system" type="built_in" func="prerequisites_system_check"><next call="fill"/></action>
  <action id="fill" type="built_in" func="rask_fill_prerequisites_list">
    <next condition="${PREREQUISITE_SHOW_CRITICAL_DIALOG} = yes" call="quit"/>
    <next call="_next_"/></action>
  <action id="quit"><set property="RASK_EXIT_CODE" value="2"/><next call="_finish_"/></action>
</behavior>
</m>)XML";

// Interactive runs show the agreement only when load_license leaves EXIT_CODE at 0. The answer
// "yes" sets ACCEPTED=yes, any other answer goes to declined with RASK_EXIT_CODE 3, and a failed
// load sets 2. Silent runs reach the same three outcomes from EULA_ACCEPTED in the answer file
// instead of from a dialog.
const char kLicenceModule[] = R"XML(<m>
<interface>
  <dialog id="licence" clear_screen="false"><title text="Licence agreement"/><description text="${eula_text}"/>
    <input text="Accept (yes/no)"><validation type="list" list="yes;no" invert="true" err="Type yes or no"/></input>
  </dialog>
</interface>
<behavior condition="NOT silent">
  <action id="load" type="built_in" func="load_license">
    <next condition="${EXIT_CODE} = 0" call="show"/><next call="nofile"/></action>
  <action id="show" type="dialog" call="licence"><next handle="yes" call="accepted"/><next call="declined"/></action>
  <action id="accepted"><set property="ACCEPTED" value="yes"/><next call="_finish_"/></action>
  <action id="declined"><set property="RASK_EXIT_CODE" value="3"/><next call="_finish_"/></action>
  <action id="nofile"><set property="RASK_EXIT_CODE" value="2"/><next call="_finish_"/></action>
</behavior>
<behavior condition="silent">
  <action id="load" type="built_in" func="load_license">
    <next condition="${EXIT_CODE} = 0" call="check"/><next call="nofile"/></action>
  <action id="check"><next condition="${EULA_ACCEPTED} = yes" call="accepted"/><next call="declined"/></action>
  <action id="accepted"><set property="ACCEPTED" value="yes"/><next call="_finish_"/></action>
  <action id="declined"><set property="RASK_EXIT_CODE" value="3"/><next call="_finish_"/></action>
  <action id="nofile"><set property="RASK_EXIT_CODE" value="2"/><next call="_finish_"/></action>
</behavior>
</m>)XML";

// Each test gets a fresh temporary folder with a release file, a dpkg database, the agreement text
// and an installer built from the two modules. env is handed to every run so that the prerequisite
// checks read the fixture database.
struct Wizard : ::testing::Test {
    // Holds every fixture file, the answer file and install.log, and belongs to one test only, so
    // nothing carries over between tests.
    testutil::TempDir dir;
    // Path of the installer that make_installer builds in SetUp; every run starts it.
    std::string program;
    // Extra environment for each run; SetUp fills in DPKG_ADMINDIR.
    std::map<std::string, std::string> env;

    // Order matters: the release file and the dpkg folder must exist before the rules string
    // embeds their paths, and make_installer comes last because it packages those strings.
    void SetUp() override
    {
        /* a release file the rules recognise, and a dpkg database with one
           of the two packages the suite needs */
        testutil::write_file(dir.file("os-release"), "NAME=Testix\nID=testix\n");
        // A minimal dpkg administration folder: info and updates folders, plus available and
        // status files.
        std::string admin = dir.file("dpkg");
        mkdir(admin.c_str(), 0755);
        mkdir((admin + "/info").c_str(), 0755);
        mkdir((admin + "/updates").c_str(), 0755);
        testutil::write_file(admin + "/available", "");
        // Only libpresent is installed, at 2.1-1, so its rule (version >= 2.0) passes, while
        // libmissing, absent from status, becomes an optional issue.
        testutil::write_file(admin + "/status", "Package: libpresent\nStatus: install ok installed\n"
                                                "Maintainer: Test <test@example.org>\nArchitecture: amd64\n"
                                                "Version: 2.1-1\nDescription: fixture\n\n");
        // dpkg reads DPKG_ADMINDIR in place of its system database, so the package check sees only
        // this status file.
        env["DPKG_ADMINDIR"] = admin;
        // Two lines so the interactive test can check that the whole text is shown; the silent
        // test deletes this file to reach the licence module's nofile path.
        testutil::write_file(dir.file("eula.txt"), "You may use this suite.\nLine two of the terms.\n");
        // TEMP_FOLDER in the ini points at tmp/run inside this owner-only folder.
        mkdir(dir.file("tmp").c_str(), 0700);

        // TESTIX1 matches the fixture release file, but the supported list names only OTHER2, so
        // the OS check raises one optional issue; with libmissing that makes o_count=2. The two
        // command rules count only when WITH_CRITICAL or WITH_VALUE is yes, and severity 1 makes
        // them critical: WITH_CRITICAL=yes turns c_count from 0 to 1.
        const std::string rules =
            "<rules><suite name=\"Suite\">"
            "<os tag=\"TESTIX1\" release=\"Testix 1\" family=\"Testix\" file1=\"" + dir.file("os-release") +
            "\" content1=\"ID=testix\" dpkg=\"yes\"/>"
            "<os tag=\"OTHER2\" release=\"Other 2\" family=\"Other\" file1=\"/no/such/release\" content1=\"x\"/>"
            /* listed for both architectures: the same page in the 32-bit build */
            "<supported_os arch=\"KORVA64;KA32\" list=\"OTHER2\"/>"
            "<required package=\"libpresent\" version=\"${FOUND_PKG_VERSION} &gt;= 2.0\"/>"
            "<required package=\"libmissing\" short_desc=\"pkg_short\"/>"
            "<required command=\"exit 4\" condition=\"${WITH_CRITICAL} = yes\" severity=\"1\" "
            "short_desc=\"tool_short\" full_desc=\"tool_full\"/>"
            /* a value behind a wrapper the scanner has no list of */
            "<required command=\"timeout 60 sh -c ${NAME}\" condition=\"${WITH_VALUE} = yes\" severity=\"1\" "
            "short_desc=\"tool_short\"/>"
            "</suite></rules>";
        // These are the texts the pages show. The package template fills its two %s with the
        // package name and version; libmissing has no version, hence "libmissing ()".
        // prerequisite_next_dialog_c_opt and _o_opt label option 1 on the last critical and last
        // optional page, in place of prerequisite_next_issue_opt.
        const std::string ini =
            "tmp_dir=" + dir.path() + "\nTEMP_FOLDER=" + dir.file("tmp/run") + "\nIS_RPM=no\n"
            "EULA_FILE=${ENGINE_DIR}/eula.txt\n"
            "prereq_err_os_check_short_desc=This system is not supported\n"
            "prereq_err_os_check_full_desc=The suite runs on:\n"
            "pkg_short=A package is missing\n"
            "prerequisite_package_not_detected_full_temp=Install the package %s (%s), then run the installer again.\n"
            "tool_short=The tool check failed\n"
            "tool_full=The tool must be installed %s %n first.\n"
            "prerequisite_critical_summary_stat_text=Critical problems:\n"
            "prerequisite_optional_summary_stat_text=Warnings:\n"
            "prerequisite_critical_title=Critical problem\n"
            "prerequisite_optional_title=Warning\n"
            "prerequisite_next_issue_opt=next issue\n"
            "prerequisite_next_dialog_c_opt=back to the summary\n"
            "prerequisite_next_dialog_o_opt=go on\n"
            "back=b\nstep=Step\n";
        // The sequence starts prereq.xml at init and then moves to the licence module at load;
        // prerequisites_prod_def.xml holds the rules. make_installer throws on rules it cannot
        // read, as the Rules test checks.
        program = testutil::make_installer(
            dir.path(), {{"product.ini", ini},
                         {"sequence.ini", "_internal_:main.xml:\n"},
                         {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"prereq.xml\" "
                                      "action=\"init\"><next call=\"licence\"/></module>"
                                      "<module id=\"licence\" component=\"_internal_\" file=\"licence.xml\" "
                                      "action=\"load\"/></sequence>"},
                         {"prereq.xml", kPrereqModule},
                         {"licence.xml", kLicenceModule},
                         {"prerequisites_prod_def.xml", rules}});
    }

    // Called only after a run has ended, so the log is complete.
    std::string log() { return testutil::read_file(dir.file("install.log")); }

    // Runs the installer without a terminal, using the given answers, and returns its status,
    // standard output and standard error.
    RunResult silent(const std::string &answers)
    {
        // Every call rewrites the same answers.cfg, so each run sees only the answers passed here.
        testutil::write_file(dir.file("answers.cfg"), answers);
        RunOptions o;
        // The working folder is the fixture folder, as for the interactive runs.
        o.cwd = dir.path();
        o.env = env;
        // --silent takes the answer file as its argument; --log_file sends the engine's log to
        // install.log, where log() reads it.
        return testutil::run({program, "--silent", dir.file("answers.cfg"), "--log_file", dir.file("install.log")}, o);
    }
};

// Without WITH_CRITICAL there is no critical issue, so fill goes straight to the optional summary.
// The test pages through both warnings, forward and back, and then answers the agreement.
TEST_F(Wizard, WarningsPageByPageThenTheAgreement)
{
    testutil::Pty t({program, "--log_file", dir.file("install.log")}, dir.path(), env);
    // The summary lists each issue as "-- Suite: " followed by its short text, the OS issue before
    // the package issue.
    ASSERT_TRUE(t.expect("Warnings:")) << t.seen();
    ASSERT_TRUE(t.expect("-- Suite: This system is not supported")) << t.pending();
    ASSERT_TRUE(t.expect("-- Suite: A package is missing")) << t.pending();
    // Only c and d pass the summary's list; c would skip the details and leave the module.
    ASSERT_TRUE(t.expect("c - continue, d - details: ")) << t.pending();
    t.send("d\n");
    /* issue 1: the system found is not on the list, which names the supported ones */
    ASSERT_TRUE(t.expect("Warning")) << t.pending();
    // The OS issue's full text is the configured heading followed by the supported systems.
    ASSERT_TRUE(t.expect("The suite runs on:")) << t.pending();
    // OTHER2 appears with its family and release because it is the only tag on the supported list.
    ASSERT_TRUE(t.expect("- Other Other 2;")) << t.pending();
    // Option 1 reads "next issue" because another warning follows.
    ASSERT_TRUE(t.expect("1 - next issue, 2 - summary, b - previous: ")) << t.pending();
    t.send("1\n");
    // This is the second issue: libmissing has no version attribute, so the template's second %s
    // is empty.
    ASSERT_TRUE(t.expect("Install the package libmissing (), then run the installer again.")) << t.pending();
    // This is the last warning, so option 1 takes the prerequisite_next_dialog_o_opt label.
    ASSERT_TRUE(t.expect("1 - go on, 2 - summary, b - previous: ")) << t.pending();
    // b goes back one issue, to the OS page.
    t.send("b\n");
    ASSERT_TRUE(t.expect("The suite runs on:")) << t.pending();
    // 2 returns to the optional summary from an issue page.
    t.send("2\n");
    ASSERT_TRUE(t.expect("c - continue, d - details: ")) << t.pending();
    // d starts the issue pages again from the first one.
    t.send("d\n");
    ASSERT_TRUE(t.expect("1 - next issue")) << t.pending();
    t.send("1\n");
    ASSERT_TRUE(t.expect("1 - go on")) << t.pending();
    // 1 on the last optional page ends the module, and the sequence moves on to the licence
    // module.
    t.send("1\n");
    ASSERT_TRUE(t.expect("Licence agreement")) << t.pending();
    // Both lines of eula.txt are shown, read through EULA_FILE.
    ASSERT_TRUE(t.expect("You may use this suite.")) << t.pending();
    ASSERT_TRUE(t.expect("Line two of the terms.")) << t.pending();
    ASSERT_TRUE(t.expect("Accept (yes/no): ")) << t.pending();
    // An answer outside yes;no fails the list validation, so its error is shown and the prompt is
    // asked again.
    t.send("maybe\n");
    ASSERT_TRUE(t.expect("Type yes or no")) << t.pending();
    // yes leads to the accepted action, which sets ACCEPTED and finishes without setting an exit
    // code.
    t.send("yes\n");
    // 0 because neither quit nor declined ran.
    EXPECT_EQ(0, t.wait()) << t.pending();
    std::string l = log();
    // The fill step logs its counts: no critical issue and two optional ones.
    EXPECT_NE(std::string::npos, l.find("rask_fill_prerequisite_list: c_count=0, o_count=2"));
    EXPECT_NE(std::string::npos, l.find("env_set: key \"ACCEPTED\" with value \"yes\""));
    // Both package rules are asked of dpkg-query in one call.
    EXPECT_NE(std::string::npos, l.find("prerequisites_system_check: dpkg-query answered for 2 packages at once"));
}

// WITH_CRITICAL=yes enables the severity-1 "exit 4" rule, so fill goes to the critical summary
// before any warning is shown. Quitting there ends the run.
TEST_F(Wizard, CriticalIssueStopsTheRun)
{
    // The --WITH_CRITICAL=yes argument sets the property that the rule's condition tests.
    testutil::Pty t({program, "--log_file", dir.file("install.log"), "--WITH_CRITICAL=yes"}, dir.path(), env);
    ASSERT_TRUE(t.expect("Critical problems:")) << t.seen();
    ASSERT_TRUE(t.expect("-- Suite: The tool check failed")) << t.pending();
    // The critical summary accepts only d or q; there is no way to continue past a critical issue.
    ASSERT_TRUE(t.expect("d - details, q - quit: ")) << t.pending();
    t.send("d\n");
    ASSERT_TRUE(t.expect("Critical problem")) << t.pending();
    /* a text from the package is shown as written, format characters and all */
    ASSERT_TRUE(t.expect("The tool must be installed %s %n first.")) << t.pending();
    // There is a single critical issue, so option 1 carries the last-page label
    // prerequisite_next_dialog_c_opt.
    ASSERT_TRUE(t.expect("1 - back to the summary, 2 - summary, b - previous: ")) << t.pending();
    // On the last critical page, option 1 leads back to the critical summary, not on to the
    // agreement.
    t.send("1\n");
    ASSERT_TRUE(t.expect("d - details, q - quit: ")) << t.pending();
    // q runs the quit action, which sets RASK_EXIT_CODE to 2.
    t.send("q\n");
    EXPECT_EQ(2, t.wait()) << t.pending();
}

// Silent runs take every decision from the answer file; each silent() call is a separate installer
// run with its own answers.
TEST_F(Wizard, AnswerFileDecidesSilentRuns)
{
    // No critical issue and an accepted agreement: the run finishes with 0.
    RunResult r = silent("EULA_ACCEPTED=yes\n");
    EXPECT_EQ(0, r.status) << r.err;
    // Optional issues do not stop a silent run, since the silent fill step goes on to _next_.
    EXPECT_NE(std::string::npos, log().find("env_set: key \"ACCEPTED\" with value \"yes\""));
    EXPECT_NE(std::string::npos, log().find("rask_fill_prerequisite_list: c_count=0, o_count=2"));
    // A silent run writes nothing to standard output.
    EXPECT_EQ("", r.out);

    r = silent("EULA_ACCEPTED=no\n");
    // An EULA_ACCEPTED other than yes goes to declined, which sets exit code 3.
    EXPECT_EQ(3, r.status) << r.err;

    r = silent("EULA_ACCEPTED=yes\nWITH_CRITICAL=yes\n");
    // In silent mode a critical issue goes straight to quit with 2, before the agreement is looked
    // at.
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, log().find("rask_fill_prerequisite_list: c_count=1, o_count=2"));

    /* a value that would run as code in a check: refused, told on
       standard error by the property and the command, and never run */
    const std::string mark = dir.file("M");
    // WITH_VALUE=yes enables the rule "timeout 60 sh -c ${NAME}"; NAME holds a command that would
    // create the file M if the value were placed in the command and run.
    r = silent("EULA_ACCEPTED=yes\nWITH_VALUE=yes\nNAME=touch " + mark + "\n");
    // M does not exist, so the command never ran.
    EXPECT_FALSE(testutil::file_exists(mark));
    // The run ends with 2.
    EXPECT_EQ(2, r.status) << r.err;
    // The message names the property and the command as written, with ${NAME} unexpanded.
    EXPECT_NE(std::string::npos, r.err.find("Error: a prerequisite check is not run: the value of NAME cannot be "
                                            "placed in the command \"timeout 60 sh -c ${NAME}\": "))
        << r.err;
    // The value itself is not repeated on standard error.
    EXPECT_EQ(std::string::npos, r.err.find("touch " + mark)) << r.err;

    /* no agreement file: the run fails */
    remove(dir.file("eula.txt").c_str());
    // eula.txt was removed just above, so load_license fails and the nofile action sets 2, even
    // though the agreement was accepted.
    r = silent("EULA_ACCEPTED=yes\n");
    EXPECT_EQ(2, r.status) << r.err;
    // The engine logs why the load failed.
    EXPECT_NE(std::string::npos, log().find("rask_load_license: cannot open EULA file"));
}

/* Rules that cannot be read whole, or not as written (a line break inside
   a tag, a missing quote, a misspelt element or attribute), are refused
   where the package is built, naming the file, the line and the column: no
   package that builds passes over a rule, before the fault or after it.
   (A run that meets such rules all the same stops with 2 before anything
   is done: the prerequisite unit tests show it.) */
TEST(Rules, RulesThatCannotBeReadAreRefusedWhereTheyAreBuilt)
{
    struct Case {
        // what describes the case, rules is the document text, and where is the text the refusal
        // must contain after the file name.
        const char *what, *rules, *where;
    } cases[] = {
        {"a line break inside a tag",
         "<rules><suite name=\"Suite\">\n<required command=\"exit 0\"/>\n<required command=\"exit 4\" severity=\"1\"\n"
         "  short_desc=\"tool_short\"/>\n</suite></rules>\n",
         "line 3, column 40: unexpected line break in a tag"},
        {"a missing quote",
         "<rules><suite name=\"Suite\">\n<required command=\"exit 4\" severity=\"1/>\n<required command=\"exit 0\"/>\n"
         "</suite></rules>\n",
         "line 3, column 24: unexpected ' ' in a tag, where an attribute, '/' or '>' must be (element required, line "
         "2); the value of severity that opens at line 2, column 37 runs over a line end"},
        {"a misspelt element", "<rules><suite name=\"Suite\">\n  <requird command=\"exit 4\" severity=\"1\"/>\n</suite></rules>\n",
         "line 2, column 3: the element <requird> is not a rule the reader knows"},
        {"a misspelt attribute", "<rules><suite name=\"Suite\">\n<required command=\"exit 4\" severty=\"1\"/>\n</suite></rules>\n",
         "line 2, column 28: <required command> has no attribute severty"},
    };
    // Each case builds in its own temporary folder, so cases cannot see each other's files.
    for (const Case &c : cases) {
        // Adds the case's description to any failure inside this iteration.
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        std::string refused;
        try {
            // A package with only the prerequisite module and the broken rules is enough, because
            // building checks the rules and throws.
            testutil::make_installer(dir.path(), {{"prereq.xml", kPrereqModule}, {"prerequisites_prod_def.xml", c.rules}});
        } catch (const std::exception &e) {
            // The exception's message is the refusal; if nothing throws, refused stays empty and
            // the check below fails.
            refused = e.what();
        }
        // The refusal starts with the rules file name, followed by the place and the reason.
        EXPECT_NE(std::string::npos, refused.find(std::string("prerequisites_prod_def.xml: ") + c.where)) << refused;
    }
}

} // namespace
