/* Package store speed and memory, each beside a tar baseline of the same run
 * (the median of runs that take turns with it):
 *   packaging a tree          vs  tar -cf of the tree
 *   extracting every entry    vs  tar -xf of an uncompressed tar
 *     (each for many small files, and apart for one big file)
 *   --help on a 100,000-entry installer  vs  tar -tf of 100,000 entries
 * and the peak memory of the packaging and extraction children.
 *
 * store_bench [--small] [--files N] [--reps N] [--cli PATH] [--dir FOLDER]
 *   --small   a 64 MiB big file in place of 2 GiB, 20,000 entries for --help
 *   --files   the number of small files (10,000)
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

#include "bench_tree.h"
#include "env.h"
#include "session.h"
#include "store.h"

namespace {

using namespace bench;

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

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--extract-child") == 0)
        return extract_all(argv[2], argv[3]);

    bool small = false;
    int files = 10000;
    Common common;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--small"))
            small = true;
        else if (!strcmp(argv[i], "--files") && i + 1 < argc)
            files = std::max(1, atoi(argv[++i]));
        else if (!common.take(argc, argv, i)) {
            fprintf(stderr, "usage: store_bench [--small] [--files N] [--reps N] [--cli PATH] [--dir FOLDER]\n");
            return 2;
        }
    }
    common.need_cli("store_bench");
    const std::string &self = common.self, &cli = common.cli;
    int reps = common.reps;

    std::string work = make_work_dir(common.parent, "store_bench");
    std::string out = work + "/out";
    mkdir(out.c_str(), 0755);
    int64_t big = small ? (64LL << 20) : (2LL << 30);
    int help_entries = small ? 20000 : 100000;
    printf("store_bench: %d small files, and apart one file of %lld MiB, in %s; median of %d interleaved runs "
           "(load %s)\n",
           files, (long long)(big >> 20), work.c_str(), std::max(reps, 5), load_average().c_str());
    fflush(stdout);
    /* the small files and the big file in stores of their own, so that the
       one big copy does not hide the cost of many small files */
    struct Tree {
        const char *what;
        std::string name;
        int files;
        int64_t big;
    } trees[] = {{"small files", "small", files, 0}, {"one big file", "big", 0, big}};
    for (const Tree &t : trees) {
        std::string tree = work + "/" + t.name;
        make_tree(tree, tree + ".bom", t.files, t.big);
        write_file(tree + ".list", tree + ".bom\n");

        /* packaging versus tar -cf; each run writes fresh files: removing a
           large old output is not timed */
        auto pack = interleaved(reps, {cli, "--__create__", tree + ".list", "--tmp_dir", out, "--log_disable"},
                                {"tar", "-cf", tree + ".tar", "."}, tree,
                                "rm -f '" + out + "/header' '" + out + "/data' && sync",
                                "rm -f '" + tree + ".tar' && sync");
        std::string label = std::string("packaging, ") + t.what;
        report(label.c_str(), pack.first, pack.second, "tar -cf");
        unlink((out + "/data").c_str());

        /* extracting every entry versus tar -xf */
        std::string ex = work + "/ex", tx = work + "/tx";
        auto extract = interleaved(reps, {self, "--extract-child", out + "/header", ex},
                                   {"tar", "-xf", tree + ".tar", "-C", tx}, work,
                                   "rm -rf '" + ex + "' && mkdir '" + ex + "' && sync",
                                   "rm -rf '" + tx + "' && mkdir '" + tx + "' && sync");
        label = std::string("extracting every entry, ") + t.what;
        report(label.c_str(), extract.first, extract.second, "tar -xf");
        printf("%-34s %8.1f MiB   (packaging)   %8.1f MiB   (extraction)   limit 64 MiB\n", "  peak memory",
               pack.first.peak_kib / 1024.0, extract.first.peak_kib / 1024.0);
        fflush(stdout);
        run({"/bin/sh", "-c", "rm -rf ex tx out/header '" + tree + "' '" + tree + ".tar'"}, work);
    }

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
    auto help = interleaved(reps, {work + "/installer", "--help"}, {"tar", "-tf", work + "/many.tar"}, work);
    auto help_quiet =
        interleaved(reps, {work + "/installer", "--help", "--log_disable"}, {"tar", "-tf", work + "/many.tar"}, work);
    std::string label = "--help, " + std::to_string(help_entries) + " entries";
    report(label.c_str(), help.first, help.second, "tar -tf");
    report("  the same without a log", help_quiet.first, help_quiet.second, "tar -tf");

    run({"/bin/rm", "-rf", work}, "/");
    return 0;
}
