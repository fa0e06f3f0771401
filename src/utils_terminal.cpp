/* Console output that wraps at the terminal width, and the path line editor. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "log.h"
#include "utils.h"

namespace {

// Fallback width when the terminal size can't be read, and also the most get_window_width ever
// returns.
const int kDefaultWidth = 80;
const size_t kMaxPath = 4095;

/* Bytes and columns of the character that starts with this byte. */
void char_shape(unsigned char lead, size_t *bytes, int *columns)
{
    // Classifies by the lead byte: below 0x80 is ASCII, 0x80–0xBF is a continuation byte that
    // can't start a character, then come 2-, 3- and 4-byte UTF-8 leads. A stray continuation byte
    // counts as one byte and one column, so callers still advance.
    if (lead < 0x80) {
        *bytes = 1;
        *columns = 1;
    } else if (lead < 0xC0) {
        print_log("unknown char");
        *bytes = 1;
        *columns = 1;
    } else if (lead < 0xE0) {
        *bytes = 2;
        *columns = 1;
    } else if (lead < 0xF0) {
        *bytes = 3;
        *columns = 2; /* the wide characters of East Asian texts */
    } else {
        *bytes = 4;
        *columns = 1;
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Sums display columns lead byte by lead byte, so "aé" gives 2 and a lone 3-byte character also
// gives 2.
int columns_of(const std::string &s)
{
    int cols = 0;
    for (size_t i = 0; i < s.size();) {
        size_t bytes;
        int w;
        char_shape((unsigned char)s[i], &bytes, &w);
        i += bytes;
        cols += w;
    }
    return cols;
}

void write_out(const std::string &s)
{
    if (!s.empty())
        fwrite(s.data(), 1, s.size(), stdout);
}

/* Writes the text with lines broken at blanks so that none passes w columns. */
void wrap_and_write(const std::string &text, int w)
{
    // line holds the bytes not yet written for the current output row, and cols holds their
    // display width.
    std::string line;
    int cols = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (text[i] == '\n') {
            line += '\n';
            write_out(line);
            line.clear();
            cols = 0;
            ++i;
            continue;
        }
        size_t bytes;
        int width;
        char_shape((unsigned char)text[i], &bytes, &width);
        // Clamps a multi-byte sequence cut short at the end of the text, so append never reads
        // past n.
        if (bytes > n - i)
            bytes = n - i;
        line.append(text, i, bytes);
        cols += width;
        i += bytes;
        // A row is dealt with only once it reaches w columns and more text follows. Text ending
        // exactly at w is left for the final write.
        if (cols < w || i >= n)
            continue;
        // A newline right after a full row is consumed here, so it yields one break, not two.
        if (is_blank(text[i]) || text[i] == '\n') {
            ++i; /* the break takes the place of the blank */
            write_out(line + "\n");
            line.clear();
            cols = 0;
            continue;
        }
        size_t blank = std::string::npos;
        // Searches backwards but stops before index 0, so a blank in the first position never
        // produces an empty row.
        for (size_t k = line.size(); k-- > 1;) {
            if (is_blank(line[k])) {
                blank = k;
                break;
            }
        }
        // With no blank to break at, the over-long word is cut exactly where the row filled.
        if (blank == std::string::npos) {
            print_log("print_string: Keep buffer as is");
            write_out(line + "\n");
            line.clear();
            cols = 0;
        } else {
            // With w=10 and "hello world", the row "hello worl" splits at the blank at index 5.
            // "hello" is written, and "worl" carries over with cols recomputed to 4.
            write_out(line.substr(0, blank) + "\n");
            line.erase(0, blank + 1);
            cols = columns_of(line);
        }
    }
    write_out(line);
    fflush(stdout);
}

} // namespace

// Reads stdout's terminal size. If stdout isn't a terminal or reports fewer than 10 columns, 80 is
// used, and wider windows are capped: 200 columns give 80, 50 give 50.
int get_window_width(void)
{
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 10)
        return kDefaultWidth;
    return ws.ws_col > kDefaultWidth ? kDefaultWidth : ws.ws_col;
}

void print_flush(void) { fflush(stdout); }

int print_dashes(void)
{
    std::string dashes((size_t)get_window_width(), '-');
    dashes += '\n';
    write_out(dashes);
    fflush(stdout);
    return 0;
}

