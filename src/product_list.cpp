/* The products list: records, building, sorting, lookups, counters, folds. */
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <mutex>

#include "env.h"
#include "log.h"
#include "product.h"
#include "session.h"

// Every field before a component's next link sits at the same offset at the start of a product,
// which the product-to-component casts and the prefix copy below rely on.
static_assert(offsetof(component_t, next) == offsetof(product_t, components),
              "a product begins with exactly the fields of a component");

namespace {

/* The lookups of the list that starts at one node. Display numbers change
   when the list is renumbered, so a hit is checked against the node and a
   miss is confirmed by a walk; ids as written never change. */
struct list_index {
    bool dep_built = false;
    bool dyn_built = false;
    // On duplicate ids emplace keeps the first node met, so a lookup returns the earliest one in
    // list order.
    std::unordered_map<int, void *> by_dep;
    std::unordered_map<int, void *> by_dyn;
    /* products list only */
    bool dependents_built = false;
    std::unordered_map<uint64_t, std::vector<component_t *>> dependents;
    // -1 means not counted yet.
    int component_count = -1;
    /* component list only */
    bool mandatory_built = false;
    std::vector<component_t *> mandatory;
};

// One lock guards every index of every list; each function here that reads or changes an index
// holds it.
std::mutex g_index_lock;
// Shared empty result returned by reference for misses and null lists.
const std::vector<component_t *> kNone;

// The index is created on first use and hangs off the head node, which owns it until release_shell
// or product_index_release deletes it.
template <class Node> list_index *index_of(Node *head)
{
    if (!head->index)
        head->index = new list_index;
    return static_cast<list_index *>(head->index);
}

template <class Node> void build_dep(list_index *idx, Node *head)
{
    idx->by_dep.clear();
    // Lists end in a sentinel node whose next is null; the loop stops before it, so the sentinel
    // is never indexed.
    for (Node *n = head; n->next; n = n->next)
        idx->by_dep.emplace(n->dep_id, n);
    idx->dep_built = true;
}

template <class Node> void build_dyn(list_index *idx, Node *head)
{
    idx->by_dyn.clear();
    for (Node *n = head; n->next; n = n->next)
        idx->by_dyn.emplace(n->dyn_id, n);
    idx->dyn_built = true;
}

template <class Node> Node *find_by_dep(Node *head, int dep_id)
{
    std::lock_guard<std::mutex> guard(g_index_lock);
    list_index *idx = index_of(head);
    // A stale hit, whose node now carries another id, forces one rebuild and a second try; a miss
    // in the current map returns null at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!idx->dep_built || attempt == 1)
            build_dep(idx, head);
        auto it = idx->by_dep.find(dep_id);
        if (it == idx->by_dep.end())
            return nullptr;
        Node *n = static_cast<Node *>(it->second);
        if (n->dep_id == dep_id)
            return n;
    }
    return nullptr;
}

template <class Node> Node *find_by_dyn(Node *head, int dyn_id)
{
    std::lock_guard<std::mutex> guard(g_index_lock);
    list_index *idx = index_of(head);
    if (!idx->dyn_built)
        build_dyn(idx, head);
    // A hit counts only if the cached node still carries this id; otherwise, and on a miss, the
    // map is rebuilt and its answer is final.
    auto it = idx->by_dyn.find(dyn_id);
    if (it != idx->by_dyn.end() && static_cast<Node *>(it->second)->dyn_id == dyn_id)
        return static_cast<Node *>(it->second);
    /* renumbered behind the index's back: the walk decides */
    build_dyn(idx, head);
    it = idx->by_dyn.find(dyn_id);
    return it == idx->by_dyn.end() ? nullptr : static_cast<Node *>(it->second);
}

uint64_t dependency_key(int product_dep_id, int component_dep_id)
{
    // Product id in the high half, component id in the low; going through uint32_t keeps a
    // negative component id from sign-extending over the product half. For example 1 and 2 give
    // 0x0000000100000002.
    return ((uint64_t)(uint32_t)product_dep_id << 32) | (uint32_t)component_dep_id;
}

