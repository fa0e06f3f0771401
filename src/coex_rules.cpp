/* The coexistence rules: reading "coex.xml" and matching its rules against
   the installed RPM packages, non-RPM items and product bundles. */
#include "coex.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "condition.h"
#include "env.h"
#include "log.h"
#include "pattern.h"
#include "product.h"
#include "rpm_provider.h"
#include "seq.h"
#include "store.h"
#include "xml.h"

namespace {

// Filter attribute names that read_filter_element passes over inside its attribute loop, because
// invert, type, pattern and root are read by their own helpers before that loop. The others
// (condition, major, minor, update, package_num) are in no kCoexWords row, so
// rules_check_attributes refuses them on a filter with the "no effect" reason. coex_vocab_words
// adds them all to the vocabulary.
const char *const kServiceNames[] = {"invert", "type", "condition", "pattern", "major",
                                     "minor", "update", "package_num", "root"};

// coex_apply_rpm_filter passes these tags to get_rpm_info with a count of 6, so that count must
// follow the length of this array.
const char *const kRpmTags[] = {"NAME", "SUMMARY", "VERSION", "RELEASE", "ARCH", "INSTPREFIXES"};

/* The words of the rules that the walk below acts on, by element, with the
   values each keyword takes ("#" a decimal number; "" any text). The check
   (coex_check_text) holds a document to them, in the packaging mode and at
   start-up, since the walk passes any other word over with a log line
   only. The service names with no effect on a filter are refused there
   with their own reason. */
struct coex_word {
    // values is a space-separated keyword list that rules_words_of splits. "#" asks for decimal
    // digits only, and "" lets any text through unchecked.
    const char *element, *attribute, *values;
};
// Each row allows one attribute on one element. rules_check_attributes gathers every row of an
// element to build its "it takes" list, and coex_vocab_words adds each attribute with its
// keywords. A row's element and attribute pair should appear once, because the lookup keeps the
// last row that matches.
const coex_word kCoexWords[] = {
    {"filter", "rpm_name", ""},
    {"filter", "version_condition", ""},
    {"filter", "type", "product common"},
    {"filter", "pattern", "exact regex"},
    {"filter", "invert", "yes no"},
    {"filter", "root", "yes no"},
    {"action", "show", "yes no"},
    {"action", "uninstall", "required optional forbidden"},
    {"action", "uninstall_order", "after before"},
    {"action", "run", ""},
    {"action", "options", ""},
    {"action", "property", ""},
    {"action", "prop_value", ""},
    {"action", "save", ""},
    {"action", "condition", ""},
    {"action", "installdir", ""},
    {"action", "skiplist", ""},
    {"action", "subdir_depth", ""},
    {"action", "side_by_side", "#"},
    {"action", "lock_installdir", "#"},
};

/* A rule pattern compiled once for every item it is tested against; one
   that cannot be used is logged with the reason when the rule is prepared. */
struct compiled_pattern {
    // Null when no pattern was given or when pattern_compile refused it. It is shared, so copies
    // of a prepared_filter use the same compiled object.
    std::shared_ptr<const pattern_regex> re;
    // True only when compilation succeeded. The regex checks read ok to tell an unusable pattern
    // from a plain non-match.
    bool ok = false;
    // A null pattern compiles nothing and logs nothing, leaving ok false. Only a pattern that was
    // given and failed logs the reason from pattern_compile.
    explicit compiled_pattern(const char *pattern)
    {
        std::string why;
        re = pattern ? pattern_compile(pattern, &why) : nullptr;
        ok = re != nullptr;
        if (pattern && !ok)
            print_log("coex: the pattern %s cannot be used: %s", pattern, why.c_str());
    }
    // Gives false for a pattern that did not compile, so such a pattern never matches anything.
    bool search(const char *text) const { return ok && pattern_search(*re, text); }
};

/* What one filter needs for every item: the pattern compiled and the
   version condition decoded, once. */
struct prepared_filter {
    // Not owned. It points to a walk record or to a caller's record, which must outlive this
    // object.
    coex_filter_t *filter;
    // Compiled for regex filters and for every product filter, since product entries are always
    // searched by regex whatever the match attribute says. An exact common filter passes nullptr,
    // so its pattern.ok stays false.
    compiled_pattern pattern;
    // Stays empty when there is no condition or when strdup or env_replace_tags gives null.
    // version_holds then hands cond_is_true an empty text.
    std::string condition; /* entities decoded */
    explicit prepared_filter(coex_filter_t *f)
        : filter(f), pattern(f->match == COEX_MATCH_REGEX || f->type == COEX_FILTER_PRODUCT ? f->rpm_name : nullptr)
    {
        // The condition is copied because env_replace_tags works on a writable buffer. It may hand
        // back that same buffer or a new one, so the result is freed only when it differs from the
        // copy, which avoids freeing one pointer twice.
        if (f->version_condition) {
            char *copy = strdup(f->version_condition);
            char *decoded = copy ? env_replace_tags(copy) : nullptr;
            if (decoded)
                condition = decoded;
            if (decoded != copy)
                free(decoded);
            free(copy);
        }
    }
};

/* Filter records of one walk, with their texts. */
struct walk_records {
    // A deque, because emplace_back on a deque keeps earlier elements where they are. Filter
    // pointers handed to the walk and to nested elements therefore stay valid while more records
    // are added.
    std::deque<coex_filter_t> filters;
    // Owns the texts that filter records point at. Each pointer from keep lives as long as this
    // walk_records.
    std::deque<std::string> texts;
    coex_filter_t *new_filter()
    {
        // coex_filter_t is zeroed so that a new record starts with no name, no condition, no
        // invert and type 0. A root filter relies on this to start clean instead of inheriting its
        // parent's fields.
        filters.emplace_back();
        coex_filter_t *f = &filters.back();
        memset(f, 0, sizeof *f);
        return f;
    }
    char *keep(const std::string &text)
    {
        texts.push_back(text);
        // Writable pointer into the stored string. For an empty text it points at the terminator.
        return &texts.back()[0];
    }
};

/* The walk's records: the running walk's, else a fallback for plug-ins that
   call coex_proceed_node on their own. */
walk_records *g_walk = nullptr;

// Gives run_rules' records while a walk runs. Outside a walk it gives a static fallback that lives
// for the whole program, and records added there are kept until exit.
walk_records &current_walk()
{
    if (g_walk)
        return *g_walk;
    static walk_records fallback;
    return fallback;
}

// Turns a null C string into an empty std::string so it can be compared and concatenated.
std::string value_or_empty(const char *s) { return s ? s : ""; }

// Both a key array and a positive count are needed before attributes are read.
bool has_attributes(const xml_node_t *node) { return node->keys && node->key_count > 0; }

/* 1 when an attribute of that name says "yes", else 0; -1 logged as an
   error for a missing element. The lines name the function who asks. */
int yes_attribute(const xml_node_t *node, const char *who, const char *name, const char *about)
{
    // A null node logs an error but gives 0, the same result as a node without the attribute.
    // Callers cannot tell the two cases apart.
    if (!node) {
        error("%s: node is NULL", who);
        return 0;
    }
    if (!has_attributes(node)) {
        print_log("%s: node doesn't have iformation about %s", who, about);
        return 0;
    }
    for (int i = 0; i < node->key_count; ++i) {
        const xml_key_t &k = node->keys[i];
        // Only the exact lowercase "yes" counts. "Yes", "true" or "1" give 0, and the first
        // matching attribute decides.
        if (k.name && k.value && strcmp(k.name, name) == 0 && strcmp(k.value, "yes") == 0) {
            print_log("%s: node is %s", who, name);
            return 1;
        }
    }
    print_log("%s: node isn't %s", who, name);
    return 0;
}

/* The first attribute of that name whose value is one of two keywords
   (written "<keyword> <kind>" in one and two): 1 or 2, 0 for none, -1 for a
   missing element. */
int keyword_attribute(const xml_node_t *node, const char *who, const char *name, const char *one,
                      const char *two, const char *about)
{
    // -1 only for a null node. coex_get_filter_type and coex_get_match_type turn that into 0.
    if (!node) {
        error("%s: node is NULL", who);
        return -1;
    }
    // Attributes with other names are passed over. A name with an unknown value is also passed
    // over, and the search goes on to later attributes of the same name.
    for (int i = 0; node->keys && i < node->key_count; ++i) {
        const xml_key_t &k = node->keys[i];
        if (!k.name || !k.value || strcmp(k.name, name) != 0)
            continue;
        for (int which = 1; which <= 2; ++which) {
            const char *label = which == 1 ? one : two;
            // Only the first word of the label is compared, and the whole value must equal it.
            // Example: value "regex" is tested against "exact match", whose first word "exact" has
            // length 5 and differs. It is then tested against "regex match", whose first word
            // "regex" equals it, so the result is 2.
            size_t len = strcspn(label, " ");
            if (strlen(k.value) == len && strncmp(k.value, label, len) == 0) {
                print_log("%s: node is %s", who, label);
                return which;
            }
        }
    }
    // Reached when no attribute of that name holds either keyword, including when the node has no
    // attributes at all.
    print_log("%s: node doesn't have iformation about %s", who, about);
    return 0;
}

// Every property the rules set goes through here into the session environment.
void set_property(session_t *session, const char *name, const char *value)
{
    env_set_string(session, name, value);
}

/* ---- reading elements ---- */

coex_filter_t *read_filter_element(session_t *session, const xml_node_t *node, coex_filter_t *filter)
{
    // Invert, type, match and root are read from the whole node before the attribute loop. A
    // missing type makes a product filter and a missing pattern makes a regex filter.
    int invert = coex_is_filter_invert(node);
    int type = coex_get_filter_type(node);
    int match = coex_get_match_type(node);
    // root="yes" gives the element a fresh zeroed record from the walk. Without it, the record
    // passed in (the parent's) is changed in place. A nested filter then adds to the outer
    // filter's name and condition, and the outer filter's later children see those changes.
    if (coex_is_filter_root(node))
        filter = current_walk().new_filter();
    for (int i = 0; node->keys && i < node->key_count; ++i) {
        const xml_key_t &k = node->keys[i];
        if (!k.name)
            continue;
        if (strcmp(k.name, "version_condition") == 0) {
            // Stored raw; prepared_filter decodes entities later, each time the filter is applied.
            filter->version_condition = k.value ? current_walk().keep(k.value) : nullptr;
        } else if (strcmp(k.name, "rpm_name") == 0) {
            // The name is expanded through expand_operand before it is kept. If expansion gives
            // null, rpm_name becomes null, and the entry tests then see a filter with no name.
            char *expanded = expand_operand(session, k.value ? k.value : "");
            filter->rpm_name = expanded ? current_walk().keep(expanded) : nullptr;
            free(expanded);
        } else if (coex_is_filter_service_elem(k.name)) {
            print_log("coex_proceed_node: service tag '%s' detected. Skip it.", k.name);
        } else {
            print_log("coex_proceed_node: unknown tag '%s' detected.", k.name);
        }
    }
    // Written after the loop, so these three fields always reflect this element, even on a record
    // inherited from a parent filter.
    filter->invert = invert;
    filter->type = type;
    filter->match = match;
    return filter;
}

// Keeps a shared copy through coex_keep_text, so the field outlives the XML node and the action
// value. A missing value becomes "". installdir_form only picks the wording of the log line.
void set_text_field(char **field, const char *value, const char *label, bool installdir_form)
{
    *field = coex_keep_text(value ? value : "");
    if (installdir_form)
        print_log("coex_proceed_node: change %s property from NULL to %s", label, *field);
    else
        print_log("coex_proceed_node: change default %s from NULL to %s", label, *field);
}

// Defaults are: shown, optional removal, removal before. An unknown value for a known attribute
// leaves the default as it is, and an unknown attribute is logged and ignored.
coex_action_t read_action_element(const xml_node_t *node)
{
    coex_action_t a;
    // Zeroed so that every text field starts null, side_by_side and lock_installdir start at 0,
    // and status starts at 0.
    memset(&a, 0, sizeof a);
    a.show = COEX_SHOW;
    a.uninstall = COEX_UN_OPT;
    a.order = COEX_UN_BEFORE;
    for (int i = 0; node->keys && i < node->key_count; ++i) {
        const char *name = node->keys[i].name;
        const char *value = node->keys[i].value;
        if (!name)
            continue;
        std::string v = value_or_empty(value);
        print_log("coex_proceed_node: add action: %s=%s", name, v.c_str());
        // Values are compared case-sensitively. For example, show="No" matches neither branch and
        // leaves COEX_SHOW.
        if (strcmp(name, "show") == 0) {
            if (v == "no") {
                a.show = COEX_DONT_SHOW;
                print_log("coex_proceed_node: change default show action to the COEX_DONT_SHOW");
            } else if (v == "yes") {
                a.show = COEX_SHOW;
                print_log("coex_proceed_node: change default show action to the COEX_SHOW");
            }
        } else if (strcmp(name, "uninstall") == 0) {
            if (v == "required") {
                a.uninstall = COEX_UN_REQ;
                print_log("coex_proceed_node: change default uninstall action to the COEX_UN_REQ");
            } else if (v == "optional") {
                a.uninstall = COEX_UN_OPT;
                print_log("coex_proceed_node: change default uninstall action to the COEX_UN_OPT");
            } else if (v == "forbidden") {
                a.uninstall = COEX_UN_FRB;
                print_log("coex_proceed_node: change default uninstall action to the COEX_UN_FRB");
            }
        } else if (strcmp(name, "uninstall_order") == 0) {
            if (v == "after") {
                a.order = COEX_UN_AFTER;
                print_log("coex_proceed_node: change default uninstall order action to the COEX_UN_AFTER");
            } else if (v == "before") {
                a.order = COEX_UN_BEFORE;
                print_log("coex_proceed_node: change default uninstall order action to the COEX_UN_BEFORE");
            }
        } else if (strcmp(name, "run") == 0) {
            // Uses v, so a missing value becomes "" like the other text fields.
            a.run = coex_keep_text(v.c_str());
            print_log("coex_proceed_node: change default executable to %s", a.run);
        } else if (strcmp(name, "options") == 0) {
            set_text_field(&a.options, value, "options", false);
        } else if (strcmp(name, "property") == 0) {
            set_text_field(&a.property, value, "property", false);
        } else if (strcmp(name, "prop_value") == 0) {
            set_text_field(&a.prop_value, value, "prop_value", false);
        } else if (strcmp(name, "save") == 0) {
            set_text_field(&a.save, value, "save", false);
        } else if (strcmp(name, "condition") == 0) {
            set_text_field(&a.condition, value, "condition", false);
        } else if (strcmp(name, "installdir") == 0) {
            set_text_field(&a.installdir, value, "installdir", true);
        } else if (strcmp(name, "skiplist") == 0) {
            set_text_field(&a.skiplist, value, "skiplist", true);
        } else if (strcmp(name, "subdir_depth") == 0) {
            set_text_field(&a.subdir_depth, value, "subdir_depth", true);
        } else if (strcmp(name, "side_by_side") == 0) {
            // atoi makes any non-numeric text 0, which item_side_effects reads as off. "12abc"
            // gives 12.
            a.side_by_side = atoi(v.c_str());
            print_log("coex_proceed_node: change side_by_side property from NULL to %s", v.c_str());
        } else if (strcmp(name, "lock_installdir") == 0) {
            a.lock_installdir = atoi(v.c_str());
            print_log("coex_proceed_node: change lock_installdir property from NULL to %s", v.c_str());
        }
    }
    // Returned by value. Its text fields point into coex_keep_text's set, so the copy stays valid
    // after the node is freed.
    return a;
}

/* ---- side effects of a newly marked item ---- */

void item_side_effects(session_t *session, const coex_action_t *action, const char *dir, const char *prefix)
{
    // The property is set to "1" as a flag that the rule matched.
    if (action->property) {
        print_log("%sset property %s", prefix, action->property);
        set_property(session, action->property, "1");
    }
    if (action->installdir) {
        // prop_value, when given, takes the place of the item's own directory as the value of the
        // installdir property.
        if (action->prop_value) {
            print_log("%sset property %s: %s", prefix, action->installdir, action->prop_value);
            set_property(session, action->installdir, action->prop_value);
        } else {
            print_log("%sset installdir %s: %s", prefix, action->installdir, dir ? dir : "(null)");
            set_property(session, action->installdir, dir);
        }
    }
    // Any nonzero side_by_side runs the rule. The const_cast is needed only because
    // execute_side_by_side_rule takes a non-const pointer, and its shown body only reads the
    // action.
    if (action->side_by_side)
        execute_side_by_side_rule(session, const_cast<coex_action_t *>(action), dir);
    // A skip list takes effect only when the action forbids removal.
    if (action->skiplist && action->uninstall == COEX_UN_FRB)
        coex_skip_products(session, action->skiplist);
}

void bundle_side_effects(session_t *session, bundle_t *bundle, const coex_action_t *action)
{
    // Without a property, save is ignored, because the saved names are built from the property's
    // name.
    if (!action->property)
        return;
    print_log("coex_apply_product_filter: set property %s", action->property);
    set_property(session, action->property, "1");
    if (!action->save)
        return;
    // Splits save on ';' and skips empty pieces. Example: property "P" with save "A;;B" sets P_A
    // and P_B to the bundle's properties A and B, and the empty middle piece is skipped. When no
    // ';' is left, from becomes size+1 and the loop ends.
    std::string names = action->save;
    size_t from = 0;
    while (from <= names.size()) {
        size_t semi = names.find(';', from);
        std::string name = names.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        from = semi == std::string::npos ? names.size() + 1 : semi + 1;
        if (name.empty())
            continue;
        print_log("coex_apply_product_filter: try to get property %s", name.c_str());
        char *value = product_get_property(bundle, name.c_str());
        print_log("coex_apply_product_filter: value is %s", value ? value : "(null)");
        std::string property = std::string(action->property) + "_" + name;
        print_log("coex_apply_product_filter: set property %s=%s", property.c_str(), value ? value : "(null)");
        set_property(session, property.c_str(), value);
        // The value from product_get_property is freed here, so the caller owns it.
        free(value);
    }
}

// Status 2 is the mark that the apply loops and is_candidate_bundle skip, so the first rule to
// match an item decides for it and later rules leave it alone. Bundles pass item_fields false, so
// they never take options or skiplist, and fields such as installdir are never copied into the
// item.
void mark(coex_action_t *state, const coex_action_t *action, bool item_fields)
{
    state->status = 2;
    state->show = action->show;
    state->uninstall = action->uninstall;
    state->order = action->order;
    state->run = action->run;
    state->condition = action->condition;
    if (item_fields) {
        state->options = action->options;
        state->skiplist = action->skiplist;
    }
}

/* ---- comparing one item ---- */

struct name_logs {
    // Format for a failed name test. It takes the item name and the filter's pattern.
    const char *no_match;
    // Format for a passed name test. It takes the same two arguments.
    const char *match;
    // Printed through "%s" once the name and the condition have both passed.
    const char *all;
};

/* The version condition with the name's numbers in COEX_VERSION. */
bool version_holds(session_t *session, const char *name, const prepared_filter &pf);

/* The comparison of a package name with the filter (regex search or exact,
   reversed by invert, then the version condition). */
bool compare_name(session_t *session, const char *name, const prepared_filter &pf, const name_logs &logs)
{
    // The name test comes first, and the version condition is evaluated only when the name passes.
    const coex_filter_t *f = pf.filter;
    bool found;
    // An exact filter compares the whole name with strcmp. A null rpm_name never matches exactly,
    // so an inverted exact filter with no name passes every name on to the condition. With a regex
    // filter and no name, the callers stop before this point because the pattern did not compile.
    if (f->match == COEX_MATCH_REGEX)
        found = pf.pattern.search(name);
    else
        found = f->rpm_name && strcmp(f->rpm_name, name) == 0;
    const char *pattern = f->rpm_name ? f->rpm_name : "(null)";
    // Passes when the test's result differs from invert. Example: with invert 1, name
    // "foo-1.2-3.x86_64" and pattern "^bar", found is false, and false == !1 holds, so the name
    // passes.
    if (found == !f->invert) {
        print_log(logs.match, name, pattern);
    } else {
        print_log(logs.no_match, name, pattern);
        return false;
    }
    // The condition fails when the name cannot be read as a package name. version_holds returns
    // false in that case.
    if (f->version_condition && !version_holds(session, name, pf))
        return false;
    print_log("%s", logs.all);
    return true;
}

// The log lines for RPM entries, named after the exported check function.
const name_logs kRpmLogs = {"coex_check_rpm_entry: entry %s doesn't match %s filter element",
                            "coex_check_rpm_entry: entry %s matches %s filter element",
                            "coex_check_rpm_entry: rpm entry matches all filter elements"};
// The log lines for non-RPM entries; they differ only in their wording.
const name_logs kNonrpmLogs = {"coex_check_nonrpm_entry: entry %s doesn't match %s filter element",
                               "coex_check_nonrpm_entry: entry %s matches %s filter element",
                               "coex_check_nonrpm_entry: nonrpm entry matches all filter elements"};

// Tests one RPM package against a prepared filter without marking it. The walk and
// coex_check_rpm_entry both rely on this test.
bool rpm_entry_matches(session_t *session, rpm_item_t *item, const prepared_filter &pf)
{
    const coex_filter_t *f = pf.filter;
    // A filter with neither a name nor a condition matches nothing.
    if (!f->rpm_name && !f->version_condition) {
        print_log("coex_check_rpm_entry: filter has no filter elments");
        return false;
    }
    // Allocated by rpm_get_full_name and freed below on every path after this check.
    char *full = rpm_get_full_name(item);
    if (!full) {
        print_log("coex_check_rpm_entry: cannot get rpm full name.");
        return false;
    }
    print_log("coex_check_rpm_entry: match filter rpm_name=%s", f->rpm_name ? f->rpm_name : "(null)");
    bool result = false;
    // A regex filter whose pattern did not compile reports an error and matches nothing. This
    // includes a regex filter with no name, so a condition-only filter is tested only when it is
    // exact and inverted.
    if (f->match == COEX_MATCH_REGEX && !pf.pattern.ok)
        error("coex_check_rpm_entry: pattern %s is not valid regex", f->rpm_name ? f->rpm_name : "(null)");
    else
        result = compare_name(session, full, pf, kRpmLogs);
    free(full);
    return result;
}

// The same test for a non-RPM item. Its name is item->file, or "" when that is null.
bool nonrpm_entry_matches(session_t *session, nonrpm_item_t *item, const prepared_filter &pf)
{
    const coex_filter_t *f = pf.filter;
    if (!f->rpm_name && !f->version_condition) {
        print_log("coex_check_nonrpm_entry: filter has no filter elments");
        return false;
    }
    // The check is made here as well as in check_entry, because the walk calls this function
    // directly.
    if (f->match == COEX_MATCH_REGEX && !pf.pattern.ok) {
        error("coex_check_nonrpm_entry: pattert %s is not valid regex", f->rpm_name ? f->rpm_name : "(null)");
        return false;
    }
    const char *file = item->file ? item->file : "";
    print_log("coex_check_nonrpm_entry: check entry %s", file);
    return compare_name(session, file, pf, kNonrpmLogs);
}

// Product bundles are always searched by regex, and only against their PRODUCT_NAME entry. No
// version condition is evaluated here.
bool product_entry_matches(bundle_t *bundle, const prepared_filter &pf)
{
    const coex_filter_t *f = pf.filter;
    if (!f->rpm_name && !f->version_condition) {
        print_log("coex_check_product_entry: filter has no filter elements");
        return false;
    }
    print_log("Match filter rpm_name=%s", f->rpm_name ? f->rpm_name : "(null)");
    // A product filter with no name has no compiled pattern, so it reports an error and never
    // matches, even when it has a version condition.
    if (!pf.pattern.ok) {
        error("coex_check_product_entry: pattert %s is not valid regex", f->rpm_name ? f->rpm_name : "(null)");
        return false;
    }
    bool matched = false;
    bool decided = false;
    // Stops after the first PRODUCT_NAME entry, so a later duplicate entry is never looked at. A
    // bundle without such an entry never matches, even with invert.
    for (int i = 0; i < bundle->entries.count && !decided; ++i) {
        const xml_node_t &entry = bundle->entries.nodes[i];
        const char *name = entry.name ? entry.name : "";
        print_log("coex_check_product_entry: check entry with name %s", name);
        /* the product's name decides, as it is the name the dialog shows */
        if (strcmp(name, "PRODUCT_NAME") != 0) {
            print_log("coex_check_product_entry: skip it");
            continue;
        }
        decided = true;
        const char *value = entry.data ? entry.data : "";
        // The same rule as compare_name: a search result that differs from invert counts as a
        // match.
        if (pf.pattern.search(value) == !f->invert) {
            print_log("coex_check_product_entry: entry %s=%s matches rpm_name=%s filter element", name, value,
                      f->rpm_name);
            matched = true;
        } else {
            print_log("coex_check_product_entry: entry doesn't match 'rpm_name' filter element");
        }
    }
    if (!matched)
        print_log("coex_check_product_entry: no product entry was found matching 'rpm_name'");
    return matched;
}

/* One item tested and marked on a match, for the exported check functions:
   test gives 1 match, 0 no match, -1 failure. */
template <typename Item, typename Test>
int check_entry(session_t *session, Item *item, coex_filter_t *filter, coex_action_t *action, const char *who,
                const char *pattern_word, Test test)
{
    // The message names the first null argument in the order session, item, filter, action.
    if (!session || !item || !filter || !action) {
        error("%s: %s", who, !session ? "session is null" : !item ? "entry is null" : !filter ? "filter is null"
                                                                                          : "action is null");
        return -1;
    }
    // The filter is prepared before the checks so that pf.pattern.ok can be read below.
    prepared_filter pf(filter);
    // An empty filter gives -1 here. The walk's own loops treat the same filter as a plain
    // non-match.
    if (!filter->rpm_name && !filter->version_condition) {
        print_log("%s: filter has no filter elments", who);
        return -1;
    }
    if (filter->match == COEX_MATCH_REGEX && !pf.pattern.ok) {
        error("%s: %s %s is not valid regex", who, pattern_word, filter->rpm_name ? filter->rpm_name : "(null)");
        return -1;
    }
    // The test gives 1 for a match, 0 for no match and -1 for failure.
    int found = test(pf);
    // Marked with the item fields, the same way the walk marks RPM and non-RPM items. No side
    // effects run here.
    if (found == 1)
        mark(&item->coex, action, true);
    // Returns 0 for both a match and a non-match. A caller learns of a match only from the item's
    // coex.status.
    return found == -1 ? -1 : 0;
}

// Marks a matched bundle without options or skiplist. Side effects are left to the walk.
void mark_bundle(bundle_t *bundle, const coex_action_t *action)
{
    print_log("coex_check_product_entry: product entry matches all filter elements. Apply coex rules: "
              "show=%d,unins=%d,order=%d",
              action->show, action->uninstall, action->order);
    mark(&bundle->coex, action, false);
}

// A bundle takes part only when it is not already marked, its type is 1 and its same_product is
// not 1.
bool is_candidate_bundle(const bundle_t &b) { return b.coex.status != 2 && b.type == 1 && b.same_product != 1; }

/* ---- numbers of a package name ---- */

bool read_numbers(const char *name, std::vector<std::string> &runs)
{
    // Scans back from the end past two dots, which must have at least one byte before them.
    // "abc.def" has one dot and is refused. After the scan, pos points at the byte before the
    // second dot from the end.
    long n = (long)strlen(name);
    long pos = n - 1;
    int dots = 0;
    while (pos >= 0 && dots < 2) {
        if (name[pos] == '.')
            ++dots;
        --pos;
    }
    if (dots < 2 || pos < 0)
        return false;
    int dashes = 0;
    // Collects each run of digits going left, until the second '-' or the start of the name.
    // Example: "foo-1.2.3-4.el8.x86_64" stops before ".el8" at '4' and collects "4", then crosses
    // one dash. It then collects "3", "2" and "1" and stops at the second dash. The runs are
    // stored last-first.
    while (pos >= 0) {
        char c = name[pos];
        if (c == '-') {
            if (++dashes == 2)
                break;
            --pos;
        } else if (isdigit((unsigned char)c)) {
            long end = pos;
            while (pos >= 0 && isdigit((unsigned char)name[pos]))
                --pos;
            // The run starts at pos+1, after the scan has stepped past its first digit. Its length
            // is end-pos.
            runs.emplace_back(name + pos + 1, (size_t)(end - pos));
        } else {
            --pos;
        }
    }
    return true;
}

// Evaluates the filter's decoded condition with the name's version numbers placed in COEX_VERSION.
bool version_holds(session_t *session, const char *name, const prepared_filter &pf)
{
    print_log("coex_check_version_condition: started");
    std::vector<std::string> runs;
    print_log("coex_get_numbers_from_rpm_name: started.");
    print_log("coex_get_numbers_from_rpm_name: rpm name is '%s'.", name);
    if (!read_numbers(name, runs)) {
        error("coex_get_numbers_from_rpm_name: rpm_name is not valid");
        error("coex_check_version_condition: cannot check version condition because rpm name is not correct.");
        return false;
    }
    print_log("coex_get_numbers_from_rpm_name: %d numbers read.", (int)runs.size());
    print_log("coex_get_numbers_from_rpm_name: finished.");
    if (!runs.empty()) {
        std::string joined;
        for (size_t i = runs.size(); i-- > 0;) {
            joined += runs[i];
            if (i)
                joined += '.';
        }
        set_property(session, "COEX_VERSION", joined.c_str());
    }
    // Only a result of exactly 1 from cond_is_true counts as holding.
    bool holds = cond_is_true(pf.condition.c_str(), session) == 1;
    if (holds)
        print_log("coex_check_version_condition: '%s' condition matches for rpm '%s'.",
                  pf.filter->version_condition, name);
    else
        print_log("coex_check_version_condition: '%s' condition does not match for rpm '%s'.",
                  pf.filter->version_condition, name);
    // Cleared after every test so that one item's version is not seen by later conditions or
    // properties.
    set_property(session, "COEX_VERSION", "");
    print_log("coex_check_version_condition: finished");
    return holds;
}

/* ---- grouping by display name ---- */

/* A name continues another at a byte that cannot be part of a word. */
bool is_separator(unsigned char c) { return c < 0x80 && !isalnum(c); }

/* Group ids by every name a later item may join under: the group's name
   itself and each of its beginnings that a separator follows. Each class
   (forbidden, required, optional) has keys of its own, so a group never
   mixes classes and a tick on an optional line never reaches the others. */
struct group_index {
    // Maps "class:name" to a group id. A group's full name and each of its separator-ended
    // beginnings all point to the same id.
    std::unordered_map<std::string, int> keys;
    // Indexed by group id. It holds the name of the item that opened the group, for the log.
    std::vector<std::string> names;
    // Example: class C and name "Foo Bar" give the key "C:Foo Bar", where C is the decimal value
    // of the uninstall class.
    static std::string key(int cls, const std::string &name) { return std::to_string(cls) + ":" + name; }
    // Looks up the whole name only, so an item joins a group when its full name equals a group's
    // name or a beginning that group registered.
    int find(int cls, const std::string &name) const
    {
        auto it = keys.find(key(cls, name));
        return it == keys.end() ? -1 : it->second;
    }
    // Example: "Foo Suite 2" registers "Foo Suite 2", "Foo" and "Foo Suite". A later "Foo" of the
    // same class joins it, but "Foobar" does not, because 'b' is no separator. A group registers
    // only its own beginnings. So an earlier "Foo" opens its own group, and a later "Foo Suite"
    // then opens another.
    int add(int cls, const std::string &name)
    {
        int id = (int)names.size();
        names.push_back(name);
        keys.emplace(key(cls, name), id);
        for (size_t i = 1; i < name.size(); ++i)
            if (is_separator((unsigned char)name[i]))
                keys.emplace(key(cls, name.substr(0, i)), id); /* an earlier group keeps the key */
        return id;
    }
};

// Gives every shown, marked item a group id within its removal class, and flags the item that
// opened each group. Required items are selected.
int group_items(session_t *session)
{
    group_index groups;
    int failed = 0;
    // coex_for_each_item cannot be stopped. After a failure, failed makes the callback return at
    // once for the remaining items.
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        if (failed || !coex_is_group_member(session, ref))
            return;
        if (ref.kind == COEX_KIND_BUNDLE) {
            // A bundle whose product name cannot be read fails the whole grouping. The name is
            // only checked here; coex_display_name fetches it again below.
            char *pname = product_get_name(static_cast<bundle_t *>(ref.item));
            if (!pname) {
                error("coex_diag_init: name is null");
                failed = 1;
                return;
            }
            free(pname);
        }
        std::string name = coex_display_name(ref);
        // Bundles are logged under the "RPM" label.
        const char *kind = ref.kind == COEX_KIND_NONRPM ? "NONRPM" : "RPM";
        print_log("coex_diag_init: looking for %s in group list", name.c_str());
        // Groups are keyed by the item's uninstall class, so items of different classes never
        // share a group.
        int id = groups.find(ref.coex->uninstall, name);
        if (id >= 0) {
            ref.coex->group = id;
            ref.coex->first_in_group = 0;
            print_log("coex_diag_init: the '%s' %s product has group id %d already", name.c_str(), kind, id);
        } else {
            id = groups.add(ref.coex->uninstall, name);
            ref.coex->group = id;
            ref.coex->first_in_group = 1;
            print_log("coex_diag_init: assigning group id %d for '%s' %s product", id, name.c_str(), kind);
        }
        // Required items start selected, and the others start unselected.
        if (ref.coex->uninstall == COEX_UN_REQ)
            ref.coex->selected = 1;
    });
    if (failed)
        return -1;
    for (size_t i = 0; i < groups.names.size(); ++i)
        print_log("coex_diag_init: group #%d is for product %s", (int)i, groups.names[i].c_str());
    return 0;
}

