/*
 * Turns the program's "--name=value", "--name value" and bare "--name" arguments into entries of a
 * command-line session, then checks them and copies them into the main session. commandline_parse
 * fills that session and changes argv in place: dashes in names become underscores and secret
 * spans of values are overwritten. commandline_check tests each name and value against the rule
 * list in the session property CMD_OPTS_DEF. commandline_check_passwords and
 * commandline_check_values test the values themselves. commandline_merge copies options into the
 * session and records every valued one in g_given, which commandline_value reads, so that lookup
 * finds nothing until a merge has run.
 */
#include "commandline.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>

#include "configuration.h"
#include "env.h"
#include "log.h"
#include "silent.h"
#include "utils.h"

// A name must start with a letter or underscore, then letters, digits, underscores or dashes:
// "log_level" passes, "9lives" and "a.b" fail.
static const char *const kOptionPattern = "^[a-zA-Z_][a-zA-Z0-9_-]*$";

// Returns 0 when the name matches kOptionPattern and -1 when it does not or the regex cannot be
// built; the regex is compiled and freed on each call.
int check_env_name(const char *name)
{
    if (!name || !*name)
        return 0;
    regex_t *re = get_regex(kOptionPattern, REG_EXTENDED);
    if (!re)
        return -1;
    // Only a regmatch result of 1 counts as a match; any other result, an error included, gives
    // -1.
    int rc = regmatch(re, name, 0);
    free_regex(&re);
    return rc == 1 ? 0 : -1;
}

/* Overwrites the secret of an option's value in the program's own argument
   memory, which every user can read through ps and /proc/<pid>/cmdline; the
   option list keeps its own copy. */
static void scrub_secret(const char *name, char *value)
{
    size_t start = 0, end = 0;
    // Only the bytes from start up to end are replaced, one for one, so the argument keeps its
    // length.
    if (env_secret_span(name, value, &start, &end))
        memset(value + start, 'x', end - start);
}

// Two leading dashes are enough here, so a bare "--" counts as an option, while "-5" does not and
// can be taken as a value.
static bool is_option(const char *arg)
{
    return strlen(arg) >= 2 && arg[0] == '-' && arg[1] == '-';
}

/* What the error line names for a malformed argument: the name of an option
   (its dashes and any value left out, so a value never reaches the
   terminal), else the word itself. */
static std::string bad_argument(const char *arg)
{
    if (!arg)
        return "(null)";
    std::string word = arg;
    if (word[0] != '-')
        return word;
    // A word made only of dashes, such as "--", is returned whole.
    size_t from = word.find_first_not_of('-');
    if (from == std::string::npos)
        return word;
    // With no '=', find gives npos and substr takes the rest: "--db_pass=abc" gives "db_pass",
    // "--verbose" gives "verbose".
    return word.substr(from, word.find('=', from) - from);
}

// The same parse, without reporting which argument was malformed.
int parse_command_line(int argc, char **argv, session_t *cmdline)
{
    return commandline_parse(argc, argv, cmdline, nullptr);
}

