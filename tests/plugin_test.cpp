/*
 * Tests the plug-in runner. Each Plugin fixture test gets a fresh session with its own
 * environment, log and action registry. TEMP_FOLDER points at a private folder, and ENGINE_DIR
 * points at the folder holding the built test library. Each test then calls plugin_run or
 * plugin_run_by_name and checks the return code, the properties the library set and the lines
 * written to the log. Tests that build a store holding the library as libstored.so make the runner
 * copy it out under TEMP_FOLDER, so they also check that the copy is gone afterwards. The
 * PluginProgram tests instead build a whole installer whose one step calls the plug-in, and check
 * the program's exit status and what its children start with.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <functional>
#include <string>

#include "actions.h"
#include "env.h"
#include "layer.h"
#include "log.h"
#include "package.h"
#include "plugin.h"
#include "store.h"
#include "distrust_cases.h"
#include "testutil.h"

namespace {

// Full path of the built test plug-in, fixed at build time; most tests pass only its base name, so
// the runner has to find it through ENGINE_DIR.
const std::string kLibrary = RASK_TEST_PLUGIN;

// Both split at the last '/': for "/a/b/lib.so" these give "/a/b" and "lib.so". With no '/', rfind
// yields npos, so both return the whole string (npos + 1 wraps to 0).
std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string base_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string cwd()
{
    // A failed getcwd gives an empty string, so a later comparison of working directories fails
    // visibly instead of reading an unset buffer.
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

struct Plugin : ::testing::Test {
    testutil::TempDir dir;
    std::string temp = dir.file("temp");
    // The session is value-initialized, so its members start zeroed before the init calls fill
    // them; s is the raw pointer the C interface takes.
    std::unique_ptr<session_t> holder{new session_t()};
    session_t *s = holder.get();

    void SetUp() override
    {
        ASSERT_EQ(0, env_init(s));
        ASSERT_EQ(0, log_init(dir.file("log").c_str()));
        ASSERT_EQ(0, actions_init(s));
        // Mode 0700 leaves the temporary folder writable by this user only; the store-copy tests
        // rely on that and change it on purpose to show a refusal.
        ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
        env_set_string(s, "TEMP_FOLDER", temp.c_str());
        env_set_string(s, "ENGINE_DIR", dir_of(kLibrary).c_str());
    }
    // Frees what the session gathered during the test; action names are freed here because the
    // registry keeps its own copies of them.
    void TearDown() override
    {
        log_disable();
        store_free(&s->cab);
        env_free(&s->env);
        for (int i = 0; i <= s->actions.num; ++i)
            free(const_cast<char *>(s->actions.p[i].name));
        free(s->actions.p);
    }
    // plugin_t takes non-const strings, hence the casts. The strings outlive the call, since
    // plugin_run returns before file goes out of scope. A null component means the library is not
    // looked up in the store.
    int run(const std::string &file, const char *func, const char *component = nullptr)
    {
        plugin_t plugin{};
        plugin.file = const_cast<char *>(file.c_str());
        plugin.component = const_cast<char *>(component);
        plugin.func = const_cast<char *>(func);
        return plugin_run(s, &s->cab, &plugin);
    }
    // An unset property reads as "<missing>", the text the tests compare against for "never set".
    std::string get(const char *name)
    {
        char *value = env_get_string(s, name);
        std::string text = value ? value : "<missing>";
        free(value);
        return text;
    }
    std::string log() { return testutil::read_file(dir.file("log")); }
};

TEST_F(Plugin, LoadsFromEngineFolderAndReturnsResult)
{
    EXPECT_EQ(7, run(base_of(kLibrary), "plugin_returns_seven"));
    EXPECT_EQ(0, run(base_of(kLibrary), "plugin_sets_property"));
    EXPECT_EQ("yes", get("PLUGIN_WAS_HERE"));
    EXPECT_NE(std::string::npos,
              log().find("plugin_run: library is \"" + kLibrary + "\", func is \"plugin_returns_seven\""));
}

/* As root, a library beside the program that another user owns or could
   change, or reached through another user's link, is never loaded: the
   run fails with its one line and the library's code never runs. */
