#include "plugin.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "env.h"
#include "file.h"
#include "layer.h"
#include "log.h"
#include "seq.h"
#include "utils.h"

namespace {

/*
 * Libraries stay loaded for the rest of the run (a plug-in may leave
 * functions behind in the registry), and the loader knows a loaded library
 * by its path. A temporary copy is removed right after loading, so a later
 * copy could be given the same free name; such a name is never used twice.
 */
std::mutex g_loaded_lock;
std::set<std::string> g_loaded_copies;

bool copy_name_used(const std::string &path)
{
    std::lock_guard<std::mutex> guard(g_loaded_lock);
    return g_loaded_copies.count(path) != 0;
}

void remember_copy_name(const std::string &path)
{
    std::lock_guard<std::mutex> guard(g_loaded_lock);
    g_loaded_copies.insert(path);
}

/* Puts the working directory back when a layer's call is over. */
class cwd_guard {
  public:
    ~cwd_guard() { restore(); }
    bool enter(const std::string &dir)
    {
        // trust: the working folder, kept to be gone back to
        saved_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (saved_ < 0)
            return false;
        return chdir(dir.c_str()) == 0;
    }
    void restore()
    {
        if (saved_ >= 0) {
            if (fchdir(saved_) != 0)
                error("plugin_run: can't restore the working directory: %s", strerror(errno));
            close(saved_);
            saved_ = -1;
        }
    }

  private:
    int saved_ = -1;
};

/* While a plug-in runs, no signal is blocked in its thread: what it starts
   by system() or popen() inherits the thread's mask, and the run blocks
   its interrupts in every thread for the watcher. One that comes meanwhile
   reaches the watcher through the handler. */
class signals_open {
  public:
    signals_open()
    {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, &old_);
    }
    ~signals_open() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signals_open(const signals_open &) = delete;
    signals_open &operator=(const signals_open &) = delete;

  private:
    sigset_t old_;
};

/* Where the library of one call lies, and what to undo afterwards. */
struct located {
    std::string library;
    std::string named; /* the library as its author packed it, for the lines */
    bool temporary = false;
    plugin_private_folder folder; /* holds a copy taken from the store */
};

/* Why the engine could not call a plug-in's function, told once: the line
   the run keeps to its end unless the sequence reads EXIT_CODE, and the
   property PLUGIN_ERROR that the sequence reads for its own failure text
   (as SHELLEXEC_ERROR for a shell function). */
void cannot_call(session_t *session, const std::string &why)
{
    env_set_string(session, "PLUGIN_ERROR", why.c_str());
    seq_note_incomplete(why);
}

/* The loader's message in the author's words: the run's copy of a library
   is named as it was packed. */
std::string loader_cause(const char *said, const located &where)
{
    std::string text = said ? said : "the library can't be loaded";
    const std::string &path = where.library;
    if (text.compare(0, path.size() + 2, path + ": ") == 0)
        return text.substr(path.size() + 2);
    for (size_t at = text.find(path); !path.empty() && at != std::string::npos; at = text.find(path, at))
        text.replace(at, path.size(), where.named), at += where.named.size();
    return text;
}

/* A running layer: the layer's folder, which also becomes the working
   directory for the call. */
int locate_in_layer(session_t *session, const char *file, cwd_guard &cwd, located *where)
{
    if (!env_has_value(session, "TEMP_FOLDER")) {
        error("plugin_run: TEMP_FOLDER is not set");
        cannot_call(session, std::string("the C plug-in library ") + file + " of a layer cannot be found: TEMP_FOLDER is not set");
        return -1;
    }
    std::string dir = env_string(session, "TEMP_FOLDER") + "/" + (session->layer->id ? session->layer->id : "");
    if (!cwd.enter(dir)) {
        int err = errno;
        error("plugin_run: can't change the working directory to %s: %s", dir.c_str(), strerror(err));
        cannot_call(session, std::string("the C plug-in library ") + file + " of layer " +
                                 (session->layer->id ? session->layer->id : "") + " cannot be reached: " + dir + ": " +
                                 strerror(err));
        return -1;
    }
    where->library = dir + "/" + file;
    where->named = std::string(file) + " (layer " + (session->layer->id ? session->layer->id : "") + ")";
    return 0;
}

