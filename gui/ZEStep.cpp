/*
 * Reads the action elements of one document's behavior elements into ZEAction objects, with their
 * transitions and property sets, then adds the standard jump actions. Once load has run, execute
 * finds a starting action and runs one action after another, following the id that each run
 * returns. It stops at the first dialog_gui or jump action and hands that action back to the
 * caller. m_lastRun links execute to setReturnPoint. Package mistakes are either logged through
 * seq_tell_mistake, or they end the run through seq_fail_run and an unwinding scenario.
 */
#include "ZEStep.h"

#include <stdlib.h>

#include <QDomDocument>
#include <QWidget>

#include "OVXML.h"
#include "ZEAction.h"
#include "ZEDialog.h"
#include "ZEEngine.h"
#include "ZELayer.h"
#include "ZEScenario.h"
#include "ZESequence.h"
#include "env.h"
#include "log.h"
#include "seq.h"

// m_attached, m_sequenceIds and the actions stay empty until load fills them.
ZEStep::ZEStep(QString id, QString name, QString condition, QString action)
    : m_id(id), m_name(name), m_condition(condition), m_startAction(action)
{
}

ZEStep::~ZEStep()
{
    /* a page that a wizard window took is the window's child and goes with
       the window */
    for (ZEAction *action : m_actions) {
        auto *widget = dynamic_cast<QWidget *>(action);
        // A widget that has a parent is deleted by that parent, so deleting it here as well would
        // free it twice.
        if (!widget || !widget->parent())
            delete action;
    }
}

namespace {

/* A transition target as the step keeps it: "_in_" with sub becomes a
   sub-module jump, a call into another sequence "_<file>:<anchor>_". */
QString rewriteCall(const QString &call, const QString &sub, bool *rewritten)
{
    *rewritten = false;
    // With sub "x", "_in_" becomes "_sub_x_".
    if (call == QLatin1String("_in_")) {
        *rewritten = true;
        return QStringLiteral("_sub_") + sub + QLatin1Char('_');
    }
    // A colon at index 0 does not count. "net_sequence.xml:start" becomes "_net:start_".
    if (call.indexOf(QLatin1Char(':')) > 0) {
        *rewritten = true;
        QString target = call;
        target.remove(QStringLiteral("_sequence.xml"));
        return QLatin1Char('_') + target + QLatin1Char('_');
    }
    return call;
}

// load appends these seven ids after the document's actions whenever it succeeds.
const char *const kStandardJumps[] = {"_prev_", "_next_", "_init_", "_finish_", "_start_", "_end_", "_out_"};

} // namespace

/* "file, step id" or, for a layer's behavior, "file, behavior at anchor". */
static QString whereOf(const QString &source, const QString &id, const QString &attached)
{
    // With an empty source and id "s1" the text is "(unnamed), step s1".
    QString file = source.isEmpty() ? QStringLiteral("(unnamed)") : source;
    if (!id.isEmpty())
        return file + QStringLiteral(", step ") + id;
    return file + QStringLiteral(", behavior at ") + (attached.isEmpty() ? QStringLiteral("(unnamed)") : attached);
}

void ZEStep::tellMistake(const QString &what) const
{
    QByteArray line = (QStringLiteral("Warning: ") + whereOf(m_source, m_id, m_attached) + QStringLiteral(": ") +
                       what)
                          .toUtf8();
    // The explicit length carries the whole UTF-8 text into the std::string.
    seq_tell_mistake(std::string(line.constData(), (size_t)line.size()));
}

void ZEStep::stopOnMissingAction(const QString &target) const
{
    // A layer's slot has no id, so it is named by its anchor instead.
    QString step = m_id.isEmpty() ? QStringLiteral("at ") + m_attached : m_id;
    QByteArray line = (QStringLiteral("Error: the wizard stopped in step ") + step +
                       QStringLiteral(": there is no action ") + target + QStringLiteral(" to run in ") +
                       (m_source.isEmpty() ? QStringLiteral("(unnamed)") : m_source))
                          .toUtf8();
    seq_fail_run(engine.session(), std::string(line.constData(), (size_t)line.size()));
    if (ZEScenario *scenario = engine.scenario())
        scenario->setUnwind(true);
}

void ZEStep::stopOnMistake(const QString &what) const
{
    QByteArray line = (QStringLiteral("Error: ") + whereOf(m_source, m_id, m_attached) + QStringLiteral(": ") + what)
                          .toUtf8();
    seq_fail_run(engine.session(), std::string(line.constData(), (size_t)line.size()));
    if (ZEScenario *scenario = engine.scenario()) {
        scenario->setUnwind(true);
        /* after the check that found it, from the event loop */
        QMetaObject::invokeMethod(scenario, "close", Qt::QueuedConnection);
    }
}

