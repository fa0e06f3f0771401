/* The payload of an RPM package: decompressed as it is read (gzip through
   zlib, xz and lzma through liblzma, zstd through libzstd), and its newc
   archive unpacked through the safe writer, member by member, with fixed
   buffers whatever the payload's size. */
#include <errno.h>
#include <fcntl.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file.h"
#include "rpm_extract.h"

namespace {

const size_t kBuffer = 1 << 20;

/* The most memory a payload's decoder may ask for: a package declaring a
   bigger dictionary or window is refused before anything is allocated.
   xz -9 and -9e need 65 MiB, zstd --ultra -22 and --long a 128 MiB window. */
const uint64_t kXzMemoryLimit = 128ULL << 20;
const int kZstdWindowLogMax = 27;

enum class codec { none, gzip, xz, zstd };

bool starts_with(const unsigned char *p, size_t n, const char *magic, size_t m)
{
    return n >= m && memcmp(p, magic, m) == 0;
}

} // namespace

struct rpm_payload_stream::impl {
    int fd = -1;
    long long pos = 0, end = 0;
    std::vector<unsigned char> in;
    size_t in_pos = 0, in_len = 0;
    bool in_eof = false;
    bool done = false;
    codec kind = codec::none;
    z_stream z{};
    bool z_ready = false;
    lzma_stream lz = LZMA_STREAM_INIT;
    bool lz_ready = false;
    ZSTD_DStream *zs = nullptr;

    ~impl()
    {
        if (z_ready)
            inflateEnd(&z);
        if (lz_ready)
            lzma_end(&lz);
        if (zs)
            ZSTD_freeDStream(zs);
    }

    /* More compressed bytes when the buffer is used up. */
    bool fill(std::string *why)
    {
        if (in_pos < in_len || in_eof)
            return true;
        size_t want = (size_t)std::min<long long>((long long)in.size(), end - pos);
        if (want == 0) {
            in_eof = true;
            in_pos = in_len = 0;
            return true;
        }
        ssize_t n;
        while ((n = pread(fd, in.data(), want, pos)) < 0 && errno == EINTR) {
        }
        if (n <= 0) {
            *why = n < 0 ? std::string("the payload cannot be read: ") + strerror(errno)
                         : std::string("the payload ends early");
            return false;
        }
        pos += n;
        in_pos = 0;
        in_len = (size_t)n;
        return true;
    }
};

rpm_payload_stream::rpm_payload_stream() : impl_(new impl) {}

rpm_payload_stream::~rpm_payload_stream()
{
    delete impl_;
}

