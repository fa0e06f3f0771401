/* The online download loop with the real wget against the tests' HTTP
   server on 127.0.0.1, and its remaining-time text. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crc.h"
#include "download.h"
#include "http_server.h"
#include "rask/product.h"
#include "rask/rask_install.h"
#include "session_fixture.h"

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

namespace {

// The fixture gives each test a session with a served folder and a package folder, a local HTTP
// server that logs every request to the "requests" file, a package description whose file list
// starts as one zeroed file_t, and, once list() is called, a products list stored as the
// "tool_selection_dialog" cdata.
struct DownloadLoop : testutil::SessionTest {
    std::string served = dir.file("served");
    std::string pkg = dir.file("pkg");
    std::string base;
    testutil::HttpServer server;
    package_description_t description{};
    std::vector<component_t *> comps;
    product_t *products = nullptr;

    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_EQ(0, session_init_cdata(s));
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"})
            unsetenv(proxy);
        mkdir(served.c_str(), 0755);
        mkdir(pkg.c_str(), 0755);
        ASSERT_TRUE(server.start(served, dir.file("requests"))) << "the test server did not start";
        base = server.url() + "/files";
        description.files_to_download = static_cast<file_t *>(calloc(1, sizeof(file_t)));
        // base_URL points into the fixture's own string, so base must outlive the description, and
        // any new value of base must be followed by setting base_URL again, as
        // ConfirmedCloseStopsBetweenFiles does.
        description.base_URL = &base[0];
        s->package_description = &description;
        env_set_string(s, "PACKAGE_DIR", pkg.c_str());
        env_set_string(s, "ONLINE_INSTALLER_MODE", "1");
        env_set_string(s, "silent", "yes");
        // These texts are what RASK_STATUS_TEXT and get_user_friendly_download_time are built
        // from; the expected strings in the tests use exactly these words.
        env_set_string(s, "download_progress_text", "Downloading ${RASK_DOWNLOADING_FILE_SIZE}");
        env_set_string(s, "download_time_prefix", "About");
        env_set_string(s, "download_less_than_a_minute_text", "less than a minute");
        env_set_string(s, "download_minute", "min");
        env_set_string(s, "download_hour", "h");
        env_set_string(s, "download_and", "and");
    }
    void TearDown() override
    {
        // The cdata entry is dropped first, so the session no longer refers to products when they
        // are freed below.
        session_delete_cdata(s, "tool_selection_dialog");
        /* the core frees the list; the address stays the fixture's */
        auto *owned = static_cast<package_description_t *>(calloc(1, sizeof(package_description_t)));
        owned->files_to_download = description.files_to_download;
        free_package_description(owned);
        for (component_t *c : comps) {
            // name, abbr and nonrpm_product_code share one strdup, so one free releases all three;
            // the zeroed end component has a null name, which free accepts.
            free(c->name); /* also its abbr and package name */
            free(c);
        }
        free(products);
        SessionTest::TearDown();
    }
    /* A package file on the server, listed in the description. */
    void serve(const std::string &name, const std::string &data, bool on_server = true)
    {
        if (on_server)
            write_file(served + "/" + name, data);
        file_t values{};
        // The listed checksum is the decimal crc of data. With on_server false, the file is listed
        // but not written, so a test can serve other bytes under that name.
        std::string sum = std::to_string(crc(reinterpret_cast<const unsigned char *>(data.data()), data.size()));
        values.name = const_cast<char *>(name.c_str());
        values.cksum = &sum[0];
        values.path = const_cast<char *>("");
        values.perm = const_cast<char *>("644");
        values.size = (int64_t)data.size();
        ASSERT_NE(nullptr, add_file_to_download(&description.files_to_download, &values));
    }
    /* One product whose components are the named package files. */
    void list(const std::vector<std::pair<std::string, int64_t>> &files)
    {
        // Two zeroed products: the second is an empty one that products[0].next points at.
        products = static_cast<product_t *>(calloc(2, sizeof(product_t)));
        // The chain is built back to front onto a zeroed end component, so the components keep the
        // given order and end in an empty one.
        component_t *first = static_cast<component_t *>(calloc(1, sizeof(component_t)));
        comps.push_back(first);
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            auto *c = static_cast<component_t *>(calloc(1, sizeof(component_t)));
            c->name = c->abbr = c->nonrpm_product_code = strdup(it->first.c_str());
            c->rpm_size = it->second;
            c->selected = 1;
            c->owner = products;
            c->next = first;
            first = c;
            comps.push_back(c);
        }
        // The head component is copied by value into the product; its next still leads to the
        // rest, and the block it came from stays in comps to be freed.
        products[0].components = *first;
        products[0].selected = 1;
        products[0].next = &products[1];
        session_add_cdata(s, products, "tool_selection_dialog");
    }
    component_t *component(int index)
    {
        // Index 0 is the product's embedded copy of the head component, not an entry of comps.
        component_t *c = &products->components;
        while (index-- > 0)
            c = c->next;
        return c;
    }
};