/* ---- the check of a rules document ---- */

std::string rules_fault_at(int line, int column, const std::string &what)
{
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
}

// Splits on spaces and skips runs of them. "exact regex" gives ["exact", "regex"], and "" gives an
// empty list.
std::vector<std::string> rules_words_of(const char *values)
{
    std::vector<std::string> out;
    for (const char *at = values; *at;) {
        size_t n = strcspn(at, " ");
        if (n)
            out.emplace_back(at, n);
        at += n;
        at += strspn(at, " ");
    }
    return out;
}

// Takes the words by value, so sorting leaves the caller's list untouched. ["yes", "no"] gives
// "no, yes".
std::string rules_listed(std::vector<std::string> words)
{
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

// Adds one fault for each attribute that kCoexWords does not allow on this element or whose value
// it does not accept.
void rules_check_attributes(const xml_node_t *node, std::vector<std::string> *faults)
{
    const std::string element = node->name;
    // The attributes this element takes, gathered for the message about an unknown attribute.
    std::vector<std::string> takes;
    for (const coex_word &w : kCoexWords)
        if (element == w.element)
            takes.push_back(w.attribute);
    for (int i = 0; node->keys && i < node->key_count; ++i) {
        const xml_key_t &k = node->keys[i];
        const std::string name = k.name ? k.name : "", value = k.value ? k.value : "";
        const coex_word *word = nullptr;
        for (const coex_word &w : kCoexWords)
            if (element == w.element && name == w.attribute)
                word = &w;
        if (!word) {
            bool service = false;
            for (const char *s : kServiceNames)
                service = service || name == s;
            // Example: <filter major="2"> gets the "no effect" reason. An unknown name on an
            // action, or a non-service name on a filter, gets the list of attributes the element
            // takes.
            if (element == "filter" && service)
                faults->push_back(
                    rules_fault_at(k.line, k.column,
                                   "<filter> " + name + "=\"" + value +
                                       "\" has no effect on a filter (an <action>'s condition says when the "
                                       "item is removed)"));
            else
                faults->push_back(rules_fault_at(k.line, k.column,
                                                 "<" + element + "> takes no attribute \"" + name + "\"; it takes " +
                                                     rules_listed(takes)));
            continue;
        }
        // An empty value list means any text is accepted, including an empty one.
        if (!*word->values)
            continue;
        if (strcmp(word->values, "#") == 0) {
            // Only digits are accepted. "" and "-1" and "1.5" are faults, while "007" passes and
            // atoi reads it as 7.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
                faults->push_back(rules_fault_at(k.line, k.column,
                                                 "<" + element + "> " + name + "=\"" + value +
                                                     "\" is not a number; it takes a decimal number (0 is off)"));
            continue;
        }
        std::vector<std::string> values = rules_words_of(word->values);
        // The value must equal one keyword exactly, so case matters: "Yes" is refused for show.
        if (std::find(values.begin(), values.end(), value) == values.end())
            faults->push_back(rules_fault_at(k.line, k.column,
                                             "<" + element + "> " + name + "=\"" + value +
                                                 "\" is not a value the rules know; it takes " + rules_listed(values)));
    }
}

// parent "" marks an element standing directly under the top element. A filter has its attributes
// checked and its children checked with parent "filter". Any other element is reported and not
// descended into.
void rules_check_element(const xml_node_t *node, const std::string &parent, std::vector<std::string> *faults)
{
    const std::string name = node->name ? node->name : "";
    const bool top = parent.empty();
    if (name == "filter") {
        rules_check_attributes(node, faults);
    } else if (name == "action" && !top) {
        rules_check_attributes(node, faults);
        // Only the first child of an action is reported.
        if (node->childs && node->child_count > 0)
            faults->push_back(rules_fault_at(node->childs[0].line, node->childs[0].column,
                                             "<action> holds <" + std::string(node->childs[0].name) +
                                                 ">, which is never read; an action holds nothing"));
        return;
    } else if (name == "action") {
        faults->push_back(rules_fault_at(node->line, node->column,
                                         "an <action> directly under the top element stands in no filter and does "
                                         "nothing; put it in a <filter>"));
        return;
    } else {
        // The message lists what a filter holds, or just "filter" for the top element.
        faults->push_back(rules_fault_at(node->line, node->column,
                                         "the element <" + name + "> is not one <" + parent + "> holds; it holds " +
                                             (parent == "filter" ? "action, filter" : "filter")));
        return;
    }
    for (int i = 0; node->childs && i < node->child_count; ++i)
        rules_check_element(&node->childs[i], name, faults);
}

std::vector<std::string> rules_check_document(const xml_document_t &doc)
{
    std::vector<std::string> faults;
    // Only the second top element is reported. Any after it are not.
    if (doc.count > 1)
        faults.push_back(rules_fault_at(doc.nodes[1].line, doc.nodes[1].column,
                                        "a second top element <" + std::string(doc.nodes[1].name) +
                                            ">, which is never read; the rules stand in one"));
    if (doc.count < 1 || !doc.nodes)
        return faults;
    const xml_node_t &root = doc.nodes[0];
    const std::string top = root.name ? root.name : "";
    // The top element's own name and attributes are not checked. Each child must be a filter, and
    // a direct action gets its own reason through the parent "".
    for (int i = 0; root.childs && i < root.child_count; ++i) {
        const xml_node_t &rule = root.childs[i];
        if (rule.name && strcmp(rule.name, "action") == 0)
            rules_check_element(&rule, "", &faults);
        else if (rule.name && strcmp(rule.name, "filter") == 0)
            rules_check_element(&rule, top, &faults);
        else
            faults.push_back(rules_fault_at(rule.line, rule.column,
                                            "the element <" + std::string(rule.name ? rule.name : "") +
                                                "> is not one <" + top + "> holds; it holds filter"));
    }
    return faults;
}

/* The walk of coex_init; prefix names the caller in its error lines. */
int run_rules(session_t *session)
{
    // A document with no nodes gives -1 before any package lists are read.
    if (session->coex_xml.count <= 0 || !session->coex_xml.nodes) {
        print_log("coex_init: coex xml is empty");
        return -1;
    }
    print_log("coex_init: coex xml contains %d nodes", session->coex_xml.count);
    print_log("coex_init: get installed NONRPM products");
    // Both item lists are filled before any rule is applied, because the apply functions walk
    // session->nonrpm and session->rpm.
    nonrpm_get_list(session);
    print_log("coex_init: get installed RPM products");
    rpm_get_list(session);
    // The records live on this stack frame. g_walk is saved and restored, so a nested run gets its
    // own records and the outer one gets its back. No coex_filter_t from this walk may be kept
    // after run_rules returns.
    walk_records records;
    walk_records *outer = g_walk;
    g_walk = &records;
    int rc = 0;
    const xml_node_t &root = session->coex_xml.nodes[0];
    for (int i = 0; root.childs && i < root.child_count; ++i) {
        print_log("coex_init: start node");
        // Each top-level element starts from a fresh zeroed filter, so rules never share names or
        // conditions.
        coex_filter_t *filter = records.new_filter();
        // coex_proceed_node gives -1 only for a null argument. An element it does not know is
        // logged and the walk goes on. The loop uses break, not return, so g_walk is always
        // restored.
        if (coex_proceed_node(session, &root.childs[i], filter) == -1) {
            error("coex_init: node failed");
            rc = -1;
            break;
        }
    }
    g_walk = outer;
    return rc;
}

} // namespace

