/* The wizard on a screen too small for its designed size: a scale factor of
   2 on the offscreen platform's 800x600 screen leaves 400x300 of room. The
   window fits the screen with its buttons on it, can be resized, and the
   page scrolls; long radio texts wrap into the page's width and a line
   that does not wrap is elided to it. On a 1024x768 screen at the same
   scale (512x384 of room) every page of the sample suite shows whole. */
#include <stdlib.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "ZEChoice.h"
#include "ZELabel.h"
#include "suite_fit_fixture.h"

using guitest::entry;
using guitest::module;
using guitest::page;

namespace {

/* before the application is made, which the first test's engine does */
const bool kScaled = setenv("QT_SCALE_FACTOR", "2", 1) == 0;

const char kOptions[] =
    "<dialog id=\"options_dialog\"><title text=\"Choose the edition of ${SUITE_NAME}\"/><layout><column>"
    "<label text=\"Edition\" bold=\"1\"/>"
    "<label text=\"A line that does not wrap and is far wider than the page has room for\"/>"
    "<radio text=\"Standard edition: the program and its documentation\" checked=\"1\">"
    "<input keep=\"EDITION\" value=\"1\"/></radio>"
    "<radio text=\"Full edition: the program, its documentation and the extras\">"
    "<input keep=\"EDITION\" value=\"2\"/></radio>"
    "<label text=\"The full edition also puts the extras into the folder you choose on the next page, and they "
    "can be removed again with the rest of the suite.\" wrap=\"1\"/>"
    "<checkbox text=\"Last\"><input keep=\"LAST\"/></checkbox>"
    "</column></layout></dialog>";

class GuiFit : public guitest::Gui {};

TEST_F(GuiFit, OnASmallScreenTheWindowFitsAndThePageScrolls)
{
    ASSERT_TRUE(kScaled);
    load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"),
          entry("gui_sequence.xml", "<sequence><module id=\"m\" name=\"Options\" component=\"_internal_\" "
                                    "file=\"options.xml\" action=\"options\"/></sequence>"),
          entry("options.xml", module(page("options"), kOptions))});
    ASSERT_TRUE(engine.start());
    QApplication::processEvents();
    ZEScenario *w = wizard();
    ASSERT_TRUE(w && w->isVisible());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(room.width(), 700) << "the screen is not small";
    shot("fit-small-screen");

    /* on the screen, with Next and Cancel, and resizable within it */
    EXPECT_TRUE(room.contains(w->frameGeometry())) << w->frameGeometry().width() << "x" << w->frameGeometry().height();
    for (QWizard::WizardButton which : {QWizard::NextButton, QWizard::CancelButton}) {
        QAbstractButton *button = w->button(which);
        ASSERT_TRUE(button->isVisible()) << which;
        EXPECT_TRUE(room.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))) << which;
        EXPECT_TRUE(w->rect().contains(QRect(button->mapTo(w, QPoint(0, 0)), button->size()))) << which;
    }
    EXPECT_LT(w->minimumSize().width(), w->maximumSize().width());
    EXPECT_LT(w->minimumSize().height(), w->maximumSize().height());

    /* the page scrolls up and down only: the radio texts wrap into its width */
    ZEDialog *p = current();
    auto *area = p->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(area);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(0, area->horizontalScrollBar()->maximum());
    for (int i : {2, 3}) {
        auto *radio = dynamic_cast<ZERadioButton *>(p->controls()->at(i));
        ASSERT_TRUE(radio);
        EXPECT_TRUE(radio->QAbstractButton::text().contains(QLatin1Char('\n'))) << i;
        EXPECT_LE(radio->mapTo(area->viewport(), QPoint(radio->width(), 0)).x(), area->viewport()->width()) << i;
    }
    /* a line that does not wrap is elided to the page's width */
    auto *line = dynamic_cast<ZELabel *>(p->controls()->at(1));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->innerLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(line->innerLabel()->toolTip().startsWith(QStringLiteral("A line that does not wrap")));
    EXPECT_LE(line->mapTo(area->viewport(), QPoint(line->width(), 0)).x(), area->viewport()->width());
    /* and the last control is reached by scrolling */
    QWidget *last = p->controls()->last()->widget();
    area->ensureWidgetVisible(last);
    QApplication::processEvents();
    EXPECT_TRUE(area->viewport()->rect().contains(QRect(last->mapTo(area->viewport(), QPoint(0, 0)), last->size())));
    shot("fit-small-screen-scrolled");
}

class SuiteFitAtScaleTwo : public guitest::SuiteFit {};

TEST_F(SuiteFitAtScaleTwo, EveryPageShowsWholeOnA1024x768Screen)
{
    ASSERT_TRUE(kScaled);
    screen = QSize(1024, 768) / 2;
    everyRun([&](const std::string &run, int number, const std::string &id) {
        picture("fit/scale-two", run + "-" + std::to_string(number) + "-" + id);
        EXPECT_EQ("", cuts()) << run << " " << id;
        EXPECT_EQ("", returnCancels()) << run << " " << id;
    });
}

} // namespace
