#include "rpm_provider.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "env.h"
#include "log.h"
#include "process.h"
#include "pattern.h"
#include "utils.h"

namespace {

const int kFields = 6;

/* Each field is quoted for the shell ('...' with every ' written '\''), so
   no value can shift another: a summary holding '|' or a line break stays
   one field. rpm prints an absent field as a bare (none). */
const char *const kQueryFormat = "%{NAME:shescape} %{SUMMARY:shescape} %{VERSION:shescape} %{RELEASE:shescape} "
                                 "%{ARCH:shescape} %{INSTPREFIXES:shescape}\n";
const char *const kNone = "(none)";

enum { F_NAME, F_SUMMARY, F_VERSION, F_RELEASE, F_ARCH, F_INSTPREFIXES };

struct installed_package {
    std::string line; /* NAME-VERSION-RELEASE.ARCH, what patterns are matched against */
    std::string field[kFields];
    bool has[kFields] = {};
};

/* What rpm said about the installed packages, asked once and kept until an
   install or erase changes the database or a new table starts. */
struct installed_cache {
    std::mutex lock;
    bool loaded = false;
    /* why the latest query failed ("" when it did not), and whether rpm
       ran at all for it */
    std::string failure;
    bool rpm_ran = false;
    std::vector<installed_package> packages;
    std::unordered_set<std::string> queried;
};

installed_cache &cache()
{
    static installed_cache *c = new installed_cache;
    return *c;
}

void free_item(rpm_item_t *item)
{
    for (int i = 0; i <= item->num; ++i) {
        free(item->params[i].name);
        free(item->params[i].value);
    }
    free(item->params);
    memset(item, 0, sizeof *item);
}

bool new_table(session_t *session)
{
    return rpm_item_table::fresh(session->rpm, [session] { rpm_free_list(session); });
}

/* The table exists from the first use. */
bool ensure_table(session_t *session)
{
    return session->rpm.p ? rpm_item_table::of(session->rpm) != nullptr : new_table(session);
}

std::string joined(const std::vector<std::string> &argv)
{
    std::string out;
    for (const std::string &a : argv) {
        if (!out.empty())
            out += ' ';
        out += a;
    }
    return out;
}

/* What rpm gave as its reasons on standard error in the latest install or
   erase (reason_in), for the user's line, which must not depend on the log
   (there may be none). */
thread_local std::string g_last_error;
thread_local std::vector<std::string> g_reasons;
/* the signal that killed rpm in the latest install or erase, or 0 */
thread_local int g_last_signal = 0;

/* rpm's line for a database that another program holds names the lock
   file, not the holder: "; process N (program) holds that lock" while it
   does. */
std::string lock_holder_of(const std::string &line)
{
    static const char kLock[] = "error: can't create transaction lock on ";
    if (line.compare(0, sizeof kLock - 1, kLock) != 0)
        return "";
    std::string path = line.substr(sizeof kLock - 1);
    size_t cause = path.rfind(" (");
    if (cause != std::string::npos)
        path.erase(cause);
    std::string holder = utils_lock_holder(path.c_str());
    return holder.empty() ? "" : "; " + holder + " holds that lock";
}

/* rpm's line for a configuration file it keeps: "warning: PATH saved as
   PATH.rpmsave" or "warning: PATH created as PATH.rpmnew". */
bool is_kept_file_line(const std::string &line)
{
    static const char kOpening[] = "warning: ";
    if (line.compare(0, sizeof kOpening - 1, kOpening) != 0)
        return false;
    auto ends_with = [&line](const std::string &tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    return (line.find(" saved as ") != std::string::npos && ends_with(".rpmsave")) ||
           (line.find(" created as ") != std::string::npos && ends_with(".rpmnew"));
}

/* The reason a line of rpm's standard error gives, or "": its own error
   lines ("error: ...") and the problems it lists indented by a tab, which
   carry no "error:" ("installing package ... needs 3 more inodes on the ...
   filesystem", "package ... does not verify: Payload SHA256 ALT digest:
   BAD"). Its notes (a distribution's warning about running rpm at all,
   progress, scriptlet warnings, told apart) say nothing of a failure. */
std::string reason_in(const std::string &line)
{
    if (line.compare(0, 6, "error:") == 0)
        return line + lock_holder_of(line);
    if (line.empty() || line[0] != '\t')
        return "";
    size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? "" : line.substr(start);
}

void add_reason(std::vector<std::string> &reasons, const std::string &line)
{
    std::string reason = reason_in(line);
    if (!reason.empty() && std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
        reasons.push_back(reason);
}

/* rpm's standard output goes to the log's own descriptor (never its name,
   which another user could have turned into a link by now); its standard
   error into the log line by line, its reasons kept. */
void output_to_log(session_t *, process_options &o)
{
    g_last_error.clear();
    g_reasons.clear();
    o.out = process_output::log_file;
    o.err = process_output::lines;
    o.on_err_line = [](const std::string &line) {
        print_log("%s", line.c_str());
        add_reason(g_reasons, line);
        /* each reason once, the first few for the user's line */
        g_last_error = utils_some_of(g_reasons, "; ");
    };
    /* a changed configuration file that rpm keeps (".rpmsave", ".rpmnew")
       is named on standard error, as the non-RPM route names the ones it
       keeps: the user's changes are there, not in the log alone */
    auto logged = o.on_err_line;
    o.on_err_line = [logged](const std::string &line) {
        logged(line);
        if (is_kept_file_line(line)) {
            fprintf(stderr, "%s\n", line.c_str());
            fflush(stderr);
        }
    };
}

/* What g_last_error says once rpm has ended: why it did not start. */
void note_rpm_end(int status, const process_result &r)
{
    g_last_signal = r.signaled ? status - 128 : 0;
    if (status == -1 && r.exec_errno != 0)
        g_last_error = std::string("rpm could not be run: ") + strerror(r.exec_errno);
}

/* On top of output_to_log: the warnings rpm gives for a scriptlet that
   failed without failing the transaction ("warning: %post(name-1.0-1.noarch)
   scriptlet failed, exit status 1") are collected, "; " between them, in
   *warnings. */
void watch_scriptlet_warnings(process_options &o, std::string *warnings)
{
    auto logged = o.on_err_line;
    o.on_err_line = [warnings, logged](const std::string &line) {
        logged(line);
        const std::string opening = "warning: %";
        if (line.compare(0, opening.size(), opening) == 0 && line.find(" scriptlet failed") != std::string::npos)
            *warnings += (warnings->empty() ? "" : "; ") + line.substr(strlen("warning: "));
    };
}

/* Reads one shell-quoted value ('..' pieces and \' between them). */
bool read_quoted(const std::string &s, size_t &pos, std::string &value)
{
    value.clear();
    bool any = false;
    while (pos < s.size()) {
        if (s[pos] == '\'') {
            size_t end = s.find('\'', pos + 1);
            if (end == std::string::npos)
                return false;
            value.append(s, pos + 1, end - pos - 1);
            pos = end + 1;
            any = true;
        } else if (s[pos] == '\\' && pos + 1 < s.size() && s[pos + 1] == '\'') {
            value += '\'';
            pos += 2;
            any = true;
        } else {
            break;
        }
    }
    return any;
}

/* Parses the output of the query: one record per package. */
bool parse_installed(const std::string &out, std::vector<installed_package> &packages)
{
    size_t pos = 0;
    while (pos < out.size()) {
        installed_package p;
        for (int k = 0; k < kFields; ++k) {
            if (k > 0) {
                if (pos >= out.size() || out[pos] != ' ')
                    return false;
                ++pos;
            }
            if (out.compare(pos, strlen(kNone), kNone) == 0) {
                pos += strlen(kNone);
                continue;
            }
            if (!read_quoted(out, pos, p.field[k]))
                return false;
            /* rpm's own word for nothing is no value either */
            p.has[k] = !p.field[k].empty() && p.field[k] != kNone;
        }
        if (pos >= out.size() || out[pos] != '\n')
            return false;
        ++pos;
        auto part = [&p](int k) { return p.has[k] ? p.field[k] : std::string(kNone); };
        p.line = part(F_NAME) + "-" + part(F_VERSION) + "-" + part(F_RELEASE) + "." + part(F_ARCH);
        packages.push_back(std::move(p));
    }
    return true;
}

/* rpm's reasons in what it wrote on standard error, "; " between them. */
std::string error_lines(const std::string &err)
{
    std::vector<std::string> reasons;
    for (const std::string &line : rpm_split(err, '\n'))
        add_reason(reasons, line);
    return utils_some_of(reasons, "; ");
}

/* Why a query of the rpm database failed, for the user's line: rpm's own
   reason, or why rpm did not run. */
std::string query_failure(const std::vector<std::string> &argv, int status, const process_result &r)
{
    if (status == -1 && r.exec_errno != 0)
        return std::string("rpm could not be run: ") + strerror(r.exec_errno);
    std::string said = error_lines(r.err);
    return joined(argv) + " ended with status " + std::to_string(status) +
           (said.empty() ? " and gave no reason" : ": " + said);
}

/* Asks rpm once for every field of every installed package. */
bool load_installed(installed_cache &c)
{
    process_options o;
    o.argv = {"rpm", "-qa", "--qf", kQueryFormat};
    o.out = process_output::capture;
    o.err = process_output::capture;
    process_result r;
    int status = process_run(o, &r);
    c.rpm_ran = !(status == -1 && r.exec_errno != 0);
    if (status != 0) {
        c.failure = query_failure({"rpm", "-qa"}, status, r);
        error("get_rpm_info: unable to read the list of installed packages: %s", c.failure.c_str());
        return false;
    }
    std::vector<installed_package> packages;
    if (!parse_installed(r.out, packages)) {
        c.failure = "the list of installed packages that rpm -qa gave cannot be read";
        error("get_rpm_info: unable to parse the list of installed packages");
        return false;
    }
    c.failure.clear();
    c.packages.swap(packages);
    c.loaded = true;
    return true;
}

const rpm_tag_t *tag_named(const rpm_item_t *item, const char *name)
{
    if (!item->params)
        return nullptr;
    for (int i = 0; i <= item->num; ++i)
        if (item->params[i].name && strcmp(item->params[i].name, name) == 0)
            return &item->params[i];
    return nullptr;
}

/* The full name without logging; false when a part is missing. */
bool full_name_of(rpm_item_t *item, std::string &out, const char **missing)
{
    static const char *const keys[] = {"NAME", "VERSION", "RELEASE", "ARCH"};
    const char *v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = rpm_get_tag(item, keys[i]);
        if (!v[i]) {
            if (missing)
                *missing = keys[i];
            return false;
        }
    }
    out = std::string(v[0]) + "-" + v[1] + "-" + v[2] + "." + v[3] + ".rpm";
    return true;
}

bool add_item(session_t *session, const installed_package &pkg, const char *const *tags, int num)
{
    if (!rpm_item_table::reserve(session->rpm))
        return false;
    rpm_item_t *item = &session->rpm.p[session->rpm.num + 1];
    memset(item, 0, sizeof *item);
    item->num = -1;
    item->params = static_cast<rpm_tag_t *>(calloc(num > 0 ? (size_t)num : 1, sizeof(rpm_tag_t)));
    if (!item->params)
        return false;
    session->rpm.num++;
    for (int k = 0; k < num && k < kFields; ++k) {
        if (!pkg.has[k] || !tags[k])
            continue;
        rpm_tag_t &t = item->params[item->num + 1];
        t.name = strdup(tags[k]);
        t.value = strdup(pkg.field[k].c_str());
        if (!t.name || !t.value) {
            free(t.name);
            free(t.value);
            t.name = t.value = nullptr;
            return false;
        }
        t.length = (int)pkg.field[k].size();
        item->num++;
    }
    return true;
}

/* Removes the items added since index first that equal an earlier one. */
void drop_duplicates(session_t *session, int first)
{
    std::unordered_map<std::string, std::vector<int>> earlier;
    for (int i = 0; i < first; ++i) {
        const rpm_tag_t *n = tag_named(&session->rpm.p[i], "NAME");
        if (n && n->value)
            earlier[n->value].push_back(i);
    }
    for (int i = first; i <= session->rpm.num;) {
        print_log("get_rpm_info: start comparing item %d", i);
        rpm_item_t *item = &session->rpm.p[i];
        const rpm_tag_t *n = tag_named(item, "NAME");
        bool duplicate = false;
        if (n && n->value) {
            auto found = earlier.find(n->value);
            if (found != earlier.end())
                for (int j : found->second) {
                    print_log("get_rpm_info: compare with item %d", j);
                    if (rpm_compare(item, &session->rpm.p[j]) == 0) {
                        duplicate = true;
                        break;
                    }
                }
        }
        if (!duplicate) {
            ++i;
            continue;
        }
        print_log("get_rpm_info: item %d is exceeded", i);
        free_item(item);
        int last = session->rpm.num;
        if (last != i)
            *item = session->rpm.p[last];
        memset(&session->rpm.p[last], 0, sizeof(rpm_item_t));
        session->rpm.num--;
    }
}

} // namespace

void rpm_free_list(session_t *session)
{
    if (!session)
        return;
    if (session->rpm.p) {
        for (int i = 0; i <= session->rpm.num; ++i)
            free_item(&session->rpm.p[i]);
        free(session->rpm.p);
    }
    delete static_cast<rpm_item_table *>(session->rpm.index);
    session->rpm.p = nullptr;
    session->rpm.num = -1;
    session->rpm.index = nullptr;
}

void rpm_forget_installed(void)
{
    installed_cache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.loaded = false;
    c.packages.clear();
    c.queried.clear();
    c.failure.clear();
}

std::string rpm_query_failure(bool *ran)
{
    installed_cache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (ran)
        *ran = c.rpm_ran;
    return c.failure;
}

int rpm_get_list(session_t *session)
{
    if (!session) {
        error("rpm_get_list: session is null");
        return -1;
    }
    if (!new_table(session)) {
        error("rpm_get_list: malloc failed");
        return -1;
    }
    rpm_forget_installed();
    return 0;
}

int get_rpm_info(session_t *session, const char *name, const char *const *tags, int num)
{
    print_log("get_rpm_info: started.");
    if (!session) {
        error("get_rpm_info: session is null");
        return -1;
    }
    if (!name) {
        error("get_rpm_info: rpm name is null");
        return -1;
    }
    if (num < 0 || (num > 0 && !tags)) {
        error("get_rpm_info: tag names are missing");
        return -1;
    }
    if (!ensure_table(session)) {
        error("get_rpm_info: unable to allocate memmory for rpm list.");
        return -1;
    }
    installed_cache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.queried.count(name)) {
        print_log("get_rpm_info: given RPM %s already proceeded.", name);
        return 0;
    }
    if (c.queried.empty())
        print_log("get_rpm_info: initialize arguments list.");
    if (!c.loaded) {
        print_log("get_rpm_info: retrieving RPM packages list.");
        if (!load_installed(c))
            return -1;
    }
    std::string why;
    auto re = pattern_compile(name, &why);
    if (!re) {
        error("get_rpm_info: unable to compile regular expression.");
        print_log("get_rpm_info: pattern %s: %s", name, why.c_str());
        return -1;
    }
    c.queried.insert(name);
    print_log("get_rpm_info: preparing RPM list");
    std::vector<const installed_package *> matched;
    for (const installed_package &p : c.packages)
        if (pattern_search(*re, p.line.c_str()))
            matched.push_back(&p);
    if (matched.empty()) {
        print_log("get_rpm_info: there are no rpms with \"%s\" name", name);
        return 0;
    }
    print_log("get_rpm_info: parsing RPM list");
    int first = session->rpm.num + 1;
    for (const installed_package *p : matched) {
        print_log("get_rpm_info: rpm is %s", p->line.c_str());
        if (!add_item(session, *p, tags, num)) {
            error("get_rpm_info: tag_info allocation failed");
            return -1;
        }
    }
    drop_duplicates(session, first);
    print_log("get_rpm_info: finished.");
    return 0;
}

