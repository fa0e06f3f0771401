/* Media configurations from package data: the products list is built, or
   refused with an error, and the selection rules, texts and sums that run on
   it end, whatever the products, ids and dependency texts. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "download.h"
#include "env.h"
#include "fuzz_support.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "product.h"
#include "rpm_provider.h"
#include "session.h"

static std::string g_dir;

static session_t *fuzz_session()
{
    static session_t *s = [] {
        fuzzutil::quiet();
        g_dir = fuzzutil::sandbox();
        auto *n = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        session_init_cdata(n);
        return n;
    }();
    return s;
}

/* The input: the media configuration, then (cut by NUL bytes) the non-RPM
   database, the suite's uninstall.ini, rpm's list of installed packages and
   the download description product.xml; each part that is present brings
   its path: an existing database, settings of an earlier install (which may
   choose the rpm route), the rpm route, online mode. */
struct parts {
    std::string media, nonrpm_db, uninstall_ini, rpm_list, product_xml;
    size_t count = 0;
};

static void reset_properties(session_t *s, const char *mode, const parts &in)
{
    env_free(&s->env);
    env_init(s);
    env_set_string(s, "MEDIA_CONFIG_FILE", (g_dir + "/media.xml").c_str());
    /* the package files are looked for here: none exist */
    env_set_string(s, "RPMS", g_dir.c_str());
    /* never the machine's own databases */
    fuzzutil::confine(s);
    env_set_string(s, "IS_ROOT", "no");
    if (in.count >= 4)
        env_set_string(s, "INSTALL_MODE", "RPM");
    else if (in.count < 3)
        env_set_string(s, "INSTALL_MODE", "NONRPM");
    else
        env_set_string(s, "IS_RPM", "no"); /* uninstall.ini may choose the route */
    if (in.count >= 5) {
        env_set_string(s, "download_url", "http://127.0.0.1:9/suite");
        env_set_string(s, "PACKAGE_DIR", (g_dir + "/pkg").c_str());
    }
    env_set_string(s, "RASK_MODE", mode);
    env_set_string(s, "RASK_INSTALL_DIR", (g_dir + "/suite").c_str());
    env_set_string(s, "DEP_INFO", "");
    env_set_string(s, "ARCH_32_SELECTED", "1");
    env_set_string(s, "ARCH_64_SELECTED", "1");
}
static void exercise(session_t *s)
{
    auto *products = static_cast<product_t *>(session_get_cdata(s, RASK_PRODUCTS_SLOT));
    if (!products)
        return;
    rask_reindex_products_list(s);
    rask_init_architecture_configuration(s);
    FOR_PRODUCTS (p, products) {
        set_product_to_install_uninstall(s, products, p->dyn_id, 1);
        FOR_COMPONENTS (c, p)
            select_unselect_component(s, products, p->dyn_id, c->dyn_id, !c->selected);
    }
    fix_dependencies(s, products);
    for (const char *answer : {"", "2", "3", "1"}) {
        env_set_string(s, "HANDLE", answer);
        rask_tool_selection_dialog_act(s);
    }
    rask_fill_abbr_var(s);
    rask_remove_skip_products(s);
    rask_set_summary_text(s);
    rask_is_component_list_empty(s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    session_t *s = fuzz_session();
    if (size > 1 << 16)
        return 0;
    std::vector<std::string> docs = fuzzutil::documents(data, size, 5);
    parts in;
    in.count = docs.size();
    std::string *slots[] = {&in.media, &in.nonrpm_db, &in.uninstall_ini, &in.rpm_list, &in.product_xml};
    for (size_t i = 0; i < docs.size(); ++i)
        *slots[i] = docs[i];
    fuzzutil::clear(g_dir);
    for (const char *sub : {"/db", "/suite", "/suite/uninstall", "/pkg"})
        mkdir((g_dir + sub).c_str(), 0700);
    fuzzutil::write_file(g_dir + "/media.xml", in.media);
    if (in.count >= 2)
        fuzzutil::write_file(g_dir + "/db/korva_mvb_products.db", in.nonrpm_db);
    if (in.count >= 3)
        fuzzutil::write_file(g_dir + "/suite/uninstall/uninstall.ini", in.uninstall_ini);
    if (in.count >= 5)
        fuzzutil::write_file(g_dir + "/pkg/product.xml", in.product_xml);
    /* rpm answers every query with the list; wget and the rest run nothing */
    std::string listed = in.rpm_list;
    fuzzutil::no_children([listed](const process_options &o, process_result *r) {
        if (o.argv.empty() || o.argv[0] != "rpm")
            return -1;
        r->out = listed;
        return 0;
    });
    for (const char *mode : {"", "modify", "uninstall"}) {
        reset_properties(s, mode, in);
        int rc = rask_init_products_list(s);
        auto *products = static_cast<product_t *>(session_get_cdata(s, RASK_PRODUCTS_SLOT));
        if (rc != 0 && rc != -1)
            abort();
        if (rc == 0)
            exercise(s);
        if (products) {
            product_list_release(products);
            session_delete_cdata(s, RASK_PRODUCTS_SLOT);
        }
        nonrpm_free_list(s);
        rpm_free_list(s);
        free_package_description(s->package_description);
        s->package_description = nullptr;
    }
    fuzzutil::no_children();
    return 0;
}
