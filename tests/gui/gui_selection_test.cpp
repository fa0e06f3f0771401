/* The tool-selection page on products lists built from media
   configurations: what each row shows in each mode, ticks that go through
   the core's rules and come back as a new tree, collapsed rows that stay
   collapsed, and the disk space it publishes (the available space measured
   by df, counted through a wrapper first on PATH). */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include <QAbstractButton>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>

#include "ZEDialogToolSelection.h"
#include "products_page_fixture.h"
#include "rask_install.h"

using guitest::qs;

namespace {

const char kPage[] =
    "<dialog id=\"d\"><title text=\"Choose the products to install\"/><layout><column>"
    "<object type=\"ToolSelection\"/>"
    "<label text=\"Space required: ${TOTAL_REQUIRED_DISK_SPACE_USER_FRIENDLY}    "
    "Space available: ${TOTAL_AVAILABLE_DISK_SPACE_USER_FRIENDLY}\"/>"
    "</column></layout></dialog>";

/* The name of the picture an icon shows ("add", "keep", ...), "none" for no
   mark, "?" for another picture. */
std::string iconName(const QIcon &icon)
{
    const QImage seen = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    bool clear = true;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            clear = clear && qAlpha(seen.pixel(x, y)) == 0;
    if (icon.isNull() || clear)
        return "none";
    const QImage shown = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (const char *name : ZEDialogToolSelection::icons) {
        QImage picture = QImage(qs(":/images/") + qs(name)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        /* a mark greyed as a row that cannot be ticked shows it */
        const QImage greyed = QIcon(QPixmap::fromImage(picture))
                                  .pixmap(picture.size(), QIcon::Disabled)
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!picture.isNull() && (picture == shown || greyed == shown)) {
            std::string n = name;
            return n.substr(5, n.size() - 9);
        }
    }
    return "?";
}

/* One line per row: indent, text, check box ([ ] tickable, ( ) fixed; x
   checked, ~ partially; "-" none, a line of a list), icon, size cell. */
void dumpRow(QStandardItem *item, QStandardItem *size, int depth, std::string &out)
{
    const char state = item->checkState() == Qt::Checked ? 'x' : item->checkState() == Qt::PartiallyChecked ? '~' : ' ';
    const bool tickable = item->isCheckable() && item->isEnabled();
    const bool box = item->data(Qt::CheckStateRole).isValid();
    out += std::string(depth * 2, ' ') + item->text().toStdString() + " " +
           (!box ? std::string("-") : std::string(tickable ? "[" : "(") + state + (tickable ? "]" : ")")) + " " +
           iconName(item->icon());
    const std::string cell = size ? size->text().trimmed().toStdString() : "";
    out += (cell.empty() ? "" : " " + cell) + "\n";
    for (int r = 0; r < item->rowCount(); ++r)
        dumpRow(item->child(r, 0), item->child(r, 1), depth + 1, out);
}

std::string dump(ZEDialogToolSelection *tree)
{
    std::string out;
    QStandardItemModel *model = tree->model();
    for (int r = 0; model && r < model->rowCount(); ++r)
        dumpRow(model->item(r, 0), model->item(r, 1), 0, out);
    return out;
}

struct Selection : guitest::ProductsPage {
    std::string calls;
    std::string savedPath;
    std::string savedCwd;

    void SetUp() override
    {
        ProductsPage::SetUp();
        savedPath = getenv("PATH") ? getenv("PATH") : "";
        char cwd[4096];
        savedCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        calls = dir.file("df-calls");
        /* every test counts its df runs; the real df answers */
        df("exec " + QStandardPaths::findExecutable(qs("df")).toStdString() + " \"$@\"");
    }
    void TearDown() override
    {
        /* the pages go while the list they show still lives */
        w.reset();
        setenv("PATH", savedPath.c_str(), 1);
        if (chdir(savedCwd.c_str()) != 0)
            ADD_FAILURE() << "chdir back";
        ProductsPage::TearDown();
    }

    /* A df first on PATH that notes its arguments (one line per run, each
       argument followed by '|') and then runs body. */
    void df(const std::string &body)
    {
        const std::string bin = dir.file("bin");
        mkdir(bin.c_str(), 0755);
        testutil::write_file(bin + "/df", "#!/bin/sh\n{ for a in \"$@\"; do printf '%s|' \"$a\"; done; echo; } >> '" +
                                              calls + "'\n" + body + "\n");
        chmod((bin + "/df").c_str(), 0755);
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    }
    int dfRuns()
    {
        std::string text = testutil::read_file(calls);
        return (int)std::count(text.begin(), text.end(), '\n');
    }

