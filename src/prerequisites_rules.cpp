/* The prerequisite rules: "prerequisites_prod_def.xml" of the package and
   the documents it includes, read into the session's tables. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "prerequisites.h"
#include "seq.h"
#include "startup.h"
#include "store.h"
#include "utils.h"
#include "xml.h"

namespace {

// Placeholder for null names and values in log and error messages.
const char *nz(const char *s)
{
    return s ? s : "(null)";
}

/* A table grows once its count reaches its capacity; the new slots are
   cleared. */
template <typename T> bool grow(T **array, int size, int by)
{
    // The multiplication by the element size is done in size_t.
    void *block = realloc(*array, sizeof(T) * (size_t)(size + by));
    // When realloc fails it leaves the old block in place, and *array still points to it.
    if (!block)
        return false;
    // Only the by new slots are cleared; existing entries keep their contents. Example: size 5 and
    // by 10 clears slots 5 to 14.
    memset(static_cast<T *>(block) + size, 0, sizeof(T) * (size_t)by);
    *array = static_cast<T *>(block);
    return true;
}

/* Counts the entry just filled in; grows the table by `by` once the count
   reaches the capacity. -1 (logged) when it cannot grow. */
template <typename T> int count_entry(T **array, int *num, int *size, const char *fn, const char *name, int by = 10)
{
    // Keeps num below size, so the slot at index num is always free for the next entry, which is
    // written in place before this call. Example: with size 5 and by 10, the fifth entry makes num
    // 5 and the table grows to 15 slots.
    ++*num;
    if (*num < *size)
        return 0;
    if (!grow(array, *size, by)) {
        error("%s: allocation of session->prereq.%s failed", fn, name);
        return -1;
    }
    *size += by;
    return 0;
}

template <typename T> T *table(int size)
{
    // calloc zeroes the table, so every pointer field starts as null.
    return static_cast<T *>(calloc((size_t)size, sizeof(T)));
}

/* Replaces an owned text by a copy of value (a repeated attribute keeps its
   last value). */
void assign(char **field, const char *value)
{
    // A null value leaves the field null rather than empty.
    free(*field);
    *field = value ? get_string("%s", value) : nullptr;
}

/* The attributes of an element, in document order. */
int key_count(const xml_node_t *node)
{
    // Returns 0 for a null key array or a non-positive count, so loops over the keys do not run.
    return node->keys && node->key_count > 0 ? node->key_count : 0;
}

int child_count(const xml_node_t *node)
{
    return node->childs && node->child_count > 0 ? node->child_count : 0;
}

// Frees the listed text fields of an os definition through free_string. The struct itself belongs
// to the table.
void free_os_def(os_def_t *d)
{
    char **fields[] = {&d->tag,      &d->release, &d->file1, &d->file2, &d->content1, &d->content2,
                       &d->dpkg,     &d->rpm,     &d->fakes, &d->help,  &d->family};
    for (char **f : fields)
        free_string(f);
}

void free_pkg_def(pkg_def_t *d)
{
    char **fields[] = {&d->package, &d->version, &d->condition, &d->rpm, &d->short_desc, &d->full_desc, &d->flag};
    for (char **f : fields)
        free_string(f);
}

void free_cmd_def(cmd_def_t *d)
{
    char **fields[] = {&d->command,   &d->output,     &d->property,  &d->separator,
                       &d->condition, &d->short_desc, &d->full_desc, &d->flag};
    for (char **f : fields)
        free_string(f);
}

// Names the document being walked, as component::file, for error messages. Gives "(unknown)" when
// no document is current.
std::string document_label(session_t *session)
{
    prereq_private *priv = prereq_priv(session);
    return priv && !priv->current.empty() ? priv->current : std::string("(unknown)");
}

/* True (and logged) when the document was loaded before: a document
   included twice or in a cycle is read once. */
bool already_loaded(const prereq_private *priv, const std::string &key)
{
    // Scans the keys one by one and compares them exactly, so the same file under another
    // component counts as a different document.
    for (const std::string &seen : priv->loaded) {
        if (seen == key) {
            print_log("prerequisites_read_config: %s is already loaded; it is read once", key.c_str());
            return true;
        }
    }
    return false;
}

/* What the reader knows, one row per element of a product: its name, the
   attribute that makes it that kind (null: none), the attributes it takes
   and those of them that take a whole number. The check of the run and of
   the packaging mode both read it; the node readers below fill what it
   names. */
