/* The install and uninstall loops over a products list, with components
   that bring their own installer and uninstaller programs. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download.h"
#include "nonrpm_db.h"
#include "nonrpm_provider.h"
#include "package.h"
#include "product.h"
#include "rask/product.h"
#include "rask/rask_install.h"
#include "rpm_bytes.h"
#include "session_fixture.h"
#include "store.h"
#include "testutil.h"
#include "utils.h"

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

namespace {

struct Item {
    std::string name;
    std::string installer;   /* the program's text */
    std::string uninstaller;
    int selected = 1;
    int installed = 0;
    int invisible = 0;
    std::string templ;       /* answer-file template entry */
    int data = 1;
    std::string package = "pkg.rpm";
};

/* A products list of one product per group of items, each item a
   component whose package file exists (so no rule skips it). */
class List {
  public:
    List(const std::string &dir, const std::vector<std::vector<Item>> &products)
    {
        /* a package file whole as the install loop checks it first */
        write_file(dir + "/pkg.rpm", testutil::rpm_simple_package("/opt/pkg", {{"./opt/pkg/file", 0100644, "x\n"}}));
        head_ = zero<product_t>();
        for (auto p = products.rbegin(); p != products.rend(); ++p) {
            product_t *prod = zero<product_t>();
            prod->name = text("product");
            prod->selected = 1;
            component_t *first = zero<component_t>();
            for (auto it = p->rbegin(); it != p->rend(); ++it) {
                component_t *c = zero<component_t>();
                c->name = text(it->name);
                c->abbr = text(it->name);
                c->installer = it->installer.empty() ? nullptr : text(it->installer);
                c->uninstaller = it->uninstaller.empty() ? nullptr : text(it->uninstaller);
                c->silent_cfg_template = it->templ.empty() ? nullptr : text(it->templ);
                c->selected = it->selected;
                c->installed = it->installed;
                c->invisible = it->invisible;
                c->data = it->data;
                c->rpm_file_dir = text(dir);
                c->nonrpm_product_code = text(it->package);
                c->owner = prod;
                c->next = first;
                first = c;
            }
            prod->components = *first;
            prod->next = head_;
            head_ = prod;
        }
    }
    /* the lookups the loops built on the list are the engine's */
    ~List() { product_index_release(head_); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    product_t *head() { return head_; }
    component_t *component(int product, int index)
    {
        product_t *p = head_;
        while (product-- > 0)
            p = p->next;
        component_t *c = &p->components;
        while (index-- > 0)
            c = c->next;
        return c;
    }

  private:
    template <typename T> T *zero()
    {
        blocks_.emplace_back(calloc(1, sizeof(T)), free);
        return static_cast<T *>(blocks_.back().get());
    }
    char *text(const std::string &s)
    {
        texts_.push_back(std::make_unique<std::string>(s));
        return &(*texts_.back())[0];
    }
    product_t *head_ = nullptr;
    std::vector<std::unique_ptr<void, void (*)(void *)>> blocks_;
    std::vector<std::unique_ptr<std::string>> texts_;
};

struct LoopTest : testutil::SessionTest {
    std::string out;
    void SetUp() override
    {
        testutil::SessionTest::SetUp();
        ASSERT_EQ(0, session_init_cdata(s));
        s->cab.attached_num = -1;
        out = dir.file("out");
        ASSERT_EQ(0, system(("mkdir -p " + out + " " + dir.file("suite/uninstall")).c_str()));
        env_set_string(s, "OUT", out.c_str());
        env_set_string(s, "log_file", dir.file("install.log").c_str());
        env_set_string(s, "silent", "yes");
        env_set_string(s, "RASK_INSTALL_DIR", dir.file("suite").c_str());
        env_set_string(s, "INSTALL_MODE", "RPM");
        env_set_string(s, "IS_ROOT", "yes");
        env_set_string(s, "SUITE_GUID", "guid-1");
    }
    void TearDown() override
    {
        nonrpm_free_list(s);
        session_delete_cdata(s, "tool_selection_dialog");
        store_free(&s->cab);
        testutil::SessionTest::TearDown();
    }
    /* A program that records its arguments and answer file, then ends with
       the given shell code. */
    std::string program(const std::string &name, const std::string &end)
    {
        std::string path = dir.file(name + ".sh");
        write_file(path,
                   "#!/bin/sh\necho \"$@\" > \"" + out + "/" + name + ".args\"\n"
                   "[ -n \"$2\" ] && cp \"$2\" \"" + out + "/" + name + ".answer\"\n" + end + "\n",
                   0755);
        return "${SCRIPTS}/" + name + ".sh";
    }
    void use(List &list)
    {
        env_set_string(s, "SCRIPTS", dir.path().c_str());
        session_add_cdata(s, list.head(), "tool_selection_dialog");
    }
    /* The end of a program that takes its time: it goes on once the file
       "go" appears (or after ten seconds, so a broken test cannot hang). */
    std::string until_go()
    {
        return "i=0; while [ ! -e \"" + out + "/go\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done";
    }
    /* Polls until the condition holds (at most ten seconds). */
    static bool wait_until(const std::function<bool()> &condition)
    {
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }
    /* Runs the loop on this thread while the window plays its part on
       another: once the program of the slow item has started, the user
       asks to quit and answers yes; then the item is let finish. *err
       gets what the loop wrote on standard error. */
    int run_closed_during(int (*loop)(session_t *), const std::string &slow, std::string *err)
    {
        std::thread window([this, slow] {
            wait_until([&] { return file_exists(out + "/" + slow + ".args"); });
            env_set_string(s, "RASK_CLOSE_REQUEST", "1");
            env_set_string(s, "RASK_CLOSE_CONFIRMED", "1");
            write_file(out + "/go", "");
        });
        testing::internal::CaptureStderr();
        int rc = loop(s);
        *err = testing::internal::GetCapturedStderr();
        window.join();
        return rc;
    }
};

TEST_F(LoopTest, InstallersRunWithAnswerFilesAndTheirCodesDecideTheVerdict)
{
    std::string store = testutil::make_store(
        dir.path(), {{"a.cfg", "user=${USER_NAME}\npass=${DB_PASSWORD__HIDE__}\n", "_internal_"}});
    ASSERT_EQ(0, store_read_header(s, &s->cab, store.c_str()));
    env_set_string(s, "USER_NAME", "it's me; touch pwned");
    env_set_string(s, "DB_PASSWORD__HIDE__", "s3cret-value");
    env_set_string(s, "component_installation_status_message_200", "component failed badly");
    List list(dir.path(), {{{"a", program("a", "exit 0"), "", 1, 0, 0, "a.cfg"},
                            {"ten", program("ten", "exit 10")},
                            {"bad", program("bad", "exit 200")},
                            {"warn", program("warn", "exit 5")},
                            {"skip", program("skip", "exit 0"), "", 0}}});
    use(list);
    ASSERT_EQ(0, rask_install_selected_products(s));

    EXPECT_EQ("--silent /tmp/ze_silent_cfg.", read_file(out + "/a.args").substr(0, 28));
    EXPECT_EQ("user=it's me; touch pwned\npass=s3cret-value\n", read_file(out + "/a.answer"));
    std::string answer = read_file(out + "/a.args").substr(9);
    answer.pop_back();
    EXPECT_FALSE(file_exists(answer)) << "the answer file is removed after the item";
    EXPECT_FALSE(file_exists(out + "/skip.args"));
    /* the worst decides: 200 is an error, and the warning of 5 after it
       does not lower it */
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    /* the finish page's reason names the component, its status and message */
    EXPECT_EQ("1 of 4 components could not be installed (bad: its installer ended with status 200: component "
              "failed badly); installed: a, ten, warn; 1 of 4 components ended with a warning (warn: its installer "
              "ended with status 5)",
              get("INSTALLATION_ERROR_DESCRIPTION"));
    EXPECT_EQ("4", get("RASK_TOTAL_COMPONENTS_INCLUDING_INVISIBLE"));
    EXPECT_EQ("0", get("RASK_TOTAL_COMPONENTS")) << "a silent console run shows nothing";
    EXPECT_EQ(std::string::npos, log().find("s3cret-value"));
    EXPECT_TRUE(file_exists(dir.file("suite/uninstall/markers/guid-1")));
    EXPECT_EQ("INSTALL_MODE=RPM\nROOT_INSTALLATION=yes\n", read_file(dir.file("suite/uninstall/uninstall.ini")));
}

/* A component's own command wholly in quotes loses them; one that ends
   with a quoted argument reaches the shell unchanged; a hidden value goes
   through the environment in both. */
TEST_F(LoopTest, OwnCommandsWhollyQuotedOrEndingWithAQuote)
{
    env_set_string(s, "PW__HIDE__", "pa ss'word");
    List list(dir.path(), {{{"whole", "'" + program("whole", "exit 0") + " -q'", "'" + program("uwhole", "exit 0") + " -q'"},
                            {"ends", program("ends", "exit 0") + " 'an arg'"},
                            {"hidden", "\"" + program("hidden", "exit 0") + " ${PW__HIDE__}\"",
                             program("uhidden", "exit 0") + " '${PW__HIDE__}'"}}});
    use(list);
    ASSERT_EQ(0, rask_install_selected_products(s));
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));
    auto args = [this](const std::string &name) {
        std::string text = file_exists(out + "/" + name + ".args") ? read_file(out + "/" + name + ".args") : "";
        return text.substr(0, text.find(" /"));
    };
    EXPECT_EQ("-q --silent", args("whole"));
    EXPECT_EQ("an arg --silent", args("ends"));
    EXPECT_EQ("pa ss'word --silent", args("hidden"));

    env_set_string(s, "RASK_MODE", "uninstall");
    list.component(0, 0)->installed = 1;
    list.component(0, 2)->installed = 1;
    ASSERT_EQ(0, rask_uninstall_selected_products(s));
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));
    EXPECT_EQ("-q\n", read_file(out + "/uwhole.args"));
    EXPECT_EQ("pa ss'word\n", read_file(out + "/uhidden.args"));
    EXPECT_EQ(std::string::npos, log().find("ss'word"));
}

