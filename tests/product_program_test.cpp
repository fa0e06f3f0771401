/* The product set in the built installer: the console tool-selection
   dialog and the summary on a pseudo-terminal, the architecture branches on
   a 32-bit personality, the disk-space figure against a tmpfs that is too
   small, and installed packages in a private rpm database. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "package.h"
#include "terminal.h"
#include "testutil.h"

namespace {

using testutil::PackageFile;
using testutil::RunOptions;
using testutil::RunResult;

/* A one-module wizard: the given actions in a row, then the dump of every
   property into DUMP_FILE by a shell function, then the end. */
std::vector<PackageFile> wizard(const std::string &behavior, const std::string &interface = "")
{
    // The four files make the smallest wizard the installer runs. sequence.ini names seq.xml,
    // whose start module loads main.xml at the action "init", so the caller's behavior must define
    // an action with id "init" and must in the end call "dump". "dump" runs dump.sh's function and
    // then goes to _finish_. dump.sh writes every ZE_ shell variable to the path in ZE_DUMP_FILE,
    // and installer() puts DUMP_FILE into product.ini.
    return {
        {"sequence.ini", "_internal_:seq.xml:\n"},
        {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" action=\"init\"/>"
                    "</sequence>\n"},
        {"main.xml", "<module><interface>" + interface + "</interface><behavior>" + behavior +
                         "<action id=\"dump\" type=\"plugin_sh\" component=\"_internal_\" file=\"dump.sh\" "
                         "func=\"dump\"><next call=\"_finish_\"/></action></behavior></module>\n"},
        {"dump.sh", "dump() { set | grep '^ZE_' > \"$ZE_DUMP_FILE\"; }\n"},
    };
}

// Reads the dump back into a map keyed by the name without its ZE_ prefix. For example, the line
// ZE_TSD_INSTALL_TYPE='all' becomes props["TSD_INSTALL_TYPE"] = "all".
std::map<std::string, std::string> read_dump(const std::string &path)
{
    std::map<std::string, std::string> props;
    std::string text = testutil::read_file(path);
    size_t from = 0;
    // Splits on newlines. A last line without a trailing newline is still read: npos makes substr
    // run to the end and moves from to text.size(), which ends the loop.
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        from = nl == std::string::npos ? text.size() : nl + 1;
        size_t eq = line.find('=');
        // On a line shorter than three characters, compare simply fails to match, so empty and
        // short lines are skipped along with lines that have no '='.
        if (line.compare(0, 3, "ZE_") != 0 || eq == std::string::npos)
            continue;
        /* the shell quotes values: 'value' */
        std::string value = line.substr(eq + 1);
        // Only one pair of surrounding single quotes is stripped. Unquoted values stay as printed,
        // and escapes inside the quotes are kept as the shell wrote them.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        // The key is the text between the prefix and the first '='. For ZE_FREE_MB=2 the '=' is at
        // index 10, so substr(3, 10 - 3) gives "FREE_MB". A repeated name overwrites the earlier
        // value.
        props[line.substr(3, eq - 3)] = value;
    }
    return props;
}

// Each test gets a fresh temporary directory. The helpers write media XML with dummy package
// files, package the wizard into an installer and run it silently, all inside that directory.
class Program : public ::testing::Test {
  protected:
    // rpms/ must exist before component() or product_package() write package files into it. The
    // result of mkdir is not checked.
    void SetUp() override { mkdir(dir.file("rpms").c_str(), 0755); }

