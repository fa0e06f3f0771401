/* The non-RPM database: its place, reading it into the session's list,
   lookups, and rewrites that never leave it half-written. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include "configuration.h"
#include "env.h"
#include "file.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "rask.h"
#include "rpm_provider.h"
#include "startup.h"
#include "utils.h"

namespace {

const char *const kDbName = "korva_mvb_products.db";
/* the refusal of a database whose records are damaged, for the run */
const char *const kDbRefused = "NONRPM_DB_REFUSED";

void free_item(nonrpm_item_t *item)
{
    free(item->name);
    free(item->file);
    free(item->dir);
    free(item->description);
    free(item->list);
    memset(item, 0, sizeof *item);
}

std::string strip_newline(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool item_fields_set(const nonrpm_item_t &item)
{
    return item.name && item.file && item.dir && item.list;
}

nonrpm_record record_of(const nonrpm_item_t &item)
{
    return nonrpm_record{item.name, item.file, item.dir, item.list};
}

bool set_text(char **field, const std::string &value)
{
    char *copy = strdup(value.c_str());
    if (!copy)
        return false;
    free(*field);
    *field = copy;
    return true;
}

} // namespace

bool nonrpm_read_file(const std::string &path, std::string &out)
{
    /* bytes, not a C text: a NUL in the file never cuts what follows it */
    // trust: database files in the folder hold_db checked, the database file too
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, (size_t)n);
    }
    close(fd);
    out.swap(text);
    return true;
}

/* ---- lines ------------------------------------------------------------- */

nonrpm_line nonrpm_parse_line(const std::string &line, nonrpm_record *record)
{
    size_t lt = line.find('<');
    if (lt == std::string::npos)
        return line.find_first_not_of(" \t\r") == std::string::npos ? nonrpm_line::ignored : nonrpm_line::invalid;
    std::string rest = line.substr(lt + 1);
    if (rest.empty() || rest[0] == '#')
        return nonrpm_line::ignored;
    /* the closing ":>" goes with the last ':' */
    size_t last = rest.rfind(':');
    if (last == std::string::npos || last == 0)
        return nonrpm_line::invalid;
    std::string body = rest.substr(1, last - 1);
    std::string fields[3];
    for (int i = 2; i >= 0; --i) {
        size_t colon = body.rfind(':');
        if (colon == std::string::npos)
            return nonrpm_line::invalid;
        fields[i] = body.substr(colon + 1);
        body.erase(colon);
    }
    record->name = body;
    record->file = fields[0];
    record->dir = fields[1];
    record->list = fields[2];
    return nonrpm_line::record;
}

std::string nonrpm_format_line(const nonrpm_record &r)
{
    return "<:" + r.name + ":" + r.file + ":" + r.dir + ":" + r.list + ":>\n";
}

bool nonrpm_field_is_valid(const std::string &value)
{
    return value.find_first_of(":\n\r") == std::string::npos;
}

/* ---- place ------------------------------------------------------------- */

namespace {

enum class db_dir_from { option, answers, fallback };

/* The database folder by the one rule: the option, the answer file's
   value, else the default for the user. A value given is taken by its
   real name, the first time it is asked for, and kept so: one folder has
   one name in the records, whatever the working folder or a link. */
std::string choose_db_dir(session_t *session, db_dir_from *from)
{
    /* an empty value would put the database in the root folder */
    const char *key = "nonrpm_db_dir";
    std::string dir = env_string(session, key);
    *from = db_dir_from::option;
    if (dir.empty()) {
        key = "NONRPM_DB_DIR";
        dir = env_string(session, key);
        *from = db_dir_from::answers;
    }
    if (dir.empty()) {
        *from = db_dir_from::fallback;
        return nonrpm_default_db_dir(session);
    }
    /* as root through links of root's only: a folder refused keeps the
       name given, which hold_db then refuses */
    std::string real;
    utils_root_distrusts(dir, &real);
    if (real != dir) {
        print_log("nonrpm_get_db_dir: the non-RPM database folder %s is %s", dir.c_str(), real.c_str());
        env_set_string(session, key, real.c_str());
    }
    return real;
}

} // namespace

