/* The package description and downloads with the real wget against a small
   HTTP server of the tests' own on 127.0.0.1. */
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "crc.h"
#include "download.h"
#include "http_server.h"
#include "session_fixture.h"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

// Makes n reproducible pseudo-random bytes: each step advances a linear congruential state, and
// the char cast keeps bits 16 to 23 of it. The same seed always gives the same bytes, so a
// different seed gives a changed file of the same size.
std::string content(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 16);
    }
    return s;
}

// The decimal form of crc over the raw bytes, which is the form the cksum attribute of a
// description line carries.
std::string cksum_of(const std::string &data)
{
    return std::to_string(crc(reinterpret_cast<const unsigned char *>(data.data()), data.size()));
}

// served is the test server's root, pkg the package folder that holds product.xml and receives
// downloads, and requests the server's log of requests. The description lives in the fixture and
// is reused across parse and fetch calls.
struct Download : testutil::SessionTest {
    std::string served = dir.file("served");
    std::string pkg = dir.file("pkg");
    std::string requests = dir.file("requests.log");
    std::string base;
    testutil::HttpServer http;
    package_description_t description{};

    void SetUp() override
    {
        SessionTest::SetUp();
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"})
            unsetenv(proxy);
        mkdir(served.c_str(), 0755);
        mkdir(pkg.c_str(), 0755);
        // An ASSERT in SetUp ends the test before its body runs, so no test body runs without a
        // server.
        ASSERT_TRUE(http.start(served, requests)) << "the test server did not start";
        base = http.url();
        // listed() stops at the node whose next is null, so this zeroed node ends the list and is
        // never counted; a parse that lists two files leaves three nodes.
        description.files_to_download = static_cast<file_t *>(calloc(1, sizeof(file_t)));
    }
    void TearDown() override
    {
        /* the core frees the list; the address stays the fixture's */
        auto *owned = static_cast<package_description_t *>(calloc(1, sizeof(package_description_t)));
        // Only the list pointer is handed over; every other field of the heap copy is zero, so
        // freeing it frees the list and nothing that belongs to the fixture.
        owned->files_to_download = description.files_to_download;
        free_package_description(owned);
        SessionTest::TearDown();
    }
    /* Puts a file on the server and returns its description line. */
    std::string serve(const std::string &path, const std::string &name, const std::string &data,
                      const std::string &perm = "640")
    {
        // An empty path puts the file at the server root; path "rpms/x86" puts it under
        // served/rpms/x86, created by mkdir -p.
        std::string folder = served + (path.empty() ? "" : "/" + path);
        testutil::run({"/bin/mkdir", "-p", folder});
        write_file(folder + "/" + name, data);
        // For 5000 bytes this gives size="5000"; callers may edit the returned text to make the
        // description disagree with the served file.
        return "<file name=\"" + name + "\" path=\"" + path + "\" cksum=\"" + cksum_of(data) + "\" size=\"" +
               std::to_string(data.size()) + "\" perm=\"" + perm + "\"/>";
    }
    int parse(const std::string &xml)
    {
        // The description always sits in pkg, so files are fetched relative to pkg.
        write_file(pkg + "/product.xml", xml);
        xml_document_t doc{};
        int rc = parse_package_description_xml(&doc, (pkg + "/product.xml").c_str(), &description);
        xml_free(&doc);
        return rc;
    }
    int listed()
    {
        int n = 0;
        // Counts every node that has a successor, so the zeroed sentinel at the end is left out.
        for (file_t *f = description.files_to_download; f->next; f = f->next)
            ++n;
        return n;
    }
    int fetch(const std::string &route, const std::string &name, int retries = 1, int progress = 0)
    {
        // base_URL borrows route's buffer only for this call and is reset afterwards, so the
        // description keeps no pointer into a string that is about to go away.
        description.base_URL = const_cast<char *>(route.c_str());
        // download_file_by_filename finds name through the session's description, so the session
        // is pointed at the fixture's one.
        s->package_description = &description;
        int rc = download_file_by_filename(s, pkg.c_str(), name.c_str(), progress, retries);
        description.base_URL = nullptr;
        return rc;
    }
    // An empty result means wget never reached the server, for example when a name was refused
    // first.
    std::string requests_log() { return file_exists(requests) ? read_file(requests) : ""; }
};

