/* The packaging mode as the release build runs it, read back by the reader. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "env.h"
#include "package.h"
#include "rask/crc.h"
#include "session.h"
#include "store.h"
#include "store_bytes.h"
#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;
using testutil::TempDir;

namespace {

// Runs the installer's packaging mode (--__create__) on staged files and tab-separated BOM lists,
// then checks what it prints, logs and leaves, and reads the package header back with the store
// reader. The Packager fixture gives each test a fresh temporary directory with a stage folder,
// which is the packager's working directory, and an out folder, where the data and header files
// are written. Other cases check refusals of broken lists and documents, exit statuses and the
// one-line error messages. Standalone tests cover the BOM line classifiers, the header column map
// and help printed from an installer's own package. cksum_text gives the decimal text of crc over
// a string's bytes, with no padding.
std::string cksum_text(const std::string &s)
{
    return std::to_string(crc(reinterpret_cast<const unsigned char *>(s.data()), s.size()));
}

// Builds n deterministic bytes from seed, so the same seed gives the same 20000-byte payload on
// every run. Each step advances seed with a linear congruential formula and keeps one byte of the
// result.
std::string pseudo_random(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // seed is unsigned, so the multiply and add wrap modulo 2^32 rather than overflowing.
        seed = seed * 1103515245u + 12345u;
        // The char cast keeps the low byte of seed >> 16, which is bits 16 to 23 of the new seed.
        s[i] = (char)(seed >> 16);
    }
    return s;
}

// Members initialise in declaration order, so dir must come before stage and out, whose
// initialisers call dir.file. Every test gets its own TempDir, so no files carry over between
// tests.
struct Packager : ::testing::Test {
    TempDir dir;
    std::string stage = dir.file("stage");
    std::string out = dir.file("out");
    // A mkdir failure is not checked. A later create on a missing folder would fail instead.
    void SetUp() override
    {
        mkdir(stage.c_str(), 0755);
        mkdir(out.c_str(), 0755);
    }
    // An empty list argument selects dir/list. extra is appended after the fixed options, and
    // FailuresLeaveNoHeader relies on a second --tmp_dir there taking effect: its expected
    // messages name /nonexistent/dir.
    RunResult create(std::vector<std::string> extra = {}, const std::string &list = "")
    {
        std::vector<std::string> args = {INSTALLER_CLI, "--__create__", list.empty() ? dir.file("list") : list,
                                         "--tmp_dir", out, "--log_file", dir.file("pack.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions opts;
        // The working directory is stage, so relative DeliveryNames such as a.txt or here resolve
        // inside it.
        opts.cwd = stage;
        return testutil::run(args, opts);
    }
    // Every run writes to the same pack.log, so this reads whatever the latest create left there.
    std::string log() { return testutil::read_file(dir.file("pack.log")); }
    // Lists the out folder with ls -A, so hidden files count too. Names come back in ls's sorted
    // order, which is why the expected vector puts data before header.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        RunResult r = testutil::run({"/bin/ls", "-A", out});
        size_t from = 0;
        // Each pass takes the text between from and the next newline, then moves from past it.
        // Text after the last newline is dropped, but ls ends every name with one.
        for (size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
            names.push_back(r.out.substr(from, nl - from));
        return names;
    }
};

// One package is built from two BOMs and read back entry by entry. The reader is then checked to
// accept good content and refuse content whose recorded checksum is wrong.
TEST_F(Packager, RoundTripThroughTheReader)
{
    const std::string a = "[main]\nname=demo\n";
    // 20000 bytes from seed 7 give big.bin a fixed content, so its computed checksum in the log is
    // the same on every run.
    const std::string big = pseudo_random(20000, 7);
    mkdir((stage + "/payload").c_str(), 0755);
    testutil::write_file(stage + "/a.txt", a);
    testutil::write_file(stage + "/payload/big.bin", big);
    // A zero-byte file still gets an entry, with size 0 and offset 0 in the header.
    testutil::write_file(stage + "/empty", "");

    /* CRLF lines, comments, blank lines, columns in another order */
    testutil::write_file(dir.file("one.bom"),
                         "DeliveryName\tFileFeature\tFileCheckSum\tInstallName\tInstalledFilePermission\tSymbolicLink\t"
                         "Condition\tInstalledFileOwner\tInstalledFileGroup\r\n"
                         "# a comment\r\n"
                         "\r\n"
                         " \t \r\n"
                         "a.txt\t_internal_\t" + cksum_text(a) + "\t${installdir}/a.txt\t644\t\tIS_ROOT -eq yes\troot\tsys\r\n"
                         "N/A\tcore\tN/A\t${installdir}/lib/link.so\t777\tlibreal.so\t\t\t\r\n");
    /* a wrong checksum, a name expanded against the options, no owner column */
    testutil::write_file(dir.file("two.bom"),
                         "DeliveryName\tInstallName\tFileFeature\tFileCheckSum\tInstalledFilePermission\n"
                         "${deliverydir}/big.bin\t${installdir}/big.bin\tcore;docs\t12345\t755\n"
                         "see DeliveryName here\tx\tcore\t\t644\n"
                         "empty\t${installdir}/empty\tdocs\t" + cksum_text("") + "\t600\n");
    // The list itself mixes a CRLF ending and a blank line, so its reader must skip both and still
    // find the two BOM paths.
    testutil::write_file(dir.file("list"), dir.file("one.bom") + "\r\n\n" + dir.file("two.bom") + "\n");

    // With --deliverydir set to stage/payload, ${deliverydir}/big.bin is read from
    // stage/payload/big.bin, the path the log line below names.
    RunResult r = create({"--deliverydir", stage + "/payload"});
    ASSERT_EQ(0, r.status) << r.err << log();
    /* what it made, so that a misspelt component shows where it was made */
    EXPECT_EQ("The package holds 3 components: _internal_ (1 entry), core (2 entries), docs (2 entries)\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("Encryption: none\n"));
    EXPECT_NE(std::string::npos, r.err.find("[100%]\n"));
    // The only fault in the input is big.bin's checksum 12345, so this warning ending comes from
    // that entry.
    EXPECT_NE(std::string::npos, r.err.find("Notification: packaging has been finished with warnings"));
    EXPECT_NE(std::string::npos,
              log().find("join_data: file " + stage + "/payload/big.bin has wrong cksum: " + cksum_text(big) +
                         ", should be 12345"));
    // Only data and header remain in out after the run. No other file is left there.
    std::vector<std::string> files = {"data", "header"};
    EXPECT_EQ(files, leftovers());

    std::string header = testutil::read_file(out + "/header");
    // The data file is the entries' contents in item order: item 1 (empty, 0 bytes), then big.bin
    // (bytes 0 to 19999), then the link (no bytes), then a.txt from byte 20000. That gives exactly
    // big followed by a.
    EXPECT_EQ(big + a, testutil::read_file(out + "/data"));
    ASSERT_GT(header.size(), 24u);
    // The header's last 24 bytes must equal the trailer testutil::store_trailer builds from the
    // length of everything before them.
    EXPECT_EQ(testutil::store_trailer((int64_t)header.size() - 24), header.substr(header.size() - 24));

    // calloc zeroes the session before env_init. It is released at the end with env_free, then
    // free.
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(session);
    cab_t cab{};
    ASSERT_EQ(0, store_read_header(session, &cab, (out + "/header").c_str()));
    /* the first data line of the first list is the last entry */
    ASSERT_EQ(4, cab.num);
    // One row per item. A nullptr field means the item's field must be null, not an empty string.
    struct Expect {
        const char *component, *name, *install_name, *target, *owner, *group, *permission, *cksum, *condition;
        int64_t size, offset;
    };
    std::string big_sum = "12345", a_sum = cksum_text(a), empty_sum = cksum_text("");
    // Row 0 is all null and zero because the items are indexed from 1. a.txt's size is 17
    // ("[main]" 6, newline 1, "name=demo" 9, newline 1), and its offset is 20000 because it
    // follows big.bin in the data file.
    Expect expected[] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"docs", "empty", "${installdir}/empty", nullptr, nullptr, nullptr, "600", empty_sum.c_str(), nullptr, 0, 0},
        {"core;docs", "${deliverydir}/big.bin", "${installdir}/big.bin", nullptr, nullptr, nullptr, "755", "12345",
         nullptr, 20000, 0},
        {"core", "N/A", "${installdir}/lib/link.so", "libreal.so", nullptr, nullptr, "777", "N/A", nullptr, 0, 0},
        {"_internal_", "a.txt", "${installdir}/a.txt", nullptr, "root", "sys", "644", a_sum.c_str(), "IS_ROOT -eq yes",
         (int64_t)a.size(), 20000},
    };
    // A null want matches only a null got. Otherwise both must be non-null and equal by strcmp.
    auto same = [](const char *want, const char *got) { return want ? (got && strcmp(want, got) == 0) : !got; };
    // The loop starts at 0 so that unused slot 0 is checked too, and it ends at cab.num, which is
    // 4.
    for (int i = 0; i <= 4; ++i) {
        const Expect &e = expected[i];
        const cab_item_t &it = cab.items[i];
        EXPECT_TRUE(same(e.component, it.component)) << i << " " << (it.component ? it.component : "null");
        EXPECT_TRUE(same(e.name, it.name)) << i;
        EXPECT_TRUE(same(e.install_name, it.install_name)) << i;
        EXPECT_TRUE(same(e.target, it.target_name)) << i;
        EXPECT_TRUE(same(e.owner, it.owner)) << i;
        EXPECT_TRUE(same(e.group, it.group)) << i;
        EXPECT_TRUE(same(e.permission, it.permission)) << i;
        EXPECT_TRUE(same(e.cksum, it.cksum)) << i;
        EXPECT_TRUE(same(e.condition, it.condition)) << i;
        // Every entry has type 0 here, the symbolic link included.
        EXPECT_EQ(0, it.type) << i;
        EXPECT_EQ(e.size, it.install_size) << i;
        // install_size and store_size agree for each entry: with no cipher nothing changes the
        // stored length.
        EXPECT_EQ(e.size, it.store_size) << i;
        EXPECT_EQ(e.offset, it.store_offset) << i;
    }
    char *content = nullptr;
    int length = 0;
    /* the wrong checksum of the list is what the entry records: a reader
       refuses it */
    testing::internal::CaptureStderr();
    // The reader recomputes the checksum of big.bin's bytes and compares it with the recorded
    // 12345. They differ, so it returns -1 and names the entry on stderr.
    EXPECT_EQ(-1, store_file_get_content(&cab, "docs", "${deliverydir}/big.bin", &content, &length, nullptr));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("the entry ${deliverydir}/big.bin"));
    // 4 is a.txt's index in cab.items, not its length. The 17 bytes come back through content and
    // length.
    ASSERT_EQ(4, store_file_get_content(&cab, "_internal_", "a.txt", &content, &length, nullptr));
    EXPECT_EQ(a, std::string(content, (size_t)length));
    // The caller owns content and releases it with free. The cab goes before the session.
    free(content);
    store_free(&cab);
    env_free(&session->env);
    free(session);

    /* with a cipher the identity hooks leave every byte as it was */
    std::string plain = header;
    r = create({"--deliverydir", stage + "/payload", "--encryption", "AES"});
    ASSERT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Encryption: AES\n"));
    // Only the cipher option differs, so a byte-for-byte match shows the AES run wrote the same
    // header.
    EXPECT_EQ(plain, testutil::read_file(out + "/header"));
}