std::string nonrpm_default_db_dir(session_t *session)
{
    if (user_is_root(session))
        return "/opt/korva";
    /* without a home, the folder would be /korva: none is the user's */
    const char *home = getenv("HOME");
    if (!home || !*home)
        return "";
    return utils_resolved_path(home) + "/korva";
}

std::string nonrpm_db_dir_quiet(session_t *session)
{
    db_dir_from from;
    return choose_db_dir(session, &from);
}

namespace {

/* The package files whose records this run set aside whole, by database
   folder (one run a process holds a database, as its clean-up of dead
   runs is once a process): a repair was sent to mend them, so they count
   as installed, are installed again and stay named in the install
   records. */
std::unordered_map<std::string, std::unordered_set<std::string>> &set_aside_packages()
{
    static std::unordered_map<std::string, std::unordered_set<std::string>> packages;
    return packages;
}

/* Notes the record's package as set aside: the line's package file and
   the one its notes name (an edited line names another). */
void note_set_aside(const std::string &dir, const std::string &file, const std::string &list)
{
    std::unordered_set<std::string> &files = set_aside_packages()[dir];
    if (!file.empty())
        files.insert(file);
    nonrpm_notes notes;
    if (!list.empty() && nonrpm_read_notes(list, &notes) && !notes.line_file.empty())
        files.insert(notes.line_file);
}

bool set_aside_by_this_run(session_t *session, const char *file)
{
    if (set_aside_packages().empty())
        return false;
    auto found = set_aside_packages().find(nonrpm_db_dir_quiet(session));
    return found != set_aside_packages().end() && found->second.count(file);
}

/* Drops the lines of the database that cannot be read. */
bool drop_unreadable(std::vector<std::string> &lines, void *)
{
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        nonrpm_record r;
        if (nonrpm_parse_line(line, &r) != nonrpm_line::invalid)
            kept.push_back(line);
    }
    bool changed = kept.size() != lines.size();
    lines.swap(kept);
    return changed;
}

/* Every record of the database checks itself once the run holds it: a
   line that cannot be read, a file list that is not the one its notes name,
   or the list of an installed package whose line is lost. Any run but a
   repair is refused (status 2) before it changes anything, naming each and
   the way out; a repair, which installs the suite's components again, sets
   what it cannot use aside (kept beside the database, said) and goes on. */
void check_records(session_t *session, const std::string &dir, const std::string &db)
{
    std::string text;
    if (!nonrpm_read_file(db, text) && errno != ENOENT)
        return;
    std::vector<nonrpm_damage> damage = nonrpm_damaged_records(dir, db, rpm_split(text, '\n'));
    if (damage.empty())
        return;
    std::string told;
    for (const nonrpm_damage &d : damage)
        told += (told.empty() ? "" : "; ") + d.text;
    if (get_rask_mode(session) != 3) {
        /* the run decides how it ends (a graphical one on its finish
           page); until then nothing of this database is changed */
        std::string line = "Error: the non-RPM database " + db + " holds damaged records (" + told +
                           "); nothing is removed or installed: repair the suite with --RASK_MODE=repair, which sets them aside "
                           "and installs its components again, then run this again";
        error("nonrpm_get_db_dir: %s", line.c_str());
        env_set_string(session, kDbRefused, line.c_str());
        return;
    }
    auto say = [](const std::string &line) {
        print_log("nonrpm_get_db_dir: %s", line.c_str());
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    };
    std::string aside;
    for (const nonrpm_damage &d : damage) {
        if (d.kind == nonrpm_damage::mismatch) {
            /* never removed by its list, nor replaced from it: nothing
               proves what it names is the package's */
            if (nonrpm_set_aside(session, d.record, d.line, d.text) != 0)
                startup_abandon_run(session, 2, ("Error: " + d.text + "; it cannot be set aside in " + db +
                                                 ".damaged: " + strerror(errno) +
                                                 "; make the database folder writable, then repair again")
                                                    .c_str());
        } else if (d.kind == nonrpm_damage::lost_line) {
            /* the list and its notes stay, under names no record takes;
               its package (an unreadable line's too) is installed again */
            note_set_aside(dir, "", d.list);
            for (const std::string &from : {d.list, nonrpm_notes_path(d.list)})
                utils_file_rename(from, from + ".lost", 0);
            say(d.text + "; the repair keeps it as " + d.list + ".lost and installs the suite's components again");
        } else {
            aside += d.line + "\n";
        }
    }
    if (aside.empty())
        return;
    /* kept before they leave the database */
    std::string kept = db + ".damaged", old;
    nonrpm_read_file(kept, old);
    old += aside;
    if (file_replace(kept.c_str(), old.data(), old.size(), 0600) != 0 ||
        nonrpm_rewrite_db(session, "nonrpm_get_db_dir", drop_unreadable, nullptr) != 0)
        startup_abandon_run(session, 2, ("Error: the lines of " + db + " that cannot be read cannot be set aside in " +
                                         kept + ": " + strerror(errno)).c_str());
    say("the lines of " + db + " that cannot be read are kept in " + kept +
        "; the repair installs the suite's components again");
}

