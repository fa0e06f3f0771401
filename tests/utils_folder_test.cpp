#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "file.h"
#include "testutil.h"
#include "utils.h"

using testutil::TempDir;

namespace {

bool lexists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* What the walk to each folder answers: the folder, every folder above it
   and every link on the way must be such that no other user can swap what
   the run writes there. */
TEST(PrivateFolders, OnlyAFolderNoOtherUserCanChangeIsOpened)
{
    TempDir tmp;
    std::string own = tmp.file("own"), open = tmp.file("open"), sticky = tmp.file("sticky"), file = tmp.file("file");
    ASSERT_EQ(0, mkdir(own.c_str(), 0700));
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, mkdir((open + "/inside").c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0700));
    ASSERT_EQ(0, mkdir((sticky + "/mine").c_str(), 0700));
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    ASSERT_EQ(0, symlink("own", tmp.file("link").c_str()));
    testutil::write_file(file, "x");
    struct Case {
        std::string path;
        int flags;
        std::string says; /* empty: opened */
    };
    std::vector<Case> cases = {
        {own, 0, ""},
        {tmp.file("link"), 0, ""},
        {tmp.file("link/../own/."), 0, ""},
        {open, 0, "other users can write to it (owner root, mode 0777)"},
        {open, UTILS_FOLDER_SHARED, "other users can write to it (owner root, mode 0777)"},
        {open + "/inside", 0, "other users can change the folder " + open + " above it (owner root, mode 0777)"},
        {sticky, 0, "other users can write to it (owner root, mode 1777)"},
        {sticky, UTILS_FOLDER_SHARED, ""},
        {sticky + "/mine", 0, ""},
        {file, 0, "it is not a folder"},
        {file + "/below", UTILS_FOLDER_MAKE, file + " is not a folder"},
    };
    if (geteuid() == 0) {
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        uid_t other = nobody->pw_uid;
        std::string theirs = tmp.file("theirs"), above = tmp.file("above"), link = tmp.file("their_link");
        ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
        ASSERT_EQ(0, chown(theirs.c_str(), other, (gid_t)-1));
        ASSERT_EQ(0, mkdir(above.c_str(), 0755));
        ASSERT_EQ(0, mkdir((above + "/mine").c_str(), 0700));
        ASSERT_EQ(0, chown(above.c_str(), other, (gid_t)-1));
        ASSERT_EQ(0, symlink(own.c_str(), link.c_str()));
        ASSERT_EQ(0, lchown(link.c_str(), other, (gid_t)-1));
        cases.push_back({theirs, 0, "it belongs to another user (owner nobody, mode 0700)"});
        cases.push_back({theirs, UTILS_FOLDER_SHARED, "it belongs to another user (owner nobody, mode 0700)"});
        cases.push_back(
            {above + "/mine", 0, "the folder " + above + " above it belongs to another user (owner nobody, mode 0755)"});
        cases.push_back({link, 0, "the link " + link + " on its way belongs to another user (owner nobody, mode 0777)"});
    }
    for (const Case &c : cases) {
        std::string why;
        int fd = utils_private_folder_open(c.path.c_str(), c.flags, &why);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(c.says.empty(), fd >= 0) << c.path << ": " << why;
        EXPECT_EQ(c.says, why) << c.path;
    }

