/* Online installs: the package description and the download of its files
   with wget, each checked by size and checksum before it takes its name. */
#include "download.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crc.h"
#include "env.h"
#include "file.h"
#include "log.h"
#include "process.h"
#include "startup.h"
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
    // trust: a download in the private download folder (private_folder)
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

/* What the last download of this thread that failed fetched, and why. */
thread_local download_failure g_failure;

void fail_with(const std::string &url, const std::string &cause)
{
    g_failure.url = url;
    g_failure.cause = cause;
}

/* True when no other user can change the folder (dirfd, opened as
   folder) nor any folder above it: a file there could be replaced between
   its download and its install otherwise. The walk is the one every
   folder the run trusts passes; the descriptor must be the folder it
   accepts. */
bool private_folder(int dirfd, const std::string &folder, std::string *why = nullptr)
{
    std::string cause;
    int fd = utils_private_folder_open(folder.c_str(), 0, &cause);
    struct stat walked, held;
    if (fd >= 0 && (fstat(fd, &walked) != 0 || fstat(dirfd, &held) != 0 || walked.st_dev != held.st_dev ||
                    walked.st_ino != held.st_ino))
        cause = "it was replaced while it was opened";
    else if (fd < 0 && cause.empty())
        cause = strerror(errno);
    if (fd >= 0)
        close(fd);
    if (cause.empty())
        return true;
    cause = folder + " cannot be used: " + cause;
    error("download_file: %s; nothing is downloaded into it or taken from it", cause.c_str());
    if (why)
        *why = cause;
    return false;
}

/* A whole number setting from 1 to most; the fallback when it is not
   given, and with a warning when it is no such number. */
unsigned bounded_setting(session_t *session, const char *name, unsigned fallback, unsigned most)
{
    std::string text = env_string(session, name);
    if (text.empty())
        return fallback;
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text.c_str(), &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end || errno || value == 0 || value > most) {
        warn("download_file: %s=\"%s\" is not a whole number from 1 to %u; %u is used", name, text.c_str(), most,
             fallback);
        return fallback;
    }
    return (unsigned)value;
}

/* The seconds without data after which a try of wget is given up, and the
   tries of one attempt: without bounds, a server that stops sending holds
   the run for hours */
const unsigned kTimeoutDefault = 60, kTimeoutMost = 3600;
const unsigned kTriesDefault = 3, kTriesMost = 100;
/* The fewest bytes per second a download must average over each window of
   seconds: a server that trickles a byte now and then never trips wget's
   timeout, and would hold the run for hours */
const unsigned kMinRateDefault = 1024, kMinRateMost = 1u << 30;
const unsigned kRateWindowDefault = 60, kRateWindowMost = 3600;

double monotonic_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Watches the size of the partial file while wget runs: each window must
   bring the floor's bytes, or the transfer is given up, with why. */
struct rate_floor {
    unsigned rate = kMinRateDefault;
    unsigned window = kRateWindowDefault;
    double since = 0;
    long long at_start = 0;
    std::string cause; /* set once the floor was not met */

    void start(long long size)
    {
        since = monotonic_seconds();
        at_start = size;
    }
    /* true when the window that ended brought too little */
    bool too_slow(long long size)
    {
        if (!cause.empty())
            return true;
        double now = monotonic_seconds();
        if (now - since < window)
            return false;
        long long got = size - at_start;
        if (got < (long long)rate * window) {
            cause = "the server sent " + std::to_string(got < 0 ? 0 : got) + " bytes in " + std::to_string(window) +
                    " seconds, less than the " + std::to_string(rate) +
                    " bytes per second a download must keep up (download_min_rate)";
            return true;
        }
        start(size);
        return false;
    }
};

