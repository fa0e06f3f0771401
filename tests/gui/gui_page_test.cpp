/* Pages built from dialog documents, driven as a user drives them: typed
   keys, clicks, the browse dialog and the custom wizard buttons. Every page
   is saved as a screenshot before and after input. */
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFileDialog>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include "ZEButton.h"
#include "ZEChoice.h"
#include "ZEEdit.h"
#include "ZELabel.h"
#include "ZEOpener.h"
#include "controls_fixture.h"

using guitest::qs;

namespace {

struct Page : guitest::GuiTest {
    template <class T> T *control(ZEDialog *page, int index)
    {
        return dynamic_cast<T *>(page->controls()->at(index));
    }
    /* A page titled `title` with the bold label `label` over a folder field
       bound to `key`, and a page after it, shown in w. */
    ZEDialog *folderPage(guitest::Wizard &w, const std::string &title, const std::string &label,
                         const std::string &key)
    {
        const std::string doc = "<dialog id=\"d\"><title text=\"" + title + "\"/><layout><column><label text=\"" +
                                label + "\" bold=\"1\"/><edit text=\"${" + key + "}\"><input keep=\"" + key +
                                "\"><validation type=\"path\" check=\"dir\"/></input></edit></column></layout></dialog>";
        ZEDialog *p = page(doc.c_str());
        w.wizard.addPage(p);
        w.wizard.addPage(page("<dialog id=\"d\"><title text=\"After\"/></dialog>"));
        w.show();
        return p;
    }
    /* the visible lines of a page that say why: all but its title and
       labels, one line each */
    static std::string why(ZEDialog *p, const std::vector<std::string> &fixed)
    {
        std::string out;
        for (QLabel *label : p->findChildren<QLabel *>())
            if (label->isVisibleTo(p) &&
                std::find(fixed.begin(), fixed.end(), label->text().toStdString()) == fixed.end())
                out += label->text().toStdString() + "\n";
        return out;
    }
    QWidget *named(ZEDialog *page, const char *name)
    {
        for (QWidget *w : page->findChildren<QWidget *>())
            if (w->accessibleName() == qs(name))
                return w;
        return nullptr;
    }
};

const char kLicence[] =
    "<dialog id=\"d\"><title text=\"Licence agreement\"/><layout><column>"
    "<label text=\"Please read the licence of ${SUITE}. It applies to every product of the suite.\" wrap=\"1\"/>"
    "<text text=\"${LICENCE_TEXT}\" readonly=\"1\"/>"
    "<checkbox text=\"I accept the terms of the licence\"><input keep=\"ACCEPT\" value=\"yes:no\">"
    "<validation type=\"var\" list=\"1\" key=\"NEVER\" value=\"x\"/></input></checkbox>"
    "</column></layout></dialog>";

std::string licenceText()
{
    std::string text;
    for (int i = 1; i <= 80; ++i)
        text += "Clause " + std::to_string(i) + ". The software is provided as it is.\n";
    return text;
}

TEST_F(Page, LicenceAcceptHoldsNextAndTheTextKeepsItsScrollPosition)
{
    set("SUITE", "Sample Suite");
    set("LICENCE_TEXT", licenceText().c_str());
    guitest::Wizard w;
    ZEDialog *p = page(kLicence);
    w.wizard.addPage(p);
    w.wizard.addPage(page("<dialog id=\"d\"><title text=\"Next\"/></dialog>"));
    w.show();
    w.shot("licence-before");
    QAbstractButton *next = w.wizard.button(QWizard::NextButton);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ("no", get("ACCEPT"));

    auto *text = control<ZEText>(p, 1);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->toPlainText().startsWith(qs("Clause 1.")));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum() / 2);
    int scrolled = text->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    auto *accept = control<ZECheckBox>(p, 2);
    QTest::mouseClick(accept, Qt::LeftButton, Qt::NoModifier, QPoint(8, accept->height() / 2));
    EXPECT_TRUE(accept->isChecked());
    EXPECT_EQ("yes", get("ACCEPT"));
    EXPECT_TRUE(next->isEnabled());
    /* the passes the click started left the reader where they were */
    EXPECT_EQ(scrolled, text->verticalScrollBar()->value());
    w.shot("licence-after");

    /* a changed text is shown anew */
    set("LICENCE_TEXT", "Short terms.");
    p->isComplete();
    EXPECT_EQ(qs("Short terms."), text->toPlainText());
}