int rpm_compare(rpm_item_t *first, rpm_item_t *second)
{
    if (!first || !second) {
        error("rpm_compare: rpm item is null");
        return -1;
    }
    const rpm_tag_t *a = tag_named(first, "NAME");
    const rpm_tag_t *b = tag_named(second, "NAME");
    if (!a || !b || !a->value || !b->value || strcmp(a->value, b->value) != 0) {
        print_log("rpm_compare: rpm are different");
        return 1;
    }
    static const char *const steps[][2] = {
        {"VERSION", "rpm_compare: names are the same. Check versions"},
        {"RELEASE", "rpm_compare: versions are the same. Check release"},
        {"ARCH", "rpm_compare: release are the same. Check arch"},
    };
    for (const auto &step : steps) {
        print_log("%s", step[1]);
        a = tag_named(first, step[0]);
        b = tag_named(second, step[0]);
        if (a && b && a->value && b->value && strcmp(a->value, b->value) != 0) {
            print_log("rpm_compare: rpm are different");
            return 1;
        }
    }
    print_log("rpm_compare: rpm are equal");
    return 0;
}

const char *rpm_get_tag(rpm_item_t *item, const char *key)
{
    if (!item || !key || !item->params)
        return nullptr;
    size_t n = strlen(key);
    for (int i = 0; i <= item->num; ++i) {
        const rpm_tag_t &t = item->params[i];
        if (t.name && strncmp(t.name, key, n) == 0)
            return t.value;
    }
    return nullptr;
}

