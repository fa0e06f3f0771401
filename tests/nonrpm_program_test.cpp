/* The non-RPM route with packages that share paths or carry configuration
   files, and with records or packages that are damaged: the built console
   installer installs, modifies, repairs and uninstalls, with packages built
   by rpmbuild. */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "nonrpm_provider.h"
#include "package.h"
#include "rpm_fixture.h"
#include "terminal.h"
#include "testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

/* Scriptlet lines that, while the file gate beside the install folder is
   there, say so with "held" and wait: the run can be killed at a known
   point. */
std::string holding(const std::string &gate)
{
    return "if [ -e \"$RPM_INSTALL_PREFIX/../" + gate + "\" ]; then\n"
           "  touch \"$RPM_INSTALL_PREFIX/../held\"\n"
           "  i=0; while [ -e \"$RPM_INSTALL_PREFIX/../" + gate + "\" ] && [ $i -lt 1200 ]; do sleep 0.1; "
           "i=$((i+1)); done\n"
           "fi\n";
}

/* A %pre that holds on "hold", with the whole payload written under
   temporary names. */
const std::string kHoldingPre = holding("hold");

class NonRpmRoute : public ::testing::Test {
  protected:
    void SetUp() override { mkdir(rpms.c_str(), 0755); }

    /* a package of the suite, its file named after the component */
    testutil::RpmSpec spec(const std::string &name, std::vector<testutil::RpmFile> files)
    {
        testutil::RpmSpec s;
        s.name = name;
        s.prefixes = {"/opt/suite"};
        s.files = std::move(files);
        return s;
    }
    /* built: where the package was built, for a test that also gives it
       to rpm */
    void add(const testutil::RpmSpec &s, std::string *built_at = nullptr)
    {
        std::string built = world.build(s);
        if (built_at)
            *built_at = built;
        ASSERT_EQ(0, system(("cp '" + built + "' '" + rpms + "/" + s.name + ".rpm'").c_str()));
        if (std::find(names.begin(), names.end(), s.name) == names.end())
            names.push_back(s.name);
    }

    /* needs: the attributes of each component but the first (a need:
       " depend=\"1.1\"") */
    std::string installer(const std::string &needs = "")
    {
        /* the product names the first package as its own */
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                            "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                            names[0] + ".rpm</NONRPMProductCode>";
        for (size_t i = 0; i < names.size(); ++i)
            media += "<Component id=\"" + std::to_string(i + 1) + "\" platform=\"ALL\"" + (i ? needs : "") + "><Name>" + names[i] +
                     "</Name><Abbr>" + names[i] + "</Abbr><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                     names[i] + ".rpm</NONRPMProductCode><RPMProductCode>" + names[i] +
                     "</RPMProductCode><Version>1.0</Version><RPMProductRelease>1</RPMProductRelease>"
                     "<RPMProductArch>noarch</RPMProductArch><Data>1</Data><Selected>1</Selected></Component>";
        media += "</Product></S>";
        return testutil::make_suite_installer(dir.path(), media, "NONRPM_DB_DIR=" + db +
                                                                   "\nIS_ROOT=yes\nSUITE_GUID=3b9f-suite\n");
    }

    RunResult run(const std::string &program, const std::string &mode, const std::string &answers = "")
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n" + answers);
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file(mode + ".log"),
                              "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                             opts);
    }

    /* A run of the mode with the install folder on a tmpfs of the mount
       options, in a mount namespace of its own; setup runs there first (in
       the install folder) and "<mode>.tree" receives what the disk held
       after the run, file by file with the contents of small ones. */
    RunResult run_on_tmpfs(const std::string &program, const std::string &mode, const std::string &options,
                           const std::string &setup)
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n");
        mkdir(dir.file("tmp").c_str(), 0700);
        mkdir(target.c_str(), 0755);
        std::string script = "mount -t tmpfs -o '" + options + "' tmpfs '" + target + "' || exit 90\n(cd '" + target +
                             "' && " + setup + ") || exit 91\n'" + program + "' --silent '" + dir.file("answers") +
                             "' --log_file '" + dir.file(mode + ".log") + "' --TEMP_FOLDER '" + dir.file("tmp") +
                             "' --INSTALL_MODE=NONRPM\nrc=$?\n(cd '" + target +
                             "' && find . -mindepth 1 | sort | while read -r f; do "
                             "if [ -f \"$f\" ] && [ $(stat -c %s \"$f\") -lt 100 ]; then echo \"$f $(cat \"$f\")\"; "
                             "else echo \"$f\"; fi; done) > '" + dir.file(mode + ".tree") + "'\nexit $rc\n";
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        opts.timeout_seconds = 600;
        return testutil::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, opts);
    }

    /* A run of the mode killed (SIGKILL) once a %pre of kHoldingPre waits;
       0 when it was. */
    RunResult run_killed_in_pre(const std::string &program, const std::string &mode)
    {
        return run_killed_at(program, mode, "hold");
    }
    /* The same once a scriptlet holds on gate (see holding). */
    RunResult run_killed_at(const std::string &program, const std::string &mode, const std::string &gate,
                            const std::string &answers = "")
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n" +
                                                      answers);
        mkdir(dir.file("tmp").c_str(), 0700);
        std::string script = "touch " + gate + "; rm -f held\n'" + program + "' --silent answers --log_file " +
                             mode + ".log --TEMP_FOLDER tmp --INSTALL_MODE=NONRPM >/dev/null 2>&1 &\npid=$!\n"
                             "i=0; while [ ! -e held ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
                             "[ -e held ] || { kill -9 $pid; rm -f " + gate + "; exit 90; }\n"
                             "kill -9 $pid; wait $pid; rm -f " + gate + " held\n";
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({"/bin/sh", "-c", script}, opts);
    }

    /* An install stopped as soon as its record is in the database and its
       notes say "unfinished <state>", then killed (SIGKILL): *at receives
       what stood at each of its paths at that moment ("" for nothing).
       false when the run ended before. */
    bool run_killed_when(const std::string &state, const std::string &program,
                         std::map<std::string, std::string> *at)
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
        mkdir(dir.file("tmp").c_str(), 0700);
        std::vector<std::string> args = {program, "--silent", dir.file("answers"), "--log_file",
                                         dir.file("install.log"), "--TEMP_FOLDER", dir.file("tmp"),
                                         "--INSTALL_MODE=NONRPM"};
        std::vector<std::string> env = {"HOME=" + world.root()};
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "HOME=", 5) != 0)
                env.push_back(*e);
        std::vector<char *> argv, envp;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        for (std::string &e : env)
            envp.push_back(&e[0]);
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            if (chdir(dir.path().c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
                _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        bool placing = false;
        int status;
        while (!placing && waitpid(pid, &status, WNOHANG) == 0) {
            const std::string records = db + "/korva_mvb_products.db";
            bool listed = file_exists(records) && read_file(records).find("<:tool:") != std::string::npos;
            DIR *d = listed ? opendir(db.c_str()) : nullptr;
            while (struct dirent *e = d ? readdir(d) : nullptr) {
                std::string name = e->d_name;
                if (name.size() > 6 && name.compare(name.size() - 6, 6, ".notes") == 0 &&
                    read_file(db + "/" + name).find("unfinished " + state + "\n") != std::string::npos)
                    placing = true;
            }
            if (d)
                closedir(d);
        }
        if (!placing)
            return false;
        kill(pid, SIGSTOP);
        for (auto &path : *at)
            path.second = file_exists(path.first) ? read_file(path.first) : "";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return true;
    }

    std::string database() { return testutil::run({"/bin/sh", "-c", "cat '" + db + "'/*.db 2>/dev/null"}).out; }
    bool recorded(const std::string &name) { return database().find("<:" + name + ":") != std::string::npos; }
    /* the file list of a recorded package */
    std::string list_of(const std::string &name)
    {
        std::string line = database();
        size_t at = line.find("<:" + name + ":");
        line = line.substr(at, line.find('\n', at) - at);
        line.erase(line.size() - 2); /* ":>" */
        return line.substr(line.rfind(':') + 1);
    }

    testutil::RpmWorld world;
    testutil::TempDir dir;
    std::string rpms = dir.file("rpms");
    std::string db = dir.file("db");
    std::string target = dir.file("target");
    std::vector<std::string> names;
};

/* Two packages may share folders and files of equal contents: a path stays
   while another record lists it, and goes with the last of them. */
TEST_F(NonRpmRoute, SharedPathsStayWhileAnotherRecordListsThem)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755},
                      {"/opt/suite/etc/shared.conf", "shared\n"},
                      testutil::RpmFile::folder("/opt/suite/share", 0755),
                      {"/opt/suite/share/tool.txt", "tool\n"}}));
    add(spec("extras", {{"/opt/suite/bin/extra", "extra\n", 0755},
                        {"/opt/suite/etc/shared.conf", "shared\n"},
                        testutil::RpmFile::folder("/opt/suite/share", 0755),
                        {"/opt/suite/share/extras.txt", "extras\n"}}));
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("shared\n", read_file(target + "/etc/shared.conf"));

    /* the dropped package takes only what no other record lists */
    r = run(program, "modify", "COMPONENTS=tool\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_FALSE(recorded("extras"));
    EXPECT_FALSE(file_exists(target + "/bin/extra"));
    EXPECT_FALSE(file_exists(target + "/share/extras.txt"));
    EXPECT_EQ("shared\n", read_file(target + "/etc/shared.conf"));
    EXPECT_EQ("tool\n", read_file(target + "/share/tool.txt"));

    /* and the last one takes everything, the folders the unpack made too */
    r = run(program, "modify", "COMPONENTS=tool;extras\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_EQ("extras\n", read_file(target + "/share/extras.txt"));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", database());
    for (const char *gone : {"/etc", "/share", "/bin"})
        EXPECT_FALSE(file_exists(target + gone)) << gone;
}

/* Different contents at one path are a conflict, refused before anything
   is unpacked, whether both packages come in one run or one is installed
   already. */
TEST_F(NonRpmRoute, DifferentContentsAtOnePathAreRefused)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/etc/shared.conf", "of the tool\n"}}));
    add(spec("extras", {{"/opt/suite/bin/extra", "extra\n", 0755}, {"/opt/suite/etc/shared.conf", "of extras\n"}}));
    std::string program = installer();
    std::string says = "file " + target + "/etc/shared.conf of extras conflicts with the file of tool";
    RunResult r = run(program, "install");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find(says)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(target + "/etc/shared.conf"));
    EXPECT_EQ("", database());

    r = run(program, "install", "COMPONENTS=tool\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    r = run(program, "modify", "COMPONENTS=tool;extras\n");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_NE(std::string::npos, r.err.find(says)) << r.err;
    EXPECT_EQ("of the tool\n", read_file(target + "/etc/shared.conf"));
    EXPECT_FALSE(file_exists(target + "/bin/extra"));
    EXPECT_FALSE(recorded("extras"));
    EXPECT_TRUE(recorded("tool"));
}

/* A second suite installed through a link to the first one's folder, with
   the same database, is installed into that folder by its real name: a
   file of different contents is a conflict, and one of equal contents
   stays when the second suite goes. */
TEST_F(NonRpmRoute, AFolderReachedThroughALinkIsTheSameFolder)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/etc/shared.conf", "of the tool\n"}}));
    RunResult r = run(installer(), "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string first_ini = read_file(target + "/uninstall/uninstall.ini");
    std::string alias = dir.file("alias");
    ASSERT_EQ(0, symlink(target.c_str(), alias.c_str()));

    /* the second suite: its own product, guid and package */
    auto second = [&](const std::string &shared) {
        testutil::RpmSpec other = spec("other", {{"/opt/suite/bin/other", "other\n", 0755},
                                                 {"/opt/suite/etc/shared.conf", shared}});
        std::string built = world.build(other);
        EXPECT_EQ(0, system(("cp '" + built + "' '" + rpms + "/other.rpm'").c_str()));
        mkdir(dir.file("second").c_str(), 0755);
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Other</Name><Abbr>other</Abbr>"
                            "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>other.rpm"
                            "</NONRPMProductCode><Component id=\"1\" platform=\"ALL\"><Name>other</Name>"
                            "<Abbr>other</Abbr><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>other.rpm"
                            "</NONRPMProductCode><RPMProductCode>other</RPMProductCode><Version>1.0</Version>"
                            "<RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch</RPMProductArch>"
                            "<Data>1</Data><Selected>1</Selected></Component></Product></S>";
        return testutil::make_suite_installer(dir.file("second"), media,
                                              "NONRPM_DB_DIR=" + db + "\nIS_ROOT=yes\nSUITE_GUID=77aa-other\n");
    };
    auto run_second = [&](const std::string &program, const std::string &mode) {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + alias + "\nRASK_MODE=" + mode + "\n");
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("second.log"),
                              "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                             opts);
    };
    r = run_second(second("of the other\n"), "install");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("second.log"));
    EXPECT_NE(std::string::npos,
              r.err.find("file " + target + "/etc/shared.conf of other conflicts with the file of tool"))
        << r.err;
    EXPECT_EQ("of the tool\n", read_file(target + "/etc/shared.conf"));
    EXPECT_FALSE(file_exists(target + "/bin/other"));
    EXPECT_FALSE(recorded("other"));
    EXPECT_EQ(first_ini, read_file(target + "/uninstall/uninstall.ini"));

    std::string program = second("of the tool\n");
    r = run_second(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("second.log"));
    EXPECT_NE(std::string::npos, list_of("other").size());
    EXPECT_NE(std::string::npos, read_file(list_of("other")).find(target + "/etc/shared.conf"));
    r = run_second(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("second.log"));
    EXPECT_FALSE(recorded("other"));
    EXPECT_FALSE(file_exists(target + "/bin/other"));
    EXPECT_EQ("of the tool\n", read_file(target + "/etc/shared.conf"));
    EXPECT_TRUE(recorded("tool"));
}

/* A repair reads the package through before it removes anything: with a
   package cut short the installed copy and its record stay. */
TEST_F(NonRpmRoute, RepairWithAnUnreadablePackageKeepsTheInstalledCopy)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    add(spec("docs", {{"/opt/suite/doc/readme", "read me\n"}}));
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    std::string installed = database();
    std::string docs_line = installed.substr(installed.find("<:docs:"));
    docs_line = docs_line.substr(0, docs_line.find('\n') + 1);
    std::string package = rpms + "/docs.rpm";
    for (const std::string how : {"header", "payload", "changed"}) {
        SCOPED_TRACE(how);
        std::string whole = read_file(package);
        off_t size = (off_t)whole.size();
        if (how == "changed") {
            /* a file name in the header, changed after the build */
            std::string changed = whole;
            ASSERT_NE(std::string::npos, changed.find("readme"));
            changed.replace(changed.find("readme"), 6, "raedme");
            testutil::write_file(package, changed);
        } else {
            ASSERT_EQ(0, truncate(package.c_str(), how == "header" ? 200 : size - 40));
        }
        r = run(program, "repair");
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("repair.log"));
        /* checked with every package before the first removal: nothing
           of the repair starts */
        EXPECT_EQ(0u, r.err.find("Error: the repair changes nothing: the package file " + package +
                                 " of docs is damaged: "))
            << r.err;
        EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
        EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
        std::string records = database();
        EXPECT_NE(std::string::npos, records.find(docs_line)) << records;
        EXPECT_EQ(2, std::count(records.begin(), records.end(), '\n')) << records;
        testutil::write_file(package, whole);
    }
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    std::string records = database();
    EXPECT_EQ(2, std::count(records.begin(), records.end(), '\n')) << "one line a package: " << records;
}

