/* RPM package files: lead, signature header, main header and the payload's
   place. Every count, offset and length is checked against the file before
   it is used. */
#include "rpm_extract.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "file.h"
#include "log.h"
#include "utils.h"

namespace {

// The three bytes every header intro must start with; read_intro compares only these, so bytes 3
// to 7 of the intro are not checked.
const unsigned char kHeaderMagic[3] = {0x8e, 0xad, 0xe8};

/* Reads bytes at an offset of a file or of a buffer. */
struct source {
    int fd = -1;
    const unsigned char *bytes = nullptr;
    long long size = 0;

    bool read_at(long long offset, void *out, size_t n) const
    {
        // Written as n > size - offset rather than offset + n > size so the sum cannot overflow;
        // e.g. size 100, offset 96, n 8 fails since 8 > 4. A read of zero bytes at offset == size
        // succeeds.
        if (offset < 0 || offset > size || (long long)n > size - offset)
            return false;
        if (bytes) {
            memcpy(out, bytes + offset, n);
            return true;
        }
        char *p = static_cast<char *>(out);
        // pread may return fewer bytes than asked, so the loop advances until all n are read;
        // EINTR retries, and a return of 0 (end of file before n bytes) ends with false.
        while (n > 0) {
            ssize_t got = pread(fd, p, n, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            n -= (size_t)got;
            offset += got;
        }
        return true;
    }
};

/* A regular file read through fd, its size taken now. */
bool open_source(int fd, source *src, std::string *why)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    src->fd = fd;
    // The size is taken once here; every later bound check uses this value, not the file's current
    // length.
    src->size = st.st_size;
    return true;
}

// Big-endian 32-bit value; the caller must have four readable bytes at p.
uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* Bytes per element of the fixed-size types; 0 for the string types. */
long long element_size(int32_t type)
{
    // NULL and the string types give 0; check_bounds only multiplies by it for non-string types
    // past the NULL test.
    switch (type) {
    case RPM_TYPE_CHAR:
    case RPM_TYPE_INT8:
    case RPM_TYPE_BIN:
        return 1;
    case RPM_TYPE_INT16:
        return 2;
    case RPM_TYPE_INT32:
        return 4;
    case RPM_TYPE_INT64:
        return 8;
    default:
        return 0;
    }
}

bool is_string_type(int32_t type)
{
    return type == RPM_TYPE_STRING || type == RPM_TYPE_STRING_ARRAY || type == RPM_TYPE_I18NSTRING;
}

/* Reads a header intro at offset: index count and data size, checked. */
bool read_intro(const source &src, long long offset, const char *what, uint32_t *il, uint32_t *dl,
                std::string *why)
{
    // The 16-byte intro holds the magic at byte 0, the index entry count at byte 8 and the data
    // size at byte 12, both big-endian.
    unsigned char intro[16];
    if (!src.read_at(offset, intro, sizeof intro)) {
        *why = std::string("the file ends before the ") + what;
        return false;
    }
    if (memcmp(intro, kHeaderMagic, 3) != 0) {
        *why = std::string("RPM ") + what + " is not found";
        return false;
    }
    *il = be32(intro + 8);
    *dl = be32(intro + 12);
    // Capping il and dl before the sum below keeps that sum inside long long and bounds the index
    // and data allocations that follow.
    if (*il > RPM_HEADER_MAX_ENTRIES || *dl > RPM_HEADER_MAX_DATA) {
        *why = std::string("the ") + what + " claims " + std::to_string(*il) + " entries and " +
               std::to_string(*dl) + " bytes of data, more than a package holds";
        return false;
    }
    // Each index entry is 16 bytes, so e.g. il 3 and dl 40 at offset 96 end at 96 + 16 + 48 + 40 =
    // 200, and the file must hold at least 200 bytes.
    long long end = offset + 16 + (long long)*il * 16 + *dl;
    if (end > src.size) {
        *why = std::string("the ") + what + " is cut short: it needs " + std::to_string(end) +
               " bytes, the file has " + std::to_string(src.size);
        return false;
    }
    return true;
}

/* Checks that an entry's value lies inside a data store of dl bytes
   (strings: their count; where each ends is checked on the data). */
bool check_bounds(const rpm_header_entry &e, long long dl, std::string *why)
{
    std::string tag = "tag " + std::to_string(e.tag);
    if (e.type < RPM_TYPE_NULL || e.type > RPM_TYPE_I18NSTRING) {
        *why = tag + " has the unknown type " + std::to_string(e.type);
        return false;
    }
    if (e.type == RPM_TYPE_NULL)
        return true;
    // offset == dl is allowed, so an entry whose value is empty may sit at the very end of the
    // data.
    if (e.offset < 0 || e.offset > dl || e.count < 0) {
        *why = tag + " points outside the header data (offset " + std::to_string(e.offset) + ", count " +
               std::to_string(e.count) + ", data " + std::to_string(dl) + " bytes)";
        return false;
    }
    if (!is_string_type(e.type)) {
        // The product is taken in long long: count is at most 2^31 - 1 and the element size at
        // most 8, so it cannot overflow; e.g. INT32 with count 3 at offset 90 of 100 bytes needs
        // 12 > 10 and fails.
        if ((long long)e.count * element_size(e.type) > dl - e.offset) {
            *why = tag + " runs past the header data";
            return false;
        }
        return true;
    }
    // Each string takes at least its NUL byte, so count strings need at least count bytes; where
    // each one really ends is found by check_entry.
    if (e.count > dl - e.offset) {
        *why = tag + " counts more strings than the header data holds";
        return false;
    }
    return true;
}

/* Checks that an entry's value lies inside the data store. */
bool check_entry(const rpm_header_entry &e, const std::string &data, std::string *why)
{
    long long dl = (long long)data.size();
    if (!check_bounds(e, dl, why))
        return false;
    // NULL and fixed-size values are fully checked by check_bounds; only strings need the scan
    // below.
    if (e.type == RPM_TYPE_NULL || !is_string_type(e.type))
        return true;
    const char *p = data.data() + e.offset;
    const char *end = data.data() + dl;
    // Each string must have a NUL before the data's end, and p moves just past it; e.g. count 2
    // over "ab\0c\0" ends at offset 5.
    for (int32_t i = 0; i < e.count; ++i) {
        const void *nul = memchr(p, 0, (size_t)(end - p));
        if (!nul) {
            *why = "tag " + std::to_string(e.tag) + " has a string that runs past the header data";
            return false;
        }
        p = static_cast<const char *>(nul) + 1;
    }
    return true;
}

/* The il entries of an index whose data h holds already, each checked
   against that data. */
bool take_entries(const std::string &index, uint32_t il, rpm_header *h, std::string *why)
{
    // h->data must already hold the data store, since every entry is checked against it; on
    // failure h->entries keeps only the entries accepted before the bad one.
    h->entries.clear();
    h->entries.reserve(il);
    for (uint32_t i = 0; i < il; ++i) {
        const unsigned char *e = reinterpret_cast<const unsigned char *>(index.data()) + i * 16;
        // The four fields in order are tag, type, offset and count, each read as a big-endian
        // signed 32-bit value.
        rpm_header_entry entry{(int32_t)be32(e), (int32_t)be32(e + 4), (int32_t)be32(e + 8), (int32_t)be32(e + 12)};
        if (!check_entry(entry, h->data, why))
            return false;
        h->entries.push_back(entry);
    }
    return true;
}

/* The entries of the tags in keep with only their own bytes of the data
   store: the data of a package's file lists (names, digests, sizes of
   every file) is never read. Every entry of the index is still checked
   against the data's size; a kept string entry must end inside its own
   bytes (up to the next entry's data). */
bool keep_entries(const source &src, long long data_at, uint32_t dl, const std::string &index,
                  const std::vector<int> &keep, rpm_header *h, std::string *why)
{
    uint32_t il = (uint32_t)(index.size() / 16);
    std::vector<rpm_header_entry> all;
    all.reserve(il);
    // starts holds the data offsets of every non-NULL entry, kept or not, so a kept entry's own
    // bytes end where the next entry's data begins.
    std::vector<int32_t> starts;
    for (uint32_t i = 0; i < il; ++i) {
        const unsigned char *e = reinterpret_cast<const unsigned char *>(index.data()) + i * 16;
        rpm_header_entry entry{(int32_t)be32(e), (int32_t)be32(e + 4), (int32_t)be32(e + 8), (int32_t)be32(e + 12)};
        // Dropped entries are still bounds-checked against dl, but their strings are never scanned
        // since their bytes are not read.
        if (!check_bounds(entry, dl, why))
            return false;
        all.push_back(entry);
        if (entry.type != RPM_TYPE_NULL)
            starts.push_back(entry.offset);
    }
    std::sort(starts.begin(), starts.end());
    h->data.clear();
    h->entries.clear();
    for (const rpm_header_entry &entry : all) {
        // Linear search of keep for each entry; a tag listed twice in keep changes nothing.
        if (std::find(keep.begin(), keep.end(), entry.tag) == keep.end())
            continue;
        rpm_header_entry moved = entry;
        if (entry.type != RPM_TYPE_NULL) {
            // upper_bound skips entries that share this offset; e.g. starts {0, 12, 12, 40} with
            // dl 64 gives the entry at 12 the bytes 12 to 40 and the entry at 40 the bytes 40 to
            // 64.
            auto next = std::upper_bound(starts.begin(), starts.end(), entry.offset);
            long long end = next == starts.end() ? (long long)dl : (long long)*next;
            std::string own((size_t)(end - entry.offset), '\0');
            // An empty span is not read, so a kept entry with no bytes needs no file access.
            if (!own.empty() && !src.read_at(data_at + entry.offset, &own[0], own.size())) {
                *why = "the header cannot be read";
                return false;
            }
            // Offset 0 while checking against own alone, so a kept string must end before the next
            // entry's data starts.
            moved.offset = 0;
            if (!check_entry(moved, own, why))
                return false;
            // Then the offset is rebased to where own lands in the compact h->data, so find,
            // strings and text work as on a full header.
            moved.offset = (int32_t)h->data.size();
            h->data += own;
        }
        h->entries.push_back(moved);
    }
    return true;
}

bool parse(const source &src, rpm_header *h, std::string *why, const std::vector<int> *keep = nullptr)
{
    uint32_t il = 0, dl = 0;
    // Only the lead's length is checked; none of its bytes are read.
    if (src.size < RPM_LEAD_SIZE) {
        *why = "the file ends inside the lead";
        return false;
    }
    if (!read_intro(src, RPM_LEAD_SIZE, "signature", &il, &dl, why))
        return false;
    // pos is the first byte after the signature's data; read_intro already made sure pos is not
    // past the file's end.
    long long pos = RPM_LEAD_SIZE + 16 + (long long)il * 16 + dl;
    /* the signature is padded with zeros to a multiple of 8 bytes */
    unsigned char pad[8];
    // avail may be 0 to 8; with 0 the read succeeds, no zeros are skipped and the header intro
    // read below fails.
    size_t avail = (size_t)std::min<long long>(sizeof pad, src.size - pos);
    if (!src.read_at(pos, pad, avail)) {
        *why = "the file ends after the signature";
        return false;
    }
    size_t zeros = 0;
    // At most 7 leading zero bytes are skipped; the first non-zero byte stops the count, e.g.
    // three zeros then 0x8e gives zeros 3.
    while (zeros < avail && zeros < 7 && pad[zeros] == 0)
        ++zeros;
    pos += (long long)zeros;
    if (!read_intro(src, pos, "header", &il, &dl, why))
        return false;
    // read_intro has already checked that this index and the data after it lie inside the file.
    std::string index((size_t)il * 16, '\0');
    if (!src.read_at(pos + 16, &index[0], index.size())) {
        *why = "the header cannot be read";
        return false;
    }
    h->header_offset = pos;
    // The payload starts right after the main header's data store, with no padding.
    h->payload_offset = pos + 16 + (long long)il * 16 + dl;
    h->file_size = src.size;
    // With keep, only the kept entries' bytes are read; otherwise the whole data store is loaded
    // below.
    if (keep)
        return keep_entries(src, pos + 16 + (long long)index.size(), dl, index, *keep, h, why);
    h->data.assign(dl, '\0');
    if (!src.read_at(pos + 16 + index.size(), &h->data[0], dl)) {
        *why = "the header cannot be read";
        return false;
    }
    return take_entries(index, il, h, why);
}

/* Joins count NUL-terminated strings with line feeds; false when the bytes
   end first. */
bool join_strings(const char *p, size_t avail, int count, std::string *out)
{
    out->clear();
    for (int i = 0; i < count; ++i) {
        const void *nul = memchr(p, 0, avail);
        if (!nul)
            return false;
        size_t n = (size_t)(static_cast<const char *>(nul) - p);
        if (i > 0)
            *out += '\n';
        out->append(p, n);
        p += n + 1;
        avail -= n + 1;
    }
    return true;
}

// A malloc'd copy with a trailing NUL that the caller frees with free(); null when allocation
// fails.
char *heap_text(const std::string &text)
{
    char *out = static_cast<char *>(malloc(text.size() + 1));
    if (!out)
        return nullptr;
    memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return out;
}

// rpm_get_field and extract_int32 return pointers to this; each later call in the same thread
// overwrites the value.
thread_local int g_value;
// extract_char returns a pointer to this, overwritten by its next call in the same thread.
thread_local unsigned char g_char;

} // namespace

