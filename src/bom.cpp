/* The packaging mode: bill-of-materials lists in, "header" and "data" out. */
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crc.h"
#include "decrypt.h"
#include "env.h"
#include "log.h"
#include "progress_bar.h"
#include "session.h"
#include "file.h"
#include "store.h"
#include "utils.h"

namespace {

/* Reads whole lines of any length; the line end (a line feed, a carriage
   return, or both) is taken off. Both passes over a file read through this,
   so they always agree on what a line is. */
class LineReader {
  public:
    /* as root, through no link of another user's (utils_file_open_read) */
    explicit LineReader(const char *path) : file_(path ? utils_file_stream_read(path) : nullptr) {}
    ~LineReader()
    {
        free(line_);
        if (file_)
            fclose(file_);
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    bool ok() const { return file_ != nullptr; }
    const char *next()
    {
        ssize_t n = getline(&line_, &cap_, file_);
        if (n < 0)
            return nullptr;
        if (n > 0 && line_[n - 1] == '\n')
            line_[--n] = '\0';
        if (n > 0 && line_[n - 1] == '\r')
            line_[--n] = '\0';
        return line_;
    }

  private:
    FILE *file_;
    char *line_ = nullptr;
    size_t cap_ = 0;
};

/* Column titles in the order they are tested, with the map byte each fills. */
struct ColumnTitle {
    const char *title;
    int slot;
};
const ColumnTitle kTitles[] = {
    {"InstallName", 1},         {"SymbolicLink", 2}, {"InstalledFilePermission", 3}, {"FileFeature", 4},
    {"Condition", 5},           {"InstalledFileOwner", 7}, {"InstalledFileGroup", 6}, {"FileCheckSum", 8},
};
const int kMaxColumn = 127;

std::vector<std::string> split_tabs(const char *line)
{
    std::vector<std::string> out;
    const char *from = line;
    for (;;) {
        const char *tab = strchr(from, '\t');
        if (!tab) {
            out.emplace_back(from);
            return out;
        }
        out.emplace_back(from, (size_t)(tab - from));
        from = tab + 1;
    }
}

/* What made packaging fail, for the one line the user reads; the first
   reason counts, later ones follow from it. */
struct Why {
    std::string text;
    void set(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!text.empty())
            return;
        va_list ap;
        va_start(ap, format);
        char buf[1024];
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        text = buf;
    }
};

int join_data_impl(session_t *session, cab_item_t *items, int num, Why &why);
int parse_list(session_t *session, const char *bomlist, Why &why);

char *dup_text(const std::string &s)
{
    char *p = strdup(s.c_str());
    if (!p)
        die(1, "Can't allocate memory\n");
    return p;
}

} // namespace

int bom_is_line_empty(const char *line)
{
    if (!line)
        return 0;
    for (const char *p = line; *p; ++p)
        if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ')
            return -1;
    return 0;
}

int bom_is_line_valid(const char *line)
{
    if (!line || line[0] == '#' || bom_is_line_empty(line) == 0 || strstr(line, "DeliveryName"))
        return -1;
    return 0;
}

int bom_get_size(const char *path)
{
    LineReader in(path);
    if (!in.ok()) {
        error("bom_get_size: Can't open '%s'", path ? path : "(null)");
        return -1;
    }
    int count = 0;
    while (const char *line = in.next()) {
        if (bom_is_line_valid(line) != 0) {
            print_log("bom_get_size: skipped line='%s'", line);
            continue;
        }
        if (count == INT32_MAX - 1) {
            error("bom_get_size: too many entries in '%s'", path);
            return -1;
        }
        ++count;
    }
    return count;
}

