/* Choosing the sequence, building its step list and the step loop. */
#include "seq.h"
#include "pattern.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "condition.h"
#include "env.h"
#include "layer.h"
#include "actions.h"
#include "log.h"
#include "utils.h"
#include "rask.h"
#include "rask/startup.h"
#include "startup.h"
#include "store.h"

namespace {

// Component name under which init_sequence looks for and reads sequence.ini in the package store.
const char kInternal[] = "_internal_";

/* sequence_execute_container; why receives the line for the user. */
int build_container(session_t *session, sequence_t *sequence, std::string *why);

/* Step and layer arrays of an earlier build of a sequence: merged step
   lists may still point at their records, so they live until the run ends. */
struct RetiredBuilds {
    // Each pair is an earlier step array and its count; seq_cache_free frees them, and
    // seq_cache_rebase repoints the sequence back pointers inside them.
    std::vector<std::pair<step_t *, int>> steps;
    // Each pair is an earlier layer array and its count, freed with free_layers only in
    // seq_cache_free.
    std::vector<std::pair<layer_t *, int>> layers;
};

// Creates the record on first use and keeps it in the untyped s->retired slot, so each sequence
// has at most one; seq_cache_free deletes it.
RetiredBuilds *retired_of(sequence_t *s)
{
    if (!s->retired)
        s->retired = new RetiredBuilds;
    return static_cast<RetiredBuilds *>(s->retired);
}

// A null array is accepted: the loop guard skips the members and free(nullptr) does nothing. Each
// step owns its document, its sub array and the sub records' documents and strings, so they are
// released here with the array itself.
void free_steps(step_t *steps, int n)
{
    for (int i = 0; steps && i < n; ++i) {
        step_t &st = steps[i];
        if (st.doc)
            xmlFreeDoc(st.doc);
        for (int j = 0; j < st.nsubs; ++j) {
            if (st.sub[j].doc)
                xmlFreeDoc(st.sub[j].doc);
            free(st.sub[j].id);
            free(st.sub[j].action);
        }
        free(st.sub);
        free(st.id);
        free(st.action);
        free(st.condition);
        free(st.name);
    }
    free(steps);
}

/* Frees a step record that never reached the step array. */
void discard_step(step_t &step)
{
    // free_steps frees the array it is given, so the record is first copied onto the heap; the
    // copy takes over the step's pointers, and the caller must not free them again.
    auto *one = static_cast<step_t *>(malloc(sizeof(step_t)));
    if (!one)
        return;
    *one = step;
    free_steps(one, 1);
}

// Releases each layer through seq_layer_release before the array; like free_steps it accepts a
// null array.
void free_layers(layer_t *layers, int n)
{
    for (int i = 0; layers && i < n; ++i)
        seq_layer_release(&layers[i]);
    free(layers);
}

// Counts, sizes and the cur_step/cur_sub cursors are reset with the arrays, so a later build
// starts from an empty sequence. The retired builds are not touched here.
void free_build(sequence_t *s)
{
    free_steps(s->seq_steps, s->nsteps);
    free_layers(s->seq_layers, s->nlayers);
    s->seq_steps = nullptr;
    s->seq_layers = nullptr;
    s->nsteps = s->nlayers = s->steps_size = s->layers_size = 0;
    s->cur_step = nullptr;
    s->cur_sub = nullptr;
}

/* The module document file of component; null when the package lacks it
   or it is not well formed (then *malformed names it, when still empty). */
xmlDocPtr read_document(session_t *session, const char *component, const char *file, const char *step,
                        std::string *malformed)
{
    // content stays null when nothing was extracted, so the free on the failure path is harmless.
    char *content = nullptr;
    int length = 0;
    // When the file or component name is absent the store is not asked, and -2 stands for a module
    // that names no document.
    int found = file && component ? store_file_get_content(&session->cab, component, file, &content, &length, nullptr)
                                  : -2;
    // With no file name nothing is told. A -2 with a file name gives the missing-document warning.
    // Any other store failure is told unless store_damage_seen reports that the damage was already
    // told.
    if (found < 0) {
        print_log("sequence_execute_container: can't extract %s::%s", seq_nz(component), seq_nz(file));
        free(content);
        /* the step is passed over; a module that names no document means
           it. A damaged one was told as it was found. */
        if (file && found == -2)
            seq_tell_mistake(seq_missing_document(step, file, component));
        else if (file && !store_damage_seen())
            seq_tell_mistake(std::string("Warning: step ") + seq_nz(step) + " is passed over: its module document " +
                             file + " of component " + seq_nz(component) + " cannot be read");
        return nullptr;
    }
    // The parsed document belongs to the caller's step or sub record and is freed with it in
    // free_steps.
    xmlDocPtr doc = seq_parse(content, length, file);
    free(content);
    if (!doc) {
        error("sequence_execute_container: %s::%s is not a well-formed document", component, file);
        // Only the first malformed document of a module and its subs is kept; build_container then
        // stops the whole build with that text.
        if (malformed->empty())
            *malformed = std::string(file) + " of component " + component + " is not a well-formed document (" +
                         seq_parse_error() + ")";
    } else {
        // Only well-formed documents are checked for dialogs with several inputs.
        seq_tell_dialog_mistakes(doc, file);
    }
    return doc;
}

// A step with no condition always holds. Otherwise only a cond_is_true result of exactly 1 counts,
// so an evaluation error counts as false.
bool holds(session_t *session, const char *condition)
{
    return !condition || cond_is_true(condition, session) == 1;
}

/* The first failure of the run is the one the user needs; later ones
   follow from it and stay in the log. */
bool g_failure_told = false;
/* an error line was told (a warning or a stop told before it is not one) */
bool g_error_told = false;
/* lines told on standard error so far */
std::atomic<size_t> g_told_lines{0};

// Sixteen bytes hold any 32-bit int with its sign; the longest, -2147483648, takes 11 characters
// plus the terminator.
void set_int(session_t *session, const char *name, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    env_set_string(session, name, text);
}

// Returns false when the file cannot be opened or a read error occurs. *empty is set only after a
// successful open, so callers must check the result before *empty.
bool read_disk_file(const std::string &path, std::string *out, bool *empty)
{
    // trust: the sequence file, checked by load_line before it is read
    FILE *f = fopen(path.c_str(), "rbe");
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    // Reads in 64 KiB chunks until fread returns 0, at end of file or on error; ferror then tells
    // the two apart.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out->append(buffer, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    *empty = out->empty();
    return !failed;
}

/* Loads the document of one sequence.ini line into cache entry 0:
   1 loaded, 0 take the next line, -1 give up. */
int load_line(session_t *session, const std::string &component, const std::string &file)
{
    // A store read failure or a malformed document gives 0, so init_sequence tries the next line.
    // A disk problem (no ENGINE_DIR, a file not owned by root, unreadable or empty) gives -1 and
    // ends the parse.
    std::string content;
    if (!component.empty()) {
        print_log("init_sequence: Looks like we should read %s::%s sequence file", component.c_str(), file.c_str());
        char *data = nullptr;
        int length = 0;
        if (store_file_get_content(&session->cab, component.c_str(), file.c_str(), &data, &length, nullptr) < 0) {
            error("init_sequence: can't extract %s::%s", component.c_str(), file.c_str());
            free(data);
            return 0;
        }
        content.assign(data, (size_t)length);
        free(data);
    } else {
        print_log("init_sequence: Looks like we should read %s sequence file", file.c_str());
        // A relative name is taken below ENGINE_DIR: "seq.xml" with ENGINE_DIR "/opt/e" becomes
        // "/opt/e/seq.xml". An absolute name is used as given.
        std::string path = file;
        if (file.empty() || file[0] != '/') {
            char *engine_dir = env_get_string(session, "ENGINE_DIR");
            if (!engine_dir) {
                print_log("sequence_init: can not read ENGINE_DIR property");
                return -1;
            }
            path = std::string(engine_dir) + "/" + file;
            free(engine_dir);
        }
        bool empty = false;
        /* a sequence names what runs: root's own only */
        std::string untrusted = utils_untrusted_by_root("the sequence file", path);
        if (!untrusted.empty()) {
            seq_fail_run(session, "Error: " + untrusted);
            return -1;
        }
        if (!read_disk_file(path, &content, &empty)) {
            error("sequence_init: can not open file %s", path.c_str());
            return -1;
        }
        if (empty) {
            error("sequence_init: can not read content of the %s", path.c_str());
            return -1;
        }
    }
    xmlDocPtr doc = seq_parse(content.data(), (int)content.size(), file.c_str());
    if (!doc) {
        error("init_sequence: can't load the sequence data: %s is not a well-formed document (%s)", file.c_str(),
              seq_parse_error().c_str());
        return 0;
    }
    // The loaded sequence always goes into entry 0, and num becomes 1; sequence_execute checks
    // exactly this entry's document.
    sequence_t *entry = &session->seqs.seq[0];
    entry->doc = doc;
    // filename keeps the name as written in sequence.ini, not the joined disk path; seq_cache_free
    // frees it.
    entry->filename = strdup(file.c_str());
    session->seqs.num = 1;
    return 1;
}

/* The base folder of layer runs: RASK_INSTALL_DIR cut at the suite's
   subfolder; null without RASK_INSTALL_DIR. */
char *layer_base_dir(session_t *session)
{
    // The caller owns the result. With RASK_INSTALL_DIR "/opt/rask/core/x" and the subfolder
    // "core", strstr finds the first "core" and the string is cut to "/opt/rask/". The first
    // occurrence anywhere in the path is used.
    char *install_dir = env_get_string(session, "RASK_INSTALL_DIR");
    if (!install_dir)
        return nullptr;
    // An unset or empty RASK_INSTALL_SUBDIR falls back to rask_core_subdir. When neither gives a
    // name, the install directory is returned whole.
    char *sub = env_get_string(session, "RASK_INSTALL_SUBDIR");
    if (!sub || !*sub) {
        free(sub);
        sub = rask_core_subdir(session);
    }
    if (sub && *sub) {
        char *at = strstr(install_dir, sub);
        if (at)
            *at = '\0';
    }
    free(sub);
    return install_dir;
}

/* The state of one run of the step loop. */
class StepLoop {
  public:
    // The loop borrows the session; run() registers live_ in session->seqs.live_steps, and the
    // destructor unregisters it.
    explicit StepLoop(session_t *session) : s_(session) {}
    // Runs before seq_cache_free in sequence_execute, so the merged list is freed while the arrays
    // its records came from still exist.
    ~StepLoop();
    // Returns -1 only when next() or anchor() cannot go on, and 0 otherwise, even after a stop
    // that was told.
    int run();

