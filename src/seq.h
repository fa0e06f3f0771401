#ifndef RASK_SRC_SEQ_H
#define RASK_SRC_SEQ_H
#include "rask/seq.h"
#include "rask.h"

#ifdef __cplusplus
#include <libxml/tree.h>
#include <string.h>

#include <memory>
#include <string>

struct pattern_regex;

/* An attribute of an element as a borrowed text, null when absent. */
class seq_attr {
  public:
    seq_attr(xmlNodePtr node, const char *name)
        : value_(node ? xmlGetProp(node, reinterpret_cast<const xmlChar *>(name)) : nullptr)
    {
    }
    ~seq_attr()
    {
        if (value_)
            xmlFree(value_);
    }
    seq_attr(const seq_attr &) = delete;
    seq_attr &operator=(const seq_attr &) = delete;
    const char *get() const { return reinterpret_cast<const char *>(value_); }
    explicit operator bool() const { return value_ != nullptr; }
    bool equals(const char *text) const { return value_ && text && strcmp(get(), text) == 0; }
    /* A heap copy for records that outlive the document walk (null stays null). */
    char *dup() const { return value_ ? strdup(get()) : nullptr; }

  private:
    xmlChar *value_;
};

/* True when node is an element with exactly this name. */
inline bool seq_is_element(xmlNodePtr node, const char *name)
{
    return node && node->type == XML_ELEMENT_NODE && node->name &&
           strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

/* The attribute's text into *out (when given); false when it is absent. */
inline bool seq_attr_text(xmlNodePtr node, const char *name, std::string *out)
{
    seq_attr value(node, name);
    if (value && out)
        *out = value.get();
    return static_cast<bool>(value);
}

/* The attribute's text, or fallback when it is absent. */
inline std::string seq_attr_or(xmlNodePtr node, const char *name, const char *fallback)
{
    seq_attr value(node, name);
    return value ? std::string(value.get()) : std::string(fallback);
}

/* The text for a log line: "(null)" in place of a missing text. */
inline const char *seq_nz(const char *text)
{
    return text ? text : "(null)";
}

/* The expansion of a text against the properties ("" when it fails). */
std::string seq_expand(session_t *session, const char *text);
inline std::string seq_expand(session_t *session, const std::string &text)
{
    return seq_expand(session, text.c_str());
}

/* A step's `set`: the property gets the value expanded, but for a command
   text (SU_COMMAND), which keeps its ${NAME} references for the quoting
   that places each value when the command runs. The text stored. */
std::string seq_set_property(session_t *session, const char *property, const char *value);

/* Ends the wizard on an engine error: RASK_EXIT_CODE becomes "2" unless it
   already holds a worse one (startup_raise_status), the line goes to the log, and the first
   such line of the run is also printed on standard error. The line's
   reason (without "Error: " and the log clause) goes to
   INSTALLATION_ERROR_DESCRIPTION for the finish page, unless an earlier
   line gave one; seq_warn_run and seq_cancel_run do the same. */
void seq_fail_run(session_t *session, const std::string &line);

/* A package mistake the run passes over but the user must hear of: line
   goes to the log as a warning and, the first time, to standard error. The
   exit status is left alone. */
void seq_tell_mistake(const std::string &line);

/* The line of seq_tell_mistake for a step passed over because the package
   lacks its module document. */
std::string seq_missing_document(const char *step, const char *file, const char *component);

/* What a refused validation pattern is, for the line of seq_tell_mistake
   that both programs write: the field (the property it keeps, or another
   name for it), the pattern and why the pattern helper refuses it. */
std::string seq_refused_pattern(const std::string &field, const std::string &pattern, const std::string &why);

/* A field's validation pattern as both programs read it: its references
   (${NAME}) expanded first, then compiled by the pattern helper. Null when
   the helper refuses the expanded text; *refusal is then the line that
   stops the run (from "the field ..." to "must be mended"). *expanded, when
   given, is the text that was compiled. */
std::shared_ptr<const pattern_regex> seq_field_pattern(session_t *session, const char *pattern,
                                                       const std::string &field, std::string *refusal,
                                                       std::string *expanded = nullptr);

/* Whether a path validation takes the answer: its check names what it
   takes ("dir" an existing folder, "file" an existing file, "empty"). On
   the console (page false) "empty" takes any answer, as the dialog's rule
   has it; on a graphical page it takes an empty field, and a folder or
   file must also be readable. The console dialogs, the pages' fields and
   the silent answers all ask this one function. */
bool seq_path_takes(const char *check, const std::string &answer, bool page);

/* What such a check takes, in words: "an existing folder", "an existing
   file or folder", "any path" ...; "" when it names nothing it checks. */
std::string seq_path_takes_words(const char *check, bool page);

/* What a pattern takes, in words, given its expanded text. */
std::string seq_pattern_takes_words(const std::string &expanded);

/* Tells (seq_tell_mistake) what the console dialogs of a module or layer
   document hold that the walk would pass over in silence: a dialog asks
   one question, so of several inputs only the last is asked. */
void seq_tell_dialog_mistakes(xmlDocPtr doc, const char *file);

/* Whether the run has a temporary folder (TEMP_FOLDER with a value); when
   not, the run fails (seq_fail_run) with the line that asks for one. Both
   programs refuse to start a wizard without it. */
bool seq_temp_folder_given(session_t *session);

/* A warning the user must read: RASK_EXIT_CODE becomes "3" unless it
   already holds a worse one, and the line goes to the log and to
   standard error (also after an earlier line there); the end of the run
   adds no line of its own. */
void seq_warn_run(session_t *session, const std::string &line);

/* The user stopped the run once it had started its work (a confirmed close
   of the window): RASK_EXIT_CODE becomes RASK_EXIT_CODE_STOPPED whatever it
   held, as a signal's stop does, and the line ("Stopped: ...") goes to the
   log and to standard error (also after an earlier line there); the end of
   the run adds no line of its own. */
void seq_cancel_run(session_t *session, const std::string &line);

/* A line that tells a stop of the run, with what the run did before that
   a stop does not undo: the conflicting software it removed (named in
   RASK_COEX_REMOVED as each goes). Every line of a stop passes through it. */
std::string seq_stop_line(session_t *session, const std::string &line);

/* The user stopped the run before it changed anything (Cancel confirmed,
   a question answered no): RASK_EXIT_CODE becomes RASK_EXIT_CODE_STOPPED,
   INSTALLATION_ERROR_DESCRIPTION the reason, and "Stopped: <reason>" goes
   to the log and standard error. */
void seq_stop_run(session_t *session, const std::string &reason);

/* At the end of a run that ends with status 2 or 3 and has not said why on
   standard error yet (a wizard that set RASK_EXIT_CODE itself): one line,
   INSTALLATION_ERROR_DESCRIPTION when the wizard gave one, and the log. A
   run that the wizard stopped (RASK_EXIT_CODE_STOPPED) with a reason in
   INSTALLATION_ERROR_DESCRIPTION gets "Stopped: <reason>". */
void seq_tell_failed_end(session_t *session, int status);

/* An action's own words for why its work failed, for the line told when
   the sequence follows that failure to the end of the run. */
void seq_note_failure(const std::string &why);

/* The same words for an action the engine could not complete (a library
   that cannot be loaded, a function not in it, a shell function whose
   shell ended before it returned, a script not in the package): such a
   failure is kept to the end of the run, whatever steps follow, unless
   the sequence reads that action's EXIT_CODE before its next action.
   Empty words keep those noted already. */
void seq_note_incomplete(const std::string &why);

/* The lines told on standard error so far (errors, warnings, stops). */
size_t seq_told_lines();

/* One action of the wizard that ran, in either program, as the author
   wrote it: its type ("built_in", "plugin_sh", "plugin_bash", "plugin_c"),
   func, file, component and id attributes, its result, and the count of
   lines told (seq_told_lines) before it ran. */
struct seq_action_done {
    session_t *session;
    const char *type;
    const char *func;
    const char *file;
    const char *component;
    const char *id;
    int result;
    size_t told_before;
};

/* Every action of every type passes here after it ran: a failure that
   told no line since told_before is the run's pending failure, in the
   author's words (its seq_note_failure words, else the function, the
   script or library and the status): a work built-in (actions_is_work)
   or any plug-in whose result is not 0, a built-in that does not exist.
   Any other action clears it, as the sequence went on from it; but an
   action the engine could not complete (seq_note_incomplete, a built-in
   that does not exist) whose EXIT_CODE no condition read before the next
   action ran stays the run's failure to its end. */
void seq_action_ran(const seq_action_done &done);

/* The sequence goes to the end of the run (_finish_, or the run ends):
   a pending failure becomes an error (status at least 2, its line on
   standard error unless an error was told already), unless the user
   stopped the run or the wizard set the error and its reason itself. */
void seq_follow_to_end(session_t *session);

/* Why the last call of sequence_execute_document failed, in words for the
   user; empty when it did not say. */
const std::string &seq_walk_failure();

/* "line L, column C: reason" of the last document seq_parse refused on
   this thread, as the XML reader reports it. */
const std::string &seq_parse_error();

/* The debug-wizard report of one action (the four texts, then the property
   dump, secrets masked) sent to the listener at tmp_dir/socket when it runs
   as this user or root; gives up after five seconds. Both engines use it. */
void seq_debug_send(session_t *session, const char *sequence, const char *step, const char *anchor,
                    const char *action);

/* Extracts a layer package's files into TEMP_FOLDER/<id>: the id must be a
   plain folder name, the folder the run's own, every entry name must stay
   below it, the architecture components are filtered, and a regular file of
   this user already there is kept. 0 on success, -1 when the layer is
   refused, -2 when an entry's path did not fit: that entry is skipped and
   the others are extracted (each logged). */
int seq_layer_extract(session_t *session, cab_t *cab, const char *id);

/* Opens the layer file at path into cab, for both programs: a run as root
   refuses a layer it may not trust (-1, *line the one error line's text,
   the run failed with it), a layer that cannot be read is left out (1,
   *line says why), else 0 with its store header read. */
int seq_layer_open(session_t *session, const std::string &path, cab_t *cab, std::string *line);

/* Tells (seq_tell_mistake), for both programs, each behaviour of a layer
   that runs in this wizard (runs_here, given its sequence attribute) and
   whose id names no anchor there: no step of the sequence (a module id at
   any depth) and no sub that a next of its steps' documents or of the
   layer names. Such a behaviour never runs, and its page and its entry in
   the step list would vanish in silence. */
void seq_layer_tell_unanchored(session_t *session, xmlNodePtr sequence_root, xmlNodePtr layer_root,
                               const char *layer_id, bool (*runs_here)(const char *names, const void *context),
                               const void *context);

/* Bound on the actions that one walker call runs, and on the steps that one
   run of a sequence takes (0: none). Documents and sequences may loop on
   purpose (a dialog asking again, a step sending the user back), so only
   the fuzz harness sets it. */
extern long seq_walk_action_limit;

/* The language whose strings a layer takes (with ADDITIONAL_LOCALES
   listing it): the environment's LANG, else LC_CTYPE, else none (""). The
   option --LANG sets LANG in the environment for the run in both programs. */
std::string seq_layer_language();

extern "C" {
#endif

/* Parses a sequence, module or layer document held in memory (null on a
   malformed one); name is used in messages. */
struct _xmlDoc *seq_parse(const char *content, int length, const char *name);

/* Loads the layers of a sequence (the first half of a build). */
int seq_layers_load(session_t *session, sequence_t *sequence);

/* Runs every layer for an anchor; is_in tells an "_in_" anchor from a
   "_next_" one. Returns the layers' last result (a transition value) or -1
   when the step loop must stop at once. */
int seq_layers_run(session_t *session, layer_t *layers, int nlayers, const char *anchor, int is_in,
                   char **pending_sub, char **switch_start, int *transition, const char *base_dir,
                   const char *install_dir);

/* Releases one layer's document, property list and store. */
void seq_layer_release(layer_t *layer);

/* Repoints everything that points into the sequence cache after the cache
   array of old_size entries moved away from old_base. */
void seq_cache_rebase(session_t *session, sequence_t *old_base, int old_size);

/* The step list the step loop runs now; seqs.live_steps points at it. */
typedef struct seq_live_list_s {
    step_t *steps;
    int nsteps;
} seq_live_list_t;

/* Frees every cached sequence and the cache itself. */
void seq_cache_free(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
