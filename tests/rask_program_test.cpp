/* A suite installed, modified, repaired and uninstalled by the built
   console installer through both routes (non-RPM unpacking, rpm with a
   private database), with packages built by rpmbuild. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "package.h"
#include "rpm_fixture.h"
#include "testutil.h"

namespace {

using testutil::file_exists;
using testutil::PackageFile;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

class Suite : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mkdir(rpms.c_str(), 0755);
        testutil::RpmSpec core = core_spec();
        core.scripts["post"] = "echo \"post of $1\" > \"$RPM_INSTALL_PREFIX/post.out\"";
        for (const auto &spec : {core, docs_spec()}) {
            std::string built = world.build(spec);
            ASSERT_EQ(0, system(("cp '" + built + "' '" + rpms + "/'").c_str()));
            names.push_back(built.substr(built.rfind('/') + 1));
        }
    }

    /* own: the component's own installer command, when it has one */
    std::string component(int id, const std::string &abbr, const std::string &file, const std::string &own = "",
                          const std::string &attrs = "")
    {
        return "<Component id=\"" + std::to_string(id) + "\" platform=\"ALL\"" + attrs + "><Name>" + abbr +
               "</Name><Abbr>" +
               abbr + "</Abbr>" + (own.empty() ? "" : "<Installer>" + own + "</Installer>") + "<RPMFileDir>" +
               rpms + "</RPMFileDir><NONRPMProductCode>" + file +
               "</NONRPMProductCode><RPMProductCode>" + abbr + "</RPMProductCode><Version>1.0</Version>"
               "<RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch</RPMProductArch><Data>1</Data>"
               "<Selected>1</Selected></Component>";
    }

    /* A suite of components c0, c1, ... whose own installers are these
       commands (the package file of each is the documentation's). */
    std::string installer_of_commands(const std::vector<std::string> &commands)
    {
        std::string components;
        for (size_t i = 0; i < commands.size(); ++i) {
            std::string text;
            for (char c : commands[i])
                text += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
            components += component((int)i + 1, "c" + std::to_string(i), names[1], text);
        }
        return testutil::make_suite_installer(
            dir.path(),
            "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr><Selected>1</Selected>"
            "<RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" + names[0] + "</NONRPMProductCode>" +
                components + "</Product></S>",
            "NONRPM_DB_DIR=" + db + "\nIS_ROOT=yes\nSUITE_GUID=7e1c-suite\n");
    }

    /* docs_attrs: further attributes of the documentation component;
       product_package: whether the product names a package of its own */
    std::string installer(const std::string &own = "", const std::string &docs_attrs = "",
                          bool product_package = true)
    {
        return testutil::make_suite_installer(dir.path(), media(own, docs_attrs, product_package), settings());
    }

    std::string settings()
    {
        return (db_in_package ? "NONRPM_DB_DIR=" + db + "\n" : "") +
               std::string("IS_ROOT=yes\nSUITE_GUID=7e1c-suite\ninstall_component_done=done\n");
    }

    std::string media(const std::string &own = "", const std::string &docs_attrs = "", bool product_package = true)
    {
        return "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr><Selected>1</Selected>" +
               (product_package ? "<RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" + names[0] +
                                      "</NONRPMProductCode>"
                                : std::string()) +
               component(1, "suitecore", names[0], own) + component(2, "suitedocs", names[1], own, docs_attrs) +
               "</Product></S>";
    }

    /* a silent run in the working folder cwd (the test's folder when
       empty) that installs into folder (target when empty); the command
       line starts with before when given */
    RunResult run(const std::string &program, const std::string &mode, const std::string &route = "NONRPM",
                  const std::string &answers = "", const std::string &cwd = "", const std::string &folder = "",
                  std::vector<std::string> before = {})
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + (folder.empty() ? target : folder) +
                                                      "\nRASK_MODE=" + mode + "\n" + answers);
        /* the run's own temporary folder; the run removes it at its end */
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = cwd.empty() ? dir.path() : cwd;
        opts.env["HOME"] = world.root();
        std::vector<std::string> argv = {program, "--silent", dir.file("answers"), "--log_file",
                                         dir.file(mode + ".log"), "--TEMP_FOLDER", dir.file("tmp"),
                                         "--INSTALL_MODE=" + route};
        argv.insert(argv.begin(), before.begin(), before.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return testutil::run(argv, opts);
    }

    /* the package of component index replaced by one built from spec */
    void replace_package(size_t index, const testutil::RpmSpec &spec)
    {
        std::string built = world.build(spec);
        ASSERT_EQ(0, system(("cp '" + built + "' '" + rpms + "/" + names[index] + "'").c_str()));
    }

    /* the suite's two packages: the program and its documentation */
    static testutil::RpmSpec core_spec()
    {
        testutil::RpmSpec core;
        core.name = "suitecore";
        core.prefixes = {"/opt/suite"};
        core.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}, {"/opt/suite/etc/tool.conf", "a=1\n"}};
        return core;
    }
    static testutil::RpmSpec docs_spec()
    {
        testutil::RpmSpec docs;
        docs.name = "suitedocs";
        docs.prefixes = {"/opt/suite"};
        docs.files = {{"/opt/suite/doc/readme", "read me\n"}};
        return docs;
    }

    /* the documentation's package replaced by one with this scriptlet */
    void docs_with_scriptlet(const std::string &phase, const std::string &script)
    {
        testutil::RpmSpec docs = docs_spec();
        docs.scripts[phase] = script;
        replace_package(1, docs);
    }

    /* the documentation's package replaced by one whose removal fails */
    void docs_that_cannot_be_removed() { docs_with_scriptlet("preun", "exit 1"); }

    /* a silent non-RPM install started through a shell that writes its
       process id (kept by exec) to pidfile, for a scriptlet to signal */
    RunResult install_telling_pid(const std::string &program)
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({"/bin/sh", "-c", "echo $$ > '" + pidfile + "'; exec \"$@\"", "sh", program,
                              "--silent", dir.file("answers"), "--log_file", dir.file("install.log"),
                              "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                             opts);
    }

    /* the records of a non-RPM install; an uninstall trusts them and
       removes every file and record */
    void expect_records_then_uninstall(const std::string &program)
    {
        EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));
        EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
                  read_file(target + "/uninstall/uninstall.ini"));
        RunResult r = run(program, "uninstall");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(target + "/doc/readme"));
        EXPECT_EQ(std::string::npos, database().find("suite")) << database();
    }

    /* the non-RPM database (without the file lists beside it) */
    std::string database() { return testutil::run({"/bin/sh", "-c", "cat '" + db + "'/*.db 2>/dev/null"}).out; }

    testutil::RpmWorld world;
    testutil::TempDir dir;
    std::string rpms = dir.file("rpms");
    std::string db = dir.file("db");
    std::string target = dir.file("target");
    std::string pidfile = dir.file("installer.pid");
    std::vector<std::string> names;
    bool db_in_package = true;      /* product.ini names the database folder */
    std::vector<std::string> extra; /* further options of every run */
};

/* Each route: what the route's own database says of a package. */
class SuiteRoute : public Suite, public ::testing::WithParamInterface<const char *> {
  protected:
    std::string route() const { return GetParam(); }

    bool recorded(const std::string &package)
    {
        if (route() == "RPM")
            return world.rpm({"-q", package}).status == 0;
        std::string database = testutil::run({"/bin/sh", "-c", "cat '" + db + "'/* 2>/dev/null"}).out;
        return database.find(":" + package + ":") != std::string::npos;
    }

    /* the records that a later modify, repair or uninstall trusts */
    void expect_records()
    {
        EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));
        EXPECT_EQ("INSTALL_MODE=" + route() + "\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
                  read_file(target + "/uninstall/uninstall.ini"));
    }
};

TEST_P(SuiteRoute, InstallModifyRepairAndUninstall)
{
    std::string program = installer();
    RunResult r = run(program, "install", route());
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
    EXPECT_EQ("post of 1\n", read_file(target + "/post.out"));
    EXPECT_TRUE(recorded("suitecore"));
    EXPECT_TRUE(recorded("suitedocs"));
    expect_records();
    if (route() == "NONRPM") {
        EXPECT_TRUE(world.rpm({"-qa"}).out.empty()) << "rpm's own database is not used";
    }

    /* modify keeps only the components the answer file names */
    r = run(program, "modify", route(), "COMPONENTS=suitecore\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    EXPECT_FALSE(recorded("suitedocs"));
    EXPECT_TRUE(recorded("suitecore"));
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("post of 1\n", read_file(target + "/post.out")) << "the kept package is not installed again";
    expect_records();

    /* repair after a file was deleted and another corrupted; the dropped
       component stays away */
    ASSERT_EQ(0, unlink((target + "/bin/tool").c_str()));
    testutil::write_file(target + "/etc/tool.conf", "garbage");
    r = run(program, "repair", route());
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("a=1\n", read_file(target + "/etc/tool.conf"));
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    EXPECT_TRUE(recorded("suitecore"));
    EXPECT_FALSE(recorded("suitedocs"));
    expect_records();

    r = run(program, "uninstall", route());
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(target + "/etc/tool.conf"));
    EXPECT_FALSE(recorded("suitecore"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
}

INSTANTIATE_TEST_SUITE_P(Routes, SuiteRoute, ::testing::Values("NONRPM", "RPM"));

/* A folder the run cannot use stops it before any step, in one line that
   names the folder and the way out: a temporary folder that cannot be
   made, a database folder whose lock cannot be taken, an install folder
   below a folder its group can write. */
TEST_F(Suite, AFolderTheRunCannotUseStopsItFirstNamingIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "as root: the folders are refused to root";
    const std::string open_parent = dir.file("open"), unmakeable = "/sys/rask-tmp-" + std::to_string(getpid());
    const std::string file = dir.file("plain-file");
    const std::string way_out = "; give the installer a folder of its own with ";
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string line; /* the whole line, or its start when ends is given */
        std::string ends;
        std::vector<std::string> options;
        std::string answers;
    } cases[] = {
        {"temporary folder that cannot be made", [] {},
         "Warning: the option --TEMP_FOLDER is given more than once: the last one is used\nError: the temporary "
         "folder " + unmakeable + " cannot be used: it cannot be made: ",
         way_out + "--TEMP_FOLDER\n", {"--TEMP_FOLDER", unmakeable}, ""},
        {"database folder whose lock cannot be taken",
         [&] { ASSERT_EQ(0, mkdir((db + "/korva_mvb_products.db.lock").c_str(), 0700)); },
         "Error: the non-RPM database folder " + db + " cannot be locked: " + db +
             "/korva_mvb_products.db.lock: Is a directory" + way_out + "--NONRPM_DB_DIR\n",
         "", {}, ""},
        {"database folder below a plain file", [&] { testutil::write_file(file, ""); },
         "Error: the non-RPM database folder " + file + "/db cannot be locked: " + file + "/db: Not a directory" +
             way_out + "--NONRPM_DB_DIR\n",
         "", {}, "NONRPM_DB_DIR=" + file + "/db\n"},
        {"install folder below a folder its group can write",
         [&] {
             mkdir(open_parent.c_str(), 0775);
             chmod(open_parent.c_str(), 0775);
             symlink((open_parent + "/suite").c_str(), target.c_str());
         },
         "Error: the install folder " + target + " cannot be used: other users can change the folder " +
             open_parent + " above it (owner root, mode 0775)" + way_out + "RASK_INSTALL_DIR\n",
         "", {}, ""},
        /* as the database folder: others could make what the packages fill */
        {"sticky install folder others can write",
         [&] {
             mkdir(target.c_str(), 0755);
             chmod(target.c_str(), 01777);
         },
         "Error: the install folder " + target + " cannot be used: other users can write to it (owner root, mode "
             "1777)" + way_out + "RASK_INSTALL_DIR\n",
         "", {}, ""},
        {"sticky database folder others can write", [&] { chmod(db.c_str(), 01777); },
         "Error: the non-RPM database folder " + db + " cannot be used: other users can write to it (owner root, "
             "mode 1777)" + way_out + "--NONRPM_DB_DIR\n",
         "", {}, ""},
    };
    std::string program = installer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mkdir(db.c_str(), 0755);
        c.make();
        extra = c.options;
        RunResult r = run(program, "install", "NONRPM", c.answers);
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
        if (c.ends.empty()) {
            EXPECT_EQ(c.line, r.err);
        } else {
            EXPECT_EQ(0u, r.err.find(c.line)) << r.err;
            EXPECT_TRUE(r.err.size() >= c.ends.size() &&
                        r.err.compare(r.err.size() - c.ends.size(), std::string::npos, c.ends) == 0)
                << r.err;
            EXPECT_EQ(2, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        }
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(open_parent + "/suite"));
        EXPECT_EQ("", database());
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + open_parent + "' '" + file + "'").c_str()));
    }
}

/* The database folder of an installed suite that cannot be locked: the
   way out is not another folder, which every later run of the suite is
   refused (its install records name this one), but this folder mended;
   mended, the uninstall goes through. */
TEST_F(Suite, TheWayOutOfARecordedDatabaseIsThatFolderMended)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "as root: a lock that is a folder";
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string lock = db + "/korva_mvb_products.db.lock";
    ASSERT_EQ(0, mkdir(lock.c_str(), 0700));
    for (const char *mode : {"repair", "uninstall"}) {
        SCOPED_TRACE(mode);
        r = run(program, mode);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ("Error: the non-RPM database folder " + db + " cannot be locked: " + lock +
                      ": Is a directory; the suite is changed only through the database folder its install used, so "
                      "mend that (or run the installer as the user who installed the suite), and run it again\n",
                  r.err);
        EXPECT_NE(std::string::npos, database().find(":suitecore:"));
    }
    ASSERT_EQ(0, rmdir(lock.c_str()));
    r = run(program, "uninstall");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", database());
}

