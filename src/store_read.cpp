/* Reading the table of a package store appended to a file. */
#include "store.h"

#include <endian.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "env.h"
#include "log.h"

// Writes value as eight big-endian bytes, most significant first, into a new 9-byte heap buffer
// whose last byte is zero; the caller frees it. For example 258 becomes 00 00 00 00 00 00 01 02.
// When malloc fails it logs and returns null.
unsigned char *pack_i64(int64_t value)
{
    unsigned char *buf = static_cast<unsigned char *>(malloc(9));
    if (!buf) {
        error("%s: allocation of buf failed", "pack_i64");
        return nullptr;
    }
    uint64_t v = (uint64_t)value;
    for (int i = 0; i < 8; ++i)
        buf[i] = (unsigned char)(v >> (56 - 8 * i));
    buf[8] = 0;
    return buf;
}

// The inverse of pack_i64. memcpy copies the eight bytes into an integer without an unaligned
// access, and be64toh turns the big-endian value into host order. A null buffer returns -1, which
// looks the same as a stored -1.
int64_t unpack_i64(const unsigned char *buffer)
{
    if (!buffer) {
        error("unpack_i64: buffer is null");
        return -1;
    }
    uint64_t v;
    memcpy(&v, buffer, sizeof v);
    return (int64_t)be64toh(v);
}

namespace {
/* The one table of cipher names: what ENCRYPTION_TYPE and the packager's
   "encryption" say (compared without case), the code, the name the
   packager prints and the name the log uses. */
struct CipherName {
    const char *value;
    int code;
    const char *label;
    const char *log_name;
};
// Rows are searched in order by both lookups, so with a null value the first row whose code is
// DECRYPTION_NONE is the one chosen.
const CipherName kCiphers[] = {
    {"none", DECRYPTION_NONE, "none", "DECRYPTION_NONE"},
    {"aes256", DECRYPTION_AES256, "AES256", "DECRYPTION_AES256"},
    {"aes", DECRYPTION_AES, "AES", "DECRYPTION_AES"},
    {"ze", DECRYPTION_ZE, "ZE", "DECRYPTION_ZE"},
};
} // namespace

// Compares value with each row without regard to case and returns the matching code, storing the
// row's label when label is non-null. A null value matches the DECRYPTION_NONE row. An unknown
// name returns -1 and leaves *label untouched.
int store_cipher_lookup(const char *value, const char **label)
{
    for (const CipherName &c : kCiphers) {
        if (value ? strcasecmp(value, c.value) == 0 : c.code == DECRYPTION_NONE) {
            if (label)
                *label = c.label;
            return c.code;
        }
    }
    return -1;
}

// Maps a code back to its log name. Any code that is not in kCiphers is logged as
// "DECRYPTION_NONE".
const char *store_cipher_name(int code)
{
    for (const CipherName &c : kCiphers)
        if (c.code == code)
            return c.log_name;
    return "DECRYPTION_NONE";
}

// An unknown name is logged as an error and falls back to DECRYPTION_NONE, so callers get a code
// from the table on every path. For example "Aes" returns DECRYPTION_AES and logs "decryption type
// is DECRYPTION_AES". A null value never reaches the error line, because the lookup maps null to
// the none row.
int store_cipher_code(const char *value, const char *prefix)
{
    int code = store_cipher_lookup(value, nullptr);
    if (code < 0) {
        error("%sunknown type of decryption %s. Switch to DECRYPTION_NONE", prefix, value);
        return DECRYPTION_NONE;
    }
    print_log("%sdecryption type is %s", prefix, store_cipher_name(code));
    return code;
}

// Reads the kernel's link for the descriptor under /proc/self/fd into buffer, for messages only.
// readlink does not add a terminator, so at most size-1 bytes are read and the terminator is added
// here; a longer path is cut short. A missing file, a buffer under two bytes or a failed readlink
// gives the constant "(unknown)".
const char *store_file_label(const cab_t *cab, char *buffer, size_t size)
{
    if (!cab || !cab->file || size < 2)
        return "(unknown)";
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(cab->file));
    // trust: the kernel's name of an open descriptor, for messages
    ssize_t n = readlink(link, buffer, size - 1);
    if (n <= 0)
        return "(unknown)";
    buffer[n] = '\0';
    return buffer;
}

