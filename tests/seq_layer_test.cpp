/* Layers: loading, strings, extraction, properties in and out, anchors. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "distrust_cases.h"
#include "seq_fixture.h"

using seqtest::entry;
using seqtest::module_doc;

namespace {

// Fixture for layer runs; SetUp clears LANG and LC_CTYPE after the base setup so that a test's
// locale comes only from what the test itself sets.
class Layers : public seqtest::Engine {
  protected:
    void SetUp() override
    {
        Engine::SetUp();
        unsetenv("LANG");
        unsetenv("LC_CTYPE");
    }

    /* A two-step wizard (_start_, A) with one layer "L" from lay.pkg. */
    int run_with_layer(const std::string &layer_doc, std::vector<testutil::RawEntry> layer_files = {},
                       const std::string &layer_attrs = "", const std::string &a_doc = "")
    {
        // The layer document goes first in the package as L.xml, the name that layer id L is
        // matched with; the missing-layer-document case below shows that id Q finds nothing in the
        // same package.
        layer_files.insert(layer_files.begin(), entry("L.xml", layer_doc));
        layer_package("lay.pkg", layer_files);
        // layer_attrs is pasted into the layer element as it stands, so callers pass whole
        // attributes such as condition or executedir; with the two plain modules a normal run
        // leaves the trace T as '0 1 '.
        const std::string seq = "<s><layer id='L' file='lay.pkg' " + layer_attrs +
                                "/>"
                                "<module id='_start_' action='go' component='_internal_' file='m0.xml'><next call='A'/></module>"
                                "<module id='A' action='go' component='_internal_' file='m1.xml'/></s>";
        // An empty a_doc gives step A the plain module_doc("1"); a non-empty one replaces A's
        // document, so the '1 ' no longer appears in T.
        return run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0")),
                            entry("m1.xml", a_doc.empty() ? module_doc("1") : a_doc)});
    }

    // layer("") gives a layer with no strings, properties or behaviors, which is enough for the
    // extraction tests.
    static std::string layer(const std::string &body) { return "<layer>" + body + "</layer>"; }

    /* A behavior for an anchor that runs one action with the given children. */
    static std::string behavior(const std::string &anchor, const std::string &children,
                                const std::string &words = "cli_inst silent_inst cli_uninst silent_uninst")
    {
        // words goes into the sequence attribute as the selection words; the default lists the cli
        // and silent install and uninstall words. The action is always named a, and the behavior's
        // action attribute points to it.
        return "<behavior id='" + anchor + "' sequence='" + words + "' action='a'><action id='a'>" + children +
               "</action></behavior>";
    }

    // With no name this is the layer folder tmp/L itself; otherwise it is the path of an entry
    // inside that folder.
    std::string folder(const std::string &name = "") { return dir.file("tmp/L" + (name.empty() ? "" : "/" + name)); }
};

TEST_F(Layers, StringsFollowTheLanguage)
{
    // Only the default strings define other, and de_DE overrides only L_greeting. _start_ copies
    // ${other} into SEEN_OTHER, a global output, so the value seen during the layer survives it.
    const std::string doc = layer("<strings><string name='L_greeting'>Hello</string><string name='other'>plain</string>"
                                  "</strings>"
                                  "<strings locale='de_DE'><string name='L_greeting'>Hallo</string></strings>"
                                  "<properties><property name='SEEN_OTHER' output='global'/></properties>" +
                                  behavior("_start_", "<set property='SEEN_OTHER' value='${other}'/>"));
    struct Case {
        const char *lang;
        const char *ctype;
        const char *additional;
        const char *greeting;
        const char *other; /* only the default strings have it */
    };
    // Row one: LANG de_DE with de_DE listed in ADDITIONAL_LOCALES gives Hallo and an empty other.
    // Rows two and three: without de_DE in that list the default strings stay. Row four: LC_CTYPE
    // serves when LANG is unset.
    const Case cases[] = {
        {"de_DE", nullptr, "fr_FR;de_DE", "Hallo", ""},
        {"de_DE", nullptr, nullptr, "Hello", "plain"},
        {"de_DE", nullptr, "fr_FR", "Hello", "plain"},
        {nullptr, "de_DE", "de_DE", "Hallo", ""},
        {nullptr, nullptr, "de_DE", "Hello", "plain"},
    };
    for (const Case &c : cases) {
        // Each case sets or clears both variables, so nothing is carried over from the case
        // before.
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        c.ctype ? setenv("LC_CTYPE", c.ctype, 1) : unsetenv("LC_CTYPE");
        // The same session s is reused by every case, so ADDITIONAL_LOCALES and SEEN_OTHER are
        // reset in it before each run.
        if (c.additional)
            set("ADDITIONAL_LOCALES", c.additional);
        else
            env_set(s, "ADDITIONAL_LOCALES", nullptr, -1);
        env_set(s, "SEEN_OTHER", nullptr, -1);
        EXPECT_EQ(0, run_with_layer(doc));
        EXPECT_EQ(c.greeting, get("L_greeting")) << seq_nz(c.lang) << " " << seq_nz(c.additional);
        EXPECT_EQ(c.other, get("SEEN_OTHER")) << "a string visible while the layer runs";
        // The layer's string other is not left behind as a property once the run is over.
        EXPECT_EQ("<none>", get("other")) << "and only then";
    }
    // Put the process environment back to what SetUp left.
    unsetenv("LANG");
    unsetenv("LC_CTYPE");
}

