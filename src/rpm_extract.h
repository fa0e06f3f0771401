#ifndef RASK_SRC_RPM_EXTRACT_H
#define RASK_SRC_RPM_EXTRACT_H

#include "rask/rpm_extract.h"

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

/* Tags of the main header that the installer reads. */
enum {
    RPMTAG_NAME = 1000,
    RPMTAG_SUMMARY = 1004,
    RPMTAG_PREIN = 1023,
    RPMTAG_POSTIN = 1024,
    RPMTAG_PREUN = 1025,
    RPMTAG_POSTUN = 1026,
    RPMTAG_PREINPROG = 1085,
    RPMTAG_POSTINPROG = 1086,
    RPMTAG_PREUNPROG = 1087,
    RPMTAG_POSTUNPROG = 1088,
    RPMTAG_PREFIXES = 1098,
    RPMTAG_PAYLOADCOMPRESSOR = 1125,
    RPMTAG_PAYLOADDIGEST = 5092,
    RPMTAG_PAYLOADDIGESTALGO = 5093,
};

/* Limits of the format: more index entries or data is not a package. */
#define RPM_HEADER_MAX_ENTRIES 0xffff
#define RPM_HEADER_MAX_DATA 0x0fffffff
#define RPM_LEAD_SIZE 96

struct rpm_header_entry {
    int32_t tag, type, offset, count;
};

/* The main header of a package, every entry checked against its data. */
struct rpm_header {
    std::vector<rpm_header_entry> entries;
    std::string data;          /* the data store */
    long long header_offset;   /* where the main header starts in the file */
    long long payload_offset;  /* where the payload starts in the file */
    long long file_size;

    /* The first entry with the tag, or null. */
    const rpm_header_entry *find(int tag) const;
    /* The strings of a STRING, STRING_ARRAY or I18NSTRING entry; false when
       the tag is absent or of another type. */
    bool strings(int tag, std::vector<std::string> *out) const;
    /* Those strings joined by line feeds. */
    bool text(int tag, std::string *out) const;
};

/* Reads and checks the lead, the signature header and the main header of an
   open package file. false with the reason in *why (no logging). */
bool rpm_header_read(int fd, rpm_header *header, std::string *why);

/* The same, keeping only the entries of the given tags with their own
   bytes: a package of many files has a header of their names, digests and
   sizes that an install by payload never needs whole. */
bool rpm_header_read_tags(int fd, const std::vector<int> &tags, rpm_header *header, std::string *why);

/* The same for a byte buffer (the fuzz target's entry). */
bool rpm_header_parse(const unsigned char *bytes, size_t size, rpm_header *header, std::string *why);

/* Checks the digests that the package carries, as rpm -K without keys does:
   the main header's SHA-256 and SHA-1, the payload digest, and the MD5 of
   header and payload that older packages carry. Reads the whole file once,
   through fd (so what is checked is what is then unpacked). false with the
   reason in *why (no logging) when one does not match or the file cannot
   be read; a package that carries none of them passes. */
bool rpm_check_digests(int fd, std::string *why);

/* The digest of a regular file in rpm's hash algorithm algo (the header's
   file digest algorithm: 1 MD5, 2 SHA-1, 8 SHA-256, 9 SHA-384, 10 SHA-512,
   11 SHA-224), lower-case hex, as the header lists file digests; "" when
   the algorithm is unknown or the file cannot be read whole. The file is
   opened without following a link. */
std::string rpm_file_digest(const std::string &path, int algo);
/* The same of bytes in memory. */
std::string rpm_text_digest(const std::string &text, int algo);

/* The payload, decompressed while it is read. Its compressor is found from
   the magic bytes, else from the payload-compressor tag: gzip, xz, lzma,
   zstd, or none. */
class rpm_payload_stream {
  public:
    rpm_payload_stream();
    ~rpm_payload_stream();
    rpm_payload_stream(const rpm_payload_stream &) = delete;
    rpm_payload_stream &operator=(const rpm_payload_stream &) = delete;