struct rule_kind {
    // The element name this row matches.
    const char *element;
    // The attribute whose presence selects this row among rows for the same element. Null accepts
    // any such element.
    const char *marker;
    // The allowed attributes; any other attribute is refused.
    std::vector<const char *> takes;
    // The subset of takes whose values must pass whole_number.
    std::vector<const char *> numbers;
    // The attributes that must be present; none by default.
    std::vector<const char *> needs = {};
};

// Built once on first use. The two required rows are tried in order, so an element with both
// package and command is taken as a package rule and then refused for its command attribute.
const std::vector<rule_kind> &rule_kinds()
{
    static const std::vector<rule_kind> kinds = {
        {"os", nullptr,
         {"tag", "release", "file1", "file2", "content1", "content2", "dpkg", "rpm", "fakes", "help", "family"},
         {}},
        {"supported_os", nullptr, {"arch", "list"}, {}, {"arch", "list"}},
        {"required", "package",
         {"package", "version", "condition", "rpm", "severity", "short_desc", "full_desc", "flag", "title"},
         {"severity"}},
        {"required", "command",
         {"command", "output", "property", "separator", "condition", "short_desc", "full_desc", "flag", "title",
          "exit_code", "row", "column", "severity"},
         {"exit_code", "row", "column", "severity"}},
        {"include", nullptr, {"component", "file"}, {}, {"component", "file"}},
    };
    return kinds;
}

// A null name is never listed.
bool listed(const std::vector<const char *> &names, const char *name)
{
    for (const char *n : names)
        if (name && strcmp(n, name) == 0)
            return true;
    return false;
}

/* A whole decimal number, as an author writes one: an optional '-' and digits. */
bool whole_number(const char *text)
{
    // At most nine digits keeps the value within int. Example: "-999999999" passes, while
    // "1234567890" and a bare "-" fail. No '+', space or fraction is accepted.
    if (!text)
        return false;
    const char *p = *text == '-' ? text + 1 : text;
    if (!*p || strlen(p) > 9)
        return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

std::string at(int line, int column, const std::string &reason)
{
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
}

// Joins the distinct element names in table order, so required appears once: "os, supported_os,
// required, include".
std::string known_elements()
{
    std::vector<std::string> seen;
    std::string out;
    for (const rule_kind &k : rule_kinds()) {
        if (std::find(seen.begin(), seen.end(), k.element) != seen.end())
            continue;
        seen.emplace_back(k.element);
        out += (out.empty() ? "" : ", ") + std::string(k.element);
    }
    return out;
}

// Checks one rule element and returns the first reason it is refused, or an empty string. The
// element must be known, a row must match its marker, each attribute must be taken, numeric ones
// must be whole, and all needed attributes must be present. For an accepted include, its component
// and file are appended when includes is given.
std::string check_rule(const xml_node_t *rule, std::vector<std::pair<std::string, std::string>> *includes)
{
    const char *name = rule->name ? rule->name : "";
    const rule_kind *kind = nullptr;
    bool element_known = false;
    for (const rule_kind &k : rule_kinds()) {
        if (strcmp(k.element, name) != 0)
            continue;
        element_known = true;
        // The first row whose marker is present wins. If no row matches, the element is known but
        // has no kind.
        if (!k.marker || xml_node_get_key(rule, k.marker)) {
            kind = &k;
            break;
        }
    }
    if (!element_known)
        return at(rule->line, rule->column,
                  "the element <" + std::string(name) + "> is not a rule the reader knows (" + known_elements() + ")");
    if (!kind)
        return at(rule->line, rule->column, "<" + std::string(name) + "> names neither a package nor a command");
    for (int k = 0; k < key_count(rule); ++k) {
        const xml_key_t &key = rule->keys[k];
        if (!listed(kind->takes, key.name)) {
            std::string all;
            for (const char *t : kind->takes)
                all += (all.empty() ? "" : ", ") + std::string(t);
            return at(key.line, key.column,
                      "<" + std::string(name) + (kind->marker ? std::string(" ") + kind->marker : std::string()) +
                          "> has no attribute " + nz(key.name) + " (it takes " + all + ")");
        }
        if (listed(kind->numbers, key.name) && !whole_number(key.value))
            return at(key.line, key.column,
                      std::string("the attribute ") + key.name + " is \"" + nz(key.value) + "\"; it takes a whole number");
    }
    for (const char *need : kind->needs) {
        bool given = false;
        for (int k = 0; k < key_count(rule); ++k)
            given = given || (rule->keys[k].name && strcmp(rule->keys[k].name, need) == 0);
        if (!given)
            return at(rule->line, rule->column, "<" + std::string(name) + "> has no " + need + " attribute");
    }
    if (includes && strcmp(name, "include") == 0)
        includes->emplace_back(xml_node_get_key(rule, "component"), xml_node_get_key(rule, "file"));
    return "";
}

} // namespace

