/* Sizes, the console tool-selection texts, the summary, the selection
   export and the architecture choice, on lists built from suites. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "product.h"
#include "product_fixture.h"
#include "utils.h"

namespace {

using producttest::ProductTest;

/* ---- sizes ---- */

TEST_F(ProductTest, SizeWithDependenciesCountsWhatIsToBeInstalledOnce)
{
    // In a suite line, dep=P.C names component C of product P. Here a (100) needs b (200) and c
    // (50); c is installed, so a's size with its dependencies is 100+200=300.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a data=100 sel dep=3.2;4.1\n P 3 p3\n C 1 y\n C 2 b data=200 sel\n"
                             "P 4 p4\n C 1 c data=50 inst\n"));
    component_t *a = item("a");
    EXPECT_EQ(300, a->size_with_deps);
    // The walk marks what it has counted in tmp, so the marks must be cleared before a walk that
    // should count everything.
    set_all_components_tmp_value(list(), 0);
    EXPECT_EQ(300, get_component_size_with_dependencies(s, a));
    /* marks left set: the dependency is not counted again */
    EXPECT_EQ(100, get_component_size_with_dependencies(s, a));
    // The build also sets the total: a 100 plus b 200, with the installed c left out.
    EXPECT_EQ("300", get("TOTAL_REQUIRED_DISK_SPACE"));
}

TEST_F(ProductTest, ProductSizeCountsASharedDependencyOnce)
{
    // a and b both depend on s (5); the marks count s once, 10+20+5=35.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a data=10 sel dep=2.1\n C 2 b data=20 sel dep=2.1\n P 2 p2\n"
                             " C 1 s data=5 sel\n"));
    set_all_components_tmp_value(list(), 0);
    EXPECT_EQ(35, get_product_size_with_dependencies(s, product("p1")));
    // A null product counts as 0.
    EXPECT_EQ(0, get_product_size_with_dependencies(s, nullptr));
}

TEST_F(ProductTest, RepairCountsTheInstalledOnlyInTheTotal)
{
    set("RASK_MODE", "repair");
    // In a repair, an installed component adds nothing to its own walk, yet get_total_size still
    // counts its 7.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a data=7 inst\n"));
    set_all_components_tmp_value(list(), 0);
    EXPECT_EQ(0, get_component_size_with_dependencies(s, item("a")));
    EXPECT_EQ(7, get_total_size(s, list()));
}

TEST(Sizes, TextForm)
{
    struct Case {
        int mb;
        const char *text;
    } cases[] = {{0, "      0MB"},       {1023, "   1023MB"},    {1024, "    1.0GB"},
                 {1048575, " 1024.0GB"}, {1048576, "    1.0TB"}, {-5, "     -5MB"}};
    for (const Case &c : cases) {
        char *t = get_user_friendly_size_string(c.mb);
        EXPECT_STREQ(c.text, t) << c.mb;
        free(t);
    }
}

/* The list build's sums against the sums as specified, on random suites
   with cycles, installed and missing packages and invisible items. */
TEST_F(ProductTest, BuildSizesEqualTheWalkOfEachComponent)
{
    // The fixed seed makes every run build the same six suites.
    std::mt19937 random(12);
    for (int round = 0; round < 6; ++round) {
        std::string suite;
        for (int p = 1; p <= 3; ++p) {
            // About one product in five is invisible.
            suite += "P " + std::to_string(p) + " p" + std::to_string(p) + (random() % 5 == 0 ? " invis" : "") + "\n";
            for (int c = 1; c <= 12; ++c) {
                std::string line = " C " + std::to_string(c) + " r" + std::to_string(round) + "p" +
                                   std::to_string(p) + "c" + std::to_string(c) + " data=" +
                                   std::to_string(random() % 50);
                if (random() % 2)
                    line += " sel";
                if (random() % 7 == 0)
                    line += " inst";
                if (random() % 9 == 0)
                    line += " missing";
                if (random() % 6 == 0)
                    line += " invis";
                std::string dep;
                // Zero to three dependencies joined by ';' or '|', each pointing at any component
                // of products 1 to 3, so cycles, self-dependencies and dependencies on invisible,
                // missing or installed components all occur.
                for (int k = random() % 4; k > 0; --k)
                    dep += (dep.empty() ? "" : (random() % 2 ? ";" : "|")) + std::to_string(1 + random() % 3) + "." +
                           std::to_string(1 + random() % 12);
                if (!dep.empty())
                    line += " dep=" + dep;
                suite += line + "\n";
            }
        }
        ASSERT_EQ(0, build_suite(suite));
        // Sizes and marks exactly as the build left them, before any walk of the test changes the
        // marks.
        std::vector<int64_t> built;
        std::vector<int> marks;
        FOR_PRODUCTS (p, list())
            FOR_COMPONENTS (c, p) {
                built.push_back(c->size_with_deps);
                marks.push_back(c->tmp);
            }
        size_t i = 0;
        std::vector<int> last_marks;
        FOR_PRODUCTS (p, list())
            FOR_COMPONENTS (c, p) {
                int64_t expected = 0;
                // An invisible component, or any component of an invisible product, is expected to
                // have 0; the others are walked from cleared marks.
                if (!p->invisible && !c->invisible) {
                    set_all_components_tmp_value(list(), 0);
                    expected = get_component_size_with_dependencies(s, c);
                    // Only the marks of the last walk are kept, and the build must leave exactly
                    // those marks behind.
                    last_marks.clear();
                    FOR_PRODUCTS (q, list())
                        FOR_COMPONENTS (d, q)
                            last_marks.push_back(d->tmp);
                }
                EXPECT_EQ(expected, built[i]) << "round " << round << " " << c->abbr;
                ++i;
            }
        EXPECT_EQ(last_marks, marks) << "round " << round;
    }
}

