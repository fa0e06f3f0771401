/* Removal of the conflicting software the user chose in the coexistence
   dialog: product bundles, RPM packages, non-RPM installations. */
#include "coex.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "condition.h"
#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "product.h"
#include "rask_install.h"
#include "rpm_provider.h"
#include "seq.h"
#include "utils.h"

namespace {

struct removal_texts {
    std::string uninstalling;
    std::string done;
    std::string failed;
    bool gui;
};

std::string full_name(rpm_item_t *item)
{
    char *full = rpm_get_full_name(item);
    std::string out = full ? full : "";
    free(full);
    return out;
}

bool is_due(session_t *session, const coex_action_t *c)
{
    return c->status == 2 && c->selected == 1 && (!c->condition || cond_is_true(c->condition, session) == 1);
}

/* The close request between removals, taken as the install loops take it:
   parked while the window asks, and once the user confirmed, nothing more
   starts and the run says how far it came. */
struct close_watch {
    session_t *session;
    size_t planned;
    size_t removed = 0;
    std::string names; /* of those removed, for the lines that follow */
    /* counted, and named in RASK_COEX_REMOVED for the line of a later stop
       of the run */
    void note_removed(const std::string &name)
    {
        names += (removed ? ", " : "") + name;
        ++removed;
        char *before = env_get_string(session, "RASK_COEX_REMOVED");
        std::string all = before && *before ? std::string(before) + ", " + name : name;
        free(before);
        env_set_string(session, "RASK_COEX_REMOVED", all.c_str());
    }
    /* false when the removal must stop here (reported already) */
    bool go_on()
    {
        if (!rask_close_stops_loop(session))
            return true;
        rask_close_cancel(session, "coex_diag_act", removed, planned);
        return false;
    }
};

/* One status line before the first removal of a shown group, one done line
   after it; hidden items are removed without a line of their own. */
struct group_announcer {
    session_t *session;
    const removal_texts &texts;
    std::set<int> seen;
    bool opens(session_t *s, const coex_item_ref &ref)
    {
        if (!coex_is_group_member(s, ref))
            return false;
        return seen.insert(ref.coex->group).second;
    }
    void announce(const coex_item_ref &ref)
    {
        std::string name = coex_display_name(ref);
        if (texts.gui) {
            std::string line = texts.uninstalling + " " + name + "...";
            env_set_string(session, "RASK_STATUS_TEXT", line.c_str());
        } else {
            print_string("%s %s...", texts.uninstalling.c_str(), name.c_str());
            print_flush();
        }
    }
    void close(const std::string &word)
    {
        if (texts.gui)
            return;
        print_string("%s\n", word.c_str());
        print_dashes();
    }
};

/* Removes the due items of one list in order; false after the first
   removal that failed, with the items after it left as they are and one
   line that names the package and why (remove says it in *why). */
template <typename Item, typename Remove, typename Name>
bool remove_items(session_t *session, Item *items, int last, coex_kind kind, const char *label,
                  group_announcer &groups, close_watch &watch, Remove remove, Name name)
{
    for (int i = 0; items && i <= last; ++i) {
        Item *item = &items[i];
        if (!is_due(session, &item->coex))
            continue;
        if (!watch.go_on())
            return false;
        coex_item_ref ref{kind, i, &item->coex, item};
        print_log("coex_diag_act: delete %s item", label);
        bool opens = groups.opens(session, ref);
        if (opens)
            groups.announce(ref);
        std::string why;
        // trust: not a file call: the removal of a conflicting product
        if (remove(session, item, &why) != 0) {
            error("coex_diag_act: can't delete %s %s", label, name(item).c_str());
            if (!groups.texts.gui) {
                if (!opens)
                    groups.announce(ref);
                groups.close(groups.texts.failed);
            }
            seq_fail_run(session, "Error: the conflicting software " + name(item) + " could not be removed: " +
                                      (why.empty() ? std::string("its removal failed") : why) +
                                      (watch.removed ? "; removed before it: " + watch.names : std::string()) +
                                      "; " + log_details());
            return false;
        }
        watch.note_removed(name(item));
        if (opens)
            groups.close(groups.texts.done);
    }
    return true;
}

bool is_due_bundle(session_t *session, bundle_t *bundle)
{
    return bundle->same_product != 1 && is_due(session, &bundle->coex);
}

/* The suite's own packages, as its media gives them: "NAME-VERSION-RELEASE"
   of each component; empty before the products list is read. */
std::set<std::string> own_packages(session_t *session)
{
    std::set<std::string> own;
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (c->rpm_product_code && c->version && c->rpm_product_release)
                own.insert(std::string(c->rpm_product_code) + "-" + c->version + "-" + c->rpm_product_release);
    return own;
}

/* A rule that takes one of the suite's own packages (at its media's
   version, wherever it is installed) is a package mistake: that package is
   left as it is, and the run says so. */
void spare_own_packages(session_t *session)
{
    std::set<std::string> own = own_packages(session);
    if (own.empty())
        return;
    auto spare = [&](coex_action_t *coex, const std::string &package) {
        if (!is_due(session, coex) || !own.count(package))
            return;
        coex->selected = 0;
        seq_tell_mistake("Warning: a coexistence rule (coex.xml) matches " + package +
                         ", one of the suite's own packages: it is not removed");
    };
    for (int i = 0; session->rpm.p && i <= session->rpm.num; ++i) {
        rpm_item_t *item = &session->rpm.p[i];
        const char *name = rpm_get_tag(item, "NAME"), *version = rpm_get_tag(item, "VERSION"),
                   *release = rpm_get_tag(item, "RELEASE");
        if (name && version && release)
            spare(&item->coex, std::string(name) + "-" + version + "-" + release);
    }
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        nonrpm_item_t *item = &session->nonrpm.p[i];
        /* the file is NAME-VERSION-RELEASE.ARCH.rpm */
        std::string file = item->file ? item->file : "";
        for (const std::string &package : own)
            if (item->name && file.compare(0, package.size() + 1, package + ".") == 0 &&
                package.compare(0, strlen(item->name) + 1, std::string(item->name) + "-") == 0)
                spare(&item->coex, package);
    }
}

} // namespace