    /* The media configuration's components, with package files in rpms/. */
    std::string component(int id, const std::string &abbr, const std::string &name, const std::string &extra = "",
                          const std::string &attrs = "platform=\"ALL\"")
    {
        // Writes a dummy package file, so the NONRPMProductCode written below names a file that
        // really exists in RPMFileDir.
        testutil::write_file(dir.file("rpms/" + abbr + ".rpm"), "payload");
        // attrs defaults to platform="ALL"; tests pass their own platform, depend or core
        // attributes in its place. extra goes last inside the element, for example
        // <Data>30</Data><Selected>1</Selected>.
        return "<Component id=\"" + std::to_string(id) + "\" " + attrs + "><Name>" + name + "</Name><Abbr>" + abbr +
               "</Abbr><RPMFileDir>" + dir.file("rpms") + "</RPMFileDir><NONRPMProductCode>" + abbr +
               ".rpm</NONRPMProductCode>" + extra + "</Component>";
    }

    /* A product's own package fields, with its package file in rpms/. */
    std::string product_package(const std::string &abbr)
    {
        testutil::write_file(dir.file("rpms/" + abbr + ".rpm"), "payload");
        // These are the same package fields as a component's, but for the product element itself,
        // so the product also has an existing file under rpms/.
        return "<RPMFileDir>" + dir.file("rpms") + "</RPMFileDir><NONRPMProductCode>" + abbr + ".rpm</NONRPMProductCode>";
    }

    // Takes files by value, so appending media.xml and product.ini leaves the caller's vector
    // unchanged.
    std::string installer(std::vector<PackageFile> files, const std::string &media)
    {
        files.push_back({"media.xml", media});
        // texts is read here. Any test that appends messages to texts must do so before it calls
        // installer(), as ArchitectureBranches does.
        files.push_back({"product.ini", "MEDIA_CONFIG_FILE=media.xml\nNONRPM_DB_DIR=" + dir.file("db") +
                                            "\nDUMP_FILE=" + dir.file("dump") + "\nback=b\nhelp=h\nquit=q\n" +
                                            texts});
        return testutil::make_installer(dir.path(), files);
    }

    // prefix goes before the program and must be a wrapper that execs it, such as setarch or
    // unshare. extra goes after the fixed options. opts is a copy, and its cwd is always replaced
    // by the test directory.
    RunResult silent(const std::string &program, std::vector<std::string> prefix = {}, RunOptions opts = {},
                     std::vector<std::string> extra = {})
    {
        // The answer file is rewritten on every call. It only sets the install directory, to
        // target/ in the test directory.
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + dir.file("target") + "\n");
        std::vector<std::string> argv = prefix;
        for (const std::string &a : {program, std::string("--silent"), dir.file("answers"), std::string("--log_file"),
                                     dir.file("run.log"), std::string("--TEMP_FOLDER"), dir.file("tmp")})
            argv.push_back(a);
        argv.insert(argv.end(), extra.begin(), extra.end());
        opts.cwd = dir.path();
        return testutil::run(argv, opts);
    }

    testutil::TempDir dir;
    // These are the dialog and summary strings the installer substitutes. The console test matches
    // them word for word, for example "[some]" and "Disk space needed:".
    std::string texts =
        "tool_selection_product_level_title=Choose products\n"
        "tool_selection_component_level_title=Choose components\n"
        "tool_selection_none_install_type=nothing\n"
        "tool_selection_full_install_type=all\n"
        "tool_selection_custom_install_type=some\n"
        "tool_selection_dialog_mandatory= (always)\n"
        "tool_selection_space_req=Disk space needed:\n"
        "tool_selection_dep_desc=Also changed by dependencies: ${DEP_INFO}\n"
        "summary_inst_loc=Install into\nsummary_components=Products\nsummary_inst_mode=Install method\n";
};