char *rpm_get_full_name(rpm_item_t *item)
{
    if (!item) {
        error("rpm_get_full_name: rpm item is null");
        return nullptr;
    }
    std::string name;
    const char *missing = nullptr;
    if (!full_name_of(item, name, &missing)) {
        error("rpm_get_full_name: rpm package tag '%s' is not defined.", missing);
        return nullptr;
    }
    return strdup(name.c_str());
}

rpm_item_t *get_rpm_item_by_name(session_t *session, const char *name)
{
    print_log("get_rpm_item_by_name: started");
    if (!session) {
        print_log("get_rpm_item_by_name: session is NULL");
        return nullptr;
    }
    if (!name) {
        print_log("get_rpm_item_by_name: rpm_name is NULL");
        return nullptr;
    }
    /* items without a full name are passed over; the first of equal
       names wins */
    rpm_item_t *item = rpm_item_table::find(session->rpm, name, [](rpm_item_t &i, std::string *text) {
        return full_name_of(&i, *text, nullptr);
    });
    if (item) {
        print_log("get_rpm_item_by_name: rpm with name '%s' found.", name);
        return item;
    }
    print_log("get_rpm_item_by_name: finished");
    return nullptr;
}

int rpm_install_item(session_t *session, const char *rpm_file, const char *dir)
{
    return rpm_install_package(session, rpm_file, dir, nullptr);
}

