/* The rules every control applies the same way, and the edit field's
   validation, as tables of dialog snippets. */
#include <QApplication>
#include <QDomDocument>
#include <QWidget>

#include <memory>
#include <vector>

#include "ZEButton.h"
#include "ZEChoice.h"
#include "ZEEdit.h"
#include "ZELabel.h"
#include "controls_fixture.h"

using guitest::qs;

namespace {

// Fixture for these tests: it builds on the GUI base fixture and adds one hidden parent widget
// that every control under test is attached to before it is read.
struct Rules : guitest::GuiTest {
    /* controls with a parent are shown by their update; made once the
       application exists */
    std::unique_ptr<QWidget> holderWidget;
    void SetUp() override
    {
        // The base set-up runs first so that the application exists before the holder widget is
        // built; the teardown undoes the two in the opposite order.
        guitest::GuiTest::SetUp();
        holderWidget.reset(new QWidget);
    }
    void TearDown() override
    {
        // Dropping the holder before the base teardown destroys it, and any control still parented
        // to it, while the application is still alive.
        holderWidget.reset();
        guitest::GuiTest::TearDown();
    }

    /* Reads the element as the layout builder does, then enters the page:
       initContents and one more update. */
    template <class Control> Control *made(Control *control, const char *xml)
    {
        // The document is kept in scope while the element taken from it is read.
        QDomDocument doc;
        QDomElement e = guitest::element(xml, doc);
        // Attaching the control to the holder before any init lets its update decide visibility;
        // an unparented control would be a top-level window instead.
        control->setParent(holderWidget.get());
        // The steps run in the layout builder's order: input and validation, then font, then
        // contents, then one extra update as the page is entered.
        control->initInput(e);
        control->initFont(e);
        control->initContents();
        control->updateContents();
        return control;
    }
    // Each pair goes through set in turn, so a name given twice ends with its last value.
    void props(const std::vector<std::pair<const char *, const char *>> &values)
    {
        for (const auto &v : values)
            set(v.first, v.second);
    }
};

/* A condition that cannot be evaluated counts as holding. */
const char *const kBroken = "( X";

// Each row sets E and C, builds one checkbox, and checks the three states. For example, enabled
// "${E} = 1" with E = "0" gives a disabled box, while the unparsable kBroken leaves it enabled.
TEST_F(Rules, EnabledVisibleAndInitialCheck)
{
    struct Case {
        const char *enabled, *condition, *checked;
        const char *e, *c; /* values of the properties E and C */
        bool isEnabled, isVisible, isChecked;
    } cases[] = {
        {"", "", "", "", "", true, true, false},
        {"0", "", "", "", "", false, true, false},
        {"${E} = 1", "", "", "1", "", true, true, false},
        {"${E} = 1", "", "", "0", "", false, true, false},
        {kBroken, "", "", "", "", true, true, false},
        {"", "${C} = yes", "", "", "yes", true, true, false},
        {"", "${C} = yes", "", "", "no", true, false, false},
        {"", kBroken, "", "", "", true, true, false},
        {"", "", "1", "", "", true, true, true},
        {"", "", "${C} = yes", "", "yes", true, true, true},
        {"", "", "${C} = yes", "", "no", true, true, false},
        {"", "", kBroken, "", "", true, true, true},
    };
    // The holder must be shown: in Qt a child reports isVisible() only when every ancestor is
    // visible, so otherwise each row would read as hidden.
    holderWidget->show();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.enabled) + "|" + c.condition + "|" + c.checked);
        // E and C are set on every row, including to empty, so no row inherits values from the one
        // before.
        props({{"E", c.e}, {"C", c.c}});
        std::string xml = std::string("<checkbox enabled=\"") + c.enabled + "\" condition=\"" + c.condition +
                          "\" checked=\"" + c.checked + "\"><input keep=\"K\"/></checkbox>";
        QDomDocument doc;
        QDomElement e = guitest::element(xml.c_str(), doc);
        auto *box = new ZECheckBox;
        // The checked expression reaches the box through init, before made reads the same markup a
        // second time for enabled, condition and input.
        box->init(qs("Box"), e.attribute(qs("checked")));
        made(box, xml.c_str());
        EXPECT_EQ(c.isEnabled, box->isEnabled());
        EXPECT_EQ(c.isVisible, box->isVisible());
        EXPECT_EQ(c.isChecked, box->isChecked());
        // Deleting each box keeps the holder from collecting one hidden child per row.
        delete box;
    }
}

