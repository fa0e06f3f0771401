/*
 * Exercises shellexec_execute, which sources a script and calls one of its functions with the
 * session's properties given as ZE_<name> variables, then takes back the exported ones the
 * function changed through a dump the installer program writes. The fixture builds an engine
 * folder that links the real installer and holds each test's functions.sh, plus a private
 * temporary folder. Its run helper writes the script and calls the function, and get reads a
 * property back. The tests cover root's refusal of scripts others control, values full of shell
 * syntax, the choice of shell, and bad property names. They also cover a concurrent writer, what
 * comes back, the vars attribute, exchange files, failures, and scripts from the store or a layer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "env.h"
#include "layer.h"
#include "log.h"
#include "package.h"
#include "shellexec.h"
#include "store.h"
#include "testutil.h"

namespace {

using testutil::file_exists;

struct ShellFunction : ::testing::Test {
    testutil::TempDir dir;
    std::string engine = dir.file("engine");
    std::string temp = dir.file("temp");
    std::unique_ptr<session_t> holder{new session_t()};
    session_t *s = holder.get();
    // An empty cab serves the scripts read from the engine folder; only ScriptFromTheStore fills
    // it by reading a store header.
    cab_t cab{};

    void SetUp() override
    {
        ASSERT_EQ(0, env_init(s));
        ASSERT_EQ(0, log_init(dir.file("log").c_str()));
        ASSERT_EQ(0, mkdir(engine.c_str(), 0755));
        ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
        /* the dump comes from the real installer program, as in a run */
        ASSERT_EQ(0, symlink(INSTALLER_CLI, (engine + "/installer").c_str()));
        set("ENGINE_DIR", engine);
        set("ENGINE_BINARY", "installer");
        set("TEMP_FOLDER", temp);
    }
    void TearDown() override
    {
        log_disable();
        env_free(&s->env);
    }

    void set(const std::string &name, const std::string &value)
    {
        // The length is passed explicitly, so values holding newlines or NUL-free binary text go
        // in as written.
        ASSERT_EQ(0, env_set(s, name.c_str(), value.data(), (int)value.size()));
    }
    std::string get(const char *name)
    {
        char *value = nullptr;
        int length = -1;
        // An absent property, or one without a value, reads as "<missing>", so tests can tell it
        // apart from an empty value.
        if (env_get(s, name, &value, &length) != 0 || !value)
            return "<missing>";
        // The text is built from the returned length, and the returned buffer is the caller's to
        // free.
        std::string text(value, (size_t)length);
        free(value);
        return text;
    }
    /* Runs func of a script in the engine's folder. */
    int run(const std::string &script, const char *func, int posix, const char *vars = nullptr)
    {
        // Each call overwrites functions.sh, so every run sees only the script it was given.
        testutil::write_file(engine + "/functions.sh", script);
        plugin_t plugin{};
        plugin.file = const_cast<char *>("functions.sh");
        plugin.func = const_cast<char *>(func);
        plugin.posix = posix;
        // With no component, the file is looked for in the engine folder; a null vars means the
        // attribute is absent, unlike "", which passes nothing.
        plugin.vars = const_cast<char *>(vars);
        return shellexec_execute(s, &cab, &plugin);
    }
    /* Nothing of a call may stay in the temporary folder. */
    void expect_temp_empty()
    {
        // -A also lists hidden entries, so an empty listing means the call left nothing behind.
        auto listing = testutil::run({"/bin/ls", "-A", temp});
        EXPECT_EQ("", listing.out);
    }
};

// The escaped dollar makes eval read ZE_<n> only once, so the value is copied untouched into
// ZE_OUT_<n>, and the export brings it back as property OUT_<n>.
const char kEcho[] = "echo_back() {\n"
                     "  for n in DOLLAR TICKS QUOTES LINES BIG; do\n"
                     "    eval \"ZE_OUT_$n=\\$ZE_$n\"; export \"ZE_OUT_$n\"\n"
                     "  done\n"
                     "}\n";

/* As root, a script beside the program that another user owns or could
   change is never sourced: the function fails and writes nothing. */
