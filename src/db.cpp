/* The installed-products database file: location, opening under a lock,
   reading with every field checked, and commits that replace the file
   whole. */
#include "db.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "env.h"
#include "file.h"
#include "log.h"
#include "seq.h"
#include "utils.h"

namespace {

// The file begins with kMagic as one 8-byte value; every bundle begins with kStartMark and ends
// with kEndMark, each written by put_i64 and read back by unpack_i64.
const int64_t kStartMark = 4;
const int64_t kEndMark = 8;
const int64_t kMagic = 0;
const int kMagicSize = 8;
/* how long db_init waits for another installer to close the database */
const int kLockWaitSeconds = 120;

/* What db_init knows of the file it opened: its resolved path, so that a
   commit can put a new file in its place. */
struct db_file {
    // The path as realpath resolved it in db_init; commits make their new file beside it and
    // rename it over this name.
    std::string path;
};

// priv is null for a handle whose file db_init did not open; commit then writes that file in
// place.
db_file *file_of(const products_db_t *db) { return static_cast<db_file *>(db->priv); }

std::string label_of(const products_db_t *db)
{
    db_file *f = file_of(db);
    return f ? f->path : std::string("the database file");
}

// pack_i64 hands back 8 allocated bytes that are freed here; its failure is thrown as bad_alloc,
// which the catch blocks of read_all, db_bundle_write and db_commit turn into "memory is short".
void put_i64(std::string *out, int64_t value)
{
    unsigned char *bytes = pack_i64(value);
    if (!bytes)
        throw std::bad_alloc();
    out->append(reinterpret_cast<char *>(bytes), 8);
    free(bytes);
}

// Repeats pread until size bytes have arrived, retrying on EINTR; reaching end of file first
// returns false, with errno left as it was.
bool pread_all(int fd, void *buffer, size_t size, off_t at)
{
    char *p = static_cast<char *>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        size -= (size_t)n;
    }
    return true;
}

// Same loop for writing; a write of zero bytes counts as failure.
bool pwrite_all(int fd, const void *buffer, size_t size, off_t at)
{
    const char *p = static_cast<const char *>(buffer);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        size -= (size_t)n;
    }
    return true;
}

bool read_i64(int fd, off_t at, int64_t *value)
{
    unsigned char b[8];
    if (!pread_all(fd, b, sizeof b, at))
        return false;
    *value = unpack_i64(b);
    return true;
}

/* The space a text of size bytes gets: whole rooms, with one to spare. */
int64_t grown_space(int64_t size) { return size / DB_BUNDLE_SPACE * DB_BUNDLE_SPACE + DB_BUNDLE_SPACE; }

// A whole bundle in the file: the head, read as mark, type, size and space at offsets 0, 8, 16 and
// 24, then space bytes of room, then the tail holding the end mark.
int64_t bundle_bytes(int64_t space) { return DB_BUNDLE_HEAD + space + DB_BUNDLE_TAIL; }

/* The bytes of a bundle as it stands in the file. An empty room holds no
   text, only zeros. */
std::string bundle_image(const bundle_t *b, const std::string &text, int64_t space)
{
    // An empty room always records size 0 and writes no text, whatever text it is handed.
    bool empty = b->type == DB_BUNDLE_EMPTY;
    std::string out;
    out.reserve((size_t)bundle_bytes(space));
    put_i64(&out, kStartMark);
    put_i64(&out, b->type);
    put_i64(&out, empty ? 0 : (int64_t)text.size());
    put_i64(&out, space);
    if (!empty)
        out += text;
    // Pads with zeros up to the end of the room; the text must not be longer than space, so
    // callers grow space before they build the image.
    out.append((size_t)(DB_BUNDLE_HEAD + space) - out.size(), '\0');
    put_i64(&out, kEndMark);
    return out;
}

// The monotonic clock is used so that a change of the wall clock cannot move the lock deadline.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Opens the database file for reading and writing and takes its lock,
   waiting for another installer that holds it. A commit of that installer
   puts a new file in place, so the lock counts only when the path still
   names the file locked. Returns the descriptor, or -1 with errno set. */
