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

} // namespace

void bom_check_patterns(const std::string &path, std::vector<std::string> *lines, std::vector<bom_shell_use> *shells)
{
    /* documents are small; a payload is no document */
    FILE *in = fopen(path.c_str(), "rb");
    if (!in)
        return;
    struct stat st;
    std::string text;
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (16 << 20)) {
        text.resize((size_t)st.st_size);
        text.resize(fread(&text[0], 1, text.size(), in));
    }
    fclose(in);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '<')
        return;
    xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), path.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    if (!doc)
        return;
    walk(path, xmlDocGetRootElement(doc), lines, shells);
    xmlFreeDoc(doc);
}
