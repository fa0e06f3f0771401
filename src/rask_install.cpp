/* The install loop: every component that the run installs, or reinstalls
   in repair mode, by its own installer, by rpm or by the non-RPM route. */
#include "rask_install.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "download.h"
#include "env.h"
#include "file.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "process.h"
#include "product.h"
#include "rask.h"
#include "rpm_provider.h"
#include "rpm_extract.h"
#include "seq.h"
#include "signing.h"
#include "store.h"
#include "utils.h"

/* ---- shared by the install, uninstall and download loops ---- */

rask_verdict rask_classify(int code, bool provider, bool signaled)
{
    /* a command that a signal ended did not finish, whatever it would have
       returned; its own exit status 129 to 150 is a warning like any other */
    if (signaled)
        return rask_verdict::failed;
    if (code == 0 || (code == 10 && !provider))
        return rask_verdict::done;
    if (provider || code < 0 || code >= 151)
        return rask_verdict::failed;
    return rask_verdict::warning;
}

void rask_print_item_start(session_t *session, const char *verb_id, const component_t *component)
{
    print_string("%s %s %s...", product_expand(session, verb_id).c_str(), component->name ? component->name : "",
                 product_expand(session, "${install_component_component}").c_str());
    print_flush();
}

/* ---- the install loop ---- */

namespace {

const char *const kLoop = "rask_install_selected_products";
const char *const kItem = "install_component";

/* The answer file of an item: a fresh 0600 file in the run's temporary
   folder (so a killed run leaves nothing elsewhere; /tmp only for a run
   without one), removed when the item ends however it ends. */
struct answer_file {
    std::string path;
    int fd = -1;
    bool make(session_t *session)
    {
        std::string folder = env_string(session, "TEMP_FOLDER");
        if (folder.empty() || !is_dir(folder.c_str()))
            folder = "/tmp";
        fd = utils_file_make_unique(folder, "ze_silent_cfg.", 0600, UTILS_FOLDER_SHARED, &path);
        return fd >= 0;
    }
    ~answer_file()
    {
        if (fd >= 0) {
            close(fd);
            utils_file_remove(path, UTILS_FOLDER_SHARED, true);
        }
    }
};

std::string parent_folder(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/* Whether the folder (made when missing) has room for mb megabytes; *why
   says why not. Asks the file system instead of writing a probe file. */
bool has_room(session_t *session, const std::string &stored_target, int mb, std::string *why)
{
    std::string target = product_expand(session, stored_target);
    int fd = file_root_open(target.c_str(), FILE_SAFE_PARENTS, 0755);
    if (fd < 0) {
        *why = "the folder " + target + " cannot be made: " + strerror(errno);
        error("%s: %s", kItem, why->c_str());
        return false;
    }
    print_log("%s: testing free space for %d MB in '%s'", kItem, mb, target.c_str());
    struct statvfs fs;
    int rc = fstatvfs(fd, &fs);
    int err = errno;
    close(fd);
    if (rc != 0) {
        *why = "the free space of " + target + " cannot be read: " + strerror(err);
        error("%s: %s", kItem, why->c_str());
        return false;
    }
    unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    unsigned long long room = blocks * (unsigned long long)fs.f_frsize;
    unsigned long long need = (unsigned long long)(mb > 0 ? mb : 0) * 1048576ull;
    if (room >= need)
        return true;
    *why = target + " has too little free space: " + std::to_string(mb) + " MB needed, " +
           std::to_string(room / 1048576ull) + " MB free";
    return false;
}

std::string package_file(const component_t *component)
{
    return std::string(component->rpm_file_dir ? component->rpm_file_dir : "") + "/" +
           (component->nonrpm_product_code ? component->nonrpm_product_code : "");
}

} // namespace

std::string rask_component_folder(session_t *session, const component_t *component)
{
    std::string dir = env_string(session, "RASK_INSTALL_DIR");
    const product_t *owner = component->owner;
    if (!owner || !owner->install_subdir || !*owner->install_subdir)
        return dir;
    if (env_exists(session, "RASK_INSTALL_SUBDIR_LEVELS")) {
        int levels = rask_install_subdir_levels(session);
        print_log("%s: levels %d", kItem, levels);
        for (int i = 0; i < levels; ++i)
            dir = parent_folder(dir);
    }
    return dir + "/" + owner->install_subdir;
}

std::string rask_missing_packages(session_t *session, product_t *products)
{
    selection_scope scope(session);
    std::string missing;
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            bool no_package = false;
            if (selection_is_chosen(session, c, &no_package) && no_package)
                missing += std::string(missing.empty() ? "" : ", ") + (c->name ? c->name : "") + " (" +
                           package_file(c) + ")";
        }
    return missing;
}

bool rask_modify_changes_nothing(session_t *session, product_t *products)
{
    if (get_rask_mode(session) != 2 || !rask_missing_packages(session, products).empty())
        return false;
    {
        selection_scope scope(session);
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (install_condition(session, c) == 1)
                    return false;
    }
    return rask_removal_items(session, products).empty();
}

