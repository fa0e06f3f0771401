/* Selection and dependency rules of the products list. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "download.h"
#include "env.h"
#include "log.h"
#include "product.h"
#include "rask.h"
#include "seq.h"
#include "session.h"
#include "utils.h"

/* What the rules read from properties, read once per operation. */
struct selection_facts {
    // The session whose properties were read; current() accepts these facts only for this same
    // session.
    session_t *session = nullptr;
    // Taken from get_rask_mode. The rules and logs here treat 0 as install, 1 as uninstall, 2 as
    // modify and 3 as repair.
    int mode = 0;
    // When COEX_DONE is "yes", of() no longer marks records named in PRODUCTS_TO_SKIP as listed,
    // so the skip list has no effect.
    bool coex_done = false;
    std::unordered_set<std::string> skip;        /* PRODUCTS_TO_SKIP entries */
    bool components_rule = false;                /* COMPONENTS set and not "ALL" */
    std::unordered_set<std::string> components;  /* its entries */
    bool defaults = false;                       /* it holds "DEFAULTS" */
    bool online = false;
    // It is 1 only for the value "yes" and 0 for any other value or when absent. It is -1 when
    // env_exists reports the property but env_string gives no value, and uninstall_condition then
    // returns -1.
    int full_uninstall = 0;                      /* -1: FULL_UNINSTALL without value */
    bool dep_info_present = false;
    // The DEP_INFO text as read at scope start. selection_dep_info appends lines to it and writes
    // the whole text back.
    std::string dep_info;
    // When the "silent" property exists, selection_dep_info appends nothing.
    bool silent = false;
    /* the components the install records name (RASK_RECORDED_COMPONENTS),
       when they name any: a repair puts back what no database holds */
    bool records_list = false;
    std::unordered_set<std::string> recorded;
    /* while the answer file's choice is applied, a dependency that only
       COMPONENTS leaves out is added to it */
    const char *growing = nullptr;

    /* The tests of a record that do not depend on its flags. */
    struct record_facts {
        bool listed = false;          /* named in PRODUCTS_TO_SKIP */
        bool unavailable = false;     /* its package file is missing */
        bool in_components = false;   /* named in COMPONENTS */
        bool component_named = false; /* a product: one of its components is */
        // Set once causes_of has written its log lines for the record, so each record is logged at
        // most once while these facts live.
        bool logged = false;
    };
    // A cache keyed by record address, filled by of() on first query and dropped with the facts.
    // Only tests that do not depend on the selected or installed flags are stored here.
    std::unordered_map<const void *, record_facts> records;
    /* the nodes of the products list in the slot, taken on first need */
    bool products_taken = false;
    // Addresses of the product nodes read from the session slot; is_product tests membership here.
    std::unordered_set<const void *> products;

    explicit selection_facts(session_t *s);
    // Returns the cached facts of the record, computing them on first call.
    record_facts &of(component_t *record);
    bool is_product(const component_t *record);
    bool has_installed_component(component_t *record);
    bool present(const component_t *record) const;
    void choose(component_t *record);
};

namespace {

// The facts of the innermost owning scope on this thread. A scope opened for another session saves
// this pointer and restores it when it ends, so scopes unwind in reverse order.
thread_local selection_facts *g_facts = nullptr;

// Splits with product_split_list. Duplicate entries collapse into one.
std::unordered_set<std::string> entry_set(const std::string &text)
{
    std::vector<std::string> entries = product_split_list(text);
    return std::unordered_set<std::string>(entries.begin(), entries.end());
}

/* The facts of the operation running on this thread for the session. */
selection_facts &current(session_t *session)
{
    // Every public entry point opens a selection_scope before reaching here. Calling current()
    // without one, or with facts of another session, trips the assertion.
    RASK_ASSERT(g_facts && g_facts->session == session, "selection scope");
    return *g_facts;
}

} // namespace

// All properties are read once here. Later changes to them during the scope are not seen, except
// COMPONENTS through choose() and DEP_INFO through selection_dep_info, which update these facts
// too.
selection_facts::selection_facts(session_t *s) : session(s)
{
    mode = get_rask_mode(s);
    coex_done = env_string(s, "COEX_DONE") == "yes";
    bool present = false;
    // PRODUCTS_TO_SKIP is parsed by product_skip_entries, not by the plain list splitter used for
    // COMPONENTS.
    std::string value = env_string(s, "PRODUCTS_TO_SKIP", &present);
    if (present) {
        std::vector<std::string> entries = product_skip_entries(value);
        skip.insert(entries.begin(), entries.end());
    }
    value = env_string(s, "COMPONENTS", &present);
    // An absent COMPONENTS or the value "ALL" sets no rule, and every record then counts as
    // chosen.
    if (present && value != "ALL") {
        components_rule = true;
        components = entry_set(value);
        // With DEFAULTS among the entries, a record whose selected flag is set counts as chosen
        // even when COMPONENTS does not name it.
        defaults = components.count("DEFAULTS") != 0;
    }
    online = env_string(s, "ONLINE_INSTALLER_MODE") == "1";
    value = env_string(s, "FULL_UNINSTALL", &present);
    if (present)
        full_uninstall = value == "yes" ? 1 : 0;
    else if (env_exists(s, "FULL_UNINSTALL"))
        full_uninstall = -1;
    // dep_info_present records whether DEP_INFO exists at all. selection_dep_info appends only
    // when it does.
    dep_info = env_string(s, "DEP_INFO", &dep_info_present);
    silent = env_exists(s, "silent") != 0;
    // records_list is true whenever the recorded-components property exists; the recorded set is
    // only filled in that case.
    value = env_string(s, kRecordedComponents, &records_list);
    if (records_list)
        recorded = entry_set(value);
}

/* Installed, as a repair counts it: a database holds it, or the install
   records name it (one erased by hand goes back). */
bool selection_facts::present(const component_t *record) const
{
    // Only a repair (mode 3) counts recorded names. For example, a record with installed 0 whose
    // abbr is in the recorded set counts as present in mode 3, so install_condition can select it
    // to be put back. In mode 2 the same record is not present.
    return record->installed || (mode == 3 && record->abbr && recorded.count(record->abbr));
}

