/* Reading RPM package files: header values and the payload. */
#ifndef RASK_RPM_EXTRACT_H
#define RASK_RPM_EXTRACT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Header value types. */
#define RPM_TYPE_NULL 0
#define RPM_TYPE_CHAR 1
#define RPM_TYPE_INT8 2
#define RPM_TYPE_INT16 3
#define RPM_TYPE_INT32 4
#define RPM_TYPE_INT64 5
#define RPM_TYPE_STRING 6
#define RPM_TYPE_BIN 7
#define RPM_TYPE_STRING_ARRAY 8
#define RPM_TYPE_I18NSTRING 9

/* The value of a tag of the main header. CHAR and INT32 values come back as
   a pointer to an int held by the reader (valid until the next call of the
   same thread, never freed); STRING, STRING_ARRAY and I18NSTRING as a new
   text the caller frees, the strings joined by line feeds, with *type 6.
   Absent tag, bad file: null with *type and *size -1. */
void *rpm_get_field(const char *path, int tag, int *type, int *size);

/* Copies the payload of the package, exactly as stored, to archive.
   0, or -1. */
int rpm_get_archive(const char *rpm, const char *archive);

/* Value readers at base + offset of an open file; the file position is kept.
   extract_char and extract_int32 return a pointer held by the reader;
   extract_string a new text of count strings joined by line feeds.
   Null when the value cannot be read whole. */
unsigned char *extract_char(FILE *file, long base, long offset);
int *extract_int32(FILE *file, long base, long offset);
char *extract_string(FILE *file, long base, long offset, int count);

/* The big-endian value of buffer[position + 1] .. buffer[position + 4]. */
int buf2i(const unsigned char *buffer, int position);

#ifdef __cplusplus
}
#endif
#endif
