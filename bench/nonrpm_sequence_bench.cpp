/* The long run of the non-RPM route's random sequences (the ctest cases run
   a few fixed seeds of the same code, tests/support/nonrpm_sequence.h):
   sequences of a given length from consecutive seeds until the step count
   is reached. A broken invariant prints its seed and step, which a fixed
   case of tests/nonrpm_sequence_program_test.cpp replays, and the run goes
   on with the next seed. Prints the steps run, what they met and the time
   a step took.
   Arguments: [steps (10000)] [first seed (from the clock)] [steps a sequence (30)]. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <map>
#include <string>

#include "nonrpm_sequence.h"

int main(int argc, char **argv)
{
    long steps = argc > 1 ? atol(argv[1]) : 10000;
    uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 10) : (uint64_t)time(nullptr);
    int length = argc > 3 ? atoi(argv[3]) : 30;
    if (steps <= 0 || length <= 0) {
        fprintf(stderr, "usage: %s [steps] [first seed] [steps a sequence]\n", argv[0]);
        return 2;
    }
    printf("non-RPM random sequences: %ld steps, sequences of %d from seed %llu\n", steps, length,
           (unsigned long long)seed);
    fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    seqtest::SequenceWorld world;
    long done = 0;
    int failures = 0, sequences = 0;
    std::map<std::string, int> counts;
    for (; done < steps; ++seed) {
        int n = (int)std::min<long>(length, steps - done);
        seqtest::Outcome o = seqtest::run_sequence(world, seed, n);
        done += o.steps;
        ++sequences;
        for (const auto &c : o.counts)
            counts[c.first] += c.second;
        if (o.failed_step > 0) {
            ++failures;
            printf("FAILED: seed %llu step %d (a fixed case: {%lluu, %d})\n%s\n", (unsigned long long)seed,
                   o.failed_step, (unsigned long long)seed, o.failed_step, o.failure.c_str());
        } else {
            printf("seed %llu: %d steps whole\n", (unsigned long long)seed, o.steps);
        }
        fflush(stdout);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%ld steps in %d sequences, %d failed; %.0f ms a step (each one run of the installer)\n", done, sequences,
           failures, seconds * 1e3 / (double)(done ? done : 1));
    for (const auto &c : counts)
        printf("  %-10s %d\n", c.first.c_str(), c.second);
    return failures ? 1 : 0;
}
