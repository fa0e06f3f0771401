#include "silent.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/tree.h>

#include <algorithm>
#include <functional>
#include <new>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coex.h"
#include "commandline.h"
#include "configuration.h"
#include "env.h"
#include "file.h"
#include "log.h"
#include "pattern.h"
#include "rask.h"
#include "seq.h"
#include "startup.h"
#include "store.h"
#include "utils.h"


static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* A raw line as it may be logged: its value masked like any property value. */
static std::string loggable_line(const std::string &line)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return line;
    std::string name = line.substr(0, eq);
    size_t from = name.find_first_not_of(" \t\r\n\v\f");
    name = from == std::string::npos ? std::string() : name.substr(from);
    std::string value = line.substr(eq + 1);
    return line.substr(0, eq + 1) + env_loggable_value(name.c_str(), value.c_str(), (int)value.size());
}

/* One line: 1 when it was skipped or set, -1 when it makes the file invalid
   (*why says why). A key set is noted in *keys with its line number. */
static int handle_line(session_t *session, std::string line, bool first, std::string *why,
                       std::vector<silent_key> *keys, size_t line_no)
{
    bool blank = true;
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r')
            blank = false;
    /* a lone '\r' is the empty line of a file with Windows line ends */
    if (line.empty() || line[0] == '#' || blank) {
        if (!first)
            print_log("load_silent_config: empty line or comment");
        return 1;
    }
    size_t from = 0, to = line.size();
    while (from < to && is_space(line[from]))
        ++from;
    while (to > from && is_space(line[to - 1]))
        --to;
    line = line.substr(from, to - from);
    print_log("load_silent_config: get name of the property");
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        error("load_silent_config: can not read name of the property");
        *why = "the line has no '=' between a name and a value";
        return -1;
    }
    std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (name.empty()) {
        error("load_silent_config: name of the property is null");
        *why = "the name before '=' is empty";
        return -1;
    }
    if (line.find('\0') != std::string::npos) {
        /* the property would keep only what is before it, in silence */
        error("load_silent_config: the line of %s holds a NUL byte", name.c_str());
        *why = "the line of " + name + " holds a NUL byte";
        return -1;
    }
    if (value.empty()) {
        error("laod_silent_config: value of the property is null");
        *why = "the value after '=' of " + name + " is empty";
        return -1;
    }
    print_log("load_silent_config: set property '%s' with value '%s'", name.c_str(),
              env_loggable_value(name.c_str(), value.c_str(), (int)value.size()).c_str());
    if (keys) {
        /* the lines come last first: a key met again is a key written twice,
           and only its first meeting can tell whether the run had it before */
        bool again = false;
        for (const silent_key &k : *keys)
            again = again || k.name == name;
        keys->push_back({name, line_no, !again && env_exists(session, name.c_str())});
    }
    env_set_string(session, name.c_str(), value.c_str());
    return 1;
}

int silent_parse(session_t *session, const char *text, size_t length)
{
    return silent_parse_text(session, text, length, nullptr);
}

int silent_parse_text(session_t *session, const char *text, size_t length, std::string *why,
                      std::vector<silent_key> *keys)
{
    try {
        std::string reason;
        /* the number of the line being handled, counted down from the last */
        size_t line_no = 1 + (size_t)std::count(text, text + length, '\n');
        auto bad = [&](size_t number) {
            if (why)
                *why = "line " + std::to_string(number) + ": " + reason;
            return -1;
        };
        /* last line first, so that a name's first occurrence is set last and wins */
        size_t remaining = length;
        for (;;) {
            const void *nl = memrchr(text, '\n', remaining);
            if (!nl)
                break;
            size_t pos = (size_t)((const char *)nl - text);
            if (pos + 1 == length) {
                print_log("load_silent_config: empty line");
                remaining = pos;
                --line_no;
                continue;
            }
            std::string line(text + pos + 1, remaining - pos - 1);
            print_log("load_silent_config: parse line '%s'", loggable_line(line).c_str());
            remaining = pos;
            if (handle_line(session, line, false, &reason, keys, line_no) < 0)
                return bad(line_no);
            --line_no;
        }
        if (handle_line(session, std::string(text, remaining), true, &reason, keys, 1) < 0)
            return bad(1);
    } catch (const std::bad_alloc &) {
        die(1, "load_silent_config: out of memory");
    }
    return 0;
}

int load_silent_config(session_t *session)
{
    std::string why;
    int rc = silent_load(session, &why);
    if (rc == -2)
        die(2, "%s", why.c_str());
    return rc;
}

/* The names the engine itself reads from properties, taken from its reads
   when it is built (cmake/engine_names.cmake): an answer file may set any
   of them. */
static const struct engine_name {
    const char *name;
    bool run_state; /* set by the run itself: never taken from an answer file */
} kEngineNames[] = {
#include "engine_names.inc"
};

static const engine_name *engine_name_of(const std::string &name)
{
    for (const engine_name &e : kEngineNames)
        if (name == e.name)
            return &e;
    return nullptr;
}

bool silent_engine_reads(const std::string &name)
{
    const engine_name *e = engine_name_of(name);
    return e && !e->run_state;
}

static bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Whether the text at `at` lies in the value of a condition attribute
   (condition="...", a var validation's key="..."), where a bare name is a
   property's. */
static bool in_condition(const std::string &text, size_t at)
{
    size_t quote = text.rfind('"', at);
    if (quote == std::string::npos || text.find_first_of("\n<>", quote) < at)
        return false;
    for (const char *attribute : {"condition=", "key="}) {
        size_t n = strlen(attribute);
        if (quote >= n && text.compare(quote - n, n, attribute) == 0 && (quote == n || !is_name_char(text[quote - n - 1])))
            return true;
    }
    return false;
}

/* Whether the text reads the key as a property, not as a word of prose
   or a comment: a reference (${KEY}, a shell function's $ZE_KEY), the value
   of a property, keep, name or key attribute, a plug-in's string, a
   settings line (KEY=...) or a name in a condition. */
static bool text_reads(const std::string &text, const std::string &key)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t end = at + key.size();
        char before = at > 0 ? text[at - 1] : '\n';
        char after = end < text.size() ? text[end] : '\n';
        if (is_name_char(before) || is_name_char(after))
            continue;
        if (before == '{' && at >= 2 && text[at - 2] == '$')
            return true;
        /* a shell function gets the property as ZE_KEY */
        if (at >= 4 && text.compare(at - 3, 3, "ZE_") == 0 && (text[at - 4] == '$' || text[at - 4] == '{'))
            return true;
        if (before == '\0' && after == '\0')
            return true;
        if (before == '"' && after == '"') {
            for (const char *attribute : {"property=", "keep=", "name=", "key="}) {
                size_t n = strlen(attribute);
                if (at >= n + 1 && text.compare(at - 1 - n, n, attribute) == 0 &&
                    (at == n + 1 || !is_name_char(text[at - n - 2])))
                    return true;
            }
        }
        if (before == '\n' && after == '=')
            return true;
        if (in_condition(text, at))
            return true;
    }
    return false;
}

/* What tells one package from another: its entries' names, places and
   checksums (a store read anew may reuse the memory of one freed). */
static std::string package_identity(const cab_t &cab)
{
    std::string out;
    std::vector<const cab_t *> stores{&cab};
    for (int i = 0; cab.attached && i <= cab.attached_num && i < RASK_CAB_ATTACHED_SLOTS; ++i)
        stores.push_back(&cab.attached[i]);
    for (const cab_t *store : stores)
        for (int32_t i = 0; store->items && i <= store->num; ++i) {
            const cab_item_t &item = store->items[i];
            out += std::string(item.name ? item.name : "") + '\0' + std::to_string(store->base + item.store_offset) +
                   ':' + std::to_string(item.store_size) + ':' + (item.cksum ? item.cksum : "") + '\n';
        }
    return out;
}

/* The entries of a store that may be a text the author wrote: fn gets
   each one's name and content, and returns false to stop (then false). An
   entry that cannot be read is passed over; the run meets it again where
   it is used. */
static bool for_each_text_of(const cab_t *store, const std::function<bool(const cab_item_t &, const std::string &)> &fn)
{
    for (int32_t i = 0; store->items && i <= store->num; ++i) {
        const cab_item_t &item = store->items[i];
        /* package files and archives hold no names an answer file gives */
        if (item.kind != 0 || item.install_size <= 0 || item.install_size > (16 << 20) ||
            item.store_size != item.install_size)
            continue;
        std::string text((size_t)item.install_size, '\0');
        if (store_pread_all(store, store->base + item.store_offset, &text[0], text.size()) != 0)
            continue;
        if (store_entry_is_ciphered(store, &item) &&
            store_decipher_blocks(store->encryption, (unsigned char *)&text[0], text.size()) != 0)
            continue;
        if (!fn(item, text))
            return false;
    }
    return true;
}

/* The layer packages the package's sequences name (<layer file="..."/>,
   looked for in the folder above the installer's, as the run looks), read
   once per package: their documents keep and read properties as the
   package's own do. One that cannot be read, or that root may not trust,
   is left out here; the run meets it where it loads it. */
static const std::vector<cab_t *> &package_layers(session_t *session)
{
    static std::vector<cab_t *> layers;
    static std::string read_for;
    const std::string identity = package_identity(session->cab);
    if (identity == read_for)
        return layers;
    for (cab_t *layer : layers) {
        store_free(layer);
        delete layer;
    }
    layers.clear();
    read_for = identity;
    const std::string engine_dir = env_string(session, "ENGINE_DIR");
    if (engine_dir.empty())
        return layers;
    std::vector<std::string> files;
    auto named = [&](const cab_t *store) {
        for_each_text_of(store, [&](const cab_item_t &item, const std::string &text) {
            if (text.find("<layer") == std::string::npos)
                return true;
            xmlDocPtr doc = seq_parse(text.data(), (int)text.size(), item.name ? item.name : "");
            xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
            for (xmlNodePtr node = root ? root->children : nullptr; node; node = node->next) {
                std::string file;
                if (seq_is_element(node, "layer") && seq_attr_text(node, "file", &file) && !file.empty() &&
                    std::find(files.begin(), files.end(), file) == files.end())
                    files.push_back(file);
            }
            if (doc)
                xmlFreeDoc(doc);
            return true;
        });
    };
    named(&session->cab);
    for (int i = 0; session->cab.attached && i <= session->cab.attached_num && i < RASK_CAB_ATTACHED_SLOTS; ++i)
        named(&session->cab.attached[i]);
    for (const std::string &file : files) {
        const std::string path = engine_dir + "/../" + file;
        struct stat st;
        /* the layer's own check is the run's, where it loads it */
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !utils_untrusted_by_root("the layer", path).empty())
            continue;
        cab_t *layer = new cab_t();
        if (store_read_header(session, layer, path.c_str()) != 0) {
            store_free(layer);
            delete layer;
            continue;
        }
        layers.push_back(layer);
    }
    return layers;
}

/* Each entry of the package's stores (the program's, its attached ones and
   its layers) that may be a text the author wrote: fn gets its name and
   content, and returns false to stop. */
static void for_each_package_text(session_t *session,
                                  const std::function<bool(const cab_item_t &, const std::string &)> &fn)
{
    std::vector<const cab_t *> stores{&session->cab};
    for (int i = 0; session->cab.attached && i <= session->cab.attached_num && i < RASK_CAB_ATTACHED_SLOTS; ++i)
        stores.push_back(&session->cab.attached[i]);
    for (const cab_t *layer : package_layers(session))
        stores.push_back(layer);
    for (const cab_t *store : stores)
        if (!for_each_text_of(store, fn))
            return;
}

/* Takes out of *keys those that an entry of the package names: its
   documents, string tables, shell functions and plug-ins read properties
   by name. */
