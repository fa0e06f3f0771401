/* The action "install" as a package's own wizard runs it: the console
   program, silent, with the package appended by the packaging mode. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "package.h"
#include "testutil.h"

namespace {

using testutil::PackageFile;

// Fixture that builds an installer inside its own temporary folder and runs it silently. Each test
// gets a fresh `dir`, so installers, answers, logs and installed files never mix between tests.
struct InstallProgram : ::testing::Test {
    testutil::TempDir dir;

    /* damage: a text of the package whose first byte is changed in the
       installer, as a bad copy or download would */
    testutil::RunResult run(const std::vector<PackageFile> &payload, const std::string &components,
                            const std::string &damage = "")
    {
        // The payload comes first. The four fixed files after it make a package whose one sequence
        // step, module `_start_` of component `_internal_`, runs the files action from files.xml.
        std::vector<PackageFile> files = payload;
        files.push_back({"product.ini", "# a package of files\n"});
        files.push_back({"sequence.ini", "_internal_:setup.xml:\n"});
        files.push_back({"setup.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"files.xml\" "
                                      "action=\"files\"/></sequence>\n"});
        files.push_back({"files.xml", testutil::kInstallFilesModule});
        std::string installer = testutil::make_installer(dir.path(), files);
        // Only the last occurrence of the damage text in the installer is changed. XOR with 0x20
        // flips one bit, e.g. 't' (0x74) becomes 'T' (0x54) and '#' (0x23) becomes 0x03.
        if (!damage.empty()) {
            std::string bytes = testutil::read_file(installer);
            size_t at = bytes.rfind(damage);
            // EXPECT rather than ASSERT, because this method returns a value. A text that is not
            // found fails the test while the run still goes on with an unchanged installer.
            EXPECT_NE(std::string::npos, at);
            if (at != std::string::npos)
                bytes[at] ^= 0x20;
            testutil::write_file(installer, bytes, 0755);
        }
        // The answers file sends the installation to dir/inst, and COMPONENTS chooses which
        // payload entries may be installed.
        testutil::write_file(dir.file("answers.cfg"), "installdir=" + dir.file("inst") + "\nCOMPONENTS=" + components +
                                                          "\n");
        // Only the parent of the TEMP_FOLDER path is created here; tmp/run itself is left to the
        // run.
        mkdir(dir.file("tmp").c_str(), 0700);
        return testutil::run({installer, "--silent", dir.file("answers.cfg"), "--TEMP_FOLDER", dir.file("tmp/run"),
                              "--log_file", dir.file("run.log")});
    }
};

TEST_F(InstallProgram, InstallsTheComponentsTheAnswersName)
{
    // bin/tool belongs to core with mode 755 and doc/guide to docs. With COMPONENTS=core only the
    // first may appear, with its mode kept.
    testutil::RunResult r = run({{"bin/tool", "tool\n", "core", "", "755"}, {"doc/guide", "guide\n", "docs"}}, "core");
    EXPECT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
    EXPECT_EQ("tool\n", testutil::read_file(dir.file("inst/bin/tool")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("inst/bin/tool").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_FALSE(testutil::file_exists(dir.file("inst/doc/guide")));
    // files.xml drives the install but is not payload, so it must not land in the installation
    // folder.
    EXPECT_FALSE(testutil::file_exists(dir.file("inst/files.xml")));
}

TEST_F(InstallProgram, AnEntryThatWouldLeaveTheFolderFailsTheRun)
{
    // The second entry's destination resolves one level above inst. The run must end with status
    // 2, write nothing at dir/evil, and log the reason.
    testutil::RunResult r = run({{"bin/tool", "tool\n", "core"}, {"evil", "x\n", "core", "${installdir}/../evil"}},
                                "core");
    EXPECT_EQ(2, r.status);
    EXPECT_FALSE(testutil::file_exists(dir.file("evil")));
    EXPECT_NE(std::string::npos, testutil::read_file(dir.file("run.log")).find("is not below the installation folder"));
}

/* A package whose entry no longer has its recorded checksum installs
   nothing damaged and does not run on a damaged product.ini. */
TEST_F(InstallProgram, ADamagedPackageFailsTheRunNamingTheEntry)
{
    // Each case damages one stored text, either the content of bin/tool or the comment line of
    // product.ini. The error on stderr must name that entry.
    struct Case {
        const char *damage, *entry;
    } cases[] = {{"tool-content", "bin/tool"}, {"# a package of files", "product.ini"}};
    for (const Case &c : cases) {
        testutil::RunResult r = run({{"bin/tool", "tool-content\n", "core", "", "755"}}, "core", c.damage);
        EXPECT_EQ(2, r.status) << c.entry << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Error: the package is damaged: the entry " + std::string(c.entry)))
            << r.err;
        EXPECT_FALSE(testutil::file_exists(dir.file("inst/bin/tool"))) << c.entry;
        // `find` lists every regular file left under inst. Empty output means no partial copy
        // stayed under the final name or any other.
        testutil::RunResult left = testutil::run({"/usr/bin/find", dir.file("inst"), "-type", "f"});
        EXPECT_EQ("", left.out) << "nothing of the damaged entry stays, under any name";
    }
}

} // namespace
