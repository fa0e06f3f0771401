/* Layers as the graphical engine reads them: strings, declarations, files
   extracted through the core, and what is refused. */
#include <stdlib.h>
#include <unistd.h>

#include "ZELayer.h"
#include "ZEStep.h"
#include "gui_fixture.h"

using guitest::entry;

namespace {

// Shared layer document. Its first strings block has no locale; one of its strings has no name. A
// locale="default" block and a ja_JP block follow. L is local only, G crosses in and out globally,
// and N is read from the global store but written back locally. Two behaviours share the id
// "options", and only the first lists gui_inst in its sequence.
const char kLayerDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<layer>"
    "<strings><string name=\"extras_title\">Extras \xe6\x97\xa5\xe6\x9c\xac</string>"
    "<string name=\"extrasLocal\">local</string><string name=\"other\">o</string><string>nameless</string>"
    "</strings>"
    "<strings locale=\"default\"><string name=\"extras_default\">d</string></strings>"
    "<strings locale=\"ja_JP\"><string name=\"extras_title\">\xe3\x81\x8a\xe3\x81\xbe\xe3\x81\x91</string></strings>"
    "<properties>"
    "<p name=\"L\" default=\"1\" input=\"local\"/>"
    "<p name=\"G\" default=\"g\" input=\"global\" output=\"global\"/>"
    "<p name=\"N\" default=\"n\" input=\"global\" output=\"local\"/>"
    "</properties>"
    "<behavior id=\"options\" name=\"Extras\" sequence=\"gui_inst;gui_modify\" action=\"a\">"
    "<action id=\"a\"><set property=\"L\" value=\"${L}+\"/><set property=\"G\" value=\"${G}!\"/></action>"
    "</behavior>"
    /* the console's: not a slot of a graphical sequence, not even read */
    "<behavior id=\"options\" name=\"Notice\" sequence=\"cli_inst\" action=\"n\">"
    "<action id=\"n\" type=\"dialog\" call=\"notice_dialog\"/></behavior>"
    "</layer>";

// Every test runs with LANG=ja_JP, so ADDITIONAL_LOCALES alone decides whether the ja_JP strings
// block applies.
class GuiLayer : public guitest::Gui {
  protected:
    void SetUp() override
    {
        guitest::Gui::SetUp();
        // LC_CTYPE is cleared before LANG is set, so the locale the engine logs and uses comes
        // from LANG.
        unsetenv("LC_CTYPE");
        setenv("LANG", "ja_JP", 1);
    }

    void TearDown() override
    {
        // Undoes SetUp's locale change before the base fixture tears down, so LANG does not leak
        // into later suites.
        unsetenv("LANG");
        guitest::Gui::TearDown();
    }

    /* The layer package beside the engine folder, and a sequence naming it. */
    void load_layer(const std::string &id, std::vector<testutil::RawEntry> entries)
    {
        // The package is written before the sequence that names it is loaded. The ASSERTs return
        // only from this helper, so callers get `layer` set only when exactly one sequence with
        // one layer was read.
        layer_package("extras.layer", entries);
        load({entry("sequence.ini", "_internal_:gui_inst_sequence.xml:\n"),
              entry("gui_inst_sequence.xml", "<s><layer id=\"" + id + "\" file=\"extras.layer\"/></s>")});
        ASSERT_EQ(1, engine.sequences()->size());
        ASSERT_EQ(1, engine.sequences()->at(0)->layers()->size());
        layer = engine.sequences()->at(0)->layers()->at(0);
    }

    std::string local(const char *name)
    {
        char *v = env_get_string_internal(s, &layer->compatLayer()->env, name);
        std::string out = v ? v : "<none>";
        free(v);
        return out;
    }

    // Extraction goes under tmp/ into a folder named by the layer id.
    std::string extracted(const std::string &name) { return dir.file("tmp/extras/" + name); }

    std::vector<testutil::RawEntry> files()
    {
        // Entry 0 is the document. run.sh carries the plain "data" component. The two only* files
        // carry architecture components, so ARCH decides which one lands.
        return {entry("extras.xml", kLayerDoc), entry("run.sh", "echo run", "data"),
                entry("only32.txt", "32", "_internal_32_"), entry("only64.txt", "64", "_internal_32e_")};
    }