bool rpm_payload_stream::open(int fd, const rpm_header &header, std::string *why)
{
    impl &s = *impl_;
    s.fd = fd;
    s.pos = header.payload_offset;
    s.end = header.file_size;
    s.in.resize(kBuffer);
    unsigned char magic[6] = {0};
    size_t n = (size_t)std::min<long long>(sizeof magic, s.end - s.pos);
    if (n > 0 && pread(fd, magic, n, s.pos) != (ssize_t)n) {
        *why = "the payload cannot be read";
        return false;
    }
    std::string tag;
    header.text(RPMTAG_PAYLOADCOMPRESSOR, &tag);
    /* the bytes decide; the tag only when they say nothing known */
    if (starts_with(magic, n, "\x1f\x8b", 2))
        s.kind = codec::gzip;
    else if (starts_with(magic, n, "\xfd" "7zXZ\0", 6) || starts_with(magic, n, "\x5d\0\0", 3))
        s.kind = codec::xz;
    else if (starts_with(magic, n, "\x28\xb5\x2f\xfd", 4))
        s.kind = codec::zstd;
    else if (starts_with(magic, n, "0707", 4))
        s.kind = codec::none;
    else if (tag == "gzip")
        s.kind = codec::gzip;
    else if (tag == "xz" || tag == "lzma")
        s.kind = codec::xz;
    else if (tag == "zstd")
        s.kind = codec::zstd;
    else {
        *why = "the payload compressor \"" + (tag.empty() ? std::string("unknown") : tag) + "\" is not supported";
        return false;
    }
    switch (s.kind) {
    case codec::gzip:
        kind_name_ = "gzip";
        /* 32: a gzip or zlib header, whichever is there */
        if (inflateInit2(&s.z, 15 + 32) != Z_OK) {
            *why = "the gzip decoder cannot start";
            return false;
        }
        s.z_ready = true;
        break;
    case codec::xz:
        kind_name_ = "xz";
        if (lzma_auto_decoder(&s.lz, kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
            *why = "the xz decoder cannot start";
            return false;
        }
        s.lz_ready = true;
        break;
    case codec::zstd:
        kind_name_ = "zstd";
        s.zs = ZSTD_createDStream();
        if (!s.zs || ZSTD_isError(ZSTD_initDStream(s.zs)) ||
            ZSTD_isError(ZSTD_DCtx_setParameter(s.zs, ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
            *why = "the zstd decoder cannot start";
            return false;
        }
        break;
    case codec::none:
        kind_name_ = "none";
        break;
    }
    return true;
}

ssize_t rpm_payload_stream::read(void *buffer, size_t size, std::string *why)
{
    impl &s = *impl_;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    while (!s.done) {
        if (!s.fill(why))
            return -1;
        size_t avail = s.in_len - s.in_pos;
        const unsigned char *src = s.in.data() + s.in_pos;
        switch (s.kind) {
        case codec::none: {
            if (s.in_eof) {
                s.done = true;
                break;
            }
            size_t n = std::min(avail, size);
            memcpy(out, src, n);
            s.in_pos += n;
            return (ssize_t)n;
        }
        case codec::gzip: {
            s.z.next_in = const_cast<unsigned char *>(src);
            s.z.avail_in = (uInt)avail;
            s.z.next_out = out;
            s.z.avail_out = (uInt)std::min<size_t>(size, 1u << 30);
            int rc = inflate(&s.z, Z_NO_FLUSH);
            s.in_pos += avail - s.z.avail_in;
            size_t produced = (size_t)(s.z.next_out - out);
            if (rc == Z_STREAM_END)
                s.done = true;
            else if (rc == Z_BUF_ERROR && s.in_eof) {
                *why = "the gzip payload ends early";
                return -1;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                *why = std::string("the gzip payload is corrupt: ") + (s.z.msg ? s.z.msg : "inflate failed");
                return -1;
            }
            if (produced > 0)
                return (ssize_t)produced;
            break;
        }
        case codec::xz: {
            s.lz.next_in = src;
            s.lz.avail_in = avail;
            s.lz.next_out = out;
            s.lz.avail_out = size;
            lzma_ret rc = lzma_code(&s.lz, s.in_eof ? LZMA_FINISH : LZMA_RUN);
            s.in_pos += avail - s.lz.avail_in;
            size_t produced = size - s.lz.avail_out;
            if (rc == LZMA_STREAM_END)
                s.done = true;
            else if (rc == LZMA_MEMLIMIT_ERROR) {
                *why = "the xz payload needs " + std::to_string(lzma_memusage(&s.lz) >> 20) +
                       " MiB to decode, over the limit of " + std::to_string(kXzMemoryLimit >> 20) + " MiB";
                return -1;
            } else if (rc != LZMA_OK) {
                *why = rc == LZMA_BUF_ERROR ? "the xz payload ends early"
                                            : "the xz payload is corrupt (error " + std::to_string((int)rc) + ")";
                return -1;
            }
            if (produced > 0)
                return (ssize_t)produced;
            break;
        }
        case codec::zstd: {
            if (s.in_eof && avail == 0) {
                *why = "the zstd payload ends early";
                return -1;
            }
            ZSTD_inBuffer ib{src, avail, 0};
            ZSTD_outBuffer ob{out, size, 0};
            size_t rc = ZSTD_decompressStream(s.zs, &ob, &ib);
            s.in_pos += ib.pos;
            if (ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
                *why = "the zstd payload needs a window over the limit of " +
                       std::to_string((1u << kZstdWindowLogMax) >> 20) + " MiB";
                return -1;
            }
            if (ZSTD_isError(rc)) {
                *why = std::string("the zstd payload is corrupt: ") + ZSTD_getErrorName(rc);
                return -1;
            }
            /* a frame ended with nothing left to read: the payload is done */
            if (rc == 0 && s.in_pos == s.in_len && s.pos >= s.end)
                s.done = true;
            if (ob.pos > 0)
                return (ssize_t)ob.pos;
            break;
        }
        }
    }
    return 0;
}

/* ---- the newc archive ------------------------------------------------------ */

namespace {

const size_t kNewcHeader = 110;
const size_t kNameMax = 4096;

/* Decompressed blocks handed from a reading thread to the writer, so that
   decompressing and writing overlap as in a pipeline of two processes; a
   few blocks at most are held. */
class block_pipe {
  public:
    block_pipe(rpm_payload_stream &stream) : stream_(stream)
    {
        for (int i = 0; i < kBlocks; ++i)
            free_.emplace_back(kBuffer);
        worker_ = std::thread([this] { produce(); });
    }
    ~block_pipe()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    /* The next block (the previous one is given back); false at the end or
       on an error (why). */
    bool next(std::vector<char> *block, size_t *len, std::string *why)
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!block->empty())
            free_.push_back(std::move(*block));
        block->clear();
        changed_.notify_all();
        changed_.wait(hold, [this] { return !full_.empty() || done_; });
        if (full_.empty()) {
            *why = why_;
            return false;
        }
        *block = std::move(full_.front().first);
        *len = full_.front().second;
        full_.pop_front();
        changed_.notify_all();
        return true;
    }

  private:
    static const int kBlocks = 4;

    void produce()
    {
        for (;;) {
            std::vector<char> block;
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [this] { return !free_.empty() || stop_; });
                if (stop_)
                    return;
                block = std::move(free_.back());
                free_.pop_back();
            }
            size_t len = 0;
            std::string why;
            bool failed = false;
            while (len < block.size()) {
                ssize_t n = stream_.read(block.data() + len, block.size() - len, &why);
                if (n < 0)
                    failed = true;
                if (n <= 0)
                    break;
                len += (size_t)n;
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (len > 0)
                full_.emplace_back(std::move(block), len);
            if (failed || len < kBuffer) {
                done_ = true;
                why_ = failed ? why : "the payload ends before the end of its archive";
            }
            changed_.notify_all();
            if (done_)
                return;
        }
    }

    rpm_payload_stream &stream_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<char>> free_;
    std::deque<std::pair<std::vector<char>, size_t>> full_;
    bool done_ = false, stop_ = false;
    std::string why_;
    std::thread worker_;
};

/* Buffered bytes of the decompressed payload. */
struct byte_source {
    block_pipe pipe;
    std::vector<char> buf;
    size_t pos = 0, len = 0;
    std::string *why;

    byte_source(rpm_payload_stream &s, std::string *w) : pipe(s), why(w) {}

    bool fill()
    {
        if (pos < len)
            return true;
        pos = len = 0;
        return pipe.next(&buf, &len, why);
    }
    bool read(void *out, size_t n)
    {
        char *p = static_cast<char *>(out);
        while (n > 0) {
            if (!fill())
                return false;
            size_t k = std::min(n, len - pos);
            memcpy(p, buf.data() + pos, k);
            pos += k;
            p += k;
            n -= k;
        }
        return true;
    }
    /* Hands n bytes to sink in pieces (sink null: skipped). */
    template <typename Sink> bool pass(unsigned long long n, Sink sink)
    {
        while (n > 0) {
            if (!fill())
                return false;
            size_t k = (size_t)std::min<unsigned long long>(n, len - pos);
            if (!sink(buf.data() + pos, k))
                return false;
            pos += k;
            n -= k;
        }
        return true;
    }
    bool skip(unsigned long long n)
    {
        return pass(n, [](const char *, size_t) { return true; });
    }
};

bool hex_field(const char *p, unsigned long *out)
{
    unsigned long v = 0;
    for (int i = 0; i < 8; ++i) {
        char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v << 4 | (unsigned long)d;
    }
    *out = v;
    return true;
}

struct newc_member {
    unsigned long ino, mode, uid, gid, nlink, mtime, filesize, devmajor, devminor, rdevmajor, rdevminor, namesize;
    std::string name;
};

size_t pad4(unsigned long long n)
{
    return (size_t)((4 - n % 4) % 4);
}

struct fd_holder {
    int fd = -1;
    ~fd_holder() { reset(); }
    void reset(int next = -1)
    {
        if (fd >= 0)
            close(fd);
        fd = next;
    }
};

std::string parent_of(const std::string &name, std::string *leaf)
{
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        *leaf = name;
        return "";
    }
    *leaf = name.substr(slash + 1);
    return name.substr(0, slash);
}

