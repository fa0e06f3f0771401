/* The patterns of the documents a package carries, checked as it is packaged:
   a field's validation pattern or a condition's "=~" pattern that the pattern
   helper refuses would only show in a user's run. Patterns that take a value
   of the run ("${...}") are checked when the run expands them. */
#include <stdio.h>
#include <sys/stat.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coex.h"
#include "pattern.h"
#include "prerequisites.h"
#include "product.h"
#include "seq_vocab.h"
#include "store.h"
#include "utils.h"
#include "xml.h"

namespace {

std::string attribute(xmlNodePtr node, const char *name)
{
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string text = value ? reinterpret_cast<const char *>(value) : "";
    xmlFree(value);
    return text;
}

bool has_attribute(xmlNodePtr node, const char *name)
{
    return xmlHasProp(node, reinterpret_cast<const xmlChar *>(name)) != nullptr;
}

/* The pattern helper's reason for refusing a pattern, or "". */
std::string refusal(const std::string &pattern)
{
    if (pattern.find("${") != std::string::npos)
        return "";
    std::string why;
    return pattern_compile(pattern.c_str(), &why) ? "" : why;
}

/* The "=~" operands of a condition: the token after each, as the
   condition's reader splits them at blanks; a quoted one is left to the run. */
void condition_patterns(const std::string &file, const std::string &condition, std::vector<std::string> *lines)
{
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < condition.size()) {
        size_t from = condition.find_first_not_of(' ', at);
        if (from == std::string::npos)
            break;
        size_t to = condition.find(' ', from);
        tokens.push_back(condition.substr(from, to == std::string::npos ? std::string::npos : to - from));
        at = to == std::string::npos ? condition.size() : to;
    }
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string &pattern = tokens[i + 1];
        if (tokens[i] != "=~" || pattern.find('"') != std::string::npos)
            continue;
        std::string why = refusal(pattern);
        if (!why.empty())
            lines->push_back(file + ": the condition \"" + condition + "\" has the pattern \"" + pattern +
                             "\", which cannot be read (" + why + ")");
    }
}

void walk(const std::string &file, xmlNodePtr node, std::vector<std::string> *lines,
          std::vector<bom_shell_use> *shells)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reinterpret_cast<const char *>(node->name);
        if (name == "validation" && attribute(node, "type") == "pattern") {
            std::string pattern = attribute(node, "pattern"), why = refusal(pattern);
            std::string keep = node->parent ? attribute(node->parent, "keep") : "";
            if (!why.empty())
                lines->push_back(file + ": the field " + (keep.empty() ? std::string("(no keep)") : keep) +
                                 " has the pattern \"" + pattern + "\", which cannot be read (" + why + ")");
        }
        if (has_attribute(node, "condition"))
            condition_patterns(file, attribute(node, "condition"), lines);
        if (name == "validation" && attribute(node, "type") == "var")
            condition_patterns(file, attribute(node, "key"), lines);
        std::string type = attribute(node, "type");
        bool runs_shell = (name == "action" && (type == "plugin_sh" || type == "plugin_bash")) || name == "set";
        bool runs_library = name == "action" && type == "plugin_c";
        if (shells && (runs_shell || runs_library) && has_attribute(node, "component") && has_attribute(node, "file") &&
            has_attribute(node, "func"))
            shells->push_back({file, attribute(node, "component"), attribute(node, "file"), attribute(node, "func"),
                               runs_library, xmlGetLineNo(node)});
        walk(file, node->children, lines, shells);
    }
}


/* The text of a child element, or "". */
std::string child_text(xmlNodePtr node, const char *name)
{
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar *>(name)) == 0) {
            xmlChar *text = xmlNodeGetContent(c);
            std::string out = text ? reinterpret_cast<const char *>(text) : "";
            xmlFree(text);
            return out;
        }
    return "";
}

/* A coexistence rule whose outcome the packaging mode can tell: a plain
   name pattern, not inverted, with no version condition (an upgrade's rule
   takes the suite's own older versions on purpose) and no value of the run. */
struct coex_rule {
    std::string file, pattern;
    bool exact;
};

