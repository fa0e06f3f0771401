/* The wizard tour of examples/tour as an administrator runs it: packaged by
   the packaging mode, its layer package beside the installer's folder, run
   silently from its answer file. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package.h"
#include "terminal.h"
#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;

namespace {

/* The value an env_set log line gave a property last, or "<none>". */
std::string last_set(const std::string &log, const std::string &name)
{
    std::string key = "env_set: key \"" + name + "\" with value \"";
    size_t at = log.rfind(key);
    if (at == std::string::npos)
        return "<none>";
    at += key.size();
    return log.substr(at, log.find("\" (length", at) - at);
}

class Sample : public ::testing::Test {
  protected:
    /* Stages examples/tour as examples/build.sh does (with the suite's
       module documents, the shell functions and the built plug-in),
       packages it and its layer; the installer goes into bin/ so that the
       layer package lies in the folder above the engine's. */
    void build(const std::string &program, bool with_plugin = true)
    {
        std::string stage = dir.file("stage");
        std::string examples = std::string(RASK_SOURCE_DIR) + "/examples";
        ASSERT_EQ(0, testutil::run({"/bin/cp", "-r", examples + "/tour", stage}).status);
        ASSERT_EQ(0, testutil::run({"/bin/cp", examples + "/suite/welcome.xml", examples + "/suite/options.xml",
                                    examples + "/suite/finish.xml", examples + "/shell/sample_functions.sh",
                                    std::string(RASK_BINARY_DIR) + "/examples/plugin/libsample_plugin.so", stage})
                         .status);
        if (!with_plugin) {
            std::string bom = testutil::read_file(stage + "/internal.bom");
            bom.erase(bom.find("libsample_plugin.so\t"));
            testutil::write_file(stage + "/internal.bom", bom);
            /* refused where it is built: what the packaging mode says */
            mkdir(dir.file("pack-main").c_str(), 0700);
            RunOptions opts;
            opts.cwd = stage;
            packed = testutil::run({INSTALLER_CLI, "--__create__", "bom.list", "--tmp_dir", dir.file("pack-main"),
                                    "--log_file", dir.file("pack-main/pack.log")},
                                   opts);
            return;
        }
        pack(stage, dir.file("pack-main"));
        pack(stage + "/extras", dir.file("pack-layer"));
        mkdir(dir.file("bin").c_str(), 0755);
        installer = dir.file("bin/my_installer");
        testutil::concat_files(installer, {program, dir.file("pack-main/header")});
        testutil::write_file(dir.file("sample_extras.layer"), testutil::read_file(dir.file("pack-layer/header")));
        answers = stage + "/answers.cfg";
    }

    void pack(const std::string &folder, const std::string &out)
    {
        mkdir(out.c_str(), 0700);
        RunOptions opts;
        opts.cwd = folder;
        RunResult r = testutil::run({INSTALLER_CLI, "--__create__", "bom.list", "--tmp_dir", out, "--log_file",
                                     out + "/pack.log"},
                                    opts);
        ASSERT_EQ(0, r.status) << r.err;
        ASSERT_TRUE(testutil::file_exists(out + "/header")) << testutil::read_file(out + "/pack.log");
    }

