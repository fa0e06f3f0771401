/* The console program's cpio writer, checked with the real cpio tool. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "package.h"
#include "rask/cpio.h"
#include "session_fixture.h"
#include "store.h"
#include "testutil.h"

using testutil::read_file;
using testutil::run;
using testutil::RunOptions;
using testutil::TempDir;
using testutil::write_file;

namespace {

struct CpioTest : testutil::SessionTest {
    std::string cwd;
    void SetUp() override
    {
        testutil::SessionTest::SetUp();
        char buf[4096];
        ASSERT_NE(nullptr, getcwd(buf, sizeof buf));
        cwd = buf;
        s->cab.attached_num = -1;
    }
    void TearDown() override
    {
        ASSERT_EQ(0, chdir(cwd.c_str()));
        store_free(&s->cab);
        testutil::SessionTest::TearDown();
    }
    int files_list(const std::string &archive, std::vector<std::string> paths)
    {
        std::vector<char *> argv;
        for (std::string &p : paths)
            argv.push_back(&p[0]);
        return cpio_create_by_files_list(archive.c_str(), argv.data(), (int)argv.size());
    }
    /* cpio -itv of the archive: its listing, one entry a line. */
    std::string list(const std::string &archive)
    {
        auto r = run({"/usr/bin/cpio", "-itv", "--quiet", "-F", archive});
        EXPECT_EQ(0, r.status) << r.err;
        return r.out;
    }
    void unpack(const std::string &archive, const std::string &into)
    {
        mkdir(into.c_str(), 0755);
        RunOptions o;
        o.cwd = into;
        auto r = run({"/usr/bin/cpio", "-idm", "--no-absolute-filenames", "--quiet", "-F", archive}, o);
        ASSERT_EQ(0, r.status) << r.err;
    }
};

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

time_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

TEST_F(CpioTest, EmptyListIsTheTrailerAlone)
{
    std::string archive = dir.file("empty.cpio");
    ASSERT_EQ(0, files_list(archive, {}));
    std::string bytes = read_file(archive);
    std::string expected = "070701";
    for (int field = 0; field < 13; ++field)
        expected += field == 11 ? "0000000b" : "00000000";
    expected += std::string("TRAILER!!!") + std::string(4, '\0');
    EXPECT_EQ(124u, bytes.size());
    EXPECT_EQ(expected, bytes);
    EXPECT_EQ("", list(archive));
}

TEST_F(CpioTest, PathsListedAndUnpackedLikeTheSources)
{
    std::string src = dir.file("src");
    ASSERT_EQ(0, mkdir(src.c_str(), 0755));
    ASSERT_EQ(0, mkdir((src + "/bin").c_str(), 0750));
    write_file(src + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
    write_file(src + "/empty", "", 0600);
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)(i * 131 % 251);
    write_file(src + "/abcde", big, 0644);
    ASSERT_EQ(0, symlink("bin/tool", (src + "/link").c_str()));
    ASSERT_EQ(0, mkfifo((src + "/fifo").c_str(), 0644));
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimes((src + "/abcde").c_str(), old));

    ASSERT_EQ(0, chdir(src.c_str()));
    std::string archive = dir.file("a.cpio");
    ASSERT_EQ(0, files_list(archive, {"./bin", ".//./bin/tool", "./empty", "abcde", "./link", "./fifo", "./missing"}));

    std::string listing = list(archive);
    for (const char *name : {" bin\n", " bin/tool\n", " empty\n", " abcde\n", " link\n"})
        EXPECT_NE(std::string::npos, listing.find(name)) << name << " in\n" << listing;
    EXPECT_EQ(std::string::npos, listing.find("fifo"));
    EXPECT_NE(std::string::npos, listing.find("drwxr-x---"));
    EXPECT_NE(std::string::npos, listing.find("-rwxr-xr-x"));
    EXPECT_NE(std::string::npos, log().find("fifo is not a regular file"));
    EXPECT_NE(std::string::npos, log().find("missing"));

    std::string out = dir.file("out");
    unpack(archive, out);
    EXPECT_EQ(read_file(src + "/bin/tool"), read_file(out + "/bin/tool"));
    EXPECT_EQ(big, read_file(out + "/abcde"));
    EXPECT_EQ("", read_file(out + "/empty"));
    /* the link was followed: a regular file with the target's content */
    EXPECT_TRUE(S_ISREG(mode_of(out + "/link")));
    EXPECT_EQ(read_file(src + "/bin/tool"), read_file(out + "/link"));
    EXPECT_EQ(0755u, mode_of(out + "/bin/tool") & 07777);
    EXPECT_EQ(0600u, mode_of(out + "/empty") & 07777);
    EXPECT_EQ(0750u, mode_of(out + "/bin") & 07777);
    EXPECT_EQ(1000000000, mtime_of(out + "/abcde"));
}

