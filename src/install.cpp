/* Component files: the store entries of the chosen components put below the
   installation folder, checked and restored, and removed again. */
#include "install.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "compress.h"
#include "configuration.h"
#include "crc.h"
#include "db.h"
#include "env.h"
#include "file.h"
#include "layer.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "progress_bar.h"
#include "rask.h"
#include "rpm_provider.h"
#include "store.h"
#include "utils.h"

namespace {

/* The pieces of a ';'-list; empty pieces name no component and are left out. */
std::vector<std::string> pieces_of(const char *text)
{
    // The text must not be null, and every caller checks it first. "a;;b;" gives a and b, and ""
    // gives nothing.
    std::vector<std::string> out;
    const char *p = text;
    for (;;) {
        const char *semi = strchr(p, ';');
        size_t n = semi ? (size_t)(semi - p) : strlen(p);
        if (n)
            out.emplace_back(p, n);
        if (!semi)
            return out;
        p = semi + 1;
    }
}

/* A component pattern, split once for a whole walk. */
struct pattern_t {
    bool present = false; /* without one every entry is refused */
    // Set only for the exact text "ALL" (case matters); pieces then stays empty and every entry
    // that is not _internal_ matches.
    bool all = false;
    std::vector<std::string> pieces;
};

pattern_t make_pattern(const char *text)
{
    pattern_t p;
    if (!text)
        return p;
    p.present = true;
    p.all = strcmp(text, "ALL") == 0;
    if (!p.all)
        p.pieces = pieces_of(text);
    return p;
}

/* The component test on an entry's list, which is only read: true when the
   entry is installed, with the components it is installed for in *matched
   (the pattern's pieces it belongs to; every piece of its own for "ALL"). */
bool test_entry(const char *components, const pattern_t &pattern, std::vector<std::string> *matched)
{
    // Cleared first: callers reuse one vector over a whole walk, and a refused entry must not keep
    // the components of the entry before it.
    matched->clear();
    if (!components || !pattern.present) {
        error("component_need_to_install: params are null");
        return false;
    }
    // A substring test, so a list holding _internal_ anywhere, even inside a longer name, is never
    // installed.
    if (strstr(components, "_internal_")) {
        print_log("component_need_to_install: component is _internal_. It should not be installed");
        return false;
    }
    if (pattern.all) {
        print_log("component_need_to_install: pattern is ALL. This component should be installed");
        *matched = pieces_of(components);
        return true;
    }
    std::vector<std::string> own = pieces_of(components);
    // Pattern order is kept, and the break keeps an entry that lists a component twice from adding
    // it twice: pattern "a;b" on an entry "b;c;b" gives just b and true.
    for (const std::string &want : pattern.pieces)
        for (const std::string &have : own)
            if (want == have) {
                matched->push_back(want);
                break;
            }
    return !matched->empty();
}

/* COMPONENTS as the install action and the space sum read it. */
pattern_t components_pattern(session_t *session, const char *who)
{
    bool present = false;
    // present tells whether a value came back; a property that exists with no value leaves the
    // pattern absent, so every entry is refused.
    std::string value = env_string(session, "COMPONENTS", &present);
    if (!env_exists(session, "COMPONENTS")) {
        if (strcmp(who, "install_components") == 0)
            error("install_compoennts: property %s doesn't exist. Assume it's ALL", "COMPONENTS");
        else
            error("%s: property %s doesn't exist. Assume it's ALL", who, "COMPONENTS");
        // The assumed ALL is written back, so later readers of COMPONENTS in this session see the
        // same choice.
        env_set_string(session, "COMPONENTS", "ALL");
        value = "ALL";
        present = true;
    } else if (!present) {
        error("%s: %s is null", who, "COMPONENTS");
    }
    print_log("%s: %s=%s", who, "COMPONENTS", present ? value.c_str() : "(null)");
    return make_pattern(present ? value.c_str() : nullptr);
}

/* The installation folder that install names refer to, given its default
   first when it is not set. */
std::string install_folder(session_t *session)
{
    // The default is set only when installdir is absent: root gets /opt/korva, any other user
    // $HOME/korva, and no HOME value gives /korva.
    if (!env_exists(session, "installdir")) {
        std::string folder;
        if (user_is_root(session)) {
            folder = "/opt/korva";
        } else {
            char *home = get_env("HOME");
            folder = std::string(home ? home : "") + "/korva";
            free(home);
        }
        env_set_string(session, "installdir", folder.c_str());
    }
    // installdir is expanded through the session, so a value that refers to other properties
    // resolves; a failed expansion yields an empty folder.
    char *value = expand_operand(session, "${installdir}");
    std::string folder = value ? value : "";
    free(value);
    print_log("install_item: installdir = %s", folder.c_str());
    return folder;
}

/* Closes a descriptor at the end of a scope. */
struct fd_holder {
    int fd = -1;
    fd_holder() = default;
    fd_holder(const fd_holder &) = delete;
    fd_holder &operator=(const fd_holder &) = delete;
    ~fd_holder() { reset(); }
    void reset(int to = -1)
    {
        if (fd >= 0)
            close(fd);
        fd = to;
    }
};

/* A path that names exactly the folder open at fd, for the functions that
   take a path: the folder was reached without following any link. */
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/* The folders of one walk: the installation folder, and the folder of the
   last file written, which the next entry of the same folder reuses. Every
   folder below the installation folder is made and opened without
   following links. */
struct install_place {
    std::string root;
    fd_holder root_fd;
    std::string folder;
    fd_holder folder_fd;

