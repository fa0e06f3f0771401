/* Product bundles: entry lookups, the install mode of the product being
   installed, and the display of installed products for "query_" options. */
#include "product.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "db.h"
#include "env.h"
#include "log.h"
#include "pattern.h"
#include "utils.h"

namespace {

// Returns a heap copy made with strdup, or null when the bundle has no entry of that name, so the
// caller owns the result and must free it; this is the one allocation path behind
// product_get_property, product_get_name and product_get_version.
char *copy_entry(bundle_t *bundle, const char *name)
{
    const char *text = db_bundle_entry(bundle, name);
    return text ? strdup(text) : nullptr;
}

bool is_product(const bundle_t *b) { return b->type == DB_BUNDLE_PRODUCT; }

/* The decimal value of a bundle entry, or fallback when it has none. */
int entry_level(bundle_t *bundle, const char *name, int fallback, bool *found)
{
    const char *text = db_bundle_entry(bundle, name);
    *found = text && *text;
    // An entry that is present but empty counts as missing and yields the fallback; text without
    // leading digits yields 0 from strtol. product_set_layer_mode calls this with fallback 1, so
    // "" gives 1 and "x" gives 0.
    return *found ? (int)strtol(text, nullptr, 10) : fallback;
}

/* Splits a text at a separator into its fields (empty ones kept). */
std::vector<std::string> fields_of(const std::string &text, char separator)
{
    // Always yields at least one field: "" gives {""}, "a;;b" gives {"a","","b"}, and a trailing
    // separator adds a final empty field.
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(separator, from);
        // When no separator remains, npos takes the rest of the text; otherwise at - from is the
        // length of the field, without the separator itself.
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

} // namespace

char *product_get_property(bundle_t *bundle, const char *name)
{
    if (!bundle) {
        error("product_get_property: product bundle is null");
        return nullptr;
    }
    if (!name) {
        error("product_get_property: property name is null");
        return nullptr;
    }
    // Both arguments are checked first, so copy_entry never sees a null bundle or name; a null
    // return therefore means either a logged argument error or an absent entry.
    return copy_entry(bundle, name);
}

char *product_get_name(bundle_t *bundle)
{
    if (!bundle) {
        error("product_get_name: product bundle is null");
        return nullptr;
    }
    return copy_entry(bundle, "PRODUCT_NAME");
}

char *product_get_version(bundle_t *bundle)
{
    if (!bundle) {
        error("product_get_version: product bundle is ");
        return nullptr;
    }
    return copy_entry(bundle, "PRODUCT_VERSION");
}

// Returns 1 when some entry called name holds exactly value (case-sensitive strcmp, no pattern), 0
// when none does, and -1 for a null bundle or value. A null name is logged and gives 0, because
// the loop condition never lets it start.
int product_find(bundle_t *bundle, const char *name, const char *value)
{
    if (!bundle) {
        error("product_find: product list is null");
        return -1;
    }
    if (!value) {
        error("product_find: pattern is null");
        return -1;
    }
    print_log("product_find: search for item %s based on pattern '%s'", name ? name : "(null)", value);
    const xml_document_t &doc = bundle->entries;
    print_log("product_find: %d entries", doc.count);
    for (int i = 0; name && doc.nodes && i < doc.count; ++i) {
        const xml_node_t &node = doc.nodes[i];
        print_log("product_find: check id '%s'", node.name ? node.name : "");
        // Nodes without a name, with a negative data_len or with null data are passed over, so
        // strcmp below always gets two valid strings.
        if (!node.name || strcmp(node.name, name) != 0 || node.data_len < 0 || !node.data)
            continue;
        print_log("product_find: check value '%s'", node.data);
        if (strcmp(node.data, value) == 0) {
            print_log("product_find: found");
            return 1;
        }
    }
    return 0;
}

// An invalid pattern is logged and gives 0, not -1, so callers cannot tell it apart from "no item
// matched". Items with null text are skipped, and the walk stops at the first match.
int product_check(product_check_list_t *list, int item, const char *pattern)
{
    if (!list) {
        error("product_check: product is null");
        return -1;
    }
    if (!pattern) {
        error("product_check: pattern is null");
        return -1;
    }
    print_log("product_check: search for item %d based on pattern %s", item, pattern);
    std::string why;
    auto re = pattern_compile(pattern, &why);
    if (!re) {
        print_log("product_check: pattert %s is not valid regex", pattern);
        print_log("product_check: %s", why.c_str());
        return 0;
    }
    int result = 0;
    // Indices run from 0 through list->num inclusive.
    for (int i = 0; list->items && i <= list->num; ++i) {
        const char *text = list->items[i].text;
        print_log("product_find: check %s", text ? text : "(null)");
        if (!text)
            continue;
        result = pattern_search(*re, text) ? 1 : 0;
        if (result == 1) {
            print_log("product_find: found");
            break;
        }
    }
    return result;
}

// PRODUCT_TYPE is compared without regard to case. Unset and LEGACY both go on to
// product_set_legacy_mode; PATCH returns 0 and leaves MODE as it was; any other value is an error
// (-1).
int product_set_mode(session_t *session)
{
    if (!session) {
        error("product_set_mode: session is null");
        return -1;
    }
    bool set = false;
    std::string type = env_string(session, "PRODUCT_TYPE", &set);
    if (!set) {
        print_log("product_set_mode: PRODUCT_TYPE is not set. Set it to LEGACY");
    } else if (strcasecmp(type.c_str(), "LEGACY") == 0) {
        print_log("product_set_mode: PRODUCT_TYPE is LEGACY");
    } else if (strcasecmp(type.c_str(), "PATCH") == 0) {
        print_log("product_set_mode: PRODUCT_TYPE is PATCH");
        return 0;
    } else {
        error("product_set_mode: unknown type of the product: %s", type.c_str());
        return -1;
    }
    return product_set_legacy_mode(session);
}

int product_set_legacy_mode(session_t *session)
{
    if (!session) {
        error("product_set_legacy_mode: session is null");
        return -1;
    }
    // The five session properties that must all equal the same-named entries of one installed
    // product bundle before the run counts as an overinstall of that product.
    static const char *const identity[] = {"PRODUCT_PATCH_LEVEL", "PRODUCT_VERSION", "PRODUCT_PID",
                                           "PRODUCT_FAMILY", "PRODUCT_NAME"};
    products_db_t *db = &session->db;
    for (int i = 0; db->bundles && i <= db->num; ++i) {
        print_log("product_set_legacy_mode: check bundle %d", i);
        bundle_t *b = &db->bundles[i];
        if (!is_product(b)) {
            print_log("product_set_legacy_mode: not a product bundle");
            continue;
        }
        bool same = true;
        for (const char *name : identity) {
            bool present = false;
            std::string value = env_string(session, name, &present);
            // die is reached only once a product bundle exists, so a package missing one of these
            // properties goes unnoticed on a system with no product bundles.
            if (!present)
                die(1, "Package is not valid.");
            print_log("product_set_legacy_mode: search for %s=%s", name, value.c_str());
            // The first property that differs ends the check of this bundle, and the walk goes on
            // to the next one.
            if (product_find(b, name, value.c_str()) != 1) {
                same = false;
                break;
            }
        }
        if (same) {
            print_log("product_set_legacy_mode: the same product is installed");
            // Flags the matching bundle; product_show_query later shows only bundles whose
            // same_product is 1.
            b->same_product = 1;
            env_set_string(session, "MODE", "OVERINSTALL");
            return 0;
        }
    }
    print_log("product_set_legacy_mode: the same product is not installed. Chech whether another layer is installed");
    // MODE is set to INSTALL before any layer search, so it stays INSTALL whenever
    // product_set_layer_mode finds no matching layer.
    env_set_string(session, "MODE", "INSTALL");
    if (env_has_value(session, "LAYER_LEVEL")) {
        print_log("product_set_legacy_mode: product support layering. Search for layers.");
        return product_set_layer_mode(session);
    }
    print_log("product_set_legacy_mode: current product doesn't support layering");
    // A product without layering has LAYER_LEVEL "0" written, so later readers of the property
    // always find a value.
    env_set_string(session, "LAYER_LEVEL", "0");
    return 0;
}

// LAYERS holds entries of the form "name:family:pid:version" separated by ';'. Among installed
// product bundles matching all four fields, it keeps the one with the highest LAYER_LEVEL and
// compares that with the package's own LAYER_LEVEL to choose MODE.
int product_set_layer_mode(session_t *session)
{
    if (!session) {
        error("product_set_layer_mode: session is null");
        return -1;
    }
    bool present = false;
    std::string level_text = env_string(session, "LAYER_LEVEL", &present);
    if (!present) {
        error("%s: my_level is null", "product_set_layer_mode");
        return -1;
    }
    // Text without digits reads as level 0.
    int my_level = (int)strtol(level_text.c_str(), nullptr, 10);
    std::string layers = env_string(session, "LAYERS", &present);
    if (!present) {
        error("product_set_layer_mode: layer is not defined");
        return -1;
    }
    products_db_t *db = &session->db;
    int best_level = 0, best_index = -1;
    for (const std::string &description : fields_of(layers, ';')) {
        print_log("product_set_layer_mode: analyze layer %s", description.c_str());
        std::vector<std::string> f = fields_of(description, ':');
        static const char *const missing[] = {
            "product_set_layer_mode: can not find product name", "product_set_layer_mode: can not find product family",
            "product_set_layer_mode: can not find product pid", "product_set_layer_mode: can not find product version"};
        // f.size() is between 1 and 3 here, because fields_of never returns an empty list;
        // missing[f.size()] therefore names the first absent field. For example, "a:b" has 2
        // fields and logs "can not find product pid". Fields beyond the fourth are ignored.
        if (f.size() < 4) {
            print_log("%s", missing[f.size()]);
            continue;
        }
        const std::string &name = f[0], &family = f[1], &pid = f[2], &version = f[3];
        print_log("product_set_layer_mode: search for installed layer %s,%s,%s,%s", name.c_str(), version.c_str(),
                  pid.c_str(), family.c_str());
        for (int i = 0; db->bundles && i <= db->num; ++i) {
            print_log("product_set_layer_mode: check bundle %d", i);
            bundle_t *b = &db->bundles[i];
            if (!is_product(b)) {
                print_log("product_set_layer_mode: not a product bundle");
                continue;
            }
            // The order here (name, family, pid, version) differs from the order in which the
            // fields appear in the layer entry; each pair ties a bundle entry name to its parsed
            // field.
            const std::pair<const char *, const std::string *> wanted[] = {
                {"PRODUCT_NAME", &name}, {"PRODUCT_FAMILY", &family}, {"PRODUCT_PID", &pid},
                {"PRODUCT_VERSION", &version}};
            bool match = true;
            for (const auto &w : wanted) {
                print_log("product_set_layer_mode: search for %s=%s", w.first, w.second->c_str());
                if (product_find(b, w.first, w.second->c_str()) != 1) {
                    match = false;
                    break;
                }
            }
            if (!match)
                continue;
            print_log("product_set_layer_mode: get layer level");
            bool found = false;
            int level = entry_level(b, "LAYER_LEVEL", 1, &found);
            if (found)
                print_log("product_set_layer_mode: layer level of the product is %d", level);
            else
                print_log("product_set_layer_mode: could not get layer level of the product. Assume it's 1");
            // The comparison is strict, so on equal levels the bundle found first (earliest layer
            // entry, then lowest index) is kept.
            if (best_index < 0 || level > best_level) {
                best_level = level;
                best_index = i;
            }
        }
    }
    if (best_index < 0) {
        print_log("product_set_layer_mode: no layers have been found");
        return 0;
    }
    // Example: own level 2 with installed layers at levels 1 and 3 gives best_level 3, so the
    // install is blocked. With own level 3, the level-3 bundle's index goes into LAYER_BUNDLE_ID.
    // Equal levels also lead to INSTALL_LAYER.
    if (my_level < best_level) {
        print_log("product_set_layer_mode: higher layer is installed already");
        env_set_string(session, "MODE", "INSTALL_BLOCK_LAYER");
    } else {
        print_log("product_set_layer_mode: some lower layer is installed already");
        env_set_string(session, "MODE", "INSTALL_LAYER");
        env_set_string(session, "LAYER_BUNDLE_ID", std::to_string(best_index).c_str());
    }
    return 0;
}

int product_set_patch_mode(session_t *session)
{
    if (!session) {
        error("product_set_patch_mode: session is null");
        return -1;
    }
    return 0;
}

// Reads the bundle that product_set_layer_mode named in LAYER_BUNDLE_ID and copies that bundle's
// installdir and component list into the session. The install then goes into the lower layer's
// folder with its components.
int product_adjust_layer(session_t *session)
{
    if (!session) {
        error("product_adjust_layer: session is null");
        return -1;
    }
    bool present = false;
    std::string id = env_string(session, "LAYER_BUNDLE_ID", &present);
    char *end = nullptr;
    long index = strtol(id.c_str(), &end, 10);
    products_db_t *db = &session->db;
    // The id is accepted only when it is entirely a decimal number (end reaches the terminator)
    // within 0 through db->num; for example "3x", "" or "-1" all fail.
    if (!present || id.empty() || *end || !db->bundles || index < 0 || index > db->num) {
        error("product_adjust_layer: can not get id of layer bundle");
        return -1;
    }
    bundle_t *b = &db->bundles[index];
    print_log("product_adjust_layer: adjust installation folder");
    const char *installdir = db_bundle_entry(b, "installdir");
    print_log("product_adjust_layer: installdir is %s", installdir ? installdir : "(null)");
    /* the components come from the lower layer's own record of them: a
       layer bundle keeps them in COMPONENTS, a product bundle in
       DB_COMPONENTS */
    const char *components = db_bundle_entry(b, "COMPONENTS");
    if (!components)
        components = db_bundle_entry(b, "DB_COMPONENTS");
    if (!installdir || !components) {
        // Reached with installdir set only when both component entries are missing, so the message
        // names whichever lookup failed first.
        error("product_adjust_layer: bundle %ld names no %s", index, installdir ? "components" : "installdir");
        return -1;
    }
    print_log("product_adjust_layer: components are %s", components);
    env_set_string(session, "installdir", installdir);
    env_set_string(session, "COMPONENTS", components);
    return 0;
}

// Each session property whose name contains "query_" acts as a regular-expression filter on one
// bundle entry. Filters combine as AND: a bundle failing any filter gets same_product -1 and is
// skipped by every later filter. The second loop then prints each product bundle still at 1.
int product_show_query(session_t *session)
{
    if (!session) {
        error("product_show_query: session is null");
        return -1;
    }
    print_log("product_show_query: query started");
    products_db_t *db = &session->db;
    /* walked on a copy taken under the list's lock (a worker may run this
       while the graphical page writes the store) */
    for (const env_entry &e : env_entries(&session->env)) {
        if (e.name.find("query_") == std::string::npos)
            continue;
        if (!e.has_value) {
            print_log("product_show_query: data is empty");
            continue;
        }
        const char *data = e.value.c_str();
        // The entry name is the text after the first '_' of the property name, so
        // "query_PRODUCT_NAME" looks up "PRODUCT_NAME".
        const char *entry = strchr(e.name.c_str(), '_') + 1;
        print_log("product_show_query: data %s=%s", e.name.c_str(),
                  env_loggable_value(e.name.c_str(), e.value.data(), (int)e.value.size()).c_str());
        std::string why;
        auto re = pattern_compile(data, &why);
        if (!re) {
            error("product_show_query: %s is not a valid regular expression", data);
            print_log("product_show_query: %s", why.c_str());
            continue;
        }
        for (int i = 0; db->bundles && i <= db->num; ++i) {
            bundle_t *b = &db->bundles[i];
            // A bundle already excluded by an earlier filter is not tested again, so a later match
            // cannot bring it back.
            if (!is_product(b) || b->same_product == -1)
                continue;
            print_log("product_show_query: get property %s from bundle %d", entry, i);
            const char *text = db_bundle_entry(b, entry);
            if (!text) {
                print_log("product_show_query: there is no such property");
                // A bundle lacking the queried entry is excluded in the same way as one whose
                // entry does not match.
                b->same_product = -1;
            } else if (pattern_search(*re, text)) {
                print_log("product_show_query: match");
                b->same_product = 1;
            } else {
                print_log("product_show_query: data %s does not match %s", text, data);
                b->same_product = -1;
            }
        }
    }
    for (int i = 0; db->bundles && i <= db->num; ++i) {
        bundle_t *b = &db->bundles[i];
        if (!is_product(b)) {
            print_log("product_show_query: not a product bundle");
            continue;
        }
        // Bundles that no filter matched keep whatever same_product they had before, so one
        // flagged earlier by product_set_legacy_mode is still shown.
        if (b->same_product != 1)
            continue;
        // Missing entries print as empty text, so every block has all six rows.
        auto text = [b](const char *name) {
            const char *t = db_bundle_entry(b, name);
            return t ? t : "";
        };
        print_string("%s\n", std::string(65, '-').c_str());
        print_string("PRODUCT     : %s\n", text("PRODUCT_NAME"));
        print_string("VERSION     : %s\n", text("PRODUCT_VERSION"));
        print_string("PACKAGE ID  : %s\n", text("PRODUCT_PID"));
        print_string("FAMILY      : %s\n", text("PRODUCT_FAMILY"));
        print_string("INSTALLDIR  : %s\n", text("installdir"));
        print_string("DESCRIPTION : %s\n", text("PRODUCT_DESCRIPTION"));
    }
    print_log("product_show_query: query finished");
    return 0;
}

// Only marks the bundle with coex.status 1; nothing is read from it here.
int product_read_bundle(bundle_t *bundle)
{
    if (!bundle) {
        error("product_read_bundle: bundle is null");
        return -1;
    }
    bundle->coex.status = 1;
    return 0;
}

int product_get_list(session_t *session)
{
    if (!session) {
        error("product_get_list: session is null");
        return -1;
    }
    products_db_t *db = &session->db;
    // Only product bundles are marked; other bundles keep their coex.status.
    for (int i = 0; db->bundles && i <= db->num; ++i) {
        print_log("product_get_list: deal with bundle %d", i);
        if (is_product(&db->bundles[i]))
            db->bundles[i].coex.status = 1;
        else
            print_log("product_get_list: is not a product bundle");
    }
    return 0;
}
