/* The console tool-selection dialog: the texts of its two levels (products,
   the components of one product) and one step of the user's choice. The
   dialog itself is a console dialog of the package's sequence documents
   that shows these properties. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "env.h"
#include "log.h"
#include "product.h"
#include "rask.h"
#include "session.h"
#include "silent.h"

namespace {

/* Whether the product's own line of its component level takes a number
   (and so can be switched as a whole). */
bool product_line_numbered(int mode, const product_t *p)
{
    // Mode 0 numbers the line unless the product is mandatory or installed. Mode 2 leaves it
    // unnumbered only for a mandatory product that is not installed. Every other mode numbers it.
    if (mode == 0)
        return !p->mandatory && !p->installed;
    if (mode == 2)
        return !(p->mandatory && !p->installed);
    return true;
}

/* The accepted answers: the numbers 2 to last, then back, help and quit. */
std::string validation_list(session_t *session, int last)
{
    std::string list;
    // Numbers start at 2 because 1 means leaving the level. Example: last 4 gives "2;3;4;"
    // followed by the expanded back, help and quit words, and last 1 gives no numbers.
    for (int n = 2; n <= last; ++n)
        list += std::to_string(n) + ";";
    return list + product_expand(session, "${back};${help};${quit}");
}

// TSD_MAP pairs each shown number with a dyn_id as "number,dyn_id;" entries; dialog_step and
// get_dyn_id_by_id read it back.
void publish(session_t *session, const char *who, const std::string &text, const std::string &map, int last)
{
    env_set_string(session, "TSD_TEXT", text.c_str());
    env_set_string(session, "TSD_MAP", map.c_str());
    print_log("%s: TSD_MAP=%s", who, map.c_str());
    std::string list = validation_list(session, last);
    env_set_string(session, "TSD_VAL_LIST", list.c_str());
    print_log("%s: TSD_VAL_LIST=%s", who, list.c_str());
}

std::string megabytes_of_bytes(int64_t bytes)
{
    // Bytes are truncated to whole megabytes before formatting.
    return product_size_text(bytes / 1048576);
}

/* The word in brackets after a product on the product level. */
std::string install_type(session_t *session, product_t *p, int mode)
{
    bool any = false;
    int visible = 0, visible_installed = 0;
    FOR_COMPONENTS (c, p) {
        if (is_skipped(session, c) || c->invisible)
            continue;
        any = any || c->selected;
        ++visible;
        visible_installed += c->installed ? 1 : 0;
    }
    // The order matters: none when no visible component is selected, custom when the selection is
    // not a full install or uninstall, already installed only in mode 0 with every visible
    // component installed, and full otherwise.
    if (!any)
        return product_expand(session, "${tool_selection_none_install_type}");
    if (!is_full_install_uninstall_of_product(session, p))
        return product_expand(session, "${tool_selection_custom_install_type}");
    if (mode == 0 && visible_installed == visible)
        return product_expand(session, "${tool_selection_already_installed}");
    return product_expand(session, "${tool_selection_full_install_type}");
}

