/* The sample suite's own wizard in-process: its documents and settings from
   examples/suite, the tour's layer package beside the engine folder, its
   packages built once; walked as a user walks it (install, then a modify
   to the standard edition, then the uninstall), with a look at every page:
   what of it is cut, elided, off the page or scrolled, and whether Return
   could ever cancel. */
#ifndef RASK_TEST_SUITE_FIT_FIXTURE_H
#define RASK_TEST_SUITE_FIT_FIXTURE_H

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTextLayout>
#include <QTreeView>

#include <functional>
#include <string>
#include <vector>

#include "ZEDialogInstallation.h"
#include "ZELabel.h"
#include "configuration.h"
#include "gui_fixture.h"
#include "rask/actions.h"

namespace guitest {

class SuiteFit : public Gui {
  protected:
    static void SetUpTestSuite()
    {
        packages = new testutil::TempDir;
        testutil::RunResult r = testutil::run(
            {"/bin/bash", std::string(RASK_SOURCE_DIR) + "/examples/suite/rpm/build.sh", packages->file("packages")});
        ASSERT_EQ(0, r.status) << r.out << r.err;
    }

    static void TearDownTestSuite()
    {
        delete packages;
        packages = nullptr;
    }

    void SetUp() override
    {
        Gui::SetUp();
        actions_init(s);
        messages().clear();
        previousHandler = qInstallMessageHandler(&SuiteFit::keep);
        const std::string engineDir = dir.file("engine");
        /* (a new run finds it there) */
        if (symlink(packages->file("packages").c_str(), (engineDir + "/packages").c_str()) != 0 && errno != EEXIST)
            ADD_FAILURE() << "symlink: " << strerror(errno);
        /* the free space the selection page is told: plenty, unless a run
           sets it lower */
        freeSpace(99999999);
        mkdir(dir.file("bin").c_str(), 0755);
        testutil::write_file(dir.file("bin/df"),
                             "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                             "echo \"tmpfs 999999999 1 $(cat '" + dir.file("free-kb") + "') 1% /\"\n",
                             0755);
        savedPath = getenv("PATH");
        setenv("PATH", (dir.file("bin") + ":" + savedPath).c_str(), 1);
        testutil::write_file(engineDir + "/license.txt", suiteFile("license.txt"));
        mkdir(target.c_str(), 0755);
        ASSERT_EQ(0, configuration_parse_product_ini(s, suiteFile("product.ini").c_str()));
        set("gui", "1");
        set("log_file", log_path);
        set("EUID", std::to_string(geteuid()));
        set("RASK_INSTALL_DIR", target);
        set("NONRPM_DB_DIR", dir.file("db"));
        set("RASK_EXIT_CODE_SUCCESS", "0");
        set("RASK_EXIT_CODE_ERROR", "2");
        set("RASK_EXIT_CODE_WARNING", "3");
    }

    void TearDown() override
    {
        ZEDialogInstallation::waitForWorkers();
        setenv("PATH", savedPath.c_str(), 1);
        qInstallMessageHandler(previousHandler);
        for (int i = 0; i <= s->actions.num; ++i)
            free(const_cast<char *>(s->actions.p[i].name));
        free(s->actions.p);
        Gui::TearDown();
    }

    void freeSpace(long long kilobytes) { testutil::write_file(dir.file("free-kb"), std::to_string(kilobytes)); }

    static std::string suiteFile(const std::string &name)
    {
        return testutil::read_file(std::string(RASK_SOURCE_DIR) + "/examples/suite/" + name);
    }

    /* The suite's package as the packaging mode makes it: every file of
       the suite's folder (not its sub-folders), and the tour's layer. */
    void loadSuite()
    {
        layer_package("sample_extras.layer",
                      {entry("extras.xml", testutil::read_file(std::string(RASK_SOURCE_DIR) +
                                                               "/examples/tour/extras/extras.xml"))});
        std::vector<testutil::RawEntry> entries;
        const std::string folder = std::string(RASK_SOURCE_DIR) + "/examples/suite";
        DIR *d = opendir(folder.c_str());
        ASSERT_TRUE(d);
        while (struct dirent *e = readdir(d)) {
            struct stat st;
            const std::string name = e->d_name;
            if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                entries.push_back(entry(name, suiteFile(name)));
        }
        closedir(d);
        load(entries);
    }