void collect_rules_and_packages(const std::string &file, xmlNodePtr node, bool conditioned,
                                std::vector<coex_rule> *rules, std::vector<std::string> *own)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reinterpret_cast<const char *>(node->name);
        bool below = conditioned;
        if (name == "filter") {
            below = below || has_attribute(node, "version_condition") || attribute(node, "invert") == "yes" ||
                    attribute(node, "type") == "product";
            std::string pattern = attribute(node, "rpm_name");
            if (!below && has_attribute(node, "rpm_name") && pattern.find("${") == std::string::npos)
                rules->push_back({file, pattern, attribute(node, "pattern") == "exact"});
        }
        if (name == "Component") {
            /* the names a rule meets: the rpm database's name with its
               version (NAME-VERSION-RELEASE.ARCH) and the non-RPM file */
            std::string code = child_text(node, "RPMProductCode"), version = child_text(node, "Version"),
                        release = child_text(node, "RPMProductRelease"), arch = child_text(node, "RPMProductArch"),
                        rpm_file = child_text(node, "NONRPMProductCode");
            if (!code.empty() && !version.empty() && !release.empty()) {
                std::string full = code + "-" + version + "-" + release;
                own->push_back(arch.empty() ? full : full + "." + arch);
            }
            if (rpm_file.size() > 4 && rpm_file.compare(rpm_file.size() - 4, 4, ".rpm") == 0) {
                own->push_back(rpm_file);
                own->push_back(rpm_file.substr(0, rpm_file.size() - 4));
            }
        }
        collect_rules_and_packages(file, node->children, below, rules, own);
    }
}

/* A package's XML document, or null for anything else. */
xmlDocPtr read_document(const std::string &path)
{
    /* documents are small; a payload is no document */
    FILE *in = utils_file_stream_read(path);
    if (!in)
        return nullptr;
    struct stat st;
    std::string text;
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (16 << 20)) {
        text.resize((size_t)st.st_size);
        text.resize(fread(&text[0], 1, text.size(), in));
    }
    fclose(in);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '<')
        return nullptr;
    return xmlReadMemory(text.data(), (int)text.size(), path.c_str(), nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
}

/* The text of a packed file, when it is small enough to be a document. */
bool read_text(const std::string &path, std::string *text)
{
    FILE *in = utils_file_stream_read(path);
    if (!in)
        return false;
    struct stat st;
    bool ok = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (16 << 20);
    if (ok) {
        text->resize((size_t)st.st_size);
        text->resize(fread(&(*text)[0], 1, text->size(), in));
    }
    fclose(in);
    return ok;
}

bool ends_with(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

/* The first error libxml meets (the later ones follow from it). */
void keep_first_error(void *context, const xmlError *e)
{
    auto *first = static_cast<std::string *>(context);
    if (!first->empty() || !e || e->level < XML_ERR_ERROR)
        return;
    std::string message = e->message ? e->message : "the document is not well formed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    *first = "line " + std::to_string(e->line) + ", column " + std::to_string(e->int2) + ": " + message;
}

/* The libxml reader's reason for refusing a text ("line L, column C:
   ..."), or "" when it reads it. */
std::string libxml_refusal(const std::string &text, const std::string &path)
{
    std::string first;
    xmlSetStructuredErrorFunc(&first, reinterpret_cast<xmlStructuredErrorFunc>(keep_first_error));
    xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), path.c_str(), nullptr, XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (doc) {
        xmlFreeDoc(doc);
        return "";
    }
    return first.empty() ? std::string("the document is not well formed") : first;
}

const bom_packed *find_packed(const std::vector<bom_packed> &packed, const std::string &component,
                              const std::string &name)
{
    for (const bom_packed &p : packed)
        if (p.name == name && !p.path.empty() && store_component_matches(p.component.c_str(), component.c_str()))
            return &p;
    return nullptr;
}

/* The prerequisite rules and what they include, read as the run reads
   them; *read gets the paths of those it read. */