/* Sizes of payload folders as du gives them, written into the media
   configuration as the packaging would. */
TEST_F(ProductTest, SizesAgainstDuOfThePayloads)
{
    // Creates payload/<name> holding one file of each given size filled with 'x'.
    auto make_payload = [&](const std::string &name, std::vector<size_t> sizes) {
        std::string folder = dir.file("payload/" + name);
        testutil::run({"/bin/mkdir", "-p", folder});
        for (size_t i = 0; i < sizes.size(); ++i)
            testutil::write_file(folder + "/f" + std::to_string(i), std::string(sizes[i], 'x'));
        return folder;
    };
    auto du = [](const std::vector<std::string> &folders) {
        std::vector<std::string> argv = {"/usr/bin/du", "-smc"};
        argv.insert(argv.end(), folders.begin(), folders.end());
        testutil::RunResult r = testutil::run(argv);
        // du -smc prints one line per folder and a last "total" line; searching back from size()-2
        // skips the final newline, and stoll stops at the tab after the number.
        std::string total = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        return std::stoll(total);
    };
    // The files are a few MiB each, so du's MB counts are small, non-zero numbers such as 4, 5 and
    // 3.
    std::string a = make_payload("a", {3 << 20, 700000, 12}), b = make_payload("b", {5 << 20}),
                c = make_payload("c", {1 << 20, 1 << 20, 100});
    long long da = du({a}), db = du({b}), dc = du({c});
    // a depends on component 2 of product 1, which is b.
    std::string suite = "P 1 p\n C 1 a sel data=" + std::to_string(da) + " dep=1.2\n C 2 b sel data=" +
                        std::to_string(db) + "\n C 3 c sel data=" + std::to_string(dc) + "\n";
    ASSERT_EQ(0, build_suite(suite));
    EXPECT_EQ(da + db, item("a")->size_with_deps);
    EXPECT_EQ(db, item("b")->size_with_deps);
    EXPECT_EQ(std::to_string(da + db + dc), get("TOTAL_REQUIRED_DISK_SPACE"));
    /* without b, a goes too */
    ASSERT_EQ(0, select_unselect_component(s, list(), 1, 2, 0));
    // The total is not updated by the selection change; it is recomputed here.
    ASSERT_EQ(0, rask_calculate_require_disk_space(s));
    EXPECT_EQ(std::to_string(dc), get("TOTAL_REQUIRED_DISK_SPACE"));
}

/* ---- the console tool-selection dialog ---- */

class Dialog : public ProductTest {
  protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // The dialog texts are built from these variables, so they must be set again after every
        // reset_properties().
        words();
    }
    void words()
    {
        const char *const texts[][2] = {
            {"tool_selection_product_level_title", "Products"},
            {"tool_selection_product_level_desc", "Choose products"},
            {"tool_selection_component_level_title", "Components"},
            {"tool_selection_component_level_desc", "Choose components"},
            {"tool_selection_none_install_type", "None"},
            {"tool_selection_full_install_type", "Full"},
            {"tool_selection_custom_install_type", "Custom"},
            {"tool_selection_already_installed", "Installed"},
            {"tool_selection_dialog_already_installed", " (installed)"},
            {"tool_selection_dialog_mandatory", " (required)"},
            {"tool_selection_dep_desc", "Dependencies changed:\n${DEP_INFO}"},
        };
        for (auto &t : texts)
            set(t[0], t[1]);
    }
    /* One step of the dialog with that answer. */
    int answer(const std::string &handle)
    {
        set("HANDLE", handle);
        // Each step reads its answer from HANDLE and writes the next screen into the TSD_
        // variables.
        return rask_tool_selection_dialog_act(s);
    }
};

