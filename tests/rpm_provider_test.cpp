/*
 * Runs the RPM provider against a private rpm database (RpmWorld). rpm_install_item installs a
 * package file under a prefix and adds its name to ATTACHED_RPMS. get_rpm_info fills the session's
 * table s->rpm with the installed packages whose names match a pattern, and the lookup, compare
 * and uninstall calls work on its entries. s->rpm.num holds the index of the last entry, or -1 for
 * an empty table. Each test starts and ends with rpm_forget_installed, so the provider starts from
 * what rpm says now, and TearDown frees the table.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "hostile_patterns.h"
#include "rpm_fixture.h"
#include "rpm_provider.h"
#include "session_fixture.h"

using namespace testutil;

namespace {

// The six tags each query stores per entry; query passes their count, 6.
const char *const kTags[] = {"NAME", "SUMMARY", "VERSION", "RELEASE", "ARCH", "INSTPREFIXES"};

struct RpmProviderTest : SessionTest {
    RpmWorld world;
    void SetUp() override
    {
        SessionTest::SetUp();
        // Set before any call, so that rpm's own output lands in this file.
        env_set_string(s, "log_file", dir.file("install.log").c_str());
        /* every test starts from what rpm says now */
        rpm_forget_installed();
    }
    void TearDown() override
    {
        rpm_free_list(s);
        rpm_forget_installed();
        SessionTest::TearDown();
    }
    // Returns 0 on success, also when nothing matches, and -1 when the pattern is refused.
    int query(const char *pattern) { return get_rpm_info(s, pattern, kTags, 6); }
    bool installed(const std::string &name) { return world.rpm({"-q", name}).status == 0; }
    std::string tag(int index, const char *key)
    {
        const char *v = rpm_get_tag(&s->rpm.p[index], key);
        // kNull stands for a tag the entry lacks.
        return v ? v : kNull;
    }
};

TEST_F(RpmProviderTest, InstallQueryLookUpAndErase)
{
    RpmSpec spec;
    spec.summary = "Tools | with a bar";
    spec.files = {RpmFile("/opt/fixt/a", "a")};
    std::string rpm = world.build(spec);
    std::string prefix = dir.file("prefix");
    // The given prefix replaces the package's /opt/fixt, as INSTPREFIXES shows below.
    ASSERT_EQ(0, rpm_install_item(s, rpm.c_str(), prefix.c_str())) << log();
    EXPECT_EQ("a", read_file(prefix + "/a"));
    EXPECT_EQ("fixt-1.0-1", get("ATTACHED_RPMS"));
    /* rpm's own output went to the log file */
    EXPECT_NE(std::string::npos, log().find("fixt-1.0-1"));

    /* the list exists on first use, no rpm_get_list needed */
    ASSERT_EQ(0, query("^fixt-"));
    // With one match, num is 0, the index of the only entry.
    ASSERT_EQ(0, s->rpm.num);
    EXPECT_EQ("fixt", tag(0, "NAME"));
    EXPECT_EQ("Tools | with a bar", tag(0, "SUMMARY"));
    EXPECT_EQ("1.0", tag(0, "VERSION"));
    EXPECT_EQ("noarch", tag(0, "ARCH"));
    /* the summary's bar shifts nothing */
    EXPECT_EQ(prefix, tag(0, "INSTPREFIXES"));
    // The lookup takes the full file name with .rpm; without it nothing matches.
    EXPECT_EQ(&s->rpm.p[0], get_rpm_item_by_name(s, "fixt-1.0-1.noarch.rpm"));
    EXPECT_EQ(nullptr, get_rpm_item_by_name(s, "fixt-1.0-1.noarch"));
    // The full name is the caller's to free.
    char *full = rpm_get_full_name(&s->rpm.p[0]);
    EXPECT_STREQ("fixt-1.0-1.noarch.rpm", full);
    free(full);

    /* queried before: nothing added */
    ASSERT_EQ(0, query("^fixt-"));
    // A repeated query adds no duplicate, and a pattern matching nothing leaves the table as it
    // was.
    EXPECT_EQ(0, s->rpm.num);
    ASSERT_EQ(0, query("nothing-like-this"));
    EXPECT_EQ(0, s->rpm.num);
    EXPECT_EQ(-1, query("(unclosed"));

    /* a second version: both stay, the first once */
    spec.version = "2.0";
    std::string second = world.build(spec);
    ASSERT_EQ(0, rpm_install_item(s, second.c_str(), dir.file("prefix2").c_str()));
    // The newer install is listed first, with the names joined by ';'.
    EXPECT_EQ("fixt-2.0-1;fixt-1.0-1", get("ATTACHED_RPMS"));
    ASSERT_EQ(0, query("^fixt-"));
    // There are two entries now, at indexes 0 and 1.
    ASSERT_EQ(1, s->rpm.num);
    rpm_item_t *v2 = get_rpm_item_by_name(s, "fixt-2.0-1.noarch.rpm");
    ASSERT_NE(nullptr, v2);
    EXPECT_EQ(1, rpm_compare(&s->rpm.p[0], v2));

    // Erasing v2 leaves the first version installed.
    ASSERT_EQ(0, rpm_uninstall_item(s, v2));
    EXPECT_FALSE(installed("fixt-2.0-1"));
    EXPECT_TRUE(installed("fixt-1.0-1"));

    /* a new table starts empty and queries again */
    ASSERT_EQ(0, rpm_get_list(s));
    // rpm_get_list starts a fresh empty table, so num is -1.
    EXPECT_EQ(-1, s->rpm.num);
    ASSERT_EQ(0, query("^fixt-"));
    EXPECT_EQ(0, s->rpm.num);
}

