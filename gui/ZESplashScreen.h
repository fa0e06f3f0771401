#ifndef RASK_GUI_ZESPLASHSCREEN_H
#define RASK_GUI_ZESPLASHSCREEN_H

#include <QLabel>
#include <QPixmap>

/* The picture shown while the wizard starts, with one status line. */
class ZESplashScreen : public QLabel {
    Q_OBJECT
  public:
    explicit ZESplashScreen(const QPixmap &pixmap);
    /* The text last drawn (for tests and logs). */
    QString text() const { return m_text; }

  public slots:
    void updateText(const QString &text);

  private:
    QPixmap m_pixmap;
    QString m_text;
};

#endif