// Drives the tool-selection dialog on a pseudo-terminal: product level, component level, a
// dependency that pulls in a component of another product, and then the summary.
TEST_F(Program, ConsoleToolSelectionAndSummary)
{
    // edcore (30MB) starts selected. edplug (20MB) depends on 2.1, which is Viewer core (10MB). So
    // ticking edplug gives 30 + 20 + 10 = 60MB.
    std::string media =
        "<Suite><Name>Office</Name>"
        "<Product id=\"1\" platform=\"ALL\"><Name>Editor</Name>" +
        component(1, "edcore", "Editor core", "<Data>30</Data><Selected>1</Selected>") +
        component(2, "edplug", "Editor plug-ins", "<Data>20</Data>", "platform=\"ALL\" depend=\"2.1\"") +
        "</Product><Product id=\"2\" platform=\"ALL\"><Name>Viewer</Name>" +
        component(1, "vwcore", "Viewer core", "<Data>10</Data>") + "</Product></Suite>";
    // "1. Done" is a fixed first line, and the numbered entries come from TSD_TEXT. The answer is
    // checked against the list 1;${TSD_VAL_LIST}, and an answer outside it prints "Not a choice".
    std::string dialogs =
        "<dialog id=\"tsd\" clear_screen=\"false\"><title text=\"${TSD_TITLE}\"/>"
        "<question id=\"1\" type=\"list\"><list type=\"num\"><line id=\"1\" text=\"Done\"/></list></question>"
        "<question id=\"2\" type=\"simple\" text=\"${TSD_TEXT}\"/>"
        "<input text=\"Choice\"><validation type=\"list\" list=\"1;${TSD_VAL_LIST}\" invert=\"true\" "
        "err=\"Not a choice\"/></input></dialog>"
        "<dialog id=\"summary\" clear_screen=\"false\"><title text=\"Summary\"/>"
        "<description text=\"${SUMMARY_INFO}\"/></dialog>";
    // act handles the last answer and sets TSD_TODO. Until TSD_TODO is "finish" it shows tsd and
    // comes back to act. After that the run goes through fill, sum, the summary dialog with exit
    // code 0, and dump.
    std::string behavior =
        testutil::builtin_action("init", "rask_init_products_list", "reindex") + testutil::builtin_action("reindex", "rask_reindex_products_list", "act") +
        "<action id=\"act\" type=\"built_in\" func=\"rask_tool_selection_dialog_act\">"
        "<next condition=\"${TSD_TODO} = finish\" call=\"fill\"/><next call=\"show\"/></action>"
        "<action id=\"show\" type=\"dialog\" call=\"tsd\"><next call=\"act\"/></action>" +
        testutil::builtin_action("fill", "rask_fill_abbr_var", "sum") + testutil::builtin_action("sum", "rask_set_summary_text", "end") +
        "<action id=\"end\" type=\"dialog\" call=\"summary\"><set property=\"RASK_EXIT_CODE\" value=\"0\"/>"
        "<next call=\"dump\"/></action>";
    std::string program = installer(wizard(behavior, dialogs), media);
    // The --RASK_INSTALL_DIR given on the command line is the location the summary shows later.
    testutil::Pty p({program, "--log_file", dir.file("run.log"), "--RASK_INSTALL_DIR", "/opt/office",
                     "--TEMP_FOLDER", dir.file("tmp")},
                    dir.path());
    ASSERT_TRUE(p.expect("Choose products")) << p.seen();
    ASSERT_TRUE(p.expect("1. Done"));
    // Editor is shown as [some] because only one of its two components is preselected. Viewer has
    // none selected, so it is [nothing].
    ASSERT_TRUE(p.expect("2. Editor [some]")) << p.seen();
    ASSERT_TRUE(p.expect("3. Viewer [nothing]"));
    // At first only edcore's 30MB counts.
    ASSERT_TRUE(p.expect("Disk space needed:     30MB"));
    ASSERT_TRUE(p.expect("Choice: "));
    // The entries are 1 Done, 2 Editor and 3 Viewer, so 7 is rejected and the prompt repeats.
    p.send("7\n");
    ASSERT_TRUE(p.expect("Not a choice")) << p.pending();
    ASSERT_TRUE(p.expect("Choice: "));
    p.send("2\n");
    // At component level, 2 is the product line and 3 and 4 are its indented components.
    ASSERT_TRUE(p.expect("Choose components")) << p.pending();
    ASSERT_TRUE(p.expect("2. [x] Editor"));
    ASSERT_TRUE(p.expect("3.     [x] Editor core"));
    ASSERT_TRUE(p.expect("4.     [ ] Editor plug-ins"));
    ASSERT_TRUE(p.expect("Choice: "));
    // Ticking edplug pulls in Viewer core from the other product. The figure becomes 60MB and the
    // dependency text names Viewer core.
    p.send("4\n");
    ASSERT_TRUE(p.expect("4.     [x] Editor plug-ins")) << p.pending();
    ASSERT_TRUE(p.expect("Disk space needed:     60MB"));
    ASSERT_TRUE(p.expect("Also changed by dependencies:"));
    ASSERT_TRUE(p.expect("Viewer core")) << p.seen();
    ASSERT_TRUE(p.expect("Choice: "));
    // At component level, "1" goes back to the product level, where both products are now fully
    // chosen.
    p.send("1\n");
    ASSERT_TRUE(p.expect("2. Editor [all]")) << p.pending();
    ASSERT_TRUE(p.expect("3. Viewer [all]"));
    ASSERT_TRUE(p.expect("Choice: "));
    // At product level, "1" ends the dialog: TSD_TODO becomes finish and the run goes on to the
    // summary.
    p.send("1\n");
    ASSERT_TRUE(p.expect("Summary")) << p.pending();
    ASSERT_TRUE(p.expect("Install into:"));
    ASSERT_TRUE(p.expect("/opt/office"));
    ASSERT_TRUE(p.expect("Products:"));
    /* the product's size with what its choice pulls in, at the right margin
       of 80 columns */
    std::string editor = "    Editor" + std::string(80 - 10 - 9, ' ') + "     60MB";
    // "    Editor" takes 10 columns and the size field "     60MB" takes 9. The padding of 80 - 10
    // - 9 = 61 spaces puts the size at column 80.
    ASSERT_TRUE(p.expect(editor)) << p.pending();
    ASSERT_TRUE(p.expect("        Editor core"));
    ASSERT_TRUE(p.expect("        Editor plug-ins"));
    ASSERT_TRUE(p.expect("    Viewer" + std::string(80 - 10 - 9, ' ') + "     10MB"));
    ASSERT_TRUE(p.expect("Install method:"));
    ASSERT_TRUE(p.expect("NONRPM"));
    ASSERT_TRUE(p.expect("Disk space needed:     60MB"));
    EXPECT_EQ(0, p.wait()) << p.pending();
    auto props = read_dump(dir.file("dump"));
    // Each abbr is prefixed by ';', in suite order, with one entry for each chosen component.
    EXPECT_EQ(";edcore;edplug;vwcore", props["PRODUCTS_ABBR_TO_INSTALL"]);
    EXPECT_EQ("all", props["TSD_INSTALL_TYPE"]);
}

