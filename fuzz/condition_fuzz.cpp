/* Condition texts from package data: any byte sequence must end in 1, 0 or -1. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "condition.h"
#include "env.h"
#include "log.h"
#include "session.h"

// Builds the session once per process through the static's initializer, so every input shares it:
// A, V and T keep the values set here, and nothing a condition changes is reset between inputs.
static session_t *fuzz_session()
{
    static session_t *s = [] {
        log_disable();
        session_t *n = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        env_init(n);
        env_set_string(n, "A", "1");
        env_set_string(n, "V", "1.2.3");
        env_set_string(n, "T", "some text");
        env_set(n, "silent", nullptr, -1);
        return n;
    }();
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    int r = cond_is_true(text.c_str(), fuzz_session());
    // Any result outside -1..1 aborts, which the fuzzer records as a crash for this input.
    if (r < -1 || r > 1)
        abort();
    return 0;
}
