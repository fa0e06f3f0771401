/* The actions that do work of their own before they choose the next one:
   built-in, shell and C actions, and message boxes. */
#ifndef RASK_GUI_ZEACTIONS_H
#define RASK_GUI_ZEACTIONS_H

#include "ZEAction.h"

class ZEActionBuiltIn : public ZEActionGeneric {
  public:
    QString run() override;
};

class ZEActionBash : public ZEActionGeneric {
  public:
    QString run() override;
};

class ZEActionSh : public ZEActionGeneric {
  public:
    QString run() override;
};

class ZEActionC : public ZEActionGeneric {
  public:
    QString run() override;
};

class ZEMessage : public ZEActionGeneric {
  public:
    void load(QDomElement root) override;
    QString run() override;
    QString title() const { return m_title; }
    QString text() const { return m_text; }

  private:
    QString m_title;
    QString m_text;
};

#endif