void check_rules(const std::vector<bom_packed> &packed, std::vector<std::string> *lines, std::set<std::string> *read)
{
    std::vector<std::pair<std::string, std::string>> todo{{"_internal_", "prerequisites_prod_def.xml"}};
    std::set<std::string> seen;
    for (size_t i = 0; i < todo.size(); ++i) {
        const std::string component = todo[i].first, name = todo[i].second;
        if (!seen.insert(component + "::" + name).second)
            continue;
        const bom_packed *p = find_packed(packed, component, name);
        if (!p) {
            if (i > 0)
                lines->push_back("the prerequisite rules include " + component + "::" + name +
                                 ", which the package does not hold");
            continue;
        }
        std::string text;
        if (!read_text(p->path, &text))
            continue;
        read->insert(p->path);
        std::vector<std::pair<std::string, std::string>> includes;
        std::string why = prereq_check_text(text.c_str(), &includes);
        if (!why.empty())
            lines->push_back(p->path + ": " + why);
        todo.insert(todo.end(), includes.begin(), includes.end());
    }
}

/* Editions: a set of COMPONENTS to a fixed list in a document, against
   the names the media give their products and components. */
void collect_editions(const std::string &file, xmlNodePtr node, std::vector<std::string> *abbrs,
                      std::vector<std::pair<std::string, long>> *sets, std::vector<std::string> *values)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reinterpret_cast<const char *>(node->name);
        if (name == "Product" || name == "Component") {
            std::string abbr = child_text(node, "Abbr");
            if (!abbr.empty())
                abbrs->push_back(abbr);
        }
        if (name == "set" && attribute(node, "property") == "COMPONENTS" && has_attribute(node, "value")) {
            std::string value = attribute(node, "value");
            if (value.find("${") == std::string::npos && value.find("$<") == std::string::npos) {
                sets->push_back({file, xmlGetLineNo(node)});
                values->push_back(value);
            }
        }
        collect_editions(file, node->children, abbrs, sets, values);
    }
}

/* The fields of a line of sequence.ini, split at each colon as both programs split them. */
std::vector<std::string> colon_fields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t colon; (colon = line.find(':', at)) != std::string::npos; at = colon + 1)
        fields.push_back(line.substr(at, colon - at));
    fields.push_back(line.substr(at));
    return fields;
}

