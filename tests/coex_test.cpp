/* Coexistence against real installed software: RPM packages built with
   rpmbuild and installed into a private rpm database, and non-RPM database
   entries with their files. Each scenario states what the rules find, what
   the dialog lists, what the answers select and what is removed. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "coex.h"
#include "db.h"
#include "hostile_patterns.h"
#include "nonrpm_db.h"
#include "nonrpm_provider.h"
#include "rpm_fixture.h"
#include "rpm_provider.h"
#include "session_fixture.h"
#include "store.h"
#include "store_bytes.h"

using namespace testutil;

namespace {

// One RPM fixture built once for the whole suite. Name, version and summary go into the spec, and
// fails_removal gives the package a preun script that exits 1, so that `rpm -e` of it fails; only
// stubborn has it, for the scenario in which a failed removal stops the rest.
struct Package {
    const char *name, *version, *summary;
    bool fails_removal;
};

/* Installed fixtures of RPM mode. */
const Package kRpms[] = {
    {"alpha", "1.0", "Alpha Tools", false},
    {"beta", "3.1", "Beta Service", false},
    {"gamma", "0.9", "Gamma Library", false},
    {"stubborn", "1.0", "Stubborn Thing", true},
};

/* Non-RPM entries, in the order the database lists them (last line first). */
using Entry = NonRpmEntry;
// Summaries are chosen for grouping. deltab and deltac share "Delta Suite" and are listed as one
// line. "Delta Suitesmith" only begins with that text and stays a line of its own. "Epsilon Tools"
// and "Epsilon Tools Docs" show as one line in the scenarios below.
const Entry kNonRpms[] = {
    {"delta", "delta-3.0-1.x86_64.rpm", "Delta Suitesmith"},
    {"deltab", "deltab-2.0-1.x86_64.rpm", "Delta Suite"},
    {"deltac", "deltac-2.0-1.x86_64.rpm", "Delta Suite"},
    {"epsilondoc", "epsilondoc-1.2-4.noarch.rpm", "Epsilon Tools Docs"},
    {"epsilon", "epsilon-1.2-4.x86_64.rpm", "Epsilon Tools"},
};

// One row run by the Scenarios test. forbidden, required, opt_skip, opt and choices are the
// expected COEX_LIST_FRB, COEX_LIST_REQ, COEX_LIST_OPT_SKIP, COEX_LIST_OPT and COEX_CHOICES once
// every answer is applied. "<null>" stands where the property is expected to stay unset. removed
// and kept are checked with installed() after coex_diag_act.
struct Scenario {
    const char *what;
    bool rpm_mode;
    const char *rules;
    std::vector<std::string> answers; /* HANDLE values applied in turn */
    const char *forbidden, *required, *opt_skip, *opt, *choices;
    const char *skip;                 /* PRODUCTS_TO_SKIP after finalize */
    // 0 when every chosen removal went through, -1 in the row where `rpm -e` of stubborn fails.
    int act;                          /* coex_diag_act */
    std::vector<std::string> removed, kept;
};

// The RPM fixtures are built once per suite. Each test then starts from prepare(): the fixtures
// are erased from the private rpm database and the non-RPM database is written anew. A row that
// removed something therefore leaves nothing behind for the next.
struct CoexTest : SessionTest {
    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so rpmbuild runs once for all
    // tests of the suite rather than once per test.
    static RpmWorld *world;
    // Package files returned by world->build, in the same order as kRpms. install_rpms relies on
    // that order to give package i the prefix named after kRpms[i].
    static std::vector<std::string> built;
    static void SetUpTestSuite()
    {
        world = new RpmWorld();
        for (const Package &p : kRpms) {
            RpmSpec spec;
            spec.name = p.name;
            spec.version = p.version;
            spec.summary = p.summary;
            spec.prefixes = {std::string("/opt/") + p.name};
            spec.files = {RpmFile(std::string("/opt/") + p.name + "/file", p.name)};
            // A preun script that fails makes `rpm -e` refuse the package, while prepare() can
            // still erase it because it passes --noscripts.
            if (p.fails_removal)
                spec.scripts["preun"] = "exit 1";
            built.push_back(world->build(spec));
        }
    }
    static void TearDownTestSuite()
    {
        // Reset to null after the delete, so the static pointer never refers to a freed world.
        delete world;
        world = nullptr;
    }

    // The non-RPM database directory inside this test's temporary directory. It is handed to the
    // session as nonrpm_db_dir, and nonrpm_installed reads its database file.
    std::string db = dir.file("db");
    void SetUp() override
    {
        SessionTest::SetUp();
        // prepare() runs after the base SetUp because it uses the session s and the directory dir
        // that the base class provides.
        prepare();
    }
    /* the installed fixtures and a session as a run starts with them */
    void prepare()
    {
        // The run's log goes to install.log in the temporary directory; the assertions print it on
        // failure.
        env_set_string(s, "log_file", dir.file("install.log").c_str());
        env_set_string(s, "nonrpm_db_dir", db.c_str());
        rpm_forget_installed();
        for (const Package &p : kRpms)
            world->rpm({"-e", "--nodeps", "--noscripts", p.name});
        // All five entries are written with their files again, which restores whatever a previous
        // row removed.
        write_entries(std::vector<Entry>(std::begin(kNonRpms), std::end(kNonRpms)));
    }
    /* The non-RPM database with these entries (the first listed first) and
       their files. */
    void write_entries(const std::vector<Entry> &entries) { write_nonrpm_db(db, dir.path(), entries); }
    // Frees the lists built by coex_diag_init and the parsed rules. Each test calls it before
    // parsing new rules, so that a fresh walk starts from empty lists instead of adding to the
    // last one's.
    void release()
    {
        rpm_free_list(s);
        nonrpm_free_list(s);
        xml_free(&s->coex_xml);
    }
    void TearDown() override
    {
        release();
        SessionTest::TearDown();
    }
    // Each fixture is installed relocated to dir/rpm-<name> through --prefix, which the spec's
    // prefix /opt/<name> allows. SideEffectsOfTheFirstMatch expects exactly that path as the
    // install directory the rules report.
    void install_rpms()
    {
        for (size_t i = 0; i < built.size(); ++i) {
            std::string prefix = dir.file(std::string("rpm-") + kRpms[i].name);
            RunResult r = world->rpm({"-i", "--nodeps", "--prefix", prefix, built[i]});
            // An ASSERT inside this helper returns only from the helper, so a failed install does
            // not stop the calling test by itself.
            ASSERT_EQ(0, r.status) << r.err;
        }
    }
    // `rpm -q` exits 0 only when the package is in the private database.
    bool rpm_installed(const std::string &name) { return world->rpm({"-q", name}).status == 0; }
    bool nonrpm_installed(const std::string &name)
    {
        // An entry counts as installed only while the database file still holds "<:" + name + ":"
        // and its file exists, so a removal must clear both for the check to see it gone.
        return read_file(db + "/korva_mvb_products.db").find("<:" + name + ":") != std::string::npos &&
               file_exists(dir.file("opt-" + name + "/file"));
    }
    bool installed(const Scenario &sc, const std::string &name)
    {
        // The same name list is checked against the rpm database or the non-RPM one, by the row's
        // mode.
        return sc.rpm_mode ? rpm_installed(name) : nonrpm_installed(name);
    }
};
RpmWorld *CoexTest::world = nullptr;
std::vector<std::string> CoexTest::built;

