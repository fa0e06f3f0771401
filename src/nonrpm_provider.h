#ifndef RASK_SRC_NONRPM_PROVIDER_H
#define RASK_SRC_NONRPM_PROVIDER_H

#include "rask/nonrpm_provider.h"

#ifdef __cplusplus
#include "rpm_extract.h"
#endif

#ifdef __cplusplus
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

/* A whole file as bytes; false with errno set when it cannot be read. */
bool nonrpm_read_file(const std::string &path, std::string &out);
/* A record file (the database, a file list, notes, a placed list) as
   bytes; false (out empty) when it is not there. One that is there but
   cannot be read stops the run (nonrpm_stop_unreadable). */
bool nonrpm_read_record(const std::string &path, std::string &out);

/* The database folder nonrpm_get_db_dir gives (a value given, by its real
   name), without its checks and without copying the option into
   NONRPM_DB_DIR; "" when there is none (no HOME). */
std::string nonrpm_db_dir_quiet(session_t *session);

/* The database folder of a run that names none: /opt/korva for root, else
   ~/korva; "" when HOME is not set (nonrpm_get_db_dir then refuses the
   run). */
std::string nonrpm_default_db_dir(session_t *session);

/* Whether the session's list holds the package file as installed, for
   this run: 1 or 0. Where its records are other than one finished record
   (a stopped run's install, removal or replacement), they are installed
   again when chosen: an install counts them as not installed (0), a modify
   as there to finish (2), so that it also removes them when they are not
   chosen. An uninstall and a repair take any record as installed (1). A
   package whose only records are damaged ones a repair sets aside (a lost
   line, a line naming another package file) counts as installed (1): the
   repair installs it again, and the install records keep naming it. */
int nonrpm_counts_as_installed(session_t *session, const char *file);
/* Whether every record of the package file that the run holds is a
   damaged one the repair sets aside (and there is one): it counts as
   installed, with nothing of it to remove first. */
bool nonrpm_damaged_only(session_t *session, const char *file);
/* Whether the database holds an installed instance of the package file (a
   finished record, or one whose removal a stopped run began), as rpm
   counts a header: what the install records name. A stopped install's
   record is none. */
bool nonrpm_holds_instance(session_t *session, const char *file);

/* The paths that the record of the package file (in the session's list)
   names and that are not on disk; none when it has no record or its list
   cannot be read. */
std::vector<std::string> nonrpm_recorded_missing(session_t *session, const char *file);

/* The run takes the database it names (nonrpm_get_db_dir, which only
   names it): its lock, held to the run's end; then, once, what dead runs
   left in its folder is cleared and every record is checked (damage
   refuses the run, see nonrpm_db_refusal; a repair sets it aside). Called
   by the run before it decides anything and by every step that changes
   the database; a reader of the records never calls it. */
void nonrpm_hold_db(session_t *session);

/* Whether the session's list was read before the run took the database
   it holds (a reader that ran before the route was known): it is read
   again before the run acts on it. */
bool nonrpm_list_stale(session_t *session);

/* The line that refuses the run, when the database it holds has damaged
   records (a run but a repair; a repair where one is not of the suite's own
   packages, by the products list: its own way out): nothing of that
   database is changed, and the run ends with it (a graphical one on its
   finish page); "" else. */
std::string nonrpm_db_refusal(session_t *session);

/* Whether the non-RPM database that a run on that route would use holds
   one of the package files whose folder is dir or lies below it: read
   only, never held or cleared; a database root may not trust, or cannot
   read, holds nothing here. */
bool nonrpm_db_holds_below(session_t *session, const std::vector<std::string> &files, const std::string &dir);

/* Frees the session's list of non-RPM items. */
void nonrpm_free_list(session_t *session);

/* One line of the database. */
struct nonrpm_record {
    std::string name, file, dir, list;
};

enum class nonrpm_line {
    record,  /* a usable record */
    ignored, /* empty, or a comment ("<#...") */
    invalid, /* a field is missing */
};

/* Parses one line (without its line feed). */
nonrpm_line nonrpm_parse_line(const std::string &line, nonrpm_record *record);

/* The line for a record, line feed included. */
std::string nonrpm_format_line(const nonrpm_record &record);

