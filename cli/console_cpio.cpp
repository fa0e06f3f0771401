/* The console program's cpio writer (newc): archives of store entries, in
   memory or in a file, and archives of file-system paths. */
#include "rask/cpio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "env.h"
#include "file.h"
#include "install.h"
#include "log.h"
#include "store.h"
#include "utils.h"

namespace {

const size_t kHeaderSize = 110;
const char kTrailerName[] = "TRAILER!!!";
const uint64_t kFieldMax = 0xffffffffu;
const size_t kCopyBuffer = 1 << 20;

struct cpio_header {
    uint64_t ino = 0, mode = 0, uid = 0, gid = 0, nlink = 0, mtime = 0, filesize = 0;
    uint64_t devmajor = 0, devminor = 0, rdevmajor = 0, rdevminor = 0, namesize = 0;
};

uint64_t pad_of(uint64_t offset)
{
    return (4 - offset % 4) % 4;
}

/* Bytes of a header with its name, NUL and padding, at offset. */
uint64_t head_size(uint64_t offset, size_t name_length)
{
    uint64_t end = offset + kHeaderSize + name_length + 1;
    return end + pad_of(end) - offset;
}

/* The name without its leading "./" and the slashes after it, repeatedly. */
std::string strip_name(const char *name)
{
    const char *p = name;
    while (p[0] == '.' && p[1] == '/') {
        p += 2;
        while (*p == '/')
            ++p;
    }
    return p;
}

/* Where an archive goes: counts its offset and pads from the count. */
class archive_sink {
  public:
    virtual ~archive_sink() = default;
    uint64_t offset() const { return offset_; }

    bool put(const void *data, size_t size)
    {
        if (!emit(data, size))
            return false;
        offset_ += size;
        return true;
    }

    bool pad()
    {
        static const char zeros[4] = {0, 0, 0, 0};
        return put(zeros, (size_t)pad_of(offset_));
    }

    /* Header, name, NUL and padding; false also when a value does not fit
       its eight digits. */
    bool head(cpio_header h, const std::string &name)
    {
        h.namesize = name.size() + 1;
        const uint64_t values[] = {h.ino,      h.mode,     h.uid,       h.gid,       h.nlink,    h.mtime, h.filesize,
                                   h.devmajor, h.devminor, h.rdevmajor, h.rdevminor, h.namesize, 0};
        char text[kHeaderSize + 1];
        memcpy(text, "070701", 6);
        size_t at = 6;
        for (uint64_t v : values) {
            if (v > kFieldMax) {
                errno = EOVERFLOW;
                return false;
            }
            snprintf(text + at, sizeof text - at, "%08lx", (unsigned long)v);
            at += 8;
        }
        return put(text, kHeaderSize) && put(name.c_str(), name.size() + 1) && pad();
    }

    bool trailer()
    {
        cpio_header h;
        return head(h, kTrailerName);
    }

  protected:
    virtual bool emit(const void *data, size_t size) = 0;

  private:
    uint64_t offset_ = 0;
};

/* An image of a size known in advance. */
class memory_sink : public archive_sink {
  public:
    explicit memory_sink(char *buffer, uint64_t capacity) : buffer_(buffer), capacity_(capacity) {}

  protected:
    bool emit(const void *data, size_t size) override
    {
        if (size > capacity_ - offset()) {
            errno = EOVERFLOW;
            return false;
        }
        memcpy(buffer_ + offset(), data, size);
        return true;
    }

