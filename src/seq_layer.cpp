/* Layers: add-on packages whose behaviors run at the anchors of a wizard. */
#include "seq.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "env.h"
#include "file.h"
#include "layer.h"
#include "log.h"
#include "seq_vocab.h"
#include "store.h"
#include "utils.h"

namespace {

// Bound on the joined path folder + "/" + name, counting the terminating byte: a 4095-character
// path fits (4095 + 1 = 4096), while a 4096-character one is skipped by extract_layer.
const size_t kPathMax = 4096;

/* A layer id names a folder below TEMP_FOLDER: one plain component. */
bool layer_id_is_safe(const char *id)
{
    // Refuses a null or empty id, any id with a slash, "." alone, and any id containing "..". So
    // an id such as "v1..2" is refused as well, not only "..".
    return id && *id && !strchr(id, '/') && strcmp(id, ".") != 0 && !strstr(id, "..");
}

/* Only an entry whose component is exactly one of the two architecture
   names is left out: one that also belongs to other components is not. */
bool arch_excludes(const cab_item_t &item, const char *arch)
{
    // An entry without a component is never left out.
    if (!item.component)
        return false;
    // The comparisons are exact. "_internal_32_" is kept only when arch is "KA32", and
    // "_internal_32e_" only when arch is "KORVA64". Any other component is kept whatever the
    // architecture.
    if (strcmp(item.component, "_internal_32_") == 0 && strcmp(arch, "KA32") != 0)
        return true;
    if (strcmp(item.component, "_internal_32e_") == 0 && strcmp(arch, "KORVA64") != 0)
        return true;
    return false;
}

/* Streams one entry of the layer's own store into the layer folder. */
int extract_entry(cab_t *cab, const cab_item_t &item, int folderfd, const char *path)
{
    // 0644 stays in force when the permission is absent or empty, or when it parses to 0.
    mode_t mode = 0644;
    if (item.permission && *item.permission) {
        // The permission is octal text, so "755" gives 493 before file_outside_mode adjusts it. A
        // negative result counts as unparsable, and the entry is not written.
        int value = oct_string2dec(item.permission);
        if (value < 0) {
            error("Can't get the permissions for: %s", item.name);
            return -1;
        }
        if (value > 0)
            mode = file_outside_mode((mode_t)value);
    }
    // The steps run in order: open (creating missing parent folders with 0755 below folderfd),
    // stream the store entry into the writer, then commit with the chosen mode. Every failure logs
    // the same message and returns -1.
    file_safe_writer writer;
    if (writer.open(folderfd, item.name, FILE_SAFE_PARENTS, 0755) != 0) {
        error("store_file_extract: can't create %s\n", path);
        return -1;
    }
    if (store_copy_entry(cab, &item, writer) != 0) {
        error("store_file_extract: can't create %s\n", path);
        return -1;
    }
    if (writer.commit(mode) != 0) {
        error("store_file_extract: can't create %s\n", path);
        return -1;
    }
    return 0;
}

/* What stands at name below the folder: 0 nothing, 1 a regular file of this
   user (used as it is), 2 anything else (replaced). */
int existing_entry(int folderfd, const char *name)
{
    // file_safe_parent resolves the folders above name and puts the last component in leaf. A
    // missing folder (ENOENT) means nothing can stand there. Any other failure counts as 2, so
    // extraction is tried and reports its own error.
    std::string leaf;
    int parent = file_safe_parent(folderfd, name, 0, 0755, &leaf);
    if (parent < 0)
        return errno == ENOENT ? 0 : 2;
    // The guard closes the parent descriptor on each return below.
    file_fd_guard hold(parent);
    struct stat st;
    // AT_SYMLINK_NOFOLLOW judges a symlink itself, so a symlink counts as 2 and is replaced,
    // whatever it points at. Any fstatat failure is read as "nothing there".
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    // Only a regular file owned by the effective user is kept. A folder, a symlink, or a file of
    // another user gives 2.
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() ? 1 : 2;
}

/* Extracts the layer's files; -1 when a path did not fit (that entry is
   skipped, the others are extracted all the same). */
int extract_layer(cab_t *cab, const char *folder, int folderfd, const char *arch)
{
    // Only an over-long path changes the result. Unsafe names, skipped entries and failed writes
    // leave it at 0.
    int result = 0;
    // Entries are read from index 1 through num inclusive, so index 0 is never read. A null items
    // array ends the loop at once.
    for (int32_t i = 1; cab->items && i <= cab->num; ++i) {
        const cab_item_t &item = cab->items[i];
        print_log("sequence_execute_container: processing layer file %s:%s", seq_nz(item.component),
                  seq_nz(item.name));
        // Nameless entries, and entries meant for the other architecture, are skipped without a
        // log line.
        if (!item.name || arch_excludes(item, arch))
            continue;
        std::string path = std::string(folder) + "/" + item.name;
        // Example: a 100-character folder and a 3996-character name give a path of 100 + 1 + 3996
        // = 4097 characters. 4097 + 1 > 4096, so the entry is skipped and the result becomes -1.
        if (path.size() + 1 > kPathMax) {
            error("sequence_execute_container: entry_name max length exceeded");
            print_log("sequence_execute_container: entry %d of %zu bytes skipped: its path below %s does not fit",
                      (int)i, strlen(item.name), folder);
            result = -1;
            continue;
        }
        if (!file_name_is_safe(item.name)) {
            error("sequence_execute_container: entry %s would be written outside %s, skipping", item.name, folder);
            continue;
        }
        // A file left by an earlier extraction is kept as it is, never overwritten.
        int existing = existing_entry(folderfd, item.name);
        if (existing == 1) {
            print_log("sequence_execute_container: entry %s already exists, skipping", path.c_str());
            continue;
        }
        if (existing == 2)
            warn("sequence_execute_container: entry %s is not a regular file of this user, replacing it",
                 path.c_str());
        print_log("sequence_execute_container: extracting to %s", path.c_str());
        // A failed write is already logged by extract_entry and does not change the result.
        if (extract_entry(cab, item, folderfd, path.c_str()) != 0)
            continue; /* reported; the build goes on */
    }
    return result;
}

/* Opens (making it when missing) the layer folder TEMP_FOLDER/<id>; -1 when
   it is not a folder of this user, or TEMP_FOLDER one that another user
   could change (*why says so). */
int open_layer_folder(const char *tmp_dir, const char *id, std::string *why)
{
    // Opens TEMP_FOLDER, making it when missing. A refusal explains itself through *why. Only then
    // is the id folder made or opened below it.
    int root = utils_private_folder_open(tmp_dir, UTILS_FOLDER_MAKE, why);
    if (root < 0)
        return -1;
    file_fd_guard hold(root);
    int fd = file_safe_mkdir(root, id, 0, 0755, nullptr);
    if (fd < 0)
        return -1;
    struct stat st;
    // The folder may already have existed, so its owner is checked after opening. A foreign folder
    // is closed and errno is set to EPERM, which lets the caller report it with strerror.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The length comes from strlen, so value must be NUL-terminated.
void set_text(session_t *session, env_t *list, const char *name, const char *value)
{
    env_set_internal(session, list, name, value, (int)strlen(value));
}

// Two passes. The first decides whether localized strings apply: some strings block must have
// locale equal to lang, and that locale must occur as a substring of ADDITIONAL_LOCALES. The
// second takes only lang's blocks when localized; otherwise it takes blocks whose locale is
// absent, empty or "default". Example: lang "de_DE.UTF-8" with ADDITIONAL_LOCALES "fr_FR.UTF-8
// de_DE.UTF-8" takes the de_DE block. With ADDITIONAL_LOCALES unset, the default blocks are taken.
void load_strings(session_t *session, layer_t *layer, xmlNodePtr root, const char *lang, const char *additional)
{
    bool localized = false;
    for (xmlNodePtr s = root->children; s; s = s->next) {
        if (!seq_is_element(s, "strings"))
            continue;
        seq_attr locale(s, "locale");
        if (!locale.equals(lang))
            continue;
        if (additional && strstr(additional, locale.get())) {
            print_log("sequence_execute_container: found localized strings for layer for LANG '%s'", lang);
            localized = true;
        } else {
            print_log("sequence_execute_container: found localized strings for LANG '%s' but it is not included "
                      "into ADDITIONAL_LOCALES list",
                      lang);
        }
    }
    size_t idlen = strlen(layer->id);
    for (xmlNodePtr s = root->children; s; s = s->next) {
        if (!seq_is_element(s, "strings"))
            continue;
        seq_attr locale(s, "locale");
        bool take = localized ? locale.equals(lang) : (!locale || !*locale.get() || locale.equals("default"));
        if (!take)
            continue;
        for (xmlNodePtr str = s->children; str; str = str->next) {
            if (str->type != XML_ELEMENT_NODE)
                continue;
            seq_attr name(str, "name");
            if (!name)
                continue;
            // A string element without text gives "".
            xmlChar *text = xmlNodeGetContent(str);
            const char *value = text ? reinterpret_cast<const char *>(text) : "";
            set_text(session, &layer->env, name.get(), value);
            // Every string goes into the layer's list. A name that begins with the layer id (id
            // "foo", name "foo_TITLE") is also set in the session list.
            if (strncmp(name.get(), layer->id, idlen) == 0)
                set_text(session, &session->env, name.get(), value);
            if (text)
                xmlFree(text);
        }
    }
}

// The array grows by SEQ_LAYERS_CHUNK only once nlayers has reached layers_size. When realloc
// fails, the old array and its size are left as they were, and false is returned.
bool grow_layers(sequence_t *sequence)
{
    if (sequence->nlayers < sequence->layers_size)
        return true;
    int size = sequence->layers_size + SEQ_LAYERS_CHUNK;
    auto *grown = static_cast<layer_t *>(realloc(sequence->seq_layers, sizeof(layer_t) * (size_t)size));
    if (!grown) {
        error("sequence_execute_container: sequence->seq_layers realloc failure");
        return false;
    }
    sequence->seq_layers = grown;
    sequence->layers_size = size;
    return true;
}

/* Walks the declared properties of a layer document. */
template <typename F> void for_each_declared(xmlNodePtr root, F fn)
{
    // Visits each element child carrying a name attribute, under every "properties" element of
    // root. When fn returns false, the whole walk stops, not just the current properties block. A
    // null root visits nothing.
    for (xmlNodePtr p = root ? root->children : nullptr; p; p = p->next) {
        if (!seq_is_element(p, "properties"))
            continue;
        for (xmlNodePtr d = p->children; d; d = d->next) {
            if (d->type != XML_ELEMENT_NODE)
                continue;
            seq_attr name(d, "name");
            if (name && !fn(d, name.get()))
                return;
        }
    }
}

/* Properties into the layer's list before a run; false when the step loop
   must stop. */
bool properties_in(session_t *session, layer_t *layer, xmlNodePtr root)
{
    // For input "local", the layer keeps any value it already has and only a missing one gets the
    // default (or ""). For input "global", the session value overwrites the layer's. When the
    // session lacks it, the default is seeded only if output is "local" and the layer lacks the
    // name. Any other input value does nothing.
    bool ok = true;
    for_each_declared(root, [&](xmlNodePtr d, const char *name) {
        seq_attr def(d, "default"), input(d, "input"), output(d, "output");
        const char *fallback = def ? def.get() : "";
        if (input.equals("local")) {
            if (!env_exists_internal(&layer->env, name))
                set_text(session, &layer->env, name, fallback);
        } else if (input.equals("global")) {
            if (env_exists_internal(&session->env, name)) {
                char *value = nullptr;
                int length = -1;
                env_get_internal(session, &session->env, name, &value, &length);
                // A null value stops the walk and makes seq_layers_run return -1 before the layer
                // runs.
                if (!value) {
                    error("sequence_execute: tmp_value is null");
                    ok = false;
                    return false;
                }
                // The length from env_get_internal is passed on, so the value is not measured
                // again.
                env_set_internal(session, &layer->env, name, value, length);
                free(value);
            } else if (output.equals("local") && !env_exists_internal(&layer->env, name)) {
                set_text(session, &layer->env, name, fallback);
            }
        }
        return true;
    });
    return ok;
}

// For each property with output "global", the value that env_get returns is written to the session
// list. seq_layers_run calls this while session->layer still points at the layer.
void properties_out(session_t *session, xmlNodePtr root)
{
    for_each_declared(root, [&](xmlNodePtr d, const char *name) {
        seq_attr output(d, "output");
        if (output.equals("global")) {
            char *value = nullptr;
            int length = -1;
            if (env_get(session, name, &value, &length) == 0 && value)
                env_set_internal(session, &session->env, name, value, length);
            free(value);
        }
        return true;
    });
}

} // namespace

// Returns -1 for an unsafe id, a missing ARCH or TEMP_FOLDER, or a folder the run does not own.
// Returns -2 when some entry path was too long, and 0 otherwise. seq_layers_load skips the layer
// on -1 and stops loading on -2.
int seq_layer_extract(session_t *session, cab_t *cab, const char *id)
{
    if (!layer_id_is_safe(id)) {
        error("sequence_execute_container: layer id %s is not a plain folder name, layer skipped", seq_nz(id));
        return -1;
    }
    char *arch = env_get_string(session, "ARCH");
    char *tmp_dir = env_get_string(session, "TEMP_FOLDER");
    int result = -1;
    // An empty TEMP_FOLDER is refused like a missing one.
    if (!arch || !tmp_dir || !*tmp_dir) {
        error("sequence_execute_container: ARCH or TEMP_FOLDER is not set, layer %s is not extracted", id);
    } else {
        std::string folder = std::string(tmp_dir) + "/" + id;
        std::string why;
        int folderfd = open_layer_folder(tmp_dir, id, &why);
        // When *why is empty, the reason is strerror(errno) from the failed open. Otherwise it is
        // *why prefixed with TEMP_FOLDER.
        if (folderfd < 0) {
            /* its plug-ins and shell functions would be looked up in a folder
               the run does not own: someone else's files would run */
            error("sequence_execute_container: layer %s is left out: its folder %s is not the run's own: %s", id,
                  folder.c_str(), why.empty() ? strerror(errno) : (std::string(tmp_dir) + ": " + why).c_str());
        } else {
            print_log("sequence_execute_container: layer temp dir is %s, arch is %s", folder.c_str(), arch);
            result = extract_layer(cab, folder.c_str(), folderfd, arch) == 0 ? 0 : -2;
            close(folderfd);
        }
    }
    // Both strings are freed on every path; either may be null here.
    free(arch);
    free(tmp_dir);
    return result;
}

// Tries LANG, then LC_CTYPE, then "". A set but empty LANG is used as it is. The value is returned
// as a copy.
std::string seq_layer_language()
{
    const char *lang = getenv("LANG");
    if (!lang) {
        print_log("sequence_execute_container: LANG environment variable is NULL.");
        lang = getenv("LC_CTYPE");
        if (!lang) {
            print_log("sequence_execute_container: LC_CTYPE environment variable is NULL. Use default locale.");
            lang = "";
        }
    }
    return lang;
}

// Three outcomes. -1: the path is not trusted, the run is failed, and the caller stops loading
// layers. 1: the layer is skipped, with the reason in *line. 0: the header has been read into cab.
int seq_layer_open(session_t *session, const std::string &path, cab_t *cab, std::string *line)
{
    /* a layer's actions run as the run's user */
    std::string untrusted = utils_untrusted_by_root("the layer", path);
    if (!untrusted.empty()) {
        error("sequence_execute_container: %s", untrusted.c_str());
        seq_fail_run(session, "Error: " + untrusted);
        *line = untrusted;
        return -1;
    }
    /* trust: checked just above */
    if (access(path.c_str(), F_OK) != 0) {
        *line = "its file " + path + " cannot be read: " + strerror(errno);
        return 1;
    }
    if (store_read_header(session, cab, path.c_str()) != 0) {
        *line = "its file " + path + " is not a package the installer can read";
        return 1;
    }
    return 0;
}

namespace {

/* The subs that the next elements below node name. */
void layer_collect_subs(xmlNodePtr node, std::set<std::string> *anchors)
{
    // Walks node, its siblings and all their descendants. Each "sub" of a "next" element is
    // collected; the set drops duplicates.
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (seq_is_element(node, "next")) {
            seq_attr sub(node, "sub");
            if (sub)
                anchors->insert(sub.get());
        }
        layer_collect_subs(node->children, anchors);
    }
}

/* The module ids at any depth below node, and the subs their documents name. */
void layer_collect_steps(session_t *session, xmlNodePtr node, std::set<std::string> *anchors,
                         std::set<std::string> *steps)
{
    // At each level only "module" elements count. A non-module sibling is skipped together with
    // everything below it, while a module's own children are walked.
    for (; node; node = node->next) {
        if (!seq_is_element(node, "module"))
            continue;
        seq_attr id(node, "id"), file(node, "file"), component(node, "component");
        if (id) {
            anchors->insert(id.get());
            steps->insert(id.get());
        }
        char *content = nullptr;
        int length = 0;
        // The module's document is read from the main package in session->cab, not from a layer's
        // store. A missing entry or a failed parse adds nothing and raises no error.
        if (file && component &&
            store_file_get_content(&session->cab, component.get(), file.get(), &content, &length, nullptr) >= 0 &&
            content) {
            if (xmlDocPtr doc = seq_parse(content, length, file.get())) {
                layer_collect_subs(xmlDocGetRootElement(doc), anchors);
                xmlFreeDoc(doc);
            }
        }
        free(content);
        layer_collect_steps(session, node->children, anchors, steps);
    }
}

} // namespace

