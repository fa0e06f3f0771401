/* The install records: the suite's marker file and the uninstall.ini file of
   each product, which later runs read before they open anything else. */
#include "rask_install.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "env.h"
#include "file.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "product.h"
#include "rask.h"
#include "seq.h"
#include "startup.h"
#include "utils.h"

namespace {

/* The install folder itself (or a folder or link on the way to it) that
   root may not trust: the line names the folder and the way out, as the
   temporary and database folders' lines do. Empty when it may. */
std::string install_folder_untrusted(const std::string &dir)
{
    if (geteuid() != 0 || dir.empty())
        return "";
    /* a folder not made yet is checked on the way to it; a sticky one is
       refused as the database folder is: another user could make the
       folders the packages then fill (bin/, uninstall/) before root does */
    std::string reason;
    file_fd_guard fd(utils_private_folder_open(dir.c_str(), 0, &reason));
    if (fd.get() >= 0 || reason.empty())
        return "";
    return "the install folder " + dir + " cannot be used: " + reason +
           "; give the installer a folder of its own with RASK_INSTALL_DIR";
}

/* The line that refuses a link in the records folder records (or in its
   markers/), or "": root reads and writes records without following one,
   so a link there is named rather than passed over. */
std::string records_link(const std::string &records)
{
    if (geteuid() != 0)
        return "";
    for (const std::string &folder : {records, records + "/markers"}) {
        /* listed without following a link: a linked folder was named as
           an entry of the one above */
        // trust: only listed, following no link, to refuse the links it holds
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // trust: the descriptor opened just above
        DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!d) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        std::string found;
        while (struct dirent *e = readdir(d)) {
            struct stat st;
            if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                found = folder + "/" + e->d_name;
                break;
            }
        }
        closedir(d);
        if (!found.empty())
            return "the install record " + found + " is a symbolic link: records are never read or written through one";
    }
    return "";
}

const char *const kWho = "rask_save_install_settings";

/* The components the suite has installed, one Abbr a line, beside the
   settings file of the install folder. */
const char *const kComponentsFile = "/uninstall/components";

/* Cuts part off the end of path when it stands there as whole trailing
   components ("/opt/x/suite" less "/suite" is "/opt/x"; "/opt/suite-1" is
   left as it is). */
void cut_trailing(std::string &path, const std::string &part)
{
    std::string tail = part;
    while (tail.size() > 1 && tail.back() == '/')
        tail.pop_back();
    if (tail.empty() || tail == "/" || path.size() < tail.size())
        return;
    size_t at = path.size() - tail.size();
    if (path.compare(at, tail.size(), tail) != 0)
        return;
    if (tail[0] == '/')
        path.erase(at);
    else if (at > 0 && path[at - 1] == '/')
        path.erase(at - 1);
}

std::string expanded(session_t *session, const char *name, bool *present)
{
    char *raw = env_get_string(session, name);
    *present = raw != nullptr;
    if (!raw)
        return "";
    char *value = expand_operand(session, raw);
    free(raw);
    std::string out = value ? value : "";
    free(value);
    return out;
}

/* Opens the folder a record goes into. As root, only a folder that
   passes the one check of what root trusts, reached without a link (the
   install folder is known by its real name): a link on the way, or one
   another user could set, would send root's records where it points. */
int records_folder_open(const std::string &folder, std::string *why)
{
    if (geteuid() != 0) {
        // trust: not root's run: the user's own folder
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            *why = strerror(errno);
        return fd;
    }
    int fd = utils_private_folder_open(folder.c_str(), 0, why);
    if (fd >= 0 && utils_resolved_path(folder) != folder) {
        close(fd);
        *why = "a symbolic link stands on its way";
        errno = ELOOP;
        return -1;
    }
    if (fd < 0 && why->empty())
        *why = strerror(errno);
    return fd;
}

