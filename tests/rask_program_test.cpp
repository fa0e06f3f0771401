/* A suite installed, repaired and uninstalled by the built console
   installer through the non-RPM route, with packages built by rpmbuild. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string builtin(const std::string &id, const std::string &func, const std::string &next)
{
    return "<action id=\"" + id + "\" type=\"built_in\" func=\"" + func + "\"><next call=\"" + next +
           "\"/></action>";
}

class Suite : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mkdir(rpms.c_str(), 0755);
        testutil::RpmSpec core;
        core.name = "suitecore";
        core.prefixes = {"/opt/suite"};
        core.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}, {"/opt/suite/etc/tool.conf", "a=1\n"}};
        core.scripts["post"] = "echo \"post of $1\" > \"$RPM_INSTALL_PREFIX/post.out\"";
        testutil::RpmSpec docs;
        docs.name = "suitedocs";
        docs.prefixes = {"/opt/suite"};
        docs.files = {{"/opt/suite/doc/readme", "read me\n"}};
        for (const auto &spec : {core, docs}) {
            std::string built = world.build(spec);
            ASSERT_EQ(0, system(("cp '" + built + "' '" + rpms + "/'").c_str()));
            names.push_back(built.substr(built.rfind('/') + 1));
        }
    }

    std::string component(int id, const std::string &abbr, const std::string &file)
    {
        return "<Component id=\"" + std::to_string(id) + "\" platform=\"ALL\"><Name>" + abbr + "</Name><Abbr>" +
               abbr + "</Abbr><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" + file +
               "</NONRPMProductCode><RPMProductCode>" + abbr + "</RPMProductCode><Version>1.0</Version>"
               "<RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch</RPMProductArch><Data>1</Data>"
               "<Selected>1</Selected></Component>";
    }

    std::string installer()
    {
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr><Selected>1</Selected><RPMFileDir>" + rpms +
                            "</RPMFileDir><NONRPMProductCode>" + names[0] + "</NONRPMProductCode>" +
                            component(1, "suitecore", names[0]) + component(2, "suitedocs", names[1]) + "</Product></S>";
        /* every mode takes the same road: what a mode does not ask for is
           nothing to its loop */
        std::string behavior = builtin("init", "rask_init_products_list", "reindex") +
                               builtin("reindex", "rask_reindex_products_list", "select") +
                               builtin("select", "rask_select_all_available_products", "full") +
                               builtin("full", "rask_detect_full_uninstall", "remove") +
                               builtin("remove", "rask_uninstall_selected_products", "install") +
                               builtin("install", "rask_install_selected_products", "_finish_");
        std::vector<PackageFile> files = {
            {"sequence.ini", "_internal_:seq.xml:\n"},
            {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" "
                        "action=\"init\"/></sequence>\n"},
            {"main.xml", "<module><interface/><behavior>" + behavior + "</behavior></module>\n"},
            {"media.xml", media},
            {"product.ini", "MEDIA_CONFIG_FILE=media.xml\nNONRPM_DB_DIR=" + db +
                                "\nIS_ROOT=yes\nSUITE_GUID=7e1c-suite\ninstall_component_done=done\n"},
        };
        return testutil::make_installer(dir.path(), files);
    }

    RunResult run(const std::string &program, const std::string &mode, const std::string &route = "NONRPM")
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n");
        /* the run's own temporary folder; the run removes it at its end */
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file(mode + ".log"),
                              "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=" + route},
                             opts);
    }

    testutil::RpmWorld world;
    testutil::TempDir dir;
    std::string rpms = dir.file("rpms");
    std::string db = dir.file("db");
    std::string target = dir.file("target");
    std::vector<std::string> names;
};

