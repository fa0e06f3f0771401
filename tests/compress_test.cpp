#include <algorithm>
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "log.h"
#include "testutil.h"

using testutil::TempDir;

namespace {

/* ---- hand-made archives -------------------------------------------------- */

struct Entry {
    std::string name;
    char type;
    std::string data;
    unsigned mode;
    unsigned uid, gid;
    std::string prefix;   /* ustar prefix field */
    long long claimed;    /* size written in the header, when not data.size() */
    /* listed as {name, type, data, ...} with the rest left to the defaults */
    Entry(std::string name_, char type_ = '0', std::string data_ = "", unsigned mode_ = 0644, unsigned uid_ = 0,
          unsigned gid_ = 0, std::string prefix_ = "", long long claimed_ = -1)
        : name(std::move(name_)), type(type_), data(std::move(data_)), mode(mode_), uid(uid_), gid(gid_),
          prefix(std::move(prefix_)), claimed(claimed_)
    {
    }
};

void put_octal(std::string &h, size_t off, size_t width, unsigned long long v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llo", (int)width - 1, v);
    h.replace(off, width - 1, buf, width - 1);
}

std::string header(const Entry &e)
{
    std::string h(512, '\0');
    h.replace(0, std::min<size_t>(e.name.size(), 100), e.name.substr(0, 100));
    put_octal(h, 100, 8, e.mode);
    put_octal(h, 108, 8, e.uid);
    put_octal(h, 116, 8, e.gid);
    put_octal(h, 124, 12, e.claimed >= 0 ? (unsigned long long)e.claimed : e.data.size());
    put_octal(h, 136, 12, 0);
    h[156] = e.type;
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(345, e.prefix.size(), e.prefix);
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    char buf[8];
    snprintf(buf, sizeof buf, "%06o", sum);
    h.replace(148, 7, buf, 7);
    return h;
}

std::string padded(const std::string &data)
{
    return data + std::string((512 - data.size() % 512) % 512, '\0');
}

std::string tar(const std::vector<Entry> &entries, bool end_blocks = true)
{
    std::string out;
    for (const Entry &e : entries)
        out += header(e) + padded(e.data);
    if (end_blocks)
        out += std::string(1024, '\0');
    return out;
}

std::string gz_file(const TempDir &tmp, const std::string &name, const std::string &raw)
{
    std::string path = tmp.file(name);
    EXPECT_EQ(0, compress_buffer(path.c_str(), raw.data(), (long long)raw.size()));
    return path;
}

std::vector<std::string> tree(const std::string &dir, const std::string &rel = "")
{
    std::vector<std::string> out;
    DIR *d = opendir((dir + rel).c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        out.push_back(rel.empty() ? n : rel.substr(1) + "/" + n);
        struct stat st;
        if (lstat((dir + rel + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const std::string &sub : tree(dir, rel + "/" + n))
                out.push_back(sub);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

struct stat stat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

using testutil::LogCapture;

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)((i * 131 + i / 511) & 0xff);
    return s;
}

/* ---- archives made by GNU tar ----------------------------------------------- */

struct GnuTar {
    TempDir tmp;
    std::string src = tmp.file("src");
    std::string out = tmp.file("out");
    GnuTar() { mkdir(src.c_str(), 0755); }
    std::string make(const std::string &format, const std::string &name = "a.tgz")
    {
        std::string archive = tmp.file(name);
        auto r = testutil::run({"/usr/bin/tar", "--format=" + format, "-czf", archive, "-C", src, "."});
        EXPECT_EQ(0, r.status) << r.err;
        return archive;
    }
};

TEST(Decompress, GnuTarFormatsWithModesSizesAndLongNames)
{
    if (access("/usr/bin/tar", X_OK) != 0)
        GTEST_SKIP() << "GNU tar missing";
    std::string long_dir(60, 'd'), long_file(120, 'f');
    for (const char *format : {"gnu", "posix", "ustar"}) {
        SCOPED_TRACE(format);
        GnuTar g;
        mkdir((g.src + "/sub").c_str(), 0750);
        mkdir((g.src + "/sub/" + long_dir).c_str(), 0755);
        testutil::write_file(g.src + "/sub/empty", "", 0600);
        testutil::write_file(g.src + "/sub/mib", pattern(1 << 20), 0644);
        testutil::write_file(g.src + "/sub/mib1", pattern((1 << 20) + 1), 0640);
        testutil::write_file(g.src + "/run.sh", "#!/bin/sh\n", 0755);
        /* 100+ characters: split into prefix and name by ustar, long-name
           records by gnu, extended headers by posix */
        std::string long_path = "sub/" + long_dir + "/" + (std::string(format) == "ustar" ? long_file.substr(0, 90) : long_file);
        testutil::write_file(g.src + "/" + long_path, "deep", 0604);
        std::string archive = g.make(format);

        ASSERT_EQ(0, decompress_file(archive.c_str(), g.out.c_str()));
        EXPECT_EQ(tree(g.src), tree(g.out));
        EXPECT_EQ("", testutil::read_file(g.out + "/sub/empty"));
        EXPECT_EQ(pattern(1 << 20), testutil::read_file(g.out + "/sub/mib"));
        EXPECT_EQ(pattern((1 << 20) + 1), testutil::read_file(g.out + "/sub/mib1"));
        EXPECT_EQ("deep", testutil::read_file(g.out + "/" + long_path));
        EXPECT_EQ(0750u, stat_of(g.out + "/sub").st_mode & 07777);
        EXPECT_EQ(0600u, stat_of(g.out + "/sub/empty").st_mode & 07777);
        EXPECT_EQ(0640u, stat_of(g.out + "/sub/mib1").st_mode & 07777);
        EXPECT_EQ(0755u, stat_of(g.out + "/run.sh").st_mode & 07777);
        EXPECT_EQ(0604u, stat_of(g.out + "/" + long_path).st_mode & 07777);
        /* extracting again over the same tree works */
        EXPECT_EQ(0, decompress_file(archive.c_str(), g.out.c_str()));
    }
}

TEST(Decompress, OwnerBeforeModeKeepsSetuidBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    TempDir tmp;
    std::string raw = tar({{"bin", '5', "", 02755, 0, 2}, {"bin/tool", '0', "x", 06755, 0, 2}});
    std::string out = tmp.file("out");
    ASSERT_EQ(0, decompress_file(gz_file(tmp, "a.tgz", raw).c_str(), out.c_str()));
    struct stat st = stat_of(out + "/bin/tool");
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(2u, st.st_gid);
    EXPECT_EQ(06755u, st.st_mode & 07777);
    st = stat_of(out + "/bin");
    EXPECT_EQ(2u, st.st_gid);
    EXPECT_EQ(02755u, st.st_mode & 07777);
}

/* As tar does as root: an entry's owner and group by their names where
   this machine knows them, the numbers only for a name it does not; a
   set-id bit only on a file that ends up root's. */
TEST(Decompress, OwnersByNameAndSetIdBitsOnlyForRoot)
{
    if (geteuid() != 0 || access("/usr/bin/tar", X_OK) != 0)
        GTEST_SKIP() << "needs root to give files away, and GNU tar";
    struct passwd *daemon_user = getpwnam("daemon");
    struct group *daemon_group = getgrnam("daemon");
    if (!daemon_user || !daemon_group || daemon_user->pw_uid == 4242 || daemon_group->gr_gid == 4343)
        GTEST_SKIP() << "needs the daemon user and group";
    const uid_t daemon_uid = daemon_user->pw_uid;
    const gid_t daemon_gid = daemon_group->gr_gid;
    struct Case {
        const char *owner, *group; /* tar's --owner and --group: NAME:NUMBER */
        unsigned mode;
        uid_t uid;
        gid_t gid;
        unsigned kept;
    } cases[] = {
        {"daemon:4242", "daemon:4343", 0755, daemon_uid, daemon_gid, 0755},
        {"raskunknown9:4242", "raskunknown9:4343", 0644, 4242, 4343, 0644},
        {"root:4242", "daemon:0", 04755, 0, daemon_gid, 04755},
        {"root:0", "raskunknown9:4343", 06755, 0, 4343, 06755},
        {"daemon:0", "root:0", 06755, daemon_uid, 0, 0755},
        {"raskunknown9:4242", "root:0", 02755, 4242, 0, 0755},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " " + c.group);
        GnuTar g;
        testutil::write_file(g.src + "/tool", "#!/bin/sh\n", 0755);
        ASSERT_EQ(0, chmod((g.src + "/tool").c_str(), c.mode));
        std::string archive = g.tmp.file("o.tgz");
        auto r = testutil::run({"/usr/bin/tar", "--format=gnu", "--owner=" + std::string(c.owner),
                                "--group=" + std::string(c.group), "-czf", archive, "-C", g.src, "tool"});
        ASSERT_EQ(0, r.status) << r.err;
        ASSERT_EQ(0, mkdir(g.out.c_str(), 0755));
        ASSERT_EQ(0, decompress_file(archive.c_str(), g.out.c_str()));
        struct stat st = stat_of(g.out + "/tool");
        EXPECT_EQ(c.uid, st.st_uid);
        EXPECT_EQ(c.gid, st.st_gid);
        EXPECT_EQ(c.kept, st.st_mode & 07777);
    }
}

TEST(Decompress, HandMadeLayouts)
{
    TempDir tmp;
    LogCapture log(tmp);
    std::string out = tmp.file("out");
    /* an empty file between two others, no closing zero blocks, a prefix
       field, a link entry that is skipped with its data, and a folder */
    std::string raw = tar({{"d", '5', "", 0711},
                           {"d/first", '0', pattern(700)},
                           {"d/empty", '0', ""},
                           {"d/skipped", '2', "ignored data"},
                           {"second", '0', "two", 0600, 0, 0, "d"},
                           {"old", '\0', "plain"},
                           {"d/last", '0', pattern(512)}},
                          false);
    ASSERT_EQ(0, decompress_file(gz_file(tmp, "a.tgz", raw).c_str(), out.c_str()));
    EXPECT_EQ((std::vector<std::string>{"d", "d/empty", "d/first", "d/last", "d/second", "old"}), tree(out));
    EXPECT_EQ(pattern(700), testutil::read_file(out + "/d/first"));
    EXPECT_EQ("", testutil::read_file(out + "/d/empty"));
    EXPECT_EQ("two", testutil::read_file(out + "/d/second"));
    EXPECT_EQ(pattern(512), testutil::read_file(out + "/d/last"));
    EXPECT_EQ(0711u, stat_of(out + "/d").st_mode & 07777);
    EXPECT_TRUE(log.has("decompress_file: extracting " + out + "/d/first, type 0"));
    EXPECT_TRUE(log.has("decompress_file: extracting " + out + "/d, type 5"));

    /* a folder that exists already is no error */
    std::string again = tar({{"d", '5', "", 0755}, {"d/x", '0', "x"}});
    EXPECT_EQ(0, decompress_file(gz_file(tmp, "b.tgz", again).c_str(), out.c_str()));
    EXPECT_TRUE(log.has("create_folder: mkdir for " + out + "/d failed -1"));

    /* a plain tar without gzip framing is read as well */
    std::string plain = tmp.file("plain.tar");
    testutil::write_file(plain, tar({{"p", '0', "plain tar"}}));
    EXPECT_EQ(0, decompress_file(plain.c_str(), out.c_str()));
    EXPECT_EQ("plain tar", testutil::read_file(out + "/p"));
}

TEST(Decompress, HostileNamesAreRefused)
{
    std::string gnu_long_escape = std::string(120, 'a') + "/../../../x";
    struct Case {
        const char *label;
        std::vector<Entry> entries;
    } cases[] = {
        {"dotdot", {{"../x", '0', "evil"}}},
        {"absolute", {{"/abs", '0', "evil"}}},
        {"inner dotdot", {{"a", '5'}, {"a/../../x", '0', "evil"}}},
        {"folder dotdot", {{"../d", '5'}}},
        {"prefix dotdot", {{"x", '0', "evil", 0644, 0, 0, ".."}}},
        {"long name dotdot", {{"././@LongLink", 'L', gnu_long_escape + '\0'}, {"short", '0', "evil"}}},
        {"pax dotdot", {{"pax", 'x', "16 path=../../x\n"}, {"short", '0', "evil"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        std::string out = tmp.file("box/out");
        mkdir(tmp.file("box").c_str(), 0755);
        mkdir(out.c_str(), 0755);
        std::string archive = gz_file(tmp, "a.tgz", tar(c.entries));
        EXPECT_EQ(-1, decompress_file(archive.c_str(), out.c_str()));
        for (const std::string &n : tree(tmp.file("box")))
            EXPECT_EQ(0u, n.rfind("out", 0)) << "wrote outside the target: " << n;
        EXPECT_FALSE(testutil::file_exists("/abs"));
        EXPECT_FALSE(testutil::file_exists(tmp.file("x")));
    }
}

TEST(Decompress, PlantedLinksAreNotFollowed)
{
    TempDir tmp;
    std::string out = tmp.file("out"), outside = tmp.file("outside");
    mkdir(out.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    testutil::write_file(outside + "/victim", "precious");
    ASSERT_EQ(0, symlink((outside + "/victim").c_str(), (out + "/file").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (out + "/dir").c_str()));

    /* a link at a file's own path is replaced by the file */
    ASSERT_EQ(0, decompress_file(gz_file(tmp, "a.tgz", tar({{"file", '0', "payload"}})).c_str(), out.c_str()));
    EXPECT_EQ("precious", testutil::read_file(outside + "/victim"));
    EXPECT_TRUE(S_ISREG(stat_of(out + "/file").st_mode));
    EXPECT_EQ("payload", testutil::read_file(out + "/file"));

    /* a link in place of a folder is never entered, nor chmod-ed through */
    chmod(outside.c_str(), 0755);
    std::string raw = tar({{"dir", '5', "", 0777}, {"dir/victim", '0', "evil"}});
    EXPECT_EQ(-1, decompress_file(gz_file(tmp, "b.tgz", raw).c_str(), out.c_str()));
    EXPECT_EQ("precious", testutil::read_file(outside + "/victim"));
    EXPECT_EQ(0755u, stat_of(outside).st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"victim"}, tree(outside));
}

TEST(Decompress, TruncatedAndMalformedArchives)
{
    std::string full = tar({{"a", '0', "complete"}, {"b", '0', pattern(3000)}});
    size_t b_data = 512 + 512 + 512; /* a's header and data, b's header */
    struct Case {
        const char *label;
        std::string raw;
        int rc;
    } cases[] = {
        {"inside data", full.substr(0, b_data + 1000), -1},
        {"right after a header", full.substr(0, b_data), -1},
        {"inside a header", full.substr(0, 512 + 512 + 100), -1},
        {"inside the padding", full.substr(0, b_data + 3000 + 10), 0},
        {"after the last data", full.substr(0, b_data + 3072), 0},
        {"inside the end blocks", full.substr(0, full.size() - 700), 0},
        {"size beyond the stream", tar({{"big", '0', "tiny", 0644, 0, 0, "", 1LL << 40}}), -1},
        {"bad size field", [] {
             std::string h = tar({{"x", '0', "data"}});
             h.replace(124, 11, "12z45678901");
             return h;
         }(),
         -1},
        {"long name at the end", tar({{"././@LongLink", 'L', "name"}}), -1},
        {"bad extended header", tar({{"pax", 'x', "99 path=x\n"}, {"f", '0', "x"}}), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        std::string out = tmp.file("out");
        mkdir(out.c_str(), 0755);
        EXPECT_EQ(c.rc, decompress_file(gz_file(tmp, "a.tgz", c.raw).c_str(), out.c_str()));
        /* never a half file, nor a temporary one */
        for (const std::string &n : tree(out)) {
            EXPECT_NE(0u, n.find(".rask-")) << n;
            if (n == "b") {
                EXPECT_EQ(pattern(3000), testutil::read_file(out + "/b"));
            }
        }
    }
}

TEST(Decompress, CorruptGzipAndBadArguments)
{
    TempDir tmp;
    LogCapture log(tmp);
    std::string good = gz_file(tmp, "a.tgz", tar({{"f", '0', pattern(200000)}}));
    std::string bytes = testutil::read_file(good);
    bytes[bytes.size() / 2] ^= 0x55;
    std::string bad = tmp.file("bad.tgz");
    testutil::write_file(bad, bytes);
    EXPECT_EQ(-1, decompress_file(bad.c_str(), tmp.file("out").c_str()));
    EXPECT_TRUE(log.has("ERROR: : decompress_file: " + bad));
    EXPECT_EQ(-1, decompress_file(tmp.file("missing.tgz").c_str(), tmp.file("out").c_str()));
    EXPECT_EQ(-1, decompress_file(nullptr, tmp.path().c_str()));
    EXPECT_EQ(-1, decompress_file(good.c_str(), nullptr));
    EXPECT_TRUE(log.has("decompress_file: invalid parameters"));
    /* a file entry needs its destination folder */
    EXPECT_EQ(-1, decompress_file(good.c_str(), tmp.file("no/such").c_str()));
    EXPECT_TRUE(log.has("decompress_file: can not open file"));
}

TEST(CompressBuffer, WritesGzipAndReportsFailures)
{
    TempDir tmp;
    std::string data = pattern(300000);
    std::string path = tmp.file("d.gz");
    ASSERT_EQ(0, compress_buffer(path.c_str(), data.data(), (long long)data.size()));
    auto r = testutil::run({"/bin/sh", "-c", "gzip -dc < '" + path + "' | wc -c"});
    EXPECT_EQ(std::to_string(data.size()) + "\n", r.out);
    ASSERT_EQ(0, compress_buffer(tmp.file("e.gz").c_str(), "", 0));
    r = testutil::run({"/bin/sh", "-c", "gzip -t '" + tmp.file("e.gz") + "'"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(-1, compress_buffer(nullptr, "x", 1));
    EXPECT_EQ(-1, compress_buffer(path.c_str(), nullptr, 1));
    EXPECT_EQ(-1, compress_buffer(path.c_str(), "x", -1));
    EXPECT_EQ(-1, compress_buffer(tmp.file("no/such/x.gz").c_str(), "x", 1));
}

} // namespace
