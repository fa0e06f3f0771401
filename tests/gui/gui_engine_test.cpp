/* The graphical engine's readers and rules, without walking a wizard. */
#include <unistd.h>
#include <QDomDocument>
#include <QFile>
#include <QTranslator>

#include "OVXML.h"
#include "ZEActions.h"
#include "ZEJump.h"
#include "ZELayer.h"
#include "ZESplashScreen.h"
#include "ZEStep.h"
#include "gui_fixture.h"

using guitest::entry;

namespace {

// Builds a QStringList from UTF-8 literals so that an expected list can be written inline inside
// EXPECT_EQ.
QStringList L(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Adds nothing to guitest::Gui; it only gives these tests their own suite name while they share
// that fixture's setup and helpers.
class GuiEngine : public guitest::Gui {};

TEST_F(GuiEngine, SequenceIniKeepsGraphicalLinesInFileOrder)
{
    // Of these eight lines only three are expected back, in file order: gui_inst with its
    // condition as the third field, gui_short with an empty third field, and root_nonroot even
    // with a fourth field. The cli, silent, commented, two-field and blank lines all drop out.
    QString text = QStringLiteral("_internal_:cli_sequence.xml:\n"
                                  "_internal_:silent_sequence.xml:\n"
                                  "#_internal_:gui_hidden_sequence.xml:\n"
                                  "_internal_:gui_inst_sequence.xml:RASK_MODE = install\n"
                                  "_internal_:gui_short:\n"
                                  "_internal_:root_nonroot_sequence.xml::extra\n"
                                  "_internal_:gui_two_fields\n"
                                  "\n");
    QList<QStringList> lines = ZEEngine::graphicalLines(text);
    ASSERT_EQ(3, lines.size());
    EXPECT_EQ(L({"_internal_", "gui_inst_sequence.xml", "RASK_MODE = install"}), lines.at(0));
    EXPECT_EQ(QStringLiteral("gui_short"), lines.at(1).at(1));
    EXPECT_EQ(QStringLiteral(""), lines.at(1).at(2));
    EXPECT_EQ(QStringLiteral("root_nonroot_sequence.xml"), lines.at(2).at(1));

    // The same text loaded through the package gives three sequences. Each id is the file name
    // without its "_sequence.xml" ending, so gui_inst_sequence.xml becomes gui_inst.
    load({entry("sequence.ini", text.toStdString())});
    ASSERT_EQ(3, engine.sequences()->size());
    EXPECT_EQ(QStringLiteral("gui_inst"), engine.sequences()->at(0)->getId());
    EXPECT_EQ(QStringLiteral("root_nonroot"), engine.sequences()->at(2)->getId());
}

TEST_F(GuiEngine, FactoryMakesTheClassAndJumpKindOfIdAndType)
{
    load({});
    // Each case is an id and type given to the factory, the type the action then reports, and the
    // class it must be. A name wrapped in underscores with no type becomes a jump, but any
    // explicit type wins, so "_next_" with built_in is a built-in action. Both "dialog" and an
    // empty type fall through to the generic class.
    struct Case {
        const char *id, *type, *expected_type;
        // Checked only when the object turns out to be a ZEJump.
        int kind; /* -1: not a jump */
        const char *cls;
    } cases[] = {
        {"_next_", "", "jump", ZEJump::Next, "jump"},
        {"_prev_", "", "jump", ZEJump::Prev, "jump"},
        {"_start_", "", "jump", ZEJump::Start, "jump"},
        {"_end_", "", "jump", ZEJump::End, "jump"},
        {"_init_", "", "jump", ZEJump::Init, "jump"},
        {"_finish_", "", "jump", ZEJump::Finish, "jump"},
        {"_sub_post_", "", "jump", ZEJump::Sub, "jump"},
        {"_out_", "", "jump", ZEJump::Out, "jump"},
        {"_gui_uninst:_start__", "", "jump", ZEJump::Sequence, "jump"},
        {"_sub_x:y_", "", "jump", ZEJump::Sequence, "jump"},
        {"_next_", "built_in", "built_in", -1, "builtin"},
        {"a", "built_in", "built_in", -1, "builtin"},
        {"a", "dialog_gui", "dialog_gui", -1, "page"},
        {"a", "message", "message", -1, "message"},
        {"a", "plugin_bash", "plugin_bash", -1, "bash"},
        {"a", "plugin_sh", "plugin_sh", -1, "sh"},
        {"a", "plugin_c", "plugin_c", -1, "c"},
        {"a", "dialog", "dialog", -1, "generic"},
        {"a", "", "", -1, "generic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + "/" + c.type);
        ZEAction *a = ZEAction::create(nullptr, QString::fromLatin1(c.id), QString::fromLatin1(c.type));
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(QString::fromLatin1(c.expected_type), a->type());
        // A freshly made action has taken no transition yet, which it reports as -1.
        EXPECT_EQ(-1, a->nextTransition());
        // The chain stops at the first cast that succeeds. A class that derives from one listed
        // further down is therefore reported under its own name, and generic comes last.
        std::string cls = dynamic_cast<ZEJump *>(a)             ? "jump"
                          : dynamic_cast<ZEActionBuiltIn *>(a) ? "builtin"
                          : dynamic_cast<ZEDialog *>(a)        ? "page"
                          : dynamic_cast<ZEMessage *>(a)       ? "message"
                          : dynamic_cast<ZEActionBash *>(a)    ? "bash"
                          : dynamic_cast<ZEActionSh *>(a)      ? "sh"
                          : dynamic_cast<ZEActionC *>(a)       ? "c"
                          : dynamic_cast<ZEActionGeneric *>(a) ? "generic"
                                                               : "?";
        EXPECT_EQ(c.cls, cls);
        if (auto *jump = dynamic_cast<ZEJump *>(a)) {
            EXPECT_EQ(c.kind, jump->kind());
        }
    }
}

// processAnchor gives 1 for a _sub_..._ call, 0 for an anchor or a plain id, and 2 for a call into
// another sequence. The change is only pending when the named sequence is loaded, either by its id
// or by its full file name.
TEST_F(GuiEngine, ProcessAnchorClassifiesCallsAndRequestsSequenceChanges)
{
    load({entry("sequence.ini", "_internal_:gui_inst_sequence.xml:\n_internal_:gui_uninst_sequence.xml:\n")});
    struct Case {
        const char *call;
        int result;
        bool pending;
    } cases[] = {
        {"_sub_post_installation_", 1, false},
        {"_sub_a:b_", 1, false},
        {":anchor", 0, false},
        {"plain", 0, false},
        {"_gui_uninst:_start__", 2, true},
        {"_gui_uninst_sequence.xml:_start__", 2, true},
        {"_gui_missing:_start__", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // Clears any change the previous case requested, so a case expecting no pending change is
        // not fooled by the case before it.
        engine.requestSequenceStop();
        EXPECT_EQ(c.result, ZEJump::processAnchor(QString::fromLatin1(c.call)));
        EXPECT_EQ(c.pending, engine.isSequenceChanging());
        if (c.pending) {
            // While the change is pending, engine.sequence() already answers with the target
            // sequence.
            EXPECT_EQ(QStringLiteral("gui_uninst"), engine.sequence()->getId());
        }
    }

    // The anchor is the text between "_sub_" and the closing underscore.
    ZEAction *sub = ZEAction::create(nullptr, QStringLiteral("_sub_post_installation_"), QString());
    EXPECT_EQ(QStringLiteral("post_installation"), dynamic_cast<ZEJump *>(sub)->anchor());
}

TEST_F(GuiEngine, StepLoadRewritesTransitionsAndAddsJumpsOnce)
{
    load({});
    ZEStep step(QStringLiteral("main"), QStringLiteral("Main"), QString(), QStringLiteral("a"));
    // Two behaviors are loaded. "_in_" with a sub attribute, used by both a and b, is rewritten to
    // "_sub_post_installation_". The call into gui_uninst_sequence.xml becomes
    // "_gui_uninst:_start__", while ":x" and "b" are kept as written.
    QString doc = QStringLiteral(
        "<module><behavior>"
        "<action id=\"a\"><next call=\"_in_\" sub=\"post_installation\"/>"
        "<next call=\"gui_uninst_sequence.xml:_start_\"/><next call=\":x\"/><next call=\"b\"/></action>"
        "<action id=\"b\"><next call=\"_in_\" sub=\"post_installation\"/></action>"
        "</behavior><behavior><action id=\"c\"><set property=\"P\" value=\"v\" condition=\"gui\"/></action>"
        "</behavior></module>");
    // Slot -1 loads every behavior, so c comes from the second one.
    ASSERT_TRUE(step.load(doc, -1));
    QStringList ids;
    for (ZEAction *a : *step.actions())
        ids << a->id();
    // Each jump created from a rewritten call appears once, ahead of the actions, even though two
    // actions use it. After the actions, in document order, come the seven standard jumps.
    EXPECT_EQ(L({"_sub_post_installation_", "_gui_uninst:_start__", "a", "b", "c", "_prev_", "_next_",
                           "_init_", "_finish_", "_start_", "_end_", "_out_"}),
              ids);
    auto *a = dynamic_cast<ZEActionGeneric *>(step.getAction(QStringLiteral("a")));
    QStringList calls;
    for (const ZEActionTransition &t : a->transitions())
        calls << t.call;
    EXPECT_EQ(L({"_sub_post_installation_", "_gui_uninst:_start__", ":x", "b"}), calls);
    auto *c = dynamic_cast<ZEActionGeneric *>(step.getAction(QStringLiteral("c")));
    // The set element becomes one property that keeps its condition text.
    ASSERT_EQ(1, c->properties().size());
    EXPECT_EQ(QStringLiteral("gui"), c->properties().at(0).condition);

    /* an action element with a jump id and no type stops the loading */
    ZEStep bad{QString(), QString(), QString(), QString()};
    // A jump id with no type makes the factory return something other than an action of the step,
    // which the loader logs and treats as failure.
    EXPECT_FALSE(bad.load(QStringLiteral("<m><behavior><action id=\"_next_\"/></behavior></m>"), -1));
    EXPECT_NE(std::string::npos, log_text().find("ERROR: action is null"));
    /* no document at all: only the standard jumps, true */
    ZEStep empty{QString(), QString(), QString(), QString()};
    EXPECT_TRUE(empty.load(QString(), -1));
    // Seven is the count of standard jumps listed above: _prev_, _next_, _init_, _finish_,
    // _start_, _end_ and _out_.
    EXPECT_EQ(7, empty.actions()->size());
    /* a layer slot beyond the behaviors */
    ZEStep beyond{QString(), QString(), QString(), QString()};
    // The document has only slots 0 and 1, so slot 2 fails.
    EXPECT_FALSE(beyond.load(doc, 2));
}

TEST_F(GuiEngine, GenericRunAppliesSettingsThenResumesAfterASubTransition)
{
    load({});
    auto *a = dynamic_cast<ZEActionGeneric *>(ZEAction::create(nullptr, QStringLiteral("a"), QStringLiteral("x")));
    // The value is expanded on every run, not when it is added, so P follows Q from "q!" to "z!".
    a->addProperty(QStringLiteral("P"), QStringLiteral("${Q}!"), QString());
    a->addProperty(QStringLiteral("R"), QStringLiteral("no"), QStringLiteral("NOT gui"));
    a->addTransition(QStringLiteral("_sub_s_"), QString(), QString());
    a->addTransition(QStringLiteral("b"), QString(), QString());
    set("Q", "q");
    set("gui", "1");
    EXPECT_EQ(QStringLiteral("_sub_s_"), a->run());
    EXPECT_EQ("q!", get("P"));
    EXPECT_EQ("<none>", get("R"));
    // After returning the sub transition at index 0, the action points at index 1, the transition
    // to take when the flow comes back.
    EXPECT_EQ(2 - 1, a->nextTransition());
    set("Q", "z");
    EXPECT_EQ(QStringLiteral("b"), a->run());
    EXPECT_EQ("z!", get("P"));
    // After b, the last transition, was returned, the next run starts over from the first
    // transition.
    EXPECT_EQ(QStringLiteral("_sub_s_"), a->run());

    auto *none = dynamic_cast<ZEActionGeneric *>(ZEAction::create(nullptr, QStringLiteral("n"), QString()));
    none->addTransition(QStringLiteral("b"), QStringLiteral("NOT gui"), QString());
    // When the only transition's condition fails, run returns an empty call.
    EXPECT_TRUE(none->run().isEmpty());
}

TEST_F(GuiEngine, WindowVisibilityHidesOnlyForHidden)
{
    load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"),
          entry("gui_sequence.xml", "<s><module id=\"m\" file=\"m.xml\" component=\"_internal_\" action=\"p\"/></s>"),
          entry("m.xml", guitest::module(guitest::page("p"), guitest::dialog("p", "P")))});
    /* the engine's window is the one an action shows or hides */
    struct Case {
        const char *value; /* null: the property does not exist */
        bool hidden;
    } cases[] = {{"HIDDEN", true}, {"hidden", false}, {"", false}, {"SHOWN", false}};
    ASSERT_TRUE(engine.start());
    ZEScenario *w = wizard();
    ASSERT_NE(nullptr, w);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        auto *a = dynamic_cast<ZEActionGeneric *>(ZEAction::create(nullptr, QStringLiteral("v"), QString()));
        a->addProperty(QStringLiteral("WINDOW_VISIBILITY"), QString::fromLatin1(c.value), QString());
        a->run();
        // Hiding also marks the wizard to unwind, so the two always agree.
        EXPECT_EQ(c.hidden, w->unwind());
        EXPECT_EQ(!c.hidden, w->isVisible());
        /* the threaded copy never touches the window */
        auto *t = dynamic_cast<ZEActionGeneric *>(
            ZEAction::create(nullptr, QStringLiteral("_threaded_v"), QString()));
        // The window is made visible and the unwind mark cleared first, so the threaded action is
        // tested from a shown window.
        w->setVisible(true);
        w->setUnwind(false);
        // The property is set in the core directly, and an action whose id starts with _threaded_
        // must still leave the window alone.
        env_set_string(s, "WINDOW_VISIBILITY", "HIDDEN");
        t->run();
        EXPECT_TRUE(w->isVisible());
    }
}

TEST_F(GuiEngine, XmlHelpers)
{
    QDomDocument doc = OVXMLdocumentFromString(
        QStringLiteral("<r a=\"\" b=\"x\"><!-- c --><e>text</e><f><g/></f><e/></r>"));
    QDomElement root = doc.documentElement();
    // Index 0 yields a null element with an empty name, index 1 the first e, and an index past the
    // children a null element.
    EXPECT_TRUE(OVXMLgetNode(root, 0).isNull());
    EXPECT_TRUE(OVXMLgetNode(root, 0).nodeName().isEmpty());
    EXPECT_EQ(QStringLiteral("e"), OVXMLgetNode(root, 1).tagName());
    EXPECT_TRUE(OVXMLgetNode(root, 9).isNull());
    EXPECT_EQ(QStringLiteral("f"), OVXMLgetNode(root, QStringLiteral("f")).tagName());
    /* no element has an empty name: not the first child of any name */
    EXPECT_TRUE(OVXMLgetNode(root, QString()).isNull());
    EXPECT_TRUE(OVXMLgetNode(root, QStringLiteral("")).isNull());
    // Searching for e from index 2 finds the second e at 3; searching from 4 runs past the end and
    // gives -1.
    EXPECT_EQ(3, OVXMLfindNode(root, QStringLiteral("e"), 2));
    EXPECT_EQ(-1, OVXMLfindNode(root, QStringLiteral("e"), 4));
    EXPECT_EQ(QStringLiteral("text"), OVXMLgetValue(OVXMLgetNode(root, 1)));
    // Index 2 is f, whose only child is an element, so it has no text value and returns null.
    EXPECT_TRUE(OVXMLgetValue(OVXMLgetNode(root, 2)).isNull());
    // A missing attribute is null while a present empty one is empty but not null. The default is
    // used only when the attribute is missing, so "a" returns "" rather than "d".
    EXPECT_TRUE(OVXMLgetKey(root, QStringLiteral("missing")).isNull());
    EXPECT_FALSE(OVXMLgetKey(root, QStringLiteral("a")).isNull());
    EXPECT_TRUE(OVXMLgetKey(root, QStringLiteral("a")).isEmpty());
    EXPECT_EQ(QStringLiteral(""), OVXMLgetKey(root, QStringLiteral("a"), QStringLiteral("d")));
    EXPECT_EQ(QStringLiteral("d"), OVXMLgetKey(root, QStringLiteral("z"), QStringLiteral("d")));

    QDomDocument made = OVXMLcreateDocument(QStringLiteral("top"));
    // The carriage return is not in the saved text, and the second setKey replaces k rather than
    // adding another attribute.
    QDomElement child = OVXMLaddNode(made.documentElement(), QStringLiteral("c"), QStringLiteral("line\r"));
    OVXMLsetKey(child, QStringLiteral("k"), QStringLiteral("v"));
    OVXMLsetKey(child, QStringLiteral("k"), QStringLiteral("w"));
    testutil::TempDir dir;
    QString path = QString::fromStdString(dir.file("out.xml"));
    ASSERT_TRUE(OVXMLsaveDocument(made, path));
    std::string saved = testutil::read_file(dir.file("out.xml"));
    // Saving indents by four spaces and ends with a newline.
    EXPECT_EQ("<top>\n    <c k=\"w\">line</c>\n</top>\n", saved);
    // Saving into a folder that does not exist fails and leaves no file behind.
    EXPECT_FALSE(OVXMLsaveDocument(made, QString::fromStdString(dir.file("missing/out.xml"))));
    EXPECT_FALSE(testutil::file_exists(dir.file("missing/out.xml")));
    EXPECT_EQ(QStringLiteral("c"), OVXMLopenDocument(path).documentElement().firstChildElement().tagName());
    EXPECT_TRUE(OVXMLopenDocument(QString::fromStdString(dir.file("none.xml"))).isNull());
}

TEST_F(GuiEngine, TextCrossesToTheCoreAsUtf8BothWays)
{
    load({});
    // The samples cover ASCII, a two-byte and three-byte UTF-8 sequence, and the empty string.
    const char *samples[] = {"plain", "\xc3\xbc", "\xe6\x97\xa5\xe6\x9c\xac", ""};
    for (const char *sample : samples) {
        SCOPED_TRACE(sample);
        QString text = QString::fromUtf8(sample);
        // toChar gives a heap copy freed with free(). The empty string still gives a non-null
        // pointer, while a null QString gives nullptr, as checked after the loop.
        char *raw = toChar(text);
        ASSERT_NE(nullptr, raw);
        EXPECT_STREQ(sample, raw);
        env_set_string(s, "T", raw);
        free(raw);
        // Reading the property back and expanding ${T} must both return the original text
        // unchanged.
        EXPECT_EQ(text, coreProperty("T"));
        EXPECT_EQ(text, expandText(QStringLiteral("${T}")));
    }
    EXPECT_EQ(nullptr, toChar(QString()));
    EXPECT_TRUE(fromCore(nullptr).isNull());
    EXPECT_TRUE(coreProperty("NOT_SET").isNull());
}

TEST_F(GuiEngine, LayerBaseFolderDropsOnlyTheTrailingSuiteFolder)
{
    // The trailing folder is dropped only when it matches subdir as whole components, with or
    // without a final slash, and the result keeps its trailing slash. A folder that merely starts
    // with the name, a match in the middle, an empty subdir or an empty base all leave the path as
    // given.
    struct Case {
        const char *base, *subdir, *expected;
    } cases[] = {
        {"/opt/vendor/suite", "suite", "/opt/vendor/"},
        {"/opt/vendor/suite/", "suite", "/opt/vendor/"},
        {"/home/suite_user/suite", "suite", "/home/suite_user/"},
        {"/home/suite_user", "suite", "/home/suite_user"},
        {"/opt/suite/bin", "suite", "/opt/suite/bin"},
        {"/opt/a/b", "a/b", "/opt/"},
        {"/opt/x", "", "/opt/x"},
        {"", "suite", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(QString::fromLatin1(c.expected),
                  ZESequence::layerBaseDir(QString::fromLatin1(c.base), QString::fromLatin1(c.subdir)));
    }
}

TEST_F(GuiEngine, SplashScreenShowsOnlyTheLatestText)
{
    load({});
    QPixmap picture(200, 300);
    picture.fill(Qt::white);
    ZESplashScreen splash(picture);
    // Each update replaces the text, so only the latest one remains.
    splash.updateText(QStringLiteral("first"));
    splash.updateText(QStringLiteral("second"));
    EXPECT_EQ(QStringLiteral("second"), splash.text());
    // The splash takes the picture's size.
    EXPECT_EQ(QSize(200, 300), splash.size());
    EXPECT_EQ(Qt::WaitCursor, splash.cursor().shape());
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(GuiEngine, NoGraphicalSequenceThatHoldsIsAnError)
{
    // The only graphical sequence carries the condition NOT gui, which fails in the graphical run.
    // start then reports failure with exit code 2 and leaves no splash showing.
    load({entry("sequence.ini", "_internal_:cli_sequence.xml:\n_internal_:gui_sequence.xml:NOT gui\n")});
    EXPECT_FALSE(engine.start());
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_FALSE(engine.splashScreen()->isVisible());
    // RASK_MODE and CONTINUE_WITH_INSTALLDIR_OVERWRITE are still set even though the start failed.
    EXPECT_EQ("install", get("RASK_MODE"));
    EXPECT_EQ("yes", get("CONTINUE_WITH_INSTALLDIR_OVERWRITE"));
}

/* A splash picture named but not readable is a package mistake told on
   standard error, with where a missing one was looked for; the run goes on
   with an empty splash screen. */
TEST_F(GuiEngine, UnreadableSplashPictureIsTold)
{
    testutil::write_file(dir.file("broken.png"), "not a picture");
    // The sequence's condition fails, so every start below fails; the test only looks at the
    // warning printed on the way.
    load({entry("sequence.ini", "_internal_:gui_sequence.xml:NOT gui\n")});
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    const std::string cwd = here;
    struct Case {
        std::string path, told;
    } cases[] = {
        {dir.file("broken.png"), " cannot be read\n"},
        {dir.file("missing.png"), " is not there (looked for at " + dir.file("missing.png") + ")\n"},
        {"splash/missing.png", " is not there (looked for at " + cwd + "/splash/missing.png); a relative name is "
                               "taken against the working folder, not the package\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        set("SPLASHSCREEN_PATH", c.path);
        // Standard error is captured around each start so the warning line can be matched in full.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine.start());
        std::string err = testing::internal::GetCapturedStderr();
        std::string line = "Warning: the picture " + c.path + " of the splash screen (SPLASHSCREEN_PATH)" + c.told;
        EXPECT_NE(std::string::npos, err.find(line)) << err;
        // The log holds the same warning without its final newline.
        EXPECT_NE(std::string::npos, log_text().find(line.substr(0, line.size() - 1)));
    }
}

/* A page the package holds but that does not parse (a licence, say) stops
   the run with a line naming it; a page the package lacks counts as next. */
TEST_F(GuiEngine, PageThatIsNotWellFormedStopsTheRun)
{
    // The module gone.xml has no entry in the package and is passed over. licence.xml is cut off
    // inside its action, and that parse error is what stops the run.
    load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"),
          entry("gui_sequence.xml", "<s><module id=\"gone\" file=\"gone.xml\" component=\"_internal_\" action=\"p\"/>"
                                    "<module id=\"m\" file=\"licence.xml\" component=\"_internal_\" action=\"p\"/></s>"),
          entry("licence.xml", "<m><behavior><action id=\"p\">")});
    EXPECT_FALSE(engine.start());
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    /* the line the user reads (on standard error once per process) */
    EXPECT_NE(std::string::npos,
              log_text().find("the wizard cannot start: licence.xml of component _internal_ is not a well-formed "
                              "document (line 1, column 29: unexpected end of file); the log "));
    // No wizard was created for a run that never reached a page.
    EXPECT_EQ(nullptr, wizard());
    EXPECT_FALSE(engine.splashScreen()->isVisible());
}

/* Where the flow goes before its first page: to another sequence (which
   shows its page, or holds a broken one), to a sequence that is not
   loaded, nowhere (the document is missing), past a page the store
   refuses. Only a page shown is a run that started; the splash screen
   never stays up. */
TEST_F(GuiEngine, FlowBeforeTheFirstPageEndsOnAPageOrFailsWithItsLine)
{
    const std::string welcome = guitest::module(guitest::page("p"), guitest::dialog("p", "Other"));
    /* a first step that hands over to the sequence named */
    auto handOver = [](const std::string &to) {
        return guitest::module("<action id=\"go\"><next call=\"" + to + ":_start_\"/></action>");
    };
    auto sequence = [](const std::string &file) {
        return "<s><module id=\"m\" file=\"" + file + "\" component=\"_internal_\" action=\"go\"/></s>";
    };
    // The stated checksum does not match the text, so the package refuses to hand out this entry.
    testutil::RawEntry refused = entry("licence.xml", welcome);
    refused.cksum = "1"; /* not the checksum of the text */
    struct Case {
        const char *name;
        std::vector<testutil::RawEntry> entries;
        const char *line; /* null: the page of the other sequence shows */
    } cases[] = {
        {"to another",
         {entry("gui_sequence.xml", sequence("first.xml")), entry("first.xml", handOver("gui_two_sequence.xml")),
          entry("gui_two_sequence.xml", "<s><module id=\"o\" file=\"other.xml\" component=\"_internal_\" "
                                        "action=\"p\"/></s>"),
          entry("other.xml", welcome)},
         nullptr},
        {"to a broken one",
         {entry("gui_sequence.xml", sequence("first.xml")), entry("first.xml", handOver("gui_two_sequence.xml")),
          entry("gui_two_sequence.xml", sequence("broken.xml")), entry("broken.xml", "<m><behavior>")},
         "the wizard cannot start: broken.xml of component _internal_ is not a well-formed document"},
        {"to one not loaded",
         {entry("gui_sequence.xml", sequence("first.xml")), entry("first.xml", handOver("gui_gone_sequence.xml"))},
         "the wizard cannot start: the sequence gui reaches no page"},
        {"missing document", {}, "the wizard cannot start: the sequence gui reaches no page"},
        {"refused page",
         {entry("gui_sequence.xml", "<s><module id=\"l\" file=\"licence.xml\" component=\"_internal_\" "
                                    "action=\"p\"/></s>"),
          refused},
         "the wizard cannot start: licence.xml of component _internal_ cannot be read from the package"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so an exit code of 2 can only come from that case.
        env_remove(s, "RASK_EXIT_CODE");
        // Every case gets the same sequence.ini listing gui and gui_two. The "missing document"
        // case therefore has no gui_sequence.xml, and gui_gone is never loaded.
        c.entries.push_back(entry("sequence.ini", "_internal_:gui_sequence.xml:\n_internal_:gui_two_sequence.xml:\n"));
        load(c.entries);
        bool started = engine.start();
        EXPECT_FALSE(engine.splashScreen()->isVisible());
        // A null line marks the case that must show the other sequence's page.
        if (!c.line) {
            ASSERT_TRUE(started);
            EXPECT_TRUE(wizard()->isVisible());
            EXPECT_EQ(QStringLiteral("p"), pageId());
            EXPECT_EQ(QStringLiteral("gui_two"), engine.sequence()->getId());
            shot("flow-handed-over");
            // Hidden so the next case's check that no wizard is visible is not fooled by this one.
            wizard()->hide();
            continue;
        }
        EXPECT_FALSE(started);
        EXPECT_EQ("2", get("RASK_EXIT_CODE"));
        EXPECT_NE(std::string::npos, log_text().find(c.line)) << c.line;
        // A failed start may or may not have created a wizard, but none may be showing.
        EXPECT_TRUE(!wizard() || !wizard()->isVisible());
    }
}

TEST_F(GuiEngine, QtTranslationIsInstalledOnlyWhenAdditionalLocalesListsIt)
{
    load({});
    struct Case {
        // Each case is LANG, ADDITIONAL_LOCALES, a line the log must contain, and whether Qt's
        // texts end up translated.
        const char *lang, *additional, *line;
        bool installed;
    } cases[] = {
        {"ja_JP.UTF-8", "ja_JP", "translation has been loaded successfully", true},
        {"ja_JP.UTF-8", "ja", "not included into ADDITIONAL_LOCALES", false},
        {"de_DE", "de_DE", "Detected language 'de'", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang + std::string("/") + c.additional);
        set("LANG", c.lang);
        set("ADDITIONAL_LOCALES", c.additional);
        engine.loadTranslation();
        EXPECT_NE(std::string::npos, log_text().find(c.line));
        /* Qt's own texts follow the installed translation */
        QString translated = QCoreApplication::translate("QWizard", "&Next");
        EXPECT_EQ(c.installed, translated != QStringLiteral("&Next")) << translated.toStdString();
        // Every translator the engine parented is removed, so each case starts from Qt's
        // untranslated texts.
        for (QTranslator *t : engine.findChildren<QTranslator *>())
            QCoreApplication::removeTranslator(t);
    }
}

} // namespace