int rpm_install_package(session_t *session, const char *rpm_file, const char *dir, std::string *warning)
{
    std::string unused;
    if (!warning)
        warning = &unused;
    if (!session) {
        error("rpm_install_item: session is null");
        return -1;
    }
    if (!rpm_file) {
        error("rpm_install_item: rpm_file item is null");
        return -1;
    }
    if (!dir || !*dir) {
        error("rpm_install_item: target directory for rpm is empty");
        return -1;
    }
    char *expanded = expand_operand(session, dir);
    if (!expanded || !*expanded) {
        free(expanded);
        error("rpm_install_item: can not get install directory for rpm");
        return -1;
    }
    std::string target = expanded;
    free(expanded);

    process_options q;
    q.argv = {"rpm", "-qp", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}", rpm_file};
    q.out = process_output::capture;
    q.err = process_output::discard;
    print_log("rpm_install_name: command %s", joined(q.argv).c_str());
    process_result qr;
    std::string name;
    if (process_run(q, &qr) == 0)
        name = qr.out.substr(0, 1023);
    print_log("rpm_install_item: rpm name is %s", name.c_str());

    process_options o;
    o.argv = {"rpm", "-ivh", "--ignorearch", "--oldpackage", "--force", "--nodeps", "--prefix=" + target, rpm_file};
    output_to_log(session, o);
    watch_scriptlet_warnings(o, warning);
    o.transaction = true;
    print_log("rpm_install_item: command %s", joined(o.argv).c_str());
    process_result ran;
    int status = process_run(o, &ran);
    note_rpm_end(status, ran);
    rpm_forget_installed();
    if (status != 0) {
        error("rpm_install_item: rpm ended with status %d for %s", status, rpm_file);
        return status;
    }
    if (!warning->empty())
        warn("rpm_install_item: %s is installed, but rpm says: %s", rpm_file, warning->c_str());
    if (!name.empty())
        rpm_prepend_attached(session, "ATTACHED_RPMS", name.c_str());
    return 0;
}

