/*
 * Loads one wizard flow from a sequence document in the installer's store and runs it between
 * pages. load builds the steps, nested-module anchors and layers it owns, records the first
 * unreadable module document, and reports layer behaviours that attach to no step. execute finds
 * where an action sits, in a main step or a layer slot, and hands off to runSteps, which runs
 * steps in order until one yields a page, the run stops or the steps run out. After each step the
 * layers attached at a jump's anchor run through executeLayers, and a jump to the end diverts to
 * the "_finish_" step.
 */
#include "ZESequence.h"

#include <stdlib.h>

#include <QDomDocument>

#include "OVXML.h"
#include "ZEAction.h"
#include "ZEEngine.h"
#include "ZEJump.h"
#include "ZELayer.h"
#include "ZEScenario.h"
#include "ZEStep.h"
#include "env.h"
#include "log.h"
#include "rask/rask.h"
#include "seq.h"
#include "seq_vocab.h"
#include "store.h"

ZESequence::ZESequence() = default;

ZESequence::~ZESequence()
{
    // The sequence owns every step, anchor and layer created in load, so they are deleted with it.
    qDeleteAll(m_steps);
    m_steps.clear();
    qDeleteAll(m_anchors);
    m_anchors.clear();
    qDeleteAll(m_layers);
    m_layers.clear();
}

namespace {

/* An entry of the installer's own store as text; null when missing or
   refused (refused set then: the package holds it but it cannot be read,
   its recorded checksum not matching, say). */
QString readEntry(const QString &component, const QString &name, bool *refused = nullptr)
{
    session_t *session = engine.session();
    char *componentText = toChar(component);
    char *nameText = toChar(name);
    char *content = nullptr;
    int length = 0;
    QString result;
    // Only a result of -1 marks the entry as refused; -2, used when a name could not be converted,
    // and any other negative result leave the text null, as missing.
    int found = componentText && nameText
                    ? store_file_get_content(&session->cab, componentText, nameText, &content, &length, nullptr)
                    : -2;
    if (found >= 0 && content)
        result = QString::fromUtf8(content, length);
    if (refused)
        *refused = found == -1;
    // The store's buffer and both converted names are released on every path, including when the
    // lookup never ran.
    free(content);
    free(componentText);
    free(nameText);
    return result;
}

bool isPage(ZEAction *action)
{
    // A page is an action of type dialog_gui; the runners below stop at one and return it.
    return action && action->type() == QLatin1String("dialog_gui");
}

bool isFinish(ZEAction *action)
{
    // The end of the wizard is signalled by an action with the same id the finish step carries.
    return action && action->id() == QLatin1String("_finish_");
}

} // namespace

