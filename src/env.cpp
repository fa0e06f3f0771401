#include "env.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "layer.h"
#include "log.h"

/* Every list head carries a private index: lookups by name stay O(1) and the
   tail is known for appends, while the list itself keeps its specified shape.
   The index is an open-addressing table of (hash, node): a name is removed
   only rarely (env_remove fills the table afresh), so it needs no deletion
   marks, and a probe touches the flat
   table and the one block that holds the node, item and name. */
namespace {
struct Slot {
    uint64_t hash;
    env_t *node;
};

uint64_t name_hash(const char *name)
{
    uint64_t h = 1469598103934665603ull; /* FNV-1a */
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        h = (h ^ *p) * 1099511628211ull;
    return h | 1; /* 0 marks an empty slot */
}

struct EnvIndex {
    std::mutex lock;
    std::vector<Slot> slots = std::vector<Slot>(16, Slot{0, nullptr});
    size_t count = 0;
    env_t *tail = nullptr;

    env_t *find(const char *name) const
    {
        uint64_t h = name_hash(name);
        size_t mask = slots.size() - 1;
        for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
            const Slot &s = slots[i];
            if (!s.hash)
                return nullptr;
            if (s.hash == h && strcmp(s.node->item->name, name) == 0)
                return s.node;
        }
    }

    void place(uint64_t h, env_t *node)
    {
        size_t mask = slots.size() - 1;
        size_t i = (size_t)h & mask;
        while (slots[i].hash)
            i = (i + 1) & mask;
        slots[i] = Slot{h, node};
    }

    void insert(env_t *node)
    {
        if ((count + 1) * 2 > slots.size()) {
            std::vector<Slot> old(slots.size() * 2, Slot{0, nullptr});
            old.swap(slots);
            for (const Slot &s : old)
                if (s.hash)
                    place(s.hash, s.node);
        }
        place(name_hash(node->item->name), node);
        ++count;
    }
};

std::mutex g_index_creation;

EnvIndex *index_of(env_t *head)
{
    if (head->index)
        return static_cast<EnvIndex *>(head->index);
    std::lock_guard<std::mutex> guard(g_index_creation);
    if (!head->index) {
        auto *idx = new EnvIndex;
        env_t *last = head;
        for (env_t *n = head->next; n; n = n->next) {
            if (n->item && n->item->name && !idx->find(n->item->name))
                idx->insert(n);
            last = n;
        }
        idx->tail = last;
        head->index = idx;
    }
    return static_cast<EnvIndex *>(head->index);
}

env_t *find_node(EnvIndex *idx, const char *name)
{
    return idx->find(name);
}

env_t *write_list(session_t *session)
{
    return session->layer ? &session->layer->env : &session->env;
}

/* Copies a value out: 0 found, -1 missing, -2 allocation failed. */
int copy_value(env_t *head, const char *name, char **value, int *length)
{
    EnvIndex *idx = index_of(head);
    std::lock_guard<std::mutex> guard(idx->lock);
    env_t *node = find_node(idx, name);
    if (!node)
        return -1;
    env_item_t *item = node->item;
    if (!item->data || item->length < 0) {
        *value = nullptr;
        *length = -1;
        return 0;
    }
    char *copy = static_cast<char *>(malloc((size_t)item->length + 1));
    if (!copy)
        return -2;
    memcpy(copy, item->data, (size_t)item->length);
    copy[item->length] = '\0';
    *value = copy;
    *length = item->length;
    return 0;
}

/* Scope rule: the running layer's list answers first, even with a null value. */
int scoped_copy(session_t *session, const char *name, char **value, int *length)
{
    if (session->layer) {
        int rc = copy_value(&session->layer->env, name, value, length);
        if (rc != -1)
            return rc;
    }
    return copy_value(&session->env, name, value, length);
}
} // namespace

/* Names that env_set_secret has written: masked like "__HIDE__" names for the
   rest of the run. The worker thread asks too, hence the lock; a run without
   secrets never takes it. */