/* The result of one step of the unpack. It has no conversion to bool or
   to a number: a failure can only be told by asking failed(), so a helper
   that reports an error can never be taken for one that wrote its file. */
class [[nodiscard]] step {
  public:
    static step done() { return step(true); }
    static step stop() { return step(false); }
    bool failed() const { return !ok_; }

  private:
    explicit step(bool ok) : ok_(ok) {}
    bool ok_;
};

class unpacker {
  public:
    unpacker(int destfd, bool owners, const std::unordered_set<std::string> *beside,
             const std::unordered_set<std::string> *left, const rpm_owner_map *owner_names, std::string *why)
        : destfd_(destfd), owners_(owners), beside_(beside), left_(left), owner_names_(owner_names), why_(why)
    {
    }

    /* A descriptor of the folder name below the destination in *fd (held by
       the unpacker), made with its missing parents, each remembered for the
       roll-back. */
    step folder(const std::string &name, int *fd)
    {
        if (name == cached_name_ && cached_.fd >= 0) {
            *fd = cached_.fd;
            return step::done();
        }
        size_t from = 0;
        while (from <= name.size() && !name.empty()) {
            size_t slash = name.find('/', from);
            std::string part = name.substr(0, slash);
            if (!known_.count(part)) {
                bool created = false;
                int pfd = file_safe_mkdir(destfd_, part.c_str(), 0, 0755, &created);
                if (pfd < 0)
                    return fail_errno(part);
                close(pfd);
                if (created)
                    made_.add(part, true);
                known_.insert(part);
            }
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
        int dfd = name.empty() ? fcntl(destfd_, F_DUPFD_CLOEXEC, 0)
                               : file_safe_mkdir(destfd_, name.c_str(), 0, 0755, nullptr);
        if (dfd < 0)
            return fail_errno(name);
        cached_.reset(dfd);
        cached_name_ = name;
        *fd = dfd;
        return step::done();
    }

    /* What stands at leaf: 0 nothing, else its type bits. */
    mode_t kind_at(int dirfd, const std::string &leaf)
    {
        struct stat st;
        return fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT) : 0;
    }

