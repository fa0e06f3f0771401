/* The summary page over products lists built from media configurations:
   its rows in each mode and with the options that leave rows out, the
   read-only rows, and the box for the package's product information. */
#include <unistd.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextEdit>

#include <algorithm>
#include <memory>

#include "ZEDialogSummary.h"
#include "products_page_fixture.h"

using guitest::qs;

namespace {

const char kPage[] = "<dialog id=\"d\"><title text=\"Ready to go\"/><layout><column>"
                     "<object type=\"Summary\"/></column></layout></dialog>";

const char kSuite[] =
    "P 1 office name=Office_Suite sel\n"
    " C 1 writer name=Word_Processor sel data=120\n"
    " C 2 sheet name=Spreadsheet data=80\n"
    " C 3 fonts name=Fonts arch=Fonts_(every_language) sel data=15\n"
    " C 4 helper invis sel data=5\n"
    "P 2 tools name=Developer_Tools_with_a_name_too_long_for_the_first_column_of_the_table\n"
    " C 1 viewer name=Log_Viewer inst data=10\n"
    " C 2 editor name=Text_Editor inst data=20\n"
    " C 3 profiler name=Profiler data=30\n"
    "P 3 extras name=Extras\n"
    " C 1 samples name=Samples sel data=7\n"
    "P 4 media name=Media_Pack\n"
    " C 1 player name=Player arch=Player_(64-bit) inst data=40\n"
    " C 2 codecs name=Codecs inst data=25\n";

/* One line per row: "*" for a bold one, the first column, " | " and the
   second column when it has an item. */
std::string dump(QTableWidget *table)
{
    std::string out;
    for (int r = 0; r < table->rowCount(); ++r) {
        QTableWidgetItem *name = table->item(r, 0);
        QTableWidgetItem *size = table->columnCount() > 1 ? table->item(r, 1) : nullptr;
        if (name && name->font().bold())
            out += "*";
        out += name ? name->text().toStdString() : "";
        if (size)
            out += " | " + size->text().trimmed().toStdString();
        out += "\n";
    }
    return out;
}

struct SummaryCase {
    const char *name;
    const char *mode;
    std::vector<std::string> props; /* NAME=value, after the list is built */
    /* abbreviations of components to select, as a tick does; "~abbr": the
       product's own flag cleared, its components left as they are;
       "chosen": COMPONENTS applied as the sample suite's wizard does */
    std::vector<std::string> steps;
    std::string rows;
};

class Summary : public guitest::ProductsPage, public ::testing::WithParamInterface<SummaryCase> {
  protected:
    std::unique_ptr<guitest::Wizard> w;
    void TearDown() override
    {
        w.reset();
        ProductsPage::TearDown();
    }
    ZEDialogSummary *show()
    {
        w.reset(new guitest::Wizard);
        ZEDialog *page = guitest::pageOf(kPage);
        w->wizard.addPage(page);
        w->show();
        return object<ZEDialogSummary>(page);
    }
};

TEST_P(Summary, RowsOfTheMode)
{
    const SummaryCase &c = GetParam();
    suite(c.mode, kSuite);
    set("TOTAL_REQUIRED_DISK_SPACE", "2100");
    set("TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE", "310");
    for (const std::string &p : c.props) {
        size_t eq = p.find('=');
        if (eq == std::string::npos)
            env_set(s, p.c_str(), nullptr, -1); /* a property without a value */
        else
            set(p.substr(0, eq), p.substr(eq + 1));
    }
    for (const std::string &abbr : c.steps) {
        if (abbr == "chosen") {
            ASSERT_EQ(0, rask_select_chosen_products(s));
            continue;
        }
        if (abbr[0] == '~') {
            product(abbr.substr(1))->selected = 0;
            continue;
        }
        component_t *record = item(abbr);
        select_unselect_component(s, list(), record->owner->dyn_id, record->dyn_id, 1);
    }
    ZEDialogSummary *summary = show();
    QTableWidget *table = summary->table();
    EXPECT_EQ(c.rows, dump(table));
    const bool removal = std::string(c.mode) == "uninstall" || std::string(c.mode) == "repair";
    ASSERT_EQ(removal ? 1 : 2, table->columnCount());
    /* the columns fill the box, the sizes at least 75 wide: nothing to
       scroll sideways */
    EXPECT_EQ(table->viewport()->width(), table->columnWidth(0) + (removal ? 0 : table->columnWidth(1)));
    EXPECT_GE(removal ? 75 : table->columnWidth(1), 75);
    EXPECT_EQ(0, table->horizontalScrollBar()->maximum());
    /* every row read-only, 18 pixels high unless the font needs more or
       its text more lines than one in its column; a text too wide for the
       usual column has a tool tip */
    const QAbstractItemView *view = table;
    for (int r = 0; r < table->rowCount(); ++r) {
        bool wraps = false;
        for (int col = 0; col < table->columnCount(); ++col) {
            QTableWidgetItem *cell = table->item(r, col);
            if (!cell)
                continue;
            EXPECT_EQ(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled, cell->flags()) << r;
            const int width = QFontMetrics(cell->font()).horizontalAdvance(cell->text());
            EXPECT_EQ(width > 345 ? cell->text().trimmed() : QString(), cell->toolTip()) << r;
            wraps = wraps || width + 12 > table->columnWidth(col);
        }
        const int line = std::max(18, table->verticalHeader()->minimumSectionSize());
        EXPECT_EQ(wraps ? std::max(line, view->sizeHintForRow(r)) : line, table->rowHeight(r)) << r;
    }
    w->shot((std::string("summary-") + c.name).c_str());
}

const std::string kTop = "*Install location:\n"
                         "    /opt/suite\n"
                         "\n"
                         "*Products and components:\n";
/* each row its own size: the hidden helper in a row of its own */
const std::string kOffice = "*    Office Suite | 140MB\n"
                            "        Word Processor | 120MB\n"
                            "        Fonts (every language) | 15MB\n"
                            "        Parts that are not listed | 5MB\n";
const std::string kToolsWithProfiler =
    "*    Developer Tools with a name too long for the first column of the table | 30MB\n"
    "        Log Viewer\n"
    "        Text Editor\n"
    "        Profiler | 30MB\n";
const std::string kMedia = "*    Media Pack\n"
                           "        Player (64-bit)\n"
                           "        Codecs\n";
/* in uninstall and repair mode: the folder, then by name; a product
   installed in part with what it has installed */
const std::string kMediaByName = kTop +
                                 "*    Developer Tools with a name too long for the first column of the table\n"
                                 "        Log Viewer\n"
                                 "        Text Editor\n"
                                 "*    Media Pack\n"
                                 "        Player\n"
                                 "        Codecs\n";
const std::string kInstallMode = "\n"
                                 "*Install mode:\n"
                                 "    NONRPM\n";
const std::string kSpace = "\n"
                           "*Space required:    2.1GB\n";

INSTANTIATE_TEST_SUITE_P(
    Pages, Summary,
    ::testing::Values(
        /* a product left unselected gets no row, nor do its components */
        SummaryCase{"Install", "install", {"RASK_INSTALL_DIR=/opt/suite"}, {"profiler", "~extras"},
                    kTop + kOffice + kToolsWithProfiler + kMedia + kInstallMode + kSpace},
        /* installed components without a size */
        SummaryCase{"Modify", "modify", {"RASK_INSTALL_DIR=/opt/suite", "CONFIGURATION_SHOW_INSTALL_MODE=no"},
                    {"profiler"}, kTop + kToolsWithProfiler + kMedia + kSpace},
        /* what a modify removes is named, also what COMPONENTS leaves out */
        SummaryCase{"ModifyRemoves", "modify",
                    {"RASK_INSTALL_DIR=/opt/suite", "CONFIGURATION_SHOW_INSTALL_MODE=no",
                     "COMPONENTS=tools;viewer;profiler"},
                    {"chosen"},
                    kTop +
                        "*    Developer Tools with a name too long for the first column of the table | 30MB\n"
                        "        Log Viewer\n"
                        "        Profiler | 30MB\n"
                        "\n"
                        "*Removed:\n"
                        "*    Developer Tools with a name too long for the first column of the table\n"
                        "        Text Editor\n" +
                        kMedia + kSpace},
        /* a modify that keeps what is installed says so first */
        SummaryCase{"ModifyNothing", "modify",
                    {"RASK_INSTALL_DIR=/opt/suite", "CONFIGURATION_SHOW_INSTALL_MODE=no",
                     "COMPONENTS=tools;viewer;editor;media;player;codecs"},
                    {"chosen"},
                    "*Nothing to modify: the chosen components are installed already, and no other is\n\n" + kTop +
                        "*    Developer Tools with a name too long for the first column of the table\n"
                        "        Log Viewer\n"
                        "        Text Editor\n" +
                        kMedia + kSpace},
        /* a removal names its folder and route too */
        SummaryCase{"Repair", "repair", {"RASK_INSTALL_DIR=/opt/suite"}, {}, kMediaByName + kInstallMode},
        /* (online, components without a file to download are skipped) */
        SummaryCase{"RepairOnline", "repair", {"RASK_INSTALL_DIR=/opt/suite", "ONLINE_INSTALLER_MODE=1"}, {},
                    kTop + kInstallMode + "*Download size:    310MB\n"},
        /* a repair that finds every file there downloads nothing: no row of
           nothing to download */
        SummaryCase{"RepairOnlineNothingToFetch", "repair",
                    {"RASK_INSTALL_DIR=/opt/suite", "ONLINE_INSTALLER_MODE=1", "TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE=0"},
                    {}, kTop + kInstallMode},
        SummaryCase{"UninstallOnline", "uninstall", {"RASK_INSTALL_DIR=/opt/suite", "ONLINE_INSTALLER_MODE=1"}, {},
                    kMediaByName + kInstallMode},
        SummaryCase{"HiddenListInstall", "install", {"RASK_INSTALL_DIR=/opt/suite", "TSD_HIDE=yes"}, {},
                    "*Install location:\n"
                    "    /opt/suite\n" +
                        kInstallMode + kSpace},
        SummaryCase{"HiddenListUninstall", "uninstall", {"RASK_INSTALL_DIR=/opt/suite", "TSD_HIDE=yes"}, {},
                    "*Install location:\n"
                    "    /opt/suite\n"
                    "\n"
                    "The whole suite is removed.\n" +
                        kInstallMode},
        /* the table ends where the missing figure would be */
        SummaryCase{"NoRequiredSpace", "install", {"RASK_INSTALL_DIR=/opt/suite", "TOTAL_REQUIRED_DISK_SPACE"}, {},
                    kTop + kOffice +
                        "*    Developer Tools with a name too long for the first column of the table\n"
                        "        Log Viewer\n"
                        "        Text Editor\n"
                        "*    Extras | 7MB\n"
                        "        Samples | 7MB\n" +
                        kMedia + kInstallMode}),
    [](const ::testing::TestParamInfo<SummaryCase> &info) { return std::string(info.param.name); });

/* The folder the install loop will use: a relative one as the absolute
   folder it names from the working folder; the property itself is left
   as typed. */
TEST_F(Summary, RelativeInstallFolderShowsAsTheAbsoluteFolderUsed)
{
    suite("install", kSuite);
    set("TOTAL_REQUIRED_DISK_SPACE", "10");
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    for (const std::string &typed : {std::string("relinst"), std::string("./relinst/sub")}) {
        set("RASK_INSTALL_DIR", typed);
        ZEDialogSummary *summary = show();
        ASSERT_GT(summary->table()->rowCount(), 1);
        EXPECT_EQ(qs("    ") + qs(here) + qs(typed == "relinst" ? "/relinst" : "/relinst/sub"),
                  summary->table()->item(1, 0)->text());
        EXPECT_EQ(typed, get("RASK_INSTALL_DIR"));
    }
}

TEST_F(Summary, ProductInformationBox)
{
    suite("install", kSuite);
    set("TOTAL_REQUIRED_DISK_SPACE", "10");
    ZEDialogSummary *summary = show();
    EXPECT_FALSE(summary->productInfo()->isVisible());

    set("SUITE", "Sample Suite");
    set("SUMMARY_PRODUCT_INFO", "Thank you for choosing ${SUITE}.");
    summary->updateContents();
    EXPECT_TRUE(summary->productInfo()->isVisible());
    EXPECT_TRUE(summary->productInfo()->isReadOnly());
    EXPECT_EQ(qs("Thank you for choosing Sample Suite."), summary->productInfo()->toPlainText());
    w->shot("summary-product-information");

    set("SUMMARY_PRODUCT_INFO", "");
    summary->updateContents();
    EXPECT_FALSE(summary->productInfo()->isVisible());
}

TEST_F(Summary, MissingListKeepsTheRows)
{
    suite("install", kSuite);
    set("TOTAL_REQUIRED_DISK_SPACE", "10");
    ZEDialogSummary *summary = show();
    const std::string before = dump(summary->table());
    release();
    summary->updateContents();
    EXPECT_EQ(before, dump(summary->table()));
    EXPECT_NE(std::string::npos, log().find("ERROR: products_list is null"));
}

} // namespace
