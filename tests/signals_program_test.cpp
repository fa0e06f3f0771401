/* Runs of the built programs ended by signals: a silent console run whose
   components have their own slow installer commands gets SIGTERM, SIGHUP
   or SIGINT while the first one runs. Also what reaches those commands (the
   command text, the answer file), the mode a run may be given, and a second
   run started while the first one holds the database. */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "package.h"
#include "rpm_fixture.h"
#include "terminal.h"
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
        std::string components;
        int id = 0;
        for (const std::string &command : commands)
            components += component(++id, dir.file("pkg"), "none.rpm", "<Installer>" + command + "</Installer>");
        return suite(components, dir.file("pkg"), "none.rpm");
    }

    /* A suite of one component: the package file, installed by the route. */
    std::string package_installer(const std::string &package)
    {
        size_t slash = package.rfind('/');
        return suite(component(1, package.substr(0, slash), package.substr(slash + 1), ""), package.substr(0, slash),
                     package.substr(slash + 1));
    }

    std::string component(int id, const std::string &folder, const std::string &file, const std::string &more)
    {
        std::string name = "c" + std::to_string(id);
        return "<Component id=\"" + std::to_string(id) + "\" platform=\"ALL\"><Name>" + name + "</Name><Abbr>" + name +
               "</Abbr><RPMFileDir>" + folder + "</RPMFileDir><NONRPMProductCode>" + file + "</NONRPMProductCode>" +
               more + "<Data>0</Data><Selected>1</Selected></Component>";
    }

    /* The product names a package of its own, or it would take no part. */
    std::string suite(const std::string &components, const std::string &folder, const std::string &file)
    {
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Slow</Name><Abbr>slow</Abbr>"
                            "<Selected>1</Selected><RPMFileDir>" + folder + "</RPMFileDir><NONRPMProductCode>" + file +
                            "</NONRPMProductCode>" + components + "</Product></S>";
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
                                   "echo run >> '" + dir.file(name + ".runs") + "'\n"
                                   "echo \"$2\" > '" + dir.file(name + ".answers") + "'\n"
                                   "stat -c %a \"$2\" >> '" + dir.file(name + ".answers") + "'\n" +
                                       gate + "touch '" + dir.file(name + ".done") + "'\n");
        return "/bin/sh " + path;
    }

    /* The run in the background; then, in order, each step of the driver
       (shell text); its status and output. */
    testutil::RunResult drive(const std::string &program, const std::string &steps, const std::string &mode = "NONRPM",
                              const std::string &answers = "")
    {
        std::string text = "\"$1\" " + args(mode, answers) + " & pid=$!\n" + steps + "wait $pid; echo \"status=$?\"\n";
        testutil::RunOptions opts;
        opts.cwd = dir.path();
        opts.env["TMPDIR"] = dir.file("tmpdir");
        return testutil::run({"/bin/sh", "-c", text, "sh", program}, opts);
    }

    /* The options of a silent run, quoted for the shell; the answer file
       is written. */
    std::string args(const std::string &mode, const std::string &answers = "")
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + dir.file("target") + "\n" + answers);
        return "--silent '" + dir.file("answers") + "' --log_file '" + dir.file("run.log") + "' --TEMP_FOLDER '" +
               dir.file("tmp") + "' --INSTALL_MODE=" + mode;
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

/* A second signal while a package's slow scriptlet runs, on each route
   (rpm's transaction, or the non-RPM route running the scriptlet itself):
   the scriptlet is never signalled; the run says what it waits for, the
   package is installed whole and recorded, and the run ends with 4. */
