/* The document walker: runs the actions of a module or layer document and
   follows their transitions until a special target hands control back to
   the step loop. */
#include "seq.h"

#include <libxml/parser.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>

#include "actions.h"
#include "env.h"
#include "log.h"
#include "plugin.h"
#include "rask.h"
#include "seq_dialog.h"
#include "shellexec.h"
#include "silent.h"
#include "startup.h"
#include "condition.h"
#include "store.h"
#include "utils.h"

// Limit on how many actions one call of sequence_execute_document may run; 0 or a negative value
// means no limit. The count lives in that call's Walker, so each call starts again from zero.
long seq_walk_action_limit = 0;

/* Why the last walk failed, in words for the user. */
static thread_local std::string g_walk_failure;

// Stays empty until a walk fails with a reason: sequence_execute_document clears it after its
// session check, and only failing paths (bad sequence syntax, unknown type, damage, limit, missing
// action) write it.
const std::string &seq_walk_failure()
{
    return g_walk_failure;
}

// Returns the text actually stored, so callers can log it or check it. SU_COMMAND is kept verbatim
// (a null value becomes ""), while every other property is expanded first. For example, a value of
// "$X/bin" is stored as "/opt/bin" when X is /opt.
std::string seq_set_property(session_t *session, const char *property, const char *value)
{
    /* expanded now, a value would become part of the command's code, and
       its own references would be expanded once more when it runs */
    const bool command = strcmp(property, "SU_COMMAND") == 0;
    std::string text = command ? std::string(value ? value : "") : seq_expand(session, value);
    env_set_string(session, property, text.c_str());
    return text;
}

// A null text, or a null result from expand_operand, yields an empty string. The buffer
// expand_operand returns is copied and then freed here.
std::string seq_expand(session_t *session, const char *text)
{
    if (!text)
        return std::string();
    char *expanded = expand_operand(session, text);
    std::string out = expanded ? expanded : "";
    free(expanded);
    return out;
}

/* Where and why the last document failed to parse. */
static thread_local std::string g_parse_error;

// Empty after a successful seq_parse, and also after a call refused for null content or a negative
// length, since neither sets a message.
const std::string &seq_parse_error()
{
    return g_parse_error;
}

namespace {

/* Keeps the reader's first report (the later ones follow from it) in place
   of its printing on the terminal. */
void keep_first_error(void *data, xmlErrorPtr e)
{
    auto *first = static_cast<std::string *>(data);
    if (!first->empty() || !e || e->level < XML_ERR_ERROR)
        return;
    std::string message = e->message ? e->message : "not a well-formed document";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    *first = "line " + std::to_string(e->line) + ", column " + std::to_string(e->int2) + ": " + message;
}

} // namespace

// Returns the libxml document, owned by the caller, or nullptr. g_parse_error is cleared on entry,
// so it describes only this call.
xmlDocPtr seq_parse(const char *content, int length, const char *name)
{
    g_parse_error.clear();
    if (!content || length < 0)
        return nullptr;
    /* No network, no entity substitution, text and comment nodes stay in
       the tree (only elements are ever looked at). The reader's report goes
       to the log and the one line of the caller, not to the terminal. */
    std::string first;
    // The handler is installed only for the duration of this read and is reset right after.
    // Otherwise later libxml errors would write into the local string after it is gone.
    xmlSetStructuredErrorFunc(&first, keep_first_error);
    xmlDocPtr doc = xmlReadMemory(content, length, name, nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc) {
        // If libxml refused the text without a report of error level, a generic message is used,
        // so the caller's line is never empty.
        g_parse_error = first.empty() ? std::string("not a well-formed document") : first;
        error("seq_parse: %s: %s", seq_nz(name), g_parse_error.c_str());
    }
    return doc;
}

