/*
 * Builds and runs the actions of graphical steps. create turns an id with no type into a jump when
 * jumpKind knows it, and otherwise turns a type name into one of the action classes; each new
 * action gets its step and an index of -1. createThreaded wraps a built-in or plug-in action in an
 * asynchronous dialog page that holds an installation object, and makes any other type as usual.
 * ZEActionGeneric::run applies its conditional property settings, then walks its transitions from
 * the saved index and returns the first call whose condition holds. updateStatus puts the expanded
 * status attribute on the splash screen.
 */
#include "ZEAction.h"

#include "seq.h"

#include <stdlib.h>

#include <QVBoxLayout>

#include "ZEActions.h"
#include "ZEDialog.h"
#include "ZEDialogInstallation.h"
#include "ZEEngine.h"
#include "ZEJump.h"
#include "ZEScenario.h"
#include "ZEStep.h"
#include "condition.h"
#include "env.h"
#include "log.h"

namespace {

/* cond_is_true of a non-empty condition: 1 true, 0 false, -1 not known. */
int evaluate(const QString &condition)
{
    // toChar gives an allocated copy, which is freed after the evaluation.
    char *text = toChar(condition);
    int result = cond_is_true(text, engine.session());
    free(text);
    return result;
}

} // namespace

bool conditionHolds(const QString &condition)
{
    // Any result but 0 holds, so an unknown result (-1) counts as true.
    return condition.isEmpty() || evaluate(condition) != 0;
}

bool conditionHoldsExactly(const QString &condition)
{
    // Only an exact 1 holds, so an unknown result counts as false.
    return condition.isEmpty() || evaluate(condition) == 1;
}

void ZEAction::load(QDomElement)
{
}

int ZEAction::jumpKind(const QString &id)
{
    // The tests do not exclude each other and the last match wins: "_sub_a:b" holds a colon and
    // gives Sequence, not Sub; "a:b" gives Sequence; "x" gives -1.
    int kind = -1;
    if (id == QLatin1String("_next_"))
        kind = ZEJump::Next;
    if (id == QLatin1String("_prev_"))
        kind = ZEJump::Prev;
    if (id == QLatin1String("_start_"))
        kind = ZEJump::Start;
    if (id == QLatin1String("_end_"))
        kind = ZEJump::End;
    if (id == QLatin1String("_init_"))
        kind = ZEJump::Init;
    if (id == QLatin1String("_finish_"))
        kind = ZEJump::Finish;
    if (id.startsWith(QLatin1String("_sub_")))
        kind = ZEJump::Sub;
    if (id == QLatin1String("_out_"))
        kind = ZEJump::Out;
    if (id.contains(QLatin1Char(':')))
        kind = ZEJump::Sequence;
    return kind;
}

ZEAction *ZEAction::create(ZEStep *step, QString id, QString type)
{
    ZEAction *action = nullptr;
    // Only an untyped id can become a jump; an action typed explicitly is built from its type,
    // even with the id "_next_".
    if (type.isEmpty()) {
        int kind = jumpKind(id);
        if (kind >= 0) {
            action = new ZEJump(static_cast<ZEJump::JumpType>(kind));
            // The type is set to "jump" so that init records it for the jump.
            type = QStringLiteral("jump");
        }
    }
    if (!action) {
        // Any other type name, an explicit "jump" included, falls through to ZEActionGeneric.
        if (type == QLatin1String("built_in"))
            action = new ZEActionBuiltIn;
        else if (type == QLatin1String("dialog_gui"))
            action = new ZEDialog;
        else if (type == QLatin1String("message"))
            action = new ZEMessage;
        else if (type == QLatin1String("plugin_bash"))
            action = new ZEActionBash;
        else if (type == QLatin1String("plugin_sh"))
            action = new ZEActionSh;
        else if (type == QLatin1String("plugin_c"))
            action = new ZEActionC;
        else
            action = new ZEActionGeneric;
    }
    action->init(id, type);
    // -1 means the next run starts at the first transition.
    action->m_nextTransition = -1;
    action->m_step = step;
    return action;
}

