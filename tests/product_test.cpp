/*
 * Tests for the product module, run on bundles placed straight into the session database as a
 * plug-in would hold them. The tests cover entry lookups, the choice of install mode (new install,
 * overinstall, layer install or block), taking the install folder and components from a layer
 * bundle, regex queries over products, the item check and the coexistence status. The fixture
 * allocates an array of DB_MAX_BUNDLES zeroed bundles. add() fills its slots in order, and
 * set_identity() copies only the PRODUCT_ entries into the session, which is the identity the code
 * compares bundles against. Results are read back as session variables through get() and from the
 * log.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "db.h"
#include "hostile_patterns.h"
#include "product.h"
#include "session_fixture.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Identity of the test product and two entries a bundle also records; tests derive variants of it
// with with().
const Entries kSuite = {{"PRODUCT_NAME", "Suite"},       {"PRODUCT_FAMILY", "Tools"}, {"PRODUCT_PID", "P-7"},
                        {"PRODUCT_VERSION", "2.1"},      {"PRODUCT_PATCH_LEVEL", "3"},
                        {"installdir", "/opt/suite"},    {"DB_COMPONENTS", ";core;docs"}};

/* Bundles in memory, as a plug-in that opened the database holds them. */
struct Product : testutil::SessionTest {
    void SetUp() override
    {
        SessionTest::SetUp();
        // calloc leaves every same_product and coex field at 0, which later expectations rely on;
        // TearDown hands the array to db_release.
        s->db.bundles = static_cast<bundle_t *>(calloc(DB_MAX_BUNDLES, sizeof(bundle_t)));
        // -1 means no bundle yet, because add() pre-increments, so the first bundle lands at index
        // 0.
        s->db.num = -1;
    }
    void TearDown() override
    {
        db_release(&s->db);
        SessionTest::TearDown();
    }
    int add(int64_t type, const Entries &entries)
    {
        // After the increment, num is the index of the bundle just added, which add() returns.
        bundle_t *b = &s->db.bundles[++s->db.num];
        EXPECT_EQ(0, db_bundle_init(b));
        b->type = type;
        for (const auto &e : entries)
            EXPECT_TRUE(db_bundle_append(b, e.first.c_str(), e.second.c_str(), (int)e.second.size()));
        return s->db.num;
    }
    void set_identity(const Entries &entries)
    {
        // rfind with position 0 is a starts-with test, so installdir and DB_COMPONENTS stay out of
        // the session and can only come from a bundle.
        for (const auto &e : entries)
            if (e.first.rfind("PRODUCT_", 0) == 0)
                env_set_string(s, e.first.c_str(), e.second.c_str());
    }
    // base is taken by value, so the caller gets a copy: the first entry with that name gets the
    // new value in place and keeps its position, and an absent name is appended.
    static Entries with(Entries base, const std::string &name, const std::string &value)
    {
        for (auto &e : base)
            if (e.first == name) {
                e.second = value;
                return base;
            }
        base.push_back({name, value});
        return base;
    }
};