  private:
    char *buffer_;
    uint64_t capacity_;
};

/* An output path that exists and is no regular file (a link, a pipe, a
   device such as standard output) is written where it stands: opened and
   truncated. Its folder is reached by the one function that reaches a
   file's folder (as root: through no other user's link, closed to others'
   writes or sticky, never over another user's entry there), and a link is
   followed only where a user's own choice leads or, as root, where the walk
   trusts all of its way. The descriptor, -1 with errno when it cannot be
   written there, or -2 for a new path or a regular file, which are written
   beside and renamed. */
int open_in_place(const char *path)
{
    std::string leaf, why;
    file_fd_guard dir(utils_file_folder_open(path, UTILS_FOLDER_SHARED, &leaf, &why));
    if (dir.get() < 0) {
        error("cpio: %s cannot be written: %s", path, why.c_str());
        return -1;
    }
    struct stat st;
    if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode))
        return -2;
    int follow = 0;
    if (S_ISLNK(st.st_mode)) {
        /* as root, a link whose way another user could change is refused */
        why = utils_root_distrusts(path);
        if (!why.empty()) {
            error("cpio: %s cannot be written: %s", path, why.c_str());
            errno = EPERM;
            return -1;
        }
    } else {
        follow = O_NOFOLLOW;
    }
    // trust: in the folder the one function opened; a link only as above
    return openat(dir.get(), leaf.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | follow);
}

/* A file written beside its final name and renamed into place by finish, so
   that a failed archive never stands at the path; or, for a path that must
   stay what it is, written in place. Its mode is read and write for
   everyone less the file-creation mask, less what an input withheld: an
   archive never lets group or others read what they could not read in a
   file it holds. */
class file_sink : public archive_sink {
  public:
    ~file_sink()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    /* 0, or -1 with errno set. */
    int open(const char *path)
    {
        fd_ = open_in_place(path);
        if (fd_ == -2)
            return file_writer_open_path(writer_, path);
        return fd_ < 0 ? -1 : 0;
    }

    /* What an input of that status withholds from group and others. */
    void hold(const struct stat &st)
    {
        if (!(st.st_mode & S_IRGRP))
            withheld_ |= S_IRWXG;
        if (!(st.st_mode & S_IROTH))
            withheld_ |= S_IRWXO;
    }

    int finish()
    {
        if (fd_ < 0)
            return writer_.commit(file_default_mode() & ~withheld_);
        int fd = fd_;
        fd_ = -1;
        /* a regular file reached through a link keeps no wider mode */
        struct stat st;
        int rc = 0;
        if (withheld_ && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & withheld_))
            rc = fchmod(fd, st.st_mode & 07777 & ~withheld_);
        return close(fd) == 0 ? rc : -1;
    }

  protected:
    bool emit(const void *data, size_t size) override
    {
        return fd_ >= 0 ? file_write_all(fd_, data, size) : writer_.write(data, size) == 0;
    }

  private:
    int fd_ = -1;
    mode_t withheld_ = 0;
    file_safe_writer writer_;
};

/* The store entries that go into an archive of components, with their
   archive names, in store order. */
struct store_entry {
    const cab_item_t *item;
    std::string name;
};

bool take_store_entries(session_t *session, const char *components, std::vector<store_entry> *out, uint64_t *size)
{
    const char *who = "cpio_image_by_components";
    if (!env_exists(session, "installdir"))
        env_set_string(session, "installdir", ".");
    cab_t *cab = &session->cab;
    uint64_t total = 0;
    for (int32_t i = 0; cab->items && i <= cab->num; ++i) {
        const cab_item_t *it = &cab->items[i];
        if (component_need_to_install(it->component, components) != 1)
            continue;
        char *expanded = it->install_name ? expand_operand(session, it->install_name) : nullptr;
        std::string name = expanded ? strip_name(expanded) : "";
        free(expanded);
        if (name.empty()) {
            error("%s: expanded file name is null", who);
            continue;
        }
        if (it->install_size < 0 || (uint64_t)it->install_size > kFieldMax) {
            error("%s: %s has %lld bytes, which a cpio entry cannot hold", who, name.c_str(),
                  (long long)it->install_size);
            return false;
        }
        total += head_size(total, name.size());
        total += (uint64_t)it->install_size;
        total += pad_of(total);
        out->push_back({it, name});
    }
    total += head_size(total, sizeof kTrailerName - 1);
    *size = total;
    return true;
}

/* Reads the entry's content and checks its length against the header. */
bool copy_store_entry(session_t *session, const store_entry &e, archive_sink &sink)
{
    char *content = nullptr;
    int length = 0;
    if (store_file_get_content(&session->cab, e.item->component, e.item->name, &content, &length, nullptr) < 0) {
        error("cpio_image_by_components: can not read %s", e.item->name);
        return false;
    }
    bool ok = true;
    if ((int64_t)length != e.item->install_size) {
        error("cpio_image_by_components: size mismatch %s: %d bytes read, %lld announced", e.item->name, length,
              (long long)e.item->install_size);
        ok = false;
    }
    ok = ok && sink.put(content, (size_t)length) && sink.pad();
    free(content);
    return ok;
}

