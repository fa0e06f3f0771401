/* A package's scriptlets as the built console installer runs them, with
   packages built by rpmbuild: what they are told ($1, the prefix in their
   environment, whatever their interpreter), where their output goes, which
   ones the non-RPM route leaves to rpm, and what their failures do to the
   run on both routes. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "package.h"
#include "rpm_fixture.h"
#include "testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

class Scriptlets : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mkdir(rpms.c_str(), 0755);
        docs.name = "suitedocs";
        docs.prefixes = {"/opt/suite"};
        docs.files = {{"/opt/suite/doc/readme", "read me\n"}};
    }

    /* The program's package: its scriptlets (and their interpreters) are
       the test's. */
    testutil::RpmSpec core(const std::map<std::string, std::string> &scripts,
                           const std::map<std::string, std::string> &progs = {})
    {
        testutil::RpmSpec spec;
        spec.name = "suitecore";
        spec.prefixes = {"/opt/suite"};
        spec.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}};
        spec.scripts = scripts;
        spec.script_progs = progs;
        return spec;
    }

    /* A suite of the two packages, core first. */
    std::string installer(const testutil::RpmSpec &first)
    {
        std::string components;
        std::string names[2];
        int id = 0;
        for (const testutil::RpmSpec *spec : {&first, static_cast<const testutil::RpmSpec *>(&docs)}) {
            std::string built = world.build(*spec);
            std::string name = built.substr(built.rfind('/') + 1);
            EXPECT_EQ(0, system(("cp '" + built + "' '" + rpms + "/'").c_str()));
            names[id++] = name;
            components += "<Component id=\"" + std::to_string(id) + "\" platform=\"ALL\"><Name>" + spec->name +
                          "</Name><Abbr>" + spec->name + "</Abbr><RPMFileDir>" + rpms +
                          "</RPMFileDir><NONRPMProductCode>" + name + "</NONRPMProductCode><RPMProductCode>" +
                          spec->name + "</RPMProductCode><Version>1.0</Version><RPMProductRelease>1"
                          "</RPMProductRelease><RPMProductArch>noarch</RPMProductArch><Data>1</Data>"
                          "<Selected>1</Selected></Component>";
        }
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                            "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                            names[0] + "</NONRPMProductCode>" + components + "</Product></S>";
        return testutil::make_suite_installer(dir.path(), media, "NONRPM_DB_DIR=" + db +
                                                                     "\nIS_ROOT=yes\nSUITE_GUID=5c1a-suite\n");
    }

    /* A silent run of the mode on the route; its log is "<mode>.log". */
    RunResult run(const std::string &program, const std::string &mode, const std::string &route = "NONRPM")
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n");
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        return testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file(mode + ".log"),
                              "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=" + route},
                             opts);
    }

    std::string log(const std::string &mode) { return read_file(dir.file(mode + ".log")); }

    /* the non-RPM database (without the file lists beside it) */
    std::string database() { return testutil::run({"/bin/sh", "-c", "cat '" + db + "'/*.db 2>/dev/null"}).out; }

    bool recorded(const std::string &route, const std::string &package)
    {
        if (route == "RPM")
            return world.rpm({"-q", package}).status == 0;
        return database().find("<:" + package + ":") != std::string::npos;
    }

    testutil::RpmWorld world;
    testutil::TempDir dir;
    testutil::RpmSpec docs;
    std::string rpms = dir.file("rpms");
    std::string db = dir.file("db");
    std::string target = dir.file("target");
    std::string trace = dir.file("trace");
};

/* $1 as rpm gives it: 1 to an install's %pre and %post, 0 to an erase's
   %preun and %postun, and on a repair (a reinstall) 1 to %preun and
   %postun and 2 to %pre and %post, so that a %postun that cleans up on
   "$1 = 0" leaves a repaired component whole. A relocatable package's
   scriptlets find the install folder in RPM_INSTALL_PREFIX and
   RPM_INSTALL_PREFIX0, exported to what they start; their output goes to
   the log after the package's name. */