/* The fields of a line of strings.ini, as the string tables' reader splits it. */
std::vector<std::string> ini_fields(const std::string &line)
{
    std::vector<std::string> fields;
    int count = 0;
    char **items = parse_ini_line(line.c_str(), &count);
    for (int i = 0; items && i < count; ++i) {
        fields.push_back(items[i] ? items[i] : "");
        free(items[i]);
    }
    free(items);
    return fields;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

/* The author's documents whose kind the run knows, with their kinds
   (seq_vocab_kind bits): the sequences that sequence.ini lists (the
   graphical program's by their name) and the modules they name, the
   string tables that strings.ini lists and those they include. A layer is
   known by its top element. */
std::map<std::string, unsigned> known_documents(const std::vector<bom_packed> &packed)
{
    std::map<std::string, unsigned> found;
    std::vector<std::pair<const bom_packed *, unsigned>> todo;
    const bom_packed *list = find_packed(packed, "_internal_", "sequence.ini");
    std::string text;
    if (list && read_text(list->path, &text))
        for (const std::string &line : lines_of(text)) {
            std::vector<std::string> f = colon_fields(line);
            if (f.size() < 3)
                continue;
            bool graphical = seq_vocab_graphical_sequence(f[1]);
            if (const bom_packed *p = find_packed(packed, f[0], f[1]))
                todo.push_back({p, graphical ? SEQ_VOCAB_GRAPHICAL_SEQUENCE : SEQ_VOCAB_CONSOLE_SEQUENCE});
        }
    list = find_packed(packed, "_internal_", "strings.ini");
    if (list && read_text(list->path, &text))
        for (const std::string &line : lines_of(text)) {
            std::vector<std::string> f = ini_fields(line);
            if (f.size() < 3)
                continue;
            if (const bom_packed *p = find_packed(packed, f[1], f[2]))
                todo.push_back({p, SEQ_VOCAB_STRING_TABLE});
        }
    for (size_t i = 0; i < todo.size(); ++i) {
        const bom_packed *p = todo[i].first;
        const unsigned kind = todo[i].second;
        unsigned &kinds = found[p->path];
        if (kinds & kind)
            continue;
        kinds |= kind;
        const bool sequence = kind & (SEQ_VOCAB_CONSOLE_SEQUENCE | SEQ_VOCAB_GRAPHICAL_SEQUENCE);
        /* what a sequence's modules, a string table's includes and a console
           step's move to another sequence ("file:module") name */
        const char *named = sequence ? "module" : kind == SEQ_VOCAB_STRING_TABLE ? "include" : "next";
        const unsigned named_kind = kind == SEQ_VOCAB_GRAPHICAL_SEQUENCE ? SEQ_VOCAB_GRAPHICAL_MODULE
                                    : kind == SEQ_VOCAB_CONSOLE_SEQUENCE ? SEQ_VOCAB_CONSOLE_MODULE
                                    : kind == SEQ_VOCAB_STRING_TABLE     ? SEQ_VOCAB_STRING_TABLE
                                                                         : SEQ_VOCAB_CONSOLE_SEQUENCE;
        if (kind == SEQ_VOCAB_GRAPHICAL_MODULE)
            continue;
        xmlDocPtr doc = read_document(p->path);
        if (!doc)
            continue;
        std::vector<xmlNodePtr> nodes{xmlDocGetRootElement(doc)};
        while (!nodes.empty()) {
            xmlNodePtr n = nodes.back();
            nodes.pop_back();
            for (; n; n = n->next) {
                if (n->type != XML_ELEMENT_NODE)
                    continue;
                const bool names = xmlStrcmp(n->name, reinterpret_cast<const xmlChar *>(named)) == 0;
                if (names && has_attribute(n, "component") && has_attribute(n, "file"))
                    if (const bom_packed *m = find_packed(packed, attribute(n, "component"), attribute(n, "file")))
                        todo.push_back({m, named_kind});
                const std::string call = names ? attribute(n, "call") : "";
                const size_t colon = call.find(':');
                if (colon != std::string::npos && call.find(':', colon + 1) == std::string::npos)
                    if (const bom_packed *m = find_packed(packed, "_internal_", call.substr(0, colon)))
                        todo.push_back({m, named_kind});
                if (n->children)
                    nodes.push_back(n->children);
            }
        }
        xmlFreeDoc(doc);
    }
    return found;
}

/* The names of the references (${NAME}) in a text. */
void reference_names(const std::string &text, std::vector<std::string> *names)
{
    for (size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 2)) {
        size_t end = text.find('}', at + 2);
        if (end == std::string::npos)
            return;
        names->push_back(text.substr(at + 2, end - at - 2));
    }
}

/* Each reference of a document's attributes and texts, with its line. */
void packed_document_references(xmlNodePtr node, std::vector<std::pair<std::string, long>> *found)
{
    for (; node; node = node->next) {
        std::vector<std::string> names;
        if (node->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = node->properties; a; a = a->next) {
                xmlChar *value = xmlNodeListGetString(node->doc, a->children, 1);
                if (value)
                    reference_names(reinterpret_cast<const char *>(value), &names);
                xmlFree(value);
            }
            for (const std::string &n : names)
                found->push_back({n, xmlGetLineNo(node)});
            packed_document_references(node->children, found);
        } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content) {
            reference_names(reinterpret_cast<const char *>(node->content), &names);
            for (const std::string &n : names)
                found->push_back({n, xmlGetLineNo(node)});
        }
    }
}

/* The names a string table's elements give texts, as its reader takes
   them, following its includes; false when one of them is not in the
   package (its names are then not known here). */