bool write_store_archive(session_t *session, const std::vector<store_entry> &entries, archive_sink &sink)
{
    for (const store_entry &e : entries) {
        cpio_header h;
        h.mode = 0100700;
        h.filesize = (uint64_t)e.item->install_size;
        if (!sink.head(h, e.name) || !copy_store_entry(session, e, sink))
            return false;
    }
    return sink.trailer();
}

/* Header values of a path's status (links followed). */
cpio_header header_of(const struct stat &st)
{
    cpio_header h;
    /* the inode number only pairs hard links; file systems with wider
       numbers keep their low 32 bits */
    h.ino = (uint64_t)st.st_ino & kFieldMax;
    mode_t type = S_ISREG(st.st_mode) ? S_IFREG : S_ISDIR(st.st_mode) ? S_IFDIR : S_ISLNK(st.st_mode) ? S_IFLNK : 0;
    h.mode = (uint64_t)(type | (st.st_mode & 07777));
    h.uid = st.st_uid;
    h.gid = st.st_gid;
    h.nlink = st.st_nlink;
    h.mtime = st.st_mtime < 0 ? 0 : (uint64_t)st.st_mtime;
    h.devmajor = major(st.st_dev);
    h.devminor = minor(st.st_dev);
    h.rdevmajor = major(st.st_rdev);
    h.rdevminor = minor(st.st_rdev);
    h.filesize = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
    return h;
}

/* Streams exactly size bytes of fd. A file that ends early (it shrank
   after its size was taken) is filled up with zeros, so the archive stays
   whole; that is logged. Only a failure of the archive gives false. */
bool stream_file(int fd, const char *path, uint64_t size, std::unique_ptr<char[]> &buffer, archive_sink &sink)
{
    const char *who = "cpio_create_by_files_list";
    if (!buffer)
        buffer.reset(new char[kCopyBuffer]);
    uint64_t done = 0;
    bool reading = true;
    while (done < size) {
        size_t want = size - done < kCopyBuffer ? (size_t)(size - done) : kCopyBuffer;
        ssize_t n = 0;
        if (reading) {
            n = read(fd, buffer.get(), want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0)
                    error("%s: can not read %s: %s", who, path, strerror(errno));
                error("%s: %s ended %llu bytes before its announced size of %llu bytes; the rest is zeros", who,
                      path, (unsigned long long)(size - done), (unsigned long long)size);
                reading = false;
            }
        }
        if (!reading) {
            memset(buffer.get(), 0, want);
            n = (ssize_t)want;
        }
        if (!sink.put(buffer.get(), (size_t)n))
            return false;
        done += (uint64_t)n;
    }
    return sink.pad();
}

enum class add_result { added, skipped, failed };

/* One path of the list. What stands there is reached as root reads what a
   user names (utils_file_open_read: no link of another user's followed),
   and its status taken from what was opened before its header goes out, so
   the header announces what is then streamed. */
