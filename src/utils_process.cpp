/*
 * Gathers the program's file system and process helpers: tests on paths, path building and
 * resolution, whole-file and line reading, removal of folder trees, checks on folders a run must
 * never remove, temporary folders removed at exit, and running child programs. Most helpers report
 * failure through die, error or warn instead of returning detail, so many callers never see a
 * failure return. Every tree removal goes through walk_dir, which works on descriptors opened
 * without following links and always closes the descriptor it is given. Temporary folders are
 * pushed on a process-wide stack by temp_dir_handler and removed by an exit handler that it
 * registers once. Child programs are all started through process_run, and each caller reads its
 * own mix of wait status, exec errno and captured output.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <set>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "process.h"
#include "utils.h"

/* ---- tests on paths ----------------------------------------------------- */

int exists(const char *path)
{
    struct stat st;
    // Any stat failure, a missing file included, gives 0, and so does a null path; stat follows
    // links, so a link to an existing target counts.
    return path && stat(path, &st) == 0 ? 1 : 0;
}

int is_file(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int is_dir(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

/* Opens for writing without truncating or blocking, and closes again. */
static int can_open_for_writing(const char *path)
{
    // trust: only tells whether a file can be written; nothing is read or run
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

int is_writable(const char *path)
{
    RASK_ASSERT(path != nullptr, "path != ((void *)0)");
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return can_open_for_writing(path);
    return (st.st_mode & S_IWUSR) ? 1 : 0;
}

int can_overwrite_if_exists(const char *path)
{
    RASK_ASSERT(path != nullptr, "path != ((void *)0)");
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 1;
    return can_open_for_writing(path);
}

long long file_size(const char *path)
{
    RASK_ASSERT(path != nullptr, "path != ((void *)0)");
    struct stat st;
    if (stat(path, &st) != 0)
        die(1, "Can't stat file \"%s\": %s\n", path, strerror(errno));
    return (long long)st.st_size;
}

char *get_cwd(void)
{
    size_t size = 4096;
    for (;;) {
        char *buf = static_cast<char *>(get_memory(size));
        if (getcwd(buf, size))
            return buf;
        int err = errno;
        free(buf);
        if (err != ERANGE)
            die(1, "Can't get working directory: %s\n", strerror(err));
        size *= 2;
    }
}

std::string utils_absolute_path(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE)
            return "";
        buf.resize(buf.size() * 2);
    }
    std::string out = buf.data();
    size_t from = 0;
    // The bound is inclusive so that a path ending in a slash still yields its final empty part
    // and the loop ends at npos.
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (!part.empty() && part != ".")
            out += (out == "/" ? "" : "/") + part;
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    if (!path.empty() && path.back() == '/' && out.back() != '/')
        out += '/';
    return out;
}

std::string utils_resolved_path(const std::string &path)
{
    std::string abs = utils_absolute_path(path);
    if (abs.empty())
        abs = "./" + path;
    std::vector<std::string> parts;
    // Index 1 skips the leading slash of the absolute form.
    size_t from = 1;
    while (from <= abs.size()) {
        size_t slash = abs.find('/', from);
        std::string part = abs.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    // Counts keep down from all parts to none; keep 0 tries "/" itself, which always resolves on a
    // normal system, so the fallback return below is rarely reached.
    for (size_t keep = parts.size() + 1; keep-- > 0;) {
        std::string head;
        for (size_t i = 0; i < keep; ++i)
            head += "/" + parts[i];
        // trust: the resolution for a run that is not root's, and for comparisons; root's paths resolve through utils_root_distrusts
        char *real = realpath(head.empty() ? "/" : head.c_str(), nullptr);
        if (!real)
            continue;
        // A resolved root becomes "" so that appending "/part" does not give a double slash; an
        // empty result is turned back into "/".
        std::string out = strcmp(real, "/") == 0 ? "" : real;
        free(real);
        for (size_t i = keep; i < parts.size(); ++i)
            out += "/" + parts[i];
        return out.empty() ? "/" : out;
    }
    return abs;
}

bool utils_kept_value(const std::map<std::string, std::string> &values, const char *name, std::string *value)
{
    auto it = values.find(name);
    if (it == values.end())
        return false;
    *value = it->second;
    return true;
}

bool utils_same_folder(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return utils_resolved_path(a) == utils_resolved_path(b);
}

std::string utils_some_of(const std::vector<std::string> &names, const char *between)
{
    std::string out;
    const size_t shown = 3;
    for (size_t i = 0; i < names.size() && i < shown; ++i)
        out += (i ? between : "") + names[i];
    if (names.size() > shown)
        out += " and " + std::to_string(names.size() - shown) + " more";
    return out;
}

int change_dir(const char *path)
{
    if (!path || chdir(path) != 0)
        die(1, "Can't change dir to \"%s\": %s\n", path ? path : "(null)", path ? strerror(errno) : strerror(EINVAL));
    return 0;
}

/* ---- whole files and lines ---------------------------------------------- */

static const long long LARGEST_WHOLE_FILE = 1073741824LL;

char *get_file2(const char *path, int quiet)
{
    RASK_ASSERT(path != nullptr, "path != ((void *)0)");
    // trust: the exported reader: string tables (checked by their caller), the download description (its folder checked by the online run), the agreement and the system release file (only shown or compared)
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!quiet)
            error("Can't read file \"%s\": %s\n", path, strerror(errno));
        return nullptr;
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || end > LARGEST_WHOLE_FILE || lseek(fd, 0, SEEK_SET) != 0) {
        if (!quiet)
            error("Can't read file \"%s\": %s\n", path, end > LARGEST_WHOLE_FILE ? "File too big" : strerror(errno));
        close(fd);
        return nullptr;
    }
    size_t size = (size_t)end;
    char *buf = static_cast<char *>(get_memory(size + 1));
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (!quiet)
                error("Can't read file \"%s\": %s\n", path, strerror(errno));
            free(buf);
            close(fd);
            return nullptr;
        }
        if (n == 0)
            break; /* the file shrank meanwhile */
        got += (size_t)n;
    }
    buf[got] = '\0';
    if (close(fd) != 0) {
        if (!quiet)
            error("Can't read file \"%s\": %s\n", path, strerror(errno));
        free(buf);
        return nullptr;
    }
    return buf;
}