int open_locked(const char *path)
{
    // One deadline covers every reopening, so the whole wait is at most 120 seconds.
    long long deadline = now_ms() + kLockWaitSeconds * 1000LL;
    bool told = false;
    for (;;) {
        // trust: DB_LOCATION, checked by db_init before it is opened
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return -1;
        struct stat held;
        // Only a regular file is accepted; a folder, device or fifo is refused with EINVAL.
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            int saved = S_ISREG(held.st_mode) ? errno : EINVAL;
            close(fd);
            errno = saved;
            return -1;
        }
        // The lock is tried without blocking every 50 ms so the deadline can be checked. EINTR
        // retries at once. Any other error, or passing the deadline, returns -1 with that errno; a
        // timeout leaves EWOULDBLOCK, which db_init reports as another installer holding the file.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || now_ms() > deadline) {
                int saved = errno;
                close(fd);
                errno = saved;
                return -1;
            }
            if (!told) {
                print_log("db_init: %s is used by another installer; waiting up to %d seconds", path,
                          kLockWaitSeconds);
                told = true;
            }
            struct timespec pause = {0, 50 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        // If a commit renamed a new file over the path while this process waited, the locked
        // descriptor is the old file, so it is closed and the path opened again; a path that no
        // longer exists makes the next open fail.
        struct stat now;
        if (stat(path, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            return fd;
        close(fd);
    }
}

// ok: the whole file was read; empty: the file has no bytes; foreign: it does not start with the
// database mark; damaged: it starts with the mark, but a bundle or a read is wrong.
enum class read_result { ok, empty, foreign, damaged };

/* Reads the whole file into the bundle array; every mark, size and offset is
   checked against the file before it is used. *why says what is wrong. */
read_result read_bundles(products_db_t *db, std::string *why)
{
    // Reading goes through pread on the descriptor, so the stdio stream's position and buffer play
    // no part; bundles are stored in the slots after db->num.
    int fd = fileno(db->file);
    struct stat st;
    print_log("db_read: seek to the start of the database file");
    if (fstat(fd, &st) != 0) {
        error("db_read: can not seek to the start of the database file");
        *why = strerror(errno);
        return read_result::damaged;
    }
    int64_t end = st.st_size;
    print_log("db_read: read DB_MAGIC sign");
    // A file of zero length is not foreign: db_init gives it a fresh header instead of refusing
    // it.
    if (end == 0)
        return read_result::empty;
    int64_t magic = -1;
    if (end < kMagicSize || !read_i64(fd, 0, &magic)) {
        error("db_read: database file is invalid");
        *why = "it is shorter than the 8 bytes of the database mark";
        return read_result::foreign;
    }
    if (magic != kMagic) {
        error("db_read: DB_MAGIC is not found");
        *why = "it does not begin with the database mark";
        return read_result::foreign;
    }
    print_log("db_read: DB_MAGIC is found");
    print_log("db_read: allocate %d slots in database handle", DB_MAX_BUNDLES);
    int64_t pos = kMagicSize;
    std::vector<char> text;
    while (pos < end) {
        print_log("db_read: read bundle");
        std::string at = " at offset " + std::to_string(pos);
        // Stops before the next index would leave the array, so at most DB_MAX_BUNDLES slots are
        // filled.
        if (db->num + 1 >= DB_MAX_BUNDLES) {
            *why = "it holds more than " + std::to_string(DB_MAX_BUNDLES) + " bundles";
            return read_result::damaged;
        }
        // The rest of the file must hold at least the head and tail of an empty room before the
        // head is read.
        if (end - pos < DB_BUNDLE_HEAD + DB_BUNDLE_TAIL) {
            *why = "it ends inside the bundle" + at;
            return read_result::damaged;
        }
        unsigned char head[DB_BUNDLE_HEAD];
        if (!pread_all(fd, head, sizeof head, pos)) {
            *why = std::string("it can not be read") + at + ": " + strerror(errno);
            return read_result::damaged;
        }
        int64_t mark = unpack_i64(head), type = unpack_i64(head + 8), size = unpack_i64(head + 16),
                space = unpack_i64(head + 24);
        print_log("db_read: read %d=%d bytes and result is %d=%d", 8, 8, (int)mark, (int)kStartMark);
        if (mark != kStartMark) {
            error("db_read: bundle start mark is not found");
            *why = "no bundle start mark" + at;
            return read_result::damaged;
        }
        print_log("db_read: type of the bundle is %d", (int)type);
        print_log("db_read: size of the bundle is %d", (int)size);
        print_log("db_read: space of the bundle is %d", (int)space);
        // Checks run before anything is used: the size fits the space, the room and tail fit
        // inside the file, and the bundle's end stays within int, because offsets and sizes are
        // kept in int fields. Example: a bundle at offset 8 needs a file of at least 8 + head +
        // space + tail bytes.
        if (space < 0 || size < 0 || size > space) {
            *why = "the bundle" + at + " gives a size of " + std::to_string(size) + " bytes for a space of " +
                   std::to_string(space);
            return read_result::damaged;
        }
        if (space > end - pos - DB_BUNDLE_HEAD - DB_BUNDLE_TAIL) {
            *why = "the bundle" + at + " reaches past the end of the file";
            return read_result::damaged;
        }
        if (pos + bundle_bytes(space) > INT_MAX) {
            *why = "the bundle" + at + " lies past 2 GiB";
            return read_result::damaged;
        }
        int64_t end_mark = 0;
        print_log("db_read: read end mark of the bundle.");
        // The end mark must sit right after the room, at pos + DB_BUNDLE_HEAD + space.
        if (!read_i64(fd, pos + DB_BUNDLE_HEAD + space, &end_mark) || end_mark != kEndMark) {
            error("db_read: can not read end mark of the bundle");
            *why = "no bundle end mark after the bundle" + at;
            return read_result::damaged;
        }
        int index = db->num + 1;
        bundle_t *b = &db->bundles[index];
        print_log("db_read: init bundle before reading");
        // db->num counts the slot only after its room is set up, so db_release frees the entries
        // of every counted slot.
        if (db_bundle_init_room(b, 16) != 0) {
            *why = "memory is short";
            return read_result::damaged;
        }
        db->num = index;
        b->offset = (int)pos;
        b->type = type;
        b->size = (int)size;
        b->space = (int)space;
        b->state = DB_BUNDLE_CLEAN;
        print_log("db_read: set offset of this new bundle to %d", b->offset);
        // Empty rooms and zero-size texts are not read. A text that does not parse keeps the
        // entries parsed before the fault, is only reported, and reading goes on.
        if (type != DB_BUNDLE_EMPTY && size > 0) {
            print_log("db_read: read xml data.");
            text.resize((size_t)size);
            if (!pread_all(fd, text.data(), (size_t)size, pos + DB_BUNDLE_HEAD)) {
                *why = std::string("the text of the bundle") + at + " can not be read: " + strerror(errno);
                return read_result::damaged;
            }
            std::string fault;
            if (!db_bundle_parse(text.data(), text.size(), &b->entries, &fault))
                error("db_read: %s: the text of the bundle%s is damaged (%s); %d entries of it are read",
                      label_of(db).c_str(), at.c_str(), fault.c_str(), b->entries.count);
        }
        print_log("db_read: bundle end mark is found. Keep bundle %d", index);
        // Bundles lie back to back, so the next one starts right after this one's tail.
        pos += bundle_bytes(space);
    }
    print_log("db_read: bundle start mark is not found");
    return read_result::ok;
}

/* Reads the whole database as db_init and db_read do; the bundles read
   stay in the array whatever the outcome. */
read_result read_all(products_db_t *db, std::string *why)
{
    // Any exception while reading is taken as damage; inited is set only for a whole read, and
    // commit then copies the old file.
    print_log("db_read: started");
    read_result r;
    try {
        r = read_bundles(db, why);
    } catch (...) {
        *why = "memory is short";
        r = read_result::damaged;
    }
    if (r == read_result::ok)
        db->inited = 1;
    return r;
}

/* Copies the whole of one file into another, in the kernel where it can. */
bool copy_file_content(int from, int to, int64_t size)
{
    // copy_file_range works in pieces of up to 1 GiB with explicit offsets, so neither
    // descriptor's position moves. On EXDEV, EINVAL, ENOSYS or EOPNOTSUPP the copy goes on with
    // pread and pwrite in 1 MiB pieces from where it stopped. A zero return before size bytes
    // means the source was shorter, reported as EIO.
    int64_t done = 0;
    while (done < size) {
        loff_t in = done, out = done;
        ssize_t n = copy_file_range(from, &in, to, &out, (size_t)std::min<int64_t>(size - done, 1 << 30), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
            return n == 0 ? (errno = EIO, false) : false;
        break;
    }
    std::vector<char> buffer(1 << 20);
    while (done < size) {
        size_t want = (size_t)std::min<int64_t>(size - done, (int64_t)buffer.size());
        if (!pread_all(from, buffer.data(), want, done) || !pwrite_all(to, buffer.data(), want, done))
            return false;
        done += (int64_t)want;
    }
    return true;
}

/* "<folder>/.<name>.rask-": the new file of a commit is made under this
   name beside the database and renamed over it. */
std::string temp_prefix(const std::string &path)
{
    // Example: "/var/db/p.db" gives "/var/db/.p.db.rask-"; the rest of the name is added by
    // utils_file_make_unique.
    size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".rask-";
}

/* Removes what a commit killed before its rename left behind. Called under
   the lock, so no commit of this database is running. */
void remove_stale_copies(const std::string &path)
{
    // A name counts as a leftover only when it has the stem plus 6 or 12 more characters and is a
    // regular file, looked at without following links; errors are ignored.
    std::string prefix = temp_prefix(path);
    size_t slash = prefix.rfind('/');
    std::string folder = prefix.substr(0, slash), stem = prefix.substr(slash + 1);
    // trust: the folder of DB_LOCATION, checked by db_init
    DIR *dir = opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir)) {
        /* six random letters (earlier runs) or twelve */
        size_t length = strlen(e->d_name);
        if (strncmp(e->d_name, stem.c_str(), stem.size()) != 0 ||
            (length != stem.size() + 6 && length != stem.size() + 12))
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            // trust: a commit's temporary beside DB_LOCATION, under the lock, after db_init's check
            unlinkat(dirfd(dir), e->d_name, 0) == 0)
            print_log("db_init: removed %s/%s, left by an interrupted commit", folder.c_str(), e->d_name);
    }
    closedir(dir);
}

