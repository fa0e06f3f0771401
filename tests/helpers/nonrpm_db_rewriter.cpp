/* Rewrites the non-RPM database in a loop, adding one line and removing it
   again, until it is killed; the test checks that the file is always whole. */
#include <stdio.h>
#include <stdlib.h>

#include "env.h"
#include "nonrpm_provider.h"
#include "session.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(session);
    env_set_string(session, "nonrpm_db_dir", argv[1]);
    nonrpm_item_t item{};
    item.name = const_cast<char *>("extra");
    item.file = const_cast<char *>("extra-1.0-1.noarch.rpm");
    item.dir = const_cast<char *>("/opt/extra");
    item.list = const_cast<char *>("/opt/korva/.extra.log");
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        if (nonrpm_write_item_to_db(session, &item) != 0 || nonrpm_delete_entry(session, item.file) != 0)
            return 1;
    }
}
