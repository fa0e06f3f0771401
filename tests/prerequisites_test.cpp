/* Prerequisite rules read from the package, the operating-system check on
   release files, and the generated issue texts. */
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "prereq_fixture.h"

using seqtest::count;
using seqtest::entry;

namespace {

// Takes the Rules fixture as it is; the tests below use its helpers to build packages, load rules,
// and read properties and the log.
class RulesTest : public prereqtest::Rules {};

// Turns an absent string into "<null>", because building a std::string from a null pointer is
// undefined; this lets EXPECT_EQ compare attributes that were never set.
std::string text(const char *s)
{
    return s ? s : "<null>";
}

// A package without prerequisites_prod_def.xml is not an error: init returns 0, logs that it
// cannot read the document, and leaves every table empty.
TEST_F(RulesTest, MissingMainDocumentGivesEmptyTables)
{
    // Loads a trivial document first; the package is then replaced with one that lacks the main
    // document.
    EXPECT_EQ(0, load_q("<p/>"));
    package({entry("other.xml", "<p/>")});
    // Reads the package again, now with only other.xml in it.
    EXPECT_EQ(0, prerequisites_init_data(s));
    EXPECT_NE(std::string::npos, log_text().find("prerequisites_read_config: can't read _internal_::prerequisites_prod_def.xml."));
    EXPECT_EQ(0, p()->xmls_num);
    EXPECT_EQ(0, p()->products_num);
    EXPECT_EQ(0, p()->os_defs_num);
    EXPECT_EQ(0, p()->pkg_defs_num);
    EXPECT_EQ(0, p()->cmd_defs_num);
    // -1 means that no operating system was detected.
    EXPECT_EQ(-1, p()->detected_os);
    /* the checks find nothing to do */
    EXPECT_EQ(0, prerequisites_os_check(s));
    // With no rules, both checks succeed without raising an issue, so SIGNIFICANCE is never set.
    EXPECT_EQ(0, prerequisites_system_check(s));
    EXPECT_EQ("<none>", get("SIGNIFICANCE"));
}

// The reader keeps elements and attributes as written. Each child of the top element is a product,
// in document order, and rule fields come straight from attributes, with defaults filled in where
// an attribute is not given.
TEST_F(RulesTest, ElementsAndAttributesAsWritten)
{
    // Product a has no name, b is named Suite, and c uses NAME in upper case. The rules are spread
    // over them so that each rule's product index can be checked.
    ASSERT_EQ(0, load_q("<rules><a><os tag='deb12' release='Debian 12' file1='/x' fakes='u;v' family='Debian'/></a>"
                      "<b name='Suite'><os tag='one' tag='two'/>"
                      "<required package='libfoo' version='${FOUND_PKG_VERSION} &gt;= 2' "
                      "severity='-3' rpm='0' title='t' flag='F'/></b>"
                      "<c NAME='Case'><required command='echo hi' output='hi' row='2' exit_code='5'/>"
                      "</c></rules>"));
    // There is one product per child of <rules>, whether or not it holds rules: a, b and c.
    ASSERT_EQ(3, p()->products_num);
    // An unnamed product keeps a null name, and the log calls it "unnamed product".
    EXPECT_EQ("<null>", text(p()->products[0]));
    EXPECT_EQ("Suite", text(p()->products[1]));
    EXPECT_EQ("Case", text(p()->products[2])); /* `name` is found in any case */

    ASSERT_EQ(2, p()->os_defs_num);
    const os_def_t &deb = p()->os_defs[0];
    EXPECT_EQ("deb12", text(deb.tag));
    EXPECT_EQ("Debian 12", text(deb.release));
    EXPECT_EQ("u;v", text(deb.fakes));
    // An attribute that is not given stays null.
    EXPECT_EQ("<null>", text(deb.content1));
    EXPECT_EQ("two", text(p()->os_defs[1].tag)); /* a repeated attribute keeps its last value */

    ASSERT_EQ(1, p()->pkg_defs_num);
    const pkg_def_t &pkg = p()->pkg_defs[0];
    // libfoo stands in the second product, b, so its product index is 1.
    EXPECT_EQ(1, pkg.product);
    EXPECT_EQ("libfoo", text(pkg.package));
    // The entity &gt; is decoded to >, while ${FOUND_PKG_VERSION} is kept unexpanded for the check
    // to fill in.
    EXPECT_EQ("${FOUND_PKG_VERSION} >= 2", text(pkg.version));
    EXPECT_EQ(-3, pkg.severity);
    EXPECT_EQ("0", text(pkg.rpm));
    EXPECT_EQ("F", text(pkg.flag));
    // With no short_desc the rule uses the shared key; with no full_desc it gets a key numbered by
    // its place in the package table, here 0.
    EXPECT_EQ("prerequisite_package_not_detected_short", text(pkg.short_desc));
    EXPECT_EQ("prerequisite_package_not_detected_full_0", text(pkg.full_desc));

    ASSERT_EQ(1, p()->cmd_defs_num);
    const cmd_def_t &cmd = p()->cmd_defs[0];
    // The command rule is in the third product, c, so its index is 2.
    EXPECT_EQ(2, cmd.product);
    EXPECT_EQ(2, cmd.row);
    // column defaults to 0, and separator to null, when they are not given.
    EXPECT_EQ(0, cmd.column);
    EXPECT_EQ(5, cmd.exit_code);
    EXPECT_EQ("<null>", text(cmd.separator));

    // The log records each os definition, each product as it is processed, and a numbered list of
    // the product names.
    std::string log = log_text();
    for (const char *line : {"prerequisites_proceed_os_node: deb12 definition loaded\n",
                             "prerequisites_init_data: started processing prerequisites for unnamed product\n",
                             "prerequisites_init_data: started processing prerequisites for Suite product\n",
                             "0=name is not defined\n", "1=Suite\n", "prerequisites_init_data: finished\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    // Attributes such as title and flag are taken without a warning.
    EXPECT_EQ(std::string::npos, log.find("unexpected attribute"));
}

/* What an author may get wrong in a rules file, each refused where it
   stands (line and column), by the check that the run and the packaging
   mode both make: a rule read in part or otherwise than written would
   pass a machine it refuses. */
TEST(RulesCheck, EachMistakeIsRefusedWithItsPlace)
{
    // Each case pairs a mistake with a part of the refusal that prereq_check_text must return; a
    // document it accepts gives an empty string.
    struct Case {
        // what names the mistake for failure messages, doc is the rules text, and refusal is the
        // part expected in the answer.
        const char *what, *doc, *refusal;
    } cases[] = {
        {"a missing quote", "<r><p name=\"A\">\n  <required command=\"true\" severity=\"1/>\n"
                            "  <required command=\"false\"/>\n</p></r>",
         "line 3, column 27: unexpected '\"' in a tag, where an attribute, '/' or '>' must be (element required, line "
         "2); the value of severity that opens at line 2, column 37 runs over a line end: is a quote missing there?"},
        {"cut short", "<r><p name=\"A\"><os tag=\"t\"", "the document ends before element os (line 1) is closed"},
        {"a misspelt element", "<r>\n<p name=\"A\">\n  <requird command=\"true\" severity=\"1\"/></p></r>",
         "line 3, column 3: the element <requird> is not a rule the reader knows (os, supported_os, required, include)"},
        {"a misspelt attribute", "<r><p name=\"A\">\n<required command=\"true\" severty=\"1\"/></p></r>",
         "line 2, column 26: <required command> has no attribute severty"},
        {"an attribute of the other kind", "<r><p><required package=\"x\" output=\"y\"/></p></r>",
         "line 1, column 29: <required package> has no attribute output"},
        {"letter case", "<r><p><required Package=\"x\"/></p></r>", "has no attribute Package"},
        {"neither package nor command", "<r><p><required nothing=\"x\"/></p></r>",
         "line 1, column 7: <required> names neither a package nor a command"},
        {"a word for a number", "<r><p><required command=\"true\" severity=\"yes\"/></p></r>",
         "the attribute severity is \"yes\"; it takes a whole number"},
        {"a number out of range", "<r><p><required command=\"true\" row=\"99999999999\"/></p></r>",
         "the attribute row is \"99999999999\""},
        {"an include without its file", "<r><p><include component=\"x\"/></p></r>", "<include> has no file attribute"},
        {"supported_os without its list", "<r><p><supported_os arch=\"KORVA64\"/></p></r>",
         "<supported_os> has no list attribute"},
        {"a product attribute", "<r><p nmae=\"A\"/></r>", "the product <p> has no attribute nmae"},
        {"a second top element", "<r><p/></r>\n<s/>", "line 2, column 1: a second top element <s>"},
        {"empty", "", "no top element"},
    };
    for (const Case &c : cases) {
        // nullptr because these cases do not collect includes.
        std::string why = prereq_check_text(c.doc, nullptr);
        // Only a part of the refusal is matched, so each case checks just the place and reason it
        // is about.
        EXPECT_NE(std::string::npos, why.find(c.refusal)) << c.what << ": " << why;
    }
    // Receives one (component, file) pair for each include the accepted document names.
    std::vector<std::pair<std::string, std::string>> includes;
    // A document that uses every element kind, including a negative exit_code, is accepted with no
    // refusal.
    EXPECT_EQ("", prereq_check_text("<r><p name=\"A\"><include component=\"c\" file=\"f.xml\"/>"
                                    "<os tag=\"T\"/><supported_os arch=\"KORVA64\" list=\"T\"/>"
                                    "<required package=\"p\" version=\"1\" rpm=\"1\" severity=\"0\"/>"
                                    "<required command=\"true\" exit_code=\"-1\" title=\"t\"/></p></r>",
                                    &includes));
    // Only the include element adds a pair, taken as (component, file).
    ASSERT_EQ(1u, includes.size());
    EXPECT_EQ("c", includes[0].first);
    EXPECT_EQ("f.xml", includes[0].second);
}

// Each product keeps one native and one foreign supported list. A <supported_os> whose arch names
// the machine's ARCH fills the native list, one that names another architecture fills the foreign
// list, and one that names both fills both.
TEST_F(RulesTest, SupportedLists)
{
    // Product P has two lists for KORVA64 and one for KA32; product q has one list for both
    // architectures.
    const std::string doc = "<r><p name='P'><supported_os arch='KORVA64;KA64' list='a;b'/>"
                            "<supported_os arch='KORVA64' list='c'/><supported_os arch='KA32' list='d'/>"
                            "</p>"
                            "<q><supported_os arch='KORVA64;KA32' list='both'/></q></r>";
    ASSERT_EQ(0, load_q(doc));
    // The machine is KORVA64 here: the later KORVA64 list c replaces a;b, and the log warns about
    // the list it replaced.
    EXPECT_EQ("c", text(p()->supported_os_list_native[0]));
    // The KA32 list is the foreign one on this machine.
    EXPECT_EQ("d", text(p()->supported_os_list_foreign[0]));
    // A list naming both architectures goes into both tables.
    EXPECT_EQ("both", text(p()->supported_os_list_native[1]));
    EXPECT_EQ("both", text(p()->supported_os_list_foreign[1]));
    std::string log = log_text();
    EXPECT_NE(std::string::npos,
              log.find("prerequisites_proceed_supported_os_list_node: WARNING: supported OS list was already defined: a;b"));

    /* the 32-bit machine: both names of the other list count */
    set("ARCH", "KA32");
    // On KA32 the same document swaps the roles: d is native and c is foreign.
    ASSERT_EQ(0, load_q(doc));
    EXPECT_EQ("d", text(p()->supported_os_list_native[0]));
    EXPECT_EQ("c", text(p()->supported_os_list_foreign[0]));

    /* without ARCH nothing is set */
    unset("ARCH");
    ASSERT_EQ(0, load_q(doc));
    // With ARCH unset no list is stored, and the reader logs that my_arch is null.
    EXPECT_EQ(nullptr, p()->supported_os_list_native[0]);
    EXPECT_NE(std::string::npos, log_text().find("prerequisites_proceed_supported_os_list_node: my_arch is null"));
}

/* The product names tell the walk order. */
std::string product_order(prereq_t *p)
{
    // Concatenates the product names, each followed by a space, in table order; an absent name
    // shows as "<null>".
    std::string out;
    for (int i = 0; i < p->products_num; ++i)
        out += text(p->products[i]) + " ";
    return out;
}

// Included documents are read after the main one, in the order their includes were met, and each
// document is read at most once, however many includes name it.
TEST_F(RulesTest, IncludesAreWalkedInLoadOrderAndReadOnce)
{
    // main1 includes b.xml and extra's c.xml; b.xml includes d.xml and itself; c.xml includes the
    // main document; d.xml includes c.xml again.
    ASSERT_EQ(0, load_q("<r><p name='main1'><include component='_internal_' file='b.xml'/>"
                      "<include component='extra' file='c.xml'/></p><p name='main2'/></r>",
                      {entry("b.xml", "<r><p name='B'><include component='_internal_' file='d.xml'/>"
                                      "<include component='_internal_' file='b.xml'/></p></r>"),
                       entry("c.xml", "<r><p name='C'><include component='_internal_' file='prerequisites_prod_def.xml'/>"
                                      "</p></r>",
                             "extra"),
                       entry("d.xml", "<r><p name='D'><os tag='fromD'/><include component='extra' file='c.xml'/></p></r>")}));
    // The main document's products come first; B and C were queued while walking main1, and D
    // while walking B.
    EXPECT_EQ("main1 main2 B C D ", product_order(p()));
    // Four documents: the main one, b.xml, c.xml and d.xml.
    EXPECT_EQ(4, p()->xmls_num);
    // Only d.xml has an os rule.
    ASSERT_EQ(1, p()->os_defs_num);
    std::string log = log_text();
    // Three includes name a document that is already loaded: b.xml from itself, the main document
    // from c.xml, and c.xml from d.xml.
    EXPECT_EQ(3, count(log, "is already loaded; it is read once"));
    EXPECT_NE(std::string::npos, log.find("prerequsites_init_data: inclusion of b.xml file"));
    // The fourth document is the last one processed.
    EXPECT_NE(std::string::npos, log.find("prerequisites_init_data: processing XML file #4"));
    EXPECT_EQ(std::string::npos, log.find("processing XML file #5"));
}

/* Rules that cannot be read are no rules: the reason names the document
   and the place, and the run stops on it (a program test shows the stop). */
TEST_F(RulesTest, UnreadableRulesSayWhere)
{
    // Each case reads a main document, plus extra package entries where needed, walks the
    // documents, and checks the refusal the walk records.
    struct Case {
        const char *what;
        // Package entries that the main document includes.
        std::vector<testutil::RawEntry> extra;
        const char *doc, *refusal;
    } cases[] = {
        {"cut short", {}, "<r><p name=\"A\"><os tag=\"t\"/></p><p name=\"B\"><os tag=\"u\"",
         "the prerequisite rules prerequisites_prod_def.xml of component _internal_, line 1, column 56: the document "
         "ends before element os"},
        {"not XML", {}, "\x01\x02 garbage %n%s", "of component _internal_, line 1, column 1: the document has no top element"},
        {"an include that is not there", {},
         "<r><p name=\"A\"><include component=\"_internal_\" file=\"missing.xml\"/></p></r>",
         "the prerequisite rules missing.xml of component _internal_, included by "
         "_internal_::prerequisites_prod_def.xml, are not in the package"},
        {"a fault in an included file", {entry("b.xml", "<r><p><requird command=\"true\"/></p></r>")},
         "<r><p name=\"A\"><include component=\"_internal_\" file=\"b.xml\"/></p></r>",
         "the prerequisite rules b.xml of component _internal_, line 1, column 7: the element <requird>"},
    };
    // Each iteration starts from fresh tables and a fresh package, so refusals from earlier cases
    // do not carry over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, prereq_tables_init(s));
        std::vector<testutil::RawEntry> entries = c.extra;
        // The main document goes first, ahead of any extra entries.
        entries.insert(entries.begin(), entry("prerequisites_prod_def.xml", c.doc));
        package(entries);
        // Reads the main document before the walk, which then reads whatever that document
        // includes.
        prerequisites_read_config(s, "_internal_", "prerequisites_prod_def.xml");
        int walked = 0;
        // The walk stores a count in walked; the test checks only the refusal.
        prereq_walk_documents(s, &walked);
        // For the cut-short case the document is 55 characters on one line, so column 56 lies just
        // past its end, where the os element is still open.
        EXPECT_NE(std::string::npos, prereq_priv(s)->refusal.find(c.refusal)) << prereq_priv(s)->refusal;
    }
}

/* A run that meets rules it cannot read stops there, before anything is
   installed, with 2 and one line naming the file, the line and the column. */
TEST_F(RulesTest, UnreadableRulesStopTheRun)
{
    package({entry("prerequisites_prod_def.xml", "<r><p name=\"A\">\n  <required command=\"true\" severty=\"1\"/></p></r>")});
    // EXPECT_EXIT runs the call in a child process and expects exit code 2 and standard error
    // matching this regular expression. The parentheses are escaped because it is a regex, and .*
    // stands for the list of attributes the element takes.
    EXPECT_EXIT(prerequisites_init_data(s), ::testing::ExitedWithCode(2),
                "Error: the prerequisite rules prerequisites_prod_def.xml of component _internal_, line 2, column 28: "
                "<required command> has no attribute severty \\(it takes .*\\); the prerequisites cannot be checked "
                "and nothing is installed");
}

// A check returns -1 when its rule's package or command text is missing.
TEST_F(RulesTest, RulesWithoutTheirTextFailWhenChecked)
{
    // One package rule and one command rule, each at index 0 of its table.
    ASSERT_EQ(0, load_q("<r><p><required package='x'/><required command='y'/></p></r>"));
    /* a rule whose text is gone fails when checked, with an error */
    free(p()->pkg_defs[0].package);
    // The pointer is set to null after free, so the table does not keep a freed string.
    p()->pkg_defs[0].package = nullptr;
    free(p()->cmd_defs[0].command);
    p()->cmd_defs[0].command = nullptr;
    set("IS_RPM", "no");
    // -1 for the rule that names no package.
    EXPECT_EQ(-1, prerequisites_check_package(s, 0));
    EXPECT_EQ(-1, prerequisites_check_command(s, 0));
    // The command check logs which rule has no command.
    EXPECT_NE(std::string::npos, log_text().find("prerequisites_check_command: command rule 0 names no command"));
}

// 40 products with three os, three package and three command rules each, which gives 120 rules of
// each kind.
TEST_F(RulesTest, TablesGrowWithoutBound)
{
    std::string doc = "<r>";
    for (int i = 0; i < 40; ++i) {
        // Each product also gets its own KORVA64 supported list, l0 to l39.
        doc += "<p name='p" + std::to_string(i) + "'><supported_os arch='KORVA64' list='l" + std::to_string(i) + "'/>";
        for (int k = 0; k < 3; ++k)
            doc += "<os tag='t" + std::to_string(i * 3 + k) + "'/><required package='k" + std::to_string(k) +
                   "'/><required command='c" + std::to_string(k) + "'/>";
        doc += "</p>";
    }
    ASSERT_EQ(0, load_q(doc + "</r>"));
    EXPECT_EQ(40, p()->products_num);
    // _size is the capacity and stays above the count, which shows the tables grew as rules were
    // added.
    EXPECT_LT(p()->products_num, p()->products_size);
    EXPECT_EQ(120, p()->os_defs_num);
    EXPECT_LT(p()->os_defs_num, p()->os_defs_size);
    EXPECT_EQ(120, p()->pkg_defs_num);
    EXPECT_EQ(120, p()->cmd_defs_num);
    // The last product's list is in place at index 39.
    EXPECT_EQ("l39", text(p()->supported_os_list_native[39]));
    EXPECT_EQ("t119", text(p()->os_defs[119].tag));
    // Generated keys are numbered by the rule's place across the whole table, so the last of 120
    // is 119.
    EXPECT_EQ("prerequisite_command_not_detected_full_119", text(p()->cmd_defs[119].full_desc));
    /* loading again starts from new tables */
    ASSERT_EQ(0, load_q("<r><p/></r>"));
    EXPECT_EQ(1, p()->products_num);
    EXPECT_EQ(0, p()->os_defs_num);
}

// Generated issue texts put values into templates by substitution, never through printf: %%
// becomes %, each %s takes the next value, %d takes the exit code in exit-code mode, and any other
// % sequence stays as written.
TEST_F(RulesTest, GeneratedTextsNeverUseTemplatesAsFormats)
{
    set("prerequisite_package_not_detected_full_temp", "Package %s (version %s) is needed. 100%% sure.");
    set("prerequisite_command_output_not_detected_temp", "%n%n%s%x%p printed no %s %s %d%");
    set("prerequisite_command_exit_code_wrong_temp", "\"%s\" must end with %d");
    set("DIR", "/opt/x");
    // This gives package rules 0 to 2 and command rules 0 to 4; command 3 is in output mode,
    // because it has an output attribute, and command 4 is in exit-code mode.
    ASSERT_EQ(0, load_q("<r><p><required package='libz' version='${FOUND_PKG_VERSION} &gt; 1'/>"
                      "<required package='libq'/><required package='libr' full_desc='mine'/>"
                      "<required command='true'/><required command='true'/><required command='false'/>"
                      "<required command='ls ${DIR}' output='bin'/>"
                      "<required command='ls' exit_code='3' short_desc='own'/></p></r>"));
    // For libz the first %s takes the name, the second takes the version text, and 100%% becomes
    // 100%.
    EXPECT_EQ("Package libz (version ${FOUND_PKG_VERSION} > 1) is needed. 100% sure.",
              get("prerequisite_package_not_detected_full_0"));
    // With no version, the second %s is empty.
    EXPECT_EQ("Package libq (version ) is needed. 100% sure.", get("prerequisite_package_not_detected_full_1"));
    EXPECT_EQ("mine", text(p()->pkg_defs[2].full_desc));
    // A rule with its own full_desc gets no generated property.
    EXPECT_EQ("<none>", get("prerequisite_package_not_detected_full_2"));
    /* position 3 in the command table, output mode; the command is shown expanded */
    EXPECT_EQ("%n%nls /opt/x%x%p printed no bin  %", get("prerequisite_command_not_detected_full_3"));
    // In exit-code mode %s takes the command and %d takes 3. For the output-mode text above, the
    // first %s takes "ls /opt/x", the second "bin" and the third nothing; %d is dropped, while %n,
    // %x, %p and the final % stay.
    EXPECT_EQ("\"ls\" must end with 3", get("prerequisite_command_not_detected_full_4"));
    // A rule's own short_desc is kept as given.
    EXPECT_EQ("own", text(p()->cmd_defs[4].short_desc));
    // Without a short_desc the shared key is used.
    EXPECT_EQ("prerequisite_command_not_detected_short", text(p()->cmd_defs[3].short_desc));
    /* the command itself is kept as written: it is expanded once, when it runs */
    EXPECT_EQ("ls ${DIR}", text(p()->cmd_defs[3].command));
    // The log records each generated text and the property it is saved to.
    EXPECT_NE(std::string::npos, log_text().find("prerequisites_proceed_command_node: saving \"\"ls\" must end with 3\" "
                                                 "to prerequisite_command_not_detected_full_4"));

    /* a template that is not set gives an empty text */
    unset("prerequisite_command_exit_code_wrong_temp");
    // Loads with the exit-code template unset.
    ASSERT_EQ(0, load_q("<r><p><required command='true'/></p></r>"));
    // The key is still created, with an empty value.
    EXPECT_EQ("", get("prerequisite_command_not_detected_full_0"));
}

/* ---- the operating-system check ---- */

class OsCheck : public prereqtest::Rules {
  protected:
    // Rules::SetUp runs first, so the fixture folder exists before release files are written into
    // it.
    void SetUp() override
    {
        Rules::SetUp();
        /* release files of several distributions, as they ship them */
        release("debian/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                     "VERSION_ID=\"12\"\nID=debian\n");
        release("debian/debian_version", "12.5\n");
        release("ubuntu/os-release", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\nID_LIKE=debian\n");
        // The ubuntu folder's debian_version holds "bookworm/sid", the text UBU22's second content
        // looks for.
        release("ubuntu/debian_version", "bookworm/sid\n");
        // The rhel folder's redhat-release contains "release 9" and its os-release contains rhel:
        // the two contents of RHEL9.
        release("rhel/redhat-release", "Red Hat Enterprise Linux release 9.3 (Plow)\n");
        release("rhel/os-release", "NAME=\"Red Hat Enterprise Linux\"\nVERSION_ID=\"9.3\"\nID=\"rhel\"\n");
        // The sles os-release holds both SLES and 15.5 for SLES15's one-file test.
        release("sles/os-release", "NAME=\"SLES\"\nVERSION_ID=\"15.5\"\nID=\"sles\"\n");
    }

    // Writes one fixture file at rel/<name>, creating rel and the one folder level below it first.
    // mkdir on a folder that already exists fails without effect, so repeated calls work.
    void release(const std::string &name, const std::string &content)
    {
        std::string path = dir.file("rel/" + name);
        mkdir(dir.file("rel").c_str(), 0755);
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        testutil::write_file(path, content);
    }

    /* The definitions of the four systems, their release files in the
       folder `root` below the fixtures (a missing folder: nothing matches). */
    std::string definitions(const std::string &root)
    {
        // With root "none" the folder does not exist, so no file opens and no definition matches.
        std::string r = dir.file("rel/" + root) + "/";
        // DEB12 and SLES15 test two contents in one file, while UBU22 and RHEL9 test content1 in
        // file1 and content2 in file2. Only DEB12 has a help key.
        return "<os tag='DEB12' release='Debian 12' family='Debian' file1='" + r +
               "os-release' content1='ID=debian' content2='12 (bookworm)' dpkg='yes' help='deb_help'/>"
               "<os tag='UBU22' release='Ubuntu 22.04' family='Ubuntu' file1='" + r +
               "os-release' file2='" + r + "debian_version' content1='ID=ubuntu' content2='bookworm' dpkg='yes'/>"
               "<os tag='RHEL9' release='RHEL 9' family='Red Hat' file1='" + r +
               "redhat-release' file2='" + r + "os-release' content1='release 9' content2='rhel' rpm='yes'/>"
               "<os tag='SLES15' release='SLES 15' family='SUSE' file1='" + r +
               "os-release' content1='SLES' content2='15.5' rpm='yes'/>";
    }

    // Joins the five detection properties with commas, in a fixed order, so each case needs one
    // comparison.
    std::string detected() { return get("OS_ABBR") + "," + get("OS_NAME") + "," + get("RPM_MODE") + "," + get("DPKG_MODE") + "," + get("OS_HELP_PTR"); }
};

// Each case points the four definitions at one folder and expects the definition whose files
// match, or none.
TEST_F(OsCheck, DistributionsFromTheirReleaseFiles)
{
    struct Case {
        const char *root;
        const char *found;
        int index;
    } cases[] = {
        {"debian", "DEB12,Debian 12,<none>,yes,deb_help", 0},
        /* two-file test: both files must say their part */
        {"ubuntu", "UBU22,Ubuntu 22.04,<none>,yes,<none>", 1},
        {"rhel", "RHEL9,RHEL 9,yes,<none>,<none>", 2},
        {"sles", "SLES15,SLES 15,yes,<none>,<none>", 3},
        {"none", "<none>,<none>,<none>,<none>,<none>", -1},
    };
    for (const Case &c : cases) {
        // Clears the previous case's results, since a check that detects nothing leaves them as
        // they were.
        for (const char *name : {"OS_ABBR", "OS_NAME", "RPM_MODE", "DPKG_MODE", "OS_HELP_PTR"})
            unset(name);
        ASSERT_EQ(0, load_q("<r><p>" + definitions(c.root) + "</p></r>"));
        // The check returns 0 whether or not a system is detected.
        EXPECT_EQ(0, prerequisites_os_check(s));
        // A dpkg system sets DPKG_MODE and leaves RPM_MODE unset, and an rpm system does the
        // reverse; OS_HELP_PTR is set only from DEB12's help.
        EXPECT_EQ(c.found, detected()) << c.root;
        // detected_os is the index of the definition in the os table, or -1 when none matched.
        EXPECT_EQ(c.index, p()->detected_os) << c.root;
    }
    std::string log = log_text();
    // A two-file test logs what it found in each file; a one-file test logs both contents found in
    // file1.
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_os_release_files: file1 contains ID=ubuntu and file2 "
                                          "contains bookworm => OS detected"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_os_release_files: file1 contains ID=debian and "
                                          "12 (bookworm) => OS detected"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_os_release files: file1 contains SLES\n"));
}

// prerequisites_check_os_release_files tests one definition and returns 1 on a match, 0 otherwise;
// F stands for the path of the debian os-release fixture.
TEST_F(OsCheck, OneFileTestOutcomes)
{
    struct Case {
        // attrs are the os attributes with F in place of the path, and match is the expected
        // outcome.
        const char *attrs;
        bool match;
    } cases[] = {
        {"file1='F' content1='ID=debian'", true},
        {"file1='F' content1='ID=debian' content2='trixie'", false},
        {"file1='F' content1='id=debian'", false}, /* case counts */
        {"file1='F'", false},                      /* without content1 nothing matches */
        {"content1='ID=debian'", false},           /* nor without file1 */
        {"file1='F' file2='/no/such' content1='ID=debian' content2='12'", true},
        {"file1='F' file2='F' content1='ID=debian'", true}, /* two files but one content: one-file test */
    };
    // The sixth case is expected to match although its file2 does not exist; file1 holds both
    // ID=debian and 12.
    for (const Case &c : cases) {
        std::string attrs = c.attrs;
        // Replaces every 'F', quotes included, with the quoted fixture path, searching again after
        // each replacement until none is left.
        for (size_t at; (at = attrs.find("'F'")) != std::string::npos;)
            attrs.replace(at, 3, "'" + dir.file("rel/debian/os-release") + "'");
        ASSERT_EQ(0, load_q("<r><p><os tag='T' " + attrs + "/></p></r>"));
        // The case's attributes are printed on failure to tell the cases apart.
        EXPECT_EQ(c.match ? 1 : 0, prerequisites_check_os_release_files(s, 0)) << c.attrs;
    }
}

// Checks detection against the machine's own /etc/os-release, using its ID value as the content to
// look for.
TEST_F(OsCheck, MachinesOwnReleaseFile)
{
    // The test needs a readable /etc/os-release with an ID line, or it stops at the assertion
    // below.
    std::ifstream in("/etc/os-release");
    std::string line, id;
    // Only lines that begin with ID= count, so ID_LIKE= and VERSION_ID= lines are skipped.
    while (std::getline(in, line))
        if (line.compare(0, 3, "ID=") == 0)
            for (char c : line.substr(3))
                if (c != '"' && c != '\'')
                    id += c;
    ASSERT_FALSE(id.empty()) << "/etc/os-release has no ID line";
    // OTHER never matches; HERE matches because its content is part of the ID line.
    ASSERT_EQ(0, load_q("<r><p><os tag='OTHER' file1='/etc/os-release' content1='ID=no-such-system'/>"
                      "<os tag='HERE' release='this machine' file1='/etc/os-release' content1='" + id + "'/></p></r>"));
    /* the engine reads the real file: nothing of it is copied here */
    prerequisites_os_check(s);
    EXPECT_EQ("HERE", get("OS_ABBR"));
    EXPECT_EQ("this machine", get("OS_NAME"));
    // HERE is the second os definition, index 1.
    EXPECT_EQ(1, p()->detected_os);
}

// Detection stops at the first matching definition. That definition's fakes list then names tags
// to look for among the definitions after it; a match there replaces the tag and the mode but
// keeps the release and help of the first match.
TEST_F(OsCheck, FakesAreSearchedFromTheDetectedDefinitionOn)
{
    // Every matching definition below uses the debian release file and ID=debian.
    std::string f = dir.file("rel/debian/os-release");
    // Builds an os definition that matches the fixture; extra adds further attributes.
    auto def = [&](const std::string &tag, const std::string &extra) {
        return "<os tag='" + tag + "' file1='" + f + "' content1='ID=debian' " + extra + "/>";
    };
    /* two definitions match: the first one wins, the second is not tested */
    ASSERT_EQ(0, load_q("<r><p>" + def("FIRST", "release='First'") + "</p><q>" + def("SECOND", "") + "</q></r>"));
    // FIRST is in product p and SECOND in q, so FIRST comes first in the table.
    prerequisites_os_check(s);
    EXPECT_EQ("FIRST", get("OS_ABBR"));
    EXPECT_EQ(0, p()->detected_os);
    // Once FIRST matched, SECOND was never tested.
    EXPECT_EQ(0, count(log_text(), "checking os SECOND"));

    /* EARLY stands before the detected MAIN: the fakes search never tests
       it; NOPE does not match; FAKE matches and lacks release and help */
    ASSERT_EQ(0, load_q("<r><p><os tag='EARLY' file1='/no/such'/></p><q>" +
                      def("MAIN", "release='Main' help='h' dpkg='d' fakes=';EARLY;NO;FA'") +
                      "<os tag='NOPE' file1='/no/such'/>" + def("FAKE", "dpkg='fake'") + "</q></r>"));
    prerequisites_os_check(s);
    // The fakes entries are tried in order: EARLY stands before MAIN and is not tested again, NO
    // leads to NOPE, which does not match, and FA leads to FAKE, which does.
    EXPECT_EQ("FAKE", get("OS_ABBR"));
    EXPECT_EQ("Main", get("OS_NAME")); /* kept from the first match */
    // FAKE has no help, so MAIN's help stays.
    EXPECT_EQ("h", get("OS_HELP_PTR"));
    // The mode comes from FAKE's own dpkg value.
    EXPECT_EQ("fake", get("DPKG_MODE"));
    // Table order: EARLY 0, MAIN 1, NOPE 2, FAKE 3.
    EXPECT_EQ(3, p()->detected_os);
    EXPECT_EQ(";EARLY;NO;FA", text(p()->os_defs[1].fakes)); /* never changed */
    std::string log = log_text();
    // EARLY is checked only once, in the first pass, even though the fakes search logs that it
    // looked for it.
    EXPECT_EQ(1, count(log, "checking os EARLY"));
    EXPECT_EQ(1, count(log, "checking os NOPE"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_fakes: looking for EARLY from fakelist"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_fakes: looking for FA from fakelist"));

    /* a later run that detects nothing keeps what was found */
    ASSERT_EQ(0, load_q("<r><p><os tag='NONE' file1='/no/such'/></p></r>"));
    // NONE's release file does not exist, so nothing is detected.
    prerequisites_os_check(s);
    // OS_ABBR keeps FAKE from the earlier run.
    EXPECT_EQ("FAKE", get("OS_ABBR"));
}

// A product whose supported list has no entry beginning with the detected tag gets an issue; a
// product with no list gets none.
TEST_F(OsCheck, IssuesForProductsThatDoNotSupportTheSystem)
{
    set("prereq_err_os_check_short_desc", "Unsupported system");
    set("prereq_err_os_check_full_desc", "Supported systems:");
    // DEB12, from the debian folder, is the system detected here.
    const std::string defs = definitions("debian");
    // Supported lists DEB12x, which begins with DEB12; Other lists RHEL9;DEB, where DEB does not
    // begin with DEB12; the third product's list is empty; None has no list at all.
    ASSERT_EQ(0, load_q("<r><p name='Supported'>" + defs + "<supported_os arch='KORVA64' list='RHEL9;DEB12x'/></p>"
                      "<p name='Other'><supported_os arch='KORVA64' list='RHEL9;DEB'/></p>"
                      "<p><supported_os arch='KORVA64' list=''/></p><p name='None'/></r>"));
    prerequisites_os_check(s);
    /* "DEB12x" begins with the tag; "DEB" does not, nor does an empty list:
       Debian's help text is the issue; a product without lists has none */
    EXPECT_EQ(";0;0|;prereq_err_os_check_short_desc_1;prereq_err_os_check_short_desc|;deb_help;deb_help", issues());
    // A named product's short key is numbered by its product index, here 1, and its text is the
    // name, ": " and the short text; the unnamed product uses the plain key.
    EXPECT_EQ("Other: Unsupported system", get("prereq_err_os_check_short_desc_1"));

    /* a severity of exactly "1" makes it critical, and each run appends again */
    set("OS_PREREQUISITE_SEVERITY", "1");
    prerequisites_os_check(s);
    set("OS_PREREQUISITE_SEVERITY", "1 ");
    prerequisites_os_check(s);
    // Three runs with two issues each append ;0;0, then ;1;1, then ;0;0, in run order.
    EXPECT_EQ(";0;0;1;1;0;0", get("SIGNIFICANCE"));
}

// When nothing is detected, the full text of each issue lists the systems the product supports,
// grouped by family, in place of a help text.
TEST_F(OsCheck, SupportedListWhenNothingIsDetected)
{
    set("prereq_err_os_check_full_desc", "Supported:");
    // Suite's lists are native X1;UNKNOWN and foreign X1;X2. The second product lists four tags,
    // DEB12 twice; the third has an empty list.
    ASSERT_EQ(0, load_q("<r><p name='Suite'>" + definitions("none") +
                      "<os tag='X1' release='Ten' family='Fam'/><os tag='X2' release='Eleven' family='Fam'/>"
                      "<supported_os arch='KORVA64' list='X1;UNKNOWN'/><supported_os arch='KA32' list='X1;X2'/></p>"
                      "<p><supported_os arch='KORVA64' list='DEB12;UBU22;RHEL9;DEB12'/></p>"
                      "<p><supported_os arch='KORVA64' list=''/></p></r>"));
    // Tags without a definition, such as UNKNOWN, are left out. X1 is on both of Suite's lists and
    // carries no architecture; X2 is only on the foreign KA32 list and carries KA-32.
    prerequisites_os_check(s);
    // Two issues, with full texts for products 0 and 1.
    EXPECT_EQ(";0;0|;prereq_err_os_check_short_desc_0;prereq_err_os_check_short_desc|"
              ";prereq_err_os_check_full_desc_0;prereq_err_os_check_full_desc_1",
              issues());
    /* foreign-only systems first, within a family; a system on both lists
       has no architecture */
    EXPECT_EQ("Supported: \n    - Fam Eleven (KA-32), Ten;\n", get("prereq_err_os_check_full_desc_0"));
    /* families in the reverse order of their first appearance */
    EXPECT_EQ("Supported: \n    - Red Hat RHEL 9 (Korva(R) 64);\n    - Ubuntu Ubuntu 22.04 (Korva(R) 64);\n"
              "    - Debian Debian 12 (Korva(R) 64), Debian 12 (Korva(R) 64);\n",
              get("prereq_err_os_check_full_desc_1"));
    /* nothing to list: no text in the console form */
    EXPECT_EQ(nullptr, prerequisites_prepare_supported_os_list(s, 2));

    /* the graphical form, escaped; the 32-bit names */
    set("gui", "1");
    set("ARCH", "KA32");
    // On KA32 with gui set, X1 is native and X2 foreign with the KORVA64 label; the foreign entry
    // comes first, and the text is HTML-escaped.
    ASSERT_EQ(0, load_q("<r><p><os tag='X1' release='Ten' family='Fam'/><os tag='X2' release='Eleven' family='Fam'/>"
                      "<supported_os arch='KA32' list='X1'/><supported_os arch='KORVA64' list='X2'/></p>"
                      "<p><supported_os arch='KA32' list='NOTHING'/></p></r>"));
    // The caller frees the returned string.
    char *gui = prerequisites_prepare_supported_os_list(s, 0);
    EXPECT_EQ("&lt;ul&gt;&lt;li&gt;Fam Eleven (Korva(R) 64), Ten (KA-32)&lt;/li&gt;&lt;/ul&gt;", text(gui));
    free(gui);
    // The second product's list names only a tag with no definition.
    char *empty = prerequisites_prepare_supported_os_list(s, 1);
    // For that product only the escaped closing tag is returned.
    EXPECT_EQ("&lt;/ul&gt;", text(empty));
    free(empty);
}

// add_entry keeps a list of families, each with a comma-joined data string. A name joins the first
// family whose name begins with it; otherwise a new family goes in at the head.
TEST(FamilyList, EntriesJoinUnderTheFirstFamilyThatBeginsWithTheName)
{
    // Starting from nullptr creates the first node.
    family_entry_t *list = add_entry(nullptr, "Debian", "A");
    // "Debian" does not begin with "SUSE", so SUSE becomes a new head node.
    list = add_entry(list, "SUSE", "B");
    list = add_entry(list, "Deb", "C"); /* "Debian" begins with "Deb" */
    list = add_entry(list, "", "D");    /* no family: the head takes it */
    ASSERT_NE(nullptr, list);
    // The last family added is the head.
    EXPECT_STREQ("SUSE", list->name);
    // B comes first, then D, joined with ", ".
    EXPECT_STREQ("B, D", list->data);
    EXPECT_STREQ("A, C", list->next->data);
    // Only two families: "Deb" and the empty name joined existing ones.
    EXPECT_EQ(nullptr, list->next->next);
    // The caller owns the list: each node and its name and data strings are released with free().
    while (list) {
        family_entry_t *next = list->next;
        free(list->name);
        free(list->data);
        free(list);
        list = next;
    }
}

} // namespace
