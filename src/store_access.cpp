/* Looking entries up, reading them, walking a store, attaching stores. */
#include "store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crc.h"
#include "decrypt.h"
#include "env.h"
#include "layer.h"
#include "log.h"
#include "utils.h"
#include "session.h"

/* ---- name index ----
   A store is read once and never changes, so each store of some size gets a
   map from name to its first entry, with the entries of the same name chained
   in ascending order: a lookup visits the same entries, in the same order, as
   a scan from entry 0 would. Small stores are scanned. */

namespace {

// Stores with fewer than this many entries (a num below 64, so at most 64 entries) are scanned
// from entry 0; larger ones get a name index.
const int kIndexFrom = 64;

// The index of one store, kept in g_indexes under the store's entries array; num and names let a
// lookup tell whether it still describes that array.
struct NameIndex {
    int32_t num = -1;
    std::vector<const char *> names; /* the name pointers indexed, to notice a changed store */
    /* open addressing: the first entry of each name, -1 for a free slot; a
       power of two at least twice the entries, so a store of many entries
       costs a few bytes for each, not a node of a map */
    std::vector<int32_t> slots;
    // Per entry, the next entry of the same name in ascending order, or -1; together with slots it
    // forms one chain per name.
    std::vector<int32_t> next;
};

/* The slot of name: the one that holds its first entry, or the free one
   where it would go. */
int32_t *slot_of(NameIndex &ix, const char *name)
{
    // slots.size() is a power of two, so the mask turns a hash into a slot number.
    size_t mask = ix.slots.size() - 1;
    size_t at = std::hash<std::string_view>()(std::string_view(name)) & mask;
    // Linear probing: a slot in use by another name moves the search one slot on, wrapping at the
    // end; the table is at least twice the entry count, so a free slot always ends the loop.
    while (ix.slots[at] >= 0 && strcmp(ix.names[(size_t)ix.slots[at]], name) != 0)
        at = (at + 1) & mask;
    return &ix.slots[at];
}

// Guards g_indexes and g_text_blocks, since lookups and store_free may run on different threads.
std::mutex g_index_lock;
std::unordered_map<const cab_item_t *, NameIndex> g_indexes;
/* text blocks of the stores that store_read_cab filled, by their entries */
std::unordered_map<const cab_item_t *, std::vector<char *>> g_text_blocks;

// Fills ix from scratch for the store's current entries; entries without a name are left out of
// every chain but keep their place in names.
void build_index(const cab_t *cab, NameIndex &ix)
{
    ix.num = cab->num;
    ix.names.assign((size_t)cab->num + 1, nullptr);
    ix.next.assign((size_t)cab->num + 1, -1);
    // Table size is the smallest power of two, at least 16, that is twice the entry count: num 99
    // gives 100 entries, twice 200, so 256 slots.
    size_t size = 16;
    while (size < 2 * ((size_t)cab->num + 1))
        size *= 2;
    ix.slots.assign(size, -1);
    /* the chains are built from the last entry back, so each name's first
       entry ends up at the head of its chain */
    for (int32_t i = cab->num; i >= 0; --i) {
        const char *name = cab->items[i].name;
        ix.names[(size_t)i] = name;
        if (!name)
            continue;
        int32_t *slot = slot_of(ix, name);
        ix.next[(size_t)i] = *slot;
        *slot = i;
    }
}

// A cheap check that the index still fits: the same count and the same name pointers at the first
// and last entry, which a re-read or freed array would not keep.
bool index_is_current(const cab_t *cab, const NameIndex &ix)
{
    return ix.num == cab->num && ix.names.size() == (size_t)cab->num + 1 &&
           ix.names.front() == cab->items[0].name && ix.names.back() == cab->items[cab->num].name;
}

// The plain lookup: the first entry, in order, with this exact name and a matching component.
int scan_own(const cab_t *cab, const char *component, const char *name)
{
    for (int32_t i = 0; i <= cab->num; ++i) {
        const cab_item_t &it = cab->items[i];
        if (it.component && it.name && strcmp(it.name, name) == 0 && store_component_matches(it.component, component))
            return i;
    }
    return -1;
}

// Bumped on every store_forget_index, so readers of store_generation can drop what they cached of
// any store.
std::atomic<unsigned> g_generation{0};

} // namespace