TEST_F(ShellFunction, AScriptRootMayNotTrustIsNeverSourced)
{
    // The ownership check only applies when running as root.
    if (geteuid() != 0)
        GTEST_SKIP() << "the check is root's";
    const std::string marker = dir.file("ran"), script = engine + "/functions.sh";
    for (bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "another user's" : "open to all");
        testutil::write_file(script, "mark() { id -u > '" + marker + "'; }\n");
        // The first case hands the script to another user; the second keeps root as owner but
        // opens it to writing by all.
        if (theirs)
            ASSERT_EQ(0, chown(script.c_str(), 65534, 65534));
        else
            ASSERT_EQ(0, chmod(script.c_str(), 0666));
        plugin_t plugin{};
        plugin.file = const_cast<char *>("functions.sh");
        plugin.func = const_cast<char *>("mark");
        plugin.posix = 1;
        // The marker file would exist had the script been sourced, so its absence proves the
        // function never ran.
        EXPECT_EQ(1, shellexec_execute(s, &cab, &plugin));
        EXPECT_FALSE(testutil::file_exists(marker));
        EXPECT_NE(std::string::npos,
                  testutil::read_file(dir.file("log"))
                      .find("the shell plug-in " + script + " is not root's own: " +
                            (theirs ? "it belongs to another user (owner nobody, mode 0644)"
                                    : "other users can write to it (owner root, mode 0666)")));
        // Removing the script makes the next case's write start from a fresh, root-owned file.
        unlink(script.c_str());
    }
}

TEST_F(ShellFunction, ValuesRoundTripUnchangedInBothShells)
{
    std::string big;
    // Lines holding dollars, backticks, both quotes and backslashes repeat until the value passes
    // 10000 bytes.
    for (int i = 0; big.size() < 10000; ++i)
        big += "chunk " + std::to_string(i) + " $x `y` \"z\" 'w' \\\n";
    // F1 and F2 would only appear if a value's command substitution were executed rather than
    // passed as text.
    const std::string values[][2] = {
        {"DOLLAR", "cost $5 $HOME $(touch " + dir.file("F1") + ") \\$"},
        {"TICKS", "`touch " + dir.file("F2") + "` and ``"},
        {"QUOTES", "\"double\" 'single' it's \"\"''"},
        {"LINES", "line one\nline two\n\n"},
        {"BIG", big},
    };
    for (int posix : {0, 1}) {
        SCOPED_TRACE(posix ? "sh" : "bash");
        for (const auto &v : values)
            set(v[0], v[1]);
        ASSERT_EQ(0, run(kEcho, "echo_back", posix));
        for (const auto &v : values) {
            EXPECT_EQ(v[1], get(("OUT_" + v[0]).c_str())) << v[0];
            // Resetting the outputs makes the sh round write them again, so values left by bash
            // cannot pass for its results.
            env_set_string(s, ("OUT_" + v[0]).c_str(), "reset");
        }
        EXPECT_FALSE(file_exists(dir.file("F1")));
        EXPECT_FALSE(file_exists(dir.file("F2")));
        expect_temp_empty();
    }
}

TEST_F(ShellFunction, PosixFlagChoosesTheShell)
{
    // BASH_VERSION is set only under bash; posix 0 chooses bash and 1 chooses sh, where the
    // expansion is empty.
    const char script[] = "kind() { ZE_KIND=\"${BASH_VERSION:+bash}\"; export ZE_KIND; }\n";
    ASSERT_EQ(0, run(script, "kind", 0));
    EXPECT_EQ("bash", get("KIND"));
    ASSERT_EQ(0, run(script, "kind", 1));
    EXPECT_EQ("", get("KIND"));
}

TEST_F(ShellFunction, PropertyNamesThatAreNotShellNamesRunNothing)
{
    // Names carrying $() or ; would run touch if written into the script as names, so they must be
    // passed over while a proper name still reaches the function.
    std::string marker = dir.file("F");
    set("x$(touch " + marker + ")", "v");
    set("a;touch " + marker + ";b", "v");
    set("GOOD_1", "kept");
    ASSERT_EQ(0, run("f() { ZE_SEEN=\"$ZE_GOOD_1\"; export ZE_SEEN; }\n", "f", 1));
    EXPECT_FALSE(file_exists(marker));
    EXPECT_EQ("kept", get("SEEN"));
}

/* A shell action on the worker thread while the graphical page writes the
   store: the export's walk over the list never meets a value being
   replaced (the sanitizer builds see a freed or torn value otherwise). */
