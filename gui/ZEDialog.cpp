#include "ZEDialog.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QWizard>

#include "OVXML.h"
#include "ZEControl.h"
#include "ZEEdit.h"
#include "ZEEngine.h"
#include "ZELayer.h"
#include "ZEScenario.h"
#include "ZESequence.h"
#include "ZEStep.h"
#include "layer.h"
#include "rask/rask.h"
#include "rask/utils.h"

namespace {

/* The page's contents in a frameless area that scrolls when the window
   has less room than they need (a small screen or a large scale factor);
   drawn as the page itself, so nothing changes where they fit. */
QLayout *scrolling(QLayout *contents)
{
    auto *inner = new QWidget;
    inner->setLayout(contents);
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    /* no stop of the Tab key: the page's first control keeps the focus */
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(inner);
    inner->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    return outer;
}

} // namespace

ZEDialog::ZEDialog() : QWizardPage(nullptr), m_mainLayout(new QVBoxLayout)
{
    QFont font = m_titleLabel.font();
    font.setPointSize(12);
    m_titleLabel.setFont(font);
    QPalette palette = m_titleLabel.palette();
    palette.setColor(QPalette::All, QPalette::WindowText, Qt::blue);
    m_titleLabel.setPalette(palette);
    m_titleLabel.setWordWrap(true);
    m_buttonOptions.insert(6, 0x2000);
    m_buttonOptions.insert(7, 0x4000);
    m_buttonOptions.insert(8, 0x8000);
}

ZEDialog::~ZEDialog()
{
    /* Until the page is first shown, its layout is not installed and the
       controls have no parent; the custom buttons never have one. The
       layout goes first, as its items still point at the controls. */
    if (layout() != m_mainLayout)
        delete m_mainLayout;
    for (ZEControl *control : m_controls) {
        QWidget *widget = control->widget();
        if (widget && !widget->parent())
            delete widget;
    }
}

void ZEDialog::load(QDomElement root)
{
    ZEControl::clearRef();
    const QString call = attr(QStringLiteral("call"));
    QBoxLayout *built = nullptr;
    bool found = false;
    for (const QDomElement &iface : OVXMLgetNodes(root)) {
        if (iface.tagName() != QLatin1String("interface"))
            continue;
        QString view = OVXMLgetKey(iface, QStringLiteral("view"));
        if (!view.isEmpty() && view != QLatin1String("gui"))
            continue;
        for (const QDomElement &dialog : OVXMLgetNodes(iface)) {
            if (dialog.tagName() != QLatin1String("dialog") || OVXMLgetKey(dialog, QStringLiteral("id")) != call)
                continue;
            found = true;
            m_commitText = OVXMLgetKey(dialog, QStringLiteral("commit"));
            for (const QDomElement &child : OVXMLgetNodes(dialog)) {
                if (child.tagName() == QLatin1String("title")) {
                    m_titleText = OVXMLgetKey(child, QStringLiteral("text"));
                } else if (child.tagName() == QLatin1String("layout")) {
                    if (child.childNodes().count() != 1)
                        continue;
                    QDomElement top = OVXMLgetNode(child, 0);
                    if (top.tagName() == QLatin1String("row")) {
                        auto *row = new QHBoxLayout;
                        processNode(top, row);
                        built = row;
                    } else if (top.tagName() == QLatin1String("column")) {
                        auto *column = new QVBoxLayout;
                        processNode(top, column);
                        built = column;
                    }
                } else if (child.tagName() == QLatin1String("buttons")) {
                    loadButtons(child);
                }
            }
        }
    }
    if (built)
        m_mainLayout->addLayout(built, 0);
    /* an installation page made for an async action has no dialog of its own */
    if (!found && !async() && step())
        step()->tellMistake(QStringLiteral("action ") + id() + QStringLiteral(" calls the page ") + call +
                            QStringLiteral(", which no graphical interface of the document defines; the page is "
                                           "blank"));
}

QString ZEDialog::run()
{
    /* leaving the page: typed passwords are final now */
    ZEEdit::sealSecrets(m_controls);
    return ZEActionGeneric::run();
}