int product_level(session_t *session, product_t *products)
{
    env_set_string(session, "TSD_TITLE", product_expand(session, "${tool_selection_product_level_title}").c_str());
    env_set_string(session, "TSD_DESC", product_expand(session, "${tool_selection_product_level_desc}").c_str());
    select_unselect_product_if_necessary(products);
    selection_scope scope(session);
    int mode = selection_mode(session);
    std::string text, map;
    // Counting starts at 1 so that the first listed product is number 2, leaving 1 to mean leaving
    // the dialog.
    int n = 1;
    FOR_PRODUCTS (p, products) {
        // Products with a dyn_id of 0 or less, invisible products and products with no available
        // component are not shown and take no number.
        if (p->dyn_id <= 0 || p->invisible || !is_at_least_one_product_component_available(session, p))
            continue;
        // By this point the title and description have already been set when -1 is returned.
        if (!p->name) {
            error("%s: tmp_product_name is null", "prepare_product_level_dialog");
            return -1;
        }
        ++n;
        std::string number = std::to_string(n);
        // Mode 2 shows a checkbox and an installed or mandatory note; other modes show the install
        // type in brackets.
        if (mode == 2) {
            text += number + ". " + (p->selected ? "[x] " : "[ ] ") + p->name;
            if (p->installed)
                text += product_expand(session, "${tool_selection_dialog_already_installed}");
            else if (p->mandatory)
                text += product_expand(session, "${tool_selection_dialog_mandatory}");
            text += "\n";
        } else {
            text += number + ". " + p->name + " [" + install_type(session, p, mode) + "]\n";
        }
        map += number + "," + std::to_string(p->dyn_id) + ";";
    }
    // The space line is left out in modes 1 and 3 and the download line in mode 1, matching the
    // summary's removal handling.
    if (mode != 1 && mode != 3)
        text += "\n${tool_selection_space_req}" + product_size_text(get_total_size(session, products));
    if (mode != 1 && env_string(session, "ONLINE_INSTALLER_MODE") == "1")
        text += "\n${tool_selection_download_space_req}" +
                megabytes_of_bytes(get_total_download_size(session, products));
    text += "\n";
    publish(session, "prepare_product_level_dialog", text, map, n);
    return 0;
}

int component_level(session_t *session, product_t *products, int product_dyn_id)
{
    env_set_string(session, "TSD_TITLE", product_expand(session, "${tool_selection_component_level_title}").c_str());
    env_set_string(session, "TSD_DESC", product_expand(session, "${tool_selection_component_level_desc}").c_str());
    if (!products)
        print_log("get_product_by_dyn_id: 'products_list' is NULL");
    // An unknown id or a null list leaves the body empty: n stays 1 and the map is empty, so only
    // back, help and quit are accepted.
    product_t *p = products ? get_product_by_dyn_id(products, product_dyn_id) : nullptr;
    selection_scope scope(session);
    int mode = selection_mode(session);
    std::string text, map;
    int n = 1;
    if (p) {
        // When the product line is unnumbered, the first component takes number 2; dialog_step
        // checks product_line_numbered again before treating "2" as the product.
        if (product_line_numbered(mode, p)) {
            n = 2;
            text += "2. ";
            map += "2," + std::to_string(p->dyn_id) + ";";
        } else {
            text += "   ";
        }
        text += std::string(p->selected ? "[x] " : "[ ] ") + product_text(p->name) + "\n";
        bool removal = mode == 1 || mode == 3;
        FOR_COMPONENTS (c, p) {
            // Removal modes list only installed components.
            if (c->dyn_id <= 0 || is_skipped(session, c) || c->invisible || (removal && !c->installed))
                continue;
            // Mode 0 leaves mandatory and installed components unnumbered, and modes 1 and 2 leave
            // mandatory ones unnumbered; unnumbered lines cannot be switched.
            bool unnumbered = (mode == 0 && (c->mandatory || c->installed)) || ((mode == 2 || mode == 1) && c->mandatory);
            if (unnumbered) {
                text += "   ";
            } else {
                ++n;
                // Numbers below 10 get ". " and later ones "." so that "9. " and "10." are three
                // columns, like the "   " of unnumbered lines.
                text += std::to_string(n) + (n < 10 ? ". " : ".");
                map += std::to_string(n) + "," + std::to_string(c->dyn_id) + ";";
            }
            // The box is ticked in mode 0 for installed or selected components, in mode 2 for
            // selected ones, and in other modes only for selected and installed ones.
            bool chosen = mode == 0 ? c->installed || c->selected : mode == 2 ? c->selected != 0
                                                                                : c->selected && c->installed;
            text += chosen ? "    [x] " : "    [ ] ";
            text += product_text(c->arch_group ? c->arch_group : c->name);
            if ((mode == 0 || mode == 3) && c->installed)
                text += product_expand(session, "${tool_selection_dialog_already_installed}");
            else if ((mode == 0 || mode == 2 || mode == 1) && c->mandatory)
                text += product_expand(session, "${tool_selection_dialog_mandatory}");
            text += "\n";
        }
        if (!removal) {
            // Each walk leaves marks that would hide shared dependencies from the next, so the
            // marks are cleared before each sum.
            set_all_components_tmp_value(products, 0);
            text += "\n${tool_selection_space_req}" + product_size_text(get_product_size_with_dependencies(session, p));
        }
        if (mode != 1 && env_string(session, "ONLINE_INSTALLER_MODE") == "1") {
            set_all_components_tmp_value(products, 0);
            text += "\n${tool_selection_download_space_req}" +
                    megabytes_of_bytes(get_product_download_size_with_dependencies(session, p));
        }
    }
    text += "\n";
    // dialog_step empties DEP_INFO on entry, so the note shows only when it was set again during
    // the step.
    if (!env_string(session, "DEP_INFO").empty())
        text += product_expand(session, "${tool_selection_dep_desc}\n");
    publish(session, "prepare_component_level_dialog", text, map, n);
    return 0;
}

