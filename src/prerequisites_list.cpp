/* The prerequisite issue list (slot "prerequisite_dialog") built from the
   issue lists, and the texts of the pages that show it. */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "prerequisites.h"
#include "session.h"
#include "silent.h"
#include "utils.h"

namespace {

// The session cdata slot id under which the sorted issue list is kept.
const char kSlot[] = "prerequisite_dialog";

/* The expansion of "${id}" as a string ("" for nothing). */
std::string expand_reference(session_t *session, const std::string &id)
{
    // expand_operand returns an allocated string, freed here after copying; null gives "".
    std::string reference = "${" + id + "}";
    char *value = expand_operand(session, reference.c_str());
    std::string out = value ? value : "";
    free(value);
    return out;
}

/* A record without successor is the terminator: walks stop before it. */
bool is_real(const prerequisite_t *record)
{
    // Lists end in a zero-filled record from new_record whose next is null; walks stop before it,
    // so it is never shown.
    return record && record->next;
}

bool of_kind(const prerequisite_t *record, bool critical)
{
    // Any nonzero significance counts as critical and 0 as optional.
    return (record->significance != 0) == critical;
}

prerequisite_t *new_record()
{
    // calloc zeroes everything: index 0, no texts and next null, which is exactly the terminator
    // record.
    return static_cast<prerequisite_t *>(calloc(1, sizeof(prerequisite_t)));
}

void free_record(prerequisite_t *record)
{
    // Frees both texts and then the record; null texts are fine for free.
    free(record->short_text);
    free(record->full_text);
    free(record);
}

std::string text_of(const char *s)
{
    return s ? s : "";
}

/* The list for an action, or null after logging "<fn>: prereq_list is null". */
prerequisite_t *list_for(session_t *session, const char *fn)
{
    prerequisite_t *list = prerequisite_list_get(session);
    if (!list)
        error("%s: prereq_list is null", fn);
    return list;
}

void set_int(session_t *session, const char *name, int value)
{
    env_set_string(session, name, std::to_string(value).c_str());
}

// Builds the stat text, a line feed, one "-- <short text>" line for each issue of the kind, then
// DASHES_STRING. E_INDEX is reset to -1 so the next issue page starts at the first issue.
int summary(session_t *session, bool critical)
{
    const char *fn = critical ? "rask_prepare_prerequisites_critical_summary_dialog"
                              : "rask_prepare_prerequisites_optional_summary_dialog";
    std::string text = expand_reference(session, critical ? "prerequisite_critical_summary_stat_text"
                                                          : "prerequisite_optional_summary_stat_text") +
                       "\n";
    prerequisite_t *list = list_for(session, fn);
    if (!list)
        return -1;
    for (prerequisite_t *r = list; is_real(r); r = r->next)
        if (of_kind(r, critical))
            text += "-- " + text_of(r->short_text) + "\n";
    text += expand_reference(session, "DASHES_STRING");
    env_set_string(session,
                   critical ? "PREREQUISITE_CRITICAL_SUMMARY_TEXT" : "PREREQUISITE_OPTIONAL_SUMMARY_TEXT",
                   text.c_str());
    env_set_string(session, "E_INDEX", "-1");
    return 0;
}

// E_INDEX and the kind's total must both be set; the total is only logged. E_INDEX -1 picks the
// first issue of the kind, the lowest index, since the list is sorted ascending. If there is none,
// e stays -1 and PREREQUISITE_TEXT becomes "".
int dialog_pre(session_t *session, bool critical)
{
    const char *fn = critical ? "rask_prepare_prerequisites_critical_dialog_pre"
                              : "rask_prepare_prerequisites_optional_dialog_pre";
    prerequisite_t *list = list_for(session, fn);
    if (!list)
        return -1;
    bool present = false;
    std::string e_text = env_string(session, "E_INDEX", &present);
    if (!present) {
        error("%s: prerequisite_e_index is null", fn);
        return -1;
    }
    std::string total = env_string(session, critical ? "C_TOTAL" : "O_TOTAL", &present);
    if (!present) {
        error("%s: %s is null", fn, critical ? "prerequisite_c_total" : "prerequisite_o_total");
        return -1;
    }
    int e = prereq_atoi(e_text.c_str());
    env_set_string(session, "PREREQUISITE_TODO", "");
    if (critical)
        print_log("%s: e_index=%d", fn, e);
    else
        print_log("%s: e_index=%d, o_total=%d", fn, e, prereq_atoi(total.c_str()));
    if (e == -1) {
        for (prerequisite_t *r = list; is_real(r); r = r->next) {
            if (of_kind(r, critical)) {
                e = r->index;
                set_int(session, "E_INDEX", e);
                break;
            }
        }
    }
    print_log("%s: prepare error for  e_index=%d", fn, e);
    env_set_string(session, "PREREQUISITE_TITLE",
                   expand_reference(session, critical ? "prerequisite_critical_title" : "prerequisite_optional_title")
                       .c_str());
    bool later = false;
    // later records whether another issue of the kind follows e. That decides whether the next
    // button means the next issue or the next page.
    for (prerequisite_t *r = list; is_real(r); r = r->next)
        later = later || (of_kind(r, critical) && r->index > e);
    std::string next = later ? "prerequisite_next_issue_opt"
                             : critical ? "prerequisite_next_dialog_c_opt" : "prerequisite_next_dialog_o_opt";
    env_set_string(session, "PREREQUISITE_NEXT", expand_reference(session, next).c_str());
    // Puts the full text of issue e into PREREQUISITE_TEXT.
    return prepare_prerequisite_dialog(session, list, e);
}

// Handles the answer on an issue page. "1" means next issue, "2" means summary, and the back word
// means the previous issue; PREREQUISITE_TODO and E_INDEX tell the flow where to go.
int dialog_post(session_t *session, bool critical)
{
    const std::string prefix = critical ? "rask_prepare_prerequisites_critical_dialog_post: "
                                        : "rask_prepare_prerequisites_optional_dialog_post: ";
    prerequisite_t *list = list_for(session, critical ? "rask_prepare_prerequisites_critical_dialog_post"
                                                      : "rask_prepare_prerequisites_optional_dialog_post");
    if (!list)
        return -1;
    bool present = false;
    std::string e_text = env_string(session, "E_INDEX", &present);
    if (!present) {
        error("%sprerequisite_e_index is null", prefix.c_str());
        return -1;
    }
    std::string handle = env_string(session, "HANDLE", &present);
    if (!present) {
        error("%shandle is null", prefix.c_str());
        return -1;
    }
    int e = prereq_atoi(e_text.c_str());
    env_set_string(session, "PREREQUISITE_TODO", "");
    // The value of back is expanded a second time as an operand; a null at either step leaves no
    // back word, so only "1" and "2" are accepted.
    char *once = expand_operand(session, "${back}");
    char *twice = once ? expand_operand(session, once) : nullptr;
    const std::string back_word = twice ? twice : "";
    free(once);
    free(twice);
    /* the answer is read exactly: anything else shows the issue again */
    std::vector<std::string> takes{"1", "2"};
    if (!back_word.empty())
        takes.push_back(back_word);
    int picked = silent_answer_read(session, "the prerequisite question", handle, takes);
    // An answer that matches nothing leaves E_INDEX unchanged, so the same issue is shown again.
    if (picked < 0)
        return 0;
    handle = takes[(size_t)picked];
    print_log("%sold issue e_index=%d", prefix.c_str(), e);
    if (handle == "1") {
        print_log("%sshow next issue", prefix.c_str());
        for (prerequisite_t *r = list; is_real(r); r = r->next) {
            if (of_kind(r, critical) && r->index > e) {
                print_log("%sshow issue with e_index=%d", prefix.c_str(), r->index);
                set_int(session, "E_INDEX", r->index);
                return 0;
            }
        }
        print_log("%sno more issues", prefix.c_str());
        env_set_string(session, "PREREQUISITE_TODO", "finish");
        if (!critical)
            env_set_string(session, "E_INDEX", "-1");
        return 0;
    }
    if (handle == "2") {
        print_log("%sshow summary dialog", prefix.c_str());
        env_set_string(session, "E_INDEX", "-1");
        env_set_string(session, "PREREQUISITE_TODO", "back");
        return 0;
    }
    if (!back_word.empty() && handle == back_word) {
        print_log("%sshow previous issue", prefix.c_str());
        const prerequisite_t *previous = nullptr;
        // previous ends as the last issue of the kind before e. If e is not in the list, -1 for
        // example, the walk covers the whole list and finds the last issue of the kind.
        for (prerequisite_t *r = list; is_real(r) && r->index != e; r = r->next)
            if (of_kind(r, critical))
                previous = r;
        if (previous) {
            print_log("%sshow issue with e_index=%d", prefix.c_str(), previous->index);
            set_int(session, "E_INDEX", previous->index);
        } else {
            print_log("%sno previous issue", prefix.c_str());
            env_set_string(session, "E_INDEX", "-1");
            env_set_string(session, "PREREQUISITE_TODO", "back");
        }
    }
    return 0;
}

} // namespace