void ZEDialog::initializePage()
{
    ZEScenario *scenario = engine.scenario();
    if (scenario)
        scenario->setBanner();
    bool inLayer = initLayerEnv();
    prepareButtons();
    if (!inLayer)
        closeLayerEnv();

    if (m_mainLayout->indexOf(&m_titleLabel) == 0) {
        /* the page's own layout, made on an earlier entry */
    } else if (auto *box = qobject_cast<QBoxLayout *>(layout())) {
        if (box->indexOf(&m_titleLabel) != 0) {
            box->removeWidget(&m_titleLabel);
            box->insertWidget(0, &m_titleLabel);
        }
    } else if (layout()) {
        if (layout()->indexOf(&m_titleLabel) < 0)
            layout()->addWidget(&m_titleLabel);
    } else {
        m_mainLayout->insertWidget(0, &m_titleLabel);
        /* the controls keep to the top of the page (see fillHeight) */
        m_why.setWordWrap(true);
        m_why.hide();
        m_mainLayout->addWidget(&m_why);
        m_rest = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        m_mainLayout->addItem(m_rest);
        setLayout(scrolling(m_mainLayout));
    }
    setSubTitle(QStringLiteral(" "));
    m_titleLabel.setText(expandText(m_titleText));
    if (!m_commitText.isEmpty())
        setButtonText(QWizard::NextButton, expandText(m_commitText));

    paintStepList();

    /* first: the wizard sets its buttons again here, which would undo what
       the page and its controls decide below; its completeness check then
       must not run the controls before they were prepared for this entry */
    m_entering = true;
    setCommitPage(false);
    m_entering = false;
    QWizard *wizard = this->wizard();
    if (wizard) {
        if (QAbstractButton *back = wizard->button(QWizard::BackButton))
            back->setEnabled(true);
        if (QAbstractButton *next = wizard->button(QWizard::NextButton))
            next->setEnabled(true);
    }
    for (ZEControl *control : m_controls)
        control->initContents();
    for (ZEControl *control : m_controls)
        control->updateContents();
    labelOwnButtons();
    QString why;
    for (ZEControl *control : m_controls) {
        QWidget *widget = control->widget();
        if (widget && widget->isEnabled() && !control->validate()) {
            if (why.isEmpty() && widget->isVisibleTo(this))
                why = control->whyInvalid();
            if (wizard)
                if (QAbstractButton *next = wizard->button(QWizard::NextButton))
                    next->setEnabled(false);
        }
    }
    showWhy(why);
    if (wizard && wizard->visitedIds().size() > 1) {
        /* the page after the installation page cannot go back into it: the
           page visited just before, whatever pages the flow passed over */
        const QList<int> visited = wizard->visitedIds();
        auto *previous = dynamic_cast<ZEDialog *>(wizard->page(visited.at(visited.size() - 2)));
        if (previous && previous->async())
            if (QAbstractButton *back = wizard->button(QWizard::BackButton))
                back->setEnabled(false);
    }
    fillHeight();
    focusFirstField();
    QApplication::restoreOverrideCursor();
}

void ZEDialog::focusFirstField()
{
    /* The wizard gives the focus before the page's controls are shown or
       hidden for this entry, and to a hidden one as well: then nothing the
       user sees has it. Once they are, the first control that takes the
       Tab key has it, else the button that moves on. */
    QWizard *wizard = this->wizard();
    if (!wizard || wizard->currentPage() != this || !isVisibleTo(wizard))
        return;
    QWidget *candidate = this;
    for (int i = 0; i < 1000; ++i) {
        candidate = candidate->nextInFocusChain();
        if (!candidate || candidate == this)
            break;
        if (isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus) && candidate->isEnabled() &&
            candidate->isVisibleTo(this)) {
            candidate->setFocus();
            return;
        }
    }
    QWidget *focus = wizard->focusWidget();
    if (focus && focus->isVisibleTo(wizard) && focus->isEnabled())
        return;
    for (QWizard::WizardButton which : {QWizard::CommitButton, QWizard::NextButton, QWizard::FinishButton}) {
        QAbstractButton *button = wizard->button(which);
        if (button && button->isVisibleTo(wizard) && button->isEnabled()) {
            button->setFocus();
            return;
        }
    }
}

void ZEDialog::showWhy(const QString &why) const
{
    if (m_why.text() != why)
        m_why.setText(why);
    /* only in the page's own layout (a page laid out by an object has none) */
    if (m_mainLayout->indexOf(&m_why) >= 0)
        m_why.setVisible(!why.isEmpty());
}