    int open_root(const std::string &path)
    {
        // The root is opened once per walk: later entries with the same installation folder reuse
        // the descriptor, and a failed open is tried again next time because the descriptor stays
        // -1.
        if (root_fd.fd >= 0 && root == path)
            return root_fd.fd;
        // The cached folder was opened below the old root, so it is dropped before the root
        // changes.
        folder_fd.reset();
        root = path;
        root_fd.reset(file_root_open(path.c_str(), FILE_SAFE_PARENTS, 0755));
        return root_fd.fd;
    }
    /* The open folder that holds rel (below the open root), its last
       component in *leaf. */
    int parent_of(const std::string &rel, std::string *leaf)
    {
        // Splits at the last slash: "bin/tool" gives folder "bin" and leaf "tool", and "tool"
        // alone gives the root itself; a rel ending in a slash leaves an empty leaf, which
        // install_entry reports as EISDIR.
        size_t slash = rel.rfind('/');
        *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
        std::string want = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        if (want.empty())
            return root_fd.fd;
        // Consecutive entries of one folder share its descriptor; a new folder is made with its
        // parents (0775 less the umask) without following links, and a failure hands -1 to the
        // caller and is retried for the next entry.
        if (folder_fd.fd < 0 || folder != want) {
            folder_fd.reset(file_safe_mkdir(root_fd.fd, want.c_str(), FILE_SAFE_PARENTS, 0775, nullptr));
            folder = want;
        }
        return folder_fd.fd;
    }
};

/* The store of store (or one attached to it) whose entries hold item. */
cab_t *holder_of(cab_t *store, const cab_item_t *item)
{
    // Tells the stores apart by where the entry's address falls in each items array; attached
    // stores are searched up to attached_num and never beyond the slot count.
    if (store->items && item >= store->items && item <= store->items + store->num)
        return store;
    for (int i = 0; store->attached && i <= store->attached_num && i < RASK_CAB_ATTACHED_SLOTS; ++i) {
        cab_t *c = &store->attached[i];
        if (c->items && item >= c->items && item <= c->items + c->num)
            return c;
    }
    return nullptr;
}

/* Installs one entry of store and sets *dest to its expanded destination.
   0 when it was written, else -1 (logged). */
int install_entry(session_t *session, install_place &place, cab_t *store, const cab_item_t *item, std::string *dest)
{
    // The installation folder is read again for each entry, so a change of installdir during a
    // walk takes effect and place opens the new root.
    std::string root = install_folder(session);
    char *expanded = item->install_name ? expand_operand(session, item->install_name) : nullptr;
    *dest = expanded ? expanded : "";
    free(expanded);
    print_log("install_item: install item %s from cab %d into %s", item->name ? item->name : "(null)", item->kind,
              dest->c_str());
    std::string rel;
    // Only destinations below the installation folder are written, judged by text alone: with root
    // /opt/korva, /opt/korva/bin/tool gives rel bin/tool, while /opt/korvax/tool, a relative
    // destination or one holding ".." is refused.
    if (dest->empty() || !file_path_below(root, *dest, &rel)) {
        error("install_item: %s of %s is not below the installation folder %s; it is not installed",
              dest->empty() ? "the destination" : dest->c_str(), item->name ? item->name : "an entry", root.c_str());
        return -1;
    }
    int top = place.open_root(root);
    if (top < 0) {
        error("install_item: can not open the installation folder %s: %s", root.c_str(), strerror(errno));
        return -1;
    }
    if (item->kind == RASK_KIND_RPM || item->kind == RASK_KIND_TGZ) {
        /* archives are unpacked into a folder: the installation folder or one below it */
        fd_holder folder;
        // The root is duplicated rather than used, because this holder closes its descriptor on
        // return while the root belongs to place; F_DUPFD_CLOEXEC keeps the copy out of started
        // programs.
        folder.fd = rel.empty() ? fcntl(top, F_DUPFD_CLOEXEC, 0)
                                : file_safe_mkdir(top, rel.c_str(), FILE_SAFE_PARENTS, 0755, nullptr);
        if (folder.fd < 0) {
            error("install_item: can not make %s: %s", dest->c_str(), strerror(errno));
            return -1;
        }
        if (!item->target_name) {
            error("install_item: %s names no archive", item->name ? item->name : "an entry");
            return -1;
        }
        if (item->kind == RASK_KIND_TGZ) {
            // decompress_file takes a path: below the root it gets /proc/self/fd/N of the folder
            // just opened, which on Linux resolves to that very folder while the descriptor stays
            // open, so unpacking does not follow a link planted on the textual route.
            if (decompress_file(item->target_name, rel.empty() ? root.c_str() : fd_path(folder.fd).c_str()) != 0) {
                error("install_item: %s was not unpacked completely into %s", item->target_name, dest->c_str());
                return -1;
            }
            return 0;
        }
        // INSTALL_MODE is only logged here; the route decides whether the non-RPM or the RPM
        // provider installs the archive into dest.
        std::string mode = env_string(session, "INSTALL_MODE");
        print_log("install_item: install_mode = %s", mode.c_str());
        int rc = rask_route_is_nonrpm(session) ? nonrpm_install_item(session, item->target_name, dest->c_str())
                                  : rpm_install_item(session, item->target_name, dest->c_str());
        if (rc != 0) {
            error("install_item: %s was not installed into %s (%d)", item->target_name, dest->c_str(), rc);
            return -1;
        }
        return 0;
    }
    // A plain entry or a link needs a name of its own below the folder; one that would be the
    // installation folder itself is refused.
    if (rel.empty()) {
        error("install_item: %s would take the place of the installation folder %s", item->name ? item->name : "",
              dest->c_str());
        return -1;
    }
    // An entry named N/A, in any case, is a symbolic link: its target is expanded and stored as
    // text, missing parents are made, and an existing non-folder entry at the name is replaced.
    if (item->name && strcasecmp(item->name, "N/A") == 0) {
        char *target = item->target_name ? expand_operand(session, item->target_name) : nullptr;
        print_log("install_item: create link %s->%s", item->install_name, item->target_name ? item->target_name : "");
        int rc = target && *target ? file_safe_symlink(top, rel.c_str(), target, FILE_SAFE_PARENTS) : -1;
        // errno is kept before free, so the message reports the link's own failure.
        int saved = errno;
        free(target);
        if (rc != 0) {
            error("install_item: can not make the link %s: %s", dest->c_str(),
                  item->target_name ? strerror(saved) : "it has no target");
            return -1;
        }
        return 0;
    }
    /* the entry itself is written: a walk holds it; an entry handed in from
       elsewhere is looked up by its component and name */
    cab_t *holder = holder_of(store, item);
    // A walk passes an entry of the walked store or of one attached to it; install_item may pass
    // one from elsewhere, which is then looked up by component and name, and the store's own entry
    // is written in its place.
    if (!holder) {
        int index = item->component && item->name ? store_find(store, item->component, item->name, &holder) : -1;
        item = index >= 0 ? &holder->items[index] : nullptr;
        if (!item) {
            error("install_item: %s is not an entry of the package", dest->c_str());
            return -1;
        }
    }
    std::string leaf;
    int parent = place.parent_of(rel, &leaf);
    file_safe_writer writer;
    // A free name is written in place under its final name. The mode comes from the store through
    // file_outside_mode, so setuid, setgid and group or other write are never given, and a
    // negative stored mode becomes 0, which open takes as not known. store_item_write fills the
    // writer; the writer is destroyed on return, which aborts anything not committed and leaves no
    // new file behind.
    if (parent < 0 || leaf.empty() || writer.open(parent, leaf.c_str(), FILE_SAFE_IN_PLACE, 0775, file_outside_mode((mode_t)std::max(0L, store_item_mode(item)))) != 0 ||
        store_item_write(holder, item, writer) != 0) {
        error("install_item: %s was not written: %s", dest->c_str(), strerror(leaf.empty() ? EISDIR : errno));
        return -1;
    }
    return 0;
}

// A session with a layer installs the layer's store instead of its own.
cab_t *walked_store(session_t *session) { return session->layer ? &session->layer->cab : &session->cab; }

progress_bar_t *new_bar(int amount)
{
    progress_bar_t *bar = get_progress_data();
    bar->title = get_string("%s", "");
    bar->length = 50;
    bar->amount = amount;
    return bar;
}

/* DB_COMPONENTS and DB_LAYER_COMPONENTS grown during a walk and set once. */
struct component_record {
    std::vector<std::string> tokens;
    std::set<std::string> seen;
    std::string db_add, layer_add, layer;

