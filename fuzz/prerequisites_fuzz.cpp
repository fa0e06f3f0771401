/* Rule documents come with the package: any bytes must load into tables
   whose counts stay within their capacities, without a crash. The input is
   one or more documents separated by NUL bytes: the first is the main rules
   document, the others are loaded after it as further documents. */
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "env.h"
#include "log.h"
#include "prerequisites.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (log_disable(), true);
    (void)quiet;
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    env_set_string(s, "ARCH", size % 2 ? "KA32" : "KORVA64");
    env_set_string(s, "prerequisite_package_not_detected_full_temp", "%s %s %n%d%%");
    env_set_string(s, "prerequisite_command_output_not_detected_temp", "%s|%s");
    std::string text(reinterpret_cast<const char *>(data), size);
    if (prereq_tables_init(s) != 0)
        abort();
    size_t from = 0;
    for (int n = 0; from <= text.size() && n < 8; ++n) {
        size_t end = text.find('\0', from);
        std::string doc = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        std::string file = n == 0 ? "prerequisites_prod_def.xml" : "f" + std::to_string(n) + ".xml";
        prereq_add_document(s, "_internal_", file.c_str(), doc.c_str());
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    int walked = 0;
    prereq_walk_documents(s, &walked);
    prereq_t *p = s->prereq;
    if (p->xmls_num >= p->xmls_size || p->os_defs_num >= p->os_defs_size || p->pkg_defs_num >= p->pkg_defs_size ||
        p->cmd_defs_num >= p->cmd_defs_size || p->products_num >= p->products_size)
        abort();
    /* the supported-systems texts are built from the rules alone */
    for (int i = 0; i < p->products_num; ++i) {
        free(prerequisites_prepare_supported_os_list(s, i));
        prerequisites_report_issue(s, i, i, "short", "full");
    }
    env_set_string(s, "gui", "1");
    for (int i = 0; i < p->products_num; ++i)
        free(prerequisites_prepare_supported_os_list(s, i));
    prerequisites_free(s);
    env_free(&s->env);
    free(s);
    return 0;
}
