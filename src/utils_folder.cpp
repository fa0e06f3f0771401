/* Folders the run writes its own files to, and locks it holds for its
   whole length. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "file.h"
#include "utils.h"

/* ---- folders only the run can change ------------------------------------ */

namespace {

bool owner_is_trusted(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == geteuid();
}

/* " (owner NAME, mode 0NNN)": who may change what a refusal names. */
std::string owner_and_mode(const struct stat &st)
{
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[4096];
    std::string owner = getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name
                            ? std::string(found->pw_name)
                            : "uid " + std::to_string((unsigned long)st.st_uid);
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    return " (owner " + owner + ", mode " + mode + ")";
}

/* A folder on the way: nobody else may rename or replace what it holds
   (a sticky folder lets others add entries, never touch ours). */
std::string ancestor_problem(const struct stat &st, const std::string &where)
{
    if (!owner_is_trusted(st))
        return "the folder " + where + " above it belongs to another user" + owner_and_mode(st);
    if ((st.st_mode & 022) && !(st.st_mode & S_ISVTX))
        return "other users can change the folder " + where + " above it" + owner_and_mode(st);
    return "";
}

std::string folder_problem(const struct stat &st, bool shared_ok)
{
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (shared_ok ? !owner_is_trusted(st) : st.st_uid != geteuid())
        return "it belongs to another user" + owner_and_mode(st);
    if ((st.st_mode & 022) && !(shared_ok && (st.st_mode & S_ISVTX)))
        return "other users can write to it" + owner_and_mode(st);
    return "";
}

} // namespace