TEST_F(CpioTest, NamesAreAlignedFromTheArchiveStart)
{
    /* header and name of 5 characters: 116 bytes; of 6: 117, padded to 120 */
    struct {
        const char *name;
        size_t size;
    } cases[] = {{"abcde", 116}, {"abcdef", 120}, {"abcdefg", 120}, {"abcdefgh", 120}, {"abcdefghi", 120}};
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    for (const auto &c : cases) {
        ASSERT_EQ(0, mkdir(c.name, 0755));
        std::string archive = dir.file(std::string(c.name) + ".cpio");
        ASSERT_EQ(0, files_list(archive, {c.name}));
        std::string bytes = read_file(archive);
        EXPECT_EQ(c.size + 124, bytes.size()) << c.name;
        EXPECT_EQ("000041ed", bytes.substr(14, 8)) << c.name;
        EXPECT_EQ("00000000", bytes.substr(54, 8)) << c.name;
    }
}

TEST_F(CpioTest, FileListFailuresLeaveNoArchive)
{
    write_file(dir.file("keep.cpio"), "earlier");
    /* a size the 32-bit field cannot hold */
    std::string huge = dir.file("huge");
    int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, (off_t)5 << 30));
    close(fd);
    EXPECT_EQ(-1, files_list(dir.file("keep.cpio"), {huge}));
    EXPECT_EQ("earlier", read_file(dir.file("keep.cpio")));
    EXPECT_NE(std::string::npos, log().find("more than a cpio entry can hold"));

    EXPECT_EQ(-1, files_list(dir.file("no/such/folder.cpio"), {}));
    EXPECT_NE(std::string::npos, log().find("can not create CPIO file"));
    EXPECT_EQ(-1, cpio_create_by_files_list(nullptr, nullptr, 0));

    auto r = run({"/bin/sh", "-c", "ls -A " + dir.path() + " | grep -c '^\\.' || true"});
    EXPECT_EQ("0\n", r.out) << "temporary files left behind";
}

/* An output that is a link, a pipe or a device is written where it stands;
   only regular files and new paths are written beside and renamed. */
TEST_F(CpioTest, OutputThatIsNoRegularFileIsWrittenWhereItStands)
{
    std::string target = dir.file("target"), link = dir.file("link.cpio");
    write_file(target, std::string(500, 'x'));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, files_list(link, {}));
    struct stat st;
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(124u, read_file(target).size()) << "the link's file is truncated and written";

    std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, files_list(fifo, {}));
    char buf[512];
    EXPECT_EQ(124, read(reader, buf, sizeof buf));
    close(reader);
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    /* a descriptor such as standard output, named through /proc */
    int p[2];
    ASSERT_EQ(0, pipe(p));
    ASSERT_EQ(0, files_list("/proc/self/fd/" + std::to_string(p[1]), {}));
    close(p[1]);
    EXPECT_EQ(124, read(p[0], buf, sizeof buf));
    close(p[0]);
}

