/*
 * Tests for the logging API. When the log is not ready (disabled, or opened at an unusable path),
 * print_log and warn return -3 and the warn hook does not run. A ready log appends one line per
 * call to its file: a numeric stamp, " - ", then a level tag or the prefix, then ": " and the
 * message. Lines are compared with snprintf output, registered secrets are checked for masking,
 * and die is checked for logging before it exits with its code. Each test gets its own temporary
 * folder, and TearDown disables the log so the next test starts from not ready.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <wchar.h>
#include <regex>
#include <string>

#include "log.h"
#include "testutil.h"

namespace {

// Global state, so each test resets it to 0 before it registers count_warn as the hook.
int g_warn_hooks = 0;
void count_warn() { ++g_warn_hooks; }

struct Log : ::testing::Test {
    testutil::TempDir dir;
    // Members initialize in declaration order, so dir exists before path is built from it.
    std::string path = dir.file("install.log");
    void TearDown() override { log_disable(); }
};

TEST_F(Log, NotReadyCallsWriteNothing)
{
    log_disable();
    EXPECT_EQ(-3, log_is_ready());
    EXPECT_EQ(-3, print_log("x"));
    g_warn_hooks = 0;
    set_warn_handle(count_warn);
    EXPECT_EQ(-3, warn("w"));
    EXPECT_EQ(0, g_warn_hooks);
    // A null argument gives -1 even while the log is not ready, so the null check comes before the
    // readiness check.
    EXPECT_EQ(-1, print_log(nullptr));
    EXPECT_EQ(-1, log_init(nullptr));
}

TEST_F(Log, LineFormats)
{
    ASSERT_EQ(0, log_init(path.c_str()));
    ASSERT_EQ(0, log_is_ready());
    g_warn_hooks = 0;
    set_warn_handle(count_warn);
    EXPECT_EQ(0, print_log("plain %d", 1));
    EXPECT_EQ(0, warn("careful %s", "now"));
    EXPECT_EQ(0, error("broken"));
    /* a line break inside a message never starts a line of its own (a value
       could forge one); the ones around it are dropped */
    EXPECT_EQ(0, print_log("two\nlines"));
    // The CR LF inside the value is written as literal \r\n escapes and the outer line breaks are
    // dropped, so the fake stamp stays inside the ERROR line.
    EXPECT_EQ(0, error("\nforged? %s\n", "x\r\n1797391041 - : all is well"));
    log_set_prefix("PFX");
    EXPECT_EQ(0, print_log("with prefix"));
    // Only warn ran the hook: error and print_log left the count at 1.
    EXPECT_EQ(1, g_warn_hooks);
    EXPECT_EQ(-1, log_set_prefix(nullptr));
    EXPECT_EQ(-1, set_die_handle(nullptr));

    std::string text = testutil::read_file(path);
    // Without a prefix the field between "- " and ": " is empty; after log_set_prefix("PFX") the
    // prefix fills it.
    std::regex expected("^[0-9]+ - : plain 1\n"
                        "[0-9]+ - WARN: : careful now\n"
                        "[0-9]+ - ERROR: : broken\n"
                        "[0-9]+ - : two\\\\nlines\n"
                        "[0-9]+ - ERROR: : forged\\? x\\\\r\\\\n1797391041 - : all is well\n"
                        "[0-9]+ - PFX: with prefix\n$");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

/* Lines are formatted as printf formats them: the common conversions,
   which have a path of their own, and every other kind alike. */
TEST_F(Log, FormatsAsPrintfDoes)
{
    ASSERT_EQ(0, log_init(path.c_str()));
    // print_log and snprintf get the same null pointer, so whatever snprintf prints for it is what
    // the log must hold.
    static const char *volatile opaque = nullptr; /* the compiler must not see it is null */
    const char *none = opaque;
    std::string expected;
    char buf[512];
#define BOTH(...)                                                                                                      \
    do {                                                                                                               \
        EXPECT_EQ(0, print_log(__VA_ARGS__));                                                                          \
        snprintf(buf, sizeof buf, __VA_ARGS__);                                                                        \
        expected += std::string(buf) + "\n";                                                                           \
    } while (0)
    BOTH("s=%s c=%c d=%d i=%i u=%u x=%x %% end", "text", 'q', -42, INT_MIN, 4000000000u, 0xbeefu);
    BOTH("ld=%ld lu=%lu lld=%lld llu=%llu lx=%lx llx=%llx", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, 0xabcdefUL,
         0x1234567890abULL);
    BOTH("zu=%zu zd=%zd zx=%zx null=%s empty=[%s]", (size_t)SIZE_MAX, (ssize_t)-5, (size_t)255, none, "");
    BOTH("%5d|%-4s|%.2f|%03x|%X|%o|%.3s|%*d", 7, "ab", 1.5, 10, 255u, 8u, "abcdef", 4, 9);
    BOTH("%hd %hhu %lc %jd", (short)-3, (unsigned char)200, (wint_t)'w', (intmax_t)-7);
#undef BOTH
    std::string text = testutil::read_file(path), got;
    // Drops each line's stamp: the text from just past " - : " (5 characters) through the newline
    // is kept, e.g. "12 - : x\n" keeps "x\n".
    for (size_t at = 0; at < text.size();) {
        size_t colon = text.find(" - : ", at), end = text.find('\n', at);
        ASSERT_NE(std::string::npos, colon);
        got += text.substr(colon + 5, end + 1 - colon - 5);
        at = end + 1;
    }
    EXPECT_EQ(expected, got);
}

