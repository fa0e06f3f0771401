/* The package store reader, lookups, walk, extraction and attached stores. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crc.h"
#include "env.h"
#include "file.h"
#include "layer.h"
#include "package.h"
#include "session.h"
#include "store.h"
#include "store_bytes.h"
#include "testutil.h"

using testutil::RawEntry;
using testutil::StoreBytes;
using testutil::TempDir;

namespace {

// Owns one zeroed session_t on the heap for a test, runs env_init on it and sets the session's own
// store to have no attached store (attached_num -1) before any store is read into it. The
// destructor frees that store, the environment and then the session, so a test that moves a cab_t
// into session->cab hands it over and must not free it again.
struct Session {
    session_t *s;
    Session()
    {
        s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        env_init(s);
        // attached_num counts used attached slots minus one, so -1 means none; the tests compare
        // attached_num + 1 with the number of attached stores.
        s->cab.attached_num = -1;
    }
    ~Session()
    {
        store_free(&s->cab);
        env_free(&s->env);
        free(s);
    }
    session_t *operator->() { return s; }
    operator session_t *() { return s; }
};

// Builds a RawEntry whose install name is the name under ${installdir}, so name "a" installs as
// "${installdir}/a"; every other field keeps the RawEntry default unless a test sets it.
RawEntry entry(const std::string &component, const std::string &name, const std::string &content)
{
    RawEntry e;
    e.component = component;
    e.name = name;
    e.install_name = "${installdir}/" + name;
    e.content = content;
    return e;
}

// Returns the entry's content, or the lookup's negative result wrapped in angle brackets, so a
// missing entry reads "<-2>" and a damaged or unreadable one "<-1>" in these tests. On success the
// result is the entry's index, written through index when asked for.
std::string content_of(cab_t *cab, const char *component, const char *name, int *index = nullptr)
{
    char *buf = nullptr;
    int length = -1;
    // The last argument is null because no copy of the found item is wanted here.
    int rc = store_file_get_content(cab, component, name, &buf, &length, nullptr);
    if (index)
        *index = rc;
    if (rc < 0)
        return "<" + std::to_string(rc) + ">";
    // The content buffer carries one NUL byte past its length, even for binary content, and this
    // checks it.
    EXPECT_EQ('\0', buf[length]);
    std::string out(buf, (size_t)length);
    free(buf);
    return out;
}

// Each read writes the bytes to a fresh file named store0, store1 and so on, counted by n. Tests
// that later open dir.file("store0") rely on that name belonging to their first read.
struct StoreFile : ::testing::Test {
    TempDir dir;
    Session session;
    int n = 0;
    /* Writes bytes to a new file and reads the store at its end. */
    int read(const std::string &bytes, cab_t *cab)
    {
        std::string path = dir.file("store" + std::to_string(n++));
        testutil::write_file(path, bytes);
        // The store is found from the end of the file, so bytes such as a program may stand before
        // it.
        return store_read_header(session, cab, path.c_str());
    }
};

TEST_F(StoreFile, ReadsEntriesBehindAProgram)
{
    RawEntry a = entry("_internal_\n", "product.ini", "[main]\nx=1\n");
    a.owner = "root";
    a.group = "wheel";
    a.permission = "755";
    a.cksum = "3615988296"; /* the content's own: a damaged entry is never read */
    a.condition = "IS_ROOT -eq yes";
    a.target_name = "t";
    RawEntry b = entry("core", "name\n", std::string("bin\0ary", 7));
    // An entry with an empty name and no content, used to show that empty texts read back as null.
    RawEntry c = entry("core", "", "");
    c.install_size = c.store_size = c.store_offset = 0;
    std::string program = "#!/bin/sh\nexit 0\n" + std::string(1000, 'p');
    // Zero-initialised so that store_free is harmless even when the read fails.
    cab_t cab{};
    ASSERT_EQ(0, read(program + testutil::build_store({a, b, c}), &cab));
    // num counts the three written entries; items[0] is an empty slot, so lookups return indices
    // starting at 1.
    ASSERT_EQ(3, cab.num);
    EXPECT_EQ(-1, cab.attached_num);
    EXPECT_EQ(0, cab.encryption);

    const cab_item_t &e0 = cab.items[0];
    EXPECT_TRUE(!e0.component && !e0.name && !e0.install_name && !e0.cksum && !e0.condition);
    EXPECT_EQ(0, e0.install_size + e0.store_size + e0.store_offset + e0.type);

    const cab_item_t &e1 = cab.items[1];
    EXPECT_STREQ("_internal_", e1.component);   // one final line feed comes off the component
    EXPECT_STREQ("product.ini", e1.name);
    EXPECT_STREQ("${installdir}/product.ini", e1.install_name);
    EXPECT_STREQ("t", e1.target_name);
    EXPECT_STREQ("root", e1.owner);
    EXPECT_STREQ("wheel", e1.group);
    EXPECT_STREQ("755", e1.permission);
    EXPECT_STREQ("3615988296", e1.cksum);
    EXPECT_STREQ("IS_ROOT -eq yes", e1.condition);
    EXPECT_EQ(11, e1.install_size);
    EXPECT_EQ(0, e1.store_offset);
    EXPECT_STREQ("name\n", cab.items[2].name);   // other texts keep theirs
    // The second entry's content follows the first one's 11 bytes ("[main]\nx=1\n") in the data
    // area.
    EXPECT_EQ(11, cab.items[2].store_offset);
    // The third entry was written with an empty name, and empty texts read back as null.
    EXPECT_EQ(nullptr, cab.items[3].name);

    int index = -1;
    EXPECT_EQ("[main]\nx=1\n", content_of(&cab, "_internal_", "product.ini", &index));
    EXPECT_EQ(1, index);
    EXPECT_EQ(std::string("bin\0ary", 7), content_of(&cab, "core", "name\n"));
    std::string store = testutil::build_store({a, b, c});
    // The data area lies just before the 24-byte trailer, so base is the file size less the
    // trailer and the 11 + 7 content bytes; the third entry adds nothing.
    EXPECT_EQ((int64_t)(program.size() + store.size() - 24 - 11 - 7), cab.base);
    store_free(&cab);
}

