/*
 * Draws a text progress bar on stderr for a session, driven by environment values.
 * progress_bar_init builds the bar from the PG_* settings and stores it in the session.
 * progress_bar_update feeds the PG_COUNT ticks to progress_bar_draw, and progress_bar_finish
 * completes the bar. The bar's state moves from 0 (not started) to 1 (drawing) to 2 (completed);
 * once completed, drawing does nothing. On a terminal the line is redrawn in place; elsewhere only
 * the completed line is written.
 */
#include "progress_bar.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "env.h"
#include "log.h"
#include "utils.h"

// Returns a zeroed bar (state 0, no title) with the default mark and borders, each its own
// allocated copy, so progress_bar_init and progress_bar_release can free them.
progress_bar_t *get_progress_data(void)
{
    progress_bar_t *bar = static_cast<progress_bar_t *>(get_memory(sizeof(progress_bar_t)));
    memset(bar, 0, sizeof *bar);
    bar->mark = get_string("%s", "#");
    bar->left = get_string("%s", "[ ");
    bar->right = get_string("%s", " ]");
    bar->flag = 1;
    // Decided once; emit skips every partial line when this is 0.
    bar->on_terminal = isatty(STDERR_FILENO) ? 1 : 0;
    return bar;
}

namespace {

char mark_char(const progress_bar_t *bar)
{
    /* an empty mark would print NUL bytes */
    return bar->mark && bar->mark[0] ? bar->mark[0] : '#';
}

const int kPercentWidth = 7; /* " [100%]" */

/* The terminal's width, asked when a bar starts rather than at every
   drawing: a loop draws once per file. */
std::atomic<int> g_width{0};

void refresh_width() { g_width.store(get_window_width(), std::memory_order_relaxed); }

// A cached width of 0 or less (never asked, or none given) is asked again before use.
int window_width()
{
    int width = g_width.load(std::memory_order_relaxed);
    if (width <= 0) {
        refresh_width();
        width = g_width.load(std::memory_order_relaxed);
    }
    return width;
}

/* The positions drawn: the bar's length, but no more than the line can hold
   within the terminal's width (a package may ask for any length). */
int bar_length(const progress_bar_t *bar)
{
    if (bar->length <= 0)
        return 0;
    size_t fixed = (bar->title ? strlen(bar->title) : 0) + (bar->left ? strlen(bar->left) : 0) +
                   (bar->right ? strlen(bar->right) : 0) + kPercentWidth;
    int width = window_width();
    // Example: width 80, no title, borders "[ " and " ]": fixed is 0+2+2+7 = 11 and room is 69, so
    // a length of 50 stays 50. A width no greater than fixed+1 leaves one position.
    int room = (size_t)width > fixed + 1 ? width - (int)fixed : 1;
    return bar->length < room ? bar->length : room;
}

/* One whole line in one write: stderr is unbuffered. A line redrawn in
   place is for a terminal only; a file gets the completed line alone. */
void emit(const progress_bar_t *bar, int filled, int percent, bool complete)
{
    if (!complete && !bar->on_terminal)
        return;
    int length = bar_length(bar);
    filled = filled < length ? filled : length; /* another bar may have asked the width since */
    std::string line = bar->title ? bar->title : "";
    line += bar->left ? bar->left : "";
    line.append((size_t)filled, mark_char(bar));
    line.append((size_t)(length - filled), ' ');
    line += bar->right ? bar->right : "";
    char tail[32];
    // The tail takes kPercentWidth characters plus one: \r lets the next call overwrite this line,
    // and \n ends it.
    snprintf(tail, sizeof tail, " [%3d%%]%c", percent, complete ? '\n' : '\r');
    line += tail;
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

void complete_bar(progress_bar_t *bar)
{
    emit(bar, bar_length(bar), 100, true);
    // State 2 makes later progress_bar_draw calls return at once.
    bar->state = 2;
}

} // namespace

int progress_bar_draw(progress_bar_t *bar, int ticks)
{
    if (!bar || bar->state == 2)
        return 0;
    // The first call draws an empty bar and takes the width that the later drawings use.
    if (bar->state == 0) {
        refresh_width();
        emit(bar, 0, 0, false);
        bar->state = 1;
    }
    // Only -1, or more ticks than the amount, completes the bar; ticks equal to the amount draw a
    // full bar at 100% that is still open with \r.
    if (ticks == -1 || ticks > bar->amount) {
        complete_bar(bar);
        return 0;
    }
    /* an amount of 0 or less fills nothing short of completion */
    if (bar->amount <= 0)
        return 0;
    int length = bar_length(bar);
    // Example: amount 200, length 50: 3 ticks give floor(0.75) = 0 and draw nothing, while 8 ticks
    // give 2. Negative ticks other than -1 clamp to 0.
    double exact = floor((double)ticks / bar->amount * length);
    int filled = exact < 0 ? 0 : (exact > length ? length : (int)exact);
    // Only growth redraws, so a repeated or smaller count writes nothing and leaves drawn and
    // current as they were.
    if (filled <= bar->drawn)
        return 0;
    emit(bar, filled, (int)(ticks * 100.0 / bar->amount), false);
    bar->drawn = filled;
    bar->current = ticks;
    return 0;
}

namespace {

// Unset gives the fallback; text that strtol cannot read gives 0.
int decimal_property(session_t *session, const char *name, int fallback)
{
    char *value = env_get_string(session, name);
    if (!value)
        return fallback;
    int n = (int)strtol(value, nullptr, 10);
    free(value);
    return n;
}

// Either way the caller owns the returned text and frees it.
char *text_property(session_t *session, const char *name, const char *fallback)
{
    char *value = env_get_string(session, name);
    return value ? value : get_string("%s", fallback);
}

} // namespace

void progress_bar_release(progress_bar_t *bar)
{
    if (!bar)
        return;
    free(bar->title);
    free(bar->mark);
    free(bar->left);
    free(bar->right);
    free(bar);
}

int progress_bar_init(session_t *session)
{
    if (!session) {
        error("progress_bar_init: session is null");
        return -1;
    }
    // The new bar is set in the session before its values are read. Each default text is freed
    // before the configured one replaces it.
    progress_bar_t *bar = get_progress_data();
    session->progress_bar = bar;
    bar->amount = decimal_property(session, "PG_AMOUNT", 50);
    print_log("progress_bar_init: set amount to %d", bar->amount);
    bar->length = decimal_property(session, "PG_LENGTH", 50);
    print_log("progress_bar_init: set length to %d", bar->length);
    free(bar->title);
    bar->title = text_property(session, "PG_TITLE", "");
    print_log("progress_bar_init: set title to %s", bar->title);
    free(bar->mark);
    bar->mark = text_property(session, "PG_MARK", "#");
    print_log("progress_bar_init: set mark to %s", bar->mark);
    free(bar->left);
    bar->left = text_property(session, "PG_LEFT_BORDER", "[ ");
    print_log("progress_bar_init: set left border to %s", bar->left);
    free(bar->right);
    bar->right = text_property(session, "PG_RIGHT_BORDER", " ]");
    print_log("progress_bar_init: set right border to %s", bar->right);
    bar->flag = 1;
    return 0;
}

int progress_bar_update(session_t *session)
{
    if (!session) {
        error("progress_bar_update: session is null");
        return -1;
    }
    int ticks = decimal_property(session, "PG_COUNT", 0);
    print_log("progress_bar_update: update progress bar by %d ticks", ticks);
    if (!session->progress_bar) {
        error("progress_bar_update: progress bar is not initialized");
        return -1;
    }
    progress_bar_draw(session->progress_bar, ticks);
    return 0;
}

int progress_bar_finish(session_t *session)
{
    if (!session) {
        error("progress_bar_finish: session is null");
        return -1;
    }
    print_log("progress_bar_finish: finish progress bar");
    progress_bar_t *bar = session->progress_bar;
    if (!bar) {
        error("progress_bar_finish: progress bar is not initialized");
        return -1;
    }
    if (bar->state == 1) {
        complete_bar(bar);
    } else if (bar->state == 0) {
        refresh_width();
        emit(bar, 0, 0, false);
        bar->state = 1;
        progress_bar_draw(bar, -1);
    }
    return 0;
}
