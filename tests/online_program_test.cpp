/* An online install by the built console installer: the package files,
   built by rpmbuild, come from the tests' HTTP server on 127.0.0.1 as the
   package description in PACKAGE_DIR lists them, and are then installed the
   non-RPM way. */
#include <arpa/inet.h>
#include <ctype.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "package.h"
#include "rpm_fixture.h"
#include "terminal.h"
#include "testutil.h"

namespace {

const char kUnprotected[] = "Warning: the package files are downloaded over plain http with no signature check: "
                            "nothing stops a changed file (use an https download_url, or the package signature check)";

using testutil::builtin_action;
using testutil::file_exists;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

/* A port on 127.0.0.1 that nothing listens on. */
int closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

class Online : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const std::string &d : {served, served + "/noarch", pkg})
            mkdir(d.c_str(), 0755);
        testutil::RpmSpec core;
        core.name = "suitecore";
        core.prefixes = {"/opt/suite"};
        core.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}};
        testutil::RpmSpec docs;
        docs.name = "suitedocs";
        docs.prefixes = {"/opt/suite"};
        docs.files = {{"/opt/suite/doc/readme", "read me\n"}};
        std::string description = "<root>";
        for (const auto &spec : {core, docs}) {
            std::string built = world.build(spec);
            std::string name = built.substr(built.rfind('/') + 1);
            ASSERT_EQ(0, system(("cp '" + built + "' '" + served + "/noarch/'").c_str()));
            std::string sum = testutil::run({"/usr/bin/cksum", built}).out;
            description += "<file name=\"" + name + "\" path=\"noarch\" cksum=\"" + sum.substr(0, sum.find(' ')) +
                           "\" size=\"" + std::to_string(read_file(built).size()) + "\" perm=\"644\"/>";
            names.push_back(name);
            sums.push_back(sum.substr(0, sum.find(' ')));
        }
        testutil::write_file(pkg + "/product.xml", description + "</root>\n");
        ASSERT_TRUE(server.start(served, requests)) << "the test server did not start";
    }

    std::string component(int id, const std::string &abbr, const std::string &file)
    {
        return "<Component id=\"" + std::to_string(id) + "\" platform=\"ALL\"><Name>" + abbr + "</Name><Abbr>" +
               abbr + "</Abbr><RPMFileDir>${PACKAGE_DIR}/noarch</RPMFileDir><NONRPMProductCode>" + file +
               "</NONRPMProductCode><RPMProductCode>" + abbr + "</RPMProductCode><Version>1.0</Version>"
               "<RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch</RPMProductArch><Data>1</Data>"
               "<Selected>1</Selected></Component>";
    }

    std::string installer(const std::string &settings = "", bool signature_step = false)
    {
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                            "<Selected>1</Selected><RPMFileDir>${PACKAGE_DIR}/noarch</RPMFileDir><NONRPMProductCode>" +
                            names[0] + "</NONRPMProductCode>" +
                            component(1, "suitecore", names[0]) + component(2, "suitedocs", names[1]) +
                            "</Product></S>";
        /* the install runs only after every package file has come whole */
        std::string behavior = builtin_action("init", "rask_init_products_list", "reindex") +
                               builtin_action("reindex", "rask_reindex_products_list", "select") +
                               builtin_action("select", "rask_select_all_available_products", "download") +
                               "<action id=\"download\" type=\"built_in\" func=\"rask_download_rpms\">"
                               "<next condition=\"${EXIT_CODE} = 0\" call=\"" +
                               (signature_step ? "signature" : "install") +
                               "\"/><next call=\"_finish_\"/></action>"
                               /* where the guide puts the signature step */
                               "<action id=\"signature\" type=\"built_in\" func=\"signing_validate_package_list\">"
                               "<next condition=\"${EXIT_CODE} = 0\" call=\"install\"/>"
                               "<next call=\"_finish_\"/></action>" +
                               builtin_action("install", "rask_install_selected_products", "_finish_");
        std::vector<testutil::PackageFile> files = {
            {"sequence.ini", "_internal_:seq.xml:\n"},
            {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" "
                        "action=\"init\"/></sequence>\n"},
            {"main.xml", "<module><interface/><behavior>" + behavior + "</behavior></module>\n"},
            {"media.xml", media},
            {"product.ini", "MEDIA_CONFIG_FILE=media.xml\nNONRPM_DB_DIR=" + db + "\nPACKAGE_DIR=" + pkg +
                                "\nIS_ROOT=yes\nSUITE_GUID=7e1c-suite\n" + settings},
        };
        return testutil::make_installer(dir.path(), files);
    }

    RunResult run(const std::string &program, const std::string &mode, const std::string &url,
                  const std::vector<std::string> &more = {}, const std::map<std::string, std::string> &env = {})
    {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n");
        mkdir(dir.file("tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env = env;
        opts.env["HOME"] = world.root();
        /* wget goes straight to the local server */
        opts.unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
        std::vector<std::string> argv = {program, "--silent", dir.file("answers"), "--log_file",
                                         dir.file(mode + ".log"), "--TEMP_FOLDER", dir.file("tmp"),
                                         "--INSTALL_MODE=NONRPM", "--download_url", url};
        argv.insert(argv.end(), more.begin(), more.end());
        return testutil::run(argv, opts);
    }

    std::string database()
    {
        return testutil::run({"/bin/sh", "-c", "cat '" + db + "'/* 2>/dev/null"}).out;
    }

    std::string requested() { return file_exists(requests) ? read_file(requests) : ""; }

    /* Waits, within a generous bound, until what holds. */
    static bool eventually(const std::function<bool()> &what)
    {
        for (int i = 0; i < 1500; ++i) {
            if (what())
                return true;
            usleep(20000);
        }
        return false;
    }
    static bool log_says(const std::string &log, const std::string &text)
    {
        return eventually([&] { return file_exists(log) && read_file(log).find(text) != std::string::npos; });
    }

    testutil::RpmWorld world;
    testutil::TempDir dir;
    std::string served = dir.file("served");
    std::string pkg = dir.file("pkg");
    std::string db = dir.file("db");
    std::string target = dir.file("target");
    std::string requests = dir.file("requests");
    testutil::HttpServer server;
    std::vector<std::string> names;
    std::vector<std::string> sums;
};

TEST_F(Online, DownloadsThenInstallsAndALaterRunFetchesNothing)
{
    std::string program = installer();
    RunResult r = run(program, "install", server.url() + "/files");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
    /* plain http and no signature check: said once */
    EXPECT_EQ(std::string(kUnprotected) + "\n", r.err);
    for (const std::string &name : names) {
        EXPECT_EQ(read_file(served + "/noarch/" + name), read_file(pkg + "/noarch/" + name));
        EXPECT_FALSE(file_exists(pkg + "/noarch/" + name + ".part"));
        EXPECT_NE(std::string::npos, requested().find("/files/noarch/" + name)) << requested();
    }
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
    EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
    EXPECT_NE(std::string::npos, database().find(":suitecore:")) << database();
    EXPECT_NE(std::string::npos, database().find(":suitedocs:")) << database();
    EXPECT_TRUE(file_exists(target + "/uninstall/markers/7e1c-suite"));
    EXPECT_EQ("INSTALL_MODE=NONRPM\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
              read_file(target + "/uninstall/uninstall.ini"));

    /* a repair takes the files that are there, checked, and asks the
       server for nothing */
    std::string before = requested();
    ASSERT_EQ(0, unlink((target + "/bin/tool").c_str()));
    r = run(program, "repair", server.url() + "/files");
    ASSERT_EQ(0, r.status) << r.err << read_file(dir.file("repair.log"));
    EXPECT_EQ("", r.err) << "nothing was downloaded";
    EXPECT_EQ(before, requested());
    for (const std::string &name : names)
        EXPECT_NE(std::string::npos,
                  read_file(dir.file("repair.log")).find("file " + name + " has already been downloaded."));
    EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(target + "/bin/tool"));
}