// pread leaves the FILE's own position and buffer alone. The loop continues after short reads and
// retries on EINTR. End of file or any other error returns -1, and buffer may then hold part of
// the bytes. A size of zero returns 0 without reading.
int store_pread_all(const cab_t *cab, int64_t offset, void *buffer, size_t size)
{
    if (!cab || !cab->file || offset < 0)
        return -1;
    int fd = fileno(cab->file);
    unsigned char *p = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= (size_t)n;
        offset += n;
    }
    return 0;
}

namespace {
/* What the last failed store read found wrong, for the user's line. */
thread_local std::string g_read_failure;

// Records why for this thread and returns -1, so a failing path can say return read_failed(...) in
// one step.
int read_failed(const std::string &why)
{
    g_read_failure = why;
    return -1;
}
} // namespace

// Returns a copy of this thread's last recorded reason. store_read_header clears it at its start,
// so after a failure an empty result means that path records no reason, as with allocation
// failures.
std::string store_read_failure()
{
    return g_read_failure;
}

// Prepares cab from path and then reads its table. It sets the file, attached_num -1,
// RASK_CAB_ATTACHED_SLOTS zeroed slots, kind 0 and the cipher from ENCRYPTION_TYPE, then returns
// store_read_cab's result. Bad arguments, a failed open or a failed allocation return -1 before
// the table is read.
int store_read_header(session_t *session, cab_t *cab, const char *path)
{
    // Cleared first, so a reason left by an earlier call does not show up for this one.
    g_read_failure.clear();
    if (!path) {
        error("store_read_header: name of the executable is not defined");
        return -1;
    }
    if (!session || !cab) {
        error("store_read_header: %s is null", session ? "cab" : "session");
        return -1;
    }
    // trust: the program file (main), a layer (seq_layer_open) or an attached store (store_attach_cab), each checked by its caller
    FILE *file = fopen(path, "rbe");
    // The "e" mode flag opens the file with close-on-exec, so child programs do not inherit the
    // descriptor.
    if (!file) {
        // errno is saved before error(), because the logging could change it before strerror reads
        // it.
        int err = errno;
        error("store_read_header: can't open '%s'", path);
        return read_failed(std::string("it cannot be read: ") + strerror(err));
    }
    // The file is stored before the slot allocation, so cab keeps the open file even when that
    // allocation fails.
    cab->file = file;
    cab->attached_num = -1;
    cab->attached = static_cast<cab_t *>(calloc(RASK_CAB_ATTACHED_SLOTS, sizeof(cab_t)));
    if (!cab->attached) {
        error("store_read_header: allocation of attached slots failed");
        return -1;
    }
    cab->kind = 0;
    // If the setting yields null, store_cipher_lookup maps it to the DECRYPTION_NONE row, so a
    // missing ENCRYPTION_TYPE means no decryption.
    char *type = env_get_string(session, "ENCRYPTION_TYPE");
    cab->encryption = store_cipher_code(type, "store_read_header: ");
    free(type);
    print_log("inited cab");
    return store_read_cab(cab);
}

namespace {

// store_read_cab compares four bytes against these markers: kStart at the start of the area and
// kEnd right after the last entry.
const unsigned char kStart[4] = {0xAA, 0xAA, 0xAA, 0xAA};
const unsigned char kEnd[4] = {0xBB, 0xBB, 0xBB, 0xBB};

/* Sequential reads of the store area through one buffer, never past its end. */
class AreaReader {
  public:
    // Reads only the range [pos, end) of fd. The 256 KiB buffer lets the many small field reads of
    // a table share a few system calls.
    AreaReader(int fd, int64_t pos, int64_t end) : fd_(fd), pos_(pos), end_(end), buf_(256 * 1024) {}

