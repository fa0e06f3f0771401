/* The sample suite's wizard at its designed size and in the larger windows
   a window manager may force on it: every page of an install, a modify and
   an uninstall shows whole (only long lists scroll, in their own boxes),
   the focus is where the user can see it (in the page when it has a
   field), Return never cancels, and nothing asks the platform to raise a window,
   which it cannot do here. A picture of every page looked at is saved. */
#include "suite_fit_fixture.h"

namespace {

class SuiteFitAtScaleOne : public guitest::SuiteFit {};

TEST_F(SuiteFitAtScaleOne, EveryPageShowsWholeAtEverySize)
{
    everyRun([&](const std::string &run, int number, const std::string &id) {
        EXPECT_EQ("", focusAstray()) << run << " " << id;
        /* the larger windows for the install's pages (every kind of page
           is among them), which are the most to look at */
        std::vector<QSize> sizes = {QSize(700, 480)};
        if (run == "install")
            sizes.insert(sizes.end(), {QSize(800, 600), QSize(1024, 768)});
        for (const QSize &size : sizes) {
            wizard()->setFixedSize(size);
            const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
            picture("fit/" + name, run + "-" + std::to_string(number) + "-" + id);
            EXPECT_EQ("", cuts()) << run << " " << id << " at " << name;
        }
        wizard()->setFixedSize(700, 480);
        EXPECT_EQ("", returnCancels()) << run << " " << id;
    });
}

} // namespace