    explicit component_record(session_t *session)
    {
        // Split keeping empty tokens, unlike pieces_of; an empty DB_COMPONENTS gives one empty
        // token, which no component from pieces_of can equal.
        std::string current = env_string(session, "DB_COMPONENTS");
        size_t from = 0;
        for (;;) {
            size_t semi = current.find(';', from);
            tokens.push_back(current.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
            if (semi == std::string::npos)
                break;
            from = semi + 1;
        }
        bool present = false;
        // The layer number tags each new component in DB_LAYER_COMPONENTS; without LAYER it is 0.
        layer = env_string(session, "LAYER", &present);
        if (!present)
            layer = "0";
    }
    void add(const std::string &component)
    {
        /* a walk meets the same component in entry after entry: it is
           compared (and logged) once */
        if (!seen.insert(component).second)
            return;
        for (const std::string &token : tokens) {
            print_log("install_update_props: compare component %s with %s", component.c_str(), token.c_str());
            if (token == component) {
                print_log("install_update_props: components are equal. No need to update");
                return;
            }
        }
        print_log("install_update_props: component %s is new. Add it", component.c_str());
        // The new name joins tokens so later compares see it. With DB_COMPONENTS "base" and LAYER
        // 2, adding docs makes db_add ";docs" and layer_add ";docs:2", so store yields "base;docs"
        // and appends ";docs:2" to DB_LAYER_COMPONENTS.
        tokens.push_back(component);
        db_add += ";" + component;
        layer_add += ";" + component + ":" + layer;
    }
    void store(session_t *session)
    {
        if (!db_add.empty()) {
            // Both properties are read again here and the additions appended; nothing is written
            // when every component was already recorded.
            env_set_string(session, "DB_COMPONENTS", (env_string(session, "DB_COMPONENTS") + db_add).c_str());
            env_set_string(session, "DB_LAYER_COMPONENTS",
                           (env_string(session, "DB_LAYER_COMPONENTS") + layer_add).c_str());
        }
    }
};

/* Whether the installed file at path still has the stored checksum. */
bool file_is_intact(const std::string &path, const char *stored)
{
    print_log("repair_components: cksum found");
    // trust: only read for its checksum, below the checked install folder, never following a link
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    // A missing file, or a missing folder on its way, counts as broken, so the entry is written
    // again.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        print_log("repair_components: file %s does not exist", path.c_str());
        return false;
    }
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        print_log("repair_components: can't open file %s", path.c_str());
        if (fd >= 0)
            close(fd);
        return false;
    }
    print_log("repair_components: file exists");
    print_log("repair_components: file opened");
    uint32_t value = 0;
    uint64_t length = 0;
    int rc = crc_stream(fd, &value, &length);
    close(fd);
    // A read that ends short of the size fstat gave counts as broken too, whatever its checksum.
    if (rc != 0 || (int64_t)length != (int64_t)st.st_size) {
        print_log("repair_components: can't correctly read file %s", path.c_str());
        return false;
    }
    print_log("repair_components: cksum verification started");
    std::string real = std::to_string(value);
    print_log("repair_components: file %s, crc_real %s, crc_stored %s, size %d", path.c_str(), real.c_str(), stored,
              (int)length);
    // Only a match between the computed value and the stored text leaves the installed file alone.
    if (store_cksum_matches(value, stored)) {
        print_log("repair_components: %s has not been corrupted, repairing declined", path.c_str());
        return true;
    }
    print_log("repair_components: file %s has wrong cksum", path.c_str());
    return false;
}

