/* The cksum CRC against the system's own cksum, and CRC-16/MODBUS. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "crc.h"
#include "testutil.h"

namespace {

// Same fixed seed on every call, so pseudo_random(n) is always a prefix of pseudo_random(m) for n
// < m, and runs are repeatable.
std::string pseudo_random(size_t n)
{
    std::string s(n, '\0');
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Keeps the top 8 bits of the 32-bit state, since the low bits of a power-of-two LCG
        // repeat with short periods.
        s[i] = (char)(seed >> 24);
    }
    return s;
}

TEST(Crc, EqualsTheCksumUtility)
{
    testutil::TempDir dir;
    // Lengths straddle 16, 256 and 65536 bytes, and end with 16 MiB (16 << 20), so tail handling
    // and long input are both covered.
    for (size_t length : {0, 1, 15, 16, 17, 255, 256, 65536, 65537, 16 << 20}) {
        std::string data = pseudo_random(length);
        std::string path = dir.file("f");
        testutil::write_file(path, data);
        testutil::RunResult r = testutil::run({"/usr/bin/cksum", path});
        ASSERT_EQ(0, r.status);
        // cksum prints "sum length name", so the text up to the first space is the sum in decimal,
        // compared with to_string of crc.
        std::string expected = r.out.substr(0, r.out.find(' '));
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data.data());
        EXPECT_EQ(expected, std::to_string(crc(bytes, length))) << length;

        /* fed in uneven pieces, the stream gives the same sum */
        crc_state_t state;
        crc_begin(&state);
        // Piece sizes are 1, 4, 13, 40, ..., each cut to what remains; for length 17 the pieces
        // are 1, 4 and 12, ending exactly at 17.
        for (size_t at = 0, step = 1; at < length; at += step, step = step * 3 + 1)
            crc_update(&state, bytes + at, std::min(step, length - at));
        EXPECT_EQ(expected, std::to_string(crc_end(&state))) << length;
    }
}

/* One bit at a time, as the definition reads. */
uint32_t reference_crc(const unsigned char *p, size_t n)
{
    // MSB-first CRC with polynomial 0x04C11DB7 and initial value 0: each byte is XORed into the
    // top byte, then eight shift-and-reduce steps.
    uint32_t c = 0;
    auto feed = [&c](unsigned char byte) {
        c ^= (uint32_t)byte << 24;
        for (int b = 0; b < 8; ++b)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    };
    for (size_t i = 0; i < n; ++i)
        feed(p[i]);
    // The length follows the data, least significant byte first, with only as many bytes as it
    // needs: none for 0, and 0x00 then 0x01 for 256. The result is then complemented.
    for (uint64_t len = n; len; len >>= 8)
        feed((unsigned char)len);
    return ~c;
}

TEST(Crc, EveryLengthAndAlignment)
{
    std::string data = pseudo_random(1200);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data.data());
    // Offsets 0 to 15 vary the alignment. Lengths grow by 1 + length/7 (0, 1, ..., 7, 9, 11, ...)
    // until offset + length would pass 1200.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length + offset <= data.size(); length += 1 + length / 7)
            ASSERT_EQ(reference_crc(bytes + offset, length), crc(bytes + offset, length))
                << "offset " << offset << " length " << length;
}

TEST(Crc, StreamOfAFile)
{
    testutil::TempDir dir;
    // The data is three times CRC_STREAM_BUFFER plus 77, so it is not a multiple of that constant.
    std::string data = pseudo_random(3 * CRC_STREAM_BUFFER + 77);
    std::string path = dir.file("f");
    testutil::write_file(path, data);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint32_t value = 0;
    uint64_t length = 0;
    ASSERT_EQ(0, crc_stream(fd, &value, &length));
    close(fd);
    EXPECT_EQ(data.size(), length);
    EXPECT_EQ(crc(reinterpret_cast<const unsigned char *>(data.data()), data.size()), value);
    // With an invalid descriptor and a null length pointer the result is -1.
    EXPECT_EQ(-1, crc_stream(-1, &value, nullptr));
}

TEST(Crc16, Modbus)
{
    const unsigned char *check = reinterpret_cast<const unsigned char *>("123456789");
    // 0x4B37 is the published CRC-16/MODBUS check value of "123456789". The two numbers are a
    // start index and an exclusive end: (3, 6) covers "456", and an empty or reversed range such
    // as (4, 4) or (5, 2) leaves the initial 0xFFFF.
    EXPECT_EQ(0x4B37, crc16(check, 0, 9));
    EXPECT_EQ(0xFFFF, crc16(check, 4, 4));
    EXPECT_EQ(0xFFFF, crc16(check, 5, 2));
    EXPECT_EQ(crc16(reinterpret_cast<const unsigned char *>("456"), 0, 3), crc16(check, 3, 6));
}

} // namespace
