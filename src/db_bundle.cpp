/* Bundles of the installed-products database: their text, their entries and
   the bundle that records this installation. */
#include "db.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "env.h"
#include "log.h"

namespace {

// ASCII-only tests: the byte is taken as unsigned char, so bytes above 127 are never letters,
// digits or '_', and the locale plays no part.
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_name_char(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_'; }

/* An entry name as the XML reader takes it: a letter, then letters, digits
   and '_'. */
bool entry_name_ok(const char *name)
{
    // A null name and the empty string both fail here, since '\0' is not a letter.
    if (!name || !is_letter((unsigned char)*name))
        return false;
    for (const char *p = name + 1; *p; ++p)
        if (!is_name_char((unsigned char)*p))
            return false;
    return true;
}

// Writes exactly length bytes, embedded NULs included, so the text may be longer than its strlen;
// quotes are left as they are. For example "a<b" becomes "a&lt;b", and a NUL byte becomes "&#0;",
// which decode_entity turns back into 0.
void escape_into(std::string *out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '\0': *out += "&#0;"; break;
        default: *out += c;
        }
    }
}

/* The byte an entity at text[0] (the '&') stands for; *used is its length.
   An unknown or malformed entity stands for its '&' alone. */
char decode_entity(const char *text, size_t left, size_t *used)
{
    // Named entities are tried before numeric ones; the longest is 6 bytes, and left guards each
    // memcmp against reading past the text.
    static const struct {
        const char *name;
        char value;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto &n : named) {
        size_t len = strlen(n.name);
        if (left >= len && memcmp(text, n.name, len) == 0) {
            *used = len;
            return n.value;
        }
    }
    *used = 1;
    // A numeric entity needs at least "&#d;", 4 bytes; anything shorter, or without '#', is a lone
    // '&' with *used left at 1.
    if (left < 4 || text[1] != '#')
        return '&';
    bool hex = text[2] == 'x' || text[2] == 'X';
    size_t i = hex ? 3 : 2;
    unsigned value = 0;
    size_t digits = 0;
    // At most 4 digits are read. "&#65;" gives value 65 with i at 4 on the ';', so *used is 5 and
    // 'A' comes back; "&#x41;" starts at i 3 and gives 0x41 with *used 6. "&#00065;" stops after
    // "0006" on '5', not ';', so it is a lone '&'.
    for (; i < left && digits < 4; ++i, ++digits) {
        unsigned char c = (unsigned char)text[i];
        unsigned d;
        if (is_digit(c))
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * (hex ? 16 : 10) + d;
    }
    // On failure *used stays 1: the caller copies the '&' and reads the rest as plain text.
    // "&#999;" fails on value > 255.
    if (digits == 0 || i >= left || text[i] != ';' || value > 255)
        return '&';
    *used = i + 1;
    return (char)value;
}

// Always NUL-terminates, so length 0 gives a one-byte empty string rather than null; data may hold
// NULs, which are copied.
char *copy_bytes(const char *data, size_t length)
{
    char *p = static_cast<char *>(malloc(length + 1));
    if (!p)
        return nullptr;
    if (length)
        memcpy(p, data, length);
    p[length] = '\0';
    return p;
}

/* Makes room for one more entry: a document holds what its block holds,
   and grows to at most DB_MAX_ENTRIES. */
bool room_for_one(xml_document_t *doc)
{
    // The document stores no capacity, so it is read from malloc_usable_size: nodes must come from
    // malloc or realloc. That size may exceed what was asked, giving more room.
    if (doc->count >= DB_MAX_ENTRIES)
        return false;
    size_t room = doc->nodes ? malloc_usable_size(doc->nodes) / sizeof(xml_node_t) : 0;
    if ((size_t)doc->count < room)
        return true;
    // The first block holds 16 nodes, and each growth doubles it: room 16, full, becomes 32. It
    // never goes past DB_MAX_ENTRIES.
    size_t grown = std::min<size_t>(DB_MAX_ENTRIES, std::max<size_t>(16, room * 2));
    void *p = realloc(doc->nodes, grown * sizeof(xml_node_t));
    if (!p)
        return false;
    doc->nodes = static_cast<xml_node_t *>(p);
    return true;
}

// On failure the count is unchanged and the slot's pointers are cleared. With has_text false the
// node has null data and data_len -1. The -1 counts and null pointers mark a node without
// attributes or children, which db_bundle_text requires.
bool add_node(xml_document_t *doc, const char *name, size_t name_len, const char *data, size_t data_len,
              bool has_text)
{
    if (!room_for_one(doc))
        return false;
    xml_node_t &node = doc->nodes[doc->count];
    node.name = copy_bytes(name, name_len);
    node.data = has_text ? copy_bytes(data, data_len) : nullptr;
    if (!node.name || (has_text && !node.data)) {
        free(node.name);
        free(node.data);
        node.name = node.data = nullptr;
        return false;
    }
    node.data_len = has_text ? (int)data_len : -1;
    node.keys = nullptr;
    node.key_count = -1;
    node.childs = nullptr;
    node.child_count = -1;
    ++doc->count;
    return true;
}