/* One bundle of a commit: where it goes and what it holds. */
struct planned {
    // bundle: the slot whose image is written; text: its serialized entries, empty for a room;
    // offset and space: where the image goes and how large its room is.
    bundle_t *bundle;
    std::string text;
    int64_t offset;
    int64_t space;
};

/* Writes the planned bundles into a copy of the database file and puts the
   copy in the file's place, so the file is always the old one or the new
   one, whole. The copy takes the lock before it is renamed, so another
   installer that waits for the lock finds the new file. */
int replace_file(products_db_t *db, const std::vector<planned> &plan, bool copy_old, std::string *why)
{
    // Needs the db_file state that db_init made; commit calls this only when it exists.
    const std::string &path = file_of(db)->path;
    int old_fd = fileno(db->file);
    struct stat st;
    if (fstat(old_fd, &st) != 0) {
        *why = strerror(errno);
        return -1;
    }
    std::string prefix = temp_prefix(path), temp, made_why;
    size_t slash = prefix.rfind('/');
    // The new file is made in the database's own folder, so the rename stays on one file system; a
    // database in the root folder gives slash 0 and folder "/". It starts with mode 0600.
    int fd = utils_file_make_unique(slash == 0 ? "/" : prefix.substr(0, slash), prefix.substr(slash + 1), 0600,
                                    UTILS_FOLDER_SHARED, &temp, &made_why);
    if (fd < 0) {
        *why = "can not make a new file beside it: " + made_why;
        return -1;
    }
    std::string magic;
    put_i64(&magic, kMagic);
    // For a database that was read, the whole old file is copied first and only the magic and the
    // planned bundles overwrite their ranges; otherwise the new file holds just the magic and the
    // planned bundles. A planned offset past the copied bytes extends the file.
    bool ok = (!copy_old || copy_file_content(old_fd, fd, st.st_size)) &&
              pwrite_all(fd, magic.data(), magic.size(), 0);
    for (size_t i = 0; ok && i < plan.size(); ++i) {
        std::string image = bundle_image(plan[i].bundle, plan[i].text, plan[i].space);
        ok = pwrite_all(fd, image.data(), image.size(), plan[i].offset);
    }
    /* the owner is kept when this process may give it; the mode always */
    if (ok && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
    /* no sync before the rename: an interrupt finds the old file or the
       new one, whole, either way, and a commit costs about a copy */
    ok = ok && fchmod(fd, st.st_mode & 07777) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
         utils_file_rename(temp, path, UTILS_FOLDER_SHARED) == 0;
    // On any failure the new file is removed and db keeps the old stream and lock, so the database
    // stays as it was.
    if (!ok) {
        *why = strerror(errno);
        utils_file_remove(temp, UTILS_FOLDER_SHARED, true);
        close(fd);
        return -1;
    }
    // The new descriptor, already locked, replaces the old stream; closing the old one releases
    // the lock on a file no longer at the path, and waiters in open_locked recheck the path and
    // find the new one.
    FILE *file = fdopen(fd, "rb+");
    if (!file) {
        /* the new file is in place; only the stream could not be made */
        *why = strerror(errno);
        close(fd);
        // With no stream left, db->file is null and later db_read or db_commit calls fail on their
        // null check.
        fclose(db->file);
        db->file = nullptr;
        return -1;
    }
    fclose(db->file);
    db->file = file;
    return 0;
}

} // namespace