/* The way out of a database folder the run cannot use. A fresh install
   may take another folder; a suite whose install records name this one,
   and every modify, repair or uninstall, goes through no other (a folder
   given on the command line is refused there): the folder must be mended,
   or the run given the rights it needs. */
std::string db_way_out(session_t *session, const std::string &dir)
{
    std::string recorded = env_string(session, "UNINSTALL_INI_NONRPM_DB_DIR");
    bool named = env_string(session, "UNINSTALL_INI_INSTALL_MODE") == "NONRPM" &&
                 utils_same_folder(recorded.empty() ? nonrpm_default_db_dir(session) : recorded, dir);
    if (!named && get_rask_mode(session) == 0)
        return "; give the installer a folder of its own with --NONRPM_DB_DIR";
    return "; the suite is changed only through the database folder its install used, so mend that (or run the "
           "installer as the user who installed the suite), and run it again";
}

/* Root reads the records only where no other user could have written
   them: a database folder or file another user could change refuses the
   run, whatever reads it. */
void trust_db(session_t *session, const std::string &dir)
{
    /* root's runs remove and run what the records list, on either route
       (the coexistence step removes what the database lists): records
       that another user could forge are refused before anything is read
       (a folder that cannot be used at all is told where it is written) */
    std::string problem;
    bool usable = geteuid() != 0 || utils_private_folder_usable(dir.c_str(), 0, &problem);
    if (!usable && errno == EPERM) {
        std::string line =
            "Error: the non-RPM database folder " + dir + " cannot be used: " + problem + db_way_out(session, dir);
        startup_abandon_run(session, 2, line.c_str());
    }
    /* the database lists what root removes and runs: the file itself too
       (in a folder that cannot be used at all, nothing is read) */
    std::string untrusted = usable ? utils_untrusted_by_root("the non-RPM database", dir + "/" + kDbName) : "";
    if (!untrusted.empty())
        startup_abandon_run(session, 2, ("Error: " + untrusted).c_str());
}

/* A run on the non-RPM route holds its database from its first look at it
   to its end, so that two runs never decide and install the same
   components side by side. A run that finds it taken waits, saying so; a
   silent run, which nobody watches, ends instead. Where the run cannot
   take the lock (a database folder it may not write to), it stops before
   any change, naming the folder. */
void hold_db(session_t *session, const std::string &dir)
{
    if (!rask_route_is_nonrpm(session))
        return;
    /* an uninstall finds nothing where no database folder is, and makes
       none */
    struct stat st;
    if (get_rask_mode(session) == 1 && lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        print_log("nonrpm_get_db_dir: %s does not exist: nothing is recorded there", dir.c_str());
        return;
    }
    std::string lock = std::string(kDbName) + ".lock";
    std::string db = dir + "/" + kDbName;
    std::string why;
    if (!startup_hold_run_lock(session, dir, lock, "the non-RPM database " + db, true, &why)) {
        /* a run without the lock could change records that another run
           decides on at the same time: nothing is changed */
        std::string line =
            "Error: the non-RPM database folder " + dir + " cannot be locked: " + why + db_way_out(session, dir);
        startup_abandon_run(session, 2, line.c_str());
    }
    /* once a run holds the database, no other one writes what its records
       name: what a stopped run left half-written can go */
    static std::unordered_set<std::string> cleared;
    std::string text;
    /* a database that cannot be read names no list that could be told
       from a stray one */
    if (!cleared.insert(dir).second || (!nonrpm_read_file(db, text) && errno != ENOENT))
        return;
    std::vector<nonrpm_record> records;
    for (const std::string &line : rpm_split(text, '\n')) {
        nonrpm_record r;
        if (nonrpm_parse_line(line, &r) == nonrpm_line::record)
            records.push_back(r);
    }
    /* what dead runs left goes first; a list of an installed package that
       no line names is no leftover, and is told as damage */
    std::string uncleared = nonrpm_clear_unfinished(session, dir, text, records);
    if (!uncleared.empty())
        startup_abandon_run(session, 2, ("Error: " + uncleared).c_str());
    check_records(session, dir, db);
}

} // namespace

