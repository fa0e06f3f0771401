#ifndef RASK_SRC_PLUGIN_H
#define RASK_SRC_PLUGIN_H

#include "rask/plugin.h"

#ifdef __cplusplus
#include <string>

/* The run's temporary folder: TEMP_FOLDER, else tmp_dir, else "/tmp". */
std::string plugin_temp_base(session_t *session);

/* Makes the run's temporary folder (owner-only, with missing parents) when
   the launcher named it but nothing has made it yet; 0 or -1 (errno). */
int plugin_ensure_folder(const std::string &folder);

/* Writes the store entry component::name into a new file made from the
   template (its last six characters "XXXXXX"), created 0600 with O_EXCL so
   that nothing planted at the name is followed. On success the path is in
   *path and 0 is returned; -2 when the store has no such entry, -1 on
   other failures; *why says what failed and any file made is removed. */
int plugin_store_to_temp(cab_t *cab, const char *component, const char *name, const std::string &templ,
                         std::string *path, std::string *why);
#endif

#endif
