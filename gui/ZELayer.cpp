/*
 * Reads a layer package and runs its behaviors at anchors of the wizard. load opens and extracts
 * the layer's cabinet, turns each behavior of its document that runs in the given sequence into a
 * slot, and fills the layer's own string list and its property declarations; the session points at
 * the layer only while those strings are set. execute brackets the matching slots between
 * initExecution, which copies declared input properties into the layer's list and makes the layer
 * current, and finalizeExecution, which copies global outputs into the session's list and clears
 * the session's layer. The destructor detaches the layer from the session if it is still current.
 */
#include "ZELayer.h"

#include <stdlib.h>
#include <string.h>

#include <QDomDocument>

#include "OVXML.h"
#include "ZEAction.h"
#include "ZEEngine.h"
#include "ZESequence.h"
#include "ZEStep.h"
#include "env.h"
#include "log.h"
#include "seq.h"
#include "seq_vocab.h"
#include "store.h"

ZELayer::ZELayer(QString id, QString condition, QString executedir)
    : m_id(id), m_condition(condition), m_executeDir(executedir)
{
    // Zeroing leaves id null, so the first load's free and the destructor's free act on nothing.
    memset(&m_layer, 0, sizeof m_layer);
    m_layer.cab.num = -1;
    env_init_custom(&m_layer.env);
}

ZELayer::~ZELayer()
{
    // The layer owns its slots; they are deleted with it.
    qDeleteAll(m_slots);
    m_slots.clear();
    // A layer destroyed while current would leave the session pointing at a freed member, so the
    // pointer is cleared first.
    session_t *session = engine.session();
    if (session && session->layer == &m_layer)
        session->layer = nullptr;
    env_free(&m_layer.env);
    store_free(&m_layer.cab);
    free(m_layer.id);
    m_layer.id = nullptr;
}

ZEStep *ZELayer::slot(int index) const
{
    // Out-of-range indexes give nullptr, e.g. index 3 of a layer with 3 slots.
    return index >= 0 && index < m_slots.size() ? m_slots.at(index) : nullptr;
}

bool ZELayer::runsIn(const QString &sequenceIds, const QString &sequenceId)
{
    // An empty sequence id matches no list at all.
    return !sequenceId.isEmpty() &&
           seq_vocab_behaviour_runs_in(sequenceIds.toUtf8().toStdString(), sequenceId.toUtf8().toStdString());
}