    /* A file or link of the package where a folder stands: the folder, and
       whatever it holds, is not the package's to replace. */
    step not_over_folder(int dirfd, const std::string &leaf, const std::string &name)
    {
        if (kind_at(dirfd, leaf) != S_IFDIR)
            return step::done();
        return fail("cannot write " + name + ": a folder of that name is there (" + strerror(EISDIR) + ")");
    }

    /* Files and links are written under a temporary name of their own in
       their folder and renamed into place by commit, once the whole payload
       is written: until then every entry that was there stays as it was. */
    step file(const newc_member &m, const std::string &name, byte_source &src)
    {
        /* a file that stays as it is: its data is passed over */
        if (left_ && left_->count(name))
            return src.skip(m.filesize) ? step::done() : step::stop();
        std::string leaf;
        int dirfd = -1;
        if (folder(parent_of(name, &leaf), &dirfd).failed())
            return step::stop();
        /* a file the user keeps: the package's copy goes beside it */
        std::string written = name;
        if (beside_ && beside_->count(name)) {
            leaf += ".rpmnew";
            written += ".rpmnew";
        }
        if (not_over_folder(dirfd, leaf, written).failed())
            return step::stop();
        file_safe_writer w;
        std::string temp;
        if (under_stage_name(name, &temp, [&](const std::string &t) {
                return w.open(dirfd, t.c_str(), FILE_SAFE_IN_PLACE | FILE_SAFE_NOREPLACE, 0755,
                              (mode_t)(m.mode & 07777)) == 0;
            }).failed())
            return step::stop();
        staged_.push_back({parent_of(name, &leaf), temp, written});
        step wrote = step::done();
        if (!src.pass(m.filesize, [&](const char *p, size_t n) {
                if (w.write(p, n) == 0)
                    return true;
                wrote = fail_errno(name);
                return false;
            }))
            return step::stop();
        struct timespec times[2] = {{(time_t)m.mtime, 0}, {(time_t)m.mtime, 0}};
        futimens(w.fd(), times);
        if (w.commit((mode_t)(m.mode & 07777), owner_uid(m, name), owner_gid(m, name)) != 0)
            return fail_errno(name);
        staged_index_[name] = staged_.size() - 1;
        return step::done();
    }