bool packed_table_names(const std::vector<bom_packed> &packed, const xml_node_t *node, std::set<std::string> *names,
                        std::set<std::string> *seen, std::vector<std::string> *lines)
{
    bool whole = true;
    const char *element = node->name ? node->name : "";
    if (strcmp(element, "string") == 0) {
        if (const char *name = xml_node_get_key(node, "name"))
            names->insert(name);
    } else if (strcmp(element, "include") == 0) {
        const char *component = xml_node_get_key(node, "component"), *file = xml_node_get_key(node, "file");
        const bom_packed *p = component && file ? find_packed(packed, component, file) : nullptr;
        std::string text;
        if (!p || !read_text(p->path, &text))
            return false;
        if (seen->insert(p->path).second) {
            xml_document_t doc{};
            if (xml_parse(text.c_str(), &doc) != 0)
                lines->push_back(p->path + ": " + xml_parse_error() + " (the string tables' reader stops there)");
            for (int i = 0; i < doc.count; ++i)
                whole = packed_table_names(packed, &doc.nodes[i], names, seen, lines) && whole;
            xml_free(&doc);
        }
    }
    for (int i = 0; node->childs && i < node->child_count; ++i)
        whole = packed_table_names(packed, &node->childs[i], names, seen, lines) && whole;
    return whole;
}

/* The string tables as the run reads them: each table that strings.ini
   lists is an XML document of <string> elements (a table in another form,
   NAME=value lines, reads as no texts at all), and every text that a page
   or a step shows from a table (a reference to a name some table gives)
   is given by the tables of each language, or it shows blank in that one.
   A name product.ini gives is the fallback the author chose. */
void check_string_tables(const std::vector<bom_packed> &packed, const std::map<std::string, unsigned> &known,
                         std::vector<std::string> *lines)
{
    const bom_packed *list = find_packed(packed, "_internal_", "strings.ini");
    std::string text;
    if (!list || !read_text(list->path, &text))
        return;
    std::map<std::string, std::set<std::string>> by_language;
    std::set<std::string> unknown_languages, given;
    std::map<std::string, long> first_line;
    long number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#')
            continue;
        std::vector<std::string> f = ini_fields(line);
        if (f.size() < 3) {
            lines->push_back(list->path + ": line " + std::to_string(number) + ": \"" + line +
                             "\" is not a table's line, which the run passes over: each line is "
                             "language:component:file, with an optional fourth field, the condition");
            continue;
        }
        const std::string &language = f[0];
        first_line.emplace(language, number);
        const bom_packed *p = f[1].empty() ? nullptr : find_packed(packed, f[1], f[2]);
        std::string table;
        if (!p || !read_text(p->path, &table)) {
            /* a table beside the installer or in another store: not known here */
            unknown_languages.insert(language);
            continue;
        }
        xml_document_t doc{};
        int rc = xml_parse(table.c_str(), &doc);
        if (rc != 0) {
            /* the tables' own reader, not libxml, is the run's: a name with a
               colon (xml:lang) stops it where libxml reads on */
            lines->push_back(p->path + ": " + xml_parse_error() + " (the string tables' reader stops there)");
        } else if (rc == 0 && doc.count < 1) {
            size_t first = table.find_first_not_of(" \t\r\n");
            long at = first == std::string::npos ? 1 : 1 + (long)std::count(table.begin(), table.begin() + first, '\n');
            lines->push_back(p->path + ": line " + std::to_string(at) +
                             ": the string table is not XML, and the run reads no text from it; a table is "
                             "<strings><string name=\"NAME\">text</string>...</strings>");
        }
        std::set<std::string> seen{p->path};
        std::set<std::string> &names = by_language[language];
        for (int i = 0; i < doc.count; ++i)
            if (!packed_table_names(packed, &doc.nodes[i], &names, &seen, lines))
                unknown_languages.insert(language);
        xml_free(&doc);
    }
    std::set<std::string> from_tables;
    for (const auto &l : by_language)
        from_tables.insert(l.second.begin(), l.second.end());
    if (const bom_packed *ini = find_packed(packed, "_internal_", "product.ini")) {
        std::string settings;
        if (read_text(ini->path, &settings))
            for (const std::string &line : lines_of(settings)) {
                size_t eq = line.find('=');
                if (eq != std::string::npos)
                    given.insert(line.substr(0, eq));
            }
    }
    std::set<std::string> told;
    for (const auto &doc : known) {
        if (!(doc.second & ~(unsigned)SEQ_VOCAB_STRING_TABLE))
            continue;
        xmlDocPtr d = read_document(doc.first);
        if (!d)
            continue;
        std::vector<std::pair<std::string, long>> used;
        packed_document_references(xmlDocGetRootElement(d), &used);
        xmlFreeDoc(d);
        for (const auto &use : used) {
            if (!from_tables.count(use.first) || given.count(use.first))
                continue;
            for (const auto &l : by_language) {
                if (l.second.count(use.first) || unknown_languages.count(l.first) ||
                    !told.insert(use.first + "\n" + l.first).second)
                    continue;
                lines->push_back(doc.first + ": line " + std::to_string(use.second) + ": ${" + use.first +
                                 "} has no text in the string tables of language " + l.first + " (strings.ini line " +
                                 std::to_string(first_line[l.first]) +
                                 "), though another language's tables give it: it would show blank");
            }
        }
    }
}

