/* Non-RPM install of a package of many small files and one large file, for
   gzip, xz and zstd payloads, against "rpm2cpio X | cpio -idmu" into an
   empty folder in the same run. Wall time (the baseline is a pipeline of two
   processes) and the install's peak memory.
   Arguments: [size of the large file in MiB (500)] [small files (10000)]. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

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

} // namespace

int main(int argc, char **argv)
{
    long big_mib = argc > 1 ? atol(argv[1]) : 500;
    int small = argc > 2 ? atoi(argv[2]) : 10000;
    log_disable();
    testutil::RpmWorld world;
    const std::string root = world.root();
    int failures = 0;
    for (const char *compression : {"gzip", "xz", "zstd"}) {
        testutil::RpmSpec spec;
        spec.compression = compression;
        spec.generated = small;
        spec.big_size = big_mib << 20;
        std::string rpm = world.build(spec);
        timing best_ours, best_base;
        best_ours.seconds = best_base.seconds = 1e9;
        for (int round = 0; round < 2; ++round) {
            std::string a = root + "/ours", b = root + "/theirs";
            timing o = ours(rpm, a, root + "/db");
            timing t = baseline(rpm, b);
            remove_tree_nofollow(a.c_str());
            remove_tree_nofollow(b.c_str());
            remove_tree_nofollow((root + "/db").c_str());
            if (o.status != 0 || t.status != 0)
                ++failures;
            if (o.seconds < best_ours.seconds)
                best_ours = o;
            if (t.seconds < best_base.seconds)
                best_base = t;
        }
        printf("non-RPM install, %s payload, %d small files + %ld MiB: nonrpm_install_item %.3f s (peak %ld KiB, "
               "rc %d) | baseline rpm2cpio | cpio -idmu %.3f s (rc %d) | ratio %.2f\n",
               compression, small, big_mib, best_ours.seconds, best_ours.peak_kib, best_ours.status,
               best_base.seconds, best_base.status, best_ours.seconds / best_base.seconds);
        fflush(stdout);
        unlink(rpm.c_str());
    }
    return failures ? 1 : 0;
}
