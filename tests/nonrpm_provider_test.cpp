#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nonrpm_db.h"
#include "nonrpm_provider.h"
#include "rpm_provider.h"
#include "utils.h"
#include "rpm_bytes.h"
#include "rpm_fixture.h"
#include "session_fixture.h"

using namespace testutil;

namespace {

struct NonRpmTest : SessionTest {
    std::string db = dir.file("db");
    void SetUp() override
    {
        SessionTest::SetUp();
        /* never the machine's own /opt/korva */
        env_set_string(s, "nonrpm_db_dir", db.c_str());
    }
    void TearDown() override
    {
        nonrpm_free_list(s);
        SessionTest::TearDown();
    }
    std::string db_text() { return file_exists(db + "/korva_mvb_products.db") ? read_file(db + "/korva_mvb_products.db") : ""; }
    void write_db(const std::string &text)
    {
        mkdir(db.c_str(), 0755);
        write_file(db + "/korva_mvb_products.db", text);
    }
    /* The file list of a record of the package file, in the database
       folder as an install names it. */
    std::string list_of(const std::string &file)
    {
        mkdir(db.c_str(), 0755);
        return db + "/." + file + "_010126_000000.log";
    }
    /* The list written with the notes an install writes beside it. */
    void write_list(const std::string &list, const std::string &text, const std::string &name,
                    const std::string &file, const std::string &folder)
    {
        write_file(list, text);
        write_nonrpm_notes(list, name, file, folder);
    }
    int install(const std::string &rpm, const std::string &dest)
    {
        return nonrpm_install_item(s, rpm.c_str(), dest.c_str());
    }
    std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> out;
        size_t from = 0;
        while (from < text.size()) {
            size_t nl = text.find('\n', from);
            out.push_back(text.substr(from, nl - from));
            if (nl == std::string::npos)
                break;
            from = nl + 1;
        }
        return out;
    }
};

RpmSpec tree_spec(const std::string &compression)
{
    RpmSpec spec;
    spec.compression = compression;
    spec.summary = "Fixture | tools";
    spec.files = {
        RpmFile("/opt/fixt/bin/tool", "#!/bin/sh\necho tool\n", 0755),
        RpmFile("/opt/fixt/etc/tool.conf", "key=value\n", 0640),
        RpmFile("/opt/fixt/share/doc/readme", std::string(300000, 'r')),
        RpmFile("/opt/fixt/share/empty", ""),
        RpmFile::folder("/opt/fixt/private", 0750),
        RpmFile("/opt/fixt/private/secret", "s", 0600),
        RpmFile::link("/opt/fixt/bin/tool-link", "tool"),
        RpmFile::link("/opt/fixt/passwd", "/etc/passwd"),
    };
    return spec;
}

/* A database line is a record only as the writers write it: four fields
   without a ':' inside and the closing mark; a cut or joined line is one
   that cannot be read (damage), never a record with shifted fields. */
TEST(NonRpmLine, IsARecordOnlyWhole)
{
    const std::string whole = "<:tool:tool.rpm:/opt/t:/db/.tool.rpm_181226_024449.log:>";
    struct {
        std::string line;
        nonrpm_line kind;
    } cases[] = {
        {whole, nonrpm_line::record},
        {whole + " \r", nonrpm_line::record},
        {"<:tool::/opt/a<b:/db/.tool.rpm_181226_024449.log:>", nonrpm_line::record},
        {"", nonrpm_line::ignored},
        {"<# a comment", nonrpm_line::ignored},
        {whole.substr(0, whole.size() - 1), nonrpm_line::invalid},
        {whole.substr(0, whole.size() - 2), nonrpm_line::invalid},
        {whole.substr(0, 30), nonrpm_line::invalid},
        {whole + "x", nonrpm_line::invalid},
        {whole.substr(0, whole.size() - 2) + whole, nonrpm_line::invalid},
        {"<:to:ol:tool.rpm:/opt/t:/db/.tool.rpm_181226_024449.log:>", nonrpm_line::invalid},
        {"no mark", nonrpm_line::invalid},
    };
    for (const auto &c : cases) {
        nonrpm_record r;
        EXPECT_EQ(c.kind, nonrpm_parse_line(c.line, &r)) << c.line;
        if (c.kind == nonrpm_line::record) {
            EXPECT_EQ("tool", r.name) << c.line;
        }
    }
}

TEST_F(NonRpmTest, UnpacksLikeRpm2cpioForEveryCompressor)
{
    RpmWorld world;
    for (const char *compression : {"gzip", "xz", "zstd"}) {
        SCOPED_TRACE(compression);
        std::string rpm = world.build(tree_spec(compression));
        std::string dest = dir.file(std::string("inst-") + compression);
        ASSERT_EQ(0, install(rpm, dest)) << log();
        std::string ref = dir.file(std::string("ref-") + compression);
        rpm2cpio_unpack(rpm, ref);
        EXPECT_EQ("", tree_differences(dest, ref + "/opt/fixt", {".scripts"}));
        EXPECT_EQ("Fixture | tools", read_file(dest + "/.scripts/SUMMARY.fixt-1.0-1.noarch.rpm"));
    }
    /* one line per install, the newest name first in ATTACHED_NONRPMS */
    std::vector<std::string> db_lines = lines(db_text());
    ASSERT_EQ(3u, db_lines.size());
    nonrpm_record r;
    ASSERT_EQ(nonrpm_line::record, nonrpm_parse_line(db_lines[0], &r));
    EXPECT_EQ("fixt", r.name);
    EXPECT_EQ("fixt-1.0-1.noarch.rpm", r.file);
    EXPECT_EQ(dir.file("inst-gzip"), r.dir);
    EXPECT_EQ("fixt;fixt;fixt", get("ATTACHED_NONRPMS"));
    /* the file list holds every member, the prefix folder first */
    std::vector<std::string> listed = lines(read_file(r.list));
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(dir.file("inst-gzip"), listed[0]);
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), dir.file("inst-gzip") + "/private/secret"));
}