selection_facts::record_facts &selection_facts::of(component_t *record)
{
    // A cached entry is returned as is; its values were fixed the first time the record was asked
    // about.
    auto found = records.find(record);
    if (found != records.end())
        return found->second;
    // operator[] inserts default facts, which are filled below. References into an unordered_map
    // stay valid when later inserts rehash it.
    record_facts &r = records[record];
    const char *abbr = record->abbr;
    if (!coex_done && skip.count(abbr))
        r.listed = true;
    if (components_rule) {
        r.in_components = components.count(abbr) != 0;
        // A product counts as named when any of its components' abbr is in COMPONENTS, so naming
        // one component draws its product in.
        if (is_product(record))
            FOR_COMPONENTS (c, reinterpret_cast<product_t *>(record))
                r.component_named = r.component_named || (c->abbr && components.count(c->abbr));
    }
    // An uninstall (mode 1) needs no package, so unavailable stays false there.
    if (mode != 1) {
        if (online) {
            /* only what the online package description lists can be fetched */
            r.unavailable = !record->nonrpm_product_code || !session->package_description ||
                            !get_file_t_by_file_name(session->package_description, record->nonrpm_product_code);
        } else {
            // Offline, the file rpm_file_dir + "/" + nonrpm_product_code must exist; for example,
            // dir "/media/rpms" and code "x.rpm" test "/media/rpms/x.rpm".
            r.unavailable = !record->rpm_file_dir || !record->nonrpm_product_code ||
                            !exists((std::string(record->rpm_file_dir) + "/" + record->nonrpm_product_code).c_str());
        }
    }
    return r;
}

bool selection_facts::is_product(const component_t *record)
{
    // A record with an owner is a component, never a product.
    if (record->owner)
        return false;
    // The product list is read from the session slot once per facts object, on the first call that
    // reaches here.
    if (!products_taken) {
        products_taken = true;
        FOR_PRODUCTS (p, static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT)))
            products.insert(p);
    }
    return products.count(record) != 0;
}

/* Names the record in COMPONENTS, the property and the facts alike, so that
   every later rule of the run takes it in. */
void selection_facts::choose(component_t *record)
{
    // Updates the facts as well as the property, since the facts were read before this change and
    // would otherwise miss it.
    components.insert(record->abbr);
    of(record).in_components = true;
    // The owner is marked as having a named component, just as the constructor's scan would have
    // marked it.
    if (record->owner)
        of(reinterpret_cast<component_t *>(record->owner)).component_named = true;
    std::string value = env_string(session, "COMPONENTS");
    // Entries are joined with ";". For example, "A;B" plus C gives "A;B;C", and an empty value
    // plus C gives "C".
    value += (value.empty() ? "" : ";") + std::string(record->abbr);
    env_set_string(session, "COMPONENTS", value.c_str());
}

/* Whether the record is a product of the list with at least one installed
   component. The flags are read at each call: the list build sets them while
   a scope lives. */
bool selection_facts::has_installed_component(component_t *record)
{
    // Records that are not products, which includes every component, have no components to count.
    if (!is_product(record))
        return false;
    // Uses present(), so in a repair a component named in the install records also counts as
    // installed.
    FOR_COMPONENTS (c, reinterpret_cast<product_t *>(record))
        if (present(c))
            return true;
    return false;
}

selection_scope::selection_scope(session_t *session)
{
    // A scope already open for this session on this thread is reused. Nested calls within one
    // operation therefore share one reading of the properties and one cache.
    if (g_facts && g_facts->session == session)
        return;
    // The outer facts, possibly of another session, are kept so the destructor can put them back.
    saved_ = g_facts;
    own_ = new selection_facts(session);
    g_facts = own_;
}

selection_scope::~selection_scope()
{
    if (!own_)
        return;
    // The pointer is restored before the facts are deleted, so g_facts never points at freed
    // facts.
    g_facts = saved_;
    delete own_;
}

int selection_mode(session_t *session)
{
    selection_scope scope(session);
    return current(session).mode;
}

void selection_dep_info(session_t *session, component_t *component)
{
    selection_scope scope(session);
    selection_facts &f = current(session);
    // No line is added when DEP_INFO was absent at scope start, for invisible components, or in a
    // silent run.
    if (!f.dep_info_present || component->invisible || f.silent)
        return;
    // The line names the arch group when the component has one, otherwise the component's own
    // name.
    std::string line = std::string(product_text(component->arch_group ? component->arch_group : component->name)) + "\n";
    /* the text stays within 4095 characters: later lines are left out */
    if (f.dep_info.size() + line.size() > 4095)
        return;
    f.dep_info += line;
    env_set_string(session, "DEP_INFO", f.dep_info.c_str());
}

/* ---- the three predicates ---- */