// Stdin holds only "2\n": it opens a product's component level and then ends. The dialog must give
// up with a nonzero status instead of prompting forever.
TEST_F(Program, ConsoleDialogEndsAtEndOfInput)
{
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>P</Name>" +
                        component(1, "a", "A") + "</Product><Product id=\"2\" platform=\"ALL\"><Name>Q</Name>" + component(1, "b", "B") + "</Product></S>";
    std::string dialogs = "<dialog id=\"tsd\" clear_screen=\"false\"><title text=\"${TSD_TITLE}\"/>"
                          "<question id=\"2\" type=\"simple\" text=\"${TSD_TEXT}\"/><input text=\"Choice\">"
                          "<validation type=\"list\" list=\"1;${TSD_VAL_LIST}\" invert=\"true\" err=\"No\"/>"
                          "</input></dialog>";
    std::string behavior =
        testutil::builtin_action("init", "rask_init_products_list", "reindex") + testutil::builtin_action("reindex", "rask_reindex_products_list", "act") +
        "<action id=\"act\" type=\"built_in\" func=\"rask_tool_selection_dialog_act\">"
        "<next condition=\"${TSD_TODO} = finish\" call=\"dump\"/><next call=\"show\"/></action>"
        "<action id=\"show\" type=\"dialog\" call=\"tsd\"><next call=\"act\"/></action>";
    std::string program = installer(wizard(behavior, dialogs), media);
    RunOptions opts;
    opts.input = "2\n";
    opts.cwd = dir.path();
    RunResult r = testutil::run({program, "--log_file", dir.file("run.log"), "--TEMP_FOLDER", dir.file("tmp")}, opts);
    EXPECT_NE(0, r.status) << r.out;
    // The run ends on its own, before the runner's time limit, so end of input does not leave the
    // prompt looping.
    EXPECT_FALSE(r.timed_out);
}

