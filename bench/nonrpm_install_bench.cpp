/* Non-RPM install of a package of many small files and one large file, for
   gzip, xz and zstd payloads, against "rpm2cpio X | cpio -idmu" into an
   empty folder, and against tar -xf of the same files, in the same run, for a
   package of many small files and apart for one of a large file. Wall time
   (the baseline is a pipeline of two processes), the median of runs that
   take turns, and the install's peak memory.
   Arguments: [size of the large file in MiB (500)] [small files (10000)] [runs (5)]. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_tree.h"

#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "rpm_fixture.h"
#include "session.h"
#include "utils.h"

using Clock = std::chrono::steady_clock;

namespace {

struct timing {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

/* Runs work in a child; its wall time, peak memory and status. */
template <typename Work> timing in_child(Work work)
{
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    timing t;
    t.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    t.peak_kib = ru.ru_maxrss;
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

timing ours(const std::string &rpm, const std::string &dest, const std::string &db)
{
    return in_child([&] {
        log_disable();
        session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        env_init(s);
        env_set_string(s, "nonrpm_db_dir", db.c_str());
        return nonrpm_install_item(s, rpm.c_str(), dest.c_str());
    });
}

timing baseline(const std::string &rpm, const std::string &dest)
{
    mkdir(dest.c_str(), 0755);
    return in_child([&] {
        if (chdir(dest.c_str()) != 0)
            return 1;
        execl("/bin/sh", "sh", "-c", "rpm2cpio \"$1\" | cpio -idmu --quiet", "sh", rpm.c_str(), (char *)nullptr);
        return 127;
    });
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    long big_mib = argc > 1 ? atol(argv[1]) : 500;
    int small = argc > 2 ? atoi(argv[2]) : 10000;
    int reps = std::max(5, argc > 3 ? atoi(argv[3]) : 5);
    log_disable();
    testutil::RpmWorld world;
    const std::string root = world.root();
    int failures = 0;
    printf("non-RPM install against rpm2cpio | cpio -idmu (and tar -xf of the same files) in the same run, median of "
           "%d interleaved runs (load %s)\n",
           reps, bench::load_average().c_str());
    for (const char *compression : {"gzip", "xz", "zstd"}) {
        /* many small files, and apart one big file: the one big copy must
           not hide the cost of the small ones */
        for (int part = 0; part < 2; ++part) {
            testutil::RpmSpec spec;
            spec.compression = compression;
            spec.generated = part == 0 ? small : 0;
            spec.big_size = part == 0 ? 0 : big_mib << 20;
            std::string rpm = world.build(spec);
            std::string a = root + "/ours", b = root + "/theirs", t = root + "/tar-x";
            /* the same files as a plain tar, for the tar -xf figure */
            timing made = baseline(rpm, b);
            std::string tar = root + "/files.tar";
            if (made.status != 0 || bench::run({"tar", "-cf", tar, "-C", b, "."}, root).status != 0)
                ++failures;
            remove_tree_nofollow(b.c_str());
            std::vector<double> o_t, b_t, t_t;
            long peak = 0;
            for (int round = 0; round < reps; ++round) {
                timing o = ours(rpm, a, root + "/db");
                timing base = baseline(rpm, b);
                mkdir(t.c_str(), 0755);
                bench::Measure x = bench::run({"tar", "-xf", tar, "-C", t}, root);
                remove_tree_nofollow(a.c_str());
                remove_tree_nofollow(b.c_str());
                remove_tree_nofollow(t.c_str());
                remove_tree_nofollow((root + "/db").c_str());
                if (o.status != 0 || base.status != 0 || x.status != 0)
                    ++failures;
                o_t.push_back(o.seconds);
                b_t.push_back(base.seconds);
                t_t.push_back(x.seconds);
                peak = std::max(peak, o.peak_kib);
            }
            double mo = median_of(o_t), mb = median_of(b_t), mt = median_of(t_t);
            std::string what = part == 0 ? std::to_string(small) + " small files" : std::to_string(big_mib) + " MiB file";
            printf("non-RPM install, %s payload, %s: nonrpm_install_item %.3f s (peak %ld KiB) | rpm2cpio | cpio "
                   "-idmu %.3f s, ratio %.2fx | tar -xf %.3f s, ratio %.2fx\n",
                   compression, what.c_str(), mo, peak, mb, mb > 0 ? mo / mb : 0, mt, mt > 0 ? mo / mt : 0);
            fflush(stdout);
            unlink(tar.c_str());
            unlink(rpm.c_str());
        }
    }
    return failures ? 1 : 0;
}
