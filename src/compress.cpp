/*
 * Unpacks a gzip-compressed tar archive into a destination folder and gzip-compresses a memory
 * buffer into a file. decompress_file sets up an extractor holding the zlib stream, one 1 MiB work
 * buffer and a lazily opened descriptor for the destination root; run then walks the 512-byte
 * headers in order. Long-name and extended-header records are kept as pending state for the next
 * real entry. Only plain files and folders are created, through the file helpers, after each name
 * passes file_name_is_safe; every other entry's data is read and dropped so the stream stays
 * aligned.
 */
#include "compress.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "file.h"
#include "log.h"

namespace {

// One buffer of this size carries long-name and extended-header records whole and file data in
// pieces, so any such record larger than it is refused.
const size_t WORK_BUFFER = 1 << 20;
// The tar record size: headers are one block, and entry data is padded up to a multiple of it.
const size_t BLOCK = 512;

/* Reads exactly len bytes unless the stream ends; -1 on a stream error. */
long long gz_read_full(gzFile gz, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        // gzread may return fewer bytes than asked before the stream ends, so the loop keeps
        // asking; the cast holds because len is never above WORK_BUFFER here.
        int n = gzread(gz, buf + got, (unsigned)(len - got));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (long long)got;
}

/* A numeric header field: octal text (leading blanks, ended by a blank or
   0 byte), or the base-256 form (first byte with its high bit set) used for
   values that do not fit. false when the field is malformed. */
bool parse_number(const unsigned char *field, size_t size, uint64_t *out)
{
    uint64_t value = 0;
    // Base-256 form: the low six bits of the first byte and then each byte in turn, most
    // significant first; a 12-byte size field of 0x80, nine zero bytes, 0x01, 0x00 gives 256. The
    // shift check refuses values past 64 bits.
    if (field[0] & 0x80) {
        if (field[0] & 0x40)
            return false; /* negative */
        value = field[0] & 0x3f;
        for (size_t i = 1; i < size; ++i) {
            if (value >> 55)
                return false;
            value = (value << 8) | field[i];
        }
        *out = value;
        return true;
    }
    // Octal form: "0000644 " with a 0 byte reads as 420; the value >> 60 check stops a digit that
    // would carry past 64 bits.
    size_t i = 0;
    while (i < size && field[i] == ' ')
        ++i;
    size_t digits = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        if (value >> 60)
            return false;
        value = value * 8 + (uint64_t)(field[i] - '0');
    }
    // After the digits only blanks and 0 bytes may follow, so "12a" is refused.
    for (; i < size; ++i)
        if (field[i] != ' ' && field[i] != '\0')
            return false;
    (void)digits;
    *out = value;
    return true;
}

std::string field_text(const unsigned char *field, size_t size)
{
    // Stops at the first 0 byte, or takes all size bytes when the field fills its width with no
    // terminator.
    return std::string(reinterpret_cast<const char *>(field), strnlen(reinterpret_cast<const char *>(field), size));
}

/* The owner and group of a ustar entry by their names (fields at 265 and
   297) where this machine knows them; *owner and *group keep the numbers
   otherwise. */
void entry_owner(const unsigned char *hdr, uid_t *owner, gid_t *group)
{
    static const unsigned char ustar[5] = {'u', 's', 't', 'a', 'r'};
    // Only five bytes are compared, so both the POSIX "ustar\0" magic and the GNU "ustar " one
    // carry the name fields.
    if (memcmp(hdr + 257, ustar, 5) != 0)
        return;
    std::string user = field_text(hdr + 265, 32), grp = field_text(hdr + 297, 32);
    // One buffer serves both lookups; *owner is copied out before the group lookup reuses it.
    char buf[16384];
    if (!user.empty()) {
        struct passwd pw;
        struct passwd *found = nullptr;
        if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &found) == 0 && found)
            *owner = found->pw_uid;
    }
    if (!grp.empty()) {
        struct group gr;
        struct group *found = nullptr;
        if (getgrnam_r(grp.c_str(), &gr, buf, sizeof buf, &found) == 0 && found)
            *group = found->gr_gid;
    }
}