  private:
    // Always read from the session, because seq_cache_rebase repoints seqs.cur when the sequence
    // array moves.
    sequence_t *current() { return s_->seqs.cur; }
    // The index of the current sequence in the cache array, compared with built_last_ to avoid
    // building a sequence twice.
    int current_index() { return (int)(s_->seqs.cur - s_->seqs.seq); }
    bool build(sequence_t *seq, std::string *why = nullptr);
    void use_layers(sequence_t *seq);
    void finish();
    void previous();
    /* false when the loop must return -1 at once */
    bool next();
    bool anchor();
    void switch_sequence();
    void set_step_properties();
    bool rebuild_titles();
    void stop_with_error(const std::string &line);
    std::string step_name() const;

    session_t *s_;
    // The step list being walked. It first borrows the first sequence's seq_steps; after a switch
    // it is a merged copy that the loop owns.
    seq_live_list_t live_{nullptr, 0};
    bool owned_ = false;              /* live_.steps is a merged list of the loop's own */
    // The layers of the sequence whose steps run now; use_layers swaps them on a switch.
    layer_t *layers_ = nullptr;
    int nlayers_ = 0;
    // Position in live_.steps. finish() leaves it on the last step, so step_name still names a
    // real one.
    int index_ = 0;
    // The number shown as CURRENT_STEP; only named steps count, so it matches the numbers in the
    // titles.
    int visible_ = 0;
    std::string titles_;
    // The number of titles in titles_, published as TOTAL_STEPS.
    int titles_count_ = 0;
    long list_generation_ = 0;              /* counts the changes of the step list */
    long titles_list_ = -1;                 /* the list the titles were made from */
    // Which steps were shown when titles_ was made; a change of any condition forces the text to
    // be made again.
    std::vector<bool> titles_shown_;
    std::string titles_word_;
    /* why next() could not go on, when the walk itself can tell */
    std::string next_why_;
    // The action at which the next document run begins. It is heap owned, and
    // sequence_execute_document may change it through its pointer.
    char *start_ = nullptr;
    // The low byte holds the transition code that the document or a layer asked for; the bits
    // above it are kept across a layer excursion as saved_skip_.
    int transition_ = 0;
    // The id of a sub of the current step to run next instead of the step's own document; it is
    // set by the document run or the layers.
    char *pending_ = nullptr;
    // The start action and high transition bits saved by anchor(), restored when the walk returns
    // with SEQ_TRANSITION_OUT.
    char *saved_start_ = nullptr;
    int saved_skip_ = 0;
    // The module id where a SEQ_TRANSITION_SEQUENCE switch continues in the new current sequence.
    char *switch_start_ = nullptr;
    // The index of the sequence built last; it starts at -1 so the first switch always builds.
    int built_last_ = -1;
    // 0 while the walk runs, 1 after a normal end, -1 after a stop.
    int end_ = 0;
    bool failed_ = false;
    // Both directories are fetched again after every document run, so layer calls see properties
    // that the step changed.
    char *base_dir_ = nullptr;
    char *install_dir_ = nullptr;
};

// live_.steps is freed only when it is a merged list. A borrowed list is the sequence's own array,
// which seq_cache_free frees. Clearing live_steps keeps seq_cache_rebase away from a list that no
// longer exists.
StepLoop::~StepLoop()
{
    free(start_);
    free(pending_);
    free(saved_start_);
    free(switch_start_);
    free(base_dir_);
    free(install_dir_);
    if (owned_)
        free(live_.steps);
    s_->seqs.live_steps = nullptr;
}

std::string StepLoop::step_name() const
{
    // The bound check covers an empty list and an index past the end, where "(unnamed)" is given
    // instead.
    return index_ < live_.nsteps && live_.steps[index_].id ? live_.steps[index_].id : "(unnamed)";
}

bool StepLoop::build(sequence_t *seq, std::string *why)
{
    // Recorded before the build, so a failed build also counts as the last one and is not tried
    // again by a switch to the same sequence.
    built_last_ = (int)(seq - s_->seqs.seq);
    if (build_container(s_, seq, why) != 0) {
        /* the step list counts as empty: nothing more runs from it */
        seq->nsteps = 0;
        return false;
    }
    return true;
}

void StepLoop::use_layers(sequence_t *seq)
{
    layers_ = seq->seq_layers;
    nlayers_ = seq->nlayers;
}

void StepLoop::stop_with_error(const std::string &line)
{
    failed_ = true;
    // seq_fail_run raises the status to error, fills the description and tells the line if it is
    // the run's first.
    seq_fail_run(s_, line);
}

void StepLoop::finish()
{
    end_ = 1;
    // On an empty list the index stays 0; step_name guards that case.
    index_ = live_.nsteps > 0 ? live_.nsteps - 1 : 0;
}

void StepLoop::set_step_properties()
{
    set_int(s_, "CURRENT_STEP", visible_);
    // Requires index_ < live_.nsteps; both callers check this or keep it.
    const step_t &st = live_.steps[index_];
    // The title goes through seq_expand first, so properties named in a step name show their
    // values.
    std::string title = seq_expand(s_, st.name);
    env_set_string(s_, "CURRENT_STEP_TITLE", title.c_str());
}

void StepLoop::previous()
{
    // visible_ falls only when the step being left had a name. The walk back then skips unnamed
    // steps and steps whose condition is false, but never goes below step 0. With [A named, B
    // unnamed, C named] at C, index_ ends at A.
    if (index_ > 0) {
        if (live_.steps[index_].name)
            visible_--;
        index_--;
        while (index_ > 0 && ((live_.steps[index_].condition && !holds(s_, live_.steps[index_].condition)) ||
                              !live_.steps[index_].name))
            index_--;
    }
    set_step_properties();
}

bool StepLoop::rebuild_titles()
{
    // The word comes from the "step" property; its absence fails next() with the reason set here.
    char *step_word = env_get_string(s_, "step");
    if (!step_word) {
        error("sequence_execute: tmp_step is null");
        next_why_ = "the property step, the word that begins each step's title, has no value";
        return false;
    }
    /* Conditions are asked anew every time; the text is made again only
       when the visible steps or the word changed. */
    std::vector<bool> shown((size_t)live_.nsteps);
    for (int i = 0; i < live_.nsteps; ++i)
        shown[(size_t)i] = live_.steps[i].name && holds(s_, live_.steps[i].condition);
    // A changed list generation forces the text to be made again even when the shown mask and the
    // word match, because a merged list can hold other names at the same positions.
    if (titles_list_ != list_generation_ || shown != titles_shown_ || titles_word_ != step_word) {
        titles_.clear();
        int count = 0;
        for (int i = 0; i < live_.nsteps; ++i) {
            if (!shown[(size_t)i])
                continue;
            // Each shown step gives one line such as "Step 2 : Licence\n", numbered from 1 among
            // the shown steps only.
            titles_ += step_word;
            titles_ += ' ';
            titles_ += std::to_string(++count);
            titles_ += " : ";
            titles_ += live_.steps[i].name;
            titles_ += '\n';
        }
        titles_count_ = count;
        titles_list_ = list_generation_;
        titles_shown_.swap(shown);
        titles_word_ = step_word;
    }
    free(step_word);
    set_int(s_, "TOTAL_STEPS", titles_count_);
    // env_set is given the length, so the text with its newlines is stored whole.
    env_set(s_, "TOTAL_STEP_TITLES", titles_.data(), (int)titles_.size());
    return true;
}

bool StepLoop::next()
{
    // The layers are run with the id of the step being left. They may set the transition to go
    // back or finish, which overrides the move forward.
    const char *anchor_id = live_.steps[index_].id;
    if (seq_layers_run(s_, layers_, nlayers_, anchor_id, 0, &pending_, &switch_start_, &transition_, base_dir_,
                       install_dir_) != 0)
        return false;
    // Only the low byte is the code: 0x103 gives code 3 and leaves 0x100 for the higher bits.
    int code = transition_ & 0xff;
    if (code == SEQ_TRANSITION_PREV) {
        previous();
        return true;
    }
    if (code == SEQ_TRANSITION_FINISH) {
        finish();
        return true;
    }
    // Going forward skips only steps whose condition is false. Unnamed steps are still run, but
    // they do not raise visible_.
    index_++;
    while (index_ < live_.nsteps && live_.steps[index_].condition && !holds(s_, live_.steps[index_].condition))
        index_++;
    if (index_ < live_.nsteps) {
        if (live_.steps[index_].name)
            visible_++;
        set_step_properties();
    }
    // The titles are made again even past the end, so TOTAL_STEPS follows conditions that the last
    // step changed.
    if (!rebuild_titles())
        return false;
    // Running off the list ends the walk normally.
    if (index_ >= live_.nsteps)
        end_ = 1;
    return true;
}

bool StepLoop::anchor()
{
    free(saved_start_);
    // The start action and high bits are saved before the layers run, because the walk must come
    // back to this step where it left it.
    saved_start_ = start_ ? strdup(start_) : nullptr;
    saved_skip_ = transition_ & ~0xff;
    transition_ = 0;
    // The layers run in mode 1 with no anchor id. A failure here ends the run with -1 in run().
    if (seq_layers_run(s_, layers_, nlayers_, nullptr, 1, &pending_, &switch_start_, &transition_, base_dir_,
                       install_dir_) != 0)
        return false;
    bool finishing = (transition_ & 0xff) == SEQ_TRANSITION_FINISH;
    if (finishing)
        finish();
    // A sub chosen during the excursion is dropped. The next iteration runs the step itself and,
    // through SEQ_TRANSITION_OUT, restores the saved start and bits.
    free(pending_);
    pending_ = nullptr;
    if (!finishing)
        transition_ = SEQ_TRANSITION_OUT;
    return true;
}

void StepLoop::switch_sequence()
{
    sequence_t *cur = current();
    bool built = true;
    // A switch back to the sequence built last reuses its steps; any other sequence is built
    // again, and its earlier arrays go to the retired builds.
    if (current_index() != built_last_) {
        print_log("sequence_execute: loading steps of %s", seq_nz(cur->filename));
        built = build(cur);
        cur = current();
    }
    // A failed build gives -1 without a lookup, so the list is left as it is.
    int found = built ? get_module_index_by_id(cur, switch_start_ ? switch_start_ : "") : -1;
    if (found < 0) {
        error("sequence_execute: cannot find module %s in sequence %s", seq_nz(switch_start_),
              seq_nz(cur->filename));
    } else {
        step_t *merged = live_.steps;
        // The merged list keeps the steps up to and including index_ and appends the new
        // sequence's steps from the found module. Its records are shallow copies that share
        // documents and strings with the built arrays.
        int count = merge_steps(&merged, live_.nsteps, index_, cur->seq_steps, cur->nsteps, found);
        if (count < 0) {
            /* nothing sensible can run after a lost list */
            end_ = -1;
            stop_with_error("Error: the wizard stopped: out of memory while switching sequences");
            return;
        }
        // The old merged list is released as an array only; its records still belong to the
        // sequences' builds.
        if (owned_)
            free(live_.steps);
        live_.steps = merged;
        live_.nsteps = count;
        owned_ = true;
        // A new generation makes rebuild_titles make the titles again.
        list_generation_++;
    }
    // The layers follow the current sequence even when the module was not found.
    use_layers(cur);
    // After a merge this points at the first appended step. After a miss it may pass the end, and
    // run() then ends the walk.
    index_++;
}

int StepLoop::run()
{
    // The walk always starts from entry 0, the sequence init_sequence loaded.
    s_->seqs.cur = &s_->seqs.seq[0];
    // Registered so that seq_cache_rebase can repoint the back pointers in the list being walked.
    s_->seqs.live_steps = &live_;
    sequence_t *first = current();
    std::string why;
    if (build(first, &why)) {
        live_.steps = first->seq_steps;
        live_.nsteps = first->nsteps;
    } else {
        /* nothing can run: a run that did nothing must not look like success */
        stop_with_error(why);
        return 0;
    }
    // Read again after the build, since seqs.cur can be repointed while it runs.
    first = current();
    use_layers(first);
    if (live_.nsteps == 0)
        end_ = 1;
    /* a first step with a name is a screen like the others: it is step 1,
       so that the numbers match the titles and none is shown twice */
    if (live_.nsteps > 0 && live_.steps[0].name) {
        visible_ = 1;
        set_step_properties();
        /* the titles need the word before the numbers; a wizard that never
           moves on need not have it */
        if (env_has_value(s_, "step"))
            rebuild_titles();
    }

    // Each document run counts once; seq_walk_action_limit of 0 or less means no limit.
    long steps_run = 0;
    while (end_ == 0) {
        if (seq_walk_action_limit > 0 && ++steps_run > seq_walk_action_limit) {
            end_ = -1;
            stop_with_error("Error: the wizard stopped in step " + step_name() + ": too many steps");
            break;
        }
        if (index_ >= live_.nsteps) {
            /* past the last step (a switch to a missing module there) */
            end_ = 1;
            break;
        }
        sequence_t *cur = current();
        // The cursors are cleared so that during this run exactly one of cur_step or cur_sub names
        // what is running.
        cur->cur_step = nullptr;
        cur->cur_sub = nullptr;
        free(start_);
        start_ = nullptr;
        step_t *step = &live_.steps[index_];
        xmlDocPtr doc = nullptr;
        // A pending sub replaces the step's own document. The search keeps the last sub with a
        // matching id. When no sub matches, the document runs with a null root and no start
        // action.
        if (pending_) {
            sub_t *found = nullptr;
            for (int j = 0; j < step->nsubs; ++j)
                if (step->sub[j].id && strcmp(step->sub[j].id, pending_) == 0)
                    found = &step->sub[j];
            if (found) {
                doc = found->doc;
                start_ = found->action ? strdup(found->action) : nullptr;
            }
            cur->cur_sub = found;
            transition_ = 0;
        } else {
            print_log("sequence for the step = %s", seq_nz(step->sequence ? step->sequence->filename : nullptr));
            doc = step->doc;
            cur->cur_step = step;
            // Coming back from a layer excursion resumes at the saved start action with the saved
            // high bits; otherwise the step starts at its own action.
            if ((transition_ & 0xff) == SEQ_TRANSITION_OUT) {
                start_ = saved_start_;
                saved_start_ = nullptr;
                transition_ = saved_skip_;
            } else {
                start_ = step->action ? strdup(step->action) : nullptr;
                transition_ = 0;
            }
        }
        // The document run may change the start action, the transition, the pending sub and the
        // switch target through these pointers; the switch below acts on what it left.
        int result = sequence_execute_document(s_, &s_->cab, doc ? xmlDocGetRootElement(doc) : nullptr, nullptr,
                                               &start_, &transition_, &pending_, &switch_start_);
        free(base_dir_);
        free(install_dir_);
        install_dir_ = env_get_string(s_, "RASK_INSTALL_DIR");
        base_dir_ = layer_base_dir(s_);
        if (result == -1) {
            end_ = -1;
            // The walker's own reason is preferred; without one, the line points to the log
            // details.
            const std::string &why = seq_walk_failure();
            stop_with_error("Error: the wizard stopped in step " + step_name() + ": " +
                            (why.empty() ? log_details() : why));
            break;
        }
        // Only the low byte chooses the case; a transition of 0 falls to the default.
        switch (transition_ & 0xff) {
        case SEQ_TRANSITION_FINISH:
            finish();
            break;
        case SEQ_TRANSITION_NEXT: {
            /* named before next() moves on: the step the walk could not leave */
            const std::string left = step_name();
            // A failed next() returns at once, leaving the destructor to free the loop's state.
            if (!next()) {
                stop_with_error("Error: the wizard stopped after step " + left + ": " +
                                (next_why_.empty() ? "a property it needs is missing" : next_why_) + "; " +
                                log_details());
                return -1;
            }
            break;
        }
        case SEQ_TRANSITION_PREV: {
            previous();
            break;
        }
        case SEQ_TRANSITION_IN:
            if (!anchor()) {
                stop_with_error("Error: the wizard stopped in step " + step_name() +
                                ": a layer property it needs has no value; " +
                                log_details());
                return -1;
            }
            break;
        // The target module comes from switch_start_, set by the document run.
        case SEQ_TRANSITION_SEQUENCE:
            switch_sequence();
            break;
        default:
            error("sequence_execute: Unknown transition.");
            /* The shipped wizards end by running off the end of their last
               module document; anywhere else the wizard stopped half-way. */
            if (index_ + 1 < live_.nsteps)
                stop_with_error("Error: the wizard stopped in step " + step_name() +
                                ": its module document ended without a transition");
            // A document that ends without a transition ends the walk as a stop, even on the last
            // step where no line is told.
            end_ = -1;
            break;
        }
    }
    // Only the log records an abnormal end here; the user line was told where it happened.
    if (end_ != 1)
        error("sequence_execute: Execution error.");
    return 0;
}

} // namespace

