/* Package store speed and memory, each beside a tar baseline of the same run:
 *   packaging a tree          vs  tar -cf of the tree
 *   extracting every entry    vs  tar -xf of an uncompressed tar
 *   --help on a 100,000-entry installer  vs  tar -tf of 100,000 entries
 * and the peak memory of the packaging and extraction children.
 *
 * store_bench [--small] [--reps N] [--cli PATH] [--dir FOLDER]
 *   --small   a 64 MiB big file in place of 2 GiB, 20,000 entries for --help
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crc.h"
#include "env.h"
#include "session.h"
#include "store.h"

namespace {

struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Runs argv in cwd with standard output and error sent to out (or /dev/null);
   the time and the child's own peak memory. */
Measure run(const std::vector<std::string> &argv, const std::string &cwd, const std::string &out = "/dev/null")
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
    if (wait4(pid, &status, 0, &ru) == pid) {
        m.seconds = now() - start;
        m.peak_kib = ru.ru_maxrss;
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return m;
}

Measure best_of(int reps, const std::vector<std::string> &argv, const std::string &cwd,
                const std::string &before = "")
{
    Measure best;
    for (int i = 0; i < reps; ++i) {
        if (!before.empty())
            run({"/bin/sh", "-c", before}, cwd);
        Measure m = run(argv, cwd);
        if (m.status != 0) {
            fprintf(stderr, "store_bench: %s ended with status %d\n", argv[0].c_str(), m.status);
            exit(1);
        }
        if (i == 0 || m.seconds < best.seconds)
            best.seconds = m.seconds;
        best.peak_kib = std::max(best.peak_kib, m.peak_kib);
        best.status = 0;
    }
    return best;
}

void write_file(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0) {
        fprintf(stderr, "store_bench: cannot write %s\n", path.c_str());
        exit(1);
    }
}

const char kBomHead[] = "DeliveryName\tInstallName\tInstalledFilePermission\tFileFeature\tFileCheckSum\n";

/* 10,000 small files in 100 folders and one big file, with a BOM of them. */
void make_tree(const std::string &tree, const std::string &bom, int64_t big_size)
{
    mkdir(tree.c_str(), 0755);
    std::string lines = kBomHead;
    uint32_t seed = 1;
    std::string content;
    for (int d = 0; d < 100; ++d) {
        std::string dir = "d" + std::to_string(d);
        mkdir((tree + "/" + dir).c_str(), 0755);
        for (int f = 0; f < 100; ++f) {
            seed = seed * 1664525u + 1013904223u;
            content.assign(512 + seed % 7680, (char)('a' + f % 26));
            std::string name = dir + "/f" + std::to_string(f);
            write_file(tree + "/" + name, content);
            uint32_t sum = crc(reinterpret_cast<const unsigned char *>(content.data()), content.size());
            lines += name + "\t${installdir}/" + name + "\t644\tcore\t" + std::to_string(sum) + "\n";
        }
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
        if (fwrite(block.data(), 1, n, f) != n) {
            fprintf(stderr, "store_bench: cannot write the big file\n");
            exit(1);
        }
        crc_update(&state, block.data(), n);
        done += (int64_t)n;
    }
    fclose(f);
    lines += "big.bin\t${installdir}/big.bin\t644\tcore\t" + std::to_string(crc_end(&state)) + "\n";
    write_file(bom, lines);
}

/* The extraction child: every entry of the store to dest/<name>. */
int extract_all(const char *store_path, const char *dest)
{
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(session);
    if (store_read_header(session, &session->cab, store_path) != 0)
        return 1;
    store_iter_t it;
    store_iter_init(&session->cab, &it);
    int failed = 0;
    while (cab_item_t *e = store_iter_next(&it)) {
        if (!e->component || !e->name)
            continue;
        std::string to = std::string(dest) + "/" + e->name;
        if (store_file_extract(session, &session->cab, e->component, e->name, to.c_str()) != 0)
            ++failed;
    }
    return failed ? 1 : 0;
}

std::string self_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = '\0';
    return buf;
}