std::string nonrpm_db_refusal(session_t *session)
{
    return session ? env_string(session, kDbRefused) : "";
}

char *nonrpm_get_db_dir(session_t *session)
{
    if (!session) {
        error("nonrpm_get_db_dir: session is null");
        return nullptr;
    }
    db_dir_from from;
    std::string dir = choose_db_dir(session, &from);
    if (dir.empty())
        startup_abandon_run(session, 2,
                            "Error: HOME is not set, so the non-RPM database has no folder of this user's; "
                            "give one with --NONRPM_DB_DIR");
    if (from == db_dir_from::option) {
        env_set_string(session, "NONRPM_DB_DIR", dir.c_str());
        print_log("nonrpm_get_db_dir: non-default NONRPM DB dir specified in cmdline: %s", dir.c_str());
    } else if (from == db_dir_from::answers) {
        print_log("nonrpm_get_db_dir: non-default NONRPM DB dir specified in silent config: %s", dir.c_str());
    }
    trust_db(session, dir);
    return strdup(dir.c_str());
}

void nonrpm_hold_db(session_t *session)
{
    char *dir = nonrpm_get_db_dir(session);
    if (dir)
        hold_db(session, dir);
    free(dir);
}

bool nonrpm_db_holds_below(session_t *session, const std::vector<std::string> &files, const std::string &dir)
{
    const std::string db = nonrpm_db_dir_quiet(session) + "/" + kDbName;
    std::string text;
    if (dir.empty() || !utils_untrusted_by_root("the non-RPM database", db).empty() || !nonrpm_read_file(db, text))
        return false;
    const std::string real = utils_resolved_path(dir);
    for (const std::string &line : rpm_split(text, '\n')) {
        nonrpm_record r;
        if (nonrpm_parse_line(line, &r) != nonrpm_line::record ||
            std::find(files.begin(), files.end(), r.file) == files.end())
            continue;
        const std::string at = utils_resolved_path(r.dir);
        if (at == real || at.compare(0, real.size() + 1, real + "/") == 0)
            return true;
    }
    return false;
}

char *nonrpm_get_db_path(session_t *session)
{
    char *dir = nonrpm_get_db_dir(session);
    if (!dir) {
        error("nonrpm_get_db_path: db_dir is null");
        return nullptr;
    }
    char *path = get_string("%s/%s", dir, kDbName);
    free(dir);
    return path;
}

namespace {

/* The whole database as bytes, with the lines and errors of the content
   reader; false when it cannot be read. */
bool read_db(session_t *session, std::string &text)
{
    char *path = nonrpm_get_db_path(session);
    if (!path) {
        error("nonrpm_get_db_content: path to the db is null");
        return false;
    }
    print_log("nonrpm_get_db_content: try to open file %s", path);
    if (!nonrpm_read_file(path, text)) {
        error("nonrpm_get_db_content: can not open %s", path);
        free(path);
        return false;
    }
    free(path);
    print_log("nonrpm_get_db_content: db content '%s'", text.c_str());
    return true;
}

} // namespace

char *nonrpm_get_db_content(session_t *session)
{
    std::string text;
    if (!read_db(session, text))
        return nullptr;
    char *out = static_cast<char *>(malloc(text.size() + 1));
    if (!out) {
        error("nonrpm_get_db_content: malloc failed");
        return nullptr;
    }
    memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return out;
}

char *nonrpm_get_product_name(const char *file, const char *dir)
{
    if (!file || !dir)
        return nullptr;
    std::string text;
    if (!nonrpm_read_file(std::string(dir) + "/.scripts/SUMMARY." + file, text))
        return nullptr;
    return strdup(strip_newline(text).c_str());
}