// Reads _internal_::sequence.ini line by line as "component:file:condition" and loads the first
// line whose condition holds and whose document loads. Returns 0 also when no line loads;
// sequence_execute then reports that no sequence could be read.
int init_sequence(session_t *session)
{
    print_log("init_sequence: started");
    if (!session) {
        error("init_sequence: parameter is NULL");
        return 0;
    }
    // A missing or unreadable sequence.ini gives 0 without allocating the cache, so
    // sequence_execute fails on the null array.
    if (!store_file_exists(&session->cab, kInternal, "sequence.ini")) {
        error("init_sequence: There is no _internal_::sequence.ini");
        return 0;
    }
    print_log("init_sequence: Let's get sequence.ini content");
    char *ini = nullptr;
    int length = 0;
    if (store_file_get_content(&session->cab, kInternal, "sequence.ini", &ini, &length, nullptr) < 0) {
        error("init_sequence: can't read _internal_::sequence.ini");
        free(ini);
        return 0;
    }
    std::string text(ini, (size_t)length);
    free(ini);

    // Any earlier cache is freed first. Two zeroed entries are allocated, with num 0 until a line
    // loads into entry 0.
    seq_cache_free(session);
    session->seqs.num = 0;
    session->seqs.size = 2;
    session->seqs.seq = static_cast<sequence_t *>(calloc(2, sizeof(sequence_t)));
    if (!session->seqs.seq) {
        session->seqs.size = 0;
        error("%s: allocation of session->seqs.seq failed", "init_sequence");
        return -1;
    }
    print_log("init_sequence: Start parsing of the sequence definition");
    size_t from = 0;
    // A final newline ends the loop without producing an empty line.
    while (from < text.size()) {
        size_t eol = text.find('\n', from);
        // For "comp:seq.xml:cond" the fields are "comp", "seq.xml" and "cond". An empty first
        // field (":seq.xml:cond") reads the file from disk. Fields after the third are ignored, so
        // the condition ends at the next colon.
        std::string line = text.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
        from = eol == std::string::npos ? text.size() : eol + 1;
        std::vector<std::string> fields;
        size_t at = 0;
        while (true) {
            size_t colon = line.find(':', at);
            fields.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
        if (fields.size() < 3) {
            print_log("init_sequence: less than three components, skipping this line");
            continue;
        }
        if (cond_is_true(fields[2].c_str(), session) != 1) {
            print_log("init_sequence: Condition is false");
            continue;
        }
        print_log("init_sequence: Condition is true");
        // The first line that loads ends the parse; a -1 from a disk problem ends it with -1.
        int loaded = load_line(session, fields[0], fields[1]);
        if (loaded < 0)
            return -1;
        if (loaded > 0)
            break;
    }
    print_log("init_sequence: finished");
    return 0;
}

int sequence_execute_container(session_t *session, sequence_t *sequence)
{
    // Public entry without a reason for the user; the StepLoop calls build_container directly to
    // get one.
    return build_container(session, sequence, nullptr);
}

namespace {

// Shared with seq_temp_folder_given so both checks tell the user the same line.
const char kNoTempFolder[] = "Error: TEMP_FOLDER is not set: give the installer a folder for its temporary "
                             "files with --TEMP_FOLDER <folder> (at exit the run removes what it made there; a "
                             "folder that existed keeps what it held)";

// Follows the chain of module elements from id "_start_" and turns each module into a step with
// its subs and documents. Returns 0 even when no module matches, which gives an empty list.
int build_container(session_t *session, sequence_t *sequence, std::string *why)
{
    print_log("sequence_execute_container: started");
    std::string unused;
    if (!why)
        why = &unused;
    *why = "Error: the wizard cannot start: its sequence could not be built; " + log_details();
    if (!session) {
        error("sequence_execute_container: session is NULL");
        return -1;
    }
    if (!sequence || !sequence->doc) {
        error("sequence_execute_container: sequence is NULL");
        return -1;
    }
    // Only the presence of ARCH, TEMP_FOLDER and ENGINE_DIR is checked here; the values are freed
    // at once.
    char *arch = env_get_string(session, "ARCH");
    char *tmp_dir = env_get_string(session, "TEMP_FOLDER");
    char *engine_dir = env_get_string(session, "ENGINE_DIR");
    bool ok = true;
    if (!arch) {
        error("%s: allocation of arch failed", "sequence_execute_container");
        *why = "Error: the wizard cannot start: ARCH is not set";
        ok = false;
    } else if (!tmp_dir || !*tmp_dir) {
        /* an empty name is no folder: the layers would land below "/" */
        error("sequence_execute_container: tmp_dir is null");
        *why = kNoTempFolder;
        ok = false;
    } else if (!engine_dir) {
        error("sequence_execute_container: base_dir is null");
        *why = "Error: the wizard cannot start: ENGINE_DIR is not set";
        ok = false;
    }
    free(arch);
    free(tmp_dir);
    free(engine_dir);
    if (!ok)
        return -1;

    // An earlier build is moved to the retired builds instead of being freed, and new arrays are
    // allocated.
    if (sequence->seq_steps || sequence->seq_layers) {
        RetiredBuilds *old = retired_of(sequence);
        old->steps.emplace_back(sequence->seq_steps, sequence->nsteps);
        old->layers.emplace_back(sequence->seq_layers, sequence->nlayers);
        sequence->seq_steps = nullptr;
        sequence->seq_layers = nullptr;
    }
    sequence->nsteps = sequence->nlayers = 0;
    sequence->cur_step = nullptr;
    sequence->cur_sub = nullptr;
    sequence->seq_steps = static_cast<step_t *>(calloc(SEQ_STEPS_CHUNK, sizeof(step_t)));
    if (!sequence->seq_steps) {
        error("sequence_execute_container: sequence->seq_steps malloc failure");
        return -1;
    }
    sequence->steps_size = SEQ_STEPS_CHUNK;
    sequence->seq_layers = static_cast<layer_t *>(calloc(SEQ_LAYERS_CHUNK, sizeof(layer_t)));
    if (!sequence->seq_layers) {
        error("sequence_execute_container: sequence->seq_layers malloc failure");
        return -1;
    }
    sequence->layers_size = SEQ_LAYERS_CHUNK;

    // Layers are loaded before the step walk, into the seq_layers array allocated above.
    if (seq_layers_load(session, sequence) != 0)
        return -1;

    std::string target = "_start_";
    bool have_target = true;
    xmlNodePtr root = xmlDocGetRootElement(sequence->doc);
    // The search only goes forward from the module just used. For modules "_start_" (next
    // call="b"), "a" and "b", the steps are "_start_" and "b". A call to an earlier module, or a
    // module without a next call, ends the build.
    for (xmlNodePtr node = root ? root->children : nullptr; node && have_target; node = node->next) {
        if (!seq_is_element(node, "module"))
            continue;
        seq_attr id(node, "id");
        if (!id.equals(target.c_str()))
            continue;
        seq_attr file(node, "file"), component(node, "component"), action(node, "action"), name(node, "name"),
            condition(node, "condition");
        print_log("Module info: file %s, component %s, action %s, name %s, condition %s", seq_nz(file.get()),
                  seq_nz(component.get()), seq_nz(action.get()), seq_nz(name.get()), seq_nz(condition.get()));
        step_t step{};
        std::string malformed;
        step.doc = read_document(session, component.get(), file.get(), id.get(), &malformed);
        // The target counts as found; only a next element with a call attribute sets it again.
        have_target = false;
        for (xmlNodePtr child = node->children; child; child = child->next) {
            if (seq_is_element(child, "module")) {
                // The sub array grows by SEQ_SUBS_CHUNK each time it is full; it starts at size 0
                // with a null pointer, so realloc does the first allocation.
                if (step.nsubs == step.subs_size) {
                    int size = step.subs_size + SEQ_SUBS_CHUNK;
                    auto *grown = static_cast<sub_t *>(realloc(step.sub, sizeof(sub_t) * (size_t)size));
                    if (!grown) {
                        error(step.sub ? "sequence_execute_container: step.sub realloc failure"
                                       : "sequence_execute_container: step.sub malloc failure");
                        discard_step(step);
                        return -1;
                    }
                    step.sub = grown;
                    step.subs_size = size;
                }
                seq_attr sub_file(child, "file"), sub_component(child, "component"), sub_id(child, "id"),
                    sub_action(child, "action");
                sub_t &sub = step.sub[step.nsubs++];
                sub.id = sub_id.dup();
                // Warnings about a sub's document name it as "step/sub".
                sub.doc = read_document(session, sub_component.get(), sub_file.get(),
                                        (std::string(seq_nz(id.get())) + "/" + seq_nz(sub.id)).c_str(), &malformed);
                sub.action = sub_action.dup();
                print_log("sequence_execute_container: found sub: %s", seq_nz(sub.id));
            } else if (seq_is_element(child, "next")) {
                seq_attr call(child, "call");
                // When a module has several next elements, the last one decides the target. A next
                // element without a call ends the chain.
                have_target = static_cast<bool>(call);
                target = seq_expand(session, call.get());
                print_log("sequence_execute_container: next: %s", have_target ? target.c_str() : "(null)");
            }
        }
        print_log("sequence_execute_container: found subs: %d", step.nsubs);
        // Any malformed document in the module or its subs fails the whole build rather than
        // passing over the step.
        if (!malformed.empty()) {
            /* a broken page (a licence agreement, say) is never passed over */
            *why = "Error: the wizard cannot start: " + malformed + "; " + log_details();
            discard_step(step);
            /* a failed build counts as empty: the steps made so far go with it */
            free_steps(sequence->seq_steps, sequence->nsteps);
            sequence->seq_steps = nullptr;
            sequence->nsteps = sequence->steps_size = 0;
            return -1;
        }
        step.id = id.dup();
        step.action = action.dup();
        step.condition = condition.dup();
        step.name = name.dup();
        // A back pointer to the owning sequence; seq_cache_rebase repoints it if the array of
        // sequences moves.
        step.sequence = sequence;
        // The step array grows by SEQ_STEPS_CHUNK when full. On failure the step is discarded and
        // the array built so far stays.
        if (sequence->nsteps == sequence->steps_size) {
            int size = sequence->steps_size + SEQ_STEPS_CHUNK;
            auto *grown = static_cast<step_t *>(realloc(sequence->seq_steps, sizeof(step_t) * (size_t)size));
            if (!grown) {
                error("sequence_execute_container: sequence->seq_steps realloc failure");
                discard_step(step);
                return -1;
            }
            sequence->seq_steps = grown;
            sequence->steps_size = size;
        }
        sequence->seq_steps[sequence->nsteps] = step;
        print_log("module_num = %d", sequence->nsteps);
        sequence->nsteps++;
    }
    print_log("sequence_execute_container: finished");
    return 0;
}

} // namespace

// Returns the first step with the id. A null sequence, a null id or no match gives -1.
int get_module_index_by_id(sequence_t *sequence, const char *id)
{
    if (sequence && id) {
        for (int i = 0; i < sequence->nsteps; ++i) {
            if (sequence->seq_steps[i].id && strcmp(sequence->seq_steps[i].id, id) == 0) {
                print_log("get_module_index_by_id: module %s has %d index", id, i);
                return i;
            }
        }
    }
    print_log("get_module_index_by_id: module %s has not been found", seq_nz(id));
    return -1;
}

// Builds a new array of the first out+1 steps of *list followed by in_list from index in. It does
// not free the old *list; the caller does. On allocation failure *list is left unchanged.
int merge_steps(step_t **list, int count, int out, step_t *in_list, int in_count, int in)
{
    if (!list) {
        error("merge_steps: list is NULL");
        return -1;
    }
    print_log("merge_steps: started");
    print_log("merge_steps: steplist1 count = %d, out = %d", count, out);
    // The kept count is clamped to the range 0 to count: count 5 and out 2 keep 3.
    int keep = out + 1 < count ? out + 1 : count;
    if (keep < 0)
        keep = 0;
    print_log("merge_steps: steplist2 count = %d; in = %d", in_count, in);
    // A negative start index counts as 0. With in_count 4 and in 1, three steps are added, giving
    // a total of 6.
    int from = in < 0 ? 0 : in;
    int add = in_list && from < in_count ? in_count - from : 0;
    int total = keep + add;
    // At least SEQ_STEPS_CHUNK records are allocated, so the array is never allocated with zero
    // size.
    size_t capacity = total > SEQ_STEPS_CHUNK ? (size_t)total : SEQ_STEPS_CHUNK;
    auto *merged = static_cast<step_t *>(calloc(capacity, sizeof(step_t)));
    if (!merged) {
        error("%s: allocation of merged_steps failed", "merge_steps");
        return -1;
    }
    // Records are copied byte for byte, so the merged list shares every pointer inside them with
    // the source arrays.
    if (keep > 0 && *list)
        memcpy(merged, *list, sizeof(step_t) * (size_t)keep);
    if (add > 0)
        memcpy(merged + keep, in_list + from, sizeof(step_t) * (size_t)add);
    *list = merged;
    print_log("merge_steps: modules count after merging = %d", total);
    print_log("merge_steps: finished");
    return total;
}

// After session->seqs.seq moved from old_base, repoints every sequence pointer that fell inside
// the old array to the same index in the new one. Pointers are compared as integers, since the old
// memory may be gone.
void seq_cache_rebase(session_t *session, sequence_t *old_base, int old_size)
{
    sequence_t *base = session->seqs.seq;
    auto fix = [&](sequence_t *&p) {
        uintptr_t at = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(old_base);
        // If sizeof(sequence_t) were 64, a pointer 128 bytes past old_base would become base + 2.
        if (p && at >= lo && at < lo + sizeof(sequence_t) * (size_t)old_size)
            p = base + (at - lo) / sizeof(sequence_t);
    };
    auto fix_steps = [&](step_t *steps, int n) {
        for (int i = 0; steps && i < n; ++i)
            fix(steps[i].sequence);
    };
    fix(session->seqs.cur);
    // Only loaded entries are visited; their current and retired builds hold copies of the
    // sequence back pointers.
    for (int i = 0; i < session->seqs.num; ++i) {
        sequence_t &s = base[i];
        fix_steps(s.seq_steps, s.nsteps);
        if (s.retired)
            for (auto &old : static_cast<RetiredBuilds *>(s.retired)->steps)
                fix_steps(old.first, old.second);
    }
    // Merged lists copy step records, so their back pointers are separate copies that must be
    // fixed too.
    if (auto *live = static_cast<seq_live_list_t *>(session->seqs.live_steps))
        fix_steps(live->steps, live->nsteps);
}

void seq_cache_free(session_t *session)
{
    // A missing array still resets the counts and the cursor, so the cache reads as empty.
    if (!session || !session->seqs.seq) {
        if (session) {
            session->seqs.num = session->seqs.size = 0;
            session->seqs.cur = nullptr;
        }
        return;
    }
    // All allocated entries are visited, not just num; the zeroed entries make that harmless.
    for (int i = 0; i < session->seqs.size; ++i) {
        sequence_t &s = session->seqs.seq[i];
        free_build(&s);
        // Retired builds are freed only here, after the walk no longer uses them.
        if (s.retired) {
            auto *old = static_cast<RetiredBuilds *>(s.retired);
            for (auto &b : old->steps)
                free_steps(b.first, b.second);
            for (auto &b : old->layers)
                free_layers(b.first, b.second);
            delete old;
        }
        if (s.doc)
            xmlFreeDoc(s.doc);
        free(s.filename);
    }
    free(session->seqs.seq);
    session->seqs.seq = nullptr;
    session->seqs.cur = nullptr;
    session->seqs.num = 0;
    session->seqs.size = 0;
}

// Runs the sequence loaded by init_sequence and frees the cache afterwards. Returns -1 when there
// is no session or no loaded sequence, and otherwise the loop's result.
int sequence_execute(session_t *session)
{
    print_log("sequence_execute: started");
    if (!session) {
        error("sequence_execute: session is NULL");
        return -1;
    }
    // The XML setup brackets the whole walk; every path after it ends with free_xml.
    init_xml();
    if (!session->seqs.seq || session->seqs.num < 1 || !session->seqs.seq[0].doc) {
        error("sequence_execute: sequence is NULL");
        seq_fail_run(session, "Error: the wizard cannot start: no line of _internal_::sequence.ini names a "
                              "sequence that could be read; " +
                                  log_details());
        free_xml();
        return -1;
    }
    int result;
    {
        // The loop is scoped so its destructor runs before seq_cache_free frees the arrays its
        // merged list points into.
        StepLoop loop(session);
        result = loop.run();
    }
    seq_cache_free(session);
    if (result == 0)
        print_log("sequence_execute: finished");
    free_xml();
    return result;
}

// Tells the same TEMP_FOLDER line that a failed build would tell, and fails the run.
bool seq_temp_folder_given(session_t *session)
{
    if (env_has_value(session, "TEMP_FOLDER"))
        return true;
    seq_fail_run(session, kNoTempFolder);
    return false;
}

namespace {

// Marks that a line was told, so later failures only go to the log. The count is what
// seq_action_ran compares to see whether an action told its own outcome.
void tell(const std::string &line)
{
    g_failure_told = true;
    ++g_told_lines;
    fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
    fflush(stderr);
}

/* A line's reason as the finish page shows it: without the word that opens
   the line and without the clause that names the log, which the page
   gives itself. */
std::string reason_of(const std::string &line)
{
    // Only the first matching opening word is removed. "Error: disk full; <log details>" gives
    // "disk full". The log clause is cut only when the reason is longer than it.
    std::string reason = line;
    for (const char *opening : {"Error: ", "Warning: ", "Stopped: "})
        if (reason.compare(0, strlen(opening), opening) == 0) {
            reason.erase(0, strlen(opening));
            break;
        }
    const std::string log = "; " + log_details();
    if (reason.size() > log.size() && reason.compare(reason.size() - log.size(), log.size(), log) == 0)
        reason.erase(reason.size() - log.size());
    return reason;
}

/* INSTALLATION_ERROR_DESCRIPTION gets the reason of the first line the run
   tells (whatever a step set there before), so that the finish page and
   standard error agree; a later line fills it only while it is empty. */
void describe(session_t *session, const std::string &line)
{
    // Callers describe a line before telling it, so for the run's first line g_failure_told is
    // still false, and the description is overwritten even if a step had set one.
    char *now = env_get_string_internal(session, &session->env, "INSTALLATION_ERROR_DESCRIPTION");
    bool empty = !now || !*now;
    free(now);
    if (g_failure_told && !empty)
        return;
    std::string reason = reason_of(line);
    env_set_internal(session, &session->env, "INSTALLATION_ERROR_DESCRIPTION", reason.c_str(), (int)reason.size());
}

} // namespace

void seq_tell_failed_end(session_t *session, int status)
{
    // The stopped status is compared as text, since RASK_EXIT_CODE_STOPPED is a string. Status 2
    // is taken as an error and 3 as a warning.
    bool stopped = std::to_string(status) == RASK_EXIT_CODE_STOPPED;
    // Nothing is told when a line was told already, or for any other status.
    if (g_failure_told || (status != 2 && status != 3 && !stopped))
        return;
    char *why = env_get_string_internal(session, &session->env, "INSTALLATION_ERROR_DESCRIPTION");
    std::string reason = why ? why : "";
    free(why);
    std::string where = "; " + log_details();
    if (stopped) {
        /* a wizard that stopped the run says what stopped it; a signal has
           told its own line */
        if (!reason.empty())
            tell(seq_stop_line(session, "Stopped: " + reason));
    } else if (status == 2) {
        g_error_told = true;
        // With status 2 and no description the line becomes "Error: the installer ended with an
        // error; <log details>".
        tell(seq_stop_line(session, "Error: " + (reason.empty() ? std::string("the installer ended with an error")
                                                                  : reason) + where));
    } else {
        tell("Warning: " + (reason.empty() ? std::string("the installer ended with a warning") : reason) + where);
    }
}

static void set_verdict(session_t *session, const char *code)
{
    // Every verdict in this document goes through startup_raise_status.
    startup_raise_status(session, code);
}

void seq_warn_run(session_t *session, const std::string &line)
{
    // The verdict and the description are set before tell, so the first told line becomes the
    // description.
    set_verdict(session, RASK_EXIT_CODE_WARNING);
    warn("%s", line.c_str());
    describe(session, line);
    tell(line);
}

std::string seq_stop_line(session_t *session, const std::string &line)
{
    // A null session leaves the line as it is.
    char *removed = session ? env_get_string(session, "RASK_COEX_REMOVED") : nullptr;
    std::string out = line;
    std::string clause = removed && *removed ? "; the conflicting software " + std::string(removed) + " was removed" : "";
    free(removed);
    /* said once, before the clause that names the log */
    if (clause.empty() || out.find(clause) != std::string::npos)
        return out;
    const std::string log = "; " + log_details();
    // "Error: X; <log details>" with RASK_COEX_REMOVED "foo" becomes "Error: X; the conflicting
    // software foo was removed; <log details>". Without a log clause the removal clause is
    // appended at the end.
    if (out.size() > log.size() && out.compare(out.size() - log.size(), log.size(), log) == 0)
        return out.insert(out.size() - log.size(), clause);
    return out + clause;
}

void seq_cancel_run(session_t *session, const std::string &given)
{
    std::string line = seq_stop_line(session, given);
    // The stopped code is written directly as the exit code, not through set_verdict.
    env_set_string(session, "RASK_EXIT_CODE", RASK_EXIT_CODE_STOPPED);
    error("%s", line.c_str());
    describe(session, line);
    // Unlike seq_fail_run, the line is told even when another line was told before.
    tell(line);
}

void seq_stop_run(session_t *session, const std::string &reason)
{
    // The description becomes the bare reason, without the "Stopped: " word or the log clause.
    env_set_internal(session, &session->env, "RASK_EXIT_CODE", RASK_EXIT_CODE_STOPPED,
                     (int)strlen(RASK_EXIT_CODE_STOPPED));
    env_set_internal(session, &session->env, "INSTALLATION_ERROR_DESCRIPTION", reason.c_str(), (int)reason.size());
    print_log("the run is stopped: %s", reason.c_str());
    tell(seq_stop_line(session, "Stopped: " + reason));
}

// Every call is logged; standard error gets each distinct text once. These lines neither count as
// told lines nor set g_failure_told, so warnings never hide a later error line.
void seq_tell_mistake(const std::string &line)
{
    /* a mistake met again (a page shown twice, a loop) is told once */
    static std::mutex lock;
    // The mutex guards this set, shared by all threads.
    static std::set<std::string> told;
    warn("%s", line.c_str());
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!told.insert(line).second)
            return;
    }
    fprintf(stderr, "%s\n", log_mask_secrets(line).c_str());
    fflush(stderr);
}