// The list stored by rask_fill_prerequisites_list, or null before the first fill.
prerequisite_t *prerequisite_list_get(session_t *session)
{
    return static_cast<prerequisite_t *>(session_get_cdata(session, kSlot));
}

// Frees every record, the terminator included.
void prerequisite_list_free(prerequisite_t *list)
{
    while (list) {
        prerequisite_t *next = list->next;
        free_record(list);
        list = next;
    }
}

// Prepends a copy of record with its own strdup'd texts, so the caller keeps ownership of record.
// A null list or record is logged like a failed allocation and returns null.
prerequisite_t *add_prerequisite(prerequisite_t **list, const prerequisite_t *record)
{
    prerequisite_t *n = list && record ? new_record() : nullptr;
    if (!n) {
        error("%s: allocation of n failed", "add_prerequisite");
        return nullptr;
    }
    n->index = record->index;
    n->significance = record->significance;
    n->short_text = record->short_text ? strdup(record->short_text) : nullptr;
    n->full_text = record->full_text ? strdup(record->full_text) : nullptr;
    n->next = *list;
    *list = n;
    return n;
}

// Sorts by index, ascending. Each pass moves the record with the greatest index to the front of a
// new list, so 3,2,1 becomes 1,2,3. If the new terminator cannot be allocated, the list is left
// unsorted.
void sort_prerequisites(prerequisite_t **list)
{
    if (!list || !*list)
        return;
    prerequisite_t *sorted = new_record();
    if (!sorted) {
        error("%s: allocation of new_list failed", "sort_prerequisites");
        return;
    }
    prerequisite_t *remaining = *list;
    while (is_real(remaining)) {
        /* the first record with the greatest index goes in front */
        prerequisite_t **best = &remaining;
        for (prerequisite_t **at = &remaining; is_real(*at); at = &(*at)->next)
            if ((*at)->index > (*best)->index)
                best = at;
        prerequisite_t *taken = *best;
        add_prerequisite(&sorted, taken);
        *best = taken->next;
        free_record(taken);
    }
    // Only the old terminator remains here.
    prerequisite_list_free(remaining);
    *list = sorted;
}