TEST_F(Dialog, ProductLevelLinesMapAndAnswers)
{
    // p1 is partly selected (Custom), p2 not at all (None) and whole fully (Full). solo has no
    // components, hidden has only invisible ones and gone only missing ones, so none of those
    // three are listed.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a sel\n C 2 b\n P 2 p2\n C 1 c\n P 3 solo\n P 4 hidden\n C 1 i invis\n"
                             "P 5 gone\n C 1 x missing\n P 6 whole\n C 1 w sel\n"));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    // With more than one product listed, the dialog starts at the product level, shown by -1.
    EXPECT_EQ("-1", get("P_INDEX"));
    ASSERT_EQ(0, answer("2")); /* first visit: builds, switches nothing */
    EXPECT_EQ("Products", get("TSD_TITLE"));
    // Shown numbers start at 2, and the space line uses a ${...} reference that is left
    // unexpanded.
    EXPECT_EQ("2. p1 [Custom]\n3. p2 [None]\n4. whole [Full]\n\n${tool_selection_space_req}      0MB\n",
              get("TSD_TEXT"));
    // Pairs of "shown number,dyn_id;": whole is product 6, so 4 maps to 6.
    EXPECT_EQ("2,1;3,2;4,6;", get("TSD_MAP"));
    // The accepted answers are the shown numbers, then b, h and q.
    EXPECT_EQ("2;3;4;b;h;q", get("TSD_VAL_LIST"));
    EXPECT_EQ("a w", selected());
}

TEST_F(Dialog, WalkThroughBothLevels)
{
    // b depends on c (2.1), so picking b also selects c in the other product and names c under the
    // dependency text; the space is then a 3 plus c 4, 7MB.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a sel data=3\n C 2 b dep=2.1\n P 2 p2\n C 1 c data=4\n"));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    struct Step {
        const char *answer;
        const char *p_index;
        const char *todo;
        const char *selected;
        const char *text; /* null: not checked */
    } steps[] = {
        {"", "-1", "", "a", nullptr},
        {"2", "1", "", "a",
         "2. [x] p1\n3.     [x] a\n4.     [ ] b\n\n${tool_selection_space_req}      3MB\n"},
        {"4", "1", "", "a b c",
         "2. [x] p1\n3.     [x] a\n4.     [x] b\n\n${tool_selection_space_req}      7MB\n"
         "Dependencies changed:\nc\n\n"},
        {"2", "1", "", "c", nullptr},                 /* the whole product off */
        {"9", "1", "", "c", nullptr},                 /* not in the map: product level texts */
        {"b", "-1", "", "c", "2. p1 [None]\n3. p2 [Full]\n\n${tool_selection_space_req}      4MB\n"},
        {"3", "2", "", "c", nullptr},
        {"1", "-1", "", "c", nullptr},
        {"1", "-1", "finish", "c", nullptr},
    };
    for (const Step &st : steps) {
        ASSERT_EQ(0, answer(st.answer)) << st.answer;
        EXPECT_EQ(st.p_index, get("P_INDEX")) << st.answer;
        EXPECT_EQ(st.todo, get("TSD_TODO")) << st.answer;
        EXPECT_EQ(st.selected, selected()) << st.answer;
        if (st.text) {
            EXPECT_EQ(st.text, get("TSD_TEXT")) << st.answer;
        }
        EXPECT_EQ("no", get("FINISH_CONFIGURATION"));
    }
    // Once finished, the map is cleared.
    EXPECT_EQ("", get("TSD_MAP"));
}

TEST_F(Dialog, ComponentNumbersFromTenLoseTheirSpace)
{
    std::string suite = "P 1 p1\n";
    for (int i = 1; i <= 12; ++i)
        suite += " C " + std::to_string(i) + " c" + std::to_string(i) + "\n";
    suite += "P 2 p2\n C 1 z\n";
    ASSERT_EQ(0, build_suite(suite));
    // Builds the component level of product 1 directly, without a walk through the answers.
    ASSERT_EQ(0, prepare_component_level_dialog(s, list(), 1));
    std::string text = get("TSD_TEXT");
    // The product line is 2, so component 7 is shown as 9. From 10 up, the number takes one of the
    // blanks, which keeps the brackets in one column.
    EXPECT_NE(std::string::npos, text.find("\n9.     [ ] c7\n10.    [ ] c8\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\n14.    [ ] c12\n")) << text;
    EXPECT_EQ("2;3;4;5;6;7;8;9;10;11;12;13;14;b;h;q", get("TSD_VAL_LIST"));
}

TEST_F(Dialog, AnswerTwoFollowsTheNumbersShown)
{
    /* install mode: a mandatory product's own line has no number, so "2"
       is its first component that can be chosen */
    ASSERT_EQ(0, build_suite("P 1 p1 mand\n C 1 a mand\n C 2 b\n C 3 c\nP 2 p2\n C 1 d\n"));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    set("P_INDEX", "1");
    ASSERT_EQ(0, answer(""));
    // Lines that cannot be changed carry no number, so numbering starts at b, and a is marked
    // required.
    EXPECT_EQ(0u, get("TSD_TEXT").find("   [ ] p1\n       [ ] a (required)\n2.     [ ] b\n")) << get("TSD_TEXT");
    EXPECT_EQ("2,2;3,3;", get("TSD_MAP"));
    ASSERT_EQ(0, answer("2"));
    // a was never unselected, so after answering 2 for b both are chosen.
    EXPECT_EQ("a b", selected());

    /* modify mode: an installed mandatory product has a numbered line of
       its own, and "2" switches the whole product */
    reset_properties();
    words();
    set("RASK_MODE", "modify");
    ASSERT_EQ(0, build_suite("P 1 q1 mand\n C 1 e inst\n C 2 f inst\nP 2 q2\n C 1 h\n"));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    set("P_INDEX", "1");
    ASSERT_EQ(0, answer(""));
    // In modify mode the installed mandatory product has a numbered line, so "2" here unselects
    // the whole of q1.
    EXPECT_EQ(0u, get("TSD_TEXT").find("2. [x] q1\n3.     [x] e\n4.     [x] f\n")) << get("TSD_TEXT");
    ASSERT_EQ(0, answer("2"));
    EXPECT_EQ("", selected());
}