std::string seq_missing_document(const char *step, const char *file, const char *component)
{
    return std::string("Warning: step ") + seq_nz(step) + " is passed over: its module document " + seq_nz(file) +
           " is not in component " + seq_nz(component) + " of the package";
}

std::string seq_refused_pattern(const std::string &field, const std::string &pattern, const std::string &why)
{
    return "the field " + field + " has the pattern \"" + pattern + "\", which cannot be read (" + why + ")";
}

// A null pattern counts as empty. The expanded text is handed back for messages. A pattern that
// does not compile gives null and, when asked for, the refusal line.
std::shared_ptr<const pattern_regex> seq_field_pattern(session_t *session, const char *pattern,
                                                       const std::string &field, std::string *refusal,
                                                       std::string *expanded)
{
    const std::string text = seq_expand(session, pattern ? pattern : "");
    if (expanded)
        *expanded = text;
    std::string why;
    auto compiled = pattern_compile_cached(text, &why);
    if (!compiled && refusal)
        *refusal = seq_refused_pattern(field, text, why) + "; the run stops: the package must be mended";
    return compiled;
}

// Check words are matched as substrings: "dir", "file" and "empty". Outside a page, "empty"
// accepts any answer. On a page, an empty answer passes only with "empty". A non-empty one must be
// readable and an existing folder or file as the words allow: "dir,empty" with "/tmp" passes.
bool seq_path_takes(const char *check, const std::string &answer, bool page)
{
    const std::string words = check ? check : "";
    const bool folder = words.find("dir") != std::string::npos, file = words.find("file") != std::string::npos,
               empty = words.find("empty") != std::string::npos;
    if (!page)
        return empty || (folder && is_dir(answer.c_str()) == 1) || (file && is_file(answer.c_str()) == 1);
    if (answer.empty())
        return empty;
    /* trust: only tells whether the path the user gave can be read */
    const bool readable = access(answer.c_str(), R_OK) == 0;
    return readable && ((folder && is_dir(answer.c_str()) == 1) || (file && is_file(answer.c_str()) == 1));
}