/* Extended-header records "<length> <key>=<value>\n"; takes path and size. */
bool parse_pax(const char *data, size_t size, std::string *path, bool *has_size, uint64_t *pax_size)
{
    size_t pos = 0;
    while (pos < size) {
        if (data[pos] == '\0')
            break; /* padding */
        // len counts the whole record: "20 path=foo/bar.txt\n" is 2 digits, a blank, 16 characters
        // and the line feed, 20 in all; pos then moves by len to the next record.
        size_t len = 0, i = pos;
        while (i < size && data[i] >= '0' && data[i] <= '9') {
            len = len * 10 + (size_t)(data[i] - '0');
            if (len > size)
                return false;
            ++i;
        }
        // Refuses a record with no digits, no blank after them, a length past the data, or one too
        // short for a blank, a character and the line feed.
        if (i == pos || i >= size || data[i] != ' ' || len > size - pos || len < (i - pos) + 3)
            return false;
        const char *rec = data + i + 1;
        const char *end = data + pos + len; /* the line feed */
        if (end[-1] != '\n')
            return false;
        const char *eq = static_cast<const char *>(memchr(rec, '=', (size_t)(end - 1 - rec)));
        if (!eq)
            return false;
        std::string key(rec, (size_t)(eq - rec));
        std::string value(eq + 1, (size_t)(end - 1 - (eq + 1)));
        if (key == "path") {
            if (value.find('\0') != std::string::npos)
                return false;
            *path = value;
        } else if (key == "size") {
            // At most 19 decimal digits, which always fit in 64 bits, so the sum below cannot
            // overflow.
            if (value.empty() || value.size() > 19)
                return false;
            uint64_t v = 0;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return false;
                v = v * 10 + (uint64_t)(c - '0');
            }
            *has_size = true;
            *pax_size = v;
        }
        pos += len;
    }
    return true;
}

// Owns the zlib stream, the work buffer and the root descriptor; the destructor releases each on
// every return path of run and decompress_file.
struct extractor {
    const char *archive;
    const char *dest;
    gzFile gz = nullptr;
    char *buf = nullptr;
    int rootfd = -1;

    ~extractor()
    {
        if (gz)
            gzclose(gz);
        if (rootfd >= 0)
            close(rootfd);
        free(buf);
    }

    /* Reads and drops len bytes; false when the stream ends first. */
    bool skip(uint64_t len)
    {
        while (len > 0) {
            // Drops data one buffer at a time so an entry of any size needs no more memory.
            size_t piece = len < WORK_BUFFER ? (size_t)len : WORK_BUFFER;
            if (gz_read_full(gz, buf, piece) != (long long)piece)
                return false;
            len -= piece;
        }
        return true;
    }

    int truncated(const std::string &name)
    {
        error("decompress_file: %s: the archive ends inside the data of \"%s\"", archive, name.c_str());
        return -1;
    }

    // The root is opened once and cached, so only the create flag of the first call takes effect:
    // a file entry before any folder entry needs the destination to exist already.
    int open_root(bool create)
    {
        if (rootfd < 0)
            rootfd = file_root_open(dest, create ? FILE_SAFE_PARENTS : 0, 0700);
        return rootfd;
    }

    int run();
};

