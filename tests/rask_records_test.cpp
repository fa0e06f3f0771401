/* Install records, progress mode and the close handshake. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rask/rask_install.h"
#include "nonrpm_provider.h"
#include "rask_install.h"
#include "session_fixture.h"
#include "testutil.h"

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

namespace {

/* A products list of the given products, each with no components. */
struct Products {
    // Owns every node allocated here, including the closing zeroed node. The strings and
    // components the nodes point at are not owned.
    std::vector<product_t *> nodes;
    product_t *head = nullptr;
    Products(std::vector<product_t> items)
    {
        // The list ends in an all-zero product whose next is null, so a list of n items holds n +
        // 1 nodes.
        head = static_cast<product_t *>(calloc(1, sizeof(product_t)));
        nodes.push_back(head);
        // Walking the items backwards and prepending each one keeps their given order. For {a, b},
        // b is prepended first, then a, so head is a.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            auto *p = static_cast<product_t *>(calloc(1, sizeof(product_t)));
            *p = *it;
            p->next = head;
            head = p;
            nodes.push_back(p);
        }
    }
    ~Products()
    {
        for (product_t *p : nodes)
            free(p);
    }
};

// Only pointers to the caller's strings are stored. The const_cast is needed because the struct's
// fields are char *, but the strings must never be written or freed.
product_t product(const char *name, const char *subdir, int selected, int mandatory = 0)
{
    product_t p;
    memset(&p, 0, sizeof p);
    p.name = const_cast<char *>(name);
    p.install_subdir = const_cast<char *>(subdir);
    p.selected = selected;
    p.mandatory = mandatory;
    return p;
}

// The subfolder "/suite" ends the install folder opt/x/suite, so other products' subfolders are
// joined onto opt/x.
struct RecordsTest : testutil::SessionTest {
    std::string install;
    void SetUp() override
    {
        testutil::SessionTest::SetUp();
        install = dir.file("opt/x/suite");
        ASSERT_EQ(0, system(("mkdir -p " + install + "/uninstall").c_str()));
        env_set_string(s, "RASK_INSTALL_DIR", install.c_str());
        env_set_string(s, "RASK_INSTALL_SUBDIR", "/suite");
        env_set_string(s, "INSTALL_MODE", "NONRPM");
        env_set_string(s, "IS_ROOT", "no");
        env_set_string(s, "SUITE_GUID", "1234-abcd");
        ASSERT_EQ(0, session_init_cdata(s));
    }
    void TearDown() override
    {
        // Detaches the product list stored under this key before the session fixture shuts down.
        session_delete_cdata(s, "tool_selection_dialog");
        testutil::SessionTest::TearDown();
    }
};

// The list's order is core, plain, off, parts. The expected outcomes are: core writes into the
// install folder; plain is mandatory but has no subfolder, so it is only logged; off is unselected
// and gets no file; parts gets a file through its selected component. The parts file sits under
// opt/x, the install folder with the "/suite" subfolder cut from its end.
TEST_F(RecordsTest, MarkerAndSettingsFilesOfTheChosenProducts)
{
    /* "parts" is not selected itself but one of its components is: an
       answer file's COMPONENTS may name components only */
    component_t chosen, end;
    // A component list of one selected entry, closed by an all-zero entry.
    memset(&chosen, 0, sizeof chosen);
    memset(&end, 0, sizeof end);
    chosen.selected = 1;
    chosen.next = &end;
    product_t parts = product("parts", "/parts", 0);
    // components is held by value, so the first component is copied into the product while its
    // next still points at the local end.
    parts.components = chosen;
    ASSERT_EQ(0, system(("mkdir -p " + dir.file("opt/x/parts/uninstall")).c_str()));
    Products list({product("core", "/suite", 1), product("plain", nullptr, 0, 1), product("off", "/other", 0), parts});
    session_add_cdata(s, list.head, "tool_selection_dialog");
    ASSERT_EQ(0, rask_save_install_settings(s));
    EXPECT_TRUE(file_exists(dir.file("opt/x/parts/uninstall/uninstall.ini")));
    EXPECT_TRUE(file_exists(install + "/uninstall/markers/1234-abcd"));
    // The marker is named by SUITE_GUID and is empty.
    EXPECT_EQ("", read_file(install + "/uninstall/markers/1234-abcd"));
    /* the default database is named too: it depends on HOME */
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=no\nNONRPM_DB_DIR=" + nonrpm_default_db_dir(s) + "\n",
              read_file(install + "/uninstall/uninstall.ini"));
    // The default database folder is an absolute path.
    EXPECT_EQ('/', nonrpm_default_db_dir(s)[0]);
    EXPECT_FALSE(file_exists(dir.file("opt/x/other/uninstall/uninstall.ini")));
    EXPECT_NE(std::string::npos, log().find("product plain doesn't have install subdir"));

    /* again, with a database folder: the marker stays, the file is rewritten */
    env_set_string(s, "NONRPM_DB_DIR", "/var/db/a=b");
    // The second run does not recreate the marker. It rewrites the settings file, keeping every
    // '=' inside the value.
    ASSERT_EQ(0, rask_save_install_settings(s));
    EXPECT_NE(std::string::npos, log().find("marker file '" + install + "/uninstall/markers/1234-abcd' already exists"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=no\nNONRPM_DB_DIR=/var/db/a=b\n",
              read_file(install + "/uninstall/uninstall.ini"));

    /* and read back: a value is all of the line after the first '=' */
    std::string long_dir(300, 'd');
    // Each line is an edge case: a value holding '=' and 300 further characters, an empty key, a
    // line with no '=', an empty value, and a last line with no newline.
    write_file(install + "/uninstall/uninstall.ini",
               "INSTALL_MODE=NONRPM\nNONRPM_DB_DIR=/a=b/" + long_dir + "\n=novalue\nnokey\nEMPTY=\nLAST=end");
    ASSERT_EQ(0, rask_load_uninstall_ini(s));
    EXPECT_EQ("NONRPM", get("UNINSTALL_INI_INSTALL_MODE"));
    EXPECT_EQ("/a=b/" + long_dir, get("UNINSTALL_INI_NONRPM_DB_DIR"));
    // An empty value leaves its property unset rather than set to an empty string.
    EXPECT_EQ(kNull, get("UNINSTALL_INI_EMPTY"));
    EXPECT_EQ("end", get("UNINSTALL_INI_LAST"));
}

