#include "file.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "utils.h"

/* ---- safe writing below a root ---------------------------------------- */

namespace {

struct split_name {
    std::vector<std::string> folders; /* every component that must be a folder */
    std::string leaf;                 /* the last component, empty for "a/" or "." */
};

/* Splits a safe name; empty and "." components are dropped. */
split_name split(const char *name)
{
    split_name out;
    std::vector<std::string> parts;
    const char *p = name;
    for (;;) {
        const char *slash = strchr(p, '/');
        std::string part = slash ? std::string(p, (size_t)(slash - p)) : std::string(p);
        if (!slash) {
            if (!part.empty() && part != ".")
                out.leaf = part;
            break;
        }
        if (!part.empty() && part != ".")
            out.folders.push_back(part);
        p = slash + 1;
    }
    return out;
}

int open_dir_nofollow(int dirfd, const char *name)
{
    // trust: below a descriptor the caller checked, never following a link
    return openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* Walks folders below rootfd without following links; creates missing ones
   when asked. Returns an O_PATH descriptor of the last folder. */
int walk(int rootfd, const std::vector<std::string> &folders, size_t count, bool create, mode_t mode)
{
    int fd = fcntl(rootfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    for (size_t i = 0; i < count; ++i) {
        const char *comp = folders[i].c_str();
        int next = open_dir_nofollow(fd, comp);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(fd, comp, mode) != 0 && errno != EEXIST) {
                file_fd_guard g(fd);
                return -1;
            }
            next = open_dir_nofollow(fd, comp);
        }
        int saved = errno;
        close(fd);
        errno = saved;
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

int random_name(const char *prefix, std::string *out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        got += (size_t)n;
    }
    *out = prefix;
    for (unsigned char b : bytes)
        *out += alphabet[b % (sizeof alphabet - 1)];
    return 0;
}

const char *const TEMP_PREFIX = ".rask-";

/* Renames from over to inside dirfd; without replace the target must not exist. */
int rename_into_place(int dirfd, const std::string &from, const std::string &to, bool replace)
{
    if (replace)
        // trust: below a descriptor the caller checked
        return renameat(dirfd, from.c_str(), dirfd, to.c_str());
    // trust: below a descriptor the caller checked
    if (renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    /* file systems without RENAME_NOREPLACE: a hard link never replaces */
    if (linkat(dirfd, from.c_str(), dirfd, to.c_str(), 0) != 0)
        return -1;
    // trust: below a descriptor the caller checked
    unlinkat(dirfd, from.c_str(), 0);
    return 0;
}

} // namespace

int file_random_name(const char *prefix, std::string *out)
{
    return random_name(prefix, out);
}

bool file_name_is_safe(const char *name)
{
    if (!name || !*name || name[0] == '/')
        return false;
    const char *p = name;
    for (;;) {
        const char *slash = strchr(p, '/');
        size_t len = slash ? (size_t)(slash - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!slash)
            return true;
        p = slash + 1;
    }
}

std::vector<std::string> file_path_components(const std::string &path)
{
    split_name parts = split(path.c_str());
    if (!parts.leaf.empty())
        parts.folders.push_back(parts.leaf);
    return parts.folders;
}

bool file_path_below(const std::string &root, const std::string &path, std::string *rel)
{
    if (root.empty() || path.empty() || (root[0] == '/') != (path[0] == '/'))
        return false;
    std::vector<std::string> outer = file_path_components(root), inner = file_path_components(path);
    if (inner.size() < outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin()))
        return false;
    rel->clear();
    for (size_t i = outer.size(); i < inner.size(); ++i) {
        if (inner[i] == "..")
            return false;
        *rel += (rel->empty() ? "" : "/") + inner[i];
    }
    return true;
}

void file_fd_guard::reset(int f)
{
    if (fd >= 0) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    fd = f;
}

int file_root_open(const char *root, int flags, mode_t dir_mode)
{
    if (!root || !*root) {
        errno = EINVAL;
        return -1;
    }
    // trust: the target folder of a writer, whose callers check it (install and records folders)
    int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !(flags & FILE_SAFE_PARENTS))
        return fd;
    /* each missing folder made by the one function that makes files: as
       root, in a folder reached through no other user's link */
    std::string path = utils_absolute_path(root);
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string prefix = path.substr(0, i);
            if (utils_folder_make(prefix, dir_mode, UTILS_FOLDER_SHARED) != 0 && errno != EEXIST)
                return -1;
        }
    }
    // trust: the target folder of a writer, whose callers check it (install and records folders)
    return open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int file_safe_parent(int rootfd, const char *name, int flags, mode_t dir_mode, std::string *leaf)
{
    if (!file_name_is_safe(name) || !leaf) {
        errno = EINVAL;
        return -1;
    }
    split_name parts = split(name);
    *leaf = parts.leaf;
    return walk(rootfd, parts.folders, parts.folders.size(), (flags & FILE_SAFE_PARENTS) != 0, dir_mode);
}

