/* Coexistence against real installed software: RPM packages built with
   rpmbuild and installed into a private rpm database, and non-RPM database
   entries with their files. Each scenario states what the rules find, what
   the dialog lists, what the answers select and what is removed. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "coex.h"
#include "nonrpm_provider.h"
#include "rpm_fixture.h"
#include "rpm_provider.h"
#include "session_fixture.h"

using namespace testutil;

namespace {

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
struct Entry {
    const char *name, *file, *description;
};
const Entry kNonRpms[] = {
    {"delta", "delta-3.0-1.x86_64.rpm", "Delta Suitesmith"},
    {"deltab", "deltab-2.0-1.x86_64.rpm", "Delta Suite"},
    {"deltac", "deltac-2.0-1.x86_64.rpm", "Delta Suite"},
    {"epsilondoc", "epsilondoc-1.2-4.noarch.rpm", "Epsilon Tools Docs"},
    {"epsilon", "epsilon-1.2-4.x86_64.rpm", "Epsilon Tools"},
};

struct Scenario {
    const char *what;
    bool rpm_mode;
    const char *rules;
    std::vector<std::string> answers; /* HANDLE values applied in turn */
    const char *forbidden, *required, *opt_skip, *opt, *choices;
    const char *skip;                 /* PRODUCTS_TO_SKIP after finalize */
    int act;                          /* coex_diag_act */
    std::vector<std::string> removed, kept;
};

struct CoexTest : SessionTest {
    static RpmWorld *world;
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
            if (p.fails_removal)
                spec.scripts["preun"] = "exit 1";
            built.push_back(world->build(spec));
        }
    }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }

    std::string db = dir.file("db");
    void SetUp() override
    {
        SessionTest::SetUp();
        prepare();
    }
    /* the installed fixtures and a session as a run starts with them */
    void prepare()
    {
        env_set_string(s, "log_file", dir.file("install.log").c_str());
        env_set_string(s, "nonrpm_db_dir", db.c_str());
        rpm_forget_installed();
        for (const Package &p : kRpms)
            world->rpm({"-e", "--nodeps", "--noscripts", p.name});
        std::string lines;
        for (const Entry &e : kNonRpms) {
            std::string where = dir.file(std::string("opt-") + e.name);
            mkdir(where.c_str(), 0755);
            mkdir((where + "/.scripts").c_str(), 0755);
            write_file(where + "/.scripts/SUMMARY." + e.file, e.description);
            write_file(where + "/file", e.name);
            std::string list = db + "/." + e.file + "_010126_000000.log";
            mkdir(db.c_str(), 0755);
            write_file(list, where + "/file\n");
            lines = "<:" + std::string(e.name) + ":" + e.file + ":" + where + ":" + list + ":>\n" + lines;
        }
        write_file(db + "/korva_mvb_products.db", lines);
    }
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
    void install_rpms()
    {
        for (size_t i = 0; i < built.size(); ++i) {
            std::string prefix = dir.file(std::string("rpm-") + kRpms[i].name);
            RunResult r = world->rpm({"-i", "--nodeps", "--prefix", prefix, built[i]});
            ASSERT_EQ(0, r.status) << r.err;
        }
    }
    bool rpm_installed(const std::string &name) { return world->rpm({"-q", name}).status == 0; }
    bool nonrpm_installed(const std::string &name)
    {
        return read_file(db + "/korva_mvb_products.db").find("<:" + name + ":") != std::string::npos &&
               file_exists(dir.file("opt-" + name + "/file"));
    }
    bool installed(const Scenario &sc, const std::string &name)
    {
        return sc.rpm_mode ? rpm_installed(name) : nonrpm_installed(name);
    }
};
RpmWorld *CoexTest::world = nullptr;
std::vector<std::string> CoexTest::built;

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
     /* numbers that were never listed change nothing */
     {"0", "1", "-1", "x", "99", "3"},
     "",
     "",
     "4:  [ ] Epsilon Tools Docs\n",
     "2:  [ ] Delta Suitesmith\n3:  [x] Delta Suite\n",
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
};

TEST_F(CoexTest, Scenarios)
{
    for (const Scenario &sc : kScenarios) {
        SCOPED_TRACE(sc.what);
        release();
        reset();
        prepare();
        if (sc.rpm_mode)
            install_rpms();
        env_set_string(s, "IS_RPM", "yes");
        env_set_string(s, "IS_ROOT", sc.rpm_mode ? "yes" : "no");
        ASSERT_EQ(0, xml_parse(sc.rules, &s->coex_xml));
        ASSERT_EQ(0, coex_diag_init(s)) << log();
        for (const std::string &a : sc.answers) {
            env_set_string(s, "HANDLE", a.c_str());
            ASSERT_EQ(0, coex_diag_update(s));
        }
        EXPECT_EQ(sc.forbidden, get("COEX_LIST_FRB"));
        EXPECT_EQ(sc.required, get("COEX_LIST_REQ"));
        EXPECT_EQ(sc.opt_skip, get("COEX_LIST_OPT_SKIP"));
        EXPECT_EQ(sc.opt, get("COEX_LIST_OPT"));
        EXPECT_EQ(sc.choices, get("COEX_CHOICES"));
        ASSERT_EQ(0, coex_diag_finalize(s));
        EXPECT_EQ(sc.skip, get("PRODUCTS_TO_SKIP"));
        EXPECT_EQ(sc.act, coex_diag_act(s)) << log();
        for (const std::string &name : sc.removed)
            EXPECT_FALSE(installed(sc, name)) << name << " stayed";
        for (const std::string &name : sc.kept)
            EXPECT_TRUE(installed(sc, name)) << name << " went";
    }
}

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

} // namespace