namespace {

// The store component from which a file:module transition reads the other sequence's document.
const char kInternal[] = "_internal_";

/* The file name a document was read under, for messages. */
const char *document_name(xmlNodePtr node)
{
    // Falls back to "(unnamed)" when the node, its document or the document's URL is missing.
    return node && node->doc && node->doc->URL ? reinterpret_cast<const char *>(node->doc->URL) : "(unnamed)";
}

/* The step the walker runs now, for messages: the module, its sub-module
   or the running layer. */
std::string current_step(session_t *session)
{
    // A running layer takes precedence, then the current sequence's sub-module, then its step; the
    // first one that has an id is named.
    if (session->layer && session->layer->id)
        return std::string("of layer ") + session->layer->id;
    sequence_t *cur = session->seqs.cur;
    if (cur && cur->cur_sub && cur->cur_sub->id)
        return cur->cur_sub->id;
    if (cur && cur->cur_step && cur->cur_step->id)
        return cur->cur_step->id;
    return "(unnamed)";
}

bool condition_holds(session_t *session, xmlNodePtr node)
{
    // A missing condition attribute counts as true. Otherwise cond_is_true must return exactly 1,
    // so any other return value counts as false.
    seq_attr condition(node, "condition");
    return !condition || cond_is_true(condition.get(), session) == 1;
}

void set_exit_code(session_t *session, int result)
{
    // Sixteen bytes hold any int in decimal together with its sign and terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", result);
    env_set_string(session, "EXIT_CODE", text);
}

bool property_equals(session_t *session, const char *name, const char *text)
{
    // An unset property never equals anything. The copy from env_get_string is freed here.
    char *value = env_get_string(session, name);
    bool same = value && strcmp(value, text) == 0;
    free(value);
    return same;
}

/* Runs the shell function a `set` names, with the given store. */
void run_set_function(session_t *session, cab_t *cab, xmlNodePtr set)
{
    // Runs only when component, file and func are all present; vars is optional. The function runs
    // as a non-POSIX shell function, and its result becomes EXIT_CODE.
    seq_attr component(set, "component"), file(set, "file"), func(set, "func"), vars(set, "vars");
    if (!component || !file || !func)
        return;
    plugin_t record{};
    record.file = const_cast<char *>(file.get());
    record.component = const_cast<char *>(component.get());
    record.func = const_cast<char *>(func.get());
    record.posix = 0;
    record.vars = const_cast<char *>(vars.get());
    int result = shellexec_execute(session, cab, &record);
    print_log("sequence_exec_action: exit code \"%d\"", result);
    set_exit_code(session, result);
}

/* The `set` children of an action; cab is the store of their shell functions. */
void run_sets(session_t *session, cab_t *cab, xmlNodePtr action)
{
    // Children are handled in document order. A `set` whose condition fails is skipped entirely,
    // including its function. A `set` that passes may both assign a property and run a function,
    // with the assignment first.
    for (xmlNodePtr child = action ? action->children : nullptr; child; child = child->next) {
        if (!seq_is_element(child, "set") || !condition_holds(session, child))
            continue;
        seq_attr property(child, "property"), value(child, "value");
        if (property && value) {
            /* a silent run's default for an answer left out (a set under
               "NOT NAME") is read as the page's field reads it */
            seq_attr condition(child, "condition");
            // Must be computed before seq_set_property, because the property exists once it has
            // been set.
            const bool fills_in = !env_exists(session, property.get()) && cond_tests_absence(condition.get(), property.get());
            std::string expanded = seq_set_property(session, property.get(), value.get());
            if (fills_in) {
                const std::string where =
                    std::string(document_name(child)) + ", line " + std::to_string(xmlGetLineNo(child));
                // A non-empty refusal abandons the whole run with code 2. The location string
                // gives the user the document and line of the `set`.
                const std::string refused = silent_default_refusal(session, property.get(), expanded, where);
                if (!refused.empty())
                    startup_abandon_run(session, 2, refused.c_str());
            }
            // When the value names a hidden variable, RASK_HIDDEN is logged instead of the
            // expanded text.
            print_log("sequence_exec_action: set the var \"%s\" with value \"%s\"", property.get(),
                      env_name_is_hidden(value.get())
                          ? RASK_HIDDEN
                          : env_loggable_value(property.get(), expanded.c_str(), (int)expanded.size()).c_str());
        }
        run_set_function(session, cab, child);
    }
}

// Only `interface` elements with no view, or with view="cli", are searched. The first `dialog`
// whose id matches, in document order, is returned. A null root or id returns nullptr.
xmlNodePtr find_dialog(xmlNodePtr root, const char *id)
{
    if (!root || !id)
        return nullptr;
    for (xmlNodePtr iface = root->children; iface; iface = iface->next) {
        if (!seq_is_element(iface, "interface"))
            continue;
        seq_attr view(iface, "view");
        if (view && !view.equals("cli"))
            continue;
        for (xmlNodePtr dialog = iface->children; dialog; dialog = dialog->next) {
            if (!seq_is_element(dialog, "dialog"))
                continue;
            seq_attr dialog_id(dialog, "id");
            if (dialog_id.equals(id))
                return dialog;
        }
    }
    return nullptr;
}

/* Runs one plug-in or shell-function action and stores its result. */
int run_plugin(session_t *session, cab_t *cab, xmlNodePtr action, int kind)
{
    // kind is 0 for a C plug-in, 1 for bash and 2 for POSIX sh. Only the C plug-in's file
    // attribute is expanded; shell plug-ins pass it as written, along with vars.
    seq_attr id(action, "id"), file(action, "file"), component(action, "component"), func(action, "func"),
        vars(action, "vars");
    plugin_t record{};
    record.component = const_cast<char *>(component.get());
    record.func = const_cast<char *>(func.get());
    // Taken before the run, so seq_action_ran can relate the lines told during this action to it.
    size_t told = seq_told_lines();
    int result;
    if (kind == 0) {
        print_log("sequence_execute_document: call \"%s\" C plug-in", seq_nz(id.get()));
        std::string expanded = seq_expand(session, file.get());
        // record.file points into expanded, which lives until after plugin_run. A missing file
        // attribute passes nullptr rather than an empty string.
        record.file = file ? const_cast<char *>(expanded.c_str()) : nullptr;
        result = plugin_run(session, cab, &record);
        print_log("sequence_exec_plugin_c_action: exit code \"%d\"", result);
    } else {
        print_log(kind == 1 ? "sequence_execute_document: call \"%s\" Bash plug-in"
                            : "sequence_execute_document: call \"%s\" Shell plug-in",
                  seq_nz(id.get()));
        record.file = const_cast<char *>(file.get());
        record.posix = kind == 1 ? 0 : 1;
        record.vars = const_cast<char *>(vars.get());
        result = shellexec_execute(session, cab, &record);
        print_log("sequence_exec_plugin_bash_action: exit code \"%d\"", result);
    }
    // EXIT_CODE is written before the `set` children run. The function itself always returns 0;
    // the result reaches callers only through EXIT_CODE.
    set_exit_code(session, result);
    seq_action_ran({session, kind == 0 ? "plugin_c" : kind == 1 ? "plugin_bash" : "plugin_sh", func.get(), file.get(),
                    component.get(), id.get(), result, told});
    run_sets(session, cab, action);
    return 0;
}

/* A built-in action: its result goes to EXIT_CODE; cab is the store of
   its `set` children's shell functions. */
int run_built_in(session_t *session, cab_t *cab, xmlNodePtr action)
{
    // func is passed unchanged to actions_execute. Its result goes to EXIT_CODE, and the `set`
    // children then run with the given store.
    seq_attr id(action, "id"), func(action, "func");
    print_log("sequence_execute_document: call \"%s\" built-in action", seq_nz(id.get()));
    size_t told = seq_told_lines();
    int result = actions_execute(session, func.get());
    set_exit_code(session, result);
    seq_action_ran({session, "built_in", func.get(), nullptr, nullptr, id.get(), result, told});
    run_sets(session, cab, action);
    return 0;
}

/* The store of the document that runs now: the running layer's, else the
   program's own (what the walker is given for layer and module documents). */
cab_t *store_in_scope(session_t *session)
{
    // The layer's store is used whenever a layer is running, even for a module's action. These are
    // the stores the walker is handed.
    return session->layer ? &session->layer->cab : &session->cab;
}

// Done: the current sequence switched and control returns to the step loop. Continue: the document
// could not be loaded, so the walk scans on. Failed: the walk returns -1.
enum class Switch { Done, Continue, Failed };

/* Grows the cache by two entries, keeping every pointer into it valid. */
bool grow_cache(session_t *session)
{
    // Each growth adds two entries; for example, 4 entries become 6, and the new ones are
    // zero-filled by calloc.
    int old_size = session->seqs.size, size = old_size + 2;
    sequence_t *old = session->seqs.seq;
    /* a fresh block, so that pointers into the old one can be mapped over */
    auto *grown = static_cast<sequence_t *>(calloc((size_t)size, sizeof(sequence_t)));
    if (!grown) {
        error("%s: allocation of session->seqs.seq failed", "sequence_execute_document");
        return false;
    }
    // The old block is freed only after seq_cache_rebase. Rebase needs the old addresses still
    // valid to map pointers such as seqs.cur into the new block.
    if (old)
        memcpy(grown, old, sizeof(sequence_t) * (size_t)old_size);
    session->seqs.seq = grown;
    session->seqs.size = size;
    if (old)
        seq_cache_rebase(session, old, old_size);
    free(old);
    return true;
}

// Replaces the caller's start module with a copy of module. A null switch_start is ignored.
void hand_back(char **switch_start, const std::string &module)
{
    if (!switch_start)
        return;
    free(*switch_start);
    *switch_start = strdup(module.c_str());
}

// The target must contain exactly one colon. For example, "other.xml:setup" gives the file
// other.xml and the module setup, while "a:b:c" or a target without a colon fails the walk.
Switch switch_sequence(session_t *session, const std::string &target, int *transition, char **switch_start)
{
    print_log("sequence_execute_document: moving to the another sequence = %s", target.c_str());
    size_t colon = target.find(':');
    if (colon == std::string::npos || target.find(':', colon + 1) != std::string::npos) {
        error("sequence_execute_document: bad syntax of transition to another sequence");
        g_walk_failure = "the transition to another sequence " + target + " is not file:module";
        return Switch::Failed;
    }
    std::string file = target.substr(0, colon), module = target.substr(colon + 1);
    // A sequence that is already cached is reused without reading the store again.
    if (sequence_t *cached = get_sequence_by_filename(session, file.c_str())) {
        session->seqs.cur = cached;
        hand_back(switch_start, module);
        *transition = SEQ_TRANSITION_SEQUENCE;
        return Switch::Done;
    }
    char *content = nullptr;
    int length = 0;
    // A file missing from the store does not fail the walk; Continue lets the scan go on past this
    // element.
    if (store_file_get_content(&session->cab, kInternal, file.c_str(), &content, &length, nullptr) < 0) {
        error("sequence_execute: can't extract _internal_::%s", file.c_str());
        free(content);
        return Switch::Continue;
    }
    // The cache grows before parsing, so a parse failure can leave it larger without a new entry.
    if (session->seqs.num >= session->seqs.size && !grow_cache(session)) {
        free(content);
        g_walk_failure = "out of memory";
        return Switch::Failed;
    }
    xmlDocPtr doc = seq_parse(content, length, file.c_str());
    free(content);
    if (!doc) {
        error("sequence_execute_document: cannot load another sequence");
        return Switch::Continue;
    }
    // The new entry is zeroed and only doc and filename are set. seqs.num counts it only after the
    // document has parsed.
    sequence_t *entry = &session->seqs.seq[session->seqs.num];
    memset(entry, 0, sizeof *entry);
    entry->doc = doc;
    entry->filename = strdup(file.c_str());
    session->seqs.num++;
    session->seqs.cur = entry;
    hand_back(switch_start, module);
    *transition = SEQ_TRANSITION_SEQUENCE;
    return Switch::Done;
}

void free_node(seq_stack_t *node)
{
    if (node) {
        free(node->id);
        free(node);
    }
}

// Pops and frees every node; *top ends as nullptr.
void drop_stack(seq_stack_t **top)
{
    while (*top)
        free_node(pop(top));
}

/* The back stack after a `next` of action `current` (type dialog or not)
   chose the target `next_id`. */
void update_back_stack(session_t *session, seq_stack_t **top, bool is_dialog, const std::string &current,
                       const std::string &next_id)
{
    // Holds only when the dialog just shown set SAVE_IN_VISITED to yes (the default in
    // sequence_exec_dialog). The current dialog is pushed unless it is already on top. A dialog
    // that is on top and leads to itself is popped and not pushed again.
    if (is_dialog && property_equals(session, "SAVE_IN_VISITED", "yes")) {
        if (!*top) {
            print_log("sequence_execute_document: back stack empty, stored %s dialog", current.c_str());
            push(top, current.c_str());
            return;
        }
        seq_stack_t *t = pop(top);
        if (current == t->id) {
            print_log("sequence_execute_document: dialog already stored, %s and %s", t->id, current.c_str());
            if (next_id != current) {
                print_log("sequence_execute_document: but since next dialog %s not the same - store it",
                          next_id.c_str());
                push(top, current.c_str());
            }
        } else {
            // Example: with stack [A] and current B, the stack becomes A then B, so a later `back`
            // from B's successor returns to B.
            print_log("sequence_execute_document: dialogs are different, %s and %s", t->id, current.c_str());
            push(top, t->id);
            push(top, current.c_str());
        }
        free_node(t);
        return;
    }
    print_log("sequence_execute_document: next dialog is %s", next_id.c_str());
    // For any other action, or a dialog not saved, a top entry equal to the chosen target is
    // popped, because going there undoes that entry.
    if (!*top)
        return;
    seq_stack_t *t = pop(top);
    if (next_id != t->id) {
        print_log("sequence_execute_document: next and prev dialog different, %s and %s", next_id.c_str(), t->id);
        push(top, t->id);
    }
    free_node(t);
}

/* What running one action and choosing its transition left. */
struct Outcome {
    // chosen is set by the first `next` or `back` that applies. target holds an expanded call or a
    // popped id; it stays empty when the chosen `next` has no call.
    bool chosen = false;              /* a `next` or `back` applied */
    std::optional<std::string> target;
    bool previous = false;            /* `back` with an empty stack */
};

// One instance per sequence_execute_document call. The back stack is therefore private to that
// call and is freed by the destructor whichever way the walk returns.
class Walker {
  public:
    Walker(session_t *session, cab_t *cab, xmlNodePtr root, int *transition)
        : session_(session), cab_(cab), root_(root), transition_(transition)
    {
    }
    ~Walker() { drop_stack(&stack_); }