    // Refills whenever the buffer is used up. It returns false when the area ends or a read fails
    // before n bytes arrive, and out may then be partly written.
    bool read(void *out, size_t n)
    {
        unsigned char *dst = static_cast<unsigned char *>(out);
        while (n > 0) {
            if (at_ == have_ && !fill())
                return false;
            // take is the smaller of the bytes still buffered and the bytes still wanted.
            size_t take = have_ - at_ < n ? have_ - at_ : n;
            memcpy(dst, buf_.data() + at_, take);
            at_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }
    // Reads a big-endian 64-bit field with unpack_i64, which cannot fail here because b is never
    // null.
    bool read_i64(int64_t *value)
    {
        unsigned char b[8];
        if (!read(b, 8))
            return false;
        *value = unpack_i64(b);
        return true;
    }
    /* the file position of the next byte */
    int64_t tell() const { return pos_ - (int64_t)(have_ - at_); }

  private:
    // Asks for at most the buffer size and never past end_; with 100 bytes left it asks for 100.
    // pos_ moves by what was read, so it stays the file offset just after the buffered bytes,
    // which tell depends on. A zero-length or failed read, or pos_ already at end_, returns false.
    bool fill()
    {
        if (pos_ >= end_)
            return false;
        int64_t left = end_ - pos_;
        size_t want = left < (int64_t)buf_.size() ? (size_t)left : buf_.size();
        ssize_t n;
        do
            n = pread(fd_, buf_.data(), want, (off_t)pos_);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        pos_ += n;
        have_ = (size_t)n;
        at_ = 0;
        return true;
    }
    int fd_;
    // pos_ is the file offset that follows the buffered bytes, and end_ is the exclusive end of
    // the area.
    int64_t pos_, end_;
    std::vector<unsigned char> buf_;
    // have_ is the count of valid bytes in buf_ and at_ the next unread one; when they are equal
    // the buffer is empty.
    size_t have_ = 0, at_ = 0;
};

struct Failure {
    const char *message;
};

/* The texts of a store live in a few large blocks that are released with
   the store: thousands of entries cost a handful of allocations. */
class TextArena {
  public:
    // Frees the blocks the arena still owns. After release it owns none, so texts handed over
    // survive the arena.
    ~TextArena()
    {
        for (char *b : blocks_)
            free(b);
    }
    // Copies the text and a terminator into the current block. When the rest of the block is too
    // small it opens a new one and leaves the old block's tail unused. A text longer than kBlock
    // gets a block of exactly its size. For example length 9 needs 10 bytes; with 4 left, a new
    // 256 KiB block leaves 262134. Returns null when malloc fails.
    char *copy(const char *bytes, int length)
    {
        size_t need = (size_t)length + 1;
        if (need > left_) {
            size_t size = need > kBlock ? need : kBlock;
            char *block = static_cast<char *>(malloc(size));
            if (!block)
                return nullptr;
            blocks_.push_back(block);
            at_ = block;
            left_ = size;
        }
        char *text = at_;
        memcpy(text, bytes, (size_t)length);
        text[length] = '\0';
        at_ += need;
        left_ -= need;
        return text;
    }
    /* When second (of length second_length) is the last copy, first the one
       right before it, and first's bytes are the tail of second: second is
       moved down over first and its tail serves as first. The new place of
       second, or null (nothing changed). */
    char *share_tail(char *first, size_t first_length, char *second, size_t second_length)
    {
        // Accepts only when first lies in the newest block, second starts right after first's
        // terminator, second ends right before at_ (so they are the last two copies) and second is
        // not shorter.
        if (!first || blocks_.empty() || first < blocks_.back() || first + first_length + 1 != second ||
            second + second_length + 1 != at_ || second_length < first_length)
            return nullptr;
        // memmove is needed because the ranges overlap, and it moves the terminator too. For
        // example name "a.txt" (5) and install "${x}/a.txt" (10): the install name moves onto the
        // name, at_ lands 11 bytes after it and left_ gains 6.
        memmove(first, second, second_length + 1);
        at_ = first + second_length + 1;
        left_ += first_length + 1;
        return first;
    }
    // Hands the blocks to the caller, who then frees them.
    std::vector<char *> release() { return std::move(blocks_); }

  private:
    static const size_t kBlock = 256 * 1024;
    std::vector<char *> blocks_;
    char *at_ = nullptr;
    size_t left_ = 0;
};

// Reads entries one after another from an AreaReader into cab_item_t records, storing texts in the
// shared arena. The previous entry is kept so equal texts can point to one copy. The 2-byte
// separators are read but their values are never checked.
class HeaderParser {
  public:
    HeaderParser(AreaReader &in, TextArena &texts, const char *label) : in_(in), texts_(texts), label_(label) {}