/* ---- shared with the dialog and the removal ---- */

char *coex_keep_text(const char *text)
{
    /* one copy of each text: walking the same rules again adds nothing */
    static std::unordered_set<std::string> kept;
    // Inserting an existing text gives back the stored copy. Elements of an unordered_set keep
    // their addresses across rehashing, so the pointer stays valid until the program ends.
    auto it = kept.insert(text ? text : "").first;
    // The const_cast only fits the char * fields. Writing through the pointer would change a text
    // that every holder shares.
    return const_cast<char *>(it->c_str());
}

void coex_skip_products(session_t *session, const char *skiplist)
{
    // Appends to PRODUCTS_TO_SKIP with ';'. Example: "A" plus "B;C" gives "A;B;C". An unset or
    // empty old value is replaced by the list alone.
    bool present = false;
    std::string old = env_string(session, "PRODUCTS_TO_SKIP", &present);
    std::string value = present && !old.empty() ? old + ";" + skiplist : std::string(skiplist);
    env_set_string(session, "PRODUCTS_TO_SKIP", value.c_str());
}

// Visits bundles, then RPM packages, then non-RPM items. Indices run from 0 to num inclusive, so
// num is read as the last index, and a null array is passed over. group_items depends on this
// order to decide which item opens a group.
void coex_for_each_item(session_t *session, const std::function<void(const coex_item_ref &)> &fn)
{
    for (int i = 0; session->db.bundles && i <= session->db.num; ++i)
        fn({COEX_KIND_BUNDLE, i, &session->db.bundles[i].coex, &session->db.bundles[i]});
    for (int i = 0; session->rpm.p && i <= session->rpm.num; ++i)
        fn({COEX_KIND_RPM, i, &session->rpm.p[i].coex, &session->rpm.p[i]});
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i)
        fn({COEX_KIND_NONRPM, i, &session->nonrpm.p[i].coex, &session->nonrpm.p[i]});
}

