/* The prerequisite issue list and the texts of its pages, and the
   agreement text. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prereq_fixture.h"
#include "rask_license.h"

namespace {

// Tests how the prerequisite issue list is built from three parallel ";"-separated properties
// (SIGNIFICANCE, SHORT_DESC, FULL_DESC), then read by the graphical text, the summaries and the
// console page actions. Each test first calls fill, which runs rask_fill_prerequisites_list; every
// later action reads the list stored under the session's "prerequisite_dialog" data, so calling
// one before any fill fails. Page actions move through the list by reading and writing E_INDEX and
// PREREQUISITE_TODO, with HANDLE as the user's answer. The last tests cover the bare list helpers
// and rask_load_license, which reads the agreement file into eula_text.
class IssueList : public prereqtest::Rules {
  protected:
    void SetUp() override
    {
        Rules::SetUp();
        // Short and full ids s1..s3 and f1..f3 are property names whose values the list shows, so
        // the expected strings read "Short 2" rather than "s2".
        for (int i = 1; i <= 3; ++i) {
            set("s" + std::to_string(i), "Short " + std::to_string(i));
            set("f" + std::to_string(i), "Full " + std::to_string(i));
        }
        set("prerequisite_critical_title", "Critical problem");
        set("prerequisite_optional_title", "Warning");
        set("prerequisite_next_issue_opt", "Next issue");
        set("prerequisite_next_dialog_c_opt", "Back to the summary");
        set("prerequisite_next_dialog_o_opt", "Go on");
        set("prerequisite_critical_summary_stat_text", "Critical problems:");
        set("prerequisite_optional_summary_stat_text", "Warnings:");
        set("DASHES_STRING", "-----");
        set("back", "${BACK_KEY}");
        set("BACK_KEY", "b");
    }

    // Returns the fill's result, so a caller can check that a broken set of lists is refused with
    // -1.
    int fill(const std::string &sig, const std::string &shorts, const std::string &fulls)
    {
        set("SIGNIFICANCE", sig);
        set("SHORT_DESC", shorts);
        set("FULL_DESC", fulls);
        return rask_fill_prerequisites_list(s);
    }

    /* index:significance:short of every record before the terminator */
    std::string records()
    {
        std::string out;
        // The list ends in a terminator record, so the loop stops at the record whose next is null
        // and never prints it.
        for (prerequisite_t *r = static_cast<prerequisite_t *>(session_get_cdata(s, "prerequisite_dialog"));
             r && r->next; r = r->next)
            out += std::to_string(r->index) + ":" + std::to_string(r->significance) + ":" +
                   (r->short_text ? r->short_text : "<null>") + " ";
        return out;
    }

    /* Runs an action after setting HANDLE and E_INDEX; gives E_INDEX/TODO. */
    std::string step(int (*action)(session_t *), const std::string &e_index, const std::string &handle = "")
    {
        set("E_INDEX", e_index);
        if (!handle.empty())
            set("HANDLE", handle);
        EXPECT_EQ(0, action(s));
        return get("E_INDEX") + "/" + get("PREREQUISITE_TODO");
    }
};

TEST_F(IssueList, FillCountsAndSorts)
{
    // Empty tokens are skipped, so ";0;1;;1" gives three severities matching the three shorts and
    // fulls. Severity 1 is counted in C_TOTAL and 0 in O_TOTAL, giving 2 and 1 here.
    ASSERT_EQ(0, fill(";0;1;;1", ";s1;s2;s3", "f1;f2;;f3"));
    EXPECT_EQ("1:0:Short 1 2:1:Short 2 3:1:Short 3 ", records());
    EXPECT_EQ("2", get("C_TOTAL"));
    EXPECT_EQ("1", get("O_TOTAL"));
    EXPECT_EQ("yes", get("PREREQUISITE_SHOW_CRITICAL_DIALOG"));
    EXPECT_EQ("yes", get("PREREQUISITE_SHOW_OPTIONAL_DIALOG"));
    EXPECT_EQ("yes", get("PREREQUISITE_RECHECK"));
    EXPECT_NE(std::string::npos, log_text().find("rask_fill_prerequisite_list: c_count=2, o_count=1"));

    /* the graphical page: colours by kind, line feeds as <br> */
    set("f1", "line one\nline two\nend");
    ASSERT_EQ(0, fill(";0;1;1", ";s1;s2;s3", ";f1;f2;f3"));
    ASSERT_EQ(0, rask_prepare_prerequisites_formatted_text(s));
    // Optional issues are blue and critical ones red, each entry closes with two <br>, and each
    // line feed in a full text becomes <br>.
    EXPECT_EQ("<font color='blue'>Short 1</font><br>line one<br>line two<br>end<br><br>"
              "<font color='red'>Short 2</font><br>Full 2<br><br><font color='red'>Short 3</font><br>Full 3<br><br>",
              get("prerequisites_formatted_text"));
    // Preparing the graphical text resets E_INDEX to -1, the value the console pages read as
    // "before the first issue".
    EXPECT_EQ("-1", get("E_INDEX"));
}