// Can run on a released handle: every pointer is checked and reset. Frees the entries of slots 0
// to num, none when num is -1, then closes the stream, which drops the lock.
void db_release(products_db_t *db)
{
    if (!db)
        return;
    for (int i = 0; db->bundles && i <= db->num && i < DB_MAX_BUNDLES; ++i)
        xml_free(&db->bundles[i].entries);
    free(db->bundles);
    if (db->file)
        fclose(db->file);
    delete file_of(db);
    db->bundles = nullptr;
    db->file = nullptr;
    db->priv = nullptr;
    db->num = -1;
    db->changed = 0;
    db->inited = 0;
}

/* ---- location ---- */

namespace {

/* Creates an empty file at path with its missing parent folders; true when
   the file is there afterwards. */
bool make_empty_file(const std::string &path)
{
    // A missing parent is created with mode 0775; if that fails, the open below fails too. O_EXCL
    // with EEXIST counted as success means a file made by another process at the same moment is
    // accepted.
    std::string parent = path.substr(0, path.rfind('/'));
    if (!parent.empty() && !is_dir(parent.c_str()))
        folder_create(parent.c_str(), 0775);
    int fd = utils_file_open(path, O_WRONLY | O_CREAT | O_EXCL, 0644, UTILS_FOLDER_SHARED, nullptr);
    if (fd < 0)
        return errno == EEXIST;
    close(fd);
    return true;
}

} // namespace

