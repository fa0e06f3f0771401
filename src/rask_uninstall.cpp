/* The uninstall loop: the installed components that the run gives up, by
   their own uninstallers, by rpm or through the non-RPM database; the
   full-uninstall test and the closing pause of a console run. */
#include "rask_install.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "process.h"
#include "product.h"
#include "rask.h"
#include "rpm_provider.h"
#include "seq.h"
#include "utils.h"

namespace {

const char *const kLoop = "rask_uninstall_selected_products";
const char *const kItem = "uninstall_component";

char g_question_initial[] = "${to_continue_question}";

struct removal {
    int code = 0;
    rask_verdict verdict = rask_verdict::done;
    std::string message;
    std::string why; /* what was kept and why, when the route tells */
    /* removed, but a package scriptlet failed: for the user */
    std::string warning;
    /* not removed: rpm holds the package in another folder than the
       suite's, a copy that is not the suite's own; what says so */
    std::string left;
};

removal run_uninstaller(session_t *session, component_t *c)
{
    removal r;
    /* as the installer command: the text reaches the shell as written
       (less the quotes of a text wholly quoted), hidden values through the
       environment */
    process_options o;
    std::string refused;
    std::string command = env_expand_command(session, c->uninstaller, &o.env_set, &refused);
    if (!refused.empty()) {
        error("%s: the uninstaller of \"%s\" is not run: %s", kItem, c->name ? c->name : "", refused.c_str());
        r.code = -1;
        r.verdict = rask_verdict::failed;
        r.why = "its uninstaller is not run: " + refused;
        return r;
    }
    print_log("%s: cmd \"%s\"", kItem, command.c_str());
    o.argv = process_shell_argv(command);
    std::string log_path = env_string(session, "log_file");
    if (!log_path.empty()) {
        o.out = o.err = process_output::log_file;
    }
    /* the component's uninstaller speaks to the user */
    o.words_for_user = true;
    process_result pr;
    r.code = process_run(o, &pr);
    if (r.code == -1)
        error("%s: the shell could not be started: %s", kItem, strerror(pr.exec_errno));
    print_log("%s: exit code \"%d\"", kItem, r.code);
    r.verdict = rask_classify(r.code, false, pr.signaled);
    return r;
}

removal remove_package(session_t *session, component_t *c, bool repair)
{
    removal r;
    const char *name = c->nonrpm_product_code ? c->nonrpm_product_code : "";
    std::string mode = env_string(session, "INSTALL_MODE");
    print_log("%s: uninstall_mode = %s for rpm %s", kItem, mode.c_str(), name);
    if (rask_route_is_nonrpm(session)) {
        /* a repair installs the package again: its scriptlets are told so */
        nonrpm_scriptlets scriptlets;
        scriptlets.reinstall = repair;
        /* a removal: the component leaves the records before its record
           leaves the database, so that a stop in between is finished by
           the next uninstall */
        if (!repair)
            scriptlets.before_forget = [session, c](std::string *why) {
                return rask_unrecord_component(session, c, why);
            };
        r.code = nonrpm_remove_item(session, get_nonrpm_item_by_name(session, name), repair, &r.why, &scriptlets);
        r.warning = scriptlets.warning;
    } else {
        std::string folder = product_expand(session, rask_component_folder(session, c));
        rpm_erase_result e = rpm_erase_package(session, get_rpm_item_by_name(session, name), folder);
        r.code = e.verdict == rpm_erase_verdict::failed && e.status == 0 ? -1 : e.status;
        if (e.verdict == rpm_erase_verdict::left)
            r.left = e.why;
        else if (e.verdict == rpm_erase_verdict::failed)
            r.why = e.why;
    }
    r.verdict = rask_classify(r.code, true, false);
    return r;
}

/* Removes one component and shows the result on the console. */
removal remove_item(session_t *session, component_t *c, bool repair = false)
{
    /* a repair's removal is half of the component's one line, which its
       install then prints */
    bool shown = !repair && (get_verbose_mode(session, c) & RASK_PROGRESS_CONSOLE) && !is_gui_mode(session);
    if (shown)
        rask_print_item_start(session, "${install_component_uninstalling}", c);
    removal r = c->uninstaller && *c->uninstaller ? run_uninstaller(session, c) : remove_package(session, c, repair);
    if (r.verdict != rask_verdict::done) {
        std::string id = "${component_uninstallation_status_message_" + std::to_string(r.code) + "}";
        print_log("%s: getting component uninstallation status using %s variable", kItem, id.c_str());
        r.message = product_expand(session, id);
        if (r.message.empty())
            r.message = product_expand(session, "${component_installation_status_message_51}");
        error("%s: removal of \"%s\" ended with %d", kItem, c->name ? c->name : "", r.code);
    }
    if (shown) {
        std::string text = r.verdict == rask_verdict::done ? product_expand(session, "${install_component_done}")
                                                           : r.message;
        print_string("%s\n", text.c_str());
        print_dashes();
    }
    return r;
}

/* The run's verdict after a removal: a failure is "2", a warning "3"
   unless a failure came before. */
void apply_verdict(session_t *session, const removal &r)
{
    if (r.verdict == rask_verdict::failed)
        env_set_string(session, "RASK_EXIT_CODE", "2");
    else if (r.verdict == rask_verdict::warning && env_string(session, "RASK_EXIT_CODE") != "2")
        env_set_string(session, "RASK_EXIT_CODE", "3");
}

/* A component that stays installed and needs c, or null. */
const component_t *staying_dependent(const component_t *c, const std::vector<component_t *> &stays)
{
    for (component_t *d : stays)
        FOR_BLOCKS (b, d)
            FOR_ALTERNATIVES (a, b)
                if (a->component == c)
                    return d;
    return nullptr;
}

/* Whether the uninstall took everything of the suite that was installed. */
bool nothing_stays(product_t *products, const std::unordered_set<const component_t *> &removed)
{
    FOR_PRODUCTS (p, products) {
        if (!p->components.next) {
            if (p->installed)
                return false;
            continue;
        }
        FOR_COMPONENTS (c, p)
            if (c->installed && !removed.count(c))
                return false;
    }
    return true;
}

} // namespace

