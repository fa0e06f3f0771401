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
#include <map>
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
#include "product.h"
#include "rask.h"
#include "rask_install.h"
#include "rpm_provider.h"
#include "seq.h"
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

namespace {

/* The run whose records these are: the session of the last run that named
   the database (nonrpm_get_db_dir), for a read that fails to stop. */
session_t *g_records_run = nullptr;
/* How many databases the run has taken, and how many it had when the
   session's list was read: a list read before the run took its database
   is read again (nonrpm_list_stale). */
int g_holds = 0, g_list_holds = -1;

} // namespace

void nonrpm_stop_unreadable(const std::string &path, int err)
{
    std::string line = "the non-RPM record " + nonrpm_quoted_line(path) + " cannot be read: " + strerror(err) +
                       "; a record that cannot be read is never taken for none, so the run stops here: mend the "
                       "cause and run the installer again";
    error("nonrpm_read_record: %s", line.c_str());
    if (g_records_run)
        startup_abandon_run(g_records_run, 2, ("Error: " + line).c_str());
}

bool nonrpm_read_record(const std::string &path, std::string &out)
{
    if (nonrpm_read_file(path, out))
        return true;
    int err = errno;
    out.clear();
    if (err != ENOENT && err != ENOTDIR)
        nonrpm_stop_unreadable(path, err);
    errno = err;
    return false;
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
    /* the closing ":>" goes with the last ':'; a line without it was cut */
    size_t last = rest.rfind(':');
    if (last == std::string::npos || last == 0 || rest.compare(last, 2, ":>") != 0 ||
        rest.find_first_not_of(" \t\r", last + 2) != std::string::npos)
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
    /* no field holds a ':' (the writers refuse one): a line with more was
       joined or garbled, and is no record */
    if (body.find(':') != std::string::npos)
        return nonrpm_line::invalid;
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

/* What the run does with the damage of the database it holds, by its
   folder (one run a process holds a database, as its clean-up of dead runs
   is once a process). Any run but a repair is refused. A repair sets the
   damaged records of the suite's own packages aside, each in the step that
   finishes its package's new record (nonrpm_note_pending_aside): until
   then nothing of them changes, so a repair that does not get there
   changes nothing. A damaged record of a package the suite does not
   install is never its to set aside: the run is refused, naming it with
   its own way out. */
struct held_damage {
    std::vector<nonrpm_damage> found;
    bool decided = false;
    std::string decided_for; /* the install folder it was decided in */
    std::string refusal;
    /* a repair's: the damage of each package (its file '\0' its folder) */
    std::map<std::string, std::vector<nonrpm_damage>> pending;
    /* lines that cannot be read and tell no package: kept aside with the
       first new record */
    std::vector<nonrpm_damage> loose;
};

std::map<std::string, held_damage> &held_damages()
{
    static std::map<std::string, held_damage> damages;
    return damages;
}

std::string package_key(const std::string &file, const std::string &dir)
{
    return file + '\0' + dir;
}

/* The suite's own packages on this route: the package file and folder of
   each component of the products list that has no installer of its own
   (package_key); none without a products list. */
std::vector<std::pair<std::string, std::string>> own_packages(session_t *session)
{
    std::vector<std::pair<std::string, std::string>> own;
    auto *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (c->nonrpm_product_code && *c->nonrpm_product_code && !(c->installer && *c->installer) && c->owner)
                own.emplace_back(c->nonrpm_product_code,
                                 utils_resolved_path(product_expand(session, rask_component_folder(session, c))));
    return own;
}

/* The package file a file list is named after (".<file>_<ddmmyy>_<hhmmss>
   [_<n>].log"); "" when the name is not one. */
std::string list_package_file(const std::string &list)
{
    std::string leaf = list.substr(list.rfind('/') + 1);
    if (leaf.size() < 20 || leaf[0] != '.' || leaf.compare(leaf.size() - 4, 4, ".log") != 0)
        return "";
    std::string stem = leaf.substr(1, leaf.size() - 5);
    size_t last = stem.rfind('_');
    if (last != std::string::npos && stem.size() - last < 7 && stem.size() - last > 1 &&
        std::all_of(stem.begin() + (long)last + 1, stem.end(), ::isdigit))
        stem.erase(last);
    if (stem.size() < 15 || stem[stem.size() - 14] != '_' || stem[stem.size() - 7] != '_')
        return "";
    return stem.substr(0, stem.size() - 14);
}

/* The suite's package a damaged record is of (package_key), or "" when
   it is none of them (another product's, or nothing tells): as its line
   says, as its notes say where they prove themselves (a line edited), or
   as its list's name says where every path it lists is in that package's
   folder. A line that cannot be read is of the record whose list lost its
   line and whose line it is a piece of (one alone). */
std::string damage_owner(session_t *session, const std::vector<std::pair<std::string, std::string>> &own,
                         const nonrpm_damage &d, const std::vector<nonrpm_damage> &all, bool *theirs)
{
    *theirs = false;
    /* a package file of the suite's, in its component's folder or in a
       folder that holds the suite's marker (before the run knows which
       folder it works in) */
    auto owned = [&](const std::string &file, const std::string &dir) -> std::string {
        if (file.empty() || dir.empty() || dir[0] != '/')
            return "";
        for (const auto &o : own)
            if (o.first == file && utils_same_folder(o.second, dir))
                return package_key(o.first, o.second);
        for (const auto &o : own)
            if (o.first == file && product_suite_marked(session, dir))
                return package_key(o.first, utils_resolved_path(dir));
        return "";
    };
    if (d.kind == nonrpm_damage::unreadable) {
        std::string found;
        int pieces = 0;
        for (const nonrpm_damage &lost : all) {
            nonrpm_notes notes;
            if (lost.kind != nonrpm_damage::lost_line || !nonrpm_read_notes(lost.list, &notes))
                continue;
            if (nonrpm_piece_of_noted_line(d.line, notes, lost.list)) {
                ++pieces;
                found = owned(notes.line_file, notes.line_dir);
            }
        }
        /* a piece of another product's line is that product's */
        *theirs = pieces == 1 && found.empty();
        return pieces == 1 ? found : "";
    }
    /* what the notes say first, where they prove themselves: the line may
       be the part that was edited */
    nonrpm_notes notes;
    if (nonrpm_read_notes(d.list, &notes) && notes.sealed)
        if (std::string key = owned(notes.line_file, notes.line_dir); !key.empty())
            return key;
    if (d.kind == nonrpm_damage::mismatch)
        if (std::string key = owned(d.record.file, d.record.dir); !key.empty())
            return key;
    const std::string file = list_package_file(d.list);
    std::string text;
    if (file.empty() || !nonrpm_read_record(d.list, text))
        return "";
    for (const auto &o : own) {
        if (o.first != file)
            continue;
        bool inside = true;
        for (const std::string &path : rpm_split(text, '\n')) {
            std::string rel;
            inside = inside && (path.empty() || file_path_below(o.second, path, &rel));
        }
        if (inside)
            return package_key(o.first, o.second);
    }
    return "";
}

const char *const kNotSuites = " (not of this suite's packages)";
const char *const kTheirWayOut = "repair the suite that installed it with its own installer and --RASK_MODE=repair";

/* The run's answer to the damage it found, once the products list tells
   the suite's own packages: the refusal, or a repair's plan. */
void decide_damage(session_t *session, const std::string &db, held_damage &held)
{
    held.decided = true;
    held.decided_for = env_string(session, "RASK_INSTALL_DIR");
    held.refusal.clear();
    held.pending.clear();
    held.loose.clear();
    if (held.found.empty())
        return;
    const auto own = own_packages(session);
    const bool repair = get_rask_mode(session) == 3;
    std::string told, theirs;
    bool ours = false;
    for (const nonrpm_damage &d : held.found) {
        bool piece_of_theirs = false;
        std::string key = damage_owner(session, own, d, held.found, &piece_of_theirs);
        bool foreign = key.empty() && (d.kind != nonrpm_damage::unreadable || piece_of_theirs);
        told += (told.empty() ? "" : "; ") + d.text + (foreign ? kNotSuites : "");
        ours = ours || !foreign;
        if (foreign)
            theirs += (theirs.empty() ? "" : "; ") + d.text;
        else if (key.empty())
            held.loose.push_back(d);
        else
            held.pending[key].push_back(d);
    }
    if (repair) {
        for (const nonrpm_damage &d : held.found)
            print_log("nonrpm_get_db_dir: %s; the repair %s", d.text.c_str(),
                      d.by_header ? "proves it by its package as it installs it again"
                                  : "sets it aside as it installs its package again");
        /* another product's record is its own repair's to mend: this one
           goes on, leaving it and what it names as they are, and says so
           (a repair of each product then mends its own) */
        static std::unordered_set<std::string> told;
        if (!theirs.empty() && told.insert(theirs).second)
            seq_warn_run(session, "Warning: the non-RPM database " + db +
                                      " holds a damaged record that is not this suite's (" + theirs +
                                      "); the repair leaves it as it is, and removes or replaces nothing it names: " +
                                      kTheirWayOut);
        return;
    }
    held.pending.clear();
    held.loose.clear();
    /* the run decides how it ends (a graphical one on its finish page);
       until then nothing of this database is changed */
    held.refusal = "Error: the non-RPM database " + db + " holds damaged records (" + told +
                       "); nothing is removed or installed: " +
                       (ours ? "repair the suite with --RASK_MODE=repair, which sets them aside and installs its "
                               "components again"
                             : "") +
                       (ours && !theirs.empty() ? "; for the one not of this suite's packages, " : "") +
                       (theirs.empty() ? "" : kTheirWayOut) + ", then run this again";
    error("nonrpm_get_db_dir: %s", held.refusal.c_str());
}

/* Every record of the database is proven once the run holds it: a line
   that cannot be read, a record that does not prove itself, or the list
   of a record whose line is lost, is damage, which the run decides on
   (decide_damage) and which nothing here changes. */
void check_records(const std::string &dir, const std::string &db)
{
    std::string text;
    nonrpm_read_record(db, text);
    held_damage &held = held_damages()[dir];
    held = held_damage();
    held.found = nonrpm_damaged_records(dir, db, rpm_split(text, '\n'));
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
    if (!cleared.insert(dir).second)
        return;
    nonrpm_read_record(db, text);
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
    check_records(dir, db);
    /* a list read before is not what the run holds */
    ++g_holds;
}

/* The damage of the database the run holds, decided on; null when the
   run holds none. */
held_damage *held_now(session_t *session)
{
    if (!session || held_damages().empty())
        return nullptr;
    const std::string dir = nonrpm_db_dir_quiet(session);
    auto it = held_damages().find(dir);
    if (it == held_damages().end())
        return nullptr;
    /* decided again once the run knows another folder to work in */
    if (!it->second.decided || it->second.decided_for != env_string(session, "RASK_INSTALL_DIR"))
        decide_damage(session, dir + "/" + kDbName, it->second);
    return &it->second;
}

} // namespace