int file_safe_mkdir(int rootfd, const char *name, int flags, mode_t mode, bool *created)
{
    if (created)
        *created = false;
    if (!file_name_is_safe(name)) {
        errno = EINVAL;
        return -1;
    }
    split_name parts = split(name);
    if (!parts.leaf.empty())
        parts.folders.push_back(parts.leaf);
    if (parts.folders.empty())
        // trust: below a descriptor the caller checked
        return openat(rootfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t n = parts.folders.size();
    int parent = walk(rootfd, parts.folders, n - 1, (flags & FILE_SAFE_PARENTS) != 0, mode);
    if (parent < 0)
        return -1;
    file_fd_guard g(parent);
    const char *last = parts.folders[n - 1].c_str();
    if (mkdirat(parent, last, mode) == 0) {
        if (created)
            *created = true;
    } else if (errno != EEXIST) {
        return -1;
    }
    // trust: below a descriptor the caller checked, never following a link
    int fd = openat(parent, last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = open_dir_nofollow(parent, last);
    return fd;
}

int file_safe_symlink(int rootfd, const char *name, const char *target, int flags, uid_t uid, gid_t gid)
{
    if (!target || !*target) {
        errno = EINVAL;
        return -1;
    }
    std::string leaf;
    int parent = file_safe_parent(rootfd, name, flags, 0755, &leaf);
    if (parent < 0)
        return -1;
    file_fd_guard g(parent);
    if (leaf.empty()) {
        errno = EINVAL;
        return -1;
    }
    bool owner = uid != (uid_t)-1 || gid != (gid_t)-1;
    if (flags & FILE_SAFE_NOREPLACE) {
        if (symlinkat(target, parent, leaf.c_str()) != 0)
            return -1;
        if (owner)
            fchownat(parent, leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    std::string temp;
    for (int attempt = 0;; ++attempt) {
        if (random_name(TEMP_PREFIX, &temp) != 0)
            return -1;
        if (symlinkat(target, parent, temp.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt > 100)
            return -1;
    }
    if (owner)
        fchownat(parent, temp.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    // trust: below a descriptor the caller checked
    if (renameat(parent, temp.c_str(), parent, leaf.c_str()) != 0) {
        int saved = errno;
        // trust: below a descriptor the caller checked
        unlinkat(parent, temp.c_str(), 0);
        errno = saved;
        return -1;
    }
    return 0;
}

int file_apply_owner_mode(int fd, mode_t mode, uid_t uid, gid_t gid)
{
    int rc = 0;
    if ((uid != (uid_t)-1 || gid != (gid_t)-1) && fchown(fd, uid, gid) != 0)
        rc = -1;
    int saved = errno;
    if (fchmod(fd, mode) != 0)
        return -1;
    errno = saved;
    return rc;
}

namespace {
/* The file-creation mask as last read: the installer never changes it, and
   each walk reads it again at its start (a plug-in could have). */
std::atomic<int> g_umask{-1};

/* The mask from /proc/self/status, which reads it without changing it;
   -1 where the kernel does not tell it. */
int umask_from_status()
{
    // trust: the kernel's file of this process
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char *line = strstr(text, "\nUmask:");
    if (!line)
        return -1;
    char *end = nullptr;
    long mask = strtol(line + 8, &end, 8);
    return end != line + 8 && mask >= 0 && mask <= 0777 ? (int)mask : -1;
}

mode_t read_umask()
{
    /* setting the mask to read it would, for that moment, give files that
       other threads make every permission */
    int mask = umask_from_status();
    if (mask < 0) {
        mask = (int)umask(0);
        umask((mode_t)mask);
    }
    g_umask.store(mask, std::memory_order_relaxed);
    return (mode_t)mask;
}

mode_t known_umask()
{
    int mask = g_umask.load(std::memory_order_relaxed);
    return mask >= 0 ? (mode_t)mask : read_umask();
}
} // namespace

int file_safe_writer::open(int rootfd, const char *name, int flags, mode_t dir_mode, mode_t file_mode)
{
    abort();
    std::string leaf;
    int parent = -1;
    bool own = true;
    if ((flags & FILE_SAFE_IN_PLACE) && name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 &&
        strcmp(name, "..") != 0) {
        /* one component in a folder the caller holds open: no walk, no copy
           of its descriptor */
        parent = rootfd;
        own = false;
        leaf = name;
    } else {
        parent = file_safe_parent(rootfd, name, flags, dir_mode, &leaf);
        if (parent < 0)
            return -1;
    }
    file_fd_guard g(own ? parent : -1);
    if (leaf.empty()) {
        errno = EISDIR;
        return -1;
    }
    int fd = -1;
    /* a new file takes its final mode at once when the mask keeps all of
       it; special bits always wait for commit (after any change of owner) */
    mode_t made = file_mode != 0 && (file_mode & ~(mode_t)0777) == 0 && (file_mode & known_umask()) == 0
                      ? file_mode
                      : 0;
    if (flags & FILE_SAFE_IN_PLACE) {
        // trust: below a descriptor the caller checked, a new name, never following a link
        fd = openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, made ? made : 0600);
        if (fd < 0 && errno != EEXIST)
            return -1;
        if (fd < 0 && (flags & FILE_SAFE_NOREPLACE))
            return -1; /* errno is EEXIST */
        /* else the name is taken: it is replaced through a temporary file */
    }
    std::string temp;
    if (fd < 0) {
        struct stat st;
        if ((flags & FILE_SAFE_NOREPLACE) && fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        for (int attempt = 0; fd < 0; ++attempt) {
            if (random_name(TEMP_PREFIX, &temp) != 0)
                return -1;
            // trust: below a descriptor the caller checked, a new name, never following a link
            fd = openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && (errno != EEXIST || attempt > 100))
                return -1;
        }
    }
    dirfd_ = own ? g.release() : parent;
    own_dirfd_ = own;
    in_place_ = temp.empty();
    made_mode_ = in_place_ ? made : 0;
    fd_ = fd;
    flags_ = flags;
    temp_ = temp;
    leaf_ = leaf;
    return 0;
}

mode_t file_default_mode()
{
    return 0666 & ~known_umask();
}

mode_t file_outside_mode(mode_t mode)
{
    return mode & 07777 & ~(mode_t)(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
}

void file_refresh_umask()
{
    read_umask();
}

int file_writer_open_path(file_safe_writer &writer, const char *path, int flags)
{
    std::string full = path ? path : "";
    size_t slash = full.rfind('/');
    std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EINVAL;
        return -1;
    }
    /* the folder as the one function that makes files opens it: as root,
       reached through no other user's link, closed to other users */
    int root = utils_file_folder_open(full, UTILS_FOLDER_SHARED, &leaf, nullptr);
    if (root < 0)
        return -1;
    int rc = writer.open(root, leaf.c_str(), flags, 0);
    int saved = errno;
    close(root);
    errno = saved;
    return rc;
}

int file_replace(const char *path, const void *data, size_t size, mode_t mode)
{
    file_safe_writer writer;
    if (file_writer_open_path(writer, path, FILE_SAFE_DURABLE) != 0 || writer.write(data, size) != 0)
        return -1;
    return writer.commit(mode);
}

bool file_write_all(int fd, const void *data, size_t size, size_t *written)
{
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += (size_t)n;
    }
    if (written)
        *written = done;
    return ok;
}

int file_copy_range(int from, int64_t offset, int to, int64_t size)
{
    int64_t done = 0;
    /* below this a kernel copy costs more than it saves: it sets up a
       splice for every call, where a read and a write are two calls */
    static const int64_t kKernelCopyFrom = 64 << 10;
    while (size >= kKernelCopyFrom && done < size) {
        size_t want = (size_t)std::min<int64_t>(size - done, 64 << 20);
        loff_t at = offset + done;
        ssize_t n = copy_file_range(from, &at, to, nullptr, want, 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            errno = EIO; /* from is shorter than it should be */
            return -1;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM &&
            errno != ETXTBSY)
            return -1;
        break; /* no kernel copy between these files: the buffer below */
    }
    /* one buffer per thread: many small copies must not pay for a fresh one each */
    static const size_t kBuffer = 1 << 20;
    static thread_local std::unique_ptr<unsigned char[]> buf;
    if (done < size && !buf)
        buf.reset(new unsigned char[kBuffer]);
    while (done < size) {
        size_t want = (size_t)std::min<int64_t>(size - done, (int64_t)kBuffer);
        ssize_t n = pread(from, buf.get(), want, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        if (!file_write_all(to, buf.get(), (size_t)n))
            return -1;
        done += n;
    }
    return 0;
}

int file_safe_writer::write(const void *data, size_t len)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return file_write_all(fd_, data, len) ? 0 : -1;
}

int file_safe_writer::commit(mode_t mode, uid_t uid, gid_t gid)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    /* An ordinary user cannot give files away: the owner is best effort,
       the mode is not. */
    if (uid != (uid_t)-1 || gid != (gid_t)-1) {
        if (fchown(fd_, uid, gid) != 0) {
            /* keep going: extraction as an ordinary user keeps ownership */
        }
    }
    if ((made_mode_ == 0 || mode != made_mode_) && fchmod(fd_, mode) != 0) {
        abort();
        return -1;
    }
    if ((flags_ & FILE_SAFE_DURABLE) && fsync(fd_) != 0) {
        abort();
        return -1;
    }
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        /* the file was made by this writer (temporary or new): it goes */
        int saved = errno;
        // trust: the writer's own file below its checked descriptor
        unlinkat(dirfd_, in_place_ ? leaf_.c_str() : temp_.c_str(), 0);
        release_dir();
        errno = saved;
        return -1;
    }
    int rc = 0;
    int saved = 0;
    if (!in_place_) {
        rc = rename_into_place(dirfd_, temp_, leaf_, !(flags_ & FILE_SAFE_NOREPLACE));
        saved = errno;
        if (rc != 0)
            // trust: the writer's own file below its checked descriptor
            unlinkat(dirfd_, temp_.c_str(), 0);
    }
    /* the new name is only as lasting as the folder that holds it; once it
       stands, the commit is done, as every later read finds it: callers
       take a failure for the old content standing, so a folder that
       cannot be flushed is told, never failed */
    if (rc == 0 && (flags_ & FILE_SAFE_DURABLE) && fsync(dirfd_) != 0)
        print_log("file_safe_writer: %s is in place, but its folder cannot be flushed to disk: %s", leaf_.c_str(),
                  strerror(errno));
    release_dir();
    temp_.clear();
    errno = saved;
    return rc;
}

void file_safe_writer::release_dir()
{
    if (dirfd_ >= 0 && own_dirfd_)
        close(dirfd_);
    dirfd_ = -1;
    own_dirfd_ = true;
}

void file_safe_writer::abort()
{
    int saved = errno;
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        /* a new file made under its final name is taken back; after commit
           (fd_ closed) it stays */
        if (in_place_ && dirfd_ >= 0)
            // trust: the writer's own file below its checked descriptor
            unlinkat(dirfd_, leaf_.c_str(), 0);
    }
    if (dirfd_ >= 0) {
        if (!temp_.empty())
            // trust: the writer's own file below its checked descriptor
            unlinkat(dirfd_, temp_.c_str(), 0);
    }
    release_dir();
    in_place_ = false;
    made_mode_ = 0;
    temp_.clear();
    errno = saved;
}

/* ---- file helpers ------------------------------------------------------ */

int file_exists(const char *path)
{
    if (!path) {
        error("file_exists: name of the file is NULL");
        return 0;
    }
    struct stat st;
    if (stat(path, &st) == 0) {
        print_log("file_exists: file %s exists.", path);
        return 1;
    }
    print_log("file_exists: file %s doesn't exist.", path);
    return 0;
}

int folder_create(const char *path, mode_t mode)
{
    if (!path) {
        error("folder_create: name of the fodler is NULL");
        return -1;
    }
    for (const char *slash = strchr(path, '/'); slash; slash = strchr(slash + 1, '/')) {
        std::string prefix(path, (size_t)(slash - path) + 1);
        int rc = utils_folder_make(prefix, mode, UTILS_FOLDER_SHARED);
        print_log("creating dir %s, result is %d", prefix.c_str(), rc);
    }
    if (utils_folder_make(path, mode, UTILS_FOLDER_SHARED) != 0) {
        print_log("create_folder: mkdir for %s failed %d", path, -1);
        return -1;
    }
    return 0;
}

/* Creates the parent folder of path (mode 0775) when it is missing. */
static void make_parent(const char *path)
{
    const char *slash = strrchr(path, '/');
    std::string parent = slash ? std::string(path, (size_t)(slash - path)) : std::string(".");
    if (parent.empty())
        parent = "/";
    if (!file_exists(parent.c_str())) {
        print_log("file_copy: parent directory for %s doesn't exist. Create it.", path);
        folder_create(parent.c_str(), 0775);
    }
}

static ssize_t read_full(int fd, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

/* The steps of file_copy with one buffer shared by file_duplicate. */
static int copy_with_buffer(const char *source, const char *destination, char *buf, size_t size)
{
    if (!source) {
        error("file_copy: name of the source file is NULL");
        return -1;
    }
    if (!destination) {
        error("file_copy: name of the destination file is NULL");
        return -2;
    }
    // trust: a copy between paths the caller checked (store entries in the run's private folder)
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error("file_copy: can't open file %s", source);
        return -3;
    }
    make_parent(destination);
    int out = utils_file_open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0666, UTILS_FOLDER_SHARED, nullptr);
    if (out < 0) {
        error("file_copy: can't create/writting file %s", destination);
        close(in);
        return -4;
    }
    print_log("file_copy: copy %s -> %s", source, destination);
    int rc = 0;
    for (;;) {
        ssize_t got = read_full(in, buf, size);
        if (got < 0) {
            error("file_copy: can't read file %s: %s", source, strerror(errno));
            rc = -3;
            break;
        }
        size_t put = 0;
        if (!file_write_all(out, buf, (size_t)got, &put)) {
            error("file_copy: data was copyied with errors. read: %d, written: %d", (int)got, (int)put);
            rc = -4;
        }
        if ((size_t)got < size)
            break;
    }
    close(in);
    /* a full disk can show only at close on some file systems */
    if (close(out) != 0 && rc == 0) {
        error("file_copy: can't create/writting file %s", destination);
        rc = -4;
    }
    print_log("Done");
    return rc;
}