// Describes what seq_path_takes accepts with the same words. "dir" on a page gives "an existing
// folder that can be read"; "file,empty" off a page gives "any path"; "empty" on a page gives
// "nothing (an empty field)".
std::string seq_path_takes_words(const char *check, bool page)
{
    const std::string words = check ? check : "";
    const bool folder = words.find("dir") != std::string::npos, file = words.find("file") != std::string::npos,
               empty = words.find("empty") != std::string::npos;
    if (empty && !page)
        return "any path";
    std::string what = folder && file ? "an existing folder or file" : folder ? "an existing folder"
                                                                     : file   ? "an existing file"
                                                                              : "";
    if (page && !what.empty())
        what += " that can be read";
    if (empty)
        what += what.empty() ? "nothing (an empty field)" : ", or nothing";
    return what;
}

std::string seq_pattern_takes_words(const std::string &expanded)
{
    return "a value that matches " + expanded;
}

// Only interface/dialog elements directly below the root are checked. A dialog with two or more
// input elements is reported once through seq_tell_mistake, with the line number of its last
// input.
void seq_tell_dialog_mistakes(xmlDocPtr doc, const char *file)
{
    xmlNodePtr root = xmlDocGetRootElement(doc);
    for (xmlNodePtr face = root ? root->children : nullptr; face; face = face->next) {
        if (!seq_is_element(face, "interface"))
            continue;
        for (xmlNodePtr dialog = face->children; dialog; dialog = dialog->next) {
            if (!seq_is_element(dialog, "dialog"))
                continue;
            int inputs = 0;
            xmlNodePtr last = nullptr;
            for (xmlNodePtr c = dialog->children; c; c = c->next)
                if (seq_is_element(c, "input")) {
                    ++inputs;
                    last = c;
                }
            if (inputs < 2)
                continue;
            std::string id = seq_attr_or(dialog, "id", "");
            seq_tell_mistake(std::string("Warning: ") + file + ", dialog " + id + ": it has " +
                             std::to_string(inputs) + " input elements; a console dialog asks one, so only the last (line " +
                             std::to_string(xmlGetLineNo(last)) + ") is asked");
        }
    }
}