/* The steps of the package's sequences (module ids at any depth) and the
   subs its documents' next elements name: where a layer's behaviour runs. */
void packed_anchors(xmlNodePtr node, bool sequence, std::set<std::string> *anchors, std::set<std::string> *steps)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reinterpret_cast<const char *>(node->name);
        if (sequence && name == "module" && has_attribute(node, "id")) {
            anchors->insert(attribute(node, "id"));
            steps->insert(attribute(node, "id"));
        }
        if (name == "next" && has_attribute(node, "sub"))
            anchors->insert(attribute(node, "sub"));
        packed_anchors(node->children, sequence, anchors, steps);
    }
}

/* A layer packed with the wizard it joins: a behaviour whose id names no
   step there (nor a sub), or whose sequence names no wizard of the package
   (a graphical sequence's id, a word of the console's), never runs, and
   its page would vanish. A layer built alone is checked by the run that
   meets it. */
void check_layer_anchors(const std::vector<bom_packed> &packed, const std::map<std::string, unsigned> &known,
                         std::vector<std::string> *lines)
{
    std::set<std::string> anchors, steps;
    /* the wizards a behaviour may name: "" for the console's */
    std::set<std::string> wizards;
    for (const auto &doc : known) {
        if (doc.second == SEQ_VOCAB_STRING_TABLE)
            continue;
        if (xmlDocPtr d = read_document(doc.first)) {
            const bool sequence = doc.second & (SEQ_VOCAB_CONSOLE_SEQUENCE | SEQ_VOCAB_GRAPHICAL_SEQUENCE);
            packed_anchors(xmlDocGetRootElement(d), sequence, &anchors, &steps);
            xmlFreeDoc(d);
        }
        if (doc.second & SEQ_VOCAB_CONSOLE_SEQUENCE)
            wizards.insert("");
        if (doc.second & SEQ_VOCAB_GRAPHICAL_SEQUENCE)
            for (const bom_packed &p : packed)
                if (p.path == doc.first)
                    wizards.insert(seq_vocab_sequence_id(p.name));
    }
    if (steps.empty())
        return;
    std::string list, named;
    for (const std::string &step : steps)
        list += (list.empty() ? "" : ", ") + step;
    for (const std::string &w : wizards)
        named += (named.empty() ? "" : ", ") +
                 (w.empty() ? std::string("cli_inst, silent_inst, cli_uninst or silent_uninst (the console)") : w);
    for (const bom_packed &p : packed) {
        if (p.path.empty() || !ends_with(p.name, ".xml") || known.count(p.path))
            continue;
        xmlDocPtr d = read_document(p.path);
        xmlNodePtr top = d ? xmlDocGetRootElement(d) : nullptr;
        if (top && xmlStrcmp(top->name, reinterpret_cast<const xmlChar *>("layer")) == 0) {
            std::set<std::string> own = anchors, unused;
            packed_anchors(top, false, &own, &unused);
            for (xmlNodePtr b = top->children; b; b = b->next) {
                if (b->type != XML_ELEMENT_NODE ||
                    xmlStrcmp(b->name, reinterpret_cast<const xmlChar *>("behavior")) != 0)
                    continue;
                const std::string at = p.path + ": line " + std::to_string(xmlGetLineNo(b)) +
                                       ": the behaviour for step " + attribute(b, "id");
                if (has_attribute(b, "id") && !own.count(attribute(b, "id")))
                    lines->push_back(at + " names no step of the package's sequences (" + list +
                                     "): it would never run, and its pages would not be shown");
                const std::string names = attribute(b, "sequence");
                bool runs = false;
                for (const std::string &w : wizards)
                    runs = runs || seq_vocab_behaviour_runs_in(names, w);
                if (!runs)
                    lines->push_back(at + " runs in \"" + names + "\", which names no wizard of the package (" +
                                     named + "): it would never run, and its pages would not be shown");
            }
        }
        if (d)
            xmlFreeDoc(d);
    }
}

} // namespace