TEST_F(Scriptlets, ArgumentsAndPrefixOfInstallRepairAndUninstall)
{
    std::map<std::string, std::string> scripts;
    for (const char *kind : {"pre", "post", "preun", "postun"})
        scripts[kind] = std::string("echo \"") + kind + " $1 $(sh -c 'echo \"$RPM_INSTALL_PREFIX|$RPM_INSTALL_PREFIX0\"')\" >> '" +
                        trace + "'\necho \"" + kind + " was here\"";
    /* made by the first install only, removed by the last erase only; a
       name of the test's own, so that a prefix missing from the scriptlet's
       environment can never make it remove the machine's files */
    scripts["post"] += "\n[ \"$1\" = 1 ] && mkdir -p \"$RPM_INSTALL_PREFIX0/var/suitecore-scratch\" && echo kept > "
                       "\"$RPM_INSTALL_PREFIX0/var/suitecore-scratch/data\"\nexit 0";
    scripts["postun"] += "\n[ \"$1\" = 0 ] && rm -rf \"$RPM_INSTALL_PREFIX0/var/suitecore-scratch\"\nexit 0";
    std::string program = installer(core(scripts));
    std::string prefix = target + "|" + target;

    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << log("install");
    EXPECT_EQ("pre 1 " + prefix + "\npost 1 " + prefix + "\n", read_file(trace));
    EXPECT_NE(std::string::npos, log("install").find("suitecore %post: post was here\n")) << log("install");

    ASSERT_EQ(0, unlink(trace.c_str()));
    ASSERT_EQ(0, unlink((target + "/bin/tool").c_str()));
    r = run(program, "repair");
    ASSERT_EQ(0, r.status) << r.err << log("repair");
    /* as rpm's upgrade: the new copy's %pre and %post, then the old one's
       %preun and %postun */
    EXPECT_EQ("pre 2 " + prefix + "\npost 2 " + prefix + "\npreun 1 " + prefix + "\npostun 1 " + prefix + "\n",
              read_file(trace));
    EXPECT_EQ("kept\n", read_file(target + "/var/suitecore-scratch/data"));
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_NE(std::string::npos, log("repair").find("suitecore %postun: postun was here\n")) << log("repair");

    ASSERT_EQ(0, unlink(trace.c_str()));
    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << log("uninstall");
    EXPECT_EQ("preun 0 " + prefix + "\npostun 0 " + prefix + "\n", read_file(trace));
    EXPECT_FALSE(file_exists(target + "/var/suitecore-scratch"));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
}

/* A scriptlet of another interpreter gets the prefix from its environment
   and no shell line in its text; %pretrans, %posttrans and triggers,
   which rpm runs around a transaction or for other packages, are not run
   on this route, and the log names them. */
TEST_F(Scriptlets, PerlScriptletsRunAndTransactionScriptletsAreNamed)
{
    std::map<std::string, std::string> scripts, progs;
    for (const std::string kind : {"post", "postun"}) {
        scripts[kind] = "open(my $f, '>>', '" + dir.file("perl.out") + "') or die \"no file: $!\";\n"
                        "print $f \"" + kind + " $ARGV[0] $ENV{RPM_INSTALL_PREFIX0}\\n\";\n"
                        "print \"perl says hello\\n\";";
        progs[kind] = "/usr/bin/perl";
    }
    for (const char *kind : {"pretrans", "posttrans", "triggerin -- suitedocs"})
        scripts[kind] = "touch '" + dir.file("ran") + "'";
    std::string program = installer(core(scripts, progs));

    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << log("install");
    EXPECT_EQ("post 1 " + target + "\n", read_file(dir.file("perl.out")));
    std::string script = read_file(target + "/.scripts/POSTIN." + std::string("suitecore-1.0-1.noarch.rpm"));
    EXPECT_EQ(0u, script.find("#!/usr/bin/perl\nopen(")) << script;
    EXPECT_NE(std::string::npos, log("install").find("suitecore %post: perl says hello\n")) << log("install");
    EXPECT_NE(std::string::npos, log("install").find("suitecore has %pretrans, %posttrans, trigger scriptlets, which "
                                                    "an install without rpm does not run"))
        << log("install");
    EXPECT_FALSE(file_exists(dir.file("ran")));

    r = run(program, "uninstall");
    ASSERT_EQ(0, r.status) << r.err << log("uninstall");
    EXPECT_EQ("post 1 " + target + "\npostun 0 " + target + "\n", read_file(dir.file("perl.out")));
}

