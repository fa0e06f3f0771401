/* The package store reader over arbitrary bytes, with a second store
   attached beside it (also attached as a tar.gz and an RPM archive), under
   each cipher: reading, lookups, reading every entry, extracting it and
   installing the components to disk must fail cleanly or succeed, never
   crash, and never write outside the sandbox's install folder.
   Input: one byte of options (bits 0-1 the cipher, bit 2 install to disk),
   two bytes (little end first) giving the attached store's length, the main
   store, then the attached store. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "env.h"
#include "fuzz_support.h"
#include "install.h"
#include "nonrpm_provider.h"
#include "session.h"
#include "store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    fuzzutil::no_children();
    if (size < 3 || size > (1 << 20))
        return 0;
    static const char *const ciphers[] = {"none", "aes", "aes256", "ze"};
    const unsigned options = data[0];
    size_t attached = (size_t)data[1] | (size_t)data[2] << 8;
    if (attached > size - 3)
        attached = size - 3;
    const char *bytes = reinterpret_cast<const char *>(data) + 3;
    std::string main_store(bytes, size - 3 - attached), extra(bytes + size - 3 - attached, attached);

    const std::string d = fuzzutil::sandbox();
    fuzzutil::clear(d);
    for (const char *sub : {"/engine", "/inst", "/out", "/tmp", "/db"})
        mkdir((d + sub).c_str(), 0700);
    fuzzutil::write_file(d + "/engine/main.store", main_store);
    fuzzutil::write_file(d + "/engine/extra.cab", extra);
    fuzzutil::write_file(d + "/engine/pkg.tgz", extra);
    fuzzutil::write_file(d + "/engine/pkg.rpm", extra);

    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    env_set_string(s, "ENCRYPTION_TYPE", ciphers[options & 3]);
    env_set_string(s, "ENGINE_DIR", (d + "/engine").c_str());
    fuzzutil::confine(s);
    env_set_string(s, "COMPONENTS", "ALL");
    env_set_string(s, "INSTALL_MODE", "NONRPM");
    env_set_string(s, "__ATTACHED_CABS", "extra.cab:CAB;pkg.tgz:TGZ;pkg.rpm:RPM");
    if (store_read_header(s, &s->cab, (d + "/engine/main.store").c_str()) == 0) {
        store_attach_cabs(s);
        store_iter_t it;
        store_iter_init(&s->cab, &it);
        int n = 0;
        while (cab_item_t *e = store_iter_next(&it)) {
            if (!e->component || !e->name)
                continue;
            char *content = nullptr;
            int length = 0;
            if (store_file_get_content(&s->cab, e->component, e->name, &content, &length, nullptr) >= 0)
                free(content);
            store_component_exists(&s->cab, e->component);
            std::string out = d + "/out/" + std::to_string(n++);
            store_file_extract(s, &s->cab, e->component, e->name, out.c_str());
        }
        if (options & 4)
            install_components(s);
    }
    fuzzutil::only_these(d, {"engine", "inst", "out", "tmp", "db"});
    store_free(&s->cab);
    nonrpm_free_list(s);
    env_free(&s->env);
    free(s);
    return 0;
}