TEST_F(StoreFile, TextLengthsZeroOrNegativeAreNull)
{
    StoreBytes s;
    // Start marker, an entry count of 1 and the empty entry for slot 0, followed by a hand-built
    // entry whose lengths are not produced by build_store.
    s.raw("\xAA\xAA\xAA\xAA").i64(1).sep().empty_entry();
    /* component with a length whose low 32 bits are negative, name with 0 */
    s.sep().i64(0x00000000FFFFFFF0LL).sep().i64(0).sep().text("inst").sep().text("").sep().text("inst");
    // The type field is 0x700000005, whose low 32 bits are 5.
    s.sep().i64(0x700000005LL).sep().i64(0).sep().text("").sep().text("").sep().text("").sep().text("");
    s.sep().i64(0).sep().i64(0).sep().text("");
    // End marker; the trailer below records the size of everything written so far as the area.
    s.raw("\xBB\xBB\xBB\xBB");
    cab_t cab{};
    ASSERT_EQ(0, read(s.bytes() + testutil::store_trailer((int64_t)s.bytes().size()), &cab));
    EXPECT_EQ(nullptr, cab.items[1].component);
    EXPECT_EQ(nullptr, cab.items[1].name);
    EXPECT_STREQ("inst", cab.items[1].install_name);
    EXPECT_EQ(5, cab.items[1].type);   // low 32 bits of the type
    store_free(&cab);
}

TEST_F(StoreFile, CipherCodeFromEncryptionType)
{
    struct {
        const char *value;
        int code;
    } cases[] = {{nullptr, 0}, {"none", 0}, {"aes", 1}, {"aes256", 2}, {"AES256", 2}, {"Ze", 4}, {"rot13", 0}};
    // The content is 8193 bytes, one more than 8192.
    std::string store = testutil::build_store({entry("core", "f", std::string(8193, 'x'))});
    for (const auto &c : cases) {
        if (c.value)
            env_set_string(session, "ENCRYPTION_TYPE", c.value);
        cab_t cab{};
        ASSERT_EQ(0, read(store, &cab)) << c.value;
        EXPECT_EQ(c.code, cab.encryption) << c.value;
        /* the hooks are plain: a ciphered entry reads back unchanged, and is
           extracted unchanged through the block path */
        EXPECT_EQ(std::string(8193, 'x'), content_of(&cab, "core", "f"));
        // read has already advanced n, so each case extracts to a file of its own.
        std::string to = dir.file("out" + std::to_string(n));
        ASSERT_EQ(0, store_file_extract(session, &cab, "core", "f", to.c_str()));
        EXPECT_EQ(std::string(8193, 'x'), testutil::read_file(to));
        store_free(&cab);
    }
}

TEST_F(StoreFile, ContentMissingFromTheFileIsNeverZeroFilled)
{
    cab_t cab{};
    std::string bytes = testutil::build_store({entry("core", "f", std::string(5000, 'z'))});
    ASSERT_EQ(0, read(bytes, &cab));
    /* the file shrinks after its table was read */
    ASSERT_EQ(0, truncate(dir.file("store0").c_str(), (off_t)(bytes.size() - 24 - 4000)));
    EXPECT_EQ("<-1>", content_of(&cab, "core", "f"));
    // The session takes over the cab here and frees it in its destructor.
    session->cab = cab;
    EXPECT_EQ(-1, store_file_extract(session, &session->cab, "core", "f", dir.file("f").c_str()));
    EXPECT_FALSE(testutil::file_exists(dir.file("f")));
}

TEST(Codec, PackAndUnpack)
{
    // pack_i64 returns a heap buffer with the value big-endian in its first 8 bytes; the memcmp
    // also checks a ninth byte, which is zero.
    unsigned char *b = pack_i64(24);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, memcmp(b, "\0\0\0\0\0\0\0\x18\0", 9));
    EXPECT_EQ(24, unpack_i64(b));
    free(b);
    b = pack_i64(-2);
    EXPECT_EQ(-2, unpack_i64(b));
    free(b);
    b = pack_i64(0x0123456789ABCDEFLL);
    EXPECT_EQ(0x01, b[0]);
    EXPECT_EQ(0xEF, b[7]);
    free(b);
    // A null buffer unpacks to -1.
    EXPECT_EQ(-1, unpack_i64(nullptr));

    // Twelve bytes hold the ten digits of 4294967295 with its terminator.
    char text[12];
    EXPECT_STREQ("4294967295", ultoa(4294967295UL, text, sizeof text));
    EXPECT_STREQ("0", ultoa(0, text, sizeof text));
    EXPECT_EQ(0, memcmp("123", ultoa(12345, text, 3), 3));   // cut to the buffer, no terminator
}