void rask_tell_nothing_done(session_t *session, const std::string &line)
{
    env_set_string(session, "RASK_NOTHING_DONE", line.c_str());
    print_string("%s\n", line.c_str());
    print_flush();
}

namespace {

/* Why root may not remove one of these records, with the way out; "" when
   it may remove them all. */
std::string removals_untrusted(const std::vector<nonrpm_item_t *> &removing)
{
    for (const nonrpm_item_t *item : removing) {
        std::string untrusted = nonrpm_removal_untrusted(item);
        if (!untrusted.empty())
            return std::string(item->name && *item->name ? item->name : item->file ? item->file : "a package") +
                   " cannot be removed: " + untrusted +
                   "; look at it, and if it is the package's own, make it root's and writable by root alone (chown "
                   "root, chmod go-w), then run again";
    }
    return "";
}

/* Why these records may not be removed, with the way out; "" when they all
   may: what each removal follows or runs is root's own, and each record is
   proven (but in a repair, which proves one by its package or sets it
   aside). Asked before the first change a removal may follow, so that a
   refusal leaves nothing half done: a modify asks it before it installs. */
std::string removals_refused(session_t *session, const std::vector<nonrpm_item_t *> &removing)
{
    std::string why = removals_untrusted(removing);
    if (why.empty() && get_rask_mode(session) != 3)
        for (const nonrpm_item_t *item : removing)
            if (why.empty())
                why = nonrpm_removal_unproven(session, item);
    return why;
}

} // namespace

std::vector<nonrpm_item_t *> rask_records_of(session_t *session, const std::vector<component_t *> &components)
{
    std::vector<nonrpm_item_t *> records;
    if (!rask_route_is_nonrpm(session))
        return records;
    for (component_t *c : components)
        if (!(c->uninstaller && *c->uninstaller) && c->nonrpm_product_code)
            if (nonrpm_item_t *item = get_nonrpm_item_by_name(session, c->nonrpm_product_code))
                records.push_back(item);
    return records;
}

std::string rask_packages_refused(session_t *session, product_t *products, std::vector<signing_package> *packages)
{
    std::string missing;
    package_description_t *description =
        env_string(session, "ONLINE_INSTALLER_MODE") == "1" ? session->package_description : nullptr;
    selection_scope scope(session);
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            /* what its own installer command puts in is not a package file */
            if (install_condition(session, c) != 1 || (c->installer && *c->installer))
                continue;
            std::string path = product_expand(session, package_file(c));
            /* as the install loop will refuse it: nothing goes for it */
            std::string untrusted = utils_untrusted_by_root("the package file", path);
            if (!untrusted.empty())
                return untrusted;
            // trust: the package file, checked just above
            file_fd_guard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
            if (fd.get() < 0) {
                missing += std::string(missing.empty() ? "" : ", ") + product_text(c->name) + " (" + path + ": " +
                           strerror(errno) + ")";
                continue;
            }
            /* an online run takes nothing that its description does not
               give: checked on the very file the route installs */
            file_t *listed = description && c->nonrpm_product_code
                                 ? get_file_t_by_file_name(description, c->nonrpm_product_code)
                                 : nullptr;
            std::string differs = listed ? download_description_differs(fd.get(), listed) : "";
            if (!differs.empty())
                return "the package file " + path + " of " + product_text(c->name) +
                       " is not the one its description " + env_expanded(session, "PACKAGE_DIR") +
                       "/product.xml gives: " + differs;
            std::string damage;
            if (lseek(fd.get(), 0, SEEK_SET) != 0 || !rpm_check_digests(fd.get(), &damage))
                return "the package file " + path + " of " + product_text(c->name) + " is damaged: " +
                       (damage.empty() ? std::string(strerror(errno)) : damage);
            if (packages)
                packages->push_back({true, path});
        }
    if (!missing.empty())
        return "the package files of what the run installs cannot be read: " + missing;
    return "";
}

bool rask_ready_to_remove(session_t *session, product_t *products, const std::vector<nonrpm_item_t *> &removing,
                          std::string *why)
{
    char *status = env_get_string(session, "RASK_EXIT_CODE");
    int rank = startup_status_rank(status);
    free(status);
    /* an uninstall is no step towards an install that failed */
    if (rank >= startup_status_rank(RASK_EXIT_CODE_ERROR) && get_rask_mode(session) != 1) {
        *why = "the run has failed or was stopped before it";
        return false;
    }
    /* what each removal follows or runs, and that a proven record owns
       it, before the first: a refusal at its turn would leave the others
       removed */
    *why = removals_refused(session, removing);
    if (!why->empty())
        return false;
    /* what the install loop passes over for a missing package file would
       be lost with what the removal takes */
    std::string missing = rask_missing_packages(session, products);
    if (!missing.empty()) {
        *why = "the package files of what the run installs are not all there: " + missing;
        return false;
    }
    std::vector<signing_package> packages;
    *why = rask_packages_refused(session, products, &packages);
    if (!why->empty())
        return false;
    /* the check tells its own line */
    if (!packages.empty() && signing_utility_named(session) && signing_validate_packages(session, packages) != 0) {
        *why = "a package file failed its signature check";
        return false;
    }
    return true;
}

