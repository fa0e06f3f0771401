/* The selection actions: numbering for display, the answer file's choice,
   everything available, and whether anything is left to do. */
#include <string.h>

#include "env.h"
#include "log.h"
#include "product.h"
#include "rask.h"
#include "rask_install.h"
#include "seq.h"
#include "session.h"

namespace {

const char *selected_word(int selected)
{
    return selected ? "selected" : "not selected";
}

/* Negative numbers for skipped records, the others numbered without gaps. */
template <class Node> void renumber(Node *record, bool skipped, int &shift, bool &seen, int &last_skipped)
{
    if (skipped) {
        record->dyn_id = -record->dyn_id;
        record->selected = 0;
        last_skipped = record->id;
        seen = true;
        --shift;
    } else if (seen && last_skipped < record->id) {
        record->dyn_id += shift;
    }
}

/* The display numbers: what takes part numbered 1, 2, 3 ... without gaps,
   skipped items negative. Tells whether every item that takes part is
   mandatory, and whether every visible component that takes part is
   installed. */
void number_for_display(session_t *session, product_t *products, bool &all_mandatory, bool &all_installed)
{
    selection_scope scope(session);
    FOR_PRODUCTS (p, products) {
        p->dyn_id = p->id;
        FOR_COMPONENTS (c, p)
            c->dyn_id = c->id;
    }
    all_mandatory = true;
    all_installed = true;
    int shift = 0, last_skipped = 0;
    bool seen = false;
    FOR_PRODUCTS (p, products) {
        bool skipped = is_skipped(session, (component_t *)p);
        renumber(p, skipped, shift, seen, last_skipped);
        if (!skipped && p->mandatory == 0)
            all_mandatory = false;
        int cshift = 0, clast = 0;
        bool cseen = false;
        FOR_COMPONENTS (c, p) {
            bool cskipped = is_skipped(session, c);
            renumber(c, cskipped, cshift, cseen, clast);
            if (!cskipped && c->mandatory == 0)
                all_mandatory = false;
            if (!cskipped && !c->invisible && !c->installed)
                all_installed = false;
        }
    }
    product_index_renumbered(products);
}

int reindex(session_t *session)
{
    print_log("rask_reindex_products_list: start");
    product_t *products = products_from_slot(session, "rask_reindex_products_list");
    if (!products)
        return -1;
    print_log("RASK_PACKAGE_PARTIAL_INSTALL=%s", env_string(session, "RASK_PACKAGE_PARTIAL_INSTALL").c_str());
    selection_scope scope(session);
    int mode = selection_mode(session);
    bool all_mandatory = true, all_installed = true;
    number_for_display(session, products, all_mandatory, all_installed);
    if (mode == 0 || mode == 2) {
        FOR_PRODUCTS (p, products) {
            if (!p->components.next) {
                if (!p->installed)
                    p->selected = 0;
                continue;
            }
            bool some_installed = false;
            FOR_COMPONENTS (c, p) {
                if (c->installed) {
                    c->selected = 1;
                    some_installed = true;
                    print_log("rask_reindex_products_list: component %s is installed thus selected",
                              product_text(c->name));
                } else if (mode == 2) {
                    c->selected = 0;
                    print_log("rask_reindex_products_list: component %s is not installed thus unselected",
                              product_text(c->name));
                }
            }
            if (some_installed) {
                p->selected = 1;
                print_log("rask_reindex_products_list: product %s: some components are installed thus product is "
                          "selected",
                          product_text(p->name));
            }
        }
    }
    int n = count_products(session, products);
    print_log("rask_reindex_products_list: products to install/uninstall %d", n);
    int components = 0;
    if (n == 1) {
        components = count_components(session, products, 1);
        print_log("rask_reindex_products_list: one product to install/uninstall, number of components %d",
                  components);
        if (components > 0) {
            print_log("rask_reindex_products_list: one product to install/uninstall with components");
            env_set_string(session, "P_INDEX", "1");
            env_set_string(session, "C_INDEX", "-1");
        }
    } else {
        print_log("rask_reindex_products_list: suit install");
        env_set_string(session, "P_INDEX", "-1");
        env_set_string(session, "C_INDEX", "-1");
    }
    products_to_slot(session, products);
    if (all_installed) {
        print_log("rask_reindex_products_list: all available components already installed");
        env_set_string(session, "RASK_PACKAGE_ALREADY_INSTALLED", "yes");
    }
    if (n == 1 && components <= 1) {
        print_log("rask_reindex_products_list: we have 1 solid product or 1 product with 1 component");
        set_all_products_to_install_uninstall(session, products);
        env_set_string(session, "TSD_TODO", "finish");
        print_log("rask_reindex_products_list: set TSD_TODO=finish");
        env_set_string(session, "TSD_HIDE", "yes");
        print_log("rask_reindex_products_list: set TSD_HIDE=yes");
    }
    if (mode == 0 && all_mandatory) {
        print_log("rask_reindex_products_list: all products/components are mandatories");
        env_set_string(session, "TSD_HIDE", "yes");
    }
    if (mode != 1)
        rask_calculate_require_disk_space(session);
    print_log("rask_reindex_products_list: finish");
    return 0;
}

/* Refuses the run's choice with the line: the loops change nothing
   should the wizard go on, and a page or summary shown all the same lists
   nothing to do. COMPONENTS goes, as no rule may take it in (a modify
   would remove everything that it does not name); a modify keeps what is
   installed, the other modes choose nothing. */
int refuse_choice(session_t *session, product_t *products, const std::string &line)
{
    env_remove(session, "COMPONENTS");
    bool modify = selection_mode(session) == 2;
    /* numbered again without COMPONENTS: the tree and the summary read the
       same list */
    bool all_mandatory = true, all_installed = true;
    number_for_display(session, products, all_mandatory, all_installed);
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            c->selected = modify && c->installed ? 1 : 0;
    select_unselect_product_if_necessary(products);
    products_to_slot(session, products);
    product_refuse_changes(session, line);
    return -1;
}

/* Whether the component is there once the loops are done. */
bool present_after_run(session_t *session, component_t *c)
{
    return install_condition(session, c) != 0 || (c->installed && uninstall_condition(session, c) == 0);
}

std::string abbr_or_name(const component_t *c)
{
    return product_text(c->abbr ? c->abbr : c->name);
}

/* The first component that the run would leave without what it needs
   (it installs the component, or removes what an installed one needs):
   "X needs Y, which ..." for the refusal, or "". What was missing before
   the run is not its doing. */
std::string unmet_dependency(session_t *session, product_t *products)
{
    selection_scope scope(session);
    int mode = selection_mode(session);
    /* the rules choose only what an install or a modify does */
    if (mode != 0 && mode != 2)
        return "";
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            bool installs = install_condition(session, c) != 0;
            if (!installs && !(c->installed && uninstall_condition(session, c) == 0))
                continue;
            FOR_BLOCKS (b, c) {
                bool met = false, was_met = false;
                std::string needed;
                component_t *first = nullptr;
                FOR_ALTERNATIVES (a, b) {
                    if (!a->component)
                        continue;
                    met = met || present_after_run(session, a->component);
                    was_met = was_met || a->component->installed;
                    needed += (needed.empty() ? "" : ", ") + abbr_or_name(a->component);
                    first = first ? first : a->component;
                }
                if (met || !first || (!installs && !was_met))
                    continue;
                bool one = needed == abbr_or_name(first);
                return abbr_or_name(c) + " needs " + (one ? "" : "one of ") + needed + ", which this run cannot " +
                       (first->installed ? "keep" : "install") + ": " +
                       (one ? "" : abbr_or_name(first) + ": ") + selection_skip_reason(session, first);
            }
        }
    return "";
}

