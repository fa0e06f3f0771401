/* The summary text shown before the installation starts, and the layout of
   one of its item lines for the terminal. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coex.h"
#include "env.h"
#include "log.h"
#include "product.h"
#include "rask.h"
#include "rask_install.h"
#include "session.h"
#include "utils.h"

namespace {

/* The size text right-aligned so that, for a line of one-column characters,
   it ends at the terminal's last column. */
std::string size_field(const std::string &size, int width)
{
    // A negative width becomes 0, so the size is then written unpadded. The string from get_string
    // is copied and then freed here.
    if (width < 0)
        width = 0;
    char *field = get_string("%*s", width, size.c_str());
    std::string out = field;
    free(field);
    return out;
}

// Wraps text to the terminal width minus reserve, counting display columns from UTF-8 lead bytes,
// and appends the size right-aligned after the first line of output. extra counts bytes beyond
// columns, so byte positions can be turned back into columns for the padding.
std::string layout(const std::string &text, const std::string &size, int reserve)
{
    const int terminal = get_window_width();
    const int budget = terminal - reserve;
    std::string result, line;
    int columns = 0, extra = 0;
    bool placed = false;
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char b = (unsigned char)text[i];
        if (b == '\n') {
            result += line + "\n";
            line.clear();
            columns = extra = 0;
            ++i;
            continue;
        }
        size_t bytes = 1;
        int width = 1;
        // Three-byte sequences are counted as two columns wide, while two- and four-byte ones
        // count as one. A lone continuation byte (0x80 to 0xBF) is logged and counted as one byte
        // and one column.
        if (b >= 0xC0 && b <= 0xDF)
            bytes = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            bytes = 3, width = 2;
        else if (b >= 0xF0)
            bytes = 4;
        else if (b >= 0x80)
            print_log("unknown char");
        // A sequence cut short by the end of the text takes only the bytes that remain.
        if (bytes > n - i)
            bytes = n - i;
        size_t start = line.size();
        line.append(text, i, bytes);
        i += bytes;
        columns += width;
        extra += (int)bytes - width;
        bool multi = bytes > 1;
        // After a multibyte character the line counts as full one column earlier.
        if (columns < (multi ? budget - 1 : budget))
            continue;
        /* the line is full after this character */
        size_t at = multi ? line.size() : start; /* where the line breaks, in bytes */
        std::string out = line;
        bool dropped = false;
        size_t last_space = line.find_last_of(' ');
        // A space or newline right after the break is consumed so that the next line does not
        // start with it, and the padding is one narrower. A line ending in a space breaks as it
        // is. Otherwise the break moves back to the last space.
        if (i < n && (text[i] == ' ' || text[i] == '\n')) {
            ++i;
            dropped = true;
        } else if (!multi && b == ' ') {
        } else if (last_space != std::string::npos && last_space > 0) {
            // Example: "ab cd" full at 'd' gives last_space 2; out becomes "ab" and i moves back
            // by 5-2-1=2, so "cd" is read again onto the next line and the space is dropped.
            out = line.substr(0, last_space);
            i -= line.size() - last_space - 1;
            at = last_space;
        }
        result += out;
        // Only the first wrapped line carries the size; later lines get nothing.
        if (!placed) {
            result += size_field(size, terminal + extra - (int)at - (dropped ? 1 : 0));
            placed = true;
        }
        result += "\n";
        line.clear();
        columns = extra = 0;
    }
    result += line;
    // For text that never filled a line, the width is terminal minus the columns used, because
    // columns equal bytes minus extra. Example: "    Foo" on an 80-column terminal pads the size
    // to 73. An empty size still adds that many spaces.
    if (!placed)
        result += size_field(size, terminal + extra - (int)line.size());
    return result;
}

/* The removed components of a modify: the heading, then each product and
   its components as the chosen ones are laid out. */