TEST_F(Plugin, ALibraryRootMayNotTrustIsNeverLoaded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the check is root's";
    const std::string engine = dir.file("engine"), lib = engine + "/lib.so", real = engine + "/real.so";
    ASSERT_EQ(0, mkdir(engine.c_str(), 0755));
    env_set_string(s, "ENGINE_DIR", engine.c_str());
    // Each case describes one way the library, or a link to it, is not root's own; make() sets
    // that up after a fresh copy with mode 0755.
    const std::vector<testutil::DistrustCase> cases = testutil::distrust_cases(lib, real, 0755, 0775, "its group can write");
    for (const testutil::DistrustCase &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::run({"/bin/rm", "-f", lib, real});
        ASSERT_EQ(0, testutil::run({"/bin/cp", kLibrary, lib}).status);
        ASSERT_EQ(0, chmod(lib.c_str(), 0755));
        c.make();
        // Clears the property first, so "<missing>" shows that this case's library never ran, not
        // an earlier one.
        env_set(s, "PLUGIN_WAS_HERE", nullptr, -1);
        EXPECT_EQ(-1, run("lib.so", "plugin_sets_property"));
        EXPECT_EQ("<missing>", get("PLUGIN_WAS_HERE"));
        EXPECT_NE(std::string::npos, log().find("the plug-in " + lib + " is not root's own: " + c.says)) << log();
    }
}

TEST_F(Plugin, MissingSymbolOrLibraryGivesLoaderMessage)
{
    EXPECT_EQ(-1, run(base_of(kLibrary), "no_such_function"));
    EXPECT_NE(std::string::npos, log().find("plugin_run: " + kLibrary + ": undefined symbol: no_such_function"));

    EXPECT_EQ(-1, run("libnot_there.so", "plugin_returns_seven"));
    EXPECT_NE(std::string::npos, log().find("libnot_there.so: cannot open shared object file"));
}

/* What the engine could not call is named as the author packed it, and
   left in PLUGIN_ERROR for the sequence's own failure text; a call that
   ran clears it, whatever the function returned. */