/* A file whose BOM line gives no checksum (N/A, an empty field, no such
   column) gets the one of its content, so a reader refuses the entry once
   a byte of it changes; a link has no content and keeps what it says. */
TEST_F(Packager, EntriesWithoutAChecksumGetTheirOwn)
{
    // sum is the BOM's checksum field: "N/A", empty, or nullptr. For nullptr no row is written in
    // the loop, and given.txt gets its row after it.
    struct Entry {
        const char *name, *content, *sum;
    } entries[] = {{"na.sh", "echo not applicable\n", "N/A"}, {"empty.xml", "<empty-field/>\n", ""},
                   {"given.txt", "given\n", nullptr}};
    // The N/A row with SymbolicLink target is a link. Its checksum must stay "N/A".
    std::string one = "DeliveryName\tFileFeature\tFileCheckSum\tSymbolicLink\n"
                      "N/A\tcore\tN/A\ttarget\n";
    for (const Entry &e : entries) {
        testutil::write_file(stage + "/" + e.name, e.content);
        // The trailing tab leaves the SymbolicLink field empty, so these rows are files, not
        // links.
        if (e.sum)
            one += std::string(e.name) + "\t_internal_\t" + e.sum + "\t\n";
    }
    std::string given = cksum_text("given\n");
    // given.txt carries its correct checksum in cksum_text's unpadded form. The want map below
    // expects exactly this text back.
    one += "given.txt\t_internal_\t" + given + "\t\n";
    testutil::write_file(stage + "/nocolumn.so", std::string("\x7f" "ELF no column", 14));
    testutil::write_file(dir.file("one.bom"), one);
    // two.bom has no FileCheckSum column at all, so nocolumn.so is the no-such-column case.
    testutil::write_file(dir.file("two.bom"), "DeliveryName\tFileFeature\nnocolumn.so\t_internal_\n");
    testutil::write_file(dir.file("list"), dir.file("one.bom") + "\n" + dir.file("two.bom") + "\n");
    RunResult r = create();
    ASSERT_EQ(0, r.status) << r.err << log();
    // No checksum given here is wrong, so the run ends without any Notification line.
    EXPECT_EQ(std::string::npos, r.err.find("Notification")) << r.err;

    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(session);
    std::string header = out + "/header";
    cab_t cab{};
    ASSERT_EQ(0, store_read_header(session, &cab, header.c_str()));
    // Zero-padded ten-digit decimal, for example crc 12345 gives "0000012345". A computed checksum
    // is expected in this form, while given.txt keeps the unpadded text it was given.
    auto sum_of = [](const std::string &content) {
        char text[16];
        snprintf(text, sizeof text, "%010u", crc(reinterpret_cast<const unsigned char *>(content.data()), content.size()));
        return std::string(text);
    };
    std::map<std::string, std::string> want = {{"N/A", "N/A"},
                                               {"na.sh", sum_of("echo not applicable\n")},
                                               {"empty.xml", sum_of("<empty-field/>\n")},
                                               {"given.txt", given},
                                               {"nocolumn.so", sum_of(std::string("\x7f" "ELF no column", 14))}};
    // Five entries: the link, na.sh, empty.xml, given.txt and nocolumn.so.
    ASSERT_EQ(5, cab.num);
    // The items are 1-based, so i runs from 1 to cab.num inclusive.
    for (int i = 1; i <= cab.num; ++i) {
        const cab_item_t &it = cab.items[i];
        ASSERT_TRUE(it.name && it.cksum) << i;
        // operator[] would insert an empty string for an unexpected name, so an extra entry fails
        // as a mismatch with "".
        EXPECT_EQ(want[it.name], it.cksum) << it.name;
        char *content = nullptr;
        int length = 0;
        // The link has no content to read, so only the four files are fetched.
        if (strcmp(it.name, "N/A") != 0) {
            // A successful fetch returns the entry's index, which is 0 or more. -1 would mean the
            // checksum check refused the content.
            EXPECT_LE(0, store_file_get_content(&cab, "_internal_", it.name, &content, &length, nullptr)) << it.name;
            free(content);
        }
    }
    store_free(&cab);

    /* one byte of each file changed: refused (the damage is told once in a
       process, by the first) */
    bool told = store_damage_seen();
    for (const char *name : {"na.sh", "empty.xml", "nocolumn.so"}) {
        std::string bytes = testutil::read_file(header);
        std::string content = testutil::read_file(stage + "/" + name);
        // The file's bytes are expected inside the header file. rfind takes the last place they
        // occur.
        size_t at = bytes.rfind(content);
        ASSERT_NE(std::string::npos, at) << name;
        // Flipping the low bit of the third content byte changes the content while leaving the
        // header readable. Every content here is at least 3 bytes long.
        bytes[at + 2] ^= 0x01;
        std::string damaged = dir.file("damaged");
        testutil::write_file(damaged, bytes);
        // Each damaged copy is read into the same cab, which is freed before the next iteration.
        ASSERT_EQ(0, store_read_header(session, &cab, damaged.c_str()));
        char *text = nullptr;
        int length = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, store_file_get_content(&cab, "_internal_", name, &text, &length, nullptr)) << name;
        std::string err = testing::internal::GetCapturedStderr();
        store_free(&cab);
        // Only the first refusal in the process prints the message. Later ones are checked only
        // for -1.
        if (!told) {
            EXPECT_NE(std::string::npos, err.find(std::string("Error: the package is damaged: the entry ") + name +
                                                  " of component _internal_ in '" + damaged + "'"))
                << err;
            told = true;
        }
    }
    env_free(&session->env);
    free(session);
}