/* Copies the fields a product shares with a component. */
void copy_common_fields(void *to, const void *from)
{
    // Only the bytes before next are copied, so text pointers are shared, not duplicated.
    memcpy(to, from, offsetof(component_t, next));
}

} // namespace

/* ---- building ---- */

component_t *add_component(component_t **list, const component_t *record)
{
    auto *node = static_cast<component_t *>(calloc(1, sizeof(component_t)));
    // A null argument also lands here: the node is freed and the same allocation message is
    // logged.
    if (!node || !list || !record) {
        free(node);
        error("%s: allocation of n failed", "add_component");
        return nullptr;
    }
    copy_common_fields(node, record);
    // New nodes are prepended, so a list built in document order ends up reversed.
    node->next = *list;
    *list = node;
    return node;
}

product_t *add_product(product_t **list, const product_t *fields, const component_t *first)
{
    auto *node = static_cast<product_t *>(calloc(1, sizeof(product_t)));
    if (!node || !list || !fields || !first) {
        free(node);
        error("%s: allocation of n failed", "add_product");
        return nullptr;
    }
    copy_common_fields(node, fields);
    // The first record becomes the product's embedded component head; its index pointer is cleared
    // so the product does not share the source's index.
    node->components = *first;
    node->components.index = nullptr;
    node->next = *list;
    *list = node;
    return node;
}

component_pointer_t *add_component_pointer(component_pointer_t **list, component_t *component)
{
    auto *node = static_cast<component_pointer_t *>(calloc(1, sizeof(component_pointer_t)));
    if (!node || !list) {
        free(node);
        error("%s: allocation of n failed", "add_component_pointer");
        return nullptr;
    }
    node->component = component;
    node->next = *list;
    *list = node;
    return node;
}

dependency_block_t *add_dependency_block(dependency_block_t **list, const dependency_block_t *block)
{
    auto *node = static_cast<dependency_block_t *>(calloc(1, sizeof(dependency_block_t)));
    if (!node || !list || !block) {
        free(node);
        error("%s: allocation of n failed", "add_dependency_block");
        return nullptr;
    }
    *node = *block;
    node->next = *list;
    *list = node;
    return node;
}

namespace {

// Frees the node and its index only; the texts it points to stay allocated.
void release_shell(component_t *node)
{
    delete static_cast<list_index *>(node->index);
    free(node);
}

void release_shell(product_t *node)
{
    delete static_cast<list_index *>(node->index);
    // A product also owns the index of its embedded component head.
    delete static_cast<list_index *>(node->components.index);
    free(node);
}

/* Ascending id; equal ids in the reverse of the list's order, which is the
   document order of a list built by prepending. */
template <class Node> void sort_list(Node **list, const char *who, const char *copy_who, bool release_old)
{
    if (!list || !*list)
        return;
    // The new sentinel: zeroed, so its next is null and it ends the rebuilt list.
    auto *head = static_cast<Node *>(calloc(1, sizeof(Node)));
    if (!head) {
        error("%s: allocation of new_list failed", who);
        return;
    }
    std::vector<Node *> nodes;
    for (Node *n = *list; n->next; n = n->next)
        nodes.push_back(n);
    // Reversing first makes the stable sort keep equal ids in reverse list order. For example
    // B(2), A(1), C(2) reverses to C, A, B and sorts to A, C, B.
    std::reverse(nodes.begin(), nodes.end());
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node *a, const Node *b) { return a->id < b->id; });
    bool complete = true;
    // Walking from the last sorted node and prepending each copy leaves the new list in sorted
    // order ahead of the sentinel.
    for (size_t i = nodes.size(); i-- > 0;) {
        auto *copy = static_cast<Node *>(malloc(sizeof(Node)));
        if (!copy) {
            error("%s: allocation of n failed", copy_who);
            complete = false;
            // A node that cannot be copied is dropped from the new list, and the old list is then
            // kept as it is.
            continue;
        }
        *copy = *nodes[i];
        // Copies start without an index; the old node keeps the one it had.
        copy->index = nullptr;
        copy->next = head;
        head = copy;
    }
    // The caller's pointer moves to the new list; the copies share the old texts, so only old
    // shells are freed below, and only with release_old set and every copy made; otherwise the old
    // nodes, their indexes included, are left untouched.
    Node *old = *list;
    *list = head;
    /* a node left out for want of memory still owns its texts */
    while (release_old && complete && old) {
        Node *next = old->next;
        release_shell(old);
        old = next;
    }
}

} // namespace