/* The same package on this machine and on a 32-bit personality. */
TEST_F(Program, ArchitectureBranches)
{
    // v32 and v64 share ArchGroup Tool with platforms KA32 and KORVA64. lib64 is KORVA64 only and
    // doc is ALL. All four start selected.
    std::string media =
        "<S><Product id=\"1\" platform=\"ALL\"><Name>P</Name><Abbr>p</Abbr>" + product_package("p") +
        component(1, "v32", "Tool 32", "<ArchGroup>Tool</ArchGroup><Selected>1</Selected>",
                  "platform=\"KA32\"") +
        component(2, "v64", "Tool 64", "<ArchGroup>Tool</ArchGroup><Selected>1</Selected>",
                  "platform=\"KORVA64\"") +
        component(3, "lib64", "Library", "<Selected>1</Selected>", "platform=\"KORVA64\"") +
        component(4, "doc", "Docs", "<Selected>1</Selected>") + "</Product></S>";
    // Appended before installer() so that these strings reach product.ini.
    texts += "arch_selection_32_text=32-bit PC\narch_selection_64_text=64-bit PC\n";
    // The run goes init, reindex, arch, fill, dump, with no dialog, so the silent mode needs no
    // input.
    std::string behavior = testutil::builtin_action("init", "rask_init_products_list", "reindex") +
                           testutil::builtin_action("reindex", "rask_reindex_products_list", "arch") +
                           testutil::builtin_action("arch", "rask_init_architecture_configuration", "fill") +
                           testutil::builtin_action("fill", "rask_fill_abbr_var", "dump");
    std::string program = installer(wizard(behavior), media);

    RunResult r;
    /* the i386 emulator always reports a 32-bit machine: only the second half */
    if (testutil::machine_is_x86_64()) {
        r = silent(program);
        ASSERT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
        auto wide = read_dump(dir.file("dump"));
        EXPECT_EQ("64-bit PC", wide["SYS_ARCH_STRING"]);
        // On the native 64-bit run ARCH_SELECTION_DISABLED is not set at all, so its key is absent
        // from the dump.
        EXPECT_EQ(0u, wide.count("ARCH_SELECTION_DISABLED"));
        // The native run keeps all four components, the 32-bit variant included.
        EXPECT_EQ(";v32;v64;lib64;doc", wide["PRODUCTS_ABBR_TO_INSTALL"]);
        // Removes the dump so the next read cannot see values left by this run.
        unlink(dir.file("dump").c_str());
    }
    // setarch i686 execs the installer under a 32-bit personality, with the same silent arguments.
    r = silent(program, {"/usr/bin/setarch", "i686"});
    ASSERT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
    auto narrow = read_dump(dir.file("dump"));
    EXPECT_EQ("32-bit PC", narrow["SYS_ARCH_STRING"]);
    // On the 32-bit personality the architecture choice is disabled, yet both ARCH_*_SELECTED
    // flags read 1.
    EXPECT_EQ("1", narrow["ARCH_SELECTION_DISABLED"]);
    EXPECT_EQ("1", narrow["ARCH_32_SELECTED"]);
    EXPECT_EQ("1", narrow["ARCH_64_SELECTED"]);
    /* the 64-bit variant and the 64-bit only component are not offered */
    EXPECT_EQ(";v32;doc", narrow["PRODUCTS_ABBR_TO_INSTALL"]);
}

