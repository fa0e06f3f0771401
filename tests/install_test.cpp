/* Component files installed, repaired and removed from a package built with
   the packaging mode. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions.h"
#include "db.h"
#include "install.h"
#include "package.h"
#include "rpm_fixture.h"
#include "session_fixture.h"
#include "store.h"

namespace {

using testutil::file_exists;
using testutil::PackageFile;
using testutil::read_file;
using testutil::write_file;

// `component_need_to_install` compares ';'-separated lists. It gives 1 on a shared name, or when
// the pattern is exactly upper-case ALL. A name containing _internal_ never matches, not even
// itself, and "ALL" inside a longer pattern is no wildcard. Empty elements are skipped, case
// matters, and a null on either side gives 0.
TEST(ComponentTest, Table)
{
    const struct {
        const char *components;
        const char *pattern;
        int want;
    } cases[] = {
        {"core", "ALL", 1},
        {"core;_internal_", "ALL", 0},
        {"my_internal_stuff", "my_internal_stuff", 0},
        {"core", "all", 0},
        {"all", "all", 1},
        {"b;c", "a;b", 1},
        {"b;c", "a;ALL", 0},
        {"c", "a;b", 0},
        {";a", "a", 1},
        {"a", ";a;b", 1},
        {"x;;y", "", 0},
        {"", ";;", 0},
        {"Core", "core", 0},
        {nullptr, "ALL", 0},
        {"core", nullptr, 0},
    };
    // Null arguments are printed as (null), since streaming a null char pointer into the failure
    // message would be undefined.
    for (const auto &c : cases)
        EXPECT_EQ(c.want, component_need_to_install(c.components, c.pattern))
            << (c.components ? c.components : "(null)") << " / " << (c.pattern ? c.pattern : "(null)");
}

// Installs into `inst` under the test's folder; SetUp points installdir there before any test
// runs.
struct Install : testutil::SessionTest {
    std::string inst = dir.file("inst");

    void SetUp() override
    {
        SessionTest::SetUp();
        s->db.num = -1;
        env_set_string(s, "installdir", inst.c_str());
    }
    void TearDown() override
    {
        // Database and store are released before the base TearDown, while the session they belong
        // to still exists.
        db_release(&s->db);
        store_free(&s->cab);
        SessionTest::TearDown();
    }
    void load(const std::vector<PackageFile> &files)
    {
        // `make_store` writes the entries into a store file. `store_read_header` loads its header
        // into s->cab, which the install functions walk.
        std::string store = testutil::make_store(dir.path(), files);
        ASSERT_EQ(0, store_read_header(s, &s->cab, store.c_str()));
    }
    /* Records this installation in a new database and marks it as this
       product, as a plug-in does before a repair or an uninstall. */
    void record()
    {
        env_set_string(s, "DB_LOCATION", dir.file("products.db").c_str());
        ASSERT_EQ(0, db_create(s));
        // The asserts expect `db_init` to return 1 on the freshly created database and 0 once a
        // bundle has been written and the file reopened.
        ASSERT_EQ(1, db_init(s));
        ASSERT_EQ(0, db_update_product_bundle(s));
        ASSERT_EQ(0, db_close(s));
        ASSERT_EQ(0, db_init(s));
        // After reopening, num 1 means the bundle written by `db_update_product_bundle` sits at
        // index 1, the slot every later test inspects.
        ASSERT_EQ(1, s->db.num);
        // This flag is set only in memory, after the reload, so the following repair or uninstall
        // treats bundle 1 as this product.
        s->db.bundles[1].same_product = 1;
    }
    std::string at(const std::string &rel) { return inst + "/" + rel; }
    /* The paths of INSTALLED_FILES, which begins with ';', in store order
       sorted away. */
    std::vector<std::string> installed()
    {
        std::string text = get("INSTALLED_FILES");
        EXPECT_TRUE(text.empty() || text[0] == ';') << text;
        std::vector<std::string> out;
        // Parsing starts after the leading ';'. For ";a;b": from=1 gives "a", from=3 gives "b"
        // with semi npos, then from=5 exceeds size 4 and ends the loop. An empty text yields no
        // paths.
        for (size_t from = 1; from <= text.size();) {
            size_t semi = text.find(';', from);
            out.push_back(text.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
            from = semi == std::string::npos ? text.size() + 1 : semi + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> paths(std::vector<std::string> rels)
    {
        // Relative names are joined to inst; absolute ones, such as inst itself for a package
        // payload, are kept as given.
        for (auto &r : rels)
            r = r[0] == '/' ? r : at(r);
        std::sort(rels.begin(), rels.end());
        return rels;
    }
};

// Positional fields: name, content, components, then optionally destination and mode. An "N/A"
// entry's content is a link target. setup.ini belongs to _internal_ and is never installed.
const std::vector<PackageFile> kSuite = {
    {"core/readme", "read me\n", "core"},
    {"docs/manual", "the manual\n", "docs", "${installdir}/docs/manual.txt", "600"},
    {"shared/common", "shared by both\n", "core;docs"},
    {"N/A", "../core/readme", "core", "${installdir}/links/readme"},
    {"setup.ini", "internal data\n", "_internal_"},
};

TEST_F(Install, InstallsTheChosenComponentsAndRecordsThem)
{
    load(kSuite);
    // Only docs is chosen, yet shared/common installs too because its component list includes
    // docs.
    env_set_string(s, "COMPONENTS", "docs");
    ASSERT_EQ(0, install_components(s));
    EXPECT_EQ(paths({"docs/manual.txt", "shared/common"}), installed());
    EXPECT_EQ(";docs", get("DB_COMPONENTS"));
    // With LAYER unset the layer is recorded as 0; the second walk sets LAYER 2 and records
    // core:2.
    EXPECT_EQ(";docs:0", get("DB_LAYER_COMPONENTS"));
    EXPECT_EQ("the manual\n", read_file(at("docs/manual.txt")));
    struct stat st;
    ASSERT_EQ(0, stat(at("docs/manual.txt").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_FALSE(file_exists(at("core/readme")));
    EXPECT_FALSE(file_exists(at("setup.ini")));

    /* the entry of two components is whole for the next walk */
    env_set_string(s, "COMPONENTS", "core");
    env_set_string(s, "LAYER", "2");
    // The second walk appends core to the recorded components, but INSTALLED_FILES lists only this
    // walk's files, shared/common among them again.
    ASSERT_EQ(0, install_components(s));
    EXPECT_EQ(paths({"core/readme", "shared/common", "links/readme"}), installed());
    EXPECT_EQ(";docs;core", get("DB_COMPONENTS"));
    EXPECT_EQ(";docs:0;core:2", get("DB_LAYER_COMPONENTS"));
    char target[256] = "";
    // `readlink` does not terminate the string. The zeroed buffer and the size minus one leave a
    // NUL after the target.
    ASSERT_GT(readlink(at("links/readme").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("../core/readme", target);
    EXPECT_EQ("read me\n", read_file(at("links/readme")));

    /* "ALL" records every component of an entry, once */
    env_set_string(s, "COMPONENTS", "ALL");
    // Recorded components are cleared so the check sees only what ALL adds. Their order follows
    // the entries, so both orders are accepted.
    env_set_string(s, "DB_COMPONENTS", "");
    env_set_string(s, "DB_LAYER_COMPONENTS", "");
    ASSERT_EQ(0, install_components(s));
    std::string components = get("DB_COMPONENTS");
    EXPECT_TRUE(components == ";core;docs" || components == ";docs;core") << components;
    EXPECT_EQ(4u, installed().size());
}

TEST_F(Install, WithoutComponentsEverythingButTheInstallersOwn)
{
    load(kSuite);
    ASSERT_EQ(0, install_components(s));
    // With COMPONENTS unset, `install_components` stores ALL in it.
    EXPECT_EQ("ALL", get("COMPONENTS"));
    for (const char *rel : {"core/readme", "docs/manual.txt", "shared/common", "links/readme"})
        EXPECT_TRUE(file_exists(at(rel))) << rel;
    EXPECT_FALSE(file_exists(at("setup.ini")));

    /* the space they take, and the entry count */
    env_set_string(s, "COMPONENTS", "docs");
    EXPECT_EQ(0, compute_required_space(s));
    // Space for docs sums the docs entries: "the manual\n" is 11 bytes and "shared by both\n" 15,
    // giving "26". The link and core/readme do not count.
    EXPECT_EQ(std::to_string(strlen("the manual\n") + strlen("shared by both\n")), get("COMPOENNTS_SIZE"));
    EXPECT_EQ(s->cab.num, install_get_files_number(s));
}

TEST_F(Install, RepairRestoresDeletedAndCorruptedFilesOnly)
{
    load(kSuite);
    env_set_string(s, "COMPONENTS", "core;docs");
    ASSERT_EQ(0, install_components(s));
    record();
    // A null session is rejected with -1.
    EXPECT_EQ(-1, repair_components(nullptr));

    // Three kinds of damage: a deleted file, a changed byte, a deleted link. shared/common stays
    // intact.
    unlink(at("core/readme").c_str());
    write_file(at("docs/manual.txt"), "the manuaL\n");
    unlink(at("links/readme").c_str());
    struct stat before;
    ASSERT_EQ(0, stat(at("shared/common").c_str(), &before));
    // Repair takes the folder from the database record, not from this property, which it sets back
    // to inst.
    env_set_string(s, "installdir", "/somewhere/else");
    ASSERT_EQ(0, repair_components(s));
    EXPECT_EQ(inst, get("installdir"));
    EXPECT_EQ("read me\n", read_file(at("core/readme")));
    EXPECT_EQ("the manual\n", read_file(at("docs/manual.txt")));
    EXPECT_EQ("read me\n", read_file(at("links/readme")));
    struct stat after;
    ASSERT_EQ(0, stat(at("shared/common").c_str(), &after));
    // The same inode shows the intact file was compared and left alone, not rewritten.
    EXPECT_EQ(before.st_ino, after.st_ino);
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("repair_components: file " + at("docs/manual.txt") + " has wrong cksum"));
    EXPECT_NE(std::string::npos, text.find("repair_components: " + at("shared/common") +
                                           " has not been corrupted, repairing declined"));

    /* a file that can no longer be written is reported */
    unlink(at("core/readme").c_str());
    // A non-empty directory now occupies core/readme's path, so restoring the file cannot succeed.
    mkdir(at("core/readme").c_str(), 0755);
    write_file(at("core/readme/keep"), "");
    EXPECT_EQ(-1, repair_components(s));
}

TEST_F(Install, UninstallRemovesWhatWasRecorded)
{
    load(kSuite);
    // Before anything is recorded, both the uninstall and the folder lookup fail.
    EXPECT_EQ(-1, uninstall_components(s));
    EXPECT_EQ(-1, detect_installdir(s));
    ASSERT_EQ(0, install_components(s));
    record();
    write_file(dir.file("outside"), "not ours");
    env_set_string(s, "installdir", "/elsewhere");
    // `detect_installdir` replaces the wrong property with the folder from the record.
    ASSERT_EQ(0, detect_installdir(s));
    EXPECT_EQ(inst, get("installdir"));
    ASSERT_EQ(0, uninstall_components(s));
    // The whole folder goes, while a file beside it in the test directory stays.
    EXPECT_FALSE(file_exists(inst));
    EXPECT_TRUE(file_exists(dir.file("outside")));
    // In memory the bundle becomes EMPTY and is marked CHANGED. Closing and reopening shows EMPTY
    // was written to the database.
    EXPECT_EQ(DB_BUNDLE_EMPTY, s->db.bundles[1].type);
    EXPECT_EQ(DB_BUNDLE_CHANGED, s->db.bundles[1].state);
    ASSERT_EQ(0, db_close(s));
    ASSERT_EQ(0, db_init(s));
    EXPECT_EQ(DB_BUNDLE_EMPTY, s->db.bundles[1].type);
}

TEST_F(Install, UninstallThatLeavesFilesKeepsTheRecord)
{
    load(kSuite);
    ASSERT_EQ(0, install_components(s));
    record();
    /* a file its remover may not unlink: immutable for root, in a folder
       without write permission for anyone else */
    std::string stuck = at("docs/manual.txt");
    // Root ignores permission bits, so root needs an immutable file. Where chattr fails, e.g. on a
    // file system without that attribute, the test is skipped.
    bool root = getuid() == 0;
    if (root && testutil::run({"/usr/bin/chattr", "+i", stuck}).status != 0)
        GTEST_SKIP() << "no immutable files here";
    // A non-root user cannot unlink entries of a folder without write permission.
    if (!root)
        chmod(at("docs").c_str(), 0555);
    EXPECT_EQ(-1, uninstall_components(s));
    // The file is made removable again before the checks, so the test's folder can be deleted
    // afterwards.
    if (root)
        testutil::run({"/usr/bin/chattr", "-i", stuck});
    else
        chmod(at("docs").c_str(), 0755);
    EXPECT_TRUE(file_exists(stuck));
    // Removal goes on past the stuck file; core/readme is gone.
    EXPECT_FALSE(file_exists(at("core/readme")));
    // Because a file stayed, the bundle keeps its PRODUCT type and the failure is logged by path.
    EXPECT_EQ(DB_BUNDLE_PRODUCT, s->db.bundles[1].type);
    EXPECT_NE(std::string::npos, log().find(stuck + " could not be removed"));
}

TEST_F(Install, UnwritableDestinationFailsAndIsNotRecorded)
{
    load(kSuite);
    mkdir(inst.c_str(), 0755);
    mkdir(at("core").c_str(), 0755);
    // A non-empty directory takes the place where the file core/readme must be written.
    mkdir(at("core/readme").c_str(), 0755);
    write_file(at("core/readme/in-the-way"), "");
    env_set_string(s, "COMPONENTS", "core");
    EXPECT_EQ(-1, install_components(s));
    // The other core entries are still installed and recorded; only the blocked one is missing.
    EXPECT_EQ(paths({"shared/common", "links/readme"}), installed());
    EXPECT_NE(std::string::npos, log().find("install_item: " + at("core/readme") + " was not written"));
    // The loop runs to num inclusive because items are indexed 0..num. `install_item` returns null
    // for the entry it cannot write.
    for (int i = 0; i <= s->cab.num; ++i) {
        if (s->cab.items[i].name && strcmp(s->cab.items[i].name, "core/readme") == 0) {
            EXPECT_EQ(nullptr, install_item(s, &s->cab.items[i]));
        }
    }
}

/* An install stopped while it writes a file that replaces an installed one
   leaves the old content or the new, never a part: killed by a signal in the
   middle of the write (the file-size limit raises one), or failing there
   with the signal ignored. A new file whose write fails is not left under
   its name. */
TEST_F(Install, InterruptedReplaceLeavesOldOrNewNeverHalf)
{
    // Each file is 256 KiB, four times the 64 KiB size limit set in the child, so every write
    // crosses the limit.
    const std::string fresh(256 << 10, 'n');
    load({{"big", fresh, "core"}, {"second", fresh, "core"}});
    const std::string old = "old content\n";
    const struct {
        bool ignore;      /* the signal ignored: the write fails instead */
        int want_status;  /* of the child: 128 + signal when killed */
    } cases[] = {{false, 128 + SIGXFSZ}, {true, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ignore ? "signal ignored" : "killed");
        // Each case starts from a folder holding only the old "big".
        testutil::run({"/bin/rm", "-rf", inst});
        mkdir(inst.c_str(), 0755);
        write_file(at("big"), old);
        env_set_string(s, "COMPONENTS", "core");
        // Forking keeps the size limit and the signal setting in the child; the test process
        // itself stays unlimited.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit limit = {64 << 10, 64 << 10};
            if (c.ignore)
                signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
            // `_exit` ends the child without running the test process's exit handlers or flushing
            // its copied stdio buffers.
            _exit(install_components(s) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_EQ(c.want_status, WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
        EXPECT_EQ(old, read_file(at("big")));
        if (c.ignore) {
            /* nothing half-written is left: no new file, no temporary one */
            EXPECT_FALSE(file_exists(at("second")));
            // `ls -A` listing only "big" shows that neither "second" nor any temporary file was
            // left.
            EXPECT_EQ("big\n", testutil::run({"/bin/ls", "-A", inst}).out);
        }
    }
    // Without limits, the same install replaces "big" and writes "second" in full.
    ASSERT_EQ(0, install_components(s));
    EXPECT_EQ(fresh, read_file(at("big")));
    EXPECT_EQ(fresh, read_file(at("second")));
}

TEST_F(Install, NothingIsWrittenOutsideTheInstallationFolder)
{
    std::string outside = dir.file("outside");
    mkdir(outside.c_str(), 0755);
    // Entries in order: escape by "..", an absolute path outside, a link placed outside, a link
    // sub pointing outside, a file written through sub, and a proper file d.
    load({
        {"a", "a\n", "evil", "${installdir}/../escaped"},
        {"b", "b\n", "evil", outside + "/absolute"},
        {"N/A", "x", "evil", "${installdir}/../link-outside"},
        {"N/A", outside, "linked", "${installdir}/sub"},
        {"c", "c\n", "through", "${installdir}/sub/through-link"},
        {"d", "d\n", "evil", "${installdir}/d"},
    });
    env_set_string(s, "COMPONENTS", "evil");
    // The walk fails, yet d is installed and recorded; refused entries do not stop the others.
    EXPECT_EQ(-1, install_components(s));
    EXPECT_EQ(paths({"d"}), installed());
    EXPECT_EQ("d\n", read_file(at("d")));
    /* a link of the package that points out is made, but never written through */
    env_set_string(s, "COMPONENTS", "linked");
    // The link sub itself lies inside inst, so making it succeeds.
    ASSERT_EQ(0, install_components(s));
    env_set_string(s, "COMPONENTS", "through");
    // Writing through sub would land in `outside`, so the walk fails and `outside` stays empty.
    EXPECT_EQ(-1, install_components(s));
    EXPECT_EQ("", get("INSTALLED_FILES"));
    EXPECT_EQ("", testutil::run({"/bin/ls", "-A", outside}).out);
    EXPECT_FALSE(file_exists(dir.file("escaped")));
    EXPECT_FALSE(file_exists(dir.file("link-outside")));
}

TEST_F(Install, ArchivesUnpackBelowTheFolderAndNeverLeaveIt)
{
    std::string good = dir.file("good.tar.gz"), evil = dir.file("evil.tar.gz");
    // Python's tarfile builds two archives: a good one with lib/, lib/one and two, and an evil one
    // with ok and ../../escaped-by-tar.
    std::string script =
        "import io, tarfile, sys\n"
        "def make(path, names):\n"
        "    with tarfile.open(path, 'w:gz') as t:\n"
        "        for n in names:\n"
        "            if n.endswith('/'):\n"
        "                info = tarfile.TarInfo(n); info.type = tarfile.DIRTYPE; t.addfile(info); continue\n"
        "            data = ('content of ' + n).encode()\n"
        "            info = tarfile.TarInfo(n); info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
        "make(sys.argv[1], ['lib/', 'lib/one', 'two'])\n"
        "make(sys.argv[2], ['ok', '../../escaped-by-tar'])\n";
    ASSERT_EQ(0, testutil::run({"/usr/bin/python3", "-c", script, good, evil}).status);
    load({{"plain", "p\n", "core"}});
    // Attached archives become components named by their file names.
    ASSERT_GE(store_attach_archive(s, good.c_str(), RASK_KIND_TGZ), 0);
    ASSERT_GE(store_attach_archive(s, evil.c_str(), RASK_KIND_TGZ), 0);
    env_set_string(s, "COMPONENTS", "good.tar.gz");
    ASSERT_EQ(0, install_components(s));
    EXPECT_EQ("content of lib/one", read_file(at("lib/one")));
    // For an archive, INSTALLED_FILES records the folder itself rather than each member.
    EXPECT_EQ(";" + inst, get("INSTALLED_FILES"));
    EXPECT_EQ(";good.tar.gz", get("DB_COMPONENTS"));

    env_set_string(s, "COMPONENTS", "evil.tar.gz");
    EXPECT_EQ(-1, install_components(s));
    EXPECT_EQ("", get("INSTALLED_FILES"));
    EXPECT_FALSE(file_exists(dir.file("escaped-by-tar")));
    // From inst = dir/inst, "../../escaped-by-tar" would resolve to the parent of dir, so both
    // that level and dir itself are checked.
    EXPECT_FALSE(file_exists(dir.path() + "/../escaped-by-tar"));
}

TEST_F(Install, PackagesGoToTheProviderThatInstallModeNames)
{
    load({{"plain", "p\n", "core"}});
    std::string rpm = dir.file("missing-1.0-1.noarch.rpm");
    ASSERT_GE(store_attach_archive(s, rpm.c_str(), RASK_KIND_RPM), 0);
    env_set_string(s, "COMPONENTS", "missing-1.0-1.noarch.rpm");
    const struct {
        const char *mode;
        const char *provider;
    } cases[] = {{"nonrpm", "rpm_install_item"}, {"NONRPM", "nonrpm_install_item"}};
    for (const auto &c : cases) {
        env_set_string(s, "INSTALL_MODE", c.mode);
        EXPECT_EQ(-1, install_components(s)) << c.mode;
        EXPECT_EQ("", get("INSTALLED_FILES")) << c.mode;
        std::string text = log();
        EXPECT_NE(std::string::npos, text.find(std::string("install_item: install_mode = ") + c.mode));
        EXPECT_NE(std::string::npos, text.find(c.provider)) << c.mode;
    }
}

TEST_F(Install, PackagePayloadWithoutRpmAndItsRemoval)
{
    testutil::RpmWorld world;
    testutil::RpmSpec spec;
    spec.files = {{"/opt/fixt/bin/tool", "#!/bin/sh\necho tool\n", 0755}, {"/opt/fixt/share/doc", "doc\n"}};
    // The built files lie under /opt/fixt and are expected at the same relative paths under inst,
    // e.g. inst/bin/tool.
    std::string rpm = world.build(spec);
    load({{"plain", "p\n", "core"}});
    ASSERT_GE(store_attach_archive(s, rpm.c_str(), RASK_KIND_RPM), 0);
    env_set_string(s, "nonrpm_db_dir", dir.file("nonrpm").c_str());
    env_set_string(s, "INSTALL_MODE", "NONRPM");
    env_set_string(s, "COMPONENTS", rpm.substr(rpm.rfind('/') + 1).c_str());
    ASSERT_EQ(0, install_components(s));
    EXPECT_EQ("doc\n", read_file(at("share/doc")));
    struct stat st;
    ASSERT_EQ(0, stat(at("bin/tool").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    // For a package payload, INSTALLED_FILES records only the folder.
    EXPECT_EQ(paths({inst}), installed());
    EXPECT_EQ("fixt", get("ATTACHED_NONRPMS"));
    // "plain" belongs to core, which COMPONENTS does not name, so it is not installed.
    EXPECT_FALSE(file_exists(at("plain")));

    record();
    ASSERT_EQ(0, uninstall_components(s));
    EXPECT_FALSE(file_exists(at("bin/tool")));
    EXPECT_FALSE(file_exists(at("share/doc")));
    EXPECT_EQ(DB_BUNDLE_EMPTY, s->db.bundles[1].type);
}

TEST_F(Install, PackageThroughRpmAndItsRemoval)
{
    testutil::RpmWorld world;
    testutil::RpmSpec spec;
    spec.name = "viarpm";
    spec.files = {{"/opt/fixt/lib/data", "data\n"}};
    std::string rpm = world.build(spec);
    load({{"plain", "p\n", "core"}});
    ASSERT_GE(store_attach_archive(s, rpm.c_str(), RASK_KIND_RPM), 0);
    env_set_string(s, "COMPONENTS", rpm.substr(rpm.rfind('/') + 1).c_str());
    ASSERT_EQ(0, install_components(s));
    EXPECT_EQ("data\n", read_file(at("lib/data")));
    // The query against `world`'s database shows the package was registered there; ATTACHED_RPMS
    // holds "viarpm-1.0-1".
    EXPECT_EQ(0, world.rpm({"-q", "viarpm"}).status);
    EXPECT_EQ("viarpm-1.0-1", get("ATTACHED_RPMS"));

    record();
    ASSERT_EQ(0, uninstall_components(s));
    EXPECT_FALSE(file_exists(at("lib/data")));
    // After the uninstall the query fails: the package was removed from that database too.
    EXPECT_NE(0, world.rpm({"-q", "viarpm"}).status);
}

TEST_F(Install, SmallerFunctions)
{
    // A null component is rejected. Adding "core" twice records it once, with layer 0.
    EXPECT_EQ(-1, install_update_props(s, nullptr));
    ASSERT_EQ(0, install_update_props(s, "core"));
    ASSERT_EQ(0, install_update_props(s, "core"));
    EXPECT_EQ(";core", get("DB_COMPONENTS"));
    EXPECT_EQ(";core:0", get("DB_LAYER_COMPONENTS"));

    // Without ENGINE_BINARY the call fails. Once it is set, the file is deleted, and a second call
    // fails because it is gone.
    EXPECT_EQ(-1, delete_itself(s));
    write_file(dir.file("engine"), "x");
    env_set_string(s, "ENGINE_BINARY", dir.file("engine").c_str());
    EXPECT_EQ(0, delete_itself(s));
    EXPECT_FALSE(file_exists(dir.file("engine")));
    EXPECT_EQ(-1, delete_itself(s));

    bundle_t bundle;
    // A freshly initialised bundle of type PRODUCT: its folder cannot be cleaned, but
    // `uninstall_product` succeeds and empties it.
    ASSERT_EQ(0, db_bundle_init(&bundle));
    bundle.type = DB_BUNDLE_PRODUCT;
    EXPECT_EQ(-1, cleanup_installdir(s, &bundle));
    EXPECT_EQ(0, uninstall_product(s, &bundle));
    EXPECT_EQ(DB_BUNDLE_EMPTY, bundle.type);
    // The bundle's entries are released here, since the bundle is a local that nothing else frees.
    xml_free(&bundle.entries);
}

TEST_F(Install, ActionsAreRegistered)
{
    ASSERT_EQ(0, actions_init(s));
    for (const char *name : {"install", "repair", "uninstall", "database_update"})
        EXPECT_EQ(0, actions_is_valid(s, name)) << name;
    // Registered names and the array are freed by the test, up to num inclusive.
    for (int i = 0; i <= s->actions.num; ++i)
        free(const_cast<char *>(s->actions.p[i].name));
    free(s->actions.p);
}

} // namespace