    /* 0, or -1 after logging why */
    int entry(cab_item_t *item, const cab_item_t *previous)
    {
        // The field order is fixed: component, name, install name, target name, a discarded text,
        // type, install size, owner, group, permission, cksum, store size, store offset and
        // condition, each with a separator before it. The first step that fails logs its own
        // message and makes the entry return -1.
        item_ = item;
        previous_ = previous;
        static const char *const kSkip = "store_read_cab: can not skip 2 bytes in CAB";
        if (!skip("store_read_cab: can not skip 2 bytes in CAB") ||
            !text(&cab_item_t::component, "store_read_cab: can not read component's name", true) ||
            !skip("store_read_cab: can not skip 2 bytes after component in CAB") ||
            !text(&cab_item_t::name, "store_read_cab: can not read name in CAB") || !skip(kSkip) ||
            !text(&cab_item_t::install_name, "store_read_cab: can not read install name in CAB") || !name_as_tail() ||
            !skip(kSkip) ||
            !text(&cab_item_t::target_name, "store_read_cab: can not read target name in CAB") || !skip(kSkip) ||
            !text(nullptr, "store_read_cab: can not reaf duplicated in CAB") || !skip(kSkip))
            return -1;
        int64_t v;
        if (!number(&v, "store_read_cab: can not read type in CAB"))
            return -1;
        // The type is the low 32 bits of the stored number, taken as signed: 0x100000005 gives 5
        // and 0xFFFFFFFF gives -1.
        item->type = (int32_t)(uint32_t)(uint64_t)v;
        if (!skip(kSkip) || !number(&item->install_size, "store_read_cab: can not read install size in CAB") ||
            !skip(kSkip) || !text(&cab_item_t::owner, "store_read_cab: can not install UID in CAB") || !skip(kSkip) ||
            !text(&cab_item_t::group, "store_read_cab: can not group ID in CAB") || !skip(kSkip) ||
            !text(&cab_item_t::permission, "store_read_cab: can not attrs in CAB") || !skip(kSkip) ||
            !text(&cab_item_t::cksum, "store_read_cab: can not read cksum in CAB") || !skip(kSkip) ||
            !number(&item->store_size, "store_read_cab: can not read store size in CAB") || !skip(kSkip) ||
            !number(&item->store_offset, "store_read_cab: can not read store offset in CAB") || !skip(kSkip) ||
            !text(&cab_item_t::condition, "store_read_cab: can not read condition in CAB"))
            return -1;
        // kind is set to 0 whatever the stored data holds.
        item->kind = 0;
        return 0;
    }

  private:
    // Reads and discards a 2-byte separator.
    bool skip(const char *message)
    {
        unsigned char sep[2];
        if (in_.read(sep, 2))
            return true;
        error("%s", message);
        return false;
    }
    bool number(int64_t *value, const char *message)
    {
        if (in_.read_i64(value))
            return true;
        error("%s", message);
        return false;
    }
    /* The length is the low 32 bits as a signed number; 0 or less is a null
       text. Lengths from the buffer size up are refused: no valid store has
       them, and they must not steer an allocation. */
    bool text(char *cab_item_t::*field, const char *message, bool component = false)
    {
        int64_t raw;
        if (!in_.read_i64(&raw)) {
            error("%s", message);
            return false;
        }
        // The low 32 bits as int32_t: a stored 0xFFFFFFFF is -1, so the field stays null and no
        // bytes follow.
        int32_t length = (int32_t)(uint32_t)(uint64_t)raw;
        if (length <= 0)
            return true;
        // buf_ holds STORE_TEXT_MAX bytes, so this check keeps the read below inside it.
        if (length >= STORE_TEXT_MAX) {
            error("store_read_cab: text length %d is too long (the limit is %d) in '%s'", length, STORE_TEXT_MAX - 1,
                  label_);
            return false;
        }
        if (!in_.read(buf_, (size_t)length)) {
            error("%s", component ? "store_read_cab: can not read conponents" : message);
            return false;
        }
        // A null field reads the bytes and keeps none of them.
        if (!field)
            return true;
        char **out = &(item_->*field);
        // Only the component drops one trailing '\n' or '\r'. For example "core\n" is stored as
        // "core", and a text that is only "\n" becomes empty.
        if (component && (buf_[length - 1] == '\n' || buf_[length - 1] == '\r'))
            --length;
        /* entries in a row mostly share their component, owner, group,
           permission and condition: one copy serves them all (the texts
           are only read, and freed with their blocks) */
        if (const char *same = previous_ ? previous_->*field : nullptr) {
            // The shared pointer makes several entries point to one arena text, so no single
            // entry's text may be freed on its own.
            if (strlen(same) == (size_t)length && memcmp(same, buf_, (size_t)length) == 0) {
                *out = const_cast<char *>(same);
                return true;
            }
        }
        *out = texts_.copy(buf_, length);
        // copy returns null only when malloc fails.
        if (!*out) {
            error("store_read_cab: allocation of a text failed");
            return false;
        }
        return true;
    }