bool ZELayer::load(QString directory, QString file, QString sequenceId)
{
    session_t *session = engine.session();
    // A second load replaces the id without leaking the first.
    free(m_layer.id);
    m_layer.id = toChar(m_id);
    QByteArray path = (directory + file).toUtf8();
    /* the console's own check and read: a layer root may not trust fails
       the run before any of it is read */
    std::string why;
    int opened = seq_layer_open(session, path.toStdString(), &m_layer.cab, &why);
    // Any nonzero result ends the load: a positive one reports success, a negative one the refusal
    // the header describes.
    if (opened != 0)
        return opened > 0;

    const QString lang = QString::fromLocal8Bit(seq_layer_language().c_str());

    QByteArray entry = (m_id + QStringLiteral(".xml")).toUtf8();
    char *content = nullptr;
    int length = 0;
    // The document is optional: a failed read or null content leaves bytes empty, and the layer is
    // still extracted, with no slots, strings or properties.
    bool hasDocument = store_file_get_content(&m_layer.cab, "_internal_", entry.constData(), &content, &length,
                                              nullptr) >= 0 &&
                       content;
    QByteArray bytes = hasDocument ? QByteArray(content, length) : QByteArray();
    free(content);

    // A missing ARCH or temp folder ends the load early yet still returns true, leaving a layer
    // with no slots.
    if (!env_exists(session, "ARCH")) {
        error("ZELayer::load : arch is null");
        return true;
    }
    QString tmpDir = coreProperty("TEMP_FOLDER");
    if (tmpDir.isEmpty()) {
        error("ZELayer::load : tmpDir is null");
        return true;
    }
    /* the core's one extraction: id, folder and entry names checked; an
       entry whose path does not fit is skipped with its line, and the
       layer's other entries, slots and strings still load */
    if (seq_layer_extract(session, &m_layer.cab, m_layer.id) == -1)
        return true;

    if (hasDocument) {
        /* read once: each slot is one behavior of the same document */
        QDomDocument behaviors;
        behaviors.setContent(QString::fromUtf8(bytes));
        // index counts every behavior element, skipped ones included, so it stays the element's
        // position in the document; e.g. the third behavior gets 2 even when the first was
        // skipped.
        int index = -1;
        for (QDomElement behavior = behaviors.documentElement().firstChildElement(QStringLiteral("behavior"));
             !behavior.isNull(); behavior = behavior.nextSiblingElement(QStringLiteral("behavior"))) {
            ++index;
            /* a behaviour for other wizards (the console's words, another
               graphical sequence) is not this sequence's: it is not read,
               listed or run here */
            const QString ids = behavior.attribute(QStringLiteral("sequence"));
            if (!runsIn(ids, sequenceId)) {
                QByteArray line = (QStringLiteral("ZELayer::load(): layer ") + m_id +
                                   QStringLiteral(": the behaviour for step ") +
                                   behavior.attribute(QStringLiteral("id")) + QStringLiteral(" runs in \"") + ids +
                                   QStringLiteral("\", not in the graphical sequence ") + sequenceId)
                                      .toUtf8();
                print_log("%s", line.constData());
                continue;
            }
            auto *step = new ZEStep(QString(), QString(), QString(), QString());
            step->setSource(QString::fromUtf8(entry) + QStringLiteral(" of layer ") + m_id);
            bool found = step->load(behaviors.documentElement(), index, false);
            // A behavior that the step cannot load stops the reading of all later ones; slots
            // already made are kept.
            if (!found) {
                delete step;
                break;
            }
            m_slots.append(step);
        }
    }

    session->layer = &m_layer;
    /* an empty list of its own; the constructor's index goes with the old
       head, which env_init alone would keep */
    env_free(&m_layer.env);
    env_init(session);

    QDomDocument document;
    document.setContent(bytes); /* from its bytes: the declaration says the encoding */
    QDomElement root = document.documentElement();
    // The attached cabinets are named through __ATTACHED_CABS before store_attach_cabs runs, so
    // the variable must be set first.
    QString cabs = OVXMLgetKey(root, QStringLiteral("file"));
    if (!cabs.isEmpty()) {
        QByteArray value = cabs.toUtf8();
        env_set_string(session, "__ATTACHED_CABS", value.constData());
        store_attach_cabs(session);
    }

    QString additional = coreProperty("ADDITIONAL_LOCALES");
    // localized holds only when a strings block for the language exists and the language is listed
    // in ADDITIONAL_LOCALES; then only that block is read, otherwise only blocks with no locale or
    // "default".
    bool localized = false;
    QByteArray langBytes = lang.toUtf8();
    for (const QDomElement &child : OVXMLgetNodes(root)) {
        if (child.tagName() != QLatin1String("strings") || OVXMLgetKey(child, QStringLiteral("locale")) != lang)
            continue;
        if (!additional.isNull() && additional.contains(lang)) {
            print_log("ZELayer::load(): found localized strings for layer for LANG '%s'", langBytes.constData());
            localized = true;
        } else {
            print_log("ZELayer::load(): found localized strings for layer for LANG '%s' but it is not in "
                      "ADDITIONAL_LOCALES list",
                      langBytes.constData());
        }
    }
    // Strings named with the layer id and an underscore also go into the session's list; for layer
    // "abc", "abc_title" is set in both lists, "title" only in the layer's.
    const QString globalPrefix = m_id + QLatin1Char('_');
    for (const QDomElement &child : OVXMLgetNodes(root)) {
        if (child.tagName() != QLatin1String("strings"))
            continue;
        QString childLocale = OVXMLgetKey(child, QStringLiteral("locale"));
        bool take = localized ? childLocale == lang
                              : childLocale.isEmpty() || childLocale == QLatin1String("default");
        if (!take)
            continue;
        for (const QDomElement &string : OVXMLgetNodes(child)) {
            QString name = OVXMLgetKey(string, QStringLiteral("name"));
            if (name.isEmpty())
                continue;
            QByteArray nameBytes = name.toUtf8();
            QByteArray value = string.text().toUtf8();
            env_set_internal(session, &m_layer.env, nameBytes.constData(), value.constData(), value.size());
            if (name.startsWith(globalPrefix))
                env_set_internal(session, &session->env, nameBytes.constData(), value.constData(), value.size());
        }
    }
    for (const QDomElement &child : OVXMLgetNodes(root)) {
        if (child.tagName() != QLatin1String("properties"))
            continue;
        for (const QDomElement &declaration : OVXMLgetNodes(child)) {
            if (declaration.isNull())
                continue;
            // Attributes missing from a declaration become empty strings.
            m_properties.append(ZELayerProperty{OVXMLgetKey(declaration, QStringLiteral("name")),
                                                OVXMLgetKey(declaration, QStringLiteral("default")),
                                                OVXMLgetKey(declaration, QStringLiteral("input")),
                                                OVXMLgetKey(declaration, QStringLiteral("output"))});
        }
    }
    // The layer is current only while its strings were set; execution makes it current again.
    session->layer = nullptr;
    return true;
}