TEST_F(LoopTest, KilledOrMissingInstallersAreErrors)
{
    /* why: the finish page's reason, which names the component */
    struct {
        const char *end;
        const char *verdict;
        const char *why;
    } cases[] = {
        {"kill -9 $$", "2", "1 of 1 components could not be installed (x: its installer was stopped by signal 9)"},
        {"kill -TERM $$", "2", "1 of 1 components could not be installed (x: its installer was stopped by signal 15)"},
        {"exit 10", "0", ""},
        {"exit 128", "3", "1 of 1 components ended with a warning (x: its installer ended with status 128)"},
        /* the installer's own status, not a kill: a warning by the table */
        {"exit 130", "3", "1 of 1 components ended with a warning (x: its installer ended with status 130)"},
        {"exit 150", "3", "1 of 1 components ended with a warning (x: its installer ended with status 150)"},
        {"exit 151", "2", "1 of 1 components could not be installed (x: its installer ended with status 151)"},
    };
    for (const auto &c : cases) {
        List list(dir.path(), {{{"x", program("x", c.end)}}});
        use(list);
        env_set_string(s, "RASK_EXIT_CODE", "0"); /* each case a run of its own */
        env_set_string(s, "INSTALLATION_ERROR_DESCRIPTION", "");
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, rask_install_selected_products(s));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.verdict, get("RASK_EXIT_CODE")) << c.end;
        EXPECT_EQ(c.why, get("INSTALLATION_ERROR_DESCRIPTION")) << c.end;
        if (std::string(c.verdict) == "3") {
            EXPECT_EQ(std::string("Warning: ") + c.why + "; the log " + dir.file("install.log") + " has the details\n",
                      err);
        }
    }
    /* no log_file for an installer: the item is given up */
    env_set_string(s, "log_file", "");
    List list(dir.path(), {{{"x", program("x", "exit 0")}}});
    use(list);
    EXPECT_EQ(-1, install_component(s, list.component(0, 0)));
    EXPECT_NE(std::string::npos, log().find("cannot get log_file from session"));
}