TEST_F(Page, ControlsAreNamedInCreationOrderAndTypedKeysReachTheProperty)
{
    set("installdir", "/opt/sample");
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Install folder\"/><layout><column>"
                       "<radio text=\"Standard\" checked=\"1\"><input keep=\"ED\" value=\"1\"/></radio>"
                       "<label text=\"Folder: ${installdir}\"/>"
                       "<edit text=\"${installdir}\"><input keep=\"installdir\"/></edit>"
                       "<text text=\"notes\"/>"
                       "</column></layout></dialog>");
    w.wizard.addPage(p);
    w.show();
    ASSERT_EQ(4, p->controls()->size());
    EXPECT_EQ(qs("ctrl0"), control<ZELabel>(p, 1)->accessibleName());
    EXPECT_EQ(qs("ctrl1"), control<ZEEdit>(p, 2)->accessibleName());
    EXPECT_EQ(qs("ctrl2"), control<ZEText>(p, 3)->accessibleName());
    EXPECT_TRUE(control<ZERadioButton>(p, 0)->accessibleName().isEmpty());
    /* Tab goes from the radio button to the field, never into a label */
    EXPECT_EQ(Qt::NoFocus, control<ZELabel>(p, 1)->scrollArea()->focusPolicy());

    auto *edit = dynamic_cast<ZEEdit *>(named(p, "ctrl1"));
    auto *label = dynamic_cast<ZELabel *>(named(p, "ctrl0"));
    ASSERT_TRUE(edit && label);
    EXPECT_EQ(qs("/opt/sample"), edit->QLineEdit::text());
    EXPECT_EQ(qs("Folder: /opt/sample"), label->innerLabel()->text());
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, qs("/srv/apps"));
    EXPECT_EQ("/srv/apps", get("installdir"));
    EXPECT_EQ(qs("/srv/apps"), edit->QLineEdit::text());
    EXPECT_EQ(qs("Folder: /srv/apps"), label->innerLabel()->text());

    /* within one pass every control updates before the field writes: the
       label shows a change from the next pass on */
    {
        QSignalBlocker quiet(edit);
        edit->setText(qs("/home/apps"));
    }
    p->isComplete();
    EXPECT_EQ("/home/apps", get("installdir"));
    EXPECT_EQ(qs("Folder: /srv/apps"), label->innerLabel()->text());
    p->isComplete();
    EXPECT_EQ(qs("Folder: /home/apps"), label->innerLabel()->text());
}

TEST_F(Page, LongLabelIsElidedWithItsTextAsTooltip)
{
    guitest::Wizard w;
    w.wizard.resize(520, 400);
    const char *longText = "This line is far too long to stand on one line of the page, so it is cut at the right "
                           "with an ellipsis and the whole of it shows as the tooltip";
    std::string dialog = std::string("<dialog id=\"d\"><title text=\"Elided\"/><layout><column><label text=\"") +
                         longText + "\"/><label text=\"Short\"/></column></layout></dialog>";
    ZEDialog *p = page(dialog.c_str());
    w.wizard.addPage(p);
    w.show();
    p->isComplete(); /* a pass at the width the page has now */
    auto *label = control<ZELabel>(p, 0);
    EXPECT_TRUE(label->innerLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_LT(label->innerLabel()->text().size(), qs(longText).size());
    EXPECT_EQ(qs(longText), label->innerLabel()->toolTip());
    EXPECT_EQ(qs("Short"), control<ZELabel>(p, 1)->innerLabel()->text());
    EXPECT_TRUE(control<ZELabel>(p, 1)->innerLabel()->toolTip().isEmpty());
    w.shot("label-elided");
}

/* A link of a rich label opens through the installer's own opener (an
   opener first on PATH records what it got), never through Qt's. */
TEST_F(Page, RichLabelLinkOpensThroughTheInstallersOpener)
{
    std::string bin = dir.file("openers"), out = dir.file("out");
    mkdir(bin.c_str(), 0755);
    mkdir(out.c_str(), 0777);
    chmod(out.c_str(), 0777);
    chmod(dir.path().c_str(), 0755);
    testutil::write_file(bin + "/xdg-open", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; id -u; env; } > '" + out +
                                                "/opened.tmp'\nmv '" + out + "/opened.tmp' '" + out + "/opened'\n",
                         0755);
    std::string path = getenv("PATH");
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    setenv("ZE_OPENER_MARK", "seen", 1);
    if (geteuid() == 0) {
        /* as root the opener runs as the invoking user */
        setenv("SUDO_UID", std::to_string(getpwnam("nobody")->pw_uid).c_str(), 1);
    }
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Links\"/><layout><column><label rich=\"1\" wrap=\"1\" "
                       "text=\"See &lt;a href='https://example.com/notes'&gt;the release notes&lt;/a&gt;.\"/>"
                       "</column></layout></dialog>");
    w.wizard.addPage(p);
    w.show();
    auto *label = control<ZELabel>(p, 0);
    EXPECT_FALSE(label->innerLabel()->openExternalLinks());
    EXPECT_FALSE(label->openExternalLinks());
    w.shot("label-link");
    emit label->innerLabel()->linkActivated(qs("https://example.com/notes"));
    setenv("PATH", path.c_str(), 1);
    unsetenv("SUDO_UID");
    unsetenv("ZE_OPENER_MARK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return testutil::file_exists(out + "/opened"); }, 10000)) << log();
    std::string seen = testutil::read_file(out + "/opened");
    EXPECT_EQ(0u, seen.find("https://example.com/notes\n" +
                            (geteuid() == 0 ? std::to_string(getpwnam("nobody")->pw_uid) : std::to_string(geteuid())) +
                            "\n"))
        << seen;
    EXPECT_NE(std::string::npos, seen.find("ZE_OPENER_MARK=seen\n")) << seen;
    EXPECT_NE(std::string::npos, log().find("ZELabel: trying xdg-open"));
}

