/* The operating-system check: the running distribution recognised from its
   release files, and an issue for every product that does not support it. */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "prerequisites.h"
#include "utils.h"

namespace {

// Gives log messages a visible placeholder when a text field of a definition is null.
const char *nz(const char *s)
{
    return s ? s : "(null)";
}

// Lets the matching helpers below treat a null text as empty, so the C string functions never
// receive null.
const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

// True when text starts with prefix. An empty or null prefix matches every text. Example: "abc12"
// begins with "abc" but not with "abd".
bool begins_with(const char *text, const char *prefix)
{
    return strncmp(text_or_empty(text), text_or_empty(prefix), strlen(text_or_empty(prefix))) == 0;
}

// This is a substring test, not a token test. A needle "os1" occurs in the list "os10;os2", so a
// caller that passes a whole list matches any text that contains the needle.
bool occurs(const char *haystack, const char *needle)
{
    return strstr(text_or_empty(haystack), text_or_empty(needle)) != nullptr;
}

/* The whole release file, or false when it cannot be read. */
bool read_release(const char *path, std::string *text)
{
    if (!path)
        return false;
    // The buffer from get_file2 is copied into text and released here, so the caller owns only the
    // std::string.
    char *content = get_file2(path, 1);
    if (!content)
        return false;
    *text = content;
    free(content);
    return true;
}

// Records index as the detected operating system. Each non-null field of the definition is
// exported as a session property, and a null field leaves that property as it was. detected_os is
// set last. A later call, such as one from a matching fake, overwrites both.
void publish(session_t *session, int index)
{
    prereq_t *p = session->prereq;
    const os_def_t &d = p->os_defs[index];
    print_log("prerequisites_check_os_release_files: detected %s", nz(d.tag));
    const struct {
        const char *property;
        const char *value;
    } out[] = {{"OS_ABBR", d.tag}, {"OS_NAME", d.release}, {"RPM_MODE", d.rpm}, {"DPKG_MODE", d.dpkg},
               {"OS_HELP_PTR", d.help}};
    for (const auto &o : out)
        if (o.value)
            env_set_string(session, o.property, o.value);
    p->detected_os = index;
}

/* The first definition whose tag begins with token, or -1. */
int find_definition(const prereq_t *p, const std::string &token)
{
    // Tags are matched by prefix and the scan stops at the first hit. With tags "abc" then
    // "abc12", the token "abc" resolves to the first, so the order of os elements in the rules
    // decides.
    for (int i = 0; i < p->os_defs_num; ++i)
        if (begins_with(p->os_defs[i].tag, token.c_str()))
            return i;
    return -1;
}

} // namespace

// Returns 1 and publishes the definition when its release files match, else 0. file1 must be
// readable in every case. When file2, content1 and content2 are all defined and file2 can be read,
// content1 must occur in file1 and content2 in file2. Otherwise both contents are searched in
// file1 alone: a missing content2 counts as found and a missing content1 fails.
int prerequisites_check_os_release_files(session_t *session, int index)
{
    // index is checked against os_defs_num before os_defs is indexed.
    if (!session || !session->prereq || index < 0 || index >= session->prereq->os_defs_num) {
        error("prerequisites_check_os_release_files: arguments are not valid");
        return 0;
    }
    const os_def_t &d = session->prereq->os_defs[index];
    print_log("prerequisites_check_os_releases_files: checking os %s", nz(d.tag));
    std::string first, second;
    if (!read_release(d.file1, &first))
        return 0;
    print_log("prerequisites_check_os_release_files: file1 (%s) found", d.file1);
    // Example: if file2 is defined but cannot be read, the test falls through to the single-file
    // check below, where content2 must then be found in file1.
    if (d.file2 && d.content1 && d.content2 && read_release(d.file2, &second)) {
        print_log("prerequisites_check_os_release_files: file2 (%s) also found", d.file2);
        if (first.find(d.content1) == std::string::npos || second.find(d.content2) == std::string::npos)
            return 0;
        print_log("prerequisites_check_os_release_files: file1 contains %s and file2 contains %s => OS detected",
                  d.content1, d.content2);
        publish(session, index);
        return 1;
    }
    print_log("prerequisites_check_os_release_files: file2 is either not defined or not exists");
    // A definition with no content1 is never detected, even when file1 exists.
    if (!d.content1 || first.find(d.content1) == std::string::npos)
        return 0;
    print_log("prerequisites_check_os_release files: file1 contains %s", d.content1);
    if (!d.content2) {
        print_log("prerequisites_check_os_release_files: content2 is empty => OS detected");
    } else if (first.find(d.content2) != std::string::npos) {
        print_log("prerequisites_check_os_release_files: file1 contains %s and %s => OS detected", d.content1,
                  d.content2);
    } else {
        print_log("prerequisites_check_os_release_files: file1 contains %s but does not contain %s => OS NOT detected",
                  d.content1, d.content2);
        return 0;
    }
    publish(session, index);
    return 1;
}

