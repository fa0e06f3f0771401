/* The package and command checks, and the issue lists they append to. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "condition.h"
#include "env.h"
#include "log.h"
#include "prerequisites.h"
#include "process.h"
#include "process_shell.h"
#include "seq.h"
#include "utils.h"

namespace {

// Returns "(null)" for a null pointer so that a rule's missing text can still go to a %s in
// print_log.
const char *nz(const char *s)
{
    return s ? s : "(null)";
}

/* Output is examined in lines of at most this many bytes; a longer line
   counts as several. */
const size_t kLineMax = 4095;

/* The first line of a text without its line feed. */
std::string first_line(const std::string &text)
{
    // find gives npos when there is no line feed, so min leaves at most kLineMax bytes:
    // "1.2.3\nmore" gives "1.2.3", and a 5000-byte text without a line feed gives its first 4095
    // bytes.
    std::string line = text.substr(0, std::min(text.find('\n'), kLineMax));
    return line;
}

/* dpkg-query is asked for these fields, one package a line. */
const char kDpkgFormat[] = "${Package}\t${Status}\t${Version}\n";

/* Names that dpkg-query takes as themselves (no pattern, no architecture),
   which one query for many packages answers exactly. */
bool plain_package_name(const std::string &name)
{
    // isalnum lets an upper-case first letter through, but the loop checks every character again,
    // including the first, so only lower-case letters, digits, '+', '-' and '.' pass. "libc6"
    // passes; "libc6:amd64" fails at ':' and "python3*" fails at '*'.
    if (name.empty() || !isalnum((unsigned char)name[0]))
        return false;
    for (char c : name)
        if (!(islower((unsigned char)c) || isdigit((unsigned char)c) || c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

/* One dpkg-query line: true when it names an installed package (a package
   removed but not purged is not installed); the version loses its Debian
   revision, which follows the last '-'. */
bool dpkg_installed_line(const std::string &line, std::string *package, std::string *version)
{
    // A line needs two tabs. For "pkg\tinstall ok installed\t2.31-13" the package is "pkg" and the
    // version is "2.31"; a version without any '-', such as "1:2.3", stays whole.
    size_t tab1 = line.find('\t');
    // Without a first tab, tab2 stays npos and the line is rejected by the next test.
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos)
        return false;
    std::string status = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // Only these two status texts count as installed; "deinstall ok config-files" and every other
    // status are skipped.
    if (status != "install ok installed" && status != "hold ok installed")
        return false;
    *package = line.substr(0, tab1);
    *version = line.substr(tab2 + 1);
    size_t dash = version->rfind('-');
    if (dash != std::string::npos)
        version->resize(dash);
    return true;
}

/* Calls fn for every installed package in dpkg-query's output, in order. */
template <typename Fn> void each_installed(const std::string &out, Fn fn)
{
    // Walks the output line by line. A last line without a line feed ends at out.size(), and empty
    // lines fail parsing and are skipped.
    size_t from = 0;
    while (from < out.size()) {
        size_t nl = out.find('\n', from);
        if (nl == std::string::npos)
            nl = out.size();
        std::string package, version;
        if (dpkg_installed_line(out.substr(from, nl - from), &package, &version))
            fn(package, version);
        // nl + 1 can pass out.size() after the last line, which ends the loop.
        from = nl + 1;
    }
}

/* A query as a command line, for the log. */
std::string command_line(const std::vector<std::string> &argv)
{
    // Each argument is shell-quoted and joined with single spaces; the text is only logged, never
    // run.
    std::string out;
    for (const std::string &a : argv)
        out += (out.empty() ? "" : " ") + process_shell_quote(a);
    return out;
}

std::vector<std::string> dpkg_query(const std::vector<std::string> &names)
{
    // The names come after "--", so a name starting with '-' is read as a package and not as an
    // option. No shell is involved.
    std::vector<std::string> argv = {"dpkg-query", "-W", "-f", kDpkgFormat, "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    return argv;
}

// *known is false when IS_RPM is not set at all; the system counts as rpm only when the value is
// exactly "yes".
bool is_rpm_system(session_t *session, bool *known)
{
    bool present = false;
    std::string value = env_string(session, "IS_RPM", &present);
    *known = present;
    return value == "yes";
}

/* True when a package rule is to be asked of dpkg on this system. */
bool asks_dpkg(const pkg_def_t &rule)
{
    // A rule goes to dpkg when it names a package and its rpm field is absent or anything but "1",
    // which is the same split prerequisites_check_package uses.
    return rule.package && (!rule.rpm || strcmp(rule.rpm, "1") != 0);
}

/* Asks dpkg-query once about the plain package names of every rule that
   can apply on a dpkg system; the rules then take their answers from it.
   Conditions are not evaluated here: they may depend on earlier rules'
   flags, so they are still decided rule by rule, in order. */
void dpkg_batch(session_t *session)
{
    // Rpm systems, and runs where IS_RPM is unset, get no batch; each rule then decides, or fails,
    // on its own.
    prereq_private *priv = prereq_priv(session);
    bool known = false;
    if (!priv || is_rpm_system(session, &known) || !known)
        return;
    prereq_t *p = session->prereq;
    // seen drops repeated names while names keeps the order of first appearance.
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (int i = 0; i < p->pkg_defs_num; ++i) {
        const pkg_def_t &rule = p->pkg_defs[i];
        if (asks_dpkg(rule) && plain_package_name(rule.package) && seen.insert(rule.package).second)
            names.push_back(rule.package);
    }
    // With no plain names, batch stays false and every rule runs its own query.
    if (names.empty())
        return;
    /* chunks keep each command line far below the system's limit */
    const size_t kChunk = 512;
    // For example, 1200 names give the chunks 0–511, 512–1023 and 1024–1199, one dpkg-query each.
    for (size_t from = 0; from < names.size(); from += kChunk) {
        std::vector<std::string> chunk(names.begin() + (long)from,
                                       names.begin() + (long)std::min(names.size(), from + kChunk));
        process_options o;
        o.argv = dpkg_query(chunk);
        o.out = process_output::capture;
        o.err = process_output::log;
        process_result r;
        // Only a failure to start the program ends the batch; a nonzero exit status still has its
        // captured output read. On failure batch is never set, so batch_answer returns -1 for
        // every name, even names from chunks already read.
        if (process_run(o, &r) == -1 && r.exec_errno) {
            /* each rule asks again and reports the failure itself */
            print_log("prerequisites_system_check: dpkg-query could not be run: %s", strerror(r.exec_errno));
            priv->installed.clear();
            return;
        }
        each_installed(r.out, [&](const std::string &package, const std::string &version) {
            // emplace leaves an existing key alone, so when a package appears twice the first
            // installed line keeps its version.
            priv->installed.emplace(package, version); /* the first installed line counts */
        });
    }
    // asked and batch are set only after every chunk has been read.
    priv->asked = std::move(names);
    priv->batch = true;
    print_log("prerequisites_system_check: dpkg-query answered for %zu packages at once", priv->asked.size());
}

// Called once the package rules are done, so answers from this check are not reused by a later
// check.
void end_batch(session_t *session)
{
    if (prereq_private *priv = prereq_priv(session)) {
        priv->batch = false;
        priv->installed.clear();
        priv->asked.clear();
    }
}

/* The batch's answer for a name: 1 installed, 0 not, -1 not asked. */
int batch_answer(session_t *session, const std::string &name, std::string *version)
{
    // -1 tells the caller to run its own query. This covers names that are not plain and were
    // never asked.
    prereq_private *priv = prereq_priv(session);
    if (!priv || !priv->batch)
        return -1;
    auto it = priv->installed.find(name);
    if (it != priv->installed.end()) {
        *version = it->second;
        return 1;
    }
    // A name that was asked but is absent from installed got no installed line, so it counts as
    // not installed.
    for (const std::string &asked : priv->asked)
        if (asked == name)
            return 0;
    return -1;
}

/* The seconds a command check may take (property, else ten minutes; 0:
   no limit). */
unsigned command_timeout(session_t *session)
{
    // Unset or empty gives 600 seconds. "0", negative values and text that is not a number give 0,
    // meaning no limit. Values above 86400 are cut to 86400, so "100000" gives 86400.
    bool present = false;
    std::string value = env_string(session, "PREREQUISITE_COMMAND_TIMEOUT", &present);
    if (!present || value.empty())
        return 600;
    long long n = strtoll(value.c_str(), nullptr, 10);
    return n <= 0 ? 0 : n > 86400 ? 86400 : (unsigned)n;
}

} // namespace

// Appends one item to each of the three parallel lists SIGNIFICANCE, SHORT_DESC and FULL_DESC,
// each preceded by ';'. An empty list therefore becomes ";2"; the list reader skips empty pieces.
// short_desc is a property name. With a valid product, say short_desc "PKG_MISSING" and product 2
// named "Server", a property "PKG_MISSING_2" = "Server: <value of PKG_MISSING>" is made and its
// name is appended instead.
int prerequisites_report_issue(session_t *session, int product, int severity, const char *short_desc,
                               const char *full_desc)
{
    if (!session || !short_desc || !full_desc) {
        error("prerequisites_report_issue: arguments are null");
        return -1;
    }
    print_log("prerequisites_report_issue: reporting issue with severity %d, short_desc %s and full_desc %s",
              severity, short_desc, full_desc);
    std::string short_item = short_desc;
    prereq_t *p = session->prereq;
    if (p && product >= 0 && product < p->products_num && p->products[product]) {
        short_item = std::string(short_desc) + "_" + std::to_string(product);
        std::string text = std::string(p->products[product]) + ": " + env_string(session, short_desc);
        env_set_string(session, short_item.c_str(), text.c_str());
    }
    const struct {
        const char *list;
        std::string item;
    } lists[] = {{"SIGNIFICANCE", std::to_string(severity)}, {"SHORT_DESC", short_item}, {"FULL_DESC", full_desc}};
    for (const auto &l : lists)
        env_set_string(session, l.list, (env_string(session, l.list) + ";" + l.item).c_str());
    return 0;
}

// The flag is set to "1" before the report, so conditions of later rules can see that this rule
// failed. The result of the report is ignored and 0 is returned.
static int report_rule(session_t *session, int product, int severity, const char *flag, const char *short_desc,
                       const char *full_desc)
{
    if (flag)
        env_set_string(session, flag, "1");
    prerequisites_report_issue(session, product, severity, short_desc, full_desc);
    return 0;
}

// -1 without the rules or for an index outside pkg_defs; the command variant below does the same
// for cmd_defs.
int prerequisites_report_package_issue(session_t *session, int index)
{
    if (!session || !session->prereq || index < 0 || index >= session->prereq->pkg_defs_num)
        return -1;
    const pkg_def_t &r = session->prereq->pkg_defs[index];
    return report_rule(session, r.product, r.severity, r.flag, r.short_desc, r.full_desc);
}

int prerequisites_report_command_issue(session_t *session, int index)
{
    if (!session || !session->prereq || index < 0 || index >= session->prereq->cmd_defs_num)
        return -1;
    const cmd_def_t &r = session->prereq->cmd_defs[index];
    return report_rule(session, r.product, r.severity, r.flag, r.short_desc, r.full_desc);
}

// 0 when the rule does not apply to this system, or when the package is found and any version
// condition holds; -1 in every other case.
int prerequisites_check_package(session_t *session, int index)
{
    const char *fn = "prerequisites_check_package";
    if (!session || !session->prereq || index < 0 || index >= session->prereq->pkg_defs_num) {
        error("%s: arguments are not valid", fn);
        return -1;
    }
    const pkg_def_t &rule = session->prereq->pkg_defs[index];
    print_log("%s: started", fn);
    print_log("%s: checking package %s", fn, nz(rule.package));
    bool known = false;
    bool rpm = is_rpm_system(session, &known);
    if (!known) {
        error("%s: is_rpm_str is null", fn);
        return -1;
    }
    // rpm "1" applies only on rpm systems and any other value only on the others; a rule without
    // an rpm field applies on both.
    if (rule.rpm && (strcmp(rule.rpm, "1") == 0) != rpm) {
        print_log("%s: finished", fn);
        return 0;
    }
    if (!rule.package) {
        error("%s: package rule %d names no package", fn, index);
        print_log("%s: required package not found", fn);
        return -1;
    }
    // On rpm, only the version is printed, one line for each installed match.
    std::vector<std::string> argv = rpm ? std::vector<std::string>{"rpm", "-q", "--qf", "%{VERSION}\n", "--",
                                                                   rule.package}
                                        : dpkg_query({rule.package});
    // The query is logged even when the batch answers and it is never run.
    print_log("%s: executed query \"%s\"", fn, command_line(argv).c_str());
    bool found = false, started = true;
    std::string version, status;
    // The batch is consulted only on dpkg systems; -1 falls through to a query of this package
    // alone.
    int answer = rpm ? -1 : batch_answer(session, rule.package, &version);
    if (answer >= 0) {
        found = answer == 1;
        print_log("%s: query result is %s (answered by one query for all rules)", fn, found ? version.c_str() : "");
        status = "that of the query for all rules";
    } else {
        process_options o;
        o.argv = argv;
        o.out = process_output::capture;
        o.err = rpm ? process_output::discard : process_output::log;
        process_result r;
        process_run(o, &r);
        // started is false only when process_run could not start the program; a nonzero exit
        // status still counts as started.
        started = !(r.status == -1 && r.exec_errno);
        print_log("%s: query result is %s", fn, first_line(r.out).c_str());
        status = std::to_string(r.status);
        if (rpm) {
            // rpm counts as found only with exit status 0 and some output; the version is the
            // first line of that output.
            found = r.status == 0 && !r.out.empty();
            version = first_line(r.out);
        } else {
            // The first installed line gives the version; later installed lines only confirm
            // found.
            each_installed(r.out, [&](const std::string &, const std::string &v) {
                if (!found)
                    version = v;
                found = true;
            });
        }
    }
    if (!started || !found) {
        if (!started)
            print_log("%s: failed to perform query", fn);
        else
            print_log("%s: exit-code is %s", fn, status.c_str());
        print_log("%s: required package not found", fn);
        return -1;
    }
    print_log("%s: command exited successfully", fn);
    print_log("%s: version %s found", fn, version.c_str());
    int result = 1;
    /* a rule without a version condition asks only for the package */
    if (rule.version) {
        // FOUND_PKG_VERSION holds the found version only while the condition is evaluated and is
        // emptied afterwards. Any result of cond_is_true other than 1, errors included, fails the
        // rule.
        env_set_string(session, "FOUND_PKG_VERSION", version.c_str());
        result = cond_is_true(rule.version, session);
        env_set_string(session, "FOUND_PKG_VERSION", "");
    }
    print_log("%s: finished", fn);
    return result == 1 ? 0 : -1;
}

// Runs the rule's command through the shell and returns 0 when its exit code, or a row or column
// of its output, matches the rule; otherwise -1.
int prerequisites_check_command(session_t *session, int index)
{
    const char *fn = "prerequisites_check_command";
    if (!session || !session->prereq || index < 0 || index >= session->prereq->cmd_defs_num) {
        error("%s: arguments are not valid", fn);
        return -1;
    }
    const cmd_def_t &rule = session->prereq->cmd_defs[index];
    print_log("%s: checking command %s, on %d:%d", fn, nz(rule.command), rule.row, rule.column);
    if (!rule.command) {
        error("%s: command rule %d names no command", fn, index);
        return -1;
    }
    process_options o;
    std::string refused;
    // env_expand_command expands the command and fills o.env_set. A non-empty refused stops the
    // rule before anything runs.
    std::string command = env_expand_command(session, rule.command, &o.env_set, &refused);
    if (!refused.empty()) {
        /* the package's own text for the failed check says nothing of it */
        seq_tell_mistake(std::string("Error: a prerequisite check is not run: ") + refused);
        error("%s: %s; the command is not run", fn, refused.c_str());
        return -1;
    }
    print_log("%s: command to execute is %s", fn, command.c_str());
    // The expanded text runs under /bin/sh -c, with the time limit from command_timeout.
    o.argv = {"/bin/sh", "-c", command};
    o.timeout_seconds = command_timeout(session);
    process_result r;
    // Without an output pattern both streams are thrown away and only the exit code is compared.
    if (!rule.output) {
        print_log("%s: output is not interested, checking exit code only", fn);
        o.out = process_output::discard;
        o.err = process_output::discard;
    } else {
        o.out = process_output::capture;
    }
    process_run(o, &r);
    if (r.status == -1 && r.exec_errno) {
        error("%s: the shell could not be started: %s", fn, strerror(r.exec_errno));
        return -1;
    }
    // A command stopped at the time limit fails, whatever its exit status.
    if (r.timed_out) {
        error("%s: the command did not end within %u seconds and was stopped", fn, o.timeout_seconds);
        return -1;
    }
    if (!rule.output) {
        print_log("%s: exit code is %d (expected %d)", fn, r.status, rule.exit_code);
        return r.status == rule.exit_code ? 0 : -1;
    }
    print_log("%s: command executed, collecting output", fn);
    if (rule.property) {
        print_log("%s: saving concatenated output (size %d) to %s", fn, (int)r.out.size(), rule.property);
        // The whole captured output, line feeds included, is stored with its length given
        // explicitly.
        env_set(session, rule.property, r.out.data(), (int)r.out.size());
    }
    const char *separator = rule.separator ? rule.separator : " ";
    int number = 0;
    // Each row keeps its line feed and is cut at kLineMax bytes, so a longer line counts as
    // several rows and shifts later row numbers. With output "a b\nc d\n", row 2 and column 2 with
    // separator " " split "c d\n" into "c" and "d\n"; output "d" is then found inside "d\n".
    for (size_t from = 0; from < r.out.size();) {
        size_t nl = r.out.find('\n', from);
        size_t len = std::min(nl == std::string::npos ? r.out.size() - from : nl - from + 1, kLineMax);
        std::string row = r.out.substr(from, len);
        from += len;
        ++number;
        print_log("%s: checking row \"%s\"", fn, row.c_str());
        // Row 0 tests every row until one matches; any other number tests only that row.
        if (rule.row != 0 && number != rule.row)
            continue;
        print_log("%s: this is the row we need", fn);
        if (rule.column == 0) {
            print_log("%s: will match the entire string against \"%s\"", fn, rule.output);
            if (row.find(rule.output) != std::string::npos) {
                print_log("%s: matched", fn);
                return 0;
            }
        } else {
            print_log("%s: will find token", fn);
            std::vector<std::string> tokens = prereq_split(row, separator);
            // A column of 0 or less, or one past the last token, gives no match for this row.
            if (rule.column > 0 && (size_t)rule.column <= tokens.size()) {
                const std::string &token = tokens[(size_t)rule.column - 1];
                print_log("%s: found column \"%s\", will match against \"%s\"", fn, token.c_str(), rule.output);
                if (token.find(rule.output) != std::string::npos) {
                    print_log("%s: this is the token we need", fn);
                    return 0;
                }
            }
        }
        // When a specific row was asked for, nothing after it is examined.
        if (rule.row != 0)
            break;
    }
    return -1;
}

// Always returns 0. Missing rules are only logged, and failures become issue-list entries.
int prerequisites_system_check(session_t *session)
{
    if (!session || !session->prereq) {
        error("prerequisites_system_check: prerequisite rules are not loaded");
        return 0;
    }
    prereq_t *p = session->prereq;
    /* a condition that cannot be evaluated counts as not true */
    auto applies = [session](const char *condition) { return !condition || cond_is_true(condition, session) == 1; };
    // Package rules run first, with the batch answers, in document order. Command rules follow, so
    // their conditions can read the flags set by failed package rules.
    dpkg_batch(session);
    for (int i = 0; i < p->pkg_defs_num; ++i)
        if (applies(p->pkg_defs[i].condition) && prerequisites_check_package(session, i) != 0)
            prerequisites_report_package_issue(session, i);
    end_batch(session);
    for (int i = 0; i < p->cmd_defs_num; ++i)
        if (applies(p->cmd_defs[i].condition) && prerequisites_check_command(session, i) != 0)
            prerequisites_report_command_issue(session, i);
    return 0;
}