    /* -1 when the document cannot go on. */
    int run_action(xmlNodePtr action, Outcome *outcome);

    // in_sub is the sub attribute of the last chosen `next`. counter is the number of `next`
    // children examined in the last transition choice. The `_in_` exit reads both.
    std::string current_action;       /* id of the last action run */
    std::optional<std::string> in_sub;
    int counter = 0;
    long actions_run = 0;

  private:
    void choose_transition(xmlNodePtr action, bool is_dialog, Outcome *outcome);

    session_t *session_;
    cab_t *cab_;
    xmlNodePtr root_;
    int *transition_;
    seq_stack_t *stack_ = nullptr;
};

/* A damaged package runs nothing more: the action that met the damage
   ends as it can (an install loop records what it installed), then the
   walk stops. The damage was told where it was found. */
static bool stop_for_damage()
{
    // Once any damage has been seen, every later action check fails.
    if (!store_damage_seen())
        return false;
    g_walk_failure = "the package is damaged";
    return true;
}

int Walker::run_action(xmlNodePtr action, Outcome *outcome)
{
    /* no step after a loop that a signal stopped */
    startup_check_stop(session_);
    // Checked both before and after the action, so damage met inside it stops the walk before its
    // transition is followed.
    if (stop_for_damage())
        return -1;
    seq_attr type_attr(action, "type"), id(action, "id");
    // A missing type attribute means a plain action. Any type not listed below fails the walk;
    // dialog_gui receives an extra hint.
    std::string type = type_attr ? type_attr.get() : "action";
    print_log("Dumping environment\n");
    if (env_exists(session_, "__debug-wizard__"))
        dump_debug_info(session_, action);
    current_action = id ? id.get() : "";
    /* the same per-type logic as the exported sequence_exec_* functions,
       with the walker's own store */
    if (type == "action") {
        print_log("sequence_execute_document: call \"%s\" action", seq_nz(id.get()));
        // This path uses session->cab for the `set` functions, not the walker's cab_.
        sequence_exec_action(session_, action);
    } else if (type == "dialog") {
        sequence_exec_dialog(session_, root_, action);
    } else if (type == "plugin_c") {
        run_plugin(session_, cab_, action, 0);
    } else if (type == "plugin_bash") {
        run_plugin(session_, cab_, action, 1);
    } else if (type == "plugin_sh") {
        run_plugin(session_, cab_, action, 2);
    } else if (type == "built_in") {
        run_built_in(session_, cab_, action);
    } else {
        error("sequence_execute_document: Unknown type of the action - %s", type.c_str());
        g_walk_failure = "action " + current_action + " of " + document_name(action) + " has the unknown type " + type;
        if (type == "dialog_gui")
            g_walk_failure += " (a page of the graphical program; the console shows dialogs of type dialog)";
        return -1;
    }
    // A dialog's return value is ignored, so an unknown dialog still leaves its transitions to
    // choose from.
    choose_transition(action, type == "dialog", outcome);
    return stop_for_damage() ? -1 : 0;
}

void Walker::choose_transition(xmlNodePtr action, bool is_dialog, Outcome *outcome)
{
    counter = 0;
    // A value k in bits 8 to 15 of *transition makes the first k `next` children count as not
    // applying. The `_in_` exit stores counter there.
    int k_in = (*transition_ >> 8) & 0xff;
    // Children are checked in document order, and the first applying `next` or `back` wins. A
    // `back` placed earlier than a `next` therefore takes precedence.
    for (xmlNodePtr child = action->children; child; child = child->next) {
        if (seq_is_element(child, "next")) {
            // trust: not a file call: an attribute of the document
            seq_attr handle_attr(child, "handle"), condition(child, "condition"), remove(child, "remove_from_visited"),
                sub(child, "sub"), call(child, "call");
            bool applies = true;
            std::string handle;
            if (handle_attr) {
                handle = seq_expand(session_, handle_attr.get());
                char *current = env_get_string(session_, "HANDLE");
                // When handle is given, the `next` applies only if the expanded handle equals
                // HANDLE; an unset HANDLE compares as "".
                applies = handle == (current ? current : "");
                free(current);
            }
            if (applies && condition && cond_is_true(condition.get(), session_) != 1)
                applies = false;
            if (counter < k_in)
                applies = false;
            print_log("sequence_execute_document: detecting transition. Handle: %s, condition: %s, next_cur: %d, "
                      "next_shift: %d, act: %d",
                      !handle_attr ? "(null)" : env_name_is_hidden(handle_attr.get()) ? RASK_HIDDEN : handle.c_str(),
                      seq_nz(condition.get()), counter, k_in, applies ? 1 : 0);
            // Incremented for every `next` examined, applying or not. For example, choosing the
            // third `next` leaves counter at 3.
            counter++;
            if (!applies)
                continue;
            outcome->chosen = true;
            if (call)
                outcome->target = seq_expand(session_, call.get());
            if (sub)
                in_sub = std::string(sub.get());
            else
                in_sub.reset();
            *transition_ &= ~0xff00;
            update_back_stack(session_, &stack_, is_dialog, current_action, outcome->target.value_or(""));
            // Applied after update_back_stack, so it drops whatever is now on top, such as the
            // dialog just pushed.
            if (remove && stack_) {
                seq_stack_t *t = pop(&stack_);
                print_log("sequence_execute_document: remove %s dialog", t->id);
                free_node(t);
            }
            return;
        }
        if (seq_is_element(child, "back") && condition_holds(session_, child)) {
            print_log("sequence_execute_document: perform \"step_back\" action");
            outcome->chosen = true;
            // With an empty stack, `back` leaves this document for the previous module. Otherwise
            // the popped id becomes the target.
            if (!stack_) {
                outcome->previous = true;
                return;
            }
            seq_stack_t *t = pop(&stack_);
            outcome->target = std::string(t->id);
            print_log("sequence_execute_document: next name is %s", t->id);
            free_node(t);
            return;
        }
    }
}

bool is_special_target(const std::string &t)
{
    // These targets end the walk by setting a transition code instead of naming an action, so an
    // unmatched one is not an error.
    return t == "_finish_" || t == "_next_" || t == "_prev_" || t == "_in_" || t == "_out_";
}

void set_code(int *transition, int code)
{
    *transition = code;
}

} // namespace