// Parses text into a local document and checks its structure: one top element, products whose only
// attribute is name (case ignored), and rules as check_rule wants. Returns the first reason or an
// empty string. The document is freed on every path, and a null text is checked as empty.
std::string prereq_check_text(const char *text, std::vector<std::pair<std::string, std::string>> *includes)
{
    xml_document_t doc{};
    if (xml_parse(text ? text : "", &doc) != 0) {
        // The parser's own message is preferred; the fixed wording is used only when it gives
        // none.
        std::string why = xml_parse_error().empty() ? std::string("the document is not well formed") : xml_parse_error();
        xml_free(&doc);
        return why;
    }
    std::string why;
    if (doc.count < 1) {
        why = "line 1, column 1: the document has no top element";
    } else if (doc.count > 1) {
        // Only the second top element is named; further ones are not looked at.
        why = at(doc.nodes[1].line, doc.nodes[1].column,
                 "a second top element <" + std::string(nz(doc.nodes[1].name)) + ">; the rules have one");
    } else {
        const xml_node_t *top = &doc.nodes[0];
        // Testing why.empty() in each loop condition stops every loop at the first reason.
        for (int c = 0; why.empty() && c < child_count(top); ++c) {
            const xml_node_t *product = &top->childs[c];
            for (int k = 0; why.empty() && k < key_count(product); ++k)
                if (!product->keys[k].name || strcasecmp(product->keys[k].name, "name") != 0)
                    why = at(product->keys[k].line, product->keys[k].column,
                             "the product <" + std::string(nz(product->name)) + "> has no attribute " +
                                 nz(product->keys[k].name) + " (it takes name)");
            for (int k = 0; why.empty() && k < child_count(product); ++k)
                why = check_rule(&product->childs[k], includes);
        }
    }
    xml_free(&doc);
    return why;
}

// Creates the private state on first use. With nothrow allocation a failure yields null, which
// callers treat as an error.
prereq_private *prereq_priv(session_t *session)
{
    if (!session || !session->prereq)
        return nullptr;
    if (!session->prereq->priv)
        session->prereq->priv = new (std::nothrow) prereq_private;
    return static_cast<prereq_private *>(session->prereq->priv);
}

// Releases the tables, their owned texts, the parsed documents and the private state, then clears
// session->prereq. Each table is tested for null, so a partly built set from prereq_tables_init is
// handled.
void prerequisites_free(session_t *session)
{
    if (!session || !session->prereq)
        return;
    prereq_t *p = session->prereq;
    for (int i = 0; p->xmls && i < p->xmls_num; ++i)
        xml_free(&p->xmls[i]);
    free(p->xmls);
    for (int i = 0; p->os_defs && i < p->os_defs_num; ++i)
        free_os_def(&p->os_defs[i]);
    free(p->os_defs);
    for (int i = 0; p->pkg_defs && i < p->pkg_defs_num; ++i)
        free_pkg_def(&p->pkg_defs[i]);
    free(p->pkg_defs);
    for (int i = 0; p->cmd_defs && i < p->cmd_defs_num; ++i)
        free_cmd_def(&p->cmd_defs[i]);
    free(p->cmd_defs);
    // The three per-product tables are parallel and indexed by the same product number.
    for (int i = 0; i < p->products_num; ++i) {
        if (p->products)
            free(p->products[i]);
        if (p->supported_os_list_native)
            free(p->supported_os_list_native[i]);
        if (p->supported_os_list_foreign)
            free(p->supported_os_list_foreign[i]);
    }
    free(p->products);
    free(p->supported_os_list_native);
    free(p->supported_os_list_foreign);
    delete static_cast<prereq_private *>(p->priv);
    free(p);
    session->prereq = nullptr;
}

