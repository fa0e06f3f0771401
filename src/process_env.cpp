/* Root's children get one environment, built once as the program starts,
   as a privileged program builds it: a PATH of the system's folders,
   root's HOME, a short list of what is kept, and nothing that makes a
   program load code, settings or words from a place another user could
   set: what it has not proven, it leaves out. */
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log.h"
#include "process.h"
#include "utils.h"

extern char **environ;

namespace {

/* the run's PATH once built (process_build_root_environment) */
bool g_built = false;
std::string g_path;

/* The system's folders, in this order: those of them that exist and that
   the walk trusts make the PATH of root's children. */
const char *const kSystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};

/* Kept as they are: the terminal, the proxies, who started the run, and
   names that only describe the machine. None of them names a place a
   program loads anything from. */
const char *const kKept[] = {"TERM",       "COLORTERM",   "COLUMNS",     "LINES",     "PWD",
                             "HOSTNAME",   "HOSTTYPE",    "OSTYPE",      "MACHTYPE",  "http_proxy",
                             "https_proxy", "ftp_proxy",  "no_proxy",    "all_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "FTP_PROXY",  "NO_PROXY",    "ALL_PROXY", "SUDO_USER",
                             "SUDO_UID",   "SUDO_GID",    "SUDO_COMMAND", "PKEXEC_UID"};

/* The graphical program's own: the display it draws on, and how large.
   The console program's children get none of them. */
const char *const kDisplay[] = {"DISPLAY",         "XAUTHORITY",          "WAYLAND_DISPLAY",
                                "XDG_SESSION_TYPE", "QT_SCALE_FACTOR",    "QT_SCREEN_SCALE_FACTORS",
                                "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI",
                                "QT_HASH_SEED"};

/* The platforms the graphical program may draw with as root, named bare:
   the given display (X or Wayland), or none at all. Any other, and any
   option after a colon, could open a socket or a device of its own (a VNC
   server with no password) or load what another user set. */
const char *const kPlatforms[] = {"xcb", "wayland", "wayland-egl", "offscreen", "minimal"};

/* Folders a program makes its own fresh files in: kept only when the folder
   exists and the walk trusts it (XDG_RUNTIME_DIR only for the graphical
   program, whose display may have its socket there). */
const char *const kFolders[] = {"TMPDIR", "XDG_RUNTIME_DIR"};

bool listed(const char *const *table, size_t n, const std::string &name)
{
    for (size_t i = 0; i < n; ++i)
        if (name == table[i])
            return true;
    return false;
}

/* Why the folder may not be used by root ("" when it may): it must exist
   (a missing one could be made later by whoever may write above it) and
   pass the walk. */
std::string folder_distrusted(const std::string &dir)
{
    if (dir.empty() || dir[0] != '/')
        return "it is not an absolute path";
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "it is no folder";
    return utils_root_distrusts(dir);
}

std::vector<std::string> split_colons(const std::string &text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t colon = text.find(':', from);
        out.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            return out;
        from = colon + 1;
    }
}

/* TZ names a zone, or a file of the system's zone folder; any other file
   is the caller's to choose, not root's. */
bool zone_is_plain(const std::string &tz)
{
    std::string name = !tz.empty() && tz[0] == ':' ? tz.substr(1) : tz;
    if (name.find("..") != std::string::npos)
        return false;
    return name.empty() || name[0] != '/' || name.compare(0, 20, "/usr/share/zoneinfo/") == 0;
}

/* The language: its value names a locale or a catalogue that the system
   keeps; one with a '/' names a file or folder of anyone's choosing, which
   a program would load its words (and their formats) from. */
bool is_language(const std::string &name)
{
    return name == "LANG" || name == "LANGUAGE" || name.compare(0, 3, "LC_") == 0;
}

/* What becomes of one inherited entry: kept, or left out with why (an
   empty why: not one the run keeps at all). */
bool keep_entry(const std::string &name, const std::string &value, bool graphical, std::string *why)
{
    if (listed(kKept, sizeof kKept / sizeof *kKept, name) ||
        (graphical && listed(kDisplay, sizeof kDisplay / sizeof *kDisplay, name)))
        return true;
    if (is_language(name)) {
        if (value.find('/') == std::string::npos)
            return true;
        *why = "it names a file or folder of its own to load the language from";
        return false;
    }
    if (name == "TZ") {
        if (zone_is_plain(value))
            return true;
        *why = "it names a file outside the system's zone folder";
        return false;
    }
    if (name == "BROWSER" || name == "DEFAULT_BROWSER") {
        /* a command: kept when its program is named by a path of root's */
        std::string program = value.substr(0, value.find(' '));
        struct stat st;
        if (!program.empty() && program[0] == '/' && stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            utils_root_distrusts(program).empty())
            return true;
        *why = "its program is not named by a path of root's own";
        return false;
    }
    if (name == "DPKG_ADMINDIR") {
        /* a database the prerequisite checks read: every entry proven */
        std::string distrusted = folder_distrusted(value);
        if (distrusted.empty())
            distrusted = utils_root_distrusts_within(value);
        if (distrusted.empty())
            return true;
        *why = value + ": " + distrusted;
        return false;
    }
    if (listed(kFolders, sizeof kFolders / sizeof *kFolders, name) && (graphical || name != "XDG_RUNTIME_DIR")) {
        std::string distrusted = folder_distrusted(value);
        if (distrusted.empty())
            return true;
        *why = (value.empty() ? std::string("an empty entry") : value) + ": " + distrusted;
        return false;
    }
    return false;
}