TEST_F(Dialog, BackWithOneProductFinishes)
{
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a\n C 2 b\n"));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    // With a single product there is no product level, so the dialog opens at that product.
    EXPECT_EQ("1", get("P_INDEX"));
    ASSERT_EQ(0, answer(""));
    EXPECT_EQ("2,1;3,1;4,2;", get("TSD_MAP"));
    // b with no product level to return to ends the dialog, and P_INDEX stays on the product.
    ASSERT_EQ(0, answer("b"));
    EXPECT_EQ("finish", get("TSD_TODO"));
    EXPECT_EQ("1", get("P_INDEX"));
}

/* Also a product installed in part (p4): listed with what it has
   installed, in a removal and in a repair. */
TEST_F(Dialog, UninstallListsInstalledComponentsWithoutSizes)
{
    // p3 has nothing installed and p4 has only f installed.
    const char suite[] = "P 1 p1\n C 1 a inst\n C 2 m inst mand\nP 2 p2\n C 1 c inst\nP 3 p3\n C 1 d\n"
                         "P 4 p4\n C 1 e\n C 2 f inst\n";
    set("RASK_MODE", "uninstall");
    ASSERT_EQ(0, build_suite(suite));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    ASSERT_EQ(0, prepare_component_level_dialog(s, list(), 1));
    // In an uninstall only installed components are listed, with no space line, and the mandatory
    // m is still marked required.
    EXPECT_EQ("2. [x] p1\n3.     [x] a\n       [x] m (required)\n\n", get("TSD_TEXT"));
    ASSERT_EQ(0, prepare_component_level_dialog(s, list(), product("p4")->dyn_id));
    EXPECT_EQ("2. [x] p4\n3.     [x] f\n\n", get("TSD_TEXT"));
    ASSERT_EQ(0, prepare_product_level_dialog(s, list()));
    // p3 drops out because nothing of it is installed, and every listed product counts as Full.
    EXPECT_EQ("2. p1 [Full]\n3. p2 [Full]\n4. p4 [Full]\n\n", get("TSD_TEXT"));
    EXPECT_EQ("2;3;4;b;h;q", get("TSD_VAL_LIST"));
    EXPECT_EQ("a m c f", selected());

    reset_properties();
    words();
    set("RASK_MODE", "repair");
    // A repair gives the same product level and the same selection as the uninstall.
    ASSERT_EQ(0, build_suite(suite));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    ASSERT_EQ(0, prepare_product_level_dialog(s, list()));
    EXPECT_EQ("2. p1 [Full]\n3. p2 [Full]\n4. p4 [Full]\n\n", get("TSD_TEXT"));
    EXPECT_EQ("a m c f", selected());
}

TEST_F(Dialog, MissingListOrLevel)
{
    // The checks come in this order: no product list, then P_INDEX unset, then a P_INDEX naming no
    // product.
    EXPECT_EQ(-1, answer("2"));
    EXPECT_NE(std::string::npos, log().find("rask_tool_selection_dialog_act: product list doesn't set"));
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a\n"));
    EXPECT_EQ(-1, answer("2"));
    EXPECT_NE(std::string::npos, log().find("rask_tool_selection_dialog_act: tsd_p_index is null"));
    set("P_INDEX", "7");
    set("TSD_MAP", "2,1;");
    EXPECT_EQ(-1, answer("2"));
    EXPECT_NE(std::string::npos, log().find("rask_tool_selection_dialog_act: cl is null"));
}

