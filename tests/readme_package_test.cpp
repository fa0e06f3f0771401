/* The README's minimal package, built and run exactly as the README shows
   it: every code block of its "A minimal package" section that follows a
   line ending in "`FILE`:" is written to FILE, the packaging mode builds the
   store, and the store appended to each program runs its wizard (the
   console one on a terminal's worth of input, the graphical one on a
   virtual X server, driven with the keyboard). The README and this test
   therefore cannot drift apart. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;

namespace {

/* FILE -> content, from the section that starts with `heading` and ends at
   the next heading. */
std::map<std::string, std::string> readme_files(const std::string &heading)
{
    std::istringstream in(testutil::read_file(std::string(RASK_SOURCE_DIR) + "/README.md"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::map<std::string, std::string> files;
    size_t i = 0;
    while (i < lines.size() && lines[i] != heading)
        ++i;
    std::string name;  // the file the next block is, when the prose said so
    for (++i; i < lines.size() && lines[i].rfind("#", 0) != 0; ++i) {
        const std::string &line = lines[i];
        if (line.empty())
            continue;
        if (line.rfind("    ", 0) != 0) {
            name.clear();
            size_t end = line.size() >= 2 && line.compare(line.size() - 2, 2, "`:") == 0 ? line.size() - 2
                                                                                          : std::string::npos;
            size_t open = end == std::string::npos ? end : line.rfind('`', end - 1);
            if (open != std::string::npos)
                name = line.substr(open + 1, end - open - 1);
            continue;
        }
        std::string block;
        for (; i < lines.size() && (lines[i].empty() || lines[i].rfind("    ", 0) == 0); ++i)
            block += (lines[i].empty() ? "" : lines[i].substr(4)) + "\n";
        --i;
        while (block.size() > 1 && block.compare(block.size() - 2, 2, "\n\n") == 0)
            block.pop_back();
        if (!name.empty())
            files[name] = block;
        name.clear();
    }
    return files;
}

/* The package is built once for the suite: the programs are large. */
class ReadmePackage : public ::testing::Test {
  protected:
    static testutil::TempDir *dir;
    static std::map<std::string, std::string> files;
    static std::string failure;  // why the package could not be built

    static void SetUpTestSuite()
    {
        dir = new testutil::TempDir;
        files = readme_files("### A minimal package");
        if (!files.count("bom.list")) {
            failure = "the README's minimal package has no bom.list block";
            return;
        }
        for (const auto &f : files)
            testutil::write_file(dir->file(f.first), f.second);
        mkdir(dir->file("out").c_str(), 0755);
        RunOptions at;
        at.cwd = dir->path();
        RunResult r = testutil::run({INSTALLER_CLI, "--__create__", "bom.list", "--tmp_dir", "out"}, at);
        if (r.status != 0) {
            failure = "packaging failed: " + r.out + r.err;
            return;
        }
        const std::string store = testutil::read_file(dir->file("out/header"));
        testutil::write_file(dir->file("hello_cli"), testutil::read_file(INSTALLER_CLI) + store, 0755);
        testutil::write_file(dir->file("hello_gui"), testutil::read_file(INSTALLER_GUI) + store, 0755);
    }

    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ("", failure);
        run_dir = dir->file("run-" + std::to_string(++runs));
        mkdir(run_dir.c_str(), 0700);
    }

    static int runs;
    std::string run_dir;
};
testutil::TempDir *ReadmePackage::dir = nullptr;
std::map<std::string, std::string> ReadmePackage::files;
std::string ReadmePackage::failure;
int ReadmePackage::runs = 0;

TEST_F(ReadmePackage, EveryFileTheBomNamesIsInTheReadme)
{
    std::istringstream bom(files["internal.bom"]);
    std::string line;
    std::getline(bom, line);  // the column titles
    int named = 0;
    while (std::getline(bom, line)) {
        std::string file = line.substr(0, line.find('\t'));
        EXPECT_TRUE(files.count(file)) << file;
        ++named;
    }
    EXPECT_GE(named, 9);
}

TEST_F(ReadmePackage, ConsoleWizardAsksAndEnds)
{
    RunOptions o;
    o.cwd = dir->path();
    o.input = "Ada\n";
    RunResult r = testutil::run({dir->file("hello_cli"), "--TEMP_FOLDER", run_dir}, o);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Your name")) << r.out;
    EXPECT_EQ("", r.err);
}

/* Each page is waited for by the window title the wizard gives it (the
   suite's name and the step's), pictured, and left with Return. */
TEST_F(ReadmePackage, GraphicalWizardShowsItsPagesAndFinishes)
{
    const std::string shots = std::string(RASK_BINARY_DIR) + "/screenshots/readme_package";
    mkdir((std::string(RASK_BINARY_DIR) + "/screenshots").c_str(), 0755);
    mkdir(shots.c_str(), 0755);
    const std::string driver = R"(
"$1" --TEMP_FOLDER "$2" --log_file "$3" > "$2.out" 2> "$2.err" & pid=$!
shots=$4
n=0
for page in "Your name" "Greeting" "Done"; do
  win=
  for i in $(seq 1 600); do
    win=$(xdotool search --onlyvisible --name "^Hello - $page\$" 2>/dev/null | head -1)
    [ -n "$win" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "no page $page"; break; }
  echo "page $page"
  n=$((n + 1))
  xdotool windowfocus --sync "$win"
  # the name field has the focus: its text is replaced
  if [ "$page" = "Your name" ]; then
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 Ada
  fi
  import -window "$win" "$shots/0$n-$page.png" 2>/dev/null
  xdotool key --clearmodifiers Return
done
for i in $(seq 1 200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
kill $pid 2>/dev/null
wait $pid
echo "status=$?"
)";
    RunOptions o;
    o.unset = {"QT_QPA_PLATFORM", "DISPLAY"};
    o.timeout_seconds = 180;
    std::vector<std::string> argv = testutil::xvfb_run_argv();
    argv.insert(argv.end(),
                {"/bin/bash", "-c", driver, "driver", dir->file("hello_gui"), run_dir, dir->file("gui.log"), shots});
    RunResult r = testutil::run(argv, o);
    EXPECT_EQ("page Your name\npage Greeting\npage Done\nstatus=0\n", r.out)
        << r.err << testutil::read_file(run_dir + ".err");
}

} // namespace