/* Plain http is no warning once a signature check has passed what was
   downloaded; a utility that is named but never run silences nothing; a
   package that the utility refuses fails the run, named with the
   utility's status, and the refused download goes. */
TEST_F(Online, SignatureCheckPassesOrFailsTheRun)
{
    std::string utility = dir.file("verify");
    std::string names_of = "SIGNING_KORVA64=" + utility + "\nSIGNING_KA32=" + utility + "\n";
    struct {
        const char *what;
        bool step;
        int exit_code; /* the utility's */
        int status;
    } cases[] = {
        {"check passes", true, 0, 0},
        {"utility named, no check step", false, 0, 0},
        {"check refuses", true, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + pkg + "/noarch' '" + target + "' '" + db + "'").c_str()));
        testutil::write_file(utility, "#!/bin/sh\nexit " + std::to_string(c.exit_code) + "\n", 0755);
        RunResult r = run(installer(names_of, c.step), "install", server.url() + "/files");
        std::string log = read_file(dir.file("install.log"));
        ASSERT_EQ(c.status, r.status) << r.err << log;
        if (c.status == 0) {
            EXPECT_EQ(c.step ? "" : std::string(kUnprotected) + "\n", r.err);
            EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
            continue;
        }
        std::string file = pkg + "/noarch/" + names[0];
        EXPECT_NE(std::string::npos, r.err.find("Error: the package file " + file + " failed its signature check: "
                                                "the signature utility " + utility + " ended with status 1; the "
                                                "downloaded file is removed; the log "))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find(kUnprotected)) << r.err;
        for (const std::string &name : names)
            EXPECT_FALSE(file_exists(pkg + "/noarch/" + name)) << name;
        EXPECT_FALSE(file_exists(target + "/doc/readme"));
        EXPECT_EQ("", database());
    }
}