namespace {

/* The user's words for install records that a write left out: each file
   that was not written, with why, when the writer could tell. */
std::string records_not_written(const rask_records_made &made)
{
    return "the install records could not be written" +
           (made.not_written.empty() ? std::string() : " in full: not written: " + made.not_written);
}


/* The result of one item. */
struct item_result {
    int code = 0;
    bool provider = false;
    bool signaled = false;
    bool given_up = false;
    std::string why; /* for the user, when the route tells */
    /* installed, but a scriptlet after the unpack failed: for the user */
    std::string warning;
};

item_result run_installer(session_t *session, component_t *c, answer_file &answer)
{
    item_result r;
    std::string log_path = env_string(session, "log_file");
    if (!env_has_value(session, "log_file") || log_path.empty()) {
        error("%s: cannot get log_file from session", kItem);
        r.given_up = true;
        r.why = "no log is open for its installer's output";
        return r;
    }
    /* the text reaches the shell as written, less the quotes of a text
       wholly quoted; values spliced into it are quoted for the shell,
       hidden ones go in the environment; the answer file's path and the
       switch follow as arguments of their own */
    process_options o;
    std::string refused;
    std::string command = env_expand_command(session, c->installer, &o.env_set, &refused);
    if (!refused.empty()) {
        error("%s: the installer of \"%s\" is not run: %s", kItem, c->name ? c->name : "", refused.c_str());
        r.code = -1;
        r.why = "its installer is not run: " + refused;
        return r;
    }
    print_log("%s: cmd \"%s\"", kItem, command.c_str());
    o.argv = process_shell_argv(command, {"--silent", answer.path});
    o.out = o.err = process_output::log_file;
    /* the component's installer speaks to the user, in the log */
    o.words_for_user = true;
    process_result pr;
    r.code = process_run(o, &pr);
    r.signaled = pr.signaled;
    if (r.code == -1) {
        error("%s: the shell could not be started: %s", kItem, strerror(pr.exec_errno));
        r.why = std::string("its installer could not be started: ") + strerror(pr.exec_errno);
    }
    print_log("%s: exit code \"%d\"", kItem, r.code);
    return r;
}

item_result install_package(session_t *session, component_t *c)
{
    item_result r;
    r.provider = true;
    std::string file = package_file(c);
    std::string target = rask_component_folder(session, c);
    print_log("%s: rpm name %s - %s", kItem, file.c_str(), target.c_str());
    print_log("%s: install_mode = %s", kItem, env_string(session, "INSTALL_MODE").c_str());
    if (!has_room(session, target, c->data, &r.why)) {
        error("%s: not enough space to install component \"%s\"", kItem, c->name ? c->name : "");
        r.code = 153;
        r.given_up = true;
        return r;
    }
    /* checked again just before use: a download lands after the run's
       first look */
    r.why = utils_untrusted_by_root("the package file", file);
    if (!r.why.empty()) {
        error("%s: %s", kItem, r.why.c_str());
        r.code = 153;
        r.given_up = true;
        return r;
    }
    if (rask_route_is_nonrpm(session)) {
        /* a repair has removed the package first: its scriptlets are told
           of a reinstall */
        nonrpm_scriptlets scriptlets;
        scriptlets.reinstall = get_rask_mode(session) == 3;
        r.code = nonrpm_install_package(session, file.c_str(), target.c_str(), &r.why, &scriptlets);
        r.warning = scriptlets.warning;
    } else {
        r.code = rpm_install_package(session, file.c_str(), target.c_str(), &r.warning);
        if (r.code != 0) {
            std::string said = rpm_last_error();
            r.why = rpm_end_text(r.code) + (!said.empty()       ? ": " + said
                                            : log_is_whole() ? std::string(" (its messages are in the log)")
                                                             : std::string(" and gave no reason"));
        }
    }
    return r;
}

/* Writes the template's expansion into the answer file. A component
   without a template gets an empty answer file. */
bool fill_answer_file(session_t *session, component_t *c, answer_file &answer, std::string *why)
{
    char *content = nullptr;
    int length = 0;
    int found = c->silent_cfg_template
                    ? store_file_get_content(&session->cab, "_internal_", c->silent_cfg_template, &content, &length,
                                             nullptr)
                    : -2;
    if (found < 0 || !content) {
        print_log("%s: no silent cfg template \"%s\" for \"%s\"; the answer file is empty", kItem,
                  c->silent_cfg_template ? c->silent_cfg_template : "", c->name ? c->name : "");
        free(content);
        return true;
    }
    std::string text = product_expand(session, std::string(content, (size_t)length));
    /* the template, not its expansion: the values may be secrets */
    print_log("%s: the silent cfg for \"%s\" is %s", kItem, c->name ? c->name : "", content);
    free(content);
    if (!file_write_all(answer.fd, text.data(), text.size())) {
        int err = errno;
        error("%s: cannot open f", kItem);
        *why = "its answer file " + answer.path + " cannot be written: " + strerror(err);
        return false;
    }
    return true;
}

/* Installs one item; the verdict says how it went and, unless it is done,
   *why in words for the user. */
int install_item(session_t *session, component_t *c, rask_verdict *verdict, std::string *why)
{
    *verdict = rask_verdict::failed;
    answer_file answer;
    if (!answer.make(session)) {
        int err = errno;
        error("%s: can't create temp file \"%s\"", kItem, answer.path.c_str());
        *why = "its answer file cannot be made in " + parent_folder(answer.path) + ": " + strerror(err);
        return -1;
    }
    bool has_installer = c->installer && *c->installer;
    if (has_installer && !fill_answer_file(session, c, answer, why))
        return -1;
    bool shown = (get_verbose_mode(session, c) & RASK_PROGRESS_CONSOLE) && !is_gui_mode(session);
    if (shown)
        rask_print_item_start(session, "${install_component_installing}", c);
    item_result r = has_installer ? run_installer(session, c, answer) : install_package(session, c);
    *why = r.why;
    if (r.given_up && r.code != 153) {
        if (shown)
            print_string("%s\n", product_expand(session, "${install_component_failed}").c_str());
        return -1;
    }
    *verdict = rask_classify(r.code, r.provider, r.signaled);
    if (*verdict == rask_verdict::done) {
        if (shown)
            print_string("%s\n", product_expand(session, "${install_component_done}").c_str());
        if (!r.warning.empty()) {
            /* installed, as rpm counts it, with a warning */
            *verdict = rask_verdict::warning;
            *why = r.warning;
            env_set_string(session, "RASK_EXIT_CODE", "3");
        }
    } else {
        std::string id = "${component_installation_status_message_" + std::to_string(r.code) + "}";
        print_log("%s: getting component installation status using %s variable", kItem, id.c_str());
        std::string message = product_expand(session, id);
        if (shown)
            print_string("%s\n",
                         message.empty() ? product_expand(session, "${install_component_failed}").c_str() : message.c_str());
        if (why->empty()) {
            std::string how = r.signaled ? "was stopped by signal " + std::to_string(r.code - 128)
                                         : "ended with status " + std::to_string(r.code);
            *why = std::string(r.provider ? "its package" : "its installer") + " " + how +
                   (message.empty() ? "" : ": " + message);
        }
        if (*verdict == rask_verdict::warning) {
            env_set_string(session, "RASK_EXIT_CODE", "3");
        } else {
            if (!message.empty())
                env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", message.c_str());
            env_set_string(session, "RASK_EXIT_CODE", "2");
        }
    }
    if (shown)
        print_dashes();
    return r.code == 153 ? -1 : 0;
}

/* Repair in non-RPM mode removes the item before it installs it again:
   only when the package is there to install and there is room for it. */
bool can_reinstall(session_t *session, component_t *c, std::string *why)
{
    if (c->installer && *c->installer)
        return true;
    std::string file = package_file(c);
    if (!is_file(file.c_str())) {
        error("%s: the package %s of \"%s\" is missing; the installed copy is left as it is", kLoop, file.c_str(),
              c->name ? c->name : "");
        *why = "its package " + file + " is missing; the installed copy is left as it is";
        return false;
    }
    if (!has_room(session, rask_component_folder(session, c), c->data, why)) {
        error("%s: not enough space to reinstall \"%s\"; the installed copy is left as it is", kLoop,
              c->name ? c->name : "");
        return false;
    }
    /* the package is read through before anything installed goes: one
       that cannot be put back never replaces a working copy */
    std::string broken = nonrpm_check_package(file.c_str());
    if (!broken.empty()) {
        *why = "its package " + file + " cannot be read: " + broken + "; the installed copy is left as it is";
        error("%s: %s", kLoop, why->c_str());
        return false;
    }
    return true;
}

/* The packages the run installs by the non-RPM route must not put
   different contents at one path, nor replace what another package of the
   database installed: the line that names the first such path, or "". */
std::string nonrpm_conflict(session_t *session, const std::vector<component_t *> &items)
{
    std::vector<nonrpm_planned> planned;
    for (const component_t *c : items)
        if (!(c->installer && *c->installer))
            planned.push_back({package_file(c), product_expand(session, rask_component_folder(session, c))});
    return planned.empty() ? "" : nonrpm_find_conflict(session, planned);
}

/* The first need of c that is not there when its turn comes: no
   alternative of one of its blocks is installed, before the run (and kept)
   or by it. Null when every need is met. */
const component_t *unmet_need(session_t *session, const component_t *c,
                              const std::unordered_set<const component_t *> &done,
                              const std::unordered_set<const component_t *> &failed)
{
    FOR_BLOCKS (b, c) {
        bool met = false;
        const component_t *first = nullptr;
        FOR_ALTERNATIVES (a, b) {
            component_t *x = a->component;
            if (!x)
                continue;
            first = first ? first : x;
            met = met || done.count(x) ||
                  (x->installed && !failed.count(x) && uninstall_condition(session, x) != 1);
        }
        if (first && !met)
            return first;
    }
    return nullptr;
}

/* Whether root may not trust a package file the run installs, the
   records folder it writes or what a modify's removals will follow or run,
   or whether a record those removals go by is not proven (whichever loop
   its sequence runs first): told in one line with status 2 before
   anything is changed. */
bool untrusted_inputs(session_t *session, int mode)
{
    std::string line = mode != 1 ? rask_records_untrusted(session) : "";
    product_t *products = line.empty() ? products_from_slot(session, kLoop, true) : nullptr;
    if (products && mode != 1) {
        selection_scope scope(session);
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (line.empty() && !(c->installer && *c->installer) && install_condition(session, c) == 1)
                    line = utils_untrusted_by_root("the package file", package_file(c));
    }
    if (products && line.empty() && mode == 2) {
        line = removals_refused(session, rask_records_of(session, rask_removal_items(session, products)));
        if (!line.empty())
            line = "the modify changes nothing: " + line;
    }
    if (line.empty())
        return false;
    error("%s: %s", kLoop, line.c_str());
    env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", line.c_str());
    seq_fail_run(session, "Error: " + line);
    return true;
}

} // namespace

