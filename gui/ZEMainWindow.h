#ifndef RASK_GUI_ZEMAINWINDOW_H
#define RASK_GUI_ZEMAINWINDOW_H

#include <QMainWindow>

/* A main window class kept for page plug-ins; the wizard itself never makes
   one. */
class ZEMainWindow : public QMainWindow {
    Q_OBJECT
};

#endif