/* The temporary files of a record's rewrite (".rask-" and 12 letters or
   digits) that a stopped run left in the records folder and its markers/:
   the run that holds the install folder is the only one that writes them,
   so each is a dead run's. How many were removed. */
int clear_records_temporaries(const std::string &records)
{
    int removed = 0;
    const size_t prefix = strlen(".rask-");
    for (const std::string &folder : {records, records + "/markers"}) {
        std::string why;
        file_fd_guard fd(records_folder_open(folder, &why));
        // trust: a duplicate of the records folder's descriptor, opened just above
        int listed = fd.get() < 0 ? -1 : fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
        // trust: the descriptor duplicated just above
        DIR *d = listed >= 0 ? fdopendir(listed) : nullptr;
        if (!d && listed >= 0)
            close(listed);
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            std::string name = e->d_name;
            struct stat st;
            if (name.size() != prefix + 12 || name.compare(0, prefix, ".rask-") != 0 ||
                !std::all_of(name.begin() + (long)prefix, name.end(), ::isalnum) ||
                fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            // trust: a dead run's temporary record file, by the held records folder's descriptor
            if (unlinkat(fd.get(), name.c_str(), 0) == 0)
                ++removed;
        }
        if (d)
            closedir(d);
    }
    return removed;
}

/* Writes a record whole (a temporary file renamed into place) into its
   checked folder; a link at its name is refused, never followed nor
   replaced. 0, or -1 with *why. */
int records_replace(const std::string &path, const std::string &text, std::string *why)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == 0 ? "/" : path.substr(0, slash), leaf = path.substr(slash + 1);
    file_fd_guard dir(records_folder_open(folder, why));
    if (dir.get() < 0) {
        *why = folder + " cannot be used: " + *why;
        return -1;
    }
    struct stat st;
    if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        *why = S_ISLNK(st.st_mode) ? "a symbolic link stands where it goes" : "something else than a file stands there";
        return -1;
    }
    file_safe_writer writer;
    if (writer.open(dir.get(), leaf.c_str(), FILE_SAFE_DURABLE, 0755) != 0 ||
        writer.write(text.data(), text.size()) != 0 || writer.commit(file_default_mode()) != 0) {
        *why = strerror(errno);
        return -1;
    }
    return 0;
}

/* Makes the marker's folder with its parents; false when it is not there.
   *made gets the folders that were missing, the deepest first. */
bool make_records_folder(const std::string &folder, std::vector<std::string> *made)
{
    print_log("%s: creating records dir '%s'", kWho, folder.c_str());
    for (std::string path = folder; path.size() > 1 && !exists(path.c_str());
         path = path.substr(0, path.find_last_of('/') == 0 ? 1 : path.find_last_of('/')))
        made->push_back(path);
    /* nobody but the owner may change a folder of records */
    if (!is_dir(folder.c_str()))
        folder_create(folder.c_str(), 0755);
    if (!is_dir(folder.c_str())) {
        error("%s: '%s' does not exist", kWho, folder.c_str());
        return false;
    }
    return true;
}

void not_written(rask_records_made *made, const std::string &file, const std::string &why)
{
    /* products that share a folder share its settings file: it is named once */
    const std::string entry = file + " (" + why + ")";
    if (("; " + made->not_written + "; ").find("; " + entry + "; ") != std::string::npos)
        return;
    made->not_written += (made->not_written.empty() ? "" : "; ") + entry;
}

/* false when the marker should be there and could not be made; a marker
   it makes goes into made */
