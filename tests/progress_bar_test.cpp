/* The console progress bar: what reaches standard error. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "env.h"
#include "progress_bar.h"
#include "session.h"
#include "testutil.h"

namespace {

std::string line(int filled, int blanks, const char *pct, char end, char mark = '#')
{
    return "[ " + std::string((size_t)filled, mark) + std::string((size_t)blanks, ' ') + " ] [" + pct + "%]" + end;
}

void free_bar(progress_bar_t *bar)
{
    free(bar->title);
    free(bar->mark);
    free(bar->left);
    free(bar->right);
    free(bar);
}

/* A bar drawn as on a terminal: the captured standard error is none. */
progress_bar_t *terminal_bar()
{
    progress_bar_t *bar = get_progress_data();
    bar->on_terminal = 1;
    return bar;
}

std::string draw(progress_bar_t *bar, std::vector<int> ticks)
{
    testing::internal::CaptureStderr();
    for (int t : ticks)
        progress_bar_draw(bar, t);
    return testing::internal::GetCapturedStderr();
}

TEST(ProgressBar, DrawsForwardOnly)
{
    struct {
        int amount, length;
        std::vector<int> ticks;
        std::string expected;
    } cases[] = {
        {50, 50, {25, 25, 26}, line(0, 50, "  0", '\r') + line(25, 25, " 50", '\r') + line(26, 24, " 52", '\r')},
        {3, 50, {1}, line(0, 50, "  0", '\r') + line(16, 34, " 33", '\r')},
        {10, 10, {0}, line(0, 10, "  0", '\r')},
        {10, 10, {11, 5, -1}, line(0, 10, "  0", '\r') + line(10, 0, "100", '\n')},
        {10, 10, {3, -1}, line(0, 10, "  0", '\r') + line(3, 7, " 30", '\r') + line(10, 0, "100", '\n')},
        /* an amount of 0 or less fills nothing until it completes */
        {0, 10, {0, 0}, line(0, 10, "  0", '\r')},
        {0, 10, {1}, line(0, 10, "  0", '\r') + line(10, 0, "100", '\n')},
        {-5, 10, {-7}, line(0, 10, "  0", '\r')},
        {10, -3, {5}, line(0, 0, "  0", '\r')},
    };
    for (const auto &c : cases) {
        progress_bar_t *bar = terminal_bar();
        bar->amount = c.amount;
        bar->length = c.length;
        EXPECT_EQ(c.expected, draw(bar, c.ticks)) << c.amount << "/" << c.length;
        free_bar(bar);
    }
}

TEST(ProgressBar, MarksAndEmptyMark)
{
    progress_bar_t *bar = terminal_bar();
    bar->amount = 4;
    bar->length = 4;
    free(bar->mark);
    bar->mark = strdup("=>");
    EXPECT_EQ(line(0, 4, "  0", '\r') + line(2, 2, " 50", '\r', '='), draw(bar, {2}));
    bar->mark[0] = '\0';
    EXPECT_EQ(line(4, 0, "100", '\n'), draw(bar, {-1}));
    EXPECT_EQ("", draw(bar, {1, -1}));
    free_bar(bar);
}

/* Bounded work on a bad package: a length of 2,000,000,000 is drawn at the
   terminal's width (80 without a terminal), in a child whose address space
   could not even hold such a line. */
TEST(ProgressBar, HugeLengthDrawsAtMostTheTerminalWidth)
{
    testutil::TempDir dir;
    std::string out = dir.file("stderr");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1); /* not a terminal: the width is 80 */
#ifndef RASK_SANITIZED
        struct rlimit limit = {1ul << 30, 1ul << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        progress_bar_t *bar = terminal_bar();
        bar->amount = 10;
        bar->length = 2000000000;
        progress_bar_draw(bar, 5);
        progress_bar_draw(bar, -1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    /* "[ ", the positions, " ]" and " [ 50%]": 80 columns in all */
    EXPECT_EQ(line(0, 69, "  0", '\r') + line(34, 35, " 50", '\r') + line(69, 0, "100", '\n'),
              testutil::read_file(out));
}

/* Standard error that is a file or a pipe when the bar is made gets no
   redrawn lines: the completed bar alone, once. */
TEST(ProgressBar, NotATerminalGetsTheCompletedBarOnce)
{
    testing::internal::CaptureStderr();
    progress_bar_t *bar = get_progress_data();
    bar->amount = 10;
    bar->length = 10;
    for (int t : {0, 3, 7, 11, -1})
        progress_bar_draw(bar, t);
    EXPECT_EQ(line(10, 0, "100", '\n'), testing::internal::GetCapturedStderr());
    free_bar(bar);
}

struct Actions : ::testing::Test {
    session_t *session = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    void SetUp() override { env_init(session); }
    void TearDown() override
    {
        if (session->progress_bar)
            free_bar(session->progress_bar);
        env_free(&session->env);
        free(session);
    }
};

TEST_F(Actions, InitUpdateFinishFromProperties)
{
    EXPECT_EQ(-1, progress_bar_init(nullptr));
    EXPECT_EQ(-1, progress_bar_update(nullptr));
    EXPECT_EQ(-1, progress_bar_finish(nullptr));
    /* before any init there is no bar to draw: an error, not a crash */
    EXPECT_EQ(-1, progress_bar_update(session));
    EXPECT_EQ(-1, progress_bar_finish(session));

    env_set_string(session, "PG_AMOUNT", "4x");
    env_set_string(session, "PG_LENGTH", "8");
    env_set_string(session, "PG_TITLE", "Copying ");
    env_set_string(session, "PG_MARK", "*");
    env_set_string(session, "PG_LEFT_BORDER", "<");
    env_set_string(session, "PG_RIGHT_BORDER", ">");
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, progress_bar_init(session));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(4, session->progress_bar->amount);
    session->progress_bar->on_terminal = 1;

    env_set_string(session, "PG_COUNT", "1");
    testing::internal::CaptureStderr();
    progress_bar_update(session);
    progress_bar_finish(session);
    progress_bar_finish(session);
    EXPECT_EQ("Copying <        > [  0%]\rCopying <**      > [ 25%]\rCopying <********> [100%]\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(Actions, FinishOnANewBarDrawsEmptyThenComplete)
{
    ASSERT_EQ(0, progress_bar_init(session));
    session->progress_bar->on_terminal = 1;
    testing::internal::CaptureStderr();
    progress_bar_finish(session);
    EXPECT_EQ("[ " + std::string(50, ' ') + " ] [  0%]\r[ " + std::string(50, '#') + " ] [100%]\n",
              testing::internal::GetCapturedStderr());
    /* made without a terminal: the completed bar alone */
    progress_bar_release(session->progress_bar);
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, progress_bar_init(session));
    progress_bar_finish(session);
    EXPECT_EQ("[ " + std::string(50, '#') + " ] [100%]\n", testing::internal::GetCapturedStderr());
}

} // namespace