TEST_F(Download, DescriptionListsFilesOnceInReverseOrder)
{
    ASSERT_EQ(0, parse("<root><file name=\"a.rpm\" path=\"x\" cksum=\"1\" size=\"10\" perm=\"644\" extra=\"?\"/>"
                       "<file name=\"a.rpm\" path=\"x\" cksum=\"2\"/>"
                       "<file name=\"a.rpm\" path=\"y/z\" cksum=\"3\"/><other/></root>"
                       "<notroot><file name=\"b.rpm\"/></notroot>"));
    // Two entries: the second a.rpm under x repeats the name and path of the first and is dropped,
    // and b.rpm sits under a root that is not accepted.
    EXPECT_EQ(2, listed());
    file_t *a = get_file_t_by_file_name(&description, "a.rpm");
    ASSERT_NE(nullptr, a);
    // The newest accepted entry comes first: y/z with cksum 3, then x with cksum 1.
    EXPECT_STREQ("y/z", a->path);
    EXPECT_STREQ("3", a->cksum);
    EXPECT_STREQ("1", a->next->cksum);
    EXPECT_EQ(10, a->next->size);
    EXPECT_STREQ("644", a->next->perm);
    EXPECT_EQ(nullptr, get_file_t_by_file_name(&description, "b.rpm"));
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("unknown key 'extra' for node 'file'"));
    EXPECT_NE(std::string::npos, text.find("unknown node with name \"other\"."));
    EXPECT_NE(std::string::npos, text.find("unexpected root node with name \"notroot\"."));

    // A null document, XML that does not close, and a file that does not exist each give -1.
    EXPECT_EQ(-1, parse_package_description_xml(nullptr, "x", &description));
    EXPECT_EQ(-1, parse("<root><file name=\"unclosed\"></root"));
    EXPECT_EQ(-1, parse_package_description_xml(&s->coex_xml, dir.file("missing.xml").c_str(), &description));
}

TEST_F(Download, NamesThatLeaveThePackageFolderAreRefusedWhole)
{
    const char *hostile[] = {
        "<file name=\"../evil\" path=\"p\"/>",  "<file name=\"a/b\" path=\"p\"/>",
        "<file name=\"/etc/passwd\"/>",         "<file name=\"..\"/>",
        "<file name=\"ok\" path=\"../up\"/>",   "<file name=\"ok\" path=\"/abs\"/>",
        "<file name=\"ok\" path=\"a/../../b\"/>", "<file name=\"ok\" size=\"12x\"/>",
    };
    for (const char *line : hostile) {
        // One bad line refuses the whole description, so even the valid "fine" entry in front of
        // it is not listed; a size of "12x" is refused just like an escaping path.
        EXPECT_EQ(-1, parse(std::string("<root><file name=\"fine\" path=\"p\"/>") + line + "</root>")) << line;
        EXPECT_EQ(0, listed()) << line;
    }
    /* a list given by a plug-in is checked again before anything is fetched */
    file_t bad{const_cast<char *>("evil"), const_cast<char *>("1"), const_cast<char *>("../.."), nullptr, 0, nullptr};
    // Builds the entry by hand, as a plug-in would, so the parser's checks are skipped and only
    // the check made before fetching can catch it.
    ASSERT_NE(nullptr, add_file_to_download(&description.files_to_download, &bad));
    EXPECT_EQ(-1, fetch(base + "/files", "evil"));
    // An empty request log shows the refusal happened before wget was run.
    EXPECT_EQ("", requests_log());
    EXPECT_FALSE(file_exists(dir.path() + "/evil"));
}

/* A name that no file can have (with ".part" added while it downloads) is
   refused with the description named, before wget is asked; the longest
   that fits is fetched. */
TEST_F(Download, NamesLongerThanAFileNameMayBeAreRefused)
{
    // Leaves room for the five characters of ".part": with NAME_MAX 255, 250 n's plus ".part" is
    // exactly 255, and over is one character too long.
    std::string longest(NAME_MAX - 5, 'n');
    std::string over = longest + "x";
    // A single folder name one character beyond NAME_MAX, so the path fails even though the file
    // name "ok" is short.
    std::string folder(NAME_MAX + 1, 'f');
    for (const std::string &line : {"<file name=\"" + over + "\"/>", "<file name=\"ok\" path=\"p/" + folder + "\"/>"}) {
        EXPECT_EQ(-1, parse("<root><file name=\"fine\"/>" + line + "</root>")) << line;
        EXPECT_EQ(0, listed());
        EXPECT_NE(std::string::npos, log().find("parse_package_description_xml: " + pkg +
                                                "/product.xml: file \"")) << log();
        EXPECT_NE(std::string::npos, log().find("is refused: a name is longer than a file name may be")) << log();
    }
    /* from a plug-in's list: refused as well, nothing requested */
    file_t given{const_cast<char *>(over.c_str()), const_cast<char *>("1"), nullptr, nullptr, 0, nullptr};
    ASSERT_NE(nullptr, add_file_to_download(&description.files_to_download, &given));
    EXPECT_EQ(-1, fetch(base + "/files", over));
    EXPECT_EQ("", requests_log());

    // The name right at the limit passes both the parser and the fetch.
    ASSERT_EQ(0, parse("<root>" + serve("files", longest, "data") + "</root>"));
    EXPECT_EQ(0, fetch(base + "/files", longest));
    EXPECT_EQ("data", read_file(pkg + "/files/" + longest));
}