void ZEDialog::fillHeight() const
{
    if (!m_rest)
        return;
    bool fills = false;
    for (ZEControl *control : m_controls) {
        QWidget *widget = control->widget();
        if (widget && widget->isVisibleTo(this) && (widget->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag))
            fills = true;
    }
    const QSizePolicy::Policy rest = fills ? QSizePolicy::Minimum : QSizePolicy::Expanding;
    if (m_rest->sizePolicy().verticalPolicy() == rest)
        return;
    m_rest->changeSize(0, 0, QSizePolicy::Minimum, rest);
    m_mainLayout->invalidate();
}

bool ZEDialog::isComplete() const
{
    if (m_entering)
        return true;
    bool complete = true;
    QString why;
    for (ZEControl *control : m_controls)
        control->updateContents();
    for (ZEControl *control : m_controls) {
        QWidget *widget = control->widget();
        if (widget && widget->isEnabled() && !control->validate()) {
            complete = false;
            if (why.isEmpty() && widget->isVisibleTo(this))
                why = control->whyInvalid();
        }
    }
    showWhy(why);
    /* a condition may have shown or hidden a list */
    fillHeight();
    return complete;
}

void ZEDialog::paintStepList()
{
    ZEScenario *scenario = engine.scenario();
    if (!scenario)
        return;
    QPixmap picture(190, qMax(440, scenario->height()));
    picture.fill(QColor(QStringLiteral("white")));
    QString current;
    if (ZEStep *step = scenario->getCurrentStep())
        current = step->getName();
    if (current.isEmpty())
        if (ZEStep *phase = scenario->getCurrentPhase())
            current = phase->getName();

    char *suite = toChar(expandText(coreProperty("SUITE_NAME")));
    QString title = takeCore(remove_newlines(suite ? suite : ""));
    free(suite);

    QPainter painter(&picture);
    painter.setFont(font());
    QFontMetrics metrics(font());
    bool matched = false;
    int y = 25;
    for (const QString &name : scenario->getStepNames()) {
        QString shown = expandText(name);
        const QStringList words = shown.split(QLatin1Char(' '));
        QStringList lines;
        for (int i = 0; i < words.size();) {
            QString line = words.at(i++);
            while (i < words.size() &&
                   metrics.horizontalAdvance(line + QLatin1Char(' ') + words.at(i)) < 140)
                line += QLatin1Char(' ') + words.at(i++);
            lines.append(line);
        }
        painter.setPen(Qt::black);
        if (name == current) {
            matched = true;
            painter.setPen(Qt::blue);
            title += QStringLiteral(" - ") + shown;
            painter.drawPixmap(15, y - 11, QPixmap(QStringLiteral(":/images/green.png")));
        } else {
            painter.drawPixmap(15, y - 11, QPixmap(QStringLiteral(":/images/grey.png")));
        }
        for (const QString &line : lines) {
            painter.drawText(QPointF(35, y), line);
            y += 15;
        }
        y += 10;
    }
    if (is_online_installer_mode(engine.session())) {
        painter.setPen(Qt::black);
        painter.drawText(QPointF(10, 340), expandText(QStringLiteral("${online_installer}")));
    }
    painter.end();
    scenario->setWindowTitle(title);
    if (matched)
        setPixmap(QWizard::WatermarkPixmap, picture);
}

bool ZEDialog::initLayerEnv()
{
    ZESequence *sequence = engine.sequence();
    if (!sequence)
        return false;
    bool found = false;
    for (ZELayer *layer : *sequence->layers()) {
        for (int i = 0; i < layer->numSlots(); ++i) {
            if (!layer->slot(i)->actions()->contains(this))
                continue;
            found = true;
            if (!m_returnStep)
                setReturnPoint(layer->getReturnPoint());
            if (engine.session()->layer != layer->compatLayer())
                layer->initExecution();
            break;
        }
    }
    return found;
}

void ZEDialog::closeLayerEnv()
{
    ZESequence *sequence = engine.sequence();
    if (!sequence)
        return;
    for (ZELayer *layer : *sequence->layers())
        if (engine.session()->layer == layer->compatLayer())
            layer->finalizeExecution();
}

void ZEDialog::setReturnPoint(ZEStep *step)
{
    if (m_returnStep || !step)
        return;
    m_returnStep = step;
    m_returnAction = step->getReturnPoint();
    m_returnTransition = m_returnAction ? m_returnAction->nextTransition() : -1;
}

void ZEDialog::restoreReturnPoint()
{
    if (!m_returnStep || !m_returnAction)
        return;
    m_returnStep->setReturnPoint(m_returnAction);
    m_returnAction->setNextTransition(m_returnTransition);
}
