#ifndef RASK_SRC_FILE_H
#define RASK_SRC_FILE_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "rask/file.h"

/*
 * Safe writing below a target folder.
 *
 * Everything that writes entries named by outside data (archives, stores,
 * payloads, downloads) goes through these functions. A name is relative to a
 * root folder that the installer chose; the root itself is opened normally
 * (it may be a link the administrator made), but below it every component is
 * opened with openat and O_NOFOLLOW, so no symbolic link is ever followed:
 * a link or a non-folder in the way of a parent component is an error
 * (ELOOP or ENOTDIR). Files are written to a temporary file of random name in
 * their final folder and renamed over the final name, so a link planted at
 * the final name is replaced, never written through, and an interrupted
 * write leaves no half file behind. With FILE_SAFE_IN_PLACE a file whose
 * name is free is created under that name at once (exclusive create, no
 * link followed) and removed again when the write fails or is aborted; an
 * existing entry is still replaced through a temporary file, so its old
 * content stays whole until the new one is.
 *
 * All functions return -1 with errno set on failure; none logs.
 */

/* Closes a descriptor at the end of a scope, keeping errno. */
struct file_fd_guard {
    int fd;
    explicit file_fd_guard(int f = -1) : fd(f) {}
    ~file_fd_guard() { reset(-1); }
    file_fd_guard(const file_fd_guard &) = delete;
    file_fd_guard &operator=(const file_fd_guard &) = delete;
    int get() const { return fd; }
    /* closes the one held (if any) and holds f */
    void reset(int f);
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

/* Flags of the functions below. */
enum {
    FILE_SAFE_PARENTS = 1,   /* create missing parent folders */
    FILE_SAFE_NOREPLACE = 2, /* an existing entry at the final name is an error (EEXIST) */
    /* a new file is written under its final name (see above); for a name of
       one component the folder descriptor given to open is used as it is
       and must stay open until commit or abort */
    FILE_SAFE_IN_PLACE = 4,
    /* commit flushes the file to disk before its rename and its folder
       after it: a record that must outlive a power cut */
    FILE_SAFE_DURABLE = 8,
};

/* True when name may be written below a root: not null, not empty, not
   absolute, and no component is "..". Empty and "." components are allowed
   ("a//./b" is "a/b"). */
bool file_name_is_safe(const char *name);

/* The components of a path in order, empty and "." ones dropped (".."
   kept): "/a//./b/" gives a, b. */
std::vector<std::string> file_path_components(const std::string &path);

/* The part of path below the folder root, compared component by component
   ("/opt/a" holds "/opt/a/b" but not "/opt/ab"; empty and "." components
   count for nothing): "" for the folder itself. False when path lies
   outside root, when one of them is absolute and the other is not, or when
   the part below holds a ".." (a link on the way may make it climb out).
   Nothing on disk is looked at. */
bool file_path_below(const std::string &root, const std::string &path, std::string *rel);

/* prefix followed by 12 random letters and digits (getrandom): a name no
   other run picks. 0, or -1 with errno. */
int file_random_name(const char *prefix, std::string *out);

/* 0666 less the file-creation mask: what open(2) gives a new file. The
   mask is the one read last (on first use, or by file_refresh_umask). */
mode_t file_default_mode();

/* A mode that outside data gives (a download's description, a store entry,
   a layer entry): no setuid or setgid bit and no write for group or
   others, whatever it asks; only a package's own archive header (an RPM
   payload, a tar.gz entry of the package) may give those. */
mode_t file_outside_mode(mode_t mode);

/* Reads the file-creation mask again, for file_default_mode and the
   writers below: a walk over many files calls it once, at its start. */
void file_refresh_umask();

/* Replaces the file at path by the bytes: written to a temporary file in
   the same (existing) folder and renamed over the name, so the old content
   stays whole until the new one is, and flushed to disk with its folder
   (FILE_SAFE_DURABLE). mode is applied exactly; the folder
   must exist (opened as file_writer_open_path does). 0 once the new
   content is in place (a folder that cannot be flushed after the rename
   is only logged), or -1 with errno set and the old content standing. */
int file_replace(const char *path, const void *data, size_t size, mode_t mode);

/* Writes all bytes to fd, going on after short writes and EINTR; false on
   any other failure. *written (when given) receives the bytes written. */
bool file_write_all(int fd, const void *data, size_t size, size_t *written = nullptr);

/* Copies size bytes at offset of from to the current position of to: in
   the kernel, file to file, where the file systems allow it, else through
   a buffer of the thread's own. 0, or -1 with errno (EIO when from ends
   before size bytes). */
int file_copy_range(int from, int64_t offset, int to, int64_t size);

/* Opens the root folder (links followed: the root is the installer's own
   choice). With FILE_SAFE_PARENTS a missing root is created with its
   parents, dir_mode less the umask. Returns a descriptor (O_CLOEXEC). */
int file_root_open(const char *root, int flags, mode_t dir_mode);

/* Opens the folder that holds name below rootfd and stores the last
   component in leaf (empty when name is only a folder such as "a/" or ".").
   With FILE_SAFE_PARENTS missing folders are created with dir_mode less the
   umask. EINVAL for an unsafe name. */
int file_safe_parent(int rootfd, const char *name, int flags, mode_t dir_mode, std::string *leaf);

/* Makes the folder name below rootfd (an existing folder is no error; a link
   at its place is ELOOP). Missing parents need FILE_SAFE_PARENTS; all new
   folders get mode less the umask. *created tells whether the last folder
   was made now (may be null). Returns a descriptor of the folder. */
int file_safe_mkdir(int rootfd, const char *name, int flags, mode_t mode, bool *created);

/* Makes the symbolic link name -> target below rootfd. The target text is
   stored as it is (links are never followed by these functions). Replaces
   an existing non-folder entry unless FILE_SAFE_NOREPLACE. uid or gid other
   than -1 are applied to the link itself. Returns 0. */
int file_safe_symlink(int rootfd, const char *name, const char *target, int flags, uid_t uid = (uid_t)-1,
                      gid_t gid = (gid_t)-1);

/* Applies owner (when uid or gid is not -1) and then mode to an open file or
   folder: owner first, since a change of owner clears setuid and setgid
   bits. Returns 0, or -1 when either step failed (both are tried). */
int file_apply_owner_mode(int fd, mode_t mode, uid_t uid, gid_t gid);

/*
 * A regular file being written below a root:
 *
 *     file_safe_writer w;
 *     if (w.open(rootfd, name, FILE_SAFE_PARENTS, 0755) != 0) ...
 *     while (...) if (w.write(buf, n) != 0) ...
 *     if (w.commit(0644) != 0) ...
 *
 * open makes a temporary file (mode 0600, random name) in the final folder;
 * commit applies owner and mode and renames it over the final name (with
 * FILE_SAFE_NOREPLACE it fails with EEXIST when that name exists). A writer
 * destroyed or aborted before commit removes its temporary file. With
 * FILE_SAFE_IN_PLACE and a free name the file is made under its final name
 * (mode 0600 until commit, or at once with the file_mode given to open when
 * the file-creation mask keeps all of it and it has no setuid, setgid or
 * sticky bit); abort, and a failed commit, unlink it again, so
 * a caller that finds the content wrong before commit leaves nothing behind.
 * A crash of the whole process while such a new file is written leaves it
 * short under its final name; a file that replaces another never is.
 */
class file_safe_writer {
  public:
    file_safe_writer() = default;
    ~file_safe_writer() { abort(); }
    file_safe_writer(const file_safe_writer &) = delete;
    file_safe_writer &operator=(const file_safe_writer &) = delete;

