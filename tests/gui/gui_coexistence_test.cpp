/* The coexistence page over the real coexistence rules: installed non-RPM
   software found by the rules, the lists the core prepares, and every tick
   reported back to the core as the user makes it. */
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "ZEDialogCoexistence.h"
#include "coex.h"
#include "controls_fixture.h"
#include "nonrpm_db.h"
#include "nonrpm_provider.h"
#include "silent.h"
#include "rpm_provider.h"
#include "xml.h"

using guitest::qs;

namespace {

const char kPage[] = "<dialog id=\"d\"><title text=\"Conflicting software\"/><layout><column>"
                     "<label text=\"${COEX_DIALOG_SUBTITLE}\" wrap=\"1\"/>"
                     "<object type=\"Coexistence\"/>"
                     "</column></layout></dialog>";

struct Coexistence : guitest::GuiTest {
    void SetUp() override
    {
        guitest::GuiTest::SetUp();
        const char *texts[][2] = {
            {"coexistence_forbidden_one", "This software blocks the installation:"},
            {"coexistence_forbidden_many", "These programs block the installation:"},
            {"coexistence_required_one", "This software will be removed:"},
            {"coexistence_optional_skip_many", "Remove these, or the products that need them are left out:"},
            {"coexistence_optional_many", "Tick what you want removed:"},
            {"coexistence_text_frb", "Remove the software below first."},
            {"coexistence_text_req_opt", "Software found on this computer conflicts with the suite."},
        };
        for (auto &t : texts)
            set(t[0], t[1]);
        set("IS_RPM", "no");
        set("IS_ROOT", "no");
        set("nonrpm_db_dir", dir.file("db").c_str());
    }
    void TearDown() override
    {
        nonrpm_free_list(s);
        rpm_free_list(s);
        xml_free(&s->coex_xml);
        guitest::GuiTest::TearDown();
    }
    /* The installed software and the rules' findings, as the coexistence
       actions leave them for the page. */
    void found(const std::vector<testutil::NonRpmEntry> &entries, const std::string &rules)
    {
        testutil::write_nonrpm_db(dir.file("db"), dir.path(), entries);
        ASSERT_EQ(0, xml_parse(("<root>" + rules + "</root>").c_str(), &s->coex_xml));
        ASSERT_EQ(0, coex_diag_init(s)) << log();
        ASSERT_EQ(0, coex_diag_show(s));
    }
    /* The page with the object, shown in the wizard; null when the page has
       no coexistence object. */
    ZEDialogCoexistence *show(guitest::Wizard &w, ZEDialog **shown = nullptr)
    {
        ZEDialog *p = page(kPage);
        ZEDialogCoexistence *object = nullptr;
        for (ZEControl *c : *p->controls())
            if (auto *o = dynamic_cast<ZEDialogCoexistence *>(c))
                object = o;
        w.wizard.addPage(p);
        w.show();
        if (shown)
            *shown = p;
        return object;
    }
    /* The optional lines the core has ticked, in the order it numbers them. */
    std::string coreTicks()
    {
        std::string out;
        for (const char *list : {"COEX_LIST_OPT_SKIP", "COEX_LIST_OPT"}) {
            std::string text = get(list);
            for (size_t at = 0; (at = text.find('[', at)) != std::string::npos; at = text.find('\n', at))
                out += text[at + 1] == 'x' ? 'x' : '-';
        }
        return out;
    }
    std::string location(const char *name) { return " (in " + dir.file(std::string("opt-") + name) + ")"; }
    /* A tick or untick as the user makes it: the line made current, then
       the space bar. */
    static void toggle(QTreeWidget *tree, QTreeWidgetItem *line)
    {
        tree->setCurrentItem(line);
        QTest::keyClick(tree, Qt::Key_Space);
    }
};

std::vector<std::string> texts(const QList<QTreeWidgetItem *> &items)
{
    std::vector<std::string> out;
    for (QTreeWidgetItem *item : items)
        out.push_back(item->text(0).toStdString());
    return out;
}

/* All four groups, the optional-skip and optional items interleaved in the
   order the core walks them and shown with their locations: ticking line k
   marks exactly the item of line k, and nothing else. */
TEST_F(Coexistence, FourGroupsAndEachLineTicksItsOwnItem)
{
    set("COEX_SHOW_INSTALLDIR", "yes");
    found({{"frob", "frob-1.0-1.x86_64.rpm", "Frobnicator Server"},
           {"reqd", "reqd-2.0-1.x86_64.rpm", "Required Daemon"},
           {"skipa", "skipa-1.0-1.x86_64.rpm", "Skip Agent"},
           {"plaina", "plaina-1.0-1.x86_64.rpm", "Plain Editor"},
           {"skipb", "skipb-1.0-1.x86_64.rpm", "Skip Backup"},
           {"plainb", "plainb-1.0-1.x86_64.rpm", "Plain Viewer \xc3\xa9" "dition"}},
          "<filter type=\"common\" rpm_name=\"^frob\"><action uninstall=\"forbidden\"/></filter>"
          "<filter type=\"common\" rpm_name=\"^reqd\"><action uninstall=\"required\"/></filter>"
          "<filter type=\"common\" rpm_name=\"^skip\"><action skiplist=\"SKIPPED\"/></filter>"
          "<filter type=\"common\" rpm_name=\"^plain\"><action/></filter>");
    guitest::Wizard w;
    ZEDialogCoexistence *coex = show(w);
    ASSERT_TRUE(coex);
    QTreeWidget *tree = coex->tree();

    /* the headings in order, each only enabled; lines tickable only in the
       last two groups, and never editable */
    const char *headings[] = {"COEX_TEXT_FORBIDDEN", "COEX_TEXT_REQUIRED", "COEX_TEXT_OPTIONAL_SKIP",
                              "COEX_TEXT_OPTIONAL"};
    const std::vector<std::string> lines[] = {
        {"Frobnicator Server" + location("frob")},
        {"Required Daemon" + location("reqd")},
        {"Skip Agent" + location("skipa"), "Skip Backup" + location("skipb")},
        {"Plain Editor" + location("plaina"), "Plain Viewer \xc3\xa9" "dition" + location("plainb")},
    };
    ASSERT_EQ(4, tree->topLevelItemCount());
    for (int g = 0; g < 4; ++g) {
        SCOPED_TRACE(headings[g]);
        QTreeWidgetItem *head = tree->topLevelItem(g);
        EXPECT_EQ(get(headings[g]), head->text(0).toStdString());
        EXPECT_EQ(Qt::ItemIsEnabled, head->flags());
        EXPECT_TRUE(head->isExpanded());
        ASSERT_EQ((int)lines[g].size(), head->childCount());
        for (int i = 0; i < head->childCount(); ++i) {
            QTreeWidgetItem *line = head->child(i);
            EXPECT_EQ(lines[g][i], line->text(0).toStdString());
            Qt::ItemFlags expected = g < 2 ? Qt::ItemFlags(Qt::ItemIsEnabled)
                                           : Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
            EXPECT_EQ(expected, line->flags());
        }
    }
    EXPECT_EQ("\nThis software blocks the installation:\n", get("COEX_TEXT_FORBIDDEN"));
    w.shot("coexistence");

    const QList<QTreeWidgetItem *> &choices = coex->choiceItems();
    std::vector<std::string> shown = lines[2];
    shown.insert(shown.end(), lines[3].begin(), lines[3].end());
    EXPECT_EQ(shown, texts(choices));
    const std::string none = "----";
    ASSERT_EQ(none, coreTicks());
    for (int k = 0; k < choices.size(); ++k) {
        SCOPED_TRACE(k);
        toggle(tree, choices[k]);
        std::string expected = none;
        expected[k] = 'x';
        EXPECT_EQ(expected, coreTicks());
        EXPECT_EQ(Qt::Checked, choices[k]->checkState(0));
        toggle(tree, choices[k]);
        EXPECT_EQ(none, coreTicks());
        EXPECT_EQ(Qt::Unchecked, choices[k]->checkState(0));
    }
    /* the skip list follows the unticked optional-skip items */
    toggle(tree, choices[1]);
    tree->scrollToItem(choices.last());
    w.shot("coexistence-ticked");
    ASSERT_EQ(0, coex_diag_finalize(s));
    EXPECT_EQ("SKIPPED", get("PRODUCTS_TO_SKIP"));

    /* the keys that edit a line elsewhere open no editor here */
    tree->setCurrentItem(choices[2]);
    QTest::keyClick(tree, Qt::Key_F2);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                       tree->visualItemRect(choices[2]).center());
    EXPECT_EQ(nullptr, tree->findChild<QLineEdit *>());
    EXPECT_EQ(shown[2], choices[2]->text(0).toStdString());
}