/* Query patterns cannot hang the query: the slow ones take every installed
   package at once, the refused ones end it like a pattern that does not
   compile, with a line naming them. */
TEST_F(RpmProviderTest, QueryPatternsCannotHang)
{
    // The two packages are recorded with --justdb, so only the database holds them.
    std::vector<std::string> rpms = world.build_many("hp", 2);
    std::vector<std::string> args = {"-i", "--justdb", "--nodeps", "--noscripts"};
    args.insert(args.end(), rpms.begin(), rpms.end());
    ASSERT_EQ(0, world.rpm(args).status);
    for (const std::string &p : slow_patterns()) {
        ASSERT_EQ(0, rpm_get_list(s));
        // A slow pattern must still finish and take both packages, so num is 1.
        EXPECT_EQ(0, query(p.c_str())) << p;
        EXPECT_EQ(1, s->rpm.num) << p;
    }
    for (const std::string &p : refused_patterns()) {
        ASSERT_EQ(0, rpm_get_list(s));
        // A refused pattern leaves the table empty and logs a line naming the pattern.
        EXPECT_EQ(-1, query(p.c_str())) << p;
        EXPECT_EQ(-1, s->rpm.num) << p;
        EXPECT_NE(std::string::npos, log().find("get_rpm_info: pattern " + p + ": ")) << p;
    }
    EXPECT_NE(std::string::npos, log().find("get_rpm_info: unable to compile regular expression."));
}

TEST_F(RpmProviderTest, FailuresGiveTheExitStatus)
{
    std::string bad = dir.file("bad.rpm");
    write_file(bad, "not a package");
    int status = rpm_install_item(s, bad.c_str(), dir.path().c_str());
    // A failed rpm run gives its exit status, between 1 and 127, and records nothing in
    // ATTACHED_RPMS.
    EXPECT_GT(status, 0);
    EXPECT_LT(status, 128);
    EXPECT_EQ(kNull, get("ATTACHED_RPMS"));
    // A null path or an empty prefix is refused with -1.
    EXPECT_EQ(-1, rpm_install_item(s, nullptr, "x"));
    EXPECT_EQ(-1, rpm_install_item(s, bad.c_str(), ""));

    // A hand-made entry for a package that is not installed. num 3 is the index of the last of the
    // four tags, so ARCH is included.
    rpm_item_t item{};
    rpm_tag_t tags[] = {{(char *)"NAME", (char *)"absent", 6}, {(char *)"VERSION", (char *)"1", 1},
                        {(char *)"RELEASE", (char *)"1", 1}, {(char *)"ARCH", (char *)"noarch", 6}};
    item.params = tags;
    item.num = 3;
    status = rpm_uninstall_item(s, &item);
    EXPECT_GT(status, 0);
    EXPECT_LT(status, 128);
    item.num = 2; /* no ARCH: no full name */
    EXPECT_EQ(-1, rpm_uninstall_item(s, &item));
    EXPECT_EQ(-1, rpm_uninstall_item(s, nullptr));
    EXPECT_EQ(-1, rpm_uninstall_attached(nullptr));
}