    /* The page shown in a wizard, with its tree. */
    std::unique_ptr<guitest::Wizard> w;
    ZEDialog *shown = nullptr;
    ZEDialogToolSelection *show()
    {
        w.reset(new guitest::Wizard);
        shown = guitest::pageOf(kPage);
        w->wizard.addPage(shown);
        w->wizard.addPage(guitest::pageOf("<dialog id=\"d\"><title text=\"Next\"/></dialog>"));
        w->show();
        return object<ZEDialogToolSelection>(shown);
    }
    /* The suite of the mode with the choice that COMPONENTS names applied
       as the wizard applies it (everything available, then the choice,
       whose result goes to *chosen), shown. */
    ZEDialogToolSelection *showChoice(const std::string &mode, const std::string &components,
                                      const std::string &items, int *chosen = nullptr)
    {
        set("COMPONENTS", components);
        suite(mode, items);
        EXPECT_EQ(0, rask_select_all_available_products(s));
        testing::internal::CaptureStderr();
        const int rc = rask_select_chosen_products(s);
        testing::internal::GetCapturedStderr();
        if (chosen)
            *chosen = rc;
        else
            EXPECT_EQ(0, rc);
        return show();
    }
    /* The item of a row: the product row r, or its child row c. */
    QStandardItem *row(ZEDialogToolSelection *tree, int r, int c = -1)
    {
        QStandardItem *product = tree->model()->item(r, 0);
        return c < 0 ? product : product->child(c, 0);
    }
    /* A tick (or untick) as the view's delegate makes it. */
    void tick(ZEDialogToolSelection *tree, int r, int c, bool on)
    {
        row(tree, r, c)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        guitest::Wizard::settle();
    }
};

/* One suite in every mode: a product with a mandatory, an invisible and an
   architecture-labelled component, a product installed whole, one installed
   in part. */
const char kSuite[] =
    "P 1 office name=Office_Suite desc=Documents,_sheets_and_slides.\n"
    " C 1 writer name=Word_Processor sel data=120 desc=Writes_letters.\n"
    " C 2 sheet name=Spreadsheet data=80\n"
    " C 3 base name=Common_Files mand sel data=30\n"
    " C 4 helper invis sel data=5\n"
    " C 5 fonts name=Fonts arch=Fonts_(every_language) sel data=15\n"
    "P 2 tools name=Developer_Tools\n"
    " C 1 viewer name=Log_Viewer inst data=10\n"
    " C 2 editor name=Text_Editor inst data=20\n"
    " C 3 runtime name=Runtime inst mand data=5\n"
    "P 3 media name=Media_Pack\n"
    " C 1 player name=Player inst data=40\n"
    " C 2 codecs name=Codecs data=25\n";

struct ModeCase {
    const char *mode;
    const char *tree;
};

class Modes : public Selection, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, RowsShowTheRulesOfTheMode)
{
    suite(GetParam().mode, kSuite);
    ZEDialogToolSelection *tree = show();
    EXPECT_EQ(GetParam().tree, dump(tree));
    w->shot((std::string("tool-selection-") + GetParam().mode).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Modes,
    ::testing::Values(
        ModeCase{"install",
                 "Office Suite [~] partially_selected 170MB\n"
                 "  Word Processor [x] add 120MB\n"
                 "  Spreadsheet [ ] none\n"
                 "  Common Files (x) add 30MB\n"
                 "  Fonts (every language) [x] add 15MB\n"
                 "  Parts that are not listed - none 5MB\n"
                 "Developer Tools (x) keep\n"
                 "  Log Viewer (x) keep\n"
                 "  Text Editor (x) keep\n"
                 "  Runtime (x) keep\n"
                 "Media Pack [~] partially_selected\n"
                 "  Player (x) keep\n"
                 "  Codecs [ ] none\n"},
        ModeCase{"modify",
                 "Office Suite [ ] skip\n"
                 "  Word Processor [ ] skip\n"
                 "  Spreadsheet [ ] skip\n"
                 "  Common Files ( ) skip\n"
                 "  Fonts (every language) [ ] skip\n"
                 "Developer Tools [x] keep\n"
                 "  Log Viewer [x] keep\n"
                 "  Text Editor [x] keep\n"
                 "  Runtime (x) keep\n"
                 "Media Pack [~] partially_selected\n"
                 "  Player [x] keep\n"
                 "  Codecs [ ] skip\n"},
        /* a product installed in part is listed with what it has
           installed; the sizes are what the repair writes again. The
           selection rules take no choice in a repair or an uninstall: the
           tree is a list, without boxes */
        ModeCase{"repair",
                 "Developer Tools - add 35MB\n"
                 "  Log Viewer - add 10MB\n"
                 "  Text Editor - add 20MB\n"
                 "  Runtime - add 5MB\n"
                 "Media Pack - add 40MB\n"
                 "  Player - add 40MB\n"},
        ModeCase{"uninstall",
                 "Developer Tools - remove\n"
                 "  Log Viewer - remove\n"
                 "  Text Editor - remove\n"
                 "  Runtime - remove\n"
                 "Media Pack - remove\n"
                 "  Player - remove\n"}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.mode); });

