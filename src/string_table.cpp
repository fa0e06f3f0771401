/*
 * Loads the string tables that a strings.ini lists and binds the texts of one language into the
 * session's settings. string_table_init picks a root (STRING_TABLE_ROOT, or else ENGINE_DIR),
 * drops the old tables and parses strings.ini from that directory, or from the store's _internal_
 * component when the directory has none. Each ini line fills the next slot of
 * session->string_tables with a parsed XML document, its language and an optional condition.
 * string_table_bind, called after init, picks the language, applies that language's documents with
 * their includes through apply and include, sets CURRENT_LANG and warns about names that only
 * other languages give.
 */
#include "string_table.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "condition.h"
#include "env.h"
#include "log.h"
#include "seq.h"
#include "session.h"
#include "store.h"
#include "utils.h"
#include "xml.h"

namespace {

// Frees every slot, not just those up to num, and sets num to -1 to mean no table.
void drop_tables(session_t *session)
{
    auto &t = session->string_tables;
    for (int i = 0; i < RASK_STRING_TABLES; ++i) {
        xml_free(&t.docs[i]);
        free(t.langs[i]);
        free(t.conditions[i]);
        t.langs[i] = nullptr;
        t.conditions[i] = nullptr;
    }
    t.num = -1;
}

/* The contents of a store entry, or null (nothing logged). */
char *store_content(session_t *session, const char *component, const char *file)
{
    // The length is discarded, and the caller frees the content.
    char *content = nullptr;
    int length = 0;
    if (store_file_get_content(&session->cab, component, file, &content, &length, nullptr) < 0)
        return nullptr;
    return content;
}

/* The names a table's elements give texts, following its includes from
   the store (each document once). */
void table_text_names(session_t *session, const xml_node_t *node, std::set<std::string> *names,
                      std::unordered_set<std::string> *seen)
{
    // The key component::file in seen keeps each included document from being read twice and stops
    // loops. An include without a component is ignored. Parse errors are ignored, so names from
    // the part that parsed still count.
    const char *element = node->name ? node->name : "";
    if (strcmp(element, "string") == 0) {
        if (const char *name = xml_node_get_key(node, "name"))
            names->insert(name);
    } else if (strcmp(element, "include") == 0) {
        const char *file = xml_node_get_key(node, "file"), *component = xml_node_get_key(node, "component");
        if (file && component && seen->insert(std::string(component) + "::" + file).second) {
            if (char *content = store_content(session, component, file)) {
                xml_document_t doc = {};
                xml_parse(content, &doc);
                free(content);
                for (int i = 0; i < doc.count; ++i)
                    table_text_names(session, &doc.nodes[i], names, seen);
                xml_free(&doc);
            }
        }
    }
    for (int i = 0; node->childs && i < node->child_count; ++i)
        table_text_names(session, &node->childs[i], names, seen);
}

/* Whether table i is read in this run (its condition holds, or it has none). */
bool table_is_read(session_t *session, int i)
{
    auto &t = session->string_tables;
    // Only a result of 1 from cond_is_true counts; any other result means the table is not read.
    return !t.conditions[i] || cond_is_true(t.conditions[i], session) == 1;
}

/* Tells the names that the tables of another language give and the bound
   ones do not (nor any other setting): a text that shows one is blank. */
void tell_missing_texts(session_t *session, const std::string &chosen)
{
    // Names from tables of the chosen language go into bound, and names from the other read tables
    // into others. A name is listed when it is in others but not in bound and is no session
    // setting. other is the first other language met, and the message names it. With others {A, B}
    // and bound {A}, only B is reported. std::set keeps the list sorted.
    auto &t = session->string_tables;
    std::set<std::string> bound, others;
    std::unordered_set<std::string> seen_bound, seen_others;
    std::string other;
    for (int i = 0; i <= t.num && i < RASK_STRING_TABLES; ++i) {
        if (!t.langs[i] || !table_is_read(session, i))
            continue;
        const bool mine = chosen == t.langs[i];
        if (!mine && other.empty())
            other = t.langs[i];
        for (int k = 0; k < t.docs[i].count; ++k)
            table_text_names(session, &t.docs[i].nodes[k], mine ? &bound : &others, mine ? &seen_bound : &seen_others);
    }
    std::string missing;
    int count = 0;
    for (const std::string &name : others)
        if (!bound.count(name) && !env_exists(session, name.c_str())) {
            missing += (missing.empty() ? "" : ", ") + name;
            ++count;
        }
    if (count)
        seq_tell_mistake("Warning: the string tables of language " + chosen + " give no text for " + missing +
                        " (the tables of " + other + (count == 1 ? " give it" : " give them") +
                        "): a text that shows " + (count == 1 ? "it" : "one of them") + " is blank");
}

// Owns the array that parse_ini_line returns, so every continue or return frees the line's fields.
struct Fields {
    char **items = nullptr;
    int count = 0;
    ~Fields()
    {
        for (int i = 0; i < count; ++i)
            free(items[i]);
        free(items);
    }
};

/* The includes of one bind: the chain of documents being included now, and
   every document included so far. */
struct Includes {
    // chain holds the ids being included now, innermost last; loaded holds every id seen in this
    // bind.
    std::vector<std::string> chain;
    std::unordered_set<std::string> loaded;
};

// apply and include call each other, one level per nested include.
int apply(session_t *session, xml_node_t *node, Includes &inc);

/* Sets the texts of an included document. A document that is already being
   included further up would include itself forever and is refused; one that
   was included before in this bind is not loaded again, so that a package
   that includes files many times over many levels binds in bounded time. */
int include(session_t *session, xml_node_t *node, Includes &inc)
{
    // A missing file returns -1, while a missing component skips the include and returns 0.
    print_log("string_xml2prop: include directive");
    const char *file = xml_node_get_key(node, "file");
    if (!file) {
        error("string_xml2prop: name of the file is missing");
        return -1;
    }
    const char *component = xml_node_get_key(node, "component");
    if (!component)
        return 0;
    std::string id = std::string(component) + "::" + file;
    // The chain is checked before loaded, because an id in the chain is also in loaded; the other
    // order would skip a loop silently instead of reporting it.
    for (const auto &open : inc.chain) {
        if (open == id) {
            error("string_xml2prop: %s includes itself; the include is skipped", id.c_str());
            return -1;
        }
    }
    if (!inc.loaded.insert(id).second) {
        print_log("string_xml2prop: %s is already loaded; the include is skipped", id.c_str());
        return 0;
    }
    char *content = store_content(session, component, file);
    if (!content) {
        error("string_xml2prop: can't read %s::%s.", component, file);
        return -1;
    }
    xml_document_t doc = {};
    // A parse error is logged, but the nodes parsed before it are still applied.
    if (xml_parse(content, &doc) != 0)
        error("string_xml2prop: %s is not a valid string table; texts up to the error are used", id.c_str());
    free(content);
    // The id stays on the chain only while its nodes are applied. apply's results are not checked,
    // so one failed nested include does not stop its siblings.
    inc.chain.push_back(id);
    for (int i = 0; i < doc.count; ++i)
        apply(session, &doc.nodes[i], inc);
    inc.chain.pop_back();
    xml_free(&doc);
    return 0;
}

int apply(session_t *session, xml_node_t *node, Includes &inc)
{
    if (!node) {
        error("string_xml2prop: NODE is NULL");
        return -1;
    }
    const char *element = node->name ? node->name : "";
    // A failed include returns -1 before the node's children are visited.
    if (strcmp(element, "include") == 0) {
        if (include(session, node, inc) != 0)
            return -1;
    } else if (strcmp(element, "string") == 0) {
        const char *name = xml_node_get_key(node, "name");
        // A string with a name and data_len >= 0 sets a setting of that name. Children are walked
        // for every element, so strings nested anywhere count.
        if (name && node->data_len >= 0)
            env_set(session, name, node->data, node->data_len);
    }
    for (int i = 0; node->childs && i < node->child_count; ++i)
        apply(session, &node->childs[i], inc);
    return 0;
}

} // namespace