TEST_F(RecordsTest, SubfolderIsCutOnlyWhenItEndsTheInstallFolder)
{
    /* "/suite" stands inside the path, not at its end: nothing is cut */
    std::string inner = dir.file("suite/data");
    // The uninstall folder is made under inner/suite, so the expected base is inner itself with
    // "/suite" joined onto it, not inner with "/suite" cut.
    ASSERT_EQ(0, system(("mkdir -p " + inner + "/suite/uninstall").c_str()));
    env_set_string(s, "RASK_INSTALL_DIR", inner.c_str());
    Products list({product("core", "/suite", 1)});
    session_add_cdata(s, list.head, "tool_selection_dialog");
    ASSERT_EQ(0, rask_save_install_settings(s));
    EXPECT_TRUE(file_exists(inner + "/suite/uninstall/uninstall.ini"));
    EXPECT_FALSE(file_exists(dir.file("suite/uninstall/uninstall.ini")));
}

/* The settings files come before the marker: a run stopped between the two
   (here the settings file cannot be written) never leaves a marker that
   promises a route and database no file records. */
TEST_F(RecordsTest, NoMarkerWithoutItsSettingsFile)
{
    Products list({product("core", "/suite", 1)});
    session_add_cdata(s, list.head, "tool_selection_dialog");
    // A folder standing at the file's path makes writing the settings file fail.
    ASSERT_EQ(0, mkdir((install + "/uninstall/uninstall.ini").c_str(), 0755));
    bool whole = true;
    // A failed record still returns 0; only the flag reports that the records are incomplete.
    EXPECT_EQ(0, rask_write_install_records(s, &whole));
    EXPECT_FALSE(whole);
    EXPECT_FALSE(file_exists(install + "/uninstall/markers")) << "the folder made for the marker goes again";
    // With the path freed, the same call writes both the settings file and the marker.
    ASSERT_EQ(0, rmdir((install + "/uninstall/uninstall.ini").c_str()));
    EXPECT_EQ(0, rask_write_install_records(s, &whole));
    EXPECT_TRUE(whole);
    EXPECT_TRUE(file_exists(install + "/uninstall/uninstall.ini"));
    EXPECT_TRUE(file_exists(install + "/uninstall/markers/1234-abcd"));
}

