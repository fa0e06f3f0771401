/* Component files, each beside a baseline measured in the same run:
 *   the action "install" of a component of many small files, and apart of
 *   one big file                    vs  tar -xf of the same tree
 *   the repair check of what it installed (every file intact)
 *                                   vs  cksum over the same files
 * and the peak memory of the install; each the median of runs that take
 * turns with the baseline.
 *
 * install_bench [--files N] [--big-mib M] [--reps N] [--cli PATH] [--dir FOLDER]
 *   defaults: 10,000 files and a big file of 256 MiB; --big-mib 2048 gives
 *   the full figure
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "bench_tree.h"
#include "db.h"
#include "env.h"
#include "install.h"
#include "log.h"
#include "session.h"
#include "store.h"

namespace {

using namespace bench;

/* A session on the store, logging where a run logs, installing into dest. */
session_t *child_session(const char *store, const char *dest, const char *log)
{
    log_init(log);
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(session);
    session->db.num = -1;
    if (store_read_header(session, &session->cab, store) != 0)
        exit(1);
    env_set_string(session, "installdir", dest);
    return session;
}

int install_child(const char *store, const char *dest, const char *log)
{
    session_t *session = child_session(store, dest, log);
    env_set_string(session, "COMPONENTS", "core");
    return install_components(session) == 0 ? 0 : 1;
}

/* The repair check with the bundle a plug-in would have found for it. */
int repair_child(const char *store, const char *dest, const char *log)
{
    session_t *session = child_session(store, dest, log);
    session->db.bundles = static_cast<bundle_t *>(calloc(DB_MAX_BUNDLES, sizeof(bundle_t)));
    bundle_t *b = &session->db.bundles[0];
    db_bundle_init(b);
    b->type = DB_BUNDLE_PRODUCT;
    b->same_product = 1;
    db_bundle_append(b, "DB_COMPONENTS", ";core", 5);
    db_bundle_append(b, "installdir", dest, (int)strlen(dest));
    session->db.num = 0;
    return repair_components(session) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--install-child") == 0)
        return install_child(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "--repair-child") == 0)
        return repair_child(argv[2], argv[3], argv[4]);

    int files = 10000;
    int64_t big_mib = 256;
    Common common;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--files") && i + 1 < argc)
            files = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--big-mib") && i + 1 < argc)
            big_mib = std::max(1, atoi(argv[++i]));
        else if (!common.take(argc, argv, i)) {
            fprintf(stderr, "usage: install_bench [--files N] [--big-mib M] [--reps N] [--cli PATH] [--dir FOLDER]\n");
            return 2;
        }
    }
    common.need_cli("install_bench");
    const std::string &self = common.self, &cli = common.cli;
    int reps = common.reps;

    std::string work = make_work_dir(common.parent, "install_bench");
    printf("install_bench: %d small files, and apart one file of %lld MiB, in %s; median of %d interleaved runs "
           "(load %s)\n",
           files, (long long)big_mib, work.c_str(), std::max(reps, 5), load_average().c_str());
    fflush(stdout);
    /* the small files and the big file in packages of their own, so that
       the one big copy does not hide the cost of many small files */
    struct Tree {
        const char *what;
        std::string name;
        int files;
        int64_t big;
    } trees[] = {{"small files", "small", files, 0}, {"one big file", "big", 0, big_mib << 20}};
    for (const Tree &t : trees) {
        std::string tree = work + "/" + t.name, out = work + "/out-" + t.name;
        mkdir(out.c_str(), 0755);
        make_tree(tree, tree + ".bom", t.files, t.big);
        write_file(tree + ".list", tree + ".bom\n");
        if (run({cli, "--__create__", tree + ".list", "--tmp_dir", out, "--log_disable"}, tree).status != 0 ||
            run({"tar", "-cf", tree + ".tar", "."}, tree).status != 0) {
            fprintf(stderr, "install_bench: the package or the tar of the tree could not be made\n");
            return 1;
        }
        run({"/bin/rm", "-rf", tree}, work);
        std::string store = out + "/header";

        /* installing (the action, with its log) versus unpacking the same tree */
        std::string inst = work + "/inst", tx = work + "/tx", log = work + "/install.log";
        auto m = interleaved(reps, {self, "--install-child", store, inst, log}, {"tar", "-xf", tree + ".tar", "-C", tx},
                             work, "rm -rf inst install.log && sync", "rm -rf tx && mkdir tx && sync");
        std::string label = std::string("install (the action), ") + t.what;
        report(label.c_str(), m.first, m.second, "tar -xf");
        printf("%-34s %8.1f MiB   limit 64 MiB\n", "  peak memory of the install", m.first.peak_kib / 1024.0);
        fflush(stdout);

        /* checking every installed file versus summing the same files */
        run({"/bin/sh", "-c", "rm -rf inst install.log && " + self + " --install-child '" + store + "' inst '" + log +
                                  "' && find inst -type f -print0 > files.list"},
            work);
        auto r = interleaved(reps, {self, "--repair-child", store, inst, log},
                             {"/bin/sh", "-c", "xargs -0 cksum < files.list > /dev/null"}, work, "rm -f install.log");
        label = std::string("repair check, ") + t.what;
        report(label.c_str(), r.first, r.second, "cksum of the files");
        if (system(("grep -q 'will be repaired' '" + log + "'").c_str()) == 0)
            printf("install_bench: the repair check found files to repair: the figure is not a pure check\n");
        run({"/bin/sh", "-c", "rm -rf inst tx install.log files.list '" + tree + ".tar' '" + out + "'"}, work);
    }

    run({"/bin/rm", "-rf", work}, "/");
    return 0;
}