// Replaces any previous tables with empty ones at small starting capacities; detected_os starts at
// -1, meaning none. If any allocation fails, everything built so far is freed, session->prereq
// becomes null and -1 is returned.
int prereq_tables_init(session_t *session)
{
    prerequisites_free(session);
    auto *p = static_cast<prereq_t *>(calloc(1, sizeof(prereq_t)));
    if (!p) {
        error("%s: allocation of session->prereq failed", "prerequisites_init_data");
        return -1;
    }
    session->prereq = p;
    p->detected_os = -1;
    p->xmls_size = 3;
    p->pkg_defs_size = 5;
    p->cmd_defs_size = 5;
    p->os_defs_size = 50;
    p->products_size = 5;
    const char *failed = nullptr;
    if (!(p->xmls = table<xml_document_t>(p->xmls_size)))
        failed = "xmls";
    else if (!(p->pkg_defs = table<pkg_def_t>(p->pkg_defs_size)))
        failed = "pkg_defs";
    else if (!(p->cmd_defs = table<cmd_def_t>(p->cmd_defs_size)))
        failed = "cmd_defs";
    else if (!(p->os_defs = table<os_def_t>(p->os_defs_size)))
        failed = "os_defs";
    else if (!(p->products = table<char *>(p->products_size)))
        failed = "products";
    else if (!(p->supported_os_list_native = table<char *>(p->products_size)))
        failed = "supported_os_list_native";
    else if (!(p->supported_os_list_foreign = table<char *>(p->products_size)))
        failed = "supported_os_list_foreign";
    else if (!prereq_priv(session))
        failed = "priv";
    if (failed) {
        // A failure on xmls is logged with a different wording from the others.
        if (strcmp(failed, "xmls") == 0)
            error("%s: allocation of session->prereq.xmls failed", "prerequisites_init_data");
        else
            error("prerequisites_init_data: session->prereq.%s calloc failure", failed);
        prerequisites_free(session);
        return -1;
    }
    return 0;
}

// Checks text, then parses it into the next xmls slot under the key component::file. Returns -1
// when the document was loaded before, is refused, or growth fails; otherwise returns the result
// of xml_parse.
int prereq_add_document(session_t *session, const char *component, const char *file, const char *text)
{
    prereq_private *priv = prereq_priv(session);
    if (!priv)
        return -1;
    prereq_t *p = session->prereq;
    // Both names must be non-null; prerequisites_read_config checks them first.
    std::string key = std::string(component) + "::" + file;
    if (already_loaded(priv, key))
        return -1;
    /* rules read in part, or a rule read otherwise than written, would
       pass a machine they refuse: such a document is no rules at all */
    std::string why = prereq_check_text(text, nullptr);
    if (!why.empty()) {
        error("prerequisites_read_config: %s cannot be read: %s", key.c_str(), why.c_str());
        // Only the first refusal is kept, so the run reports the earliest failing document.
        if (priv->refusal.empty())
            priv->refusal = std::string("the prerequisite rules ") + file + " of component " + component + ", " + why;
        return -1;
    }
    // Writing at xmls_num stays in bounds because count_entry keeps xmls_num below xmls_size.
    xml_document_t *doc = &p->xmls[p->xmls_num];
    *doc = xml_document_t{};
    int rc = xml_parse(text, doc);
    // loaded gains one key for each document placed in xmls, in the same order, so the walk can
    // name document j as loaded[j].
    priv->loaded.push_back(key);
    // xmls grows by 3 slots at a time.
    if (count_entry(&p->xmls, &p->xmls_num, &p->xmls_size, "prerequisites_read_config", "xmls", 3) != 0) {
        priv->out_of_memory = true;
        return -1;
    }
    return rc;
}

// Reads component::file from the package store and passes its text to prereq_add_document. Returns
// -1 for missing tables, null names, an already loaded document, an unreadable file or a refused
// document.
int prerequisites_read_config(session_t *session, const char *component, const char *file)
{
    print_log("prerequisites_read_config: started");
    if (!session || !session->prereq) {
        error("prerequisites_read_config: prerequisite tables are not initialised");
        return -1;
    }
    if (!component) {
        error("prerequisites_read_config: component is null");
        return -1;
    }
    if (!file) {
        error("prerequisites_read_config: file is null");
        return -1;
    }
    print_log("prerequisites_read_config: reading %s::%s", component, file);
    prereq_private *priv = prereq_priv(session);
    if (!priv || already_loaded(priv, std::string(component) + "::" + file))
        return -1;
    char *content = nullptr;
    int length = 0;
    if (store_file_get_content(&session->cab, component, file, &content, &length, nullptr) < 0 || !content) {
        error("prerequisites_read_config: can't read %s::%s.", component, file);
        /* the main rules are optional; a rules file that is named and not there is a fault */
        if (priv->refusal.empty() && !priv->loaded.empty())
            priv->refusal = std::string("the prerequisite rules ") + file + " of component " + component +
                            ", included by " + priv->current + ", are not in the package";
        // free does nothing on a null content, so this covers both failure cases of the store
        // call.
        free(content);
        return -1;
    }
    int rc = prereq_add_document(session, component, file, content);
    free(content);
    print_log("prerequisites_read_config: finished");
    return rc;
}