int select_chosen(session_t *session)
{
    print_log("rask_select_chosen_products: start");
    product_t *products = products_from_slot(session, "rask_select_chosen_products");
    if (!products)
        return -1;
    /* a mistyped name would quietly drop the component it meant (and a
       modify would remove it) */
    std::string unknown = product_unknown_components(session, products);
    if (!unknown.empty())
        return refuse_choice(session, products,
                             "Error: COMPONENTS names what the suite does not have: " + unknown +
                                 "; nothing is selected by it");
    std::string asked = env_string(session, "COMPONENTS");
    {
        /* the choice goes through the dependency rule of the pages: what a
           chosen component needs is chosen with it, and added to
           COMPONENTS when that alone leaves it out */
        selection_growth growth(session, "rask_select_chosen_products");
        bool by_components = env_exists(session, "COMPONENTS") != 0;
        FOR_PRODUCTS (p, products) {
            p->selected = is_skipped(session, (component_t *)p) ? 0 : 1;
            FOR_COMPONENTS (c, p) {
                bool skipped = is_skipped(session, c);
                if (by_components) {
                    c->selected = skipped ? 0 : 1;
                    print_log("rask_select_chosen_products: component %s is %s according to COMPONENTS",
                              product_text(c->name), c->selected ? "selected" : "unselected");
                } else {
                    c->selected = c->selected && !skipped ? 1 : 0;
                    print_log("rask_select_chosen_products: component %s is %s", product_text(c->name),
                              selected_word(c->selected));
                }
            }
        }
        fix_dependencies(session, products);
    }
    if (env_string(session, "COMPONENTS") != asked) {
        /* what was added takes part: the pages number it */
        bool all_mandatory = true, all_installed = true;
        number_for_display(session, products, all_mandatory, all_installed);
        FOR_PRODUCTS (p, products)
            if (!is_skipped(session, (component_t *)p))
                p->selected = 1;
    }
    /* a repair takes the installed set: COMPONENTS narrows it, said */
    std::string left;
    for (component_t *c : selection_left_as_they_are(session, products))
        left += (left.empty() ? "" : ", ") + abbr_or_name(c);
    /* one that names only what is not installed repairs nothing: one line */
    if (selection_mode(session) == 3 && env_exists(session, "COMPONENTS")) {
        selection_scope scope(session);
        const std::string named = ";" + env_string(session, "COMPONENTS") + ";";
        bool repairs = false;
        std::string absent;
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p) {
                repairs = repairs || install_condition(session, c) == 1;
                if (c->abbr && !c->installed && named.find(";" + std::string(c->abbr) + ";") != std::string::npos)
                    absent += (absent.empty() ? "" : ", ") + abbr_or_name(c);
            }
        /* (a folder without the suite is refused as such by the loops) */
        if (!repairs && !absent.empty() && !left.empty())
            return refuse_choice(session, products,
                                 "Error: nothing to repair: COMPONENTS names only what is not installed: " + absent +
                                     "; installed and left as they are: " + left);
    }
    if (!left.empty())
        seq_tell_mistake("Warning: COMPONENTS narrows the repair; installed and left as they are: " + left);
    std::string unmet = unmet_dependency(session, products);
    if (!unmet.empty())
        return refuse_choice(session, products, "Error: " + unmet + "; nothing is installed or removed");
    /* a modify that can add nothing of what it was asked to add does
       nothing, whatever it would remove: the same end whether the edition
       or COMPONENTS asked */
    if (selection_mode(session) == 2) {
        bool adds = false;
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                adds = adds || install_condition(session, c) == 1;
        std::string missing = adds ? "" : rask_missing_packages(session, products);
        if (!missing.empty())
            return refuse_choice(session, products,
                                 "Error: nothing to modify: the package files of the chosen components are missing: " +
                                     missing);
    }
    products_to_slot(session, products);
    print_log("rask_select_chosen_products: finish");
    return 0;
}