TEST_F(Selection, TickSelectsTheDependenciesAndTheTreeIsBuiltAgain)
{
    suite("install", "P 1 office name=Office_Suite\n"
                     " C 1 writer name=Word_Processor data=120 dep=1.2 desc=Writes_letters.\n"
                     " C 2 spell name=Spelling data=8\n"
                     " C 3 sheet name=Spreadsheet data=80\n");
    ZEDialogToolSelection *tree = show();
    QStandardItemModel *before = tree->model();
    ASSERT_EQ("Office Suite [ ] none\n  Word Processor [ ] none\n  Spelling [ ] none\n"
              "  Spreadsheet [ ] none\n",
              dump(tree));

    /* a click on the check box, as the user makes it: the tree is replaced
       while the click is still being handled */
    QTreeView *view = tree->view();
    const QRect cell = view->visualRect(row(tree, 0, 0)->index());
    const int indicator = view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(cell.left() + 3 + indicator / 2, cell.center().y()));
    guitest::Wizard::settle();
    EXPECT_NE(before, tree->model());
    /* each row its own size: the dependency in its own row */
    EXPECT_EQ("Office Suite [~] partially_selected 128MB\n  Word Processor [x] add 120MB\n  Spelling [x] add 8MB\n"
              "  Spreadsheet [ ] none\n",
              dump(tree));
    EXPECT_EQ("writer spell", selected());
    EXPECT_EQ("128", get("TOTAL_REQUIRED_DISK_SPACE"));
    /* the row chosen shows its description and picture */
    tree->view()->setCurrentIndex(row(tree, 0, 0)->index());
    EXPECT_EQ(qs("Writes letters."), tree->descriptionLabel()->text());
    EXPECT_FALSE(tree->iconLabel()->pixmap(Qt::ReturnByValue).isNull());
    w->shot("tool-selection-ticked");

    /* the whole product, then nothing of it */
    tick(tree, 0, -1, true);
    EXPECT_EQ("writer spell sheet", selected());
    tick(tree, 0, -1, false);
    EXPECT_EQ("", selected());
    EXPECT_EQ("Office Suite [ ] none\n  Word Processor [ ] none\n  Spelling [ ] none\n"
              "  Spreadsheet [ ] none\n",
              dump(tree));

    /* the replaced models and their selection models go (the header's
       follow its model one round later): the view's and the header's own
       are left */
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(1, tree->findChildren<QStandardItemModel *>().size());
    EXPECT_EQ(1, tree->view()->findChildren<QItemSelectionModel *>(QString(), Qt::FindDirectChildrenOnly).size());
    EXPECT_EQ(2, tree->view()->findChildren<QItemSelectionModel *>().size());
}

/* The uninstall tree takes no choices (the core's rules refuse them): it
   is a list without boxes, and neither a click nor Space changes what it
   says. */
TEST_F(Selection, UninstallTreeIsAListThatClicksAndSpaceLeaveAlone)
{
    suite("uninstall", "P 1 tools name=Developer_Tools\n"
                       " C 1 viewer name=Log_Viewer inst data=10\n"
                       " C 2 editor name=Text_Editor inst data=20\n"
                       "P 2 media name=Media_Pack\n"
                       " C 1 player name=Player inst data=40\n");
    ASSERT_EQ(0, rask_select_all_available_products(s));
    ZEDialogToolSelection *tree = show();
    const std::string list = "Developer Tools - remove\n  Log Viewer - remove\n  Text Editor - remove\n"
                             "Media Pack - remove\n  Player - remove\n";
    ASSERT_EQ(list, dump(tree));
    QTreeView *view = tree->view();
    const QRect cell = view->visualRect(row(tree, 0, 0)->index());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell.left() + 8, cell.center().y()));
    view->setFocus();
    view->setCurrentIndex(row(tree, 1)->index());
    QTest::keyClick(view, Qt::Key_Space);
    guitest::Wizard::settle();
    EXPECT_EQ(list, dump(tree));
    EXPECT_EQ("viewer editor player", selected());
    w->shot("tool-selection-uninstall-list");
}