/* Only blocking software: one group whose lines no tick can reach the core
   from; changes to a heading are ignored, and showing the page again adds
   nothing. */
TEST_F(Coexistence, BlockingSoftwareOnlyReachesNothing)
{
    found({{"frob", "frob-1.0-1.x86_64.rpm", "Frobnicator Server"},
           {"frobx", "frobx-1.0-1.x86_64.rpm", "Frobnicator Extras"}},
          "<filter type=\"common\" rpm_name=\"^frob\"><action uninstall=\"forbidden\"/></filter>");
    guitest::Wizard w;
    ZEDialog *p = nullptr;
    ZEDialogCoexistence *coex = show(w, &p);
    ASSERT_TRUE(coex);
    w.shot("coexistence-blocking");
    QTreeWidget *tree = coex->tree();
    ASSERT_EQ(1, tree->topLevelItemCount());
    QTreeWidgetItem *head = tree->topLevelItem(0);
    EXPECT_EQ("\nThese programs block the installation:\n", head->text(0).toStdString());
    ASSERT_EQ(2, head->childCount());
    EXPECT_TRUE(coex->choiceItems().isEmpty());
    toggle(tree, head->child(0));
    emit tree->itemChanged(head->child(1), 0);
    emit tree->itemChanged(head, 0);
    EXPECT_EQ("<null>", get("HANDLE"));

    coex->initContents();
    p->initializePage();
    EXPECT_EQ(1, tree->topLevelItemCount());
    EXPECT_EQ(2, head->childCount());
}

