/*
 * Draws console dialogs described by XML dialog elements and stores each validated answer in
 * session properties. show_dialog builds a Screen from the element: titles, questions assembled
 * from lines by make_line, add_line, sort_list and make_list, and a prompt from make_input. It
 * then lets draw_and_ask print the screen, read through read_answer, judge the answer with
 * validate, and set the input's keep property and HANDLE. Check-box and radio-button state lives
 * in properties named after CURRENT_DIALOG (_cb, _rb, their _list, _showed), which make_line,
 * toggle and draw_and_ask share. A toggle makes show_dialog build a fresh Screen. The exported
 * C-style functions pass their work through guarded, so a thrown exception becomes an error
 * return.
 */
#include "seq_dialog.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <libxml/tree.h>

#include <algorithm>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "rask/condition.h"
#include "pattern.h"
#include "seq.h"
#include "silent.h"
#include "startup.h"
#include "utils.h"

// sigsetjmp stores the start of each drawing pass in position, with the signal mask saved. A
// siglongjmp to it resumes at redrawing the current screen.
sigjmp_buf position;

static const dialog_interrupt_hooks *g_hooks = nullptr;

void seq_dialog_set_interrupt(const dialog_interrupt_hooks *hooks)
{
    // Replaces any earlier hooks; null turns interrupts off. Only the pointer is kept, so the
    // hooks must stay alive while dialogs run.
    g_hooks = hooks;
}

/* ---------------------------------------------------------------- texts */

namespace {

void put_text(const std::string &text)
{
    // The text goes in as the argument of "%s", so a '%' in dialog text prints literally.
    print_string("%s", text.c_str());
}

int decimal(const std::string &text)
{
    // There is no error check: "" or "abc" give 0, "12x" gives 12, and leading blanks are skipped.
    return (int)strtol(text.c_str(), nullptr, 10);
}

bool property(session_t *session, const std::string &name, std::string *out)
{
    char *value = env_get_string(session, name.c_str());
    // A property that exists but yields no string still counts as present, with out cleared. False
    // means only that the property does not exist. out may be null to test existence.
    if (!value) {
        if (out)
            out->clear();
        return env_exists(session, name.c_str()) != 0;
    }
    if (out)
        *out = value;
    free(value);
    return true;
}

/* Non-empty pieces of a ';'-separated list. */
std::vector<std::string> entries(const std::string &list)
{
    std::vector<std::string> out;
    size_t from = 0;
    // Empty pieces from ";;" or a trailing ';' are dropped. Example: "a;;b;" gives pieces "a", "",
    // "b" and "", and only "a" and "b" are kept. An empty list gives an empty vector.
    while (from <= list.size()) {
        size_t semi = list.find(';', from);
        std::string piece = list.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        if (!piece.empty())
            out.push_back(piece);
        if (semi == std::string::npos)
            break;
        from = semi + 1;
    }
    return out;
}

bool has_entry(const std::string &list, const std::string &value)
{
    // Whole pieces are compared exactly and with case: "1;12" contains "12" but not "2".
    for (const std::string &e : entries(list))
        if (e == value)
            return true;
    return false;
}

char *dup_text(const std::string &text)
{
    // Returns malloc'd memory that the caller frees; null means the allocation failed.
    return strdup(text.c_str());
}

} // namespace

/* ------------------------------------------------------ lines and lists */

dialog_line_t *add_line(dialog_line_t **list, int key, const char *text)
{
    // A null list pointer returns null without allocating anything.
    if (!list)
        return nullptr;
    // The node is zeroed and the text is copied, so the caller keeps its own string. On failure
    // nothing is linked and the list is unchanged.
    auto *entry = static_cast<dialog_line_t *>(calloc(1, sizeof(dialog_line_t)));
    char *copy = text ? strdup(text) : nullptr;
    if (!entry || (text && !copy)) {
        free(entry);
        free(copy);
        error("%s: allocation of n failed", "add_line");
        return nullptr;
    }
    entry->key = key;
    entry->text = copy;
    // The new node is prepended, so the list runs newest first; sort_nodes depends on that order.
    entry->next = *list;
    *list = entry;
    return entry;
}

void dialog_free_lines(dialog_line_t *list)
{
    // A null list is a no-op; each node's text is freed with it.
    while (list) {
        dialog_line_t *next = list->next;
        free(list->text);
        free(list);
        list = next;
    }
}

/* Entries are added at the front, so the list runs against document order;
   a stable sort over the reversed list keeps equal keys in document order. */
template <typename Node, typename Key>
static int sort_nodes(Node **list, Key key)
{
    // A null list pointer gives -1. An empty list gives 0 and stays null.
    if (!list)
        return -1;
    std::vector<Node *> nodes;
    for (Node *n = *list; n; n = n->next)
        nodes.push_back(n);
    // Example: keys added in the order 3(a), 1(b), 3(c) sit in the list as c, b, a. Reversing
    // gives a, b, c, and the stable sort gives b(1), a(3), c(3).
    std::reverse(nodes.begin(), nodes.end());
    std::stable_sort(nodes.begin(), nodes.end(), [&](Node *a, Node *b) { return key(a) < key(b); });
    Node *head = nullptr;
    // Linking from the back leaves the smallest key at the head and a null next on the last node.
    // A vector allocation that throws is caught by guarded.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        (*it)->next = head;
        head = *it;
    }
    *list = head;
    return 0;
}