// Warns once for each behavior that passes runs_here and whose id matches no anchor. An anchor is
// a module id, or a sub named by a "next" element in a module document or in the layer document
// itself. The collection runs only when the first such behavior is met. The listed steps are
// module ids only, in std::set order. Example: steps {a, b} and behavior "c" give "... step c ...
// (its steps: a, b) ...".
void seq_layer_tell_unanchored(session_t *session, xmlNodePtr sequence_root, xmlNodePtr layer_root,
                               const char *layer_id, bool (*runs_here)(const char *names, const void *context),
                               const void *context)
{
    if (!session || !sequence_root || !layer_root)
        return;
    std::set<std::string> anchors, steps;
    bool read = false;
    for (xmlNodePtr beh = layer_root->children; beh; beh = beh->next) {
        if (!seq_is_element(beh, "behavior"))
            continue;
        seq_attr id(beh, "id"), names(beh, "sequence");
        // runs_here receives null when the behavior has no sequence attribute; the callback in
        // seq_layers_load answers false then.
        if (!id || !runs_here(names.get(), context))
            continue;
        if (!read) {
            layer_collect_steps(session, sequence_root->children, &anchors, &steps);
            layer_collect_subs(layer_root, &anchors);
            read = true;
        }
        if (anchors.count(id.get()))
            continue;
        std::string list;
        for (const std::string &step : steps)
            list += (list.empty() ? "" : ", ") + step;
        seq_tell_mistake("Warning: the layer " + std::string(seq_nz(layer_id)) + " has a behaviour for step " +
                         id.get() + ", which the sequence does not have (its steps: " + list +
                         "): the behaviour never runs, and its pages are not shown");
    }
}