/* ---- hostile stores ---- */

struct Hostile {
    std::string name;
    std::string bytes;
};

// Builds invalid stores by overwriting bytes of one valid single-entry store at fixed places, then
// adds hand-built ones. The places follow the layout: a 4-byte start marker, an 8-byte entry count
// at offset 4, the end marker, the data area, and a 24-byte trailer whose last 8 bytes hold the
// area size and whose 8 bytes before those hold a second size.
std::vector<Hostile> hostile_stores()
{
    std::string good = testutil::build_store({entry("_internal_", "help.msg", "usage")});
    std::vector<Hostile> out;
    // Overwrites with.size() bytes in place, so each copy keeps the length of the valid store.
    auto mutate = [&](const char *name, size_t at, const std::string &with) {
        std::string b = good;
        b.replace(at, with.size(), with);
        out.push_back({name, b});
    };
    mutate("bad start marker", 0, "\xAA\xAB");
    // Backs up from the file's end past the trailer (24), the content "usage" (5) and the 4-byte
    // end marker.
    mutate("bad end marker", good.size() - 24 - 5 - 4, "\xBB\xBA");
    // An area size as large as the whole file reaches before the first byte.
    mutate("trailer beyond the file", good.size() - 8, testutil::i64_bytes((int64_t)good.size()));
    mutate("negative area size", good.size() - 8, testutil::i64_bytes(-5));
    mutate("trailer size zero", good.size() - 16, testutil::i64_bytes(0));
    mutate("trailer size huge", good.size() - 16, testutil::i64_bytes(INT64_MAX));
    mutate("huge entry count", 4, testutil::i64_bytes(0x7FFFFFFFFFFFLL));
    mutate("negative entry count", 4, testutil::i64_bytes(-1));
    // The store holds one entry, so a count of 2 sends the reader past the end of the header.
    mutate("count past the header", 4, testutil::i64_bytes(2));
    out.push_back({"empty file", ""});
    out.push_back({"only a trailer", testutil::store_trailer(0)});

    auto entry_store = [](RawEntry e) { return testutil::build_store({e}); };
    RawEntry far = entry("core", "f", "abc");
    // With offset 1 the 3-byte content would end at byte 4, one past the data area.
    far.store_offset = 1;
    out.push_back({"offset reaches past the data", entry_store(far)});
    // Offset plus size would overflow int64_t here.
    far.store_offset = INT64_MAX - 1;
    out.push_back({"offset near the top", entry_store(far)});
    far = entry("core", "f", "abc");
    far.install_size = 4;
    out.push_back({"size past the data", entry_store(far)});
    far.install_size = -3;
    out.push_back({"negative size", entry_store(far)});
    far = entry("core", "f", "abc");
    far.store_size = INT64_MAX;
    out.push_back({"store size past the data", entry_store(far)});
    far = entry("core", "f", "abc");
    far.store_offset = -1;
    out.push_back({"negative offset", entry_store(far)});

    // Each length claims more text than the 64 bytes that follow it before the end marker.
    for (int length : {8192, 100000, 0x7FFFFFFF}) {
        StoreBytes s;
        s.raw("\xAA\xAA\xAA\xAA").i64(1).sep().empty_entry().sep().i64(length).raw(std::string(64, 'n'));
        s.raw("\xBB\xBB\xBB\xBB");
        out.push_back({"text length " + std::to_string(length), s.bytes() + testutil::store_trailer((int64_t)s.bytes().size())});
    }
    return out;
}

TEST_F(StoreFile, HostileStoresAreRefused)
{
    for (const Hostile &h : hostile_stores()) {
        cab_t cab{};
        // Each refused read returns -1 and leaves items null, so nothing stays allocated.
        EXPECT_EQ(-1, read(h.bytes, &cab)) << h.name;
        EXPECT_EQ(nullptr, cab.items) << h.name;
        store_free(&cab);
    }
}

TEST_F(StoreFile, EveryTruncationIsRefused)
{
    std::string good = testutil::build_store(
        {entry("_internal_", "help.msg", "usage text"), entry("core;docs", "lib/a.so", "ELF...")});
    cab_t cab{};
    // First shows the uncut store is valid, so each failure below comes from the cut alone.
    ASSERT_EQ(0, read(good, &cab));
    store_free(&cab);
    // Every proper prefix is tried, from the empty one up to one byte short.
    for (size_t len = 0; len < good.size(); ++len) {
        cab_t cut{};
        EXPECT_EQ(-1, read(good.substr(0, len), &cut)) << "cut at " << len;
        store_free(&cut);
    }
}