// Always returns 0; an index matching no record sets PREREQUISITE_TEXT to "".
int prepare_prerequisite_dialog(session_t *session, prerequisite_t *list, int index)
{
    const char *text = "";
    for (prerequisite_t *r = list; is_real(r); r = r->next) {
        if (r->index == index) {
            text = r->full_text ? r->full_text : "";
            break;
        }
    }
    env_set_string(session, "PREREQUISITE_TEXT", text);
    return 0;
}

// Rebuilds the issue list from the three ';' lists and stores it in the slot. It also sets the
// show flags for the critical and optional pages and the counts C_TOTAL and O_TOTAL.
int rask_fill_prerequisites_list(session_t *session)
{
    const char *fn = "rask_fill_prerequisite_list";
    if (!session) {
        error("%s: session is null", fn);
        return -1;
    }
    print_log("%s: start", fn);
    // The show flags are cleared first; only the kinds found below set them again.
    env_set_string(session, "PREREQUISITE_SHOW_CRITICAL_DIALOG", "");
    env_set_string(session, "PREREQUISITE_SHOW_OPTIONAL_DIALOG", "");
    const struct {
        const char *property, *label;
    } lists[] = {{"SIGNIFICANCE", "significance_list"}, {"SHORT_DESC", "short_desc_list"},
                 {"FULL_DESC", "full_desc_list"}};
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        bool present = false;
        values[i] = env_string(session, lists[i].property, &present);
        if (!present) {
            error("%s: %s is null", fn, lists[i].label);
            return -1;
        }
    }
    for (int i = 0; i < 3; ++i)
        print_log("%s: %s=%s", fn, lists[i].label, values[i].c_str());

    int critical = 0, optional = 0;
    /* an empty list replaces the old one too: no page shows stale issues */
    prerequisite_t *list = new_record();
    if (!list) {
        error("%s: prereq_list allocation failed", fn);
        return -1;
    }
    // Empty pieces are dropped, so the leading ';' that prerequisites_report_issue adds leaves no
    // empty item.
    std::vector<std::string> sig = prereq_split(values[0], ";"), shorts = prereq_split(values[1], ";"),
                             fulls = prereq_split(values[2], ";");
    for (size_t k = 0; k < sig.size(); ++k) {
        // Fewer short or full texts than significances fails the fill and frees what was built;
        // extra short or full texts are ignored.
        if (k >= shorts.size() || k >= fulls.size()) {
            if (k > 0)
                error("%s: sig_token or short_token or full_token is null", fn);
            else
                error("%s: %s is null", fn, k >= shorts.size() ? "short_token" : "full_token");
            prerequisite_list_free(list);
            return -1;
        }
        prerequisite_t record{};
        // Indexes start at 1 in list order; the pages step through issues by these numbers.
        record.index = (int)k + 1;
        record.significance = prereq_atoi(sig[k].c_str());
        // Each piece is a property name, expanded through "${...}".
        std::string short_text = expand_reference(session, shorts[k]);
        std::string full_text = expand_reference(session, fulls[k]);
        // record only borrows these local strings; add_prerequisite copies them before they go out
        // of scope.
        record.short_text = &short_text[0];
        record.full_text = &full_text[0];
        if (!add_prerequisite(&list, &record)) {
            error("%s: prereq allocation failed", fn);
            prerequisite_list_free(list);
            return -1;
        }
        if (record.significance != 0) {
            env_set_string(session, "PREREQUISITE_SHOW_CRITICAL_DIALOG", "yes");
            ++critical;
        } else {
            env_set_string(session, "PREREQUISITE_SHOW_OPTIONAL_DIALOG", "yes");
            ++optional;
        }
    }
    sort_prerequisites(&list);
    /* the list it replaces, looked up quietly: a first fill finds none */
    prerequisite_t *old = nullptr;
    for (const cdata_slot_t &slot : session->cdata)
        if (slot.used && slot.id && strcmp(slot.id, kSlot) == 0) {
            old = static_cast<prerequisite_t *>(slot.data);
            break;
        }
    // If storing fails, the new list is freed and the old one stays in the slot.
    if (session_add_cdata(session, list, kSlot) != 0) {
        prerequisite_list_free(list);
        return -1;
    }
    // The comparison keeps the list just stored from being freed.
    if (old != list)
        prerequisite_list_free(old);
    env_set_string(session, "PREREQUISITE_RECHECK", "yes");
    set_int(session, "C_TOTAL", critical);
    set_int(session, "O_TOTAL", optional);
    print_log("%s: c_count=%d, o_count=%d", fn, critical, optional);
    print_log("%s: finish", fn);
    return 0;
}