int bom_read_header(const char *path, bom_header_t *map)
{
    if (!map) {
        error("bom_read_header: column map is null");
        return -1;
    }
    LineReader in(path);
    if (!in.ok()) {
        error("bom_read_header: cannot open file_1");
        return -1;
    }
    map->column[0] = 0;
    const char *line = in.next();
    if (!line)
        return 0;
    std::vector<std::string> titles = split_tabs(line);
    for (size_t col = 1; col < titles.size() && col <= (size_t)kMaxColumn; ++col) {
        for (const ColumnTitle &t : kTitles) {
            if (strncmp(titles[col].c_str(), t.title, strlen(t.title)) == 0) {
                map->column[t.slot] = (unsigned char)col;
                break;
            }
        }
    }
    return 0;
}

int bom_read_content(const char *path, cab_item_t *items, int *index)
{
    if (!path || strlen(path) < 2) {
        error("name of the bom is too small");
        return -1;
    }
    if (!items || !index) {
        error("bom_read_content: entry array is null");
        return -1;
    }
    bom_header_t map;
    memset(&map, 0, sizeof map);
    bom_read_header(path, &map);
    LineReader in(path);
    if (!in.ok()) {
        error("bom_read_content: Can't open %s", path);
        return -1;
    }
    while (const char *line = in.next()) {
        if (bom_is_line_valid(line) != 0) {
            print_log("%s = skipped", line);
            continue;
        }
        print_log("bom_read_content: parse '%s'", line);
        /* entry 0 stays empty: a BOM that grew since it was counted must not
           write below the array */
        if (*index < 1) {
            error("bom_read_content: '%s' has more entries than were counted; was it changed while packaging?", path);
            return -1;
        }
        std::vector<std::string> fields = split_tabs(line);
        cab_item_t &it = items[*index];
        it.name = dup_text(fields[0]);
        char **targets[9] = {nullptr,          &it.install_name, &it.target_name, &it.permission, &it.component,
                             &it.condition,    &it.group,        &it.owner,       &it.cksum};
        for (int slot = 1; slot <= 8; ++slot) {
            unsigned col = map.column[slot];
            if (col == 0 || col >= fields.size())
                continue;
            free(*targets[slot]);
            *targets[slot] = dup_text(fields[col]);
        }
        it.type = strcasecmp(it.name, "N/A") == 0 ? 1 : 0;
        --*index;
    }
    return 0;
}

int parse_bomlist(session_t *session, const char *bomlist)
{
    return bom_create(session, bomlist, nullptr);
}

int bom_create(session_t *session, const char *bomlist, std::string *reason)
{
    Why why;
    int rc = -1;
    try {
        rc = parse_list(session, bomlist, why);
    } catch (const std::bad_alloc &) {
        error("parse_bomlist: malloc failed");
        why.set("out of memory");
    }
    if (rc != 0 && reason)
        *reason = why.text.empty() ? log_details() : why.text;
    return rc;
}

namespace {

/* The components the package holds, with their entries, in the order
   the BOM files name them: a misspelt component in a BOM shows here, where
   it was made, and not only as a step passed over at run time. */
void tell_components(const cab_item_t *items, int num)
{
    std::vector<std::pair<std::string, int>> seen;
    /* the table is filled from its end */
    for (int i = num; i >= 1; --i) {
        const std::string list = items[i].component && *items[i].component ? items[i].component : "(no component)";
        for (size_t from = 0; from <= list.size();) {
            size_t end = list.find(';', from);
            if (end == std::string::npos)
                end = list.size();
            const std::string piece = list.substr(from, end - from);
            from = end + 1;
            if (piece.empty())
                continue;
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto &c) { return c.first == piece; });
            if (it == seen.end())
                seen.emplace_back(piece, 1);
            else
                ++it->second;
        }
    }
    std::string line = "The package holds " + std::to_string(seen.size()) +
                       (seen.size() == 1 ? " component: " : " components: ");
    for (size_t i = 0; i < seen.size(); ++i)
        line += (i ? ", " : "") + seen[i].first + " (" + std::to_string(seen[i].second) +
                (seen[i].second == 1 ? " entry)" : " entries)");
    print_log("parse_bomlist: %s", line.c_str());
    printf("%s\n", line.c_str());
    fflush(stdout);
}