/* "the record of <package> in <folder>", and ": " why when given, with
   what the record says quoted (nonrpm_quoted_line): one whole line. */
std::string nonrpm_record_told(const nonrpm_record &r, const std::string &why);

/* True when a value can stand in a database field (no ':' and no line
   break). */
bool nonrpm_field_is_valid(const std::string &value);

/* Rewrites the database under its folder's lock: edit gets the lines as
   they are now (without line feeds) and changes them; the result replaces
   the file through a temporary file in the same folder, so an interrupt or
   a full disk leaves the old file or the new one, whole. edit returns false
   to leave the file as it is. 0, or -1 (logged with who). */
int nonrpm_rewrite_db(session_t *session, const char *who,
                      bool (*edit)(std::vector<std::string> &lines, void *context), void *context);

/* The scriptlets of one install or removal: what they are told, and what
   went wrong with those whose failure does not stop the step. */
struct nonrpm_scriptlets {
    /* the package is removed and installed again (a repair): its scriptlets
       get rpm's $1 of a reinstall (2 for %pre and %post, 1 for %preun and
       %postun) in place of an install's 1 and an erase's 0. An install
       sets it itself, by the record it replaces: a reinstall only over an
       installed instance, never over one a stopped install left */
    bool reinstall = false;
    /* a %post, %preun or %postun that failed, in words for the user: the
       step is done, with a warning */
    std::string warning;
    /* a removal: called once the last record of the package has its files
       and scriptlets removed, before its line goes, for what the caller
       records of the package (the install records' entry), so that a run
       stopped in between leaves the record for the next removal to
       finish. false, with the reason, keeps the record, marked as being
       removed */
    std::function<bool(std::string *why)> before_forget;
};

/* nonrpm_uninstall_item_directly: the files of the item's file list are
   removed and then its record. A record is kept, nothing of it touched,
   when it holds a relative path or when none of what it lists is on disk
   (unless gone_allowed: a repair that installs the files anew); it is also
   kept, with its file list and scriptlets, when a listed path could not be
   removed. 0, or -1 with *why (when given) saying what was kept and why,
   for one line on standard error. */
int nonrpm_remove_recorded(session_t *session, nonrpm_item_t *item, bool gone_allowed, std::string *why,
                           nonrpm_scriptlets *scriptlets = nullptr);

/* nonrpm_uninstall_item with the choices and the reason of
   nonrpm_remove_recorded. */
int nonrpm_remove_item(session_t *session, nonrpm_item_t *item, bool gone_allowed, std::string *why,
                       nonrpm_scriptlets *scriptlets = nullptr);

/* Why root may not remove the recorded package item, or "" when it may:
   what its removal follows or runs (the file list, its notes, the erase
   scriptlets, an uninstall program found through its folder) is not
   root's own. The line names the file, its owner and its mode. A run
   asks before its first change, so that a refusal leaves nothing half
   removed. */
std::string nonrpm_removal_untrusted(const nonrpm_item_t *item);

/* Why the recorded package item may not be removed by its record, with
   the way out, or "" when it may: the record is not proven
   (nonrpm_record_unproven, without a header). A run asks before its first
   removal, so that a refusal leaves nothing half removed. */
std::string nonrpm_removal_unproven(session_t *session, const nonrpm_item_t *item);

/* Says on standard error (and in the log) how many files a stopped run
   left in the folder that this run removed; nothing when none. */
void nonrpm_tell_cleared(int removed, const std::string &folder);

/* nonrpm_install_item that says, in *reason (when given) and in words for
   the user, why the package was not installed (a %pre that fails stops
   it before anything is unpacked). */
int nonrpm_install_package(session_t *session, const char *rpm_file, const char *dir, std::string *reason,
                           nonrpm_scriptlets *scriptlets = nullptr);

/* Drops the records of this package file in this folder from the database
   (a record of the same package file in another folder stays). 0, or -1. */
int nonrpm_forget_record(session_t *session, const nonrpm_record &record);

/* Appends the record's line to the database (a rewrite as above) and, once
   it is written, updates the session's items of the same file in place. 0,
   or -1. */
int nonrpm_append_record(session_t *session, const nonrpm_record &record);

