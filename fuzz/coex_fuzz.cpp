/* The coexistence rules on hostile documents: whatever the reader accepts is
   walked against a few installed packages, once on the rpm route (rpm's
   answers come from a stand-in) and once against non-RPM installations; the
   dialog is built, one answer applied, the outcome passed on and the
   removals done, without a crash or a runaway. No command runs: rpm, the
   rules' own uninstallers and the scriptlets are stand-ins, and each input
   starts from a fresh database in the sandbox. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "coex.h"
#include "env.h"
#include "fuzz_support.h"
#include "nonrpm_db.h"
#include "nonrpm_provider.h"
#include "rpm_provider.h"
#include "session.h"
#include "xml.h"

namespace {

/* What rpm -qa prints for the installed packages the rules can meet. */
const char kInstalled[] = "'alpha' 'Alpha Tools' '1.2' '3' 'x86_64' '/opt/alpha'\n"
                          "'alphadoc' 'Alpha Tools Docs' '1.2' '3' 'noarch' '/opt/alpha/doc'\n"
                          "'beta' 'Beta' '2.0.1' '7' 'x86_64' (none)\n"
                          "'beta' 'Beta' '2.0.1' '7' 'i686' '/opt/beta32'\n";

void run_rules(const std::string &text, const std::string &db, bool rpm)
{
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    s->db.num = -1;
    fuzzutil::confine(s);
    env_set_string(s, "nonrpm_db_dir", db.c_str());
    env_set_string(s, "IS_RPM", "yes");
    env_set_string(s, "IS_ROOT", rpm ? "yes" : "no");
    env_set_string(s, "COEX_VERSION", "1.2.3");
    if (xml_parse(text.c_str(), &s->coex_xml) == 0 && coex_diag_init(s) == 0) {
        if (coex_diag_show(s) != 0)
            abort();
        env_set_string(s, "HANDLE", "2");
        if (coex_diag_update(s) != 0 || coex_diag_select_all(s) != 0 || coex_diag_finalize(s) != 0)
            abort();
        coex_diag_act(s);
    }
    xml_free(&s->coex_xml);
    nonrpm_free_list(s);
    rpm_free_list(s);
    env_free(&s->env);
    free(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    if (size > (1 << 16))
        return 0;
    fuzzutil::no_children([](const process_options &o, process_result *r) {
        if (o.argv.size() >= 2 && o.argv[0] == "rpm" && o.argv[1] == "-qa")
            r->out = kInstalled;
        return 0;
    });
    const std::string root = fuzzutil::sandbox();
    std::string text(reinterpret_cast<const char *>(data), size);
    for (bool rpm : {true, false}) {
        fuzzutil::clear(root);
        testutil::write_nonrpm_db(root + "/db", root,
                                  {{"alpha", "alpha-1.2-3.x86_64.rpm", "Alpha Tools"},
                                   {"alphadoc", "alphadoc-1.2-3.x86_64.rpm", "Alpha Tools Docs"},
                                   {"beta", "beta-1.2-3.x86_64.rpm", "Beta"}});
        run_rules(text, root + "/db", rpm);
    }
    fuzzutil::no_children();
    return 0;
}