static const size_t COPY_BUFFER = 65536;

int file_copy(const char *source, const char *destination)
{
    if (!source) {
        error("file_copy: name of the source file is NULL");
        return -1;
    }
    if (!destination) {
        error("file_copy: name of the destination file is NULL");
        return -2;
    }
    char *buf = static_cast<char *>(malloc(COPY_BUFFER));
    if (!buf) {
        error("%s: allocation of buf failed", "file_copy");
        return -1;
    }
    int rc = copy_with_buffer(source, destination, buf, COPY_BUFFER);
    free(buf);
    return rc;
}

int file_duplicate(const char *source, char **destinations)
{
    if (!destinations) {
        error("file_duplicate: list of the files is NULL");
        return -1;
    }
    char *buf = static_cast<char *>(malloc(COPY_BUFFER));
    if (!buf) {
        error("%s: allocation of buf failed", "file_copy");
        return -1;
    }
    int rc = 0;
    size_t i = 0;
    for (; i < 1048576 && destinations[i]; ++i) {
        if (copy_with_buffer(source, destinations[i], buf, COPY_BUFFER) != 0)
            rc = -2;
    }
    if (i < 1048576)
        print_log("file_duplicate: last file is reached");
    free(buf);
    return rc;
}

int link_create(const char *link, const char *target)
{
    if (!link) {
        error("link_create: link name is NULL.");
        return -1;
    }
    if (!target) {
        error("link_create: target name is NULL");
        return -2;
    }
    make_parent(link);
    int rc = utils_file_symlink(target, link, UTILS_FOLDER_SHARED);
    if (rc != 0)
        error("link_create: symlink %s->%s failed  %d", link, target, rc);
    return rc;
}

