/* A dialog object: a composite widget that fills part of a page and is also a
   control. Four kinds are built in; further kinds come from plug-in
   libraries in the temporary folder that export "create" and "destroy":

     extern "C" ZEDialogObject *create(QString type);
     extern "C" void destroy(ZEDialogObject *object);   // must not delete it
*/
#ifndef RASK_GUI_ZEDIALOGOBJECT_H
#define RASK_GUI_ZEDIALOGOBJECT_H

#include <QString>
#include <QWidget>

#include "ZEControl.h"

class ZEDialog;
class ZEDialogObject;

typedef ZEDialogObject *(*ZEDialogObjectCreate)(QString type);
typedef void (*ZEDialogObjectDestroy)(ZEDialogObject *object);

class ZEDialogObject : public QWidget, public virtual ZEControl {
    Q_OBJECT
  public:
    ZEDialogObject();
    ~ZEDialogObject() override;

    /* Makes an object of the type: a built-in one, else one made by the
       create function of the library ${TEMP_FOLDER}/source. Null when none
       could be made (the reason is logged). */
    static ZEDialogObject *create(QWidget *parent, QString type, QString source);

    /* For plug-in code: the factory sets the same members itself. */
    void init(QWidget *parent, QString source);
    /* The page the object belongs to, or null. */
    ZEDialog *parent() const;
    QString source() const { return m_source; }

  private:
    QWidget *m_parentPage = nullptr;
    QString m_source;
    /* the destroy function of the library whose create made this object:
       called once, from the destructor */
    ZEDialogObjectDestroy m_destroy = nullptr;
};

#endif
