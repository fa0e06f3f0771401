/* The finished selection as properties: abbreviations, package files and
   the install type; then the items the coexistence step asked to skip. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "env.h"
#include "log.h"
#include "product.h"
#include "rask.h"
#include "session.h"

namespace {

/* Appends ";" and the item to a list buffer; false when memory runs out. */
bool append_item(char *&buffer, int &capacity, const char *item)
{
    // The helper returns null on failure but leaves the old block allocated, so the pointer is
    // replaced only on success and the caller can still free it.
    char *grown = add_comp_abbr_or_code(buffer, &capacity, item);
    if (!grown)
        return false;
    buffer = grown;
    return true;
}

/* Adds what a selected item contributes; an item without an abbreviation
   or without its package file fields adds nothing to that list. */
bool contribute(char *&abbrs, int &abbr_capacity, char *&files, int &file_capacity, const component_t *item)
{
    // Entries go in as ";abbr" on a list that starts empty, so after items "a" and "b" it reads
    // ";a;b".
    if (item->abbr && !append_item(abbrs, abbr_capacity, item->abbr))
        return false;
    // Both fields are needed to form "dir/code", for example dir "x" and code "y" give "x/y"; with
    // either missing the file list is left alone and the call still succeeds.
    if (item->rpm_file_dir && item->nonrpm_product_code) {
        std::string file = std::string(item->rpm_file_dir) + "/" + item->nonrpm_product_code;
        if (!append_item(files, file_capacity, file.c_str()))
            return false;
    }
    return true;
}

// Walks the selection once to build both lists and choose between the full and custom install
// type; the three variables are written only when every append succeeded, and both buffers are
// freed on either path.
int fill_abbr_var(session_t *session)
{
    print_log("rask_fill_abbr_var: start");
    if (!session) {
        error("rask_fill_abbr_var: parameter is NULL");
        return -1;
    }
    product_t *products = products_from_slot(session, "rask_fill_abbr_var", true);
    if (!products)
        return -1;
    // calloc gives zeroed buffers, so each starts as an empty string that the appender measures
    // with strlen.
    int abbr_capacity = 1024, file_capacity = 1024;
    char *abbrs = static_cast<char *>(calloc(1, (size_t)abbr_capacity));
    char *files = static_cast<char *>(calloc(1, (size_t)file_capacity));
    // A failed allocation leaves ok false, so the loop stops on its first pass and the out of
    // memory path is taken.
    bool ok = abbrs && files;
    selection_scope scope(session);
    int mode = selection_mode(session);
    // Turns false once an item that counts is left unselected, and stays true for a list with no
    // products.
    bool full = true;
    FOR_PRODUCTS (p, products) {
        if (!ok)
            break;
        // A product with no components stands for itself: its fields are read through the shared
        // component prefix, and if unselected it clears full without the visibility, skip or mode
        // checks components get.
        if (!p->components.next) {
            if (p->selected)
                ok = contribute(abbrs, abbr_capacity, files, file_capacity, (component_t *)p);
            else
                full = false;
            continue;
        }
        FOR_COMPONENTS (c, p) {
            if (c->selected) {
                if (!(ok = contribute(abbrs, abbr_capacity, files, file_capacity, c)))
                    break;
            } else if (!c->invisible && !is_skipped(session, c) && (mode != 1 || c->installed)) {
                // An unselected component spoils a full install only if it is visible and not
                // skipped, and, when the mode is 1, only if it is already installed.
                full = false;
            }
        }
    }
    if (ok) {
        env_set_string(session, "PRODUCTS_ABBR_TO_INSTALL", abbrs);
        env_set_string(session, "PRODUCTS_RPMS_TO_INSTALL", files);
        std::string type = product_expand(session, full ? "${tool_selection_full_install_type}"
                                                        : "${tool_selection_custom_install_type}");
        env_set_string(session, "TSD_INSTALL_TYPE", type.c_str());
        print_log("rask_fill_abbr_var: finish");
    } else {
        error("rask_fill_abbr_var: out of memory");
    }
    free(abbrs);
    free(files);
    return ok ? 0 : -1;
}

