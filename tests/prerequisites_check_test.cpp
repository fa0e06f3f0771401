/* Package checks against the real dpkg-query and rpm on private databases,
   command checks through the shell, and the issue lists they fill. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "prereq_fixture.h"

using seqtest::count;

namespace {

/* Sets an environment variable of this process (which the checks' children
   inherit) and puts the old value back. */
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const std::string &value) : name_(name)
    {
        const char *old = getenv(name);
        had_ = old != nullptr;
        old_ = old ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

/* One package of a throw-away dpkg status file. */
std::string dpkg_entry(const std::string &name, const std::string &status, const std::string &version,
                       const std::string &arch = "amd64", const std::string &multi = "")
{
    return "Package: " + name + "\nStatus: " + status + "\nPriority: optional\nMaintainer: Test <test@example.org>\n" +
           "Architecture: " + arch + "\n" + (multi.empty() ? "" : "Multi-Arch: " + multi + "\n") +
           "Version: " + version + "\nDescription: fixture\n\n";
}

/* A dpkg database folder: status, available and info/. */
std::string make_dpkg_db(const testutil::TempDir &dir, const std::string &status)
{
    std::string admin = dir.file("dpkg");
    mkdir(admin.c_str(), 0755);
    mkdir((admin + "/info").c_str(), 0755);
    mkdir((admin + "/updates").c_str(), 0755);
    testutil::write_file(admin + "/status", status);
    testutil::write_file(admin + "/available", "");
    return admin;
}

const std::string kStatus = dpkg_entry("alpha", "install ok installed", "1.2.3-1") +
                            dpkg_entry("beta", "deinstall ok config-files", "2.0-1") +
                            dpkg_entry("gamma", "install ok installed", "1:4.5-2ubuntu-3") +
                            dpkg_entry("delta", "install ok installed", "7.1") +
                            dpkg_entry("held", "hold ok installed", "3.0-2") +
                            dpkg_entry("half", "install reinstreq half-installed", "1.0-1") +
                            dpkg_entry("multi", "install ok installed", "5.0-1", "amd64", "same") +
                            dpkg_entry("multi", "install ok installed", "5.0-1", "i386", "same");

class Checks : public prereqtest::Rules {
  protected:
    /* The rules of one named product, written with double quotes. */
    int rules(const std::string &body) { return load("<r><p name=\"Suite\">" + body + "</p></r>"); }

    /* Checks every package rule alone (each with its own query). */
    std::string each_package()
    {
        std::string out;
        for (int i = 0; i < p()->pkg_defs_num; ++i)
            out += prerequisites_check_package(s, i) == 0 ? "+" : "-";
        return out;
    }
};

/* Package rules on a dpkg system: name, version condition, expected. */
struct PackageCase {
    const char *package, *attrs;
    bool pass;
};
const PackageCase kDpkgCases[] = {
    {"alpha", "", true},                                         /* no version: installed is enough */
    {"alpha", "version=\"${FOUND_PKG_VERSION} = 1.2.3\"", true}, /* the revision is cut */
    {"alpha", "version=\"${FOUND_PKG_VERSION} &gt;= 2.0\"", false},
    {"beta", "", false},                                         /* removed, not purged */
    {"gamma", "version=\"${FOUND_PKG_VERSION} = 1:4.5-2ubuntu\"", true}, /* epoch kept, last '-' cut */
    {"delta", "version=\"${FOUND_PKG_VERSION} = 7.1\"", true},   /* no revision */
    {"held", "", true},                                          /* held packages are installed */
    {"half", "", false},
    {"multi", "version=\"${FOUND_PKG_VERSION} = 5.0\"", true},   /* two architectures */
    {"no-such-package", "", false},
    {"no-such-package", "rpm=\"1\"", true}, /* RPM systems only: passes without a query */
    {"alph*", "", true},                     /* a pattern is asked on its own */
    {"bet*", "", false},
};

TEST_F(Checks, DpkgPackagesAgainstAPrivateDatabase)
{
    ScopedEnv admin("DPKG_ADMINDIR", make_dpkg_db(dir, kStatus));
    std::string body, expected_fail, batch_expect;
    int i = 0;
    for (const PackageCase &c : kDpkgCases) {
        std::string id = "r" + std::to_string(i++);
        body += "<required package=\"" + std::string(c.package) + "\" " + c.attrs + " short_desc=\"" + id +
                "\" flag=\"F_" + id + "\"/>";
        batch_expect += c.pass ? "+" : "-";
        if (!c.pass)
            expected_fail += ";" + id + "_0";
    }
    ASSERT_EQ(0, rules(body));
    set("IS_RPM", "no");
    EXPECT_EQ(0, prerequisites_system_check(s));
    EXPECT_EQ(expected_fail, get("SHORT_DESC"));
    for (int k = 0; k < i; ++k)
        EXPECT_EQ(kDpkgCases[k].pass ? "<none>" : "1", get("F_r" + std::to_string(k))) << kDpkgCases[k].package;
    EXPECT_EQ("", get("FOUND_PKG_VERSION"));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("prerequisites_system_check: dpkg-query answered for 8 packages at once"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_package: version 1:4.5-2ubuntu found"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_package: executed query \"'dpkg-query' '-W' '-f' "
                                          "'${Package}\t${Status}\t${Version}\\n' '--' 'alpha'\""));

    /* asked one by one, each rule has the same outcome */
    EXPECT_EQ(batch_expect, each_package());
}