/* What an opener inherits: the user's own proxy settings without their
   credentials (none as root for another user), never a hidden value or a
   variable that carries one of the run's secrets. */
TEST_F(Page, OpenerEnvironmentKeepsOnlyTheUsersProxySettings)
{
    set("__HIDE__TOKEN", "s3cret-value");
    QProcessEnvironment from;
    const char *vars[][2] = {
        {"http_proxy", "http://ann:pw@proxy:3128"}, {"HTTPS_PROXY", "http://proxy:3129"},
        {"no_proxy", "localhost"},                  {"NO_PROXY", "127.0.0.1"},
        {"https_proxy", "http://proxy:3130"},       {"HTTP_PROXY", "http://proxy:3131"},
        {"ftp_proxy", "http://proxy:21"},           {"ZE__HIDE__KEY", "k"},
        {"CARRIES", "a-s3cret-value"},              {"HOME", "/root"},
        {"PLAIN", "x"},
    };
    for (auto &v : vars)
        from.insert(qs(v[0]), qs(v[1]));
    QProcessEnvironment own = openerEnvironment(from);
    EXPECT_EQ(qs("http://proxy:3128"), own.value(qs("http_proxy")));
    for (const char *kept : {"HTTPS_PROXY", "no_proxy", "NO_PROXY", "https_proxy", "HTTP_PROXY", "PLAIN", "HOME"})
        EXPECT_TRUE(own.contains(qs(kept))) << kept;
    for (const char *gone : {"ftp_proxy", "ZE__HIDE__KEY", "CARRIES"})
        EXPECT_FALSE(own.contains(qs(gone))) << gone;

    QProcessEnvironment other = openerEnvironment(from, qs("/home/ann"), qs("ann"));
    for (const QString &name : other.keys())
        EXPECT_FALSE(name.contains(qs("proxy"), Qt::CaseInsensitive)) << name.toStdString();
    EXPECT_EQ(qs("/home/ann"), other.value(qs("HOME")));
    EXPECT_EQ(qs("ann"), other.value(qs("LOGNAME")));
    EXPECT_TRUE(other.contains(qs("PLAIN")));

    /* an address with a hidden value in it is not opened at all */
    EXPECT_FALSE(openAddress(qs("https://example.com/?t=s3cret-value"), "test"));
    EXPECT_NE(std::string::npos, log().find("test: the address holds a hidden value, it is not opened"));
}

/* The browser starts as a fresh process does, with no signal blocked,
   although the run blocks its interrupts in every thread for its watcher;
   in a session of its own, which the end of the run leaves alone. */
TEST_F(Page, TheBrowserStartsWithNoSignalBlockedInASessionOfItsOwn)
{
    std::string openers = dir.file("openers"), out = dir.file("out");
    mkdir(openers.c_str(), 0755);
    mkdir(out.c_str(), 0777);
    chmod(out.c_str(), 0777);
    chmod(dir.path().c_str(), 0755);
    testutil::write_file(openers + "/xdg-open",
                         /* the shell's own mask is read with built-ins first: around each
                            command it starts, the shell blocks every signal for a moment */
                         "#!/bin/sh\nwhile read -r key value; do [ \"$key\" = SigBlk: ] && blocked=$value; done < /proc/$$/status\n"
                         "{ printf 'SigBlk:\\t%s\\n' \"$blocked\"; awk '{print $6 == '$$'}' /proc/$$/stat; } > " +
                             out + "/browser.part && mv " + out + "/browser.part " + out + "/browser\n",
                         0755);
    std::string path = getenv("PATH");
    setenv("PATH", (openers + ":" + path).c_str(), 1);
    if (geteuid() == 0) {
        /* as root the browser runs as the user who started the installer */
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        setenv("SUDO_UID", std::to_string(nobody->pw_uid).c_str(), 1);
    }
    sigset_t watched, old;
    sigemptyset(&watched);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&watched, signo);
    pthread_sigmask(SIG_BLOCK, &watched, &old);
    bool opened = openAddress(qs("https://example.com/welcome"), "test");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    setenv("PATH", path.c_str(), 1);
    unsetenv("SUDO_UID");
    ASSERT_TRUE(opened) << log();
    for (int i = 0; i < 1000 && !testutil::file_exists(out + "/browser"); ++i)
        usleep(10000);
    EXPECT_EQ("SigBlk:\t0000000000000000\n1\n", testutil::read_file(out + "/browser"));
}

