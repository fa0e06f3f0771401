/*
 * Exercises the installed-products database through a session whose DB_LOCATION points at a
 * temporary file. Each test opens it with db_init, changes bundles in memory or through the
 * session's properties, and reopens it after db_close to read back what was written. raw_bundle
 * rebuilds the on-disk layout by hand, so the files can be checked byte for byte or forged with
 * damage. The helper program db_tool provides a second process for the locking and killed-commit
 * tests, and the last test runs it with no DB_LOCATION at all.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "db.h"
#include "session_fixture.h"

namespace {

using testutil::read_file;
using testutil::write_file;

// Most significant byte first; negatives go through two's complement, so -5 becomes FF FF FF FF FF
// FF FF FB.
std::string be64(int64_t v)
{
    std::string out;
    for (int i = 7; i >= 0; --i)
        out += (char)((uint64_t)v >> (8 * i));
    return out;
}

/* One bundle as the file holds it. */
std::string raw_bundle(int64_t type, const std::string &text, int64_t space, int64_t size = INT64_MIN)
{
    // Layout: start mark 4, type, size (the text length unless size forges another value), space,
    // the text, zero padding up to space, then end mark 8. A bundle therefore takes space + 40
    // bytes; a 51200 room takes 51240.
    std::string out =
        be64(4) + be64(type) + be64(size == INT64_MIN ? (int64_t)text.size() : size) + be64(space) + text;
    // space must be at least the text length for the padding count to be non-negative.
    out.append((size_t)(space - (int64_t)text.size()), '\0');
    return out + be64(8);
}

const std::string kHeaderText = "<DB_VERSION>1.0.0</DB_VERSION>\n";

struct Db : testutil::SessionTest {
    std::string path;
    void SetUp() override
    {
        SessionTest::SetUp();
        // bundles are indexed 0..num, so -1 stands for none loaded.
        s->db.num = -1;
        path = dir.file("db/products.db");
        env_set_string(s, "DB_LOCATION", path.c_str());
    }
    void TearDown() override
    {
        db_release(&s->db);
        SessionTest::TearDown();
    }
    // As the tests use it: 1 for a file just made by db_create, 0 for a readable database, -1 for
    // an unusable one.
    int open() { return db_init(s); }
    /* The text of an entry in bundle i, "<null>" when it has none. */
    std::string entry(int i, const char *name)
    {
        const char *t = db_bundle_entry(&s->db.bundles[i], name);
        // The length comes from the node's data_len rather than from a terminator, so values
        // holding NUL bytes, such as "nul\0inside" (10 bytes), compare whole.
        return t ? std::string(t, (size_t)entry_length(i, name)) : kNull;
    }
    int entry_length(int i, const char *name)
    {
        const xml_document_t &d = s->db.bundles[i].entries;
        // Linear scan taking the first node with that name; -1 when none matches.
        for (int k = 0; k < d.count; ++k)
            if (strcmp(d.nodes[k].name, name) == 0)
                return d.nodes[k].data_len;
        return -1;
    }
    /* A product bundle for this installation with the given properties. */
    void add_product(const std::vector<std::pair<std::string, std::string>> &props)
    {
        // The values go into the session's properties, from which db_update_product_bundle builds
        // the bundle; an ASSERT failure ends only this helper.
        for (const auto &p : props)
            env_set(s, p.first.c_str(), p.second.data(), (int)p.second.size());
        ASSERT_EQ(0, db_update_product_bundle(s));
    }
};

TEST_F(Db, NewDatabaseIsTheMagicAndOneHeaderBundle)
{
    ASSERT_EQ(0, db_create(s));
    ASSERT_TRUE(testutil::file_exists(path));
    // db_create leaves an empty file (the folder is made along the way); the magic and header are
    // written by db_close after the open that returns 1.
    EXPECT_EQ("", read_file(path));
    EXPECT_EQ(0, db_exists(s));
    ASSERT_EQ(1, open());
    ASSERT_EQ(0, db_close(s));
    // An 8-byte zero magic, then a header bundle of type 0xAAAAAAAA in a 51200-byte room.
    EXPECT_EQ(be64(0) + raw_bundle(0xAAAAAAAA, kHeaderText, 51200), read_file(path));

    ASSERT_EQ(0, open());
    EXPECT_EQ(0, s->db.num);
    EXPECT_EQ((int64_t)0xAAAAAAAA, s->db.bundles[0].type);
    EXPECT_EQ(8, s->db.bundles[0].offset);
    EXPECT_EQ("1.0.0", entry(0, "DB_VERSION"));
    // Logged by the first open, which finds the empty file.
    EXPECT_TRUE(log().find("db_read: bundle start mark is not found") != std::string::npos);
}