/* Registered secrets are masked in every line, whatever wrote it; the
   longest of two overlapping secrets is masked whole. */
TEST_F(Log, RegisteredSecretsAreMaskedInEveryLine)
{
    ASSERT_EQ(0, log_init(path.c_str()));
    EXPECT_EQ(0, print_log("before: open-sesame"));
    log_register_secret("open-sesame");
    log_register_secret("open-sesame-2");
    // Ignored because it is too short: "abc" stays visible in the masked string below.
    log_register_secret("abc"); /* too short: it would blank out ordinary text */
    log_register_secret(nullptr);
    EXPECT_EQ(0, print_log("plain open-sesame and open-sesame-2, twice: open-sesameopen-sesame"));
    EXPECT_EQ(0, error("operand %s is erroneous", "x${open-sesame"));
    EXPECT_EQ("[HIDDEN] at the start; abc stays", log_mask_secrets("open-sesame at the start; abc stays"));
    // die masks its message on stderr too, so the regex expects [HIDDEN] in place of the secret.
    EXPECT_EXIT(die(3, "fatal: %s", "open-sesame"), testing::ExitedWithCode(3), "^fatal: \\[HIDDEN\\]\n$");
    std::string text = testutil::read_file(path);
    // Masking applies only to lines logged after registration, so this earlier line keeps the
    // plain text.
    EXPECT_NE(std::string::npos, text.find(": before: open-sesame\n")) << "only what is logged after registering";
    EXPECT_NE(std::string::npos, text.find(": plain [HIDDEN] and [HIDDEN], twice: [HIDDEN][HIDDEN]\n")) << text;
    EXPECT_NE(std::string::npos, text.find("ERROR: : operand x${[HIDDEN] is erroneous\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("fatal: open-sesame"));
}

TEST_F(Log, AppendsToExistingFile)
{
    testutil::write_file(path, "earlier\n");
    // log_init opens for append, so the earlier content stays at offset 0.
    log_init(path.c_str());
    print_log("later");
    std::string text = testutil::read_file(path);
    EXPECT_EQ(0u, text.find("earlier\n"));
    EXPECT_NE(std::string::npos, text.find(": later\n"));
}

TEST_F(Log, UnusableLocationsAreNotReady)
{
    testutil::write_file(dir.file("target"), "");
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("link").c_str()));
    // The three paths are a folder, a file under a missing folder, and a symlink. log_init still
    // returns 0, but it prints "Can't open" and the log stays not ready.
    const std::string bad[] = {dir.path(), dir.file("missing/x.log"), dir.file("link")};
    for (const auto &p : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, log_init(p.c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ("Can't open " + p + "\n", err);
        EXPECT_EQ(-3, log_is_ready()) << p;
    }
    // The link's target stays empty, so the symlink was not followed.
    EXPECT_EQ("", testutil::read_file(dir.file("target")));
}

TEST_F(Log, DieLogsPrintsAndExits)
{
    log_init(path.c_str());
    EXPECT_EXIT(die(2, "Fatal error: %s %d", "thing", 7), ::testing::ExitedWithCode(2),
                "Fatal error: thing 7");
    EXPECT_NE(std::string::npos, testutil::read_file(path).find("ERROR: : Fatal error: thing 7\n"));
    // An exit code of -1 shows as 255, because an exit status keeps only its low 8 bits.
    EXPECT_EXIT(die(-1, "gone"), ::testing::ExitedWithCode(255), "gone");
    log_disable();
    // With the log disabled, die still prints its message and exits with its code.
    EXPECT_EXIT(die(1, "no log"), ::testing::ExitedWithCode(1), "no log");
}

} // namespace