/* ---- the session's list ------------------------------------------------- */

void nonrpm_free_list(session_t *session)
{
    if (!session)
        return;
    if (session->nonrpm.p) {
        for (int i = 0; i <= session->nonrpm.num; ++i)
            free_item(&session->nonrpm.p[i]);
        free(session->nonrpm.p);
    }
    delete static_cast<rpm_item_table *>(session->nonrpm.index);
    session->nonrpm.p = nullptr;
    session->nonrpm.num = -1;
    session->nonrpm.index = nullptr;
}

int nonrpm_get_list(session_t *session)
{
    if (!session) {
        error("nonrpm_get_list: session is null");
        return -1;
    }
    if (!rpm_item_table::fresh(session->nonrpm, [session] { nonrpm_free_list(session); })) {
        error("nonrpm_get_list: session->nonrpm.p calloc failure");
        return -1;
    }

    std::string content;
    if (!read_db(session, content)) {
        error("nonrpm_get_list: db content is null");
        return -1;
    }
    std::vector<std::string> lines = rpm_split(content, '\n');
    /* the line written last becomes item 0 */
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        nonrpm_record r;
        nonrpm_line kind = nonrpm_parse_line(*it, &r);
        if (kind == nonrpm_line::ignored) {
            print_log("nonrpm_get_list: line is garbage");
            continue;
        }
        print_log("nonrpm_get_list: parse line %s", it->c_str());
        if (kind == nonrpm_line::invalid) {
            /* one damaged line never hides the records written before it */
            error("nonrpm_get_list: line is not valid entry");
            continue;
        }
        if (!rpm_item_table::reserve(session->nonrpm)) {
            error("nonrpm_get_list: session->nonrpm.p calloc failure");
            return -1;
        }
        nonrpm_item_t *item = &session->nonrpm.p[session->nonrpm.num + 1];
        memset(item, 0, sizeof *item);
        char *description = nonrpm_get_product_name(r.file.c_str(), r.dir.c_str());
        if (!description)
            description = nonrpm_get_product_name(r.name.c_str(), r.dir.c_str());
        item->coex.show = 1;
        item->coex.status = 1;
        item->coex.group = -1;
        item->coex.num = -1;
        if (!description) {
            print_log("nonrpm_get_list: can't fetch description for %s (probably removed), hiding this entry",
                      r.name.c_str());
            description = strdup(r.name.c_str());
            item->coex.show = 2;
            item->coex.status = 2;
        }
        item->description = description;
        if (!description || !set_text(&item->name, r.name) || !set_text(&item->file, r.file) ||
            !set_text(&item->dir, r.dir) || !set_text(&item->list, r.list)) {
            free_item(item);
            error("nonrpm_get_list: session->nonrpm.p calloc failure");
            return -1;
        }
        session->nonrpm.num++;
        print_log("nonrpm_get_list: add entry\n%s!%s!%s!%s!%s", item->name, item->description, item->file,
                  item->dir, item->list);
        print_log("nonrpm_get_list: done with this entry");
    }
    return 0;
}

nonrpm_item_t *get_nonrpm_item_by_name(session_t *session, const char *name)
{
    print_log("get_nonrpm_item_by_name: started");
    if (!session) {
        print_log("get_nonrpm_item_by_name: session is NULL");
        return nullptr;
    }
    if (!name) {
        print_log("get_nonrpm_item_by_name: rpm_name is NULL");
        return nullptr;
    }
    nonrpm_item_t *item = rpm_item_table::find(session->nonrpm, name, [](nonrpm_item_t &i, std::string *text) {
        if (!i.file)
            return false;
        *text = i.file;
        return true;
    });
    if (item) {
        print_log("get_nonrpm_item_by_name: nonrpm with name '%s' found.", name);
        return item;
    }
    print_log("get_nonrpm_item_by_name: finished");
    return nullptr;
}

