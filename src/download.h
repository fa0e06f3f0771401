#ifndef RASK_SRC_DOWNLOAD_H
#define RASK_SRC_DOWNLOAD_H
#include "rask/download.h"

#ifdef __cplusplus
#include <string>

/* Why the last download_file_t or download_file of this thread failed: the
   address it fetched (empty when it never got that far) and the cause in a
   few words ("404 Not Found", "checksum 1042489914, the description gives
   723409161", a line of wget's). */
struct download_failure {
    std::string url;
    std::string cause;
};
download_failure download_last_failure();

/* In an online run, removes path when it is a file of the package
   description in the package folder (a download, this run's or an earlier
   one's): a file refused after its download. True when it removed it. */
bool download_remove_described(session_t *session, const std::string &path);

/* Why the open file fd (read from its start) is not the one the
   description's entry gives: its size or its checksum, in the words of a
   failed download's cause; "" when it is. */
std::string download_description_differs(int fd, const file_t *file);
#endif

#endif
