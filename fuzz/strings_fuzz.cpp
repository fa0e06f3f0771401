/* String tables: strings.ini (from the engine's folder or from the store)
   naming XML tables, which include further tables of the store. The first
   byte chooses where strings.ini lies and the language; then come, cut by
   NUL bytes, strings.ini and the tables s1.xml to s4.xml (in the store and in
   the engine's folder alike). Loading and binding end, with includes that
   loop or repeat, and leave the texts as properties. */
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "env.h"
#include "fuzz_support.h"
#include "session.h"
#include "store.h"
#include "string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    fuzzutil::no_children();
    if (size < 1 || size > (1 << 16))
        return 0;
    std::vector<std::string> docs = fuzzutil::documents(data + 1, size - 1, 5);
    const std::string engine = fuzzutil::sandbox() + "/engine";
    fuzzutil::clear(engine);
    bool external = data[0] & 1;
    std::vector<std::pair<std::string, std::string>> entries;
    if (external)
        fuzzutil::write_file(engine + "/strings.ini", docs[0]);
    else
        entries.emplace_back("strings.ini", docs[0]);
    for (size_t i = 1; i < docs.size(); ++i) {
        std::string name = "s" + std::to_string(i) + ".xml";
        entries.emplace_back(name, docs[i]);
        fuzzutil::write_file(engine + "/" + name, docs[i]);
    }
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    s->string_tables.num = -1;
    env_set_string(s, "ENGINE_DIR", engine.c_str());
    static const char *const langs[] = {"default", "de_DE", "ja_JP", "x"};
    env_set_string(s, "LANG", langs[(data[0] >> 1) % 4]);
    env_set_string(s, "A", "1");
    if (fuzzutil::make_store(s, &s->cab, fuzzutil::sandbox() + "/store", entries)) {
        int rc = string_table_init(s);
        if (rc != 0 && rc != -1)
            abort();
        if (string_table_bind(s) != 0)
            abort();
        if (!env_exists(s, "CURRENT_LANG"))
            abort();
    }
    string_table_release(s);
    store_free(&s->cab);
    env_free(&s->env);
    free(s);
    return 0;
}