// Tries each ';'-separated token of fakes in order against the definitions from start onward. The
// first definition whose tag begins with the token and whose release files match is published, and
// the function returns 1. A negative start is treated as 0.
int prerequisites_check_fakes(session_t *session, int start, const char *fakes)
{
    if (!session || !session->prereq || !fakes)
        return 0;
    prereq_t *p = session->prereq;
    for (const std::string &token : prereq_split(fakes, ";")) {
        print_log("prerequisites_check_fakes: looking for %s from fakelist", token.c_str());
        for (int i = start < 0 ? 0 : start; i < p->os_defs_num; ++i)
            if (begins_with(p->os_defs[i].tag, token.c_str()) && prerequisites_check_os_release_files(session, i))
                return 1;
    }
    return 0;
}

// The name is copied, but data is taken over as it is: the entry owns it and frees it with itself.
family_entry_t *create_entry(const char *name, char *data)
{
    auto *entry = static_cast<family_entry_t *>(get_memory(sizeof(family_entry_t)));
    entry->name = get_string("%s", text_or_empty(name));
    entry->data = data;
    entry->next = nullptr;
    return entry;
}

// Groups release texts by family. An existing entry whose name begins with family gets ", text"
// appended to its data. Otherwise a new entry goes at the head, so the list ends up in reverse
// order of first appearance. Example: family "X" given "A" then "B" yields one entry "X" with data
// "A, B".
family_entry_t *add_entry(family_entry_t *list, const char *family, const char *text)
{
    for (family_entry_t *e = list; e; e = e->next) {
        if (begins_with(e->name, family)) {
            char *joined = get_string("%s, %s", text_or_empty(e->data), text_or_empty(text));
            free(e->data);
            e->data = joined;
            return list;
        }
    }
    family_entry_t *entry = create_entry(family, get_string("%s", text_or_empty(text)));
    entry->next = list;
    return entry;
}

// Builds the supported-OS text of a product, grouped by family, as a new get_string result that
// the caller frees; returns null when nothing is listed. Foreign tokens not found in the native
// list come first, labelled with the other architecture. Native tokens follow, labelled with this
// architecture only when their tag is not in the foreign list.
char *prerequisites_prepare_supported_os_list(session_t *session, int product)
{
    if (!session || !session->prereq || product < 0 || product >= session->prereq->products_num) {
        error("prerequisites_prepare_supported_os_list: arguments are not valid");
        return nullptr;
    }
    prereq_t *p = session->prereq;
    print_log("prerequisites_prepare_supported_os_list: started");
    bool gui = env_exists(session, "gui") != 0;
    // Only the exact value KA32 selects the KA-32 labels. Any other or missing ARCH is labelled as
    // the 64-bit architecture.
    bool ka32 = env_string(session, "ARCH") == "KA32";
    const char *mine = ka32 ? "KA-32" : "Korva(R) 64";
    const char *other = ka32 ? "Korva(R) 64" : "KA-32";
    print_log("prerequisites_prepare_supported_os_list: my arch is %s, other is %s", mine, other);
    const char *native = text_or_empty(p->supported_os_list_native[product]);
    const char *foreign = text_or_empty(p->supported_os_list_foreign[product]);

    family_entry_t *families = nullptr;
    for (const std::string &token : prereq_split(foreign, ";")) {
        // occurs searches the whole native list as text, so a foreign token contained in a longer
        // native token is also skipped.
        if (occurs(native, token.c_str()))
            continue;
        print_log("prerequisites_prepare_supported_os_list: os %s is supported only on foreign architecture",
                  token.c_str());
        int i = find_definition(p, token);
        // Tokens with no matching os definition are dropped silently.
        if (i < 0)
            continue;
        const os_def_t &d = p->os_defs[i];
        std::string text = std::string(text_or_empty(d.release)) + " (" + other + ")";
        families = add_entry(families, text_or_empty(d.family), text.c_str());
    }
    for (const std::string &token : prereq_split(native, ";")) {
        int i = find_definition(p, token);
        if (i < 0)
            continue;
        const os_def_t &d = p->os_defs[i];
        std::string text = text_or_empty(d.release);
        if (!occurs(foreign, d.tag))
            text += std::string(" (") + mine + ")";
        families = add_entry(families, text_or_empty(d.family), text.c_str());
    }

    std::string out;
    for (family_entry_t *e = families; e; e = e->next) {
        // The GUI form writes escaped angle brackets and emits the opening list tag only before
        // the first entry. The text form starts with a newline and gives each family one indented
        // line ending in a semicolon.
        if (gui)
            out += std::string(e == families ? "&lt;ul&gt;" : "") + "&lt;li&gt;" + e->name + " " + e->data +
                   "&lt;/li&gt;";
        else
            out += std::string(e == families ? "\n" : "") + "    - " + e->name + " " + e->data + ";\n";
    }
    if (gui)
        out += "&lt;/ul&gt;";
    // Each entry owns its name and data, and both are freed before the entry itself.
    while (families) {
        family_entry_t *next = families->next;
        free(families->name);
        free(families->data);
        free(families);
        families = next;
    }
    print_log("prerequisites_prepare_supported_os_list: finished");
    if (out.empty())
        return nullptr;
    return get_string("%s", out.c_str());
}

