/* RPM payloads installed without rpm: unpacking below the installation
   folder, the package's scriptlets kept beside it, and removal again. */
#include "nonrpm_provider.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "env.h"
#include "file.h"
#include "log.h"
#include "plugin.h"
#include "process.h"
#include "progress_bar.h"
#include "rpm_extract.h"
#include "rpm_provider.h"
#include "utils.h"

namespace {

const char *const kFailedUnpack = "nonrpm_install_item: unable to extract data from RPM package %s: %s";

struct script_kind {
    const char *kind;
    int tag;
    int prog_tag;        /* 0: a plain text, not a script */
    const char *section; /* the scriptlet's name in the package's spec */
    bool erase;          /* run when the package is removed */
};

const script_kind kScripts[] = {
    {"SUMMARY", RPMTAG_SUMMARY, 0, nullptr, false},
    {"PREIN", RPMTAG_PREIN, RPMTAG_PREINPROG, "%pre", false},
    {"POSTIN", RPMTAG_POSTIN, RPMTAG_POSTINPROG, "%post", false},
    {"PREUN", RPMTAG_PREUN, RPMTAG_PREUNPROG, "%preun", true},
    {"POSTUN", RPMTAG_POSTUN, RPMTAG_POSTUNPROG, "%postun", true},
};

/* Scriptlets that rpm runs around a whole transaction or for other
   packages' events: this route has neither, so it does not run them. */
const struct {
    int tag;
    const char *what;
} kSkippedScripts[] = {
    {1151, "%pretrans"},
    {1152, "%posttrans"},
    {1065, "trigger scriptlets"},
    {5066, "file trigger scriptlets"},
    {5076, "transaction file trigger scriptlets"},
};

const script_kind *script_of(const char *kind)
{
    for (const script_kind &k : kScripts)
        if (strcmp(k.kind, kind) == 0)
            return &k;
    return nullptr;
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool read_header(const char *path, rpm_header *h, std::string *why)
{
    // trust: a package file, checked by the install loop before it is used (untrusted_inputs)
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    bool ok = rpm_header_read(fd, h, why);
    close(fd);
    return ok;
}

/* The interpreter of a scriptlet: its program tag, else /bin/sh. */
std::string script_prog(const rpm_header &h, const char *kind, int prog_tag, const std::string &file)
{
    std::vector<std::string> parts;
    std::string prog;
    if (prog_tag && h.strings(prog_tag, &parts))
        for (const std::string &p : parts) {
            if (!prog.empty())
                prog += ' ';
            prog += p;
        }
    print_log("nonrpm_get_rpm_prog: script name - %s, tag %d, prog %s", kind, prog_tag,
              prog.empty() ? "(none)" : prog.c_str());
    if (prog.empty()) {
        print_log("nonrpm_get_rpm_prog: RPM prog is not specified for given RPM script, /bin/sh will be used by "
                  "default");
        prog = "/bin/sh";
    }
    print_log("nonrpm_get_rpm_prog: RPM name: %s, RPM prog: %s", file.c_str(), prog.c_str());
    return prog;
}

/* Whether a scriptlet's interpreter (its program and arguments) is a
   shell that reads an assignment line. */
bool interpreter_is_shell(const std::string &prog)
{
    std::string program = prog.substr(0, prog.find(' '));
    std::string name = program.substr(program.rfind('/') + 1);
    for (const char *shell : {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh"})
        if (name == shell)
            return true;
    return false;
}

/* Writes "<folder>/<kind>.<file>" below the installation folder (folder:
   ".scripts", or a staging folder in it), replacing an earlier one. 0; -1
   when it cannot be written. */
int write_script(const rpm_header &h, int destfd, const std::string &dest, const std::string &folder,
                 const script_kind &k, const std::string &file)
{
    std::string text;
    if (!h.text(k.tag, &text))
        return 0; /* the package has no such scriptlet */
    std::string name = folder + "/" + std::string(k.kind) + "." + file;
    print_log("nonrpm_generate_rpm_script: creating script - %s/%s", dest.c_str(), name.c_str());
    std::string content;
    mode_t mode = 0644;
    if (k.prog_tag) {
        print_log("nonrpm_generate_rpm_script: need to save shell to execute the script");
        std::string prog = script_prog(h, k.kind, k.prog_tag, file);
        print_log("nonrpm_generate_rpm_script: running script - %s, shell - %s", name.c_str(), prog.c_str());
        content = "#!" + prog + "\n";
        /* the prefix reaches every interpreter through the environment;
           the assignment line is the shell's own syntax */
        if (interpreter_is_shell(prog))
            content += "RPM_INSTALL_PREFIX=" + process_shell_quote(dest) + "\n";
        mode = 0754;
    }
    content += text;
    file_safe_writer w;
    if (w.open(destfd, name.c_str(), FILE_SAFE_PARENTS, 0755) != 0 || w.write(content.data(), content.size()) != 0 ||
        w.commit(mode) != 0) {
        error("nonrpm_generate_rpm_script: cannot open file %s/%s: %s", dest.c_str(), name.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

bool exists_at(int dirfd, const std::string &name)
{
    struct stat st;
    return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/* Whether nothing stands at the name (a look that failed otherwise is no
   proof of that). */
bool gone_at(int dirfd, const std::string &name)
{
    struct stat st;
    return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

/* Why root may not follow or run a file that a record names, or "" when
   it may (or is not root, or the file is not there): another user who
   could write it, or a folder on its way, would choose what root removes
   or runs. what names the file for the line. */
std::string untrusted_by_root(const std::string &what, const std::string &path)
{
    std::string line = utils_untrusted_by_root(what, path);
    return line.empty() ? "" : "its " + line;
}

/* The scriptlet files of one install. The package's are written into a
   staging folder of their own in ".scripts" (a stopped run's is a
   ".rask-stage-*" entry there, which the next run clears), %pre runs from
   there, and they go into place with the files: until then the installed
   copy's stay where a later run finds them. What went into place is known,
   and the installed copy's that were replaced (a repair), so that an
   install that fails puts back what was there. */
struct install_scripts {
    struct replaced_script {
        std::string leaf, text;
        mode_t mode;
    };
    int destfd;
    std::string dest, file;
    std::string stage; /* the staging folder, below dest; "" when none */
    bool folder_made = false;
    bool placed = false;
    std::vector<std::string> made;
    std::vector<replaced_script> replaced;

    install_scripts(int fd, const std::string &folder, const std::string &rpm_file)
        : destfd(fd), dest(folder), file(rpm_file)
    {
    }

    /* The package's scriptlets written into a new staging folder; false
       with errno when they cannot be. */
    bool write(const rpm_header &h)
    {
        bool created = false;
        int fd = file_safe_mkdir(destfd, ".scripts", 0, 0755, &created);
        if (fd < 0)
            return false;
        folder_made = created;
        for (int n = 1; stage.empty() && n <= 100; ++n) {
            std::string name = std::string(RPM_STAGE_PREFIX) + std::to_string(getpid()) + "-scripts" +
                               std::to_string(n);
            if (mkdirat(fd, name.c_str(), 0700) == 0)
                stage = ".scripts/" + name;
            else if (errno != EEXIST)
                break;
        }
        int err = errno;
        close(fd);
        if (stage.empty()) {
            errno = err;
            return false;
        }
        for (const script_kind &k : kScripts) {
            std::string leaf = std::string(k.kind) + "." + file;
            replaced_script old{leaf, "", 0};
            if (read_old(&old))
                replaced.push_back(old);
            if (write_script(h, destfd, dest, stage, k, file) != 0)
                return false;
        }
        return true;
    }

    std::string staged_folder() const { return dest + "/" + stage; }

    /* The staged scriptlets renamed into place; one the package lacks is
       not left from the installed copy. false with errno. */
    bool place()
    {
        placed = true;
        for (const script_kind &k : kScripts) {
            std::string leaf = std::string(k.kind) + "." + file;
            std::string from = stage + "/" + leaf, to = ".scripts/" + leaf;
            bool existed = exists_at(destfd, to);
            if (exists_at(destfd, from)) {
                // trust: scriptlets below the checked install folder's descriptor
                if (renameat(destfd, from.c_str(), destfd, to.c_str()) != 0)
                    return false;
                if (!existed)
                    made.push_back(leaf);
            } else if (existed) {
                // trust: scriptlets below the checked install folder's descriptor
                unlinkat(destfd, to.c_str(), 0);
            }
        }
        drop_stage();
        return true;
    }

    void take_back()
    {
        drop_stage();
        // trust: below the checked install folder's descriptor, never following a link
        int fd = openat(destfd, ".scripts", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        if (placed) {
            for (const std::string &leaf : made)
                // trust: scriptlets below the checked install folder's descriptor
                unlinkat(fd, leaf.c_str(), 0);
            for (const replaced_script &old : replaced) {
                file_safe_writer w;
                if (w.open(fd, old.leaf.c_str(), 0, 0755) == 0 && w.write(old.text.data(), old.text.size()) == 0)
                    w.commit(old.mode);
            }
        }
        close(fd);
        if (folder_made)
            // trust: below the checked install folder's descriptor
            unlinkat(destfd, ".scripts", AT_REMOVEDIR);
    }

  private:
    /* The installed copy's scriptlet at ".scripts/<leaf>", when it is a
       plain file. */
    bool read_old(replaced_script *old) const
    {
        struct stat st;
        std::string path = dest + "/.scripts/" + old->leaf;
        if (fstatat(destfd, (".scripts/" + old->leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || !nonrpm_read_file(path, old->text))
            return false;
        old->mode = st.st_mode & 07777;
        return true;
    }

    void drop_stage()
    {
        if (stage.empty())
            return;
        for (const script_kind &k : kScripts)
            // trust: the run's own staging below the checked install folder's descriptor
            unlinkat(destfd, (stage + "/" + k.kind + "." + file).c_str(), 0);
        // trust: the run's own staging below the checked install folder's descriptor
        unlinkat(destfd, stage.c_str(), AT_REMOVEDIR);
        stage.clear();
    }
};

/* One run of a package's scriptlet. */
struct scriptlet_run {
    std::string folder;  /* where "<kind>.<file>" is */
    const char *kind;    /* PREIN, POSTIN, PREUN or POSTUN */
    std::string file;    /* the package file's base name */
    std::string package; /* the package's name, for the log and the messages */
    std::string prefix;  /* the install folder */
    /* $1 as rpm gives it: the instances of the package once the step is
       done (an install over one installed copy: 2; the erase of a copy
       that a new one replaces: 1; a plain erase: 0); -1 for an install's
       or an erase's plain value */
    int arg;
};

/* Runs "<folder>/<kind>.<file>" when it is there, with $1 as rpm gives it,
   RPM_INSTALL_PREFIX and RPM_INSTALL_PREFIX0 in its environment, and each
   line of its output in the log after the package's name. Like rpm's
   transaction it is never signalled: the end of a run waits for it. ""
   when it ended with 0 or is not there; else what went wrong, in words
   for the user. */
std::string run_scriptlet(const scriptlet_run &run)
{
    std::string path = run.folder + "/" + run.kind + "." + run.file;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        print_log("nonrpm_run_rpm_script: script with name %s does not exist", path.c_str());
        return "";
    }
    const script_kind *k = script_of(run.kind);
    std::string section = k && k->section ? k->section : run.kind;
    process_options o;
    o.argv = {path};
    if (k && k->section)
        o.argv.push_back(std::to_string(run.arg >= 0 ? run.arg : k->erase ? 0 : 1));
    o.env_set = {"RPM_INSTALL_PREFIX=" + run.prefix, "RPM_INSTALL_PREFIX0=" + run.prefix};
    o.out = o.err = process_output::lines;
    const std::string who = run.package + " " + section;
    o.on_line = [&who](const std::string &line) { print_log("%s: %s", who.c_str(), line.c_str()); };
    /* only logged, as rpm logs a scriptlet's words */
    o.words_for_user = true;
    o.transaction = true;
    process_result r;
    int status = process_run(o, &r);
    print_log("nonrpm_run_rpm_script: %s ended with %d", path.c_str(), status);
    print_log("nonrpm_run_rpm_script: finished");
    if (status == 0)
        return "";
    std::string how = r.exec_errno     ? std::string("could not be run: ") + strerror(r.exec_errno)
                      : r.signaled     ? "was killed by signal " + std::to_string(status - 128)
                                       : "ended with status " + std::to_string(status);
    return "the " + section + " scriptlet of package " + run.package + " " + how;
}

/* The scriptlets of the package that this route does not run, named in
   the log. */
void log_skipped_scriptlets(const rpm_header &h, const std::string &package)
{
    std::string skipped;
    for (const auto &s : kSkippedScripts)
        if (h.find(s.tag))
            skipped += (skipped.empty() ? "" : ", ") + std::string(s.what);
    if (!skipped.empty())
        print_log("nonrpm_install_item: %s has %s, which an install without rpm does not run", package.c_str(),
                  skipped.c_str());
}

std::string time_stamp()
{
    time_t now = time(nullptr);
    struct tm tm;
    if (now == (time_t)-1 || !localtime_r(&now, &tm))
        return "";
    char buf[32];
    snprintf(buf, sizeof buf, "%.2d%.2d%.2d_%.2d%.2d%.2d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return buf;
}

/* A file-list name of this install's own in the database folder. Two
   installs of one package file within a second would share
   "<stem>.log", and the second would overwrite the first one's list (a
   later removal of the first would then delete the second's files). The
   name is taken by creating the file, so another installer cannot take it
   at the same time; "" when none can be had. */
std::string reserve_list_name(const std::string &folder, const std::string &stem)
{
    int dirfd = file_root_open(folder.c_str(), FILE_SAFE_PARENTS, 0755);
    if (dirfd < 0)
        return "";
    std::string name, db;
    nonrpm_read_record(folder + "/korva_mvb_products.db", db);
    for (int n = 1; n <= 1000; ++n) {
        name = stem + (n == 1 ? "" : "_" + std::to_string(n)) + ".log";
        /* a name is new only where nothing still names it: a line, or what
           a record kept beside its list (set aside, lost, being placed) */
        bool named = db.find("/" + name + ":") != std::string::npos;
        for (const char *suffix : {".notes", ".placed", ".scripts", ".part", ".damaged", ".notes.damaged", ".lost"}) {
            struct stat st;
            named = named || fstatat(dirfd, (name + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (named)
            continue;
        // trust: a new list name in the checked database folder, never following a link
        int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            close(fd);
            close(dirfd);
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    close(dirfd);
    return "";
}

/* Adds the folders of from to *into, deepest first. */
void merge_made_dirs(const std::vector<std::string> &from, std::vector<std::string> *into)
{
    std::unordered_set<std::string> have(into->begin(), into->end());
    for (const std::string &dir : from)
        if (have.insert(dir).second)
            into->push_back(dir);
    std::stable_sort(into->begin(), into->end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
}

/* The paths an install of the table plans to write (its %ghost files are
   the program's), as the file list names them. */
std::vector<std::string> planned_paths(const nonrpm_file_table &table, const std::string &dest)
{
    std::vector<std::string> paths;
    std::string rel;
    for (const nonrpm_file_entry &e : table.files)
        if (!(e.flags & NONRPM_FILE_GHOST) && file_path_below(dest, e.path, &rel))
            paths.push_back(rel.empty() ? dest : dest + "/" + rel);
    return paths;
}

/* The folders below dest that an install of the table will make (those
   not there now), deepest first. */
std::vector<std::string> planned_folders(const nonrpm_file_table &table, const std::string &dest)
{
    std::unordered_set<std::string> seen;
    std::vector<std::string> folders;
    std::string rel;
    for (const nonrpm_file_entry &e : table.files) {
        if ((e.flags & NONRPM_FILE_GHOST) || !file_path_below(dest, e.path, &rel) || rel.empty())
            continue;
        std::string walked;
        std::vector<std::string> parts = file_path_components(rel);
        size_t folder_parts = S_ISDIR(e.mode) ? parts.size() : parts.size() - 1;
        for (size_t i = 0; i < folder_parts; ++i) {
            walked += (walked.empty() ? "" : "/") + parts[i];
            std::string path = dest + "/" + walked;
            struct stat st;
            if (seen.insert(path).second && lstat(path.c_str(), &st) != 0 && errno == ENOENT)
                folders.push_back(path);
        }
    }
    std::vector<std::string> deepest_first;
    merge_made_dirs(folders, &deepest_first);
    return deepest_first;
}

/* Writes the planned file list and the notes that mark the record
   unfinished, then adds the record's line (the session's items are told
   once the package is in). false with errno when one cannot be written. */
bool plan_record(session_t *session, const nonrpm_record &record, const std::vector<std::string> &paths,
                 nonrpm_notes *notes)
{
    std::string text;
    for (const std::string &path : paths)
        text += path + "\n";
    /* the notes first, with the digest of the list they plan: a run
       stopped before the line leaves files that prove themselves a stopped
       run's, never a list that lost its line */
    notes->members = (long long)paths.size();
    notes->list_digest = rpm_text_digest(text, 8);
    return !notes->list_digest.empty() && nonrpm_write_notes(record.list, *notes) &&
           file_replace(record.list.c_str(), text.data(), text.size(), 0644) == 0 &&
           nonrpm_write_record_line(session, record, true) == 0;
}

/* An installed copy that a repair replaces. */
struct replaced_copy {
    nonrpm_record record;
    nonrpm_notes notes;
    std::vector<std::string> paths;
};

/* The name under which a file list is written before it replaces the
   planned one: the list's own, so that a later run can tell it. */
std::string list_part_name(const std::string &list)
{
    return list + ".part";
}

/* The file list of one install, written line by line through a buffer
   into "<list>.part", which replaces the list at commit (flushed to disk
   with its folder). */
class list_writer {
  public:
    ~list_writer() { abort(); }
    bool open(const std::string &folder, const std::string &name)
    {
        name_ = name;
        dirfd_ = file_root_open(folder.c_str(), 0, 0755);
        if (dirfd_ < 0)
            return false;
        // trust: a list in the checked database folder, never following a link
        fd_ = openat(dirfd_, list_part_name(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     0644);
        return fd_ >= 0 && fchmod(fd_, 0644) == 0;
    }
    bool add(const std::string &line)
    {
        buffer_ += line;
        buffer_ += '\n';
        return buffer_.size() < kFlushAt || flush();
    }
    bool commit()
    {
        bool ok = flush() && fsync(fd_) == 0;
        int err = errno;
        ok = close(fd_) == 0 && ok;
        fd_ = -1;
        // trust: a list in the checked database folder
        ok = ok && renameat(dirfd_, list_part_name(name_).c_str(), dirfd_, name_.c_str()) == 0;
        err = ok ? 0 : (errno ? errno : err);
        if (ok)
            fsync(dirfd_);
        abort();
        errno = err;
        return ok;
    }
    void abort()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (dirfd_ >= 0) {
            // trust: the run's own partial list in the checked database folder
            unlinkat(dirfd_, list_part_name(name_).c_str(), 0);
            close(dirfd_);
        }
        dirfd_ = -1;
    }

  private:
    static const size_t kFlushAt = 64 << 10;
    bool flush()
    {
        bool ok = buffer_.empty() || file_write_all(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }
    int dirfd_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string buffer_;
};

/* "<list>.placed" of an install, written a line at a time as each entry
   goes into place (see nonrpm_placed_path): a run killed at any point
   leaves it naming what of the package is in place. */
class placed_list {
  public:
    ~placed_list() { close(); }
    bool open(const std::string &path)
    {
        close();
        fd_ = utils_file_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, UTILS_FOLDER_SHARED, nullptr);
        return fd_ >= 0;
    }
    /* staged: the staged entry's status (see nonrpm_read_placed) */
    bool add(const std::string &path, const struct stat &staged)
    {
        std::string line = "?" + std::to_string((unsigned long long)staged.st_dev) + ":" +
                           std::to_string((unsigned long long)staged.st_ino) + " " + path + "\n";
        return fd_ >= 0 && file_write_all(fd_, line.data(), line.size());
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

} // namespace

/* ---- the scriptlets of a package file ------------------------------------- */

int nonrpm_generate_rpm_script(const char *rpm_file, const char *install_path, const char *rpm_script, int tag)
{
    print_log("nonrpm_generate_rpm_script: started: %s %s %s %d", rpm_file ? rpm_file : "(null)",
              install_path ? install_path : "(null)", rpm_script ? rpm_script : "(null)", tag);
    if (!rpm_file) {
        error("nonrpm_generate_rpm_script: rpm_file is NULL");
        return -1;
    }
    if (!install_path) {
        error("nonrpm_generate_rpm_script: install_path is NULL");
        return -1;
    }
    if (!rpm_script) {
        error("nonrpm_generate_rpm_script: rpm_tag_name is NULL");
        return -1;
    }
    rpm_header h;
    std::string why;
    if (!read_header(rpm_file, &h, &why)) {
        error("nonrpm_generate_rpm_script: %s: %s", rpm_file, why.c_str());
        return -1;
    }
    const script_kind *known = script_of(rpm_script);
    script_kind k{rpm_script, tag, known && known->prog_tag ? known->prog_tag : 0, nullptr, false};
    int destfd = file_root_open(install_path, FILE_SAFE_PARENTS, 0755);
    if (destfd < 0) {
        error("nonrpm_generate_rpm_script: cannot open file");
        return -1;
    }
    int rc = write_script(h, destfd, install_path, ".scripts", k, base_name(rpm_file));
    close(destfd);
    print_log("nonrpm_generate_rpm_script: finished");
    return rc;
}

char *nonrpm_get_rpm_prog(const char *rpm_file, const char *kind)
{
    if (!rpm_file || !kind) {
        error("nonrpm_get_rpm_prog: user argument exception!");
        return nullptr;
    }
    rpm_header h;
    std::string why;
    if (!read_header(rpm_file, &h, &why))
        error("nonrpm_get_rpm_prog: %s: %s", rpm_file, why.c_str());
    const script_kind *k = script_of(kind);
    return strdup(script_prog(h, kind, k ? k->prog_tag : 0, base_name(rpm_file)).c_str());
}

int nonrpm_run_rpm_script(const char *rpm_file_name, const char *install_path, const char *rpm_tag_name)
{
    if (!rpm_file_name) {
        error("nonrpm_run_rpm_script: rpm_file_name is NULL");
        return -1;
    }
    if (!install_path) {
        error("nonrpm_run_rpm_script: install_path is NULL");
        return -1;
    }
    if (!rpm_tag_name) {
        error("nonrpm_run_rpm_script: rpm_tag_name is NULL");
        return -1;
    }
    /* the scripts folder lies in the install folder */
    std::string folder = install_path, prefix = folder;
    const std::string scripts = "/.scripts";
    if (prefix.size() > scripts.size() && prefix.compare(prefix.size() - scripts.size(), scripts.size(), scripts) == 0)
        prefix.erase(prefix.size() - scripts.size());
    std::string failed = run_scriptlet({folder, rpm_tag_name, rpm_file_name, rpm_file_name, prefix, -1});
    if (!failed.empty())
        warn("nonrpm_run_rpm_script: %s", failed.c_str());
    return 0;
}

/* ---- the package transaction: install, repair and removal ----------------- */

namespace {

/* The way out of a record that nothing proves: the repair of the suite
   that installed it has the package's header at hand. */
const char *const kProveWayOut = " (nothing is removed by it: repair the suite that installed it with "
                                 "--RASK_MODE=repair, which proves it by its package or sets it aside and installs "
                                 "it again, then run this again)";

/* Removes a folder and then its parents while they are empty, stopping
   before a top-level folder, the home folder or one of its ancestors, and a
   mount point. */
void remove_empty_tree_up(const std::string &dir)
{
    std::string home;
    if (const char *h = getenv("HOME"))
        home = h;
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (;;) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return; /* relative, or a top-level folder */
        if (!home.empty() && (home == path || home.compare(0, path.size() + 1, path + "/") == 0))
            return;
        std::string parent = path.substr(0, slash);
        struct stat st, pst;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || stat(parent.c_str(), &pst) != 0 ||
            st.st_dev != pst.st_dev)
            return;
        if (utils_folder_remove(path, UTILS_FOLDER_SHARED) != 0)
            return;
        path = parent;
    }
}

/* Copies the erase scriptlets of the package file from the folder from
   into the folder to, to be run from there: the originals stay where a
   later run finds them until the record is gone. false when one that is
   there cannot be copied. */
bool copy_erase_scripts(const std::string &from, const std::string &to, const std::string &file)
{
    for (const script_kind &k : kScripts) {
        if (!k.erase)
            continue;
        std::string leaf = std::string(k.kind) + "." + file;
        std::string src = from + "/" + leaf, dst = to + "/" + leaf;
        std::string content;
        struct stat st;
        if (lstat(src.c_str(), &st) != 0 && errno == ENOENT)
            continue;
        if (!S_ISREG(st.st_mode) || !nonrpm_read_file(src, content) ||
            file_replace(dst.c_str(), content.data(), content.size(), 0700) != 0)
            return false;
    }
    return true;
}

/* The package file's scriptlets dropped from the folder, and the folder
   when that leaves it empty: once its record is gone. false (errno) at
   the first that stays, with those after it: in their order %preun goes
   before %postun, so what is left of a removal's pair still ends it. */
bool drop_scripts(const std::string &folder, const std::string &file)
{
    for (const script_kind &k : kScripts)
        if (utils_file_remove(folder + "/" + k.kind + "." + file, UTILS_FOLDER_SHARED, true) != 0)
            return false;
    utils_folder_remove(folder, UTILS_FOLDER_SHARED);
    return true;
}

std::string some_of(const std::vector<std::string> &names)
{
    return utils_some_of(names);
}

/* The recorded install folder of an item. Every listed path is looked at
   and removed below it, one component at a time and never through a link,
   so neither a path that climbs out of the folder nor a link inside it can
   lead the removal anywhere else. */
class recorded_folder {
  public:
    enum state { file, folder, gone, outside, failed };

    explicit recorded_folder(const std::string &dir) : dir_(dir)
    {
        fd_ = dir.empty() ? -1 : file_root_open(dir.c_str(), 0, 0);
        err_ = fd_ < 0 ? (dir.empty() ? ENOENT : errno) : 0;
    }
    ~recorded_folder()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    recorded_folder(const recorded_folder &) = delete;
    recorded_folder &operator=(const recorded_folder &) = delete;

    /* The folder itself is not there. */
    bool missing() const { return err_ == ENOENT; }

    /* What stands at a listed path. Only ENOENT counts as gone; any other
       error is failed, with *err set. */
    state look(const std::string &path, int *err) const
    {
        struct stat st;
        int e = at(path, &st, nullptr, nullptr);
        if (e == EXDEV)
            return outside;
        if (e == ENOENT)
            return gone;
        if (e) {
            *err = e;
            return failed;
        }
        return S_ISDIR(st.st_mode) ? folder : file;
    }

    /* Removes a listed path: a folder only when folders is set and it is
       empty (a folder that still holds something stays, without error),
       anything else is unlinked. The folder itself is left to the caller.
       0 when the path is gone or stays as said, else the error;
       *was_folder tells which kind it was. */
    int remove(const std::string &path, bool folders, bool *was_folder) const
    {
        struct stat st;
        int parent = -1;
        std::string leaf;
        int e = at(path, &st, &parent, &leaf);
        *was_folder = e == 0 && S_ISDIR(st.st_mode);
        if (e == ENOENT)
            return 0;
        if (e)
            return e;
        if (leaf.empty() || (*was_folder && !folders)) {
            close(parent);
            return 0;
        }
        // trust: a recorded file below its recorded folder's descriptor, never following a link
        int rc = unlinkat(parent, leaf.c_str(), *was_folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
        close(parent);
        if (rc == ENOENT || (*was_folder && (rc == ENOTEMPTY || rc == EEXIST)))
            return 0;
        return rc;
    }

  private:
    /* Stats a listed path below the folder; with parent given, leaves it
       the folder that holds the path open (the caller closes it; leaf is
       empty for the folder itself). 0 or an error, EXDEV for a path
       outside the folder. */
    int at(const std::string &path, struct stat *st, int *parent, std::string *leaf) const
    {
        std::string rel;
        if (!file_path_below(dir_, path, &rel))
            return EXDEV;
        if (fd_ < 0)
            return err_;
        std::string name;
        int fd = rel.empty() ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : file_safe_parent(fd_, rel.c_str(), 0, 0, &name);
        if (fd < 0)
            return errno;
        int e = (name.empty() ? fstat(fd, st) : fstatat(fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW)) == 0 ? 0 : errno;
        if (e || !parent) {
            close(fd);
            return e;
        }
        *parent = fd;
        *leaf = name;
        return 0;
    }

    std::string dir_;
    int fd_ = -1;
    int err_ = 0;
};

/* Why a record cannot be acted on, or "" when its removal may start: every
   path it holds must be absolute (a relative one would be taken against
   whatever folder the removal runs in) and inside its folder, each must
   be there or plainly gone (a path that cannot be looked at may still hold
   a file), and what it lists must be on disk (a file of it, or every
   folder of a list without files), unless gone files are allowed. */
std::string not_actionable(const recorded_folder &folder, const std::string &dir,
                           const std::vector<std::string> &paths, bool gone_allowed)
{
    if (dir.empty() || dir[0] != '/')
        return "the record holds the relative folder " + dir;
    std::vector<std::string> missing, outside, failed;
    bool file_there = false;
    for (const std::string &path : paths) {
        if (path[0] != '/')
            return "the record holds the relative path " + path;
        int err = 0;
        switch (folder.look(path, &err)) {
        case recorded_folder::outside:
            outside.push_back(path);
            break;
        case recorded_folder::failed:
            failed.push_back(path + " (" + strerror(err) + ")");
            break;
        case recorded_folder::gone:
            missing.push_back(path);
            break;
        case recorded_folder::file:
            file_there = true;
            break;
        case recorded_folder::folder:
            break;
        }
    }
    if (!outside.empty())
        return "it lists " + some_of(outside) + " outside its folder " + dir;
    if (!failed.empty())
        return "its files cannot be looked at: " + some_of(failed);
    if (file_there || missing.empty() || gone_allowed)
        return "";
    return rpm_files_not_there(dir, folder.missing(), missing);
}

/* The same for everything of a record that a removal follows or runs: its
   file list, the notes beside it, and the erase scriptlets kept in the
   install folder. */
std::string untrusted_record(const std::string &dir, const std::string &file, const std::string &list)
{
    std::string why = untrusted_by_root("file list", list);
    if (why.empty())
        why = untrusted_by_root("notes", nonrpm_notes_path(list));
    if (why.empty())
        why = untrusted_by_root("list of placed files", nonrpm_placed_path(list));
    for (const script_kind &k : kScripts)
        for (const std::string &folder : {dir + "/.scripts", nonrpm_kept_scripts_path(list)})
            if (why.empty() && k.erase)
                why = untrusted_by_root(std::string(k.kind) + " scriptlet", folder + "/" + k.kind + "." + file);
    return why;
}

/* Where the erase scriptlets of a record are: beside it in the database
   folder once a newer copy's scriptlets went into the install folder's
   ".scripts" (see nonrpm_kept_scripts_path), else there. */
std::string erase_scripts_of(const nonrpm_record &r)
{
    struct stat st;
    std::string kept = nonrpm_kept_scripts_path(r.list);
    return lstat(kept.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kept : r.dir + "/.scripts";
}

/* The paths of a file list; false when it cannot be read. */
bool read_listed(const std::string &list, std::vector<std::string> *paths)
{
    std::string listed;
    if (!nonrpm_read_record(list, listed))
        return false;
    for (std::string &line : rpm_split(listed, '\n'))
        if (!line.empty())
            paths->push_back(std::move(line));
    return true;
}

/* Why a record whose file list holds nothing is kept, or "" when it may
   go: a list emptied by a crash or by hand would let the record go and
   leave every file. A repair, which installs the files anew, may drop it. */
std::string empty_list_kept(const std::string &list, const std::vector<std::string> &paths,
                            const nonrpm_notes &notes, bool gone_allowed)
{
    if (!paths.empty() || gone_allowed || (notes.known && notes.members == 0))
        return "";
    return "its file list " + list +
           (notes.known ? " is empty, though its package has files"
                        : " is empty, and nothing tells that its package has no files") +
           rpm_put_back_or_repair("the list");
}

/* Removes the paths of a file list, last first; folders only when empty.
   The paths in stay (another record lists them, or the user's changed
   configuration files) are left, and so their folders. The paths that
   could not be removed go to *stayed. */
void remove_listed(const recorded_folder &folder, const std::vector<std::string> &paths,
                   const std::unordered_set<std::string> &stay, std::vector<std::string> *stayed)
{
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (stay.count(*it)) {
            print_log("nonrpm_uninstall_item_directly: %s stays: it is listed by another package, or kept",
                      it->c_str());
            continue;
        }
        bool was_folder = false;
        int err = folder.remove(*it, true, &was_folder);
        if (!err)
            continue;
        if (was_folder)
            error("nonrpm_uninstall_item_directly: can't remove directory %s: %s", it->c_str(), strerror(err));
        else
            error("nonrpm_uninstall_item_directly: can't remove item %s: %s", it->c_str(), strerror(err));
        stayed->push_back(*it);
    }
}

/* Runs an erase scriptlet of the item from the folder it was copied to,
   with $1 = arg. "" when it passed; else, as rpm does, a failing %preun of
   a removal is returned (it stops the removal), and any other failure is a
   warning, added to the scriptlets' one (when given). replaced: the erase
   half of an install that replaces the copy, which goes whatever its
   %preun says; after_files: a removal that a stopped run began, whose
   files may be gone: nothing stops it either. */
std::string run_erase_scriptlet(const std::string &folder, const char *kind, const nonrpm_record &r,
                                nonrpm_scriptlets *scriptlets, int arg, bool replaced, bool after_files)
{
    std::string package = r.name.empty() ? r.file : r.name;
    std::string failed = run_scriptlet({folder, kind, r.file, package, r.dir, arg});
    if (failed.empty())
        return "";
    if (strcmp(kind, "PREUN") == 0 && !replaced && !after_files)
        return failed;
    warn("nonrpm_uninstall_item_directly: %s", failed.c_str());
    if (scriptlets)
        scriptlets->warning += (scriptlets->warning.empty() ? "" : "; ") + failed;
    return "";
}

/* The folders the removed package made that stay, as another package's
   files are in them: the note goes to the record of one of those, so that
   the last package out removes them. */
void hand_over_made_dirs(session_t *session, const nonrpm_record &gone, const nonrpm_notes &notes)
{
    std::vector<std::string> staying;
    struct stat st;
    for (const std::string &dir : notes.made_dirs)
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            staying.push_back(dir);
    for (int i = 0; !staying.empty() && session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &other = session->nonrpm.p[i];
        if (other.coex.status == -1 || !other.list || !other.dir || gone.list == other.list ||
            gone.dir != other.dir)
            continue;
        nonrpm_notes theirs;
        std::vector<std::string> paths;
        /* notes that do not prove themselves are never written again as if
           they did */
        if (!nonrpm_read_notes(other.list, &theirs) || !theirs.sealed || !read_listed(other.list, &paths))
            continue;
        std::vector<std::string> taken, rest;
        for (const std::string &dir : staying) {
            std::string rel;
            bool inside = std::any_of(paths.begin(), paths.end(), [&](const std::string &path) {
                return file_path_below(dir, path, &rel) && !rel.empty();
            });
            (inside ? taken : rest).push_back(dir);
        }
        if (taken.empty())
            continue;
        merge_made_dirs(taken, &theirs.made_dirs);
        if (nonrpm_write_notes(other.list, theirs))
            staying.swap(rest);
    }
}

/* Marks a record (its notes given as read) as being removed, once it was
   proven: a record without notes of its own that prove themselves (an
   older one, proven by its package) gets them, naming its line and list,
   so that a stop from here on leaves a record that proves itself, whose
   removal the next run ends. false (errno) when they cannot be written. */
bool mark_removing(const nonrpm_record &r, const nonrpm_notes &notes)
{
    nonrpm_notes marked = notes;
    if (!notes.sealed || notes.list_digest.empty()) {
        marked.line_name = r.name;
        marked.line_file = r.file;
        marked.line_dir = r.dir;
        if (!nonrpm_note_list(r.list, &marked))
            marked.members = 0;
    }
    marked.unfinished = "removing";
    return nonrpm_write_notes(r.list, marked);
}

/* Forgets a record: its database line first, then its file list and
   notes, so that a run stopped in between leaves a list that no line
   names, never a line whose list is gone. whole: every line of its
   package file in its folder goes, and the session's items with them (a
   removal takes the package whole); else only the line of this file list.
   false when the database could not be rewritten: the record stays. */
bool forget_record(session_t *session, const nonrpm_record &r, bool whole)
{
    /* the line goes before the list: a stop between the two must leave a
       list that says its package was being removed (a leftover the next
       run clears), never one of an installed package that lost its line */
    nonrpm_notes notes;
    if ((!nonrpm_read_notes(r.list, &notes) || notes.unfinished.empty()) && !mark_removing(r, notes))
        return false;
    if ((whole ? nonrpm_forget_record(session, r) : nonrpm_write_record_line(session, r, false)) != 0)
        return false;
    /* a list that stays keeps its notes, which mark it as a removal's
       leftover that the next run clears (without them it would be a
       record that lost its line) */
    if (utils_file_remove(r.list, UTILS_FOLDER_SHARED, true) != 0) {
        warn("nonrpm_uninstall_item_directly: can't remove item %s: %s; the next run removes it", r.list.c_str(),
             strerror(errno));
        return true;
    }
    utils_file_remove(nonrpm_notes_path(r.list), UTILS_FOLDER_SHARED, true);
    utils_file_remove(nonrpm_placed_path(r.list), UTILS_FOLDER_SHARED, true);
    drop_scripts(nonrpm_kept_scripts_path(r.list), r.file);
    return true;
}

/* Whether a record stands for an installed instance of its package, as
   rpm counts them for $1: a finished one, and one whose removal a stopped
   run began; an install that never ended is none. */
bool is_instance(const nonrpm_notes &notes)
{
    return notes.unfinished.empty() || notes.unfinished == "removing";
}

/* The records of the package file in the folder, oldest first, each with
   what of it is on disk (a stopped install's own only). More than one
   stand there while a newer copy replaces an installed one, or after runs
   that did so were killed: each newer copy names the one it replaces, and
   that chain, never the database's order of lines, says which is older,
   as rpm orders the headers of one name by their install. */
std::vector<replaced_copy> records_of(session_t *session, const std::string &file, const std::string &dest)
{
    std::vector<replaced_copy> found;
    if (!session->nonrpm.p && nonrpm_get_list(session) != 0)
        return found;
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &item = session->nonrpm.p[i];
        if (item.coex.status == -1 || !item.file || !item.dir || !item.list || file != item.file ||
            !utils_same_folder(dest, item.dir))
            continue;
        /* a damaged record a repair sets aside is no copy to replace */
        if (nonrpm_aside_pending(session, item.list))
            continue;
        replaced_copy old;
        old.record = {item.name ? item.name : "", item.file, item.dir, item.list};
        nonrpm_read_notes(old.record.list, &old.notes);
        read_listed(old.record.list, &old.paths);
        nonrpm_narrow_to_placed(old.record.list, &old.notes, &old.paths);
        found.push_back(std::move(old));
    }
    /* each copy's place is how many of these it replaces, by what each
       names (the oldest replaces none of them; a loop, which only damage
       makes, ends where it closes) */
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < found.size(); ++i)
        at.emplace(found[i].record.list, i);
    std::vector<size_t> depth(found.size(), 0);
    for (size_t i = 0; i < found.size(); ++i) {
        std::vector<bool> seen(found.size(), false);
        std::vector<size_t> walk = {i};
        seen[i] = true;
        while (!walk.empty()) {
            size_t k = walk.back();
            walk.pop_back();
            for (const std::string &older : found[k].notes.replaced) {
                auto next = at.find(older);
                if (next != at.end() && !seen[next->second]) {
                    seen[next->second] = true;
                    ++depth[i];
                    walk.push_back(next->second);
                }
            }
        }
    }
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depth[a] < depth[b]; });
    std::vector<replaced_copy> sorted;
    sorted.reserve(found.size());
    for (size_t i : order)
        sorted.push_back(std::move(found[i]));
    return sorted;
}

/* How many of the records are installed instances of their package. */
int instances_of(const std::vector<replaced_copy> &records)
{
    return (int)std::count_if(records.begin(), records.end(),
                              [](const replaced_copy &r) { return is_instance(r.notes); });
}

/* The line that says what a stopped run left of a package and what this
   run does with it ("" for a finished record), told on standard error. */
void tell_unfinished(const nonrpm_record &r, const nonrpm_notes &notes, const std::string &next)
{
    if (notes.unfinished.empty())
        return;
    std::string line = (r.name.empty() ? r.file : r.name) + " in " + r.dir;
    if (notes.unfinished == "removing")
        line += " was left half removed by an earlier run";
    else
        line += " was left unfinished by a run that was stopped " +
                std::string(notes.unfinished == "staging" ? "before its files went into place"
                                                          : "while its files went into place");
    line += "; " + next;
    print_log("nonrpm_uninstall_item_directly: %s", line.c_str());
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

/* The same for the records of one package in one folder: several are
   there when a run was stopped while a newer copy replaced the installed
   one (both stay records of their own until it has, as rpm keeps both
   headers). */
void tell_copies(const std::vector<replaced_copy> &copies, const std::string &next)
{
    if (copies.size() == 1)
        tell_unfinished(copies[0].record, copies[0].notes, next);
    if (copies.size() < 2)
        return;
    const nonrpm_record &r = copies.back().record;
    std::string line = (r.name.empty() ? r.file : r.name) + " in " + r.dir + " is recorded " +
                       std::to_string(copies.size()) +
                       " times: a run was stopped while a new copy replaced the installed one; " + next;
    print_log("nonrpm_uninstall_item_directly: %s", line.c_str());
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

/* A folder of its own in the run's TEMP_FOLDER (named in *temp) for
   erase scriptlets run from outside the install folder; "" (logged) when
   none can be made. */
std::string scriptlet_folder(session_t *session, std::string *temp)
{
    *temp = env_string(session, "TEMP_FOLDER");
    if (temp->empty())
        *temp = "/tmp";
    std::string name;
    if (plugin_ensure_folder(*temp) == 0 && file_random_name("rask-uninstall.", &name) == 0 &&
        utils_folder_make(*temp + "/" + name, 0700, UTILS_FOLDER_SHARED) == 0)
        return *temp + "/" + name;
    error("nonrpm_uninstall_item_directly: can not create a folder in %s: %s", temp->c_str(), strerror(errno));
    return "";
}

/* An installed copy as the erase steps take it. */
struct erased_copy {
    nonrpm_record record;
    std::string scripts;                  /* the folder its erase scriptlets are in */
    bool scripted = true;                 /* it went into place, so its erase scriptlets run */
    int arg = 0;                          /* their $1 */
    bool replaced = false;                /* a new copy replaces it: %preun stops nothing */
    bool after_files = false;             /* a stopped run began its removal: %preun stops nothing */
    /* a removal: its notes, marked "removing" once %preun passed, so that
       a run stopped from there on leaves a record the next one finishes */
    const nonrpm_notes *mark = nullptr;
    std::vector<std::string> paths;       /* what goes, as its file list names it */
    std::vector<std::string> ghosts;      /* its %ghost files, which go with it */
    std::vector<std::string> made_dirs;   /* the folders it made, deepest first */
    std::unordered_set<std::string> stay; /* what stays: paths other records list */
    /* its configuration files, those the user changed kept */
    const nonrpm_notes *configs = nullptr;
};

/* One change of one package on this route, in rpm's order. An install:
   plan (the record names what is to be written, marked unfinished), check
   space, stage (every file and scriptlet under a temporary name), %pre,
   commit (the scriptlets and files renamed into place, each file noted
   before it goes), record, %post. A removal: %preun, mark, remove,
   %postun, its scriptlets and what the caller records of it, forget. An install over the records of the package in its
   folder (a repair's, or those a stopped run left) replaces them as rpm's
   upgrade does: the new copy's steps up to %post, then, newest first, the
   erase steps of each replaced copy on what of it the new one lacks, each
   forgotten on its own once done.

   A record's states, as its notes tell them, and what the next run makes
   of each (rpm's own answer in brackets: a header is an instance):
   - staging: the files are written under temporary names, %pre runs;
     nothing of the package is in place, it is no instance [no header].
   - placing: %pre passed, the files go into place, each noted in
     "<list>.placed" before its rename; no instance yet [no header].
   - installed: the list of what was written, no mark; an instance. A new
     copy is finished so before its %post, while the copies it replaces
     are still records of their own [both headers].
   - removing: a removal's %preun passed, its files go; still an instance
     until its line is gone [the header stays until after %postun].
   - a repair's staging and placing: as above, with "replaces <list>", the
     installed copy recorded beside it and untouched but for the files the
     new copy put in place; its erase scriptlets are kept beside its record
     ("<list>.scripts") before the new copy's go into ".scripts".
   The next run that holds the database clears the temporary files of a
   dead run's staging or placing, and drops a repair's staging record (the
   installed copy stays as it was). Then an install or a modify that keeps
   the package finds it installed only as one finished record; any other
   records of it, and a repair whatever they are, are replaced: the new
   %pre and %post get the instances recorded plus one [rpm -U
   --replacepkgs: 2 over one copy, 3 over two], each replaced instance
   runs its own %preun and %postun with the instances recorded beside the
   new copy after it [2, then 1], and a record that is no instance has only
   what of it is on disk taken. An uninstall or a modify that drops the
   package removes every record of it, newest first, each instance with its
   %preun and %postun given the instances left after it [rpm -e
   --allmatches: 1, then 0]; a removal a stopped run began is run again
   whole. A step that fails leaves what was there before it. */
class package_transaction {
  public:
    package_transaction(session_t *session, nonrpm_scriptlets *scriptlets) : session_(session), scriptlets_(scriptlets)
    {
    }

    /* See nonrpm_install_package. */
    int install(const char *rpm_file, const char *target_dir, std::string *reason);
    /* See nonrpm_remove_recorded. */
    int remove(nonrpm_item_t *item, bool gone_allowed, std::string *why);

  private:
    int open_package(const char *rpm_file, const char *target_dir);
    int check_space();
    int plan();
    bool stage_and_commit();
    bool pre(std::string *stop);
    void post();
    bool keep_replaced_scripts(std::string *stop);
    void drop_kept_scripts();
    void replace_installed_copies();
    bool record();
    void release_list_name();
    void drop_plan(bool put_back);
    bool keep_replaced(const std::string &name);
    nonrpm_keep_older keep_older();
    std::unordered_set<std::string> listed();
    bool let_go_replaced(bool put_back);
    bool put_back_saved();
    std::string erase(const erased_copy &copy, std::vector<std::string> *stayed);
    int remove_one(const nonrpm_record &r, int arg, bool gone_allowed, bool after_newer, bool last,
                   const std::unordered_set<std::string> &held, std::string *why);

    session_t *session_;
    nonrpm_scriptlets *scriptlets_;
    std::string *reason_ = nullptr;
    /* the package */
    std::string rpm_file_, prefix_, name_, file_;
    file_fd_guard fd_;
    rpm_header h_;
    nonrpm_file_table table_;
    /* where it goes */
    std::string dest_;
    file_fd_guard destfd_;
    std::unordered_set<std::string> keep_; /* written beside as .rpmnew */
    std::unordered_set<std::string> left_; /* not written: what is there stays */
    /* its record: the planned one, then the one of what was written */
    std::string db_, list_;
    list_writer listing_;
    placed_list placed_;
    nonrpm_record record_;
    nonrpm_notes notes_, planned_;
    /* the records of the package in the folder that the install replaces
       (oldest first), how many of them are instances, and the newest
       instance among them, whose configuration files count */
    bool upgrade_ = false;
    std::vector<replaced_copy> olds_;
    /* the replaced copies' scriptlets this run kept beside their records:
       a failure that takes the new copy back drops them, since ".scripts"
       is the installed copy's again (a kept folder is trusted whole) */
    std::vector<std::string> kept_scripts_;
    int instances_ = 0;
    replaced_copy old_;
    std::unordered_set<std::string> written_; /* what the replaced copy's leftovers are told from */
    /* what the stage and the commit did */
    std::unique_ptr<install_scripts> scripts_;
    scriptlet_run run_{};
    std::string pre_failed_;
    /* the user's entries the commit set aside, in order, each a path and
       what it was saved as (".rpmorig" for a configuration file no record
       lists, ".rpmsave" for the replaced copy's changed one), named once
       the record is written; and those the package's files replaced,
       linked to a temporary name in their folder ("<name below the
       folder>", "<temporary name>") until then: a package that ends
       unrecorded puts both back */
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<std::pair<std::string, std::string>> replaced_;
    rpm_made_list made_;
};

int package_transaction::install(const char *rpm_file, const char *target_dir, std::string *reason)
{
    reason_ = reason;
    if (session_)
        nonrpm_hold_db(session_);
    if (session_ && !(*reason_ = nonrpm_db_refusal(session_)).empty())
        return NONRPM_INSTALL_FAILED;
    int rc = open_package(rpm_file, target_dir);
    if (rc == 0)
        rc = check_space();
    if (rc == 0)
        rc = plan();
    if (rc != 0)
        return rc;
    if (!stage_and_commit())
        return NONRPM_INSTALL_FAILED;
    /* the folders the unpack made, deepest first, go again when empty */
    made_.newest_first([&](const std::string &member, bool dir) {
        if (dir)
            notes_.made_dirs.push_back(dest_ + "/" + member);
    });
    /* as rpm adds the header: the new copy is an instance from here on,
       beside the copies it replaces (which it names, as the newer one) */
    notes_.replaces = planned_.replaces;
    notes_.replaced = planned_.replaced;
    if (!record())
        return NONRPM_INSTALL_FAILED;
    post();
    if (upgrade_)
        replace_installed_copies();
    nonrpm_items_follow(session_, record_);
    nonrpm_tell_kept_configs(keep_, dest_);
    rpm_prepend_attached(session_, "ATTACHED_NONRPMS", name_.c_str());
    if (!scriptlets_->warning.empty())
        warn("nonrpm_install_item: %s; the package is installed", scriptlets_->warning.c_str());
    return 0;
}

/* The package read (the header's tags an install reads, its digests, its
   one prefix), its folder made absolute, and its file list's name taken in
   the database folder: a package that could not be recorded is never
   unpacked. */
int package_transaction::open_package(const char *rpm_file, const char *target_dir)
{
    if (!session_) {
        error("nonrpm_install_item: session is null");
        return -1;
    }
    if (!rpm_file) {
        error("nonrpm_install_item: rpm_file is null");
        return -1;
    }
    if (!target_dir) {
        error("nonrpm_install_item: target_dir is null");
        return -1;
    }
    rpm_file_ = rpm_file;
    // trust: a package file, checked by the install loop before it is used (untrusted_inputs)
    int fd = open(rpm_file, O_RDONLY | O_CLOEXEC);
    std::string why = fd < 0 ? strerror(errno) : "";
    fd_.reset(fd);
    /* the tags an install reads: a header of many files is not held whole */
    std::vector<int> tags = {RPMTAG_NAME, RPMTAG_PREFIXES, RPMTAG_PAYLOADCOMPRESSOR};
    for (const script_kind &k : kScripts) {
        tags.push_back(k.tag);
        if (k.prog_tag)
            tags.push_back(k.prog_tag);
    }
    for (const auto &k : kSkippedScripts)
        tags.push_back(k.tag);
    if (fd < 0 || !rpm_header_read_tags(fd, tags, &h_, &why)) {
        error(kFailedUnpack, rpm_file, why.c_str());
        *reason_ = "its package " + rpm_file_ + " cannot be read: " + why;
        return NONRPM_INSTALL_FAILED;
    }
    /* nothing of a package that was changed after it was built is run or
       unpacked; the same descriptor is then unpacked */
    if (!rpm_check_digests(fd, &why)) {
        error("nonrpm_install_item: %s fails its digest check: %s", rpm_file, why.c_str());
        *reason_ = "its package " + rpm_file_ + " fails its digest check: " + why;
        return NONRPM_INSTALL_FAILED;
    }

    std::vector<std::string> prefixes;
    h_.strings(RPMTAG_PREFIXES, &prefixes);
    if (prefixes.size() != 1) {
        error("nonrpm_install_item: %s has %s; only a package with one install prefix can be placed in a folder",
              rpm_file, prefixes.empty() ? "no install prefix" : "several install prefixes");
        *reason_ = std::string("its package has ") +
                   (prefixes.empty() ? "no install prefix" : "several install prefixes") +
                   ", so it cannot be placed in a folder";
        return NONRPM_INSTALL_FAILED;
    }
    prefix_ = prefixes[0];
    print_log("nonrpm_install_item: default prefix is %s", prefix_.c_str());

    char *expanded = expand_operand(session_, target_dir);
    dest_ = expanded ? expanded : "";
    free(expanded);
    if (dest_.empty()) {
        error("nonrpm_install_item: target_dir is null");
        *reason_ = "no install folder is given";
        return -1;
    }
    /* the database and the file list hold absolute paths: a later removal
       may run in any working folder */
    if (dest_[0] != '/') {
        std::string abs = utils_absolute_path(dest_);
        if (abs.empty()) {
            *reason_ = "the folder " + dest_ + " is relative and the working folder cannot be told: " + strerror(errno);
            error("nonrpm_install_item: %s", reason_->c_str());
            return -1;
        }
        print_log("nonrpm_install_item: the relative folder %s is %s", dest_.c_str(), abs.c_str());
        dest_ = abs;
    }
    if (!h_.text(RPMTAG_NAME, &name_) || name_.empty()) {
        error(kFailedUnpack, rpm_file, "the package has no name");
        *reason_ = "its package has no name";
        return NONRPM_INSTALL_FAILED;
    }
    file_ = base_name(rpm_file_);
    char *db_dir = nonrpm_get_db_dir(session_);
    db_ = db_dir ? db_dir : "";
    free(db_dir);
    std::string stamp = time_stamp();
    if (stamp.empty()) {
        error("nonrpm_install_item: cannot get curtime");
        *reason_ = "the time cannot be read";
        return -1;
    }
    print_log("nonrpm_install_item: timestamp is %s", stamp.c_str());
    const std::string list_stem = "." + file_ + "_" + stamp;
    list_ = db_ + "/" + list_stem + ".log";
    /* the database separates its fields with ':' and its records with line
       breaks: a value holding one could not be read back */
    for (const std::string *value : std::initializer_list<const std::string *>{&name_, &file_, &dest_, &list_})
        if (!nonrpm_field_is_valid(*value)) {
            error("nonrpm_install_item: \"%s\" holds ':' or a line break; the non-RPM database cannot record it",
                  value->c_str());
            *reason_ = (value == &dest_   ? "the folder name " + dest_
                        : value == &list_ ? "the database folder " + db_
                                          : *value) +
                       " holds ':' or a line break, which the non-RPM database cannot record";
            return -1;
        }

    /* the file list is written while the payload is unpacked, so the
       names are never all held at once */
    std::string list_name = db_.empty() ? "" : reserve_list_name(db_, list_stem);
    if (!list_name.empty())
        list_ = db_ + "/" + list_name;
    if (list_name.empty() || !listing_.open(db_, list_name)) {
        int err = errno;
        error("nonrpm_install_item: can not write the file list %s: %s", list_.c_str(), strerror(err));
        *reason_ = db_.empty() ? std::string("no non-RPM database folder is known")
                               : "the non-RPM database folder " + db_ + " cannot be written: " + strerror(err);
        if (!list_name.empty())
            utils_file_remove(list_, UTILS_FOLDER_SHARED, true);
        return NONRPM_INSTALL_FAILED;
    }

    destfd_.reset(file_root_open(dest_.c_str(), FILE_SAFE_PARENTS, 0755));
    if (destfd_.get() < 0) {
        int err = errno;
        error("nonrpm_install_item: unable to create directory %s: %s", dest_.c_str(), strerror(err));
        *reason_ = "the folder " + dest_ + " cannot be made: " + strerror(err);
        release_list_name();
        return NONRPM_INSTALL_FAILED;
    }
    return 0;
}

/* The header's file table, and, as rpm, a package that does not fit is
   refused before anything of it is written. */
int package_transaction::check_space()
{
    std::string why;
    if (!nonrpm_read_file_table(rpm_file_.c_str(), dest_, &table_, &why))
        print_log("nonrpm_install_item: the file table of %s is not read: %s", rpm_file_.c_str(), why.c_str());
    std::string room = nonrpm_room_missing(table_, dest_);
    if (room.empty())
        return 0;
    error("nonrpm_install_item: %s: %s", rpm_file_.c_str(), room.c_str());
    *reason_ = room + ", so nothing of it is installed";
    release_list_name();
    return NONRPM_INSTALL_FAILED;
}

/* Before the first file is written, the record names what is to be
   written, marked unfinished: a run killed from here on leaves a record
   that a later repair finishes and a later uninstall removes. The
   configuration files the user changed stay, and the record notes the
   others' digests for a later removal. */
int package_transaction::plan()
{
    record_ = {name_, file_, dest_, list_};
    /* the notes name what the line says, so that an edited line is told,
       and the folder it works in */
    notes_.line_name = name_;
    notes_.line_file = file_;
    notes_.line_dir = dest_;
    struct stat dest_st;
    if (fstat(destfd_.get(), &dest_st) == 0)
        notes_.dir_id = std::to_string((unsigned long long)dest_st.st_dev) + ":" +
                        std::to_string((unsigned long long)dest_st.st_ino);
    /* the records of this package in this folder are replaced: a repair's,
       and those a stopped run left (a repair told them already) */
    const bool repair = scriptlets_->reinstall;
    olds_ = records_of(session_, file_, dest_);
    /* a record replaced is removed by its list: one that nothing proves
       (its package's header at hand included) is set aside whole as the
       new record is finished, and nothing it alone names is removed; so
       are the damaged records of the package the run found as it took
       the database (a repair's) */
    nonrpm_note_pending_aside(session_, file_, dest_, &notes_);
    {
        std::vector<std::string> placed = planned_paths(table_, dest_);
        std::unordered_set<std::string> header(placed.begin(), placed.end());
        std::vector<replaced_copy> proven;
        for (replaced_copy &old : olds_) {
            nonrpm_notes notes;
            nonrpm_read_notes(old.record.list, &notes);
            std::string why = nonrpm_record_unproven(old.record, db_, notes, &header);
            if (why.empty()) {
                proven.push_back(std::move(old));
                continue;
            }
            print_log("nonrpm_install_item: %s; it is set aside as the new record is finished",
                      nonrpm_record_told(old.record, why).c_str());
            if (std::find(notes_.sets_aside.begin(), notes_.sets_aside.end(), old.record.list) ==
                notes_.sets_aside.end())
                notes_.sets_aside.push_back(old.record.list);
        }
        olds_.swap(proven);
    }
    upgrade_ = !olds_.empty();
    if (upgrade_ && !repair)
        tell_copies(olds_, "it is installed again");
    /* $1 as rpm gives it: the instances recorded, a stopped install's
       record being none */
    instances_ = instances_of(olds_);
    scriptlets_->reinstall = instances_ > 0;
    for (const replaced_copy &old : olds_)
        if (is_instance(old.notes) || instances_ == 0)
            old_ = old;
    /* the installed copy's configuration files whose digests nothing
       proves (notes that do not prove themselves, or none: a record its
       package's header proved) are taken for the package's copy, which
       its package file names: one that differs is the user's, and stays
       as it is, as rpm -U --replacepkgs leaves an edited file whose
       package copy did not change; never overwritten unsaved */
    if (upgrade_ && !old_.notes.sealed) {
        old_.notes.configs.clear();
        for (const nonrpm_file_entry &e : table_.files)
            if ((e.flags & NONRPM_FILE_CONFIG) && !(e.flags & NONRPM_FILE_GHOST) && S_ISREG(e.mode) &&
                !e.digest.empty())
                old_.notes.configs.push_back({e.path, (e.flags & NONRPM_FILE_NOREPLACE) != 0, table_.algo, e.digest});
    }
    keep_ = nonrpm_configs_to_keep(table_, dest_, upgrade_ ? &old_.notes : nullptr);
    nonrpm_note_configs(table_, &notes_);
    planned_ = notes_;
    planned_.unfinished = "staging";
    if (upgrade_) {
        /* as rpm: an edited configuration file whose package copy is the
           installed copy's stays as it is, with nothing beside it */
        planned_.replaces = old_.record.list;
        /* every copy it replaces, newest first: each line left while they
           go is one the new copy names */
        for (auto old = olds_.rbegin(); old != olds_.rend(); ++old)
            planned_.replaced.push_back(old->record.list);
        left_ = nonrpm_configs_left_by_repair(table_, old_.notes, dest_);
        std::vector<nonrpm_notes::config> changing;
        for (const nonrpm_notes::config &c : old_.notes.configs) {
            std::string rel;
            if (!file_path_below(dest_, c.path, &rel) || !left_.count(rel))
                changing.push_back(c);
        }
        old_.notes.configs.swap(changing);
        for (const std::string &name : left_)
            keep_.erase(name);
    }
    std::vector<std::string> planned_list = planned_paths(table_, dest_);
    planned_.members = (long long)planned_list.size();
    planned_.made_dirs = planned_folders(table_, dest_);
    if (plan_record(session_, record_, planned_list, &planned_))
        return 0;
    int err = errno;
    error("nonrpm_install_item: can not record %s in the non-RPM database: %s", rpm_file_.c_str(), strerror(err));
    *reason_ = "the non-RPM database in " + db_ + " cannot be written: " + strerror(err);
    release_list_name();
    utils_file_remove(nonrpm_notes_path(list_), UTILS_FOLDER_SHARED, true);
    return NONRPM_INSTALL_FAILED;
}

/* Stage, %pre and commit: the whole payload is written under temporary
   names, %pre runs, and only when it passes do the files go into place.
   A failure leaves every file that was there before as it was, and no
   record. */
bool package_transaction::stage_and_commit()
{
    scripts_.reset(new install_scripts(destfd_.get(), dest_, file_));
    run_ = {dest_ + "/.scripts", "PREIN", file_, name_, dest_, instances_ + 1};
    print_log("nonrpm_install_item: unpacking %s into %s", rpm_file_.c_str(), dest_.c_str());
    auto on_member = [&](const std::string &member, std::string *reason) {
        ++notes_.members;
        std::string path = member.empty() ? dest_ : dest_ + "/" + member;
        /* a list holds one path a line: a path with a line break would be
           read back as two others */
        if (path.find_first_of("\n\r") != std::string::npos) {
            *reason = "its payload holds the path \"" + nonrpm_quoted_line(path) +
                      "\" with a line break, which its file list cannot record";
            return false;
        }
        if (upgrade_)
            written_.insert(path);
        if (listing_.add(path))
            return true;
        *reason = "the file list " + list_ + " cannot be written: " + strerror(errno);
        return false;
    };
    /* as rpm: root gives each file the owner the header names */
    const bool as_root = geteuid() == 0;
    rpm_owner_map owners;
    if (as_root)
        owners = nonrpm_file_owners(table_, dest_);
    /* as rpm: a folder of the user's at a plain %config path that no
       record lists is kept whole as .rpmorig; it goes before the staging,
       which writes no file over a folder, and comes back on a failure */
    std::string unsaved;
    {
        nonrpm_file_table folders;
        struct stat st;
        for (const nonrpm_file_entry &e : table_.files)
            if ((e.flags & NONRPM_FILE_CONFIG) && !(e.flags & NONRPM_FILE_NOREPLACE) && S_ISREG(e.mode) &&
                lstat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                folders.files.push_back(e);
        if (!folders.files.empty()) {
            for (const std::string &path : nonrpm_save_unlisted_configs(folders, listed(), keep_older(), &unsaved))
                saved_.emplace_back(path, ".rpmorig");
        }
    }
    std::string why = unsaved;
    if (unsaved.empty() &&
        rpm_unpack_payload(
            fd_.get(), h_, destfd_.get(), prefix_, as_root, on_member, &why, &made_, &keep_,
            [this](std::string *stop) { return pre(stop); }, &left_, &owners,
            [this](const std::string &name, const struct stat &staged, bool replacing) {
                return placed_.add(dest_ + "/" + name, staged) && (!replacing || keep_replaced(name));
            }))
        return true;
    /* what the user had at the package's paths goes back: the saved
       files first, which frees the names of the older saved files */
    bool back = put_back_saved();
    back = let_go_replaced(true) && back;
    if (!pre_failed_.empty()) {
        /* as rpm: a package whose %pre fails is not installed */
        error("nonrpm_install_item: %s; nothing of %s is installed", pre_failed_.c_str(), rpm_file_.c_str());
        *reason_ = pre_failed_ + ", so nothing of it is installed";
    } else {
        error(kFailedUnpack, rpm_file_.c_str(), why.c_str());
        *reason_ = "its files cannot be unpacked into " + dest_ + ": " + why;
    }
    drop_plan(back);
    scripts_->take_back();
    drop_kept_scripts();
    return false;
}

/* %pre, once the whole payload is staged; when it passes, the record is
   marked as going into place, and the files at the package's paths that
   are the user's are kept: the installed copy's changed configuration
   files as its removal keeps them, and a file at a %config path that no
   record lists saved as .rpmorig. */
bool package_transaction::pre(std::string *stop)
{
    print_log("nonrpm_install_item: creating scripts directory - %s/.scripts", dest_.c_str());
    if (!scripts_->write(h_)) {
        *stop = "its scriptlets cannot be written into " + dest_ + "/.scripts: " + strerror(errno);
        return false;
    }
    log_skipped_scriptlets(h_, name_);
    run_.folder = scripts_->staged_folder();
    run_.kind = "PREIN";
    pre_failed_ = run_scriptlet(run_);
    if (!pre_failed_.empty()) {
        *stop = pre_failed_;
        return false;
    }
    /* from here on the record tells what of the package is in place */
    if (!placed_.open(nonrpm_placed_path(list_))) {
        *stop = "its record's list " + nonrpm_placed_path(list_) + " cannot be written: " + strerror(errno);
        return false;
    }
    planned_.unfinished = "placing";
    if (!nonrpm_write_notes(list_, planned_)) {
        *stop = "its record's notes " + nonrpm_notes_path(list_) + " cannot be written: " + strerror(errno);
        return false;
    }
    if (!keep_replaced_scripts(stop))
        return false;
    /* the scriptlets go into place with the files */
    if (!scripts_->place()) {
        *stop = "its scriptlets cannot be put into " + dest_ + "/.scripts: " + strerror(errno);
        return false;
    }
    run_.folder = dest_ + "/.scripts";
    /* a file of the user's that cannot be saved stops the install before
       anything is written over it (what was saved goes back) */
    std::unordered_set<std::string> stay;
    std::vector<std::string> saved;
    std::string unsaved;
    if (upgrade_)
        nonrpm_keep_changed_configs(old_.notes, &table_, &stay, &saved, keep_older(), &unsaved);
    for (const std::string &path : saved)
        saved_.emplace_back(path, ".rpmsave");
    if (unsaved.empty())
        for (const std::string &path : nonrpm_save_unlisted_configs(table_, listed(), keep_older(), &unsaved))
            saved_.emplace_back(path, ".rpmorig");
    *stop = unsaved;
    return unsaved.empty();
}

/* The kept scriptlets of this run's replaced copies dropped, once the new
   copy is taken back. */
void package_transaction::drop_kept_scripts()
{
    for (const std::string &kept : kept_scripts_)
        drop_scripts(kept, file_);
    kept_scripts_.clear();
}

/* %post: its failure is a warning, the package is installed. */
void package_transaction::post()
{
    run_.kind = "POSTIN";
    std::string failed = run_scriptlet(run_);
    if (!failed.empty())
        scriptlets_->warning += (scriptlets_->warning.empty() ? "" : "; ") + failed;
}

/* Before the new copy's scriptlets go into ".scripts": the erase
   scriptlets there are the installed copy's, kept beside its record, which
   stays a record of its own until the new copy replaced it. One that root
   may not run is not kept (the copy's erase steps then run none, never the
   new copy's). false with *stop when they cannot be written. */
bool package_transaction::keep_replaced_scripts(std::string *stop)
{
    for (const replaced_copy &old : olds_) {
        std::string kept = nonrpm_kept_scripts_path(old.record.list);
        struct stat st;
        if (!is_instance(old.notes) || lstat(kept.c_str(), &st) == 0)
            continue;
        std::string refused;
        for (const script_kind &k : kScripts)
            if (k.erase && refused.empty())
                refused = untrusted_by_root(std::string(k.kind) + " scriptlet",
                                            dest_ + "/.scripts/" + k.kind + "." + file_);
        /* copied whole under a temporary name of the database folder (one
           the next run clears when this one is stopped) and renamed into
           place: a later run takes a kept folder for all of the copy's
           erase scriptlets */
        std::string temp;
        bool made = file_random_name(".rask-", &temp) == 0 &&
                    utils_folder_make(temp = kept.substr(0, kept.rfind('/') + 1) + temp, 0700, UTILS_FOLDER_SHARED) == 0;
        if (!made || (refused.empty() && !copy_erase_scripts(dest_ + "/.scripts", temp, file_)) ||
            utils_file_rename(temp, kept, UTILS_FOLDER_SHARED) != 0) {
            *stop = "the scriptlets of its installed copy cannot be kept in " + kept + ": " + strerror(errno);
            if (made)
                drop_scripts(temp, file_);
            return false;
        }
        kept_scripts_.push_back(kept);
        if (!refused.empty())
            print_log("nonrpm_install_item: the replaced copy of %s runs no erase scriptlets: %s", file_.c_str(),
                      refused.c_str());
    }
    return true;
}

/* The erase half, as rpm's upgrade: each replaced copy, newest first, runs
   its own %preun and %postun (given the instances recorded beside the new
   copy, itself included) around the removal of what the new copy lacks,
   and its record goes once that is done; the folders it made are the new
   record's from then on. */
void package_transaction::replace_installed_copies()
{
    std::string temp;
    std::string work = scriptlet_folder(session_, &temp);
    int left = instances_;
    bool all_gone = true;
    for (auto old = olds_.rbegin(); old != olds_.rend(); ++old) {
        erased_copy copy;
        copy.record = old->record;
        copy.replaced = true;
        copy.scripted = is_instance(old->notes);
        if (copy.scripted) {
            copy.arg = left--;
            /* a stopped install left no instance whose erase scriptlets
               would run */
            if (work.empty() || !copy_erase_scripts(erase_scripts_of(old->record), work, file_)) {
                /* its files go all the same: told, so that the run does
                   not end as if its %preun and %postun had run */
                std::string skipped = "the erase scriptlets of its replaced copy could not be run: " +
                                      std::string(strerror(errno));
                warn("nonrpm_install_item: %s: %s", file_.c_str(), skipped.c_str());
                scriptlets_->warning += (scriptlets_->warning.empty() ? "" : "; ") + skipped;
                copy.scripted = false;
            }
            copy.scripts = work;
        }
        copy.stay = nonrpm_listed_by_others(session_, old->record);
        copy.stay.insert(written_.begin(), written_.end());
        for (const std::string &path : old->paths)
            if (!written_.count(path))
                copy.paths.push_back(path);
        std::vector<std::string> stayed;
        (void)erase(copy, &stayed);
        for (const std::string &path : stayed)
            print_log("nonrpm_install_item: %s of the replaced copy stays", path.c_str());
        /* the folders the old copy made are still the package's own; the
           new record names every copy it replaces until the last is gone,
           so that each line left on the way is one a newer copy names */
        merge_made_dirs(old->notes.made_dirs, &notes_.made_dirs);
        if (!nonrpm_write_notes(list_, notes_) || !forget_record(session_, old->record, false)) {
            /* both stay records of their own, as after a stop here: the
               package is installed, and the next repair or removal takes
               the replaced one */
            all_gone = false;
            std::string stays = "the record " + old->record.list + " of its replaced copy stays in the non-RPM "
                                "database: " + strerror(errno);
            error("nonrpm_install_item: %s: %s", file_.c_str(), stays.c_str());
            scriptlets_->warning += (scriptlets_->warning.empty() ? "" : "; ") + stays;
        }
        for (const script_kind &k : kScripts)
            if (!work.empty())
                utils_file_remove(work + "/" + k.kind + "." + file_, UTILS_FOLDER_SHARED, true);
    }
    if (!work.empty())
        remove_tree_nofollow(work.c_str());
    /* a stop before this leaves names of copies that are gone, which the
       next run drops */
    if (all_gone && !notes_.replaced.empty()) {
        notes_.replaces.clear();
        notes_.replaced.clear();
        if (!nonrpm_write_notes(list_, notes_)) {
            std::string stays = "its record's notes " + nonrpm_notes_path(list_) +
                                " still name the copies it replaced, which are gone: " + strerror(errno) +
                                "; the next run ends that";
            error("nonrpm_install_item: %s: %s", file_.c_str(), stays.c_str());
            scriptlets_->warning += (scriptlets_->warning.empty() ? "" : "; ") + stays;
        }
    }
}

/* The list of what was written replaces the planned one, and the notes
   without the mark finish the record. A package that cannot be recorded
   so could never be removed again: it is taken back. */
bool package_transaction::record()
{
    std::string unwritten;
    if (!listing_.commit())
        unwritten = "its file list " + list_;
    else if (!nonrpm_note_list(list_, &notes_) || !nonrpm_write_notes(list_, notes_))
        unwritten = "its record's notes " + nonrpm_notes_path(list_);
    if (unwritten.empty()) {
        /* the placed list goes after the links: a run stopped between,
           or a link that could not go, leaves it, which sends the next
           run to clear them */
        placed_.close();
        print_log("nonrpm_install_item: rpm name is %s", name_.c_str());
        if (let_go_replaced(false))
            utils_file_remove(nonrpm_placed_path(list_), UTILS_FOLDER_SHARED, true);
        for (const auto &saved : saved_)
            nonrpm_tell_saved_configs({saved.first}, saved.second);
        /* the damaged records the new one stands for are set aside now,
           in the step that finished it: a stop before leaves them as they
           were, a stop after leaves the notes that name them, which the
           next run follows */
        std::string aside;
        if (nonrpm_set_aside_noted(session_, record_, &notes_, &aside) != 0)
            scriptlets_->warning += (scriptlets_->warning.empty() ? "" : "; ") + aside;
        return true;
    }
    int err = errno;
    error("nonrpm_install_item: can not write %s: %s", unwritten.c_str(), strerror(err));
    error("nonrpm_install_item: %s is not recorded in the non-RPM database; its files are removed again, and what "
          "stood at their paths is put back",
          rpm_file_.c_str());
    *reason_ = unwritten + " cannot be written: " + strerror(err) + ", so nothing of it is installed";
    /* what the package put on disk goes, what the user had there comes
       back, and then the plan: a record left unfinished (its line could
       not go either) names what was placed, which the next run finds gone
       or the user's again */
    rpm_unpack_take_back(destfd_.get(), made_);
    bool back = put_back_saved();
    back = let_go_replaced(true) && back;
    scripts_->take_back();
    drop_kept_scripts();
    drop_plan(back);
    return false;
}

/* As a file of the package goes into place over what stands at its path
   (name below the install folder): that entry is kept under a temporary
   name of its folder, a stopped run's to clear, for a failure to put
   back. A file system that refuses the link (another user's file where
   links to it are protected) keeps none, as before. false when it could
   not be linked for another reason. */
bool package_transaction::keep_replaced(const std::string &name)
{
    std::string leaf;
    file_fd_guard folder(file_safe_parent(destfd_.get(), name.c_str(), 0, 0, &leaf));
    if (folder.get() < 0)
        return false;
    /* named after the entry where the name allows, so that the run that
       clears a dead run's entries can put back one whose path stayed
       empty (see clear_staged) */
    std::string kept = std::string(RPM_STAGE_PREFIX) + std::to_string(getpid()) + "-was-";
    for (const std::string &tail : {leaf, "#" + std::to_string(replaced_.size() + 1)}) {
        if (kept.size() + tail.size() > NAME_MAX)
            continue;
        // trust: an entry below the checked install folder's descriptor, linked beside itself without following it
        if (linkat(folder.get(), leaf.c_str(), folder.get(), (kept + tail).c_str(), 0) == 0) {
            replaced_.emplace_back(name, kept + tail);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    if (errno == ENOENT)
        return true; /* nothing stands there to keep */
    if (errno != EPERM)
        return false;
    print_log("nonrpm_install_item: %s/%s cannot be kept until the package is recorded: %s", dest_.c_str(),
              name.c_str(), strerror(errno));
    return true;
}

/* The paths a proven record lists: the copies this one replaces, and
   other packages' (never what a record set aside says). */
std::unordered_set<std::string> package_transaction::listed()
{
    std::unordered_set<std::string> paths = nonrpm_listed_by_others(session_, record_, notes_.sets_aside);
    paths.insert(old_.paths.begin(), old_.paths.end());
    return paths;
}

/* The older saved file at a name a configuration file is saved under is
   kept as what a package's file replaces is: rpm's save replaces it, once
   the package is recorded. */
nonrpm_keep_older package_transaction::keep_older()
{
    return [this](const std::string &saved_name) {
        std::string rel;
        return file_path_below(dest_, saved_name, &rel) && !rel.empty() && keep_replaced(rel);
    };
}

/* The entries the package's files replaced: put back in their place, or
   dropped once the package is recorded. */
bool package_transaction::let_go_replaced(bool put_back)
{
    bool all = true;
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
        std::string leaf;
        file_fd_guard folder(file_safe_parent(destfd_.get(), it->first.c_str(), 0, 0, &leaf));
        if (folder.get() < 0) {
            all = false;
            continue;
        }
        int rc;
        struct stat kept, at;
        /* a rename between two links of one file does nothing: where the
           package's file never replaced it, the kept link just goes */
        bool same = fstatat(folder.get(), it->second.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
                    fstatat(folder.get(), leaf.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && kept.st_dev == at.st_dev &&
                    kept.st_ino == at.st_ino;
        if (put_back && !same)
            // trust: the run's own link below the checked install folder's descriptor, back to its name
            rc = renameat(folder.get(), it->second.c_str(), folder.get(), leaf.c_str());
        else
            // trust: the run's own link below the checked install folder's descriptor
            rc = unlinkat(folder.get(), it->second.c_str(), 0);
        if (rc != 0) {
            error("nonrpm_install_item: %s/%s: what stood there is left as %s: %s", dest_.c_str(), it->first.c_str(),
                  it->second.c_str(), strerror(errno));
            all = false;
        }
    }
    replaced_.clear();
    return all;
}

/* The user's entries saved as .rpmorig or .rpmsave go back to their
   paths, last first. One that stays saved keeps the older file it
   replaced under its kept name (taken out of what goes back over it);
   false then. */
bool package_transaction::put_back_saved()
{
    bool all = true;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        std::string saved = it->first + it->second, rel;
        if (utils_file_rename(saved, it->first, UTILS_FOLDER_SHARED) == 0)
            continue;
        error("nonrpm_install_item: %s stays saved as %s: %s", it->first.c_str(), saved.c_str(), strerror(errno));
        all = false;
        if (file_path_below(dest_, saved, &rel))
            replaced_.erase(std::remove_if(replaced_.begin(), replaced_.end(),
                                           [&](const auto &r) { return r.first == rel; }),
                            replaced_.end());
    }
    saved_.clear();
    return all;
}

/* Before the plan: the file list's name taken in the database folder is
   given back. */
void package_transaction::release_list_name()
{
    listing_.abort();
    utils_file_remove(list_, UTILS_FOLDER_SHARED, true);
}

/* A package that is not installed after all leaves no record; one whose
   record cannot be dropped, or that could not put back all that its files
   replaced (left under the kept names), keeps it, marked unfinished, for
   a later run, which puts them back. */
void package_transaction::drop_plan(bool put_back)
{
    listing_.abort();
    if (!put_back || !forget_record(session_, record_, false))
        error("nonrpm_install_item: the unfinished record of %s stays in the non-RPM database", rpm_file_.c_str());
}

/* The erase steps on an installed copy: %preun; the removal of its %ghost
   files, the paths it lists (last first) and the folders it made, each
   passed over while another record lists it or the user's change keeps
   it; %postun. A failing %preun of a removal stops it before anything is
   removed: what went wrong is returned, else "". The paths that could not
   be removed go to *stayed. */
std::string package_transaction::erase(const erased_copy &copy, std::vector<std::string> *stayed)
{
    if (copy.scripted) {
        std::string stopped = run_erase_scriptlet(copy.scripts, "PREUN", copy.record, scriptlets_, copy.arg, copy.replaced,
                                                    copy.after_files);
        if (!stopped.empty())
            return stopped;
    }
    if (copy.mark && copy.mark->unfinished != "removing" && !mark_removing(copy.record, *copy.mark))
        return "its record's notes " + nonrpm_notes_path(copy.record.list) + " cannot be written: " + strerror(errno);
    std::unordered_set<std::string> stay = copy.stay;
    if (copy.configs)
        nonrpm_keep_changed_configs(*copy.configs, nullptr, &stay);
    recorded_folder folder(copy.record.dir);
    bool was_folder = false;
    for (const std::string &ghost : copy.ghosts)
        if (!stay.count(ghost))
            if (int err = folder.remove(ghost, false, &was_folder))
                print_log("nonrpm_uninstall_item_directly: %s stays: %s", ghost.c_str(), strerror(err));
    remove_listed(folder, copy.paths, stay, stayed);
    for (const std::string &dir : copy.made_dirs)
        folder.remove(dir, true, &was_folder);
    if (copy.scripted)
        (void)run_erase_scriptlet(copy.scripts, "POSTUN", copy.record, scriptlets_, copy.arg, copy.replaced, true);
    return "";
}

int package_transaction::remove(nonrpm_item_t *item, bool gone_allowed, std::string *why)
{
    *why = "";
    if (!session_ || !item || !item->file || !item->dir || !item->list) {
        error("nonrpm_uninstall_item_directly: ERROR - variables are not initialized!");
        return -1;
    }
    char *db_path = nonrpm_get_db_path(session_);
    if (!db_path) {
        error("nonrpm_uninstall_item_directly: ERROR - variables are not initialized!");
        return -1;
    }
    free(db_path);
    /* a database with damaged records: nothing of it is removed */
    nonrpm_hold_db(session_);
    if (!(*why = nonrpm_db_refusal(session_)).empty())
        return -1;
    print_log("nonrpm_uninstall_item_directly: item to remove %s", item->file);
    print_log("nonrpm_uninstall_item_directly: get installed nonrpm products");
    print_log("nonrpm_uninstall_item_directly: rpm         %s", item->file);
    print_log("nonrpm_uninstall_item_directly: product     %s", item->name ? item->name : "");
    print_log("nonrpm_uninstall_item_directly: description %s", item->description ? item->description : "");
    print_log("nonrpm_uninstall_item_directly: install dir %s", item->dir);
    print_log("nonrpm_uninstall_item_directly: log         %s", item->list);
    /* every record of the package in its folder goes, newest first, as
       rpm -e --allmatches takes every header of a name */
    std::vector<replaced_copy> copies = records_of(session_, item->file, item->dir);
    if (copies.empty()) {
        /* a damaged record is set aside, never removed by what it says */
        if (nonrpm_aside_pending(session_, item->list)) {
            *why = "its record " + std::string(item->list) + " is damaged: the repair sets it aside";
            error("nonrpm_uninstall_item_directly: %s is kept in the non-RPM database: %s", item->file, why->c_str());
            return -1;
        }
        copies.emplace_back();
        copies[0].record = {item->name ? item->name : "", item->file, item->dir, item->list};
        nonrpm_read_notes(item->list, &copies[0].notes);
    }
    const bool repair = gone_allowed && scriptlets_->reinstall;
    if (copies.size() > 1)
        tell_copies(copies, repair ? "the repair installs it again" : "each of them is removed");
    int left = instances_of(copies);
    for (auto c = copies.rbegin(); c != copies.rend(); ++c) {
        if (is_instance(c->notes))
            --left;
        if (copies.size() == 1)
            tell_unfinished(c->record, c->notes,
                            repair                           ? "the repair installs it again"
                            : c->notes.unfinished == "removing" ? "its removal is finished"
                                                              : "what is on disk of it is removed");
        /* what an older copy lists stays for its own removal, next: one
           stopped or failing in between leaves each record its files */
        std::unordered_set<std::string> held;
        if (!repair)
            for (auto older = c + 1; older != copies.rend(); ++older)
                held.insert(older->paths.begin(), older->paths.end());
        int rc = remove_one(c->record, left, gone_allowed, c != copies.rbegin(), c + 1 == copies.rend(), held, why);
        if (rc != 0 || repair)
            return rc;
    }
    return 0;
}

/* The removal of one record of the package, its erase scriptlets given
   arg; after_newer: a newer record of the package went first; held: the
   paths an older copy that goes next lists, which stay for it; last: no
   other record of the package in its folder is left, so the scriptlets in
   the install folder and the folders go too. */
int package_transaction::remove_one(const nonrpm_record &r, int arg, bool gone_allowed, bool after_newer, bool last,
                                    const std::unordered_set<std::string> &held, std::string *why)
{
    const char *file = r.file.c_str(), *list = r.list.c_str();
    erased_copy copy;
    copy.record = r;
    copy.arg = arg;
    /* a record is removed only together with the files it lists: one that
       cannot be acted on stays as it is, scriptlets and file list included */
    auto kept = [&]() {
        error("nonrpm_uninstall_item_directly: %s is kept in the non-RPM database: %s", file, why->c_str());
        return -1;
    };
    *why = untrusted_record(r.dir, r.file, r.list);
    if (!why->empty())
        return kept();
    /* the file list first: without it nothing is touched */
    if (!read_listed(r.list, &copy.paths)) {
        error("nonrpm_uninstall_item_directly: can't open a log file %s", list);
        /* a repair installs the files anew, with a list of their own */
        if (!gone_allowed) {
            *why = std::string("its file list ") + list +
                   " cannot be read" + rpm_put_back_or_repair("the list");
            return -1;
        }
    }
    nonrpm_notes notes;
    nonrpm_read_notes(r.list, &notes);
    /* a package that a stopped run left unfinished: what is on disk of it
       goes, whatever is missing; the paths its files did not go to still
       hold what was there before, and stay */
    const bool unfinished = !notes.unfinished.empty();
    nonrpm_narrow_to_placed(r.list, &notes, &copy.paths);
    const bool tolerant = gone_allowed || unfinished || after_newer;
    *why = empty_list_kept(r.list, copy.paths, notes, tolerant);
    /* a record that nothing proves may name files that are not its
       package's, or leave some out: nothing is removed by it. A repair,
       which has the package's header, proves it or sets it aside */
    if (why->empty() && !gone_allowed) {
        char *db_dir = nonrpm_get_db_dir(session_);
        std::string damage = nonrpm_record_unproven(r, db_dir ? db_dir : "", notes, nullptr);
        free(db_dir);
        if (!damage.empty())
            *why = damage + kProveWayOut;
    }
    if (why->empty())
        *why = not_actionable(recorded_folder(r.dir), r.dir, copy.paths, tolerant);
    if (!why->empty())
        return kept();
    /* a repair replaces the installed copy as an upgrade does: the install
       that follows removes it once the new copy is in */
    if (gone_allowed && scriptlets_->reinstall) {
        print_log("nonrpm_uninstall_item_directly: %s stays until the repair's install replaces it", file);
        return 0;
    }
    /* the erase scriptlets run from a copy outside the folder, which may
       go; the originals stay with the record until it is gone, so that a
       removal stopped in a scriptlet is run again whole */
    std::string temp;
    std::string work = scriptlet_folder(session_, &temp);
    if (work.empty()) {
        *why = "no folder for its scriptlets could be made in " + temp;
        return -1;
    }
    std::string scripts = r.dir + "/.scripts";
    /* what stays is still recorded, with its scriptlets, so that a later
       removal can finish the work */
    auto put_back = [&]() {
        remove_tree_nofollow(work.c_str());
        return kept();
    };
    /* a package that was never whole in place was never installed: it
       has no erase scriptlets to run (as rpm has no header of it) */
    copy.scripted = is_instance(notes);
    if (copy.scripted && !copy_erase_scripts(erase_scripts_of(r), work, r.file)) {
        *why = "its scriptlets in " + erase_scripts_of(r) + " cannot be copied to " + work + ": " + strerror(errno);
        return put_back();
    }
    copy.scripts = work;
    copy.after_files = notes.unfinished == "removing";
    /* a stopped install's record keeps its mark: it tells what is its own */
    if (is_instance(notes))
        copy.mark = &notes;
    /* as rpm: a %ghost file the program made goes with the package, not
       with a repair that puts the package back */
    if (!gone_allowed)
        copy.ghosts = notes.ghosts;
    copy.made_dirs = notes.made_dirs;
    copy.stay = nonrpm_listed_by_others(session_, nonrpm_record{"", r.file, "", r.list});
    copy.stay.insert(held.begin(), held.end());
    copy.configs = &notes;
    std::vector<std::string> stayed;
    std::string stopped = erase(copy, &stayed);
    if (!stopped.empty()) {
        /* as rpm: the package stays, with its files, scriptlets and record */
        *why = stopped + ", so it is not removed";
        return put_back();
    }
    hand_over_made_dirs(session_, r, notes);
    if (!stayed.empty()) {
        *why = "could not remove " + some_of(stayed);
        return put_back();
    }
    remove_tree_nofollow(work.c_str());
    /* the record, marked as being removed, goes last: a run stopped before
       its line is gone leaves a record that the next removal finishes,
       never scriptlets or an entry of the install records that nothing
       names. The scriptlets in the install folder are the newest copy's,
       which go with the last record (an older copy runs its own, kept
       beside its record, which stay until its line is gone); then what
       the caller records of the package */
    if (last) {
        /* scriptlets left with no record would never go: the mark stays
           for the next removal */
        if (!drop_scripts(scripts, r.file)) {
            *why = "its scriptlets in " + scripts + " cannot be removed: " + strerror(errno);
            error("nonrpm_uninstall_item_directly: %s is kept in the non-RPM database, its files removed: %s", file,
                  why->c_str());
            return -1;
        }
        if (scriptlets_->before_forget && !scriptlets_->before_forget(why)) {
            error("nonrpm_uninstall_item_directly: %s is kept in the non-RPM database, its files removed: %s", file,
                  why->c_str());
            return -1;
        }
    }
    if (!forget_record(session_, copy.record, last)) {
        *why = "the non-RPM database could not be rewritten";
        return -1;
    }
    if (last)
        remove_empty_tree_up(r.dir);
    return 0;
}

} // namespace

std::vector<std::string> nonrpm_recorded_missing(session_t *session, const char *file)
{
    std::vector<std::string> paths, missing;
    nonrpm_item_t *item = file ? get_nonrpm_item_by_name(session, file) : nullptr;
    if (!item || !item->list || !read_listed(item->list, &paths))
        return missing;
    struct stat st;
    for (const std::string &path : paths)
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            missing.push_back(path);
    return missing;
}

int nonrpm_install_item(session_t *session, const char *rpm_file, const char *target_dir)
{
    return nonrpm_install_package(session, rpm_file, target_dir, nullptr);
}

int nonrpm_install_package(session_t *session, const char *rpm_file, const char *target_dir, std::string *reason,
                           nonrpm_scriptlets *scriptlets)
{
    std::string unused;
    nonrpm_scriptlets plain;
    return package_transaction(session, scriptlets ? scriptlets : &plain)
        .install(rpm_file, target_dir, reason ? reason : &unused);
}

int nonrpm_uninstall_item_directly(session_t *session, nonrpm_item_t *item)
{
    return nonrpm_remove_recorded(session, item, false, nullptr);
}

int nonrpm_remove_recorded(session_t *session, nonrpm_item_t *item, bool gone_allowed, std::string *why,
                           nonrpm_scriptlets *scriptlets)
{
    std::string ignored;
    nonrpm_scriptlets plain;
    return package_transaction(session, scriptlets ? scriptlets : &plain)
        .remove(item, gone_allowed, why ? why : &ignored);
}

int nonrpm_uninstall_item(session_t *session, nonrpm_item_t *item)
{
    return nonrpm_remove_item(session, item, false, nullptr);
}

std::string nonrpm_removal_untrusted(const nonrpm_item_t *item)
{
    if (!item)
        return "";
    if (item->coex.run && *item->coex.run) {
        /* found through the record's folder: root runs it only when
           nobody else could have put it there */
        if (item->coex.run[0] == '/')
            return "";
        return untrusted_by_root("uninstall program", std::string(item->dir ? item->dir : "") + "/" + item->coex.run);
    }
    return item->file && item->dir && item->list ? untrusted_record(item->dir, item->file, item->list) : "";
}

std::string nonrpm_removal_unproven(session_t *session, const nonrpm_item_t *item)
{
    if (!item || (item->coex.run && *item->coex.run) || !item->file || !item->dir || !item->list)
        return "";
    nonrpm_record r{item->name ? item->name : "", item->file, item->dir, item->list};
    nonrpm_notes notes;
    nonrpm_read_notes(r.list, &notes);
    char *db_dir = nonrpm_get_db_dir(session);
    std::string why = nonrpm_record_unproven(r, db_dir ? db_dir : "", notes, nullptr);
    free(db_dir);
    if (why.empty())
        return "";
    return nonrpm_record_told(r, why + kProveWayOut);
}

int nonrpm_remove_item(session_t *session, nonrpm_item_t *item, bool gone_allowed, std::string *why,
                       nonrpm_scriptlets *scriptlets)
{
    print_log("nonrpm_uninstall_item: started");
    if (!session) {
        error("nonrpm_uninstall_item: session is null");
        return -1;
    }
    if (!item) {
        error("nonrpm_uninstall_item: item is null");
        if (why)
            *why = "it is not in the non-RPM database";
        return -1;
    }
    /* a database with damaged records: nothing of it is removed, by any
       means */
    nonrpm_hold_db(session);
    if (std::string refused = nonrpm_db_refusal(session); !refused.empty()) {
        error("nonrpm_uninstall_item: %s is kept in the non-RPM database: %s", item->file ? item->file : "",
              refused.c_str());
        if (why)
            *why = refused;
        return -1;
    }
    int rc;
    if (item->coex.run && *item->coex.run) {
        std::string program = item->coex.run;
        if (program[0] != '/') {
            program = std::string(item->dir ? item->dir : "") + "/" + program;
            std::string refused = nonrpm_removal_untrusted(item);
            if (!refused.empty()) {
                error("nonrpm_uninstall_item: %s is kept in the non-RPM database: %s", item->file, refused.c_str());
                if (why)
                    *why = refused;
                return -1;
            }
        }
        print_log("nonrpm_uninstall_item: execute %s", program.c_str());
        process_options o;
        o.argv = {program};
        if (item->coex.options)
            o.argv.push_back(item->coex.options);
        /* the uninstall program speaks to the user; its status decides */
        o.words_for_user = true;
        int status = process_run(o, nullptr);
        if (status != 0)
            error("nonrpm_uninstall_item: %s ended with status %d", program.c_str(), status);
        rc = status == 0 ? 0 : -1;
    } else {
        rc = nonrpm_remove_recorded(session, item, gone_allowed, why, scriptlets);
    }
    print_log("nonrpm_uninstall_item: finished");
    return rc;
}

namespace {

/* A repair stopped before its files went into place: the installed copy
   is as it was and keeps its record, and the damaged records it was to
   set aside stay as they were; the new one's goes. Once its files went
   into place, both stay records of their own (as rpm keeps both headers)
   until a later run replaces or removes them. */
void finish_replacing(session_t *session, const std::vector<nonrpm_record> &records, const nonrpm_record &r,
                      const nonrpm_notes &notes)
{
    bool old = std::any_of(records.begin(), records.end(), [&](const nonrpm_record &o) {
        return o.file == r.file && std::count(notes.replaced.begin(), notes.replaced.end(), o.list);
    });
    bool aside = !notes.sets_aside.empty() || !notes.sets_aside_lines.empty();
    if ((!old && !aside) || notes.unfinished != "staging" || !forget_record(session, r, false))
        return;
    std::string line = (r.name.empty() ? r.file : r.name) + " in " + r.dir +
                       ": a repair was stopped before its files went into place; the installed copy stays as it was";
    print_log("nonrpm_clear_unfinished: %s", line.c_str());
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

} // namespace

namespace {

/* Whether the pid in a name after its prefix ("<prefix><pid>-...") is a
   process that is gone: its temporary entries are stray. */
bool of_dead_run(const char *rest)
{
    long pid = atol(rest);
    return pid > 0 && kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

/* Removes a stray staging folder of scriptlets below dirfd: its plain
   entries (a scriptlet, a scriptlet's temporary file), then the folder.
   true when it is gone. */
bool remove_stage_folder(int dirfd, const char *name)
{
    // trust: a stopped run's staging below a checked folder's descriptor, never following a link
    file_fd_guard stage(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // trust: the descriptor opened just above
    DIR *d = stage.get() < 0 ? nullptr : fdopendir(dup(stage.get()));
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        struct stat st;
        if (fstatat(stage.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            // trust: plain entries of that staging folder, by its descriptor
            unlinkat(stage.get(), e->d_name, 0);
    }
    if (d)
        closedir(d);
    // trust: the emptied staging folder, by its parent's descriptor
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

/* Removes the staged entries of dead runs (RPM_STAGE_PREFIX: payload
   files and folders, scriptlet folders, the links that kept what a file
   replaced) in the folder and the given levels of folders below it, never
   following a link; how many. Root passes over a folder that another user
   could write: it acts on nothing such a user could place there. *whole
   turns false where an entry could not be read or removed (an I/O error),
   so that the caller keeps the mark that brings the next run here. */
int clear_staged(int folder, int levels, bool *whole)
{
    const size_t n = strlen(RPM_STAGE_PREFIX);
    // trust: the descriptor given, walked again from its start
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && geteuid() == 0 &&
        (fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022))) {
        close(fd);
        return 0;
    }
    // trust: the descriptor opened just above
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0)
            close(fd);
        *whole = false;
        return 0;
    }
    int removed = 0;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) {
            *whole = *whole && errno == 0;
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (strncmp(e->d_name, RPM_STAGE_PREFIX, n) == 0) {
            /* "<prefix><pid>-<count>": a run still alive is not stray */
            if (!of_dead_run(e->d_name + n))
                continue;
            /* what a package's file replaced ("<prefix><pid>-was-<name>")
               goes back where the path stayed empty (a run stopped or
               failing while it took the package back), else it was
               replaced for good */
            const char *was = strstr(e->d_name + n, "-was-");
            struct stat at;
            if (was && was[5] && was[5] != '#' && fstatat(dirfd(d), was + 5, &at, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT &&
                // trust: a dead run's kept entry back to its own name, by the walked folder's descriptor
                renameat(dirfd(d), e->d_name, dirfd(d), was + 5) == 0) {
                print_log("nonrpm_clear_unfinished: %s is put back where a stopped run took it from", was + 5);
                ++removed;
                continue;
            }
            // trust: a dead run's staged entry, by the walked folder's descriptor
            if (unlinkat(dirfd(d), e->d_name, 0) == 0)
                ++removed;
            else if ((errno == EISDIR || errno == EPERM) && remove_stage_folder(dirfd(d), e->d_name))
                ++removed;
            else if (errno != ENOENT)
                *whole = false;
            continue;
        }
        if (levels <= 0 || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN))
            continue;
        // trust: a folder below the walked one, by its descriptor, never a link
        file_fd_guard sub(openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() >= 0)
            removed += clear_staged(sub.get(), levels - 1, whole);
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            *whole = false;
    }
    closedir(d);
    return removed;
}

/* Whether a name in the database folder is a record's file list, or one
   of the files beside it (".part", ".notes", ".placed", ".scripts"): one
   of ".<package file>_<ddmmyy>_<hhmmss>[_<n>].log"; *list gets the list's
   name. */
bool is_record_file(const std::string &name, std::string *list)
{
    *list = name;
    for (const char *suffix : {".part", ".notes", ".placed", ".scripts"}) {
        size_t len = strlen(suffix);
        if (list->size() > len && list->compare(list->size() - len, len, suffix) == 0) {
            list->erase(list->size() - len);
            break;
        }
    }
    if (list->size() < 20 || (*list)[0] != '.' || list->compare(list->size() - 4, 4, ".log") != 0)
        return false;
    /* the stamp, before the count a second list of the same second has */
    std::string stem = list->substr(0, list->size() - 4);
    size_t last = stem.rfind('_');
    if (last != std::string::npos && stem.size() - last < 7 &&
        std::all_of(stem.begin() + (long)last + 1, stem.end(), ::isdigit))
        stem.erase(last);
    if (stem.size() < 15)
        return false;
    std::string stamp = stem.substr(stem.size() - 14);
    for (size_t i = 0; i < stamp.size(); ++i)
        if (i == 0 || i == 7 ? stamp[i] != '_' : !isdigit((unsigned char)stamp[i]))
            return false;
    return true;
}

/* Whether the stopped run's folder dir (of the record r) is not the one
   the run worked in, told in one line: another user's (as root: another
   user made it again where a sticky folder let them), which is set aside
   whole under a name of its own beside it, nothing inside it touched; or
   one whose identity is not the one the record noted. false when it is
   the run's folder, or cannot be told. */
bool stopped_folder_replaced(const std::string &dir, const nonrpm_record &r)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    auto say = [](const std::string &line) {
        print_log("nonrpm_clear_unfinished: %s", line.c_str());
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    };
    if (geteuid() == 0 && st.st_uid != 0) {
        /* root's run worked only in a folder of root's: reached through a
           folder root trusts (a sticky one will do), renamed, never entered */
        /* the entry is another user's by what was found: the folder that
           holds it is opened, not the one way to write a file, which
           refuses such an entry in a sticky folder; it is only renamed,
           and only while it is the entry seen */
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash + 1 == dir.size())
            return false;
        const std::string leaf = dir.substr(slash + 1), folder = slash == 0 ? "/" : dir.substr(0, slash);
        std::string reason;
        file_fd_guard parent(utils_private_folder_open(folder.c_str(), UTILS_FOLDER_SHARED, &reason));
        if (parent.get() < 0) {
            print_log("nonrpm_clear_unfinished: %s cannot be set aside: %s", dir.c_str(), reason.c_str());
            return false;
        }
        struct stat again;
        if (fstatat(parent.get(), leaf.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_ino != st.st_ino ||
            again.st_dev != st.st_dev)
            return false;
        for (int n = 1; n <= 100; ++n) {
            std::string to = leaf + ".set-aside" + (n == 1 ? "" : "." + std::to_string(n));
            // trust: another user's folder renamed whole below a folder root trusts, never entered
            if (renameat2(parent.get(), leaf.c_str(), parent.get(), to.c_str(), RENAME_NOREPLACE) == 0) {
                say(dir + ", where a stopped run left " + (r.name.empty() ? r.file : r.name) +
                    ", is another user's now (uid " + std::to_string((unsigned long)st.st_uid) +
                    "): it is not the folder that run worked in, and is set aside whole as " +
                    dir.substr(0, dir.size() - leaf.size()) + to + ", nothing inside it touched");
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        print_log("nonrpm_clear_unfinished: %s cannot be set aside: %s", dir.c_str(), strerror(errno));
        return false;
    }
    nonrpm_notes notes;
    if (!nonrpm_read_notes(r.list, &notes) || !notes.sealed || notes.dir_id.empty() || notes.line_dir != dir)
        return false;
    const std::string id =
        std::to_string((unsigned long long)st.st_dev) + ":" + std::to_string((unsigned long long)st.st_ino);
    if (id == notes.dir_id)
        return false;
    say(dir + ", where a stopped run left " + (r.name.empty() ? r.file : r.name) +
        ", is another folder now (made or moved there since): nothing in it is taken for that run's");
    return true;
}

/* The database folder's files that no line of the database (db, its
   text) names (a list, its notes or its kept scriptlets that a run stopped
   before the record's line was written, or after the line went) and the
   temporary files of a rewrite that did not end: the run holds the
   database, so no other run writes them. A line that cannot be read still
   names its list. How many were removed. */
int clear_db_folder(const std::string &dir, const std::string &db)
{
    file_fd_guard root(file_root_open(dir.c_str(), 0, 0));
    // trust: the database folder, checked and held by this run
    int fd = root.get() < 0 ? -1 : openat(root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // trust: the descriptor opened just above
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    int removed = 0;
    const size_t temp = strlen(".rask-");
    /* each list judged once, before any file of it goes: its notes may be
       listed before it */
    std::unordered_map<std::string, bool> leftover;
    const std::vector<std::string> lines = rpm_split(db, '\n');
    /* (a record's files whose list is gone, and no line or set-aside copy
       of it stands: what a removal stopped after the list went left,
       which names nothing any run acts on) */
    auto is_leftover = [&](const std::string &list) {
        auto it = leftover.find(list);
        if (it == leftover.end())
            it = leftover
                     .emplace(list, nonrpm_list_is_leftover(dir + "/" + list, lines) ||
                                        (gone_at(root.get(), list) && gone_at(root.get(), list + ".damaged") &&
                                         gone_at(root.get(), list + ".lost")))
                     .first;
        return it->second;
    };
    std::vector<std::string> names;
    while (struct dirent *e = d ? readdir(d) : nullptr)
        names.push_back(e->d_name);
    for (const std::string &name : names)
        if (std::string list; is_record_file(name, &list) && db.find(list) == std::string::npos)
            is_leftover(list);
    for (const std::string &entry : names) {
        const char *const e_name = entry.c_str();
        std::string name = entry, list;
        struct stat st;
        nonrpm_notes notes;
        /* a rewrite's temporary file: ".rask-" and 12 letters or digits */
        bool temporary = name.size() == temp + 12 && name.compare(0, temp, ".rask-") == 0 &&
                         std::all_of(name.begin() + (long)temp, name.end(), ::isalnum);
        /* what is beside a list that a repair set aside, where a run was
           stopped after the list and its line went: set aside with it (a
           line that still names the list is damage, told as such) */
        if (!temporary && is_record_file(name, &list) && name != list && name != list_part_name(list) &&
            db.find(list) == std::string::npos && !exists_at(root.get(), list) &&
            exists_at(root.get(), list + ".damaged") &&
            !exists_at(root.get(), name + ".damaged") &&
            // trust: a record's file renamed in the held database folder, by its descriptor
            renameat(root.get(), e_name, root.get(), (name + ".damaged").c_str()) == 0) {
            print_log("nonrpm_clear_unfinished: %s/%s is set aside as its file list was", dir.c_str(), e_name);
            continue;
        }
        /* a partial list is always a dead run's (the holder clears before
           it writes one), a placed list once its record is finished */
        bool stray = temporary ||
                     (is_record_file(name, &list) &&
                      (name == list_part_name(list) ||
                       (name == nonrpm_placed_path(list) && nonrpm_read_notes(dir + "/" + list, &notes) &&
                        notes.unfinished.empty()) ||
                       (db.find(list) == std::string::npos && is_leftover(list))));
        if (!stray || fstatat(root.get(), e_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            removed += remove_stage_folder(root.get(), e_name);
        else
            // trust: a stray record file, by the held database folder's descriptor
            removed += unlinkat(root.get(), e_name, 0) == 0;
        print_log("nonrpm_clear_unfinished: %s/%s is left by a run that was stopped: removed", dir.c_str(),
                  e_name);
    }
    if (d)
        closedir(d);
    return removed;
}

} // namespace

/* The line that says what was cleared in a folder. */
void nonrpm_tell_cleared(int removed, const std::string &folder)
{
    if (removed <= 0)
        return;
    std::string line = "removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
                       " that a stopped run left in " + folder;
    print_log("nonrpm_clear_unfinished: %s", line.c_str());
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

std::string nonrpm_clear_unfinished(session_t *session, const std::string &db_dir, const std::string &db,
                                    const std::vector<nonrpm_record> &records)
{
    file_fd_guard db_fd(file_root_open(db_dir.c_str(), 0, 0));
    /* the install folders of the records, each cleared once: where runs
       stage their scriptlets (its top and ".scripts"), and, where a run
       was stopped, the whole tree, since it may have staged in any folder
       of its package and its notes or list may be damaged (the line's
       folder and the one its notes name, which differ on a damaged line) */
    struct install_folder {
        bool whole;
        nonrpm_record record;
    };
    std::map<std::string, install_folder> folders;
    std::string uncleared;
    /* stopped repairs, finished once their folders are cleared */
    std::vector<std::pair<nonrpm_record, nonrpm_notes>> replacing, ending;
    auto add = [&](const std::string &dir, bool whole, const nonrpm_record &r) {
        if (!dir.empty() && dir[0] == '/') {
            install_folder &f = folders.emplace(dir, install_folder{whole, r}).first->second;
            f.whole = f.whole || whole;
        }
    };
    for (const nonrpm_record &r : records) {
        /* only what the database this run holds owns: a line naming a
           list in another folder (a copied database) is another
           database's, whose own run may be at work on it */
        size_t slash = r.list.rfind('/');
        std::string folder = slash == std::string::npos ? "" : r.list.substr(0, slash ? slash : 1);
        if (db_fd.get() < 0 || (folder != db_dir && !utils_same_folder(folder, db_dir))) {
            print_log("nonrpm_clear_unfinished: %s is not in %s: left as it is", r.list.c_str(), db_dir.c_str());
            continue;
        }
        /* a stopped run left its mark: notes not finished, or the lists
           an install writes until its record is finished (its placed
           list goes last, after the links that kept what it replaced) */
        const std::string leaf = r.list.substr(slash + 1);
        nonrpm_notes notes;
        bool unfinished = nonrpm_read_notes(r.list, &notes) && !is_instance(notes);
        bool stopped = !notes.unfinished.empty() || exists_at(db_fd.get(), list_part_name(leaf)) ||
                       exists_at(db_fd.get(), nonrpm_placed_path(leaf));
        add(r.dir, stopped, r);
        if (stopped)
            add(notes.line_dir, true, r);
        if (unfinished)
            print_log("nonrpm_clear_unfinished: %s in %s is unfinished (%s)", r.file.c_str(), r.dir.c_str(),
                      notes.unfinished.c_str());
        if (unfinished && (!notes.replaced.empty() || !notes.sets_aside.empty() || !notes.sets_aside_lines.empty()))
            replacing.emplace_back(r, notes);
        /* a finished record whose run was stopped before it ended what
           its notes name: the damaged records it stands for, and the
           names of copies it replaced that are gone */
        if (notes.sealed && notes.unfinished.empty() &&
            (!notes.sets_aside.empty() || !notes.sets_aside_lines.empty() || !notes.replaced.empty()))
            ending.emplace_back(r, notes);
    }
    /* a record that no line names (its line damaged or lost since, or
       never written) whose sealed notes say its run was stopped, or whose
       placed list stays (a finished record's, until the links that kept
       what its files replaced went): the notes still tell the folder its
       run staged in, cleared whole before its lists go as strays or are
       set aside */
    if (db_fd.get() >= 0) {
        // trust: the database folder, checked and held by this run
        int fd = openat(db_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // trust: the descriptor opened just above
        DIR *d = fd < 0 ? nullptr : fdopendir(fd);
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            std::string list;
            nonrpm_notes notes;
            if (!is_record_file(e->d_name, &list) || db.find(list) != std::string::npos ||
                !nonrpm_read_notes(db_dir + "/" + list, &notes) || !notes.sealed ||
                (e->d_name != nonrpm_placed_path(list) &&
                 (e->d_name != nonrpm_notes_path(list) || notes.unfinished.empty())))
                continue;
            nonrpm_record r{notes.line_name, notes.line_file, notes.line_dir, db_dir + "/" + list};
            add(notes.line_dir, true, r);
        }
        if (d)
            closedir(d);
        else if (fd >= 0)
            close(fd);
    }
    for (const auto &f : folders) {
        const std::string &dir = f.first;
        bool inside_walked = std::any_of(folders.begin(), folders.end(), [&](const auto &o) {
            return o.second.whole && dir.size() > o.first.size() && dir.compare(0, o.first.size(), o.first) == 0 &&
                   dir[o.first.size()] == '/';
        });
        if (inside_walked)
            continue;
        const nonrpm_record &r = f.second.record;
        /* a stopped run's folder that is not the one it worked in (another
           stands at its name since, as after a reboot emptied /tmp) holds
           nothing of that run: it is left as it is, told; one that another
           user made again is set aside whole, nothing inside it touched, so
           that the run goes on */
        if (f.second.whole && stopped_folder_replaced(dir, r))
            continue;
        /* a stopped run's folder that cannot be cleared whole keeps its
           mark only if nothing in this run replaces or removes its record:
           the run stops before any change, and the next one comes back */
        std::string refused = untrusted_record(dir, r.file, r.list);
        if (!refused.empty()) {
            print_log("nonrpm_clear_unfinished: %s is left as it is: %s", dir.c_str(), refused.c_str());
            if (f.second.whole && uncleared.empty())
                uncleared = dir + ": " + refused;
            continue;
        }
        file_fd_guard root(file_root_open(dir.c_str(), 0, 0));
        if (root.get() < 0) {
            if (f.second.whole && errno != ENOENT && uncleared.empty())
                uncleared = dir + ": " + strerror(errno);
            continue;
        }
        bool whole = true;
        int removed = clear_staged(root.get(), f.second.whole ? 64 : 0, &whole);
        if (!f.second.whole) {
            // trust: the scriptlets' folder below the checked install folder's descriptor, never a link
            file_fd_guard scripts(openat(root.get(), ".scripts", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (scripts.get() >= 0)
                removed += clear_staged(scripts.get(), 0, &whole);
        } else if (!whole && uncleared.empty()) {
            uncleared = dir + ": an entry there cannot be read or removed";
        }
        nonrpm_tell_cleared(removed, dir);
    }
    /* the marks go only after what they point to: the records a stopped
       repair left, and the lists in the database folder */
    if (!uncleared.empty())
        return "what a stopped run left in " + uncleared +
               "; nothing is removed or installed: mend the cause and run the installer again, or repair the suite "
               "with --RASK_MODE=repair";
    for (const auto &stopped : replacing)
        finish_replacing(session, records, stopped.first, stopped.second);
    for (auto &stopped : ending) {
        nonrpm_notes &notes = stopped.second;
        /* a name stays while a line or its list does: the list of a copy
           whose line went is that name's leftover, cleared below */
        std::vector<std::string> still;
        struct stat st;
        for (const std::string &older : notes.replaced)
            if (std::any_of(records.begin(), records.end(), [&](const nonrpm_record &o) { return o.list == older; }) ||
                lstat(older.c_str(), &st) == 0)
                still.push_back(older);
        if (still.size() != notes.replaced.size()) {
            notes.replaced = still;
            notes.replaces = still.empty() ? "" : still[0];
            if (!nonrpm_write_notes(stopped.first.list, notes))
                error("nonrpm_clear_unfinished: %s: %s", nonrpm_notes_path(stopped.first.list).c_str(),
                      strerror(errno));
        }
        std::string why;
        nonrpm_set_aside_noted(session, stopped.first, &notes, &why);
    }
    nonrpm_tell_cleared(clear_db_folder(db_dir, db), db_dir);
    return "";
}

/* ---- removal by name --------------------------------------------------------- */

namespace {

/* The walk of delete_files_by_list: the paths last first, each handed to
   drop, with its progress bar and log lines. */
void delete_each(const std::vector<std::string> &paths, const std::function<void(const std::string &)> &drop)
{
    progress_bar_t *bar = get_progress_data();
    bar->title = get_string("%s", "");
    bar->length = 50;
    bar->amount = (int)paths.size();
    int ticks = 0;
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        print_log("delelete_files_by_list: delete %s", it->c_str());
        drop(*it);
        progress_bar_draw(bar, ++ticks);
    }
    progress_bar_draw(bar, -1);
    progress_bar_release(bar);
    print_log("delete_files_by_list: finished");
}

} // namespace

int delete_files_by_list(const char *list)
{
    print_log("delete_files_by_list: started");
    if (!list) {
        error("delete_files_by_list: list is null");
        return -1;
    }
    /* the text before the first ';' is never a path to delete */
    std::vector<std::string> paths = rpm_split(list, ';');
    if (!paths.empty())
        paths.erase(paths.begin());
    /* each by the one function that removes files by name: as root, in a
       folder reached through no other user's link and closed to others'
       writes (or sticky, and not another user's entry there) */
    delete_each(paths, [](const std::string &path) {
        if (utils_file_remove(path, UTILS_FOLDER_SHARED, true) != 0)
            print_log("delete_files_by_list: %s is not removed: %s", path.c_str(), strerror(errno));
    });
    return 0;
}

int nonrpm_delete_files(const char *list_path)
{
    if (!list_path) {
        error("delete_files_by_list: list is not defined");
        return -1;
    }
    std::string content;
    if (!nonrpm_read_file(list_path, content)) {
        error("delete_files_by_list: can not open %s", list_path);
        return -1;
    }
    std::string joined;
    for (const std::string &line : rpm_split(content, '\n'))
        joined += ";" + line;
    return delete_files_by_list(joined.c_str());
}

int nonrpm_uninstall_attached(session_t *session, const char *names)
{
    print_log("nonrpm_uninstall_attached: started");
    if (!session) {
        error("nonrpm_uninstall_attached: session is null");
        return -1;
    }
    if (!names) {
        error("nonrpm_uninstall_attached: item is null");
        return -1;
    }
    nonrpm_hold_db(session);
    char *path = nonrpm_get_db_path(session);
    if (!path) {
        error("nonrpm_uninstall_attached: db path is null");
        return -1;
    }
    struct stat st;
    bool present = lstat(path, &st) == 0 || errno != ENOENT;
    if (!present)
        error("nonrpm_uninstall_attached: can not open %s", path);
    free(path);
    if (!present)
        return -1;
    std::vector<std::string> wanted;
    for (const std::string &n : rpm_split(names, ';'))
        if (!n.empty())
            wanted.push_back(n);
    /* a package of the same name installed elsewhere is not the bundle's:
       with the bundle's folder known, only a record in it (or in a
       component's folder below it) goes */
    std::string folder = env_string(session, "installdir");
    if (nonrpm_get_list(session) != 0)
        return -1;
    /* the records to remove, by their file lists: each removal rewrites
       the session's list */
    std::vector<nonrpm_record> targets;
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &item = session->nonrpm.p[i];
        if (!item.name || !item.file || !item.dir || !item.list)
            continue;
        print_log("nonrpm_uninstall_attached: rpm file name is %s", item.file);
        print_log("nonrpm_uninstall_attached: file list is %s", item.list);
        std::string below;
        bool inside = folder.empty() || utils_same_folder(folder, item.dir) || file_path_below(folder, item.dir, &below);
        bool target = false;
        for (const std::string &n : wanted)
            target = target || (inside && strcasecmp(n.c_str(), item.name) == 0);
        print_log("nonrpm_uninstall_attached: %s", target ? "it's target rpm" : "it's not target rpm");
        if (target)
            targets.push_back({item.name, item.file, item.dir, item.list});
    }
    /* with no folder known, which copy is the bundle's cannot be told when
       a name is recorded in more than one folder: nothing is removed */
    bool unsure = false;
    for (size_t k = 0; folder.empty() && k < wanted.size(); ++k) {
        const std::string &n = wanted[k];
        std::vector<std::string> folders;
        for (const nonrpm_record &r : targets)
            if (strcasecmp(n.c_str(), r.name.c_str()) == 0 &&
                std::none_of(folders.begin(), folders.end(),
                             [&r](const std::string &f) { return utils_same_folder(f, r.dir); }))
                folders.push_back(r.dir);
        if (folders.size() < 2)
            continue;
        std::string named;
        for (const std::string &f : folders)
            named += (named.empty() ? "" : ", ") + f;
        error("nonrpm_uninstall_attached: the package %s is installed in more than one folder (%s) and the suite's "
              "folder is not known; nothing is removed",
              n.c_str(), named.c_str());
        unsure = true;
    }
    if (unsure)
        return -1;
    /* each goes through the one removal: scriptlets, kept configuration
       files, paths another record lists, the record dropped last */
    bool kept = false;
    for (const nonrpm_record &r : targets) {
        nonrpm_item_t *item = nullptr;
        for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i)
            if (session->nonrpm.p[i].list && r.list == session->nonrpm.p[i].list &&
                session->nonrpm.p[i].coex.status != -1)
                item = &session->nonrpm.p[i];
        if (!item)
            continue; /* gone with an earlier record of its file in its folder */
        std::string why;
        if (nonrpm_remove_recorded(session, item, false, &why) != 0) {
            error("nonrpm_uninstall_attached: %s is kept in the non-RPM database: %s", r.file.c_str(), why.c_str());
            kept = true;
        }
    }
    return kept ? -1 : 0;
}

int nonrpm_uninstall(session_t *session, const char *product, const char *opts)
{
    if (!session) {
        error("nonrpm_uninstall: session is null");
        return -1;
    }
    if (!product) {
        error("nonrpm_uninstall: product name is null");
        return -1;
    }
    if (!opts) {
        error("nonrpm_uninstall: opts is null");
        return -1;
    }
    return 0;
}
