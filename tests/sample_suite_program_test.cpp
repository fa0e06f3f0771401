/* The sample suite of examples/: the demo script's own path (packaged,
   installed for real through the non-RPM route into a temporary folder,
   shown and uninstalled), and the same suite installed on a terminal,
   modified, repaired and uninstalled through both routes. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "rpm_fixture.h"
#include "terminal.h"
#include "testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

TEST(SampleSuite, DemoInstallsShowsAndUninstalls)
{
    RunOptions opts;
    opts.env["RASK_DEMO_BUILD"] = RASK_BINARY_DIR;
    opts.timeout_seconds = 600;
    RunResult r = testutil::run({"/bin/bash", std::string(RASK_SOURCE_DIR) + "/scripts/demo.sh"}, opts);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const char *line : {"-- running the installed program: Hello from the sample suite",
                             "-- the scriptlet wrote: sample-tool installed (count 1)", "     INSTALL_MODE=NONRPM",
                             ":sample-extras:sample-extras-1.0-1.noarch.rpm:",
                             "-- the marker: uninstall/markers/5a3e-sample-suite",
                             "the non-RPM database no longer lists the suite's packages",
                             "the sample suite was installed and uninstalled again"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
}

/* Stages, packs and places the sample suite as the demo does; builds its
   packages with rpmbuild. Runs take the non-RPM route unless a test says
   otherwise; rpm only ever sees the private database of `world`. */
class Sample : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string src = std::string(RASK_SOURCE_DIR) + "/examples";
        std::string stage = dir.file("stage");
        ASSERT_EQ(0, testutil::run({"/bin/bash", src + "/suite/rpm/build.sh", rpms}).status);
        ASSERT_EQ(0, testutil::run({"/bin/cp", "-r", src + "/suite", stage}).status);
        ASSERT_EQ(0, testutil::run({"/bin/cp", src + "/shell/sample_functions.sh",
                                    std::string(RASK_BINARY_DIR) + "/examples/plugin/libsample_plugin.so", stage})
                         .status);
        for (const std::string &folder : {stage, stage + "/extras"}) {
            RunOptions opts;
            opts.cwd = folder;
            RunResult r = testutil::run({INSTALLER_CLI, "--__create__", "bom.list", "--tmp_dir", folder,
                                         "--log_file", folder + "/pack.log"},
                                        opts);
            ASSERT_EQ(0, r.status) << r.err;
        }
        mkdir(dir.file("bin").c_str(), 0755);
        testutil::write_file(installer, read_file(INSTALLER_CLI) + read_file(stage + "/header"), 0755);
        testutil::write_file(dir.file("bin/license.txt"), read_file(stage + "/license.txt"));
        testutil::write_file(dir.file("sample_extras.layer"), read_file(stage + "/extras/header"));
        mkdir(target.c_str(), 0755);
        mkdir(db.c_str(), 0755);
        mkdir(dir.file("tmp").c_str(), 0700);
    }

    /* each run gets a temporary folder of its own, made before it starts;
       an empty route leaves the choice to the package */
    std::vector<std::string> args(const std::string &log)
    {
        mkdir(dir.file("tmp/" + log).c_str(), 0700);
        std::vector<std::string> argv = {installer, "--log_file", dir.file(log), "--TEMP_FOLDER", dir.file("tmp/" + log),
                                         "--NONRPM_DB_DIR=" + db, "--SAMPLE_RPM_DIR=" + rpms};
        if (!route.empty())
            argv.push_back("--INSTALL_MODE=" + route);
        return argv;
    }

    /* a silent run from the given answers, logged into log */
    RunResult silent(const std::string &answers, const std::string &log)
    {
        testutil::write_file(dir.file("answers.cfg"), answers);
        std::vector<std::string> argv = args(log);
        argv.insert(argv.begin() + 1, {"--silent", dir.file("answers.cfg")});
        RunOptions opts;
        opts.cwd = dir.path();
        return testutil::run(argv, opts);
    }

    std::string database() { return testutil::run({"/bin/sh", "-c", "cat '" + db + "'/*.db 2>/dev/null"}).out; }

    /* what the route's own database says of a package */
    bool recorded(const std::string &package)
    {
        if (route == "RPM")
            return world.rpm({"-q", package}).status == 0;
        return database().find(":" + package + ":") != std::string::npos;
    }

    testutil::RpmWorld world;
    std::string route = "NONRPM";
    testutil::TempDir dir;
    std::string rpms = dir.file("rpms");
    std::string db = dir.file("db");
    std::string target = dir.file("target");
    std::string installer = dir.file("bin/my_installer");
};

class SampleRoute : public Sample, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override
    {
        route = GetParam();
        Sample::SetUp();
    }
};

/* The full edition on a terminal; a silent modify to the standard edition
   removes the extras; a repair brings back a deleted program; a silent
   uninstall removes the rest. */