/* A %pre that fails stops its package before anything of it is
   unpacked: nothing is recorded, the line names the package and the
   status, and the run ends with 2. The other component is installed. */
TEST_F(Scriptlets, FailingPreStopsItsPackage)
{
    std::string program = installer(core({{"pre", "echo 'no room for it' >&2; exit 7"}}));
    RunResult r = run(program, "install");
    EXPECT_EQ(2, r.status) << r.err << log("install");
    EXPECT_NE(std::string::npos, r.err.find("Error: 1 of 2 components could not be installed (suitecore: the %pre "
                                            "scriptlet of package suitecore ended with status 7, so nothing of it "
                                            "is installed)"))
        << r.err;
    EXPECT_NE(std::string::npos, log("install").find("suitecore %pre: no room for it\n")) << log("install");
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_FALSE(file_exists(target + "/.scripts/PREIN.suitecore-1.0-1.noarch.rpm"));
    EXPECT_FALSE(recorded("NONRPM", "suitecore")) << database();
    EXPECT_TRUE(recorded("NONRPM", "suitedocs")) << database();
}

/* A %post that fails, or that something else kills, leaves its package
   installed and recorded, with a warning that names the package and how
   the scriptlet ended: the run ends with 3, on both routes (rpm itself
   ends with 0 and says so in a warning). So does a %postun that fails:
   the package is removed all the same. */
TEST_F(Scriptlets, FailingPostAndEraseScriptletsAreWarnings)
{
    struct Case {
        const char *route;
        const char *post;
        const char *says;
    } cases[] = {
        {"NONRPM", "exit 5", "suitecore: the %post scriptlet of package suitecore ended with status 5"},
        {"NONRPM", "kill -KILL $$", "suitecore: the %post scriptlet of package suitecore was killed by signal 9"},
        {"RPM", "exit 5", "suitecore: %post(suitecore-1.0-1.noarch) scriptlet failed, exit status 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.post);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + rpms + "'/*").c_str()));
        std::string program = installer(core({{"post", c.post}, {"postun", "exit 6"}}));
        RunResult r = run(program, "install", c.route);
        EXPECT_EQ(3, r.status) << r.err << log("install");
        EXPECT_EQ("Warning: 1 of 2 components ended with a warning (" + std::string(c.says) + "); the log " +
                      dir.file("install.log") + " has the details\n",
                  r.err);
        EXPECT_TRUE(recorded(c.route, "suitecore"));
        EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
        if (std::string(c.route) == "RPM") {
            world.rpm({"-e", "suitecore", "suitedocs"});
            continue;
        }
        r = run(program, "uninstall", c.route);
        EXPECT_EQ(3, r.status) << r.err << log("uninstall");
        EXPECT_EQ("Warning: 1 of 2 components were removed with a warning (suitecore: the %postun scriptlet of "
                  "package suitecore ended with status 6); the log " + dir.file("uninstall.log") +
                      " has the details\n",
                  r.err);
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_EQ("", database());
    }
}

/* A package whose %post would fail (a warning) and a damaged package in
   one run: the damage is found before the first change, on both routes,
   with the digest it breaks, so nothing is installed, not even the whole
   package that goes in first; one line says so. */
TEST_F(Scriptlets, ADamagedPackageStopsTheRunBeforeTheWholeOneGoesIn)
{
    struct Case {
        const char *route;
        const char *damage; /* "header" or "payload" */
        const char *says;   /* the digest it breaks */
    } cases[] = {
        {"RPM", "header", "the header SHA-256 does not match"},
        {"RPM", "payload", "the MD5 digest does not match"},
        {"NONRPM", "header", "the header SHA-256 does not match"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.damage);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + rpms + "'/*").c_str()));
        world.rpm({"-e", "suitecore"});
        std::string program = installer(core({{"post", "exit 5"}}));
        std::string docs_file = rpms + "/suitedocs-1.0-1.noarch.rpm";
        std::string bytes = read_file(docs_file);
        ASSERT_GT(bytes.size(), 100u);
        if (std::string(c.damage) == "header") {
            size_t at = bytes.find("readme");
            ASSERT_NE(std::string::npos, at);
            bytes[at + 5] = 'f';
        } else {
            bytes[bytes.size() - 20] ^= 0x5a;
        }
        testutil::write_file(docs_file, bytes);
        RunResult r = run(program, "install", c.route);
        EXPECT_EQ(2, r.status) << r.err << log("install");
        EXPECT_EQ(0u, r.err.find("Error: nothing is installed: the package file " + docs_file +
                                 " of suitedocs is damaged: " + c.says))
            << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
        EXPECT_FALSE(recorded(c.route, "suitecore"));
        EXPECT_FALSE(recorded(c.route, "suitedocs"));
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
    }
}

