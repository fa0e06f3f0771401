/* What the control tests share: a session with its log in a private folder,
   handed to the engine; pages built from dialog snippets inside a plain
   wizard; screenshots saved under the build folder. */
#ifndef RASK_CONTROLS_FIXTURE_H
#define RASK_CONTROLS_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QStyleFactory>
#include <QWizard>

#include <map>
#include <ostream>
#include <string>

#include "ZEDialog.h"
#include "ZEEngine.h"
#include "env.h"
#include "log.h"
#include "session.h"
#include "testutil.h"

/* gtest shows texts as texts */
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace guitest {

inline QString qs(const char *text)
{
    return QString::fromUtf8(text);
}

/* The first element of a parsed snippet. */
inline QDomElement element(const char *xml, QDomDocument &doc)
{
    EXPECT_TRUE(doc.setContent(qs(xml))) << xml;
    return doc.documentElement();
}

/* A page built from a <dialog id="d"> snippet (the interface around it is
   added), as the step loader builds it. */
inline ZEDialog *pageOf(const char *dialog)
{
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(qs("<module><interface>") + qs(dialog) + qs("</interface></module>"))) << dialog;
    auto *made = new ZEDialog;
    made->addAttr(qs("call"), qs("d"));
    made->load(doc.documentElement());
    return made;
}

struct GuiTest : ::testing::Test {
    testutil::TempDir dir;
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));

    void SetUp() override
    {
        ASSERT_EQ(0, log_init(dir.file("install.log").c_str()));
        ASSERT_EQ(0, env_init(s));
        engine.init(s, 0, nullptr);
        /* drawn in the installer's own style */
        if (QStyle *style = QStyleFactory::create(qs("Windows")))
            QApplication::setStyle(style);
    }
    void TearDown() override
    {
        log_disable();
        env_free(&s->env);
        free(s);
    }
    void set(const char *name, const char *value) { env_set_string(s, name, value); }
    std::string get(const char *name)
    {
        char *v = env_get_string(s, name);
        std::string out = v ? v : "<null>";
        free(v);
        return out;
    }
    std::string log() { return testutil::read_file(dir.file("install.log")); }

    ZEDialog *page(const char *dialog) { return pageOf(dialog); }
};

/* A wizard that shows pages the way the installer does (classic look with
   the side picture), sized like the installer's window. */
struct Wizard {
    QWizard wizard;
    Wizard()
    {
        wizard.setWizardStyle(QWizard::ClassicStyle);
        wizard.resize(700, 520);
    }
    void show()
    {
        wizard.show();
        /* typed keys need the window active and the field focused */
        QApplication::setActiveWindow(&wizard);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    /* Saves the window under the build folder for a person to look at. */
    void shot(const char *name)
    {
        settle();
        QDir().mkpath(qs(RASK_SHOTS_DIR "/controls"));
        const QString path = qs(RASK_SHOTS_DIR "/controls/") + qs(name) + qs(".png");
        EXPECT_TRUE(wizard.grab().save(path)) << name;
    }
};

} // namespace guitest

#endif
