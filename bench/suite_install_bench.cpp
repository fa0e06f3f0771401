/* A silent non-RPM install of a whole suite by the built console installer
   (two packages: many small files, and one large file) against
   "rpm -i --nodeps --prefix" of the same packages into a private database
   in the same run. Wall time (the median of runs that take turns) and the
   installer's peak memory, which must stay flat in the number of files.
   Arguments: [size of the large file in MiB (500)] [small files (10000)]
   [runs (5; fewer give a memory figure and a rough time)]. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_suite.h"
#include "bench_tree.h"
#include "package.h"
#include "rpm_fixture.h"

int main(int argc, char **argv)
{
    long big_mib = argc > 1 ? atol(argv[1]) : 500;
    int small = argc > 2 ? atoi(argv[2]) : 10000;
    int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    testutil::RpmWorld world;
    const std::string root = world.root();
    bench::SuiteRpms suite = bench::build_suite_rpms(world, big_mib, small);
    const std::vector<std::string> &files = suite.files;
    const std::string &media = suite.media;
    std::string behavior = testutil::builtin_action("init", "rask_init_products_list", "reindex") +
                           testutil::builtin_action("reindex", "rask_reindex_products_list", "select") +
                           testutil::builtin_action("select", "rask_select_all_available_products", "install") +
                           testutil::builtin_action("install", "rask_install_selected_products", "_finish_");
    std::string work = bench::make_work_dir(root, "suite");
    std::string program = testutil::make_installer(
        work, {{"sequence.ini", "_internal_:seq.xml:\n"},
               {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" "
                           "action=\"init\"/></sequence>\n"},
               {"main.xml", "<module><interface/><behavior>" + behavior + "</behavior></module>\n"},
               {"media.xml", media},
               {"product.ini", "MEDIA_CONFIG_FILE=media.xml\nNONRPM_DB_DIR=" + work + "/db\nIS_ROOT=yes\n"
                               "SUITE_GUID=bench-suite\n"}});
    std::string target = work + "/target";
    bench::write_file(work + "/answers", "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");

    /* each run starts from nothing installed */
    std::string fresh = "rm -rf '" + target + "' '" + work + "/db' '" + work + "/tmp'; mkdir -m 700 '" + work +
                        "/tmp'";
    std::string dest = work + "/rpm-target";
    std::vector<std::string> rpm_i = {"rpm", "-i", "--nodeps", "--prefix", dest};
    rpm_i.insert(rpm_i.end(), files.begin(), files.end());
    auto m = bench::interleaved(runs,
                                {program, "--silent", work + "/answers", "--log_file", work + "/install.log",
                                 "--TEMP_FOLDER", work + "/tmp", "--INSTALL_MODE=NONRPM"},
                                rpm_i, work, fresh,
                                "rpm -e --nodeps benchmany benchbig 2>/dev/null; rm -rf '" + dest + "'", 1);
    std::string what = "suite install, " + std::to_string(small) + " files + " + std::to_string(big_mib) + " MiB";
    printf("median of %d interleaved runs (load %s)\n", runs, bench::load_average().c_str());
    bench::report(what.c_str(), m.first, m.second, "rpm -i (private db)");
    printf("installer peak memory %ld KiB (limit 65536 KiB): %s\n", m.first.peak_kib,
           m.first.peak_kib < 65536 ? "within" : "OVER");
    fflush(stdout); /* before the long removal of the work folders */
    return m.first.peak_kib < 65536 ? 0 : 1;
}
