/* Which front ends show an item, and the loops' side of the close request. */
#include "rask_install.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "product.h"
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

int rask_close_cancel(session_t *session, const char *loop, size_t done, size_t planned, const std::string &what,
                      const char *counted)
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
                                " " + counted + (what.empty() ? "" : " (" + what + ")"));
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

namespace {

const char *const kModifyRemoved = "RASK_MODIFY_REMOVED";

std::string names_of(const std::vector<const component_t *> &list)
{
    std::string names;
    for (const component_t *c : list)
        names += std::string(names.empty() ? "" : ", ") + (c->name ? c->name : "");
    return names.empty() ? "none" : names;
}

} // namespace

namespace {

/* The names of the items that are in the set, in the items' order. */
void note_names(session_t *session, const char *property, const std::vector<component_t *> &items,
                const std::unordered_set<const component_t *> &set)
{
    env_set_string(session, property, rask_names_in(items, set).c_str());
}

} // namespace

std::string rask_names_in(const std::vector<component_t *> &items, const std::unordered_set<const component_t *> &set)
{
    std::vector<const component_t *> named;
    for (const component_t *c : items)
        if (set.count(c))
            named.push_back(c);
    return names_of(named);
}

void rask_note_modify_removed(session_t *session, const std::vector<component_t *> &items,
                              const std::unordered_set<const component_t *> &removed)
{
    note_names(session, kModifyRemoved, items, removed);
}

void rask_note_modify_added(session_t *session, const std::vector<component_t *> &items,
                            const std::unordered_set<const component_t *> &added)
{
    note_names(session, "RASK_MODIFY_ADDED", items, added);
}

std::string rask_stop_what(session_t *session, product_t *products, const std::vector<component_t *> &items,
                           const std::unordered_set<const component_t *> &done, bool removal)
{
    std::vector<const component_t *> did, left;
    for (const component_t *c : items)
        (done.count(c) ? did : left).push_back(c);
    const int mode = get_rask_mode(session);
    /* an install and an uninstall change only their own items */
    if (mode == 0 || mode == 1)
        return std::string(removal ? "removed: " : "installed: ") + names_of(did) +
               (removal ? "; still installed: " : "; not installed: ") + names_of(left);
    std::string line;
    if (mode == 3) {
        line = "repaired: " + names_of(did) + "; not repaired: " + names_of(left);
    } else if (removal) {
        /* a modify removes first: what it was to add is not added */
        std::vector<const component_t *> to_add;
        selection_scope scope(session);
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (install_condition(session, c) == 1)
                    to_add.push_back(c);
        line = "removed: " + names_of(did) + "; not removed: " + names_of(left) + "; not added: " + names_of(to_add);
    } else {
        std::string gone = env_string(session, kModifyRemoved);
        line = "removed: " + (gone.empty() ? std::string("none") : gone) + "; added: " + names_of(did) +
               "; not added: " + names_of(left);
    }
    /* what the databases hold now, installed before the run or by it (a
       component without a package is held as this run left it) */
    std::vector<component_t *> all;
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            all.push_back(c);
    const std::unordered_set<const component_t *> held = product_components_in_database(session, all);
    std::vector<const component_t *> now;
    for (const component_t *c : all)
        if (removal ? held.count(c) && !done.count(c) : held.count(c) || done.count(c))
            now.push_back(c);
    return line + "; installed now: " + names_of(now);
}
