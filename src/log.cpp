#include "log.h"
#include "utils.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

logging_state_t _g_logging_state = {nullptr, 0, nullptr, nullptr, nullptr, ""};

static pthread_mutex_t locker = PTHREAD_MUTEX_INITIALIZER;
/* The descriptor of the open log, readable from a signal handler without the lock. */
static volatile int g_log_fd = -1;
/* The absolute name of the open log, guarded by locker; empty without one. */
static std::string g_log_path;

/* The registered secrets, guarded by locker. Each line is scanned once: a
   byte that starts no secret is passed over with one table look-up, so an
   empty registry costs one atomic load per line. */
namespace {
struct Secrets {
    std::unordered_set<std::string> known;
    /* into known, by first byte, longest first, so that a secret holding
       another one is masked whole */
    std::vector<const std::string *> by_first[256];
};
/* made on first use and never destroyed: a thread may still log while the
   process exits */
Secrets &secrets()
{
    static Secrets *made = new Secrets;
    return *made;
}
std::atomic<size_t> g_secret_count{0};

const char kMask[] = "[HIDDEN]";

/* Masks text in place; locker must be held. */
void mask_locked(std::string &text)
{
    if (g_secret_count.load(std::memory_order_relaxed) == 0)
        return;
    const Secrets &all = secrets();
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < text.size();) {
        const std::vector<const std::string *> &candidates = all.by_first[(unsigned char)text[i]];
        size_t matched = 0;
        size_t left = text.size() - i;
        /* the secrets longer than the rest of the text are passed over at once */
        auto from = candidates.empty() ? candidates.end()
                                       : std::lower_bound(candidates.begin(), candidates.end(), left,
                                                          [](const std::string *a, size_t n) { return a->size() > n; });
        for (auto it = from; it != candidates.end(); ++it) {
            if (memcmp(text.data() + i, (*it)->data(), (*it)->size()) == 0) {
                matched = (*it)->size();
                break;
            }
        }
        if (!matched) {
            ++i;
            continue;
        }
        out.append(text, copied, i - copied);
        out += kMask;
        i += matched;
        copied = i;
    }
    if (copied == 0)
        return;
    out.append(text, copied, std::string::npos);
    text.swap(out);
}
} // namespace

void log_register_secret(const char *value)
{
    if (!value || strlen(value) < LOG_SECRET_MIN_LENGTH)
        return;
    pthread_mutex_lock(&locker);
    auto added = secrets().known.insert(value);
    if (added.second) {
        const std::string *secret = &*added.first;
        std::vector<const std::string *> &bucket = secrets().by_first[(unsigned char)value[0]];
        auto at = std::upper_bound(bucket.begin(), bucket.end(), secret,
                                   [](const std::string *a, const std::string *b) { return a->size() > b->size(); });
        bucket.insert(at, secret);
        g_secret_count.fetch_add(1, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&locker);
}

std::string log_mask_secrets(const std::string &text)
{
    std::string out = text;
    if (g_secret_count.load(std::memory_order_relaxed) == 0)
        return out;
    pthread_mutex_lock(&locker);
    mask_locked(out);
    pthread_mutex_unlock(&locker);
    return out;
}

/* Why the open log could not take a line (errno), 0 while it takes them;
   guarded by locker. */
static int g_log_lost = 0;

/* After a write to the log: a log that cannot be written (a full disk) is
   said once on standard error, as no later line reaches it; locker must
   be held. */
static void check_written_locked(FILE *file)
{
    /* a caller logs before it reads errno for its own line */
    const int kept = errno;
    errno = 0;
    if (fflush(file) != 0 || ferror(file)) {
        int cause = errno ? errno : EIO;
        clearerr(file);
        if (!g_log_lost) {
            g_log_lost = cause;
            fprintf(stderr, "Warning: the log %s cannot be written: %s; it lacks what the run does from here on\n",
                    g_log_path.c_str(), strerror(cause));
            fflush(stderr);
        }
    }
    errno = kept;
}

/* Lines of an open batch not yet written, guarded by locker. */
namespace {
int g_batch_depth = 0;
std::string g_pending;
struct timespec g_pending_since;
pid_t g_pending_pid = 0;
const size_t kPendingMax = 64 << 10;
const long kPendingNanos = 100L * 1000 * 1000;

/* Writes the collected lines; locker must be held. */
void flush_pending_locked()
{
    if (g_pending.empty())
        return;
    /* a child forked while lines were collected does not write the
       parent's lines a second time */
    if (g_pending_pid == getpid() && _g_logging_state.file && _g_logging_state.ready == 1) {
        fwrite(g_pending.data(), 1, g_pending.size(), _g_logging_state.file);
        check_written_locked(_g_logging_state.file);
    }
    g_pending.clear();
}

bool pending_is_old()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanos = (long long)(now.tv_sec - g_pending_since.tv_sec) * 1000000000LL +
                      (now.tv_nsec - g_pending_since.tv_nsec);
    return nanos >= kPendingNanos;
}

void flush_at_exit()
{
    pthread_mutex_lock(&locker);
    flush_pending_locked();
    pthread_mutex_unlock(&locker);
}
} // namespace