TEST(HostileProgram, EndsWithStatusTwo)
{
    TempDir dir;
    // Appends each invalid store to the real installer program and runs it with --help. It must
    // end with status 2 and print the fatal message, whose text is checked exactly as the program
    // prints it.
    std::string program = testutil::read_file(INSTALLER_CLI);
    std::vector<Hostile> cases = hostile_stores();
    cases.push_back({"no store at all", ""});
    std::string good = testutil::build_store({entry("_internal_", "help.msg", "usage")});
    cases.push_back({"cut inside the header", good.substr(0, 60)});
    cases.push_back({"cut inside the trailer", good.substr(0, good.size() - 3)});
    std::string path = dir.file("installer");
    testutil::write_file(path, program, 0755);
    for (const Hostile &h : cases) {
        /* the program is written once; each case replaces what follows it */
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Cutting back to the program's length removes the previous case's bytes before the new
        // ones are written behind it.
        ASSERT_EQ(0, ftruncate(fd, (off_t)program.size()));
        ASSERT_EQ((ssize_t)h.bytes.size(), pwrite(fd, h.bytes.data(), h.bytes.size(), (off_t)program.size()));
        close(fd);
        testutil::RunOptions opts;
        // Runs in the temporary folder so that nothing the program writes lands elsewhere.
        opts.cwd = dir.path();
        testutil::RunResult r = testutil::run({path, "--help"}, opts);
        EXPECT_EQ(2, r.status) << h.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Fatal error: it'a not a valid package.\n")) << h.name;
    }
}

TEST_F(StoreFile, OffsetsBeyondFourGigabytes)
{
    /* a sparse file: the data area holds 5 GiB of holes and then an entry of
       a few stream buffers, with one stored byte behind it that is not its own */
    const int64_t hole = 5LL << 30;
    // A 3 MiB + 17 byte content filled with i * 7 % 251, so a block read from the wrong place
    // would differ.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = (char)(i * 7 % 251);
    RawEntry e = entry("core", "far.bin", "");
    e.install_size = e.store_size = (int64_t)content.size();
    e.store_offset = hole;
    // Records the content's own checksum, so the damage check lets the entry through.
    e.cksum = std::to_string(crc((const unsigned char *)content.data(), content.size()));
    StoreBytes s;
    s.raw("\xAA\xAA\xAA\xAA").i64(1).sep().empty_entry().entry(e).raw("\xBB\xBB\xBB\xBB");
    // The trailing "!" is stored but lies outside the entry, so reading one byte too many would
    // show.
    std::string stored = content + "!";
    // The area is the header, the 5 GiB hole and the stored bytes; the trailer is written at that
    // offset, making the file area + 24 bytes long.
    int64_t area = (int64_t)s.bytes().size() + hole + (int64_t)stored.size();
    std::string path = dir.file("big");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)s.bytes().size(), pwrite(fd, s.bytes().data(), s.bytes().size(), 0));
    ASSERT_EQ((ssize_t)stored.size(), pwrite(fd, stored.data(), stored.size(), (off_t)s.bytes().size() + hole));
    std::string trailer = testutil::store_trailer(area);
    ASSERT_EQ(24, pwrite(fd, trailer.data(), 24, (off_t)area));
    close(fd);

    cab_t cab{};
    ASSERT_EQ(0, store_read_header(session, &cab, path.c_str()));
    EXPECT_EQ(hole, cab.items[1].store_offset);
    EXPECT_TRUE(content == content_of(&cab, "core", "far.bin"));
    session->cab = cab;
    // The folder "out" does not exist yet, so extraction must create it.
    std::string out = dir.file("out/far");
    ASSERT_EQ(0, store_file_extract(session, &session->cab, "core", "far.bin", out.c_str()));
    EXPECT_TRUE(content == testutil::read_file(out));
    /* the checksum tool agrees with the one the entry records */
    testutil::RunResult sum = testutil::run({"/usr/bin/cksum", out});
    // cksum prints "sum size path", so this shows that crc gives the same value as the POSIX cksum
    // tool.
    EXPECT_EQ(std::string(session->cab.items[1].cksum) + " " + std::to_string(content.size()) + " " + out + "\n",
              sum.out);
}

/* ---- lookups ---- */