int parse_list(session_t *session, const char *bomlist, Why &why)
{
    print_log("parse_bomlist: started");
    if (!session) {
        error("parse_bomlist: session is null");
        return -1;
    }
    if (!bomlist) {
        error("parse_bomlist: BOM list is empty");
        return -1;
    }
    print_log("parse_bomlist: open %s bom list", bomlist);
    int total = 0;
    {
        LineReader list(bomlist);
        if (!list.ok()) {
            int err = errno;
            error("parse_bomlist: can't open %s", bomlist);
            why.set("can't open the BOM list %s: %s", bomlist, strerror(err));
            return -1;
        }
        while (const char *bom = list.next()) {
            if (!*bom) {
                print_log("parse_bomlist: looks like garbage='%s'", bom);
                continue;
            }
            print_log("parse_bomlist: define number ff the entries in '%s' bom", bom);
            int n = bom_get_size(bom);
            if (n < 0) {
                /* a package without the files of a listed BOM is no package */
                why.set("can't read the BOM file %s named in %s", bom, bomlist);
                return -1;
            }
            if (n > INT32_MAX - 1 - total) {
                error("parse_bomlist: too many entries in the bom files of %s", bomlist);
                why.set("too many entries in the BOM files of %s", bomlist);
                return -1;
            }
            total += n;
            print_log("parse_bomlist: there are %d entries in '%s' file", total, bom);
        }
    }
    if (total < 1) {
        print_log("parse_bomlist: there are no valuable enties in bom files specified in %s bom list", bomlist);
        why.set("the BOM files of %s name no file to package", bomlist);
        return -1;
    }
    cab_item_t *items = static_cast<cab_item_t *>(calloc((size_t)total + 1, sizeof(cab_item_t)));
    if (!items) {
        error("parse_bomlist: malloc failed");
        why.set("out of memory");
        return -1;
    }
    int index = total;
    bool complete = true;
    {
        LineReader list(bomlist);
        if (!list.ok()) {
            int err = errno;
            error("parse_bomlist: can't open %s", bomlist);
            why.set("can't open the BOM list %s: %s", bomlist, strerror(err));
            store_items_release(items, total);
            return -1;
        }
        while (const char *bom = list.next()) {
            if (!*bom)
                continue;
            print_log("parse_bomlist: read content of the %s", bom);
            if (bom_read_content(bom, items, &index) != 0)
                complete = false;
        }
    }
    if (!complete || index != 0) {
        error("parse_bomlist: the bom files of %s changed between counting and reading; nothing was packaged",
              bomlist);
        why.set("the BOM files of %s changed while they were read", bomlist);
        store_items_release(items, total);
        return -1;
    }
    int rc = join_data_impl(session, items, total, why);
    if (rc == 0)
        tell_components(items, total);
    store_items_release(items, total);
    return rc;
}

} // namespace

/* ---- join_data ---- */

namespace {

const size_t kChunk = STORE_STREAM_BUFFER;

/* Reads until the buffer is full or the file ends: cipher blocks are counted
   from the start of the content, so every chunk but the last must be whole.
   A regular file gives less than asked only at its end, so a short read
   needs no second read to find it. */
ssize_t read_full(int fd, unsigned char *buf, size_t size, bool *at_end)
{
    size_t got = 0;
    *at_end = false;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        got += (size_t)n;
        if (n == 0 || got < size) {
            *at_end = true;
            break;
        }
    }
    return (ssize_t)got;
}

/* The output folder, as the author names it: any folder of theirs (a
   group's build tree), reached through no link of another user's. */
const int kOutputFolder = UTILS_FOLDER_ANY;

/* A temporary output file in the output folder, renamed into place only when
   everything was written; each made, renamed and removed by the one
   function that makes files. */
struct Output {
    std::string final_path;
    std::string temp_path;
    int fd = -1;