// A BOM line far longer than usual, here a 5000-character condition, must give one entry with the
// whole field. A list whose last line has no line feed must still be read.
TEST_F(Packager, LongLinesAreOneEntry)
{
    // Only the first 200 characters serve as the file name, which stays under the usual 255-byte
    // limit for one name.
    std::string name = std::string(3000, 'n');
    testutil::write_file(stage + "/" + name.substr(0, 200), "x");
    std::string condition(5000, 'c');
    testutil::write_file(dir.file("one.bom"), "DeliveryName\tFileFeature\tCondition\n" + name.substr(0, 200) +
                                                  "\tcore\t" + condition + "\n");
    testutil::write_file(dir.file("list"), dir.file("one.bom"));   // no final line feed
    RunResult r = create();
    ASSERT_EQ(0, r.status) << r.err;
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(session);
    cab_t cab{};
    ASSERT_EQ(0, store_read_header(session, &cab, (out + "/header").c_str()));
    ASSERT_EQ(1, cab.num);
    // items[1] is the only entry. Its condition must come back at full length, not cut short.
    EXPECT_EQ(condition, cab.items[1].condition);
    store_free(&cab);
    env_free(&session->env);
    free(session);
}

/* A failed package exits with status 2 (1 for an unknown cipher) and one
   line on standard error naming the file and the reason; the log keeps its
   own lines. */
