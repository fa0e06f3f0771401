/* Sizes of the selection: per component with its dependencies, per product,
   for the whole run, and their text form. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "download.h"
#include "env.h"
#include "log.h"
#include "product.h"
#include "session.h"

namespace {

// The disk cost a component adds: nothing once it is installed, otherwise its data field. Callers
// pass sums of data straight to product_size_text as megabytes.
int64_t own_size(const component_t *c)
{
    return c->installed ? 0 : c->data;
}

// The download cost of a component: nothing once it is installed, otherwise rpm_size. Callers
// divide rpm_size sums by 1048576 before showing them, so these are bytes.
int64_t own_download(const component_t *c)
{
    return c->installed ? 0 : c->rpm_size;
}

// The tmp test is what keeps a component reached by two dependency paths from being counted twice;
// skipped components and those whose install condition fails add nothing.
bool counts(session_t *session, component_t *c)
{
    return !c->tmp && !is_skipped(session, c) && install_condition(session, c);
}

/* The component and everything its dependencies pull in that is to be
   installed and not marked yet, each counted once and marked. A walk with
   its own stack: dependency chains may be longer than the call stack. */
int64_t walk(session_t *session, component_t *root, int64_t (*own)(const component_t *))
{
    // The scope object lives until return, so it covers every is_skipped and install_condition
    // call made during the walk.
    selection_scope scope(session);
    // The root is counted whatever counts() says and is marked first, so a dependency cycle
    // leading back to it adds nothing. Example: A (10) needs B (5) and C (3), and B also needs C;
    // C is marked when first reached, giving 18, not 21.
    int64_t total = own(root);
    root->tmp = 1;
    std::vector<component_t *> stack{root};
    while (!stack.empty()) {
        component_t *c = stack.back();
        stack.pop_back();
        // Every counting alternative of every block is added, not just one per block; alternatives
        // without a component are passed over.
        FOR_BLOCKS (b, c)
            FOR_ALTERNATIVES (a, b) {
                component_t *x = a->component;
                if (!x || !counts(session, x))
                    continue;
                // Marking before the push puts each component on the stack at most once.
                x->tmp = 1;
                total += own(x);
                stack.push_back(x);
            }
    }
    // The marks stay set after return, so a later walk skips everything this one reached unless
    // the caller clears tmp first.
    return total;
}

// Walks from each counting component of the product with shared marks, so a dependency of two
// components is counted once. The product's own data is not included, and a null product gives 0.
int64_t product_walk(session_t *session, product_t *product, int64_t (*own)(const component_t *))
{
    if (!product)
        return 0;
    selection_scope scope(session);
    int64_t total = 0;
    FOR_COMPONENTS (c, product)
        if (counts(session, c))
            total += walk(session, c, own);
    return total;
}

} // namespace

// The result depends on the current tmp marks: components already marked by an earlier walk add
// nothing. A null component gives 0.
int64_t get_component_size_with_dependencies(session_t *session, component_t *component)
{
    return component ? walk(session, component, own_size) : 0;
}

int64_t get_component_download_size_with_dependencies(session_t *session, component_t *component)
{
    return component ? walk(session, component, own_download) : 0;
}

int64_t get_product_size_with_dependencies(session_t *session, product_t *product)
{
    return product_walk(session, product, own_size);
}

int64_t get_product_download_size_with_dependencies(session_t *session, product_t *product)
{
    return product_walk(session, product, own_download);
}

// No dependency walk and no marks: it adds the data of each selected, not yet installed product
// and of each component whose install condition holds. Skipped components are not tested here.
int64_t get_total_size(session_t *session, product_t *products)
{
    selection_scope scope(session);
    int64_t total = 0;
    FOR_PRODUCTS (p, products) {
        if (p->selected && !p->installed)
            total += p->data;
        FOR_COMPONENTS (c, p)
            if (install_condition(session, c))
                total += c->data;
    }
    return total;
}

// Only components add a download, and products add nothing of their own; the sum is in rpm_size
// units, which is bytes.
int64_t get_total_download_size(session_t *session, product_t *products)
{
    selection_scope scope(session);
    int64_t total = 0;
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (install_condition(session, c))
                total += c->rpm_size;
    print_log("get_total_download_size: result is %lld", (long long)total);
    return total;
}

// Returns 0 for an empty name, a missing package description or an unknown file, logging each
// case.
int64_t get_component_rpm_size(session_t *session, const char *file_name)
{
    if (!file_name || !*file_name) {
        print_log("get_component_rpm_size: rpm_name is NULL or empty");
        return 0;
    }
    if (!session || !session->package_description) {
        print_log("get_component_rpm_size: session->package_description is NULL");
        return 0;
    }
    file_t *file = get_file_t_by_file_name(session->package_description, file_name);
    if (!file) {
        print_log("get_component_rpm_size: cannot find RPM file description for file %s", file_name);
        return 0;
    }
    /* a file already downloaded whole costs nothing more */
    long long size = check_file_existence_and_cksum(file, env_expanded(session, "PACKAGE_DIR").c_str()) ? 0 : file->size;
    print_log("get_component_rpm_size: size is %lld for '%s'", size, file_name);
    return size;
}