// Returns 0 when DB_LOCATION was already set, making the file if it is missing; 1 when a default
// path was found or created and stored in DB_LOCATION; 0 when neither default could be made; -1
// for a null session. With HOST "box" the tries are "/usr/lib/ze/products.flat_box.db", then
// "$HOME/.products.flat_box.db"; an unset HOME gives "/.products.flat_box.db".
int db_create(session_t *session)
{
    if (!session) {
        error("db_create: session is NULL");
        return -1;
    }
    bool set = false;
    std::string location = env_string(session, "DB_LOCATION", &set);
    if (set) {
        if (!exists(location.c_str())) {
            print_log("db_create: file %s doesn't exists", location.c_str());
            if (!make_empty_file(location)) {
                error("db_create: can't create database file %s: %s", location.c_str(), strerror(errno));
                return -1;
            }
        }
        return 0;
    }
    print_log("db_create: DB_LOCATION is not defined");
    bool has_host = false;
    std::string host = env_string(session, "HOST", &has_host);
    if (!has_host)
        host = "local";
    char *home = get_env("HOME");
    std::string candidates[2] = {"/usr/lib/ze/products.flat_" + host + ".db",
                                 std::string(home ? home : "") + "/.products.flat_" + host + ".db"};
    free(home);
    for (int i = 0; i < 2; ++i) {
        const std::string &path = candidates[i];
        print_log("db_create: Try to open %s", path.c_str());
        if (exists(path.c_str())) {
            env_set_string(session, "DB_LOCATION", path.c_str());
            return 1;
        }
        print_log("db_create: file %s does not exists. Try to create it.", path.c_str());
        if (make_empty_file(path)) {
            print_log("db_create: file %s has been created", path.c_str());
            env_set_string(session, "DB_LOCATION", path.c_str());
            return 1;
        }
        // The system path failing is only logged, because the home path is still to be tried.
        if (i == 0)
            print_log("db_create: can't create database file %s", path.c_str());
        else
            error("db_create: can't create database file %s", path.c_str());
    }
    return 0;
}

// 0 when the file at DB_LOCATION exists; -1 when it does not, or DB_LOCATION or the session is
// missing.
int db_exists(session_t *session)
{
    if (!session) {
        error("db_exists: session is NULL");
        return -1;
    }
    char *location = env_get_string(session, "DB_LOCATION");
    if (!location) {
        error("db_exists: DB_LOCATION is not defined.");
        return -1;
    }
    print_log("db_exists: DB_LOCATION=%s", location);
    int found = file_exists(location);
    free(location);
    print_log(found ? "db_exists: DB_LOCATION exists" : "db_exists: DB_LOCATION doesn't exists.");
    return found ? 0 : -1;
}

/* ---- opening and reading ---- */

int db_init(session_t *session)
{
    if (!session) {
        error("db_init: session is NULL");
        return -1;
    }
    // Any state left from earlier in session->db is released first. Returns 0 for a database read
    // whole, 1 for an empty file given a new header in memory, and -1 otherwise.
    products_db_t *db = &session->db;
    db_release(db);
    db->bundles = static_cast<bundle_t *>(calloc(DB_MAX_BUNDLES, sizeof(bundle_t)));
    if (!db->bundles) {
        error("%s: allocation of bundles failed", "db_init");
        return -1;
    }
    print_log("db_init: get database location");
    std::string location = env_string(session, "DB_LOCATION");
    if (location.empty()) {
        error("db_init: database location is NULL or empty");
        return -1;
    }
    print_log("db_init: try open databse %s", location.c_str());
    /* what it records decides what later runs remove */
    std::string untrusted = utils_untrusted_by_root("the installed-products database", location);
    if (!untrusted.empty()) {
        seq_fail_run(session, "Error: " + untrusted);
        return -1;
    }
    int fd = open_locked(location.c_str());
    // trust: DB_LOCATION, checked just above
    char *resolved = fd >= 0 ? realpath(location.c_str(), nullptr) : nullptr;
    FILE *file = resolved ? fdopen(fd, "rb+") : nullptr;
    if (!file) {
        error("db_init: can't open database file %s: %s", location.c_str(),
              errno == EWOULDBLOCK ? "another installer keeps it open" : strerror(errno));
        if (fd >= 0)
            close(fd);
        free(resolved);
        return -1;
    }
    db->file = file;
    try {
        // If this allocation throws, the handler releases everything opened so far, and the handle
        // ends up empty.
        db->priv = new db_file{resolved};
    } catch (...) {
        free(resolved);
        db_release(db);
        error("%s: allocation of the database state failed", "db_init");
        return -1;
    }
    free(resolved);
    // Leftovers are removed only while the lock is held, so no commit of this database can be
    // writing them.
    remove_stale_copies(file_of(db)->path);
    std::string why;
    switch (read_all(db, &why)) {
    case read_result::ok:
        return 0;
    case read_result::empty:
        error("db_init: database is not inited. Let's start it");
        // The header exists only in memory until the next commit writes it.
        return db_startup(db) == 1 ? 1 : -1;
    case read_result::foreign:
    case read_result::damaged:
        break;
    }
    /* a file that is not a whole database is left exactly as it is */
    error("db_init: %s is not a usable installed-products database: %s", location.c_str(), why.c_str());
    // A foreign or damaged file is released untouched, so db_init never overwrites it.
    db_release(db);
    return -1;
}

