#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file.h"
#include "testutil.h"

using testutil::TempDir;

namespace {

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    closedir(d);
    return out;
}

struct Root {
    TempDir tmp;
    std::string root = tmp.file("root");
    std::string outside = tmp.file("outside");
    int fd = -1;
    Root()
    {
        mkdir(root.c_str(), 0755);
        mkdir(outside.c_str(), 0755);
        fd = file_root_open(root.c_str(), 0, 0755);
    }
    ~Root() { close(fd); }
};

int write_file_below(int rootfd, const char *name, const std::string &data, int flags = FILE_SAFE_PARENTS,
                     mode_t mode = 0644)
{
    file_safe_writer w;
    if (w.open(rootfd, name, flags, 0755) != 0)
        return -1;
    if (w.write(data.data(), data.size()) != 0)
        return -1;
    return w.commit(mode);
}

TEST(SafeName, HostileNames)
{
    struct Case {
        const char *name;
        bool safe;
    } cases[] = {
        {"a", true},           {"a/b/c", true},      {"./a", true},        {"a//b", true},
        {"a/", true},          {"...", true},        {"..a", true},        {"a..", true},
        {"a/..b/c", true},     {".", true},          {nullptr, false},     {"", false},
        {"/abs", false},       {"/", false},         {"//a", false},       {"..", false},
        {"../x", false},       {"a/..", false},      {"a/../b", false},    {"a/../../x", false},
        {"./../x", false},     {"a/b/..", false},    {"a//../b", false},   {"../", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.safe, file_name_is_safe(c.name)) << (c.name ? c.name : "<null>");
}

TEST(SafeName, EveryWriterRefusesUnsafeNames)
{
    Root r;
    for (const char *name : {"", "/abs", "../x", "a/../../x", "a/.."}) {
        std::string leaf;
        errno = 0;
        EXPECT_EQ(-1, file_safe_parent(r.fd, name, FILE_SAFE_PARENTS, 0755, &leaf)) << name;
        EXPECT_EQ(EINVAL, errno) << name;
        EXPECT_EQ(-1, file_safe_mkdir(r.fd, name, FILE_SAFE_PARENTS, 0755, nullptr)) << name;
        EXPECT_EQ(-1, file_safe_symlink(r.fd, name, "t", FILE_SAFE_PARENTS)) << name;
        EXPECT_EQ(-1, write_file_below(r.fd, name, "x")) << name;
    }
    EXPECT_TRUE(entries(r.root).empty());
    EXPECT_TRUE(entries(r.tmp.path()).size() == 2);
}

TEST(SafeWriter, WritesThroughTemporaryFileAndRenames)
{
    Root r;
    file_safe_writer w;
    ASSERT_EQ(0, w.open(r.fd, "a/b/f.txt", FILE_SAFE_PARENTS, 0750));
    ASSERT_EQ(0, w.write("hello ", 6));
    ASSERT_EQ(0, w.write("world", 5));
    /* nothing at the final name until commit; the temporary file is random */
    EXPECT_FALSE(testutil::file_exists(r.root + "/a/b/f.txt"));
    std::vector<std::string> during = entries(r.root + "/a/b");
    ASSERT_EQ(1u, during.size());
    EXPECT_EQ(0u, during[0].rfind(".rask-", 0));
    ASSERT_EQ(0, w.commit(04755));
    EXPECT_EQ("hello world", testutil::read_file(r.root + "/a/b/f.txt"));
    struct stat st;
    ASSERT_EQ(0, stat((r.root + "/a/b/f.txt").c_str(), &st));
    EXPECT_EQ(04755u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"f.txt"}, entries(r.root + "/a/b"));
    ASSERT_EQ(0, stat((r.root + "/a").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    /* replacing an existing file */
    ASSERT_EQ(0, write_file_below(r.fd, "a/b/f.txt", "new"));
    EXPECT_EQ("new", testutil::read_file(r.root + "/a/b/f.txt"));
    /* ...unless asked not to */
    errno = 0;
    EXPECT_EQ(-1, write_file_below(r.fd, "a/b/f.txt", "newer", FILE_SAFE_NOREPLACE));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("new", testutil::read_file(r.root + "/a/b/f.txt"));
    EXPECT_EQ(0, write_file_below(r.fd, "a/b/g", "", FILE_SAFE_NOREPLACE));
    EXPECT_EQ("", testutil::read_file(r.root + "/a/b/g"));
}

TEST(SafeWriter, AbortAndMissingParents)
{
    Root r;
    {
        file_safe_writer w;
        ASSERT_EQ(0, w.open(r.fd, "f", 0, 0755));
        ASSERT_EQ(0, w.write("partial", 7));
        /* destroyed without commit */
    }
    EXPECT_TRUE(entries(r.root).empty());
    file_safe_writer w;
    errno = 0;
    EXPECT_EQ(-1, w.open(r.fd, "missing/f", 0, 0755));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, w.open(r.fd, "dir/", FILE_SAFE_PARENTS, 0755));
    /* a folder at the final name is not replaced */
    mkdir((r.root + "/d").c_str(), 0755);
    EXPECT_EQ(-1, write_file_below(r.fd, "d", "x"));
    struct stat st;
    ASSERT_EQ(0, lstat((r.root + "/d").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(entries(r.root + "/d").empty());
}

TEST(SafeWriter, LinkPlantedAtFinalNameIsReplacedNotFollowed)
{
    Root r;
    std::string victim = r.outside + "/victim";
    testutil::write_file(victim, "precious");
    ASSERT_EQ(0, symlink(victim.c_str(), (r.root + "/f").c_str()));
    ASSERT_EQ(0, write_file_below(r.fd, "f", "payload"));
    EXPECT_EQ("precious", testutil::read_file(victim));
    struct stat st;
    ASSERT_EQ(0, lstat((r.root + "/f").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("payload", testutil::read_file(r.root + "/f"));
}

/* In place: a free name is written at once and taken back on abort; a taken
   name (file, link, folder) goes the temporary way and keeps its old entry
   whole until commit. */
TEST(SafeWriter, InPlaceOnlyForFreeNames)
{
    Root r;
    std::string victim = r.outside + "/victim";
    testutil::write_file(victim, "precious");
    testutil::write_file(r.root + "/old", "old content");
    ASSERT_EQ(0, symlink(victim.c_str(), (r.root + "/link").c_str()));
    const struct {
        const char *name;
        bool created;
    } cases[] = {{"new", true}, {"old", false}, {"link", false}, {"sub/new", true}};
    mkdir((r.root + "/sub").c_str(), 0755);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = r.root + "/" + c.name;
        {
            file_safe_writer w;
            ASSERT_EQ(0, w.open(r.fd, c.name, FILE_SAFE_IN_PLACE, 0755));
            EXPECT_EQ(c.created, w.created());
            ASSERT_EQ(0, w.write("half", 4));
            EXPECT_EQ(c.created, access(path.c_str(), F_OK) == 0 && testutil::read_file(path) == "half");
            /* destroyed without commit */
        }
        EXPECT_EQ(c.created, access(path.c_str(), F_OK) != 0 && errno == ENOENT);
        ASSERT_EQ(0, write_file_below(r.fd, c.name, "whole", FILE_SAFE_IN_PLACE, 0640));
        EXPECT_EQ("whole", testutil::read_file(path));
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0640u, st.st_mode & 07777);
    }
    EXPECT_EQ("precious", testutil::read_file(victim));
    std::vector<std::string> left = entries(r.root);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"link", "new", "old", "sub"}), left);
    errno = 0;
    EXPECT_EQ(-1, write_file_below(r.fd, "old", "x", FILE_SAFE_IN_PLACE | FILE_SAFE_NOREPLACE));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(-1, write_file_below(r.fd, "sub", "x", FILE_SAFE_IN_PLACE));
    EXPECT_EQ("whole", testutil::read_file(r.root + "/old"));
}