int install_component(session_t *session, component_t *component)
{
    if (!session || !component) {
        error("%s: parameter is NULL", kItem);
        return -1;
    }
    rask_verdict verdict;
    std::string why;
    return install_item(session, component, &verdict, &why);
}

/* Why a non-RPM repair cannot set aside a damaged record: each one it
   would set aside must be of a package it installs again; "" when each is. */
static std::string repair_aside_left_out(session_t *session, product_t *products,
                                         const std::vector<component_t *> &items)
{
    std::string why;
    std::vector<nonrpm_planned> installs;
    for (const component_t *c : items)
        if (!(c->installer && *c->installer))
            installs.push_back({package_file(c), product_expand(session, rask_component_folder(session, c))});
    for (const auto &left : nonrpm_aside_left_out(session, installs)) {
        /* why the repair does not install it */
        std::string cause = "COMPONENTS leaves it out: repair without COMPONENTS, or with COMPONENTS naming it too";
        selection_scope scope(session);
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p) {
                bool no_package = false;
                if (c->nonrpm_product_code && left.first == c->nonrpm_product_code &&
                    (selection_is_chosen(session, c, &no_package) || no_package) && no_package)
                    cause = "its package file " + product_expand(session, package_file(c)) +
                            " is missing: give the media that holds it";
            }
        why += (why.empty() ? "" : "; ") + left.second + ", and the repair does not install " + left.first +
               " again, as " + cause;
    }
    return why;
}

