#ifndef RASK_BENCH_CLOCK_H
#define RASK_BENCH_CLOCK_H

#include <time.h>

/* CPU time of this thread or process in seconds: other work on the machine
   moves it less than the wall clock. */
template <clockid_t Id>
struct CpuClock {
    using time_point = double;
    static double now()
    {
        struct timespec ts;
        clock_gettime(Id, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }
};

#endif