/* The two halves of nonrpm_append_record and nonrpm_forget_record: the
   database's line added (add) or dropped (the line of this record's file,
   folder and file list only), the session's items untouched;
   and the session's items of the record's file made to stand for it. */
int nonrpm_write_record_line(session_t *session, const nonrpm_record &record, bool add);
void nonrpm_items_follow(session_t *session, const nonrpm_record &record);

/* Once the run holds the database (in db_dir; db its text, "" when there
   is none) that holds the records: what a stopped run left is removed, and
   told on standard error: the staged entries and scriptlet staging folders
   of dead runs in the records' folders, a file list being written, the
   files in the database folder that no line names, and the temporary files
   of a rewrite. The line that stops the run, or "": a stopped run's
   folder that could not be cleared whole (an I/O error, a folder root
   cannot trust), whose record must keep its mark for the next run. */
std::string nonrpm_clear_unfinished(session_t *session, const std::string &db_dir, const std::string &db,
                                    const std::vector<nonrpm_record> &records);
/* ---- files beyond the file list (nonrpm_files.cpp) ---- */

/* File flags of a package header. */
enum {
    NONRPM_FILE_CONFIG = 1 << 0,
    NONRPM_FILE_NOREPLACE = 1 << 4,
    NONRPM_FILE_GHOST = 1 << 6,
};

/* A file of a package as its header lists it, placed below the install
   folder. */
struct nonrpm_file_entry {
    std::string path;   /* absolute */
    unsigned mode = 0;  /* type and permissions */
    unsigned flags = 0; /* NONRPM_FILE_* among others */
    std::string digest; /* hex, of a regular file */
    std::string link;   /* the target of a link */
    unsigned long long size = 0;
    std::string user, group; /* the owner's names */
};

struct nonrpm_file_table {
    std::string name; /* the package's name */
    int algo = 1;     /* the digest algorithm (1 MD5, 8 SHA-256, ...) */
    std::vector<nonrpm_file_entry> files;
};

/* The file table of a package installed below dest. false with *why when
   the header cannot be read. */
bool nonrpm_read_file_table(const char *rpm_file, const std::string &dest, nonrpm_file_table *table,
                            std::string *why);

/* Before anything is written: "" when the file system of dest has the
   free space and inodes that the table's files need (counted as rpm counts
   them), else what is missing, in words for the user. */
std::string nonrpm_room_missing(const nonrpm_file_table &table, const std::string &dest);

/* What a record notes beside its file list ("<list>.notes", written before
   the record): how many members the payload had, the folders the unpack
   made, the package's configuration files with their digests, and its
   %ghost files. Older records have none. */
struct nonrpm_notes {
    struct config {
        std::string path;
        bool noreplace;
        int algo;
        std::string digest;
    };
    bool known = false; /* the notes were read */
    long long members = 0;
    std::vector<std::string> made_dirs;
    std::vector<config> configs;
    std::vector<std::string> ghosts; /* %ghost files: removed with the package */
    /* a change that has not ended: "staging" while its files are written
       under temporary names (nothing of it is in place; the file list is
       the planned one), "placing" once %pre passed and the files go into
       place (what is in place is in "<list>.placed"), "removing" once a
       removal's %preun passed and its files go; "" for a finished record
       (and every older one) */
    std::string unfinished;
    /* while a repair replaces an installed copy: the file list of the
       record it replaces, which stays in the database until the new one
       is in; replaced: every copy it replaces (that one first, then the
       older ones a stopped run left), so that each line left while they
       go, newest first, is one a newer copy names */
    std::string replaces;
    std::vector<std::string> replaced;
    /* the file list's SHA-256 as it was written (with members, its count
       of paths); "" in older records */
    std::string list_digest;
    /* what the record's database line says (its package, package file and
       folder), so that an edited line is told; "" in older records */
    std::string line_name, line_file, line_dir;
    /* the damaged records that this one sets aside as it is finished (a
       repair's new copy): their file lists, and their lines that cannot be
       read (as nonrpm_quoted_line quotes them); a run stopped once the new
       record was finished leaves them for the next run to set aside */
    std::vector<std::string> sets_aside, sets_aside_lines;
    /* the install folder's identity ("<device>:<inode>") as the record was
       planned: a stopped run's folder that another stands in place of since
       is not the one it worked in */
    std::string dir_id;
    /* the notes carry their own digest, and it matches; older notes do not
       carry one, and prove nothing but by the package's header */
    bool sealed = false;
    /* the notes are there but do not match their own digest (cut or
       edited): read as none (known stays false), and told as damage */
    bool broken = false;
};
std::string nonrpm_notes_path(const std::string &list);
/* "<list>.placed": while a record is unfinished placing, the paths its
   files go to, one a line, each written before its rename as
   "?<device>:<inode> <path>" with the staged entry's identity, so that the
   path counts as the package's only while the entry there is the one the
   run put there: never what stood there before, nor what the user put at
   a path whose rename was not done. */
