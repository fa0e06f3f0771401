/* The package signature check with a real verification: a stand-in utility
   of the tests' own imports the public key into a private rpm database and
   checks the package with rpmkeys; the fixture packages are built and signed
   here with a throw-away gpg key. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "product_fixture.h"
#include "signing.h"
#include "testutil.h"

using testutil::read_file;
using testutil::run;
using testutil::RunOptions;
using testutil::TempDir;
using testutil::write_file;

namespace {

/* Verifies like the real utility: --rpm PACKAGE --public-key KEY; 0 only
   for a package signed by the key. */
const char *kStandIn = R"(#!/bin/sh
set -u
pkg= key=
while [ $# -gt 0 ]; do
  case "$1" in
    --rpm) pkg=$2; shift 2 ;;
    --public-key) key=$2; shift 2 ;;
    *) exit 64 ;;
  esac
done
[ -n "$pkg" ] && [ -n "$key" ] || exit 64
db=$(mktemp -d) || exit 70
trap 'rm -rf "$db"' EXIT
export HOME="$db"
rpmkeys --dbpath "$db" --import "$key" >/dev/null 2>&1 || exit 2
out=$(rpmkeys --dbpath "$db" -K "$pkg" 2>&1) || exit 1
case "$out" in *"signatures OK"*) exit 0 ;; *) exit 1 ;; esac
)";

/* Packages and keys made once for the whole suite. */
struct Fixture {
    // Owns every fixture file. As a member it is destroyed only after the destructor body has run,
    // so the gpg agents are stopped while their folders still exist.
    TempDir dir;
    // Absolute paths of the four packages and the two exported public keys, all set by the
    // constructor.
    std::string good, unsigned_pkg, other, corrupt, key, other_key;

    std::string path(const std::string &name) const { return dir.file(name); }

    // Runs script with /bin/sh -ec in the fixture folder. HOME points at home so the rpm tools
    // read the .rpmmacros written there, and GNUPGHOME picks the key folder. A nonzero status
    // throws with the script and its output, so a failing step fails the suite instead of leaving
    // half-made packages.
    void sh(const std::string &script, const std::string &gnupg)
    {
        RunOptions o;
        o.cwd = dir.path();
        o.env = {{"HOME", dir.file("home")}, {"GNUPGHOME", gnupg}};
        auto r = run({"/bin/sh", "-ec", script}, o);
        if (r.status != 0)
            throw std::runtime_error("fixture step failed: " + script + "\n" + r.out + r.err);
    }

    /* A key in its own GNUPGHOME; exported to key_file. */
    void make_key(const std::string &home, const std::string &uid, const std::string &key_file)
    {
        mkdir(home.c_str(), 0700);
        // An empty passphrase through the loopback pinentry lets key generation run without a
        // prompt. The export then writes the public part of the one key in that home, armored.
        sh("gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key '" + uid +
               "' rsa2048 sign never >/dev/null 2>&1; gpg --armor --export > '" + key_file + "'",
           home);
    }

    void sign(const std::string &package, const std::string &gnupg, const std::string &uid)
    {
        // Rewritten for each signing so %_gpg_name names the key for this call. The same topdir
        // and dbpath as the constructor keep rpm pointed at the fixture folders.
        write_file(dir.file("home/.rpmmacros"), "%_topdir " + dir.file("home/rpmbuild") + "\n%_dbpath " +
                                                    dir.file("rpmdb") + "\n%_gpg_name " + uid + "\n%__gpg /usr/bin/gpg\n");
        sh("rpmsign --addsign '" + package + "' >/dev/null 2>&1", gnupg);
    }

    /* the agents gpg started for the two key folders go with them */
    ~Fixture()
    {
        // Each key home needs its own gpgconf call, since the GNUPGHOME given selects which agent
        // is stopped. The results are not checked.
        for (const char *home : {"gnupg", "gnupg-other"}) {
            RunOptions o;
            o.env = {{"GNUPGHOME", dir.file(home)}};
            run({"/usr/bin/gpgconf", "--kill", "all"}, o);
        }
    }