TEST_F(Packager, FailuresLeaveNoHeader)
{
    testutil::write_file(stage + "/here", "x");
    // logged must appear in the log. told is matched against the end of stderr.
    struct {
        const char *name;
        std::string bom;
        std::vector<std::string> options;
        int status;
        const char *logged;
        std::string told;   // the line on standard error
    } cases[] = {
        {"missing file", "DeliveryName\tFileFeature\nhere\tcore\nmissing\tcore\n", {}, 2,
         "join_data: Can't open file missing",
         "Can not create CAB file: can't open the delivered file missing: No such file or directory\n"},
        {"a folder", "DeliveryName\tFileFeature\nhere\tcore\n.\tcore\n", {}, 2, "join_data: . is not a regular file",
         "Can not create CAB file: the delivered file . is not a regular file\n"},
        /* a file whose bytes differ from its size (it changed while read) */
        {"size differs", "DeliveryName\tFileFeature\nhere\tcore\n/proc/self/status\tcore\n", {}, 2,
         "join_data: /proc/self/status changed while it was packaged",
         "Can not create CAB file: the delivered file /proc/self/status changed while it was packaged"},
        {"unknown cipher", "DeliveryName\tFileFeature\nhere\tcore\n", {"--encryption", "rot13"}, 1,
         "Unknown type of encryption", "Unknown type of encryption\n"},
        {"no output folder", "DeliveryName\nhere\n", {"--tmp_dir", "/nonexistent/dir"}, 2,
         "join_data: Can't create data file /nonexistent/dir/data",
         "Can not create CAB file: can't create /nonexistent/dir/data: No such file or directory\n"},
    };
    // A stale header is written first, so the check below shows that a failed run removes it.
    for (const auto &c : cases) {
        testutil::write_file(out + "/header", "stale header of an earlier run");
        testutil::write_file(dir.file("one.bom"), c.bom);
        testutil::write_file(dir.file("list"), dir.file("one.bom") + "\n");
        RunResult r = create(c.options);
        EXPECT_EQ(c.status, r.status) << c.name;
        EXPECT_NE(std::string::npos, log().find(c.logged)) << c.name << "\n" << log();
        /* after the cipher name and the progress bar, one line that says why */
        size_t told = r.err.rfind(c.told.substr(0, 24));
        ASSERT_NE(std::string::npos, told) << c.name << "\n" << r.err;
        // For "size differs" told has no final newline, so only that prefix of the line is
        // compared.
        EXPECT_EQ(0u, r.err.compare(told, c.told.size(), c.told)) << c.name << "\n" << r.err;
        // The newline after told must be the last character of stderr: nothing follows the reason
        // line.
        EXPECT_EQ(r.err.size(), r.err.find('\n', told) + 1) << c.name << "\n" << r.err;
        if (c.status == 2) {
            // Only status-2 failures are checked for this log line. The unknown cipher, status 1,
            // is not.
            EXPECT_NE(std::string::npos, log().find("ERROR: : Can not create CAB file\n")) << c.name;
        }
        // That case writes to /nonexistent/dir, so the stale out/header is never touched and
        // stays.
        if (std::string(c.name) != "no output folder") {
            EXPECT_FALSE(testutil::file_exists(out + "/header")) << c.name;
        }
        // Only data and header may be left in out. No scratch file may remain.
        for (const std::string &f : leftovers())
            EXPECT_TRUE(f == "data" || f == "header") << c.name << ": " << f;
    }
}

/* The documents' patterns are checked as the package is made: one line
   for each field or condition pattern the run could not read, and no
   package; a pattern that takes a value of the run is the run's to check. */
TEST_F(Packager, PatternsTheRunCannotReadRefuseThePackage)
{
    // MAIL's pattern and the condition's ^\q cannot be read. ^\d{4}$ can, and ${PIN_PATTERN} takes
    // a value at run time, so neither may be reported.
    testutil::write_file(stage + "/page.xml",
                         "<module><interface><dialog id=\"d\"><input keep=\"MAIL\">"
                         "<validation type=\"pattern\" pattern=\"(?i)^[a-z]+@\"/></input>"
                         "<input keep=\"PIN\"><validation type=\"pattern\" pattern=\"^\\d{4}$\"/>"
                         "<validation type=\"pattern\" pattern=\"${PIN_PATTERN}\"/></input>"
                         "</dialog></interface><behavior><action id=\"a\">"
                         "<next condition=\"${X} =~ ^\\q AND ${Y} =~ ^ok$\" call=\"b\"/></action></behavior>"
                         "</module>\n");
    // fine.xml's condition pattern ^\w+$ is readable and must not be mentioned.
    testutil::write_file(stage + "/fine.xml", "<module><label condition=\"${X} =~ ^\\w+$\"/></module>\n");
    // notes.txt holds an unreadable "(" pattern in plain text. Its absence from stderr shows such
    // a text is not checked.
    testutil::write_file(stage + "/notes.txt", "<validation type=\"pattern\" pattern=\"(\"/> is only text\n");
    testutil::write_file(dir.file("one.bom"),
                         "DeliveryName\tFileFeature\npage.xml\tcore\nfine.xml\tcore\nnotes.txt\tcore\n");
    testutil::write_file(dir.file("list"), dir.file("one.bom") + "\n");
    RunResult r = create();
    EXPECT_EQ(2, r.status);
    const std::string told = "Can not create CAB file: the package's documents hold patterns that cannot be read:\n"
                             "page.xml: the field MAIL has the pattern \"(?i)^[a-z]+@\", which cannot be read (";
    size_t at = r.err.find(told);
    ASSERT_NE(std::string::npos, at) << r.err;
    // The search starts at the MAIL line, so the condition's line must come after it.
    EXPECT_NE(std::string::npos, r.err.find(")\npage.xml: the condition \"${X} =~ ^\\q AND ${Y} =~ ^ok$\" has the "
                                            "pattern \"^\\q\", which cannot be read (\"\\q\" is no escape of these "
                                            "patterns",
                                            at))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("fine.xml")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("notes.txt")) << r.err;
    // "PIN" appears in neither message, so neither of its patterns was reported.
    EXPECT_EQ(std::string::npos, r.err.find("PIN")) << r.err;
    EXPECT_FALSE(testutil::file_exists(out + "/header"));
}

/* What an author may write by mistake, one at a time into a package that
   builds without it, is refused by the packaging mode with the file, the
   line and the column (or the line), and nothing is packaged: the run
   would refuse it or read it otherwise than written. */