static int sort_list_impl(dialog_line_t **list)
{
    return sort_nodes(list, [](dialog_line_t *n) { return n->key; });
}

static char *make_list_impl(dialog_line_t *list)
{
    std::string text;
    // Every node adds its text and a newline; a null text adds an empty line. Example: "1. a" and
    // "2. b" give "1. a\n2. b\n". An empty list gives "", not null.
    for (dialog_line_t *n = list; n; n = n->next) {
        text += n->text ? n->text : "";
        text += "\n";
    }
    char *out = dup_text(text);
    if (!out)
        error("%s: allocation of f_text failed", "make_list");
    return out;
}

dialog_question_t *add_question(dialog_question_t **list, const dialog_question_t *question)
{
    if (!list || !question)
        return nullptr;
    // Only id and text are taken from question, and the text is copied. build_screen relies on
    // this when it passes a std::string's buffer that dies right after.
    auto *entry = static_cast<dialog_question_t *>(calloc(1, sizeof(dialog_question_t)));
    char *copy = question->text ? strdup(question->text) : nullptr;
    if (!entry || (question->text && !copy)) {
        free(entry);
        free(copy);
        error("%s: allocation of n failed", "add_question");
        return nullptr;
    }
    entry->id = question->id;
    entry->text = copy;
    entry->next = *list;
    *list = entry;
    return entry;
}

void dialog_free_questions(dialog_question_t *list)
{
    while (list) {
        dialog_question_t *next = list->next;
        free(list->text);
        free(list);
        list = next;
    }
}

static int sort_questions_impl(dialog_question_t **list)
{
    return sort_nodes(list, [](dialog_question_t *n) { return n->id; });
}

static char *make_question_impl(dialog_question_t *list)
{
    std::string text;
    bool first = true;
    for (dialog_question_t *n = list; n; n = n->next) {
        /* a question without text (a simple one without it, a list that
           shows no line) adds neither text nor an empty line */
        if (!n->text || !*n->text)
            continue;
        // Texts are joined by single newlines with none at the end. Example: "A", "" and "B" give
        // "A\nB".
        if (!first)
            text += "\n";
        text += n->text;
        first = false;
    }
    char *out = dup_text(text);
    if (!out)
        error("%s: allocation of f_text failed", "make_question");
    return out;
}

/* ------------------------------------------------------------- the line */

static int make_line_impl(session_t *session, xmlNode *line, dialog_line_t *entry, int kind, const char *number)
{
    if (!session || !line || !entry)
        return -1;
    // Num lists pass their display number, while custom lists pass null and use the id attribute.
    // The label is the index attribute when present, else that number. The sort key is the number
    // parsed by decimal.
    std::string num = number ? std::string(number) : seq_attr_or(line, "id", "");
    std::string label;
    if (!seq_attr_text(line, "index", &label))
        label = num;
    std::string text = seq_attr_or(line, "text", "");
    std::string def;
    bool has_default = seq_attr_text(line, "default", &def);
    entry->key = decimal(num);

    std::string out;
    if (kind == DIALOG_LINE_PLAIN) {
        // Example: label "2", text "Disk" and default "sda" give "2. Disk [" followed by the
        // expanded "sda" and "]". A default of "false" adds no brackets.
        out = label + ". " + text;
        if (has_default && def != "false")
            out += " [" + seq_expand(session, def) + "]";
    } else {
        std::string dialog;
        if (!property(session, "CURRENT_DIALOG", &dialog)) {
            error("make_line: cannot get CURRENT_DIALOG from session");
            return -1;
        }
        bool checkbox = kind == DIALOG_LINE_CHECKBOX;
        std::string state_name = dialog + (checkbox ? "_cb" : "_rb");
        std::string drawn_name = state_name + "_list";
        std::string drawn;
        property(session, drawn_name, &drawn);
        // Appends ";num" to <dialog>_cb_list or _rb_list, building for example ";1;2". toggle
        // checks answers against this list and empties it before a rebuild, so each build records
        // only the lines it drew.
        env_set_string(session, drawn_name.c_str(), (drawn + ";" + num).c_str());

        std::string state;
        bool has_state = property(session, state_name, &state);
        std::string mark;
        if (checkbox) {
            std::string showed_name = dialog + "_showed";
            std::string showed;
            // Before draw_and_ask first marks the dialog shown, defaults pick the marks and are
            // written into the _cb state. After that, only the stored state counts, so a default
            // the user unchecked stays unchecked.
            bool was_shown = property(session, showed_name, &showed);
            print_log("make_line: %s is %s", showed_name.c_str(), was_shown ? showed.c_str() : "(null)");
            if (was_shown) {
                mark = has_entry(state, label) ? "[x] " : "[ ] ";
            } else if (has_default) {
                mark = "[x] ";
                state = has_state ? state + ";" + num : num;
                env_set_string(session, state_name.c_str(), state.c_str());
                has_state = true;
            } else {
                mark = "[ ] ";
            }
            print_log("make_line: selected checkboxed for %s is %s", dialog.c_str(),
                      has_state ? state.c_str() : "(null)");
        } else {
            // For radio buttons, a stored state always wins, and a line is marked when the state
            // equals its label. A default only seeds the state when none exists.
            if (has_state) {
                mark = state == label ? "(*) " : "( ) ";
            } else if (has_default) {
                mark = "(*) ";
                state = num;
                env_set_string(session, state_name.c_str(), state.c_str());
                has_state = true;
            } else {
                mark = "( ) ";
            }
            print_log("make_line: selected radiobutton for %s is %s", dialog.c_str(),
                      has_state ? state.c_str() : "(null)");
        }
        out = label + ". " + mark + text;
    }
    // Any text already in entry is freed first, so entry must start zeroed or hold malloc'd text.
    // build_screen's entry{} meets this.
    free(entry->text);
    entry->text = dup_text(out);
    if (!entry->text) {
        error("show_dialog: line malloc failure");
        return -1;
    }
    return 0;
}

