/* Evaluating a 20-term condition 10,000 and 100,000 times: the time must grow
   linearly with the number of evaluations (10x the work, at most 12x the
   time). Printed beside it, as a baseline from the same run, the cost of
   expanding the same 40 operands alone. */
#include <stdio.h>
#include <stdlib.h>

#include <time.h>
#include <string>

#include "condition.h"
#include "env.h"
#include "log.h"
#include "bench_clock.h"

using Clock = CpuClock<CLOCK_THREAD_CPUTIME_ID>;

static const char *kCondition =
    "${A} = 1 AND ${B} != 2 AND ( ${C} -start ab OR ${V} >= 1.2.3 ) AND ${N} > 99 AND NOT missing "
    "AND silent AND ${T} >< text AND ${T} =~ ^some[a-z[:space:]]+$ AND ${V} < 1.10 AND ${A} -le 5 "
    "AND ${C} <> zz AND ( ${B} = 7 OR ${B} = 2 ) AND ${T} = \"some text\" AND ${N} -ge 100 "
    "AND ${C} >> cd AND ${V} != 2.0 XOR ${A} = 0 AND ${LONG} -inc end";

static double seconds(long rounds, session_t *s, int *result)
{
    auto t0 = Clock::now();
    for (long i = 0; i < rounds; ++i)
        *result = cond_is_true(kCondition, s);
    return Clock::now() - t0;
}

static double baseline(long rounds, session_t *s)
{
    const char *ops[] = {"${A}", "${B}", "${C}", "${V}", "${N}", "${T}", "${LONG}", "1", "2", "ab"};
    auto t0 = Clock::now();
    for (long i = 0; i < rounds; ++i)
        for (int k = 0; k < 40; ++k)
            free(expand_operand(s, ops[k % 10]));
    return Clock::now() - t0;
}

int main()
{
    log_disable();
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    env_set_string(s, "A", "1");
    env_set_string(s, "B", "7");
    env_set_string(s, "C", "abcd");
    env_set_string(s, "V", "1.2.10");
    env_set_string(s, "N", "100");
    env_set_string(s, "T", "some text");
    env_set_string(s, "LONG", (std::string(200, 'x') + " end").c_str());
    env_set(s, "silent", nullptr, -1);

    int result = 0;
    seconds(1000, s, &result); /* warm-up: the expression cache */
    double small = seconds(10000, s, &result);
    double large = seconds(100000, s, &result);
    double base = baseline(100000, s);
    printf("condition of 20 terms (result %d)\n", result);
    printf("  10,000 evaluations: %8.1f ms  (%6.2f us each)\n", small * 1e3, small / 1e4 * 1e6);
    printf(" 100,000 evaluations: %8.1f ms  (%6.2f us each)\n", large * 1e3, large / 1e5 * 1e6);
    printf("  growth for 10x the work: %.2fx (linear: at most 12x)\n", large / small);
    printf("  baseline, expanding the 40 operands alone 100,000 times: %8.1f ms\n", base * 1e3);
    env_free(&s->env);
    free(s);
    return 0;
}