/* One package file installed into two folders within the same second:
   each install keeps a file list of its own, so removing one leaves the
   other's files. Lists of other installs under the names of these seconds
   are not touched. */
TEST_F(NonRpmTest, InstallsInTheSameSecondKeepTheirOwnLists)
{
    RpmWorld world;
    RpmSpec spec;
    spec.files = {RpmFile("/opt/fixt/a.txt", "a\n")};
    std::string rpm = world.build(spec);
    mkdir(db.c_str(), 0755);
    std::vector<std::string> taken;
    for (time_t t = time(nullptr), end = t + 3; t < end; ++t) {
        struct tm tm;
        localtime_r(&t, &tm);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%d%m%y_%H%M%S", &tm);
        taken.push_back(db + "/.fixt-1.0-1.noarch.rpm_" + stamp + ".log");
        write_file(taken.back(), "/elsewhere/file\n");
    }
    ASSERT_EQ(0, install(rpm, dir.file("one"))) << log();
    ASSERT_EQ(0, install(rpm, dir.file("two"))) << log();
    for (const std::string &list : taken)
        EXPECT_EQ("/elsewhere/file\n", read_file(list)) << list;

    ASSERT_EQ(0, nonrpm_get_list(s));
    nonrpm_item_t *one = nullptr;
    for (int i = 0; i <= s->nonrpm.num; ++i)
        if (std::string(s->nonrpm.p[i].dir) == dir.file("one"))
            one = &s->nonrpm.p[i];
    ASSERT_NE(nullptr, one);
    ASSERT_EQ(0, nonrpm_uninstall_item(s, one));
    EXPECT_FALSE(file_exists(dir.file("one/a.txt")));
    EXPECT_EQ("a\n", read_file(dir.file("two/a.txt")));
}

TEST_F(NonRpmTest, ScriptletsRunWithPrefixAndArgumentAndAreReplacedOnReinstall)
{
    RpmWorld world;
    RpmSpec spec;
    std::string trace = dir.file("trace");
    for (const char *kind : {"pre", "post", "preun", "postun"})
        spec.scripts[kind] = std::string("echo ") + kind + " $1 \"$RPM_INSTALL_PREFIX\" >> " + trace;
    spec.script_progs["post"] = "/bin/bash";
    spec.files = {RpmFile("/opt/fixt/a.txt", "a\n")};
    std::string rpm = world.build(spec);
    /* a folder name the shell would split or run */
    std::string dest = dir.file("it's $(here) now");
    ASSERT_EQ(0, install(rpm, dest)) << log();
    EXPECT_EQ("pre 1 " + dest + "\npost 1 " + dest + "\n", read_file(trace));
    std::string post = read_file(dest + "/.scripts/POSTIN.fixt-1.0-1.noarch.rpm");
    EXPECT_EQ(0u, post.find("#!/bin/bash\n"));
    struct stat st;
    ASSERT_EQ(0, stat((dest + "/.scripts/PREUN.fixt-1.0-1.noarch.rpm").c_str(), &st));
    EXPECT_EQ(0754u, st.st_mode & 07777);

    ASSERT_EQ(0, install(rpm, dest));
    post = read_file(dest + "/.scripts/POSTIN.fixt-1.0-1.noarch.rpm");
    EXPECT_EQ(post.find("RPM_INSTALL_PREFIX="), post.rfind("RPM_INSTALL_PREFIX="));
    EXPECT_EQ(2u, lines(db_text()).size());

    /* removal: the one listed item (both lines name the same file), whose
       two records go as rpm -e --allmatches takes two headers: the newer
       one's scriptlets given 1, the older one's 0 */
    write_file(trace, "");
    ASSERT_EQ(0, nonrpm_get_list(s));
    ASSERT_EQ(1, s->nonrpm.num);
    nonrpm_item_t *item = get_nonrpm_item_by_name(s, "fixt-1.0-1.noarch.rpm");
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(&s->nonrpm.p[0], item);
    EXPECT_STREQ("Fixture package", item->description);
    ASSERT_EQ(0, nonrpm_uninstall_item(s, item)) << log();
    EXPECT_EQ("preun 1 " + dest + "\npostun 1 " + dest + "\npreun 0 " + dest + "\npostun 0 " + dest + "\n",
              read_file(trace));
    EXPECT_FALSE(file_exists(dest));
    EXPECT_EQ("", db_text());
}

TEST_F(NonRpmTest, RefusesPackagesThatCannotBePlaced)
{
    RpmWorld world;
    RpmSpec fixed;
    fixed.prefixes.clear();
    fixed.owned = {"/opt/fixed"};
    fixed.files = {RpmFile("/opt/fixed/a", "a")};
    RpmSpec two;
    two.prefixes = {"/opt/fixt", "/opt/other"};
    two.files = {RpmFile("/opt/fixt/a", "a"), RpmFile("/opt/other/b", "b")};
    std::string dest = dir.file("dest");
    EXPECT_EQ(NONRPM_INSTALL_FAILED, install(world.build(fixed), dest));
    EXPECT_EQ(NONRPM_INSTALL_FAILED, install(world.build(two), dest));
    EXPECT_FALSE(file_exists(dest + "/a"));

    /* a value the database could not read back */
    std::string rpm = world.build(RpmSpec());
    for (const char *folder : {"with:colon", "with\nbreak", "with\rreturn"}) {
        EXPECT_EQ(-1, install(rpm, dir.file(folder))) << folder;
        EXPECT_FALSE(file_exists(dir.file(folder))) << folder;
    }
    EXPECT_EQ(-1, nonrpm_install_item(s, nullptr, "x"));
    EXPECT_EQ(-1, nonrpm_install_item(s, rpm.c_str(), nullptr));
    EXPECT_EQ(NONRPM_INSTALL_FAILED, install(dir.file("missing.rpm"), dest));
    EXPECT_EQ("", db_text());
    EXPECT_EQ(kNull, get("ATTACHED_NONRPMS"));
}