bool write_marker(session_t *session, const std::string &folder, rask_records_made *made)
{
    bool has_guid = false;
    std::string guid = env_string(session, "SUITE_GUID", &has_guid);
    if (guid.empty() || guid.find('/') != std::string::npos || guid == "." || guid == "..") {
        error("%s: SUITE_GUID is not set or is no file name ('%s'); no marker is written", kWho, guid.c_str());
        return true;
    }
    std::string marker = folder + "/" + guid;
    if (exists(marker.c_str())) {
        print_log("%s: package guid marker file '%s' already exists", kWho, marker.c_str());
        return true;
    }
    print_log("%s: creating package guid marker file '%s'", kWho, marker.c_str());
    std::string cause;
    file_fd_guard dir(records_folder_open(folder, &cause));
    // trust: below the records folder records_folder_open checked, a new name, never following a link
    int fd = dir.get() < 0 ? -1 : openat(dir.get(), guid.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 || close(fd) != 0) {
        if (dir.get() >= 0)
            cause = strerror(errno);
        else
            cause = folder + " cannot be used: " + cause;
        error("%s: can not create '%s': %s", kWho, marker.c_str(), cause.c_str());
        not_written(made, marker, cause);
        return false;
    }
    made->files.push_back(marker);
    return true;
}

/* Where the records of the run's install folder go: the folder as the
   run names it, the base that product subfolders are joined to, and the
   core product's subfolder. */
struct records_place {
    std::string dir, base, core;
};

records_place place_of(session_t *session, const std::string &dir)
{
    records_place place;
    place.dir = dir;
    char *core_raw = rask_core_subdir(session);
    place.core = core_raw ? core_raw : "";
    free(core_raw);
    place.base = dir;
    while (place.base.size() > 1 && place.base.back() == '/')
        place.base.pop_back();
    cut_trailing(place.base, env_string(session, "RASK_INSTALL_SUBDIR"));
    cut_trailing(place.base, place.core);
    return place;
}

/* The settings file of a product: in its own subfolder when it has one. */
std::string settings_file(const records_place &place, const product_t *p, bool tell)
{
    if (p->install_subdir && *p->install_subdir)
        return place.base + p->install_subdir + "/uninstall/uninstall.ini";
    if (tell)
        print_log("%s: product %s doesn't have install subdir... saving settings to global install dir", kWho,
                  p->name ? p->name : "");
    return place.dir + "/uninstall/uninstall.ini";
}

} // namespace

bool rask_install_dir_absolute(session_t *session, std::string *folder)
{
    bool present = false;
    *folder = expanded(session, "RASK_INSTALL_DIR", &present);
    if (folder->empty())
        return true;
    if ((*folder)[0] != '/' && utils_absolute_path(*folder).empty())
        return false;
    /* by its real name: a folder reached through a link is the folder the
       records and the other suites' lists name; as root only through links
       of root's (a folder refused keeps the name given, which
       rask_records_untrusted refuses before anything is done) */
    utils_root_distrusts(*folder, folder);
    return true;
}

bool rask_absolute_install_dir(session_t *session)
{
    const char *who = "rask_absolute_install_dir";
    bool present = false;
    std::string dir = expanded(session, "RASK_INSTALL_DIR", &present);
    std::string abs;
    if (!rask_install_dir_absolute(session, &abs)) {
        error("%s: the install folder '%s' is relative and the working folder cannot be told: %s", who, dir.c_str(),
              strerror(errno));
        return false;
    }
    if (!present || abs == dir)
        return true;
    print_log("%s: the install folder '%s' is '%s'", who, dir.c_str(), abs.c_str());
    env_set_string(session, "RASK_INSTALL_DIR", abs.c_str());
    return true;
}

namespace {

/* The lock of an install folder: in its records folder, which an
   uninstall leaves (the marker stays there), and gone as the run ends; a
   killed run's file is taken over by the next run, which removes it. */
const char *const kFolderLockName = "uninstall.ini.lock";

std::string g_held_folder; /* the records folder whose lock the run holds */

} // namespace