/* A modify whose COMPONENTS leaves out installed items (as an edition of
   the sample suite does) removes them: the tree lists the whole suite,
   what the edition leaves out unticked, so the user may keep it (or add
   what is not installed); what the run removes reads alike, greyed with
   the remove mark, whether the edition or the user unticked it. The
   invisible one is not shown. */
TEST_F(Selection, ModifyListsTheWholeSuiteAndShowsWhatItRemoves)
{
    ZEDialogToolSelection *tree =
        showChoice("modify", "core;tool",
                   "P 1 core name=Core\n C 1 tool name=Program inst\n C 2 docs name=Documentation inst\n"
                   "P 2 extras name=Extras\n C 1 extra name=Extra_tools inst\n C 2 hidden invis inst\n"
                   "P 3 more name=More\n C 1 other name=Other\n");
    EXPECT_EQ("Core [~] keep\n"
              "  Program [x] keep\n"
              "  Documentation [ ] remove\n"
              "Extras [ ] remove\n"
              "  Extra tools [ ] remove\n"
              "More [ ] skip\n"
              "  Other [ ] skip\n",
              dump(tree));
    /* from here on the ticks are the choice */
    EXPECT_EQ("ALL", get("COMPONENTS"));
    w->shot("tool-selection-modify-removes");

    /* what the user unticks goes too, beside them, and reads alike: in the
       grey of the rows the edition drops, while each can be ticked again */
    tick(tree, 0, 0, false);
    EXPECT_EQ("Core [ ] remove\n"
              "  Program [ ] remove\n"
              "  Documentation [ ] remove\n"
              "Extras [ ] remove\n"
              "  Extra tools [ ] remove\n"
              "More [ ] skip\n"
              "  Other [ ] skip\n",
              dump(tree));
    const QPalette palette = tree->view()->palette();
    auto textColour = [&](QStandardItem *item) {
        QVariant set = item->data(Qt::ForegroundRole);
        return item->isEnabled() ? (set.isValid() ? set.value<QBrush>().color() : palette.color(QPalette::Text))
                                 : palette.color(QPalette::Disabled, QPalette::Text);
    };
    const QColor dropped = palette.color(QPalette::Disabled, QPalette::Text);
    EXPECT_NE(palette.color(QPalette::Active, QPalette::Text), dropped);
    for (QStandardItem *item : {row(tree, 0), row(tree, 0, 0), row(tree, 0, 1), row(tree, 1), row(tree, 1, 0)}) {
        EXPECT_EQ(dropped, textColour(item)) << item->text().toStdString();
        EXPECT_TRUE(item->isCheckable() && item->isEnabled()) << item->text().toStdString();
    }
    /* its mark is the grey one a row that cannot be ticked is drawn with */
    const QImage plainMark = QIcon(QPixmap(qs(":/images/icon_remove.png"))).pixmap(16, 16, QIcon::Disabled).toImage();
    EXPECT_EQ(plainMark, row(tree, 0, 0)->icon().pixmap(16, 16).toImage());
    EXPECT_EQ(plainMark, row(tree, 0, 1)->icon().pixmap(16, 16).toImage());
    w->shot("tool-selection-modify-unticked-greyed");
    /* ticked again, it is kept and reads as kept; what the edition left
       out is kept, or added, by a tick alike */
    tick(tree, 0, 0, true);
    tick(tree, 0, 1, true);
    tick(tree, 2, 0, true);
    EXPECT_EQ(palette.color(QPalette::Text), textColour(row(tree, 0, 0)));
    EXPECT_EQ("Core [x] keep\n"
              "  Program [x] keep\n"
              "  Documentation [x] keep\n"
              "Extras [ ] remove\n"
              "  Extra tools [ ] remove\n"
              "More [x] add\n"
              "  Other [x] add\n",
              dump(tree));
    w->shot("tool-selection-modify-edition-widened");
}

