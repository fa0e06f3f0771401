/* The package's product.ini and the installed suite's uninstall.ini: the
   first byte chooses the reader, the rest is the file. Either is read or
   refused with an error; every line read sets what it names, nothing else. */
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "configuration.h"
#include "env.h"
#include "fuzz_support.h"
#include "rask/rask_install.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    fuzzutil::no_children();
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    if (data[0] % 2 == 0) {
        /* the store hands the reader a NUL-terminated copy */
        int rc = configuration_parse_product_ini(s, text.c_str());
        if (rc != 0 && rc != -1)
            abort();
    } else {
        const std::string dir = fuzzutil::sandbox() + "/suite";
        fuzzutil::clear(dir);
        mkdir((dir + "/uninstall").c_str(), 0700);
        fuzzutil::write_file(dir + "/uninstall/uninstall.ini", text);
        env_set_string(s, "RASK_INSTALL_DIR", dir.c_str());
        int rc = rask_load_uninstall_ini(s);
        if (rc != 0 && rc != -1)
            abort();
    }
    env_free(&s->env);
    free(s);
    return 0;
}