    step link(const newc_member &m, const std::string &name, const std::string &target)
    {
        std::string leaf;
        int dirfd = -1;
        if (folder(parent_of(name, &leaf), &dirfd).failed() || not_over_folder(dirfd, leaf, name).failed())
            return step::stop();
        std::string temp;
        if (under_stage_name(name, &temp, [&](const std::string &t) {
                return symlinkat(target.c_str(), dirfd, t.c_str()) == 0;
            }).failed())
            return step::stop();
        staged_.push_back({parent_of(name, &leaf), temp, name});
        if (owners_ && fchownat(dirfd, temp.c_str(), owner_uid(m, name), owner_gid(m, name), AT_SYMLINK_NOFOLLOW) != 0)
            return fail_errno(name);
        struct timespec times[2] = {{(time_t)m.mtime, 0}, {(time_t)m.mtime, 0}};
        utimensat(dirfd, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return step::done();
    }

    /* A second name of a file already written. */
    step hard_link(const std::string &name, const std::string &target)
    {
        auto first = staged_index_.find(target);
        if (first == staged_index_.end())
            return fail("cannot write " + name + ": the file " + target + " it names is not written");
        const staged &t = staged_[first->second];
        int tfd = file_safe_mkdir(destfd_, t.folder.empty() ? "." : t.folder.c_str(), 0, 0755, nullptr);
        if (tfd < 0)
            return fail_errno(target);
        fd_holder hold;
        hold.fd = tfd;
        std::string leaf;
        int dirfd = -1;
        if (folder(parent_of(name, &leaf), &dirfd).failed() || not_over_folder(dirfd, leaf, name).failed())
            return step::stop();
        std::string temp;
        if (under_stage_name(name, &temp, [&](const std::string &n) {
                return linkat(tfd, t.temp.c_str(), dirfd, n.c_str(), 0) == 0;
            }).failed())
            return step::stop();
        staged_.push_back({parent_of(name, &leaf), temp, name});
        return step::done();
    }

    /* Renames every staged entry into place, in payload order, telling
       on_place of each. */
    step commit(const rpm_place_sink &on_place)
    {
        for (size_t i = 0; i < staged_.size(); ++i) {
            const staged &e = staged_[i];
            std::string leaf;
            parent_of(e.name, &leaf);
            int dirfd = -1;
            if (folder(e.folder, &dirfd).failed() || not_over_folder(dirfd, leaf, e.name).failed()) {
                drop_staged(i);
                return step::stop();
            }
            bool existed = kind_at(dirfd, leaf) != 0;
            /* told before the rename, with the staged entry's identity,
               which tells after a kill whether the rename was done */
            struct stat staged_st;
            if (on_place && fstatat(dirfd, e.temp.c_str(), &staged_st, AT_SYMLINK_NOFOLLOW) != 0) {
                step failed = fail_errno(e.name);
                drop_staged(i);
                return failed;
            }
            if (on_place && !on_place(e.name, staged_st, existed)) {
                step failed = fail_errno(e.name);
                drop_staged(i);
                return failed;
            }
            // trust: below the checked install folder's descriptor
            if (renameat(dirfd, e.temp.c_str(), dirfd, leaf.c_str()) != 0) {
                step failed = fail_errno(e.name);
                drop_staged(i);
                return failed;
            }
            /* a rename onto another name of the same file leaves both */
            // trust: the run's own temporary below the checked install folder's descriptor
            unlinkat(dirfd, e.temp.c_str(), 0);
            if (!existed)
                made_.add(e.name, false);
        }
        staged_.clear();
        return step::done();
    }

    step dir(const newc_member &m, const std::string &name)
    {
        if (name.empty())
            return step::done(); /* the destination itself keeps its own attributes */
        int fd = -1;
        if (folder(name, &fd).failed())
            return step::stop();
        /* modes and times of folders are set last: a read-only folder must
           still take its members, and writing them changes its time */
        dirs_.push_back({name, m});
        return step::done();
    }

    step finish_dirs()
    {
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
            int fd = file_safe_mkdir(destfd_, it->first.c_str(), 0, 0755, nullptr);
            if (fd < 0)
                return fail_errno(it->first);
            const newc_member &m = it->second;
            struct timespec times[2] = {{(time_t)m.mtime, 0}, {(time_t)m.mtime, 0}};
            int rc = file_apply_owner_mode(fd, (mode_t)(m.mode & 07777), owner_uid(m, it->first), owner_gid(m, it->first));
            int err = errno;
            futimens(fd, times);
            close(fd);
            errno = err;
            if (rc != 0 && !owners_)
                return fail_errno(it->first);
        }
        return step::done();
    }