// Walks the documents from *walked to the current end and reads each product and its rules into
// the tables. *walked advances with the loop, so the caller knows how far it got even when -1 is
// returned. Includes read during the walk are appended to xmls, and the bound is read again on
// each pass, so they are walked in the same call.
int prereq_walk_documents(session_t *session, int *walked)
{
    prereq_private *priv = prereq_priv(session);
    if (!priv)
        return -1;
    prereq_t *p = session->prereq;
    for (int j = *walked; j < p->xmls_num; j = ++*walked) {
        print_log("prerequisites_init_data: processing XML file #%d", j + 1);
        // current names the document for messages from the node readers. It is empty when loaded
        // has no key for j.
        priv->current = j < (int)priv->loaded.size() ? priv->loaded[j] : std::string();
        /* the element arrays stay where they are while includes grow xmls */
        const xml_document_t &doc = p->xmls[j];
        // A document with no nodes contributes no products.
        if (!doc.nodes || doc.count <= 0)
            continue;
        const xml_node_t *top = &doc.nodes[0];
        for (int c = 0; c < child_count(top); ++c) {
            const xml_node_t *product = &top->childs[c];
            const char *name = xml_node_get_key(product, "name");
            // The product's index is taken before counting, so its rules are stored against this
            // slot.
            int index = p->products_num;
            p->products[index] = name ? get_string("%s", name) : nullptr;
            print_log("prerequisites_init_data: started processing prerequisites for %s product",
                      name ? name : "unnamed");
            ++p->products_num;
            // All three per-product tables grow together by 3 to stay parallel. num stays below
            // size, so the next product always has a slot.
            if (p->products_num >= p->products_size) {
                const char *failed = nullptr;
                if (!grow(&p->products, p->products_size, 3))
                    failed = "products";
                else if (!grow(&p->supported_os_list_native, p->products_size, 3))
                    failed = "supported_os_list_native";
                else if (!grow(&p->supported_os_list_foreign, p->products_size, 3))
                    failed = "supported_os_list_foreign";
                if (failed) {
                    error("prerequisites_init_data: session->prereq.%s realloc failure", failed);
                    return -1;
                }
                p->products_size += 3;
            }
            for (int k = 0; k < child_count(product); ++k) {
                const xml_node_t *rule = &product->childs[k];
                const char *kind = rule->name ? rule->name : "";
                int rc = 0;
                if (strcmp(kind, "os") == 0) {
                    rc = prerequisites_proceed_os_node(session, rule);
                } else if (strcmp(kind, "supported_os") == 0) {
                    rc = prerequisites_proceed_supported_os_list_node(session, index, rule);
                } else if (strcmp(kind, "required") == 0) {
                    rc = prerequisites_proceed_required_node(session, index, rule);
                } else if (strcmp(kind, "include") == 0) {
                    const char *file = xml_node_get_key(rule, "file");
                    print_log("prerequsites_init_data: inclusion of %s file", nz(file));
                    // The result is not checked here. A missing file sets the refusal, and a
                    // parsed one is appended to xmls and walked later in this loop.
                    prerequisites_read_config(session, xml_node_get_key(rule, "component"), file);
                    // Restores current to this document for the rules that follow the include.
                    priv->current = priv->loaded[j];
                }
                // Stops at the first failing node reader, or once any allocation has failed,
                // including one inside an include.
                if (rc != 0 || priv->out_of_memory)
                    return -1;
            }
        }
    }
    return 0;
}