/* An install of an edition: the tree lists every component of the suite,
   the edition's ticked and the others unticked, so that the user may add
   one; the space counts what is ticked. */
TEST_F(Selection, InstallOfAnEditionListsTheWholeSuiteAndATickAddsToIt)
{
    ZEDialogToolSelection *tree =
        showChoice("install", "core;tool;docs",
                   "P 1 core name=Core\n C 1 tool name=Program sel data=3\n C 2 docs name=Documentation sel data=1\n"
                   "P 2 extras name=Extras\n C 1 extra name=Extra_tools sel data=2\n");
    EXPECT_EQ("Core [x] add 4MB\n"
              "  Program [x] add 3MB\n"
              "  Documentation [x] add 1MB\n"
              "Extras [ ] none\n"
              "  Extra tools [ ] none\n",
              dump(tree));
    EXPECT_EQ("4", get("TOTAL_REQUIRED_DISK_SPACE"));
    w->shot("tool-selection-install-edition");
    tick(tree, 1, 0, true);
    EXPECT_EQ("tool docs extra", selected());
    EXPECT_EQ("6", get("TOTAL_REQUIRED_DISK_SPACE"));
    /* the summary and the loop follow the tick */
    component_t *extra = nullptr;
    FOR_PRODUCTS (p, list())
        FOR_COMPONENTS (c, p)
            if (std::string(c->abbr) == "extra")
                extra = c;
    ASSERT_NE(nullptr, extra);
    EXPECT_EQ(1, install_condition(s, extra));
    EXPECT_EQ(1, extra->owner->selected);
    ASSERT_EQ(0, rask_set_summary_text(s));
    EXPECT_NE(std::string::npos, get("SUMMARY_INFO").find("Extras")) << get("SUMMARY_INFO");
    EXPECT_NE(std::string::npos, get("SUMMARY_INFO").find("Extra tools")) << get("SUMMARY_INFO");
}

/* A choice the run refused (COMPONENTS naming what the suite lacks) holds
   Next back on the page, with the refusal's line: the loops would change
   nothing, and nothing the tree shows is installed. */
TEST_F(Selection, ARefusedChoiceHoldsNextBackWithItsLine)
{
    int chosen = 0;
    ZEDialogToolSelection *tree = showChoice("install", "core;recordr",
                                             "P 1 core name=Core\n C 1 tool name=Program sel data=3\n"
                                             "P 2 rec name=Recorder\n C 1 recorder name=Recorder sel data=2\n",
                                             &chosen);
    EXPECT_NE(0, chosen);
    /* the tree and the summary read one list: nothing is chosen */
    EXPECT_EQ("Core [ ] none\n  Program [ ] none\nRecorder [ ] none\n  Recorder [ ] none\n", dump(tree));
    EXPECT_EQ("", selected());
    QAbstractButton *next = w->wizard.button(QWizard::NextButton);
    EXPECT_FALSE(next->isEnabled());
    const std::string line = "Error: COMPONENTS names what the suite does not have: recordr; nothing is selected by it";
    bool said = false;
    for (QLabel *label : shown->findChildren<QLabel *>())
        said = said || (label->isVisibleTo(shown) && label->text().toStdString() == line);
    EXPECT_TRUE(said);
    w->shot("tool-selection-refused-choice");
    /* the loops change nothing */
    testing::internal::CaptureStderr();
    EXPECT_NE(0, rask_install_selected_products(s));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
}

/* A component whose package file is missing is not in the tree, and the
   page says why in the words of the console and silent runs; in an
   uninstall, which needs no package, nothing is said. */
TEST_F(Selection, AComponentWithoutItsPackageFileIsNamedUnderTheTree)
{
    suite("install", "P 1 office name=Office_Suite\n C 1 writer name=Word_Processor sel\n"
                     " C 2 sheet name=Spreadsheet sel missing\n");
    ZEDialogToolSelection *tree = show();
    EXPECT_EQ("Office Suite [x] add\n  Word Processor [x] add\n", dump(tree));
    QLabel *missing = tree->missingLabel();
    EXPECT_TRUE(missing->isVisible());
    EXPECT_EQ("Not offered: Spreadsheet: its package file " + get("RPMS") + "/sheet-1.0.x86_64.rpm is missing",
              missing->text().toStdString());
    w->shot("tool-selection-package-missing");
}

/* The sample suite's own selection page, shown with the list the test
   made. */