TEST_F(RpmProviderTest, OwnUninstallProgramRunsFromTheInstallPrefix)
{
    std::string prefix = dir.file("prefix");
    RpmSpec spec;
    spec.files = {RpmFile("/opt/fixt/remove.sh", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/ran\"\n", 0755)};
    ASSERT_EQ(0, rpm_install_item(s, world.build(spec).c_str(), prefix.c_str()));
    ASSERT_EQ(0, query("fixt"));
    // The first entry is the package just installed; coex.run names the program to run from its
    // install prefix.
    rpm_item_t *item = &s->rpm.p[0];
    item->coex.run = const_cast<char *>("remove.sh");
    // The options reach the program as one argument, spaces and ';' included, and the file gets
    // the string verbatim.
    item->coex.options = const_cast<char *>("a b; echo c");
    EXPECT_EQ(0, rpm_uninstall_item(s, item));
    EXPECT_EQ("a b; echo c\n", read_file(prefix + "/ran"));
    // Running the package's own uninstall program does not erase the package.
    EXPECT_TRUE(installed("fixt"));

    /* relative to an install prefix the package does not have */
    for (int i = 0; i <= item->num; ++i)
        if (std::string(item->params[i].name) == "INSTPREFIXES")
            item->params[i].name[0] = 'X';
    EXPECT_EQ(-1, rpm_uninstall_item(s, item));
}

TEST_F(RpmProviderTest, SavedNamesAreErasedLastFirst)
{
    std::vector<std::string> rpms = world.build_many("saved", 3);
    std::vector<std::string> args = {"-i", "--justdb", "--nodeps"};
    args.insert(args.end(), rpms.begin(), rpms.end());
    // Three packages are recorded in the database alone.
    ASSERT_EQ(0, world.rpm(args).status);
    // The empty field before the first ';' is passed over, and only the two named packages go.
    ASSERT_EQ(0, rpm_uninstall_attached(";saved-0-1.0-1;saved-2-1.0-1"));
    EXPECT_FALSE(installed("saved-0"));
    EXPECT_TRUE(installed("saved-1"));
    EXPECT_FALSE(installed("saved-2"));
    ASSERT_EQ(0, rpm_uninstall_attached("saved-1-1.0-1"));
    EXPECT_FALSE(installed("saved-1"));
}

TEST_F(RpmProviderTest, TableGrowsPastItsFirstSlots)
{
    // 1100 entries make the table grow while it fills.
    std::vector<std::string> rpms = world.build_many("many", 1100);
    std::vector<std::string> args = {"-i", "--justdb", "--nodeps", "--noscripts"};
    args.insert(args.end(), rpms.begin(), rpms.end());
    ASSERT_EQ(0, world.rpm(args).status);
    ASSERT_EQ(0, query("^many-"));
    // With 1100 matches, num is 1099, the last index.
    ASSERT_EQ(1099, s->rpm.num);
    // The first entry, a middle one and the last each keep their own full name and summary after
    // the growth.
    for (int i : {0, 555, 1099}) {
        std::string name = "many-" + std::to_string(i) + "-1.0-1.noarch.rpm";
        rpm_item_t *item = get_rpm_item_by_name(s, name.c_str());
        ASSERT_NE(nullptr, item) << name;
        char *full = rpm_get_full_name(item);
        EXPECT_EQ(name, full);
        free(full);
        EXPECT_EQ("Package " + std::to_string(i) + " | of many", rpm_get_tag(item, "SUMMARY"));
    }
}

} // namespace