bool ZEStep::load(QString content, int behavior)
{
    QDomDocument document;
    // A parse error is not checked. It leaves a null root, so the walk finds no behavior. Only a
    // null content counts as missing.
    document.setContent(content);
    return load(document.documentElement(), behavior, content.isNull());
}

bool ZEStep::load(QDomElement root, int behavior, bool missing)
{
    m_hasDocument = !missing;
    // A missing document still succeeds: the step gets only the standard jumps, and hasDocument is
    // false.
    bool result = missing;
    int index = -1;
    /* a layer's slot walks up to its own behavior only, not the whole
       document once more for every slot */
    for (QDomNode node = root.firstChild(); !node.isNull() && (behavior == -1 || index < behavior);
         node = node.nextSibling()) {
        QDomElement child = node.toElement();
        if (child.tagName() != QLatin1String("behavior"))
            continue;
        // index counts only behavior elements. With behavior 2 the loop ends right after the third
        // one, and only that one is read.
        ++index;
        if (behavior != -1 && index != behavior)
            continue;
        // With behavior -1 every behavior is read, and the values given to the constructor stay as
        // they were.
        if (behavior != -1) {
            m_attached = OVXMLgetKey(child, QStringLiteral("id"));
            m_name = OVXMLgetKey(child, QStringLiteral("name"));
            m_condition = OVXMLgetKey(child, QStringLiteral("condition"));
            m_startAction = OVXMLgetKey(child, QStringLiteral("action"));
            m_sequenceIds = OVXMLgetKey(child, QStringLiteral("sequence"));
        }
        result = true;
        for (const QDomElement &element : OVXMLgetNodes(child)) {
            if (element.tagName() != QLatin1String("action"))
                continue;
            QString id = OVXMLgetKey(element, QStringLiteral("id"));
            QString type = OVXMLgetKey(element, QStringLiteral("type"));
            QString async = OVXMLgetKey(element, QStringLiteral("async"));
            ZEAction *made = async == QLatin1String("1") ? ZEAction::createThreaded(this, id, type, element)
                                                         : ZEAction::create(this, id, type);
            auto *action = dynamic_cast<ZEActionGeneric *>(made);
            if (!action) {
                delete made; /* a jump id without a type */
                print_log("\nERROR: action is null\n");
                // Returning here leaves the actions read so far in m_actions and appends no
                // standard jumps.
                return false;
            }
            // This only warns; the action is still loaded.
            if (type == QLatin1String("dialog"))
                tellMistake(QStringLiteral("action ") + id +
                            QStringLiteral(" is of type dialog, a console dialog that the graphical program does "
                                           "not show (its pages are of type dialog_gui)"));
            auto copy = [&](const char *name) {
                QString key = QString::fromLatin1(name);
                action->addAttr(key, OVXMLgetKey(element, key));
            };
            copy("status");
            if (type == QLatin1String("built_in"))
                copy("func");
            if (type == QLatin1String("plugin_bash") || type == QLatin1String("plugin_sh") ||
                type == QLatin1String("plugin_c")) {
                copy("component");
                copy("file");
                copy("func");
            }
            if (type == QLatin1String("plugin_bash") || type == QLatin1String("plugin_sh"))
                copy("vars");
            if (type == QLatin1String("dialog_gui") || type == QLatin1String("message"))
                copy("call");
            if (async == QLatin1String("1"))
                if (auto *page = dynamic_cast<ZEDialog *>(action))
                    page->setTitleText(OVXMLgetKey(element, QStringLiteral("status")));
            // The action gets the whole document root, not its own element.
            action->load(root);
            for (const QDomElement &item : OVXMLgetNodes(element)) {
                if (item.tagName() == QLatin1String("next")) {
                    bool rewritten = false;
                    QString call = rewriteCall(OVXMLgetKey(item, QStringLiteral("call")),
                                               OVXMLgetKey(item, QStringLiteral("sub")), &rewritten);
                    // m_actions does not yet hold the current action, because it is appended only
                    // at the end of its element. The check stops a second placeholder for a call
                    // rewritten the same way.
                    bool known = false;
                    for (ZEAction *a : m_actions)
                        known = known || a->id() == call;
                    // A plain call is not added here; getAction resolves it only when the run
                    // reaches it.
                    if (rewritten && !known)
                        m_actions.append(ZEAction::create(this, call, QString()));
                    action->addTransition(call, OVXMLgetKey(item, QStringLiteral("condition")),
                                          OVXMLgetKey(item, QStringLiteral("handle")));
                } else if (item.tagName() == QLatin1String("set")) {
                    action->addProperty(OVXMLgetKey(item, QStringLiteral("property")),
                                        OVXMLgetKey(item, QStringLiteral("value")),
                                        OVXMLgetKey(item, QStringLiteral("condition")));
                }
            }
            m_actions.append(action);
        }
    }
    // getAction returns the first match, so a document action named like a standard jump comes
    // before the jump.
    if (result)
        for (const char *jump : kStandardJumps)
            m_actions.append(ZEAction::create(this, QString::fromLatin1(jump), QString()));
    return result;
}