// Reads one header block per turn; returns 0 at the end of the archive and -1 with a logged reason
// on the first bad header, refused name, failed write or early end.
int extractor::run()
{
    unsigned char hdr[BLOCK];
    // A pending name and size apply to exactly one following real entry and are cleared once it is
    // reached.
    std::string long_name; /* from a long-name or extended header, for the next entry */
    bool have_long_name = false, have_pax_size = false;
    uint64_t pax_size = 0;
    for (;;) {
        long long n = gz_read_full(gz, reinterpret_cast<char *>(hdr), BLOCK);
        if (n < 0) {
            int zerr = 0;
            error("decompress_file: %s: %s", archive, gzerror(gz, &zerr));
            return -1;
        }
        if (n == 0)
            break;
        // A short final read of only zero bytes counts as the end marker, unless a long name or
        // size is still waiting for its entry.
        if (n < (long long)BLOCK) {
            /* a cut end-of-archive block is still an end */
            bool zeros = true;
            for (long long i = 0; i < n; ++i)
                zeros = zeros && hdr[i] == 0;
            if (zeros && !have_long_name && !have_pax_size)
                break;
            error("decompress_file: %s: the archive ends inside an entry header", archive);
            return -1;
        }
        // A header whose name starts with a 0 byte is the end-of-archive marker.
        if (hdr[0] == 0) {
            if (have_long_name || have_pax_size) {
                error("decompress_file: %s: the archive ends after a long-name record", archive);
                return -1;
            }
            break;
        }

        char type = (char)hdr[156];
        uint64_t size = 0, mode = 0, uid = 0, gid = 0;
        std::string name;
        if (have_long_name) {
            name = long_name;
        } else {
            name = field_text(hdr, 100);
            static const unsigned char ustar[6] = {'u', 's', 't', 'a', 'r', '\0'};
            // The prefix field is joined only under the POSIX "ustar\0" magic; the GNU layout uses
            // those bytes for other data.
            std::string prefix = field_text(hdr + 345, 155);
            if (memcmp(hdr + 257, ustar, 6) == 0 && !prefix.empty())
                name = prefix + "/" + name;
        }
        if (!parse_number(hdr + 124, 12, &size) || !parse_number(hdr + 100, 8, &mode) ||
            !parse_number(hdr + 108, 8, &uid) || !parse_number(hdr + 116, 8, &gid)) {
            error("decompress_file: %s: bad header of entry \"%s\"", archive, name.c_str());
            return -1;
        }
        if (have_pax_size)
            size = pax_size;
        // Keeps size plus its padding inside a signed 64-bit value, so the sums and casts to long
        // long below cannot overflow.
        if (size > (uint64_t)INT64_MAX - BLOCK) {
            error("decompress_file: %s: bad size of entry \"%s\"", archive, name.c_str());
            return -1;
        }
        // Size 1000 gives 1000 % 512 = 488 and padding 24; size 1024 gives (512 - 0) % 512 = 0.
        uint64_t padding = (BLOCK - size % BLOCK) % BLOCK;

        // 'L' carries a long name and 'x' extended records; both are read whole into the work
        // buffer and apply to the next entry.
        if (type == 'L' || type == 'x') {
            /* names and records must fit the work buffer: far above any path */
            if (size + padding > WORK_BUFFER) {
                error("decompress_file: %s: oversized long-name record (%llu bytes)", archive,
                      (unsigned long long)size);
                return -1;
            }
            if (gz_read_full(gz, buf, (size_t)(size + padding)) != (long long)(size + padding))
                return truncated(type == 'L' ? "long name" : "extended header");
            if (type == 'L') {
                // The name ends at its first 0 byte, so trailing padding or a terminator inside
                // the size is not kept.
                long_name.assign(buf, strnlen(buf, (size_t)size));
                have_long_name = true;
            } else {
                std::string path;
                if (!parse_pax(buf, (size_t)size, &path, &have_pax_size, &pax_size)) {
                    error("decompress_file: %s: bad extended header", archive);
                    return -1;
                }
                if (!path.empty()) {
                    long_name = path;
                    have_long_name = true;
                }
            }
            continue;
        }
        // 'K' and 'g' records are read past without touching the pending state.
        if (type == 'K' || type == 'g') {
            /* a long link name or global records: nothing we use, and the
               pending long name still belongs to the next entry */
            if (!skip(size + padding))
                return truncated("long link name");
            continue;
        }
        // Cleared here so a pending name or size never reaches a second entry.
        have_long_name = false;
        have_pax_size = false;

        std::string path = std::string(dest) + "/" + name;
        /* old archives mark folders as plain files with a trailing slash */
        if (type == '\0' && !name.empty() && name.back() == '/')
            type = '5';
        print_log("decompress_file: extracting %s, type %d", path.c_str(), (int)type - '0');
        // Links, devices and other types are not created; their data is only read past.
        if (type != '0' && type != '\0' && type != '5') {
            if (!skip(size + padding))
                return truncated(name);
            continue;
        }
        if (name.find('\0') != std::string::npos || !file_name_is_safe(name.c_str())) {
            error("decompress_file: can not open file");
            error("decompress_file: %s: refused entry \"%s\": the name is empty, absolute or has a \"..\" part",
                  archive, name.c_str());
            return -1;
        }
        uid_t owner = (uid_t)uid;
        gid_t group = (gid_t)gid;
        // Numbers that do not fit 32 bits set both owner and group to (uid_t)-1, even when only
        // one of them is too large.
        if (uid > UINT32_MAX - 1 || gid > UINT32_MAX - 1) {
            owner = (uid_t)-1;
            group = (gid_t)-1;
        }
        /* as tar does as root: the owner's and group's names first (the
           numbers belong to the machine that made the archive), the
           number only when this machine knows no such name */
        entry_owner(hdr, &owner, &group);
        /* a set-id bit goes only with root as the owner: on anyone else's
           file it would hand that user's rights to whoever runs it */
        if (owner != 0)
            mode &= ~(uint64_t)(S_ISUID | S_ISGID);

        // Missing parents are made too; the folder's owner and mode are applied only when a
        // descriptor came back.
        if (type == '5') {
            int fd = -1;
            bool created = false;
            if (open_root(true) >= 0)
                fd = file_safe_mkdir(rootfd, name.c_str(), FILE_SAFE_PARENTS, 0700, &created);
            if (fd >= 0 && !created)
                print_log("create_folder: mkdir for %s failed %d", path.c_str(), -1);
            if (fd < 0) {
                error("create_folder: mkdir for %s failed %d: %s", path.c_str(), -1, strerror(errno));
            } else {
                file_apply_owner_mode(fd, (mode_t)(mode & 07777), owner, group);
                close(fd);
            }
            /* a folder carries no data, but a bad header may claim some */
            if (!skip(size + padding))
                return truncated(name);
            continue;
        }

        file_safe_writer out;
        // Opened with create false, so a destination that no folder entry created has to exist
        // already.
        if (open_root(false) < 0 || out.open(rootfd, name.c_str(), 0, 0700) != 0) {
            int saved = errno;
            error("decompress_file: can not open file");
            error("decompress_file: can't create %s: %s", path.c_str(), strerror(saved));
            return -1;
        }
        // Copies the data one buffer at a time; an early end or a failed write stops the whole
        // extraction, and the result is applied only by commit.
        uint64_t left = size;
        while (left > 0) {
            size_t piece = left < WORK_BUFFER ? (size_t)left : WORK_BUFFER;
            if (gz_read_full(gz, buf, piece) != (long long)piece)
                return truncated(name);
            if (out.write(buf, piece) != 0) {
                error("decompress_file: can't write %s: %s", path.c_str(), strerror(errno));
                return -1;
            }
            left -= piece;
        }
        if (out.commit((mode_t)(mode & 07777), owner, group) != 0) {
            error("decompress_file: can't write %s: %s", path.c_str(), strerror(errno));
            return -1;
        }
        /* the data is whole; a stream cut inside the padding is an end */
        skip(padding);
    }
    return 0;
}

} // namespace