void ZESequence::load(QString component, QString file, QString condition)
{
    // m_id comes from the file name alone; it is the id that layers are matched against when they
    // load and when their behaviours are told.
    m_id = QString::fromUtf8(seq_vocab_sequence_id(file.toUtf8().toStdString()).c_str());
    m_condition = condition;
    // Layer files are resolved from the folder above the engine's: ENGINE_DIR "/x/bin" gives
    // "/x/bin/../".
    QString layerDir = coreProperty("ENGINE_DIR") + QStringLiteral("/../");

    QDomDocument document;
    // A missing sequence entry reads as a null string, which leaves the document without content.
    document.setContent(readEntry(component, file));
    QDomElement root = document.documentElement();
    for (const QDomElement &child : OVXMLgetNodes(root)) {
        if (child.tagName() == QLatin1String("module")) {
            auto *step = new ZEStep(OVXMLgetKey(child, QStringLiteral("id")), OVXMLgetKey(child, QStringLiteral("name")),
                                    OVXMLgetKey(child, QStringLiteral("condition")),
                                    OVXMLgetKey(child, QStringLiteral("action")));
            QString moduleFile = OVXMLgetKey(child, QStringLiteral("file"));
            QString moduleComponent = OVXMLgetKey(child, QStringLiteral("component"));
            QString content;
            bool refused = false;
            // A module without a file reads nothing and tells no mistake; its step is loaded with
            // null content.
            if (!moduleFile.isEmpty())
                content = readEntry(moduleComponent, moduleFile, &refused);
            step->setSource(moduleFile);
            // Only an absent entry is told as a missing document; a refused one is reported
            // through m_broken below instead.
            if (!moduleFile.isEmpty() && content.isNull() && !refused)
                seq_tell_mistake(seq_missing_document(step->getId().toUtf8().constData(),
                                                      moduleFile.toUtf8().constData(),
                                                      moduleComponent.toUtf8().constData()));
            /* a page the package holds but that does not parse, or that the
               store refuses, is never passed over: the run stops on it (a
               missing one counts as next) */
            QDomDocument probe;
            QString why;
            int line = 0, column = 0;
            // Only the first broken module is recorded; later ones are still loaded as steps. The
            // probe parse serves only to get the parser's message and position.
            if (m_broken.isEmpty() &&
                (refused || (!content.isNull() && !probe.setContent(content, &why, &line, &column)))) {
                m_broken = moduleFile + QStringLiteral(" of component ") + moduleComponent;
                if (refused)
                    m_broken += QStringLiteral(" cannot be read from the package");
                else
                    m_broken += QStringLiteral(" is not a well-formed document (line %1, column %2: %3)")
                                    .arg(line)
                                    .arg(column)
                                    .arg(why);
                QByteArray name = m_broken.toUtf8();
                error("ZESequence::load: %s", name.constData());
            }
            // The step is appended whatever its document's state, so the list holds one step per
            // module element, in document order.
            step->load(content, -1);
            m_steps.append(step);
            for (const QDomElement &nested : OVXMLgetNodes(child)) {
                if (nested.tagName() == QLatin1String("module"))
                    m_anchors.append(new ZEAnchor(OVXMLgetKey(nested, QStringLiteral("id"))));
            }
        }
        if (child.tagName() == QLatin1String("layer")) {
            auto *layer = new ZELayer(OVXMLgetKey(child, QStringLiteral("id")),
                                      OVXMLgetKey(child, QStringLiteral("condition")),
                                      OVXMLgetKey(child, QStringLiteral("executedir")));
            // A layer that fails to load is still kept in the list; the failure only sets the flag
            // read through layerRefused.
            if (!layer->load(layerDir, OVXMLgetKey(child, QStringLiteral("file")), m_id))
                m_layerRefused = true;
            m_layers.append(layer);
        }
    }
    // The sequence entry is read again and reparsed with the engine's own parser for the
    // unanchored check.
    tellUnanchoredBehaviours(readEntry(component, file).toUtf8());
}

/* A layer's behaviour for a step this sequence lacks never runs, and its
   page and step-list entry would vanish: told as the console tells it. */
void ZESequence::tellUnanchoredBehaviours(const QByteArray &sequence)
{
    xmlDocPtr sequenceDoc = seq_parse(sequence.constData(), sequence.size(), "sequence");
    // An unparsable sequence skips the check for every layer.
    if (!sequenceDoc)
        return;
    for (ZELayer *layer : m_layers) {
        // Each layer's behaviours are read from its own store as "<id>.xml" in the "_internal_"
        // component; a layer without that entry is passed over.
        QByteArray entry = (layer->id() + QStringLiteral(".xml")).toUtf8();
        char *content = nullptr;
        int length = 0;
        if (store_file_get_content(&layer->compatLayer()->cab, "_internal_", entry.constData(), &content, &length,
                                   nullptr) >= 0 &&
            content) {
            if (xmlDocPtr layerDoc = seq_parse(content, length, entry.constData())) {
                QByteArray id = layer->id().toUtf8();
                // The callback gets a behaviour's sequence names and the address of m_id, so only
                // behaviours meant for this sequence count; null names never match.
                seq_layer_tell_unanchored(
                    engine.session(), xmlDocGetRootElement(sequenceDoc), xmlDocGetRootElement(layerDoc), id.constData(),
                    [](const char *names, const void *sequenceId) {
                        return names &&
                               ZELayer::runsIn(QString::fromUtf8(names), *static_cast<const QString *>(sequenceId));
                    },
                    &m_id);
                xmlFreeDoc(layerDoc);
            }
        }
        free(content);
    }
    xmlFreeDoc(sequenceDoc);
}