struct SamplePage : Selection {
    ZEDialogToolSelection *showSample()
    {
        const std::string doc = testutil::read_file(RASK_SOURCE_DIR "/examples/suite/gui_selection.xml");
        const size_t from = doc.find("<dialog"), to = doc.find("</dialog>") + 9;
        EXPECT_NE(std::string::npos, from);
        std::string dialog = doc.substr(from, to - from);
        /* the id the test page calls */
        dialog.replace(dialog.find("selection_dialog"), 16, "d");
        w.reset(new guitest::Wizard);
        shown = guitest::pageOf(dialog.c_str());
        w->wizard.addPage(shown);
        w->wizard.addPage(guitest::pageOf("<dialog id=\"d\"><title text=\"Next\"/></dialog>"));
        w->show();
        return object<ZEDialogToolSelection>(shown);
    }
    /* the lines shown that say why Next is off (a label's text is in its
       own widget and in the control around it) */
    std::string says()
    {
        std::set<std::string> lines;
        for (QLabel *label : shown->findChildren<QLabel *>())
            if (label->isVisibleTo(shown) &&
                (label->text().startsWith(qs("Nothing")) || label->text().startsWith(qs("The install folder")) ||
                 label->text().startsWith(qs("Everything"))))
                lines.insert(label->text().toStdString() + "\n");
        std::string out;
        for (const std::string &line : lines)
            out += line;
        return out;
    }
};

/* Next stays off, and a line says why, while nothing is chosen or the
   install folder has less free space than the choice needs. */
TEST_F(SamplePage, InstallHoldsNextBack)
{
    set("gui", "1");
    set("SUITE_ACTION", "install");
    /* 2 MB free */
    df("echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'; echo 'tmpfs 9999 1 2100 1% /'");
    suite("install", "P 1 core name=Core\n C 1 tool name=Program data=1\n C 2 docs name=Documentation data=3\n");
    ZEDialogToolSelection *tree = showSample();
    QAbstractButton *next = w->wizard.button(QWizard::NextButton);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ("Nothing is chosen: tick what to install.\n", says());
    w->shot("tool-selection-sample-nothing-chosen");

    tick(tree, 0, 0, true);
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ("", says());

    tick(tree, 0, 1, true);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ("The install folder has too little free space for this choice: 4 MB needed, 2 MB free.\n",
              says());
    w->shot("tool-selection-sample-too-little-space");
}

/* An install into a folder that holds the whole suite has nothing to
   tick: the page says that everything is installed and how to modify or
   repair, not that nothing is chosen. */
TEST_F(SamplePage, InstallWithEverythingInstalledSaysSoAndHowToGoOn)
{
    set("gui", "1");
    set("SUITE_ACTION", "install");
    suite("install", "P 1 core name=Core\n C 1 tool name=Program inst data=1\n C 2 docs name=Documentation inst\n");
    ASSERT_EQ(0, rask_select_all_available_products(s));
    showSample();
    EXPECT_FALSE(w->wizard.button(QWizard::NextButton)->isEnabled());
    EXPECT_EQ("Everything of " + get("SUITE_NAME") + " is installed in " + get("RASK_INSTALL_DIR") +
                  ": there is nothing more to install. To add or remove a part, run the installer with "
                  "--RASK_MODE modify; to mend it, with --RASK_MODE repair.\n",
              says());
    w->shot("tool-selection-sample-everything-installed");
}

/* An uninstall that finds nothing installed says where it looked and keeps
   Next off; with something there, Next is on. */
TEST_F(SamplePage, UninstallWithNothingInstalledSaysWhereItLooked)
{
    set("gui", "1");
    set("SUITE_ACTION", "remove");
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        suite("uninstall", std::string("P 1 core name=Core\n C 1 tool name=Program") + (installed ? " inst" : "") +
                               "\n");
        ASSERT_EQ(0, rask_select_all_available_products(s));
        ASSERT_EQ(0, rask_is_component_list_empty(s));
        showSample();
        QAbstractButton *next = w->wizard.button(QWizard::NextButton);
        EXPECT_EQ(installed, next->isEnabled());
        EXPECT_EQ(installed ? ""
                            : "Nothing of Suite is installed in " + dir.file("opt") +
                                  " (looked in the non-RPM database folder " + dir.file("db") +
                                  "): there is nothing to remove.\n",
                  says());
        if (!installed)
            w->shot("tool-selection-sample-nothing-to-remove");
    }
}

