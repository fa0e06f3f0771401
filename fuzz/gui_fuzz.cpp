/* The graphical front end's readers, on Qt's offscreen platform: how the
   wizard reads sequence.ini, the sequence and module documents, their pages,
   controls and messages, the layer documents with their strings, the edit
   fields' masks and patterns and the pictures of labels.

   An input of several documents cut by NUL bytes is a whole package:
   sequence.ini, the sequence gui_sequence.xml, two modules m0.xml and m1.xml
   in the program's store, the layer document L.xml in the layer package
   lay.pkg beside the engine's folder, and a picture written to
   ${TEMP_FOLDER}/pic.png. An input of one document is the module m0.xml of
   a fixed one-step sequence. The engine loads the package; then every page
   is entered (its controls filled, bound and validated) and left, as the
   wizard does without a window. Pages of an installation, which start a
   worker, and actions that run outside work or open message boxes are not
   run here. Everything the load made is freed after each input. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>

#include <QApplication>
#include <QtGlobal>

#include <string>
#include <vector>

#include "ZEAction.h"
#include "ZEControl.h"
#include "ZEDialog.h"
#include "ZEDialogInstallation.h"
#include "ZEEngine.h"
#include "ZELayer.h"
#include "ZESequence.h"
#include "ZEStep.h"
#include "env.h"
#include "fuzz_support.h"
#include "session.h"
#include "store.h"
#include "store_bytes.h"

/* fontconfig keeps blocks that nothing points at for the life of the
   process: at start-up and whenever a text needs a fallback font for its
   script. They are the font library's own, no part of what an input makes;
   everything the readers make is freed. */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace {

void no_messages(QtMsgType, const QMessageLogContext &, const QString &) {}

/* The application once, with its platform and font database, before any
   input. */
void start_qt()
{
    static int argc = 1;
    static char name[] = "gui_fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

session_t *fuzz_session()
{
    static session_t *s = [] {
        fuzzutil::quiet();
        /* never a real display, whatever the caller's environment says */
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        qInstallMessageHandler(no_messages);
        start_qt();
        auto *n = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        session_init_cdata(n);
        return n;
    }();
    return s;
}

void reset_properties(session_t *s, const std::string &d)
{
    env_free(&s->env);
    env_init(s);
    fuzzutil::confine(s);
    env_set_string(s, "ENGINE_DIR", (d + "/engine").c_str());
    env_set_string(s, "ARCH", "KORVA64");
    env_set_string(s, "SUITE_NAME", "Suite");
    env_set_string(s, "step", "Step");
    env_set_string(s, "ADDITIONAL_LOCALES", "de_DE");
}

/* A page that can be entered without a window: not an installation page,
   whose entry starts the worker thread. */
bool enterable(ZEDialog *page)
{
    if (page->async())
        return false;
    for (ZEControl *control : *page->controls())
        if (dynamic_cast<ZEDialogInstallation *>(control))
            return false;
    return true;
}

/* Enters and leaves every page of the step as the wizard does: controls
   filled and bound, completeness asked, then the page's settings and
   transitions (leaving runs no other action). */
void visit(ZEStep *step)
{
    for (ZEAction *action : *step->actions()) {
        auto *page = dynamic_cast<ZEDialog *>(action);
        if (!page || !enterable(page))
            continue;
        page->initializePage();
        page->isComplete();
        page->run();
    }
}

void load_package(session_t *s, const std::vector<std::string> &docs)
{
    const std::string d = fuzzutil::sandbox();
    fuzzutil::clear(d);
    mkdir((d + "/engine").c_str(), 0700);
    mkdir((d + "/tmp").c_str(), 0700);
    std::vector<testutil::RawEntry> own(4), layer(1);
    static const char *const names[] = {"sequence.ini", "gui_sequence.xml", "m0.xml", "m1.xml"};
    for (size_t i = 0; i < 4; ++i) {
        own[i].component = "_internal_";
        own[i].name = names[i];
        own[i].content = i < docs.size() ? docs[i] : "";
    }
    layer[0].component = "_internal_";
    layer[0].name = "L.xml";
    layer[0].content = docs.size() > 4 ? docs[4] : "";
    fuzzutil::write_file(d + "/lay.pkg", testutil::build_store(layer));
    fuzzutil::write_file(d + "/tmp/pic.png", docs.size() > 5 ? docs[5] : "");
    fuzzutil::write_file(d + "/own.store", testutil::build_store(own));
    reset_properties(s, d);
    store_free(&s->cab);
    if (store_read_header(s, &s->cab, (d + "/own.store").c_str()) != 0)
        abort();

    engine.init(s, 0, nullptr);
    for (ZESequence *sequence : *engine.sequences()) {
        for (ZEStep *step : *sequence->steps())
            visit(step);
        for (ZELayer *layer : *sequence->layers())
            for (int i = 0; i < layer->numSlots(); ++i)
                visit(layer->slot(i));
    }

    /* the sequences go while the session they point into still lives */
    qDeleteAll(*engine.sequences());
    engine.sequences()->clear();
    s->layer = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    store_free(&s->cab);
}

const char kOneStepIni[] = "_internal_:gui_sequence.xml:\n";
const char kOneStepSequence[] = "<sequence><module id=\"m\" name=\"Page\" component=\"_internal_\" file=\"m0.xml\"/>"
                                "</sequence>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    session_t *s = fuzz_session();
    if (size > 1 << 16)
        return 0;
    /* an object page measures its folder with df: nothing starts */
    fuzzutil::no_children();
    std::vector<std::string> docs = fuzzutil::documents(data, size, 6);
    if (docs.size() == 1)
        docs = {kOneStepIni, kOneStepSequence, docs[0]};
    load_package(s, docs);
    return 0;
}
