/* What the benchmarks that time whole processes share: running a child with
   its time and peak memory, the best of a few runs, and a tree of many small
   files and one big one with a bill of materials of it. */
#ifndef RASK_BENCH_TREE_H
#define RASK_BENCH_TREE_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crc.h"

namespace bench {

struct Measure {
    double seconds = 0;
    double cpu = 0; /* the child's user and system time */
    long peak_kib = 0;
    int status = -1;
};

inline double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Runs argv in cwd with standard output and error sent to out (or /dev/null);
   the time, the CPU time and the child's own peak memory. A watcher, when
   given, is called with the child's pid about every 10 ms while it runs. */
inline Measure run(const std::vector<std::string> &argv, const std::string &cwd, const std::string &out = "/dev/null",
                   const std::function<void(pid_t)> &watch = nullptr)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    Measure m;
    int status = 0;
    struct rusage ru;
    pid_t done;
    while ((done = wait4(pid, &status, watch ? WNOHANG : 0, &ru)) == 0) {
        watch(pid);
        usleep(10000);
    }
    if (done == pid) {
        m.seconds = now() - start;
        m.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
        m.peak_kib = ru.ru_maxrss;
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return m;
}

/* The fastest of reps runs (before, a shell command, runs untimed ahead of
   each); the largest peak memory. A failed run ends the benchmark. */
inline Measure best_of(int reps, const std::vector<std::string> &argv, const std::string &cwd,
                       const std::string &before = "")
{
    Measure best;
    for (int i = 0; i < reps; ++i) {
        if (!before.empty())
            run({"/bin/sh", "-c", before}, cwd);
        Measure m = run(argv, cwd);
        if (m.status != 0) {
            fprintf(stderr, "bench: %s ended with status %d\n", argv[0].c_str(), m.status);
            exit(1);
        }
        if (i == 0 || m.seconds < best.seconds)
            best.seconds = m.seconds;
        best.peak_kib = std::max(best.peak_kib, m.peak_kib);
        best.status = 0;
    }
    return best;
}

/* The median of a few times. */
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Runs ours and the baseline by turns, reps times each (at least min_reps), so
   that the load of a shared machine falls on both alike; the median time of
   each and the largest peak memory. before_* (shell commands) run untimed
   ahead of each run of that side. A failed run ends the benchmark. */
inline std::pair<Measure, Measure> interleaved(int reps, const std::vector<std::string> &ours,
                                               const std::vector<std::string> &base, const std::string &cwd,
                                               const std::string &before_ours = "",
                                               const std::string &before_base = "", int min_reps = 5)
{
    reps = std::max(reps, min_reps);
    std::vector<double> t[2];
    Measure m[2];
    for (int i = 0; i < reps; ++i) {
        for (int side = 0; side < 2; ++side) {
            const std::string &before = side == 0 ? before_ours : before_base;
            if (!before.empty())
                run({"/bin/sh", "-c", before}, cwd);
            Measure one = run(side == 0 ? ours : base, cwd);
            if (one.status != 0) {
                fprintf(stderr, "bench: %s ended with status %d\n", (side == 0 ? ours : base)[0].c_str(), one.status);
                exit(1);
            }
            t[side].push_back(one.seconds);
            m[side].peak_kib = std::max(m[side].peak_kib, one.peak_kib);
            m[side].status = 0;
        }
    }
    for (int side = 0; side < 2; ++side)
        m[side].seconds = median(t[side]);
    return {m[0], m[1]};
}

/* The load of the machine, for the report beside the figures. */
inline std::string load_average()
{
    char buf[128] = "";
    FILE *f = fopen("/proc/loadavg", "r");
    if (f) {
        if (!fgets(buf, sizeof buf, f))
            buf[0] = 0;
        fclose(f);
    }
    std::string out = buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

inline void write_file(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0) {
        fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        exit(1);
    }
}

const char kBomHead[] = "DeliveryName\tInstallName\tInstalledFilePermission\tFileFeature\tFileCheckSum\n";

/* files small files in folders of 100 and one big file (big.bin, none when
   big_size is 0), all of component "core", with a bill of materials of them. */
inline void make_tree(const std::string &tree, const std::string &bom, int files, int64_t big_size)
{
    mkdir(tree.c_str(), 0755);
    std::string lines = kBomHead;
    uint32_t seed = 1;
    std::string content;
    for (int d = 0; d * 100 < files; ++d) {
        std::string dir = "d" + std::to_string(d);
        mkdir((tree + "/" + dir).c_str(), 0755);
        for (int f = 0; f < 100 && d * 100 + f < files; ++f) {
            seed = seed * 1664525u + 1013904223u;
            content.assign(512 + seed % 7680, (char)('a' + f % 26));
            std::string name = dir + "/f" + std::to_string(f);
            write_file(tree + "/" + name, content);
            uint32_t sum = crc(reinterpret_cast<const unsigned char *>(content.data()), content.size());
            lines += name + "\t${installdir}/" + name + "\t644\tcore\t" + std::to_string(sum) + "\n";
        }
    }
    if (big_size <= 0) {
        write_file(bom, lines);
        return;
    }
    /* the big file: pseudo-random blocks, summed while written */
    FILE *f = fopen((tree + "/big.bin").c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    crc_state_t state;
    crc_begin(&state);
    for (int64_t done = 0; done < big_size;) {
        for (auto &b : block) {
            seed = seed * 1664525u + 1013904223u;
            b = (unsigned char)(seed >> 24);
        }
        size_t n = (size_t)std::min<int64_t>((int64_t)block.size(), big_size - done);
        if (!f || fwrite(block.data(), 1, n, f) != n) {
            fprintf(stderr, "bench: cannot write the big file\n");
            exit(1);
        }
        crc_update(&state, block.data(), n);
        done += (int64_t)n;
    }
    fclose(f);
    lines += "big.bin\t${installdir}/big.bin\t644\tcore\t" + std::to_string(crc_end(&state)) + "\n";
    write_file(bom, lines);
}


inline std::string self_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = '\0';
    return buf;
}

/* The options of every benchmark that times whole processes: --reps N,
   --cli PATH (the console program, which packages the trees) and --dir
   FOLDER (where the work folder goes). */
struct Common {
    int reps = 3;
    std::string self = self_path();
    std::string cli = self.substr(0, self.rfind('/')) + "/../installer_cli";
    std::string parent = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";