    /* Takes back what this run created. */
    void roll_back()
    {
        drop_staged(0);
        cached_.reset();
        cached_name_.clear();
        rpm_unpack_take_back(destfd_, made_);
    }

    const rpm_made_list &made() const { return made_; }

    step fail(const std::string &text)
    {
        *why_ = text;
        return step::stop();
    }
    /* The member may not be unpacked: false, with the reason. */
    bool refuse(const std::string &text)
    {
        *why_ = text;
        return false;
    }

  private:
    /* An entry written under its temporary name, not yet in place. */
    struct staged {
        std::string folder; /* below the destination */
        std::string temp;   /* the temporary leaf in it */
        std::string name;   /* the final name below the destination */
    };

    /* A temporary name for the next entry: its folder's own, never one
       that a payload member can have ("rask-" names are this program's). */
    std::string stage_name()
    {
        return std::string(RPM_STAGE_PREFIX) + std::to_string(getpid()) + "-" + std::to_string(++stage_count_);
    }

    /* Makes the entry of name under a fresh temporary name (make says
       whether it could, with errno), trying another while one is taken. */
    template <typename Make> step under_stage_name(const std::string &name, std::string *temp, Make make)
    {
        for (int attempt = 0;; ++attempt) {
            *temp = stage_name();
            if (make(*temp))
                return step::done();
            if (errno != EEXIST || attempt >= 100)
                return fail_errno(name);
        }
    }

    /* Removes the staged temporaries from the one at index on. */
    void drop_staged(size_t from)
    {
        for (size_t i = from; i < staged_.size(); ++i) {
            int dirfd = -1;
            if (!folder(staged_[i].folder, &dirfd).failed())
                // trust: the run's own temporary below the checked install folder's descriptor
                unlinkat(dirfd, staged_[i].temp.c_str(), 0);
        }
        staged_.clear();
        staged_index_.clear();
    }

    step fail_errno(const std::string &name)
    {
        return fail("cannot write " + name + ": " + strerror(errno));
    }
    /* the header's owner of the entry when it names one, else the
       archive's */
    uid_t owner_uid(const newc_member &m, const std::string &name) const
    {
        if (!owners_)
            return (uid_t)-1;
        auto it = owner_names_ ? owner_names_->find(name) : rpm_owner_map::const_iterator();
        return owner_names_ && it != owner_names_->end() ? it->second.first : (uid_t)m.uid;
    }
    gid_t owner_gid(const newc_member &m, const std::string &name) const
    {
        if (!owners_)
            return (gid_t)-1;
        auto it = owner_names_ ? owner_names_->find(name) : rpm_owner_map::const_iterator();
        return owner_names_ && it != owner_names_->end() ? it->second.second : (gid_t)m.gid;
    }

