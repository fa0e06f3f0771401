/*
 * Fills a session's properties from the process environment, the program's path, the user and
 * machine identity and the package's product.ini, then attaches the store's cabs.
 * init_configuration runs these steps in a fixed order: version and exit-code properties, the
 * listed environment variables, then set_paths, set_identity and read_product_ini. It stops with
 * -1 at the first path or product.ini failure. Each value product.ini gives is also kept in a
 * process-wide map that configuration_package_value reads. Further entry points make a private
 * temporary folder, tell whether the real user is root, and write chosen properties out as shell
 * assignments.
 */
#include "configuration.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <libgen.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <new>
#include <map>
#include <string>

#include "env.h"
#include "file.h"
#include "log.h"
#include "process.h"
#include "rask/startup.h"
#include "rask/store.h"
#include "startup.h"
#include "utils.h"

// __DATE__ and __TIME__ come from the preprocessor, so the text names the build's moment;
// configuration_version_text and ENGINE_VERSION both use this one array.
static const char kVersionText[] = "Package id: l_rask_p_2.3.0.076, built " __DATE__ " " __TIME__;

/* SHELL appears twice on purpose: the table is the documented one. */
static const char *const envs[] = {
    "BASH",     "BASH_VERSION", "HOME",     "SHELL",     "PWD",     "PATH",       "OSTYPE",
    "LOGNAME",  "MACHTYPE",     "SHELL",    "MANPATH",   "HOSTTYPE", "HOSTNAME",  "TERM",
    "LD_LIBRARY_PATH", "DISPLAY", "XAUTHORITY", "http_proxy", "https_proxy",
};

const char *configuration_version_text(void)
{
    return kVersionText;
}

// The log gets the text env_loggable_value makes from the name, the value and its length, while
// the session always gets the value itself unchanged.
static void set_logged(session_t *session, const char *name, const char *value, const char *format)
{
    print_log(format, name, env_loggable_value(name, value, (int)strlen(value)).c_str());
    env_set_string(session, name, value);
}

namespace {
/* the package's own values, kept as product.ini gave them */
std::map<std::string, std::string> g_package_values;
} // namespace

// Reads only the map filled by configuration_parse_product_ini, so later changes to the same
// property in the session never show here.
bool configuration_package_value(const char *name, std::string *value)
{
    return utils_kept_value(g_package_values, name, value);
}

// Lines end at '\n', and a last line without one is still read; empty lines and lines starting
// with '#' are skipped. Example "A==B=C": name_from 0 and name_end 1 give name "A", value_from
// skips both '=' to 3, value_end is 4, so the value is "B" and "=C" is dropped.
int configuration_parse_product_ini(session_t *session, const char *text)
{
    const char *line = text;
    while (line && *line) {
        const char *end = strchr(line, '\n');
        std::string current = end ? std::string(line, (size_t)(end - line)) : std::string(line);
        line = end ? end + 1 : nullptr;
        if (current.empty() || current[0] == '#')
            continue;
        /* strtok on '=': leading '=' skipped, the value is the next run */
        size_t name_from = current.find_first_not_of('=');
        // A line made only of '=' ends the whole parse with -1; properties set by earlier lines
        // stay set.
        if (name_from == std::string::npos) {
            error("load_product_info: can not read name of the property");
            return -1;
        }
        size_t name_end = current.find('=', name_from);
        std::string name = current.substr(name_from, name_end == std::string::npos ? std::string::npos
                                                                                  : name_end - name_from);
        size_t value_from = name_end == std::string::npos ? std::string::npos
                                                          : current.find_first_not_of('=', name_end);
        // A name with no value ("NAME" or "NAME===") is logged as an error, set to an empty
        // property and not kept in the package map; parsing goes on with the next line.
        if (value_from == std::string::npos) {
            error("load_product_info: can not read value of the property");
            env_set_string(session, name.c_str(), "");
            continue;
        }
        size_t value_end = current.find('=', value_from);
        std::string value = current.substr(value_from, value_end == std::string::npos ? std::string::npos
                                                                                      : value_end - value_from);
        // A repeated name overwrites both the session property and the kept value, so the last
        // line wins.
        set_logged(session, name.c_str(), value.c_str(), "load_product_info: set property '%s' with value '%s'");
        g_package_values[name] = value;
    }
    return 0;
}

