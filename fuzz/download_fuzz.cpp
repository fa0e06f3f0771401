/* The download description product.xml of an online install: read, each
   file it lists looked up, checked against the package folder and fetched
   (the download program is a stand-in that writes a small file), without a
   crash and without a name leaving the package folder. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "download.h"
#include "env.h"
#include "fuzz_support.h"
#include "session.h"
#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    if (size > (1 << 16))
        return 0;
    const std::string d = fuzzutil::sandbox();
    fuzzutil::clear(d);
    mkdir((d + "/pkg").c_str(), 0700);
    fuzzutil::write_file(d + "/pkg/a.rpm", "alpha");
    fuzzutil::write_file(d + "/product.xml", std::string(reinterpret_cast<const char *>(data), size));
    /* wget -O <file> <url>: the stand-in writes the file, and fails as wget
       does (status 3, a file error) when it cannot */
    fuzzutil::no_children([](const process_options &o, process_result *r) {
        for (size_t i = 0; i + 1 < o.argv.size(); ++i) {
            if (o.argv[i] != "-O")
                continue;
            FILE *out = fopen(o.argv[i + 1].c_str(), "w");
            bool written = out && fputs("fetched", out) >= 0;
            if (out && fclose(out) != 0)
                written = false;
            if (!written) {
                r->err = o.argv[i + 1] + ": " + strerror(errno) + "\n";
                return 3;
            }
        }
        return 0;
    });

    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    auto *description = static_cast<package_description_t *>(calloc(1, sizeof(package_description_t)));
    description->files_to_download = static_cast<file_t *>(calloc(1, sizeof(file_t)));
    description->base_URL = strdup("http://127.0.0.1:9/base");
    s->package_description = description;
    xml_document_t doc{};
    if (parse_package_description_xml(&doc, (d + "/product.xml").c_str(), description) == 0) {
        int n = 0;
        for (file_t *f = description->files_to_download; f->next && n < 16; f = f->next, ++n) {
            if (!f->name)
                continue;
            if (get_file_t_by_file_name(description, f->name) == nullptr)
                abort();
            check_file_existence_and_cksum(f, (d + "/pkg").c_str());
            download_file_by_filename(s, (d + "/pkg").c_str(), f->name, 0, 1);
        }
    }
    fuzzutil::only_these(d, {"product.xml", "pkg"});
    xml_free(&doc);
    free_package_description(description);
    s->package_description = nullptr;
    fuzzutil::no_children();
    env_free(&s->env);
    free(s);
    return 0;
}