    /* A new run of the same installer on the same machine: a new session
       (the folders, the database and what is installed stay), told its
       mode as the command line tells it. */
    void newRun(const std::string &mode)
    {
        TearDown();
        SetUp();
        set("RASK_MODE", mode);
    }

    /* Walks the wizard from its first page to the end: at each page, look
       is called with the page's id; then the page is answered as the
       driver of the real program answers it (the licence accepted, the
       edition chosen) and left with Next, or, for the installation page,
       left to move on by itself. */
    void walk(const std::string &edition, const std::function<void(const std::string &)> &look)
    {
        loadSuite();
        ASSERT_TRUE(engine.start());
        if (screen.isValid())
            wizard()->fitInto(screen);
        QApplication::processEvents();
        QApplication::setActiveWindow(wizard());
        for (int pages = 0; pages < 12; ++pages) {
            const std::string id = pageId().toStdString();
            ZEDialog *page = current();
            ASSERT_TRUE(page) << id;
            if (page->async()) {
                /* the log's end now: a worker that never ends would keep
                   the fixture's own report from coming */
                ASSERT_TRUE(QTest::qWaitFor([&] { return pageId().toStdString() != id; }, 60000))
                    << id << "\n" << log_text().substr(log_text().size() > 6000 ? log_text().size() - 6000 : 0);
                continue;
            }
            look(id);
            if (HasFatalFailure())
                return;
            if (id == "licence")
                for (QCheckBox *box : page->findChildren<QCheckBox *>())
                    if (box->isVisible() && !box->isChecked())
                        box->click();
            if (id == "edition")
                for (QRadioButton *radio : page->findChildren<QRadioButton *>())
                    if (radio->text().contains(QString::fromStdString(edition)))
                        radio->click();
            if (id == "selection" && !wizard()->button(QWizard::NextButton)->isEnabled()) {
                /* too little free space: the user makes room, goes back
                   and comes again */
                freeSpace(99999999);
                wizard()->back();
                QApplication::processEvents();
                next();
                ASSERT_EQ("selection", pageId().toStdString());
                continue;
            }
            if (id == "_finish_") {
                wizard()->button(QWizard::FinishButton)->click();
                QApplication::processEvents();
                return;
            }
            ASSERT_TRUE(wizard()->button(QWizard::NextButton)->isEnabled()) << id;
            next();
            ASSERT_NE(id, pageId().toStdString()) << "Next did not leave the page";
        }
        FAIL() << "the wizard did not reach its finish page";
    }

    /* The runs of a user: the full edition installed (on a disk with too
       little free space for it at first), changed to the standard edition
       (the extras removed), then uninstalled; look is called at each page
       with the run, the page's number in it and its id. */
    void everyRun(const std::function<void(const std::string &, int, const std::string &)> &look)
    {
        for (const std::string run : {"install", "modify", "uninstall"}) {
            if (run != "install")
                newRun(run);
            else
                freeSpace(2100);
            int number = 0;
            walk(run == "modify" ? "Standard edition" : "Full edition",
                 [&](const std::string &id) { look(run, ++number, id); });
            ASSERT_FALSE(HasFatalFailure()) << run;
        }
        /* (the window sized by a test makes the platform say it cannot
           pass size hints on) */
        for (const std::string &line : messages())
            EXPECT_EQ(std::string::npos, line.find("raise")) << line;
    }

    /* A picture of the window in a folder of the pictures (compressed
       lightly: a walk saves many). */
    void picture(const std::string &folder, const std::string &name)
    {
        const QString path = QString::fromStdString(RASK_SHOTS_DIR "/" + folder);
        QDir().mkpath(path);
        QApplication::processEvents();
        EXPECT_TRUE(wizard()->grab().save(path + QLatin1Char('/') + QString::fromStdString(name) +
                                              QStringLiteral(".png"),
                                          "PNG", 80))
            << name;
    }

    /* What of the current page a user cannot see whole: one line each. */
    std::string cuts() { return lines(cutList()); }