std::string removal_lines(session_t *session, const std::vector<product_removal> &removals, const std::string &nl,
                          const std::string &ind)
{
    // With nothing removed there is no heading either.
    if (removals.empty())
        return "";
    std::string text = nl + product_removed_heading(session) + ":";
    for (const product_removal &r : removals) {
        // Product lines reserve 7 columns, as the summary's product lines do, while component
        // lines reserve none.
        text += nl + layout(ind + product_expand(session, product_text(r.product->name)), "", 7) + nl;
        for (component_t *c : r.components) {
            const char *label = c->arch_group ? c->arch_group : c->name;
            text += layout(ind + ind + product_expand(session, product_text(label)), "", 0) + nl;
        }
    }
    return text;
}

// Builds the summary with ${...} placeholders left in place, expands them once at the end, and
// stores the result in SUMMARY_INFO. Modes 1 and 3 are handled as removals: no folder, no sizes,
// no install mode and no space line.
int summary(session_t *session)
{
    if (!session) {
        error("set_summary: parameter is NULL");
        return -1;
    }
    print_log("set_summary_action: started");
    int mode = get_rask_mode(session);
    bool removal = mode == 1 || mode == 3;
    // A GUI gets HTML line breaks and non-breaking spaces for indents; the terminal gets newlines
    // and spaces.
    bool gui = env_exists(session, "gui") != 0;
    const std::string nl = gui ? "<br>" : "\n";
    const std::string ind = gui ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "    ";
    std::string info;
    if (!removal) {
        bool present = false;
        // For an install, RASK_INSTALL_DIR must exist; if it is absent the summary fails with -1
        // and SUMMARY_INFO is left untouched.
        std::string dir = env_string(session, "RASK_INSTALL_DIR", &present);
        if (!present) {
            error("rask_set_summary_text: insdir is null");
            return -1;
        }
        info += "${summary_inst_loc}:" + nl + ind + dir + nl + nl;
    }
    /* the conflicting software that goes before the install, after the
       folder, where it is seen first */
    const std::vector<std::string> conflicting = coex_due_names(session);
    if (!conflicting.empty()) {
        info += coex_summary_heading() + ":" + nl;
        for (const std::string &name : conflicting)
            info += layout(ind + name, "", 0) + nl;
        info += nl;
    }
    product_t *products = products_from_slot(session, "rask_set_summary_text", true);
    if (!products)
        return -1;
    /* a modify whose choice is what is installed says so first */
    if (rask_modify_changes_nothing(session, products))
        info = std::string(RASK_NOTHING_TO_MODIFY) + nl + nl + info;
    selection_scope scope(session);
    // TSD_HIDE "yes" hides the component list: a removal then shows the hide text in its place,
    // and an install shows nothing there.
    bool hide = env_string(session, "TSD_HIDE") == "yes";
    if (hide && removal) {
        info += "${tsd_hide_summary_text}";
    } else if (!hide) {
        info += "${summary_components}:";
        FOR_PRODUCTS (p, products) {
            bool chosen_component = false;
            // The product heading needs at least one selected, non-skipped, visible component.
            FOR_COMPONENTS (c, p)
                chosen_component = chosen_component || (c->selected && !is_skipped(session, c) && !c->invisible);
            if (p->selected && !is_skipped(session, (component_t *)p) && !p->invisible &&
                is_at_least_one_product_component_available(session, p) && chosen_component) {
                std::string size;
                if (!removal) {
                    // The marks are cleared before each product's walk; otherwise a dependency
                    // shared with an earlier product would count only for that one. A size of 0
                    // leaves the field blank.
                    set_all_components_tmp_value(products, 0);
                    int64_t mb = get_product_size_with_dependencies(session, p);
                    if (mb)
                        size = product_size_text(mb);
                }
                info += nl + layout(ind + product_expand(session, product_text(p->name)), size, 7) + nl;
            }
            // Component lines are written even when their product heading was not. Removals label
            // each by name, while installs prefer arch_group.
            FOR_COMPONENTS (c, p) {
                if (!c->selected || is_skipped(session, c) || c->invisible)
                    continue;
                const char *label = removal || !c->arch_group ? c->name : c->arch_group;
                info += layout(ind + ind + product_expand(session, product_text(label)), "", 0) + nl;
            }
        }
    }
    /* a modify names what it removes, also where the list is hidden */
    info += removal_lines(session, product_modify_removals(session, products), nl, ind);
    if (!removal) {
        bool present = false;
        std::string show = env_string(session, "CONFIGURATION_SHOW_INSTALL_MODE", &present);
        if (!present || show == "yes")
            info += nl + "${summary_inst_mode}:" + nl + ind + env_string(session, "INSTALL_MODE") + nl;
        // This total comes from get_total_size, not from the dependency walks, so it need not
        // equal the sum of the product lines.
        info += nl + "${tool_selection_space_req}" + product_size_text(get_total_size(session, products)) + nl;
    }
    // Bytes are truncated to whole megabytes; a download under 1 MB gives 0, which
    // product_summary_shows_download hides.
    const long long download = get_total_download_size(session, products) / 1048576;
    if (product_summary_shows_download(session, download))
        info += "${tool_selection_download_space_req}" + product_size_text(download) + nl;
    std::string expanded = product_expand(session, info);
    print_log("set_summary: rask info \"%s\"", expanded.c_str());
    env_set_string(session, "SUMMARY_INFO", expanded.c_str());
    return 0;
}

} // namespace