int file_get_attr(const char *path, mode_t *mode)
{
    if (!path) {
        error("file_get_attr: filename is NULL");
        return -1;
    }
    if (!mode) {
        error("file_get_attr: attribute pointer is NULL");
        return -2;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        error("file_get_attr: can't get information about %s", path);
        return -3;
    }
    *mode = st.st_mode;
    return 0;
}

int file_set_attr(const char *path, mode_t mode)
{
    if (!path) {
        error("file_set_attr: filename is NULL");
        return -1;
    }
    int rc = chmod(path, mode) == 0 ? 0 : -1;
    if (rc != 0)
        error("file_set_attr: chmod failed %d", rc);
    return rc;
}

int file_copy_attr(const char *source, const char *destination)
{
    mode_t mode = 0;
    int rc = file_get_attr(source, &mode);
    if (rc != 0) {
        error("file_copy_attr: file_get_attr failed %d", rc);
        return rc;
    }
    return file_set_attr(destination, mode);
}

int oct_string2dec(const char *text)
{
    if (!text || !*text)
        return -1;
    const char *p = text + strlen(text);
    while (p > text && !isdigit((unsigned char)p[-1]))
        --p;
    unsigned long long value = 0, weight = 1;
    bool weight_big = false; /* weight beyond what an int can hold */
    for (; p > text; --p) {
        char c = p[-1];
        if (!isdigit((unsigned char)c) || c == '8' || c == '9') {
            print_log("Incorrect permissions string: %s", text);
            return -1;
        }
        int digit = c - '0';
        print_log("Permissions string: %s, %c, %d", text, c, digit);
        if (digit) {
            if (weight_big || value + (unsigned long long)digit * weight > (unsigned long long)INT_MAX) {
                print_log("Incorrect permissions string: %s", text);
                return -1;
            }
            value += (unsigned long long)digit * weight;
        }
        if (!weight_big) {
            weight *= 8;
            weight_big = weight > (unsigned long long)INT_MAX;
        }
    }
    return (int)value;
}