int rask_install_selected_products(session_t *session)
{
    print_log("%s: start", kLoop);
    std::optional<stoppable_loop> interrupt(std::in_place);
    if (!session) {
        error("%s: parameter is NULL", kLoop);
        return -1;
    }
    if (product_records_refused(session))
        return -1;
    bool gui = is_gui_mode(session);
    int mode = get_rask_mode(session);
    if (untrusted_inputs(session, mode)) {
        env_set_string(session, "RASK_EXIT_CODE", "2");
        return -1;
    }
    print_log("%s: RASK_MODE (in, un, mo, re) = %d", kLoop, mode);
    rask_earlier_error earlier(session);
    env_set_string(session, "RASK_EXIT_CODE", "0");
    product_t *products = products_from_slot(session, kLoop, true);
    if (!products)
        return -1;
    rask_warn_unchecked_downloads(session);
    if (mode != 1 && !rask_absolute_install_dir(session)) {
        env_set_string(session, "RASK_EXIT_CODE", "2");
        seq_fail_run(session, "Error: the install folder " + env_string(session, "RASK_INSTALL_DIR") +
                                  " is relative and the working folder cannot be told");
        return -1;
    }
    /* a folder set by a package's own step, or made absolute against the
       working folder, was not checked where it was typed: it is refused
       before anything is installed into it */
    for (const char *key : {"RASK_INSTALL_DIR", "NONRPM_DB_DIR"})
        if (std::string refused = env_entry_refusal(session, key, env_string(session, key)); !refused.empty()) {
            env_set_string(session, "RASK_EXIT_CODE", "2");
            seq_fail_run(session, "Error: " + refused);
            return -1;
        }

    rask_hold_install_dir(session);
    selection_export_choice(session, products, false);
    int total = 0, visible = 0;
    std::string absent; /* a repair's components that no database holds */
    const bool records_list = selection_records_list(session);
    {
        selection_scope scope(session);
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p) {
                /* with records that name what the suite has installed, a
                   repair puts back what they name (below); without, what
                   no database holds is left out */
                if (mode == 3 && !c->installed && check_component(session, c) == 1 &&
                    (records_list ? selection_put_back(session, c) && install_condition(session, c) == 1 : true))
                    absent += std::string(absent.empty() ? "" : ", ") + (c->name ? c->name : "");
                if (install_condition(session, c) != 1)
                    continue;
                ++total;
                if (get_verbose_mode(session, c) != 0)
                    ++visible;
            }
    }
    /* a package removed behind the installer's back (rpm -e) is not
       installed: the repair says that it leaves it out */
    if (!absent.empty()) {
        std::string line = records_list ? "The repair installs again what the install records name and no database "
                                          "holds: " + absent + " (the suite in " + product_looked_in(session) + ")"
                                        : "The repair leaves out what is not installed: " + absent + " (the suite in " +
                                              product_looked_in(session) + "); a modify installs it again";
        print_log("%s: %s", kLoop, line.c_str());
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    }
    env_set_string(session, "RASK_TOTAL_COMPONENTS", std::to_string(visible).c_str());
    env_set_string(session, "RASK_TOTAL_COMPONENTS_INCLUDING_INVISIBLE", std::to_string(total).c_str());

    /* installed: items that the route's database holds now; unrecorded:
       items whose own installer ended with a warning and recorded nothing,
       which count as not installed; failures and warnings: "name: why" */
    int current = 0, current_all = 0, installed = 0, failed = 0, unrecorded = 0, warned = 0;
    std::string failures, warnings;
    auto note = [](std::string &list, const component_t *c, const std::string &why) {
        list += std::string(list.empty() ? "" : "; ") + (c->name ? c->name : "") + ": " + why;
    };
    bool repair_nonrpm = mode == 3 && rask_route_is_nonrpm(session);
    std::vector<component_t *> items;
    /* chosen but passed over for a missing package file; chosen and
       installed already (install mode) */
    std::string missing = rask_missing_packages(session, products);
    int chosen_installed = 0;
    /* an install chosen again is there as its record names it: what is
       missing of a component installed already is told */
    std::string incomplete;
    {
        selection_scope scope(session);
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p) {
                if (install_condition(session, c) == 1)
                    items.push_back(c);
                bool no_package = false;
                if (!selection_is_chosen(session, c, &no_package) || no_package || !c->installed)
                    continue;
                ++chosen_installed;
                if (mode != 0 || !rask_route_is_nonrpm(session) || (c->installer && *c->installer))
                    continue;
                std::vector<std::string> gone = nonrpm_recorded_missing(session, c->nonrpm_product_code);
                if (!gone.empty())
                    incomplete += (incomplete.empty() ? "" : "; ") + std::string(product_text(c->name)) +
                                  " (missing " + utils_some_of(gone) + ")";
            }
    }
    /* what a component needs goes in first: a run stopped half-way leaves
       nothing installed without what it needs */
    items = product_dependency_order(items, false);
    /* every package of the run read through before the first change: a
       repair removes each installed copy before it installs it again, so
       all of them must be removable too */
    if (mode != 1) {
        /* the damaged records a repair sets aside each go with its
           package's new one, so each must be of a package it installs */
        std::string why = repair_nonrpm ? repair_aside_left_out(session, products, items) : std::string();
        bool ready = why.empty() &&
                     (repair_nonrpm ? rask_ready_to_remove(session, products, rask_records_of(session, items), &why)
                                    : (why = rask_packages_refused(session, products, nullptr)).empty());
        if (!ready) {
            error("%s: %s", kLoop, why.c_str());
            env_set_string(session, "RASK_EXIT_CODE", "2");
            env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", why.c_str());
            seq_fail_run(session, std::string("Error: ") +
                                      (mode == 3 ? "the repair changes nothing: " : "nothing is installed: ") + why +
                                      "; " + log_details());
            return -1;
        }
    }
    /* as rpm refuses a file conflict: before anything is unpacked */
    if (rask_route_is_nonrpm(session) && mode != 1) {
        std::string conflict = nonrpm_conflict(session, items);
        if (!conflict.empty()) {
            error("%s: %s", kLoop, conflict.c_str());
            env_set_string(session, "RASK_EXIT_CODE", "2");
            env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", conflict.c_str());
            seq_fail_run(session, "Error: " + conflict);
            return -1;
        }
    }
    /* a confirmed close of the window stops the walk between two items */
    bool cancelled = false;
    size_t started = 0;
    std::unordered_set<const component_t *> done_items; /* what a stop leaves installed */
    std::unordered_set<const product_t *> holding;
    rask_records_made records_made;
    int held = 0; /* failed, yet held by the database */
    std::unordered_set<const component_t *> failed_items; /* what was tried and is not installed */
    for (component_t *c : items) {
        if (rask_close_stops_loop(session)) {
            cancelled = true;
            break;
        }
        ++started;
        std::string why;
        /* the items come needs first: a need that failed leaves its
           dependents out, so nothing is installed without what it needs */
        /* the item fails before its install, for why */
        auto passed_over = [&](bool logged) {
            if (!logged)
                error("%s: \"%s\": %s", kLoop, c->name ? c->name : "", why.c_str());
            env_set_string(session, "RASK_EXIT_CODE", "2");
            ++failed;
            failed_items.insert(c);
            note(failures, c, why);
        };
        if (const component_t *need = unmet_need(session, c, done_items, failed_items)) {
            /* a repair leaves an installed copy as it was */
            why = mode == 3 && c->installed
                      ? std::string("not repaired: it needs ") + product_text(need->name) +
                            ", which could not be repaired; its installed copy stays as it was"
                      : std::string("not installed: it needs ") + product_text(need->name) +
                            ", which could not be installed";
            passed_over(false);
            continue;
        }
        /* rpm would take over a copy installed by other hands */
        if (!rask_route_is_nonrpm(session) && !(c->installer && *c->installer) &&
            !(why = product_other_copy(session, c)).empty()) {
            passed_over(false);
            continue;
        }
        if (repair_nonrpm) {
            if (!can_reinstall(session, c, &why)) {
                passed_over(true);
                continue;
            }
            /* one package, one record: what could not be removed is not
               installed over (what is put back, or was set aside by this
               run, has nothing to remove) */
            if (!selection_put_back(session, c) && !nonrpm_damaged_only(session, c->nonrpm_product_code) &&
                !rask_remove_component(session, c, true, &why)) {
                /* the cause last: the run's line puts the whole in parentheses */
                why = "its installed copy could not be removed, so it is not installed again: " +
                      (why.empty() ? std::string("the log says why") : why);
                passed_over(false);
                continue;
            }
        }
        int item_mode = get_verbose_mode(session, c);
        if (gui) {
            if (item_mode & RASK_PROGRESS_GUI) {
                env_set_string(session, "RASK_CURRENT_COMPONENT", std::to_string(++current).c_str());
                std::string status = product_expand(session, env_string(session, "install_progress_text"));
                env_set_string(session, "RASK_STATUS_TEXT", (status + (c->name ? c->name : "")).c_str());
            }
            env_set_string(session, "RASK_CURRENT_COMPONENT_INCLUDING_INVISIBLE", std::to_string(++current_all).c_str());
        }
        /* the records before any database can hold the product's first
           component: a run killed in the middle of it (in a scriptlet) can
           still be undone */
        if (holding.insert(c->owner).second) {
            bool whole = true;
            records_made.not_written.clear();
            if (rask_write_install_records(session, &whole, &holding, &records_made) != 0 || !whole)
                error("%s: the install records could not be written before \"%s\"%s", kLoop, c->name ? c->name : "",
                      records_made.not_written.empty() ? "" : (": " + records_made.not_written).c_str());
        }
        rask_verdict verdict;
        install_item(session, c, &verdict, &why);
        if (verdict == rask_verdict::failed) {
            error("%s: component \"%s\" was not installed", kLoop, c->name ? c->name : "");
            ++failed;
            failed_items.insert(c);
            /* a package manager that failed half-way (rpm killed in a
               %post) may hold the package all the same: what its database
               holds stays recorded */
            if (repair_nonrpm && !(c->installer && *c->installer) &&
                nonrpm_damaged_only(session, c->nonrpm_product_code)) {
                /* nothing of its records changed */
                why += std::string(why.empty() ? "" : "; ") +
                       "its damaged record stays as it was, for a repair that ends to set aside";
            } else if (!(c->installer && *c->installer) && product_component_in_database(session, c) == 1) {
                error("%s: the database holds component \"%s\" all the same; it stays recorded", kLoop,
                      c->name ? c->name : "");
                ++held;
                why += std::string(why.empty() ? "" : ", ") + "though the database holds it";
                /* rpm killed in a scriptlet: the package's scripts may not
                   have done their work */
                if (!rask_route_is_nonrpm(session) && rpm_last_signal() > 0)
                    why += "; a repair runs the package's scripts again";
            }
            note(failures, c, why.empty() ? "the log says why" : why);
            continue;
        }
        /* a warning of a component's own installer may mean that it
           installed nothing: the database tells */
        if (verdict == rask_verdict::warning && c->installer && *c->installer &&
            product_component_in_database(session, c) == 0) {
            error("%s: the installer of component \"%s\" ended with a warning and recorded nothing", kLoop,
                  c->name ? c->name : "");
            ++unrecorded;
            failed_items.insert(c);
            note(failures, c, why + ", and no database holds it");
            continue;
        }
        if (verdict == rask_verdict::warning) {
            ++warned;
            note(warnings, c, why);
        }
        ++installed;
        done_items.insert(c);
    }
    if (cancelled) {
        /* the records of what is installed now: the products that hold a
           component installed before or by this run (a modify has removed
           the unselected ones already) */
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (c->installed && (mode != 2 || c->selected))
                    holding.insert(p);
        bool whole = true;
        /* what is installed and what is not, as the records say, for the
           user's line and the finish page */
        int rc = rask_close_cancel(session, kLoop, started, items.size(),
                                   rask_stop_what(session, products, items, done_items, false));
        rask_records_made rewritten;
        if (installed + held > 0 && (rask_write_install_records(session, &whole, &holding, &rewritten) != 0 || !whole))
            error("%s: %s", kLoop, records_not_written(rewritten).c_str());
        if (installed + held == 0)
            rask_take_back_records(records_made);
        if (mode != 1)
            rask_record_components(session, products, false);
        return rc;
    }

    if (mode == 2)
        rask_note_modify_added(session, items, done_items);
    /* records only of a run that installed something: a later uninstall
       trusts them */
    bool whole = true;
    const std::string log = log_details();
    /* one line for what went wrong, each component named with its reason,
       and the same reason for the finish page */
    std::string problems;
    if (failed + unrecorded > 0)
        problems = std::to_string(failed + unrecorded) + " of " + std::to_string(items.size()) +
                   " components could not be installed (" + failures + ")";
    /* what did go in, beside what did not: the suite's state from the line */
    if (failed + unrecorded > 0 && installed > 0)
        problems += std::string("; ") + (mode == 3 ? "repaired" : mode == 2 ? "added" : "installed") + ": " +
                    rask_names_in(items, done_items);
    if (installed + held == 0)
        rask_take_back_records(records_made);
    rask_records_made rewritten;
    bool unwritten = installed + held > 0 &&
                     (rask_write_install_records(session, &whole, nullptr, &rewritten) != 0 || !whole);
    /* the records name what the suite now has; a suite left with a
       component whose need is not installed is broken, whatever the items
       said (an uninstall's last loop is the removal loop) */
    std::string lacking = mode != 1 ? rask_record_components(session, products, true, &rewritten) : "";
    if (unwritten || !rewritten.not_written.empty()) {
        /* installed but unrecorded: a later uninstall would not find it */
        std::string what = records_not_written(rewritten);
        error("%s: %s", kLoop, what.c_str());
        env_set_string(session, "RASK_EXIT_CODE", "2");
        problems += std::string(problems.empty() ? "" : "; ") + what;
    } else if (installed == 0 && failed + unrecorded > 0) {
        /* a run that installed nothing failed, whatever the items' codes */
        error("%s: none of the %d components could be installed; no install records are written", kLoop,
              failed + unrecorded);
        env_set_string(session, "RASK_EXIT_CODE", "2");
    }
    /* a component that nothing holds is not installed, whatever its
       installer said: the run fails as it does when it is alone */
    if (unrecorded > 0)
        env_set_string(session, "RASK_EXIT_CODE", "2");
    if (!lacking.empty()) {
        env_set_string(session, "RASK_EXIT_CODE", "2");
        problems += std::string(problems.empty() ? "" : "; ") + "installed without what it needs: " + lacking;
    }
    /* an error does not hide a warning of the same run: the line names both */
    std::string warned_line = warnings.empty() ? "" : std::to_string(warned) + " of " + std::to_string(items.size()) +
                                                         " components ended with a warning (" + warnings + ")";
    if (!problems.empty()) {
        problems += warned_line.empty() ? "" : "; " + warned_line;
        env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", problems.c_str());
        seq_fail_run(session, "Error: " + problems + "; " + log);
    } else if (!warned_line.empty()) {
        env_set_string(session, "INSTALLATION_ERROR_DESCRIPTION", warned_line.c_str());
        seq_warn_run(session, "Warning: " + warned_line + "; " + log);
    }
    const char *verb = mode == 3 ? "repair" : mode == 2 ? "modify" : "install";
    /* a modify has done nothing when it also removed nothing */
    bool nothing_done = items.empty() && (mode != 2 || rask_removal_items(session, products).empty());
    if (nothing_done && !missing.empty())
        seq_fail_run(session, std::string("Error: nothing to ") + verb +
                                  ": the package files of the chosen components are missing: " + missing);
    else if (!missing.empty())
        seq_warn_run(session, std::string("Warning: not ") + (mode == 3 ? "repaired" : "installed") +
                                  ", as their package files are missing: " + missing);
    else if (items.empty() && mode == 3)
        seq_fail_run(session, "Error: nothing to repair: no component of the suite is installed in " +
                                  product_looked_in(session, true));
    else if (items.empty() && mode == 0 && chosen_installed == 0)
        seq_fail_run(session, "Error: nothing to install: no component is chosen; " + log);
    else if (items.empty() && mode == 0 && incomplete.empty()) {
        /* a repeated install, as automated set-ups run it, has done its work */
        rask_tell_nothing_done(session, "Nothing to install: every chosen component is installed already");
    } else if (nothing_done && mode == 2) {
        /* so has a modify to what is installed */
        rask_tell_nothing_done(session, RASK_NOTHING_TO_MODIFY);
    }
    if (!incomplete.empty())
        seq_warn_run(session, "Warning: installed already, but not whole: " + incomplete +
                                  "; repair the suite with --RASK_MODE=repair to put the files back");
    interrupt.reset();
    rask_handle_close_request(session);
    rask_close_came_late(session, kLoop);
    print_log("%s: finish", kLoop);
    return 0;
}
