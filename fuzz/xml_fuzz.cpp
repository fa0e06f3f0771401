/* The reader on hostile text; whatever it accepts and the writer prints must
   have exactly the computed size and read back without error. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "log.h"
#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] { return log_disable() == 0; }();
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    xml_document_t doc{};
    if (xml_parse(text.c_str(), &doc) == 0) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        int rc = xml_write_to_handle(f, &doc);
        fclose(f);
        if (rc == 0) {
            if ((long long)len != xml_get_size(&doc))
                abort();
            xml_document_t again{};
            if (xml_parse(buf, &again) != 0 || again.count != doc.count)
                abort();
            xml_free(&again);
        }
        free(buf);
    }
    xml_free(&doc);
    return 0;
}