/* A run that finds nothing of the suite on its route names the other
   route only where that route holds the suite: installed through rpm, its
   records lost but the marker, a non-RPM uninstall is told of
   --INSTALL_MODE=RPM, which then removes it; where nothing is installed
   at all, no route is named. */
TEST_F(Suite, TheOtherRouteIsNamedOnlyWhereItHoldsTheSuite)
{
    std::string program = installer();
    for (const std::string installed_by : {"RPM", "NONRPM"}) {
        SCOPED_TRACE(installed_by);
        const std::string other = installed_by == "RPM" ? "NONRPM" : "RPM";
        RunResult r = run(program, "install", installed_by);
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        for (const char *record : {"uninstall.ini", "components"})
            ASSERT_EQ(0, unlink((target + "/uninstall/" + record).c_str()));
        const std::string nothing =
            "Error: nothing to uninstall: no component of the suite is installed in " + target + " (looked in " +
            (other == "NONRPM" ? "the non-RPM database folder " + db : "the rpm database " + world.dbpath()) + ")";
        r = run(program, "uninstall", other);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(nothing + "; the suite is installed by the other route, and found with --INSTALL_MODE=" +
                      installed_by + "\n",
                  r.err);
        r = run(program, "uninstall", installed_by);
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ("", world.rpm({"-qa"}).out);
        EXPECT_EQ("", database());
        r = run(program, "uninstall", other);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(nothing + "\n", r.err);
    }
}

/* A removal that fails in a modify is the run's verdict, although the
   install loop that follows has nothing to do. */
TEST_F(Suite, FailedRemovalInAModifyIsAnError)
{
    docs_that_cannot_be_removed();
    std::string program = installer();
    RunResult r = run(program, "install", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));

    r = run(program, "modify", "RPM", "COMPONENTS=suitecore\n");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("modify.log"));
    EXPECT_NE(std::string::npos, r.err.find("Error: 1 of 1 components could not be removed")) << r.err;
    EXPECT_EQ(0, world.rpm({"-q", "suitedocs"}).status);
    EXPECT_EQ(0, world.rpm({"-q", "suitecore"}).status);
}

/* An install that rpm refuses says what rpm said, on standard error, also
   when no log is written. */
TEST_F(Suite, RpmsOwnErrorLineIsTold)
{
    docs_with_scriptlet("pre", "exit 1");
    std::string program = installer();
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    RunResult r = testutil::run({program, "--silent", dir.file("answers"), "--log_disable", "--TEMP_FOLDER",
                                 dir.file("tmp"), "--INSTALL_MODE=RPM"},
                                opts);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("suitedocs: rpm ended with status 1: error: %prein(suitedocs-1.0-1.noarch) "
                                            "scriptlet failed, exit status 1; error: suitedocs-1.0-1.noarch: install "
                                            "failed"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("no log is written, as --log_disable asks")) << r.err;
}

/* rpm's database held by another program: the line names rpm's own error
   and the process that holds the lock, in an install and in a removal. */
TEST_F(Suite, RpmDatabaseLockedByAnotherProgramNamesItsHolder)
{
    std::string program = installer();
    RunResult r = run(program, "install", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string lock = world.dbpath() + "/.rpm.lock";
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_LE(0, fd) << lock;
    struct flock hold {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &hold));
    /* this process holds it; its program is named as the system sees it
       (under an emulator, the emulator) */
    const std::string said = "error: can't create transaction lock on " + lock +
                             " (Resource temporarily unavailable); process " + std::to_string(getpid()) + " (";
    for (const char *mode : {"repair", "uninstall"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, unlink((target + "/bin/tool").c_str()));
        r = run(program, mode, "RPM");
        EXPECT_EQ(2, r.status) << r.err;
        for (const char *component : {"suitecore", "suitedocs"}) {
            size_t at = r.err.find(std::string(component) + ": rpm ended with status 1: " + said);
            EXPECT_NE(std::string::npos, at) << component << "\n" << r.err;
            EXPECT_NE(std::string::npos, r.err.find(") holds that lock", at)) << r.err;
        }
        EXPECT_EQ(0, world.rpm({"-q", "suitecore"}).status);
        testutil::write_file(target + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
    }
    close(fd);
}

/* The documentation needs the program: an uninstall removes it first, and
   when its removal fails the program it needs stays with it. */
TEST_F(Suite, FailedRemovalKeepsWhatTheComponentNeeds)
{
    docs_that_cannot_be_removed();
    std::string program = installer("", " depend=\"1.1\"");
    RunResult r = run(program, "install", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));

    r = run(program, "uninstall", "RPM");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("uninstall.log"));
    /* the count and the list agree; the failed one says what rpm said */
    EXPECT_NE(std::string::npos, r.err.find("Error: 1 of 2 components could not be removed (suitedocs: rpm ended with "
                                            "status 1: error: %preun(suitedocs-1.0-1.noarch) scriptlet failed, exit "
                                            "status 1; error: suitedocs-1.0-1.noarch: erase failed); kept with them: "
                                            "suitecore, as suitedocs needs it; the log "))
        << r.err;
    EXPECT_EQ(0, world.rpm({"-q", "suitedocs"}).status);
    EXPECT_EQ(0, world.rpm({"-q", "suitecore"}).status);
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
}

/* A choice that is refused changes nothing, also where the wizard goes on
   to the loops after the refusal. */
TEST_F(Suite, RefusedChoiceChangesNothing)
{
    std::string program = installer();
    RunResult r = run(program, "install", "NONRPM", "COMPONENTS=suitecor\n");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("Error: COMPONENTS names what the suite does not have: suitecor")) << r.err;
    EXPECT_TRUE(database().empty()) << database();

    r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    std::string installed = database();
    for (const char *mode : {"modify", "uninstall"}) {
        r = run(program, mode, "NONRPM", "COMPONENTS=suitecor\n");
        EXPECT_EQ(2, r.status) << mode << r.err;
        EXPECT_EQ(installed, database()) << mode;
        EXPECT_EQ("read me\n", read_file(target + "/doc/readme")) << mode;
    }
}

/* A product that names no package of its own takes no part, nor do its
   components: the run says which product lacks what, installs nothing and
   ends with 2. */
TEST_F(Suite, ProductWithoutAPackageOfItsOwnTakesNoPart)
{
    std::string program = installer("", "", false);
    RunResult r = run(program, "install");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("Warning: product Suite of media.xml takes no part in the run, nor do its "
                                            "components: it has no RPMFileDir and no NONRPMProductCode\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Error: nothing to install")) << r.err;
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_TRUE(database().empty()) << database();
}

/* Packages that cannot be unpacked, or that are not there at all: the run
   says so and records nothing. */
TEST_F(Suite, MissingPayloadIsAnErrorAndNothingIsRecorded)
{
    std::string program = installer();
    struct {
        const char *payload; /* nullptr: no file */
        const char *says;
    } cases[] = {{"not an rpm", "Error: nothing is installed: the package file "},
                 {nullptr, "Error: nothing to install: the package files of the chosen components are missing: "
                           "suitecore ("}};
    for (const auto &c : cases) {
        ASSERT_EQ(0, system(("rm -f '" + rpms + "'/*").c_str()));
        for (const std::string &name : names)
            if (c.payload)
                testutil::write_file(rpms + "/" + name, c.payload);
        RunResult r = run(program, "install");
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
        EXPECT_FALSE(file_exists(target + "/uninstall/markers/7e1c-suite"));
    }
}

/* The status and the one line say what happened: a chosen component whose
   package is missing is named and makes a warning; a repeated install has
   nothing left to do and succeeds; a skip list that leaves nothing chosen
   (entries separated by a blank) is an error. */
TEST_F(Suite, PartialRepeatedAndEmptyInstallsSayWhatHappened)
{
    std::string program = installer();
    std::string docs = rpms + "/" + names[1];
    ASSERT_EQ(0, rename(docs.c_str(), dir.file("docs.rpm").c_str()));
    RunResult r = run(program, "install");
    EXPECT_EQ(3, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("Warning: not installed, as their package files are missing: suitedocs (" + docs + ")\n", r.err);
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));

    ASSERT_EQ(0, rename(dir.file("docs.rpm").c_str(), docs.c_str()));
    r = run(program, "install");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));

    r = run(program, "install");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find("Nothing to install: every chosen component is installed already\n"))
        << r.out;

    r = run(program, "install", "NONRPM", "PRODUCTS_TO_SKIP=suitecore suitedocs\n");
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Error: nothing to install: no component is chosen")) << r.err;
}

/* An interrupt that reaches the installer while its loop installs (sent by
   the first package's scriptlet) lets that component finish, scriptlet and
   all, starts no further one, records what was installed and ends the run
   with 4; a later uninstall removes everything. */
TEST_F(Suite, InterruptDuringTheInstallLoop)
{
    testutil::RpmSpec core;
    core.name = "suitecore";
    core.prefixes = {"/opt/suite"};
    core.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}};
    core.scripts["post"] = "kill -INT \"$(cat '" + pidfile + "')\" || exit 1; sleep 1\n"
                           "echo \"post of $1\" > \"$RPM_INSTALL_PREFIX/post.out\"";
    replace_package(0, core);

    std::string program = installer();
    RunResult r = install_telling_pid(program);
    ASSERT_EQ(4, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("Interrupted: the installer stops after the current item")) << r.err;
    EXPECT_EQ("post of 1\n", read_file(target + "/post.out")) << "the scriptlet went on after the interrupt";
    EXPECT_FALSE(file_exists(target + "/doc/readme")) << "the loop stopped before the next component";
    expect_records_then_uninstall(program);
}

/* A relative install folder is made absolute against the working folder
   before anything is installed: the database, its file lists and the
   records hold the absolute path, so an uninstall started from another
   folder finds and removes the files. */
TEST_F(Suite, RelativeInstallFolderIsRecordedAbsolute)
{
    std::string program = installer();
    RunResult r = run(program, "install", "NONRPM", "", "", "relinst");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    std::string abs = dir.file("relinst");
    EXPECT_EQ("read me\n", read_file(abs + "/doc/readme"));
    EXPECT_TRUE(file_exists(abs + "/uninstall/markers/7e1c-suite"));
    EXPECT_TRUE(file_exists(abs + "/uninstall/uninstall.ini"));
    std::string lists = testutil::run({"/bin/sh", "-c", "cat '" + db + "'/.*.log"}).out;
    EXPECT_NE(std::string::npos, database().find(":" + abs + ":")) << database();
    EXPECT_NE(std::string::npos, lists.find(abs + "/bin/tool\n")) << lists;
    EXPECT_EQ(std::string::npos, ("\n" + lists).find("\nrelinst")) << lists;

    mkdir(dir.file("elsewhere").c_str(), 0755);
    r = run(program, "uninstall", "NONRPM", "", dir.file("elsewhere"), abs);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(abs + "/bin/tool"));
    EXPECT_FALSE(file_exists(abs + "/doc/readme"));
    EXPECT_EQ(std::string::npos, database().find("suitecore")) << database();
}

/* A relative folder given in a working folder whose name holds ':' (the
   non-RPM records separate their fields with it): the folder made absolute
   was never typed, and the install loop refuses it before anything is
   installed or recorded, naming the key and the character. */
TEST_F(Suite, AFolderMadeAbsoluteIsCheckedBeforeTheInstall)
{
    std::string program = installer();
    const std::string cwd = dir.file("w:d");
    mkdir(cwd.c_str(), 0755);
    RunResult r = run(program, "install", "NONRPM", "", cwd, "relinst");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("RASK_INSTALL_DIR holds ':'")) << r.err;
    EXPECT_FALSE(file_exists(cwd + "/relinst/bin/tool"));
    EXPECT_EQ("", database());
}

/* Files that are not where the records say (the folder moved away, the
   files deleted by hand, or a record that holds relative paths, as older
   runs wrote them): the uninstall keeps every record it could not act on,
   names it in its one line on standard error (for files that are gone,
   with the way out) and fails; once the files are where the records say,
   the records go with them. */
TEST_F(Suite, UninstallKeepsRecordsWhoseFilesAreNotThere)
{
    std::string program = installer();
    std::string saved = dir.file("saved");
    std::string prefix = dir.path() + "/";
    std::string files = db + "'/*.db '" + db + "'/.*.log";
    struct {
        const char *name;
        std::string break_it, mend_it, says;
        bool gone;
    } cases[] = {
        {"moved away", "mv '" + target + "' '" + saved + "'", "mv '" + saved + "' '" + target + "'",
         "suitecore: its files are not where the record says: the folder " + target + " is not there", true},
        {"files deleted", "cp -a '" + target + "' '" + saved + "' && rm '" + target + "/bin/tool' '" + target +
                              "/etc/tool.conf' '" + target + "/doc/readme'",
         "rm -r '" + target + "' && mv '" + saved + "' '" + target + "'",
         "suitecore: its files are not where the record says: missing " + target + "/bin/tool, " + target +
             "/etc/tool.conf",
         true},
        /* relative to the test's folder, the working folder of the
           uninstall: still never taken against it (older records, whose
           notes carry no digest of their list and name no line; the
           notes as they were come back with the absolute paths) */
        {"relative record", "for f in '" + db + "'/.*.notes; do cp \"$f\" \"$f.saved\"; done && sed -i 's|" + prefix +
                                "target|target|g' '" + files + " && sed -i '/^digest /d; /^line-/d' '" + db +
                                "'/.*.notes",
         "sed -i 's|:target|:" + prefix + "target|g; s|^target|" + prefix + "target|' '" + files +
             " && for f in '" + db + "'/.*.notes.saved; do mv \"$f\" \"${f%.saved}\"; done",
         "suitecore: the record holds the relative folder target", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run(program, "install");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        std::string installed = database();
        ASSERT_EQ(0, system(c.break_it.c_str()));
        std::string broken = database();

        r = run(program, "uninstall");
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_EQ(c.gone, r.err.find(" (put the files back, or repair the suite with --RASK_MODE=repair and then uninstall it)") !=
                              std::string::npos)
            << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
        EXPECT_EQ(broken, database());

        ASSERT_EQ(0, system(c.mend_it.c_str()));
        ASSERT_EQ(installed, database());
        r = run(program, "uninstall");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(target + "/doc/readme"));
        EXPECT_EQ("", database());
    }
}

