/* Online installs: the package description and the download of its files
   with wget, each checked by size and checksum before it takes its name. */
#include "download.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crc.h"
#include "env.h"
#include "file.h"
#include "log.h"
#include "process.h"
#include "utils.h"

namespace {

/* A file name of the description: one component, never leaving its folder. */
bool safe_file_name(const char *name)
{
    return name && file_name_is_safe(name) && !strchr(name, '/') && strcmp(name, ".") != 0;
}

/* A folder of the description: absent, or relative without "..". */
bool safe_folder(const char *path) { return !path || !*path || file_name_is_safe(path); }

/* The name and each folder component fit in a file name: the download is
   first written under the name with ".part" added. */
bool names_fit(const char *name, const char *folder)
{
    if (name && strlen(name) + strlen(".part") > NAME_MAX)
        return false;
    for (const std::string &part : file_path_components(folder ? folder : ""))
        if (part.size() > NAME_MAX)
            return false;
    return true;
}

/* A name as a message quotes it: an over-long one cut short. */
std::string shown(const char *name)
{
    std::string text = name ? name : "";
    return text.size() > 48 ? text.substr(0, 40) + "..." : text;
}

std::string join(const std::string &a, const char *b)
{
    return b && *b ? a + "/" + b : a;
}

/* Closes a descriptor at the end of a scope. */
struct fd_holder {
    int fd = -1;
    ~fd_holder()
    {
        if (fd >= 0)
            close(fd);
    }
};

/* The checksum of a file as the cksum tool prints it. */
bool file_cksum(const char *path, std::string *text)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    uint32_t value = 0;
    int rc = crc_stream(fd, &value, nullptr);
    close(fd);
    if (rc != 0)
        return false;
    *text = std::to_string(value);
    return true;
}

long long size_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

/* True when the folder is not one every user may write to: the partial
   file of a download lives there under a fixed name. */
bool private_folder(int dirfd, const std::string &folder)
{
    struct stat st;
    if (fstat(dirfd, &st) != 0) {
        error("download_file: can not inspect %s: %s", folder.c_str(), strerror(errno));
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        error("download_file: %s can be written by every user; nothing is downloaded into it", folder.c_str());
        return false;
    }
    return true;
}

/* The percentage of a wget progress line, rewritten in place. */
void show_progress(const std::string &line)
{
    if (line.find('%') == std::string::npos)
        return;
    std::string text;
    for (char c : line)
        if (c != '.' && c != ',')
            text += c;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos)
            return;
        size_t end = text.find_first_of(" \t", start);
        std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (field.size() > 1 && field.size() <= 4 && field.back() == '%' &&
            field.find_first_not_of("0123456789") == field.size() - 1) {
            fprintf(stdout, "\b\b\b\b%4s", field.c_str());
            fflush(stdout);
            return;
        }
        at = end == std::string::npos ? text.size() : end;
    }
}

/* Step 2 of a download: wget fetches url into folder/<name>.part (dirfd is
   that folder), resuming what an earlier attempt left there. 0 when a
   non-empty file came; *grew tells whether the partial file grew. */