/* Hostile payloads: nothing lands outside the destination, nothing of the
   package stays in it, and the error says what was wrong. */
TEST_F(NonRpmTest, HostilePayloadsWriteNothingOutside)
{
    CpioMember ok_dir("./opt/fixt/sub", 040755);
    CpioMember ok_file("./opt/fixt/sub/ok", 0100644, "fine");
    auto member = [](const std::string &name, uint32_t mode = 0100644, const std::string &data = "evil") {
        return CpioMember(name, mode, data);
    };
    struct Case {
        const char *what;
        std::vector<CpioMember> members;
        const char *error;
    } cases[] = {
        {"absolute name", {ok_dir, ok_file, member("/outside/evil")}, "absolute name"},
        {"dot-dot", {ok_dir, ok_file, member("./opt/fixt/../../../outside/evil")}, "outside the destination"},
        {"outside the prefix", {ok_dir, ok_file, member("./opt/fixtures/evil")}, "outside the prefix"},
        {"link out, then through it",
         {ok_dir, ok_file, member("./opt/fixt/sub/link", 0120777, "OUTSIDE"), member("./opt/fixt/sub/link/evil")},
         "cannot write"},
        {"line break in a name", {ok_dir, ok_file, member("./opt/fixt/a\n/etc/passwd")}, "line break"},
        {"carriage return in a name", {ok_dir, ok_file, member("./opt/fixt/a\rb")}, "line break"},
        {"device node", {ok_dir, ok_file, member("./opt/fixt/dev", 020644, "")}, "neither a file"},
        {"file as the prefix", {member("./opt/fixt")}, "replace the destination"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir area;
        std::string outside = area.file("outside");
        mkdir(outside.c_str(), 0755);
        std::vector<CpioMember> members = c.members;
        for (CpioMember &m : members)
            if (m.data == "OUTSIDE")
                m.data = outside;
        std::string rpm = area.file("hostile.rpm");
        write_file(rpm, rpm_simple_package("/opt/fixt", members));
        std::string dest = area.file("dest");
        std::string before = log();
        EXPECT_EQ(NONRPM_INSTALL_FAILED, install(rpm, dest));
        EXPECT_EQ("", tree_differences(outside, area.file("empty")));
        EXPECT_FALSE(file_exists(dest + "/sub")) << "roll-back";
        std::string added = log().substr(before.size());
        EXPECT_NE(std::string::npos, added.find(c.error)) << added;
        EXPECT_NE(std::string::npos, added.find(rpm)) << added;
    }
    /* a payload cut short */
    std::string payload = gzip_bytes(cpio_newc({ok_dir, ok_file}));
    std::string rpm = dir.file("cut.rpm");
    write_file(rpm, rpm_package_bytes({rpm_string(1000, "cut"), rpm_strings(1098, {"/opt/fixt"})},
                                      payload.substr(0, payload.size() / 2)));
    EXPECT_EQ(NONRPM_INSTALL_FAILED, install(rpm, dir.file("cut")));
    EXPECT_FALSE(file_exists(dir.file("cut/sub")));
    EXPECT_EQ("", db_text());
}

/* A payload that would make the decoder take gigabytes is refused with a
   line naming the package, before that memory is taken. */
TEST_F(NonRpmTest, PayloadsOverTheDecoderLimitAreRefused)
{
    for (const std::string &payload : {xz_stream_head(38), zstd_frame_head(31)}) {
        std::string rpm = dir.file("huge.rpm");
        write_file(rpm, rpm_package_bytes({rpm_string(1000, "huge"), rpm_strings(1098, {"/opt/fixt"})}, payload));
        std::string before = log();
        EXPECT_EQ(NONRPM_INSTALL_FAILED, install(rpm, dir.file("huge")));
        std::string added = log().substr(before.size());
        EXPECT_NE(std::string::npos, added.find("unable to extract data from RPM package " + rpm + ": ")) << added;
        EXPECT_NE(std::string::npos, added.find("over the limit of 128 MiB")) << added;
        EXPECT_EQ("", db_text());
    }
}

TEST_F(NonRpmTest, HardLinkedMembersShareTheirData)
{
    CpioMember a("./opt/fixt/a", 0100644, "", 77, 2);
    CpioMember b("./opt/fixt/b", 0100644, "shared", 77, 2);
    CpioMember e1("./opt/fixt/e1", 0100600, "", 78, 2);
    CpioMember e2("./opt/fixt/e2", 0100600, "", 78, 2);
    std::string rpm = dir.file("links.rpm");
    write_file(rpm, rpm_simple_package("/opt/fixt/", {a, b, e1, e2}));
    std::string dest = dir.file("dest");
    ASSERT_EQ(0, install(rpm, dest)) << log();
    struct stat sa, sb, s1, s2;
    ASSERT_EQ(0, stat((dest + "/a").c_str(), &sa));
    ASSERT_EQ(0, stat((dest + "/b").c_str(), &sb));
    EXPECT_EQ(sa.st_ino, sb.st_ino);
    EXPECT_EQ("shared", read_file(dest + "/a"));
    ASSERT_EQ(0, stat((dest + "/e1").c_str(), &s1));
    ASSERT_EQ(0, stat((dest + "/e2").c_str(), &s2));
    EXPECT_EQ(s1.st_ino, s2.st_ino);
    EXPECT_EQ(0600u, s1.st_mode & 07777);
}

TEST_F(NonRpmTest, ThousandsOfFilesInstallAndGo)
{
    RpmWorld world;
    RpmSpec spec;
    spec.generated = 3000;
    spec.compression = "xz";
    std::string rpm = world.build(spec);
    std::string dest = dir.file("many");
    ASSERT_EQ(0, install(rpm, dest)) << log();
    std::string ref = dir.file("ref");
    rpm2cpio_unpack(rpm, ref);
    EXPECT_EQ("", tree_differences(dest, ref + "/opt/fixt", {".scripts"}));
    ASSERT_EQ(0, nonrpm_get_list(s));
    ASSERT_EQ(0, s->nonrpm.num);
    /* the run's temporary folder, given but not made yet, is made for the removal */
    env_set_string(s, "TEMP_FOLDER", dir.file("run/tmp").c_str());
    ASSERT_EQ(0, nonrpm_uninstall_item(s, &s->nonrpm.p[0])) << log();
    EXPECT_FALSE(file_exists(dest));
}

TEST_F(NonRpmTest, ListIsReadNewestFirst)
{
    std::string inst = dir.file("inst");
    mkdir(inst.c_str(), 0755);
    mkdir((inst + "/.scripts").c_str(), 0755);
    write_file(inst + "/.scripts/SUMMARY.a.rpm", "Package A\n");
    write_file(inst + "/.scripts/SUMMARY.b", "Package B");
    std::string long_dir = inst + "/" + std::string(5000, 'd');
    write_db("<:a:a.rpm:" + inst + ":/l/a:>\n<#comment\n<\n\n<:b:b.rpm:" + inst + ":/l/b:>\n<:c:c.rpm:" + long_dir +
             ":/l/c:>\n");
    ASSERT_EQ(0, nonrpm_get_list(s));
    ASSERT_EQ(2, s->nonrpm.num);
    EXPECT_STREQ("c", s->nonrpm.p[0].name);
    EXPECT_EQ(long_dir, s->nonrpm.p[0].dir);
    /* no summary: listed hidden, the name as description */
    EXPECT_STREQ("c", s->nonrpm.p[0].description);
    EXPECT_EQ(2, s->nonrpm.p[0].coex.show);
    EXPECT_EQ(2, s->nonrpm.p[0].coex.status);
    EXPECT_STREQ("b", s->nonrpm.p[1].name);
    EXPECT_STREQ("Package B", s->nonrpm.p[1].description);
    EXPECT_STREQ("Package A", s->nonrpm.p[2].description);
    EXPECT_EQ(1, s->nonrpm.p[2].coex.show);
    EXPECT_EQ(1, s->nonrpm.p[2].coex.status);
    EXPECT_EQ(-1, s->nonrpm.p[2].coex.group);
    EXPECT_EQ(-1, s->nonrpm.p[2].coex.num);
    EXPECT_STREQ("/l/a", s->nonrpm.p[2].list);
    EXPECT_EQ(&s->nonrpm.p[1], get_nonrpm_item_by_name(s, "b.rpm"));
    EXPECT_EQ(nullptr, get_nonrpm_item_by_name(s, "b"));
    EXPECT_EQ(nullptr, get_nonrpm_item_by_name(s, nullptr));

    /* a removal keeps the other lines in their order, comments included */
    ASSERT_EQ(0, nonrpm_delete_entry(s, "b.rpm"));
    EXPECT_EQ("<:a:a.rpm:" + inst + ":/l/a:>\n<#comment\n<\n\n<:c:c.rpm:" + long_dir + ":/l/c:>\n", db_text());
    EXPECT_EQ(-1, s->nonrpm.p[1].coex.status);

    unlink((db + "/korva_mvb_products.db").c_str());
    EXPECT_EQ(-1, nonrpm_get_list(s));
    EXPECT_EQ(-1, s->nonrpm.num);
}

/* The database is bytes: a NUL or a damaged line never cuts the read or
   hides the records around it, and every rewrite keeps such lines as they
   are. */
TEST_F(NonRpmTest, DamagedLinesAreSkippedAndKept)
{
    const std::string nul("\0junk\x01\xff", 7);
    const std::string bad_lines = "<:a:a.rpm:/half\n" + nul + "\n<:broken:>\nplain text\n";
    /* b's files are there, so that its record can go */
    mkdir(dir.file("y").c_str(), 0755);
    write_file(dir.file("y/f"), "f");
    write_list(list_of("b.rpm"), dir.file("y") + "\n" + dir.file("y/f") + "\n", "B", "b.rpm", dir.file("y"));
    const std::string a = "<:a:a.rpm:/x:/l/a:>", b = "<:B:b.rpm:" + dir.file("y") + ":" + list_of("b.rpm") + ":>";
    write_db(a + "\n" + bad_lines + b + "\n");
    ASSERT_EQ(0, nonrpm_get_list(s));
    ASSERT_EQ(1, s->nonrpm.num);
    EXPECT_STREQ("B", s->nonrpm.p[0].name);
    EXPECT_STREQ("a", s->nonrpm.p[1].name);

    ASSERT_EQ(0, nonrpm_delete_entry(s, "b.rpm"));
    EXPECT_EQ(a + "\n" + bad_lines, db_text());

    /* the whole list written anew (removed items included): the records
       from the list, the other lines kept */
    ASSERT_EQ(0, nonrpm_write_db(s));
    EXPECT_EQ(bad_lines + a + "\n" + b + "\n", db_text());

    /* a removal by name goes on past them */
    ASSERT_EQ(0, nonrpm_uninstall_attached(s, "b"));
    EXPECT_EQ(bad_lines + a + "\n", db_text());
}

TEST_F(NonRpmTest, DatabaseFolderFromOptionAnswerFileOrDefault)
{
    auto dir_now = [this] {
        char *d = nonrpm_get_db_dir(s);
        std::string out = d ? d : kNull;
        free(d);
        return out;
    };
    EXPECT_EQ(db, dir_now());
    EXPECT_EQ(db, get("NONRPM_DB_DIR"));
    reset();
    env_set_string(s, "NONRPM_DB_DIR", "/srv/answer");
    EXPECT_EQ("/srv/answer", dir_now());
    char *path = nonrpm_get_db_path(s);
    EXPECT_STREQ("/srv/answer/korva_mvb_products.db", path);
    free(path);
    reset();
    env_set_string(s, "nonrpm_db_dir", "");
    EXPECT_EQ(getuid() == 0 ? std::string("/opt/korva") : std::string(getenv("HOME")) + "/korva", dir_now());
    env_set_string(s, "nonrpm_db_dir", db.c_str());
}

TEST_F(NonRpmTest, ItemsInstalledInTheSameRunSurviveARemoval)
{
    write_db("<:old:old.rpm:/nowhere:/nowhere.log:>\n");
    ASSERT_EQ(0, nonrpm_get_list(s));
    nonrpm_item_t fresh{};
    fresh.name = const_cast<char *>("fresh");
    fresh.file = const_cast<char *>("fresh.rpm");
    fresh.dir = const_cast<char *>("/x");
    fresh.list = const_cast<char *>("/x.log");
    ASSERT_EQ(0, nonrpm_write_item_to_db(s, &fresh));
    ASSERT_EQ(0, nonrpm_delete_entry(s, "old.rpm"));
    EXPECT_EQ("<:fresh:fresh.rpm:/x:/x.log:>\n", db_text());
    fresh.dir = const_cast<char *>("/x:y");
    EXPECT_EQ(-1, nonrpm_write_item_to_db(s, &fresh));
}

TEST_F(NonRpmTest, RemovalByNameMatchesAnyCase)
{
    std::string inst = dir.file("inst");
    mkdir(inst.c_str(), 0755);
    mkdir((inst + "/sub").c_str(), 0755);
    write_file(inst + "/sub/f", "f");
    write_file(inst + "/g", "g");
    write_list(list_of("tool.rpm"), inst + "/sub\n" + inst + "/sub/f\n" + inst + "/g\n", "Tool", "tool.rpm", inst);
    std::string keep = "<:other:other.rpm:/o:/o.log:>";
    write_db("<:Tool:tool.rpm:" + inst + ":" + list_of("tool.rpm") + ":>\n" + keep + "\n");
    ASSERT_EQ(0, nonrpm_uninstall_attached(s, ";nothing;TOOL"));
    EXPECT_FALSE(file_exists(inst));
    EXPECT_FALSE(file_exists(list_of("tool.rpm")));
    EXPECT_EQ(keep + "\n", db_text());
    ASSERT_EQ(0, nonrpm_uninstall_attached(s, "nothing"));
    EXPECT_EQ(keep + "\n", db_text());
    /* a record whose file list or files are not there is kept */
    write_db("<:x:>\n" + keep + "\n");
    EXPECT_EQ(-1, nonrpm_uninstall_attached(s, "other"));
    EXPECT_EQ("<:x:>\n" + keep + "\n", db_text());
    write_file(dir.file("gone.list"), inst + "/sub/f\n");
    std::string gone = "<:gone:gone.rpm:" + inst + ":" + dir.file("gone.list") + ":>";
    write_db(gone + "\n");
    EXPECT_EQ(-1, nonrpm_uninstall_attached(s, "gone"));
    EXPECT_EQ(gone + "\n", db_text());
    EXPECT_TRUE(file_exists(dir.file("gone.list")));
    EXPECT_EQ(-1, nonrpm_uninstall_attached(s, nullptr));
}

/* A bundle's uninstall removes its own packages, not packages of the same
   name that another suite installed in another folder; paths that another
   record lists stay. */
TEST_F(NonRpmTest, RemovalByNameStaysInTheBundlesFolder)
{
    std::string mine = dir.file("mine"), theirs = dir.file("theirs");
    for (const std::string &d : {mine, theirs}) {
        mkdir(d.c_str(), 0755);
        write_file(d + "/f", "f");
    }
    write_file(mine + "/shared", "s");
    const std::string mine_list = list_of("tool.rpm"), theirs_list = db + "/.tool.rpm_010126_000001.log";
    write_list(mine_list, mine + "/f\n" + mine + "/shared\n", "tool", "tool.rpm", mine);
    write_list(theirs_list, theirs + "/f\n", "tool", "tool.rpm", theirs);
    write_list(list_of("other.rpm"), mine + "/shared\n", "other", "other.rpm", mine);
    std::string their_line = "<:tool:tool.rpm:" + theirs + ":" + theirs_list + ":>";
    std::string other_line = "<:other:other.rpm:" + mine + ":" + list_of("other.rpm") + ":>";
    write_db("<:tool:tool.rpm:" + mine + ":" + mine_list + ":>\n" + their_line + "\n" + other_line + "\n");
    env_set_string(s, "installdir", mine.c_str());
    ASSERT_EQ(0, nonrpm_uninstall_attached(s, "tool"));
    EXPECT_FALSE(file_exists(mine + "/f"));
    EXPECT_TRUE(file_exists(mine + "/shared"));
    EXPECT_TRUE(file_exists(theirs + "/f"));
    EXPECT_EQ(their_line + "\n" + other_line + "\n", db_text());
}

/* The removal by name is the one removal: the erase scriptlets run with
   $1 = 0 (a failing %preun keeps the package), a changed configuration
   file is kept as .rpmsave, the scriptlets' folder goes, and only the
   record in the bundle's folder is dropped. */
TEST_F(NonRpmTest, RemovalByNameRunsTheScriptletsAndKeepsChangedConfiguration)
{
    RpmWorld world;
    RpmSpec spec;
    std::string trace = dir.file("trace"), refuse = dir.file("refuse");
    spec.scripts["preun"] = "[ -e '" + refuse + "' ] && exit 7\necho preun $1 >> '" + trace + "'";
    spec.scripts["postun"] = "echo postun $1 >> '" + trace + "'";
    spec.files = {RpmFile("/opt/fixt/a.txt", "a\n"), RpmFile("/opt/fixt/a.conf", "package\n")};
    spec.owned = {"%dir /opt/fixt", "/opt/fixt/a.txt", "%config /opt/fixt/a.conf"};
    std::string rpm = world.build(spec);
    std::string mine = dir.file("mine"), theirs = dir.file("theirs");
    ASSERT_EQ(0, install(rpm, theirs)) << log();
    ASSERT_EQ(0, install(rpm, mine)) << log();
    write_file(mine + "/a.conf", "changed\n");
    env_set_string(s, "installdir", mine.c_str());

    write_file(refuse, "");
    EXPECT_EQ(-1, nonrpm_uninstall_attached(s, "fixt"));
    EXPECT_NE(std::string::npos, log().find("the %preun scriptlet of package fixt ended with status 7")) << log();
    EXPECT_EQ("a\n", read_file(mine + "/a.txt"));
    EXPECT_EQ(2u, lines(db_text()).size());

    unlink(refuse.c_str());
    ASSERT_EQ(0, nonrpm_uninstall_attached(s, "fixt")) << log();
    EXPECT_EQ("preun 0\npostun 0\n", read_file(trace));
    EXPECT_EQ("changed\n", read_file(mine + "/a.conf.rpmsave"));
    EXPECT_FALSE(file_exists(mine + "/a.txt"));
    EXPECT_FALSE(file_exists(mine + "/.scripts"));
    EXPECT_EQ("a\n", read_file(theirs + "/a.txt"));
    EXPECT_EQ(1u, lines(db_text()).size());
    EXPECT_NE(std::string::npos, db_text().find(":" + theirs + ":")) << db_text();
}

/* Which copy a removal by name takes: with the suite's folder known, only
   the copy there (or in a component's folder below it); with none known,
   the only copy, and nothing when the name is recorded in two folders. */
TEST_F(NonRpmTest, RemovalByNameTakesOnlyTheSuitesCopy)
{
    RpmWorld world;
    RpmSpec spec;
    spec.files = {RpmFile("/opt/fixt/a.txt", "a\n")};
    const std::string rpm = world.build(spec);
    struct Case {
        const char *name;
        const char *installdir; /* "" when not known */
        std::vector<std::string> copies, left;
        int rc;
    } cases[] = {
        {"folder known", "mine", {"mine", "theirs"}, {"theirs"}, 0},
        {"a component's folder below it", "mine", {"mine/sub", "theirs"}, {"theirs"}, 0},
        {"no folder, one copy", "", {"mine"}, {}, 0},
        {"no folder, two copies", "", {"mine", "theirs"}, {"mine", "theirs"}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *d : {"db", "mine", "theirs"})
            remove_tree_nofollow(dir.file(d).c_str());
        nonrpm_free_list(s);
        for (const std::string &copy : c.copies)
            ASSERT_EQ(0, install(rpm, dir.file(copy))) << log();
        env_remove(s, "installdir");
        if (*c.installdir)
            env_set_string(s, "installdir", dir.file(c.installdir).c_str());

        size_t from = log().size();
        EXPECT_EQ(c.rc, nonrpm_uninstall_attached(s, "fixt")) << log().substr(from);
        std::string said = log().substr(from);
        for (const std::string &copy : c.copies) {
            bool stays = std::find(c.left.begin(), c.left.end(), copy) != c.left.end();
            EXPECT_EQ(stays, file_exists(dir.file(copy) + "/a.txt")) << copy;
            EXPECT_EQ(stays, db_text().find(":" + dir.file(copy) + ":") != std::string::npos) << copy << db_text();
        }
        EXPECT_EQ(c.left.size(), lines(db_text()).size()) << db_text();
        size_t at = said.find("the package fixt is installed in more than one folder (");
        EXPECT_EQ(c.rc != 0, at != std::string::npos) << said;
        if (at != std::string::npos) {
            std::string line = said.substr(at, said.find('\n', at) - at);
            for (const std::string &copy : c.copies)
                EXPECT_NE(std::string::npos, line.find(dir.file(copy))) << line;
            EXPECT_NE(std::string::npos, line.find("nothing is removed")) << line;
        }
    }
}

/* What a record owns on disk: a finished record (or one being removed) its
   list; a stopped install only the entries its renames put in place and
   that are still there, by the staged entry's identity on each line of
   "<list>.placed": never the user's file at a path whose rename was not
   done, nor a path planned and not reached. */
TEST_F(NonRpmTest, AStoppedInstallOwnsOnlyWhatItsRenamesPut)
{
    const std::string t = dir.file("t");
    mkdir(t.c_str(), 0755);
    auto identity = [](const std::string &path) {
        struct stat st;
        EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
        return "?" + std::to_string((unsigned long long)st.st_dev) + ":" +
               std::to_string((unsigned long long)st.st_ino);
    };
    write_file(t + "/placed", "package\n");
    write_file(t + "/.staged", "package\n"); /* killed before its rename */
    write_file(t + "/user", "mine\n");
    write_file(t + "/older", "package\n");
    write_file(t + "/unreached", "mine\n");
    const std::string list = list_of("tool.rpm");
    write_file(list, t + "/placed\n" + t + "/user\n" + t + "/gone\n" + t + "/older\n" + t + "/unreached\n");
    write_file(t + "/mine.conf", "mine\n");
    write_file(nonrpm_placed_path(list), identity(t + "/placed") + " " + t + "/placed\n" + identity(t + "/.staged") +
                                             " " + t + "/user\n" + identity(t + "/.staged") + " " + t + "/gone\n" +
                                             t + "/older\n" + identity(t + "/mine.conf") + " " + t + "/mine.conf\n" +
                                             identity(t + "/unreached") + " " + t + "/unreached");
    const std::vector<std::string> whole = {t + "/placed", t + "/user", t + "/gone", t + "/older", t + "/unreached"};
    const struct {
        const char *unfinished;
        std::vector<std::string> owned;
    } cases[] = {
        {"", whole},
        {"removing", whole},
        {"staging", {}},
        /* a plain line proves nothing (an older run's, or one added by
           hand), nor a line naming a path its list does not, nor a last
           line the run did not end */
        {"placing", {t + "/placed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unfinished);
        nonrpm_notes notes;
        notes.members = 5;
        notes.unfinished = c.unfinished;
        notes.configs.push_back({t + "/user", false, 8, "00"});
        notes.ghosts = {t + "/ghost"};
        ASSERT_TRUE(nonrpm_write_notes(list, notes));
        EXPECT_EQ(c.owned, nonrpm_owned_paths(list));
        std::vector<std::string> paths = whole;
        nonrpm_narrow_to_placed(list, &notes, &paths);
        EXPECT_EQ(c.owned, paths);
        /* a configuration file or %ghost file it does not own is not its */
        EXPECT_EQ(c.owned == whole ? 1u : 0u, notes.configs.size());
        EXPECT_EQ(c.owned == whole ? 1u : 0u, notes.ghosts.size());
    }
}

TEST_F(NonRpmTest, DeleteFilesByList)
{
    struct Case {
        std::string list;
        std::vector<bool> gone; /* a, b */
    } cases[] = {
        {"A;B", {false, true}},
        {";A;B", {true, true}},
        {"A", {false, false}},
    };
    for (const Case &c : cases) {
        std::string a = dir.file("a"), b = dir.file("b");
        write_file(a, "a");
        write_file(b, "b");
        std::string list;
        for (char ch : c.list)
            list += ch == 'A' ? a : ch == 'B' ? b : std::string(1, ch);
        ASSERT_EQ(0, delete_files_by_list(list.c_str()));
        EXPECT_EQ(c.gone[0], !file_exists(a)) << c.list;
        EXPECT_EQ(c.gone[1], !file_exists(b)) << c.list;
    }
    EXPECT_EQ(-1, delete_files_by_list(nullptr));
}

TEST_F(NonRpmTest, OwnUninstallProgramRunsWithItsArgument)
{
    std::string inst = dir.file("inst");
    mkdir(inst.c_str(), 0755);
    write_file(inst + "/remove.sh", "#!/bin/sh\necho \"$1\" > " + dir.file("ran") + "\n", 0755);
    write_file(inst + "/fail.sh", "#!/bin/sh\nexit 3\n", 0755);
    nonrpm_item_t item{};
    item.name = const_cast<char *>("n");
    item.file = const_cast<char *>("n.rpm");
    item.dir = const_cast<char *>(inst.c_str());
    item.coex.run = const_cast<char *>("remove.sh");
    item.coex.options = const_cast<char *>("--all; rm -rf /");
    EXPECT_EQ(0, nonrpm_uninstall_item(s, &item));
    EXPECT_EQ("--all; rm -rf /\n", read_file(dir.file("ran")));
    item.coex.run = const_cast<char *>("fail.sh");
    EXPECT_EQ(-1, nonrpm_uninstall_item(s, &item));
    EXPECT_EQ(-1, nonrpm_uninstall_item(s, nullptr));
    /* a direct removal without its file list touches nothing */
    item.coex.run = nullptr;
    item.list = const_cast<char *>("/nonexistent/list");
    EXPECT_EQ(-1, nonrpm_uninstall_item(s, &item));
    EXPECT_TRUE(file_exists(inst + "/remove.sh"));
}

/* The two ways a record is removed: directly (the uninstall loop) and by
   package name (the uninstall action). Each gives 0 or -1, and why a
   record was kept. */
struct Route {
    const char *name;
    std::function<int(NonRpmTest &, std::string *)> remove;
};

const Route kRoutes[] = {
    {"directly",
     [](NonRpmTest &t, std::string *why) {
         if (nonrpm_get_list(t.s) != 0)
             return -2;
         return nonrpm_remove_recorded(t.s, get_nonrpm_item_by_name(t.s, "pkg.rpm"), false, why);
     }},
    {"by name",
     [](NonRpmTest &t, std::string *why) {
         size_t from = t.log().size();
         int rc = nonrpm_uninstall_attached(t.s, "pkg");
         std::string said = t.log().substr(from);
         size_t at = said.find("is kept in the non-RPM database: ");
         *why = at == std::string::npos ? "" : said.substr(at, said.find('\n', at) - at);
         return rc;
     }},
};

/* A removal touches nothing outside the record's folder, follows no link
   inside it, and counts a path as gone only when it is not there
   (ENOENT): a record it cannot wholly see is kept, untouched, naming the
   path and why. */
TEST_F(NonRpmTest, RemovalStaysInsideItsFolder)
{
    const std::string inst = dir.file("inst"), out = dir.file("outside"), list = list_of("pkg.rpm");
    const std::string line = "<:pkg:pkg.rpm:" + inst + ":" + list + ":>\n", other = "<:o:o.rpm:/o:/o.log:>\n";
    struct Case {
        const char *name;
        std::vector<std::string> listed; /* below inst unless absolute */
        bool removed;
        std::string says; /* why it is kept; for a removal, what must be gone */
    } cases[] = {
        {"absolute path outside", {"sub", "sub/b", "a", out + "/victim"}, false,
         "it lists " + out + "/victim outside its folder " + inst},
        {"climbs out", {"a", "sub/../../outside/victim"}, false, "it lists " + inst + "/sub/../../outside/victim"},
        {"folder of a longer name", {"a", inst + "2/victim"}, false, "it lists " + inst + "2/victim outside"},
        {"through a link", {"a", "link", "link/victim"}, false, inst + "/link/victim (Not a directory)"},
        {"not a folder", {"a", "a/x"}, false, inst + "/a/x (Not a directory)"},
        {"a link goes, not what it points to", {"sub", "sub/b", "a", "link"}, true, "sub/b a link sub"},
        {"folders only", {"", "sub"}, true, "sub"},
    };
    for (const Route &route : kRoutes)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(route.name) + ": " + c.name);
            for (const std::string &folder : {inst, inst + "2", out}) {
                remove_tree_nofollow(folder.c_str());
                ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            }
            ASSERT_EQ(0, mkdir((inst + "/sub").c_str(), 0755));
            write_file(inst + "/a", "a");
            if (std::string(c.name) != "folders only")
                write_file(inst + "/sub/b", "b");
            write_file(out + "/victim", "v");
            write_file(inst + "2/victim", "v");
            ASSERT_EQ(0, symlink(out.c_str(), (inst + "/link").c_str()));
            std::string text;
            for (const std::string &l : c.listed)
                text += (l[0] == '/' ? l : l.empty() ? inst : inst + "/" + l) + "\n";
            write_list(list, text, "pkg", "pkg.rpm", inst);
            write_db(line + other);

            std::string why;
            EXPECT_EQ(c.removed ? 0 : -1, route.remove(*this, &why)) << why << log();
            EXPECT_TRUE(file_exists(out + "/victim"));
            EXPECT_TRUE(file_exists(inst + "2/victim"));
            if (c.removed) {
                EXPECT_EQ(other, db_text());
                EXPECT_FALSE(file_exists(list));
                for (const std::string &gone : rpm_split(c.says, ' '))
                    EXPECT_FALSE(file_exists(inst + "/" + gone)) << gone;
            } else {
                EXPECT_NE(std::string::npos, why.find(c.says)) << why;
                EXPECT_EQ(line + other, db_text());
                EXPECT_TRUE(file_exists(list));
                EXPECT_TRUE(file_exists(inst + "/a")) << "nothing of a kept record is touched";
            }
        }
}

/* The database entry goes before its file list, and the record is marked
   as being removed before its files go: a removal stopped at the database
   step (here its write fails) leaves the entry, marked, with a list that
   can be read, and the next removal finishes it, though its files are
   gone. */
TEST_F(NonRpmTest, EntryNeverOutlivesItsFileList)
{
    const std::string inst = dir.file("inst"), list = list_of("pkg.rpm");
    const std::string line = "<:pkg:pkg.rpm:" + inst + ":" + list + ":>\n",
                      other = "<:o:o.rpm:/o" + std::string(400, 'o') + ":/o.log:>\n";
    for (const Route &route : kRoutes) {
        SCOPED_TRACE(route.name);
        mkdir(inst.c_str(), 0755);
        ASSERT_EQ(0, mkdir((inst + "/sub").c_str(), 0755));
        write_file(inst + "/sub/f", "f");
        write_list(list, inst + "/sub\n" + inst + "/sub/f\n", "pkg", "pkg.rpm", inst);
        write_db(line + other);
        /* no file may grow beyond 300 bytes: the record's notes can be
           written, the database's new copy cannot */
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit small = {300, 300};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &small);
            std::string why;
            _exit(route.remove(*this, &why) == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(file_exists(inst + "/sub/f")) << "the files went before the database step";
        EXPECT_EQ(line + other, db_text());
        ASSERT_TRUE(file_exists(list)) << "an entry whose list is gone";
        EXPECT_NE(std::string::npos, read_file(list + ".notes").find("unfinished removing\n"));

        std::string why;
        EXPECT_EQ(0, route.remove(*this, &why)) << why;
        EXPECT_EQ(other, db_text());
        EXPECT_FALSE(file_exists(list));
        EXPECT_FALSE(file_exists(list + ".notes"));
    }
}

/* The run that holds a database clears what dead runs left only inside
   its folder: a line naming a list in another folder (a copied database)
   leaves that folder as it is, and is damage, which refuses the run
   without changing the database. */
TEST_F(NonRpmTest, ACopiedDatabaseNeverClearsTheOriginal)
{
    const std::string orig = dir.file("orig"), inst = dir.file("inst");
    mkdir(orig.c_str(), 0755);
    mkdir(inst.c_str(), 0755);
    const std::string list = orig + "/.pkg.rpm_010126_000000.log";
    write_list(list, inst + "/a\n", "pkg", "pkg.rpm", inst);
    write_file(list + ".notes", read_file(list + ".notes") + "unfinished staging\n");
    write_file(list + ".part", inst + "/a\n");
    const std::string line = "<:pkg:pkg.rpm:" + inst + ":" + list + ":>\n";
    write_db(line);
    /* reading the records (as a run on the other route reads them for its
       conflicting software) changes nothing; a run on this route holds the
       database before it reads it, and clears */
    ASSERT_EQ(0, nonrpm_get_list(s));
    EXPECT_EQ("", nonrpm_db_refusal(s));
    EXPECT_TRUE(file_exists(list + ".part"));
    env_set_string(s, "INSTALL_MODE", "NONRPM");
    ASSERT_EQ(0, nonrpm_get_list(s));
    EXPECT_TRUE(file_exists(list + ".part"));
    EXPECT_TRUE(file_exists(list + ".notes"));
    EXPECT_NE(std::string::npos, nonrpm_db_refusal(s).find("which is not in the database folder " + db))
        << nonrpm_db_refusal(s);
    EXPECT_NE(std::string::npos, nonrpm_db_refusal(s).find("--RASK_MODE=repair")) << nonrpm_db_refusal(s);
    EXPECT_EQ(-1, nonrpm_write_db(s));
    EXPECT_EQ(line, db_text());
}

/* Killed in the middle of rewrites, the database is the old file or the new
   one, whole. */
TEST_F(NonRpmTest, DatabaseSurvivesAnInterrupt)
{
    std::string base;
    const int kLines = 60000;
    for (int i = 0; i < kLines; ++i)
        base += "<:pkg" + std::to_string(i) + ":pkg" + std::to_string(i) + ".rpm:/opt/p/" + std::to_string(i) +
                ":/opt/korva/.pkg" + std::to_string(i) + ".log:>\n";
    write_db(base);
    for (int round = 0; round < 6; ++round) {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            execl(helper_path("nonrpm_db_rewriter").c_str(), "nonrpm_db_rewriter", db.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        char buf[6];
        ASSERT_EQ(6, read(out[0], buf, 6));
        close(out[0]);
        usleep(20000 + round * 37000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the rewriter stopped by itself";
        /* a kill between the add and the removal leaves the extra line, and
           the next round adds another before removing: whole lines only */
        const std::string extra = "<:extra:extra-1.0-1.noarch.rpm:/opt/extra:/opt/korva/.extra.log:>\n";
        std::string text = db_text();
        bool whole = text.compare(0, base.size(), base) == 0 && (text.size() - base.size()) % extra.size() == 0;
        for (size_t at = base.size(); whole && at < text.size(); at += extra.size())
            whole = text.compare(at, extra.size(), extra) == 0;
        EXPECT_TRUE(whole) << "round " << round << ": " << text.size() << " bytes";
    }
}

} // namespace
