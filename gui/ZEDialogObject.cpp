#include "ZEDialogObject.h"

#include <dlfcn.h>

#include "ZEDialog.h"
#include "ZEDialogCoexistence.h"
#include "ZEDialogInstallation.h"
#include "ZEDialogSummary.h"
#include "ZEDialogToolSelection.h"
#include "ZEEngine.h"
#include "file.h"
#include "rask/log.h"

namespace {

/* The built-in kinds, compared exactly. */
struct BuiltIn {
    const char *type;
    ZEDialogObject *(*make)();
};
const BuiltIn kBuiltIns[] = {
    {"Coexistence", []() -> ZEDialogObject * { return new ZEDialogCoexistence; }},
    {"ToolSelection", []() -> ZEDialogObject * { return new ZEDialogToolSelection; }},
    {"Installation", []() -> ZEDialogObject * { return new ZEDialogInstallation; }},
    {"Summary", []() -> ZEDialogObject * { return new ZEDialogSummary; }},
};

void logText(const char *format, const QString &text)
{
    print_log(format, text.toUtf8().constData());
}

/* The loader's last error, naming the library it was about. */
QString loaderError(const QString &path)
{
    const char *why = dlerror();
    QString text = why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown error");
    if (!text.contains(path))
        text = path + QStringLiteral(": ") + text;
    return text;
}

} // namespace

ZEDialogObject::ZEDialogObject() : QWidget(nullptr)
{
}

ZEDialogObject::~ZEDialogObject()
{
    /* the plug-in's own part is gone, this part still exists */
    if (m_destroy) {
        ZEDialogObjectDestroy destroy = m_destroy;
        m_destroy = nullptr;
        destroy(this);
    }
}

void ZEDialogObject::init(QWidget *parent, QString source)
{
    m_parentPage = parent;
    m_source = source;
}

ZEDialog *ZEDialogObject::parent() const
{
    return qobject_cast<ZEDialog *>(m_parentPage);
}

ZEDialogObject *ZEDialogObject::create(QWidget *parent, QString type, QString source)
{
    ZEDialogObject *object = nullptr;
    bool builtIn = false;
    for (const BuiltIn &kind : kBuiltIns) {
        if (type != QLatin1String(kind.type))
            continue;
        builtIn = true;
        object = kind.make();
        break;
    }
    ZEDialogObjectDestroy destroy = nullptr;
    if (!builtIn) {
        /* only a library of the run's own temporary folder, never a name
           that climbs out of it or the folder itself */
        const QString folder = coreProperty("TEMP_FOLDER");
        QByteArray name = source.toUtf8();
        if (folder.isEmpty()) {
            print_log("ZEDialogObject::create: TEMP_FOLDER is not set, no library is loaded");
            return nullptr;
        }
        if (!file_name_is_safe(name.constData())) {
            logText("ZEDialogObject::create: refused library name '%s'", source);
            return nullptr;
        }
        const QString path = folder + QLatin1Char('/') + source;
        const QByteArray file = path.toUtf8();
        /* exactly the file named: the path holds a '/', so the loader
           searches nowhere else and tries no other name in its place; the
           library stays loaded until the process ends */
        // trust: a library of the run's own TEMP_FOLDER, checked private as the run started
        void *library = dlopen(file.constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!library) {
            /* never look the function up then: a failed load would search the
               program itself, which exports its symbols */
            logText("ZEDialogObject::create: failed to load '%s'", loaderError(path));
            return nullptr;
        }
        logText("ZEDialogObject::create: '%s' loaded successfully", path);
        dlerror();
        auto make = reinterpret_cast<ZEDialogObjectCreate>(dlsym(library, "create"));
        if (!make) {
            logText("ZEDialogObject::create: didn't find function 'create' %s", loaderError(path));
            return nullptr;
        }
        print_log("ZEDialogObject::create: found function 'create'");
        destroy = reinterpret_cast<ZEDialogObjectDestroy>(dlsym(library, "destroy"));
        object = make(type);
    }
    if (!object)
        return nullptr;
    object->m_parentPage = parent;
    object->m_source = source;
    object->m_destroy = destroy;
    return object;
}