    ZELayer *layer = nullptr;
};

// With ja_JP listed, the localized block replaces the default strings rather than merging with
// them: extrasLocal, defined only in the default block, is absent.
TEST_F(GuiLayer, StringsFollowLangWhenAdditionalLocalesListsIt)
{
    set("ADDITIONAL_LOCALES", "ja_JP");
    load_layer("extras", files());
    EXPECT_EQ("\xe3\x81\x8a\xe3\x81\xbe\xe3\x81\x91", local("extras_title"));
    EXPECT_EQ("\xe3\x81\x8a\xe3\x81\xbe\xe3\x81\x91", get("extras_title"));
    EXPECT_EQ("<none>", local("extrasLocal"));
    EXPECT_NE(std::string::npos, log_text().find("found localized strings for layer for LANG 'ja_JP'"));
}

// Without the locale listed, the default strings apply. extras_title reaches the global store,
// while extrasLocal and other do not. s->layer stays null because the layer is not executing.
TEST_F(GuiLayer, DefaultStringsWithoutTheLocaleInAdditionalLocales)
{
    load_layer("extras", files());
    EXPECT_EQ("Extras \xe6\x97\xa5\xe6\x9c\xac", local("extras_title"));
    EXPECT_EQ("Extras \xe6\x97\xa5\xe6\x9c\xac", get("extras_title")); /* UTF-8 byte for byte */
    EXPECT_EQ("local", local("extrasLocal"));
    EXPECT_EQ("<none>", get("extrasLocal"));
    EXPECT_EQ("<none>", get("other"));
    EXPECT_EQ("d", local("extras_default"));
    EXPECT_NE(std::string::npos, log_text().find("but it is not in ADDITIONAL_LOCALES list"));
    // The second "options" behaviour runs only in cli_inst. It yields no slot and no dialog log,
    // only the line that names its sequence.
    EXPECT_EQ(1, layer->numSlots());
    EXPECT_EQ(QStringLiteral("options"), layer->slot(0)->getAttached());
    EXPECT_EQ(QStringLiteral("Extras"), layer->slot(0)->getName());
    EXPECT_EQ(nullptr, s->layer);
    EXPECT_EQ(std::string::npos, log_text().find("is of type dialog"));
    EXPECT_NE(std::string::npos, log_text().find("the behaviour for step options runs in \"cli_inst\", not in the "
                                                  "graphical sequence gui_inst"));
}

// Under KORVA64 the _internal_32e_ entry is extracted and the _internal_32_ entry is not.
TEST_F(GuiLayer, FilesAreExtractedByArchitecture)
{
    set("ARCH", "KORVA64");
    load_layer("extras", files());
    EXPECT_EQ("echo run", testutil::read_file(extracted("run.sh")));
    EXPECT_TRUE(testutil::file_exists(extracted("only64.txt")));
    EXPECT_FALSE(testutil::file_exists(extracted("only32.txt")));
    /* the document itself is extracted too (only entry 0 is not) */
    EXPECT_TRUE(testutil::file_exists(extracted("extras.xml")));
}

/* Components compare whole, piece by piece of a ';'-list, and only an
   entry of exactly an architecture component is left out; one entry whose
   path does not fit is skipped alone, the rest of the layer loads. */
TEST_F(GuiLayer, EntriesByExactComponentsAndAnOverlongNameSkippedAlone)
{
    set("ARCH", "KORVA64");
    // Entry 0 is still read even though it lists _internal_32_: the slot and strings below prove
    // it. both.txt stays because one of its pieces is _internal_. lookalike.txt stays because
    // my_internal_32_ is not an exact match. The 4100-byte name is skipped on its own.
    load_layer("extras", {entry("extras.xml", kLayerDoc, "_internal_32_;_internal_"),
                          entry(std::string(4100, 'n'), "too long", "data"),
                          entry("both.txt", "b", "_internal_;_internal_32_"),
                          entry("lookalike.txt", "l", "my_internal_32_"),
                          entry("only32.txt", "32", "_internal_32_")});
    EXPECT_TRUE(testutil::file_exists(extracted("both.txt")));
    EXPECT_TRUE(testutil::file_exists(extracted("lookalike.txt")));
    EXPECT_FALSE(testutil::file_exists(extracted("only32.txt")));
    EXPECT_EQ(1, layer->numSlots());
    EXPECT_EQ("Extras \xe6\x97\xa5\xe6\x9c\xac", local("extras_title"));
    EXPECT_NE(std::string::npos, log_text().find("entry_name max length exceeded"));
    EXPECT_NE(std::string::npos, log_text().find("of 4100 bytes skipped"));
}

// A package without a layer document still extracts its files; it just yields zero slots.
TEST_F(GuiLayer, FilesAreExtractedEvenWithoutALayerDocument)
{
    load_layer("extras", {entry("run.sh", "echo run", "data")});
    EXPECT_TRUE(testutil::file_exists(extracted("run.sh")));
    EXPECT_EQ(0, layer->numSlots());
}

// On entry, L takes its default "1". G takes the global "global" instead of its default, and N
// keeps its default because no global N is set. On exit only G is written back, and L's changed
// value waits in the layer for the next entry.
TEST_F(GuiLayer, LocalAndGlobalPropertiesCrossOnEntryAndExit)
{
    set("G", "global");
    load_layer("extras", files());
    layer->initExecution();
    EXPECT_EQ(s->layer, layer->compatLayer());
    EXPECT_EQ("1", local("L"));
    EXPECT_EQ("global", local("G"));
    EXPECT_EQ("n", local("N"));
    env_set_string(s, "L", "changed");
    env_set_string(s, "G", "new");
    layer->finalizeExecution();
    EXPECT_EQ(nullptr, s->layer);
    EXPECT_EQ("new", get("G"));
    EXPECT_EQ("<none>", get("L"));
    layer->initExecution();
    EXPECT_EQ("changed", local("L")); /* a local value survives to the next entry */
    layer->finalizeExecution();
    // runsIn compares whole ';'-separated pieces: "gui" is no match for "gui_inst", and an empty
    // list matches nothing.
    EXPECT_TRUE(ZELayer::runsIn(QStringLiteral("gui_inst;gui_modify"), QStringLiteral("gui_modify")));
    EXPECT_FALSE(ZELayer::runsIn(QStringLiteral("gui_inst;gui_modify"), QStringLiteral("gui")));
    EXPECT_FALSE(ZELayer::runsIn(QString(), QStringLiteral("gui_inst")));
}

// Names that climb out with ".." are refused one by one, whether they lead with it or reach it
// through a subfolder. The plain ok.txt still lands.
TEST_F(GuiLayer, RefusesNamesThatLeaveItsFolder)
{
    load_layer("extras", {entry("extras.xml", kLayerDoc), entry("../escaped.txt", "x", "data"),
                          entry("sub/../../escaped2.txt", "x", "data"), entry("ok.txt", "ok", "data")});
    EXPECT_FALSE(testutil::file_exists(dir.file("tmp/escaped.txt")));
    EXPECT_FALSE(testutil::file_exists(dir.file("tmp/escaped2.txt")));
    EXPECT_TRUE(testutil::file_exists(extracted("ok.txt")));
}

// An id with a path separator creates nothing outside tmp and leaves the layer without slots.
TEST_F(GuiLayer, RefusesAnIdThatIsNoPlainFolderName)
{
    load_layer("../x", files());
    EXPECT_FALSE(testutil::file_exists(dir.file("x")));
    EXPECT_EQ(0, layer->numSlots());
    EXPECT_NE(std::string::npos, log_text().find("is not a plain folder name"));
}

/* The console's check, through the same core function: as root, a layer
   another user owns is neither read nor extracted, and the run has failed
   with its line before a page shows. */
TEST_F(GuiLayer, ALayerRootMayNotTrustIsNeitherReadNorExtracted)
{
    // The owner check applies only when running as root, so other runs skip this test.
    if (geteuid() != 0)
        GTEST_SKIP() << "the check is root's";
    layer_package("extras.layer", files());
    // Hands the package to a different user, so root finds it is not its own.
    ASSERT_EQ(0, chown(dir.file("extras.layer").c_str(), 65534, 65534));
    load({entry("sequence.ini", "_internal_:gui_inst_sequence.xml:\n"),
          entry("gui_inst_sequence.xml", "<s><layer id=\"extras\" file=\"extras.layer\"/></s>")});
    ASSERT_EQ(1, engine.sequences()->size());
    EXPECT_TRUE(engine.sequences()->at(0)->layerRefused());
    layer = engine.sequences()->at(0)->layers()->at(0);
    EXPECT_EQ(0, layer->numSlots());
    EXPECT_FALSE(testutil::file_exists(extracted("run.sh")));
    // The refusal sets the run's exit code at load time, before any page exists.
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_NE(std::string::npos, log_text().find("is not root's own: it belongs to another user (owner nobody, mode 0644)"))
        << log_text();
}

// A symlink planted where run.sh would land must not be written through. A file already at
// only64.txt keeps its content, since extraction does not replace it.
TEST_F(GuiLayer, APlantedLinkIsNotFollowedAndTheRunsOwnFileIsKept)
{
    ASSERT_EQ(0, mkdir(dir.file("tmp/extras").c_str(), 0755));
    testutil::write_file(dir.file("victim.txt"), "precious");
    ASSERT_EQ(0, symlink(dir.file("victim.txt").c_str(), extracted("run.sh").c_str()));
    testutil::write_file(extracted("only64.txt"), "kept");
    set("ARCH", "KORVA64");
    load_layer("extras", files());
    EXPECT_EQ("precious", testutil::read_file(dir.file("victim.txt")));
    EXPECT_EQ("kept", testutil::read_file(extracted("only64.txt")));
}

} // namespace