ZEAction *ZEAction::createThreaded(ZEStep *step, QString id, QString type, QDomElement element)
{
    QByteArray bytes = type.toUtf8();
    if (type != QLatin1String("built_in") && type != QLatin1String("plugin_c") &&
        type != QLatin1String("plugin_bash") && type != QLatin1String("plugin_sh")) {
        /* widget code never runs on the worker: such an action stays on the
           GUI thread */
        QByteArray idBytes = id.toUtf8();
        print_log("ZEAction::createThreaded: async is ignored for action %s of type %s", idBytes.constData(),
                  bytes.constData());
        return create(step, id, type);
    }
    auto *page = dynamic_cast<ZEDialog *>(create(step, id, QStringLiteral("dialog_gui")));
    page->setAsync();
    auto *box = new QVBoxLayout;
    auto *object = dynamic_cast<ZEDialogInstallation *>(
        ZEDialogObject::create(page, QStringLiteral("Installation"), QString()));
    if (!object) {
        delete box;
        print_log("\nERROR: object is null\n");
        // A null result tells the caller that the page could not be built.
        return nullptr;
    }
    object->setAction(step, QStringLiteral("_threaded_") + id, type, element);
    box->addWidget(object, 0);
    page->setLayout(box);
    // The object is appended to the page's controls, so it is updated with them.
    page->controls()->append(object);
    return page;
}

void ZEActionGeneric::addAttr(QString name, QString value)
{
    // Empty names are dropped; a repeated name replaces the earlier value, since QHash::insert
    // overwrites.
    if (name.isEmpty())
        return;
    m_attributes.insert(name, value);
}

QString ZEActionGeneric::attr(QString name) const
{
    auto it = m_attributes.constFind(name);
    // A missing name gives a null QString, which isEmpty also treats as empty.
    return it == m_attributes.constEnd() ? QString() : it.value();
}

void ZEActionGeneric::addTransition(QString call, QString condition, QString handle)
{
    m_transitions.append(ZEActionTransition{call, condition, handle});
}

void ZEActionGeneric::addProperty(QString property, QString value, QString condition)
{
    m_properties.append(ZEActionProperty{property, value, condition});
}

QString ZEActionGeneric::run()
{
    session_t *session = engine.session();
    // The splash screen is raised only when there are transitions to follow.
    if (!m_transitions.isEmpty())
        engine.raiseSplashscreen();
    QByteArray idBytes = m_id.toUtf8();
    print_log("action: %s\n", idBytes.constData());

    for (const ZEActionProperty &setting : m_properties) {
        if (!conditionHolds(setting.condition))
            continue;
        QByteArray name = setting.property.toUtf8();
        QByteArray raw = setting.value.toUtf8();
        /* written to the running layer's list while one runs */
        if (setting.value.isNull())
            env_set_string(session, name.constData(), nullptr);
        else
            seq_set_property(session, name.constData(), raw.constData());
    }

    int start = 0;
    // The saved index is used once and then cleared. For example, with transitions A (an anchor)
    // and B, the first run returns A and saves 1, and the next run starts at B.
    if (m_nextTransition >= 0) {
        start = m_nextTransition;
        m_nextTransition = -1;
    }

    if (env_exists(session, "WINDOW_VISIBILITY") && !m_id.contains(QLatin1String("_threaded_"))) {
        ZEScenario *scenario = engine.scenario();
        // The window is hidden only when the property is exactly "HIDDEN"; a hidden scenario also
        // unwinds.
        bool hidden = coreProperty("WINDOW_VISIBILITY") == QLatin1String("HIDDEN");
        if (scenario) {
            scenario->setUnwind(hidden);
            scenario->setVisible(!hidden);
        }
    }

    for (int i = start; i < m_transitions.size(); ++i) {
        const ZEActionTransition &transition = m_transitions.at(i);
        if (!conditionHolds(transition.condition))
            continue;
        switch (ZEJump::processAnchor(transition.call)) {
        case 1:
            m_nextTransition = i + 1;
            return transition.call;
        case 2:
            // Anchor result 2 ends the walk with an empty id, which means no next action.
            return QString(QLatin1String(""));
        default:
            return transition.call;
        }
    }
    // When no transition's condition holds, the result is empty.
    return QString(QLatin1String(""));
}

void ZEActionGeneric::updateStatus()
{
    session_t *session = engine.session();
    // Exit code "2", set for example by an error message, closes the splash screen.
    if (coreProperty("RASK_EXIT_CODE") == QLatin1String("2"))
        engine.closeSplashscreen();
    QString status = attr(QStringLiteral("status"));
    if (status.isEmpty())
        return;
    char *raw = toChar(status);
    char *expanded = expand_operand(session, raw);
    free(raw);
    // If the expansion fails, the status text is left as it was.
    if (!expanded)
        return;
    env_set_string(session, "RASK_STATUS_TEXT", expanded);
    // The expanded string is handed to takeCore and is not freed here.
    engine.updateSplashScreenText(takeCore(expanded));
}