/* The table of properties a bundle records, in order. */
const char *const kProductEntries[] = {
    "installdir",          "DB_COMPONENTS",      "INSTALLED_NESTED_COMPONENTS", "INSTALLED_FILES_BASE",
    "INSTALLED_FILES",     "INSTALLED_FILES_CKSUMS", "INSTALLED_FILES_DIRS",    "INSTALLED_FILES_ATTRS",
    "INSTALLED_FILES_SIZES", "PRODUCT_NAME",      "PRODUCT_FAMILY",              "PRODUCT_PID",
    "PRODUCT_VERSION",     "PRODUCT_PATCH_LEVEL", "PRODUCT_DESCRIPTION",         "PRODUCT_TYPE",
    "ATTACHED_RPMS",       "ATTACHED_NONRPMS",   "DB_LAYER_COMPONENTS",         nullptr,
};
// Differs from the product table in "COMPONENTS" for "DB_COMPONENTS" and in its two LAYER_
// entries; the nullptr ends the loop in update_bundle.
const char *const kLayerEntries[] = {
    "installdir",          "COMPONENTS",         "INSTALLED_NESTED_COMPONENTS", "INSTALLED_FILES_BASE",
    "INSTALLED_FILES",     "INSTALLED_FILES_CKSUMS", "INSTALLED_FILES_DIRS",    "INSTALLED_FILES_ATTRS",
    "INSTALLED_FILES_SIZES", "PRODUCT_NAME",      "PRODUCT_FAMILY",              "PRODUCT_PID",
    "PRODUCT_VERSION",     "PRODUCT_PATCH_LEVEL", "PRODUCT_DESCRIPTION",         "PRODUCT_TYPE",
    "ATTACHED_RPMS",       "ATTACHED_NONRPMS",   "LAYER_LEVEL",                 "LAYER_COMPONENTS",
    nullptr,
};

/* The steps shared by the product and the layer variant; who names the
   function in the messages. */
int update_bundle(session_t *session, const char *const *table, const char *who)
{
    if (!session) {
        error("%s: session is NULL", who);
        return -1;
    }
    products_db_t *db = &session->db;
    if (!db->bundles) {
        error("%s: bundles store is null", who);
        return -1;
    }
    // In OVERINSTALL mode nothing is written and the call still succeeds.
    if (env_string(session, "MODE") == "OVERINSTALL") {
        print_log("%s: product is registered already", who);
        return 0;
    }
    // The new bundle always goes right after the last used slot; with an empty database num is -1,
    // so it lands in slot 0.
    int index = db->num + 1;
    print_log("%s: save product's info in bundle %d", who, index);
    if (index >= DB_MAX_BUNDLES) {
        error("%s: maxumum number of the bundles is reached", who);
        return -1;
    }
    bundle_t *bundle = &db->bundles[index];
    // db_bundle_init allocates DB_MAX_ENTRIES nodes up front, so appends here do not grow the
    // block.
    if (db_bundle_init(bundle) != 0)
        return -1;
    print_log("%s: change bundle type from %d to %d", who, (int)bundle->type, DB_BUNDLE_PRODUCT);
    for (const char *const *name = table; *name; ++name) {
        print_log("%s: check property %s", who, *name);
        char *value = nullptr;
        int length = -1;
        // A property the environment lacks is skipped, not an error; a failed read is logged and
        // also skipped.
        if (!env_exists(session, *name)) {
            print_log("%s: there is no such propery", who);
            continue;
        }
        if (env_get(session, *name, &value, &length) != 0 || !value) {
            error("%s: data of the property is null", who);
            free(value);
            continue;
        }
        print_log("%s: save %s", who, env_loggable_value(*name, value, length).c_str());
        bool ok = db_bundle_append(bundle, *name, value, length);
        free(value);
        // On failure the entries are freed and num is left alone, so the slot stays unused.
        if (!ok) {
            error("%s: can not add %s to the bundle", who, *name);
            xml_free(&bundle->entries);
            return -1;
        }
    }
    // The database is changed only after every entry was added. type is DB_BUNDLE_PRODUCT for both
    // tables.
    db->num = index;
    db->changed = 1;
    bundle->type = DB_BUNDLE_PRODUCT;
    bundle->state = DB_BUNDLE_CHANGED;
    return 0;
}

} // namespace