void sort_components(component_t **list)
{
    // The old nodes stay allocated.
    sort_list(list, "sort_components", "add_component", false);
}

static void clear_component_indexes(product_t *products)
{
    // Struct copies carried each product's component index pointer over from the old node;
    // clearing it leaves that index with the old node.
    FOR_PRODUCTS (p, products)
        p->components.index = nullptr;
}

void sort_products(product_t **list)
{
    sort_list(list, "sort_products", "add_product", false);
    if (list && *list)
        clear_component_indexes(*list);
}

void product_sort_owned(component_t **list)
{
    sort_list(list, "sort_components", "add_component", true);
}

void product_sort_owned(product_t **list)
{
    /* the copies must not keep the component indexes the old shells take */
    sort_list(list, "sort_products", "add_product", true);
    if (list && *list)
        clear_component_indexes(*list);
}

void product_record_release(component_t *r)
{
    if (!r)
        return;
    // Every owned text is freed; the record's node itself is not.
    char *texts[] = {r->depend,      r->condition,           r->platform,         r->zarn,
                     r->name,        r->description,         r->arch_group,       r->installer,
                     r->uninstaller, r->rpm_product_code,    r->rpm_product_release, r->rpm_product_arch,
                     r->nonrpm_product_code, r->version,     r->abbr,             r->rpm_file_dir,
                     r->silent_cfg_template, r->install_subdir};
    for (char *t : texts)
        free(t);
    /* each entry of the layers list holds the head of a list of its own */
    for (env_t *n = r->layers.next; n; n = n->next) {
        // An entry whose data is exactly one env_t is taken as a nested list head, copied to a
        // local and freed through env_free.
        if (n->item && n->item->data && n->item->length == (int)sizeof(env_t)) {
            env_t head;
            memcpy(&head, n->item->data, sizeof head);
            env_free(&head);
        }
    }
    env_free(&r->layers);
    for (dependency_block_t *b = r->dep_blocks; b;) {
        dependency_block_t *next = b->next;
        // Alternatives start after the block's embedded head, which goes with the block.
        for (component_pointer_t *a = b->first.next; a;) {
            component_pointer_t *n = a->next;
            free(a);
            a = n;
        }
        free(b);
        b = next;
    }
}

void product_components_release(component_t *list)
{
    while (list) {
        component_t *next = list->next;
        // The sentinel, whose next is null, carries no record, so only its shell is freed.
        if (next)
            product_record_release(list);
        release_shell(list);
        list = next;
    }
}

void product_list_release(product_t *products)
{
    while (products) {
        product_t *next = products->next;
        if (next) {
            product_record_release((component_t *)products);
            // The embedded component head and the rest of the component list are released only
            // when the product has components.
            if (products->components.next) {
                product_record_release(&products->components);
                product_components_release(products->components.next);
            }
        }
        release_shell(products);
        products = next;
    }
}

/* ---- lookups ---- */

product_t *get_product_by_dep_id(product_t *products, int dep_id)
{
    if (!products) {
        print_log("get_product_by_dep_id: 'products_list' is NULL");
        return nullptr;
    }
    return find_by_dep(products, dep_id);
}

product_t *get_product_by_dyn_id(product_t *products, int dyn_id)
{
    if (!products) {
        print_log("get_product_by_dyn_id: 'products_list' is NULL");
        return nullptr;
    }
    return find_by_dyn(products, dyn_id);
}

component_t *get_component_by_dyn_id(component_t *first, int dyn_id)
{
    if (!first) {
        print_log("get_component_by_dyn_id: 'component_list' is NULL");
        return nullptr;
    }
    return find_by_dyn(first, dyn_id);
}

