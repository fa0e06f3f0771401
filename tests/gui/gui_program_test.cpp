/* The graphical installer as a user runs it: the sample suite's media built
   with examples/build.sh as the README says (the store appended to
   installer_gui, the packages folder beside it, the tour's layer package in
   the folder above), run with no display, and on a virtual X server driven with
   the keyboard (xdotool) through its whole install and uninstall wizards. */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "nonrpm_db.h"
#include "package.h"
#include "rpm_fixture.h"
#include "testutil.h"

using testutil::file_exists;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::read_file;

namespace {

class GuiProgram : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string build = std::string(RASK_SOURCE_DIR) + "/examples/build.sh";
        for (const std::vector<std::string> &argv :
             {std::vector<std::string>{"/bin/bash", build, "tour", RASK_BINARY_DIR, dir.file("media")},
              std::vector<std::string>{"/bin/bash", build, "suite", RASK_BINARY_DIR, dir.file("media/bin"),
                                       INSTALLER_GUI}}) {
            RunResult r = testutil::run(argv);
            ASSERT_EQ(0, r.status) << r.out << r.err;
        }
        mkdir(dir.file("tmp").c_str(), 0700);
        /* the folder the driver types into the folder fields */
        mkdir(dir.file("target").c_str(), 0755);
        mkdir(dir.file("db").c_str(), 0755);
    }

    /* The installer on a fresh X server, driven through the wizard of the
       mode; each run has a temporary folder and a log of its own. */
    RunResult underXvfb(RunOptions opts, const std::string &mode, std::vector<std::string> more = {})
    {
        opts.unset.push_back("QT_QPA_PLATFORM");
        opts.unset.push_back("DISPLAY");
        opts.env["PATH"] = dir.file("openers") + ":" + getenv("PATH");
        /* as root the run looks programs up in the system's folders only:
           the test's opener is named by its path */
        if (geteuid() == 0)
            opts.env["DEFAULT_BROWSER"] = dir.file("openers/xdg-open");
        opts.env["DRIVE_MODE"] = mode;
        opts.timeout_seconds = 240;
        std::vector<std::string> argv = testutil::xvfb_run_argv(screen);
        if (private_default_db) {
            /* the default database of the run, never the machine's: root's
               /opt/korva in a mount namespace of its own over an empty /opt,
               a user's ~/korva in a home of the test's */
            if (geteuid() == 0)
                argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                           "mount -t tmpfs tmpfs /opt && exec \"$@\"", "sh"});
            mkdir(dir.file("home").c_str(), 0700);
            opts.env["HOME"] = dir.file("home");
        }
        for (const std::string &a :
             {std::string(RASK_SOURCE_DIR) + "/tests/gui/drive_sample_suite.sh", installer, dir.path()})
            argv.push_back(a);
        for (const std::string &a : args(mode))
            argv.push_back(a);
        argv.insert(argv.end(), more.begin(), more.end());
        return testutil::run(argv, opts);
    }

    std::vector<std::string> args(const std::string &run)
    {
        mkdir(dir.file("tmp/" + run).c_str(), 0700);
        return {"--log_file", dir.file(run + ".log"), "--TEMP_FOLDER", dir.file("tmp/" + run),
                "--SPLASHSCREEN_PATH=" + std::string(RASK_SOURCE_DIR) + "/examples/suite/splash.png"};
    }

    /* The installer run silently from the answer file, on the test's
       database, with no display; its log is LOG.log. */
    RunResult silently(const std::string &answers, const std::string &log)
    {
        std::vector<std::string> argv = {installer, "--silent", answers, "--NONRPM_DB_DIR=" + dir.file("db")};
        for (const std::string &a : args(log))
            argv.push_back(a);
        RunOptions silent;
        silent.unset = {"DISPLAY", "QT_QPA_PLATFORM"};
        return testutil::run(argv, silent);
    }

    /* The suite installed into the target from answers that accept the
       agreement, with these lines added. */
    RunResult installSilently(const std::string &more, const std::string &log)
    {
        testutil::write_file(dir.file("answers.cfg"), "EULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + target + "\n" + more);
        return silently(dir.file("answers.cfg"), log);
    }

    /* The full edition installed silently: the file list of the package's
       record ("" after a failure, which is reported). */
    std::string fullEditionList(const std::string &package)
    {
        RunResult r = installSilently("EDITION_CHOICE=2\n", "install");
        const std::string records = database();
        size_t at = records.find("<:" + package + ":");
        if (r.status != 0 || at == std::string::npos) {
            ADD_FAILURE() << r.status << r.err << read_file(dir.file("install.log")) << records;
            return "";
        }
        std::string line = records.substr(at, records.find('\n', at) - at);
        line.erase(line.size() - 2);
        return line.substr(line.rfind(':') + 1);
    }

    void cancelDuringTheRemoval(const std::string &mode, const std::string &select,
                                const std::vector<std::string> &removal);

    /* The sample's packages built again into the media, each of those
       given with a scriptlet of the section (%preun, %post) that notes its
       start in preun.started or post.started and waits for the test's gate
       file (a minute at most). */
    void packagesWaitingForTheGate(const std::string &section, const std::vector<std::string> &packages)
    {
        const std::string rpm = std::string(RASK_SOURCE_DIR) + "/examples/suite/rpm";
        mkdir(dir.file("rpm").c_str(), 0755);
        std::string spec = read_file(rpm + "/sample-packages.rpmbuild");
        for (const std::string &package : packages)
            spec += "\n%" + section + (package == "sample-tool" ? "" : " -n " + package) + "\necho " + package +
                    " >> '" + dir.file(section + ".started") + "'\ni=0; while [ ! -e '" + dir.file("gate") +
                    "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n";
        testutil::write_file(dir.file("rpm/sample-packages.rpmbuild"), spec);
        testutil::write_file(dir.file("rpm/build.sh"), read_file(rpm + "/build.sh"));
        RunResult r = testutil::run({"/bin/bash", dir.file("rpm/build.sh"), dir.file("media/bin/packages")});
        ASSERT_EQ(0, r.status) << r.out << r.err;
    }

    /* The finish page's text as the log has it (the last one set). */
    std::string finishText(const std::string &log)
    {
        const std::string key = "key \"FINISH_TEXT\" with value \"";
        const size_t at = log.rfind(key);
        if (at == std::string::npos)
            return "";
        const size_t from = at + key.size();
        return log.substr(from, log.find("\" (length", from) - from);
    }

    /* a folder for the run's pictures, emptied (under the build's folder
       of pictures) */
    std::string freshShots(const std::string &name)
    {
        const std::string shots = std::string(RASK_SHOTS_DIR) + "/" + name;
        mkdir(RASK_SHOTS_DIR, 0755);
        testutil::run({"/bin/rm", "-rf", shots});
        mkdir(shots.c_str(), 0755);
        return shots;
    }

    /* the non-RPM database's lines */
    std::string database() { return testutil::run({"/bin/sh", "-c", "cat '" + dir.file("db") + "'/*.db 2>/dev/null"}).out; }

    testutil::TempDir dir;
    /* the virtual screen's options (its default size when empty) */
    std::string screen;
    /* a run that names no database looks in a default one of the test's */
    bool private_default_db = false;
    std::string installer = dir.file("media/bin/my_installer");
    std::string target = dir.file("target");
};

TEST_F(GuiProgram, WithoutADisplayTheRunFailsWithStatusOneAndSaysWhy)
{
    RunOptions opts;
    opts.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::string> argv = {installer};
    for (const std::string &a : args("install"))
        argv.push_back(a);
    RunResult r = testutil::run(argv, opts);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("no display")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_NE(std::string::npos, read_file(dir.file("install.log")).find("Exit code is 1"));
}

/* The whole road of a user: the install wizard puts the full edition into
   the folder typed on the options page (the packages unpacked, their
   scriptlets run, the non-RPM database, the install records and the
   marker written) and Finish opens the welcome page; then the uninstall
   wizard of the same installer, told only the folder, removes it all again
   and opens nothing. */
/* The sample's graphical wizard shows the conflicting-software page, as its
   console wizard asks: the old program is listed as what the install
   removes, the unrelated package whose name starts the same is not, and
   the old one is removed by the installation page before the suite goes
   in; the summary and the finish page name it. Kept on the page, or
   Cancel answered Yes there, it stays and the run ends on the finish page
   with the reason. */