bool coex_is_group_member(session_t *, const coex_item_ref &ref)
{
    const coex_action_t *c = ref.coex;
    // Only items a rule marked and left shown take part.
    if (c->status != 2 || c->show != COEX_SHOW)
        return false;
    // Items with any uninstall value other than required, optional or forbidden are left out.
    if (c->uninstall != COEX_UN_REQ && c->uninstall != COEX_UN_OPT && c->uninstall != COEX_UN_FRB)
        return false;
    // Bundles with same_product 1 are left out, as in is_candidate_bundle.
    return ref.kind != COEX_KIND_BUNDLE || static_cast<bundle_t *>(ref.item)->same_product != 1;
}

std::string coex_display_name(const coex_item_ref &ref)
{
    switch (ref.kind) {
    // The product name is allocated by product_get_name and freed after it is copied.
    case COEX_KIND_BUNDLE: {
        char *name = product_get_name(static_cast<bundle_t *>(ref.item));
        std::string out = value_or_empty(name);
        free(name);
        return out;
    }
    // The RPM SUMMARY tag is copied and not freed, so rpm_get_tag's result is not the caller's to
    // free.
    case COEX_KIND_RPM:
        return value_or_empty(rpm_get_tag(static_cast<rpm_item_t *>(ref.item), "SUMMARY"));
    case COEX_KIND_NONRPM:
        return value_or_empty(static_cast<nonrpm_item_t *>(ref.item)->description);
    }
    return "";
}