void string_table_release(session_t *session)
{
    if (session)
        drop_tables(session);
}

// Each call gets a fresh Includes, so documents loaded in earlier calls are loaded again.
int string_xml2prop(session_t *session, xml_node_t *node)
{
    if (!session) {
        error("string_xml2prop: session is NULL");
        return -1;
    }
    try {
        Includes inc;
        return apply(session, node, inc);
    } catch (const std::bad_alloc &) {
        error("string_xml2prop: allocation failed");
        return -1;
    }
}

int string_table_is_external(const char *root)
{
    if (!root) {
        error("string_table_is_external: string table root is null");
        return -1;
    }
    std::string path = std::string(root) + "/strings.ini";
    struct stat st;
    // Returns 1 only when stat finds a regular file, following a symbolic link. A missing file or
    // a directory gives 0, and a null root gives -1.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int string_table_parse_ini(session_t *session, const char *ini)
{
    if (!session) {
        error("string_table_parse_ini: session is NULL");
        return -1;
    }
    if (!ini) {
        error("string_table_parse_ini: ini is null");
        return -1;
    }
    print_log("string_table_parse_ini: start parsing of the strings definition \n%s\n", ini);
    auto &t = session->string_tables;
    std::string text(ini);
    size_t pos = 0;
    // Using <= handles a last line without a newline. Text that ends in a newline also yields one
    // more, empty line.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;

        Fields f;
        f.items = parse_ini_line(line.c_str(), &f.count);
        if (!f.items)
            continue;
        // Fields are language, component and file. A condition is taken only when there are
        // exactly four, so five or more fields mean no condition.
        if (f.count < 3) {
            print_log("string_table_parse_ini: less than 3 items in the line, skipping it");
            continue;
        }
        const char *lang = f.items[0], *component = f.items[1], *file = f.items[2];
        const char *condition = f.count == 4 ? f.items[3] : nullptr;
        // t.num moves only once the table's content was read, so a failure leaves the earlier
        // tables in place.
        int index = t.num + 1;
        if (index >= RASK_STRING_TABLES) {
            error("string_table_parse_ini: more than %d string tables; %s and the lines after it are skipped",
                  RASK_STRING_TABLES, file);
            return -1;
        }

        std::string label;
        char *content = nullptr;
        int err = 0;
        // A non-empty component reads the file from the store. An empty one reads it from
        // ENGINE_DIR, after utils_untrusted_by_root; any text it returns is passed to die with
        // code 2.
        if (*component) {
            label = std::string(component) + ":" + file;
            print_log("string_table_parse_ini: get string file %s", label.c_str());
            content = store_content(session, component, file);
        } else {
            /* always the engine's folder, wherever strings.ini came from */
            label = env_string(session, "ENGINE_DIR") + "/" + file;
            print_log("string_table_parse_ini: get string file %s", label.c_str());
            /* its values reach texts that commands are built from */
            std::string untrusted = utils_untrusted_by_root("the string table", label);
            if (!untrusted.empty())
                die(2, "Error: %s", untrusted.c_str());
            content = get_file2(label.c_str(), 1);
            // errno is taken right after get_file2, before logging can change it.
            err = content ? 0 : errno;
        }
        if (!content) {
            error("string_table_parse_ini: can't read %s", label.c_str());
            /* a package mistake, told: the run goes on with the texts it has */
            seq_tell_mistake("Warning: the string table " + label + " of language " + lang +
                             (*component ? std::string(" is not in the package") : " cannot be read") +
                             (err ? std::string(" (") + strerror(err) + ")" : std::string()) +
                             ": the run reads no text from it, nor from the tables strings.ini lists after it");
            // Returning here leaves the remaining lines unread, which the warning tells the user.
            return -1;
        }
        // num is advanced before parsing, so a table that parsed only in part still counts.
        t.num = index;
        // Frees any document left in the slot before it is reused.
        xml_free(&t.docs[index]);
        if (xml_parse(content, &t.docs[index]) != 0) {
            error("string_table_parse_ini: %s is not a valid string table; texts up to the error are used",
                  label.c_str());
            seq_tell_mistake("Warning: the string table " + label + " of language " + lang + " cannot be read (" +
                            xml_parse_error() + "): only the texts before that are used");
        } else if (t.docs[index].count < 1 && std::string(content).find_first_not_of(" \t\r\n") != std::string::npos) {
            error("string_table_parse_ini: %s holds no element", label.c_str());
            seq_tell_mistake("Warning: the string table " + label + " of language " + lang +
                            " is not XML: the run reads no text from it (a table is <strings><string "
                            "name=\"NAME\">text</string>...</strings>)");
        }
        free(content);
        t.langs[index] = strdup(lang);
        t.conditions[index] = condition ? strdup(condition) : nullptr;
        // A failed strdup is handled by die with code 1.
        if (!t.langs[index] || (condition && !t.conditions[index]))
            die(1, "Can't allocate memory");
    }
    return 0;
}

