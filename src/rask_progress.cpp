/* Which front ends show an item, and the loops' side of the close request. */
#include "rask_install.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "log.h"
#include "seq.h"
#include "startup.h"

int is_gui_mode(session_t *session)
{
    return session && env_has_value(session, "gui") ? 1 : 0;
}

int get_verbose_mode(session_t *session, component_t *component)
{
    int mode = 0;
    if (session) {
        if (!env_has_value(session, "silent") || env_has_value(session, "VERBOSE_INSTALL"))
            mode |= RASK_PROGRESS_CONSOLE;
        if (is_gui_mode(session))
            mode |= RASK_PROGRESS_GUI;
        bool hidden = component && component->invisible && !(component->arch_group && *component->arch_group);
        if (hidden && env_string(session, "SHOW_INVISIBLE_COMPONENT_PROGRESS") != "yes")
            mode = 0;
    }
    const char *item = component ? (component->name ? component->name : "(unnamed)") : "installation";
    print_log("get_verbose_mode: mode is %s for %s", mode ? "verbose" : "silent", item);
    return mode;
}

int rask_close_confirmed(session_t *session)
{
    return session && !env_string(session, "RASK_CLOSE_CONFIRMED").empty() ? 1 : 0;
}

int rask_handle_close_request(session_t *session)
{
    /* only the graphical window raises the request; a console or silent run
       given the property on its command line must not park */
    if (!is_gui_mode(session))
        return 0;
    bool parked = false;
    while (!env_string(session, "RASK_CLOSE_REQUEST").empty()) {
        if (!parked)
            env_set_string(session, "RASK_CAN_CLOSE", "1");
        parked = true;
        /* the user said yes: the loop stops here, and may be closed on */
        if (rask_close_confirmed(session))
            return 0;
        sleep(1);
    }
    return env_set_string(session, "RASK_CAN_CLOSE", "0");
}

bool rask_close_stops_loop(session_t *session)
{
    rask_handle_close_request(session);
    /* an open interrupt question is answered before the next item starts */
    startup_wait_question();
    /* the window's confirmed close, or a signal (a silent or console run) */
    return (is_gui_mode(session) && rask_close_confirmed(session)) || startup_stop_requested();
}

int rask_close_cancel(session_t *session, const char *loop, size_t done, size_t planned, const std::string &what)
{
    print_log("%s: the window is being closed; no further component is started", loop);
    /* a loop after one that was stopped (a modify's install after its
       removal) stops before its first item: the stop is told once, by the
       loop it stopped, with what that loop did */
    if (done == 0 && !env_string(session, "RASK_STOP_TOLD").empty()) {
        env_set_string(session, "RASK_EXIT_CODE", RASK_EXIT_CODE_STOPPED);
        return -1;
    }
    env_set_string(session, "RASK_STOP_TOLD", "1");
    seq_cancel_run(session, "Stopped: cancelled after " + std::to_string(done) + " of " + std::to_string(planned) +
                                " components" + (what.empty() ? "" : " (" + what + ")"));
    return -1;
}

void rask_close_came_late(session_t *session, const char *loop)
{
    if (!is_gui_mode(session) || !rask_close_confirmed(session) || startup_stop_requested())
        return;
    const std::string reason = "the quit came during the last component, too late to stop the run: all of its "
                               "work was done";
    std::string described = env_string(session, "INSTALLATION_ERROR_DESCRIPTION");
    if (described == reason)
        return;
    print_log("%s: %s", loop, reason.c_str());
    if (described.empty())
        env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", reason.c_str());
    fprintf(stderr, "Not stopped: %s\n", reason.c_str());
    fflush(stderr);
}

std::string rask_stop_what(const std::vector<component_t *> &items,
                           const std::unordered_set<const component_t *> &done, const char *done_word,
                           const char *left_word)
{
    std::string done_names, left_names;
    for (const component_t *c : items) {
        std::string &list = done.count(c) ? done_names : left_names;
        list += std::string(list.empty() ? "" : ", ") + (c->name ? c->name : "");
    }
    return std::string(done_word) + ": " + (done_names.empty() ? "none" : done_names) + "; " + left_word + ": " +
           (left_names.empty() ? "none" : left_names);
}