void rask_hold_install_dir(session_t *session)
{
    std::string dir;
    if (!rask_install_dir_absolute(session, &dir) || dir.empty())
        return;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    /* a folder that is not there holds nothing to change: only an install
       makes it, for the lock as for what it installs */
    struct stat st;
    if (get_rask_mode(session) != 0 && lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        print_log("rask_hold_install_dir: %s does not exist: nothing is held", dir.c_str());
        return;
    }
    const std::string records = dir + "/uninstall";
    if (records == g_held_folder)
        return;
    /* the run works in one folder: the one it held before is let go */
    if (!g_held_folder.empty())
        utils_lock_release(g_held_folder.c_str(), kFolderLockName);
    g_held_folder.clear();
    /* a run that holds a database waits for no folder: the folder's holder
       may be waiting for that database */
    std::string why;
    if (startup_hold_run_lock(session, records, kFolderLockName, "the install folder " + dir, utils_locks_held() == 0,
                              &why)) {
        print_log("rask_hold_install_dir: the run holds %s", dir.c_str());
        g_held_folder = records;
        nonrpm_tell_cleared(clear_records_temporaries(records), records);
    }
    else {
        warn("rask_hold_install_dir: the install folder %s is used without a lock: %s", dir.c_str(), why.c_str());
    }
}