TEST_F(RecordsTest, NothingWrittenOrAnError)
{
    Products list({product("core", "/suite", 1)});
    session_add_cdata(s, list.head, "tool_selection_dialog");
    // Each property alone makes saving a no-op that returns 0 and writes neither file nor marker
    // folder.
    struct {
        const char *name, *value;
        int rc;
    } cases[] = {
        {"RASK_MODE", "uninstall", 0},
        {"FULL_UNINSTALL", "yes", 0},
    };
    for (const auto &c : cases) {
        env_set_string(s, c.name, c.value);
        EXPECT_EQ(c.rc, rask_save_install_settings(s)) << c.name;
        EXPECT_FALSE(file_exists(install + "/uninstall/uninstall.ini")) << c.name;
        EXPECT_FALSE(file_exists(install + "/uninstall/markers")) << c.name;
        // Clearing the property again keeps each case testing one property.
        env_set_string(s, c.name, "");
    }
    // After reset, RASK_INSTALL_DIR is empty, so saving fails before anything is checked.
    reset();
    EXPECT_EQ(-1, rask_save_install_settings(s));
    EXPECT_NE(std::string::npos, log().find("RASK_INSTALL_DIR is empty, cannot save config"));
    env_set_string(s, "RASK_INSTALL_DIR", install.c_str());
    // INSTALL_MODE was cleared by the reset too, which gives the next failure.
    EXPECT_EQ(-1, rask_save_install_settings(s));
    EXPECT_NE(std::string::npos, log().find("INSTALL_MODE parameter is empty"));
    // No settings file was ever written under this install folder, so loading fails.
    EXPECT_EQ(-1, rask_load_uninstall_ini(s));
    EXPECT_NE(std::string::npos, log().find("unable to open uninstall.ini from specified location"));
}

TEST_F(RecordsTest, ProgressModeOfItems)
{
    // Three items: a visible component, an invisible one, and an invisible one with an arch group,
    // plus the case of no component at all.
    component_t plain, hidden, hidden_arch;
    memset(&plain, 0, sizeof plain);
    hidden = hidden_arch = plain;
    hidden.invisible = hidden_arch.invisible = 1;
    hidden_arch.arch_group = const_cast<char *>("x86");
    // In the expected modes, hidden_arch always matches plain. "silent" naming a file gives 0. A
    // present VERBOSE_INSTALL gives 1, even when its value is empty. A present "gui" gives 2 and
    // overrides silent. SHOW_INVISIBLE_COMPONENT_PROGRESS with gui gives 3, even for hidden. Its
    // value "YES" in capitals does not count, so hidden stays at 0.
    struct {
        std::vector<std::pair<const char *, const char *>> props;
        int plain, hidden, hidden_arch, none;
    } cases[] = {
        {{}, 1, 0, 1, 1},
        {{{"silent", "a.ini"}}, 0, 0, 0, 0},
        {{{"silent", "a.ini"}, {"VERBOSE_INSTALL", ""}}, 1, 0, 1, 1},
        {{{"gui", ""}, {"silent", "yes"}}, 2, 0, 2, 2},
        {{{"gui", "1"}, {"SHOW_INVISIBLE_COMPONENT_PROGRESS", "yes"}}, 3, 3, 3, 3},
        {{{"SHOW_INVISIBLE_COMPONENT_PROGRESS", "YES"}}, 1, 0, 1, 1},
    };
    for (const auto &c : cases) {
        reset();
        for (const auto &p : c.props)
            env_set_string(s, p.first, p.second);
        EXPECT_EQ(c.plain, get_verbose_mode(s, &plain));
        EXPECT_EQ(c.hidden, get_verbose_mode(s, &hidden));
        EXPECT_EQ(c.hidden_arch, get_verbose_mode(s, &hidden_arch));
        EXPECT_EQ(c.none, get_verbose_mode(s, nullptr));
    }
    reset();
    // Graphical mode depends on whether "gui" is present, not on its value: an empty string
    // counts.
    EXPECT_EQ(0, is_gui_mode(s));
    env_set_string(s, "gui", "");
    EXPECT_EQ(1, is_gui_mode(s));
}

TEST_F(RecordsTest, CloseRequestParksGraphicalRunsOnly)
{
    /* a console run given the property does not wait */
    env_set_string(s, "RASK_CLOSE_REQUEST", "1");
    // A console run returns at once and never sets RASK_CAN_CLOSE.
    EXPECT_EQ(0, rask_handle_close_request(s));
    EXPECT_EQ(kNull, get("RASK_CAN_CLOSE"));

    env_set_string(s, "gui", "1");
    std::atomic<bool> saw_parked{false};
    // The thread stands in for the window. It polls for RASK_CAN_CLOSE = "1" up to 500 times, 10
    // ms apart (about 5 s), then withdraws the request to release the waiting call.
    std::thread window([&] {
        for (int i = 0; i < 500 && !saw_parked; ++i) {
            char *v = env_get_string(s, "RASK_CAN_CLOSE");
            saw_parked = v && strcmp(v, "1") == 0;
            free(v);
            usleep(10000);
        }
        // The request is cleared even when the park was never seen, so the main thread is not left
        // waiting.
        env_set_string(s, "RASK_CLOSE_REQUEST", "");
    });
    EXPECT_EQ(0, rask_handle_close_request(s));
    window.join();
    EXPECT_TRUE(saw_parked);
    // Once released, the handshake leaves RASK_CAN_CLOSE at "0".
    EXPECT_EQ("0", get("RASK_CAN_CLOSE"));
}

} // namespace