TEST_F(LoopTest, RunWhereEverythingFailedRecordsNothing)
{
    List list(dir.path(), {{{"x", program("x", "exit 200")}, {"y", program("y", "exit 255")}}});
    use(list);
    ASSERT_EQ(0, rask_install_selected_products(s));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_FALSE(file_exists(dir.file("suite/uninstall/markers")));
    EXPECT_FALSE(file_exists(dir.file("suite/uninstall/uninstall.ini")));
    EXPECT_NE(std::string::npos, log().find("no install records are written"));
}

TEST_F(LoopTest, NoRoomForAPackageIsAnErrorBeforeAnythingRuns)
{
    List list(dir.path(), {{{"huge", "", "", 1, 0, 0, "", 1 << 30}}});
    use(list);
    env_set_string(s, "component_installation_status_message_153", "no room");
    ASSERT_EQ(0, rask_install_selected_products(s));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_EQ(0u, get("INSTALLATION_ERROR_DESCRIPTION")
                      .find("1 of 1 components could not be installed (huge: " + dir.file("suite") +
                            " has too little free space: 1073741824 MB needed, "))
        << get("INSTALLATION_ERROR_DESCRIPTION");
    EXPECT_NE(std::string::npos, log().find("not enough space to install component \"huge\""));
    EXPECT_EQ(std::string::npos, log().find("rpm_install_item: command"));
    EXPECT_EQ(-1, install_component(s, list.component(0, 0)));
}