unsigned store_generation(void) { return g_generation.load(std::memory_order_acquire); }

// The generation moves even for a null store, so every cache is invalidated whenever this runs.
void store_forget_index(const cab_t *cab)
{
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    if (!cab || !cab->items)
        return;
    std::lock_guard<std::mutex> hold(g_index_lock);
    g_indexes.erase(cab->items);
}

// Replaces any blocks already held for the same entries array; store_free later frees these blocks
// instead of each entry's texts.
void store_adopt_texts(const cab_item_t *items, std::vector<char *> blocks)
{
    std::lock_guard<std::mutex> hold(g_index_lock);
    g_text_blocks[items] = std::move(blocks);
}

// Counts run from 0 to num inclusive, the same convention as cab->num throughout this file.
void store_items_release(cab_item_t *items, int num)
{
    for (int i = 0; items && i <= num; ++i) {
        cab_item_t &it = items[i];
        free(it.component);
        free(it.name);
        free(it.install_name);
        free(it.target_name);
        free(it.owner);
        free(it.group);
        free(it.permission);
        free(it.condition);
        free(it.cksum);
    }
    free(items);
}

// Releases the index first so no lookup can reach the entries once they are freed below.
void store_free(cab_t *cab)
{
    if (!cab)
        return;
    store_forget_index(cab);
    // When the texts were handed over in blocks, each entry's pointers lie inside those blocks and
    // must not be freed one by one: only the blocks and the array go.
    std::vector<char *> blocks;
    bool pooled = false;
    if (cab->items) {
        std::lock_guard<std::mutex> hold(g_index_lock);
        auto found = g_text_blocks.find(cab->items);
        if (found != g_text_blocks.end()) {
            blocks = std::move(found->second);
            g_text_blocks.erase(found);
            pooled = true;
        }
    }
    for (char *b : blocks)
        free(b);
    if (pooled)
        free(cab->items);
    else
        store_items_release(cab->items, cab->num);
    // Attached stores are freed the same way, recursively, before their slot array.
    if (cab->attached) {
        for (int32_t s = 0; s <= cab->attached_num && s < RASK_CAB_ATTACHED_SLOTS; ++s)
            store_free(&cab->attached[s]);
        free(cab->attached);
    }
    if (cab->file)
        fclose(cab->file);
    // The zeroed record with attached_num at -1 reads as a store with no attached stores.
    memset(cab, 0, sizeof *cab);
    cab->attached_num = -1;
}

// Null on either side is no match. Example: entry component "base;tools" matches "base", "tools"
// or "base;tools", but not "tool" or "base;".
bool store_component_matches(const char *entry_component, const char *component)
{
    if (!entry_component || !component)
        return false;
    /* the whole list as given, or one of its pieces, compared exactly */
    if (strcmp(entry_component, component) == 0)
        return true;
    const size_t want = strlen(component);
    // Walks the ';'-separated pieces; the last piece runs to the string's end, and an empty piece
    // (as in "a;;b") is compared like any other.
    for (const char *piece = entry_component;;) {
        const char *end = strchr(piece, ';');
        const size_t length = end ? (size_t)(end - piece) : strlen(piece);
        if (length == want && memcmp(piece, component, want) == 0)
            return true;
        if (!end)
            return false;
        piece = end + 1;
    }
}