// The answer is read as a number, so "03" finds 3. Empty entries are skipped, and a non-number or
// an absent number gives -1. After an entry without a comma the lookup returns -1 even though a
// later entry matches. A stored dyn_id of -4 comes back as it is.
TEST(Menu, LookupOfAnAnswer)
{
    struct Case {
        const char *map;
        const char *answer;
        int dyn_id;
    } cases[] = {
        {"2,1;3,5;", "3", 5}, {"2,1;3,5;", "03", 5}, {"2,1;3,5;", "4", -1}, {"", "2", -1},
        {"2;3,5;", "3", -1},  {";;3,7;", "3", 7},    {"2,1;3,5;", "b", -1}, {"2,-4;", "2", -4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.dyn_id, get_dyn_id_by_id(c.map, c.answer)) << c.map << " " << c.answer;
}

/* ---- the summary ---- */

std::string padded(const std::string &text, int width)
{
    // Pads with blanks up to width; a text that is already as long or longer is returned
    // unchanged.
    return text + std::string(text.size() < (size_t)width ? width - text.size() : 0, ' ');
}

TEST_F(ProductTest, SummaryOfAnInstall)
{
    set("summary_inst_loc", "Location");
    set("summary_components", "Components");
    set("summary_inst_mode", "Mode");
    set("tool_selection_space_req", "Space: ");
    set("RASK_INSTALL_DIR", "/opt/x");
    set("INSTALL_MODE", "NONRPM");
    // i is invisible and p2 is unselected, so neither is listed. a's arch name is listed under p1,
    // and the product line is padded to w-9 to leave room for the 9-column size.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a sel data=300 arch=Group\n C 2 i sel invis\n P 2 p2\n C 1 b\n"));
    ASSERT_EQ(0, rask_set_summary_text(s));
    int w = get_window_width();
    std::string expected = "Location:\n    /opt/x\n\nComponents:\n" + padded("    p1", w - 9) + "    300MB\n" +
                           padded("        Group", w) + "\n\nMode:\n    NONRPM\n\nSpace:     300MB\n";
    EXPECT_EQ(expected, get("SUMMARY_INFO"));

    set("CONFIGURATION_SHOW_INSTALL_MODE", "no");
    set("gui", "1");
    ASSERT_EQ(0, rask_set_summary_text(s));
    EXPECT_EQ(0u, get("SUMMARY_INFO").find("Location:<br>&nbsp;&nbsp;&nbsp;&nbsp;/opt/x<br><br>"));
    EXPECT_EQ(std::string::npos, get("SUMMARY_INFO").find("Mode:"));

    set("TSD_HIDE", "yes");
    env_set(s, "CONFIGURATION_SHOW_INSTALL_MODE", nullptr, -1);
    ASSERT_EQ(0, rask_set_summary_text(s));
    EXPECT_EQ("Location:<br>&nbsp;&nbsp;&nbsp;&nbsp;/opt/x<br><br><br>Mode:<br>&nbsp;&nbsp;&nbsp;&nbsp;NONRPM<br>"
              "<br>Space:     300MB<br>",
              get("SUMMARY_INFO"));
}

/* A modify names what it removes after what it keeps or adds: also what
   COMPONENTS leaves out, and also where the list is hidden; never an
   invisible component. */
TEST_F(ProductTest, SummaryOfAModifyNamesWhatItRemoves)
{
    set("RASK_MODE", "modify");
    set("summary_inst_loc", "Location");
    set("summary_components", "Components");
    set("summary_removed_components", "Removed by the change");
    set("tool_selection_space_req", "Space: ");
    set("CONFIGURATION_SHOW_INSTALL_MODE", "no");
    set("COMPONENTS", "p1;a");
    // COMPONENTS keeps p1's a; the rest of what is installed is to be removed, except the
    // invisible i.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a inst\n C 2 b inst arch=Group_B\n C 3 i inst invis\n"
                             "P 2 p2\n C 1 c inst\n"));
    ASSERT_EQ(0, rask_reindex_products_list(s));
    // This is the call that sets TSD_HIDE, because what is left is one product with one component.
    ASSERT_EQ(0, rask_select_chosen_products(s));
    set("RASK_INSTALL_DIR", "/opt/x");
    /* one product with one component left: the list would be hidden */
    EXPECT_EQ("yes", get("TSD_HIDE"));
    set("TSD_HIDE", "no");
    ASSERT_EQ(0, rask_set_summary_text(s));
    int w = get_window_width();
    // The underscore in the arch name Group_B is shown as a blank. Removed items get no size, and
    // the space is 0MB because everything kept is already installed.
    const std::string removed = "\nRemoved by the change:\n" + padded("    p1", w) + "\n" + padded("        Group B", w) +
                                "\n\n" + padded("    p2", w) + "\n" + padded("        c", w) + "\n";
    EXPECT_EQ("Location:\n    /opt/x\n\nComponents:\n" + padded("    p1", w) + "\n" + padded("        a", w) + "\n" +
                  removed + "\nSpace:       0MB\n",
              get("SUMMARY_INFO"));
    set("TSD_HIDE", "yes");
    ASSERT_EQ(0, rask_set_summary_text(s));
    // With the list hidden, the removed section is still shown.
    EXPECT_EQ("Location:\n    /opt/x\n\n" + removed + "\nSpace:       0MB\n", get("SUMMARY_INFO"));

    /* a choice of what is installed changes nothing, and says so first */
    set("COMPONENTS", "ALL");
    ASSERT_EQ(0, rask_select_chosen_products(s));
    ASSERT_EQ(0, rask_set_summary_text(s));
    EXPECT_EQ(0u, get("SUMMARY_INFO").find("Nothing to modify: the chosen components are installed already, and no "
                                           "other is\n\nLocation:\n"))
        << get("SUMMARY_INFO");
    EXPECT_EQ(std::string::npos, get("SUMMARY_INFO").find("Removed by the change")) << get("SUMMARY_INFO");
}