std::string nonrpm_placed_path(const std::string &list);
/* The paths of "<list>.placed" whose entries went into place and are
   still there: only lines with the identity of what went into place (an
   older run's plain line proves nothing). */
void nonrpm_read_placed(const std::string &list, std::vector<std::string> *paths);
/* Why "<list>.placed" of a record whose file list holds paths proves
   nothing (a line without the staged entry's identity, or one naming no
   path of the list), in words for the user; "" when every line a run
   wrote whole is such a line. */
std::string nonrpm_placed_unproven(const std::string &list, const std::vector<std::string> &paths);
/* A record that a stopped run left unfinished owns what of its package is
   on disk only: before its files went into place, nothing; while they
   went, what "<list>.placed" proves. Its paths (read from its list),
   configuration files and %ghost files are narrowed to those, so that a
   user's file at a path of the package is never taken for the package's
   by a removal, a conflict or a path another record "lists". Other
   records are left as they are. */
void nonrpm_narrow_to_placed(const std::string &list, nonrpm_notes *notes, std::vector<std::string> *paths);
/* The paths a record owns on disk: its file list, narrowed as above by
   its notes. What every reader of another record's paths goes by. */
std::vector<std::string> nonrpm_owned_paths(const std::string &list);
/* "<list>.scripts": a record's own erase scriptlets, kept beside it once a
   newer copy of its package (a repair's) put its scriptlets into the
   install folder, while the record stays a record of its own until the new
   copy has replaced it (as rpm keeps each header's scriptlets). */
std::string nonrpm_kept_scripts_path(const std::string &list);
/* Written and flushed to disk with its folder, with their own digest. */
bool nonrpm_write_notes(const std::string &list, const nonrpm_notes &notes);
/* false for notes that are not there and for notes that do not match
   their own digest (notes->broken); notes that cannot be read (an I/O
   error) stop the run (nonrpm_stop_unreadable). */
bool nonrpm_read_notes(const std::string &list, nonrpm_notes *notes);
/* A record file (the database, a file list, notes, a placed list) that is
   there but cannot be read: no read that failed is taken for what the
   file holds, so the run that holds the database stops with status 2,
   naming the file and the error (a run stopped so leaves what a killed one
   leaves, which the next run finishes). Returns only where no run holds a
   database (a reader outside a run), having logged it. */
void nonrpm_stop_unreadable(const std::string &path, int err);
/* Notes the file list as it is on disk now (its count of paths and its
   digest): to be called once the list is written, before the notes. false
   when the list cannot be read. */
bool nonrpm_note_list(const std::string &list, nonrpm_notes *notes);
/* Why the record's file list is not the one its notes name (a path more
   or fewer, other contents), in words for the user; "" when it is, and for
   a record whose notes carry no count or digest to compare (older ones:
   their count alone), for one without notes and one that a stopped run
   left while its files went into place (its list is being replaced). */
std::string nonrpm_list_mismatch(const std::string &list, const nonrpm_notes &notes);
/* Why the record (a database line of the database folder db_dir, its
   notes given) is not proven, in words for the user; "" when it is. Its
   file list must be in the database folder and of the line's package file
   (by its name), the notes must name what the line says, the list must be
   the one the notes name, and every path it holds must be inside the
   line's folder. A record whose notes are gone, or carry no digest of the
   list (older ones), is proven only by its package's header: header gives
   the paths that package places in the record's folder; without it,
   *header_wanted (when given) is set and the reason returned. */
