#ifndef RASK_SRC_RASK_INSTALL_H
#define RASK_SRC_RASK_INSTALL_H

#include "rask/rask_install.h"

#ifdef __cplusplus
#include <stddef.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "rask/nonrpm_provider.h"
#include "startup.h"

struct signing_package;

/* Package files downloaded over plain http and not yet passed by a
   signature check: the download loop notes them, a check that ran and
   passed clears the note, and the install loop warns once, before it uses
   them, when the note is still there. */
void rask_note_unchecked_downloads(session_t *session, bool unchecked);
void rask_warn_unchecked_downloads(session_t *session);

/* The verdict of a component's result code. */
enum class rask_verdict { done, warning, failed };

/* Codes 0 and 10 are done, 1 to 150 a warning, 151 and above an error. A
   provider (rpm or the non-RPM route) that gives anything but 0, a command
   that could not run (-1) or that a signal ended (signaled, as the child
   helper reports it) are errors. */
rask_verdict rask_classify(int code, bool provider, bool signaled);

/* The loops start RASK_EXIT_CODE at "0"; an error or a warning that an
   earlier step of the run left there (a failed removal before the install
   loop, a package scriptlet that failed in it) is put back when the loop
   ends, however it ends, unless the loop left a worse one. */
using rask_earlier_error = startup_status_floor;

/* The steps of rask_save_install_settings, with the same result; *whole
   is false when a marker or settings file it meant to write was not
   written. With only, the settings files of those products alone are
   written (a walk that stopped early). */
/* What a write of the records made that was not there before: files, and
   folders made for them. */
struct rask_records_made {
    std::vector<std::string> files, folders;
    /* the record files that could not be written, each with why, "; "
       between them */
    std::string not_written;
};
int rask_write_install_records(session_t *session, bool *whole,
                               const std::unordered_set<const product_t *> *only = nullptr,
                               rask_records_made *made = nullptr);

/* The suite's install records in the folder dir that exist (its
   uninstall.ini and its components list): either means that the suite is
   there, whatever a database says. */
std::vector<std::string> rask_records_in(const std::string &dir);

/* After an uninstall that left nothing of the suite installed: the
   settings files of the install folder and of each product go (the marker
   stays), so that the folder binds no later run to a route or database
   that holds nothing of it. */
void rask_forget_install_settings(session_t *session, product_t *products);

/* The components of the suite that the install records name, read from
   the install folder into RASK_RECORDED_COMPONENTS (not set when the
   records name none: they were written before the records named them). */
void rask_load_recorded_components(session_t *session);

/* The end of a loop: the records name the components the suite has
   installed now (what a database holds, and what they named before and
   the run leaves in the suite: a package erased by hand stays named, so
   that a repair puts it back); written only beside existing records. At
   the run's last loop, the components installed without what they need,
   as "X needs Y or Z; ..." (empty when none). A list that cannot be
   written goes into made's not_written, when given. */
std::string rask_record_components(session_t *session, product_t *products, bool last_loop,
                                   rask_records_made *made = nullptr);

/* A component whose removal is done, but for its record in a database,
   leaves the records' list of components (the list as loaded, written
   only beside existing records), so that a run stopped before that record
   goes leaves it for the next removal to finish. false with *why when the
   list cannot be written. */
bool rask_unrecord_component(session_t *session, const component_t *component, std::string *why);

/* Removes what writes of the records made (a run that then installed
   nothing): the files, then the folders that are empty. */
void rask_take_back_records(const rask_records_made &made);

/* RASK_INSTALL_DIR made absolute against the working folder, by its real
   name (links resolved as far as the folder exists), so that what is
   installed, compared and recorded depends neither on the folder a later
   run starts in nor on the link it goes through. false (logged) when the
   working folder cannot be told. */
bool rask_absolute_install_dir(session_t *session);

/* The folder that rask_absolute_install_dir makes of RASK_INSTALL_DIR, into
   folder, the property left as it is (empty when it is absent or empty);
   false when it is relative and the working folder cannot be told. */
bool rask_install_dir_absolute(session_t *session, std::string *folder);

/* The run holds its install folder (RASK_INSTALL_DIR) from the first
   look at its records to its end, so that two runs never decide on and
   install into one folder side by side: another run that holds it makes
   this one wait or end, as a database held by another run does. A run
   that moves to another folder lets go of the one it held. An uninstall,
   modify or repair of a folder that does not exist holds nothing. */
void rask_hold_install_dir(session_t *session);

/* Why a run as root may not write the records of its install folder
   (another user could change the folder or one above it, or a link stands
   where they go), or "". */
std::string rask_records_untrusted(session_t *session);

/* The run works in the folder where the suite is (used), not in the one it
   was given (asked): one line on standard error, and the same text in
   RASK_INSTALL_DIR_MOVED for the pages that show the folder. */
void rask_tell_moved_folder(session_t *session, const std::string &asked, const std::string &used);

/* The folder a component's package goes into: RASK_INSTALL_DIR, less the
   stored number of levels, with the owner's install subdirectory when it
   has one; unexpanded, as the properties hold it. */
std::string rask_component_folder(session_t *session, const component_t *component);