/* A removal that fails stops that component's repair: it is not
   installed over its old record, which would leave two lines for one
   package. */
TEST_F(NonRpmRoute, RepairStopsWhereTheInstalledCopyCannotBeRemoved)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    /* a record no removal acts on: its folder is relative (in notes of
       the older kind, which name no line, so that the line is not told
       from them as edited) */
    std::string records = database();
    std::string relative = records;
    relative.replace(relative.find(":" + target + ":"), target.size() + 2, ":target:");
    testutil::write_file(db + "/korva_mvb_products.db", relative);
    ASSERT_EQ(0, system(("sed -i '/^line-/d' '" + list_of("tool") + ".notes'").c_str()));

    r = run(program, "repair");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_NE(std::string::npos, r.err.find("tool: its installed copy could not be removed, so it is not installed "
                                            "again: the record holds the relative folder target"))
        << r.err;
    /* one level of parentheses in the line, never two */
    int depth = 0, deepest = 0;
    for (char ch : r.err)
        deepest = std::max(deepest, depth += ch == '(' ? 1 : ch == ')' ? -1 : 0);
    EXPECT_EQ(1, deepest) << r.err;
    EXPECT_EQ(relative, database());
    EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
}

/* Configuration files are kept as rpm keeps them: a plain %config file
   of the user's that no record lists is saved as .rpmorig at the install;
   a repair with the same package leaves edited files as they are, with
   nothing beside them; a repair whose package changed a file leaves a
   changed %config(noreplace) file and writes the package's copy as
   .rpmnew, and saves a changed plain %config file as .rpmsave before it
   puts the package's in; an uninstall saves a changed one as .rpmsave.
   Unchanged ones are replaced and removed. */
TEST_F(NonRpmRoute, ChangedConfigurationFilesAreKept)
{
    auto package = [&](const std::string &version) {
        testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755},
                                            {"/opt/suite/etc/keep.conf", "keep=package" + version + "\n"},
                                            {"/opt/suite/etc/plain.conf", "plain=package" + version + "\n"},
                                            {"/opt/suite/etc/same.conf", "same=package\n"}});
        s.owned = {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc",
                   "%config(noreplace) /opt/suite/etc/keep.conf", "%config /opt/suite/etc/plain.conf",
                   "%config(noreplace) /opt/suite/etc/same.conf"};
        add(s);
    };
    package("");
    std::string program = installer();
    std::string etc = target + "/etc/";
    ASSERT_EQ(0, system(("mkdir -p '" + etc + "'").c_str()));
    testutil::write_file(etc + "plain.conf", "plain=before\n");
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("warning: " + etc + "plain.conf saved as " + etc + "plain.conf.rpmorig\n", r.err);
    EXPECT_EQ("plain=before\n", read_file(etc + "plain.conf.rpmorig"));
    EXPECT_EQ("plain=package\n", read_file(etc + "plain.conf"));
    testutil::write_file(etc + "keep.conf", "keep=mine\n");
    testutil::write_file(etc + "plain.conf", "plain=mine\n");

    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("", r.err);
    EXPECT_EQ("keep=mine\n", read_file(etc + "keep.conf"));
    EXPECT_EQ("plain=mine\n", read_file(etc + "plain.conf"));
    for (const char *none : {"keep.conf.rpmnew", "keep.conf.rpmsave", "plain.conf.rpmsave", "plain.conf.rpmnew"})
        EXPECT_FALSE(file_exists(etc + none)) << none;

    package("2");
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("keep=mine\n", read_file(etc + "keep.conf"));
    EXPECT_EQ("keep=package2\n", read_file(etc + "keep.conf.rpmnew"));
    EXPECT_EQ("plain=package2\n", read_file(etc + "plain.conf"));
    EXPECT_EQ("plain=mine\n", read_file(etc + "plain.conf.rpmsave"));
    EXPECT_EQ("same=package\n", read_file(etc + "same.conf"));
    EXPECT_FALSE(file_exists(etc + "same.conf.rpmnew"));
    EXPECT_NE(std::string::npos, r.err.find("warning: " + etc + "plain.conf saved as " + etc + "plain.conf.rpmsave"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("warning: " + etc + "keep.conf created as " + etc + "keep.conf.rpmnew"))
        << r.err;

    ASSERT_EQ(0, unlink((etc + "plain.conf.rpmsave").c_str()));
    ASSERT_EQ(0, unlink((etc + "keep.conf.rpmnew").c_str()));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("warning: " + etc + "keep.conf saved as " + etc + "keep.conf.rpmsave\n", r.err);
    EXPECT_EQ("keep=mine\n", read_file(etc + "keep.conf.rpmsave"));
    for (const char *gone : {"keep.conf", "plain.conf", "same.conf", "plain.conf.rpmsave"})
        EXPECT_FALSE(file_exists(etc + gone)) << gone;
    EXPECT_EQ("plain=before\n", read_file(etc + "plain.conf.rpmorig"));
    EXPECT_FALSE(file_exists(target + "/bin"));
    EXPECT_EQ("", database());
}

/* The same steps with the real rpm and with the non-RPM route, side by
   side, each into a folder of its own (rpm's database is the private one of
   the world): after every step both folders hold the same configuration
   files with the same contents, .rpmorig, .rpmsave and .rpmnew alike, and
   both say the same warnings. A repair takes the package of the media
   again, the same one or a later release: for rpm that is "rpm -U
   --replacepkgs". */
TEST_F(NonRpmRoute, ConfigurationFilesAsRpmKeepsThem)
{
    if (!testutil::rpm_tools_present())
        GTEST_SKIP() << "rpm and rpmbuild are not on this machine";
    /* name, noreplace in the package and in the rebuilt one (release 2),
       the package's contents and the rebuilt one's (none: not in it) */
    struct Config {
        const char *name;
        bool noreplace, noreplace_rebuilt;
        const char *first, *rebuilt;
    } configs[] = {
        {"keep", true, true, "keep=package\n", "keep=package2\n"},       /* edited, changed by the rebuild */
        {"plain", false, false, "plain=package\n", "plain=package2\n"},  /* edited, changed by the rebuild */
        {"same", true, true, "same=package\n", "same=package\n"},        /* edited, the same in both */
        {"samep", false, false, "samep=package\n", "samep=package\n"},   /* edited, the same in both */
        {"new", false, false, "new=package\n", "new=package2\n"},        /* edited as the rebuild has it */
        {"newk", true, true, "newk=package\n", "newk=package2\n"},       /* edited as the rebuild has it */
        {"orig", false, false, "orig=package\n", "orig=package\n"},      /* the user's file before the install */
        {"origk", true, true, "origk=package\n", "origk=package\n"},     /* the user's file before the install */
        {"twin", false, false, "twin=package\n", "twin=package\n"},      /* the package's contents before it */
        {"gone", false, false, "gone=package\n", "gone=package\n"},      /* removed by the user */
        {"dropk", true, true, "dropk=package\n", nullptr},               /* edited, not in the rebuild */
        {"dropp", false, false, "dropp=package\n", nullptr},             /* edited, not in the rebuild */
        {"flipk", true, false, "flipk=package\n", "flipk=package2\n"},   /* edited, plain in the rebuild */
        {"flipp", false, true, "flipp=package\n", "flipp=package2\n"},   /* edited, noreplace in the rebuild */
        {"fresh", true, true, "fresh=package\n", "fresh=package2\n"},    /* not edited, changed by the rebuild */
        {"freshp", false, false, "freshp=package\n", "freshp=package2\n"}, /* not edited, changed by the rebuild */
        /* links and special files count as the user's changed files */
        {"linkk", true, true, "linkk=package\n", "linkk=package2\n"},   /* the user's link before the install */
        {"linkp", false, false, "linkp=package\n", "linkp=package2\n"}, /* the user's link before the install */
        {"fifop", false, false, "fifop=package\n", "fifop=package\n"},   /* the user's fifo before the install */
        {"lnk", true, true, "lnk=package\n", "lnk=package2\n"},          /* a link in its place, changed by the rebuild */
        {"lnp", false, false, "lnp=package\n", "lnp=package2\n"},       /* a link in its place, changed by the rebuild */
        {"lns", true, true, "lns=package\n", "lns=package\n"},          /* a link in its place, the same in both */
        /* a folder of the user's at the path before the install */
        {"dirp", false, false, "dirp=package\n", "dirp=package\n"},
        {"dirk", true, true, "dirk=package\n", "dirk=package\n"},
    };
    auto package = [&](bool rebuilt, std::string *built) {
        testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}});
        s.release = rebuilt ? "2" : "1";
        s.owned = {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc"};
        for (const Config &c : configs) {
            if (rebuilt && !c.rebuilt)
                continue;
            std::string path = "/opt/suite/etc/" + std::string(c.name) + ".conf";
            s.files.push_back({path, rebuilt ? c.rebuilt : c.first});
            bool noreplace = rebuilt ? c.noreplace_rebuilt : c.noreplace;
            s.owned.push_back(std::string(noreplace ? "%config(noreplace) " : "%config ") + path);
        }
        add(s, built);
    };
    std::string first, rebuilt;
    package(false, &first);
    std::string program = installer();
    const std::string theirs = dir.file("rpm-target");

    /* what stands in a folder: each entry with its mode and a file's
       contents (the installer's own records and scriptlets left out) */
    auto tree = [](const std::string &folder) {
        return testutil::run({"/bin/sh", "-c",
                              "cd \"$1\" && find . -mindepth 1 ! -path './uninstall*' ! -path './.scripts*' | sort | "
                              "while read -r f; do if [ -L \"$f\" ]; then echo \"$f -> $(readlink \"$f\")\"; "
                              "elif [ -p \"$f\" ]; then echo \"$f fifo\"; elif [ -d \"$f\" ]; then echo \"$f/\"; "
                              "else echo \"$f $(stat -c %a \"$f\"): $(cat \"$f\")\"; fi; done",
                              "sh", folder})
            .out;
    };
    /* the lines of standard error, sorted (rpm tells a removal's files in
       its own order), with rpm's folder named as ours and without the
       note of this system's rpm that it is not its package manager */
    auto said = [&](std::string text, bool by_rpm) {
        std::vector<std::string> lines;
        for (size_t at; !text.empty(); text.erase(0, at + 1)) {
            at = text.find('\n');
            if (at == std::string::npos)
                at = text.size();
            std::string line = text.substr(0, at);
            if (by_rpm && line.compare(0, 5, "rpm: ") == 0)
                continue;
            for (size_t p; by_rpm && (p = line.find(theirs)) != std::string::npos;)
                line.replace(p, theirs.size(), target);
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string &line : lines)
            out += line + "\n";
        return out;
    };
    /* the step with rpm, then with the installer, and the two compared */
    auto step = [&](const std::string &what, const std::vector<std::string> &rpm_args, const std::string &mode) {
        SCOPED_TRACE(what);
        RunResult by_rpm = world.rpm(rpm_args);
        ASSERT_EQ(0, by_rpm.status) << by_rpm.out << by_rpm.err;
        RunResult ours = run(program, mode);
        ASSERT_EQ(0, ours.status) << ours.err << read_file(dir.file(mode + ".log"));
        EXPECT_EQ(tree(theirs), tree(target));
        EXPECT_EQ(said(by_rpm.err, true), said(ours.err, false));
    };
    /* the same edit in both folders */
    auto edit = [&](const std::string &name, const std::string &text) {
        testutil::write_file(theirs + "/etc/" + name, text);
        testutil::write_file(target + "/etc/" + name, text);
    };

    /* the same link or fifo, in place of what stood there, in both */
    auto link = [&](const std::string &name) {
        for (const std::string &folder : {theirs, target}) {
            unlink((folder + "/etc/" + name).c_str());
            ASSERT_EQ(0, symlink("user.txt", (folder + "/etc/" + name).c_str()));
        }
    };
    ASSERT_EQ(0, system(("mkdir -p '" + theirs + "/etc' '" + target + "/etc'").c_str()));
    edit("user.txt", "the user's\n");
    link("linkk.conf");
    link("linkp.conf");
    for (const std::string &folder : {theirs, target}) {
        ASSERT_EQ(0, mkfifo((folder + "/etc/fifop.conf").c_str(), 0644));
        for (const char *name : {"dirp.conf", "dirk.conf"}) {
            ASSERT_EQ(0, mkdir((folder + "/etc/" + name).c_str(), 0755));
            testutil::write_file(folder + "/etc/" + name + "/inside", "the user's\n");
        }
    }
    edit("orig.conf", "orig=mine\n");
    edit("origk.conf", "origk=mine\n");
    edit("twin.conf", "twin=package\n");
    step("the install", {"-U", "--prefix", theirs, first}, "install");

    for (const char *name : {"keep", "plain", "same", "samep", "dropk", "dropp", "flipk", "flipp"})
        edit(std::string(name) + ".conf", std::string(name) + "=mine\n");
    edit("new.conf", "new=package2\n");
    edit("newk.conf", "newk=package2\n");
    for (const char *name : {"lnk.conf", "lnp.conf", "lns.conf"})
        link(name);
    ASSERT_EQ(0, unlink((theirs + "/etc/gone.conf").c_str()));
    ASSERT_EQ(0, unlink((target + "/etc/gone.conf").c_str()));
    step("a repair with the same package", {"-U", "--replacepkgs", "--prefix", theirs, first}, "repair");

    package(true, &rebuilt);
    step("a repair with the rebuilt package", {"-U", "--replacepkgs", "--prefix", theirs, rebuilt}, "repair");

    edit("twin.conf", "twin=mine\n");
    edit("plain.conf", "plain=again\n"); /* over the .rpmsave of the repair */
    step("the uninstall", {"-e", "tool"}, "uninstall");
    EXPECT_EQ("", database());
}

/* A file list emptied by a crash or by hand never lets the record go with
   the files left behind: the uninstall keeps it and says the way out, and a
   repair gives it a list again. */
TEST_F(NonRpmRoute, EmptyFileListKeepsTheRecord)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    std::string list = list_of("tool");
    ASSERT_FALSE(read_file(list).empty());
    testutil::write_file(list, "");

    r = run(program, "uninstall");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_NE(std::string::npos, r.err.find("its file list " + list + " holds 0 paths, its notes ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("repair the suite with --RASK_MODE=repair")) << r.err;
    EXPECT_TRUE(recorded("tool"));
    EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));

    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_EQ("", database());
}

/* A record checks itself: a database line that cannot be read (a line
   break in its folder), a line deleted, a file list cut at a line boundary
   or edited. Every run but a repair ends with 2 before anything is removed,
   naming the record and the way out; the files, the records, uninstall.ini
   and the components list stay. The repair installs the suite again
   (keeping what it could not use aside), and the uninstall then removes it
   whole. */