int store_find_own(cab_t *cab, const char *component, const char *name)
{
    if (!cab || !cab->items || cab->num < 0 || !component || !name)
        return -1;
    // Small stores skip the lock and the index entirely.
    if (cab->num < kIndexFrom)
        return scan_own(cab, component, name);
    std::lock_guard<std::mutex> hold(g_index_lock);
    // operator[] makes an empty index (num -1) the first time, which index_is_current then
    // rejects, so it is built here.
    NameIndex &ix = g_indexes[cab->items];
    if (!index_is_current(cab, ix))
        build_index(cab, ix);
    // Follows the chain from the name's first entry, so the first match found is the lowest index,
    // as scan_own would give.
    for (int32_t i = *slot_of(ix, name); i >= 0; i = ix.next[(size_t)i]) {
        const cab_item_t &it = cab->items[i];
        // A name pointer that differs from the one indexed means the entries were replaced in
        // place; the stale index is dropped and rebuilt on the next call.
        if (it.name != ix.names[(size_t)i]) {
            /* the entries changed under the index: answer from a scan */
            g_indexes.erase(cab->items);
            return scan_own(cab, component, name);
        }
        if (it.component && store_component_matches(it.component, component))
            return i;
    }
    return -1;
}

// Depth-first search: the store's own entries first, then each attached store in slot order with
// its own attached stores before the next slot.
static int find_in(cab_t *cab, const char *component, const char *name, cab_t **holder, int depth)
{
    int i = store_find_own(cab, component, name);
    if (i >= 0) {
        *holder = cab;
        return i;
    }
    // Nesting deeper than nine levels is not searched, which also ends the recursion on a store
    // that reaches itself.
    if (depth > 8 || !cab->attached)
        return -1;
    for (int32_t s = 0; s <= cab->attached_num && s < RASK_CAB_ATTACHED_SLOTS; ++s) {
        i = find_in(&cab->attached[s], component, name, holder, depth + 1);
        if (i >= 0)
            return i;
    }
    return -1;
}

int store_find(cab_t *cab, const char *component, const char *name, cab_t **holder)
{
    if (!cab || !component || !name || !holder)
        return -1;
    return find_in(cab, component, name, holder, 0);
}

// Returns 1 when any own entry lists the component, 0 otherwise; attached stores are not searched.
int store_component_exists(cab_t *cab, const char *component)
{
    if (!cab || !component) {
        error("store_component_exists: parameters are NULL");
        return 0;
    }
    for (int32_t i = 0; cab->items && i <= cab->num; ++i)
        if (store_component_matches(cab->items[i].component, component))
            return 1;
    return 0;
}

// Looks only at the store's own entries (store_find_own), not at attached stores.
int store_file_exists(cab_t *cab, const char *component, const char *name)
{
    if (!cab || !component || !name) {
        error("store_file_exists: parameters are NULL");
        return 0;
    }
    return store_find_own(cab, component, name) >= 0 ? 1 : 0;
}

// Entries of the "_internal_" component are stored plain even in a ciphered store.
bool store_entry_is_ciphered(const cab_t *cab, const cab_item_t *item)
{
    return cab->encryption != DECRYPTION_NONE && !(item->component && strcmp(item->component, "_internal_") == 0);
}

// With no hook for code there is nothing to decipher and the buffer is left as is. Example: a size
// of two and a half blocks passes two blocks through the hook and leaves the last half-block
// untouched.
int store_decipher_blocks(int code, unsigned char *buffer, size_t size)
{
    cipher_hook_t hook = cipher_decrypt_hook(code);
    if (!hook)
        return 0;
    for (size_t at = 0; at + RASK_CIPHER_BLOCK <= size; at += RASK_CIPHER_BLOCK) {
        unsigned char *out = hook(buffer + at, RASK_CIPHER_BLOCK);
        if (!out)
            return -1;
        // A hook may return its own buffer instead of working in place; the result is copied back
        // so the caller always finds the plain bytes in buffer.
        if (out != buffer + at)
            memmove(buffer + at, out, RASK_CIPHER_BLOCK);
    }
    return 0;
}

/* ---- recorded checksums ---- */

static std::atomic<bool> g_damage_seen{false};

// An empty text, or any text containing "N/A", means no checksum is recorded.
bool store_cksum_is_checked(const char *text)
{
    return text && *text && !strstr(text, "N/A");
}