// Builds fresh tables, reads the main rules and walks them with their includes. After a refusal
// the tables are reset and startup_abandon_run receives the refusal text. A failed walk leaves
// empty tables and returns -1; otherwise the product names are logged and 0 is returned.
int prerequisites_init_data(session_t *session)
{
    if (!session) {
        error("prerequisites_init_data: session is null");
        return -1;
    }
    print_log("prerequisites_init_data: started");
    if (prereq_tables_init(session) != 0)
        return -1;
    // The result is not checked. A missing main file leaves xmls empty, and the walk then finds
    // nothing.
    prerequisites_read_config(session, "_internal_", "prerequisites_prod_def.xml");
    int walked = 0;
    prereq_private *priv = prereq_priv(session);
    bool walked_whole = priv && !priv->out_of_memory && prereq_walk_documents(session, &walked) == 0;
    if (priv && !priv->refusal.empty()) {
        /* a check that cannot be made passes nothing: the run stops before
           anything is installed, in the package author's words */
        std::string line = "Error: " + priv->refusal + "; the prerequisites cannot be checked and nothing is installed";
        // The tables are reset before abandoning, so nothing read from the refused rules stays in
        // the session.
        prereq_tables_init(session);
        startup_abandon_run(session, 2, line.c_str());
    }
    if (!walked_whole) {
        /* what was read is dropped: the checks find empty tables */
        prereq_tables_init(session);
        return -1;
    }
    prereq_t *p = session->prereq;
    print_log("prerequisites_init_data: the following products have defined prerequisites:");
    for (int i = 0; i < p->products_num; ++i)
        print_log("%d=%s", i, p->products[i] ? p->products[i] : "name is not defined");
    print_log("prerequisites_init_data: finished");
    return 0;
}

// Fills the next os definition from the node's attributes, logs unknown ones, then counts the
// definition. Returns 0, or -1 for null arguments or failed growth.
int prerequisites_proceed_os_node(session_t *session, const xml_node_t *node)
{
    if (!session || !session->prereq || !node) {
        error("prerequisites_proceed_os_node: arguments are null");
        return -1;
    }
    prereq_t *p = session->prereq;
    // The slot is cleared before it is filled; count_entry then makes it part of the table.
    os_def_t *d = &p->os_defs[p->os_defs_num];
    *d = os_def_t{};
    struct {
        const char *name;
        char **field;
    } known[] = {{"tag", &d->tag},         {"release", &d->release}, {"file1", &d->file1}, {"file2", &d->file2},
                 {"content1", &d->content1}, {"content2", &d->content2}, {"dpkg", &d->dpkg},   {"rpm", &d->rpm},
                 {"fakes", &d->fakes},     {"help", &d->help},       {"family", &d->family}};
    for (int k = 0; k < key_count(node); ++k) {
        const xml_key_t &key = node->keys[k];
        bool found = false;
        for (const auto &f : known) {
            if (key.name && strcmp(key.name, f.name) == 0) {
                // For a repeated attribute the earlier copy is freed and the last one wins.
                assign(f.field, key.value);
                found = true;
                break;
            }
        }
        if (!found)
            print_log("prerequisites_proceed_os_node: ERROR: unexpected attribute %s", nz(key.name));
    }
    print_log("prerequisites_proceed_os_node: %s definition loaded", nz(d->tag));
    return count_entry(&p->os_defs, &p->os_defs_num, &p->os_defs_size, "prerequisites_proceed_os_node", "os_defs");
}

// Stores the product's list as native, foreign or both, by matching each ';'-separated arch token
// against ARCH and the other architecture. A missing arch, list or ARCH is logged and ignored with
// 0, so it never fails the walk.
int prerequisites_proceed_supported_os_list_node(session_t *session, int product, const xml_node_t *node)
{
    const char *fn = "prerequisites_proceed_supported_os_list_node";
    if (!session || !session->prereq || !node || product < 0 || product >= session->prereq->products_num) {
        error("%s: arguments are not valid", fn);
        return -1;
    }
    prereq_t *p = session->prereq;
    const char *arch = nullptr, *list = nullptr;
    for (int k = 0; k < key_count(node); ++k) {
        const xml_key_t &key = node->keys[k];
        if (key.name && strcmp(key.name, "arch") == 0)
            arch = key.value;
        else if (key.name && strcmp(key.name, "list") == 0)
            list = key.value;
        else
            print_log("%s: ERROR: unexpected attribute %s", fn, nz(key.name));
    }
    if (!arch || !list) {
        error("%s: supported_os of product %d in %s has no %s attribute; ignored", fn, product,
              document_label(session).c_str(), arch ? "list" : "arch");
        return 0;
    }
    bool present = false;
    std::string mine = env_string(session, "ARCH", &present);
    if (!present) {
        error("%s: my_arch is null", fn);
        return 0;
    }
    // Example: ARCH KA32 gives the other architecture KORVA64; any other ARCH gives KA32.
    std::string other = mine == "KA32" ? "KORVA64" : "KA32";
    // A later supported_os for the same product replaces that architecture's earlier list, with a
    // warning.
    auto store = [&](char **slot, const char *which) {
        print_log("%s: found the list os OSes for the %s architecture", fn, which);
        if (*slot) {
            print_log("%s: WARNING: supported OS list was already defined: %s", fn, *slot);
            free_string(slot);
        }
        *slot = get_string("%s", list);
    };
    for (const std::string &token : prereq_split(arch, ";")) {
        // This is a prefix test. Example: under ARCH KA32, arch "KA32;KORVA64" stores the list as
        // both native and foreign.
        if (token.compare(0, mine.size(), mine) == 0)
            store(&p->supported_os_list_native[product], "current");
        if (token.compare(0, other.size(), other) == 0)
            store(&p->supported_os_list_foreign[product], "other");
    }
    return 0;
}