    /* The name is mostly the tail of the install name ("dir/file" of
       "${installdir}/dir/file"): it is then kept there and not twice. */
    bool name_as_tail()
    {
        // Missing texts leave both fields as they are.
        char *name = item_->name, *install = item_->install_name;
        if (!name || !install)
            return true;
        size_t n = strlen(name), i = strlen(install);
        // The '/' check makes the match start at a path component. For example "${d}/dir/file"
        // (13) and "dir/file" (8): install[4] is '/' and the last 8 bytes match, so sharing is
        // tried.
        if (i <= n || install[i - n - 1] != '/' || memcmp(install + i - n, name, n) != 0)
            return true;
        /* the install name was the last copy and the name the one before */
        if (char *moved = texts_.share_tail(name, n, install, i)) {
            // name now points inside the moved install name at offset i - n. A null result from
            // share_tail changes nothing, and both texts keep their own storage.
            item_->install_name = moved;
            item_->name = moved + (i - n);
        }
        return true;
    }

    AreaReader &in_;
    TextArena &texts_;
    cab_item_t *item_ = nullptr;
    const cab_item_t *previous_ = nullptr;
    const char *label_;
    char buf_[STORE_TEXT_MAX];
};

void log_entry(const cab_item_t *item)
{
    print_log("store_read_cab: %s::%s", item->component ? item->component : "(none)",
              item->name ? item->name : "(none)");
}

// Written as size <= area - offset, so no sum can overflow. With offset 90, size 20 and area 100
// it fails; with size 10 it fits.
bool range_fits(int64_t offset, int64_t size, int64_t area)
{
    return offset >= 0 && size >= 0 && offset <= area && size <= area - offset;
}

// cab->file is set to null so later checks of cab->file see that no file is open.
void close_store_file(cab_t *cab)
{
    fclose(cab->file);
    cab->file = nullptr;
}

} // namespace

// The last 16 bytes of the file give the trailer size and the area size, and the area ends where
// the trailer begins. The area holds the start marker, the highest entry index, a separator, the
// entries and the end marker, then the data that store offsets count from base. On success cab
// gets the items, num and base.
int store_read_cab(cab_t *cab)
{
    if (!cab || !cab->file) {
        error("store_read_cab: cab file is null");
        return -1;
    }
    // Done first, so every failure below leaves cab with no items and num -1.
    store_forget_index(cab);
    cab->items = nullptr;
    cab->num = -1;
    char label_buf[4096];
    const char *label = store_file_label(cab, label_buf, sizeof label_buf);
    int fd = fileno(cab->file);

    struct stat st;
    if (fstat(fd, &st) != 0) {
        error("store_read_cab: can not seek to the end of CAB file");
        return -1;
    }
    int64_t file_size = (int64_t)st.st_size;
    unsigned char tail[16];
    // A 1000-byte file reads bytes 984 to 999: bytes 0 to 7 of tail are the trailer size and 8 to
    // 15 the area size.
    if (file_size < 16 || store_pread_all(cab, file_size - 16, tail, 16) != 0) {
        error("store_read_cab: can not read 8 bytes from tail");
        return read_failed("it is too short to end in a package: it is cut short, or no package was appended to it");
    }
    int64_t trailer_size = unpack_i64(tail);
    int64_t area_size = unpack_i64(tail + 8);
    /* the trailer and the area it names must lie inside the file */
    if (trailer_size < STORE_TRAILER_SIZE || trailer_size > file_size || area_size < 0 ||
        area_size > file_size - trailer_size) {
        error("store_read_cab: can not seek to the start of CAB file: the trailer of '%s' points outside it", label);
        return read_failed("its last bytes are no package trailer: bytes were added after the package, or the file "
                           "is cut short");
    }
    // For example file 1000, trailer 64 and area 500 give start 436 and area_end 936.
    int64_t start = file_size - trailer_size - area_size;
    int64_t area_end = start + area_size;
    AreaReader in(fd, start, area_end);

    unsigned char marker[4];
    if (!in.read(marker, 4)) {
        error("store_read_cab: can not read first 4 bytes from CAB");
        return read_failed("its package cannot be read");
    }
    // Only a wrong start marker closes the file here, so afterwards cab->file is null and the
    // caller cannot read from it.
    if (memcmp(marker, kStart, 4) != 0) {
        error("store_read_cab: It's not a valid store");
        close_store_file(cab);
        return read_failed("its trailer does not lead to the start of a package: bytes were added after the "
                           "package, or the file is cut short");
    }
    // The stored number is the highest index, so the table has last + 1 entries.
    int64_t last;
    if (!in.read_i64(&last)) {
        error("store_read_cab: can not get number of enties in CAB");
        return -1;
    }
    /* every entry takes at least its empty size, so the area bounds the count */
    int64_t room = (area_size - 4 - 8 - 2 - 4) / STORE_EMPTY_ENTRY_SIZE;
    // room counts the entries the area can hold once the start marker (4), the count (8), the
    // separator (2) and the end marker (4) are taken off. An area under 18 bytes gives room at
    // most 0, so every count fails. last < INT32_MAX keeps num within int32_t.
    if (last < 0 || last >= INT32_MAX || last + 1 > room) {
        error("store_read_cab: entry count %lld does not fit the store of %lld bytes in '%s'", (long long)last,
              (long long)area_size, label);
        return read_failed("the list of its package's entries is damaged (cut short or changed)");
    }
    print_log("store_read_cab: detected %d enties in CAB", (int)last);
    unsigned char sep[2];
    if (!in.read(sep, 2)) {
        error("store_read_cab: can not skip 2 bytes in CAB");
        return -1;
    }

    /* The array grows with the entries actually read (large blocks grow
       in place), so a count that lies costs nothing. */
    size_t count = (size_t)last + 1;
    // Starts at min(count, 4096) and doubles up to count. For example count 10000 grows 4096, then
    // 8192, then 10000.
    size_t capacity = count < 4096 ? count : 4096;
    cab_item_t *items = static_cast<cab_item_t *>(calloc(capacity, sizeof(cab_item_t)));
    if (!items) {
        error("store_read_cab: cab->items allocation failed");
        return -1;
    }
    TextArena texts;
    HeaderParser parser(in, texts, label);
    size_t parsed = 0;
    int rc = 0;
    log_batch lines; /* a line for every entry */
    for (; parsed < count; ++parsed) {
        if (parsed == capacity) {
            size_t grown = capacity * 2 < count ? capacity * 2 : count;
            cab_item_t *more = static_cast<cab_item_t *>(realloc(items, grown * sizeof(cab_item_t)));
            if (!more) {
                error("store_read_cab: cab->items allocation failed");
                rc = -1;
                break;
            }
            items = more;
            capacity = grown;
        }
        // realloc does not zero the added part, and the parser leaves unread texts as they are, so
        // each slot is zeroed here to start with null fields.
        memset(&items[parsed], 0, sizeof(cab_item_t));
        // The entry before is passed so equal texts can share its copies.
        if (parser.entry(&items[parsed], parsed ? &items[parsed - 1] : nullptr) != 0) {
            rc = -1;
            break;
        }
        log_entry(&items[parsed]);
    }
    // The end marker is checked only when every entry was read.
    if (rc == 0 && (!in.read(marker, 4) || memcmp(marker, kEnd, 4) != 0)) {
        print_log("store_read_cab: It's not a valid store\n");
        error("store_read_cab: no end marker after entry %lld in '%s'", (long long)last, label);
        close_store_file(cab);
        rc = -1;
    }
    // base is the offset just after the end marker. data_size is the bytes from there to the end
    // of the area, which every entry's offset and sizes must fit.
    int64_t base = in.tell();
    int64_t data_size = area_end - base;
    for (size_t i = 0; rc == 0 && i < parsed; ++i) {
        const cab_item_t &it = items[i];
        if (!range_fits(it.store_offset, it.install_size, data_size) ||
            !range_fits(it.store_offset, it.store_size, data_size)) {
            error("store_read_cab: entry %zu (%s) of '%s' lies outside the data area", i, it.name ? it.name : "(none)",
                  label);
            rc = -1;
        }
    }
    // On failure the items are freed here, and the arena's destructor frees every text when the
    // function returns.
    if (rc != 0) {
        free(items);
        return read_failed("the list of its package's entries is damaged (cut short or changed)");
    }
    // The items pass to cab, and the text blocks pass to store_adopt_texts with them, so the arena
    // frees nothing on return.
    cab->items = items;
    store_adopt_texts(items, texts.release());
    cab->num = (int32_t)last;
    cab->base = base;
    return 0;
}