// Reads again into the existing array, adding bundles after db->num; unlike db_init, an empty file
// is an error here.
int db_read(products_db_t *db)
{
    if (!db) {
        error("db_read: database handle is null");
        return -1;
    }
    if (!db->file) {
        error("db_read: database file handle is null");
        return -1;
    }
    if (!db->bundles) {
        error("db_read: bundles store is null");
        return -1;
    }
    std::string why;
    read_result r = read_all(db, &why);
    if (r == read_result::ok)
        return 0;
    if (r == read_result::empty)
        why = "it is empty";
    error("db_read: %s is not a whole database: %s", label_of(db).c_str(), why.c_str());
    return -1;
}

// Turns slot 0 into a header bundle holding one DB_VERSION entry and marks it changed so the next
// commit writes it; num is raised to at least 0. Returns 1 on success, -1 on any failure.
int db_startup(products_db_t *db)
{
    if (!db) {
        error("db_startup: database object is NULL");
        return -1;
    }
    if (!db->file) {
        error("db_startup: database file handle is NULL");
        return -1;
    }
    if (!db->bundles) {
        error("db_startup: bundles store is null");
        return -1;
    }
    bundle_t *header = &db->bundles[0];
    if (db_bundle_init(header) != 0)
        return -1;
    print_log("db_startup: change bundle type from %d to %d", (int)header->type, (int)DB_BUNDLE_HEADER);
    header->type = DB_BUNDLE_HEADER;
    if (!db_bundle_append(header, "DB_VERSION", "1.0.0", 5)) {
        error("db_startup: memory allocation failed");
        return -1;
    }
    header->state = DB_BUNDLE_CHANGED;
    if (db->num < 0)
        db->num = 0;
    return 1;
}

/* ---- writing ---- */

int db_bundle_write(FILE *file, bundle_t *bundle)
{
    // Writes one bundle straight into the file in place, without the copy and rename db_commit
    // uses. A clean bundle returns -1 after its size is updated, and nothing is written.
    print_log("db_bundle_write: started");
    if (!file) {
        error("db_bundle_write: database file handle is NULL");
        return -1;
    }
    if (!bundle) {
        error("db_bundle_write: bundle handle is NULL");
        return -1;
    }
    try {
        std::string text;
        if (!db_bundle_text(bundle, &text))
            return -1;
        // Keeps the text small enough that its size, offsets and two extra bundle images still fit
        // the int fields.
        if (text.size() > (size_t)INT_MAX - bundle_bytes(DB_BUNDLE_SPACE) * 2) {
            error("db_bundle_write: the bundle's text of %zu bytes is too large", text.size());
            return -1;
        }
        bundle->size = (int)text.size();
        print_log("db_bundle_write: try bundle with\ntype=%d\nstate=%d\nsize=%d\nspace=%d\noffset=%d",
                  (int)bundle->type, bundle->state, bundle->size, bundle->space, bundle->offset);
        if (bundle->state == DB_BUNDLE_CLEAN) {
            print_log("db_bundle_write: no need to write this bundle");
            return -1;
        }
        int fd = fileno(file);
        struct stat st;
        // The flush puts stdio's buffered writes into the file before fstat measures it and pwrite
        // writes past them.
        if (fflush(file) != 0 || fstat(fd, &st) != 0) {
            error("db_bundle_write: can not write the bundle: %s", strerror(errno));
            return -1;
        }
        // The end is at least past the magic, so the first bundle of an empty file goes to offset
        // 8.
        int64_t end = std::max<int64_t>(st.st_size, kMagicSize);
        int64_t at = bundle->offset;
        if (at < 0) {
            print_log("db_bundle_write: offset is not defined. write this bundle to the end of the database");
            at = end;
        } else {
            print_log("db_bundle_write: offset of this bundle is %d", bundle->offset);
        }
        print_log("db_bundle_write: write it");
        print_log("we are at %d", (int)at);
        int64_t space = bundle->space;
        print_log("db_bundle_write: space=%d,size=%d", (int)space, bundle->size);
        // grown_space rounds down to whole rooms and adds one: a text of 2.5 rooms gets 3 rooms,
        // and a text of exactly 2 rooms also gets 3.
        if (bundle->type != DB_BUNDLE_EMPTY && space < bundle->size) {
            int64_t old_space = space;
            space = grown_space(bundle->size);
            print_log("db_bundle_write: space=%d", (int)space);
            /* a grown bundle never spills over the one after it: it moves
               to the end and leaves an empty room behind */
            if (bundle->offset >= 0 && at + bundle_bytes(old_space) < end) {
                bundle_t room;
                memset(&room, 0, sizeof room);
                std::string image = bundle_image(&room, std::string(), old_space);
                if (!pwrite_all(fd, image.data(), image.size(), at)) {
                    error("db_bundle_write: can not write the bundle: %s", strerror(errno));
                    return -1;
                }
                at = end;
                print_log("db_bundle_write: the bundle moves to %d", (int)at);
            }
        }
        // Checked before writing, since the offset and space are stored as int.
        if (at + bundle_bytes(space) > INT_MAX) {
            error("db_bundle_write: the database would grow past 2 GiB");
            return -1;
        }
        std::string image = bundle_image(bundle, text, space);
        if (bundle->type == DB_BUNDLE_EMPTY)
            print_log("db_bundle_write: write %d zeroes", (int)space);
        if (!pwrite_all(fd, image.data(), image.size(), at)) {
            error("db_bundle_write: can not write the bundle: %s", strerror(errno));
            return -1;
        }
        // The bookkeeping changes only after the image has been written.
        bundle->offset = (int)at;
        bundle->space = (int)space;
        if (bundle->type == DB_BUNDLE_EMPTY)
            bundle->size = 0;
        bundle->state = DB_BUNDLE_CLEAN;
        return 0;
    } catch (...) {
        error("db_bundle_write: memory is short");
        return -1;
    }
}

