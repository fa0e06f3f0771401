/* The sample suite of examples/: the demo script's own path (packaged,
   installed for real through the non-RPM route into a temporary folder,
   shown and uninstalled), and the same suite installed on a terminal,
   modified, repaired and uninstalled through both routes. */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "nonrpm_db.h"
#include "rpm_fixture.h"
#include "terminal.h"
#include "testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

/* The demo as a newcomer runs it on a machine without a desktop: the
   console installer's silent install and uninstall, then the graphical
   wizard driven on a virtual X server through both, a picture of each page
   saved. */
TEST(SampleSuite, DemoInstallsShowsAndUninstalls)
{
    testutil::TempDir shots;
    RunOptions opts;
    opts.env["RASK_DEMO_BUILD"] = RASK_BINARY_DIR;
    opts.env["RASK_DEMO_SHOTS"] = shots.path();
    opts.unset = {"DISPLAY", "QT_QPA_PLATFORM"};
    opts.timeout_seconds = 600;
    RunResult r = testutil::run({"/bin/bash", std::string(RASK_SOURCE_DIR) + "/scripts/demo.sh"}, opts);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const char *line : {"-- running the installed program: Hello from the sample suite",
                             "-- the scriptlet wrote: sample-tool installed (count 1)", "     INSTALL_MODE=NONRPM",
                             ":sample-extras:sample-extras-1.0-1.noarch.rpm:",
                             "-- the marker: uninstall/markers/5a3e-sample-suite",
                             "the non-RPM database no longer lists the suite's packages",
                             "the sample suite was installed and uninstalled again",
                             "pressed Return on 'Sample Suite - Summary'",
                             "the graphical installer installed and uninstalled the sample suite"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
    for (const char *picture : {"install/01-Welcome.png", "install/03-Options.png", "install/05-Selection.png",
                                "uninstall/02-Folder.png"})
        EXPECT_EQ("\x89PNG", read_file(shots.file(picture)).substr(0, 4)) << picture;
}

/* Builds the sample suite's media as the README and the demo do
   (examples/build.sh: the installer, its agreement and its packages
   folder). Installs take the non-RPM route unless a test says otherwise
   and name the non-RPM database; later runs are given neither, as a user
   would run them. rpm only ever sees the private database of `world`. */
class Sample : public ::testing::Test {
  protected:
    void SetUp() override
    {
        RunResult r = testutil::run({"/bin/bash", std::string(RASK_SOURCE_DIR) + "/examples/build.sh", "suite",
                                     RASK_BINARY_DIR, dir.file("media")});
        ASSERT_EQ(0, r.status) << r.out << r.err;
        mkdir(target.c_str(), 0755);
        mkdir(db.c_str(), 0755);
        mkdir(dir.file("tmp").c_str(), 0700);
    }

    /* each run gets a temporary folder of its own, made before it starts */
    std::vector<std::string> args(const std::string &log)
    {
        mkdir(dir.file("tmp/" + log).c_str(), 0700);
        return {installer, "--log_file", dir.file(log), "--TEMP_FOLDER", dir.file("tmp/" + log)};
    }

    /* a run on a terminal, where the folder is typed: until then no
       records name the database, and the run would look in the machine's
       own (/opt/korva for root); it is given the test's */
    std::vector<std::string> typed_args(const std::string &log)
    {
        std::vector<std::string> argv = args(log);
        argv.push_back("--NONRPM_DB_DIR=" + db);
        return argv;
    }

    /* what an install is given: the database and the route (an empty route
       leaves the choice to the package) */
    std::vector<std::string> install_args(const std::string &log)
    {
        std::vector<std::string> argv = args(log);
        argv.push_back("--NONRPM_DB_DIR=" + db);
        if (!route.empty())
            argv.push_back("--INSTALL_MODE=" + route);
        return argv;
    }

    /* a silent run from the given answers, logged into log */
    RunResult silent(const std::string &answers, std::vector<std::string> argv)
    {
        testutil::write_file(dir.file("answers.cfg"), answers);
        argv.insert(argv.begin() + 1, {"--silent", dir.file("answers.cfg")});
        RunOptions opts;
        opts.cwd = dir.path();
        return testutil::run(argv, opts);
    }

    std::string database() { return testutil::run({"/bin/sh", "-c", "cat '" + db + "'/*.db 2>/dev/null"}).out; }

    /* The suite installed silently with the edition's lines, then a modify
       on a terminal with Enter at every prompt (the agreement accepted),
       which offers the edition given and changes nothing. */
    void consoleModifyWithEnterAtEveryStep(const std::string &edition, const std::string &offered);

    /* A package NAME-VERSION-1.noarch as the non-RPM database records it,
       installed in old-NAME with one file, NAME: its record line. */
    std::string installed_elsewhere(const std::string &name, const std::string &version)
    {
        std::string old = dir.file("old-" + name);
        std::string file = name + "-" + version + "-1.noarch.rpm";
        mkdir(old.c_str(), 0755);
        mkdir((old + "/.scripts").c_str(), 0755);
        testutil::write_file(old + "/.scripts/SUMMARY." + file, "Package " + name);
        testutil::write_file(old + "/" + name, "old\n");
        std::string list = db + "/." + file + "_010126_000000.log";
        testutil::write_file(list, old + "/" + name + "\n");
        testutil::write_nonrpm_notes(list, name, file, old);
        return "<:" + name + ":" + file + ":" + old + ":" + list + ":>\n";
    }

    /* The media as built (the installer and what lies beside it), copied
       where another user can read them, and a folder "theirs" beside them
       with the given subfolders, all of nobody's: the copied installer. */
    std::string media_for_nobody(const testutil::TempDir &open, std::initializer_list<const char *> folders = {})
    {
        const std::string theirs = open.file("theirs");
        EXPECT_EQ(0, chmod(open.path().c_str(), 0755));
        EXPECT_EQ(0, system(("cp -r '" + dir.file("media") + "' '" + open.path() + "/'").c_str()));
        mkdir(theirs.c_str(), 0755);
        for (const char *folder : folders)
            mkdir((theirs + folder).c_str(), 0755);
        EXPECT_EQ(0, system(("chown -R nobody '" + theirs + "'").c_str()));
        return open.file("media/my_installer");
    }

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
    std::string db = dir.file("db");
    std::string target = dir.file("target");
    std::string installer = dir.file("media/my_installer");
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
   uninstall removes the rest. The later runs find the packages beside the
   installer and the route and database in the install records; the
   install wrote its answers for them (--duplicate). */
TEST_P(SampleRoute, ConsoleInstallThenModifyRepairAndUninstall)
{
    {
        std::vector<std::string> argv = install_args("install.log");
        argv.insert(argv.end(), {"--duplicate", dir.file("duplicate.cfg")});
        testutil::Pty p(argv, dir.path());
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
        /* the words follow the mode */
        for (const char *words : {"This wizard prepares the installation of Sample Suite.", "Installing Sample program ...done"})
            EXPECT_NE(std::string::npos, p.seen().find(words)) << words << "\n" << p.seen();
    }
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    EXPECT_EQ("sample-tool installed (count 1)\n", read_file(target + "/installed-by-scriptlet.txt"));
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/5a3e-sample-suite"));
    /* the answers, for a later silent run: the route and the components too */
    EXPECT_EQ("INSTALL_MODE=" + route + "\nRASK_INSTALL_DIR=" + target +
                  "\nEDITION_CHOICE=2\nEULA_ACCEPTED=yes\nNONRPM_DB_DIR=" + db + "\nCOMPONENTS=sample-tool;sample-docs;sample-extras\n",
              read_file(dir.file("duplicate.cfg")));
    std::string records = "INSTALL_MODE=" + route + "\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n";
    EXPECT_EQ(records, read_file(target + "/uninstall/uninstall.ini"));
    for (const char *name : {"sample-tool", "sample-docs", "sample-extras"})
        EXPECT_TRUE(recorded(name)) << name;
    if (route == "RPM") {
        EXPECT_TRUE(database().empty()) << database();
    }

    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "RASK_MODE=modify\nEDITION_CHOICE=1\n", args("modify.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));
    EXPECT_FALSE(recorded("sample-extras"));
    EXPECT_TRUE(recorded("sample-tool"));
    EXPECT_TRUE(recorded("sample-docs"));
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_EQ(records, read_file(target + "/uninstall/uninstall.ini"));

    ASSERT_EQ(0, unlink((target + "/bin/sample-hello").c_str()));
    r = silent(answers + "RASK_MODE=repair\n", args("repair.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));

    {
        /* on a terminal: the uninstall's texts follow the mode */
        std::vector<std::string> argv = typed_args("uninstall.log");
        argv.push_back("--RASK_MODE=uninstall");
        testutil::Pty p(argv, dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("the folder to remove")) << p.pending();
        ASSERT_TRUE(p.expect("The folder Sample Suite was installed in.")) << p.pending();
        p.send(target + "\n");
        ASSERT_TRUE(p.expect("Sample Suite is removed", 60000)) << p.pending();
        ASSERT_TRUE(p.expect("Sample Suite was removed from")) << p.pending();
        p.send("\n");
        EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file("uninstall.log"));
        for (const char *wrong : {"Choose an edition", "goes into an existing folder", "is ready"})
            EXPECT_EQ(std::string::npos, p.seen().find(wrong)) << wrong;
        for (const char *words : {"This wizard prepares the removal of Sample Suite.", "Removing Sample program ...done"})
            EXPECT_NE(std::string::npos, p.seen().find(words)) << words << "\n" << p.seen();
    }
    for (const char *f : {"/bin/sample-hello", "/doc/README", "/installed-by-scriptlet.txt"})
        EXPECT_FALSE(file_exists(target + f)) << f;
    for (const char *name : {"sample-tool", "sample-docs"})
        EXPECT_FALSE(recorded(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Routes, SampleRoute, ::testing::Values("NONRPM", "RPM"));

/* --duplicate writes what a silent replay needs to do the same: the
   components the run chose, narrowed on a terminal (the standard edition)
   or by the answer file's COMPONENTS, and the route. Each replay, after an
   uninstall, puts down the same set through the same route. */
TEST_P(SampleRoute, ADuplicatedAnswerFileReplaysTheSameChoice)
{
    auto installed_set = [&] {
        std::string set;
        for (const char *name : {"sample-tool", "sample-docs", "sample-extras"})
            if (recorded(name))
                set += std::string(set.empty() ? "" : " ") + name;
        return set;
    };
    auto uninstall = [&](const std::string &log) {
        RunResult r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", args(log));
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file(log));
        ASSERT_EQ("", installed_set());
    };
    /* the replay names only the database: the file carries the rest */
    auto replay = [&](const std::string &answers, const std::string &log) {
        std::vector<std::string> argv = args(log);
        argv.insert(argv.end(), {"--silent", answers, "--NONRPM_DB_DIR=" + db});
        RunOptions opts;
        opts.cwd = dir.path();
        return testutil::run(argv, opts);
    };
    {
        std::vector<std::string> argv = install_args("console.log");
        argv.insert(argv.end(), {"--duplicate", dir.file("console.cfg")});
        testutil::Pty p(argv, dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Choose an edition")) << p.pending();
        p.send("1\n");
        ASSERT_TRUE(p.expect("Folder")) << p.pending();
        p.send(target + "\n");
        ASSERT_TRUE(p.expect("Sample Suite is ready", 60000)) << p.pending();
        p.send("\n");
        ASSERT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file("console.log"));
    }
    EXPECT_EQ("sample-tool sample-docs", installed_set());
    std::string written = read_file(dir.file("console.cfg"));
    EXPECT_NE(std::string::npos, written.find("INSTALL_MODE=" + route + "\n")) << written;
    EXPECT_NE(std::string::npos, written.find("COMPONENTS=sample-tool;sample-docs\n")) << written;
    uninstall("uninstall1.log");
    RunResult r = replay(dir.file("console.cfg"), "replay1.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("replay1.log"));
    EXPECT_EQ("", r.err);
    EXPECT_EQ("sample-tool sample-docs", installed_set());
    if (route == "RPM") {
        EXPECT_TRUE(database().empty()) << "the replay took the route of the run: " << database();
    }
    uninstall("uninstall2.log");

    std::vector<std::string> argv = install_args("silent.log");
    argv.insert(argv.end(), {"--duplicate", dir.file("silent.cfg")});
    r = silent("EULA_ACCEPTED=yes\nEDITION_CHOICE=2\nCOMPONENTS=sample-tool\nRASK_INSTALL_DIR=" + target + "\n", argv);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("silent.log"));
    EXPECT_EQ("sample-tool", installed_set());
    written = read_file(dir.file("silent.cfg"));
    EXPECT_NE(std::string::npos, written.find("\nCOMPONENTS=sample-tool\n")) << written;
    uninstall("uninstall3.log");
    r = replay(dir.file("silent.cfg"), "replay2.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("replay2.log"));
    EXPECT_EQ("sample-tool", installed_set());
    EXPECT_FALSE(file_exists(target + "/doc/README"));
}

/* A replay is the same run: the answers --duplicate writes after a
   console install of each edition, and after a console modify that takes
   "As installed" (what is installed matches neither edition), replayed
   silently from the state the console run started from, leave the same
   files and records, and write the same answers again. */
TEST_F(Sample, AConsoleRunOfEachEditionReplaysAsTheSameRun)
{
    /* the files below the install folder and the packages recorded */
    auto state = [&] {
        std::string out = testutil::run({"/bin/sh", "-c", "cd '" + target + "' && find . | sort"}).out;
        for (const char *name : {"sample-tool", "sample-docs", "sample-extras"})
            out += recorded(name) ? std::string(name) + "\n" : "";
        return out;
    };
    auto silently = [&](const std::string &answers, const std::string &log, std::vector<std::string> more = {}) {
        std::vector<std::string> argv = args(log);
        argv.insert(argv.end(), {"--silent", answers, "--NONRPM_DB_DIR=" + db});
        argv.insert(argv.end(), more.begin(), more.end());
        RunOptions opts;
        opts.cwd = dir.path();
        return testutil::run(argv, opts);
    };
    auto uninstall = [&](const std::string &log) {
        testutil::write_file(dir.file("uninstall.cfg"), "RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n");
        RunResult r = silently(dir.file("uninstall.cfg"), log);
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file(log));
    };
    auto replay = [&](const std::string &log, const std::string &expected) {
        RunResult r = silently(dir.file("console.cfg"), log, {"--duplicate", dir.file("again.cfg")});
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file(log));
        EXPECT_EQ("", r.err);
        EXPECT_EQ(expected, state());
        EXPECT_EQ(read_file(dir.file("console.cfg")), read_file(dir.file("again.cfg")));
    };
    const std::string empty = state();
    for (const char *edition : {"1", "2"}) {
        SCOPED_TRACE(std::string("edition ") + edition);
        {
            std::vector<std::string> argv = install_args(std::string("console") + edition + ".log");
            argv.insert(argv.end(), {"--duplicate", dir.file("console.cfg")});
            testutil::Pty p(argv, dir.path());
            ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
            p.send("\n");
            ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
            p.send("yes\n");
            ASSERT_TRUE(p.expect("Choose an edition [1]: ")) << p.pending();
            p.send(std::string(edition) + "\n");
            ASSERT_TRUE(p.expect("Folder")) << p.pending();
            p.send(target + "\n");
            ASSERT_TRUE(p.expect("Sample Suite is ready", 60000)) << p.pending();
            p.send("\n");
            ASSERT_EQ(0, p.wait(60000)) << p.pending();
        }
        const std::string after = state();
        EXPECT_NE(std::string::npos, read_file(dir.file("console.cfg")).find("EDITION_CHOICE=" + std::string(edition)));
        uninstall(std::string("uninstall") + edition + ".log");
        /* (the marker stays: no run removes it) */
        ASSERT_EQ(empty + "./uninstall\n./uninstall/markers\n./uninstall/markers/5a3e-sample-suite\n", state());
        replay(std::string("replay") + edition + ".log", after);
        uninstall(std::string("again") + edition + ".log");
    }

    /* only the program installed: the modify offers "As installed" */
    testutil::write_file(dir.file("tool.cfg"), "EULA_ACCEPTED=yes\nCOMPONENTS=sample-tool\nRASK_INSTALL_DIR=" + target + "\n");
    RunResult r = silently(dir.file("tool.cfg"), "tool.log");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("tool.log"));
    const std::string before = state();
    {
        std::vector<std::string> argv = args("modify.log");
        argv.insert(argv.end(), {"--NONRPM_DB_DIR=" + db, "--RASK_MODE=modify", "--duplicate", dir.file("console.cfg")});
        testutil::Pty p(argv, dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("\n");
        ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("3. As installed")) << p.pending();
        ASSERT_TRUE(p.expect("Choose an edition [3]: ")) << p.pending();
        p.send("3\n");
        ASSERT_TRUE(p.expect("Folder [" + target + "]: ")) << p.pending();
        p.send("\n");
        EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file("modify.log"));
    }
    EXPECT_EQ(before, state());
    const std::string written = read_file(dir.file("console.cfg"));
    EXPECT_NE(std::string::npos, written.find("RASK_MODE=modify\n")) << written;
    EXPECT_NE(std::string::npos, written.find("EDITION_CHOICE=3\n")) << written;
    replay("replay-modify.log", before);
}

/* What a new user meets, each told with the file and the cause: the
   specification's own words, where it has them, come first. */
TEST_F(Sample, MessagesNameTheFileAndTheCause)
{
    const std::string packages = dir.file("media/packages");
    const std::string bytes = read_file(installer);
    testutil::write_file(dir.file("cut"), bytes.substr(0, bytes.size() - 100), 0755);
    testutil::write_file(dir.file("added"), bytes + "trailing bytes\n", 0755);
    mkdir(dir.file("a-folder").c_str(), 0755);
    const std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    struct Case {
        const char *what;
        std::string answers;          /* the answer file, given with --silent unless empty */
        std::vector<std::string> options;
        std::string program;          /* another program file than the installer */
        int status;
        std::string says;             /* a line of standard error */
    } cases[] = {
        {"a folder as the answer file", "", {"--silent", dir.file("a-folder")}, "", 2,
         "Fatal error: silent install config is not valid.\n" + dir.file("a-folder") +
             ": it is a folder; the answer file must be a file\n"},
        {"standard input as the answer file", "", {"--silent", "/dev/stdin"}, "", 2,
         "Fatal error: silent install config is not valid.\n/dev/stdin: it is not a regular file"},
        {"an option that needs a value given none", "", {"--silent"}, "", 2,
         "Error: invalid option -- silent\nThe option --silent needs a value: --silent=VALUE or --silent VALUE.\n"},
        {"an option given twice", "", {"--TEMP_FOLDER", dir.file("tmp"), "--help"}, "", 0,
         "Warning: the option --TEMP_FOLDER is given more than once: the last one is used\n"},
        {"a program cut short", "", {}, dir.file("cut"), 2,
         "Fatal error: it'a not a valid package.\n" + dir.file("cut") + ": its last bytes are no package trailer"},
        {"a program with bytes added", "", {}, dir.file("added"), 2,
         "Fatal error: it'a not a valid package.\n" + dir.file("added") + ": its last bytes are no package trailer"},
        {"the log turned off", answers + "EDITION_CHOICE=3\n", {"--log_disable", "--NONRPM_DB_DIR=" + db}, "", 2,
         "an install takes 1 or 2; no log is written, as --log_disable asks\n"},
        {"a repair where nothing is installed", answers + "RASK_MODE=repair\n", {"--NONRPM_DB_DIR=" + db}, "", 2,
         "Error: nothing to repair: no component of the suite is installed in " + target +
             " (looked in the non-RPM database folder " + db + ")\n"},
        {"a packages folder that is not a folder", answers + "EDITION_CHOICE=1\n", {"--NONRPM_DB_DIR=" + db}, "", 2,
         "its package file " + packages + "/sample-tool-1.0-1.noarch.rpm cannot be read: Not a directory"},
        {"an agreement that is a folder", answers + "EDITION_CHOICE=1\n", {"--NONRPM_DB_DIR=" + db}, "", 2,
         "the agreement " + dir.file("media/license.txt") + " could not be read: it is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        if (what == "a packages folder that is not a folder") {
            ASSERT_EQ(0, rename(packages.c_str(), dir.file("packages.away").c_str()));
            testutil::write_file(packages, "not a folder\n");
        }
        if (what == "an agreement that is a folder") {
            ASSERT_EQ(0, rename(dir.file("media/license.txt").c_str(), dir.file("license.away").c_str()));
            mkdir(dir.file("media/license.txt").c_str(), 0755);
        }
        std::vector<std::string> argv = args("messages.log");
        if (!c.program.empty())
            argv[0] = c.program;
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r;
        if (c.answers.empty()) {
            RunOptions opts;
            opts.cwd = dir.path();
            r = testutil::run(argv, opts);
        } else {
            r = silent(c.answers, argv);
        }
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        if (what == "a packages folder that is not a folder") {
            ASSERT_EQ(0, unlink(packages.c_str()));
            ASSERT_EQ(0, rename(dir.file("packages.away").c_str(), packages.c_str()));
        }
        if (what == "an agreement that is a folder") {
            ASSERT_EQ(0, rmdir(dir.file("media/license.txt").c_str()));
            ASSERT_EQ(0, rename(dir.file("license.away").c_str(), dir.file("media/license.txt").c_str()));
        }
    }
    EXPECT_TRUE(database().empty()) << database();
}

/* An answer file's keys that nothing of the run reads, told on standard
   error with the file, the line and the key as it was read. One that names
   a key meant (a letter slipped, another letter case, a byte-order mark or
   blanks before '=', the installer's own state for its RASK_ name) would
   leave that key's default in place: the run stops with 2 before anything
   is done. Any other is a warning the status keeps (3), and the run does
   the rest: an answer file written for an older package still replays. A
   key written twice is told (the first one wins); a key read only where
   nothing is downloaded, or a secret the package reads, is read. */
TEST_F(Sample, AnswerFileKeysThatNothingReadsAreRefusedOrCounted)
{
    const std::string file = dir.file("answers.cfg");
    const std::string unread = ", not the package, the installer or an option of the run";
    struct Case {
        std::string line; /* the key's line, first in the file */
        std::string says; /* after "the answer file FILE, line 1: " */
    } refused[] = {
        {"EDITON_CHOICE=1", "nothing reads \"EDITON_CHOICE\"" + unread + "; the name read is EDITION_CHOICE"},
        {"edition_choice=1", "nothing reads \"edition_choice\"" + unread + "; the name read is EDITION_CHOICE"},
        {"COMPONENT=sample-tool", "nothing reads \"COMPONENT\"" + unread + "; the name read is COMPONENTS"},
        {"components=sample-docs", "nothing reads \"components\"" + unread + "; the name read is COMPONENTS"},
        {"RASK_INSTAL_DIR=" + dir.file("elsewhere"),
         "nothing reads \"RASK_INSTAL_DIR\"" + unread + "; the name read is RASK_INSTALL_DIR"},
        {"MODE=uninstall", "MODE is the installer's own state, which the run sets itself; the value there is not "
                           "used; the name read is RASK_MODE"},
        {"\xEF\xBB\xBF" "EULA_ACCEPTED=yes",
         "nothing reads \"\\xEF\\xBB\\xBFEULA_ACCEPTED\" (the file begins with a UTF-8 byte-order mark, which becomes "
         "part of the first key: save the file without it)" + unread + "; the name read is EULA_ACCEPTED"},
        {"EULA_ACCEPTED = yes", "nothing reads \"EULA_ACCEPTED \" (the blanks before '=' belong to the key, those "
                                "after it to the value: write NAME=value)" + unread + "; the name read is EULA_ACCEPTED"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.line);
        RunResult r = silent(c.line + "\nEULA_ACCEPTED=yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=" + target + "\n",
                             install_args("refused.log"));
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ("Error: the answer file " + file + ", line 1: " + c.says + "; nothing is changed\n", r.err);
        EXPECT_FALSE(file_exists(target + "/bin"));
        EXPECT_TRUE(database().empty()) << database();
    }

    /* the download's settings are read, even where nothing is downloaded */
    RunResult r = silent("EULA_ACCEPTED=yes\nEDITION_CHOICE=2\nEDITION_CHOICE=1\nfolder=/srv/y\nwget_timeout=30\n"
                         "wget_tries=2\n__HIDE__SU_PASSWORD=secret\nRASK_INSTALL_DIR=" + target + "\n",
                         install_args("install.log"));
    EXPECT_EQ(3, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("Warning: the answer file " + file + " sets EDITION_CHOICE on lines 2 and 3: the first, line 2, is used\n"
              "Warning: the answer file " + file + ", line 4: nothing reads \"folder\"" + unread + "\n"
              "Warning: the answer file " + file + " has a key that nothing reads; the log " +
                  dir.file("install.log") + " has the details\n",
              r.err);
    EXPECT_TRUE(recorded("sample-extras")) << "the first EDITION_CHOICE, the full edition, is taken";
}

/* The answer file's choice goes through the rules of the pages, and a
   silent modify does what the README says: the edition's components are
   installed and the others removed, what a chosen component needs is added
   (and said), an installed component stays without its package, a modify
   with nothing to do says so, and one that can do nothing of what it was
   asked fails. Removal takes the extras before the program they need. */
/* Online, the sample downloads what a modify adds before it removes
   anything: with the server answering 404 for the extras, a modify from
   the tool and docs to the tool and extras ends with 2, names the cause,
   and leaves the docs installed. Once the server has the file, the same
   modify goes through. */
TEST_F(Sample, OnlineModifyDownloadsBeforeItRemoves)
{
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "EDITION_CHOICE=1\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    std::string packages = dir.file("media/packages");
    const std::string extras = "sample-extras-1.0-1.noarch.rpm";
    std::string sum = testutil::run({"/usr/bin/cksum", packages + "/" + extras}).out;
    size_t blank = sum.find(' ');
    testutil::write_file(packages + "/product.xml",
                         "<root><file name=\"" + extras + "\" cksum=\"" + sum.substr(0, blank) + "\" size=\"" +
                             sum.substr(blank + 1, sum.find(' ', blank + 1) - blank - 1) + "\" perm=\"644\"/></root>\n");
    mkdir(dir.file("served").c_str(), 0755);
    ASSERT_EQ(0, rename((packages + "/" + extras).c_str(), dir.file("served/" + extras).c_str()));
    testutil::HttpServer server;
    ASSERT_TRUE(server.start(dir.file("served"), dir.file("requests"))) << "the test server did not start";
    std::string modify = answers + "RASK_MODE=modify\nCOMPONENTS=sample-tool;sample-extras\nPACKAGE_DIR=" + packages + "\n";
    for (const char *where : {"/nothing", "/files"}) {
        SCOPED_TRACE(where);
        std::vector<std::string> argv = args(std::string(where + 1) + ".log");
        argv.push_back("--download_url=" + server.url() + where);
        r = silent(modify, argv);
        std::string log = read_file(dir.file(std::string(where + 1) + ".log"));
        if (std::string(where) == "/nothing") {
            EXPECT_EQ(2, r.status) << r.err << log;
            EXPECT_NE(std::string::npos, r.err.find("/nothing/" + extras + " (404 Not Found)")) << r.err;
            EXPECT_TRUE(recorded("sample-docs"));
            EXPECT_TRUE(file_exists(target + "/doc/README"));
            EXPECT_FALSE(recorded("sample-extras"));
        } else {
            EXPECT_EQ(0, r.status) << r.err << log;
            EXPECT_FALSE(recorded("sample-docs"));
            EXPECT_TRUE(recorded("sample-extras"));
            EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
        }
    }
}

TEST_F(Sample, AnswerFileChoicesKeepTheSuiteWorking)
{
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    std::string modify = answers + "RASK_MODE=modify\n";
    auto extras_run = [&] { return testutil::run({target + "/bin/sample-extra"}).out; };
    auto away = [&](const std::string &package) {
        return rename((dir.file("media/packages/") + package).c_str(), dir.file(package).c_str()) == 0;
    };
    auto back = [&](const std::string &package) {
        return rename(dir.file(package).c_str(), (dir.file("media/packages/") + package).c_str()) == 0;
    };
    const std::string tool = "sample-tool-1.0-1.noarch.rpm", docs = "sample-docs-1.0-1.noarch.rpm";

    RunResult r = silent(answers + "EDITION_CHOICE=1\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));

    r = silent(modify + "EDITION_CHOICE=2\n", args("full.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("full.log"));
    EXPECT_EQ("Hello from the sample suite\n", extras_run()) << "the full edition adds the extras";

    r = silent(modify + "COMPONENTS=sample-extras\n", args("extras.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("extras.log"));
    EXPECT_EQ("Warning: sample-tool is added to COMPONENTS: sample-extras needs it\n", r.err);
    EXPECT_EQ("Hello from the sample suite\n", extras_run());
    EXPECT_FALSE(recorded("sample-docs"));
    std::string state = database();

    r = silent(modify + "COMPONENTS=sample-extras;sample-tool\n", args("same.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("same.log"));
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos,
              r.out.find("Nothing to modify: the chosen components are installed already, and no other is\n"))
        << r.out;

    /* a modify that can add nothing of what it asks for ends the same way,
       whether the edition or COMPONENTS asks, and removes nothing */
    ASSERT_TRUE(away(docs));
    for (const char *asked : {"EDITION_CHOICE=2\n", "COMPONENTS=sample-docs\n"}) {
        r = silent(modify + asked, args("nodocs.log"));
        EXPECT_EQ(2, r.status) << asked << r.err << read_file(dir.file("nodocs.log"));
        EXPECT_NE(std::string::npos,
                  r.err.find("Error: nothing to modify: the package files of the chosen components are missing: "
                             "Documentation ("))
            << r.err;
        EXPECT_EQ(state, database()) << asked;
        EXPECT_EQ("Hello from the sample suite\n", extras_run()) << asked;
    }
    ASSERT_TRUE(back(docs));

    ASSERT_TRUE(away(tool));
    r = silent(modify + "EDITION_CHOICE=2\n", args("notool.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("notool.log"));
    EXPECT_TRUE(recorded("sample-docs"));
    EXPECT_EQ("Hello from the sample suite\n", extras_run()) << "the program stays without its package";

    r = silent(answers + "RASK_MODE=uninstall\n", args("uninstall.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    std::string log = read_file(dir.file("uninstall.log"));
    size_t extras = log.find("uninstall component Extras"), program = log.find("uninstall component Sample program");
    ASSERT_NE(std::string::npos, program) << log;
    EXPECT_LT(extras, program) << "the extras go before the program they need";

    r = silent(answers + "COMPONENTS=sample-extras\n", install_args("refused.log"));
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("refused.log"));
    EXPECT_NE(std::string::npos, r.err.find("Error: sample-extras needs sample-tool, which this run cannot install: "
                                            "its product Sample Core takes no part in the run"))
        << r.err;
    EXPECT_TRUE(database().empty()) << database();
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));
    ASSERT_TRUE(back(tool));
}

/* A name that the command line and the answer file both give with other
   values: one that decides what the run changes stops it with 2 before
   anything changes, either way round; another is told, and the answer
   file's value is used. */
TEST_F(Sample, TheCommandLineAndTheAnswerFileDisagree)
{
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "EDITION_CHOICE=2\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string state = database();
    for (const auto &[file_mode, option_mode] : {std::pair<std::string, std::string>{"uninstall", "repair"},
                                                 {"repair", "uninstall"}}) {
        std::vector<std::string> argv = args("both.log");
        argv.push_back("--RASK_MODE=" + option_mode);
        r = silent("RASK_MODE=" + file_mode + "\n" + answers, argv);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ("Error: the command line gives RASK_MODE=" + option_mode + " and the answer file " +
                      dir.file("answers.cfg") + ", line 1, RASK_MODE=" + file_mode +
                      "; give it in one place: nothing is changed\n",
                  r.err);
        EXPECT_EQ(state, database());
        EXPECT_TRUE(file_exists(target + "/bin/sample-extra"));
    }
    /* the same value twice is no conflict; another key is told */
    std::vector<std::string> argv = args("told.log");
    argv.push_back("--RASK_MODE=repair");
    r = silent("RASK_MODE=repair\n" + answers + "log_file=" + dir.file("file.log") + "\n", argv);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Warning: the command line gives log_file=" + dir.file("told.log") + " and the answer file " +
                  dir.file("answers.cfg") + ", line 4, log_file=" + dir.file("file.log") +
                  ": the answer file's value is used\n",
              r.err);
    EXPECT_TRUE(file_exists(target + "/bin/sample-extra"));
}

/* What a later run does with a choice that is not the installed one: an
   uninstall of a component that another needs takes that one too, and
   says so; a repair repairs what is installed whatever edition its answer
   file names, and COMPONENTS narrows it with a line naming what it leaves
   as it is. */
TEST_F(Sample, LaterRunsKeepTheInstalledSuiteWhole)
{
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "EDITION_CHOICE=2\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));

    /* a repair from an answer file that names the standard edition */
    ASSERT_EQ(0, unlink((target + "/bin/sample-extra").c_str()));
    r = silent(answers + "RASK_MODE=repair\nEDITION_CHOICE=1\n", args("repair.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("", r.err);
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);

    /* narrowed by COMPONENTS: the others are left as they are, and named */
    ASSERT_EQ(0, unlink((target + "/bin/sample-extra").c_str()));
    ASSERT_EQ(0, unlink((target + "/doc/README").c_str()));
    r = silent(answers + "RASK_MODE=repair\nCOMPONENTS=sample-docs\n", args("narrow.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("narrow.log"));
    EXPECT_EQ("Warning: COMPONENTS narrows the repair; installed and left as they are: sample-tool, sample-extras\n",
              r.err);
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));
    {
        /* on a terminal: no edition to choose, one line per component */
        std::vector<std::string> argv = typed_args("whole.log");
        argv.push_back("--RASK_MODE=repair");
        testutil::Pty p(argv, dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Folder")) << p.pending();
        p.send(target + "\n");
        ASSERT_TRUE(p.expect("Sample Suite is ready", 60000)) << p.pending();
        p.send("\n");
        EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file("whole.log"));
        EXPECT_EQ(std::string::npos, p.seen().find("Choose an edition")) << p.seen();
        size_t done = 0;
        for (size_t at = p.seen().find("done"); at != std::string::npos; at = p.seen().find("done", at + 1))
            ++done;
        EXPECT_EQ(3u, done) << p.seen();
    }
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);

    /* an uninstall of the program takes the extras that need it */
    r = silent("RASK_MODE=uninstall\nCOMPONENTS=sample-tool\nRASK_INSTALL_DIR=" + target + "\n",
               args("uninstall.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("Warning: sample-extras is added to COMPONENTS: it needs sample-tool, which is removed\n", r.err);
    EXPECT_FALSE(recorded("sample-tool"));
    EXPECT_FALSE(recorded("sample-extras"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));
    EXPECT_TRUE(recorded("sample-docs"));
    EXPECT_TRUE(file_exists(target + "/doc/README"));
}

/* The install records name the components the suite has installed, and
   each run keeps them current. On the RPM route, a package erased by hand
   behind the installer's back goes back with a repair, which names it;
   with old records that name none, the repair leaves it out as before,
   and a run that ends with a component installed without what it needs
   ends with 2 and names both. */
TEST_F(Sample, ARepairPutsBackWhatTheRecordsName)
{
    route = "RPM";
    const std::string list = target + "/uninstall/components";
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "EDITION_CHOICE=2\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("sample-tool\nsample-docs\nsample-extras\n", read_file(list));

    ASSERT_EQ(0, world.rpm({"-e", "--nodeps", "sample-tool"}).status);
    r = silent(answers + "RASK_MODE=repair\n", args("repair.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_NE(std::string::npos,
              r.err.find("The repair installs again what the install records name and no database holds: Sample "
                         "program (the suite in " + target))
        << r.err;
    EXPECT_TRUE(recorded("sample-tool"));
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    EXPECT_EQ("sample-tool\nsample-docs\nsample-extras\n", read_file(list));

    /* records of an older install name no components */
    ASSERT_EQ(0, unlink(list.c_str()));
    ASSERT_EQ(0, world.rpm({"-e", "--nodeps", "sample-tool"}).status);
    r = silent(answers + "RASK_MODE=repair\n", args("old.log"));
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("old.log"));
    EXPECT_NE(std::string::npos, r.err.find("The repair leaves out what is not installed: Sample program")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("installed without what it needs: Extras needs Sample program")) << r.err;
    EXPECT_FALSE(recorded("sample-tool"));
    EXPECT_EQ("sample-docs\nsample-extras\n", read_file(list)) << "the run wrote what is installed now";

    /* a modify to the standard edition installs the program, removes the
       extras, and the records follow */
    r = silent(answers + "RASK_MODE=modify\nEDITION_CHOICE=1\n", args("modify.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_TRUE(recorded("sample-tool"));
    EXPECT_FALSE(recorded("sample-extras"));
    EXPECT_EQ("sample-tool\nsample-docs\n", read_file(list));
    /* the extras, never chosen since, are no part of a repair */
    r = silent(answers + "RASK_MODE=repair\n", args("standard.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("standard.log"));
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(recorded("sample-extras"));

    /* an uninstall takes the list with the other records */
    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", args("uninstall.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(list));
}

/* A copy of a package of the suite that was installed by hand elsewhere,
   of a component the installed edition does not hold: the uninstall takes
   the suite's own and warns of that copy once, with status 3. */
TEST_F(Sample, ACopyElsewhereIsOneWarning)
{
    route = "RPM";
    const std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "EDITION_CHOICE=1\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string hand = dir.file("hand");
    RunResult by_hand = world.rpm({"-i", "--nodeps", "--prefix=" + hand,
                                   dir.file("media/packages/sample-extras-1.0-1.noarch.rpm")});
    ASSERT_EQ(0, by_hand.status) << by_hand.err;
    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", args("uninstall.log"));
    EXPECT_EQ(3, r.status) << r.err << read_file(dir.file("uninstall.log"));
    const std::string warning =
        "Warning: sample-extras-1.0-1.noarch is installed in " + hand + ", not in " + target;
    EXPECT_NE(std::string::npos, r.err.find(warning)) << r.err;
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
    EXPECT_FALSE(recorded("sample-tool"));
    EXPECT_TRUE(recorded("sample-extras"));
}

/* A modify, repair or uninstall of a folder where nothing of the suite is
   installed is refused before anything changes, naming the folder; a
   repair that COMPONENTS narrows to what is not installed says so in one
   line. Records without their uninstall.ini still mean the suite is there:
   an install with another database is refused, one with the suite's own
   database goes on and writes them again. */
TEST_F(Sample, RunsWhereTheSuiteIsNotOrHasLostItsSettings)
{
    const std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    for (const char *mode : {"modify", "repair", "uninstall"}) {
        SCOPED_TRACE(mode);
        RunResult r = silent(answers + "RASK_MODE=" + mode + "\nCOMPONENTS=sample-extras\n",
                             install_args(std::string(mode) + ".log"));
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file(std::string(mode) + ".log"));
        EXPECT_NE(std::string::npos, r.err.find(std::string("Error: nothing to ") + mode +
                                                ": no component of the suite is installed in " + target +
                                                " (looked in "))
            << r.err;
        EXPECT_EQ("", database());
        EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    }

    RunResult r = silent(answers + "EDITION_CHOICE=1\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    r = silent(answers + "RASK_MODE=repair\nCOMPONENTS=sample-extras\n", args("narrow.log"));
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ("Error: nothing to repair: COMPONENTS names only what is not installed: sample-extras; installed and "
              "left as they are: sample-tool, sample-docs\n",
              r.err);

    const std::string ini = target + "/uninstall/uninstall.ini", other = dir.file("other-db");
    const std::string recorded = read_file(ini);
    ASSERT_EQ(0, unlink(ini.c_str()));
    mkdir(other.c_str(), 0755);
    std::vector<std::string> argv = args("other.log");
    argv.push_back("--NONRPM_DB_DIR=" + other);
    r = silent(answers + "EDITION_CHOICE=2\n", argv);
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("other.log"));
    EXPECT_NE(std::string::npos, r.err.find("Error: the suite's install records are in " + target +
                                            "/uninstall/components, without the uninstall.ini that names their "
                                            "route and database"))
        << r.err;
    EXPECT_FALSE(file_exists(other + "/korva_mvb_products.db"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra"));
    EXPECT_FALSE(file_exists(ini));

    r = silent(answers + "EDITION_CHOICE=2\n", install_args("own.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("own.log"));
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    EXPECT_EQ(recorded, read_file(ini));
}

/* One run per install folder: a run holds its folder to its end, so a
   second run on it, silent, is refused with a line naming the holder,
   whatever database it names; two installs started together into one
   folder with two databases never both end with 0. The lock leaves
   nothing behind. */
TEST_F(Sample, OneRunPerInstallFolder)
{
    const std::string db1 = dir.file("db1"), db2 = dir.file("db2");
    auto lines = [](const std::string &db) { return read_file(db + "/korva_mvb_products.db"); };
    auto install = [&](const std::string &log, const std::string &database) {
        std::vector<std::string> argv = args(log);
        argv.insert(argv.begin() + 1, {"--silent", dir.file("answers.cfg")});
        argv.insert(argv.end(), {"--NONRPM_DB_DIR=" + database, "--INSTALL_MODE=NONRPM"});
        RunOptions opts;
        opts.cwd = dir.path();
        return testutil::run(argv, opts);
    };
    testutil::write_file(dir.file("answers.cfg"), "EULA_ACCEPTED=yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=" + target + "\n");
    RunResult r = install("install.log", db1);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    {
        /* a console uninstall that asks whether to work where the suite
           is holds that folder while it asks */
        const std::string other = dir.file("other");
        mkdir(other.c_str(), 0755);
        std::vector<std::string> argv = args("held.log");
        argv.insert(argv.end(), {"--NONRPM_DB_DIR=" + db1, "--RASK_MODE=uninstall"});
        testutil::Pty p(argv, dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Folder [")) << p.pending();
        p.send(other + "\n");
        ASSERT_TRUE(p.expect("Work in " + target + " (yes/no) [yes]: ")) << p.pending();
        /* another database: the records refuse it before it waits for
           or takes any lock, and it makes nothing */
        r = install("second.log", db2);
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("second.log"));
        EXPECT_EQ("Error: the suite in " + target + " is recorded with INSTALL_MODE=NONRPM and NONRPM_DB_DIR=" + db1 +
                      " (" + target + "/uninstall/uninstall.ini); the command line names NONRPM_DB_DIR=" + db2 +
                      ": run the installer again with the recorded ones, or without naming them\n",
                  r.err);
        EXPECT_FALSE(file_exists(db2));
        /* the end of input at the question ends the run, nothing removed */
        p.send("\x04");
        ASSERT_TRUE(p.expect("standard input has ended, dialog moved_dialog gets no answer")) << p.pending();
        EXPECT_EQ(2, p.wait(60000)) << p.pending();
    }
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini.lock"));
    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", args("uninstall.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    testutil::write_file(dir.file("answers.cfg"), "EULA_ACCEPTED=yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=" + target + "\n");

    /* started together: one installs, the other is refused, by the lock or
       by the records the first wrote */
    RunResult one, two;
    std::thread first([&] { one = install("one.log", db1); });
    two = install("two.log", db2);
    first.join();
    EXPECT_EQ(2, one.status + two.status) << one.err << two.err;
    EXPECT_TRUE(one.status == 0 || two.status == 0) << one.err << two.err;
    const std::string &winner = one.status == 0 ? db1 : db2, &loser = one.status == 0 ? db2 : db1;
    EXPECT_NE(std::string::npos, lines(winner).find(":sample-tool:")) << lines(winner);
    EXPECT_EQ(std::string::npos, lines(loser).find(":sample-tool:")) << lines(loser);
    EXPECT_NE(std::string::npos, read_file(target + "/uninstall/uninstall.ini").find("NONRPM_DB_DIR=" + winner + "\n"));

    /* the uninstall leaves its marker, and no lock */
    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", args("last.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("last.log"));
    EXPECT_EQ("markers\n", testutil::run({"/bin/ls", "-A", target + "/uninstall"}).out);
}

/* The user's stop, on a terminal ("no" at Continue or at the agreement) or
   from an answer file that does not accept the agreement: nothing is
   installed or recorded, the run ends with 4 and one line says what
   stopped it. */
TEST_F(Sample, DeclinedRunsInstallNothingAndSayWhy)
{
    RunResult r = silent("EDITION_CHOICE=1\nRASK_INSTALL_DIR=" + target + "\n", install_args("install.log"));
    EXPECT_EQ(4, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("Stopped: the agreement was not accepted: the answer file does not give EULA_ACCEPTED=yes\n", r.err);
    /* the answer file's agreement is read as its question reads it: a
       misspelt word is refused naming the key, as its question would ask
       again, and an edition the page does not offer likewise */
    for (const char *given : {"EULA_ACCEPTED=yess", "EDITION_CHOICE=4"}) {
        r = silent(std::string(given) + "\nEULA_ACCEPTED=yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=" + target + "\n",
                   install_args("refused.log"));
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(0u, r.err.find("Error: the answer file " + dir.file("answers.cfg") + ", line 1: " + given +
                                 " is not an answer it takes: it takes "))
            << r.err;
    }
    const char *const prompts[] = {"Continue (yes/no) [yes]: ", "Accept the agreement (yes/no)"};
    struct {
        std::vector<std::string> answers; /* to the prompts in turn */
        const char *says;
    } cases[] = {
        {{"no"}, "Stopped: Continue was answered no"},
        {{"yes", "no"}, "Stopped: the agreement was not accepted"},
    };
    for (const auto &c : cases) {
        testutil::Pty p(install_args("declined.log"), dir.path());
        for (size_t i = 0; i < c.answers.size(); ++i) {
            ASSERT_TRUE(p.expect(prompts[i])) << p.pending();
            p.send(c.answers[i] + "\n");
        }
        ASSERT_TRUE(p.expect(c.says)) << p.pending();
        EXPECT_EQ(4, p.wait(60000)) << p.pending();
    }
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(database().empty()) << database();

    /* in another letter case it is that word, as on the terminal */
    r = silent("EULA_ACCEPTED=Yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=" + target + "\n", install_args("case.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("case.log"));
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
}

/* A console modify, repair or uninstall given no folder offers the one
   where the suite is installed, and the run works there. Typed another
   folder, it asks before it works where the suite is: "no" asks for the
   folder again, with nothing changed. */
TEST_F(Sample, ConsoleRunsOfTheInstalledSuiteOfferItsFolder)
{
    RunResult r = silent("EULA_ACCEPTED=yes\nEDITION_CHOICE=2\nRASK_INSTALL_DIR=" + target + "\n",
                         install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, unlink((target + "/bin/sample-extra").c_str()));
    const std::string other = dir.file("other");
    mkdir(other.c_str(), 0755);
    const std::string moved = "The suite is installed in " + target + ", not in " + other + ": this run works in " + target;
    struct {
        const char *mode;
        std::vector<std::string> answers; /* before the folder question */
        const char *works_there;          /* the answer when the typed folder is not the suite's */
    } cases[] = {
        {"repair", {"yes", "yes"}, "no"},
        {"uninstall", {"yes"}, "yes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> argv = args(std::string(c.mode) + ".log");
        argv.push_back("--NONRPM_DB_DIR=" + db);
        argv.push_back(std::string("--RASK_MODE=") + c.mode);
        testutil::Pty p(argv, dir.path());
        for (const std::string &answer : c.answers) {
            ASSERT_TRUE(p.expect("(yes/no)")) << p.pending();
            p.send(answer + "\n");
        }
        ASSERT_TRUE(p.expect("Folder [" + target + "]: ")) << p.pending();
        p.send(other + "\n");
        ASSERT_TRUE(p.expect(moved)) << p.pending();
        ASSERT_TRUE(p.expect("Work in " + target + " (yes/no) [yes]: ")) << p.pending();
        /* nothing has changed yet: the repair has not put the extras back */
        EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
        EXPECT_EQ(std::string(c.mode) == "uninstall", file_exists(target + "/bin/sample-extra"));
        p.send(std::string(c.works_there) + "\n");
        if (std::string(c.works_there) == "no") {
            ASSERT_TRUE(p.expect("Folder [" + target + "]: ")) << p.pending();
            p.send("\n");
        }
        EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file(std::string(c.mode) + ".log"));
        EXPECT_EQ(std::string::npos, p.pending().find("Work in ")) << p.pending();
        if (std::string(c.mode) == "repair") {
            EXPECT_TRUE(file_exists(target + "/bin/sample-extra"));
        }
    }
    /* the uninstall took everything */
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    EXPECT_TRUE(database().empty()) << database();
}

/* A modify on a terminal starts from what is installed: the full edition
   is offered, and Enter at every step changes nothing. */
TEST_F(Sample, ConsoleModifyWithEnterAtEveryStepChangesNothing)
{
    consoleModifyWithEnterAtEveryStep("EDITION_CHOICE=2\n", "2");
}

/* What is installed matches neither edition (the program and the extras,
   without the documentation): the modify offers it as it is, and Enter at
   every step changes nothing. */
TEST_F(Sample, ConsoleModifyOfASetThatIsNoEditionStartsFromIt)
{
    consoleModifyWithEnterAtEveryStep("EDITION_CHOICE=2\nCOMPONENTS=sample-tool;sample-extras\n", "3");
    EXPECT_FALSE(file_exists(target + "/doc/README"));
}

void Sample::consoleModifyWithEnterAtEveryStep(const std::string &edition, const std::string &offered)
{
    RunResult r = silent("EULA_ACCEPTED=yes\n" + edition + "RASK_INSTALL_DIR=" + target + "\n",
                         install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string state = database();
    std::vector<std::string> argv = args("modify.log");
    argv.insert(argv.end(), {"--NONRPM_DB_DIR=" + db, "--RASK_MODE=modify"});
    testutil::Pty p(argv, dir.path());
    ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.pending();
    p.send("\n");
    ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
    p.send("yes\n");
    ASSERT_TRUE(p.expect("Choose an edition [" + offered + "]: ")) << p.pending();
    p.send("\n");
    ASSERT_TRUE(p.expect("Folder [" + target + "]: ")) << p.pending();
    p.send("\n");
    EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file("modify.log"));
    EXPECT_EQ(std::string::npos, p.seen().find("Removing")) << p.seen();
    EXPECT_EQ(state, database());
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
}

/* A user whose own database is empty modifies, on a terminal, the suite
   installed with another database: the edition is offered before the
   folder is known; once the folder typed and its records are read, the
   edition installed there is offered again, and Enter changes nothing. */
TEST_F(Sample, ConsoleModifyOffersTheInstalledEditionOnceItKnowsTheFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the installer as another user, whose database folder is empty";
    testutil::TempDir open;
    const std::string copy = media_for_nobody(open, {"/target", "/db", "/home", "/tmp"}),
                      theirs = open.file("theirs");
    const std::vector<std::string> as_them = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                              "--clear-groups", copy};
    testutil::write_file(open.file("answers.cfg"),
                         "EULA_ACCEPTED=yes\nEDITION_CHOICE=2\nRASK_INSTALL_DIR=" + theirs + "/target\n");
    std::vector<std::string> argv = as_them;
    argv.insert(argv.end(), {"--silent", open.file("answers.cfg"), "--log_file", theirs + "/install.log",
                             "--TEMP_FOLDER", theirs + "/tmp", "--NONRPM_DB_DIR=" + theirs + "/db"});
    RunOptions opts;
    opts.cwd = "/";
    opts.env["HOME"] = theirs + "/home";
    RunResult r = testutil::run(argv, opts);
    ASSERT_EQ(0, r.status) << r.err << read_file(theirs + "/install.log");
    const std::string state = read_file(theirs + "/db/korva_mvb_products.db");

    argv = as_them;
    argv.insert(argv.end(), {"--log_file", theirs + "/modify.log", "--TEMP_FOLDER", theirs + "/tmp",
                             "--RASK_MODE=modify"});
    testutil::Pty p(argv, "/", {{"HOME", theirs + "/home"}});
    /* each prompt and what the user types */
    const std::pair<std::string, std::string> steps[] = {{"Continue (yes/no) [yes]: ", ""},
                                                         {"Accept the agreement (yes/no)", "yes"},
                                                         {"Choose an edition [1]: ", ""},
                                                         {"Folder [", theirs + "/target"},
                                                         {"Choose an edition [2]: ", ""}};
    for (const auto &step : steps) {
        ASSERT_TRUE(p.expect(step.first)) << p.pending();
        p.send(step.second + "\n");
    }
    EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(theirs + "/modify.log");
    EXPECT_NE(std::string::npos, p.seen().find("Nothing to modify")) << p.seen();
    EXPECT_EQ(std::string::npos, p.seen().find("Removing")) << p.seen();
    EXPECT_EQ(state, read_file(theirs + "/db/korva_mvb_products.db"));
    EXPECT_TRUE(file_exists(theirs + "/target/bin/sample-extra"));
    EXPECT_FALSE(file_exists(theirs + "/home/korva/korva_mvb_products.db"));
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
    testutil::write_nonrpm_notes(list, "sample-legacy", file, old);
    testutil::write_file(db + "/korva_mvb_products.db", "<:sample-legacy:" + file + ":" + old + ":" + list + ":>\n");

    RunResult r =
        silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_FALSE(file_exists(old + "/sample-old"));
    EXPECT_EQ(std::string::npos, database().find("sample-legacy")) << database();
    EXPECT_NE(std::string::npos, database().find(":sample-tool:")) << database();
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-extra")) << "the standard edition leaves the extras out";
}

/* As root, nothing another user could have written is run or followed:
   a database folder others can write to is refused before it is read, on
   the RPM route too; in a database of root's, a record whose install
   folder is another user's, or open to all, keeps its planted PREUN from
   running when the coexistence step would remove it. The run ends with 2,
   the old program stays, and the suite does not go in. */
TEST_F(Sample, RootRunsNothingAnotherUserCouldHaveWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the check is root's";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    const std::string file = "sample-legacy-0.9-1.noarch.rpm", ran = dir.file("preun.out");
    struct Case {
        std::string route, db, old;
        bool theirs; /* the database's files and the old folder are nobody's */
        std::string says;
    } const cases[] = {
        {"RPM", dir.file("shared"), dir.file("old1"), true,
         "Error: the non-RPM database folder " + dir.file("shared") +
             " cannot be used: other users can write to it (owner root, mode 0777); give the installer a folder of "
             "its own with --NONRPM_DB_DIR\n"},
        {"NONRPM", db, dir.file("old2"), true,
         "its PREUN scriptlet " + dir.file("old2") + "/.scripts/PREUN." + file + " is not root's own: its folder " +
             dir.file("old2") + "/.scripts cannot be trusted: the folder " + dir.file("old2") +
             " above it belongs to another user"},
        {"NONRPM", db, dir.file("open"), false,
         "its PREUN scriptlet " + dir.file("open") + "/.scripts/PREUN." + file + " is not root's own: its folder " +
             dir.file("open") + "/.scripts cannot be trusted: other users can change the folder " +
             dir.file("open") + " above it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.old);
        mkdir(c.db.c_str(), 0755);
        mkdir(c.old.c_str(), 0755);
        mkdir((c.old + "/.scripts").c_str(), 0755);
        testutil::write_file(c.old + "/.scripts/SUMMARY." + file, "The old sample program");
        testutil::write_file(c.old + "/.scripts/PREUN." + file, "#!/bin/sh\nid > '" + ran + "'\n", 0755);
        testutil::write_file(c.old + "/sample-old", "old\n");
        std::string list = c.db + "/." + file + "_010126_000000.log";
        testutil::write_file(list, c.old + "/sample-old\n");
        testutil::write_nonrpm_notes(list, "sample-legacy", file, c.old);
        testutil::write_file(c.db + "/korva_mvb_products.db",
                             "<:sample-legacy:" + file + ":" + c.old + ":" + list + ":>\n");
        if (c.theirs) {
            /* the open database folder is root's; what is in it is theirs */
            std::string chown = "chown -R nobody '" + c.old + "'";
            if (c.db != db)
                chown += " '" + c.db + "' && chown root '" + c.db + "'";
            ASSERT_EQ(0, system(chown.c_str()));
        }
        if (c.db != db || !c.theirs) {
            ASSERT_EQ(0, chmod((c.db != db ? c.db : c.old).c_str(), 0777));
        }

        std::vector<std::string> argv = args("install.log");
        argv.insert(argv.end(), {"--NONRPM_DB_DIR=" + c.db, "--INSTALL_MODE=" + c.route});
        RunResult r = silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", argv);
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_FALSE(file_exists(ran)) << read_file(ran);
        EXPECT_EQ("old\n", read_file(c.old + "/sample-old"));
        EXPECT_TRUE(file_exists(c.old + "/.scripts/PREUN." + file));
        EXPECT_NE(std::string::npos, read_file(c.db + "/korva_mvb_products.db").find(":sample-legacy:"));
        EXPECT_NE(0, world.rpm({"-q", "sample-tool"}).status);
        EXPECT_EQ(std::string::npos, read_file(c.db + "/korva_mvb_products.db").find(":sample-tool:"));
        EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    }
}

/* One folder, one name: a database folder given relative, with a trailing
   slash, is recorded by its real absolute name, so a run started in
   another folder finds the suite; a folder reached through a link is the
   folder itself. */
TEST_F(Sample, RelativeAndLinkedFoldersAreRecordedByTheirRealNames)
{
    std::string o5 = dir.file("o5");
    mkdir(o5.c_str(), 0755);
    ASSERT_EQ(0, symlink(o5.c_str(), dir.file("o5link").c_str()));
    /* an existing folder, as the folder question asks */
    mkdir((o5 + "/relinst").c_str(), 0755);
    std::vector<std::string> argv = args("install.log");
    argv.push_back("--NONRPM_DB_DIR=db/");
    testutil::write_file(dir.file("answers.cfg"), "EULA_ACCEPTED=yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=relinst\n");
    argv.insert(argv.begin() + 1, {"--silent", dir.file("answers.cfg")});
    RunOptions opts;
    opts.cwd = dir.file("o5link");
    RunResult r = testutil::run(argv, opts);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + o5 + "/db\n",
              read_file(o5 + "/relinst/uninstall/uninstall.ini"));
    std::string records = read_file(o5 + "/db/korva_mvb_products.db");
    EXPECT_EQ(std::string::npos, records.find("//")) << records;
    EXPECT_EQ(std::string::npos, records.find("o5link")) << records;
    EXPECT_NE(std::string::npos, records.find(":" + o5 + "/relinst:" + o5 + "/db/.sample-tool")) << records;

    /* from another folder, through the link, without the database: the
       records name it */
    argv = args("uninstall.log");
    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + dir.file("o5link/relinst") + "\n", argv);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", read_file(o5 + "/db/korva_mvb_products.db"));
    EXPECT_FALSE(file_exists(o5 + "/relinst/bin/sample-hello"));
}


/* The engine's own values, entry by entry and character by character: a
   character a command could not carry safely, and ':' in a folder the
   non-RPM records hold, is refused with 2 and one line naming the key and
   the character before anything is made (command line and answer file),
   or asked again on the terminal, where a folder with a space and
   non-ASCII letters then installs, and is uninstalled. */
TEST_F(Sample, EngineValuesAreRefusedWhereTheyEnter)
{
    struct Bad {
        std::string c, shown;
    };
    std::vector<Bad> bad;
    for (char c : std::string("$`%'\";|&<>()*?[]{}!\\"))
        bad.push_back({std::string(1, c), std::string("'") + c + "'"});
    const Bad line_break{"\n", "a line break"}, tab{"\t", "a tab"}, control{"\x01", "the control character 0x01"},
        colon{":", "':'"};
    const std::vector<std::string> records_keys = {"RASK_INSTALL_DIR", "NONRPM_DB_DIR"};
    struct Entry {
        const char *from; /* "option" or "answers" */
        const char *key;
    } entries[] = {
        {"option", "NONRPM_DB_DIR"},    {"option", "TEMP_FOLDER"},  {"answers", "RASK_INSTALL_DIR"},
        {"answers", "NONRPM_DB_DIR"},   {"answers", "PACKAGE_DIR"}, {"answers", "TEMP_FOLDER"},
        {"answers", "tmp_dir"},         {"answers", "SU_LOGIN"},
    };
    const std::string good = "EULA_ACCEPTED=yes\nEDITION_CHOICE=2\nRASK_INSTALL_DIR=" + target + "\n";
    auto empty = [](const std::string &folder) { return testutil::folder_entries(folder); };
    for (const Entry &e : entries) {
        std::vector<Bad> chars = bad;
        chars.push_back(tab);
        chars.push_back(control);
        /* a line of the answer file cannot hold a line break */
        if (std::string(e.from) == "option")
            chars.push_back(line_break);
        if (std::find(records_keys.begin(), records_keys.end(), e.key) != records_keys.end())
            chars.push_back(colon);
        for (const Bad &b : chars) {
            SCOPED_TRACE(std::string(e.from) + " " + e.key + " " + b.shown);
            const std::string value = std::string(e.key) == "SU_LOGIN" ? "us" + b.c + "er" : dir.file("v" + b.c + "x");
            std::vector<std::string> argv = install_args("refused.log");
            std::string answers = std::string(e.key) == "RASK_INSTALL_DIR" ? good.substr(0, good.find("RASK_")) : good;
            if (std::string(e.from) == "option") {
                /* in place of the value install_args gives */
                for (size_t i = 0; i < argv.size(); ++i)
                    if (argv[i] == std::string("--") + e.key)
                        argv[i + 1] = value;
                    else if (argv[i].rfind(std::string("--") + e.key + "=", 0) == 0)
                        argv[i] = std::string("--") + e.key + "=" + value;
            } else {
                answers += std::string(e.key) + "=" + value + "\n";
            }
            RunResult r = silent(answers, argv);
            std::string given;
            for (const std::string &a : argv)
                given += " " + a;
            EXPECT_EQ(2, r.status) << r.err << given;
            EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(std::string(e.key) + " holds " + b.shown)) << r.err;
            EXPECT_FALSE(file_exists(value));
            EXPECT_EQ("", empty(target));
            EXPECT_EQ("", empty(db));
        }
    }

    /* the environment: a user's default database is below HOME */
    if (geteuid() == 0) {
        testutil::TempDir open;
        const std::string copy = media_for_nobody(open, {"/target"}), theirs = open.file("theirs");
        testutil::write_file(open.file("answers.cfg"), "EULA_ACCEPTED=yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=" +
                                                           theirs + "/target\n");
        for (const Bad &b : {bad[0], colon}) {
            SCOPED_TRACE("HOME " + b.shown);
            const std::string home = theirs + "/h" + b.c + "me";
            RunOptions opts;
            opts.cwd = "/";
            opts.env["HOME"] = home;
            RunResult r = testutil::run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy,
                                         "--silent", open.file("answers.cfg"), "--log_file", theirs + "/install.log",
                                         "--TEMP_FOLDER", theirs + "/tmp"},
                                        opts);
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("NONRPM_DB_DIR holds " + b.shown)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("below HOME")) << r.err;
            EXPECT_FALSE(file_exists(home));
            EXPECT_FALSE(file_exists(theirs + "/target/bin"));
        }
    }

    /* on the terminal, each refused folder (there, so the page's own check
       passes) is asked again; then the folder with a space and non-ASCII
       letters is taken */
    const std::string mine = dir.file("My Suite \xc3\xa9t\xc3\xa9");
    mkdir(mine.c_str(), 0755);
    {
        testutil::Pty p(install_args("install.log"), dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.seen();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Choose an edition")) << p.pending();
        p.send("2\n");
        std::vector<Bad> typed = bad;
        typed.push_back(control);
        typed.push_back(colon);
        ASSERT_TRUE(p.expect("Folder [")) << p.pending();
        for (const Bad &b : typed) {
            SCOPED_TRACE(b.shown);
            const std::string folder = dir.file("t" + b.c + "y");
            mkdir(folder.c_str(), 0755);
            p.send(folder + "\n");
            ASSERT_TRUE(p.expect("The answer is refused")) << p.pending();
            ASSERT_TRUE(p.expect("Folder [")) << p.pending();
            /* the line as it was written, before the terminal wrapped it */
            std::string seen = p.seen();
            seen.erase(std::remove(seen.begin(), seen.end(), '\r'), seen.end());
            std::replace(seen.begin(), seen.end(), '\n', ' ');
            EXPECT_NE(std::string::npos, seen.find("RASK_INSTALL_DIR holds " + b.shown)) << seen;
            EXPECT_EQ("", empty(folder));
        }
        p.send(mine + "\n");
        ASSERT_TRUE(p.expect("Sample Suite is ready", 60000)) << p.pending();
        p.send("\n");
        EXPECT_EQ(0, p.wait(60000)) << p.pending() << read_file(dir.file("install.log"));
    }
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({mine + "/bin/sample-extra"}).out);
    EXPECT_NE(std::string::npos, database().find(":" + mine + ":")) << database();
    RunResult r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + mine + "\n", args("uninstall.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(mine + "/bin/sample-extra"));
    EXPECT_EQ(std::string::npos, database().find("sample-")) << database();
}

/* A user other than root without HOME has no folder for the non-RPM
   database: the run says so and ends with 2, unless it is given one. */
TEST_F(Sample, AUserWithoutHomeNamesTheDatabaseFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the installer as another user";
    testutil::TempDir open;
    const std::string copy = media_for_nobody(open, {"/target"}), theirs = open.file("theirs");
    testutil::write_file(open.file("answers.cfg"),
                         "EULA_ACCEPTED=yes\nEDITION_CHOICE=1\nRASK_INSTALL_DIR=" + theirs + "/target\n");
    RunOptions opts;
    opts.cwd = "/";
    opts.unset = {"HOME"};
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string says;
    } const cases[] = {
        {{}, 2,
         "Error: HOME is not set, so the non-RPM database has no folder of this user's; give one with "
         "--NONRPM_DB_DIR\n"},
        {{"--NONRPM_DB_DIR=" + theirs + "/db"}, 0, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         copy, "--silent", open.file("answers.cfg"), "--log_file",
                                         theirs + "/install.log", "--TEMP_FOLDER", theirs + "/tmp"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r = testutil::run(argv, opts);
        EXPECT_EQ(c.status, r.status) << r.err << read_file(theirs + "/install.log");
        EXPECT_EQ(c.says, r.err);
        EXPECT_EQ(c.status == 0, file_exists(theirs + "/target/bin/sample-hello"));
    }
    EXPECT_FALSE(file_exists("/korva"));
    EXPECT_NE(std::string::npos, read_file(theirs + "/db/korva_mvb_products.db").find(":sample-tool:"));
}

/* The old program and an unrelated newer one whose name starts the same,
   in the non-RPM database: the dialog lists only the old one and says it
   will be removed; it is removed only right before the install loop, so
   declining the dialog or stopping at a later question removes nothing; a
   removal that fails names the package and why. */
TEST_F(Sample, ConflictingSoftwareIsRemovedOnlyOnceTheInstallGoesOn)
{
    std::string records = installed_elsewhere("sample-legacy", "0.9") + installed_elsewhere("sample-legacyware", "5.0");
    auto there = [&](const std::string &name) { return file_exists(dir.file("old-" + name + "/" + name)); };
    const char *question = "Number to change, 0 to go on and remove what is listed, no to stop: ";
    struct Case {
        const char *what;
        const char *answer; /* to the conflicting-software question */
        bool stop_at_folder;
    } cases[] = {{"declined", "no", false}, {"stopped at the folder question", "0", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::write_file(db + "/korva_mvb_products.db", records);
        testutil::Pty p(install_args("coex.log"), dir.path());
        ASSERT_TRUE(p.expect("Continue (yes/no) [yes]: ")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("Accept the agreement (yes/no)")) << p.pending();
        p.send("yes\n");
        ASSERT_TRUE(p.expect("This older software is removed before the install:")) << p.pending();
        ASSERT_TRUE(p.expect(question)) << p.pending();
        EXPECT_NE(std::string::npos, p.seen().find("    Package sample-legacy\r\n")) << p.seen();
        EXPECT_EQ(std::string::npos, p.seen().find("sample-legacyware")) << p.seen();
        p.send(std::string(c.answer) + "\n");
        if (c.stop_at_folder) {
            ASSERT_TRUE(p.expect("Choose an edition")) << p.pending();
            p.send("1\n");
            ASSERT_TRUE(p.expect("Folder [")) << p.pending();
            p.send("\x03");
            ASSERT_TRUE(p.expect("Interrupt install process?(Yes/No)[No]: ")) << p.pending();
            p.send("Yes\n");
        } else {
            ASSERT_TRUE(p.expect("Stopped: the removal of the conflicting software was declined")) << p.pending();
        }
        EXPECT_EQ(4, p.wait(60000)) << p.pending();
        EXPECT_TRUE(there("sample-legacy"));
        EXPECT_TRUE(there("sample-legacyware"));
        EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    }

    /* declined in the answer file as on the terminal: the run stops with
       4 and says why, and nothing is removed */
    testutil::write_file(db + "/korva_mvb_products.db", records);
    RunResult r = silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nCOEX_PICK=no\nRASK_INSTALL_DIR=" + target + "\n",
                         install_args("declined.log"));
    EXPECT_EQ(4, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Stopped: the removal of the conflicting software was declined")) << r.err;
    EXPECT_TRUE(there("sample-legacy"));
    EXPECT_TRUE(there("sample-legacyware"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));

    /* a removal that fails stops the run before the install, naming the
       package and the cause; the unrelated package stays */
    testutil::write_file(db + "/korva_mvb_products.db", records);
    /* (its file gone: a proven record whose files are not where it says) */
    const std::string legacy = dir.file("old-sample-legacy/sample-legacy");
    ASSERT_EQ(0, unlink(legacy.c_str()));
    r =
        silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", install_args("failed.log"));
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: the conflicting software sample-legacy could not be removed: ")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("its removal failed")) << r.err;
    EXPECT_TRUE(there("sample-legacyware"));
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    testutil::write_file(legacy, "old\n");

    /* whole, the install removes the old program alone, then installs */
    testutil::write_file(db + "/korva_mvb_products.db", records);
    testutil::write_file(db + "/.sample-legacy-0.9-1.noarch.rpm_010126_000000.log",
                         dir.file("old-sample-legacy/sample-legacy") + "\n");
    r = silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", install_args("ok.log"));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(there("sample-legacy"));
    EXPECT_TRUE(there("sample-legacyware"));
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
}

/* Nothing is removed before what goes in is in hand: with one byte of a
   package's payload changed, neither the conflicting software nor a
   modify's removals go, the run ends with 2, and its line names the
   damaged file and says that nothing was removed. */
TEST_F(Sample, NothingIsRemovedBeforeWhatGoesInIsChecked)
{
    std::string packages = dir.file("media/packages");
    auto damage = [&](const std::string &file) {
        std::string path = packages + "/" + file;
        std::string bytes = read_file(path);
        std::string kept = bytes;
        bytes[bytes.size() - 10] ^= 0x01;
        testutil::write_file(path, bytes);
        return [path, kept] { testutil::write_file(path, kept); };
    };
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";

    /* the install: the old program stays */
    testutil::write_file(db + "/korva_mvb_products.db", installed_elsewhere("sample-legacy", "0.9"));
    auto mend = damage("sample-tool-1.0-1.noarch.rpm");
    RunResult r = silent(answers + "EDITION_CHOICE=1\n", install_args("coex.log"));
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: the conflicting software is not removed: the package file " + packages +
                             "/sample-tool-1.0-1.noarch.rpm of Sample program is damaged: "))
        << r.err;
    EXPECT_TRUE(file_exists(dir.file("old-sample-legacy/sample-legacy")));
    EXPECT_NE(std::string::npos, database().find(":sample-legacy:")) << database();
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    mend();

    /* the modify from the docs to the extras: the docs stay */
    r = silent(answers + "EDITION_CHOICE=1\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err;
    damage("sample-extras-1.0-1.noarch.rpm");
    r = silent(answers + "RASK_MODE=modify\nCOMPONENTS=sample-tool;sample-extras\n", args("modify.log"));
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: the modify removes nothing: the package file " + packages +
                             "/sample-extras-1.0-1.noarch.rpm of Extras is damaged: "))
        << r.err;
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_NE(std::string::npos, database().find(":sample-docs:")) << database();
}

/* A coexistence rule that matches one of the suite's own packages (here
   sample-tool at the media's version, installed in another folder) is a
   package mistake: the packaging mode refuses it, naming the rule and the
   package; where it cannot tell (the pattern takes a value of the run),
   the run leaves that package, says so, and removes the rest of what the
   rules name. */
TEST_F(Sample, ARuleThatMatchesTheSuitesOwnPackageLeavesIt)
{
    testutil::TempDir copy;
    ASSERT_EQ(0, system(("cp -r '" + std::string(RASK_SOURCE_DIR) + "/examples' '" + copy.path() + "/'").c_str()));
    std::string rules = copy.file("examples/suite/coex.xml");
    const std::string original = read_file(rules);
    auto build_with = [&](const std::string &pattern) {
        std::string text = original;
        text.replace(text.find("</root>"), 0,
                     "  <filter type=\"common\" rpm_name=\"" + pattern +
                         "\"><action uninstall=\"required\"/></filter>\n");
        testutil::write_file(rules, text);
        return testutil::run({"/bin/bash", copy.file("examples/build.sh"), "suite", RASK_BINARY_DIR,
                              dir.file("media")});
    };
    RunResult built = build_with("tool");
    EXPECT_EQ(2, built.status) << built.out << built.err;
    EXPECT_NE(std::string::npos, built.err.find("coex.xml: the coexistence rule rpm_name=\"tool\" matches "
                                                "sample-tool-1.0-1.noarch, one of the suite's own packages"))
        << built.err;
    /* the BOM gives product.ini's checksum: changed with it */
    std::string ini = copy.file("examples/suite/product.ini"), bom = copy.file("examples/suite/internal.bom");
    std::string old_sum = testutil::run({"/usr/bin/cksum", ini}).out;
    testutil::write_file(ini, read_file(ini) + "OWN_RULE=tool\n");
    std::string new_sum = testutil::run({"/usr/bin/cksum", ini}).out;
    std::string entries = read_file(bom);
    old_sum = old_sum.substr(0, old_sum.find(' '));
    ASSERT_NE(std::string::npos, entries.find(old_sum));
    entries.replace(entries.find(old_sum), old_sum.size(), new_sum.substr(0, new_sum.find(' ')));
    testutil::write_file(bom, entries);
    built = build_with("${OWN_RULE}");
    ASSERT_EQ(0, built.status) << built.out << built.err;
    testutil::write_file(db + "/korva_mvb_products.db",
                         installed_elsewhere("sample-tool", "1.0") + installed_elsewhere("sample-legacy", "0.9"));
    RunResult r =
        silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", install_args("install.log"));
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("Warning: a coexistence rule (coex.xml) matches sample-tool-1.0-1, one of "
                                            "the suite's own packages: it is not removed"))
        << r.err;
    EXPECT_TRUE(file_exists(dir.file("old-sample-tool/sample-tool")));
    EXPECT_FALSE(file_exists(dir.file("old-sample-legacy/sample-legacy")));
    EXPECT_NE(std::string::npos,
              database().find(":sample-tool:sample-tool-1.0-1.noarch.rpm:" + dir.file("old-sample-tool") + ":"))
        << database();
    EXPECT_EQ(std::string::npos, database().find(":sample-legacy:")) << database();
}

/* On the RPM route the conflicts are looked for in the rpm database,
   although the sample's product.ini says IS_RPM=no: the old program is
   erased before the install, the unrelated newer package stays. */
TEST_F(Sample, OnTheRpmRouteConflictsAreLookedForInTheRpmDatabase)
{
    route = "RPM";
    for (const char *name : {"sample-legacy", "sample-legacyware"}) {
        testutil::RpmSpec spec;
        spec.name = name;
        spec.version = std::string(name) == "sample-legacy" ? "0.9" : "5.0";
        spec.prefixes = {dir.file(std::string("old-") + name)};
        spec.files = {{dir.file(std::string("old-") + name + "/" + name), "old\n"}};
        std::string rpm = world.build(spec);
        RunResult installed = world.rpm({"-i", "--nodeps", rpm});
        ASSERT_EQ(0, installed.status) << installed.err;
    }
    RunResult r =
        silent("EDITION_CHOICE=1\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(0, world.rpm({"-q", "sample-legacy"}).status);
    EXPECT_EQ(0, world.rpm({"-q", "sample-legacyware"}).status);
    EXPECT_TRUE(recorded("sample-tool"));
}

/* What a new user may get wrong: the route and root install are the
   package's to choose; installing twice, and a modify whose COMPONENTS has a
   typo, end with 2 and one line, and change nothing; so does a mistyped
   option, which the package's option rules refuse. */
TEST_F(Sample, RunsThatCannotDoWhatTheyAreAskedFor)
{
    route = "";
    std::string answers = "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n";
    RunResult r = silent(answers + "EDITION_CHOICE=1\n", install_args("install.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
              read_file(target + "/uninstall/uninstall.ini"));
    std::string installed = database();

    /* a repeated install has nothing left to do: done */
    std::vector<std::string> again = args("again.log");
    again.push_back("--NONRPM_DB_DIR=" + db);
    r = silent(answers + "EDITION_CHOICE=1\n", again);
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("again.log"));
    EXPECT_NE(std::string::npos, r.out.find("Nothing to install: every chosen component is installed already"));
    EXPECT_EQ(installed, database());

    struct {
        const char *answers;
        std::vector<std::string> options;
        const char *says;
    } cases[] = {
        {"RASK_MODE=modify\nCOMPONENTS=sample-tool;sampel-docs\n", {},
         "Error: COMPONENTS names what the suite does not have: sampel-docs"},
        {"EDITION_CHOICE=3\n", {},
         "Error: the answer file's EDITION_CHOICE=3 is not an answer an install takes: \"As installed\" keeps what a "
         "modify finds installed; an install takes 1 or 2; the log "},
        {"EDITION_CHOICE=1\nINSTALL_MODE=NONRPN\n", {}, "INSTALL_MODE=NONRPN is not an answer it takes: it takes RPM or NONRPM; nothing is changed"},
        {"RASK_MODE=uninstall\n", {"--INSTAL_MODE=NONRPM"}, "Error: invalid option -- INSTAL_MODE\n"},
        {"RASK_MODE=uninstall\n", {"--NONRPM_DB_DIR"}, "Error: invalid option -- NONRPM_DB_DIR\n"},
    };
    for (const auto &c : cases) {
        /* the test's own database, never the machine's, unless the case is
           about the option itself */
        std::vector<std::string> argv = args("again.log");
        if (c.options.empty() || c.options[0].rfind("--NONRPM_DB_DIR", 0) != 0)
            argv.push_back("--NONRPM_DB_DIR=" + db);
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        r = silent(answers + c.answers, argv);
        EXPECT_EQ(2, r.status) << c.answers << read_file(dir.file("again.log"));
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_EQ(installed, database()) << c.answers;
        EXPECT_TRUE(file_exists(target + "/doc/README")) << c.answers;
    }

    /* an answer file without a folder means the suite's default folder */
    std::vector<std::string> defaults = args("default.log");
    defaults.push_back("--NONRPM_DB_DIR=" + db);
    r = silent("EULA_ACCEPTED=yes\nCOMPONENTS=sampel-docs\n", defaults);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos,
              read_file(dir.file("default.log")).find("key \"RASK_INSTALL_DIR\" with value \"/opt/sample_suite\""))
        << read_file(dir.file("default.log"));

    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", args("uninstall.log"));
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_TRUE(database().empty()) << database();
    /* nothing left: the records went with the suite, and the line says
       where it looked */
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    std::vector<std::string> emptied = args("uninstall.log");
    emptied.push_back("--NONRPM_DB_DIR=" + db);
    r = silent("RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n", emptied);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Error: nothing to uninstall: no component of the suite is installed in " + target +
                  " (looked in the non-RPM database folder " + db + ")\n",
              r.err);
}

} // namespace

/* The installer's own files carry the checksums the packaging mode
   recorded for them: one changed byte in a shell function or a module
   document is told as a damaged installer naming the entry, in one line,
   and nothing of the run goes on. */
/* An installer its user may run but not read (mode 0711): the second
   line names the program file and why. */
TEST_F(Sample, AnInstallerThatCannotBeReadSaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the installer as another user";
    /* the 32-bit build runs here through an emulator, which must read a
       program to run it */
    if (sizeof(void *) == 4)
        GTEST_SKIP() << "an emulator must read a program to run it";
    testutil::TempDir open;
    ASSERT_EQ(0, chmod(open.path().c_str(), 0755));
    const std::string copy = open.file("my_installer");
    testutil::concat_files(copy, {installer}, 0711);
    ASSERT_EQ(0, chmod(copy.c_str(), 0711));
    RunOptions opts;
    opts.cwd = "/";
    RunResult r = testutil::run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy, "--help"},
                                opts);
    EXPECT_EQ(2, r.status) << r.err;
    /* (nobody has no folder for a log here: that is said first) */
    EXPECT_NE(std::string::npos,
              r.err.find("Fatal error: it'a not a valid package.\n" + copy + ": it cannot be read: Permission denied\n"))
        << r.err;
}

TEST_F(Sample, ADamagedInstallerRunsNothing)
{
    struct Case {
        const char *entry, *inside;
    } cases[] = {{"sample_functions.sh", "ZE_SAMPLE_WORD_COUNT=$#"}, {"products.xml", "<!-- The products list"}};
    std::string bytes = read_file(installer);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        std::string damaged = bytes;
        size_t at = damaged.rfind(c.inside);
        ASSERT_NE(std::string::npos, at);
        damaged[at + 5] ^= 0x20;
        std::string copy = dir.file("media/damaged");
        testutil::write_file(copy, damaged, 0755);
        std::vector<std::string> argv = install_args(std::string(c.entry) + ".log");
        argv[0] = copy;
        RunResult r = silent("EDITION_CHOICE=2\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n", argv);
        EXPECT_EQ(2, r.status) << r.err;
        std::string line = "Error: the package is damaged: the entry " + std::string(c.entry) +
                           " of component _internal_ in '" + copy + "' has the checksum ";
        EXPECT_EQ(0u, r.err.find(line)) << r.err;
        EXPECT_EQ(r.err.size(), r.err.find('\n') + 1) << "one line\n" << r.err;
        EXPECT_EQ("", testutil::run({"/usr/bin/find", target, "-mindepth", "1"}).out);
        EXPECT_TRUE(database().empty()) << database();
    }
}