// Gives the RPM install prefix or the non-RPM item's dir. Bundles have no location and give null.
const char *coex_location(const coex_item_ref &ref)
{
    if (ref.kind == COEX_KIND_RPM)
        return rpm_get_tag(static_cast<rpm_item_t *>(ref.item), "INSTPREFIXES");
    if (ref.kind == COEX_KIND_NONRPM)
        return static_cast<nonrpm_item_t *>(ref.item)->dir;
    return nullptr;
}

/* ---- the rules document ---- */

int coex_read_config(session_t *session)
{
    // Reads coex.xml from the package store, parses it into session->coex_xml, and warns about
    // every fault the check finds.
    if (!session) {
        error("coex_read_config: session is null");
        return -1;
    }
    char *content = nullptr;
    int length = 0;
    // The content length is not used, since xml_parse reads the buffer as it stands.
    store_file_get_content(&session->cab, "_internal_", "coex.xml", &content, &length, nullptr);
    if (!content) {
        error("coex_read_config: can't extract _internal_::coex.xml");
        return -1;
    }
    // The previous document is freed first, so reading again replaces the rules instead of adding
    // to them.
    xml_free(&session->coex_xml);
    int rc = xml_parse(content, &session->coex_xml);
    free(content);
    /* a word the walk passes over keeps software the author meant to take,
       or takes what was meant to stay: the user hears of it (the packaging
       mode refuses it) */
    if (rc == 0)
        for (const std::string &fault : rules_check_document(session->coex_xml))
            seq_tell_mistake("Warning: coex.xml (the rules for conflicting software), " + fault +
                             ": the run passes it over");
    return rc;
}