int fetch(session_t *session, const std::string &url, int dirfd, const std::string &folder, const std::string &name,
          bool progress, bool *grew)
{
    *grew = false;
    std::string partial = name + ".part";
    struct stat st;
    long long before = 0;
    if (fstatat(dirfd, partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        /* only a file of this process's own making is resumed */
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            if (unlinkat(dirfd, partial.c_str(), 0) != 0) {
                error("download_file: can not remove %s/%s: %s", folder.c_str(), partial.c_str(), strerror(errno));
                return -1;
            }
        } else {
            before = (long long)st.st_size;
        }
    }
    bool present = false;
    std::string protocol = env_string(session, "wget_secure_protocol", &present);
    if (protocol.empty())
        protocol = "auto";
    process_options o;
    o.argv = {"wget", "--secure-protocol=" + protocol};
    if (progress)
        o.argv.push_back("--progress=dot");
    o.argv.insert(o.argv.end(), {"--continue", "-O", folder + "/" + partial, url});
    /* wget runs with the installer's environment (proxy settings and their
       credentials stay there, never on its command line) but without the
       installer's library path */
    o.env_set.push_back("LD_LIBRARY_PATH=");
    if (progress) {
        o.out = o.err = process_output::lines;
        o.on_line = show_progress;
    } else {
        o.out = o.err = process_output::discard;
    }
    std::string command;
    for (const std::string &a : o.argv)
        command += (command.empty() ? "" : " ") + a;
    print_log("download_file: executing command: %s", command.c_str());
    process_result r;
    int status = process_run(o, &r);
    if (progress) {
        fputc('\n', stdout);
        fflush(stdout);
    }
    long long after = fstatat(dirfd, partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (long long)st.st_size : -1;
    *grew = after > before;
    if (status != 0) {
        if (status < 0)
            error("download_file: wget could not be run: %s", strerror(r.exec_errno));
        error("download_file: cannot download file \"%s\".", url.c_str());
        return -1;
    }
    if (after <= 0 || !S_ISREG(st.st_mode)) {
        print_log("download_file: file \"%s\" doesn't exist on KDN.", name.c_str());
        return -1;
    }
    print_log("download_file: file \"%s\" has been downloaded successfully to %s.", url.c_str(), folder.c_str());
    return 0;
}

/* Gives the downloaded file its final name. */
int take_name(int dirfd, const std::string &folder, const std::string &name)
{
    if (renameat(dirfd, (name + ".part").c_str(), dirfd, name.c_str()) != 0) {
        error("download_file: can not name %s/%s: %s", folder.c_str(), name.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

/* Removes the partial file of name in the folder, if there is one. */
void drop_partial(int dirfd, const std::string &folder, const std::string &name)
{
    std::string partial = name + ".part";
    struct stat st;
    if (fstatat(dirfd, partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    print_log("download_file_t: remove previously downloaded file '%s'", (folder + "/" + partial).c_str());
    unlinkat(dirfd, partial.c_str(), 0);
}

bool empty_partial(int dirfd, const std::string &name)
{
    struct stat st;
    return fstatat(dirfd, (name + ".part").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size == 0;
}

/* One attempt of download_file_t. *complete tells whether a whole file came
   that then failed its checks. */
int attempt(session_t *session, file_t *file, const std::string &url, int dirfd, const std::string &folder,
            bool progress, bool *grew, bool *complete)
{
    *complete = false;
    if (fetch(session, url, dirfd, folder, file->name, progress, grew) != 0)
        return -1;
    *complete = true;
    std::string partial = folder + "/" + file->name + ".part";
    long long size = size_of(partial.c_str());
    if (file->size > 0 && size != file->size) {
        error("download_file_t: file '%s' has %lld bytes where the description gives %lld", partial.c_str(), size,
              (long long)file->size);
        return -1;
    }
    if (change_file_permissions(partial.c_str(), file->perm) != 0 || verify_file_cksum(partial.c_str(), file->cksum) != 0)
        return -1;
    return take_name(dirfd, folder, file->name);
}

/* Opens folder D/path, made below D without following links. */
int open_download_folder(const char *dir, const char *path, std::string *folder)
{
    *folder = join(dir, path);
    fd_holder root;
    root.fd = file_root_open(dir, 0, 0755);
    if (root.fd < 0) {
        error("download_file_t: can not open %s: %s", dir, strerror(errno));
        return -1;
    }
    int fd = path && *path ? file_safe_mkdir(root.fd, path, FILE_SAFE_PARENTS, 0755, nullptr)
                           : fcntl(root.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        error("download_file_t: can not make %s: %s", folder->c_str(), strerror(errno));
    return fd;
}

void free_node(file_t *n)
{
    free(n->name);
    free(n->cksum);
    free(n->path);
    free(n->perm);
    free(n);
}

bool same_text(const char *a, const char *b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

} // namespace

void free_package_description(package_description_t *description)
{
    if (!description)
        return;
    for (file_t *n = description->files_to_download; n;) {
        file_t *next = n->next;
        free_node(n);
        n = next;
    }
    free(description->base_URL);
    free(description);
}

file_t *add_file_to_download(file_t **head, file_t *values)
{
    if (!head || !values) {
        error("add_file_to_download: parameters are null");
        return nullptr;
    }
    if (!*head) {
        /* a list always ends in its terminating node */
        *head = static_cast<file_t *>(calloc(1, sizeof(file_t)));
        if (!*head) {
            error("%s: allocation of n failed", "add_file_to_download");
            return nullptr;
        }
    }
    for (file_t *n = *head; n && n->next; n = n->next)
        if (same_text(n->name, values->name) && same_text(n->path, values->path))
            return *head;
    file_t *n = static_cast<file_t *>(calloc(1, sizeof(file_t)));
    if (n) {
        n->name = values->name ? strdup(values->name) : nullptr;
        n->cksum = values->cksum ? strdup(values->cksum) : nullptr;
        n->path = values->path ? strdup(values->path) : nullptr;
        n->perm = values->perm ? strdup(values->perm) : nullptr;
    }
    if (!n || (values->name && !n->name) || (values->cksum && !n->cksum) || (values->path && !n->path) ||
        (values->perm && !n->perm)) {
        if (n)
            free_node(n);
        error("%s: allocation of n failed", "add_file_to_download");
        return nullptr;
    }
    n->size = values->size;
    n->next = *head;
    *head = n;
    return n;
}

int parse_package_description_xml(xml_document_t *doc, const char *path, package_description_t *description)
{
    print_log("parse_package_description_xml: started");
    if (!doc) {
        error("parse_package_description_xml: xml document is not defiened.");
        return -1;
    }
    if (!path) {
        error("parse_package_description_xml: file name is not defined.");
        return -1;
    }
    if (!description) {
        error("parse_package_description_xml: package_description structure is not defined.");
        return -1;
    }
    char *text = get_file(path);
    if (!text) {
        error("parse_package_description_xml: Cannot read file %s", path);
        return -1;
    }
    int parsed = xml_parse(text, doc);
    free(text);
    if (parsed != 0) {
        error("parse_package_description_xml: Cannot parse file %s", path);
        return -1;
    }
    print_log("parse_package_description_xml: %s has been parsed successfully", path);
    /* every file is checked before any is listed: a description that names
       a file outside the package folder is refused whole */
    std::vector<const xml_node_t *> files;
    for (int i = 0; doc->nodes && i < doc->count; ++i) {
        const xml_node_t &root = doc->nodes[i];
        if (strcmp(root.name, "root") != 0) {
            warn("parse_package_description_xml: unexpected root node with name \"%s\".", root.name);
            continue;
        }
        for (int k = 0; root.childs && k < root.child_count; ++k) {
            const xml_node_t &node = root.childs[k];
            if (strcmp(node.name, "file") != 0) {
                warn("parse_package_description_xml: unknown node with name \"%s\".", node.name);
                continue;
            }
            const char *name = nullptr, *folder = nullptr, *size = nullptr;
            for (int a = 0; node.keys && a < node.key_count; ++a) {
                const xml_key_t &key = node.keys[a];
                if (strcmp(key.name, "name") == 0)
                    name = key.value;
                else if (strcmp(key.name, "path") == 0)
                    folder = key.value;
                else if (strcmp(key.name, "size") == 0)
                    size = key.value;
                else if (strcmp(key.name, "cksum") != 0 && strcmp(key.name, "perm") != 0)
                    warn("parse_package_description_xml: unknown key '%s' for node 'file'", key.name);
            }
            if ((name && !safe_file_name(name)) || !safe_folder(folder)) {
                error("parse_package_description_xml: %s: file \"%s\" in folder \"%s\" is refused: names must stay "
                      "inside the package folder (no absolute name, no \"..\", no '/' in a file name)",
                      path, name ? name : "", folder ? folder : "");
                return -1;
            }
            if (!names_fit(name, folder)) {
                error("parse_package_description_xml: %s: file \"%s\" in folder \"%s\" is refused: a name is "
                      "longer than a file name may be (%d bytes, with \".part\" added while it downloads)",
                      path, shown(name).c_str(), shown(folder).c_str(), NAME_MAX);
                return -1;
            }
            if (size && (!*size || strspn(size, "0123456789") != strlen(size) || strlen(size) > 18)) {
                error("parse_package_description_xml: %s: file \"%s\" has an unusable size \"%s\"", path,
                      name ? name : "", size);
                return -1;
            }
            files.push_back(&node);
        }
    }
    for (const xml_node_t *node : files) {
        file_t values;
        memset(&values, 0, sizeof values);
        for (int a = 0; node->keys && a < node->key_count; ++a) {
            const xml_key_t &key = node->keys[a];
            /* the last of a repeated attribute counts */
            if (strcmp(key.name, "name") == 0)
                values.name = key.value;
            else if (strcmp(key.name, "path") == 0)
                values.path = key.value;
            else if (strcmp(key.name, "cksum") == 0)
                values.cksum = key.value;
            else if (strcmp(key.name, "perm") == 0)
                values.perm = key.value;
            else if (strcmp(key.name, "size") == 0)
                values.size = strtoll(key.value, nullptr, 10);
        }
        add_file_to_download(&description->files_to_download, &values);
    }
    print_log("parse_package_description_xml: finished");
    return 0;
}

file_t *get_file_t_by_file_name(package_description_t *description, const char *name)
{
    if (!name) {
        error("%s: file_name is null", "get_file_t_by_file_name");
        return nullptr;
    }
    if (!description || !description->files_to_download) {
        error("%s: package_description->files_to_download is null", "get_file_t_by_file_name");
        return nullptr;
    }
    for (file_t *n = description->files_to_download; n->next; n = n->next)
        if (n->name && strcmp(n->name, name) == 0)
            return n;
    return nullptr;
}

int check_file_existence_and_cksum(file_t *file, const char *dir)
{
    if (!file || !dir || !safe_file_name(file->name) || !safe_folder(file->path))
        return 0;
    std::string local = join(join(dir, file->path), file->name);
    if (!is_file(local.c_str()))
        return 0;
    if (file->size > 0 && size_of(local.c_str()) != file->size)
        return 0;
    return verify_file_cksum(local.c_str(), file->cksum) == 0 ? 1 : 0;
}

int change_file_permissions(const char *path, const char *perm)
{
    if (!path) {
        error("%s: file is null", "change_file_permissions");
        return -1;
    }
    if (!perm) {
        error("%s: permission is null", "change_file_permissions");
        return -1;
    }
    char *end = nullptr;
    long mode = strtol(perm, &end, 8);
    int rc = *perm && !*end && mode >= 0 && mode <= 07777 ? chmod(path, (mode_t)mode) : -1;
    print_log("change_file_permissions: file: '%s', permission: '%s'", path, perm);
    if (rc != 0) {
        error("change_file_permissions: cannot change file '%s' permission to '%s'", path, perm);
        return -1;
    }
    return 0;
}

int verify_file_cksum(const char *path, const char *cksum)
{
    if (!path) {
        error("%s: file is null", "verify_file_cksum");
        return -1;
    }
    if (!cksum) {
        error("%s: cksum is null", "verify_file_cksum");
        return -1;
    }
    if (!exists(path)) {
        print_log("verify_file_cksum: file '%s' doesn't exist.", path);
        return -1;
    }
    std::string found;
    if (!file_cksum(path, &found)) {
        error("verify_file_cksum: cannot get file '%s' checksum", path);
        return -1;
    }
    if (found != cksum) {
        error("verify_file_cksum: incorrect ckecksum for file '%s'. Required '%s', found '%s'.", path, cksum,
              found.c_str());
        return -1;
    }
    return 0;
}

int download_file(session_t *session, const char *url, const char *dir, const char *name, int progress)
{
    const char *who = "download_file";
    if (!session || !url || !name || !dir) {
        error(!session ? "%s: session is null"
                       : !url ? "%s: file_URL is null" : !name ? "%s: file_name is null" : "%s: destination_dir is null",
              who);
        return -1;
    }
    if (!safe_file_name(name)) {
        error("download_file: \"%s\" is not a file name", name);
        return -1;
    }
    if (!is_dir(dir) && mkdir(dir, 0755) != 0) {
        error("download_file: can not create %s: %s", dir, strerror(errno));
        return -1;
    }
    fd_holder folder;
    folder.fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
        error("download_file: can not open %s: %s", dir, strerror(errno));
        return -1;
    }
    bool grew = false;
    if (!private_folder(folder.fd, dir) || fetch(session, url, folder.fd, dir, name, progress != 0, &grew) != 0)
        return -1;
    return take_name(folder.fd, dir, name);
}

int download_file_t(session_t *session, file_t *file, const char *base_url, const char *dir, int progress,
                    int retries)
{
    const char *who = "download_file_t";
    if (!session || !file || !base_url || !dir) {
        error(!session ? "%s: session is null"
                       : !file ? "%s: file is null" : !base_url ? "%s: base_URL is null" : "%s: destination_dir is null",
              who);
        return -1;
    }
    /* the list may come from a plug-in as well as from a description */
    if (!safe_file_name(file->name) || !safe_folder(file->path)) {
        error("download_file_t: file \"%s\" in folder \"%s\" is refused: it would leave %s",
              file->name ? file->name : "", file->path ? file->path : "", dir);
        return -1;
    }
    if (!names_fit(file->name, file->path)) {
        error("download_file_t: file \"%s\" in folder \"%s\" is refused: a name is longer than a file name may be",
              shown(file->name).c_str(), shown(file->path).c_str());
        return -1;
    }
    std::string url = join(join(base_url, file->path), file->name);
    for (int left = retries;; --left) {
        std::string folder;
        fd_holder place;
        place.fd = open_download_folder(dir, file->path, &folder);
        bool grew = false, complete = false;
        if (place.fd >= 0 && private_folder(place.fd, folder) &&
            attempt(session, file, url, place.fd, folder, progress != 0, &grew, &complete) == 0)
            return 0;
        if (left > 0)
            print_log("download_file_t: try to download one more time.");
        /* what is kept is only a transfer that made progress, for the next
           attempt or run to continue; a whole file that failed its checks
           would never be fetched again */
        if (place.fd >= 0 && (complete || !grew || empty_partial(place.fd, file->name)))
            drop_partial(place.fd, folder, file->name);
        if (left <= 0) {
            print_log("download_file_t: unable to download file %s.", file->name);
            return -1;
        }
    }
}

int download_file_by_filename(session_t *session, const char *dir, const char *name, int progress, int retries)
{
    const char *who = "download_file_by_filename";
    if (!session || !name || !dir) {
        error(!session ? "%s: session is null" : !name ? "%s: file_name is null" : "%s: destination_dir is null", who);
        return -1;
    }
    package_description_t *description = session->package_description;
    if (!description) {
        error("%s: session->package_description is null", who);
        return -1;
    }
    file_t *file = get_file_t_by_file_name(description, name);
    if (!file) {
        error("download_file_by_filename: cannot find file with name '%s'.", name);
        return -1;
    }
    return download_file_t(session, file, description->base_URL, dir, progress, retries);
}