char *get_file(const char *path)
{
    return get_file2(path, 0);
}

int write_file(const char *path, const char *text)
{
    const char *shown = path ? path : "(null)";
    if (!path || !text)
        die(1, "Can't write file \"%s\": %s\n", shown, strerror(EINVAL));
    int fd = utils_file_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, UTILS_FOLDER_SHARED, nullptr);
    if (fd < 0)
        die(1, "Can't write file \"%s\": %s\n", path, strerror(errno));
    // errno is saved before close, which could overwrite it before the message is built.
    if (!file_write_all(fd, text, strlen(text))) {
        int err = errno;
        close(fd);
        die(1, "Can't write file \"%s\": %s\n", path, strerror(err));
    }
    if (close(fd) != 0)
        die(1, "Can't write file \"%s\": %s\n", path, strerror(errno));
    return 0;
}

char *get_user_home(const char *name)
{
    RASK_ASSERT(name, "name");
    if (!*name) {
        const char *home = getenv("HOME");
        return home ? strdup(home) : nullptr;
    }
    /* a copy, so that every result of the module belongs to the caller */
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    for (;;) {
        int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 22)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        break;
    }
    return found && found->pw_dir ? strdup(found->pw_dir) : nullptr;
}

char *interpret_special_symbols(char *line)
{
    RASK_ASSERT(line, "line");
    std::string copy = line;
    // Only one trailing line end character is dropped, and only for the test and the name; the
    // rest of line is appended from the original below.
    if (!copy.empty() && (copy.back() == '\n' || copy.back() == '\r'))
        copy.pop_back();
    if (copy.empty() || copy[0] != '~')
        return line;
    size_t slash = copy.find('/');
    // "~/x" gives an empty name, so the current user's $HOME is used; "~bob/x" gives "bob".
    std::string name = copy.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    char *home = get_user_home(name.c_str());
    if (!home)
        return strdup(line);
    std::string out = home;
    free(home);
    if (slash != std::string::npos)
        out += line + slash; /* the rest, line end included */
    else
        out += "\n";
    char *result = strdup(out.c_str());
    if (!result)
        die(1, "Can't allocate memory\n");
    return result;
}