/* A page made with the object alone, after coex_diag_init and no
   coex_diag_show: no heading property is set, and the page still lists
   everything it will remove, under headings of its own. */
TEST_F(Coexistence, WhatWillBeRemovedIsListedWithoutTheDialogTexts)
{
    testutil::write_nonrpm_db(dir.file("db"), dir.path(),
                              {{"reqd", "reqd-2.0-1.x86_64.rpm", "Required Daemon"},
                               {"reqe", "reqe-2.0-1.x86_64.rpm", "Required Engine"},
                               {"plaina", "plaina-1.0-1.x86_64.rpm", "Plain Editor"}});
    ASSERT_EQ(0, xml_parse("<root><filter type=\"common\" rpm_name=\"^req\"><action uninstall=\"required\"/></filter>"
                           "<filter type=\"common\" rpm_name=\"^plain\"><action/></filter></root>",
                           &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s)) << log();
    ASSERT_EQ("<null>", get("COEX_TEXT_REQUIRED"));
    guitest::Wizard w;
    ZEDialogCoexistence *coex = show(w);
    ASSERT_TRUE(coex);
    w.shot("coexistence-without-texts");
    QTreeWidget *tree = coex->tree();
    ASSERT_EQ(2, tree->topLevelItemCount());
    EXPECT_EQ("This software is removed before the install:", tree->topLevelItem(0)->text(0).toStdString());
    QList<QTreeWidgetItem *> removed;
    for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i)
        removed.append(tree->topLevelItem(0)->child(i));
    EXPECT_EQ((std::vector<std::string>{"Required Daemon", "Required Engine"}), texts(removed));
    EXPECT_EQ("Ticked, this software is removed too:", tree->topLevelItem(1)->text(0).toStdString());
    ASSERT_EQ(1, coex->choiceItems().size());
    EXPECT_EQ("Plain Editor", coex->choiceItems()[0]->text(0).toStdString());
}

/* Items the core already chose (a sequence that selects all before the
   page) start ticked, so a tick and the core never disagree. */
