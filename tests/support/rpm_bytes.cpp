/*
 * Builds RPM package bytes for reader tests from plain parts. The tag helpers make RpmTag values
 * and rpm_header_bytes lays them out as an index plus a data store. cpio_newc and gzip_bytes make
 * a payload, and rpm_package_bytes joins lead, signature, header and payload. The *_head functions
 * write only the opening bytes of xz, lzma and zstd streams, up to the field that sizes the
 * decoder.
 */
#include "rpm_bytes.h"

#include <stdio.h>
#include <zlib.h>

#include <stdexcept>

namespace testutil {

namespace {

// Appends v big-endian: 0x01020304 gives the bytes 01 02 03 04.
void put32(std::string &out, uint32_t v)
{
    out += (char)(v >> 24);
    out += (char)(v >> 16);
    out += (char)(v >> 8);
    out += (char)v;
}

std::string hex8(uint32_t v)
{
    char buf[9];
    snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Appends NUL bytes until out's length, counted from its start, is a multiple of to; an aligned
// string is left as is.
void pad(std::string &out, size_t to)
{
    while (out.size() % to)
        out += '\0';
}

} // namespace

RpmTag rpm_string(int32_t tag, const std::string &text)
{
    // The value keeps its NUL, so "ab" stores 3 bytes with count 1.
    return RpmTag{tag, 6, text + std::string(1, '\0'), 1};
}

RpmTag rpm_strings(int32_t tag, const std::vector<std::string> &texts)
{
    // Count is the number of strings; each string is stored with its own NUL.
    RpmTag t{tag, 8, "", (int32_t)texts.size()};
    for (const std::string &s : texts)
        t.value += s + std::string(1, '\0');
    return t;
}

RpmTag rpm_int32(int32_t tag, int32_t value)
{
    RpmTag t{tag, 4, "", 1};
    put32(t.value, (uint32_t)value);
    return t;
}

RpmTag rpm_char(int32_t tag, unsigned char value)
{
    return RpmTag{tag, 1, std::string(1, (char)value), 1};
}

std::string rpm_header_bytes(const std::vector<RpmTag> &tags)
{
    std::string index, data;
    for (const RpmTag &t : tags) {
        if (t.type == 4)
            pad(data, 4);
        // Only type 4 values are first aligned to 4. An explicit offset goes into the index as
        // given, while the value is still appended at the store's end. Example: a 3-byte string
        // then an int32 gives offsets 0 and 4 and an 8-byte store, for 16 + 32 + 8 = 56 bytes in
        // all.
        int32_t offset = t.offset != INT32_MIN ? t.offset : (int32_t)data.size();
        data += t.value;
        put32(index, (uint32_t)t.tag);
        put32(index, (uint32_t)t.type);
        put32(index, (uint32_t)offset);
        // A negative count is written as 1.
        put32(index, (uint32_t)(t.count >= 0 ? t.count : 1));
    }
    std::string out = "\x8e\xad\xe8\x01";
    out += std::string(4, '\0');
    put32(out, (uint32_t)tags.size());
    put32(out, (uint32_t)data.size());
    return out + index + data;
}

std::string cpio_newc(const std::vector<CpioMember> &members)
{
    std::string out;
    // Every member with ino 0, the trailer included, gets a number counting up from 1000.
    uint32_t next_ino = 1000;
    auto add = [&](const CpioMember &m) {
        std::string name = m.name + std::string(1, '\0');
        out += "070701";
        // Thirteen eight-digit hex fields after the six-character magic make a 110-byte header;
        // the name size counts the NUL.
        uint32_t fields[13] = {m.ino ? m.ino : next_ino++, m.mode, 0, 0, m.nlink, m.mtime, (uint32_t)m.data.size(),
                               0, 0, 0, 0, (uint32_t)name.size(), 0};
        for (uint32_t f : fields)
            out += hex8(f);
        out += name;
        // Each member starts at a multiple of 4, so this pads just this member: name "a" gives 110
        // + 2 = 112, already aligned.
        pad(out, 4);
        out += m.data;
        pad(out, 4);
    };
    for (const CpioMember &m : members)
        add(m);
    add(CpioMember("TRAILER!!!", 0));
    return out;
}

std::string gzip_bytes(const std::string &raw)
{
    z_stream z{};
    // Window bits 15 + 16 make zlib write a gzip wrapper.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The buffer holds deflateBound's worst case plus slack, so one Z_FINISH call must end the
    // stream; anything else throws.
    std::string out(deflateBound(&z, raw.size()) + 64, '\0');
    z.next_in = (Bytef *)raw.data();
    z.avail_in = (uInt)raw.size();
    z.next_out = (Bytef *)&out[0];
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

namespace {
std::string le32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += (char)(v >> (8 * i));
    return out;
}
std::string with_crc32(const std::string &bytes)
{
    // Appends the CRC32 of bytes, little-endian.
    return bytes + le32((uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size()));
}
} // namespace

std::string xz_stream_head(unsigned char dictionary_property)
{
    std::string flags("\0\x01", 2); /* check: CRC32 */
    std::string stream = std::string("\xfd" "7zXZ\0", 6) + with_crc32(flags);
    /* block header of 12 bytes: one filter (LZMA2, one property byte), padding */
    std::string block("\x02\x00\x21\x01", 4);
    block += (char)dictionary_property;
    // Eight bytes plus the 4-byte CRC32 give the 12-byte block header.
    block.resize(8, '\0');
    return stream + with_crc32(block);
}

std::string lzma_stream_head(uint32_t dictionary)
{
    /* lc=3 lp=0 pb=2, the dictionary, an unknown uncompressed size */
    return "\x5d" + le32(dictionary) + std::string(8, '\xff') + std::string(8, '\0');
}

std::string zstd_frame_head(int window_log)
{
    /* no content size, no checksum, no dictionary; window exponent only */
    std::string frame("\x28\xb5\x2f\xfd\x00", 5);
    // window_log 27 gives (27 - 10) << 3 = 136.
    frame += (char)((window_log - 10) << 3);
    return frame + std::string("\x01\x00\x00", 3); /* an empty raw last block */
}

std::string rpm_package_bytes(const std::vector<RpmTag> &tags, const std::string &payload)
{
    std::string lead = "\xed\xab\xee\xdb\x03";
    lead.resize(96, '\0');
    /* a signature with one entry of 5 bytes: padded to 8 */
    std::string sig = rpm_header_bytes({RpmTag{1000, 7, std::string(5, 'x'), 5}});
    // The signature is 16 + 16 + 5 = 37 bytes, padded to 40; since the lead is 96 bytes, it stays
    // aligned to 8 in the file too.
    pad(sig, 8);
    return lead + sig + rpm_header_bytes(tags) + payload;
}

std::string rpm_simple_package(const std::string &prefix, const std::vector<CpioMember> &members)
{
    return rpm_package_bytes({rpm_string(1000, "hostile"), rpm_strings(1098, {prefix}), rpm_string(1125, "gzip")},
                             gzip_bytes(cpio_newc(members)));
}

} // namespace testutil