TEST_F(Checks, RulesAreDecidedInOrderAfterOneQuery)
{
    ScopedEnv admin("DPKG_ADMINDIR", make_dpkg_db(dir, kStatus));
    ASSERT_EQ(0, rules("<required package=\"beta\" flag=\"NO_BETA\" severity=\"1\"/>"
                       "<required package=\"no-such\" condition=\"${NO_BETA} = 1\" short_desc=\"then\"/>"
                       "<required package=\"alpha\" condition=\"${NO_BETA} = 0\" short_desc=\"never\"/>"
                       "<required package=\"delta\" condition=\"(((\" short_desc=\"broken\"/>"));
    set("prerequisite_package_not_detected_short", "Missing package");
    set("IS_RPM", "no");
    prerequisites_system_check(s);
    /* a later rule's condition sees an earlier rule's flag */
    EXPECT_EQ(";1;0|;prerequisite_package_not_detected_short_0;then_0|"
              ";prerequisite_package_not_detected_full_0;prerequisite_package_not_detected_full_1",
              issues());
    EXPECT_EQ("Suite: Missing package", get("prerequisite_package_not_detected_short_0"));

    /* without IS_RPM no query can be chosen: every rule fails */
    clear_issues();
    unset("IS_RPM");
    unset("NO_BETA");
    prerequisites_system_check(s);
    EXPECT_EQ(";1;0|", issues().substr(0, 5));
    EXPECT_NE(std::string::npos, log_text().find("prerequisites_check_package: is_rpm_str is null"));
}

/* An rpm database in a private home: .rpmmacros points rpm and rpmbuild at
   folders of the test. */
class RpmDb {
  public:
    explicit RpmDb(const testutil::TempDir &dir) : home_(dir.file("rpmhome"))
    {
        mkdir(home_.c_str(), 0700);
        testutil::write_file(home_ + "/.rpmmacros",
                             "%_dbpath " + home_ + "/db\n%_topdir " + home_ + "/top\n");
        mkdir((home_ + "/top").c_str(), 0755);
        mkdir((home_ + "/top/SPECS").c_str(), 0755);
        EXPECT_EQ(0, run({"/usr/bin/rpm", "--initdb"}).status);
    }

    /* Builds an empty package with rpmbuild and records it with --justdb. */
    void install(const std::string &name, const std::string &version, const std::string &arch)
    {
        std::string spec = home_ + "/top/SPECS/" + name + "-" + version + "-" + arch + ".spec";
        testutil::write_file(spec, "Name: " + name + "\nVersion: " + version +
                                       "\nRelease: 1\nSummary: fixture\nLicense: none\n%description\nfixture\n%files\n");
        testutil::RunResult built = run({"/usr/bin/rpmbuild", "-bb", "--target", arch, spec});
        ASSERT_EQ(0, built.status) << built.err;
        std::string file = home_ + "/top/RPMS/" + arch + "/" + name + "-" + version + "-1." + arch + ".rpm";
        testutil::RunResult in = run({"/usr/bin/rpm", "-i", "--justdb", "--nodeps", "--ignorearch", file});
        ASSERT_EQ(0, in.status) << in.err;
    }

    const std::string &home() const { return home_; }

  private:
    testutil::RunResult run(const std::vector<std::string> &argv)
    {
        testutil::RunOptions o;
        o.env["HOME"] = home_;
        return testutil::run(argv, o);
    }
    std::string home_;
};