    /* Takes argv[i] (and its value) when it is one of these options. */
    bool take(int argc, char **argv, int &i)
    {
        std::string a = argv[i];
        if (i + 1 >= argc || (a != "--reps" && a != "--cli" && a != "--dir"))
            return false;
        const char *value = argv[++i];
        if (a == "--reps")
            reps = std::max(1, atoi(value));
        else if (a == "--cli")
            cli = value;
        else
            parent = value;
        return true;
    }
    /* Makes cli the real path of the console program, or ends the run. */
    void need_cli(const char *who)
    {
        char *real = realpath(cli.c_str(), nullptr);
        if (!real) {
            fprintf(stderr, "%s: no installer_cli at %s (use --cli)\n", who, cli.c_str());
            exit(1);
        }
        cli = real;
        free(real);
    }
};

/* A fresh folder below parent, or exit. */
inline std::string make_work_dir(const std::string &parent, const char *stem)
{
    std::string pattern = parent + "/" + stem + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        exit(1);
    }
    return buf.data();
}

inline void report(const char *what, const Measure &ours, const Measure &base, const char *baseline)
{
    printf("%-34s %8.3f s   %-22s %8.3f s   ratio %.2fx\n", what, ours.seconds, baseline, base.seconds,
           base.seconds > 0 ? ours.seconds / base.seconds : 0.0);
    fflush(stdout);
}

} // namespace bench

#endif
