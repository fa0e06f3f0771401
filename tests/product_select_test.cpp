/* Selection scenarios: a suite and its installed state in, a sequence of
   choices, the selected set and the messages out. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product.h"
#include "product_fixture.h"

namespace {

using producttest::ProductTest;

// suite is the text build_suite reads: "P id abbr" lines and " C id abbr" lines, with words such
// as sel, inst, mand, invis, missing, arch= and dep=product.component[|...] as the scenarios use
// them.
struct Scenario {
    const char *name;
    const char *suite;
    std::vector<std::string> props; /* NAME=value, before the list is built */
    // Steps run in order through Selection::step, in the notation described above the class.
    std::vector<std::string> steps;
    // This is compared with selected(): the abbrs separated by single spaces, or "" when nothing
    // is selected.
    const char *selected;
    const char *dep_info;           /* null: not checked */
    std::vector<std::string> log;   /* lines the log must hold */
};

/* Steps: +abbr / -abbr select or unselect a component; "product+ abbr" and
   "product- abbr" switch a whole product; fix, invisible, reindex, chosen,
   all, skip; "set NAME=value". */
class Selection : public ProductTest, public ::testing::WithParamInterface<Scenario> {
  protected:
    // The parameter s hides the fixture member s, so the fixture's state is always reached as
    // this->s.
    void step(const std::string &s)
    {
        product_t *products = list();
        if (s[0] == '+' || s[0] == '-') {
            // A component is addressed by its abbr. The call takes the dyn_ids of its product and
            // of the component, with 1 to select and 0 to unselect.
            component_t *c = item(s.substr(1));
            select_unselect_component(this->s, products, c->owner->dyn_id, c->dyn_id, s[0] == '+' ? 1 : 0);
        } else if (s.rfind("product", 0) == 0) {
            // In "product+ p1", s[7] is the sign and substr(9) skips the nine characters of
            // "product+ ".
            product_t *p = product(s.substr(9));
            set_product_to_install_uninstall(this->s, products, p->dyn_id, s[7] == '+' ? 1 : 0);
        } else if (s == "fix") {
            fix_dependencies(this->s, products);
        } else if (s == "invisible") {
            unselect_invisible_until_stable(this->s, products);
        } else if (s == "reindex") {
            // An ASSERT in this void helper only returns from step. The test body checks
            // HasFatalFailure after each step to stop the scenario.
            ASSERT_EQ(0, rask_reindex_products_list(this->s));
        } else if (s == "chosen") {
            ASSERT_EQ(0, rask_select_chosen_products(this->s));
        } else if (s == "all") {
            ASSERT_EQ(0, rask_select_all_available_products(this->s));
        } else if (s == "skip") {
            ASSERT_EQ(0, rask_remove_skip_products(this->s));
        } else if (s.rfind("set ", 0) == 0) {
            // For "set A=b", substr(4, eq - 4) is the name after "set " and the rest after '=' is
            // the value.
            size_t eq = s.find('=');
            set(s.substr(4, eq - 4), s.substr(eq + 1));
        } else {
            // An unknown step fails fatally, so a typo in the table stops its scenario instead of
            // being ignored.
            FAIL() << "unknown step " << s;
        }
    }
};