TEST_F(Db, HostileValuesReadBackAsTheyWere)
{
    // Markup, entities, a NUL, an empty value, 3000 '<' and multibyte UTF-8 must all read back
    // byte for byte; the PRODUCT_NAME value tries to forge a PRODUCT_PID element.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"installdir", "/opt/a&b <c>"},
        {"PRODUCT_NAME", "x</PRODUCT_NAME><PRODUCT_PID>forged</PRODUCT_PID><y>"},
        {"PRODUCT_DESCRIPTION", "line one\nline two\n\n  indented &amp; &lt; &#0; &bogus; &"},
        {"PRODUCT_VERSION", std::string("nul\0inside", 10)},
        {"PRODUCT_FAMILY", ""},
        {"INSTALLED_FILES", std::string(3000, '<') + "\xc3\xa4\xe2\x82\xac"},
    };
    ASSERT_EQ(0, db_create(s));
    ASSERT_EQ(1, open());
    add_product(values);
    ASSERT_EQ(0, db_close(s));

    ASSERT_EQ(0, open());
    ASSERT_EQ(1, s->db.num);
    EXPECT_EQ(1, s->db.bundles[1].type);
    for (const auto &v : values)
        EXPECT_EQ(v.second, entry(1, v.first.c_str())) << v.first;
    // The forged element did not become an entry: six properties give six entries.
    EXPECT_EQ(kNull, entry(1, "PRODUCT_PID"));
    EXPECT_EQ(6, s->db.bundles[1].entries.count);
}

TEST_F(Db, UpdateRecordsTheTableAndSkipsValuelessProperties)
{
    // Before any open the bundle store is null, so the update fails with -1.
    EXPECT_EQ(-1, db_update_product_bundle(s));
    EXPECT_TRUE(log().find("db_update_product_bundle: bundles store is null") != std::string::npos);

    ASSERT_EQ(0, db_create(s));
    ASSERT_EQ(1, open());
    env_set_string(s, "PRODUCT_NAME", "Suite");
    // A property with null data is skipped with a log line, and UNRELATED is not recorded, so only
    // two entries remain.
    env_set(s, "PRODUCT_FAMILY", nullptr, -1);
    env_set_string(s, "PRODUCT_PID", "P-1");
    env_set_string(s, "UNRELATED", "not recorded");
    ASSERT_EQ(0, db_update_product_bundle(s));
    EXPECT_TRUE(log().find("db_update_product_bundle: data of the property is null") != std::string::npos);
    bundle_t &b = s->db.bundles[1];
    ASSERT_EQ(2, b.entries.count);
    EXPECT_STREQ("PRODUCT_NAME", b.entries.nodes[0].name);
    EXPECT_STREQ("PRODUCT_PID", b.entries.nodes[1].name);

    env_set_string(s, "LAYER_LEVEL", "2");
    ASSERT_EQ(0, db_update_layer_bundle(s));
    EXPECT_EQ("2", entry(2, "LAYER_LEVEL"));

    env_set_string(s, "MODE", "OVERINSTALL");
    // With MODE set to OVERINSTALL this update adds no bundle: num stays 2 (header, product,
    // layer).
    ASSERT_EQ(0, db_update_product_bundle(s));
    EXPECT_EQ(2, s->db.num);

    // Null until the product bundle is marked same_product; the returned string belongs to the
    // caller.
    EXPECT_EQ(nullptr, db_get_product_property(s, "PRODUCT_NAME"));
    s->db.bundles[1].same_product = 1;
    char *name = db_get_product_property(s, "PRODUCT_NAME");
    EXPECT_STREQ("Suite", name);
    free(name);
}