TEST_F(GuiProgram, XvfbInstallShowsTheConflictingSoftwareAndRemovesItBeforeTheInstall)
{
    std::string records;
    for (const char *name : {"sample-legacy", "sample-legacyware"}) {
        std::string old = dir.file(std::string("old-") + name);
        std::string file = std::string(name) + "-0.9-1.noarch.rpm";
        mkdir(old.c_str(), 0755);
        mkdir((old + "/.scripts").c_str(), 0755);
        testutil::write_file(old + "/.scripts/SUMMARY." + file, std::string("Package ") + name);
        testutil::write_file(old + "/" + name, "old\n");
        std::string list = dir.file("db/." + file + "_010126_000000.log");
        testutil::write_file(list, old + "/" + name + "\n");
        testutil::write_nonrpm_notes(list, name, file, old);
        records += "<:" + std::string(name) + ":" + file + ":" + old + ":" + list + ":>\n";
    }
    testutil::write_file(dir.file("db/korva_mvb_products.db"), records);
    /* declined in a silent run's answers (the graphical program's silent
       run walks the console's wizard): the run stops with 4 and says why,
       and nothing is removed or installed */
    RunResult declined = installSilently("COEX_PICK=no\n", "declined");
    EXPECT_EQ(4, declined.status) << declined.err << read_file(dir.file("declined.log"));
    EXPECT_NE(std::string::npos, declined.err.find("Stopped: the removal of the conflicting software was declined"))
        << declined.err;
    EXPECT_TRUE(file_exists(dir.file("old-sample-legacy/sample-legacy")));
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    /* declined on the page (the software kept): the run ends on the finish
       page with the reason, as the console's does, and nothing changes */
    RunOptions opts;
    opts.env["DRIVE_COEX"] = "decline";
    opts.env["DRIVE_PAGES"] = "Welcome;Licence;Conflicting software;Finish";
    opts.env["DRIVE_SHOTS"] = freshShots("coexistence-declined");
    RunResult r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db")});
    std::string log = read_file(dir.file("install.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=4")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Finish'")) << r.out;
    EXPECT_EQ("Stopped: the removal of the conflicting software was declined\n", read_file(dir.file("gui.err")));
    EXPECT_EQ("The run was stopped: the removal of the conflicting software was declined. The log " +
                  dir.file("install.log") + " has the details.",
              finishText(log));
    EXPECT_EQ(std::string::npos, log.find("key \"RASK_CLOSE_REQUEST\" with value \"1\""));
    EXPECT_TRUE(file_exists(dir.file("old-sample-legacy/sample-legacy")));
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    /* Cancel on the page, which says that Cancel leaves the software as it
       is, answered Yes: the removal is declined alike, on the finish page */
    opts.env["DRIVE_COEX"] = "cancel";
    opts.env["DRIVE_SHOTS"] = freshShots("coexistence-cancelled");
    r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db")});
    log = read_file(dir.file("install.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=4")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("cancelled on 'Sample Suite - Conflicting software'")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Finish'")) << r.out;
    EXPECT_EQ("Stopped: the removal of the conflicting software was declined\n", read_file(dir.file("gui.err")));
    EXPECT_EQ("The run was stopped: the removal of the conflicting software was declined. The log " +
                  dir.file("install.log") + " has the details.",
              finishText(log));
    EXPECT_TRUE(file_exists(dir.file("old-sample-legacy/sample-legacy")));
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));

    const std::string shots = freshShots("coexistence-sample");
    opts.env.erase("DRIVE_PAGES");
    opts.env["DRIVE_COEX"] = "1";
    opts.env["DRIVE_SHOTS"] = shots;
    r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db"), "--duplicate", dir.file("answers.ini")});
    log = read_file(dir.file("install.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Conflicting software'")) << r.out;
    /* the finish page names what went (the summary's picture lists it
       before the install) */
    EXPECT_NE(std::string::npos,
              finishText(log).find(" Removed before the install, as it conflicts with Sample Suite: sample-legacy."))
        << finishText(log);
    EXPECT_FALSE(file_exists(dir.file("old-sample-legacy/sample-legacy")));
    EXPECT_TRUE(file_exists(dir.file("old-sample-legacyware/sample-legacyware")));
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
    /* the removal came after the pages, right before the install loop */
    size_t removed = log.find("coex_diag_act: delete NONRPM item");
    ASSERT_NE(std::string::npos, removed) << log;
    EXPECT_LT(log.find("coex_diag_finalize: finished"), removed);
    EXPECT_LT(removed, log.find("rask_install_selected_products: start")) << log;
    EXPECT_NE(std::string::npos, log.find("rask_install_selected_products: start"));

    /* the page's choice is in the answers it wrote, as the silent steps
       read it: replayed after an uninstall, with the old program back,
       the run removes it again and installs */
    const std::string answers = read_file(dir.file("answers.ini"));
    EXPECT_NE(std::string::npos, answers.find("COEX_PICK=0\n")) << answers;
    testutil::write_file(dir.file("uninstall.cfg"), "RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n");
    r = silently(dir.file("uninstall.cfg"), "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    testutil::write_file(dir.file("old-sample-legacy/sample-legacy"), "old\n");
    testutil::write_file(dir.file("db/.sample-legacy-0.9-1.noarch.rpm_010126_000000.log"),
                         dir.file("old-sample-legacy/sample-legacy") + "\n");
    testutil::write_nonrpm_notes(dir.file("db/.sample-legacy-0.9-1.noarch.rpm_010126_000000.log"), "sample-legacy",
                                 "sample-legacy-0.9-1.noarch.rpm", dir.file("old-sample-legacy"));
    testutil::write_file(dir.file("db/korva_mvb_products.db"), records);
    r = silently(dir.file("answers.ini"), "replay");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("replay.log"));
    EXPECT_FALSE(file_exists(dir.file("old-sample-legacy/sample-legacy")));
    EXPECT_TRUE(file_exists(dir.file("old-sample-legacyware/sample-legacyware")));
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
}

/* The sample suite's help describes the graphical program as well. */
TEST_F(GuiProgram, HelpDescribesTheGraphicalProgram)
{
    RunOptions opts;
    opts.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    RunResult r = testutil::run({installer, "--help"}, opts);
    EXPECT_EQ(0, r.status) << r.err;
    for (const char *words : {"the graphical installer (built from\ninstaller_gui) shows its wizard in a window",
                              "--SPLASHSCREEN_PATH=FILE  the graphical installer"})
        EXPECT_NE(std::string::npos, r.out.find(words)) << words << "\n" << r.out;
}