int select_all_available(session_t *session)
{
    print_log("rask_select_all_available_products: start");
    product_t *products = products_from_slot(session, "rask_select_all_available_products");
    if (!products)
        return -1;
    selection_scope scope(session);
    bool install = selection_mode(session) == 0;
    FOR_PRODUCTS (p, products) {
        bool available = !is_skipped(session, (component_t *)p) && !p->installed;
        p->selected = available == install ? 1 : 0;
        FOR_COMPONENTS (c, p) {
            /* what a repair puts back counts as installed */
            bool c_available = !is_skipped(session, c) && !c->installed && !selection_put_back(session, c);
            if (!install)
                c->selected = c_available ? 0 : 1;
            else if (!c_available)
                c->selected = 0;
            else if (c->selected)
                p->selected = 1;
            print_log("rask_select_all_available_products: component %s is %s", product_text(c->name),
                      selected_word(c->selected));
        }
        print_log("rask_select_all_available_products: product %s is %s", product_text(p->name),
                  selected_word(p->selected));
    }
    print_log("rask_select_all_available_products: finish");
    return 0;
}

int list_empty(session_t *session)
{
    print_log("rask_is_component_list_empty: start");
    product_t *products = products_from_slot(session, "rask_is_component_list_empty");
    if (!products)
        return -1;
    env_set_string(session, "IS_COMPONENT_LIST_EMPTY", "");
    if (is_component_list_empty(session, products)) {
        print_log("rask_is_component_list_empty: empty component list");
        env_set_string(session, "IS_COMPONENT_LIST_EMPTY", "yes");
    }
    print_log("rask_is_component_list_empty: finish");
    return 0;
}

} // namespace