    // Order matters: keys first, then one build, then the copies, and the damaged package last,
    // made from the signed good one.
    Fixture()
    {
        mkdir(dir.file("home").c_str(), 0700);
        mkdir(dir.file("rpmdb").c_str(), 0700);
        const std::string uid = "Rask Test <test@example.invalid>";
        const std::string other_uid = "Other Test <other@example.invalid>";
        key = dir.file("key.asc");
        other_key = dir.file("other.asc");
        make_key(dir.file("gnupg"), uid, key);
        make_key(dir.file("gnupg-other"), other_uid, other_key);
        // Macros without a signing name are enough for rpmbuild.
        write_file(dir.file("home/.rpmmacros"),
                   "%_topdir " + dir.file("home/rpmbuild") + "\n%_dbpath " + dir.file("rpmdb") + "\n");
        write_file(dir.file("sig.spec"), "Name: sigtest\nVersion: 1.0\nRelease: 1\nSummary: fixture\nLicense: none\n"
                                         "BuildArch: noarch\n%description\nfixture\n%install\n"
                                         "mkdir -p %{buildroot}/opt/sigtest\necho hi > %{buildroot}/opt/sigtest/hi\n"
                                         "%files\n/opt/sigtest/hi\n");
        // One build copied three times, so the unsigned, good and other packages share the same
        // payload and differ only in their signatures.
        sh("rpmbuild -bb --quiet sig.spec >/dev/null 2>&1; cp home/rpmbuild/RPMS/noarch/sigtest-1.0-1.noarch.rpm "
           "unsigned.rpm; cp unsigned.rpm good.rpm; cp unsigned.rpm other.rpm",
           dir.file("gnupg"));
        unsigned_pkg = dir.file("unsigned.rpm");
        good = dir.file("good.rpm");
        other = dir.file("other.rpm");
        corrupt = dir.file("corrupt.rpm");
        // Only good and other are signed, each by its own key and home. unsigned.rpm keeps no
        // signature.
        sign(good, dir.file("gnupg"), uid);
        sign(other, dir.file("gnupg-other"), other_uid);
        /* one byte of the payload changed after signing */
        std::string bytes = read_file(good);
        // Ten bytes before the end. XOR with a nonzero mask always changes that byte, whatever it
        // held.
        bytes[bytes.size() - 10] ^= 0x55;
        write_file(corrupt, bytes);
    }
};

/* Made at first use, for every test of the program; released (with the
   gpg agents) before the program ends. */
Fixture *g_fixture = nullptr;
// Built by the first SetUpTestSuite of either suite, then shared. If the constructor throws,
// g_fixture stays null and a later suite tries again.
void need_fixture()
{
    if (!g_fixture)
        g_fixture = new Fixture();
}
// Registered with gtest so TearDown runs once after all tests; deleting the fixture also stops the
// agents.
struct FixtureRelease : ::testing::Environment {
    void TearDown() override
    {
        delete g_fixture;
        g_fixture = nullptr;
    }
};
::testing::Environment *const g_release = ::testing::AddGlobalTestEnvironment(new FixtureRelease);

// Picks the session property that names the utility for this machine: one name for x86_64, the
// other for every other machine.
std::string machine_property()
{
    struct utsname u;
    uname(&u);
    return std::string(u.machine) == "x86_64" ? "SIGNING_KORVA64" : "SIGNING_KA32";
}