// One answer on one level: P_INDEX is -1 on the product level, or otherwise the dyn_id of the
// product whose components are shown. HANDLE holds the answer, and TSD_MAP holds the numbers last
// shown. Each path ends by redrawing a level or by setting TSD_TODO to finish.
int dialog_step(session_t *session)
{
    // The outputs of the last step are reset so that only this step's results remain.
    env_set_string(session, "DEP_INFO", "");
    env_set_string(session, "TSD_TODO", "");
    env_set_string(session, "IS_COMPONENT_LIST_EMPTY", "");
    env_set_string(session, "FINISH_CONFIGURATION", "no");
    product_t *products = products_from_slot(session, "rask_tool_selection_dialog_act");
    if (!products)
        return -1;
    std::string map = env_string(session, "TSD_MAP");
    bool has_index = false;
    std::string index = env_string(session, "P_INDEX", &has_index);
    // A missing P_INDEX is an error, which is not the same as -1 for the product level.
    if (!has_index) {
        error("rask_tool_selection_dialog_act: tsd_p_index is null");
        return -1;
    }
    int level = product_number(index.c_str());
    std::string answer = env_string(session, "HANDLE");
    print_log("rask_tool_selection_dialog_act:tsd_map=%s, p_index=%d, handle=%s", map.c_str(), level,
              answer.c_str());
    const std::string back = product_expand(session, "${back}");
    /* the menu word in another letter case is that word */
    if (!back.empty() && silent_answer_pick(answer, {back}) == 0)
        answer = back;
    // "1" or the back word leaves the current level.
    bool leave = answer == "1" || answer == back;
    if (level != -1 && leave) {
        // With a single product the component level is the whole dialog, so leaving it finishes.
        if (count_products(session, products) == 1) {
            env_set_string(session, "TSD_TODO", "finish");
            env_set_string(session, "TSD_MAP", "");
            return 0;
        }
        env_set_string(session, "P_INDEX", "-1");
        prepare_product_level_dialog(session, products);
        return 0;
    }
    // With no map there is nothing to pick from, so the current level is redrawn and the answer is
    // ignored.
    if (map.empty()) {
        if (level != -1)
            prepare_component_level_dialog(session, products, level);
        else
            prepare_product_level_dialog(session, products);
        return 0;
    }
    {
        /* the answer is read exactly: "3x" is no line 3 */
        std::vector<std::string> takes{"1"};
        // The accepted answers are "1", the back word, "2" when the product line is numbered, and
        // the first field of each map entry, each taken once. silent_answer_read returns an index
        // into this list, or a negative value when nothing matches, and then the level is redrawn.
        if (!back.empty())
            takes.push_back(back);
        product_t *shown = level != -1 ? get_product_by_dyn_id(products, level) : nullptr;
        if (shown && product_line_numbered(get_rask_mode(session), shown))
            takes.push_back("2");
        for (const std::string &entry : product_split_list(map, ';')) {
            std::vector<std::string> parts = product_split_list(entry, ',');
            if (!parts.empty() && std::find(takes.begin(), takes.end(), parts[0]) == takes.end())
                takes.push_back(parts[0]);
        }
        int picked = silent_answer_read(session, "the product choice", answer, takes);
        if (picked < 0) {
            if (level != -1)
                prepare_component_level_dialog(session, products, level);
            else
                prepare_product_level_dialog(session, products);
            return 0;
        }
        // The answer becomes the accepted entry itself, so the comparisons below see exactly that
        // text.
        answer = takes[(size_t)picked];
    }
    if (level == -1 && leave) {
        env_set_string(session, "TSD_TODO", "finish");
        env_set_string(session, "TSD_MAP", "");
        return 0;
    }
    // -1 means the answer is not in the map, and then the product level is shown.
    int chosen = get_dyn_id_by_id(map.c_str(), answer.c_str());
    if (chosen == -1) {
        print_log("rask_tool_selection_dialog_act: something wrong with obtaining dyn_id");
        prepare_product_level_dialog(session, products);
        return 0;
    }
    if (level == -1) {
        product_t *p = get_product_by_dyn_id(products, chosen);
        // A product with components opens its component level, and its dyn_id is stored in P_INDEX
        // for the next step. A product without components is switched directly and saved to the
        // slot.
        if (p && p->components.next) {
            env_set_string(session, "P_INDEX", std::to_string(chosen).c_str());
            prepare_component_level_dialog(session, products, chosen);
        } else {
            if (p) {
                p->selected = !p->selected;
                products_to_slot(session, products);
            }
            prepare_product_level_dialog(session, products);
        }
        return 0;
    }
    product_t *p = get_product_by_dyn_id(products, level);
    /* "2" is the product's own line only where that line is numbered */
    if (answer == "2" && p && product_line_numbered(get_rask_mode(session), p)) {
        // The whole product is switched to the opposite of its current selection.
        set_product_to_install_uninstall(session, products, level, p->selected ? 0 : 1);
    } else {
        if (!p)
            error("get_component_by_dyn_id: 'component_list' is NULL");
        component_t *c = p ? get_component_by_dyn_id(&p->components, chosen) : nullptr;
        if (!c) {
            error("rask_tool_selection_dialog_act: cl is null");
            return -1;
        }
        // The component is switched, then invisible components are cleared until nothing changes,
        // then the product selection follows its components.
        select_unselect_component(session, products, level, chosen, c->selected ? 0 : 1);
        unselect_invisible_until_stable(session, products);
        select_unselect_product_if_necessary(products);
    }
    // The choice is saved before the redraw, so the slot and the screen agree.
    products_to_slot(session, products);
    prepare_component_level_dialog(session, products, level);
    return 0;
}

} // namespace