// Parses into a local document and returns the check's faults, or the parse error, as text. An
// empty vector means the document passed.
std::vector<std::string> coex_check_text(const char *text)
{
    xml_document_t doc{};
    std::vector<std::string> faults;
    // A null text is parsed as an empty one. When the parser gives no message, a generic one is
    // used.
    if (xml_parse(text ? text : "", &doc) != 0)
        faults.push_back(xml_parse_error().empty() ? std::string("the document is not well formed")
                                                   : xml_parse_error());
    else
        faults = rules_check_document(doc);
    // Freed on both paths, so nothing from the local document is kept.
    xml_free(&doc);
    return faults;
}

// Collects element names, attribute names, the keyword values of each row (except "#") and the
// service names.
std::vector<std::string> coex_vocab_words()
{
    std::vector<std::string> words = {"filter", "action"};
    for (const coex_word &w : kCoexWords) {
        words.push_back(w.attribute);
        if (strcmp(w.values, "#") != 0)
            for (const std::string &v : rules_words_of(w.values))
                words.push_back(v);
    }
    for (const char *service : kServiceNames)
        words.push_back(service);
    // Sorted before std::unique, which drops only adjacent duplicates. Words such as "type", found
    // both in a row and in kServiceNames, then appear once.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

int coex_is_filter_root(const xml_node_t *node)
{
    // 1 only for root="yes". A null node logs an error and gives 0.
    return yes_attribute(node, "coex_is_filter_root", "root", "rootness");
}

int coex_get_filter_type(const xml_node_t *node)
{
    // type="common" gives COEX_FILTER_COMMON, and "product", a missing attribute or any other
    // value gives COEX_FILTER_PRODUCT. A null node gives 0, which coex_apply_filter refuses as an
    // unknown type.
    int kind = keyword_attribute(node, "coex_get_filter_type", "type", "product filter", "common filter", "type");
    return kind == -1 ? 0 : kind == 2 ? COEX_FILTER_COMMON : COEX_FILTER_PRODUCT;
}

int coex_get_match_type(const xml_node_t *node)
{
    // pattern="exact" gives COEX_MATCH_EXACT, and "regex", a missing attribute or any other value
    // gives COEX_MATCH_REGEX. A null node gives 0.
    int kind = keyword_attribute(node, "coex_get_match_type", "pattern", "exact match", "regex match", "match type");
    return kind == -1 ? 0 : kind == 1 ? COEX_MATCH_EXACT : COEX_MATCH_REGEX;
}

int coex_is_filter_invert(const xml_node_t *node)
{
    // 1 only for invert="yes". Any other value leaves the filter uninverted.
    return yes_attribute(node, "coex_is_filter_invert", "invert", "invert");
}

int coex_is_filter_service_elem(const char *name)
{
    if (!name) {
        error("coex_is_filter_service_elem: name is null");
        return 0;
    }
    // An exact, case-sensitive comparison with each service name.
    for (const char *service : kServiceNames)
        if (strcmp(name, service) == 0) {
            print_log("coex_is_filter_service_elem: it's a service filter element");
            return 1;
        }
    print_log("coex_is_filter_service_elem: it's a usual filter element");
    return 0;
}

/* ---- the walk ---- */

int coex_proceed_node(session_t *session, xml_node_t *node, coex_filter_t *filter)
{
    print_log("coex_proceed_node: started");
    // Only these three null checks give -1. Every other case returns 0, including elements it does
    // not know.
    if (!node) {
        error("coex_proceed_node: NODE is NULL");
        return -1;
    }
    if (!session) {
        error("coex_proceed_node: session is null");
        return -1;
    }
    if (!filter) {
        error("coex_proceed_node: filter is null");
        return -1;
    }
    const char *name = node->name ? node->name : "";
    print_log("coex_proceed_node: NODE=%s", name);
    // A filter element updates its record, then hands that record to each child in document order.
    // Children's return values are ignored.
    if (strcmp(name, "filter") == 0) {
        coex_filter_t *record = read_filter_element(session, node, filter);
        for (int i = 0; node->childs && i < node->child_count; ++i)
            coex_proceed_node(session, &node->childs[i], record);
    } else if (strcmp(name, "action") == 0) {
        // The action is applied at once, using the filter as it stands at this point. An action
        // placed before a nested non-root filter sees the outer filter before that nested filter
        // changes it. The result of coex_apply_filter is ignored.
        coex_action_t action = read_action_element(node);
        coex_apply_filter(session, filter, &action);
    } else {
        error("coex_proceed_node: unknown type of the node.");
    }
    print_log("coex_proceed_node: finished");
    return 0;
}

int coex_apply_filter(session_t *session, coex_filter_t *filter, coex_action_t *action)
{
    print_log("coex_apply_filter: started");
    if (!session || !filter || !action) {
        error("coex_apply_filter: %s", !session ? "session is null" : !filter ? "filter is null" : "action is null");
        return -1;
    }
    // Product filters are applied to bundles, whatever the install route or environment.
    if (filter->type == COEX_FILTER_PRODUCT) {
        print_log("coex_apply_filter: apply product filter");
        return coex_apply_product_filter(session, filter, action);
    }
    // Type 0, which a null node gives, ends here with -1.
    if (filter->type != COEX_FILTER_COMMON) {
        error("coex_apply_filter: unknown type of the filter");
        return -1;
    }
    print_log("coex_apply_filter: apply common filter");
    /* a run on the RPM route installs into the rpm database: what conflicts
       with it is looked for there, whatever the package's IS_RPM says */
    std::string route = env_string(session, "INSTALL_MODE");
    // The RPM route always searches the rpm database and does not read IS_RPM or IS_ROOT.
    if (route == "RPM") {
        print_log("coex_apply_filter: the run's route is RPM: the rpm database is searched");
        return coex_apply_rpm_filter(session, filter, action);
    }
    bool has_rpm = false, has_root = false;
    std::string is_rpm = env_string(session, "IS_RPM", &has_rpm);
    // The NONRPM route with IS_RPM unset searches the non-RPM list. IS_ROOT is not needed for this
    // case.
    if (!has_rpm && route == "NONRPM") {
        /* nothing says the machine has rpm: the run's own route is where
           what it replaces was installed */
        print_log("coex_apply_filter: IS_RPM is not set; the run's route is NONRPM: its database is searched");
        return coex_apply_nonrpm_filter(session, filter, action);
    }
    std::string is_root = env_string(session, "IS_ROOT", &has_root);
    // Every other case needs both properties. The run is told of the missing one, and the rule is
    // not applied.
    if (!has_rpm || !has_root) {
        error("coex_apply_filter: %s is null", !has_rpm ? "is_rpm" : "is_root");
        /* a rule left unapplied leaves conflicting software in place: the
           package's mistake is told, not passed over */
        seq_tell_mistake(std::string("Warning: the rules of coex.xml for conflicting software are not applied: ") +
                         (!has_rpm ? "IS_RPM" : "IS_ROOT") + " is not set (set it before coex_diag_init runs)");
        return -1;
    }
    print_log("coex_apply_filter: is_rpm = %s, is_root = %s", is_rpm.c_str(), is_root.c_str());
    // Only IS_RPM "yes" together with IS_ROOT "yes" picks the rpm database. Example: IS_RPM "yes"
    // with IS_ROOT "no" searches the non-RPM list.
    if (is_rpm == "yes" && is_root == "yes")
        return coex_apply_rpm_filter(session, filter, action);
    return coex_apply_nonrpm_filter(session, filter, action);
}

int coex_apply_product_filter(session_t *session, coex_filter_t *filter, coex_action_t *action)
{
    if (!session || !filter || !action) {
        error("coex_apply_product_filter: %s",
              !session ? "session is null" : !filter ? "filter is null" : "action is null");
        return -1;
    }
    // The pattern is compiled once for all bundles.
    prepared_filter pf(filter);
    for (int i = 0; session->db.bundles && i <= session->db.num; ++i) {
        bundle_t *b = &session->db.bundles[i];
        // Bundles already marked or excluded are passed over, so an earlier rule's mark holds.
        if (!is_candidate_bundle(*b))
            continue;
        print_log("coex_apply_product_filter: check bundle %d", i);
        if (!product_entry_matches(b, pf))
            continue;
        mark_bundle(b, action);
        print_log("coex_apply_product_filter: bundle is marked for coexistence");
        bundle_side_effects(session, b, action);
    }
    // Returns 0 whether any bundle matched or not.
    return 0;
}

int coex_apply_rpm_filter(session_t *session, coex_filter_t *filter, coex_action_t *action)
{
    print_log("coex_apply_rpm_filter: started");
    if (!session || !filter || !action) {
        error("coex_apply_rpm_filter: %s", !session ? "session is null" : !filter ? "filter is null" : "action is null");
        return -1;
    }
    /* a database that rpm cannot read would hide the software the rule is
       for: the run stops here, at the step that found it (a machine
       without rpm has no rpm package to conflict) */
    if (filter->rpm_name && get_rpm_info(session, filter->rpm_name, kRpmTags, 6) != 0) {
        bool ran = false;
        rpm_query_failure(&ran);
        if (ran) {
            product_refuse_rpm_unreadable(session);
            return -1;
        }
    }
    if (!filter->rpm_name)
        print_log("coex_apply_rpm_filter: no name to query; testing the packages already listed");
    prepared_filter pf(filter);
    for (int i = 0; session->rpm.p && i <= session->rpm.num; ++i) {
        rpm_item_t *item = &session->rpm.p[i];
        // Packages already marked by an earlier rule are passed over.
        if (item->coex.status == 2)
            continue;
        print_log("coex_apply_rpm_filter: check rpm entry");
        if (!rpm_entry_matches(session, item, pf))
            continue;
        // The item is marked before its side effects run. Each side effect uses the package's
        // INSTPREFIXES as its directory.
        mark(&item->coex, action, true);
        print_log("coex_apply_rpm_filter: entry marked for coexistence");
        item_side_effects(session, action, rpm_get_tag(item, "INSTPREFIXES"), "coex_apply_rpm_filter: ");
    }
    return 0;
}

int coex_apply_nonrpm_filter(session_t *session, coex_filter_t *filter, coex_action_t *action)
{
    if (!session || !filter || !action) {
        error("coex_apply_nonrpm_filter: %s",
              !session ? "session is null" : !filter ? "filter is null" : "action is null");
        return -1;
    }
    // The same loop as the RPM one, without a query. Side effects use the item's dir.
    prepared_filter pf(filter);
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        nonrpm_item_t *item = &session->nonrpm.p[i];
        if (item->coex.status == 2) {
            print_log("coex_apply_nonrpm_filter: item won't be filtered because it is NULL or marked as DONE.");
            continue;
        }
        print_log("coex_apply_nonrpm_filter: check nonrpm entry %s", item->description ? item->description : "");
        if (!nonrpm_entry_matches(session, item, pf))
            continue;
        mark(&item->coex, action, true);
        print_log("coex_apply_nonrpm_filter: entry marked for coexistence");
        item_side_effects(session, action, item->dir, "coex_apply_nonrpm_filter: ");
    }
    return 0;
}