TEST_F(NonRpmRoute, ADamagedRecordIsRefusedUntilARepair)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/bin/tool2", "tool2\n", 0755}}));
    add(spec("doc", {{"/opt/suite/doc/a.txt", "a\n"}, {"/opt/suite/doc/b.txt", "b\n"}}));
    add(spec("lib", {{"/opt/suite/lib/l.so", "l\n"}}));
    std::string program = installer();
    const std::string records = db + "/korva_mvb_products.db";
    auto line_of = [&](const std::string &text, const std::string &name) {
        size_t at = text.find("<:" + name + ":");
        return text.substr(at, text.find('\n', at) + 1 - at);
    };
    struct Case {
        const char *what;
        std::function<void()> damage;
        std::string told; /* in the refusal */
    } cases[] = {
        {"a line break in a folder",
         [&] {
             std::string text = read_file(records), line = line_of(text, "doc");
             std::string broken = line;
             broken.replace(broken.find(target), target.size(), target.substr(0, 5) + "\n" + target.substr(5));
             text.replace(text.find(line), line.size(), broken);
             testutil::write_file(records, text);
         },
         " cannot be read (\"<:doc:"},
        {"a deleted line",
         [&] {
             std::string text = read_file(records), line = line_of(text, "doc");
             text.erase(text.find(line), line.size());
             testutil::write_file(records, text);
         },
         " of an installed package is named by no line of " + records},
        {"a list cut at a line boundary",
         [&] {
             std::string list = list_of("doc"), text = read_file(list);
             testutil::write_file(list, text.substr(0, text.find('\n') + 1));
         },
         "the record of doc in " + target + ": its file list "},
        {"a list edited",
         [&] {
             std::string list = list_of("doc"), text = read_file(list);
             text.replace(text.find("a.txt"), 5, "c.txt");
             testutil::write_file(list, text);
         },
         " is not the one its notes name (another digest)"},
    };
    const std::vector<std::string> files = {target + "/bin/tool", target + "/bin/tool2", target + "/doc/a.txt",
                                            target + "/doc/b.txt", target + "/lib/l.so"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "'").c_str()));
        RunResult r = run(program, "install");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        ASSERT_NE(std::string::npos, read_file(list_of("doc") + ".notes").find("\ndigest sha256 "));
        c.damage();
        const std::string damaged = database();
        for (const std::string mode : {"uninstall", "install", "modify"}) {
            SCOPED_TRACE(mode);
            r = run(program, mode, mode == std::string("modify") ? "COMPONENTS=tool\n" : "");
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("Error: the non-RPM database " + records +
                                                    " holds damaged records (")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.told)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("repair the suite with --RASK_MODE=repair")) << r.err;
            for (const std::string &f : files)
                EXPECT_TRUE(file_exists(f)) << f;
            EXPECT_TRUE(file_exists(target + "/uninstall/uninstall.ini"));
            EXPECT_EQ("tool\ndoc\nlib\n", read_file(target + "/uninstall/components"));
            EXPECT_EQ(damaged, database());
        }
        r = run(program, "repair");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
        r = run(program, "uninstall");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        for (const std::string &f : files)
            EXPECT_FALSE(file_exists(f)) << f;
        EXPECT_EQ("", database());
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
        EXPECT_FALSE(file_exists(target + "/uninstall/components"));
    }
}

/* Nothing is removed that a proven record does not own. A user's file
   beside the package's (bin/user.txt) and records damaged so that they
   name it, or so that nothing proves them: the list grown or edited, its
   notes gone, older notes without a digest, a list cut inside a path,
   database lines edited (folder, package file), doubled, or naming a list
   in another folder, and a line that cannot be read (quoted escaped). The uninstall and the modify end with 2 and the way
   out, changing nothing; the repair sets the record aside (kept beside the
   database) and installs the package again, and the uninstall then
   removes the package's files. The user's file survives every run. */
TEST_F(NonRpmRoute, NothingIsRemovedThatAProvenRecordDoesNotOwn)
{
    std::string built;
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/bin/tool2", "tool2\n", 0755}}), &built);
    add(spec("doc", {{"/opt/suite/doc/a.txt", "a\n"}}));
    std::string program = installer();
    const std::string records = db + "/korva_mvb_products.db", user = target + "/bin/user.txt";
    /* rpm's answer, on its private database: the package goes, and a file
       that no header lists stays */
    const std::string theirs = dir.file("rpm-target");
    RunResult by_rpm = world.rpm({"-U", "--prefix", theirs, built});
    ASSERT_EQ(0, by_rpm.status) << by_rpm.err;
    testutil::write_file(theirs + "/bin/user.txt", "mine\n");
    by_rpm = world.rpm({"-e", "tool"});
    ASSERT_EQ(0, by_rpm.status) << by_rpm.err;
    ASSERT_EQ("mine\n", read_file(theirs + "/bin/user.txt"));
    ASSERT_FALSE(file_exists(theirs + "/bin/tool"));
    auto edit_line = [&](const std::string &from, const std::string &to) {
        std::string text = read_file(records);
        size_t at = text.find("<:tool:");
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at), changed = line;
        changed.replace(changed.find(from), from.size(), to);
        text.replace(at, line.size(), changed);
        testutil::write_file(records, text);
    };
    struct Case {
        const char *what;
        std::function<void()> damage;
        std::string told; /* in the refusal */
    } cases[] = {
        {"the user's path added to the list",
         [&] { testutil::write_file(list_of("tool"), read_file(list_of("tool")) + user + "\n"); },
         " paths, its notes "},
        {"a path of the list changed to the user's",
         [&] {
             std::string list = list_of("tool"), text = read_file(list);
             text.replace(text.find(target + "/bin/tool2"), target.size() + 10, user);
             testutil::write_file(list, text);
         },
         "is not the one its notes name (another digest)"},
        {"its notes gone, the user's path added",
         [&] {
             ASSERT_EQ(0, unlink((list_of("tool") + ".notes").c_str()));
             testutil::write_file(list_of("tool"), read_file(list_of("tool")) + user + "\n");
         },
         ".notes are not there"},
        {"older notes without a digest, a path changed",
         [&] {
             std::string list = list_of("tool"), text = read_file(list);
             ASSERT_EQ(0, system(("sed -i '/^format /d; /^seal /d; /^digest /d; /^line-/d' '" + list + ".notes'")
                                     .c_str()));
             text.replace(text.find(target + "/bin/tool2"), target.size() + 10, user);
             testutil::write_file(list, text);
         },
         "carry no digest of their own (an older record)"},
        {"a list cut inside a path",
         [&] {
             std::string list = list_of("tool");
             testutil::write_file(list, read_file(list).substr(0, target.size() - 3));
         },
         "its file list " + db},
        {"a line whose folder was edited", [&] { edit_line(":" + target + ":", ":" + target + "/bin:"); },
         "its line is not the one its notes name"},
        {"a line whose package file was edited", [&] { edit_line(":tool.rpm:", ":tool-2.rpm:"); },
         "its line names the package file tool-2.rpm, and its file list "},
        {"two lines for one package",
         [&] {
             std::string text = read_file(records);
             size_t at = text.find("<:tool:");
             testutil::write_file(records, text + text.substr(at, text.find('\n', at) + 1 - at));
         },
         "it is one of 2 lines for one package in one folder"},
        {"a line naming a list in another folder",
         [&] {
             std::string list = list_of("tool"), other = dir.file("db2") + list.substr(db.size());
             mkdir(dir.file("db2").c_str(), 0755);
             ASSERT_EQ(0, system(("cp '" + list + "' '" + list + ".notes' '" + dir.file("db2") + "/'").c_str()));
             edit_line(list, other);
             testutil::write_file(other, read_file(other) + user + "\n");
         },
         "which is not in the database folder " + db},
        {"a damaged line with a NUL and control bytes",
         [&] { testutil::write_file(records, read_file(records) + std::string("<:x\0y\x1b[31m:>\n", 13)); },
         "(\"<:x\\x00y\\x1b[31m:>\")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + dir.file("db2") + "'").c_str()));
        RunResult r = run(program, "install");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        testutil::write_file(user, "mine\n");
        c.damage();
        const std::string damaged = database();
        for (const std::string mode : {"uninstall", "modify"}) {
            SCOPED_TRACE(mode);
            r = run(program, mode, mode == std::string("modify") ? "COMPONENTS=doc\n" : "");
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.told)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("with --RASK_MODE=repair, which ")) << r.err;
            EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
            EXPECT_EQ(std::string::npos, r.err.find_first_of(std::string("\0\x1b", 2))) << r.err;
            EXPECT_EQ("mine\n", read_file(user));
            EXPECT_TRUE(file_exists(target + "/bin/tool"));
            EXPECT_TRUE(file_exists(target + "/doc/a.txt"));
            EXPECT_EQ(damaged, database());
        }
        r = run(program, "repair");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
        EXPECT_EQ("mine\n", read_file(user));
        EXPECT_EQ("tool2\n", read_file(target + "/bin/tool2"));
        r = run(program, "uninstall");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ("mine\n", read_file(user));
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(target + "/doc/a.txt"));
        EXPECT_EQ("", database());
    }
}

/* A repair mends what it was sent to mend, also where the install records
   name no component (an install killed before it wrote them): a record it
   cannot prove is set aside whole (its list kept beside the database) and
   its package counts as installed, so it is installed again and recorded,
   and the records name it; one package or all of them, a list emptied, a
   line lost, unreadable or naming another package file, on the console
   too. A package that was never installed stays out. */
TEST_F(NonRpmRoute, ARepairInstallsAgainWhatItSetsAside)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    add(spec("doc", {{"/opt/suite/doc/a.txt", "a\n"}}));
    add(spec("extra", {{"/opt/suite/extra/e.txt", "e\n"}}));
    std::string program = installer();
    const std::string records = db + "/korva_mvb_products.db";
    auto edit_line = [&](const std::string &name, const std::function<std::string(std::string)> &edit) {
        std::string text = read_file(records);
        size_t at = text.find("<:" + name + ":");
        size_t end = text.find('\n', at) + 1;
        text.replace(at, end - at, edit(text.substr(at, end - at)));
        testutil::write_file(records, text);
    };
    auto empty_list = [&](const std::string &name) { testutil::write_file(list_of(name), ""); };
    struct Case {
        const char *what;
        std::vector<std::string> damaged;
        std::function<void(const std::string &)> damage;
        const char *kept; /* the suffix of the list kept beside the database */
        bool console;
    } cases[] = {
        {"a list emptied", {"tool"}, empty_list, ".damaged", false},
        {"every list emptied", {"tool", "doc"}, empty_list, ".damaged", false},
        {"a list emptied, on the console", {"tool"}, empty_list, ".damaged", true},
        {"a line lost", {"tool"}, [&](const std::string &n) { edit_line(n, [](std::string) { return ""; }); },
         ".lost", false},
        {"every line unreadable",
         {"tool", "doc"},
         [&](const std::string &n) {
             edit_line(n, [&](std::string line) { return line.replace(line.find(target), 0, "\n"); });
         },
         ".lost", false},
        {"a line naming another package file",
         {"tool"},
         [&](const std::string &n) {
             edit_line(n, [&](std::string line) { return line.replace(line.find(n + ".rpm"), n.size(), n + "-2"); });
         },
         ".damaged", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "'").c_str()));
        RunResult r = run(program, "install", "COMPONENTS=tool;doc\n");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        ASSERT_EQ(0, unlink((target + "/uninstall/components").c_str()));
        std::vector<std::string> lists;
        for (const std::string &n : c.damaged) {
            lists.push_back(list_of(n));
            c.damage(n);
        }
        int status;
        std::string err;
        if (c.console) {
            testutil::Pty p({program, "--log_file", dir.file("repair.log"), "--TEMP_FOLDER", dir.file("tmp"),
                             "--INSTALL_MODE=NONRPM", "--RASK_MODE=repair", "--RASK_INSTALL_DIR=" + target},
                            dir.path(), {{"HOME", world.root()}});
            status = p.wait(120000);
            err = p.seen();
        } else {
            r = run(program, "repair");
            status = r.status;
            err = r.err;
        }
        EXPECT_EQ(0, status) << err << read_file(dir.file("repair.log"));
        EXPECT_EQ(std::string::npos, err.find("nothing to repair")) << err;
        for (const std::string &list : lists)
            EXPECT_TRUE(file_exists(list + c.kept)) << list << c.kept;
        EXPECT_TRUE(recorded("tool") && recorded("doc")) << database();
        EXPECT_FALSE(recorded("extra")) << database();
        EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
        EXPECT_EQ("a\n", read_file(target + "/doc/a.txt"));
        EXPECT_FALSE(file_exists(target + "/extra/e.txt"));
        EXPECT_EQ("tool\ndoc\n", read_file(target + "/uninstall/components"));
        r = run(program, "uninstall");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(target + "/doc/a.txt"));
        EXPECT_EQ("", database());
    }
}

/* A modify that drops a package whose record nothing proves (its notes
   gone) and installs another is refused before it installs anything, by
   each loop its sequence walks: the install loop that follows the refused
   removals installs nothing either, which would leave the modify half
   done. */
TEST_F(NonRpmRoute, AModifyIsRefusedBeforeItInstallsWhenItWouldRemoveByAnUnprovenRecord)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    add(spec("doc", {{"/opt/suite/doc/a.txt", "a\n"}}));
    std::string program = installer();
    RunResult r = run(program, "install", "COMPONENTS=tool\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, unlink((list_of("tool") + ".notes").c_str()));
    const std::string records = database();

    r = run(program, "modify", "COMPONENTS=doc\n");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_NE(std::string::npos, r.err.find("the record of tool in " + target + ": its notes ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("--RASK_MODE=repair")) << r.err;
    EXPECT_EQ(records, database());
    EXPECT_FALSE(file_exists(target + "/doc/a.txt"));
    EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("tool\n", read_file(target + "/uninstall/components"));
}

/* An install chosen again checks that what it installed is there as its
   record names it: a folder of a component deleted by hand is told with a
   warning (3) naming it and the way out, which puts it back. */
TEST_F(NonRpmRoute, ARepeatInstallTellsWhatIsMissing)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    add(spec("doc", {{"/opt/suite/doc/a.txt", "a\n"}, {"/opt/suite/doc/b.txt", "b\n"}}));
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, system(("rm -r '" + target + "/doc'").c_str()));
    const std::string installed = database();

    r = run(program, "install");
    EXPECT_EQ(3, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("Warning: installed already, but not whole: doc (missing " + target +
                                            "/doc")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("--RASK_MODE=repair")) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("Nothing to install")) << r.out;
    EXPECT_EQ(installed, database());

    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("a\n", read_file(target + "/doc/a.txt"));
    r = run(program, "install");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find("Nothing to install: every chosen component is installed already"));
}

/* The records name the database also when it is the default one: an
   install as root that names none (in a mount namespace of its own, over
   an empty /opt, never the machine's /opt/korva) records
   NONRPM_DB_DIR=/opt/korva, and the uninstall, told nothing, finds the
   components there. */
