/* Root's children get one environment, built once as the program starts,
   as a privileged program builds it: a PATH of the system's folders,
   root's HOME, and nothing that makes a program load or run code from a
   place another user could set. */
#include <pthread.h>
#include <pwd.h>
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

/* Kept as they are: the language, the terminal, the display, the proxies,
   who started the run, and names that only describe the machine. None of
   them names a place a program loads code from. */
const char *const kKept[] = {"LANG", "LANGUAGE", "TERM", "COLORTERM", "COLUMNS", "LINES", "DISPLAY",
                             "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "PWD", "HOSTNAME",
                             "HOSTTYPE", "OSTYPE", "MACHTYPE", "http_proxy", "https_proxy", "ftp_proxy",
                             "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "NO_PROXY",
                             "ALL_PROXY", "SUDO_USER", "SUDO_UID", "SUDO_GID", "SUDO_COMMAND", "PKEXEC_UID",
                             /* how the graphical program draws: a platform is loaded only from the
                                system's plug-in folder once the folder variables below are checked */
                             "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI",
                             "QT_HASH_SEED"};

/* Kept only when each folder they name (':' between them) exists and the
   walk trusts it: a program loads code, or makes files, there. */
const char *const kFolderLists[] = {"LD_LIBRARY_PATH", "QT_PLUGIN_PATH",  "QT_QPA_PLATFORM_PLUGIN_PATH",
                                    "QML_IMPORT_PATH", "QML2_IMPORT_PATH", "XDG_RUNTIME_DIR",
                                    "TMPDIR",          "DPKG_ADMINDIR",   "SSL_CERT_DIR"};

/* Kept only when the file they name exists and the walk trusts it: a
   program's settings, which can name code or what it trusts. */
const char *const kFiles[] = {"WGETRC", "SSL_CERT_FILE"};

/* The files in HOME that the run's children read and that can run code:
   a HOME is kept only when these too are root's own. */
const char *const kHomeFiles[] = {".rpmmacros", ".rpmrc", ".popt", ".wgetrc", ".curlrc", ".netrc",
                                  ".profile", ".bashrc", ".bash_profile", ".bash_login", ".shrc"};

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

/* What becomes of one inherited entry: kept, or left out with why. */
bool keep_entry(const std::string &name, const std::string &value, std::string *why)
{
    if (listed(kKept, sizeof kKept / sizeof *kKept, name) || name.compare(0, 3, "LC_") == 0)
        return true;
    if (name == "TZ") {
        if (zone_is_plain(value))
            return true;
        *why = "it names a file outside the system's zone folder";
        return false;
    }
    if (listed(kFiles, sizeof kFiles / sizeof *kFiles, name)) {
        struct stat st;
        std::string distrusted = value.empty() || value[0] != '/' ? "it is not an absolute path"
                                 : stat(value.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                                     ? "it names no file"
                                     : utils_root_distrusts(value);
        if (distrusted.empty())
            return true;
        *why = value + ": " + distrusted;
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
    if (listed(kFolderLists, sizeof kFolderLists / sizeof *kFolderLists, name)) {
        for (const std::string &dir : split_colons(value)) {
            std::string distrusted = folder_distrusted(dir);
            if (!distrusted.empty()) {
                *why = (dir.empty() ? std::string("an empty entry") : dir) + ": " + distrusted;
                return false;
            }
        }
        return true;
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

/* Why HOME may not be root's ("" when it may): the folder and the files
   there that a child reads and that can run code must be root's own. */
std::string home_distrusted(const char *home)
{
    if (!home || !*home)
        return "it is not set";
    std::string why = folder_distrusted(home);
    for (const char *file : kHomeFiles)
        if (why.empty())
            why = utils_root_distrusts(std::string(home) + "/" + file);
    return why;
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
    std::string why = home_distrusted(home.c_str());
    if (why.empty()) {
        pthread_mutex_lock(&lock);
        trusted = home;
        pthread_mutex_unlock(&lock);
        return home;
    }
    std::string own = root_from_user_database().home;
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

void process_build_root_environment(void)
{
    if (geteuid() != 0)
        return;
    root_entry root = root_from_user_database();
    std::vector<std::string> kept;
    std::string left_out;
    const char *given_home = getenv("HOME");
    std::string home_why = home_distrusted(given_home);
    /* an unset HOME stays unset: the run's own default folders then need
       one given, as they say */
    std::string home = !given_home ? "" : home_why.empty() ? given_home : root.home;
    if (!home_why.empty() && given_home)
        print_log("process: HOME %s is not root's own (%s): the run's programs get HOME %s", given_home,
                  home_why.c_str(), home.c_str());
    for (char **e = environ; e && *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (!eq)
            continue;
        std::string name(*e, (size_t)(eq - *e)), value(eq + 1);
        if (name == "PATH" || name == "HOME" || name == "SHELL" || name == "USER" || name == "LOGNAME")
            continue;
        std::string why;
        if (keep_entry(name, value, &why)) {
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
