/* Property store: set, get, expand and dump at 1,000 and 100,000 properties.
   The cost per operation must stay flat as the store grows; the baseline is
   the same work on a plain std::map in the same run. */
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <string>

#include "env.h"
#include "log.h"

using Clock = std::chrono::steady_clock;

// Average nanoseconds per operation since t0: 2 ms over 1,000 operations gives 2,000 ns.
static double ns_since(Clock::time_point t0, long ops)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (double)ops;
}

static void run(long n)
{
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    std::string name, value = "value-of-some-length";

    auto t0 = Clock::now();
    // Building the name is inside the timed loop here, as it is in the std::map baseline, so both
    // figures include it.
    for (long i = 0; i < n; ++i) {
        name = "PROP_" + std::to_string(i);
        env_set_string(s, name.c_str(), value.c_str());
    }
    double set_ns = ns_since(t0, n);

    t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
        name = "PROP_" + std::to_string(i);
        // Each result is released with free, so the loop also counts the cost of allocating the
        // value it returns.
        free(env_get_string(s, name.c_str()));
    }
    double get_ns = ns_since(t0, n);

    std::string text;
    // References are spread over the store by multiplying by 7919 modulo n. With n = 1000, i = 1
    // names PROP_919 and i = 2 names PROP_838. The text is built before t0, so only expansion is
    // timed.
    for (int i = 0; i < 1000; ++i)
        text += "${PROP_" + std::to_string((long)i * 7919 % n) + "}/";
    t0 = Clock::now();
    const int rounds = 20;
    for (int r = 0; r < rounds; ++r)
        free(expand_operand(s, text.c_str()));
    // 20 rounds of 1,000 references each give the cost per reference.
    double expand_ns = ns_since(t0, rounds * 1000L);

    t0 = Clock::now();
    free(env_dump(&s->env));
    // One dump is timed and divided by n to give the cost per property.
    double dump_ns = ns_since(t0, n);

    std::map<std::string, std::string> base;
    t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        base["PROP_" + std::to_string(i)] = value;
    double map_ns = ns_since(t0, n);

    printf("%7ld properties: set %7.1f ns  get %7.1f ns  expand %7.1f ns/ref  dump %6.1f ns/prop"
           "  | baseline std::map insert %7.1f ns\n",
           n, set_ns, get_ns, expand_ns, dump_ns, map_ns);
    env_free(&s->env);
    free(s);
}

int main()
{
    log_disable();
    // The two sizes, 100 times apart, show whether the cost per operation stays flat.
    run(1000);
    run(100000);
    return 0;
}
