/* Thin helpers over the Qt DOM: children by index or name, attributes by
   name. Exported with the program so that page plug-ins can use them. */
#ifndef RASK_WIZARD_OVXML_H
#define RASK_WIZARD_OVXML_H

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>

QDomDocument OVXMLcreateDocument(QString name);
QDomDocument OVXMLopenDocument(QString path);
QDomDocument OVXMLdocumentFromString(QString text);
bool OVXMLsaveDocument(QDomDocument document, QString path);
QDomElement OVXMLaddNode(QDomElement parent, QString name, QString text);
/* The child node at index (comments count) as an element; null when out of
   range or not an element. */
QDomElement OVXMLgetNode(QDomElement element, int index);
QDomElement OVXMLgetNode(QDomElement element, QString name);
/* Every child node in order, as OVXMLgetNode gives it by index, in one walk:
   indexing costs a walk over the children for each one. */
QList<QDomElement> OVXMLgetNodes(QDomElement element);
int OVXMLfindNode(QDomElement element, QString name, int start);
QString OVXMLgetValue(QDomElement element);
void OVXMLsetKey(QDomElement element, QString name, QString value);
/* A null text when the attribute is absent; callers tell null from empty. */
QString OVXMLgetKey(QDomElement element, QString name);
QString OVXMLgetKey(QDomElement element, QString name, QString fallback);

#endif