TEST_F(ShellFunction, ExportWhileAnotherThreadWrites)
{
    for (int n = 0; n < 100; ++n)
        set("W" + std::to_string(n), "first");
    set("STEADY", "kept");
    log_disable(); /* the page's writes would fill the log with their values */
    std::atomic<bool> stop{false};
    // Alternating 2 and 20000 bytes makes every write replace a value with one of a different size
    // while the runs export the list.
    std::thread page([&] {
        for (int round = 0; !stop; ++round)
            for (int n = 0; n < 100; ++n)
                env_set_string(s, ("W" + std::to_string(n)).c_str(),
                               std::string(round % 2 ? 20000 : 2, 'v').c_str());
    });
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(0, run("f() { ZE_SEEN=\"$ZE_STEADY\"; export ZE_SEEN; }\n", "f", 1));
    // The writer is stopped and joined before reading SEEN, so no write races the final check.
    stop = true;
    page.join();
    EXPECT_EQ("kept", get("SEEN"));
}

TEST_F(ShellFunction, OnlyChangedExportedVariablesComeBack)
{
    set("SAME", "unchanged");
    set("CHANGED", "old");
    set("HOMELY", "${HOME}/x");
    set("HOME", "/home/someone");
    const char script[] = "f() {\n"
                          "  export ZE_SAME ZE_HOMELY\n"
                          "  ZE_CHANGED=new; export ZE_CHANGED\n"
                          "  ZE_CREATED=fresh; export ZE_CREATED\n"
                          "  ZE_LOCAL=kept-in-shell\n"
                          "  ZE_SAW_HOMELY=\"$ZE_HOMELY\"; export ZE_SAW_HOMELY\n"
                          "}\n";
    ASSERT_EQ(0, run(script, "f", 0));
    EXPECT_EQ("unchanged", get("SAME"));
    EXPECT_EQ("new", get("CHANGED"));
    EXPECT_EQ("fresh", get("CREATED"));
    // ZE_LOCAL was never exported, so it stays in the shell and does not come back.
    EXPECT_EQ("<missing>", get("LOCAL"));
    /* the function saw the reference expanded; the property keeps its text */
    EXPECT_EQ("/home/someone/x", get("SAW_HOMELY"));
    EXPECT_EQ("${HOME}/x", get("HOMELY"));
}

TEST_F(ShellFunction, VarsAttributeEmptyPassesNothing)
{
    set("A", "value");
    const char script[] = "f() { ZE_SEEN=\"${ZE_A-unset}\"; export ZE_SEEN; }\n";
    // ${ZE_A-unset} tells an unset variable from an empty one: with no attribute, or with a list
    // naming other properties, A still arrives, and only an empty list passes nothing.
    const struct {
        const char *vars;
        const char *seen;
    } cases[] = {{nullptr, "value"}, {"log_file;PACKAGE_DIR", "value"}, {"", "unset"}};
    for (const auto &c : cases) {
        ASSERT_EQ(0, run(script, "f", 1, c.vars));
        EXPECT_EQ(c.seen, get("SEEN")) << (c.vars ? c.vars : "(absent)");
    }
}

TEST_F(ShellFunction, InheritedZeVariablesAreNotTakenBack)
{
    setenv("ZE_STALE", "from the installer's environment", 1);
    int rc = run("f() { :; }\n", "f", 0);
    // The variable is removed before asserting, so a failure cannot leave it set for later tests.
    unsetenv("ZE_STALE");
    ASSERT_EQ(0, rc);
    EXPECT_EQ("<missing>", get("STALE"));
}

TEST_F(ShellFunction, ExchangeFilesArePrivateAndRemoved)
{
    /* links planted at the old fixed names must never be written through */
    std::string victim = dir.file("victim");
    testutil::write_file(victim, "precious");
    // The links sit at names inside the temporary folder; writing through them would overwrite
    // victim.
    ASSERT_EQ(0, symlink(victim.c_str(), (temp + "/shellexec_init").c_str()));
    ASSERT_EQ(0, symlink(victim.c_str(), (temp + "/shellexec_output").c_str()));
    // The script finds the call's own shellexec.* directory and reports the modes of it and its
    // two files.
    const char script[] = "f() {\n"
                          "  d=$(echo \"$ZE_TEMP_FOLDER\"/shellexec.*)\n"
                          "  ZE_MODES=$(stat -c %a \"$d\" \"$d/shellexec_init\" \"$d/shellexec_output\" | tr '\\n' ' ')\n"
                          "  export ZE_MODES\n"
                          "}\n";
    ASSERT_EQ(0, run(script, "f", 1));
    // The expected modes are a 700 directory and 600 files; victim keeps its text, so no planted
    // link was followed.
    EXPECT_EQ("700 600 600 ", get("MODES"));
    EXPECT_EQ("precious", testutil::read_file(victim));
    // The planted links are removed so that expect_temp_empty judges only what the call left.
    unlink((temp + "/shellexec_init").c_str());
    unlink((temp + "/shellexec_output").c_str());
    expect_temp_empty();
}