// Formats into an exact-size heap buffer and hands it to the wrapper. A null format returns -1, an
// unmeasurable one returns 0 without printing, and a failed malloc ends the process through die.
int print_string(const char *format, ...)
{
    if (!format) {
        error("print_string: format string is null");
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // vsnprintf consumes the list it is given, so the measuring pass uses a copy and ap stays
    // usable for the real pass.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(ap);
        error("print_string: Can't detect buffer size");
        return 0;
    }
    char *text = static_cast<char *>(malloc((size_t)n + 1));
    if (!text) {
        va_end(ap);
        die(1, "Can't allocate memory");
    }
    vsnprintf(text, (size_t)n + 1, format, ap);
    va_end(ap);
    int rc = 0;
    try {
        // std::bad_alloc from building the wrapped rows is caught, so text is still freed.
        wrap_and_write(std::string(text, (size_t)n), get_window_width());
    } catch (const std::bad_alloc &) {
        error("print_string: buffer allocation failed");
        rc = -1;
    }
    free(text);
    return rc;
}

namespace {

// ANSI sequence that erases the whole current line and returns the cursor to column one.
const char kClearLine[] = "\33[2K\r";

void clear_line()
{
    if (!isatty(STDERR_FILENO))
        return;
    fputs(kClearLine, stderr);
    fflush(stderr);
}

void show(const std::string &s)
{
    write_out(s);
    fflush(stdout);
}

/* Index of the last '/', 0 when there is none or it is the first byte. */
size_t last_slash(const std::string &text)
{
    // "/usr" and "usr" both give 0, so complete checks text[0] to tell them apart.
    size_t p = text.rfind('/');
    return p == std::string::npos ? 0 : p;
}

// is_dir comes from stat, which follows symbolic links, so a link to a directory counts as a
// directory.
struct Entry {
    std::string name;
    bool is_dir;
};

void list_in_columns(const std::vector<const Entry *> &items)
{
    size_t longest = 0;
    for (const Entry *e : items)
        longest = std::max(longest, e->name.size());
    // Every cell takes longest+2 columns. With longest 10 in an 80-column window that gives
    // 12-column cells, 6 per row. A name wider than the window still gets a row of its own.
    size_t cell = longest + 2;
    size_t per_row = (size_t)get_window_width() / cell;
    if (per_row == 0)
        per_row = 1;
    std::string out = "\n";
    size_t in_row = 0;
    for (const Entry *e : items) {
        out += e->name;
        /* every cell is as wide: name, '/' or a blank, padding, a blank */
        out += e->is_dir ? "/" : " ";
        out.append(longest - e->name.size(), ' ');
        out += ' ';
        if (++in_row == per_row) {
            out += '\n';
            in_row = 0;
        }
    }
    write_out(out);
}

// Splits text into a directory and a name prefix and reads that directory. It then completes a
// single match, extends the text to the prefix shared by all matches, or lists entries. Finally it
// redraws text on a new line. text is edited in place and may gain a leading "./".
void complete(std::string &text)
{
    clear_line();
    show(text);

    std::string dir, prefix;
    size_t slash = last_slash(text);
    // Examples: "" reads "." and becomes "./"; "src/ut" reads "src" with prefix "ut"; "/us" reads
    // "/" with prefix "us"; "ab" reads "." and becomes "./ab".
    if (text.empty()) {
        text = "./";
        dir = ".";
    } else if (slash > 0) {
        dir = text.substr(0, slash);
        prefix = text.substr(slash + 1);
    } else if (text[0] == '/') {
        dir = "/";
        prefix = text.substr(1);
    } else {
        prefix = text;
        text = "./" + text;
        dir = ".";
    }

    std::vector<Entry> entries;
    // trust: only lists names to complete what the user types
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *de = readdir(d)) {
            if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
                continue;
            struct stat st;
            std::string path = dir + "/" + de->d_name;
            bool is_dir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            entries.push_back(Entry{de->d_name, is_dir});
        }
        closedir(d);
    }
    // Byte-order sorting makes candidates[0] the first match alphabetically. Pointers into entries
    // stay valid because entries isn't changed after this.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    std::vector<const Entry *> candidates;
    for (const Entry &e : entries)
        if (e.name.compare(0, prefix.size(), prefix) == 0)
            candidates.push_back(&e);

    if (candidates.size() == 1 || (prefix.empty() && entries.size() == 1)) {
        const Entry *c = candidates.size() == 1 ? candidates[0] : &entries[0];
        clear_line();
        // Appends only the untyped rest; prefix "ut" and name "utils.h" add "ils.h", and a
        // directory also gets '/'.
        text += c->name.substr(prefix.size());
        if (c->is_dir)
            text += '/';
        show("\n" + text);
    } else if (prefix.empty()) {
        std::vector<const Entry *> all;
        for (const Entry &e : entries)
            all.push_back(&e);
        list_in_columns(all);
        show("\n" + text);
    } else if (candidates.size() > 1) {
        // Shrinks common to what every candidate shares with the first. "utils.cpp" and "utils.h"
        // share 6 bytes, so prefix "ut" gains "ils.". When nothing matches, only the earlier
        // redraw happens.
        size_t common = candidates[0]->name.size();
        for (const Entry *c : candidates) {
            size_t k = 0;
            while (k < common && k < c->name.size() && c->name[k] == candidates[0]->name[k])
                ++k;
            common = k;
        }
        if (common > prefix.size())
            text += candidates[0]->name.substr(prefix.size(), common - prefix.size());
        list_in_columns(candidates);
        show("\n" + text);
    }
}