static int read_product_ini(session_t *session)
{
    if (store_file_exists(&session->cab, "_internal_", "product.ini") != 1) {
        error("load_product_info: can not find product.ini in store");
        return -1;
    }
    print_log("load_product_info: load product.ini file");
    char *content = nullptr;
    int length = 0;
    // A failed read and a missing buffer both count as failure; content is freed on every path,
    // including this one where it may be null.
    if (store_file_get_content(&session->cab, "_internal_", "product.ini", &content, &length, nullptr) < 0 ||
        !content) {
        free(content);
        error("load_product_info: can not load product.ini");
        return -1;
    }
    int rc;
    try {
        // Running out of memory while parsing ends the process rather than returning an error.
        rc = configuration_parse_product_ini(session, content);
    } catch (const std::bad_alloc &) {
        die(1, "load_product_info: out of memory");
    }
    free(content);
    return rc;
}

int load_product_info(session_t *session)
{
    if (!session) {
        error("load_product_info: session is null");
        return -1;
    }
    return read_product_ini(session);
}

// Both libc calls may write into the text they get, so each works on its own copy; __xpg_basename
// is the POSIX form of basename.
static std::string posix_basename(const std::string &path)
{
    std::string copy = path;
    return std::string(__xpg_basename(&copy[0]));
}

static std::string posix_dirname(const std::string &path)
{
    std::string copy = path;
    return std::string(dirname(&copy[0]));
}

// SCRIPT_NAME must be set. ENGINE_BINARY is its last component and ENGINE_DIR its folder, prefixed
// with the working folder when the name is relative. Example: "bin/run" started in /opt gives
// ENGINE_BINARY "run" and ENGINE_DIR "/opt/bin"; a bare "run" gives "/opt/.".
static int set_paths(session_t *session)
{
    char *script = env_get_string(session, "SCRIPT_NAME");
    if (!script) {
        error("init_configuration: %s is empty", "SCRIPT_NAME");
        return -1;
    }
    std::string script_name = script;
    free(script);
    std::string binary = posix_basename(script_name);
    env_set_string(session, "ENGINE_BINARY", binary.c_str());
    print_log("init_configuration: ENGINE_BINARY=%s", binary.c_str());

    /* the folder a relative program name was found from: the working
       folder itself, never what PWD claims (anyone who starts the program
       can set it, and the run would take its files from there) */
    std::string cwd;
    if (script_name.empty() || script_name[0] != '/') {
        char buf[PATH_MAX];
        // getcwd fails when the working folder no longer exists or its path does not fit PATH_MAX;
        // the whole configuration then fails.
        if (!getcwd(buf, sizeof buf)) {
            error("init_configuration: can not define current work dir");
            return -1;
        }
        cwd = buf;
    }

    env_set_string(session, "RASK_PID", std::to_string((long)getpid()).c_str());

    std::string engine_dir;
    if (!script_name.empty() && script_name[0] == '/')
        engine_dir = posix_dirname(script_name);
    else
        engine_dir = cwd + "/" + posix_dirname(script_name);
    env_set_string(session, "ENGINE_DIR", engine_dir.c_str());
    print_log("init_configuration: ENGINE_DIR=%s", engine_dir.c_str());
    return 0;
}