namespace {

/* The steps of a commit; false with *why set when nothing could be written. */
bool commit(products_db_t *db, std::string *why)
{
    // Two passes. The first decides, for each changed bundle, whether its text fits, whether it
    // takes an empty room, whether it grows at the end, or whether it moves to the end and leaves
    // a new room. The second builds the plan and gives every bundle without an offset a place at
    // the end, in slot order.
    int fd = fileno(db->file);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = strerror(errno);
        return false;
    }
    print_log("db_commit: iterate over the bundles and make sure all bundles have enough space for their data");
    /* texts of the bundles to write, by slot */
    std::vector<std::string> texts((size_t)DB_MAX_BUNDLES);
    std::vector<bool> has_text((size_t)DB_MAX_BUNDLES, false);
    // For a database never read, everything is laid out right after the magic, whatever the file's
    // size.
    int64_t end = db->inited ? std::max<int64_t>(st.st_size, kMagicSize) : kMagicSize;
    for (int i = 0; i <= db->num; ++i) {
        bundle_t *b = &db->bundles[i];
        if (b->type == DB_BUNDLE_EMPTY) {
            print_log("db_commit: This is the empty bundle. Skip it.");
            continue;
        }
        // Clean bundles are kept out of the plan; the copy of the old file keeps them as they are.
        if (b->state == DB_BUNDLE_CLEAN) {
            /* as read: its text fits its space */
            print_log("db_commit: this bundle has enough space for data. Skip it.");
            continue;
        }
        if (!db_bundle_text(b, &texts[(size_t)i])) {
            *why = "a bundle can not be written";
            return false;
        }
        has_text[(size_t)i] = true;
        int64_t size = (int64_t)texts[(size_t)i].size();
        // The test is strict, so a text that exactly fills its space still looks for an empty room
        // first, and keeps its place only when no room is found.
        if (size < b->space) {
            print_log("db_commit: this bundle has enough space for data. Skip it.");
            continue;
        }
        print_log("db_commit: this bundle has too much data that doesn't fit in it");
        int room = -1;
        // The first empty room large enough wins. Swapping offset and space puts the bundle into
        // the room's place, while the room takes the bundle's old place and is rewritten there as
        // zeros.
        for (int j = 0; j <= db->num && room < 0; ++j)
            if (db->bundles[j].type == DB_BUNDLE_EMPTY && db->bundles[j].space >= size)
                room = j;
        if (room >= 0) {
            print_log("db_commit: we are lucky. Some empty room is found");
            bundle_t *r = &db->bundles[room];
            std::swap(b->offset, r->offset);
            std::swap(b->space, r->space);
            b->state = DB_BUNDLE_MOVED;
            /* the room now stands where the grown bundle's old text is; a
               bundle never written leaves nothing to overwrite */
            r->state = r->offset >= 0 ? DB_BUNDLE_CHANGED : DB_BUNDLE_CLEAN;
            continue;
        }
        if (size <= b->space)
            continue;
        int64_t space = grown_space(size);
        // A bundle followed by others needs a new slot for the room it leaves, and its offset of
        // -1 sends it to the end in the second pass. A bundle that ends the file grows in place
        // and moves end; one never written only gets the larger space.
        if (b->offset >= 0 && b->offset + bundle_bytes(b->space) < end) {
            /* something follows it: move it to the end and leave an empty
               room at its old place */
            if (db->num + 1 >= DB_MAX_BUNDLES) {
                *why = "a grown bundle must move, and no slot is left for the room it leaves";
                return false;
            }
            bundle_t *r = &db->bundles[++db->num];
            b = &db->bundles[i];
            if (db_bundle_init(r) != 0) {
                --db->num;
                *why = "memory is short";
                return false;
            }
            r->offset = b->offset;
            r->space = b->space;
            r->state = DB_BUNDLE_CHANGED;
            b->offset = -1;
        } else if (b->offset >= 0) {
            end = b->offset + bundle_bytes(space);
        }
        if (space > INT_MAX) {
            *why = "a bundle's text is too large";
            return false;
        }
        b->space = (int)space;
    }
    /* where each bundle to write goes */
    std::vector<planned> plan;
    for (int i = 0; i <= db->num; ++i) {
        bundle_t *b = &db->bundles[i];
        if (b->state == DB_BUNDLE_CLEAN)
            continue;
        // The plan takes its place and size from the first pass; a text still longer than its
        // space is given a grown space here.
        planned p{b, std::string(), b->offset, b->space};
        if (b->type != DB_BUNDLE_EMPTY) {
            if (!has_text[(size_t)i] && !db_bundle_text(b, &texts[(size_t)i])) {
                *why = "a bundle can not be written";
                return false;
            }
            p.text.swap(texts[(size_t)i]);
            if ((int64_t)p.text.size() > p.space)
                p.space = grown_space((int64_t)p.text.size());
        }
        // Unplaced bundles are stacked at the current end, which then moves past each of them.
        if (p.offset < 0) {
            p.offset = end;
            end += bundle_bytes(p.space);
        }
        if (p.offset + bundle_bytes(p.space) > INT_MAX) {
            *why = "the database would grow past 2 GiB";
            return false;
        }
        plan.push_back(std::move(p));
    }
    // With nothing to write, a database that was read is left untouched; a never-read one still
    // gets a file holding at least the magic.
    if (plan.empty() && db->inited)
        return true;
    // Without db_file, the file was not opened by db_init, so it is written in place, not through
    // a copy and rename.
    if (file_of(db)) {
        if (replace_file(db, plan, db->inited != 0, why) != 0)
            return false;
    } else {
        /* a file opened by a plug-in itself: written in place */
        std::string magic;
        put_i64(&magic, kMagic);
        if (!pwrite_all(fileno(db->file), magic.data(), magic.size(), 0)) {
            *why = strerror(errno);
            return false;
        }
        for (planned &p : plan) {
            std::string image = bundle_image(p.bundle, p.text, p.space);
            if (!pwrite_all(fileno(db->file), image.data(), image.size(), p.offset)) {
                *why = strerror(errno);
                return false;
            }
        }
    }
    // Bundles are marked clean, with their new places, only after the whole file has been written.
    for (planned &p : plan) {
        p.bundle->offset = (int)p.offset;
        p.bundle->space = (int)p.space;
        p.bundle->size = p.bundle->type == DB_BUNDLE_EMPTY ? 0 : (int)p.text.size();
        p.bundle->state = DB_BUNDLE_CLEAN;
    }
    db->inited = 1;
    return true;
}

} // namespace