/* A download that fails stops the run before anything is installed: the
   run names the file, the address and the cause on standard error, tells
   each retry, and leaves nothing that a later run would take for the
   package file. A server that misbehaves holds the run no longer than the
   timeout and tries the package sets. */
TEST_F(Online, FailedDownloadSaysWhyAndInstallsNothing)
{
    std::string program = installer("wget_timeout=1\nwget_tries=2\n");
    /* the second package as served at /files: as long as the listed one,
       other bytes */
    std::string bad = read_file(served + "/noarch/" + names[1]);
    bad[bad.size() / 2] ^= 0x5A;
    testutil::write_file(served + "/noarch/" + names[1], bad);
    std::string bad_sum = testutil::run({"/usr/bin/cksum", served + "/noarch/" + names[1]}).out;
    bad_sum = bad_sum.substr(0, bad_sum.find(' '));
    /* what wget would read URLs from, were the address taken for its -i */
    std::string option_like = "-i" + dir.file("urls");
    mkdir(dir.file("urls").c_str(), 0755);
    mkdir(dir.file("urls/noarch").c_str(), 0755);
    testutil::write_file(dir.file("urls/noarch/" + names[0]), server.url() + "/files/noarch/" + names[0] + "\n");
    std::string size0 = std::to_string(read_file(served + "/noarch/" + names[0]).size());
    struct {
        const char *what;
        std::string url;
        std::string failed; /* the file named on standard error */
        int most_fetches;   /* requests for it: the tries of two attempts at most */
        std::string cause;  /* on standard error, after the address */
        bool retried;       /* a line for a retry that names the address */
    } cases[] = {
        {"checksum", server.url() + "/files", names[1], 2,
         "(checksum " + bad_sum + ", the description gives " + sums[1] + ")", true},
        {"closed port", "http://127.0.0.1:" + std::to_string(closed_port()) + "/files", names[0], 0,
         "failed: Connection refused", true},
        {"not found", server.url() + "/nothing", names[0], 2, "(404 Not Found)", true},
        {"server error", server.url() + "/fail500", names[0], 4, "(500 Internal Server Error)", true},
        {"hangs after the headers", server.url() + "/hang", names[0], 4, "timed out", true},
        {"body cut short", server.url() + "/short", names[0], 4, "closed at byte", true},
        {"endless body", server.url() + "/endless", names[0], 2,
         "(the server sent more than the " + size0 + " bytes the description gives)", true},
        {"address that looks like an option", option_like, names[0], 0, "Resolving -i (-i)... failed", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + pkg + "/noarch' '" + requests + "'").c_str()));
        RunResult r = run(program, "install", c.url);
        std::string log = read_file(dir.file("install.log"));
        EXPECT_EQ(2, r.status) << r.err << log;
        std::string address = c.url + "/noarch/" + c.failed;
        EXPECT_NE(std::string::npos, r.err.find("Error: the package file " + c.failed + " could not be downloaded from " +
                                                address + " "))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.cause)) << r.err;
        EXPECT_EQ(c.retried, r.err.find("Warning: the download of " + address + " is tried again") != std::string::npos)
            << r.err;
        /* wget's own lines are in the log */
        EXPECT_NE(std::string::npos, log.find("download_file: wget: ")) << log;
        std::string asked = requested();
        int fetches = 0;
        for (size_t at = asked.find(c.failed); at != std::string::npos; at = asked.find(c.failed, at + 1))
            ++fetches;
        EXPECT_LE(fetches, c.most_fetches) << asked;
        if (c.most_fetches > 0) {
            EXPECT_GE(fetches, 2) << asked;
        }
        EXPECT_FALSE(file_exists(pkg + "/noarch/" + c.failed));
        std::string left = testutil::folder_entries(pkg + "/noarch");
        EXPECT_EQ(std::string::npos, left.find(".rask-download-")) << left;
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_FALSE(file_exists(target + "/doc/readme"));
        EXPECT_EQ("", database());
        EXPECT_FALSE(file_exists(target + "/uninstall/uninstall.ini"));
        EXPECT_FALSE(file_exists(target + "/uninstall/markers/7e1c-suite"));
    }
}