TEST_F(GuiProgram, XvfbRunInstallsAndUninstallsTheSampleSuite)
{
    /* a recording opener first on PATH receives the welcome page */
    mkdir(dir.file("openers").c_str(), 0755);
    mkdir(dir.file("out").c_str(), 0777);
    chmod(dir.file("out").c_str(), 0777);
    chmod(dir.path().c_str(), 0755);
    testutil::write_file(dir.file("openers/xdg-open"),
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir.file("out/opened.txt") + "\n", 0755);
    RunOptions opts;
    if (geteuid() == 0) {
        /* as root the browser runs as the user who started the installer */
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        opts.env["SUDO_UID"] = std::to_string(nobody->pw_uid);
    }
    RunResult r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db"), "--duplicate", dir.file("answers.ini")});
    std::string log = read_file(dir.file("install.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    for (const char *page : {"Welcome", "Licence", "Options", "Extras", "Selection", "Summary", "Finish"})
        EXPECT_NE(std::string::npos, r.out.find(std::string("pressed Return on 'Sample Suite - ") + page + "'"))
            << page << "\n" << r.out;
    EXPECT_NE(std::string::npos, log.find("splashPixmap"));
    EXPECT_NE(std::string::npos, log.find("new font is"));
    for (const char *page : {"licence", "edition", "extras_page", "selection", "summary", "install", "_finish_"})
        EXPECT_NE(std::string::npos, log.find(std::string("next dialog: ") + page + "\n")) << page;
    /* the install loop ran on the installation page's worker */
    EXPECT_NE(std::string::npos, log.find("installing components thread successfully started"));
    EXPECT_NE(std::string::npos, log.find("Exit code is 0"));
    EXPECT_EQ("https://example.com/sample suite/welcome\n", read_file(dir.file("out/opened.txt")));
    if (geteuid() == 0) {
        struct stat st;
        ASSERT_EQ(0, stat(dir.file("out/opened.txt").c_str(), &st));
        EXPECT_NE(0u, st.st_uid); /* never a browser as root */
    }
    /* the accept box was ticked, the full edition and the folder chosen */
    std::string answers = read_file(dir.file("answers.ini"));
    EXPECT_NE(std::string::npos, answers.find("EULA_ACCEPTED=yes\n")) << answers;
    /* the graphical program's install sets the mode it runs in */
    EXPECT_NE(std::string::npos, answers.find("RASK_MODE=install\n")) << answers;
    EXPECT_NE(std::string::npos, answers.find("EDITION_CHOICE=2\n")) << answers;
    EXPECT_NE(std::string::npos, answers.find("RASK_INSTALL_DIR=" + target + "\n")) << answers;
    /* what the full edition puts down, and the records of it */
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    EXPECT_TRUE(file_exists(target + "/bin/sample-hello"));
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_EQ("sample-tool installed (count 1)\n", read_file(target + "/installed-by-scriptlet.txt"));
    std::string db = database();
    for (const char *name : {"sample-tool", "sample-docs", "sample-extras"})
        EXPECT_NE(std::string::npos, db.find(std::string("<:") + name + ":" + name + "-1.0-1.noarch.rpm:" + target + ":"))
            << name << "\n" << db;
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=" + std::string(geteuid() == 0 ? "yes" : "no") +
                  "\nNONRPM_DB_DIR=" + dir.file("db") + "\n",
              read_file(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/5a3e-sample-suite"));

    ASSERT_EQ(0, unlink(dir.file("out/opened.txt").c_str()));
    r = underXvfb(opts, "uninstall", {"--RASK_MODE=uninstall", "--NONRPM_DB_DIR=" + dir.file("db")});
    log = read_file(dir.file("uninstall.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    for (const char *page : {"Welcome", "Folder", "Selection", "Summary", "Finish"})
        EXPECT_NE(std::string::npos, r.out.find(std::string("pressed Return on 'Sample Suite - ") + page + "'"))
            << page << "\n" << r.out;
    for (const char *page : {"folder", "selection", "summary", "remove", "_finish_"})
        EXPECT_NE(std::string::npos, log.find(std::string("next dialog: ") + page + "\n")) << page;
    EXPECT_NE(std::string::npos, log.find("installing components thread successfully started"));
    EXPECT_NE(std::string::npos, log.find("Exit code is 0"));
    for (const char *f : {"/bin/sample-hello", "/bin/sample-extra", "/doc/README", "/installed-by-scriptlet.txt"})
        EXPECT_FALSE(file_exists(target + f)) << f;
    EXPECT_EQ(std::string::npos, database().find("sample-")) << database();
    /* no welcome page after an uninstall */
    EXPECT_FALSE(file_exists(dir.file("out/opened.txt")));
}

/* A modify over damaged records (a user's file added to a package's file
   list) is refused before anything changes, and the window ends on the
   finish page with the refusal and its way out, never vanishing; the
   user's file stays. */
TEST_F(GuiProgram, ModifyOverDamagedRecordsEndsOnTheFinishPage)
{
    const std::string list = fullEditionList("sample-tool"), user = target + "/bin/user.txt";
    ASSERT_FALSE(list.empty());
    testutil::write_file(user, "mine\n");
    testutil::write_file(list, read_file(list) + user + "\n");
    const std::string damaged = database();

    RunOptions opts;
    opts.env["DRIVE_SHOTS"] = freshShots("modify-damaged-records");
    opts.env["DRIVE_PAGES"] = "Welcome;Licence;Finish";
    RunResult r = underXvfb(opts, "modify", {"--RASK_MODE=modify", "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("modify.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=2")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Finish'")) << r.out;
    EXPECT_NE(std::string::npos, finishText(log).find("holds damaged records")) << finishText(log);
    EXPECT_NE(std::string::npos, finishText(log).find("repair the suite with --RASK_MODE=repair")) << finishText(log);
    EXPECT_EQ("mine\n", read_file(user));
    EXPECT_EQ(damaged, database());
}

/* A repair over a damaged record that the user cancels on its Options
   page changes no record: the damaged record is set aside only in the
   step that writes its package's new one, and the files it names stay. */
TEST_F(GuiProgram, ARepairCancelledOnItsOptionsPageChangesNoRecord)
{
    const std::string list = fullEditionList("sample-tool"), records = database();
    ASSERT_FALSE(list.empty());
    /* the list cut short */
    std::string cut = read_file(list);
    ASSERT_GT(cut.size(), 3u);
    cut.resize(cut.size() - 3);
    testutil::write_file(list, cut);
    const std::string before = testutil::folder_entries(dir.file("db"));

    RunOptions opts;
    opts.env["DRIVE_SHOTS"] = freshShots("repair-damaged-cancelled");
    opts.env["DRIVE_PAGES"] = "Welcome;Licence;Options";
    opts.env["DRIVE_CANCEL"] = "Options";
    RunResult r = underXvfb(opts, "repair", {"--RASK_MODE=repair", "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("repair.log"));
    ASSERT_NE(std::string::npos, r.out.find("cancelled on 'Sample Suite - Options'")) << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << log;
    EXPECT_EQ(records, database());
    EXPECT_EQ(cut, read_file(list));
    EXPECT_EQ(before, testutil::folder_entries(dir.file("db")));
    for (const char *f : {"/bin/sample-hello", "/bin/sample-extra", "/installed-by-scriptlet.txt"})
        EXPECT_TRUE(file_exists(target + f)) << f;
}

/* A modify of the full edition that the user walks through without
   changing anything keeps everything: the edition page starts from what is
   installed (and the folder it is in), so no product is left out of the
   choice and removed unseen; the summary and the finish page say that
   nothing changes. */
TEST_F(GuiProgram, ModifyStartsFromWhatIsInstalled)
{
    RunResult r = installSilently("EDITION_CHOICE=2\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string installed = database();

    RunOptions opts;
    opts.env["DRIVE_SHOTS"] = freshShots("modify-nothing");
    r = underXvfb(opts, "modify", {"--RASK_MODE=modify", "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("modify.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Summary'")) << r.out;
    /* it says so at the end, as the console does (and first on the
       summary, as its picture shows) */
    const std::string nothing = "Nothing to modify: the chosen components are installed already, and no other is";
    EXPECT_EQ(nothing + "\n", read_file(dir.file("gui.out")));
    EXPECT_NE(std::string::npos, finishText(log).find(" " + nothing + ".")) << finishText(log);
    EXPECT_EQ(installed, database());
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    EXPECT_TRUE(file_exists(target + "/doc/README"));
}

/* A modify of the standard edition: the tree lists the whole suite, so a
   tick adds the extras the edition left out, and a later modify of what is
   now the full edition unticks them again; each finish page says what was
   added and what was removed (not the layer's note on the edition, which
   the tree may have gone past). */
TEST_F(GuiProgram, XvfbModifyAddsWhatTheEditionLeftOutAndSaysWhatItDid)
{
    RunResult r = installSilently("EDITION_CHOICE=1\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_FALSE(file_exists(target + "/bin/sample-extra"));
    const struct {
        const char *name, *done;
        bool extras;
    } steps[] = {{"modify-adds-extras", "Added: Extras. Removed: none.", true},
                 {"modify-removes-extras", "Added: none. Removed: Extras.", false}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        RunOptions opts;
        opts.env["DRIVE_SELECT"] = "E space";
        opts.env["DRIVE_SHOTS"] = freshShots(step.name);
        r = underXvfb(opts, "modify", {"--RASK_MODE=modify", "--NONRPM_DB_DIR=" + dir.file("db")});
        const std::string log = read_file(dir.file("modify.log"));
        ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
        EXPECT_EQ("Sample Suite in " + target + " is changed. " + step.done, finishText(log));
        EXPECT_EQ(step.extras, file_exists(target + "/bin/sample-extra"));
        EXPECT_TRUE(file_exists(target + "/doc/README"));
    }
}

/* What is installed matches neither edition (the program and the extras,
   without the documentation): the modify's options page offers it as it
   is, chosen, and Next at every page changes nothing. */
TEST_F(GuiProgram, ModifyOfASetThatIsNoEditionStartsFromIt)
{
    RunResult r = installSilently("EDITION_CHOICE=2\nCOMPONENTS=sample-tool;sample-extras\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string installed = database();
    const std::string shots = freshShots("modify-no-edition");
    RunOptions opts;
    opts.env["DRIVE_SHOTS"] = shots;
    screen = "-screen 0 800x600x24";
    r = underXvfb(opts, "modify", {"--RASK_MODE=modify", "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("modify.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Summary'")) << r.out;
    EXPECT_EQ(installed, database());
    EXPECT_FALSE(file_exists(target + "/doc/README"));
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
}

/* A modify started without a database or a folder begins at the default
   folder, where nothing is installed; once the suite's folder is typed,
   the page comes back with the edition installed there (the full one), so
   that Next at every page changes nothing. */
TEST_F(GuiProgram, ModifyOfATypedFolderStartsFromTheEditionInstalledThere)
{
    RunResult r = installSilently("EDITION_CHOICE=2\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string installed = database();

    const std::string shots = std::string(RASK_SHOTS_DIR) + "/modify-typed-folder";
    mkdir(RASK_SHOTS_DIR, 0755);
    mkdir(shots.c_str(), 0755);
    RunOptions typed;
    typed.env["DRIVE_TYPE_FOLDER"] = "1";
    typed.env["DRIVE_FOLDER"] = target;
    typed.env["DRIVE_SHOTS"] = shots;
    private_default_db = true;
    r = underXvfb(typed, "modify", {"--RASK_MODE=modify"});
    const std::string log = read_file(dir.file("modify.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("came back to 'Sample Suite - Options'")) << r.out;
    EXPECT_EQ(installed, database());
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
}

/* A modify of a folder where nothing of the suite is installed is refused
   before anything changes: nothing goes in, no records are written, the
   run ends with 2 and says why, naming the folder. */
TEST_F(GuiProgram, ModifyOfAFolderWithoutTheSuiteIsRefused)
{
    const std::string shots = freshShots("modify-empty-folder");
    mkdir(target.c_str(), 0755);
    RunOptions typed;
    typed.env["DRIVE_TYPE_FOLDER"] = "1";
    typed.env["DRIVE_FOLDER"] = target;
    typed.env["DRIVE_SHOTS"] = shots;
    RunResult r = underXvfb(typed, "modify", {"--RASK_MODE=modify", "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("modify.log"));
    EXPECT_NE(std::string::npos, r.out.find("status=2")) << r.status << r.out << r.err << log;
    const std::string err = read_file(dir.file("gui.err"));
    EXPECT_NE(std::string::npos, err.find("Error: nothing to modify: no component of the suite is installed in " + target))
        << err;
    EXPECT_EQ("", database());
    EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
}

/* A repair of the standard edition in a folder with a long name, on an
   800x600 screen: the pages are pictured for a look; the summary names the
   folder without breaking its layout, the products page shows no space
   line (a repair's summary has no space row), the layer's note on the
   finish page says the extras are left out of the edition installed. */
TEST_F(GuiProgram, XvfbRepairOfTheStandardEditionInALongFolderAt800x600)
{
    target = dir.file("target/a-folder-with-a-rather-long-name-for-the-summary/and-another-one-below-it-for-good-measure");
    ASSERT_EQ(0, testutil::run({"/bin/mkdir", "-p", target}).status);
    RunResult r = installSilently("EDITION_CHOICE=1\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string shots = freshShots("repair-800x600");
    screen = "-screen 0 800x600x24";
    RunOptions opts;
    opts.env["DRIVE_SHOTS"] = shots;
    opts.env["DRIVE_TYPE_FOLDER"] = "1";
    opts.env["DRIVE_FOLDER"] = target;
    r = underXvfb(opts, "repair", {"--RASK_MODE=repair", "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("repair.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    EXPECT_NE(std::string::npos,
              log.find("key \"EXTRAS_STATUS\" with value \"Sample extras left out of the standard edition\""))
        << log;
    EXPECT_EQ(std::string::npos, log.find("key \"EXTRAS_STATUS\" with value \"Sample extras included"));
}

/* Cancel during the graphical removal, on an 800x600 screen: the full
   edition installed with packages whose %preun waits for the test's gate,
   the wizard of the mode driven to its removal (an uninstall's folder typed
   into its field as the page shows it: the field has the focus), Escape
   and Yes once the first removal has started. That component goes, the
   others stay installed and recorded, the run ends with 4, and standard
   error and the finish page name what was removed and what of the
   removal's items is still installed (a modify: what it did not remove,
   did not add, and what is installed now). */
void GuiProgram::cancelDuringTheRemoval(const std::string &mode, const std::string &select,
                                        const std::vector<std::string> &removal)
{
    /* the sample's packages again, each with a %preun that waits */
    packagesWaitingForTheGate("preun", {"sample-tool", "sample-docs", "sample-extras"});
    RunResult r = installSilently("EDITION_CHOICE=2\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_FALSE(file_exists(dir.file("preun.started")));

    const std::string shots = freshShots(mode + "-stopped-800x600");
    screen = "-screen 0 800x600x24";
    RunOptions opts;
    opts.env["DRIVE_SHOTS"] = shots;
    opts.env["DRIVE_STOP"] = dir.file("preun.started") + " " + dir.file("gate");
    opts.env["DRIVE_SELECT"] = select;
    r = underXvfb(opts, mode, {"--RASK_MODE=" + mode, "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file(mode + ".log"));
    const std::string err = read_file(dir.file("gui.err"));
    ASSERT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err << err << log;
    const std::string page = mode == "uninstall" ? "Removal" : "Installation";
    EXPECT_NE(std::string::npos, r.out.find("stopped the run on 'Sample Suite - " + page + "'")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Finish'")) << r.out;

    /* one removal started: the one that went */
    std::string gone = read_file(dir.file("preun.started"));
    ASSERT_FALSE(gone.empty());
    gone.pop_back();
    ASSERT_EQ(std::string::npos, gone.find('\n')) << "more than one removal started: " << gone;
    const struct {
        const char *package, *name, *file;
    } components[] = {{"sample-tool", "Sample program", "/bin/sample-hello"},
                      {"sample-docs", "Documentation", "/doc/README"},
                      {"sample-extras", "Extras", "/bin/sample-extra"}};
    std::string removed, stays, now;
    const std::string db = database();
    for (const auto &c : components) {
        const bool went = gone == c.package;
        if (std::find(removal.begin(), removal.end(), c.package) != removal.end())
            (went ? removed : stays) += std::string(went || stays.empty() ? "" : ", ") + c.name;
        if (!went)
            now += std::string(now.empty() ? "" : ", ") + c.name;
        EXPECT_EQ(!went, file_exists(target + c.file)) << c.package;
        EXPECT_EQ(!went, db.find(std::string("<:") + c.package + ":") != std::string::npos) << c.package << "\n" << db;
    }
    ASSERT_FALSE(removed.empty()) << gone;
    /* a modify also names what it was to add and what is installed now */
    const std::string what = "cancelled after 1 of " + std::to_string(removal.size()) + " components (removed: " +
                             removed +
                             (mode == "modify" ? "; not removed: " + stays + "; not added: none; installed now: " + now
                                               : "; still installed: " + stays) +
                             ")";
    EXPECT_NE(std::string::npos, err.find("Stopped: " + what + "\n")) << err;
    EXPECT_EQ(err.find("Stopped:"), err.rfind("Stopped:")) << "told once: " << err;
    /* the finish page says the same */
    EXPECT_NE(std::string::npos,
              log.find("key \"FINISH_TEXT\" with value \"The run was stopped: " + what + ". The log " +
                       dir.file(mode + ".log") + " has the details.\""))
        << log;
    /* the install records stay for the components still installed */
    EXPECT_TRUE(file_exists(target + "/uninstall/uninstall.ini"));
}

TEST_F(GuiProgram, XvfbCancelDuringTheRemovalNamesWhatWentAndWhatStaysAt800x600)
{
    cancelDuringTheRemoval("uninstall", "", {"sample-tool", "sample-docs", "sample-extras"});
}

/* A modify that unticks the documentation and the extras on the selection
   page (the tree has the focus as the page shows) removes those two; the
   program it keeps is no item of the removal. */
TEST_F(GuiProgram, XvfbCancelDuringTheRemovalOfAModifyNamesWhatWentAndWhatStays)
{
    cancelDuringTheRemoval("modify", "D space E space", {"sample-docs", "sample-extras"});
}

/* Yes to Quit while the last component's %post runs comes too late: the
   run ends as its work earned, with everything installed, and the finish
   page says what standard error says: the quit did not stop the run. */
TEST_F(GuiProgram, XvfbQuitDuringTheLastComponentIsToldOnTheFinishPage)
{
    packagesWaitingForTheGate("post", {"sample-extras"});
    const std::string shots = freshShots("quit-too-late");
    RunOptions opts;
    opts.env["DRIVE_SHOTS"] = shots;
    opts.env["DRIVE_STOP"] = dir.file("post.started") + " " + dir.file("gate");
    RunResult r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("install.log"));
    const std::string err = read_file(dir.file("gui.err"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err << err << log;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Finish'")) << r.out;
    const std::string late =
        "The quit did not stop the run: the quit came during the last component, too late to stop the run: all of "
        "its work was done";
    EXPECT_NE(std::string::npos, err.find("Not stopped: the quit came during the last component")) << err;
    const std::string finish = finishText(log);
    EXPECT_EQ(0u, finish.find("Sample Suite is installed in " + target + ".")) << finish;
    EXPECT_NE(std::string::npos, finish.find(late + ".")) << finish;
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
}

/* An rpm database that rpm cannot read, on the RPM route: the run fails
   with 2 at the step that finds it (the install's rules for conflicting
   software, the repair's and the uninstall's pages as they start from the
   installed folder) and ends on the finish page with the reason, never
   with the question whether to quit. */
TEST_F(GuiProgram, XvfbAnRpmDatabaseThatCannotBeReadEndsOnTheFinishPageWithItsReason)
{
    if (!testutil::rpm_tools_present())
        GTEST_SKIP() << "needs rpm";
    testutil::RpmWorld world;
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += (char)(i * 7919 % 251 + 3);
    testutil::write_file(world.dbpath() + "/rpmdb.sqlite", noise);
    ASSERT_NE(0, world.rpm({"-qa"}).status);
    screen = "-screen 0 800x600x24";
    const struct {
        const char *mode, *pages;
    } cases[] = {{"install", "Welcome;Licence;Finish"},
                 {"repair", "Welcome;Licence;Finish"},
                 {"uninstall", "Welcome;Finish"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        RunOptions opts;
        opts.env["DRIVE_PAGES"] = c.pages;
        opts.env["DRIVE_SHOTS"] = freshShots(std::string("rpm-database-unreadable-") + c.mode);
        std::vector<std::string> more = {"--INSTALL_MODE=RPM"};
        if (std::string(c.mode) != "install")
            more.push_back(std::string("--RASK_MODE=") + c.mode);
        RunResult r = underXvfb(opts, c.mode, more);
        const std::string log = read_file(dir.file(std::string(c.mode) + ".log"));
        const std::string err = read_file(dir.file("gui.err"));
        EXPECT_NE(std::string::npos, r.out.find("status=2")) << r.out << r.err << err;
        EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Finish'")) << r.out;
        const std::string reason = "the rpm database cannot be read, so the run changes nothing: rpm -qa ended with "
                                   "status 1: error: ";
        EXPECT_EQ(0u, err.find("Error: " + reason)) << err;
        EXPECT_EQ(0u, finishText(log).find("The run failed: " + reason)) << finishText(log);
        /* nobody was asked whether to quit */
        EXPECT_EQ(std::string::npos, log.find("key \"RASK_CLOSE_REQUEST\" with value \"1\"")) << c.mode;
        EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
    }
}

/* A repair and an uninstall given the database folder start their folder
   pages at the folder where the suite is, as a modify does; the page says
   that it is not the default folder. On the RPM route too (as root, with
   rpm): given only the database folder, their route is not told, and they
   start where rpm holds the suite, whose records name the route. */
TEST_F(GuiProgram, XvfbRepairAndUninstallPagesStartAtTheInstalledFolder)
{
    for (const std::string route : {"NONRPM", "RPM"}) {
        SCOPED_TRACE(route);
        std::unique_ptr<testutil::RpmWorld> world;
        if (route == "RPM") {
            if (!testutil::rpm_tools_present() || geteuid() != 0)
                continue;
            world.reset(new testutil::RpmWorld);
        }
        RunResult r = installSilently("EDITION_CHOICE=1\n" + (world ? "INSTALL_MODE=RPM\n" : std::string()), "install");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        ASSERT_EQ(0, unlink((target + "/doc/README").c_str()));
        const std::string line = "The suite is installed in " + target +
                                 ", not in /opt/sample_suite: this run works in " + target + "\n";
        for (const std::string mode : {"repair", "uninstall"}) {
            SCOPED_TRACE(mode);
            RunOptions opts;
            opts.env["DRIVE_SHOTS"] = freshShots("installed-folder-" + route + "-" + mode);
            r = underXvfb(opts, mode, {"--RASK_MODE=" + mode, "--NONRPM_DB_DIR=" + dir.file("db")});
            const std::string log = read_file(dir.file(mode + ".log"));
            ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err << log;
            EXPECT_EQ(line, read_file(dir.file("gui.err")));
            /* the repair puts the documentation back; the uninstall takes
               it all */
            EXPECT_EQ(mode == "repair", file_exists(target + "/doc/README"));
        }
        EXPECT_FALSE(file_exists(target + "/bin/sample-hello"));
        EXPECT_FALSE(file_exists(target + "/doc/README"));
        const std::string left = world ? world->rpm({"-qa"}).out : database();
        EXPECT_EQ(std::string::npos, left.find("sample-")) << left;
    }
}

/* A repair started without a folder, the folder typed on the options page:
   the run repairs what is installed there (the full edition, its missing
   extras too), whatever edition the page started from. */
TEST_F(GuiProgram, RepairOfTheFolderTypedOnThePageRepairsWhatIsInstalledThere)
{
    RunResult r = installSilently("EDITION_CHOICE=2\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, unlink((target + "/bin/sample-extra").c_str()));

    RunOptions typed;
    typed.env["DRIVE_TYPE_FOLDER"] = "1";
    r = underXvfb(typed, "repair", {"--RASK_MODE=repair", "--NONRPM_DB_DIR=" + dir.file("db")});
    const std::string log = read_file(dir.file("repair.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << log;
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out) << log;
    EXPECT_TRUE(file_exists(target + "/doc/README"));
}

/* An install, then an uninstall, given another folder than the one where
   the suite is: the folder page comes back with the suite's folder and the
   line that says so, and the run works there; the other folder stays
   empty. */
TEST_F(GuiProgram, TheFolderPageSaysWhereTheSuiteIsWhenAnotherIsTyped)
{
    RunResult r = installSilently("EDITION_CHOICE=1\nCOMPONENTS=sample-tool\n", "first");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("first.log"));
    ASSERT_FALSE(file_exists(target + "/bin/sample-extra"));
    std::string other = dir.file("other");
    mkdir(other.c_str(), 0755);
    const std::string line =
        "The suite is installed in " + target + ", not in " + other + ": this run works in " + target + "\n";

    RunOptions typed;
    typed.env["DRIVE_FOLDER"] = other;
    const std::string shots = std::string(RASK_SHOTS_DIR) + "/folder-moved";
    mkdir(RASK_SHOTS_DIR, 0755);
    mkdir(shots.c_str(), 0755);
    mkdir((shots + "/uninstall").c_str(), 0755);
    typed.env["DRIVE_SHOTS"] = shots;
    r = underXvfb(typed, "install", {"--NONRPM_DB_DIR=" + dir.file("db")});
    std::string log = read_file(dir.file("install.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("came back to 'Sample Suite - Options'")) << r.out;
    EXPECT_EQ(line, read_file(dir.file("gui.err")));
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out) << log;
    EXPECT_EQ("", testutil::run({"/bin/ls", "-A", other}).out);

    typed.env["DRIVE_SHOTS"] = shots + "/uninstall";
    r = underXvfb(typed, "uninstall", {"--RASK_MODE=uninstall", "--NONRPM_DB_DIR=" + dir.file("db")});
    log = read_file(dir.file("uninstall.log"));
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err << log;
    EXPECT_NE(std::string::npos, r.out.find("came back to 'Sample Suite - Folder'")) << r.out;
    /* (the page started at the suite's folder, which it tells, before the
       other one was typed) */
    EXPECT_EQ("The suite is installed in " + target + ", not in /opt/sample_suite: this run works in " + target +
                  "\n" + line,
              read_file(dir.file("gui.err")));
    EXPECT_FALSE(file_exists(target + "/bin/sample-tool"));
    EXPECT_EQ("", database());
}

/* The choice made on the pages is what --duplicate writes: the
   documentation unticked on the selection page leaves it out of COMPONENTS,
   and the route is written too, so that the answers, replayed silently
   after an uninstall, put down the same set by the same route. */
TEST_F(GuiProgram, AnUntickOnTheTreeIsReplayedByTheWrittenAnswers)
{
    RunOptions opts;
    /* a click on the tree's empty space below its five rows gives it the
       focus; its keyboard search goes to the row that starts with "D",
       Documentation; Space unticks it */
    opts.env["DRIVE_SELECT"] = "click:400,300 D space";
    RunResult r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db"), "--duplicate", dir.file("answers.ini")});
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << read_file(dir.file("install.log"));
    EXPECT_FALSE(file_exists(target + "/doc/README"));
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    const std::string answers = read_file(dir.file("answers.ini"));
    EXPECT_NE(std::string::npos, answers.find("COMPONENTS=sample-tool;sample-extras\n")) << answers;
    EXPECT_NE(std::string::npos, answers.find("INSTALL_MODE=NONRPM\n")) << answers;

    testutil::write_file(dir.file("uninstall.cfg"), "RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + target + "\n");
    r = silently(dir.file("uninstall.cfg"), "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    ASSERT_EQ(std::string::npos, database().find("sample-")) << database();

    r = silently(dir.file("answers.ini"), "replay");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("replay.log"));
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(file_exists(target + "/doc/README"));
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);
    const std::string db = database();
    EXPECT_EQ(std::string::npos, db.find("sample-docs")) << db;
    EXPECT_NE(std::string::npos, db.find("sample-extras")) << db;
}

/* A replay of "As installed" is the same run: with only the program
   installed, a modify takes the options page as it starts (the edition
   "As installed") and ticks the documentation on the selection page; the
   answers --duplicate writes, replayed silently from the state the modify
   started from, install the documentation again and write the same
   answers. */
TEST_F(GuiProgram, AModifyAsInstalledIsReplayedByTheWrittenAnswers)
{
    RunResult r = installSilently("COMPONENTS=sample-tool\n", "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_FALSE(file_exists(target + "/doc/README"));
    auto packages = [&] {
        std::string set;
        for (const char *name : {"sample-tool", "sample-docs", "sample-extras"})
            set += database().find(std::string(":") + name + ":") != std::string::npos ? std::string(name) + " " : "";
        return set;
    };
    RunOptions opts;
    opts.env["DRIVE_SELECT"] = "D space";
    opts.env["DRIVE_SHOTS"] = freshShots("modify-as-installed");
    r = underXvfb(opts, "modify",
                  {"--RASK_MODE=modify", "--NONRPM_DB_DIR=" + dir.file("db"), "--duplicate", dir.file("answers.ini")});
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err << read_file(dir.file("modify.log"));
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_EQ("sample-tool sample-docs ", packages());
    const std::string answers = read_file(dir.file("answers.ini"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nRASK_INSTALL_DIR=" + target + "\nEDITION_CHOICE=3\nEULA_ACCEPTED=yes\nNONRPM_DB_DIR=" +
                  dir.file("db") + "\nCOMPONENTS=sample-tool;sample-docs\nRASK_MODE=modify\n",
              answers);

    /* back to where the modify started */
    testutil::write_file(dir.file("back.cfg"), "RASK_MODE=modify\nEULA_ACCEPTED=yes\nCOMPONENTS=sample-tool\nRASK_INSTALL_DIR=" +
                                                   target + "\n");
    r = silently(dir.file("back.cfg"), "back");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("back.log"));
    ASSERT_EQ("sample-tool ", packages());
    ASSERT_FALSE(file_exists(target + "/doc/README"));

    std::vector<std::string> argv = {installer, "--silent", dir.file("answers.ini"), "--duplicate", dir.file("again.ini")};
    for (const std::string &a : args("replay"))
        argv.push_back(a);
    RunOptions silent;
    silent.unset = {"DISPLAY", "QT_QPA_PLATFORM"};
    r = testutil::run(argv, silent);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("replay.log"));
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(file_exists(target + "/doc/README"));
    EXPECT_EQ("sample-tool sample-docs ", packages());
    EXPECT_EQ(answers, read_file(dir.file("again.ini")));
}

/* Back and Next keep the user's ticks: the documentation unticked on the
   selection page, the wizard taken back to the options page and forward
   again, stays unticked and is not installed. Once the edition is changed
   on the way, the ticks are the new edition's. */
TEST_F(GuiProgram, BackAndNextKeepTheTicksUntilTheEditionChanges)
{
    const std::string shots = std::string(RASK_SHOTS_DIR) + "/back-and-next";
    mkdir(RASK_SHOTS_DIR, 0755);
    mkdir(shots.c_str(), 0755);
    mkdir((shots + "/standard").c_str(), 0755);
    RunOptions opts;
    const std::string there_and_back = " alt+b await:Extras alt+b await:Options";
    const std::string forward = " Return await:Extras Return await:Selection shot:Selection-again";
    opts.env["DRIVE_SELECT"] = "click:400,300 D space" + there_and_back + forward;
    opts.env["DRIVE_SHOTS"] = shots;
    RunResult r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db")});
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err
                                                         << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.out.find("went to 'Sample Suite - Options'")) << r.out;
    EXPECT_FALSE(file_exists(target + "/doc/README"));
    EXPECT_EQ("Hello from the sample suite\n", testutil::run({target + "/bin/sample-extra"}).out);

    /* the standard edition chosen on the way back: its own ticks */
    const std::string other = dir.file("other");
    mkdir(other.c_str(), 0755);
    mkdir(dir.file("db2").c_str(), 0755);
    opts.env["DRIVE_SELECT"] = "click:400,300 D space" + there_and_back + " alt+s" + forward;
    opts.env["DRIVE_SHOTS"] = shots + "/standard";
    opts.env["DRIVE_FOLDER"] = other;
    r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db2")});
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err
                                                         << read_file(dir.file("install.log"));
    EXPECT_TRUE(file_exists(other + "/doc/README"));
    EXPECT_TRUE(file_exists(other + "/bin/sample-hello"));
    EXPECT_FALSE(file_exists(other + "/bin/sample-extra"));
}

/* An edition that names a component the media lack is refused on the
   page where it is chosen: the options page comes back with a line that
   names what is missing, Next stays off while that edition is chosen, and
   another edition goes on and installs, with nothing said on standard
   error. On an 800x600 screen. */
TEST_F(GuiProgram, AnEditionThatNamesWhatTheMediaLackIsRefusedWhereItIsBuilt)
{
    /* the sample's media without its documentation component */
    const std::string examples = dir.file("examples");
    ASSERT_EQ(0, testutil::run({"/bin/cp", "-r", std::string(RASK_SOURCE_DIR) + "/examples", examples}).status);
    std::string media = read_file(examples + "/suite/media.xml");
    const size_t from = media.find("    <Component id=\"2\" platform=\"ALL\"><Name>Documentation</Name>");
    ASSERT_NE(std::string::npos, from);
    const size_t to = media.find("</Component>\n", from) + 13;
    media.erase(from, to - from);
    testutil::write_file(examples + "/suite/media.xml", media);
    /* an edition that names what the media lack is refused where the
       package is built, naming each document and line that sets it */
    RunResult built = testutil::run({"/bin/bash", examples + "/build.sh", "suite", RASK_BINARY_DIR,
                                     dir.file("lacking/bin"), INSTALLER_GUI});
    EXPECT_NE(0, built.status) << built.out << built.err;
    const std::string told = built.out + built.err;
    EXPECT_NE(std::string::npos, told.find("gui_options.xml: line ")) << told;
    EXPECT_NE(std::string::npos, told.find("options.xml: line ")) << told;
    EXPECT_NE(std::string::npos, told.find("which names what the suite does not have: sample-docs")) << told;
    EXPECT_FALSE(file_exists(dir.file("lacking/bin/my_installer")));
}

/* A scale factor of 2 leaves the 1024x768 screen room for 512x384, less
   than the window's designed size: every page's window stays on the
   screen (Next and Cancel with it) and the wizard installs all the same.
   The pictures of the pages are saved under the build folder. */
TEST_F(GuiProgram, XvfbRunAtScaleTwoKeepsEveryPageOnTheScreen)
{
    mkdir(dir.file("openers").c_str(), 0755);
    testutil::write_file(dir.file("openers/xdg-open"), "#!/bin/sh\nexit 0\n", 0755);
    const std::string shots = freshShots("scale-two");
    RunOptions opts;
    opts.env["QT_SCALE_FACTOR"] = "2";
    opts.env["DRIVE_SHOTS"] = shots;
    RunResult r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db")});
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err;
    int pages = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("': ");
        if (line.rfind("window of '", 0) != 0 || at == std::string::npos)
            continue;
        int x = -1, y = -1, width = 0, height = 0;
        ASSERT_EQ(4, sscanf(line.c_str() + at + 3, "%d %d %d %d", &x, &y, &width, &height)) << line;
        EXPECT_TRUE(x >= 0 && y >= 0 && x + width <= 1024 && y + height <= 768) << line;
        ++pages;
    }
    EXPECT_EQ(7, pages) << r.out;
}

/* Real key events on the uninstall wizard's folder page, whose default
   folder does not exist: a line says so while Next is off, and Alt+N then
   (Next's mnemonic) types nothing into the folder field; once the folder is
   made (while the window is left for Browse's dialog), the page knows it
   without an edit of the field and Alt+N goes on. */
TEST_F(GuiProgram, XvfbAltNWithNextOffTypesNothingAndTheFolderPageSaysWhy)
{
    const std::string shots = RASK_SHOTS_DIR, log = dir.file("keys.log");
    mkdir(shots.c_str(), 0755);
    const std::string missing = dir.file("nowhere");
    std::string script =
        "\"$@\" & pid=$!\n"
        "await() { w=; i=0; while [ -z \"$w\" ] && [ $i -lt 1200 ]; do\n"
        "  w=$(xdotool search --onlyvisible --name \"^Sample Suite - $1\\$\" | head -1); [ -n \"$w\" ] || sleep 0.05\n"
        "  i=$((i+1)); done; [ -n \"$w\" ] && xdotool windowfocus --sync \"$w\" && sleep 0.3; }\n"
        "await Welcome || { echo no-welcome; kill $pid; wait $pid; exit 1; }\n"
        "xdotool key --clearmodifiers Return\n"
        "await Folder || { echo no-folder; kill $pid; wait $pid; exit 1; }\n"
        "xdotool key --clearmodifiers ctrl+a; xdotool type --delay 20 '" + missing + "'; sleep 0.5\n"
        "xdotool key --clearmodifiers alt+n; sleep 0.3; xdotool key --clearmodifiers alt+n; sleep 0.5\n"
        "echo \"title=$(xdotool getwindowname \"$w\")\"\n"
        "import -window \"$w\" '" + shots + "/program-folder-missing-after-alt-n.png'\n"
        /* the folder made meanwhile: the window coming back (from Browse's
           dialog) checks the field again */
        "mkdir '" + missing + "'; xdotool mousemove --window \"$w\" 637 143 click 1; sleep 1.5\n"
        "xdotool key --clearmodifiers Escape; sleep 1; xdotool windowfocus --sync \"$w\"; sleep 0.5\n"
        "import -window \"$w\" '" + shots + "/program-folder-made-meanwhile.png'\n"
        "xdotool key --clearmodifiers alt+n\n"
        "await Selection && echo went-on\n"
        "import -window \"$w\" '" + shots + "/program-uninstall-selection.png'\n"
        "xdotool key --clearmodifiers Escape; sleep 0.5\n"
        "q=$(xdotool search --onlyvisible --name '^Quit$' | head -1); [ -n \"$q\" ] && xdotool windowfocus --sync \"$q\" "
        "&& xdotool key --clearmodifiers alt+y\n"
        "wait $pid; echo \"status=$?\"\n";
    RunOptions opts;
    opts.unset = {"QT_QPA_PLATFORM", "DISPLAY", "XDG_RUNTIME_DIR"};
    opts.timeout_seconds = 240;
    std::vector<std::string> argv = testutil::xvfb_run_argv();
    argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh", installer, "--RASK_MODE=uninstall",
                             "--NONRPM_DB_DIR=" + dir.file("db"), "--log_file", log, "--TEMP_FOLDER",
                             dir.file("tmp")});
    RunResult r = testutil::run(argv, opts);
    const std::string text = read_file(log);
    EXPECT_NE(std::string::npos, r.out.find("title=Sample Suite - Folder\n")) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("went-on\n")) << r.out << r.err;
    /* what the field held is what was typed, never with an n after it */
    EXPECT_NE(std::string::npos, text.find(missing)) << text;
    EXPECT_EQ(std::string::npos, text.find(missing + "n")) << text;
}

TEST_F(GuiProgram, AsRootWithoutAnInvokingUserNoBrowserIsStarted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    mkdir(dir.file("openers").c_str(), 0755);
    testutil::write_file(dir.file("openers/xdg-open"), "#!/bin/sh\ntouch " + dir.file("opened") + "\n", 0755);
    RunOptions opts;
    opts.unset = {"SUDO_UID", "PKEXEC_UID"};
    RunResult r = underXvfb(opts, "install", {"--NONRPM_DB_DIR=" + dir.file("db")});
    EXPECT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err;
    EXPECT_FALSE(file_exists(dir.file("opened")));
    EXPECT_NE(std::string::npos, read_file(dir.file("install.log")).find("invoking user is not known"));
}

/* A small graphical installer of the test's own: a welcome page, or a
   first sequence that hands over to a second one whose page is broken. */
class GuiStart : public ::testing::Test {
  protected:
    std::string installer(bool handOver, bool listed = false)
    {
        std::string page = "<module><interface><dialog id=\"w_dialog\"><title text=\"Welcome\"/></dialog></interface>"
                           "<behavior><action id=\"w\" type=\"dialog_gui\" call=\"w_dialog\"/></behavior></module>\n";
        std::vector<testutil::PackageFile> files = {
            /* the second sequence, unlisted, is reached by the hand-over
               alone, which finds no page; listed, its broken page (which
               libxml refuses) is refused where the package is built */
            {"sequence.ini", std::string("_internal_:gui_sequence.xml:\n") +
                                 (listed ? "_internal_:gui_two_sequence.xml:\n" : "")},
            {"gui_sequence.xml", "<s><module id=\"m\" component=\"_internal_\" file=\"first.xml\" action=\"" +
                                     std::string(handOver ? "go" : "w") + "\"/></s>\n"},
            {"first.xml", handOver ? "<module><behavior><action id=\"go\"><next call=\"gui_two_sequence.xml:_start_\"/>"
                                     "</action></behavior></module>\n"
                                   : page},
            {"gui_two_sequence.xml", "<s><module id=\"b\" component=\"_internal_\" file=\"broken.xml\" "
                                     "action=\"w\"/></s>\n"},
            {"broken.xml", "<module><behavior>\n</behaviour></module>\n"},
            {"product.ini", "# a wizard of pages\n"}};
        std::string folder = dir.file(handOver ? "over" : "plain");
        mkdir(folder.c_str(), 0755);
        return testutil::make_installer(folder, files, INSTALLER_GUI);
    }

    testutil::RunResult start(const std::string &program, const std::map<std::string, std::string> &env,
                              bool withTemp = true)
    {
        testutil::RunOptions opts;
        /* nor a runtime folder: Qt would make one in /tmp */
        opts.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
        opts.env = env;
        opts.timeout_seconds = 60;
        std::vector<std::string> argv = {program, "--log_file", dir.file("run.log")};
        if (withTemp) {
            argv.push_back("--TEMP_FOLDER");
            argv.push_back(dir.file("tmp"));
        }
        return testutil::run(argv, opts);
    }

    testutil::TempDir dir;
};

/* A display that is named but cannot be reached ends the run as no
   display does: one line, status 1, never Qt's abort. */
TEST_F(GuiStart, AnUnreachableDisplayEndsWithStatusOneAndOneLine)
{
    std::string program = installer(false);
    for (const char *display : {":3517", "nohost:0", "garbage"}) {
        SCOPED_TRACE(display);
        RunResult r = start(program, {{"DISPLAY", display}});
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(std::string("cannot connect to the display ") + display)) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_NE(std::string::npos, read_file(dir.file("run.log")).find("Exit code is 1"));
    }
}

/* Both programs ask for a temporary folder before any wizard runs. */
TEST_F(GuiStart, WithoutATemporaryFolderNeitherProgramStarts)
{
    std::string gui = installer(false);
    mkdir(dir.file("console").c_str(), 0755);
    std::string console = testutil::make_installer(dir.file("console"), {{"product.ini", "# a package\n"}},
                                                   INSTALLER_CLI);
    for (const std::string &program : {gui, console}) {
        SCOPED_TRACE(program);
        RunResult r = start(program, {{"QT_QPA_PLATFORM", "offscreen"}}, false);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ("Error: TEMP_FOLDER is not set: give the installer a folder for its temporary files with "
                  "--TEMP_FOLDER <folder> (at exit the run removes what it made there; a folder that existed "
                  "keeps what it held)\n",
                  r.err);
        EXPECT_EQ(std::string::npos, read_file(dir.file("run.log")).find("the first page is shown"));
    }
}

/* A first sequence that hands over before its first page to a sequence
   with a broken page: the run ends with its line, no window waits. */
TEST_F(GuiStart, AHandOverToABrokenSequenceEndsTheRun)
{
    mkdir(dir.file("tmp").c_str(), 0700);
    RunResult r = start(installer(true), {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(2, r.status) << r.err;
    /* (the offscreen platform adds lines of its own) */
    EXPECT_NE(std::string::npos, r.err.find("init_gui: the wizard cannot start: ")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("XDG_RUNTIME_DIR")) << r.err;
    /* the broken page of a listed sequence is refused where it is built */
    std::string refused;
    try {
        installer(true, true);
    } catch (const std::exception &e) {
        refused = e.what();
    }
    EXPECT_NE(std::string::npos, refused.find("broken.xml: line 2, column ")) << refused;
}

/* As root, Qt loads no plug-in but the system's own: a copy of the
   system's platform and image plug-ins in another user's folder, named by
   QT_QPA_PLATFORM_PLUGIN_PATH and QT_PLUGIN_PATH, in their folder inside a
   folder of root's that QT_PLUGIN_PATH names, or in their folder beside
   the program (where Qt looks by itself), is never even opened (the
   trace of every file the run opens says so); the system's platform
   plug-in is. */
TEST_F(GuiStart, AsRootQtLoadsNoPluginFromAnotherUsersFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "needs strace to see what the run opens";
    std::string system;
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu/qt5/plugins", "/usr/lib/i386-linux-gnu/qt5/plugins",
                               "/usr/lib/qt5/plugins"})
        if (system.empty() && testutil::file_exists(std::string(folder) + "/platforms/libqoffscreen.so"))
            system = folder;
    if (system.empty())
        GTEST_SKIP() << "no offscreen platform plug-in found to copy";
    /* their copy of the plug-ins in the folder given */
    auto plant = [&](const std::string &folder) {
        ASSERT_EQ(0, testutil::run({"/bin/sh", "-c",
                                    "mkdir -p \"$1/platforms\" \"$1/imageformats\" && cp \"$2/platforms/libqoffscreen.so\" "
                                    "\"$1/platforms/\" && cp \"$2\"/imageformats/*.so \"$1/imageformats/\" 2>/dev/null; "
                                    "chown -R nobody \"$1/platforms\" \"$1/imageformats\"",
                                    "sh", folder, system})
                         .status);
    };
    const std::string program = installer(true), beside = program.substr(0, program.rfind('/'));
    const std::string theirs = dir.file("theirs"), rootfolder = dir.file("rootplugins");
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
    ASSERT_EQ(0, chown(theirs.c_str(), 65534, (gid_t)-1));
    ASSERT_EQ(0, mkdir(rootfolder.c_str(), 0755));
    plant(theirs);
    plant(rootfolder);
    plant(beside);
    struct {
        const char *what;
        std::map<std::string, std::string> env;
        std::string planted;
    } cases[] = {
        {"their folder named", {{"QT_QPA_PLATFORM_PLUGIN_PATH", theirs + "/platforms"}, {"QT_PLUGIN_PATH", theirs}},
         theirs},
        {"a folder of root's that holds theirs", {{"QT_PLUGIN_PATH", rootfolder}}, rootfolder},
        {"their folders beside the program", {}, beside},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mkdir(dir.file("tmp").c_str(), 0700);
        std::map<std::string, std::string> env = c.env;
        env["QT_QPA_PLATFORM"] = "offscreen";
        testutil::RunOptions opts;
        opts.unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
        opts.env = env;
        opts.timeout_seconds = 60;
        const std::string trace = dir.file("trace");
        RunResult r = testutil::run({"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, program,
                                     "--log_file", dir.file("run.log"), "--TEMP_FOLDER", dir.file("tmp")},
                                    opts);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("init_gui: the wizard cannot start: ")) << r.err;
        const std::string opened = read_file(trace);
        EXPECT_NE(std::string::npos, opened.find(system + "/platforms/libqoffscreen.so")) << opened;
        EXPECT_EQ(std::string::npos, opened.find(c.planted + "/platforms")) << opened;
        EXPECT_EQ(std::string::npos, opened.find(c.planted + "/imageformats")) << opened;
        if (!c.env.empty()) {
            EXPECT_NE(std::string::npos, read_file(dir.file("run.log")).find(" QT_PLUGIN_PATH"));
        }
    }
}

/* As root, a platform with options (a VNC server on a port, with no
   password) is left out with one line: the wizard then draws only on a
   display it is given, and without one the run ends as without a
   display, nothing listening. */
TEST_F(GuiStart, AsRootAPlatformWithOptionsIsLeftOut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    mkdir(dir.file("tmp").c_str(), 0700);
    const std::string platform = "vnc:size=800x600:port=" + std::to_string(20000 + getpid() % 20000);
    RunResult r = start(installer(false), {{"QT_QPA_PLATFORM", platform}});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("Warning: QT_QPA_PLATFORM=" + platform +
                  " is left out: as root the graphical installer draws only on the given display, with a bare "
                  "platform name (xcb, wayland, wayland-egl, offscreen or minimal)\n"
                  "init_gui: no display to show the wizard on (DISPLAY is not set); run with --silent for an "
                  "unattended install\n",
              r.err);
}

/* Qt's runtime folder is the graphical program's alone: made inside the
   temporary folder and never handed to a child (a daemon the child starts
   would put its sockets in a folder that goes at exit); a "runtime" entry
   found there is used only when it is a private folder of the run's user. */
TEST_F(GuiStart, QtsRuntimeFolderIsTheProgramsAlone)
{
    std::string step = "<module><behavior><action id=\"probe\" type=\"plugin_sh\" component=\"_internal_\" "
                       "file=\"probe.sh\" func=\"probe\"><next call=\"_finish_\"/></action></behavior></module>\n";
    std::string program = testutil::make_installer(
        dir.path(),
        {{"sequence.ini", "_internal_:gui_sequence.xml:\n"},
         {"gui_sequence.xml", "<s><module id=\"m\" component=\"_internal_\" file=\"step.xml\" action=\"probe\"/></s>\n"},
         {"step.xml", step},
         {"probe.sh", "probe() { echo \"${XDG_RUNTIME_DIR-none}\" > '" + dir.file("child") + "'; }\n"},
         {"product.ini", "# one step\n"}},
        INSTALLER_GUI);
    std::string outside = dir.file("outside");
    for (const char *found : {"nothing", "a link", "an open folder"}) {
        SCOPED_TRACE(found);
        testutil::run({"/bin/rm", "-rf", dir.file("tmp"), outside, dir.file("child")});
        mkdir(dir.file("tmp").c_str(), 0700);
        mkdir(outside.c_str(), 0755);
        chmod(outside.c_str(), 0755);
        std::string runtime = dir.file("tmp/runtime");
        if (std::string(found) == "a link") {
            ASSERT_EQ(0, symlink(outside.c_str(), runtime.c_str()));
        }
        if (std::string(found) == "an open folder") {
            mkdir(runtime.c_str(), 0755);
            chmod(runtime.c_str(), 0755);
        }
        /* (a wizard without a page: the run ends after the step) */
        RunResult r = start(program, {{"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_EQ("none\n", read_file(dir.file("child"))) << r.err << read_file(dir.file("run.log"));
        /* Qt never set the modes of, or wrote in, what it was not given */
        EXPECT_EQ(std::string::npos, r.err.find("runtime")) << r.err;
        struct stat st;
        ASSERT_EQ(0, stat(outside.c_str(), &st));
        EXPECT_EQ(0755u, st.st_mode & 07777);
        EXPECT_EQ("", testutil::run({"/bin/ls", "-A", outside}).out);
    }
}

/* On the tests' own X server, as the program's: the check's connection
   stays until Qt has its own, so a server that ends when its last client
   leaves (as one that resets drops a client meanwhile) still serves it. */
TEST_F(GuiStart, TheDisplayCheckLeavesTheServerNoMomentWithoutAClient)
{
    std::string program = installer(true);
    mkdir(dir.file("tmp").c_str(), 0700);
    std::vector<std::string> argv = testutil::xvfb_run_argv("-terminate");
    argv.insert(argv.end(), {program, "--log_file", dir.file("run.log"), "--TEMP_FOLDER", dir.file("tmp")});
    RunOptions opts;
    opts.unset = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    RunResult r = testutil::run(argv, opts);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("init_gui: the wizard cannot start: ")) << r.err;
}

/* A server that holds its display's lock but does not listen yet is
   starting: the program waits for it and goes on once it listens. The
   display is claimed as servers claim one, by its lock (naming this
   process), and its server started only once the program says it waits. */
TEST_F(GuiStart, AServerThatIsStartingIsWaitedFor)
{
    std::string program = installer(true);
    mkdir(dir.file("tmp").c_str(), 0700);
    testutil::write_file(dir.file("lock"), std::string(10 - std::to_string(getpid()).size(), ' ') +
                                               std::to_string(getpid()) + "\n");
    int display = -1;
    std::string lock;
    for (int n = 1000 + getpid() % 1000, tries = 0; display < 0 && tries < 1000; ++n, ++tries) {
        lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (!file_exists("/tmp/.X11-unix/X" + std::to_string(n)) && link(dir.file("lock").c_str(), lock.c_str()) == 0)
            display = n;
    }
    ASSERT_LE(0, display) << "no free display";
    /* the key of the server that the command runs on serves this one too */
    const std::string script =
        "DISPLAY=:$2 \"$1\" --log_file \"$3\" --TEMP_FOLDER \"$4\" & pid=$!\n"
        "i=0; until grep -qs 'is starting; waiting' \"$3\" || ! kill -0 $pid 2>/dev/null || [ $i -ge 1200 ]; do\n"
        "  sleep 0.05; i=$((i+1)); done\n"
        "Xvfb :$2 -nolock -nolisten tcp -noreset -auth \"$XAUTHORITY\" 2>/dev/null & x=$!\n"
        "wait $pid; echo \"status=$?\"; kill $x; wait $x\n";
    std::vector<std::string> argv = testutil::xvfb_run_argv();
    argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh", program, std::to_string(display), dir.file("run.log"),
                             dir.file("tmp")});
    RunOptions opts;
    opts.unset = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    RunResult r = testutil::run(argv, opts);
    unlink(lock.c_str());
    EXPECT_EQ("status=2\n", r.out) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("init_gui: the wizard cannot start: ")) << r.err;
}

/* The tests' virtual X server: reachable with the command's key only, its
   state kept from one client to the next (it never resets), gone with the
   command, whose status is the run's. */
TEST(VirtualDisplay, IsPrivateKeepsItsStateAndEndsWithTheCommand)
{
    std::vector<std::string> argv = testutil::xvfb_run_argv();
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "echo \"key=$XAUTHORITY\"\n"
                             "root=$(xdotool search --maxdepth 0 --name '' | head -1)\n"
                             "xdotool set_window --name kept \"$root\"\n"
                             "echo \"name=$(xdotool getwindowname \"$root\")\"\n"
                             "env -u XAUTHORITY xdotool getdisplaygeometry >/dev/null 2>&1 || echo refused\n"
                             "exit 3\n"});
    RunOptions opts;
    opts.unset = {"DISPLAY", "XAUTHORITY"};
    RunResult r = testutil::run(argv, opts);
    EXPECT_EQ(3, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("name=kept\n")) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("refused\n")) << r.out;
    size_t at = r.out.find("key=");
    ASSERT_NE(std::string::npos, at) << r.out;
    std::string key = r.out.substr(at + 4, r.out.find('\n', at) - at - 4);
    /* no process names the key any more (the bracket keeps grep's own
       command line out) */
    std::string pattern = key.substr(0, key.size() - 1) + "[" + key.back() + "]";
    EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "grep -ls -- '" + pattern + "' /proc/[0-9]*/cmdline; true"}).out);
}

} // namespace