TEST_F(Layers, ExtractionFollowsTheArchitecture)
{
    struct Case {
        const char *arch;
        std::vector<std::string> present, absent;
    };
    // The third argument of entry tags an architecture: KORVA64 takes _internal_32e_ and skips
    // _internal_32_, and KA32 does the reverse. Untagged entries and the misc tag are extracted
    // under both.
    const Case cases[] = {
        {"KORVA64", {"lib64.so", "common.txt", "data/other.bin", "L.xml"}, {"lib32.so"}},
        {"KA32", {"lib32.so", "common.txt", "data/other.bin"}, {"lib64.so"}},
    };
    for (const Case &c : cases) {
        set("ARCH", c.arch);
        EXPECT_EQ(0, run_with_layer(layer(""), {entry("lib32.so", "32", "_internal_32_"),
                                               entry("lib64.so", "64", "_internal_32e_"),
                                               entry("common.txt", "c"), entry("data/other.bin", "o", "misc")}));
        for (const std::string &f : c.present)
            EXPECT_TRUE(testutil::file_exists(folder(f))) << c.arch << " " << f;
        for (const std::string &f : c.absent)
            EXPECT_FALSE(testutil::file_exists(folder(f))) << c.arch << " " << f;
        // Moving tmp/L aside means the next case starts without the folder, so a leftover file
        // from the other architecture cannot pass a check.
        testutil::TempDir scratch;
        rename(folder().c_str(), (scratch.path() + "/old").c_str());
    }
}

/* Files already in the layer folder: a regular file of this user is used as
   it is; a link is replaced and never written through; names that leave the
   folder are refused. */
