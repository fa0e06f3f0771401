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
#include <unistd.h>

#include <sstream>

#include "http_server.h"
#include "nonrpm_db.h"
#include "package.h"
#include "rpm_fixture.h"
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

/* The value a log gave the property last ("" when none). */
std::string last_value(const std::string &log, const std::string &name)
{
    const std::string key = "key \"" + name + "\" with value \"";
    const size_t at = log.rfind(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    return log.substr(from, log.find("\" (length", from) - from);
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

/* The console program dir/NAME with the store built in dir appended. */
void console_program(const testutil::TempDir &dir, const std::string &name)
{
    testutil::write_file(dir.file(name),
                         testutil::read_file(INSTALLER_CLI) + testutil::read_file(dir.file("out/header")), 0755);
}

/* Builds the example of a section in dir as the console program dir/NAME;
   its files in *files. "" or why not. */
std::string build_console_example(const testutil::TempDir &dir, const std::string &heading, const std::string &name,
                                  std::map<std::string, std::string> *files)
{
    *files = guide_files(heading);
    std::string failure = build_store(dir, *files);
    if (failure.empty())
        console_program(dir, name);
    return failure;
}

/* Builds the example of a section in dir as dir/NAME_cli and dir/NAME_gui;
   its files in *files. "" or why not. */
std::string build_both_examples(const testutil::TempDir &dir, const std::string &heading, const std::string &name,
                                std::map<std::string, std::string> *files)
{
    std::string failure = build_console_example(dir, heading, name + "_cli", files);
    if (failure.empty())
        testutil::write_file(dir.file(name + "_gui"),
                             testutil::read_file(INSTALLER_GUI) + testutil::read_file(dir.file("out/header")), 0755);
    return failure;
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
   the step's), given its keys ("alt+a", "Tab", "ctrl+a", "type:TEXT",
   "click:X,Y" in the window),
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
stop=
for spec in "$@"; do
  # "-": the program stays on the last page; it is stopped at once
  [ "$spec" = - ] && { stop=1; continue; }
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
    click:*) xy=${k#click:}; xdotool mousemove --window "$win" "${xy%,*}" "${xy#*,}" click 1 ;;
    *) xdotool key --clearmodifiers "$k" ;;
    esac
    sleep 0.2
  done
  import -window "$win" "$shots/0$n-$page.png" 2>/dev/null
  xdotool key --clearmodifiers Return
done
[ -n "$stop" ] || for i in $(seq 1 400); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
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
   its answers, a modify to the complete edition and back, and again to
   the complete one; a repair (given --LANG, which the example takes),
   which repairs what is installed though the answer file's edition is the
   basic one; an uninstall of the viewer,
   which takes the converter that needs it; an uninstall of the rest. */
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
    /* the typed key, written by the package's function after the loop */
    EXPECT_EQ("key=AB12-CD34\n", testutil::read_file(app + "/licence.key"));
    const std::string again = testutil::read_file(work + "/again.cfg");
    EXPECT_EQ("INSTALL_MODE=NONRPM\nRASK_INSTALL_DIR=" + app +
                  "\nLICENCE_KEY=AB12-CD34\nEDITION=basic\nEULA_ACCEPTED=yes\nNONRPM_DB_DIR=" + db +
                  "\nCOMPONENTS=lantern-viewer;lantern-docs\n",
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

    r = cli({"--silent", work + "/modify.cfg", "--TEMP_FOLDER", temp()});
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_EQ(0, unlink((app + "/bin/lantern-convert").c_str()));
    r = cli({"--silent",
             answers("repair.cfg", "RASK_MODE=repair\nEULA_ACCEPTED=yes\nEDITION=basic\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp(), "--LANG=de_DE"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(has("bin/lantern-convert"));

    /* the user's settings, changed, are kept when the viewer goes, and
       named */
    testutil::write_file(app + "/etc/lantern.ini", "colours=256\n");
    r = cli({"--silent",
             answers("viewer.cfg", "RASK_MODE=uninstall\nCOMPONENTS=lantern-viewer\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Warning: lantern-convert is added to COMPONENTS: it needs lantern-viewer, which is removed\n"
              "warning: " + app + "/etc/lantern.ini saved as " + app + "/etc/lantern.ini.rpmsave\n",
              r.err);
    EXPECT_EQ("colours=256\n", testutil::read_file(app + "/etc/lantern.ini.rpmsave"));
    EXPECT_FALSE(has("bin/lantern-view"));
    EXPECT_FALSE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("doc/manual.txt"));
    EXPECT_TRUE(has("licence.key")) << "the suite is not removed whole";

    r = cli({"--silent", answers("uninstall.cfg", "RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(has("bin/lantern-view"));
    EXPECT_FALSE(has("doc/manual.txt"));
    EXPECT_EQ(std::string::npos, testutil::read_file(db + "/korva_mvb_products.db").find("lantern"));
    /* the folders the unpack made go with it; the key with the suite */
    EXPECT_FALSE(has("bin"));
    EXPECT_FALSE(has("licence.key"));

    /* the written answers, replayed, install the basic edition again */
    r = cli({"--silent", work + "/again.cfg", "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", db});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(has("bin/lantern-view"));
    EXPECT_TRUE(has("doc/manual.txt"));
    EXPECT_FALSE(has("bin/lantern-convert"));
}

/* The README's route through rpm (a private database): the example takes
   --INSTALL_MODE=RPM and keeps it for its later runs; a repair puts back
   a removed file and leaves the changed settings as they are, with no
   .rpmnew; the uninstall names the settings it keeps, removes the key the
   package's function wrote, and leaves the folders no package owns. */
TEST_F(GuideProducts, TheRpmRouteInstallsRepairsAndRemoves)
{
    testutil::RpmWorld world;
    const std::string app = work + "/app";
    RunResult r = cli({"--silent",
                       answers("rpm.cfg", "EULA_ACCEPTED=yes\nEDITION=complete\nLICENCE_KEY=EF56-GH78\n"
                                          "RASK_INSTALL_DIR=" + app + "\n"),
                       "--TEMP_FOLDER", temp(), "--INSTALL_MODE=RPM", "--log_file", work + "/rpm.log"});
    ASSERT_EQ(0, r.status) << r.err << testutil::read_file(work + "/rpm.log");
    EXPECT_EQ("", r.err);
    for (const char *package : {"lantern-viewer", "lantern-docs", "lantern-convert"})
        EXPECT_EQ(0, world.rpm({"-q", package}).status) << package;
    EXPECT_TRUE(has("bin/lantern-convert"));
    EXPECT_EQ("key=EF56-GH78\n", testutil::read_file(app + "/licence.key"));
    EXPECT_NE(std::string::npos, testutil::read_file(app + "/uninstall/uninstall.ini").find("INSTALL_MODE=RPM"));

    testutil::write_file(app + "/etc/lantern.ini", "colours=256\n");
    ASSERT_EQ(0, unlink((app + "/bin/lantern-view").c_str()));
    r = cli({"--silent", answers("repair.cfg", "RASK_MODE=repair\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp(), "--log_file", work + "/rpm.log"});
    ASSERT_EQ(0, r.status) << r.err << testutil::read_file(work + "/rpm.log");
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(has("bin/lantern-view"));
    EXPECT_EQ("colours=256\n", testutil::read_file(app + "/etc/lantern.ini"));
    EXPECT_FALSE(has("etc/lantern.ini.rpmnew"));

    r = cli({"--silent", answers("uninstall.cfg", "RASK_MODE=uninstall\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp(), "--log_file", work + "/rpm.log"});
    ASSERT_EQ(0, r.status) << r.err << testutil::read_file(work + "/rpm.log");
    EXPECT_EQ("warning: " + app + "/etc/lantern.ini saved as " + app + "/etc/lantern.ini.rpmsave\n", r.err);
    EXPECT_NE(0, world.rpm({"-q", "lantern-viewer"}).status);
    EXPECT_FALSE(has("bin/lantern-view"));
    EXPECT_FALSE(has("licence.key"));
    EXPECT_TRUE(has("bin")) << "rpm removes only the folders its packages own";
}

/* The guide's test of the RPM route ("Testing an installer"), run as it
   stands in the folder of the built example: rpm sees only the database of
   the HOME it names, which the install fills and the uninstall empties. */
TEST_F(GuideProducts, TheGuidesRpmTestUsesADatabaseOfItsOwn)
{
    std::map<std::string, std::string> testing = guide_files("## Testing an installer");
    ASSERT_EQ(1u, testing.count("rpm-test.sh"));
    testutil::write_file(work + "/rpm-test.sh", testing["rpm-test.sh"]);
    RunOptions o;
    o.cwd = dir->path();
    RunResult r = testutil::run({"/bin/sh", work + "/rpm-test.sh"}, o);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("lantern-convert\nlantern-docs\nlantern-viewer\n0\n", r.out) << r.err;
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

    /* a modify with Enter at every prompt (the licence accepted) starts
       from the installed edition and changes nothing */
    r = cli({"--RASK_MODE=modify", "--RASK_INSTALL_DIR=" + app, "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR",
             work + "/db"},
            "yes\n\n\n\n\n");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find("[complete]")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Nothing to modify")) << r.out;
    EXPECT_TRUE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("bin/lantern-view"));
    EXPECT_TRUE(has("doc/manual.txt"));

    r = cli({"--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", work + "/db2"}, "no\n");
    EXPECT_EQ(4, r.status);
    EXPECT_EQ("Stopped: the licence was not accepted\n", r.err);
}

/* The graphical wizards: an install with nothing ticked keeps Next off on
   its products page; an install of the complete edition, a modify that
   starts from it and goes back to the basic edition, a repair, and the
   uninstall; an uninstall that finds nothing keeps Next off on its
   products page. */
TEST_F(GuideProducts, GraphicalInstallModifyAndUninstall)
{
    const std::string app = work + "/app", installer = dir->file("media/lantern_gui");
    const std::string common = " --NONRPM_DB_DIR " + work + "/db --log_file " + work + "/gui.log";
    /* a click in the tree's empty part gives it the focus; the first row,
       the viewer, unticked takes everything with it (the converter needs
       it): Return on the products page then goes nowhere */
    RunResult r = drive(installer, "Lantern Suite", shots_folder("guide_products_none_chosen"),
                        "--RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
                        {"Licence=alt+a", "Options", "Key=type:AB12-CD34", "Products=click:440,300 Home space",
                         "Products", "-"});
    EXPECT_EQ(0u, r.out.find("page Licence\npage Options\npage Key\npage Products\npage Products\nstatus="))
        << r.out << r.err;
    EXPECT_FALSE(has("bin/lantern-view"));

    r = drive(installer, "Lantern Suite", shots_folder("guide_products_install"),
                        "--TEMP_FOLDER " + temp() + common,
                        {"Licence=alt+a", "Options=alt+c Tab ctrl+a type:" + app, "Key=type:AB12-CD34", "Products",
                         "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Key\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out)
        << r.err;
    EXPECT_TRUE(has("bin/lantern-convert"));
    EXPECT_EQ("key=AB12-CD34\n", testutil::read_file(app + "/licence.key"));

    /* a modify taken as it starts, Next on every page, changes nothing */
    r = drive(installer, "Lantern Suite", shots_folder("guide_products_modify_nothing"),
              "--RASK_MODE=modify --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Licence=alt+a", "Options", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_TRUE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("bin/lantern-view"));
    EXPECT_TRUE(has("doc/manual.txt"));

    /* an install into the same folder has nothing to do: the products page
       says so and Return on it goes nowhere; on the way, the licence not
       accepted and a key not yet whole each hold Next with a line why */
    r = drive(installer, "Lantern Suite", shots_folder("guide_products_again"),
              "--TEMP_FOLDER " + temp() + common,
              {"Licence", "Licence=alt+a", "Options=alt+c Tab ctrl+a type:" + app, "Key=type:AB12-CD3", "Key=type:4",
               "Products", "Products", "-"});
    EXPECT_EQ(0u, r.out.find("page Licence\npage Licence\npage Options\npage Key\npage Key\npage Products\n"
                             "page Products\nstatus="))
        << r.out << r.err;

    r = drive(installer, "Lantern Suite", shots_folder("guide_products_modify"),
              "--RASK_MODE=modify --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Licence=alt+a", "Options=alt+a", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_FALSE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("bin/lantern-view"));

    ASSERT_EQ(0, unlink((app + "/bin/lantern-view").c_str()));
    r = drive(installer, "Lantern Suite", shots_folder("guide_products_repair"),
              "--RASK_MODE=repair --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Licence=alt+a", "Options", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_TRUE(has("bin/lantern-view"));
    EXPECT_FALSE(has("bin/lantern-convert"));

    r = drive(installer, "Lantern Suite", shots_folder("guide_products_uninstall"),
              "--RASK_MODE=uninstall --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Folder", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Folder\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_FALSE(has("bin/lantern-view"));
    EXPECT_FALSE(has("licence.key"));

    /* Return on the products page goes nowhere: the page is still there */
    r = drive(installer, "Lantern Suite", shots_folder("guide_products_nothing"),
              "--RASK_MODE=uninstall --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Folder", "Products", "Products", "-"});
    EXPECT_EQ(0u, r.out.find("page Folder\npage Products\npage Products\nstatus=")) << r.out << r.err;
}

/* A suite installed with the complete edition less its manual is neither
   edition: a modify in which the user only presses Enter (console) or Next
   (graphical) starts from "as installed" and adds nothing. */
TEST_F(GuideProducts, AModifyOfASetThatIsNoEditionKeepsIt)
{
    const std::string app = work + "/app";
    const std::string common = " --NONRPM_DB_DIR " + work + "/db --log_file " + work + "/gui.log";
    RunResult r = cli({"--silent",
                       answers("set.cfg", "EULA_ACCEPTED=yes\nEDITION=complete\nLICENCE_KEY=AB12-CD34\n"
                                          "COMPONENTS=lantern-viewer;lantern-convert\nRASK_INSTALL_DIR=" + app + "\n"),
                       "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", work + "/db"});
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_FALSE(has("doc/manual.txt"));

    r = cli({"--RASK_MODE=modify", "--RASK_INSTALL_DIR=" + app, "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", work + "/db"},
            "yes\n\n\n\n\n");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("[installed]")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Nothing to modify")) << r.out;

    r = drive(dir->file("media/lantern_gui"), "Lantern Suite", shots_folder("guide_products_modify_as_installed"),
              "--RASK_MODE=modify --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Licence=alt+a", "Options", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_FALSE(has("doc/manual.txt"));
    EXPECT_TRUE(has("bin/lantern-convert"));
    EXPECT_TRUE(has("bin/lantern-view"));
    /* the finish page says so too, as the summary does */
    EXPECT_EQ("Nothing to modify: the chosen components are installed already, and no other is.",
              last_value(testutil::read_file(work + "/gui.log"), "DONE_TEXT"));

    /* the tree lists what "as installed" leaves out, unticked: a tick on
       the manual adds it, and the finish page says what was added */
    r = drive(dir->file("media/lantern_gui"), "Lantern Suite", shots_folder("guide_products_modify_adds_manual"),
              "--RASK_MODE=modify --RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + common,
              {"Licence=alt+a", "Options", "Products=click:440,300 M space", "Summary", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_TRUE(has("doc/manual.txt"));
    EXPECT_TRUE(has("bin/lantern-convert"));
    EXPECT_EQ("Lantern Suite in " + app + " is changed. Added: Manual. Removed: none.",
              last_value(testutil::read_file(work + "/gui.log"), "DONE_TEXT"));
}

/* A silent run takes what the dialogs would offer where the answer file
   names nothing, and what they would take: a modify without an edition
   keeps what is installed (here neither edition); "installed" is a
   modify's answer, and an edition the dialog does not know is refused
   with the line the installer gives its own refusals, as is a folder that
   does not exist, the default one too; nothing changes. */
TEST_F(GuideProducts, ASilentRunTakesWhatTheDialogsWouldOfferAndTake)
{
    const std::string app = work + "/app", db = work + "/db";
    RunResult r = cli({"--silent",
                       answers("set.cfg", "EULA_ACCEPTED=yes\nEDITION=complete\nLICENCE_KEY=AB12-CD34\n"
                                          "COMPONENTS=lantern-viewer;lantern-convert\nRASK_INSTALL_DIR=" + app + "\n"),
                       "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", db});
    ASSERT_EQ(0, r.status) << r.err;
    r = cli({"--silent", answers("modify.cfg", "RASK_MODE=modify\nEULA_ACCEPTED=yes\nRASK_INSTALL_DIR=" + app + "\n"),
             "--TEMP_FOLDER", temp()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Nothing to modify")) << r.out;
    const std::string installed = testutil::read_file(db + "/korva_mvb_products.db");

    struct {
        std::string answers, says;
    } const refused[] = {
        {"EDITION=installed\nRASK_INSTALL_DIR=" + app + "\n",
         "Error: EDITION=installed is not an answer it takes: it takes basic or complete (and installed in a modify)"},
        {"RASK_MODE=modify\nEDITION=basik\nRASK_INSTALL_DIR=" + app + "\n",
         "Error: EDITION=basik is not an answer it takes: it takes basic or complete (and installed in a modify)"},
        {"EDITION=basic\nRASK_INSTALL_DIR=" + work + "/none\n",
         "Error: the answer file " + work + "/refused.cfg, line 4: RASK_INSTALL_DIR=" + work +
             "/none is not an answer it takes: it takes an existing folder (the question of options.xml, line 19); "
             "nothing is changed\n"},
        {"EDITION=basic\n",
         "Error: the answer file " + work + "/refused.cfg gives no RASK_INSTALL_DIR, and options.xml, line 35, sets it: "
         "RASK_INSTALL_DIR=/opt/lantern is not an answer it takes: it takes an existing folder (the question of "
         "options.xml, line 19); give RASK_INSTALL_DIR in the answer file; nothing is changed\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.answers);
        r = cli({"--silent", answers("refused.cfg", "EULA_ACCEPTED=yes\nLICENCE_KEY=AB12-CD34\n" + c.answers),
                 "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", db});
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(0u, r.err.find(c.says)) << r.err;
        EXPECT_EQ(installed, testutil::read_file(db + "/korva_mvb_products.db"));
    }
    EXPECT_FALSE(testutil::file_exists("/opt/lantern"));
}

/* The uninstall wizard given only the database: its folder page starts at
   the folder the database names, not at the default one, and says so. */
TEST_F(GuideProducts, TheUninstallFolderPageStartsWhereTheDatabaseSaysTheSuiteIs)
{
    const std::string app = work + "/app";
    RunResult r = cli({"--silent",
                       answers("basic.cfg", "EULA_ACCEPTED=yes\nEDITION=basic\nLICENCE_KEY=AB12-CD34\n"
                                            "RASK_INSTALL_DIR=" + app + "\n"),
                       "--TEMP_FOLDER", temp(), "--NONRPM_DB_DIR", work + "/db"});
    ASSERT_EQ(0, r.status) << r.err;
    r = drive(dir->file("media/lantern_gui"), "Lantern Suite", shots_folder("guide_products_uninstall_found"),
              "--RASK_MODE=uninstall --TEMP_FOLDER " + temp() + " --NONRPM_DB_DIR " + work + "/db --log_file " +
                  work + "/gui.log",
              {"Folder", "Products", "Summary", "Finish"});
    EXPECT_EQ("page Folder\npage Products\npage Summary\npage Finish\nstatus=0\n", r.out) << r.err;
    const std::string log = testutil::read_file(work + "/gui.log");
    /* the folder was found before the page was shown */
    const size_t moved = log.find("rask_tell_moved_folder: The suite is installed in " + app);
    ASSERT_NE(std::string::npos, moved) << log;
    EXPECT_LT(moved, log.find("the first page is shown")) << log;
    EXPECT_FALSE(has("bin/lantern-view"));
}

/* An edition whose COMPONENTS names what the media lack on this machine
   (the manual made for 32-bit machines only): the choice is refused with
   its line, and the graphical wizard ends there on the finish page with
   the reason, status 2, with nothing installed or recorded. */
TEST_F(GuideProducts, AnEditionThatNamesWhatTheMediaLackStopsTheGraphicalWizardAtTheChoice)
{
    testutil::TempDir other;
    std::map<std::string, std::string> changed = files;
    std::string &media_xml = changed["media.xml"];
    const std::string manual = "<Component id=\"2\" platform=\"ALL\">";
    ASSERT_NE(std::string::npos, media_xml.find(manual));
    media_xml.replace(media_xml.find(manual), manual.size(), "<Component id=\"2\" platform=\"KA32\">");
    ASSERT_EQ("", build_store(other, changed));
    const std::string media = other.file("media");
    mkdir(media.c_str(), 0755);
    ASSERT_EQ(0, symlink(dir->file("media/packages").c_str(), (media + "/packages").c_str()));
    testutil::write_file(media + "/license.txt", files["license.txt"]);
    testutil::write_file(media + "/lantern_gui",
                         testutil::read_file(INSTALLER_GUI) + testutil::read_file(other.file("out/header")), 0755);
    const std::string app = work + "/app";
    RunResult r = drive(media + "/lantern_gui", "Lantern Suite", shots_folder("guide_products_edition_refused"),
                        "--RASK_INSTALL_DIR=" + app + " --TEMP_FOLDER " + temp() + " --NONRPM_DB_DIR " + work +
                            "/db --log_file " + work + "/gui.log",
                        {"Licence=alt+a", "Options", "Key=type:AB12-CD34", "Finish"});
    EXPECT_EQ("page Licence\npage Options\npage Key\npage Finish\nstatus=2\n", r.out) << r.err;
    const std::string line = "COMPONENTS names what the suite does not have: lantern-docs; nothing is selected by it";
    EXPECT_NE(std::string::npos, testutil::read_file(shots_folder("guide_products_edition_refused") + "/run.err")
                                     .find("Error: " + line));
    EXPECT_EQ(line, last_value(testutil::read_file(work + "/gui.log"), "DONE_TEXT"));
    EXPECT_FALSE(has("bin/lantern-view"));
    EXPECT_FALSE(has("uninstall/uninstall.ini"));
}

/* ---- a value handed to a nested shell, sed and awk ---- */

/* An installer in dir whose components each run one of the guide's
   commands (the files named, from the section under heading) as their own
   installer, with the settings given; "" (a failure said) when the guide
   lacks one. dir gets "pkg" and "tmp". */
std::string guide_commands_suite(const testutil::TempDir &dir, const std::string &heading,
                                 std::initializer_list<const char *> names, const std::string &settings)
{
    std::map<std::string, std::string> files = guide_files(heading);
    mkdir(dir.file("pkg").c_str(), 0755);
    mkdir(dir.file("tmp").c_str(), 0700);
    testutil::write_file(dir.file("pkg/none.rpm"), "");
    const std::string where = "<RPMFileDir>" + dir.file("pkg") + "</RPMFileDir><NONRPMProductCode>none.rpm"
                              "</NONRPMProductCode>";
    std::string components;
    int id = 0;
    for (const char *name : names) {
        if (files.count(name) != 1) {
            ADD_FAILURE() << name << " is not in the guide's section " << heading;
            return "";
        }
        std::string command = files[name];
        command.erase(command.find_last_not_of('\n') + 1);
        /* the media file is XML: its text escapes what XML reads */
        std::string escaped;
        for (char c : command)
            escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        const std::string n = std::to_string(++id);
        components += "<Component id=\"" + n + "\" platform=\"ALL\"><Name>c" + n + "</Name><Abbr>c" + n + "</Abbr>" +
                      where + "<Installer>" + escaped + "</Installer><Data>0</Data><Selected>1</Selected></Component>";
    }
    return testutil::make_suite_installer(
        dir.path(),
        "<S><Product id=\"1\" platform=\"ALL\"><Name>Note</Name><Abbr>note</Abbr><Selected>1</Selected>" + where +
            components + "</Product></S>",
        settings);
}

/* The guide's installer commands that hand a property to a nested shell,
   to sed and to awk, run by the installer as the components' own, in one
   run: a value with quotes, a backslash, $(...), backquotes and ';'
   arrives whole in each file and runs nothing. */
TEST(GuideCommands, AValueReachesANestedShellSedAndAwkAsData)
{
    testutil::TempDir dir;
    mkdir(dir.file("target").c_str(), 0755);
    std::string program =
        guide_commands_suite(dir, "### Components with their own installer", {"installer.cmd", "sed.cmd", "awk.cmd"},
                             "NONRPM_DB_DIR=" + dir.file("db") + "\nIS_ROOT=yes\nSUITE_GUID=note-suite\n");
    ASSERT_FALSE(program.empty());
    const std::string mark = dir.file("M");
    const std::string note =
        "it's a \"note\" \\n \\ $(touch " + mark + ") `touch " + mark + "`; touch " + mark + " & <s/x/y/>";
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + dir.file("target") + "\nNOTE=" + note + "\n");
    RunResult r = testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("run.log"),
                                 "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"});
    EXPECT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
    EXPECT_EQ(note + "\n", testutil::read_file(dir.file("target/note.txt")));
    EXPECT_EQ("note: " + note + "\n", testutil::read_file(dir.file("target/sed.txt")));
    EXPECT_EQ(note + "\n", testutil::read_file(dir.file("target/awk.txt")));
    EXPECT_FALSE(testutil::file_exists(mark));
}

/* The guide's safe forms for values, run by the installer as components'
   own commands, one run per value: a value with &, \, |, quotes, $(...),
   backquotes, ';' and "\1" is put into a file's text by awk, printed by
   perl from its environment, by a shell behind runuser and by the code
   sh -s reads, each byte for byte; a value that begins with '-' too;
   nothing of either runs. */
TEST(GuideCommands, TheSafeFormsOfValuesDoTheirJob)
{
    if (geteuid() != 0 || access("/usr/sbin/runuser", X_OK) != 0)
        GTEST_SKIP() << "runuser's form needs root";
    testutil::TempDir dir;
    std::string program = guide_commands_suite(dir, "### Values in commands: the safe forms",
                                               {"replace.cmd", "perl.cmd", "runuser.cmd", "stdin.cmd"},
                                               "IS_ROOT=yes\nSUITE_GUID=forms-suite\n");
    ASSERT_FALSE(program.empty());
    const std::string mark = dir.file("M");
    int n = 0;
    for (const std::string &note : {"/opt/R&D \\1 & | \\ it's \"q\" $(touch " + mark + ") `touch " + mark +
                                        "`; touch " + mark + " @DIR@",
                                    std::string("-x & y")}) {
        SCOPED_TRACE(note);
        const std::string target = dir.file("target" + std::to_string(++n));
        mkdir(target.c_str(), 0755);
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nNOTE=" + note + "\nNONRPM_DB_DIR=" +
                                                      dir.file("db" + std::to_string(n)) + "\n");
        RunResult r = testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("run.log"),
                                     "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"});
        EXPECT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
        EXPECT_EQ("home=" + note + "\n", testutil::read_file(target + "/app.conf"));
        EXPECT_EQ(note + "\n", testutil::read_file(target + "/perl.txt"));
        EXPECT_EQ(note + "\n", testutil::read_file(target + "/runuser.txt"));
        EXPECT_EQ(note + "\n", testutil::read_file(target + "/stdin.txt"));
        EXPECT_FALSE(testutil::file_exists(mark));
    }
}

/* A silent run of an example's console program in dir from the given
   answers, with a temporary folder of its own (dir/runN); its log is
   *log (dir/runN.log). */
RunResult run_silently(const testutil::TempDir &dir, const std::string &program, const std::string &answers, int n,
                       std::string *log)
{
    const std::string run = dir.file("run" + std::to_string(n));
    *log = run + ".log";
    mkdir(run.c_str(), 0700);
    testutil::write_file(dir.file("answers.cfg"), answers);
    RunOptions o;
    o.cwd = dir.path();
    return testutil::run({program, "--silent", dir.file("answers.cfg"), "--TEMP_FOLDER", run, "--log_file", *log}, o);
}

/* The examples whose work writes one file into the install folder, run
   silently: given the folder dir/app, the file is there with its content
   and the run ends with 0; given none, nothing is written and the run
   ends with 2 and the example's reason. */
void expect_written_or_refused(const testutil::TempDir &dir, const std::string &program, const std::string &file,
                               const std::string &content)
{
    mkdir(dir.file("app").c_str(), 0755);
    struct {
        const char *answers;
        int status;
        const char *err;
    } cases[] = {
        {"RASK_INSTALL_DIR=${DIR}/app\n", 0, ""},
        {"# no folder\n", 2, "Error: no install folder is given; nothing is written; the log "},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        unlink(dir.file(file).c_str());
        std::string answers = c.answers, log;
        if (answers.find("${DIR}") != std::string::npos)
            answers.replace(answers.find("${DIR}"), 6, dir.path());
        RunResult r = run_silently(dir, program, answers, ++n, &log);
        EXPECT_EQ(c.status, r.status) << r.out << r.err << testutil::read_file(log);
        if (c.status == 0) {
            EXPECT_EQ("", r.err);
            EXPECT_EQ(content, testutil::read_file(dir.file(file)));
        } else {
            EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
            EXPECT_FALSE(testutil::file_exists(dir.file(file)));
        }
    }
}

/* ---- a shell function ---- */

/* The example of "Shell functions", run silently: given the folder, the
   function writes its file there and hands its path back; given none, it
   writes nothing and its reason ends the run. */
TEST(GuideShell, AFunctionReadsPropertiesAndHandsValuesBack)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_console_example(dir, "## Shell functions", "station_cli", &files));
    expect_written_or_refused(dir, dir.file("station_cli"), "app/station.conf", "name=north\n");
}

/* The same example with a script whose function ends the shell (exit 1):
   the sequence tests EXIT_CODE, and the run ends with 2 and a line that
   names the function, not with 0. */
TEST(GuideShell, AFunctionThatDoesNotReturnEndsTheRunWithTwo)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files = guide_files("## Shell functions");
    files["station.sh"] = "write_station() {\n    exit 1\n}\n";
    ASSERT_EQ("", build_store(dir, files));
    console_program(dir, "station_cli");
    std::string log;
    RunResult r = run_silently(dir, dir.file("station_cli"), "RASK_INSTALL_DIR=" + dir.file("app") + "\n", 1, &log);
    EXPECT_EQ(2, r.status) << r.out << r.err << testutil::read_file(log);
    EXPECT_NE(std::string::npos, r.err.find("Error: write_station of station.sh did not return (result 1)")) << r.err;
    EXPECT_FALSE(testutil::file_exists(dir.file("app/station.conf")));
}

/* ---- a C plug-in ---- */

/* The example of "C plug-ins", compiled with the guide's own line against
   the headers of include/rask/, packed and run silently: given the folder,
   the function writes its file there; given none, its reason ends the run
   with 2. */
TEST(GuidePlugin, TheLibraryIsCompiledPackedAndCalled)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files = guide_files("## C plug-ins");
    ASSERT_TRUE(files.count("gauge.c") && files.count("compile.sh"));
    for (const auto &f : files)
        testutil::write_file(dir.file(f.first), f.second);
    RunOptions c;
    c.cwd = dir.path();
    c.env["RASK_SOURCE"] = RASK_SOURCE_DIR;
    RunResult compiled = testutil::run({"/bin/sh", "compile.sh"}, c);
    ASSERT_EQ(0, compiled.status) << compiled.out << compiled.err;
    EXPECT_EQ("", compiled.err) << "the example compiles without a warning";
    ASSERT_EQ("", build_store(dir, files));
    console_program(dir, "gauge_cli");
    expect_written_or_refused(dir, dir.file("gauge_cli"), "app/gauge.conf", "units=metric\n");

    /* a function name misspelt in the step: the failure text names the
       library as it was packed, and why */
    std::map<std::string, std::string> misspelt = files;
    std::string &step = misspelt["measure.xml"];
    step.replace(step.find("func=\"gauge_write\""), 18, "func=\"gauge_writ\"");
    ASSERT_EQ("", build_store(dir, misspelt));
    console_program(dir, "misspelt_cli");
    std::string log;
    RunResult r = run_silently(dir, dir.file("misspelt_cli"), "RASK_INSTALL_DIR=" + dir.file("app") + "\n", 9, &log);
    EXPECT_EQ(2, r.status) << r.err << testutil::read_file(log);
    EXPECT_EQ(0u, r.err.find("Error: gauge_write of libgauge.so did not run (result -1) the C plug-in function "
                             "gauge_writ is not in its library libgauge.so (_internal_::libgauge.so): undefined "
                             "symbol: gauge_writ; the log "))
        << r.err;
}

/* Every CMD_OPTS_DEF of the guide takes the route (--INSTALL_MODE) and the
   database folder: a user told of --INSTALL_MODE=RPM is never refused. */
TEST(GuideOptions, EveryOptionListTakesTheRouteAndTheDatabase)
{
    std::istringstream in(testutil::read_file(std::string(RASK_SOURCE_DIR) + "/docs/packages.md"));
    int lists = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    CMD_OPTS_DEF=", 0) != 0)
            continue;
        ++lists;
        const std::string options = "," + line.substr(line.find('=') + 1) + ",";
        EXPECT_NE(std::string::npos, options.find(",INSTALL_MODE:v,")) << line;
        EXPECT_NE(std::string::npos, options.find(",NONRPM_DB_DIR:v,")) << line;
    }
    EXPECT_GE(lists, 2);
}

/* ---- a command as another user ---- */

/* The example of "Commands as another user", run by root silently: the
   shell function makes the folder for a throw-away user, and the command,
   run as that user, writes there; the folder owned by root stays closed
   to the user. */
TEST(GuideOtherUser, TheCommandWritesIntoTheFolderMadeForItsUser)
{
    if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0 || access("/bin/su", X_OK) != 0)
        GTEST_SKIP() << "needs root, su and useradd";
    testutil::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_console_example(dir, "## Commands as another user", "keeper_cli", &files));
    expect_every_bom_file(files, 6);
    const std::string user = "rask" + std::to_string(getpid()) + "keep";
    const std::string users = std::string(RASK_SOURCE_DIR) + "/scripts/test_users.sh";
    RunOptions add;
    add.input = "Pw" + std::to_string(getpid()) + "x\n";
    ASSERT_EQ(0, testutil::run({"/bin/sh", users, "add", user, dir.file("home")}, add).status);
    const std::string app = dir.file("app");
    mkdir(app.c_str(), 0755);
    mkdir(dir.file("tmp").c_str(), 0700);
    /* as root, no password: the guide says to leave it unset */
    testutil::write_file(dir.file("answers.cfg"), "RASK_INSTALL_DIR=" + app + "\nSERVICE_USER=" + user + "\n");
    RunOptions o;
    o.cwd = dir.path();
    RunResult r = testutil::run({dir.file("keeper_cli"), "--silent", dir.file("answers.cfg"), "--TEMP_FOLDER",
                                 dir.file("tmp"), "--log_file", dir.file("run.log")},
                                o);
    testutil::run({"/bin/sh", users, "remove", user});
    EXPECT_EQ(0, r.status) << r.out << r.err << testutil::read_file(dir.file("run.log"));
    EXPECT_EQ(user + "\n", testutil::read_file(app + "/data/owner"));
    struct stat st;
    ASSERT_EQ(0, stat(app.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0755u, st.st_mode & 07777);
}

/* ---- prerequisites ---- */

/* The example of "Prerequisites", run silently: with its folder there it
   passes the checks and goes on to its next step; without, the critical
   issue's full text is the run's reason, and the next step never runs. */
TEST(GuidePrerequisites, ACriticalIssueStopsTheRunAndAPassGoesOn)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_console_example(dir, "## Prerequisites", "beacon_cli", &files));
    expect_every_bom_file(files, 7);
    const std::string program = dir.file("beacon_cli");
    mkdir(dir.file("app").c_str(), 0755);
    struct {
        const char *folder;
        int status;
        const char *err;
    } cases[] = {
        {"app", 0, ""},
        {"missing", 2,
         "Error: Beacon needs an existing install folder: make it, or name another one in RASK_INSTALL_DIR; the log "},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        std::string log;
        RunResult r = run_silently(dir, program, "RASK_INSTALL_DIR=" + dir.file(c.folder) + "\n", ++n, &log);
        const std::string logged = testutil::read_file(log);
        EXPECT_EQ(c.status, r.status) << r.out << r.err << logged;
        if (c.status == 0) {
            EXPECT_EQ("", r.err);
            EXPECT_NE(std::string::npos, logged.find("\"BEACON_READY\" with value \"yes\"")) << logged;
        } else {
            EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
            EXPECT_EQ(std::string::npos, logged.find("BEACON_READY")) << logged;
        }
    }
}

/* The example's graphical wizard: an optional issue (the rules made for
   another system) is shown on its page and Next goes on; a critical one
   ends the run as on the console, with status 2 and the issue's text on
   the finish page and on standard error. */
TEST(GuidePrerequisites, TheGraphicalWizardShowsTheIssuesAndEndsOnACriticalOne)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files = guide_files("## Prerequisites");
    std::map<std::string, std::string> elsewhere = files;
    std::string &rules = elsewhere["prerequisites_prod_def.xml"];
    ASSERT_NE(std::string::npos, rules.find("list=\"DEBIAN;FEDORA\""));
    rules.replace(rules.find("list=\"DEBIAN;FEDORA\""), strlen("list=\"DEBIAN;FEDORA\""), "list=\"FEDORA\"");
    mkdir(dir.file("app").c_str(), 0755);
    struct {
        const char *name;
        const std::map<std::string, std::string> &files;
        const char *folder;
        std::vector<std::string> pages;
        const char *seen;
        const char *err; /* the start of standard error */
    } cases[] = {
        {"made for another system", elsewhere, "app", {"Issues", "Done"}, "page Issues\npage Done\nstatus=0\n", ""},
        {"no install folder", files, "missing", {"Done"}, "page Done\nstatus=2\n",
         "Error: Beacon needs an existing install folder: make it, or name another one in RASK_INSTALL_DIR; "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir at;
        ASSERT_EQ("", build_store(at, c.files));
        const std::string program = at.file("beacon_gui");
        testutil::write_file(program, testutil::read_file(INSTALLER_GUI) + testutil::read_file(at.file("out/header")),
                             0755);
        mkdir(at.file("tmp").c_str(), 0700);
        const std::string shots = shots_folder(std::string("guide_prerequisites_") + c.folder);
        RunResult r = drive(program, "Beacon", shots,
                            "--TEMP_FOLDER " + at.file("tmp") + " --log_file " + at.file("gui.log") +
                                " --RASK_INSTALL_DIR " + dir.file(c.folder),
                            c.pages);
        EXPECT_EQ(c.seen, r.out) << r.err << testutil::read_file(at.file("gui.log"));
        const std::string err = testutil::read_file(shots + "/run.err");
        EXPECT_EQ(0u, err.find(c.err)) << err;
        if (!*c.err) {
            EXPECT_EQ("", err);
        }
    }
}

/* The example of "Prerequisites the user may pass, free space and versions": the
   free-space rule stops the run with 2 when more is asked than the folder
   has; the optional version rule stops a silent run with 4 and its text
   unless the answer file passes it, and is asked on the terminal. */
TEST(GuidePrerequisites, FreeSpaceAndAVersionTheUserMayPass)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_console_example(dir, "## Prerequisites the user may pass, free space and versions", "lamp_cli", &files));
    expect_every_bom_file(files, 7);
    const std::string program = dir.file("lamp_cli");
    mkdir(dir.file("app").c_str(), 0755);
    const std::string folder = "RASK_INSTALL_DIR=" + dir.file("app") + "\n";
    struct {
        std::string answers;
        int status;
        const char *err;
    } cases[] = {
        {folder, 0, ""},
        {folder + "LAMP_SPACE_KB=999999999999\n", 2,
         "Error: Lamp needs more free space in its install folder: free some, or choose another folder; the log "},
        {folder + "LAMP_COREUTILS=999\n", 4,
         "Stopped: Lamp works best with a newer coreutils than this machine has (give LAMP_GO_ON=yes to go on all "
         "the same)"},
        {folder + "LAMP_COREUTILS=999\nLAMP_GO_ON=yes\n", 0, ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        std::string log;
        RunResult r = run_silently(dir, program, c.answers, ++n, &log);
        const std::string logged = testutil::read_file(log);
        EXPECT_EQ(c.status, r.status) << r.out << r.err << logged;
        EXPECT_EQ(c.status == 0, logged.find("\"LAMP_READY\" with value \"yes\"") != std::string::npos) << logged;
        if (c.status == 0)
            EXPECT_EQ("", r.err);
        else
            EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
    }
    /* on the terminal: the issue listed, the question asked */
    for (const char *answer : {"yes", "no"}) {
        SCOPED_TRACE(answer);
        const std::string run = dir.file("run" + std::to_string(++n));
        mkdir(run.c_str(), 0700);
        RunOptions o;
        o.cwd = dir.path();
        o.input = std::string(answer) + "\n";
        RunResult r = testutil::run({program, "--LAMP_COREUTILS=999", "--RASK_INSTALL_DIR=" + dir.file("app"),
                                     "--TEMP_FOLDER", run, "--log_file", run + ".log"},
                                    o);
        const std::string all = r.out + r.err;
        EXPECT_NE(std::string::npos, all.find("-- Lamp: An older coreutils")) << all;
        EXPECT_NE(std::string::npos, all.find("Install Lamp all the same (yes/no) [no]:")) << all;
        EXPECT_EQ(std::string(answer) == "yes" ? 0 : 4, r.status) << all << testutil::read_file(run + ".log");
    }
}

/* ---- an online install ---- */

/* The description and the download step of "Online installs", in an
   installer whose products list names the example's package file: the
   file comes from the tests' HTTP server on 127.0.0.1 and is installed
   once the signature utility passes it (also with PACKAGE_DIR given as
   "${ENGINE_DIR}/pkg", expanded as every product.ini value is), or with no
   utility named (then with the warning of plain http); a utility that
   refuses the file, one named that is not there, or a download that fails
   stops the run with status 2, a line that names the cause, and nothing
   installed. */
TEST(GuideOnline, TheExampleDownloadsChecksAndInstalls)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files = guide_files("## Online installs");
    ASSERT_TRUE(files.count("product.xml") && files.count("online.xml"));
    testutil::RpmWorld world;
    testutil::RpmSpec core;
    core.name = "core";
    core.prefixes = {"/opt/suite"};
    core.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}};
    const std::string built = world.build(core);
    const std::string served = dir.file("served");
    for (const std::string &d : {served, served + "/noarch"})
        mkdir(d.c_str(), 0755);
    testutil::write_file(served + "/noarch/core-1.0-1.noarch.rpm", testutil::read_file(built));
    std::istringstream sum(testutil::run({"/usr/bin/cksum", built}).out);
    std::string crc, size;
    sum >> crc >> size;
    std::string description = files["product.xml"];
    description.replace(description.find("SIZE"), 4, size);
    description.replace(description.find("CKSUM"), 5, crc);
    testutil::HttpServer server;
    ASSERT_TRUE(server.start(served, dir.file("requests"))) << "the test server did not start";

    const std::string media =
        "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr><Selected>1</Selected>"
        "<RPMFileDir>${PACKAGE_DIR}/noarch</RPMFileDir><NONRPMProductCode>core-1.0-1.noarch.rpm</NONRPMProductCode>"
        "<Component id=\"1\" platform=\"ALL\"><Name>Core</Name><Abbr>core</Abbr>"
        "<RPMFileDir>${PACKAGE_DIR}/noarch</RPMFileDir><NONRPMProductCode>core-1.0-1.noarch.rpm</NONRPMProductCode>"
        "<RPMProductCode>core</RPMProductCode><Version>1.0</Version><RPMProductRelease>1</RPMProductRelease>"
        "<RPMProductArch>noarch</RPMProductArch><Data>1</Data><Selected>1</Selected></Component></Product></S>";
    const char plain_http[] =
        "Warning: the package files are downloaded over plain http with no signature check: nothing stops a "
        "changed file (use an https download_url, or the package signature check)\n";
    const char passes[] = "#!/bin/sh\necho \"$@\" >> \"$0.calls\"\n";
    struct {
        const char *name;
        const char *utility; /* the utility's script; "" names one that is not there; null names none */
        bool engine_dir;     /* PACKAGE_DIR given below ${ENGINE_DIR} */
        const char *served_as;
        int status;
        const char *err; /* all of standard error, or the start of a line of it */
    } cases[] = {
        {"passes", passes, false, "/files", 0, ""},
        {"below ENGINE_DIR", passes, true, "/files", 0, ""},
        {"none named", nullptr, false, "/files", 0, plain_http},
        {"refuses", "#!/bin/sh\nexit 1\n", false, "/files", 2, "Error: the package file "},
        {"not there", "", false, "/files", 2,
         "Error: the package files could not be checked: the signature utility is not there"},
        {"download fails", passes, false, "/nothing", 2, "Error: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = dir.file(c.name), pkg = at + "/pkg", verify = at + "/verify";
        for (const std::string &d : {at, pkg, at + "/tmp"})
            mkdir(d.c_str(), 0700);
        testutil::write_file(pkg + "/product.xml", description);
        if (c.utility && *c.utility)
            testutil::write_file(verify, c.utility, 0755);
        std::string ini = "MEDIA_CONFIG_FILE=media.xml\nNONRPM_DB_DIR=" + at + "/db\nPACKAGE_DIR=" +
                          (c.engine_dir ? std::string("${ENGINE_DIR}/pkg") : pkg) + "\nIS_ROOT=yes\nSUITE_GUID=guide-online\n";
        if (c.utility)
            ini += "SIGNING_KORVA64=" + verify + "\nSIGNING_KA32=" + verify + "\n";
        const std::string program = testutil::make_installer(
            at, {{"sequence.ini", "_internal_:seq.xml:\n"},
                 {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"online.xml\" "
                             "action=\"init\"/></sequence>\n"},
                 {"online.xml", files["online.xml"]},
                 {"media.xml", media},
                 {"product.ini", ini}});
        testutil::write_file(at + "/answers.cfg", "RASK_INSTALL_DIR=" + at + "/app\n");
        RunOptions o;
        o.cwd = at;
        o.env["HOME"] = world.root();
        o.unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
        RunResult r = testutil::run({program, "--silent", at + "/answers.cfg", "--TEMP_FOLDER", at + "/tmp",
                                     "--log_file", at + "/run.log", "--INSTALL_MODE=NONRPM",
                                     "--download_url=" + server.url() + c.served_as},
                                    o);
        EXPECT_EQ(c.status, r.status) << r.err << testutil::read_file(at + "/run.log");
        if (c.status == 0) {
            EXPECT_EQ(c.err, r.err);
            EXPECT_EQ("#!/bin/sh\necho tool\n", testutil::read_file(at + "/app/bin/tool"));
        } else {
            EXPECT_NE(std::string::npos, ("\n" + r.err).find(std::string("\n") + c.err)) << r.err;
            EXPECT_FALSE(testutil::file_exists(at + "/app/bin/tool"));
        }
        if (c.utility && *c.utility && c.status == 0) {
            EXPECT_EQ("--rpm " + pkg + "/noarch/core-1.0-1.noarch.rpm --public-key /etc/rask/signing_public.key\n",
                      testutil::read_file(verify + ".calls"));
        }
        /* a refused download goes: no later run takes it unfetched */
        if (std::string(c.name) == "refuses") {
            EXPECT_FALSE(testutil::file_exists(pkg + "/noarch/core-1.0-1.noarch.rpm"));
        }
    }
    EXPECT_NE(std::string::npos, testutil::read_file(dir.file("requests")).find("/noarch/core-1.0-1.noarch.rpm"));
}

/* The example of "Shipped and downloaded packages in one suite": the media
   moved after they were made still install, fetching only what they lack;
   a download changed together with its checksum in the description
   installs nothing, not even the shipped package that goes in first. */
TEST(GuideMixed, MovedMediaInstallAndAChangedDownloadInstallsNothing)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_console_example(dir, "## Shipped and downloaded packages in one suite", "mixed_cli", &files));
    expect_every_bom_file(files, 6);
    ASSERT_TRUE(files.count("product.xml"));
    testutil::RpmWorld world;
    auto package = [&](const std::string &name) {
        testutil::RpmSpec spec;
        spec.name = name;
        spec.prefixes = {"/opt/mixed"};
        spec.files = {{"/opt/mixed/" + name + ".txt", name + "\n"}};
        return testutil::read_file(world.build(spec));
    };
    const std::string core = package("core"), extra = package("extra");
    std::string changed = extra;
    changed[changed.size() - 5] ^= 1;
    auto cksum = [&](const std::string &bytes, std::string *size) {
        testutil::write_file(dir.file("sum"), bytes);
        std::istringstream out(testutil::run({"/usr/bin/cksum", dir.file("sum")}).out);
        std::string crc;
        out >> crc >> *size;
        return crc;
    };
    /* the example downloads over plain http with no signature check */
    const std::string plain_http =
        "Warning: the package files are downloaded over plain http with no signature check: nothing stops a "
        "changed file (use an https download_url, or the package signature check)\n";
    struct {
        const char *name;
        const std::string &served; /* the extra package at the address */
        int status;
        const char *err; /* the start of the line after the warning */
    } cases[] = {
        {"moved media", extra, 0, ""},
        {"changed download", changed, 2, "Error: nothing is installed: the package file "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = dir.file(c.name), made = at + "/made", media = at + "/media", served = at + "/served";
        for (const std::string &d : {at, made, made + "/pkg", made + "/pkg/noarch", served, served + "/noarch",
                                     at + "/tmp"})
            mkdir(d.c_str(), 0700);
        testutil::write_file(served + "/noarch/extra-1.0-1.noarch.rpm", c.served);
        testutil::write_file(made + "/pkg/noarch/core-1.0-1.noarch.rpm", core);
        std::string description = files["product.xml"], size;
        for (const auto &f : {std::make_pair("CORE", &core), std::make_pair("EXTRA", &c.served)}) {
            std::string crc = cksum(*f.second, &size);
            description.replace(description.find(f.first + std::string("_CKSUM")), strlen(f.first) + 6, crc);
            description.replace(description.find(f.first + std::string("_SIZE")), strlen(f.first) + 5, size);
        }
        testutil::write_file(made + "/pkg/product.xml", description);
        testutil::write_file(made + "/mixed_cli", testutil::read_file(dir.file("mixed_cli")), 0755);
        /* the media are copied elsewhere after they were made */
        ASSERT_EQ(0, rename(made.c_str(), media.c_str()));
        testutil::HttpServer server;
        ASSERT_TRUE(server.start(served, at + "/requests")) << "the test server did not start";
        testutil::write_file(at + "/answers.cfg", "RASK_INSTALL_DIR=" + at + "/app\n");
        RunOptions o;
        o.cwd = at;
        o.env["HOME"] = world.root();
        o.unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
        RunResult r = testutil::run({media + "/mixed_cli", "--silent", at + "/answers.cfg", "--TEMP_FOLDER",
                                     at + "/tmp", "--log_file", at + "/run.log", "--INSTALL_MODE=NONRPM",
                                     "--NONRPM_DB_DIR=" + at + "/db", "--download_url=" + server.url() + "/files"},
                                    o);
        EXPECT_EQ(c.status, r.status) << r.err << testutil::read_file(at + "/run.log");
        /* only what the media lack is fetched */
        const std::string requests = testutil::read_file(at + "/requests");
        EXPECT_NE(std::string::npos, requests.find("/noarch/extra-1.0-1.noarch.rpm")) << requests;
        EXPECT_EQ(std::string::npos, requests.find("core-1.0-1")) << requests;
        if (c.status == 0) {
            EXPECT_EQ(plain_http, r.err);
            EXPECT_EQ("core\n", testutil::read_file(at + "/app/core.txt"));
            EXPECT_EQ("extra\n", testutil::read_file(at + "/app/extra.txt"));
        } else {
            EXPECT_EQ(plain_http.size(), r.err.find(c.err)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(media + "/pkg/noarch/extra-1.0-1.noarch.rpm of Extra is damaged: "))
                << r.err;
            /* nothing installed, nothing recorded */
            EXPECT_FALSE(testutil::file_exists(at + "/app/core.txt"));
            EXPECT_FALSE(testutil::file_exists(at + "/app/uninstall/uninstall.ini"));
            EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "cat \"$0\"/*.db 2>/dev/null", at + "/db"}).out);
        }
    }
}

/* ---- string tables ---- */

/* The example of "String tables", on the console: the question in
   English, and in German with --LANG=de_DE; the same package with a text
   the German table lacks is refused where it is built, naming it. */
TEST(GuideStringTables, TheExampleAsksInEitherLanguage)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_console_example(dir, "## String tables", "beacon_cli", &files));
    expect_every_bom_file(files, 8);
    struct {
        std::vector<std::string> options;
        const char *asked, *title;
    } cases[] = {
        {{}, "What is your name?", "Welcome to Beacon"},
        {{"--LANG=de_DE"}, "Wie heißen Sie?", "Willkommen bei Beacon"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        const std::string tmp = dir.file("tmp" + std::to_string(++n));
        mkdir(tmp.c_str(), 0700);
        std::vector<std::string> args = {dir.file("beacon_cli"), "--TEMP_FOLDER", tmp};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunOptions o;
        o.cwd = dir.path();
        o.input = "Ada\n";
        RunResult r = testutil::run(args, o);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.asked)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.title)) << r.out;
        EXPECT_EQ("", r.err);
    }
    std::map<std::string, std::string> lacking = files;
    const std::string line = "  <string name=\"T_QUESTION\">Wie heißen Sie?</string>\n";
    ASSERT_NE(std::string::npos, lacking["beacon_de.xml"].find(line));
    lacking["beacon_de.xml"].erase(lacking["beacon_de.xml"].find(line), line.size());
    testutil::TempDir other;
    EXPECT_NE(std::string::npos, build_store(other, lacking).find("ask.xml: line 5: ${T_QUESTION} has no text in the "
                                                                  "string tables of language de_DE"));
}