int rask_set_summary_text(session_t *session)
{
    return product_action("rask_set_summary_text", [&] { return summary(session); });
}

// The caller owns the strdup'ed result. An exception thrown while laying out is logged and turned
// into nullptr, and a failed strdup is logged and also returns null.
char *get_component_name_with_size(const char *text, const char *size, int reserve)
{
    try {
        char *out = strdup(layout(product_text(text), product_text(size), reserve).c_str());
        if (!out)
            error("%s: allocation of result failed", "get_component_name_with_size");
        return out;
    } catch (...) {
        error("get_component_name_with_size: buffer allocation failed");
        return nullptr;
    }
}

bool product_modify_removes(session_t *session, component_t *component)
{
    selection_scope scope(session);
    // Only selection mode 2 removes, and then only where the uninstall condition holds.
    return selection_mode(session) == 2 && uninstall_condition(session, component) != 0;
}

// Invisible products are passed over, and products with no visible removed component are left out;
// the order follows the product list.
std::vector<product_removal> product_modify_removals(session_t *session, product_t *products)
{
    std::vector<product_removal> removals;
    selection_scope scope(session);
    FOR_PRODUCTS (p, products) {
        if (p->invisible)
            continue;
        product_removal r{p, {}};
        FOR_COMPONENTS (c, p)
            if (!c->invisible && product_modify_removes(session, c))
                r.components.push_back(c);
        if (!r.components.empty())
            removals.push_back(r);
    }
    return removals;
}

std::string product_removed_heading(session_t *session)
{
    bool present = false;
    env_string(session, "summary_removed_components", &present);
    // When the variable is absent, the literal "Removed" is used.
    return present ? product_expand(session, "${summary_removed_components}") : "Removed";
}

int count_visible_modified_components(session_t *session, product_t *product)
{
    if (!product) {
        print_log("count_visible_modified_components: product pointer is NULL");
        return 0;
    }
    selection_scope scope(session);
    int n = 0;
    FOR_COMPONENTS (c, product) {
        if (c->invisible || is_skipped(session, c))
            continue;
        // Both condition values are added, so a component for which both hold counts twice.
        n += install_condition(session, c) + uninstall_condition(session, c);
    }
    print_log("count_visible_modified_components: counter is %d for %s", n, product_text(product->name));
    return n;
}

bool product_summary_shows_download(session_t *session, long long megabytes)
{
    // Mode 1 never shows the download; otherwise online installer mode and at least 1 MB are both
    // needed.
    return get_rask_mode(session) != 1 && is_online_installer_mode(session) && megabytes > 0;
}