TEST_F(Page, RadioButtonsExcludeEachOtherAcrossRows)
{
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Edition\"/><layout><column>"
                       "<row><radio text=\"Standard edition: the program and its documentation\" checked=\"1\">"
                       "<input keep=\"EDITION\" value=\"1\"/></radio></row>"
                       "<row><radio text=\"Full edition\"><input keep=\"EDITION\" value=\"2\"/></radio>"
                       "<radio text=\"Custom\"><input keep=\"EDITION\" value=\"3\"/></radio></row>"
                       "<radio text=\"Flag\" checked=\"${NEVER} = 1\"><input keep=\"FLAG\"/></radio>"
                       "</column></layout></dialog>");
    set("FLAG", "before");
    w.wizard.addPage(p);
    w.show();
    w.shot("radio-before");
    EXPECT_EQ("1", get("EDITION"));
    auto *custom = control<ZERadioButton>(p, 2);
    QTest::mouseClick(custom, Qt::LeftButton, Qt::NoModifier, QPoint(8, custom->height() / 2));
    EXPECT_TRUE(custom->isChecked());
    EXPECT_FALSE(control<ZERadioButton>(p, 0)->isChecked());
    EXPECT_EQ("3", get("EDITION"));
    /* clicking the flag unchecks the others, since all share the page */
    EXPECT_EQ("before", get("FLAG"));
    auto *flag = control<ZERadioButton>(p, 3);
    QTest::mouseClick(flag, Qt::LeftButton, Qt::NoModifier, QPoint(8, flag->height() / 2));
    EXPECT_EQ("1", get("FLAG"));
    EXPECT_FALSE(custom->isChecked());
    w.shot("radio-after");
}

TEST_F(Page, RadioTextWrapsAtSpacesToTheButtonWidth)
{
    QWidget holder;
    auto *radio = new ZERadioButton(&holder);
    radio->init(qs("one two three four five six seven eight nine ten"), QString());
    radio->resize(120, 60);
    radio->updateContents();
    EXPECT_GT(radio->QAbstractButton::text().count(QLatin1Char('\n')), 1);
    for (const QString &line : radio->QAbstractButton::text().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1Char(' '))) {
            EXPECT_LT(radio->fontMetrics().horizontalAdvance(line) + 10, 120) << line.toStdString();
        }
    }
    radio->init(qs("averyveryverylongwordwithoutanyspaces"), QString());
    radio->updateContents();
    EXPECT_FALSE(radio->QAbstractButton::text().contains(QLatin1Char('\n')));
}

/* Answers the next modal file dialog: accept it with path, or cancel it when
   path is empty; *opened gets the folder it opened at. */
void answerFileDialog(const QString &path, QString *opened = nullptr)
{
    QTimer::singleShot(0, [path, opened]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        if (opened)
            *opened = dialog->directory().absolutePath();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    });
}

TEST_F(Page, BrowseFillsTheFolderFieldOrWritesNothingWhenCancelled)
{
    const QString chosen = qs(dir.path().c_str());
    set("installdir", "/no/such/folder");
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Install folder\"/><layout><column>"
                       "<label text=\"Install the suite into this folder:\"/>"
                       "<row><edit text=\"${installdir}\"><input keep=\"installdir\">"
                       "<validation type=\"path\" check=\"dir\"/></input></edit>"
                       "<browse type=\"open_dir\" text=\"Browse...\"><input keep=\"installdir\"/></browse></row>"
                       "</column></layout></dialog>");
    w.wizard.addPage(p);
    w.wizard.addPage(page("<dialog id=\"d\"><title text=\"Next\"/></dialog>"));
    w.show();
    w.shot("folder-before");
    QAbstractButton *next = w.wizard.button(QWizard::NextButton);
    EXPECT_FALSE(next->isEnabled());
    auto *browse = control<ZEBrowseButton>(p, 2);
    ASSERT_TRUE(browse);
    QSignalSpy paths(browse, &ZEBrowseButton::pathUpdated);

    /* the dialog opens at the nearest folder of what is typed */
    QString opened;
    answerFileDialog(QString(), &opened);
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(qs("/"), opened);
    EXPECT_EQ(0, paths.count());
    EXPECT_EQ("/no/such/folder", get("installdir"));
    EXPECT_FALSE(next->isEnabled());

    answerFileDialog(chosen);
    QTest::mouseClick(browse, Qt::LeftButton);
    ASSERT_EQ(1, paths.count());
    EXPECT_EQ(chosen, paths.at(0).at(0).toString());
    EXPECT_EQ(dir.path(), get("installdir"));
    EXPECT_EQ(chosen, control<ZEEdit>(p, 1)->QLineEdit::text());
    EXPECT_TRUE(next->isEnabled());
    w.shot("folder-after");
    /* and again at the folder now typed */
    ASSERT_TRUE(QDir().mkpath(qs(dir.file("typed").c_str())));
    QLineEdit *field = control<ZEEdit>(p, 1);
    QApplication::setActiveWindow(&w.wizard);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, qs(dir.file("typed").c_str()));
    answerFileDialog(QString(), &opened);
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(qs(dir.file("typed").c_str()), opened);
}