TEST_F(Selection, CollapsedRowsStayCollapsedAcrossRebuilds)
{
    suite("install", "P 1 office\n C 1 writer\n C 2 sheet\nP 2 tools\n C 1 viewer\n");
    ZEDialogToolSelection *tree = show();
    QTreeView *view = tree->view();
    EXPECT_TRUE(view->isExpanded(row(tree, 1)->index()));
    view->collapse(row(tree, 1)->index());
    tick(tree, 0, 0, true);
    EXPECT_TRUE(view->isExpanded(row(tree, 0)->index()));
    EXPECT_FALSE(view->isExpanded(row(tree, 1)->index()));
    tick(tree, 0, 1, true);
    EXPECT_FALSE(view->isExpanded(row(tree, 1)->index()));
    w->shot("tool-selection-collapsed");

    view->expand(row(tree, 1)->index());
    tick(tree, 0, 1, false);
    EXPECT_TRUE(view->isExpanded(row(tree, 1)->index()));
}

/* Each row shows its own size and the rows add up to the space needed: a
   dependency in another product counts in its own row only (the guide's
   products: Extras needs the Program). */
TEST_F(Selection, RowsAddUpToTheSpaceNeeded)
{
    suite("install", "P 1 core name=Core\n"
                     " C 1 program name=Program data=2\n"
                     " C 2 docs name=Documentation data=1\n"
                     "P 2 extras name=Extras\n"
                     " C 1 samples name=Samples data=1 dep=1.1\n");
    ZEDialogToolSelection *tree = show();
    tick(tree, 1, 0, true);
    tick(tree, 0, 1, true);
    EXPECT_EQ("Core [x] add 3MB\n"
              "  Program [x] add 2MB\n"
              "  Documentation [x] add 1MB\n"
              "Extras [x] add 1MB\n"
              "  Samples [x] add 1MB\n",
              dump(tree));
    EXPECT_EQ("4", get("TOTAL_REQUIRED_DISK_SPACE"));
    EXPECT_EQ("4MB", get("TOTAL_REQUIRED_DISK_SPACE_USER_FRIENDLY"));
    w->shot("tool-selection-rows-add-up");
}

TEST_F(Selection, RequiredSpaceAndColumns)
{
    suite("install", "P 1 office\n C 1 writer sel data=1500\n C 2 sheet sel data=700\n C 3 old inst data=99\n");
    ZEDialogToolSelection *tree = show();
    EXPECT_EQ("2200", get("TOTAL_REQUIRED_DISK_SPACE"));
    EXPECT_EQ("2.1GB", get("TOTAL_REQUIRED_DISK_SPACE_USER_FRIENDLY"));
    EXPECT_EQ("0", get("TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE"));
    EXPECT_EQ("0MB", get("TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE_USER_FRIENDLY"));
    /* the sizes show whole, the names take the rest of the box */
    QTreeView *view = tree->view();
    const QAbstractItemView *base = view;
    EXPECT_GE(view->columnWidth(1), base->sizeHintForColumn(1));
    EXPECT_EQ(view->header()->width(), view->columnWidth(0) + view->columnWidth(1));
    EXPECT_EQ(0, view->horizontalScrollBar()->maximum());
    EXPECT_EQ(qs("Size"), tree->model()->horizontalHeaderItem(1)->text());
}

struct DfCase {
    const char *name;
    const char *body; /* null: the real df */
    const char *available;
    const char *friendly;
};

class Available : public Selection, public ::testing::WithParamInterface<DfCase> {};

