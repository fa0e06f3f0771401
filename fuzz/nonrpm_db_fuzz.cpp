/* The non-RPM database reader over arbitrary bytes: the list is read or the
   read fails, never a crash; every item read has all its fields. */
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "nonrpm_provider.h"
#include "session.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static session_t *session = nullptr;
    static std::string db;
    if (!session) {
        char templ[] = "/tmp/nonrpm-fuzz.XXXXXX";
        if (!mkdtemp(templ))
            return 0;
        temp_dir_handler(templ);
        session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        env_init(session);
        env_set_string(session, "nonrpm_db_dir", templ);
        db = std::string(templ) + "/korva_mvb_products.db";
    }
    FILE *f = fopen(db.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    nonrpm_get_list(session);
    for (int i = 0; i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &item = session->nonrpm.p[i];
        if (!item.name || !item.file || !item.dir || !item.list || !item.description)
            abort();
        get_nonrpm_item_by_name(session, item.file);
    }
    nonrpm_free_list(session);
    return 0;
}