namespace {

int counts_by_records(session_t *session, const char *file)
{
    nonrpm_item_t *item = get_nonrpm_item_by_name(session, file);
    if (!item)
        return 0;
    /* an uninstall and a repair act on every record as it is */
    int mode = get_rask_mode(session);
    if (mode == 1 || mode == 3 || !item->list || !item->dir)
        return 1;
    /* installed is one finished record of the package in its folder; any
       other records of it (a stopped run's install, removal or
       replacement) are put in place again by an install or a modify that
       chooses it, and removed by a modify that does not (so a modify sees
       them as there, 2) */
    int records = 0;
    bool finished = true;
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &other = session->nonrpm.p[i];
        if (other.coex.status == -1 || !other.file || !other.dir || !other.list || strcmp(other.file, file) != 0 ||
            !utils_same_folder(item->dir, other.dir))
            continue;
        ++records;
        nonrpm_notes notes;
        finished = finished && !(nonrpm_read_notes(other.list, &notes) && !notes.unfinished.empty());
    }
    if (records == 1 && finished)
        return 1;
    return mode == 2 ? 2 : 0;
}

} // namespace

bool nonrpm_set_aside_unheld(session_t *session, const char *file)
{
    if (!session || !file || !set_aside_by_this_run(session, file))
        return false;
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &item = session->nonrpm.p[i];
        if (item.coex.status != -1 && item.file && strcmp(item.file, file) == 0)
            return false;
    }
    return true;
}

int nonrpm_counts_as_installed(session_t *session, const char *file)
{
    int counted = counts_by_records(session, file);
    /* a package whose record this run set aside (no line holds it now) is
       what the repair was sent to mend: it is installed again, and the
       install records keep naming it should that fail */
    if (counted == 0 && nonrpm_set_aside_unheld(session, file)) {
        print_log("nonrpm_counts_as_installed: %s counts as installed: this run set its record aside", file);
        return 1;
    }
    return counted;
}

/* ---- rewrites ----------------------------------------------------------- */

int nonrpm_rewrite_db(session_t *session, const char *who,
                      bool (*edit)(std::vector<std::string> &lines, void *context), void *context)
{
    /* the run that writes holds the database */
    nonrpm_hold_db(session);
    char *dir = nonrpm_get_db_dir(session);
    if (!dir) {
        error("nonrpm_get_db_path: db_dir is null");
        error("%s: db path is null", who);
        return -1;
    }
    std::string folder = dir;
    std::string path = folder + "/" + kDbName;
    free(dir);
    if (std::string refused = nonrpm_db_refusal(session); !refused.empty()) {
        error("%s: %s is not changed: %s", who, path.c_str(), refused.c_str());
        errno = EUCLEAN;
        return -1;
    }
    int dirfd = file_root_open(folder.c_str(), FILE_SAFE_PARENTS, 0755);
    if (dirfd < 0) {
        error("%s: can not open %s: %s", who, path.c_str(), strerror(errno));
        return -1;
    }
    /* one rewrite at a time: another run's line is never lost between our
       read and our rename */
    while (flock(dirfd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    mode_t mode = 0644;
    struct stat st;
    if (fstatat(dirfd, kDbName, &st, 0) == 0)
        mode = st.st_mode & 07777;
    if (!nonrpm_read_file(path, text) && errno != ENOENT) {
        error("%s: can not open %s: %s", who, path.c_str(), strerror(errno));
        close(dirfd);
        return -1;
    }
    std::vector<std::string> lines = rpm_split(text, '\n');
    int rc = 0;
    if (edit(lines, context)) {
        std::string out;
        for (const std::string &line : lines) {
            out += line;
            out += '\n';
        }
        file_safe_writer w;
        if (w.open(dirfd, kDbName, FILE_SAFE_DURABLE, 0755) != 0 || w.write(out.data(), out.size()) != 0 ||
            w.commit(mode) != 0) {
            error("%s: can not open %s: %s", who, path.c_str(), strerror(errno));
            rc = -1;
        }
    }
    close(dirfd);
    return rc;
}

namespace {

bool append_line(std::vector<std::string> &lines, void *context)
{
    std::string line = nonrpm_format_line(*static_cast<const nonrpm_record *>(context));
    line.pop_back();
    lines.push_back(line);
    return true;
}

} // namespace

int nonrpm_append_record(session_t *session, const nonrpm_record &record)
{
    if (nonrpm_write_record_line(session, record, true) != 0)
        return -1;
    nonrpm_items_follow(session, record);
    return 0;
}

void nonrpm_items_follow(session_t *session, const nonrpm_record &record)
{
    /* the items already listed for this file now stand for the new install */
    if (session->nonrpm.p)
        for (int i = 0; i <= session->nonrpm.num; ++i) {
            nonrpm_item_t *item = &session->nonrpm.p[i];
            if (!item->file || record.file != item->file)
                continue;
            set_text(&item->name, record.name);
            set_text(&item->dir, record.dir);
            set_text(&item->list, record.list);
            item->coex.status = 2;
        }
}

int nonrpm_write_item_to_db(session_t *session, nonrpm_item_t *item)
{
    if (!session) {
        error("nonrpm_delete_entry: session is null");
        return -1;
    }
    if (!item || !item_fields_set(*item)) {
        error("nonrpm_write_item_to_db: item is null");
        return -1;
    }
    nonrpm_record r = record_of(*item);
    if (!nonrpm_field_is_valid(r.name) || !nonrpm_field_is_valid(r.file) || !nonrpm_field_is_valid(r.dir) ||
        !nonrpm_field_is_valid(r.list)) {
        error("nonrpm_write_item_to_db: a field of %s holds ':' or a line break", r.file.c_str());
        return -1;
    }
    return nonrpm_append_record(session, r);
}

namespace {

bool replace_with_list(std::vector<std::string> &lines, void *context)
{
    auto *session = static_cast<session_t *>(context);
    /* lines that are no record are not the list's to drop: kept as they are */
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        nonrpm_record r;
        if (nonrpm_parse_line(line, &r) != nonrpm_line::record)
            kept.push_back(line);
    }
    lines.swap(kept);
    /* file order: the last item was read from the first line */
    for (int i = session->nonrpm.num; i >= 0; --i) {
        const nonrpm_item_t &item = session->nonrpm.p[i];
        if (!item_fields_set(item))
            continue;
        std::string line = nonrpm_format_line(record_of(item));
        line.pop_back();
        lines.push_back(line);
    }
    return true;
}

struct delete_context {
    std::string file;
    std::string dir;  /* "": every record of the file */
    std::string list; /* "": whatever its file list */
};

bool drop_file_lines(std::vector<std::string> &lines, void *context)
{
    auto *c = static_cast<delete_context *>(context);
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        nonrpm_record r;
        nonrpm_line kind = nonrpm_parse_line(line, &r);
        if (kind == nonrpm_line::record && r.file == c->file && (c->dir.empty() || r.dir == c->dir) &&
            (c->list.empty() || r.list == c->list))
            continue;
        if (kind == nonrpm_line::record)
            print_log("nonrpm_delete_entry: write entry %s ", r.file.c_str());
        kept.push_back(line);
    }
    lines.swap(kept);
    return true;
}

} // namespace