TEST_F(Checks, RpmPackagesAgainstAPrivateDatabase)
{
    RpmDb db(dir);
    /* installed in two architectures, the older first: rpm prints both */
    db.install("rdual", "3.1", "i686");
    db.install("rdual", "3.2", "x86_64");
    db.install("rsingle", "0.9", "noarch");
    ScopedEnv home("HOME", db.home());
    ASSERT_EQ(0, rules("<required package=\"rdual\" version=\"${FOUND_PKG_VERSION} = 3.1\" short_desc=\"a\"/>"
                       "<required package=\"rdual\" version=\"${FOUND_PKG_VERSION} = 3.2\" short_desc=\"b\"/>"
                       "<required package=\"rsingle\" short_desc=\"c\"/>"
                       "<required package=\"rnot\" version=\"${NEVER_EVALUATED} = 1\" short_desc=\"d\"/>"
                       "<required package=\"rnot\" rpm=\"0\" short_desc=\"e\"/>"
                       "<required package=\"rsingle\" rpm=\"1\" version=\"${FOUND_PKG_VERSION} = 0.9\" "
                       "short_desc=\"f\"/>"));
    set("IS_RPM", "yes");
    prerequisites_system_check(s);
    EXPECT_EQ(";b_0;d_0", get("SHORT_DESC"));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_package: query result is 3.1\n"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_package: query result is package rnot is not installed"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_package: exit-code is 1\n"));
    EXPECT_EQ(1, count(log, "NEVER_EVALUATED")) << "named when loaded, never evaluated";
    EXPECT_EQ(5, count(log, "prerequisites_check_package: executed query \"'rpm' '-q' '--qf' '%{VERSION}\\n' '--'"));
    EXPECT_EQ("", get("FOUND_PKG_VERSION"));
}

TEST_F(Checks, CommandRules)
{
    /* long enough for a loaded machine to end the quick commands */
    set("PREREQUISITE_COMMAND_TIMEOUT", "3");
    struct Case {
        const char *attrs;
        bool pass;
    } cases[] = {
        {"command=\"true\"", true},
        {"command=\"exit 1\"", false},
        {"command=\"exit 1\" exit_code=\"1\"", true},
        {"command=\"kill -9 $$\" exit_code=\"137\"", true}, /* killed: 128 + the signal */
        /* rows of one, three and two tokens: the second row's second token is compared first */
        {"command=\"printf 'one\\nthree tokens here\\ntwo tok\\n' | cat\" output=\"tok\" column=\"2\"", true},
        {"command=\"printf 'one\\n' | cat\" output=\"one\" row=\"2\"", false},
        {"command=\"printf 'one\\ntwo\\n' | cat\" output=\"two\" row=\"2\"", true},
        {"command=\"printf 'one\\ntwo\\n' | cat\" output=\"two\" row=\"1\"", false},
        {"command=\"printf 'a:b:cc\\n' | cat\" output=\"c\" separator=\":\" column=\"3\"", true},
        {"command=\"printf 'a b\\n' | cat\" output=\"b\" column=\"3\"", false},
        {"command=\"echo err &gt;&amp;2\" output=\"err\"", false}, /* standard error is not read */
        {"command=\"sleep 30\"", false},                            /* stopped after the time limit */
        {"command=\"sleep 30; echo late\" output=\"late\"", false},
        /* only a pair of quotes around the whole text goes: this one ends with a quoted word */
        {"command=\"echo &quot;${V}&quot; &quot;done&quot;\" output=\"done\" column=\"3\"", true},
    };
    set("V", "a value");
    std::string body;
    for (const Case &c : cases)
        body += std::string("<required ") + c.attrs + "/>";
    ASSERT_EQ(0, rules(body));
    time_t start = time(nullptr);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].pass ? 0 : -1, prerequisites_check_command(s, (int)i)) << cases[i].attrs;
    EXPECT_LT(time(nullptr) - start, 30) << "the time limit held";
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_command: exit code is 1 (expected 0)"));
    EXPECT_NE(std::string::npos, log.find("prerequisites_check_command: found column \"tokens\", will match against \"tok\""));
    EXPECT_EQ(std::string::npos, log.find("found column \"one"));
    EXPECT_NE(std::string::npos, log.find("found column \"cc\\n\""));
    EXPECT_EQ(2, count(log, "prerequisites_check_command: the command did not end within 3 seconds and was stopped"));
}

TEST_F(Checks, CommandOutputProperty)
{
    ASSERT_EQ(0, rules("<required command=\"true\" output=\"x\" property=\"EMPTY\" flag=\"FLAG\"/>"
                       "<required command=\"printf 'a\\nb\\n' | cat\" output=\"b\" property=\"WHOLE\"/>"
                       "<required command=\"exit 3\" property=\"NEVER\"/>"));
    set("EMPTY", "old");
    prerequisites_system_check(s);
    EXPECT_EQ("", get("EMPTY"));
    EXPECT_EQ("a\nb\n", get("WHOLE"));
    EXPECT_EQ("<none>", get("NEVER")); /* only output mode saves the output */
    EXPECT_EQ("1", get("FLAG"));
    EXPECT_EQ(";0;0|;prerequisite_command_not_detected_short_0;prerequisite_command_not_detected_short_0|"
              ";prerequisite_command_not_detected_full_0;prerequisite_command_not_detected_full_2",
              issues());
    EXPECT_NE(std::string::npos, log_text().find("prerequisites_check_command: saving concatenated output (size 4) to WHOLE"));
}