TEST_F(NonRpmRoute, TheRecordsNameTheDefaultDatabase)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the default database of root, in a mount namespace";
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                        "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>tool.rpm"
                        "</NONRPMProductCode><Component id=\"1\" platform=\"ALL\"><Name>tool</Name><Abbr>tool</Abbr>"
                        "<RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>tool.rpm</NONRPMProductCode>"
                        "<RPMProductCode>tool</RPMProductCode><Version>1.0</Version><RPMProductRelease>1"
                        "</RPMProductRelease><RPMProductArch>noarch</RPMProductArch><Data>1</Data><Selected>1"
                        "</Selected></Component></Product></S>";
    std::string program = testutil::make_suite_installer(dir.path(), media, "IS_ROOT=yes\nSUITE_GUID=3b9f-suite\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    auto run_as = [&](const std::string &mode) {
        return "printf 'RASK_INSTALL_DIR=" + target + "\\nRASK_MODE=" + mode + "\\n' > answers-" + mode + "\n'" +
               program + "' --silent answers-" + mode + " --log_file " + mode + ".log --TEMP_FOLDER tmp " +
               "--INSTALL_MODE=NONRPM || exit 9" + std::to_string(mode.size()) + "\n";
    };
    std::string script = "mount -t tmpfs tmpfs /opt || exit 90\n" + run_as("install") +
                         "cat /opt/korva/korva_mvb_products.db > install.db\n" +
                         "cp '" + target + "/uninstall/uninstall.ini' install.ini\n" + run_as("uninstall") +
                         "cat /opt/korva/korva_mvb_products.db > uninstall.db\n";
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    RunResult r = testutil::run({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script}, opts);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log")) << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=/opt/korva\n", read_file(dir.file("install.ini")));
    EXPECT_NE(std::string::npos, read_file(dir.file("install.db")).find("<:tool:tool.rpm:" + target + ":/opt/korva/"));
    EXPECT_EQ("", read_file(dir.file("uninstall.db")));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
}

/* A payload file or link whose path holds one of the user's folders stops
   its package: the run ends with 2 and names the path and the system's
   reason, the folder keeps what it held, and nothing of the package is
   recorded or left; a file of the user's that the package would have
   replaced before the failure keeps its contents. The other component
   goes in. */
TEST_F(NonRpmRoute, AWriteThatFailsStopsItsPackage)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, testutil::RpmFile::link("/opt/suite/bin/now", "tool"),
                      {"/opt/suite/bin/zz", "last\n"}}));
    add(spec("docs", {{"/opt/suite/doc/readme", "read me\n"}}));
    std::string program = installer();
    for (const char *path : {"bin/tool", "bin/now", "bin/zz"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "'").c_str()));
        std::string mine = target + "/" + path;
        ASSERT_EQ(0, system(("mkdir -p '" + mine + "' && echo mine > '" + mine + "/notes'").c_str()));
        /* a file of the user's at a path the payload writes first */
        if (std::string(path) == "bin/zz")
            testutil::write_file(target + "/bin/tool", "mine\n");
        RunResult r = run(program, "install");
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_NE(std::string::npos, r.err.find("cannot write " + std::string(path) +
                                                ": a folder of that name is there (Is a directory)"))
            << r.err;
        EXPECT_EQ("mine\n", read_file(mine + "/notes"));
        EXPECT_FALSE(recorded("tool")) << database();
        EXPECT_TRUE(recorded("docs")) << database();
        for (const char *gone : {"bin/zz", "bin/tool", "bin/now"})
            if (std::string(gone) != path && (std::string(path) != "bin/zz" || std::string(gone) != "bin/tool")) {
                EXPECT_FALSE(file_exists(target + "/" + gone)) << gone;
            }
        if (std::string(path) == "bin/zz") {
            EXPECT_EQ("mine\n", read_file(target + "/bin/tool"));
        }
        /* no temporary file is left */
        EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "find '" + target + "' -name '.rask-*'"}).out);
    }
}

/* A package that does not fit is refused before anything of it is
   written, as rpm refuses it, with what is missing: too few inodes for its
   files and links, too little space for its data. What the disk held stays
   as it was, the user's file at one of its paths too, and nothing is
   recorded. */
TEST_F(NonRpmRoute, APackageThatDoesNotFitIsRefusedBeforeItIsWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Case {
        const char *name;
        const char *options; /* of the tmpfs */
        const char *says;
    } cases[] = {
        /* a tmpfs's own folder is open to all (1777) unless told otherwise */
        {"inodes", "size=64m,nr_inodes=400,mode=0755", "more inodes on the file system of "},
        {"space", "size=8m,mode=0755", "MB more space on the file system of "},
    };
    testutil::RpmSpec many = spec("many", {});
    many.generated = 1000;
    for (int i = 0; i < 200; ++i)
        many.files.push_back(testutil::RpmFile::link("/opt/suite/links/l" + std::to_string(i), "../gen/0/file0.txt"));
    testutil::RpmSpec big = spec("big", {});
    for (int i = 1; i <= 24; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/opt/suite/big/r%02d", i);
        big.files.push_back({name, std::string(1 << 20, (char)('a' + i))});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, system(("rm -rf '" + db + "' '" + rpms + "'/* '" + target + "'").c_str()));
        names.clear();
        add(std::string(c.name) == "inodes" ? many : big);
        std::string program = installer();
        RunResult r = run_on_tmpfs(program, "install", c.options, "mkdir big && echo mine > big/r01");
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_NE(std::string::npos, r.err.find(c.says + target + ", so nothing of it is installed")) << r.err;
        EXPECT_EQ("./big\n./big/r01 mine\n", read_file(dir.file("install.tree")));
        EXPECT_EQ("", database());
    }
}

/* A %ghost file is not in the payload: the program makes it, and the
   uninstall removes it with the package, as rpm does; a repair leaves it. */
TEST_F(NonRpmRoute, GhostFilesGoWithThePackage)
{
    testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/var/tool.log", ""}});
    s.owned = {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/var", "%ghost /opt/suite/var/tool.log"};
    add(s);
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    std::string ghost = target + "/var/tool.log";
    EXPECT_FALSE(file_exists(ghost));
    testutil::write_file(ghost, "made by the tool\n");
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("made by the tool\n", read_file(ghost));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(ghost));
    EXPECT_FALSE(file_exists(target + "/var"));
    EXPECT_EQ("", database());
}

/* A run killed in a package's %pre, its files written under temporary
   names, leaves a record that says so: the planned list, marked
   unfinished. The next run clears the temporaries; an uninstall removes
   what is on disk of the package and leaves the user's file at one of its
   paths, a repair installs it whole; both say what they found. */
TEST_F(NonRpmRoute, AKilledInstallLeavesARecordTheNextRunFinishes)
{
    testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/share/a.txt", "a\n"}});
    s.scripts["pre"] = kHoldingPre;
    add(s);
    std::string program = installer();
    auto stray = [&]() {
        return testutil::run({"/bin/sh", "-c", "find '" + target + "' '" + db + "' -name '.rask-*' -o -name '*.part'"})
            .out;
    };
    for (const std::string mode : {"uninstall", "repair"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' && mkdir -p '" + target + "/bin'").c_str()));
        testutil::write_file(target + "/bin/tool", "mine\n");
        RunResult killed = run_killed_in_pre(program, "install");
        ASSERT_EQ(0, killed.status) << killed.err << read_file(dir.file("install.log"));
        ASSERT_TRUE(recorded("tool")) << database();
        EXPECT_NE(std::string::npos, read_file(list_of("tool") + ".notes").find("unfinished staging\n"));
        EXPECT_NE(std::string::npos, read_file(list_of("tool")).find(target + "/share/a.txt\n"));
        EXPECT_NE("", stray());
        EXPECT_EQ("mine\n", read_file(target + "/bin/tool"));

        RunResult r = run(program, mode);
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file(mode + ".log"));
        EXPECT_NE(std::string::npos, r.err.find("tool in " + target +
                                                " was left unfinished by a run that was stopped before its files "
                                                "went into place; " +
                                                (mode == "repair" ? "the repair installs it again"
                                                                  : "what is on disk of it is removed")))
            << r.err;
        EXPECT_EQ("", stray()) << read_file(dir.file(mode + ".log"));
        if (mode == "uninstall") {
            EXPECT_EQ("mine\n", read_file(target + "/bin/tool"));
            EXPECT_FALSE(file_exists(target + "/share"));
            EXPECT_FALSE(file_exists(target + "/.scripts"));
            EXPECT_EQ("", database());
            continue;
        }
        EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
        EXPECT_EQ("a\n", read_file(target + "/share/a.txt"));
        EXPECT_EQ(std::string::npos, read_file(list_of("tool") + ".notes").find("unfinished"));
        r = run(program, "uninstall");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ("", r.err);
        EXPECT_FALSE(file_exists(target + "/share"));
        EXPECT_EQ("", database());
    }
}

/* A repair replaces the installed copy as rpm's upgrade does: a %pre that
   fails on $1 = 2 leaves the installed files, the user's edited
   configuration file and the record as they were (status 2); a repair
   killed in its %pre leaves the installed copy with its record, which the
   next run keeps (saying so) and an uninstall then removes. */
TEST_F(NonRpmRoute, ARepairKeepsTheInstalledCopyUntilTheNewOneIsIn)
{
    testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/etc/p2.conf", "p2\n"}});
    s.owned = {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc", "%config /opt/suite/etc/p2.conf"};
    s.scripts["pre"] = std::string(kHoldingPre) +
                       "if [ \"$1\" = 2 ] && [ -e \"$RPM_INSTALL_PREFIX/../fail-pre\" ]; then exit 7; fi\n";
    add(s);
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    testutil::write_file(target + "/etc/p2.conf", "mine\n");
    const std::string records = database(), list = list_of("tool"), listed = read_file(list);
    auto installed_copy_stays = [&]() {
        EXPECT_EQ(records, database());
        EXPECT_EQ(listed, read_file(list));
        EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
        EXPECT_EQ("mine\n", read_file(target + "/etc/p2.conf"));
        EXPECT_FALSE(file_exists(target + "/etc/p2.conf.rpmsave"));
    };

    testutil::write_file(dir.file("fail-pre"), "");
    r = run(program, "repair");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_NE(std::string::npos, r.err.find("the %pre scriptlet of package tool ended with status 7")) << r.err;
    installed_copy_stays();
    ASSERT_EQ(0, unlink(dir.file("fail-pre").c_str()));

    RunResult killed = run_killed_in_pre(program, "repair");
    ASSERT_EQ(0, killed.status) << killed.err << read_file(dir.file("repair.log"));
    EXPECT_NE(std::string::npos, database().find(records)) << database();
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_NE(std::string::npos, r.err.find("tool in " + target +
                                            ": a repair was stopped before its files went into place; the "
                                            "installed copy stays as it was"))
        << r.err;
    EXPECT_EQ("mine\n", read_file(target + "/etc/p2.conf.rpmsave"));
    EXPECT_FALSE(file_exists(target + "/bin"));
    EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "find '" + target + "' '" + db + "' -name '.rask-*'"}).out);
    EXPECT_EQ("", database());
}

/* A repair runs the installed copy's own %preun and %postun (given 1)
   on what the new copy lacks, as rpm's upgrade does, though the new
   package's differ; one whose %pre fails leaves the installed copy's
   scriptlets as they were, and after a repair the removal runs the new
   copy's (a scriptlet the new package lacks is not left behind). */
TEST_F(NonRpmRoute, ARepairRunsTheInstalledCopysEraseScriptlets)
{
    const std::string events = "\"$RPM_INSTALL_PREFIX/../events\"";
    auto package = [&](const std::string &copy, bool postun) {
        testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}});
        s.scripts["pre"] = "if [ -e \"$RPM_INSTALL_PREFIX/../fail-pre\" ]; then exit 7; fi\n";
        s.scripts["preun"] = "echo " + copy + "-preun $1 >> " + events + "\n";
        if (postun)
            s.scripts["postun"] = "echo " + copy + "-postun $1 >> " + events + "\n";
        add(s);
    };
    package("old", true);
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string scripts = target + "/.scripts/";
    const std::string old_preun = read_file(scripts + "PREUN.tool.rpm");
    ASSERT_NE(std::string::npos, old_preun.find("old-preun")) << old_preun;

    package("new", false);
    testutil::write_file(dir.file("fail-pre"), "");
    r = run(program, "repair");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ(old_preun, read_file(scripts + "PREUN.tool.rpm"));
    EXPECT_TRUE(file_exists(scripts + "POSTUN.tool.rpm"));
    EXPECT_FALSE(file_exists(dir.file("events")));
    ASSERT_EQ(0, unlink(dir.file("fail-pre").c_str()));

    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("old-preun 1\nold-postun 1\n", read_file(dir.file("events")));
    EXPECT_NE(std::string::npos, read_file(scripts + "PREUN.tool.rpm").find("new-preun"));
    EXPECT_FALSE(file_exists(scripts + "POSTUN.tool.rpm"));

    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("old-preun 1\nold-postun 1\nnew-preun 0\n", read_file(dir.file("events")));
    EXPECT_EQ("", database());
}

/* A repair that fails once the installed copy's erase scriptlets are kept
   beside its record (a folder of the user's where the new copy's file goes
   into place) drops them again: ".scripts" holds the installed copy's, and
   a later repair would take a kept folder as theirs. */
TEST_F(NonRpmRoute, AFailedRepairLeavesNoKeptScriptlets)
{
    testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/bin/zz", "last\n"}});
    s.scripts["preun"] = "echo preun $1 >> \"$RPM_INSTALL_PREFIX/../events\"\n";
    s.scripts["postun"] = "echo postun $1 >> \"$RPM_INSTALL_PREFIX/../events\"\n";
    add(s);
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, system(("rm '" + target + "/bin/zz' && mkdir -p '" + target + "/bin/zz/mine'").c_str()));
    const std::string records = database();

    r = run(program, "repair");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_NE(std::string::npos, r.err.find("a folder of that name is there")) << r.err;
    EXPECT_EQ(records, database());
    EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "find '" + db + "' -name '*.scripts'"}).out);
    EXPECT_NE(std::string::npos, read_file(target + "/.scripts/POSTUN.tool.rpm").find("postun"));

    ASSERT_EQ(0, system(("rm -r '" + target + "/bin/zz'").c_str()));
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("preun 1\npostun 1\n", read_file(dir.file("events")));
}

/* The folders a package made stay its own through a repair, whose new
   copy finds them there (another package's file keeps bin): after the
   uninstall none of them is left, and a folder that was there before the
   install stays. */
TEST_F(NonRpmRoute, ARepairKeepsWhichPackageMadeAFolder)
{
    /* the packages own their files only: the folders are the unpack's */
    testutil::RpmSpec tool = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/lib/tool.so", "so\n"}});
    tool.owned = {"/opt/suite/bin/tool", "/opt/suite/lib/tool.so"};
    add(tool);
    testutil::RpmSpec extras = spec("extras", {{"/opt/suite/bin/extra", "extra\n", 0755}});
    extras.owned = {"/opt/suite/bin/extra"};
    add(extras);
    std::string program = installer();
    ASSERT_EQ(0, system(("mkdir -p '" + target + "/lib'").c_str()));
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/bin")) << read_file(dir.file("uninstall.log"));
    EXPECT_TRUE(file_exists(target + "/lib"));
    EXPECT_FALSE(file_exists(target + "/lib/tool.so"));
    EXPECT_EQ("", database());
}

