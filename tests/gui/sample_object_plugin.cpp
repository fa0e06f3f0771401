/* A dialog-object plug-in as a package would ship one: its object shows a
   line of text, counts the control calls, and its destroy function records
   what it saw. Built by the tests; loaded from the temporary folder. */
#include <QLabel>
#include <QVBoxLayout>

#include "ZEDialogObject.h"

namespace {

class SampleObject : public ZEDialogObject {
  public:
    explicit SampleObject(const QString &type)
    {
        auto *box = new QVBoxLayout(this);
        auto *line = new QLabel(QStringLiteral("Object of type ") + type + QStringLiteral(" from a plug-in"));
        box->addWidget(line);
    }
    void initContents() override { ++inits; }
    void updateContents() override
    {
        ZEControl::updateContents();
        ++updates;
    }
    bool validate() override { return !blocks; }

    int inits = 0;
    int updates = 0;
    bool blocks = false;
};

} // namespace

extern "C" {
/* read by the test through the loaded library */
__attribute__((visibility("default"))) int sample_object_destroy_calls = 0;
__attribute__((visibility("default"))) char sample_object_seen_source[256] = "";
__attribute__((visibility("default"))) int sample_object_counts(ZEDialogObject *object, int which);

__attribute__((visibility("default"))) ZEDialogObject *create(QString type)
{
    if (type == QLatin1String("Nothing"))
        return nullptr;
    return new SampleObject(type);
}

__attribute__((visibility("default"))) void destroy(ZEDialogObject *object)
{
    ++sample_object_destroy_calls;
    /* the object's own part is still there */
    QByteArray source = object->source().toUtf8();
    snprintf(sample_object_seen_source, sizeof sample_object_seen_source, "%s", source.constData());
}

int sample_object_counts(ZEDialogObject *object, int which)
{
    auto *sample = dynamic_cast<SampleObject *>(object);
    if (!sample)
        return -1;
    return which == 0 ? sample->inits : sample->updates;
}
}