void bom_check_authored(const std::vector<bom_packed> &packed, std::vector<std::string> *lines)
{
    std::vector<std::string> abbrs, values;
    std::vector<std::pair<std::string, long>> sets;
    std::set<std::string> rules;
    check_rules(packed, lines, &rules);
    /* the rules for conflicting software, read by their own walk */
    if (const bom_packed *coex = find_packed(packed, "_internal_", "coex.xml")) {
        std::string text;
        if (read_text(coex->path, &text)) {
            rules.insert(coex->path);
            for (const std::string &fault : coex_check_text(text.c_str()))
                lines->push_back(coex->path + ": " + fault);
        }
    }
    const std::map<std::string, unsigned> known = known_documents(packed);
    for (const bom_packed &p : packed) {
        if (p.path.empty() || !ends_with(p.name, ".xml") || rules.count(p.path))
            continue;
        std::string text;
        if (!read_text(p.path, &text) || text.find_first_not_of(" \t\r\n") == std::string::npos)
            continue;
        std::string refused = libxml_refusal(text, p.path);
        if (!refused.empty()) {
            /* the wizard's documents are read with libxml; any other is
               read by one of two readers: one that neither can read is no
               document for any step of the run */
            xml_document_t doc{};
            auto kinds = known.find(p.path);
            /* a string table is told in the words of its own reader, above */
            if (kinds != known.end() && kinds->second == SEQ_VOCAB_STRING_TABLE)
                continue;
            bool libxml = kinds != known.end() && kinds->second != SEQ_VOCAB_STRING_TABLE;
            bool own = !libxml && xml_parse(text.c_str(), &doc) == 0;
            xml_free(&doc);
            if (!own)
                lines->push_back(p.path + ": " + refused);
            continue;
        }
        xmlDocPtr doc = read_document(p.path);
        if (!doc)
            continue;
        xmlNodePtr top = xmlDocGetRootElement(doc);
        auto kinds = known.find(p.path);
        unsigned kind = kinds != known.end() ? kinds->second
                        : top && xmlStrcmp(top->name, reinterpret_cast<const xmlChar *>("layer")) == 0 ? (unsigned)SEQ_VOCAB_LAYER
                                                                                                      : 0u;
        if (kind)
            for (const std::string &fault : seq_vocab_check(kind, text))
                lines->push_back(p.path + ": " + fault);
        collect_editions(p.path, top, &abbrs, &sets, &values);
        xmlFreeDoc(doc);
    }
    /* after each document's own words: a text written in another form is
       named at its table's line before the pages that show it blank */
    check_string_tables(packed, known, lines);
    check_layer_anchors(packed, known, lines);
    /* without the media in the package (an online one) the names are not known here */
    if (abbrs.empty())
        return;
    for (size_t i = 0; i < sets.size(); ++i) {
        std::string unknown;
        for (const std::string &entry : product_split_list(values[i])) {
            bool known = entry == "ALL" || entry == "DEFAULTS" ||
                         std::find(abbrs.begin(), abbrs.end(), entry) != abbrs.end();
            if (!known)
                unknown += (unknown.empty() ? "" : ", ") + entry;
        }
        if (!unknown.empty())
            lines->push_back(sets[i].first + ": line " + std::to_string(sets[i].second) +
                             ": COMPONENTS is set to \"" + values[i] + "\", which names what the suite does not have: " +
                             unknown);
    }
}