TEST_F(StoreFile, ComponentMatchAndFirstMatchOrder)
{
    cab_t cab{};
    // Components list pieces separated by ';'; the entries test a piece inside a longer list, a
    // piece that only starts like another ("cores", "xcore"), and "cores;core", where the first
    // place "core" occurs is not a whole piece.
    ASSERT_EQ(0, read(testutil::build_store({entry("tools;core", "a", "1"), entry("core", "a", "2"),
                                             entry("cores", "b", "3"), entry("x;core;docs", "c", "4"),
                                             entry("xcore", "d", "5"), entry("cores;core", "e", "6")}),
                      &cab));
    struct {
        const char *component, *name, *content;
    } cases[] = {
        {"core", "a", "1"},  {"tools;core", "a", "1"}, {"tool", "a", "<-2>"}, {"core;docs", "a", "<-2>"},
        {"core", "b", "<-2>"}, {"cores", "b", "3"},    {"core", "c", "4"},    {"docs", "c", "4"},
        {"core", "A", "<-2>"},
        /* each piece whole: not the tail of one, and not only the first
           place the text occurs */
        {"core", "d", "<-2>"}, {"core", "e", "6"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.content, content_of(&cab, c.component, c.name)) << c.component << "/" << c.name;
    EXPECT_EQ(1, store_component_exists(&cab, "core"));
    EXPECT_EQ(0, store_component_exists(&cab, "tool"));
    // A null component is reported as absent, not as an error.
    EXPECT_EQ(0, store_component_exists(&cab, nullptr));
    EXPECT_EQ(1, store_file_exists(&cab, "docs", "c"));
    EXPECT_EQ(0, store_file_exists(&cab, "docs", "a"));

    cab_item_t copy{};
    // A marker value in kind shows which field the copy leaves alone.
    copy.kind = 77;
    char *buf = nullptr;
    int len = 0;
    // The return value is the index of the first match, which is entry 1.
    EXPECT_EQ(1, store_file_get_content(&cab, "core", "a", &buf, &len, &copy));   // tools;core comes first
    EXPECT_STREQ("tools;core", copy.component);
    EXPECT_EQ(77, copy.kind);   // every field but the kind
    free(buf);
    store_free(&cab);
}

TEST_F(StoreFile, LargeStoreLookupsKeepScanOrder)
{
    /* past the size where lookups go through the name index */
    std::vector<RawEntry> entries;
    // Three hundred entries named file0 to file99, each name three times, with components cycling
    // through "docs", "core;docs" and "core".
    for (int i = 0; i < 300; ++i)
        entries.push_back(entry(i % 3 == 0 ? "docs" : (i % 3 == 1 ? "core;docs" : "core"),
                                "file" + std::to_string(i % 100), std::to_string(i)));
    cab_t cab{};
    ASSERT_EQ(0, read(testutil::build_store(entries), &cab));
    for (int k = 0; k < 100; ++k) {
        for (const char *component : {"core", "docs", "none"}) {
            std::string name = "file" + std::to_string(k);
            int expected = -1;
            // The expected index is the first i in scan order whose component lists the asked
            // piece, plus one for slot 0. For file5, "core" finds i = 5 (index 6), and "docs"
            // skips i = 5 ("core") to find i = 105 (index 106). "none" matches nothing and so
            // yields -2.
            for (int i = 0; i < 300 && expected < 0; ++i)
                if (i % 100 == k && (std::string(component) == "docs" ? i % 3 != 2 : std::string(component) == "core" && i % 3 != 0))
                    expected = i + 1;
            int index = -9;
            std::string got = content_of(&cab, component, name.c_str(), &index);
            EXPECT_EQ(expected < 0 ? -2 : expected, index) << component << "/" << name;
        }
    }
    store_free(&cab);
}

/* Entries in a row share texts where they can (the component, the name as
   the tail of its install name): every field still reads back as written,
   also where they only nearly match. */
TEST_F(StoreFile, SharedTextsReadBackAsWritten)
{
    auto make = [](const std::string &component, const std::string &name, const std::string &install,
                   const std::string &permission) {
        // The content is the entry's name, which the lookups at the end compare against.
        RawEntry e = entry(component, name, name);
        e.install_name = install;
        e.permission = permission;
        e.owner = "root";
        e.cksum = "N/A";
        return e;
    };
    std::vector<RawEntry> entries = {
        make("core", "d/f", "${installdir}/d/f", "644"),   /* the name is the install name's tail */
        make("core", "d/f", "${installdir}/d/f", "644"),   /* all as the entry before */
        make("core;docs", "f", "${installdir}/d/xf", "644"), /* a tail, but not after a '/' */
        make("cor", "g", "g", "6440"),                     /* install name is the name */
        make("", "h", "${installdir}/h", ""),              /* empty texts are null */
        make("core", "i", "i/${installdir}", "644"),
    };
    for (int i = 0; i < 200; ++i) /* past the size of an indexed store */
        entries.push_back(make("core", "many/" + std::to_string(i), "/opt/many/" + std::to_string(i), "755"));
    cab_t cab{};
    ASSERT_EQ(0, read(testutil::build_store(entries), &cab));
    ASSERT_EQ((int)entries.size(), cab.num);
    // A text written empty must read back as null; any other text must read back equal.
    auto same = [](const std::string &want, const char *got) { return want.empty() ? !got : got && want == got; };
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawEntry &e = entries[i];
        // Entries start in slot 1 because slot 0 is the empty entry.
        const cab_item_t &it = cab.items[i + 1];
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(same(e.component, it.component));
        EXPECT_TRUE(same(e.name, it.name));
        EXPECT_TRUE(same(e.install_name, it.install_name));
        EXPECT_TRUE(same(e.permission, it.permission));
        EXPECT_TRUE(same(e.owner, it.owner));
        EXPECT_TRUE(same(e.cksum, it.cksum));
    }
    for (const char *name : {"d/f", "f", "i", "many/7", "many/199"})
        EXPECT_EQ(name, content_of(&cab, "core", name));
    store_free(&cab);
}

/* Small entries of stores read, freed and read again in turn come each from
   its own store, at the same offsets and sizes. */
TEST_F(StoreFile, SmallEntriesComeFromTheirOwnStore)
{
    // Each round reads two stores of the same layout whose contents differ only in letter case. A
    // result kept from the other store or from an earlier round would show as the wrong letter or
    // tag.
    for (int round = 0; round < 3; ++round) {
        std::string tag = std::to_string(round);
        cab_t first{}, second{};
        ASSERT_EQ(0, read(testutil::build_store({entry("core", "a", "A" + tag), entry("core", "b", "B" + tag)}),
                          &first));
        ASSERT_EQ(0, read(testutil::build_store({entry("core", "a", "a" + tag), entry("core", "b", "b" + tag)}),
                          &second));
        for (const char *name : {"a", "b"}) {
            // Visiting first, second, then first again catches content kept from the store read
            // last.
            for (cab_t *cab : {&first, &second, &first}) {
                std::string to = dir.file("out" + tag + name);
                ASSERT_EQ(0, store_file_extract(session, cab, "core", name, to.c_str()));
                std::string want = std::string(1, cab == &first ? (char)toupper(name[0]) : name[0]) + tag;
                EXPECT_EQ(want, testutil::read_file(to));
                // Removes the output so that the next extraction must create it anew.
                unlink(to.c_str());
            }
        }
        store_free(&first);
        store_free(&second);
    }
}