/* In an online run, a package file that is not the one its description
   gives (changed after the download step, or never fetched by one) is
   found before anything is installed: the loop says which file and how it
   differs, and nothing runs. */
TEST_F(LoopTest, AnOnlinePackageThatIsNotTheDescribedOneInstallsNothing)
{
    List list(dir.path(), {{{"pkg", "", "", 1, 0, 0, "", 1}}});
    use(list);
    file_t end{}, listed{};
    listed.name = const_cast<char *>("pkg.rpm");
    listed.cksum = const_cast<char *>("12345");
    listed.next = &end;
    package_description_t description{&listed, nullptr};
    s->package_description = &description;
    env_set_string(s, "ONLINE_INSTALLER_MODE", "1");
    EXPECT_EQ(-1, rask_install_selected_products(s));
    s->package_description = nullptr;
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    const std::string why = get("INSTALLATION_ERROR_DESCRIPTION");
    EXPECT_EQ(0u, why.find("nothing is installed: the package file " + dir.file("pkg.rpm") +
                           " of pkg is not the one its description "))
        << why;
    EXPECT_NE(std::string::npos, why.find("/product.xml gives: checksum ")) << why;
    EXPECT_NE(std::string::npos, why.find(", the description gives 12345")) << why;
    EXPECT_EQ(std::string::npos, log().find("rpm_install_item: command"));
    EXPECT_FALSE(file_exists(dir.file("suite/uninstall/uninstall.ini")));
}

/* A product with an install subfolder goes below the install folder's
   ancestor that RASK_INSTALL_SUBDIR_LEVELS names, typed as a number too. */
TEST_F(LoopTest, SubfolderOfAProductCountsLevelsUp)
{
    List list(dir.path(), {{{"huge", "", "", 1, 0, 0, "", 1 << 30}}});
    list.head()->install_subdir = const_cast<char *>("/sub");
    use(list);
    env_set_string(s, "RASK_INSTALL_SUBDIR_LEVELS", "1");
    ASSERT_EQ(0, rask_install_selected_products(s));
    std::string text = log();
    EXPECT_TRUE(text.find("MB in '" + dir.path() + "/sub'") != std::string::npos ||
                text.find("MB in '" + dir.path() + "//sub'") != std::string::npos)
        << text;
}