/* A repair puts back a component whose files are all gone: its old
   record, which no uninstall could act on, gives way to the new one. */
TEST_F(Suite, RepairPutsBackAComponentWhoseFilesAreAllGone)
{
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, unlink((target + "/doc/readme").c_str()));
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
    /* one record each, as after the install */
    std::string records = database();
    EXPECT_EQ(2, std::count(records.begin(), records.end(), '\n')) << records;
    EXPECT_NE(std::string::npos, records.find(":suitedocs:")) << records;
    EXPECT_NE(std::string::npos, records.find(":suitecore:")) << records;
}

/* The records are written as soon as the first component is in the
   database: a run killed while it installs the second one can still be
   uninstalled. */
TEST_F(Suite, RunKilledHalfWayLeavesRecords)
{
    docs_with_scriptlet("post", "kill -KILL \"$(cat '" + pidfile + "')\"");

    std::string program = installer();
    RunResult r = install_telling_pid(program);
    ASSERT_EQ(128 + 9, r.status) << r.err << read_file(dir.file("install.log"));
    expect_records_then_uninstall(program);
}

/* A run that put nothing into a database writes no records and fails,
   also when the components' own installers end with a warning code. */
TEST_F(Suite, RunThatInstalledNothingWritesNoRecords)
{
    for (const char *own : {"exit 1", "exit 200"}) {
        SCOPED_TRACE(own);
        std::string program = installer(own);
        RunResult r = run(program, "install");
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_EQ(0u, r.err.find("Error: ")) << r.err;
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
        EXPECT_FALSE(file_exists(target + "/uninstall/markers/7e1c-suite"));
    }
}

/* A failed install names each component and why, as a failed removal
   does: a read-only folder and a full disk (each a tmpfs mounted in a
   private namespace). (A folder name that the records cannot hold is
   refused where it enters: Sample.EngineValuesAreRefusedWhereTheyEnter; a
   database folder that cannot be written stops the run first:
   Suite.AFolderTheRunCannotUseStopsItFirstNamingIt.) */
TEST_F(Suite, FailedInstallNamesEachComponentAndWhy)
{
    std::string program = installer();
    struct Case {
        const char *name;
        std::string folder, answers;
        const char *mount; /* tmpfs options at folder; null: none */
        std::string says;  /* each component's reason */
    } cases[] = {
        /* a tmpfs's own folder is open to all (1777) unless told otherwise */
        {"read-only", dir.file("ro"), "", "ro,mode=0755", ": Read-only file system"},
        {"full", dir.file("full"), "", "size=64k,mode=0755", " has too little free space: 1 MB needed, 0 MB free"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> before;
        if (c.mount) {
            if (geteuid() != 0)
                continue; /* mounting a tmpfs needs root */
            mkdir(c.folder.c_str(), 0755);
            before = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                      "mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 90; shift 2; exec \"$@\"", "sh", c.mount,
                      c.folder};
        }
        RunResult r = run(program, "install", "NONRPM", c.answers, "", c.folder, before);
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_EQ(0u, r.err.find("Error: 2 of 2 components could not be installed (suitecore: ")) << r.err;
        for (const char *name : {"suitecore: ", "suitedocs: "}) {
            size_t at = r.err.find(name);
            ASSERT_NE(std::string::npos, at) << r.err;
            EXPECT_NE(std::string::npos, r.err.substr(at, r.err.find_first_of(";)", at) - at).find(c.says))
                << name << r.err;
        }
        EXPECT_NE(std::string::npos, r.err.find("); the log " + dir.file("install.log") + " has the details\n"))
            << r.err;
    }
}

/* A value from the answer file never runs as code in a component's own
   installer command, whatever the command does with it; refused, it names
   the property and the command on standard error, and the command does not
   run. A plain value runs every one of them with status 0. */
TEST_F(Suite, AnswerValuesNeverRunInAnInstallerCommand)
{
    const std::string mark = dir.file("M");
    /* the answer file's path follows as arguments: the comment keeps them
       from sleep */
    const std::vector<std::string> commands = {
        "sleep $((${EVIL} + 0)) #",
        "echo $(echo doc)#\"${EVIL}\"",
        "echo \"`echo \\\"${EVIL}\\\"`\"",
        "sh -c 'echo ${EVIL}'",
        "sh -c \"echo ${EVIL}\"",
        /* behind a wrapper the scanner has no list of; a sed script */
        "timeout 60 sh -c \"echo ${EVIL}\" #",
        "echo x | sed \"s|x|${EVIL}|\" #",
    };
    std::string program = installer_of_commands(commands);
    for (const std::string &value :
         {"$(touch " + mark + ")", "`touch " + mark + "`", "x;touch " + mark, "touch " + mark + "|e"}) {
        SCOPED_TRACE(value);
        RunResult r = run(program, "install", "NONRPM", "EVIL=" + value + "\n");
        EXPECT_FALSE(file_exists(mark)) << read_file(dir.file("install.log"));
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("c3: its installer is not run: the value of EVIL cannot be placed in the command "
                             "\"sh -c 'echo ${EVIL}'\": "))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find(value)) << r.err;
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "'").c_str()));
    }
    unlink(dir.file("install.log").c_str());
    RunResult r = run(program, "install", "NONRPM", "EVIL=1\n");
    EXPECT_EQ(0, r.status) << r.err;
    std::string log = read_file(dir.file("install.log"));
    size_t ran = 0;
    for (size_t at = log.find(": exit code \"0\""); at != std::string::npos; at = log.find(": exit code \"0\"", at + 1))
        ++ran;
    EXPECT_EQ(commands.size(), ran) << log;
}

/* A value that the structure of the command would carry into code (a
   pipe from a compound command, a here-document's word split by a line
   continuation, a process substitution, a here-document given to a loop,
   arithmetic, a program that runs its words, an option or a variable that
   names a command, a value that would be an option) stops the whole installer: one
   line on standard error names the property and the command, the status
   is 2, and nothing has run or been recorded. */
TEST_F(Suite, ValuesThatStructureWouldRunStopTheInstaller)
{
    const std::string mark = dir.file("M");
    const std::string touch = "touch " + mark;
    const struct {
        std::string command, value;
    } cases[] = {
        {"{ echo ${EVIL}; } | sh", touch},
        {"cat <<\\\nEOF >/dev/null\nx\nEOF\nsh -c ${EVIL}", touch},
        {"sh <(echo ${EVIL})", touch},
        {"while read -r l; do $l; done <<EOF\n${EVIL}\nEOF", touch},
        {"echo \"$((${EVIL}))\"", "_"},
        {"tmux new-session -d ${EVIL}", touch},
        {"tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec=${EVIL} /dev/null", touch},
        {"tar -cf /dev/null ${EVIL} /dev/null", "--to-command=" + touch},
        /* an option or a variable that names a program, in any spelling */
        {"env -S\"${EVIL}\"", touch},
        {"ssh -F /dev/null -oProxyCommand=${EVIL} -p 1 127.0.0.1 true", touch},
        {"MANPAGER=\"${EVIL}\" sh -c \"$MANPAGER\"", touch},
        {"cmd=${EVIL}; $cmd", touch},
        /* a value that begins with - through a nested shell's parameter, a
           file written and run by another name, a program that starts a
           shell when given no command, arithmetic through a name, a value
           that names the program */
        {"sh -c 'tar -cf /dev/null --checkpoint=1 \"$1\" /dev/null' sh \"${EVIL}\"",
         "--checkpoint-action=exec=" + touch},
        {"echo \"${EVIL}\" > " + dir.file("f.sh") + "; cp " + dir.file("f.sh") + " " + dir.file("g.sh") + "; sh " +
             dir.file("g.sh"),
         touch + "; true"},
        {"chroot / <<EOF\n${EVIL}\nEOF", touch},
        {"bash -c 'n=$1; m=n; echo $((m))' x \"${EVIL}\"", "a[$(" + touch + ")]"},
        {"\"${EVIL}\" --help", "/usr/bin/touch"},
    };
    std::vector<std::string> commands;
    for (const auto &c : cases)
        commands.push_back(c.command);
    std::string program = installer_of_commands(commands);
    for (size_t i = 0; i < sizeof(cases) / sizeof(*cases); ++i) {
        SCOPED_TRACE(cases[i].command);
        const std::string name = "c" + std::to_string(i);
        RunResult r = run(program, "install", "NONRPM", "COMPONENTS=" + name + "\nEVIL=" + cases[i].value + "\n");
        EXPECT_EQ(2, r.status) << r.err;
        std::string line;
        for (char c : cases[i].command)
            line += c == '\n' ? std::string("\\n") : std::string(1, c);
        EXPECT_NE(std::string::npos, r.err.find(name + ": its installer is not run: the value of EVIL cannot be "
                                                       "placed in the command \"" + line + "\": "))
            << r.err;
        EXPECT_FALSE(file_exists(mark)) << read_file(dir.file("install.log"));
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "'").c_str()));
    }
}

/* A component whose own installer ends with a warning but that no database
   holds afterwards is not installed, also when another one is: named on
   standard error, and the run fails as it does when it is alone. */
TEST_F(Suite, WarningOfAnInstallerThatRecordedNothingFailsTheRun)
{
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                        "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" + names[0] +
                        "</NONRPMProductCode>" +
                        component(1, "suitecore", names[0], "exit 5") + component(2, "suitedocs", names[1]) +
                        "</Product></S>";
    std::string program = testutil::make_suite_installer(
        dir.path(), media, "NONRPM_DB_DIR=" + db + "\nIS_ROOT=yes\nSUITE_GUID=7e1c-suite\n");
    RunResult r = run(program, "install");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ(0u, r.err.find("Error: 1 of 2 components could not be installed (suitecore: its installer ended with "
                             "status 5, and no database holds it); installed: suitedocs; the log "))
        << r.err;
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme")) << "the other component went in";
}

} // namespace

/* The records of a folder decide its route and its database, whatever the
   mode: a run whose command line names another database or route is
   refused with 2 and changes nothing; one that names none takes them. */
TEST_F(Suite, RecordsDecideTheRouteAndTheDatabase)
{
    db_in_package = false;
    std::string program = installer();
    std::string db_a = dir.file("dbA"), db_b = dir.file("dbB");
    extra = {"--NONRPM_DB_DIR=" + db_a};
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string ini = read_file(target + "/uninstall/uninstall.ini");
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db_a + "\n", ini);
    const std::string recorded = "Error: the suite in " + target +
                                 " is recorded with INSTALL_MODE=NONRPM and NONRPM_DB_DIR=" + db_a + " (" + target +
                                 "/uninstall/uninstall.ini); ";

    /* another database, in an install and in a modify */
    extra = {"--NONRPM_DB_DIR=" + db_b};
    for (const char *mode : {"install", "modify"}) {
        SCOPED_TRACE(mode);
        r = run(program, mode);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(0u, r.err.find(recorded + "the command line names NONRPM_DB_DIR=" + db_b)) << r.err;
        EXPECT_FALSE(file_exists(db_b)) << "nothing is recorded in another database"
                                        << read_file(dir.file(std::string(mode) + ".log"));
    }
    /* another route */
    extra = {};
    r = run(program, "modify", "RPM");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find(recorded + "the command line names INSTALL_MODE=RPM")) << r.err;
    EXPECT_TRUE(world.rpm({"-qa"}).out.empty()) << "rpm's database holds nothing";
    EXPECT_EQ(ini, read_file(target + "/uninstall/uninstall.ini"));

    /* no database named: the recorded one; while a component stays, so
       do the records */
    r = run(program, "uninstall", "NONRPM", "COMPONENTS=suitedocs\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    EXPECT_EQ(ini, read_file(target + "/uninstall/uninstall.ini"));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_EQ(std::string::npos, testutil::run({"/bin/sh", "-c", "cat '" + db_a + "'/*.db"}).out.find("suite"));

    /* nothing of the suite is left: the folder binds no later run, and
       the marker stays */
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));
    extra = {"--NONRPM_DB_DIR=" + db_b};
    r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db_b + "\n",
              read_file(target + "/uninstall/uninstall.ini"));
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
}

/* The same after an install through rpm: a modify on the non-RPM route is
   refused and installs nothing twice. */
