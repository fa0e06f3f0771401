/*
 * Prints the package's help text to standard output, taken from entries of the _internal_
 * component of the session's store. show_help tries help_<LANG>.msg first when LANG is set (LANG
 * "de" gives help_de.msg) and falls back to help.msg when that entry is missing or could not be
 * read; read_internal checks an entry and reads its content. A missing or unreadable help text is
 * logged and reported, yet still gives 0: only a null session gives -1.
 */
#include "help.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "env.h"
#include "log.h"
#include "seq.h"
#include "store.h"

static bool read_internal(session_t *session, const char *name, char **text, int *length)
{
    if (!store_file_exists(&session->cab, "_internal_", name))
        return false;
    print_log("show_help: try to extract %s", name);
    return store_file_get_content(&session->cab, "_internal_", name, text, length, nullptr) >= 0;
}

int show_help(session_t *session)
{
    if (!session) {
        error("show_help: session is null");
        return -1;
    }
    char *text = nullptr;
    int length = 0;
    // env_get_string hands back its own copy, freed below once the language entry has been tried.
    char *lang = env_get_string(session, "LANG");
    if (lang) {
        std::string name = std::string("help_") + lang + ".msg";
        print_log("show_help: language defined. Use %s", name.c_str());
        if (!store_file_exists(&session->cab, "_internal_", name.c_str()))
            print_log("show_help: there is no %s in BOM", name.c_str());
        else
            read_internal(session, name.c_str(), &text, &length);
        free(lang);
    }
    if (!text) {
        print_log("show_help: Use default help.msg");
        if (!store_file_exists(&session->cab, "_internal_", "help.msg")) {
            print_log("show_help: there is no help.msg in BOM");
            seq_tell_mistake("Warning: the package has no help text: help.msg is not in component _internal_");
            return 0;
        }
        if (!read_internal(session, "help.msg", &text, &length) || !text) {
            error("show_help: help message specified in BOM, but content is null");
            return 0;
        }
    }
    print_log("show_help: message extracted");
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    free(text);
    return 0;
}