add_result add_path(const char *path, std::unique_ptr<char[]> &buffer, file_sink &sink)
{
    const char *who = "cpio_create_by_files_list";
    if (!path) {
        error("%s: a path of the list is null", who);
        return add_result::skipped;
    }
    std::string why;
    file_fd_guard at(utils_file_open_read(path, O_PATH, &why));
    struct stat st;
    if (at.get() < 0 || fstat(at.get(), &st) != 0) {
        error("%s: can not read the status of %s: %s", who, path, at.get() < 0 ? why.c_str() : strerror(errno));
        return add_result::skipped;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        error("%s: %s is not a regular file, a folder or a link to one; left out", who, path);
        return add_result::skipped;
    }
    file_fd_guard fd;
    if (S_ISREG(st.st_mode)) {
        struct stat opened;
        fd.reset(utils_file_open_read(path, O_RDONLY | O_NONBLOCK, &why));
        if (fd.get() < 0) {
            error("can not open file %s: %s", path, why.c_str());
            return add_result::skipped;
        }
        if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino) {
            error("%s: %s changed while it was opened; left out", who, path);
            return add_result::skipped;
        }
        st = opened;
    }
    sink.hold(st);
    std::string name = strip_name(path);
    if (name.empty())
        name = ".";
    print_log("cpio_create_by_files_list: file nameis %s", name.c_str());
    cpio_header h = header_of(st);
    if (h.filesize > kFieldMax) {
        error("%s: %s has %llu bytes, more than a cpio entry can hold", who, path, (unsigned long long)h.filesize);
        errno = EFBIG;
        return add_result::failed;
    }
    if (!sink.head(h, name))
        return add_result::failed;
    if (fd.get() >= 0) {
        print_log("allocate %llu bytes", (unsigned long long)h.filesize);
        if (!stream_file(fd.get(), path, h.filesize, buffer, sink))
            return add_result::failed;
    }
    return add_result::added;
}

} // namespace

int write_pad(int fd, int length)
{
    static const char zeros[4] = {0, 0, 0, 0};
    return file_write_all(fd, zeros, (size_t)pad_of((uint64_t)(unsigned)length)) ? 0 : -1;
}

int cpio_image_by_components(char **image, int *size, session_t *session, const char *components)
{
    const char *who = "cpio_image_by_components";
    if (!session) {
        error("%s: session is null", who);
        return -1;
    }
    if (!image || !size || !components) {
        error("%s: parameters are null", who);
        return -1;
    }
    std::vector<store_entry> entries;
    uint64_t total = 0;
    if (!take_store_entries(session, components, &entries, &total))
        return -1;
    print_log("%s: final size of the cpio is %llu", who, (unsigned long long)total);
    if (total > (uint64_t)INT_MAX) {
        error("%s: an archive of %llu bytes is too large for an image in memory", who, (unsigned long long)total);
        return -1;
    }
    char *buffer = static_cast<char *>(calloc((size_t)total, 1));
    if (!buffer) {
        error("%s: malloc failed", who);
        return -1;
    }
    memory_sink sink(buffer, total);
    if (!write_store_archive(session, entries, sink) || sink.offset() != total) {
        error("%s: the archive could not be built", who);
        free(buffer);
        return -1;
    }
    *image = buffer;
    *size = (int)total;
    return 0;
}

int cpio_create_by_components(const char *path, session_t *session, const char *components)
{
    const char *who = "cpio_create_by_components";
    if (!path) {
        error("%s: name of the CPIO file is null", who);
        return -1;
    }
    char *image = nullptr;
    int size = 0;
    if (cpio_image_by_components(&image, &size, session, components) != 0 || !image) {
        error("%s: buffer is null", who);
        return -1;
    }
    int rc;
    int fd = open_in_place(path);
    if (fd == -2) {
        rc = file_replace(path, image, (size_t)size, file_default_mode());
    } else {
        rc = fd >= 0 && file_write_all(fd, image, (size_t)size) ? 0 : -1;
        if (fd >= 0 && close(fd) != 0)
            rc = -1;
    }
    if (rc != 0)
        error("%s: cannot open file output %s: %s", who, path, strerror(errno));
    free(image);
    return rc;
}

int cpio_create_by_files_list(const char *path, char **paths, int count)
{
    const char *who = "cpio_create_by_files_list";
    if (!path) {
        error("%s: name of the CPIO file is null", who);
        return -1;
    }
    file_sink sink;
    if (sink.open(path) != 0) {
        error("%s: can not create CPIO file %s: %s", who, path, strerror(errno));
        return -1;
    }
    std::unique_ptr<char[]> buffer;
    for (int i = 0; paths && i < count; ++i) {
        if (add_path(paths[i], buffer, sink) == add_result::failed) {
            error("%s: %s is not written: %s", who, path, strerror(errno));
            return -1;
        }
    }
    if (!sink.trailer() || sink.finish() != 0) {
        error("%s: can not write %s: %s", who, path, strerror(errno));
        return -1;
    }
    return 0;
}
