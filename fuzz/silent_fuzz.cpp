/* Answer files come from the user: any bytes must end in 0 or -1 without a
   crash, and a file that is accepted must leave its names set. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "env.h"
#include "log.h"
#include "session.h"
#include "silent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (log_disable(), true);
    (void)quiet;
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    std::string text(reinterpret_cast<const char *>(data), size);
    int r = silent_parse(s, text.c_str(), text.size());
    if (r != 0 && r != -1)
        abort();
    if (r == 0 && text.find('\0') == std::string::npos) {
        /* every line with a name and a value set a property */
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t from = line.find_first_not_of(" \t\r\n\v\f");
            if (from != std::string::npos && line[0] != '#') {
                size_t to = line.find_last_not_of(" \t\r\n\v\f");
                std::string trimmed = line.substr(from, to - from + 1);
                std::string name = trimmed.substr(0, trimmed.find('='));
                if (!env_exists(s, name.c_str()))
                    abort();
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    env_free(&s->env);
    free(s);
    return 0;
}