/* As root, files get the owners the header names, as rpm gives them; a
   name the machine lacks is root's, with a line. */
TEST_F(NonRpmRoute, OwnersComeFromTheHeadersNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    testutil::RpmSpec s = spec("tool", {{"/opt/suite/own.txt", "own\n"}, {"/opt/suite/lost.txt", "lost\n"}});
    s.owned = {"%attr(0640,nobody,nogroup) /opt/suite/own.txt", "%attr(0644,rask-no-user,rask-no-group) "
                                                                 "/opt/suite/lost.txt"};
    add(s);
    RunResult r = run(installer(), "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("warning: user rask-no-user does not exist - using root")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("warning: group rask-no-group does not exist - using root")) << r.err;
    struct stat st;
    ASSERT_EQ(0, stat((target + "/own.txt").c_str(), &st));
    struct passwd *nobody = getpwnam("nobody");
    struct group *nogroup = getgrnam("nogroup");
    ASSERT_TRUE(nobody && nogroup);
    EXPECT_EQ(nobody->pw_uid, st.st_uid);
    EXPECT_EQ(nogroup->gr_gid, st.st_gid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    ASSERT_EQ(0, stat((target + "/lost.txt").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_gid);
}

/* A run killed while a package's files go into place leaves a record
   that knows which of them did: an uninstall removes those, never a file
   of the user's at a path of the package that none replaced yet; an
   install puts the package in place whole. One killed while they are
   written under temporary names (the record as planned) leaves nothing
   of them. The user's files lie at the end of a payload of thousands,
   where the kill comes first. */
TEST_F(NonRpmRoute, AKilledPlacingRemovesOnlyWhatWentIntoPlace)
{
    testutil::RpmSpec s = spec("tool", {{"/opt/suite/zz/keep1", "package\n"}, {"/opt/suite/zz/keep2", "package\n"}});
    s.generated = 3000;
    add(s);
    std::string program = installer();
    const struct {
        const char *state, *next;
    } cases[] = {{"staging", "uninstall"}, {"placing", "uninstall"}, {"placing", "install"}};
    for (const auto &c : cases) {
        const std::string next = c.next, state = c.state;
        SCOPED_TRACE(state + ", then " + next);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' && mkdir -p '" + target + "/zz'").c_str()));
        std::map<std::string, std::string> at;
        for (const char *name : {"/zz/keep1", "/zz/keep2"}) {
            testutil::write_file(target + name, "mine\n");
            at[target + name];
        }
        ASSERT_TRUE(run_killed_when(state, program, &at)) << read_file(dir.file("install.log"));
        int untouched = (int)std::count_if(at.begin(), at.end(), [](const auto &p) { return p.second == "mine\n"; });
        RecordProperty("user_files_untouched_at_the_kill", untouched);

        RunResult r = run(program, next);
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file(next + ".log"));
        EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "find '" + target + "' '" + db + "' -name '.rask-*'"}).out);
        if (next == "install") {
            EXPECT_NE(std::string::npos, r.err.find("tool in " + target + " was left unfinished by a run that was "
                                                    "stopped while its files went into place; it is installed again"))
                << r.err;
            for (const auto &p : at)
                EXPECT_EQ("package\n", read_file(p.first));
            EXPECT_EQ("generated file 2999\n", read_file(target + "/gen/29/file2999.txt"));
            EXPECT_EQ(std::string::npos, read_file(list_of("tool") + ".notes").find("unfinished"));
            continue;
        }
        EXPECT_NE(std::string::npos, r.err.find("tool in " + target + " was left unfinished by a run that was "
                                                "stopped " + (state == "staging" ? "before" : "while") +
                                                " its files went into place; what is on disk of it is removed"))
            << r.err;
        if (state == "staging") {
            EXPECT_EQ(2, untouched);
        }
        /* the user's files that no rename had reached are as they were */
        for (const auto &p : at)
            EXPECT_EQ(p.second == "mine\n" ? "mine\n" : "", file_exists(p.first) ? read_file(p.first) : "") << p.first;
        EXPECT_FALSE(file_exists(target + "/gen"));
        EXPECT_EQ("", database());
    }
}

/* A stopped install owns only what it put in place: the planned paths of
   its record are no package's, so a user's file at one is no conflict for
   another package, and is never taken for the stopped package's. */
TEST_F(NonRpmRoute, AStoppedInstallOwnsNoneOfItsPlannedPaths)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/etc/shared.conf", "shared\n"}}));
    add(spec("extras", {{"/opt/suite/bin/extra", "extra\n", 0755}, {"/opt/suite/etc/shared.conf", "shared\n"}}));
    std::string program = installer();
    std::map<std::string, std::string> at;
    ASSERT_TRUE(run_killed_when("staging", program, &at)) << read_file(dir.file("install.log"));
    ASSERT_TRUE(recorded("tool"));
    ASSERT_EQ(0, system(("mkdir -p '" + target + "/etc' '" + target + "/bin'").c_str()));
    testutil::write_file(target + "/etc/shared.conf", "mine\n");
    testutil::write_file(target + "/bin/tool", "mine\n");

    /* extras may replace the user's file, as rpm does a file no header owns */
    RunResult r = run(program, "install", "COMPONENTS=extras\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ(std::string::npos, r.err.find("conflicts")) << r.err;
    EXPECT_EQ("shared\n", read_file(target + "/etc/shared.conf"));
    EXPECT_TRUE(recorded("extras"));

    /* the removal of extras takes its file, which the stopped tool never
       placed; tool's removal leaves the user's file at its path */
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", database());
    EXPECT_FALSE(file_exists(target + "/etc/shared.conf"));
    EXPECT_EQ("mine\n", read_file(target + "/bin/tool"));
}

/* A second Ctrl-C at the interrupt question of a repair, while the new
   copy's %post holds: the package in hand is finished, as after a first
   SIGTERM, so that it leaves one finished record, no lock and no temporary
   file; the next repair replaces that one copy as it would any. */
TEST_F(NonRpmRoute, ASecondInterruptAtTheQuestionFinishesThePackageInHand)
{
    const std::string events = "\"$RPM_INSTALL_PREFIX/../events\"";
    auto package = [&](const std::string &copy) {
        testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool-" + copy + "\n", 0755}});
        for (const char *section : {"pre", "post", "preun", "postun"})
            s.scripts[section] = "echo " + std::string(section) + "-" + copy + " $1 >> " + events + "\n" +
                                 (std::string(section) == "post" ? holding("hold") : "");
        add(s);
    };
    package("r1");
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    package("r2");
    unlink(dir.file("events").c_str());
    testutil::write_file(dir.file("hold"), "");
    {
        testutil::Pty p({program, "--log_file", dir.file("repair.log"), "--TEMP_FOLDER", dir.file("tmp"),
                         "--INSTALL_MODE=NONRPM", "--RASK_MODE=repair", "--RASK_INSTALL_DIR=" + target},
                        dir.path(), {{"HOME", world.root()}});
        for (int i = 0; i < 1200 && !file_exists(dir.file("held")); ++i)
            usleep(100000);
        ASSERT_TRUE(file_exists(dir.file("held"))) << p.seen() << read_file(dir.file("repair.log"));
        p.send("\x03");
        ASSERT_TRUE(p.expect("Interrupt repair process?(Yes/No)[No]: ")) << p.seen();
        p.send("\x03");
        ASSERT_TRUE(p.expect("Interrupted: the installer stops after the current item")) << p.seen();
        ASSERT_EQ(0, unlink(dir.file("hold").c_str()));
        EXPECT_EQ(4, p.wait(60000)) << p.seen();
    }
    unlink(dir.file("held").c_str());
    EXPECT_EQ("pre-r2 2\npost-r2 2\npreun-r1 1\npostun-r1 1\n", read_file(dir.file("events")));
    std::string records = database();
    EXPECT_EQ(1, std::count(records.begin(), records.end(), '\n')) << records;
    EXPECT_EQ(std::string::npos, read_file(list_of("tool") + ".notes").find("unfinished"));
    EXPECT_EQ("tool-r2\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "find '" + target + "' '" + db + "' -name '.rask-*' -o -name "
                                                  "'*.lock'"})
                      .out);

    unlink(dir.file("events").c_str());
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("pre-r2 2\npost-r2 2\npreun-r2 1\npostun-r2 1\n", read_file(dir.file("events")));
}

/* What dead runs left in the database folder (a list, its notes, its
   part and its kept scriptlets that no line names, a rewrite's temporary
   file), in the install folder (a staging folder of scriptlets with a
   half-written one in it, an entry a file replaced whose path is empty,
   which goes back) and in its records folder (a rewrite's temporary
   file) goes with the next run, which says so; a live run's staged file
   and the records' own files stay. */
TEST_F(NonRpmRoute, TheNextRunClearsWhatDeadRunsLeft)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    /* a process that has ended: its pid names a dead run */
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    /* a run that was stopped before its line was written: its notes
       prove themselves and mark it unfinished */
    const std::string orphan = db + "/.tool.rpm_010203_040506.log";
    for (const std::string &path : {orphan + ".part", db + "/.rask-AbCdEf012345"})
        testutil::write_file(path, "left\n");
    testutil::write_file(orphan, target + "/bin/tool\n");
    nonrpm_notes stopped;
    stopped.unfinished = "staging";
    ASSERT_TRUE(nonrpm_write_notes(orphan, stopped));
    ASSERT_EQ(0, mkdir((orphan + ".scripts").c_str(), 0700));
    testutil::write_file(orphan + ".scripts/PREUN.tool.rpm", "echo old\n");
    const std::string stage = target + "/.scripts/.rask-stage-" + std::to_string(dead) + "-scripts1";
    ASSERT_EQ(0, mkdir(stage.c_str(), 0700));
    testutil::write_file(stage + "/PREIN.tool.rpm", "echo pre\n");
    testutil::write_file(stage + "/.rask-Zz9Yy8Xx7Ww6", "echo po");
    const std::string rewrite = target + "/uninstall/.rask-Qq1Ww2Ee3Rr4";
    testutil::write_file(rewrite, "INSTALL_MODE=NON");
    const std::string live = target + "/.rask-stage-" + std::to_string(getpid()) + "-1";
    testutil::write_file(live, "a live run's\n");
    /* what a dead run's file replaced goes back where its path is empty */
    const std::string kept = target + "/.rask-stage-" + std::to_string(dead) + "-was-mine.txt";
    testutil::write_file(kept, "the user's\n");
    const std::string records = database(), list = list_of("tool");

    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_NE(std::string::npos, r.err.find("removed 5 files that a stopped run left in " + db + "\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("removed 2 files that a stopped run left in " + target + "\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("removed 1 file that a stopped run left in " + target + "/uninstall\n"))
        << r.err;
    for (const std::string &gone : {orphan, orphan + ".notes", orphan + ".part", orphan + ".scripts",
                                    db + "/.rask-AbCdEf012345", stage, rewrite})
        EXPECT_FALSE(file_exists(gone)) << gone;
    EXPECT_EQ("a live run's\n", read_file(live));
    EXPECT_FALSE(file_exists(kept));
    EXPECT_EQ("the user's\n", read_file(target + "/mine.txt"));
    EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
    EXPECT_TRUE(recorded("tool"));
    EXPECT_TRUE(file_exists(list_of("tool")));
    ASSERT_EQ(0, unlink(live.c_str()));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", database());
}

/* An uninstall killed (SIGKILL) at each point of a package's removal: in
   its %preun, in its %postun, as its scriptlets leave the install folder,
   as its entry leaves the install records' list of components, as its
   record's line leaves the database, and once that line is gone (strace
   injecting the signal at the first call of the kind on that folder). The
   next uninstall finishes it with status 0: each scriptlet that has not
   yet been removed with the record runs once more (rpm -e runs a package
   again whole while its header is there), and nothing of the package, its
   record or the suite's install records is left. */
TEST_F(NonRpmRoute, AStoppedRemovalIsFinishedByTheNext)
{
    testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}, {"/opt/suite/share/a.txt", "a\n"}});
    for (const char *kind : {"preun", "postun"})
        s.scripts[kind] = "echo " + std::string(kind) + " $1 >> \"$RPM_INSTALL_PREFIX/../events\"\n" +
                          holding(std::string("hold-") + kind);
    add(s);
    std::string program = installer();
    struct {
        const char *name;
        const char *gate;     /* a scriptlet held there; else strace's point: */
        std::string folder;   /* the calls on this folder */
        const char *calls;    /* of these kinds */
        int when;             /* the when-th of them */
        /* what the kill left: its scriptlets, its entry, its line */
        bool scripts, entry, line;
        const char *next;     /* the scriptlets the next uninstall runs */
    } cases[] = {
        {"in %preun", "hold-preun", "", "", 0, true, true, true, "preun 0\npostun 0\n"},
        {"in %postun", "hold-postun", "", "", 0, true, true, true, "preun 0\npostun 0\n"},
        {"as its scriptlets go", "", target + "/.scripts", "unlink,unlinkat", 1, true, true, true,
         "preun 0\npostun 0\n"},
        {"as its entry of the install records goes", "", target + "/uninstall", "rename,renameat,renameat2", 1, false,
         true, true, ""},
        /* the notes' mark, then the database */
        {"as its line goes", "", db, "rename,renameat,renameat2", 2, false, false, true, ""},
        {"once its line is gone", "", db, "unlink,unlinkat", 1, false, false, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + dir.file("events") + "'").c_str()));
        RunResult r = run(program, "install");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        ASSERT_NE(std::string::npos, read_file(target + "/uninstall/components").find("tool"));
        if (*c.gate) {
            RunResult killed = run_killed_at(program, "uninstall", c.gate);
            ASSERT_EQ(0, killed.status) << killed.err << read_file(dir.file("uninstall.log"));
        } else {
            testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=uninstall\n");
            RunOptions opts;
            opts.cwd = dir.path();
            opts.env["HOME"] = world.root();
            RunResult killed = testutil::run(
                {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", c.folder, "-e",
                 std::string("trace=") + c.calls, "-e",
                 std::string("inject=") + c.calls + ":signal=KILL:when=" + std::to_string(c.when), program,
                 "--silent", dir.file("answers"), "--log_file", dir.file("uninstall.log"), "--TEMP_FOLDER",
                 dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                opts);
            ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err << read_file(dir.file("uninstall.log"));
        }
        unlink(dir.file("events").c_str());
        EXPECT_EQ(c.scripts, file_exists(target + "/.scripts/PREUN.tool.rpm"));
        EXPECT_EQ(c.entry, read_file(target + "/uninstall/components").find("tool") != std::string::npos);
        EXPECT_EQ(c.line, recorded("tool"));

        r = run(program, "uninstall");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ(c.next, file_exists(dir.file("events")) ? read_file(dir.file("events")) : "");
        EXPECT_EQ("", database());
        EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "ls -A '" + db + "' | grep -v '\\.db$'"}).out);
        EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "cd '" + target + "' 2>/dev/null && find . -mindepth 1 "
                                                      "-not -path ./uninstall -not -path './uninstall/markers*' | sort"})
                          .out);
        /* and a third finds nothing to uninstall */
        r = run(program, "uninstall");
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Error: nothing to uninstall")) << r.err;
    }
}

