/* Media configurations from package data: the products list is built, or
   refused with an error, and the selection rules, texts and sums that run on
   it end, whatever the products, ids and dependency texts. */
#include <libxml/parser.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "log.h"
#include "product.h"
#include "session.h"

static void quiet(void *, const char *, ...) {}

static std::string g_dir;

static session_t *fuzz_session()
{
    static session_t *s = [] {
        log_disable();
        xmlSetGenericErrorFunc(nullptr, quiet);
        char tmpl[] = "/tmp/rask-media-fuzz.XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        g_dir = tmpl;
        auto *n = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        session_init_cdata(n);
        return n;
    }();
    return s;
}

static void reset_properties(session_t *s, const char *mode)
{
    env_free(&s->env);
    env_init(s);
    env_set_string(s, "MEDIA_CONFIG_FILE", (g_dir + "/media.xml").c_str());
    /* the package files are looked for here: none exist */
    env_set_string(s, "RPMS", g_dir.c_str());
    /* never the machine's own databases */
    env_set_string(s, "INSTALL_MODE", "NONRPM");
    env_set_string(s, "NONRPM_DB_DIR", (g_dir + "/db").c_str());
    env_set_string(s, "RASK_MODE", mode);
    env_set_string(s, "RASK_INSTALL_DIR", g_dir.c_str());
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
    FILE *f = fopen((g_dir + "/media.xml").c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
    for (const char *mode : {"", "modify", "uninstall"}) {
        reset_properties(s, mode);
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
    }
    return 0;
}