// Tests and marks one bundle without side effects. Returns -1 only for null arguments or a pattern
// that did not compile, and 0 for both match and non-match.
int coex_check_product_entry(bundle_t *bundle, coex_filter_t *filter, coex_action_t *action)
{
    if (!bundle || !filter || !action) {
        error("coex_check_product_entry: %s",
              !bundle ? "entry is null" : !filter ? "filter is null" : "action is null");
        return -1;
    }
    prepared_filter pf(filter);
    // A filter with no name passes this check, then meets the same error inside
    // product_entry_matches and is left unmarked with 0.
    if (filter->rpm_name && !pf.pattern.ok) {
        error("coex_check_product_entry: pattert %s is not valid regex", filter->rpm_name);
        return -1;
    }
    if (product_entry_matches(bundle, pf))
        mark_bundle(bundle, action);
    return 0;
}

int coex_check_rpm_entry(session_t *session, rpm_item_t *item, coex_filter_t *filter, coex_action_t *action)
{
    // The full name is fetched first, so that a package without one gives -1. A plain non-match
    // gives 0, and rpm_entry_matches fetches the name again for the test.
    return check_entry(session, item, filter, action, "coex_check_rpm_entry", "pattern", [&](const prepared_filter &pf) {
        char *full = rpm_get_full_name(item);
        if (!full) {
            print_log("coex_check_rpm_entry: cannot get rpm full name.");
            return -1;
        }
        free(full);
        return rpm_entry_matches(session, item, pf) ? 1 : 0;
    });
}