TEST_F(Layers, ExtractionStaysInsideTheLayerFolder)
{
    // The folder is made before the run so that extraction meets a file and a link already in it.
    mkdir(folder().c_str(), 0755);
    testutil::write_file(folder("kept.txt"), "mine");
    testutil::write_file(dir.file("outside.txt"), "untouched");
    // linked.txt points outside the layer folder; the run must replace the link and must not write
    // fresh into outside.txt.
    ASSERT_EQ(0, symlink(dir.file("outside.txt").c_str(), folder("linked.txt").c_str()));
    /* a layer's entry gets no set-id bit nor others' writes */
    testutil::RawEntry setid = entry("setid.sh", "s");
    // 6777 asks for setuid, setgid and write access for others; the check below expects 0755 on
    // the made file.
    setid.permission = "6777";
    // Two entries try to leave the folder, one through .. and one through an absolute path, yet
    // the run still returns 0.
    EXPECT_EQ(0, run_with_layer(layer(""), {entry("kept.txt", "new"), entry("linked.txt", "fresh"),
                                           entry("../../escape.txt", "x"), entry("/abs.txt", "x"), setid}));
    struct stat made;
    ASSERT_EQ(0, stat(folder("setid.sh").c_str(), &made));
    // Only the permission bits are compared, so the file-type bits do not matter.
    EXPECT_EQ(0755u, made.st_mode & 07777);
    EXPECT_EQ("mine", testutil::read_file(folder("kept.txt")));
    EXPECT_EQ("untouched", testutil::read_file(dir.file("outside.txt")));
    struct stat st;
    // lstat rather than stat, so that a link still in place would show as a link and not as its
    // target.
    ASSERT_EQ(0, lstat(folder("linked.txt").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("fresh", testutil::read_file(folder("linked.txt")));
    EXPECT_FALSE(testutil::file_exists(dir.file("escape.txt")));
    EXPECT_FALSE(testutil::file_exists("/abs.txt"));
    EXPECT_NE(std::string::npos, log_text().find("entry ../../escape.txt would be written outside"));
    // '0 1 ' means both steps ran after the refused entries.
    EXPECT_EQ("0 1 ", get("T")) << "the wizard still runs";
}

TEST_F(Layers, UnsafeIdsAndMissingPackagesAreLeftOut)
{
    struct Case {
        const char *what;
        std::string seq_layer;
        const char *message;
    };
    // The two id cases are refused before any extraction; the two extraction cases share one
    // message form that names the layer id.
    const Case cases[] = {
        {"slash in id", "<layer id='x/L' file='lay.pkg'/>", "layer id x/L is not a plain folder name"},
        {"dots in id", "<layer id='..' file='lay.pkg'/>", "layer id .. is not a plain folder name"},
        {"missing package", "<layer id='L' file='none.pkg'/>", "sequence_execute_container: can't extract L"},
        {"missing layer document", "<layer id='Q' file='lay.pkg'/>", "sequence_execute_container: can't extract Q"},
    };
    // One package serves every case; its behavior would set RAN, so RAN staying unset shows that
    // no layer ran.
    layer_package("lay.pkg", {entry("L.xml", layer(behavior("_start_", "<set property='RAN' value='1'/>")))});
    for (const Case &c : cases) {
        // T is cleared so that each case's trace is '0 ', from the single step alone.
        env_set(s, "T", nullptr, -1);
        const std::string seq = "<s>" + c.seq_layer +
                                "<module id='_start_' action='go' component='_internal_' file='m0.xml'/></s>";
        EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0"))}));
        EXPECT_EQ("0 ", get("T")) << c.what;
        EXPECT_NE(std::string::npos, log_text().find(c.message)) << c.what;
    }
    // The slash id must not have made a folder tmp/x.
    EXPECT_FALSE(testutil::file_exists(dir.file("tmp/x")));
    EXPECT_EQ("<none>", get("RAN"));
}

/* As root, a layer package another user owns or could change, or one
   reached through another user's link, fails the run with its one line
   before any of it is extracted or run. */
TEST_F(Layers, ALayerRootMayNotTrustFailsTheRunUnread)
{
    // The ownership check is made only for root, so other users skip the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "the check is root's";
    const std::string pkg = dir.file("lay.pkg"), real = dir.file("real.pkg");
    // Each case carries make, which prepares one untrusted form of the package, and says, the text
    // the log must show after 'is not root's own: '.
    const std::vector<testutil::DistrustCase> cases = testutil::distrust_cases(pkg, real, 0644, 0666, "open to all");
    for (const testutil::DistrustCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The folder and both package paths are removed so that each case starts fresh; rm -f does
        // not fail on paths that are missing.
        testutil::run({"/bin/rm", "-rf", folder(), pkg, real});
        // f.sh lets the test see whether anything was extracted at all.
        layer_package("lay.pkg", {entry("L.xml", layer("<properties><property name='RAN' output='global'/></properties>" +
                                                         behavior("_start_", "<set property='RAN' value='1'/>"))),
                                  entry("f.sh", "f() { :; }\n")});
        // make runs after the package is written, so it works on the fresh file.
        c.make();
        env_set(s, "T", nullptr, -1);
        env_set(s, "RAN", nullptr, -1);
        const std::string seq = "<s><layer id='L' file='lay.pkg'/>"
                                "<module id='_start_' action='go' component='_internal_' file='m0.xml'/></s>";
        // The return value is not checked; the test checks only what the run left behind.
        run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0"))});
        EXPECT_EQ("<none>", get("RAN"));
        // T stays unset: not even the _start_ step runs once the package is refused.
        EXPECT_EQ("<none>", get("T")) << "no step runs";
        EXPECT_FALSE(testutil::file_exists(folder("f.sh")));
        EXPECT_NE(std::string::npos, log_text().find("is not root's own: " + c.says)) << log_text();
    }
}

/* A layer folder that cannot be made the run's own (not a folder, or one
   planted by another user) drops the layer: nothing of it is looked up or
   run there. */
TEST_F(Layers, FolderThatIsNotTheRunsOwnDropsTheLayer)
{
    struct Case {
        const char *what;
        bool as_root;
    };
    for (const Case &c : {Case{"a file in its place", false}, Case{"a folder of another user", true}}) {
        // Planting a folder owned by another user needs chown, so without root that case is
        // skipped.
        if (c.as_root && geteuid() != 0) {
            std::cout << "skipped: planting a folder of another user needs root\n";
            continue;
        }
        testutil::run({"/bin/rm", "-rf", folder()});
        if (c.as_root) {
            // The folder and the file in it are handed to uid and gid 65534, so neither belongs to
            // the run.
            ASSERT_EQ(0, mkdir(folder().c_str(), 0777));
            testutil::write_file(folder("planted.so"), "not ours");
            ASSERT_EQ(0, chown(folder("planted.so").c_str(), 65534, 65534));
            ASSERT_EQ(0, chown(folder().c_str(), 65534, 65534));
        } else {
            // A regular file stands where the folder should be.
            testutil::write_file(folder(), "not a folder");
        }
        env_set(s, "T", nullptr, -1);
        env_set(s, "RAN", nullptr, -1);
        EXPECT_EQ(0, run_with_layer(layer("<properties><property name='RAN' output='global'/></properties>" +
                                          behavior("_start_", "<set property='RAN' value='1'/>")),
                                    {entry("f.sh", "f() { :; }\n")}))
            << c.what;
        EXPECT_EQ("<none>", get("RAN")) << c.what;
        // The layer is dropped but both steps still run, and the call returns 0.
        EXPECT_EQ("0 1 ", get("T")) << c.what << ": the wizard still runs";
        EXPECT_NE(std::string::npos, log_text().find("sequence_execute_container: layer L is left out: its folder " +
                                                     folder() + " is not the run's own"))
            << c.what;
        EXPECT_FALSE(testutil::file_exists(folder("f.sh"))) << c.what;
    }
}

TEST_F(Layers, OverlongEntryPathFailsTheBuild)
{
    // The 4100-byte name is over the length the engine accepts for an entry name, as the log
    // message below checks.
    std::string name(4100, 'n');
    // The run returns 0 even though the build failed; T staying unset shows that no step ran.
    EXPECT_EQ(0, run_with_layer(layer(""), {entry(name, "x")}));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute_container: entry_name max length exceeded"));
    EXPECT_EQ("<none>", get("T")) << "nothing runs from a failed build";
}

/* Which behaviors run: the anchor name and the selection word of the mode;
   the layer's own condition is never evaluated. */
TEST_F(Layers, SelectionWordsAndLayerCondition)
{
    struct Case {
        const char *mode;
        bool silent;
        const char *words;
        bool runs;
    };
    // No mode and not silent runs cli_inst; silent needs silent_inst; uninstall needs cli_uninst;
    // silent repair takes silent_uninst; silent modify does not run with cli_uninst silent_inst.
    const Case cases[] = {
        {nullptr, false, "cli_inst", true},          {nullptr, true, "cli_inst", false},
        {nullptr, true, "silent_inst", true},        {"uninstall", false, "cli_inst", false},
        {"uninstall", false, "cli_uninst", true},    {"repair", true, "silent_uninst", true},
        {"modify", true, "cli_uninst silent_inst", false},
    };
    for (const Case &c : cases) {
        env_free(&s->env); /* "silent" cannot be unset otherwise */
        // env_init sets the session up again, and the base variables that freeing it dropped are
        // set once more below.
        env_init(s);
        set("ARCH", "KORVA64");
        set("TEMP_FOLDER", dir.file("tmp"));
        set("ENGINE_DIR", dir.file("engine"));
        set("step", "Step");
        if (c.mode)
            set("RASK_MODE", c.mode);
        if (c.silent)
            set("silent", "");
        const std::string doc = layer("<properties><property name='RAN' output='global'/></properties>" +
                                      behavior("_start_", "<set property='RAN' value='yes'/>", c.words));
        // ${never} is unset, yet the expected behaviors still run, which shows the layer's
        // condition is not evaluated.
        EXPECT_EQ(0, run_with_layer(doc, {}, "condition='${never} = 1'"));
        EXPECT_EQ(c.runs ? "yes" : "<none>", get("RAN")) << seq_nz(c.mode) << " " << c.silent << " " << c.words;
    }
}

/* A behaviour for a step the sequence lacks never runs: told once on
   standard error with the steps there are. A behaviour for a sub that a
   next of the layer names, or for another program, is no mistake. */
TEST_F(Layers, ABehaviourForAStepTheSequenceLacksIsTold)
{
    // welcom is not a step of the sequence; A is; inner is named by A's next as a sub; gui_only
    // carries only the word gui. Only welcom is expected in the warning.
    const std::string doc = layer(behavior("welcom", "") + behavior("A", "<next call='_in_' sub='inner'/>") +
                                  behavior("inner", "") + behavior("gui_only", "", "gui"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, run_with_layer(doc));
    // The warning lists the steps as A, _start_, which is not the order of the sequence, and it is
    // printed once.
    EXPECT_EQ("Warning: the layer L has a behaviour for step welcom, which the sequence does not have (its steps: A, "
              "_start_): the behaviour never runs, and its pages are not shown\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(Layers, ExecuteDirRunsOncePerEntry)
{
    set("RASK_INSTALL_DIR", "/opt/F/suite");
    set("RASK_INSTALL_SUBDIR", "suite");
    // RUNS is a local input and a global output, so each run of the layer appends to what the run
    // before it left.
    const std::string doc =
        layer("<properties><property name='RUNS' input='local' output='global'/></properties>" +
              behavior("_start_", "<set property='RUNS' value='${RUNS}${RASK_INSTALL_DIR};'/>"));
    // executedir A;;B runs the layer twice, once with /opt/F/A and once with /opt/F/B: the last
    // part of the install dir is replaced and the empty item is skipped.
    EXPECT_EQ(0, run_with_layer(doc, {}, "executedir='A;;B'"));
    EXPECT_EQ("/opt/F/A;/opt/F/B;", get("RUNS"));
    // The install dir is put back after the runs.
    EXPECT_EQ("/opt/F/suite", get("RASK_INSTALL_DIR"));
}

TEST_F(Layers, DeclaredPropertiesInAndOut)
{
    set("G", "from-session");
    // COUNT is a local input defaulting to x and a global output; G is a global input only; D is a
    // global input and a local output defaulting to dflt; SEEN is an output only.
    const std::string doc = layer("<properties>"
                                  "<property name='COUNT' input='local' default='x' output='global'/>"
                                  "<property name='G' input='global'/>"
                                  "<property name='D' input='global' output='local' default='dflt'/>"
                                  "<property name='SEEN' output='global'/>"
                                  "</properties>" +
                                  behavior("_start_", "<set property='COUNT' value='${COUNT}y'/>"
                                                      "<set property='G' value='${G}+layer'/>"
                                                      "<set property='SEEN' value='${G}|${D}'/>") +
                                  behavior("A", "<set property='COUNT' value='${COUNT}y'/>"));
    // Step A records the COUNT it sees in AT_A, then moves on.
    const std::string a = "<m><behavior><action id='go'><set property='AT_A' value='${COUNT}'/>"
                          "<next call='_next_'/></action></behavior></m>";
    EXPECT_EQ(0, run_with_layer(doc, {}, "", a));
    // _start_ turns the default x into xy and publishes it, so A sees xy; the A behavior then
    // appends to its own local xy, giving xyy.
    EXPECT_EQ("xy", get("AT_A")) << "output global after the first anchor";
    EXPECT_EQ("xyy", get("COUNT")) << "input local keeps the layer's value";
    EXPECT_EQ("from-session+layer|dflt", get("SEEN"));
    EXPECT_EQ("from-session", get("G")) << "G is not an output";
}

TEST_F(Layers, GlobalInputWithoutValueStopsTheLoop)
{
    // G has no value, so the layer's global input cannot be filled.
    env_set(s, "G", nullptr, -1);
    const std::string doc = layer("<properties><property name='G' input='global'/></properties>");
    // The run returns -1 and sets RASK_EXIT_CODE to 2; T '0 ' shows that only _start_ ran before
    // the loop stopped.
    EXPECT_EQ(-1, run_with_layer(doc));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute: tmp_value is null"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_EQ("0 ", get("T"));
}

TEST_F(Layers, LayerResultsAtAnchors)
{
    /* T is the trace: the layer takes it in and hands it back */
    const std::string traced = "<property name='T' input='global' output='global'/>";
    // in_a appends a to T and k to K, finishes once K is kkk, and otherwise enters the layer's
    // hook sub before moving on.
    const std::string in_a = "<m><behavior><action id='go'><set property='T' value='${T}a'/>"
                             "<set property='K' value='${K}k'/>"
                             "<next condition='${K} = kkk' call='_finish_'/>"
                             "<next call='_in_' sub='hook'/><next call='_next_'/></action></behavior></m>";
    struct Case {
        const char *what;
        std::string layer_doc;
        std::string a_doc;
        const char *trace;
    };
    // In case two, N is x at the first A, so _prev_ returns to _start_; the second time N is xx
    // and the run goes on, giving '0 1 0 1 '. In case four, the hook's _finish_ ends the run right
    // after H.
    const Case cases[] = {
        {"finish at a next anchor",
         layer("<properties>" + traced + "</properties>" +
               behavior("_start_", "<set property='T' value='${T}L '/><next call='_finish_'/>")),
         "", "0 L "},
        {"previous at a next anchor goes back a step",
         layer("<properties><property name='N' input='local' output='global'/></properties>" +
               behavior("A", "<set property='N' value='${N}x'/><next condition='${N} = x' call='_prev_'/>")),
         "", "0 1 0 1 "},
        {"an _in_ anchor runs the named behavior and comes back",
         layer("<properties>" + traced + "</properties>" + behavior("hook", "<set property='T' value='${T}H'/>")), in_a,
         "0 aHa"},
        {"finish at an _in_ anchor",
         layer("<properties>" + traced + "</properties>" +
               behavior("hook", "<set property='T' value='${T}H'/><next call='_finish_'/>")),
         in_a, "0 aH"},
    };
    for (const Case &c : cases) {
        set("T", "");
        set("K", "");
        EXPECT_EQ(0, run_with_layer(c.layer_doc, {}, "", c.a_doc));
        EXPECT_EQ(c.trace, get("T")) << c.what;
    }
}

/* A layer that takes "_in_" at a "_next_" anchor leaves the sub name
   pending: the next step runs its sub-module of that name instead of its
   own document. */
TEST_F(Layers, PendingSubSelectsTheSubModuleOfTheNextStep)
{
    layer_package("lay.pkg", {entry("L.xml", layer(behavior("_start_", "<next call='_in_' sub='extra'/>")))});
    // Step A has two sub-modules; other points to none.xml, which the package lacks, so choosing
    // it would fail.
    const std::string seq = "<s><layer id='L' file='lay.pkg'/>"
                            "<module id='_start_' action='go' component='_internal_' file='m0.xml'><next call='A'/>"
                            "</module>"
                            "<module id='A' action='go' component='_internal_' file='m1.xml'>"
                            "<module id='other' component='_internal_' file='none.xml' action='go'/>"
                            "<module id='extra' component='_internal_' file='sub.xml' action='s'/></module></s>";
    const std::string sub = "<m><behavior><action id='s'><set property='T' value='${T}S '/><next call='_next_'/>"
                            "</action></behavior></m>";
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0")), entry("m1.xml", module_doc("1")),
                              entry("sub.xml", sub)}));
    // '0 ' from _start_ and then S from the sub: the '1 ' of m1.xml never appears, since A's own
    // document is not run.
    EXPECT_EQ("0 S ", get("T"));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute_container: found sub: extra"));
}

} // namespace