TEST_F(Product, EntryLookups)
{
    int i = add(DB_BUNDLE_PRODUCT, kSuite);
    bundle_t *b = &s->db.bundles[i];
    // A null value with length -1 gives an entry that exists but has no value.
    ASSERT_TRUE(db_bundle_append(b, "EMPTY", nullptr, -1));
    // Each getter returns a heap string the caller frees, or null: for an entry without a value,
    // for a name in the wrong case ("product_name"), or for a null bundle.
    struct {
        char *got;
        const char *want;
    } cases[] = {{product_get_name(b), "Suite"},
                 {product_get_version(b), "2.1"},
                 {product_get_property(b, "installdir"), "/opt/suite"},
                 {product_get_property(b, "EMPTY"), nullptr},
                 {product_get_property(b, "product_name"), nullptr},
                 {product_get_name(nullptr), nullptr}};
    for (auto &c : cases) {
        if (c.want)
            EXPECT_STREQ(c.want, c.got);
        else
            EXPECT_EQ(nullptr, c.got);
        // free(nullptr) does nothing, so the null cases are freed the same way as the others.
        free(c.got);
    }
    // 1 only for an exact value match; a prefix ("P-"), an entry without a value or a null name
    // give 0; a null value or a null bundle give -1.
    EXPECT_EQ(1, product_find(b, "PRODUCT_PID", "P-7"));
    EXPECT_EQ(0, product_find(b, "PRODUCT_PID", "P-"));
    EXPECT_EQ(0, product_find(b, "EMPTY", ""));
    EXPECT_EQ(0, product_find(b, nullptr, "P-7"));
    EXPECT_EQ(-1, product_find(b, "PRODUCT_PID", nullptr));
    EXPECT_EQ(-1, product_find(nullptr, "PRODUCT_PID", "P-7"));
}

TEST_F(Product, LegacyModeWithoutBundlesIsANewInstall)
{
    // With num still -1 there is nothing installed, so the run is a plain install at layer level
    // 0.
    ASSERT_EQ(0, product_set_legacy_mode(s));
    EXPECT_EQ("INSTALL", get("MODE"));
    EXPECT_EQ("0", get("LAYER_LEVEL"));
}

TEST_F(Product, LegacyModeFindsTheSameProduct)
{
    // Header at 0, a product with another name at 1, the matching product at 2; only index 2 may
    // be marked.
    add(DB_BUNDLE_HEADER, {{"DB_VERSION", "1.0.0"}});
    add(DB_BUNDLE_PRODUCT, with(kSuite, "PRODUCT_NAME", "Other"));
    int same = add(DB_BUNDLE_PRODUCT, kSuite);
    set_identity(kSuite);
    // With PRODUCT_TYPE unset, product_set_mode takes the legacy path, as the "Legacy" type does
    // in ModeByProductType.
    ASSERT_EQ(0, product_set_mode(s));
    EXPECT_EQ("OVERINSTALL", get("MODE"));
    EXPECT_EQ(1, s->db.bundles[same].same_product);
    EXPECT_EQ(0, s->db.bundles[1].same_product);

    /* the bundle of this product now answers the recorded properties */
    char *components = db_get_product_property(s, "DB_COMPONENTS");
    EXPECT_STREQ(";core;docs", components);
    free(components);
}

TEST_F(Product, ADifferentPatchLevelGoesOnToTheLayers)
{
    // Only the patch level differs, and that is enough to make the product not the same one; with
    // LAYERS unset, the layer step then fails and MODE stays INSTALL.
    add(DB_BUNDLE_PRODUCT, with(kSuite, "PRODUCT_PATCH_LEVEL", "4"));
    set_identity(kSuite);
    env_set_string(s, "LAYER_LEVEL", "2");
    EXPECT_EQ(-1, product_set_legacy_mode(s));
    EXPECT_EQ("INSTALL", get("MODE"));
    EXPECT_EQ(0, s->db.bundles[0].same_product);
    EXPECT_NE(std::string::npos, log().find("product_set_layer_mode: layer is not defined"));
}

TEST_F(Product, LegacyModeWithoutIdentityEndsTheRun)
{
    add(DB_BUNDLE_PRODUCT, kSuite);
    // A bundle exists but the session holds no PRODUCT_ identity: the process exits with code 1
    // and prints the message, so EXPECT_EXIT runs the call in a child process.
    EXPECT_EXIT(product_set_legacy_mode(s), ::testing::ExitedWithCode(1), "Package is not valid.");
}

