/*
 * Tests the action registry that actions_init fills with built-ins on a session. The fixture opens
 * a log file first and reads it back, so tests can check both return codes and logged messages.
 * s->actions.num holds the index of the last entry, not a count, which is why every loop runs
 * while i <= num. Teardown frees each copied name and the array, since the registry is never
 * released on its own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "actions.h"
#include "env.h"
#include "log.h"
#include "testutil.h"

namespace {

// Each stub returns its own value, so a test can tell from actions_execute's result which
// registered function ran.
int ret11(session_t *) { return 11; }
int ret22(session_t *) { return 22; }
int ret33(session_t *) { return 33; }

/* The built-ins in the order the registry must keep. */
const char *const kOrder[] = {
    "string_table_bind", "string_table_init", "load_license", "database_update", "coex_diag_init",
    "coex_diag_update", "coex_diag_finalize", "coex_diag_act", "coex_diag_show", "install", "uninstall",
    "repair", "progress_bar_init", "progress_bar_update", "progress_bar_finish", "coex_diag_select_all",
    "coex_diag_deselect_all", "prerequisites_init", "prerequisites_os_check", "prerequisites_system_check",
    "save_silent_config", "rask_tool_selection_dialog_act", "rask_set_summary_text",
    "rask_install_selected_products", "rask_uninstall_selected_products", "rask_init_products_list",
    "rask_reindex_products_list", "rask_fill_prerequisites_list", "rask_prepare_prerequisites_formatted_text",
    "rask_prepare_prerequisites_critical_summary_dialog", "rask_prepare_prerequisites_optional_summary_dialog",
    "rask_prepare_prerequisites_critical_dialog_pre", "rask_prepare_prerequisites_critical_dialog_post",
    "rask_prepare_prerequisites_optional_dialog_pre", "rask_prepare_prerequisites_optional_dialog_post",
    "rask_select_all_available_products", "rask_select_chosen_products", "rask_fill_abbr_var",
    "rask_remove_skip_products", "rask_is_component_list_empty", "rask_calculate_require_disk_space",
    "rask_wait_enter_key", "rask_download_rpms", "rask_save_install_settings", "rask_detect_full_uninstall",
    "rask_init_architecture_configuration", "rask_architecture_configuration", "shell_execute_command",
    "signing_validate_package_list"};

// Members are built in declaration order, so dir must exist before log_path asks it for a file
// path.
struct Registry : ::testing::Test {
    testutil::TempDir dir;
    std::string log_path = dir.file("log");
    std::unique_ptr<session_t> holder{new session_t()};
    session_t *s = holder.get();

    void SetUp() override
    {
        // The log goes first so that whatever actions_init writes, including its dump of the
        // built-ins, lands in the file the tests read.
        ASSERT_EQ(0, log_init(log_path.c_str()));
        ASSERT_EQ(0, actions_init(s));
    }
    void TearDown() override
    {
        log_disable();
        /* the registry lives until the process ends; the test returns it */
        for (int i = 0; i <= s->actions.num; ++i)
            free(const_cast<char *>(s->actions.p[i].name));
        free(s->actions.p);
        /* the run's status is read around each action */
        env_free(&s->env);
    }
    std::string log() { return testutil::read_file(log_path); }
};

TEST_F(Registry, BuiltinsKeepTheirOrderAndAreDumped)
{
    /* every registered built-in is a known one, in the specified order */
    size_t next = 0;
    // kOrder is walked forward only, so built-ins may be absent but never reordered. For example,
    // registering string_table_init then install moves next from 0 to 2, then from 2 to 10;
    // install before string_table_init would run off the end.
    for (int i = 0; i <= s->actions.num; ++i) {
        const char *name = s->actions.p[i].name;
        while (next < std::size(kOrder) && strcmp(kOrder[next], name) != 0)
            ++next;
        ASSERT_LT(next, std::size(kOrder)) << name << " is unknown or out of order";
        ++next;
        EXPECT_NE(nullptr, s->actions.p[i].fn);
    }
    std::string text = log();
    size_t pos = text.find("action_dump: started");
    ASSERT_NE(std::string::npos, pos);
    // Each search starts from the previous hit, so the dumped lines must follow the registry's
    // order.
    for (int i = 0; i <= s->actions.num; ++i) {
        pos = text.find(std::string("actions_dump: action -> ") + s->actions.p[i].name + "\n", pos);
        ASSERT_NE(std::string::npos, pos) << s->actions.p[i].name;
    }
    EXPECT_NE(std::string::npos, text.find("action_dumo: finished", pos));
}