TEST_P(Selection, Scenario)
{
    const Scenario &sc = GetParam();
    // Properties are set before build_suite, so PRODUCTS_TO_SKIP, RASK_MODE and the others are
    // already in place while the list is built.
    for (const std::string &p : sc.props) {
        size_t eq = p.find('=');
        set(p.substr(0, eq), p.substr(eq + 1));
    }
    ASSERT_EQ(0, build_suite(sc.suite));
    // DEP_INFO is cleared only where it is checked, so the expected text holds just what the steps
    // added.
    if (sc.dep_info)
        set("DEP_INFO", "");
    for (const std::string &st : sc.steps) {
        step(st);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(sc.selected, selected());
    if (sc.dep_info) {
        EXPECT_EQ(sc.dep_info, get("DEP_INFO"));
    }
    std::string text = log();
    // Each expected line only has to appear somewhere in the log, as a substring.
    for (const std::string &line : sc.log)
        EXPECT_NE(std::string::npos, text.find(line)) << line;
}

// A dep block with several alternatives is met when one of them is selected. Otherwise every
// alternative is pulled in, as in "a b c", and DEP_INFO lists them one per line.
const Scenario kScenarios[] = {
    {"DependencyAcrossProducts", "P 1 p1\n C 1 a dep=2.1\n P 2 p2\n C 1 b\n", {}, {"+a"}, "a b", "b\n",
     {"select_unselect_component: failed dependence for 'a' to 'b' (1) of product 'p2' (2)"}},
    {"EveryAlternativeOfAnUnsatisfiedBlock", "P 1 p1\n C 1 a dep=2.1|2.2\n P 2 p2\n C 1 b\n C 2 c\n", {}, {"+a"},
     "a b c", "c\nb\n", {}},
    {"SatisfiedBlockPullsNothing", "P 1 p1\n C 1 a dep=2.1|2.2\n P 2 p2\n C 1 b\n C 2 c sel\n", {}, {"+a"}, "a c",
     "", {}},
    {"UnselectingDropsDependents", "P 1 p1\n C 1 a sel dep=2.1\n P 2 p2\n C 1 b sel\n", {}, {"-b"}, "", "a\n",
     {"select_unselect_component: failed dependence for b to a"}},
    {"AnotherAlternativeKeepsTheDependent", "P 1 p1\n C 1 a sel dep=2.1|2.2\n P 2 p2\n C 1 b sel\n C 2 c sel\n", {},
     {"-b"}, "a c", "", {}},
    {"MandatoryFollowsInInstallMode", "P 1 p1\n C 1 a\n C 2 m mand\n", {}, {"+a"}, "a m", "", {}},
    {"MandatoryIsNotUnselected", "P 1 p1\n C 1 m mand sel\n", {}, {"-m"}, "m", "",
     {"select_unselect_component: component 'm' is mandatory. Can not unselect it."}},
    {"InvisibleUnusedIsDropped", "P 1 p1\n C 1 a sel\n C 2 i sel invis\n", {}, {"invisible"}, "a", nullptr,
     {"unselect_invisible_non_mandatory_components_if_necessary: unselect invisible not used component i"}},
    {"InvisibleStillNeededStays", "P 1 p1\n C 1 a sel dep=1.2\n C 2 i sel invis\n", {}, {"invisible"}, "a i",
     nullptr, {}},
    {"InvisibleGoesWithItsUser", "P 1 p1\n C 1 a sel dep=1.2\n C 2 i sel invis\n", {}, {"-a", "invisible"}, "",
     nullptr, {}},
    {"InvisibleDependencyIsNotShownInDepInfo", "P 1 p1\n C 1 a dep=1.2\n C 2 i invis\n", {}, {"+a"}, "a i", "", {}},
    {"SkippedComponentIsNotPulledIn", "P 1 p1\n C 1 a dep=2.1\n P 2 p2\n C 1 b\n", {"PRODUCTS_TO_SKIP=b"},
     {"+a"}, "a", "", {"is_skipped: component b is skipped because is in the skiplist"}},
    {"SkipListNamesWholeEntries", "P 1 p1\n C 1 b sel\n C 2 c sel\n", {"PRODUCTS_TO_SKIP=abc;c"}, {"chosen"}, "b",
     nullptr, {}},
    {"SkipListSeparatedByBlanks", "P 1 p1\n C 1 b sel\n C 2 c sel\n C 3 d sel\n", {"PRODUCTS_TO_SKIP= b\tc ;x"},
     {"chosen"}, "d", nullptr, {}},
    {"SkipListIgnoredOnceCoexistenceIsDone", "P 1 p1\n C 1 b sel\n", {"PRODUCTS_TO_SKIP=b", "COEX_DONE=yes"},
     {"chosen"}, "b", nullptr, {}},
    {"DependencyCycleEnds", "P 1 p1\n C 1 a dep=1.2\n C 2 b dep=1.1\n", {}, {"+a", "-b"}, "", nullptr, {}},
    {"ComponentWithoutItsRpm", "P 1 p1\n C 1 a\n C 2 x missing\n", {}, {"+x"}, "", nullptr,
     {"is_skipped: component x is skipped because RPM", "select_unselect_component: component 'x' is skipped"}},
    {"DependencyWithoutItsRpm", "P 1 p1\n C 1 a dep=1.2\n C 2 x missing\n", {}, {"+a"}, "a", "", {}},
    {"ComponentsListWithDefaults", "P 1 p1\n C 1 a\n C 2 b sel\n C 3 c\n", {"COMPONENTS=a;DEFAULTS"}, {"chosen"},
     "a b", nullptr, {}},
    {"ComponentsAllSelectsEveryAvailable", "P 1 p1\n C 1 a\n C 2 b\n C 3 x missing\n", {"COMPONENTS=ALL"},
     {"chosen"}, "a b", nullptr, {}},
    {"RepairModeRulesDoNotAct", "P 1 p1\n C 1 a inst\n C 2 b inst dep=1.1\n", {"RASK_MODE=repair"},
     {"-a", "fix"}, "a b", nullptr,
     {"select_unselect_component: function is called in REPAIR or UNINSTALL mode."}},
    {"UninstallModeRulesDoNotAct", "P 1 p1\n C 1 a inst\n C 2 b inst dep=1.1\n", {"RASK_MODE=uninstall"},
     {"-a", "fix"}, "a b", nullptr,
     {"select_unselect_component: function is called in REPAIR or UNINSTALL mode."}},
    /* an uninstall takes what needs what it removes, unless another
       installed alternative stays */
    {"UninstallAnotherAlternativeKeepsTheDependent", "P 1 p1\n C 1 a inst\n C 2 x inst\n C 3 b inst dep=1.1|1.2\n",
     {"RASK_MODE=uninstall", "COMPONENTS=a"}, {"chosen"}, "a", nullptr, {}},
    {"UninstallChoiceGrowsWithWhatNeedsIt", "P 1 p1\n C 1 a inst\n C 2 b inst dep=1.1\n C 3 c inst\n",
     {"RASK_MODE=uninstall", "COMPONENTS=a"}, {"chosen"}, "a b", nullptr,
     {"component b is added to COMPONENTS: it needs a, which is removed"}},
    {"ModifyKeepsInstalledUntilUnselected", "P 1 p1\n C 1 a inst\n C 2 b inst\n C 3 c sel\n",
     {"RASK_MODE=modify"}, {"reindex", "-a"}, "b", nullptr, {}},
    {"WholeProductWithMandatory", "P 1 p1\n C 1 a\n C 2 b\n C 3 m mand\n", {}, {"product+ p1"}, "a b m", nullptr,
     {}},
    {"WholeProductOffKeepsInstalledInInstallMode", "P 1 p1\n C 1 a inst\n C 2 b sel\n", {},
     {"reindex", "product- p1"}, "a", nullptr,
     {"set_product_to_install_uninstall: skip component 'a' which is installed"}},
    {"FixDependenciesSelectsWhatIsMissing", "P 1 p1\n C 1 a sel dep=2.1\n P 2 p2\n C 1 b\n", {}, {"fix"}, "a b",
     nullptr, {"fix_dependencies: started", "fix_dependencies: finished"}},
    {"HiddenVariantBetweenTwoStatesEnds",
     "P 1 p1\n C 1 v1 sel arch=G\n C 2 v2 arch=G\n C 3 h arch=G invis\n",
     {"ARCH_32_SELECTED=1", "ARCH_64_SELECTED=1"}, {"invisible"}, "v1", nullptr,
     {"the selection still changes after 4 passes"}},
    {"AvailableProductsInInstallMode", "P 1 p1\n C 1 a sel\n C 2 b inst sel\n P 2 solo\n", {}, {"all"}, "a solo",
     nullptr, {}},
    /* what a product's own skip rules leave out, its components follow */
    {"ComponentsOfAProductWithoutItsPackage", "P 1 p1 missing\n C 1 a sel\n P 2 p2\n C 1 b sel\n", {},
     {"reindex", "all", "chosen"}, "b", nullptr,
     {"is_skipped: component a is skipped because its product p1 is skipped"}},
    {"ComponentsOfAProductInTheSkipList", "P 1 p1\n C 1 a sel\n P 2 p2\n C 1 b sel\n", {"PRODUCTS_TO_SKIP=p1"},
     {"chosen"}, "b", nullptr, {}},
    /* the answer file's choice gets what it needs, as a tick on a page does */
    {"ChoiceGetsWhatItNeeds", "P 1 p1\n C 1 a\n C 2 x\n P 2 p2\n C 1 b dep=1.1\n", {"COMPONENTS=b"},
     {"reindex", "all", "chosen"}, "a b", nullptr,
     {"rask_select_chosen_products: component a is added to COMPONENTS: b needs it"}},
    {"ChoiceWithoutComponentsGetsWhatItNeeds", "P 1 p1\n C 1 a\n P 2 p2\n C 1 b sel dep=1.1\n", {},
     {"reindex", "all", "chosen"}, "a b", nullptr, {}},
    {"ModifyKeepsWhatIsInstalledWithoutItsPackage", "P 1 p1 missing\n C 1 a inst missing\n C 2 b inst\n",
     {"RASK_MODE=modify", "COMPONENTS=a;b"}, {"reindex", "all", "chosen"}, "a b", nullptr, {}},
};

// The test name comes from Scenario.name, so every name must be unique and made of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Rules, Selection, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

/* A dependency that only COMPONENTS leaves out joins the run's choice, and
   with it its product: every later rule, page number and loop takes them
   in. */
TEST_F(ProductTest, ChoiceGrowsByWhatItNeeds)
{
    set("COMPONENTS", "b");
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 x\n C 2 a\n P 2 p2\n C 1 b dep=1.2\n"));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    ASSERT_EQ(0, rask_select_all_available_products(s));
    ASSERT_EQ(0, rask_select_chosen_products(s));
    // b depends on 1.2, which is a, so a is appended to the run's COMPONENTS after b.
    EXPECT_EQ("b;a", get("COMPONENTS"));
    EXPECT_EQ(1, product("p1")->dyn_id);
    EXPECT_EQ(2, product("p2")->dyn_id);
    EXPECT_EQ(1, item("a")->dyn_id);
    // x is not chosen and is left with a negative dyn_id, while a in the same product gets 1.
    EXPECT_LT(item("x")->dyn_id, 0);
    for (const char *abbr : {"a", "b"})
        EXPECT_EQ(1, install_condition(s, item(abbr))) << abbr;
    EXPECT_EQ(0, install_condition(s, item("x")));
}

/* A choice whose dependency cannot take part is refused as a whole: nothing
   is installed or removed, and the line names both. */
TEST_F(ProductTest, ChoiceWhoseDependencyCannotTakePartIsRefused)
{
    struct Case {
        const char *mode;
        const char *suite;
        std::vector<std::string> props;
        const char *says;
    } cases[] = {
        {"", "P 1 p1\n C 1 a missing\n P 2 p2\n C 1 b dep=1.1\n", {"COMPONENTS=b"},
         "Error: b needs a, which this run cannot install: its package file "},
        {"", "P 1 p1\n C 1 a\n C 2 c\n P 2 p2\n C 1 b sel dep=1.1|1.2\n", {"PRODUCTS_TO_SKIP=a;c"},
         "Error: b needs one of c, a, which this run cannot install: c: PRODUCTS_TO_SKIP leaves it out; nothing is "
         "installed or removed"},
        {"modify", "P 1 p1\n C 1 a inst\n P 2 p2\n C 1 b inst dep=1.1\n", {"COMPONENTS=b", "PRODUCTS_TO_SKIP=p1"},
         "Error: b needs a, which this run cannot keep: its product p1 takes no part in the run"},
    };
    for (const Case &c : cases) {
        // The properties are reset in each case, so COMPONENTS or PRODUCTS_TO_SKIP from one case
        // cannot leak into the next.
        reset_properties();
        set("RASK_MODE", c.mode);
        for (const std::string &p : c.props)
            set(p.substr(0, p.find('=')), p.substr(p.find('=') + 1));
        ASSERT_EQ(0, build_suite(c.suite)) << c.suite;
        ASSERT_EQ(0, rask_reindex_products_list(s));
        ASSERT_EQ(0, rask_select_all_available_products(s));
        // A refusal returns -1 and sets exit code 2.
        EXPECT_EQ(-1, rask_select_chosen_products(s)) << c.suite;
        EXPECT_EQ("2", get("RASK_EXIT_CODE")) << c.suite;
        EXPECT_NE(std::string::npos, log().find(c.says)) << c.suite;
        // After a refusal, no component of any product is left marked to install or to uninstall.
        FOR_PRODUCTS (p, list())
            FOR_COMPONENTS (x, p)
                EXPECT_TRUE(!install_condition(s, x) && !uninstall_condition(s, x)) << c.suite << x->abbr;
    }
}

/* Removal goes dependents first, installation dependencies first; other
   items keep their order and a cycle ends. */
TEST_F(ProductTest, DependencyOrderOfTheLoops)
{
    // b needs c, and c needs a. e and f need each other, which makes a cycle. d has no links.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a\n C 2 b dep=2.1\n C 3 d\n P 2 p2\n C 1 c dep=1.1\n"
                             " C 2 e dep=2.3\n C 3 f dep=2.2\n"));
    std::vector<component_t *> items;
    for (const char *abbr : {"a", "b", "d", "c", "e", "f"})
        items.push_back(item(abbr));
    auto names = [](const std::vector<component_t *> &order) {
        std::string out;
        for (component_t *c : order)
            out += c->abbr;
        return out;
    };
    // The input is a b d c e f. Removal puts dependents first, b then c then a. d keeps its place,
    // and the cycle ends as f e. Installation reverses the chain to a c b, with d f e unchanged.
    EXPECT_EQ("bcadfe", names(product_dependency_order(items, true)));
    EXPECT_EQ("acbdfe", names(product_dependency_order(items, false)));
}