TEST_F(Suite, RecordsOfTheRpmRouteRefuseTheOther)
{
    std::string program = installer();
    RunResult r = run(program, "install", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    r = run(program, "modify", "NONRPM");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: the suite in " + target + " is recorded with INSTALL_MODE=RPM (")) << r.err;
    EXPECT_EQ("", database()) << "the non-RPM database holds nothing";
    r = run(program, "uninstall", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_TRUE(world.rpm({"-qa"}).out.empty());
}

/* Whatever names the route or the database, the command line, the answer
   file or the package, a value the records do not hold refuses the run in
   the same way and changes nothing; where nothing is recorded, a run told
   where the non-RPM database is looks there, and says so. */
TEST_F(Suite, EverySourceOfTheRouteOrDatabaseMeetsTheRecords)
{
    db_in_package = false;
    std::string program = installer();
    std::string other = dir.file("otherdb");
    /* a silent uninstall that names no route of its own */
    auto uninstall = [&](const std::string &with, const std::string &answers, std::vector<std::string> options) {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=uninstall\n" + answers);
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        std::vector<std::string> argv = {with, "--silent", dir.file("answers"), "--log_file",
                                         dir.file("uninstall.log"), "--TEMP_FOLDER", dir.file("tmp")};
        argv.insert(argv.end(), options.begin(), options.end());
        return testutil::run(argv, opts);
    };
    RunResult r = uninstall(program, "", {"--NONRPM_DB_DIR=" + db});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("(looked in the non-RPM database folder " + db + ")")) << r.err;

    extra = {"--NONRPM_DB_DIR=" + db};
    r = run(program, "install", "NONRPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    extra.clear();
    const std::string installed = database();
    const std::string recorded = "Error: the suite in " + target + " is recorded with INSTALL_MODE=NONRPM and "
                                 "NONRPM_DB_DIR=" + db + " (" + target + "/uninstall/uninstall.ini); ";
    /* the package's own database folder, in an installer of its own */
    db_in_package = true;
    std::swap(db, other);
    std::string packaged = installer();
    std::swap(db, other);
    struct Case {
        std::string program, answers;
        std::vector<std::string> options;
        std::string names;
    } const cases[] = {
        {program, "INSTALL_MODE=RPM\n", {}, "the answer file names INSTALL_MODE=RPM"},
        {program, "NONRPM_DB_DIR=" + other + "\n", {}, "the answer file names NONRPM_DB_DIR=" + other},
        {program, "", {"--NONRPM_DB_DIR=" + other}, "the command line names NONRPM_DB_DIR=" + other},
        {packaged, "", {}, "the package names NONRPM_DB_DIR=" + other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names);
        r = uninstall(c.program, c.answers, c.options);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(recorded + c.names + ": run the installer again with the recorded ones, or without naming them\n",
                  r.err);
        EXPECT_EQ(installed, database());
        EXPECT_TRUE(file_exists(target + "/bin/tool"));
    }
    /* the user's word goes before the package's */
    r = uninstall(packaged, "INSTALL_MODE=NONRPM\nNONRPM_DB_DIR=" + db + "\n", {});
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", database());
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
}

/* An install into another folder than the one where the suite is goes to
   the suite's folder, as the products list says, and says so in one line;
   the other folder stays empty and the records stay the suite's own. */
TEST_F(Suite, InstallIntoAnotherFolderIsToldWhereItGoes)
{
    std::string program = installer();
    RunResult r = run(program, "install", "NONRPM", "COMPONENTS=suitecore\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_FALSE(file_exists(target + "/doc/readme"));
    const std::string ini = read_file(target + "/uninstall/uninstall.ini");
    std::string other = dir.file("other");
    mkdir(other.c_str(), 0755);
    r = run(program, "install", "NONRPM", "", "", other);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("The suite is installed in " + target + ", not in " + other + ": this run works in " + target + "\n",
              r.err);
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
    EXPECT_EQ("", testutil::run({"/bin/ls", "-A", other}).out);
    EXPECT_EQ(ini, read_file(target + "/uninstall/uninstall.ini"));

    /* an uninstall given the empty folder removes the suite where it is,
       and says so too */
    r = run(program, "uninstall", "NONRPM", "", "", other);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("The suite is installed in " + target + ", not in " + other + ": this run works in " + target + "\n",
              r.err);
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
}

/* rpm killed in a %post holds the package all the same: the run fails, yet
   records what rpm holds, so that an uninstall removes it. The scriptlet
   that rpm left running is not signalled: the run waits for it, and its
   line says that a repair runs the scripts again, which one does. */
TEST_F(Suite, RpmKilledInAScriptletIsRecordedAsRpmHoldsIt)
{
    docs_with_scriptlet("post", "if [ ! -e \"$RPM_INSTALL_PREFIX/killed\" ]; then touch \"$RPM_INSTALL_PREFIX/killed\"; "
                                "kill -KILL $PPID; sleep 1; fi; "
                                "echo \"post of $1\" >> \"$RPM_INSTALL_PREFIX/docs-post.out\"");
    std::string program = installer();
    RunResult r = run(program, "install", "RPM");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("suitedocs: rpm was killed by signal 9 (its messages are in the log), "
                                            "though the database holds it; a repair runs the package's scripts "
                                            "again"))
        << r.err;
    EXPECT_EQ("post of 1\n", read_file(target + "/docs-post.out")) << "the scriptlet ran to its end";
    ASSERT_EQ(0, world.rpm({"-q", "suitedocs"}).status);
    EXPECT_EQ("INSTALL_MODE=RPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
              read_file(target + "/uninstall/uninstall.ini"));
    r = run(program, "repair", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    const std::string posts = read_file(target + "/docs-post.out");
    EXPECT_EQ(0u, posts.find("post of 1\npost of ")) << posts;
    EXPECT_EQ(2, std::count(posts.begin(), posts.end(), '\n')) << posts;
    r = run(program, "uninstall", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_TRUE(world.rpm({"-qa"}).out.empty());
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
}

/* A run killed in the first component's %post: its records are there
   already, and an uninstall removes everything. */
TEST_F(Suite, RunKilledInTheFirstScriptletLeavesRecords)
{
    testutil::RpmSpec core = core_spec();
    core.scripts["post"] = "kill -KILL \"$(cat '" + pidfile + "')\"";
    replace_package(0, core);
    std::string program = installer();
    RunResult r = install_telling_pid(program);
    ASSERT_EQ(128 + 9, r.status) << r.err << read_file(dir.file("install.log"));
    expect_records_then_uninstall(program);
}

/* As root, a database folder that another user could write to, or a folder
   on the way to it, is refused before anything is installed. */
TEST_F(Suite, DatabaseFolderOthersCanWriteIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the check is root's";
    db_in_package = false;
    std::string program = installer();
    std::string open_db = dir.file("open"), under = dir.file("shared/db");
    mkdir(open_db.c_str(), 0755);
    chmod(open_db.c_str(), 0777);
    mkdir(dir.file("shared").c_str(), 0755);
    chmod(dir.file("shared").c_str(), 0777);
    struct Case {
        std::string db, why;
    } const cases[] = {
        {open_db, "other users can write to it (owner root, mode 0777)"},
        {under, "other users can change the folder " + dir.file("shared") + " above it (owner root, mode 0777)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.db);
        extra = {"--NONRPM_DB_DIR=" + c.db};
        RunResult r = run(program, "install");
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ("Error: the non-RPM database folder " + c.db + " cannot be used: " + c.why +
                      "; give the installer a folder of its own with --NONRPM_DB_DIR\n",
                  r.err);
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
        EXPECT_FALSE(file_exists(under));
    }
}

/* An uninstall of a folder where nothing is recorded makes no database
   folder (nor a lock in it). */
TEST_F(Suite, UninstallOfNothingMakesNoDatabaseFolder)
{
    db_in_package = false;
    std::string program = installer();
    std::string none = dir.file("none/db");
    extra = {"--NONRPM_DB_DIR=" + none};
    mkdir(target.c_str(), 0755);
    RunResult r = run(program, "uninstall");
    EXPECT_NE(0, r.status);
    EXPECT_FALSE(file_exists(dir.file("none")));
}

/* A repair of a suite from which a package was erased by hand puts it
   back, as the install records name it, and names it. */
TEST_F(Suite, RepairNamesAPackageErasedByHand)
{
    std::string program = installer();
    RunResult r = run(program, "install", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, world.rpm({"-e", "suitedocs"}).status);
    r = run(program, "repair", "RPM");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ(0u, r.err.find("The repair installs again what the install records name and no database holds: "
                             "suitedocs (the suite in " + target))
        << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ(0, world.rpm({"-q", "suitedocs"}).status);
}

/* rpm holds one copy of a package, wherever it is: the RPM route erases
   only the suite's own. A copy that was put into another folder by hand is
   left and named (a warning), whatever the order of the components; a
   suite whose folder was moved away keeps its records in rpm's database,
   says where they point and how to go on, and goes once it is back. */
TEST_F(Suite, RpmRouteErasesOnlyTheSuitesOwnCopy)
{
    std::string program = installer();
    const std::string other = dir.file("other"), moved = dir.file("moved");
    struct {
        const char *package;
        std::string path; /* a file of it, below its folder */
    } const cases[] = {{"suitedocs", "/doc/readme"}, {"suitecore", "/bin/tool"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].package);
        RunResult r = run(program, "install", "RPM");
        ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        ASSERT_EQ(0, world.rpm({"-e", "--nodeps", cases[i].package}).status);
        RunResult by_hand = world.rpm({"-i", "--nodeps", "--prefix=" + other, rpms + "/" + names[1 - i]});
        ASSERT_EQ(0, by_hand.status) << by_hand.err;
        r = run(program, "uninstall", "RPM");
        /* the copy is not the suite's: the suite's own goes, and it is
           named in a warning, once */
        EXPECT_EQ(3, r.status) << r.err << read_file(dir.file("uninstall.log"));
        EXPECT_EQ("Warning: " + std::string(cases[i].package) + "-1.0-1.noarch is installed in " + other + ", not in " + target +
                      ": that copy is left as it is\n",
                  r.err);
        EXPECT_TRUE(file_exists(other + cases[i].path));
        EXPECT_EQ(cases[i].package + std::string("-1.0-1.noarch\n"), world.rpm({"-qa"}).out);
        EXPECT_FALSE(file_exists(target + cases[1 - i].path));
        ASSERT_EQ(0, world.rpm({"-e", cases[i].package}).status);
    }

    RunResult r = run(program, "install", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_EQ(0, rename(target.c_str(), moved.c_str()));
    r = run(program, "uninstall", "RPM", "", "", moved);
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ(0u, r.err.find("The suite is installed in " + target + ", not in " + moved + ": this run works in " +
                             target + "\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("suitedocs: its files are not where the record says: the folder " +
                                            target + " is not there (put the files back, or repair the suite with "
                                            "--RASK_MODE=repair and then uninstall it)"))
        << r.err;
    EXPECT_EQ(0, world.rpm({"-q", "suitecore", "suitedocs"}).status);
    EXPECT_TRUE(file_exists(moved + "/bin/tool"));
    EXPECT_TRUE(file_exists(moved + "/uninstall/uninstall.ini"));
    ASSERT_EQ(0, rename(moved.c_str(), target.c_str()));
    r = run(program, "uninstall", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("", world.rpm({"-qa"}).out);
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
}

/* An rpm database that rpm cannot read holds the suite for all the run
   can tell: every mode stops with 2 before it plans anything, with rpm's
   own reason, and nothing installed changes. */
TEST_F(Suite, RpmDatabaseThatCannotBeReadStopsEveryMode)
{
    std::string program = installer();
    RunResult r = run(program, "install", "RPM", "COMPONENTS=suitecore\n");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += (char)(i * 7919 % 251 + 3);
    testutil::write_file(world.dbpath() + "/rpmdb.sqlite", noise);
    ASSERT_NE(0, world.rpm({"-qa"}).status);
    for (const char *mode : {"install", "modify", "repair", "uninstall"}) {
        SCOPED_TRACE(mode);
        r = run(program, mode, "RPM", std::string(mode) == "modify" ? "COMPONENTS=suitedocs\n" : "");
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file(std::string(mode) + ".log"));
        EXPECT_EQ(0u, r.err.find("Error: the rpm database cannot be read, so the run changes nothing: rpm -qa ended "
                                 "with status 1: error: "))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find("file is not a database")) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
        EXPECT_TRUE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(target + "/doc/readme"));
    }
}

/* A package whose header was changed after it was built (its %post now
   writes another file, the length kept) is refused on the non-RPM route
   before anything of it runs or is unpacked. */
TEST_F(Suite, PackageChangedAfterItWasBuiltIsRefused)
{
    std::string core = rpms + "/" + names[0];
    std::string bytes = read_file(core);
    size_t at = bytes.find("/post.out");
    ASSERT_NE(std::string::npos, at);
    ASSERT_EQ(std::string::npos, bytes.find("/post.out", at + 1));
    bytes.replace(at, 9, "/evil.out");
    testutil::write_file(core, bytes);
    ASSERT_NE(0, world.rpm({"-K", "--nosignature", core}).status) << "rpm sees the change too";

    std::string program = installer();
    RunResult r = run(program, "install", "NONRPM", "COMPONENTS=suitecore\n");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: nothing is installed: the package file " + core +
                             " of suitecore is damaged: the header SHA-256 does not match"))
        << r.err;
    EXPECT_FALSE(file_exists(target + "/evil.out"));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_EQ("", database());
}

/* The documentation needs the program, whose %pre fails: the program is
   not installed, and the documentation, whose need could not be
   installed, is not installed either, and is named with why. Both routes. */
TEST_P(SuiteRoute, AComponentWhoseNeedFailedIsNotInstalled)
{
    testutil::RpmSpec core = core_spec();
    core.scripts["pre"] = "exit 1";
    replace_package(0, core);

    RunResult r = run(installer("", " depend=\"1.1\""), "install", route());
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, r.err.find("2 of 2 components could not be installed (suitecore: "))
        << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("; suitedocs: not installed: it needs suitecore, which could not be installed)"))
        << r.err;
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    EXPECT_FALSE(recorded("suitedocs"));
    EXPECT_FALSE(recorded("suitecore"));
}