    /* nothing there: told apart from a refusal, and made for the run alone
       when asked */
    std::string why = "unchanged";
    std::string missing = own + "/a/b";
    errno = 0;
    EXPECT_EQ(-1, utils_private_folder_open(missing.c_str(), 0, &why));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("", why);
    EXPECT_FALSE(lexists(own + "/a"));
    mode_t mask = umask(0);
    int fd = utils_private_folder_open(missing.c_str(), UTILS_FOLDER_MAKE, &why);
    umask(mask);
    ASSERT_LE(0, fd) << why;
    close(fd);
    struct stat st;
    for (const std::string &made : {own + "/a", missing}) {
        ASSERT_EQ(0, stat(made.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777) << made;
    }
}

/* The one function that makes, replaces and removes files by name: as
   root, nothing reached through another user's link, nor in a folder
   others can write (a sticky one only when asked for), nor a file another
   user owns is made, written, renamed or removed; in the run's own folder
   each call does its work. */
TEST(PrivateFolders, TheOneFunctionMakesAndRemovesOnlyWhereRootAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "as root: another user's link and file";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    TempDir tmp;
    const std::string rootdir = tmp.file("root"), own = tmp.file("own"), lnk = tmp.file("lnk"),
                      open = tmp.file("open"), sticky = tmp.file("sticky"), theirs = tmp.file("own/theirs.log");
    ASSERT_EQ(0, mkdir(rootdir.c_str(), 0755));
    ASSERT_EQ(0, mkdir((rootdir + "/sub").c_str(), 0755));
    testutil::write_file(rootdir + "/precious", "root's\n", 0600);
    ASSERT_EQ(0, mkdir(own.c_str(), 0755));
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    ASSERT_EQ(0, chmod(open.c_str(), 0775));
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0755));
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    ASSERT_EQ(0, symlink(rootdir.c_str(), lnk.c_str()));
    ASSERT_EQ(0, lchown(lnk.c_str(), nobody->pw_uid, (gid_t)-1));
    testutil::write_file(theirs, "", 0644);
    ASSERT_EQ(0, chown(theirs.c_str(), nobody->pw_uid, (gid_t)-1));

    auto opened = [](const std::string &path, int open_flags, int flags, std::string *why) {
        int fd = utils_file_open(path, open_flags, 0644, flags, why);
        if (fd >= 0)
            close(fd);
        return fd >= 0 ? 0 : -1;
    };
    const std::string their_link = "its folder " + lnk + " cannot be trusted: the link " + lnk +
                                   " on its way belongs to another user (owner nobody, mode 0777)";
    struct Case {
        const char *name;
        std::function<int(std::string *why)> call;
        std::string says; /* the reason, where the call gives one */
    } refused[] = {
        {"write through the link", [&](std::string *why) { return opened(lnk + "/precious", O_WRONLY | O_TRUNC, 0, why); },
         their_link},
        {"create through the link",
         [&](std::string *why) { return opened(lnk + "/made", O_WRONLY | O_CREAT, UTILS_FOLDER_SHARED, why); },
         their_link},
        {"create in a folder its group can write",
         [&](std::string *why) { return opened(open + "/made", O_WRONLY | O_CREAT, UTILS_FOLDER_SHARED, why); },
         "its folder " + open + " cannot be trusted: other users can write to it (owner root, mode 0775)"},
        {"create in a sticky folder not asked for",
         [&](std::string *why) { return opened(sticky + "/made", O_WRONLY | O_CREAT, 0, why); },
         "its folder " + sticky + " cannot be trusted: other users can write to it (owner root, mode 1777)"},
        {"append to another user's file",
         [&](std::string *why) { return opened(theirs, O_WRONLY | O_APPEND, 0, why); },
         "it belongs to another user (owner nobody, mode 0644)"},
        {"remove through the link", [&](std::string *) { return utils_file_remove(lnk + "/precious", 0, false); }, ""},
        {"rename through the link",
         [&](std::string *) { return utils_file_rename(lnk + "/precious", lnk + "/moved", 0); }, ""},
        {"rename over a file through the link",
         [&](std::string *) {
             testutil::write_file(own + "/new", "new\n");
             return utils_file_rename(own + "/new", lnk + "/precious", 0);
         },
         ""},
        {"make a folder through the link", [&](std::string *) { return utils_folder_make(lnk + "/dir", 0755, 0); }, ""},
        {"remove a folder through the link", [&](std::string *) { return utils_folder_remove(lnk + "/sub", 0); }, ""},
        {"link through the link", [&](std::string *) { return utils_file_symlink("/etc", lnk + "/l", 0); }, ""},
        {"a new file through the link",
         [&](std::string *why) {
             std::string made;
             int fd = utils_file_make_unique(lnk, "p.", 0600, 0, &made, why);
             if (fd >= 0)
                 close(fd);
             return fd >= 0 ? 0 : -1;
         },
         their_link},
        {"replace through the link", [&](std::string *) { return file_replace((lnk + "/precious").c_str(), "x", 1, 0644); },
         ""},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(-1, c.call(&why));
        if (!c.says.empty()) {
            EXPECT_EQ(c.says, why);
        }
    }
    EXPECT_EQ("root's\n", testutil::read_file(rootdir + "/precious"));
    EXPECT_EQ("precious\nsub\n", testutil::run({"/bin/ls", "-A", rootdir}).out);
    EXPECT_EQ("", testutil::read_file(theirs));
    EXPECT_FALSE(lexists(open + "/made"));
    EXPECT_FALSE(lexists(sticky + "/made"));

    /* in the run's own folder (and a sticky one when asked for) each does
       its work */
    std::string why;
    EXPECT_EQ(0, opened(own + "/a", O_WRONLY | O_CREAT, 0, &why)) << why;
    EXPECT_EQ(0, opened(sticky + "/a", O_WRONLY | O_CREAT, UTILS_FOLDER_SHARED, &why)) << why;
    EXPECT_EQ(0, utils_file_rename(own + "/a", own + "/b", 0));
    EXPECT_EQ(0, utils_folder_make(own + "/d", 0700, 0));
    EXPECT_EQ(0, utils_file_symlink("b", own + "/d/l", 0));
    std::string made;
    int fd = utils_file_make_unique(own + "/d", "p.", 0600, 0, &made, &why);
    ASSERT_LE(0, fd) << why;
    close(fd);
    EXPECT_EQ(0u, made.find(own + "/d/p.")) << made;
    EXPECT_EQ(0, file_replace((own + "/b").c_str(), "b\n", 2, 0644));
    EXPECT_EQ("b\n", testutil::read_file(own + "/b"));
    EXPECT_EQ(-1, utils_folder_remove(own + "/d", 0));
    EXPECT_EQ(ENOTEMPTY, errno);
    for (const std::string &f : {made, own + "/d/l", own + "/b"})
        EXPECT_EQ(0, utils_file_remove(f, 0, false)) << f;
    EXPECT_EQ(0, utils_file_remove(own + "/b", 0, true));
    EXPECT_EQ(0, utils_folder_remove(own + "/d", 0));
    /* the file that was not renamed through the link is still there */
    EXPECT_EQ("new\ntheirs.log\n", testutil::run({"/bin/ls", "-A", own}).out);
}

