/* A package file over arbitrary bytes: the header reader and its field
   readers, the payload stream (each compressor), the payload unpacker and
   the non-RPM install that writes the scriptlet files, unpacks below the
   install folder and records the package. Each must fail cleanly or
   succeed, never crash, and never write outside its folder; no scriptlet
   runs (children are stand-ins). */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "env.h"
#include "file.h"
#include "fuzz_support.h"
#include "nonrpm_provider.h"
#include "rpm_extract.h"
#include "session.h"
#include "utils.h"

namespace {

/* The whole payload through the stream, up to a bound. */
void read_payload(int fd, const rpm_header &h)
{
    rpm_payload_stream stream;
    std::string why;
    if (!stream.open(fd, h, &why))
        return;
    std::vector<char> buffer(1 << 16);
    size_t total = 0;
    ssize_t n;
    while (total < (64u << 20) && (n = stream.read(buffer.data(), buffer.size(), &why)) > 0)
        total += (size_t)n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    fuzzutil::no_children();
    rpm_header h;
    std::string why;
    if (!rpm_header_parse(data, size, &h, &why))
        return 0;
    std::string text;
    std::vector<std::string> strings;
    for (const rpm_header_entry &e : h.entries) {
        h.find(e.tag);
        h.text(e.tag, &text);
        h.strings(e.tag, &strings);
    }
    const std::string d = fuzzutil::sandbox();
    fuzzutil::clear(d);
    for (const char *sub : {"/pkg", "/unpack", "/inst", "/db"})
        mkdir((d + sub).c_str(), 0700);
    const std::string package = d + "/pkg/fixt-1.0-1.x86_64.rpm";
    fuzzutil::write_file(package, std::string(reinterpret_cast<const char *>(data), size));

    int fd = open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        abort();
    read_payload(fd, h);
    int dest = open((d + "/unpack").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest >= 0) {
        rpm_unpack_payload(fd, h, dest, "/opt/fixt", false, [](const std::string &, std::string *) { return true; },
                           &why);
        close(dest);
    }
    close(fd);

    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    fuzzutil::confine(s);
    nonrpm_install_item(s, package.c_str(), (d + "/inst").c_str());
    nonrpm_free_list(s);
    fuzzutil::only_these(d, {"pkg", "unpack", "inst", "db"});
    env_free(&s->env);
    free(s);
    return 0;
}
