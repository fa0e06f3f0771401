/*
 * Checks the RPM reader against packages built by rpm (RpmWorld) and packages written byte by byte
 * (rpm_package_bytes). rpm_get_field returns one tag's value with its type and size,
 * rpm_get_archive copies the payload out, rpm_check_digests verifies a whole file, and the
 * extract_* readers and buf2i read raw values. Unpacking into a folder takes two calls on one
 * descriptor: rpm_header_read, then rpm_unpack_payload with the header it filled. Errors are
 * checked through the log lines that LogCapture collects in the test's own folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "log.h"
#include "rpm_bytes.h"
#include "rpm_extract.h"
#include "rpm_fixture.h"
#include "testutil.h"

using namespace testutil;

namespace {

// Each test gets a fresh folder. log is declared after dir because its initializer uses dir, and
// members are built in declaration order.
struct RpmExtractTest : ::testing::Test {
    TempDir dir;
    LogCapture log{dir};

    // Writes bytes to a file in the test folder and returns its path, so that cases can reuse one
    // name.
    std::string write(const std::string &name, const std::string &bytes)
    {
        std::string path = dir.file(name);
        write_file(path, bytes);
        return path;
    }
    /* The text value of a tag, or "<none>" with the type and size checked. */
    std::string text(const std::string &path, int tag)
    {
        // Both start at 0, so the -1 checks prove that a missing value sets them.
        int type = 0, size = 0;
        // The returned text is the caller's to free, which happens below once it is copied.
        char *v = static_cast<char *>(rpm_get_field(path.c_str(), tag, &type, &size));
        if (!v) {
            EXPECT_EQ(-1, type);
            EXPECT_EQ(-1, size);
            return "<none>";
        }
        EXPECT_EQ(RPM_TYPE_STRING, type);
        std::string out = v;
        // size counts the characters without the terminating NUL.
        EXPECT_EQ((int)out.size(), size);
        free(v);
        return out;
    }
};

TEST_F(RpmExtractTest, ReadsFieldsOfABuiltPackage)
{
    RpmWorld world;
    RpmSpec spec;
    spec.summary = "Tools | more tools";
    spec.scripts["pre"] = "echo pre";
    // The fixture's defaults give the name fixt and the prefix /opt/fixt; the bar in the summary
    // must come back unchanged.
    std::string rpm = world.build(spec);
    EXPECT_EQ("fixt", text(rpm, RPMTAG_NAME));
    EXPECT_EQ("Tools | more tools", text(rpm, RPMTAG_SUMMARY));
    EXPECT_EQ("/opt/fixt", text(rpm, RPMTAG_PREFIXES));
    EXPECT_EQ("echo pre", text(rpm, RPMTAG_PREIN));
    // POSTUN is never set, so this gives the missing-tag answer.
    EXPECT_EQ("<none>", text(rpm, RPMTAG_POSTUN));
}

TEST_F(RpmExtractTest, ValueTypesAndLongTexts)
{
    std::string long_text(40000, 'x');
    long_text[20000] = 'y';
    // Tag 1098 holds three strings, 5000 one char, 5001 and 5002 one int32 each, 1023 a
    // 40000-character text, and 5003 a type-0 entry with no data.
    std::string rpm = write("types.rpm", rpm_package_bytes({rpm_strings(1098, {"/a", "/b", "/c"}),
                                                            rpm_char(5000, 0xff), rpm_int32(5001, 7),
                                                            rpm_int32(5002, -2), rpm_string(1023, long_text),
                                                            RpmTag{5003, 0, "", 0}},
                                                           ""));
    // A string array comes back joined with line breaks.
    EXPECT_EQ("/a\n/b\n/c", text(rpm, 1098));
    /* scriptlets run from these texts: nothing is cut */
    EXPECT_EQ(long_text, text(rpm, 1023));

    int type = 0, size = 0;
    int *c = static_cast<int *>(rpm_get_field(rpm.c_str(), 5000, &type, &size));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(RPM_TYPE_CHAR, type);
    EXPECT_EQ(1, size);
    // The char is returned widened into an int: 0xff reads as 255, not -1.
    EXPECT_EQ(255, *c);
    int *first = static_cast<int *>(rpm_get_field(rpm.c_str(), 5001, &type, &size));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(7, *first);
    int *second = static_cast<int *>(rpm_get_field(rpm.c_str(), 5002, &type, &size));
    // Both int32 reads return the same pointer, so the second value overwrites the first in one
    // buffer. A caller must copy an int value before the next call, and the test frees neither
    // pointer.
    EXPECT_EQ(first, second);
    EXPECT_EQ(-2, *second);
    EXPECT_EQ(RPM_TYPE_INT32, type);

    // A type-0 entry has no value: the result is null, the type is still reported, and the size is
    // -1.
    EXPECT_EQ(nullptr, rpm_get_field(rpm.c_str(), 5003, &type, &size));
    EXPECT_EQ(RPM_TYPE_NULL, type);
    EXPECT_EQ(-1, size);
}