/* A file root would run or follow: its own, written by nobody else, in
   folders nobody else can change. */
TEST(PrivateFolders, OnlyAFileNoOtherUserCanChangeIsTrusted)
{
    TempDir tmp;
    std::string own = tmp.file("own"), open = tmp.file("open");
    ASSERT_EQ(0, mkdir(own.c_str(), 0755));
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    testutil::write_file(own + "/script", "#!/bin/sh\n", 0755);
    testutil::write_file(own + "/writable", "x", 0666);
    ASSERT_EQ(0, chmod((own + "/writable").c_str(), 0666));
    testutil::write_file(open + "/script", "#!/bin/sh\n", 0755);
    ASSERT_EQ(0, symlink("script", (own + "/link").c_str()));
    ASSERT_EQ(0, mkdir((own + "/folder").c_str(), 0755));
    struct Case {
        std::string path;
        int result;
        std::string says;
    };
    std::vector<Case> cases = {
        {own + "/script", 0, ""},
        {own + "/missing", 1, ""},
        {tmp.file("none/missing"), 1, ""},
        {own + "/writable", -1, "other users can write to it (owner root, mode 0666)"},
        {own + "/link", -1, "it is a symbolic link"},
        {own + "/folder", -1, "it is not a plain file"},
        {open + "/script", -1, "its folder " + open + " cannot be trusted: other users can write to it (owner root, mode 0777)"},
    };
    if (geteuid() == 0) {
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        std::string theirs = own + "/theirs";
        testutil::write_file(theirs, "x", 0644);
        ASSERT_EQ(0, chown(theirs.c_str(), nobody->pw_uid, (gid_t)-1));
        cases.push_back({theirs, -1, "it belongs to another user (owner nobody, mode 0644)"});
    }
    for (const Case &c : cases) {
        std::string why = "unchanged";
        EXPECT_EQ(c.result, utils_private_file_check(c.path.c_str(), &why)) << c.path << ": " << why;
        EXPECT_EQ(c.says, why) << c.path;
    }
}