namespace {

/* What rpm holds of an installed package: where it went and what it put
   there. */
struct installed_copy {
    std::vector<std::string> prefixes;
    std::vector<std::string> files;   /* installed files, folders left out */
    std::vector<std::string> folders; /* the folders it owns */
};

/* Asks rpm of the installed package NAME-VERSION-RELEASE.ARCH: 0, else
   rpm's exit status (or -1) with *why, when rpm cannot tell (the package
   is not installed, its database cannot be read). */
int query_copy(const std::string &package, installed_copy *copy, std::string *why)
{
    /* the file names from their folders and base names: rpm's own joined
       names come out empty for some relocated packages */
    process_options o;
    o.argv = {"rpm", "-q", "--qf",
              "[P %{INSTPREFIXES:shescape}\n][D %{DIRNAMES:shescape}\n]"
              "[F %{FILESTATES} %{FILEMODES:perms} %{DIRINDEXES} %{BASENAMES:shescape}\n]",
              "--", package};
    o.out = process_output::capture;
    o.err = process_output::capture;
    process_result r;
    int status = process_run(o, &r);
    if (status != 0) {
        *why = "rpm cannot tell where it is installed: " + query_failure({"rpm", "-q", package}, status, r);
        return status;
    }
    const std::string &out = r.out;
    std::vector<std::string> dirs;
    size_t pos = 0;
    bool bad = false;
    while (pos < out.size() && !bad) {
        char kind = out[pos];
        std::vector<std::string> words; /* the plain fields before the quoted one */
        size_t at = pos + 2;
        for (int k = 0; kind == 'F' && k < 3; ++k) {
            size_t blank = out.find(' ', at);
            if (blank == std::string::npos)
                break;
            words.push_back(out.substr(at, blank - at));
            at = blank + 1;
        }
        std::string value;
        bad = (kind != 'P' && kind != 'D' && kind != 'F') || (kind == 'F' && words.size() != 3) ||
              !read_quoted(out, at, value) || at >= out.size() || out[at] != '\n';
        if (bad)
            break;
        pos = at + 1;
        if (kind == 'P') {
            copy->prefixes.push_back(value);
        } else if (kind == 'D') {
            dirs.push_back(value);
        } else {
            char *end = nullptr;
            unsigned long index = strtoul(words[2].c_str(), &end, 10);
            bad = !end || *end || index >= dirs.size();
            /* files that rpm did not put down (excluded, shared over the
               network, replaced) are not looked for */
            if (!bad && words[0] == "0")
                (words[1].compare(0, 1, "d") == 0 ? copy->folders : copy->files).push_back(dirs[index] + value);
        }
    }
    if (bad || pos < out.size()) {
        *why = "rpm's answer on where it is installed cannot be read";
        return -1;
    }
    return 0;
}

/* Whether nothing of the copy is where rpm recorded it: none of its files
   (or, for a package of folders only, none of its folders) is there. A
   path that cannot be looked at may still be there. */
bool copy_gone(const installed_copy &copy, std::vector<std::string> *missing)
{
    const std::vector<std::string> &paths = copy.files.empty() ? copy.folders : copy.files;
    for (const std::string &path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 || errno != ENOENT)
            return false;
        missing->push_back(path);
    }
    return !missing->empty();
}

} // namespace