/* ---- conflicting software ---- */

/* The example of "Conflicting software", on the console: the old program
   that the non-RPM database records is found and shown under its
   heading; 0 (or a silent run's default) removes it, "no" (or COEX_PICK=no)
   declines with status 4 and leaves it. */
TEST(GuideCoex, TheConsoleFindsRemovesOrDeclines)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_both_examples(dir, "## Conflicting software", "harbour", &files));
    expect_every_bom_file(files, 11);
    struct {
        const char *answers; /* a silent run's answer file, or null */
        const char *input;
        int status;
        bool removed;
    } cases[] = {
        {nullptr, "0\n", 0, true},
        {nullptr, "no\n", 4, false},
        {"# the default answer\n", "", 0, true},
        {"COEX_PICK=no\n", "", 4, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string run = dir.file("run" + std::to_string(++n)), db = run + "-db", root = run + "-root";
        SCOPED_TRACE(std::string(c.answers ? c.answers : c.input));
        mkdir(run.c_str(), 0700);
        mkdir(root.c_str(), 0755);
        testutil::write_nonrpm_db(db, root, {{"harbour-old", "harbour-old-1.0-1.noarch.rpm", "Harbour 1.0"}});
        std::vector<std::string> argv = {dir.file("harbour_cli"), "--TEMP_FOLDER", run, "--NONRPM_DB_DIR", db,
                                         "--log_file", run + ".log"};
        if (c.answers) {
            testutil::write_file(run + ".cfg", c.answers);
            argv.insert(argv.end(), {"--silent", run + ".cfg"});
        }
        RunOptions o;
        o.cwd = dir.path();
        o.input = c.input;
        RunResult r = testutil::run(argv, o);
        EXPECT_EQ(c.status, r.status) << r.out << r.err << testutil::read_file(run + ".log");
        EXPECT_EQ(!c.removed, testutil::file_exists(root + "/opt-harbour-old/file"));
        if (!c.answers) {
            EXPECT_NE(std::string::npos,
                      r.out.find("This older program is removed before Harbour is installed:\n    Harbour 1.0"))
                << r.out;
        }
        if (c.status == 4)
            EXPECT_EQ("Stopped: the removal of the conflicting software was declined\n", r.err);
        else
            EXPECT_EQ("", r.err);
    }
}