TEST_F(RpmExtractTest, SignaturePaddingOfAnyLengthIsSkipped)
{
    // Data lengths 8 through 15 cover every remainder mod 8. The signature is then 40 to 47 bytes,
    // so each padding length from 0 to 7 gets skipped.
    for (int data = 8; data < 16; ++data) {
        std::string lead(96, '\0');
        std::string sig = rpm_header_bytes({RpmTag{1000, 7, std::string((size_t)data, 'x'), data}});
        // The signature header is padded to a multiple of 8 before the main header starts.
        while (sig.size() % 8)
            sig += '\0';
        std::string rpm = write("pad.rpm", lead + sig + rpm_header_bytes({rpm_string(1000, "padded")}));
        EXPECT_EQ("padded", text(rpm, 1000)) << data;
    }
}

/* Truncated or inconsistent files: no value, one error line naming the file. */
TEST_F(RpmExtractTest, BadFilesGiveOneErrorNamingTheFile)
{
    std::string good = rpm_package_bytes({rpm_string(1000, "name"), rpm_strings(1098, {"/opt/x"})}, "PAYLOAD");
    const size_t sig_end = 96 + 16 + 16 + 8; /* lead, intro, one entry, 5 bytes padded to 8 */
    // The main header starts right where the padded signature ends.
    const size_t hdr = sig_end;
    // Builds a package whose single entry points into the 4 bytes "abc\0" with the given offset,
    // count and type, to break one field at a time.
    auto with_entry = [&](int32_t offset, int32_t count, int32_t type) {
        return rpm_package_bytes({RpmTag{1000, type, std::string("abc\0", 4), count, offset}}, "");
    };
    std::string huge_count = good;
    // Bytes 8 to 11 of a header intro are its big-endian index count; 0x7f in the top byte makes
    // it over two billion entries.
    huge_count[hdr + 8] = '\x7f'; /* index count */
    std::string huge_data = good;
    // Bytes 12 to 15 hold the data size, which is made just as large.
    huge_data[hdr + 12] = '\x7f'; /* data size */
    // The cut points fall inside each part. The signature intro spans bytes 96 to 111, its one
    // entry 112 to 127 and its data starts at 128, so 116 and 130 land inside the index and inside
    // the data.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"inside the lead", good.substr(0, 50)},
        {"inside the signature intro", good.substr(0, 100)},
        {"inside the signature index", good.substr(0, 96 + 20)},
        {"inside the signature data", good.substr(0, 96 + 34)},
        {"inside the header intro", good.substr(0, hdr + 10)},
        {"inside the header index", good.substr(0, hdr + 20)},
        {"inside the header data", good.substr(0, good.size() - 12)},
        {"not a package", std::string(300, 'A')},
        {"no header magic", good.substr(0, hdr) + std::string(40, '\x01')},
        {"index count past the data", huge_count},
        {"data size past the file", huge_data},
        {"offset past the data", with_entry(100, 1, 6)},
        {"negative offset", with_entry(-4, 1, 6)},
        {"string count past the data", with_entry(0, 9, 8)},
        {"string without its end", rpm_package_bytes({RpmTag{1000, 6, "abc", 1}}, "")},
        {"integers past the data", with_entry(0, 4, 4)},
        {"unknown type", with_entry(0, 1, 42)},
    };
    for (const Case &c : cases) {
        std::string path = write("bad.rpm", c.bytes);
        // Only the lines this case adds are searched, so an earlier case's error cannot satisfy
        // this one.
        std::string before = log.text();
        EXPECT_EQ("<none>", text(path, 1000)) << c.what;
        std::string added = log.text().substr(before.size());
        EXPECT_NE(std::string::npos, added.find("ERROR")) << c.what;
        EXPECT_NE(std::string::npos, added.find(path)) << c.what << ": " << added;
        // The archive copy refuses the same files.
        EXPECT_EQ(-1, rpm_get_archive(path.c_str(), dir.file("bad.cpio").c_str())) << c.what;
    }
    // A file that does not exist answers like a bad one.
    EXPECT_EQ("<none>", text(dir.file("missing.rpm"), 1000));
}