std::string rpm_files_not_there(const std::string &folder, bool folder_gone, const std::vector<std::string> &missing)
{
    return "its files are not where the record says: " +
           (folder_gone ? "the folder " + folder + " is not there" : "missing " + utils_some_of(missing)) +
           rpm_put_back_or_repair("the files");
}

std::string rpm_put_back_or_repair(const std::string &what)
{
    return " (put " + what + " back, or repair the suite with --RASK_MODE=repair and then uninstall it)";
}

std::string rpm_end_text(int status)
{
    if (g_last_signal > 0)
        return "rpm was killed by signal " + std::to_string(g_last_signal);
    return "rpm ended with status " + std::to_string(status);
}

int rpm_last_signal(void)
{
    return g_last_signal;
}

int rpm_uninstall_item(session_t *session, rpm_item_t *item)
{
    rpm_erase_result r = rpm_erase_package(session, item, "");
    if (r.verdict != rpm_erase_verdict::erased && r.status == 0)
        r.status = -1;
    /* for the caller's line, as rpm's own error */
    if (!r.why.empty())
        g_last_error = r.why;
    return r.status;
}

rpm_erase_result rpm_erase_package(session_t *session, rpm_item_t *item, const std::string &folder)
{
    rpm_erase_result result;
    print_log("rpm_uninstall_item: started");
    g_last_error.clear();
    g_last_signal = 0;
    if (!session) {
        error("rpm_uninstall_item: session is null");
        return result;
    }
    if (!item) {
        error("rpm_uninstall_item: rpm item is null");
        result.why = "rpm does not hold its package";
        return result;
    }
    char *full = rpm_get_full_name(item);
    if (!full) {
        error("%s: rpm_full_name is null", "rpm_uninstall_item");
        return result;
    }
    std::string package = full;
    free(full);
    package.erase(package.rfind('.'));

    process_options o;
    if (item->coex.run && *item->coex.run) {
        std::string program = item->coex.run;
        if (program[0] != '/') {
            const char *prefix = rpm_get_tag(item, "INSTPREFIXES");
            if (!prefix || !*prefix) {
                error("rpm_uninstall_item: can not generate uninstall command for rpm '%s'.", package.c_str());
                return result;
            }
            program = std::string(prefix) + "/" + program;
        }
        o.argv = {program};
        if (item->coex.options)
            o.argv.push_back(item->coex.options);
    } else {
        /* rpm erases the one copy it holds, wherever that is, and its
           record with it: asked first where that is and whether its files
           are still there */
        installed_copy copy;
        result.status = query_copy(package, &copy, &result.why);
        if (result.status != 0) {
            error("rpm_uninstall_item: %s is not erased: %s", package.c_str(), result.why.c_str());
            return result;
        }
        const std::string where = copy.prefixes.empty() ? "" : copy.prefixes[0];
        if (!folder.empty() && !where.empty() && !utils_same_folder(where, folder)) {
            result.verdict = rpm_erase_verdict::left;
            result.status = 0;
            result.why = package + " is installed in " + where + ", not in " + folder + ": that copy is left as it is";
            print_log("rpm_uninstall_item: %s", result.why.c_str());
            return result;
        }
        std::vector<std::string> missing;
        if (copy_gone(copy, &missing)) {
            bool folder_gone = !where.empty() && access(where.c_str(), F_OK) != 0 && errno == ENOENT;
            result.why = rpm_files_not_there(where, folder_gone, missing);
            error("rpm_uninstall_item: %s is kept in the rpm database: %s", package.c_str(), result.why.c_str());
            return result;
        }
        o.argv = {"rpm", "-e", "--nodeps", package};
        output_to_log(session, o);
        o.transaction = true;
    }
    print_log("rpm_uninstall_item: command %s", joined(o.argv).c_str());
    process_result ran;
    int status = process_run(o, &ran);
    note_rpm_end(status, ran);
    rpm_forget_installed();
    result.status = status;
    if (status != 0) {
        error("rpm_uninstall_item: %s ended with status %d", o.argv[0].c_str(), status);
        std::string said = rpm_last_error();
        std::string how = o.argv[0] == "rpm" ? rpm_end_text(status)
                                             : o.argv[0] + " ended with status " + std::to_string(status);
        result.why = how + (said.empty() ? "" : ": " + said);
    } else {
        result.verdict = rpm_erase_verdict::erased;
    }
    print_log("rpm_uninstall_item: finished");
    return result;
}