int utils_private_folder_open(const char *path, int flags, std::string *reason)
{
    std::string why;
    std::string unused;
    if (!reason)
        reason = &unused;
    reason->clear();
    if (!path || !*path) {
        *reason = "no folder is named";
        errno = EINVAL;
        return -1;
    }
    std::string abs = utils_absolute_path(path);
    if (abs.empty()) {
        *reason = std::string("the working folder cannot be told: ") + strerror(errno);
        return -1;
    }
    std::vector<std::string> all = file_path_components(abs);
    std::deque<std::string> todo(all.begin(), all.end());
    // trust: the walk of utils_private_folder_open itself
    file_fd_guard dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string at;   /* the way walked so far, for the messages */
    int links = 0;
    auto fail = [&](const std::string &text, int err) {
        *reason = text;
        errno = err;
        return -1;
    };
    if (dir.get() < 0)
        return fail(strerror(errno), errno);
    while (!todo.empty()) {
        std::string part = todo.front();
        todo.pop_front();
        struct stat st;
        if (fstat(dir.get(), &st) != 0)
            return fail(strerror(errno), errno);
        /* the folder whose entry is looked up must keep it as it is */
        std::string problem = (flags & UTILS_FOLDER_ANY) ? "" : ancestor_problem(st, at.empty() ? "/" : at);
        if (!problem.empty())
            return fail(problem, EPERM);
        if (part == "..") {
            // trust: the walk of utils_private_folder_open itself
            dir.reset(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (dir.get() < 0)
                return fail(strerror(errno), errno);
            size_t slash = at.rfind('/');
            at = slash == std::string::npos ? "" : at.substr(0, slash);
            continue;
        }
        std::string where = at + "/" + part;
        if (fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return fail(where + ": " + strerror(errno), errno);
            if (!(flags & UTILS_FOLDER_MAKE))
                return fail("", ENOENT);
            if (mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
                return fail("it cannot be made: " + std::string(strerror(errno)), errno);
            todo.push_front(part);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!owner_is_trusted(st))
                return fail("the link " + where + " on its way belongs to another user" + owner_and_mode(st), EPERM);
            if (++links > 40)
                return fail(strerror(ELOOP), ELOOP);
            char target[PATH_MAX];
            // trust: the walk of utils_private_folder_open itself: a link whose owner was checked
            ssize_t n = readlinkat(dir.get(), part.c_str(), target, sizeof target);
            if (n < 0 || (size_t)n >= sizeof target)
                return fail(where + ": " + strerror(n < 0 ? errno : ENAMETOOLONG), n < 0 ? errno : ENAMETOOLONG);
            std::string text(target, (size_t)n);
            std::vector<std::string> more = file_path_components(text);
            todo.insert(todo.begin(), more.begin(), more.end());
            if (!text.empty() && text[0] == '/') {
                // trust: the walk of utils_private_folder_open itself
                dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                at.clear();
                if (dir.get() < 0)
                    return fail(strerror(errno), errno);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return fail(todo.empty() ? "it is not a folder" : where + " is not a folder", ENOTDIR);
        // trust: the walk of utils_private_folder_open itself, never following a link
        dir.reset(openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0)
            return fail(where + ": " + strerror(errno), errno);
        at = where;
    }
    /* the folder as it was opened, not as it was looked at */
    struct stat st;
    if (fstat(dir.get(), &st) != 0)
        return fail(strerror(errno), errno);
    std::string problem = (flags & UTILS_FOLDER_ANY) ? "" : folder_problem(st, (flags & UTILS_FOLDER_SHARED) != 0);
    if (!problem.empty())
        return fail(problem, EPERM);
    // trust: the folder the walk checked
    int fd = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(strerror(errno), errno);
    return fd;
}

namespace {

/* utils_file_folder_open, and with entry_checked the entry at the leaf
   too: as root, in a sticky folder (/tmp), an entry of another user's
   stands where that user may replace it at will, so root makes, writes,
   replaces or removes nothing there by that name, whatever it is (a file,
   a link, a fifo), as the kernel's protected_regular and protected_fifos
   ask of a file root opens there. */
int open_file_folder(const std::string &path, int flags, std::string *leaf, std::string *reason, bool entry_checked)
{
    std::string unused;
    if (!reason)
        reason = &unused;
    reason->clear();
    leaf->clear();
    std::string abs = path.empty() ? "" : utils_absolute_path(path);
    while (abs.size() > 1 && abs.back() == '/')
        abs.pop_back();
    size_t slash = abs.rfind('/');
    std::string name = slash == std::string::npos ? "" : abs.substr(slash + 1);
    if (abs.empty() || name.empty() || name == "." || name == "..") {
        *reason = path.empty() ? "no file is named" : "it is not the name of a file";
        errno = EINVAL;
        return -1;
    }
    std::string folder = slash == 0 ? "/" : abs.substr(0, slash);
    int fd;
    if (geteuid() == 0) {
        std::string why;
        fd = utils_private_folder_open(folder.c_str(), flags & ~UTILS_FOLDER_MAKE, &why);
        if (fd < 0) {
            int err = errno;
            *reason = why.empty() ? std::string(strerror(err)) : "its folder " + folder + " cannot be trusted: " + why;
            errno = err;
            return -1;
        }
    } else {
        // trust: the one function that reaches a file to make by name; a user's run follows its own links
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            *reason = strerror(err);
            errno = err;
            return -1;
        }
    }
    if (geteuid() == 0 && entry_checked) {
        struct stat folder_st, st;
        if (fstat(fd, &folder_st) == 0 && (folder_st.st_mode & S_ISVTX) &&
            fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !owner_is_trusted(st)) {
            close(fd);
            *reason = "it belongs to another user" + owner_and_mode(st);
            errno = EPERM;
            return -1;
        }
    }
    *leaf = name;
    return fd;
}

} // namespace

int utils_file_folder_open(const std::string &path, int flags, std::string *leaf, std::string *reason)
{
    return open_file_folder(path, flags, leaf, reason, true);
}


int utils_file_open(const std::string &path, int open_flags, mode_t mode, int flags, std::string *reason)
{
    std::string unused, leaf;
    if (!reason)
        reason = &unused;
    file_fd_guard dir(utils_file_folder_open(path, flags, &leaf, reason));
    if (dir.get() < 0)
        return -1;
    // trust: below the folder utils_file_folder_open opened, never following a link
    file_fd_guard fd(openat(dir.get(), leaf.c_str(), open_flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.get() < 0) {
        int err = errno;
        *reason = err == ELOOP ? "it is a symbolic link" : strerror(err);
        errno = err;
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        *reason = strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        *reason = "it is not a plain file";
    else if (geteuid() == 0 && (open_flags & O_ACCMODE) != O_RDONLY) {
        if (!owner_is_trusted(st))
            *reason = "it belongs to another user" + owner_and_mode(st);
        else if (st.st_mode & 022)
            *reason = "other users can write to it" + owner_and_mode(st);
    }
    if (!reason->empty()) {
        errno = EPERM;
        return -1;
    }
    return fd.release();
}

int utils_file_remove(const std::string &path, int flags, bool missing_ok)
{
    std::string leaf, why;
    file_fd_guard dir(utils_file_folder_open(path, flags, &leaf, &why));
    if (dir.get() < 0)
        return missing_ok && errno == ENOENT ? 0 : -1;
    // trust: below the folder utils_file_folder_open opened, the entry itself and never a link's target
    if (unlinkat(dir.get(), leaf.c_str(), 0) != 0)
        return missing_ok && errno == ENOENT ? 0 : -1;
    return 0;
}

int utils_file_rename(const std::string &from, const std::string &to, int flags)
{
    std::string from_leaf, to_leaf;
    file_fd_guard from_dir(utils_file_folder_open(from, flags, &from_leaf, nullptr));
    if (from_dir.get() < 0)
        return -1;
    file_fd_guard to_dir(utils_file_folder_open(to, flags, &to_leaf, nullptr));
    if (to_dir.get() < 0)
        return -1;
    // trust: below the folders utils_file_folder_open opened: the entries themselves, never a link's target
    return renameat(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str()) == 0 ? 0 : -1;
}

int utils_file_symlink(const std::string &target, const std::string &path, int flags)
{
    std::string leaf;
    file_fd_guard dir(utils_file_folder_open(path, flags, &leaf, nullptr));
    if (dir.get() < 0)
        return -1;
    return symlinkat(target.c_str(), dir.get(), leaf.c_str()) == 0 ? 0 : -1;
}

int utils_folder_remove(const std::string &path, int flags)
{
    std::string leaf;
    file_fd_guard dir(utils_file_folder_open(path, flags, &leaf, nullptr));
    if (dir.get() < 0)
        return -1;
    // trust: below the folder utils_file_folder_open opened; a link there is no folder and stays
    return unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : -1;
}

int utils_folder_make(const std::string &path, mode_t mode, int flags)
{
    std::string leaf;
    file_fd_guard dir(utils_file_folder_open(path, flags, &leaf, nullptr));
    if (dir.get() < 0)
        return -1;
    return mkdirat(dir.get(), leaf.c_str(), mode) == 0 ? 0 : -1;
}

int utils_file_make_unique(const std::string &folder, const std::string &prefix, mode_t mode, int flags,
                           std::string *path, std::string *reason)
{
    std::string unused, leaf;
    if (!reason)
        reason = &unused;
    /* the folder that would hold a file "x": the folder itself (the names
       made there are fresh ones) */
    file_fd_guard dir(open_file_folder(folder + "/x", flags, &leaf, reason, false));
    if (dir.get() < 0)
        return -1;
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (file_random_name(prefix.c_str(), &name) != 0) {
            *reason = strerror(errno);
            return -1;
        }
        // trust: below the folder utils_file_folder_open opened, a new name, never following a link
        int fd = openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            std::string base = utils_absolute_path(folder);
            while (base.size() > 1 && base.back() == '/')
                base.pop_back();
            *path = (base == "/" ? "" : base) + "/" + name;
            return fd;
        }
        if (errno != EEXIST || attempt > 100) {
            *reason = strerror(errno);
            return -1;
        }
    }
}

int utils_private_file_check(const char *path, std::string *reason)
{
    std::string unused;
    if (!reason)
        reason = &unused;
    reason->clear();
    std::string abs = path && *path ? utils_absolute_path(path) : "";
    size_t slash = abs.rfind('/');
    if (abs.empty() || slash == std::string::npos || slash + 1 == abs.size()) {
        *reason = "it is not the name of a file";
        return -1;
    }
    std::string folder = slash == 0 ? "/" : abs.substr(0, slash), leaf = abs.substr(slash + 1);
    std::string why;
    file_fd_guard dir(utils_private_folder_open(folder.c_str(), UTILS_FOLDER_SHARED, &why));
    if (dir.get() < 0) {
        if (errno == ENOENT && why.empty())
            return 1;
        *reason = "its folder " + folder + " cannot be trusted: " + why;
        return -1;
    }
    struct stat st;
    if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return 1;
        *reason = strerror(errno);
        return -1;
    }
    if (S_ISLNK(st.st_mode))
        *reason = "it is a symbolic link";
    else if (!S_ISREG(st.st_mode))
        *reason = "it is not a plain file";
    else if (!owner_is_trusted(st))
        *reason = "it belongs to another user" + owner_and_mode(st);
    else if (st.st_mode & 022)
        *reason = "other users can write to it" + owner_and_mode(st);
    return reason->empty() ? 0 : -1;
}

namespace {

/* The name the kernel gives an open descriptor: where the walk arrived. */
std::string name_of(int fd)
{
    char buf[PATH_MAX];
    // trust: the kernel's name of a descriptor the walk opened
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    return std::string(buf, (size_t)n);
}

} // namespace

namespace {

/* What the walk from "/" arrives at for path: the folder that holds the
   last entry (opened by utils_private_folder_open with folder_flags) in
   *dir, the entry's name there in *leaf (empty for "/"), the path the
   walk arrived at in *here, and the entry's status in *st (st_mode 0 when
   nothing stands there). Each link at the end is followed only when root
   or the run's user owns it, and its target walked again from "/". Empty,
   or why not. */
std::string walk_to_entry(const std::string &path, int folder_flags, file_fd_guard &dir, std::string *leaf,
                          std::string *here, struct stat *st)
{
    std::string at = utils_absolute_path(path);
    if (at.empty())
        return std::string("the working folder cannot be told: ") + strerror(errno);
    while (at.size() > 1 && at.back() == '/')
        at.pop_back();
    for (int links = 0;; ++links) {
        if (links > 40)
            return strerror(ELOOP);
        std::string reason;
        memset(st, 0, sizeof *st);
        if (at == "/") {
            dir.reset(utils_private_folder_open("/", folder_flags & ~UTILS_FOLDER_SHARED, &reason));
            leaf->clear();
            *here = "/";
            if (dir.get() < 0)
                return reason.empty() ? std::string(strerror(errno)) : reason;
            if (fstat(dir.get(), st) != 0)
                return strerror(errno);
            return "";
        }
        size_t slash = at.rfind('/');
        std::string folder = slash == 0 ? "/" : at.substr(0, slash);
        *leaf = at.substr(slash + 1);
        dir.reset(utils_private_folder_open(folder.c_str(), folder_flags, &reason));
        if (dir.get() < 0) {
            /* a file where a folder of the way should be names nothing either:
               every open through it fails */
            if ((errno == ENOENT && reason.empty()) || errno == ENOTDIR) {
                /* nothing there yet: every link before the gap was trusted */
                *here = utils_resolved_path(at);
                return "";
            }
            return "its folder " + folder + " cannot be trusted: " + reason;
        }
        std::string there = name_of(dir.get());
        if (there.empty())
            there = folder;
        *here = (there == "/" ? "" : there) + "/" + *leaf;
        if (fstatat(dir.get(), leaf->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
            memset(st, 0, sizeof *st);
            return errno == ENOENT ? "" : strerror(errno);
        }
        if (!S_ISLNK(st->st_mode))
            return "";
        if (!owner_is_trusted(*st))
            return "the link " + *here + " on its way belongs to another user" + owner_and_mode(*st);
        char target[PATH_MAX];
        // trust: the walk itself: a link whose owner was checked
        ssize_t n = readlinkat(dir.get(), leaf->c_str(), target, sizeof target);
        if (n <= 0 || (size_t)n >= sizeof target)
            return *here + ": " + strerror(n < 0 ? errno : ENAMETOOLONG);
        std::string text(target, (size_t)n);
        at = utils_absolute_path(text[0] == '/' ? text : (there == "/" ? "" : there) + "/" + text);
        while (at.size() > 1 && at.back() == '/')
            at.pop_back();
    }
}

} // namespace

std::string utils_root_distrusts(const std::string &given, std::string *real)
{
    const std::string path = given; /* real may be the caller's given itself */
    if (real)
        *real = path.empty() ? "" : utils_resolved_path(path);
    if (geteuid() != 0 || path.empty())
        return "";
    /* refused: the name as given, so that a later look refuses it too */
    if (real)
        *real = utils_absolute_path(path);
    file_fd_guard dir;
    std::string leaf, here;
    struct stat st;
    std::string why = walk_to_entry(path, UTILS_FOLDER_SHARED, dir, &leaf, &here, &st);
    if (!why.empty())
        return why;
    if (st.st_mode == 0 || leaf.empty()) {
        /* nothing there yet, or "/" itself, which the walk checked */
        if (real)
            *real = here;
        return "";
    }
    if (S_ISDIR(st.st_mode)) {
        std::string reason;
        file_fd_guard self(utils_private_folder_open(here.c_str(), 0, &reason));
        if (self.get() < 0)
            return reason.empty() ? strerror(errno) : reason;
        if (real)
            *real = name_of(self.get()).empty() ? here : name_of(self.get());
        return "";
    }
    if (!S_ISREG(st.st_mode))
        return "it is not a plain file";
    if (!owner_is_trusted(st))
        return "it belongs to another user" + owner_and_mode(st);
    if (st.st_mode & 022)
        return "other users can write to it" + owner_and_mode(st);
    if (real)
        *real = here;
    return "";
}

int utils_file_open_read(const std::string &path, int open_flags, std::string *reason)
{
    std::string unused;
    if (!reason)
        reason = &unused;
    reason->clear();
    if (geteuid() != 0) {
        // trust: a user's run reads what it names, through its own links
        int fd = open(path.c_str(), open_flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            *reason = strerror(errno);
        return fd;
    }
    file_fd_guard dir;
    std::string leaf, here;
    struct stat st;
    std::string why = walk_to_entry(path, UTILS_FOLDER_ANY, dir, &leaf, &here, &st);
    if (!why.empty()) {
        *reason = why;
        errno = EPERM;
        return -1;
    }
    if (st.st_mode == 0 || dir.get() < 0) {
        *reason = strerror(ENOENT);
        errno = ENOENT;
        return -1;
    }
    // trust: below the folder the walk opened, never following a link
    int fd = openat(dir.get(), leaf.empty() ? "." : leaf.c_str(), open_flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        *reason = strerror(errno);
    return fd;
}

FILE *utils_file_stream_read(const std::string &path)
{
    file_fd_guard fd(utils_file_open_read(path, O_RDONLY, nullptr));
    FILE *stream = fd.get() >= 0 ? fdopen(fd.get(), "r") : nullptr;
    if (stream)
        fd.release();
    return stream;
}

std::string utils_root_distrusts_within(const std::string &folder)
{
    if (geteuid() != 0)
        return "";
    std::string why = utils_root_distrusts(folder);
    if (!why.empty())
        return why;
    file_fd_guard dir(utils_private_folder_open(folder.c_str(), 0, &why));
    if (dir.get() < 0)
        return why.empty() ? std::string(strerror(errno)) : why;
    std::string base = name_of(dir.get());
    if (base.empty())
        base = utils_absolute_path(folder);
    int listing = dup(dir.get());
    // trust: the entries of a folder the walk opened, each looked at below
    DIR *entries = listing < 0 ? nullptr : fdopendir(listing);
    if (!entries) {
        if (listing >= 0)
            close(listing);
        return strerror(errno);
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(entries))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(entries);
    for (const std::string &name : names) {
        std::string path = (base == "/" ? "" : base) + "/" + name;
        struct stat st;
        if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return path + ": " + strerror(errno);
        }
        /* a link is followed as the walk follows it: only root's, to what
           is root's; anything else must be root's and closed to others (a
           sticky folder of root's, as /tmp in "/", holds no one else's
           entries that root would read there by name) */
        if (S_ISLNK(st.st_mode))
            why = utils_root_distrusts(path);
        else if (!owner_is_trusted(st))
            why = "it belongs to another user" + owner_and_mode(st);
        else if ((st.st_mode & 022) && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
            why = "other users can write to it" + owner_and_mode(st);
        if (!why.empty())
            return path + ": " + why;
    }
    return "";
}

std::string utils_untrusted_by_root(const std::string &what, const std::string &path)
{
    std::string reason = utils_root_distrusts(path);
    return reason.empty() ? "" : what + " " + path + " is not root's own: " + reason;
}

/* ---- locks held for the whole run --------------------------------------- */

namespace {

struct held_lock {
    std::string folder; /* absolute */
    std::string name;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> made; /* folders made for it, deepest first */
};

std::mutex g_locks_guard;
std::vector<held_lock> g_locks;
pid_t g_locks_pid = 0;
bool g_release_registered = false;

/* Who holds a lock, from what its holder wrote into the file. */
std::string describe_holder(int fd)
{
    char buf[4096];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return "another run";
    buf[n] = '\0';
    char *end = nullptr;
    long pid = strtol(buf, &end, 10);
    if (pid <= 0 || *end != '\n')
        return "another run";
    std::string program = end + 1;
    program = program.substr(0, program.find('\n'));
    return "the run of process " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")");
}

/* This process and its program, for a run that waits on the lock. */
std::string holder_text()
{
    char exe[4096];
    // trust: the kernel's name of the running program, written into a lock
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    return std::to_string((long)getpid()) + "\n" + exe + "\n";
}

void release_at_exit(void)
{
    utils_locks_release();
}

} // namespace

std::string utils_lock_holder(const char *path)
{
    // trust: a lock file, only read for its holder's name, never following a link
    file_fd_guard fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return "";
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0)
        return "";
    std::string proc = "/proc/" + std::to_string((long)probe.l_pid);
    char program[4096];
    // trust: the kernel's files of a process, for a holder's name
    ssize_t n = readlink((proc + "/exe").c_str(), program, sizeof program - 1);
    std::string name;
    if (n > 0) {
        name.assign(program, (size_t)n);
    // trust: the kernel's files of a process, for a holder's name
    } else if (FILE *comm = fopen((proc + "/comm").c_str(), "re")) {
        if (fgets(program, sizeof program, comm))
            name = std::string(program, strcspn(program, "\n"));
        fclose(comm);
    }
    return "process " + std::to_string((long)probe.l_pid) + (name.empty() ? "" : " (" + name + ")");
}

int utils_lock_hold(const char *folder, const char *name, bool wait, std::string *holder, std::string *why)
{
    std::string unused_holder, unused_why;
    if (!holder)
        holder = &unused_holder;
    if (!why)
        why = &unused_why;
    std::string abs = folder && *folder ? utils_absolute_path(folder) : "";
    if (abs.empty() || !name || !*name || strchr(name, '/')) {
        *why = "no lock is named";
        return UTILS_LOCK_FAILED;
    }
    auto already = [&](const struct stat *st) {
        std::lock_guard<std::mutex> guard(g_locks_guard);
        if (g_locks_pid != getpid())
            return false;
        for (const held_lock &h : g_locks)
            if (st ? (h.dev == st->st_dev && h.ino == st->st_ino) : (h.folder == abs && h.name == name))
                return true;
        return false;
    };
    if (already(nullptr))
        return UTILS_LOCK_HELD;
    std::string path = abs + "/" + name;
    for (;;) {
        std::vector<std::string> made;
        struct stat st;
        for (std::string up = abs; up.size() > 1 && lstat(up.c_str(), &st) != 0; up = up.substr(0, up.rfind('/')))
            made.push_back(up);
        /* made top down and opened as the one function that makes files
           does: as root, through no other user's link */
        for (auto up = made.rbegin(); up != made.rend(); ++up)
            utils_folder_make(*up, 0755, UTILS_FOLDER_SHARED);
        std::string leaf, reason;
        file_fd_guard dir(utils_file_folder_open(path, UTILS_FOLDER_SHARED, &leaf, &reason));
        if (dir.get() < 0) {
            *why = abs + ": " + (errno == EPERM && !reason.empty() ? reason : std::string(strerror(errno)));
            return UTILS_LOCK_FAILED;
        }
        // trust: below the lock folder the walk checked, never following a link
        file_fd_guard fd(openat(dir.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
            *why = path + ": " + strerror(errno);
            return UTILS_LOCK_FAILED;
        }
        /* the same lock by another spelling of the folder */
        if (already(&st))
            return UTILS_LOCK_HELD;
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                *why = path + ": " + strerror(errno);
                return UTILS_LOCK_FAILED;
            }
            *holder = describe_holder(fd.get());
            if (!wait)
                return UTILS_LOCK_BUSY;
            while (flock(fd.get(), LOCK_EX) != 0) {
                if (errno != EINTR) {
                    *why = path + ": " + strerror(errno);
                    return UTILS_LOCK_FAILED;
                }
            }
        }
        /* its last holder removes the file as it lets go: a lock on a file
           that is no longer there holds nothing */
        struct stat now;
        if (fstatat(dir.get(), name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino)
            continue;
        std::string text = holder_text();
        if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), text.data(), text.size(), 0) != (ssize_t)text.size())
            *why = path + ": the holder could not be written: " + strerror(errno);
        std::lock_guard<std::mutex> guard(g_locks_guard);
        if (g_locks_pid != getpid()) {
            /* a child's copy of the parent's list is not its own */
            g_locks.clear();
            g_locks_pid = getpid();
        }
        if (!g_release_registered && atexit(release_at_exit) == 0)
            g_release_registered = true;
        held_lock h;
        h.folder = abs;
        h.name = name;
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        h.made = made;
        h.fd = fd.release();
        g_locks.push_back(h);
        return UTILS_LOCK_HELD;
    }
}

