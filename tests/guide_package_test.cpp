/* The package author's guide (docs/packages.md), built and run as the
   guide shows it: every code block of an example's section that follows a
   line ending in "`FILE`:" is written to FILE, the packaging mode builds
   the store, and the store appended to each program runs its wizards:
   the minimal package in both programs, the products installer silently,
   on the console and through the graphical program on a virtual X server
   (install, modify and uninstall, with a picture of every page). The
   guide and this test therefore cannot drift apart. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;

namespace {

/* FILE -> content, from the section that starts with `heading` and ends at
   the next heading of its level or above. */
std::map<std::string, std::string> guide_files(const std::string &heading)
{
    std::istringstream in(testutil::read_file(std::string(RASK_SOURCE_DIR) + "/docs/packages.md"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const size_t level = heading.find_first_not_of('#');
    auto ends_section = [level](const std::string &line) {
        size_t hashes = line.find_first_not_of('#');
        return hashes != 0 && hashes != std::string::npos && hashes <= level && line[hashes] == ' ';
    };
    std::map<std::string, std::string> files;
    size_t i = 0;
    while (i < lines.size() && lines[i] != heading)
        ++i;
    std::string name;  // the file the next block is, when the prose said so
    for (++i; i < lines.size() && !ends_section(lines[i]); ++i) {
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

/* Writes an example's files into dir and builds its store; "" or why not. */
std::string build_store(const testutil::TempDir &dir, const std::map<std::string, std::string> &files)
{
    if (!files.count("bom.list"))
        return "the example has no bom.list block";
    for (const auto &f : files)
        testutil::write_file(dir.file(f.first), f.second);
    mkdir(dir.file("out").c_str(), 0755);
    RunOptions at;
    at.cwd = dir.path();
    RunResult r = testutil::run({INSTALLER_CLI, "--__create__", "bom.list", "--tmp_dir", "out"}, at);
    if (r.status != 0)
        return "packaging failed: " + r.out + r.err;
    return "";
}

/* Every file the example's BOM names is a block of the guide. */
void expect_every_bom_file(const std::map<std::string, std::string> &files, int at_least)
{
    std::istringstream bom(files.at("internal.bom"));
    std::string line;
    std::getline(bom, line);  // the column titles
    int named = 0;
    while (std::getline(bom, line)) {
        std::string file = line.substr(0, line.find('\t'));
        EXPECT_TRUE(files.count(file)) << file;
        ++named;
    }
    EXPECT_GE(named, at_least);
}

std::string shots_folder(const std::string &name)
{
    const std::string top = std::string(RASK_BINARY_DIR) + "/screenshots";
    mkdir(top.c_str(), 0755);
    mkdir((top + "/" + name).c_str(), 0755);
    return top + "/" + name;
}

/* Runs a graphical installer under a virtual X server and goes through its
   pages: each page is waited for by its window title (the suite's name and
   the step's), given its keys ("alt+a", "Tab", "ctrl+a", "type:TEXT"),
   pictured, and left with Return. Prints "page NAME" for each page seen
   and "status=N" last. Arguments: the installer, the name the titles
   start with, the folder of the pictures, the installer's arguments in
   one word (split at spaces), then the pages as "Title" or
   "Title=key key ...". */
const char kDriver[] = R"(
inst=$1 suite=$2 shots=$3 args=$4
shift 4
"$inst" $args > "$shots/run.out" 2> "$shots/run.err" & pid=$!
n=0
for spec in "$@"; do
  page=${spec%%=*} keys=
  [ "$page" != "$spec" ] && keys=${spec#*=}
  win=
  for i in $(seq 1 1200); do
    win=$(xdotool search --onlyvisible --name "^$suite - $page\$" 2>/dev/null | head -1)
    [ -n "$win" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "no page $page"; break; }
  echo "page $page"
  n=$((n + 1))
  xdotool windowfocus --sync "$win"
  # a page that has just been shown (the first one while the program still
  # starts, under an emulator on a busy machine) may not take keys yet
  sleep 0.5
  for k in $keys; do
    case $k in
    type:*) xdotool type --delay 20 "${k#type:}" ;;
    *) xdotool key --clearmodifiers "$k" ;;
    esac
    sleep 0.2
  done
  import -window "$win" "$shots/0$n-$page.png" 2>/dev/null
  xdotool key --clearmodifiers Return
done
for i in $(seq 1 400); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
kill $pid 2>/dev/null
wait $pid
echo "status=$?"
)";

RunResult drive(const std::string &installer, const std::string &suite, const std::string &shots,
                const std::string &args, const std::vector<std::string> &pages)
{
    RunOptions o;
    o.unset = {"QT_QPA_PLATFORM", "DISPLAY"};
    o.timeout_seconds = 240;
    std::vector<std::string> argv = testutil::xvfb_run_argv();
    argv.insert(argv.end(), {"/bin/bash", "-c", kDriver, "driver", installer, suite, shots, args});
    argv.insert(argv.end(), pages.begin(), pages.end());
    return testutil::run(argv, o);
}

/* ---- the minimal package ---- */

class GuideMinimal : public ::testing::Test {
  protected:
    static testutil::TempDir *dir;
    static std::map<std::string, std::string> files;
    static std::string failure;  // why the package could not be built

    static void SetUpTestSuite()
    {
        dir = new testutil::TempDir;
        files = guide_files("### A minimal package");
        failure = build_store(*dir, files);
        if (!failure.empty())
            return;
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
testutil::TempDir *GuideMinimal::dir = nullptr;
std::map<std::string, std::string> GuideMinimal::files;
std::string GuideMinimal::failure;
int GuideMinimal::runs = 0;

TEST_F(GuideMinimal, EveryFileTheBomNamesIsInTheGuide)
{
    expect_every_bom_file(files, 9);
}

TEST_F(GuideMinimal, ConsoleWizardAsksAndEnds)
{
    RunOptions o;
    o.cwd = dir->path();
    o.input = "Ada\n";
    RunResult r = testutil::run({dir->file("hello_cli"), "--TEMP_FOLDER", run_dir}, o);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Your name")) << r.out;
    EXPECT_EQ("", r.err);
}

/* Each page is waited for by the window title the wizard gives it, pictured,
   and left with Return; the name field is typed into first. */
TEST_F(GuideMinimal, GraphicalWizardShowsItsPagesAndFinishes)
{
    RunResult r = drive(dir->file("hello_gui"), "Hello", shots_folder("guide_minimal"),
                        "--TEMP_FOLDER " + run_dir + " --log_file " + dir->file("gui.log"),
                        {"Your name=ctrl+a type:Ada", "Greeting", "Done"});
    EXPECT_EQ("page Your name\npage Greeting\npage Done\nstatus=0\n", r.out) << r.err;
}

/* ---- the products installer ---- */

class GuideProducts : public ::testing::Test {
  protected:
    static testutil::TempDir *dir;
    static std::map<std::string, std::string> files;
    static std::string failure;

    static void SetUpTestSuite()
    {
        dir = new testutil::TempDir;
        files = guide_files("## A products installer, from start to end");
        failure = build_store(*dir, files);
        if (!failure.empty())
            return;
        const std::string media = dir->file("media");
        mkdir(media.c_str(), 0755);
        /* the packages, as the guide builds them (rpmbuild's own settings
           and database stay in the test's folder) */
        RunOptions at;
        at.cwd = dir->path();
        at.env["HOME"] = dir->path();
        RunResult r = testutil::run({"/usr/bin/rpmbuild", "--define", "_topdir " + dir->file("rpmbuild"), "--define",
                                     "_rpmdir " + media + "/packages", "--define",
                                     "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm", "-bb",
                                     "lantern.rpmbuild"},
                                    at);
        if (r.status != 0) {
            failure = "rpmbuild failed: " + r.out + r.err;
            return;
        }
        const std::string store = testutil::read_file(dir->file("out/header"));
        testutil::write_file(media + "/lantern_cli", testutil::read_file(INSTALLER_CLI) + store, 0755);
        testutil::write_file(media + "/lantern_gui", testutil::read_file(INSTALLER_GUI) + store, 0755);
        testutil::write_file(media + "/license.txt", files["license.txt"]);
    }

    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ("", failure);
        work = dir->file("work-" + std::to_string(++runs));
        mkdir(work.c_str(), 0700);
        mkdir((work + "/app").c_str(), 0755);
    }

    /* A run of the console installer in the work folder. */
    RunResult cli(std::vector<std::string> args, const std::string &input = "")
    {
        args.insert(args.begin(), dir->file("media/lantern_cli"));
        RunOptions o;
        o.cwd = work;
        o.input = input;
        return testutil::run(args, o);
    }
    std::string temp() { return work + "/run-" + std::to_string(++temps); }
    bool has(const std::string &path) { return testutil::file_exists(work + "/app/" + path); }
    std::string answers(const std::string &name, const std::string &text)
    {
        testutil::write_file(work + "/" + name, text);
        return work + "/" + name;
    }

    static int runs;
    int temps = 0;
    std::string work;
};
testutil::TempDir *GuideProducts::dir = nullptr;
std::map<std::string, std::string> GuideProducts::files;
std::string GuideProducts::failure;
int GuideProducts::runs = 0;

TEST_F(GuideProducts, EveryFileTheBomNamesIsInTheGuide)
{
    expect_every_bom_file(files, 20);
    EXPECT_TRUE(files.count("lantern.rpmbuild"));
    EXPECT_TRUE(files.count("license.txt"));
}

/* The guide's own commands: an install of the basic edition that writes
   its answers, a modify to the complete edition and back, an uninstall. */
TEST_F(GuideProducts, SilentInstallModifyAndUninstall)
{
    const std::string app = work + "/app", db = work + "/db";
    RunResult r = cli({"--silent",
                       answers("answers.cfg", "EULA_ACCEPTED=yes\nEDITION=basic\nLICENCE_KEY=AB12-CD34\n"
                                              "RASK_INSTALL_DIR=" + app + "\n"),
                       "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", db, "--duplicate", work + "/again.cfg"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(has("bin/lantern-view"));
    EXPECT_TRUE(has("doc/manual.txt"));
    EXPECT_FALSE(has("bin/lantern-convert"));
    const std::string again = testutil::read_file(work + "/again.cfg");
    EXPECT_EQ("INSTALL_MODE=NONRPM\nRASK_INSTALL_DIR=" + app +
                  "\nLICENCE_KEY=AB12-CD34\nEDITION=basic\nEULA_ACCEPTED=yes\nCOMPONENTS=;lantern-viewer;lantern-docs\n",
              again);

    r = cli({"--silent",
             answers("modify.cfg", "RASK_MODE=modify\nEULA_ACCEPTED=yes\nEDITION=complete\nRASK_INSTALL_DIR=" + app +
                                       "\n"),
             "--TEMP_FOLDER", temp()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("bin/lantern-view"));

    r = cli({"--silent",
             answers("basic.cfg", "RASK_MODE=modify\nEULA_ACCEPTED=yes\nEDITION=basic\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("bin/lantern-view"));

    r = cli({"--silent", answers("uninstall.cfg", "RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(has("bin/lantern-view"));
    EXPECT_FALSE(has("doc/manual.txt"));
    EXPECT_EQ(std::string::npos, testutil::read_file(db + "/korva_mvb_products.db").find("lantern"));

    /* the written answers, replayed, install the basic edition again */
    r = cli({"--silent", work + "/again.cfg", "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", db});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(has("bin/lantern-view"));
    EXPECT_TRUE(has("doc/manual.txt"));
    EXPECT_FALSE(has("bin/lantern-convert"));
}

/* The console wizard on its input: a key of the wrong form is asked again;
   a licence not accepted is the user's stop, with its reason. */
TEST_F(GuideProducts, ConsoleWizardChecksTheKeyAndTheLicence)
{
    const std::string app = work + "/app";
    RunResult r = cli({"--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", work + "/db"},
                      "yes\ncomplete\nab12-cd34\nAB12-CD34\n" + app + "\n");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("A key looks like AB12-CD34.")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Lantern Suite is ready in " + app + ".")) << r.out;
    EXPECT_TRUE(has("bin/lantern-convert"));

    r = cli({"--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", work + "/db2"}, "no\n");
    EXPECT_EQ(4, r.status);
    EXPECT_EQ("Stopped: the licence was not accepted\n", r.err);
}

/* The graphical wizards: an install of the complete edition, a modify that
   starts from it and goes back to the basic edition, and the uninstall. */
TEST_F(GuideProducts, GraphicalInstallModifyAndUninstall)
{
    const std::string app = work + "/app", installer = dir->file("media/lantern_gui");
    const std::string common = " --NONRPM_DB_DIR " + work + "/db --log_file " + work + "/gui.log";
    RunResult r = drive(installer, "Lantern Suite", shots_folder("guide_products_install"),
                        "--TEMP_FOLDER " + temp() + common,
                        {"Licence=alt+a", "Options=alt+c Tab ctrl+a type:" + app, "Key=type:AB12-CD34", "Products",
                         "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Key\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out)
        << r.err;
    EXPECT_TRUE(has("bin/lantern-convert"));

    r = drive(installer, "Lantern Suite", shots_folder("guide_products_modify"),
              "--RASK_MODE=modify --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Licence=alt+a", "Options=alt+a", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_FALSE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("bin/lantern-view"));

    r = drive(installer, "Lantern Suite", shots_folder("guide_products_uninstall"),
              "--RASK_MODE=uninstall --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Folder", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Folder\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_FALSE(has("bin/lantern-view"));
}

} // namespace