TEST_F(Download, FetchesIntoTheFolderOfTheDescription)
{
    std::string data = content(200000, 1);
    ASSERT_EQ(0, parse("<root>" + serve("rpms/x86", "suite.rpm", data) + "</root>"));
    file_t *f = get_file_t_by_file_name(&description, "suite.rpm");
    ASSERT_NE(nullptr, f);
    // Gives 0 before the fetch because nothing is there yet, and 1 after it once size and checksum
    // match.
    EXPECT_EQ(0, check_file_existence_and_cksum(f, pkg.c_str()));

    ASSERT_EQ(0, fetch(base + "/files", "suite.rpm"));
    std::string local = pkg + "/rpms/x86/suite.rpm";
    EXPECT_EQ(data, read_file(local));
    struct stat st;
    ASSERT_EQ(0, stat(local.c_str(), &st));
    // The mode comes from perm="640", which serve writes by default.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_FALSE(file_exists(local + ".part"));
    EXPECT_EQ(1, check_file_existence_and_cksum(f, pkg.c_str()));
    /* bounded by the default timeout and tries; under a name of this run's
       own; the address after "--", never an option */
    std::regex command("executing command: wget --secure-protocol=auto --timeout=60 --tries=3 --continue -O " +
                       pkg + "/rpms/x86/\\.rask-download-[A-Za-z0-9]{12}\\.part -- " + base +
                       "/files/rpms/x86/suite\\.rpm\n");
    EXPECT_TRUE(std::regex_search(log(), command)) << log();

    /* checked by size and sum: a changed file or a folder of its name is not it */
    write_file(local, content(200000, 2));
    // Same size but different bytes gives 0, one extra byte gives 0, and a folder under the file's
    // name gives 0.
    EXPECT_EQ(0, check_file_existence_and_cksum(f, pkg.c_str()));
    write_file(local, data + "x");
    EXPECT_EQ(0, check_file_existence_and_cksum(f, pkg.c_str()));
    unlink(local.c_str());
    mkdir(local.c_str(), 0755);
    EXPECT_EQ(0, check_file_existence_and_cksum(f, pkg.c_str()));
}

TEST_F(Download, FailuresLeaveNothingUnderTheFinalName)
{
    std::string data = content(5000, 3);
    std::string bad_sum = serve("", "badsum.rpm", data);
    // Replaces every digit of the real checksum with "1", so the size is right and the sum is
    // wrong.
    bad_sum.replace(bad_sum.find("cksum=\"") + 7, cksum_of(data).size(), "1");
    std::string bad_size = serve("", "badsize.rpm", data);
    // "5000" has four digits, so four characters become "4999" and the served file is one byte
    // longer than described.
    bad_size.replace(bad_size.find("size=\"") + 6, 4, "4999");
    ASSERT_EQ(0, parse("<root>" + serve("", "flaky.rpm", data) + bad_sum + bad_size +
                       "<file name=\"missing.rpm\" cksum=\"1\" perm=\"644\"/>"
                       "<file name=\"noperm.rpm\" cksum=\"" + cksum_of(data) + "\"/></root>"));
    // noperm.rpm is written by hand because serve always adds a perm attribute.
    write_file(served + "/noperm.rpm", data);

    /* wrong, then right: one retry mends it */
    ASSERT_EQ(0, fetch(base + "/flaky", "flaky.rpm"));
    EXPECT_EQ(data, read_file(pkg + "/flaky.rpm"));
    // The checksum is checked on the temporary file, before it is renamed to its final name.
    EXPECT_NE(std::string::npos, log().find("incorrect ckecksum for file '" + pkg + "/.rask-download-"));

    /* perm is optional: a plain file's mode */
    ASSERT_EQ(0, fetch(base + "/files", "noperm.rpm"));
    struct stat st;
    ASSERT_EQ(0, stat((pkg + "/noperm.rpm").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);

    const char *failing[] = {"badsum.rpm", "badsize.rpm", "missing.rpm"};
    for (const char *name : failing) {
        // missing.rpm has no file on the server, so wget itself fails; the other two fail their
        // checks after download.
        EXPECT_EQ(-1, fetch(base + "/files", name)) << name;
        EXPECT_FALSE(file_exists(pkg + "/" + name)) << name;
        EXPECT_FALSE(file_exists(pkg + "/" + name + ".part")) << name;
    }
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("download_file: cannot download file \"" + base + "/files/missing.rpm\"."));
    /* wget is stopped at the byte past the size described */
    EXPECT_NE(std::string::npos, text.find("the server sent more than the 4999 bytes the description gives"));
    EXPECT_NE(std::string::npos, text.find("download_file_t: unable to download file badsum.rpm."));
    /* retries: two attempts for each */
    size_t attempts = 0;
    // Counts every occurrence of the request; ++at moves the search past the match just found.
    for (size_t at = 0; (at = requests_log().find("/files/badsum.rpm", at)) != std::string::npos; ++at)
        ++attempts;
    // One first try plus the single retry makes two requests.
    EXPECT_EQ(2u, attempts);
}

