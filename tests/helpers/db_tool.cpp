/* Drives the installed-products database from a process of its own, for the
   tests that need two installers at once or one killed in mid-commit.
     db_tool LOG hold DB SECONDS NAME   opens DB, adds a product NAME, prints
                                        "open", waits, closes; prints "closed"
     db_tool LOG add DB NAME            opens DB, adds a product NAME, closes
     db_tool LOG churn DB BYTES         opens DB and commits again and again,
                                        rewriting every product bundle with a
                                        value of BYTES bytes; prints each round
     db_tool LOG create HOST            runs db_create without DB_LOCATION as
                                        user nobody when started as root;
                                        prints the result and DB_LOCATION
   Exit status 0 when every step worked. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "db.h"
#include "env.h"
#include "log.h"
#include "session.h"

namespace {

session_t session;

int open_db(const char *path)
{
    env_set_string(&session, "DB_LOCATION", path);
    if (db_create(&session) < 0)
        return -1;
    return db_init(&session) < 0 ? -1 : 0;
}

int add_product(const char *name)
{
    env_set_string(&session, "PRODUCT_NAME", name);
    env_set_string(&session, "installdir", (std::string("/opt/") + name).c_str());
    return db_update_product_bundle(&session);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 64;
    log_init(argv[1]);
    env_init(&session);
    session.db.num = -1;
    std::string cmd = argv[2];
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (cmd == "hold" && argc == 6) {
        if (open_db(argv[3]) != 0 || add_product(argv[5]) != 0)
            return 1;
        printf("open\n");
        usleep((useconds_t)(atof(argv[4]) * 1e6));
        int rc = db_close(&session);
        printf("closed\n");
        return rc == 0 ? 0 : 1;
    }
    if (cmd == "add" && argc == 5) {
        if (open_db(argv[3]) != 0 || add_product(argv[4]) != 0)
            return 1;
        return db_close(&session) == 0 ? 0 : 1;
    }
    if (cmd == "churn" && argc == 5) {
        if (open_db(argv[3]) != 0)
            return 1;
        std::string value((size_t)atol(argv[4]), 'x');
        for (int round = 0;; ++round) {
            /* every product bundle gets the round's value: a reader must
               find one round in all of them, never a mix */
            std::string text = std::to_string(round) + ":" + value;
            for (int i = 0; i <= session.db.num; ++i) {
                bundle_t *b = &session.db.bundles[i];
                if (b->type != DB_BUNDLE_PRODUCT)
                    continue;
                xml_document_t &doc = b->entries;
                int at = 0;
                while (at < doc.count && strcmp(doc.nodes[at].name, "ROUND") != 0)
                    ++at;
                if (at == doc.count) {
                    if (!db_bundle_append(b, "ROUND", text.data(), (int)text.size()))
                        return 1;
                } else {
                    free(doc.nodes[at].data);
                    doc.nodes[at].data = strdup(text.c_str());
                    doc.nodes[at].data_len = (int)text.size();
                }
                b->state = DB_BUNDLE_CHANGED;
            }
            if (db_commit(&session.db) != 0)
                return 1;
            printf("%d\n", round);
        }
    }
    if (cmd == "create" && argc == 4) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 1;
        env_set_string(&session, "HOST", argv[3]);
        int rc = db_create(&session);
        char *where = env_get_string(&session, "DB_LOCATION");
        printf("%d %s\n", rc, where ? where : "<null>");
        free(where);
        return 0;
    }
    return 64;
}
