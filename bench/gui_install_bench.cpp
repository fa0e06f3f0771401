/* The whole-suite install through the graphical installer against the console
   installer's silent install of the same package, in one run. The suite is
   the sample-sized one of the console benchmark (many small files and one
   large file), installed through the non-RPM route. installer_gui runs on
   Qt's offscreen platform without --silent: its wizard builds the products
   list, shows the installation page, whose worker runs the install loop
   while the page polls the progress every 40 ms, and then hides its window,
   which ends the run. installer_cli runs the same steps with --silent. The
   two take turns, 5 runs each; the median wall times and their ratio (at
   most 1.1 is the target), and what the GUI thread costs while the install
   runs: its CPU time from the start of the worker to the action after the
   page, read from /proc/PID/task/PID/schedstat (stat where the kernel has
   none), as a share of one core (at most 1% is the target). The whole
   processes' CPU times are printed beside it.
   Arguments: [size of the large file in MiB (500)] [small files (10000)]
   [runs (5)]. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench_suite.h"
#include "bench_tree.h"
#include "package.h"
#include "rpm_fixture.h"

namespace {

const char kWorkerStarted[] = "installing components thread successfully started";
const char kPageLeft[] = "action: bench_done";

/* The CPU time of one thread in nanoseconds; -1 when it is gone. The
   scheduler's own sum (schedstat) where the kernel keeps it: the clock
   ticks of stat come in steps of 10 ms, a large part of what a second of
   polling costs. */