/* An uninstall whose removal of the suite's install records fails (EIO at
   the first removal in the records folder) says so with a warning, not
   status 0, and keeps uninstall.ini, which names the route and database:
   the next uninstall removes what stayed. Never is a list of components
   left without it. */
TEST_F(NonRpmRoute, InstallRecordsThatCannotBeRemovedAreToldAndRemovedByTheNext)
{
    add(spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755}}));
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=uninstall\n");
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    RunResult failed = testutil::run(
        {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", target + "/uninstall", "-e", "trace=unlink,unlinkat",
         "-e", "inject=unlink,unlinkat:error=EIO:when=1", program, "--silent", dir.file("answers"), "--log_file",
         dir.file("uninstall.log"), "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
        opts);
    EXPECT_NE(0, failed.status) << failed.err << read_file(dir.file("uninstall.log"));
    EXPECT_NE(std::string::npos, failed.err.find("cannot be removed")) << failed.err;
    EXPECT_FALSE(recorded("tool"));
    EXPECT_TRUE(file_exists(target + "/uninstall/uninstall.ini"));
    r = run(program, "uninstall");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_FALSE(file_exists(target + "/uninstall/components"));
}

/* Each state a killed run can leave a package's records in, and what the
   next install, modify that keeps it, modify that drops it, repair and
   uninstall make of it, compared with rpm 4.18 on the same packages (a
   private --dbpath, the packages relocated with --prefix, the killed run
   killed inside the same scriptlet by "kill -9 $PPID", or by strace
   injecting SIGKILL at the rename of bin/tool). The installed copy is
   release 1 ("r1"); the killed step and the runs after it take release 2
   ("r2"). Each scriptlet notes its copy and $1 in "events" and holds while
   its gate file is there, so the run is killed inside it. A modify that
   keeps the package does what an install does (rpm -i of an installed
   package does nothing; of a package with other headers than one whole,
   rpm -U --replacepkgs), one that drops it what an uninstall does. */
struct StateCase {
    const char *name;
    bool installed_first; /* r1 installed before the killed step */
    const char *killed;   /* the mode of the killed step */
    const char *answers;  /* its answers beside the folder and the mode */
    /* the scriptlet it is killed in; "" for the rename of bin/tool */
    const char *gate;
    /* the events of the next install, repair and uninstall ("": none) */
    const char *install, *repair, *uninstall;
};

void PrintTo(const StateCase &c, std::ostream *out)
{
    *out << c.name;
}

/* rpm -U --replacepkgs r2 over one header of r1 */
const char *const kReinstalled = "pre-r2 2\npost-r2 2\npreun-r1 1\npostun-r1 1\n";
/* rpm -U --replacepkgs r2 over the headers of r1 and r2 */
const char *const kOverTwo = "pre-r2 3\npost-r2 3\npreun-r2 2\npostun-r2 2\npreun-r1 1\npostun-r1 1\n";
const StateCase kStates[] = {
    /* killed in %pre: nothing in place, no instance [rpm -i killed in %pre:
       no header; rpm -i: 1, 1; rpm -e: not installed] */
    {"staging", false, "install", "", "hold-pre", "pre-r2 1\npost-r2 1\n", "pre-r2 1\npost-r2 1\n", ""},
    /* killed as bin/tool goes into place: no instance [rpm -i killed in its
       unpack: no header] */
    {"placing", false, "install", "", "", "pre-r2 1\npost-r2 1\n", "pre-r2 1\npost-r2 1\n", ""},
    /* killed in %post: the record is finished [rpm -i killed in %post: the
       header is in; rpm -U --replacepkgs: 2, 2, then 1, 1; rpm -e: 0, 0] */
    {"installed", false, "install", "", "hold-post", "", "pre-r2 2\npost-r2 2\npreun-r2 1\npostun-r2 1\n",
     "preun-r2 0\npostun-r2 0\n"},
    /* killed in %preun: nothing removed, the record as it was [rpm -e killed
       in %preun: rpm -e: 0, 0] */
    {"preun", true, "uninstall", "", "hold-preun", "", kReinstalled, "preun-r1 0\npostun-r1 0\n"},
    /* killed in %postun: the files are gone, the record is being removed
       [rpm -e killed in %postun keeps the header; rpm -U --replacepkgs: 2,
       2, 1, 1; rpm -e: 0, 0 again] */
    {"removing", true, "uninstall", "", "hold-postun", kReinstalled, kReinstalled, "preun-r1 0\npostun-r1 0\n"},
    /* the same of a modify that drops the package */
    {"modify_removing", true, "modify", "COMPONENTS=other\n", "hold-postun", kReinstalled, kReinstalled,
     "preun-r1 0\npostun-r1 0\n"},
    /* a repair killed in the new copy's %pre: the installed copy stays [rpm
       -U killed in the new %pre: one header; rpm -U --replacepkgs: 2, 2, 1,
       1] */
    {"repair_staging", true, "repair", "", "hold-pre", "", kReinstalled, "preun-r1 0\npostun-r1 0\n"},
    /* a repair killed as bin/tool goes into place: the installed copy is
       the one instance [rpm -U killed in its unpack: one header] */
    {"repair_placing", true, "repair", "", "", kReinstalled, kReinstalled, "preun-r1 0\npostun-r1 0\n"},
    /* a repair killed in the new copy's %post: both copies are recorded
       [rpm -U killed in the new %post keeps both headers; rpm -U
       --replacepkgs: 3, 3, then 2, 2 and 1, 1; rpm -e --allmatches: 1, 1,
       then 0, 0] */
    {"repair_post", true, "repair", "", "hold-post", kOverTwo, kOverTwo,
     "preun-r2 1\npostun-r2 1\npreun-r1 0\npostun-r1 0\n"},
    /* a repair killed in the replaced copy's %postun, its files gone [rpm
       -U killed in the old %postun keeps both headers: the same] */
    {"repair_postun", true, "repair", "", "hold-postun", kOverTwo, kOverTwo,
     "preun-r2 1\npostun-r2 1\npreun-r1 0\npostun-r1 0\n"},
};

/* The next runs: a mode and its answers. */
struct NextRun {
    const char *name, *mode, *answers;
};
const NextRun kNextRuns[] = {{"install", "install", ""},
                             {"modify_keeps", "modify", "COMPONENTS=tool;other\n"},
                             {"modify_drops", "modify", "COMPONENTS=other\n"},
                             {"repair", "repair", ""},
                             {"uninstall", "uninstall", ""}};

void PrintTo(const NextRun &n, std::ostream *out)
{
    *out << n.name;
}

class NonRpmStates : public NonRpmRoute,
                     public ::testing::WithParamInterface<std::tuple<StateCase, NextRun>> {
  protected:
    void package(const std::string &copy)
    {
        testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool-" + copy + "\n", 0755},
                                            {"/opt/suite/share/a.txt", "a\n"}});
        for (const char *section : {"pre", "post", "preun", "postun"})
            s.scripts[section] = "echo " + std::string(section) + "-" + copy +
                                 " $1 >> \"$RPM_INSTALL_PREFIX/../events\"\n" +
                                 /* the replaced copy's only: the new one's
                                    %postun is not the one killed */
                                 (copy == "r1" || std::string(section) != "postun"
                                      ? holding(std::string("hold-") + section)
                                      : "");
        add(s);
        add(spec("other", {{"/opt/suite/other.txt", "other\n"}}));
    }

    /* A run of the mode killed (SIGKILL) as it renames an entry in bin
       (the staged bin/tool into place), before the rename: strace injects
       the signal at the first rename through that folder. */
    RunResult run_killed_placing(const std::string &program, const std::string &mode, const std::string &answers)
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n" +
                                                      answers);
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", target + "/bin", "-e",
                              "trace=rename,renameat,renameat2", "-e",
                              "inject=rename,renameat,renameat2:signal=KILL", program, "--silent",
                              dir.file("answers"), "--log_file", dir.file(mode + ".log"), "--TEMP_FOLDER",
                              dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                             opts);
    }
};

TEST_P(NonRpmStates, TheNextRunFinishesOrUndoesWhatWasDone)
{
    const StateCase &c = std::get<0>(GetParam());
    const NextRun &n = std::get<1>(GetParam());
    {
        const std::string next = n.mode;
        const bool drops = next == "uninstall" || std::string(n.answers) == "COMPONENTS=other\n";
        package("r1");
        std::string program = installer();
        if (c.installed_first) {
            RunResult r = run(program, "install");
            ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        }
        package("r2");
        if (*c.gate) {
            RunResult killed = run_killed_at(program, c.killed, c.gate, c.answers);
            ASSERT_EQ(0, killed.status) << read_file(dir.file(std::string(c.killed) + ".log"));
        } else {
            RunResult killed = run_killed_placing(program, c.killed, c.answers);
            ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err << read_file(dir.file(std::string(c.killed) + ".log"));
            ASSERT_EQ("1\n", testutil::run({"/bin/sh", "-c", "cat '" + db + "'/.tool*.notes | grep -c '^unfinished placing$'"})
                                .out);
        }
        unlink(dir.file("events").c_str());

        RunResult r = run(program, next, n.answers);
        const char *events = next == "repair" ? c.repair : drops ? c.uninstall : c.install;
        /* an install with nothing to do says so, whatever its status */
        if (next != "install" || *events) {
            EXPECT_EQ(0, r.status) << r.err << read_file(dir.file(next + ".log"));
        }
        EXPECT_EQ(events, file_exists(dir.file("events")) ? read_file(dir.file("events")) : "")
            << r.err << read_file(dir.file(next + ".log"));
        /* nothing of a dead run is left in either folder */
        EXPECT_EQ("", testutil::run({"/bin/sh", "-c",
                                     "find '" + target + "' '" + db + "' -name '.rask-*' -o -name '*.part' -o -name "
                                     "'*.placed' -o -name '*.log.scripts'"})
                          .out);
        std::string records = database();
        if (drops) {
            EXPECT_FALSE(recorded("tool")) << records;
            EXPECT_FALSE(file_exists(target + "/bin"));
            EXPECT_FALSE(file_exists(target + "/.scripts/PREUN.tool.rpm"));
            if (next == "uninstall") {
                EXPECT_EQ("", records);
                EXPECT_FALSE(file_exists(target + "/.scripts"));
            } else {
                EXPECT_TRUE(recorded("other")) << records;
                EXPECT_EQ(std::string::npos, read_file(target + "/uninstall/components").find("tool"));
            }
            /* no list is left that no line names */
            std::string lists = testutil::run({"/bin/sh", "-c", "cd '" + db + "' && ls -A | grep -c '^\\.tool'"}).out;
            EXPECT_EQ("0\n", lists);
            return;
        }
        /* whole, once, finished, with the copy that went in last */
        size_t lines = 0;
        for (size_t at = records.find("<:tool:"); at != std::string::npos; at = records.find("<:tool:", at + 1))
            ++lines;
        EXPECT_EQ(1u, lines) << records;
        EXPECT_EQ(std::string::npos, read_file(list_of("tool") + ".notes").find("unfinished"));
        EXPECT_EQ(std::string::npos, read_file(list_of("tool") + ".notes").find("replaces"));
        std::string copy = std::string(events).empty() ? (c.installed_first && std::string(c.killed) != "install"
                                                              ? "r1" : "r2")
                                                        : "r2";
        EXPECT_EQ("tool-" + copy + "\n", read_file(target + "/bin/tool"));
        EXPECT_EQ("a\n", read_file(target + "/share/a.txt"));
        EXPECT_NE(std::string::npos, read_file(target + "/.scripts/PREUN.tool.rpm").find("preun-" + copy));
    }
}

INSTANTIATE_TEST_SUITE_P(EachState, NonRpmStates, ::testing::Combine(::testing::ValuesIn(kStates),
                                                                    ::testing::ValuesIn(kNextRuns)),
                         [](const ::testing::TestParamInfo<std::tuple<StateCase, NextRun>> &info) {
                             return std::string(std::get<0>(info.param).name) + "_then_" +
                                    std::get<1>(info.param).name;
                         });

/* The copies of a package that repairs killed in their %post left
   recorded beside each other (r1 installed, then r2, r3, ... each by a
   repair killed in its %post, as rpm -U killed there keeps the old headers
   beside the new one), and what the next repair or uninstall runs: every
   scriptlet's copy, kind and $1 in the order they ran, the same as rpm
   4.18 runs them on the same packages (a private --dbpath, relocated with
   --prefix, each killed in the same %post by "kill -9 $PPID"): the
   replaced copies go newest first, each given the instances left after
   it. */
struct ReplacedCase {
    const char *name;
    int copies;                   /* r1 installed, then r2 .. rN each killed in %post */
    const char *mode;             /* the next run */
    std::vector<std::string> rpm; /* rpm's arguments for it, "@" the last copy's package */
};

void PrintTo(const ReplacedCase &c, std::ostream *out)
{
    *out << c.name;
}

const ReplacedCase kReplacedCases[] = {
    {"two_then_repair", 2, "repair", {"-U", "--replacepkgs", "@"}},
    {"two_then_uninstall", 2, "uninstall", {"-e", "--allmatches", "tool"}},
    {"three_then_repair", 3, "repair", {"-U", "--replacepkgs", "@"}},
    {"three_then_uninstall", 3, "uninstall", {"-e", "--allmatches", "tool"}},
};