component_t *get_component_by_dep_id(component_t *first, int dep_id)
{
    if (!first) {
        print_log("get_component_by_dep_id: 'component_list' is NULL");
        return nullptr;
    }
    return find_by_dep(first, dep_id);
}

char *get_product_name(product_t *products, int dyn_id)
{
    product_t *p = get_product_by_dyn_id(products, dyn_id);
    return p ? p->name : nullptr;
}

// Clears the dynamic-id flags so the next lookup rebuilds from current ids; dependency-id maps
// stay as built.
void product_index_renumbered(product_t *products)
{
    if (!products)
        return;
    std::lock_guard<std::mutex> guard(g_index_lock);
    if (products->index)
        static_cast<list_index *>(products->index)->dyn_built = false;
    FOR_PRODUCTS (p, products)
        if (p->components.index)
            static_cast<list_index *>(p->components.index)->dyn_built = false;
}

void product_index_release(product_t *products)
{
    std::lock_guard<std::mutex> guard(g_index_lock);
    // The walk runs to null, so the sentinel product and each sentinel component have their
    // indexes freed too.
    for (product_t *p = products; p; p = p->next) {
        for (component_t *c = &p->components; c; c = c->next) {
            delete static_cast<list_index *>(c->index);
            c->index = nullptr;
        }
        delete static_cast<list_index *>(p->index);
        p->index = nullptr;
    }
}

const std::vector<component_t *> &product_dependents(product_t *products, int product_dep_id, int component_dep_id)
{
    if (!products)
        return kNone;
    std::lock_guard<std::mutex> guard(g_index_lock);
    list_index *idx = index_of(products);
    // Built once per index: each component that names another through an alternative is filed
    // under the named component's owner and own dependency ids, with 0 for a component with no
    // owner.
    if (!idx->dependents_built) {
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (d, p)
                FOR_BLOCKS (b, d)
                    FOR_ALTERNATIVES (a, b) {
                        component_t *named = a->component;
                        if (!named)
                            continue;
                        int owner = named->owner ? named->owner->dep_id : 0;
                        std::vector<component_t *> &list = idx->dependents[dependency_key(owner, named->dep_id)];
                        // A component's alternatives are visited together, so checking the last
                        // entry files it once per target however many alternatives name it.
                        if (list.empty() || list.back() != d)
                            list.push_back(d);
                    }
        idx->dependents_built = true;
    }
    auto it = idx->dependents.find(dependency_key(product_dep_id, component_dep_id));
    return it == idx->dependents.end() ? kNone : it->second;
}

// Orders the items so each comes after what it needs, or before it with dependents_first; names
// pointing outside the items and self-references are ignored, and every item appears exactly once.
std::vector<component_t *> product_dependency_order(const std::vector<component_t *> &items, bool dependents_first)
{
    std::unordered_map<const component_t *, size_t> position;
    for (size_t i = 0; i < items.size(); ++i)
        position.emplace(items[i], i);
    /* before[i]: the items that must come before item i */
    std::vector<std::vector<size_t>> before(items.size());
    // For example, with items A and B where A names B: normally before[A] holds B, so B is emitted
    // first, giving B, A; with dependents_first before[B] holds A and the walk from A gives A, B.
    for (size_t i = 0; i < items.size(); ++i)
        FOR_BLOCKS (b, items[i])
            FOR_ALTERNATIVES (a, b) {
                auto it = position.find(a->component);
                if (it == position.end() || it->second == i)
                    continue;
                /* item i needs the other */
                if (dependents_first)
                    before[it->second].push_back(i);
                else
                    before[i].push_back(it->second);
            }
    /* depth first without recursion (chains may be long); an item met
       again while open closes a cycle and is passed */
    enum { fresh, open, done };
    std::vector<char> state(items.size(), fresh);
    struct frame {
        size_t item;
        size_t at;
    };
    std::vector<frame> stack;
    std::vector<component_t *> order;
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (state[i] != fresh)
            continue;
        state[i] = open;
        stack.push_back({i, 0});
        while (!stack.empty()) {
            // A reference into the stack, used only before a push_back can reallocate it, since
            // each push is followed by continue.
            frame &top = stack.back();
            if (top.at < before[top.item].size()) {
                size_t n = before[top.item][top.at++];
                if (state[n] == fresh) {
                    state[n] = open;
                    stack.push_back({n, 0});
                }
                continue;
            }
            state[top.item] = done;
            // An item is emitted only after every item it must follow, which is the post-order the
            // result needs.
            order.push_back(items[top.item]);
            stack.pop_back();
        }
    }
    return order;
}