TEST_F(Page, BrowseSavesThePropertyIntoTheChosenFile)
{
    set("LICENCE_TEXT", "Terms \xc3\xbc of use.");
    QWidget holder;
    auto *browse = new ZEBrowseButton(&holder);
    QDomDocument doc;
    browse->initInput(guitest::element("<browse><input keep=\"LICENCE_TEXT\"/></browse>", doc));
    browse->setType(qs("save_file"));
    browse->setInput(qs("licence.txt"));
    const QString target = qs(dir.file("saved.txt").c_str());
    answerFileDialog(target);
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ("Terms \xc3\xbc of use.", testutil::read_file(dir.file("saved.txt")));
    EXPECT_EQ("Terms \xc3\xbc of use.", get("LICENCE_TEXT"));

    /* a type of its own opens no dialog */
    browse->setType(qs("open_anything"));
    QSignalSpy paths(browse, &ZEBrowseButton::pathUpdated);
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(0, paths.count());
}

TEST_F(Page, ToggleAndCheckBoxWriteTheirValuesOnEveryUpdate)
{
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Options\"/><layout><column>"
                       "<checkbox text=\"Create a desktop shortcut\" checked=\"1\"><input keep=\"SHORTCUT\"/></checkbox>"
                       "<row align=\"left\"><toggle text=\"Verbose log\"><input keep=\"VERBOSE\" value=\"on:off\"/>"
                       "</toggle></row>"
                       "</column></layout></dialog>");
    w.wizard.addPage(p);
    w.show();
    w.shot("options-before");
    EXPECT_EQ("1", get("SHORTCUT"));
    EXPECT_EQ("off", get("VERBOSE"));
    auto *toggle = control<ZEToggleButton>(p, 1);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ("on", get("VERBOSE"));
    auto *box = control<ZECheckBox>(p, 0);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    EXPECT_EQ("", get("SHORTCUT"));
    w.shot("options-after");
}

/* A commit text's Alt letter is one no control or other button of the page
   takes: "Change" beside a "&Complete" choice and a custom "Cancel all"
   button; a text that names its own letter keeps it. */
TEST_F(Page, OwnButtonTextsGetAnAltLetterThatNothingElseTakes)
{
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\" commit=\"Change\"><title text=\"Edition\"/><layout><column>"
                       "<radio text=\"&amp;Complete\" checked=\"1\"><input keep=\"ED\" value=\"1\"/></radio>"
                       "</column></layout><buttons><button text=\"Cancel all\"/><button text=\"Re&amp;set\"/>"
                       "</buttons></dialog>");
    ZEDialog *after = page("<dialog id=\"d\"><title text=\"After\"/></dialog>");
    w.wizard.addPage(p);
    w.wizard.addPage(after);
    w.show();
    w.shot("own-button-letters");
    EXPECT_EQ(qs("Cancel &all"), w.wizard.button(QWizard::CustomButton1)->text());
    EXPECT_EQ(qs("Re&set"), w.wizard.button(QWizard::CustomButton2)->text());
    EXPECT_EQ(qs("C&hange"), w.wizard.button(QWizard::NextButton)->text());
}

