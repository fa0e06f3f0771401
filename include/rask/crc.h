/* Checksums: the POSIX cksum CRC and CRC-16/MODBUS. */
#ifndef RASK_CRC_H
#define RASK_CRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The checksum the cksum utility prints for these bytes. */
uint32_t crc(const unsigned char *data, size_t length);

/* CRC-16/MODBUS of data[start] up to data[end - 1]; 0xFFFF when start >= end. */
uint16_t crc16(const unsigned char *data, size_t start, size_t end);

#ifdef __cplusplus
}
#endif
#endif