// Stores a copy of text; a null text gives a node with a null id. Returns 1, or -1 on allocation
// failure with nothing changed.
int push(seq_stack_t **top, const char *text)
{
    auto *node = static_cast<seq_stack_t *>(malloc(sizeof(seq_stack_t)));
    char *copy = text ? strdup(text) : nullptr;
    if (!node || (text && !copy)) {
        free(node);
        free(copy);
        error("%s: allocation of n failed", "push");
        return -1;
    }
    node->id = copy;
    node->next = top ? *top : nullptr;
    if (top)
        *top = node;
    return 1;
}

// Detaches the top node and returns it. The caller owns the node and frees it with free_node. An
// empty stack returns nullptr.
seq_stack_t *pop(seq_stack_t **top)
{
    if (!top || !*top)
        return nullptr;
    seq_stack_t *node = *top;
    *top = node->next;
    node->next = nullptr;
    return node;
}

void print_seq_stack(seq_stack_t *top)
{
    print_log("print_seq_stack: the seq stack are:");
    for (seq_stack_t *n = top; n; n = n->next)
        print_log("%s", seq_nz(n->id));
}

// Linear search over the seqs.num filled entries; the first exact filename match wins.
sequence_t *get_sequence_by_filename(session_t *session, const char *filename)
{
    if (session && filename && session->seqs.seq) {
        for (int i = 0; i < session->seqs.num; ++i) {
            sequence_t *s = &session->seqs.seq[i];
            if (s->filename && strcmp(s->filename, filename) == 0) {
                print_log("get_sequence_by_filename: sequence %s found in cache", filename);
                return s;
            }
        }
    }
    print_log("get_sequence_by_filename: sequence %s NOT found in cache", seq_nz(filename));
    return nullptr;
}

