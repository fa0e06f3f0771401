#ifndef RASK_SRC_PRODUCT_H
#define RASK_SRC_PRODUCT_H

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "log.h"
#include "rask/product.h"
/* the loops stop between two items on a signal (stoppable_loop) */
#include "startup.h"

/* Walks of the real nodes of a list (the sentinel has no next). */
#define FOR_PRODUCTS(p, head) for (product_t *p = (head); p && p->next; p = p->next)
#define FOR_COMPONENTS(c, product) for (component_t *c = &(product)->components; c->next; c = c->next)
#define FOR_BLOCKS(b, component) for (dependency_block_t *b = (component)->dep_blocks; b && b->next; b = b->next)
#define FOR_ALTERNATIVES(a, block) for (component_pointer_t *a = &(block)->first; a->next; a = a->next)

/* The products list in the session's slot, or null after logging
   "<who>: product list doesn't set" (or "<who>: products_list is null" when
   null_wording is set, the wording some actions use). */
product_t *products_from_slot(session_t *session, const char *who, bool null_wording = false);
/* Stores the head again in the slot; 0 or -1. */
int products_to_slot(session_t *session, product_t *products);

/* sort_components and sort_products for lists the caller owns alone: the
   old node shells are released (their texts live on in the copies). */
void product_sort_owned(component_t **list);
void product_sort_owned(product_t **list);

/* Releases what a record owns: its texts, its layer lists and its
   dependency blocks (for a product, its own fields only). */
void product_record_release(component_t *record);
/* Releases a component list of heap nodes, sentinel included. */
void product_components_release(component_t *list);
/* Releases a whole products list built by rask_init_products_list. Only for
   a list nobody else can reach (a test, a benchmark, a fuzz run): the
   engine's list lives until the process ends. */
void product_list_release(product_t *products);

/* ---- private lookups (an index per list head, built on first use) ---- */
/* Drops the display-number lookups of the list and of every component list
   (after a renumbering). */
void product_index_renumbered(product_t *products);
/* Frees every lookup of the list and of its component lists, for a list
   whose nodes its maker frees itself (a test's). */
void product_index_release(product_t *products);
/* The components whose dependency blocks name the component (dep_id) of the
   product (dep_id), in list order, each once. */
const std::vector<component_t *> &product_dependents(product_t *products, int product_dep_id, int component_dep_id);
/* The items in an order where each comes after every item of the list
   that depends on it (dependents_first: a removal) or that it depends on
   (an install), else in their own order; a cycle is cut where it closes. */
std::vector<component_t *> product_dependency_order(const std::vector<component_t *> &items, bool dependents_first);
/* The components of the product with a non-zero mandatory, in list order. */
const std::vector<component_t *> &product_mandatory_components(product_t *product);
/* Number of components over all products. */
int product_component_count(product_t *products);

/*
 * The facts the selection rules read from properties, read once for an
 * operation instead of once per record: while a scope lives on a thread,
 * is_skipped, install_condition and uninstall_condition use them, and a
 * record's file test and list memberships are made once. Scopes nest; the
 * outermost for a session reads the properties. Properties that change what
 * is skipped must not change while a scope lives.
 */
class selection_scope {
  public:
    explicit selection_scope(session_t *session);
    ~selection_scope();
    selection_scope(const selection_scope &) = delete;
    selection_scope &operator=(const selection_scope &) = delete;

  private:
    struct selection_facts *own_ = nullptr;
    struct selection_facts *saved_ = nullptr;
};

/* Whether the run's choice takes in the component: named in COMPONENTS
   (every component when it is not set) and not left out by
   PRODUCTS_TO_SKIP. *missing (when given)
   tells whether it is chosen but its package file is missing, so that an
   install or repair that needs it passes it over. */
bool selection_is_chosen(session_t *session, component_t *record, bool *missing = nullptr);

/* Why the record takes no part in the run, for a user's line: the first
   cause that naming it in COMPONENTS would not change ("its package file
   ... is missing"). */
std::string selection_skip_reason(session_t *session, component_t *record);