// Chooses the reader by attribute. package is tested before command, so a node with both is read
// as a package rule. A node with neither is logged and skipped with 0.
int prerequisites_proceed_required_node(session_t *session, int product, const xml_node_t *node)
{
    if (!node) {
        error("prerequisites_proceed_required_node: node is null");
        return -1;
    }
    if (xml_node_get_key(node, "package"))
        return prerequisites_proceed_package_node(session, product, node);
    if (xml_node_get_key(node, "command"))
        return prerequisites_proceed_command_node(session, product, node);
    print_log("prerequisites_proceed_required_node: ERROR: unknown \"required\" node");
    return 0;
}

// Fills the next package definition for product, counts it and returns the result of count_entry.
// A missing short_desc gets a fixed property name. A missing full_desc gets a generated property
// name whose text is the filled template.
int prerequisites_proceed_package_node(session_t *session, int product, const xml_node_t *node)
{
    const char *fn = "prerequisites_proceed_package_node";
    if (!session || !session->prereq || !node) {
        error("%s: arguments are null", fn);
        return -1;
    }
    prereq_t *p = session->prereq;
    int position = p->pkg_defs_num;
    pkg_def_t *d = &p->pkg_defs[position];
    *d = pkg_def_t{};
    d->product = product;
    for (int k = 0; k < key_count(node); ++k) {
        const xml_key_t &key = node->keys[k];
        std::string name = key.name ? key.name : "";
        if (name == "package") {
            assign(&d->package, key.value);
        } else if (name == "version") {
            assign(&d->version, key.value);
            // Tags in version are replaced through env_replace_tags. The copy is kept when that
            // call returns null or the same pointer.
            if (d->version) {
                char *decoded = env_replace_tags(d->version);
                if (decoded && decoded != d->version) {
                    free(d->version);
                    d->version = decoded;
                }
            }
        } else if (name == "condition") {
            assign(&d->condition, key.value);
        } else if (name == "rpm") {
            assign(&d->rpm, key.value);
        } else if (name == "severity") {
            // prereq_atoi keeps the leading number and clamps it to int.
            d->severity = prereq_atoi(key.value);
        } else if (name == "short_desc") {
            assign(&d->short_desc, key.value);
        } else if (name == "full_desc") {
            assign(&d->full_desc, key.value);
        } else if (name == "flag") {
            assign(&d->flag, key.value);
        } else if (name != "title") {
            print_log("%s: ERROR: unexpected attribute %s", fn, nz(key.name));
        }
    }
    // The rule is still stored; only the error is logged.
    if (!d->package)
        error("%s: package rule %d of %s has no \"package\" attribute; it fails when checked", fn, position,
              document_label(session).c_str());
    print_log("%s: package %s with version condition %s will be required", fn, nz(d->package), nz(d->version));
    if (!d->short_desc)
        d->short_desc = get_string("%s", "prerequisite_package_not_detected_short");
    if (!d->full_desc) {
        std::string text = prereq_fill_template(env_string(session, "prerequisite_package_not_detected_full_temp"),
                                                {d->package ? d->package : "", d->version ? d->version : ""});
        // full_desc holds a property name, such as prerequisite_package_not_detected_full_3 for
        // position 3, and the text lives in that session property.
        d->full_desc = get_string("prerequisite_package_not_detected_full_%d", position);
        env_set_string(session, d->full_desc, text.c_str());
    }
    return count_entry(&p->pkg_defs, &p->pkg_defs_num, &p->pkg_defs_size, fn, "pkg_defs");
}