int coex_delete_product(session_t *session, bundle_t *bundle)
{
    if (!bundle) {
        error("coex_delete_product: product is null");
        return -1;
    }
    if (bundle->coex.status != 2) {
        error("coex_delete_product: product is not part of the coex mechanism, Skip it");
        return -1;
    }
    print_log("coex_delete_product: started");
    return uninstall_product(session, bundle);
}

/* The RPM package's removal; *why: rpm's own error line (and the holder
   of the lock it could not take). */
static int delete_rpm(session_t *session, rpm_item_t *item, std::string *why)
{
    if (!item) {
        error("coex_delete_rpm: rpm_item is null");
        return -1;
    }
    if (item->coex.status != 2) {
        error("coex_delete_rpm: product is not part of the coex mechanism, Skip it");
        return -1;
    }
    print_log("coex_delete_rpm: started");
    const char *dir = rpm_get_tag(item, "INSTPREFIXES");
    print_log("coex_delete_rpm: rpm name %s from directory %s", full_name(item).c_str(), dir ? dir : "(null)");
    int rc = rpm_uninstall_item(session, item);
    if (rc != 0 && why) {
        std::string said = rpm_last_error();
        *why = (item->coex.run && *item->coex.run ? std::string(item->coex.run) : std::string("rpm")) +
               " ended with status " + std::to_string(rc) +
               (said.empty() ? std::string(" (its messages are in the log)") : ": " + said);
    }
    print_log("coex_delete_rpm: finished");
    return rc;
}

int coex_delete_rpm(session_t *session, rpm_item_t *item)
{
    return delete_rpm(session, item, nullptr);
}

/* The non-RPM installation's removal, by the provider's own path (a
   failing %preun stops it there too); *why says what was kept and why. */
static int delete_nonrpm(session_t *session, nonrpm_item_t *item, std::string *why)
{
    if (!item) {
        error("coex_delete_nonrpm: product is null");
        return -1;
    }
    if (item->coex.status != 2) {
        error("coex_delete_nonrpm: product is not part of the coex mechanism, Skip it");
        return -1;
    }
    print_log("coex_delete_nonrpm: delete nonrpm product %s!%s from %s", item->name ? item->name : "",
              item->file ? item->file : "", item->dir ? item->dir : "");
    int rc = nonrpm_remove_item(session, item, false, why);
    if (rc != 0 && why && why->empty())
        *why = item->coex.run && *item->coex.run ? std::string(item->coex.run) + " failed" : "its removal failed";
    return rc;
}

int coex_delete_nonrpm(session_t *session, nonrpm_item_t *item)
{
    return delete_nonrpm(session, item, nullptr);
}