// 0 after the archive's end marker or stream end, -1 otherwise; entries written before a failure
// stay in place.
int decompress_file(const char *archive, const char *destination)
{
    extractor x;
    // Allocated before the parameter check; the extractor's destructor frees it on every return.
    x.buf = static_cast<char *>(malloc(WORK_BUFFER));
    if (!x.buf) {
        error("%s: allocation of buf failed", "decompress_file");
        return -1;
    }
    if (!archive || !destination) {
        error("decompress_file: invalid parameters");
        return -1;
    }
    x.archive = archive;
    x.dest = destination;
    print_log("decompress_file: decompress data from %s", archive);
    // trust: an archive the store extraction wrote into the run's private folder
    int fd = open(archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error("decompress_file: can't open archive %s: %s", archive, strerror(errno));
        return -1;
    }
    // From here the gz stream owns fd and gzclose in the destructor closes it; only the failure
    // branch closes it directly.
    x.gz = gzdopen(fd, "rb");
    if (!x.gz) {
        close(fd);
        error("decompress_file: can't open archive %s", archive);
        return -1;
    }
    // A 128 KiB zlib input buffer, set before the first read as zlib requires.
    gzbuffer(x.gz, 128 * 1024);
    // Catches exceptions thrown by the std::string work inside run and turns them into -1.
    try {
        return x.run();
    } catch (...) {
        error("decompress_file: %s: out of memory", archive);
        return -1;
    }
}

int compress_buffer(const char *path, const void *data, long long length)
{
    if (!path || !data || length < 0) {
        error("compress_buffer: invalid parameters");
        return -1;
    }
    print_log("compress_buffer: compress data into %s", path);
    // "e" asks zlib to open the file close-on-exec.
    gzFile gz = gzopen(path, "wbe");
    if (!gz) {
        error("compress_buffer: can't create %s: %s", path, strerror(errno));
        return -1;
    }
    const char *p = static_cast<const char *>(data);
    int rc = 0;
    while (length > 0) {
        // gzwrite takes an unsigned length and returns an int, so data is written in pieces of at
        // most 1 GiB.
        unsigned piece = length > (1 << 30) ? (1u << 30) : (unsigned)length;
        if (gzwrite(gz, p, piece) != (int)piece) {
            rc = -1;
            break;
        }
        p += piece;
        length -= piece;
    }
    // gzclose flushes what remains buffered, so its failure also makes the whole write fail.
    if (gzclose(gz) != Z_OK)
        rc = -1;
    if (rc != 0)
        error("compress_buffer: can't write %s", path);
    return rc;
}
