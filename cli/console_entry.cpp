/* The console program's own steps of the shared entry. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "configuration.h"
#include "console.h"
#include "env.h"
#include "log.h"
#include "seq.h"
#include "startup.h"

void console_export_options(session_t *cmdline)
{
    for (const char *name : {"http_proxy", "https_proxy", "LANG"})
        startup_export_option(cmdline, name);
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