TEST_F(Checks, PropertyValuesReachTheShellAsData)
{
    const std::string trap = dir.file("pwned");
    set("X", "a b'c\"d $(touch " + trap + ") `touch " + trap + "` ;touch " + trap + " \\");
    set("Y", "${Z}");
    set("Z", "secret");
    set("DIR", dir.path());
    set("__HIDE__PW", "pa ss'\"word");
    ASSERT_EQ(0, rules("<required command=\"printf '%s|' ${X}\" output=\"|\" property=\"BARE\"/>"
                       "<required command=\"printf '%s|' '${X}' | cat\" output=\"|\" property=\"SINGLE\"/>"
                       "<required command=\"printf '%s|' &quot;${X}&quot;\" output=\"|\" property=\"DOUBLE\"/>"
                       "<required command=\"printf '%s|' ${Y}\" output=\"|\" property=\"ONCE\"/>"
                       "<required command=\"printf '%s|' ${MISSING}\" output=\"|\" property=\"NONE\"/>"
                       "<required command=\"'test -d ${DIR}'\"/>"
                       "<required command=\"printf '%s|' ${__HIDE__PW} '${__HIDE__PW}' &quot;${__HIDE__PW}&quot;\" "
                       "output=\"|\" property=\"SECRET\"/>"));
    prerequisites_system_check(s);
    std::string whole = get("X") + "|";
    EXPECT_EQ(whole, get("BARE"));
    EXPECT_EQ(whole, get("SINGLE"));
    EXPECT_EQ(whole, get("DOUBLE"));
    EXPECT_EQ("${Z}|", get("ONCE")); /* a value is not expanded again */
    EXPECT_EQ("|", get("NONE"));
    EXPECT_FALSE(testutil::file_exists(trap));
    /* a secret reaches the shell through its environment, not its command line */
    EXPECT_EQ("pa ss'\"word|pa ss'\"word|pa ss'\"word|", get("SECRET"));
    EXPECT_NE(std::string::npos, log_text().find("command to execute is printf '%s|' \"$RASK_HIDDEN_1\" "
                                                 "''\"$RASK_HIDDEN_2\"'' \"${RASK_HIDDEN_3}\""));
    /* one pair of quotes around the whole text is dropped */
    EXPECT_EQ("<none>", get("SIGNIFICANCE"));
}

/* A value handed to a nested shell whose code reads it in arithmetic never
   runs: the check is refused, and told; a number goes. */
TEST_F(Checks, AValueANestedShellWouldRunIsRefused)
{
    const std::string trap = dir.file("pwned");
    ASSERT_EQ(0, rules("<required command=\"bash -c 'test $(($1+1)) -gt 0' bash ${PORT}\" severity=\"1\"/>"));
    set("PORT", "a[$(touch " + trap + ")]");
    prerequisites_system_check(s);
    EXPECT_FALSE(testutil::file_exists(trap));
    EXPECT_NE(std::string::npos, log_text().find("the value of PORT cannot be placed in the command"));
    EXPECT_EQ(";1", get("SIGNIFICANCE"));
}

/* The refusal quotes the command as its author wrote it, not as the rules
   file's XML escapes it, and names a form that does its job. */
TEST_F(Checks, ARefusalQuotesTheCommandAsWritten)
{
    const std::string trap = dir.file("pwned");
    ASSERT_EQ(0, rules("<required command=\"sh -c &quot;ls -d ${DIR}&quot; &amp;&amp; true\" severity=\"1\"/>"));
    set("DIR", "a b; touch " + trap);
    prerequisites_system_check(s);
    EXPECT_FALSE(testutil::file_exists(trap));
    EXPECT_NE(std::string::npos, log_text().find("the value of DIR cannot be placed in the command \"sh -c \"ls -d "
                                                 "${DIR}\" && true\": "))
        << log_text();
    EXPECT_NE(std::string::npos, log_text().find("; a safe form: sh -c 'ls -d -- \"$1\"' sh \"${DIR}\" && true"))
        << log_text();
}

TEST_F(Checks, IssueListsAcrossChecks)
{
    set("prereq_err_os_check_short_desc", "Unsupported system");
    ASSERT_EQ(0, load("<r><p/><p name=\"Named\"><supported_os arch=\"KORVA64\" list=\"NONE\"/></p>"
                      "<q><required command=\"false\" severity=\"1\" short_desc=\"cmd_short\" full_desc=\"cmd_full\"/>"
                      "</q></r>"));
    prerequisites_os_check(s);
    prerequisites_system_check(s);
    EXPECT_EQ(";0;1|;prereq_err_os_check_short_desc_1;cmd_short|;prereq_err_os_check_full_desc_1;cmd_full", issues());
    EXPECT_EQ("Named: Unsupported system", get("prereq_err_os_check_short_desc_1"));
    EXPECT_EQ(-1, prerequisites_report_issue(s, 0, 0, nullptr, "x"));
}

} // namespace