// text must not be null; callers check store_cksum_is_checked first.
bool store_cksum_matches(uint32_t computed, const char *text)
{
    /* the usual record is plain digits: read without strtod's cost */
    uint64_t digits = 0;
    const char *p = text;
    // Up to 12 leading digits are read by hand: "305419896" becomes 305419896.
    while (*p >= '0' && *p <= '9' && p - text < 12)
        digits = digits * 10 + (uint64_t)(*p++ - '0');
    // Only when the whole text was digits; 4294967296 and above can never equal a 32-bit value, so
    // they fail.
    if (p != text && *p == '\0')
        return digits < 4294967296ULL && (uint32_t)digits == computed;
    // Anything else (a decimal point, an exponent, more than 12 digits) goes through strtod;
    // "1.5e3" reads as 1500.
    double recorded = strtod(text, nullptr);
    return recorded >= 0 && recorded < 4294967296.0 && (uint32_t)recorded == computed;
}

bool store_cksum_check(const cab_t *holder, const cab_item_t *item, uint32_t computed)
{
    if (!store_cksum_is_checked(item->cksum) || store_cksum_matches(computed, item->cksum))
        return true;
    char label[4096];
    char line[8192 + 4096 + 256];
    snprintf(line, sizeof line,
             "Error: the package is damaged: the entry %s of component %s in '%s' has the checksum %u, not %s",
             item->name ? item->name : "(null)", item->component ? item->component : "(null)",
             store_file_label(holder, label, sizeof label), computed, item->cksum);
    error("%s", line);
    /* said once: every later read of the package is as damaged */
    if (!g_damage_seen.exchange(true)) {
        fprintf(stderr, "%s\n", line);
        fflush(stderr);
    }
    return false;
}

bool store_damage_seen(void)
{
    return g_damage_seen.load();
}

// Returns the entry's index in its holder on success, -2 when no store has the entry, -1 on any
// other failure; on success *content is heap memory the caller frees.
int store_file_get_content(cab_t *cab, const char *component, const char *name, char **content, int *length,
                           cab_item_t *item)
{
    if (!cab || !component || !name || !content || !length) {
        error("store_file_get_content: parameters are NULL");
        return -1;
    }
    cab_t *holder = nullptr;
    int index = store_find(cab, component, name, &holder);
    if (index < 0)
        return -2;
    const cab_item_t &it = holder->items[index];
    // The size is returned through an int, so entries of INT32_MAX bytes or more, and negative
    // sizes, are refused before any allocation.
    if (it.install_size < 0 || it.install_size >= INT32_MAX) {
        char label[4096];
        error("store_file_get_content: %s of '%s' is too large to read into memory (%lld bytes)", name,
              store_file_label(holder, label, sizeof label), (long long)it.install_size);
        return -1;
    }
    size_t size = (size_t)it.install_size;
    // One extra zeroed byte so the content can be read as a NUL-terminated text.
    unsigned char *buf = static_cast<unsigned char *>(calloc(size + 1, 1));
    if (!buf) {
        error("%s: allocation of *content failed", "store_file_get_content");
        return -1;
    }
    // Entry offsets are relative to the store's base within its file.
    if (size > 0 && store_pread_all(holder, holder->base + it.store_offset, buf, size) != 0) {
        char label[4096];
        error("store_file_get_content: can not read %zu bytes of %s from '%s'", size, name,
              store_file_label(holder, label, sizeof label));
        free(buf);
        return -1;
    }
    if (store_entry_is_ciphered(holder, &it) && store_decipher_blocks(holder->encryption, buf, size) != 0) {
        error("store_file_get_content: the decipher hook gave no block for %s", name);
        free(buf);
        return -1;
    }
    // The checksum is taken over the deciphered bytes, so a wrong cipher setting shows up as
    // damage.
    if (store_cksum_is_checked(it.cksum)) {
        crc_state_t crc;
        crc_begin(&crc);
        crc_update(&crc, buf, size);
        if (!store_cksum_check(holder, &it, crc_end(&crc))) {
            free(buf);
            return -1;
        }
    }
    *content = reinterpret_cast<char *>(buf);
    *length = (int)size;
    // The caller's item receives a copy of the entry but keeps its own kind; the copied text
    // pointers still belong to the store.
    if (item) {
        int32_t kind = item->kind;
        *item = it;
        item->kind = kind;
    }
    return index;
}

