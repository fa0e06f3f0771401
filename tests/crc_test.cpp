/* The cksum CRC against the system's own cksum, and CRC-16/MODBUS. */
#include <gtest/gtest.h>

#include <string>

#include "crc.h"
#include "testutil.h"

namespace {

std::string pseudo_random(size_t n)
{
    std::string s(n, '\0');
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = (char)(seed >> 24);
    }
    return s;
}

TEST(Crc, EqualsTheCksumUtility)
{
    testutil::TempDir dir;
    for (size_t length : {0, 1, 15, 16, 17, 255, 256, 65536, 65537, 16 << 20}) {
        std::string data = pseudo_random(length);
        std::string path = dir.file("f");
        testutil::write_file(path, data);
        testutil::RunResult r = testutil::run({"/usr/bin/cksum", path});
        ASSERT_EQ(0, r.status);
        std::string expected = r.out.substr(0, r.out.find(' '));
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data.data());
        EXPECT_EQ(expected, std::to_string(crc(bytes, length))) << length;

        /* fed in uneven pieces, the stream gives the same sum */
        crc_state_t state;
        crc_begin(&state);
        for (size_t at = 0, step = 1; at < length; at += step, step = step * 3 + 1)
            crc_update(&state, bytes + at, std::min(step, length - at));
        EXPECT_EQ(expected, std::to_string(crc_end(&state))) << length;
    }
}

TEST(Crc16, Modbus)
{
    const unsigned char *check = reinterpret_cast<const unsigned char *>("123456789");
    EXPECT_EQ(0x4B37, crc16(check, 0, 9));
    EXPECT_EQ(0xFFFF, crc16(check, 4, 4));
    EXPECT_EQ(0xFFFF, crc16(check, 5, 2));
    EXPECT_EQ(crc16(reinterpret_cast<const unsigned char *>("456"), 0, 3), crc16(check, 3, 6));
}

} // namespace