int locate_in_store(session_t *session, cab_t *cab, const char *component, const char *file, located *where)
{
    std::string base = plugin_temp_base(session);
    std::string why;
    where->named = std::string(file) + " (" + component + "::" + file + ")";
    /* loaded by its path: only a folder nobody else can write to keeps the
       library loaded the one written */
    if (!where->folder.make(base, "ze_plugin_c", &why)) {
        error("plugin_run: can't create temp file \"%s\": %s", (base + "/ze_plugin_c.XXXXXX").c_str(), why.c_str());
        cannot_call(session, "the C plug-in library " + where->named + " cannot be copied for the run: " + why);
        return -1;
    }
    std::string templ = where->folder.path() + "/ze_plugin_c.XXXXXX";
    for (;;) {
        std::string path;
        int rc = plugin_store_to_temp(cab, component, file, templ, &path, &why);
        if (rc == -2) {
            error("plugin_run: no entry %s::%s in the store", component, file);
            /* a package mistake, named where the user reads */
            std::string line = std::string("the C plug-in library ") + file + " is not in the package (" + component +
                               "::" + file + "), so its function cannot run";
            seq_tell_mistake("Warning: " + line);
            cannot_call(session, line);
            return -1;
        }
        if (rc != 0) {
            error("plugin_run: can't create temp file \"%s\": %s", templ.c_str(), why.c_str());
            cannot_call(session, "the C plug-in library " + where->named + " cannot be copied for the run: " + why);
            return -1;
        }
        if (!copy_name_used(path)) {
            where->library = path;
            where->temporary = true;
            return 0;
        }
        utils_file_remove(path, UTILS_FOLDER_SHARED, true);
    }
}

/* Loads the library, calls func with the session and returns its result. */
int load_and_call(session_t *session, const located &where, const char *func, bool *called)
{
    print_log("plugin_run: library is \"%s\", func is \"%s\"", where.library.c_str(), func);
    /* a library beside the program runs as root: root's own only (the
       run's own copies lie in its private folder) */
    print_log("plugin_run: the library as packed: %s", where.named.c_str());
    if (!where.temporary) {
        std::string untrusted = utils_untrusted_by_root("the plug-in", where.library);
        if (!untrusted.empty()) {
            error("plugin_run: %s", untrusted.c_str());
            env_set_string(session, "PLUGIN_ERROR", untrusted.c_str());
            seq_fail_run(session, "Error: " + untrusted);
            return -1;
        }
    }
    /* trust: a copy in the run's private folder, or checked just above */
    void *handle = dlopen(where.library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (where.temporary) {
        /* the mapping outlives the name; nothing of the copy stays behind */
        remember_copy_name(where.library);
        utils_file_remove(where.library, UTILS_FOLDER_SHARED, true);
    }
    if (!handle) {
        const char *why = dlerror();
        error("plugin_run: %s", why ? why : "the library can't be loaded");
        cannot_call(session, "the C plug-in library " + where.named + " of function " + func +
                                 " cannot be loaded: " + loader_cause(why, where));
        return -1;
    }
    dlerror();
    void *symbol = dlsym(handle, func);
    const char *why = dlerror();
    if (why || !symbol) {
        error("plugin_run: %s", why ? why : "the function is null");
        cannot_call(session, std::string("the C plug-in function ") + func + " is not in its library " + where.named +
                                 ": " + (why ? loader_cause(why, where) : "the function is null"));
        return -1;
    }
    /* The library is not unloaded: an action it registered, or any other
       pointer it handed to the engine, must stay valid. */
    plugin_fn_t fn = reinterpret_cast<plugin_fn_t>(symbol);
    signals_open open_mask;
    *called = true;
    return fn(session);
}

} // namespace

std::string plugin_temp_base(session_t *session)
{
    std::string base = env_string(session, "TEMP_FOLDER");
    if (base.empty())
        base = env_string(session, "tmp_dir");
    if (base.empty())
        base = "/tmp";
    return base;
}

int plugin_ensure_folder(const std::string &folder, std::string *why)
{
    std::string reason;
    int fd = utils_private_folder_open(folder.c_str(), UTILS_FOLDER_MAKE | UTILS_FOLDER_SHARED, &reason);
    if (fd < 0) {
        int err = errno;
        if (why)
            *why = folder + ": " + (reason.empty() ? strerror(err) : reason);
        errno = err;
        return -1;
    }
    close(fd);
    return 0;
}

plugin_private_folder::~plugin_private_folder()
{
    if (!path_.empty())
        remove_tree_nofollow(path_.c_str());
}

bool plugin_private_folder::make(const std::string &base, const char *prefix, std::string *why)
{
    if (plugin_ensure_folder(base, why) != 0)
        return false;
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (file_random_name((std::string(prefix) + ".").c_str(), &name) != 0) {
            *why = base + ": " + strerror(errno);
            return false;
        }
        std::string made = base + "/" + name;
        if (utils_folder_make(made, 0700, UTILS_FOLDER_SHARED) == 0) {
            path_ = made;
            return true;
        }
        if (errno != EEXIST || attempt > 100) {
            *why = made + ": " + strerror(errno);
            return false;
        }
    }
}