TEST_F(Db, GrownBundleNeverWritesOverTheNextOne)
{
    ASSERT_EQ(0, db_create(s));
    ASSERT_EQ(1, open());
    add_product({{"PRODUCT_NAME", "A"}});
    add_product({{"PRODUCT_NAME", "B"}});
    ASSERT_EQ(0, db_close(s));
    // 8 bytes of magic plus the header bundle's 51240 bytes puts A right behind the header.
    const int a_offset = 8 + 51240;

    /* A grows past its room while B stands behind it */
    ASSERT_EQ(0, open());
    ASSERT_EQ(2, s->db.num);
    std::string big(60000, 'f');
    ASSERT_TRUE(db_bundle_append(&s->db.bundles[1], "INSTALLED_FILES", big.data(), (int)big.size()));
    s->db.bundles[1].state = DB_BUNDLE_CHANGED;
    ASSERT_EQ(0, db_close(s));

    ASSERT_EQ(0, open());
    // A outgrew its room, so the old room stays as an empty bundle of type 0 with space 51200. B
    // keeps its place at index 2, and A moves to the end with two rooms (102400).
    ASSERT_EQ(3, s->db.num);
    EXPECT_EQ(0, s->db.bundles[1].type);
    EXPECT_EQ(a_offset, s->db.bundles[1].offset);
    EXPECT_EQ(51200, s->db.bundles[1].space);
    EXPECT_EQ("B", entry(2, "PRODUCT_NAME"));
    EXPECT_EQ("A", entry(3, "PRODUCT_NAME"));
    EXPECT_EQ(big, entry(3, "INSTALLED_FILES"));
    EXPECT_EQ(102400, s->db.bundles[3].space);
    const int a_end = s->db.bundles[3].offset;

    /* A is removed: its two rooms are empty; B grows into them and leaves
       its own room empty */
    s->db.bundles[3].type = DB_BUNDLE_EMPTY;
    s->db.bundles[3].state = DB_BUNDLE_CHANGED;
    ASSERT_TRUE(db_bundle_append(&s->db.bundles[2], "INSTALLED_FILES", big.data(), (int)big.size()));
    s->db.bundles[2].state = DB_BUNDLE_CHANGED;
    ASSERT_EQ(0, db_close(s));
    ASSERT_EQ(0, open());
    ASSERT_EQ(3, s->db.num);
    int products = 0;
    for (int i = 0; i <= s->db.num; ++i)
        products += s->db.bundles[i].type == DB_BUNDLE_PRODUCT;
    EXPECT_EQ(1, products);
    // B's own room is now empty and B sits at A's last offset; the file ends after that
    // 102400-byte room plus its 40 bytes of marks.
    EXPECT_EQ(DB_BUNDLE_EMPTY, s->db.bundles[2].type);
    EXPECT_EQ(a_end, s->db.bundles[3].offset);
    EXPECT_EQ("B", entry(3, "PRODUCT_NAME"));
    EXPECT_EQ(big, entry(3, "INSTALLED_FILES"));
    EXPECT_EQ((long long)a_end + 102440, (long long)read_file(path).size());
}

TEST_F(Db, LastBundleGrowsInPlaceByWholeRooms)
{
    struct {
        size_t text;
        int space;
    } cases[] = {{51199, 51200}, {51201, 102400}, {102400, 153600}};
    for (const auto &c : cases) {
        path = dir.file("db/grow-" + std::to_string(c.text) + ".db");
        env_set_string(s, "DB_LOCATION", path.c_str());
        ASSERT_EQ(0, db_create(s));
        ASSERT_EQ(1, open());
        add_product({{"PRODUCT_NAME", "A"}});
        ASSERT_EQ(0, db_close(s));
        ASSERT_EQ(0, open());
        bundle_t &b = s->db.bundles[1];
        const int offset = b.offset;
        xml_free(&b.entries);
        // The bundle's entries are replaced with an empty array, so X is its only entry and the
        // size equals c.text exactly.
        b.entries.nodes = static_cast<xml_node_t *>(calloc(DB_MAX_ENTRIES, sizeof(xml_node_t)));
        /* "<X>" + value + "</X>\n" */
        std::string value(c.text - 8, 'v');
        ASSERT_TRUE(db_bundle_append(&b, "X", value.data(), (int)value.size()));
        ASSERT_EQ((int)c.text, db_bundle_get_size(&b));
        b.state = DB_BUNDLE_CHANGED;
        ASSERT_EQ(0, db_close(s));
        ASSERT_EQ(0, open());
        EXPECT_EQ(1, s->db.num);
        // As the last bundle, it grows in place at the same offset.
        EXPECT_EQ(offset, s->db.bundles[1].offset) << c.text;
        EXPECT_EQ(c.space, s->db.bundles[1].space) << c.text;
        EXPECT_EQ(value, entry(1, "X"));
        db_release(&s->db);
    }
}