/* Deletes the paths of a ';'-list and tells whether every file and link of
   it is gone (folders stay by design). */
bool delete_listed(const char *list, const char *who)
{
    // The removal's own result is not used: each path is checked afterwards with lstat, so a link
    // that remains counts as left even when its target is gone, while a path now absent counts as
    // removed.
    delete_files_by_list(list);
    bool gone = true;
    for (const std::string &path : pieces_of(list)) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            error("%s: %s could not be removed", who, path.c_str());
            gone = false;
        }
    }
    return gone;
}

void make_empty_room(bundle_t *bundle)
{
    // Callers mark the bundle changed and empty only after every listed file is gone.
    bundle->state = DB_BUNDLE_CHANGED;
    bundle->type = DB_BUNDLE_EMPTY;
}

} // namespace

int component_need_to_install(const char *components, const char *pattern)
{
    // Splits the pattern on each call and answers 1 or 0, with 0 also for a null list or pattern.
    pattern_t p = make_pattern(pattern);
    if (components && p.present && !p.all)
        for (const std::string &piece : p.pieces)
            print_log("component_need_to_install: pattern piece %s", piece.c_str());
    std::vector<std::string> matched;
    return test_entry(components, p, &matched) ? 1 : 0;
}

char *install_item(session_t *session, cab_item_t *item)
{
    if (!session || !item) {
        error("install_item: %s is null", session ? "item" : "session");
        return nullptr;
    }
    std::string dest;
    // A fresh place per call, so nothing is cached between calls and its descriptors close on
    // return. The returned path is the caller's to free; nullptr on any failure.
    install_place place;
    if (install_entry(session, place, walked_store(session), item, &dest) != 0)
        return nullptr;
    return strdup(dest.c_str());
}

