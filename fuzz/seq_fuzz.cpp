/* Module and layer documents from package data: the walker must end every
   document with a result, whatever its actions, targets and back steps.
   An input of one document is walked on its own. An input of several
   documents cut by NUL bytes is a whole package for the loader:
   sequence.ini, the sequence main.xml, two modules m0.xml and m1.xml in the
   program's store, and the layer document L.xml (with its strings) in the
   layer package lay.pkg beside the engine's folder; the loader builds the
   sequence, loads the layers and runs it to its end. */
#include <libxml/parser.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "env.h"
#include "fuzz_support.h"
#include "log.h"
#include "seq.h"
#include "session.h"
#include "store.h"
#include "store_bytes.h"

static session_t *fuzz_session()
{
    static session_t *s = [] {
        fuzzutil::quiet();
        /* dialogs print their screens; the harness shows nothing */
        if (!freopen("/dev/null", "w", stdout))
            abort();
        auto *n = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        session_init_cdata(n);
        return n;
    }();
    return s;
}

static void reset_properties(session_t *s)
{
    env_free(&s->env);
    env_init(s);
    env_set_string(s, "print_dialogs_list", "1");
    env_set_string(s, "HANDLE", "1");
    env_set_string(s, "quit", "1");
    env_set_string(s, "SAVE_IN_VISITED", "yes");
    fuzzutil::confine(s);
}

/* The id of the first action of the first behavior, or null. */
static char *first_action(xmlNodePtr root)
{
    for (xmlNodePtr b = root->children; b; b = b->next) {
        if (b->type != XML_ELEMENT_NODE || strcmp(reinterpret_cast<const char *>(b->name), "behavior") != 0)
            continue;
        for (xmlNodePtr a = b->children; a; a = a->next)
            if (a->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char *>(a->name), "action") == 0)
                return reinterpret_cast<char *>(xmlGetProp(a, reinterpret_cast<const xmlChar *>("id")));
    }
    return nullptr;
}

/* Plug-in and shell-function actions run outside code named by their file;
   without it they fail in their runners, and the walker's part stays. */
static void drop_files(xmlNodePtr node)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        xmlUnsetProp(node, reinterpret_cast<const xmlChar *>("file"));
        drop_files(node->children);
    }
}

static void walk(session_t *s, xmlNodePtr root, const char *behavior, char *start, int transition)
{
    char *pending = nullptr, *switch_start = nullptr;
    int rc = sequence_execute_document(s, &s->cab, root, behavior, behavior ? nullptr : &start, &transition,
                                       &pending, &switch_start);
    if (rc != 0 && rc != -1)
        abort();
    free(start);
    free(pending);
    free(switch_start);
}

/* The loader over a package made of the documents. */
static void load_package(session_t *s, const std::vector<std::string> &docs)
{
    /* a sequence.ini line may name a file of the disk by its path, which
       the harness must not read */
    if (docs[0].find('/') != std::string::npos)
        return;
    const std::string d = fuzzutil::sandbox();
    fuzzutil::clear(d);
    mkdir((d + "/engine").c_str(), 0700);
    mkdir((d + "/tmp").c_str(), 0700);
    static const char *const names[] = {"sequence.ini", "main.xml", "m0.xml", "m1.xml"};
    std::vector<std::pair<std::string, std::string>> own;
    for (size_t i = 0; i < 4 && i < docs.size(); ++i)
        own.emplace_back(names[i], docs[i]);
    std::vector<testutil::RawEntry> layer(2);
    layer[0].component = layer[1].component = "_internal_";
    layer[0].name = "L.xml";
    layer[0].content = docs.size() > 4 ? docs[4] : "";
    layer[1].name = "run.sh";
    layer[1].content = "f() { :; }\n";
    fuzzutil::write_file(d + "/lay.pkg", testutil::build_store(layer));
    reset_properties(s);
    env_set_string(s, "ENGINE_DIR", (d + "/engine").c_str());
    env_set_string(s, "ARCH", "KORVA64");
    env_set_string(s, "step", "Step");
    env_set_string(s, "ADDITIONAL_LOCALES", "de_DE");
    if (fuzzutil::make_store(s, &s->cab, d + "/own.store", own) && init_sequence(s) == 0) {
        int rc = sequence_execute(s);
        if (rc != 0 && rc != -1)
            abort();
    }
    seq_cache_free(s);
    store_free(&s->cab);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    session_t *s = fuzz_session();
    if (size > 1 << 16)
        return 0;
    /* plug-ins and shell functions start nothing */
    fuzzutil::no_children();
    std::vector<std::string> docs = fuzzutil::documents(data, size, 5);
    if (docs.size() > 1) {
        /* steps that send each other back and forth without a dialog loop
           for ever, as they may on purpose */
        seq_walk_action_limit = 200;
        load_package(s, docs);
        return 0;
    }
    seq_walk_action_limit = 2000;
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char *>(data), (int)size, "fuzz.xml", nullptr,
                                  XML_PARSE_NONET);
    if (!doc)
        return 0;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root) {
        drop_files(root);
        char *first = first_action(root);
        reset_properties(s);
        walk(s, root, nullptr, first ? strdup(first) : nullptr, 0);
        reset_properties(s);
        walk(s, root, nullptr, first ? strdup(first) : nullptr, 0x105);
        reset_properties(s);
        walk(s, root, "_start_", nullptr, 0);
        if (first)
            xmlFree(first);
    }
    xmlFreeDoc(doc);
    return 0;
}
