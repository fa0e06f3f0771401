#include "ZEControl.h"

#include <QWidget>

int g_ctrlId = 0;

void ZEControl::initContents()
{
    updateContents();
}

void ZEControl::updateContents()
{
}

bool ZEControl::validate()
{
    return true;
}

QString ZEControl::addRef()
{
    return QString::number(g_ctrlId++);
}

void ZEControl::clearRef()
{
    g_ctrlId = 0;
}

QWidget *ZEControl::widget()
{
    return dynamic_cast<QWidget *>(this);
}