/* A payload whose decoder would need more memory than the limit is refused
   before that memory is taken; what xz -9 and zstd --ultra -22 need passes
   the limit (those heads then end early). */
TEST_F(RpmExtractTest, DecoderMemoryIsLimited)
{
    // Each payload is only a stream head. error is the text the reason must contain, or null where
    // the head must get past the limit check.
    struct Case {
        const char *what;
        std::string payload;
        const char *error;
    } cases[] = {
        {"xz, 2 GiB dictionary", xz_stream_head(38), "the xz payload needs 2048 MiB to decode, over the limit of 128 MiB"},
        {"xz, 4 GiB dictionary", xz_stream_head(40), "over the limit of 128 MiB"},
        {"lzma, 2 GiB dictionary", lzma_stream_head(1u << 31), "over the limit of 128 MiB"},
        {"zstd, 2 GiB window", zstd_frame_head(31), "the zstd payload needs a window over the limit of 128 MiB"},
        {"zstd, 2 TiB window", zstd_frame_head(41), "the zstd payload needs a window over the limit of 128 MiB"},
        {"xz, 64 MiB dictionary", xz_stream_head(28), nullptr},
        {"zstd, 128 MiB window", zstd_frame_head(27), nullptr},
    };
    TempDir dest;
    // The folder to unpack into, held open as a descriptor for rpm_unpack_payload.
    int destfd = open(dest.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(destfd, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write("limit.rpm", rpm_package_bytes({rpm_string(1000, "limit"), rpm_strings(1098, {"/opt/x"})},
                                                               c.payload));
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        rpm_header h;
        std::string why;
        // rpm_unpack_payload takes the header this fills, on the same descriptor.
        ASSERT_TRUE(rpm_header_read(fd, &h, &why)) << why;
        // Every case fails, the allowed ones because their heads end early. The callback accepts
        // each name.
        EXPECT_FALSE(rpm_unpack_payload(
            fd, h, destfd, "/opt/x", false, [](const std::string &, std::string *) { return true; }, &why));
        close(fd);
        // Where the limit should pass, the reason must not mention the limit at all.
        if (c.error)
            EXPECT_NE(std::string::npos, why.find(c.error)) << why;
        else
            EXPECT_EQ(std::string::npos, why.find("limit")) << why;
    }
    close(destfd);
}

/* Each file and link is told before its rename, with the staged entry's
   identity, which the entry at its path has only once the rename is done:
   so a stopped install's record names what of it went into place, never
   what stood there or came there after it. */
TEST_F(RpmExtractTest, EachEntryIsToldWithItsStagedIdentityBeforeItsRename)
{
    RpmWorld world;
    RpmSpec spec;
    spec.files = {{"/opt/fixt/new.txt", "new\n"},
                  {"/opt/fixt/over.txt", "package\n"},
                  RpmFile::link("/opt/fixt/l", "new.txt")};
    std::string rpm = world.build(spec);
    TempDir dest;
    // A file already sits at over.txt, so exactly that entry must be told as replacing.
    write_file(dest.file("over.txt"), "mine\n");
    int destfd = open(dest.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(destfd, 0);
    int fd = open(rpm.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    rpm_header h;
    std::string why;
    ASSERT_TRUE(rpm_header_read(fd, &h, &why)) << why;
    struct told {
        dev_t dev;
        ino_t ino;
        bool replacing;
    };
    std::map<std::string, told> seen;
    // The last callback gets each file or link's name, the staged entry's stat, and whether
    // something already stands at the path.
    ASSERT_TRUE(rpm_unpack_payload(
        fd, h, destfd, "/opt/fixt", false, [](const std::string &, std::string *) { return true; }, &why, nullptr,
        nullptr, nullptr, nullptr, nullptr,
        [&](const std::string &name, const struct stat &staged, bool replacing) {
            struct stat now;
            // At call time the path exists only when replacing, and never yet with the staged
            // inode, because the rename has not happened.
            bool there = lstat(dest.file(name).c_str(), &now) == 0;
            EXPECT_EQ(replacing, there) << name;
            EXPECT_FALSE(there && now.st_ino == staged.st_ino) << name << " was in place before it was told";
            seen[name] = {staged.st_dev, staged.st_ino, replacing};
            return true;
        }))
        << why;
    close(fd);
    close(destfd);
    // Two files and one link, each told once.
    ASSERT_EQ(3u, seen.size());
    // After the unpack, each path holds the very inode that was told.
    for (const auto &e : seen) {
        struct stat st;
        ASSERT_EQ(0, lstat(dest.file(e.first).c_str(), &st)) << e.first;
        EXPECT_EQ(e.second.dev, st.st_dev) << e.first;
        EXPECT_EQ(e.second.ino, st.st_ino) << e.first;
        EXPECT_EQ(e.first == "over.txt", e.second.replacing) << e.first;
    }
}

TEST_F(RpmExtractTest, ArchiveIsThePayloadUnchanged)
{
    RpmWorld world;
    for (const char *compression : {"gzip", "xz", "zstd"}) {
        RpmSpec spec;
        spec.compression = compression;
        spec.files = {{"/opt/fixt/a.txt", "hello\n"}};
        std::string rpm = world.build(spec);
        std::string archive = dir.file(std::string("payload.") + compression);
        // Payloads compressed with gzip, xz and zstd must each come back byte for byte.
        ASSERT_EQ(0, rpm_get_archive(rpm.c_str(), archive.c_str())) << compression;
        std::string bytes = read_file(rpm), copy = read_file(archive);
        // The copy is shorter than the package and must equal its tail.
        ASSERT_LT(copy.size(), bytes.size());
        EXPECT_EQ(bytes.substr(bytes.size() - copy.size()), copy) << compression;
        /* the copy is a stream its own tool reads */
        const char *tool = std::string(compression) == "gzip" ? "/usr/bin/gzip"
                           : std::string(compression) == "xz" ? "/usr/bin/xz"
                                                               : "/usr/bin/zstd";
        RunResult r = run({tool, "-t", archive});
        EXPECT_EQ(0, r.status) << compression << r.err;
    }
    // A null path on either side is refused with -1.
    EXPECT_EQ(-1, rpm_get_archive(nullptr, "x"));
    EXPECT_EQ(-1, rpm_get_archive("x", nullptr));
}

TEST_F(RpmExtractTest, ValueReadersOnAnOpenFile)
{
    // The file is 19 bytes: 00 ff 00 00 01 02, then "one\0two\0three" with no NUL after the last
    // word.
    std::string path = write("values.bin", std::string("\x00\xff\x00\x00\x01\x02one\0two\0three", 19));
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // The readers are called with the position at 3, and ftell below shows it is unchanged after
    // them.
    fseek(f, 3, SEEK_SET);
    unsigned char *c = extract_char(f, 0, 1);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(255, *c);
    int *i = extract_int32(f, 1, 1);
    ASSERT_NE(nullptr, i);
    EXPECT_EQ(0x00000102, *i);
    // Two strings come back joined with a line break, for the caller to free.
    char *s = extract_string(f, 4, 2, 2);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("one\ntwo", s);
    free(s);
    /* the last string has no end: a short read, not a guess */
    EXPECT_EQ(nullptr, extract_string(f, 0, 6, 3));
    // 17 integers need 68 bytes, far past the 19 in the file.
    EXPECT_EQ(nullptr, extract_int32(f, 0, 17));
    EXPECT_EQ(3, ftell(f));
    fclose(f);
    const unsigned char buf[] = {9, 0x01, 0x02, 0x03, 0x04};
    // The value 0x01020304 puts the first of the bytes 01 02 03 04 in the top position, so buf2i
    // reads big-endian.
    EXPECT_EQ(0x01020304, buf2i(buf, 0));
}

} // namespace

namespace {

/* rpm_check_digests on a copy of the file with bytes changed (none when
   at is npos); the reason, or "ok". */
std::string digest_verdict(const std::string &path, const std::string &bytes, size_t at, char to)
{
    // The original bytes stay untouched for the next case; only the copy on disk is changed.
    std::string changed = bytes;
    if (at != std::string::npos)
        changed[at] = to;
    write_file(path, changed);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string why;
    bool ok = rpm_check_digests(fd, &why);
    close(fd);
    return ok ? "ok" : why;
}

} // namespace

/* The digests rpm -K checks without keys: any byte of the header or of the
   payload changed is found, by the digest that covers it; a package that
   carries no digests (written byte by byte) passes. */
TEST_F(RpmExtractTest, DigestsFindAnyChangedByte)
{
    RpmWorld world;
    RpmSpec spec;
    spec.files = {{"/opt/fixt/a.txt", "alpha\n"}};
    spec.scripts["post"] = "echo posted";
    // A package built by rpm, so it carries header and payload digests.
    std::string built = world.build(spec);
    std::string bytes = read_file(built);
    int fd = open(built.c_str(), O_RDONLY | O_CLOEXEC);
    rpm_header h;
    std::string why;
    // Only header_offset is used, to aim a change into the header's index.
    ASSERT_TRUE(rpm_header_read(fd, &h, &why)) << why;
    close(fd);
    // The scriptlet text lies in the header's data, so changing it must break the header SHA-256.
    size_t post = bytes.find("echo posted");
    ASSERT_NE(std::string::npos, post);
    // header_offset + 20 falls inside the first index entry, past the 16-byte intro, and the byte
    // five from the end lies in the payload. Those two cases only have to be refused, by whichever
    // check finds them first.
    struct Case {
        size_t at;
        char to;
        std::string verdict;
    } const cases[] = {
        {std::string::npos, 0, "ok"},
        {post, 'E', "the header SHA-256 does not match: the package was changed after it was built"},
        {(size_t)h.header_offset + 20, '\x7f', ""}, /* the index: any refusal */
        {bytes.size() - 5, (char)(bytes[bytes.size() - 5] ^ 1), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        std::string verdict = digest_verdict(dir.file("p.rpm"), bytes, c.at, c.to);
        if (c.verdict.empty())
            EXPECT_NE("ok", verdict);
        else
            EXPECT_EQ(c.verdict, verdict);
    }
    // The payload change must be named by the payload digest or by MD5.
    std::string payload = digest_verdict(dir.file("p.rpm"), bytes, bytes.size() - 5, (char)(bytes[bytes.size() - 5] ^ 1));
    EXPECT_TRUE(payload.find("payload digest") != std::string::npos || payload.find("MD5") != std::string::npos)
        << payload;

    // Written byte by byte, this package has no digest tags, and a missing digest is no failure.
    std::string plain = write("plain.rpm", rpm_package_bytes({rpm_string(RPMTAG_NAME, "plain")}, gzip_bytes("")));
    EXPECT_EQ("ok", digest_verdict(plain, read_file(plain), std::string::npos, 0));
}