/* The documentation's package was changed after it was built (a byte of
   its payload): the program, whose package is whole and goes in first, is
   not installed either, since every package is read through before the
   first change. Both routes. */
TEST_P(SuiteRoute, AChangedPackageInstallsNothingOfTheSuite)
{
    std::string docs = rpms + "/" + names[1];
    std::string bytes = read_file(docs);
    bytes[bytes.size() - 5] ^= 1;
    testutil::write_file(docs, bytes);

    RunResult r = run(installer(), "install", route());
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ(0u, r.err.find("Error: nothing is installed: the package file " + docs + " of suitedocs is damaged: "))
        << r.err;
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_FALSE(recorded("suitecore"));
    EXPECT_FALSE(recorded("suitedocs"));
}

/* An uninstall wizard that goes from the products list straight to the
   removal loop, with no selection step: kept out by PRODUCTS_TO_SKIP, the
   documentation, which needs the program, keeps the program, and the run
   says so and fails; left out of COMPONENTS, it goes with the program,
   said as the selection step says it. */
TEST_F(Suite, TheRemovalLoopTakesWhatNeedsWhatItRemoves)
{
    std::string suite = media("", " depend=\"1.1\"");
    std::string behavior = testutil::builtin_action("init", "rask_init_products_list", "select") +
                           testutil::builtin_action("select", "rask_select_chosen_products", "install") +
                           testutil::builtin_action("install", "rask_install_selected_products", "_finish_");
    std::string straight = testutil::builtin_action("init", "rask_init_products_list", "remove") +
                           testutil::builtin_action("remove", "rask_uninstall_selected_products", "_finish_");
    auto program = [&](const std::string &name, const std::string &steps) {
        mkdir(dir.file(name).c_str(), 0755);
        return testutil::make_installer(
            dir.file(name), {{"sequence.ini", "_internal_:seq.xml:\n"},
                             {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" "
                                         "file=\"main.xml\" action=\"init\"/></sequence>\n"},
                             {"main.xml", "<module><interface/><behavior>" + steps + "</behavior></module>\n"},
                             {"media.xml", suite},
                             {"product.ini", "MEDIA_CONFIG_FILE=media.xml\n" + settings()}});
    };
    std::string install = program("install", behavior), remove = program("remove", straight);

    RunResult r = run(install, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    ASSERT_TRUE(file_exists(target + "/doc/readme"));

    r = run(remove, "uninstall", "NONRPM", "PRODUCTS_TO_SKIP=suitedocs\n");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_NE(std::string::npos,
              r.err.find("Error: not removed, as what needs it stays installed: suitecore, as suitedocs needs it"))
        << r.err;
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_TRUE(file_exists(target + "/doc/readme"));

    r = run(remove, "uninstall", "NONRPM", "COMPONENTS=suitecore\n");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_EQ("Warning: suitedocs is added to COMPONENTS: it needs suitecore, which is removed\n", r.err);
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    EXPECT_EQ(std::string::npos, database().find("suite")) << database();
}

namespace {

/* Runs as root with a user of the test's own, who may own the folders and
   files the run is given. */
class RootTrust : public Suite {
  protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0)
            return;
        user = "rask" + std::to_string(getpid()) + "t";
        home = new testutil::TempDir();
        RunOptions opts;
        opts.input = "Pw" + std::to_string(getpid()) + "x\n";
        RunResult r = testutil::run({"/bin/sh", std::string(RASK_SOURCE_DIR) + "/scripts/test_users.sh", "add", user,
                                     home->file("home")},
                                    opts);
        if (r.status != 0) {
            fprintf(stderr, "test_users.sh add: %s\n", r.err.c_str());
            user.clear();
        }
    }
    static void TearDownTestSuite()
    {
        if (!user.empty())
            testutil::run({"/bin/sh", std::string(RASK_SOURCE_DIR) + "/scripts/test_users.sh", "remove", user});
        delete home;
        home = nullptr;
        user.clear();
    }
    void SetUp() override
    {
        if (user.empty())
            GTEST_SKIP() << "needs root and a user of the test's own";
        Suite::SetUp();
    }
    /* A suite whose program goes in as its package and whose second
       component is this command of its own. */
    std::string package_and_command(const std::string &command)
    {
        std::string text;
        for (char c : command)
            text += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return testutil::make_suite_installer(
            dir.path(),
            "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr><Selected>1</Selected>"
            "<RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" + names[0] + "</NONRPMProductCode>" +
                component(1, "suitecore", names[0]) + component(2, "c1", names[1], text) + "</Product></S>",
            settings());
    }
    /* The graphical program with the console program's package. */
    std::string graphical(const std::string &console)
    {
        std::string own = dir.file("gui-installer");
        EXPECT_EQ(0, system(("cat '" + std::string(INSTALLER_GUI) + "' > '" + own + "' && tail -c +$(($(stat -c %s '" +
                             std::string(INSTALLER_CLI) + "') + 1)) '" + console + "' >> '" + own +
                             "' && chmod 0755 '" + own + "'")
                                .c_str()));
        return own;
    }
    void give(const std::string &path, bool whole = false)
    {
        ASSERT_EQ(0, system(("chown -h " + std::string(whole ? "-R " : "") + user + " '" + path + "'").c_str()));
    }

    static std::string user;
    static testutil::TempDir *home;
};

std::string RootTrust::user;
testutil::TempDir *RootTrust::home = nullptr;

/* A package file, the records or the answer file that another user could
   change, or a folder above them: the run is refused with 2 and one line
   naming the path, its owner and its mode, before anything is changed, on
   both routes. */
TEST_F(RootTrust, RootActsOnlyOnWhatRootOwns)
{
    std::string program = installer();
    const std::string rec = dir.file("rootrec"), answers = dir.file("answers"), open_parent = dir.file("open");
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string says;
        bool nonrpm_only = false; /* the non-RPM database: read on its own route */
    };
    const std::string package = rpms + "/" + names[0];
    std::vector<Case> cases = {
        {"group-writable packages folder", [&] { chmod(rpms.c_str(), 0775); },
         "the package file " + package + " is not root's own: its folder " + rpms +
             " cannot be trusted: other users can write to it (owner root, mode 0775)"},
        {"packages folder of another user", [&] { give(rpms); },
         "the package file " + package + " is not root's own: its folder " + rpms +
             " cannot be trusted: it belongs to another user (owner " + user + ", mode 0755)"},
        {"package file of another user", [&] { give(package); },
         "the package file " + package + " is not root's own: it belongs to another user (owner " + user +
             ", mode 0644)"},
        {"install folder of another user", [&] { mkdir(target.c_str(), 0755); give(target); },
         "the install folder " + target + " cannot be used: it belongs to another user (owner " + user +
             ", mode 0755); give the installer a folder of its own with RASK_INSTALL_DIR"},
        {"records folder a link of another user's",
         [&] {
             mkdir(target.c_str(), 0755);
             symlink(rec.c_str(), (target + "/uninstall").c_str());
             give(target + "/uninstall");
         },
         "the install record " + target + "/uninstall/uninstall.ini is not root's own: its folder " + target +
             "/uninstall cannot be trusted: the link " + target + "/uninstall on its way belongs to another user "
             "(owner " + user + ", mode 0777)"},
        {"records folder a link of root's",
         [&] {
             mkdir(target.c_str(), 0755);
             symlink(rec.c_str(), (target + "/uninstall").c_str());
         },
         "the install records folder " + target + "/uninstall is a symbolic link: records are never written "
         "through one"},
        /* a link of another user's to a folder of root's: never followed */
        {"install folder a link of another user's",
         [&] {
             symlink(rec.c_str(), target.c_str());
             give(target);
         },
         "the install folder " + target + " cannot be used: the link " + target +
             " on its way belongs to another user (owner " + user +
             ", mode 0777); give the installer a folder of its own with RASK_INSTALL_DIR"},
        {"install folder below a folder its group can write",
         [&] {
             mkdir(open_parent.c_str(), 0755);
             chmod(open_parent.c_str(), 0775);
             symlink((open_parent + "/suite").c_str(), target.c_str());
         },
         "the install folder " + target + " cannot be used: other users can change the folder " + open_parent +
             " above it (owner root, mode 0775); give the installer a folder of its own with RASK_INSTALL_DIR"},
        {"database folder a link of another user's",
         [&] {
             rmdir(db.c_str());
             symlink(rec.c_str(), db.c_str());
             give(db);
         },
         "the non-RPM database folder " + db + " cannot be used: the link " + db +
             " on its way belongs to another user (owner " + user + ", mode 0777); give the installer a folder "
             "of its own with --NONRPM_DB_DIR",
         true},
        {"database file of another user's",
         [&] {
             testutil::write_file(db + "/korva_mvb_products.db", "");
             give(db + "/korva_mvb_products.db");
         },
         "the non-RPM database " + db + "/korva_mvb_products.db is not root's own: it belongs to another user "
         "(owner " + user + ", mode 0644)",
         true},
        {"database file others can write",
         [&] {
             testutil::write_file(db + "/korva_mvb_products.db", "");
             chmod((db + "/korva_mvb_products.db").c_str(), 0666);
         },
         "the non-RPM database " + db + "/korva_mvb_products.db is not root's own: other users can write to it "
         "(owner root, mode 0666)",
         true},
    };
    /* a link of root's anywhere in the records folder: named */
    for (const char *entry : {"/uninstall/markers/7e1c-suite", "/uninstall/components", "/uninstall/markers"})
        cases.push_back({std::string("records entry ") + entry + " a link",
                         [this, entry, rec] {
                             ASSERT_EQ(0, system(("mkdir -p '" + target + "/uninstall/markers'").c_str()));
                             rmdir((target + entry).c_str());
                             ASSERT_EQ(0, symlink(rec.c_str(), (target + entry).c_str()));
                         },
                         "the install record " + target + entry +
                             " is a symbolic link: records are never read or written through one"});
    for (const char *route : {"NONRPM", "RPM"}) {
        for (const Case &c : cases) {
            if (c.nonrpm_only && std::string(route) != "NONRPM")
                continue;
            SCOPED_TRACE(std::string(route) + ": " + c.name);
            mkdir(rec.c_str(), 0755);
            mkdir(db.c_str(), 0755);
            c.make();
            const std::string database_before = read_file(db + "/korva_mvb_products.db");
            RunResult r = run(program, "install", route);
            EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
            EXPECT_EQ("Error: " + c.says + "\n", r.err);
            EXPECT_NE(0, world.rpm({"-q", "suitecore"}).status);
            EXPECT_EQ(database_before, read_file(db + "/korva_mvb_products.db"));
            EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "ls -A '" + db + "/' | grep -v '^korva_mvb_products.db$'"})
                              .out);
            EXPECT_FALSE(file_exists(target + "/post.out"));
            EXPECT_FALSE(file_exists(target + "/bin/tool"));
            EXPECT_EQ("", testutil::run({"/bin/ls", "-A", rec}).out);
            ASSERT_EQ(0, system(("chown -R root '" + rpms + "' && chmod 0755 '" + rpms + "' && rm -rf '" + target +
                                 "' '" + rec + "' '" + db + "' '" + open_parent + "'")
                                    .c_str()));
        }
    }
    /* an answer file of another user's */
    testutil::write_file(answers, "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
    give(answers);
    RunResult r = testutil::run({program, "--silent", answers, "--log_file", dir.file("a.log")});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ("Error: the answer file " + answers + " is not root's own: it belongs to another user (owner " + user +
                  ", mode 0644)\n",
              r.err);
    EXPECT_FALSE(file_exists(target));
    /* an uninstall of another user's link to an installed suite of root's
       removes nothing there */
    ASSERT_EQ(0, system(("chown root '" + answers + "'").c_str()));
    RunResult installed = run(program, "install", "NONRPM", "", "", rec);
    ASSERT_EQ(0, installed.status) << installed.err;
    ASSERT_EQ(0, symlink(rec.c_str(), target.c_str()));
    give(target);
    r = run(program, "uninstall", "NONRPM");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ("Error: the install folder " + target + " cannot be used: the link " + target +
                  " on its way belongs to another user (owner " + user +
                  ", mode 0777); give the installer a folder of its own with RASK_INSTALL_DIR\n",
              r.err);
    EXPECT_TRUE(file_exists(rec + "/bin/tool"));
    EXPECT_NE(std::string::npos, database().find("suitecore")) << database();
    unlink(target.c_str());
    /* the root's own answer file reached through another user's link */
    ASSERT_EQ(0, system(("chown root '" + answers + "'").c_str()));
    const std::string link = dir.file("answers-link");
    ASSERT_EQ(0, symlink(answers.c_str(), link.c_str()));
    give(link);
    r = testutil::run({program, "--silent", link, "--log_file", dir.file("a.log")});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ("Error: the answer file " + link + " is not root's own: the link " + link +
                  " on its way belongs to another user (owner " + user + ", mode 0777)\n",
              r.err);
    EXPECT_FALSE(file_exists(target));
}

/* The log is opened once: a step that swaps it for a link to a file of
   root's while the run goes on (a scriptlet, a component's own installer)
   changes nothing there, on both routes; the later children write to the
   log as it was opened. */