TEST_F(LoopTest, GraphicalProgressCountsInvisibleItemsApart)
{
    env_set_string(s, "gui", "1");
    env_set_string(s, "install_progress_text", "Installing ${WHAT} ");
    env_set_string(s, "WHAT", "now:");
    List list(dir.path(), {{{"shown", program("shown", "exit 0")}, {"hidden", program("hidden", "exit 0"), "", 1, 0, 1}}});
    use(list);
    ASSERT_EQ(0, rask_install_selected_products(s));
    EXPECT_EQ("1", get("RASK_TOTAL_COMPONENTS"));
    EXPECT_EQ("2", get("RASK_TOTAL_COMPONENTS_INCLUDING_INVISIBLE"));
    EXPECT_EQ("1", get("RASK_CURRENT_COMPONENT"));
    EXPECT_EQ("2", get("RASK_CURRENT_COMPONENT_INCLUDING_INVISIBLE"));
    EXPECT_EQ("Installing now: shown", get("RASK_STATUS_TEXT"));
    EXPECT_EQ("0", get("RASK_CAN_CLOSE"));
}

/* A close of the window that the user confirms while an item installs
   stops the walk after that item: the records hold what was installed, the
   run ends with 4, the user's stop, and one line says how far it got and
   what is installed. */
TEST_F(LoopTest, ConfirmedCloseStopsTheInstallAfterTheCurrentItem)
{
    env_set_string(s, "gui", "1");
    ASSERT_EQ(0, system(("mkdir -p " + dir.file("suite/p2/uninstall")).c_str()));
    List list(dir.path(), {{{"a", program("a", "exit 5")},
                            {"slow", program("slow", until_go())},
                            {"c", program("c", "exit 0")}},
                           {{"d", program("d", "exit 0")}}});
    list.head()->next->install_subdir = const_cast<char *>("/p2");
    use(list);
    std::string err;
    int rc = run_closed_during(rask_install_selected_products, "slow", &err);

    EXPECT_EQ(-1, rc);
    EXPECT_FALSE(file_exists(out + "/c.args"));
    EXPECT_FALSE(file_exists(out + "/d.args"));
    EXPECT_EQ("4", get("RASK_EXIT_CODE")) << "also after an item's warning";
    EXPECT_EQ("Stopped: cancelled after 2 of 4 components (installed: a, slow; not installed: c, d)\n", err);
    EXPECT_NE(std::string::npos, log().find("cancelled after 2 of 4 components"));
    EXPECT_EQ("1", get("RASK_CAN_CLOSE"));
    EXPECT_TRUE(file_exists(dir.file("suite/uninstall/markers/guid-1")));
    EXPECT_TRUE(file_exists(dir.file("suite/uninstall/uninstall.ini")));
    EXPECT_FALSE(file_exists(dir.file("suite/p2/uninstall/uninstall.ini"))) << "nothing of it was installed";

    /* confirmed before the first item (of a run that told no stop yet):
       nothing runs and nothing is recorded */
    ASSERT_EQ(0, system(("rm -f " + out + "/*").c_str()));
    env_set_string(s, "RASK_INSTALL_DIR", dir.file("suite2").c_str());
    env_set_string(s, "RASK_STOP_TOLD", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, rask_install_selected_products(s));
    EXPECT_EQ("Stopped: cancelled after 0 of 4 components (installed: none; not installed: a, slow, c, d)\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(file_exists(out + "/a.args"));
    /* the folder's lock goes as the run ends, with the folders made for it */
    utils_locks_release();
    EXPECT_FALSE(file_exists(dir.file("suite2/uninstall")));
}

/* A modify stopped the same way: a product whose only installed component
   was unselected (removed before the install loop) gets no record. */
TEST_F(LoopTest, ConfirmedCloseInAModifyRecordsOnlyProductsStillHeld)
{
    env_set_string(s, "gui", "1");
    env_set_string(s, "RASK_MODE", "modify");
    ASSERT_EQ(0, system(("mkdir -p " + dir.file("suite/p2/uninstall")).c_str()));
    List list(dir.path(), {{{"kept", "", "", 1, 1},
                            {"slow", program("slow", until_go())},
                            {"next", program("next", "exit 0")}},
                           {{"gone", "", "", 0, 1}}});
    list.head()->next->install_subdir = const_cast<char *>("/p2");
    use(list);
    std::string err;
    EXPECT_EQ(-1, run_closed_during(rask_install_selected_products, "slow", &err));
    /* a modify names what it changed and what is installed now (here the
       removal loop did not run: "gone" is still there) */
    EXPECT_EQ("Stopped: cancelled after 1 of 2 components (removed: none; added: slow; not added: next; installed "
              "now: kept, slow, gone)\n",
              err);
    EXPECT_FALSE(file_exists(out + "/next.args"));
    EXPECT_TRUE(file_exists(dir.file("suite/uninstall/uninstall.ini")));
    EXPECT_FALSE(file_exists(dir.file("suite/p2/uninstall/uninstall.ini")));
}

/* The user answers no: the loop waits while asked, starts nothing, and
   goes on to the end once the request is withdrawn. */
TEST_F(LoopTest, DeclinedCloseLetsTheWalkGoOn)
{
    env_set_string(s, "gui", "1");
    List list(dir.path(), {{{"slow", program("slow", until_go())}, {"c", program("c", "exit 0")}}});
    use(list);
    bool parked = false, c_waited = false;
    std::thread window([&] {
        wait_until([&] { return file_exists(out + "/slow.args"); });
        env_set_string(s, "RASK_CLOSE_REQUEST", "1");
        write_file(out + "/go", "");
        parked = wait_until([&] { return get("RASK_CAN_CLOSE") == "1"; });
        c_waited = !file_exists(out + "/c.args");
        env_set_string(s, "RASK_CLOSE_REQUEST", "");
    });
    int rc = rask_install_selected_products(s);
    window.join();
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(parked);
    EXPECT_TRUE(c_waited);
    EXPECT_TRUE(file_exists(out + "/c.args"));
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));
    EXPECT_EQ("0", get("RASK_CAN_CLOSE"));
    EXPECT_EQ(std::string::npos, log().find("cancelled after"));
}