int install_get_files_number(session_t *session)
{
    if (!session) {
        error("install_get_files_number: session is null");
        return -1;
    }
    // Counts the entries of the own store and of each attached one in use; a layer's store, which
    // install_components may walk instead, is not counted.
    int n = session->cab.num;
    for (int i = 0; session->cab.attached && i <= session->cab.attached_num && i < RASK_CAB_ATTACHED_SLOTS; ++i)
        n += session->cab.attached[i].num;
    return n;
}

int install_components(session_t *session)
{
    if (!session) {
        error("install_components: session is null");
        return -1;
    }
    print_log("install_components: started");
    pattern_t pattern = components_pattern(session, "install_components");
    // INSTALLED_FILES is emptied before the walk and gets the list of written destinations only at
    // its end.
    env_set_string(session, "INSTALLED_FILES", "");
    file_refresh_umask(); /* new files of this walk take their mode under the mask as it is now */
    progress_bar_t *bar = new_bar(install_get_files_number(session));
    cab_t *store = walked_store(session);
    store_iter_t it;
    store_iter_init(store, &it);
    component_record record(session);
    install_place place;
    std::string installed;
    std::vector<std::string> matched;
    int ticks = 0, failed = 0;
    log_batch lines; /* a few lines for every entry */
    while (cab_item_t *item = store_iter_next(&it)) {
        print_log("install_components: %s::%s, %d", item->component ? item->component : "(null)",
                  item->name ? item->name : "(null)", item->kind);
        // An entry without a component is skipped without a tick of the bar.
        if (!item->component) {
            error("install_components: component name is null.");
            continue;
        }
        if (!test_entry(item->component, pattern, &matched)) {
            print_log("install_components: component will not be installed");
        } else {
            // Components are recorded before the entry is installed, so they stay recorded even
            // when its install fails.
            for (const std::string &component : matched)
                record.add(component);
            std::string dest;
            // Each written destination gets a leading ';', so the list starts with one; pieces_of
            // drops that empty piece when the list is read back for removal.
            if (install_entry(session, place, store, item, &dest) == 0)
                installed += ";" + dest;
            else
                ++failed;
        }
        progress_bar_draw(bar, ++ticks);
    }
    progress_bar_release(bar);
    // Properties are updated even when some entries failed, so the record covers what was written;
    // -1 then tells the caller of the failures.
    env_set_string(session, "INSTALLED_FILES", installed.c_str());
    record.store(session);
    print_log("install_components: DB_COMPOENNTS is %s", env_string(session, "DB_COMPONENTS").c_str());
    print_log("install_components: DB__LAYER_COMPOENNTS is %s", env_string(session, "DB_LAYER_COMPONENTS").c_str());
    if (failed) {
        error("install_components: %d entries could not be installed", failed);
        return -1;
    }
    return 0;
}