bool product_open_choice(session_t *session, product_t *products)
{
    if (!products || !product_refusal(session).empty())
        return false;
    const int mode = selection_mode(session);
    bool present = false;
    const std::string value = env_string(session, "COMPONENTS", &present);
    if ((mode != 0 && mode != 2) || !present || value == "ALL")
        return false;
    print_log("product_open_choice: the choice of COMPONENTS=%s becomes the ticks of the whole suite", value.c_str());
    {
        /* what COMPONENTS leaves out is not chosen (a modify removes what
           of it is installed, as before): it is listed unticked */
        selection_scope scope(session);
        FOR_PRODUCTS (p, products) {
            if (is_skipped(session, (component_t *)p))
                p->selected = 0;
            FOR_COMPONENTS (c, p)
                if (is_skipped(session, c))
                    c->selected = 0;
        }
    }
    env_set_string(session, "COMPONENTS", "ALL");
    bool all_mandatory = true, all_installed = true;
    number_for_display(session, products, all_mandatory, all_installed);
    select_unselect_product_if_necessary(products);
    /* the whole suite is what "everything installed" speaks of now */
    if (all_installed)
        env_set_string(session, "RASK_PACKAGE_ALREADY_INSTALLED", "yes");
    else
        env_remove(session, "RASK_PACKAGE_ALREADY_INSTALLED");
    products_to_slot(session, products);
    return true;
}

/* The entries of COMPONENTS that name no product or component of the
   list, joined by ", " (the keywords ALL and DEFAULTS are names too). */
std::string product_unknown_components(session_t *session, product_t *products)
{
    bool present = false;
    std::string value = env_string(session, "COMPONENTS", &present);
    if (!present)
        return "";
    std::string unknown;
    for (const std::string &entry : product_split_list(value)) {
        bool known = entry == "ALL" || entry == "DEFAULTS";
        FOR_PRODUCTS (p, products) {
            known = known || (p->abbr && entry == p->abbr);
            FOR_COMPONENTS (c, p)
                known = known || (c->abbr && entry == c->abbr);
        }
        if (!known)
            unknown += (unknown.empty() ? "" : ", ") + entry;
    }
    return unknown;
}

int rask_reindex_products_list(session_t *session)
{
    return product_action("rask_reindex_products_list", [&] { return reindex(session); });
}

int rask_select_chosen_products(session_t *session)
{
    return product_action("rask_select_chosen_products", [&] { return select_chosen(session); });
}

int rask_select_all_available_products(session_t *session)
{
    return product_action("rask_select_all_available_products", [&] { return select_all_available(session); });
}

int rask_is_component_list_empty(session_t *session)
{
    return product_action("rask_is_component_list_empty", [&] { return list_empty(session); });
}

int is_component_list_empty(session_t *session, product_t *products)
{
    selection_scope scope(session);
    auto work = [&](component_t *c) {
        return install_condition(session, c) != 0 || uninstall_condition(session, c) != 0;
    };
    FOR_PRODUCTS (p, products) {
        if (!p->components.next) {
            if (!p->invisible && work((component_t *)p))
                return 0;
            continue;
        }
        FOR_COMPONENTS (c, p)
            if ((!c->invisible || c->arch_group) && work(c))
                return 0;
    }
    return 1;
}

void set_all_products_to_install_uninstall(session_t *session, product_t *products)
{
    print_log("set_all_products_to_install_uninstall: started");
    selection_scope scope(session);
    int install = selection_mode(session) == 0 ? 1 : 0;
    FOR_PRODUCTS (p, products) {
        if (is_skipped(session, (component_t *)p))
            continue;
        p->selected = p->installed ? !install : install;
        print_log("set_all_products_to_install_uninstall: product %s is %s", product_text(p->name),
                  selected_word(p->selected));
        FOR_COMPONENTS (c, p) {
            if (is_skipped(session, c))
                continue;
            if (c->installed) {
                c->selected = !install;
            } else {
                c->selected = install;
                p->selected = install;
            }
            print_log("set_all_products_to_install_uninstall: component %s is %s", product_text(c->name),
                      selected_word(c->selected));
        }
    }
    products_to_slot(session, products);
    print_log("set_all_products_to_install_uninstall: finished");
}

int is_uninstall_repair_mode(session_t *session)
{
    int mode = get_rask_mode(session);
    return mode == 1 || mode == 3 ? 1 : 0;
}

int is_modify_mode(session_t *session)
{
    return get_rask_mode(session) == 2 ? 1 : 0;
}