/* The entries of COMPONENTS that name no product or component of the
   list, joined by ", " (the keywords ALL and DEFAULTS are names too); ""
   when it names none or is not set. */
std::string product_unknown_components(session_t *session, product_t *products);

/* The chosen products and components that the run passes over as their
   package file is missing (or cannot be read), one "Name: its package file
   ... is missing" each, as the pages show them beside the words of the
   console and silent runs. */
std::vector<std::string> selection_missing_packages(session_t *session, product_t *products);

/* Sets PRODUCTS_ABBR_TO_INSTALL (";abbr" for each), which the answer file
   writes as COMPONENTS, to the run's choice as a loop is about to carry it
   out, so that a replay chooses the same: what an install or a modify
   leaves installed, what a repair repairs, what an uninstall removes. The
   removal loop sets it for an uninstall and a modify, the install loop for
   every mode but an uninstall (the removal before it has changed what an
   uninstall would name). */
void selection_export_choice(session_t *session, product_t *products, bool removal_loop);

/* While one lives on a thread, the answer file's choice is being applied
   (who names the action for the log): a dependency that the dependency
   rule would select, but that only COMPONENTS leaves out, is added to
   COMPONENTS and so takes part from then on, for every rule of the run. */
class selection_growth {
  public:
    selection_growth(session_t *session, const char *who);
    ~selection_growth();
    selection_growth(const selection_growth &) = delete;
    selection_growth &operator=(const selection_growth &) = delete;

  private:
    selection_scope scope_;
    session_t *session_;
};
/* Adds the record to the run's choice for the dependent that needs it (in
   an uninstall: for the removed component that the record needs), and
   says so on standard error, when a growth lives and COMPONENTS is all
   that keeps the record out; false otherwise. */
bool selection_grow_choice(session_t *session, component_t *record, const component_t *dependent);

/* The visible installed components that a repair leaves as they are
   because COMPONENTS does not name them (nothing else keeps them out), in
   list order; empty outside a repair. */
std::vector<component_t *> selection_left_as_they_are(session_t *session, product_t *products);

/* The property that holds the components the install records name
   (";abbr" for each), set when the records name them. */
constexpr char kRecordedComponents[] = "RASK_RECORDED_COMPONENTS";

/* Whether the install records name the components the suite has installed
   (old records do not: a repair then takes what the databases hold). */
bool selection_records_list(session_t *session);
/* Whether a repair puts the component back: the records name it and no
   database holds it (its package was erased by hand). */
bool selection_put_back(session_t *session, const component_t *record);
/* Whether the run leaves the component in the suite: an install and a
   repair leave every one, a modify what it chooses, an uninstall what it
   does not remove. */
bool selection_stays(session_t *session, const component_t *record);

/* The mode of the running scope (get_rask_mode without a property read). */
int selection_mode(session_t *session);
/* Adds the DEP_INFO line of a component that a rule changed. */
void selection_dep_info(session_t *session, component_t *component);

/* select_unselect_component on records already found. */
int select_unselect_records(session_t *session, product_t *products, product_t *product, component_t *component,
                            int state);
/* Repeats the invisible-component pass until it changes nothing, at most
   once per component and once more: two visible variants of one
   architecture group in different states would otherwise swap the hidden
   one's state for ever. */
void unselect_invisible_until_stable(session_t *session, product_t *products);

/* Whether a modify removes the component: installed and to be removed,
   whatever the skip rules say (a component that the run's COMPONENTS leaves
   out is removed all the same). False outside a modify. */
bool product_modify_removes(session_t *session, component_t *component);
/* The visible components that a modify removes, with their visible
   products, in list order: what the selection page and the summary show as
   removed. Empty outside a modify. */
struct product_removal {
    product_t *product;
    std::vector<component_t *> components;
};
std::vector<product_removal> product_modify_removals(session_t *session, product_t *products);
/* The heading of those on a summary: the string-table entry
   summary_removed_components, or "Removed" when the package has none. */
std::string product_removed_heading(session_t *session);