// The verdict is raised to error every time. Only the run's first line reaches standard error, and
// none is told when store damage was reported already.
void seq_fail_run(session_t *session, const std::string &given)
{
    /* a failure after a removal says what is gone */
    std::string line = seq_stop_line(session, given);
    set_verdict(session, RASK_EXIT_CODE_ERROR);
    error("%s", line.c_str());
    describe(session, line);
    /* a damaged package was said where it was found: that is the one line */
    if (!g_failure_told && !store_damage_seen())
        tell(line);
    g_error_told = true;
}

namespace {

/* A failure of the engine's work that no line told yet: the walker tells
   it when the sequence follows it to the end of the run. */
struct pending_failure {
    // Guards every field below; each access in this document takes it.
    std::mutex lock;
    std::string note;    /* the failing action's own words */
    bool incomplete = false; /* the note says the engine could not complete it */
    std::string line;    /* the error line to tell; empty when none is pending */
    /* an action the engine could not complete, whose EXIT_CODE the
       sequence has not read yet, and the count of reads when it ran */
    std::string unread;
    // The value of cond_exit_code_reads when the incomplete action ran; an equal count later means
    // the sequence never read that EXIT_CODE.
    unsigned long reads_then = 0;
    /* the first such failure the sequence went on from: the run's to its end */
    std::string kept;
};

pending_failure &pending()
{
    // Built on first use and shared by all callers for the whole run.
    static pending_failure p;
    return p;
}

} // namespace

