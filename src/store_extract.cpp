/* Writing store entries out to files, streamed through a fixed buffer. */
#include "store.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "crc.h"
#include "env.h"
#include "file.h"
#include "log.h"
#include "session.h"

namespace {

bool has_dotdot(const std::string &path)
{
    size_t from = 0;
    for (;;) {
        size_t slash = path.find('/', from);
        if (path.compare(from, slash == std::string::npos ? std::string::npos : slash - from, "..") == 0)
            return true;
        if (slash == std::string::npos)
            return false;
        from = slash + 1;
    }
}

/* Splits a destination into the deepest folder of it that exists now (the
   caller's choice, opened as it is) and the rest, which is created below it
   without following any link. */
bool split_destination(const std::string &dest, std::string *root, std::string *rest)
{
    if (dest.empty() || dest.back() == '/' || has_dotdot(dest))
        return false;
    size_t end = dest.rfind('/');
    for (;;) {
        if (end == std::string::npos) {
            *root = ".";
            *rest = dest;
            return true;
        }
        std::string candidate = end == 0 ? "/" : dest.substr(0, end);
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            *root = candidate;
            *rest = dest.substr(end + 1);
            return true;
        }
        if (end == 0)
            return false;
        end = dest.rfind('/', end - 1);
    }
}

/* The folder of the last destination written by this thread: extraction
   entry by entry into one folder opens it once. It is used again only
   while its path still names the same folder. */
struct last_folder {
    std::string path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;

    ~last_folder() { reset(); }
    void reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        path.clear();
    }
    bool still_valid()
    {
        struct stat st;
        return fd >= 0 && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev &&
               st.st_ino == ino;
    }
};

/* Opens a writer for dest; the missing folders get mode 0775. */
int open_destination(file_safe_writer &writer, const std::string &dest, mode_t file_mode = 0)
{
    static thread_local last_folder last;
    if (dest.empty() || dest.back() == '/' || has_dotdot(dest)) {
        errno = EINVAL;
        return -1;
    }
    size_t slash = dest.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
    std::string leaf = slash == std::string::npos ? dest : dest.substr(slash + 1);
    if (last.path != folder || !last.still_valid()) {
        last.reset();
        std::string root, rest;
        if (!split_destination(dest, &root, &rest)) {
            errno = EINVAL;
            return -1;
        }
        int rootfd = file_root_open(root.c_str(), 0, 0775);
        if (rootfd < 0)
            return -1;
        size_t cut = rest.rfind('/');
        int fd = cut == std::string::npos
                     ? rootfd
                     : file_safe_mkdir(rootfd, rest.substr(0, cut).c_str(), FILE_SAFE_PARENTS, 0775, nullptr);
        int saved = errno;
        if (fd != rootfd)
            close(rootfd);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            saved = fd < 0 ? saved : errno;
            if (fd >= 0)
                close(fd);
            errno = saved;
            return -1;
        }
        last.fd = fd;
        last.path = folder;
        last.dev = st.st_dev;
        last.ino = st.st_ino;
    }
    return writer.open(last.fd, leaf.c_str(), FILE_SAFE_IN_PLACE, 0775, file_mode);
}

/* Entries up to this size are read through the window below. */
const int64_t kWindowEntry = 64 << 10;

/* A piece of the data area of the store last read by this thread. It
   belongs to one open store (its file and entries) and to the stores'
   generation at the time it was read: a store read or freed since makes
   it stale, so a file or an address used again never serves old bytes. */
struct read_window {
    const FILE *file = nullptr;
    const cab_item_t *items = nullptr;
    int fd = -1;
    unsigned generation = 0;
    int64_t start = 0;
    size_t length = 0;
    int64_t next = -1; /* where the last entry served ended */
    std::unique_ptr<unsigned char[]> buf;
};

/* The size bytes at offset of the store's file, from the window, which is
   read anew when it does not hold them: a megabyte when the walk goes on
   where it stopped, else only a little past the entry. Null with errno. */