ZEAction *ZESequence::execute(ZEAction *from)
{
    int index = 0;
    bool fresh = true;
    // With no action the run starts at the first step; otherwise the main step whose actions hold
    // it is searched for.
    bool found = from == nullptr;
    for (int i = 0; from && i < m_steps.size() && !found; ++i) {
        if (m_steps.at(i)->actions()->contains(from)) {
            index = i;
            found = true;
        }
    }

    // Also reached with no action when there are no main steps; then every layer slot is a
    // candidate.
    if (!found || m_steps.isEmpty()) {
        /* the action belongs to a layer slot: finish that layer's run first */
        QString anchor;
        const QString current = engine.sequence() ? engine.sequence()->getId() : QString();
        for (ZELayer *layer : m_layers) {
            for (int s = 0; s < layer->numSlots(); ++s) {
                ZEStep *slot = layer->slot(s);
                if (from && !slot->actions()->contains(from))
                    continue;
                // Slots are matched against the engine's current sequence id, not m_id.
                if (!ZELayer::runsIn(slot->getSequenceIds(), current))
                    continue;
                // The first slot whose condition holds fixes the anchor; later slots run only when
                // attached to that same anchor.
                if (!anchor.isEmpty() && slot->getAttached() != anchor)
                    continue;
                layer->initExecution();
                if (!slot->getCondition().isEmpty() && !conditionHolds(slot->getCondition())) {
                    layer->finalizeExecution();
                    continue;
                }
                if (anchor.isEmpty())
                    anchor = slot->getAttached();
                ZEAction *result = slot->execute(from);
                layer->finalizeExecution();
                // Only the first slot resumes from the action; each later one starts from its
                // beginning.
                from = nullptr;
                if (!result && engine.isSequenceChanging())
                    return nullptr;
                if (isPage(result))
                    return result;
                /* the end of the wizard: the finish step, whose page says
                   how the run ended (without one, the window decides) */
                if (isFinish(result)) {
                    // The finish action is returned as is when the flow has no finish step or the
                    // run is already complete; otherwise a finish step at index 5 runs as
                    // runSteps(5, nullptr, true).
                    const int finish = finishStepFrom(0);
                    if (finish < 0 || env_exists(engine.session(), "INSTALLATION_COMPLETE"))
                        return result;
                    return runSteps(finish, nullptr, true);
                }
            }
        }
        // The main flow resumes after the anchor's step, or re-enters a step left with a pending
        // return point, whichever comes first in the list.
        bool resumed = false;
        found = false;
        for (int i = 0; i < m_steps.size() && !found; ++i) {
            ZEStep *step = m_steps.at(i);
            if (!anchor.isEmpty() && step->getId() == anchor) {
                index = i + 1;
                found = true;
            } else if (step->getReturnPoint() && step->getReturnPoint()->nextTransition() >= 0) {
                index = i;
                found = resumed = true;
            }
        }
        if (!found)
            return nullptr;
        // A step found by its return point is re-entered, not reset, so runSteps continues from
        // that point.
        fresh = !resumed;
        from = nullptr;
    } else if (from) {
        // An action of a main step continues that step rather than restarting it.
        fresh = false;
    }
    return runSteps(index, from, fresh);
}

int ZESequence::finishStepFrom(int index) const
{
    for (int i = qMax(0, index); i < m_steps.size(); ++i)
        if (m_steps.at(i)->getId() == QLatin1String("_finish_"))
            return i;
    return -1;
}

ZEAction *ZESequence::runSteps(int index, ZEAction *from, bool fresh)
{
    while (index < m_steps.size()) {
        ZEStep *step = m_steps.at(index);
        // A step whose condition fails is skipped unless it is resumed from an action or carries a
        // return point; the next one then starts fresh.
        if (!from && !step->getReturnPoint() && !conditionHoldsExactly(step->getCondition())) {
            ++index;
            fresh = true;
            continue;
        }
        // A fresh step forgets any earlier return point; a resumed one starts from its pending
        // return point instead of its first action.
        if (fresh)
            step->resetReturnPoint();
        else if (step->getReturnPoint() && step->getReturnPoint()->nextTransition() >= 0)
            from = step->getReturnPoint();
        if (ZEScenario *scenario = engine.scenario())
            scenario->setCurrentPhase(step);
        ZEAction *result = step->execute(from);
        from = nullptr;
        // A step that yields nothing ends the run, and the engine is asked to stop unless a change
        // of sequence is already under way.
        if (!result) {
            if (!engine.isSequenceChanging())
                engine.requestSequenceStop();
            return nullptr;
        }
        if (isPage(result))
            return result;
        /* a jump to the end of the wizard goes to the finish step, which
           then runs (its page says how the run ended, as the guide
           promises), unless the jump came from that step itself or an
           error message has run it already */
        bool enterFinish = false;
        auto moveToFinish = [&]() {
            /* a failure of the engine's work that the flow follows here
               ends the run as an error, before the page tells the status */
            seq_follow_to_end(engine.session());
            // The search starts at index, and finish > index keeps a jump from the finish step
            // itself from entering it again: a finish step at 4 jumping to the end leaves index at
            // 4 with no entry. With no finish step ahead, index passes the last step and the run
            // ends with null.
            const int finish = finishStepFrom(index);
            enterFinish = enterFinish ||
                          (finish > index && !env_exists(engine.session(), "INSTALLATION_COMPLETE"));
            index = finish < 0 ? m_steps.size() : finish;
        };
        if (isFinish(result))
            moveToFinish();
        if (index >= m_steps.size())
            return nullptr;
        if (enterFinish) {
            /* no page of the flow (a layer's) shows after its end */
            fresh = true;
            continue;
        }
        ZEStep *at = m_steps.at(index);
        // Cleared before the layers run, so the check below sees only a return point set while
        // they ran.
        at->setReturnPoint(nullptr);
        // Only a jump carries an anchor; any other result gives an empty one, for which
        // executeLayers runs nothing.
        auto *jump = dynamic_cast<ZEJump *>(result);
        ZEAction *layered = executeLayers(jump ? jump->anchor() : QString(), at);
        if (!layered && engine.isSequenceChanging())
            return nullptr;
        if (isPage(layered))
            return layered;
        if (isFinish(layered))
            moveToFinish();
        if (index >= m_steps.size())
            return nullptr;
        if (enterFinish) {
            fresh = true;
            continue;
        }
        at = m_steps.at(index);
        // Without a pending return point the flow moves to the next step; with one, the same step
        // is re-entered from it on the next pass.
        if (!at->getReturnPoint() || at->getReturnPoint()->nextTransition() < 0) {
            ++index;
            fresh = true;
        } else {
            fresh = false;
        }
    }
    return nullptr;
}