/* An uninstall stopped the same way: what was removed has left the
   non-RPM database, what is left is still recorded there. */
TEST_F(LoopTest, ConfirmedCloseStopsTheUninstallWithTheRestStillRecorded)
{
    std::string db = dir.file("db");
    env_set_string(s, "gui", "1");
    env_set_string(s, "RASK_MODE", "uninstall");
    env_set_string(s, "INSTALL_MODE", "NONRPM");
    env_set_string(s, "nonrpm_db_dir", db.c_str());
    testutil::write_nonrpm_db(db, dir.path(), {{"a", "a.rpm", "A"}, {"c", "c.rpm", "C"}});
    ASSERT_EQ(0, nonrpm_get_list(s));
    List list(dir.path(), {{{"a", "", "", 1, 1, 0, "", 1, "a.rpm"},
                            {"slow", "", program("slow", until_go()), 1, 1},
                            {"c", "", "", 1, 1, 0, "", 1, "c.rpm"}}});
    use(list);
    std::string err;
    int rc = run_closed_during(rask_uninstall_selected_products, "slow", &err);

    EXPECT_EQ(-1, rc);
    EXPECT_EQ("4", get("RASK_EXIT_CODE"));
    EXPECT_EQ("Stopped: cancelled after 2 of 3 components (removed: a, slow; still installed: c)\n", err);
    std::string records = read_file(db + "/korva_mvb_products.db");
    EXPECT_EQ(std::string::npos, records.find("<:a:")) << records;
    EXPECT_FALSE(file_exists(dir.file("opt-a/file")));
    EXPECT_NE(std::string::npos, records.find("<:c:")) << records;
    EXPECT_TRUE(file_exists(dir.file("opt-c/file")));
}