// Row 1 traced: alpha matches a rule without an uninstall attribute, so it is optional and
// numbered 2, and the answer "2" ticks it. beta is required because 3.1 >= 3.1 holds. gamma is
// forbidden, listed ticked, and passes on GAM. stubborn matches no rule, so alpha and beta go
// while gamma and stubborn stay. Row 4 traced: the answers 0, 1, -1, x and 99 change nothing, and
// 4 ticks the Delta Suite line, so both deltab and deltac go.
const Scenario kScenarios[] = {
    {"RPM packages: optional, required with a version condition, forbidden",
     true,
     "<root>"
     "<filter type=\"common\" rpm_name=\"^alpha-[0-9]\"><action property=\"ALPHA_FOUND\" installdir=\"ALPHA_DIR\"/></filter>"
     "<filter type=\"common\" rpm_name=\"^beta-\" version_condition=\"${COEX_VERSION} &gt;= 3.1\">"
     "<action uninstall=\"required\"/></filter>"
     "<filter type=\"common\" rpm_name=\"^gamma-\"><action uninstall=\"forbidden\" skiplist=\"GAM\"/></filter>"
     "</root>",
     {"2"},
     "    [x] Gamma Library\n",
     "    [x] Beta Service\n",
     "",
     "2:  [x] Alpha Tools\n",
     "2;",
     "GAM",
     0,
     {"alpha", "beta"},
     {"gamma", "stubborn"}},
    {"RPM packages: a version condition that does not hold and an exact name",
     true,
     "<root>"
     "<filter type=\"common\" rpm_name=\"^beta-\" version_condition=\"${COEX_VERSION} &lt; 3.0\">"
     "<action uninstall=\"required\"/></filter>"
     /* an exact name matches only what an earlier rule's query listed */
     "<filter type=\"common\" rpm_name=\"^gamma-\" version_condition=\"${COEX_VERSION} -gt 100\"><action/></filter>"
     "<filter type=\"common\" rpm_name=\"gamma\"><filter type=\"common\" pattern=\"exact\" "
     "rpm_name=\"gamma-0.9-1.noarch.rpm\"><action uninstall=\"required\"/></filter></filter>"
     "</root>",
     {},
     "",
     "    [x] Gamma Library\n",
     "",
     "",
     "",
     "<null>",
     0,
     {"gamma"},
     {"alpha", "beta"}},
    {"a failed rpm -e stops the removal",
     true,
     "<root>"
     "<filter type=\"common\" rpm_name=\"^stubborn-\"><action uninstall=\"required\"/></filter>"
     "<filter type=\"common\" rpm_name=\"^beta-\"><action uninstall=\"required\"/></filter>"
     "</root>",
     {},
     "",
     "    [x] Stubborn Thing\n    [x] Beta Service\n",
     "",
     "",
     "",
     "<null>",
     -1,
     {},
     {"stubborn", "beta"}},
    {"non-RPM items: groups by equal names or names continued after a separator",
     false,
     "<root>"
     "<filter type=\"common\" rpm_name=\"^delta\"><action/></filter>"
     "<filter type=\"common\" rpm_name=\"^epsilon\"><action skiplist=\"EPS\"/></filter>"
     "</root>",
     /* numbers that were never listed change nothing; the optional-skip
        items are numbered first, as the dialogs show them */
     {"0", "1", "-1", "x", "99", "4"},
     "",
     "",
     "2:  [ ] Epsilon Tools Docs\n",
     "3:  [ ] Delta Suitesmith\n4:  [x] Delta Suite\n",
     "2;3;4;",
     "EPS;EPS",
     0,
     {"deltab", "deltac"},
     {"delta", "epsilon", "epsilondoc"}},
    {"non-RPM items: an answer given twice turns the choice back",
     false,
     "<root><filter type=\"common\" rpm_name=\"^delta\"><action/></filter></root>",
     {"2", "2"},
     "",
     "",
     "",
     "2:  [ ] Delta Suitesmith\n3:  [ ] Delta Suite\n",
     "2;3;",
     "<null>",
     0,
     {},
     {"delta", "deltab", "deltac"}},
    {"non-RPM items: a group never mixes classes, a tick changes only optional items",
     false,
     "<root>"
     "<filter type=\"common\" rpm_name=\"^deltab\"><action/></filter>"
     "<filter type=\"common\" rpm_name=\"^deltac\"><action uninstall=\"required\"/></filter>"
     "<filter type=\"common\" rpm_name=\"^epsilondoc\"><action/></filter>"
     "<filter type=\"common\" rpm_name=\"^epsilon-\"><action uninstall=\"forbidden\"/></filter>"
     "</root>",
     {"2", "2", "3"},
     "    [x] Epsilon Tools\n",
     "    [x] Delta Suite\n",
     "",
     "2:  [ ] Delta Suite\n3:  [x] Epsilon Tools Docs\n",
     "2;3;",
     "<null>",
     0,
     {"deltac", "epsilondoc"},
     {"delta", "deltab", "epsilon"}},
};

