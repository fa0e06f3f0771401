#ifndef RASK_GUI_ZEJUMP_H
#define RASK_GUI_ZEJUMP_H

#include "ZEAction.h"

/* A place in the wizard: a standard place of a step, a sub-module or an
   anchor in another sequence. */
class ZEJump : public ZEAction {
  public:
    enum JumpType { Next = 0, Prev, Start, End, Init, Finish, Sub, Out, Sequence };
    explicit ZEJump(JumpType kind) : m_kind(kind) {}

    QString run() override;
    QString anchor() const;
    JumpType kind() const { return m_kind; }
    static int processAnchor(QString call);

  private:
    JumpType m_kind;
};

#endif