std::string nonrpm_record_unproven(const nonrpm_record &r, const std::string &db_dir, const nonrpm_notes &notes,
                                   const std::unordered_set<std::string> *header, bool *header_wanted = nullptr);
/* A damaged database line as it may be quoted: control bytes and NUL
   escaped (\xNN), so that a refusal is one whole line on a terminal. */
std::string nonrpm_quoted_line(const std::string &line);
/* A repair's damaged records of the suite's own packages are set aside
   only in the step that finishes the record standing for them: the new
   record of the package (its file and folder) names them in its notes
   (nonrpm_note_pending_aside: their file lists, and their lines that
   cannot be read), and once it is finished nonrpm_set_aside_noted sets
   them aside whole: their lines go from the database into
   "<db>.damaged" in one rewrite, and their file lists with the files
   beside them (only in the database folder) take the suffix ".damaged"
   (".lost" where no line named one), so that nothing they alone name is
   ever removed; each told on standard error. The notes are then written
   again without them. A run stopped in between leaves the notes, and the
   next run that holds the database ends the set-aside. 0, or -1 with
   *why (nothing more is then changed). */
void nonrpm_note_pending_aside(session_t *session, const std::string &file, const std::string &dir,
                               nonrpm_notes *notes);
int nonrpm_set_aside_noted(session_t *session, const nonrpm_record &owner, nonrpm_notes *notes, std::string *why);
/* Whether the file list is of a damaged record the repair sets aside:
   it is no copy to replace or remove. */
bool nonrpm_aside_pending(session_t *session, const std::string &list);
/* Whether a line naming the file list is damage of the database the run
   holds (whatever the run makes of it): what it says is no proof. */
bool nonrpm_line_damaged(session_t *session, const std::string &list);
/* Whether a file list that no database line names is what a stopped run
   left: its notes prove themselves and mark it unfinished (a run stopped
   before its line was written, or after a removal dropped it: never one
   placing its files, which writes its line before), or it is an empty
   list without notes (a name a run took), and no line of the database
   (db_lines) that cannot be read may be its own; or a finished record of
   the database names it as a copy it replaced. Any other such list
   lost its line: it is damage, never cleared as a leftover. */
bool nonrpm_list_is_leftover(const std::string &list, const std::vector<std::string> &db_lines);
/* Whether a database line that cannot be read may be the one the notes
   of a list name (a piece of it, as a cut leaves). */
bool nonrpm_piece_of_noted_line(const std::string &piece, const nonrpm_notes &notes, const std::string &list);
/* A damage that the records of a database show, with the line that names
   it for the user. */
struct nonrpm_damage {
    enum kind_t {
        unreadable, /* a line of the database that cannot be read */
        mismatch,   /* a record that cannot be proven (nonrpm_record_unproven),
                       or one of two lines for one package */
        lost_line,  /* a finished record's file list and notes that no line names */
    } kind;
    std::string line; /* the database's line */
    nonrpm_record record; /* the line's record (mismatch) */
    std::string list; /* the file list (mismatch, lost_line) */
    std::string text;
    /* a record only its package's header can prove (notes gone, or an
       older record's): a repair, which has it, proves it as it replaces
       it; any other run is refused */
    bool by_header = false;
};
/* The damage of the database db (a file in folder dir) whose lines are
   given. */
std::vector<nonrpm_damage> nonrpm_damaged_records(const std::string &dir, const std::string &db,
                                                  const std::vector<std::string> &lines);
/* Adds the table's configuration files and %ghost files to the notes. */
void nonrpm_note_configs(const nonrpm_file_table &table, nonrpm_notes *notes);

/* Called with the name a configuration file is about to be saved under
   (its ".rpmsave" or ".rpmorig"), which may hold an older saved file: an
   install keeps that one until it is recorded, so that a failure puts it
   back too. false: it could not be kept, and the file is not saved. */
using nonrpm_keep_older = std::function<bool(const std::string &saved_name)>;