/* ------------------------------------------------------------ the input */

void dialog_free_input(dialog_input_t *input)
{
    if (!input)
        return;
    free(input->text);
    free(input->default_text);
    free(input->keep);
    dialog_validation_t *v = input->validations;
    while (v) {
        dialog_validation_t *next = v->next;
        free(v->type);
        free(v->err);
        free(v->refresh);
        free(v->pattern);
        free(v->list);
        free(v->invert);
        free(v->check);
        free(v);
        v = next;
    }
    memset(input, 0, sizeof *input);
}

static int make_input_impl(xmlNode *input, dialog_input_t *description, const char *line_default)
{
    if (!input || !description)
        return -1;
    print_log("make_input: started");
    // The description is freed and zeroed first. Refilling it does not leak, and every failure
    // below leaves it empty.
    dialog_free_input(description);
    std::string prompt = seq_attr_or(input, "text", "");
    bool any_choice = false;
    for (xmlNode *c = input->children; c; c = c->next) {
        if (!seq_is_element(c, "choice"))
            continue;
        prompt += any_choice ? "/" : " (";
        prompt += seq_attr_or(c, "text", "");
        any_choice = true;
    }
    if (any_choice)
        prompt += ")";
    // Example: text "Choose", choices "y" and "n", and default "y" give "Choose (y/n) [y]: ". A
    // line_default that is non-null but empty overrides the default attribute and shows no
    // brackets.
    std::string def = line_default ? std::string(line_default) : seq_attr_or(input, "default", "");
    if (!def.empty())
        prompt += " [" + def + "]";
    prompt += ": ";
    std::string keep;
    bool has_keep = seq_attr_text(input, "keep", &keep);

    description->text = dup_text(prompt);
    description->default_text = dup_text(def);
    description->keep = has_keep ? dup_text(keep) : nullptr;
    if (!description->text || !description->default_text || (has_keep && !description->keep)) {
        error("%s: allocation of v_list failed", "make_input");
        dialog_free_input(description);
        return -1;
    }
    for (xmlNode *c = input->children; c; c = c->next) {
        if (!seq_is_element(c, "validation"))
            continue;
        auto *v = static_cast<dialog_validation_t *>(calloc(1, sizeof(dialog_validation_t)));
        if (!v) {
            error("make_input: validation malloc failure");
            dialog_free_input(description);
            return -1;
        }
        v->type = dup_text(seq_attr_or(c, "type", ""));
        v->err = dup_text(seq_attr_or(c, "err", ""));
        v->refresh = dup_text(seq_attr_or(c, "refresh", ""));
        v->pattern = dup_text(seq_attr_or(c, "pattern", ""));
        v->list = dup_text(seq_attr_or(c, "list", ""));
        // Any invert text other than exactly "false" counts as inverted in validate.
        v->invert = dup_text(seq_attr_or(c, "invert", "false"));
        v->check = dup_text(seq_attr_or(c, "check", ""));
        // Validations are prepended, so the list runs in reverse document order. validate's first
        // entry is the document's last validation.
        v->next = description->validations;
        description->validations = v;
        // The node is linked before its strings are checked, so dialog_free_input also frees a
        // partly filled one.
        if (!v->type || !v->err || !v->refresh || !v->pattern || !v->list || !v->invert || !v->check) {
            error("%s: allocation of n failed", "add_validation");
            dialog_free_input(description);
            return -1;
        }
    }
    print_log("make_input: finished");
    return 0;
}


/* ------------------------------------------ the exported entry points */

/* No exception leaves the core: an allocation that fails is the function's
   failure. */
template <typename Result, typename Fn>
static Result guarded(const char *who, const char *what, Result failure, Fn fn)
{
    try {
        // Any exception from fn, including allocation failures in std::string or std::vector,
        // becomes the given failure value after an error naming who and what.
        return fn();
    } catch (...) {
        error("%s: allocation of %s failed", who, what);
        return failure;
    }
}

int sort_list(dialog_line_t **list)
{
    return guarded("sort_list", "new_list", -1, [&] { return sort_list_impl(list); });
}

char *make_list(dialog_line_t *list)
{
    return guarded("make_list", "f_text", (char *)nullptr, [&] { return make_list_impl(list); });
}

int sort_questions(dialog_question_t **list)
{
    return guarded("sort_questions", "new_list", -1, [&] { return sort_questions_impl(list); });
}

char *make_question(dialog_question_t *list)
{
    return guarded("make_question", "f_text", (char *)nullptr, [&] { return make_question_impl(list); });
}

int make_line(session_t *session, xmlNode *line, dialog_line_t *entry, int kind, const char *number)
{
    return guarded("make_line", "line", -1, [&] { return make_line_impl(session, line, entry, kind, number); });
}

int make_input(xmlNode *input, dialog_input_t *description, const char *line_default)
{
    return guarded("make_input", "v_list", -1, [&] { return make_input_impl(input, description, line_default); });
}