TEST_F(Page, CustomButtonKeepsItsValueAndGoesOnOnlyFromACompletePage)
{
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Ready\"/><layout><column>"
                       "<edit text=\"${CODE}\"><input keep=\"CODE\"><validation type=\"pattern\" pattern=\"^[0-9]+$\"/>"
                       "</input></edit></column></layout>"
                       "<buttons><button text=\"Skip ${WHAT}\"><input keep=\"SKIP\" value=\"yes\"/></button>"
                       "<button text=\"Mark\"><input keep=\"MARK\"/></button>"
                       "<button text=\"Third\"/><button text=\"Fourth\"/></buttons></dialog>");
    ZEDialog *after = page("<dialog id=\"d\"><title text=\"After\"/></dialog>");
    set("WHAT", "this step");
    set("CODE", "12");
    set("SKIP", "old");
    w.wizard.addPage(p);
    w.wizard.addPage(after);
    w.show();
    w.shot("buttons-before");
    EXPECT_EQ(3, p->customButtons()->size());
    EXPECT_EQ("", get("SKIP"));
    /* each with an Alt letter of its own, none of Back's, Next's or Finish's */
    QAbstractButton *skip = w.wizard.button(QWizard::CustomButton1);
    EXPECT_EQ(qs("&Skip this step"), skip->text());
    EXPECT_TRUE(skip->isVisible());
    EXPECT_EQ(qs("&Mark"), w.wizard.button(QWizard::CustomButton2)->text());
    EXPECT_EQ(qs("&Third"), w.wizard.button(QWizard::CustomButton3)->text());

    /* a value that failed its validation never goes forward */
    auto *edit = control<ZEEdit>(p, 0);
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, qs("x"));
    EXPECT_EQ("12x", get("CODE"));
    EXPECT_FALSE(w.wizard.button(QWizard::NextButton)->isEnabled());
    QTest::mouseClick(skip, Qt::LeftButton);
    EXPECT_EQ(p, w.wizard.currentPage());
    EXPECT_EQ("", get("SKIP"));
    w.shot("buttons-after");

    edit->setFocus();
    edit->end(false);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ("12", get("CODE"));
    QTest::mouseClick(skip, Qt::LeftButton);
    EXPECT_EQ(after, w.wizard.currentPage());
    EXPECT_EQ("yes", get("SKIP"));
    EXPECT_EQ("", get("MARK"));
    /* the next page shows none of the buttons */
    EXPECT_FALSE(skip->isVisible());
    EXPECT_FALSE(w.wizard.testOption(QWizard::HaveCustomButton1));

    /* back on the page, its property is emptied again; the second button
       with an empty value writes "1" */
    w.wizard.back();
    p->initializePage(); /* as the installer's window does on every page change */
    w.settle();
    EXPECT_EQ("", get("SKIP"));
    QTest::mouseClick(w.wizard.button(QWizard::CustomButton2), Qt::LeftButton);
    EXPECT_EQ("1", get("MARK"));
    EXPECT_EQ("", get("SKIP"));
}

/* A label that does not wrap shows its whole text in a row of any
   alignment while the page has room for it: an aligned row gives a label
   no more than it asks for. */
TEST_F(Page, LabelsInAlignedRowsShowTheirWholeText)
{
    const char *aligns[] = {"left", "right", "center", "top", ""};
    std::string rows;
    for (const char *align : aligns)
        rows += std::string("<row") + (*align ? std::string(" align=\"") + align + "\"" : "") +
                "><label text=\"Install folder of the suite\"/><label text=\"(" + align + ")\" bold=\"1\"/></row>";
    ZEDialog *p = page(("<dialog id=\"d\"><title text=\"Rows\"/><layout><column>" + rows +
                        "</column></layout></dialog>").c_str());
    guitest::Wizard w;
    w.wizard.addPage(p);
    w.show();
    p->isComplete(); /* a pass at the width the page has now */
    w.settle();
    w.shot("label-aligned-rows");
    ASSERT_EQ(2 * 5, p->controls()->size());
    for (int i = 0; i < p->controls()->size(); ++i) {
        auto *label = control<ZELabel>(p, i);
        ASSERT_TRUE(label);
        const QString text = label->QLabel::text();
        SCOPED_TRACE(aligns[i / 2]);
        EXPECT_EQ(i % 2 ? qs("(") + qs(aligns[i / 2]) + qs(")") : qs("Install folder of the suite"), text);
        EXPECT_EQ(text, label->innerLabel()->text());
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(text));
    }
}

TEST_F(Page, LayoutTreeRowsColumnsAndAlignments)
{
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Tree\"/><layout><column>"
                       "<row align=\"right\"><column><label text=\"a\"/><label text=\"b\"/></column>"
                       "<column><row><label text=\"c\"/></row></column></row>"
                       "<row align=\"Right\"><label text=\"d\"/></row>"
                       "<row align=\"center\"><button text=\"nothing\"/><!-- note --><label text=\"e\"/></row>"
                       "<row align=\"left\"/><row align=\"top\"/><row align=\"bottom\"/>"
                       "</column></layout></dialog>");
    guitest::Wizard w;
    w.wizard.addPage(p);
    w.show();
    w.shot("layout-tree");
    ASSERT_EQ(5, p->controls()->size());
    /* the page's own layout: the one that holds the title (inside the
       area that scrolls) */
    auto *main = qobject_cast<QVBoxLayout *>(p->titleLabel()->parentWidget()->layout());
    ASSERT_TRUE(main);
    QVBoxLayout *top = nullptr;
    for (int i = 0; i < main->count() && !top; ++i)
        top = qobject_cast<QVBoxLayout *>(main->itemAt(i)->layout());
    ASSERT_TRUE(top);
    ASSERT_EQ(6, top->count());
    auto row = [&](int i) { return qobject_cast<QHBoxLayout *>(top->itemAt(i)->layout()); };
    ASSERT_TRUE(row(0) && row(1) && row(2));
    EXPECT_EQ(Qt::AlignRight, row(0)->alignment());
    EXPECT_EQ(Qt::Alignment(), row(1)->alignment());
    EXPECT_EQ(Qt::AlignCenter, row(2)->alignment());
    EXPECT_EQ(Qt::AlignLeft, row(3)->alignment());
    EXPECT_EQ(Qt::AlignTop, row(4)->alignment());
    EXPECT_EQ(Qt::AlignBottom, row(5)->alignment());
    ASSERT_EQ(2, row(0)->count());
    auto *left = qobject_cast<QVBoxLayout *>(row(0)->itemAt(0)->layout());
    auto *right = qobject_cast<QVBoxLayout *>(row(0)->itemAt(1)->layout());
    ASSERT_TRUE(left && right);
    EXPECT_EQ(2, left->count());
    EXPECT_EQ(control<ZELabel>(p, 0), left->itemAt(0)->widget());
    ASSERT_TRUE(qobject_cast<QHBoxLayout *>(right->itemAt(0)->layout()));
    EXPECT_EQ(control<ZELabel>(p, 2), right->itemAt(0)->layout()->itemAt(0)->widget());
    /* the unknown "button" and the comment make nothing */
    EXPECT_EQ(1, row(2)->count());
    /* the columns stand side by side: a is left of c */
    EXPECT_LT(control<ZELabel>(p, 0)->geometry().right(), control<ZELabel>(p, 2)->geometry().left() + 1);

    /* a layout with a comment beside its column builds nothing */
    ZEDialog *none = page("<dialog id=\"d\"><title text=\"Empty\"/><layout><!-- c --><column><label text=\"x\"/>"
                          "</column></layout></dialog>");
    EXPECT_EQ(0, none->controls()->size());
    delete none;
}