TEST_F(Packager, AuthorMistakesAreRefusedWithTheirPlace)
{
    const std::string rules = "<rules><suite name=\"Suite\">\n"
                              "  <required command=\"test -x /bin/sh\" severity=\"1\"/>\n"
                              "</suite></rules>\n";
    const std::string media = "<Media><Product id=\"1\"><Name>Core</Name><Abbr>core</Abbr>\n"
                              "<Component id=\"1\"><Name>Recorder</Name><Abbr>recorder</Abbr></Component>"
                              "</Product></Media>\n";
    const std::string steps = "<module><behavior>\n<action id=\"a\">\n"
                              "<set property=\"COMPONENTS\" value=\"core;recorder\"/><next call=\"_finish_\"/>"
                              "</action></behavior></module>\n";
    struct Case {
        const char *what, *file;
        std::string content, told;
    } cases[] = {
        {"the rules: a missing quote", "prerequisites_prod_def.xml",
         "<rules><suite name=\"Suite\">\n  <required command=\"exit 4\" severity=\"1/>\n"
         "  <required command=\"true\"/>\n</suite></rules>\n",
         "prerequisites_prod_def.xml: line 3, column 26: unexpected '\"' in a tag"},
        {"the rules: a misspelt element", "prerequisites_prod_def.xml",
         "<rules><suite name=\"Suite\">\n  <requird command=\"exit 4\" severity=\"1\"/>\n</suite></rules>\n",
         "prerequisites_prod_def.xml: line 2, column 3: the element <requird> is not a rule the reader knows"},
        {"the rules: a misspelt attribute", "prerequisites_prod_def.xml",
         "<rules><suite name=\"Suite\">\n  <required command=\"exit 4\" severty=\"1\"/>\n</suite></rules>\n",
         "prerequisites_prod_def.xml: line 2, column 30: <required command> has no attribute severty"},
        {"the rules: an include the package lacks", "prerequisites_prod_def.xml",
         "<rules><suite name=\"Suite\"><include component=\"_internal_\" file=\"more.xml\"/></suite></rules>\n",
         "the prerequisite rules include _internal_::more.xml, which the package does not hold"},
        {"a page that is not well formed", "steps.xml",
         "<module><behavior>\n<action id=\"a\"><next call=\"_finish_\"></action></behavior></module>\n",
         "steps.xml: line 2, column 47: Opening and ending tag mismatch: next line 2 and action"},
        {"an edition that names what the suite lacks", "steps.xml",
         "<module><behavior>\n<action id=\"a\">\n<set property=\"COMPONENTS\" value=\"core;recordr\"/>"
         "<next call=\"_finish_\"/></action></behavior></module>\n",
         "steps.xml: line 3: COMPONENTS is set to \"core;recordr\", which names what the suite does not have: recordr"},
    };
    // Every call writes all five files and lists each in the BOM under _internal_, so one build
    // differs from the baseline only in the named file.
    auto build = [&](const std::string &file, const std::string &content) {
        testutil::write_file(stage + "/prerequisites_prod_def.xml", file == "prerequisites_prod_def.xml" ? content : rules);
        testutil::write_file(stage + "/media.xml", media);
        testutil::write_file(stage + "/steps.xml", file == "steps.xml" ? content : steps);
        // sequence.ini names seq.xml, whose _start_ module starts steps.xml at action a. This is
        // the path by which steps.xml is read.
        testutil::write_file(stage + "/sequence.ini", "_internal_:seq.xml:\n");
        testutil::write_file(stage + "/seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" "
                                                 "file=\"steps.xml\" action=\"a\"/></sequence>\n");
        testutil::write_file(dir.file("one.bom"), "DeliveryName\tFileFeature\nprerequisites_prod_def.xml\t_internal_\n"
                                                  "media.xml\t_internal_\nsteps.xml\t_internal_\n"
                                                  "sequence.ini\t_internal_\nseq.xml\t_internal_\n");
        testutil::write_file(dir.file("list"), dir.file("one.bom") + "\n");
        return create();
    };
    // The baseline must build, or the refusals below would show nothing about the single fault.
    RunResult fine = build("", "");
    ASSERT_EQ(0, fine.status) << fine.err;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The header is removed first, so the check at the end reflects only this case's run.
        unlink((out + "/header").c_str());
        RunResult r = build(c.file, c.content);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Can not create CAB file: the package's documents hold what the run "
                                                "cannot read as written:\n"))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.told)) << r.err;
        EXPECT_FALSE(testutil::file_exists(out + "/header"));
    }
}

/* A word that the reader of its document does not know (a misspelt
   attribute or element) would be passed over at run time and change what
   the wizard does: the packaging mode refuses it for every kind of
   document the run reads by its words, naming the file, the line, the
   column and the word, and builds nothing. The same package without the
   faults builds: comments, a declaration, namespaced attributes (but in a
   string table, whose own reader stops at them) and the
   other program's interface are no faults. */