/* An https address is fetched with its certificate checked (the tests' own
   authority given to wget through the startup file in its HOME, as root
   takes no WGETRC from the environment), and needs no signature
   check to be no warning; one that sends the download to plain http is
   refused, naming where it went, as is a certificate that does not check. */
TEST_F(Online, HttpsIsCheckedAndNeverStepsDownToPlainHttp)
{
    if (access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "needs openssl to make the test server's certificate";
    std::string certificate = dir.file("cert.pem"), key = dir.file("key.pem");
    ASSERT_EQ(0, testutil::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                "subjectAltName=IP:127.0.0.1"})
                     .status);
    testutil::HttpServer secure;
    ASSERT_TRUE(secure.start(served, dir.file("secure-requests"), certificate, key)) << "no https test server";
    std::string plain_port = server.url().substr(server.url().rfind(':') + 1);
    std::string program = installer("wget_timeout=5\nwget_tries=1\n");
    struct {
        const char *what;
        std::string url;
        bool authority; /* wget knows the test's authority */
        std::string cause; /* on standard error; empty: the run installs */
    } cases[] = {
        {"https, certificate checked", secure.url() + "/files", true, ""},
        {"redirected to plain http", secure.url() + "/tohttp/" + plain_port + "/files", true,
         "(the https address sent the download to plain http, " + server.url() + "/files/noarch/" + names[0] +
             ", which is refused)"},
        {"certificate of nobody known", secure.url() + "/files", false, "certificate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + pkg + "/noarch' '" + target + "' '" + db + "'").c_str()));
        if (c.authority)
            testutil::write_file(world.root() + "/.wgetrc", "ca_certificate = " + certificate + "\n");
        else
            unlink((world.root() + "/.wgetrc").c_str());
        RunResult r = run(program, "install", c.url);
        std::string log = read_file(dir.file("install.log"));
        if (c.cause.empty()) {
            EXPECT_EQ(0, r.status) << r.err << log;
            EXPECT_EQ("", r.err);
            EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
            continue;
        }
        EXPECT_EQ(2, r.status) << r.err << log;
        EXPECT_NE(std::string::npos, r.err.find("Error: the package file " + names[0] + " could not be downloaded from " +
                                                c.url + "/noarch/" + names[0] + " "))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.cause)) << r.err;
        std::string left = testutil::folder_entries(pkg + "/noarch");
        EXPECT_EQ("", left);
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_EQ("", database());
    }
}

/* A file found in the download folder is used only on the terms a download
   is: in a folder that not every user may write to, of the user's own
   making and closed to other users' writes; else it is fetched again, or,
   in an open folder, the run fails naming the folder. */
TEST_F(Online, FileFoundInTheFolderIsCheckedAsADownloadIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    std::string program = installer();
    std::string folder = pkg + "/noarch";
    for (mode_t mode : {(mode_t)01777, (mode_t)0755}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, system(("rm -rf '" + folder + "' '" + target + "' '" + db + "' '" + requests + "'").c_str()));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        ASSERT_EQ(0, chmod(folder.c_str(), mode));
        /* the genuine package, but anyone's to change */
        for (const std::string &name : names) {
            std::string file = folder + "/" + name;
            testutil::write_file(file, read_file(served + "/noarch/" + name), 0666);
            ASSERT_EQ(0, chmod(file.c_str(), 0666));
            ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
        }
        RunResult r = run(program, "install", server.url() + "/files");
        if (mode == 01777) {
            EXPECT_EQ(2, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("(" + folder + " cannot be used: other users can write to it (owner root, mode 1777))")) << r.err;
            EXPECT_EQ("", requested());
            EXPECT_FALSE(file_exists(target + "/bin/tool"));
            EXPECT_EQ("", database());
            continue;
        }
        EXPECT_EQ(0, r.status) << r.err;
        for (const std::string &name : names) {
            EXPECT_NE(std::string::npos, requested().find("/files/noarch/" + name)) << requested();
            struct stat st;
            ASSERT_EQ(0, stat((folder + "/" + name).c_str(), &st));
            EXPECT_EQ(geteuid(), st.st_uid);
            EXPECT_EQ(0644u, st.st_mode & 07777);
        }
        EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
    }
}

/* Two runs of one installer at once, each with its own database, install
   folder and route, download the same files into the one package folder:
   each under a name of its own, so both get whole files. */
