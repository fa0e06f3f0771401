/* Dialog objects from plug-in libraries in the temporary folder: made,
   shown and destroyed once; libraries that do not load and names that climb
   out of the folder are refused without calling anything. */
#include <dlfcn.h>

#include <QFile>

#include "ZEDialogObject.h"
#include "controls_fixture.h"

using guitest::qs;

/* The program exports its symbols: a lookup of "create" in a library that
   did not load would find this one. */
static int g_programCreateCalls = 0;
extern "C" __attribute__((visibility("default"))) ZEDialogObject *create(QString)
{
    ++g_programCreateCalls;
    return nullptr;
}

namespace {

struct Objects : guitest::GuiTest {
    void SetUp() override
    {
        guitest::GuiTest::SetUp();
        g_programCreateCalls = 0;
        set("TEMP_FOLDER", dir.path().c_str());
        ASSERT_TRUE(QDir().mkpath(qs(dir.file("objects").c_str())));
    }
    /* The plug-in copied into the temporary folder under a name of its own
       (each test loads a fresh copy). */
    std::string install(const char *name)
    {
        std::string target = dir.file(name);
        EXPECT_TRUE(QFile::copy(qs(SAMPLE_OBJECT_PLUGIN), qs(target.c_str())));
        return target;
    }
};

TEST_F(Objects, PluginObjectIsMadeShownAndDestroyedOnce)
{
    std::string path = install("objects/sample.so");
    guitest::Wizard w;
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"Plug-in object\"/><layout><column>"
                       "<label text=\"Above the object\"/>"
                       "<object type=\"Sample\" source=\"objects/sample.so\"/>"
                       "<object type=\"Nothing\" source=\"objects/sample.so\"/>"
                       "<label text=\"Below the object\"/>"
                       "</column></layout></dialog>");
    ASSERT_EQ(3, p->controls()->size());
    auto *object = dynamic_cast<ZEDialogObject *>(p->controls()->at(1));
    ASSERT_TRUE(object);
    EXPECT_EQ(p, object->parent());
    EXPECT_EQ(qs("objects/sample.so"), object->source());
    w.wizard.addPage(p);
    w.show();
    w.shot("object-plugin");
    EXPECT_TRUE(object->isVisible());

    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(library);
    auto counts = reinterpret_cast<int (*)(ZEDialogObject *, int)>(dlsym(library, "sample_object_counts"));
    auto *calls = static_cast<int *>(dlsym(library, "sample_object_destroy_calls"));
    auto *seen = static_cast<char *>(dlsym(library, "sample_object_seen_source"));
    ASSERT_TRUE(counts && calls && seen);
    EXPECT_EQ(1, counts(object, 0));
    EXPECT_GE(counts(object, 1), 1);
    p->controls()->removeAt(1);
    delete object;
    EXPECT_EQ(1, *calls);
    EXPECT_STREQ("objects/sample.so", seen);
    dlclose(library);
    EXPECT_EQ(0, g_programCreateCalls);
    EXPECT_NE(std::string::npos, log().find("ZEDialogObject::create: '" + path + "' loaded successfully"));
    EXPECT_NE(std::string::npos, log().find("ZEDialogObject::create: found function 'create'"));
}

TEST_F(Objects, RefusedLibrariesCallNothing)
{
    install("objects/real.so");
    testutil::write_file(dir.file("objects/broken.so"), "not a library\n");
    /* a library under a name the loader might try in place of the one given */
    install("objects/libmissing.so");
    const std::string broken = "ZEDialogObject::create: failed to load '" + dir.file("objects/broken.so") + ": ";
    const std::string missing = "ZEDialogObject::create: failed to load '" + dir.file("objects/missing.so") + ": ";
    struct Case {
        const char *source;
        const char *logged;
    } cases[] = {
        {"objects/broken.so", broken.c_str()},
        {"objects/missing.so", missing.c_str()},
        {"../objects/real.so", "ZEDialogObject::create: refused library name '../objects/real.so'"},
        {"objects/../../real.so", "ZEDialogObject::create: refused library name 'objects/../../real.so'"},
        {"/bin/true", "ZEDialogObject::create: refused library name '/bin/true'"},
        {"", "ZEDialogObject::create: refused library name ''"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(nullptr, ZEDialogObject::create(nullptr, qs("Sample"), qs(c.source)));
        EXPECT_NE(std::string::npos, log().find(c.logged));
    }
    env_set(s, "TEMP_FOLDER", nullptr, -1);
    EXPECT_EQ(nullptr, ZEDialogObject::create(nullptr, qs("Sample"), qs("objects/real.so")));
    EXPECT_NE(std::string::npos, log().find("ZEDialogObject::create: TEMP_FOLDER is not set"));
    EXPECT_EQ(0, g_programCreateCalls);
    EXPECT_EQ(std::string::npos, log().find("found function"));

    /* a page with such objects is built without them, the rest stays */
    set("TEMP_FOLDER", dir.path().c_str());
    ZEDialog *p = page("<dialog id=\"d\"><title text=\"t\"/><layout><column><object type=\"Sample\" "
                       "source=\"objects/broken.so\"/><label text=\"kept\"/></column></layout></dialog>");
    EXPECT_EQ(1, p->controls()->size());
    delete p;
}

TEST_F(Objects, BuiltInNamesAreExactAndOtherCasesArePlugins)
{
    EXPECT_EQ(nullptr, ZEDialogObject::create(nullptr, qs("toolselection"), qs("objects/none.so")));
    EXPECT_NE(std::string::npos, log().find("ZEDialogObject::create: failed to load '"));
    EXPECT_EQ(0, g_programCreateCalls);
}

} // namespace