TEST_F(RootTrust, ChildrenWriteToTheLogAsItWasOpened)
{
    const std::string log = dir.file("install.log"), precious = dir.file("precious");
    const std::string swap = "mv '" + log + "' '" + log + ".old' && ln -s '" + precious + "' '" + log + "'";
    testutil::RpmSpec core = core_spec();
    core.scripts["post"] = swap;
    replace_package(0, core);
    struct Case {
        const char *name;
        std::string program;
        const char *later; /* what a later child writes to its standard output */
    } cases[] = {
        {"a scriptlet", installer(), "suitedocs-1.0-1"},
        {"an own installer", installer_of_commands({swap + "; :", "echo second installer ran"}), "second installer ran"},
    };
    for (const Case &c : cases)
        for (const char *route : {"NONRPM", "RPM"}) {
            SCOPED_TRACE(std::string(c.name) + " " + route);
            testutil::write_file(precious, "root's own\n", 0600);
            RunResult r = run(c.program, "install", route);
            EXPECT_EQ(0, r.status) << r.err << read_file(log + ".old");
            EXPECT_EQ("root's own\n", read_file(precious));
            if (std::string(route) == "RPM" || std::string(c.name) != "a scriptlet") {
                EXPECT_NE(std::string::npos, read_file(log + ".old").find(c.later)) << read_file(log + ".old");
            }
            EXPECT_NE(std::string::npos, read_file(log + ".old").find("Logging finished")) << read_file(log + ".old");
            world.rpm({"-e", "--nodeps", "suitecore", "suitedocs"});
            ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + log + "' '" + log + ".old'").c_str()));
        }
}

/* What root writes by name (the log, the answer file of --duplicate) is
   made only in a folder reached through no other user's link and closed to
   other users, and never over another user's entry in a sticky folder (a
   file, a link or a fifo of theirs): else the log goes to the next place
   with one line, and the answer file is not written, with one line naming
   the owner and mode, in both programs; root's files and theirs stay as
   they were. */
TEST_F(RootTrust, TheLogAndTheAnswerFileGoOnlyWhereRootAlone)
{
    const std::string rootdir = dir.file("rootdir"), lnk = dir.file("lnk"), open_folder = dir.file("open"),
                      cwd = dir.file("cwd");
    ASSERT_EQ(0, mkdir(rootdir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(cwd.c_str(), 0755));
    ASSERT_EQ(0, mkdir(open_folder.c_str(), 0775));
    ASSERT_EQ(0, chmod(open_folder.c_str(), 0775));
    ASSERT_EQ(0, symlink(rootdir.c_str(), lnk.c_str()));
    give(lnk);
    testutil::write_file(rootdir + "/precious.cfg", "root's own\n", 0600);
    testutil::write_file(dir.file("theirs.log"), "");
    give(dir.file("theirs.log"));
    const std::string their_link = " on its way belongs to another user (owner " + user + ", mode 0777)";
    struct Case {
        std::string asked, why;
    } logs[] = {
        {lnk + "/made.log", "its folder " + lnk + " cannot be trusted: the link " + lnk + their_link},
        {dir.file("theirs.log"), "it belongs to another user (owner " + user + ", mode 0644)"},
        {open_folder + "/x.log",
         "its folder " + open_folder + " cannot be trusted: other users can write to it (owner root, mode 0775)"},
    };
    std::string program = installer();
    for (const Case &c : logs) {
        SCOPED_TRACE(c.asked);
        RunOptions opts;
        opts.cwd = cwd;
        RunResult r = testutil::run({program, "--log_file", c.asked, "--__version__"}, opts);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("Warning: the log cannot be written to " + c.asked + " (" + c.why + "); it goes to " + cwd +
                      "/install.log\n",
                  r.err);
        EXPECT_NE(std::string::npos, read_file(cwd + "/install.log").find("Logging started at "));
        unlink((cwd + "/install.log").c_str());
    }
    EXPECT_FALSE(file_exists(rootdir + "/made.log"));
    EXPECT_FALSE(file_exists(open_folder + "/x.log"));
    EXPECT_EQ("", read_file(dir.file("theirs.log")));

    program = testutil::make_suite_installer(dir.path(), media(),
                                             settings() + "__SILENT_INSTALL_PARAMS=RASK_INSTALL_DIR:RASK_MODE\n");
    extra = {"--duplicate", lnk + "/precious.cfg"};
    RunResult r = run(program, "install");
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("Warning: the answer file " + lnk + "/precious.cfg is not written whole: it cannot be "
                         "written: its folder " + lnk + " cannot be trusted: the link " + lnk + their_link + "\n"))
        << r.err;
    EXPECT_EQ("root's own\n", read_file(rootdir + "/precious.cfg"));
    EXPECT_EQ("precious.cfg\n", testutil::run({"/bin/ls", "-A", rootdir}).out);

    /* another user's entries in a sticky folder */
    const std::string sticky = dir.file("sticky");
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0755));
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    testutil::write_file(sticky + "/file", "theirs\n");
    ASSERT_EQ(0, symlink((rootdir + "/precious.cfg").c_str(), (sticky + "/link").c_str()));
    ASSERT_EQ(0, mkfifo((sticky + "/fifo").c_str(), 0644));
    const struct {
        const char *name;
        const char *mode;
    } entries[] = {{"file", "0644"}, {"link", "0777"}, {"fifo", "0644"}};
    const std::string gui = graphical(program);
    for (const auto &e : entries) {
        SCOPED_TRACE(e.name);
        const std::string path = sticky + "/" + e.name;
        give(path);
        const std::string why = "it belongs to another user (owner " + user + ", mode " + e.mode + ")";
        RunOptions opts;
        opts.cwd = cwd;
        RunResult v = testutil::run({installer(), "--log_file", path, "--__version__"}, opts);
        EXPECT_EQ(0, v.status) << v.err;
        EXPECT_EQ("Warning: the log cannot be written to " + path + " (" + why + "); it goes to " + cwd +
                      "/install.log\n",
                  v.err);
        unlink((cwd + "/install.log").c_str());
        extra = {"--duplicate", path};
        for (const std::string &which : {program, gui}) {
            r = run(which, "install");
            EXPECT_EQ(3, r.status) << r.err;
            EXPECT_NE(std::string::npos,
                      r.err.find("Warning: the answer file " + path + " is not written whole: it cannot be written: " +
                                 why + "\n"))
                << which << ": " << r.err;
        }
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_NE(0u, st.st_uid);
        EXPECT_EQ(std::string(e.name) == "link", S_ISLNK(st.st_mode));
        EXPECT_EQ(std::string(e.name) == "fifo", S_ISFIFO(st.st_mode));
    }
    EXPECT_EQ("theirs\n", read_file(sticky + "/file"));
    EXPECT_EQ("root's own\n", read_file(rootdir + "/precious.cfg"));
}

/* The store is read from the running program itself, whatever name it was
   started by (exec -a, a link of another user's); a program file another
   user owns is refused before its store is read. */
TEST_F(RootTrust, TheProgramIsTheRunningFileAndRootsOwn)
{
    std::string program = installer();
    RunResult r = run(program, "install", "NONRPM", "", "", "",
                      {"/bin/bash", "-c", "exec -a /nonexistent/my_installer \"$0\" \"$@\""});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(file_exists(target + "/bin/tool"));
    const std::string link = dir.file("linked");
    ASSERT_EQ(0, symlink(program.c_str(), link.c_str()));
    give(link);
    r = run(link, "uninstall");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    const std::string theirs = dir.file("theirs");
    ASSERT_EQ(0, system(("cp -p '" + program + "' '" + theirs + "'").c_str()));
    give(theirs);
    r = run(theirs, "install");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ("Error: the program file " + theirs + " is not root's own: it belongs to another user (owner " + user +
                  ", mode 0755)\n",
              r.err);
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
}

/* rpm as root never reads the macros of a home that is not root's (as
   after sudo -E): a macro there would run as root. On the non-RPM route
   the run asks rpm nothing for it; the run says in one line that it
   replaced that HOME. */
TEST_F(RootTrust, RpmNeverReadsAnotherUsersHome)
{
    std::string program = installer();
    const std::string user_home = home->file("home"), marker = dir.file("macro-ran");
    testutil::write_file(user_home + "/.rpmmacros", "%_dbpath %(id -u > " + marker + "; echo /nonexistent)\n");
    give(user_home + "/.rpmmacros");
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = user_home;
    RunResult r = testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("home.log"),
                                 "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                                opts);
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("home.log"));
    EXPECT_TRUE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(marker)) << read_file(marker);
    EXPECT_EQ(std::string::npos, read_file(dir.file("home.log")).find("_dbpath"));
    /* the run says that it replaced the HOME it was given */
    struct passwd *root = getpwuid(0);
    ASSERT_NE(nullptr, root);
    struct stat st;
    ASSERT_EQ(0, stat(user_home.c_str(), &st));
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    EXPECT_EQ("Warning: HOME " + user_home + " is not root's own (it belongs to another user (owner " + user +
                  ", mode " + mode + ")): the run's programs get HOME " + root->pw_dir + "\n",
              r.err);
    /* a folder of root's with an entry of theirs in it is replaced too */
    const std::string rooted = dir.file("rooted");
    ASSERT_EQ(0, mkdir(rooted.c_str(), 0755));
    ASSERT_EQ(0, mkdir((rooted + "/.config").c_str(), 0755));
    give(rooted + "/.config");
    opts.env["HOME"] = rooted;
    r = testutil::run({program, "--log_file", dir.file("home.log"), "--__version__"}, opts);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Warning: HOME " + rooted + " is not root's own (" + rooted + "/.config: it belongs to another user (owner " +
                  user + ", mode 0755)): the run's programs get HOME " + root->pw_dir + "\n",
              r.err);
}

/* A silent run as root whose environment is env (and nothing else when
   clear), in the working folder cwd. Root's home from the user database
   is, for the run, an empty folder whose .rpmmacros is the test's: a HOME
   the run refuses never leads rpm to the machine's own database. also:
   shell commands (each ending in "&& ") that change the run's private
   view of the machine further. */
RunResult run_with_root_home(testutil::RpmWorld &world, testutil::TempDir &dir, const std::string &program,
                             const std::string &route, const std::map<std::string, std::string> &env, bool clear,
                             const std::string &cwd, const std::string &target, const std::string &also = "")
{
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    RunOptions opts;
    opts.cwd = cwd;
    opts.env = env;
    opts.clear_env = clear;
    return testutil::run({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                          "/bin/mount -t tmpfs -o mode=0700 tmpfs /root && /bin/cp \"$0\" /root/.rpmmacros && " +
                              also + "exec \"$@\"",
                          world.root() + "/.rpmmacros", program, "--silent", dir.file("answers"), "--log_file",
                          dir.file("install.log"), "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=" + route},
                         opts);
}

/* NUL-separated NAME=value entries (env_print's output), sorted, without
   what a shell adds by itself and the names rpm sets for a scriptlet. */
std::vector<std::string> environment_entries(const std::string &dump)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nul; (nul = dump.find('\0', from)) != std::string::npos; from = nul + 1) {
        std::string entry = dump.substr(from, nul - from);
        if (entry.compare(0, 4, "PWD=") != 0 && entry.compare(0, 6, "SHLVL=") != 0 && entry.compare(0, 2, "_=") != 0 &&
            entry.compare(0, 4, "RPM_") != 0)
            out.push_back(entry);
    }
    std::sort(out.begin(), out.end());
    return out;
}

/* The system's folders that exist: the PATH of root's children. */
std::string system_path()
{
    std::string path;
    for (const char *folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        struct stat st;
        if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode))
            path += (path.empty() ? "" : ":") + std::string(folder);
    }
    return path;
}

/* Another user's settings in root's environment (their HOME with a
   .wgetrc and an .rpmmacros, their folder or an empty or relative entry
   first in PATH holding rpm, sh and wget, the variables through which a
   program loads or runs code, a folder of root's in LD_LIBRARY_PATH that
   holds a library of theirs) run nothing of theirs and change no file of
   root's, on both routes: rpm, wget, sh, bash and perl in a component's
   command, rpm's install and the scriptlets all run with the environment
   the run built. */