TEST_F(Online, TwoRunsAtOnceDownloadTheSameFiles)
{
    std::string program = installer();
    mkdir(dir.file("tmp").c_str(), 0700);
    struct side {
        std::string route, name;
        RunResult result;
    } sides[] = {{"NONRPM", "a", {}}, {"RPM", "b", {}}};
    auto start = [&](side &s) {
        std::string answers = dir.file("answers-" + s.name);
        testutil::write_file(answers, "RASK_INSTALL_DIR=" + dir.file("target-" + s.name) + "\nRASK_MODE=install\n");
        mkdir(dir.file("tmp-" + s.name).c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        opts.unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
        s.result = testutil::run({program, "--silent", answers, "--log_file", dir.file(s.name + ".log"), "--TEMP_FOLDER",
                                  dir.file("tmp-" + s.name), "--INSTALL_MODE=" + s.route, "--NONRPM_DB_DIR",
                                  dir.file("db-" + s.name), "--download_url", server.url() + "/slow"},
                                 opts);
    };
    std::thread other([&] { start(sides[1]); });
    start(sides[0]);
    other.join();
    for (const side &s : sides) {
        SCOPED_TRACE(s.route);
        EXPECT_EQ(0, s.result.status) << s.result.err << read_file(dir.file(s.name + ".log"));
        EXPECT_EQ("read me\n", read_file(dir.file("target-" + s.name) + "/doc/readme"));
    }
    for (const std::string &name : names)
        EXPECT_EQ(read_file(served + "/noarch/" + name), read_file(pkg + "/noarch/" + name));
    std::string left = testutil::folder_entries(pkg + "/noarch");
    EXPECT_EQ(std::string::npos, left.find(".part")) << left;
    EXPECT_NE(std::string::npos, world.rpm({"-q", "suitedocs"}).out.find("suitedocs-1.0-1")) ;
}

/* The run's partial file of the download in progress, once some of it has
   come ("" when none did in time). */
std::string partial_with_bytes(const std::string &folder)
{
    for (int i = 0; i < 1500; ++i) {
        std::string found = testutil::run({"/bin/sh", "-c", "cd '" + folder +
                                                                "' 2>/dev/null && for f in .rask-download-*.part; do "
                                                                "[ -s \"$f\" ] && echo \"$f\"; done"})
                                .out;
        if (!found.empty())
            return found.substr(0, found.find('\n'));
        usleep(20000);
    }
    return "";
}

/* A stop in a silent console run (Ctrl-C typed on its terminal, kill -INT
   with standard input at /dev/null, SIGTERM) during a download from a
   server that sent the first bytes and then nothing: the download ends at
   once, with no further try, nothing more is fetched or installed, nobody
   is asked, and the run ends with 4 and no line of a failed download. What
   came is kept, and a later run continues it. */
TEST_F(Online, StopDuringAHangingDownloadEndsItAtOnce)
{
    std::string program = installer();
    std::string answers = dir.file("answers");
    testutil::write_file(answers, "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    std::string log = dir.file("install.log");
    std::string folder = pkg + "/noarch";
    std::vector<std::string> argv = {program, "--silent", answers, "--log_file", log, "--TEMP_FOLDER",
                                     dir.file("tmp"), "--INSTALL_MODE=NONRPM", "--download_url",
                                     server.url() + "/hang"};
    struct {
        const char *what;
        bool terminal;
        int signo;
    } cases[] = {{"Ctrl-C on the terminal", true, SIGINT},
                 {"kill -INT, input at /dev/null", false, SIGINT},
                 {"SIGTERM", false, SIGTERM}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + folder + "' '" + log + "' '" + requests + "'").c_str()));
        std::string said;
        int status = -1;
        if (c.terminal) {
            testutil::Pty pty(argv, dir.path(), {{"HOME", world.root()}, {"http_proxy", ""}, {"no_proxy", "*"}});
            ASSERT_NE("", partial_with_bytes(folder)) << read_file(log);
            pty.send("\x03");
            status = pty.wait(60000);
            said = pty.seen();
        } else {
            std::string text = "\"$@\" </dev/null & pid=$!\n"
                               "i=0; while ! ls -A '" + folder + "' 2>/dev/null | grep -q . && [ $i -lt 1500 ]; do "
                               "sleep 0.02; i=$((i+1)); done\n"
                               "i=0; while ! [ -s \"$(ls -d '" + folder + "'/.rask-download-*.part 2>/dev/null)\" ] && "
                               "[ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n"
                               "kill -" + std::to_string(c.signo) + " $pid; wait $pid; echo \"status=$?\"\n";
            std::vector<std::string> shell = {"/bin/sh", "-c", text, "sh"};
            shell.insert(shell.end(), argv.begin(), argv.end());
            RunOptions opts;
            opts.cwd = dir.path();
            opts.env["HOME"] = world.root();
            opts.unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
            /* far below wget's 60 seconds without data, let alone its tries */
            opts.timeout_seconds = 50;
            RunResult r = testutil::run(shell, opts);
            said = r.out + r.err;
            size_t at = r.out.find("status=");
            status = at == std::string::npos ? -1 : atoi(r.out.c_str() + at + 7);
        }
        std::string text = read_file(log);
        EXPECT_EQ(4, status) << said << text;
        EXPECT_EQ(std::string::npos, said.find("Interrupt install process?")) << said;
        EXPECT_EQ(std::string::npos, said.find("could not be downloaded")) << said;
        EXPECT_EQ(std::string::npos, said.find("is tried again")) << said;
        EXPECT_NE(std::string::npos, said.find("Stopped: cancelled after 0 of 2 downloads (nothing was installed)")) << said;
        /* one request: no new try after the stop, the next file never asked for */
        EXPECT_EQ("/hang/noarch/" + names[0] + " -\n", requested());
        EXPECT_FALSE(file_exists(folder + "/" + names[0]));
        std::string served_bytes = read_file(served + "/noarch/" + names[0]);
        EXPECT_EQ(served_bytes.substr(0, 16), read_file(folder + "/" + names[0] + ".part"));
        std::string left = testutil::folder_entries(folder);
        EXPECT_EQ(std::string::npos, left.find(".rask-download-")) << left;
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_EQ("", database());
    }
    /* what came is continued */
    RunResult r = run(program, "install", server.url() + "/files");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, requested().find("/files/noarch/" + names[0] + " bytes=16-")) << requested();
    EXPECT_EQ(read_file(served + "/noarch/" + names[0]), read_file(pkg + "/noarch/" + names[0]));
}