TEST_F(ProductTest, SummaryOfAnUninstall)
{
    set("RASK_MODE", "uninstall");
    set("summary_components", "Components");
    set("tsd_hide_summary_text", "Everything goes");
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a inst data=300 arch=Group\n C 2 b inst\n"));
    // Only selected components are listed, and an uninstall shows no sizes.
    item("b")->selected = 0;
    ASSERT_EQ(0, rask_set_summary_text(s));
    int w = get_window_width();
    EXPECT_EQ("Components:\n" + padded("    p1", w) + "\n" + padded("        a", w) + "\n", get("SUMMARY_INFO"));
    set("TSD_HIDE", "yes");
    ASSERT_EQ(0, rask_set_summary_text(s));
    // With TSD_HIDE set, the whole summary is the tsd_hide_summary_text text.
    EXPECT_EQ("Everything goes", get("SUMMARY_INFO"));
    release();
    // Without a product list the call fails and SUMMARY_INFO keeps its last value.
    EXPECT_EQ(-1, rask_set_summary_text(s));
    EXPECT_EQ("Everything goes", get("SUMMARY_INFO"));
    set("RASK_MODE", "");
    env_set(s, "RASK_INSTALL_DIR", nullptr, -1);
    // With no mode and no install folder, the call fails and logs the missing folder.
    EXPECT_EQ(-1, rask_set_summary_text(s));
    EXPECT_NE(std::string::npos, log().find("rask_set_summary_text: insdir is null"));
}

TEST(Summary, ItemLayout)
{
    int w = get_window_width();
    std::string long_name = "    A product name with many words that goes on and on past the end of the line for sure";
    // The third argument is the column width of the size text.
    char *out = get_component_name_with_size(long_name.c_str(), "   12MB", 7);
    ASSERT_NE(nullptr, out);
    std::string text = out;
    free(out);
    /* the size stays on the first line at the right margin */
    size_t nl = text.find('\n');
    ASSERT_NE(std::string::npos, nl) << text;
    EXPECT_EQ((size_t)w, nl) << text;
    EXPECT_EQ("   12MB", text.substr(nl - 7, 7));
    std::string first = text.substr(0, nl - 7);
    EXPECT_EQ(long_name.substr(0, first.find_last_not_of(' ') + 1), first.substr(0, first.find_last_not_of(' ') + 1));
    /* the rest continues at column 0 */
    EXPECT_NE(' ', text[nl + 1]);
    EXPECT_NE(std::string::npos, long_name.find(text.substr(nl + 1)));

    /* a word too long for the line: the indent and the size only */
    std::string word = "    " + std::string(100, 'w');
    out = get_component_name_with_size(word.c_str(), "1MB", 7);
    text = out;
    free(out);
    // A word longer than the line leaves the first line with blanks and the size only. The word
    // then follows in pieces of w-7 columns, with no newline after the last piece.
    std::string expected = "   " + std::string(w - 6, ' ') + "1MB\n";
    for (int left = 100; left > 0; left -= w - 7)
        expected += std::string(left < w - 7 ? left : w - 7, 'w') + (left > w - 7 ? "\n" : "");
    EXPECT_EQ(expected, text);

    /* a short text: padded to the terminal width, size at its end */
    out = get_component_name_with_size("ab", "", 0);
    // With an empty size of width 0, the text is just padded to the terminal width.
    EXPECT_EQ(padded("ab", w), out);
    free(out);
    /* two-byte characters take one column each */
    out = get_component_name_with_size("\xc3\xa4\xc3\xb6", "X", 0);
    // Two 2-byte UTF-8 characters take two columns, so w-3 blanks and X fill the line to w.
    EXPECT_EQ("\xc3\xa4\xc3\xb6" + std::string(w - 3, ' ') + "X", out);
    free(out);
}

/* ---- the selection export ---- */