/* The graphical wizard of the same example: the page lists the old
   program under its heading, and the installation page removes it once
   Install is pressed; a second run finds nothing and shows no page of
   conflicting software. */
TEST(GuideCoex, TheGraphicalPageShowsAndTheWorkRemoves)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files;
    ASSERT_EQ("", build_both_examples(dir, "## Conflicting software", "harbour", &files));
    const std::string db = dir.file("db"), root = dir.file("root");
    mkdir(root.c_str(), 0755);
    testutil::write_nonrpm_db(db, root, {{"harbour-old", "harbour-old-1.0-1.noarch.rpm", "Harbour 1.0"}});
    const std::string common = " --NONRPM_DB_DIR " + db + " --log_file " + dir.file("gui.log");
    mkdir(dir.file("run1").c_str(), 0700);
    RunResult r = drive(dir.file("harbour_gui"), "Harbour", shots_folder("guide_coex"),
                        "--TEMP_FOLDER " + dir.file("run1") + common, {"Conflicting software", "Ready", "Finish"});
    EXPECT_EQ("page Conflicting software\npage Ready\npage Finish\nstatus=0\n", r.out)
        << r.err << testutil::read_file(dir.file("gui.log"));
    EXPECT_FALSE(testutil::file_exists(root + "/opt-harbour-old/file"));

    mkdir(dir.file("run2").c_str(), 0700);
    r = drive(dir.file("harbour_gui"), "Harbour", shots_folder("guide_coex_none"),
              "--TEMP_FOLDER " + dir.file("run2") + common, {"Ready", "Finish"});
    EXPECT_EQ("page Ready\npage Finish\nstatus=0\n", r.out) << r.err;

    /* a modify passes over the step by its condition: the step list does
       not name it (three steps counted) */
    const std::string db2 = dir.file("db2"), root2 = dir.file("root2");
    mkdir(root2.c_str(), 0755);
    testutil::write_nonrpm_db(db2, root2, {{"harbour-old", "harbour-old-1.0-1.noarch.rpm", "Harbour 1.0"}});
    mkdir(dir.file("run3").c_str(), 0700);
    const std::string log = dir.file("modify.log");
    r = drive(dir.file("harbour_gui"), "Harbour", shots_folder("guide_coex_modify"),
              "--RASK_MODE=modify --TEMP_FOLDER " + dir.file("run3") + " --NONRPM_DB_DIR " + db2 + " --log_file " + log,
              {"Ready", "Finish"});
    EXPECT_EQ("page Ready\npage Finish\nstatus=0\n", r.out) << r.err;
    EXPECT_NE(std::string::npos, testutil::read_file(log).find("key \"TOTAL_STEPS\" with value \"3\""));
    EXPECT_TRUE(testutil::file_exists(root2 + "/opt-harbour-old/file"));
}

