/* The package files of the products list, for the signature check. */
#include "signing.h"

#include "product.h"

int signing_collect_packages(void *products, std::vector<signing_package> &packages)
{
    packages.clear();
    if (!products)
        return -1;
    FOR_PRODUCTS (p, static_cast<product_t *>(products)) {
        FOR_COMPONENTS (c, p) {
            if (c->rpm_file_dir && c->nonrpm_product_code)
                packages.push_back({true, std::string(c->rpm_file_dir) + "/" + c->nonrpm_product_code});
            else
                packages.push_back({false, ""});
        }
    }
    return 0;
}