char *to_continue_question = g_question_initial;

std::vector<component_t *> rask_removal_items(session_t *session, product_t *products)
{
    bool full = env_string(session, "FULL_UNINSTALL") == "yes";
    bool uninstall = get_rask_mode(session) == 1;
    /* an uninstall takes what needs what it removes, by the rule of the
       selection step (COMPONENTS grows, said), whatever step came before */
    selection_growth growth(session, "rask_uninstall_selected_products");
    if (uninstall)
        fix_dependencies(session, products);
    /* every component of a product with components (of an invisible one
       only in a full uninstall) that is to be removed; an uninstall leaves
       what the skip rules keep out */
    std::vector<component_t *> items;
    FOR_PRODUCTS (p, products) {
        if (!p->components.next || (p->invisible && !full))
            continue;
        FOR_COMPONENTS (c, p)
            if (uninstall_condition(session, c) != 0 && !(uninstall && is_skipped(session, c)))
                items.push_back(c);
    }
    /* what needs a component goes first: a run stopped half-way leaves
       nothing installed without what it needs */
    return product_dependency_order(items, true);
}

int uninstall_component(session_t *session, component_t *component)
{
    if (!session || !component) {
        error("%s: parameter is NULL", kItem);
        return 0;
    }
    rask_remove_component(session, component, false);
    return 0;
}

bool rask_remove_component(session_t *session, component_t *component, bool repair, std::string *why)
{
    removal r = remove_item(session, component, repair);
    apply_verdict(session, r);
    /* the run ends with a warning that says why (seq_tell_failed_end),
       unless the loop has more to say */
    if (!r.warning.empty()) {
        if (env_string(session, "RASK_EXIT_CODE") == "0")
            env_set_string(session, "RASK_EXIT_CODE", "3");
        if (env_string(session, "INSTALLATION_ERROR_DESCRIPTION").empty())
            env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION",
                           (product_text(component->name) + std::string(": ") + r.warning).c_str());
    }
    if (why)
        *why = r.why;
    return r.verdict != rask_verdict::failed;
}

