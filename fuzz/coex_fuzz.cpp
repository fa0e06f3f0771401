/* The coexistence rules on hostile documents: whatever the reader accepts is
   walked against a few non-RPM installations, the dialog is built, one answer
   applied and the outcome passed on, without a crash or a runaway. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "coex.h"
#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "rpm_provider.h"
#include "session.h"
#include "utils.h"
#include "xml.h"

namespace {

/* A database of three installations in a folder of the run's own. */
std::string make_database()
{
    char tmpl[] = "/tmp/coex-fuzz.XXXXXX";
    char *dir = mkdtemp(tmpl);
    if (!dir)
        abort();
    std::string db = dir;
    temp_dir_handler(dir);
    std::string lines;
    const char *const names[][2] = {{"alpha", "Alpha Tools"}, {"alphadoc", "Alpha Tools Docs"}, {"beta", "Beta"}};
    for (const auto &n : names) {
        std::string file = std::string(n[0]) + "-1.2-3.x86_64.rpm";
        std::string where = db + "/" + n[0];
        mkdir(where.c_str(), 0700);
        mkdir((where + "/.scripts").c_str(), 0700);
        write_file((where + "/.scripts/SUMMARY." + file).c_str(), n[1]);
        lines += "<:" + std::string(n[0]) + ":" + file + ":" + where + ":" + where + "/list:>\n";
    }
    write_file((db + "/korva_mvb_products.db").c_str(), lines.c_str());
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (log_disable(), true);
    static std::string db = make_database();
    (void)quiet;
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    s->db.num = -1;
    env_set_string(s, "nonrpm_db_dir", db.c_str());
    /* common rules go to the non-RPM items: no rpm is run */
    env_set_string(s, "IS_RPM", "yes");
    env_set_string(s, "IS_ROOT", "no");
    std::string text(reinterpret_cast<const char *>(data), size);
    if (xml_parse(text.c_str(), &s->coex_xml) == 0 && coex_diag_init(s) == 0) {
        if (coex_diag_show(s) != 0)
            abort();
        env_set_string(s, "HANDLE", "2");
        if (coex_diag_update(s) != 0 || coex_diag_select_all(s) != 0 || coex_diag_finalize(s) != 0)
            abort();
    }
    xml_free(&s->coex_xml);
    nonrpm_free_list(s);
    rpm_free_list(s);
    env_free(&s->env);
    free(s);
    return 0;
}