/* A new file told its mode at open ends with exactly the mode commit gives
   it, whatever the file-creation mask; while it is written it never has a
   special bit, nor a permission the mask would not give. */
TEST(SafeWriter, ModeKnownAtOpenEndsExactUnderAnyMask)
{
    Root r;
    const struct {
        mode_t mask, at_open, at_commit, while_written;
    } cases[] = {
        {022, 0644, 0644, 0644},   /* made with its mode: no second call */
        {022, 0755, 0755, 0755},   /*   and so for a program */
        {077, 0644, 0644, 0600},   /* the mask would take bits: set at commit */
        {022, 04755, 04755, 0600}, /* a special bit waits for commit */
        {022, 0644, 0600, 0644},   /* commit's mode wins */
        {0, 0666, 0666, 0666},
    };
    mode_t saved = umask(022);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        umask(c.mask);
        file_refresh_umask(); /* the writers use the mask read here */
        std::string name = "f" + std::to_string(n++);
        file_safe_writer w;
        ASSERT_EQ(0, w.open(r.fd, name.c_str(), FILE_SAFE_IN_PLACE, 0755, c.at_open));
        struct stat st;
        ASSERT_EQ(0, fstat(w.fd(), &st));
        EXPECT_EQ(c.while_written, st.st_mode & 07777);
        ASSERT_EQ(0, w.write("x", 1));
        ASSERT_EQ(0, w.commit(c.at_commit));
        ASSERT_EQ(0, lstat((r.root + "/" + name).c_str(), &st));
        EXPECT_EQ(c.at_commit, st.st_mode & 07777);
    }
    umask(saved);
    file_refresh_umask();
}

/* A link to a folder outside, planted in place of each parent component in
   turn: no writer may reach the outside folder. */