// The effective uid decides EUID and USER; USER falls back to the USER environment variable when
// the password database has no entry, and is left unset when both fail. When uname fails, machine
// stays "" and ARCH ends up KA32.
static void set_identity(session_t *session)
{
    uid_t euid = geteuid();
    env_set_string(session, "EUID", std::to_string((unsigned long)euid).c_str());
    struct passwd pw;
    struct passwd *found = nullptr;
    // A password entry larger than this buffer makes getpwuid_r fail, and the environment fallback
    // is used.
    char buf[16384];
    if (getpwuid_r(euid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        env_set_string(session, "USER", found->pw_name);
    else if (const char *user = getenv("USER"))
        env_set_string(session, "USER", user);

    struct utsname un;
    const char *machine = "";
    if (uname(&un) == 0) {
        env_set_string(session, "HOST", un.nodename);
        print_log("init_configuration: uname -a: %s %s %s %s %s", un.sysname, un.nodename, un.release,
                  un.version, un.machine);
        machine = un.machine;
    }
    if (strcmp(machine, "x86_64") == 0) {
        env_set_string(session, "ARCH", "KORVA64");
        print_log("init_configuration: set %s to KORVA64", "ARCH");
    } else if (strcmp(machine, "ka64") == 0) {
        env_set_string(session, "ARCH", "KA64");
        print_log("init_configuration: set %s to KA64", "ARCH");
    } else {
        env_set_string(session, "ARCH", "KA32");
        print_log("init_configuration: set %s to KA32", "ARCH");
    }
}

// Returns -1 for a null session, at a path failure or at a product.ini failure, in which case the
// cabs are never attached; otherwise the result of store_attach_cabs. Running out of memory in any
// step ends the process.
int init_configuration(session_t *session)
{
    print_log("init_configuration: started");
    if (!session) {
        error("init_configuration: session is NULL");
        return -1;
    }
    try {
        print_log("init_configuration: ENGINE_VERSION %s", kVersionText);
        env_set_string(session, "ENGINE_VERSION", kVersionText);
        env_set_string(session, "RASK_EXIT_CODE_SUCCESS", RASK_EXIT_CODE_SUCCESS);
        env_set_string(session, "RASK_EXIT_CODE_RUN_GUI_FAILED", RASK_EXIT_CODE_RUN_GUI_FAILED);
        env_set_string(session, "RASK_EXIT_CODE_ERROR", RASK_EXIT_CODE_ERROR);
        env_set_string(session, "RASK_EXIT_CODE_WARNING", RASK_EXIT_CODE_WARNING);
        env_set_string(session, "RASK_EXIT_CODE_STOPPED", RASK_EXIT_CODE_STOPPED);

        // An absent variable is still set, through env_set with a null value and length -1,
        // instead of being left as it was.
        for (const char *name : envs) {
            const char *value = getenv(name);
            if (value) {
                set_logged(session, name, value, "init_configuration: save environment %s=%s");
            } else {
                print_log("init_configuration: environment var %s is absent", name);
                env_set(session, name, nullptr, -1);
            }
        }

        if (set_paths(session) != 0)
            return -1;
        set_identity(session);
        // product.ini is read after the identity and path steps, so its lines are set later than
        // ARCH, USER or ENGINE_DIR.
        if (read_product_ini(session) != 0)
            return -1;
    } catch (const std::bad_alloc &) {
        die(1, "init_configuration: out of memory");
    }

    print_log("init_configuration: check attached cabs");
    // A cab failure is reported through the return value only; everything configured above stays
    // in the session.
    int rc = store_attach_cabs(session);
    if (rc != 0)
        error("init_configuration: some of the configuration plugins failed.");
    print_log("init_configuration: finished");
    return rc;
}

// The folder goes under the tmp_dir property, or /tmp when it is unset, as "install." plus a
// random name with mode 0700. Only EEXIST leads to another try: attempts 0 to 101, so at most 102
// names, then -1. On success TEMP_FOLDER is set and startup is told of the folder.
int configuration_create_tempfolder(session_t *session)
{
    if (!session) {
        error("configuration_create_tempfolder: session is null");
        return -1;
    }
    char *base = env_get_string(session, "tmp_dir");
    std::string folder = base ? base : "/tmp", templ;
    free(base);
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (file_random_name("install.", &name) == 0 &&
            utils_folder_make(folder + "/" + name, 0700, UTILS_FOLDER_SHARED) == 0) {
            templ = folder + "/" + name;
            break;
        }
        if (errno != EEXIST || attempt > 100) {
            error("configuration_create_tempfoler: mkdtemp failed to create %s/install.*: %s", folder.c_str(),
                  strerror(errno));
            return -1;
        }
    }
    env_set_string(session, "TEMP_FOLDER", templ.c_str());
    startup_note_temp_folder_made(templ.c_str());
    print_log("configuration_create_tempfoler: temp folder set to %s", templ.c_str());
    return 0;
}

// Tests the real uid, not the effective one; a null session counts as not root.
int user_is_root(session_t *session)
{
    if (!session) {
        error("user_is_root: session is null");
        return 0;
    }
    if (getuid() == 0) {
        print_log("user_is_root: user is root");
        return 1;
    }
    print_log("user_is_root: user is not root");
    return 0;
}

/* "ZE_" + id must be a shell variable name, or sourcing the export would run
   something else than an assignment. */
static bool id_is_shell_name(const std::string &id)
{
    // Only ASCII letters, digits and '_' pass; an empty id passes too, because "ZE_" alone is
    // still a valid name.
    for (char c : id)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Ids are split on ';': "a;;b" gives "a", "" and "b", while a trailing ';' adds no empty id. A
// skipped id is only reported, so the result is always 0. Each value is expanded with
// expand_operand, single-quoted and written as "ZE_<id>=<quoted>" followed by a blank line; a
// missing property is written as the quote of an empty text.
int configuration_write_strings(session_t *session, const char *ids, FILE *out)
{
    std::string list = ids;
    size_t from = 0;
    while (from < list.size()) {
        size_t semi = list.find(';', from);
        std::string id = list.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        from = semi == std::string::npos ? list.size() : semi + 1;
        if (id.size() > 1023) {
            error("configuration_get_strings: string id is longer than 1023 characters, skipped");
            continue;
        }
        if (!id_is_shell_name(id)) {
            error("configuration_get_strings: string id '%s' is not a shell name, skipped", id.c_str());
            continue;
        }
        char *value = env_get_string(session, id.c_str());
        char *expanded = value ? expand_operand(session, value) : nullptr;
        /* single quotes keep every byte in sh, bash and dash; no text can
           end them early, unlike a here-document's delimiter line */
        std::string quoted = process_shell_quote(expanded ? expanded : "");
        free(expanded);
        free(value);
        fprintf(out, "ZE_%s=%s\n\n", id.c_str(), quoted.c_str());
    }
    return 0;
}

// string_ids is required. When __get_string__ is set, the output goes to that file, created or
// truncated with mode 0666 before the umask; otherwise it goes to stdout, which is flushed but not
// closed.
int configuration_get_strings(session_t *session)
{
    if (!session) {
        error("configuration_get_strings: session is null");
        return -1;
    }
    char *ids = env_get_string(session, "string_ids");
    if (!ids) {
        error("configuration_get_strings: list of the required strings is null");
        return -1;
    }
    char *target = env_get_string(session, "__get_string__");
    FILE *out = stdout;
    if (target) {
        int fd = utils_file_open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666, UTILS_FOLDER_SHARED, nullptr);
        out = fd >= 0 ? fdopen(fd, "w") : nullptr;
        // When fdopen fails the descriptor has no stream to own it, so it is closed here;
        // otherwise fclose below closes both.
        if (fd >= 0 && !out)
            close(fd);
        free(target);
        if (!out) {
            error("configuration_get_strings: could not open output file");
            free(ids);
            return -1;
        }
    }
    int rc;
    try {
        rc = configuration_write_strings(session, ids, out);
    } catch (const std::bad_alloc &) {
        die(1, "configuration_get_strings: out of memory");
    }
    free(ids);
    if (out != stdout)
        fclose(out);
    else
        fflush(stdout);
    return rc;
}