/* A server that trickles a byte now and then never trips wget's timeout:
   the download is given up once a window brings less than the floor,
   tried once more, and the run fails naming the floor. */
TEST_F(Online, TrickleBelowTheFloorIsGivenUp)
{
    std::string program = installer("download_min_rate=100\ndownload_rate_window=1\n");
    std::string address = server.url() + "/trickle/noarch/" + names[0];
    RunResult r = run(program, "install", server.url() + "/trickle");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Error: the package file " + names[0] + " could not be downloaded from " +
                                            address + " (the server sent "))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find(" bytes in 1 seconds, less than the 100 bytes per second a download "
                                            "must keep up (download_min_rate))"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Warning: the download of " + address + " is tried again")) << r.err;
    EXPECT_FALSE(file_exists(pkg + "/noarch/" + names[0]));
    EXPECT_FALSE(file_exists(target + "/bin/tool"));
    EXPECT_EQ("", database());
}

/* A run killed during a download leaves its partial file; the next run
   clears it, and keeps the one a live run holds. */
TEST_F(Online, PartialFileOfAKilledRunIsCleared)
{
    std::string folder = pkg + "/noarch";
    std::string program = installer("wget_timeout=1\nwget_tries=1\n");
    std::string answers = dir.file("answers");
    testutil::write_file(answers, "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=install\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    std::string dead;
    {
        testutil::Pty pty({program, "--silent", answers, "--log_file", dir.file("killed.log"), "--TEMP_FOLDER",
                           dir.file("tmp"), "--INSTALL_MODE=NONRPM", "--download_url", server.url() + "/hang"},
                          dir.path(), {{"HOME", world.root()}, {"http_proxy", ""}, {"no_proxy", "*"}});
        dead = partial_with_bytes(folder);
        ASSERT_NE("", dead);
        pty.signal(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, pty.wait());
    }
    ASSERT_TRUE(file_exists(folder + "/" + dead));
    /* another run's, alive: it holds the lock */
    std::string live = folder + "/.rask-download-LiveRun00000.part";
    testutil::write_file(live, "live", 0600);
    int held = open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    RunResult r = run(program, "install", server.url() + "/files");
    close(held);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(file_exists(folder + "/" + dead));
    EXPECT_EQ("live", read_file(live));
    EXPECT_NE(std::string::npos, read_file(dir.file("install.log")).find(dead + " removed: the run that downloaded it "
                                                                          "has ended"));
    EXPECT_EQ(read_file(served + "/noarch/" + names[0]), read_file(folder + "/" + names[0]));
}

/* Ctrl-C in an interactive console run during a download asks the
   question; the file in progress goes on coming meanwhile, and the run
   goes on to the next one only with the answer: No goes on to the end,
   Yes stops after the file in progress, with 4 and nothing installed, and
   so does a second Ctrl-C at the question, at once. */
TEST_F(Online, InterruptInAnInteractiveRunWaitsForTheAnswer)
{
    std::string program = installer();
    std::string log = dir.file("install.log");
    mkdir(dir.file("tmp").c_str(), 0700);
    for (const std::string answer : {"no", "yes", "\x03"}) {
        SCOPED_TRACE(answer == "\x03" ? "Ctrl-C again" : answer);
        ASSERT_EQ(0, system(("rm -rf '" + pkg + "/noarch' '" + target + "' '" + db + "' '" + log + "' '" + requests +
                             "'").c_str()));
        testutil::Pty pty({program, "--log_file", log, "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM",
                           "--RASK_INSTALL_DIR=" + target, "--download_url", server.url() + "/slow"},
                          dir.path(), {{"HOME", world.root()}, {"http_proxy", ""}, {"no_proxy", "*"}});
        ASSERT_TRUE(log_says(log, "executing command: wget")) << pty.seen();
        pty.send("\x03");
        ASSERT_TRUE(pty.expect("Interrupt install process?(Yes/No)[No]: ")) << pty.seen();
        /* the file in progress comes whole while the question waits */
        std::string first = pkg + "/noarch/" + names[0];
        ASSERT_TRUE(eventually([&] { return file_exists(first); })) << read_file(log);
        EXPECT_EQ(read_file(served + "/noarch/" + names[0]), read_file(first));
        /* and the next waits for the answer */
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(std::string::npos, requested().find(names[1])) << requested();
            usleep(20000);
        }
        pty.send(answer == "\x03" ? answer : answer + "\n");
        int status = pty.wait(60000);
        if (answer == "no") {
            EXPECT_EQ(0, status) << pty.seen() << read_file(log);
            EXPECT_EQ(read_file(served + "/noarch/" + names[1]), read_file(pkg + "/noarch/" + names[1]));
            EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
            continue;
        }
        EXPECT_EQ(4, status) << pty.seen() << read_file(log);
        if (answer == "yes") {
            EXPECT_NE(std::string::npos, pty.seen().find("Interrupted: the installer stops after the current item"))
                << pty.seen();
            EXPECT_NE(std::string::npos, pty.seen().find("Stopped: cancelled after 1 of 2 downloads (nothing was installed)")) << pty.seen();
        } else {
            EXPECT_NE(std::string::npos, pty.seen().find("Interrupted: the installer was stopped by an interrupt "
                                                         "signal"))
                << pty.seen();
        }
        EXPECT_EQ(std::string::npos, requested().find(names[1])) << requested();
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_EQ("", database());
    }
}

