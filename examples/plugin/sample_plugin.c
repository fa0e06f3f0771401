/*
 * A sample C plug-in. A sequence runs it with an action of type "plugin_c"
 * that names this library, its store component and the function:
 *
 *     <action id="greet" type="plugin_c" file="libsample_plugin.so" component="_internal_"
 *             func="sample_plugin_greet"/>
 *
 * The function takes the running session and returns an int, which the
 * engine stores as EXIT_CODE. It may call every exported function of the
 * engine; texts the engine hands back are heap copies to free.
 */
#include <stdio.h>
#include <stdlib.h>

#include "rask/actions.h"
#include "rask/env.h"
#include "rask/log.h"
#include "rask/session.h"

/* A further action that sequences can call by name once the plug-in ran. */
static int sample_plugin_count(session_t *session)
{
    char *value = env_get_string(session, "SAMPLE_PLUGIN_COUNT");
    int count = value ? atoi(value) : 0;
    free(value);
    char text[16];
    snprintf(text, sizeof text, "%d", count + 1);
    env_set_string(session, "SAMPLE_PLUGIN_COUNT", text);
    return 0;
}

int sample_plugin_greet(session_t *session)
{
    char *user = env_get_string(session, "USER");
    char *text = NULL;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out) {
        free(user);
        return 1;
    }
    fprintf(out, "Hello, %s, from the sample plug-in", user && *user ? user : "user");
    fclose(out);
    free(user);

    int rc = env_set_string(session, "SAMPLE_PLUGIN_GREETING", text);
    print_log("sample_plugin_greet: %s", text);
    free(text);
    if (rc != 0)
        return 1;
    if (actions_is_valid(session, "sample_plugin_count") != 0)
        actions_register(session, "sample_plugin_count", sample_plugin_count);
    return 0;
}
