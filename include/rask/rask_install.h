/* Installing, removing and downloading the selection of the products list,
   the install records, and the progress the graphical page polls. */
#ifndef RASK_RASK_INSTALL_H
#define RASK_RASK_INSTALL_H

#include "rask/product.h"
#include "rask/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Progress mode bits of an item. */
#define RASK_PROGRESS_CONSOLE 1
#define RASK_PROGRESS_GUI 2

/* Which front ends show the item (null: the run as a whole). */
int get_verbose_mode(session_t *session, component_t *component);
/* 1 when the property gui is set (an empty value counts). */
int is_gui_mode(session_t *session);
/* Parks while the window asks whether to quit (graphical runs only), and
   leaves at once when the user has confirmed. */
int rask_handle_close_request(session_t *session);
/* 1 when the user has confirmed closing the window (RASK_CLOSE_CONFIRMED
   set and not empty): the loops start no further item. */
int rask_close_confirmed(session_t *session);

/* The marker file and the uninstall.ini files of the products. */
int rask_save_install_settings(session_t *session);
/* uninstall.ini of RASK_INSTALL_DIR into UNINSTALL_INI_<key> properties:
   0, -1 when there is none, -2 when a run as root may not trust it
   (another user could write it or a folder above it). */
int rask_load_uninstall_ini(session_t *session);

int rask_install_selected_products(session_t *session);
int install_component(session_t *session, component_t *component);

int rask_uninstall_selected_products(session_t *session);
int uninstall_component(session_t *session, component_t *component);
int rask_detect_full_uninstall(session_t *session);
int rask_wait_enter_key(session_t *session);
extern char *to_continue_question;

int rask_download_rpms(session_t *session);
/* The remaining-time text; a new text the caller frees. */
char *get_user_friendly_download_time(session_t *session, int seconds);

#ifdef __cplusplus
}
#endif
#endif