ZEAction *ZELayer::execute(QString anchor)
{
    // Each return path below calls finalizeExecution except the one that returns a page, so every
    // other path undoes this.
    initExecution();
    if (m_slots.isEmpty()) {
        finalizeExecution();
        return nullptr;
    }
    // With no current sequence the id is empty, so no slot runs.
    const QString current = engine.sequence() ? engine.sequence()->getId() : QString();
    for (ZEStep *slot : m_slots) {
        if (slot->getAttached() != anchor || !runsIn(slot->getSequenceIds(), current) ||
            !conditionHolds(slot->getCondition()))
            continue;
        ZEAction *result = slot->execute(nullptr);
        if (result && result->type() == QLatin1String("dialog_gui"))
            return result; /* the page leaves the layer when it is left */
        // The finish jump ends the walk; slots after this one do not run.
        if (result && result->id() == QLatin1String("_finish_")) {
            finalizeExecution();
            return result;
        }
        // A null result without a sequence change goes on to the next slot.
        if (!result && engine.isSequenceChanging()) {
            finalizeExecution();
            return nullptr;
        }
    }
    finalizeExecution();
    return nullptr;
}

namespace {

void setIn(session_t *session, env_t *list, const QString &name, const QString &value)
{
    QByteArray n = name.toUtf8(), v = value.toUtf8();
    // The byte length is passed explicitly, so the value is set from exactly the UTF-8 bytes of
    // the string.
    env_set_internal(session, list, n.constData(), v.constData(), v.size());
}

} // namespace

void ZELayer::initExecution()
{
    print_log("ZELayer(): init execution");
    session_t *session = engine.session();
    // A "local" input takes its default only when the layer's list lacks the name, so a value left
    // by an earlier execution stays. A "global" input is copied from the session each time; when
    // the session lacks it, it falls back to the default only if its output is "local". Other
    // inputs are not touched.
    for (const ZELayerProperty &p : m_properties) {
        QByteArray name = p.name.toUtf8();
        if (p.input == QLatin1String("local")) {
            if (!env_exists_internal(&m_layer.env, name.constData()))
                setIn(session, &m_layer.env, p.name, p.fallback);
        } else if (p.input == QLatin1String("global")) {
            if (env_exists(session, name.constData())) {
                char *value = nullptr;
                int length = -1;
                if (env_get(session, name.constData(), &value, &length) == 0 && value)
                    env_set_internal(session, &m_layer.env, name.constData(), value, length);
                else
                    error("ZELayer(): %s exists without a value, not copied", name.constData());
                free(value);
            } else if (p.output == QLatin1String("local") && !env_exists_internal(&m_layer.env, name.constData())) {
                setIn(session, &m_layer.env, p.name, p.fallback);
            }
        }
    }
    // The layer becomes current last, after its list is filled, so the slots run against it.
    session->layer = &m_layer;
}

void ZELayer::finalizeExecution()
{
    print_log("ZELayer(): finalize execution");
    session_t *session = engine.session();
    for (const ZELayerProperty &p : m_properties) {
        // Only "global" outputs are copied back; a property with no value is skipped without a log
        // line.
        if (p.output != QLatin1String("global"))
            continue;
        QByteArray name = p.name.toUtf8();
        char *value = nullptr;
        int length = -1;
        if (env_get(session, name.constData(), &value, &length) == 0 && value)
            env_set_internal(session, &session->env, name.constData(), value, length);
        free(value);
    }
    // Clearing the pointer ends the layer's scope until the next execution.
    session->layer = nullptr;
}