TEST_F(CpioTest, FileThatShrinksWhileWrittenKeepsTheArchiveWhole)
{
    std::string victim = dir.file("shrinks");
    const off_t size = 64 << 20;
    int fd = open(victim.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "head\n", 5));
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);

    std::string folder = dir.file("arch");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    std::string archive = folder + "/s.cpio";
    std::atomic<int> rc{1};
    std::thread writer([&] { rc = files_list(archive, {victim}); });
    /* once the header is out, the file's size has been taken: cut it */
    bool cut = false;
    while (!cut && rc == 1) {
        for (const auto &e : std::filesystem::directory_iterator(folder)) {
            std::error_code ec;
            if (e.is_regular_file(ec) && e.file_size(ec) > 1024) {
                ASSERT_EQ(0, truncate(victim.c_str(), 3));
                cut = true;
            }
        }
    }
    writer.join();
    ASSERT_TRUE(cut) << "the writer finished before the file could be cut";
    ASSERT_EQ(0, rc.load());
    EXPECT_NE(std::string::npos, log().find("before its announced size"));

    std::string listing = list(archive);
    EXPECT_NE(std::string::npos, listing.find(std::to_string((long long)size))) << listing;
    std::string out = dir.file("out");
    unpack(archive, out);
    std::string back = read_file(out + victim);
    ASSERT_EQ((size_t)size, back.size());
    EXPECT_EQ("hea", back.substr(0, 3));
    EXPECT_EQ(std::string::npos, back.find_first_not_of('\0', 5)) << "the tail is zeros";
}

TEST_F(CpioTest, StoreEntriesByComponents)
{
    std::string store = testutil::make_store(
        dir.path(), {
                        {"tool", "TOOL\n", "c1", "${installdir}/bin/tool"},
                        {"doc", "read me\n", "c2;c3", "${installdir}/share/doc"},
                        {"other", "other", "c4", "${installdir}/o"},
                        {"product.ini", "", "_internal_"},
                    });
    ASSERT_EQ(0, store_read_header(s, &s->cab, store.c_str()));

    char *image = nullptr;
    int size = 0;
    ASSERT_EQ(0, cpio_image_by_components(&image, &size, s, "c1;c3"));
    std::string bytes(image, (size_t)size);
    free(image);
    EXPECT_EQ(".", get("installdir"));
    EXPECT_EQ("00000000", bytes.substr(6, 8));
    EXPECT_EQ("000081c0", bytes.substr(14, 8));

    std::string archive = dir.file("c.cpio");
    ASSERT_EQ(0, cpio_create_by_components(archive.c_str(), s, "c1;c3"));
    EXPECT_EQ(bytes, read_file(archive));
    std::string out = dir.file("out");
    unpack(archive, out);
    EXPECT_EQ("TOOL\n", read_file(out + "/bin/tool"));
    EXPECT_EQ("read me\n", read_file(out + "/share/doc"));
    EXPECT_FALSE(testutil::file_exists(out + "/o"));
    EXPECT_EQ(0700u, mode_of(out + "/bin/tool") & 07777);

    /* a link stays a link: its file gets the archive */
    std::string link = dir.file("c-link.cpio"), target = dir.file("c-target");
    write_file(target, "old");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, cpio_create_by_components(link.c_str(), s, "c1;c3"));
    EXPECT_EQ(bytes, read_file(target));

    /* ALL takes all but the installer's own entries */
    ASSERT_EQ(0, cpio_create_by_components(archive.c_str(), s, "ALL"));
    std::string listing = list(archive);
    for (const char *name : {" bin/tool\n", " share/doc\n", " o\n"})
        EXPECT_NE(std::string::npos, listing.find(name)) << listing;
    EXPECT_EQ(std::string::npos, listing.find("product.ini"));

    /* nothing matches: the trailer alone */
    ASSERT_EQ(0, cpio_image_by_components(&image, &size, s, "nothing"));
    EXPECT_EQ(124, size);
    free(image);

    EXPECT_EQ(-1, cpio_image_by_components(&image, &size, nullptr, "ALL"));
    EXPECT_NE(std::string::npos, log().find("cpio_image_by_components: session is null"));
}

TEST(CpioProgram, OnlyTheConsoleProgramExportsTheWriter)
{
    auto cli = run({"/usr/bin/nm", "-D", "--defined-only", INSTALLER_CLI});
    ASSERT_EQ(0, cli.status) << cli.err;
    for (const char *name : {" cpio_image_by_components\n", " cpio_create_by_components\n",
                             " cpio_create_by_files_list\n", " write_pad\n"})
        EXPECT_NE(std::string::npos, cli.out.find(name)) << name;
    auto gui = run({"/usr/bin/nm", "-D", "--defined-only", INSTALLER_GUI});
    ASSERT_EQ(0, gui.status) << gui.err;
    EXPECT_EQ(std::string::npos, gui.out.find(" cpio_create_by_files_list\n"));
}

} // namespace