namespace {

/* Why a record takes no part in the run; none of them: it takes part. */
struct skip_causes {
    bool not_installed = false; /* an uninstall or repair, and not installed */
    bool listed = false;        /* PRODUCTS_TO_SKIP */
    bool not_chosen = false;    /* COMPONENTS leaves it out */
    bool unavailable = false;   /* its package cannot be had */
    bool product = false;       /* its product takes no part */
    bool product_beyond_choice = false; /* ... for a cause that COMPONENTS cannot change */
    bool product_unavailable = false;   /* ... for its package */
    // The product_beyond_choice and product_unavailable fields only refine product, so any() does
    // not test them.
    bool any() const { return not_installed || listed || not_chosen || unavailable || product; }
    // These are the causes that adding the record to COMPONENTS cannot remove. not_chosen is left
    // out, and a product cause counts only when the product's own cause was beyond choice.
    bool beyond_choice() const { return not_installed || listed || unavailable || product_beyond_choice; }
};

/* Of a package file that cannot be had: "is missing", or why it cannot
   be looked at (a folder on the way that cannot be entered, say). */
std::string package_file_trouble(const char *folder, const char *file)
{
    // The folder and file text are joined with "/" exactly as of() built the path it tested.
    std::string path = std::string(product_text(folder)) + "/" + product_text(file);
    struct stat st;
    // errno is read right after stat. When stat succeeds or reports ENOENT the text is "is
    // missing"; any other error is named by strerror.
    if (stat(path.c_str(), &st) == 0 || errno == ENOENT)
        return path + " is missing";
    return path + " cannot be read: " + strerror(errno);
}

/* The package mistake of a product that its package keeps out of the run:
   its components take no part either, which the user must hear of. */
void tell_product_unavailable(session_t *session, const selection_facts &f, const component_t *product)
{
    /* a description that could not be read was told as the error it is */
    if (f.online && !session->package_description)
        return;
    std::string why;
    // Online only the product code is needed, offline also the folder. For example, offline with a
    // code but no folder gives "it has no RPMFileDir", and with neither gives "it has no
    // RPMFileDir and no NONRPMProductCode".
    if (!product->nonrpm_product_code || (!f.online && !product->rpm_file_dir))
        why = std::string("it has no ") +
              (f.online || product->rpm_file_dir ? "NONRPMProductCode"
               : product->nonrpm_product_code    ? "RPMFileDir"
                                                 : "RPMFileDir and no NONRPMProductCode");
    else if (f.online)
        why = std::string("its package ") + product->nonrpm_product_code + " is not available for download";
    else
        why = "its package file " + package_file_trouble(product->rpm_file_dir, product->nonrpm_product_code);
    // The warning goes through seq_tell_mistake, so the user hears of it and not only the log.
    seq_tell_mistake("Warning: product " + std::string(product_text(product->name)) + " of " +
                     env_string(session, "MEDIA_CONFIG_FILE") + " takes no part in the run, nor do its components: " +
                     why);
}

// Computes every cause afresh at each call, because the selected and installed flags may have
// changed since the cached facts were taken.
skip_causes causes_of(session_t *session, component_t *record)
{
    skip_causes k;
    selection_facts &f = current(session);
    // A component inherits its product's causes. The recursion goes one level, since the product
    // itself has no owner.
    if (record->owner) {
        skip_causes owner = causes_of(session, reinterpret_cast<component_t *>(record->owner));
        k.product = owner.any();
        k.product_beyond_choice = owner.beyond_choice();
        k.product_unavailable = owner.unavailable;
    }
    // A record without abbr gets only causes inherited from its product, and no cached facts are
    // made for it.
    if (!record->abbr)
        return k;
    selection_facts::record_facts &r = f.of(record);
    bool product = !record->owner && f.is_product(record);
    /* a product installed in part takes part in a removal or repair of the
       components it has installed */
    auto some_installed = [&] { return f.present(record) || (product && f.has_installed_component(record)); };
    // Only an uninstall (1) or a repair (3) require the record, or one of a product's components,
    // to be installed.
    k.not_installed = (f.mode == 1 || f.mode == 3) && !some_installed();
    k.listed = r.listed;
    bool chosen_component = r.component_named;
    // With DEFAULTS, a product whose components COMPONENTS does not name still counts as chosen
    // when any component's selected flag is set.
    if (product && f.components_rule && f.defaults && !chosen_component)
        FOR_COMPONENTS (c, reinterpret_cast<product_t *>(record))
            chosen_component = chosen_component || c->selected;
    /* a product takes part when the run chooses one of its components */
    k.not_chosen = f.components_rule && !r.in_components && !(record->selected && f.defaults) && !chosen_component;
    /* a modify keeps what is installed without its package */
    k.unavailable = r.unavailable && !(f.mode == 2 && some_installed());
    // The log lines are written only on the first call per record while these facts live.
    if (!r.logged) {
        r.logged = true;
        const char *abbr = record->abbr;
        if (k.not_installed)
            print_log("is_skipped: component %s is skipped because it's not installed and we're in UNINSTALL/REPAIR mode",
                      abbr);
        if (k.listed)
            print_log("is_skipped: component %s is skipped because is in the skiplist", abbr);
        if (k.not_chosen)
            print_log("is_skipped: component %s is skipped because is not contained in COMPONENTS", abbr);
        if (k.unavailable && f.online)
            print_log("is_skipped: component %s is skipped because RPM %s is not available for download", abbr,
                      product_text(record->nonrpm_product_code));
        else if (k.unavailable)
            print_log("is_skipped: component %s is skipped because RPM %s/%s is not available", abbr,
                      product_text(record->rpm_file_dir), product_text(record->nonrpm_product_code));
        // Only for a product. Its components then carry the product cause and are not warned about
        // one by one.
        if (k.unavailable && product)
            tell_product_unavailable(session, f, record);
        if (k.product)
            print_log("is_skipped: component %s is skipped because its product %s is skipped", abbr,
                      product_text(record->owner->abbr));
    }
    return k;
}

} // namespace

int is_skipped(session_t *session, component_t *record)
{
    // A null record counts as skipped.
    if (!record)
        return 1;
    selection_scope scope(session);
    return causes_of(session, record).any() ? 1 : 0;
}

bool selection_is_chosen(session_t *session, component_t *record, bool *missing)
{
    // Cleared first, so every early return leaves it false.
    if (missing)
        *missing = false;
    if (!record || !record->abbr)
        return false;
    selection_scope scope(session);
    selection_facts &f = current(session);
    selection_facts::record_facts &r = f.of(record);
    /* the selection actions unselect what is installed or cannot be
       installed: without COMPONENTS every component of the suite counts */
    bool chosen = f.components_rule ? r.in_components || (record->selected && f.defaults) : true;
    skip_causes k = causes_of(session, record);
    // PRODUCTS_TO_SKIP removes the record here, before its package is looked at.
    if (!chosen || k.listed)
        return false;
    /* install and modify need the package of what is not installed yet,
       repair that of what is */
    bool needed = f.mode == 3 ? f.present(record) : f.mode != 1 && record->installed != 1;
    bool own_missing = needed && r.unavailable;
    /* of a product that takes no part, only a component whose own package
       is missing too is told as such */
    if (k.product && !(own_missing && k.product_unavailable))
        return false;
    if (missing)
        *missing = own_missing;
    return true;
}

