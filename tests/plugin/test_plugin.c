/* A plug-in library for the plug-in runner tests; it calls back into the
   engine that loaded it. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rask/actions.h"
#include "rask/env.h"
#include "rask/session.h"
#include "rask/utils.h"

int plugin_returns_seven(session_t *session)
{
    (void)session;
    return 7;
}

int plugin_sets_property(session_t *session)
{
    return env_set_string(session, "PLUGIN_WAS_HERE", "yes") == 0 ? 0 : 5;
}

static int registered_action(session_t *session)
{
    env_set_string(session, "PLUGIN_ACTION_RAN", "yes");
    return 42;
}

/* The name lives on this stack only: the registry must keep its own copy. */
int plugin_registers_action(session_t *session)
{
    char name[32];
    snprintf(name, sizeof name, "%s", "plugin_action");
    return actions_register(session, name, registered_action);
}

/* Reads "probe.txt" by a relative path into PROBE. */
int plugin_reads_relative(session_t *session)
{
    char buffer[256] = "";
    FILE *file = fopen("probe.txt", "r");
    if (!file)
        return 3;
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    buffer[n] = '\0';
    fclose(file);
    env_set_string(session, "PROBE", buffer);
    return 0;
}

/* Starts a command in the background through system() and one through
   popen(), as a plug-in starts a daemon: each appends the signals its
   command started with blocked to the file SIGNAL_PROBE names (the
   property, which the plug-in hands its commands in their environment, as
   a root run's children get no variable the run was not built with). The
   mask is read once the command runs: until its exec the shell's child may
   still hold the signals the shell blocks around a fork. */
int plugin_starts_commands(session_t *session)
{
    char *file = env_get_string(session, "SIGNAL_PROBE");
    if (!file)
        return 2;
    set_env("SIGNAL_PROBE", file);
    free(file);
    const char *probe = "sleep 30 >/dev/null 2>&1 & "
                        "until grep -q '^Name:[[:space:]]*sleep$' /proc/$!/status || ! kill -0 $!; do :; done; "
                        "grep SigBlk /proc/$!/status >> \"$SIGNAL_PROBE\"; kill -9 $!";
    if (system(probe) != 0)
        return 3;
    FILE *command = popen(probe, "r");
    if (!command)
        return 4;
    return pclose(command) == 0 ? 0 : 5;
}

extern char **environ;

/* Writes this process's environment, each entry followed by a NUL byte,
   to the file ENV_PROBE names: what the program itself runs with. */
int plugin_dumps_environment(session_t *session)
{
    char *path = env_get_string(session, "ENV_PROBE");
    if (!path)
        return 2;
    FILE *out = fopen(path, "w");
    free(path);
    if (!out)
        return 3;
    for (char **e = environ; *e; ++e) {
        fputs(*e, out);
        fputc('\0', out);
    }
    return fclose(out) == 0 ? 0 : 4;
}

/* Archives the paths CPIO_LIST names (';' between them) into the file
   CPIO_OUT names with the console program's cpio writer, looked up in the
   program that loaded the plug-in (the graphical one has none). */
int plugin_archives_files(session_t *session)
{
    int (*create)(const char *, char **, int) =
        (int (*)(const char *, char **, int))dlsym(RTLD_DEFAULT, "cpio_create_by_files_list");
    char *out = env_get_string(session, "CPIO_OUT");
    char *list = env_get_string(session, "CPIO_LIST");
    int rc = 2;
    if (create && out && list) {
        char *paths[16];
        int n = 0;
        char *saved = NULL;
        for (char *p = strtok_r(list, ";", &saved); p && n < 16; p = strtok_r(NULL, ";", &saved))
            paths[n++] = p;
        rc = create(out, paths, n) == 0 ? 0 : 4;
    }
    free(out);
    free(list);
    return rc;
}
