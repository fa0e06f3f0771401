/* Module and layer documents from package data: the walker must end every
   document with a result, whatever its actions, targets and back steps. */
#include <libxml/parser.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "env.h"
#include "log.h"
#include "seq.h"
#include "session.h"

static void quiet(void *, const char *, ...) {}

static session_t *fuzz_session()
{
    static session_t *s = [] {
        log_disable();
        xmlSetGenericErrorFunc(nullptr, quiet);
        /* dialogs print their screens; the harness shows nothing */
        if (!freopen("/dev/null", "w", stdout))
            abort();
        /* documents may loop on purpose (a dialog asking again) */
        seq_walk_action_limit = 2000;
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    session_t *s = fuzz_session();
    if (size > 1 << 16)
        return 0;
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