    RunResult silent(const std::string &answers_text, std::vector<std::string> extra = {}, RunOptions opts = {})
    {
        testutil::write_file(dir.file("answers.cfg"), answers_text);
        mkdir(dir.file("tmp").c_str(), 0700);
        std::vector<std::string> argv = {installer,      "--silent",         dir.file("answers.cfg"), "--TEMP_FOLDER",
                                         dir.file("tmp/run"), "--log_file", dir.file("run.log")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        opts.cwd = dir.path();
        RunResult r = testutil::run(argv, opts);
        log = testutil::read_file(dir.file("run.log"));
        return r;
    }

    testutil::TempDir dir;
    std::string installer, answers, log;
    RunResult packed;
};

/* Both programs run a silent install through the same console engine. */
TEST_F(Sample, SilentRunFromTheShippedAnswerFile)
{
    for (const char *program : {INSTALLER_CLI, INSTALLER_GUI}) {
        build(program);
        RunResult r = silent(testutil::read_file(answers));
        EXPECT_EQ(0, r.status) << program << r.err;
        EXPECT_EQ("full", last_set(log, "EDITION"));
        EXPECT_EQ("/opt", last_set(log, "RASK_INSTALL_DIR"));
        EXPECT_EQ("7", last_set(log, "SAMPLE_WORD_COUNT")) << "the shell function set it";
        EXPECT_EQ("Sample extras included in the full edition", last_set(log, "EXTRAS_STATUS")) << "the layer's strings";
        EXPECT_EQ("Hello, " + last_set(log, "USER") + ", from the sample plug-in",
                  last_set(log, "SAMPLE_PLUGIN_GREETING"));
        EXPECT_EQ("1", last_set(log, "SAMPLE_PLUGIN_COUNT")) << "the action the plug-in registered ran";
        EXPECT_EQ("4", last_set(log, "TOTAL_STEPS"));
        EXPECT_NE(std::string::npos, log.find("sequence_execute: finished"));
        EXPECT_EQ(std::string::npos, log.find("Execution error"));
        EXPECT_FALSE(testutil::file_exists(dir.file("tmp/run"))) << "the temporary folder is removed";
        testutil::run({"/bin/rm", "-rf", dir.file("stage"), dir.file("pack-main"), dir.file("pack-layer")});
    }
}

/* The layer's note follows what the run does with the extras: the
   standard edition leaves them out (a modify to it removes them), unless
   COMPONENTS names them (ALL, as the graphical full edition gives it, or by
   name); in the run's language. A key only the layer reads is read. */
TEST_F(Sample, LayerStringsFollowTheLanguageAndTheChoice)
{
    build(INSTALLER_CLI);
    RunOptions opts;
    opts.env["LANG"] = "de_DE";
    RunResult r = silent("EDITION_CHOICE=1\nRASK_INSTALL_DIR=/opt\nADDITIONAL_LOCALES=de_DE\nEXTRAS_IN_EDITION=no\n", {},
                         opts);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("Beispiel-Extras nicht enthalten in der standard edition", last_set(log, "EXTRAS_STATUS"));
    EXPECT_EQ("5", last_set(log, "SAMPLE_WORD_COUNT"));
    struct {
        const char *answers, *note;
    } cases[] = {
        {"EDITION_CHOICE=1\n", "Sample extras left out of the standard edition"},
        {"EDITION_CHOICE=1\nCOMPONENTS=sample-tool;sample-extras\n", "Sample extras included in the standard edition"},
        {"EDITION_CHOICE=2\nCOMPONENTS=ALL\n", "Sample extras included in the full edition"},
    };
    for (const auto &c : cases) {
        r = silent(std::string(c.answers) + "RASK_INSTALL_DIR=/opt\n");
        EXPECT_EQ(0, r.status) << c.answers << r.err;
        EXPECT_EQ(c.note, last_set(log, "EXTRAS_STATUS")) << c.answers;
    }
}

/* A plug-in library the BOM leaves out is refused where the package is
   built, naming the document and line that call it. */
TEST_F(Sample, MissingPluginIsRefusedWhereItIsBuilt)
{
    build(INSTALLER_CLI, false);
    EXPECT_EQ(2, packed.status) << packed.err;
    EXPECT_NE(std::string::npos, packed.err.find("the package's documents run plug-ins that the package does not hold:\n"
                                                 "finish.xml: line "))
        << packed.err;
    EXPECT_NE(std::string::npos, packed.err.find(": the function sample_plugin_greet is in the C plug-in library "
                                                 "libsample_plugin.so, which the package does not hold "
                                                 "(_internal_::libsample_plugin.so)"))
        << packed.err;
    EXPECT_FALSE(testutil::file_exists(dir.file("pack-main/header")));
}

/* A full TEMP_FOLDER: the sample's own failure text for its shell function
   gives the engine's reason. */
TEST_F(Sample, AFullTempFolderGivesTheEnginesReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    build(INSTALLER_CLI);
    testutil::write_file(dir.file("answers.cfg"), testutil::read_file(answers));
    mkdir(dir.file("tmp").c_str(), 0700);
    const char *script = R"(tmp=$1; shift
mount -t tmpfs -o size=64k tmpfs "$tmp" || exit 90
mkdir "$tmp/run" && cat /dev/zero > "$tmp/filler" 2>/dev/null
"$@"
)";
    RunOptions opts;
    opts.cwd = dir.path();
    RunResult r = testutil::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", dir.file("tmp"), installer,
                                 "--silent", dir.file("answers.cfg"), "--TEMP_FOLDER", dir.file("tmp/run"),
                                 "--log_file", dir.file("run.log")},
                                opts);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Error: the sample shell function could not run: unable to create "
                                            "temporary file " + dir.file("tmp/run/shellexec.")))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("/shellexec_script.")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(": No space left on device")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("XXXXXX")) << r.err;
}

} // namespace

