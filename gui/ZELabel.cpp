#include "ZELabel.h"

#include <QFontMetrics>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include "ZEDialog.h"
#include "ZEEngine.h"
#include "ZEOpener.h"
#include "ZEStep.h"
#include "seq.h"

ZELabel::ZELabel(QWidget *parent) : QLabel(parent, Qt::WindowFlags())
{
    if (accessibleName().isEmpty())
        setAccessibleName(QStringLiteral("ctrl") + addRef());
    m_scrollArea.setParent(this);
    m_scrollArea.setWidget(&m_innerLabel);
    m_scrollArea.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea.setFrameShape(QFrame::NoFrame);
    /* a label is no stop of the Tab key (a scroll area would be one) */
    m_scrollArea.setFocusPolicy(Qt::NoFocus);
}

void ZELabel::tellUnreadable(const QString &path)
{
    tellMistake(pictureProblem(path, QStringLiteral("a label")) + QStringLiteral("; the label shows none"));
}

void ZELabel::updateContents()
{
    ZEControl::updateContents();
    m_innerLabel.setWordWrap(wordWrap());
    if (!image.isEmpty()) {
        /* the path is read like the other texts (UTF-8), so a folder with
           non-ASCII letters loads too */
        QString path = expandText(image);
        QPixmap picture(path);
        if (picture.isNull())
            tellUnreadable(path);
        setPixmap(picture);
        m_innerLabel.setPixmap(picture);
        image = QLatin1String("");
    }
    if (!text.isEmpty()) {
        m_shown = expandText(text);
        showText(m_shown);
        if (rich == QLatin1String("1")) {
            const Qt::TextInteractionFlags flags =
                Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
            for (QLabel *label : {static_cast<QLabel *>(this), &m_innerLabel}) {
                label->setTextFormat(Qt::RichText);
                label->setTextInteractionFlags(flags);
                /* never Qt's own opener: a link opens as the welcome page does */
                label->setOpenExternalLinks(false);
                connect(label, &QLabel::linkActivated, label,
                        [](const QString &link) { openAddress(link, "ZELabel"); });
            }
            rich = QLatin1String("");
        }
    }
    setEnabled(enabledRule());
    fit();
}

void ZELabel::showText(const QString &shown)
{
    /* the label's own text stays whole: its size hint asks the layout for
       the natural width (an aligned row gives no more than that) */
    QLabel::setText(shown);
    m_innerLabel.setText(shown);
    if (!wordWrap() && width() < fontMetrics().horizontalAdvance(shown)) {
        m_innerLabel.setToolTip(shown);
        m_innerLabel.setText(fontMetrics().elidedText(shown, Qt::ElideRight, width()));
    }
}

void ZELabel::paintEvent(QPaintEvent *)
{
    /* the scroll area with the inner label draws the contents */
    m_scrollArea.update();
}

QSize ZELabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    if (!wordWrap() && textFormat() != Qt::RichText && pixmap(Qt::ReturnByValue).isNull() && !m_shown.isEmpty())
        hint.setWidth(qMin(hint.width(), 4 * fontMetrics().horizontalAdvance(QStringLiteral("M..."))));
    return hint;
}

void ZELabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    /* elided again at the width the layout gave (the page may be laid out
       after the update, or the window resized) */
    if (!wordWrap() && !m_shown.isEmpty() && event->size().width() != event->oldSize().width())
        showText(m_shown);
    fit();
}

void ZELabel::fit()
{
    const int w = width();
    const int h = height();
    m_scrollArea.move(0, 0);
    m_scrollArea.resize(w, h);
    int innerWidth = w;
    if (m_innerLabel.heightForWidth(w) > h)
        innerWidth = w - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 5;
    bool picture = !pixmap(Qt::ReturnByValue).isNull();
    int innerHeight = picture ? h : m_innerLabel.heightForWidth(innerWidth);
    m_innerLabel.resize(innerWidth, innerHeight);
}

ZEText::ZEText(QWidget *parent) : QTextEdit(parent)
{
    setAccessibleName(QStringLiteral("ctrl") + addRef());
}

void ZEText::initContents()
{
}

QSize ZEText::sizeHint() const
{
    QSize hint = QTextEdit::sizeHint();
    hint.setHeight(minimumSizeHint().height());
    return hint;
}

void ZEText::updateContents()
{
    ZEControl::updateContents();
    QString expanded = expandText(text);
    if (expanded != shownText) {
        /* reloading only on a change keeps the reader's scroll position */
        setText(expanded);
        shownText = expanded;
    }
    setReadOnly(readOnlyRule());
    setEnabled(enabledRule());
}