TEST_F(IssueList, EmptyAndBrokenLists)
{
    ASSERT_EQ(0, fill(";1", ";s1", ";f1"));
    /* no issues: the counts are zero and the old list is replaced by an empty one */
    ASSERT_EQ(0, fill("", "", ""));
    EXPECT_EQ("0", get("C_TOTAL"));
    EXPECT_EQ("0", get("O_TOTAL"));
    EXPECT_EQ("", get("PREREQUISITE_SHOW_CRITICAL_DIALOG"));
    EXPECT_EQ("", get("PREREQUISITE_SHOW_OPTIONAL_DIALOG"));
    EXPECT_EQ("yes", get("PREREQUISITE_RECHECK"));
    EXPECT_EQ("", records());
    // With no issues the summary is only its heading, a line feed and DASHES_STRING.
    ASSERT_EQ(0, rask_prepare_prerequisites_critical_summary_dialog(s));
    EXPECT_EQ("Critical problems:\n-----", get("PREREQUISITE_CRITICAL_SUMMARY_TEXT"));

    /* three severities but two full texts: nothing changes */
    ASSERT_EQ(0, fill(";1;0", ";s1;s2", ";f1;f2"));
    struct Case {
        const char *sig, *shorts, *fulls, *line;
    } cases[] = {
        {";0;1;1", ";s1;s2;s3", ";f1;f2", "rask_fill_prerequisite_list: sig_token or short_token or full_token is null"},
        {";0", "", ";f1", "rask_fill_prerequisite_list: short_token is null"},
        {";0", ";s1", ";;", "rask_fill_prerequisite_list: full_token is null"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(-1, fill(c.sig, c.shorts, c.fulls)) << c.sig;
        EXPECT_NE(std::string::npos, log_text().find(c.line)) << c.line;
    }
    EXPECT_EQ("1:1:Short 1 2:0:Short 2 ", records());
    EXPECT_EQ("1", get("C_TOTAL"));

    // Each pass refills first, so only the one unset property is missing when the fill runs again.
    for (const char *missing : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"}) {
        fill(";1", ";s1", ";f1");
        unset(missing);
        EXPECT_EQ(-1, rask_fill_prerequisites_list(s)) << missing;
    }
    EXPECT_NE(std::string::npos, log_text().find("rask_fill_prerequisite_list: full_desc_list is null"));
}

TEST_F(IssueList, TextsWithFormatCharactersAndUnknownIds)
{
    set("s1", "%s%n%x 100%");
    // A short id with no matching property gives an empty short text, and the 3000-character full
    // text is accepted.
    ASSERT_EQ(0, fill(";2;0", ";s1;no_such_text", ";f1;" + std::string(3000, 'x')));
    EXPECT_EQ("1:2:%s%n%x 100% 2:0: ", records());
    ASSERT_EQ(0, rask_prepare_prerequisites_critical_summary_dialog(s));
    // Severity 2 is listed in the critical summary, and the percent signs come out literally, not
    // read as format directives.
    EXPECT_EQ("Critical problems:\n-- %s%n%x 100%\n-----", get("PREREQUISITE_CRITICAL_SUMMARY_TEXT"));
}

TEST_F(IssueList, ConsolePagesWalkTheIssuesOfOneKind)
{
    /* issues 1 optional, 2 critical, 3 critical */
    ASSERT_EQ(0, fill(";0;1;1", ";s1;s2;s3", ";f1;f2;f3"));
    ASSERT_EQ(0, rask_prepare_prerequisites_optional_summary_dialog(s));
    EXPECT_EQ("Warnings:\n-- Short 1\n-----", get("PREREQUISITE_OPTIONAL_SUMMARY_TEXT"));

    // From E_INDEX -1 the critical page skips optional issue 1 and lands on issue 2. Its button
    // reads "Next issue" because critical issue 3 follows.
    EXPECT_EQ("2/", step(rask_prepare_prerequisites_critical_dialog_pre, "-1"));
    EXPECT_EQ("Critical problem", get("PREREQUISITE_TITLE"));
    EXPECT_EQ("Next issue", get("PREREQUISITE_NEXT"));
    EXPECT_EQ("Full 2", get("PREREQUISITE_TEXT"));
    EXPECT_EQ("3/", step(rask_prepare_prerequisites_critical_dialog_pre, "3"));
    // Issue 3 is the last critical one, so the button offers the way back to the summary.
    EXPECT_EQ("Back to the summary", get("PREREQUISITE_NEXT"));
    EXPECT_EQ("Full 3", get("PREREQUISITE_TEXT"));

    struct Case {
        int (*action)(session_t *);
        const char *e_index, *handle, *result;
    } cases[] = {
        {rask_prepare_prerequisites_critical_dialog_post, "2", "1", "3/"},
        {rask_prepare_prerequisites_critical_dialog_post, "3", "1", "3/finish"}, /* E_INDEX stays */
        {rask_prepare_prerequisites_optional_dialog_post, "1", "1", "-1/finish"},
        {rask_prepare_prerequisites_critical_dialog_post, "3", "2", "-1/back"},
        {rask_prepare_prerequisites_critical_dialog_post, "3", "b", "2/"},     /* the back answer */
        {rask_prepare_prerequisites_critical_dialog_post, "2", "b", "-1/back"}, /* no earlier critical one */
        {rask_prepare_prerequisites_critical_dialog_post, "2", "x", "2/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, step(c.action, c.e_index, c.handle)) << c.e_index << " " << c.handle;

    /* an optional page with no optional issue left shows nothing */
    ASSERT_EQ(0, fill(";1", ";s1", ";f1"));
    // After a fill with only a critical issue, the optional page leaves E_INDEX at -1, shows no
    // text and offers "Go on".
    EXPECT_EQ("-1/", step(rask_prepare_prerequisites_optional_dialog_pre, "-1"));
    EXPECT_EQ("", get("PREREQUISITE_TEXT"));
    EXPECT_EQ("Go on", get("PREREQUISITE_NEXT"));
}

TEST_F(IssueList, MissingInputsFail)
{
    /* no list yet */
    for (auto action : {rask_prepare_prerequisites_formatted_text, rask_prepare_prerequisites_critical_summary_dialog,
                        rask_prepare_prerequisites_critical_dialog_pre, rask_prepare_prerequisites_optional_dialog_post})
        EXPECT_EQ(-1, action(s));
    EXPECT_NE(std::string::npos, log_text().find("rask_prepare_prerequisites_formatted_text: prereq_list is null"));
    ASSERT_EQ(0, fill(";1", ";s1", ";f1"));
    set("E_INDEX", "-1");
    // Without C_TOTAL the critical page cannot count its issues and fails even with a valid list
    // and index.
    unset("C_TOTAL");
    EXPECT_EQ(-1, rask_prepare_prerequisites_critical_dialog_pre(s));
    set("C_TOTAL", "1");
    unset("E_INDEX");
    EXPECT_EQ(-1, rask_prepare_prerequisites_critical_dialog_pre(s));
    EXPECT_EQ(-1, rask_prepare_prerequisites_critical_dialog_post(s));
    set("E_INDEX", "1");
    unset("HANDLE");
    EXPECT_EQ(-1, rask_prepare_prerequisites_optional_dialog_post(s));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("rask_prepare_prerequisites_critical_dialog_pre: prerequisite_e_index is null"));
    EXPECT_NE(std::string::npos, log.find("rask_prepare_prerequisites_optional_dialog_post: handle is null"));
}

TEST(ListOperations, SortKeepsEqualIndexesInReverseOrder)
{
    // The list starts as one zeroed terminator record; every add_prerequisite call puts the new
    // record in front of it.
    prerequisite_t *list = static_cast<prerequisite_t *>(calloc(1, sizeof(prerequisite_t)));
    const char *names[] = {"b", "a", "c", "a2"};
    int indexes[] = {2, 1, 3, 1};
    for (int i = 0; i < 4; ++i) {
        prerequisite_t record{};
        record.index = indexes[i];
        record.short_text = const_cast<char *>(names[i]);
        ASSERT_NE(nullptr, add_prerequisite(&list, &record));
    }
    /* the list is a2 c a b (front first); the earlier of equal ones ends later */
    sort_prerequisites(&list);
    std::string out;
    for (prerequisite_t *r = list; r->next; r = r->next)
        out += std::string(r->short_text) + " ";
    // Records come out in index order. The two with index 1 appear in the reverse of their
    // front-first order, so a2, nearer the front, ends after a.
    EXPECT_EQ("a a2 b c ", out);
    prerequisite_list_free(list);
    // A null list pointer is refused with a null result.
    EXPECT_EQ(nullptr, add_prerequisite(nullptr, nullptr));
}

/* ---- the agreement text ---- */

class Agreement : public prereqtest::Rules {};

TEST_F(Agreement, ReadsTheNamedFileWhole)
{
    std::string long_line(10000, 'L');
    // The file mixes a CR-LF pair with a 10000-character line, so a matching text shows the whole
    // file is read unchanged.
    testutil::write_file(dir.file("engine/eula.txt"), "Terms\r\n" + long_line + "\nend");
    testutil::write_file(dir.file("empty.txt"), "");
    // The length 12 keeps the NUL inside the string; the expected "before" shows reading stops at
    // the NUL.
    testutil::write_file(dir.file("nul.txt"), std::string("before\0after", 12));
    struct Case {
        const char *gui, *plain;
        int rc;
        std::string text;
    } cases[] = {
        {"${ENGINE_DIR}/eula.txt", nullptr, 0, "Terms\r\n" + long_line + "\nend"},
        {"", "${ENGINE_DIR}/eula.txt", 0, "Terms\r\n" + long_line + "\nend"},
        {nullptr, "empty.txt", 0, ""},
        {nullptr, "nul.txt", 0, "before"},
        {nullptr, "no-such-file", -1, "kept"},
        {"", "", -1, "kept"},
        {nullptr, nullptr, -1, "kept"},
        {"${NOTHING}", nullptr, -1, "kept"},
        {nullptr, "engine", -1, "kept"}, /* a folder */
    };
    // Both names are cleared on each pass. An unset or empty EULA_FILE_GUI falls back to
    // EULA_FILE, and a failing case must leave the old eula_text "kept".
    for (const Case &c : cases) {
        unset("EULA_FILE_GUI");
        unset("EULA_FILE");
        if (c.gui)
            set("EULA_FILE_GUI", c.gui);
        if (c.plain)
            set("EULA_FILE", std::string(c.plain).find('$') == 0 ? c.plain : dir.file(c.plain));
        set("eula_text", "kept");
        EXPECT_EQ(c.rc, rask_load_license(s)) << (c.gui ? c.gui : "-") << " " << (c.plain ? c.plain : "-");
        EXPECT_EQ(c.text, get("eula_text")) << (c.plain ? c.plain : "-");
    }
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("rask_load_license: EULA_FILE_GUI is not specified. Try to use EULA_FILE."));
    EXPECT_NE(std::string::npos, log.find("rask_load_license: EULA file is not specified"));
    // "${NOTHING}" names no property, so its expansion yields no file name and the load fails.
    EXPECT_NE(std::string::npos, log.find("rask_load_license: expanded file name is NULL"));
    EXPECT_NE(std::string::npos, log.find("rask_load_license: cannot open EULA file"));
}

} // namespace