/* The required space of the choice against the free space where it goes:
   a package step compares them and stops when there is too little. */
TEST_F(Program, RequiredSpaceAgainstATmpfsThatIsTooSmall)
{
    // Mounting needs root, so the test is skipped for other users rather than failing.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string payload = dir.file("payload");
    mkdir(payload.c_str(), 0755);
    // Writes 6 << 20 bytes, that is 6 MiB. du -sm then reports the folder in whole megabytes, and
    // that figure becomes the component's Data.
    testutil::write_file(payload + "/big", std::string(6 << 20, 'x'));
    RunResult du = testutil::run({"/usr/bin/du", "-sm", payload});
    // du prints "size<TAB>path". The text before the tab is the required size, kept as a string so
    // the dump can be compared with it.
    std::string data = du.out.substr(0, du.out.find('\t'));
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>P</Name><Abbr>p</Abbr>" + product_package("p") +
                        component(1, "big", "Big", "<Selected>1</Selected><Data>" + data + "</Data>") +
                        "</Product></S>";
    // free runs free_mb. If TOTAL_REQUIRED_DISK_SPACE is greater than FREE_MB it goes to full,
    // which sets exit code 2; otherwise it goes straight to dump.
    std::vector<PackageFile> files = wizard(
        testutil::builtin_action("init", "rask_init_products_list", "free") +
        "<action id=\"free\" type=\"plugin_sh\" component=\"_internal_\" file=\"space.sh\" func=\"free_mb\">"
        "<next condition=\"${TOTAL_REQUIRED_DISK_SPACE} -gt ${FREE_MB}\" call=\"full\"/><next call=\"dump\"/></action>"
        "<action id=\"full\"><set property=\"RASK_EXIT_CODE\" value=\"2\"/><next call=\"dump\"/></action>");
    // df -P prints one line per filesystem, and NR==2 column 4 is the available space in megabytes
    // on the filesystem that holds the install dir.
    files.push_back({"space.sh", "free_mb() { ZE_FREE_MB=$(df -Pm \"$ZE_RASK_INSTALL_DIR\" | awk 'NR==2 {print $4}');"
                                 " export ZE_FREE_MB; }\n"});
    std::string program = installer(files, media);
    std::string target = dir.file("target");
    // target must exist before it can be used as a mount point.
    mkdir(target.c_str(), 0755);
    // 2m is below the data size of about 6MB, and 64m is above it.
    for (const char *size : {"2m", "64m"}) {
        // Without this unlink, a run that writes no dump would be checked against the previous
        // run's values.
        unlink(dir.file("dump").c_str());
        // unshare -m gives a private mount namespace, so the tmpfs is seen only by this run. sh -c
        // mounts it and execs the installer: "$0" is the program and "$@" is its silent arguments.
        RunResult r = silent(program, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                       std::string("mount -t tmpfs -o mode=0755,size=") + size + " tmpfs " + target +
                                           " && exec \"$0\" \"$@\""});
        auto props = read_dump(dir.file("dump"));
        // The required size does not depend on the free space: it equals Data in both runs.
        EXPECT_EQ(data, props["TOTAL_REQUIRED_DISK_SPACE"]) << size;
        if (std::string(size) == "2m") {
            EXPECT_GE(2, std::stoi(props["FREE_MB"]));
            // Status 2 is the value the full action sets.
            EXPECT_EQ(2, r.status) << r.err;
        } else {
            EXPECT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
        }
    }
}

/* Installed packages of a private rpm database: the RPM method finds them
   and the folder they went to. */