int sequence_exec_action(session_t *session, xmlNodePtr action)
{
    if (!session || !action) {
        error("sequence_exec_action: parameters are NULL");
        return -1;
    }
    // The program's own store is used here even while a layer runs.
    run_sets(session, &session->cab, action);
    return 0;
}

int sequence_exec_dialog(session_t *session, xmlNodePtr root, xmlNodePtr action)
{
    if (!session || !action) {
        error("sequence_exec_dialog: parameters are NULL");
        return -1;
    }
    seq_attr call(action, "call");
    print_log("sequence_execute_document: call \"%s\" dialog", seq_nz(call.get()));
    xmlNodePtr dialog = find_dialog(root, call.get());
    if (!dialog) {
        error("sequence_exec_dialog: Unknown dialog \"%s\"", seq_nz(call.get()));
        /* the action's transitions still run: the user is told what was not shown */
        seq_attr id(action, "id");
        seq_tell_mistake(std::string("Warning: ") + document_name(action) + ", step " + current_step(session) +
                         ": action " + seq_nz(id.get()) + " calls the dialog " + seq_nz(call.get()) +
                         ", which no console interface of the document defines; nothing is shown");
        // Returns before setting SAVE_IN_VISITED and before the `set` children run, so
        // update_back_stack sees the previous dialog's setting.
        return -1;
    }
    seq_attr save(dialog, "save_in_visited");
    const char *save_value = save ? save.get() : "yes";
    print_log("sequence_exec_dialog: show \"%s\" dialog", call.get());
    print_log("sequence_exec_dialog: save_in_visited is %s ", save_value);
    // Set before the dialog is shown; update_back_stack reads SAVE_IN_VISITED after this action.
    env_set_string(session, "SAVE_IN_VISITED", save_value);
    env_set_string(session, "CURRENT_DIALOG", call.get());
    show_dialog(session, dialog);
    run_sets(session, &session->cab, action);
    return 0;
}