TEST_P(Available, SpaceFromDf)
{
    if (GetParam().body)
        df(GetParam().body);
    suite("install", "P 1 office\n C 1 writer sel data=10\n");
    show();
    const std::string available = get("TOTAL_AVAILABLE_DISK_SPACE");
    if (GetParam().available) {
        EXPECT_EQ(GetParam().available, available);
        EXPECT_EQ(GetParam().friendly, get("TOTAL_AVAILABLE_DISK_SPACE_USER_FRIENDLY"));
    } else {
        ASSERT_FALSE(available.empty());
        EXPECT_EQ(std::string::npos, available.find_first_not_of("0123456789")) << available;
        EXPECT_NE("0", available);
    }
    EXPECT_NE(std::string::npos, log().find("ZEDialogToolSelection::updateContents: available space '"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Available,
    ::testing::Values(
        DfCase{"RealDf", nullptr, nullptr, nullptr},
        DfCase{"LastLineFourthField",
               "echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'; "
               "echo '/dev/sda1   419430400  2048000  2097663  1% /'",
               "2048", "2.0GB"},
        /* kilobytes cut down to MB: df's own MB would round 148 KB up to 1 */
        DfCase{"UnderOneMegabyte",
               "echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'; "
               "echo 'tmpfs 2048 1900 148 93% /mnt'",
               "0", "0MB"},
        DfCase{"FailingDf", "echo 'df: cannot read table of mounted file systems' >&2; exit 1", "0", "0MB"},
        DfCase{"NoNumber", "echo 'Filesystem Size Used Avail'; echo '/dev/x 1 2 lots'", "0", "0MB"},
        DfCase{"NoOutput", "exit 0", "0", "0MB"}),
    [](const ::testing::TestParamInfo<DfCase> &info) { return std::string(info.param.name); });

struct FolderCase {
    const char *name;
    const char *installDir; /* "@" stands for the test's folder */
    const char *measured;
};

class Folders : public Selection, public ::testing::WithParamInterface<FolderCase> {};

/* The folder df is given: the nearest existing one, as one argument that
   no option parsing or shell reads. */
TEST_P(Folders, MeasuredAtTheNearestExistingFolderLiterally)
{
    for (const char *made : {"/my folder", "/-rf x", "/$(touch pwned)"})
        mkdir((dir.path() + made).c_str(), 0755);
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    auto at = [this](std::string text) {
        size_t i = text.find('@');
        return i == std::string::npos ? text : text.replace(i, 1, dir.path());
    };
    suite("install", "P 1 office\n C 1 writer sel data=10\n");
    set("RASK_INSTALL_DIR", at(GetParam().installDir));
    show();
    EXPECT_EQ("-Pk|--|" + at(GetParam().measured) + "|\n", testutil::read_file(calls));
    EXPECT_NE("0", get("TOTAL_AVAILABLE_DISK_SPACE"));
    EXPECT_FALSE(testutil::file_exists(dir.file("pwned")));
    EXPECT_NE(std::string::npos,
              log().find("ZEDialogToolSelection::updateContents: installdir '" + at(GetParam().installDir) + "'"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Folders,
    ::testing::Values(FolderCase{"Existing", "@/my folder", "@/my folder"},
                      FolderCase{"NotYetMade", "@/my folder/suite/2026", "@/my folder"},
                      FolderCase{"TrailingSlash", "@/new/", "@"},
                      FolderCase{"DashFirst", "-rf x", "-rf x"},
                      FolderCase{"DashFirstNotYetMade", "-rf x/suite", "-rf x"},
                      FolderCase{"ShellCharacters", "$(touch pwned)/a;b", "$(touch pwned)"},
                      FolderCase{"RelativeNotYetMade", "suite", "."},
                      FolderCase{"Empty", "", "."}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

TEST_F(Selection, DfRunsOncePerPageEntry)
{
    suite("install", "P 1 office\n C 1 writer\n C 2 sheet\n");
    ZEDialogToolSelection *tree = show();
    /* the installer's window initialises the page again as it enters it */
    shown->initializePage();
    const int first = dfRuns();
    EXPECT_EQ(1, first);
    tick(tree, 0, 0, true);
    tick(tree, 0, 1, true);
    EXPECT_TRUE(shown->isComplete());
    EXPECT_EQ(1, dfRuns());

    /* on to the next page and back: the installer's window initialises
       every page it enters, also on the way back */
    w->wizard.next();
    guitest::Wizard::settle();
    w->wizard.back();
    guitest::Wizard::settle();
    ASSERT_EQ(shown, w->wizard.currentPage());
    shown->initializePage();
    EXPECT_EQ(2, dfRuns());
    tick(tree, 0, 0, false);
    EXPECT_EQ(2, dfRuns());
}

TEST_F(Selection, MissingListLeavesAnEmptyTree)
{
    ZEDialogToolSelection *tree = show();
    EXPECT_EQ(0, tree->model()->rowCount());
    const std::string text = log();
    const size_t line = text.find("ZEDialogToolSelection::updateContents: products_list is null");
    ASSERT_NE(std::string::npos, line);
    /* an error line */
    EXPECT_NE(std::string::npos, text.substr(text.rfind('\n', line) + 1, line).find("ERROR: ")) << text;
    EXPECT_EQ(kNull, get("TOTAL_REQUIRED_DISK_SPACE"));
}

} // namespace