    bool create(const std::string &dir, const char *name)
    {
        final_path = dir + "/" + name;
        fd = utils_file_make_unique(dir, std::string(".") + name + ".", 0600, kOutputFolder, &temp_path);
        return fd >= 0;
    }
    /* mode: what the package's files let it have (see withheld_by) */
    bool finish(mode_t mode)
    {
        bool ok = fchmod(fd, mode) == 0;
        ok = (close(fd) == 0) && ok;
        fd = -1;
        return ok;
    }
    bool publish()
    {
        if (utils_file_rename(temp_path, final_path, kOutputFolder) != 0)
            return false;
        temp_path.clear();
        return true;
    }
    ~Output()
    {
        if (fd >= 0)
            close(fd);
        if (!temp_path.empty())
            utils_file_remove(temp_path, kOutputFolder, true);
    }
};

/* What a packed file of that status withholds from group and others: the
   package, which holds its content, lets nobody read it who could not read
   the file. */
mode_t withheld_by(const struct stat &st)
{
    return (st.st_mode & S_IRGRP ? 0 : S_IRWXG) | (st.st_mode & S_IROTH ? 0 : S_IRWXO);
}

/* Buffers the small writes of the header table. */
class HeaderWriter {
  public:
    explicit HeaderWriter(int fd) : fd_(fd) { buf_.reserve(kChunk); }
    void bytes(const void *p, size_t n)
    {
        const char *c = static_cast<const char *>(p);
        buf_.append(c, n);
        if (buf_.size() >= kChunk)
            flush();
    }
    void sep() { bytes("\xAA\xAA", 2); }
    /* where the next byte goes in the file */
    int64_t position() const { return flushed_ + (int64_t)buf_.size(); }
    void number(int64_t v)
    {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = (unsigned char)((uint64_t)v >> (56 - 8 * i));
        bytes(b, 8);
    }
    void text(const char *s)
    {
        size_t n = s ? strlen(s) : 0;
        number((int64_t)n);
        bytes(s, n);
    }
    bool flush()
    {
        if (!buf_.empty() && !file_write_all(fd_, buf_.data(), buf_.size()))
            ok_ = false;
        flushed_ += (int64_t)buf_.size();
        buf_.clear();
        return ok_;
    }
    bool ok() const { return ok_; }

  private:
    int fd_;
    std::string buf_;
    int64_t flushed_ = 0;
    bool ok_ = true;
};

/* Fills "data" from the contents already written behind the table of
   "header", on a thread of its own, while the next files are read: the
   contents are read once and the two outputs are written side by side. */
class DataCopier {
  public:
    DataCopier(int from, int64_t from_offset, int to) : from_(from), base_(from_offset), to_(to)
    {
        try {
            thread_ = std::thread(&DataCopier::run, this);
        } catch (...) {
            /* no thread: the copy is made when finish is called */
        }
    }
    ~DataCopier() { stop(); }
    /* bytes of contents now written behind the table */
    void written(int64_t total)
    {
        /* in steps of some megabytes: small files must not wake it each */
        if (total - announced_ < kAnnounceStep)
            return;
        announced_ = total;
        std::lock_guard<std::mutex> hold(lock_);
        target_ = total;
        wake_.notify_one();
    }
    /* Waits for the copy of all total bytes written, turning the spinner. */
    bool finish(int64_t total)
    {
        static const char spinner[] = {'/', '-', '\\', '|'};
        unsigned turn = 0;
        /* turned only on a terminal: a log file would collect every turn */
        bool spin = isatty(STDERR_FILENO) != 0;
        if (!thread_.joinable()) {
            if (spin)
                fprintf(stderr, "\b%c", spinner[0]);
            return copy_up_to(total);
        }
        std::unique_lock<std::mutex> hold(lock_);
        target_ = total;
        closing_ = true;
        wake_.notify_one();
        while (!stopped_) {
            if (spin)
                fprintf(stderr, "\b%c", spinner[turn++ % 4]);
            done_.wait_for(hold, std::chrono::milliseconds(100));
        }
        hold.unlock();
        thread_.join();
        return ok_;
    }
    int failure() const { return error_; }