/* Removes the last character, a whole UTF-8 sequence. */
void erase_last(std::string &text)
{
    if (text.empty())
        return;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "aé", stored as 61 C3
    // A9, it stops at index 1 and leaves "a".
    size_t k = text.size() - 1;
    while (k > 0 && ((unsigned char)text[k] & 0xC0) == 0x80)
        --k;
    text.erase(k);
}

} // namespace

char *read_path(void)
{
    return utils_read_path(nullptr, -1);
}

// Only for a terminal does it open a second, non-blocking description of fd through /proc. If that
// open fails, or fd isn't a terminal, reads use fd itself.
utils_input_reader::utils_input_reader(int fd) : fd_(fd)
{
    if (fd < 0 || !isatty(fd))
        return;
    /* a description of the same terminal of its own: O_NONBLOCK here does
       not reach the shell or the children that share the first one */
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    // trust: the kernel's name of the terminal already open
    own_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

utils_input_reader::~utils_input_reader()
{
    if (own_ >= 0)
        close(own_);
}

// The private description is non-blocking, so a read with no data returns -1 with EAGAIN instead
// of waiting; the caller's poll loop retries it.
ssize_t utils_input_reader::read_byte(char *c) const
{
    return read(own_ >= 0 ? own_ : fd_, c, 1);
}

// Switches the terminal to non-canonical, no-echo mode, edits the line key by key, then restores
// the terminal. *ended is 0 for Enter, 1 for end of input or a read or poll error, and 2 when
// wake_fd became readable. The heap string is for the caller to free and is null only when memory
// runs out.
char *utils_read_path(int *ended, int wake_fd)
{
    if (ended)
        *ended = 0;
    struct termios saved;
    bool have_tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (have_tty) {
        struct termios raw = saved;
        /* the reader echoes what it keeps itself: the terminal's own echo
           would show the line break as ^J and the keys it acts on */
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    show("\n");

    std::string text;
    bool out_of_memory = false;
    const utils_input_reader input(STDIN_FILENO);
    try {
        int esc = 0;
        for (;;) {
            /* an interrupt ends the wait at once, not at the next key */
            struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            // With wake_fd below zero, only stdin is polled and the second entry is ignored.
            if (poll(p, wake_fd >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                if (ended)
                    *ended = 1;
                break;
            }
            // The wake descriptor is checked before stdin, so when both are ready input ends with
            // 2 and the pending key stays unread.
            if (wake_fd >= 0 && (p[1].revents & POLLIN)) {
                if (ended)
                    *ended = 2;
                break;
            }
            char byte;
            ssize_t got = input.read_byte(&byte);
            const unsigned char c = (unsigned char)byte;
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                if (ended)
                    *ended = 1;
                break;
            }
            // Enter ends input without adding '\n' to text.
            if (c == '\n') {
                if (have_tty)
                    show("\n");
                break;
            }
            if (c == 8 || c == 127) {
                clear_line();
                erase_last(text);
                show(text);
                esc = 0;
            } else if (c == '\t') {
                complete(text);
                esc = 0;
            } else if (c == 27) {
                clear_line();
                show(text);
                esc = 1;
            } else if (c == '[' && esc == 1) {
                esc = 2;
            } else if (c >= 'A' && c <= 'D' && esc == 2) {
                esc = 0; /* a cursor key: the cursor stays at the end */
            } else {
                text += (char)c;
                if (have_tty)
                    show(std::string(1, (char)c));
                esc = 0;
            }
        }
    } catch (const std::bad_alloc &) {
        out_of_memory = true;
    }
    /* the terminal is given back in every case, also without memory */
    if (have_tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (out_of_memory) {
        error("read_path: buffer allocation failed");
        return nullptr;
    }

    print_log("read_path: entered string is \"%s\"", text.c_str());
    if (text.size() >= kMaxPath) {
        print_log("read_path: string length exceeds %d, truncating", (int)kMaxPath);
        text.resize(kMaxPath);
    }
    char *result = strdup(text.c_str());
    if (!result)
        error("read_path: buffer allocation failed");
    return result;
}