// Walks the sequence's "layer" elements in document order. For each one it opens the package and
// reads _internal_::<id>.xml from it. It then parses that file, warns about dialog mistakes and
// unanchored behaviors, and extracts the files. Finally it appends the layer to
// sequence->seq_layers and sets up its environment and strings. Layers appended before a fatal
// outcome stay in the sequence.
int seq_layers_load(session_t *session, sequence_t *sequence)
{
    char *engine_dir = env_get_string(session, "ENGINE_DIR");
    char *additional = env_get_string(session, "ADDITIONAL_LOCALES");
    const std::string language = seq_layer_language();
    const char *lang = language.c_str();
    int result = 0;
    xmlNodePtr top = xmlDocGetRootElement(sequence->doc);
    // The result == 0 test ends the walk after the first fatal outcome.
    for (xmlNodePtr node = top ? top->children : nullptr; node && result == 0; node = node->next) {
        if (!seq_is_element(node, "layer"))
            continue;
        seq_attr file(node, "file"), id(node, "id"), executedir(node, "executedir"), condition(node, "condition");
        print_log("sequence_execute_container: layer info: file %s, condition %s", seq_nz(file.get()),
                  seq_nz(condition.get()));
        if (!layer_id_is_safe(id.get())) {
            error("sequence_execute_container: layer id %s is not a plain folder name, layer skipped",
                  seq_nz(id.get()));
            continue;
        }
        // Zero-initialised. Each skip path below frees whatever the cab holds before it continues.
        layer_t layer{};
        std::string entry = std::string(id.get()) + ".xml";
        char *content = nullptr;
        int length = 0;
        bool read = file && engine_dir;
        // Example: ENGINE_DIR "/opt/r/engine" and file "layers/a.cab" give
        // "/opt/r/engine/../layers/a.cab".
        std::string path = read ? std::string(engine_dir) + "/../" + file.get() : std::string();
        std::string missing; /* why the layer is left out, for the user */
        int opened = read ? seq_layer_open(session, path, &layer.cab, &missing) : 1;
        // Only an untrusted path gives a negative value, and it stops all loading.
        if (opened < 0) {
            result = -1;
            break;
        }
        if (!read) {
            missing = file ? "ENGINE_DIR is not set" : "the layer names no file";
        } else if (opened != 0) {
            read = false;
        } else if (store_file_get_content(&layer.cab, "_internal_", entry.c_str(), &content, &length, nullptr) < 0) {
            missing = "its file " + path + " holds no _internal_::" + entry;
            read = false;
        }
        // A skipped layer is reported to the user with the reason gathered above; the result stays
        // 0.
        if (!read) {
            error("sequence_execute_container: can't extract %s", id.get());
            seq_tell_mistake("Warning: the layer " + std::string(id.get()) + " of the sequence is left out: " + missing);
            free(content);
            store_free(&layer.cab);
            continue;
        }
        print_log("sequence_execute_container: read %d bytes from %s", length, entry.c_str());
        layer.doc = seq_parse(content, length, entry.c_str());
        free(content);
        if (!layer.doc) {
            error("sequence_execute_container: can't parse %s of layer %s", entry.c_str(), id.get());
            store_free(&layer.cab);
            continue;
        }
        seq_tell_dialog_mistakes(layer.doc, entry.c_str());
        /* the console runs a behaviour whose sequence holds one of its words */
        seq_layer_tell_unanchored(
            session, top, xmlDocGetRootElement(layer.doc), id.get(),
            [](const char *names, const void *) { return names && seq_vocab_behaviour_runs_in(names, ""); },
            nullptr);
        // -1 skips this layer. -2, or a failed grow, frees it and stops loading with -1.
        int extracted = seq_layer_extract(session, &layer.cab, id.get());
        if (extracted == -1) {
            xmlFreeDoc(layer.doc);
            store_free(&layer.cab);
            continue;
        }
        if (extracted != 0 || !grow_layers(sequence)) {
            xmlFreeDoc(layer.doc);
            store_free(&layer.cab);
            result = -1;
            break;
        }
        layer.id = id.dup();
        layer.condition = condition.dup();
        layer.executedir = executedir.dup();
        // The slot takes over the doc, cab and environment of the local copy by plain assignment.
        // From here on, seq_layer_release frees them through the slot.
        layer_t *slot = &sequence->seq_layers[sequence->nlayers];
        *slot = layer;
        print_log("sequence_execute_container: layer_num = %d", sequence->nlayers);
        sequence->nlayers++;

        // session->layer points at the slot, not the local copy, while env_init, the cab
        // attachment and load_strings run. It is cleared after them.
        session->layer = slot;
        env_init(session);
        xmlNodePtr root = xmlDocGetRootElement(slot->doc);
        // The root's "file" attribute is handed to store_attach_cabs through __ATTACHED_CABS.
        seq_attr cabs(root, "file");
        if (cabs) {
            env_set_string(session, "__ATTACHED_CABS", cabs.get());
            store_attach_cabs(session);
        }
        load_strings(session, slot, root, lang, additional);
        session->layer = nullptr;
    }
    free(engine_dir);
    free(additional);
    return result;
}