// Each issue becomes its short text in red (critical) or blue (optional), then its full text;
// every line feed becomes "<br>". E_INDEX is reset to -1.
int rask_prepare_prerequisites_formatted_text(session_t *session)
{
    prerequisite_t *list = list_for(session, "rask_prepare_prerequisites_formatted_text");
    if (!list)
        return -1;
    std::string text;
    for (prerequisite_t *r = list; is_real(r); r = r->next)
        text += std::string(r->significance != 0 ? "<font color='red'>" : "<font color='blue'>") +
                text_of(r->short_text) + "</font><br>" + text_of(r->full_text) + "<br><br>";
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += "<br>";
        else
            shown += c;
    }
    env_set_string(session, "prerequisites_formatted_text", shown.c_str());
    env_set_string(session, "E_INDEX", "-1");
    return 0;
}

// The six entry points below differ only in the kind they pass: true for critical issues, false
// for optional ones.
int rask_prepare_prerequisites_critical_summary_dialog(session_t *session)
{
    return summary(session, true);
}

int rask_prepare_prerequisites_optional_summary_dialog(session_t *session)
{
    return summary(session, false);
}

int rask_prepare_prerequisites_critical_dialog_pre(session_t *session)
{
    return dialog_pre(session, true);
}

int rask_prepare_prerequisites_optional_dialog_pre(session_t *session)
{
    return dialog_pre(session, false);
}

int rask_prepare_prerequisites_critical_dialog_post(session_t *session)
{
    return dialog_post(session, true);
}

int rask_prepare_prerequisites_optional_dialog_post(session_t *session)
{
    return dialog_post(session, false);
}
