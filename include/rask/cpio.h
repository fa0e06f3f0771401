/* Cpio archives (newc format) for plug-ins of the console program. Only
   installer_cli exports these functions. */
#ifndef RASK_CPIO_H
#define RASK_CPIO_H

#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An archive of the session's own store entries whose components match
   components ("ALL": every entry but those of _internal_), built in memory.
   0 with a malloc'ed image (the caller frees it) and its length; -1 with
   nothing handed back. */
int cpio_image_by_components(char **image, int *size, session_t *session, const char *components);

/* The same archive written to the file at path; 0 or -1. A failure leaves
   no archive behind and an earlier file at path as it was. */
int cpio_create_by_components(const char *path, session_t *session, const char *components);

/* An archive of the listed paths, in the order given (symbolic links are
   followed; entries other than files and folders are left out with an
   error line); 0 or -1. Run as root, no link that another user owns is
   followed, on the way to a listed path or at it (that path is left out,
   the link named), nor to the output, which is never written over
   another user's entry in a sticky folder either. The archive lets group
   and others read it only as far as every archived file let them. */
int cpio_create_by_files_list(const char *path, char **paths, int count);

/* Writes the zero bytes that align an archive of length bytes to 4; 0 or -1. */
int write_pad(int fd, int length);

#ifdef __cplusplus
}
#endif
#endif