// Each test gets a fresh session with the utility script written into its folder, the machine
// property pointing at it, the good key as signature, and the three result fields emptied.
struct Signing : testutil::SessionTest {
    static void SetUpTestSuite() { need_fixture(); }
    // dir belongs to the SessionTest base, which is built before this member is initialized.
    std::string utility = dir.file("verify");
    void SetUp() override
    {
        SessionTest::SetUp();
        write_file(utility, kStandIn, 0755);
        env_set_string(s, machine_property().c_str(), utility.c_str());
        env_set_string(s, "signature", g_fixture->key.c_str());
        // Results are appended as ;value pieces, so they start empty; one failed check then reads
        // exactly ";1".
        for (const char *name : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"})
            env_set_string(s, name, "");
    }
    // Turns each path into a package record. An empty path gives a record whose first member is
    // false, the record without its file. Returns the validator's result.
    int check(const std::vector<std::string> &paths)
    {
        std::vector<signing_package> packages;
        for (const std::string &p : paths)
            packages.push_back({!p.empty(), p});
        return signing_validate_packages(s, packages);
    }
};

TEST_F(Signing, RealChecksOfEachPackage)
{
    const Fixture &f = *g_fixture;
    struct Case {
        const char *what;
        std::string package;
        int result;
    } cases[] = {
        {"signed by the key", f.good, 0},
        {"not signed", f.unsigned_pkg, 1},
        {"signed by another key", f.other, 1},
        {"changed after signing", f.corrupt, 1},
        {"a record without its package file", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fields accumulate across calls, so they are emptied before each case.
        for (const char *name : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"})
            env_set_string(s, name, "");
        EXPECT_EQ(c.result, check({c.package}));
        if (c.result == 0) {
            EXPECT_EQ("", get("SIGNIFICANCE"));
        } else {
            EXPECT_EQ(";1", get("SIGNIFICANCE"));
            EXPECT_EQ(";prereq_err_signing_check_short_desc", get("SHORT_DESC"));
            EXPECT_EQ(";prereq_err_signing_check_full_desc", get("FULL_DESC"));
        }
    }
}

TEST_F(Signing, EveryPackageIsCheckedAndOneIssueIsRaised)
{
    const Fixture &f = *g_fixture;
    std::string counter = dir.file("calls");
    // kStandIn + 10 skips its own "#!/bin/sh\n" (ten characters), so the new shebang and the
    // counting line lead the script, and each run adds one x.
    write_file(utility, std::string("#!/bin/sh\necho x >> '") + counter + "'\n" + (kStandIn + 10), 0755);
    EXPECT_EQ(1, check({f.good, f.corrupt, f.good, f.unsigned_pkg}));
    // Four x lines: packages after the failing one are still checked, so checking does not stop at
    // the first failure.
    EXPECT_EQ("x\nx\nx\nx\n", read_file(counter));
    // Two failures in one call still append a single ";1".
    EXPECT_EQ(";1", get("SIGNIFICANCE"));
    // A passing check appends nothing, so the ";1" left by the previous call remains.
    EXPECT_EQ(0, check({f.good, f.good}));
    EXPECT_EQ(";1", get("SIGNIFICANCE"));
}

// Expected significance is ";0" where no utility exists, so the check cannot be set up, and ";1"
// where a utility exists but gives no result.
TEST_F(Signing, UtilityThatCannotCheck)
{
    const Fixture &f = *g_fixture;
    struct Case {
        const char *what;
        std::string script; /* empty: no utility at that path */
        int mode;
        const char *significance;
        const char *logged;
    } cases[] = {
        {"missing", "", 0755, ";0", "signing utility doesn't configured properly"},
        {"killed by a signal", "#!/bin/sh\nkill -KILL $$\n", 0755, ";1", "failed by signal 9"},
        {"not executable", "#!/bin/sh\nexit 0\n", 0644, ";1", "unable to execute command"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file from SetUp or from the previous case is removed first, so the missing case
        // finds nothing.
        unlink(utility.c_str());
        if (!c.script.empty())
            write_file(utility, c.script, c.mode);
        for (const char *name : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"})
            env_set_string(s, name, "");
        EXPECT_EQ(1, check({f.good}));
        EXPECT_EQ(c.significance, get("SIGNIFICANCE"));
        EXPECT_NE(std::string::npos, log().find(c.logged));
    }
}

/* Its "0" lets a package in: as root, a utility another user owns or can
   write is never run (its marker never appears), and the run fails with
   the one line. */
TEST_F(Signing, AUtilityRootMayNotTrustIsNeverRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the check is root's";
    const Fixture &f = *g_fixture;
    const std::string marker = dir.file("ran");
    // Two owners the check refuses: uid 65534, or root with the file writable by all.
    for (bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "another user's" : "open to all");
        write_file(utility, "#!/bin/sh\nid -u > '" + marker + "'\nexit 0\n", 0755);
        if (theirs)
            ASSERT_EQ(0, chown(utility.c_str(), 65534, 65534));
        else
            ASSERT_EQ(0, chmod(utility.c_str(), 0777));
        for (const char *name : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"})
            env_set_string(s, name, "");
        EXPECT_EQ(1, check({f.good}));
        EXPECT_EQ(";1", get("SIGNIFICANCE"));
        // The script writes the marker as its first command, so its absence shows it never ran.
        EXPECT_FALSE(testutil::file_exists(marker));
        EXPECT_NE(std::string::npos, log().find("the signature utility " + utility + " is not root's own: " +
                                                (theirs ? "it belongs to another user (owner nobody, mode 0755)"
                                                        : "other users can write to it (owner root, mode 0777)")))
            << log();
        unlink(utility.c_str());
    }
}

TEST_F(Signing, UtilityPathIsExpandedTwiceAndNeverSearchedOnPath)
{
    const Fixture &f = *g_fixture;
    // Two levels: the machine property holds ${TOOLS}, which holds ${TOOLS_DIR}, which holds the
    // session folder. The result is dir/verify, the utility SetUp wrote, so the good package
    // passes.
    env_set_string(s, "TOOLS", "${TOOLS_DIR}");
    env_set_string(s, "TOOLS_DIR", dir.path().c_str());
    env_set_string(s, machine_property().c_str(), "${TOOLS}/verify");
    EXPECT_EQ(0, check({f.good}));

    /* a bare name is neither searched on PATH nor taken from the working
       folder: the check cannot be set up */
    env_set_string(s, machine_property().c_str(), "sh");
    // Fails with ";0", the cannot-set-up value, not with ";1".
    EXPECT_EQ(1, check({f.good}));
    EXPECT_EQ(";0", get("SIGNIFICANCE"));
}

TEST_F(Signing, WithoutProductsListTheCheckCannotBeSetUp)
{
    // A fresh session has no products list, so the check reports a warning with ";0" rather than a
    // failure.
    EXPECT_EQ(1, signing_validate_package_list(s));
    EXPECT_EQ(";0", get("SIGNIFICANCE"));
    EXPECT_EQ(";prereq_war_signing_check_short_desc", get("SHORT_DESC"));
    EXPECT_EQ(";prereq_war_signing_check_full_desc", get("FULL_DESC"));
}

/* The packages of a real products list: every component of every product. */
struct SigningProducts : producttest::ProductTest {
    static void SetUpTestSuite() { need_fixture(); }
};

TEST_F(SigningProducts, EveryComponentOfEveryProductIsChecked)
{
    // Two products of two components each, so four packages to check.
    ASSERT_EQ(0, build_suite("P 1 pa\nC 1 ca1\nC 2 ca2\nP 2 pb\nC 1 cb1\nC 2 cb2\n")) << log();
    std::string counter = dir.file("calls");
    std::string utility = dir.file("verify");
    // This version logs "$2", the package path that follows --rpm, so the counter records which
    // files were checked.
    testutil::write_file(utility, std::string("#!/bin/sh\necho \"$2\" >> '") + counter + "'\n" + (kStandIn + 10),
                         0755);
    set(machine_property(), utility);
    set("signature", g_fixture->key);
    // Every component gets a copy of the good package, named after it, so each has a signed file
    // to check.
    for (const char *name : {"ca1", "ca2", "cb1", "cb2"})
        testutil::write_file(dir.file(std::string("rpms/") + name + "-1.0.x86_64.rpm"), read_file(g_fixture->good));
    for (const char *name : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"})
        set(name, "");
    EXPECT_EQ(0, signing_validate_package_list(s)) << log();
    EXPECT_EQ("", get("SIGNIFICANCE"));
    std::string calls = read_file(counter);
    // One line per component: 4.
    EXPECT_EQ(4, std::count(calls.begin(), calls.end(), '\n'));

    // Replacing cb1 with the unsigned package makes exactly one component fail.
    testutil::write_file(dir.file("rpms/cb1-1.0.x86_64.rpm"), read_file(g_fixture->unsigned_pkg));
    EXPECT_EQ(1, signing_validate_package_list(s));
    EXPECT_EQ(";1", get("SIGNIFICANCE"));
    EXPECT_EQ(";prereq_err_signing_check_short_desc", get("SHORT_DESC"));
    calls = read_file(counter);
    // Four more calls, 8 in all, with cb2 among them: the component after the failing one is still
    // checked.
    EXPECT_EQ(8, std::count(calls.begin(), calls.end(), '\n'));
    EXPECT_NE(std::string::npos, calls.find(dir.file("rpms/cb2-1.0.x86_64.rpm")));
}

} // namespace