int coex_diag_act(session_t *session)
{
    if (!session) {
        print_log("coex_diag_act: started");
        error("coex_diag_act: session is null");
        return -1;
    }
    removal_texts texts{env_string(session, "uninstalling_currently_installed"),
                        env_string(session, "install_component_done"),
                        env_string(session, "install_component_failed"), env_has_value(session, "gui")};
    print_log("coex_diag_act: started");
    if (product_records_refused(session))
        return -1;
    spare_own_packages(session);
    group_announcer groups{session, texts, {}};
    size_t planned = 0;
    std::vector<nonrpm_item_t *> records; /* the non-RPM records that go */
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        if (ref.kind == COEX_KIND_BUNDLE ? is_due_bundle(session, static_cast<bundle_t *>(ref.item))
                                         : is_due(session, ref.coex)) {
            ++planned;
            if (ref.kind == COEX_KIND_NONRPM)
                records.push_back(static_cast<nonrpm_item_t *>(ref.item));
        }
    });
    /* nothing goes before what replaces it is in hand */
    if (planned > 0) {
        std::string why;
        if (!rask_ready_to_remove(session, static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT)),
                                  records, &why)) {
            error("coex_diag_act: %s", why.c_str());
            seq_fail_run(session, "Error: the conflicting software is not removed: " + why + "; " + log_details());
            return -1;
        }
    }
    close_watch watch{session, planned, 0, {}};

    print_log("coex_diag_act: go thru ZE products");
    for (int i = 0; session->db.bundles && i <= session->db.num; ++i) {
        bundle_t *b = &session->db.bundles[i];
        if (!is_due_bundle(session, b))
            continue;
        if (!watch.go_on())
            return -1;
        coex_item_ref ref{COEX_KIND_BUNDLE, i, &b->coex, b};
        print_log("coex_diag_act: delete ZE item");
        bool opens = groups.opens(session, ref);
        if (opens)
            groups.announce(ref);
        print_log("coex_diag_act: delete ZE item");
        if (coex_delete_product(session, b) != 0)
            error("coex_diag_act: can't delete product %s", coex_display_name(ref).c_str());
        else
            watch.note_removed(coex_display_name(ref));
        if (opens)
            groups.close(texts.done);
        b->coex.status = 1;
    }

    /* A removal is done only when its command succeeded: anything else stops
       the run before the products go in beside the conflicting software. */
    print_log("coex_diag_act: go thru RPM products");
    if (!remove_items(session, session->rpm.p, session->rpm.num, COEX_KIND_RPM, "RPM", groups, watch,
                      delete_rpm, [](rpm_item_t *item) { return full_name(item); }))
        return -1;
    print_log("coex_diag_act: go thru NONRPM products");
    if (!remove_items(session, session->nonrpm.p, session->nonrpm.num, COEX_KIND_NONRPM, "NONRPM", groups,
                      watch, delete_nonrpm,
                      [](nonrpm_item_t *item) { return std::string(item->name ? item->name : ""); }))
        return -1;
    /* a close confirmed during the last removal ends the run here too */
    if (planned > 0 && !watch.go_on())
        return -1;
    print_log("coex_diag_act: finished");
    return 0;
}

std::vector<std::string> coex_due_names(session_t *session)
{
    std::vector<std::string> names;
    if (!session)
        return names;
    /* each by the name its page gives it (a group of packages under one
       name is one line), the package's own name only where it has none */
    std::map<int, std::string> groups;
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        if (coex_is_group_member(session, ref) && ref.coex->first_in_group == 1)
            groups.emplace(ref.coex->group, coex_display_name(ref));
    });
    auto add = [&](const coex_item_ref &ref, const std::string &package) {
        auto group = coex_is_group_member(session, ref) ? groups.find(ref.coex->group) : groups.end();
        std::string name = group != groups.end() ? group->second : coex_display_name(ref);
        if (name.empty())
            name = package;
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        switch (ref.kind) {
        case COEX_KIND_BUNDLE:
            if (is_due_bundle(session, static_cast<bundle_t *>(ref.item)))
                add(ref, "");
            break;
        case COEX_KIND_RPM:
            if (is_due(session, ref.coex))
                add(ref, full_name(static_cast<rpm_item_t *>(ref.item)));
            break;
        case COEX_KIND_NONRPM:
            if (is_due(session, ref.coex)) {
                const char *name = static_cast<nonrpm_item_t *>(ref.item)->name;
                add(ref, name ? name : "");
            }
            break;
        }
    });
    return names;
}

std::string coex_summary_heading()
{
    return "Conflicting software, removed before the install";
}
