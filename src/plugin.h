#ifndef RASK_SRC_PLUGIN_H
#define RASK_SRC_PLUGIN_H

#include "rask/plugin.h"

#ifdef __cplusplus
#include <string>

/* The run's temporary folder: TEMP_FOLDER, else tmp_dir, else "/tmp". */
std::string plugin_temp_base(session_t *session);

/* Makes the run's temporary folder (owner-only, with missing parents) when
   the launcher named it but nothing has made it yet, and refuses one that
   another user could change (utils_private_folder_open; a sticky folder
   such as /tmp will do, where only fresh private names are used); 0, or -1
   with errno and *why (when given) saying why. */
int plugin_ensure_folder(const std::string &folder, std::string *why = nullptr);

/* A folder of the run's own below base (plugin_ensure_folder, then a fresh
   owner-only name from prefix): nobody else can write to it, so what the
   run writes there is what it runs or loads. Removed with what it holds
   when the object goes. */
class plugin_private_folder {
  public:
    plugin_private_folder() = default;
    ~plugin_private_folder();
    plugin_private_folder(const plugin_private_folder &) = delete;
    plugin_private_folder &operator=(const plugin_private_folder &) = delete;
    /* false with *why when no folder could be made */
    bool make(const std::string &base, const char *prefix, std::string *why);
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

/* Writes the store entry component::name into a new file made from the
   template (its last six characters "XXXXXX"), created 0600 with O_EXCL so
   that nothing planted at the name is followed. On success the path is in
   *path and 0 is returned; -2 when the store has no such entry, -1 on
   other failures; *why says what failed and any file made is removed. */
int plugin_store_to_temp(cab_t *cab, const char *component, const char *name, const std::string &templ,
                         std::string *path, std::string *why);
#endif

#endif