int nonrpm_write_db(session_t *session)
{
    if (!session) {
        error("nonrpm_delete_entry: session is null");
        return -1;
    }
    if (!session->nonrpm.p)
        session->nonrpm.num = -1;
    return nonrpm_rewrite_db(session, "nonrpm_write_db", replace_with_list, session);
}

int nonrpm_delete_entry(session_t *session, const char *file)
{
    if (!session) {
        error("nonrpm_delete_entry: session is null");
        return -1;
    }
    if (!file) {
        error("nonrpm_delete_entry: file is null");
        return -1;
    }
    print_log("nonrpm_delete_entry: delete %s ", file);
    if (session->nonrpm.p)
        for (int i = 0; i <= session->nonrpm.num; ++i) {
            nonrpm_item_t *item = &session->nonrpm.p[i];
            if (item->file && strcmp(item->file, file) == 0)
                item->coex.status = -1;
        }
    delete_context c{file, "", ""};
    return nonrpm_rewrite_db(session, "nonrpm_delete_entry", drop_file_lines, &c);
}

int nonrpm_forget_record(session_t *session, const nonrpm_record &record)
{
    if (session->nonrpm.p)
        for (int i = 0; i <= session->nonrpm.num; ++i) {
            nonrpm_item_t *item = &session->nonrpm.p[i];
            if (item->file && item->dir && record.file == item->file && record.dir == item->dir)
                item->coex.status = -1;
        }
    print_log("nonrpm_delete_entry: delete %s in %s", record.file.c_str(), record.dir.c_str());
    delete_context c{record.file, record.dir, ""};
    return nonrpm_rewrite_db(session, "nonrpm_delete_entry", drop_file_lines, &c);
}