TEST_F(LoopTest, UninstallGoesOnPastFailuresAndReportsThem)
{
    env_set_string(s, "RASK_MODE", "uninstall");
    List list(dir.path(), {{{"a", "", program("ua", "exit 0"), 1, 1},
                            {"b", "", program("ub", "exit 200"), 1, 1},
                            {"c", "", program("uc", "exit 0"), 1, 1},
                            {"kept", "", program("uk", "exit 0"), 0, 1}},
                           {{"d", "", program("ud", "exit 1"), 1, 1}}});
    use(list);
    ASSERT_EQ(0, rask_uninstall_selected_products(s));
    for (const char *ran : {"ua", "ub", "uc", "ud"})
        EXPECT_TRUE(file_exists(out + "/" + ran + ".args")) << ran;
    EXPECT_FALSE(file_exists(out + "/uk.args"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_EQ("4", get("RASK_CURRENT_COMPONENT_INCLUDING_INVISIBLE"));
    /* the finish page's reason: the line without "Error: " and the log */
    EXPECT_EQ("1 of 4 components could not be removed (b: its removal failed); removed: a, c",
              get("INSTALLATION_ERROR_DESCRIPTION"));

    /* full uninstall: not in uninstall mode with an item kept */
    ASSERT_EQ(0, rask_detect_full_uninstall(s));
    EXPECT_EQ("no", get("FULL_UNINSTALL"));
    list.component(0, 3)->selected = 1;
    ASSERT_EQ(0, rask_detect_full_uninstall(s));
    EXPECT_EQ("yes", get("FULL_UNINSTALL"));

    /* modify, in a run of its own: only the unselected installed items go */
    env_set_string(s, "RASK_MODE", "modify");
    env_set_string(s, "FULL_UNINSTALL", "no");
    env_set_string(s, "RASK_EXIT_CODE", "0");
    ASSERT_EQ(0, system(("rm -f " + out + "/*").c_str()));
    list.component(0, 0)->selected = 0;
    ASSERT_EQ(0, rask_uninstall_selected_products(s));
    EXPECT_TRUE(file_exists(out + "/ua.args"));
    EXPECT_FALSE(file_exists(out + "/uc.args"));
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));

    /* a silent run does not pause */
    EXPECT_EQ(0, rask_wait_enter_key(s));
}

/* A loop that finds nothing to do in the mode that asked for it is no
   success, unless what was chosen is installed already (a repeated
   install); an error that an earlier step left stays after a loop that
   went well. */
TEST_F(LoopTest, NothingToDoIsAnErrorAndEarlierErrorsStay)
{
    List installed(dir.path(), {{{"x", program("x", "exit 0"), program("ux", "exit 0"), 1, 1}}});
    use(installed);
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, rask_install_selected_products(s));
    EXPECT_EQ("Nothing to install: every chosen component is installed already\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));
    EXPECT_FALSE(file_exists(out + "/x.args"));

    List unchosen(dir.path(), {{{"w", program("w", "exit 0"), program("uw", "exit 0"), 0, 0}}});
    use(unchosen);
    ASSERT_EQ(0, rask_install_selected_products(s));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_FALSE(file_exists(out + "/w.args"));

    List absent(dir.path(), {{{"y", program("y", "exit 0"), program("uy", "exit 0"), 1, 0}}});
    use(absent);
    env_set_string(s, "RASK_MODE", "uninstall");
    env_set_string(s, "RASK_EXIT_CODE", "0");
    ASSERT_EQ(0, rask_uninstall_selected_products(s));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));

    env_set_string(s, "RASK_MODE", "install");
    ASSERT_EQ(0, rask_install_selected_products(s));
    EXPECT_TRUE(file_exists(out + "/y.args"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE")) << "the earlier error is kept";
}

TEST_F(LoopTest, NothingWithoutAList)
{
    EXPECT_EQ(-1, rask_install_selected_products(s));
    EXPECT_EQ(-1, rask_uninstall_selected_products(s));
    EXPECT_EQ(-1, rask_detect_full_uninstall(s));
    EXPECT_NE(std::string::npos, log().find("rask_install_selected_products: products_list is null"));
    EXPECT_EQ(-1, rask_install_selected_products(nullptr));
}

} // namespace
