/* The console installer as a user runs it: real installers built with the
   packaging mode, started as subprocesses or on a pseudo-terminal. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package.h"
#include "terminal.h"
#include "testutil.h"

using testutil::PackageFile;
using testutil::RunOptions;
using testutil::RunResult;

namespace {

struct Console : ::testing::Test {
    testutil::TempDir dir;
    std::string program;
    void package(std::vector<PackageFile> files)
    {
        bool has_ini = false;
        for (const PackageFile &f : files)
            has_ini = has_ini || f.name == "product.ini";
        if (!has_ini)
            files.push_back({"product.ini", "# console test package\n"});
        program = testutil::make_installer(dir.path(), files);
    }
    RunResult run(std::vector<std::string> args, RunOptions opts = RunOptions())
    {
        args.insert(args.begin(), program);
        opts.cwd = dir.path();
        return testutil::run(args, opts);
    }
    std::string log() { return testutil::read_file(dir.file("install.log")); }
};

TEST_F(Console, ExportsProxiesAndLanguage)
{
    package({});
    RunResult r = run({"--http_proxy=http://user:secret@proxy.example:3128", "--https_proxy=http://p2:8080",
                       "--LANG=de_DE.UTF-8", "--__HIDE__KEY=hush"});
    EXPECT_EQ(0, r.status) << r.err;
    std::string l = log();
    EXPECT_NE(std::string::npos, l.find("main: set http_proxy=http://proxy.example:3128\n")) << l;
    EXPECT_NE(std::string::npos, l.find("main: set https_proxy=http://p2:8080\n"));
    EXPECT_NE(std::string::npos, l.find("main: set LANG=de_DE.UTF-8\n"));
    EXPECT_EQ(std::string::npos, l.find("main: set http_proxy=http://user")) << "credentials are not shown";
    /* the logged option list masks the same values */
    EXPECT_NE(std::string::npos, l.find("main: command-line parameters\n"));
    EXPECT_NE(std::string::npos, l.find(" http_proxy=http://proxy.example:3128\n"));
    EXPECT_NE(std::string::npos, l.find("\n__HIDE__KEY=[HIDDEN]\n"));
    EXPECT_EQ(std::string::npos, l.find("hush"));

    /* an option without a value exports nothing */
    testutil::write_file(dir.file("install.log"), "");
    r = run({"--LANG", "--http_proxy"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, log().find("main: set "));
}

} // namespace
