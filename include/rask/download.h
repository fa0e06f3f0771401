/* Online installs: the package description "product.xml" and the download
   of the files it lists. */
#ifndef RASK_DOWNLOAD_H
#define RASK_DOWNLOAD_H

#include <stdint.h>

#include "rask/session.h"
#include "rask/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One file to download; texts are copies owned by the list, null when the
   description leaves them out. */
typedef struct file_s {
    char *name;
    char *cksum;          /* decimal cksum CRC */
    char *path;           /* folder below the download address and the package folder */
    char *perm;           /* octal mode */
    int64_t size;
    struct file_s *next;
} file_t;

/* The session member package_description: the list ends in an all-zero
   node, and walks visit only the nodes that have a successor. */
typedef struct package_description_s {
    file_t *files_to_download;
    char *base_URL;
} package_description_t;

/* Reads the description file into doc and adds its files to the holder's
   list: 0, or -1 (a description naming a file outside the package folder
   is refused whole). */
int parse_package_description_xml(xml_document_t *doc, const char *path, package_description_t *description);
/* A new node in front of *head with copies of the values; the old head when
   a node of the same name and path is there; null when memory is short. */
file_t *add_file_to_download(file_t **head, file_t *values);
file_t *get_file_t_by_file_name(package_description_t *description, const char *name);
/* Frees the list, the address and the holder; null is allowed. */
void free_package_description(package_description_t *description);
/* 1 when dir/path/name is a regular file of the listed size and checksum
   that may be used as a download would be: in a folder not every user may
   write to, owned by this user or root, not writable by every user. */
int check_file_existence_and_cksum(file_t *file, const char *dir);
int download_file_by_filename(session_t *session, const char *dir, const char *name, int progress, int retries);
int download_file_t(session_t *session, file_t *file, const char *base_url, const char *dir, int progress,
                    int retries);
/* Fetches url into dir/name with wget: 0, or -1. */
int download_file(session_t *session, const char *url, const char *dir, const char *name, int progress);
int change_file_permissions(const char *path, const char *perm);
int verify_file_cksum(const char *path, const char *cksum);

#ifdef __cplusplus
}
#endif
#endif
