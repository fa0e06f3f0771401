#ifndef RASK_SRC_CRC_H
#define RASK_SRC_CRC_H

#include "rask/crc.h"

/* The cksum CRC over a stream fed in pieces: begin, update for each piece,
   then end, which folds in the total length. */
#define CRC_STREAM_BUFFER (1 << 20)

typedef struct crc_state_s {
    uint32_t value;
    uint64_t length;
} crc_state_t;

#ifdef __cplusplus
extern "C" {
#endif
void crc_begin(crc_state_t *state);
void crc_update(crc_state_t *state, const unsigned char *data, size_t length);
uint32_t crc_end(const crc_state_t *state);
/* The cksum CRC of what fd holds from its position to its end, read through
   one buffer; *length (when given) gets the byte count. 0, or -1 with errno
   set. */
int crc_stream(int fd, uint32_t *value, uint64_t *length);
#ifdef __cplusplus
}
#endif

#endif