/* The one check of what root acts on, and the one way it resolves a path:
   links of root's are followed (their target walked again), a link of
   another user's on the way or at the end never, whatever it points to. */
TEST(PrivateFolders, RootFollowsOnlyItsOwnLinksAndTellsWhereTheyLead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the check holds for root's runs only";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    TempDir tmp;
    const std::string own = tmp.file("own"), open = tmp.file("open");
    ASSERT_EQ(0, mkdir(own.c_str(), 0755));
    ASSERT_EQ(0, mkdir(open.c_str(), 0775));
    ASSERT_EQ(0, chmod(open.c_str(), 0775));
    testutil::write_file(own + "/file", "x", 0644);
    auto theirs = [&](const std::string &link, const std::string &target) {
        ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
        ASSERT_EQ(0, lchown(link.c_str(), nobody->pw_uid, (gid_t)-1));
    };
    ASSERT_EQ(0, symlink("own", tmp.file("rootlink").c_str()));
    ASSERT_EQ(0, symlink((own + "/file").c_str(), tmp.file("rootfile").c_str()));
    theirs(tmp.file("theirlink"), own);
    theirs(tmp.file("theirfile"), own + "/file");
    ASSERT_EQ(0, symlink("theirlink", tmp.file("chain").c_str()));
    struct Case {
        std::string path, real, says;
    } cases[] = {
        {own, own, ""},
        {own + "/file", own + "/file", ""},
        {tmp.file("rootlink"), own, ""},
        {tmp.file("rootlink/file"), own + "/file", ""},
        {tmp.file("rootfile"), own + "/file", ""},
        {tmp.file("rootlink/missing/deeper"), own + "/missing/deeper", ""},
        /* a file where a folder of the way should be: nothing stands there */
        {tmp.file("rootlink/file/below"), own + "/file/below", ""},
        {own + "/file/a/b", own + "/file/a/b", ""},
        {tmp.file("theirlink"), tmp.file("theirlink"),
         "the link " + tmp.file("theirlink") + " on its way belongs to another user (owner nobody, mode 0777)"},
        {tmp.file("theirfile"), tmp.file("theirfile"),
         "the link " + tmp.file("theirfile") + " on its way belongs to another user (owner nobody, mode 0777)"},
        {tmp.file("theirlink/file"), tmp.file("theirlink/file"),
         "its folder " + tmp.file("theirlink") + " cannot be trusted: the link " + tmp.file("theirlink") +
             " on its way belongs to another user (owner nobody, mode 0777)"},
        {tmp.file("chain"), tmp.file("chain"),
         "the link " + tmp.file("theirlink") + " on its way belongs to another user (owner nobody, mode 0777)"},
        {open + "/below", open + "/below",
         "its folder " + open + " cannot be trusted: other users can write to it (owner root, mode 0775)"},
        {open, open, "other users can write to it (owner root, mode 0775)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string real;
        EXPECT_EQ(c.says, utils_root_distrusts(c.path, &real));
        EXPECT_EQ(c.real, real);
    }
}

/* A child of this test that takes the lock: 'y' on ready when it holds
   it, then it keeps it until it is killed; with wait, first 'b' when it
   finds the lock taken, then it waits for it. Forked before this process
   holds the lock, so it shares none of its descriptors. */
pid_t lock_child(const std::string &folder, int go, int ready, bool wait)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    char c = 0;
    ssize_t io = read(go, &c, 1);
    std::string who, why;
    if (wait) {
        c = utils_lock_hold(folder.c_str(), "run.lock", false, &who, &why) == UTILS_LOCK_BUSY ? 'b' : 'n';
        io = write(ready, &c, 1);
    }
    c = utils_lock_hold(folder.c_str(), "run.lock", wait, &who, &why) == UTILS_LOCK_HELD ? 'y' : 'n';
    io = write(ready, &c, 1);
    pause();
    (void)io;
    _exit(0);
}

