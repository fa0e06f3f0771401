/* The package files of the products list, for the signature check. */
#include "signing.h"

#include "log.h"

int signing_collect_packages(void *products, std::vector<signing_package> &packages)
{
    /* the products list records are not part of the core yet */
    (void)products;
    packages.clear();
    error("signing_collect_packages: the products list cannot be read by this build");
    return -1;
}