// Linear search; when a tag appears twice the first entry wins.
const rpm_header_entry *rpm_header::find(int tag) const
{
    for (const rpm_header_entry &e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// strlen stays inside data because check_entry saw each string end there; out is cleared only once
// a string entry is found, so on false it is untouched.
bool rpm_header::strings(int tag, std::vector<std::string> *out) const
{
    const rpm_header_entry *e = find(tag);
    if (!e || !is_string_type(e->type))
        return false;
    out->clear();
    const char *p = data.data() + e->offset;
    for (int32_t i = 0; i < e->count; ++i) {
        size_t n = strlen(p); /* checked to end inside the data */
        out->emplace_back(p, n);
        p += n + 1;
    }
    return true;
}

// The entry's strings joined with line feeds, e.g. a STRING_ARRAY of "a" and "b" gives "a\nb".
bool rpm_header::text(int tag, std::string *out) const
{
    const rpm_header_entry *e = find(tag);
    if (!e || !is_string_type(e->type))
        return false;
    return join_strings(data.data() + e->offset, data.size() - (size_t)e->offset, e->count, out);
}

namespace {

/* Reads the header of an open regular file, keeping the tags in keep only
   when it is given. */
bool read_file_header(int fd, rpm_header *header, std::string *why, const std::vector<int> *keep)
{
    source src;
    return open_source(fd, &src, why) && parse(src, header, why, keep);
}

} // namespace

bool rpm_header_read(int fd, rpm_header *header, std::string *why)
{
    return read_file_header(fd, header, why, nullptr);
}

bool rpm_header_read_tags(int fd, const std::vector<int> &tags, rpm_header *header, std::string *why)
{
    return read_file_header(fd, header, why, &tags);
}

// Full parse of a buffer in memory; the values are copied into header->data, so the buffer is not
// needed after the call.
bool rpm_header_parse(const unsigned char *bytes, size_t size, rpm_header *header, std::string *why)
{
    source src;
    src.bytes = bytes;
    src.size = (long long)size;
    return parse(src, header, why);
}

/* ---- digests ------------------------------------------------------------ */

namespace {

/* Tags of the signature header that hold digests. */
enum { SIGTAG_SHA1 = 269, SIGTAG_SHA256 = 273, SIGTAG_MD5 = 1004 };

/* The signature header's entries and data, checked as the main header's. */
bool read_signature(const source &src, rpm_header *sig, std::string *why)
{
    // The same checks as parse applies, but for the signature alone; offsets in sig->data are
    // those of the signature header.
    uint32_t il = 0, dl = 0;
    if (src.size < RPM_LEAD_SIZE) {
        *why = "the file ends inside the lead";
        return false;
    }
    if (!read_intro(src, RPM_LEAD_SIZE, "signature", &il, &dl, why))
        return false;
    std::string index((size_t)il * 16, '\0');
    sig->data.assign(dl, '\0');
    // Zero-size index or data skips its read.
    if ((il && !src.read_at(RPM_LEAD_SIZE + 16, &index[0], index.size())) ||
        (dl && !src.read_at(RPM_LEAD_SIZE + 16 + (long long)index.size(), &sig->data[0], dl))) {
        *why = "the signature cannot be read";
        return false;
    }
    return take_entries(index, il, sig, why);
}

/* rpm's numbers for hash algorithms (PGP's). */
const EVP_MD *digest_by_algo(int32_t algo)
{
    // Unknown numbers give nullptr, which callers turn into a refusal or an empty digest.
    switch (algo) {
    case 1:
        return EVP_md5();
    case 2:
        return EVP_sha1();
    case 8:
        return EVP_sha256();
    case 9:
        return EVP_sha384();
    case 10:
        return EVP_sha512();
    case 11:
        return EVP_sha224();
    default:
        return nullptr;
    }
}

/* One digest to work out over a span of the file and compare. */
struct digest_check {
    const char *what;
    long long from, to;
    std::string expected; /* lower-case hex */
    // The context is freed with EVP_MD_CTX_free when the check is destroyed; the unique_ptr makes
    // digest_check move-only, hence std::move into checks.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx{nullptr, EVP_MD_CTX_free};
};

// Only A to F are changed and other characters stay, so a non-hex value simply fails to match.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'F')
            c = (char)(c - 'A' + 'a');
    return s;
}

} // namespace

bool rpm_check_digests(int fd, std::string *why)
{
    source src;
    if (!open_source(fd, &src, why))
        return false;
    rpm_header sig, main;
    const std::vector<int> tags = {RPMTAG_PAYLOADDIGEST, RPMTAG_PAYLOADDIGESTALGO};
    // The main header keeps only the two payload tags, so its file lists are never read into
    // memory.
    if (!read_signature(src, &sig, why) || !parse(src, &main, why, &tags))
        return false;

    std::vector<digest_check> checks;
    // Returns false when no context can be made, md is null or init fails; only then is nothing
    // added to checks.
    auto want = [&](const char *what, const EVP_MD *md, long long from, long long to, const std::string &hex) {
        digest_check c;
        c.what = what;
        c.from = from;
        c.to = to;
        c.expected = lower(hex);
        c.ctx.reset(EVP_MD_CTX_new());
        if (!c.ctx || !md || EVP_DigestInit_ex(c.ctx.get(), md, nullptr) != 1)
            return false;
        checks.push_back(std::move(c));
        return true;
    };
    // Header digests cover header_offset up to payload_offset: the main header's intro, index and
    // data store.
    const long long header_end = main.payload_offset;
    std::vector<std::string> texts;
    bool ok = true;
    // Only the first string of each entry is used; texts is reused by each strings call.
    if (sig.strings(SIGTAG_SHA256, &texts) && !texts.empty())
        ok = ok && want("header SHA-256", EVP_sha256(), main.header_offset, header_end, texts[0]);
    if (sig.strings(SIGTAG_SHA1, &texts) && !texts.empty())
        ok = ok && want("header SHA-1", EVP_sha1(), main.header_offset, header_end, texts[0]);
    // The MD5 spans header and payload, to the file's end, and must be exactly 16 raw bytes,
    // turned into hex for the comparison.
    if (const rpm_header_entry *e = sig.find(SIGTAG_MD5)) {
        if (e->type != RPM_TYPE_BIN || e->count != 16) {
            *why = "its MD5 digest is malformed";
            return false;
        }
        // Once ok is false, later want calls are skipped by the &&.
        ok = ok && want("MD5 digest", EVP_md5(), main.header_offset, src.size,
                        utils_hex(reinterpret_cast<const unsigned char *>(sig.data.data()) + e->offset, 16));
    }
    if (main.strings(RPMTAG_PAYLOADDIGEST, &texts) && !texts.empty()) {
        // 8 maps to SHA-256 in digest_by_algo.
        int32_t algo = 8; /* SHA-256 unless the package says otherwise */
        if (const rpm_header_entry *e = main.find(RPMTAG_PAYLOADDIGESTALGO)) {
            if (e->type != RPM_TYPE_INT32 || e->count < 1) {
                *why = "its payload digest algorithm is malformed";
                return false;
            }
            // Only the first INT32 value is used; check_entry has made sure its 4 bytes lie inside
            // the kept data.
            algo = (int32_t)be32(reinterpret_cast<const unsigned char *>(main.data.data()) + e->offset);
        }
        const EVP_MD *md = digest_by_algo(algo);
        if (!md) {
            *why = "its payload digest uses the unknown algorithm " + std::to_string(algo);
            return false;
        }
        ok = ok && want("payload digest", md, main.payload_offset, src.size, texts[0]);
    }
    if (!ok) {
        *why = "a digest cannot be worked out";
        return false;
    }
    // A package with none of these digest tags passes without its payload being read.
    if (checks.empty())
        return true;

    /* one pass over the file feeds every digest its span */
    std::vector<unsigned char> buffer(1 << 20);
    // One pass from header_offset to the end; each check gets the overlap of this chunk with its
    // span. E.g. chunk at 1048576 of 1048576 bytes and a span from 1572864 feeds from buffer index
    // 524288.
    for (long long pos = main.header_offset; pos < src.size;) {
        size_t n = (size_t)std::min<long long>((long long)buffer.size(), src.size - pos);
        if (!src.read_at(pos, buffer.data(), n)) {
            *why = "the file cannot be read";
            return false;
        }
        for (digest_check &c : checks) {
            long long from = std::max(c.from, pos), to = std::min(c.to, pos + (long long)n);
            if (from < to && EVP_DigestUpdate(c.ctx.get(), buffer.data() + (from - pos), (size_t)(to - from)) != 1) {
                *why = "a digest cannot be worked out";
                return false;
            }
        }
        pos += (long long)n;
    }
    // The first digest whose hex differs from its expected value ends the check with its name in
    // why.
    for (digest_check &c : checks) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(c.ctx.get(), md, &len) != 1) {
            *why = "a digest cannot be worked out";
            return false;
        }
        if (utils_hex(md, len) != c.expected) {
            *why = std::string("the ") + c.what + " does not match: the package was changed after it was built";
            return false;
        }
    }
    return true;
}