/* uninstall_component, where a repair may drop the record of a non-RPM
   item whose files are all gone, as it installs them anew. false when the
   removal failed, with the route's reason in *why (when given and told). */
bool rask_remove_component(session_t *session, component_t *component, bool repair, std::string *why = nullptr);

/* The components that the uninstall loop removes, in the order it removes
   them: every dependent before what it needs. */
std::vector<component_t *> rask_removal_items(session_t *session, product_t *products);

/* The chosen components that an install, modify or repair needs the
   package of and whose package file is missing, as "Name (file), ...";
   empty when none. */
std::string rask_missing_packages(session_t *session, product_t *products);

/* A modify whose choice is what is installed: nothing of the choice is
   missing, nothing is to install and nothing to remove. The summaries and
   the end of the run say so, in these words. */
bool rask_modify_changes_nothing(session_t *session, product_t *products);
#define RASK_NOTHING_TO_MODIFY "Nothing to modify: the chosen components are installed already, and no other is"

/* The end of a run that had nothing to do: the line on the terminal, and
   in RASK_NOTHING_DONE for the finish page. */
void rask_tell_nothing_done(session_t *session, const std::string &line);

/* Why the package files that the install loop will install may not go
   in, "" when they all may: each is root's own, can be read, the file its
   online description gives (size and checksum), and its digests hold;
   each is added to packages (when given) for the signature check. Every
   package of the run is read through before its first change, whatever
   the order its items go in: a changed file found after others went in
   would leave the suite half changed. */
std::string rask_packages_refused(session_t *session, product_t *products, std::vector<signing_package> *packages);

/* Whether the run may remove what it replaces (conflicting software, a
   modify's removals): the run has not failed or been stopped so far (a
   refused choice, a failed download or check), and every package file
   that the install loop will install is present, its digests hold, and
   its signature passes when the package names a signature utility.
   Otherwise false with why, for the line that says nothing is removed.
   A package manager checks a whole transaction before it erases. Every
   mode passes it before its first removal (an uninstall, a modify's
   removals, a repair, the conflicting software): removing names the
   non-RPM records the run will remove, each of which must be root's own
   to follow and run (nonrpm_removal_untrusted), said with the way out. */
bool rask_ready_to_remove(session_t *session, product_t *products, const std::vector<nonrpm_item_t *> &removing,
                          std::string *why);

/* The non-RPM records through which the run removes these components
   (those without an uninstaller of their own, on the non-RPM route). */
std::vector<nonrpm_item_t *> rask_records_of(session_t *session, const std::vector<component_t *> &components);

/* The close handshake before an item: true when the window's user has
   confirmed closing it, so the loop starts no further item (graphical runs
   only). */
bool rask_close_stops_loop(session_t *session);

/* The end of a loop that a confirmed close stopped, after its records are
   written: the user's stop (RASK_EXIT_CODE_STOPPED) and "Stopped: cancelled
   after <done> of <planned> components" (or what counted names) with what
   (given) tells of them,
   in the log, on standard error and for the finish page; the loop's
   failure value -1, so the sequence ends. */
int rask_close_cancel(session_t *session, const char *loop, size_t done, size_t planned,
                      const std::string &what = "", const char *counted = "components");

/* The end of a loop that did all of its items though the window's close
   was confirmed during the last one: the stop came too late, which the
   user hears on standard error and the finish page reads in
   INSTALLATION_ERROR_DESCRIPTION (when no failure holds it). The status
   stays what the work earned: nothing was left undone. Told once a run,
   by the last loop of the run: a modify's removal loop leaves it to the
   install loop after it, which stops before its first item instead. */
void rask_close_came_late(session_t *session, const char *loop);

/* The names of the items that are in the set, in the items' order, ", "
   between them ("none" when none is). */
std::string rask_names_in(const std::vector<component_t *> &items, const std::unordered_set<const component_t *> &set);

/* For a stopped loop's line (one text for every front end: the console,
   standard error and the finish page): what this run changed and what is
   not done, each list named by its word, "none" for an empty one. An
   install says "installed: a, b; not installed: c", an uninstall "removed:
   c; still installed: a, b"; a repair ("repaired: ...; not repaired: ...")
   and a modify ("removed: ...; not removed: ...; not added: ..." from its
   removal, "removed: ...; added: ...; not added: ..." from its install)
   also name what is installed now ("; installed now: ..."), as the
   databases hold it. removal: the loop removes. */
std::string rask_stop_what(session_t *session, product_t *products, const std::vector<component_t *> &items,
                           const std::unordered_set<const component_t *> &done, bool removal);

/* A modify's removal loop, at its end: what it removed (RASK_MODIFY_REMOVED,
   by name, "none" when nothing), for the line of an install loop stopped
   after it and for the finish page. */
void rask_note_modify_removed(session_t *session, const std::vector<component_t *> &items,
                              const std::unordered_set<const component_t *> &removed);
/* A modify's install loop, at its end: what it added (RASK_MODIFY_ADDED,
   by name, "none" when nothing), for the finish page. */
void rask_note_modify_added(session_t *session, const std::vector<component_t *> &items,
                            const std::unordered_set<const component_t *> &added);

/* The console line before an item: "<installing> <name> <component>...". */
void rask_print_item_start(session_t *session, const char *verb_id, const component_t *component);
#endif

#endif