int sequence_exec_plugin_c_action(session_t *session, cab_t *cab, xmlNodePtr action)
{
    if (!session || !action) {
        error("sequence_exec_plugin_c_action: parameters are NULL");
        return -1;
    }
    // A null cab falls back to the store in scope, that is, the layer's or the program's.
    return run_plugin(session, cab ? cab : store_in_scope(session), action, 0);
}

int sequence_exec_plugin_bash_action(session_t *session, cab_t *cab, xmlNodePtr action)
{
    if (!session || !action) {
        error("sequence_exec_plugin_bash_action: parameters are NULL");
        return -1;
    }
    return run_plugin(session, cab ? cab : store_in_scope(session), action, 1);
}

int sequence_exec_built_in_action(session_t *session, xmlNodePtr action)
{
    if (!session || !action) {
        error("sequence_exec_built_in_action: parameters are NULL");
        return -1;
    }
    /* the store the walker would give it: the running layer's or the program's */
    return run_built_in(session, store_in_scope(session), action);
}

int sequence_execute_document(session_t *session, cab_t *cab, xmlNodePtr root, const char *behavior,
                              char **start_action, int *transition, char **pending_sub, char **switch_start)
{
    if (!session) {
        error("sequence_execute_document: session is NULL");
        return -1;
    }
    // Mode 0 is install. Together with silent, it chooses the word a behaviour's sequence
    // attribute must contain; for example, a silent install needs silent_inst.
    int mode = get_rask_mode(session);
    bool silent = env_exists(session, "silent") != 0;
    print_log("sequence_execute_document: started");
    g_walk_failure.clear();
    // Both are required even though a null root returns before using them.
    if (!transition || !pending_sub) {
        error("sequence_execute_document: not initialized");
        return -1;
    }
    if (!root) {
        print_log("sequence_execute_document: Nothing to process, exiting");
        set_code(transition, SEQ_TRANSITION_NEXT);
        return 0;
    }
    // A null cab means the program's store for plug-ins and `set` functions.
    if (!cab)
        cab = &session->cab;
    const char *start = start_action ? *start_action : nullptr;
    print_log("sequence_execute_document: root: %s, section: %s, start: %s, sub: %s",
              reinterpret_cast<const char *>(root->name), seq_nz(behavior), seq_nz(start), seq_nz(*pending_sub));
    const char *word = mode == 0 ? (silent ? "silent_inst" : "cli_inst") : (silent ? "silent_uninst" : "cli_uninst");

    std::optional<std::string> target;
    if (start)
        target = std::string(start);
    /* whether an action of the current target's id was met: a target that
       names no action of the document is an error, not the end of a walk */
    bool target_met = false;
    Walker walker(session, cab, root, transition);

    for (xmlNodePtr beh = root->children; beh; beh = beh->next) {
        if (!seq_is_element(beh, "behavior"))
            continue;
        if (behavior) {
            seq_attr id(beh, "id"), names(beh, "sequence");
            print_log("sequence_execute_document(): sect id = %s", seq_nz(id.get()));
            print_log("sequence_execute_document(): section id = %s", behavior);
            print_log("sequence_execute_document(): seqnames = %s", seq_nz(names.get()));
            // The sequence attribute is matched by substring, so "cli_inst;silent_inst" qualifies
            // for both console install words.
            if (!id.equals(behavior) || !names || !strstr(names.get(), word))
                continue;
            print_log("sequence_execute_document: install: %d, silent: %d, sequence names: %s", mode == 0 ? 1 : 0,
                      silent ? 1 : 0, names.get());
        }
        if (!condition_holds(session, beh))
            continue;
        // A matching behaviour restarts from its action attribute, replacing start_action; without
        // one, the walk ends here with 0.
        if (behavior) {
            seq_attr first(beh, "action");
            if (first)
                target = std::string(first.get());
            else
                target.reset();
            target_met = false;
        }
        // With no start and no behaviour filter, the walk ends at the first behaviour whose
        // condition holds.
        if (!target)
            return 0;

        xmlNodePtr child = beh->children;
        while (child) {
            if (child->type != XML_ELEMENT_NODE) {
                child = child->next;
                continue;
            }
            const std::string &t = *target;
            // Special targets are checked at each element child. They therefore take effect before
            // any action is looked up, as soon as the behaviour has an element child.
            if (t == "_finish_") {
                seq_follow_to_end(session);
                set_code(transition, SEQ_TRANSITION_FINISH);
                print_log("moving to last module");
                return 0;
            }
            if (t == "_next_") {
                set_code(transition, SEQ_TRANSITION_NEXT);
                print_log("moving to next module");
                return 0;
            }
            if (t == "_prev_") {
                set_code(transition, SEQ_TRANSITION_PREV);
                print_log("moving to previous module");
                return 0;
            }
            if (t == "_in_") {
                // Example: counter 2 gives (2 << 8) + SEQ_TRANSITION_IN. pending_sub and
                // start_action keep the sub-module and this action, so the walk can return here
                // and skip the `next` children already taken.
                int code = ((walker.counter & 0xff) << 8) + SEQ_TRANSITION_IN;
                set_code(transition, code);
                print_log("moving into submodule %s from action %s. Result is %d",
                          walker.in_sub ? walker.in_sub->c_str() : "(null)", walker.current_action.c_str(), code);
                free(*pending_sub);
                *pending_sub = walker.in_sub ? strdup(walker.in_sub->c_str()) : nullptr;
                if (start_action) {
                    free(*start_action);
                    *start_action = strdup(walker.current_action.c_str());
                }
                return 0;
            }
            if (t == "_out_") {
                set_code(transition, SEQ_TRANSITION_OUT);
                print_log("moving out of submodule");
                return 0;
            }
            // Any other target containing a colon names another sequence. A target that could not
            // be loaded keeps the scan going over the following children.
            if (t.find(':') != std::string::npos) {
                Switch s = switch_sequence(session, t, transition, switch_start);
                if (s == Switch::Failed)
                    return -1;
                if (s == Switch::Done)
                    return 0;
                child = child->next;
                continue;
            }
            seq_attr id(child, "id");
            // Only `action` elements with the target id run; the first one in document order is
            // used.
            if (!seq_is_element(child, "action") || !id.equals(t.c_str())) {
                child = child->next;
                continue;
            }
            target_met = true;
            // The counter grows only when a limit is set, and it counts every action run in this
            // call.
            if (seq_walk_action_limit > 0 && ++walker.actions_run > seq_walk_action_limit) {
                error("sequence_execute_document: too many actions");
                g_walk_failure = "too many actions";
                return -1;
            }
            Outcome outcome;
            if (walker.run_action(child, &outcome) != 0)
                return -1;
            if (outcome.previous) {
                set_code(transition, SEQ_TRANSITION_PREV);
                print_log("moving to previous module");
                return 0;
            }
            // With no applying transition, the target is unchanged, so the scan moves past this
            // action. Finding no other action of that id ends the behaviour without error, because
            // target_met is set.
            if (!outcome.chosen) {
                child = child->next;
                continue;
            }
            // A chosen `next` without a call ends the walk with 0. *transition is left as given,
            // apart from the skip bits.
            if (!outcome.target)
                return 0;
            target = outcome.target;
            target_met = false;
            // The scan restarts from the first child, so a target placed before the current action
            // is still found.
            child = beh->children;
        }
    }
    // A target reached but never matched by an action fails the walk, unless it is one of the
    // special targets.
    if (target && !target_met && !is_special_target(*target)) {
        error("sequence_execute_document: there is no action %s to run", target->c_str());
        g_walk_failure = "there is no action " + *target + " to run in " + document_name(root);
        return -1;
    }
    print_log("sequence_execute_document: finished");
    return 0;
}