int remove_skip_products(session_t *session, product_t *products)
{
    print_log("rask_remove_skip_products: start");
    // With mode 2 the unselect_invisible_until_stable pass runs first, so the skip list acts on
    // the selection it leaves.
    if (get_rask_mode(session) == 2)
        unselect_invisible_until_stable(session, products);
    bool has_skip = false, has_abbrs = false;
    // The found flags tell an unset variable from an empty one; only a set skip list changes
    // anything.
    std::string skip = env_string(session, "PRODUCTS_TO_SKIP", &has_skip);
    std::string abbrs = env_string(session, "PRODUCTS_ABBR_TO_INSTALL", &has_abbrs);
    print_log("rask_remove_skip_products: skip_list=%s", has_skip ? skip.c_str() : "(null)");
    print_log("rask_remove_skip_products: abbr_to_install=%s", has_abbrs ? abbrs.c_str() : "(null)");
    if (has_skip) {
        /* whole entries: "abc" never skips "b" */
        std::vector<std::string> entries = product_skip_entries(skip);
        std::unordered_set<std::string> skipped(entries.begin(), entries.end());
        // An item with no abbreviation never matches.
        auto listed = [&](const char *abbr) { return abbr && skipped.count(abbr) != 0; };
        FOR_PRODUCTS (p, products) {
            if (!p->components.next) {
                if (p->selected && listed(p->abbr)) {
                    p->selected = 0;
                    print_log("rask_remove_skip_products: product %s skiped to install", product_text(p->name));
                }
                continue;
            }
            // A product with components is reselected from them: it stays selected only while at
            // least one component does, skipped or not.
            int any = 0;
            FOR_COMPONENTS (c, p) {
                if (c->selected && listed(c->abbr)) {
                    c->selected = 0;
                    print_log("rask_remove_skip_products: component %s skiped to install", product_text(c->name));
                }
                any = any || c->selected;
            }
            p->selected = any ? 1 : 0;
        }
        if (has_abbrs) {
            std::string kept;
            // Rebuilds the list in the ";entry" shape the appender makes, without skipped entries;
            // if all are skipped the variable becomes empty.
            for (const std::string &entry : product_split_list(abbrs))
                if (!skipped.count(entry))
                    kept += ";" + entry;
            env_set_string(session, "PRODUCTS_ABBR_TO_INSTALL", kept.c_str());
            print_log("rask_remove_skip_products: new_abbr_to_install=%s", kept.c_str());
        }
    }
    print_log("rask_remove_skip_products: finish");
    // Returns 0 on every path.
    return 0;
}

} // namespace

int rask_fill_abbr_var(session_t *session)
{
    stoppable_loop quiet;
    return product_action("rask_fill_abbr_var", [&] { return fill_abbr_var(session); });
}

int rask_remove_skip_products(session_t *session)
{
    // The list is fetched first, so a missing list logs its error and returns -1 without running
    // the wrapped action.
    product_t *products = products_from_slot(session, "rask_remove_skip_products", true);
    if (!products)
        return -1;
    stoppable_loop quiet;
    return product_action("rask_remove_skip_products", [&] { return remove_skip_products(session, products); });
}

char *add_comp_abbr_or_code(char *buffer, int *capacity, const char *item)
{
    if (!buffer || !capacity || !item)
        return buffer;
    size_t length = strlen(buffer), extra = strlen(item);
    // Room for the old text, a separator, the item and its terminator, plus one spare byte; for
    // example 1020 bytes of text and a 5-byte item need 1028, which exceeds a 1024 capacity and
    // forces a realloc.
    size_t needed = length + extra + 3;
    if (needed > (size_t)*capacity) {
        // capacity is an int, so a size past INT_MAX is refused rather than truncated.
        if (needed > (size_t)INT_MAX) {
            error("%s: list is too long", "add_comp_abbr_or_code");
            return nullptr;
        }
        char *grown = static_cast<char *>(realloc(buffer, needed));
        if (!grown) {
            error("%s: allocation of buffer failed", "add_comp_abbr_or_code");
            return nullptr;
        }
        memset(grown + *capacity, 0, needed - (size_t)*capacity);
        buffer = grown;
        *capacity = (int)needed;
    }
    // The separator overwrites the old terminator and the item is copied with its own.
    buffer[length] = ';';
    memcpy(buffer + length + 1, item, extra + 1);
    return buffer;
}

char *make_var_from_string(const char *name)
{
    size_t length = name ? strlen(name) : 0;
    /* at least the 1024 bytes callers have relied on, more for a longer name */
    size_t size = length + 4 > 1024 ? length + 4 : 1024;
    char *var = static_cast<char *>(calloc(1, size));
    if (!var) {
        error("%s: allocation of var failed", "make_var_from_string");
        return nullptr;
    }
    memcpy(var, "${", 2);
    if (name)
        memcpy(var + 2, name, length);
    // The terminator comes from calloc; a null name gives "${}".
    var[length + 2] = '}';
    return var;
}