namespace {

void let_go(const held_lock &h)
{
    /* removed while still held, so no run takes the old file after us */
    std::string path = h.folder + "/" + h.name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino)
        utils_file_remove(path, UTILS_FOLDER_SHARED, true);
    for (const std::string &made : h.made)
        if (utils_folder_remove(made, UTILS_FOLDER_SHARED) != 0)
            break;
    close(h.fd);
}

} // namespace

void utils_locks_release(void)
{
    std::lock_guard<std::mutex> guard(g_locks_guard);
    if (g_locks_pid != getpid())
        return;
    /* the last taken goes first: a run waiting for the first (a database)
       then finds the later ones (its install folder) free, as it must, for
       a run that holds a database never waits for a folder */
    for (auto h = g_locks.rbegin(); h != g_locks.rend(); ++h)
        let_go(*h);
    g_locks.clear();
}

void utils_lock_release(const char *folder, const char *name)
{
    std::string abs = folder && *folder ? utils_absolute_path(folder) : "";
    std::lock_guard<std::mutex> guard(g_locks_guard);
    if (g_locks_pid != getpid() || !name)
        return;
    for (auto it = g_locks.begin(); it != g_locks.end(); ++it)
        if (it->folder == abs && it->name == name) {
            let_go(*it);
            g_locks.erase(it);
            return;
        }
}

size_t utils_locks_held(void)
{
    std::lock_guard<std::mutex> guard(g_locks_guard);
    return g_locks_pid == getpid() ? g_locks.size() : 0;
}

bool utils_private_folder_usable(const char *path, int flags, std::string *reason)
{
    std::string unused;
    if (!reason)
        reason = &unused;
    int fd = utils_private_folder_open(path, flags, reason);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno == ENOENT && reason->empty();
}
