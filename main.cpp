/* The entry of both programs. The console program is this file compiled with
   RASK_CONSOLE; the graphical one hands interactive runs to init_gui. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "actions.h"
#include "coex.h"
#include "commandline.h"
#include "configuration.h"
#include "env.h"
#include "help.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "process.h"
#include "rask.h"
#include "rpm_provider.h"
#include "seq.h"
#include "session.h"
#include "silent.h"
#include "startup.h"
#include "string_table.h"
#include "store.h"
#include "utils.h"

#ifdef RASK_CONSOLE
#include "cli/console.h"
#endif

extern char **environ;

#ifdef __SANITIZE_ADDRESS__
/* The programs keep their tables until the process ends, by design: leak
   reports of a sanitizer build are for the unit tests. */
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
#endif

static void dump_environment()
{
    for (char **e = environ; e && *e; ++e) {
        fputs(*e, stdout);
        fputc('\0', stdout);
    }
    fflush(stdout);
}

static void log_time_line(const char *format)
{
    time_t now = time(nullptr);
    print_log(format, ctime(&now));
}

/* The string-export mode: the texts as shell assignments, then the temporary
   folder goes; the answer file and the marker are not handled on this path. */
static int export_strings(session_t *session)
{
    int rc = configuration_get_strings(session);
    if (rc == -1)
        die(2, "Fatal error: Could not extract strings.");
    startup_release_temp_folder(session, true);
    return rc;
}

/* The folders a temporary folder must keep clear of: the install folders
   known so far and the databases. Asked only when TEMP_FOLDER is named. */
static std::vector<std::pair<std::string, std::string>> guarded_folders(session_t *session)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!env_has_value(session, "TEMP_FOLDER"))
        return out;
    for (const char *name : {"RASK_INSTALL_DIR", "installdir"}) {
        if (!env_has_value(session, name))
            continue;
        std::string ref = std::string("${") + name + "}";
        char *dir = expand_operand(session, ref.c_str());
        out.emplace_back("install folder", dir ? dir : "");
        free(dir);
    }
    out.emplace_back("non-RPM database folder", nonrpm_db_dir_quiet(session));
    /* rpm is asked only on its own route: the non-RPM route runs no rpm */
    if (!rask_route_is_nonrpm(session))
        out.emplace_back("rpm database folder", rpm_db_folder());
    return out;
}

/* The engine's own values that the command line and the answer file did
   not give (product.ini's, and the default database folder, which HOME
   gives) pass the same check as theirs, before anything is done. */
static void check_entry_values(session_t *session)
{
    for (const std::string &key : env_entry_keys()) {
        bool present = false;
        std::string value = env_string(session, key.c_str(), &present);
        std::string from = "";
        if (!present && key == "NONRPM_DB_DIR") {
            value = nonrpm_default_db_dir(session);
            from = " (its default is below HOME: give another with --NONRPM_DB_DIR)";
        }
        std::string refused = env_entry_refusal(session, key, value);
        if (!refused.empty())
            die(2, "Error: %s%s; nothing is changed", refused.c_str(), from.c_str());
    }
    /* a mode the engine does not know must not run as an install, whoever
       named it (the package's own product.ini too); the command line's and
       the answer file's were read where they entered */
    bool named = false;
    std::string mode = env_string(session, "RASK_MODE", &named), canonical;
    if (!named)
        return;
    std::string refused = silent_entry_refusal(session, "RASK_MODE", mode, &canonical);
    if (!refused.empty())
        die(2, "Error: %s; nothing is changed", refused.c_str());
    env_set_string(session, "RASK_MODE", canonical.c_str());
}

/* Zero-filled and alive for the whole run. */
/* The engine's own state, set by the run whatever the answer file gave:
   cmake/engine_names.cmake finds the names set here, and the answer file's
   check says that a key of such a name is not used. */
static void set_run_state(session_t *session, const char *name, const char *value)
{
    env_set_string(session, name, value);
}

static session_t g_session;
static session_t g_cmdline;