int coex_check_nonrpm_entry(session_t *session, nonrpm_item_t *item, coex_filter_t *filter, coex_action_t *action)
{
    // Uses the same checks and marking as the RPM version, with no name lookup of its own.
    return check_entry(session, item, filter, action, "coex_check_nonrpm_entry", "pattert",
                       [&](const prepared_filter &pf) { return nonrpm_entry_matches(session, item, pf) ? 1 : 0; });
}

int coex_check_version_condition(session_t *session, const char *name, coex_filter_t *filter)
{
    // Each null argument gives 0, so a caller reads it as a condition that does not hold.
    if (!session) {
        error("coex_check_version_condition: SESSION is NULL");
        return 0;
    }
    if (!filter) {
        error("coex_check_version_condition: FILTER is NULL");
        return 0;
    }
    if (!name) {
        print_log("coex_check_version_condition: started");
        error("coex_check_version_condition: RPM_FULL_NAME is NULL");
        return 0;
    }
    // A filter with no condition always holds, and COEX_VERSION is not touched.
    if (!filter->version_condition)
        return 1; /* nothing to hold */
    prepared_filter pf(filter);
    return version_holds(session, name, pf) ? 1 : 0;
}

// Returns the digit runs of the name in the order they were read, last first. Each string and the
// array are allocated, so the caller frees each one and then the list.
char **coex_get_numbers_from_rpm_name(const char *name)
{
    if (!name) {
        error("coex_get_numbers_from_rpm_name: rpm_name is NULL");
        return nullptr;
    }
    std::vector<std::string> runs;
    if (!read_numbers(name, runs)) {
        error("coex_get_numbers_from_rpm_name: rpm_name is not valid");
        return nullptr;
    }
    // At least 20 slots are filled, padded with "", and one more null slot ends the list. Example:
    // "foo-1.2.3-4.el8.x86_64" gives "4", "3", "2", "1", sixteen "" and NULL.
    size_t slots = runs.size() > 20 ? runs.size() : 20;
    char **list = static_cast<char **>(calloc(slots + 1, sizeof(char *)));
    if (!list) {
        error("coex_get_numbers_from_rpm_name: result calloc failure");
        return nullptr;
    }
    for (size_t i = 0; i < slots; ++i) {
        list[i] = strdup(i < runs.size() ? runs[i].c_str() : "");
        // When a copy fails, the strings made so far and the array are freed, so a failure leaks
        // nothing.
        if (!list[i]) {
            for (size_t j = 0; j < i; ++j)
                free(list[j]);
            free(list);
            error("coex_get_numbers_from_rpm_name: result calloc failure");
            return nullptr;
        }
    }
    print_log("coex_get_numbers_from_rpm_name: %d numbers read.", (int)runs.size());
    return list;
}

void execute_side_by_side_rule(session_t *session, coex_action_t *action, const char *dir)
{
    if (!session || !action) {
        error("execute_side_by_side_rule: %s", !session ? "session is null" : "action is null");
        return;
    }
    // Once one side-by-side rule has locked the install directory, each later one in the session
    // does nothing, because LOCK_INSTALL_DIR stays "yes".
    if (env_string(session, "LOCK_INSTALL_DIR") == "yes") {
        print_log("execute_side_by_side_rule: can't execute side-by-side rule because installdir locked");
        return;
    }
    // The peer directory is always set. The subdirectory depth is set only when the action gives
    // one.
    set_property(session, "SXS_PEER_DIR", dir);
    if (action->subdir_depth)
        set_property(session, "SXS_PEER_SUBDIR", action->subdir_depth);
    if (action->lock_installdir) {
        print_log("execute_side_by_side_rule: locking installdir");
        set_property(session, "LOCK_INSTALL_DIR", "yes");
    }
}

int coex_init(session_t *session)
{
    if (!session) {
        error("coex_init: session is null");
        return -1;
    }
    // Applies the rules to the installed items without grouping them for the dialog.
    return run_rules(session);
}

int coex_diag_init(session_t *session)
{
    print_log("coex_diag_init: started");
    if (!session) {
        error("coex_diag_init: session is null");
        return -1;
    }
    /* a choice starts again from what the rules mark now */
    coex_forget_choice();
    // The walk comes first, because grouping reads the marks and uninstall classes it leaves on
    // each item.
    if (run_rules(session) == -1) {
        error("coex_diag_init: coexistence init failed");
        return -1;
    }
    // Grouping fails only when a shown bundle's product name cannot be read. Its error line is
    // already logged.
    if (group_items(session) == -1)
        return -1;
    if (coex_generate_strings(session) == -1) {
        error("coex_diag_init: coex_generate_strings failed");
        return -1;
    }
    print_log("coex_diag_init: finished");
    return 0;
}