/* A repair replaces the package as an upgrade does: an erase scriptlet of
   the replaced copy that fails is a warning too, and the package is back
   and recorded once. */
TEST_F(Scriptlets, RepairTellsAFailingEraseScriptlet)
{
    std::string program = installer(core({{"preun", "[ \"$1\" = 1 ] && exit 4; exit 0"}}));
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << log("install");
    ASSERT_EQ(0, unlink((target + "/bin/tool").c_str()));

    r = run(program, "repair");
    EXPECT_EQ(3, r.status) << r.err << log("repair");
    EXPECT_EQ("Warning: 1 of 2 components ended with a warning (suitecore: the %preun scriptlet of package "
              "suitecore ended with status 4); the log " +
                  dir.file("repair.log") + " has the details\n",
              r.err);
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    std::string records = database();
    EXPECT_EQ(2, std::count(records.begin(), records.end(), '\n')) << records;
    EXPECT_TRUE(recorded("NONRPM", "suitecore")) << records;
}

/* A %preun that fails stops the removal of its package, as in rpm: its
   files, scriptlets and record stay, the line names the package and the
   status, and the run ends with 2. The other component is removed; once
   the scriptlet passes, a later uninstall removes the package. */
TEST_F(Scriptlets, FailingPreunStopsTheRemoval)
{
    std::string flag = dir.file("refuse");
    std::string program = installer(core({{"preun", "[ -e '" + flag + "' ] && exit 7; exit 0"}}));
    RunResult r = run(program, "install");
    ASSERT_EQ(0, r.status) << r.err << log("install");
    testutil::write_file(flag, "");

    r = run(program, "uninstall");
    EXPECT_EQ(2, r.status) << r.err << log("uninstall");
    EXPECT_NE(std::string::npos, r.err.find("suitecore: the %preun scriptlet of package suitecore ended with status "
                                            "7, so it is not removed"))
        << r.err;
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_TRUE(file_exists(target + "/.scripts/PREUN.suitecore-1.0-1.noarch.rpm"));
    EXPECT_TRUE(recorded("NONRPM", "suitecore")) << database();
    EXPECT_FALSE(recorded("NONRPM", "suitedocs")) << database();
    EXPECT_FALSE(file_exists(target + "/doc/readme"));

    ASSERT_EQ(0, unlink(flag.c_str()));
    r = run(program, "uninstall");
    EXPECT_EQ(0, r.status) << r.err << log("uninstall");
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_EQ("", database());
}

} // namespace