TEST_F(ProductTest, SelectionAsProperties)
{
    set("tool_selection_full_install_type", "Full");
    set("tool_selection_custom_install_type", "Custom");
    // Only the selected, visible and not missing components are listed, plus a selected product
    // that has no components (solo). Each entry is preceded by ';', and the rpm names follow
    // abbr-1.0.x86_64.rpm in the rpms folder.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a sel\n C 2 b\n C 3 i invis\n C 4 x missing\n P 2 solo sel\n"));
    ASSERT_EQ(0, rask_fill_abbr_var(s));
    EXPECT_EQ(";a;solo", get("PRODUCTS_ABBR_TO_INSTALL"));
    EXPECT_EQ(";" + dir.file("rpms/a-1.0.x86_64.rpm") + ";" + dir.file("rpms/solo-1.0.x86_64.rpm"),
              get("PRODUCTS_RPMS_TO_INSTALL"));
    EXPECT_EQ("Custom", get("TSD_INSTALL_TYPE"));
    item("b")->selected = 1;
    ASSERT_EQ(0, rask_fill_abbr_var(s));
    // Once every component that can be chosen is selected, the type is Full; the invisible i and
    // the missing x do not count.
    EXPECT_EQ("Full", get("TSD_INSTALL_TYPE"));
    item("a")->selected = item("b")->selected = 0;
    product("solo")->selected = 0;
    ASSERT_EQ(0, rask_fill_abbr_var(s));
    EXPECT_EQ("", get("PRODUCTS_ABBR_TO_INSTALL"));
    // With nothing selected, the type is Custom, not None.
    EXPECT_EQ("Custom", get("TSD_INSTALL_TYPE"));

    /* uninstall: what is not installed is no part of the choice */
    set("RASK_MODE", "uninstall");
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 c inst\n C 2 d\n"));
    ASSERT_EQ(0, rask_fill_abbr_var(s));
    // In an uninstall, d is not installed and does not count, so choosing c alone is Full.
    EXPECT_EQ("Full", get("TSD_INSTALL_TYPE"));
}

TEST_F(ProductTest, SkippedItemsAreTakenOutByWholeEntries)
{
    // ab is a separate entry, so skipping "ab" must not touch a or b.
    ASSERT_EQ(0, build_suite("P 1 p1\n C 1 a sel\n C 2 b sel\n C 3 ab sel\n P 2 p2\n C 1 c sel\n P 3 solo sel\n"));
    set("PRODUCTS_ABBR_TO_INSTALL", ";a;b;ab;c;solo");
    /* blanks separate entries as ';' does */
    set("PRODUCTS_TO_SKIP", "ab c;\tsolo");
    ASSERT_EQ(0, rask_remove_skip_products(s));
    // Skipping c leaves p2 with nothing selected, so p2 is unselected as well, and solo goes by
    // its own name.
    EXPECT_EQ("a b", selected());
    EXPECT_EQ(1, product("p1")->selected);
    EXPECT_EQ(0, product("p2")->selected);
    EXPECT_EQ(";a;b", get("PRODUCTS_ABBR_TO_INSTALL"));

    set("PRODUCTS_TO_SKIP", "");
    set("PRODUCTS_ABBR_TO_INSTALL", ";a;;b");
    // With nothing to skip, the list is written back without its empty entry.
    ASSERT_EQ(0, rask_remove_skip_products(s));
    EXPECT_EQ("a b", selected());
    EXPECT_EQ(";a;b", get("PRODUCTS_ABBR_TO_INSTALL"));
    release();
    // After release() the list is gone and the call fails with a log line.
    EXPECT_EQ(-1, rask_remove_skip_products(s));
    EXPECT_NE(std::string::npos, log().find("rask_remove_skip_products: products_list is null"));
}

TEST_F(ProductTest, LongSelectionListsGrow)
{
    std::string suite = "P 1 p1\n";
    std::string expected;
    // Two hundred long abbreviations make a string of several kilobytes, so the list must grow as
    // it is built.
    for (int i = 1; i <= 200; ++i) {
        std::string abbr = "component_number_" + std::to_string(i);
        suite += " C " + std::to_string(i) + " " + abbr + " sel\n";
        expected += ";" + abbr;
    }
    ASSERT_EQ(0, build_suite(suite));
    ASSERT_EQ(0, rask_fill_abbr_var(s));
    EXPECT_EQ(expected, get("PRODUCTS_ABBR_TO_INSTALL"));

    int capacity = 4;
    char *buffer = static_cast<char *>(calloc(1, 4));
    // Each call appends ';' and the text and returns the buffer, which may have been reallocated;
    // the caller must keep the returned pointer and the updated capacity.
    buffer = add_comp_abbr_or_code(buffer, &capacity, "abc");
    buffer = add_comp_abbr_or_code(buffer, &capacity, "de");
    EXPECT_STREQ(";abc;de", buffer);
    // ";abc;de" plus its NUL needs 8 bytes.
    EXPECT_GE(capacity, 8);
    free(buffer);
    std::string name(3000, 'n');
    // The result is the name wrapped as ${...}, whatever the name's length.
    char *var = make_var_from_string(name.c_str());
    EXPECT_EQ("${" + name + "}", var);
    free(var);
}

/* ---- the architecture choice (this machine is x86-64) ---- */