// Returns -1 when no product list can be taken from the slot, before either variable is touched.
int rask_calculate_require_disk_space(session_t *session)
{
    print_log("rask_calculate_require_disk_space: start");
    product_t *products = products_from_slot(session, "rask_calculate_require_disk_space");
    if (!products)
        return -1;
    // Both variables are emptied before the sums are computed and then filled below.
    env_set_string(session, "TOTAL_REQUIRED_DISK_SPACE", "");
    env_set_string(session, "TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE", "");
    long long download_mb = 0;
    // The download figure is computed only in online installer mode and stays 0 otherwise.
    if (env_string(session, "ONLINE_INSTALLER_MODE") == "1") {
        long long bytes = get_total_download_size(session, products);
        print_log("rask_calculate_require_disk_space: total_download_space is %lld", bytes);
        // Integer megabytes plus one for any nonzero amount: 500 bytes gives 1, and 1048576 bytes
        // gives 2.
        download_mb = bytes ? bytes / 1048576 + 1 : 0;
    }
    // get_total_size is already in the megabyte unit of data, so it is used undivided, as the M in
    // the log shows.
    long long total = get_total_size(session, products);
    std::string total_text = std::to_string(total), download_text = std::to_string(download_mb);
    env_set_string(session, "TOTAL_REQUIRED_DISK_SPACE", total_text.c_str());
    env_set_string(session, "TOTAL_REQUIRED_DOWNLOAD_DISK_SPACE", download_text.c_str());
    print_log("rask_calculate_require_disk_space: total required disk space is %sM", total_text.c_str());
    print_log("rask_calculate_require_disk_space: total required download disk space is %sM", download_text.c_str());
    print_log("rask_calculate_require_disk_space: finish");
    return 0;
}

// Below 1024 the value is a whole number of MB, below 1048576 it is GB with one decimal, and above
// that TB. The number is right-aligned in 7 columns: 500 gives "    500MB" and 1536 gives "
// 1.5GB".
std::string product_size_text(long long mb)
{
    char text[64];
    if (mb < 1024)
        snprintf(text, sizeof text, "%7lldMB", mb);
    else if (mb < 1048576)
        snprintf(text, sizeof text, "%7.1fGB", (double)mb / 1024.0);
    else
        snprintf(text, sizeof text, "%7.1fTB", (double)mb / 1048576.0);
    return text;
}

// The caller owns the strdup'ed result and must free it.
char *get_user_friendly_size_string(int size_in_mb)
{
    return strdup(product_size_text(size_in_mb).c_str());
}

namespace {

/* The components whose sums the list build keeps: the visible components of
   visible products. */
template <class Fn> void each_visible(product_t *products, Fn fn)
{
    FOR_PRODUCTS (p, products) {
        // An invisible product hides all its components, including visible ones.
        if (p->invisible)
            continue;
        FOR_COMPONENTS (c, p)
            if (!c->invisible)
                fn(c);
    }
}

/* Every sum of the list build starts from cleared marks, so each is the
   closure of its component alone: the same walks over numbered nodes, with
   a pass stamp in place of clearing every mark before every component.
   False when a dependency names a record outside the list. */
bool sizes_by_numbers(session_t *session, product_t *products)
{
    std::vector<component_t *> all;
    std::unordered_map<const component_t *, int> number;
    // Each component gets its index in list order; if the same pointer occurs twice, emplace keeps
    // its first number.
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            number.emplace(c, (int)all.size());
            all.push_back(c);
        }
    size_t n = all.size();
    std::vector<char> qualifies(n);
    std::vector<std::vector<int>> edges(n);
    for (size_t i = 0; i < n; ++i) {
        // The same tests as counts() except tmp, whose role the stamps take. They are evaluated
        // once per component, not once per visit.
        qualifies[i] = !is_skipped(session, all[i]) && install_condition(session, all[i]);
        FOR_BLOCKS (b, all[i])
            FOR_ALTERNATIVES (a, b) {
                if (!a->component)
                    continue;
                auto found = number.find(a->component);
                // This check runs before any sum is written, so on false no size_with_deps has
                // changed and the caller can redo everything with the slower walk.
                if (found == number.end())
                    return false;
                edges[i].push_back(found->second);
            }
    }
    // Stamp 0 is never a live pass, since pass is incremented before first use. A new pass value
    // makes every older stamp read as unmarked: a node stamped 3 in pass 3 is reachable again in
    // pass 4.
    std::vector<unsigned> stamp(n, 0);
    unsigned pass = 0;
    std::vector<int> stack;
    each_visible(products, [&](component_t *c) {
        int root = number[c];
        stamp[root] = ++pass;
        // The root is counted even if it does not qualify, as walk() does.
        int64_t total = own_size(c);
        stack.assign(1, root);
        while (!stack.empty()) {
            int k = stack.back();
            stack.pop_back();
            for (int j : edges[k])
                if (stamp[j] != pass && qualifies[j]) {
                    stamp[j] = pass;
                    total += own_size(all[j]);
                    stack.push_back(j);
                }
        }
        c->size_with_deps = total;
    });
    /* the marks as the last sum leaves them */
    if (pass)
        for (size_t i = 0; i < n; ++i)
            all[i]->tmp = stamp[i] == pass ? 1 : 0;
    return true;
}

} // namespace

// The fallback clears every mark before each component, so each size is the closure of that
// component alone, at the cost of a full clear per component.
void product_sizes_with_dependencies(session_t *session, product_t *products)
{
    selection_scope scope(session);
    if (sizes_by_numbers(session, products))
        return;
    each_visible(products, [&](component_t *c) {
        set_all_components_tmp_value(products, 0);
        c->size_with_deps = get_component_size_with_dependencies(session, c);
    });
}