    /* file_mode (0: not known) is the mode commit will be given: a new file
       made with it needs no second call to set it. */
    int open(int rootfd, const char *name, int flags, mode_t dir_mode, mode_t file_mode = 0);
    /* Writes all len bytes (retrying short writes). */
    int write(const void *data, size_t len);
    /* mode is applied exactly (no umask); uid/gid -1 keep the owner. */
    int commit(mode_t mode, uid_t uid = (uid_t)-1, gid_t gid = (gid_t)-1);
    void abort();
    /* The temporary file's descriptor while open (for fstat, sendfile...). */
    int fd() const { return fd_; }
    /* True when open made a new file under the final name (FILE_SAFE_IN_PLACE
       and the name was free); stays true after commit. */
    bool created() const { return in_place_; }

  private:
    void release_dir();

    int dirfd_ = -1;
    bool own_dirfd_ = true;
    bool in_place_ = false;
    int fd_ = -1;
    int flags_ = 0;
    mode_t made_mode_ = 0; /* the mode the new file already has, else 0 */
    std::string temp_;
    std::string leaf_;
};

/* Opens the writer for the file at path, in its existing folder (the last
   component is replaced on commit, never followed; the folder opened by
   utils_file_folder_open), with the writer's flags. 0, or -1 with errno. */
int file_writer_open_path(file_safe_writer &writer, const char *path, int flags = 0);

#endif