/* ---- walk and attached stores ---- */

TEST_F(StoreFile, AttachedStoresAndTheWalk)
{
    // Only a.cab is written; b.rpm is named in the list but is never created here.
    std::string engine = dir.file("engine");
    mkdir(engine.c_str(), 0755);
    testutil::write_file(engine + "/a.cab", testutil::build_store({entry("extra", "only-in-a", "AAA"),
                                                                   entry("core", "shared", "from a")}));
    ASSERT_EQ(0, read(testutil::build_store({entry("core", "shared", "own"), entry("core", "x", "1"),
                                             entry("_internal_", "y", "2")}),
                      &session->cab));
    env_set_string(session, "ENGINE_DIR", engine.c_str());
    // The list is name:type pairs separated by ';', and the type is matched without regard to case
    // ("CAB", "rpm").
    env_set_string(session, "__ATTACHED_CABS", "a.cab:CAB;b.rpm:rpm");
    ASSERT_EQ(0, store_attach_cabs(session));
    cab_t &cab = session->cab;
    // Both listed stores are attached, filling slots 0 and 1.
    ASSERT_EQ(1, cab.attached_num);
    /* last entry first: the RPM sits in slot 0 */
    EXPECT_EQ(1, cab.attached[0].kind);
    EXPECT_EQ(engine + "/b.rpm", cab.attached[0].items[0].name);
    EXPECT_STREQ("b.rpm", cab.attached[0].items[0].component);
    EXPECT_STREQ("${installdir}", cab.attached[0].items[0].install_name);
    // The archive's single item has the full path as its name, the archive's name as its
    // component, ${installdir} as its install name and type -1.
    EXPECT_EQ(-1, cab.attached[0].items[0].type);

    int index = -1;
    // The session's own store is searched before any attached store, so its "shared" wins over
    // a.cab's.
    EXPECT_EQ("own", content_of(&cab, "core", "shared"));
    EXPECT_EQ("AAA", content_of(&cab, "extra", "only-in-a", &index));
    // The index is counted within a.cab, where "only-in-a" is entry 1.
    EXPECT_EQ(1, index);   // the index within the attached store
    // store_file_exists looks only at the store it is given, not at attached ones. Content lookup
    // and extraction, however, do reach a.cab, and extraction creates the missing folders.
    EXPECT_EQ(0, store_file_exists(&cab, "extra", "only-in-a"));
    EXPECT_EQ(0, store_file_extract(session, &cab, "extra", "only-in-a", dir.file("x/y/z/out").c_str()));
    EXPECT_EQ("AAA", testutil::read_file(dir.file("x/y/z/out")));

    store_iter_t it;
    ASSERT_EQ(0, store_iter_init(&cab, &it));
    std::vector<std::string> walked;
    while (cab_item_t *e = store_iter_next(&it))
        walked.push_back(e->name ? e->name : "-");
    // The walk yields the own store's slots from 0 up, then the attached stores in slot order,
    // null names shown as "-".
    std::vector<std::string> expected = {"-", "shared", "x", "y", engine + "/b.rpm", "-", "-", "only-in-a", "shared"};
    EXPECT_EQ(expected, walked);
    // A finished walk keeps returning null, and so does one whose state is set to 1 by hand.
    EXPECT_EQ(nullptr, store_iter_next(&it));
    it.state = 1;
    EXPECT_EQ(nullptr, store_iter_next(&it));
    // A null store cannot start a walk.
    EXPECT_EQ(-1, store_iter_init(nullptr, &it));
}

TEST_F(StoreFile, AttachListErrorsAndFullSlots)
{
    ASSERT_EQ(0, read(testutil::build_store({entry("core", "x", "1")}), &session->cab));
    env_set_string(session, "ENGINE_DIR", dir.path().c_str());
    struct {
        const char *list;
        int rc;
        int attached;
    } cases[] = {
        {"b.zip:ZIP;a.tgz:TGZ", -1, 1},   // the later entry is attached before the bad one stops the walk
        {"x.rpm:rpm;", -1, 1},            // ends in ';': an empty entry without a type
        {"missing.cab:cab;c.tgz:tgz", 0, 2},
    };
    for (const auto &c : cases) {
        env_set_string(session, "__ATTACHED_CABS", c.list);
        EXPECT_EQ(c.rc, store_attach_cabs(session)) << c.list;
        // attached_num + 1 is the number of attached slots in use after the call.
        EXPECT_EQ(c.attached, session->cab.attached_num + 1) << c.list;
    }
    /* more entries than slots: refused once the ten are used */
    std::string many;
    // Twelve rpm entries against RASK_CAB_ATTACHED_SLOTS slots; the trailing ';' is dropped
    // because a list ending in ';' is refused.
    for (int i = 0; i < 12; ++i)
        many += "p" + std::to_string(i) + ".rpm:RPM;";
    many.pop_back();
    env_set_string(session, "__ATTACHED_CABS", many.c_str());
    // The call still returns 0 with every slot in use, but any further attach is refused.
    EXPECT_EQ(0, store_attach_cabs(session));
    EXPECT_EQ(RASK_CAB_ATTACHED_SLOTS - 1, session->cab.attached_num);
    EXPECT_EQ(-1, store_attach_archive(session, "/x.rpm", 1));
}

TEST_F(StoreFile, ArchivesAttachToTheRunningLayer)
{
    ASSERT_EQ(0, read(testutil::build_store({entry("core", "x", "1")}), &session->cab));
    layer_t layer{};
    // The layer's own store starts with no attached slot in use, as the Session does for the
    // session's store.
    layer.cab.attached_num = -1;
    layer.id = strdup("L1");
    env_set_string(session, "TEMP_FOLDER", "/tmp/t");
    session->layer = &layer;
    // With a layer running, the archive goes to the layer's store, not the session's. Its path is
    // built as TEMP_FOLDER, the layer id and the name, giving "/tmp/t/L1/p.tgz".
    EXPECT_EQ(0, store_attach_archive(session, "p.tgz", 2));
    EXPECT_EQ(-1, session->cab.attached_num);
    ASSERT_EQ(0, layer.cab.attached_num);
    EXPECT_STREQ("/tmp/t/L1/p.tgz", layer.cab.attached[0].items[0].name);
    EXPECT_EQ(2, layer.cab.attached[0].items[0].kind);
    // Unset before the stack layer goes away, so nothing in the session points at it afterwards.
    session->layer = nullptr;
    store_free(&layer.cab);
    env_free(&layer.env);
    free(layer.id);
}

/* ---- extraction ---- */