std::string rask_records_untrusted(session_t *session)
{
    std::string dir;
    if (!rask_install_dir_absolute(session, &dir) || dir.empty())
        return "";
    const std::string records = (dir == "/" ? std::string() : dir) + "/uninstall";
    std::string line = install_folder_untrusted(dir);
    if (line.empty())
        line = utils_untrusted_by_root("the install records folder", records);
    struct stat st;
    if (line.empty() && geteuid() == 0 && lstat(records.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        line = "the install records folder " + records + " is a symbolic link: records are never written through one";
    return line.empty() ? records_link(records) : line;
}

void rask_tell_moved_folder(session_t *session, const std::string &asked, const std::string &used)
{
    std::string line = "The suite is installed in " + used + ", not in " +
                       (asked.empty() ? std::string("the folder given (none)") : asked) + ": this run works in " + used;
    print_log("rask_tell_moved_folder: %s", line.c_str());
    env_set_string(session, "RASK_INSTALL_DIR_MOVED", line.c_str());
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

int rask_save_install_settings(session_t *session)
{
    /* the action on its own writes nothing for a run that removes the
       whole suite; the loops write the records of whatever they installed */
    if (session && env_string(session, "FULL_UNINSTALL") == "yes") {
        print_log("%s: do not save uninstall.ini because this is a full uninstall mode", kWho);
        return 0;
    }
    bool whole;
    return rask_write_install_records(session, &whole);
}

std::vector<std::string> rask_records_in(const std::string &dir)
{
    std::vector<std::string> found;
    if (dir.empty())
        return found;
    for (const std::string &file : {dir + "/uninstall/uninstall.ini", dir + kComponentsFile})
        if (exists(file.c_str()))
            found.push_back(file);
    return found;
}

void rask_take_back_records(const rask_records_made &made)
{
    for (const std::string &file : made.files)
        if (utils_file_remove(file, UTILS_FOLDER_SHARED, false) == 0)
            print_log("%s: removed '%s': nothing of the run is installed", kWho, file.c_str());
    /* the deepest first; a folder that holds anything else stays */
    std::vector<std::string> folders = made.folders;
    std::sort(folders.begin(), folders.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    for (const std::string &folder : folders)
        utils_folder_remove(folder, UTILS_FOLDER_SHARED);
}

int rask_write_install_records(session_t *session, bool *whole, const std::unordered_set<const product_t *> *only,
                               rask_records_made *made_now)
{
    rask_records_made unused;
    if (!made_now)
        made_now = &unused;
    *whole = true;
    print_log("%s: started", kWho);
    if (!session) {
        error("%s: session is NULL", kWho);
        return -1;
    }
    std::string mode = env_string(session, "RASK_MODE");
    if (mode == "uninstall") {
        print_log("%s: do not save uninstall.ini because this is an uninstall mode", kWho);
        return 0;
    }
    bool present = false;
    if (!rask_absolute_install_dir(session))
        return -1;
    std::string dir = expanded(session, "RASK_INSTALL_DIR", &present);
    if (!present) {
        error("%s: RASK_INSTALL_DIR is empty, cannot save config", kWho);
        return -1;
    }
    const records_place place = place_of(session, dir);
    const std::string &core = place.core;

    bool has_mode = false, has_root = false, has_db = false;
    std::string install_mode = env_string(session, "INSTALL_MODE", &has_mode);
    std::string root = env_string(session, "IS_ROOT", &has_root);
    if (!has_mode) {
        error("%s: INSTALL_MODE parameter is empty, cannot set values in config", kWho);
        return -1;
    }
    if (!has_root) {
        error("%s: IS_ROOT parameter is empty, cannot set values in config", kWho);
        return -1;
    }
    std::string db_dir = env_string(session, "NONRPM_DB_DIR", &has_db);
    /* the default database too is recorded by its name: it depends on
       HOME, which a later run of the same user may have otherwise */
    if ((!has_db || db_dir.empty()) && install_mode == "NONRPM") {
        db_dir = nonrpm_db_dir_quiet(session);
        has_db = !db_dir.empty();
        print_log("%s: the default NONRPM DB dir %s is saved to uninstall.ini", kWho, db_dir.c_str());
    }
    product_t *products = products_from_slot(session, kWho);
    if (!products)
        return -1;

    /* the marker's folder now, as the settings files may go beside it; the
       marker itself only after them: a later run that finds the marker
       trusts the route and database they record */
    const std::string markers =
        core.empty() ? dir + "/uninstall/markers" : place.base + "/" + core + "/uninstall/markers";
    std::vector<std::string> made;
    bool marker_folder = make_records_folder(markers, &made);
    std::string text = "INSTALL_MODE=" + install_mode + "\nROOT_INSTALLATION=" + root + "\n";
    if (has_db)
        text += "NONRPM_DB_DIR=" + db_dir + "\n";
    for (product_t *p = products; p->next; p = p->next) {
        /* a product is in the install when a component of it is, even if
           the choice (COMPONENTS naming components only) left the product's
           own flag clear: its components would go unrecorded otherwise */
        bool component_chosen = false;
        FOR_COMPONENTS (c, p)
            component_chosen = component_chosen || c->selected;
        if ((!p->selected && !p->mandatory && !component_chosen) || (only && !only->count(p)))
            continue;
        std::string file = settings_file(place, p, true);
        print_log("%s: file to write is %s", kWho, file.c_str());
        print_log("%s: saving INSTALL_MODE=%s", kWho, install_mode.c_str());
        print_log("%s: saving ROOT_INSTALLATION=%s", kWho, root.c_str());
        if (has_db)
            print_log("%s: saving NONRPM_DB_DIR=%s", kWho, db_dir.c_str());
        /* a product's own folder may not be there yet: the records come
           before any of its packages */
        std::string folder = file.substr(0, file.rfind('/'));
        bool existed = exists(file.c_str());
        if (!is_dir(folder.c_str()))
            make_records_folder(folder, &made_now->folders);
        std::string cause;
        if (records_replace(file, text, &cause) != 0) {
            error("%s: can not open file %s: %s", kWho, file.c_str(), cause.c_str());
            not_written(made_now, file, cause);
            *whole = false;
        } else if (!existed) {
            made_now->files.push_back(file);
        }
    }
    made_now->folders.insert(made_now->folders.end(), made.begin(), made.end());
    if (*whole) {
        if (!marker_folder)
            not_written(made_now, markers, "the folder cannot be made");
        *whole = marker_folder && write_marker(session, markers, made_now);
    } else {
        error("%s: the marker is not written: a settings file could not be written", kWho);
        /* the folders made for it go again, where nothing else went in */
        for (const std::string &folder : made)
            utils_folder_remove(folder, UTILS_FOLDER_SHARED);
    }
    print_log("%s: finished", kWho);
    return 0;
}

void rask_forget_install_settings(session_t *session, product_t *products)
{
    const char *who = "rask_forget_install_settings";
    std::string dir;
    if (!rask_install_dir_absolute(session, &dir) || dir.empty())
        return;
    const records_place place = place_of(session, dir);
    const std::string ini = dir + "/uninstall/uninstall.ini";
    std::vector<std::string> files = {dir + kComponentsFile};
    for (product_t *p = products; p && p->next; p = p->next)
        files.push_back(settings_file(place, p, false));
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    /* uninstall.ini last: it names the route and database by which a
       later uninstall finishes removing whatever record stays */
    files.erase(std::remove(files.begin(), files.end(), ini), files.end());
    files.push_back(ini);
    for (const std::string &file : files) {
        if (utils_file_remove(file, UTILS_FOLDER_SHARED, false) == 0) {
            print_log("%s: removed '%s': nothing of the suite is installed any more", who, file.c_str());
        } else if (errno != ENOENT) {
            std::string line = "Warning: the install record " + file + " cannot be removed: " + strerror(errno) +
                               (file == ini ? "" : "; it stays with " + ini) +
                               ", and an uninstall run again removes " + (file == ini ? "it" : "them");
            seq_warn_run(session, line);
            return;
        }
    }
}

int rask_load_uninstall_ini(session_t *session)
{
    const char *who = "rask_load_uninstall_ini";
    bool present = false;
    std::string dir = session ? env_string(session, "RASK_INSTALL_DIR", &present) : "";
    if (!present) {
        error("%s: INSTALL_DIR is null", who);
        return -1;
    }
    print_log("%s: started", who);
    std::string path = dir + "/uninstall/uninstall.ini";
    std::string untrusted = install_folder_untrusted(dir);
    if (untrusted.empty())
        untrusted = utils_untrusted_by_root("the install record", path);
    if (untrusted.empty())
        untrusted = records_link((dir == "/" ? std::string() : dir) + "/uninstall");
    if (!untrusted.empty()) {
        error("%s: %s", who, untrusted.c_str());
        env_set_string(session, "RASK_RECORDS_UNTRUSTED", untrusted.c_str());
        return -2;
    }
    // trust: checked just above
    FILE *file = fopen(path.c_str(), "re");
    if (!file) {
        print_log("%s: unable to open uninstall.ini from specified location - %s", who, path.c_str());
        return -1;
    }
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, file)) >= 0) {
        std::string text(line, (size_t)n);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
            continue;
        std::string key = text.substr(0, eq);
        std::string value = text.substr(eq + 1);
        env_set_string(session, ("UNINSTALL_INI_" + key).c_str(), value.c_str());
        print_log("%s: Key: %s, Value: %s", who, key.c_str(), value.c_str());
    }
    free(line);
    fclose(file);
    print_log("%s: finished", who);
    return 0;
}

void rask_load_recorded_components(session_t *session)
{
    const char *who = "rask_load_recorded_components";
    env_remove(session, kRecordedComponents);
    std::string dir = env_string(session, "RASK_INSTALL_DIR");
    if (dir.empty())
        return;
    std::string path = dir + kComponentsFile;
    /* the records were checked as they were taken; a list another user
       could change since names nothing */
    std::string untrusted = utils_untrusted_by_root("the install record", path);
    // trust: checked just above
    FILE *file = untrusted.empty() ? fopen(path.c_str(), "re") : nullptr;
    if (!untrusted.empty())
        error("%s: %s", who, untrusted.c_str());
    if (!file) {
        print_log("%s: %s: %s; the databases alone tell what is installed", who, path.c_str(), strerror(errno));
        return;
    }
    std::string list;
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, file)) >= 0) {
        std::string abbr(line, (size_t)n);
        while (!abbr.empty() && (abbr.back() == '\n' || abbr.back() == '\r'))
            abbr.pop_back();
        if (!abbr.empty() && abbr.find(';') == std::string::npos)
            list += ";" + abbr;
    }
    free(line);
    fclose(file);
    print_log("%s: %s names%s", who, path.c_str(), list.empty() ? " nothing" : list.c_str());
    env_set_string(session, kRecordedComponents, list.c_str());
}