  private:
    void stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
            abandon_ = true;
            wake_.notify_one();
        }
        thread_.join();
    }
    void run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return target_ > copied_ || closing_; });
            if (abandon_ || (closing_ && target_ <= copied_))
                break;
            int64_t upto = target_;
            hold.unlock();
            bool ok = copy_up_to(upto);
            hold.lock();
            if (!ok) {
                ok_ = false;
                break;
            }
        }
        stopped_ = true;
        done_.notify_all();
    }
    bool copy_up_to(int64_t upto)
    {
        if (copied_ >= upto)
            return true;
        if (file_copy_range(from_, base_ + copied_, to_, upto - copied_) != 0) {
            error_ = errno ? errno : EIO;
            return false;
        }
        copied_ = upto;
        return true;
    }

    int from_;
    int64_t base_;
    int to_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    static const int64_t kAnnounceStep = 8 << 20;
    int64_t announced_ = 0;   /* main thread only */
    int64_t target_ = 0;
    int64_t copied_ = 0;   /* touched by the copying thread only, or after it ended */
    bool closing_ = false, abandon_ = false, stopped_ = false, ok_ = true;
    int error_ = 0;
};

/* The width of a checksum the packager records itself: the table is written
   before the contents are read, so the digits are patched in afterwards
   over a text of this fixed length (zero-padded; readers take the number). */
const size_t kRecordedSumWidth = 10;