// Each row starts from scratch. The previous row's lists are freed, the fixture's session is
// reset, and prepare() restores the installed software before the rules are parsed.
TEST_F(CoexTest, Scenarios)
{
    for (const Scenario &sc : kScenarios) {
        SCOPED_TRACE(sc.what);
        release();
        reset();
        prepare();
        // Only RPM rows need the packages installed. The non-RPM entries are already written by
        // prepare().
        if (sc.rpm_mode)
            install_rpms();
        // IS_RPM is yes in every row; the rows differ in IS_ROOT. With yes the common rules look
        // at the rpm database, and with no at the non-RPM entries, as the expected lists of each
        // row show.
        env_set_string(s, "IS_RPM", "yes");
        env_set_string(s, "IS_ROOT", sc.rpm_mode ? "yes" : "no");
        ASSERT_EQ(0, xml_parse(sc.rules, &s->coex_xml));
        ASSERT_EQ(0, coex_diag_init(s)) << log();
        for (const std::string &a : sc.answers) {
            // HANDLE carries one answer to coex_diag_update, applied one at a time as the dialog
            // loop does.
            env_set_string(s, "HANDLE", a.c_str());
            ASSERT_EQ(0, coex_diag_update(s));
        }
        EXPECT_EQ(sc.forbidden, get("COEX_LIST_FRB"));
        EXPECT_EQ(sc.required, get("COEX_LIST_REQ"));
        EXPECT_EQ(sc.opt_skip, get("COEX_LIST_OPT_SKIP"));
        EXPECT_EQ(sc.opt, get("COEX_LIST_OPT"));
        EXPECT_EQ(sc.choices, get("COEX_CHOICES"));
        // finalize is what fills PRODUCTS_TO_SKIP, so the skip list is checked only after it.
        ASSERT_EQ(0, coex_diag_finalize(s));
        EXPECT_EQ(sc.skip, get("PRODUCTS_TO_SKIP"));
        EXPECT_EQ(sc.act, coex_diag_act(s)) << log();
        for (const std::string &name : sc.removed)
            EXPECT_FALSE(installed(sc, name)) << name << " stayed";
        for (const std::string &name : sc.kept)
            EXPECT_TRUE(installed(sc, name)) << name << " went";
    }
}

// Two rules both match alpha. The first rule's action is kept for alpha: show="no" hides it,
// property sets P1 to "1", and installdir takes its relocated prefix. side_by_side with
// subdir_depth fills SXS_PEER_DIR and SXS_PEER_SUBDIR, and lock_installdir sets LOCK_INSTALL_DIR.
// The second rule therefore acts on beta alone, where prop_value puts "fixed" into DIR2 in place
// of a directory.
TEST_F(CoexTest, SideEffectsOfTheFirstMatch)
{
    install_rpms();
    env_set_string(s, "IS_RPM", "yes");
    env_set_string(s, "IS_ROOT", "yes");
    ASSERT_EQ(0, xml_parse("<root>"
                           "<filter type=\"common\" rpm_name=\"^alpha-\">"
                           "<action show=\"no\" property=\"P1\" installdir=\"DIR1\" side_by_side=\"1\" "
                           "subdir_depth=\"2\" lock_installdir=\"1\"/></filter>"
                           "<filter type=\"common\" rpm_name=\"^(alpha|beta)-\">"
                           "<action property=\"P2\" installdir=\"DIR2\" prop_value=\"fixed\" side_by_side=\"1\"/>"
                           "</filter>"
                           "</root>",
                           &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s));
    std::string alpha = dir.file("rpm-alpha");
    EXPECT_EQ("1", get("P1"));
    EXPECT_EQ(alpha, get("DIR1"));
    EXPECT_EQ(alpha, get("SXS_PEER_DIR"));
    EXPECT_EQ("2", get("SXS_PEER_SUBDIR"));
    EXPECT_EQ("yes", get("LOCK_INSTALL_DIR"));
    /* beta only: alpha kept the first rule's action */
    EXPECT_EQ("1", get("P2"));
    EXPECT_EQ("fixed", get("DIR2"));
    /* the hidden alpha is not listed; beta is */
    EXPECT_EQ("2:  [ ] Beta Service\n", get("COEX_LIST_OPT"));
    EXPECT_EQ("yes", get("COEX_DIAG"));
}

/* Names of the marked non-RPM items with their class, in list order. */
std::string marked(session_t *s)
{
    // num holds the last index, so the bound is inclusive. A null list gives an empty string.
    // Status 2 is what the rows call marked. The class is printed as its number; a plain <action/>
    // shows as 4 in every row that has one.
    std::string out;
    for (int i = 0; s->nonrpm.p && i <= s->nonrpm.num; ++i) {
        const nonrpm_item_t &item = s->nonrpm.p[i];
        if (item.coex.status == 2)
            out += item.name + std::string(":") + std::to_string(item.coex.uninstall) + " ";
    }
    return out;
}

// Every row walks the same five non-RPM entries. Only the parsed rules are freed between rows: a
// walk marks entries but removes nothing, so no reset or prepare is needed.
TEST_F(CoexTest, RulesAreReadAsWritten)
{
    struct Case {
        const char *what, *rules, *marked;
    } cases[] = {
        {"any root name; a second root is never walked",
         "<rules><filter type=\"common\" rpm_name=\"^epsilon-\"><action/></filter></rules>"
         "<root><filter type=\"common\" rpm_name=\"^delta\"><action/></filter></root>",
         "epsilon:4 "},
        {"match is no filter attribute: the pattern is a regex",
         "<root><filter type=\"common\" match=\"exact\" rpm_name=\"^deltab\"><action/></filter></root>", "deltab:4 "},
        {"exact names the whole file name",
         "<root><filter type=\"common\" pattern=\"exact\" rpm_name=\"epsilon-1.2-4.x86_64.rpm\"><action/></filter>"
         "<filter type=\"common\" pattern=\"exact\" rpm_name=\"epsilon\"><action/></filter></root>",
         "epsilon:4 "},
        {"keywords are case-sensitive: a Common type is a product filter",
         "<root><filter type=\"Common\" rpm_name=\"^delta\"><action/></filter></root>", ""},
        {"the first recognised type decides",
         "<root><filter type=\"bogus\" type=\"common\" type=\"product\" rpm_name=\"^deltac\"><action/></filter></root>",
         "deltac:4 "},
        {"the last of two equal action attributes counts",
         "<root><filter type=\"common\" rpm_name=\"^deltac\"><action uninstall=\"required\" "
         "uninstall=\"forbidden\" uninstall=\"nonsense\"/></filter></root>",
         "deltac:5 "},
        {"condition is a service name: the filter has nothing to match",
         "<root><filter type=\"common\" condition=\"1 = 1\"><action/></filter></root>", ""},
        {"a nested filter without type is a product filter",
         "<root><filter type=\"common\" rpm_name=\"^delta\"><filter><action/></filter></filter></root>", ""},
        {"a nested filter keeps the name and sets invert afresh",
         "<root><filter type=\"common\" rpm_name=\"^delta\"><filter type=\"common\" invert=\"yes\"><action/>"
         "</filter></filter></root>",
         "epsilondoc:4 epsilon:4 "},
        {"root yes starts an empty record",
         "<root><filter type=\"common\" rpm_name=\"^delta\"><filter type=\"common\" root=\"yes\"><action/>"
         "</filter></filter></root>",
         ""},
        {"a nested change stays in force for what follows",
         "<root><filter type=\"common\" rpm_name=\"^epsilon\"><filter type=\"common\" rpm_name=\"^deltab\"/>"
         "<action/></filter></root>",
         "deltab:4 "},
        {"the first of two actions keeps what it marked",
         "<root><filter type=\"common\" rpm_name=\"^deltab\"><action uninstall=\"forbidden\"/>"
         "<action uninstall=\"required\"/></filter></root>",
         "deltab:5 "},
        {"an action under the root and unknown elements do nothing; the walk goes on",
         "<root><action/><bogus><filter type=\"common\" rpm_name=\".\"><action/></filter></bogus>"
         "<filter type=\"common\" rpm_name=\"^deltac\"><action/></filter></root>",
         "deltac:4 "},
        {"a pattern that does not compile marks nothing",
         "<root><filter type=\"common\" rpm_name=\"([\"><action/></filter></root>", ""},
        {"the name is expanded from the properties",
         "<root><filter type=\"common\" rpm_name=\"'^${WANTED}-'\"><action/></filter></root>", "epsilondoc:4 "},
        {"a version condition sees the numbers of the name",
         "<root><filter type=\"common\" rpm_name=\"^delta\" version_condition=\"${COEX_VERSION} = 2.0.1\">"
         "<action/></filter></root>",
         "deltab:4 deltac:4 "},
    };
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "IS_ROOT", "no");
    // Read by the row whose rpm_name is '^${WANTED}-', which expands to a pattern that matches
    // only epsilondoc.
    env_set_string(s, "WANTED", "epsilondoc");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        release();
        ASSERT_EQ(0, xml_parse(c.rules, &s->coex_xml));
        ASSERT_EQ(0, coex_diag_init(s)) << log();
        EXPECT_EQ(c.marked, marked(s));
    }
    /* the numbers are there only while a condition is evaluated */
    EXPECT_EQ("", get("COEX_VERSION"));
    // The log accumulates over all rows, so each of these lines is looked for once, after the last
    // row.
    EXPECT_NE(std::string::npos, log().find("coex_proceed_node: unknown tag 'match' detected."));
    EXPECT_NE(std::string::npos, log().find("coex_apply_filter: unknown type of the filter"));
    EXPECT_NE(std::string::npos, log().find("coex_proceed_node: unknown type of the node."));
}

/* A pattern of the rules cannot hang their walk: the slow ones match every
   entry at once, the refused ones nothing, with a line naming them. */
TEST_F(CoexTest, RulePatternsCannotHang)
{
    // Non-RPM mode, so the patterns are matched against the five database entries.
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "IS_ROOT", "no");
    auto walk = [&](const std::string &pattern) {
        release();
        std::string rules = "<root><filter type=\"common\" rpm_name=\"" + pattern + "\"><action/></filter></root>";
        EXPECT_EQ(0, xml_parse(rules.c_str(), &s->coex_xml));
        EXPECT_EQ(0, coex_diag_init(s)) << log();
        return marked(s);
    };
    // "." matches every entry. Its marks are the reference that each slow pattern must reach,
    // which shows the slow pattern matched all entries rather than being cut short.
    const std::string all = walk(".");
    ASSERT_NE("", all);
    for (const std::string &p : slow_patterns())
        EXPECT_EQ(all, walk(p)) << p;
    for (const std::string &p : refused_patterns()) {
        // A refused pattern marks nothing, and the log names it with the text the code writes,
        // matched here as it stands.
        EXPECT_EQ("", walk(p)) << p;
        EXPECT_NE(std::string::npos, log().find("coex_check_nonrpm_entry: pattert " + p + " is not valid regex"));
    }
}

TEST_F(CoexTest, EmptyRulesAndMissingModeProperties)
{
    // A comment alone gives the document no root element, and init fails with -1. The rules are
    // freed before the next parse.
    ASSERT_EQ(0, xml_parse("<!-- nothing -->", &s->coex_xml));
    EXPECT_EQ(-1, coex_diag_init(s));
    release();
    ASSERT_EQ(0, xml_parse("<root/>", &s->coex_xml));
    // A root with no rules is no failure: the dialog is off and no choice is offered.
    ASSERT_EQ(0, coex_diag_init(s));
    EXPECT_EQ("no", get("COEX_DIAG"));
    EXPECT_EQ("", get("COEX_CHOICES"));
    EXPECT_EQ("", get("COEX_LIST_OPT_RAW"));
    release();
    /* without IS_RPM and IS_ROOT a common rule cannot choose its items */
    ASSERT_EQ(0, xml_parse("<root><filter type=\"common\" rpm_name=\".\"><action/></filter></root>", &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s));
    EXPECT_EQ("", marked(s));
    EXPECT_NE(std::string::npos, log().find("coex_apply_filter: is_rpm is null"));
}

TEST_F(CoexTest, DialogTextsForEachMix)
{
    // A distinct marker for each text key, so the expected dialog text shows which key the code
    // picked: _one or _many by the number of lines in a class, and the _silent variants for a
    // silent run.
    const char *strings[][2] = {
        {"coexistence_text_req_opt", "SUB req opt"}, {"coexistence_text_frb_req", "SUB frb req"},
        {"coexistence_text_frb_opt", "SUB frb opt"}, {"coexistence_text_frb", "SUB frb"},
        {"coexistence_text_req", "SUB req"},         {"coexistence_text_opt", "SUB opt"},
        {"coexistence_forbidden_one", "F1"},         {"coexistence_forbidden_many", "Fn"},
        {"coexistence_required_one", "R1"},          {"coexistence_required_many", "Rn"},
        {"coexistence_optional_skip_one", "S1"},     {"coexistence_optional_skip_many", "Sn"},
        {"coexistence_optional_one", "O1"},          {"coexistence_optional_many", "On"},
        {"coexistence_optional_one_silent", "Q1"},   {"coexistence_optional_many_silent", "Qn"},
    };
    struct Case {
        const char *what, *rules;
        bool silent, dirs;
        // Row 1 traced: delta- is forbidden, one line, so F1. deltab and deltac are required and
        // one group of two, so R1. The epsilon pair is optional with a skip list and shows as one
        // line numbered 2 under S1. The subtitle for that mix is "SUB req opt".
        const char *subtitle, *text;
    } cases[] = {
        {"forbidden, required (one group of two) and optional with a skip list",
         "<root><filter type=\"common\" rpm_name=\"^delta-\"><action uninstall=\"forbidden\"/></filter>"
         "<filter type=\"common\" rpm_name=\"^delta\"><action uninstall=\"required\"/></filter>"
         "<filter type=\"common\" rpm_name=\"^epsilon\"><action skiplist=\"E\"/></filter></root>",
         false, false, "SUB req opt",
         "\nF1\n    Delta Suitesmith\n\nR1\n    Delta Suite\n\nS1\n2:  [ ] Epsilon Tools Docs\n"},
        {"two forbidden and optional, with locations",
         "<root><filter type=\"common\" rpm_name=\"^delta(-|b)\"><action uninstall=\"forbidden\"/></filter>"
         "<filter type=\"common\" rpm_name=\"^epsilondoc\"><action/></filter></root>",
         false, true, "SUB frb opt",
         "\nFn\n    Delta Suitesmith (in OPT-delta)\n    Delta Suite (in OPT-deltab)\n"
         "\nO1\n2:  [ ] Epsilon Tools Docs (in OPT-epsilondoc)\n"},
        {"optional only, silent: the plain list under the silent heading",
         "<root><filter type=\"common\" rpm_name=\"^(delta-|epsilondoc)\"><action/></filter></root>", true, false,
         "SUB opt", "\nQn\n    Delta Suitesmith\n    Epsilon Tools Docs\n"},
        {"required only", "<root><filter type=\"common\" rpm_name=\"^deltab\"><action uninstall=\"required\"/>"
                          "</filter></root>",
         false, false, "SUB req", "\nR1\n    Delta Suite\n"},
        {"nothing found", "<root/>", false, false, "SUB opt", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        release();
        reset();
        prepare();
        for (auto &kv : strings)
            env_set_string(s, kv[0], kv[1]);
        env_set_string(s, "IS_RPM", "no");
        env_set_string(s, "IS_ROOT", "no");
        if (c.silent)
            env_set_string(s, "silent", "");
        if (c.dirs)
            env_set_string(s, "COEX_SHOW_INSTALLDIR", "yes");
        ASSERT_EQ(0, xml_parse(c.rules, &s->coex_xml));
        ASSERT_EQ(0, coex_diag_init(s));
        ASSERT_EQ(0, coex_diag_show(s));
        std::string text = get("COEX_DIALOG_TEXT");
        // The temporary directory differs on each run, so every location is rewritten as OPT-
        // before it is compared.
        for (size_t at; (at = text.find(dir.file("opt-"))) != std::string::npos;)
            text.replace(at, dir.file("opt-").size(), "OPT-");
        EXPECT_EQ(c.subtitle, get("COEX_DIALOG_SUBTITLE"));
        EXPECT_EQ(c.text, text);
    }
    /* a heading is set only for a class that has items */
    EXPECT_EQ("<null>", get("COEX_TEXT_FORBIDDEN"));
    EXPECT_EQ("<null>", get("COEX_TEXT_OPTIONAL"));
}

TEST_F(CoexTest, ManyChoicesSelectAllAndLongNames)
{
    // Twelve items make two-digit numbers appear. "9:  " and "10: " show that the number is padded
    // so the box starts in the same column for numbers up to two digits.
    std::vector<Entry> entries;
    for (int i = 0; i < 12; ++i) {
        std::string n = "item" + std::string(1, (char)('a' + i));
        entries.push_back({n, n + "-1.0-1.x86_64.rpm", "Item " + std::string(1, (char)('A' + i))});
    }
    /* a name far longer than any fixed buffer */
    entries.push_back({"huge", "huge-1.0-1.x86_64.rpm", std::string(9000, 'H')});
    write_entries(entries);
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "IS_ROOT", "no");
    ASSERT_EQ(0, xml_parse("<root><filter type=\"common\" rpm_name=\"^(item|huge)\"><action skiplist=\"S\"/>"
                           "</filter></root>",
                           &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s));
    std::string list = get("COEX_LIST_OPT_SKIP");
    EXPECT_NE(std::string::npos, list.find("9:  [ ] Item H\n10: [ ] Item I\n"));
    EXPECT_NE(std::string::npos, list.find("14: [ ] " + std::string(9000, 'H') + "\n"));
    // Every item matches the one rule with a skip list, so all thirteen are optional-skip choices
    // numbered 2 to 14.
    EXPECT_EQ("2;3;4;5;6;7;8;9;10;11;12;13;14;", get("COEX_CHOICES"));
    ASSERT_EQ(0, coex_diag_select_all(s));
    EXPECT_EQ(std::string::npos, get("COEX_LIST_OPT_SKIP").find("[ ]"));
    env_set_string(s, "HANDLE", "10");
    ASSERT_EQ(0, coex_diag_update(s));
    EXPECT_NE(std::string::npos, get("COEX_LIST_OPT_SKIP").find("10: [ ] Item I\n"));
    ASSERT_EQ(0, coex_diag_finalize(s));
    EXPECT_EQ("S", get("PRODUCTS_TO_SKIP"));
    // deselect_all works on the lists already built, without another walk.
    ASSERT_EQ(0, coex_diag_deselect_all(s));
    EXPECT_EQ(std::string::npos, get("COEX_LIST_OPT_SKIP").find("[x]"));
}

/* Whatever a user ticks and unticks, one number at a time or all at once,
   the answer that replays the choice (what --duplicate writes), read by a
   fresh walk of the rules as a silent run reads it, ticks the same items
   and passes on the same skip list. Seeded random sequences of answers. */
TEST_F(CoexTest, TheReplayAnswerReachesTheSameChoice)
{
    std::vector<Entry> entries;
    for (int i = 0; i < 6; ++i) {
        // Even i gives plain (optional) and odd i gives skip (optional with a skip list), so the
        // two classes interleave in database order.
        std::string n = (i % 2 ? "skip" : "plain") + std::string(1, (char)('a' + i));
        entries.push_back({n, n + "-1.0-1.x86_64.rpm", "Item " + std::string(1, (char)('A' + i))});
    }
    /* two records of one name are one group, one line */
    entries.push_back({"plainz", "plainz-1.0-1.x86_64.rpm", "Item A"});
    write_entries(entries);
    const char *rules = "<root><filter type=\"common\" rpm_name=\"^skip\"><action skiplist=\"S\"/></filter>"
                        "<filter type=\"common\" rpm_name=\"^plain\"><action/></filter></root>";
    auto walk = [&]() {
        release();
        env_set_string(s, "IS_RPM", "no");
        env_set_string(s, "IS_ROOT", "no");
        // PRODUCTS_TO_SKIP is removed before each walk, so the replayed run cannot inherit the
        // skip list that the first run's finalize wrote.
        env_remove(s, "PRODUCTS_TO_SKIP");
        // An ASSERT inside this void lambda returns only from the lambda; the round goes on after
        // it.
        ASSERT_EQ(0, xml_parse(rules, &s->coex_xml));
        ASSERT_EQ(0, coex_diag_init(s)) << log();
    };
    auto ticks = [&]() {
        std::string out;
        // One character per item, x for selected, then the skip list, so the comparison covers
        // both what is ticked and what is passed on.
        coex_for_each_item(s, [&](const coex_item_ref &ref) { out += ref.coex->selected ? 'x' : '-'; });
        return out + " " + get("PRODUCTS_TO_SKIP");
    };
    // A fixed seed makes the 40 rounds the same sequence on every run, so a failing round can be
    // repeated.
    std::mt19937 random(78);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        walk();
        const std::string choices = get("COEX_CHOICES");
        std::vector<std::string> numbers;
        for (size_t from = 0, semi; (semi = choices.find(';', from)) != std::string::npos; from = semi + 1)
            numbers.push_back(choices.substr(from, semi - from));
        ASSERT_EQ(6u, numbers.size());
        // From 0 to 8 steps per round, so some rounds leave everything as the walk made it.
        for (int step = (int)(random() % 9); step > 0; --step) {
            // The two picks past the end of numbers stand for select-all and deselect-all, so the
            // bulk changes mix with single answers.
            unsigned pick = random() % (numbers.size() + 2);
            if (pick == numbers.size())
                ASSERT_EQ(0, coex_diag_select_all(s));
            else if (pick == numbers.size() + 1)
                ASSERT_EQ(0, coex_diag_deselect_all(s));
            else {
                env_set_string(s, "HANDLE", numbers[pick].c_str());
                ASSERT_EQ(0, coex_diag_update(s));
            }
        }
        ASSERT_EQ(0, coex_diag_finalize(s));
        const std::string chosen = ticks();
        std::string answer;
        // After the finalize there is a choice to replay, and the answer string is written out.
        ASSERT_TRUE(coex_replay_answer(&answer));

        walk();
        // A fresh walk has nothing chosen yet, so no replay answer is offered.
        EXPECT_FALSE(coex_replay_answer(nullptr));
        // The replay reaches coex_diag_update as one HANDLE value, in the way a silent run takes
        // its single answer.
        env_set_string(s, "HANDLE", answer.c_str());
        ASSERT_EQ(0, coex_diag_update(s)) << answer;
        ASSERT_EQ(0, coex_diag_finalize(s));
        EXPECT_EQ(chosen, ticks()) << answer;
    }
}

/* The optional items are numbered in the order the dialogs show them: every
   optional-skip line first, then every optional line, one line per item
   with its location on it, so line k of the two lists is choice k. */
TEST_F(CoexTest, ChoicesFollowTheShownLines)
{
    write_entries({{"skipa", "skipa-1.0-1.x86_64.rpm", "Skip A"},
                   {"plaina", "plaina-1.0-1.x86_64.rpm", "Plain\nA"},
                   {"skipb", "skipb-1.0-1.x86_64.rpm", "Skip B"},
                   {"plainb", "plainb-1.0-1.x86_64.rpm", "Plain B"}});
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "IS_ROOT", "no");
    env_set_string(s, "COEX_SHOW_INSTALLDIR", "yes");
    ASSERT_EQ(0, xml_parse("<root><filter type=\"common\" rpm_name=\"^skip\"><action skiplist=\"S\"/></filter>"
                           "<filter type=\"common\" rpm_name=\"^plain\"><action/></filter></root>",
                           &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s)) << log();
    auto in = [&](const char *name) { return " (in " + dir.file(std::string("opt-") + name) + ")\n"; };
    EXPECT_EQ("    Skip A" + in("skipa") + "    Skip B" + in("skipb"), get("COEX_LIST_OPT_RAW_SKIP"));
    /* a line break inside a name would make two lines of one item */
    EXPECT_EQ("    Plain A" + in("plaina") + "    Plain B" + in("plainb"), get("COEX_LIST_OPT_RAW"));
    EXPECT_EQ("2;3;4;5;", get("COEX_CHOICES"));
    // 4 is the first plain line, Plain A, because both skip lines come before it.
    env_set_string(s, "HANDLE", "4");
    ASSERT_EQ(0, coex_diag_update(s));
    EXPECT_EQ("2:  [ ] Skip A" + in("skipa") + "3:  [ ] Skip B" + in("skipb"), get("COEX_LIST_OPT_SKIP"));
    EXPECT_EQ("4:  [x] Plain A" + in("plaina") + "5:  [ ] Plain B" + in("plainb"), get("COEX_LIST_OPT"));
}

/* The user asks to close the window while the first of three removals runs
   and confirms while the removal waits: that one finished, the next two
   never start, and the run ends with an error saying how far it came. */
TEST_F(CoexTest, ConfirmedCloseStopsBeforeTheNextRemoval)
{
    // The uninstall program creates "$1.ran", with $1 taken from the action's options as
    // marks/<name>, and then waits until marks/go exists. The first removal therefore stays
    // running until the test lets it go.
    std::string marks = dir.file("marks");
    ASSERT_EQ(0, mkdir(marks.c_str(), 0700));
    /* each item's own uninstall program notes that it ran; the first waits
       until the test has answered the close request */
    std::string program = dir.file("remove.sh");
    write_file(program, "#!/bin/sh\n: > \"$1.ran\"\n"
                        "while [ ! -e " + marks + "/go ]; do sleep 0.01; done\n",
               0755);
    // go.later is renamed to go later on, so the file the script waits for appears at once rather
    // than while it is still being written.
    write_file(marks + "/go.later", "");
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "IS_ROOT", "no");
    env_set_string(s, "gui", "1");
    std::string rules = "<root>";
    // Each pattern matches one entry, giving three required removals in database order: delta,
    // deltab, epsilon.
    for (const char *name : {"delta-", "deltab", "epsilon-"})
        rules += std::string("<filter type=\"common\" rpm_name=\"^") + name +
                 "\"><action uninstall=\"required\" run=\"" + program + "\" options=\"" + marks + "/" + name +
                 "\"/></filter>";
    ASSERT_EQ(0, xml_parse((rules + "</root>").c_str(), &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s));

    testing::internal::CaptureStderr();
    int rc = 0;
    // coex_diag_act runs on its own thread so the test can play the window's side while a removal
    // is in progress.
    std::thread removal([&] { rc = coex_diag_act(s); });
    /* the window's side: ask, and the user says yes */
    std::string first = marks + "/delta-.ran";
    // Polls for up to 3000 × 10 ms, that is 30 seconds, for the first program to start.
    for (int i = 0; i < 3000 && !file_exists(first); ++i)
        usleep(10000);
    EXPECT_TRUE(file_exists(first));
    env_set_string(s, "RASK_CLOSE_REQUEST", "1");
    // The close request is set before the first program is let go, so the removal sees it before
    // it starts the next item.
    ASSERT_EQ(0, rename((marks + "/go.later").c_str(), (marks + "/go").c_str()));
    /* while the user decides, the removal waits before the next item */
    for (int i = 0; i < 3000 && get("RASK_CAN_CLOSE") != "1"; ++i)
        usleep(10000);
    EXPECT_EQ("1", get("RASK_CAN_CLOSE"));
    EXPECT_FALSE(file_exists(marks + "/deltab.ran"));
    env_set_string(s, "RASK_CLOSE_CONFIRMED", "1");
    removal.join();
    std::string err = testing::internal::GetCapturedStderr();

    // The confirmed close ends the removal with -1 and exit code 4. The message counts 1 of 3
    // components and names delta as removed.
    EXPECT_EQ(-1, rc);
    EXPECT_FALSE(file_exists(marks + "/deltab.ran"));
    EXPECT_FALSE(file_exists(marks + "/epsilon-.ran"));
    EXPECT_EQ("4", get("RASK_EXIT_CODE"));
    EXPECT_EQ("Stopped: cancelled after 1 of 3 components; the conflicting software delta was removed\n", err);
    EXPECT_NE(std::string::npos, log().find("cancelled after 1 of 3 components"));
}

// The result is a null-terminated array of allocated strings, with at least 20 slots, some of them
// empty. Runs of digits come last first: "foo-10.0-1.x86_64.rpm" gives 1, 0, 10, and the arch part
// adds none.
TEST(CoexNames, NumbersOfAPackageName)
{
    struct Case {
        const char *name;
        std::vector<std::string> runs; /* empty with valid false: not a package name */
        bool valid;
    } cases[] = {
        {"foo-bar-1.2.3-4.el6.x86_64.rpm", {"6", "4", "3", "2", "1"}, true},
        {"foo-10.0-1.x86_64.rpm", {"1", "0", "10"}, true},
        {"foo-1.0-1.rpm", {"1"}, true},
        {"foo-a-b.x86_64.rpm", {}, true},
        {"foo.rpm", {}, false},
        {".rpm", {}, false},
        {"x-1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1-1.noarch.rpm",
         std::vector<std::string>(26, "1"), true},
        {"x-1-123456789012345678901234567890.noarch.rpm", {"123456789012345678901234567890", "1"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char **list = coex_get_numbers_from_rpm_name(c.name);
        if (!c.valid) {
            EXPECT_EQ(nullptr, list);
            continue;
        }
        ASSERT_NE(nullptr, list);
        size_t n = 0;
        std::vector<std::string> runs;
        // Empty slots are skipped but still freed, because each slot up to the null is allocated.
        for (; list[n]; ++n) {
            if (*list[n])
                runs.push_back(list[n]);
            free(list[n]);
        }
        free(list);
        EXPECT_EQ(c.runs, runs);
        // Even a name with no numbers returns at least 20 slots. The 26 runs of the long name show
        // the list grows past them.
        EXPECT_GE(n, 20u);
    }
    /* a run of digits longer than any fixed slot */
    std::string big = "x-" + std::string(3000, '7') + "-1.noarch.rpm";
    char **list = coex_get_numbers_from_rpm_name(big.c_str());
    ASSERT_NE(nullptr, list);
    // list[0] is the release "1", so the 3000-digit run comes second.
    EXPECT_EQ(std::string(3000, '7'), list[1]);
    for (size_t i = 0; list[i]; ++i)
        free(list[i]);
    free(list);
}

TEST(CoexRules, AttributeHelpers)
{
    xml_document_t doc{};
    ASSERT_EQ(0, xml_parse("<r><e/><e root=\"yes\" invert=\"yes\" type=\"common\" pattern=\"exact\"/>"
                           "<e root=\"no\" invert=\"Yes\" type=\"x\" type=\"product\" type=\"common\" pattern=\"y\"/>"
                           "</r>",
                           &doc));
    // The three <e> children of <r> are reached as an array from the first one.
    const xml_node_t *e = doc.nodes[0].childs;
    /* root, invert, type, pattern for: no attributes, all set, unrecognised values */
    const int expected[3][4] = {{0, 0, 1, 2}, {1, 1, 2, 1}, {0, 0, 1, 2}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i][0], coex_is_filter_root(&e[i]));
        EXPECT_EQ(expected[i][1], coex_is_filter_invert(&e[i]));
        EXPECT_EQ(expected[i][2], coex_get_filter_type(&e[i]));
        EXPECT_EQ(expected[i][3], coex_get_match_type(&e[i]));
    }
    EXPECT_EQ(0, coex_get_filter_type(nullptr));
    EXPECT_EQ(0, coex_is_filter_root(nullptr));
    // package_num is a service element of a filter and rpm_name is not; a null name counts as no
    // service element.
    EXPECT_EQ(1, coex_is_filter_service_elem("package_num"));
    EXPECT_EQ(0, coex_is_filter_service_elem("rpm_name"));
    EXPECT_EQ(0, coex_is_filter_service_elem(nullptr));
    xml_free(&doc);
}