/* Whether a summary shows the size to download, in both programs: in an
   online run that is no uninstall, when there is something to download
   (megabytes, as the row shows them); a row of nothing is left out. */
bool product_summary_shows_download(session_t *session, long long megabytes);
/* Whether the database of the run's route (INSTALL_MODE "NONRPM" or rpm)
   holds the component now, read afresh: an installer of its own may just
   have recorded it. 1 yes, 0 no, -1 when the component names no package to
   look for. */
int product_component_in_database(session_t *session, const component_t *component);
/* Of items, those that the route's database holds now, read afresh once
   (a component without a package code counts by its installed flag). */
std::unordered_set<const component_t *> product_components_in_database(session_t *session,
                                                                       const std::vector<component_t *> &items);

/* Where the run looks for what is installed, for a line that finds
   nothing: "<install folder> (looked in the non-RPM database folder
   <folder>)", or the rpm database. With other_route, when no install
   records named the route, how to look on the other one. */
std::string product_looked_in(session_t *session, bool other_route = false);

/* The run is refused: the line on standard error (status 2), and the
   steps that change something (the loops, the removal of conflicting
   software) change nothing, whatever the sequence does next, until the
   products list is read again. */
void product_refuse_changes(session_t *session, const std::string &line);

/* The refusal above for a query of the rpm database that failed: what is
   installed cannot be told (rpm's own reason). */
void product_refuse_rpm_unreadable(session_t *session);

/* The line of the refusal above that stands, or "". */
std::string product_refusal(session_t *session);

/* For a tree the user ticks (an install or a modify): the choice that
   COMPONENTS made (an edition) becomes the ticks and COMPONENTS "ALL", so
   that the tree lists every component of the suite, those the choice left
   out unticked, and the user may add them. The loops, the summary and
   the answer file then follow the ticks. False when there was nothing to
   open (another mode, no narrowing COMPONENTS, a refused choice). */
bool product_open_choice(session_t *session, product_t *products);

/* Whether the folder's install records refused the run (another route or
   database named, records without their uninstall.ini), or a modify,
   repair or uninstall found nothing of the suite in its folder (told here,
   the first time): the steps that change something then change nothing
   and the run ends with 2. */
bool product_records_refused(session_t *session);

/* On the RPM route, the line that names a copy of c's package that rpm
   holds in an existing folder without the suite's records (installed by other
   hands: never the suite's, never moved, replaced or erased), told once
   on standard error; "" when there is none. */
std::string product_other_copy(session_t *session, const component_t *c);

/* Whether folder, or a folder above it, holds this suite's marker (named
   by SUITE_GUID): the suite's records are there. */
bool product_suite_marked(session_t *session, const std::string &folder);

/* Sizes with dependencies of every visible component (the list build). */
void product_sizes_with_dependencies(session_t *session, product_t *products);

/* ---- texts ---- */
/* The entries of a ';'-separated (or other) list, empty ones left out. */
std::vector<std::string> product_split_list(const std::string &text, char separator = ';');
/* The same with any of several separators. */
std::vector<std::string> product_split_list(const std::string &text, const char *separators);
/* The abbreviations PRODUCTS_TO_SKIP names: whole entries, separated by ';'
   or white space (users write both). */
std::vector<std::string> product_skip_entries(const std::string &text);
/* A record's text for a log line or a menu: "" for none. */
inline const char *product_text(const char *text)
{
    return text ? text : "";
}
/* The expansion of a text (references such as "${back}"); "" for nothing. */
std::string product_expand(session_t *session, const std::string &text);
/* A number as the C library's base-10 conversion reads it (leading blanks
   and a sign allowed, stops at the first non-digit, 0 without digits),
   held to the range of int instead of overflowing. */
int product_number(const char *text);
/* get_user_friendly_size_string as a string. */
std::string product_size_text(long long size_in_mb);

/* Runs the body of a built-in action: no exception leaves it, a failure
   to get memory is the action's failure. */
template <class Body> int product_action(const char *who, Body body)
{
    try {
        return body();
    } catch (...) {
        error("%s: out of memory", who);
        return -1;
    }
}

#endif