class NonRpmReplacedCopies : public NonRpmRoute, public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(NonRpmReplacedCopies, GoInRpmsOrderWithRpmsArgument)
{
    if (!testutil::rpm_tools_present())
        GTEST_SKIP() << "rpm and rpmbuild are not on this machine";
    const ReplacedCase &c = GetParam();
    /* rpm's side: the packages relocated below a folder of its own, its
       events beside it as ours are beside the install folder */
    std::string theirs_parent = dir.file("rpmside"), theirs = theirs_parent + "/suite";
    ASSERT_EQ(0, system(("mkdir -p '" + theirs + "'").c_str()));
    std::string program, built;
    for (int n = 1; n <= c.copies; ++n) {
        std::string copy = "r" + std::to_string(n);
        testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool-" + copy + "\n", 0755},
                                            {"/opt/suite/share/" + copy + ".txt", copy + "\n"}});
        s.release = std::to_string(n);
        /* beside the folder by name: rpm's last %postun runs once the
           folder is gone */
        for (const char *kind : {"pre", "post", "preun", "postun"})
            s.scripts[kind] = "echo " + copy + " " + kind + " $1 >> \"${RPM_INSTALL_PREFIX%/*}/events\"\n" +
                              (std::string(kind) == "post" ? "if [ -e \"${RPM_INSTALL_PREFIX%/*}/kill-post\" ]; then "
                                                             "rm -f \"${RPM_INSTALL_PREFIX%/*}/kill-post\"; "
                                                             "kill -9 $PPID; sleep 5; fi\n"
                                                           : "");
        ASSERT_NO_FATAL_FAILURE(add(s, &built));
        if (n == 1)
            program = installer();
        std::vector<std::string> rpm_args = {"-U", "--nodeps", "--replacepkgs", "--prefix", theirs, built};
        std::string mode = n == 1 ? "install" : "repair";
        /* each later copy killed in its %post */
        if (n > 1) {
            testutil::write_file(theirs_parent + "/kill-post", "");
            testutil::write_file(dir.file("kill-post"), "");
        }
        RunResult by_rpm = world.rpm(rpm_args);
        RunResult ours = run(program, mode);
        if (n == 1) {
            ASSERT_EQ(0, by_rpm.status) << by_rpm.out << by_rpm.err;
            ASSERT_EQ(0, ours.status) << ours.err << read_file(dir.file(mode + ".log"));
        } else {
            ASSERT_EQ(128 + SIGKILL, ours.status) << ours.err << read_file(dir.file(mode + ".log"));
            ASSERT_FALSE(file_exists(theirs_parent + "/kill-post")) << by_rpm.out << by_rpm.err;
        }
    }
    unlink(dir.file("events").c_str());
    unlink((theirs_parent + "/events").c_str());
    std::vector<std::string> rpm_args = {c.rpm[0], "--nodeps"};
    for (size_t i = 1; i < c.rpm.size(); ++i) {
        if (c.rpm[i] == "@") {
            rpm_args.insert(rpm_args.end(), {"--prefix", theirs, built});
            continue;
        }
        rpm_args.push_back(c.rpm[i]);
    }
    RunResult by_rpm = world.rpm(rpm_args);
    ASSERT_EQ(0, by_rpm.status) << by_rpm.out << by_rpm.err;
    RunResult ours = run(program, c.mode);
    EXPECT_EQ(0, ours.status) << ours.err << read_file(dir.file(std::string(c.mode) + ".log"));
    std::string expected = read_file(theirs_parent + "/events");
    ASSERT_NE("", expected);
    EXPECT_EQ(expected, read_file(dir.file("events")));
    /* one record of the last copy, or none */
    std::string records = database();
    if (std::string(c.mode) == "uninstall") {
        EXPECT_EQ("", records);
    } else {
        EXPECT_EQ(1, std::count(records.begin(), records.end(), '\n')) << records;
        EXPECT_EQ("tool-r" + std::to_string(c.copies) + "\n", read_file(target + "/bin/tool"));
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, NonRpmReplacedCopies, ::testing::ValuesIn(kReplacedCases),
                         [](const ::testing::TestParamInfo<ReplacedCase> &info) { return info.param.name; });

/* The tries of a record that is more than one file, each part damaged,
   read with an error or left by a stopped run, beside rpm on a private
   database where it has an answer. The suite: tool (a program, a
   %config(noreplace) file, a plain %config file, a file beside them; its
   %pre holds on "hold") and docs. */
class NonRpmRecords : public NonRpmRoute {
  protected:
    void SetUp() override
    {
        NonRpmRoute::SetUp();
        testutil::RpmSpec s = spec("tool", {{"/opt/suite/bin/tool", "tool\n", 0755},
                                            {"/opt/suite/etc/tool.conf", "tool=package\n"},
                                            {"/opt/suite/etc/plain.conf", "plain=package\n"},
                                            {"/opt/suite/share/tool.txt", "text\n"}});
        s.owned = {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc",
                   "%config(noreplace) /opt/suite/etc/tool.conf", "%config /opt/suite/etc/plain.conf",
                   "/opt/suite/share"};
        /* (a repair's %pre fails while "fail-pre" is beside the folder) */
        s.scripts["pre"] = std::string(kHoldingPre) +
                           "if [ \"$1\" = 2 ] && [ -e \"$RPM_INSTALL_PREFIX/../fail-pre\" ]; then exit 7; fi\n";
        add(s, &built);
        add(spec("docs", {{"/opt/suite/doc/readme", "read me\n"}}));
        program = installer();
    }

    /* the suite installed whole in an empty folder, and the user's file
       beside the package's */
    void fresh(const std::string &answers = "")
    {
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + dir.file("tmp") + "'").c_str()));
        RunResult r = run(program, "install", answers);
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        testutil::write_file(target + "/etc/mine.conf", "mine\n");
    }

    /* what stands below the install folder (but the install records and
       the scriptlets): each file with its contents */
    std::map<std::string, std::string> files(const std::string &root)
    {
        std::map<std::string, std::string> out;
        std::string found = testutil::run({"/bin/sh", "-c", "cd '" + root + "' 2>/dev/null && find . -type f "
                                           "-not -path './uninstall/*' -not -path './.scripts/*' | sort"}).out;
        std::istringstream in(found);
        for (std::string f; std::getline(in, f);)
            out[f.substr(2)] = read_file(root + "/" + f.substr(2));
        return out;
    }

    /* rpm's answer: the package installed below a folder of its own on
       the private database, the edits made, then rpm run with args (the
       package file given as "@"); what is then in that folder */
    std::map<std::string, std::string> by_rpm(const std::map<std::string, std::string> &edits,
                                              const std::vector<std::string> &args)
    {
        const std::string theirs = dir.file("rpm-side");
        world.rpm({"-e", "--nodeps", "--allmatches", "tool"});
        EXPECT_EQ(0, system(("rm -rf '" + theirs + "'").c_str()));
        RunResult r = world.rpm({"-U", "--nodeps", "--prefix", theirs, built});
        EXPECT_EQ(0, r.status) << r.err;
        for (const auto &e : edits)
            testutil::write_file(theirs + "/" + e.first, e.second);
        std::vector<std::string> full;
        for (const std::string &a : args)
            if (a == "@")
                full.insert(full.end(), {"--prefix", theirs, built});
            else
                full.push_back(a);
        r = world.rpm(full);
        EXPECT_EQ(0, r.status) << r.err;
        return files(theirs);
    }

    /* the last line on standard error, whole, says why and names the way
       out (a line before it may tell what a stopped run left) */
    void refused_with_way_out(const RunResult &r, const std::string &told)
    {
        EXPECT_EQ(2, r.status) << r.err;
        ASSERT_FALSE(r.err.empty());
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(0u, last.rfind("Error: ", 0)) << r.err;
        EXPECT_NE(std::string::npos, last.find(told)) << r.err;
        EXPECT_NE(std::string::npos, last.find("--RASK_MODE=repair")) << r.err;
    }

    std::string built, program;
};

/* Notes that do not prove themselves are never followed: cut by 60 bytes,
   without their config lines, or (a stopped install's) without the line
   that marks them unfinished. An uninstall and a modify that would remove
   by them end with 2 and the way out, and change nothing; the repair
   proves the record by its package and installs it again, keeping the
   user's edited configuration files as rpm keeps them, and the uninstall
   after it leaves what rpm -e leaves. */
TEST_F(NonRpmRecords, NotesThatDoNotProveThemselvesAreNeverFollowed)
{
    if (!testutil::rpm_tools_present())
        GTEST_SKIP() << "rpm and rpmbuild are not on this machine";
    const std::map<std::string, std::string> edits = {{"etc/tool.conf", "tool=edited\n"},
                                                      {"etc/plain.conf", "plain=edited\n"}};
    const std::map<std::string, std::string> rpm_erased = by_rpm(edits, {"-e", "--nodeps", "tool"});
    ASSERT_EQ("tool=edited\n", rpm_erased.at("etc/tool.conf.rpmsave"));
    const struct {
        const char *what;
        const char *cut; /* the sed expression on the notes; "" cuts 60 bytes */
    } cases[] = {
        {"the notes cut by 60 bytes", ""},
        {"every config line gone", "/^config /d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(fresh());
        for (const auto &e : edits)
            testutil::write_file(target + "/" + e.first, e.second);
        const std::string notes = list_of("tool") + ".notes";
        if (*c.cut)
            ASSERT_EQ(0, system(("sed -i '" + std::string(c.cut) + "' '" + notes + "'").c_str()));
        else
            ASSERT_EQ(0, truncate(notes.c_str(), (off_t)read_file(notes).size() - 60));
        const std::string records = database();
        const auto before = files(target);
        for (const std::string mode : {"uninstall", "modify"}) {
            SCOPED_TRACE(mode);
            RunResult r = run(program, mode, mode == std::string("modify") ? "COMPONENTS=docs\n" : "");
            ASSERT_NO_FATAL_FAILURE(refused_with_way_out(r, "its notes " + notes + " are damaged"));
            EXPECT_EQ(records, database());
            EXPECT_EQ(before, files(target));
        }
        RunResult r = run(program, "repair");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
        EXPECT_EQ("tool=edited\n", read_file(target + "/etc/tool.conf"));
        r = run(program, "uninstall");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        std::map<std::string, std::string> left = files(target);
        EXPECT_EQ("mine\n", left["etc/mine.conf"]);
        left.erase("etc/mine.conf");
        /* as rpm -e leaves it: the edited files saved */
        EXPECT_EQ(rpm_erased, left);
    }

    /* a stopped install whose notes lost their mark: the user's file at a
       path it never replaced stays */
    ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' && mkdir -p '" + target + "/bin'").c_str()));
    testutil::write_file(target + "/bin/tool", "mine\n");
    RunResult killed = run_killed_in_pre(program, "install");
    ASSERT_EQ(0, killed.status) << killed.err;
    const std::string notes = list_of("tool") + ".notes";
    ASSERT_EQ(0, system(("sed -i '/^unfinished /d' '" + notes + "'").c_str()));
    RunResult r = run(program, "uninstall");
    ASSERT_NO_FATAL_FAILURE(refused_with_way_out(r, "its notes " + notes + " are damaged"));
    EXPECT_EQ("mine\n", read_file(target + "/bin/tool"));
}

/* A repair over notes removed whole leaves the user's edited %config
   files as rpm -U --replacepkgs leaves them: the package file names the
   copy that was installed, whose configuration files are the package's,
   so an edit stays in place, plain %config or not. */
TEST_F(NonRpmRecords, ARepairOverNotesRemovedSavesEditsAsRpm)
{
    if (!testutil::rpm_tools_present())
        GTEST_SKIP() << "rpm and rpmbuild are not on this machine";
    const std::map<std::string, std::string> edits = {{"etc/tool.conf", "tool=edited\n"},
                                                      {"etc/plain.conf", "plain=edited\n"}};
    /* rpm keeps both edits in place: the package's copies did not change */
    const auto rpm_repaired = by_rpm(edits, {"-U", "--nodeps", "--replacepkgs", "@"});
    ASSERT_EQ("plain=edited\n", rpm_repaired.at("etc/plain.conf"));
    ASSERT_NO_FATAL_FAILURE(fresh());
    for (const auto &e : edits)
        testutil::write_file(target + "/" + e.first, e.second);
    ASSERT_EQ(0, unlink((list_of("tool") + ".notes").c_str()));
    RunResult r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    std::map<std::string, std::string> ours = files(target);
    ours.erase("etc/mine.conf");
    for (const char *name : {"doc/readme"})
        ours.erase(name);
    EXPECT_EQ(rpm_repaired, ours);
}

/* A placed list proves only what its run put in place: a plain line, or
   one naming a path its list does not name, makes the record a stopped
   run's whose proof is gone: the uninstall ends with 2 and the way out,
   and the user's file stays; the repair sets it aside and installs tool
   again. */
TEST_F(NonRpmRecords, APlacedListProvesOnlyWhatItsRunPut)
{
    std::map<std::string, std::string> at = {{target + "/bin/tool", ""}};
    const struct {
        const char *what;
        bool identity;
    } cases[] = {{"a plain line", false}, {"a line with the user's file's identity", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' && mkdir -p '" + target + "/etc'").c_str()));
        testutil::write_file(target + "/etc/mine.conf", "mine\n");
        ASSERT_TRUE(run_killed_when("placing", program, &at));
        const std::string placed = list_of("tool") + ".placed";
        std::string line = target + "/etc/mine.conf\n";
        if (c.identity) {
            struct stat st;
            ASSERT_EQ(0, lstat((target + "/etc/mine.conf").c_str(), &st));
            line = "?" + std::to_string((unsigned long long)st.st_dev) + ":" +
                   std::to_string((unsigned long long)st.st_ino) + " " + line;
        }
        testutil::write_file(placed, read_file(placed) + line);
        RunResult r = run(program, "uninstall");
        ASSERT_NO_FATAL_FAILURE(refused_with_way_out(r, "its list of placed files " + placed + " holds"));
        EXPECT_EQ("mine\n", read_file(target + "/etc/mine.conf"));
        r = run(program, "repair");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
        EXPECT_EQ("mine\n", read_file(target + "/etc/mine.conf"));
        r = run(program, "uninstall");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ("mine\n", read_file(target + "/etc/mine.conf"));
        EXPECT_EQ("", database());
    }
}

/* A read of the database that fails (an I/O error on its first open, or
   on its first read) is never an empty database: each run ends with 2
   naming the file and the error, and changes nothing. */
TEST_F(NonRpmRecords, AReadThatFailsIsNeverAnEmptyDatabase)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not on this machine";
    ASSERT_NO_FATAL_FAILURE(fresh());
    const std::string records = database(), file = db + "/korva_mvb_products.db";
    const auto before = files(target);
    for (const char *call : {"openat", "read"})
        for (const std::string mode : {"install", "modify", "repair", "uninstall"}) {
            SCOPED_TRACE(mode + " with " + call + " failing");
            testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n" +
                                                          (mode == "modify" ? "COMPONENTS=docs\n" : ""));
            RunOptions opts;
            opts.cwd = dir.path();
            opts.env["HOME"] = world.root();
            RunResult r = testutil::run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", file, "-e",
                                         std::string("inject=") + call + ":error=EIO:when=1", program, "--silent",
                                         dir.file("answers"), "--log_file", dir.file(mode + ".log"), "--TEMP_FOLDER",
                                         dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                                        opts);
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(file + " cannot be read: Input/output error")) << r.err;
            EXPECT_EQ(records, database());
            EXPECT_EQ(before, files(target));
        }
}

/* A repair that does not reach the step that finishes a package's new
   record changes no record: a list cut by 3 bytes, then a repair whose
   package files are missing (status 2, the records as they were, nothing
   set aside), and a repair killed at each rename of the database folder.
   After each, the uninstall ends with 2 and the way out while the damage
   stands, the user's files stay, and a repair that ends puts it right:
   the uninstall after it leaves nothing of the suite. */
