/* Runs of the built programs ended by signals: a silent console run whose
   components have their own slow installer commands gets SIGTERM, SIGHUP
   or SIGINT while the first one runs. Also what reaches those commands (the
   command text, the answer file) and the mode a run may be given. */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package.h"
#include "testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;

class Signals : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mkdir(dir.file("pkg").c_str(), 0755);
        mkdir(dir.file("tmp").c_str(), 0700);
        mkdir(dir.file("tmpdir").c_str(), 0700);
        testutil::write_file(dir.file("pkg/none.rpm"), "");
    }

    /* Each component runs the given command text as its installer. */
    std::string installer(const std::vector<std::string> &commands)
    {
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Slow</Name><Abbr>slow</Abbr>"
                            "<Selected>1</Selected><RPMFileDir>" + dir.file("pkg") +
                            "</RPMFileDir><NONRPMProductCode>none.rpm</NONRPMProductCode>";
        int id = 0;
        for (const std::string &command : commands) {
            std::string name = "c" + std::to_string(++id);
            media += "<Component id=\"" + std::to_string(id) + "\" platform=\"ALL\"><Name>" + name + "</Name><Abbr>" +
                     name + "</Abbr><RPMFileDir>" + dir.file("pkg") +
                     "</RPMFileDir><NONRPMProductCode>none.rpm</NONRPMProductCode><Installer>" + command +
                     "</Installer><Data>0</Data><Selected>1</Selected></Component>";
        }
        media += "</Product></S>";
        return testutil::make_suite_installer(dir.path(), media, "NONRPM_DB_DIR=" + dir.file("db") +
                                                                     "\nIS_ROOT=yes\nSUITE_GUID=slow-suite\n");
    }

    /* A component's script: marks its start, copies the answer file's path
       and mode, waits for the gate when asked, marks its end. */
    std::string script(const std::string &name, bool gated)
    {
        std::string path = dir.file(name + ".sh");
        std::string gate = gated ? "while [ ! -e '" + dir.file("gate") + "' ]; do sleep 0.02; done\n" : "";
        testutil::write_file(path, "touch '" + dir.file(name + ".started") + "'\n"
                                   "echo \"$2\" > '" + dir.file(name + ".answers") + "'\n"
                                   "stat -c %a \"$2\" >> '" + dir.file(name + ".answers") + "'\n" +
                                       gate + "touch '" + dir.file(name + ".done") + "'\n");
        return "/bin/sh " + path;
    }

    /* The run in the background; then, in order, each step of the driver
       (shell text); its status and output. */
    testutil::RunResult drive(const std::string &program, const std::string &steps)
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + dir.file("target") + "\n");
        std::string text = "\"$1\" --silent '" + dir.file("answers") + "' --log_file '" + dir.file("run.log") +
                           "' --TEMP_FOLDER '" + dir.file("tmp") + "' --INSTALL_MODE=NONRPM & pid=$!\n" + steps +
                           "wait $pid; echo \"status=$?\"\n";
        testutil::RunOptions opts;
        opts.cwd = dir.path();
        opts.env["TMPDIR"] = dir.file("tmpdir");
        return testutil::run({"/bin/sh", "-c", text, "sh", program}, opts);
    }

    std::string wait_for_file(const std::string &path)
    {
        return "i=0; while [ ! -e '" + path + "' ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n";
    }

    std::string wait_for_log(const std::string &text)
    {
        return "i=0; while ! grep -q '" + text + "' '" + dir.file("run.log") +
               "' 2>/dev/null && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n";
    }

    bool empty_folder(const std::string &path)
    {
        DIR *d = opendir(path.c_str());
        if (!d)
            return false;
        int entries = 0;
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++entries;
        closedir(d);
        return entries == 0;
    }

    /* processes whose command line names this test's folder */
    std::string survivors()
    {
        std::string found;
        DIR *proc = opendir("/proc");
        while (struct dirent *e = proc ? readdir(proc) : nullptr) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9')
                continue;
            std::string line = read_file(std::string("/proc/") + e->d_name + "/cmdline");
            for (char &c : line)
                c = c ? c : ' ';
            if (line.find(dir.path() + "/") != std::string::npos)
                found += line + "\n";
        }
        if (proc)
            closedir(proc);
        return found;
    }

    testutil::TempDir dir;
};

/* Each signal while the first component runs: it finishes and is
   recorded, the second never starts, nothing of the run is left in the
   temporary folders, and the run ends with 4. */