TEST_F(Signals, ASecondSignalNeverBreaksAPackageTransaction)
{
    testutil::RpmWorld world;
    testutil::RpmSpec spec;
    spec.files = {{"/opt/fixt/bin/tool", "#!/bin/sh\necho tool\n", 0755}};
    spec.scripts["post"] = "touch '" + dir.file("post.started") + "'\nwhile [ ! -e '" + dir.file("gate") +
                           "' ]; do sleep 0.02; done\ntouch '" + dir.file("post.done") + "'\n";
    std::string program = package_installer(world.build(spec));
    struct {
        const char *route;
        std::string waits_for;
    } cases[] = {{"RPM", "rpm -ivh "}, {"NONRPM", dir.file("target/.scripts/POSTIN.fixt-1.0-1.noarch.rpm 1")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        for (const char *file : {"post.started", "post.done", "gate", "run.log"})
            unlink(dir.file(file).c_str());
        testutil::RunResult r = drive(program,
                                      wait_for_file(dir.file("post.started")) + "kill -TERM $pid\n" +
                                          wait_for_log("stops after the current item") + "kill -TERM $pid\n" +
                                          wait_for_log("Waiting for the package transaction to finish") +
                                          "touch '" + dir.file("gate") + "'\n",
                                      c.route);
        std::string log = read_file(dir.file("run.log"));
        EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err << log;
        EXPECT_NE(std::string::npos, r.err.find("Waiting for the package transaction to finish: " + c.waits_for))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Interrupted: the installer was stopped by an interrupt signal"))
            << r.err;
        EXPECT_TRUE(file_exists(dir.file("post.done")));
        /* the route's database and the files agree, and the run recorded
           the package */
        if (std::string(c.route) == "RPM") {
            EXPECT_EQ("fixt-1.0-1\n", world.rpm({"-q", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}\\n", "fixt"}).out);
            testutil::RunResult verify = world.rpm({"-V", "fixt"});
            EXPECT_EQ(0, verify.status) << verify.out << verify.err;
        } else {
            std::string records = read_file(dir.file("db/korva_mvb_products.db"));
            EXPECT_EQ(0u, records.find("<:fixt:fixt-1.0-1.noarch.rpm:" + dir.file("target") + ":")) << records;
            EXPECT_EQ(1, std::count(records.begin(), records.end(), '\n')) << records;
        }
        EXPECT_EQ("tool\n", testutil::run({dir.file("target/bin/tool")}).out);
        EXPECT_TRUE(file_exists(dir.file("target/uninstall/uninstall.ini"))) << log;
        EXPECT_TRUE(empty_folder(dir.file("tmp")));
        ASSERT_EQ(0, system(("rm -rf '" + dir.file("target") + "' '" + dir.file("db") + "'").c_str()));
    }
}

/* A signal while a repair, an uninstall or a modify removes a package (its
   %preun waits): that package is done, no further one is started, and the
   line names what the run changed and what is not done; a repair and a
   modify also what is installed now. */
TEST_F(Signals, AStoppedRemovalNamesWhatWentAndWhatStays)
{
    testutil::RpmWorld world;
    std::string components, folder, file;
    for (int id = 1; id <= 3; ++id) {
        testutil::RpmSpec spec;
        spec.name = "c" + std::to_string(id);
        spec.files = {{"/opt/fixt/" + spec.name, "x\n"}};
        spec.owned = {"/opt/fixt/" + spec.name};
        spec.scripts["preun"] = "echo " + spec.name + " >> '" + dir.file("preun.started") + "'\nwhile [ ! -e '" +
                                dir.file("gate") + "' ]; do sleep 0.02; done\n";
        std::string built = world.build(spec);
        folder = built.substr(0, built.rfind('/'));
        file = built.substr(built.rfind('/') + 1);
        components += component(id, folder, file, "");
    }
    std::string program = suite(components, folder, file);
    testutil::RunResult r = drive(program, "");
    ASSERT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err << read_file(dir.file("run.log"));
    /* a repair replaces its first package (the old copy's %preun waits) */
    const std::string stop = wait_for_file(dir.file("preun.started")) + "kill -TERM $pid\n" +
                             wait_for_log("stops after the current item") + "touch '" + dir.file("gate") + "'\n";
    r = drive(program, stop, "NONRPM", "RASK_MODE=repair\n");
    EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err;
    EXPECT_EQ("c1\n", read_file(dir.file("preun.started")));
    EXPECT_NE(std::string::npos, r.err.find("Stopped: cancelled after 1 of 3 components (repaired: c1; not repaired: "
                                            "c2, c3; installed now: c1, c2, c3)\n"))
        << r.err;
    struct {
        const char *mode;
        const char *components; /* the modify's choice */
        size_t planned;
    } cases[] = {{"modify", "c1;c2", 1}, {"uninstall", "", 2}};
    std::set<std::string> removed; /* by the runs before */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        for (const char *f : {"preun.started", "gate", "run.log"})
            unlink(dir.file(f).c_str());
        r = drive(program, stop, "NONRPM", std::string("RASK_MODE=") + c.mode + "\n" +
                                (*c.components ? std::string("COMPONENTS=") + c.components + "\n" : ""));
        std::string log = read_file(dir.file("run.log"));
        EXPECT_NE(std::string::npos, r.out.find("status=4")) << r.out << r.err << log;
        std::string gone = read_file(dir.file("preun.started"));
        ASSERT_EQ(3u, gone.size()) << "one removal started: " << gone;
        gone.pop_back();
        EXPECT_FALSE(file_exists(dir.file("target/") + gone));
        /* what the removal had still to do stays installed and is named;
           what a modify keeps is no item of its removal */
        removed.insert(gone);
        size_t at = std::string::npos;
        if (std::string(c.mode) == "modify") {
            /* what it changed, and what stays installed besides */
            at = r.err.find("Stopped: cancelled after 1 of 1 components (removed: " + gone +
                            "; not removed: none; not added: none; installed now: c1, c2)");
            ASSERT_NE(std::string::npos, at) << r.err << log;
        } else {
            std::string opening = "Stopped: cancelled after 1 of " + std::to_string(c.planned) +
                                  " components (removed: " + gone + "; still installed: ";
            at = r.err.find(opening);
            ASSERT_NE(std::string::npos, at) << r.err << log;
            std::string still = r.err.substr(at + opening.size(), r.err.find(')', at) - at - opening.size());
            for (const char *name : {"c2", "c3", "c1"}) {
                bool listed = !removed.count(name) && std::string(c.components).find(name) == std::string::npos;
                EXPECT_EQ(!removed.count(name), file_exists(dir.file("target/") + name)) << name;
                EXPECT_EQ(listed, still.find(name) != std::string::npos) << name << " in " << still;
            }
        }
        EXPECT_EQ(std::string::npos, r.err.find("Error")) << r.err;
        EXPECT_EQ(at, r.err.rfind("Stopped:")) << "told once: " << r.err;
    }
}

/* Run from a terminal: a component installer that asks a question on
   /dev/tty gets the terminal and the answer; what it leaves running is
   stopped at the end of the run; a Ctrl-C while a component that does not
   need the terminal runs reaches the installer alone, which finishes that
   component first. */
TEST_F(Signals, AChildThatAsksOnTheTerminalGetsItAndACtrlCStillReachesTheInstaller)
{
    std::string asks = dir.file("asks.sh");
    testutil::write_file(asks, "printf 'continue? ' > /dev/tty\nread answer < /dev/tty\necho \"$answer\" > '" +
                                   dir.file("got") + "'\nsh -c \"sleep 30; touch '" + dir.file("late") +
                                   "'\" &\nexit 0\n");
    std::string program = installer({"/bin/sh " + asks, script("c2", true)});
    testutil::Pty p({"/bin/sh", "-c", "exec \"$0\" " + args("NONRPM"), program}, dir.path(),
                    {{"TMPDIR", dir.file("tmpdir")}});
    ASSERT_TRUE(p.expect("continue? ")) << p.seen();
    /* the user-mode emulator cannot make the installer the reaper of
       orphans: there what the child left runs on */
    bool adopts = !testutil::runs_under_emulator(p.pid());
    p.send("yes\n");
    ASSERT_EQ(0, testutil::run({"/bin/sh", "-c", wait_for_file(dir.file("c2.started"))}).status);
    ASSERT_TRUE(file_exists(dir.file("c2.started"))) << p.seen() << read_file(dir.file("run.log"));
    p.send("\x03");
    ASSERT_TRUE(p.expect("stops after the current item")) << p.seen();
    testutil::write_file(dir.file("gate"), "");
    EXPECT_EQ(4, p.wait()) << p.seen();
    EXPECT_EQ("yes\n", read_file(dir.file("got")));
    EXPECT_TRUE(file_exists(dir.file("c2.done")));
    if (adopts) {
        EXPECT_EQ("", survivors());
    }
    EXPECT_TRUE(empty_folder(dir.file("tmp")));
}

/* A Ctrl-C typed while a component holds the terminal (here since it set
   the terminal's modes for a password) reaches that component, as a
   shell's foreground job; when it ends the component, the installer takes
   it as its own interrupt and stops after the item. */
TEST_F(Signals, ACtrlCThatEndsTheChildHoldingTheTerminalStopsTheRun)
{
    std::string asks = dir.file("asks.sh");
    testutil::write_file(asks, "stty -echo < /dev/tty\nprintf 'password? ' > /dev/tty\nread answer < /dev/tty\n"
                               "touch '" + dir.file("answered") + "'\n");
    std::string program = installer({"/bin/sh " + asks, script("c2", false)});
    testutil::Pty p({"/bin/sh", "-c", "exec \"$0\" " + args("NONRPM"), program}, dir.path(),
                    {{"TMPDIR", dir.file("tmpdir")}});
    ASSERT_TRUE(p.expect("password? ")) << p.seen();
    p.send("\x03");
    EXPECT_EQ(4, p.wait()) << p.seen();
    EXPECT_NE(std::string::npos, p.seen().find("stops after the current item")) << p.seen();
    EXPECT_FALSE(file_exists(dir.file("answered")));
}

/* A component that hands the terminal to a job of its own (a grandchild
   in a group of its own, which puts the terminal in raw mode) and ends,
   whether that job has ended too or still runs, whether the component
   asked for the terminal or took it (ignoring SIGTTOU), and whether the job
   puts the terminal in raw mode before the run takes the terminal back or
   takes it again by itself after that (ignoring SIGTTOU): the next
   component that reads /dev/tty gets the terminal and its line, and the
   run, however it ends (normally, or by a SIGTERM), leaves the terminal
   with echo and canonical input on, as it found it. */
TEST_F(Signals, AChildThatHandsTheTerminalToAJobOfItsOwnLeavesTheRunWhole)
{
    enum next_step { reads, ends, stopped };
    struct {
        const char *what;
        bool late;    /* the job takes the terminal again after the run took it back */
        bool lingers; /* the job still runs when the component ends */
        bool unasked; /* the component ignores SIGTTOU, so takes the terminal without asking */
        next_step next;
    } cases[] = {{"the job has ended", false, false, false, reads},
                 {"the job still runs", false, true, false, reads},
                 {"taken without asking", false, true, true, reads},
                 {"taken again by a job that ends", true, false, false, reads},
                 {"taken again by a job that runs on", true, true, false, reads},
                 {"taken again and nobody reads", true, false, true, ends},
                 {"taken again and the run is stopped", true, true, false, stopped}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool lingers = c.lingers;
        for (const char *file : {"raw", "got", "run.log"})
            unlink(dir.file(file).c_str());
        std::string raw = dir.file("raw");
        /* every wait of the scripts is bounded (30 s) */
        auto wait_while = [](const std::string &condition) {
            return "  for (1 .. 1500) { last unless " + condition + "; select(undef, undef, undef, 0.02); }\n";
        };
        std::string hands = dir.file("hands.pl");
        testutil::write_file(
            hands, std::string("use POSIX;\n") + (c.unasked ? "$SIG{TTOU} = 'IGNORE';\n" : "") +
                       "open(my $tty, '+<', '/dev/tty') or die;\nmy $fd = fileno($tty);\nmy $component = $$;\n"
                       "my $job = fork();\nif ($job == 0) {\n  setpgid(0, 0);\n" +
                       (c.late ? "  $SIG{TTOU} = 'IGNORE';\n" +
                                     wait_while("getppid() == $component || tcgetpgrp($fd) == $$") +
                                     "  tcsetpgrp($fd, $$) or die \"tcsetpgrp: $!\";\n"
                               : wait_while("tcgetpgrp($fd) != $$")) +
                       "  system('stty raw -echo < /dev/tty') == 0 or die;\n  open(my $m, '>', '" + raw +
                       "');\n  close($m);\n" +
                       /* a lingering job outlives the component, until the
                          next one has its answer or the run ends */
                       (lingers ? wait_while("! -e '" + dir.file("got") + "'") : "") +
                       "  POSIX::_exit(0);\n}\nsetpgid($job, $job);\ntcsetpgrp($fd, $job) or die \"tcsetpgrp: $!\";\n" +
                       (c.late ? "" : wait_while("! -e '" + raw + "'")) +
                       (lingers || c.late ? "" : "waitpid($job, 0);\n") + "exit 0;\n");
        std::string next = dir.file("next.sh");
        std::string raw_seen = wait_for_file(raw);
        if (c.next == reads)
            testutil::write_file(next, raw_seen + "printf 'name? ' > /dev/tty\nread answer < /dev/tty\n"
                                                  "echo \"$answer\" > '" + dir.file("got") + "'\n");
        else
            testutil::write_file(next, raw_seen + (c.next == stopped ? "kill -TERM $PPID\n" : ""));
        std::string program = installer({"/usr/bin/perl " + hands, "/bin/sh " + next});
        testutil::Pty p({"/bin/sh", "-c",
                         "\"$0\" " + args("NONRPM") +
                             "; s=$?; echo \"modes:$(stty -a < /dev/tty | tr ' ;' '\\n\\n' | grep -x -e -echo -e echo "
                             "-e -icanon -e icanon | tr '\\n' ' ')\"; exit $s",
                         program},
                        dir.path(), {{"TMPDIR", dir.file("tmpdir")}});
        bool adopts = !testutil::runs_under_emulator(p.pid());
        if (c.next == reads) {
            ASSERT_TRUE(p.expect("name? ")) << p.seen() << read_file(dir.file("run.log"));
            p.send("hello\n");
        }
        EXPECT_EQ(c.next == stopped ? 4 : 0, p.wait()) << p.seen() << read_file(dir.file("run.log"));
        EXPECT_TRUE(file_exists(raw));
        if (c.next == reads) {
            EXPECT_EQ("hello\n", read_file(dir.file("got")));
        }
        EXPECT_NE(std::string::npos, p.seen().find("modes:icanon echo ")) << p.seen();
        if (adopts) {
            EXPECT_EQ("", survivors());
        }
        EXPECT_TRUE(empty_folder(dir.file("tmp")));
    }
}

/* While a run installs, a second run on the same non-RPM database waits
   for it, saying so, and goes on once it has ended; a silent one ends at
   once with 2 and a line naming the database and the run that holds it.
   (These components have installer commands of their own, which the
   database does not record: the waiting run installs them again.) */
TEST_F(Signals, ASecondRunOnTheDatabaseWaitsOrEnds)
{
    std::string program = installer({script("c1", true), script("c2", false)});
    std::string second = "\"$1\" --log_file '" + dir.file("second.log") + "' --INSTALL_MODE=NONRPM --RASK_INSTALL_DIR='" +
                         dir.file("target") + "' ";
    mkdir(dir.file("tmp2").c_str(), 0700);
    mkdir(dir.file("tmp3").c_str(), 0700);
    std::string wait_line = "i=0; while ! grep -q 'Waiting for the non-RPM database' '" + dir.file("third.err") +
                            "' 2>/dev/null && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n";
    testutil::RunResult r = drive(
        program, wait_for_file(dir.file("c1.started")) + "echo \"first=$pid\"\n" + second + "--silent '" +
                     dir.file("answers") + "' --TEMP_FOLDER '" + dir.file("tmp2") + "' 2>'" + dir.file("second.err") +
                     "'; echo \"second=$?\"\n" + second + "--TEMP_FOLDER '" + dir.file("tmp3") + "' </dev/null 2>'" +
                     dir.file("third.err") + "' & third=$!\n" + wait_line + "cp '" + dir.file("c1.runs") + "' '" +
                     dir.file("c1.runs.waiting") + "'\ntouch '" + dir.file("gate") +
                     "'\nwait $third; echo \"third=$?\"\n");
    std::string log = read_file(dir.file("run.log"));
    EXPECT_NE(std::string::npos, r.out.find("status=0")) << r.out << r.err << log;
    size_t at = r.out.find("first=");
    ASSERT_NE(std::string::npos, at) << r.out;
    std::string first = r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
    std::string db = dir.file("db") + "/korva_mvb_products.db";
    std::string holder = "the run of process " + first + " (" + program + ")";
    EXPECT_NE(std::string::npos, r.out.find("second=2")) << r.out;
    EXPECT_EQ("Error: the non-RPM database " + db + " is in use by " + holder +
                  "; run the installer again when that run has ended\n",
              read_file(dir.file("second.err")));
    EXPECT_NE(std::string::npos, r.out.find("third=0")) << r.out << read_file(dir.file("third.err"))
                                                        << read_file(dir.file("second.log"));
    EXPECT_EQ(0u, read_file(dir.file("third.err")).find("Waiting for the non-RPM database " + db +
                                                         ": it is in use by " + holder + "\n"))
        << read_file(dir.file("third.err"));
    EXPECT_EQ("run\n", read_file(dir.file("c1.runs.waiting"))) << "only the first run's";
    EXPECT_EQ("run\nrun\n", read_file(dir.file("c1.runs")));
    EXPECT_FALSE(file_exists(db + ".lock")) << "the last run lets go of the lock";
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
   anything runs; one in another letter case is that mode. */
TEST_F(Signals, AnUnknownModeIsRefused)
{
    for (const char *base : {INSTALLER_CLI, INSTALLER_GUI}) {
        SCOPED_TRACE(base);
        std::string program = testutil::make_installer(dir.path(), {{"product.ini", "# nothing\n"}}, base);
        for (const char *mode : {"instal", "installx", ""}) {
            SCOPED_TRACE(mode);
            testutil::RunOptions opts;
            opts.env["QT_QPA_PLATFORM"] = "offscreen";
            testutil::RunResult r =
                testutil::run({program, "--log_file", dir.file("mode.log"), "--TEMP_FOLDER", dir.file("tmp"),
                               "--RASK_MODE", mode},
                              opts);
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_EQ("Error: the option --RASK_MODE: RASK_MODE=" + std::string(mode) +
                          " is not an answer it takes: it takes install, modify, repair or uninstall; nothing is "
                          "changed\n",
                      r.err);
        }
        /* the package's own product.ini names it */
        program = testutil::make_installer(dir.path(), {{"product.ini", "RASK_MODE=uninstal\n"}}, base);
        testutil::RunOptions opts;
        opts.env["QT_QPA_PLATFORM"] = "offscreen";
        testutil::RunResult r =
            testutil::run({program, "--log_file", dir.file("mode.log"), "--TEMP_FOLDER", dir.file("tmp")}, opts);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ("Error: RASK_MODE=uninstal is not an answer it takes: it takes install, modify, repair or "
                  "uninstall; nothing is changed\n",
                  r.err);
    }
}

} // namespace