int rpm_uninstall_attached(const char *rpms)
{
    if (!rpms) {
        error("rpm_uninstall_attached: rpms are null");
        return -1;
    }
    std::vector<std::string> names = rpm_split(rpms, ';');
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it->empty())
            continue;
        print_log("rpm_uninstall_attached: uninstall %s", it->c_str());
        process_options o;
        o.argv = {"rpm", "-e", *it};
        o.transaction = true;
        int status = process_run(o, nullptr);
        if (status != 0)
            warn("rpm_uninstall_attached: rpm -e %s ended with status %d", it->c_str(), status);
    }
    rpm_forget_installed();
    return 0;
}

std::string rpm_last_error(void)
{
    return g_last_error;
}

std::string rpm_db_folder(void)
{
    process_options o;
    o.argv = {"rpm", "--eval", "%{_dbpath}"};
    o.out = process_output::capture;
    o.err = process_output::discard;
    process_result r;
    if (process_run(o, &r) != 0)
        return "";
    std::string path = r.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    /* an unknown macro comes back as written */
    return path.size() > 1 && path[0] == '/' ? path : "";
}

std::vector<std::string> rpm_split(const std::string &text, char separator)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            out.push_back(text.substr(from));
            break;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

void rpm_prepend_attached(session_t *session, const char *property, const char *name)
{
    std::string old = env_string(session, property);
    if (env_exists(session, property))
        env_set_string(session, property, (std::string(name) + ";" + old).c_str());
    else
        env_set_string(session, property, name);
}
