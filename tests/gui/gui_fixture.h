/* An in-process graphical engine over a session whose package is written
   byte by byte; Qt runs on its offscreen platform. */
#ifndef RASK_TEST_GUI_FIXTURE_H
#define RASK_TEST_GUI_FIXTURE_H

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include "ZEAction.h"
#include "ZEDialog.h"
#include "ZEEngine.h"
#include "ZEScenario.h"
#include "ZESequence.h"
#include "seq_fixture.h"

namespace guitest {

using seqtest::entry;

/* A module document of one behavior holding the given actions. */
inline std::string module(const std::string &actions, const std::string &interface = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><module><interface>" + interface + "</interface><behavior>" +
           actions + "</behavior></module>";
}

/* A page action and its dialog (title only) going on to next. */
inline std::string page(const std::string &id, const std::string &next = "_next_")
{
    return "<action id=\"" + id + "\" type=\"dialog_gui\" call=\"" + id + "_dialog\"><next call=\"" + next +
           "\"/></action>";
}

inline std::string dialog(const std::string &id, const std::string &title, const std::string &commit = "")
{
    return "<dialog id=\"" + id + "_dialog\"" + (commit.empty() ? "" : " commit=\"" + commit + "\"") +
           "><title text=\"" + title + "\"/></dialog>";
}

class Gui : public seqtest::Engine {
  protected:
    void SetUp() override
    {
        seqtest::Engine::SetUp();
        set("SUITE_NAME", "Sample Suite");
        set("exit_mb_title", "Quit");
        set("exit_mb_text", "Quit the installer?");
    }

    void TearDown() override
    {
        /* the sequences go while the session they point into still lives */
        qDeleteAll(*engine.sequences());
        engine.sequences()->clear();
        s->layer = nullptr;
        /* an answer this test armed and no box took must not click a later
           test's box, nor write to this test's variables */
        ++answer_generation();
        /* a wizard that ended asked the application to quit, which would end
           every later modal box at once: let the event loop take that */
        if (QCoreApplication::instance()) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        seqtest::Engine::TearDown();
    }

    /* The package, then the engine's reading of it. */
    void load(std::vector<testutil::RawEntry> entries)
    {
        package(entries);
        engine.init(s, 0, nullptr);
    }

    ZEScenario *wizard() { return engine.scenario(); }

    ZEDialog *current() { return dynamic_cast<ZEDialog *>(wizard()->currentPage()); }

    QString pageId()
    {
        ZEDialog *page = current();
        return page ? page->id() : QStringLiteral("<none>");
    }

    /* Next as the user presses it, then the events it posted. */
    void next()
    {
        wizard()->button(QWizard::NextButton)->setEnabled(true);
        wizard()->next();
        QApplication::processEvents();
    }

    static unsigned &answer_generation()
    {
        static unsigned generation = 0;
        return generation;
    }

    /* Answers the next modal box that opens with the button of that role. */
    static void answer(QMessageBox::StandardButton button, QString *seen = nullptr, int tries = 500)
    {
        armed_answer(answer_generation(), button, seen, tries);
    }

  private:
    static void armed_answer(unsigned generation, QMessageBox::StandardButton button, QString *seen, int tries)
    {
        if (tries <= 0)
            return;
        QTimer::singleShot(0, [generation, button, seen, tries]() {
            if (generation != answer_generation())
                return;
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                armed_answer(generation, button, seen, tries - 1);
                return;
            }
            if (seen)
                *seen = box->windowTitle() + QLatin1Char('|') + box->text();
            QAbstractButton *pressed = box->button(button);
            if (!pressed) {
                ADD_FAILURE() << "the box has no such button: " << box->text().toStdString();
                box->close();
                return;
            }
            pressed->click();
        });
    }

  protected:

    /* A picture of the window, saved for a person to look at. */
    void shot(const std::string &name)
    {
        QDir().mkpath(QStringLiteral(RASK_SHOTS_DIR));
        QApplication::processEvents();
        QPixmap picture = wizard()->grab();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(QStringLiteral(RASK_SHOTS_DIR "/") + QString::fromStdString(name) +
                                 QStringLiteral(".png")));
    }
};

} // namespace guitest

#endif