int nonrpm_write_record_line(session_t *session, const nonrpm_record &record, bool add)
{
    if (add) {
        nonrpm_record copy = record;
        return nonrpm_rewrite_db(session, "nonrpm_write_db", append_line, &copy);
    }
    print_log("nonrpm_delete_entry: delete %s in %s (%s)", record.file.c_str(), record.dir.c_str(),
              record.list.c_str());
    delete_context c{record.file, record.dir, record.list};
    return nonrpm_rewrite_db(session, "nonrpm_delete_entry", drop_file_lines, &c);
}

namespace {

/* The lines a set-aside takes out: the damaged one, and every other that
   names the same list, which goes aside with it. */
struct lines_aside {
    std::string line, list;
    bool takes(const std::string &text) const
    {
        nonrpm_record r;
        return text == line ||
               (!list.empty() && nonrpm_parse_line(text, &r) == nonrpm_line::record && r.list == list);
    }
};

bool drop_lines_aside(std::vector<std::string> &lines, void *context)
{
    const lines_aside &aside = *static_cast<lines_aside *>(context);
    size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const std::string &l) { return aside.takes(l); }),
                lines.end());
    return lines.size() != before;
}

} // namespace

int nonrpm_set_aside(session_t *session, const nonrpm_record &r, const std::string &line, const std::string &why)
{
    char *dir_raw = nonrpm_get_db_dir(session);
    std::string dir = dir_raw ? dir_raw : "";
    free(dir_raw);
    if (dir.empty())
        return -1;
    const std::string db = dir + "/" + kDbName, kept = db + ".damaged";
    lines_aside drop{line, r.list};
    if (drop.line.empty()) {
        drop.line = nonrpm_format_line(r);
        drop.line.pop_back();
    }
    /* kept before they leave the database, all in one rewrite: a run
       stopped once the list went aside leaves no line naming it */
    std::string old, text, taken;
    nonrpm_read_file(kept, old);
    if (!nonrpm_read_file(db, text) && errno != ENOENT)
        return -1;
    for (const std::string &l : rpm_split(text, '\n'))
        if (!l.empty() && drop.takes(l))
            taken += l + "\n";
    /* (a line that a set-aside of the same list took before is kept
       already: nothing is kept twice) */
    old += taken;
    if ((!taken.empty() && file_replace(kept.c_str(), old.data(), old.size(), 0600) != 0) ||
        nonrpm_rewrite_db(session, "nonrpm_set_aside", drop_lines_aside, &drop) != 0)
        return -1;
    /* its notes are read before they are renamed */
    note_set_aside(dir, r.file, r.list);
    if (session->nonrpm.p)
        for (int i = 0; i <= session->nonrpm.num; ++i)
            if (session->nonrpm.p[i].list && r.list == session->nonrpm.p[i].list)
                session->nonrpm.p[i].coex.status = -1;
    /* the list and what is beside it, only in the database folder this
       run holds, reached through its descriptor */
    size_t slash = r.list.rfind('/');
    std::string folder = slash == std::string::npos ? "" : r.list.substr(0, slash ? slash : 1);
    std::string leaf = slash == std::string::npos ? "" : r.list.substr(slash + 1);
    bool renamed = false;
    if (!leaf.empty() && (folder == dir || utils_same_folder(folder, dir))) {
        file_fd_guard root(file_root_open(dir.c_str(), 0, 0));
        for (const char *suffix : {"", ".notes", ".placed", ".scripts", ".part"}) {
            std::string from = leaf + suffix;
            // trust: a record's files renamed in the held database folder, by its descriptor
            if (root.get() >= 0 && renameat(root.get(), from.c_str(), root.get(), (from + ".damaged").c_str()) == 0 &&
                !*suffix)
                renamed = true;
        }
    }
    std::string told = why + "; the repair sets it aside whole (its line kept in " + kept +
                       (renamed ? ", its file list as " + r.list + ".damaged" : std::string()) +
                       "), removes nothing it alone names, and installs " + (r.name.empty() ? r.file : r.name) +
                       " again";
    print_log("nonrpm_set_aside: %s", told.c_str());
    fprintf(stderr, "%s\n", told.c_str());
    fflush(stderr);
    return 0;
}
