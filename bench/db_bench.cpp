/* The installed-products database: opening a database of many product
 * bundles, adding one and committing it, beside cp of the same file in the
 * same run.
 *
 * db_bench [--bundles N] [--reps N] [--dir FOLDER]     (default 500 bundles)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "bench_tree.h"
#include "db.h"
#include "env.h"
#include "log.h"
#include "session.h"

namespace {

using namespace bench;

// The session is zeroed by calloc before env_init. db.num is set to -1 rather than left at zero.
// DB_LOCATION points the db calls at the database file. The log opens before anything else, so
// both child modes write to the same install.log.
session_t *child_session(const char *db, const char *log)
{
    log_init(log);
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(session);
    session->db.num = -1;
    env_set_string(session, "DB_LOCATION", db);
    return session;
}

/* A product as database_update records it, about a kilobyte of text. */
void set_product(session_t *session, int n)
{
    // Each call overwrites the same properties, so the session always describes one product. For n
    // = 3, INSTALLED_FILES is ";/opt/suite/p3/lib/module0.so;…;/opt/suite/p3/lib/module19.so",
    // with each of its 20 paths led by a semicolon.
    std::string name = "Product " + std::to_string(n);
    env_set_string(session, "PRODUCT_NAME", name.c_str());
    env_set_string(session, "PRODUCT_FAMILY", "Tools");
    env_set_string(session, "PRODUCT_PID", ("P-" + std::to_string(n)).c_str());
    env_set_string(session, "PRODUCT_VERSION", "4.2.1");
    env_set_string(session, "installdir", ("/opt/suite/p" + std::to_string(n)).c_str());
    std::string files;
    for (int f = 0; f < 20; ++f)
        files += ";/opt/suite/p" + std::to_string(n) + "/lib/module" + std::to_string(f) + ".so";
    env_set_string(session, "INSTALLED_FILES", files.c_str());
    env_set_string(session, "DB_COMPONENTS", ";core;docs");
}

// Runs in its own process, started by main with --make-child, so making the database stays outside
// the timed runs. It adds bundles 0 to bundles-1 and returns 0 only if creation, every update and
// the close succeed; run() reports that as the exit status.
int make_child(const char *db, const char *log, int bundles)
{
    session_t *session = child_session(db, log);
    if (db_create(session) < 0 || db_init(session) < 0)
        return 1;
    for (int n = 0; n < bundles; ++n) {
        set_product(session, n);
        if (db_update_product_bundle(session) != 0)
            return 1;
    }
    return db_close(session) == 0 ? 0 : 1;
}

// The timed work: open the existing database, add one bundle numbered 100000 (beyond the default
// 500) and commit it by closing. Any failing step returns 1, which ends best_of.
int open_commit_child(const char *db, const char *log)
{
    session_t *session = child_session(db, log);
    if (db_init(session) != 0)
        return 1;
    set_product(session, 100000);
    if (db_update_product_bundle(session) != 0)
        return 1;
    return db_close(session) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The benchmark runs its own executable again in these modes, so each phase is a separate
    // process whose time and peak memory run() can measure. The argument counts must match
    // exactly.
    if (argc == 5 && strcmp(argv[1], "--make-child") == 0)
        return make_child(argv[2], argv[3], atoi(argv[4]));
    if (argc == 4 && strcmp(argv[1], "--open-commit-child") == 0)
        return open_commit_child(argv[2], argv[3]);

    int bundles = 500, reps = 5;
    std::string parent = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    for (int i = 1; i < argc; ++i) {
        // The bundle count is clamped to between 1 and DB_MAX_BUNDLES - 2, so "--bundles 0" gives
        // 1. An unknown option, or one without its value, prints the usage and returns 2.
        if (!strcmp(argv[i], "--bundles") && i + 1 < argc)
            bundles = std::max(1, std::min(DB_MAX_BUNDLES - 2, atoi(argv[++i])));
        else if (!strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            parent = argv[++i];
        else {
            fprintf(stderr, "usage: db_bench [--bundles N] [--reps N] [--dir FOLDER]\n");
            return 2;
        }
    }
    std::string self = self_path();
    std::string work = make_work_dir(parent, "db_bench");
    std::string db = work + "/products.db", log = work + "/install.log";
    if (run({self, "--make-child", db, log, std::to_string(bundles)}, work).status != 0) {
        fprintf(stderr, "db_bench: the database could not be made\n");
        return 1;
    }
    struct stat st;
    stat(db.c_str(), &st);
    // The file size is shown in MiB: 5,242,880 bytes prints 5.0.
    printf("db_bench: %d product bundles, %.1f MiB, in %s, best of %d\n", bundles, st.st_size / 1048576.0,
           work.c_str(), reps);
    fflush(stdout);
    /* each run starts from the same database */
    run({"/bin/cp", db, work + "/base.db"}, work);
    // Before each timed run, the shell restores products.db from base.db as a full copy (reflink
    // off), removes the log and syncs. Every run then opens the same database. The children get
    // relative names because run() changes into work.
    Measure ours = best_of(reps, {self, "--open-commit-child", "products.db", "install.log"}, work,
                   "cp --reflink=never base.db products.db && rm -f install.log && sync");
    // The baseline copies the same base.db; the earlier copy is removed and synced first, so cp
    // always writes a new file.
    Measure cp = best_of(reps, {"cp", "base.db", "copy.db"}, work, "rm -f copy.db && sync");
    report("open, add a bundle, commit", ours, cp, "cp of the file");
    run({"/bin/rm", "-rf", work}, "/");
    return 0;
}