/* ---- exported readers ---------------------------------------------------- */

void *rpm_get_field(const char *path, int tag, int *type, int *size)
{
    *type = -1;
    *size = -1;
    // trust: a package file, checked by the install loop before it is used (untrusted_inputs)
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    // On every failure or missing tag *type and *size stay -1 unless a NULL entry sets *type.
    if (fd < 0) {
        error("rpm_get_field: can't open file %s:%d", path, errno);
        return nullptr;
    }
    rpm_header h;
    std::string why;
    // The whole header is read, since any tag may be asked for.
    bool ok = rpm_header_read(fd, &h, &why);
    close(fd);
    if (!ok) {
        error("rpm_get_field: %s: %s", path, why.c_str());
        return nullptr;
    }
    const rpm_header_entry *e = h.find(tag);
    if (!e)
        return nullptr;
    // value points into h.data, which is freed on return, so numbers are copied into g_value and
    // strings to the heap.
    const unsigned char *value = reinterpret_cast<const unsigned char *>(h.data.data()) + e->offset;
    switch (e->type) {
    case RPM_TYPE_NULL:
        *type = RPM_TYPE_NULL;
        return nullptr;
    case RPM_TYPE_CHAR:
        if (e->count < 1)
            return nullptr;
        // Only the first character is returned, stored in g_value.
        g_value = value[0];
        *type = RPM_TYPE_CHAR;
        *size = 1;
        return &g_value;
    case RPM_TYPE_INT32:
        if (e->count < 1)
            return nullptr;
        // Only the first of count integers is returned.
        g_value = (int)be32(value);
        *type = RPM_TYPE_INT32;
        *size = 4;
        return &g_value;
    case RPM_TYPE_STRING:
    case RPM_TYPE_STRING_ARRAY:
    case RPM_TYPE_I18NSTRING: {
        std::string text;
        // The result of text is not checked; the entry was found as a string type whose strings
        // check_entry saw end inside the data.
        h.text(tag, &text);
        char *out = heap_text(text);
        if (!out) {
            error("%s: allocation of buffer failed", "extract_string");
            error("rpm_get_field: buffer is null");
            return nullptr;
        }
        *type = RPM_TYPE_STRING;
        *size = (int)text.size();
        // All three string types return as one malloc'd string joined with line feeds; *size is
        // its length without the NUL, and the caller frees it.
        return out;
    }
    // INT8, INT16, INT64 and BIN values give null with *type still -1.
    default:
        return nullptr;
    }
}

