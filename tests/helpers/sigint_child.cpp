/* Logs as fast as it can from two threads until it is interrupted; the test
   checks that an interrupt ends it with status 4 and never hangs. */
#include <stdio.h>
#include <unistd.h>

#include <thread>

#include "log.h"
#include "startup.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    log_init(argv[1]);
    startup_install_sigint();
    std::thread other([] {
        for (;;)
            print_log("worker line with some text to make it longer %d", 42);
    });
    other.detach();
    printf("ready\n");
    fflush(stdout);
    for (unsigned long i = 0;; ++i)
        print_log("main line %lu", i);
}