/* ---- a layer ---- */

/* The example of "Layers and languages": the installers in a folder of
   their own, the layer package beside it. The console shows the layer's
   screen after the welcome, in German with --LANG=de_DE; the graphical
   wizard (a sequence named gui_light_sequence.xml) shows its page, whose
   step is in the list, and passes over the console's behaviour without a
   word. */
class GuideLayer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::map<std::string, std::string> files;
        ASSERT_EQ("", build_both_examples(dir, "## Layers and languages", "light", &files));
        expect_every_bom_file(files, 8);
        mkdir(dir.file("out-notes").c_str(), 0755);
        RunOptions at;
        at.cwd = dir.path();
        RunResult r = testutil::run({INSTALLER_CLI, "--__create__", "notes.list", "--tmp_dir", "out-notes"}, at);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        testutil::write_file(dir.file("notes.layer"), testutil::read_file(dir.file("out-notes/header")));
        mkdir(dir.file("media").c_str(), 0755);
        for (const char *program : {"light_cli", "light_gui"})
            ASSERT_EQ(0, rename(dir.file(program).c_str(), dir.file(std::string("media/") + program).c_str()));
    }

    std::string run_folder()
    {
        const std::string run = dir.file("run" + std::to_string(++runs));
        mkdir(run.c_str(), 0700);
        return run;
    }

    testutil::TempDir dir;
    int runs = 0;
};