TEST_F(Signals, OneSignalFinishesTheComponentInProgressAndEndsWithFour)
{
    for (const char *signal : {"TERM", "HUP", "INT"}) {
        SCOPED_TRACE(signal);
        for (const char *file : {"c1.started", "c1.done", "c2.started", "gate", "run.log"})
            unlink(dir.file(file).c_str());
        std::string program = installer({script("c1", true), script("c2", false)});
        testutil::RunResult r =
            drive(program, wait_for_file(dir.file("c1.started")) + "kill -" + signal + " $pid\n" +
                               wait_for_log("stops after the current item") + "touch '" + dir.file("gate") + "'\n");
        std::string log = read_file(dir.file("run.log"));
        EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err << log;
        EXPECT_NE(std::string::npos, r.err.find("Interrupted: the installer stops after the current item")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Interrupted: the installer was stopped by an interrupt signal"))
            << r.err;
        EXPECT_TRUE(file_exists(dir.file("c1.done")));
        EXPECT_FALSE(file_exists(dir.file("c2.started")));
        EXPECT_TRUE(file_exists(dir.file("target/uninstall/uninstall.ini"))) << log;
        /* the answer file lived in the run's temporary folder, owner only */
        EXPECT_EQ(dir.file("tmp") + "/", read_file(dir.file("c1.answers")).substr(0, dir.file("tmp").size() + 1));
        EXPECT_NE(std::string::npos, read_file(dir.file("c1.answers")).find("\n600\n"));
        EXPECT_TRUE(empty_folder(dir.file("tmp")));
        EXPECT_TRUE(empty_folder(dir.file("tmpdir")));
    }
}

/* A second signal stops the component in progress with what it started:
   nothing of it runs on after the installer has ended. */
TEST_F(Signals, ASecondSignalStopsTheComponentWithItsChildren)
{
    std::string slow = dir.file("slow.sh");
    testutil::write_file(slow, "touch '" + dir.file("c1.started") + "'\n(sleep 30; touch '" + dir.file("late") +
                                   "') &\nsleep 30\ntouch '" + dir.file("c1.done") + "'\n");
    std::string program = installer({"/bin/sh " + slow, script("c2", false)});
    testutil::RunResult r = drive(program, wait_for_file(dir.file("c1.started")) + "kill -TERM $pid\n" +
                                               wait_for_log("stops after the current item") + "kill -TERM $pid\n");
    EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err << read_file(dir.file("run.log"));
    EXPECT_EQ("", survivors());
    EXPECT_FALSE(file_exists(dir.file("c1.done")));
    EXPECT_FALSE(file_exists(dir.file("c2.started")));
    EXPECT_TRUE(empty_folder(dir.file("tmp")));
}

/* Out of a loop, a signal ends the run at once: a plug-in shell that runs
   is stopped before the temporary folder goes. */
TEST_F(Signals, OutOfALoopTheRunEndsAtOnceAndStopsItsChildren)
{
    std::string module = "<module><behavior><action id=\"wait\" type=\"plugin_sh\" component=\"_internal_\" "
                         "file=\"wait.sh\" func=\"wait_long\"><next call=\"_finish_\"/></action></behavior></module>\n";
    std::string program = testutil::make_installer(
        dir.path(),
        {{"sequence.ini", "_internal_:seq.xml:\n"},
         {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" "
                     "action=\"wait\"/></sequence>\n"},
         {"main.xml", module},
         {"wait.sh", "wait_long() {\n  touch '" + dir.file("shell.started") + "'\n  sleep 30\n  touch '" +
                         dir.file("shell.done") + "'\n}\n"},
         {"product.ini", "# nothing\n"}});
    for (const char *signal : {"TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        unlink(dir.file("shell.started").c_str());
        testutil::RunResult r = drive(program, wait_for_file(dir.file("shell.started")) + "kill -" + signal + " $pid\n");
        EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err << read_file(dir.file("run.log"));
        EXPECT_NE(std::string::npos, r.err.find("Interrupted: the installer was stopped by an interrupt signal"));
        EXPECT_EQ("", survivors());
        EXPECT_FALSE(file_exists(dir.file("shell.done")));
        EXPECT_TRUE(empty_folder(dir.file("tmp")));
    }
}

/* The installer command reaches the shell as written, a closing quote
   included. */
TEST_F(Signals, AnInstallerCommandEndingWithAQuoteRunsUnchanged)
{
    std::string done = dir.file("quoted done");
    std::string program = installer({"sh -c 'touch \"" + done + "\"'"});
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + dir.file("target") + "\n");
    testutil::RunResult r =
        testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("run.log"), "--TEMP_FOLDER",
                       dir.file("tmp"), "--INSTALL_MODE=NONRPM"});
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("run.log"));
    EXPECT_TRUE(file_exists(done));
}

/* A mode the engine does not know is refused by both programs before
   anything runs. */
TEST_F(Signals, AnUnknownModeIsRefused)
{
    for (const char *base : {INSTALLER_CLI, INSTALLER_GUI}) {
        SCOPED_TRACE(base);
        std::string program = testutil::make_installer(dir.path(), {{"product.ini", "# nothing\n"}}, base);
        for (const char *mode : {"instal", "Install", ""}) {
            SCOPED_TRACE(mode);
            testutil::RunOptions opts;
            opts.env["QT_QPA_PLATFORM"] = "offscreen";
            testutil::RunResult r =
                testutil::run({program, "--log_file", dir.file("mode.log"), "--TEMP_FOLDER", dir.file("tmp"),
                               "--RASK_MODE", mode},
                              opts);
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_EQ("Fatal error: RASK_MODE \"" + std::string(mode) +
                          "\" is not one of install, modify, repair, uninstall.\n",
                      r.err);
        }
    }
}

} // namespace