TEST_P(SampleRoute, ConsoleInstallThenModifyRepairAndUninstall)
{
    {
        testutil::Pty p(args("install.log"), dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("You may install, run and copy the sample suite")) << p.pending();
        ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Choose an edition")) << p.pending();
        p.send("2\n");
        ASSERT_TRUE(p.expect("Folder")) << p.pending();
        p.send(target + "\n");
        ASSERT_TRUE(p.expect("Sample Suite is ready", 60000)) << p.pending();
        p.send("\n");
        EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file("install.log"));
    }
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    EXPECT_EQ("sample-tool installed (count 1)\n", read_file(target + "/installed-by-scriptlet.txt"));
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/5a3e-sample-suite"));
    std::string records = "INSTALL_MODE=" + route + "\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n";
    EXPECT_EQ(records, read_file(target + "/uninstall/uninstall.ini"));
    for (const char *name : {"sample-tool", "sample-docs", "sample-extras"})
        EXPECT_TRUE(recorded(name)) << name;
    if (route == "RPM") {
        EXPECT_TRUE(database().empty()) << database();
    }

    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "RASK_MODE=modify\nEDITION_CHOICE=1\n", "modify.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));
    EXPECT_FALSE(recorded("sample-extras"));
    EXPECT_TRUE(recorded("sample-tool"));
    EXPECT_TRUE(recorded("sample-docs"));
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_EQ(records, read_file(target + "/uninstall/uninstall.ini"));

    ASSERT_EQ(0, unlink((target + "/bin/sample-hello").c_str()));
    r = silent(answers + "RASK_MODE=repair\n", "repair.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));

    r = silent("RASK_INSTALL_DIR=" + target + "\nRASK_MODE=uninstall\n", "uninstall.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    for (const char *f : {"/bin/sample-hello", "/doc/README", "/installed-by-scriptlet.txt"})
        EXPECT_FALSE(file_exists(target + f)) << f;
    for (const char *name : {"sample-tool", "sample-docs"})
        EXPECT_FALSE(recorded(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Routes, SampleRoute, ::testing::Values("NONRPM", "RPM"));

/* Without the answer that accepts the agreement a silent run installs
   nothing and records nothing. */
TEST_F(Sample, SilentRunWithoutTheAgreementInstallsNothing)
{
    RunResult r = silent("EDITION_CHOICE=1\nRASK_INSTALL_DIR=" + target + "\n", "install.log");
    EXPECT_EQ(3, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("Warning: the installer ended with a warning; the log ")) << r.err;
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(database().empty()) << database();
}

/* The coexistence rule: an old sample program unpacked into the non-RPM
   database is removed before the suite goes in. */
TEST_F(Sample, SilentInstallRemovesTheOldProgramFirst)
{
    std::string old = dir.file("old");
    std::string file = "sample-legacy-0.9-1.noarch.rpm";
    mkdir(old.c_str(), 0755);
    mkdir((old + "/.scripts").c_str(), 0755);
    testutil::write_file(old + "/.scripts/SUMMARY." + file, "The old sample program");
    testutil::write_file(old + "/sample-old", "old\n");
    std::string list = db + "/." + file + "_010126_000000.log";
    testutil::write_file(list, old + "/sample-old\n");
    testutil::write_file(db + "/korva_mvb_products.db", "<:sample-legacy:" + file + ":" + old + ":" + list + ":>\n");

    RunResult r = silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", "install.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_FALSE(file_exists(old + "/sample-old"));
    EXPECT_EQ(std::string::npos, database().find("sample-legacy")) << database();
    EXPECT_NE(std::string::npos, database().find(":sample-tool:")) << database();
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra")) << "the standard edition leaves the extras out";
}

/* What a new user may get wrong: the route and root install are the
   package's to choose; installing twice, and a modify whose COMPONENTS has a
   typo, end with 2 and one line, and change nothing. */
TEST_F(Sample, RunsThatCannotDoWhatTheyAreAskedFor)
{
    route = "";
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "EDITION_CHOICE=1\n", "install.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
              read_file(target + "/uninstall/uninstall.ini"));
    std::string installed = database();

    /* a repeated install has nothing left to do: done */
    r = silent(answers + "EDITION_CHOICE=1\n", "again.log");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("again.log"));
    EXPECT_NE(std::string::npos, r.out.find("Nothing to install: every chosen component is installed already"));
    EXPECT_EQ(installed, database());

    struct {
        const char *answers;
        const char *says;
    } cases[] = {
        {"RASK_MODE=modify\nCOMPONENTS=sample-tool;sampel-docs\n",
         "Error: COMPONENTS names what the suite does not have: sampel-docs"},
        {"EDITION_CHOICE=3\n", "Error: the answer file's EDITION_CHOICE is 3; it must be 1 or 2; the log "},
        {"EDITION_CHOICE=1\nINSTALL_MODE=NONRPN\n", "Error: INSTALL_MODE is \"NONRPN\"; it must be RPM or NONRPM"},
    };
    for (const auto &c : cases) {
        r = silent(answers + c.answers, "again.log");
        EXPECT_EQ(2, r.status) << c.answers << read_file(dir.file("again.log"));
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_EQ(installed, database()) << c.answers;
        EXPECT_TRUE(file_exists(target + "/doc/README")) << c.answers;
    }

    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", "uninstall.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_TRUE(database().empty()) << database();
    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", "uninstall.log");
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Error: nothing to uninstall")) << r.err;
}

} // namespace