bool rask_unrecord_component(session_t *session, const component_t *component, std::string *why)
{
    const char *who = "rask_unrecord_component";
    bool listed = false;
    std::string before = env_string(session, kRecordedComponents, &listed);
    std::string dir = env_string(session, "RASK_INSTALL_DIR");
    if (!listed || !component->abbr || !*component->abbr || dir.empty() ||
        !exists((dir + "/uninstall/uninstall.ini").c_str()))
        return true;
    std::string list, text;
    bool named = false;
    for (size_t at = 0, end; at < before.size(); at = end + 1) {
        end = before.find(';', at);
        if (end == std::string::npos)
            end = before.size();
        std::string abbr = before.substr(at, end - at);
        if (abbr.empty())
            continue;
        if (abbr == component->abbr) {
            named = true;
            continue;
        }
        list += ";" + abbr;
        text += abbr + "\n";
    }
    if (!named)
        return true;
    std::string path = dir + kComponentsFile, cause;
    if (records_replace(path, text, &cause) != 0) {
        error("%s: can not write %s: %s", who, path.c_str(), cause.c_str());
        *why = "the install record " + path + " cannot be written: " + cause;
        return false;
    }
    print_log("%s: %s names%s", who, path.c_str(), list.empty() ? " nothing" : list.c_str());
    env_set_string(session, kRecordedComponents, list.c_str());
    return true;
}

