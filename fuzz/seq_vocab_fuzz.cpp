/* The packaging mode's check of a wizard document's words on hostile text:
   the first byte chooses the kinds of document, the rest is the document.
   Every fault names a place that lies in the text. */
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "log.h"
#include "seq_vocab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] { return log_disable() == 0; }();
    (void)quiet;
    if (size < 1 || size > (1 << 16))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    long lines = 1;
    for (char c : text)
        lines += c == '\n';
    for (const std::string &fault : seq_vocab_check(data[0] & 0x3f, text)) {
        if (fault.compare(0, 5, "line ") != 0)
            abort();
        long line = strtol(fault.c_str() + 5, nullptr, 10);
        if (line < 1 || line > lines)
            abort();
    }
    return 0;
}
