/* The user's choice of architectures turned into the products list: one
   variant of each 32/64-bit pair visible and carrying the choice, the other
   hidden and following it. */
#include <stdlib.h>
#include <string.h>

#include "env.h"
#include "log.h"
#include "product.h"
#include "rask.h"
#include "session.h"
#include "utils.h"

namespace {

// Platform names matched against component platforms: exactly with strcmp when hiding, and as
// substrings with strstr when finding what is installed.
const char kArch32[] = "KA32";
const char kArch64[] = "KORVA64";

// True only for the exact value "1"; an unset or empty variable, or any other text, counts as not
// chosen.
bool is_one(session_t *session, const char *name)
{
    return env_string(session, name) == "1";
}

/* The components of one product by architecture group. */
std::unordered_map<std::string, std::vector<component_t *>> groups_of(product_t *p)
{
    // Keyed by the arch_group string; components without a group are left out, so a lookup by
    // their group never happens.
    std::unordered_map<std::string, std::vector<component_t *>> groups;
    FOR_COMPONENTS (c, p)
        if (c->arch_group)
            groups[c->arch_group].push_back(c);
    return groups;
}

bool partners(const component_t *a, const component_t *b)
{
    // A record is never its own partner: the two must be distinct records with different ids.
    return a != b && a->id != b->id;
}

/* X takes Y's selection, with the dependency rules. */
void take_selection(session_t *session, product_t *products, product_t *p, component_t *x, const component_t *y)
{
    // x starts from the opposite of y's value, then select_unselect_records is handed y's value so
    // the dependency rules carry it to the rest of the list.
    print_log("rask_architecture_configuration: change %s selection to %d", product_text(x->name), y->selected);
    x->selected = !y->selected;
    select_unselect_records(session, products, p, x, y->selected);
}

int apply(session_t *session)
{
    product_t *products = products_from_slot(session, "rask_architecture_configuration", true);
    if (!products)
        return -1;
    bool a32 = is_one(session, "ARCH_32_SELECTED"), a64 = is_one(session, "ARCH_64_SELECTED");
    bool o32 = is_one(session, "ARCH_32_SELECTED_OLD"), o64 = is_one(session, "ARCH_64_SELECTED_OLD");
    // With neither architecture chosen, nothing changes and the _OLD variables keep the last
    // non-empty choice for the next comparison.
    if (!a32 && !a64) {
        print_log("rask_architecture_configuration: both architectures are unselected do not update old selection "
                  "variables.");
        return 0;
    }
    // Choosing 64-bit, alone or with 32-bit, hides the KA32 variants; only a 32-bit-only choice
    // hides the KORVA64 ones.
    const char *hidden = a64 ? kArch32 : kArch64;
    print_log("rask_architecture_configuration: invisible architecture is %s", hidden);
    selection_scope scope(session);
    FOR_PRODUCTS (p, products) {
        auto groups = groups_of(p);
        FOR_COMPONENTS (c, p) {
            if (!c->arch_group || is_skipped(session, c))
                continue;
            // Every grouped, non-skipped component is shown first; only those on the hidden
            // platform are then reconsidered.
            c->invisible = 0;
            if (!c->platform || strcmp(c->platform, hidden) != 0)
                continue;
            // Paired means its group holds another record with a different id, the visible variant
            // that carries the choice.
            bool paired = false;
            for (component_t *other : groups[c->arch_group])
                paired = paired || partners(c, other);
            if (paired) {
                c->invisible = 1;
                print_log("rask_architecture_configuration: Hiding component for different architecture: %s",
                          product_text(c->name));
            } else {
                // A variant without a partner stays visible if its own architecture is chosen.
                // Example: both chosen, hidden is KA32, so an unpaired KA32 component stays shown
                // because a32 holds.
                bool shown = (a32 && strcmp(c->platform, kArch32) == 0) || (a64 && strcmp(c->platform, kArch64) == 0);
                c->invisible = shown ? 0 : 1;
                print_log("rask_architecture_configuration: invisibility for unpaired component '%s' is %d.",
                          product_text(c->name), c->invisible);
            }
        }
    }
    // added32: before only 64-bit, now 32-bit is chosen; added64: before only 32-bit, now 64-bit
    // too. Example: old 64 only, now both, so the hidden 32-bit partner takes the visible 64-bit's
    // selection; otherwise the visible variant takes the hidden one's.
    bool added32 = o64 && !o32 && a32, added64 = !o64 && o32 && a64;
    if (added32 || added64) {
        FOR_PRODUCTS (p, products) {
            auto groups = groups_of(p);
            FOR_COMPONENTS (v, p) {
                if (!v->arch_group || v->invisible || is_skipped(session, v))
                    continue;
                for (component_t *partner : groups[v->arch_group]) {
                    if (!partners(v, partner) || !partner->invisible)
                        continue;
                    if (added32 && a64)
                        take_selection(session, products, p, partner, v);
                    else
                        take_selection(session, products, p, v, partner);
                }
            }
        }
    }
    // Stored only after a non-empty choice, so the next call detects what was added since.
    env_set_string(session, "ARCH_32_SELECTED_OLD", a32 ? "1" : "0");
    env_set_string(session, "ARCH_64_SELECTED_OLD", a64 ? "1" : "0");
    // Hidden variants are unselected before the dependency rules run on the result.
    unselect_invisible_until_stable(session, products);
    fix_dependencies(session, products);
    return 0;
}

int init_defaults(session_t *session)
{
    product_t *products = products_from_slot(session, "rask_init_architecture_configuration", true);
    if (!products)
        return -1;
    // The page is offered only if some component has an architecture group.
    bool offer = false, installed32 = false, installed64 = false;
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            if (!c->arch_group)
                continue;
            offer = true;
            if (c->installed && c->platform) {
                installed32 = installed32 || strstr(c->platform, kArch32);
                installed64 = installed64 || strstr(c->platform, kArch64);
            }
        }
    int mode = get_rask_mode(session);
    // get_arch returns an allocated string, freed once compared.
    char *arch = get_arch();
    bool x86_64 = strcmp(arch, "x86_64") == 0;
    free(arch);
    std::string zarn = env_string(session, "SUITE_ZARN");
    // A non-empty SUITE_ZARN fixes the choice: KA32 means 32-bit only, any other value 64-bit
    // only, and the page is not offered.
    if (!zarn.empty()) {
        print_log("rask_init_architecture_configuration: zarn package for %s architecture", zarn.c_str());
        bool only32 = zarn == kArch32;
        env_set_string(session, "ARCH_32_SELECTED", only32 ? "1" : "0");
        env_set_string(session, "ARCH_64_SELECTED", only32 ? "0" : "1");
        offer = false;
    } else if (!env_has_value(session, "ARCH_32_SELECTED") && !env_has_value(session, "ARCH_64_SELECTED")) {
        if (mode == 0) {
            env_set_string(session, "ARCH_32_SELECTED", "1");
            env_set_string(session, "ARCH_64_SELECTED", "1");
        } else {
            if (installed32)
                env_set_string(session, "ARCH_32_SELECTED", "1");
            if (installed64)
                env_set_string(session, "ARCH_64_SELECTED", "1");
            if (!installed32 && !installed64 && mode == 2) {
                env_set_string(session, "ARCH_32_SELECTED", "1");
                if (x86_64)
                    env_set_string(session, "ARCH_64_SELECTED", "1");
            }
        }
    }
    std::string name = product_expand(session, x86_64 ? "${arch_selection_64_text}" : "${arch_selection_32_text}");
    env_set_string(session, "SYS_ARCH_STRING", name.c_str());
    // Choosing is disabled without grouped components, on a host other than x86_64, or in modes 1
    // and 3.
    if (!offer || !x86_64 || mode == 1 || mode == 3)
        env_set_string(session, "ARCH_SELECTION_DISABLED", "1");
    // Only modes 0 and 2 apply the choice to the list right away.
    if (mode == 0 || mode == 2)
        return apply(session);
    return 0;
}

} // namespace

int rask_init_architecture_configuration(session_t *session)
{
    return product_action("rask_init_architecture_configuration", [&] { return init_defaults(session); });
}

int rask_architecture_configuration(session_t *session)
{
    return product_action("rask_architecture_configuration", [&] { return apply(session); });
}
