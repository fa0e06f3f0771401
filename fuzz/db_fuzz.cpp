/* The installed-products database reader over arbitrary bytes: reading must
   fail cleanly or succeed, and every bundle read must write back to a text
   that reads as the same entries. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "db.h"
#include "product.h"

// Compares node by node in order: the same count, then each name, data length and data bytes; the
// bytes are compared only when the length is positive.
static bool same_entries(const xml_document_t &a, const xml_document_t &b)
{
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; ++i) {
        const xml_node_t &x = a.nodes[i], &y = b.nodes[i];
        if (strcmp(x.name, y.name) != 0 || x.data_len != y.data_len ||
            (x.data_len > 0 && memcmp(x.data, y.data, (size_t)x.data_len) != 0))
            return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An in-memory file gives the reader a real stream without touching the disk; the loop stops
    // when all bytes are in or a write fails, leaving a shorter file.
    int fd = memfd_create("db", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    products_db_t db{};
    // With num at -1 and no bundle read, the loop below, bounded by i <= db.num, runs no
    // iteration.
    db.num = -1;
    db.file = fdopen(fd, "rb+");
    db.bundles = static_cast<bundle_t *>(calloc(DB_MAX_BUNDLES, sizeof(bundle_t)));
    if (!db.file || !db.bundles) {
        // The descriptor is closed by hand only when fdopen failed; otherwise it belongs to the
        // stream.
        if (!db.file)
            close(fd);
        db_release(&db);
        return 0;
    }
    db_read(&db);
    for (int i = 0; i <= db.num; ++i) {
        bundle_t *b = &db.bundles[i];
        // The name is freed at once; these calls only run the field lookups over each bundle read.
        free(product_get_name(b));
        product_find(b, "PRODUCT_VERSION", "1.0");
        std::string text;
        if (!db_bundle_text(b, &text))
            continue;
        bundle_t again;
        if (db_bundle_init(&again) != 0)
            continue;
        std::string why;
        // A bundle whose text cannot be parsed again, or parses to other entries, aborts as a
        // failed round trip.
        if (!db_bundle_parse(text.data(), text.size(), &again.entries, &why) || !same_entries(b->entries, again.entries))
            abort();
        xml_free(&again.entries);
    }
    db_release(&db);
    return 0;
}
