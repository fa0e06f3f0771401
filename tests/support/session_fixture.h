#ifndef RASK_SESSION_FIXTURE_H
#define RASK_SESSION_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "rpm_provider.h"
#include "session.h"
#include "testutil.h"

namespace testutil {

/* A fresh session with its log in a private folder. */
struct SessionTest : ::testing::Test {
    static constexpr const char *kNull = "<null>";
    TempDir dir;
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    void SetUp() override
    {
        ASSERT_EQ(0, log_init(dir.file("install.log").c_str()));
        ASSERT_EQ(0, env_init(s));
    }
    void TearDown() override
    {
        log_disable();
        /* the installed lists that the loops read for the records */
        rpm_free_list(s);
        nonrpm_free_list(s);
        env_free(&s->env);
        free(s);
    }
    void reset()
    {
        env_free(&s->env);
        ASSERT_EQ(0, env_init(s));
    }
    /* The value, or "<null>" for a missing or null property. */
    std::string get(const char *name)
    {
        char *v = env_get_string(s, name);
        std::string out = v ? v : kNull;
        free(v);
        return out;
    }
    std::string log() { return read_file(dir.file("install.log")); }
};

} // namespace testutil

#endif