// The first update decides the check from C. Later updates re-evaluate only enabled and leave the
// check alone.
TEST_F(Rules, InitialCheckActsOnceAndEnabledFollowsEveryUpdate)
{
    set("C", "yes");
    set("E", "1");
    auto *box = new ZECheckBox;
    box->init(qs("Box"), qs("${C} = yes"));
    made(box, "<checkbox enabled=\"${E} = 1\"/>");
    EXPECT_TRUE(box->isChecked());
    set("C", "no");
    set("E", "0");
    // This update sees C = "no" and E = "0", yet only the enabled state may change.
    box->updateContents();
    EXPECT_TRUE(box->isChecked()); /* the check state now belongs to the user */
    EXPECT_FALSE(box->isEnabled());
}

// The value splits at its first colon into the checked and the unchecked text: "a:b:c" gives "a"
// and "b:c". With no colon the unchecked text is empty, and an empty value gives "1" and "".
TEST_F(Rules, SwitchValues)
{
    struct Case {
        const char *value, *checked, *unchecked;
    } cases[] = {
        {"a:b", "a", "b"}, {"a:b:c", "a", "b:c"}, {":b", "", "b"}, {"", "1", ""}, {"a", "a", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        std::string xml = std::string("<checkbox><input keep=\"SW\" value=\"") + c.value + "\"/></checkbox>";
        // The same markup is run through a toggle button and a checkbox, each created checked with
        // "1", so both must write the same values.
        for (bool toggle : {false, true}) {
            ZEControl *control;
            QAbstractButton *button;
            if (toggle) {
                auto *t = new ZEToggleButton;
                t->init(qs("T"), qs("1"));
                control = made(t, xml.c_str());
                button = t;
            } else {
                auto *b = new ZECheckBox;
                b->init(qs("B"), qs("1"));
                control = made(b, xml.c_str());
                button = b;
            }
            EXPECT_EQ(c.checked, get("SW"));
            // Unchecking alone is not enough; the following update is what writes the unchecked
            // text into SW.
            button->setChecked(false);
            control->updateContents();
            EXPECT_EQ(c.unchecked, get("SW"));
            delete button;
        }
    }
}

// As with enabled and condition, an unparsable readonly expression (kBroken) counts as true.
TEST_F(Rules, ReadOnly)
{
    struct Case {
        const char *readonly, *r;
        bool isReadOnly;
    } cases[] = {
        {"", "", false}, {"1", "", true}, {"${R} = 1", "1", true},
        {"${R} = 1", "0", false}, {kBroken, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.readonly);
        set("R", c.r);
        std::string xml = std::string("<edit readonly=\"") + c.readonly + "\"/>";
        // The single-line edit and the multi-line text must agree on every row.
        auto *edit = made(new ZEEdit, xml.c_str());
        EXPECT_EQ(c.isReadOnly, edit->isReadOnly());
        auto *text = made(new ZEText, xml.c_str());
        EXPECT_EQ(c.isReadOnly, text->isReadOnly());
        delete edit;
        delete text;
    }
}

// Input and validation are taken only from a sole element child. A comment node or a second
// sibling drops the input entirely, and a sibling next to validation drops the validation but
// keeps keep. With check="path" the filter is not kept.
TEST_F(Rules, InputAndValidationAreReadOnlyFromSingleChildren)
{
    struct Case {
        const char *xml;
        const char *keep, *type, *check, *filter;
    } cases[] = {
        {"<edit><input keep=\"K\" value=\"v\"/></edit>", "K", "", "", ""},
        {"<edit><!-- c --><input keep=\"K\"/></edit>", "", "", "", ""},
        {"<edit><input keep=\"K\"/><x/></edit>", "", "", "", ""},
        {"<edit><input keep=\"K\"><validation type=\"path\" check=\"dir\"/><x/></input></edit>", "K", "", "", ""},
        {"<edit><input keep=\"K\"><validation type=\"path\" check=\"dir,file\" filter=\"*.txt\"/></input></edit>",
         "K", "path", "dir,file", "*.txt"},
        {"<edit><input keep=\"K\"><validation type=\"path\" check=\"path\" filter=\"*.txt\"/></input></edit>", "K",
         "path", "path", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        QDomDocument doc;
        QDomElement e = guitest::element(c.xml, doc);
        ZEEdit edit;
        // Reading the same element twice must give identical fields, so initInput replaces the
        // earlier results rather than adding to them.
        for (int twice = 0; twice < 2; ++twice) {
            edit.initInput(e);
            EXPECT_EQ(qs(c.keep), edit.keep);
            EXPECT_EQ(qs(c.type), edit.type);
            EXPECT_EQ(qs(c.check), edit.check);
            EXPECT_EQ(qs(c.filter), edit.filter);
        }
    }
}

// A list="1" validation passes only when the radio is checked. A key may be a condition
// expression: with A = 1 and B = 0, AND fails and OR passes, while an unparsable key passes.
TEST_F(Rules, CheckableValidation)
{
    struct Case {
        const char *validation;
        bool checked;
        bool valid;
    } cases[] = {
        {"", false, true},
        {"<validation type=\"var\" list=\"1\" key=\"V\" value=\"x\"/>", true, true},
        {"<validation type=\"var\" list=\"1\" key=\"V\" value=\"x\"/>", false, false},
        {"<validation type=\"var\" list=\"0\" key=\"V\" value=\"x\"/>", false, true},
        {"<validation type=\"other\" list=\"1\"/>", false, false},
        {"<validation type=\"var\" key=\"V\" value=\"v\"/>", false, true},
        {"<validation type=\"var\" key=\"V\" value=\"w\"/>", false, false},
        {"<validation type=\"var\" key=\"MISSING\" value=\"v\"/>", false, false},
        {"<validation type=\"var\" key=\"NULLVALUE\"/>", false, true},
        {"<validation type=\"var\" key=\"${A} = 1 AND ${B} = 1\"/>", false, false},
        {"<validation type=\"var\" key=\"${A} = 1 OR ${B} = 1\"/>", false, true},
        {"<validation type=\"var\" key=\"( X\"/>", false, true},
    };
    set("V", "v");
    set("A", "1");
    set("B", "0");
    // NULLVALUE is stored with a null value; the table's NULLVALUE row, which names no value,
    // expects it to validate.
    env_set(s, "NULLVALUE", nullptr, -1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.validation);
        std::string xml = std::string("<radio><input>") + c.validation + "</input></radio>";
        auto *radio = new ZERadioButton;
        // The radio starts checked only for rows marked checked: "1" checks it and the empty
        // string does not.
        radio->init(qs("R"), qs(c.checked ? "1" : ""));
        made(radio, xml.c_str());
        EXPECT_EQ(c.checked, radio->isChecked());
        EXPECT_EQ(c.valid, radio->validate());
        delete radio;
    }
}

TEST_F(Rules, EditValidation)
{
    // The disk holds a file and a folder, and a third name that is never created, for the path
    // checks.
    testutil::write_file(dir.file("plain.txt"), "x");
    QDir().mkpath(qs(dir.file("folder").c_str()));
    const std::string file = dir.file("plain.txt"), folder = dir.file("folder"), missing = dir.file("none");
    struct Case {
        std::string validation, content;
        bool valid;
    } cases[] = {
        {"", "anything", true},
        {"type=\"path\" check=\"dir\"", ".", true},
        {"type=\"path\" check=\"dir\"", folder, true},
        {"type=\"path\" check=\"dir\"", missing, false},
        {"type=\"path\" check=\"dir\"", file, false},
        {"type=\"path\" check=\"dir\"", "", false},
        {"type=\"path\" check=\"dir empty\"", "", true},
        {"type=\"path\" check=\"dir empty\"", missing, false},
        {"type=\"path\" check=\"file\"", file, true},
        {"type=\"path\" check=\"file\"", folder, false},
        {"type=\"path\" check=\"dir file\"", file, true},
        {"type=\"path\" check=\"path\"", folder, false},
        {"type=\"mask\" pattern=\"999\"", "12", false},
        {"type=\"mask\" pattern=\"999\"", "123", true},
        {"type=\"pattern\" pattern=\"[0-9]\"", "ab1cd", true},
        {"type=\"pattern\" pattern=\"[0-9]\"", "abcd", false},
        {"type=\"pattern\" pattern=\"^[0-9]+$\"", "12a", false},
        {"type=\"pattern\" pattern=\"^[0-9]+$\"", "12", true},
        {"type=\"pattern\" pattern=\"([0-9\"", "(1", false},
        /* the console's dialect: POSIX classes and the escapes it takes */
        {"type=\"pattern\" pattern=\"[^[:space:]]\"", "  a ", true},
        {"type=\"pattern\" pattern=\"[^[:space:]]\"", "   ", false},
        {"type=\"pattern\" pattern=\"^\\S+$\"", "north", true},
        {"type=\"pattern\" pattern=\"^\\S+$\"", "no rth", false},
        {"type=\"pattern\" pattern=\"^[[:digit:]]{2}\\.[[:digit:]]$\"", "47.5", true},
        /* what the helper refuses matches nothing */
        {"type=\"pattern\" pattern=\"^(a)\\1$\"", "aa", false},
        {"type=\"unknown\"", "x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.validation + " / " + c.content);
        // An empty validation string leaves out the validation element entirely, so that row has
        // no rule at all.
        std::string xml = "<edit><input keep=\"OUT\">" +
                          (c.validation.empty() ? std::string() : "<validation " + c.validation + "/>") +
                          "</input></edit>";
        auto *edit = made(new ZEEdit, xml.c_str());
        // Setting the text before validate is what both checks in the loop examine.
        edit->setText(qs(c.content.c_str()));
        EXPECT_EQ(c.valid, edit->validate());
        /* the content is written whatever the checks decide */
        EXPECT_EQ(edit->QLineEdit::text().toStdString(), get("OUT"));
        delete edit;
    }
}

/* A pattern the core's helper refuses is the package's mistake: it ends
   the run (2), told once in a line that names the field, the pattern and
   why, however often the page checks the field. */
TEST_F(Rules, RefusedPatternIsToldOnceAsAPackageMistake)
{
    // The pattern has an unclosed group, so the helper refuses it.
    auto *edit = made(new ZEEdit, "<edit><input keep=\"LATITUDE\"><validation type=\"pattern\" "
                                  "pattern=\"^([0-9]\"/></input></edit>");
    // Three checks, "12" given twice, must still produce only one error line.
    for (const char *typed : {"1", "12", "12"}) {
        edit->setText(qs(typed));
        EXPECT_FALSE(edit->validate());
    }
    const std::string text = log();
    const std::string line = "Error: the field LATITUDE has the pattern \"^([0-9]\", which cannot be read (";
    ASSERT_NE(std::string::npos, text.find(line)) << text;
    // The first and the last match sit at the same offset only when the line occurs exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    EXPECT_NE(std::string::npos, text.find("); the run stops: the package must be mended")) << text;
    // The refusal also records exit code 2 in RASK_EXIT_CODE.
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    delete edit;
}

TEST_F(Rules, DisabledEditIsValidAndFontStylesApplyOnce)
{
    auto *edit = made(new ZEEdit, "<edit enabled=\"0\" small=\"1\" bold=\"1\" tooltip=\"${TIP}\">"
                                  "<input keep=\"OUT\"><validation type=\"pattern\" pattern=\"^x$\"/></input></edit>");
    // A disabled edit validates as true even though "y" does not match ^x$.
    EXPECT_FALSE(edit->isEnabled());
    edit->setText(qs("y"));
    EXPECT_TRUE(edit->validate());
    QFont font = QApplication::font();
    // small makes the font one point below the application font. The check after the second update
    // shows the shrink is not applied again.
    EXPECT_EQ(font.pointSize() - 1, edit->font().pointSize());
    EXPECT_TRUE(edit->font().bold());
    edit->updateContents();
    EXPECT_EQ(font.pointSize() - 1, edit->font().pointSize());
    delete edit;

    set("TIP", "first");
    auto *label = new ZELabel;
    label->setText(qs("L"));
    // The tooltip is expanded once, here, with TIP = "first". The later update does not read TIP
    // again.
    made(label, "<label tooltip=\"tip: ${TIP}\"/>");
    set("TIP", "second");
    label->updateContents();
    EXPECT_EQ(qs("tip: first"), label->toolTip());
    delete label;
}

} // namespace
