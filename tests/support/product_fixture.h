/* Products lists built from media configurations that the tests write, in
   a session of the test's own, with the installed state made by the real
   non-RPM database functions. */
#ifndef RASK_TEST_PRODUCT_FIXTURE_H
#define RASK_TEST_PRODUCT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "download.h"
#include "env.h"
#include "log.h"
#include "nonrpm_db.h"
#include "nonrpm_provider.h"
#include "product.h"
#include "rpm_provider.h"
#include "session.h"
#include "session_fixture.h"
#include "testutil.h"

namespace producttest {

/*
 * A suite written compactly, one item a line:
 *
 *   P <id> <abbr> [flags]      a product (no components: a product of its own)
 *   C <id> <abbr> [flags]      a component of the product above
 *
 * flags: sel (Selected 1), inst (recorded as installed), mand, invis, core,
 * missing (no package file), data=<MB>, dep=<text>, arch=<group>,
 * plat=<platform> (default ALL), cond=<condition>, sub=<install subdir>,
 * name=<shown name>, desc=<description> (a '_' in these and in arch= stands
 * for a blank).
 * Each item is named (unless name= says otherwise) and abbreviated <abbr>;
 * its package file is
 * <abbr>-1.0.x86_64.rpm in ${RPMS}.
 */
struct Item {
    bool product = false;
    int id = 0;
    std::string abbr;
    std::map<std::string, std::string> flags;
    bool has(const std::string &f) const { return flags.count(f) != 0; }
    std::string get(const std::string &f, const std::string &fallback = "") const
    {
        auto it = flags.find(f);
        return it == flags.end() ? fallback : it->second;
    }
};

inline std::vector<Item> parse_suite(const std::string &text)
{
    std::vector<Item> items;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        Item item;
        item.product = kind == "P";
        words >> item.id >> item.abbr;
        std::string flag;
        while (words >> flag) {
            size_t eq = flag.find('=');
            item.flags[flag.substr(0, eq)] = eq == std::string::npos ? "" : flag.substr(eq + 1);
        }
        items.push_back(item);
    }
    return items;
}

inline std::string item_xml(const Item &i)
{
    std::string x = std::string("<") + (i.product ? "Product" : "Component") + " id=\"" + std::to_string(i.id) +
                    "\" platform=\"" + i.get("plat", "ALL") + "\"";
    if (i.has("dep"))
        x += " depend=\"" + i.get("dep") + "\"";
    if (i.has("mand"))
        x += " mandatory=\"" + (i.get("mand").empty() ? "1" : i.get("mand")) + "\"";
    if (i.has("invis"))
        x += " invisible=\"1\"";
    if (i.has("core"))
        x += " core=\"1\"";
    if (i.has("cond"))
        x += " condition=\"" + i.get("cond") + "\"";
    auto blanks = [](std::string text) {
        std::replace(text.begin(), text.end(), '_', ' ');
        return text;
    };
    x += "><Name>" + blanks(i.get("name", i.abbr)) + "</Name><Abbr>" + i.abbr + "</Abbr><RPMFileDir>${RPMS}</RPMFileDir>" +
         "<NONRPMProductCode>" + i.abbr + "-1.0.x86_64.rpm</NONRPMProductCode><Data>" + i.get("data", "0") +
         "</Data>";
    if (i.has("desc"))
        x += "<Description>" + blanks(i.get("desc")) + "</Description>";
    if (i.has("sel"))
        x += "<Selected>1</Selected>";
    if (i.has("arch"))
        x += "<ArchGroup>" + blanks(i.get("arch")) + "</ArchGroup>";
    if (i.has("sub"))
        x += "<InstallSubdir>" + i.get("sub") + "</InstallSubdir>";
    return x;
}

inline std::string suite_xml(const std::vector<Item> &items)
{
    std::string x = "<Media><Name>Suite</Name><GUID>guid-1</GUID>";
    bool open = false;
    for (const Item &i : items) {
        if (i.product) {
            if (open)
                x += "</Product>";
            x += item_xml(i);
            open = true;
        } else {
            x += item_xml(i) + "</Component>";
        }
    }
    if (open)
        x += "</Product>";
    return x + "</Media>";
}