TEST_F(Packager, WordsTheReadersDoNotKnowAreRefused)
{
    // The files cover each kind of document checked: console sequence and module, a sequence a
    // step moves to, graphical sequence and page, layer, string tables and strings.ini, and coex
    // rules.
    const std::map<std::string, std::string> fine = {
        {"sequence.ini", "_internal_:seq.xml:\n_internal_:gui_seq.xml:\n"},
        {"seq.xml", "<sequence>\n"
                    "  <module id=\"_start_\" component=\"_internal_\" file=\"steps.xml\" action=\"a\"/>\n"
                    "</sequence>\n"},
        {"steps.xml", "<?xml version=\"1.0\"?>\n<!-- the console's step -->\n<module>\n"
                      "  <interface>\n"
                      "    <dialog id=\"d\"><title text=\"${T}\"/>\n"
                      "      <input keep=\"X\"><validation type=\"pattern\" pattern=\"^a$\"/></input>\n"
                      "    </dialog>\n"
                      "  </interface>\n"
                      "  <interface view=\"gui\"><dialog id=\"p\"><layout><column><label text=\"x\"/></column>"
                      "</layout></dialog></interface>\n"
                      "  <behavior><action id=\"a\" type=\"dialog\" call=\"d\"><next call=\"_finish_\"/></action>"
                      "<action id=\"b\"><next call=\"other.xml:o\"/></action></behavior>\n"
                      "</module>\n"},
        {"other.xml", "<sequence>\n  <module id=\"o\" component=\"_internal_\" file=\"steps.xml\"/>\n</sequence>\n"},
        {"gui_seq.xml", "<sequence>\n"
                        "  <module id=\"w\" name=\"W\" component=\"_internal_\" file=\"gui_page.xml\" action=\"a\"/>\n"
                        "</sequence>\n"},
        {"gui_page.xml", "<module>\n"
                         "  <interface><dialog id=\"p\"><layout><column>\n"
                         "    <checkbox text=\"x\" checked=\"1\"><input keep=\"Y\"/></checkbox>\n"
                         "    <label text=\"y\"/>\n"
                         "  </column></layout></dialog></interface>\n"
                         "  <behavior><action id=\"a\" type=\"dialog_gui\" call=\"p\"><next call=\"_finish_\"/></action>"
                         "</behavior>\n"
                         "</module>\n"},
        {"notes.xml", "<layer>\n"
                      "  <strings locale=\"de_DE\"><string name=\"n\">x</string></strings>\n"
                      "  <properties><property name=\"P\" default=\"1\" input=\"local\"/></properties>\n"
                      "  <behavior id=\"w\" sequence=\"gui_seq.xml\" action=\"b\"><action id=\"b\"/></behavior>\n"
                      "</layer>\n"},
        {"strings.ini", "default:_internal_:texts.xml\nde_DE:_internal_:texts_de.xml\n"},
        {"texts.xml", "<?xml version=\"1.0\"?>\n<!-- texts -->\n<strings>\n"
                      "  <string name=\"T\">t</string>\n"
                      "</strings>\n"},
        {"texts_de.xml", "<strings><string name=\"T\">t</string></strings>\n"},
        {"coex.xml", "<root>\n"
                     "  <filter type=\"common\" rpm_name=\"^other-\" version_condition=\"${COEX_VERSION} = 1\">\n"
                     "    <action uninstall=\"required\" side_by_side=\"1\"/>\n"
                     "    <filter root=\"yes\" invert=\"no\" pattern=\"exact\" type=\"product\" rpm_name=\"X\">"
                     "<action show=\"no\"/></filter>\n"
                     "  </filter>\n"
                     "</root>\n"},
    };
    // from is replaced by to in file. told is the full message line expected on stderr.
    struct Case {
        const char *what, *file, *from, *to, *told;
    } cases[] = {
        {"console sequence: an attribute", "seq.xml", "action=", "acton=",
         "seq.xml: line 2, column 64: <module> takes no attribute \"acton\"; it takes action, component, condition, "
         "file, id, name"},
        {"console sequence: an element", "seq.xml", "action=\"a\"/>", "action=\"a\"><nxt call=\"b\"/></module>",
         "seq.xml: line 2, column 75: the element <nxt> is not one <module> holds here; it holds module, next"},
        {"console module: an attribute", "steps.xml", "pattern=", "pattrn=",
         "steps.xml: line 6, column 50: <validation> takes no attribute \"pattrn\"; it takes check, err, invert, "
         "list, pattern, refresh, type"},
        {"console module: an element", "steps.xml", "<validation ", "<validaton ",
         "steps.xml: line 6, column 23: the element <validaton> is not one <input> holds here; it holds choice, "
         "validation"},
        {"a console sequence a step moves to: an attribute", "other.xml", "id=\"o\"", "idd=\"o\"",
         "other.xml: line 2, column 11: <module> takes no attribute \"idd\"; it takes action, component, condition, "
         "file, id, name"},
        {"graphical sequence: an attribute", "gui_seq.xml", "name=", "nme=",
         "gui_seq.xml: line 2, column 18: <module> takes no attribute \"nme\"; it takes action, component, "
         "condition, file, id, name"},
        {"graphical sequence: an element", "gui_seq.xml", "</sequence>", "<layr id=\"l\"/></sequence>",
         "gui_seq.xml: line 3, column 1: the element <layr> is not one <sequence> holds here; it holds layer, module"},
        {"graphical page: an attribute", "gui_page.xml", "checked=", "chekced=",
         "gui_page.xml: line 3, column 24: <checkbox> takes no attribute \"chekced\"; it takes bold, checked, "
         "condition, enabled, italic, readonly, rich, small, text, tooltip"},
        {"graphical page: an element", "gui_page.xml", "<label ", "<lable ",
         "gui_page.xml: line 4, column 5: the element <lable> is not one <column> holds here; it holds browse, "
         "checkbox, column, edit, label, object, radio, row, text, toggle"},
        {"layer: an attribute", "notes.xml", "locale=", "locle=",
         "notes.xml: line 2, column 12: <strings> takes no attribute \"locle\"; it takes locale"},
        {"layer: an element", "notes.xml", "<property ", "<proprety ",
         "notes.xml: line 3, column 15: the element <proprety> is not one <properties> holds here; it holds property"},
        /* what the page reads only alone in its element, a comment beside it */
        {"graphical page: a comment beside a control's input", "gui_page.xml", "<input keep=\"Y\"/>",
         "<input keep=\"Y\"/><!-- kept -->", "gui_page.xml: line 3, column 5: <checkbox> holds a comment beside its "
         "<input>, which the page reads only when it stands alone: it would not be read; move the comment out of "
         "<checkbox>"},
        {"graphical page: a second element beside a layout's column", "gui_page.xml", "</column></layout>",
         "</column><row/></layout>", "gui_page.xml: line 2, column 29: <layout> holds a second element beside its "
         "<column>, which the page reads only when it stands alone: it would not be read; move the other element "
         "out of <layout>"},
        {"graphical page: a comment among the buttons", "gui_page.xml", "</layout>",
         "</layout><buttons><!-- b --><button text=\"B\"/></buttons>", "gui_page.xml: line 5, column 21: <buttons> "
         "holds a comment, which the page takes for a button of its own: keep only <button> elements in it"},
        {"string table: an attribute", "texts.xml", "name=\"T\">t", "name=\"T\" nam=\"x\">t",
         "texts.xml: line 4, column 20: <string> takes no attribute \"nam\"; it takes name"},
        {"string table: a name its reader stops at", "texts.xml", "name=\"T\">t", "name=\"T\" xml:lang=\"en\">t",
         "texts.xml: line 4, column 23: unexpected ':' in a tag, where an attribute, '/' or '>' must be (element "
         "string, line 4) (the string tables' reader stops there)"},
        /* a graphical sequence's id is its name, but for "_sequence.xml" */
        {"layer: a behaviour for a wizard the package lacks", "notes.xml", "\"gui_seq.xml\"", "\"gui_seq\"",
         "notes.xml: line 4: the behaviour for step w runs in \"gui_seq\", which names no wizard of the package "
         "(cli_inst, silent_inst, cli_uninst or silent_uninst (the console), gui_seq.xml): it would never run, and "
         "its pages would not be shown"},
        {"layer: a behaviour for a step the package lacks", "notes.xml", "id=\"w\"", "id=\"welcom\"",
         "notes.xml: line 4: the behaviour for step welcom names no step of the package's sequences (_start_, o, w): "
         "it would never run, and its pages would not be shown"},
        {"coex rules: an attribute", "coex.xml", "rpm_name=\"^", "rpm_nmae=\"^",
         "coex.xml: line 2, column 25: <filter> takes no attribute \"rpm_nmae\"; it takes invert, pattern, root, "
         "rpm_name, type, version_condition"},
        {"coex rules: a match type", "coex.xml", "\"common\"", "\"comon\"",
         "coex.xml: line 2, column 11: <filter> type=\"comon\" is not a value the rules know; it takes common, "
         "product"},
        {"coex rules: a number", "coex.xml", "\"1\"/>", "\"yes\"/>",
         "coex.xml: line 3, column 34: <action> side_by_side=\"yes\" is not a number; it takes a decimal number (0 "
         "is off)"},
        {"coex rules: an element", "coex.xml", "<action uninstall", "<acton uninstall",
         "coex.xml: line 3, column 5: the element <acton> is not one <filter> holds; it holds action, filter"},
        {"coex rules: an action in no filter", "coex.xml", "</root>", "<action/></root>",
         "coex.xml: line 6, column 1: an <action> directly under the top element stands in no filter and does "
         "nothing; put it in a <filter>"},
        {"string table in another form", "texts_de.xml", "<strings><string name=\"T\">t</string></strings>", "\nT=t",
         "texts_de.xml: line 2: the string table is not XML, and the run reads no text from it; a table is "
         "<strings><string name=\"NAME\">text</string>...</strings>"},
        {"strings.ini in another form", "strings.ini", "de_DE:_internal_:", "de_DE=",
         "strings.ini: line 2: \"de_DE=texts_de.xml\" is not a table's line, which the run passes over: each line is "
         "language:component:file, with an optional fourth field, the condition"},
        {"a text one language lacks", "texts_de.xml", "name=\"T\"", "name=\"U\"",
         "steps.xml: line 5: ${T} has no text in the string tables of language de_DE (strings.ini line 2), though "
         "another language's tables give it: it would show blank"},
        {"string table: an element", "texts.xml", "</strings>", "<strng name=\"U\">u</strng></strings>",
         "texts.xml: line 5, column 1: the element <strng> is not one <strings> holds here; it holds include, string"},
        /* a text written as a line of another form: named at its line, before
           the page that would show it blank */
        {"string table: a text as NAME=value", "texts_de.xml", "<string name=\"T\">t</string>", "\n  T = t t\n",
         "texts_de.xml: line 2, column 3: the text \"T = t t\" stands in <strings>, where the run reads no text: "
         "write it <string name=\"T\">t t</string>"},
        {"layer: a text as NAME=value", "notes.xml", "<string name=\"n\">x</string>", "<string name=\"n\">x</string>n=x",
         "notes.xml: line 2, column 54: the text \"n=x\" stands in <strings>, where the run reads no text: write it "
         "<string name=\"n\">x</string>"},
    };
    // Only the first occurrence of from is replaced, and the EXPECT_NE flags a case whose from is
    // missing. std::map iterates in key order, so BOM rows are in sorted file-name order.
    auto build = [&](const std::string &file, const std::string &from, const std::string &to) {
        std::string bom = "DeliveryName\tFileFeature\n";
        for (const auto &f : fine) {
            std::string content = f.second;
            if (f.first == file) {
                size_t at = content.find(from);
                EXPECT_NE(std::string::npos, at) << file << ": " << from;
                content.replace(at, from.size(), to);
            }
            testutil::write_file(stage + "/" + f.first, content);
            bom += f.first + "\t_internal_\n";
        }
        testutil::write_file(dir.file("one.bom"), bom);
        testutil::write_file(dir.file("list"), dir.file("one.bom") + "\n");
        // The header is removed before every build, so the no-header check reflects this build
        // alone.
        unlink((out + "/header").c_str());
        return create();
    };
    // With an empty file name, no file matches and every file is written unchanged.
    RunResult built = build("", "", "");
    ASSERT_EQ(0, built.status) << built.err;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = build(c.file, c.from, c.to);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("the package's documents hold what the run cannot read as written:\n" +
                                                std::string(c.told) + "\n"))
            << r.err;
        EXPECT_FALSE(testutil::file_exists(out + "/header"));
    }
}

