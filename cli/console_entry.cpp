/* The console program's own steps of the shared entry. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "configuration.h"
#include "console.h"
#include "env.h"
#include "log.h"
#include "seq.h"

void console_export_options(session_t *cmdline)
{
    static const char *const kExported[] = {"http_proxy", "https_proxy", "LANG"};
    for (const char *name : kExported) {
        /* from the options themselves: the session holds none of them yet */
        char *value = env_get_string(cmdline, name);
        if (!value)
            continue;
        std::string shown = env_loggable_value(name, value, (int)strlen(value));
        print_log("main: set %s=%s", name, shown.c_str());
        setenv(name, value, 1);
        free(value);
    }
}

void console_log_options(session_t *cmdline)
{
    /* one line per option; "__HIDE__" values and proxy credentials masked */
    std::string dump;
    for (const env_entry &e : env_entries(&cmdline->env)) {
        dump += e.name;
        dump += '=';
        if (e.has_value)
            dump += env_loggable_value(e.name.c_str(), e.value.data(), (int)e.value.size());
        dump += '\n';
    }
    print_log("%s", dump.c_str());
}

void console_run(session_t *session)
{
    /* no graphical path: interactive and silent runs both use this engine;
       the results are in the log and RASK_EXIT_CODE */
    if (env_exists(session, "print_dialogs_list"))
        sequence_print_dialogs_list(session);
    else
        sequence_execute(session);
}