// The first matching cause wins: the skip list, then a product cause beyond choice, then a missing
// package, then not installed, then a failed download. "it is not chosen" covers whatever remains.
std::string selection_skip_reason(session_t *session, component_t *record)
{
    selection_scope scope(session);
    selection_facts &f = current(session);
    skip_causes k = causes_of(session, record);
    if (k.listed)
        return "PRODUCTS_TO_SKIP leaves it out";
    if (k.product_beyond_choice)
        return "its product " + std::string(product_text(record->owner->name)) + " takes no part in the run";
    if (k.unavailable && f.online)
        return "its package " + std::string(product_text(record->nonrpm_product_code)) +
               " is not available for download";
    if (k.unavailable)
        return "its package file " + package_file_trouble(record->rpm_file_dir, record->nonrpm_product_code);
    if (k.not_installed)
        return "it is not installed";
    if (record->download_failed)
        return "its download failed";
    return "it is not chosen";
}

std::vector<std::string> selection_missing_packages(session_t *session, product_t *products)
{
    selection_scope scope(session);
    std::vector<std::string> lines;
    auto add = [&](component_t *record) {
        bool missing = false;
        // Only records that are chosen and whose own package is missing give a line, as "name:
        // reason".
        if (selection_is_chosen(session, record, &missing) && missing)
            lines.push_back(std::string(product_text(record->name)) + ": " + selection_skip_reason(session, record));
    };
    // Each product record is checked as well as each of its components.
    FOR_PRODUCTS (p, products) {
        add(reinterpret_cast<component_t *>(p));
        FOR_COMPONENTS (c, p)
            add(c);
    }
    return lines;
}

void selection_export_choice(session_t *session, product_t *products, bool removal_loop)
{
    selection_scope scope(session);
    int mode = current(session).mode;
    // The removal loop exports only in an uninstall or a modify, the install loop in every mode
    // but an uninstall. For example, removal_loop true in mode 0 returns at once.
    if (removal_loop ? mode != 1 && mode != 2 : mode == 1)
        return;
    // A record counts when the run acts on it. In an uninstall that means removal, in a repair
    // reinstallation, and in install or modify it must end up installed.
    auto taken = [&](component_t *record) {
        if (mode == 1)
            return uninstall_condition(session, record) == 1;
        if (mode == 3)
            return install_condition(session, record) == 1;
        /* installed by the loop, or installed and kept */
        return install_condition(session, record) == 1 ||
               (record->installed && uninstall_condition(session, record) == 0);
    };
    std::string list;
    auto add = [&](component_t *record) {
        // Each entry gets a leading ";", so the text reads like ";A;B", and it is empty when
        // nothing is taken.
        if (record->abbr && taken(record))
            list += std::string(";") + record->abbr;
    };
    FOR_PRODUCTS (p, products) {
        // A product with no components stands for itself. Otherwise only its components are
        // listed, never the product.
        if (!p->components.next) {
            add(reinterpret_cast<component_t *>(p));
            continue;
        }
        FOR_COMPONENTS (c, p)
            add(c);
    }
    print_log("selection_export_choice: PRODUCTS_ABBR_TO_INSTALL=%s", list.c_str());
    env_set_string(session, "PRODUCTS_ABBR_TO_INSTALL", list.c_str());
}

// Returns true only when the record was added to COMPONENTS. That happens only while a
// selection_growth is active, under a COMPONENTS rule, and for a record with abbr.
bool selection_grow_choice(session_t *session, component_t *record, const component_t *dependent)
{
    selection_scope scope(session);
    selection_facts &f = current(session);
    if (!f.growing || !f.components_rule || !record->abbr)
        return false;
    skip_causes k = causes_of(session, record);
    // Only a record kept out by COMPONENTS alone is added; one that takes part already, or is kept
    // out for another cause, is left as it is.
    if (!k.any() || k.beyond_choice())
        return false;
    // From here on the record counts as chosen for the rest of this scope and in the property.
    f.choose(record);
    // In an uninstall the record is added because something it needs is being removed. In other
    // modes it is added because dependent needs it.
    if (f.mode == 1) {
        /* an uninstall: record needs dependent, which goes */
        print_log("%s: component %s is added to COMPONENTS: it needs %s, which is removed", f.growing, record->abbr,
                  product_text(dependent->abbr));
        seq_tell_mistake("Warning: " + std::string(record->abbr) + " is added to COMPONENTS: it needs " +
                         product_text(dependent->abbr) + ", which is removed");
        return true;
    }
    print_log("%s: component %s is added to COMPONENTS: %s needs it", f.growing, record->abbr,
              product_text(dependent->abbr));
    seq_tell_mistake("Warning: " + std::string(record->abbr) + " is added to COMPONENTS: " +
                     product_text(dependent->abbr) + " needs it");
    return true;
}

// Only a repair gives entries. They are visible components that are present, have an abbr, and are
// kept out of the run only by choice, so the repair leaves them untouched.
std::vector<component_t *> selection_left_as_they_are(session_t *session, product_t *products)
{
    selection_scope scope(session);
    std::vector<component_t *> left;
    selection_facts &f = current(session);
    if (f.mode != 3)
        return left;
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            if (!f.present(c) || c->invisible || !c->abbr)
                continue;
            skip_causes k = causes_of(session, c);
            if (k.any() && !k.beyond_choice())
                left.push_back(c);
        }
    return left;
}

bool selection_records_list(session_t *session)
{
    selection_scope scope(session);
    return current(session).records_list;
}

bool selection_put_back(session_t *session, const component_t *record)
{
    selection_scope scope(session);
    selection_facts &f = current(session);
    // True for what a repair restores: counted present through the install records, though no
    // database reports it installed.
    return !record->installed && f.present(record);
}

// Whether the record keeps its state. An uninstall keeps what is neither ticked nor under a full
// uninstall, a modify keeps what is ticked unless a full uninstall is set, and install and repair
// keep everything.
bool selection_stays(session_t *session, const component_t *record)
{
    selection_scope scope(session);
    selection_facts &f = current(session);
    bool full = f.full_uninstall == 1;
    if (f.mode == 1)
        return !(record->selected || full);
    if (f.mode == 2)
        return record->selected && !full;
    return true;
}

// scope_ is initialised first, so the facts exist before current() is called here. Until
// destruction, selection_grow_choice may add to COMPONENTS and logs who as the caller.
selection_growth::selection_growth(session_t *session, const char *who) : scope_(session)
{
    current(session).growing = who;
    session_ = session;
}