// Reads command rules the same way as packages: text attributes are copied, numeric ones go
// through prereq_atoi, title is ignored and others are logged.
int prerequisites_proceed_command_node(session_t *session, int product, const xml_node_t *node)
{
    const char *fn = "prerequisites_proceed_command_node";
    if (!session || !session->prereq || !node) {
        error("%s: arguments are null", fn);
        return -1;
    }
    prereq_t *p = session->prereq;
    int position = p->cmd_defs_num;
    cmd_def_t *d = &p->cmd_defs[position];
    *d = cmd_def_t{};
    d->product = product;
    for (int k = 0; k < key_count(node); ++k) {
        const xml_key_t &key = node->keys[k];
        std::string name = key.name ? key.name : "";
        char **text = name == "command"      ? &d->command
                      : name == "output"     ? &d->output
                      : name == "property"   ? &d->property
                      : name == "separator"  ? &d->separator
                      : name == "condition"  ? &d->condition
                      : name == "short_desc" ? &d->short_desc
                      : name == "full_desc"  ? &d->full_desc
                      : name == "flag"       ? &d->flag
                                             : nullptr;
        if (text)
            assign(text, key.value); /* the command is expanded when it runs, once */
        else if (name == "exit_code")
            d->exit_code = prereq_atoi(key.value);
        else if (name == "row")
            d->row = prereq_atoi(key.value);
        else if (name == "column")
            d->column = prereq_atoi(key.value);
        else if (name == "severity")
            d->severity = prereq_atoi(key.value);
        else if (name != "title")
            print_log("%s: ERROR: unexpected attribute %s", fn, nz(key.name));
    }
    if (!d->command)
        error("%s: command rule %d of %s has no \"command\" attribute; it fails when checked", fn, position,
              document_label(session).c_str());
    print_log("%s: cmd \"%s\" will be run and output \"%s\" will be searched in %d row and %d column", fn,
              nz(d->command), nz(d->output), d->row, d->column);
    if (!d->short_desc)
        d->short_desc = get_string("%s", "prerequisite_command_not_detected_short");
    if (!d->full_desc) {
        /* the text shows the command as the user would read it */
        char *shown = d->command ? expand_operand(session, d->command) : nullptr;
        std::string command = shown ? shown : "";
        free(shown);
        // With output set, the text names the command and the expected output. Without it, the
        // text names the command and the expected exit code, which is 0 unless exit_code was
        // given.
        std::string text =
            d->output ? prereq_fill_template(env_string(session, "prerequisite_command_output_not_detected_temp"),
                                             {command, d->output})
                      : prereq_fill_template(env_string(session, "prerequisite_command_exit_code_wrong_temp"),
                                             {command, std::to_string(d->exit_code)});
        d->full_desc = get_string("prerequisite_command_not_detected_full_%d", position);
        print_log("%s: saving \"%s\" to %s", fn, text.c_str(), d->full_desc);
        env_set_string(session, d->full_desc, text.c_str());
    }
    return count_entry(&p->cmd_defs, &p->cmd_defs_num, &p->cmd_defs_size, fn, "cmd_defs");
}

// Splits on any of the separator characters and drops empty tokens. Example: "a;;b;" gives "a" and
// "b", and an empty text gives no tokens.
std::vector<std::string> prereq_split(const std::string &text, const char *separators)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t at = text.find_first_of(separators, from);
        if (at == std::string::npos)
            at = text.size();
        if (at > from)
            out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

// strtoll skips leading spaces, reads an optional sign and digits, and ignores trailing text.
// Example: "12abc" gives 12 and "abc" gives 0. Values beyond int clamp to INT_MAX or INT_MIN, and
// null gives 0.
int prereq_atoi(const char *text)
{
    if (!text)
        return 0;
    long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return (int)value;
}

// Fills %s and %d from values in order, both as plain text, and turns %% into '%'. A missing value
// leaves its placeholder empty but still counts as used. Example: "%s needs %d%%" with "x" and "3"
// gives "x needs 3%". A lone '%' at the end or before any other character is copied as it is.
std::string prereq_fill_template(const std::string &text, const std::vector<std::string> &values)
{
    std::string out;
    out.reserve(text.size() + 64);
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            char kind = text[i + 1];
            if (kind == 's' || kind == 'd') {
                if (next < values.size())
                    out += values[next];
                ++next;
                ++i;
                continue;
            }
            if (kind == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
