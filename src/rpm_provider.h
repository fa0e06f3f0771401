#ifndef RASK_SRC_RPM_PROVIDER_H
#define RASK_SRC_RPM_PROVIDER_H

#include "rask/rpm_provider.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frees the session's table of installed packages (items, tags, index). */
void rpm_free_list(session_t *session);

/* Forgets the installed-package list and the queried patterns, so that the
   next query asks rpm again: after every rpm -i and rpm -e. */
void rpm_forget_installed(void);

/* Puts name in front of the ';'-list property ("name;old"), or sets it to
   name when the property does not exist. */
void rpm_prepend_attached(session_t *session, const char *property, const char *name);

#ifdef __cplusplus
}

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <unordered_map>
#include <vector>

/* rpm_install_item that gives, in *warning (when given), what rpm said of
   a scriptlet that failed without failing the install (a %post): the
   package is installed, with a warning. */
int rpm_install_package(session_t *session, const char *rpm_file, const char *dir, std::string *warning);

/* The private part of a session's item list (members rpm and nonrpm, kept
   in their index pointer): the list's capacity and an index by name, rebuilt
   whenever the list moved or changed its length. */
struct rpm_item_table {
    static const int kSlots = 1024;
    int size = kSlots;
    std::unordered_map<std::string, int> by_name;
    const void *indexed_p = nullptr;
    int indexed_num = -2;

    /* The list's private part; made here for a list a plug-in built. */
    template <typename List> static rpm_item_table *of(List &list)
    {
        auto *t = static_cast<rpm_item_table *>(list.index);
        if (!t && list.p) {
            t = new (std::nothrow) rpm_item_table;
            if (t && list.num + 1 > t->size)
                t->size = list.num + 1;
            list.index = t;
        }
        return t;
    }

    /* Replaces the list by a new one of zero items; drop frees the old. */
    template <typename List, typename Drop> static bool fresh(List &list, Drop drop)
    {
        auto *p = static_cast<decltype(list.p)>(calloc(kSlots, sizeof *list.p));
        auto *t = new (std::nothrow) rpm_item_table;
        if (!p || !t) {
            free(p);
            delete t;
            return false;
        }
        drop();
        list.p = p;
        list.num = -1;
        list.index = t;
        return true;
    }

    /* Room for one more item: the list grows by half. */
    template <typename List> static bool reserve(List &list)
    {
        rpm_item_table *t = of(list);
        if (!t)
            return false;
        if (list.num + 1 < t->size)
            return true;
        int grown = t->size + t->size / 2 + 1;
        auto *p = static_cast<decltype(list.p)>(realloc(list.p, (size_t)grown * sizeof *list.p));
        if (!p)
            return false;
        memset(static_cast<void *>(p + t->size), 0, (size_t)(grown - t->size) * sizeof *p);
        list.p = p;
        t->size = grown;
        return true;
    }

    /* The first item whose key equals name; key(item, &text) is false for
       an item without one, which is passed over. */
    template <typename List, typename Key> static auto find(List &list, const char *name, Key key) -> decltype(list.p)
    {
        rpm_item_table *t = of(list);
        std::string text;
        for (int attempt = 0; t && attempt < 2; ++attempt) {
            if (attempt > 0 || t->indexed_p != list.p || t->indexed_num != list.num) {
                t->by_name.clear();
                for (int i = 0; i <= list.num; ++i)
                    if (key(list.p[i], &text))
                        t->by_name.emplace(text, i);
                t->indexed_p = list.p;
                t->indexed_num = list.num;
            }
            auto found = t->by_name.find(name);
            if (found == t->by_name.end()) {
                if (attempt > 0)
                    break;
                continue;
            }
            /* an item changed in place since the index was made is found
               again by the rebuilt index */
            if (key(list.p[found->second], &text) && text == name)
                return &list.p[found->second];
        }
        return nullptr;
    }
};

/* The pieces of a text between separators; a separator at the end starts
   no further piece. */
std::vector<std::string> rpm_split(const std::string &text, char separator);

/* The folder of the system's rpm database as the rpm tool names it; empty
   when no rpm tool answers. */
std::string rpm_db_folder(void);

/* Why the latest query of the installed packages (get_rpm_info) failed:
   rpm's own reason, or why rpm did not run; "" when it did not fail.
   *ran tells whether rpm ran at all. */
std::string rpm_query_failure(bool *ran = nullptr);

/* How an erase went: the package erased, a copy outside the suite's
   folder left as it is, or kept (rpm failed, or it must not go). */
enum class rpm_erase_verdict { erased, left, failed };
struct rpm_erase_result {
    rpm_erase_verdict verdict = rpm_erase_verdict::failed;
    int status = -1; /* the exit status of rpm or of the uninstaller; -1 when none ran */
    std::string why; /* for the user, unless erased */
};

/* Erases the item's installed package: by the uninstaller that the
   coexistence rules give it, else by rpm -e. rpm is asked first where the
   package is installed: a copy outside folder (when given; compared as
   folders, through links) is left, and one none of whose files are where
   rpm recorded them stays in its database, as its record would go and its
   files stay. rpm_uninstall_item is this without a folder. */
rpm_erase_result rpm_erase_package(session_t *session, rpm_item_t *item, const std::string &folder);

/* Why a record whose files are not where it says is kept, with the way
   on: the folder it names is not there, or the files in missing are
   not. For each route's records. */
std::string rpm_files_not_there(const std::string &folder, bool folder_gone, const std::vector<std::string> &missing);
/* The way on for a record that cannot be removed as it stands: what puts
   back ("the files", "the list"), or the repair, named as it is run. */
std::string rpm_put_back_or_repair(const std::string &what);

/* How the latest rpm install or erase on this thread ended, for the
   user's line: killed by a signal, or its exit status. */
std::string rpm_end_text(int status);

/* The signal that killed rpm in the latest install or erase on this
   thread, or 0. */
int rpm_last_signal(void);

/* The last error line ("error: ...") rpm wrote on standard error in the latest rpm_install_item
   or rpm_uninstall_item on this thread ("rpm could not be run: ..." when it
   did not start), or "". */
std::string rpm_last_error(void);
#endif
#endif