struct root_entry {
    std::string name = "root", home = "/root", shell = "/bin/sh";
};

root_entry root_from_user_database()
{
    root_entry out;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(0, &pw, buf.data(), buf.size(), &found) == 0 && found) {
        if (found->pw_name && *found->pw_name)
            out.name = found->pw_name;
        if (found->pw_dir && found->pw_dir[0] == '/')
            out.home = found->pw_dir;
        if (found->pw_shell && found->pw_shell[0] == '/')
            out.shell = found->pw_shell;
    }
    return out;
}

/* Why HOME may not be root's ("" when it may): the folder, and every entry
   directly in it (what a child reads there: a shell's profile, rpm's
   macros, wget's settings, a language's own packages, ...), must be root's
   own. */
std::string home_distrusted(const char *home)
{
    if (!home || !*home)
        return "it is not set";
    std::string why = folder_distrusted(home);
    return why.empty() ? utils_root_distrusts_within(home) : why;
}

} // namespace

std::string process_root_home(const std::string &home)
{
    /* the last HOME found root's own: the built one, checked once */
    static std::string trusted;
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    if (geteuid() != 0)
        return home;
    pthread_mutex_lock(&lock);
    bool known = !trusted.empty() && trusted == home;
    pthread_mutex_unlock(&lock);
    if (known)
        return home;
    std::string own = root_from_user_database().home;
    std::string why = home == own ? "" : home_distrusted(home.c_str());
    if (why.empty()) {
        pthread_mutex_lock(&lock);
        trusted = home;
        pthread_mutex_unlock(&lock);
        return home;
    }
    print_log("process: HOME %s is not root's own (%s): the program runs with HOME %s", home.c_str(), why.c_str(),
              own.c_str());
    return own;
}

std::vector<std::string> process_path_folders(void)
{
    std::string text;
    if (g_built) {
        text = g_path;
    } else {
        const char *path = getenv("PATH");
        text = path ? path : "/bin:/usr/bin";
    }
    std::vector<std::string> out;
    for (const std::string &dir : split_colons(text))
        if (!dir.empty() && dir[0] == '/')
            out.push_back(dir);
    return out;
}

namespace {

/* A line on standard error and in the log: what the run left out or
   replaced of what it was given, and why. */
void tell(const std::string &line)
{
    print_log("process: %s", line.c_str());
    fflush(stdout);
    fprintf(stderr, "Warning: %s\n", line.c_str());
    fflush(stderr);
}

/* Whether the graphical program may take the platform as root: a bare
   name of kPlatforms. */
bool platform_is_plain(const std::string &value)
{
    return listed(kPlatforms, sizeof kPlatforms / sizeof *kPlatforms, value);
}

} // namespace

void process_build_root_environment(bool graphical)
{
    if (geteuid() != 0)
        return;
    root_entry root = root_from_user_database();
    std::vector<std::string> kept;
    std::string left_out;
    const char *given_home = getenv("HOME");
    /* root's own home, as the user database names it, is root's */
    std::string home_why = given_home && root.home == given_home ? "" : home_distrusted(given_home);
    /* an unset HOME stays unset: the run's own default folders then need
       one given, as they say */
    std::string home = !given_home ? "" : home_why.empty() ? given_home : root.home;
    if (!home_why.empty() && given_home)
        tell("HOME " + std::string(given_home) + " is not root's own (" + home_why + "): the run's programs get HOME " + home);
    for (char **e = environ; e && *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (!eq)
            continue;
        std::string name(*e, (size_t)(eq - *e)), value(eq + 1);
        if (name == "PATH" || name == "HOME" || name == "SHELL" || name == "USER" || name == "LOGNAME")
            continue;
        std::string why;
        if (name == "QT_QPA_PLATFORM" && graphical && !value.empty()) {
            if (platform_is_plain(value)) {
                kept.push_back(*e);
                continue;
            }
            why = "as root the graphical installer draws only on the given display, with a bare platform name "
                  "(xcb, wayland, wayland-egl, offscreen or minimal)";
            tell("QT_QPA_PLATFORM=" + value + " is left out: " + why);
        } else if (keep_entry(name, value, graphical, &why)) {
            kept.push_back(*e);
            continue;
        }
        if (!why.empty())
            print_log("process: %s is left out of the run's environment: %s", name.c_str(), why.c_str());
        left_out += (left_out.empty() ? "" : " ") + name;
    }
    std::string path;
    for (const char *dir : kSystemFolders)
        if (folder_distrusted(dir).empty())
            path += (path.empty() ? "" : ":") + std::string(dir);
    clearenv();
    for (const std::string &entry : kept) {
        size_t eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    setenv("PATH", path.c_str(), 1);
    if (given_home)
        setenv("HOME", home.c_str(), 1);
    setenv("SHELL", root.shell.c_str(), 1);
    setenv("USER", root.name.c_str(), 1);
    setenv("LOGNAME", root.name.c_str(), 1);
    g_path = path;
    g_built = true;
    print_log("process: as root, the run's programs get PATH %s%s%s", path.c_str(),
              left_out.empty() ? "" : "; left out of their environment: ", left_out.c_str());
}