int repair_components(session_t *session)
{
    if (!session) {
        error("repair_components: session is null");
        return -1;
    }
    print_log("repair_components: started");
    bundle_t *bundle = db_product_bundle(session);
    if (!bundle) {
        error("repair_components: can not find product's bundle");
        return -1;
    }
    // The recorded DB_COMPONENTS, not COMPONENTS, selects what is checked, so repair covers the
    // components that earlier installs recorded.
    const char *components = db_bundle_entry(bundle, "DB_COMPONENTS");
    print_log("repair_components: COMPONENTS=%s", components ? components : "(null)");
    if (const char *installdir = db_bundle_entry(bundle, "installdir")) {
        print_log("repair_components: installdir=%s", installdir);
        // The recorded installdir goes into the session so destinations expand to where the
        // product was installed.
        env_set_string(session, "installdir", installdir);
    }
    if (!components) {
        error("repair_components: components are not defined");
        return -1;
    }
    pattern_t pattern = make_pattern(components);
    // The session's own store is walked even when a layer is set.
    progress_bar_t *bar = new_bar(session->cab.num);
    store_iter_t it;
    store_iter_init(&session->cab, &it);
    std::vector<std::string> matched;
    install_place place;
    int ticks = 0, failed = 0;
    log_batch lines; /* a few lines for every entry */
    while (cab_item_t *item = store_iter_next(&it)) {
        print_log("repair_components: %s", item->component ? item->component : "(null)");
        if (!test_entry(item->component, pattern, &matched)) {
            print_log("repair_components: component will not be installed");
            progress_bar_draw(bar, ++ticks);
            continue;
        }
        print_log("repair_components: verification started");
        // An entry without install_name gives an empty path, which file_is_intact finds missing
        // and install_entry then refuses.
        char *expanded = item->install_name ? expand_operand(session, item->install_name) : nullptr;
        std::string path = expanded ? expanded : "";
        free(expanded);
        bool intact = false;
        // An entry whose checksum cannot be checked is written again every time, since intact
        // stays false.
        if (store_cksum_is_checked(item->cksum))
            intact = file_is_intact(path, item->cksum);
        else
            print_log("repair_components: file has empty or N/A cksum, can't be verified");
        if (!intact) {
            print_log("repair_components: %s will be repaired", path.c_str());
            std::string dest;
            if (install_entry(session, place, &session->cab, item, &dest) != 0)
                ++failed;
        }
        progress_bar_draw(bar, ++ticks);
    }
    progress_bar_draw(bar, -1);
    progress_bar_release(bar);
    if (failed) {
        error("repair_components: %d entries could not be repaired", failed);
        return -1;
    }
    return 0;
}