TEST_F(Product, LayerDecisions)
{
    // Entries are separated by ';' and their fields by ':' as name:family:pid:version; "Broken"
    // has two fields only and "Addon" has a fifth, yet "the highest wins" case matches an Addon
    // bundle.
    const std::string layers = "Base:Tools:B-1:1.0;Broken:Tools;Addon:Tools:A-1:1.0:extra";
    // Bundle 0 is always the unrelated product, so the first installed layer is bundle 1. Per the
    // cases, the highest installed level picks the bundle and the first one wins a tie; a bundle
    // without a level counts as 1; a level above ours blocks the install; an equal level is
    // allowed.
    const struct {
        const char *name;
        const char *my_level;
        std::vector<const char *> installed; /* LAYER_LEVEL of matching bundles; "" none */
        const char *mode;
        int bundle;                           /* expected LAYER_BUNDLE_ID, -1 unset */
    } cases[] = {
        {"lower layer installed", "2", {"1"}, "INSTALL_LAYER", 1},
        {"higher layer installed", "1", {"3"}, "INSTALL_BLOCK_LAYER", -1},
        {"equal levels", "2", {"2"}, "INSTALL_LAYER", 1},
        {"two of the highest keep the first", "5", {"3", "3"}, "INSTALL_LAYER", 1},
        {"no level entry counts as 1", "1", {""}, "INSTALL_LAYER", 1},
        {"the highest wins", "9", {"2", "4", "3"}, "INSTALL_LAYER", 2},
    };
    for (const auto &c : cases) {
        reset();
        // Each case starts from a fresh, zeroed bundle array, so same_product marks and
        // LAYER_LEVEL entries from the last case cannot leak in.
        db_release(&s->db);
        s->db.bundles = static_cast<bundle_t *>(calloc(DB_MAX_BUNDLES, sizeof(bundle_t)));
        add(DB_BUNDLE_PRODUCT, {{"PRODUCT_NAME", "Unrelated"}});
        for (size_t k = 0; k < c.installed.size(); ++k) {
            // Even k gives a Base bundle (B-1) and odd k an Addon bundle (A-1), matching the first
            // and third LAYERS entries.
            Entries e = {{"PRODUCT_NAME", k % 2 ? "Addon" : "Base"}, {"PRODUCT_FAMILY", "Tools"},
                         {"PRODUCT_PID", k % 2 ? "A-1" : "B-1"}, {"PRODUCT_VERSION", "1.0"}};
            // An empty string in the case table means the bundle gets no LAYER_LEVEL entry at all.
            if (*c.installed[k])
                e.push_back({"LAYER_LEVEL", c.installed[k]});
            add(DB_BUNDLE_PRODUCT, e);
        }
        env_set_string(s, "LAYER_LEVEL", c.my_level);
        env_set_string(s, "LAYERS", layers.c_str());
        env_set_string(s, "MODE", "INSTALL");
        ASSERT_EQ(0, product_set_layer_mode(s)) << c.name;
        EXPECT_EQ(c.mode, get("MODE")) << c.name;
        // kNull is what get() returns for a variable that is not set, as in the blocking case.
        EXPECT_EQ(c.bundle < 0 ? kNull : std::to_string(c.bundle), get("LAYER_BUNDLE_ID")) << c.name;
    }
    // At least one of the runs above must have logged a missing product pid.
    EXPECT_NE(std::string::npos, log().find("product_set_layer_mode: can not find product pid"));

    reset();
    env_set_string(s, "LAYER_LEVEL", "1");
    env_set_string(s, "LAYERS", "Nothing:Like:This:1");
    env_set_string(s, "MODE", "INSTALL");
    // When no bundle matches any layer entry, the call still succeeds and MODE is left as it was.
    EXPECT_EQ(0, product_set_layer_mode(s));
    EXPECT_EQ("INSTALL", get("MODE"));
    reset();
    // After reset(), LAYER_LEVEL and LAYERS are unset and the call fails.
    EXPECT_EQ(-1, product_set_layer_mode(s));
}