char *get_line(FILE *file)
{
    if (!file)
        return nullptr;
    std::string line;
    char piece[4096];
    bool ended = false;
    for (;;) {
        if (!fgets(piece, sizeof piece, file)) {
            if (ferror(file))
                die(1, "Error reading file\n");
            break;
        }
        line += piece;
        if (!line.empty() && line.back() == '\n') {
            ended = true;
            break;
        }
    }
    if (line.empty())
        return nullptr;
    // An unended last line is returned raw, without tilde expansion or any stripping.
    if (!ended) {
        /* a last line without a line feed is given as it stands */
        char *out = strdup(line.c_str());
        if (!out)
            die(1, "Can't allocate memory\n");
        return out;
    }
    char *raw = strdup(line.c_str());
    if (!raw)
        die(1, "Can't allocate memory\n");
    char *expanded = interpret_special_symbols(raw);
    if (expanded != raw)
        free(raw);
    size_t len = strlen(expanded);
    // Only the line feed is stripped; a carriage return before it stays in the line.
    if (len && expanded[len - 1] == '\n')
        expanded[len - 1] = '\0';
    return expanded;
}

/* ---- removing ----------------------------------------------------------- */

int remove_file(const char *path, int tolerate_missing)
{
    if (!path) {
        error("%s: path is null", "remove_file");
        return -1;
    }
    if (utils_file_remove(path, UTILS_FOLDER_SHARED, false) == 0 || (errno == ENOENT && tolerate_missing))
        return 0;
    error("Can't delete file \"%s\": %s\n", path, strerror(errno));
    return -1;
}

namespace {

enum walk_mode {
    WALK_QUIET,      /* remove everything, ignore every failure */
    WALK_LOGGED,     /* remove everything, log files that stay */
    WALK_REMOVE,     /* as WALK_LOGGED, and die for folders that stay */
    WALK_ONLY_EMPTY, /* remove only folders that end up empty */
};

[[noreturn]] void folder_fatal(const std::string &path, int err)
{
    die(1, "Can't delete directory \"%s\": %s\n", path.c_str(), strerror(err));
}

/* Empties (or, for WALK_ONLY_EMPTY, prunes) the folder open at dirfd, which
   the walk owns. Every entry is opened relative to its parent with
   O_NOFOLLOW, so a link is removed as a link and a link swapped in mid-walk
   is never entered. Folders are read whole and closed before descending, so
   one descriptor per level stays open. Returns 0, or -1 when something
   stayed behind; -2 when a folder could not be opened or read (the errno is
   kept). Names in keep (given for the top folder only) stay untouched. */
int walk_dir(int dirfd, const std::string &path, walk_mode mode, const std::set<std::string> *keep = nullptr)
{
    std::vector<std::string> names;
    {
        // A duplicate is listed because fdopendir takes over its descriptor and closedir closes
        // it, while dirfd must stay open for the *at calls below.
        int listfd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
        // trust: the folder the removal walk opened without following a link
        DIR *dir = listfd >= 0 ? fdopendir(listfd) : nullptr;
        if (!dir) {
            int err = errno;
            if (listfd >= 0)
                close(listfd);
            close(dirfd);
            errno = err;
            return -2;
        }
        // errno is cleared first so that a null from readdir can be told apart as end of folder or
        // read error.
        errno = 0;
        while (struct dirent *e = readdir(dir)) {
            // All names are gathered before anything is removed, so removal never runs while the
            // folder stream is being read.
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && (!keep || !keep->count(e->d_name)))
                names.emplace_back(e->d_name);
        }
        int read_err = errno;
        if (closedir(dir) != 0 || read_err) {
            int err = read_err ? read_err : errno;
            close(dirfd);
            errno = err;
            return -2;
        }
    }
    int rc = 0;
    for (const std::string &name : names) {
        std::string full = path + "/" + name;
        struct stat st;
        // An entry that vanished meanwhile counts as gone; any other stat failure marks the folder
        // as left incomplete.
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                rc = -1;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // In WALK_ONLY_EMPTY any non-folder is left in place, which later makes its parent's
            // removal fail, so only folders that end up empty go.
            if (mode == WALK_ONLY_EMPTY) {
                rc = -1;
                continue;
            }
            // trust: below the descriptor the removal walk opened
            if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
                if (mode == WALK_REMOVE || mode == WALK_LOGGED)
                    error("Can't delete file \"%s\": %s\n", full.c_str(), strerror(errno));
                rc = -1;
            }
            continue;
        }
        // trust: below the descriptor the removal walk opened, never following a link
        int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The recursive call owns and closes sub on every path; no keep set is passed down, so
        // keep applies only at the top.
        int sub_rc = sub < 0 ? -2 : walk_dir(sub, full, mode);
        // A subfolder that cannot be opened or read ends the process in WALK_REMOVE, aborts the
        // whole walk with -2 in WALK_ONLY_EMPTY, and otherwise only counts as left behind.
        if (sub_rc == -2) {
            if (mode == WALK_REMOVE) {
                int err = errno;
                close(dirfd);
                folder_fatal(full, err);
            }
            if (mode == WALK_ONLY_EMPTY) {
                int err = errno;
                close(dirfd);
                errno = err;
                return -2;
            }
            rc = -1;
            continue;
        }
        // trust: below the descriptor the removal walk opened
        if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            if (mode == WALK_REMOVE) {
                int err = errno;
                close(dirfd);
                folder_fatal(full, err);
            }
            rc = -1;
        }
    }
    close(dirfd);
    return rc;
}

