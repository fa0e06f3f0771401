/* The patterns of the documents a package carries, checked as it is packaged:
   a field's validation pattern or a condition's "=~" pattern that the pattern
   helper refuses would only show in a user's run. Patterns that take a value
   of the run ("${...}") are checked when the run expands them. */
#include <stdio.h>
#include <sys/stat.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "pattern.h"
#include "store.h"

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
        if (shells && runs_shell && has_attribute(node, "component") && has_attribute(node, "file") &&
            has_attribute(node, "func"))
            shells->push_back({file, attribute(node, "component"), attribute(node, "file"), attribute(node, "func")});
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
    // trust: the packaging mode checks the author's documents; it runs nothing of them
    FILE *in = fopen(path.c_str(), "rb");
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

} // namespace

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