static void drop_keys_the_package_names(session_t *session, std::vector<const silent_key *> *keys)
{
    if (keys->empty())
        return;
    for_each_package_text(session, [&](const cab_item_t &, const std::string &text) {
        keys->erase(std::remove_if(keys->begin(), keys->end(),
                                   [&](const silent_key *k) { return text_reads(text, k->name); }),
                    keys->end());
        return !keys->empty();
    });
}

/* The key as it was read, in quotes so that blanks around it show, with
   bytes outside printable ASCII as \xNN, and what such a key likely means. */
static std::string shown_key(const std::string &key)
{
    std::string shown = "\"";
    for (unsigned char c : key) {
        if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += (char)c;
        }
    }
    shown += "\"";
    if (key.compare(0, 3, "\xEF\xBB\xBF") == 0)
        shown += " (the file begins with a UTF-8 byte-order mark, which becomes part of the first key: save the "
                 "file without it)";
    else if (!key.empty() && is_space(key.back()))
        shown += " (the blanks before '=' belong to the key, those after it to the value: write NAME=value)";
    return shown;
}

/* The names a user is meant to give: those the engine reads, the options
   of CMD_OPTS_DEF, the properties a field or question of the package keeps
   and those __SILENT_INSTALL_PARAMS lists for an answer file. */
static std::vector<std::string> names_to_give(session_t *session);

/* How many single edits (a letter added, left out or changed, two letters
   swapped), letter case aside, turn a into b; stops counting above limit. */
static size_t edits_between(const std::string &a, const std::string &b, size_t limit)
{
    const size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > limit)
        return limit + 1;
    auto same = [&](size_t i, size_t j) { return tolower((unsigned char)a[i]) == tolower((unsigned char)b[j]); };
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
            if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

/* The name a key nothing reads was meant to be, or "": a name to give
   that it matches but for letter case, blanks around it or a byte-order
   mark before it, a slip of one letter (two in a name of ten or more),
   or the RASK_ name of the installer's own state. */
static std::string name_meant(session_t *session, const std::string &key)
{
    std::string bare = key;
    if (bare.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bare.erase(0, 3);
    const size_t from = bare.find_first_not_of(" \t"), to = bare.find_last_not_of(" \t");
    bare = from == std::string::npos ? std::string() : bare.substr(from, to - from + 1);
    if (bare.empty())
        return "";
    const std::vector<std::string> names = names_to_give(session);
    const size_t slips = bare.size() >= 10 ? 2 : bare.size() >= 5 ? 1 : 0;
    std::string best;
    size_t fewest = slips + 1;
    for (const std::string &name : names) {
        if (name == key)
            continue;
        const size_t edits = edits_between(bare, name, slips);
        if (edits < fewest) {
            fewest = edits;
            best = name;
        }
    }
    if (!best.empty())
        return best;
    /* a name the package reads in capitals, the key written in small letters */
    std::string upper = bare;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return (char)toupper(c); });
    silent_key probe{upper, 0, false};
    std::vector<const silent_key *> probes{&probe};
    if (upper != key)
        drop_keys_the_package_names(session, &probes);
    if (probes.empty())
        return upper;
    /* the installer's own state: its answer is the RASK_ name */
    const engine_name *e = engine_name_of(bare);
    if (e && e->run_state && silent_engine_reads("RASK_" + bare))
        return "RASK_" + bare;
    return "";
}

/* Judges the keys of an answer file. A key written twice is told on
   standard error and in the log (the first wins). A key that nothing of
   the run reads (no entry of the package names it, the engine does not
   read it, it is no option of the run and no property the run had before
   the file) that names one meant (name_meant) is a mistake that would
   leave that name's default in place: *refusal gets its line, and the run
   stops before anything changes. Any other such key gets a line in
   *unread, which the run tells as a warning that its status keeps (3):
   an answer file an older package wrote may hold a key this one no
   longer reads, and its replay still does the rest. */
static void judge_keys(session_t *session, const std::string &path, const std::vector<silent_key> &keys,
                       std::vector<std::string> *unread_lines, std::string *refusal)
{
    std::vector<std::string> lines;
    std::vector<const silent_key *> unread;
    std::vector<std::string> told;
    for (size_t i = keys.size(); i-- > 0;) {
        const silent_key &k = keys[i];
        if (std::find(told.begin(), told.end(), k.name) != told.end())
            continue;
        told.push_back(k.name);
        /* the keys were noted last line first: the first line is the last noted */
        std::vector<size_t> at;
        bool before = false;
        for (size_t j = keys.size(); j-- > 0;)
            if (keys[j].name == k.name) {
                at.push_back(keys[j].line);
                before = before || keys[j].known_before;
            }
        if (at.size() > 1) {
            std::string list;
            for (size_t j = 0; j < at.size(); ++j)
                list += (j == 0 ? "" : j + 1 == at.size() ? " and " : ", ") + std::to_string(at[j]);
            lines.push_back("Warning: the answer file " + path + " sets " + k.name + " on lines " + list +
                            ": the first, line " + std::to_string(at[0]) + ", is used");
        }
        if (!before && !silent_engine_reads(k.name) && !commandline_is_option(session, k.name))
            unread.push_back(&k);
    }
    drop_keys_the_package_names(session, &unread);
    for (const std::string &line : lines) {
        warn("%s", line.c_str());
        fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
    }
    fflush(stderr);
    /* in the order of the file */
    std::sort(unread.begin(), unread.end(), [](const silent_key *a, const silent_key *b) { return a->line < b->line; });
    for (const silent_key *k : unread) {
        const std::string where = "the answer file " + path + ", line " + std::to_string(k->line) + ": ";
        const engine_name *e = engine_name_of(k->name);
        const std::string what = e && e->run_state
                                     ? k->name + " is the installer's own state, which the run sets itself; the "
                                                 "value there is not used"
                                     : "nothing reads " + shown_key(k->name) +
                                           ", not the package, the installer or an option of the run";
        const std::string name = name_meant(session, k->name);
        if (!name.empty()) {
            *refusal += (refusal->empty() ? "" : "; ") + where + what + "; the name read is " + name;
            continue;
        }
        unread_lines->push_back("Warning: " + where + what);
    }
}