/* A chain longer than the call stack would allow for recursion per link. */
TEST_F(ProductTest, LongChainSelectsAndDropsEveryLink)
{
    // c_i depends on c_{i+1}, giving a chain of 3000 links.
    const int n = 3000;
    std::string suite = "P 1 p1\n";
    for (int i = 1; i <= n; ++i)
        suite += " C " + std::to_string(i) + " c" + std::to_string(i) +
                 (i < n ? " dep=1." + std::to_string(i + 1) : "") + "\n";
    ASSERT_EQ(0, build_suite(suite));
    // Selecting c1 pulls in every later link.
    ASSERT_EQ(0, select_unselect_component(s, list(), 1, 1, 1));
    int count = 0;
    FOR_COMPONENTS (c, list())
        count += c->selected;
    EXPECT_EQ(n, count);
    // Unselecting the last link, c3000, drops every component that depends on it, back to c1.
    ASSERT_EQ(0, select_unselect_component(s, list(), 1, n, 0));
    count = 0;
    FOR_COMPONENTS (c, list())
        count += c->selected;
    EXPECT_EQ(0, count);
}

TEST_F(ProductTest, DependencyTextsGiveBlocksInReverseOrder)
{
    // Products 3, 4 and 5 have the component ids 2, 1 and 7. Any other id is unknown.
    ASSERT_EQ(0, build_suite("P 3 p3\n C 2 a\n P 4 p4\n C 1 b\n P 5 p5\n C 7 c\n"));
    struct Case {
        const char *text;
        std::vector<std::vector<std::string>> blocks; /* held order */
    } cases[] = {
        {"3.2|4.1;5.7", {{"c"}, {"b", "a"}}},
        {"1.2;", {}},
        {"3.2;", {{"a"}}},
        {"5;9;9.1|3.2", {{"a"}}},
        {"3.9|4.1", {{"b"}}},
        {"", {}},
        {"3.2.4.1", {{"b", "a"}}},
    };
    for (const Case &c : cases) {
        dependency_block_t *blocks = parse_dependency_string(s, c.text);
        ASSERT_NE(nullptr, blocks) << c.text;
        std::vector<std::vector<std::string>> got;
        // The list ends with a node whose next is null. That node is not a block, so the loop
        // stops before it.
        for (dependency_block_t *b = blocks; b->next; b = b->next) {
            got.emplace_back();
            FOR_ALTERNATIVES (a, b)
                got.back().push_back(a->component->abbr);
        }
        EXPECT_EQ(c.blocks, got) << c.text;
        // The blocks are released by attaching them to a zero-initialised component and passing
        // that to product_record_release.
        component_t holder = {};
        holder.dep_blocks = blocks;
        product_record_release(&holder);
    }
    EXPECT_NE(std::string::npos, log().find("parse_dependency_string: can not find product with id 9. It is proper case."));
    EXPECT_NE(std::string::npos, log().find("parse_dependency_string: can not find component with id 9 for product with id 3."));
}

