/* gzip-compressed tar archives and gzip files. */
#ifndef RASK_COMPRESS_H
#define RASK_COMPRESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Unpacks the folders and regular files of a tar.gz archive below the
   destination folder; 0, or -1. */
int decompress_file(const char *archive, const char *destination);
/* Writes length bytes of data as a gzip file; 0, or -1. */
int compress_buffer(const char *path, const void *data, long long length);

#ifdef __cplusplus
}
#endif
#endif
