/* The graphical installer as a user runs it: the sample suite packed with
   the packaging mode and appended to installer_gui, run with no display, and
   under xvfb-run driven by xdotool through its graphical wizard. */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;
using testutil::read_file;

namespace {

class GuiProgram : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string src = std::string(RASK_SOURCE_DIR) + "/examples";
        std::string stage = dir.file("stage");
        ASSERT_EQ(0, testutil::run({"/bin/cp", "-r", src + "/suite", stage}).status);
        /* the layer package of the tour also adds a page to the suite's graphical wizard */
        ASSERT_EQ(0, testutil::run({"/bin/cp", "-r", src + "/tour/extras", stage + "/extras"}).status);
        ASSERT_EQ(0, testutil::run({"/bin/cp", src + "/shell/sample_functions.sh",
                                    std::string(RASK_BINARY_DIR) + "/examples/plugin/libsample_plugin.so", stage})
                         .status);
        for (const std::string &folder : {stage, stage + "/extras"}) {
            RunOptions opts;
            opts.cwd = folder;
            RunResult r = testutil::run({INSTALLER_CLI, "--__create__", "bom.list", "--tmp_dir", folder, "--log_file",
                                         folder + "/pack.log"},
                                        opts);
            ASSERT_EQ(0, r.status) << r.err;
        }
        mkdir(dir.file("bin").c_str(), 0755);
        mkdir(dir.file("tmp").c_str(), 0700);
        testutil::write_file(installer, read_file(INSTALLER_GUI) + read_file(stage + "/header"), 0755);
        testutil::write_file(dir.file("bin/splash.png"), read_file(stage + "/splash.png"));
        testutil::write_file(dir.file("bin/license.txt"), read_file(stage + "/license.txt"));
        /* the folder the driver types into the install-folder field */
        mkdir(dir.file("target").c_str(), 0755);
        testutil::write_file(dir.file("sample_extras.layer"), read_file(stage + "/extras/header"));
    }

    /* The installer on a fresh X server, Return pressed on each page. */
    RunResult underXvfb(RunOptions opts)
    {
        opts.unset.push_back("QT_QPA_PLATFORM");
        opts.unset.push_back("DISPLAY");
        opts.env["PATH"] = dir.file("openers") + ":" + getenv("PATH");
        opts.timeout_seconds = 180;
        std::vector<std::string> argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                                         std::string(RASK_SOURCE_DIR) + "/tests/gui/drive_sample_suite.sh", installer,
                                         dir.path()};
        for (const std::string &a : args())
            argv.push_back(a);
        return testutil::run(argv, opts);
    }

    std::vector<std::string> args()
    {
        return {"--log_file", dir.file("install.log"), "--TEMP_FOLDER", dir.file("tmp"),
                "--SPLASHSCREEN_PATH=" + dir.file("bin/splash.png"), "--duplicate", dir.file("answers.ini")};
    }

    testutil::TempDir dir;
    std::string installer = dir.file("bin/my_gui_installer");
};

TEST_F(GuiProgram, WithoutADisplayTheRunFailsWithStatusOneAndSaysWhy)
{
    RunOptions opts;
    opts.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::string> argv = {installer};
    for (const std::string &a : args())
        argv.push_back(a);
    RunResult r = testutil::run(argv, opts);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("no display")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_NE(std::string::npos, read_file(dir.file("install.log")).find("Exit code is 1"));
}

TEST_F(GuiProgram, XvfbRunWalksTheSampleSuiteToTheFinish)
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
    RunResult r = underXvfb(opts);
    std::string log = read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.out.find("status=0")) << r.status << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("pressed Return on 'Sample Suite - Finish'")) << r.out << r.err;
    EXPECT_NE(std::string::npos, log.find("next dialog: extras_page"));
    EXPECT_NE(std::string::npos, log.find("splashPixmap"));
    EXPECT_NE(std::string::npos, log.find("new font is"));
    EXPECT_EQ("https://example.com/sample suite/welcome\n", read_file(dir.file("out/opened.txt")));
    EXPECT_NE(std::string::npos, log.find("Exit code is 0"));
    /* the accept box was ticked, the full edition and the folder chosen */
    std::string answers = read_file(dir.file("answers.ini"));
    EXPECT_NE(std::string::npos, answers.find("EULA_ACCEPTED=yes\n")) << answers;
    EXPECT_NE(std::string::npos, answers.find("EDITION_CHOICE=2\n")) << answers;
    EXPECT_NE(std::string::npos, answers.find("RASK_INSTALL_DIR=" + dir.file("target") + "\n")) << answers;
    EXPECT_NE(std::string::npos, log.find("next dialog: licence"));
    if (geteuid() == 0) {
        struct stat st;
        ASSERT_EQ(0, stat(dir.file("out/opened.txt").c_str(), &st));
        EXPECT_NE(0u, st.st_uid); /* never a browser as root */
    }
}

TEST_F(GuiProgram, AsRootWithoutAnInvokingUserNoBrowserIsStarted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    mkdir(dir.file("openers").c_str(), 0755);
    testutil::write_file(dir.file("openers/xdg-open"), "#!/bin/sh\ntouch " + dir.file("opened") + "\n", 0755);
    RunOptions opts;
    opts.unset = {"SUDO_UID", "PKEXEC_UID"};
    RunResult r = underXvfb(opts);
    EXPECT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err;
    EXPECT_FALSE(testutil::file_exists(dir.file("opened")));
    EXPECT_NE(std::string::npos, read_file(dir.file("install.log")).find("invoking user is not known"));
}

} // namespace
