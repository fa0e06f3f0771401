/* The installed-package list and lookups with many packages installed in a
   private rpm database, against one "rpm -qa --qf" of the same fields in the
   same run. Argument: [packages (3000)]. */
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "rpm_fixture.h"
#include "rpm_provider.h"
#include "session.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    // The default is 3000 packages; a non-numeric argument gives 0 through atoi.
    int count = argc > 1 ? atoi(argv[1]) : 3000;
    log_disable();
    testutil::RpmWorld world;
    std::vector<std::string> rpms = world.build_many("bench", count);
    // --justdb records the packages only in the world's private database, and --nodeps and
    // --noscripts skip dependency checks and scriptlets.
    std::vector<std::string> args = {"-i", "--justdb", "--nodeps", "--noscripts"};
    args.insert(args.end(), rpms.begin(), rpms.end());
    if (world.rpm(args).status != 0) {
        fprintf(stderr, "rpm -i --justdb failed\n");
        return 1;
    }
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    const char *tags[] = {"NAME", "SUMMARY", "VERSION", "RELEASE", "ARCH", "INSTPREFIXES"};
    double best = 1e9, best_base = 1e9;
    int found = 0;
    // Three rounds, keeping the fastest of each side, with the list, info and lookups timed
    // together as one figure.
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        rpm_get_list(s);
        get_rpm_info(s, "^bench-", tags, 6);
        found = 0;
        for (int i = 0; i < count; ++i) {
            // Builds the same name form as the packages, for example bench-7-1.0-1.noarch.rpm, and
            // counts the lookups that return non-null.
            std::string name = "bench-" + std::to_string(i) + "-1.0-1.noarch.rpm";
            found += get_rpm_item_by_name(s, name.c_str()) != nullptr;
        }
        double ours = std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        // The baseline asks rpm for the same six fields that tags lists.
        testutil::RunResult r =
            world.rpm({"-qa", "--qf", "%{NAME}|%{SUMMARY}|%{VERSION}|%{RELEASE}|%{ARCH}|%{INSTPREFIXES}\n"});
        double base = std::chrono::duration<double>(Clock::now() - t0).count();
        if (r.status != 0)
            return 1;
        best = std::min(best, ours);
        best_base = std::min(best_base, base);
    }
    printf("installed list of %d packages and %d lookups: get_rpm_info + get_rpm_item_by_name %.3f s (%d found) | "
           "baseline rpm -qa --qf %.3f s | ratio %.2f\n",
           count, count, best, found, best_base, best / best_base);
    rpm_free_list(s);
    // The exit status is 0 only if every lookup in the last round found its package.
    return found == count ? 0 : 1;
}