    /* Where the focus is as the page shows: on something the user sees,
       and in the page when it has a control that the Tab key reaches (else
       typing goes nowhere, or the first Tab skips the first field). */
    std::string focusAstray()
    {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return "nothing has the focus";
        if (!focus->isVisible() || !focus->isEnabled())
            return "the focus is on a hidden or disabled " + std::string(focus->metaObject()->className());
        ZEDialog *page = current();
        if (page->isAncestorOf(focus))
            return "";
        for (QWidget *widget : page->findChildren<QWidget *>())
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled())
                return "the focus is on a " + std::string(focus->metaObject()->className()) +
                       " outside the page, which has a " + widget->metaObject()->className();
        return "";
    }

    /* Return never cancels: Cancel is never the default button, also once
       it has the focus; while Next is greyed, a Return pressed there asks
       nothing (else it goes on, as Next). */
    std::string returnCancels()
    {
        std::vector<std::string> found;
        auto *cancel = qobject_cast<QPushButton *>(wizard()->button(QWizard::CancelButton));
        if (!cancel || !cancel->isVisible())
            return "";
        QWidget *had = QApplication::focusWidget();
        if (cancel->isDefault())
            found.push_back("Cancel is the default button");
        cancel->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (cancel->isDefault())
            found.push_back("Cancel is the default button once it has the focus");
        if (!wizard()->button(QWizard::NextButton)->isEnabled()) {
            const QString id = pageId();
            QString asked;
            answer(QMessageBox::No, &asked, 20);
            QTest::keyClick(cancel, Qt::Key_Return);
            QApplication::processEvents();
            if (!asked.isEmpty())
                found.push_back("Return on Cancel asks: " + asked.toStdString());
            if (pageId() != id)
                found.push_back("Return on Cancel leaves the page");
        }
        if (had)
            had->setFocus(Qt::TabFocusReason);
        return lines(found);
    }

    /* The lines Qt printed while the test ran. */
    static std::vector<std::string> &messages()
    {
        static std::vector<std::string> kept;
        return kept;
    }

    static std::string lines(const std::vector<std::string> &list)
    {
        std::string out;
        for (const std::string &line : list)
            out += line + "\n";
        return out;
    }

    static std::string describe(QWidget *w)
    {
        std::string name = w->metaObject()->className();
        if (auto *label = qobject_cast<QLabel *>(w))
            name += " \"" + label->text().left(40).toStdString() + "\"";
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            name += " \"" + button->text().left(40).toStdString() + "\"";
        return name;
    }

    static inline testutil::TempDir *packages = nullptr;
    std::string target = dir.file("target");
    /* the room of the screen the window is fitted into (none: the
       platform's own) */
    QSize screen;

  private:
    static void keep(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        messages().push_back(text.toStdString());
        fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }

    std::vector<std::string> cutList()
    {
        std::vector<std::string> found;
        ZEDialog *page = current();
        auto *area = page->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        if (!area || !area->widget())
            return {"the page has no area of its own"};
        if (area->verticalScrollBar()->maximum() > 0)
            found.push_back("the page scrolls up and down");
        if (area->horizontalScrollBar()->maximum() > 0)
            found.push_back("the page scrolls sideways");
        QWidget *viewport = area->viewport();
        for (QWidget *w : area->widget()->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(page) || inList(w, area))
                continue;
            const std::string name = describe(w);
            const QRect box(w->mapTo(viewport, QPoint(0, 0)), w->size());
            if (w->width() <= 0 || w->height() <= 0)
                found.push_back(name + " has no room");
            else if (!viewport->rect().contains(box))
                found.push_back(name + " is off the page");
            /* inside its parent too: a box of its own must not cut it */
            if (QWidget *parent = w->parentWidget())
                if (parent != area->widget() && !parent->rect().contains(w->geometry()))
                    found.push_back(name + " is cut by " + describe(parent));
            if (auto *label = qobject_cast<QLabel *>(w)) {
                const QString text = label->text();
                if (text.isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
                    continue;
                if (auto *own = dynamic_cast<ZELabel *>(label)) {
                    if (own->innerLabel()->text() != text)
                        found.push_back(name + " is elided");
                    continue;
                }
                const int room = label->contentsRect().width() - 2 * label->margin();
                if (label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                      : label->fontMetrics().horizontalAdvance(text) > room)
                    found.push_back(name + " is cut");
            } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                const QSize hint = button->sizeHint();
                if (hint.width() > button->width() || hint.height() > button->height())
                    found.push_back(name + " is cut");
            } else if (auto *list = qobject_cast<QAbstractItemView *>(w)) {
                if (list->horizontalScrollBar()->maximum() > 0)
                    found.push_back(name + " scrolls sideways");
                const int columns = list->model() ? list->model()->columnCount() : 0;
                int right = 0;
                for (int c = 0; c < columns; ++c)
                    right += columnWidth(list, c);
                for (const QModelIndex &index : shownItems(list))
                    if (!shownWhole(list, index))
                        found.push_back(name + " cuts \"" + index.data().toString().toStdString() + "\"");
                if (right > list->viewport()->width())
                    found.push_back(name + " has columns off its box");
                if (list->model() && list->model()->rowCount() > 0 &&
                    list->viewport()->height() < 2 * list->sizeHintForRow(0))
                    found.push_back(name + " shows less than two rows");
            } else if (auto *text = qobject_cast<QTextEdit *>(w)) {
                if (text->horizontalScrollBar()->maximum() > 0)
                    found.push_back(name + " scrolls sideways");
                if (text->viewport()->height() < 2 * text->fontMetrics().height())
                    found.push_back(name + " shows less than two lines");
            }
        }
        return found;
    }


    /* A part of a list or a text box, which scroll on their own: the box
       is looked at, not its parts. */
    static bool inList(QWidget *w, QScrollArea *page)
    {
        for (QWidget *up = w->parentWidget(); up && up != page; up = up->parentWidget())
            if (qobject_cast<QAbstractItemView *>(up) || qobject_cast<QTextEdit *>(up))
                return true;
        return false;
    }

    /* The items of a list that can be seen by scrolling: those under a
       collapsed row of a tree are not. */
    static std::vector<QModelIndex> shownItems(QAbstractItemView *list, const QModelIndex &parent = QModelIndex())
    {
        std::vector<QModelIndex> items;
        QAbstractItemModel *model = list->model();
        auto *tree = qobject_cast<QTreeView *>(list);
        if (!model || (parent.isValid() && (!tree || !tree->isExpanded(parent))))
            return items;
        for (int r = 0; r < model->rowCount(parent); ++r)
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                items.push_back(index);
                if (c == 0)
                    for (const QModelIndex &child : shownItems(list, index))
                        items.push_back(child);
            }
        return items;
    }

    /* An item's text shows whole in its cell: on one line, or on the lines
       the style breaks it into when the list wraps (drawn text that does
       not fit is elided). */
    static bool shownWhole(QAbstractItemView *list, const QModelIndex &index)
    {
        struct Options : QStyledItemDelegate {
            using QStyledItemDelegate::initStyleOption;
        } options;
        bool wraps = false;
        if (auto *tree = qobject_cast<QTreeView *>(list))
            wraps = tree->wordWrap();
        if (auto *table = qobject_cast<QTableView *>(list))
            wraps = table->wordWrap();
        const QStyle *style = list->style();
        QStyleOptionViewItem item;
        item.initFrom(list);
        item.font = list->font();
        const int icon = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, list);
        item.decorationSize = list->iconSize().isValid() ? list->iconSize() : QSize(icon, icon);
        item.decorationPosition = QStyleOptionViewItem::Left;
        item.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        item.features = wraps ? QStyleOptionViewItem::WrapText : QStyleOptionViewItem::None;
        options.initStyleOption(&item, index);
        if (item.text.isEmpty())
            return true;
        item.rect = list->visualRect(index);
        /* the width the text is given (its own, when it needs less) */
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const QRect room =
            style->subElementRect(QStyle::SE_ItemViewItemText, &item, list).adjusted(margin, 0, -margin, 0);
        QTextLayout layout(item.text, item.font);
        QTextOption option;
        option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal height = 0, width = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(wraps ? room.width() : 1e6);
            height += line.height();
            width = qMax(width, line.naturalTextWidth());
        }
        layout.endLayout();
        return width <= room.width() && height <= item.rect.height();
    }

    static int columnWidth(QAbstractItemView *list, int column)
    {
        if (auto *tree = qobject_cast<QTreeView *>(list))
            return tree->columnWidth(column);
        if (auto *table = qobject_cast<QTableView *>(list))
            return table->columnWidth(column);
        return list->viewport()->width();
    }

    QtMessageHandler previousHandler = nullptr;
    std::string savedPath;
};

} // namespace guitest

#endif
