/* The debug-wizard report and the dialogs list. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "seq_fixture.h"

using seqtest::count;
using seqtest::entry;
using seqtest::module_doc;

namespace {

// Returns a nonblocking Unix stream socket bound at path and listening with a backlog of 64, or -1
// if creating, binding or listening fails; being nonblocking is what lets drain stop once the
// queue is empty.
int listen_at(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0)
        return -1;
    return fd;
}

/* Every message queued on the listener, one per connection. */
std::vector<std::string> drain(int listener)
{
    std::vector<std::string> messages;
    for (;;) {
        // On the nonblocking listener accept fails as soon as no connection is queued, which ends
        // the loop; a connection that has not arrived yet is never waited for.
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            break;
        std::string m;
        char buf[4096];
        ssize_t n;
        // Reads each accepted connection until the sender closes it, so drain is called only after
        // the run has finished sending its reports.
        while ((n = read(c, buf, sizeof buf)) > 0)
            m.append(buf, (size_t)n);
        close(c);
        messages.push_back(m);
    }
    return messages;
}

// Engine fixture whose tmp_dir is the test's own directory; the reporter looks for its listener as
// "socket" in tmp_dir, which is socket_path.
class Debug : public seqtest::Engine {
  protected:
    void SetUp() override
    {
        Engine::SetUp();
        set("tmp_dir", dir.path());
        socket_path = dir.file("socket");
    }
    void TearDown() override
    {
        // listener stays -1 in tests that never listen, so only an opened socket is closed.
        if (listener >= 0)
            close(listener);
        Engine::TearDown();
    }
    int listener = -1;
    std::string socket_path;
};

TEST_F(Debug, ReportsEveryActionWithWhereItStands)
{
    listener = listen_at(socket_path);
    ASSERT_GE(listener, 0);
    set("__debug-wizard__", "");
    set("__HIDE__SU_PASSWORD", "secret");
    set("COPIED", "secret"); /* a hidden value under another name */
    set("EMPTY", "");
    // Sets NULLED with no value at all, as opposed to EMPTY, which has an empty string; the report
    // must print both as "NAME=".
    env_set(s, "NULLED", nullptr, -1);
    // The layer ties action a to the _start_ anchor, so the run reports two actions: the module's
    // go, then the layer's a with step L.
    layer_package("lay.pkg", {entry("L.xml", "<layer><behavior id='_start_' sequence='cli_inst silent_inst' action='a'>"
                                              "<action id='a'/></behavior></layer>")});
    const std::string seq = "<s><layer id='L' file='lay.pkg'/>"
                            "<module id='_start_' action='go' component='_internal_' file='m0.xml'/></s>";
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0"))}));
    std::vector<std::string> messages = drain(listener);
    // One message per action; each starts with a header of sequence, step, anchor and action,
    // ended by a blank line, before the property dump.
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(0u, messages[0].find("sequence:main.xml\nstep:_start_\nanchor:_start_\naction:go\n\n"));
    EXPECT_EQ(0u, messages[1].find("sequence:main.xml\nstep:L\nanchor:_start_\naction:a\n\n"));
    const std::string &dump = messages[0];
    EXPECT_NE(std::string::npos, dump.find("\n__HIDE__SU_PASSWORD=[HIDDEN]\n"));
    // COPIED holds the same value as a hidden property, so it is masked as well, and "secret"
    // appears nowhere in the dump.
    EXPECT_NE(std::string::npos, dump.find("\nCOPIED=[HIDDEN]\n"));
    EXPECT_NE(std::string::npos, dump.find("\nEMPTY=\n"));
    EXPECT_NE(std::string::npos, dump.find("\nNULLED=\n"));
    EXPECT_EQ(std::string::npos, dump.find("secret"));
    // ARCH is not set by this test, yet it is in the dump: the report lists every property, not
    // only the ones set here.
    EXPECT_NE(std::string::npos, dump.find("\nARCH=KORVA64\n"));
}

TEST_F(Debug, SilentWithoutTheProperty)
{
    listener = listen_at(socket_path);
    ASSERT_GE(listener, 0);
    const std::string seq = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'/></s>";
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0"))}));
    // Without __debug-wizard__ nothing connects and nothing is logged about a connection.
    EXPECT_TRUE(drain(listener).empty());
    EXPECT_EQ(0, count(log_text(), "connection error"));
}

TEST_F(Debug, NobodyListeningCostsOneLogLinePerAction)
{
    set("__debug-wizard__", "1");
    const std::string two = "<m><behavior><action id='a'><next call='b'/></action>"
                            "<action id='b'><next call='_next_'/></action></behavior></m>";
    const std::string seq = "<s><module id='_start_' component='_internal_' file='m0.xml' action='a'/></s>";
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", two)}));
    // Both actions a and b try to report, and each logs one connection error that names the socket
    // path; the run still returns 0.
    EXPECT_EQ(2, count(log_text(), "connection error " + socket_path));
}