bool nonrpm_list_stale(session_t *session)
{
    return session && session->nonrpm.p && g_list_holds != g_holds;
}

std::string nonrpm_db_refusal(session_t *session)
{
    if (!session)
        return "";
    held_damage *held = held_now(session);
    if (!held || held->refusal.empty())
        return "";
    env_set_string(session, kDbRefused, held->refusal.c_str());
    return held->refusal;
}

std::string nonrpm_record_told(const nonrpm_record &r, const std::string &why)
{
    return "the record of " + nonrpm_quoted_line(r.name.empty() ? r.file : r.name) + " in " +
           nonrpm_quoted_line(r.dir) + (why.empty() ? "" : ": " + why);
}

bool nonrpm_line_damaged(session_t *session, const std::string &list)
{
    if (!session || held_damages().empty())
        return false;
    auto it = held_damages().find(nonrpm_db_dir_quiet(session));
    if (it == held_damages().end())
        return false;
    for (const nonrpm_damage &d : it->second.found)
        if (d.kind == nonrpm_damage::mismatch && d.list == list)
            return true;
    return false;
}

bool nonrpm_aside_pending(session_t *session, const std::string &list)
{
    held_damage *held = held_now(session);
    if (!held)
        return false;
    for (const auto &package : held->pending)
        for (const nonrpm_damage &d : package.second)
            if (d.kind != nonrpm_damage::unreadable && !d.by_header && d.list == list)
                return true;
    return false;
}

