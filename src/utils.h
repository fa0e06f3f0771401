#ifndef RASK_SRC_UTILS_H
#define RASK_SRC_UTILS_H

#include "rask/utils.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the assertion the way the C library does and aborts; kept in
   release builds too, since callers rely on the abort. */
void rask_assert_fail(const char *text, const char *file, int line, const char *func)
    __attribute__((noreturn));

/* Removes a tree without following symbolic links (links are removed, not
   entered); goes on past failures; 0 when everything went, else -1. */
int remove_tree_nofollow(const char *path);

/* read_path that also tells, through *ended, how the input ended: 0 a line
   feed, 1 the end of the input before a line feed (a closed pipe or
   terminal: a caller that got an empty text then has no answer and never
   will), 2 wake_fd became readable (an interrupt; what was typed is
   returned, nothing after it is read). wake_fd -1: none. */
char *utils_read_path(int *ended, int wake_fd);

/* Makes running out of memory in C++ code (operator new) end the program
   as get_memory does: "Can't allocate memory" and status 1, never an
   uncaught std::bad_alloc. */
void utils_install_memory_handler(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <sys/types.h>

#include <string>
#include <vector>

/* True when path, once resolved, names a folder that no run may remove: "/",
   a top-level folder, the home folder of the effective user ($HOME and the
   user database) or one of its ancestors, or a mount point. A path that
   cannot be resolved counts as protected. *reason (when given) says why. */
bool utils_path_is_protected(const char *path, std::string *reason);

/* Whether path may be removed as the run's temporary folder: 0 when it is a
   folder (not a link) of the effective user that is not protected, 1 when
   nothing stands there, -1 when it must stay (*reason says why). Every
   remover of the temporary folder asks this first. */
int utils_temp_folder_check(const char *path, std::string *reason);

/* Flags of utils_private_folder_open. */
enum {
    UTILS_FOLDER_MAKE = 1,   /* make what is missing (mode 0700) */
    UTILS_FOLDER_SHARED = 2, /* a sticky folder of root's or the user's (/tmp) will do */
    /* a folder of the user's choosing that root reads from, or makes fresh
       files of its own in (an author's build tree, a group's folder): any
       owner and mode will do, folders on the way too; only a link of
       another user's is never followed */
    UTILS_FOLDER_ANY = 4,
};

/* Opens the folder at path as one that no other user can change, so that
   what the run writes there and later runs or loads is what it wrote: the
   folder is the effective user's and nobody else can write to it (with
   UTILS_FOLDER_SHARED: it may also be a sticky folder of root's or the
   user's, where only private names are used), and every folder and link on
   the way to it is root's or the user's, no folder writable by others
   unless it is sticky. Checked on the descriptors the walk opens, never
   following a link of someone else. A descriptor (O_RDONLY, O_DIRECTORY,
   O_CLOEXEC), or -1: errno ENOENT (and *reason empty) when nothing stands
   there and UTILS_FOLDER_MAKE is not given, else *reason says why. */
int utils_private_folder_open(const char *path, int flags, std::string *reason);

/* The one way the run creates, replaces or removes a file by name. The
   folder that holds path is opened (as root by the walk of
   utils_private_folder_open with flags: every folder and link on the way
   root's, the folder itself root's and closed to other users' writes, a
   sticky one only with UTILS_FOLDER_SHARED; otherwise plainly, as the user
   may follow any link), and *leaf receives the file's name in it (never
   empty, ".", ".." or with a "/"). Whatever is made there is then reached
   with openat, renameat and unlinkat on that descriptor, never following a
   link. As root, an entry of another user's at that name in a sticky
   folder (/tmp) is refused (EPERM, *reason naming its owner and mode):
   root writes, replaces or removes nothing that another user may swap at
   will. The descriptor (O_RDONLY, O_DIRECTORY, O_CLOEXEC), or -1 with
   errno and *reason saying why (the folder named). */
int utils_file_folder_open(const std::string &path, int flags, std::string *leaf, std::string *reason);

/* Opens the file at path in its folder as utils_file_folder_open opens it,
   with open_flags (O_NOFOLLOW and O_CLOEXEC are added; O_CREAT makes a
   missing file with mode). As root, a file that is opened for writing must
   be a plain file of root's (or the run's user) that no one else can
   write. A descriptor, or -1 with errno and *reason. */
int utils_file_open(const std::string &path, int open_flags, mode_t mode, int flags, std::string *reason);

/* Opens what stands at path to read it, as root reads what a user names
   (a file to archive or pack): the way to it is walked from "/" by
   descriptors and a link is followed only when root (or the run's user)
   owns it, at the end too, so no link another user made leads root's read
   elsewhere; folders may be anyone's (a group's shared folder). open_flags
   as for open (O_CLOEXEC and O_NOCTTY added; O_PATH to look only). Not
   root: a plain open. A descriptor, or -1 with errno and *reason naming
   the link at fault, its owner and its mode. */
int utils_file_open_read(const std::string &path, int open_flags, std::string *reason);

/* utils_file_open_read for reading, as a stream (null with errno). */
FILE *utils_file_stream_read(const std::string &path);

/* Removes the file at path, reached as above: 0 (also when nothing stands
   there and missing_ok), or -1 with errno. */
int utils_file_remove(const std::string &path, int flags, bool missing_ok);

/* Renames the file at from to the name to, each reached as above (the two
   may lie in different folders of one file system): 0, or -1 with errno. */
int utils_file_rename(const std::string &from, const std::string &to, int flags);

/* Makes the symbolic link path -> target (the text stored as it is) in
   its folder, reached as above: 0, or -1 with errno. */
int utils_file_symlink(const std::string &target, const std::string &path, int flags);

/* Removes the empty folder at path, reached as above: 0, or -1 with errno
   (ENOTEMPTY for a folder that still holds something). */
int utils_folder_remove(const std::string &path, int flags);

/* Makes the folder at path (mode less the umask) in its folder, reached as
   above: 0 (EEXIST when something stands there), or -1 with errno. */
int utils_folder_make(const std::string &path, mode_t mode, int flags);

/* A new file of a name no other run picks (prefix, then random letters)
   in the folder at folder, reached as above, made with O_EXCL and mode:
   its descriptor (O_RDWR, O_CLOEXEC), its path in *path; -1 with errno
   and *reason. */
int utils_file_make_unique(const std::string &folder, const std::string &prefix, mode_t mode, int flags,
                           std::string *path, std::string *reason = nullptr);

/* Whether the run may write what it later runs or trusts into the folder at
   path: true when utils_private_folder_open accepts it, or when nothing
   stands there yet (the way to it is checked); else false with the
   reason, and errno EPERM when another user could change it. */
bool utils_private_folder_usable(const char *path, int flags, std::string *reason);

/* Whether root may run or follow the file at path (a scriptlet, a file
   list): 0 when it is a plain file of the effective user (or root) that
   nobody else can write, in a folder that utils_private_folder_open
   accepts (UTILS_FOLDER_SHARED); 1 when nothing stands there; -1 with
   *reason saying why otherwise. */
int utils_private_file_check(const char *path, std::string *reason);

/* Whether a run as root may act on what lies at path (a package file, a
   download, a layer, a plug-in, the signature utility, the program's own
   file, an answer file, a record, a scriptlet, the install or database
   folder, the database file, HOME before rpm runs): empty when it may (or
   when the run is not root's, or nothing stands there), else why not. The
   path is walked from "/": a link is followed only when root (or the
   run's user) owns it, a folder on the way must be root's and closed to
   other users' writes (a sticky one may stand only directly above a
   file), and what stands at the end must be root's and writable by no one
   else. With real, also the name the walk arrived at (links resolved),
   which callers use in place of a resolution of their own; when not root,
   the path resolved as it is. The one rule for everything root reads in
   order to act on it, and the one way a path is resolved for that. */
std::string utils_root_distrusts(const std::string &path, std::string *real = nullptr);

/* utils_root_distrusts for a folder whose files a program reads (a HOME,
   a database folder named by a variable): the folder, and every entry
   directly in it, must be root's own and closed to other users' writes (a
   link of root's is walked to what it names). A folder of root's that
   nobody else can write holds below it only what root put there. Empty
   when root may read there (or when the run is not root's), else why not,
   the entry at fault named. */
std::string utils_root_distrusts_within(const std::string &folder);

/* The one line a refusal gives: "<what> <path> is not root's own:
   <reason>" (the reason names the path at fault, its owner and its
   mode), or empty when utils_root_distrusts finds nothing. */
std::string utils_untrusted_by_root(const std::string &what, const std::string &path);

/* Results of utils_lock_hold. */
enum { UTILS_LOCK_FAILED = -1, UTILS_LOCK_HELD = 0, UTILS_LOCK_BUSY = 1 };

/* Takes the lock name (a file) in folder, made with its parents when
   missing, and holds it until utils_locks_release (at exit at the latest;
   a process that dies lets go of it). The file names this process and its
   program for a run that finds it taken. HELD at once when this process
   holds it already. Held by another process: BUSY with *holder telling
   who ("the run of process N (program)"), or, with wait, the call blocks
   until it is free. FAILED when no lock could be taken (*why says why). */
int utils_lock_hold(const char *folder, const char *name, bool wait, std::string *holder, std::string *why);

/* The process that holds a POSIX record lock on the file at path, as
   "process N (program)"; empty when none does or it cannot be told. Other
   programs' locks (rpm's database) say nothing of their holder otherwise. */
std::string utils_lock_holder(const char *path);

/* Lets go of every lock utils_lock_hold took: each file is removed while
   still held, and so are the folders made for it when nothing else is in
   them. Runs at exit; a run that leaves through _exit calls it first. */
void utils_locks_release(void);

/* Lets go of the one lock that utils_lock_hold took as name in folder (a
   run that has moved to another folder), as utils_locks_release does. */
void utils_lock_release(const char *folder, const char *name);

/* How many locks this process holds. */
size_t utils_locks_held(void);

/* path made absolute against the working folder ("." parts and a leading
   "./" dropped; ".." is kept, as a link may stand before it). An absolute
   path is returned as it is; "" when the working folder cannot be told. */
std::string utils_absolute_path(const std::string &path);

/* The real name of path, once: made absolute, the deepest part that
   exists resolved (links followed), the rest taken as written ("." and
   empty parts dropped, ".." going up). Two names of one folder give one
   text. */
std::string utils_resolved_path(const std::string &path);

/* Whether two names lead to one folder: the same folder when both are
   there (through links), else the same real name (utils_resolved_path). */
bool utils_same_folder(const std::string &a, const std::string &b);

/* The first few of names, joined for one line, with how many more there
   are. */
std::string utils_some_of(const std::vector<std::string> &names, const char *between = ", ");

/* n bytes as lower-case hexadecimal, two digits a byte. */
std::string utils_hex(const unsigned char *bytes, size_t n);

/* A reader of the bytes that poll says a descriptor holds. On a terminal
   the interrupt key flushes the input between the poll and the read, and a
   plain read would then wait for the next key while a wake-up waits to be
   seen; so a terminal is read through a descriptor of its own that never
   blocks (read gives EAGAIN: poll again). Other descriptors are read as
   they are. */
class utils_input_reader {
  public:
    explicit utils_input_reader(int fd);
    ~utils_input_reader();
    utils_input_reader(const utils_input_reader &) = delete;
    utils_input_reader &operator=(const utils_input_reader &) = delete;
    /* read(2) of one byte */
    ssize_t read_byte(char *c) const;

  private:
    int fd_;
    int own_ = -1;
};

#include <set>
/* Removes every entry of the folder at path but those named in keep, never
   following a link; the folder itself stays. strict: an entry that cannot
   be removed ends the process with status 1 ("Can't delete directory").
   0, or -1 when something stayed. */
int utils_empty_folder_except(const char *path, const std::set<std::string> &keep, bool strict);

#include <map>
/* The value kept for name in values, into *value; false when none is. The
   lookup of the values a run was given, by their source. */
bool utils_kept_value(const std::map<std::string, std::string> &values, const char *name, std::string *value);
#endif

#define RASK_ASSERT(cond, text) \
    do { \
        if (!(cond)) \
            rask_assert_fail(text, __FILE__, __LINE__, __func__); \
    } while (0)

#endif