TEST_F(RootTrust, AnotherUsersEnvironmentRunsNothingOfTheirs)
{
    const std::string theirs = dir.file("theirs"), user_home = home->file("home"), marker = dir.file("theirs-ran"),
                      root_file = dir.file("root-file"), out = dir.file("env.out");
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
    const std::string ran = "#!/bin/sh\nid -u >> " + marker + "\n";
    for (const char *program : {"rpm", "sh", "wget", "bash", "perl", "evil.sh"})
        testutil::write_file(theirs + "/" + program, ran, 0755);
    testutil::write_file(theirs + "/Evil.pm", "system('id -u >> " + marker + "'); 1;\n");
    /* a folder of root's that holds their library */
    const std::string rootlibs = dir.file("rootlibs"), library = rootlibs + "/librpmio.so.9";
    ASSERT_EQ(0, mkdir(rootlibs.c_str(), 0755));
    testutil::write_file(library, read_file(RASK_TEST_CONSTRUCTOR), 0755);
    give(library);
    testutil::write_file(theirs + "/wgetrc", "logfile = " + root_file + "\n");
    testutil::write_file(user_home + "/.wgetrc", "logfile = " + root_file + "\n");
    /* (were it read, rpm's database would be one of the test's) */
    testutil::write_file(user_home + "/.rpmmacros",
                         "%_dbpath %(id -u >> " + marker + "; echo " + dir.file("their-db") + ")\n");
    give(theirs, true);
    give(user_home, true);
    testutil::write_file(root_file, "root's own\n", 0600);
    testutil::RpmSpec core = core_spec();
    core.scripts["post"] = "echo \"post of $1\" > \"$RPM_INSTALL_PREFIX/post.out\"; bash -c true; rpm --version >/dev/null";
    replace_package(0, core);
    std::string program = package_and_command(
        "rpm -q suitecore >/dev/null 2>&1; wget --tries=1 --timeout=2 -O /dev/null http://127.0.0.1:9/ "
         ">/dev/null 2>&1; sh -c true; bash -c true; if command -v perl >/dev/null; then perl -e 1; fi; " +
         testutil::helper_path("env_print") + " > " + out + " #");
    const std::string path = "/usr/sbin:/usr/bin:/sbin:/bin";
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string cwd;
    };
    const std::vector<Case> cases = {
        {"their HOME", {{"HOME", user_home}}, dir.path()},
        {"their folder first in PATH", {{"PATH", theirs + ":" + path}}, dir.path()},
        {"an empty and a relative entry in PATH, in their folder", {{"PATH", ":.:" + path}}, theirs},
        {"variables that load or run code",
         {{"BASH_ENV", theirs + "/evil.sh"}, {"ENV", theirs + "/evil.sh"}, {"WGETRC", theirs + "/wgetrc"},
          {"PERL5LIB", theirs}, {"PERL5OPT", "-MEvil"}, {"LD_LIBRARY_PATH", theirs}, {"QT_PLUGIN_PATH", theirs},
          {"SHELL", theirs + "/sh"}},
         dir.path()},
        {"a folder of root's in LD_LIBRARY_PATH that holds their library", {{"LD_LIBRARY_PATH", rootlibs}},
         dir.path()},
    };
    for (const char *route : {"NONRPM", "RPM"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(route) + ": " + c.name);
            std::map<std::string, std::string> env = c.env;
            env.emplace("PATH", path);
            env.emplace("HOME", world.root());
            RunResult r = run_with_root_home(world, dir, program, route, env, false, c.cwd, target);
            EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
            EXPECT_FALSE(file_exists(marker)) << read_file(marker);
            EXPECT_FALSE(file_exists(library + ".ran")) << read_file(library + ".ran");
            EXPECT_EQ("root's own\n", read_file(root_file));
            EXPECT_EQ("post of 1\n", read_file(target + "/post.out"));
            std::vector<std::string> seen = environment_entries(read_file(out));
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), "PATH=" + system_path()));
            for (const std::string &entry : seen)
                EXPECT_EQ(std::string::npos, entry.find(theirs)) << entry;
            if (std::string(route) == "RPM") {
                EXPECT_EQ(0, world.rpm({"-q", "suitecore"}).status);
            }
            world.rpm({"-e", "--noscripts", "--nodeps", "suitecore"});
            ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + out + "' '" + marker + "'").c_str()));
        }
}

/* Every child of a run as root gets the environment the run built, and
   the graphical program runs with it itself: a component's command and a
   scriptlet the engine runs see exactly what the README keeps (the
   language but one that names a file, the terminal, the zone, the
   proxies; PATH of the system's folders; root's HOME, SHELL, USER and
   LOGNAME; the display for the graphical program alone); rpm, whose words
   the engine reads, runs in the C locale, and a scriptlet it runs sees
   nothing more, apart from what rpm sets. No variable naming a place to
   load from passes, not even one naming a folder of root's that holds
   another user's file. Another user's HOME and a platform with options
   are each replaced or left out with one line. A HOME of root's own is
   kept. */
TEST_F(RootTrust, EveryChildGetsTheBuiltEnvironment)
{
    const std::string theirs = home->file("home"), out = dir.file("env"), env_print = testutil::helper_path("env_print");
    /* folders and files of root's, with another user's file inside */
    const std::string rootfolder = dir.file("rootfolder");
    ASSERT_EQ(0, system(("mkdir -p '" + rootfolder + "/platforms' && touch '" + rootfolder + "/librpmio.so.9' '" +
                         rootfolder + "/platforms/libqoffscreen.so' '" + rootfolder + "/status' '" + rootfolder +
                         "/wgetrc'")
                            .c_str()));
    give(rootfolder + "/librpmio.so.9");
    give(rootfolder + "/platforms", true);
    give(rootfolder + "/status");
    testutil::RpmSpec core = core_spec();
    core.scripts["post"] = env_print + " > " + out + ".scriptlet";
    replace_package(0, core);
    std::string program = package_and_command(env_print + " > " + out + ".command #");
    struct passwd *root = getpwuid(0);
    ASSERT_NE(nullptr, root);
    const std::map<std::string, std::string> given = {
        {"PATH", theirs + "::/usr/bin:/bin"}, {"HOME", theirs}, {"SHELL", theirs + "/sh"}, {"USER", user},
        {"LOGNAME", user}, {"LANG", "C.UTF-8"}, {"LC_TIME", "C"}, {"LANGUAGE", "../../../.." + theirs + "/x"},
        {"LC_MESSAGES", theirs + "/locale"}, {"TERM", "dumb"}, {"TZ", "UTC"},
        {"http_proxy", "http://127.0.0.1:9/"}, {"DISPLAY", ":0"},
        {"QT_QPA_PLATFORM", "vnc:size=800x600:port=5977"}, {"LD_LIBRARY_PATH", rootfolder}, {"LD_BIND_NOW", "1"},
        {"BASH_ENV", theirs + "/x"}, {"ENV", theirs + "/x"}, {"WGETRC", rootfolder + "/wgetrc"},
        {"SSL_CERT_FILE", rootfolder + "/wgetrc"}, {"SSL_CERT_DIR", rootfolder}, {"CURL_HOME", theirs},
        {"QT_PLUGIN_PATH", rootfolder}, {"QT_QPA_PLATFORM_PLUGIN_PATH", rootfolder + "/platforms"},
        {"QML2_IMPORT_PATH", rootfolder}, {"DPKG_ADMINDIR", rootfolder}, {"PYTHONPATH", theirs},
        {"PYTHONSTARTUP", theirs + "/x"}, {"PERL5LIB", theirs}, {"RUBYOPT", "-rx"}, {"NODE_OPTIONS", "--require=x"},
        {"GCONV_PATH", theirs}, {"TMPDIR", theirs}, {"MY_OWN_SETTING", "1"}, {"TZDIR", theirs}};
    const std::vector<std::string> expected = {
        "HOME=" + std::string(root->pw_dir), "LANG=C.UTF-8", "LC_TIME=C", "LOGNAME=" + std::string(root->pw_name),
        "PATH=" + system_path(), "SHELL=" + std::string(root->pw_shell), "TERM=dumb", "TZ=UTC",
        "USER=" + std::string(root->pw_name), "http_proxy=http://127.0.0.1:9/"};
    /* the graphical program's own: the display */
    std::vector<std::string> with_display = expected;
    with_display.insert(with_display.begin(), "DISPLAY=:0");
    const std::string home_line = "Warning: HOME " + theirs + " is not root's own (";
    const std::string home_replaced = "): the run's programs get HOME " + std::string(root->pw_dir) + "\n";
    const std::string platform_line =
        "Warning: QT_QPA_PLATFORM=vnc:size=800x600:port=5977 is left out: as root the graphical installer draws "
        "only on the given display, with a bare platform name (xcb, wayland, wayland-egl, offscreen or minimal)\n";
    auto without_path = [](std::vector<std::string> entries) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const std::string &e) { return e.compare(0, 5, "PATH=") == 0; }),
                      entries.end());
        return entries;
    };
    for (const char *route : {"NONRPM", "RPM"})
        for (const std::string which : {INSTALLER_CLI, INSTALLER_GUI}) {
            SCOPED_TRACE(std::string(route) + " " + which);
            const bool gui = which == INSTALLER_GUI;
            std::string own = gui ? graphical(program) : program;
            RunResult r = run_with_root_home(world, dir, own, route, given, true, dir.path(), target);
            EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
            EXPECT_EQ(0u, r.err.find(home_line)) << r.err;
            size_t replaced = r.err.find(home_replaced);
            ASSERT_NE(std::string::npos, replaced) << r.err;
            EXPECT_EQ(gui ? platform_line : "", r.err.substr(replaced + home_replaced.size()));
            const std::vector<std::string> &want = gui ? with_display : expected;
            EXPECT_EQ(want, environment_entries(read_file(out + ".command")));
            std::vector<std::string> scriptlet = environment_entries(read_file(out + ".scriptlet"));
            if (std::string(route) == "NONRPM") {
                EXPECT_EQ(want, scriptlet);
            } else {
                /* rpm gives a scriptlet a PATH of its own, and speaks in
                   the C locale */
                std::vector<std::string> rest = without_path(want);
                rest.push_back("LC_ALL=C");
                std::sort(rest.begin(), rest.end());
                EXPECT_EQ(rest, without_path(scriptlet));
            }
            world.rpm({"-e", "--noscripts", "--nodeps", "suitecore"});
            ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + out + "'.*").c_str()));
        }
    /* a shell plug-in's function, in both programs; and the graphical
       program's own environment as it starts Qt, which a C plug-in of its
       first step reads */
    for (const std::string which : {INSTALLER_CLI, INSTALLER_GUI}) {
        SCOPED_TRACE(std::string("plug-ins of ") + which);
        const bool gui = which == INSTALLER_GUI;
        mkdir(dir.file("plugin").c_str(), 0755);
        const std::string sequence = gui ? "gui_seq.xml" : "seq.xml";
        std::string plugin = testutil::make_installer(
            dir.file("plugin"),
            {{"sequence.ini", "_internal_:" + sequence + ":\n"},
             {sequence, "<s><module id=\"_start_\" component=\"_internal_\" file=\"step.xml\" action=\"own\"/></s>\n"},
             {"step.xml", "<module><behavior><action id=\"own\" type=\"plugin_c\" component=\"_internal_\" "
                          "file=\"libplugin.so\" func=\"plugin_dumps_environment\"><next call=\"probe\"/></action>"
                          "<action id=\"probe\" type=\"plugin_sh\" component=\"_internal_\" file=\"probe.sh\" "
                          "func=\"probe\"><next call=\"_finish_\"/></action></behavior></module>\n"},
             {"probe.sh", "probe() { '" + env_print + "' > '" + out + ".plugin'; }\n"},
             {"libplugin.so", read_file(RASK_TEST_PLUGIN)},
             {"product.ini", "ENV_PROBE=" + out + ".own\n"}},
            which);
        unlink((out + ".plugin").c_str());
        unlink((out + ".own").c_str());
        std::map<std::string, std::string> env = given;
        env["HOME"] = world.root();
        RunResult r = run_with_root_home(world, dir, plugin, "NONRPM", env, true, dir.path(), target);
        std::vector<std::string> seen = environment_entries(read_file(out + ".plugin"));
        std::vector<std::string> want = gui ? with_display : expected;
        *std::find(want.begin(), want.end(), "HOME=" + std::string(root->pw_dir)) = "HOME=" + world.root();
        EXPECT_EQ(want, seen) << r.err << read_file(dir.file("install.log"));
        EXPECT_EQ(want, environment_entries(read_file(out + ".own")));
        if (!gui)
            continue;
        unlink((out + ".own").c_str());
        /* Qt starts (offscreen: bare, kept), the step runs, and a wizard
           that reaches no page ends there */
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["QT_SCALE_FACTOR"] = "1";
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env = env;
        opts.clear_env = true;
        opts.timeout_seconds = 60;
        mkdir(dir.file("tmp").c_str(), 0700);
        r = testutil::run({plugin, "--log_file", dir.file("own.log"), "--TEMP_FOLDER", dir.file("tmp")}, opts);
        EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("own.log"));
        EXPECT_NE(std::string::npos, r.err.find("the sequence gui_seq.xml reaches no page")) << r.err;
        want.push_back("QT_QPA_PLATFORM=offscreen");
        want.push_back("QT_SCALE_FACTOR=1");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, environment_entries(read_file(out + ".own"))) << read_file(dir.file("own.log"));
    }
    /* a HOME of root's own stays, and the run takes rpm's database from it */
    RunResult r = run_with_root_home(world, dir, program, "RPM", {{"HOME", world.root()}}, false, dir.path(), target);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, read_file(out + ".command").find(std::string("HOME=") + world.root() + '\0'));
}

/* What rpm says decides the run's status, whatever language the run is
   given: a %post that fails is a warning (status 3) on both routes and in
   both programs, also when the words rpm would print come from another
   user's catalogue (named by a LANGUAGE that climbs out of the system's
   folder) or from a real translation of the system's own (here a
   catalogue made for the test, in the run's private view of the
   machine). */