TEST_F(ShellFunction, MissingTemporaryFolderIsMadePrivate)
{
    std::string nested = temp + "/not/yet";
    set("TEMP_FOLDER", nested);
    ASSERT_EQ(0, run("f() { ZE_RAN=yes; export ZE_RAN; }\n", "f", 1));
    EXPECT_EQ("yes", get("RAN"));
    struct stat st;
    ASSERT_EQ(0, stat(nested.c_str(), &st));
    // Both missing levels are created, and the last one gets mode 0700.
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(ShellFunction, FailuresGiveOne)
{
    /* the function ends the shell: no dump */
    EXPECT_EQ(1, run("f() { ZE_X=1; export ZE_X; exit 0; }\n", "f", 0));
    // exit ends the shell before the dump, so ZE_X never comes back.
    EXPECT_EQ("<missing>", get("X"));
    expect_temp_empty();

    /* a missing function or script still dumps: 0, nothing imported */
    EXPECT_EQ(0, run("", "no_such_function", 1));

    // With no installer binary named, there is nothing to write the dump, and the call gives 1.
    env_set(s, "ENGINE_BINARY", nullptr, -1);
    EXPECT_EQ(1, run("f() { :; }\n", "f", 0));
    expect_temp_empty();

    plugin_t plugin{};
    plugin.file = const_cast<char *>("functions.sh");
    plugin.func = const_cast<char *>("f");
    // A null session, cab or plugin, or a plugin with no function, each gives 1.
    EXPECT_EQ(1, shellexec_execute(nullptr, &cab, &plugin));
    EXPECT_EQ(1, shellexec_execute(s, nullptr, &plugin));
    EXPECT_EQ(1, shellexec_execute(s, &cab, nullptr));
    plugin.func = nullptr;
    EXPECT_EQ(1, shellexec_execute(s, &cab, &plugin));
}

TEST_F(ShellFunction, ScriptFromTheStore)
{
    std::string store = testutil::make_store(
        dir.path(), {{"stored.sh", "stored() { ZE_FROM_STORE=yes; export ZE_FROM_STORE; }\n"}});
    // Reading the header fills cab, from which the component "_internal_" takes stored.sh.
    ASSERT_EQ(0, store_read_header(s, &cab, store.c_str()));
    plugin_t plugin{};
    plugin.file = const_cast<char *>("stored.sh");
    plugin.component = const_cast<char *>("_internal_");
    plugin.func = const_cast<char *>("stored");
    EXPECT_EQ(0, shellexec_execute(s, &cab, &plugin));
    EXPECT_EQ("yes", get("FROM_STORE"));
    expect_temp_empty();
    store_free(&cab);
}

TEST_F(ShellFunction, LayerScriptAndPropertiesWin)
{
    layer_t layer{};
    ASSERT_EQ(0, env_init_custom(&layer.env));
    layer.id = const_cast<char *>("L1");
    // The layer's folder is named by its id under the temporary folder, and its script is looked
    // for there.
    ASSERT_EQ(0, mkdir((temp + "/L1").c_str(), 0755));
    testutil::write_file(temp + "/L1/layer.sh",
                         "f() { ZE_SEEN=\"$ZE_BOTH\"; export ZE_SEEN; }\n");
    set("BOTH", "session");
    // BOTH is first set while no layer is attached; set again after attaching, it lands in the
    // layer's properties, whose value the function sees.
    s->layer = &layer;
    set("BOTH", "layer");

    plugin_t plugin{};
    plugin.file = const_cast<char *>("layer.sh");
    plugin.component = const_cast<char *>("_internal_");
    plugin.func = const_cast<char *>("f");
    int rc = shellexec_execute(s, &cab, &plugin);
    // The stack layer is detached before any assertion, so the session never keeps pointing at it.
    s->layer = nullptr;
    EXPECT_EQ(0, rc);
    // The result lands in the layer's properties and not in the session's.
    EXPECT_EQ(1, env_exists_internal(&layer.env, "SEEN"));
    EXPECT_EQ(0, env_exists_internal(&s->env, "SEEN"));
    char *seen = env_get_string_internal(s, &layer.env, "SEEN");
    EXPECT_STREQ("layer", seen);
    free(seen);
    env_free(&layer.env);
}

} // namespace