    int destfd_;
    bool owners_;
    const std::unordered_set<std::string> *beside_;
    const std::unordered_set<std::string> *left_;
    const rpm_owner_map *owner_names_;
    std::string *why_;
    std::unordered_set<std::string> known_;
    rpm_made_list made_;
    std::vector<std::pair<std::string, newc_member>> dirs_;
    fd_holder cached_;
    std::string cached_name_;
    std::vector<staged> staged_;
    std::unordered_map<std::string, size_t> staged_index_;
    unsigned long stage_count_ = 0;
};

bool read_member(byte_source &src, newc_member *m, std::string *why)
{
    char h[kNewcHeader];
    if (!src.read(h, sizeof h))
        return false;
    if (memcmp(h, "07070X", 6) == 0) {
        *why = "payloads of packages with files of 4 GiB or more are not supported";
        return false;
    }
    if (memcmp(h, "070701", 6) != 0 && memcmp(h, "070702", 6) != 0) {
        *why = "the payload is not a newc cpio archive";
        return false;
    }
    unsigned long *fields[] = {&m->ino,      &m->mode,     &m->uid,       &m->gid,       &m->nlink,
                               &m->mtime,    &m->filesize, &m->devmajor,  &m->devminor,  &m->rdevmajor,
                               &m->rdevminor, &m->namesize};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        if (!hex_field(h + 6 + i * 8, fields[i])) {
            *why = "a member header of the payload is not valid";
            return false;
        }
    if (m->namesize < 2 || m->namesize > kNameMax) {
        *why = "a member name of the payload has the length " + std::to_string(m->namesize);
        return false;
    }
    m->name.resize(m->namesize);
    if (!src.read(&m->name[0], m->namesize) || !src.skip(pad4(kNewcHeader + m->namesize)))
        return false;
    if (m->name.back() != '\0' || m->name.find('\0') != m->namesize - 1) {
        *why = "a member name of the payload is not a text";
        return false;
    }
    m->name.pop_back();
    return true;
}

/* The name below the destination, or false when the member may not be
   written there. */
bool map_name(const std::string &member, const std::string &prefix, std::string *out, std::string *why)
{
    std::string name = member;
    if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos) {
        *why = "the member name \"" + member + "\" holds a line break";
        return false;
    }
    if (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    else if (name == ".")
        name.clear();
    if (!name.empty() && name[0] == '/') {
        *why = "the member \"" + member + "\" has an absolute name";
        return false;
    }
    if (!prefix.empty()) {
        if (name == prefix)
            name.clear();
        else if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
                 name[prefix.size()] == '/')
            name.erase(0, prefix.size() + 1);
        else {
            *why = "the member \"" + member + "\" lies outside the prefix /" + prefix;
            return false;
        }
    }
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (!name.empty() && !file_name_is_safe(name.c_str())) {
        *why = "the member \"" + member + "\" would be written outside the destination";
        return false;
    }
    *out = name;
    return true;
}

/* Hard-linked files: the names waiting for the data, and where it went. */
struct link_set {
    std::vector<std::string> waiting;
    std::string written;
    newc_member first;
};

