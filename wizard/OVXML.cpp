/*
 * Builds, parses, saves and walks XML documents through the Qt DOM. Loading from a file or string
 * always returns a document; on failure it logs the parser's message with line and column. Saving
 * writes the text indented by 4 spaces through a descriptor from utils_file_open. The element
 * helpers look up children by position or name and read and write attributes, giving null elements
 * or null strings when nothing matches.
 */
#include "OVXML.h"

#include <QDebug>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include "utils.h"

QDomDocument OVXMLcreateDocument(QString name)
{
    QDomDocument document;
    document.appendChild(document.createElement(name));
    return document;
}

namespace {

void reportParseError(const QString &message, int line, int column)
{
    qDebug() << "Error message: " << message;
    qDebug() << "Line: " << line << ", Column: " << column;
}

} // namespace

QDomDocument OVXMLopenDocument(QString path)
{
    QDomDocument document;
    // trust: the exported reader of a document a page names from the run's own folders
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "ERROR: Failed to open " << path;
        // Unopened files yield a default, null document, so callers can test isNull.
        return document;
    }
    QString message;
    int line = 0, column = 0;
    // A parse failure is only logged; the caller gets whatever document setContent left.
    if (!document.setContent(&file, &message, &line, &column)) {
        qDebug() << "ERROR: Failed to read " << path;
        reportParseError(message, line, column);
    }
    file.close();
    return document;
}

QDomDocument OVXMLdocumentFromString(QString text)
{
    QDomDocument document;
    QString message;
    int line = 0, column = 0;
    if (!document.setContent(text, &message, &line, &column)) {
        // Logs at most the first 200 characters; the "..." is appended even when the text is
        // shorter.
        qDebug() << "ERROR: Failed to parse '" << text.left(200) + QStringLiteral("...'");
        reportParseError(message, line, column);
    }
    return document;
}

bool OVXMLsaveDocument(QDomDocument document, QString path)
{
    /* made in its folder by the one function that makes files */
    int fd = utils_file_open(path.toUtf8().toStdString(), O_WRONLY | O_CREAT | O_TRUNC, 0666, UTILS_FOLDER_SHARED,
                             nullptr);
    if (fd < 0)
        return false;
    QFile file;
    // With AutoCloseHandle, file.close() also closes fd; if the open fails, fd is still this
    // function's to close.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return false;
    }
    /* carriage returns in texts are dropped rather than kept as references */
    QByteArray bytes = document.toByteArray(4);
    bytes.replace("&#xd;", "");
    file.write(bytes);
    file.close();
    return true;
}

QDomElement OVXMLaddNode(QDomElement parent, QString name, QString text)
{
    QDomElement element = parent.ownerDocument().createElement(name);
    // Empty text adds no text node, so OVXMLgetValue later returns a null string for it.
    if (!text.isEmpty())
        element.appendChild(parent.ownerDocument().createTextNode(text));
    parent.appendChild(element);
    return element;
}

QDomElement OVXMLgetNode(QDomElement element, int index)
{
    QDomNodeList children = element.childNodes();
    // Index counts every child node. For <a><!--c--><b/></a>, index 0 is the comment and gives a
    // null element; index 1 gives <b>.
    if (index < 0 || index >= children.count())
        return QDomElement();
    return children.item(index).toElement();
}

QList<QDomElement> OVXMLgetNodes(QDomElement element)
{
    QList<QDomElement> nodes;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling())
        nodes.append(node.toElement());
    return nodes;
}

QDomElement OVXMLgetNode(QDomElement element, QString name)
{
    /* Qt reads an empty name as "any name"; no element is named "" */
    if (name.isEmpty())
        return QDomElement();
    return element.firstChildElement(name);
}

int OVXMLfindNode(QDomElement element, QString name, int start)
{
    QDomNodeList children = element.childNodes();
    // A negative start is treated as 0; text children compare by the name "#text".
    for (int i = start < 0 ? 0 : start; i < children.count(); ++i)
        if (children.item(i).nodeName() == name)
            return i;
    return -1;
}

QString OVXMLgetValue(QDomElement element)
{
    QDomNode first = element.firstChild();
    // Only the first child counts: <a><b/>x</a> gives a null string.
    if (first.isText())
        return first.nodeValue();
    return QString();
}

void OVXMLsetKey(QDomElement element, QString name, QString value)
{
    element.setAttribute(name, value);
}

QString OVXMLgetKey(QDomElement element, QString name)
{
    if (!element.hasAttribute(name))
        return QString();
    QString value = element.attribute(name);
    /* an attribute written empty is an empty, non-null text */
    return value.isNull() ? QString(QLatin1String("")) : value;
}

QString OVXMLgetKey(QDomElement element, QString name, QString fallback)
{
    // The fallback applies only when the attribute is absent; an empty attribute still returns "".
    return element.hasAttribute(name) ? OVXMLgetKey(element, name) : fallback;
}