/* A lock held for a run: another process finds it taken and is told who
   holds it, or waits for it; a holder that died holds nothing, whatever
   its file still says; the last holder removes the file and the folders
   made for it. */
TEST(RunLocks, TakenUntilTheHolderEndsAndGoneAfterwards)
{
    TempDir tmp;
    std::string folder = tmp.file("db/sub");
    std::string lock = folder + "/run.lock";
    int go_holder[2], go_waiter[2], ready[2];
    ASSERT_EQ(0, pipe(go_holder));
    ASSERT_EQ(0, pipe(go_waiter));
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = lock_child(folder, go_holder[0], ready[1], false);
    pid_t waiter = lock_child(folder, go_waiter[0], ready[1], true);
    ASSERT_LT(0, holder);
    ASSERT_LT(0, waiter);
    /* however the test ends, no child is left waiting */
    struct reaper {
        pid_t pids[2];
        ~reaper()
        {
            for (pid_t pid : pids)
                if (pid > 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
        }
    } children{{holder, waiter}};
    char c = 0;
    ASSERT_EQ(1, write(go_holder[1], "g", 1));
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);

    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_LT(0, n);
    exe[n] = '\0';
    std::string who, why;
    EXPECT_EQ(UTILS_LOCK_BUSY, utils_lock_hold(folder.c_str(), "run.lock", false, &who, &why)) << why;
    EXPECT_EQ("the run of process " + std::to_string(holder) + " (" + exe + ")", who);

    /* killed: its file stays, naming it, and holds nothing */
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    children.pids[0] = 0;
    ASSERT_TRUE(lexists(lock));
    EXPECT_EQ(UTILS_LOCK_HELD, utils_lock_hold(folder.c_str(), "run.lock", false, &who, &why)) << why;
    EXPECT_EQ(std::to_string(getpid()) + "\n" + exe + "\n", testutil::read_file(lock));
    /* held already: also by another spelling of the folder */
    std::string other = tmp.file("db/../db/sub/.");
    EXPECT_EQ(UTILS_LOCK_HELD, utils_lock_hold(other.c_str(), "run.lock", false, &who, &why)) << why;

    /* the waiter finds it taken, waits, and has it once it is let go */
    ASSERT_EQ(1, write(go_waiter[1], "g", 1));
    ASSERT_EQ(1, read(ready[0], &c, 1));
    EXPECT_EQ('b', c);
    utils_locks_release();
    ASSERT_EQ(1, read(ready[0], &c, 1));
    EXPECT_EQ('y', c);
    EXPECT_EQ(std::to_string(waiter) + "\n", testutil::read_file(lock).substr(0, std::to_string(waiter).size() + 1));
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    children.pids[1] = 0;

    /* taken again from the killed waiter, and removed as this process lets
       go; a folder this process did not make stays */
    EXPECT_EQ(UTILS_LOCK_HELD, utils_lock_hold(folder.c_str(), "run.lock", false, &who, &why)) << why;
    utils_locks_release();
    EXPECT_FALSE(lexists(lock));
    EXPECT_TRUE(lexists(folder));

    /* folders made for a lock go with it when nothing else is in them */
    std::string fresh = tmp.file("fresh/sub");
    EXPECT_EQ(UTILS_LOCK_HELD, utils_lock_hold(fresh.c_str(), "run.lock", false, &who, &why)) << why;
    utils_locks_release();
    EXPECT_FALSE(lexists(tmp.file("fresh")));
    for (int fd : {go_holder[0], go_holder[1], go_waiter[0], go_waiter[1], ready[0], ready[1]})
        close(fd);
}

} // namespace