/* A line break in the address never starts a line of the log of its own. */
TEST_F(Online, LineBreakInTheAddressForgesNoLogLine)
{
    std::string program = installer("wget_timeout=1\nwget_tries=1\n");
    RunResult r = run(program, "install", server.url() + "/nothing\n1797391041 - : forged");
    EXPECT_EQ(2, r.status) << r.err;
    std::string log = read_file(dir.file("install.log"));
    EXPECT_NE(std::string::npos, log.find("/nothing\\n1797391041 - : forged")) << log;
    size_t lines = 0;
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1, ++lines) {
        EXPECT_NE(0, isdigit((unsigned char)log[at])) << log.substr(at, 80);
        EXPECT_NE(0u, log.compare(at, 19, "1797391041 - : forg")) << log.substr(at, 80);
        if (log.find('\n', at) == std::string::npos)
            break;
    }
    EXPECT_GT(lines, 10u);
    /* nor on standard error */
    EXPECT_EQ(std::string::npos, r.err.find("\n1797391041")) << r.err;
}

/* Free space is checked against what is to come before anything is
   fetched, and what is missing is said. */
TEST_F(Online, TooLittleSpaceIsToldBeforeTheFirstDownload)
{
    std::string description = read_file(pkg + "/product.xml");
    std::string size = std::to_string(read_file(served + "/noarch/" + names[1]).size());
    size_t at = description.find("size=\"" + size + "\"", description.find(names[1]));
    ASSERT_NE(std::string::npos, at);
    /* a petabyte */
    description.replace(at, size.size() + 7, "size=\"1125899906842624\"");
    testutil::write_file(pkg + "/product.xml", description);
    RunResult r = run(installer(), "install", server.url() + "/files");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Error: the package files can not be downloaded: they need ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(" MB in " + pkg + ", where ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(" MB are missing; ")) << r.err;
    EXPECT_EQ("", requested());
    EXPECT_EQ("", database());
}

} // namespace

/* The mode a description gives is a plain file's at most: no set-id bit,
   no write for group or others, whatever perm says; an entry without perm
   takes a plain file's mode. A file an earlier run of this user left open
   to other users' writes is taken away and fetched anew, never refused for
   good. */
