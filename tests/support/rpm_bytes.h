#ifndef RASK_TEST_RPM_BYTES_H
#define RASK_TEST_RPM_BYTES_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace testutil {

/* Writes RPM package files byte by byte, valid or not, for reader tests. */

struct RpmTag {
    int32_t tag;
    int32_t type;
    std::string value;        /* the bytes in the data store */
    int32_t count = -1;       /* -1: worked out from the value */
    int32_t offset = INT32_MIN; /* INT32_MIN: where the value is placed */
};

RpmTag rpm_string(int32_t tag, const std::string &text);
RpmTag rpm_strings(int32_t tag, const std::vector<std::string> &texts);
RpmTag rpm_int32(int32_t tag, int32_t value);
RpmTag rpm_char(int32_t tag, unsigned char value);

/* A header structure: intro, index and data store. */
std::string rpm_header_bytes(const std::vector<RpmTag> &tags);

/* One newc member; data for files, the target for links. */
struct CpioMember {
    CpioMember() = default;
    CpioMember(std::string n, uint32_t m = 0100644, std::string d = "", uint32_t i = 0, uint32_t links = 1)
        : name(std::move(n)), mode(m), data(std::move(d)), ino(i), nlink(links)
    {
    }
    std::string name;
    uint32_t mode = 0100644;
    std::string data;
    uint32_t ino = 0;        /* 0: a fresh number */
    uint32_t nlink = 1;
    uint32_t mtime = 1700000000;
};
std::string cpio_newc(const std::vector<CpioMember> &members);

std::string gzip_bytes(const std::string &raw);

/* The start of compressed streams that declare how much memory their
   decoder needs, and end right after that: an xz stream whose block asks
   for the LZMA2 dictionary of this property byte (28: 64 MiB, 38: 2 GiB,
   40: 4 GiB), an lzma stream with this dictionary size, and a zstd frame
   with a window of 2^window_log bytes (then an empty last block). */
std::string xz_stream_head(unsigned char dictionary_property);
std::string lzma_stream_head(uint32_t dictionary);
std::string zstd_frame_head(int window_log);

/* lead + signature (with its padding) + header + payload */
std::string rpm_package_bytes(const std::vector<RpmTag> &tags, const std::string &payload);

/* A small relocatable package: NAME, PREFIXES and a gzip payload. */
std::string rpm_simple_package(const std::string &prefix, const std::vector<CpioMember> &members);

} // namespace testutil

#endif