    /* fd stays the caller's; reading starts at header.payload_offset. */
    bool open(int fd, const rpm_header &header, std::string *why);
    /* Up to size bytes; 0 at the end of the payload, -1 on an error (why). */
    ssize_t read(void *buffer, size_t size, std::string *why);
    const char *compressor() const { return kind_name_; }

  private:
    struct impl;
    impl *impl_;
    const char *kind_name_ = "none";
};

/* Receives the name of each member as it is written below the destination
   (relative to it, "" for the prefix folder itself); false (with the reason
   in *why) stops the unpack, which then fails. */
using rpm_member_sink = std::function<bool(const std::string &name, std::string *why)>;

/* What an unpack created (files and links that were not there before, and
   the folders it made), oldest first, held as one text: a few bytes over
   the names, whatever the number of members. */
class rpm_made_list {
  public:
    void add(const std::string &name, bool dir)
    {
        text_ += dir ? 'd' : 'f';
        text_ += name;
        text_ += '\n'; /* member names never hold a line break */
    }
    bool empty() const { return text_.empty(); }
    /* Calls fn(name, dir) newest first. */
    template <typename Fn> void newest_first(Fn fn) const
    {
        size_t end = text_.size();
        while (end > 0) {
            size_t start = text_.rfind('\n', end - 2);
            start = start == std::string::npos ? 0 : start + 1;
            fn(text_.substr(start + 1, end - 1 - (start + 1)), text_[start] == 'd');
            end = start;
        }
    }

  private:
    std::string text_;
};

/* The temporary names of an unpack's files before they are renamed into
   place: a file of this name in an install folder is a stopped run's. */
#define RPM_STAGE_PREFIX ".rask-stage-"

/* Owners by name below the destination: user and group ids. */
using rpm_owner_map = std::unordered_map<std::string, std::pair<uid_t, gid_t>>;

/* Asked once the whole payload is written under temporary names, before
   any is renamed into place; false (with the reason in *why) stops the
   unpack, which then leaves everything as it was. */
using rpm_commit_gate = std::function<bool(std::string *why)>;

/* Told of each entry before it goes into place (its name below the
   destination, as written: "<name>.rpmnew" for a file written beside),
   with the staged entry's status (its device and inode tell, after a kill,
   whether the rename was done: neither what was there nor what came to
   the path later is ever taken for the package's) and whether an entry
   stands at its place already. false (with errno) stops the unpack. */
using rpm_place_sink = std::function<bool(const std::string &name, const struct stat &staged, bool replacing)>;

/* Unpacks the newc payload below destfd. Member names must lie below the
   prefix (a path such as "/opt/fixt"; "/" takes every name); the part
   below it is the name under the destination. Names that are absolute,
   hold "..", a line break, or lie outside the prefix, members of other
   kinds than files, folders and links, and anything that would write
   through a link are refused: the run then removes what it created and
   returns false with the reason. With owners, files get the archive's
   user and group. Each member's name goes to on_member as it is written.
   made (when given) receives, after a successful run, what it created, for
   rpm_unpack_take_back. The files named in beside (when given) are written
   beside their place, as "<name>.rpmnew", leaving what is there alone.
   Files and links are written under temporary names in their folders and
   renamed into place only once the whole payload is written and
   before_commit (when given) agreed: a failure before then removes the
   temporaries and the folders it made, and every entry that was there
   stays as it was. The files named in left (when given) are not written
   at all: what is at their place stays (they are still members). With
   owners, an entry that owner_names (when given) names gets those ids in
   place of the archive's. on_place (when given) is told of each entry as
   it goes into place. */
bool rpm_unpack_payload(int rpm_fd, const rpm_header &header, int destfd, const std::string &prefix, bool owners,
                        const rpm_member_sink &on_member, std::string *why, rpm_made_list *made = nullptr,
                        const std::unordered_set<std::string> *beside = nullptr,
                        const rpm_commit_gate &before_commit = nullptr,
                        const std::unordered_set<std::string> *left = nullptr,
                        const rpm_owner_map *owner_names = nullptr, const rpm_place_sink &on_place = nullptr);

/* Removes what an unpack below destfd created, newest first; folders only
   when they are empty. Entries that were there before are left alone. */
void rpm_unpack_take_back(int destfd, const rpm_made_list &made);

#endif