TEST_F(DownloadLoop, FetchesWhatIsMissingAndShowsTheTimeLeft)
{
    serve("a.rpm", std::string(3000, 'a'));
    serve("b.rpm", std::string(5000, 'b'));
    // a.rpm is already in the package folder with matching bytes, so only b.rpm is fetched, and
    // the request log must not name a.rpm.
    write_file(pkg + "/a.rpm", std::string(3000, 'a'));  /* already there, intact */
    list({{"a.rpm", 3000}, {"b.rpm", 5000}});
    env_set_string(s, "gui", "1");
    ASSERT_EQ(0, rask_download_rpms(s));
    EXPECT_EQ(std::string(5000, 'b'), read_file(pkg + "/b.rpm"));
    EXPECT_NE(std::string::npos, log().find("file a.rpm has already been downloaded."));
    EXPECT_EQ(std::string::npos, read_file(dir.file("requests")).find("a.rpm"));
    EXPECT_EQ("2", get("RASK_TOTAL_COMPONENTS"));
    EXPECT_EQ("2", get("RASK_CURRENT_COMPONENT"));
    EXPECT_EQ("1MB", get("RASK_DOWNLOADING_FILE_SIZE"));
    EXPECT_EQ("Downloading 1MB", get("RASK_STATUS_TEXT")) << "no estimate before bytes have come";

    /* again: both are there now, the estimate follows the first download */
    ASSERT_EQ(0, system(("rm " + pkg + "/a.rpm").c_str()));
    ASSERT_EQ(0, rask_download_rpms(s));
    EXPECT_EQ("Downloading 1MB<br>About less than a minute", get("RASK_STATUS_TEXT"));
}

TEST_F(DownloadLoop, AFailedDownloadStopsTheLoop)
{
    serve("a.rpm", "first");
    serve("bad.rpm", "listed sum", false);
    // The served bytes differ from the "listed sum" data whose crc is listed, so bad.rpm fails its
    // checksum once it has been fetched.
    write_file(served + "/bad.rpm", "other bytes");  /* fails its checksum */
    serve("c.rpm", "third");
    list({{"a.rpm", 5}, {"bad.rpm", 11}, {"c.rpm", 5}});
    // The loop stops at bad.rpm, so c.rpm is never fetched and only component 1 is marked as
    // failed.
    EXPECT_EQ(-1, rask_download_rpms(s));
    EXPECT_EQ("first", read_file(pkg + "/a.rpm"));
    EXPECT_FALSE(file_exists(pkg + "/bad.rpm"));
    EXPECT_FALSE(file_exists(pkg + "/c.rpm"));
    EXPECT_EQ(0, component(0)->download_failed);
    EXPECT_EQ(1, component(1)->download_failed);
    EXPECT_EQ(0, component(2)->download_failed);
    // A failed download ends the run with 2; a confirmed close, as in the next test, ends it with
    // 4.
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_NE(std::string::npos, log().find("download_rpms: exit with error"));
    /* the failed component is no longer one to install */
    EXPECT_EQ(0, install_condition(s, component(1)));
}

/* The window's user confirms closing while a file comes in: that file is
   finished, the next one is not fetched, and the run ends with 2. */
TEST_F(DownloadLoop, ConfirmedCloseStopsBetweenFiles)
{
    // The "/slow" path keeps the first download going long enough for the close request to land
    // while it runs.
    base = server.url() + "/slow";  /* each file takes about a second */
    description.base_URL = &base[0];
    serve("a.rpm", std::string(4000, 'a'));
    serve("b.rpm", std::string(4000, 'b'));
    list({{"a.rpm", 4000}, {"b.rpm", 4000}});
    env_set_string(s, "gui", "1");
    // The window thread waits up to ten seconds for the request log to appear, which means the
    // first fetch has begun, and then sets both close variables from its own thread.
    std::thread window([&] {
        for (int i = 0; i < 1000 && !file_exists(dir.file("requests")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        env_set_string(s, "RASK_CLOSE_REQUEST", "1");
        env_set_string(s, "RASK_CLOSE_CONFIRMED", "1");
    });
    testing::internal::CaptureStderr();
    int rc = rask_download_rpms(s);
    std::string err = testing::internal::GetCapturedStderr();
    window.join();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(std::string(4000, 'a'), read_file(pkg + "/a.rpm"));
    EXPECT_EQ(std::string::npos, read_file(dir.file("requests")).find("b.rpm"));
    EXPECT_FALSE(file_exists(pkg + "/b.rpm"));
    EXPECT_EQ("4", get("RASK_EXIT_CODE"));
    /* plain http without a signature check is told once a process, so only
       when no test before this one in the program told it */
    const std::string plain = "Warning: the package files are downloaded over plain http with no signature check: "
                              "nothing stops a changed file (use an https download_url, or the package signature "
                              "check)\n";
    // The plain-http warning may or may not lead the captured text, so it is stripped only when
    // present.
    if (err.rfind(plain, 0) == 0)
        err.erase(0, plain.size());
    EXPECT_EQ("Stopped: cancelled after 1 of 2 downloads (nothing was installed)\n", err);
}

TEST_F(DownloadLoop, RemainingTimeText)
{
    struct {
        int seconds;
        const char *text;
    } cases[] = {{0, "About less than a minute"}, {40, "About less than a minute"}, {200, "About 3 min"},
                 {3599, "About 59 min"}, {3725, "About 1 h and 2 min"}};
    for (const auto &c : cases) {
        char *text = get_user_friendly_download_time(s, c.seconds);
        EXPECT_STREQ(c.text, text) << c.seconds;
        free(text);
    }
    // No list() was called in this test, so there is no products list and the loop fails at once.
    EXPECT_EQ(-1, rask_download_rpms(s));
    EXPECT_NE(std::string::npos, log().find("rask_download_rpms: products_list is null"));
}

} // namespace