/* ---- walking ---- */

int store_iter_init(cab_t *cab, store_iter_t *iter)
{
    if (!cab) {
        error("store_iter_init: CAB is null");
        return -1;
    }
    if (!iter) {
        error("store_iter_init: iterator is null");
        return -1;
    }
    iter->cab = cab;
    iter->state = 0;
    iter->in_attached = 0;
    iter->cab_index = -1;
    iter->item_index = -1;
    return 0;
}

// Walks the root store's entries 0 to num, then each attached slot's entries 0 to its num; returns
// null at the end and on any later call.
cab_item_t *store_iter_next(store_iter_t *iter)
{
    if (!iter) {
        error("store_iter_next: iterator is null");
        return nullptr;
    }
    // A nonzero state marks an iterator that store_iter_init did not prepare.
    if (iter->state != 0 || !iter->cab) {
        error("store_iter_next: iterator is not inited");
        return nullptr;
    }
    cab_t *cab = iter->cab;
    if (!iter->in_attached) {
        print_log("In root");
        // item_index starts at -1, so the first call returns entry 0 and the last root entry is
        // returned when item_index reaches num.
        if (cab->items && iter->item_index < cab->num)
            return &cab->items[++iter->item_index];
        if (cab->attached_num < 0 || !cab->attached) {
            print_log("end");
            return nullptr;
        }
        print_log("go to attach");
        iter->in_attached = 1;
        iter->cab_index = 0;
        iter->item_index = -1;
    }
    print_log("In attach");
    // Slots are visited in order, never past attached_num or the fixed slot count.
    while (iter->cab_index <= cab->attached_num && iter->cab_index < RASK_CAB_ATTACHED_SLOTS) {
        print_log("store_iter_next: cab_index=%d", iter->cab_index);
        cab_t *slot = &cab->attached[iter->cab_index];
        int32_t n = slot->items ? slot->num : -1;
        // Example with a slot of num 2: item_index -1 gives entry 0, 0 gives entry 1, then the
        // branch below gives entry 2 and moves to the next slot.
        if (iter->item_index < n - 1)
            return &slot->items[++iter->item_index];
        // The slot's last entry: the iterator moves on first so the next call starts the next
        // slot. A slot of num 0 returns its single entry here.
        if (iter->item_index == n - 1 && n >= 0) {
            iter->cab_index++;
            iter->item_index = -1;
            return &slot->items[n];
        }
        // A slot with no entries is skipped without returning anything.
        iter->cab_index++;
        iter->item_index = -1;
    }
    return nullptr;
}

/* ---- attaching ---- */

/* "<value of property>/<path>"; an unset property is an error, so that a
   relative name never turns into one below the root folder. */
static bool below_property(session_t *session, const char *property, const char *path, const char *who,
                           std::string *full)
{
    // Example: ENGINE_DIR "/opt/e" and path "x.cab" give "/opt/e/x.cab".
    char *dir = env_get_string(session, property);
    if (!dir) {
        error("%s: %s is not defined, so %s can not be found", who, property, path);
        return false;
    }
    *full = std::string(dir) + "/" + path;
    free(dir);
    return true;
}

// The slot array is made on first use, with the fixed number of slots; the slot handed back sits
// just after the last used one and is zeroed.
static cab_t *next_free_slot(cab_t *cab, const char *who, const char *path)
{
    if (!cab->attached) {
        cab->attached = static_cast<cab_t *>(calloc(RASK_CAB_ATTACHED_SLOTS, sizeof(cab_t)));
        if (!cab->attached) {
            error("%s: allocation of attached slots failed", who);
            return nullptr;
        }
        cab->attached_num = -1;
    }
    // attached_num is the index of the last used slot, so attached_num + 1 is the next one; it
    // must stay below the slot count.
    if (cab->attached_num + 1 >= RASK_CAB_ATTACHED_SLOTS) {
        error("%s: no free slot to attach %s: a store holds at most %d attached stores", who, path,
              RASK_CAB_ATTACHED_SLOTS);
        return nullptr;
    }
    cab_t *slot = &cab->attached[cab->attached_num + 1];
    memset(slot, 0, sizeof *slot);
    return slot;
}