/* A field that keeps a property nothing reads (a misspelt name, most
   often) takes what the user types and uses it nowhere: the packaging mode
   warns, naming the file, the line and the property, and builds the
   package. A read by a template, by a shell script (ZE_NAME) or by the
   engine itself is a read. */
TEST_F(Packager, AFieldWhosePropertyNothingReadsIsAWarning)
{
    // heron.conf reads HERON_PORT through ${...}, and heron.sh reads HERON_USER as $ZE_HERON_USER.
    // RASK_INSTALL_DIR gets no warning, as the engine itself reads it.
    const std::map<std::string, std::string> files = {
        {"page.xml", "<module>\n  <interface><dialog id=\"d\">\n"
                     "    <input keep=\"HERON_PROT\"/>\n"
                     "  </dialog><dialog id=\"e\"><input keep=\"HERON_PORT\"/><input keep=\"HERON_USER\"/>"
                     "<input keep=\"RASK_INSTALL_DIR\"/></dialog></interface>\n"
                     "</module>\n"},
        {"heron.conf", "port=${HERON_PORT}\n"},
        {"heron.sh", "heron_user() { echo \"$ZE_HERON_USER\"; }\n"},
    };
    std::string bom = "DeliveryName\tFileFeature\n";
    for (const auto &f : files) {
        testutil::write_file(stage + "/" + f.first, f.second);
        bom += f.first + "\t_internal_\n";
    }
    testutil::write_file(dir.file("one.bom"), bom);
    testutil::write_file(dir.file("list"), dir.file("one.bom") + "\n");
    RunResult r = create();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(testutil::file_exists(out + "/header"));
    const std::string warned = "Warning: page.xml: line 3: the field keeps HERON_PROT, which no page, "
                               "action, template, script or product.ini reads: what is typed there is used nowhere "
                               "(is the name misspelt?)\n";
    EXPECT_NE(std::string::npos, r.err.find(warned)) << r.err;
    // The first and last occurrences match, so exactly one "the field keeps" warning was printed.
    EXPECT_EQ(r.err.find("the field keeps"), r.err.rfind("the field keeps")) << "only HERON_PROT: " << r.err;
}