/* The rules an installer still carries with a word their walk passes over
   (one built otherwise than by the packaging mode, which refuses it): the
   start-up reads them and tells each on standard error, once, with its
   place; well-formed words say nothing. */
struct CoexReading : SessionTest {};

TEST_F(CoexReading, WordsTheWalkPassesOverAreToldAtStartUp)
{
    const std::string rules = "<root>\n"
                              "  <filter type=\"comon\" rpm_nmae=\"^tidewatch-\"><action uninstall=\"required\"/></filter>\n"
                              "  <filter type=\"common\" rpm_name=\"^ok-\"><action show=\"no\"/></filter>\n"
                              "</root>\n";
    const std::string store = dir.file("own.store");
    // A store holding only coex.xml is enough for the start-up read of the rules.
    testutil::write_file(store, testutil::build_store({testutil::named_entry("coex.xml", rules)}));
    ASSERT_EQ(0, store_read_header(s, &s->cab, store.c_str()));
    testing::internal::CaptureStderr();
    // The config is read twice; stderr holds each warning once. The column points at the word
    // concerned, the misspelt type value and then the unknown attribute.
    EXPECT_EQ(0, coex_read_config(s));
    EXPECT_EQ(0, coex_read_config(s));
    EXPECT_EQ("Warning: coex.xml (the rules for conflicting software), line 2, column 11: <filter> type=\"comon\" is "
              "not a value the rules know; it takes common, product: the run passes it over\n"
              "Warning: coex.xml (the rules for conflicting software), line 2, column 24: <filter> takes no attribute "
              "\"rpm_nmae\"; it takes invert, pattern, root, rpm_name, type, version_condition: the run passes it "
              "over\n",
              testing::internal::GetCapturedStderr());
    xml_free(&s->coex_xml);
    store_free(&s->cab);
}

TEST_F(CoexTest, ProductBundles)
{
    // -1 marks the product database as empty before it is created.
    s->db.num = -1;
    env_set_string(s, "DB_LOCATION", dir.file("products.db").c_str());
    ASSERT_EQ(0, db_create(s));
    ASSERT_EQ(1, db_init(s));
    struct Product {
        const char *name, *version;
    } products[] = {{"Omega Studio", "2.0"}, {"Omega Studio Lite", "1.5"}, {"Sigma Tools", "3.0"},
                    {"Omega Studio Pro", "9.0"}};
    for (const Product &p : products) {
        bundle_t fresh;
        ASSERT_EQ(0, db_bundle_init(&fresh));
        fresh.type = DB_BUNDLE_PRODUCT;
        ASSERT_TRUE(db_bundle_append(&fresh, "PRODUCT_VERSION", p.version, (int)strlen(p.version)));
        ASSERT_TRUE(db_bundle_append(&fresh, "PRODUCT_NAME", p.name, (int)strlen(p.name)));
        ASSERT_NE(nullptr, db_add_bundle(&s->db, &fresh));
    }
    /* the product being installed again never takes part */
    s->db.bundles[s->db.num].same_product = 1;
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "IS_ROOT", "no");
    // Filters without a type are product filters matching product names. The first makes the two
    // remaining Omega bundles optional. The inverted second makes Sigma Tools forbidden.
    ASSERT_EQ(0, xml_parse("<root><filter rpm_name=\"^Omega\"><action property=\"OMEGA\" "
                           "save=\"PRODUCT_VERSION;;MISSING\"/></filter>"
                           "<filter rpm_name=\"^Omega\" invert=\"yes\"><action uninstall=\"forbidden\"/></filter>"
                           "</root>",
                           &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s)) << log();
    EXPECT_EQ("2:  [ ] Omega Studio\n3:  [ ] Omega Studio Lite\n", get("COEX_LIST_OPT"));
    EXPECT_EQ("    [x] Sigma Tools\n", get("COEX_LIST_FRB"));
    EXPECT_EQ("1", get("OMEGA"));
    // 1.5 is Omega Studio Lite's version, the later of the two matching bundles. The empty name
    // between ";;" adds nothing, and MISSING has no value to save.
    EXPECT_EQ("1.5", get("OMEGA_PRODUCT_VERSION"));
    EXPECT_EQ("<null>", get("OMEGA_MISSING"));
    EXPECT_NE(2, s->db.bundles[s->db.num].coex.status);

    env_set_string(s, "HANDLE", "3");
    ASSERT_EQ(0, coex_diag_update(s));
    EXPECT_EQ("2:  [ ] Omega Studio\n3:  [x] Omega Studio Lite\n", get("COEX_LIST_OPT"));
    /* a bundle's removal never stops the walk; afterwards it is no longer marked */
    EXPECT_EQ(0, coex_diag_act(s));
    ASSERT_EQ(0, coex_generate_strings(s));
    EXPECT_EQ("2:  [ ] Omega Studio\n", get("COEX_LIST_OPT"));
    db_release(&s->db);
}

TEST_F(CoexTest, RemovalConditionsAndTheGraphicalStatusLine)
{
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "IS_ROOT", "no");
    env_set_string(s, "gui", "1");
    env_set_string(s, "uninstalling_currently_installed", "Removing");
    // Makes the epsilon rule's condition false, so the epsilon items are never due for removal.
    env_set_string(s, "KEEP_EPSILON", "yes");
    ASSERT_EQ(0, xml_parse("<root><filter type=\"common\" rpm_name=\"^delta\"><action uninstall=\"required\"/></filter>"
                           "<filter type=\"common\" rpm_name=\"^epsilon\"><action uninstall=\"required\" "
                           "condition=\"${KEEP_EPSILON} != yes\"/></filter></root>",
                           &s->coex_xml));
    ASSERT_EQ(0, coex_diag_init(s));
    /* the summaries name what goes as the page does, a group once */
    EXPECT_EQ((std::vector<std::string>{"Delta Suitesmith", "Delta Suite"}), coex_due_names(s));
    // With gui set, progress goes to RASK_STATUS_TEXT, one line per group, rather than to standard
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, coex_diag_act(s)) << log();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    /* one line per group, the last one stays */
    EXPECT_EQ("Removing Delta Suite...", get("RASK_STATUS_TEXT"));
    for (const char *gone : {"delta", "deltab", "deltac"})
        EXPECT_FALSE(nonrpm_installed(gone)) << gone;
    for (const char *kept : {"epsilon", "epsilondoc"})
        EXPECT_TRUE(nonrpm_installed(kept)) << kept;
}

} // namespace