int store_attach_cab(session_t *session, const char *path)
{
    if (!session) {
        error("store_attach_cab: session is null");
        return -1;
    }
    if (!path) {
        error("store_attach_cab: path to cab is not defined");
        return -1;
    }
    std::string full = path;
    // A relative path is taken below ENGINE_DIR; an absolute one is used as given.
    if (path[0] != '/' && !below_property(session, "ENGINE_DIR", path, "store_attach_cab", &full))
        return -1;
    print_log("store_attach_cab: try to open %s", full.c_str());
    /* what an attached store holds runs and installs as root */
    std::string untrusted = utils_untrusted_by_root("the attached package", full);
    if (!untrusted.empty())
        die(2, "Error: %s", untrusted.c_str());
    // Cab files are attached to the session's own store, whatever layer is active.
    cab_t *slot = next_free_slot(&session->cab, "store_attach_cab", full.c_str());
    if (!slot)
        return -1;
    // trust: checked just above
    FILE *file = fopen(full.c_str(), "rbe");
    if (!file) {
        error("store_attach_cab: can't open '%s'", full.c_str());
        return -1;
    }
    slot->file = file;
    slot->attached_num = -1;
    char *type = env_get_string(session, "ENCRYPTION_TYPE");
    slot->encryption = store_cipher_code(type, "store_attach_cab: ");
    free(type);
    // attached_num is raised only after a full read, so a failed read leaves the slot free for the
    // next attach.
    if (store_read_cab(slot) != 0) {
        /* give the slot up: no half-read store stays attached */
        if (slot->file)
            fclose(slot->file);
        memset(slot, 0, sizeof *slot);
        return -1;
    }
    // Returns the new slot's index.
    return ++session->cab.attached_num;
}

// Describes an RPM or TGZ archive as a store of one entry whose content is not read from a store
// file (file is null): install name "${installdir}", target the path itself.
int store_read_archive(cab_t *cab, const char *path, int kind)
{
    if (!cab) {
        error("store_read_archive: cab file is null");
        return -1;
    }
    if (!path) {
        error("store_read_archive: archive name is null");
        return -1;
    }
    print_log("store_read_archive: detected %d enties in CAB", 1);
    cab_item_t *items = static_cast<cab_item_t *>(calloc(2, sizeof(cab_item_t)));
    if (!items) {
        error("%s: allocation of cab->items failed", "store_read_archive");
        return -1;
    }
    // Example: path "/m/pkg.rpm" gives component "pkg.rpm" and name "/m/pkg.rpm".
    const char *slash = strrchr(path, '/');
    items[0].component = strdup(slash ? slash + 1 : path);
    items[0].name = strdup(path);
    items[0].install_name = strdup("${installdir}");
    items[0].target_name = strdup(path);
    items[0].type = -1;
    items[0].kind = kind;
    if (!items[0].component || !items[0].name || !items[0].install_name || !items[0].target_name) {
        error("%s: allocation of cab->items failed", "store_read_archive");
        free(items[0].component);
        free(items[0].name);
        free(items[0].install_name);
        free(items[0].target_name);
        free(items);
        return -1;
    }
    cab->file = nullptr;
    cab->items = items;
    cab->num = 1;
    cab->base = 0;
    cab->encryption = DECRYPTION_NONE;
    cab->attached_num = -1;
    cab->attached = nullptr;
    cab->kind = kind;
    print_log("store_read_archive: %s::%s, %d", items[0].component, items[0].name, kind);
    return 0;
}