/* Before a removal, or before a repair's new copy replaces the installed
   one (replacing: the new copy's file table): each configuration file the
   user changed (its digest is not the noted one) is kept, as rpm keeps it.
   Where the new copy has a %config(noreplace) file at its path, it stays in
   place (the new copy goes beside it as ".rpmnew"); otherwise it is renamed
   to ".rpmsave". Each kept file is named on standard error, or, with saved
   given, the saved paths go there for the caller to name (an install names
   them once it is recorded, and puts them back when it is not); the paths
   that stay go to *stay, for the removal to pass over. A file that cannot
   be saved stays too; with unsaved given (a new copy is to be written
   there), the first such one ends the call, and why is set there. */
void nonrpm_keep_changed_configs(const nonrpm_notes &notes, const nonrpm_file_table *replacing,
                                 std::unordered_set<std::string> *stay, std::vector<std::string> *saved = nullptr,
                                 const nonrpm_keep_older &keep_older = {}, std::string *unsaved = nullptr);
/* The line on standard error for each path saved under path + suffix. */
void nonrpm_tell_saved_configs(const std::vector<std::string> &paths, const std::string &suffix);

/* Before an unpack: the names (below dest) of %config(noreplace) files that
   are on disk with other contents than the package's; the unpack writes
   the package's copy beside each as ".rpmnew". A file that still holds
   the installed copy's contents (installed: the notes of the copy a repair
   replaces) is not kept: the new copy replaces it. */
std::unordered_set<std::string> nonrpm_configs_to_keep(const nonrpm_file_table &table, const std::string &dest,
                                                       const nonrpm_notes *installed = nullptr);
void nonrpm_tell_kept_configs(const std::unordered_set<std::string> &names, const std::string &dest);

/* The owners that the table's files get (by their names below dest), as
   rpm gives them: the ids of the header's user and group names; a name the
   machine lacks is root's, with a line on standard error. */
rpm_owner_map nonrpm_file_owners(const nonrpm_file_table &table, const std::string &dest);

/* Before an install's files go into place, as rpm saves them: each plain
   %config file of the table that is on disk with other contents than the
   package's, at a path that no record lists, is renamed to ".rpmorig".
   The saved paths, for the install to name once it is recorded
   (nonrpm_tell_saved_configs), or to put back when it fails. The first
   file that cannot be saved ends the call, with why in *unsaved: the
   install stops before it writes over the user's file. */
std::vector<std::string> nonrpm_save_unlisted_configs(const nonrpm_file_table &table,
                                                      const std::unordered_set<std::string> &listed,
                                                      const nonrpm_keep_older &keep_older, std::string *unsaved);

/* The configuration files (names below dest) that a repair leaves as they
   are: the user changed the file, and the package's copy is the installed
   copy's (by the header's digests) or the file holds the package's copy
   already. */
std::unordered_set<std::string> nonrpm_configs_left_by_repair(const nonrpm_file_table &table,
                                                              const nonrpm_notes &installed, const std::string &dest);

/* The paths that the database's records own on disk (nonrpm_owned_paths),
   less those of own's list and of own's package file (whose lines go
   together), and less those of the lists in unproven (records the run
   sets aside: what they list is nobody's, never a reason to write over a
   file unsaved). */
std::unordered_set<std::string> nonrpm_listed_by_others(session_t *session, const nonrpm_record &own,
                                                        const std::vector<std::string> &unproven = {});
std::unordered_set<std::string> nonrpm_listed_by_others(const std::vector<nonrpm_record> &records,
                                                        const nonrpm_record &own,
                                                        const std::vector<std::string> &unproven = {});

/* A package a run is about to install, and where. */
struct nonrpm_planned {
    std::string file, dest;
};

/* The first path at which two of the packages, or one of them and what
   another package of the database installed, would put different contents
   (folders, and files or links of equal contents, may be shared): one
   line naming both packages and the path; "" when there is none. */
std::string nonrpm_find_conflict(session_t *session, const std::vector<nonrpm_planned> &packages);

/* Reads the package through (header and payload) as an install would; ""
   when it is whole, else why not. */
std::string nonrpm_check_package(const char *rpm_file);

/* The damage a repair sets aside that none of the packages it installs
   stands for: each package file with the damage in words for the user;
   the repair is refused before its first change. */
std::vector<std::pair<std::string, std::string>> nonrpm_aside_left_out(session_t *session,
                                                                        const std::vector<nonrpm_planned> &installs);
#endif

#endif