TEST_F(Product, ModeByProductType)
{
    add(DB_BUNDLE_PRODUCT, kSuite);
    set_identity(kSuite);
    // The type is compared without regard to case. A patch leaves MODE unset, "Legacy" takes the
    // legacy path, and "layer" is rejected as unknown with -1.
    env_set_string(s, "PRODUCT_TYPE", "pAtCh");
    EXPECT_EQ(0, product_set_mode(s));
    EXPECT_EQ(kNull, get("MODE"));
    env_set_string(s, "PRODUCT_TYPE", "Legacy");
    EXPECT_EQ(0, product_set_mode(s));
    EXPECT_EQ("OVERINSTALL", get("MODE"));
    env_set_string(s, "PRODUCT_TYPE", "layer");
    EXPECT_EQ(-1, product_set_mode(s));
    EXPECT_NE(std::string::npos, log().find("product_set_mode: unknown type of the product: layer"));
}

TEST_F(Product, AdjustLayerTakesFolderAndComponentsFromTheBundle)
{
    // Bundle 0 gives its component list through COMPONENTS, bundle 1 through DB_COMPONENTS, and
    // bundle 2 has neither.
    add(DB_BUNDLE_PRODUCT, {{"installdir", "/opt/base"}, {"COMPONENTS", "core;extras"}});
    add(DB_BUNDLE_PRODUCT, {{"installdir", "/opt/prod"}, {"DB_COMPONENTS", ";core"}});
    add(DB_BUNDLE_PRODUCT, {{"installdir", "/opt/none"}});
    const struct {
        const char *id;
        int rc;
        const char *installdir;
        const char *components;
    } cases[] = {
        {"0", 0, "/opt/base", "core;extras"}, {"1", 0, "/opt/prod", ";core"}, {"2", -1, nullptr, nullptr},
        {"3", -1, nullptr, nullptr},          {"x", -1, nullptr, nullptr},    {"-1", -1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        reset();
        env_set_string(s, "LAYER_BUNDLE_ID", c.id);
        EXPECT_EQ(c.rc, product_adjust_layer(s)) << c.id;
        EXPECT_EQ(c.installdir ? c.installdir : kNull, get("installdir")) << c.id;
        EXPECT_EQ(c.components ? c.components : kNull, get("COMPONENTS")) << c.id;
    }
}

TEST_F(Product, QueryShowsOnlyProductsMatchingEveryQuery)
{
    add(DB_BUNDLE_HEADER, {{"DB_VERSION", "1.0.0"}});
    add(DB_BUNDLE_PRODUCT, {{"PRODUCT_NAME", "Suite Pro"}, {"PRODUCT_VERSION", "2.4"}, {"installdir", "/opt/p"}});
    add(DB_BUNDLE_PRODUCT, {{"PRODUCT_NAME", "Suite Lite"}, {"PRODUCT_VERSION", "1.9"}});
    add(DB_BUNDLE_PRODUCT, {{"PRODUCT_NAME", "Suite Old"}});
    add(DB_BUNDLE_PRODUCT, {{"PRODUCT_NAME", "Other"}, {"PRODUCT_VERSION", "2.0"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, product_show_query(s));
    // Without any query_ variable nothing is printed, not even the header bundle.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // Each query_ variable names an entry and holds a regex. A product is shown only if every one
    // matches: Lite fails the version, Old has no version, and Other fails the name.
    env_set_string(s, "query_PRODUCT_NAME", "^Suite");
    env_set_string(s, "query_PRODUCT_VERSION", "^2\\.");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, product_show_query(s));
    std::string out = testing::internal::GetCapturedStdout();
    // One block per shown product: 65 dashes, then labelled lines, with an absent entry printed as
    // an empty value.
    EXPECT_EQ(std::string(65, '-') +
                  "\nPRODUCT     : Suite Pro\nVERSION     : 2.4\nPACKAGE ID  : \nFAMILY      : \n"
                  "INSTALLDIR  : /opt/p\nDESCRIPTION : \n",
              out);

    env_set_string(s, "query_PRODUCT_PID", "(");
    // A pattern that does not compile is logged, and the call still returns 0.
    EXPECT_EQ(0, product_show_query(s));
    EXPECT_NE(std::string::npos, log().find("product_show_query: ( is not a valid regular expression"));
}

TEST_F(Product, CheckSearchesTheThirdFieldOfEachItem)
{
    // Only the third field of each item is searched, and an item whose third field is null is
    // passed over.
    std::vector<product_check_item_t> items = {
        {nullptr, nullptr, const_cast<char *>("alpha")},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, const_cast<char *>("gamma-2")},
    };
    // The first field is the index of the last item, so 2 covers all three items, 0 covers one,
    // and -1 covers none.
    product_check_list_t list = {2, items.data()};
    EXPECT_EQ(1, product_check(&list, 2, "^gam.*[0-9]$"));
    EXPECT_EQ(0, product_check(&list, 2, "^delta"));
    // A pattern that does not compile counts as no match (0), not as an error; only a null list or
    // a null pattern gives -1.
    EXPECT_EQ(0, product_check(&list, 2, "(["));
    product_check_list_t none = {-1, nullptr};
    EXPECT_EQ(0, product_check(&none, 0, "x"));
    EXPECT_EQ(-1, product_check(nullptr, 0, "x"));
    EXPECT_EQ(-1, product_check(&list, 0, nullptr));
}

/* Query and check patterns cannot hang: the slow ones match at once, the
   refused ones are invalid patterns, with a line naming them. */
TEST_F(Product, PatternsCannotHang)
{
    add(DB_BUNDLE_PRODUCT, {{"PRODUCT_NAME", "Suite Pro"}, {"PRODUCT_VERSION", "2.4"}});
    std::vector<product_check_item_t> items = {{nullptr, nullptr, const_cast<char *>("alpha")}};
    product_check_list_t list = {0, items.data()};
    for (const std::string &p : testutil::slow_patterns()) {
        EXPECT_EQ(1, product_check(&list, 0, p.c_str())) << p;
        env_set_string(s, "query_PRODUCT_NAME", p.c_str());
        // The mark is cleared before each query, so seeing it set to 1 afterwards proves this
        // query marked the product it showed.
        s->db.bundles[0].same_product = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, product_show_query(s));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Suite Pro")) << p;
        EXPECT_EQ(1, s->db.bundles[0].same_product) << p;
    }
    // Refused patterns fail to compile in both functions, and each failure leaves a log line
    // naming the pattern.
    for (const std::string &p : testutil::refused_patterns()) {
        EXPECT_EQ(0, product_check(&list, 0, p.c_str())) << p;
        EXPECT_NE(std::string::npos, log().find("product_check: pattert " + p + " is not valid regex")) << p;
        env_set_string(s, "query_PRODUCT_NAME", p.c_str());
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, product_show_query(s));
        testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log().find("product_show_query: " + p + " is not a valid regular expression"))
            << p;
    }
}

TEST_F(Product, CoexistenceStatusOfProductBundles)
{
    // product_get_list sets coex.status to 1 on the product bundle only; product_read_bundle then
    // sets it on the empty bundle as well, and a null bundle fails with -1.
    add(DB_BUNDLE_HEADER, {});
    add(DB_BUNDLE_PRODUCT, kSuite);
    add(DB_BUNDLE_EMPTY, {});
    ASSERT_EQ(0, product_get_list(s));
    EXPECT_EQ(0, s->db.bundles[0].coex.status);
    EXPECT_EQ(1, s->db.bundles[1].coex.status);
    EXPECT_EQ(0, s->db.bundles[2].coex.status);
    EXPECT_EQ(0, product_read_bundle(&s->db.bundles[2]));
    EXPECT_EQ(1, s->db.bundles[2].coex.status);
    EXPECT_EQ(-1, product_read_bundle(nullptr));
}

} // namespace
