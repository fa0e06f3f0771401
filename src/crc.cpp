#include "crc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

/* 32-bit x86 has no SSE2 baseline to build the constants with: the table path */
#if defined(__x86_64__)
/* x^k mod P, P the cksum polynomial: the factors that move a piece of the
   message k bits further from its end. */
uint32_t x_pow_mod(unsigned k)
{
    /* x^32 mod P is the polynomial without its top term */
    uint32_t r = 1;
    for (unsigned i = 0; i < k; ++i)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    return r;
}

#define RASK_CRC_CLMUL 1

/* Long runs are folded sixteen bytes at a time with carry-less
   multiplication: with the bytes of a block read most significant first,
   a 128-bit register is a polynomial of the message, and moving it W bits
   on is two products with x^(W+64) and x^W mod P, which keeps the register
   congruent to the message read so far. The last register and the tail go
   through the tables. */
struct FoldConstants {
    __m128i by128;   /* low: x^128 mod P, high: x^192 mod P */
    __m128i by512;   /* low: x^512 mod P, high: x^576 mod P */
    FoldConstants()
    {
        by128 = _mm_set_epi64x((long long)x_pow_mod(192), (long long)x_pow_mod(128));
        by512 = _mm_set_epi64x((long long)x_pow_mod(576), (long long)x_pow_mod(512));
    }
};

__attribute__((target("pclmul,ssse3"))) inline __m128i load_be(const unsigned char *p)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

/* n >= 64 */
__attribute__((target("pclmul,ssse3"))) uint32_t update_clmul(uint32_t c, const unsigned char *p, size_t n)
{
    static const FoldConstants k;
    /* the starting register counts as the first four bytes of the message */
    __m128i x0 = _mm_xor_si128(load_be(p), _mm_set_epi32((int)c, 0, 0, 0));
    __m128i x1 = load_be(p + 16), x2 = load_be(p + 32), x3 = load_be(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x0 = fold(x0, k.by512, load_be(p));
        x1 = fold(x1, k.by512, load_be(p + 16));
        x2 = fold(x2, k.by512, load_be(p + 32));
        x3 = fold(x3, k.by512, load_be(p + 48));
    }
    __m128i x = fold(fold(fold(x0, k.by128, x1), k.by128, x2), k.by128, x3);
    for (; n >= 16; p += 16, n -= 16)
        x = fold(x, k.by128, load_be(p));
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    unsigned char last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last), _mm_shuffle_epi8(x, reverse));
    return update(update(0, last, sizeof last), p, n);
}

bool have_clmul()
{
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

uint32_t update_fast(uint32_t c, const unsigned char *p, size_t n)
{
#ifdef RASK_CRC_CLMUL
    if (n >= 64 && have_clmul())
        return update_clmul(c, p, n);
#endif
    return update(c, p, n);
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
    state->value = update_fast(state->value, data, length);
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

int crc_stream(int fd, uint32_t *value, uint64_t *length)
{
    /* one buffer per thread: a repair checks thousands of small files */
    static thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[CRC_STREAM_BUFFER]);
    crc_state_t state;
    crc_begin(&state);
    for (;;) {
        ssize_t n = read(fd, buf.get(), CRC_STREAM_BUFFER);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        /* a file longer than one buffer is read ahead in large steps */
        if (state.length == 0 && n == CRC_STREAM_BUFFER)
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        crc_update(&state, buf.get(), (size_t)n);
    }
    *value = crc_end(&state);
    if (length)
        *length = state.length;
    return 0;
}