TEST(SafeWriter, LinkPlantedAtEachComponentIsRefused)
{
    const std::vector<std::string> comps = {"a", "b", "c"};
    for (size_t at = 0; at < comps.size(); ++at) {
        Root r;
        std::string path = r.root;
        for (size_t i = 0; i < comps.size(); ++i) {
            path += "/" + comps[i];
            if (i == at) {
                ASSERT_EQ(0, symlink(r.outside.c_str(), path.c_str()));
                break;
            }
            mkdir(path.c_str(), 0755);
        }
        /* the same folders exist in the outside one, so a followed link would succeed */
        mkdir((r.outside + "/b").c_str(), 0755);
        mkdir((r.outside + "/b/c").c_str(), 0755);
        mkdir((r.outside + "/c").c_str(), 0755);

        SCOPED_TRACE("link at component " + std::to_string(at));
        errno = 0;
        EXPECT_EQ(-1, write_file_below(r.fd, "a/b/c/f", "x"));
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << strerror(errno);
        EXPECT_EQ(-1, file_safe_mkdir(r.fd, "a/b/c/d", FILE_SAFE_PARENTS, 0755, nullptr));
        EXPECT_EQ(-1, file_safe_symlink(r.fd, "a/b/c/l", "/etc/passwd", FILE_SAFE_PARENTS));
        if (at == comps.size() - 1) {
            /* the link is the folder asked for itself */
            EXPECT_EQ(-1, file_safe_mkdir(r.fd, "a/b/c", FILE_SAFE_PARENTS, 0755, nullptr));
        }
        EXPECT_FALSE(testutil::file_exists(r.outside + "/f"));
        EXPECT_FALSE(testutil::file_exists(r.outside + "/b/c/f"));
        EXPECT_FALSE(testutil::file_exists(r.outside + "/c/f"));
        EXPECT_EQ(std::vector<std::string>{}, entries(r.outside + "/b/c"));
        EXPECT_EQ(std::vector<std::string>{}, entries(r.outside + "/c"));
    }
}

TEST(SafeMkdir, CreatesExistingIsFineReportsCreation)
{
    Root r;
    bool created = false;
    int fd = file_safe_mkdir(r.fd, "x/y/z/", FILE_SAFE_PARENTS, 0700, &created);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(0, file_apply_owner_mode(fd, 02751, (uid_t)-1, (gid_t)-1));
    close(fd);
    struct stat st;
    ASSERT_EQ(0, stat((r.root + "/x/y/z").c_str(), &st));
    EXPECT_EQ(02751u, st.st_mode & 07777);
    fd = file_safe_mkdir(r.fd, "x/y/z", 0, 0700, &created);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(created);
    close(fd);
    /* without FILE_SAFE_PARENTS a missing parent is an error */
    EXPECT_EQ(-1, file_safe_mkdir(r.fd, "p/q", 0, 0700, nullptr));
    EXPECT_FALSE(testutil::file_exists(r.root + "/p"));
    /* the root itself */
    fd = file_safe_mkdir(r.fd, "./", 0, 0700, &created);
    EXPECT_GE(fd, 0);
    close(fd);
    /* a file in the way */
    testutil::write_file(r.root + "/file", "");
    EXPECT_EQ(-1, file_safe_mkdir(r.fd, "file/sub", FILE_SAFE_PARENTS, 0700, nullptr));
}

TEST(SafeSymlink, CreatesReplacesAndRefuses)
{
    Root r;
    ASSERT_EQ(0, file_safe_symlink(r.fd, "d/l", "../../outside/target", FILE_SAFE_PARENTS));
    char buf[256];
    ssize_t n = readlink((r.root + "/d/l").c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ("../../outside/target", std::string(buf, (size_t)n));
    /* replaces a link or a file, never writes through them */
    ASSERT_EQ(0, file_safe_symlink(r.fd, "d/l", "other", 0));
    n = readlink((r.root + "/d/l").c_str(), buf, sizeof buf);
    EXPECT_EQ("other", std::string(buf, (size_t)n));
    errno = 0;
    EXPECT_EQ(-1, file_safe_symlink(r.fd, "d/l", "third", FILE_SAFE_NOREPLACE));
    EXPECT_EQ(EEXIST, errno);
    /* a folder at the name stays */
    EXPECT_EQ(-1, file_safe_symlink(r.fd, "d", "x", 0));
    struct stat st;
    ASSERT_EQ(0, lstat((r.root + "/d").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(std::vector<std::string>{"l"}, entries(r.root + "/d"));
    /* a link made by the extraction itself is not followed either */
    ASSERT_EQ(0, file_safe_symlink(r.fd, "esc", r.outside.c_str(), 0));
    EXPECT_EQ(-1, write_file_below(r.fd, "esc/f", "x"));
    EXPECT_TRUE(entries(r.outside).empty());
}

TEST(SafeRoot, OpensAndCreates)
{
    TempDir tmp;
    std::string root = tmp.file("new/deep/root");
    EXPECT_EQ(-1, file_root_open(root.c_str(), 0, 0755));
    int fd = file_root_open(root.c_str(), FILE_SAFE_PARENTS, 0755);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, write_file_below(fd, "f", "x"));
    close(fd);
    EXPECT_EQ("x", testutil::read_file(root + "/f"));
    EXPECT_EQ(-1, file_root_open("", FILE_SAFE_PARENTS, 0755));
    EXPECT_EQ(-1, file_root_open(nullptr, 0, 0755));
}

} // namespace