// Runs each layer's behavior at one anchor. When is_in is set, the behavior is *pending_sub, or
// none when that is null; otherwise it is anchor. The loop stops after a layer whose transition
// code is FINISH, or PREV when is_in is 0.
int seq_layers_run(session_t *session, layer_t *layers, int nlayers, const char *anchor, int is_in,
                   char **pending_sub, char **switch_start, int *transition, const char *base_dir,
                   const char *install_dir)
{
    // When is_in is set, transition is reset once, so one layer's transition carries over to the
    // next. Otherwise it is reset before each layer.
    if (is_in)
        *transition = 0;
    for (int i = 0; i < nlayers; ++i) {
        layer_t *layer = &layers[i];
        if (!is_in)
            *transition = 0;
        std::string name;
        bool named = true;
        if (is_in) {
            named = *pending_sub != nullptr;
            if (named)
                name = *pending_sub;
        } else {
            name = anchor ? anchor : "";
        }
        xmlNodePtr root = xmlDocGetRootElement(layer->doc);
        // On failure, -1 is returned before session->layer is set.
        if (!properties_in(session, layer, root))
            return -1;
        session->layer = layer;
        const char *behavior = named ? name.c_str() : nullptr;
        // install_dir only chooses between the branches. With no executedir, the document runs
        // once. Otherwise it runs once for each non-empty ';'-separated folder.
        if (!layer->executedir || !*layer->executedir || !install_dir) {
            sequence_execute_document(session, &layer->cab, root, behavior, nullptr, transition, pending_sub,
                                      switch_start);
        } else {
            std::string dirs = layer->executedir;
            size_t from = 0;
            // from passes the end after the last piece, which ends the loop. Example: "a;;b"
            // splits into "a", "" and "b"; the empty piece is skipped, so the document runs twice.
            // "a;" runs once.
            while (from <= dirs.size()) {
                size_t semi = dirs.find(';', from);
                std::string dir = dirs.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
                from = semi == std::string::npos ? dirs.size() + 1 : semi + 1;
                if (dir.empty())
                    continue;
                // base_dir and the piece are joined with no separator: "/opt/" + "x" gives
                // "/opt/x". Without base_dir, RASK_INSTALL_DIR keeps its value, but the document
                // still runs once per piece.
                if (base_dir) {
                    std::string value = std::string(base_dir) + dir;
                    env_set_string(session, "RASK_INSTALL_DIR", value.c_str());
                    print_log("sequence_execute(): changing execute dir for layer: %s to %s", layer->id, dir.c_str());
                }
                if (is_in)
                    print_log("sequence_execute(): layer id = %s", layer->id);
                // transition, pending_sub and switch_start pass from run to run, so a later folder
                // sees what an earlier one set.
                sequence_execute_document(session, &layer->cab, root, behavior, nullptr, transition, pending_sub,
                                          switch_start);
            }
        }
        properties_out(session, root);
        session->layer = nullptr;
        if (!is_in)
            print_log("next is %d", *transition);
        // Only the low 8 bits are compared: a transition of 0x103 gives code 3.
        int code = *transition & 0xff;
        if (code == SEQ_TRANSITION_FINISH || (!is_in && code == SEQ_TRANSITION_PREV))
            break;
    }
    return 0;
}

// Frees what the layer holds and nulls its pointers, but not the layer_t itself, which lives in
// the sequence's array. A null layer is ignored.
void seq_layer_release(layer_t *layer)
{
    if (!layer)
        return;
    if (layer->doc)
        xmlFreeDoc(layer->doc);
    layer->doc = nullptr;
    env_free(&layer->env);
    store_free(&layer->cab);
    free(layer->id);
    free(layer->condition);
    free(layer->executedir);
    layer->id = layer->condition = layer->executedir = nullptr;
}
