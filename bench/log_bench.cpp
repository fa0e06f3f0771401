/* The log's writer: lines like those of an install of many small files
 * (one a file, through print_log inside a batch, as the install writes
 * them), each message checked for line breaks so that it stays one line,
 *                                   vs  fprintf of the same lines to a file
 * and apart the same lines with a line break in each message (turned into
 * "\n" text). CPU time of the process, the median of runs that take turns
 * with the baseline.
 *
 * log_bench [--lines N] [--reps N] [--dir FOLDER]
 *   defaults: 200,000 lines, 7 runs
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "log.h"

namespace {

using Cpu = CpuClock<CLOCK_PROCESS_CPUTIME_ID>;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* the engine's writer, the lines collected by a batch */
double engine(const std::string &log, long lines, const char *name_format)
{
    unlink(log.c_str());
    log_init(log.c_str());
    char name[64];
    double t0 = Cpu::now();
    {
        log_batch batch;
        for (long i = 0; i < lines; ++i) {
            snprintf(name, sizeof name, name_format, i % 97, i);
            print_log("install_entry: writing '%s' (%d bytes) in '%s'", name, (int)(100 + i % 3900), "/opt/suite");
        }
    }
    double spent = Cpu::now() - t0;
    log_disable();
    return spent;
}

/* the same lines, formatted and written by stdio alone */
double baseline(const std::string &log, long lines, const char *name_format)
{
    unlink(log.c_str());
    FILE *f = fopen(log.c_str(), "ae");
    if (!f)
        exit(1);
    char name[64];
    double t0 = Cpu::now();
    for (long i = 0; i < lines; ++i) {
        snprintf(name, sizeof name, name_format, i % 97, i);
        fprintf(f, "%lld - : install_entry: writing '%s' (%d bytes) in '%s'\n", (long long)time(nullptr), name,
                (int)(100 + i % 3900), "/opt/suite");
    }
    fflush(f);
    double spent = Cpu::now() - t0;
    fclose(f);
    return spent;
}

} // namespace

int main(int argc, char **argv)
{
    long lines = 200000;
    int reps = 7;
    std::string dir = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--lines"))
            lines = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--reps"))
            reps = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
    }
    std::string work = dir + "/log_bench.XXXXXX";
    if (!mkdtemp(&work[0])) {
        perror("mkdtemp");
        return 1;
    }
    const std::string log = work + "/install.log";
    printf("log_bench: %ld lines, median of %d interleaved runs, CPU time\n", lines, reps);
    struct {
        const char *what;
        const char *name_format;
    } const cases[] = {{"plain messages", "dir-%ld/file-%ld.txt"}, {"a line break in each", "dir-%ld\nfile-%ld.txt"}};
    for (const auto &c : cases) {
        std::vector<double> ours, theirs;
        for (int r = 0; r < reps; ++r) {
            ours.push_back(engine(log, lines, c.name_format));
            theirs.push_back(baseline(log, lines, c.name_format));
        }
        double a = median(ours), b = median(theirs);
        printf("print_log, %-22s %7.1f ns/line   fprintf                %7.1f ns/line   ratio %.2fx\n", c.what,
               a * 1e9 / (double)lines, b * 1e9 / (double)lines, a / b);
    }
    unlink(log.c_str());
    rmdir(work.c_str());
    return 0;
}