// Duplicate names are accepted, and lookup keeps the first one, so "alpha" gives 11. The match is
// exact and case-sensitive: "Alpha" and the prefix "bet" are both refused.
TEST_F(Registry, LookupByNameFirstMatchWinsCaseSensitive)
{
    ASSERT_EQ(0, actions_register(s, "alpha", ret11));
    ASSERT_EQ(0, actions_register(s, "alpha", ret22));
    ASSERT_EQ(0, actions_register(s, "beta", ret33));
    EXPECT_EQ(11, actions_execute(s, "alpha"));
    EXPECT_EQ(33, actions_execute(s, "beta"));
    EXPECT_EQ(-1, actions_execute(s, "Alpha"));
    EXPECT_EQ(0, actions_is_valid(s, "beta"));
    EXPECT_EQ(-1, actions_is_valid(s, "bet"));
}

TEST_F(Registry, NameIsCopied)
{
    char name[] = "transient";
    ASSERT_EQ(0, actions_register(s, name, ret22));
    // This overwrites the caller's buffer after registering, so the lookup below succeeds only
    // because the registry kept its own copy.
    memset(name, 'x', sizeof name - 1);
    EXPECT_EQ(22, actions_execute(s, "transient"));
}

TEST_F(Registry, UnknownNameLogsAndFails)
{
    EXPECT_EQ(-1, actions_execute(s, "no_such_action"));
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("actions_execute: search for the no_such_action action"));
    EXPECT_NE(std::string::npos, text.find("actions_execute: action is not found"));
}

TEST_F(Registry, CapacityIs1025Entries)
{
    int added = 0;
    // The loop fills the table until num reaches the top index. Together with the built-ins, that
    // makes 1025 entries at indexes 0 through 1024.
    while (s->actions.num < RASK_ACTIONS_MAX_INDEX) {
        ASSERT_EQ(0, actions_register(s, ("a" + std::to_string(added)).c_str(), ret11));
        ++added;
    }
    EXPECT_EQ(1024, s->actions.num);
    // A refused registration leaves num unchanged and logs the limit, so the name is never
    // findable.
    EXPECT_EQ(-1, actions_register(s, "one_too_many", ret33));
    EXPECT_EQ(1024, s->actions.num);
    EXPECT_NE(std::string::npos, log().find("actions_register: maximum number of actions has been reached"));
    EXPECT_EQ(-1, actions_execute(s, "one_too_many"));
    // The last entry that fit is still found, which shows the final slot is usable.
    EXPECT_EQ(11, actions_execute(s, ("a" + std::to_string(added - 1)).c_str()));
}

TEST_F(Registry, BadArgumentsAreRefused)
{
    // Every call runs while the array is being built, before log() reads the file, so all their
    // messages are already in it.
    struct Case {
        int rc;
        const char *message;
    } cases[] = {
        {actions_register(nullptr, "x", ret11), "actions_register: session is null"},
        {actions_register(s, nullptr, ret11), "actions_register: name of the action is null"},
        {actions_register(s, "x", nullptr), "actions_register: function pointer is null for x"},
        {actions_execute(nullptr, "x"), "actions_execute: session is null"},
        {actions_execute(s, nullptr), "actions_execute: name is null"},
        {actions_is_valid(nullptr, "x"), "actions_is_valid: session is null"},
        {actions_is_valid(s, nullptr), "actions_is_valid: name is null"},
        {actions_dump(nullptr), "actions_dump: session is null"},
        {actions_init(nullptr), "actions_init: session is null"},
    };
    std::string text = log();
    for (const Case &c : cases) {
        EXPECT_EQ(-1, c.rc) << c.message;
        EXPECT_NE(std::string::npos, text.find(c.message)) << c.message;
    }
    // "x" was never registered, because its registration with a null function was refused above.
    EXPECT_EQ(-1, actions_execute(s, "x"));
}

} // namespace