/* A listener that never reads: the report gives up and the action runs. */
TEST_F(Debug, ListenerThatNeverReadsDoesNotStallTheWizard)
{
    listener = listen_at(socket_path);
    ASSERT_GE(listener, 0);
    set("__debug-wizard__", "");
    set("BIG", std::string(8 << 20, 'x'));
    {
        const std::string xml = "<m><behavior><action id='a'><set property='RAN' value='1'/>"
                                "<next call='_finish_'/></action></behavior></m>";
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "m.xml", nullptr, 0);
        ASSERT_NE(nullptr, doc);
        char *start = strdup("a"), *sub = nullptr;
        int transition = 0;
        // The document runs directly: start is passed by address and freed after the call, and
        // transition is expected to come back as 2 for the next call to _finish_.
        EXPECT_EQ(0, sequence_execute_document(s, &s->cab, xmlDocGetRootElement(doc), nullptr, &start, &transition,
                                               &sub, nullptr));
        EXPECT_EQ(2, transition);
        free(start);
        xmlFreeDoc(doc);
    }
    EXPECT_EQ("1", get("RAN"));
    // The action still ran and set RAN, and the abandoned report left "send error" in the log.
    EXPECT_NE(std::string::npos, log_text().find("send error"));
}

/* The report carries every property: a listener of another user gets
   nothing. */
TEST_F(Debug, ListenerOfAnotherUserGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    std::string sockdir = dir.file("sock");
    // The socket folder must be writable by the child after it drops to user 65534; 0777 is set
    // again by chmod so that the umask cannot narrow it.
    mkdir(sockdir.c_str(), 0777);
    chmod(sockdir.c_str(), 0777);
    // The test directory must be searchable by the other user so that the child can reach sockdir.
    chmod(dir.path().c_str(), 0755);
    set("tmp_dir", sockdir);
    set("__debug-wizard__", "");
    set("__HIDE__SU_PASSWORD", "secret");
    // The child writes one byte once it is listening, so the report is not sent before the socket
    // exists.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // The group is dropped first, because once the user ID is no longer root, setgid would
        // fail.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        int l = listen_at(sockdir + "/socket");
        if (l < 0)
            _exit(4);
        (void)!write(ready[1], "r", 1);
        pollfd p{l, POLLIN, 0};
        // Waits up to ten seconds for the reporter to connect; exit status 5 means no connection
        // was ever made.
        if (poll(&p, 1, 10000) != 1)
            _exit(5);
        int c = accept(l, nullptr, nullptr);
        char buf[256];
        // Clears O_NONBLOCK so that read waits; it returns 0 only if the reporter closes without
        // sending a byte, and exit status 0 means exactly that.
        fcntl(c, F_SETFL, 0);
        ssize_t n = read(c, buf, sizeof buf);
        _exit(n == 0 ? 0 : 1);
    }
    close(ready[1]);
    char r;
    ASSERT_EQ(1, read(ready[0], &r, 1));
    close(ready[0]);
    xmlDocPtr doc = xmlReadMemory("<action id='a'/>", 16, "a.xml", nullptr, 0);
    // Calls the reporter directly with a bare action element, instead of through a run.
    dump_debug_info(s, xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the listener read the report";
    // The reporter saw that the socket's owner differs and logged this line instead of sending.
    EXPECT_NE(std::string::npos, log_text().find("runs as another user, nothing sent"));
}

TEST_F(Debug, DialogsListPrintsEveryDialogOfTheSequenceDocument)
{
    set("print_dialogs_list", "1");
    const std::string seq = "<s><interface view='cli'><dialog id='d1'><title text='First'/></dialog></interface>"
                            "<interface view='gui'><dialog id='d2'><title text='Second'/></dialog></interface>"
                            "<module id='_start_' action='go' component='_internal_' file='m0.xml'/></s>";
    package({entry("sequence.ini", "_internal_:main.xml:\n"), entry("main.xml", seq), entry("m0.xml", module_doc("0"))});
    ASSERT_EQ(0, init_sequence(s));
    std::string out_path = dir.file("stdout");
    // Stdout is flushed before and after the redirection, so earlier buffered output is not
    // written to the file and the list is not left behind in the buffer.
    fflush(stdout);
    int saved = dup(1);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File descriptor 1 now points at the file; saved restores the terminal afterwards.
    dup2(out, 1);
    close(out);
    int rc = sequence_print_dialogs_list(s);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(0, rc);
    std::string printed = testutil::read_file(out_path);
    size_t first = printed.find("---------------d1---------------\n");
    size_t second = printed.find("---------------d2---------------\n");
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, second);
    // Each dialog of every interface, cli and gui alike, is printed as a header of dashes around
    // its id, followed by its title, in document order.
    EXPECT_LT(first, printed.find("First"));
    EXPECT_LT(printed.find("First"), second);
    EXPECT_LT(second, printed.find("Second"));
    // The list is printed after init_sequence without running the wizard, so T was never set.
    EXPECT_EQ("<none>", get("T")) << "nothing of the wizard ran";
    // A null session is refused with -1.
    EXPECT_EQ(-1, sequence_print_dialogs_list(nullptr));
}

} // namespace