void bom_check_coex_rules(const std::vector<std::string> &paths, std::vector<std::string> *lines)
{
    std::vector<coex_rule> rules;
    std::vector<std::string> own;
    for (const std::string &path : paths) {
        if (path.empty())
            continue;
        xmlDocPtr doc = read_document(path);
        if (!doc)
            continue;
        collect_rules_and_packages(path, xmlDocGetRootElement(doc), false, &rules, &own);
        xmlFreeDoc(doc);
    }
    for (const coex_rule &rule : rules) {
        std::shared_ptr<const pattern_regex> re = rule.exact ? nullptr : pattern_compile(rule.pattern.c_str(), nullptr);
        for (const std::string &package : own) {
            if (!(rule.exact ? rule.pattern == package : re && pattern_search(*re, package.c_str())))
                continue;
            lines->push_back(rule.file + ": the coexistence rule rpm_name=\"" + rule.pattern + "\" matches " +
                             package + ", one of the suite's own packages (a rule names only other software)");
            break;
        }
    }
}

void bom_check_patterns(const std::string &path, std::vector<std::string> *lines, std::vector<bom_shell_use> *shells)
{
    xmlDocPtr doc = read_document(path);
    if (!doc)
        return;
    walk(path, xmlDocGetRootElement(doc), lines, shells);
    xmlFreeDoc(doc);
}

namespace {

bool identifier_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

/* The times a name stands in a text as a word of its own, or after "_"
   (ZE_NAME, as a shell function reads it). */
size_t name_uses(const std::string &text, const std::string &name)
{
    size_t uses = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        bool starts = at == 0 || !identifier_byte(text[at - 1]) || text[at - 1] == '_';
        bool ends = at + name.size() >= text.size() || !identifier_byte(text[at + name.size()]);
        uses += starts && ends;
    }
    return uses;
}

struct kept_field {
    std::string path, name;
    long line;
};

void collect_kept(const std::string &path, xmlNodePtr node, std::vector<kept_field> *kept)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>("input")) == 0 && has_attribute(node, "keep")) {
            std::string name = attribute(node, "keep");
            if (!name.empty() && name.find("${") == std::string::npos)
                kept->push_back({path, name, xmlGetLineNo(node)});
        }
        collect_kept(path, node->children, kept);
    }
}

} // namespace

void bom_check_kept(const std::vector<bom_packed> &packed, std::vector<std::string> *warnings)
{
    std::vector<kept_field> kept;
    for (const bom_packed &p : packed)
        if (!p.path.empty() && ends_with(p.name, ".xml"))
            if (xmlDocPtr doc = read_document(p.path)) {
                collect_kept(p.path, xmlDocGetRootElement(doc), &kept);
                xmlFreeDoc(doc);
            }
    if (kept.empty())
        return;
    /* the reads in every packed file (a plug-in library's words too), one
       file in memory at a time */
    std::map<std::string, size_t> uses;
    for (const bom_packed &p : packed) {
        std::string text;
        if (p.path.empty() || !read_text(p.path, &text))
            continue;
        for (const kept_field &field : kept)
            uses[field.name] += name_uses(text, field.name);
    }
    /* the properties the engine reads by name are words of its own program */
    std::string engine;
    // trust: the packaging mode reads its own program's words; it runs nothing of them
    if (FILE *self = fopen("/proc/self/exe", "rb")) {
        char chunk[1 << 16];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, self)) > 0;)
            engine.append(chunk, n);
        fclose(self);
    }
    std::set<std::string> told;
    for (const kept_field &field : kept) {
        /* the keep attributes themselves are no reads */
        size_t keeps = 0;
        for (const kept_field &other : kept)
            keeps += other.name == field.name;
        if (uses[field.name] > keeps || name_uses(engine, field.name) > 0 || !told.insert(field.name).second)
            continue;
        warnings->push_back(field.path + ": line " + std::to_string(field.line) + ": the field keeps " + field.name +
                            ", which no page, action, template, script or product.ini reads: what is typed there "
                            "is used nowhere (is the name misspelt?)");
    }
}