int cleanup_installdir(session_t *session, bundle_t *bundle)
{
    if (!session) {
        error("cleanup_installdir: session is null");
        return -1;
    }
    print_log("cleanup_installdir: look for the installdir entry");
    // Without a bundle or its installdir entry nothing is removed and -1 is returned.
    const char *installdir = bundle ? db_bundle_entry(bundle, "installdir") : nullptr;
    if (!installdir) {
        error("cleanup_installdir: installdir is not defined");
        return -1;
    }
    print_log("cleanup_installdir: installdir is found");
    // The removal's result is not used: 0 is returned once installdir is known.
    remove_dir_if_empty(installdir);
    return 0;
}

int uninstall_components(session_t *session)
{
    if (!session) {
        error("uninstall_components: session is null");
        return -1;
    }
    print_log("uninstall_components: started");
    bundle_t *bundle = db_product_bundle(session);
    if (!bundle) {
        error("uninstall_components: can not find product's bundle");
        return -1;
    }
    if (const char *installdir = db_bundle_entry(bundle, "installdir")) {
        print_log("uninstall_components: installdir=%s", installdir);
        env_set_string(session, "installdir", installdir);
    }
    bool complete = true;
    // Files, then attached RPMs, then attached non-RPM packages are removed; a failure of the
    // files or of the non-RPM step marks the removal incomplete, while the RPM step's result is
    // not looked at.
    if (const char *files = db_bundle_entry(bundle, "INSTALLED_FILES")) {
        print_log("uninstall_components: INSTALLED_FILES=%s", files);
        complete = delete_listed(files, "uninstall_components") && complete;
    }
    if (const char *rpms = db_bundle_entry(bundle, "ATTACHED_RPMS")) {
        print_log("uninstall_components: ATTACHED_RPMS=%s", rpms);
        rpm_uninstall_attached(rpms);
    }
    if (const char *nonrpms = db_bundle_entry(bundle, "ATTACHED_NONRPMS")) {
        print_log("uninstall_components: ATTACHED_NONRPMS=%s", nonrpms);
        print_log("uninstall_components: attached nonrpms detected %s", nonrpms);
        if (nonrpm_uninstall_attached(session, nonrpms) != 0)
            complete = false;
    }
    // The installation folder is tried even after an incomplete removal.
    cleanup_installdir(session, bundle);
    if (!complete) {
        /* the bundle keeps the record of what is still installed */
        error("uninstall_components: the product is not removed completely; its record is kept");
        return -1;
    }
    print_log("uninstall_components: finished");
    make_empty_room(bundle);
    print_log("uninstall_components: finished");
    return 0;
}