/* the answer file's own values, as it was loaded */
static std::map<std::string, std::string> g_answer_values;
/* where each key stands in it, and its name */
static std::map<std::string, size_t> g_answer_lines;
static std::string g_answer_path;

bool silent_value(const char *name, std::string *value)
{
    return utils_kept_value(g_answer_values, name, value);
}

/* A key that the command line and the answer file both give with different
   values. The file's value is used, as it always was, and the user hears of
   it; a key that decides what the run changes stops the run (2) before
   anything changes, one of the two would be a surprise: the line that
   says so is returned ("" when none). */
static std::string tell_conflicts(session_t *session, const std::string &path, const std::vector<silent_key> &keys)
{
    static const char *const kDeciding[] = {"RASK_MODE",  "INSTALL_MODE", "RASK_INSTALL_DIR",
                                            "NONRPM_DB_DIR", "COMPONENTS", "EDITION_CHOICE"};
    std::vector<std::string> told;
    std::string refused;
    /* noted last line first: the line used is the last noted of its name */
    for (size_t i = 0; i < keys.size(); ++i) {
        const silent_key &k = keys[i];
        bool later = false;
        for (size_t j = i + 1; j < keys.size(); ++j)
            later = later || keys[j].name == k.name;
        std::string given;
        if (later || !commandline_value(k.name.c_str(), &given))
            continue;
        std::string used = env_string(session, k.name.c_str());
        if (given == used)
            continue;
        bool secret = env_name_is_secret(k.name.c_str());
        std::string line = "the command line gives " + k.name + (secret ? "" : "=" + given) + " and the answer file " +
                           path + ", line " + std::to_string(k.line) + ", " + k.name +
                           (secret ? " another value" : "=" + used);
        bool deciding = false;
        for (const char *name : kDeciding)
            deciding = deciding || k.name == name;
        if (deciding) {
            refused += (refused.empty() ? "" : "; ") + line;
            continue;
        }
        line = "Warning: " + line + ": the answer file's value is used";
        warn("%s", line.c_str());
        fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
    }
    fflush(stderr);
    return refused.empty() ? refused : "Error: " + refused + "; give it in one place: nothing is changed";
}

/* What the warnings of keys nothing reads come to, for the run's end. */
static std::string g_unread_summary;

std::string silent_unread_keys()
{
    return g_unread_summary;
}

int silent_load(session_t *session, std::string *why)
{
    if (!session) {
        error("load_silent_config: session is null");
        return -1;
    }
    char *value = env_get_string(session, "silent");
    /* an answer file that is missing is a bad one: the same status 2 */
    if (!value)
        die(2, "Name of the silent install config can not be null");
    std::string path = value;
    free(value);
    std::string reason;
    auto fail = [&](const std::string &what) {
        if (why)
            *why = path + ": " + what;
        return -1;
    };
    auto refuse = [&](const std::string &line) {
        if (why)
            *why = line;
        return -2;
    };
    /* its values choose what root installs and runs: the file it names
       (what is no file is refused below) */
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
        /* the name as given: a link of another user's on the way is refused */
        std::string untrusted = utils_untrusted_by_root("the answer file", path);
        if (!untrusted.empty())
            die(2, "Error: %s", untrusted.c_str());
    }
    /* trust: checked just above (what is not a plain file is refused below) */
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        int err = errno;
        error("load_silent_config: %s: %s", path.c_str(), strerror(err));
        die(2, "Can not open silent install config %s: %s", path.c_str(), strerror(err));
    }
    /* the file is read whole, its size found first: a pipe or a terminal
       has none, and a folder is no file at all */
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        bool folder = S_ISDIR(st.st_mode);
        fclose(file);
        return fail(folder ? "it is a folder; the answer file must be a file"
                           : "it is not a regular file (a pipe, a terminal or a device); the answer file must be a "
                             "regular file, read whole");
    }
    if (fseeko(file, 0, SEEK_END) != 0) {
        int err = errno;
        fclose(file);
        die(2, "Can not open silent install config %s: %s", path.c_str(), strerror(err));
    }
    off_t size = ftello(file);
    rewind(file);
    if (size < 0 || size > (off_t)0x7fffffff) {
        error("load_silent_config: can not allocate %lld bytes", (long long)size);
        fclose(file);
        return fail("the file is too large");
    }
    char *buffer = (char *)malloc((size_t)size + 1);
    if (!buffer) {
        error("load_silent_config: can not allocate %d bytes", (int)size);
        fclose(file);
        return fail("out of memory");
    }
    size_t got = fread(buffer, 1, (size_t)size, file);
    bool short_read = got != (size_t)size;
    fclose(file);
    if (short_read) {
        error("load_silent_config: can not read the whole answer file (%zu of %lld bytes)", got, (long long)size);
        free(buffer);
        return fail("the file could not be read whole");
    }
    buffer[got] = '\0';
    std::vector<silent_key> keys;
    int rc = silent_parse_text(session, buffer, got, &reason, &keys);
    free(buffer);
    if (rc != 0)
        return fail(reason);
    /* the engine's own values, before anything is done with them; the
       lines come last first, and the line of the value used is the last
       noted of its name */
    for (size_t i = keys.size(); i-- > 0;) {
        std::string given = env_string(session, keys[i].name.c_str()), canonical;
        std::string refused = silent_entry_refusal(session, keys[i].name, given, &canonical);
        /* and as the package's field or question that keeps it reads it */
        if (refused.empty())
            refused = silent_field_refusal(session, keys[i].name, canonical, &canonical);
        if (refused.empty()) {
            /* every later comparison sees the word as the engine spells it */
            if (canonical != given)
                env_set_string(session, keys[i].name.c_str(), canonical.c_str());
            continue;
        }
        error("load_silent_config: line %zu: %s", keys[i].line, refused.c_str());
        return refuse("Error: the answer file " + path + ", line " + std::to_string(keys[i].line) + ": " + refused +
                      "; nothing is changed");
    }
    g_answer_path = path;
    g_answer_values.clear();
    g_answer_lines.clear();
    for (const silent_key &k : keys) {
        g_answer_values[k.name] = env_string(session, k.name.c_str());
        /* noted last line first: the line used is the last noted */
        g_answer_lines[k.name] = k.line;
    }
    std::string refused = tell_conflicts(session, path, keys);
    if (!refused.empty())
        return refuse(refused);
    std::vector<std::string> lines;
    judge_keys(session, path, keys, &lines, &refused);
    if (!refused.empty())
        return refuse("Error: " + refused + "; nothing is changed");
    for (const std::string &line : lines) {
        warn("%s", line.c_str());
        fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
    }
    fflush(stderr);
    g_unread_summary.clear();
    if (!lines.empty())
        g_unread_summary = "the answer file " + path + " has " +
                           (lines.size() == 1 ? std::string("a key") : std::to_string(lines.size()) + " keys") +
                           " that nothing reads";
    return 0;
}