void seq_note_failure(const std::string &why)
{
    std::lock_guard<std::mutex> hold(pending().lock);
    // A new note replaces the old one, and the failure counts as an ordinary one again.
    pending().note = why;
    pending().incomplete = false;
}

void seq_note_incomplete(const std::string &why)
{
    std::lock_guard<std::mutex> hold(pending().lock);
    /* no words: those noted already stay, else the walk names the action */
    if (!why.empty())
        pending().note = why;
    // The next failing action is then treated as one the engine could not complete.
    pending().incomplete = true;
}

size_t seq_told_lines()
{
    return g_told_lines;
}

/* Why an action failed, in the words of its author's document; empty
   when its result is not a failure of its kind. */
static std::string action_failure(const seq_action_done &d, bool *missing)
{
    // A built-in with no function, or one the installer does not know, sets *missing. Such
    // failures count as incomplete. A known built-in fails only when actions_is_work accepts it
    // and its result is nonzero. Other types fail on any nonzero result.
    const std::string type = seq_nz(d.type), func = d.func ? d.func : "", id = seq_nz(d.id);
    // The component::file clause appears only when both are known.
    const std::string where = d.component && d.file ? std::string(" (") + d.component + "::" + d.file + ")" : "";
    *missing = false;
    if (type == "built_in") {
        *missing = true;
        if (func.empty())
            return "the built-in action " + id + " names no function (func)";
        if (d.session && actions_is_valid(d.session, func.c_str()) != 0)
            return "the built-in action " + id + " calls " + func + ", which is no built-in action of the installer";
        *missing = false;
        if (!actions_is_work(func.c_str()) || d.result == 0)
            return "";
        return "the built-in action " + func + " (action " + id + ") failed with " + std::to_string(d.result);
    }
    if (d.result == 0)
        return "";
    if (type == "plugin_c")
        return "the C plug-in function " + func + " of " + seq_nz(d.file) + where + ", action " + id +
               ", returned " + std::to_string(d.result);
    return "the shell function " + func + " of " + seq_nz(d.file) + where + ", action " + id + ", failed with " +
           std::to_string(d.result);
}