/* The layer built once more with its installer (check.list): the packaging
   mode checks its behaviours against the wizard, and refuses one whose
   sequence misspells the graphical wizard's id. */
TEST_F(GuideLayer, BuiltWithItsWizardTheLayerIsChecked)
{
    std::map<std::string, std::string> files = guide_files("## Layers and languages");
    ASSERT_TRUE(files.count("check.list"));
    RunOptions at;
    at.cwd = dir.path();
    mkdir(dir.file("out-check").c_str(), 0755);
    RunResult r = testutil::run({INSTALLER_CLI, "--__create__", "check.list", "--tmp_dir", "out-check"}, at);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::string notes = files["notes.xml"];
    const std::string named = "sequence=\"gui_light\"";
    ASSERT_NE(std::string::npos, notes.find(named));
    notes.replace(notes.find(named), named.size(), "sequence=\"gui_light_sequence\"");
    testutil::write_file(dir.file("notes.xml"), notes);
    r = testutil::run({INSTALLER_CLI, "--__create__", "check.list", "--tmp_dir", "out-check"}, at);
    EXPECT_EQ(2, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("notes.xml: line 19: the behaviour for step welcome runs in \"gui_light_sequence\", which "
                         "names no wizard of the package (cli_inst, silent_inst, cli_uninst or silent_uninst (the "
                         "console), gui_light): it would never run, and its pages would not be shown"))
        << r.err;
}