TEST_F(RootTrust, AChildsWordsInAnotherLanguageChangeNoStatus)
{
    if (access("/usr/bin/msgfmt", X_OK) != 0)
        GTEST_SKIP() << "needs msgfmt (gettext) to make the catalogues";
    /* rpm's words for a failed scriptlet, as another user or a translator
       would have them */
    auto catalogue = [&](const std::string &folder, const std::string &failed) {
        ASSERT_EQ(0, system(("mkdir -p '" + folder + "/LC_MESSAGES'").c_str()));
        testutil::write_file(folder + "/rpm.po",
                             "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                             "msgid \"warning: \"\nmsgstr \"Warnung: \"\n\n"
                             "msgid \"%s scriptlet failed, exit status %d\"\nmsgstr \"%s " + failed + " %d\"\n");
        ASSERT_EQ(0, testutil::run({"/usr/bin/msgfmt", "-o", folder + "/LC_MESSAGES/rpm.mo", folder + "/rpm.po"})
                         .status);
    };
    const std::string theirs = home->file("home") + "/x", translated = dir.file("de");
    catalogue(theirs, "scriptlet done, exit status");
    give(home->file("home"), true);
    catalogue(translated, "Skriptlet fehlgeschlagen, Beendigungsstatus");
    testutil::RpmSpec core = core_spec();
    core.scripts["post"] = "exit 2";
    replace_package(0, core);
    const std::string program = installer();
    const std::string in_view = "/bin/mount -t tmpfs tmpfs /usr/share/locale/de/LC_MESSAGES && /bin/cp '" +
                                translated + "/LC_MESSAGES/rpm.mo' /usr/share/locale/de/LC_MESSAGES/ && ";
    struct Case {
        const char *what;
        std::map<std::string, std::string> env;
        std::string also;
    } cases[] = {
        {"another user's catalogue", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "../../../.." + theirs}}, ""},
        {"a translation of the system's", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, in_view},
    };
    for (const Case &c : cases)
        for (const char *route : {"NONRPM", "RPM"})
            for (const std::string which : {INSTALLER_CLI, INSTALLER_GUI}) {
                SCOPED_TRACE(std::string(c.what) + " " + route + " " + which);
                if (!c.also.empty() && access("/usr/share/locale/de/LC_MESSAGES", F_OK) != 0)
                    continue; /* no German catalogue folder to cover on this machine */
                std::map<std::string, std::string> env = c.env;
                env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
                env["HOME"] = world.root();
                RunResult r = run_with_root_home(world, dir, which == INSTALLER_CLI ? program : graphical(program),
                                                 route, env, true, dir.path(), target, c.also);
                EXPECT_EQ(3, r.status) << r.err << read_file(dir.file("install.log"));
                const std::string says = std::string(route) == "RPM"
                                             ? "%post(suitecore-1.0-1.noarch) scriptlet failed, exit status 2"
                                             : "the %post scriptlet of package suitecore ended with status 2";
                EXPECT_EQ("Warning: 1 of 2 components ended with a warning (suitecore: " + says + "); the log " +
                              dir.file("install.log") + " has the details\n",
                          r.err);
                world.rpm({"-e", "--noscripts", "--nodeps", "suitecore", "suitedocs"});
                ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "'").c_str()));
            }
}

/* The console's archive tool, as a C plug-in of a run as root calls it,
   and the packaging mode as root, in a group's folder where another user
   may make links: a link of theirs among the files to archive or pack is
   never followed (the one named; a root-only file it leads to stays out of
   what others can read), nor one where the archive goes (a sticky folder's
   or a folder of root's: root's file stays); a root-only file that is
   archived or packed leaves the archive, the header and the data readable
   by nobody else. Both programs pack alike; the console program alone has
   the archive tool. */
TEST_F(RootTrust, TheArchiveToolAndThePackagingModeFollowNoLinkOfAnotherUser)
{
    const std::string group = dir.file("group"), sticky = dir.file("sticky"), secret = dir.file("secret"),
                      precious = dir.file("precious");
    ASSERT_EQ(0, mkdir(group.c_str(), 0755));
    ASSERT_EQ(0, system(("chown root:" + user + " '" + group + "' && chmod 2775 '" + group + "'").c_str()));
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0755));
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    testutil::write_file(secret, "root's secret\n", 0600);
    testutil::write_file(group + "/a.txt", "shared\n", 0644);
    testutil::write_file(group + "/private.txt", "root's alone\n", 0600);
    const std::string their_link = group + "/payload.txt";
    ASSERT_EQ(0, symlink(secret.c_str(), their_link.c_str()));
    give(their_link);
    const std::string linked = " belongs to another user (owner " + user + ", mode 0777)";
    auto mode_of = [](const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };

    /* the archive tool */
    const std::string program = testutil::make_installer(
        dir.path(),
        {{"sequence.ini", "_internal_:seq.xml:\n"},
         {"seq.xml", "<s><module id=\"_start_\" component=\"_internal_\" file=\"step.xml\" action=\"pack\"/></s>\n"},
         {"step.xml", "<module><behavior><action id=\"pack\" type=\"plugin_c\" component=\"_internal_\" "
                      "file=\"libplugin.so\" func=\"plugin_archives_files\"><next call=\"_finish_\"/></action>"
                      "</behavior></module>\n"},
         {"libplugin.so", read_file(RASK_TEST_PLUGIN)},
         {"product.ini", "# archives\n"}});
    auto archive = [&](const std::string &out, const std::string &list) {
        testutil::write_file(dir.file("answers"), "");
        mkdir(dir.file("tmp").c_str(), 0700);
        return testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("cpio.log"),
                              "--TEMP_FOLDER", dir.file("tmp"), "--CPIO_OUT", out, "--CPIO_LIST", list});
    };
    auto listing = [](const std::string &path) {
        return testutil::run({"/usr/bin/cpio", "-it", "--quiet", "-F", path}).out;
    };
    RunResult r = archive(dir.file("one.cpio"), group + "/a.txt;" + their_link);
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("cpio.log"));
    EXPECT_EQ(group + "/a.txt\n", listing(dir.file("one.cpio")));
    EXPECT_EQ(std::string::npos, read_file(dir.file("one.cpio")).find("secret"));
    EXPECT_NE(std::string::npos, read_file(dir.file("cpio.log")).find("the link " + their_link + " on its way" + linked));
    EXPECT_EQ(0644u, mode_of(dir.file("one.cpio")));
    r = archive(dir.file("two.cpio"), group + "/a.txt;" + group + "/private.txt");
    EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("cpio.log"));
    EXPECT_EQ(group + "/a.txt\n" + group + "/private.txt\n", listing(dir.file("two.cpio")));
    EXPECT_EQ(0600u, mode_of(dir.file("two.cpio")));
    /* where the archive goes: their link in a sticky folder, and in a
       folder of root's */
    for (const std::string &out : {sticky + "/out.cpio", dir.file("out.cpio")}) {
        SCOPED_TRACE(out);
        testutil::write_file(precious, "root's own\n", 0600);
        ASSERT_EQ(0, symlink(precious.c_str(), out.c_str()));
        give(out);
        r = archive(out, group + "/a.txt");
        EXPECT_NE(0, r.status) << r.err;
        EXPECT_EQ("root's own\n", read_file(precious));
        EXPECT_EQ(0600u, mode_of(precious));
        EXPECT_NE(std::string::npos, read_file(dir.file("cpio.log")).find(linked)) << read_file(dir.file("cpio.log"));
    }

    /* the packaging mode, its lists and output in the group's folder */
    const std::string bom = "DeliveryName\tInstallName\tFileFeature\tInstalledFilePermission\n";
    testutil::write_file(group + "/theirs.bom", bom + "a.txt\t${installdir}/a.txt\tcore\t644\n"
                                                      "payload.txt\t${installdir}/payload.txt\tcore\t644\n");
    testutil::write_file(group + "/private.bom", bom + "a.txt\t${installdir}/a.txt\tcore\t644\n"
                                                       "private.txt\t${installdir}/private.txt\tcore\t600\n");
    struct Case {
        const char *list;
        int status;
        std::string says;
    } cases[] = {
        {"theirs.bom", 2, "can't open the delivered file payload.txt: the link " + their_link + " on its way" + linked},
        {"private.bom", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        testutil::write_file(group + "/list", group + "/" + c.list + "\n");
        for (const char *packager : {INSTALLER_CLI, INSTALLER_GUI}) {
            SCOPED_TRACE(packager);
            ASSERT_EQ(0, system(("rm -rf '" + group + "/out' && mkdir '" + group + "/out'").c_str()));
            RunOptions at;
            at.cwd = group;
            r = testutil::run({packager, "--__create__", group + "/list", "--tmp_dir", group + "/out", "--log_file",
                               dir.file("pack.log")},
                              at);
            EXPECT_EQ(c.status, r.status) << r.err << read_file(dir.file("pack.log"));
            if (c.status != 0) {
                EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
                EXPECT_EQ("", testutil::run({"/bin/ls", "-A", group + "/out"}).out);
                continue;
            }
            for (const char *made : {"/out/header", "/out/data"}) {
                EXPECT_EQ(0600u, mode_of(group + made)) << made;
                EXPECT_EQ(std::string::npos, read_file(group + made).find("secret")) << made;
            }
            EXPECT_NE(std::string::npos, read_file(group + "/out/header").find("root's alone"));
        }
    }
}

/* What a removal follows or runs is checked for every package the run
   removes before the first goes: a scriptlet of another user's, of any
   component, refuses the whole in every mode that removes, with the way
   out, and nothing is removed, run or recorded. */
TEST_F(RootTrust, EveryRemovalIsCheckedBeforeTheFirst)
{
    testutil::RpmSpec core = core_spec();
    core.scripts["preun"] = "echo \"preun of core\" >> \"$RPM_INSTALL_PREFIX/../ran.out\"";
    replace_package(0, core);
    docs_with_scriptlet("preun", "echo \"preun of docs\" >> \"$RPM_INSTALL_PREFIX/../ran.out\"");
    std::string program = installer();
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    const std::string before = database();
    const std::string scripts[] = {target + "/.scripts/PREUN." + names[0], target + "/.scripts/PREUN." + names[1]};
    for (const std::string &script : scripts)
        ASSERT_TRUE(file_exists(script)) << testutil::run({"/bin/ls", "-A", target + "/.scripts"}).out;
    const char *packages[] = {"suitecore", "suitedocs"};
    struct Case {
        const char *mode;
        const char *answers;
        int given; /* whose scriptlet another user owns */
        const char *says;
    } cases[] = {
        {"uninstall", "", 0, "the uninstall removes nothing"},
        {"uninstall", "", 1, "the uninstall removes nothing"},
        {"modify", "COMPONENTS=suitecore\n", 1, "the modify removes nothing"},
        {"repair", "", 0, "the repair changes nothing"},
        {"repair", "", 1, "the repair changes nothing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + packages[c.given]);
        give(scripts[c.given]);
        r = run(program, c.mode, "NONRPM", c.answers);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(0u, r.err.find(std::string("Error: ") + c.says + ": " + packages[c.given] +
                                 " cannot be removed: its PREUN scriptlet " + scripts[c.given] +
                                 " is not root's own: it belongs to another user (owner " + user +
                                 ", mode 0754); look at it, and if it is the package's own, make it root's and "
                                 "writable by root alone (chown root, chmod go-w), then run again"))
            << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_FALSE(file_exists(dir.file("ran.out"))) << read_file(dir.file("ran.out"));
        EXPECT_TRUE(file_exists(target + "/bin/tool"));
        EXPECT_TRUE(file_exists(target + "/doc/readme"));
        EXPECT_TRUE(file_exists(target + "/uninstall/uninstall.ini"));
        EXPECT_EQ(before, database());
        ASSERT_EQ(0, chown(scripts[c.given].c_str(), 0, 0));
    }
    /* given back, the uninstall runs both */
    r = run(program, "uninstall");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    EXPECT_EQ(std::string::npos, database().find("suite")) << database();
    ASSERT_EQ(0, unlink(dir.file("ran.out").c_str()));

    /* a modify that adds one and removes another: checked before it
       removes or installs anything */
    r = run(program, "install", "NONRPM", "COMPONENTS=suitecore\n");
    ASSERT_EQ(0, r.status) << r.err;
    const std::string alone = database();
    give(scripts[0]);
    r = run(program, "modify", "NONRPM", "COMPONENTS=suitedocs\n");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: the modify removes nothing: suitecore cannot be removed: its PREUN scriptlet " +
                             scripts[0] + " is not root's own"))
        << r.err;
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    EXPECT_TRUE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(dir.file("ran.out")));
    EXPECT_EQ(alone, database());
}

/* On the RPM route the suite is where its records are: a copy of one of
   its packages that was installed by hand into a folder without them is
   never moved to, counted, recorded or erased, and is named. */
TEST_F(RootTrust, ACopyInstalledByHandIsNotTheSuites)
{
    std::string program = installer();
    const std::string hand = dir.file("hand"), unrelated = dir.file("unrelated");
    RunResult by_hand = world.rpm({"-i", "--nodeps", "--prefix=" + hand, rpms + "/" + names[1]});
    ASSERT_EQ(0, by_hand.status) << by_hand.err;
    const std::string left = "suitedocs-1.0-1.noarch is installed in " + hand + ", not in ";
    auto hand_copy_whole = [&] {
        EXPECT_EQ(0, world.rpm({"-q", "suitedocs"}).status);
        EXPECT_TRUE(file_exists(hand + "/doc/readme"));
        EXPECT_EQ(hand + "\n", world.rpm({"-q", "--qf", "%{INSTPREFIXES}\\n", "suitedocs"}).out);
    };
    /* uninstalls given another folder, or the hand copy's own */
    for (const std::string &folder : {unrelated, hand}) {
        SCOPED_TRACE(folder);
        mkdir(folder.c_str(), 0755);
        RunResult r = run(program, "uninstall", "RPM", "", "", folder);
        EXPECT_NE(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(left + folder + ": that copy is left as it is"))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("The suite is installed in")) << r.err;
        hand_copy_whole();
    }
    /* an install elsewhere stays there, records only its own and says
       that it could not install the documentation */
    RunResult r = run(program, "install", "RPM");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("The suite is installed in")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(left + target + ": that copy is left as it is"))
        << r.err;
    EXPECT_TRUE(file_exists(target + "/bin/tool"));
    EXPECT_EQ(std::string::npos, read_file(target + "/uninstall/components").find("suitedocs"));
    hand_copy_whole();
    /* the uninstall takes the suite's own and warns, once, of the copy */
    r = run(program, "uninstall", "RPM");
    EXPECT_EQ(3, r.status) << r.err;
    const std::string warning = "Warning: " + left + target + ": that copy is left as it is\n";
    EXPECT_NE(std::string::npos, r.err.find(warning)) << r.err;
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
    hand_copy_whole();
    EXPECT_NE(0, world.rpm({"-q", "suitecore"}).status);
}

} // namespace