// Copies the bytes from the payload's start to the file's end into archive; returns 0, or -1 after
// logging why.
int rpm_get_archive(const char *rpm, const char *archive)
{
    if (!rpm) {
        error("rpm_get_archive: rpm name is null");
        return -1;
    }
    if (!archive) {
        error("rpm_get_archive: archive name is null");
        return -1;
    }
    // trust: a package file, checked by the install loop before it is used (untrusted_inputs)
    int in = open(rpm, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error("rpm_get_archive: Can't open file %s:%d\n", rpm, errno);
        return -1;
    }
    rpm_header h;
    std::string why;
    if (!rpm_header_read(in, &h, &why)) {
        error("rpm_get_archive: %s: %s\n", rpm, why.c_str());
        close(in);
        return -1;
    }
    // The archive is created or truncated with mode 0600; on a later failure the partly written
    // file is left in place.
    int out = utils_file_open(archive, O_RDWR | O_CREAT | O_TRUNC, 0600, UTILS_FOLDER_SHARED, nullptr);
    if (out < 0) {
        error("rpm_get_archive: Can't create file\n");
        close(in);
        return -1;
    }
    /* the payload is copied as it is: any compressor's stream stays valid */
    std::vector<char> buffer(1 << 20);
    long long pos = h.payload_offset;
    bool ok = true;
    // file_size is the size taken when the header was read; EINTR retries the same read.
    while (ok && pos < h.file_size) {
        size_t want = (size_t)std::min<long long>((long long)buffer.size(), h.file_size - pos);
        ssize_t n = pread(in, buffer.data(), want, pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error("rpm_get_archive: %s: the payload cannot be read\n", rpm);
            ok = false;
            break;
        }
        // After a failed write ok is false, so the loop stops once pos has advanced.
        if (!file_write_all(out, buffer.data(), (size_t)n)) {
            error("rpm_get_archive: can not write %s: %s\n", archive, strerror(errno));
            ok = false;
        }
        pos += n;
    }
    close(in);
    // An error from closing out also counts as failure.
    if (close(out) != 0)
        ok = false;
    return ok ? 0 : -1;
}