int prepare_product_level_dialog(session_t *session, product_t *products)
{
    return product_action("prepare_product_level_dialog", [&] { return product_level(session, products); });
}

int prepare_component_level_dialog(session_t *session, product_t *products, int product_dyn_id)
{
    return product_action("prepare_component_level_dialog",
                          [&] { return component_level(session, products, product_dyn_id); });
}

int rask_tool_selection_dialog_act(session_t *session)
{
    return product_action("rask_tool_selection_dialog_act", [&] { return dialog_step(session); });
}

// Reads "number,dyn_id;" entries and returns the dyn_id of the first entry whose number matches
// the answer. Example: map "2,7;3,9;" with answer "3" gives 9. It returns -1 for an empty map, for
// no match, or on reaching an entry with fewer than two fields, even if a later entry would have
// matched.
int get_dyn_id_by_id(const char *map, const char *answer)
{
    print_log("get_dyn_id_by_id: tsd_map=%s,id=%s", product_text(map), product_text(answer));
    std::vector<std::string> entries = product_split_list(product_text(map), ';');
    if (entries.empty()) {
        error("%s: tsd_map_token is null", "get_dyn_id_by_id");
        return -1;
    }
    int wanted = product_number(product_text(answer));
    for (const std::string &entry : entries) {
        std::vector<std::string> parts = product_split_list(entry, ',');
        if (parts.size() < 2) {
            error("%s: ids_token is null", "get_dyn_id_by_id");
            return -1;
        }
        if (product_number(parts[0].c_str()) == wanted) {
            print_log("get_dyn_id_by_id: id matched");
            return product_number(parts[1].c_str());
        }
    }
    return -1;
}