// This is a linear search in load order. A miss is logged and returns null.
ZEAction *ZEStep::getAction(QString id)
{
    for (ZEAction *action : m_actions)
        if (action->id() == id)
            return action;
    QByteArray bytes = id.toUtf8();
    print_log("\nERROR: can't find %s\n\n", bytes.constData());
    return nullptr;
}

namespace {

bool stopsStep(ZEAction *action)
{
    // These types end the loop in execute; the caller gets such an action back without it having
    // run.
    return action->type() == QLatin1String("dialog_gui") || action->type() == QLatin1String("jump");
}

} // namespace

ZEAction *ZEStep::execute(ZEAction *from)
{
    if (ZEScenario *scenario = engine.scenario())
        scenario->setCurrentStep(this);
    ZEAction *action = from;
    if (!action) {
        // The first action whose id equals the start action is used.
        for (ZEAction *a : m_actions)
            if (!action && a->id() == m_startAction)
                action = a;
        // This warning is only for a step that has a document and names a start action.
        if (!action && m_hasDocument && !m_startAction.isEmpty())
            tellMistake(QStringLiteral("no behavior defines the start action ") + m_startAction +
                        QStringLiteral("; the step is passed over"));
        // load appends "_next_" on success, so this fallback finds an action unless load failed or
        // never ran.
        if (!action)
            for (ZEAction *a : m_actions)
                if (!action && a->id() == QLatin1String("_next_"))
                    action = a;
    }
    if (!action) {
        print_log("\nERROR: action is null\n");
        return nullptr;
    }
    QByteArray stepId = m_id.toUtf8(), actionId = action->id().toUtf8();
    print_log("EXECUTING STEP %s FROM %s\n", stepId.constData(), actionId.constData());
    dumpDebugInfo(action);
    // A starting action of a stopping type is returned without being run.
    while (!stopsStep(action)) {
        QString next = action->run();
        // The last action run is kept for setReturnPoint(nullptr).
        m_lastRun = action;
        // An empty next id ends the step without an error.
        if (next.isEmpty())
            return nullptr;
        action = getAction(next);
        if (!action) {
            print_log("\nERROR: action is null\n");
            stopOnMissingAction(next);
            return nullptr;
        }
        dumpDebugInfo(action);
    }
    return action;
}

void ZEStep::setReturnPoint(ZEAction *action)
{
    // A null argument makes the last action run the return point.
    m_returnPoint = action ? action : m_lastRun;
}

void ZEStep::resetReturnPoint()
{
    // The old return point has its transition choice reset before it is forgotten.
    if (m_returnPoint)
        m_returnPoint->setNextTransition(-1);
    m_returnPoint = nullptr;
}

void ZEStep::dumpDebugInfo(ZEAction *action)
{
    print_log("Dumping environment\n");
    session_t *session = engine.session();
    // The log line is always written. Only a session with "__debug-wizard__" set gets the data
    // sent.
    if (!action || !session || !env_exists(session, "__debug-wizard__"))
        return;
    ZESequence *sequence = engine.sequence();
    QString stepName = m_id;
    // When a layer's slot is this step, the layer's id replaces the step id; the last such layer
    // wins.
    if (sequence)
        for (ZELayer *layer : *sequence->layers())
            for (int i = 0; i < layer->numSlots(); ++i)
                if (layer->slot(i) == this)
                    stepName = layer->id();
    char *sequenceText = toChar(sequence ? sequence->getId() : QString());
    char *stepText = toChar(stepName);
    char *anchorText = toChar(m_attached);
    char *actionText = toChar(action->id());
    seq_debug_send(session, sequenceText, stepText, anchorText, actionText);
    // Each toChar result is freed with free after the send.
    free(sequenceText);
    free(stepText);
    free(anchorText);
    free(actionText);
}