int load_string_from_directory(session_t *session, const char *root)
{
    // string_table_init comes here with a null root when no root is known; this logs and returns
    // -1.
    if (!root) {
        error("load_string_from_directory: string table root is null");
        return -1;
    }
    if (!session) {
        error("load_string_from_directory: session is NULL");
        return -1;
    }
    print_log("string_table_init: get strings.ini from %s", root);
    std::string path = std::string(root) + "/strings.ini";
    std::string untrusted = utils_untrusted_by_root("the string table", path);
    if (!untrusted.empty())
        die(2, "Error: %s", untrusted.c_str());
    char *ini = get_file2(path.c_str(), 1);
    if (!ini) {
        error("string_table_parse_ini: ini is null");
        return -1;
    }
    int rc = string_table_parse_ini(session, ini);
    free(ini);
    return rc;
}

int load_string_from_store(session_t *session)
{
    if (!session) {
        error("load_string_from_store: session is NULL");
        return -1;
    }
    // Only a result of 1 counts as present; anything else returns -1 without reading.
    if (store_file_exists(&session->cab, "_internal_", "strings.ini") != 1) {
        print_log("load_string_from_store: There is no _internal_::strings.ini");
        return -1;
    }
    print_log("load_string_from_store: Let's get strings.ini content");
    char *ini = store_content(session, "_internal_", "strings.ini");
    if (!ini) {
        error("load_string_from_store: can't read _korvanal_::strings.ini.");
        return -1;
    }
    int rc = string_table_parse_ini(session, ini);
    free(ini);
    return rc;
}