bool db_bundle_text(const bundle_t *bundle, std::string *out)
{
    // out is cleared first; on false it keeps what was written before the refused entry.
    out->clear();
    const xml_document_t &doc = bundle->entries;
    for (int i = 0; doc.nodes && i < doc.count; ++i) {
        const xml_node_t &node = doc.nodes[i];
        if (!entry_name_ok(node.name) || (node.keys && node.key_count > 0) ||
            (node.childs && node.child_count > 0)) {
            error("db_bundle_write: entry %s can not be written: a bundle entry is a name and a text only",
                  node.name ? node.name : "(null)");
            return false;
        }
        *out += '<';
        *out += node.name;
        *out += '>';
        // An entry without text (data_len -1) is written as an empty element. It reads back
        // through db_bundle_parse as empty text, so db_bundle_entry then gives "" instead of null.
        // "A&B" under PRODUCT_NAME is written "<PRODUCT_NAME>A&amp;B</PRODUCT_NAME>\n".
        if (node.data && node.data_len > 0)
            escape_into(out, node.data, (size_t)node.data_len);
        *out += "</";
        *out += node.name;
        *out += ">\n";
    }
    return true;
}

bool db_bundle_parse(const char *text, size_t size, xml_document_t *doc, std::string *why)
{
    size_t pos = 0;
    std::string value;
    for (;;) {
        // Spaces, tabs and line ends between entries are skipped; input that is empty or only
        // blank is a valid empty bundle.
        while (pos < size && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
        if (pos == size)
            return true;
        size_t start = pos;
        if (text[pos] != '<' || pos + 1 >= size || !is_letter((unsigned char)text[pos + 1])) {
            *why = "an entry does not start at byte " + std::to_string(start);
            return false;
        }
        size_t name_at = ++pos;
        while (pos < size && is_name_char((unsigned char)text[pos]))
            ++pos;
        size_t name_len = pos - name_at;
        // Anything after the name other than '>' (a space, an attribute, a '/' of an empty
        // element) is refused.
        if (pos >= size || text[pos] != '>') {
            *why = "the entry at byte " + std::to_string(start) + " is not a plain element";
            return false;
        }
        ++pos;
        value.clear();
        // Text runs to the next '<'; a raw '>' and raw line ends are kept as they are.
        while (pos < size && text[pos] != '<') {
            if (text[pos] == '\0') {
                *why = "a zero byte inside the entry at byte " + std::to_string(start);
                return false;
            }
            if (text[pos] == '&') {
                size_t used = 1;
                value += decode_entity(text + pos, size - pos, &used);
                pos += used;
            } else {
                value += text[pos++];
            }
        }
        /* "</" + the same name + ">" */
        if (pos + name_len + 3 > size || text[pos + 1] != '/' ||
            memcmp(text + pos + 2, text + name_at, name_len) != 0 || text[pos + 2 + name_len] != '>') {
            *why = "the entry at byte " + std::to_string(start) + " is not closed";
            return false;
        }
        // "<A>x</A>" (8 bytes): name_at 1, name_len 1, the text starts at 3, the closing tag
        // starts at 4, and 4+1+3 = 8 fits; pos ends at 8.
        pos += name_len + 3;
        // Checked here for a clearer message; room_for_one would refuse the entry too.
        if (doc->count >= DB_MAX_ENTRIES) {
            *why = "more than " + std::to_string(DB_MAX_ENTRIES) + " entries";
            return false;
        }
        if (!add_node(doc, text + name_at, name_len, value.data(), value.size(), true)) {
            *why = "memory is short";
            return false;
        }
    }
}

// The name is not checked here, so a bad name is caught only when db_bundle_text writes it. A
// value with length 0 or below becomes empty text; a null value becomes no text.
bool db_bundle_append(bundle_t *bundle, const char *name, const char *value, int length)
{
    if (!bundle || !name)
        return false;
    return add_node(&bundle->entries, name, strlen(name), value, value && length > 0 ? (size_t)length : 0,
                    value != nullptr);
}

// The first entry of that name wins even if a later one has text. The returned text is
// NUL-terminated but may hold NULs, so its strlen may be shorter than data_len.
const char *db_bundle_entry(const bundle_t *bundle, const char *name)
{
    if (!bundle || !name)
        return nullptr;
    const xml_document_t &doc = bundle->entries;
    for (int i = 0; doc.nodes && i < doc.count; ++i) {
        const xml_node_t &node = doc.nodes[i];
        if (node.name && strcmp(node.name, name) == 0)
            return node.data_len >= 0 ? node.data : nullptr;
    }
    return nullptr;
}

// Slots 0 through num are scanned, num included; session must not be null.
bundle_t *db_product_bundle(session_t *session)
{
    products_db_t *db = &session->db;
    for (int i = 0; db->bundles && i <= db->num; ++i)
        if (db->bundles[i].same_product != 0)
            return &db->bundles[i];
    return nullptr;
}

int db_bundle_init(bundle_t *bundle)
{
    return db_bundle_init_room(bundle, DB_MAX_ENTRIES);
}

// Everything in the bundle is zeroed before the block is allocated. A room of 0 can fail where
// malloc(0) returns null.
int db_bundle_init_room(bundle_t *bundle, int room)
{
    if (!bundle) {
        error("db_bundle_init: bundle handle is NULL");
        return -1;
    }
    memset(bundle, 0, sizeof *bundle);
    /* nodes past count are never read: the room is not cleared */
    bundle->entries.nodes = static_cast<xml_node_t *>(malloc((size_t)room * sizeof(xml_node_t)));
    if (!bundle->entries.nodes) {
        error("db_bundle_init: memory allocation failed");
        return -1;
    }
    // The starting offset and space; db_add_bundle replaces both when the bundle reuses an empty
    // slot.
    bundle->offset = -1;
    bundle->space = DB_BUNDLE_SPACE;
    bundle->coex.num = -1;
    print_log("db_bundle_init: init new bundle\nstate=1\noffset=-1\nnum=-1\nsize=0\nspace=%d\ntype=%d",
              DB_BUNDLE_SPACE, 0);
    return 0;
}

// The size is the written text alone, without DB_BUNDLE_HEAD or DB_BUNDLE_TAIL.
int db_bundle_get_size(bundle_t *bundle)
{
    if (!bundle) {
        error("db_bundle_get_size: bundle handle is NULL");
        return -1;
    }
    std::string text;
    // Building the string may throw std::bad_alloc; it is caught so that callers only see -1.
    try {
        if (!db_bundle_text(bundle, &text))
            return -1;
    } catch (...) {
        error("db_bundle_get_size: memory is short");
        return -1;
    }
    return text.size() > (size_t)INT32_MAX ? -1 : (int)text.size();
}

// Any non-null bundle gives 0.
int db_bundle_need_update(bundle_t *bundle)
{
    if (!bundle) {
        error("db_bundle_need_update: bundle is null");
        return -1;
    }
    print_log("db_bundle_need_update: entries do not require update");
    return 0;
}

bundle_t *db_add_bundle(products_db_t *db, bundle_t *bundle)
{
    if (!db) {
        error("db_add_bundle: database handle is NULL");
        return nullptr;
    }
    if (!bundle) {
        error("db_add_bundle: bundle handle is NULL");
        return nullptr;
    }
    if (!db->bundles) {
        error("db_add_bundle: bundles store is null");
        return nullptr;
    }
    int size = db_bundle_get_size(bundle);
    if (size < 0)
        return nullptr;
    int slot = -1;
    int state = DB_BUNDLE_CHANGED;
    if (db->num < 0) {
        slot = 0;
    } else {
        int room = -1;
        // The last empty slot whose space is strictly larger than the size wins. With slots 1 and
        // 3 empty, both of space 100, and a size of 80, slot 3 is taken; a size of 100 fits
        // neither.
        for (int i = 0; i <= db->num; ++i)
            if (db->bundles[i].type == DB_BUNDLE_EMPTY && db->bundles[i].space > size)
                room = i;
        if (room >= 0) {
            /* the bundle takes the room's place in the file and its slot */
            bundle->offset = db->bundles[room].offset;
            bundle->space = db->bundles[room].space;
            xml_free(&db->bundles[room].entries);
            slot = room;
            state = DB_BUNDLE_MOVED;
        } else if (db->num + 1 >= DB_MAX_BUNDLES) {
            error("db_add_bundle: maximum number of the bundles is reached");
            return nullptr;
        } else {
            slot = db->num + 1;
        }
    }
    // Only a slot past num raises num; a reused slot leaves it.
    if (slot > db->num)
        db->num = slot;
    print_log("Copy bundle to the slot %d", slot);
    // A struct copy: the slot and *bundle then hold the same node block pointer.
    db->bundles[slot] = *bundle;
    db->bundles[slot].state = state;
    db->changed = 1;
    return &db->bundles[slot];
}

int db_update_product_bundle(session_t *session)
{
    return update_bundle(session, kProductEntries, "db_update_product_bundle");
}

int db_update_layer_bundle(session_t *session)
{
    return update_bundle(session, kLayerEntries, "db_update_layer_bundle");
}

// The result is a strdup copy the caller frees; it is null when there is no such entry or it has
// no text.
char *db_get_product_property(session_t *session, const char *name)
{
    if (!session) {
        error("db_get_product_property: session is null");
        return nullptr;
    }
    if (!name) {
        error("db_get_product_property: property name is null");
        return nullptr;
    }
    bundle_t *bundle = db_product_bundle(session);
    if (!bundle) {
        error("db_get_product_property: can not find product's bundle");
        return nullptr;
    }
    const char *text = db_bundle_entry(bundle, name);
    return text ? strdup(text) : nullptr;
}