log_batch::log_batch()
{
    static bool registered = false;
    pthread_mutex_lock(&locker);
    if (!registered) {
        registered = true;
        atexit(flush_at_exit);
    }
    ++g_batch_depth;
    pthread_mutex_unlock(&locker);
}

log_batch::~log_batch()
{
    pthread_mutex_lock(&locker);
    if (--g_batch_depth == 0)
        flush_pending_locked();
    pthread_mutex_unlock(&locker);
}

static void reset_state()
{
    flush_pending_locked();
    _g_logging_state.file = nullptr;
    _g_logging_state.ready = 0;
    _g_logging_state.die_handle = nullptr;
    _g_logging_state.warn_handle = nullptr;
    _g_logging_state.error_handle = nullptr;
    _g_logging_state.prefix = "";
    g_log_fd = -1;
    g_log_path.clear();
    g_log_lost = 0;
}

/* Appends to a regular file only, never through a symbolic link, made in
   its folder by the one function that makes files (as root: a file only
   root can change, in a folder reached through no other user's link that
   no one else can write, unless it is sticky as /tmp, where nobody else
   can rename or replace root's file either); *why says why not. */
static FILE *open_log_file(const char *path, std::string *why)
{
    int fd = utils_file_open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0644, UTILS_FOLDER_SHARED, why);
    if (fd < 0)
        return nullptr;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "ab");
    if (!f)
        close(fd);
    return f;
}

static int ready_code();

/* Set when the run turned the log off itself (--log_disable). */
static bool g_log_turned_off = false;

int log_init(const char *path)
{
    g_log_turned_off = false;
    if (!path) {
        pthread_mutex_lock(&locker);
        reset_state();
        pthread_mutex_unlock(&locker);
        fputs("ERROR: log name is NULL\n", stderr);
        return -1;
    }
    std::string why;
    if (!log_open(path, &why))
        fprintf(stderr, "Can't open %s\n", path);
    return 0;
}

bool log_open(const char *path, std::string *why)
{
    pthread_mutex_lock(&locker);
    reset_state();
    pthread_mutex_unlock(&locker);
    FILE *f = open_log_file(path, why);
    if (!f)
        return false;
    pthread_mutex_lock(&locker);
    _g_logging_state.file = f;
    _g_logging_state.ready = 1;
    g_log_fd = fileno(f);
    g_log_path = path;
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            g_log_path = std::string(cwd) + "/" + (strncmp(path, "./", 2) == 0 ? path + 2 : path);
    }
    pthread_mutex_unlock(&locker);
    return true;
}

int log_child_fd()
{
    pthread_mutex_lock(&locker);
    int fd = -1;
    if (ready_code() == 0 && _g_logging_state.file) {
        flush_pending_locked();
        fflush(_g_logging_state.file);
        fd = fcntl(fileno(_g_logging_state.file), F_DUPFD_CLOEXEC, 3);
    }
    pthread_mutex_unlock(&locker);
    return fd;
}

std::string log_path()
{
    pthread_mutex_lock(&locker);
    std::string path = ready_code() == 0 ? g_log_path : std::string();
    pthread_mutex_unlock(&locker);
    return path;
}

std::string log_details()
{
    std::string path = log_path();
    if (path.empty())
        return g_log_turned_off ? std::string("no log is written, as --log_disable asks")
                                : std::string("no log could be written");
    pthread_mutex_lock(&locker);
    int lost = g_log_lost;
    pthread_mutex_unlock(&locker);
    /* never a pointer to a log that lacks them */
    if (lost)
        return "the log " + path + " could not be written (" + strerror(lost) + "), so it lacks the details";
    return "the log " + path + " has the details";
}

bool log_is_whole()
{
    if (log_path().empty())
        return false;
    pthread_mutex_lock(&locker);
    bool whole = g_log_lost == 0;
    pthread_mutex_unlock(&locker);
    return whole;
}

int log_disable(void)
{
    pthread_mutex_lock(&locker);
    g_log_turned_off = true;
    reset_state();
    pthread_mutex_unlock(&locker);
    return 0;
}