int main(int argc, char **argv)
{
    session_t *session = &g_session;
    session_t *cmdline = &g_cmdline;

    /* before anything opens a descriptor: a closed standard stream would
       otherwise be taken by the program's own pipe or log */
    startup_open_standard_streams();

    /* running out of memory anywhere ends as the helpers say, never abort */
    utils_install_memory_handler();

    /* however the run ends (a fatal error, the display gone), no child of
       it runs on, nor what a child left behind */
    process_adopt_orphans();
    /* and the terminal is left with the modes it had, whatever a child did */
    process_note_terminal();
    atexit(startup_at_exit);

#ifdef RASK_CONSOLE
    console_install_sigint(session);
#else
    startup_install_sigint();
#endif

    if (env_init(session) != 0 || env_init(cmdline) != 0)
        die(1, "Fatal error: property engine failed to init.");

    /* a malformed command line is refused once the help text can be read:
       a script with a typo must not take the run for a success */
    std::string malformed;
    bool well_formed = commandline_parse(argc, argv, cmdline, &malformed) == 0;
    if (!well_formed)
        env_set_string(cmdline, "help", "1");

    if (env_exists(cmdline, "__dumpenv__")) {
        dump_environment();
        return 0;
    }

    if (init_logging(session, cmdline) != 0)
        fprintf(stderr, "Logging initialization failed: no log can be written to %s\n",
                startup_log_failure().c_str());

    print_log("##########################################################");
    log_time_line("Logging started at %s");

    /* as root, every child gets one environment built here, and the
       graphical program's Qt reads no plug-in folder or platform another
       user set */
#ifdef RASK_CONSOLE
    process_build_root_environment(false);
#else
    process_build_root_environment(true);
#endif

    if (env_exists(cmdline, "__version__")) {
        printf("%s\n", configuration_version_text());
        return 0;
    }

    if (env_exists(cmdline, "__create__")) {
        if (!well_formed) {
            fprintf(stderr, "Error: invalid option -- %s\n", malformed.c_str());
            return 2;
        }
        char *bomlist = env_get_string(cmdline, "__create__");
        if (!bomlist)
            die(-1, "Internal error: %s is not defined.", "__create__");
        /* a build script must see a failed package: status 2 and the reason */
        std::string why;
        if (bom_create(cmdline, bomlist, &why) == -1) {
            error("Can not create CAB file");
            die(2, "Can not create CAB file: %s", why.c_str());
        }
        free(bomlist);
        env_free(&cmdline->env);
        env_free(&session->env);
        return 0;
    }

    std::string program = startup_program_path(argc > 0 ? argv[0] : nullptr);
    /* its store, and the packages, layer and plug-ins beside it, are what
       root acts on: the file and its folders must be root's own */
    std::string untrusted = utils_untrusted_by_root("the program file", program);
    if (!untrusted.empty())
        die(2, "Error: %s", untrusted.c_str());
    env_set_string(session, "SCRIPT_NAME", program.c_str());
#ifdef RASK_CONSOLE
    console_export_options(cmdline);
#else
    /* a layer's strings follow the environment's LANG in both programs:
       --LANG chooses them here too */
    startup_export_option(cmdline, "LANG");
#endif
    print_log("main: command-line parameters");
#ifdef RASK_CONSOLE
    console_log_options(cmdline);
#endif
    if (store_read_header(session, &session->cab, program.c_str()) == -1) {
        std::string why = store_read_failure();
        die(2, "Fatal error: it'a not a valid package.\n%s: %s", program.c_str(),
            why.empty() ? "its package cannot be read" : why.c_str());
    }

    if (!well_formed) {
        commandline_reject(session, malformed.c_str());
        return 2;
    }
    if (env_exists(cmdline, "help")) {
        show_help(session);
        return 0;
    }

    if (session_init_cdata(session) != 0)
        die(2, "Fatal error: session initialization failed");

    if (init_configuration(session) == -1)
        die(2, "Fatal error: config initialization failed");

    if (env_exists(session, "CMD_OPTS_DEF") && commandline_check(session, cmdline) != 0)
        return 2;
    if (commandline_check_passwords(session, cmdline) != 0)
        return 2;
#ifndef RASK_CONSOLE
    /* an interactive run shows the pages, which read what a user gives */
    silent_set_front_end(!env_exists(cmdline, "silent"));
#endif
    if (commandline_check_values(session, cmdline) != 0)
        return 2;

    commandline_merge(session, cmdline);

    if (env_exists(session, "silent")) {
        std::string why;
        int loaded = silent_load(session, &why);
        if (loaded == -1)
            die(2, "Fatal error: silent install config is not valid.%s%s", why.empty() ? "" : "\n", why.c_str());
        if (loaded == -2)
            die(2, "%s", why.c_str());
    }
    /* keys of the answer file that nothing reads: a warning the run's
       status keeps, whatever the package's steps set it to */
    const std::string unread_keys = silent_unread_keys();
    startup_raise_status(session, unread_keys.empty() ? nullptr : RASK_EXIT_CODE_WARNING);

    check_entry_values(session);

    startup_note_temp_folder(session, guarded_folders(session));

#ifndef RASK_CONSOLE
    env_set_string(session, "gui", "1");
#endif

    /* a package without usable tables runs on with the texts it has */
    string_table_init(session);
    string_table_bind(session);

    if (env_exists(session, "__get_string__"))
        return export_strings(session);

    actions_init(session);
    session->db.num = -1;
    set_run_state(session, "MODE", "INSTALL");
    if (coex_read_config(session) == -1) die(2, "Coexistence read failed.");
    init_sequence(session);

#ifdef RASK_CONSOLE
    console_sigint_silent(env_exists(session, "silent"));
    console_run(session);
#else
    if (env_exists(session, "silent"))
        sequence_execute(session);
    else
        init_gui(session, argc, argv);
#endif

    /* a loop stopped by a signal as the walk's last step */
    startup_check_stop(session);
    /* a failure of the engine's work that was the walk's last step */
    seq_follow_to_end(session);
    if (!unread_keys.empty()) {
        startup_raise_status(session, RASK_EXIT_CODE_WARNING);
        /* the end's line says why a run that did its work ends with 3 */
        if (startup_exit_status(session) == 3 && env_string(session, "INSTALLATION_ERROR_DESCRIPTION").empty())
            env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", unread_keys.c_str());
    }

    if (env_exists(session, "duplicate") && !env_exists(session, "RUN_MODE"))
        startup_duplicate_answers(session);

    startup_check_stop(session);
    process_stop_children();
    startup_release_temp_folder(session, false);
    startup_remove_marker(session);

    int status = startup_exit_status(session);
    if (store_damage_seen()) {
        /* a damaged package never ends in success; the damage was said when found */
        if (status == 0 || status == 3)
            status = 2;
    } else {
        seq_tell_failed_end(session, status);
    }
    env_free(&session->env);
    print_log("Exit code is %d", status);
    log_time_line("Logging finished at %s");
    return status;
}
