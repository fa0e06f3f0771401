#ifndef RASK_SRC_SIGNING_H
#define RASK_SRC_SIGNING_H

#include "rask/signing.h"

#ifdef __cplusplus
#include <string>
#include <vector>

/* One package file of the products list; known is false for a record that
   lacks its folder or file name. */
struct signing_package {
    bool known;
    std::string path;
};

/* The package file of every component of every product of the products
   list, in list order; 0, or -1 when the list cannot be read. */
int signing_collect_packages(void *products, std::vector<signing_package> &packages);

/* The check itself, on packages already gathered: set-up (utility, key),
   one run of the utility per package, the issue appended. Same results as
   signing_validate_package_list. */
int signing_validate_packages(session_t *session, const std::vector<signing_package> &packages);

/* Whether the package names a signature utility for this machine. */
bool signing_utility_named(session_t *session);
#endif

#endif