TEST_F(Online, DescriptionModeIsAPlainFilesAtMost)
{
    std::string program = installer();
    std::string description = read_file(pkg + "/product.xml");
    struct {
        const char *perm; /* the attribute as written, or none */
        mode_t given;     /* the mode the file gets */
    } cases[] = {
        {"perm=\"4777\"", 0755}, {"perm=\"2775\"", 0755}, {"perm=\"666\"", 0644},
        {"perm=\"600\"", 0600},  {"", 0644},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.perm);
        ASSERT_EQ(0, system(("rm -rf '" + pkg + "/noarch' '" + target + "' '" + db + "' '" + requests + "'").c_str()));
        std::string text = description;
        for (size_t at = text.find("perm=\"644\""); at != std::string::npos; at = text.find("perm=\"644\"", at + 1))
            text.replace(at, strlen("perm=\"644\""), c.perm);
        testutil::write_file(pkg + "/product.xml", text);
        RunResult r = run(program, "install", server.url() + "/files");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
        std::string asked = requested();
        for (const std::string &name : names) {
            struct stat st;
            ASSERT_EQ(0, stat((pkg + "/noarch/" + name).c_str(), &st));
            EXPECT_EQ(c.given, st.st_mode & 07777) << name;
            /* fetched once */
            EXPECT_EQ(asked.find(name), asked.rfind(name)) << asked;
        }
    }
    /* what an earlier run gave others to write, or a set-id bit: fetched
       anew, then used */
    testutil::write_file(pkg + "/product.xml", description);
    for (mode_t earlier : {(mode_t)04777, (mode_t)04755}) {
        SCOPED_TRACE(earlier);
        ASSERT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' '" + requests + "'").c_str()));
        for (const std::string &name : names)
            ASSERT_EQ(0, chmod((pkg + "/noarch/" + name).c_str(), earlier));
        RunResult r = run(program, "install", server.url() + "/files");
        EXPECT_EQ(0, r.status) << r.err << read_file(dir.file("install.log"));
        EXPECT_EQ("read me\n", read_file(target + "/doc/readme"));
        for (const std::string &name : names) {
            struct stat st;
            ASSERT_EQ(0, stat((pkg + "/noarch/" + name).c_str(), &st));
            EXPECT_EQ(0644u, st.st_mode & 07777) << name;
            EXPECT_NE(std::string::npos, requested().find(name)) << requested();
        }
    }
}

/* A description that can not be used fails the run with one line on
   standard error that names the description and what is wrong with it,
   before anything is fetched or installed. */
TEST_F(Online, UnusableDescriptionIsNamedWithItsCause)
{
    std::string program = installer();
    std::string xml = pkg + "/product.xml";
    struct {
        const char *what;
        std::string text;
        std::string said;
    } cases[] = {
        {"empty", "", "Error: the package description " + xml + " is empty (PACKAGE_DIR)"},
        {"no file", "<root></root>\n", "Error: the package description " + xml + " names no file (PACKAGE_DIR)"},
        {"leaves the folder", "<root><file name=\"x.rpm\" path=\"../../x\" cksum=\"1\"/></root>\n",
         "Error: the package description " + xml + " is refused: file \"x.rpm\" in folder \"../../x\" would leave "
         "the package folder (no absolute name, no \"..\", no '/' in a file name) (PACKAGE_DIR)"},
        {"bad size", "<root><file name=\"x.rpm\" size=\"-1\" cksum=\"1\"/></root>\n",
         "Error: the package description " + xml + " is refused: file \"x.rpm\" has an unusable size \"-1\" "
         "(PACKAGE_DIR)"},
        {"not xml", "<root><file", "Error: the package description " + xml + " cannot be read (PACKAGE_DIR)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + pkg + "/noarch' '" + target + "' '" + db + "' '" + requests + "'").c_str()));
        testutil::write_file(xml, c.text);
        RunResult r = run(program, "install", server.url() + "/files");
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said + "\n")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("are missing")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("not available for download")) << r.err;
        EXPECT_EQ("", requested());
        EXPECT_FALSE(file_exists(target + "/bin/tool"));
        EXPECT_EQ("", database());
    }
    if (geteuid() != 0)
        return;
    /* a description in another user's folder is refused unread */
    ASSERT_EQ(0, system(("rm -rf '" + pkg + "/noarch' '" + dir.file("install.log") + "'").c_str()));
    testutil::write_file(xml, "<root><file name=\"x.rpm\" path=\"../../x\" cksum=\"1\"/></root>\n");
    ASSERT_EQ(0, chown(pkg.c_str(), 65534, 65534));
    RunResult r = run(program, "install", server.url() + "/files");
    ASSERT_EQ(0, chown(pkg.c_str(), 0, 0));
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: the package description " + xml + " is not root's own: its folder " + pkg +
                             " cannot be trusted: it belongs to another user (owner "))
        << r.err;
    EXPECT_EQ(std::string::npos, read_file(dir.file("install.log")).find("parse_package_description_xml: started"));
    EXPECT_EQ("", requested());
    EXPECT_EQ("", database());
}