const std::vector<component_t *> &product_mandatory_components(product_t *product)
{
    if (!product)
        return kNone;
    std::lock_guard<std::mutex> guard(g_index_lock);
    // Cached in the index of the product's embedded component head, built once and not refreshed
    // while that index lives.
    list_index *idx = index_of(&product->components);
    if (!idx->mandatory_built) {
        FOR_COMPONENTS (c, product)
            if (c->mandatory)
                idx->mandatory.push_back(c);
        idx->mandatory_built = true;
    }
    return idx->mandatory;
}

int product_component_count(product_t *products)
{
    if (!products)
        return 0;
    std::lock_guard<std::mutex> guard(g_index_lock);
    list_index *idx = index_of(products);
    // Counted once per index; the figure is reused until the index is deleted.
    if (idx->component_count < 0) {
        int n = 0;
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                ++n;
        idx->component_count = n;
    }
    return idx->component_count;
}

/* ---- counters ---- */

namespace {

/* The product of a counter, or null (logged as the lookup logs it). */
product_t *counted_product(product_t *products, int product_dyn_id)
{
    return get_product_by_dyn_id(products, product_dyn_id);
}

template <class Pred> int count_where(product_t *product, Pred pred)
{
    int n = 0;
    FOR_COMPONENTS (c, product)
        n += pred(c) ? 1 : 0;
    return n;
}

} // namespace

int count_products(session_t *session, product_t *products)
{
    if (!products) {
        print_log("get_product_by_dyn_id: 'products_list' is NULL");
        return 0;
    }
    selection_scope scope(session);
    int n = 0;
    // Each product is checked through its component prefix; skipped products are left out of the
    // count.
    FOR_PRODUCTS (p, products)
        n += is_skipped(session, (component_t *)p) ? 0 : 1;
    return n;
}

int count_components(session_t *session, product_t *products, int product_dyn_id)
{
    product_t *p = counted_product(products, product_dyn_id);
    if (!p)
        return 0;
    selection_scope scope(session);
    // Counts one product's components that are not skipped; an unknown product id gives 0.
    int n = count_where(p, [&](component_t *c) { return !is_skipped(session, c); });
    print_log("count_components: count = %d", n);
    return n;
}

int count_visible_components(session_t *session, product_t *products, int product_dyn_id, int mode,
                             int target_to_install)
{
    (void)mode;
    product_t *p = counted_product(products, product_dyn_id);
    if (!p)
        return 0;
    print_log("count_visible_components: started for product '%s'", product_text(p->name));
    selection_scope scope(session);
    int n = count_where(p, [&](component_t *c) { return !c->invisible && !is_skipped(session, c); });
    print_log("count_visible_components: count = %d, target_to_install = %d", n, target_to_install);
    return n;
}

int count_visible_installed_components(session_t *session, product_t *products, int product_dyn_id, int mode,
                                       int target_to_install)
{
    (void)mode;
    product_t *p = counted_product(products, product_dyn_id);
    if (!p)
        return 0;
    print_log("count_visible_installed_components: started for product '%s'", product_text(p->name));
    selection_scope scope(session);
    int n = count_where(p, [&](component_t *c) {
        return !c->invisible && c->installed && !is_skipped(session, c);
    });
    print_log("count_visible_installed_components: count = %d, target_to_install = %d", n, target_to_install);
    return n;
}

int count_selected_components(session_t *session, product_t *products, int product_dyn_id, int mode,
                              int target_to_install)
{
    product_t *p = counted_product(products, product_dyn_id);
    if (!p)
        return 0;
    /* in modify mode the components to remove are those left unselected */
    bool want = !(mode == 2 && target_to_install == 0);
    selection_scope scope(session);
    // With mode 2 and target 0 the count is of visible, unskipped components left unselected; any
    // other pair counts the selected ones.
    int n = count_where(p, [&](component_t *c) {
        return !c->invisible && (c->selected != 0) == want && !is_skipped(session, c);
    });
    print_log("count_selected_components: count = %d, target_to_install = %d", n, target_to_install);
    return n;
}