/* A folder field that fails its check says why in a line under the
   controls while Next is off: a folder that does not exist, a file where a
   folder is asked for, no folder; the line goes once the folder is there. */
TEST_F(Page, AFolderFieldThatFailsSaysWhy)
{
    guitest::Wizard w;
    const std::string missing = dir.file("sample_suite");
    set("RASK_INSTALL_DIR", missing.c_str());
    ZEDialog *p = folderPage(w, "Choose the installation to remove", "Install folder", "RASK_INSTALL_DIR");
    QAbstractButton *next = w.wizard.button(QWizard::NextButton);
    auto why = [p]() { return Page::why(p, {"Choose the installation to remove", "Install folder"}); };
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ("The folder " + missing + " does not exist.\n", why());
    w.shot("folder-does-not-exist");

    auto *edit = control<ZEEdit>(p, 1);
    testutil::write_file(dir.file("plain"), "x");
    edit->setText(qs(dir.file("plain").c_str()));
    EXPECT_EQ(dir.file("plain") + " is not a folder.\n", why());
    edit->setText(QString());
    EXPECT_EQ("No folder is given.\n", why());

    mkdir(missing.c_str(), 0755);
    edit->setText(qs(missing.c_str()));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ("", why());
    w.shot("folder-exists");
}

/* A field of an engine's own value (a folder, the su user) holds Next back
   while its value has a character a command could not carry, or ':' where
   the records hold the folder, and the line under it names the key and the
   character, for every such key, also where the folder exists; a folder
   with a space and non-ASCII letters goes on. */
TEST_F(Page, AFieldOfAnEnginesOwnValueNamesTheCharacterItRefuses)
{
    struct {
        const char *key;
        bool records;
    } keys[] = {{"RASK_INSTALL_DIR", true}, {"NONRPM_DB_DIR", true}, {"PACKAGE_DIR", false},
                {"TEMP_FOLDER", false},     {"tmp_dir", false},      {"SU_LOGIN", false}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        guitest::Wizard w;
        const std::string key = k.key;
        set(k.key, dir.path().c_str());
        ZEDialog *p = folderPage(w, "Choose a folder", "Folder", key);
        QAbstractButton *next = w.wizard.button(QWizard::NextButton);
        auto why = [p]() { return Page::why(p, {"Choose a folder", "Folder"}); };
        EXPECT_TRUE(next->isEnabled());
        auto *edit = control<ZEEdit>(p, 1);
        std::vector<std::pair<std::string, std::string>> chars;
        for (char c : std::string("$`%'\";|&<>()*?[]{}!\\"))
            chars.push_back({std::string(1, c), std::string("'") + c + "'"});
        chars.push_back({"\t", "a tab"});
        if (k.records)
            chars.push_back({":", "':'"});
        for (const auto &c : chars) {
            SCOPED_TRACE(c.second);
            const std::string folder = dir.file("a" + c.first + "b");
            mkdir(folder.c_str(), 0755);
            edit->setText(qs(folder.c_str()));
            EXPECT_FALSE(next->isEnabled());
            EXPECT_NE(std::string::npos, why().find(key + " holds " + c.second)) << why();
            if (c.first == "$" && key == "RASK_INSTALL_DIR")
                w.shot("folder-refused-character");
        }
        const std::string mine = dir.file("My Suite \xc3\xa9t\xc3\xa9");
        mkdir(mine.c_str(), 0755);
        edit->setText(QString::fromUtf8(mine.c_str()));
        EXPECT_TRUE(next->isEnabled());
        EXPECT_EQ("", why());
        if (key == "RASK_INSTALL_DIR")
            w.shot("folder-space-and-letters");
    }
}