// Failures of the list itself: no list argument, a list that cannot be opened, a BOM in it that
// cannot be read, and BOMs that name nothing.
TEST_F(Packager, ListProblemsAndStatuses)
{
    RunOptions opts;
    opts.cwd = dir.path();
    // With no list after --__create__, the CLI exits with 255 and reports an internal error.
    RunResult r = testutil::run({INSTALLER_CLI, "--__create__"}, opts);
    EXPECT_EQ(255, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Internal error: __create__ is not defined."));

    r = create({}, dir.file("no-such-list"));
    EXPECT_EQ(2, r.status);
    // stderr must be exactly this one line.
    EXPECT_EQ("Can not create CAB file: can't open the BOM list " + dir.file("no-such-list") +
                  ": No such file or directory\n",
              r.err);
    EXPECT_NE(std::string::npos, log().find("ERROR: : Can not create CAB file"));

    /* a BOM named in the list that cannot be read leaves the package without its files */
    testutil::write_file(dir.file("only.bom"), "DeliveryName\tFileFeature\n# nothing\n");
    testutil::write_file(dir.file("list"), dir.file("only.bom") + "\n" + dir.file("unreadable.bom") + "\n");
    r = create();
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Can not create CAB file: can't read the BOM file " + dir.file("unreadable.bom") + " named in " +
                  dir.file("list") + "\n",
              r.err);
    EXPECT_NE(std::string::npos, log().find("bom_get_size: Can't open '" + dir.file("unreadable.bom") + "'"));

    /* nothing to package is no package either */
    testutil::write_file(dir.file("list"), dir.file("only.bom") + "\n");
    // The list now names only only.bom, so there are no entries at all.
    r = create();
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Can not create CAB file: the BOM files of " + dir.file("list") + " name no file to package\n", r.err);
    EXPECT_NE(std::string::npos, log().find("there are no valuable enties in bom files"));
    EXPECT_FALSE(testutil::file_exists(out + "/header"));
}

// Per these cases, bom_is_line_empty gives 0 for null, "" and whitespace-only lines, and -1
// otherwise. bom_is_line_valid gives 0 only for "a\tb" and " a", and -1 for empty lines, the "# x"
// comment and a line containing DeliveryName.
TEST(BomLines, Tests)
{
    struct {
        const char *line;
        int empty, valid;
    } cases[] = {
        {nullptr, 0, -1},        {"", 0, -1},          {" \t\r\n", 0, -1}, {"# x", -1, -1},
        {"a\tDeliveryName", -1, -1}, {"a\tb", -1, 0},  {" a", -1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.empty, bom_is_line_empty(c.line)) << (c.line ? c.line : "null");
        EXPECT_EQ(c.valid, bom_is_line_valid(c.line)) << (c.line ? c.line : "null");
    }
}

TEST(BomHeader, ColumnMap)
{
    TempDir dir;
    // Columns by index: 0 DeliveryName, 1 Condition, 2 InstallNameX, 3 FileFeature, 4 junk, 5
    // Condition2, 6 FileCheckSum, 7 Group, 8 Owner, 9 SymbolicLink, 10 Permission.
    testutil::write_file(dir.file("b"), "DeliveryName\tCondition\tInstallNameX\tFileFeature\tjunk\tCondition2\t"
                                        "FileCheckSum\tInstalledFileGroup\tInstalledFileOwner\tSymbolicLink\t"
                                        "InstalledFilePermission\n");
    bom_header_t map;
    // The map is zeroed first, so slots the header does not fill are 0.
    memset(&map, 0, sizeof map);
    ASSERT_EQ(0, bom_read_header(dir.file("b").c_str(), &map));
    /* InstallName, SymbolicLink, Permission, FileFeature, Condition (the later
       one), Group, Owner, CheckSum */
    unsigned char want[10] = {0, 2, 9, 10, 3, 5, 7, 8, 6, 0};
    // InstallNameX fills the InstallName slot with 2, and Condition2 replaces Condition's 1 with
    // 5. junk's index 4 appears nowhere, and slots 0 and 9 stay 0.
    EXPECT_EQ(0, memcmp(want, map.column, 10));
    // A file that does not exist returns -1.
    EXPECT_EQ(-1, bom_read_header(dir.file("none").c_str(), &map));
}

/* ---- help from the program's own package ---- */

TEST(Help, PrintedFromTheOwnPackage)
{
    TempDir dir;
    // make_installer builds an installer whose package holds the given files. docs/readme's third
    // field places it in component core.
    std::string installer = testutil::make_installer(
        dir.path(), {{"help.msg", "Usage: install [options]"}, {"help_de.msg", "Hilfe"}, {"docs/readme", "r", "core"}});
    RunOptions opts;
    opts.cwd = dir.path();
    /* a stray word is refused with the help text */
    for (auto args : {std::vector<std::string>{installer, "--help"}, std::vector<std::string>{installer, "oops"}}) {
        RunResult r = testutil::run(args, opts);
        EXPECT_EQ(args[1] == "oops" ? 2 : 0, r.status) << r.err;
        EXPECT_EQ("Usage: install [options]\n", r.out);
    }
    // A package without help.msg prints nothing for --help, still exits 0, and records the lack in
    // install.log.
    std::string bare = testutil::make_installer(dir.path(), {{"product.ini", "[x]"}});
    RunResult r = testutil::run({bare, "--help"}, opts);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, testutil::read_file(dir.file("install.log")).find("show_help: there is no help.msg in BOM"));

    // The CLI with no package of its own refuses --help with status 2 and a fatal error.
    r = testutil::run({INSTALLER_CLI, "--help"}, opts);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Fatal error: it'a not a valid package.\n"));
}

} // namespace