TEST_F(Program, InstalledInAPrivateRpmDatabase)
{
    std::string home = dir.file("home"), top = dir.file("top");
    for (const std::string &d : {home, top, top + "/SPECS"})
        mkdir(d.c_str(), 0755);
    // .rpmmacros under a private HOME points rpm's database and build tree into the test
    // directory. Every rpm call that gets this HOME uses that database instead of the system one.
    testutil::write_file(home + "/.rpmmacros", "%_dbpath " + dir.file("rpmdb") + "\n%_topdir " + top + "\n");
    // A noarch package with Prefix is relocatable, so rpm -i --prefix can record it under another
    // directory.
    testutil::write_file(top + "/SPECS/edcore.spec",
                         "Name: edcore\nVersion: 1.0\nRelease: 1\nSummary: Editor core\nLicense: none\n"
                         "BuildArch: noarch\nPrefix: /opt/office\n%description\nx\n%install\n"
                         "mkdir -p %{buildroot}/opt/office\necho hi > %{buildroot}/opt/office/file\n"
                         "%files\n/opt/office/file\n");
    RunOptions with_home;
    with_home.env["HOME"] = home;
    // rpmbuild writes the package to RPMS/<arch>/<name>-<version>-<release>.<arch>.rpm under the
    // top directory, which gives the path below.
    RunResult b = testutil::run({"/usr/bin/rpmbuild", "-bb", top + "/SPECS/edcore.spec"}, with_home);
    ASSERT_EQ(0, b.status) << b.err;
    std::string rpm = top + "/RPMS/noarch/edcore-1.0-1.noarch.rpm";
    // --justdb records the package in the database without writing its file. --prefix records the
    // relocated folder peer/office.
    RunResult i = testutil::run({"/usr/bin/rpm", "-i", "--justdb", "--nodeps", "--prefix=" + dir.file("peer/office"),
                                 rpm},
                                with_home);
    ASSERT_EQ(0, i.status) << i.err;

    // edcore's code, version, release and arch match the recorded package. other has no installed
    // counterpart.
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Office</Name><Abbr>o</Abbr>"
                        "<InstallSubdir>/office</InstallSubdir>" + product_package("o") +
                        component(1, "edcore", "Editor core",
                                  "<RPMProductCode>edcore</RPMProductCode><Version>1.0</Version>"
                                  "<RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch</RPMProductArch>"
                                  "<NONRPMProductCode>edcore-1.0-1.noarch.rpm</NONRPMProductCode>",
                                  "platform=\"ALL\" core=\"1\"") +
                        component(2, "other", "Other", "<RPMProductCode>other</RPMProductCode>") +
                        "</Product></S>";
    std::string behavior =
        testutil::builtin_action("init", "rask_init_products_list", "reindex") + testutil::builtin_action("reindex", "rask_reindex_products_list", "dump");
    std::string program = installer(wizard(behavior), media);
    RunOptions opts;
    opts.env["HOME"] = home;
    // opts brings the private HOME, so the installer's rpm queries read the same database.
    // --INSTALL_MODE=RPM selects the RPM method.
    RunResult r = silent(program, {}, opts, {"--INSTALL_MODE=RPM"});
    std::string log = testutil::read_file(dir.file("run.log"));
    ASSERT_EQ(0, r.status) << r.err << log;
    auto props = read_dump(dir.file("dump"));
    EXPECT_EQ("RPM", props["INSTALL_MODE"]);
    // The folder found is the relocated prefix given to rpm -i, and it also becomes the install
    // directory.
    EXPECT_EQ(dir.file("peer/office"), props["SXS_PEER_DIR"]);
    EXPECT_EQ(dir.file("peer/office"), props["RASK_INSTALL_DIR"]);
    // Only one of the product's two components is in the database, and the run reports a partial
    // install.
    EXPECT_EQ("yes", props["RASK_PACKAGE_PARTIAL_INSTALL"]);
    EXPECT_NE(std::string::npos, log.find("is_rpm_component_installed: find installed rpm!"));
}

} // namespace
