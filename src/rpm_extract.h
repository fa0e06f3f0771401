#ifndef RASK_SRC_RPM_EXTRACT_H
#define RASK_SRC_RPM_EXTRACT_H

#include "rask/rpm_extract.h"

#include <stdint.h>
#include <sys/types.h>

#include <string>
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

/* The same for a byte buffer (the fuzz target's entry). */
bool rpm_header_parse(const unsigned char *bytes, size_t size, rpm_header *header, std::string *why);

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

/* A member of the payload as written below the destination. */
struct rpm_unpacked_member {
    std::string name; /* relative to the destination, "" for the prefix folder itself */
};

/* An entry that an unpack created (a file or link that was not there
   before, or a folder it made). */
struct rpm_made_entry {
    std::string name; /* relative to the destination */
    bool dir;
};

/* Unpacks the newc payload below destfd. Member names must lie below the
   prefix (a path such as "/opt/fixt"; "/" takes every name); the part
   below it is the name under the destination. Names that are absolute,
   hold "..", a line break, or lie outside the prefix, members of other
   kinds than files, folders and links, and anything that would write
   through a link are refused: the run then removes what it created and
   returns false with the reason. With owners, files get the archive's
   user and group. made (when given) receives, after a successful run,
   what it created, oldest first, for rpm_unpack_take_back. */
bool rpm_unpack_payload(int rpm_fd, const rpm_header &header, int destfd, const std::string &prefix, bool owners,
                        std::vector<rpm_unpacked_member> *members, std::string *why,
                        std::vector<rpm_made_entry> *made = nullptr);

/* Removes what an unpack below destfd created, newest first; folders only
   when they are empty. Entries that were there before are left alone. */
void rpm_unpack_take_back(int destfd, const std::vector<rpm_made_entry> &made);

#endif