TEST_F(Download, ResumesWithRanges)
{
    std::string data = content(300000, 4);
    ASSERT_EQ(0, parse("<root>" + serve("", "cut.rpm", data) + serve("", "part.rpm", data) + "</root>"));
    /* the server stops half way; wget asks for the rest */
    ASSERT_EQ(0, fetch(base + "/cut", "cut.rpm", 0));
    EXPECT_EQ(data, read_file(pkg + "/cut.rpm"));
    EXPECT_NE(std::string::npos, requests_log().find("/cut/cut.rpm bytes=150000-"));

    /* what an interrupted run left is continued, not fetched again */
    write_file(pkg + "/part.rpm.part", data.substr(0, 1000));
    ASSERT_EQ(0, fetch(base + "/files", "part.rpm", 0));
    EXPECT_EQ(data, read_file(pkg + "/part.rpm"));
    EXPECT_NE(std::string::npos, requests_log().find("/files/part.rpm bytes=1000-"));
}

TEST_F(Download, SlowFileShowsItsProgressInPlace)
{
    std::string data = content(400000, 5);
    ASSERT_EQ(0, parse("<root>" + serve("", "slow.rpm", data) + "</root>"));
    // An empty setting still yields --secure-protocol=auto, as the log check below shows.
    env_set_string(s, "wget_secure_protocol", "");
    testing::internal::CaptureStdout();
    int rc = fetch(base + "/slow", "slow.rpm", 0, 1);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, rc);
    EXPECT_EQ(data, read_file(pkg + "/slow.rpm"));
    // Four backspaces rewrite the percentage in place; progress=1 also adds --progress=dot to the
    // command.
    EXPECT_NE(std::string::npos, out.find("\b\b\b\b100%")) << out;
    EXPECT_NE(std::string::npos, out.find("\b\b\b\b")) << out;
    EXPECT_NE(std::string::npos, log().find("--secure-protocol=auto --progress=dot --timeout=60 --tries=3 --continue"));
}

/* A folder that another user, or a group, could change, or one below
   such a folder: nothing is downloaded into it to be installed later. */
TEST_F(Download, FolderAnotherUserCouldChangeIsRefused)
{
    std::string data = content(100, 6);
    ASSERT_EQ(0, parse("<root>" + serve("", "a.rpm", data) + "</root>"));
    // pkg's parent folder; its mode is saved so each case can put it back.
    std::string above = pkg.substr(0, pkg.rfind('/'));
    struct stat was;
    ASSERT_EQ(0, stat(above.c_str(), &was));
    struct Case {
        std::string folder;
        mode_t mode;
        std::string says;
    } const cases[] = {
        {pkg, 0777, pkg + " cannot be used: other users can write to it (owner "},
        {pkg, 0775, pkg + " cannot be used: other users can write to it (owner "},
        {above, 0777, "other users can change the folder " + above + " above it (owner "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(0, chmod(c.folder.c_str(), c.mode));
        EXPECT_EQ(-1, fetch(base + "/files", "a.rpm", 0));
        // Modes are restored before the checks, so a failed expectation never carries a loose mode
        // into the next case or into TearDown.
        chmod(pkg.c_str(), 0755);
        chmod(above.c_str(), was.st_mode & 07777);
        EXPECT_FALSE(file_exists(pkg + "/a.rpm"));
        EXPECT_NE(std::string::npos, log().find(c.says)) << log();
    }
    // Nothing in the test creates pkg/single before this call, yet the file lands inside it.
    EXPECT_EQ(0, download_file(s, (base + "/files/a.rpm").c_str(), (pkg + "/single").c_str(), "a.rpm", 0));
    EXPECT_EQ(data, read_file(pkg + "/single/a.rpm"));
    // A name that climbs out of the target folder is refused by download_file too.
    EXPECT_EQ(-1, download_file(s, (base + "/files/a.rpm").c_str(), pkg.c_str(), "../a.rpm", 0));
}

} // namespace
