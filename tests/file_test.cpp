#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "testutil.h"

using testutil::LogCapture;
using testutil::TempDir;

namespace {


mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(FolderCreate, PrefixesThenWholePath)
{
    TempDir tmp;
    LogCapture log(tmp);
    std::string abc = tmp.file("a/b/c");
    EXPECT_EQ(0, folder_create(abc.c_str(), 0755));
    EXPECT_TRUE(S_ISDIR(mode_of(abc)));
    EXPECT_TRUE(log.has("creating dir " + tmp.file("a/") + ", result is 0"));
    EXPECT_TRUE(log.has("creating dir " + tmp.file("a/b/") + ", result is 0"));
    /* an existing folder, and a path ending in "/", report -1 */
    EXPECT_EQ(-1, folder_create(abc.c_str(), 0755));
    EXPECT_TRUE(log.has("create_folder: mkdir for " + abc + " failed -1"));
    std::string slash = tmp.file("x/y/");
    EXPECT_EQ(-1, folder_create(slash.c_str(), 0700));
    EXPECT_TRUE(S_ISDIR(mode_of(tmp.file("x/y"))));
    EXPECT_EQ(-1, folder_create(nullptr, 0755));
    EXPECT_TRUE(log.has("folder_create: name of the fodler is NULL"));
}

TEST(FileCopy, ContentsSizesAndErrors)
{
    TempDir tmp;
    LogCapture log(tmp);
    struct Case {
        const char *name;
        size_t size;
    } cases[] = {{"empty", 0}, {"one", 1}, {"block", 65536}, {"block_plus", 65537}, {"big", 3 * 65536 + 17}};
    for (const Case &c : cases) {
        std::string data(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            data[i] = (char)(i * 7 + 3);
        std::string src = tmp.file(c.name);
        testutil::write_file(src, data, 0600);
        /* the missing parent is created */
        std::string dst = tmp.file(std::string("out/deep/") + c.name);
        ASSERT_EQ(0, file_copy(src.c_str(), dst.c_str())) << c.name;
        EXPECT_EQ(data, testutil::read_file(dst)) << c.name;
    }
    EXPECT_TRUE(log.has("file_copy: parent directory for " + tmp.file("out/deep/empty") + " doesn't exist. Create it."));
    EXPECT_EQ(-1, file_copy(nullptr, "x"));
    EXPECT_EQ(-2, file_copy(tmp.file("one").c_str(), nullptr));
    EXPECT_EQ(-3, file_copy(tmp.file("missing").c_str(), tmp.file("m2").c_str()));
    EXPECT_FALSE(testutil::file_exists(tmp.file("m2")));
    /* a folder in the way of the destination */
    mkdir(tmp.file("dir").c_str(), 0755);
    EXPECT_EQ(-4, file_copy(tmp.file("one").c_str(), tmp.file("dir").c_str()));
    /* an existing destination is truncated */
    testutil::write_file(tmp.file("long"), std::string(1000, 'x'));
    EXPECT_EQ(0, file_copy(tmp.file("one").c_str(), tmp.file("long").c_str()));
    EXPECT_EQ(1u, testutil::read_file(tmp.file("long")).size());
}

TEST(FileCopy, WriteFailureIsReported)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    TempDir tmp;
    testutil::write_file(tmp.file("src"), std::string(100000, 'x'));
    EXPECT_EQ(-4, file_copy(tmp.file("src").c_str(), "/dev/full"));
}

TEST(FileDuplicate, EveryDestinationAndFailures)
{
    TempDir tmp;
    LogCapture log(tmp);
    testutil::write_file(tmp.file("src"), "payload");
    mkdir(tmp.file("blocker").c_str(), 0755);
    std::string d1 = tmp.file("one/a"), d2 = tmp.file("blocker"), d3 = tmp.file("two/b");
    char *list[] = {&d1[0], &d2[0], &d3[0], nullptr};
    /* the failing middle destination does not stop the others */
    EXPECT_NE(0, file_duplicate(tmp.file("src").c_str(), list));
    EXPECT_EQ("payload", testutil::read_file(d1));
    EXPECT_EQ("payload", testutil::read_file(d3));
    EXPECT_TRUE(log.has("file_duplicate: last file is reached"));
    char *none[] = {nullptr};
    EXPECT_EQ(0, file_duplicate(tmp.file("src").c_str(), none));
    EXPECT_EQ(-1, file_duplicate(tmp.file("src").c_str(), nullptr));
}

TEST(Links, CreateExistsAndAttributes)
{
    TempDir tmp;
    LogCapture log(tmp);
    std::string link = tmp.file("sub/dangling");
    EXPECT_EQ(0, link_create(link.c_str(), "nowhere"));
    EXPECT_TRUE(S_ISLNK(mode_of(link)));
    /* a dangling link does not exist; an existing link is not replaced */
    EXPECT_EQ(0, file_exists(link.c_str()));
    EXPECT_EQ(-1, link_create(link.c_str(), "elsewhere"));
    EXPECT_TRUE(log.has("link_create: symlink " + link + "->elsewhere failed  -1"));
    EXPECT_EQ(-1, link_create(nullptr, "t"));
    EXPECT_EQ(-2, link_create(link.c_str(), nullptr));
    EXPECT_EQ(0, file_exists(nullptr));
    EXPECT_EQ(1, file_exists(tmp.path().c_str()));

    std::string f = tmp.file("f"), g = tmp.file("g");
    testutil::write_file(f, "");
    testutil::write_file(g, "");
    EXPECT_EQ(0, file_set_attr(f.c_str(), 02751));
    mode_t m = 0;
    EXPECT_EQ(0, file_get_attr(f.c_str(), &m));
    EXPECT_EQ((mode_t)(S_IFREG | 02751), m);
    EXPECT_EQ(0, file_copy_attr(f.c_str(), g.c_str()));
    EXPECT_EQ(02751u, mode_of(g) & 07777);
    EXPECT_EQ(-1, file_get_attr(nullptr, &m));
    EXPECT_EQ(-2, file_get_attr(f.c_str(), nullptr));
    EXPECT_EQ(-3, file_get_attr(tmp.file("none").c_str(), &m));
    EXPECT_EQ(-1, file_set_attr(nullptr, 0644));
    EXPECT_EQ(-1, file_set_attr(tmp.file("none").c_str(), 0644));
    EXPECT_EQ(-1, file_copy_attr(nullptr, g.c_str()));
    EXPECT_EQ(-3, file_copy_attr(tmp.file("none").c_str(), g.c_str()));
    EXPECT_EQ(-1, file_copy_attr(f.c_str(), nullptr));
}

TEST(OctString, Table)
{
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"0755", 493},
        {"755", 493},
        {"644\n", 420},
        {"644 \r\n", 420},
        {"0", 0},
        {"4755", 2541},
        {"0758", -1},
        {"9", -1},
        {"x755", -1},
        {" 755", -1},
        {"7x55", -1},
        {"abc", 0},
        {"", -1},
        {nullptr, -1},
        {"17777777777", 2147483647},
        {"20000000000", -1},           /* one above the largest int */
        {"77777777777777777777777", -1},
        {"000000000000000000000000000755", 493}, /* zeros do not overflow */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, oct_string2dec(c.text)) << (c.text ? c.text : "<null>");
}

} // namespace
