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

    std::string work = make_work_dir(parent, "store_bench");
    std::string tree = work + "/tree", out = work + "/out";
    mkdir(out.c_str(), 0755);
    int64_t big = small ? (64LL << 20) : (2LL << 30);
    int help_entries = small ? 20000 : 100000;
    printf("store_bench: 10,000 small files and one file of %lld MiB in %s, best of %d\n", (long long)(big >> 20),
           work.c_str(), reps);
    fflush(stdout);
    make_tree(tree, work + "/tree.bom", 10000, big);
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
