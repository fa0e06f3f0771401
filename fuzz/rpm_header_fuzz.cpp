/* The RPM header reader over arbitrary bytes, and the payload unpacker
   behind it: each must fail cleanly or succeed, never crash, and never write
   outside its folder. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file.h"
#include "rpm_extract.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rpm_header h;
    std::string why;
    if (!rpm_header_parse(data, size, &h, &why))
        return 0;
    std::string text;
    std::vector<std::string> strings;
    for (const rpm_header_entry &e : h.entries) {
        h.text(e.tag, &text);
        h.strings(e.tag, &strings);
    }
    char folder[] = "/tmp/rpm-fuzz.XXXXXX";
    if (!mkdtemp(folder))
        return 0;
    int fd = memfd_create("rpm", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    file_write_all(fd, data, size);
    int dest = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest >= 0) {
        rpm_unpack_payload(fd, h, dest, "/opt/fixt", false, [](const std::string &, std::string *) { return true; },
                           &why);
        close(dest);
    }
    close(fd);
    remove_tree_nofollow(folder);
    return 0;
}