TEST_F(GuideLayer, TheConsoleShowsTheLayerInTheLanguageOfLang)
{
    struct {
        const char *option;
        const char *title;
        const char *text;
    } cases[] = {
        {"--LANG=de_DE", "Versionshinweise", "Lighthouse 2 \xc3\xbc" "bernimmt die Einstellungen"},
        {nullptr, "Release notes", "Lighthouse 2 keeps the settings"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> argv = {dir.file("media/light_cli"), "--TEMP_FOLDER", run_folder()};
        if (c.option)
            argv.push_back(c.option);
        RunOptions o;
        o.cwd = dir.path();
        o.unset = {"LANG", "LC_ALL", "LC_CTYPE"};
        RunResult r = testutil::run(argv, o);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        const size_t welcome = r.out.find("Welcome to Lighthouse");
        EXPECT_NE(std::string::npos, welcome) << r.out;
        EXPECT_LT(welcome, r.out.find(c.title)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.text)) << r.out;
    }
}

TEST_F(GuideLayer, TheGraphicalWizardShowsTheLayerPageInGerman)
{
    const std::string shots = shots_folder("guide_layer_de");
    RunResult r = drive(dir.file("media/light_gui"), "Lighthouse", shots,
                        "--TEMP_FOLDER " + run_folder() + " --LANG=de_DE --log_file " + dir.file("gui.log"),
                        {"Welcome", "Notes", "Finish"});
    const std::string log = testutil::read_file(dir.file("gui.log"));
    EXPECT_EQ("page Welcome\npage Notes\npage Finish\nstatus=0\n", r.out) << r.err << log;
    /* the console's behaviour is not read: no warning about its dialog */
    EXPECT_EQ("", testutil::read_file(shots + "/run.err"));
    EXPECT_NE(std::string::npos, log.find("found localized strings for layer for LANG 'de_DE'")) << log;
}