// STRING_TABLE_ROOT wins when it is set. Otherwise ENGINE_DIR is used and stored as
// STRING_TABLE_ROOT. drop_tables runs before loading, so parsing fills slots from 0. With no root
// at all, string_table_is_external returns -1 and the directory loader fails.
int string_table_init(session_t *session)
{
    if (!session) {
        error("string_table_init: session is NULL");
        return -1;
    }
    try {
        std::string root;
        bool have_root = false;
        if (env_exists(session, "STRING_TABLE_ROOT")) {
            root = env_string(session, "STRING_TABLE_ROOT", &have_root);
            if (!have_root) {
                error("string_table_init: %s exists but it is null :(", "STRING_TABLE_ROOT");
                return -1;
            }
        } else {
            root = env_string(session, "ENGINE_DIR", &have_root);
            if (have_root)
                env_set_string(session, "STRING_TABLE_ROOT", root.c_str());
        }

        drop_tables(session);

        const char *root_text = have_root ? root.c_str() : nullptr;
        int external = string_table_is_external(root_text);
        if (external < 0)
            return load_string_from_directory(session, nullptr);
        if (external == 1)
            return load_string_from_directory(session, root_text);
        print_log("string_table_init: There is no strings.ini in %s, get it from store", root_text);
        return load_string_from_store(session);
    } catch (const std::bad_alloc &) {
        error("string_table_init: malloc failed");
        return -1;
    }
}

// The first pass sets chosen to LANG only when a table of that language has no condition or a true
// one, and otherwise keeps "default". With LANG fr and a false condition on the fr table, the
// default tables are bound. The second pass applies every table of chosen whose condition holds,
// in ini order. It shares one Includes, so a document included by one table is not loaded again
// for another.
int string_table_bind(session_t *session)
{
    if (!session) {
        error("string_table_bind: session is null");
        return -1;
    }
    try {
        auto &t = session->string_tables;
        bool have_lang = false;
        std::string wanted = env_string(session, "LANG", &have_lang);
        if (have_lang) {
            print_log("string_table_bind: lang is %s", wanted.c_str());
        } else {
            print_log("string_table_bind: LANG is not defined. Use defualt");
            wanted = "default";
        }

        std::string chosen = "default";
        bool found = false;
        for (int i = 0; i <= t.num && i < RASK_STRING_TABLES; ++i) {
            const char *lang = t.langs[i] ? t.langs[i] : "";
            print_log("string_table_bind: check lang %s against %s", lang, wanted.c_str());
            if (wanted != lang) {
                print_log("string_table_bind: skip lang %s", lang);
                continue;
            }
            if (!t.conditions[i] || cond_is_true(t.conditions[i], session) == 1) {
                print_log("string_table_bind: desired lang is found");
                chosen = wanted;
                found = true;
                break;
            }
            print_log("string_table_bind: condition is not true, skip this lang");
        }
        if (!found)
            print_log("string_table_bind: desired lang is not found. Search for default");

        Includes inc;
        for (int i = 0; i <= t.num && i < RASK_STRING_TABLES; ++i) {
            if (!t.langs[i] || chosen != t.langs[i])
                continue;
            if (t.conditions[i] && cond_is_true(t.conditions[i], session) != 1) {
                print_log("string_table_bind: condition is not true");
                continue;
            }
            print_log("string_table_bind: load properties from XML");
            for (int k = 0; k < t.docs[i].count; ++k)
                apply(session, &t.docs[i].nodes[k], inc);
        }
        // CURRENT_LANG is set even when no table of chosen exists.
        env_set_string(session, "CURRENT_LANG", chosen.c_str());
        tell_missing_texts(session, chosen);
        return 0;
    } catch (const std::bad_alloc &) {
        error("string_table_bind: allocation failed");
        return -1;
    }
}