namespace {
std::mutex g_secret_names_lock;
std::unordered_set<std::string> g_secret_names;
std::atomic<size_t> g_secret_name_count{0};

bool has_hide_marker(const char *name)
{
    return name && strstr(name, "__HIDE__") != nullptr;
}
} // namespace

bool env_name_is_secret(const char *name)
{
    if (!name || g_secret_name_count.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> guard(g_secret_names_lock);
    return g_secret_names.count(name) != 0;
}

bool env_name_is_hidden(const char *name)
{
    return has_hide_marker(name) || env_name_is_secret(name);
}

static bool names_a_proxy(const char *name)
{
    return name && strcasestr(name, "proxy") != nullptr;
}

/* Where the user and password of "scheme://user:password@host:port/" stand:
   [*start, *at); false when the address carries none. */
static bool credentials_span(const std::string &address, size_t *start, size_t *at)
{
    size_t from = address.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    size_t sign = address.rfind('@');
    if (sign == std::string::npos || sign < from)
        return false;
    *start = from;
    *at = sign;
    return true;
}

/* "scheme://user:password@host:port/" -> "scheme://host:port/" */
static std::string strip_credentials(const std::string &address)
{
    size_t start, at;
    if (!credentials_span(address, &start, &at))
        return address;
    return address.substr(0, start) + address.substr(at + 1);
}

bool env_secret_span(const char *name, const char *value, size_t *start, size_t *end)
{
    if (!value || !*value)
        return false;
    if (env_name_is_hidden(name)) {
        *start = 0;
        *end = strlen(value);
        return true;
    }
    return names_a_proxy(name) && credentials_span(value, start, end) && *end > *start;
}

/* "user:password" of a proxy address, "" when it carries none. */
static std::string credentials_of(const std::string &address)
{
    size_t start, at;
    return credentials_span(address, &start, &at) ? address.substr(start, at - start) : std::string();
}

/* The log masks these values in every line from now on, whatever path
   writes them: a hidden property's value, and the credentials of a proxy
   address (with and without the user). */
static void register_secrets(const char *name, const char *value, int length)
{
    if (!value || length <= 0)
        return;
    /* a secret's name (env_set_secret) registers nothing here: its setter
       registers the final value only, not every prefix typed */
    bool hidden = has_hide_marker(name);
    if (!hidden && !names_a_proxy(name))
        return;
    std::string text(value, strnlen(value, (size_t)length));
    if (hidden) {
        log_register_secret(text.c_str());
        return;
    }
    std::string credentials = credentials_of(text);
    if (credentials.empty())
        return;
    log_register_secret(credentials.c_str());
    size_t colon = credentials.find(':');
    if (colon != std::string::npos)
        log_register_secret(credentials.c_str() + colon + 1);
}

std::string env_loggable_value(const char *name, const char *value, int length)
{
    if (env_name_is_hidden(name))
        return RASK_HIDDEN;
    if (!value)
        return "(null)";
    /* never past the stored length: values may be raw bytes without a NUL */
    size_t n = length < 0 ? 0 : strnlen(value, (size_t)length);
    std::string shown(value, n);
    if (names_a_proxy(name))
        return strip_credentials(shown);
    return shown;
}

std::string env_string(session_t *session, const char *name, bool *present)
{
    char *value = env_get_string(session, name);
    if (present)
        *present = value != nullptr;
    std::string text = value ? value : "";
    free(value);
    return text;
}

std::string env_expanded(session_t *session, const char *name, bool *present)
{
    std::string raw = env_string(session, name, present);
    if (raw.find('$') == std::string::npos)
        return raw;
    char *expanded = expand_operand(session, raw.c_str());
    std::string text = expanded ? expanded : "";
    free(expanded);
    return text;
}

bool env_has_value(session_t *session, const char *name)
{
    bool present = false;
    env_string(session, name, &present);
    return present;
}


int env_init(session_t *session)
{
    if (!session) {
        error("session is null");
        return -1;
    }
    return env_init_custom(write_list(session));
}

int env_init_custom(env_t *env)
{
    if (!env) {
        error("env is null");
        return -1;
    }
    /* The head may be uninitialised memory: take nothing from it (a head
       initialised twice keeps its first index alive, not a dangling one). */
    env->item = nullptr;
    env->next = nullptr;
    env->index = new EnvIndex;
    static_cast<EnvIndex *>(env->index)->tail = env;
    return 0;
}

static void release_list(env_t *env);

int env_free(env_t *env)
{
    if (!env) {
        error("env_free: env is null");
        return -1;
    }
    /* The index goes too; a later write builds a fresh one. */
    delete static_cast<EnvIndex *>(env->index);
    env->index = nullptr;
    release_list(env);
    return 0;
}

/* A property's first value lives in the block of its node, behind the name;
   only later values get buffers of their own. */
static char *inline_value(env_item_t *item)
{
    return item->name + strlen(item->name) + 1;
}

static void release_value(env_item_t *item)
{
    if (item->data && item->data != inline_value(item))
        free(item->data);
}

/* Fills an item's value; on failure the value is left null. */
static int store_value(env_item_t *item, const char *value, int length)
{
    release_value(item);
    item->data = nullptr;
    item->length = -1;
    if (!value && length == -1)
        return 0;
    char *buf = length >= -1 ? static_cast<char *>(calloc((size_t)length + 1, 1)) : nullptr;
    if (!buf)
        return -1;
    if (length > 0)
        memcpy(buf, value, (size_t)length);
    item->data = buf;
    item->length = length;
    return 0;
}

static void release_list(env_t *env)
{
    env_t *node = env->next;
    while (node) {
        env_t *next = node->next;
        if (node->item)
            release_value(node->item);
        free(node); /* node, item, name and first value are one block */
        node = next;
    }
    env->next = nullptr;
    env->item = nullptr;
}

int env_set_internal(session_t *session, env_t *env, const char *name, const char *value, int length)
{
    if (!session) {
        error("session is null");
        return -1;
    }
    if (!env) {
        error("env_set: environment is null");
        return -1;
    }
    if (!name) {
        error("env_set: name is null");
        return -1;
    }
    if (value && length < 0) {
        error("env_set: value is not NULL, but specified lenght less than 0 bytes.");
        return -1;
    }
    if (!value && length >= 0) {
        error("env_set: value is NULL, but specified lenght more or equal 0 bytes.");
        return -1;
    }
    register_secrets(name, value, length);
    if (log_is_ready() != 0)
        ; /* nothing is written: skip formatting the value */
    else if (env_name_is_hidden(name))
        print_log("env_set: key \"%s\" with value [HIDDEN] (length %d)", name, length);
    else if (!value || names_a_proxy(name))
        print_log("env_set: key \"%s\" with value \"%s\" (length %d)", name,
                  env_loggable_value(name, value, length).c_str(), length);
    else /* the value as it is, up to its length: no copy of a long list */
        print_log("env_set: key \"%s\" with value \"%.*s\" (length %d)", name, length, value, length);

    EnvIndex *idx = index_of(env);
    std::lock_guard<std::mutex> guard(idx->lock);
    env_t *node = find_node(idx, name);
    if (node) {
        if (store_value(node->item, value, length) != 0) {
            error("env_set: malloc failed to allocate %d bytes memory block", length);
            return -1;
        }
        return 0;
    }
    if (!value && length != -1) {
        error("env_set: item->data malloc failure.");
        return -1;
    }
    /* One block holds the node, the item, the name and the first value: a
       walk over the list touches one allocation per property. */
    size_t name_len = strlen(name);
    size_t value_room = value ? (size_t)length + 1 : 0;
    auto *fresh =
        static_cast<env_t *>(calloc(1, sizeof(env_t) + sizeof(env_item_t) + name_len + 1 + value_room));
    if (!fresh) {
        print_log("env_set: malloc failed");
        return -1;
    }
    auto *item = reinterpret_cast<env_item_t *>(fresh + 1);
    item->name = reinterpret_cast<char *>(item + 1);
    memcpy(item->name, name, name_len + 1);
    item->length = -1;
    if (value) {
        item->data = inline_value(item);
        memcpy(item->data, value, (size_t)length);
        item->length = length;
    }
    fresh->item = item;
    idx->tail->next = fresh;
    idx->tail = fresh;
    idx->insert(fresh);
    return 0;
}

int env_set(session_t *session, const char *name, const char *value, int length)
{
    if (!session) {
        error("session is null");
        return -1;
    }
    return env_set_internal(session, write_list(session), name, value, length);
}

int env_set_string(session_t *session, const char *name, const char *value)
{
    if (!session) {
        error("session is null");
        return -1;
    }
    if (!name) {
        error("env_set_string: name is null");
        return -1;
    }
    if (!value) {
        error("env_set_string: value of %s is null", name);
        return -1;
    }
    return env_set_internal(session, write_list(session), name, value, (int)strlen(value));
}

int env_set_secret(session_t *session, const char *name, const char *value, bool final_value)
{
    if (!session || !name || !value) {
        error("env_set_secret: invalid args");
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(g_secret_names_lock);
        if (g_secret_names.insert(name).second)
            g_secret_name_count.fetch_add(1, std::memory_order_release);
    }
    if (final_value)
        log_register_secret(value);
    /* the name is hidden now: the store logs "[HIDDEN]" for the value */
    return env_set_string(session, name, value);
}

int env_cat_string(session_t *session, const char *name, const char *value)
{
    if (!session) {
        error("session is null");
        return -1;
    }
    if (!name) {
        error("env_cat_string: name is null");
        return -1;
    }
    if (!value) {
        error("env_cat_string: value is null");
        return -1;
    }
    char *current = nullptr;
    int length = -1;
    int rc = scoped_copy(session, name, &current, &length);
    if (rc == -2)
        print_log("env_get: malloc failed");
    std::string joined = current ? std::string(current) : std::string();
    free(current);
    joined += value;
    return env_set_internal(session, write_list(session), name, joined.c_str(), (int)joined.size());
}

char *env_get_string(session_t *session, const char *name)
{
    if (!session) {
        error("session is null");
        return nullptr;
    }
    if (!name) {
        error("env_get_string: arguments are bad.");
        return nullptr;
    }
    char *value = nullptr;
    int length = -1;
    int rc = scoped_copy(session, name, &value, &length);
    if (rc == -2)
        print_log("env_get: malloc failed");
    return rc == 0 ? value : nullptr;
}

char *env_get_string_internal(session_t *session, env_t *env, const char *name)
{
    if (!session) {
        error("env_get_string_internal: session is null");
        return nullptr;
    }
    if (!env || !name) {
        error("env_get_string_internal: arguments are bad.");
        return nullptr;
    }
    char *value = nullptr;
    int length = -1;
    int rc = copy_value(env, name, &value, &length);
    if (rc == -2)
        print_log("env_get: malloc failed");
    return rc == 0 ? value : nullptr;
}

static int get_result(int rc, char **value, int *length)
{
    if (rc == 0)
        return 0;
    if (rc == -2)
        print_log("env_get: malloc failed");
    *value = nullptr;
    *length = -1;
    return -1;
}

int env_get(session_t *session, const char *name, char **value, int *length)
{
    if (!session || !name || !value || !length) {
        error("env_get: invalid args");
        return -1;
    }
    return get_result(scoped_copy(session, name, value, length), value, length);
}

int env_get_internal(session_t *session, env_t *env, const char *name, char **value, int *length)
{
    if (!session || !env || !name || !value || !length) {
        error("env_get: invalid args");
        return -1;
    }
    return get_result(copy_value(env, name, value, length), value, length);
}

int env_exists_internal(env_t *env, const char *name)
{
    if (!env || !name)
        return 0;
    EnvIndex *idx = index_of(env);
    std::lock_guard<std::mutex> guard(idx->lock);
    return find_node(idx, name) ? 1 : 0;
}

int env_exists(session_t *session, const char *name)
{
    if (!session || !name)
        return 0;
    if (session->layer && env_exists_internal(&session->layer->env, name))
        return 1;
    return env_exists_internal(&session->env, name);
}

std::vector<env_entry> env_entries(env_t *env)
{
    std::vector<env_entry> entries;
    if (!env)
        return entries;
    EnvIndex *idx = index_of(env);
    std::lock_guard<std::mutex> guard(idx->lock);
    entries.reserve(idx->count);
    for (env_t *node = env->next; node; node = node->next) {
        const env_item_t *item = node->item;
        if (!item || !item->name)
            continue;
        bool has_value = item->data && item->length >= 0;
        entries.push_back({item->name, has_value ? std::string(item->data, (size_t)item->length) : std::string(),
                           has_value});
    }
    return entries;
}

/* The value part of a dump line: masked, or the value up to its first NUL. */
static const char *dump_value(const env_item_t *item, size_t *len)
{
    const char *v = env_name_is_hidden(item->name) ? RASK_HIDDEN : item->data ? item->data : "";
    *len = strlen(v);
    return v;
}

char *env_dump(env_t *env)
{
    if (!env) {
        error("session is null");
        return strdup("");
    }
    EnvIndex *idx = index_of(env);
    std::lock_guard<std::mutex> guard(idx->lock);
    /* Two walks: the exact size first, then one buffer filled in place. */
    size_t total = 0, len = 0;
    for (env_t *node = env->next; node; node = node->next)
        if (node->item && node->item->name) {
            dump_value(node->item, &len);
            total += strlen(node->item->name) + len + 2;
        }
    char *result = static_cast<char *>(malloc(total + 1));
    if (!result) {
        error("env_dump: result allocation failed");
        return nullptr;
    }
    char *p = result;
    for (env_t *node = env->next; node; node = node->next) {
        env_item_t *item = node->item;
        if (!item || !item->name)
            continue;
        size_t name_len = strlen(item->name);
        memcpy(p, item->name, name_len);
        p += name_len;
        *p++ = '=';
        const char *v = dump_value(item, &len);
        memcpy(p, v, len);
        p += len;
        *p++ = '\n';
    }
    *p = '\0';
    return result;
}

/* Decodes the four entities, each in its own pass, in the fixed order. */
static std::string decode_entities(std::string text)
{
    static const struct {
        const char *entity;
        char ch;
    } table[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    if (text.find('&') == std::string::npos)
        return text;
    for (const auto &e : table) {
        size_t pos = text.find(e.entity);
        if (pos == std::string::npos)
            continue;
        size_t elen = strlen(e.entity);
        std::string out;
        out.reserve(text.size());
        size_t from = 0;
        while (pos != std::string::npos) {
            out.append(text, from, pos - from);
            out += e.ch;
            from = pos + elen;
            pos = text.find(e.entity, from);
        }
        out.append(text, from, std::string::npos);
        text.swap(out);
    }
    return text;
}

static bool has_entity(const char *s)
{
    return strstr(s, "&lt;") || strstr(s, "&gt;") || strstr(s, "&quot;") || strstr(s, "&amp;");
}

char *env_replace_tags(char *str)
{
    if (!str) {
        print_log("env_replace_tags: input string is NULL");
        return nullptr;
    }
    if (!has_entity(str))
        return str;
    std::string out = decode_entities(str);
    char *result = strdup(out.c_str());
    if (!result)
        print_log("env_replace_tags: calloc failed");
    return result;
}

namespace {
enum pass_end { PASS_DONE, PASS_AGAIN, PASS_ERRONEOUS, PASS_TOO_BIG };

/* Bounds for self-referencing values (A="x${A}", A="${B}" with B="${A}"). */
const int kMaxExpandPasses = 256;
const size_t kMaxExpandSize = 16u << 20;

/* One expansion pass; 'out' receives the pass's result. */
pass_end expand_pass(session_t *session, const std::string &input, std::string &out)
{
    std::string text = input;
    if (!text.empty() && (text.back() == '\'' || text.back() == '"'))
        text.pop_back();
    if (!text.empty() && (text.front() == '"' || text.front() == '\''))
        text.erase(0, 1);

    if (input.find("${") == std::string::npos) {
        out = decode_entities(text);
        return PASS_DONE;
    }

    std::string result;
    result.reserve(text.size() + 64);
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        /* the text up to the next '$' is taken whole */
        size_t dollar = text.find('$', i);
        if (dollar == std::string::npos) {
            result.append(text, i, std::string::npos);
            break;
        }
        result.append(text, i, dollar - i);
        i = dollar;
        bool starts = (i == 0 || text[i - 1] != '\\') && i + 1 < n && (text[i + 1] == '{' || text[i + 1] == '<');
        if (!starts) {
            result += '$';
            continue;
        }
        size_t end = text.find('}', i);
        if (end == std::string::npos)
            end = text.find('>', i);
        if (end == std::string::npos) {
            error("expand_operand: operand %s is erroneous\n", input.c_str());
            out = input;
            return PASS_ERRONEOUS;
        }
        std::string name = text.substr(i + 2, end - i - 2);
        char *value = env_get_string(session, name.c_str());
        if (value) {
            result += value; /* up to its first NUL */
            free(value);
        }
        if (result.size() > kMaxExpandSize)
            return PASS_TOO_BIG;
        i = end;
    }
    out = decode_entities(result);
    return PASS_AGAIN;
}
} // namespace

char *expand_operand(session_t *session, const char *op)
{
    if (!session) {
        error("session is null");
        return nullptr;
    }
    if (!op)
        return nullptr;
    std::string current = op;
    if (current.empty())
        return strdup("");
    for (int pass = 0;; ++pass) {
        std::string next;
        pass_end end = expand_pass(session, current, next);
        if (end == PASS_TOO_BIG) {
            error("expand_operand: expansion of %s exceeds %zu bytes; stopped", op, kMaxExpandSize);
            break;
        }
        if (end != PASS_AGAIN || next == current) {
            current.swap(next);
            break;
        }
        current.swap(next);
        if (pass + 1 >= kMaxExpandPasses || current.size() > kMaxExpandSize) {
            error("expand_operand: references in %s do not resolve; expansion stopped after %d passes",
                  op, pass + 1);
            break;
        }
    }
    char *result = strdup(current.c_str());
    if (!result)
        error("expand_operand: result calloc failure.");
    return result;
}

int env_remove(session_t *session, const char *name)
{
    if (!session || !name)
        return -1;
    env_t *head = &session->env;
    EnvIndex *idx = index_of(head);
    std::lock_guard<std::mutex> guard(idx->lock);
    env_t *prev = head;
    while (prev->next && !(prev->next->item && prev->next->item->name && strcmp(prev->next->item->name, name) == 0))
        prev = prev->next;
    env_t *node = prev->next;
    if (!node)
        return 0;
    print_log("env_remove: key \"%s\"", name);
    prev->next = node->next;
    if (idx->tail == node)
        idx->tail = prev;
    release_value(node->item);
    free(node);
    /* the table has no deletion: a removal, which is rare, fills it afresh */
    std::fill(idx->slots.begin(), idx->slots.end(), Slot{0, nullptr});
    idx->count = 0;
    for (env_t *n = head->next; n; n = n->next)
        if (n->item && n->item->name && !idx->find(n->item->name))
            idx->insert(n);
    return 0;
}
