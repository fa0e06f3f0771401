/* Shows console dialogs from a file on this process's terminal, as the
   walker would, and writes the session's properties afterwards.

   dialog_runner [options] DIALOGS.xml RESULT [NAME=VALUE...]
     --log FILE          log to FILE
     --show ID[,ID...]   the dialogs to show, in order (default: the first)
     --console           install the console program's interrupt prompt
     --log-loop          after the dialogs, log lines until interrupted
     --reveal NAME       also write NAME's value unmasked, as "raw:NAME=value"

   RESULT receives "rc=" and the result of each dialog, one per line, then
   the property dump. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "seq_dialog.h"
#include "session.h"
#include "startup.h"

#include "../../cli/console_interrupt.cpp"

static session_t g_runner_session;

static xmlNode *find_dialog(xmlNode *node, const std::string &id)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && strcmp((const char *)node->name, "dialog") == 0) {
            xmlChar *value = xmlGetProp(node, BAD_CAST "id");
            bool match = id.empty() || (value && id == (const char *)value);
            xmlFree(value);
            if (match)
                return node;
        }
        if (xmlNode *inner = find_dialog(node->children, id))
            return inner;
    }
    return nullptr;
}

int main(int argc, char **argv)
{
    std::vector<std::string> shown, revealed;
    bool console = false, log_loop = false;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string opt = argv[i];
        if (opt == "--log" && i + 1 < argc)
            log_init(argv[++i]);
        else if (opt == "--show" && i + 1 < argc) {
            std::string list = argv[++i];
            size_t from = 0;
            for (;;) {
                size_t comma = list.find(',', from);
                shown.push_back(list.substr(from, comma == std::string::npos ? comma : comma - from));
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        } else if (opt == "--reveal" && i + 1 < argc)
            revealed.push_back(argv[++i]);
        else if (opt == "--console")
            console = true;
        else if (opt == "--log-loop")
            log_loop = true;
        else
            return 2;
    }
    if (argc - i < 2)
        return 2;
    const char *doc_path = argv[i], *result_path = argv[i + 1];
    session_t *session = &g_runner_session;
    env_init(session);
    for (int k = i + 2; k < argc; ++k) {
        const char *eq = strchr(argv[k], '=');
        if (eq)
            env_set_string(session, std::string(argv[k], (size_t)(eq - argv[k])).c_str(), eq + 1);
    }
    /* as the program does at start-up; then the run's own temporary files */
    startup_note_temp_folder(session, {});
    if (char *temp = env_get_string(session, "TEMP_FOLDER")) {
        if (*temp && mkdir(temp, 0700) == 0) {
            std::string inside = std::string(temp) + "/inside";
            if (FILE *f = fopen(inside.c_str(), "w"))
                fclose(f);
        }
        free(temp);
    }
    if (console)
        console_install_sigint(session);
    xmlDoc *doc = xmlReadFile(doc_path, nullptr, 0);
    if (!doc)
        return 3;
    if (shown.empty())
        shown.push_back("");
    std::string results;
    for (const std::string &id : shown) {
        xmlNode *dialog = find_dialog(xmlDocGetRootElement(doc), id);
        if (!dialog)
            return 4;
        xmlChar *did = xmlGetProp(dialog, BAD_CAST "id");
        if (did && !env_exists(session, "NO_CURRENT_DIALOG"))
            env_set_string(session, "CURRENT_DIALOG", (const char *)did);
        xmlFree(did);
        results += "rc=" + std::to_string(show_dialog(session, dialog)) + "\n";
    }
    for (const std::string &name : revealed) {
        char *value = env_get_string(session, name.c_str());
        if (value)
            results += "raw:" + name + "=" + value + "\n";
        free(value);
    }
    char *dump = env_dump(&session->env);
    FILE *f = fopen(result_path, "w");
    if (!f)
        return 5;
    fprintf(f, "%s%s", results.c_str(), dump ? dump : "");
    fclose(f);
    free(dump);
    xmlFreeDoc(doc);
    if (log_loop) {
        printf("looping\n");
        fflush(stdout);
        for (unsigned long n = 0;; ++n)
            print_log("engine line %lu with some text to make it longer", n);
    }
    env_free(&session->env);
    return 0;
}
