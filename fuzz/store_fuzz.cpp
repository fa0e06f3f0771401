/* The package store reader over arbitrary bytes: reading, lookups and
   reading every entry must fail cleanly or succeed, never crash. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "session.h"
#include "store.h"

static session_t *fuzz_session()
{
    static session_t *session = nullptr;
    if (!session) {
        session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        env_init(session);
    }
    return session;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = memfd_create("store", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    cab_t cab{};
    if (store_read_header(fuzz_session(), &cab, path.c_str()) == 0) {
        store_iter_t it;
        store_iter_init(&cab, &it);
        while (cab_item_t *e = store_iter_next(&it)) {
            if (!e->component || !e->name)
                continue;
            char *content = nullptr;
            int length = 0;
            if (store_file_get_content(&cab, e->component, e->name, &content, &length, nullptr) >= 0)
                free(content);
            store_component_exists(&cab, e->component);
        }
    }
    store_free(&cab);
    close(fd);
    return 0;
}
