/* A password typed into a page appears nowhere in the clear: not in the
   log, not in the debug report, not in the answer file the recording
   option writes. Walked in-process as a user types and presses Next. */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTest>

#include "ZEEdit.h"
#include "gui_fixture.h"
#include "silent.h"

using guitest::dialog;
using guitest::entry;
using guitest::module;

namespace {

const char kSequence[] =
    "<?xml version=\"1.0\"?><sequence>"
    "<module id=\"account\" name=\"Account\" component=\"_internal_\" file=\"account.xml\" action=\"pw_page\"/>"
    "<module id=\"_finish_\" name=\"Finish\" component=\"_internal_\" file=\"finish.xml\" action=\"_finish_\"/>"
    "</sequence>";

std::string accountDoc(bool copy)
{
    return module("<action id=\"pw_page\" type=\"dialog_gui\" call=\"pw_dialog\">" +
                      std::string(copy ? "<set property=\"PW_COPY\" value=\"pw is ${SERVICE_PW}\"/>" : "") +
                      "<next call=\"_next_\"/></action>",
                  "<dialog id=\"pw_dialog\"><title text=\"Service account\"/><layout><column>"
                  "<label text=\"Password of the service account:\"/>"
                  "<edit password=\"1\"><input keep=\"SERVICE_PW\"/></edit>"
                  "</column></layout></dialog>");
}

/* Takes the report the wizard sent to the listening socket, if any. */
std::string drain(int listener)
{
    std::string text;
    for (;;) {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(c, buffer, sizeof buffer)) > 0)
            text.append(buffer, (size_t)n);
        close(c);
    }
}

class Password : public guitest::Gui {
  protected:
    void SetUp() override
    {
        guitest::Gui::SetUp();
        set("tmp_dir", dir.path());
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = dir.file("socket");
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
        ASSERT_EQ(0, listen(listener, 64));
        fcntl(listener, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override
    {
        close(listener);
        guitest::Gui::TearDown();
    }
    void walk(const char *typed, bool copied);
    int listener = -1;
};

/* Types the value into the page's password field and presses Next; with
   copied, the page's settings copy it under another name (masked in the log
   once it is registered, which values of 4 bytes and more are). */
void Password::walk(const char *typed, bool copied)
{
    struct {
        const char *typed;
        bool copied;
    } c{typed, copied};
    {
        load({entry("sequence.ini", "_internal_:gui_sequence.xml:\n"), entry("gui_sequence.xml", kSequence),
              entry("account.xml", accountDoc(c.copied)),
              entry("finish.xml", module("<action id=\"_finish_\" type=\"dialog_gui\" call=\"finish_dialog\"/>",
                                         dialog("finish", "Finished")))});
        set("__debug-wizard__", "1");
        ASSERT_TRUE(engine.start());
        ASSERT_EQ(QStringLiteral("pw_page"), pageId());
        QLineEdit *field = nullptr;
        for (ZEControl *control : *current()->controls())
            if (auto *edit = dynamic_cast<ZEEdit *>(control))
                field = edit;
        ASSERT_TRUE(field);
        EXPECT_EQ(QLineEdit::Password, field->echoMode());
        field->setFocus();
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        shot(std::string("controls/password-") + (c.copied ? "long" : "short"));
        next();
        EXPECT_EQ(QStringLiteral("_finish_"), pageId());
        EXPECT_EQ(c.typed, get("SERVICE_PW")); /* the characters typed, not the echo */
        if (c.copied) {
            EXPECT_EQ(std::string("pw is ") + c.typed, get("PW_COPY"));
        }

        std::string report = drain(listener);
        EXPECT_NE(std::string::npos, report.find("SERVICE_PW=[HIDDEN]\n")) << report;
        EXPECT_EQ(std::string::npos, report.find(c.typed));

        std::string answers = dir.file("answers.ini");
        set("duplicate", answers);
        set("__SILENT_INSTALL_PARAMS", "SUITE_NAME:SERVICE_PW");
        EXPECT_EQ(0, save_silent_config(s));
        std::string recorded = testutil::read_file(answers);
        EXPECT_NE(std::string::npos, recorded.find("SUITE_NAME=Sample Suite\n"));
        EXPECT_EQ(std::string::npos, recorded.find("SERVICE_PW"));
        EXPECT_EQ(std::string::npos, recorded.find(c.typed));

        std::string log = log_text();
        EXPECT_EQ(std::string::npos, log.find(c.typed));
        EXPECT_NE(std::string::npos, log.find("env_set: key \"SERVICE_PW\" with value [HIDDEN]"));
        if (c.copied) {
            EXPECT_NE(std::string::npos, log.find("pw is [HIDDEN]"));
        }
        if (c.copied) {
            /* no prefix of the value was registered: its first letters still
               show where they are ordinary text */
            print_log("ordinary %.4s", c.typed);
            EXPECT_NE(std::string::npos, log_text().find(std::string("ordinary ") + std::string(c.typed, 4)));
        }
    }
}

TEST_F(Password, ThreeCharactersAppearNowhereInTheClear)
{
    walk("Q#7", false);
}

TEST_F(Password, TwelveCharactersAppearNowhereInTheClear)
{
    walk("Rt5#wQ8!zP2m", true);
}

} // namespace