/* *sum receives the CRC of the content (also when no checksum is checked). */
/* *withheld gains what the file, as it was read, withholds (withheld_by). */
int pack_file(const char *path, cab_item_t *item, int cipher, int out_fd, unsigned char *buf, bool *cksum_warning,
              uint32_t *sum, mode_t *withheld, DataCopier &copier, Why &why)
{
    std::string refused;
    int fd = utils_file_open_read(path, O_RDONLY, &refused);
    if (fd < 0) {
        why.set("can't open the delivered file %s: %s", path, refused.c_str());
        error("join_data: Can't open file %s", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error("join_data: %s is not a regular file", path);
        why.set("the delivered file %s is not a regular file", path);
        close(fd);
        return -1;
    }
    *withheld |= withheld_by(st);
    bool check = store_cksum_is_checked(item->cksum);
    cipher_hook_t hook = (cipher != DECRYPTION_NONE && !(item->component && strcmp(item->component, "_internal_") == 0))
                             ? cipher_encrypt_hook(cipher)
                             : nullptr;
    crc_state_t state;
    crc_begin(&state);
    int64_t total = 0;
    for (bool at_end = false; !at_end;) {
        ssize_t n = read_full(fd, buf, kChunk, &at_end);
        if (n < 0) {
            why.set("can't read the delivered file %s: %s", path, strerror(errno));
            error("join_data: can not read %s: %s", path, strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        total += n;
        if (total > item->install_size)
            break;
        crc_update(&state, buf, (size_t)n);
        if (hook) {
            for (size_t at = 0; at + RASK_CIPHER_BLOCK <= (size_t)n; at += RASK_CIPHER_BLOCK) {
                unsigned char *out = hook(buf + at, RASK_CIPHER_BLOCK);
                if (!out) {
                    fprintf(stderr, "%s is bad\n", path);
                    error("join_data: the cipher hook gave no block for %s", path);
                    why.set("the cipher gave no block for %s", path);
                    close(fd);
                    return -1;
                }
                if (out != buf + at)
                    memmove(buf + at, out, RASK_CIPHER_BLOCK);
            }
        }
        if (!file_write_all(out_fd, buf, (size_t)n)) {
            why.set("can't write the store: %s", strerror(errno));
            error("join_data: can not write the store: %s", strerror(errno));
            close(fd);
            return -1;
        }
        copier.written(item->store_offset + total);
    }
    close(fd);
    if (total != item->install_size) {
        why.set("the delivered file %s changed while it was packaged (size %lld, read %lld bytes)", path,
                (long long)item->install_size, (long long)total);
        error("join_data: %s changed while it was packaged: read %lld bytes, its size was %lld", path,
              (long long)total, (long long)item->install_size);
        return -1;
    }
    *sum = crc_end(&state);
    if (check && !store_cksum_matches(*sum, item->cksum)) {
        char computed[16];
        snprintf(computed, sizeof computed, "%u", *sum);
        warn("join_data: file %s has wrong cksum: %s, should be %s", path, computed, item->cksum);
        *cksum_warning = true;
    }
    return 0;
}

/* Writes one entry of the table; the offset of its checksum's text in the
   file is the result. */
int64_t write_entry(HeaderWriter &w, const cab_item_t &it, bool own_sum)
{
    w.sep();
    w.text(it.component);
    w.sep();
    w.text(it.name);
    w.sep();
    w.text(it.install_name);
    w.sep();
    w.text(it.target_name);
    w.sep();
    w.text(it.install_name);
    w.sep();
    w.number(0);
    w.sep();
    w.number(it.install_size);
    w.sep();
    w.text(it.owner);
    w.sep();
    w.text(it.group);
    w.sep();
    w.text(it.permission);
    w.sep();
    int64_t sum_at = w.position() + 8;
    w.text(own_sum ? std::string(kRecordedSumWidth, '0').c_str() : it.cksum);
    w.sep();
    w.number(it.install_size);
    w.sep();
    w.number(it.store_offset);
    w.sep();
    w.text(it.condition);
    return sum_at;
}

int choose_cipher(session_t *session)
{
    char *value = env_get_string(session, "encryption");
    const char *name = nullptr;
    int code = store_cipher_lookup(value, &name);
    free(value);
    if (code < 0)
        die(1, "Unknown type of encryption");
    fprintf(stderr, "Encryption: %s\n", name);
    return code;
}

} // namespace

int join_data(session_t *session, cab_item_t *items, int num)
{
    Why why;
    return join_data_impl(session, items, num, why);
}

namespace {

int join_data_impl(session_t *session, cab_item_t *items, int num, Why &why)
{
    if (!items) {
        error("join_data: item is NULL");
        return -1;
    }
    if (!session) {
        error("join_data: session is null");
        return -1;
    }
    char *tmp_dir = env_get_string(session, "tmp_dir");
    std::string dir = tmp_dir ? tmp_dir : "./";
    free(tmp_dir);
    if (!env_exists(session, "deliverydir"))
        env_set_string(session, "deliverydir", "./staging/");
    char *delivery = env_get_string(session, "deliverydir");
    print_log("join_data: delivery dir is %s", delivery ? delivery : "(null)");
    free(delivery);

    /* The outputs of an earlier run go first: a failed run then leaves no
       "header" that could pass for its result, and the new files are
       renamed into free names (replacing a large file by rename makes the
       file system write the new one out at once). */
    utils_file_remove(dir + "/header", kOutputFolder, true);
    utils_file_remove(dir + "/data", kOutputFolder, true);

    /* an unknown cipher ends the program: decide before any file exists */
    int cipher = choose_cipher(session);
    Output data, header;
    if (!data.create(dir, "data")) {
        why.set("can't create %s: %s", data.final_path.c_str(), strerror(errno));
        error("join_data: Can't create data file %s", data.final_path.c_str());
        return -1;
    }
    if (!header.create(dir, "header")) {
        why.set("can't create %s: %s", header.final_path.c_str(), strerror(errno));
        error("join_data: cannot open data");
        return -1;
    }

    std::unique_ptr<progress_bar_t, void (*)(progress_bar_t *)> owned(get_progress_data(), progress_bar_release);
    progress_bar_t *bar = owned.get();
    bar->amount = num;
    bar->length = 100;
    bar->title = strdup("");
    print_log("join_data: Start loop over the items with number %d", num);

    /* Names, sizes and offsets first, from a stat of each file, so that the
       table can be written before the contents; a file that changes before
       it is read fails the run. */
    std::vector<std::string> paths((size_t)num + 1);
    int64_t data_size = 0;
    mode_t withheld = 0;
    for (int i = 1; i <= num; ++i) {
        cab_item_t &it = items[i];
        char *path = it.name ? expand_operand(session, it.name) : nullptr;
        print_log("join_data: store name: %s", path ? path : "(null)");
        if (!path) {
            why.set("the delivery name %s does not expand", it.name ? it.name : "(null)");
            error("join_data: Store name for %s is NULL", it.name ? it.name : "(null)");
            return -1;
        }
        std::string name = path;
        free(path);
        it.install_size = it.store_size = it.store_offset = 0;
        if (strcasecmp(name.c_str(), "N/A") == 0) {
            print_log("join_data: skip link");
            continue;
        }
        struct stat st;
        std::string refused;
        file_fd_guard at(utils_file_open_read(name, O_PATH, &refused));
        if (at.get() < 0 || fstat(at.get(), &st) != 0) {
            why.set("can't open the delivered file %s: %s", name.c_str(),
                    at.get() < 0 ? refused.c_str() : strerror(errno));
            error("join_data: Can't open file %s", name.c_str());
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            why.set("the delivered file %s is not a regular file", name.c_str());
            error("join_data: %s is not a regular file", name.c_str());
            return -1;
        }
        withheld |= withheld_by(st);
        it.install_size = it.store_size = (int64_t)st.st_size;
        it.store_offset = data_size;
        data_size += (int64_t)st.st_size;
        paths[(size_t)i] = name;
    }
    /* what an author must meet now, not in a user's run: the heading, then
       one line each, however many */
    auto refused = [&why](const std::vector<std::string> &found, const char *heading) {
        if (found.empty())
            return false;
        std::string lines;
        for (const std::string &line : found)
            lines += "\n" + line;
        if (why.text.empty())
            why.text = heading + lines;
        error("join_data: %s (%zu); nothing was packaged", heading, found.size());
        return true;
    };
    std::vector<std::string> bad_patterns;
    std::vector<bom_shell_use> shells;
    for (const std::string &path : paths)
        if (!path.empty())
            bom_check_patterns(path, &bad_patterns, &shells);
    /* a plug-in the package lacks would only show in a user's run, as a
       function that cannot run */
    std::vector<std::string> unheld;
    for (const bom_shell_use &use : shells) {
        if (use.file.find("${") != std::string::npos || use.component.find("${") != std::string::npos)
            continue;
        bool held = false;
        for (int i = 1; i <= num && !held; ++i)
            held = items[i].name && use.file == items[i].name &&
                   store_component_matches(items[i].component, use.component.c_str());
        if (!held)
            unheld.push_back(use.document + ": line " + std::to_string(use.line) + ": the function " + use.func +
                             " is in the " + (use.library ? "C plug-in library " : "shell script ") + use.file +
                             ", which the package does not hold (" + use.component + "::" + use.file + ")");
    }
    if (refused(bad_patterns, "the package's documents hold patterns that cannot be read:"))
        return -1;
    if (refused(unheld, "the package's documents run plug-ins that the package does not hold:"))
        return -1;
    /* what the run reads as the author wrote it, or refuses */
    std::vector<bom_packed> packed;
    for (int i = 1; i <= num; ++i)
        packed.push_back({paths[(size_t)i], items[i].name ? items[i].name : "",
                          items[i].component ? items[i].component : ""});
    std::vector<std::string> authored;
    bom_check_authored(packed, &authored);
    if (refused(authored, "the package's documents hold what the run cannot read as written:"))
        return -1;
    /* a field whose property nothing reads is most likely a misspelt
       name: told, and the package is built */
    std::vector<std::string> unread;
    bom_check_kept(packed, &unread);
    for (const std::string &line : unread) {
        warn("join_data: %s", line.c_str());
        fprintf(stderr, "Warning: %s\n", line.c_str());
    }
    /* a rule that takes the suite's own package would remove what the
       suite installs */
    std::vector<std::string> own_taken;
    bom_check_coex_rules(paths, &own_taken);
    if (refused(own_taken, "coexistence rules match the suite's own packages:"))
        return -1;

    HeaderWriter w(header.fd);
    w.bytes("\xAA\xAA\xAA\xAA", 4);
    w.number(num);
    w.sep();
    /* where the checksums the packager records go, once the contents are read */
    std::vector<int64_t> sum_at((size_t)num + 1, -1);
    for (int i = 0; i <= num; ++i) {
        /* a file whose BOM line gives no checksum (no column, empty or
           "N/A") gets the one of its content; a link has no content */
        bool own = i > 0 && !paths[(size_t)i].empty() && !store_cksum_is_checked(items[i].cksum);
        int64_t at = write_entry(w, i == 0 ? cab_item_t{} : items[i], own);
        if (own)
            sum_at[(size_t)i] = at;
    }
    w.bytes("\xBB\xBB\xBB\xBB", 4);
    off_t table_end = w.flush() ? lseek(header.fd, 0, SEEK_CUR) : (off_t)-1;
    if (table_end < 0) {
        why.set("can't write %s: %s", header.final_path.c_str(), strerror(errno));
        error("join_data: can not write %s: %s", header.final_path.c_str(), strerror(errno));
        return -1;
    }

    DataCopier copier(header.fd, (int64_t)table_end, data.fd);
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
    bool cksum_warning = false;
    for (int i = 1; i <= num; ++i) {
        progress_bar_draw(bar, i);
        if (paths[(size_t)i].empty())
            continue;
        uint32_t sum = 0;
        if (pack_file(paths[(size_t)i].c_str(), &items[i], cipher, header.fd, chunk.get(), &cksum_warning, &sum,
                      &withheld, copier, why) != 0)
            return -1;
        if (sum_at[(size_t)i] >= 0) {
            char digits[kRecordedSumWidth + 1];
            snprintf(digits, sizeof digits, "%0*u", (int)kRecordedSumWidth, sum);
            if (pwrite(header.fd, digits, kRecordedSumWidth, (off_t)sum_at[(size_t)i]) != (ssize_t)kRecordedSumWidth) {
                why.set("can't write %s: %s", header.final_path.c_str(), strerror(errno ? errno : EIO));
                error("join_data: can not write %s: %s", header.final_path.c_str(), strerror(errno ? errno : EIO));
                return -1;
            }
            print_log("join_data: cksum of %s recorded: %s", paths[(size_t)i].c_str(), digits);
        }
    }
    progress_bar_draw(bar, -1);
    if (cksum_warning)
        fputs("\nNotification: packaging has been finished with warnings, please see log file for details.\n", stderr);
    fputc('\n', stderr);
    if (!copier.finish(data_size)) {
        why.set("can't write %s: %s", data.final_path.c_str(), strerror(copier.failure()));
        error("join_data: can not write %s: %s", data.final_path.c_str(), strerror(copier.failure()));
        return -1;
    }
    fputc('\n', stderr);

    w.number(0);
    w.number(STORE_TRAILER_SIZE);
    w.number((int64_t)table_end + data_size);
    if (!w.flush()) {
        why.set("can't write %s: %s", header.final_path.c_str(), strerror(errno));
        error("join_data: can not write %s: %s", header.final_path.c_str(), strerror(errno));
        return -1;
    }
    if (!data.finish(file_default_mode() & ~withheld) || !header.finish(file_default_mode() & ~withheld)) {
        why.set("can't write the output files in %s: %s", dir.c_str(), strerror(errno));
        error("join_data: can not close the output files in %s: %s", dir.c_str(), strerror(errno));
        return -1;
    }
    if (!data.publish() || !header.publish()) {
        why.set("can't rename the output files into %s: %s", dir.c_str(), strerror(errno));
        error("join_data: can not rename the output files into %s: %s", dir.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace
