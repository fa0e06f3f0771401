#include "crc.h"

#include <string.h>

namespace {

/* tables[k][b]: the CRC register contribution of byte b followed by k zero
   bytes, so sixteen bytes are folded in per step (most significant bit first,
   polynomial 0x04C11DB7). */
struct CrcTables {
    uint32_t t[16][256];
    CrcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; ++b)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 16; ++k)
            for (int i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};

const CrcTables &tables()
{
    static const CrcTables instance;
    return instance;
}

inline uint32_t step(uint32_t c, unsigned char b, const CrcTables &tb)
{
    return (c << 8) ^ tb.t[0][(c >> 24) ^ b];
}

inline uint32_t be32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

uint32_t update(uint32_t c, const unsigned char *p, size_t n)
{
    const CrcTables &tb = tables();
    const uint32_t(*t)[256] = tb.t;
    while (n >= 16) {
        uint32_t x = c ^ be32(p);
        c = t[15][x >> 24] ^ t[14][(x >> 16) & 0xff] ^ t[13][(x >> 8) & 0xff] ^ t[12][x & 0xff] ^
            t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^
            t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        n -= 16;
    }
    while (n--)
        c = step(c, *p++, tb);
    return c;
}

} // namespace

void crc_begin(crc_state_t *state)
{
    state->value = 0;
    state->length = 0;
}

void crc_update(crc_state_t *state, const unsigned char *data, size_t length)
{
    if (!data || !length)
        return;
    state->value = update(state->value, data, length);
    state->length += length;
}

uint32_t crc_end(const crc_state_t *state)
{
    const CrcTables &tb = tables();
    uint32_t c = state->value;
    /* the length, least significant byte first, in as few bytes as hold it */
    for (uint64_t n = state->length; n; n >>= 8)
        c = step(c, (unsigned char)(n & 0xff), tb);
    return ~c;
}

uint32_t crc(const unsigned char *data, size_t length)
{
    crc_state_t state;
    crc_begin(&state);
    crc_update(&state, data, length);
    return crc_end(&state);
}

uint16_t crc16(const unsigned char *data, size_t start, size_t end)
{
    uint16_t value = 0xFFFF;
    if (!data || start >= end)
        return value;
    for (size_t i = start; i < end; ++i) {
        value ^= data[i];
        for (int b = 0; b < 8; ++b)
            value = (value & 1) ? (uint16_t)((value >> 1) ^ 0xA001) : (uint16_t)(value >> 1);
    }
    return value;
}