int count_installed_components(product_t *products)
{
    // Traced: each product value is 0, folded as acc + 0, then added to its count of installed
    // components, so the result is the installed total over all products.
    return tsd_foreach_product(nullptr, products, do_nothing, tsd_is_component_installed, tsd_add_result_to_acc,
                               tsd_add_result_to_acc, tsd_add_result_to_acc);
}

/* ---- folds ---- */

int tsd_foreach_component(void *context, component_t *first, tsd_value_fn value, tsd_fold_fn fold)
{
    int acc = 0;
    if (!first || !value)
        return 0;
    for (component_t *c = first; c->next; c = c->next) {
        int v = value(context, c);
        // Without a fold each value is still computed, but the result is 0.
        acc = fold ? fold(acc, v) : v;
    }
    return fold ? acc : 0;
}

int tsd_foreach_product(void *context, product_t *products, tsd_value_fn product_value,
                        tsd_value_fn component_value, tsd_fold_fn product_fold, tsd_fold_fn component_fold,
                        tsd_fold_fn combine)
{
    int acc = 0;
    if (!products || !product_value)
        return 0;
    FOR_PRODUCTS (p, products) {
        // Per product: fold the product value into the running total, count the components with
        // their own fold, then combine the two; with no combine the component count replaces the
        // product part, and with no component fold that count is 0.
        int v = product_value(context, (component_t *)p);
        if (product_fold)
            v = product_fold(acc, v);
        if (component_value) {
            int c = component_fold ? tsd_foreach_component(context, &p->components, component_value, component_fold)
                                   : 0;
            v = combine ? combine(v, c) : c;
        }
        acc = v;
    }
    // With no product fold the walk still runs but returns 0.
    return product_fold ? acc : 0;
}

int tsd_add_result_to_acc(int accumulator, int value)
{
    return accumulator + value;
}

int tsd_is_component_installed(void *context, component_t *component)
{
    (void)context;
    return component && component->installed ? 1 : 0;
}

int do_nothing(void *context, component_t *record)
{
    (void)context;
    (void)record;
    return 0;
}

int set_all_components_tmp_value(product_t *products, int value)
{
    // Every real component of every product gets the value; the call always returns 0.
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            c->tmp = value;
    return 0;
}

/* ---- the slot, texts, the interrupt ---- */

product_t *products_from_slot(session_t *session, const char *who, bool null_wording)
{
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    // null_wording only chooses between two messages; the caller still gets null.
    if (!products)
        error(null_wording ? "%s: products_list is null" : "%s: product list doesn't set", who);
    return products;
}

int products_to_slot(session_t *session, product_t *products)
{
    return session_add_cdata(session, products, RASK_PRODUCTS_SLOT);
}

std::vector<std::string> product_split_list(const std::string &text, char separator)
{
    // A one-character separator set for the string overload.
    const char separators[2] = {separator, '\0'};
    return product_split_list(text, separators);
}

std::vector<std::string> product_skip_entries(const std::string &text)
{
    // Skip entries are split on ';' and on whitespace.
    return product_split_list(text, "; \t\r\n\v\f");
}

std::vector<std::string> product_split_list(const std::string &text, const char *separators)
{
    std::vector<std::string> out;
    size_t from = 0;
    // Empty pieces are dropped and the last piece runs to the end; for example ";a;;b" gives "a"
    // and "b", and an empty text gives nothing.
    while (from <= text.size()) {
        size_t end = text.find_first_of(separators, from);
        if (end == std::string::npos)
            end = text.size();
        if (end > from)
            out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

std::string product_expand(session_t *session, const std::string &text)
{
    char *expanded = expand_operand(session, text.c_str());
    // A null expansion becomes an empty string; the expanded buffer is freed after copying.
    std::string out = expanded ? expanded : "";
    free(expanded);
    return out;
}