/* ---- languages and help ---- */

/* What "Languages and help" says: --help prints help.msg even when the
   package's product.ini sets LANG; a refused option prints the help of
   that language. */
TEST(GuideLanguages, HelpIsTheDefaultOneAndALanguageOnlyAfterARefusedOption)
{
    testutil::TempDir dir;
    const std::string program = testutil::make_installer(
        dir.path(), {{"help.msg", "usage"},
                     {"help_de_DE.msg", "Aufruf"},
                     {"product.ini", "LANG=de_DE\nCMD_OPTS_DEF=help:e,TEMP_FOLDER:v\n"}});
    RunOptions o;
    o.cwd = dir.path();
    RunResult r = testutil::run({program, "--help", "--log_disable"}, o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("usage\n", r.out);
    r = testutil::run({program, "--unknown", "--log_disable"}, o);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Aufruf\n", r.out);
    EXPECT_EQ("Error: invalid option -- unknown\n", r.err);
}

/* ---- an upgrade ---- */

/* The rule of "What the RPM route runs", run by the sample suite's
   coexistence step in a silent install, and removed in a later step: the
   older version's package is removed, a newer one is left alone. */
TEST(GuideUpgrade, TheRuleRemovesTheOlderVersionOnly)
{
    testutil::TempDir dir;
    std::map<std::string, std::string> files = guide_files("## What the RPM route runs");
    ASSERT_TRUE(files.count("coex.xml"));
    const std::string db = dir.file("db");
    testutil::write_nonrpm_db(db, dir.path(),
                              {{"lantern-view", "lantern-view-1.5-1.noarch.rpm", "Lantern viewer"},
                               {"lantern-tools", "lantern-tools-2.1-1.noarch.rpm", "Lantern tools"}});
    const std::string program = testutil::make_installer(
        dir.path(),
        {{"product.ini", "IS_RPM=no\nIS_ROOT=yes\nstep=Step\n"},
         {"sequence.ini", "_internal_:main.xml:\n"},
         {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"coex_step.xml\" "
                      "action=\"coex\"><next call=\"last\"/></module><module id=\"last\" name=\"Done\" component=\"_internal_\" file=\"end.xml\" "
                      "action=\"end\"/></sequence>"},
         /* the removal, as the sample's products.xml runs it before the install loop */
         {"end.xml", "<module><interface/><behavior><action id=\"end\" type=\"built_in\" func=\"coex_diag_act\">"
                     "<next call=\"_finish_\"/></action></behavior></module>"},
         {"coex_step.xml", testutil::read_file(std::string(RASK_SOURCE_DIR) + "/examples/suite/coex_step.xml")},
         {"coex.xml", files["coex.xml"]}});
    testutil::write_file(dir.file("answers.cfg"), "# the rule's choice\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    RunResult r = testutil::run({program, "--silent", dir.file("answers.cfg"), "--TEMP_FOLDER", dir.file("tmp"),
                                 "--log_file", dir.file("run.log"), "--nonrpm_db_dir", db});
    EXPECT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
    EXPECT_FALSE(testutil::file_exists(dir.file("opt-lantern-view/file")));
    EXPECT_TRUE(testutil::file_exists(dir.file("opt-lantern-tools/file")));
}

} // namespace