int silent_answer_pick(const std::string &answer, const std::vector<std::string> &takes)
{
    size_t from = 0, to = answer.size();
    while (from < to && is_space(answer[from]))
        ++from;
    while (to > from && is_space(answer[to - 1]))
        --to;
    const std::string text = answer.substr(from, to - from);
    for (size_t i = 0; i < takes.size(); ++i) {
        const std::string &t = takes[i];
        /* digits have no letter case: a number matches only as written */
        if (text.size() == t.size() && strcasecmp(text.c_str(), t.c_str()) == 0)
            return (int)i;
    }
    return -1;
}

std::string silent_answer_takes(const std::vector<std::string> &takes)
{
    std::string out;
    for (size_t i = 0; i < takes.size(); ++i)
        out += (i == 0 ? "" : i + 1 == takes.size() ? " or " : ", ") + takes[i];
    return out;
}

bool silent_key_giving(const std::string &value, std::string *key, size_t *line)
{
    for (const auto &kv : g_answer_values) {
        if (kv.second != value)
            continue;
        if (key)
            *key = kv.first;
        if (line) {
            auto at = g_answer_lines.find(kv.first);
            *line = at == g_answer_lines.end() ? 0 : at->second;
        }
        return true;
    }
    return false;
}

std::string silent_not_taken(const std::string &name, const std::string &value, const std::string &takes)
{
    const std::string shown = env_name_is_secret(name.c_str()) ? "(the value given)" : value;
    return name + "=" + shown + " is not an answer it takes: it takes " + takes;
}

/* The refusal's words, after what names where the value came from. */
static std::string answer_refusal(const std::string &key, const std::string &value,
                                  const std::vector<std::string> &takes)
{
    return silent_not_taken(key, value, silent_answer_takes(takes));
}

int silent_answer_read(session_t *session, const char *question, const std::string &answer,
                       const std::vector<std::string> &takes)
{
    int index = silent_answer_pick(answer, takes);
    if (index >= 0)
        return index;
    const std::string shown = env_name_is_secret(question) ? std::string("the answer") : "\"" + answer + "\"";
    if (session && env_exists(session, "silent")) {
        std::string key;
        size_t line = 0;
        bool from_file = silent_key_giving(answer, &key, &line) && !g_answer_path.empty();
        std::string given;
        bool from_option = !from_file && commandline_value(question, &given) && given == answer;
        std::string where = from_file     ? "the answer file " + g_answer_path + ", line " + std::to_string(line) + ": "
                            : from_option ? "the option --" + std::string(question) + ": "
                                          : std::string();
        std::string refusal = "Error: " + where + answer_refusal(from_file ? key : question, answer, takes) +
                              "; nothing is changed";
        startup_abandon_run(session, 2, refusal.c_str());
    }
    std::string line = shown + " is not understood: the answer is " + silent_answer_takes(takes);
    print_log("%s: %s", question, line.c_str());
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
    return -1;
}

/* The words each key takes, spelt as the engine compares them. Keys that
   only the package sets (its product.ini, its sequences' set actions) or
   the run itself are not here: they are the author's, not answers. */
const std::vector<silent_fixed_key> &silent_fixed_keys()
{
    static const std::vector<std::string> kYesNo{"yes", "no"};
    static const std::vector<std::string> kZeroOne{"0", "1"};
    static const std::vector<silent_fixed_key> kKeys{
        {"RASK_MODE", {"install", "modify", "repair", "uninstall"}},
        {"INSTALL_MODE", {"RPM", "NONRPM"}},
        {"IS_RPM", kYesNo},
        {"IS_ROOT", kYesNo},
        {"FULL_UNINSTALL", kYesNo},
        {"LOCK_INSTALL_DIR", kYesNo},
        {"TSD_HIDE", kYesNo},
        {"COEX_SHOW_INSTALLDIR", kYesNo},
        {"SHOW_INVISIBLE_COMPONENT_PROGRESS", kYesNo},
        {"CONFIGURATION_SHOW_INSTALL_MODE", kYesNo},
        {"INSTALLER_PRESENT", kYesNo},
        {"ONLINE_INSTALLER_MODE", kZeroOne},
        {"OS_PREREQUISITE_SEVERITY", kZeroOne},
        {"ARCH_32_SELECTED", kZeroOne},
        {"ARCH_64_SELECTED", kZeroOne},
    };
    return kKeys;
}

const std::vector<std::string> *silent_fixed_takes(const std::string &name)
{
    for (const silent_fixed_key &k : silent_fixed_keys())
        if (name == k.name)
            return &k.takes;
    return nullptr;
}

