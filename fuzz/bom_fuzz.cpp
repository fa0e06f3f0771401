/* The packaging mode's inputs: BOM files (a title line naming the columns,
   then one tab-separated line per delivered file) listed in a BOM list.
   The first byte chooses the cipher; then come up to three BOM files cut by
   NUL bytes. The list naming them is the harness's own. Each BOM is read;
   when every delivered name is one of the staged files, the package is
   built in the sandbox and read back. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "env.h"
#include "fuzz_support.h"
#include "session.h"
#include "store.h"

namespace {

/* Only names of the staged folder are packed: a BOM may name any file of
   the machine, which the harness must not read. */
bool staged_name(const char *name)
{
    static const char prefix[] = "${deliverydir}/";
    if (!name || strcasecmp(name, "N/A") == 0)
        return true;
    if (strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *rest = name + sizeof prefix - 1;
    return *rest && strspn(rest, "abcdefghijklmnopqrstuvwxyz0123456789_-") == strlen(rest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    fuzzutil::no_children();
    if (size < 1 || size > (1 << 16))
        return 0;
    const std::string d = fuzzutil::sandbox();
    fuzzutil::clear(d);
    mkdir((d + "/stage").c_str(), 0700);
    mkdir((d + "/out").c_str(), 0700);
    fuzzutil::write_file(d + "/stage/a", "alpha\n");
    fuzzutil::write_file(d + "/stage/b", std::string(5000, 'b'));
    fuzzutil::write_file(d + "/stage/empty", "");

    std::vector<std::string> boms = fuzzutil::documents(data + 1, size - 1, 3);
    std::string list;
    bool staged = true;
    int total = 0;
    for (size_t i = 0; i < boms.size(); ++i) {
        std::string path = d + "/" + std::to_string(i) + ".bom";
        fuzzutil::write_file(path, boms[i]);
        list += path + (i % 2 ? "\r\n\n" : "\n");
        int n = bom_get_size(path.c_str());
        bom_header_t map;
        if (bom_read_header(path.c_str(), &map) != 0 || n < 0)
            abort();
        auto *items = static_cast<cab_item_t *>(calloc((size_t)n + 1, sizeof(cab_item_t)));
        int index = n;
        if (!items || bom_read_content(path.c_str(), items, &index) != 0 || index != 0)
            abort();
        for (int k = 1; k <= n; ++k)
            staged = staged && staged_name(items[k].name);
        store_items_release(items, n);
        total += n;
    }
    if (!staged || total > 200)
        return 0;
    fuzzutil::write_file(d + "/list", list);

    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    env_set_string(s, "tmp_dir", (d + "/out").c_str());
    env_set_string(s, "deliverydir", (d + "/stage").c_str());
    env_set_string(s, "ENCRYPTION_TYPE", data[0] & 1 ? "aes256" : "none");
    std::string why;
    if (bom_create(s, (d + "/list").c_str(), &why) == 0) {
        cab_t cab{};
        if (store_read_header(s, &cab, (d + "/out/header").c_str()) != 0 || cab.num != total)
            abort();
        store_free(&cab);
    }
    env_free(&s->env);
    free(s);
    return 0;
}
