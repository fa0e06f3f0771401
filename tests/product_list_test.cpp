/* The products list: records and lookups, the list from media
   configurations made here (good and hostile), the installed state and the
   install folder and method that follow from it. */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "download.h"
#include "product.h"
#include "product_fixture.h"
#include "rask.h"
#include "store.h"
#include "store_bytes.h"

namespace {

using producttest::ProductTest;

// Walks the products in list order and writes each as abbr:id, then each of its components as
// abbr:id/dep_id; only products after the first get a separating space, while components always
// do. A product p with id 1 and one component B with id 1 and dep_id 1 gives "p:1 B:1/1".
std::string order(product_t *products)
{
    std::string out;
    FOR_PRODUCTS (p, products) {
        out += std::string(out.empty() ? "" : " ") + p->abbr + ":" + std::to_string(p->id);
        FOR_COMPONENTS (c, p)
            out += std::string(" ") + c->abbr + ":" + std::to_string(c->id) + "/" + std::to_string(c->dep_id);
    }
    return out;
}

TEST_F(ProductTest, EqualIdsKeepDocumentOrderAndAreRenumbered)
{
    // The products come out sorted by id (p before q). The components B, A, C are sorted by their
    // document ids 1, 3, 3, with A kept ahead of C. Each then gets its position as id (1, 2, 3)
    // but keeps the document id as dep_id (1, 3, 3).
    ASSERT_EQ(0, build_suite("P 2 q\n P 1 p\n C 3 A\n C 1 B\n C 3 C\n"));
    EXPECT_EQ("p:1 B:1/1 A:2/3 C:3/3 q:2", order(list()));
    /* the lookups of the built list */
    EXPECT_EQ(item("C"), get_component_by_dyn_id(&list()->components, 3));
    // By dynamic id 3 the lookup finds C, the third record. By dependency id 3 it finds A, the
    // first record holding that dep_id.
    EXPECT_EQ(item("A"), get_component_by_dep_id(&list()->components, 3));
    EXPECT_EQ(product("q"), get_product_by_dyn_id(list(), 2));
    // Renumbering starts at 1, so id 0 matches no product.
    EXPECT_EQ(nullptr, get_product_by_dyn_id(list(), 0));
    EXPECT_STREQ("q", get_product_name(list(), 2));
}

TEST_F(ProductTest, SortOfAListBuiltByPrepending)
{
    // The head starts zeroed. The reading loop below stops at the record whose next is null, so
    // that last record serves as the end of the list and is never named.
    component_t *list = static_cast<component_t *>(calloc(1, sizeof(component_t)));
    const char *names[] = {"A", "B", "C"};
    int ids[] = {3, 1, 3};
    for (int i = 0; i < 3; ++i) {
        // Each record is filled on the stack and passed by address; a null return from
        // add_component fails the test at once.
        component_t r = {};
        r.id = ids[i];
        r.name = strdup(names[i]);
        ASSERT_NE(nullptr, add_component(&list, &r));
    }
    // Whatever order add_component links them in, sorting must give ids 1, 3, 3. A must stay ahead
    // of C because they share id 3, which gives "BAC".
    product_sort_owned(&list);
    std::string got;
    for (component_t *c = list; c->next; c = c->next)
        got += c->name;
    EXPECT_EQ("BAC", got);
    // The list and its heap copies of the names are handed back here.
    product_components_release(list);
}

TEST_F(ProductTest, EmptyListGivesNothing)
{
    // A root with no Product elements still builds, returns 0 and sets EMPTY_TSD_LIST.
    ASSERT_EQ(0, build("<anything/>"));
    EXPECT_EQ("yes", get("EMPTY_TSD_LIST"));
    product_t *p = list();
    // Even an empty list has a head record; it has no next product.
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(nullptr, p->next);
    EXPECT_EQ(0, count_products(s, p));
    EXPECT_EQ(0, count_components(s, p, 1));
    EXPECT_EQ(0, count_installed_components(p));
    EXPECT_EQ(nullptr, get_product_by_dyn_id(p, 0));
    EXPECT_EQ(nullptr, get_product_by_dep_id(p, 0));
    // A null list counts as zero products rather than failing.
    EXPECT_EQ(0, count_products(s, nullptr));
    // The log must hold get_product_by_dyn_id's complaint about a null list.
    EXPECT_NE(std::string::npos, log().find("get_product_by_dyn_id: 'products_list' is NULL"));
    // With no products there is no core subdirectory, so no text is returned.
    char *sub = rask_core_subdir(s);
    EXPECT_EQ(nullptr, sub);
}

TEST_F(ProductTest, CountersAndFolds)
{
    set("RASK_MODE", "modify");
    // Product 1 has five components, but the one marked missing is left out of the counts below.
    // The invis one counts as installed but not as visible.
    ASSERT_EQ(0, build_suite("P 1 p\n C 1 a inst\n C 2 b inst\n C 3 c\n C 4 i invis inst\n C 5 x missing\n"
                             "P 2 q\n C 1 d inst\n"));
    product_t *p = list();
    // Both products are counted.
    EXPECT_EQ(2, count_products(s, p));
    // For product 1 the count covers a, b, c and i, which is 4; x does not count.
    EXPECT_EQ(4, count_components(s, p, 1));
    // Leaving out the invisible i gives a, b and c, which is 3.
    EXPECT_EQ(3, count_visible_components(s, p, 1, 2, 1));
    // Only a and b are both visible and installed.
    EXPECT_EQ(2, count_visible_installed_components(s, p, 1, 2, 1));
    // Clearing b's selection is what separates the two selected counts below.
    item("b")->selected = 0;
    /* modify, not to install: the visible ones left unselected */
    EXPECT_EQ(2, count_selected_components(s, p, 1, 2, 0));
    EXPECT_EQ(1, count_selected_components(s, p, 1, 2, 1));
    // This count spans both products: a, b and i of p plus d of q make 4.
    EXPECT_EQ(4, count_installed_components(p));
    // No product has id 7, so nothing is counted.
    EXPECT_EQ(0, count_components(s, p, 7));
    /* a fold without product fold gives 0; with one, the combined sum */
    EXPECT_EQ(0, tsd_foreach_product(nullptr, p, do_nothing, tsd_is_component_installed, nullptr,
                                     tsd_add_result_to_acc, tsd_add_result_to_acc));
    // The component fold sums the predicate over p's own components: a, b and i are installed,
    // which gives 3.
    EXPECT_EQ(3, tsd_foreach_component(nullptr, &p->components, tsd_is_component_installed, tsd_add_result_to_acc));
    // Reaching d, which belongs to the second product, shows the setter walks every product and
    // not only the first.
    EXPECT_EQ(0, set_all_components_tmp_value(p, 5));
    EXPECT_EQ(5, item("d")->tmp);
}

TEST_F(ProductTest, FieldsOfTheMediaConfiguration)
{
    set("WHO", "Ann");
    set("SIZE", "42");
    // A package file named core.rpm is created before the build, for the RPM folder and product
    // code that the configuration names.
    testutil::write_file(dir.file("rpms/core.rpm"), "x");
    ASSERT_EQ(0, build("<Whatever>"
                       "<Name>Big\n   Suite\tof ${WHO}</Name><Description>About ${WHO}</Description>"
                       "<GUID>g-${WHO}</GUID><Zarn>KA32</Zarn><Unknown>x</Unknown>"
                       "<Product id=\"1\" platform=\"ALL\" zarn=\"z\" mandatory=\"\"><Name>P ${WHO}</Name>"
                       "<Abbr>p</Abbr><InstallSubdir>/suite_${WHO}</InstallSubdir>"
                       "<RPMFileDir>${RPMS}</RPMFileDir><NONRPMProductCode>core.rpm</NONRPMProductCode>"
                       "<Installer>run ${WHO}</Installer><Uninstaller>rm ${WHO}</Uninstaller>"
                       "<Component id=\"4\" platform=\"ALL\" core=\"1\" mandatory=\"2\" depend=\"1.9\">"
                       "<Name>first</Name><Name>Core of ${WHO}</Name><Abbr>core</Abbr><Data>${SIZE}</Data>"
                       "<RPMFileDir>${RPMS}</RPMFileDir><NONRPMProductCode>core</NONRPMProductCode>"
                       "<ArchGroup>G</ArchGroup><Version>1.${SIZE}</Version><Selected>1</Selected>"
                       "<SilentCFGTemplate>t-${WHO}</SilentCFGTemplate>"
                       "<Layers><one><A>x ${WHO}</A><B/></one><two/></Layers>"
                       "<InstallSubdir>/not/for/components</InstallSubdir></Component>"
                       "</Product></Whatever>"));
    // Properties are expanded in suite fields, and runs of whitespace, newlines and tabs included,
    // fold into single spaces.
    EXPECT_EQ("Big Suite of Ann", get("SUITE_NAME"));
    EXPECT_EQ("About Ann", get("SUITE_DESCRIPTION"));
    EXPECT_EQ("g-Ann", get("SUITE_GUID"));
    EXPECT_EQ("KA32", get("SUITE_ZARN"));
    product_t *p = product("p");
    EXPECT_STREQ("P Ann", p->name);
    // Installer and uninstaller commands are kept as written, with ${WHO} unexpanded.
    EXPECT_STREQ("run ${WHO}", p->installer);
    EXPECT_STREQ("rm ${WHO}", p->uninstaller);
    EXPECT_STREQ("z", p->zarn);
    // An empty mandatory attribute reads as 0.
    EXPECT_EQ(0, p->mandatory);
    component_t *c = item("core");
    // Of the two Name elements, the later one is the one kept.
    EXPECT_STREQ("Core of Ann", c->name);
    // The Data text ${SIZE} is expanded to 42 before it is read as a number.
    EXPECT_EQ(42, c->data);
    EXPECT_EQ(2, c->mandatory);
    EXPECT_EQ(1, c->core);
    EXPECT_EQ(1, c->selected);
    EXPECT_EQ(p, c->owner);
    // The depend attribute is kept as raw text.
    EXPECT_STREQ("1.9", c->depend);
    // InstallSubdir is ignored inside a Component.
    EXPECT_EQ(nullptr, c->install_subdir);
    EXPECT_STREQ("core.rpm", c->nonrpm_product_code);
    EXPECT_STREQ("G", c->arch_group);
    EXPECT_STREQ("t-Ann", c->silent_cfg_template);
    // With no dependencies, the size including dependencies equals the component's own data, 42.
    // The suite total is the same figure stored as text.
    EXPECT_EQ(42, c->size_with_deps);
    EXPECT_EQ("42", get("TOTAL_REQUIRED_DISK_SPACE"));
    /* each layer is a property list of its own, held as its head record */
    char *raw = nullptr;
    int length = 0;
    // The layer comes back as raw bytes exactly the size of one env_t, which is a copy of the
    // layer's head record. It is copied into a local and the buffer freed.
    ASSERT_EQ(0, env_get_internal(s, &c->layers, "one", &raw, &length));
    ASSERT_EQ((int)sizeof(env_t), length);
    env_t one;
    memcpy(&one, raw, sizeof one);
    free(raw);
    char *a = env_get_string_internal(s, &one, "A");
    // Layer values keep ${WHO} unexpanded, unlike the Name and SilentCFGTemplate fields.
    EXPECT_STREQ("x ${WHO}", a);
    free(a);
    // An empty element such as B is still a present key. An empty layer such as two is still a
    // present key of the component's layers.
    EXPECT_EQ(1, env_exists_internal(&one, "B"));
    EXPECT_EQ(1, env_exists_internal(&c->layers, "two"));
    // The core subdirectory comes from the product's InstallSubdir with ${WHO} expanded. The
    // caller frees the returned text.
    char *sub = rask_core_subdir(s);
    EXPECT_STREQ("/suite_Ann", sub);
    free(sub);
    EXPECT_EQ("yes", get("TSD_INIT_DONE"));
}

TEST_F(ProductTest, PlatformsConditionsAndModes)
{
    /* on x86-64 (the 32-bit side runs under setarch elsewhere); under the
       i386 emulator the machine is 32-bit and takes 32-bit components */
    const bool wide = testutil::machine_is_x86_64();
    // Each case builds one product holding a single component with the given attributes. in_list
    // is whether that component survives the filters under the given mode.
    struct Case {
        const char *mode;
        const char *attrs;
        const char *arch_group;
        bool in_list;
    } cases[] = {
        {"", "platform=\"ALL\"", nullptr, true},
        {"", "platform=\"KORVA64 KA32\"", nullptr, true},
        {"", "platform=\"KA32\"", nullptr, !wide},
        {"", "", nullptr, false},
        {"", "platform=\"KA32\"", "G", true},
        {"", "platform=\"ALL\" condition=\"${FLAG} = on\"", nullptr, false},
        {"", "platform=\"ALL\" condition=\"((\"", nullptr, false},
        {"uninstall", "platform=\"KA32\" condition=\"${FLAG} = on\"", nullptr, true},
    };
    // The cases show what the filters do. A missing platform attribute drops the component. An
    // ArchGroup keeps a KA32 component on either machine. A false or malformed condition drops it
    // without failing the build. In uninstall mode neither the platform nor the condition drops
    // it.
    for (const Case &c : cases) {
        set("RASK_MODE", c.mode);
        std::string group = c.arch_group ? std::string("<ArchGroup>") + c.arch_group + "</ArchGroup>" : "";
        ASSERT_EQ(0, build(std::string("<M><Product id=\"1\" platform=\"ALL\"><Abbr>p</Abbr><Component id=\"1\" ") +
                           c.attrs + "><Abbr>a</Abbr>" + group + "</Component></Product></M>"));
        // The component counts as listed when the product's head component record has a next
        // record.
        EXPECT_EQ(c.in_list, list()->components.next != nullptr) << c.mode << " " << c.attrs;
    }
    set("RASK_MODE", "");
    set("SHARED_INSTALL", "");
    // A product without a platform attribute is still listed when the mode and SHARED_INSTALL are
    // empty.
    ASSERT_EQ(0, build("<M><Product id=\"1\"><Abbr>p</Abbr></Product></M>"));
    EXPECT_NE(nullptr, list()->next);
}

TEST_F(ProductTest, InstallMethod)
{
    // props are set before the build, and method is the INSTALL_MODE it must end with. An
    // INSTALL_MODE set by hand is kept. IS_ROOT is expanded before it is tested. IS_RPM=no
    // overrides root. Without root the method is NONRPM.
    struct Case {
        std::vector<std::pair<const char *, const char *>> props;
        const char *method;
    } cases[] = {
        {{{"INSTALL_MODE", "RPM"}}, "RPM"},
        {{{"IS_ROOT", "yes"}}, "RPM"},
        {{{"IS_ROOT", "${ROOTED}"}, {"ROOTED", "yes"}}, "RPM"},
        {{{"IS_ROOT", "yes"}, {"IS_RPM", "no"}}, "NONRPM"},
        {{{"IS_ROOT", "no"}}, "NONRPM"},
        {{}, "NONRPM"},
    };
    for (const Case &c : cases) {
        // Clears the previous case's properties so that none of them leaks into the next choice.
        reset_properties();
        for (auto &p : c.props)
            set(p.first, p.second);
        ASSERT_EQ(0, build_suite("P 1 solo\n"));
        EXPECT_EQ(c.method, get("INSTALL_MODE"));
    }
}

TEST_F(ProductTest, InstallStateOfTheSuite)
{
    // The cases expect these states. With nothing installed, none of the flags are set. With every
    // component installed and selected, the already-installed, lock and partial flags are all yes.
    // With only some installed, the type is Custom and only the partial flag is yes. In uninstall
    // mode, the nothing-to-uninstall flag is yes only for the selected solo product.
    struct Case {
        const char *mode;
        const char *suite;
        const char *type; /* f full, c custom */
        std::vector<const char *> yes;
        std::vector<const char *> unset;
    } cases[] = {
        {"", "P 1 p\n C 1 a sel\n C 2 b sel\n", "f", {},
         {"RASK_PACKAGE_ALREADY_INSTALLED", "LOCK_INSTALL_DIR", "RASK_PACKAGE_PARTIAL_INSTALL"}},
        {"", "P 1 p\n C 1 a inst sel\n C 2 b inst sel\n", "f",
         {"RASK_PACKAGE_ALREADY_INSTALLED", "LOCK_INSTALL_DIR", "RASK_PACKAGE_PARTIAL_INSTALL"}, {}},
        {"", "P 1 p\n C 1 a inst sel\n C 2 b\n", "c", {"RASK_PACKAGE_PARTIAL_INSTALL"},
         {"RASK_PACKAGE_ALREADY_INSTALLED"}},
        {"uninstall", "P 1 p\n C 1 a\n", "f", {}, {"RASK_NOTHING_TO_UNINSTALL"}},
        {"uninstall", "P 1 solo\n", "f", {}, {"RASK_NOTHING_TO_UNINSTALL"}},
        {"uninstall", "P 1 solo sel\n", "f", {"RASK_NOTHING_TO_UNINSTALL"}, {}},
    };
    for (const Case &c : cases) {
        reset_properties();
        set("tool_selection_full_install_type", "Full");
        set("tool_selection_custom_install_type", "Custom");
        set("RASK_MODE", c.mode);
        // Drops the loaded install records and deletes the database folder, so that the previous
        // case's installs do not count here.
        nonrpm_free_list(s);
        testutil::run({"/bin/rm", "-rf", dir.file("db")});
        ASSERT_EQ(0, build_suite(c.suite)) << c.suite;
        // TSD_INSTALL_TYPE takes the label set just above for full or custom installs.
        EXPECT_EQ(std::string(c.type) == "f" ? "Full" : "Custom", get("TSD_INSTALL_TYPE")) << c.suite;
        for (const char *name : c.yes)
            EXPECT_EQ("yes", get(name)) << name << " " << c.suite;
        for (const char *name : c.unset)
            EXPECT_EQ("<null>", get(name)) << name << " " << c.suite;
    }
}

TEST_F(ProductTest, InstalledComponentGivesTheFolderOfASideBySideInstall)
{
    // Records component a, from package a-1.0.x86_64.rpm, as installed under /opt/x/suite.
    record_installed("a-1.0.x86_64.rpm", "a", "/opt/x/suite");
    ASSERT_EQ(0, build_suite("P 1 p sub=/suite\n C 1 a core\n C 2 b\n"));
    EXPECT_EQ(1, item("a")->installed);
    EXPECT_EQ(0, item("b")->installed);
    // The peer folder comes from where a was recorded. Its parent, /opt/x, becomes the base of the
    // install folder.
    EXPECT_EQ("/opt/x/suite", get("SXS_PEER_DIR"));
    EXPECT_EQ("/suite", get("SXS_PEER_SUBDIR"));
    EXPECT_EQ("/opt/x", get("RASK_INSTALL_DIR_DIRNAME"));
    EXPECT_EQ("/opt/x/suite", get("RASK_INSTALL_DIR"));

    /* a peer in /suite, this suite's core in /suite_2 */
    ASSERT_EQ(0, build_suite("P 1 p sub=/suite_2\n C 1 c core\n"));
    set("SXS_PEER_SUBDIR", "/suite");
    set("SXS_PEER_DIR", "/opt/x/suite");
    // The install folder is the peer's parent plus this suite's own subdirectory: /opt/x with
    // /suite_2 gives /opt/x/suite_2.
    ASSERT_EQ(0, set_rask_install_dir_and_dirname(s));
    EXPECT_EQ("/opt/x", get("RASK_INSTALL_DIR_DIRNAME"));
    EXPECT_EQ("/opt/x/suite_2", get("RASK_INSTALL_DIR"));
    // The subdirectory /suite_2 has a single level.
    EXPECT_EQ(1, rask_install_subdir_levels(s));
}

TEST_F(ProductTest, SubdirectoryLevelsStoredOrTyped)
{
    // Levels are counted as path parts, with leading and trailing slashes ignored. For example
    // /a/b/c/ gives 3 and ab gives 1.
    ASSERT_EQ(0, build_suite("P 1 p\n"));
    struct Case {
        const char *subdir;
        int levels;
    } cases[] = {{"/a/b/c/", 3}, {"/a", 1}, {"ab", 1}, {"/a/b", 2}, {"a/b/c", 3}};
    for (const Case &c : cases) {
        set("RASK_INSTALL_SUBDIR", c.subdir);
        // The levels are stored from RASK_INSTALL_SUBDIR by this call, so it runs before each
        // check.
        ASSERT_EQ(0, set_rask_install_dir_and_dirname(s));
        EXPECT_EQ(c.levels, rask_install_subdir_levels(s)) << c.subdir;
    }
    /* a command line or an answer file gives text, read as a number */
    for (auto typed : {std::make_pair("2", 2), std::make_pair("12", 12), std::make_pair("1234", 1234),
                       std::make_pair("x", 0)}) {
        set("RASK_INSTALL_SUBDIR_LEVELS", typed.first);
        // The typed RASK_INSTALL_SUBDIR_LEVELS is read as a number and wins over the stored value.
        // Text that is not a number gives 0.
        EXPECT_EQ(typed.second, rask_install_subdir_levels(s)) << typed.first;
    }
}

TEST_F(ProductTest, UninstallUsesTheMethodTheInstallRecorded)
{
    std::string base = dir.file("suite");
    mkdir(base.c_str(), 0755);
    mkdir((base + "/uninstall").c_str(), 0755);
    /* a value may hold '=' */
    const std::string db = dir.file("a=b");
    testutil::write_file(base + "/uninstall/uninstall.ini",
                         "INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\nbroken line\n=x\n");
    mkdir((base + "/uninstall/markers").c_str(), 0755);
    // This is the marker file whose presence is expected below.
    testutil::write_file(base + "/uninstall/markers/guid-1", "");
    reset_properties();
    set("RASK_MODE", "uninstall");
    set("IS_ROOT", "yes"); /* alone it would choose rpm */
    set("RASK_INSTALL_DIR", base);
    set("NONRPM_DB_DIR", db);
    // The record is written while NONRPM_DB_DIR points at the database that the ini names.
    record_installed("a-1.0.x86_64.rpm", "a", base);
    /* the run's own value, not the command line's, gives way to the records */
    set("NONRPM_DB_DIR", dir.file("db"));
    ASSERT_EQ(0, build_suite("P 1 p\n C 1 a\n C 2 b\n"));
    // The recorded NONRPM method overrides the choice that IS_ROOT=yes would make.
    EXPECT_EQ("NONRPM", get("INSTALL_MODE"));
    EXPECT_EQ("yes", get("UNINSTALL_INI_ROOT_INSTALLATION"));
    // Each ini key is also kept as an UNINSTALL_INI_ property.
    EXPECT_EQ(db, get("UNINSTALL_INI_NONRPM_DB_DIR"));
    EXPECT_EQ(db, get("NONRPM_DB_DIR"));
    EXPECT_EQ("yes", get("RASK_MARKER_GUID_FILE_EXISTS"));
    EXPECT_EQ(1, item("a")->installed);
    // In uninstall mode the installed component a comes out selected.
    EXPECT_EQ(1, item("a")->selected);
    EXPECT_EQ("<null>", get("RASK_INSTALL_DIR_UNDEFINED"));

    /* without a folder nothing can be read */
    reset_properties();
    set("RASK_MODE", "repair");
    // Without RASK_INSTALL_DIR, no uninstall.ini or marker can be read, so repair marks the folder
    // undefined and the marker absent.
    ASSERT_EQ(0, build_suite("P 1 p\n C 1 z\n"));
    EXPECT_EQ("yes", get("RASK_INSTALL_DIR_UNDEFINED"));
    EXPECT_EQ("no", get("RASK_MARKER_GUID_FILE_EXISTS"));
}

/* Every run on a folder with records takes the database the install
   recorded, and reads that database even when an earlier step read
   another; a folder that the package or an answer file gives gives way
   (one from the command line is refused: the program tests show it). */
TEST_F(ProductTest, LaterRunsUseTheDatabaseTheInstallRecorded)
{
    std::string base = dir.file("suite"), db = dir.file("db"), other = dir.file("other-db");
    mkdir(base.c_str(), 0755);
    mkdir((base + "/uninstall").c_str(), 0755);
    mkdir(other.c_str(), 0755);
    // An empty products database in the other folder lets the earlier read succeed.
    testutil::write_file(other + "/korva_mvb_products.db", "");
    testutil::write_file(base + "/uninstall/uninstall.ini",
                         "INSTALL_MODE=NONRPM\nROOT_INSTALLATION=no\nNONRPM_DB_DIR=" + db + "\n");
    record_installed("a-1.0.x86_64.rpm", "a", base);
    // Each case's given properties are the package's or an answer file's; db is the database
    // expected after the build.
    struct Case {
        const char *mode;
        std::vector<std::pair<const char *, std::string>> given;
        std::string db;
    } cases[] = {
        {"uninstall", {}, db},
        {"modify", {}, db},
        {"repair", {{"INSTALL_MODE", "NONRPM"}}, db},
        {"repair", {{"NONRPM_DB_DIR", other}}, db},
        {"install", {{"NONRPM_DB_DIR", other}}, db},
    };
    for (const Case &c : cases) {
        /* an earlier step (the coexistence rules) read another database */
        reset();
        set("NONRPM_DB_DIR", other);
        // This loads the other database before the run, so the build has to switch away from it.
        ASSERT_EQ(0, nonrpm_get_list(s));
        reset();
        set("MEDIA_CONFIG_FILE", dir.file("media.xml"));
        set("RASK_MODE", c.mode);
        set("RASK_INSTALL_DIR", base);
        for (auto &g : c.given)
            set(g.first, g.second);
        // The previous case's list is released before a fresh media.xml is written and read.
        release();
        testutil::write_file(dir.file("media.xml"),
                             producttest::suite_xml(producttest::parse_suite("P 1 p\n C 1 a\n")));
        // In every mode, the recorded database, the NONRPM method and the installed state of a are
        // expected, even where NONRPM_DB_DIR was given.
        ASSERT_EQ(0, rask_init_products_list(s)) << c.mode;
        EXPECT_EQ(c.db, get("NONRPM_DB_DIR")) << c.mode;
        EXPECT_EQ("NONRPM", get("INSTALL_MODE")) << c.mode;
        EXPECT_EQ(1, item("a")->installed) << c.mode;
    }
}

TEST_F(ProductTest, MediaConfigurationFromThePackageStore)
{
    // The media configuration is stored as an entry of the _internal_ component inside a package
    // store built in memory.
    testutil::RawEntry e;
    e.component = "_internal_";
    e.name = "media.xml";
    e.content = "<M><Name>From the store</Name></M>";
    std::string path = dir.file("store");
    testutil::write_file(path, testutil::build_store({e}));
    // The store's header must be read into s->cab before the plain name media.xml can be resolved
    // as an entry of the store.
    ASSERT_EQ(0, store_read_header(s, &s->cab, path.c_str()));
    set("MEDIA_CONFIG_FILE", "media.xml");
    EXPECT_EQ(0, rask_init_products_list(s));
    EXPECT_EQ("From the store", get("SUITE_NAME"));
    store_free(&s->cab);
}

// Gives depth nested n elements: depth 2 gives <n><n></n></n>.
std::string nested(int depth)
{
    std::string x;
    for (int i = 0; i < depth; ++i)
        x += "<n>";
    for (int i = 0; i < depth; ++i)
        x += "</n>";
    return x;
}

// Each of l1 to l9 refers ten times to the level below, so &l9; would expand to 10^9 copies of
// l0's text.
std::string laughs()
{
    std::string x = "<?xml version=\"1.0\"?><!DOCTYPE M [<!ENTITY l0 \"laughing out loud\">";
    for (int i = 1; i < 10; ++i) {
        x += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            x += "&l" + std::to_string(i - 1) + ";";
        x += "\">";
    }
    return x + "]><M><Name>&l9;</Name></M>";
}

/* One large entity used often: more text than the reader takes. */
std::string wide_entity()
{
    std::string x = "<!DOCTYPE M [<!ENTITY e \"" + std::string(700000, 'a') + "\">]>\n<M><Name>";
    for (int i = 0; i < 100; ++i)
        x += "&e;";
    return x + "\n</Name></M>";
}

// Gives n products with ids 1 to n and abbreviations p1 to pn, each for every platform.
std::string many_products(int n)
{
    std::string x = "<M>";
    for (int i = 1; i <= n; ++i)
        x += "<Product id=\"" + std::to_string(i) + "\" platform=\"ALL\"><Abbr>p" + std::to_string(i) +
             "</Abbr></Product>";
    return x + "</M>";
}

TEST_F(ProductTest, HostileMediaConfigurations)
{
    struct Case {
        const char *name;
        // result is the return code expected from rask_init_products_list. log holds texts that
        // must each appear in the log.
        std::string content; /* "<absent>": no file */
        int result;
        std::vector<std::string> log;
    } cases[] = {
        {"absent", "<absent>", -1, {"rask_init_products_list: can not open file "}},
        {"empty", "", -1, {"rask_init_products_list: can not read content of the "}},
        {"not xml", "this is not a document", -1,
         {"rask_init_products_list: can't load the tsd config data", "media.xml: line 1: "}},
        {"truncated", "<M><Product id=\"1\"><Name>x</Na", -1, {"media.xml: line 1: "}},
        {"product without id", "<M>\n<Product platform=\"ALL\"/></M>", -1,
         {"media.xml: line 2: Product without an id attribute"}},
        {"component without id", "<M><Product id=\"1\" platform=\"ALL\">\n\n<Component/></Product></M>", -1,
         {"media.xml: line 3: Component without an id attribute"}},
        {"unknown dependency ids",
         "<M><Product id=\"1\" platform=\"ALL\"><Component id=\"1\" platform=\"ALL\" depend=\"77.1;1.99|x.y;;|\">"
         "<Abbr>a</Abbr></Component></Product></M>",
         0,
         {"parse_dependency_string: can not find product with id 77.",
          "parse_dependency_string: can not find component with id 99 for product with id 1."}},
        {"huge numbers",
         "<M><Product id=\"99999999999999999999\" platform=\"ALL\" mandatory=\"-99999999999\">"
         "<Component id=\"1\" platform=\"ALL\"><Data>4294967296</Data><Abbr>a</Abbr></Component></Product></M>",
         0, {}},
        {"many products", many_products(20000), 0, {}},
        {"deep nesting", "<M>" + nested(5000) + "</M>", -1, {"rask_init_products_list: can't load the tsd config data"}},
        {"nested entities", laughs(), -1, {"rask_init_products_list: can't load the tsd config data"}},
        {"wide entity", wide_entity(), -1, {"media.xml: line 2: the text of the document is larger than 64 MiB"}},
        {"entity in an attribute",
         "<!DOCTYPE M [<!ENTITY e \"7\">]><M><Product id=\"&e;\" platform=\"ALL\"><Abbr>p</Abbr></Product></M>", 0,
         {}},
    };
    for (const Case &c : cases) {
        // Releasing the previous list and deleting media.xml ensures the absent case really has no
        // file.
        release();
        testutil::run({"/bin/rm", "-f", dir.file("media.xml")});
        if (c.content != "<absent>")
            testutil::write_file(dir.file("media.xml"), c.content);
        EXPECT_EQ(c.result, rask_init_products_list(s)) << c.name;
        std::string text = log();
        for (const std::string &line : c.log)
            EXPECT_NE(std::string::npos, text.find(line)) << c.name << ": " << line;
    }
    /* what the good ones gave */
    release();
    testutil::write_file(dir.file("media.xml"), many_products(20000));
    ASSERT_EQ(0, rask_init_products_list(s));
    int n = 0;
    FOR_PRODUCTS (p, list())
        ++n;
    // All 20000 products are kept.
    EXPECT_EQ(20000, n);
    // Index 7 is the huge numbers case. Out-of-range numbers are clamped: the product id to
    // INT32_MAX, the mandatory value to INT32_MIN and the Data value to INT32_MAX.
    ASSERT_EQ(0, build(cases[7].content));
    EXPECT_EQ(INT32_MAX, list()->dep_id);
    EXPECT_EQ(INT32_MIN, list()->mandatory);
    EXPECT_EQ(INT32_MAX, list()->components.data);

    set("MEDIA_CONFIG_FILE", "");
    // After the property is emptied and then given a null value, the init finds no file name and
    // fails with -1.
    env_set(s, "MEDIA_CONFIG_FILE", nullptr, -1);
    EXPECT_EQ(-1, rask_init_products_list(s));
    EXPECT_NE(std::string::npos, log().find("rask_init_products_list: media config file variable doesn't set!"));
}

} // namespace