long long thread_cpu_ns(pid_t pid)
{
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    if (FILE *f = fopen((task + "/schedstat").c_str(), "r")) {
        long long ns = -1;
        int got = fscanf(f, "%lld", &ns);
        fclose(f);
        if (got == 1)
            return ns;
    }
    FILE *f = fopen((task + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    /* the fields after the name in parentheses, which may hold spaces */
    const char *p = strrchr(buf, ')');
    if (!p)
        return -1;
    long utime = 0, stime = 0;
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return (long long)(utime + stime) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

/* What the GUI thread of a running installer_gui spends while the worker
   installs: its CPU time is sampled at every call, and its log is read as
   it grows, to take the time when the worker starts and when the action
   after the installation page runs. */
struct PollCost {
    std::string log;
    std::string tail;
    off_t offset = 0;
    long long last_cpu = -1, cpu_from = -1, cpu_to = -1;
    double wall_from = 0, wall_to = 0;

    void operator()(pid_t pid)
    {
        long long cpu = thread_cpu_ns(pid);
        if (cpu >= 0)
            last_cpu = cpu;
        if (cpu_to >= 0)
            return;
        int fd = open(log.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        char buf[65536];
        ssize_t got;
        while (cpu_to < 0 && (got = pread(fd, buf, sizeof buf, offset)) > 0) {
            offset += got;
            /* the new part, after the end of the old one for a marker that
               two reads split */
            tail.append(buf, (size_t)got);
            if (cpu_from < 0 && tail.find(kWorkerStarted) != std::string::npos) {
                cpu_from = last_cpu;
                wall_from = bench::now();
            }
            if (cpu_from >= 0 && tail.find(kPageLeft) != std::string::npos) {
                cpu_to = last_cpu;
                wall_to = bench::now();
            }
            if (tail.size() > 256)
                tail.erase(0, tail.size() - 256);
        }
        close(fd);
    }
};

} // namespace

int main(int argc, char **argv)
{
    long big_mib = argc > 1 ? atol(argv[1]) : 500;
    int small = argc > 2 ? atoi(argv[2]) : 10000;
    int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    testutil::RpmWorld world;
    bench::SuiteRpms suite = bench::build_suite_rpms(world, big_mib, small);
    std::string work = bench::make_work_dir(world.root(), "gui");
    std::string target = work + "/target";

    /* One package for both programs: the console program runs the first
       line of sequence.ini, the graphical one its own. */
    std::string list = testutil::builtin_action("init", "rask_init_products_list", "reindex") +
                       testutil::builtin_action("reindex", "rask_reindex_products_list", "select") +
                       testutil::builtin_action("select", "rask_select_all_available_products", "install");
    std::vector<testutil::PackageFile> files = {
        {"sequence.ini", "_internal_:seq.xml:\n_internal_:gui_sequence.xml:\n"},
        {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" "
                    "action=\"init\"/></sequence>\n"},
        {"main.xml", "<module><interface/><behavior>" + list +
                         testutil::builtin_action("install", "rask_install_selected_products", "_finish_") +
                         "</behavior></module>\n"},
        {"gui_sequence.xml", "<sequence><module id=\"installation_module\" name=\"Installation\" "
                             "component=\"_internal_\" file=\"gui_main.xml\" action=\"init\"/></sequence>\n"},
        /* the page's action runs on the worker; the one after it hides the
           window, so that the wizard ends without a question */
        {"gui_main.xml", "<module><interface/><behavior>" + list +
                             "<action id=\"install\" type=\"built_in\" func=\"rask_install_selected_products\" "
                             "async=\"1\" status=\"Installing\"><next call=\"bench_done\"/></action>"
                             "<action id=\"bench_done\"><set property=\"WINDOW_VISIBILITY\" value=\"HIDDEN\"/>"
                             "</action></behavior></module>\n"},
        {"media.xml", suite.media},
        {"product.ini", "MEDIA_CONFIG_FILE=media.xml\nNONRPM_DB_DIR=" + work + "/db\nIS_ROOT=yes\n"
                        "SUITE_GUID=bench-suite\nSUITE_NAME=Bench\nRASK_INSTALL_DIR=" + target + "\n"}};
    mkdir((work + "/cli").c_str(), 0755);
    mkdir((work + "/gui").c_str(), 0755);
    std::string cli = testutil::make_installer(work + "/cli", files, INSTALLER_CLI);
    std::string gui = testutil::make_installer(work + "/gui", files, INSTALLER_GUI);
    bench::write_file(work + "/answers", "RASK_MODE=install\n");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    /* each run starts from nothing installed */
    std::string fresh = "rm -rf '" + target + "' '" + work + "/db' '" + work + "/tmp'; mkdir -m 700 '" + work +
                        "/tmp'";
    std::vector<std::string> common = {"--log_file", work + "/install.log", "--TEMP_FOLDER", work + "/tmp",
                                       "--INSTALL_MODE=NONRPM"};
    std::vector<std::string> cli_argv = {cli, "--silent", work + "/answers"};
    cli_argv.insert(cli_argv.end(), common.begin(), common.end());
    std::vector<std::string> gui_argv = {gui};
    gui_argv.insert(gui_argv.end(), common.begin(), common.end());

    std::vector<double> wall[2], cpu[2];
    double poll_cpu = 0, poll_wall = 0;
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            bench::run({"/bin/sh", "-c", fresh}, work);
            unlink((work + "/install.log").c_str());
            PollCost cost;
            cost.log = work + "/install.log";
            bench::Measure m = side == 0 ? bench::run(gui_argv, work, "/dev/null", std::ref(cost))
                                         : bench::run(cli_argv, work);
            const char *name = side == 0 ? "installer_gui" : "installer_cli";
            if (m.status != 0) {
                fprintf(stderr, "bench: %s ended with status %d; its log is %s/install.log\n", name, m.status,
                        work.c_str());
                return 1;
            }
            struct stat st;
            if (stat((target + "/big.dat").c_str(), &st) != 0 || st.st_size != (off_t)(big_mib << 20)) {
                fprintf(stderr, "bench: %s did not install the large file\n", name);
                return 1;
            }
            if (side == 0) {
                /* the end of the log may come after the last sample: the
                   thread's time stays that of the last sample */
                cost(0);
                if (cost.cpu_to < 0) {
                    fprintf(stderr, "bench: the log of installer_gui does not show the installation page start "
                                    "and end\n");
                    return 1;
                }
                poll_cpu += (double)(cost.cpu_to - cost.cpu_from) / 1e9;
                poll_wall += cost.wall_to - cost.wall_from;
            }
            wall[side].push_back(m.seconds);
            cpu[side].push_back(m.cpu);
        }
    }
    double g = bench::median(wall[0]), c = bench::median(wall[1]);
    double share = poll_wall > 0 ? poll_cpu / poll_wall : 0;
    printf("median of %d interleaved runs (load %s)\n", runs, bench::load_average().c_str());
    printf("suite install, %d files + %ld MiB: installer_gui (offscreen wizard) %.3f s, installer_cli --silent "
           "%.3f s, ratio %.3fx (target at most 1.1x): %s\n",
           small, big_mib, g, c, g / c, g / c <= 1.1 ? "within" : "OVER");
    printf("GUI thread while the worker installs: %.3f s of CPU in %.3f s (all runs), %.2f%% of one core "
           "(target at most 1%%): %s\n",
           poll_cpu, poll_wall, share * 100, share <= 0.01 ? "within" : "OVER");
    printf("whole-process CPU time (median): installer_gui %.3f s, installer_cli %.3f s, difference %.3f s\n",
           bench::median(cpu[0]), bench::median(cpu[1]), bench::median(cpu[0]) - bench::median(cpu[1]));
    fflush(stdout); /* before the long removal of the work folders */
    return g / c <= 1.1 && share <= 0.01 ? 0 : 1;
}