/* An installer whose wizard is the one module document, started at the
   action first. */
static std::string one_module_installer(const std::string &dir, const std::string &module, const std::string &first,
                                 const std::string &product_ini, const std::vector<testutil::PackageFile> &more = {})
{
    std::vector<testutil::PackageFile> files = {
        {"sequence.ini", "_internal_:seq.xml:\n"},
        {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" action=\"" + first +
                        "\"/></sequence>\n"},
        {"main.xml", module},
        {"product.ini", product_ini}};
    files.insert(files.end(), more.begin(), more.end());
    return testutil::make_installer(dir, files);
}

/* Patterns that the run meets in a value of the package (so that the
   packaging mode cannot check them) and cannot read, on a terminal: a
   condition's is told on standard error as the package's mistake, and a
   field's stops the run with 2, naming the field, the pattern and why,
   before an answer is asked for. */
TEST(PatternsOfTheRun, AConditionsIsToldAndAFieldsStopsTheRun)
{
    testutil::TempDir dir;
    const std::string module =
        "<module><interface><dialog id=\"mail_dialog\"><input text=\"Mail\" keep=\"MAIL\">"
        "<validation type=\"pattern\" pattern=\"${MAIL_PATTERN}\" invert=\"true\" err=\"No\"/></input></dialog>"
        "</interface><behavior>"
        "<action id=\"check\"><next condition=\"${MAIL} =~ ${NAME_PATTERN}\" call=\"_finish_\"/>"
        "<next call=\"ask\"/></action>"
        "<action id=\"ask\" type=\"dialog\" call=\"mail_dialog\"><next call=\"_finish_\"/></action>"
        "</behavior></module>\n";
    std::string program = one_module_installer(dir.path(), module, "check",
                                               "MAIL=someone\nMAIL_PATTERN=(?i)^[a-z]+@example\\.org$\n"
                                               "NAME_PATTERN=^(some\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    testutil::Pty p({program, "--log_file", dir.file("run.log"), "--TEMP_FOLDER", dir.file("tmp")}, dir.path());
    EXPECT_EQ(2, p.wait(30000)) << p.seen();
    EXPECT_NE(std::string::npos, p.seen().find("Warning: a condition of the package has the pattern \"^(some\", "
                                               "which cannot be read ("))
        << p.seen();
    EXPECT_NE(std::string::npos,
              p.seen().find("Error: the field MAIL has the pattern \"(?i)^[a-z]+@example\\.org$\", which cannot be "
                            "read ("))
        << p.seen();
    EXPECT_NE(std::string::npos, p.seen().find("; the run stops: the package must be mended")) << p.seen();
    EXPECT_EQ(std::string::npos, p.seen().find("Mail")) << "no answer is asked for: " << p.seen();
}

/* A plug-in that the package does not hold (a shell script, a C library)
   is refused where the package is built, naming the document, its line
   and what is missing: it would only show in a user's run. */
TEST(ShellActions, APluginMissingFromThePackageIsRefusedWhereItIsBuilt)
{
    struct Case {
        const char *what, *action, *line;
    } cases[] = {
        {"a shell script",
         "<action id=\"probe\" type=\"plugin_sh\" component=\"_internal_\" file=\"harbour.sh\" func=\"check_port\">",
         "main.xml: line 2: the function check_port is in the shell script harbour.sh, which the package does not "
         "hold (_internal_::harbour.sh)"},
        {"a C library",
         "<action id=\"probe\" type=\"plugin_c\" component=\"_internal_\" file=\"libharbour.so\" func=\"check_port\">",
         "main.xml: line 2: the function check_port is in the C plug-in library libharbour.so, which the package does "
         "not hold (_internal_::libharbour.so)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        const std::string module = std::string("<module><behavior>\n") + c.action +
                                   "<next call=\"_finish_\"/></action></behavior></module>\n";
        std::string refused;
        try {
            one_module_installer(dir.path(), module, "probe", "# nothing\n");
        } catch (const std::exception &e) {
            refused = e.what();
        }
        EXPECT_NE(std::string::npos, refused.find("the package's documents run plug-ins that the package does not hold:"))
            << refused;
        EXPECT_NE(std::string::npos, refused.find(c.line)) << refused;
    }
}

/* A built-in action whose work fails (not an answer, not the user's
   choice), and whose failure the wizard follows to _finish_, ends the run
   with 2 and one line that gives the action's reason; a wizard that goes
   on from the failure to work that succeeds, or an answer that is no,
   ends as its steps say. */
TEST(WalkerEnd, AFailureFollowedToTheEndIsAnError)
{
    const std::string follow = "<next condition=\"${EXIT_CODE} = 0\" call=\"done\"/><next call=\"_finish_\"/>";
    const std::string done = "<action id=\"done\"><next call=\"_finish_\"/></action>";
    const std::string script = "finish_early() { echo working; export ZE_PORT_OK=yes; exit 1; }\nall_well() { :; }\n";
    /* work after the failure, which succeeds */
    const std::string other = "<action id=\"other\" type=\"built_in\" func=\"rask_fill_abbr_var\">" + follow + "</action>";
    struct Case {
        const char *what;
        std::string module, product_ini;
        int status;
        std::string told; /* standard error, before the log clause */
    } cases[] = {
        /* every kind of action: the line names what the author wrote */
        {"a shell function that exits", "<action id=\"go\" type=\"plugin_sh\" component=\"_internal_\" "
                                        "file=\"tools.sh\" func=\"finish_early\">" + follow + "</action>",
         "IS_ROOT=no\n", 2,
         "Error: the shell function finish_early of tools.sh (_internal_::tools.sh) ended the shell with status 1 "
         "before it returned (an exit in the function), so the properties it set are lost; the log "},
        {"a bash function that exits", "<action id=\"go\" type=\"plugin_bash\" component=\"_internal_\" "
                                       "file=\"tools.sh\" func=\"finish_early\">" + follow + "</action>",
         "IS_ROOT=no\n", 2,
         "Error: the shell function finish_early of tools.sh (_internal_::tools.sh) ended the shell with status 1 "
         "before it returned (an exit in the function), so the properties it set are lost; the log "},
        {"a shell function that works", "<action id=\"go\" type=\"plugin_sh\" component=\"_internal_\" "
                                        "file=\"tools.sh\" func=\"all_well\">" + follow + "</action>",
         "IS_ROOT=no\n", 0, ""},
        {"a C library that is not there", "<action id=\"go\" type=\"plugin_c\" file=\"libnone.so\" "
                                          "func=\"run_it\">" + follow + "</action>",
         "IS_ROOT=no\n", 2,
         "Error: the C plug-in library DIR/libnone.so of function run_it cannot be loaded: cannot open shared object "
         "file: No such file or directory; the log "},
        {"a C function that fails", "<action id=\"go\" type=\"plugin_c\" component=\"_internal_\" "
                                    "file=\"libplugin.so\" func=\"plugin_returns_seven\">" + follow + "</action>",
         "IS_ROOT=no\n", 2,
         "Error: the C plug-in function plugin_returns_seven of libplugin.so (_internal_::libplugin.so), action go, "
         "returned 7; the log "},
        {"a C function that works", "<action id=\"go\" type=\"plugin_c\" component=\"_internal_\" "
                                    "file=\"libplugin.so\" func=\"plugin_sets_property\">" + follow + "</action>",
         "IS_ROOT=no\n", 0, ""},
        {"a built-in that does not exist", "<action id=\"go\" type=\"built_in\" func=\"rask_instal\">" + follow +
                                               "</action>",
         "IS_ROOT=no\n", 2,
         "Error: the built-in action go calls rask_instal, which is no built-in action of the installer; the log "},
        {"the products list", "<action id=\"go\" type=\"built_in\" func=\"rask_init_products_list\">" + follow + "</action>",
         "IS_ROOT=no\n", 2, "Error: the products list cannot be made: MEDIA_CONFIG_FILE is not set; the log "},
        {"a command with no command", "<action id=\"go\" type=\"built_in\" func=\"shell_execute_command\">" + follow +
                                           "</action>",
         "IS_ROOT=no\n", 2, "Error: no command is run as another user: SU_COMMAND is not set; the log "},
        /* an answer that is no is the wizard's to read */
        {"an answer", "<action id=\"go\" type=\"built_in\" func=\"rask_is_component_list_empty\">" + follow + "</action>",
         "IS_ROOT=no\n", 0, ""},
        /* the wizard went on from the failure, and that worked */
        {"went on", "<action id=\"go\" type=\"built_in\" func=\"shell_execute_command\"><next call=\"other\"/></action>"
                    "<action id=\"other\" type=\"built_in\" func=\"rask_fill_abbr_var\">" + follow + "</action>",
         "IS_ROOT=no\n", 0, ""},
        /* an action the engine could not complete stays the run's failure
           through the steps after it, unless the next conditions read its
           EXIT_CODE; a verdict property read instead does not count */
        {"a shell function that exits, then more work",
         "<action id=\"go\" type=\"plugin_sh\" component=\"_internal_\" file=\"tools.sh\" func=\"finish_early\">"
         "<next condition=\"${PORT_OK} = yes\" call=\"other\"/><next call=\"other\"/></action>" + other,
         "IS_ROOT=no\n", 2,
         "Error: the shell function finish_early of tools.sh (_internal_::tools.sh) ended the shell with status 1 "
         "before it returned (an exit in the function), so the properties it set are lost; the log "},
        {"a C library that is not there, then more work",
         "<action id=\"go\" type=\"plugin_c\" file=\"libnone.so\" func=\"run_it\"><next call=\"other\"/></action>" +
             other,
         "IS_ROOT=no\n", 2,
         "Error: the C plug-in library DIR/libnone.so of function run_it cannot be loaded: cannot open shared object "
         "file: No such file or directory; the log "},
        {"a C function not in its library, then more work",
         "<action id=\"go\" type=\"plugin_c\" component=\"_internal_\" file=\"libplugin.so\" func=\"no_such\">"
         "<next call=\"other\"/></action>" + other,
         "IS_ROOT=no\n", 2,
         "Error: the C plug-in function no_such is not in its library libplugin.so (_internal_::libplugin.so): "
         "undefined symbol: no_such; the log "},
        {"a built-in that does not exist, then more work",
         "<action id=\"go\" type=\"built_in\" func=\"rask_instal\"><next call=\"other\"/></action>" + other,
         "IS_ROOT=no\n", 2,
         "Error: the built-in action go calls rask_instal, which is no built-in action of the installer; the log "},
        {"a shell function that exits, its EXIT_CODE read",
         "<action id=\"go\" type=\"plugin_sh\" component=\"_internal_\" file=\"tools.sh\" func=\"finish_early\">"
         "<next condition=\"${EXIT_CODE} != 0\" call=\"other\"/><next call=\"other\"/></action>" + other,
         "IS_ROOT=no\n", 0, ""},
        {"a shell function that exits, its EXIT_CODE read by a step with no work",
         "<action id=\"go\" type=\"plugin_sh\" component=\"_internal_\" file=\"tools.sh\" func=\"finish_early\">"
         "<next call=\"check\"/></action><action id=\"check\"><set property=\"LOST\" value=\"yes\" "
         "condition=\"${EXIT_CODE} = 1\"/><next call=\"other\"/></action>" + other,
         "IS_ROOT=no\n", 0, ""},
        /* a status the function returns is its verdict, the author's */
        {"a C function that fails, then more work",
         "<action id=\"go\" type=\"plugin_c\" component=\"_internal_\" file=\"libplugin.so\" "
         "func=\"plugin_returns_seven\"><next call=\"other\"/></action>" + other,
         "IS_ROOT=no\n", 0, ""},
        /* the user's stop after it says its own words */
        {"stopped", "<action id=\"go\" type=\"built_in\" func=\"shell_execute_command\"><next call=\"quit\"/></action>"
                    "<action id=\"quit\"><set property=\"RASK_EXIT_CODE\" value=\"4\"/><next call=\"_finish_\"/></action>",
         "IS_ROOT=no\n", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        std::string program =
            one_module_installer(dir.path(), "<module><behavior>" + c.module + done + "</behavior></module>\n", "go",
                                 c.product_ini,
                                 {{"tools.sh", script}, {"libplugin.so", testutil::read_file(RASK_TEST_PLUGIN)}});
        mkdir(dir.file("tmp").c_str(), 0700);
        testutil::write_file(dir.file("answers"), "");
        RunResult r = testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("run.log"),
                                     "--TEMP_FOLDER", dir.file("tmp")});
        EXPECT_EQ(c.status, r.status) << r.err << testutil::read_file(dir.file("run.log"));
        if (c.told.empty()) {
            EXPECT_EQ("", r.err);
        } else {
            std::string told = c.told;
            if (told.find("DIR/") != std::string::npos)
                told.replace(told.find("DIR/"), 3, dir.path());
            EXPECT_EQ(0u, r.err.find(told)) << r.err;
            EXPECT_EQ(r.err.size() - std::string(" has the details\n").size(),
                      r.err.find(dir.file("run.log") + " has the details\n") + dir.file("run.log").size())
                << r.err;
            EXPECT_EQ(std::string::npos, (r.out + r.err).find("_shellexec_read_envlist_file")) << r.out;
        }
    }
}

/* A layer that the sequence names and whose file is missing, or holds no
   layer document, is left out as before, and standard error names the
   file and the cause. */
TEST(Layers, AMissingLayerIsToldNamingTheFile)
{
    testutil::TempDir dir;
    /* layers are looked for in the folder above the installer's */
    mkdir(dir.file("bin").c_str(), 0755);
    const std::string program = testutil::make_installer(
        dir.file("bin"), {{"sequence.ini", "_internal_:seq.xml:\n"},
                     {"seq.xml", "<sequence><layer id=\"extras\" file=\"extras.layer\"/>"
                                 "<layer id=\"other\" file=\"plain.layer\"/>"
                                 "<module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" action=\"end\"/>"
                                 "</sequence>\n"},
                     {"main.xml", "<module><behavior><action id=\"end\"><next call=\"_finish_\"/></action>"
                                  "</behavior></module>\n"},
                     {"product.ini", "# nothing\n"}});
    const std::string engine_dir = program.substr(0, program.rfind('/'));
    testutil::write_file(dir.file("plain.layer"), "not a package\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    testutil::write_file(dir.file("answers"), "");
    RunResult r = testutil::run({program, "--silent", dir.file("answers"), "--log_file", dir.file("run.log"),
                                 "--TEMP_FOLDER", dir.file("tmp")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Warning: the layer extras of the sequence is left out: its file " + engine_dir +
                  "/../extras.layer cannot be read: No such file or directory\n"
                  "Warning: the layer other of the sequence is left out: its file " + engine_dir +
                  "/../plain.layer is not a package the installer can read\n",
              r.err);
}
