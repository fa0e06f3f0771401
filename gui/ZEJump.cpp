/*
 * A jump's action text is empty; anchor gives the place it leads to, and processAnchor sorts a
 * call text: 1 for sub-modules, 0 without a colon, 2 after asking the engine to change sequence.
 */
#include "ZEJump.h"

#include <QRegularExpression>

#include "ZEEngine.h"
#include "ZEScenario.h"
#include "ZEStep.h"

QString ZEJump::run()
{
    return QString(QLatin1String(""));
}

QString ZEJump::anchor() const
{
    // A "_sub_" id yields the text between the prefix and its last character; any other jump names
    // the current step.
    if (m_id.startsWith(QLatin1String("_sub_")))
        return m_id.mid(5, m_id.size() - 6);
    ZEScenario *scenario = engine.scenario();
    ZEStep *phase = scenario ? scenario->getCurrentPhase() : nullptr;
    return phase ? phase->getId() : QString();
}

int ZEJump::processAnchor(QString call)
{
    if (call.startsWith(QLatin1String("_sub_")))
        return 1;
    int colon = call.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return 0;
    // The first character, a "_sequence.xml" ending and the anchor's last character are dropped:
    // "xsetup_sequence.xml:endy" asks for sequence "setup" at "end".
    QString name = call.mid(1, colon - 1);
    name.remove(QRegularExpression(QStringLiteral("_sequence.xml$")));
    QString anchor = call.mid(colon + 1);
    anchor.chop(1);
    engine.requestSequenceChange(name, anchor);
    return 2;
}