/* ---- value readers on an open file -------------------------------------- */

namespace {

/* Reads n bytes at base + offset and puts the file position back. */
bool read_back(FILE *file, long base, long offset, void *out, size_t n, const char *who)
{
    // base plus offset is the absolute position; the saved position is put back after the read
    // whether or not it succeeded, so callers walking the file keep their place.
    off_t saved = ftello(file);
    if (saved < 0 || fseeko(file, (off_t)base + offset, SEEK_SET) != 0) {
        error("%s: %d", who, errno);
        return false;
    }
    bool ok = fread(out, 1, n, file) == n;
    fseeko(file, saved, SEEK_SET);
    if (!ok)
        error("%s: the value at %ld runs past the end of the file", who, base + offset);
    return ok;
}

} // namespace

// Returns a pointer to g_char, or null on a null file or a failed read.
unsigned char *extract_char(FILE *file, long base, long offset)
{
    if (!file)
        return nullptr;
    return read_back(file, base, offset, &g_char, 1, "extract_char") ? &g_char : nullptr;
}

// Reads four bytes as a big-endian integer into g_value.
int *extract_int32(FILE *file, long base, long offset)
{
    if (!file)
        return nullptr;
    unsigned char b[4];
    if (!read_back(file, base, offset, b, 4, "extract_int32"))
        return nullptr;
    g_value = (int)be32(b);
    return &g_value;
}