TEST_F(StoreFile, ExtractionModesAndRefusals)
{
    RawEntry exe = entry("core", "run.sh", "#!/bin/sh\n");
    exe.permission = "755";
    RawEntry bad = entry("core", "bad", "x");
    // "9x" is not an octal mode, so extracting this entry must fail and leave no file.
    bad.permission = "9x";
    /* what a store entry asks for beyond a plain file's mode is not given */
    RawEntry setid = entry("core", "setid", "s");
    setid.permission = "6777";
    ASSERT_EQ(0, read(testutil::build_store({exe, entry("core", "plain", "p"), bad, setid}), &session->cab));
    cab_t *cab = &session->cab;
    struct stat st;

    // The parent folders a, a/b and a/b/c do not exist yet; extraction creates them.
    ASSERT_EQ(0, store_file_extract(session, cab, "core", "run.sh", dir.file("a/b/c/run.sh").c_str()));
    ASSERT_EQ(0, stat(dir.file("a/b/c/run.sh").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(dir.file("a/b").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    mode_t mask = umask(022);
    // The file module keeps its own copy of the umask, so it must be refreshed after every umask
    // change and again after the mask is restored.
    file_refresh_umask();
    ASSERT_EQ(0, store_file_extract(session, cab, "core", "plain", dir.file("plain").c_str()));
    umask(mask);
    file_refresh_umask();
    ASSERT_EQ(0, stat(dir.file("plain").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);

    // Even with a zero umask, "plain" comes out 0644 and the 6777 entry 0755.
    mask = umask(0);
    file_refresh_umask();
    int plain_rc = store_file_extract(session, cab, "core", "plain", dir.file("open").c_str());
    int setid_rc = store_file_extract(session, cab, "core", "setid", dir.file("setid").c_str());
    umask(mask);
    file_refresh_umask();
    ASSERT_EQ(0, plain_rc);
    ASSERT_EQ(0, setid_rc);
    ASSERT_EQ(0, stat(dir.file("open").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(dir.file("setid").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    file_safe_writer writer;
    // The writer is opened relative to a directory descriptor and asked for mode 0755. It writes
    // through store_item_write in the store that store_find reports as holding the entry.
    int top = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(0, writer.open(top, "written", 0, 0755));
    close(top);
    cab_t *holder = nullptr;
    int index = store_find(cab, "core", "setid", &holder);
    ASSERT_GE(index, 0);
    ASSERT_EQ(0, store_item_write(holder, &holder->items[index], writer));
    ASSERT_EQ(0, stat(dir.file("written").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);

    // Neither a missing entry nor a mode that cannot be read leaves a file behind.
    EXPECT_EQ(-1, store_file_extract(session, cab, "core", "missing", dir.file("missing").c_str()));
    EXPECT_FALSE(testutil::file_exists(dir.file("missing")));
    EXPECT_EQ(-1, store_file_extract(session, cab, "core", "bad", dir.file("bad").c_str()));
    EXPECT_FALSE(testutil::file_exists(dir.file("bad")));

    /* a link at the destination is replaced, never written through */
    testutil::write_file(dir.file("victim"), "keep");
    ASSERT_EQ(0, symlink(dir.file("victim").c_str(), dir.file("dest").c_str()));
    ASSERT_EQ(0, store_file_extract(session, cab, "core", "plain", dir.file("dest").c_str()));
    EXPECT_EQ("keep", testutil::read_file(dir.file("victim")));
    ASSERT_EQ(0, lstat(dir.file("dest").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    /* a link among the folders the extraction would create is not followed */
    mkdir(dir.file("elsewhere").c_str(), 0755);
    // The link points into a folder that does not exist, so following it would create "nowhere".
    ASSERT_EQ(0, symlink(dir.file("nowhere/deeper").c_str(), dir.file("dangling").c_str()));
    EXPECT_EQ(-1, store_file_extract(session, cab, "core", "plain", dir.file("dangling/f").c_str()));
    EXPECT_FALSE(testutil::file_exists(dir.file("nowhere")));
    // A path whose ".." leaves the temporary folder is refused.
    EXPECT_EQ(-1, store_file_extract(session, cab, "core", "plain", dir.file("a/../../escape").c_str()));
}

/* An entry whose content no longer has its recorded checksum is never read
   or put on disk; "N/A" and an empty checksum are not checked. */
TEST_F(StoreFile, DamagedEntriesAreRefusedByName)
{
    auto with_sum = [](RawEntry e, const std::string &sum) {
        e.cksum = sum;
        return e;
    };
    auto sum_of = [](const std::string &text) {
        return std::to_string(crc((const unsigned char *)text.data(), text.size()));
    };
    // One and a half stream buffers plus five bytes, so the checksum has to cover more than one
    // buffer.
    std::string big(3 * STORE_STREAM_BUFFER / 2 + 5, 'b');
    ASSERT_EQ(0, read(testutil::build_store({with_sum(entry("core", "good", big), sum_of(big)),
                                             with_sum(entry("core", "damaged", "contenT"), sum_of("content")),
                                             with_sum(entry("core", "na", "anything"), "N/A"),
                                             with_sum(entry("core", "empty", "anything"), "")}),
                      &session->cab));
    cab_t *cab = &session->cab;
    EXPECT_TRUE(big == content_of(cab, "core", "good"));
    EXPECT_EQ("anything", content_of(cab, "core", "na"));
    EXPECT_EQ("anything", content_of(cab, "core", "empty"));
    // The damage message goes to stderr and is captured so that its exact text can be checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ("<-1>", content_of(cab, "core", "damaged"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Error: the package is damaged: the entry damaged of component core in '" +
                                          dir.file("store0") + "' has the checksum " + sum_of("contenT") +
                                          ", not " + sum_of("content")))
        << err;
    // A damaged entry also sets a flag that stays set for the process.
    EXPECT_TRUE(store_damage_seen());

    std::string out = dir.file("out");
    mkdir(out.c_str(), 0755);
    ASSERT_EQ(0, store_file_extract(session, cab, "core", "good", (out + "/good").c_str()));
    EXPECT_TRUE(big == testutil::read_file(out + "/good"));
    ASSERT_EQ(0, store_file_extract(session, cab, "core", "na", (out + "/na").c_str()));
    // A file already at the destination must survive a refused extraction unchanged.
    testutil::write_file(out + "/damaged", "the earlier file");
    EXPECT_EQ(-1, store_file_extract(session, cab, "core", "damaged", (out + "/damaged").c_str()));
    EXPECT_EQ("the earlier file", testutil::read_file(out + "/damaged"));
    // The folder must hold only the three named files, with no temporary file left behind.
    testutil::RunResult left = testutil::run({"/bin/ls", "-A", out});
    EXPECT_EQ("damaged\ngood\nna\n", left.out) << "no temporary file stays";
}

/* A recorded checksum is a number in any form the packager wrote it. */
TEST(StoreChecksum, RecordedTextsThatMatch)
{
    const struct {
        const char *text;
        uint32_t computed;
        bool matches;
    } cases[] = {
        {"123", 123, true},         {"123", 124, false},       {"0", 0, true},
        {"4294967295", 0xffffffffu, true}, {"4294967296", 0, false},
        {"0123", 123, true},        {"123.0", 123, true},      {" 7", 7, true},
        {"12ab", 12, true},         {"99999999999999", 0, false},
        {"-1", 0xffffffffu, false}, {"1e3", 1000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.matches, store_cksum_matches(c.computed, c.text)) << c.text;
}

TEST_F(StoreFile, RawCopiesToInstallNames)
{
    std::string bytes = testutil::build_store({entry("core", "a", "AAAA"), entry("core", "b", "BB")});
    std::string me = dir.file("me");
    // Seven bytes of "program" come before the store, so base points past them.
    testutil::write_file(me, "program" + bytes);
    ASSERT_EQ(0, store_read_header(session, &session->cab, me.c_str()));
    cab_t &cab = session->cab;
    env_set_string(session, "installdir", dir.file("inst").c_str());
    FILE *f = fopen(me.c_str(), "rb");
    // Copies entry 1 from the open file at base to its install name, where ${installdir} takes the
    // value set just above.
    ASSERT_EQ(0, install_file(cab.items[1], session, f, cab.base));
    fclose(f);
    EXPECT_EQ("AAAA", testutil::read_file(dir.file("inst/a")));

    cab_item_t nameless = cab.items[2];
    nameless.install_name = nullptr;
    testing::internal::CaptureStderr();
    // With no install name the call fails and prints the message below before it needs a file.
    EXPECT_EQ(-1, install_file(nameless, session, nullptr, cab.base));
    EXPECT_EQ("ERROR: Can't detect install dir (null)\n", testing::internal::GetCapturedStderr());

    /* install_data copies from the file "me" of the working folder */
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    // Installs every entry of the store, so "b" lands under inst as well.
    EXPECT_EQ(0, install_data(cab.items, cab.num, session, cab.base));
    EXPECT_EQ(0, chdir(cwd));
    free(cwd);
    EXPECT_EQ("BB", testutil::read_file(dir.file("inst/b")));
}

} // namespace
