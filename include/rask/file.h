/* File helpers: existence, folders, copies, links and permission bits. */
#ifndef RASK_FILE_H
#define RASK_FILE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int file_exists(const char *path);
/* mode is a POSIX mode_t, the same type that file_get_attr and file_set_attr pass, so their values
   fit here. */
int folder_create(const char *path, mode_t mode);
int file_copy(const char *source, const char *destination);
/* destinations is an array of path texts, where the other copy helpers take a single destination. */
int file_duplicate(const char *source, char **destinations);
int link_create(const char *link, const char *target);
int file_get_attr(const char *path, mode_t *mode);
int file_set_attr(const char *path, mode_t mode);
int file_copy_attr(const char *source, const char *destination);
int oct_string2dec(const char *text);

#ifdef __cplusplus
}
#endif
#endif