/* ------------------------------------------------------------- reading */

dialog_read_result dialog_read_line(int fd, int wake_fd, size_t max, std::string &out)
{
    // Reads one byte at a time until a newline, which is not stored. It also stops at the end of
    // input, a wake, or max bytes. On DIALOG_READ_FULL, the rest of the line stays unread for the
    // next call.
    out.clear();
    const utils_input_reader input(fd);
    for (;;) {
        if (out.size() >= max)
            return DIALOG_READ_FULL;
        struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // With an infinite timeout this waits only for input or the wake descriptor. A negative
        // wake_fd polls fd alone.
        int n = poll(p, wake_fd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return DIALOG_READ_EOF;
        }
        // The wake is checked first: when both are ready, the interrupt wins and any pending input
        // byte is left unread.
        if (wake_fd >= 0 && (p[1].revents & POLLIN))
            return DIALOG_READ_INTERRUPT;
        if (!p[0].revents)
            continue;
        char c;
        ssize_t r = input.read_byte(&c);
        // EINTR and EAGAIN go back to poll. Hang-up or error events reach read_byte and end as
        // DIALOG_READ_EOF, and any typed bytes stay in out.
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return DIALOG_READ_EOF;
        if (c == '\n')
            return DIALOG_READ_LINE;
        out += c;
    }
}