TEST_F(NonRpmRecords, ARepairThatDoesNotFinishChangesNoRecord)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not on this machine";
    auto damaged = [&]() {
        ASSERT_NO_FATAL_FAILURE(fresh("COMPONENTS=tool\n"));
        const std::string list = list_of("tool");
        ASSERT_EQ(0, truncate(list.c_str(), (off_t)read_file(list).size() - 3));
    };
    auto ends_well = [&](const std::string &at) {
        SCOPED_TRACE(at);
        RunResult r = run(program, "repair");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
        r = run(program, "uninstall");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ("", database());
        std::map<std::string, std::string> left = files(target);
        EXPECT_EQ((std::map<std::string, std::string>{{"etc/mine.conf", "mine\n"}}), left);
    };
    ASSERT_NO_FATAL_FAILURE(damaged());
    const std::string records = database(), list = list_of("tool"), cut = read_file(list);
    const std::string notes = read_file(list + ".notes");
    ASSERT_EQ(0, rename(rpms.c_str(), (rpms + ".away").c_str()));
    RunResult r = run(program, "repair");
    ASSERT_EQ(0, rename((rpms + ".away").c_str(), rpms.c_str()));
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("its package file " + rpms + "/tool.rpm is missing")) << r.err;
    EXPECT_EQ(records, database());
    EXPECT_EQ(cut, read_file(list));
    EXPECT_EQ(notes, read_file(list + ".notes"));
    EXPECT_FALSE(file_exists(db + "/korva_mvb_products.db.damaged"));
    r = run(program, "uninstall");
    ASSERT_NO_FATAL_FAILURE(refused_with_way_out(r, "holds damaged records"));
    EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
    ASSERT_NO_FATAL_FAILURE(ends_well("after the repair without its packages"));

    /* killed at each rename in the database folder, until one is not reached */
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    for (int at = 1;; ++at) {
        SCOPED_TRACE("killed at rename " + std::to_string(at));
        ASSERT_NO_FATAL_FAILURE(damaged());
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=repair\n");
        r = testutil::run({"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", db, "-e", "trace=rename,renameat,renameat2",
                           "-e", "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(at), program,
                           "--silent", dir.file("answers"), "--log_file", dir.file("killed.log"), "--TEMP_FOLDER",
                           dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                          opts);
        EXPECT_EQ("mine\n", read_file(target + "/etc/mine.conf"));
        /* the damaged record is there as it was, and refused; or the new
           one was finished, and the uninstall ends the set-aside and
           removes the suite */
        RunResult u = run(program, "uninstall");
        if (u.status != 0) {
            ASSERT_NO_FATAL_FAILURE(refused_with_way_out(u, "holds damaged records"));
            ASSERT_NO_FATAL_FAILURE(ends_well("after the kill"));
        } else {
            EXPECT_EQ("", database());
            EXPECT_EQ((std::map<std::string, std::string>{{"etc/mine.conf", "mine\n"}}), files(target));
        }
        if (r.status != 128 + SIGKILL)
            break;
        ASSERT_LT(at, 60);
    }
}

/* A repair killed at each rename and each flush of the database folder
   while it replaces the record of a package that holds configuration
   files, the user's edit in one: the next run finishes or undoes it and never refuses what the
   engine left (two lines of one package are always linked), the edits
   stay, and an uninstall then leaves them as rpm -e does. */
TEST_F(NonRpmRecords, ARepairKilledWhileItReplacesARecordLeavesLinkedLines)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not on this machine";
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    for (const std::string calls : {"renameat,rename,renameat2", "fsync,fdatasync"})
        for (int at = 1;; ++at) {
            SCOPED_TRACE("killed at " + calls + " #" + std::to_string(at));
            ASSERT_NO_FATAL_FAILURE(fresh("COMPONENTS=tool\n"));
            testutil::write_file(target + "/etc/tool.conf", "tool=edited\n");
            testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=repair\n");
            RunResult r = testutil::run({"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", db, "-e", "trace=" + calls, "-e",
                                         "inject=" + calls + ":signal=KILL:when=" + std::to_string(at), program,
                                         "--silent", dir.file("answers"), "--log_file", dir.file("killed.log"),
                                         "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                                        opts);
            RunResult u = run(program, "uninstall");
            EXPECT_EQ(0, u.status) << u.err << read_file(dir.file("uninstall.log"));
            EXPECT_EQ("", database());
            std::map<std::string, std::string> left = files(target);
            EXPECT_EQ("tool=edited\n", left["etc/tool.conf.rpmsave"]);
            EXPECT_EQ("mine\n", left["etc/mine.conf"]);
            EXPECT_EQ(2u, left.size()) << testutil::run({"/bin/sh", "-c", "cd '" + target + "' && find ."}).out;
            if (r.status != 128 + SIGKILL)
                break;
            ASSERT_LT(at, 120);
        }
}

/* An uninstall that finds the route and database in the install records
   holds the database before it reads any record: after a repair killed in
   its %pre, it removes the suite whole (the stopped repair's record is
   cleared first), with 0. */
TEST_F(NonRpmRecords, AnUninstallHoldsTheDatabaseBeforeItReads)
{
    ASSERT_NO_FATAL_FAILURE(fresh());
    RunResult killed = run_killed_in_pre(program, "repair");
    ASSERT_EQ(0, killed.status) << killed.err;
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=uninstall\n");
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    RunResult r = testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("uninstall.log"),
                                 "--TEMP_FOLDER", dir.file("tmp")},
                                opts);
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", database());
    EXPECT_EQ((std::map<std::string, std::string>{{"etc/mine.conf", "mine\n"}}), files(target));
}

/* Another product's record in the database: a repair of this suite never
   sets it aside nor says it installs it again. Its damage (a list cut)
   refuses every other run of this suite, naming that product with its
   own way out, and nothing of either is changed; this suite's repair
   repairs this suite, leaves that record and what it names as they are,
   and ends with a warning naming its way out; that product's own repair
   sets it aside and installs it again, and this suite's runs then go on. */
TEST_F(NonRpmRecords, AnotherProductsDamagedRecordIsNamedWithItsOwnWayOut)
{
    const std::string other_rpms = dir.file("other-rpms"), legacy = dir.file("legacy");
    mkdir(other_rpms.c_str(), 0755);
    testutil::RpmSpec s = spec("legacy", {{"/opt/suite/bin/legacy", "legacy\n", 0755}});
    ASSERT_EQ(0, system(("cp '" + world.build(s) + "' '" + other_rpms + "/legacy.rpm'").c_str()));
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Legacy</Name><Abbr>legacy</Abbr>"
                        "<Selected>1</Selected><RPMFileDir>" + other_rpms + "</RPMFileDir><NONRPMProductCode>"
                        "legacy.rpm</NONRPMProductCode><Component id=\"1\" platform=\"ALL\"><Name>legacy</Name>"
                        "<Abbr>legacy</Abbr><RPMFileDir>" + other_rpms + "</RPMFileDir><NONRPMProductCode>legacy.rpm"
                        "</NONRPMProductCode><RPMProductCode>legacy</RPMProductCode><Version>1.0</Version>"
                        "<RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch</RPMProductArch><Data>1</Data>"
                        "<Selected>1</Selected></Component></Product></S>";
    mkdir(dir.file("other").c_str(), 0755);
    const std::string other = testutil::make_suite_installer(dir.file("other"), media, "NONRPM_DB_DIR=" + db +
                                                                 "\nIS_ROOT=yes\nSUITE_GUID=other-suite\n");
    auto run_other = [&](const std::string &mode) {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + legacy + "\nRASK_MODE=" + mode + "\n");
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({other, "--silent", dir.file("answers"), "--log_file", dir.file("other.log"),
                              "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                             opts);
    };
    ASSERT_NO_FATAL_FAILURE(fresh());
    RunResult r = run_other("install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("other.log"));
    const std::string list = list_of("legacy");
    ASSERT_EQ(0, truncate(list.c_str(), (off_t)read_file(list).size() - 3));
    const std::string records = database();
    const auto ours = files(target), theirs = files(legacy);
    const std::string text = database(), legacy_list = read_file(list);
    const std::string legacy_line = text.substr(text.find("<:legacy:"), text.find('\n', text.find("<:legacy:")) + 1 -
                                                                             text.find("<:legacy:"));
    for (const std::string mode : {"install", "modify", "uninstall", "repair"}) {
        SCOPED_TRACE(mode);
        r = run(program, mode, mode == std::string("modify") ? "COMPONENTS=tool\n" : "");
        EXPECT_EQ(theirs, files(legacy));
        EXPECT_EQ(legacy_list, read_file(list));
        EXPECT_FALSE(file_exists(db + "/korva_mvb_products.db.damaged"));
        if (mode == "repair") {
            EXPECT_EQ(3, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("the repair leaves it as it is")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("repair the suite that installed it with its own installer"))
                << r.err;
            EXPECT_NE(std::string::npos, database().find(legacy_line)) << database();
            EXPECT_EQ(ours, files(target));
            continue;
        }
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("the record of legacy in " + legacy + ": its file list " + list))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find("repair the suite that installed it with its own installer")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("installs legacy again")) << r.err;
        EXPECT_EQ(records, database());
        EXPECT_FALSE(file_exists(db + "/korva_mvb_products.db.damaged"));
        EXPECT_EQ(ours, files(target));
        EXPECT_EQ(theirs, files(legacy));
    }
    r = run_other("repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("other.log"));
    EXPECT_TRUE(file_exists(list + ".damaged"));
    EXPECT_EQ("legacy\n", read_file(legacy + "/bin/legacy"));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ((std::map<std::string, std::string>{{"etc/mine.conf", "mine\n"}}), files(target));
    EXPECT_TRUE(recorded("legacy"));
}

/* Each line says what was done, and each record left is true:
   - an install killed at each of its first renames: the next uninstall
     removes what it recorded (its install records too, making none) and
     ends with 0, or says with 2 that nothing is installed where nothing
     was recorded;
   - a stopped install of tool, then a repair of docs alone: the install
     records do not name tool, of which nothing is on disk;
   - a repair whose tool fails (its %pre): docs, which needs it, is "not
     repaired" and stays installed, and both stay recorded;
   - notes removed: an install and a modify are refused with the way out,
     never passed in silence;
   - a NUL in a line's package name: the refusal is one whole line. */
TEST_F(NonRpmRecords, EachLineSaysWhatWasDone)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not on this machine";
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    for (int at = 1; at <= 6; ++at) {
        SCOPED_TRACE("install killed at rename " + std::to_string(at));
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "'").c_str()));
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
        RunResult r = testutil::run({"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                                     "-e", "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(at),
                                     program, "--silent", dir.file("answers"), "--log_file", dir.file("killed.log"),
                                     "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                                    opts);
        ASSERT_EQ(128 + SIGKILL, r.status) << r.err;
        const bool recorded_any = file_exists(target + "/uninstall/uninstall.ini") || database() != "";
        r = run(program, "uninstall");
        if (recorded_any)
            EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        else
            EXPECT_NE(std::string::npos, r.err.find("Error: nothing to uninstall")) << r.err;
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
        EXPECT_FALSE(file_exists(target + "/uninstall/components"));
        EXPECT_EQ("", database());
        EXPECT_EQ((std::map<std::string, std::string>{}), files(target));
    }

    ASSERT_NO_FATAL_FAILURE(fresh("COMPONENTS=docs\n"));
    RunResult killed = run_killed_at(program, "install", "hold", "COMPONENTS=tool\n");
    ASSERT_EQ(0, killed.status) << killed.err;
    ASSERT_TRUE(recorded("tool"));
    RunResult r = run(program, "repair", "COMPONENTS=docs\n");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("docs\n", read_file(target + "/uninstall/components"));

    program = installer(" depend=\"1.1\"");
    ASSERT_NO_FATAL_FAILURE(fresh());
    testutil::write_file(dir.file("fail-pre"), "");
    r = run(program, "repair");
    ASSERT_EQ(0, unlink(dir.file("fail-pre").c_str()));
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("docs: not repaired: it needs tool, which could not be repaired; its "
                                            "installed copy stays as it was"))
        << r.err;
    EXPECT_TRUE(recorded("tool") && recorded("docs")) << database();
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
    EXPECT_EQ("tool\ndocs\n", read_file(target + "/uninstall/components"));

    program = installer();
    for (const std::string mode : {"install", "modify"}) {
        SCOPED_TRACE(mode + " over notes removed");
        ASSERT_NO_FATAL_FAILURE(fresh("COMPONENTS=tool\n"));
        const std::string notes = list_of("tool") + ".notes";
        ASSERT_EQ(0, unlink(notes.c_str()));
        r = run(program, mode, "COMPONENTS=tool;docs\n");
        ASSERT_NO_FATAL_FAILURE(refused_with_way_out(r, "its notes " + notes + " are not there"));
        EXPECT_FALSE(recorded("docs"));
    }

    ASSERT_NO_FATAL_FAILURE(fresh());
    const std::string records = db + "/korva_mvb_products.db";
    std::string text = read_file(records);
    text.replace(text.find("<:tool:") + 4, 0, std::string("\0", 1));
    testutil::write_file(records, text);
    r = run(program, "uninstall");
    ASSERT_NO_FATAL_FAILURE(refused_with_way_out(r, "the record of to\\x00ol in " + target));
    EXPECT_EQ(std::string::npos, r.err.find('\0'));
}

/* As root, a stopped install's folder in a sticky folder that was emptied
   (as a reboot empties /tmp) and made again: by another user, it is set
   aside whole under a name of its own, nothing inside it touched, with one
   line, and the install into another folder and its repair go on; by
   root (a folder moved into place), one line says it is not the folder the
   run worked in. Then the suite's uninstall ends with 0. */
TEST_F(NonRpmRecords, AStoppedRunsFolderMadeAgainIsNotTheRunsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user's needs root";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    /* the work folder is the sticky one: the %pre's gate is beside the
       install folder */
    ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
    const std::string stopped = dir.file("suite"), ours = target;
    for (const bool others : {true, false}) {
        SCOPED_TRACE(others ? "made again by another user" : "a folder of root's moved there");
        ASSERT_EQ(0, system(("rm -rf '" + stopped + "' '" + stopped + ".set-aside' '" + db + "' '" + ours + "'")
                                .c_str()));
        target = stopped;
        RunResult killed = run_killed_in_pre(program, "install");
        target = ours;
        ASSERT_EQ(0, killed.status) << killed.err;
        ASSERT_TRUE(recorded("tool"));
        /* the folder moved there is made while the stopped one still
           stands: made after it went, it may get its inode number again,
           and then nothing tells the two apart */
        if (!others) {
            ASSERT_EQ(0, mkdir(dir.file("moved").c_str(), 0755));
        }
        ASSERT_EQ(0, system(("rm -rf '" + stopped + "'").c_str()));
        if (others) {
            ASSERT_EQ(0, mkdir(stopped.c_str(), 0755));
            testutil::write_file(stopped + "/theirs.txt", "theirs\n");
            ASSERT_EQ(0, chown(stopped.c_str(), nobody->pw_uid, nobody->pw_gid));
            ASSERT_EQ(0, chown((stopped + "/theirs.txt").c_str(), nobody->pw_uid, nobody->pw_gid));
        } else {
            ASSERT_EQ(0, system(("mv -T '" + dir.file("moved") + "' '" + stopped + "'").c_str()));
        }
        for (const std::string mode : {"install", "repair"}) {
            SCOPED_TRACE(mode);
            RunResult r = run(program, mode);
            ASSERT_EQ(0, r.status) << r.err << read_file(dir.file(mode + ".log"));
            if (mode == "install") {
                EXPECT_NE(std::string::npos,
                          r.err.find(others ? stopped + ", where a stopped run left tool, is another user's now (uid " +
                                                  std::to_string(nobody->pw_uid) +
                                                  "): it is not the folder that run worked in, and is set aside "
                                                  "whole as " + stopped + ".set-aside, nothing inside it touched"
                                            : stopped + ", where a stopped run left tool, is another folder now"))
                    << r.err;
            }
        }
        if (others) {
            EXPECT_EQ("theirs\n", read_file(stopped + ".set-aside/theirs.txt"));
        }
        RunResult r = run(program, "uninstall");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ((std::map<std::string, std::string>{}), files(ours));
    }
}

} // namespace