selection_growth::~selection_growth()
{
    // Clears who while the scope member still holds the facts open.
    current(session_).growing = nullptr;
}

// Returns 1 when the run installs the record. A null or skipped record, and every record in an
// uninstall, give 0.
int install_condition(session_t *session, component_t *record)
{
    if (!record)
        return 0;
    selection_scope scope(session);
    if (is_skipped(session, record))
        return 0;
    switch (current(session).mode) {
    case 1:
        return 0;
    case 3:
        // A repair reinstalls only ticked records that are present and whose download did not
        // fail.
        return record->selected && current(session).present(record) && !record->download_failed ? 1 : 0;
    default:
        /* what a stopped run left half done (installed 2) is put in place again */
        return record->selected && record->installed != 1 && !record->download_failed ? 1 : 0;
    }
}

// Returns 1 when the run removes the record, 0 when not, and -1 when FULL_UNINSTALL exists without
// a value.
int uninstall_condition(session_t *session, component_t *record)
{
    if (!record)
        return 0;
    selection_scope scope(session);
    selection_facts &f = current(session);
    if (f.full_uninstall < 0) {
        print_log("%s: tmp_full_uninstall is null", "uninstall_condition");
        return -1;
    }
    bool full = f.full_uninstall == 1;
    // In an uninstall an installed record goes when ticked or under a full uninstall. In a modify
    // it goes when unticked or under a full uninstall. Install and repair remove nothing.
    if (f.mode == 1)
        return record->installed && (record->selected || full) ? 1 : 0;
    if (f.mode == 2)
        return record->installed && (!record->selected || full) ? 1 : 0;
    return 0;
}

/* ---- dependency texts ---- */

int product_number(const char *text)
{
    if (!text)
        return 0;
    // A text with no digits gives 0, and trailing text is ignored: "12abc" gives 12.
    long long v = strtoll(text, nullptr, 10);
    // Values outside the int range are clamped to its ends rather than wrapped.
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int)v;
}