TEST_F(Db, AddedBundleTakesAnEmptyRoomThatFits)
{
    ASSERT_EQ(0, db_create(s));
    ASSERT_EQ(1, open());
    add_product({{"PRODUCT_NAME", "A"}});
    add_product({{"PRODUCT_NAME", "B"}});
    ASSERT_EQ(0, db_close(s));
    ASSERT_EQ(0, open());
    s->db.bundles[1].type = DB_BUNDLE_EMPTY;
    s->db.bundles[1].state = DB_BUNDLE_CHANGED;
    bundle_t fresh;
    ASSERT_EQ(0, db_bundle_init(&fresh));
    fresh.type = DB_BUNDLE_PRODUCT;
    ASSERT_TRUE(db_bundle_append(&fresh, "PRODUCT_NAME", "C", 1));
    // The emptied room at index 1 fits the 1-byte entry, so the new bundle is stored in that slot,
    // marked DB_BUNDLE_MOVED, rather than appended.
    bundle_t *stored = db_add_bundle(&s->db, &fresh);
    ASSERT_EQ(&s->db.bundles[1], stored);
    EXPECT_EQ(DB_BUNDLE_MOVED, stored->state);
    const int offset = stored->offset;
    ASSERT_EQ(0, db_close(s));
    ASSERT_EQ(0, open());
    ASSERT_EQ(2, s->db.num);
    EXPECT_EQ("C", entry(1, "PRODUCT_NAME"));
    EXPECT_EQ(offset, s->db.bundles[1].offset);
    EXPECT_EQ("B", entry(2, "PRODUCT_NAME"));
}

TEST_F(Db, ForeignOrDamagedFilesAreErrorsAndStayUntouched)
{
    std::string good = be64(0) + raw_bundle(0xAAAAAAAA, kHeaderText, 51200) +
                       raw_bundle(1, "<PRODUCT_NAME>A</PRODUCT_NAME>\n", 51200);
    std::string bad_end = good;
    // The end mark's low byte changes from 8 to 9.
    bad_end[bad_end.size() - 1] = 9;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"text file", "just some notes\nnot a database\n"},
        {"shorter than the mark", std::string(4, '\0')},
        {"cut inside a bundle head", good.substr(0, 8 + 51240 + 20)},
        {"cut inside a room", good.substr(0, good.size() - 100)},
        {"cut inside the end mark", good.substr(0, good.size() - 3)},
        {"end mark wrong", bad_end},
        {"no start mark", be64(0) + raw_bundle(0xAAAAAAAA, kHeaderText, 51200).replace(7, 1, "\5")},
        {"size above space", be64(0) + raw_bundle(1, "<A>b</A>\n", 51200, 60000)},
        {"negative size", be64(0) + raw_bundle(1, "<A>b</A>\n", 51200, -5)},
        {"space past the file", be64(0) + be64(4) + be64(1) + be64(9) + be64(1LL << 40) + "<A>b</A>\n"},
        {"space of 2 GiB", be64(0) + be64(4) + be64(1) + be64(0) + be64(1LL << 31)},
    };
    mkdir(dir.file("db").c_str(), 0755);
    for (const auto &c : cases) {
        write_file(path, c.bytes);
        EXPECT_EQ(-1, open()) << c.name;
        // Rejected files are left unchanged and no file handle stays open.
        EXPECT_EQ(c.bytes, read_file(path)) << c.name;
        EXPECT_EQ(nullptr, s->db.file) << c.name;
        EXPECT_TRUE(log().find(path + " is not a usable installed-products database") != std::string::npos)
            << c.name;
    }
    // The same fixture still opens a good file after all the rejections.
    write_file(path, good);
    EXPECT_EQ(0, open());
    EXPECT_EQ(1, s->db.num);
}

TEST_F(Db, DamagedBundleTextKeepsWhatWasRead)
{
    mkdir(dir.file("db").c_str(), 0755);
    // The B element holds a nested C element; reading keeps A and drops the rest. With no header,
    // index 0 is this product bundle.
    write_file(path, be64(0) + raw_bundle(1, "<A>one</A>\n<B>two<C>x</C></B>\n<D>three</D>\n", 51200));
    ASSERT_EQ(0, open());
    ASSERT_EQ(0, s->db.num);
    EXPECT_EQ("one", entry(0, "A"));
    EXPECT_EQ(1, s->db.bundles[0].entries.count);
    EXPECT_TRUE(log().find("is damaged") != std::string::npos);
}