namespace {

/* An online installer lists what its package description offers, with the
   bytes still to fetch; a description that does not parse stops the build. */
TEST_F(ProductTest, OnlineInstallerTakesItsPackageDescription)
{
    std::string pkg = dir.file("pkg");
    mkdir(pkg.c_str(), 0755);
    mkdir((pkg + "/x").c_str(), 0755);
    set("ONLINE_INSTALLER_MODE", "1");
    set("PACKAGE_DIR", pkg);
    set("download_url", "http://127.0.0.1:9/suite");
    // b's file is already in the package folder, and its checksum below is computed from that
    // file, so the two match.
    testutil::write_file(pkg + "/x/b-1.0.x86_64.rpm", "already here");
    testutil::write_file(pkg + "/product.xml",
                         "<root><file name=\"p1-1.0.x86_64.rpm\" path=\"x\" cksum=\"1\" size=\"1\" perm=\"644\"/>"
                         "<file name=\"a-1.0.x86_64.rpm\" path=\"x\" cksum=\"1\" size=\"1234\" perm=\"644\"/>"
                         "<file name=\"b-1.0.x86_64.rpm\" path=\"x\" cksum=\"" +
                             testutil::run({"/bin/sh", "-c", "cksum < " + pkg + "/x/b-1.0.x86_64.rpm | cut -d' ' -f1 | tr -d '\\n'"}).out +
                             "\" size=\"12\" perm=\"644\"/></root>");
    // Component c has no file in product.xml.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a sel\n C 2 b sel\n C 3 c sel\n"));
    // c is not among the selected components, so only components described by the package stay
    // selected.
    EXPECT_EQ("a b", selected());
    // a still needs its full 1234 bytes.
    EXPECT_EQ(1234, item("a")->rpm_size);
    EXPECT_EQ(0, item("b")->rpm_size); /* downloaded whole already */
    ASSERT_NE(nullptr, s->package_description);
    // The description's base URL is taken from download_url.
    EXPECT_STREQ("http://127.0.0.1:9/suite", s->package_description->base_URL);

    // An entry whose name climbs out with .. and has no checksum or size makes the build return
    // -1.
    testutil::write_file(pkg + "/product.xml", "<root><file name=\"../out\" path=\"x\"/></root>");
    EXPECT_EQ(-1, build_suite("P 1 p1\n C 1 a sel\n"));
}

} // namespace