int rask_uninstall_selected_products(session_t *session)
{
    if (!session) {
        error("%s: parameter is NULL", kLoop);
        return -1;
    }
    if (product_records_refused(session))
        return -1;
    bool gui = is_gui_mode(session);
    rask_earlier_error earlier(session);
    print_log("%s: start", kLoop);
    std::optional<stoppable_loop> interrupt(std::in_place);
    product_t *products = products_from_slot(session, kLoop, true);
    if (!products)
        return -1;
    rask_hold_install_dir(session);
    print_log("%s: full install is %d", kLoop, env_string(session, "FULL_UNINSTALL") == "yes" ? 1 : 0);
    std::vector<component_t *> items = rask_removal_items(session, products);
    /* records that name no component (their list is there and empty, or
       not there) are what a stopped run left: an uninstall stopped before
       its records went (each component leaves the list before its record
       leaves the database), or an install stopped before the first record
       of a component was written (uninstall.ini goes first) */
    const bool names_none = env_string(session, kRecordedComponents).empty() &&
                            exists((env_string(session, "RASK_INSTALL_DIR") + "/uninstall/uninstall.ini").c_str());
    /* a modify removes only once what it adds is in hand; every removal
       only once all of them may go */
    if (!items.empty()) {
        std::string why;
        if (!rask_ready_to_remove(session, products, rask_records_of(session, items), &why)) {
            error("%s: %s", kLoop, why.c_str());
            seq_fail_run(session, std::string("Error: the ") + (get_rask_mode(session) == 2 ? "modify" : "uninstall") +
                                      " removes nothing: " + why + "; " + log_details());
            return -1;
        }
    }
    env_set_string(session, "RASK_EXIT_CODE", "0");
    selection_export_choice(session, products, true);
    /* only an uninstall and a modify remove: the records follow them */
    const bool removes = get_rask_mode(session) == 1 || get_rask_mode(session) == 2;
    if (gui) {
        int visible = 0;
        for (component_t *c : items)
            if (get_verbose_mode(session, c) & RASK_PROGRESS_GUI)
                ++visible;
        env_set_string(session, "RASK_TOTAL_COMPONENTS", std::to_string(visible).c_str());
        env_set_string(session, "RASK_TOTAL_COMPONENTS_INCLUDING_INVISIBLE", std::to_string(items.size()).c_str());
    }

    /* the loop's own failures are kept aside and given at the end, so that
       one failed removal does not stop the others; a verdict that another
       party leaves in RASK_EXIT_CODE still stops or breaks the walk */
    removal worst;
    int current = 0, current_all = 0, failed = 0, warned = 0;
    std::string kept; /* the components that failed, with what the route told of them */
    std::string warnings; /* the components removed with a warning, and why */
    std::string held; /* the components kept for an installed one that needs them */
    std::string left; /* the components whose package rpm holds in another folder */
    int copies_left = 0;
    product_t *broken = nullptr;
    size_t started = 0;
    /* the items that stay installed; what they need stays with them */
    std::vector<component_t *> stays;
    std::unordered_set<const component_t *> removed;
    /* what the run does not remove stays too: a component it needs is
       kept, said (a rule that keeps it out, PRODUCTS_TO_SKIP say, wins) */
    {
        std::unordered_set<const component_t *> listed(items.begin(), items.end());
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (c->installed && !listed.count(c))
                    stays.push_back(c);
    }
    for (component_t *c : items) {
        if (c->owner == broken) {
            stays.push_back(c);
            continue;
        }
        if (const component_t *user = staying_dependent(c, stays)) {
            print_log("%s: component %s is kept: %s, which needs it, stays installed", kLoop,
                      product_text(c->name), product_text(user->name));
            held += std::string(held.empty() ? "" : "; ") + product_text(c->name) + ", as " +
                    product_text(user->name) + " needs it";
            stays.push_back(c);
            continue;
        }
        /* a confirmed close of the window stops the walk between two
           items; each removal has updated its own database record, so what
           is left stays recorded */
        if (rask_close_stops_loop(session)) {
            if (removes)
                rask_record_components(session, products, false);
            /* what is gone and what is still there, as an install's stop
               tells it */
            return rask_close_cancel(session, kLoop, started, items.size(),
                                     rask_stop_what(session, products, items, removed, true));
        }
        ++started;
        if (gui && (get_verbose_mode(session, c) & RASK_PROGRESS_GUI)) {
            env_set_string(session, "RASK_CURRENT_COMPONENT", std::to_string(++current).c_str());
            std::string status = product_expand(session, env_string(session, "uninstall_progress_text"));
            env_set_string(session, "RASK_STATUS_TEXT", (status + (c->name ? c->name : "")).c_str());
        }
        env_set_string(session, "RASK_CURRENT_COMPONENT_INCLUDING_INVISIBLE", std::to_string(++current_all).c_str());
        print_log("%s: uninstall component %s", kLoop, c->name ? c->name : "");
        removal r = remove_item(session, c);
        if (r.verdict != rask_verdict::done)
            stays.push_back(c);
        else
            removed.insert(c); /* a copy left in another folder is no part of the suite */
        if (!r.left.empty()) {
            ++copies_left;
            left += std::string(left.empty() ? "" : "; ") + product_text(c->name) + ": " + r.left;
        }
        if (r.verdict == rask_verdict::failed) {
            ++failed;
            kept += std::string(kept.empty() ? "" : "; ") + (c->name ? c->name : "") + ": " +
                    (r.why.empty() ? "its removal failed" : r.why);
        }
        if (!r.warning.empty()) {
            ++warned;
            warnings += std::string(warnings.empty() ? "" : "; ") + product_text(c->name) + ": " + r.warning;
        }
        if (r.verdict == rask_verdict::failed ||
            (r.verdict == rask_verdict::warning && worst.verdict == rask_verdict::done))
            worst = r;
        std::string code = env_string(session, "RASK_EXIT_CODE");
        if (code == "2") {
            print_log("%s: RASK_EXIT_CODE = %s. Exiting uninstallation.", kLoop, code.c_str());
            if (removes)
                rask_record_components(session, products, false);
            return -1;
        }
        if (code == "3") {
            print_log("%s: RASK_EXIT_CODE = %s. Breaking uninstallation.", kLoop, code.c_str());
            broken = c->owner;
        }
    }
    /* a modify stopped during its last removal installs nothing: it stops
       here, and says what it removed */
    if (get_rask_mode(session) == 2 && !items.empty() && rask_close_stops_loop(session)) {
        rask_record_components(session, products, false);
        return rask_close_cancel(session, kLoop, started, items.size(),
                                 rask_stop_what(session, products, items, removed, true));
    }
    if (get_rask_mode(session) == 2)
        rask_note_modify_removed(session, items, removed);
    interrupt.reset();
    rask_handle_close_request(session);
    apply_verdict(session, worst);
    /* the records name what stays; an uninstall ends here, and leaves
       nothing installed without what it needs */
    std::string lacking = removes ? rask_record_components(session, products, get_rask_mode(session) == 1) : "";
    if (!lacking.empty()) {
        env_set_string(session, "RASK_EXIT_CODE", "2");
        seq_fail_run(session, "Error: installed without what it needs: " + lacking + "; " + log_details());
    }
    /* an error does not hide a warning of the same run: the line names both */
    std::string warned_line = warned == 0 ? "" : std::to_string(warned) + " of " + std::to_string(items.size()) +
                                                     " components were removed with a warning (" + warnings + ")";
    if (failed > 0)
        seq_fail_run(session, "Error: " + std::to_string(failed) + " of " + std::to_string(items.size()) +
                                  " components could not be removed" + (kept.empty() ? "" : " (" + kept + ")") +
                                  (held.empty() ? "" : "; kept with them: " + held) +
                                  (removed.empty() ? "" : "; removed: " + rask_names_in(items, removed)) +
                                  (warned_line.empty() ? "" : "; " + warned_line) +
                                  (left.empty() ? "" : "; left outside the suite's folder: " + left) + "; " +
                                  log_details());
    else if (!held.empty())
        seq_fail_run(session, "Error: not removed, as what needs it stays installed: " + held +
                                  (warned_line.empty() ? "" : "; " + warned_line));
    else if (warned > 0)
        seq_warn_run(session, "Warning: " + warned_line +
                                  (left.empty() ? "" : "; left outside the suite's folder: " + left) + "; " +
                                  log_details());
    else if (copies_left > 0)
        seq_warn_run(session, "Warning: " + std::to_string(copies_left) + " of " + std::to_string(items.size()) +
                                  " components are installed outside the suite's folder and are left as they "
                                  "are (" + left + ")");
    else if (items.empty() && get_rask_mode(session) == 1 && !names_none)
        seq_fail_run(session, "Error: nothing to uninstall: no component of the suite is installed in " +
                                  product_looked_in(session, true));
    if (get_rask_mode(session) == 1 && (!items.empty() || names_none) && failed == 0 && warned == 0 &&
        nothing_stays(products, removed)) {
        if (items.empty()) {
            std::string line = "nothing of the suite is installed in " + env_string(session, "RASK_INSTALL_DIR") +
                               ": the install records that a stopped run left are removed";
            print_log("%s: %s", kLoop, line.c_str());
            fprintf(stderr, "%s\n", line.c_str());
            fflush(stderr);
        }
        rask_forget_install_settings(session, products);
    }
    if (get_rask_mode(session) == 1)
        rask_close_came_late(session, kLoop);
    print_log("%s: finish", kLoop);
    return 0;
}

int rask_detect_full_uninstall(session_t *session)
{
    const char *who = "rask_detect_full_uninstall";
    if (!session) {
        error("%s: parameter is NULL", who);
        return -1;
    }
    print_log("%s: start", who);
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    if (!products) {
        error("%s: products list is NULL", who);
        return -1;
    }
    const char *full = "yes";
    for (product_t *p = products; p->next; p = p->next) {
        if (!p->components.next)
            continue;
        if (!(is_full_install_uninstall_of_product(session, p) & 2)) {
            full = "no";
            break;
        }
    }
    env_set_string(session, "FULL_UNINSTALL", full);
    print_log("%s: finish", who);
    return 0;
}

int rask_wait_enter_key(session_t *session)
{
    if (!session || env_exists(session, "silent") || env_exists(session, "SKIP_PRESS_ENTER_IN_UNINSTALLATION") ||
        env_exists(session, "SKIP_PRESS_ENTER_IN_INSTALLATION"))
        return 0;
    if (to_continue_question == g_question_initial) {
        char *text = expand_operand(session, to_continue_question);
        if (text)
            to_continue_question = text;
    }
    print_string("%s\n", to_continue_question);
    print_flush();
    getchar();
    return 0;
}