int uninstall_product(session_t *session, bundle_t *bundle)
{
    if (!session || !bundle) {
        error("uninstall_product: %s is null", session ? "bundle" : "session");
        return -1;
    }
    print_log("uninstall_product: started");
    print_log("uninstall_product: look for the INSTALLED_FILES entry");
    bool complete = true;
    const xml_document_t &doc = bundle->entries;
    // Every INSTALLED_FILES node of the bundle is deleted, not only the first; nodes without data
    // are skipped, and attached packages are not touched here.
    for (int i = 0; doc.nodes && i < doc.count; ++i) {
        const xml_node_t &node = doc.nodes[i];
        if (!node.name || strcmp(node.name, "INSTALLED_FILES") != 0 || node.data_len < 0 || !node.data)
            continue;
        print_log("uninstall_product: INSTALLED_FILES is found");
        complete = delete_listed(node.data, "uninstall_product") && complete;
    }
    if (!complete) {
        error("uninstall_product: the product is not removed completely; its record is kept");
        return -1;
    }
    make_empty_room(bundle);
    print_log("uninstall_product: started");
    return 0;
}

int detect_installdir(session_t *session)
{
    if (!session) {
        error("detect_installdir: session is null");
        return -1;
    }
    print_log("detect_installdir: started");
    bundle_t *bundle = db_product_bundle(session);
    if (!bundle) {
        error("detect_installdir: can not find product's bundle");
        return -1;
    }
    // A missing installdir entry leaves the session's value as it is and is no error.
    if (const char *installdir = db_bundle_entry(bundle, "installdir")) {
        print_log("detect_installdir: installdir is %s", installdir);
        env_set_string(session, "installdir", installdir);
    }
    return 0;
}

int compute_required_space(session_t *session)
{
    if (!session) {
        error("compute_required_space: session is null");
        // Unlike the other actions, a null session gives 0 here.
        return 0;
    }
    print_log("compute_required_space: started");
    pattern_t pattern = components_pattern(session, "compute_required_space");
    store_iter_t it;
    store_iter_init(&session->cab, &it);
    std::vector<std::string> matched;
    /* 64 bits: one file of 2 GiB would overflow the specified 32 */
    long long sum = 0;
    while (cab_item_t *item = store_iter_next(&it)) {
        if (!item->component) {
            print_log("compute_required_space: component name is null.");
            continue;
        }
        print_log("compute_required_space: %s", item->component);
        // Only entries the pattern installs and that give a positive size count: sizes of zero or
        // below add nothing. The session's own store is walked, not a layer's.
        if (test_entry(item->component, pattern, &matched) && item->install_size > 0)
            sum += item->install_size;
    }
    std::string text = std::to_string(sum);
    // The sum is stored in decimal under the property name COMPOENNTS_SIZE exactly as spelled
    // here; readers must use that name.
    env_set_string(session, "COMPOENNTS_SIZE", text.c_str());
    print_log("compute_required_space: required space is %s", text.c_str());
    return 0;
}

int install_update_props(session_t *session, const char *component)
{
    if (!session) {
        error("install_update_props: session is null");
        return -1;
    }
    if (!component) {
        error("install_update_props: component is null");
        return -1;
    }
    // The one component is added to DB_COMPONENTS and, tagged with LAYER, to DB_LAYER_COMPONENTS,
    // only when DB_COMPONENTS does not list it yet.
    component_record record(session);
    record.add(component);
    record.store(session);
    return 0;
}

int delete_itself(session_t *session)
{
    if (!session) {
        error("delete_itself: session is null");
        return -1;
    }
    char *binary = env_get_string(session, "ENGINE_BINARY");
    if (!binary) {
        error("detect_itself: can not detect engine's binary");
        return -1;
    }
    // The path comes from the session's ENGINE_BINARY property; a failure is logged with its errno
    // and gives -1.
    int rc = utils_file_remove(binary, UTILS_FOLDER_SHARED, false);
    if (rc != 0)
        error("delete_itself: can not remove %s: %s", binary, strerror(errno));
    free(binary);
    return rc == 0 ? 0 : -1;
}