void seq_action_ran(const seq_action_done &done)
{
    pending_failure &p = pending();
    bool missing = false;
    std::string why = action_failure(done, &missing);
    std::lock_guard<std::mutex> hold(p.lock);
    std::string note;
    // The note is used once: each action takes the words noted before it, and they are cleared for
    // the next.
    note.swap(p.note);
    // An action counts as incomplete only when it failed and either was a missing built-in or was
    // noted as incomplete.
    const bool incomplete = !why.empty() && (missing || p.incomplete);
    p.incomplete = false;
    p.line.clear();
    /* the sequence went on from an action the engine could not complete
       without reading its EXIT_CODE: that failure is the run's to its end */
    if (!p.unread.empty()) {
        // If an earlier incomplete failure saw no EXIT_CODE read before this next action, the
        // sequence went on from it, and the first such failure is kept.
        if (cond_exit_code_reads() == p.reads_then && p.kept.empty()) {
            p.kept = p.unread;
            print_log("the sequence went on without reading the result of the failed action: %s", p.kept.c_str());
        }
        p.unread.clear();
    }
    if (why.empty())
        return;
    // The noted words, when present, replace the generic reason built by action_failure.
    const std::string line = "Error: " + (note.empty() ? why : note) + "; " + log_details();
    if (incomplete) {
        p.unread = line;
        p.reads_then = cond_exit_code_reads();
    }
    /* an action that told its own outcome has set the status with it */
    if (g_told_lines != done.told_before)
        return;
    p.line = line;
    print_log("action %s failed; an end of the run that follows is an error", seq_nz(done.id));
}

// At the end of the run, a kept failure comes before the pending line. An unread incomplete one is
// used only when nothing else is pending and no EXIT_CODE was read since. A user's stop, or an
// error that already has a description, is only logged.
void seq_follow_to_end(session_t *session)
{
    std::string line;
    {
        std::lock_guard<std::mutex> hold(pending().lock);
        line.swap(pending().line);
        /* a failure the engine could not complete, which the steps after
           it went on from, comes first: it is the run's error */
        if (!pending().kept.empty())
            line.swap(pending().kept);
        pending().kept.clear();
        /* the end reads nothing more: one not read yet is followed to it */
        if (line.empty() && cond_exit_code_reads() == pending().reads_then)
            line.swap(pending().unread);
        pending().unread.clear();
    }
    if (line.empty() || !session)
        return;
    line = seq_stop_line(session, line);
    char *now = env_get_string_internal(session, &session->env, "RASK_EXIT_CODE");
    // The status is compared by rank, so any status at or above error counts.
    int rank = startup_status_rank(now);
    free(now);
    char *why = env_get_string_internal(session, &session->env, "INSTALLATION_ERROR_DESCRIPTION");
    bool described = why && *why;
    free(why);
    /* the user's stop says its own words, and so does a wizard that set
       the error and its reason itself */
    if (rank == startup_status_rank(RASK_EXIT_CODE_STOPPED) ||
        (rank >= startup_status_rank(RASK_EXIT_CODE_ERROR) && described)) {
        print_log("%s", line.c_str());
        return;
    }
    set_verdict(session, RASK_EXIT_CODE_ERROR);
    error("%s", line.c_str());
    describe(session, line);
    // The line reaches standard error only when no error line was told and no store damage was
    // reported; the verdict and description are set either way.
    if (!g_error_told && !store_damage_seen())
        tell(line);
    g_error_told = true;
}