TEST_F(Suite, NonRpmInstallRepairAndUninstall)
{
    std::string program = installer();
    RunResult r = run(program, "install");
    std::string log = read_file(dir.file("install.log"));
    ASSERT_EQ(0, r.status) << r.err << log;
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
    EXPECT_EQ("post of 1\n", read_file(target + "/post.out"));
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
              read_file(target + "/uninstall/uninstall.ini"));
    std::string database = testutil::run({"/bin/sh", "-c", "cat '" + db + "'/* 2>/dev/null"}).out;
    EXPECT_NE(std::string::npos, database.find(names[0])) << database;
    EXPECT_NE(std::string::npos, database.find(names[1])) << database;
    EXPECT_EQ(1, world.rpm({"-qa"}).out.empty()) << "rpm's own database is not used";

    /* repair after a file was deleted and another corrupted */
    ASSERT_EQ(0, unlink((target + "/bin/tool").c_str()));
    testutil::write_file(target + "/doc/readme", "garbage");
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));

    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    database = testutil::run({"/bin/sh", "-c", "cat '" + db + "'/* 2>/dev/null"}).out;
    EXPECT_EQ(std::string::npos, database.find("suitecore")) << database;
}

TEST_F(Suite, RpmInstallAndUninstallInAPrivateDatabase)
{
    std::string program = installer();
    RunResult r = run(program, "install", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ(0, world.rpm({"-q", "suitecore"}).status);
    EXPECT_EQ(0, world.rpm({"-q", "suitedocs"}).status);
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("post of 1\n", read_file(target + "/post.out"));
    EXPECT_EQ("INSTALL_MODE=RPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
              read_file(target + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));

    r = run(program, "uninstall", "RPM");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_NE(0, world.rpm({"-q", "suitecore"}).status);
    EXPECT_NE(0, world.rpm({"-q", "suitedocs"}).status);
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
}

TEST_F(Suite, MissingPayloadIsAnErrorAndNothingIsRecorded)
{
    std::string program = installer();
    ASSERT_EQ(0, system(("rm '" + rpms + "'/*").c_str()));
    testutil::write_file(rpms + "/" + names[0], "not an rpm");
    testutil::write_file(rpms + "/" + names[1], "not an rpm");
    RunResult r = run(program, "install");
    EXPECT_EQ(2, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
    EXPECT_FALSE(file_exists(target + "/uninstall/markers/7e1c-suite"));
}

/* An interrupt that reaches the installer while its loop installs (sent by
   the first package's scriptlet) neither stops the loop nor leaves the
   records half-written; a later uninstall removes everything. */
TEST_F(Suite, InterruptDuringTheInstallLoop)
{
    std::string pidfile = dir.file("installer.pid");
    testutil::RpmSpec core;
    core.name = "suitecore";
    core.prefixes = {"/opt/suite"};
    core.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}};
    core.scripts["post"] = "kill -INT \"$(cat '" + pidfile + "')\" || exit 1; sleep 1\n"
                           "echo \"post of $1\" > \"$RPM_INSTALL_PREFIX/post.out\"";
    std::string built = world.build(core);
    ASSERT_EQ(0, system(("cp '" + built + "' '" + rpms + "/" + names[0] + "'").c_str()));

    std::string program = installer();
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env["HOME"] = world.root();
    /* exec keeps the shell's process id, which the scriptlet reads */
    RunResult r = testutil::run({"/bin/sh", "-c", "echo $$ > '" + pidfile + "'; exec \"$@\"", "sh", program,
                                 "--silent", dir.file("answers"), "--log_file", dir.file("install.log"),
                                 "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"},
                                opts);
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    EXPECT_EQ("post of 1\n", read_file(target + "/post.out")) << "the scriptlet went on after the interrupt";
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme")) << "the loop went on to the next component";
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
              read_file(target + "/uninstall/uninstall.ini"));

    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("uninstall.log"));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(target + "/doc/readme"));
    std::string database = testutil::run({"/bin/sh", "-c", "cat '" + db + "'/* 2>/dev/null"}).out;
    EXPECT_EQ(std::string::npos, database.find("suitecore")) << database;
    EXPECT_EQ(std::string::npos, database.find("suitedocs")) << database;
}

} // namespace