// Returns a malloc'd string the caller frees; count 0 or less gives an empty string.
char *extract_string(FILE *file, long base, long offset, int count)
{
    if (!file)
        return nullptr;
    off_t saved = ftello(file);
    if (saved < 0 || fseeko(file, (off_t)base + offset, SEEK_SET) != 0) {
        error("extract_string: %d", errno);
        return nullptr;
    }
    /* read until count strings have ended, whatever their length */
    std::string raw;
    int ended = 0;
    int c;
    // raw keeps the NULs so join_strings can split on them; if the file ends first raw holds fewer
    // than count NULs and join_strings fails.
    while (ended < count && (c = fgetc(file)) != EOF) {
        raw += (char)c;
        if (c == 0)
            ++ended;
    }
    fseeko(file, saved, SEEK_SET);
    std::string text;
    if (count > 0 && !join_strings(raw.data(), raw.size(), count, &text)) {
        error("extract_string: the strings at %ld run past the end of the file", base + offset);
        return nullptr;
    }
    char *out = heap_text(text);
    if (!out)
        error("%s: allocation of buffer failed", "extract_string");
    return out;
}

// Reads the four bytes from buffer[position + 1] to buffer[position + 4] as big-endian, e.g.
// position 0 reads bytes 1 to 4; they must all be readable.
int buf2i(const unsigned char *buffer, int position)
{
    return (int)be32(buffer + position + 1);
}

