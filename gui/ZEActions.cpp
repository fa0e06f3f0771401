/*
 * Runs the actions that do work of their own before choosing the next one. Built-in, bash, sh and
 * C actions each refresh the status text, run through the engine's executor and store the result
 * in EXIT_CODE. Each then reports the run with the line count taken just before it, and finishes
 * in ZEActionGeneric::run for settings and transitions. ZEMessage reads its title and text from
 * the step document's interface section when loaded and shows them in a message box. An error
 * message also marks the installation failed and runs the finish sequence.
 */
#include "ZEActions.h"

#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>

#include "ZEDialog.h"
#include "ZEEngine.h"
#include "ZEScenario.h"
#include "ZESequence.h"
#include "ZEStep.h"
#include "OVXML.h"
#include "env.h"
#include "layer.h"
#include "log.h"
#include "rask/actions.h"
#include "rask/plugin.h"
#include "rask/shellexec.h"
#include "seq.h"

namespace {

void setExitCode(int result)
{
    // The result becomes decimal text, e.g. -1 gives "-1".
    QByteArray value = QByteArray::number(result);
    env_set_string(engine.session(), "EXIT_CODE", value.constData());
}

/* The store of the running layer while one runs, else the installer's own. */
cab_t *currentStore()
{
    session_t *session = engine.session();
    // While a layer runs, plug-ins work on its store.
    return session->layer ? &session->layer->cab : &session->cab;
}

/* A plug-in record for one call; the texts are freed with it. */
class PluginRecord {
  public:
    PluginRecord(const ZEActionGeneric &action, bool withVars, int posix)
    {
        record_.file = toChar(action.attr(QStringLiteral("file")));
        record_.component = toChar(action.attr(QStringLiteral("component")));
        record_.func = toChar(action.attr(QStringLiteral("func")));
        record_.posix = posix;
        // Only shell functions get vars; C actions get nullptr, which the destructor's free
        // accepts.
        record_.vars = withVars ? toChar(action.attr(QStringLiteral("vars"))) : nullptr;
    }
    ~PluginRecord()
    {
        free(record_.file);
        free(record_.component);
        free(record_.func);
        free(record_.vars);
    }
    // A copy would free the same strings twice, so copying is deleted.
    PluginRecord(const PluginRecord &) = delete;
    PluginRecord &operator=(const PluginRecord &) = delete;
    plugin_t *get() { return &record_; }

  private:
    plugin_t record_{};
};

} // namespace

QString ZEActionBuiltIn::run()
{
    updateStatus();
    char *name = toChar(attr(QStringLiteral("func")));
    // The count is taken before the call and reported with the result.
    size_t told = seq_told_lines();
    int result = actions_execute(engine.session(), name);
    setExitCode(result);
    // The temporary from id().toUtf8() lives to the end of the full expression, so constData stays
    // valid during the call.
    seq_action_ran({engine.session(), "built_in", name, nullptr, nullptr, id().toUtf8().constData(), result, told});
    free(name);
    return ZEActionGeneric::run();
}

/* A shell function under "bash" (posix 0) or "sh" (posix 1). */
static QString runShellFunction(ZEActionGeneric &action, int posix)
{
    action.updateStatus();
    PluginRecord record(action, true, posix);
    size_t told = seq_told_lines();
    int result = shellexec_execute(engine.session(), currentStore(), record.get());
    setExitCode(result);
    plugin_t *r = record.get();
    seq_action_ran({engine.session(), posix ? "plugin_sh" : "plugin_bash", r->func, r->file, r->component,
                    action.id().toUtf8().constData(), result, told});
    // The qualified call runs the generic transition step directly; a virtual call would come back
    // to this override.
    return action.ZEActionGeneric::run();
}

QString ZEActionBash::run()
{
    return runShellFunction(*this, 0);
}

QString ZEActionSh::run()
{
    return runShellFunction(*this, 1);
}

QString ZEActionC::run()
{
    updateStatus();
    PluginRecord record(*this, false, 0);
    size_t told = seq_told_lines();
    int result = plugin_run(engine.session(), currentStore(), record.get());
    setExitCode(result);
    plugin_t *r = record.get();
    seq_action_ran({engine.session(), "plugin_c", r->func, r->file, r->component, id().toUtf8().constData(), result,
                    told});
    return ZEActionGeneric::run();
}

void ZEMessage::load(QDomElement root)
{
    const QString call = attr(QStringLiteral("call"));
    for (const QDomElement &iface : OVXMLgetNodes(root)) {
        if (iface.tagName() != QLatin1String("interface"))
            continue;
        for (const QDomElement &message : OVXMLgetNodes(iface)) {
            // Only the message whose id equals this action's call attribute is read.
            if (message.tagName() != QLatin1String("message") || OVXMLgetKey(message, QStringLiteral("id")) != call)
                continue;
            QString kind = OVXMLgetKey(message, QStringLiteral("type"));
            // A missing type gives "info"; this replaces the action's type, so run compares the
            // message kind.
            m_type = kind.isEmpty() ? QStringLiteral("info") : kind;
            for (const QDomElement &child : OVXMLgetNodes(message)) {
                // Each child rewrites the title: a title child sets its text and any other child
                // sets the upper-cased type, so the last child decides.
                if (child.tagName() == QLatin1String("title"))
                    m_title = OVXMLgetKey(child, QStringLiteral("text"));
                else
                    m_title = m_type.toUpper();
                if (child.tagName() == QLatin1String("text"))
                    m_text = OVXMLgetKey(child, QStringLiteral("text"));
            }
        }
    }
}

QString ZEMessage::run()
{
    session_t *session = engine.session();
    // An error sets the installation to error and the exit code to 2 before the box appears.
    const bool isError = m_type == QLatin1String("error");
    if (isError) {
        env_set_string(session, "INSTALLATION_COMPLETE", "error");
        env_set_string(session, "RASK_EXIT_CODE", "2");
    }
    QString title = expandText(m_title);
    QString text = expandText(m_text);
    // The normal cursor is shown while a box is open, and the wait cursor returns afterwards.
    QApplication::restoreOverrideCursor();
    ZEScenario *scenario = engine.scenario();
    if (isError) {
        QMessageBox::critical(nullptr, title, text, QMessageBox::Ok, QMessageBox::Ok);
        ZESequence *sequence = engine.sequence();
        if (scenario) {
            // The scenario restarts at the finish page without a cancel button.
            scenario->setStartId(scenario->getId(QStringLiteral("_finish_")));
            scenario->setOption(QWizard::NoCancelButton, true);
        }
        if (sequence) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // If the finish sequence stops at a dialog, the scenario records that dialog as
            // reached.
            ZEAction *reached = sequence->executeFinish();
            if (scenario && dynamic_cast<ZEDialog *>(reached))
                scenario->setFinishReached(reached);
        }
    } else if (m_type == QLatin1String("warning")) {
        // Types other than error, warning and info show no box.
        QMessageBox::warning(nullptr, title, text, QMessageBox::Ok, QMessageBox::Ok);
    } else if (m_type == QLatin1String("info")) {
        QMessageBox::information(nullptr, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return ZEActionGeneric::run();
}