int open_top(const char *path)
{
    // trust: the top of a removal walk, never following a link
    return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

int remove_tree_nofollow(const char *path)
{
    if (!path || !*path)
        return -1;
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return utils_file_remove(path, UTILS_FOLDER_SHARED, false);
    int fd = open_top(path);
    if (fd < 0)
        return -1;
    int rc = walk_dir(fd, path, WALK_QUIET) == 0 ? 0 : -1;
    if (utils_folder_remove(path, UTILS_FOLDER_SHARED) != 0)
        rc = -1;
    return rc;
}

int utils_empty_folder_except(const char *path, const std::set<std::string> &keep, bool strict)
{
    int fd = path ? open_top(path) : -1;
    if (fd < 0) {
        if (strict)
            folder_fatal(path ? path : "(null)", path ? errno : EINVAL);
        return -1;
    }
    int rc = walk_dir(fd, path, strict ? WALK_REMOVE : WALK_QUIET, &keep);
    if (rc == -2 && strict)
        folder_fatal(path, errno);
    return rc == 0 ? 0 : -1;
}

int remove_dir(const char *path)
{
    if (!path)
        die(1, "Can't delete directory \"%s\": %s\n", "(null)", strerror(EINVAL));
    int fd = open_top(path);
    if (fd < 0)
        folder_fatal(path, errno);
    if (walk_dir(fd, path, WALK_REMOVE) == -2)
        folder_fatal(path, errno);
    if (utils_folder_remove(path, UTILS_FOLDER_SHARED) != 0)
        folder_fatal(path, errno);
    return 0;
}

int remove_dir_if_empty(const char *path)
{
    if (!path) {
        error("remove_dir_if_empty: can't delete directory \"%s\": %s\n", "(null)", strerror(EINVAL));
        return -1;
    }
    int fd = open_top(path);
    if (fd < 0 || walk_dir(fd, path, WALK_ONLY_EMPTY) == -2) {
        error("remove_dir_if_empty: can't delete directory \"%s\": %s\n", path, strerror(errno));
        return -1;
    }
    return utils_folder_remove(path, UTILS_FOLDER_SHARED);
}

/* ---- folders a run must never remove ------------------------------------ */

namespace {

/* The text itself, or its resolved form when it exists. */
std::string resolved_or_as_is(const char *path)
{
    // trust: only compared with the folders a run must never remove
    char *real = realpath(path, nullptr);
    // Trailing slashes are trimmed, keeping "/" itself, so the text compares equal to realpath
    // results.
    std::string out = real ? real : path;
    free(real);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

/* The home folders of the effective user: $HOME and the user database's. */
std::vector<std::string> own_homes()
{
    // Both entries may be the same folder; duplicates do no harm to the comparisons that use the
    // list.
    std::vector<std::string> homes;
    const char *env_home = getenv("HOME");
    if (env_home && *env_home)
        homes.push_back(resolved_or_as_is(env_home));
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    // Grows the buffer up to 4 MiB while the lookup reports ERANGE; a lookup that fails otherwise
    // just leaves found null.
    while (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 22))
        buf.resize(buf.size() * 2);
    if (found && found->pw_dir && *found->pw_dir)
        homes.push_back(resolved_or_as_is(found->pw_dir));
    return homes;
}

bool is_mount_point(const std::string &path)
{
#ifdef STATX_ATTR_MOUNT_ROOT
    /* also a bind mount of a folder of the same file system */
    struct statx stx;
    // The attribute is trusted only when the mask says the kernel reports it; otherwise the device
    // test below decides.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) == 0 &&
        (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    /* an older kernel: a folder on another device than its parent */
    struct stat self, parent;
    // For "/a" the last slash is at index 0, so the parent becomes "" and then "/".
    std::string up = path.substr(0, path.rfind('/'));
    if (up.empty())
        up = "/";
    if (lstat(path.c_str(), &self) != 0 || stat(up.c_str(), &parent) != 0)
        return false;
    // A same inode as the parent means the path is its own parent, as for "/".
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

} // namespace

bool utils_path_is_protected(const char *path, std::string *reason)
{
    std::string why;
    // trust: only compared with the folders a run must never remove
    char *real = path ? realpath(path, nullptr) : nullptr;
    if (!real) {
        why = std::string("it cannot be resolved: ") + strerror(path ? errno : EINVAL);
    } else {
        std::string r = real;
        free(real);
        if (r == "/") {
            why = "it is the root folder";
        } else if (r.find('/', 1) == std::string::npos) {
            why = "it is a top-level folder";
        } else {
            for (const std::string &home : own_homes()) {
                if (home == r)
                    why = "it is the home folder of the user";
                else if (home.compare(0, r.size() + 1, r + "/") == 0)
                    why = "it holds the home folder " + home;
                if (!why.empty())
                    break;
            }
            if (why.empty() && is_mount_point(r))
                why = "it is a mount point";
        }
    }
    if (reason)
        *reason = why;
    return !why.empty();
}

int utils_temp_folder_check(const char *path, std::string *reason)
{
    std::string why;
    struct stat st;
    if (!path || !*path)
        why = "no folder is named";
    else if (lstat(path, &st) != 0) {
        if (errno == ENOENT)
            return 1;
        why = strerror(errno);
    } else if (S_ISLNK(st.st_mode))
        why = "it is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        why = "it is not a folder";
    else if (st.st_uid != geteuid())
        why = "it belongs to another user";
    else
        utils_path_is_protected(path, &why);
    if (reason)
        *reason = why;
    return why.empty() ? 0 : -1;
}

/* ---- temporary folders removed at exit ---------------------------------- */

namespace {

typedef struct temp_dir_s {
    // The process that registered the folder; only that process removes it at exit.
    pid_t pid;
    char *path;
    struct temp_dir_s *next;
} temp_dir_t;

// Newest first, so folders are removed in reverse order of registration.
temp_dir_t *temp_dir_stack = nullptr;
bool exit_handler_set = false;

/* Runs inside exit(): a failure must end the process without calling exit
   again, so it logs, prints and leaves through _exit. */
void remove_temp_dirs(void)
{
    temp_dir_t *list = temp_dir_stack;
    // The list is detached first, so any later walk of the stack finds nothing.
    temp_dir_stack = nullptr;
    pid_t self = getpid();
    while (list) {
        temp_dir_t *node = list;
        list = node->next;
        // A forked child inherits the exit handler and this list; the pid test keeps it from
        // removing its parent's folders, while its copies of the nodes are still freed.
        if (node->pid == self) {
            std::string path = node->path;
            int fd = open_top(node->path);
            int err = 0;
            if (fd < 0)
                err = errno;
            else if (walk_dir(fd, path, WALK_LOGGED) == -2)
                err = errno;
            else if (utils_folder_remove(node->path, UTILS_FOLDER_SHARED) != 0)
                err = errno;
            if (err) {
                char message[PATH_MAX + 128];
                snprintf(message, sizeof message, "Can't delete directory \"%s\": %s\n", node->path, strerror(err));
                error("%s", message);
                fputs(message, stderr);
                fflush(nullptr);
                _exit(1);
            }
        }
        free(node->path);
        free(node);
    }
}

} // namespace

void temp_dir_handler(const char *path)
{
    if (!path) {
        error("%s: path is null", "temp_dir_handler");
        return;
    }
    if (!exit_handler_set) {
        if (atexit(remove_temp_dirs) != 0)
            warn("Can't set exit function, temp directories will not be deleted at exit\n");
        else
            exit_handler_set = true;
    }
    temp_dir_t *node = static_cast<temp_dir_t *>(get_memory(sizeof *node));
    node->pid = getpid();
    node->path = strdup(path);
    if (!node->path)
        die(1, "Can't allocate memory\n");
    node->next = temp_dir_stack;
    temp_dir_stack = node;
}

char *make_temp_dir(void)
{
    std::string made;
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (file_random_name("install.", &name) == 0 &&
            utils_folder_make("/tmp/" + name, 0700, UTILS_FOLDER_SHARED) == 0) {
            made = "/tmp/" + name;
            break;
        }
        if (errno != EEXIST || attempt > 100)
            die(1, "Cannot create temp directory in \"%s\": %s\n", "/tmp", strerror(errno));
    }
    temp_dir_handler(made.c_str());
    char *out = strdup(made.c_str());
    if (!out)
        die(1, "Can't allocate memory\n");
    return out;
}

/* ---- running programs ---------------------------------------------------- */

namespace {

/* Runs a command text through the shell, the streams inherited; the raw
   wait status, or -1 when no child could be started. */
int run_shell(const char *command, int *exec_errno)
{
    process_options o;
    // The command text is one argument to sh -c, so the shell does all splitting, quoting and
    // redirection.
    o.argv = {"/bin/sh", "-c", command};
    o.stdin_inherit = true;
    /* its streams are the user's own; only its status is read */
    o.words_for_user = true;
    process_result r;
    process_run(o, &r);
    *exec_errno = r.exec_errno;
    return r.wait_status;
}

} // namespace

int execute_args_rc(const char *path, const char *arg)
{
    if (!path) {
        error("execute_args_rc: executable name is null");
        return -1;
    }
    /* logged here: the child must not touch the log lock */
    print_log("execute_args_rc: execute %s %s", path, arg ? arg : "");
    process_options o;
    o.argv.emplace_back(path);
    if (arg)
        o.argv.emplace_back(arg);
    o.stdin_inherit = true;
    /* its streams are the user's own; only its status is read */
    o.words_for_user = true;
    process_result r;
    process_run(o, &r);
    if (r.wait_status == -1) {
        error("execute_args_rc: can't fork: %s", strerror(r.exec_errno));
        return -1;
    }
    if (r.exec_errno) {
        warn("execute_args_rc: can't execute \"%s\": %s", path, strerror(r.exec_errno));
        error("execute_args_rc: can't execute \"%s\"", path);
        return -1;
    }
    int status = r.wait_status;
    if (WIFSIGNALED(status)) {
        error("execute_args_rc: can't execute \"%s\": Child process terminated by signal %d", path, WTERMSIG(status));
        return -1;
    }
    if (!WIFEXITED(status)) {
        error("execute_args_rc: oops. Child process is not signaled and not exited. What is it??");
        return -1;
    }
    if (WEXITSTATUS(status) == 69) {
        error("execute_args_rc: can't execute \"%s\"", path);
        return -1;
    }
    return WEXITSTATUS(status);
}

int execute_args(const char *path, const char *arg)
{
    if (!path) {
        error("execute_args: executable name is null");
        return -1;
    }
    if (arg) {
        print_log("execute_args: Call thru execute_args_rc");
        return execute_args_rc(path, arg);
    }
    print_log("execute_args: argument is absent. Call thru system");
    int exec_errno = 0;
    int status = run_shell(path, &exec_errno);
    if (status >= 0 && exec_errno)
        return 127 << 8; /* the shell itself could not be run */
    return status;
}

int execute_str(const char *command)
{
    RASK_ASSERT(command != nullptr, "command != ((void *)0)");
    int exec_errno = 0;
    int status = run_shell(command, &exec_errno);
    if (status < 0 || exec_errno)
        die(1, "Can't execute \"%s\": %s\n", command, strerror(exec_errno ? exec_errno : EAGAIN));
    if (WIFSIGNALED(status))
        die(1, "Can't execute \"%s\", program terminated by signal %d\n", command, WTERMSIG(status));
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0)
            die(1, "Can't execute \"%s\": program returned code %d\n", command, WEXITSTATUS(status));
        return 0;
    }
    die(1, "Unexpected error: Can't detect status of executed command\n");
}

char *get_command_output(const char *const *argv, int discard_stderr)
{
    if (!argv || !argv[0]) {
        error("get_command_output: command is undefined.");
        return nullptr;
    }
    process_options o;
    process_result r;
    try {
        for (const char *const *a = argv; *a; ++a)
            o.argv.emplace_back(*a);
        o.stdin_inherit = true;
        o.out = process_output::capture;
        o.err = discard_stderr ? process_output::discard : process_output::inherit;
        process_run(o, &r);
    } catch (const std::bad_alloc &) {
        error("%s: allocation of result failed", "get_command_output");
        return nullptr;
    }
    if (r.wait_status == -1 || r.exec_errno) {
        error("get_command_output: cannot execute command '%s'.", argv[0]);
        return nullptr;
    }
    char *result = static_cast<char *>(malloc(r.out.size() + 1));
    if (!result) {
        error("%s: allocation of result failed", "get_command_output");
        return nullptr;
    }
    memcpy(result, r.out.data(), r.out.size());
    result[r.out.size()] = '\0';
    return result;
}