void nonrpm_note_pending_aside(session_t *session, const std::string &file, const std::string &dir,
                               nonrpm_notes *notes)
{
    held_damage *held = held_now(session);
    if (!held)
        return;
    auto add = [](std::vector<std::string> &to, const std::string &what) {
        if (std::find(to.begin(), to.end(), what) == to.end())
            to.push_back(what);
    };
    for (const auto &package : held->pending) {
        size_t zero = package.first.find('\0');
        if (package.first.compare(0, zero, file) != 0 || zero != file.size() ||
            !utils_same_folder(package.first.substr(zero + 1), dir))
            continue;
        for (const nonrpm_damage &d : package.second) {
            /* (one its package's header proves is replaced as it stands) */
            if (d.by_header)
                continue;
            if (d.kind == nonrpm_damage::unreadable)
                add(notes->sets_aside_lines, nonrpm_quoted_line(d.line));
            else
                add(notes->sets_aside, d.list);
        }
    }
    /* lines that tell no package go with whichever new record comes first */
    for (const nonrpm_damage &d : held->loose)
        add(notes->sets_aside_lines, nonrpm_quoted_line(d.line));
}

bool nonrpm_damaged_only(session_t *session, const char *file)
{
    held_damage *held = held_now(session);
    if (!held || !file)
        return false;
    bool damaged = false;
    for (const auto &package : held->pending)
        if (package.first.compare(0, package.first.find('\0'), file) == 0)
            for (const nonrpm_damage &d : package.second)
                damaged = damaged || !d.by_header;
    if (!damaged)
        return false;
    /* every record of it is one the repair sets aside */
    for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &item = session->nonrpm.p[i];
        if (item.coex.status != -1 && item.file && item.list && strcmp(item.file, file) == 0 &&
            !nonrpm_aside_pending(session, item.list))
            return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> nonrpm_aside_left_out(session_t *session,
                                                                        const std::vector<nonrpm_planned> &installs)
{
    held_damage *held = held_now(session);
    std::vector<std::pair<std::string, std::string>> left;
    if (!held)
        return left;
    for (const auto &package : held->pending) {
        size_t zero = package.first.find('\0');
        const std::string file = package.first.substr(0, zero), dir = package.first.substr(zero + 1);
        bool installed = std::any_of(installs.begin(), installs.end(), [&](const nonrpm_planned &p) {
            return p.file.substr(p.file.rfind('/') + 1) == file && utils_same_folder(p.dest, dir);
        });
        if (!installed)
            for (const nonrpm_damage &d : package.second)
                left.emplace_back(file, d.text);
    }
    return left;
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
    g_records_run = session;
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
    if (!nonrpm_read_record(path, text)) {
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

    /* a run on this route holds its database before it reads a record */
    if (rask_route_is_nonrpm(session))
        nonrpm_hold_db(session);
    std::string content;
    g_list_holds = g_holds;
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
    /* a damaged record that the repair sets aside is no copy to act on:
       another record of the package stands for it, or none does */
    if (item && item->list && nonrpm_aside_pending(session, item->list)) {
        item = nullptr;
        for (int i = 0; session->nonrpm.p && i <= session->nonrpm.num && !item; ++i) {
            nonrpm_item_t &other = session->nonrpm.p[i];
            if (other.file && other.list && strcmp(other.file, name) == 0 &&
                !nonrpm_aside_pending(session, other.list))
                item = &other;
        }
    }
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

bool nonrpm_holds_instance(session_t *session, const char *file)
{
    for (int i = 0; session && file && session->nonrpm.p && i <= session->nonrpm.num; ++i) {
        const nonrpm_item_t &item = session->nonrpm.p[i];
        if (item.coex.status == -1 || !item.file || !item.list || strcmp(item.file, file) != 0 ||
            nonrpm_aside_pending(session, item.list))
            continue;
        nonrpm_notes notes;
        /* a record without notes of its own (an older one) was finished */
        if (!nonrpm_read_notes(item.list, &notes) || notes.unfinished.empty() || notes.unfinished == "removing")
            return true;
    }
    return false;
}

int nonrpm_counts_as_installed(session_t *session, const char *file)
{
    int counted = counts_by_records(session, file);
    /* a package whose damaged record this run sets aside (a lost line, or
       a line naming another package file) is what the repair was sent to
       mend: it is installed again, and the install records keep naming it
       should that fail */
    if (counted == 0 && nonrpm_damaged_only(session, file)) {
        print_log("nonrpm_counts_as_installed: %s counts as installed: the repair sets its damaged record aside", file);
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

/* The lines a set-aside takes out: those naming a list it sets aside, and
   those that cannot be read and are given (quoted). */
struct lines_aside {
    std::unordered_set<std::string> lists, quoted;
    bool takes(const std::string &text) const
    {
        nonrpm_record r;
        nonrpm_line kind = nonrpm_parse_line(text, &r);
        return (kind == nonrpm_line::record && lists.count(r.list)) ||
               (kind == nonrpm_line::invalid && quoted.count(nonrpm_quoted_line(text)));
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

/* Renames a record's file in the held database folder to a name of its
   own with the suffix, never over another: "" when it is not there, else
   the name it has now ("-" when it could not be renamed). */
std::string rename_aside(int root, const std::string &leaf, const std::string &suffix)
{
    struct stat st;
    if (fstatat(root, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "";
    for (int n = 1; n <= 100; ++n) {
        std::string to = leaf + (n == 1 ? "" : "." + std::to_string(n)) + suffix;
        // trust: a record's file renamed in the held database folder, by its descriptor, never over another
        if (renameat2(root, leaf.c_str(), root, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno != EEXIST)
            break;
    }
    return "-";
}

} // namespace

int nonrpm_set_aside_noted(session_t *session, const nonrpm_record &owner, nonrpm_notes *notes, std::string *why)
{
    if (notes->sets_aside.empty() && notes->sets_aside_lines.empty())
        return 0;
    char *dir_raw = nonrpm_get_db_dir(session);
    std::string dir = dir_raw ? dir_raw : "";
    free(dir_raw);
    const std::string db = dir + "/" + kDbName, kept = db + ".damaged";
    const std::string package = owner.name.empty() ? owner.file : owner.name;
    /* what the run found of each, for the line that says what was done */
    std::unordered_map<std::string, std::string> found;
    if (held_damage *held = held_now(session))
        for (const auto &p : held->pending)
            for (const nonrpm_damage &d : p.second)
                found[d.kind == nonrpm_damage::unreadable ? nonrpm_quoted_line(d.line) : d.list] = d.text;
    lines_aside drop;
    drop.lists.insert(notes->sets_aside.begin(), notes->sets_aside.end());
    drop.quoted.insert(notes->sets_aside_lines.begin(), notes->sets_aside_lines.end());
    /* the lines are kept before they leave the database, all in one
       rewrite (a stop between leaves them in both, and the next run takes
       them again) */
    std::string old, text, taken;
    nonrpm_read_record(kept, old);
    nonrpm_read_record(db, text);
    std::unordered_set<std::string> named;
    for (const std::string &l : rpm_split(text, '\n'))
        if (!l.empty() && drop.takes(l)) {
            taken += l + "\n";
            nonrpm_record r;
            if (nonrpm_parse_line(l, &r) == nonrpm_line::record)
                named.insert(r.list);
        }
    if (dir.empty() || (!taken.empty() && (file_replace(kept.c_str(), (old + taken).data(), old.size() + taken.size(),
                                                        0600) != 0 ||
                                           nonrpm_rewrite_db(session, "nonrpm_set_aside", drop_lines_aside, &drop) != 0))) {
        *why = "the damaged records it stands for could not be set aside in " + kept + ": " + strerror(errno) +
               "; the next run sets them aside";
        error("nonrpm_set_aside: %s", why->c_str());
        return -1;
    }
    if (session->nonrpm.p)
        for (int i = 0; i <= session->nonrpm.num; ++i)
            if (session->nonrpm.p[i].list && drop.lists.count(session->nonrpm.p[i].list))
                session->nonrpm.p[i].coex.status = -1;
    auto say = [](const std::string &line) {
        print_log("nonrpm_set_aside: %s", line.c_str());
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    };
    /* each list and what is beside it, only in the database folder this
       run holds, reached through its descriptor: ".damaged" where a line
       named it, ".lost" where none did */
    file_fd_guard root(file_root_open(dir.c_str(), 0, 0));
    bool all = true;
    for (const std::string &list : notes->sets_aside) {
        size_t slash = list.rfind('/');
        std::string folder = slash == std::string::npos ? "" : list.substr(0, slash ? slash : 1);
        std::string leaf = slash == std::string::npos ? "" : list.substr(slash + 1);
        const char *suffix = named.count(list) ? ".damaged" : ".lost";
        std::string kept_as;
        if (!leaf.empty() && root.get() >= 0 && (folder == dir || utils_same_folder(folder, dir)))
            for (const char *side : {"", ".notes", ".placed", ".scripts", ".part"}) {
                std::string to = rename_aside(root.get(), leaf + side, suffix);
                all = all && to != "-";
                if (!*side && !to.empty() && to != "-")
                    kept_as = dir + "/" + to;
            }
        auto seen = found.find(list);
        std::string what = seen != found.end() ? seen->second : "the damaged record of file list " + list;
        if (!named.count(list) && kept_as.empty())
            continue; /* set aside already */
        say(what + "; set aside whole as " + package + " is installed again (" +
            (named.count(list) ? "its line kept in " + kept + (kept_as.empty() ? "" : ", ") : std::string()) +
            (kept_as.empty() ? "" : "its file list as " + kept_as) + "); nothing it alone names is removed");
    }
    size_t lines = 0;
    for (const std::string &l : rpm_split(taken, '\n')) {
        nonrpm_record r;
        lines += !l.empty() && nonrpm_parse_line(l, &r) == nonrpm_line::invalid;
    }
    if (lines > 0)
        say(std::to_string(lines) + (lines == 1 ? " line" : " lines") + " of " + db +
            " that cannot be read kept in " + kept + " as " + package + " is installed again");
    if (!all) {
        *why = "a file of the damaged records it stands for could not be set aside in " + dir + ": " +
               strerror(errno) + "; the next run sets it aside";
        error("nonrpm_set_aside: %s", why->c_str());
        return -1;
    }
    /* done: the new record's notes name them no more */
    notes->sets_aside.clear();
    notes->sets_aside_lines.clear();
    if (!nonrpm_write_notes(owner.list, *notes)) {
        *why = "its record's notes " + nonrpm_notes_path(owner.list) +
               " still name the damaged records it set aside: " + strerror(errno) + "; the next run ends that";
        error("nonrpm_set_aside: %s", why->c_str());
        return -1;
    }
    if (held_damage *held = held_now(session))
        for (auto &p : held->pending)
            p.second.erase(std::remove_if(p.second.begin(), p.second.end(),
                                          [&](const nonrpm_damage &d) {
                                              return drop.lists.count(d.list) ||
                                                     drop.quoted.count(nonrpm_quoted_line(d.line));
                                          }),
                           p.second.end());
    return 0;
}