TEST_F(ProductTest, RequiredForAnotherComponentByMode)
{
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a inst sel dep=1.2\n C 2 b inst\n C 3 c\n"));
    // The arguments are the list, the component id, the product id and an uninstall flag: (p, 2,
    // 1, …) asks about b.
    product_t *p = list();
    /* install and other modes: a selected dependent needs it */
    EXPECT_EQ(1, is_component_required_for_another_component(p, 2, 1, 0));
    EXPECT_EQ(0, is_component_required_for_another_component(p, 3, 1, 0));
    /* uninstall: only a dependent that stays installed needs it */
    EXPECT_EQ(0, is_component_required_for_another_component(p, 2, 1, 1));
    item("a")->selected = 0;
    // Once a is unselected it stays installed under uninstall, so b is needed again.
    EXPECT_EQ(1, is_component_required_for_another_component(p, 2, 1, 1));
}

TEST_F(ProductTest, FullInstallAndUninstallOfAProduct)
{
    // expected is a bit set: 1 means a full install and 2 a full uninstall. The two single checks
    // must each return their own bit.
    struct Case {
        const char *mode;
        const char *suite;
        int expected;
    } cases[] = {
        {"", "P 1 solo\n", 1},
        {"uninstall", "P 1 solo inst\n", 2},
        {"", "P 1 p\n C 1 a sel\n C 2 b sel\n", 1},
        {"", "P 1 p\n C 1 a sel\n C 2 b\n", 0},
        {"modify", "P 1 p\n C 1 a inst\n C 2 b\n", 0},
        {"uninstall", "P 1 p\n C 1 a inst\n C 2 b inst\n", 2},
    };
    for (const Case &c : cases) {
        set("RASK_MODE", c.mode);
        ASSERT_EQ(0, build_suite(c.suite)) << c.suite;
        EXPECT_EQ(c.expected, is_full_install_uninstall_of_product(s, list())) << c.mode << " " << c.suite;
        EXPECT_EQ(c.expected & 1, is_full_install_of_product(s, list()));
        EXPECT_EQ(c.expected & 2, is_full_uninstall_of_product(s, list()));
    }
}

} // namespace