int store_attach_archive(session_t *session, const char *path, int kind)
{
    if (!session) {
        error("store_attach_archive: session is null");
        return -1;
    }
    if (!path) {
        error("store_attach_archive: path to archive is not defined");
        return -1;
    }
    std::string full = path;
    layer_t *layer = session->layer;
    // A relative path goes below TEMP_FOLDER under the active layer's id
    // ("<TEMP_FOLDER>/<id>/<path>"), or below ENGINE_DIR when no layer is active.
    if (path[0] != '/') {
        bool ok = layer ? below_property(session, "TEMP_FOLDER",
                                         (std::string(layer->id ? layer->id : "") + "/" + path).c_str(),
                                         "store_attach_archive", &full)
                        : below_property(session, "ENGINE_DIR", path, "store_attach_archive", &full);
        if (!ok)
            return -1;
    }
    print_log("store_attach_archive: try to open %s", full.c_str());
    std::string untrusted = utils_untrusted_by_root("the attached package", full);
    if (!untrusted.empty())
        die(2, "Error: %s", untrusted.c_str());
    // The archive is attached to the active layer's store when there is one, else to the
    // session's.
    cab_t *owner = layer ? &layer->cab : &session->cab;
    cab_t *slot = next_free_slot(owner, "store_attach_archive", full.c_str());
    if (!slot)
        return -1;
    if (store_read_archive(slot, full.c_str(), kind) != 0) {
        memset(slot, 0, sizeof *slot);
        return -1;
    }
    return ++owner->attached_num;
}

// entry is "<path>:<type>", with type CAB, RPM or TGZ in any case; splitting at the last ':' lets
// the path itself hold colons.
static int attach_entry(session_t *session, const std::string &entry)
{
    print_log("store_attach_cabs: entry detected %s", entry.c_str());
    size_t colon = entry.rfind(':');
    if (colon == std::string::npos) {
        error("store_attach_cabs: cab type is not recognized");
        return -1;
    }
    std::string path = entry.substr(0, colon);
    std::string type = entry.substr(colon + 1);
    int rc;
    if (strcasecmp(type.c_str(), "CAB") == 0)
        rc = store_attach_cab(session, path.c_str());
    else if (strcasecmp(type.c_str(), "RPM") == 0)
        rc = store_attach_archive(session, path.c_str(), RASK_KIND_RPM);
    else if (strcasecmp(type.c_str(), "TGZ") == 0)
        rc = store_attach_archive(session, path.c_str(), RASK_KIND_TGZ);
    else {
        error("store_read_cabs: unknow type of the CAB");
        return -1;
    }
    // A failed load is logged but the remaining entries are still attached; only an entry without
    // a recognised type stops the list.
    if (rc < 0)
        error("store_attach_cabs: loading of %s cab failed", path.c_str());
    return 0;
}

// __ATTACHED_CABS is a ';'-separated list; without it nothing is attached and the call succeeds.
int store_attach_cabs(session_t *session)
{
    if (!session) {
        error("store_attach_cabs: session is null");
        return -1;
    }
    char *value = env_get_string(session, "__ATTACHED_CABS");
    if (!value) {
        print_log("store_attach_cabs: property %s is not defined or set to NULL. Skip action.", "__ATTACHED_CABS");
        return 0;
    }
    std::string list = value;
    free(value);
    /* last entry first */
    for (;;) {
        // Entries are taken from the end: "a:CAB;b:RPM" attaches b.rpm first, then a.cab, so slot
        // order is the reverse of the list.
        size_t semi = list.rfind(';');
        if (semi == std::string::npos)
            break;
        if (attach_entry(session, list.substr(semi + 1)) != 0)
            return -1;
        list.erase(semi);
    }
    // What is left before the first ';' is the first entry; an empty list or a trailing ';' adds
    // nothing.
    if (!list.empty() && attach_entry(session, list) != 0)
        return -1;
    return 0;
}

/* ---- numbers ---- */

char *ultoa(unsigned long value, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return buffer;
    // The buffer is zeroed first so the digits written below end with a NUL when they are fewer
    // than size.
    memset(buffer, 0, (size_t)size);
    char digits[32];
    int n = 0;
    // Digits come out least significant first: 305 gives "503", reversed below into "305".
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value && n < (int)sizeof digits);
    // At most size digits are copied, the most significant first.
    for (int i = 0; i < n && i < size; ++i)
        buffer[i] = digits[n - 1 - i];
    return buffer;
}