TEST_F(Plugin, WhyAFunctionCouldNotBeCalledIsLeftInPluginError)
{
    // The store holds the test library under the name libstored.so, in component _internal_.
    std::string store = testutil::make_store(dir.path(), {{"libstored.so", testutil::read_file(kLibrary)}});
    ASSERT_EQ(0, store_read_header(s, &s->cab, store.c_str()));
    testutil::write_file(dir.file("notalib.so"), "not a library\n");
    env_set_string(s, "ENGINE_DIR", dir.path().c_str());
    struct {
        std::string file;
        const char *func, *component;
        int result;
        std::string error; /* "<missing>": not set */
    } cases[] = {
        {"libstored.so", "no_such_function", "_internal_", -1,
         "the C plug-in function no_such_function is not in its library libstored.so (_internal_::libstored.so): "
         "undefined symbol: no_such_function"},
        {"libstored.so", "plugin_returns_seven", "_internal_", 7, "<missing>"},
        {"libnot_stored.so", "plugin_returns_seven", "_internal_", -1,
         "the C plug-in library libnot_stored.so is not in the package (_internal_::libnot_stored.so), so its "
         "function cannot run"},
        {"notalib.so", "plugin_returns_seven", nullptr, -1,
         "the C plug-in library " + dir.file("notalib.so") + " of function plugin_returns_seven cannot be loaded: "},
        {"libstored.so", "plugin_sets_property", "_internal_", 0, "<missing>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " " + c.func);
        EXPECT_EQ(c.result, run(c.file, c.func, c.component));
        std::string said = get("PLUGIN_ERROR");
        // An expected text ending in a space is only a prefix, since the loader's own message
        // follows it; any other text must match whole.
        if (c.error == "<missing>" || c.error.back() != ' ')
            EXPECT_EQ(c.error, said);
        else
            EXPECT_EQ(0u, said.find(c.error)) << said;
        // The name of the temporary copy must never appear in the message the author sees.
        EXPECT_EQ(std::string::npos, said.find("ze_plugin_c")) << said;
    }
}

TEST_F(Plugin, RegisteredActionOutlivesTheCall)
{
    ASSERT_EQ(0, run(base_of(kLibrary), "plugin_registers_action"));
    /* a later lookup calls into the library, which must still be loaded */
    EXPECT_EQ(42, actions_execute(s, "plugin_action"));
    EXPECT_EQ("yes", get("PLUGIN_ACTION_RAN"));
    // A run in between must not unload the library behind the registered action.
    EXPECT_EQ(7, run(base_of(kLibrary), "plugin_returns_seven"));
    EXPECT_EQ(42, actions_execute(s, "plugin_action"));
}

TEST_F(Plugin, StoreCopyGoesToTheTemporaryFolderAndIsRemovedOnEveryPath)
{
    std::string store = testutil::make_store(dir.path(), {{"libstored.so", testutil::read_file(kLibrary)}});
    ASSERT_EQ(0, store_read_header(s, &s->cab, store.c_str()));

    EXPECT_EQ(7, run("libstored.so", "plugin_returns_seven", "_internal_"));
    EXPECT_NE(std::string::npos, log().find("plugin_run: library is \"" + temp + "/ze_plugin_c."));
    EXPECT_EQ(-1, run("libstored.so", "no_such_function", "_internal_"));
    EXPECT_EQ(-1, run("libnot_stored.so", "plugin_returns_seven", "_internal_"));
    // The store holds the library under _internal_ only, so another component cannot find it.
    EXPECT_EQ(-1, run("libstored.so", "plugin_returns_seven", "other_component"));
    EXPECT_EQ(0, plugin_run_by_name(s, "_internal_", "libstored.so", "plugin_sets_property"));
    EXPECT_EQ("yes", get("PLUGIN_WAS_HERE"));
    EXPECT_EQ(-1, plugin_run_by_name(s, "_internal_", "libnot_stored.so", "plugin_sets_property"));

    // After every path above, successes and failures alike, no copy may remain in the temporary
    // folder.
    auto listing = testutil::run({"/bin/ls", "-A", temp});
    EXPECT_EQ("", listing.out);
}

/* A library copied out of the store is loaded by its path, so it is only
   written where nobody else could swap it before it is loaded: never into
   a temporary folder other users can write to; in a sticky one (such as
   /tmp) into a folder of the run's own made inside it. */
TEST_F(Plugin, AStoreCopyIsLoadedOnlyFromAFolderNoOtherUserCanChange)
{
    std::string store = testutil::make_store(dir.path(), {{"libstored.so", testutil::read_file(kLibrary)}});
    ASSERT_EQ(0, store_read_header(s, &s->cab, store.c_str()));

    // World-writable without the sticky bit: the run is refused before anything is written there,
    // so the folder stays empty.
    ASSERT_EQ(0, chmod(temp.c_str(), 0777));
    EXPECT_EQ(-1, run("libstored.so", "plugin_sets_property", "_internal_"));
    EXPECT_EQ("<missing>", get("PLUGIN_WAS_HERE"));
    EXPECT_NE(std::string::npos, log().find(temp + ": other users can write to it")) << log();
    EXPECT_EQ("", testutil::run({"/bin/ls", "-A", temp}).out);

    ASSERT_EQ(0, chmod(temp.c_str(), 01777));
    EXPECT_EQ(0, run("libstored.so", "plugin_sets_property", "_internal_"));
    EXPECT_EQ("yes", get("PLUGIN_WAS_HERE"));
    std::string said = "plugin_run: library is \"" + temp + "/ze_plugin_c.";
    size_t at = log().find(said);
    ASSERT_NE(std::string::npos, at) << log();
    // "/ze_plugin_c." is 13 characters, so subtracting temp's length and 13 from the end of the
    // match lands where temp begins in the log. The result starts with the copy's full path, which
    // is then cut at its closing quote.
    std::string library = log().substr(at + said.size() - temp.size() - 13);
    library = library.substr(0, library.find('"'));
    // Two steps up must give temp, so the copy sits one folder below it, in a folder of the run's
    // own.
    EXPECT_EQ(temp, dir_of(dir_of(library))) << library << ": inside a folder of its own";
    EXPECT_EQ("", testutil::run({"/bin/ls", "-A", temp}).out);
}

TEST_F(Plugin, LayerRunsInItsFolderAndWorkingDirectoryComesBack)
{
    layer_t layer{};
    ASSERT_EQ(0, env_init_custom(&layer.env));
    layer.id = const_cast<char *>("L1");
    // The layer's folder is named by its id, under the temporary folder.
    std::string folder = temp + "/L1";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    auto copy = testutil::run({"/bin/cp", kLibrary, folder + "/layer_plugin.so"});
    ASSERT_EQ(0, copy.status) << copy.err;
    testutil::write_file(folder + "/probe.txt", "from the layer folder");
    std::string before = cwd();

    // With a layer set, the runner looks for the library in that layer's folder. The relative
    // probe.txt read proves the call ran with that folder as the working directory. The layer is
    // unset before its environment is freed, so the session never points at freed state.
    s->layer = &layer;
    int rc = run("layer_plugin.so", "plugin_reads_relative");
    std::string probe = get("PROBE");
    s->layer = nullptr;
    env_free(&layer.env);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("from the layer folder", probe);
    // The runner must restore the working directory it changed for the call.
    EXPECT_EQ(before, cwd());
}

/* An installer (of the program base) whose one step calls func of the
   plug-in library, packaged as libstored.so and named by file, and ends
   the run with its result. */
std::string plugin_step_installer(const testutil::TempDir &dir, const std::string &file, const std::string &func,
                                  const std::string &product_ini, const std::string &base)
{
    // The action calls func through the plug-in runner, copies EXIT_CODE into RASK_EXIT_CODE, then
    // moves on to _finish_.
    std::string steps = "<module><behavior>\n"
                        "  <action id=\"call\" type=\"plugin_c\" component=\"_internal_\"\n"
                        "          file=\"" + file + "\" func=\"" + func + "\">\n"
                        "    <set property=\"RASK_EXIT_CODE\" value=\"${EXIT_CODE}\"/>\n"
                        "    <next call=\"_finish_\"/>\n"
                        "  </action>\n"
                        "</behavior></module>\n";
    // sequence.ini names main.xml, whose _start_ module runs the "call" action of steps.xml.
    return testutil::make_installer(
        dir.path(), {{"sequence.ini", "_internal_:main.xml:\n"},
                     {"main.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"steps.xml\" "
                                  "action=\"call\"/></sequence>\n"},
                     {"steps.xml", steps},
                     {"libstored.so", testutil::read_file(kLibrary)},
                     {"product.ini", product_ini}},
        base);
}

/* A silent run of a real installer whose one step calls the plug-in: the
   walker stores the result as EXIT_CODE, and the step hands it on as the
   program's exit status. */
TEST(PluginProgram, ResultLandsInExitCode)
{
    testutil::TempDir dir;
    // The file is given as ${PLUGIN_NAME}, which product.ini sets to libstored.so, so the step
    // only works if the attribute is expanded.
    std::string installer = plugin_step_installer(dir, "${PLUGIN_NAME}", "plugin_returns_seven",
                                                  "PLUGIN_NAME=libstored.so\n__keep-temp__=1\n", INSTALLER_GUI);
    testutil::write_file(dir.file("answers.cfg"), "");
    std::string temp = dir.file("run");
    testutil::RunOptions opts;
    opts.cwd = dir.path();
    auto r = testutil::run({installer, "--silent", dir.file("answers.cfg"), "--TEMP_FOLDER", temp, "--log_file",
                            dir.file("run.log")},
                           opts);
    std::string log = testutil::read_file(dir.file("run.log"));
    EXPECT_EQ(7, r.status) << r.err << log;
    EXPECT_NE(std::string::npos, log.find("env_set: key \"EXIT_CODE\" with value \"7\""));
    /* the copy from the store went into the run's folder and is gone */
    EXPECT_NE(std::string::npos, log.find("plugin_run: library is \"" + temp + "/ze_plugin_c."));
    // grep prints nothing when no name matches, so empty output means no ze_plugin_c copy is left
    // in the run's folder.
    auto listing = testutil::run({"/bin/sh", "-c", "ls -A \"$1\" | grep ze_plugin_c", "sh", temp});
    EXPECT_EQ("", listing.out);
}

/* What a plug-in starts by system() or popen() starts as a fresh process
   does, with no signal blocked, although the run blocks its interrupts in
   every thread for its watcher. */
TEST(PluginProgram, WhatItStartsHasNoSignalBlocked)
{
    testutil::TempDir dir;
    std::string installer =
        plugin_step_installer(dir, "libstored.so", "plugin_starts_commands", "# a plug-in step\n", INSTALLER_CLI);
    testutil::write_file(dir.file("answers.cfg"), "");
    // SIGNAL_PROBE is given on the command line as a property; the plug-in exports it so the shell
    // commands know where to append.
    auto r = testutil::run({installer, "--silent", dir.file("answers.cfg"), "--TEMP_FOLDER", dir.file("run"),
                            "--log_file", dir.file("run.log"), "--SIGNAL_PROBE=" + dir.file("masks")});
    EXPECT_EQ(0, r.status) << r.err << testutil::read_file(dir.file("run.log"));
    // One line from the system() command and one from popen(), each with an all-zero blocked mask.
    EXPECT_EQ("SigBlk:\t0000000000000000\nSigBlk:\t0000000000000000\n", testutil::read_file(dir.file("masks")));
}

TEST_F(Plugin, BadArgumentsAreRefused)
{
    plugin_t plugin{};
    plugin.file = const_cast<char *>("x.so");
    plugin.func = const_cast<char *>("f");
    // The calls run while the array is initialized, so every one has logged before the log is read
    // below.
    const struct {
        int rc;
        const char *message;
    } cases[] = {
        {plugin_run(nullptr, &s->cab, &plugin), "plugin_run: plugin' set is NULL"},
        {plugin_run(s, &s->cab, nullptr), "plugin_run: plugin is NULL"},
        {plugin_run_by_name(nullptr, "c", "f", "g"), "plugin_run_by_name: plugins set is NULL"},
        {plugin_run_by_name(s, nullptr, "f", "g"), "plugin_run_by_name: error"},
        {plugin_run_by_name(s, "c", nullptr, "g"), "plugin_run_by_name: error"},
        {plugin_run_by_name(s, "c", "f", nullptr), "plugin_run_by_name: error"},
    };
    std::string text = log();
    for (const auto &c : cases) {
        EXPECT_EQ(-1, c.rc) << c.message;
        EXPECT_NE(std::string::npos, text.find(c.message)) << c.message;
    }
    // With ENGINE_DIR removed, a library named without a path cannot be located, and the run
    // fails.
    env_set(s, "ENGINE_DIR", nullptr, -1);
    EXPECT_EQ(-1, run("x.so", "f"));
    EXPECT_NE(std::string::npos, log().find("plugin_run: eng_dir is null"));
}

} // namespace