class ProductTest : public testutil::SessionTest {
  protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_EQ(0, session_init_cdata(s));
        mkdir(dir.file("rpms").c_str(), 0755);
        defaults();
    }

    /* Every property gone but the fixture's own. */
    void reset_properties()
    {
        reset();
        defaults();
    }

    void defaults()
    {
        set("RPMS", dir.file("rpms"));
        set("NONRPM_DB_DIR", dir.file("db"));
        set("MEDIA_CONFIG_FILE", dir.file("media.xml"));
        for (const char *word : {"back", "help", "quit"})
            set(word, std::string(1, word[0]));
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::string text = log();
            fprintf(stderr, "---- log tail ----\n%s\n", text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
        }
        release();
        free_package_description(s->package_description);
        s->package_description = nullptr;
        nonrpm_free_list(s);
        rpm_free_list(s);
        for (cdata_slot_t &slot : s->cdata)
            free(slot.id);
        SessionTest::TearDown();
    }

    /* The list a build left in the slot is this test's alone. */
    void release()
    {
        auto *p = static_cast<product_t *>(session_get_cdata(s, RASK_PRODUCTS_SLOT));
        if (p)
            product_list_release(p);
        session_delete_cdata(s, RASK_PRODUCTS_SLOT);
    }

    void set(const std::string &name, const std::string &value) { env_set_string(s, name.c_str(), value.c_str()); }

    /* Writes the suite's media configuration, its package files and its
       installed items; builds the list. */
    int build_suite(const std::string &suite)
    {
        std::vector<Item> items = parse_suite(suite);
        for (const Item &i : items) {
            std::string file = dir.file("rpms/" + i.abbr + "-1.0.x86_64.rpm");
            if (!i.has("missing"))
                testutil::write_file(file, "payload of " + i.abbr);
            if (i.has("inst"))
                record_installed(i.abbr + "-1.0.x86_64.rpm", i.abbr);
        }
        return build(suite_xml(items));
    }

    int build(const std::string &xml)
    {
        release();
        nonrpm_free_list(s); /* read the database as it is now */
        testutil::write_file(dir.file("media.xml"), xml);
        return rask_init_products_list(s);
    }

    /* An install as the non-RPM database records it. */
    void record_installed(const std::string &file, const std::string &name,
                          const std::string &where = "")
    {
        std::string folder = where.empty() ? dir.file("opt/suite") : where;
        nonrpm_item_t item = {};
        item.name = const_cast<char *>(name.c_str());
        item.file = const_cast<char *>(file.c_str());
        item.dir = const_cast<char *>(folder.c_str());
        /* named as an install names it, in the database folder */
        char *db_dir = nonrpm_get_db_dir(s);
        std::string list = std::string(db_dir ? db_dir : "") + "/." + file + "_010126_000000.log";
        free(db_dir);
        mkdir(list.substr(0, list.rfind('/')).c_str(), 0755);
        item.list = const_cast<char *>(list.c_str());
        ASSERT_EQ(0, nonrpm_write_item_to_db(s, &item));
        /* its list (of a package without files) and the notes that prove it */
        testutil::write_file(list, "");
        testutil::write_nonrpm_notes(list, name, file, folder);
    }

    product_t *list() { return static_cast<product_t *>(session_get_cdata(s, RASK_PRODUCTS_SLOT)); }

    /* The record of that abbreviation (a product is returned as its leading
       component fields). */
    component_t *item(const std::string &abbr)
    {
        FOR_PRODUCTS (p, list()) {
            if (p->abbr && abbr == p->abbr)
                return (component_t *)p;
            FOR_COMPONENTS (c, p)
                if (c->abbr && abbr == c->abbr)
                    return c;
        }
        ADD_FAILURE() << "no item " << abbr;
        static component_t none;
        return &none;
    }
    product_t *product(const std::string &abbr) { return reinterpret_cast<product_t *>(item(abbr)); }

    /* Selected components, and selected products without components, by
       abbreviation in list order. */
    std::string selected()
    {
        std::string out;
        FOR_PRODUCTS (p, list()) {
            if (!p->components.next && p->selected)
                out += std::string(out.empty() ? "" : " ") + p->abbr;
            FOR_COMPONENTS (c, p)
                if (c->selected)
                    out += std::string(out.empty() ? "" : " ") + c->abbr;
        }
        return out;
    }

};

} // namespace producttest

#endif