namespace {

/* The digest, in rpm's hash algorithm algo, of what feed hands over a
   piece at a time (false from feed: a read failed); "" when the algorithm
   is unknown or a piece could not be had. */
std::string digest_of(int algo, const std::function<bool(EVP_MD_CTX *)> &feed)
{
    // feed is called once with the initialized context and may update it many times; callers treat
    // an empty result as failure.
    const EVP_MD *md = digest_by_algo(algo);
    if (!md)
        return "";
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || !feed(ctx.get()))
        return "";
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
        return "";
    return utils_hex(out, len);
}

} // namespace

std::string rpm_file_digest(const std::string &path, int algo)
{
    // Checked first so an unknown algorithm costs no open.
    if (!digest_by_algo(algo))
        return "";
    // trust: only read for its digest, never following a link
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return "";
    // The guard closes fd on every return, including after the digest is read.
    file_fd_guard guard(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    // Reads to end of file in 64 KiB pieces; EINTR retries, other read errors or a failed update
    // give "".
    return digest_of(algo, [fd](EVP_MD_CTX *ctx) {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (EVP_DigestUpdate(ctx, buffer.data(), (size_t)n) != 1)
                return false;
        }
    });
}

// Hex digest of text's bytes; "" for an unknown algorithm.
std::string rpm_text_digest(const std::string &text, int algo)
{
    return digest_of(algo, [&text](EVP_MD_CTX *ctx) { return EVP_DigestUpdate(ctx, text.data(), text.size()) == 1; });
}