std::string silent_entry_refusal(session_t *session, const std::string &name, const std::string &value,
                                 std::string *canonical)
{
    if (canonical)
        *canonical = value;
    std::string refused = env_entry_refusal(session, name, value);
    if (!refused.empty())
        return refused;
    const std::vector<std::string> *takes = silent_fixed_takes(name);
    if (!takes)
        return "";
    int index = silent_answer_pick(value, *takes);
    if (index < 0)
        return answer_refusal(name, value, *takes);
    if (canonical)
        *canonical = (*takes)[(size_t)index];
    return "";
}

/* ---- what the package's fields and questions take ---- */

/* Whether the run shows the graphical pages (an interactive run of the
   graphical program), else the console's questions. */
static bool g_pages_run = false;

void silent_set_front_end(bool pages)
{
    g_pages_run = pages;
}

namespace {

/* One check that a field or question puts on the property it keeps. */
struct field_rule {
    enum kind_t { words, pattern, path };
    std::string where; /* "the question of FILE, line N" */
    kind_t kind;       /* a list of words (';' between them), a pattern, or
                          a path check's words ("dir", "file", "empty") */
    std::string text;  /* as written: it may take values of the run */
    /* a console question's validations of invert="true" each accept on
       their own: those of one question share a number, and one of them
       taking the value is enough; -1 for a check that must hold */
    int any_of = -1;
    bool page = false; /* a graphical page's field, else a console question */
};

struct field_rules {
    std::map<std::string, std::vector<field_rule>> by_key;
    /* the properties a step of the package sets: a check that takes one of
       them is known only when the run reaches it */
    std::vector<std::string> set_by_steps;
    /* every property a field or question keeps, checked or not */
    std::set<std::string> kept;
};

std::string element_name(xmlNodePtr node)
{
    return node && node->name ? reinterpret_cast<const char *>(node->name) : "";
}

/* The inputs of a document that keep a property, with their checks: a
   console question's list of words (invert="true") and pattern, a page
   field's pattern, and the words a page's check boxes, toggles and radio
   buttons write (value="ticked:unticked", one per radio button). */
void gather(xmlNodePtr node, const std::string &file, field_rules *out, std::map<std::string, field_rule> *controls)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        std::string keep;
        if (seq_is_element(node, "set") && seq_attr_text(node, "property", &keep))
            out->set_by_steps.push_back(keep);
        if (seq_is_element(node, "input") && seq_attr_text(node, "keep", &keep) && !keep.empty()) {
            out->kept.insert(keep);
            const std::string line = std::to_string(xmlGetLineNo(node));
            const std::string parent = element_name(node->parent);
            const bool page = parent != "dialog";
            const std::string where = std::string(page ? "the field" : "the question") + " of " + file + ", line " + line;
            static int questions = 0;
            const int any_of = page ? -1 : ++questions;
            for (xmlNodePtr v = node->children; v; v = v->next) {
                if (!seq_is_element(v, "validation"))
                    continue;
                const std::string type = seq_attr_or(v, "type", ""), invert = seq_attr_or(v, "invert", "");
                std::string text;
                const int group = invert == "true" ? any_of : -1;
                if (type == "list" && invert == "true" && seq_attr_text(v, "list", &text) && !text.empty())
                    out->by_key[keep].push_back({where, field_rule::words, text, group, page});
                else if (type == "pattern" && seq_attr_text(v, "pattern", &text) && !text.empty())
                    out->by_key[keep].push_back({where, field_rule::pattern, text, group, page});
                else if (type == "path")
                    out->by_key[keep].push_back({where, field_rule::path, seq_attr_or(v, "check", ""), group, page});
                else if (group >= 0)
                    /* another kind may take what the others refuse */
                    out->by_key[keep].push_back({where, field_rule::pattern, "", group, page});
            }
            std::string value;
            if ((parent == "checkbox" || parent == "toggle" || parent == "radio") && seq_attr_text(node, "value", &value)) {
                field_rule &r = (*controls)[keep];
                if (r.where.empty())
                    r = {"the page of " + file + ", line " + line, field_rule::words, "", -1, true};
                for (char &c : value)
                    if (c == ':')
                        c = ';';
                r.text += (r.text.empty() ? "" : ";") + value;
            }
        }
        gather(node->children, file, out, controls);
    }
}

/* Gathered once for the package the run holds. */
const field_rules &rules_of(session_t *session)
{
    static field_rules rules;
    static std::string gathered_for;
    const std::string identity = package_identity(session->cab);
    if (!identity.empty() && identity == gathered_for)
        return rules;
    rules = field_rules();
    gathered_for = identity;
    for_each_package_text(session, [&](const cab_item_t &item, const std::string &text) {
        const std::string name = item.name ? item.name : "";
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0 || text.find("keep") == std::string::npos)
            return true;
        xmlDocPtr doc = seq_parse(text.data(), (int)text.size(), name.c_str());
        if (!doc)
            return true;
        std::map<std::string, field_rule> controls;
        gather(xmlDocGetRootElement(doc), name, &rules, &controls);
        for (auto &c : controls)
            if (!c.second.text.empty())
                rules.by_key[c.first].push_back(c.second);
        xmlFreeDoc(doc);
        return true;
    });
    return rules;
}

} // namespace

static std::vector<std::string> names_to_give(session_t *session)
{
    std::vector<std::string> names = commandline_option_names(session);
    for (const engine_name &e : kEngineNames)
        if (!e.run_state)
            names.push_back(e.name);
    const field_rules &rules = rules_of(session);
    names.insert(names.end(), rules.kept.begin(), rules.kept.end());
    const std::string listed = env_string(session, "__SILENT_INSTALL_PARAMS");
    for (size_t from = 0; from < listed.size();) {
        size_t colon = listed.find(':', from);
        if (colon == std::string::npos)
            colon = listed.size();
        if (colon > from)
            names.push_back(listed.substr(from, colon - from));
        from = colon + 1;
    }
    return names;
}