// Detects the operating system, then reports an issue for each product that does not name it.
// Always returns 0; the results reach the caller only through session properties and reported
// issues.
int prerequisites_os_check(session_t *session)
{
    if (!session || !session->prereq) {
        error("prerequisites_os_check: prerequisite rules are not loaded");
        return 0;
    }
    prereq_t *p = session->prereq;
    int severity = 0;
    // Only the exact property value "1" raises severity; anything else keeps 0.
    if (env_string(session, "OS_PREREQUISITE_SEVERITY") == "1") {
        print_log("prerequisites_os_check: check OS check severity to critical");
        severity = 1;
    }
    bool detected = false;
    // The loop stops at the first definition whose release files match. Later definitions are
    // tried only through its fakes.
    for (int i = 0; i < p->os_defs_num && !detected; ++i) {
        if (!prerequisites_check_os_release_files(session, i))
            continue;
        detected = true;
        /* a fake that matches is published in place of the first match */
        if (p->os_defs[i].fakes)
            prerequisites_check_fakes(session, i, p->os_defs[i].fakes);
    }
    for (int product = 0; product < p->products_num; ++product) {
        if (detected) {
            const char *native = p->supported_os_list_native[product];
            // Once an OS is detected, a product with no native list is skipped entirely, even if
            // it has a foreign list.
            if (!native)
                continue;
            const os_def_t &d = p->os_defs[p->detected_os];
            bool supported = false;
            // The direction is the reverse of find_definition: a token matches when the token
            // begins with the detected tag. Example: tag "os1" matches token "os10".
            for (const std::string &token : prereq_split(native, ";"))
                supported = supported || begins_with(token.c_str(), d.tag);
            if (supported) {
                print_log("prerequisites_os_check: found OS in the list => OS supported by %s product",
                          nz(p->products[product]));
                continue;
            }
            // A definition with a non-empty help is reported with that help in place of the
            // generated list text.
            if (d.help && *d.help) {
                prerequisites_report_issue(session, product, severity, "prereq_err_os_check_short_desc", d.help);
                continue;
            }
        }
        // Reached when no OS was detected, or when the detected OS is unsupported and has no help.
        // A product with neither list is skipped.
        const char *native = p->supported_os_list_native[product];
        const char *foreign = p->supported_os_list_foreign[product];
        if ((!native || !*native) && (!foreign || !*foreign))
            continue;
        char *list = prerequisites_prepare_supported_os_list(session, product);
        // The full text is stored under a property named per product, such as
        // prereq_err_os_check_full_desc_2, and the issue carries that property name.
        std::string name = "prereq_err_os_check_full_desc_" + std::to_string(product);
        std::string text = env_string(session, "prereq_err_os_check_full_desc") + " " + (list ? list : "");
        free(list);
        env_set_string(session, name.c_str(), text.c_str());
        prerequisites_report_issue(session, product, severity, "prereq_err_os_check_short_desc", name.c_str());
    }
    return 0;
}