const unsigned char *window_bytes(const cab_t *cab, int64_t offset, int64_t size)
{
    static const size_t kWindow = 1 << 20;
    static thread_local read_window w;
    int fd = fileno(cab->file);
    unsigned generation = store_generation();
    bool same = w.file == cab->file && w.items == cab->items && w.fd == fd && w.generation == generation;
    if (same && offset >= w.start && offset + size <= w.start + (int64_t)w.length) {
        w.next = offset + size;
        return w.buf.get() + (offset - w.start);
    }
    if (!w.buf)
        w.buf.reset(new unsigned char[kWindow]);
    size_t want = same && offset == w.next ? kWindow : (size_t)kWindowEntry;
    w.file = nullptr; /* invalid until the read below is whole */
    size_t got = 0;
    while (got < (size_t)size || got == 0) {
        ssize_t n = pread(fd, w.buf.get() + got, want - got, (off_t)(offset + (int64_t)got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return nullptr;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    if (got < (size_t)size) {
        errno = EIO; /* the store ends before the entry does */
        return nullptr;
    }
    w.file = cab->file;
    w.items = cab->items;
    w.fd = fd;
    w.generation = generation;
    w.start = offset;
    w.length = got;
    w.next = offset + size;
    return w.buf.get();
}

} // namespace

int store_copy_out(const cab_t *cab, int64_t offset, int64_t size, int decipher_code, file_safe_writer &writer,
                   crc_state_t *crc)
{
    /* small plain entries of a read store come from a window of it: a walk
       reads the data area in large pieces, not an entry at a time */
    if (!decipher_code && cab->file && cab->items && size <= kWindowEntry) {
        const unsigned char *bytes = window_bytes(cab, offset, size);
        if (!bytes)
            return -1;
        if (crc)
            crc_update(crc, bytes, (size_t)size);
        return writer.write(bytes, (size_t)size);
    }
    /* plain contents are copied by the kernel, file to file, where it can
       (a checksum needs the bytes to pass here) */
    if (!decipher_code && cab->file && !crc)
        return file_copy_range(fileno(cab->file), offset, writer.fd(), size);
    int64_t done = 0;
    /* one buffer per thread for every entry: extraction of many small
       entries must not pay for a fresh megabyte each */
    static thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[STORE_STREAM_BUFFER]);
    while (done < size) {
        size_t n = size - done < (int64_t)STORE_STREAM_BUFFER ? (size_t)(size - done) : (size_t)STORE_STREAM_BUFFER;
        if (store_pread_all(cab, offset + done, buf.get(), n) != 0)
            return -1;
        /* chunks are whole blocks but the last, so blocks keep their places */
        if (decipher_code && store_decipher_blocks(decipher_code, buf.get(), n) != 0)
            return -1;
        if (crc)
            crc_update(crc, buf.get(), n);
        if (writer.write(buf.get(), n) != 0)
            return -1;
        done += (int64_t)n;
    }
    return 0;
}

int store_copy_entry(const cab_t *holder, const cab_item_t *item, file_safe_writer &writer)
{
    int code = store_entry_is_ciphered(holder, item) ? holder->encryption : 0;
    bool check = store_cksum_is_checked(item->cksum);
    crc_state_t crc;
    crc_begin(&crc);
    if (store_copy_out(holder, holder->base + item->store_offset, item->install_size, code, writer,
                       check ? &crc : nullptr) != 0)
        return -1;
    if (check && !store_cksum_check(holder, item, crc_end(&crc))) {
        errno = EBADMSG;
        return -1;
    }
    return 0;
}

int store_file_extract(session_t *, cab_t *cab, const char *component, const char *name, const char *destination)
{
    if (!cab || !component || !name || !destination) {
        error("store_file_extract: parameters are NULL");
        return -1;
    }
    cab_t *holder = nullptr;
    int index = store_find(cab, component, name, &holder);
    if (index < 0) {
        print_log("store_file_extract: unable to get content of file/component: %s/%s - %d", name, component, -2);
        return -1;
    }
    const cab_item_t &it = holder->items[index];
    long value = store_item_mode(&it);
    if (value < 0) {
        print_log("Can't get the permissions for: %s", name);
        return -1;
    }
    mode_t mode = file_outside_mode(value != 0 ? (mode_t)value : file_default_mode());
    file_safe_writer writer;
    if (open_destination(writer, destination, mode) != 0) {
        error("store_file_extract: can't create %s: %s", destination, strerror(errno));
        return -1;
    }
    if (it.install_size > 0 && !holder->file) {
        error("store_file_extract: %s has no store file to read from", name);
        return -1;
    }
    if (store_copy_entry(holder, &it, writer) != 0) {
        char label[4096];
        error("store_file_extract: can not copy %s from '%s' to %s: %s", name,
              store_file_label(holder, label, sizeof label), destination, strerror(errno));
        return -1;
    }
    if (writer.commit(mode) != 0) {
        error("store_file_extract: can not write %s: %s", destination, strerror(errno));
        return -1;
    }
    return 0;
}

int install_file(cab_item_t item, session_t *session, FILE *file, int64_t base)
{
    char *dest = item.install_name ? expand_operand(session, item.install_name) : nullptr;
    if (!dest) {
        fprintf(stderr, "ERROR: Can't detect install dir %s\n", item.install_name ? item.install_name : "(null)");
        return -1;
    }
    std::string path = dest;
    free(dest);
    file_safe_writer writer;
    if (!file || open_destination(writer, path) != 0) {
        fprintf(stderr, "ERROR: Can't create %s\n", path.c_str());
        return -1;
    }
    cab_t source;
    memset(&source, 0, sizeof source);
    source.file = file;
    bool check = store_cksum_is_checked(item.cksum);
    crc_state_t crc;
    crc_begin(&crc);
    if (item.store_size < 0 ||
        store_copy_out(&source, base + item.store_offset, item.store_size, 0, writer, check ? &crc : nullptr) != 0 ||
        (check && !store_cksum_check(&source, &item, crc_end(&crc))) || writer.commit(file_default_mode()) != 0) {
        fprintf(stderr, "ERROR: Can't create %s\n", path.c_str());
        return -1;
    }
    return 0;
}

int install_data(cab_item_t *items, int num, session_t *session, int64_t base)
{
    // trust: the exported call reads "me" as a store, as specified; nothing of the engine calls it
    FILE *me = fopen("me", "rbe");
    if (!me) {
        error("install_data: cannot open file");
        return -1;
    }
    for (int i = 0; items && i <= num; ++i)
        if (items[i].install_name && !items[i].target_name)
            install_file(items[i], session, me, base);
    fclose(me);
    return 0;
}

long store_item_mode(const cab_item_t *item)
{
    if (!item || !item->permission)
        return 0;
    /* a walk writes entry after entry of the same permission: its text is
       read once */
    static thread_local std::string last_text;
    static thread_local long last_value = -1;
    if (last_value < 0 || last_text != item->permission) {
        last_text = item->permission;
        last_value = oct_string2dec(item->permission);
    }
    return last_value;
}

int store_item_write(const cab_t *holder, const cab_item_t *item, file_safe_writer &writer)
{
    if (!holder || !item) {
        errno = EINVAL;
        return -1;
    }
    long value = store_item_mode(item);
    if (value < 0) {
        errno = EINVAL;
        return -1;
    }
    if (item->install_size > 0 && !holder->file) {
        errno = EBADF;
        return -1;
    }
    if (store_copy_entry(holder, item, writer) != 0)
        return -1;
    return writer.commit(file_outside_mode(value != 0 ? (mode_t)value : file_default_mode()));
}