std::string rask_record_components(session_t *session, product_t *products, bool last_loop,
                                   rask_records_made *made)
{
    const char *who = "rask_record_components";
    std::vector<component_t *> items;
    FOR_PRODUCTS (p, products) {
        if (!p->components.next)
            items.push_back(reinterpret_cast<component_t *>(p));
        FOR_COMPONENTS (c, p)
            items.push_back(c);
    }
    bool listed = false;
    std::string before = env_string(session, kRecordedComponents, &listed) + ";";
    /* what a database holds now, after the loop */
    const std::unordered_set<const component_t *> held = product_components_in_database(session, items);
    std::string list, text;
    for (component_t *c : items) {
        if (!c->abbr || !*c->abbr)
            continue;
        bool was = listed && before.find(";" + std::string(c->abbr) + ";") != std::string::npos;
        if (!held.count(c) && !(was && selection_stays(session, c)))
            continue;
        list += ";" + std::string(c->abbr);
        text += std::string(c->abbr) + "\n";
    }
    std::string dir = env_string(session, "RASK_INSTALL_DIR");
    /* records are written by an install; the list only goes beside them */
    if (!dir.empty() && exists((dir + "/uninstall/uninstall.ini").c_str())) {
        std::string path = dir + kComponentsFile, cause;
        if (records_replace(path, text, &cause) != 0) {
            error("%s: can not write %s: %s", who, path.c_str(), cause.c_str());
            if (made)
                not_written(made, path, cause);
        } else
            print_log("%s: %s names%s", who, path.c_str(), list.empty() ? " nothing" : list.c_str());
        env_set_string(session, kRecordedComponents, list.c_str());
    }
    if (!last_loop)
        return "";
    /* the suite as the run leaves it: nothing installed without what it
       needs */
    std::string broken;
    for (component_t *c : items) {
        if (!held.count(c))
            continue;
        FOR_BLOCKS (b, c) {
            bool met = false;
            std::string needs;
            FOR_ALTERNATIVES (a, b) {
                if (!a->component)
                    continue;
                met = met || held.count(a->component);
                needs += (needs.empty() ? "" : " or ") + std::string(product_text(a->component->name));
            }
            if (!met && !needs.empty())
                broken += (broken.empty() ? "" : "; ") + std::string(product_text(c->name)) + " needs " + needs;
        }
    }
    if (!broken.empty())
        print_log("%s: installed without what it needs: %s", who, broken.c_str());
    return broken;
}