// Returns 0 when there are no bundles, and -1 when the commit fails, in which case the file on
// disk is the old one; any exception counts as short memory.
int db_commit(products_db_t *db)
{
    if (!db) {
        error("db_commit: database handle is NULL");
        return -1;
    }
    if (!db->file) {
        error("db_commit: database file handle is NULL");
        return -1;
    }
    if (db->num < 0 || !db->bundles) {
        error("db_commit: there are no bundles. Skip commit.");
        return 0;
    }
    if (!db->inited)
        print_log("db_commit: database isn't inited already. Write MAGIC and LABELs");
    std::string why;
    bool ok;
    try {
        ok = commit(db, &why);
    } catch (...) {
        why = "memory is short";
        ok = false;
    }
    if (!ok) {
        error("db_commit: %s was not changed: %s", label_of(db).c_str(), why.c_str());
        return -1;
    }
    return 0;
}

// Commits and then closes the stream even when the commit failed, which drops the lock; the
// bundles stay allocated until db_release. Returns the commit's result, or 0 when no file was
// open.
int db_close(session_t *session)
{
    if (!session) {
        error("db_close: session is null");
        return -1;
    }
    products_db_t *db = &session->db;
    print_log("db_close: commit database");
    int rc = db->file ? db_commit(db) : 0;
    print_log("db_close: close database file handle");
    if (db->file)
        fclose(db->file);
    db->file = nullptr;
    delete file_of(db);
    db->priv = nullptr;
    return rc;
}