int plugin_store_to_temp(cab_t *cab, const char *component, const char *name, const std::string &templ,
                         std::string *path, std::string *why)
{
    /* templ is FOLDER/PREFIXXXXXXX: a new name in FOLDER */
    size_t slash = templ.rfind('/');
    std::string leaf = slash == std::string::npos ? templ : templ.substr(slash + 1);
    while (!leaf.empty() && leaf.back() == 'X')
        leaf.pop_back();
    std::string made;
    int fd = utils_file_make_unique(slash == std::string::npos ? "." : slash == 0 ? "/" : templ.substr(0, slash),
                                    leaf, 0600, UTILS_FOLDER_SHARED, &made, why);
    if (fd < 0)
        return -1;
    char *content = nullptr;
    int length = 0;
    int rc = store_file_get_content(cab, component, name, &content, &length, nullptr);
    bool ok = rc >= 0 && length >= 0;
    bool missing = rc == -2;
    if (!ok)
        *why = missing ? "no entry " + std::string(component) + "::" + name
                       : "the entry " + std::string(component) + "::" + name + " cannot be read";
    else if (!file_write_all(fd, content, (size_t)length)) {
        *why = made + ": " + strerror(errno);
        ok = false;
    }
    free(content);
    if (close(fd) != 0 && ok) {
        *why = made + ": " + strerror(errno);
        ok = false;
    }
    if (!ok) {
        utils_file_remove(made, UTILS_FOLDER_SHARED, true);
        return missing ? -2 : -1;
    }
    *path = made;
    return 0;
}

static int run_located(session_t *session, cab_t *cab, plugin_t *plugin, bool *called);

int plugin_run(session_t *session, cab_t *cab, plugin_t *plugin)
{
    bool called = false;
    /* set only when the engine could not call the function */
    if (session)
        env_remove(session, "PLUGIN_ERROR");
    int result = run_located(session, cab, plugin, &called);
    /* the engine could not call the function: not its verdict */
    if (!called && result != 0) {
        if (session && !env_exists(session, "PLUGIN_ERROR") && plugin)
            env_set_string(session, "PLUGIN_ERROR",
                           (std::string("the C plug-in function ") + (plugin->func ? plugin->func : "") + " of " +
                            (plugin->file ? plugin->file : "(no library)") + " could not be called; " + log_details())
                               .c_str());
        seq_note_incomplete("");
    }
    return result;
}

static int run_located(session_t *session, cab_t *cab, plugin_t *plugin, bool *called)
{
    if (!session) {
        error("plugin_run: plugin' set is NULL");
        return -1;
    }
    if (!plugin) {
        error("plugin_run: plugin is NULL");
        return -1;
    }
    if (!plugin->file || !plugin->func || !*plugin->func) {
        error("plugin_run: the plug-in names no %s", plugin->file ? "function" : "library");
        cannot_call(session, std::string("the C plug-in action names no ") +
                                 (plugin->file ? "function (func)" : "library (file)"));
        return -1;
    }
    try {
        cwd_guard cwd;
        located where;
        if (session->layer) {
            if (locate_in_layer(session, plugin->file, cwd, &where) != 0)
                return -1;
        } else if (plugin->component) {
            if (!cab) {
                error("plugin_run: no store for %s::%s", plugin->component, plugin->file);
                cannot_call(session, std::string("the C plug-in library ") + plugin->file + " cannot be found: no store holds " +
                                         plugin->component + "::" + plugin->file);
                return -1;
            }
            if (locate_in_store(session, cab, plugin->component, plugin->file, &where) != 0)
                return -1;
        } else {
            if (!env_has_value(session, "ENGINE_DIR")) {
                error("plugin_run: eng_dir is null");
                cannot_call(session, std::string("the C plug-in library ") + plugin->file +
                                         " cannot be found: the installer's folder (ENGINE_DIR) is not known");
                return -1;
            }
            where.library = env_string(session, "ENGINE_DIR") + "/" + plugin->file;
            where.named = where.library;
        }
        return load_and_call(session, where, plugin->func, called);
    } catch (...) {
        error("plugin_run: out of memory");
        return -1;
    }
}

int plugin_run_by_name(session_t *session, const char *component, const char *file, const char *func)
{
    if (!session) {
        error("plugin_run_by_name: plugins set is NULL");
        return -1;
    }
    if (!component || !file || !func) {
        error("plugin_run_by_name: error");
        return -1;
    }
    try {
        env_remove(session, "PLUGIN_ERROR");
        cwd_guard cwd;
        located where;
        if (session->layer) {
            if (locate_in_layer(session, file, cwd, &where) != 0)
                return -1;
        } else if (locate_in_store(session, &session->cab, component, file, &where) != 0) {
            return -1;
        }
        bool called = false;
        return load_and_call(session, where, func, &called);
    } catch (...) {
        error("plugin_run_by_name: out of memory");
        return -1;
    }
}