bool starts_with_nocase(const std::string &text, const char *prefix)
{
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

/* A line of wget's dot progress: "   50K .......... ...  12% 1M 0s". */
bool progress_line(const std::string &line)
{
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || !isdigit((unsigned char)line[at]))
        return false;
    size_t k = line.find_first_not_of("0123456789", at);
    return k != std::string::npos && line[k] == 'K' && (k + 1 == line.size() || line[k + 1] == ' ');
}

/* The cause a line of wget gives, without its time stamp and its "Retrying."
   or "Giving up."; empty when the line tells none. */
std::string cause_of(const std::string &line)
{
    static const char *const kinds[] = {"failed",  "error",         "ERROR",   "Cannot",  "Unable",
                                        "No data", "closed at byte", "timed out", "refused"};
    bool told = false;
    for (const char *kind : kinds)
        told = told || line.find(kind) != std::string::npos;
    if (!told)
        return "";
    std::string text = line;
    /* "2026-01-31 12:00:00 ERROR 404: Not Found." */
    if (text.size() > 20 && isdigit((unsigned char)text[0]) && text[4] == '-' && text[10] == ' ' && text[19] == ' ')
        text = text.substr(20);
    for (const char *tail : {" Retrying.", " Giving up."}) {
        size_t at = text.rfind(tail);
        if (at != std::string::npos && at + strlen(tail) == text.size())
            text.erase(at);
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

/* The percentage of a wget progress line, rewritten in place. */
void show_progress(const std::string &line)
{
    /* never drawn over the interrupt question */
    if (line.find('%') == std::string::npos || startup_question_open())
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

/* One line on standard error (and in the log) for each new try of a
   download: a run that waits on a bad server says so. */
void tell_retry(const std::string &url, const std::string &cause, unsigned number, unsigned tries)
{
    std::string line = "Warning: the download of " + url + " is tried again";
    if (number > 0)
        line += " (try " + std::to_string(number) + " of " + std::to_string(tries) + ")";
    if (!cause.empty())
        line += "; the last try: " + cause;
    line = log_one_line(line);
    warn("%s", line.c_str());
    fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
    fflush(stderr);
}

/* What wget says while it runs, line by line: progress drawn (when asked),
   everything else logged; each retry told on standard error with the
   address; the cause of a failure and a step down from https kept. */
struct wget_talk {
    std::string url;
    unsigned tries = 1;
    bool progress = false;
    bool secure = false;     /* the address fetched now is https */
    std::string cause;       /* the last failure wget told */
    bool status_told = false; /* cause is the server's answer */
    std::string downgraded;  /* the plain http address an https one sent the download to */

    void line(const std::string &text)
    {
        if (progress_line(text)) {
            if (progress)
                show_progress(text);
            return;
        }
        if (text.find_first_not_of(" \t") == std::string::npos)
            return;
        print_log("download_file: wget: %s", text.c_str());
        size_t at = text.find("awaiting response... ");
        if (at != std::string::npos) {
            std::string answer = text.substr(at + strlen("awaiting response... "));
            /* an answer other than a success or a redirect is the cause */
            status_told = !answer.empty() && answer[0] >= '4' && answer[0] <= '9' && isdigit((unsigned char)answer[0]);
            if (status_told)
                cause = answer;
            return;
        }
        at = text.find("Location: ");
        if (at != std::string::npos) {
            std::string where = text.substr(at + strlen("Location: "));
            size_t following = where.find(" [following]");
            if (following != std::string::npos)
                where.erase(following);
            if (secure && starts_with_nocase(where, "http:"))
                downgraded = where;
            secure = starts_with_nocase(where, "https:");
            return;
        }
        at = text.find("(try:");
        if (at != std::string::npos) {
            unsigned number = (unsigned)strtoul(text.c_str() + at + strlen("(try:"), nullptr, 10);
            tell_retry(url, cause, number, tries);
            return;
        }
        std::string found = cause_of(text);
        /* "ERROR 404: Not Found." repeats the answer already kept */
        if (!found.empty() && !(status_told && found.compare(0, 6, "ERROR ") == 0))
            cause = found;
    }
};

/* Step 2 of a download: wget fetches url into folder/partial (dirfd is that
   folder), continuing what is there. limit (above 0) is the size the file
   may not pass. 0 when a non-empty file came; *grew tells whether the
   partial file grew; *cause says why it did not come. */
int fetch(session_t *session, const std::string &url, int dirfd, const std::string &folder, const std::string &partial,
          bool progress, long long limit, bool *grew, std::string *cause)
{
    *grew = false;
    struct stat st;
    long long before = fstatat(dirfd, partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (long long)st.st_size : 0;
    bool present = false;
    std::string protocol = env_string(session, "wget_secure_protocol", &present);
    if (protocol.empty())
        protocol = "auto";
    wget_talk talk;
    talk.url = url;
    talk.tries = bounded_setting(session, "wget_tries", kTriesDefault, kTriesMost);
    talk.progress = progress;
    talk.secure = starts_with_nocase(url, "https:");
    unsigned timeout = bounded_setting(session, "wget_timeout", kTimeoutDefault, kTimeoutMost);
    process_options o;
    o.argv = {"wget", "--secure-protocol=" + protocol};
    if (progress)
        o.argv.push_back("--progress=dot");
    /* the options end before the address: an address that starts with '-'
       is never read as one */
    o.argv.insert(o.argv.end(), {"--timeout=" + std::to_string(timeout), "--tries=" + std::to_string(talk.tries),
                                 "--continue", "-O", folder + "/" + partial, "--", url});
    /* wget runs with the installer's environment (proxy settings and their
       credentials stay there, never on its command line) but without the
       installer's library path */
    o.env_set.push_back("LD_LIBRARY_PATH=");
    /* one byte past the size described ends it: an endless body never
       fills the disk */
    if (limit > 0)
        o.file_size_limit = limit + 1;
    o.out = o.err = process_output::lines;
    o.on_line = [&talk](const std::string &line) { talk.line(line); };
    /* an https address that sends the download to plain http is refused:
       wget is stopped as soon as it says where it goes; so is a transfer
       that falls below the floor, and any once the run is being stopped
       (what came is kept, for a later run to continue) */
    rate_floor floor;
    floor.rate = bounded_setting(session, "download_min_rate", kMinRateDefault, kMinRateMost);
    /* never shorter than the wait for data that wget is given */
    floor.window = bounded_setting(session, "download_rate_window", std::max(kRateWindowDefault, timeout),
                                   kRateWindowMost);
    floor.start(before);
    bool stopped = false;
    o.give_up = [&] {
        if (startup_stop_taken())
            stopped = true;
        struct stat now;
        long long size = fstatat(dirfd, partial.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 ? (long long)now.st_size : 0;
        return stopped || !talk.downgraded.empty() || floor.too_slow(size);
    };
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
    if (limit > 0 && (after > limit || (r.signaled && status == 128 + SIGXFSZ))) {
        *cause = "the server sent more than the " + std::to_string(limit) + " bytes the description gives";
        error("download_file: cannot download file \"%s\": %s.", url.c_str(), cause->c_str());
        return -1;
    }
    if (!talk.downgraded.empty()) {
        /* what came over plain http is never continued */
        *grew = false;
        *cause = "the https address sent the download to plain http, " + talk.downgraded + ", which is refused";
        error("download_file: cannot download file \"%s\": %s.", url.c_str(), cause->c_str());
        return -1;
    }
    if (stopped) {
        *cause = "the run is being stopped";
        print_log("download_file: the download of \"%s\" is stopped with the run", url.c_str());
        return -1;
    }
    if (!floor.cause.empty()) {
        *cause = floor.cause;
        error("download_file: cannot download file \"%s\": %s.", url.c_str(), cause->c_str());
        return -1;
    }
    if (status != 0) {
        if (status < 0)
            *cause = std::string("wget could not be run: ") + strerror(r.exec_errno);
        else if (!talk.cause.empty())
            *cause = talk.cause;
        else
            *cause = "wget ended with status " + std::to_string(status);
        if (status < 0)
            error("download_file: %s", cause->c_str());
        error("download_file: cannot download file \"%s\".", url.c_str());
        return -1;
    }
    if (after <= 0 || !S_ISREG(st.st_mode)) {
        *cause = "the server sent no data";
        print_log("download_file: file \"%s\" doesn't exist on KDN.", partial.c_str());
        return -1;
    }
    print_log("download_file: file \"%s\" has been downloaded successfully to %s.", url.c_str(), folder.c_str());
    return 0;
}

/* A run's partial files are named .rask-download-XXXXXXXXXXXX.part and
   locked (flock) for as long as the run lives: one that can be locked was
   left by a run that has ended, killed maybe. */
const char kPartialPrefix[] = ".rask-download-";

bool is_run_partial(const char *name)
{
    size_t n = strlen(name), p = strlen(kPartialPrefix);
    return n > p + strlen(".part") && strncmp(name, kPartialPrefix, p) == 0 && strcmp(name + n - 5, ".part") == 0;
}

/* Whether the open file is still the one at name in the folder. */
bool still_named(int dirfd, const char *name, int fd)
{
    struct stat open_st, named;
    return fstat(fd, &open_st) == 0 && fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open_st.st_dev == named.st_dev && open_st.st_ino == named.st_ino;
}

/* Opens a file of this user's in the folder and locks it, without waiting;
   -1 when it is no such file or a live run holds it. */
int lock_own_file(int dirfd, const char *name, bool closed_to_others)
{
    // trust: below the private download folder's descriptor, without following a link
    int fd = openat(dirfd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (!closed_to_others || !(st.st_mode & (S_IWGRP | S_IWOTH))) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(dirfd, name, fd))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

/* Removes the partial files that runs which have ended left in the folder;
   those of live runs, and other users' files, stay. */
void clear_dead_partials(int dirfd, const std::string &folder)
{
    // trust: the private download folder's descriptor
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // trust: the private download folder's descriptor
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        if (!is_run_partial(e->d_name))
            continue;
        int held = lock_own_file(dirfd, e->d_name, false);
        // trust: below the private download folder's descriptor
        if (held >= 0 && unlinkat(dirfd, e->d_name, 0) == 0)
            print_log("download_file: %s/%s removed: the run that downloaded it has ended", folder.c_str(), e->d_name);
        if (held >= 0)
            close(held);
    }
    closedir(d);
}

/* The partial file of this call of the download: a name of its own, so that
   two runs that download the same file never write into one file, locked
   before it takes that name. A partial file that an earlier run left under
   NAME.part, of this user's making and closed to other users, is taken
   over (the lock and the rename are atomic: of two runs, one gets it) and
   continued. Returns the descriptor that holds the lock while the download
   lives (-1: none could be made). */
int own_partial(int dirfd, const std::string &folder, const std::string &name, std::string *own)
{
    clear_dead_partials(dirfd, folder);
    if (file_random_name(kPartialPrefix, own) != 0) {
        error("download_file: can not make a name for the download of %s: %s", name.c_str(), strerror(errno));
        return -1;
    }
    std::string fresh = *own + ".new";
    *own += ".part";
    std::string left = name + ".part";
    int fd = lock_own_file(dirfd, left.c_str(), true);
    // trust: below the private download folder's descriptor
    if (fd >= 0 && renameat(dirfd, left.c_str(), dirfd, own->c_str()) == 0) {
        print_log("download_file: continuing %s/%s", folder.c_str(), left.c_str());
        return fd;
    }
    if (fd >= 0)
        close(fd);
    /* made and locked under a name no other run looks at */
    // trust: below the private download folder's descriptor, a new name
    fd = openat(dirfd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    // trust: below the private download folder's descriptor
    if (fd >= 0 && flock(fd, LOCK_EX) == 0 && renameat(dirfd, fresh.c_str(), dirfd, own->c_str()) == 0)
        return fd;
    error("download_file: can not make the partial file %s/%s: %s", folder.c_str(), own->c_str(), strerror(errno));
    if (fd >= 0) {
        // trust: below the private download folder's descriptor
        unlinkat(dirfd, fresh.c_str(), 0);
        close(fd);
    }
    return -1;
}

/* What is left of a download that did not come whole: a transfer that made
   progress is kept under NAME.part for a later run to continue; anything
   else goes. */
void leave_partial(int dirfd, const std::string &folder, const std::string &name, const std::string &own, bool keep)
{
    struct stat st;
    if (fstatat(dirfd, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (keep && S_ISREG(st.st_mode) && st.st_size > 0 &&
        // trust: below the private download folder's descriptor
        renameat(dirfd, own.c_str(), dirfd, (name + ".part").c_str()) == 0)
        return;
    print_log("download_file_t: remove previously downloaded file '%s'", (folder + "/" + own).c_str());
    // trust: below the private download folder's descriptor
    unlinkat(dirfd, own.c_str(), 0);
}

/* Gives the checked download its final name. */
int take_name(int dirfd, const std::string &folder, const std::string &own, const std::string &name,
              std::string *cause)
{
    // trust: below the private download folder's descriptor
    if (renameat(dirfd, own.c_str(), dirfd, name.c_str()) != 0) {
        *cause = "can not name " + folder + "/" + name + ": " + strerror(errno);
        error("download_file: %s", cause->c_str());
        return -1;
    }
    return 0;
}

const char kPlainFileMode[] = "644";

/* One attempt of download_file_t into own. *complete tells whether a whole
   file came that then failed its checks. */
int attempt(session_t *session, file_t *file, const std::string &url, int dirfd, const std::string &folder,
            const std::string &own, bool progress, bool *grew, bool *complete, std::string *cause)
{
    *complete = false;
    if (fetch(session, url, dirfd, folder, own, progress, file->size, grew, cause) != 0)
        return -1;
    *complete = true;
    std::string partial = folder + "/" + own;
    long long size = size_of(partial.c_str());
    if (file->size > 0 && size != file->size) {
        error("download_file_t: file '%s' has %lld bytes where the description gives %lld", partial.c_str(), size,
              (long long)file->size);
        *cause = std::to_string(size) + " bytes, the description gives " + std::to_string((long long)file->size);
        return -1;
    }
    /* perm is optional: without it a download is a plain file */
    const char *perm = file->perm ? file->perm : kPlainFileMode;
    if (change_file_permissions(partial.c_str(), perm) != 0) {
        *cause = std::string("the mode ") + perm + " can not be given";
        return -1;
    }
    std::string found;
    if (verify_file_cksum(partial.c_str(), file->cksum) != 0) {
        *cause = !file->cksum ? "the description gives no cksum"
                 : file_cksum(partial.c_str(), &found) ? "checksum " + found + ", the description gives " + file->cksum
                                                       : "the checksum can not be read";
        return -1;
    }
    return take_name(dirfd, folder, own, file->name, cause);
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
    g_failure = download_failure();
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
    if (!text[strspn(text, " \t\r\n")]) {
        free(text);
        error("parse_package_description_xml: %s is empty", path);
        fail_with("", "is empty");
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
                fail_with("", "is refused: file \"" + shown(name) + "\" in folder \"" + shown(folder) +
                                  "\" would leave the package folder (no absolute name, no \"..\", no '/' in a file "
                                  "name)");
                return -1;
            }
            if (!names_fit(name, folder)) {
                error("parse_package_description_xml: %s: file \"%s\" in folder \"%s\" is refused: a name is "
                      "longer than a file name may be (%d bytes, with \".part\" added while it downloads)",
                      path, shown(name).c_str(), shown(folder).c_str(), NAME_MAX);
                fail_with("", "is refused: file \"" + shown(name) + "\" in folder \"" + shown(folder) +
                                  "\" has a name longer than a file name may be");
                return -1;
            }
            if (size && (!*size || strspn(size, "0123456789") != strlen(size) || strlen(size) > 18)) {
                error("parse_package_description_xml: %s: file \"%s\" has an unusable size \"%s\"", path,
                      name ? name : "", size);
                fail_with("", "is refused: file \"" + shown(name) + "\" has an unusable size \"" + shown(size) + "\"");
                return -1;
            }
            files.push_back(&node);
        }
    }
    if (files.empty()) {
        error("parse_package_description_xml: %s names no file", path);
        fail_with("", "names no file");
        return -1;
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
    std::string folder = join(dir, file->path);
    std::string local = join(folder, file->name);
    if (!is_dir(folder.c_str()) || !is_file(local.c_str()))
        return 0;
    /* a file found there is used only on the terms a download is: in a
       folder that not every user may write to, of this user's (or root's)
       making, that no other user may change; the checksum, a CRC, is no
       defence against a file replaced on purpose */
    std::string opened;
    fd_holder place;
    place.fd = open_download_folder(dir, file->path, &opened);
    if (place.fd < 0 || !private_folder(place.fd, folder))
        return 0;
    fd_holder in;
    // trust: below the checked package folder's descriptor, without following a link
    in.fd = openat(place.fd, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    /* a set-id bit is no download's: an earlier run gave it */
    bool set_id = st.st_uid == geteuid() && (st.st_mode & (S_ISUID | S_ISGID));
    if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) || set_id) {
        print_log("check_file_existence_and_cksum: %s is not used: %s; it is downloaded again", local.c_str(),
                  st.st_mode & 022 ? "other users can write to it"
                  : set_id         ? "it carries a set-id bit"
                                   : "another user owns it");
        /* one of this user's downloads that an earlier run left open to
           others' writes goes, so that the run never meets it again */
        // trust: this user's own download, below the checked download folder's descriptor
        if (st.st_uid == geteuid() && unlinkat(place.fd, file->name, 0) == 0)
            print_log("check_file_existence_and_cksum: %s removed", local.c_str());
        return 0;
    }
    std::string differs = download_description_differs(in.fd, file);
    if (!differs.empty()) {
        print_log("check_file_existence_and_cksum: %s: %s", local.c_str(), differs.c_str());
        return 0;
    }
    return 1;
}

std::string download_description_differs(int fd, const file_t *file)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return strerror(errno);
    if (file->size > 0 && (long long)st.st_size != file->size)
        return std::to_string((long long)st.st_size) + " bytes, the description gives " +
               std::to_string((long long)file->size);
    if (!file->cksum) {
        error("%s: cksum is null", "verify_file_cksum");
        return "the description gives no cksum";
    }
    uint32_t value = 0;
    if (crc_stream(fd, &value, nullptr) != 0) {
        int err = errno;
        error("verify_file_cksum: cannot get the checksum of %s: %s", file->name ? file->name : "", strerror(err));
        return std::string("the checksum can not be read: ") + strerror(err);
    }
    if (std::to_string(value) != file->cksum)
        return "checksum " + std::to_string(value) + ", the description gives " + file->cksum;
    return "";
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
    /* the description may ask for no set-id bit nor others' writes */
    int rc = *perm && !*end && mode >= 0 && mode <= 07777 ? chmod(path, file_outside_mode((mode_t)mode)) : -1;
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
    if (!is_dir(dir) && utils_folder_make(dir, 0755, UTILS_FOLDER_SHARED) != 0 && errno != EEXIST) {
        error("download_file: can not create %s: %s", dir, strerror(errno));
        return -1;
    }
    fd_holder folder;
    // trust: the download folder, checked by private_folder first
    folder.fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
        error("download_file: can not open %s: %s", dir, strerror(errno));
        return -1;
    }
    bool grew = false;
    std::string own, cause;
    fd_holder lock;
    if (!private_folder(folder.fd, dir, &cause) || (lock.fd = own_partial(folder.fd, dir, name, &own)) < 0) {
        fail_with(url, cause);
        return -1;
    }
    if (fetch(session, url, folder.fd, dir, own, progress != 0, 0, &grew, &cause) != 0 ||
        take_name(folder.fd, dir, own, name, &cause) != 0) {
        leave_partial(folder.fd, dir, name, own, grew);
        fail_with(url, cause);
        return -1;
    }
    return 0;
}

int download_file_t(session_t *session, file_t *file, const char *base_url, const char *dir, int progress,
                    int retries)
{
    const char *who = "download_file_t";
    g_failure = download_failure();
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
        fail_with("", "the file would leave " + std::string(dir));
        return -1;
    }
    if (!names_fit(file->name, file->path)) {
        error("download_file_t: file \"%s\" in folder \"%s\" is refused: a name is longer than a file name may be",
              shown(file->name).c_str(), shown(file->path).c_str());
        fail_with("", "a name is longer than a file name may be");
        return -1;
    }
    std::string url = join(join(base_url, file->path), file->name);
    std::string folder, cause;
    fd_holder place;
    place.fd = open_download_folder(dir, file->path, &folder);
    std::string own;
    fd_holder lock;
    if (place.fd < 0)
        cause = "can not make " + folder + ": " + strerror(errno);
    if (place.fd < 0 || !private_folder(place.fd, folder, &cause) ||
        (lock.fd = own_partial(place.fd, folder, file->name, &own)) < 0) {
        print_log("download_file_t: unable to download file %s.", file->name);
        fail_with(url, cause);
        return -1;
    }
    for (int left = retries;; --left) {
        bool grew = false, complete = false;
        if (attempt(session, file, url, place.fd, folder, own, progress != 0, &grew, &complete, &cause) == 0)
            return 0;
        /* a transfer that made progress is continued; a whole file that
           failed its checks, or nothing, is fetched anew */
        bool keep = !complete && grew;
        /* fetched anew into the same locked file */
        if (!keep && (ftruncate(lock.fd, 0) != 0 || fchmod(lock.fd, S_IRUSR | S_IWUSR) != 0))
            print_log("download_file_t: can not empty %s/%s: %s", folder.c_str(), own.c_str(), strerror(errno));
        /* an open interrupt question is answered before another try; a
           run that is being stopped tries nothing more */
        startup_wait_question();
        if (left <= 0 || startup_stop_taken()) {
            leave_partial(place.fd, folder, file->name, own, keep);
            print_log("download_file_t: unable to download file %s.", file->name);
            fail_with(url, cause);
            return -1;
        }
        print_log("download_file_t: try to download one more time.");
        tell_retry(url, cause, 0, 0);
    }
}

download_failure download_last_failure()
{
    return g_failure;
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

bool download_remove_described(session_t *session, const std::string &path)
{
    package_description_t *description = session ? session->package_description : nullptr;
    if (!description || !description->files_to_download)
        return false;
    std::string dir = env_expanded(session, "PACKAGE_DIR");
    // trust: only compared: a package file the signature check refused
    char *real = realpath(path.c_str(), nullptr);
    if (dir.empty() || !real)
        return false;
    std::string wanted = real;
    free(real);
    for (file_t *n = description->files_to_download; n->next; n = n->next) {
        if (!safe_file_name(n->name) || !safe_folder(n->path))
            continue;
        std::string local = join(join(dir.c_str(), n->path), n->name);
        // trust: only compared with the refused package file
        char *found = realpath(local.c_str(), nullptr);
        bool same = found && wanted == found;
        free(found);
        if (same && utils_file_remove(local, 0, false) == 0) {
            print_log("download_file: %s removed", local.c_str());
            return true;
        }
    }
    return false;
}