dependency_block_t *parse_dependency_string(session_t *session, const char *text)
{
    print_log("parse_dependency_string: started with string '%s'", product_text(text));
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    if (!products) {
        print_log("parse_dependency_string: product list doesn't set");
        return nullptr;
    }
    // A zeroed head block is allocated; add_dependency_block receives its address, so it may
    // extend or replace it.
    auto *blocks = static_cast<dependency_block_t *>(calloc(1, sizeof(dependency_block_t)));
    if (!blocks) {
        error("%s: allocation of dep_blocks failed", "parse_dependency_string");
        return nullptr;
    }
    component_pointer_t *alternatives = nullptr;
    // Items are "product.component" id pairs. "|" separates alternatives and ";" ends a block; for
    // example, "3.2|4.1;5.7" gives a block of 3.2 or 4.1, then a block of 5.7.
    std::string all = product_text(text);
    size_t at = 0;
    for (;;) {
        size_t end = all.find_first_of(".;|", at);
        int p = product_number(all.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
        int c = 0;
        // Without a ".", the component id stays 0, and the item names no component.
        if (end != std::string::npos && all[end] == '.') {
            size_t from = end + 1;
            end = all.find_first_of(".;|", from);
            c = product_number(all.substr(from, end == std::string::npos ? std::string::npos : end - from).c_str());
        }
        print_log("parse_dependency_string: found dependency %d.%d", p, c);
        component_t *named = nullptr;
        // Both ids must be nonzero. A product-only id names nothing and is logged only when that
        // product is absent.
        if (p != 0 && c != 0) {
            product_t *product = get_product_by_dep_id(products, p);
            if (!product)
                print_log("parse_dependency_string: can not find product with id %d.", p);
            else if (!(named = get_component_by_dep_id(&product->components, c)))
                print_log("parse_dependency_string: can not find component with id %d for product with id %d.", c,
                          p);
        } else if (p != 0 && !get_product_by_dep_id(products, p)) {
            print_log("parse_dependency_string: can not find product with id %d. It is proper case.", p);
        }
        if (named) {
            // The head node is zeroed here, and add_component_pointer attaches each found
            // component to this list.
            if (!alternatives)
                alternatives = static_cast<component_pointer_t *>(calloc(1, sizeof(component_pointer_t)));
            if (alternatives)
                add_component_pointer(&alternatives, named);
            else
                error("%s: allocation of n failed", "add_component_pointer");
        }
        bool block_ends = end == std::string::npos || all[end] == ';';
        // A block ends at ";" or at the end of the text. It is made only when the list holds a
        // next node; otherwise the items since the last ";" give no block.
        if (block_ends && alternatives && alternatives->next) {
            dependency_block_t block = {};
            block.first = *alternatives;
            /* the block holds a copy of the first alternative */
            if (add_dependency_block(&blocks, &block))
                free(alternatives);
            alternatives = nullptr;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // Null is returned only without a product list or when the head allocation fails. A text that
    // names nothing still gives the head block.
    return blocks;
}

/* ---- selecting ---- */

namespace {

// A block counts as met when any alternative is ticked and takes part in the run.
bool block_satisfied(session_t *session, dependency_block_t *block)
{
    FOR_ALTERNATIVES (a, block)
        if (a->component && a->component->selected && !is_skipped(session, a->component))
            return true;
    return false;
}

// A record without owner gives 0.
int owner_dep_id(const component_t *c)
{
    return c->owner ? c->owner->dep_id : 0;
}

bool names(const component_pointer_t *a, const component_t *c)
{
    // Matches by the pair of dep ids rather than by address. An alternative pointing at another
    // record with the same ids still names c.
    return a->component && a->component->dep_id == c->dep_id && owner_dep_id(a->component) == owner_dep_id(c);
}

/* What selecting the component brings with it: an alternative of each of
   its blocks that nothing satisfies yet, and the mandatory components of
   its product (in an install, and in a modify of what is not installed). */
void select_needs(session_t *session, product_t *products, product_t *product, component_t *component, int mode)
{
    const char *name = product_text(component->name);
    FOR_BLOCKS (b, component) {
        if (block_satisfied(session, b))
            continue;
        FOR_ALTERNATIVES (a, b) {
            component_t *alt = a->component;
            if (!alt)
                continue;
            // A skipped alternative is used only when selection_grow_choice adds it to COMPONENTS.
            // Its flag is then cleared so the flip in select_found turns it to 1 and follows its
            // own needs. For example, selected 1 becomes 0, and select_unselect_records with state
            // 1 sets it back to 1.
            if (is_skipped(session, alt)) {
                if (!selection_grow_choice(session, alt, component))
                    continue;
                /* selected again below, with what it needs in turn */
                alt->selected = 0;
            } else if (alt->selected) {
                continue;
            }
            selection_dep_info(session, alt);
            product_t *owner = alt->owner;
            print_log("select_unselect_component: failed dependence for '%s' to '%s' (%d) of product '%s' (%d)",
                      name, product_text(alt->name), alt->dyn_id, owner ? product_text(owner->name) : "",
                      owner ? owner->dyn_id : 0);
            // An alternative without an owner product is logged but not selected.
            if (owner)
                select_unselect_records(session, products, owner, alt, 1);
        }
    }
    // In an install, or in a modify of a component not yet installed, every mandatory component of
    // the product is ticked directly, without following its dependencies.
    if (product && (mode == 0 || (mode == 2 && !component->installed))) {
        print_log("select_unselect_product_mandatory_components: started for product %s", product_text(product->name));
        for (component_t *m : product_mandatory_components(product)) {
            if (m->mandatory && m->selected != 1) {
                m->selected = 1;
                print_log("select_unselect_product_mandatory_components: select component '%s'",
                          product_text(m->name));
            }
        }
    }
}

/* Whether an uninstall removes the component: installed and ticked for
   removal. */
bool removed_by_uninstall(session_t *session, component_t *c)
{
    // Unlike uninstall_condition, this ignores FULL_UNINSTALL.
    return c->installed && c->selected && !is_skipped(session, c);
}

/* An uninstall removes the component (ticked), and with it every installed
   component that would be left without what it needs: an alternative of
   one of its blocks was installed, and none stays. */
void take_dependents(session_t *session, product_t *products, component_t *component)
{
    // For each installed dependent that is not already being removed, its blocks are checked
    // against what stays after the removals.
    for (component_t *d : product_dependents(products, owner_dep_id(component), component->dep_id)) {
        if (!d->installed || removed_by_uninstall(session, d))
            continue;
        bool broken = false;
        FOR_BLOCKS (b, d) {
            // A block breaks when it names the removed component and no alternative stays
            // installed. For example, with d needing A|B and both installed, removing A leaves B,
            // so d stays.
            bool named = false, stays = false;
            FOR_ALTERNATIVES (a, b) {
                named = named || names(a, component);
                stays = stays || (a->component && a->component->installed && !removed_by_uninstall(session, a->component));
            }
            broken = broken || (named && !stays);
        }
        if (!broken)
            continue;
        /* only COMPONENTS keeps it out: it joins the run's choice, said */
        if (is_skipped(session, d) && !selection_grow_choice(session, d, component))
            continue;
        selection_dep_info(session, d);
        print_log("select_unselect_component: %s needs %s, which is removed: it is removed too", product_text(d->name),
                  product_text(component->name));
        // Once ticked, d counts as removed_by_uninstall, so a later visit skips it, and cycles in
        // the dependencies end.
        d->selected = 1;
        take_dependents(session, products, d);
    }
}

/* Steps of select_unselect_component once both records are found. */
int select_found(session_t *session, product_t *products, product_t *product, component_t *component, int state)
{
    // Changes are made only in install (0) or modify (2).
    int mode = selection_mode(session);
    if (mode == 1 || mode == 3) {
        print_log("select_unselect_component: function is called in REPAIR or UNINSTALL mode. This should not "
                  "happen. Exiting...");
        return 0;
    }
    const char *name = product_text(component->name);
    // Skipped components, ones already in the requested state, and attempts to unselect a
    // mandatory component change nothing. Each of these returns 0.
    if (is_skipped(session, component)) {
        print_log("select_unselect_component: component '%s' is skipped", name);
        return 0;
    }
    if (component->selected == state) {
        print_log("select_unselect_component: component '%s' is already in state '%d'", name, state);
        return 0;
    }
    if (component->mandatory == 1 && state == 0) {
        print_log("select_unselect_component: component '%s' is mandatory. Can not unselect it. This case should "
                  "not happen.",
                  name);
        return 0;
    }
    print_log("select_unselect_component: change '%s' state from selected '%d' to '%d' ", name, component->selected,
              state);
    /* inverted before the dependencies are followed, so cycles end */
    component->selected = !component->selected;
    if (state) {
        select_needs(session, products, product, component, mode);
        return 0;
    }
    // On unselect, each selected, non-skipped dependent is unselected in turn when one of its
    // blocks names this component and has no other selected, non-skipped alternative.
    for (component_t *d : product_dependents(products, owner_dep_id(component), component->dep_id)) {
        if (!d->selected || is_skipped(session, d))
            continue;
        bool broken = false;
        FOR_BLOCKS (b, d) {
            bool named = false;
            FOR_ALTERNATIVES (a, b)
                named = named || names(a, component);
            if (named && !block_satisfied(session, b)) {
                broken = true;
                break;
            }
        }
        if (!broken)
            continue;
        selection_dep_info(session, d);
        print_log("select_unselect_component: failed dependence for %s to %s", name, product_text(d->name));
        // A dependent without an owner product is logged but stays selected.
        if (d->owner)
            select_unselect_records(session, products, d->owner, d, 0);
    }
    return 0;
}

} // namespace

int select_unselect_records(session_t *session, product_t *products, product_t *product, component_t *component,
                            int state)
{
    // Takes the records directly, with no lookup by dyn_id; the scope is opened by the calls
    // inside select_found.
    print_log("select_unselect_component: pid: %d, cid: %d", product->dyn_id, component->dyn_id);
    return select_found(session, products, product, component, state);
}

int select_unselect_component(session_t *session, product_t *products, int product_dyn_id, int component_dyn_id,
                              int state)
{
    print_log("select_unselect_component: pid: %d, cid: %d", product_dyn_id, component_dyn_id);
    selection_scope scope(session);
    int mode = selection_mode(session);
    if (mode == 1 || mode == 3) {
        print_log("select_unselect_component: function is called in REPAIR or UNINSTALL mode. This should not "
                  "happen. Exiting...");
        return 0;
    }
    // Returns -1 when the product or the component is not found, and 0 in every other case.
    product_t *product = get_product_by_dyn_id(products, product_dyn_id);
    if (!product) {
        print_log("select_unselect_component: can not find product with dyn_id %d", product_dyn_id);
        return -1;
    }
    component_t *component = get_component_by_dyn_id(&product->components, component_dyn_id);
    if (!component) {
        print_log("select_unselect_component: can not find component with dyn_id %d", component_dyn_id);
        return -1;
    }
    return select_found(session, products, product, component, state);
}

int is_component_required_for_another_component(product_t *products, int component_dep_id, int product_dep_id,
                                                int mode)
{
    print_log("is_component_required_for_another_component: started for component c_dep_id=%d p_dep_id=%d",
              component_dep_id, product_dep_id);
    bool required = false;
    for (component_t *d : product_dependents(products, product_dep_id, component_dep_id)) {
        // In mode 1 a dependent requires the component when it stays installed and unticked. In
        // other modes it requires it when it is selected; whether it is skipped is not checked.
        bool stays = mode == 1 ? d->installed && !d->selected : d->selected != 0;
        if (stays) {
            print_log("is_component_required_for_another_component: component is required for %s",
                      product_text(d->name));
            required = true;
        }
    }
    print_log("is_component_required_for_another_component: component is %srequired", required ? "" : "not ");
    return required ? 1 : 0;
}

// Returns 1 when any selected flag was changed by a path that records it, else 0. Unticking
// arch-group components when both arches are not selected is not counted as a change.
int unselect_invisible_non_mandatory_components_if_necessary(session_t *session, product_t *products)
{
    if (!session) {
        print_log("unselect_invisible_non_mandatory_components_if_necessary: session is NULL");
        return 0;
    }
    if (!products) {
        print_log("unselect_invisible_non_mandatory_components_if_necessary: product list is NULL");
        return 0;
    }
    print_log("unselect_invisible_non_mandatory_components_if_necessary: started");
    selection_scope scope(session);
    int mode = selection_mode(session);
    // In install or modify changes go through select_unselect_records so dependencies follow. In
    // other modes the flag is set directly.
    bool through_rules = mode == 0 || mode == 2;
    bool both_arch = env_string(session, "ARCH_32_SELECTED") == "1" && env_string(session, "ARCH_64_SELECTED") == "1";
    int changed = 0;
    FOR_PRODUCTS (p, products) {
        print_log("unselect_invisible_non_mandatory_components_if_necessary: started for product %s",
                  product_text(p->name));
        FOR_COMPONENTS (c, p) {
            if (!c->invisible)
                continue;
            // An invisible component without an arch group is considered only when it is not
            // mandatory and not skipped.
            if (!c->arch_group) {
                if (c->mandatory != 0 || is_skipped(session, c))
                    continue;
                // In an uninstall, an installed, unticked component that no staying component
                // needs is ticked for removal. In other modes a selected component that nothing
                // selected needs is unselected.
                if (mode == 1) {
                    if (!c->installed || c->selected ||
                        is_component_required_for_another_component(products, c->dep_id, p->dep_id, 1))
                        continue;
                    print_log("unselect_invisible_non_mandatory_components_if_necessary: %sselect invisible not used "
                              "component %s",
                              "", product_text(c->name));
                    c->selected = 1;
                } else {
                    if (!c->selected || is_component_required_for_another_component(products, c->dep_id, p->dep_id, mode))
                        continue;
                    print_log("unselect_invisible_non_mandatory_components_if_necessary: %sselect invisible not used "
                              "component %s",
                              "un", product_text(c->name));
                    if (through_rules)
                        select_unselect_records(session, products, p, c, 0);
                    else
                        c->selected = 0;
                }
                changed = 1;
                continue;
            }
            // Without both arches selected, every invisible arch-group component is unticked.
            if (!both_arch) {
                c->selected = 0;
                continue;
            }
            // With both arches selected, the invisible component follows each visible one of its
            // arch group whose flag differs. For example, visible v at 1 and invisible c at 0 make
            // c 1.
            FOR_COMPONENTS (v, p) {
                if (v->invisible || !v->arch_group || strcmp(v->arch_group, c->arch_group) != 0 ||
                    v->selected == c->selected || is_skipped(session, c) || is_skipped(session, v))
                    continue;
                print_log("unselect_invisible_non_mandatory_components_if_necessary: change %s selection to %d",
                          product_text(c->name), v->selected);
                if (through_rules)
                    select_unselect_records(session, products, p, c, v->selected);
                else
                    c->selected = v->selected;
                changed = 1;
            }
        }
    }
    print_log("unselect_invisible_non_mandatory_components_if_necessary: finished");
    return changed;
}

void unselect_invisible_until_stable(session_t *session, product_t *products)
{
    // At most one pass more than there are components, stopping at the first pass that changes
    // nothing.
    int passes = product_component_count(products) + 1;
    for (int i = 0; i < passes; ++i)
        if (!unselect_invisible_non_mandatory_components_if_necessary(session, products))
            return;
    warn("unselect_invisible_non_mandatory_components_if_necessary: the selection still changes after %d passes; "
         "it is left as it is",
         passes);
}

int select_unselect_product_if_necessary(product_t *products)
{
    if (!products) {
        print_log("select_unselect_product_if_necessary: product pointer is NULL");
        return -1;
    }
    print_log("select_unselect_product_if_necessary: started");
    FOR_PRODUCTS (p, products) {
        // Products without components keep their flag. Others are selected exactly when a visible
        // component has selected 1.
        if (!p->components.next)
            continue;
        int selected = 0;
        FOR_COMPONENTS (c, p)
            if (c->selected == 1 && !c->invisible)
                selected = 1;
        p->selected = selected;
    }
    return 0;
}

int select_unselect_product_mandatory_components(product_t *product, int state)
{
    if (!product) {
        print_log("select_product_mandatory_components: product pointer is NULL");
        return -1;
    }
    print_log("select_unselect_product_mandatory_components: started for product %s", product_text(product->name));
    for (component_t *m : product_mandatory_components(product)) {
        // Only components flagged mandatory are set; others are untouched.
        if (m->mandatory && m->selected != state) {
            m->selected = state;
            print_log("select_unselect_product_mandatory_components: select component '%s'", product_text(m->name));
        }
    }
    return 0;
}

int fix_dependencies(session_t *session, product_t *products)
{
    if (!session) {
        error("%s: session is null", "fix_dependencies");
        return -1;
    }
    if (!products) {
        error("%s: products_list is null", "fix_dependencies");
        return -1;
    }
    print_log("fix_dependencies: started");
    selection_scope scope(session);
    // Only install and modify follow needs, and only an uninstall follows dependents; a repair
    // changes nothing.
    int mode = selection_mode(session);
    /* the rules do not act in these modes. A component stays selected while
       what it needs is selected: cleared, one that only COMPONENTS'
       DEFAULTS takes in would be skipped */
    if (mode != 1 && mode != 3) {
        // Each ticked component that takes part pulls in what it needs, which can tick more
        // components.
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (c->selected && !is_skipped(session, c))
                    select_needs(session, products, p, c, mode);
    } else if (mode == 1) {
        /* an uninstall takes what needs what it removes */
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (removed_by_uninstall(session, c))
                    take_dependents(session, products, c);
    }
    print_log("fix_dependencies: finished");
    return 0;
}

int set_product_to_install_uninstall(session_t *session, product_t *products, int product_dyn_id, int state)
{
    print_log("set_product_to_install_uninstall: p_index is %d, type is %d", product_dyn_id, state);
    selection_scope scope(session);
    int mode = selection_mode(session);
    product_t *product = get_product_by_dyn_id(products, product_dyn_id);
    if (product) {
        // An invisible product keeps its own flag, though its components are still set.
        if (!product->invisible)
            product->selected = state;
        FOR_COMPONENTS (c, product) {
            // In an install, installed components are left as they are.
            if (mode == 0 && c->installed) {
                print_log("set_product_to_install_uninstall: skip component '%s' which is installed, because we are "
                          "in install mode",
                          product_text(c->name));
                continue;
            }
            // Mandatory components are set directly, since select_found refuses to unselect a
            // mandatory component.
            if (c->mandatory)
                c->selected = state;
            else if (!c->invisible)
                select_unselect_records(session, products, product, c, state);
        }
    }
    // The order matters: invisible components first follow the visible ones, then dependencies are
    // fixed, then product flags are derived from the final component flags, and the list is
    // written to the slot.
    unselect_invisible_until_stable(session, products);
    fix_dependencies(session, products);
    select_unselect_product_if_necessary(products);
    return products_to_slot(session, products);
}

int is_at_least_one_product_component_available(session_t *session, product_t *product)
{
    if (!session) {
        print_log("is_at_least_one_product_component_available: parameter session is NULL");
        return 0;
    }
    if (!product) {
        print_log("is_at_least_one_product_component_available: parameter product_pointer is NULL");
        return 0;
    }
    const char *pname = product_text(product->name);
    print_log("is_at_least_one_product_component_available: start for product '%s'", pname);
    selection_scope scope(session);
    FOR_COMPONENTS (c, product) {
        // Returns 1 at the first visible component that is not skipped.
        if (!is_skipped(session, c) && !c->invisible) {
            print_log("is_at_least_one_product_component_available: there is component '%s' for product '%s'",
                      product_text(c->name), pname);
            return 1;
        }
    }
    print_log("is_at_least_one_product_component_available: there are no components available for product '%s'",
              pname);
    return 0;
}

int is_full_install_uninstall_of_product(session_t *session, product_t *product)
{
    if (!session) {
        print_log("is_full_install_uninstall_of_product: parameter session is NULL");
        return 0;
    }
    if (!product) {
        print_log("is_full_install_uninstall_of_product: parameter product_pointer is NULL");
        return 0;
    }
    print_log("is_full_install_uninstall_of_product: start for product %s", product_text(product->name));
    selection_scope scope(session);
    int mode = selection_mode(session);
    // Bit 1 means a full install and bit 2 a full uninstall. Install starts as full in every mode
    // but an uninstall, and uninstall starts as full only in an uninstall or a modify.
    int full_install = mode == 1 ? 0 : 1;
    int full_uninstall = mode == 1 || mode == 2 ? 2 : 0;
    FOR_COMPONENTS (c, product) {
        bool skipped = is_skipped(session, c) != 0;
        bool clears_install = false, clears_uninstall = false;
        // In a modify, a non-skipped unticked component rules out a full install, and a ticked
        // installed one rules out a full uninstall. In an uninstall, an unticked installed
        // component rules out a full uninstall even when it is skipped.
        if (mode == 2 && !skipped) {
            clears_install = !c->selected;
            clears_uninstall = c->selected && c->installed;
        } else if (mode == 1) {
            clears_uninstall = !c->selected && c->installed;
        } else if ((mode == 0 || mode == 3) && !skipped) {
            clears_install = !c->selected;
        }
        if (clears_install) {
            full_install = 0;
            print_log("is_full_install_uninstall_of_product: not full install because of component %s",
                      product_text(c->name));
        }
        if (clears_uninstall) {
            full_uninstall = 0;
            print_log("is_full_install_uninstall_of_product: not full uninstall because of component %s",
                      product_text(c->name));
        }
    }
    print_log("is_full_install_uninstall_of_product: finished with full uninstall=%d and full install=%d",
              full_uninstall, full_install);
    // For example, in a modify where every non-skipped component is ticked and none is installed,
    // neither flag is cleared, so 1 + 2 = 3.
    return full_uninstall + full_install;
}

int is_full_install_of_product(session_t *session, product_t *product)
{
    // Masks out bit 1: nonzero exactly when the product counts as fully installed.
    return is_full_install_uninstall_of_product(session, product) & 1;
}

int is_full_uninstall_of_product(session_t *session, product_t *product)
{
    // Masks out bit 2, so the result is 2 or 0 rather than 1 or 0.
    return is_full_install_uninstall_of_product(session, product) & 2;
}
