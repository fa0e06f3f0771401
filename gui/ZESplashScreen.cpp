/*
 * Shows the picture in a frameless label that stays on top, centred on the primary screen, with a
 * wait cursor. updateText draws on a fresh copy of the original picture, so each new line replaces
 * the last one.
 */
#include "ZESplashScreen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

ZESplashScreen::ZESplashScreen(const QPixmap &pixmap)
    : QLabel(nullptr, Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint), m_pixmap(pixmap)
{
    resize(m_pixmap.size());
    setPixmap(m_pixmap);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        QRect own = geometry();
        // QRect's right() is left()+width()-1, so a 400-wide picture on a 0..1919 screen gets x =
        // 959 - 199 = 760.
        move((area.left() + area.right()) / 2 - (own.right() - own.left()) / 2,
             (area.top() + area.bottom()) / 2 - (own.bottom() - own.top()) / 2);
    }
    setCursor(Qt::WaitCursor);
}

void ZESplashScreen::updateText(const QString &text)
{
    m_text = text;
    QPixmap copy = m_pixmap;
    if (!copy.isNull()) {
        QPainter painter(&copy);
        painter.drawText(QPoint(20, copy.height() - 45), text);
    }
    setPixmap(copy);
    repaint();
}