// Returns 0, or -1 at the first malformed argument; options read before that stay in cmdline, and
// argv stays modified.
int commandline_parse(int argc, char **argv, session_t *cmdline, std::string *bad)
{
    bool query = false;
    /* the last of an option given twice wins, but not in silence when the
       two differ (a value is never shown: it may be a secret) */
    auto note_twice = [&](const std::string &stored, const char *value) {
        // Warns only when the option was stored before and the repeat differs in having a value or
        // in the value itself: "--port 80 --port 80" stays silent, while "--port 80 --port 81" or
        // "--debug --debug=1" warns; the caller stores the new form either way.
        bool had = false;
        std::string before = env_string(cmdline, stored.c_str(), &had);
        bool had_value = had;
        if (!had && !env_exists(cmdline, stored.c_str()))
            return;
        if (had_value == (value != nullptr) && (!value || before == value))
            return;
        fprintf(stderr, "Warning: the option --%s is given more than once: the last one is used\n", stored.c_str());
    };
    // Records the offending argument's name for the caller when bad is given, and yields the -1
    // that the parse returns.
    auto malformed = [&](const char *arg) {
        if (bad)
            *bad = bad_argument(arg);
        return -1;
    };
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        // Each argument must be "--" plus at least one character; "-v", "--" and a plain word all
        // stop the parse.
        if (!arg || strlen(arg) < 3 || arg[0] != '-' || arg[1] != '-')
            return malformed(arg);
        /* dashes in the name become underscores; the value keeps its dashes */
        char *name = arg + 2;
        char *eq = strchr(name, '=');
        for (char *p = name; *p && p != eq; ++p)
            if (*p == '-')
                *p = '_';
        if (eq) {
            // "--max-size=10-20" is stored as max_size with the value "10-20".
            std::string key(name, (size_t)(eq - name));
            const char *value = eq + 1;
            // After --query, every later option that has a value is stored with a "query_" prefix,
            // so "--query --id=5" stores query_id; the scrub and the name check still use the
            // unprefixed key.
            std::string stored = query ? "query_" + key : key;
            note_twice(stored, value);
            env_set_string(cmdline, stored.c_str(), value);
            // Scrubbing comes before the name check, so an argument rejected for its name still
            // has its secret overwritten in argv.
            scrub_secret(key.c_str(), eq + 1);
            if (check_env_name(key.c_str()) != 0)
                return malformed(arg);
            continue;
        }
        // "--query" stores a valueless query option and turns the prefix on for all remaining
        // arguments; nothing turns it off.
        if (strcmp(name, "query") == 0) {
            env_set(cmdline, "query", nullptr, -1);
            query = true;
            continue;
        }
        // The next argument becomes the value unless it starts with "--": "--port 80" stores
        // port=80, "--level -1" stores level="-1", and in "--debug --port 80" debug stays
        // valueless.
        if (i + 1 < argc && argv[i + 1] && !is_option(argv[i + 1])) {
            std::string stored = query ? std::string("query_") + name : std::string(name);
            note_twice(stored, argv[i + 1]);
            env_set_string(cmdline, stored.c_str(), argv[i + 1]);
            scrub_secret(name, argv[i + 1]);
            // Skips the argument just used as a value.
            ++i;
            if (check_env_name(name) != 0)
                return malformed(arg);
            continue;
        }
        // A bare flag is stored under its own name, without the query_ prefix.
        if (check_env_name(name) != 0)
            return malformed(arg);
        note_twice(name, nullptr);
        env_set(cmdline, name, nullptr, -1);
    }
    // After every argument is read, download_url is expanded once through expand_operand; if the
    // expansion returns null, the value stays as given.
    if (env_exists(cmdline, "download_url")) {
        char *url = env_get_string(cmdline, "download_url");
        if (url) {
            char *expanded = expand_operand(cmdline, url);
            if (expanded)
                env_set_string(cmdline, "download_url", expanded);
            free(expanded);
            free(url);
        }
    }
    return 0;
}

namespace {
/* the options with values, kept once as the run starts */
std::map<std::string, std::string> g_given;
} // namespace

// Looks the name up in g_given through utils_kept_value; it finds nothing until commandline_merge
// has filled that map.
bool commandline_value(const char *name, std::string *value)
{
    return utils_kept_value(g_given, name, value);
}