namespace {

/* Echo off on a terminal while a hidden answer is typed. */
class EchoGuard {
  public:
    explicit EchoGuard(bool hide)
    {
        // This does nothing when hide is false, stdin is no terminal, or tcgetattr fails. ECHONL
        // still echoes the Enter, so the next output starts on a new line.
        if (!hide || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        struct termios quiet = saved_;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    ~EchoGuard() { restore(); }
    // restore can be called more than once: clearing active_ lets the early call in read_answer
    // and the destructor restore the terminal only once.
    void restore()
    {
        if (active_)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        active_ = false;
    }

  private:
    struct termios saved_;
    bool active_ = false;
};

enum class Got { Answer, Eof, Interrupted, Failed };

/* One answer: from the path editor or a line of standard input; wake is the
   descriptor begin_wait gave (-1 without interrupt hooks). Input that ends
   before anything was typed is Eof; what was typed before the end is an
   answer, and the next read finds the end. */
Got read_answer(bool path, bool hidden, EchoGuard &echo, int wake, std::string &answer)
{
    Got got = Got::Answer;
    // Only unhidden path inputs use the path editor; a hidden one is read as a plain line with
    // echo off. ended 2 means interrupted; ended 1 with nothing typed means end of input.
    if (path && !hidden) {
        print_log("show_dialog: path will be read");
        int ended = 0;
        char *text = utils_read_path(&ended, wake);
        if (!text) {
            error("show_dialog: s_user_input allocation failed");
            got = Got::Failed;
        } else {
            answer = text;
            free(text);
            if (ended == 2)
                got = Got::Interrupted;
            else if (ended == 1 && answer.empty())
                got = Got::Eof;
        }
    } else {
        dialog_read_result r = dialog_read_line(STDIN_FILENO, wake, DIALOG_ANSWER_MAX, answer);
        // DIALOG_READ_FULL counts as an answer: a longer line is taken as its first
        // DIALOG_ANSWER_MAX bytes.
        if (r == DIALOG_READ_EOF && answer.empty())
            got = Got::Eof;
        else if (r == DIALOG_READ_INTERRUPT)
            got = Got::Interrupted;
    }
    // Echo comes back before end_wait and before anything else is printed.
    echo.restore();
    // end_wait pairs with the begin_wait in draw_and_ask. When it reports an interrupt, whatever
    // answer was read is dropped.
    if (g_hooks && g_hooks->end_wait())
        got = Got::Interrupted;
    return got;
}

struct Screen {
    // Only the exact text "true" clears the screen.
    std::string clear_screen = "true";
    std::string title;
    std::string description;
    std::string questions;
    bool has_input = false;
    dialog_input_t input{};
    std::string prompt; /* expanded once */
    // visible_ids[i] holds the id attribute of the num line shown as number i+1, across all num
    // lists of the screen. hidden_answers holds the expanded index of each custom line hidden by
    // its condition. num_hidden and custom_hidden record that such a line exists.
    std::vector<int> visible_ids;
    std::vector<std::string> hidden_answers;
    bool num_hidden = false;
    bool custom_hidden = false;
    bool checkbox = false;
    // The input's allocations belong to the Screen and go with it, so each rebuild in show_dialog
    // starts clean.
    ~Screen() { dialog_free_input(&input); }
};

struct LineList {
    dialog_line_t *head = nullptr;
    // Owning wrappers that free their list on every return path of build_screen.
    ~LineList() { dialog_free_lines(head); }
};

struct QuestionList {
    dialog_question_t *head = nullptr;
    ~QuestionList() { dialog_free_questions(head); }
};

/* Builds the texts of a screen from the dialog element; -1 on a malformed
   document. */
int build_screen(session_t *session, xmlNode *dialog, Screen &s)
{
    std::string value;
    if (seq_attr_text(dialog, "clear_screen", &value))
        s.clear_screen = value;
    QuestionList questions;
    bool has_line_default = false;
    std::string line_default;

    for (xmlNode *child = dialog->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (seq_is_element(child, "title")) {
            s.title = seq_attr_or(child, "text", "");
        } else if (seq_is_element(child, "description")) {
            s.description = seq_attr_or(child, "text", "");
        } else if (seq_is_element(child, "question")) {
            // A simple question borrows text's buffer, and add_question copies it before text goes
            // out of scope. Without a text attribute, the text stays null and make_question skips
            // it. A missing id parses as 0.
            dialog_question_t q{};
            q.id = decimal(seq_attr_or(child, "id", ""));
            std::string type = seq_attr_or(child, "type", "simple");
            std::string text;
            if (type == "simple") {
                if (seq_attr_text(child, "text", &text))
                    q.text = const_cast<char *>(text.c_str());
                add_question(&questions.head, &q);
                continue;
            }
            int kind;
            if (type == "list")
                kind = DIALOG_LINE_PLAIN;
            else if (type == "checkbox")
                kind = DIALOG_LINE_CHECKBOX;
            else if (type == "radiobutton")
                kind = DIALOG_LINE_RADIO;
            else {
                error("show_dialog: Unknown type of the question - %s", type.c_str());
                return -1;
            }
            if (kind == DIALOG_LINE_CHECKBOX)
                s.checkbox = true;
            LineList lines;
            for (xmlNode *list = child->children; list; list = list->next) {
                if (!seq_is_element(list, "list"))
                    continue;
                std::string list_type = seq_attr_or(list, "type", "");
                bool num = list_type == "num";
                bool custom = list_type == "custom";
                // An "alpha" list is skipped entirely. Any type other than "num" or "custom" fails
                // the whole screen with -1.
                if (list_type == "alpha")
                    continue;
                if (!num && !custom) {
                    error("show_dialog: Unknown list type - %s", list_type.c_str());
                    return -1;
                }
                for (xmlNode *line = list->children; line; line = line->next) {
                    if (!seq_is_element(line, "line"))
                        continue;
                    std::string condition;
                    // A line is hidden when it has a condition and cond_is_true returns anything
                    // but 1.
                    bool hidden = seq_attr_text(line, "condition", &condition) &&
                                  cond_is_true(condition.c_str(), session) != 1;
                    bool has_default = seq_attr_text(line, "default", nullptr);
                    if (num && !hidden) {
                        // Numbers run on from 1 across every num list of the screen. Example:
                        // lines with ids 10, 20 (hidden) and 30 show as 1 and 2, and visible_ids
                        // becomes {10, 30}.
                        std::string number = std::to_string(s.visible_ids.size() + 1);
                        dialog_line_t entry{};
                        if (make_line(session, line, &entry, kind, number.c_str()) == 0)
                            add_line(&lines.head, entry.key, entry.text);
                        // add_line copied the text, so the local copy is freed here. The id is
                        // recorded whether or not make_line succeeded, which keeps numbers
                        // matching visible_ids.
                        free(entry.text);
                        s.visible_ids.push_back(decimal(seq_attr_or(line, "id", "")));
                        // The last visible default line wins: its display number becomes the
                        // prompt default.
                        if (has_default) {
                            print_log("show_dialog: changing default option from %d to %s",
                                      has_line_default ? decimal(line_default) : 0, number.c_str());
                            line_default = number;
                            has_line_default = true;
                        }
                    } else if (num) {
                        s.num_hidden = true;
                        // A hidden default empties line_default yet marks it set. make_input then
                        // gets "" and offers no default, even over the input's own default
                        // attribute.
                        if (has_default) {
                            print_log("show_dialog: hidden default num option");
                            line_default.clear();
                            has_line_default = true;
                        }
                    } else if (!hidden) {
                        dialog_line_t entry{};
                        if (make_line(session, line, &entry, kind, nullptr) == 0)
                            add_line(&lines.head, entry.key, entry.text);
                        free(entry.text);
                    } else {
                        // The expanded index is kept so validate can refuse it when a hidden
                        // custom line's index is typed.
                        std::string index = seq_expand(session, seq_attr_or(line, "index", ""));
                        print_log("show_dialog: skipping custom index %s", index.c_str());
                        s.hidden_answers.push_back(index);
                        s.custom_hidden = true;
                        if (has_default) {
                            print_log("show_dialog: hidden default custom option");
                            line_default.clear();
                            has_line_default = true;
                        }
                    }
                }
            }
            // Custom lines sort by their id and num lines by display number. make_list returns a
            // copy that add_question copies again, so joined is freed here.
            sort_list(&lines.head);
            char *joined = make_list(lines.head);
            if (!joined)
                return -1;
            q.text = joined;
            add_question(&questions.head, &q);
            free(joined);
        } else if (seq_is_element(child, "input")) {
            // Only line defaults met before the input element in document order reach its prompt.
            if (make_input(child, &s.input, has_line_default ? line_default.c_str() : nullptr) != 0)
                return -1;
            s.has_input = true;
        }
    }
    sort_questions(&questions.head);
    char *joined = make_question(questions.head);
    if (!joined)
        return -1;
    s.questions = joined;
    free(joined);
    // The prompt is expanded once here, and draw_and_ask expands it again before printing.
    if (s.has_input)
        s.prompt = seq_expand(session, s.input.text);
    return 0;
}

void print_block(session_t *session, const std::string &text, bool line_feed)
{
    if (text.empty())
        return;
    // The text is expanded twice, so anything the first expansion produces is expanded once more.
    // Empty text prints nothing, not even the dashes.
    std::string shown = seq_expand(session, seq_expand(session, text));
    put_text(line_feed ? shown + "\n" : shown);
    print_dashes();
}

/* A field whose pattern the pattern helper refuses can take no answer:
   the package's mistake stops the run (2) before an answer is typed,
   naming the field, the pattern and why. */
void stop_on_bad_pattern(session_t *session, const Screen &s)
{
    for (const dialog_validation_t *v = s.input.validations; v; v = v->next) {
        if (strcmp(v->type, "pattern") != 0)
            continue;
        std::string refusal, expanded;
        // Only "pattern" validations are tried. "(no keep)" stands in for the field name when the
        // input has no keep.
        if (seq_field_pattern(session, v->pattern, s.input.keep ? s.input.keep : "(no keep)", &refusal, &expanded))
            continue;
        print_log("show_dialog: pattern %s: %s", expanded.c_str(), refusal.c_str());
        startup_abandon_run(session, 2, ("Error: " + refusal).c_str());
    }
}

enum class Verdict { Accept, Reject };

struct Checked {
    Verdict verdict = Verdict::Accept;
    const dialog_validation_t *decider = nullptr;
    std::vector<std::string> words; /* what the screen's lists take */
    std::vector<std::string> others; /* what its patterns and path checks take, in words */
};

/* A listed word given in another letter case, or with blanks around it, is
   that word (the one reader of fixed answers): answer becomes the list's
   spelling. */
Checked validate(session_t *session, const Screen &s, std::string &answer, bool hidden)
{
    Checked out;
    const dialog_validation_t *first = s.input.validations;
    // When there are no validations, or the head is not inverted, the check starts at pass (1);
    // otherwise at fail (0). Each non-inverted check that leaves r at 0 rejects at once. An
    // inverted check that leaves r at 1 accepts at once.
    int r = !first ? 1 : (strcmp(first->invert, "false") == 0 ? 1 : 0);
    print_log("pass is %d", r);
    const std::string shown = hidden ? std::string(RASK_HIDDEN) : answer;
    const dialog_validation_t *last = nullptr;
    for (const dialog_validation_t *v = first; v; v = v->next) {
        last = v;
        bool invert_false = strcmp(v->invert, "false") == 0;
        if (strcmp(v->type, "list") == 0 && *v->list) {
            bool listed = false;
            std::vector<std::string> words;
            for (const std::string &e : entries(seq_expand(session, v->list))) {
                // "ENTER" in a list matches the empty answer. Example: an inverted list
                // "yes;no;ENTER" accepts a bare Enter.
                if (e == "ENTER")
                    listed = listed || answer.empty();
                else
                    words.push_back(e);
            }
            /* a secret is never bent into a menu word: taken only as typed */
            int picked = hidden ? (int)(std::find(words.begin(), words.end(), answer) - words.begin())
                                : silent_answer_pick(answer, words);
            if (picked >= 0 && picked < (int)words.size()) {
                listed = true;
                answer = words[(size_t)picked];
            }
            if (!invert_false) /* a list of what is taken, not of what is refused */
                out.words.insert(out.words.end(), words.begin(), words.end());
            // A listed answer fails a non-inverted list and passes an inverted one. The two
            // hidden-line rules below can override that.
            if (listed) {
                int n = decimal(answer);
                // A non-numeric listed answer passes when custom lines were hidden, unless it is a
                // hidden line's index. With num lines hidden, a number past the visible count
                // fails. Example: two visible lines and the answer "3" give r = 0.
                if (n == 0 && s.custom_hidden) {
                    r = 1;
                    if (std::find(s.hidden_answers.begin(), s.hidden_answers.end(), answer) !=
                        s.hidden_answers.end()) {
                        print_log("show_dialog: not accepted hidded answer %s", shown.c_str());
                        r = 0;
                    }
                } else if (n != 0 && s.num_hidden && n > (int)s.visible_ids.size()) {
                    print_log("show_dialog: not accepted hidden answer %s", shown.c_str());
                    r = 0;
                } else {
                    r = invert_false ? 0 : 1;
                }
            }
        } else if (strcmp(v->type, "pattern") == 0) {
            std::string pattern, refusal;
            auto re = seq_field_pattern(session, v->pattern, s.input.keep ? s.input.keep : "(no keep)", &refusal,
                                        &pattern);
            if (!re) {
                error("show_dialog: input_regexp is null");
                stop_on_bad_pattern(session, s);
                /* not reached: the screen's patterns were checked */
                out.verdict = Verdict::Reject;
                out.decider = v;
                return out;
            }
            print_log("show_dialog: checking %s against regexp %s", shown.c_str(), pattern.c_str());
            r = pattern_search(*re, answer.c_str()) ? 1 : 0;
            out.others.push_back(seq_pattern_takes_words(pattern));
        } else if (strcmp(v->type, "path") == 0) {
            // The path is only checked when r is still 0. A pass from an earlier validation stays
            // a pass.
            if (r == 0)
                r = seq_path_takes(v->check, answer, false) ? 1 : 0;
            if (!seq_path_takes_words(v->check, false).empty())
                out.others.push_back(seq_path_takes_words(v->check, false));
        } else {
            // An unknown validation type passes.
            r = 1;
        }
        if (invert_false) {
            if (r == 0) {
                out.verdict = Verdict::Reject;
                out.decider = v;
                return out;
            }
        } else if (r == 1) {
            out.verdict = Verdict::Accept;
            return out;
        }
    }
    // This is reached when no check decided early. The last r decides, and the last validation
    // examined becomes the decider whose err is shown.
    out.verdict = r == 0 ? Verdict::Reject : Verdict::Accept;
    out.decider = last;
    return out;
}

/* A refused answer that names a checkbox or radio-button line toggles it;
   true when the screen must be built again. */
bool toggle(session_t *session, const std::string &answer)
{
    std::string dialog;
    if (!property(session, "CURRENT_DIALOG", &dialog))
        return false;
    std::string cb_list_name = dialog + "_cb_list", rb_list_name = dialog + "_rb_list";
    std::string cb_list, rb_list;
    bool has_cb_list = property(session, cb_list_name, &cb_list);
    bool has_rb_list = property(session, rb_list_name, &rb_list);
    print_log("show_dialog: %s = %s", cb_list_name.c_str(), has_cb_list ? cb_list.c_str() : "(null)");
    print_log("show_dialog:  %s = %s", rb_list_name.c_str(), has_rb_list ? rb_list.c_str() : "(null)");
    // Example: _cb "1;3" with answer "3" becomes ";1"; with answer "2" it becomes "1;3;2". The
    // drawn list is emptied because make_line appends to it again on the rebuild.
    if (has_cb_list && has_entry(cb_list, answer)) {
        std::string cb_name = dialog + "_cb", cb;
        property(session, cb_name, &cb);
        if (has_entry(cb, answer)) {
            print_log("show_dialog: item is checked, going to uncheck");
            std::string rebuilt;
            for (const std::string &e : entries(cb))
                if (e != answer)
                    rebuilt += ";" + e;
            cb = rebuilt;
        } else {
            print_log("show_dialog: item is unchecked, going to check");
            cb += ";" + answer;
        }
        env_set_string(session, cb_name.c_str(), cb.c_str());
        env_set_string(session, cb_list_name.c_str(), "");
        return true;
    }
    if (has_rb_list && has_entry(rb_list, answer)) {
        // The radio state becomes the answer itself, and the rebuild marks the line whose label
        // equals it.
        env_set_string(session, (dialog + "_rb").c_str(), answer.c_str());
        env_set_string(session, rb_list_name.c_str(), "");
        return true;
    }
    return false;
}

/* A hidden answer goes to HANDLE only when it is one of the input's listed
   menu words (back, quit...), never as a secret. */
std::string handle_value(session_t *session, const Screen &s, const std::string &answer, bool hidden)
{
    if (!hidden)
        return answer;
    for (const dialog_validation_t *v = s.input.validations; v; v = v->next)
        if (strcmp(v->type, "list") == 0 && *v->list && has_entry(seq_expand(session, v->list), answer))
            return answer;
    return "";
}

enum class Outcome { Done, Failed, Rebuild };

/* No answer can come once standard input has ended, and the documents may
   lead back to a dialog without end (a menu shown again after every
   answer, a default the validation refuses): the run ends here. */
[[noreturn]] void end_without_input(session_t *session)
{
    std::string dialog;
    property(session, "CURRENT_DIALOG", &dialog);
    std::string line = "Fatal error: standard input has ended, dialog " + dialog + " gets no answer";
    startup_abandon_run(session, 2, line.c_str());
}

Outcome draw_and_ask(session_t *session, const Screen &s)
{
    for (;;) { /* drawing; an interrupt the user declines comes back here */
        // Each drawing pass records position, so a jump lands here and redraws the same Screen.
        sigsetjmp(position, 1);
        int width = get_window_width();
        // Example: a width of 80 stores 80 dashes; a width of 0 or less stores "".
        env_set_string(session, "DASHES_STRING", std::string((size_t)(width > 0 ? width : 0), '-').c_str());
        /* screen control only on a terminal: a file or pipe gets the texts */
        if (s.clear_screen == "true" && isatty(STDERR_FILENO)) {
            // ANSI sequences that clear the display and move the cursor to the top left.
            fputs("\33[2J", stderr);
            fputs("\33[1;1H", stderr);
            fflush(stderr);
        }
        print_block(session, s.title, true);
        print_block(session, s.description, true);
        print_block(session, s.questions, false);
        if (s.checkbox) {
            std::string dialog;
            if (!property(session, "CURRENT_DIALOG", &dialog)) {
                error("show_dialog: cannot get CURRENT_DIALOG from session");
                return Outcome::Failed;
            }
            std::string showed = dialog + "_showed";
            // Marking the dialog shown after it is drawn makes later builds use the stored
            // check-box state instead of defaults.
            env_set_string(session, showed.c_str(), "yes");
            print_log("show_dialog: this is checkbox dialog, %s is %s", showed.c_str(), "yes");
        }
        // A dialog without input ends after drawing; neither keep nor HANDLE is set.
        if (!s.has_input) {
            print_log("show_dialog: finished");
            return Outcome::Done;
        }

        stop_on_bad_pattern(session, s);
        const char *keep = s.input.keep;
        bool hidden = keep && env_name_is_hidden(keep);
        const dialog_validation_t *first = s.input.validations;
        // The path editor is used when the head of the validation list, the last validation in the
        // document, has type "path".
        bool path = first && strcmp(first->type, "path") == 0;
        for (;;) { /* asking */
            // When print_dialogs_list exists, the prompt is printed without a read. Done is
            // returned without setting keep or HANDLE.
            bool print_only = env_exists(session, "print_dialogs_list") != 0;
            /* echo goes off before the prompt shows: keys typed ahead stay unseen */
            EchoGuard echo(hidden && !print_only);
            /* waiting starts before the prompt shows: an interrupt that comes
               as soon as the prompt is seen still draws the screen again */
            int wake = g_hooks && !print_only ? g_hooks->begin_wait() : -1;
            put_text(seq_expand(session, s.prompt));
            fflush(stdout);
            if (print_only) {
                put_text("\n");
                fflush(stdout);
                return Outcome::Done;
            }
            std::string answer;
            Got got = read_answer(path, hidden, echo, wake, answer);
            // end_without_input does not return, so Eof never reaches the code below.
            if (got == Got::Eof)
                end_without_input(session);
            if (got == Got::Failed)
                return Outcome::Failed;
            // After an interrupt, the ask hook runs and the outer loop redraws the screen from the
            // same Screen, which is not rebuilt.
            if (got == Got::Interrupted) {
                if (g_hooks)
                    g_hooks->ask();
                break; /* draw the screen again from its start */
            }
            // An empty answer is replaced by the expanded default before validation; the default
            // itself may be empty.
            if (answer.empty()) {
                answer = seq_expand(session, s.input.default_text);
                print_log("show_dialog: user didn't input anything, so copying default input (%s)",
                          hidden ? RASK_HIDDEN : answer.c_str());
            }
            Checked c = validate(session, s, answer, hidden);
            /* an engine's own value that a command or the records could not
               hold is asked again, the line naming the character */
            if (std::string refused = keep ? env_entry_refusal(session, keep, answer) : "";
                c.verdict == Verdict::Accept && !refused.empty()) {
                print_log("show_dialog: %s", refused.c_str());
                put_text("The answer is refused: " + refused + ".\n");
                continue;
            }
            /* a key that takes a few words is asked again, saying which,
               and kept as the engine spells the word */
            if (const std::vector<std::string> *takes = keep && !hidden ? silent_fixed_takes(keep) : nullptr;
                c.verdict == Verdict::Accept && takes) {
                // A negative pick asks again; any other pick replaces the answer with the engine's
                // spelling.
                int picked = silent_answer_read(session, keep, answer, *takes);
                if (picked < 0)
                    continue;
                answer = (*takes)[(size_t)picked];
            }
            if (c.verdict == Verdict::Accept) {
                int n = decimal(answer);
                // Only when a num line was hidden is a typed number replaced by the id of the line
                // shown at that number. Example: visible_ids {10, 30} and answer "2" store "30".
                if (s.num_hidden && n >= 1 && n <= (int)s.visible_ids.size()) {
                    print_log("show_dialog: ID %d is mapped to %d", n, s.visible_ids[(size_t)n - 1]);
                    answer = std::to_string(s.visible_ids[(size_t)n - 1]);
                }
                if (keep)
                    env_set(session, keep, answer.data(), (int)answer.size());
                std::string handle = handle_value(session, s, answer, hidden);
                // HANDLE is set on every accepted answer, to an empty value when handle_value
                // gives "".
                env_set(session, "HANDLE", handle.data(), (int)handle.size());
                print_log("show_dialog: finished");
                return Outcome::Done;
            }
            // The err text is taken before toggle, from the validation that decided the refusal.
            std::string err = c.decider ? c.decider->err : "";
            // Toggling needs a refused answer: a check-box dialog's validation must refuse the
            // line numbers for toggle to see them.
            if (toggle(session, answer))
                return Outcome::Rebuild;
            /* a refusal is never silent: the author's words, else what the
               lists take */
            if (!err.empty())
                put_text(seq_expand(session, err) + "\n");
            else if (!c.words.empty() && c.others.empty() && !hidden)
                silent_answer_read(session, keep ? keep : "the answer", answer, c.words);
            else if (!c.words.empty() || !c.others.empty()) {
                /* the words a silent answer's refusal gives too */
                std::string takes = c.words.empty() ? "" : silent_answer_takes(c.words);
                for (const std::string &other : c.others)
                    takes += (takes.empty() ? "" : ", or ") + other;
                // Example: words {"back", "quit"} and one other, "a number", give the output of
                // silent_answer_takes for the words, then ", or a number". After any refusal
                // message, the prompt is asked again without a redraw.
                put_text((hidden ? std::string("The answer") : "\"" + answer + "\"") +
                         " is not understood: the answer is " + takes + "\n");
            }
        }
    }
}

} // namespace

int show_dialog(session_t *session, xmlNode *dialog)
{
    print_log("show_dialog: started");
    if (!session || !dialog) {
        // The message names the dialog only when the session is present; with both null it names
        // the session.
        error("show_dialog: %s is null", session ? "dialog" : "session");
        return -1;
    }
    // Exceptions thrown while building or asking end here as -1 with an error.
    try {
        /* a toggled check box or radio button builds the screen again */
        for (;;) {
            // A fresh Screen on every pass frees the previous one, input included, before the
            // rebuild reads the toggled state.
            Screen s;
            if (build_screen(session, dialog, s) != 0)
                return -1;
            Outcome o = draw_and_ask(session, s);
            if (o == Outcome::Done)
                return 0;
            if (o == Outcome::Failed)
                return -1;
        }
    } catch (...) {
        error("show_dialog: q malloc failure");
        return -1;
    }
}
