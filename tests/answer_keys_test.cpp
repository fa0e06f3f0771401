/* A property that the code compares with a fixed word is a key of the one
   table of fixed answers (silent_fixed_keys), which reads what a user gives
   exactly where it enters, or a key only the package or the run itself
   sets, named below with why. A comparison added for a new key fails here
   until the key is in the table, so a user's value of it is never taken
   loosely; a comparison with a word the table does not spell so can never
   hold. The sources are read where the build found them. */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "silent.h"
#include "testutil.h"

namespace {

/* Keys that no user answers: compared with fixed words, set only by the
   package or by the run. */
const std::map<std::string, std::string> kNotAnswers = {
    {"MODE", "the run's own state (set_run_state)"},
    {"RASK_EXIT_CODE", "the run's status, set by the engine and the package's sequences"},
    {"COEX_DONE", "set by the package's sequences once the conflicting software is handled"},
    {"ARCH", "the machine's, set by the engine at start"},
    {"RASK_THREAD_RUNNING", "the graphical program's own state"},
    {"SAVE_IN_VISITED", "set by the walk itself for each step"},
    {"UNINSTALL_INI_INSTALL_MODE", "the route the install records (uninstall.ini) name, read from them"},
};

struct Comparison {
    std::string where; /* file:line */
    std::string key, word;
};

/* Each env_string(..., "KEY") == "word" (or !=) and property_equals(...,
   "KEY", "word") of the text. */
std::vector<Comparison> comparisons(const std::string &name, const std::string &text)
{
    static const std::regex pattern(
        "env_string\\([^;\"()]*\"(\\w+)\"(?:, *&?\\w+)?\\)\\s*[!=]=\\s*\"([^\"]*)\"|"
        "property_equals\\([^;\"()]*\"(\\w+)\",\\s*\"([^\"]*)\"\\)");
    std::vector<Comparison> out;
    std::istringstream in(text);
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        for (std::sregex_iterator m(line.begin(), line.end(), pattern), end; m != end; ++m) {
            bool first = (*m)[1].matched;
            out.push_back({name + ":" + std::to_string(number), (*m)[first ? 1 : 3], (*m)[first ? 2 : 4]});
        }
    }
    return out;
}

TEST(FixedAnswers, EveryFixedWordComparedIsReadByTheTable)
{
    std::vector<std::string> files = testutil::source_files();
    ASSERT_GT(files.size(), 50u) << "the sources are not at " << RASK_SOURCE_DIR;
    std::string report;
    size_t seen = 0;
    for (const std::string &file : files) {
        for (const Comparison &c : comparisons(file.substr(strlen(RASK_SOURCE_DIR) + 1), testutil::read_file(file))) {
            ++seen;
            const std::vector<std::string> *takes = silent_fixed_takes(c.key);
            if (!takes) {
                if (!kNotAnswers.count(c.key))
                    report += c.where + ": " + c.key + " is compared with \"" + c.word +
                              "\" but is no key of silent_fixed_keys (nor a key no user answers)\n";
                continue;
            }
            bool spelt = false;
            for (const std::string &t : *takes)
                spelt = spelt || t == c.word;
            if (!spelt)
                report += c.where + ": " + c.key + " is compared with \"" + c.word + "\", which the table spells " +
                          silent_answer_takes(*takes) + "\n";
        }
    }
    EXPECT_GT(seen, 10u) << "the scanner finds no comparison at all";
    EXPECT_EQ("", report);
}

/* The guide names every key of the table, so an author reads what a user
   may give. */
TEST(FixedAnswers, TheGuideNamesEveryKey)
{
    const std::string guide = testutil::read_file(std::string(RASK_SOURCE_DIR) + "/docs/packages.md");
    const size_t at = guide.find("The engine's properties that take one of a few words");
    ASSERT_NE(std::string::npos, at);
    const std::string paragraph = guide.substr(at, guide.find("\n\n", at) - at);
    for (const silent_fixed_key &k : silent_fixed_keys()) {
        EXPECT_NE(std::string::npos, paragraph.find("`" + std::string(k.name) + "`")) << k.name;
        for (const std::string &t : k.takes)
            EXPECT_NE(std::string::npos, paragraph.find("`" + t + "`")) << k.name << " " << t;
    }
}

/* The scanner itself: what it takes for a comparison. */
TEST(FixedAnswers, TheScannerFindsComparisons)
{
    std::vector<Comparison> found = comparisons("x.cpp", "if (env_string(session, \"TSD_HIDE\") == \"yes\")\n"
                                                         "bool b = env_string(s, \"NEW_KEY\", &given) != \"on\";\n"
                                                         "property_equals(session, \"SAVE_IN_VISITED\", \"yes\")\n"
                                                         "env_string(session, \"LANG\");\n");
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ("x.cpp:1", found[0].where);
    EXPECT_EQ("TSD_HIDE", found[0].key);
    EXPECT_EQ("yes", found[0].word);
    EXPECT_EQ("NEW_KEY", found[1].key);
    EXPECT_EQ("on", found[1].word);
    EXPECT_EQ("x.cpp:3", found[2].where);
    EXPECT_EQ("SAVE_IN_VISITED", found[2].key);
}

/* The one reader: words in any letter case and with blanks around them,
   numbers only as written; the table's spelling is what is kept. */
TEST(FixedAnswers, TheReaderTakesAWordInAnyLetterCaseAndANumberExactly)
{
    const std::vector<std::string> takes{"yes", "no", "0", "1"};
    EXPECT_EQ(0, silent_answer_pick("Yes", takes));
    EXPECT_EQ(1, silent_answer_pick(" NO ", takes));
    EXPECT_EQ(3, silent_answer_pick("1", takes));
    for (const char *wrong : {"y", "yess", "01", "1.0", "", "yes no"})
        EXPECT_EQ(-1, silent_answer_pick(wrong, takes)) << wrong;
    std::string kept;
    EXPECT_EQ("", silent_entry_refusal(nullptr, "INSTALL_MODE", "nonrpm", &kept));
    EXPECT_EQ("NONRPM", kept);
    EXPECT_EQ("INSTALL_MODE=rpmx is not an answer it takes: it takes RPM or NONRPM",
              silent_entry_refusal(nullptr, "INSTALL_MODE", "rpmx", &kept));
    EXPECT_EQ("", silent_entry_refusal(nullptr, "PACKAGE_OWN_KEY", "anything", &kept));
    EXPECT_EQ("anything", kept);
}

} // namespace