// Returns -1 when either argument is null. Otherwise each option is added to session only if
// session lacks a property of that name, so existing session values win. Every valued option is
// still recorded in g_given, even a skipped one.
int commandline_merge(session_t *session, session_t *cmdline)
{
    if (!session) {
        error("commandline_merge: session is null");
        return -1;
    }
    if (!cmdline) {
        error("commandline_merge: command line environment is null");
        return -1;
    }
    print_log("commandline_merge: start merging");
    // Cleared first so a repeated merge reflects only this cmdline.
    g_given.clear();
    for (const env_entry &e : env_entries(&cmdline->env)) {
        const char *name = e.name.c_str();
        if (e.has_value)
            g_given[e.name] = e.value;
        print_log("commandline_merge: merge option '%s'", name);
        if (env_exists(session, name)) {
            print_log("commandline_merge: property with name exists already. Skip merge for it.");
            continue;
        }
        print_log("commandline_merge: property doesn't exist. Merge it");
        if (e.has_value) {
            print_log("commandline_merge:       add data '%s'",
                      env_loggable_value(name, e.value.data(), (int)e.value.size()).c_str());
            env_set(session, name, e.value.data(), (int)e.value.size());
        } else {
            print_log("commandline_merge:       add null data");
            env_set(session, name, nullptr, -1);
        }
    }
    print_log("commandline_merge: merging finished");
    return 0;
}

/* Longest rule name plus its terminator. */
#define RASK_RULE_NAME_BUFFER 4096

/* Reads CMD_OPTS_DEF ("name[:letters],...") into name -> rule letter; the last
   letter after a ':' counts, "a" (value optional) when there is none. */
static int parse_option_rules(const char *text, std::map<std::string, char> &rules)
{
    std::string name;
    // Reserving the full size means a name of maximum length never reallocates.
    name.reserve(RASK_RULE_NAME_BUFFER);
    char letter = 'a';
    bool in_rule = false;
    for (const char *p = text;; ++p) {
        // "host:v,debug:e,port" gives host 'v', debug 'e' and port 'a'; "x:ve" gives 'e'. An empty
        // entry, as in "a,,b" or empty text, stores the empty name, and a repeated name keeps its
        // last letter.
        if (*p == ',' || *p == '\0') {
            rules[name] = letter;
            if (*p == '\0')
                return 0;
            name.clear();
            letter = 'a';
            in_rule = false;
        } else if (in_rule) {
            letter = *p;
        } else if (*p == ':') {
            in_rule = true;
        } else {
            // Names may hold at most 4095 characters; adding the 4096th fails.
            if (name.size() + 1 >= RASK_RULE_NAME_BUFFER) {
                error("commandline_check: name of the command line option exceeds %d bytes",
                      RASK_RULE_NAME_BUFFER);
                return -1;
            }
            name.push_back(*p);
        }
    }
}

// Prints the error, the optional cause and the help text, then always returns -1 so callers can
// return its result directly.
int commandline_reject(session_t *session, const char *name, const char *cause)
{
    fprintf(stderr, "Error: invalid option -- %s\n", name);
    if (cause)
        fprintf(stderr, "%s\n", cause);
    show_help(session);
    return -1;
}

// Every command-line option must be listed in CMD_OPTS_DEF. Rule 'e' forbids a value, 'v' requires
// one, and any other letter accepts either. The first failing option is rejected and -1 is
// returned.
int commandline_check(session_t *session, session_t *cmdline)
{
    print_log("commandline_check: started");
    if (!session) {
        error("commandline_check: sesion is null");
        return -1;
    }
    if (!cmdline) {
        error("commandline_check: commandline env is null");
        return -1;
    }
    char *text = env_get_string(session, "CMD_OPTS_DEF");
    if (!text) {
        error("commandline_check: property %s is not defined", "CMD_OPTS_DEF");
        return -1;
    }
    std::map<std::string, char> rules;
    int rc;
    // Building the map and the strings can throw bad_alloc; catching it turns that into -1, so
    // text is still freed below.
    try {
        rc = parse_option_rules(text, rules);
    } catch (const std::bad_alloc &) {
        error("commandline_check: memory allocation failed");
        rc = -1;
    }
    free(text);
    if (rc != 0)
        return -1;

    for (const env_entry &e : env_entries(&cmdline->env)) {
        const char *name = e.name.c_str();
        print_log("commandline_check: check option '%s'", name);
        // Options given after --query are looked up under their query_ names.
        auto rule = rules.find(e.name);
        if (rule == rules.end()) {
            print_log("commandline_check: Option is no allowed. Print error message");
            return commandline_reject(session, name);
        }
        print_log("commandline_check: Option allowed. Check value.");
        if (rule->second == 'e' && e.has_value) {
            print_log("commandline_check: option must not have value");
            std::string cause = "The option --" + e.name + " takes no value.";
            return commandline_reject(session, name, cause.c_str());
        }
        if (rule->second == 'v' && !e.has_value) {
            print_log("commandline_check: option must have value");
            std::string cause = "The option --" + e.name + " needs a value: --" + e.name + "=VALUE or --" + e.name +
                                " VALUE.";
            return commandline_reject(session, name, cause.c_str());
        }
    }
    return 0;
}