QString ZESequence::layerBaseDir(const QString &base, const QString &subdir)
{
    // With no subfolder the base is used as given, trailing slashes included.
    if (subdir.isEmpty())
        return base;
    QString result = base;
    // Trailing slashes are dropped, though a lone "/" stays: "/opt/app//" becomes "/opt/app".
    while (result.endsWith(QLatin1Char('/')) && result.size() > 1)
        result.chop(1);
    /* only the trailing component: "/home/suite_user/suite" less "suite" is
       "/home/suite_user/" */
    if (result == subdir || result.endsWith(QLatin1Char('/') + subdir))
        result.chop(subdir.size());
    else
        return base;
    return result;
}

ZEAction *ZESequence::executeLayers(QString anchor, ZEStep *calling)
{
    QByteArray anchorBytes = anchor.toUtf8();
    print_log("running layers for anchor %s\n", anchorBytes.constData());
    // An empty anchor is still logged, then no layer runs.
    if (anchor.isEmpty())
        return nullptr;
    QString base = coreProperty("RASK_INSTALL_DIR");
    QString subdir = coreProperty("RASK_INSTALL_SUBDIR");
    // The property takes precedence; the core is asked for its subfolder only when the property is
    // empty.
    if (subdir.isEmpty())
        subdir = takeCore(rask_core_subdir(engine.session()));
    base = layerBaseDir(base, subdir);

    for (ZELayer *layer : m_layers) {
        // Every layer gets the calling step as its return point before it runs.
        layer->setReturnPoint(calling);
        ZEAction *result = nullptr;
        if (layer->executeDir().isEmpty()) {
            result = layer->execute(anchor);
        } else {
            QByteArray idBytes = layer->id().toUtf8();
            print_log("executeLayers(): changing execute dir for layer: %s", idBytes.constData());
            // Each ';'-separated part runs the layer again with RASK_INSTALL_DIR in its
            // environment set to base plus that part, as "/opt/a" then "/opt/b" for "a;b" with
            // base "/opt/"; only the last run's result is kept.
            const QStringList parts = layer->executeDir().split(QLatin1Char(';'));
            for (const QString &part : parts) {
                if (!base.isEmpty()) {
                    QByteArray value = (base + part).toUtf8();
                    env_set_internal(engine.session(), &layer->compatLayer()->env, "RASK_INSTALL_DIR",
                                     value.constData(), value.size());
                }
                result = layer->execute(anchor);
            }
        }
        if (!result && engine.isSequenceChanging())
            return nullptr;
        // The first layer to reach a page or the end stops the loop; later layers do not run for
        // this anchor.
        if (isPage(result) || isFinish(result))
            return result;
    }
    return nullptr;
}

ZEAction *ZESequence::executeFinish()
{
    // Only the first "_finish_" step runs, from its start; its result may be a page or null.
    for (ZEStep *step : m_steps)
        if (step->getId() == QLatin1String("_finish_"))
            return step->execute(nullptr);
    return nullptr;
}