TEST_F(ProductTest, ArchitectureChoice)
{
    // Every expectation below assumes a 64-bit machine.
    if (!testutil::machine_is_x86_64())
        GTEST_SKIP() << "the i386 emulator reports a 32-bit machine; the 32-bit side runs under setarch";
    // a32 and a64 are the two variants of arch A (plat KA32 and KORVA64), only32 is arch B with
    // only a 32-bit variant, and plain has no arch.
    const char *suite = "P 1 p1\n C 1 a32 sel arch=A plat=KA32\n C 2 a64 sel arch=A plat=KORVA64\n"
                        " C 3 only32 sel arch=B plat=KA32\n C 4 plain sel\n";
    set("arch_selection_64_text", "64-bit");
    ASSERT_EQ(0, build_suite(suite));
    ASSERT_EQ(0, rask_init_architecture_configuration(s));
    EXPECT_EQ("1", get("ARCH_32_SELECTED"));
    EXPECT_EQ("1", get("ARCH_64_SELECTED"));
    EXPECT_EQ("64-bit", get("SYS_ARCH_STRING"));
    EXPECT_EQ("<null>", get("ARCH_SELECTION_DISABLED"));
    // Both sides are chosen, so a32 is hidden behind its 64-bit partner; only32 has no partner and
    // stays visible.
    EXPECT_EQ(1, item("a32")->invisible);
    EXPECT_EQ(0, item("a64")->invisible);
    EXPECT_EQ(0, item("only32")->invisible);
    /* the hidden variant follows its partner */
    ASSERT_EQ(0, select_unselect_component(s, list(), 1, 2, 0));
    // Unselecting a64 (product 1, component 2), followed by this call, also drops the hidden a32;
    // selecting a64 again brings both back.
    unselect_invisible_until_stable(s, list());
    EXPECT_EQ("only32 plain", selected());
    ASSERT_EQ(0, select_unselect_component(s, list(), 1, 2, 1));
    unselect_invisible_until_stable(s, list());
    EXPECT_EQ("a32 a64 only32 plain", selected());

    /* 64-bit only, then 32-bit only: the 32-bit variants take the choice */
    set("ARCH_32_SELECTED", "0");
    // With 64-bit only, only32 is hidden and unselected.
    ASSERT_EQ(0, rask_architecture_configuration(s));
    EXPECT_EQ(1, item("only32")->invisible);
    EXPECT_EQ("a64 plain", selected());
    // a64 is unselected before switching to 32-bit only, and a32 takes over that unselected state.
    ASSERT_EQ(0, select_unselect_component(s, list(), 1, 2, 0));
    set("ARCH_32_SELECTED", "1");
    set("ARCH_64_SELECTED", "0");
    ASSERT_EQ(0, rask_architecture_configuration(s));
    EXPECT_EQ(0, item("a32")->invisible);
    EXPECT_EQ(1, item("a64")->invisible);
    EXPECT_EQ(0, item("only32")->invisible);
    EXPECT_EQ("plain", selected());
    // The _OLD variables record the choice that was last applied.
    EXPECT_EQ("1", get("ARCH_32_SELECTED_OLD"));
    EXPECT_EQ("0", get("ARCH_64_SELECTED_OLD"));

    /* none chosen: nothing changes */
    set("ARCH_32_SELECTED", "0");
    // With neither side chosen, the call still returns 0 but applies nothing, so the _OLD values
    // stay and a line is logged.
    ASSERT_EQ(0, rask_architecture_configuration(s));
    EXPECT_EQ("1", get("ARCH_32_SELECTED_OLD"));
    EXPECT_NE(std::string::npos, log().find("both architectures are unselected"));
}

TEST_F(ProductTest, ArchitectureDefaults)
{
    if (!testutil::machine_is_x86_64())
        GTEST_SKIP() << "the i386 emulator reports a 32-bit machine; the 32-bit side runs under setarch";
    struct Case {
        const char *mode;
        const char *zarn;
        const char *suite;
        const char *a32, *a64, *disabled;
    } cases[] = {
        {"", "", "P 1 p\n C 1 plain\n", "1", "1", "1"},
        {"", "KA32", "P 1 p\n C 1 v arch=A plat=KA32\n", "1", "0", "1"},
        {"", "KORVA64", "P 1 p\n C 1 v arch=A plat=KA32\n", "0", "1", "1"},
        {"modify", "", "P 1 p\n C 1 v32 inst arch=A plat=KA32\n C 2 v64 arch=A plat=KORVA64\n", "1", "<null>",
         "<null>"},
        {"modify", "", "P 1 p\n C 1 w32 arch=A plat=KA32\n", "1", "1", "<null>"},
        {"repair", "", "P 1 p\n C 1 r32 inst arch=A plat=KA32\n", "1", "<null>", "1"},
    };
    for (const Case &c : cases) {
        // Each case starts with no session variables, so the arch variables of the last case are
        // not seen.
        reset_properties();
        set("RASK_MODE", c.mode);
        if (*c.zarn)
            set("SUITE_ZARN", c.zarn);
        ASSERT_EQ(0, build_suite(c.suite));
        if (*c.zarn)
            set("SUITE_ZARN", c.zarn); /* the media configuration has none */
        ASSERT_EQ(0, rask_init_architecture_configuration(s)) << c.suite;
        EXPECT_EQ(c.a32, get("ARCH_32_SELECTED")) << c.mode << " " << c.suite;
        EXPECT_EQ(c.a64, get("ARCH_64_SELECTED")) << c.mode << " " << c.suite;
        EXPECT_EQ(c.disabled, get("ARCH_SELECTION_DISABLED")) << c.mode << " " << c.suite;
    }
}

} // namespace