// Null arguments pass with 0. Only a valued option whose name env_name_is_hidden accepts and that
// contains the uppercase "PASSWORD" is checked for a CR or LF; the first such option is rejected.
int commandline_check_passwords(session_t *session, session_t *cmdline)
{
    if (!session || !cmdline)
        return 0;
    for (const env_entry &e : env_entries(&cmdline->env)) {
        if (!e.has_value || !env_name_is_hidden(e.name.c_str()) || e.name.find("PASSWORD") == std::string::npos ||
            e.value.find_first_of("\r\n") == std::string::npos)
            continue;
        std::string cause = "The option --" + e.name + " holds a line break, which a password cannot hold.";
        return commandline_reject(session, e.name.c_str(), cause.c_str());
    }
    return 0;
}

// Each valued option goes through silent_entry_refusal and then silent_field_refusal, and an empty
// reason means it is accepted. The second call takes the canonical form from the first and may
// change it again. Valueless options skip both checks, and the first refusal is logged, printed
// and returns -1.
int commandline_check_values(session_t *session, session_t *cmdline)
{
    if (!cmdline)
        return 0;
    for (const env_entry &e : env_entries(&cmdline->env)) {
        std::string canonical;
        std::string why = e.has_value ? silent_entry_refusal(session, e.name, e.value, &canonical) : "";
        /* read as the field that keeps it reads it, in every run: an
           interactive one may never show that field */
        if (why.empty() && e.has_value)
            why = silent_field_refusal(session, e.name, canonical, &canonical);
        if (why.empty()) {
            /* every later comparison sees the word as the engine spells it */
            if (e.has_value && canonical != e.value)
                env_set_string(cmdline, e.name.c_str(), canonical.c_str());
            continue;
        }
        error("commandline_check: --%s: %s", e.name.c_str(), why.c_str());
        fprintf(stderr, "Error: the option --%s: %s; nothing is changed\n", e.name.c_str(), why.c_str());
        return -1;
    }
    return 0;
}

// The names come out of a std::map, so they are sorted and unique, and the empty name from an
// empty entry is left out. A missing or empty CMD_OPTS_DEF, a parse error or a failed allocation
// gives an empty list.
std::vector<std::string> commandline_option_names(session_t *session)
{
    std::map<std::string, char> rules;
    std::string text = env_string(session, "CMD_OPTS_DEF");
    std::vector<std::string> names;
    try {
        if (text.empty() || parse_option_rules(text.c_str(), rules) != 0)
            return names;
        for (const auto &rule : rules)
            if (!rule.first.empty())
                names.push_back(rule.first);
    } catch (const std::bad_alloc &) {
        names.clear();
    }
    return names;
}

// CMD_OPTS_DEF is parsed again on each call.
bool commandline_is_option(session_t *session, const std::string &name)
{
    const std::vector<std::string> names = commandline_option_names(session);
    return std::find(names.begin(), names.end(), name) != names.end();
}