static int ready_code()
{
    if (!_g_logging_state.file)
        return -3;
    return _g_logging_state.ready == 1 ? 0 : -2;
}

int log_is_ready(void)
{
    pthread_mutex_lock(&locker);
    int rc = ready_code();
    pthread_mutex_unlock(&locker);
    return rc;
}

enum line_kind { LINE_PLAIN, LINE_WARN, LINE_ERROR };

namespace {
/* True when every conversion of format is one that append_simple handles:
   %s %c %d %i %u %x with an optional l, ll or z, and %%. */
bool is_simple_format(const char *format)
{
    for (const char *p = strchr(format, '%'); p; p = strchr(p, '%')) {
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        if (*p == 's' || *p == 'c') {
            ++p;
            continue;
        }
        if (*p == 'l')
            p += p[1] == 'l' ? 2 : 1;
        else if (*p == 'z')
            ++p;
        if (*p != 'd' && *p != 'i' && *p != 'u' && *p != 'x')
            return false;
        ++p;
    }
    return true;
}

template <typename T> void append_number(std::string &out, T value, int base)
{
    char digits[32];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, base);
    out.append(digits, r.ptr);
}

/* Formats what is_simple_format accepted, as vsnprintf would, without its
   set-up cost: most lines of a walk over thousands of entries are of this
   kind. */
void append_simple(std::string &out, const char *format, va_list ap)
{
    for (const char *p = format;;) {
        const char *pct = strchr(p, '%');
        if (!pct) {
            out.append(p);
            return;
        }
        out.append(p, pct);
        p = pct + 1;
        int longs = 0;
        bool size = false;
        if (*p == 'l') {
            longs = p[1] == 'l' ? 2 : 1;
            p += longs;
        } else if (*p == 'z') {
            size = true;
            ++p;
        }
        char conv = *p++;
        int base = conv == 'x' ? 16 : 10;
        switch (conv) {
        case '%':
            out += '%';
            break;
        case 's': {
            const char *text = va_arg(ap, const char *);
            out.append(text ? text : "(null)");
            break;
        }
        case 'c':
            out += (char)va_arg(ap, int);
            break;
        case 'd':
        case 'i':
            if (size)
                append_number(out, va_arg(ap, ssize_t), 10);
            else if (longs == 2)
                append_number(out, va_arg(ap, long long), 10);
            else if (longs == 1)
                append_number(out, va_arg(ap, long), 10);
            else
                append_number(out, va_arg(ap, int), 10);
            break;
        default: /* u and x */
            if (size)
                append_number(out, va_arg(ap, size_t), base);
            else if (longs == 2)
                append_number(out, va_arg(ap, unsigned long long), base);
            else if (longs == 1)
                append_number(out, va_arg(ap, unsigned long), base);
            else
                append_number(out, va_arg(ap, unsigned), base);
            break;
        }
    }
}
} // namespace

/* Appends the formatted message to out. */
static void format_into(std::string &out, const char *format, va_list ap)
{
    if (is_simple_format(format)) {
        append_simple(out, format, ap);
        return;
    }
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    if ((size_t)n < sizeof small) {
        out.append(small, (size_t)n);
        return;
    }
    size_t at = out.size();
    out.resize(at + (size_t)n + 1);
    vsnprintf(&out[at], (size_t)n + 1, format, ap);
    out.resize(at + (size_t)n);
}

static std::string format_message(const char *format, va_list ap)
{
    std::string out;
    format_into(out, format, ap);
    return out;
}

/* "<seconds> - <tag>", the start of every line. */
static void append_line_head(std::string &out, line_kind kind)
{
    static const char *tags[] = {"", "WARN: ", "ERROR: "};
    /* 64-bit time: the stamp stays right after 2038 and in a 32-bit build */
    append_number(out, (long long)time(nullptr), 10);
    out += " - ";
    out += tags[kind];
}

/* Appends the start of a line, up to the message, to out; locker held. */
static void append_line_start_locked(std::string &out, line_kind kind)
{
    append_line_head(out, kind);
    out += _g_logging_state.prefix ? _g_logging_state.prefix : "";
    out += ": ";
}

/* Two vectorised scans: most messages have no break, and the check runs
   once a line. */
static bool has_line_break(const std::string &text)
{
    return memchr(text.data(), '\n', text.size()) || memchr(text.data(), '\r', text.size());
}