TEST_F(Db, SecondInstallerWaitsForTheFirstToClose)
{
    ASSERT_EQ(0, db_create(s));
    // db_tool is given a log file, "hold", the database path, 1.5 and "first"; the test waits for
    // its "open" line before opening.
    std::string cmd = testutil::helper_path("db_tool") + " " + dir.file("first.log") + " hold " + path + " 1.5 first";
    FILE *first = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, first);
    char line[64] = "";
    ASSERT_NE(nullptr, fgets(line, sizeof line, first));
    ASSERT_STREQ("open\n", line);

    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, open());
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An open lasting over 0.5 s shows it waited while the helper held the database.
    EXPECT_GT(waited, 0.5);
    ASSERT_EQ(1, s->db.num);
    EXPECT_EQ("first", entry(1, "PRODUCT_NAME"));
    add_product({{"PRODUCT_NAME", "second"}});
    ASSERT_EQ(0, db_close(s));
    EXPECT_EQ(0, pclose(first));

    ASSERT_EQ(0, open());
    ASSERT_EQ(2, s->db.num);
    EXPECT_EQ("second", entry(2, "PRODUCT_NAME"));
}

TEST_F(Db, KilledCommitLeavesTheOldOrTheNewFileWhole)
{
    ASSERT_EQ(0, db_create(s));
    ASSERT_EQ(1, open());
    for (const char *name : {"A", "B", "C", "D"})
        add_product({{"PRODUCT_NAME", name}});
    ASSERT_EQ(0, db_close(s));
    std::string tool = testutil::helper_path("db_tool");
    for (int attempt = 0; attempt < 8; ++attempt) {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        pid_t pid = fork();
        if (pid == 0) {
            // The helper's standard output goes into the pipe, so the parent can read the lines it
            // prints.
            dup2(out[1], 1);
            close(out[0]);
            execl(tool.c_str(), tool.c_str(), dir.file("churn.log").c_str(), "churn", path.c_str(), "300000",
                  (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE *churn = fdopen(out[0], "r");
        char line[64];
        /* let it commit a few rounds, then kill it at a different moment each time */
        for (int i = 0; i < 2 && fgets(line, sizeof line, churn); ++i) {
        }
        // The delay is attempt × 9 ms, at most 63 ms, so each kill lands at a different moment.
        struct timespec pause = {0, attempt * 9 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        fclose(churn);
        // If the helper had ended by itself, the kill would not have cut off a commit.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the tool ended by itself: " << read_file(dir.file("churn.log"));
        ASSERT_EQ(0, open()) << "attempt " << attempt;
        std::string round;
        int products = 0;
        for (int i = 0; i <= s->db.num; ++i) {
            if (s->db.bundles[i].type != DB_BUNDLE_PRODUCT)
                continue;
            ++products;
            std::string value = entry(i, "ROUND");
            // Each ROUND value is the round, a colon, then 300000 bytes. All four products showing
            // the same round and the full length means the commit was all or nothing.
            std::string r = value.substr(0, value.find(':'));
            if (round.empty())
                round = r;
            EXPECT_EQ(round, r) << "attempt " << attempt;
            EXPECT_EQ(300000u + r.size() + 1, value.size());
        }
        EXPECT_EQ(4, products);
        db_release(&s->db);
        /* what the killed commit left beside the database is gone */
        EXPECT_EQ("", testutil::run({"/bin/sh", "-c", "ls -a " + dir.file("db") + " | grep rask-"}).out);
    }
}

TEST_F(Db, DefaultLocationFallsBackToTheHomeFolder)
{
    /* the default first location is the system's; the tool runs as an
       ordinary user, who cannot create it */
    if (getuid() == 0) {
        // As root, the temp folder is given to uid and gid 65534 before the helper runs.
        ASSERT_EQ(0, chown(dir.path().c_str(), 65534, 65534));
    }
    // The process id makes the host name, and so the file name, unique per run.
    std::string host = "rask-test-" + std::to_string(getpid());
    testutil::RunOptions opts;
    opts.env["HOME"] = dir.path();
    opts.unset.push_back("DB_LOCATION");
    testutil::RunResult r = testutil::run({testutil::helper_path("db_tool"), dir.file("create.log"), "create", host}, opts);
    ASSERT_EQ(0, r.status) << r.err;
    // The helper prints "1 " and the path it chose, which must be the dot-file in HOME.
    EXPECT_EQ("1 " + dir.path() + "/.products.flat_" + host + ".db\n", r.out);
    EXPECT_TRUE(testutil::file_exists(dir.path() + "/.products.flat_" + host + ".db"));
}

} // namespace
