#ifndef RASK_SRC_RASK_INSTALL_H
#define RASK_SRC_RASK_INSTALL_H

#include "rask/rask_install.h"

#ifdef __cplusplus
#include <stddef.h>

#include <string>
#include <unordered_set>
#include <vector>

/* The verdict of a component's result code. */
enum class rask_verdict { done, warning, failed };

/* Codes 0 and 10 are done, 1 to 150 a warning, 151 and above an error. A
   provider (rpm or the non-RPM route) that gives anything but 0, a command
   that could not run (-1) or that a signal ended (signaled, as the child
   helper reports it) are errors. */
rask_verdict rask_classify(int code, bool provider, bool signaled);

/* The loops start RASK_EXIT_CODE at "0"; an error that an earlier step of
   the run left there (a failed removal before the install loop) is put
   back when the loop ends, however it ends. */
class rask_earlier_error {
  public:
    explicit rask_earlier_error(session_t *session);
    ~rask_earlier_error();
    rask_earlier_error(const rask_earlier_error &) = delete;
    rask_earlier_error &operator=(const rask_earlier_error &) = delete;

  private:
    session_t *session_;
    bool pending_;
};

/* The steps of rask_save_install_settings, with the same result; *whole
   is false when a marker or settings file it meant to write was not
   written. With only, the settings files of those products alone are
   written (a walk that stopped early). */
int rask_write_install_records(session_t *session, bool *whole,
                               const std::unordered_set<const product_t *> *only = nullptr);

/* RASK_INSTALL_DIR made absolute against the working folder when its value
   names a relative folder, so that what is installed and recorded does not
   depend on the folder a later run starts in. false (logged) when the
   working folder cannot be told. */
bool rask_absolute_install_dir(session_t *session);

/* The folder that rask_absolute_install_dir makes of RASK_INSTALL_DIR, into
   folder, the property left as it is (empty when it is absent or empty);
   false when it is relative and the working folder cannot be told. */
bool rask_install_dir_absolute(session_t *session, std::string *folder);

/* uninstall_component, where a repair may drop the record of a non-RPM
   item whose files are all gone, as it installs them anew. */
void rask_remove_component(session_t *session, component_t *component, bool repair);

/* The components that the uninstall loop removes, in the order it removes
   them: every dependent before what it needs. */
std::vector<component_t *> rask_removal_items(session_t *session, product_t *products);

/* The chosen components that an install, modify or repair needs the
   package of and whose package file is missing, as "Name (file), ...";
   empty when none. */
std::string rask_missing_packages(session_t *session, product_t *products);

/* The close handshake before an item: true when the window's user has
   confirmed closing it, so the loop starts no further item (graphical runs
   only). */
bool rask_close_stops_loop(session_t *session);

/* The end of a loop that a confirmed close stopped, after its records are
   written: the user's stop (RASK_EXIT_CODE_STOPPED) and "Stopped: cancelled
   after <done> of <planned> components" with what (given) tells of them,
   in the log, on standard error and for the finish page; the loop's
   failure value -1, so the sequence ends. */
int rask_close_cancel(session_t *session, const char *loop, size_t done, size_t planned,
                      const std::string &what = "");

/* The console line before an item: "<installing> <name> <component>...". */
void rask_print_item_start(session_t *session, const char *verb_id, const component_t *component);
#endif

#endif