TEST_F(Coexistence, LinesStartAsTheCoreChose)
{
    found({{"plaina", "plaina-1.0-1.x86_64.rpm", "Plain Editor"},
           {"plainb", "plainb-1.0-1.x86_64.rpm", "Plain Viewer"},
           {"plainc", "plainc-1.0-1.x86_64.rpm", "Plain Calendar"}},
          "<filter type=\"common\" rpm_name=\"^plain\"><action/></filter>");
    ASSERT_EQ(0, coex_diag_select_all(s));
    guitest::Wizard w;
    ZEDialogCoexistence *coex = show(w);
    ASSERT_TRUE(coex);
    const QList<QTreeWidgetItem *> &choices = coex->choiceItems();
    ASSERT_EQ(3, choices.size());
    for (QTreeWidgetItem *line : choices)
        EXPECT_EQ(Qt::Checked, line->checkState(0));
    toggle(coex->tree(), choices[1]);
    EXPECT_EQ("x-x", coreTicks());
    EXPECT_EQ(Qt::Unchecked, choices[1]->checkState(0));
}

/* The ticks made on the page are what --duplicate writes, as the answer
   a silent run reads: the written COEX_PICK, read by a fresh walk of the
   rules as the silent steps read it, ticks the same lines. */
TEST_F(Coexistence, TheTicksOfThePageAreWrittenAsTheSilentAnswer)
{
    const std::vector<testutil::NonRpmEntry> software = {{"reqd", "reqd-2.0-1.x86_64.rpm", "Required Daemon"},
                                                         {"skipa", "skipa-1.0-1.x86_64.rpm", "Skip Agent"},
                                                         {"plaina", "plaina-1.0-1.x86_64.rpm", "Plain Editor"},
                                                         {"skipb", "skipb-1.0-1.x86_64.rpm", "Skip Backup"},
                                                         {"plainb", "plainb-1.0-1.x86_64.rpm", "Plain Viewer"}};
    const std::string rules = "<filter type=\"common\" rpm_name=\"^reqd\"><action uninstall=\"required\"/></filter>"
                              "<filter type=\"common\" rpm_name=\"^skip\"><action skiplist=\"SKIPPED\"/></filter>"
                              "<filter type=\"common\" rpm_name=\"^plain\"><action/></filter>";
    found(software, rules);
    guitest::Wizard w;
    ZEDialogCoexistence *coex = show(w);
    ASSERT_TRUE(coex);
    const QList<QTreeWidgetItem *> &choices = coex->choiceItems();
    ASSERT_EQ(4, choices.size());
    /* ticked, unticked and ticked again, as a user changes their mind */
    for (int k : {3, 1, 0, 1})
        toggle(coex->tree(), choices[k]);
    ASSERT_EQ("x--x", coreTicks());
    ASSERT_EQ(0, coex_diag_finalize(s));
    set("duplicate", dir.file("answers.cfg").c_str());
    set("__SILENT_INSTALL_PARAMS", "NONE:COEX_PICK");
    ASSERT_EQ(0, save_silent_config(s));
    const std::string written = testutil::read_file(dir.file("answers.cfg"));
    ASSERT_EQ(0u, written.find("COEX_PICK=2,5\n")) << written;

    /* the replay: the rules walked again, the answer read as the silent
       steps read it */
    xml_free(&s->coex_xml);
    found(software, rules);
    ASSERT_EQ("----", coreTicks());
    set("silent", dir.file("answers.cfg").c_str());
    set("HANDLE", written.substr(strlen("COEX_PICK="), written.find('\n') - strlen("COEX_PICK=")).c_str());
    ASSERT_EQ(0, coex_diag_update(s)) << log();
    EXPECT_EQ("x--x", coreTicks());
}

/* Without COEX_CHOICES a tick hands the core an empty HANDLE, which it
   ignores: an older HANDLE left by an earlier page never toggles an item. */
TEST_F(Coexistence, MissingChoicesTickReachesNoItem)
{
    found({{"plaina", "plaina-1.0-1.x86_64.rpm", "Plain Editor"},
           {"plainb", "plainb-1.0-1.x86_64.rpm", "Plain Viewer"}},
          "<filter type=\"common\" rpm_name=\"^plain\"><action/></filter>");
    env_remove(s, "COEX_CHOICES");
    set("HANDLE", "3");
    guitest::Wizard w;
    ZEDialogCoexistence *coex = show(w);
    ASSERT_TRUE(coex);
    const QList<QTreeWidgetItem *> &choices = coex->choiceItems();
    ASSERT_EQ(2, choices.size());
    toggle(coex->tree(), choices[0]);
    EXPECT_EQ("", get("HANDLE"));
    EXPECT_EQ("--", coreTicks());
}

} // namespace
