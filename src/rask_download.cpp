/* The online download loop: the package files of the components about to
   be installed or repaired, fetched into PACKAGE_DIR with a remaining-time
   estimate for the graphical page. */
#include "rask_install.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/statvfs.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "download.h"
#include "env.h"
#include "log.h"
#include "process.h"
#include "product.h"
#include "rask.h"
#include "seq.h"
#include "startup.h"
#include "utils.h"

namespace {

/* a stop among the downloads comes before any install */
const char *const kNothingInstalled = "nothing was installed";

const char *const kWho = "rask_download_rpms";

/* The size of a file as the summary shows sizes, at least 1MB, without
   the padding. */
std::string size_text(int64_t bytes)
{
    long long mb = bytes / 1048576;
    std::string text = product_size_text(mb == 0 ? 1 : mb);
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

time_t now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

const char kUnchecked[] = "RASK_UNCHECKED_DOWNLOADS";

/* A size for a line on the terminal. */
std::string bytes_text(int64_t bytes)
{
    if (bytes < 1048576)
        return std::to_string((long long)bytes) + " bytes";
    return std::to_string((long long)((bytes + 1048575) / 1048576)) + " MB";
}

/* Empty when needed bytes fit in the free space of the folder (or of the
   nearest folder above it that exists, where it will be made); else what
   is missing, for the error line. */
std::string missing_space(const std::string &folder, int64_t needed)
{
    if (needed <= 0)
        return "";
    std::string at = folder.empty() ? "." : folder;
    struct statvfs fs;
    while (statvfs(at.c_str(), &fs) != 0) {
        size_t slash = at.find_last_of('/');
        if (errno != ENOENT || slash == std::string::npos || at == "/")
            return "";
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    /* what a user other than root may fill: the space reserved for root
       is not counted on */
    int64_t free_bytes = (int64_t)fs.f_bavail * (int64_t)fs.f_frsize;
    if (free_bytes >= needed)
        return "";
    print_log("download_rpms: %lld bytes to download into %s, %lld bytes free", (long long)needed, folder.c_str(),
              (long long)free_bytes);
    return "they need " + bytes_text(needed) + " in " + folder + ", where " + bytes_text(free_bytes) +
           " are free: " + bytes_text(needed - free_bytes) + " are missing";
}

} // namespace

void rask_note_unchecked_downloads(session_t *session, bool unchecked)
{
    env_set_string(session, kUnchecked, unchecked ? "1" : "0");
}

void rask_warn_unchecked_downloads(session_t *session)
{
    if (env_string(session, kUnchecked) != "1")
        return;
    rask_note_unchecked_downloads(session, false);
    seq_tell_mistake("Warning: the package files are downloaded over plain http with no signature check: nothing "
                     "stops a changed file (use an https download_url, or the package signature check)");
}

char *get_user_friendly_download_time(session_t *session, int seconds)
{
    std::string prefix = product_expand(session, "${download_time_prefix}");
    std::string minute = product_expand(session, "${download_minute}");
    if (seconds < 60)
        return get_string("%s %s", prefix.c_str(), product_expand(session, "${download_less_than_a_minute_text}").c_str());
    if (seconds < 3600)
        return get_string("%s %d %s", prefix.c_str(), seconds / 60, minute.c_str());
    return get_string("%s %d %s %s %d %s", prefix.c_str(), seconds / 3600,
                      product_expand(session, "${download_hour}").c_str(), product_expand(session, "${download_and}").c_str(),
                      seconds % 3600 / 60, minute.c_str());
}

int rask_download_rpms(session_t *session)
{
    if (!session) {
        error("%s: parameter is NULL", kWho);
        return -1;
    }
    std::string package_dir = env_expanded(session, "PACKAGE_DIR");
    bool gui = is_gui_mode(session);
    bool repair = get_rask_mode(session) == 3;
    bool console = !gui && (!env_has_value(session, "silent") || env_has_value(session, "VERBOSE_INSTALL"));
    print_log("download_rpms: started");
    /* a signal stops the loop: the file in progress is broken off (what
       came of it is kept for a later run to continue), no other starts */
    stoppable_loop interrupt;
    product_t *products = products_from_slot(session, kWho, true);
    if (!products)
        return -1;

    std::vector<component_t *> items;
    int64_t total = 0;
    {
        selection_scope scope(session);
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p) {
                if (!c->selected || is_skipped(session, c) || (c->installed && !repair))
                    continue;
                items.push_back(c);
                total += c->rpm_size;
            }
    }
    std::string count = std::to_string(items.size());
    env_set_string(session, "RASK_TOTAL_COMPONENTS_INCLUDING_INVISIBLE", count.c_str());
    env_set_string(session, "RASK_TOTAL_COMPONENTS", count.c_str());

    int64_t downloaded = 0;
    int64_t elapsed = 0;
    int current = 0;
    package_description_t *description = session->package_description;
    bool looked_at_protection = false;
    /* what is there already, checked once; the rest must fit before the
       first download starts, or the run would fail half way */
    std::vector<file_t *> files;
    std::vector<bool> present;
    int64_t needed = 0;
    for (component_t *c : items) {
        const char *name = c->nonrpm_product_code ? c->nonrpm_product_code : "";
        file_t *file = description ? get_file_t_by_file_name(description, name) : nullptr;
        files.push_back(file);
        present.push_back(file && check_file_existence_and_cksum(file, package_dir.c_str()) == 1);
        if (file && !present.back() && file->size > 0)
            needed += file->size;
    }
    std::string missing = missing_space(package_dir, needed);
    if (!missing.empty()) {
        env_set_string(session, "RASK_EXIT_CODE", "2");
        seq_fail_run(session, "Error: the package files can not be downloaded: " + missing + "; " + log_details());
        return -1;
    }
    size_t index = 0;
    for (component_t *c : items) {
        /* a confirmed close of the window stops between two files; the one
           being fetched was finished and renamed into place */
        if (rask_close_stops_loop(session))
            return rask_close_cancel(session, kWho, (size_t)current, items.size(), kNothingInstalled, "downloads");
        get_verbose_mode(session, c);
        const char *name = c->nonrpm_product_code ? c->nonrpm_product_code : "";
        print_log("rask_download_rpms: download rpm with name: '%s'", name);
        std::string number = std::to_string(++current);
        env_set_string(session, "RASK_CURRENT_COMPONENT_INCLUDING_INVISIBLE", number.c_str());
        env_set_string(session, "RASK_CURRENT_COMPONENT", number.c_str());
        env_set_string(session, "RASK_DOWNLOADING_FILE_SIZE", size_text(c->rpm_size).c_str());
        std::string status = product_expand(session, env_string(session, "download_progress_text"));
        if (gui) {
            if (downloaded <= 0) {
                env_set_string(session, "RASK_STATUS_TEXT", status.c_str());
            } else {
                /* the bytes still to come at the rate seen so far */
                int64_t seconds = (total - downloaded) * elapsed / downloaded;
                char *left = get_user_friendly_download_time(session, (int)(seconds > INT32_MAX ? INT32_MAX : seconds));
                env_set_string(session, "RASK_STATUS_TEXT", (status + "<br>" + left).c_str());
                free(left);
            }
        } else if (console) {
            printf("\r%78s", "");
            fflush(stdout);
            printf("\r%.73s     ", status.c_str());
            fflush(stdout);
        }
        file_t *file = files[index];
        bool there = present[index++];
        if (!file)
            continue;
        if (there) {
            print_log("download_rpms: file %s has already been downloaded.", name);
            continue;
        }
        /* the checksum of a description catches a damaged transfer, not a
           changed file: over plain http, only a signature check would */
        if (!looked_at_protection) {
            looked_at_protection = true;
            const char *url = description->base_URL ? description->base_URL : "";
            if (strncasecmp(url, "http://", 7) == 0)
                rask_note_unchecked_downloads(session, true);
        }
        time_t start = now_seconds();
        if (download_file_by_filename(session, package_dir.c_str(), name, console ? 1 : 0, 1) != 0) {
            if (console) {
                printf("\b\b\b\b\b%s\n", product_expand(session, "${install_component_failed}").c_str());
                print_dashes();
            }
            c->download_failed = 1;
            env_set_string(session, "RASK_EXIT_CODE", "2");
            error("download_rpms: exit with error");
            /* a run being stopped says so in its own line, and no other */
            if (process_stopping())
                return -1;
            if (startup_stop_taken())
                return rask_close_cancel(session, kWho, (size_t)current - 1, items.size(), kNothingInstalled, "downloads");
            /* the one line a silent run leaves on the terminal: the file,
               where it came from and why it did not */
            download_failure why = download_last_failure();
            std::string from = why.url.empty() ? "" : " from " + why.url;
            std::string cause = why.cause.empty() ? "" : " (" + why.cause + ")";
            seq_fail_run(session, log_one_line(std::string("Error: the package file ") + name +
                                               " could not be downloaded" + from + cause + "; " + log_details()));
            return -1;
        }
        elapsed += now_seconds() - start;
        downloaded += c->rpm_size;
    }
    if (console && !items.empty()) {
        printf("\b\b\b\b\b%s\n", product_expand(session, "${install_component_done}").c_str());
        print_dashes();
    }
    print_log("download_rpms: finished");
    return 0;
}