std::string log_one_line(const std::string &text)
{
    size_t begin = text.find_first_not_of("\r\n");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of("\r\n") + 1;
    std::string out;
    out.reserve(end - begin + 8);
    /* the runs between breaks are copied whole */
    const char *p = text.data() + begin, *stop = text.data() + end;
    while (p < stop) {
        const char *brk = p;
        while (brk < stop && *brk != '\n' && *brk != '\r')
            ++brk;
        out.append(p, brk);
        if (brk == stop)
            break;
        out += *brk == '\n' ? "\\n" : "\\r";
        p = brk + 1;
    }
    return out;
}

static int write_line(line_kind kind, const char *format, va_list ap)
{
    if (!format)
        return -1;
    std::string message;
    message.reserve(256); /* most lines fit: no growing piece by piece */
    format_into(message, format, ap);
    pthread_mutex_lock(&locker);
    int rc = ready_code();
    if (rc != 0) {
        pthread_mutex_unlock(&locker);
        return rc;
    }
    mask_locked(message);
    /* one message, one line: a value with a line break in it (an address,
       a name from a package) can never pass for a line of its own */
    if (has_line_break(message))
        message = log_one_line(message);
    /* the pieces go out one after another, under the lock: a line that
       carries a long list is not copied once more to be written */
    if (kind == LINE_PLAIN && g_batch_depth > 0 && message.size() < kPendingMax) {
        if (g_pending.empty()) {
            clock_gettime(CLOCK_MONOTONIC, &g_pending_since);
            g_pending_pid = getpid();
        }
        append_line_start_locked(g_pending, kind);
        g_pending += message;
        g_pending += '\n';
        if (g_pending.size() >= kPendingMax || pending_is_old())
            flush_pending_locked();
    } else {
        flush_pending_locked();
        std::string head;
        append_line_start_locked(head, kind);
        fwrite(head.data(), 1, head.size(), _g_logging_state.file);
        fwrite(message.data(), 1, message.size(), _g_logging_state.file);
        fputc('\n', _g_logging_state.file);
        check_written_locked(_g_logging_state.file);
    }
    if (kind == LINE_WARN && _g_logging_state.warn_handle)
        _g_logging_state.warn_handle();
    if (kind == LINE_ERROR && _g_logging_state.error_handle)
        _g_logging_state.error_handle();
    pthread_mutex_unlock(&locker);
    return 0;
}

int print_log(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = write_line(LINE_PLAIN, format, ap);
    va_end(ap);
    return rc;
}

int warn(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = write_line(LINE_WARN, format, ap);
    va_end(ap);
    return rc;
}

int error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = write_line(LINE_ERROR, format, ap);
    va_end(ap);
    return rc;
}

void die(int status, const char *format, ...)
{
    std::string message;
    if (format) {
        va_list ap;
        va_start(ap, format);
        message = format_message(format, ap);
        va_end(ap);
        error("%s", message.c_str());
    }
    pthread_mutex_lock(&locker);
    mask_locked(message);
    fprintf(stderr, "%s\n", message.c_str());
    fflush(stderr);
    if (_g_logging_state.die_handle)
        _g_logging_state.die_handle();
    pthread_mutex_unlock(&locker);
    exit(status);
}

int set_die_handle(log_handle_t handle)
{
    if (!handle)
        return -1;
    _g_logging_state.die_handle = handle;
    return 0;
}

int set_warn_handle(log_handle_t handle)
{
    if (!handle)
        return -1;
    _g_logging_state.warn_handle = handle;
    return 0;
}

int set_error_handle(log_handle_t handle)
{
    if (!handle)
        return -1;
    _g_logging_state.error_handle = handle;
    return 0;
}

int log_set_prefix(const char *prefix)
{
    if (!prefix)
        return -1;
    _g_logging_state.prefix = prefix;
    return 0;
}

/* Async-signal-safe: formats with no allocation and writes with one write(2).
   Used by signal handlers that must leave a line without taking the lock. */
void log_write_signal_safe(const char *message)
{
    int fd = g_log_fd;
    if (fd < 0 || !message)
        return;
    char buf[512];
    size_t n = 0;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char digits[24];
    size_t d = 0;
    unsigned long long t = (unsigned long long)ts.tv_sec;
    do {
        digits[d++] = (char)('0' + t % 10);
        t /= 10;
    } while (t && d < sizeof digits);
    while (d)
        buf[n++] = digits[--d];
    const char *mid = " - : ";
    for (const char *p = mid; *p; ++p)
        buf[n++] = *p;
    for (const char *p = message; *p && n < sizeof buf - 1; ++p)
        buf[n++] = *p;
    buf[n++] = '\n';
    ssize_t w = write(fd, buf, n);
    (void)w;
}