/* A field of a key that takes a few words (the table of fixed answers)
   holds Next back while its text is none of them, the line under it naming
   what it takes; a word in another letter case goes on and is kept as the
   engine spells it. */
TEST_F(Page, AFieldOfAFixedWordKeySaysWhatItTakes)
{
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Route\"/><layout><column><label text=\"Route\" bold=\"1\"/>"
                       "<edit text=\"RPM\"><input keep=\"INSTALL_MODE\"/></edit></column></layout></dialog>");
    w.wizard.addPage(p);
    w.wizard.addPage(page("<dialog id=\"d\"><title text=\"After\"/></dialog>"));
    w.show();
    QAbstractButton *next = w.wizard.button(QWizard::NextButton);
    auto *edit = control<ZEEdit>(p, 1);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(next->isEnabled());
    edit->setText(qs("rpmx"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ("INSTALL_MODE=rpmx is not an answer it takes: it takes RPM or NONRPM.\n", Page::why(p, {"Route"}));
    w.shot("fixed-word-refused");
    edit->setText(qs("nonrpm"));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ("", Page::why(p, {"Route"}));
    EXPECT_EQ("NONRPM", get("INSTALL_MODE"));
}

/* A field whose text fails its pattern holds Next back, and the line under
   it is the one an answer file or an option gets for the same value (but
   for where it came from): the key, the value and the pattern, expanded. A
   password field does not show what was typed. */
TEST_F(Page, APatternFieldSaysWhatItTakes)
{
    guitest::Wizard w;
    set("PORT_PATTERN", "^[0-9]{4,5}$");
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Port\"/><layout><column><label text=\"Port\" bold=\"1\"/>"
                       "<edit text=\"8080\"><input keep=\"PORT\"><validation type=\"pattern\" "
                       "pattern=\"${PORT_PATTERN}\"/></input></edit>"
                       "<edit text=\"\" password=\"1\"><input keep=\"PIN\"><validation type=\"pattern\" "
                       "pattern=\"^[0-9]{4}$\"/></input></edit></column></layout></dialog>");
    w.wizard.addPage(p);
    w.wizard.addPage(page("<dialog id=\"d\"><title text=\"After\"/></dialog>"));
    w.show();
    QAbstractButton *next = w.wizard.button(QWizard::NextButton);
    auto *port = control<ZEEdit>(p, 1);
    auto *pin = control<ZEEdit>(p, 2);
    ASSERT_TRUE(port && pin);
    pin->setText(qs("1234"));
    EXPECT_TRUE(next->isEnabled());
    port->setText(qs("80"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ("PORT=80 is not an answer it takes: it takes a value that matches ^[0-9]{4,5}$.\n",
              Page::why(p, {"Port"}));
    w.shot("pattern-refused");
    port->setText(qs("8080"));
    pin->setText(qs("12"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ("PIN=(the value given) is not an answer it takes: it takes a value that matches ^[0-9]{4}$.\n",
              Page::why(p, {"Port"}));
    pin->setText(qs("1234"));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ("", Page::why(p, {"Port"}));
}

/* Alt+N while Next is off (the field fails its pattern) is Next's mnemonic,
   not text: the field keeps what was typed. (The real program's keys, Next
   on and off: GuiProgram.XvfbAltNWithNextOffTypesNothingAndTheFolderPageSaysWhy.) */
TEST_F(Page, AltNWithNextOffTypesNothing)
{
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Where\"/><layout><column>"
                       "<edit text=\"${LATITUDE}\"><input keep=\"LATITUDE\"><validation type=\"pattern\" "
                       "pattern=\"^[0-9]+$\"/></input></edit></column></layout></dialog>");
    set("LATITUDE", "n");
    w.wizard.addPage(p);
    w.wizard.addPage(page("<dialog id=\"d\"><title text=\"After\"/></dialog>"));
    w.show();
    auto *edit = control<ZEEdit>(p, 0);
    edit->setFocus();
    edit->end(false);
    QAbstractButton *next = w.wizard.button(QWizard::NextButton);
    ASSERT_FALSE(next->isEnabled());
    QTest::keyClick(edit, Qt::Key_N, Qt::AltModifier);
    guitest::Wizard::settle();
    EXPECT_EQ(qs("n"), edit->QLineEdit::text());
    EXPECT_EQ("n", get("LATITUDE"));
    EXPECT_EQ(p, w.wizard.currentPage());
    w.shot("alt-n-with-next-off");

    /* (a plain letter still types) */
    QTest::keyClick(edit, Qt::Key_N);
    EXPECT_EQ(qs("nn"), edit->QLineEdit::text());
}

} // namespace