void report(const char *what, const Measure &ours, const Measure &base, const char *baseline)
{
    printf("%-34s %8.3f s   %-22s %8.3f s   ratio %.2fx\n", what, ours.seconds, baseline, base.seconds,
           base.seconds > 0 ? ours.seconds / base.seconds : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--extract-child") == 0)
        return extract_all(argv[2], argv[3]);

    bool small = false;
    int reps = 3;
    std::string self = self_path();
    std::string cli = self.substr(0, self.rfind('/')) + "/../installer_cli";
    std::string parent = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--small"))
            small = true;
        else if (!strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--cli") && i + 1 < argc)
            cli = argv[++i];
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            parent = argv[++i];
        else {
            fprintf(stderr, "usage: store_bench [--small] [--reps N] [--cli PATH] [--dir FOLDER]\n");
            return 2;
        }
    }
    char *real = realpath(cli.c_str(), nullptr);
    if (!real) {
        fprintf(stderr, "store_bench: no installer_cli at %s (use --cli)\n", cli.c_str());
        return 1;
    }
    cli = real;
    free(real);

    std::string pattern = parent + "/store_bench.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    std::string work = buf.data();
    std::string tree = work + "/tree", out = work + "/out";
    mkdir(out.c_str(), 0755);
    int64_t big = small ? (64LL << 20) : (2LL << 30);
    int help_entries = small ? 20000 : 100000;
    printf("store_bench: 10,000 small files and one file of %lld MiB in %s, best of %d\n", (long long)(big >> 20),
           work.c_str(), reps);
    fflush(stdout);
    make_tree(tree, work + "/tree.bom", big);
    write_file(work + "/tree.list", work + "/tree.bom\n");

    /* packaging versus tar -cf */
    /* each run writes fresh files: removing a large old output is not timed */
    Measure pack = best_of(reps, {cli, "--__create__", work + "/tree.list", "--tmp_dir", out, "--log_disable"}, tree,
                           "rm -f '" + out + "/header' '" + out + "/data' && sync");
    Measure tar_c = best_of(reps, {"tar", "-cf", work + "/tree.tar", "."}, tree, "rm -f '" + work + "/tree.tar' && sync");
    report("packaging (--__create__)", pack, tar_c, "tar -cf");
    unlink((out + "/data").c_str());

    /* extracting every entry versus tar -xf */
    std::string ex = work + "/ex", tx = work + "/tx";
    Measure extract = best_of(reps, {self, "--extract-child", out + "/header", ex}, work,
                              "rm -rf '" + ex + "' && mkdir '" + ex + "' && sync");
    Measure tar_x = best_of(reps, {"tar", "-xf", work + "/tree.tar", "-C", tx}, work,
                            "rm -rf '" + tx + "' && mkdir '" + tx + "' && sync");
    report("extracting every entry", extract, tar_x, "tar -xf");
    printf("%-34s %8.1f MiB   (packaging)   %8.1f MiB   (extraction)   limit 64 MiB\n", "peak memory", pack.peak_kib / 1024.0,
           extract.peak_kib / 1024.0);
    fflush(stdout);
    run({"/bin/sh", "-c", "rm -rf tree.tar ex tx out/header tree"}, work);

    /* --help on an installer of many entries versus tar -tf */
    std::string many = work + "/many";
    mkdir(many.c_str(), 0755);
    std::string lines = kBomHead;
    for (int d = 0; d * 1000 < help_entries; ++d) {
        std::string dir = "d" + std::to_string(d);
        mkdir((many + "/" + dir).c_str(), 0755);
        for (int f = 0; f < 1000 && d * 1000 + f < help_entries; ++f) {
            std::string name = dir + "/e" + std::to_string(f);
            write_file(many + "/" + name, "");
            lines += name + "\t${installdir}/" + name + "\t644\tcore\tN/A\n";
        }
    }
    write_file(many + "/help.msg", "usage\n");
    lines += "help.msg\t${installdir}/help.msg\t644\t_internal_\tN/A\n";
    write_file(work + "/many.bom", lines);
    write_file(work + "/many.list", work + "/many.bom\n");
    Measure made = run({cli, "--__create__", work + "/many.list", "--tmp_dir", out, "--log_disable"}, many);
    if (made.status != 0)
        return 1;
    run({"/bin/sh", "-c", "cat '" + cli + "' out/header > installer && chmod +x installer && tar -cf many.tar -C many ."},
        work);
    Measure help = best_of(reps, {work + "/installer", "--help"}, work);
    Measure help_quiet = best_of(reps, {work + "/installer", "--help", "--log_disable"}, work);
    Measure tar_t = best_of(reps, {"tar", "-tf", work + "/many.tar"}, work);
    std::string label = "--help, " + std::to_string(help_entries) + " entries";
    report(label.c_str(), help, tar_t, "tar -tf");
    report("  the same without a log", help_quiet, tar_t, "tar -tf");

    run({"/bin/rm", "-rf", work}, "/");
    return 0;
}