bool unpack(byte_source &src, unpacker &u, const std::string &prefix, const rpm_member_sink &on_member,
            std::string *why)
{
    std::map<std::vector<unsigned long>, link_set> links;
    newc_member m;
    for (;;) {
        if (!read_member(src, &m, why))
            return false;
        if (m.name == "TRAILER!!!")
            break;
        std::string name;
        if (!map_name(m.name, prefix, &name, why))
            return false;
        unsigned long type = m.mode & S_IFMT;
        step ok = step::done();
        if (type == S_IFDIR) {
            if (m.filesize != 0)
                return u.refuse("the folder member \"" + m.name + "\" carries data");
            ok = u.dir(m, name);
        } else if (name.empty()) {
            return u.refuse("the member \"" + m.name + "\" would replace the destination folder");
        } else if (type == S_IFLNK) {
            if (m.filesize == 0 || m.filesize >= kNameMax)
                return u.refuse("the link member \"" + m.name + "\" has a target of " + std::to_string(m.filesize) +
                              " bytes");
            std::string target(m.filesize, '\0');
            if (!src.read(&target[0], m.filesize))
                return false;
            if (target.find('\0') != std::string::npos)
                return u.refuse("the link member \"" + m.name + "\" has a target that is not a text");
            ok = u.link(m, name, target);
            if (!ok.failed() && !src.skip(pad4(m.filesize)))
                return false;
        } else if (type == S_IFREG) {
            if (m.nlink > 1) {
                link_set &set = links[{m.ino, m.devmajor, m.devminor}];
                if (m.filesize == 0 && set.written.empty()) {
                    /* the data comes with a later name of the same file */
                    if (set.waiting.empty())
                        set.first = m;
                    set.waiting.push_back(name);
                    if (!on_member(name, why))
                        return false;
                    continue;
                }
                if (m.filesize == 0) {
                    ok = u.hard_link(name, set.written);
                } else {
                    ok = u.file(m, name, src);
                    if (!ok.failed() && !src.skip(pad4(m.filesize)))
                        return false;
                    set.written = name;
                    for (const std::string &w : set.waiting)
                        if (!ok.failed())
                            ok = u.hard_link(w, name);
                    set.waiting.clear();
                }
            } else {
                ok = u.file(m, name, src);
                if (!ok.failed() && !src.skip(pad4(m.filesize)))
                    return false;
            }
        } else {
            return u.refuse("the member \"" + m.name + "\" is neither a file, a folder nor a link");
        }
        if (ok.failed() || !on_member(name, why))
            return false;
    }
    /* hard-linked empty files: no name carried data */
    for (auto &entry : links) {
        link_set &set = entry.second;
        if (set.waiting.empty())
            continue;
        set.first.filesize = 0;
        if (u.file(set.first, set.waiting[0], src).failed())
            return false;
        for (size_t i = 1; i < set.waiting.size(); ++i)
            if (u.hard_link(set.waiting[i], set.waiting[0]).failed())
                return false;
    }
    return true;
}

} // namespace

void rpm_unpack_take_back(int destfd, const rpm_made_list &made)
{
    made.newest_first([destfd](const std::string &name, bool dir) {
        std::string leaf;
        /* never creates: a folder already gone leaves nothing to take back */
        int fd = file_safe_parent(destfd, name.c_str(), 0, 0755, &leaf);
        if (fd < 0)
            return;
        // trust: what the run itself made below the checked install folder's descriptor
        unlinkat(fd, leaf.c_str(), dir ? AT_REMOVEDIR : 0);
        close(fd);
    });
}

bool rpm_unpack_payload(int rpm_fd, const rpm_header &header, int destfd, const std::string &prefix, bool owners,
                        const rpm_member_sink &on_member, std::string *why, rpm_made_list *made,
                        const std::unordered_set<std::string> *beside, const rpm_commit_gate &before_commit,
                        const std::unordered_set<std::string> *left, const rpm_owner_map *owner_names,
                        const rpm_place_sink &on_place)
{
    rpm_payload_stream stream;
    if (!stream.open(rpm_fd, header, why))
        return false;
    std::string p = prefix;
    while (!p.empty() && p[0] == '/')
        p.erase(0, 1);
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    byte_source src(stream, why);
    unpacker u(destfd, owners, beside, left, owner_names, why);
    file_refresh_umask(); /* new files of this walk take their mode under the mask as it is now */
    if (unpack(src, u, p, on_member, why) && (!before_commit || before_commit(why)) && !u.commit(on_place).failed() &&
        !u.finish_dirs().failed()) {
        if (made)
            *made = u.made();
        return true;
    }
    u.roll_back();
    return false;
}