namespace {

/* Whether every property the text takes (${NAME}) has its value now, and
   no step sets it later. */
bool known_now(session_t *session, const field_rules &rules, const std::string &text)
{
    for (size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 2)) {
        size_t end = text.find('}', at);
        if (end == std::string::npos)
            return false;
        std::string name = text.substr(at + 2, end - at - 2);
        if (!env_exists(session, name.c_str()) ||
            std::find(rules.set_by_steps.begin(), rules.set_by_steps.end(), name) != rules.set_by_steps.end())
            return false;
    }
    return true;
}

} // namespace

namespace {

/* One check of a value: 1 taken (*word the spelling its list gives, when
   it is a list's), 0 refused (*takes says what it takes), -1 not known
   before the run reaches it. */
int check_rule(session_t *session, const field_rules &rules, const field_rule &r, const std::string &name,
               const std::string &value, std::string *word, std::string *takes)
{
    if (r.text.empty() || !known_now(session, rules, r.text))
        return -1;
    if (r.kind == field_rule::path) {
        *takes = seq_path_takes_words(r.text.c_str(), r.page);
        if (takes->empty())
            return -1;
        return seq_path_takes(r.text.c_str(), value, r.page) ? 1 : 0;
    }
    if (r.kind == field_rule::pattern) {
        std::string refusal, expanded;
        auto re = seq_field_pattern(session, r.text.c_str(), name, &refusal, &expanded);
        /* a pattern that cannot be read stops the run where it is met */
        if (!re)
            return -1;
        *takes = seq_pattern_takes_words(expanded);
        return pattern_search(*re, value.c_str()) ? 1 : 0;
    }
    std::vector<std::string> words;
    const std::string list = seq_expand(session, r.text);
    for (size_t from = 0; from <= list.size();) {
        size_t semi = list.find(';', from);
        std::string each = list.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        /* ENTER is the empty answer, which no answer file gives */
        if (!each.empty() && each != "ENTER" && std::find(words.begin(), words.end(), each) == words.end())
            words.push_back(each);
        if (semi == std::string::npos)
            break;
        from = semi + 1;
    }
    if (words.empty())
        return -1;
    *takes = silent_answer_takes(words);
    int index = silent_answer_pick(value, words);
    if (index < 0)
        return 0;
    *word = words[(size_t)index];
    return 1;
}

} // namespace

std::string silent_field_refusal(session_t *session, const std::string &name, const std::string &value,
                                 std::string *canonical)
{
    if (canonical)
        *canonical = value;
    if (!session)
        return "";
    const field_rules &rules = rules_of(session);
    auto found = rules.by_key.find(name);
    if (found == rules.by_key.end())
        return "";
    const std::vector<field_rule> &all = found->second;
    /* the fields the run shows read it: a console question in a run of
       the console engine, a page's field in an interactive graphical run;
       the other program's field only where the run has none of its own */
    const bool own = std::any_of(all.begin(), all.end(), [](const field_rule &r) { return r.page == g_pages_run; });
    std::string current = value;
    std::vector<int> groups_done;
    for (size_t i = 0; i < all.size(); ++i) {
        const field_rule &r = all[i];
        if (own && r.page != g_pages_run)
            continue;
        if (r.any_of >= 0 && std::find(groups_done.begin(), groups_done.end(), r.any_of) != groups_done.end())
            continue;
        /* the checks that decide together: this one, or its question's own */
        std::vector<const field_rule *> checks{&r};
        if (r.any_of >= 0) {
            groups_done.push_back(r.any_of);
            for (size_t j = i + 1; j < all.size(); ++j)
                if (all[j].any_of == r.any_of)
                    checks.push_back(&all[j]);
        }
        bool taken = false, unknown = false;
        std::string word, takes;
        for (const field_rule *c : checks) {
            std::string one;
            int verdict = check_rule(session, rules, *c, name, current, &word, &one);
            if (verdict < 0)
                unknown = true;
            if (verdict > 0) {
                taken = true;
                break;
            }
            if (verdict == 0)
                takes += (takes.empty() ? "" : ", or ") + one;
        }
        if (taken) {
            if (!word.empty())
                current = word;
            continue;
        }
        if (unknown)
            continue;
        return silent_not_taken(name, value, takes) + " (" + r.where + ")";
    }
    if (canonical)
        *canonical = current;
    return "";
}

std::string silent_default_refusal(session_t *session, const std::string &name, const std::string &value,
                                   const std::string &where)
{
    if (!session || value.empty() || !env_exists(session, "silent"))
        return "";
    const std::string refused = silent_field_refusal(session, name, value);
    if (refused.empty())
        return "";
    const std::string given = g_answer_path.empty() ? "the run is given no " + name
                                                    : "the answer file " + g_answer_path + " gives no " + name;
    return "Error: " + given + ", and " + where + ", sets it: " + refused + "; give " + name +
           " in the answer file; nothing is changed";
}

static bool has_line_break(const std::string &text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

/* The suite subdirectory that RASK_INSTALL_DIR is written without. */
static std::string suite_subdir(session_t *session)
{
    std::string subdir;
    char *value = env_get_string(session, "RASK_INSTALL_SUBDIR");
    if (value && *value)
        subdir = value;
    free(value);
    if (subdir.empty()) {
        char *core = rask_core_subdir(session);
        if (core)
            subdir = core;
        free(core);
    }
    return subdir;
}

/* Writes lines into a fresh 0600 file beside the target and renames it into
   place, in the folder the one function that makes files opened (as root:
   reached through no other user's link, closed to other users' writes),
   so a link at the target is replaced, never followed, and a reader never
   sees half a file. Empty, or why not. */
static std::string write_replacing(const std::string &target, const std::string &content)
{
    std::string leaf, why;
    file_fd_guard dir(utils_file_folder_open(target, UTILS_FOLDER_SHARED, &leaf, &why));
    if (dir.get() < 0)
        return why;
    file_safe_writer w;
    if (w.open(dir.get(), leaf.c_str(), FILE_SAFE_DURABLE, 0700, 0600) != 0 ||
        w.write(content.data(), content.size()) != 0 || w.commit(0600) != 0)
        return strerror(errno);
    return "";
}

/* The answer a silent run's conflicting-software step reads. */
static const char kCoexPick[] = "COEX_PICK";

int silent_save(session_t *session, bool skip_empty, std::string *why)
{
    auto fail = [why](const std::string &reason) {
        if (why)
            *why = reason;
        return -1;
    };
    print_log("save_silent_config: started");
    if (!session) {
        error("save_config_silent: session is NULL");
        return fail("there is no run");
    }
    char *file = env_get_string(session, "duplicate");
    if (!file) {
        error("save_silent_config: file name is null");
        return fail("no file is named");
    }
    std::string target = file;
    free(file);
    char *params = env_get_string(session, "__SILENT_INSTALL_PARAMS");
    if (!params) {
        error("save_silent_config: __SILENT_INSTALL_PARAMS is null");
        return fail("the package lists no properties to save (it sets no __SILENT_INSTALL_PARAMS)");
    }
    std::string list = params;
    free(params);
    print_log("save_silent_config: save params %s in file %s", list.c_str(), target.c_str());
    print_log("save_silent_config: parse %s", list.c_str());

    int rc = 0;
    /* a run the user stopped (status 4) */
    const bool stopped = env_string(session, "RASK_EXIT_CODE") == RASK_EXIT_CODE_STOPPED;
    std::string content;
    std::string broken; /* the names left out for a line break */
    std::string secrets; /* the hidden names written, without their marker */
    try {
        std::vector<std::string> names;
        size_t from = 0;
        for (;;) {
            size_t colon = list.find(':', from);
            names.push_back(list.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
        /* the last name, back to the second, COMPONENTS, then the first */
        std::vector<std::string> order(names.rbegin(), names.rend() - 1);
        char *components = env_get_string(session, "PRODUCTS_ABBR_TO_INSTALL");
        bool with_components = components && *components;
        std::string components_value = with_components ? components : "";
        free(components);

        auto left_out = [&](const std::string &name) {
            error("save_silent_config: value of %s holds a line break, not written", name.c_str());
            broken += (broken.empty() ? "" : ", ") + name;
            rc = -1;
        };
        auto write_entry = [&](const std::string &name) {
            if (name.empty())
                return;
            if (env_name_is_secret(name.c_str())) {
                /* a typed password is never stored in the clear */
                print_log("save_silent_config: %s holds a secret, not written", name.c_str());
                return;
            }
            std::string text;
            if (name == kCoexPick && coex_replay_answer(&text, stopped)) {
                /* the choice the run took, not the last word typed: the
                   page's ticks and the terminal's numbers both end here */
                print_log("save_silent_config: %s from the conflicting-software choice", name.c_str());
            } else {
                char *value = env_get_string(session, name.c_str());
                if (!value)
                    return;
                text = value;
                free(value);
            }
            print_log("save_silent_config: get value of the %s", name.c_str());
            if (name == "RASK_INSTALL_DIR") {
                std::string subdir = suite_subdir(session);
                if (!subdir.empty() && text.size() >= subdir.size() &&
                    text.compare(text.size() - subdir.size(), subdir.size(), subdir) == 0)
                    text.erase(text.size() - subdir.size());
            }
            if (text.empty())
                return;
            if (has_line_break(name) || has_line_break(text)) {
                left_out(name);
                return;
            }
            content += name + "=" + text + "\n";
            if (env_name_is_hidden(name.c_str())) {
                std::string shown = name;
                for (size_t at; (at = shown.find("__HIDE__")) != std::string::npos;)
                    shown.erase(at, 8);
                secrets += (secrets.empty() ? "" : ", ") + shown;
            }
        };
        for (const std::string &name : order)
            write_entry(name);
        /* a database given to the run is where a replay must look too */
        if (std::find(names.begin(), names.end(), "NONRPM_DB_DIR") == names.end())
            write_entry("NONRPM_DB_DIR");
        /* the conflicting-software choice decided what was removed: a
           replay takes it again wherever the package's steps read it */
        if (std::find(names.begin(), names.end(), kCoexPick) == names.end() && coex_replay_answer(nullptr, stopped)) {
            silent_key probe{kCoexPick, 0, false};
            std::vector<const silent_key *> probes{&probe};
            drop_keys_the_package_names(session, &probes);
            if (probes.empty())
                write_entry(kCoexPick);
            else
                print_log("save_silent_config: the package reads no %s: its choice is not written", kCoexPick);
        }
        /* the list alone, without the separator it was gathered with */
        components_value.erase(0, components_value.find_first_not_of(';'));
        if (with_components && !components_value.empty()) {
            if (has_line_break(components_value))
                left_out("COMPONENTS");
            else
                content += "COMPONENTS=" + components_value + "\n";
        }
        write_entry(names.front());
    } catch (const std::bad_alloc &) {
        die(1, "save_silent_config: out of memory");
    }

    if (content.empty() && skip_empty) {
        print_log("save_silent_config: nothing to save, %s is not written", target.c_str());
        return fail("none of the properties the package lists to save (" + list + ") has a value");
    }
    std::string refused = write_replacing(target, content);
    if (!refused.empty()) {
        error("save_silent_config: can not open file");
        return fail("it cannot be written: " + refused);
    }
    print_log("save_silent_config: finished");
    if (!secrets.empty()) {
        /* the package lists them for a silent replay: written as they are,
           in a file of mode 0600 */
        std::string line = "the answer file " + target + " holds " + secrets + ": keep it private";
        print_log("save_silent_config: %s", line.c_str());
        fflush(stdout);
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    }
    if (rc != 0)
        return fail("the value of " + broken + " holds a line break and is left out");
    return 0;
}

int save_silent_config(session_t *session)
{
    return silent_save(session, false, nullptr);
}
