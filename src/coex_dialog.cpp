/* The coexistence dialog: the lists and numbered choices built from the
   marked items, the user's answers applied to the selection, and the
   optional items that stay passed on in PRODUCTS_TO_SKIP. */
#include "coex.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "silent.h"

namespace {

/* Appends to a heap text, growing it; the caller frees. */
void append(char **text, const std::string &piece)
{
    size_t old = *text ? strlen(*text) : 0;
    char *grown = static_cast<char *>(realloc(*text, old + piece.size() + 1));
    if (!grown) {
        /* running out of memory ends the run, as every allocation helper does */
        die(1, "coex: out of memory");
    }
    memcpy(grown + old, piece.c_str(), piece.size() + 1);
    *text = grown;
}

/* The text of one listed item: its name and what follows it (the location)
   on a single line. A line break inside a name would split the item in two
   and shift every later line against its choice number. */
std::string item_text(const char *name, const char *suffix)
{
    std::string text = std::string(name ? name : "") + (suffix ? suffix : "");
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text + "\n";
}

std::string format_number_line(int number, int selected, const char *name, const char *suffix)
{
    char head[32];
    if (number < 10)
        snprintf(head, sizeof head, "%d:  [%c] ", number, selected ? 'x' : ' ');
    else
        snprintf(head, sizeof head, "%2d: [%c] ", number, selected ? 'x' : ' ');
    return std::string(head) + item_text(name, suffix);
}

std::string plain_line(const char *name, const char *suffix) { return "    " + item_text(name, suffix); }

const char *const kListNames[8] = {"COEX_LIST_FRB",     "COEX_LIST_REQ",     "COEX_LIST_OPT_SKIP",
                                   "COEX_LIST_OPT",     "COEX_LIST_FRB_RAW", "COEX_LIST_REQ_RAW",
                                   "COEX_LIST_OPT_RAW_SKIP", "COEX_LIST_OPT_RAW"};

struct dialog_lists {
    char *list[8] = {};
    char *choices = nullptr;
    ~dialog_lists()
    {
        for (char *l : list)
            free(l);
        free(choices);
    }
};

const char *list_kind_label(coex_kind kind) { return kind == COEX_KIND_NONRPM ? "NONRPM" : "RPM"; }

const char *const kWalkNames[3] = {"ZE", "RPM", "NONRPM"};

/* Logs the "go thru" line of each list as the walk reaches it. */
struct walk_announcer {
    const char *format;
    int last = -1;
    void at(coex_kind kind)
    {
        while (last < (int)kind) {
            ++last;
            print_log(format, kWalkNames[last]);
        }
    }
    void finish() { at(COEX_KIND_NONRPM); }
};

bool is_optional_choice(const coex_item_ref &ref)
{
    return ref.coex->uninstall == COEX_UN_OPT && ref.coex->status == 2 && ref.coex->show == COEX_SHOW &&
           (ref.kind != COEX_KIND_BUNDLE || static_cast<bundle_t *>(ref.item)->same_product != 1);
}

/* The conflicting-software choice as the answer a silent run's
   coex_diag_update reads to reach it from what coex_diag_init marks: the
   listed optional items now ticked (unticked is where every one starts),
   "0" when none. Kept when the choice is taken, since the removal then
   changes the marks. */
struct taken_choice {
    bool taken = false;
    std::string answer;
    bool listed = false; /* the rules found software to list */
} g_taken;

std::string replay_answer(session_t *session)
{
    std::vector<int> ticked;
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        if (is_optional_choice(ref) && ref.coex->first_in_group == 1 && ref.coex->num >= 2 && ref.coex->selected == 1)
            ticked.push_back(ref.coex->num);
    });
    std::sort(ticked.begin(), ticked.end());
    std::string answer;
    for (int n : ticked)
        answer += (answer.empty() ? "" : ",") + std::to_string(n);
    return answer.empty() ? "0" : answer;
}

int set_all(session_t *session, int value, const char *who)
{
    print_log("%s: started", who);
    if (!session) {
        error("%s: session is null", who);
        return -1;
    }
    std::string format = std::string(who) + ": go thru %s products";
    walk_announcer walk{format.c_str()};
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        walk.at(ref.kind);
        if (is_optional_choice(ref))
            ref.coex->selected = value;
    });
    walk.finish();
    if (coex_generate_strings(session) == -1) {
        error("%s: coex_generate_strings failed", who);
        return -1;
    }
    print_log("%s: finished", who);
    return 0;
}

} // namespace

void coex_add_req_string(int *count, char **list, char **raw_list, const char *name, const char *suffix, int *num)
{
    if (!count || !list || !raw_list || !num)
        return;
    ++*count;
    *num = 0;
    append(list, "    [x] " + item_text(name, suffix));
    append(raw_list, plain_line(name, suffix));
}

void coex_add_opt_string(char **choices, int *last_choice, int *count, char **list, char **raw_list,
                         const char *name, const char *suffix, int *num, int selected)
{
    if (!choices || !last_choice || !count || !list || !raw_list || !num)
        return;
    ++*last_choice;
    ++*count;
    *num = *last_choice;
    append(list, format_number_line(*num, selected, name, suffix));
    append(raw_list, plain_line(name, suffix));
    append(choices, std::to_string(*num) + ";");
}

int coex_generate_strings(session_t *session)
{
    print_log("coex_generate_strings: started");
    if (!session) {
        error("coex_generate_strings: session is null");
        return -1;
    }
    dialog_lists lists;
    for (char *&l : lists.list)
        append(&l, "");
    append(&lists.choices, "");
    bool show_dirs = env_string(session, "COEX_SHOW_INSTALLDIR") == "yes";
    print_log("coex_generate_strings: show_installdir is %s", show_dirs ? "yes" : "no");
    int forbidden = 0, required = 0, optional = 0, last_choice = 1;
    /* The items of each class in walk order; the lines are written class by
       class afterwards, so the choices are numbered in the order the dialogs
       show them (every optional-skip line, then every optional line) and
       line k of the two optional lists is choice k of COEX_CHOICES. */
    struct listed {
        coex_action_t *coex;
        std::string name, suffix;
    };
    std::vector<listed> classes[4]; /* forbidden, required, optional-skip, optional */
    walk_announcer walk{"coex_generate_strings: go thru %s products and look for ones must be uninstalled"};
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        walk.at(ref.kind);
        /* numbers belong to this showing only: an answer can name nothing
           that is not listed now */
        if (ref.coex->num > 0)
            ref.coex->num = -1;
        if (!coex_is_group_member(session, ref) || ref.coex->first_in_group != 1)
            return;
        std::string suffix;
        const char *where = coex_location(ref);
        if (show_dirs && where)
            suffix = std::string(" (in ") + where + ")";
        std::string name = coex_display_name(ref);
        coex_action_t *c = ref.coex;
        print_log("coex_generate_strings: the '%s' %s product uninstall status %d", name.c_str(),
                  list_kind_label(ref.kind), c->uninstall);
        int cls = c->uninstall == COEX_UN_FRB ? 0 : c->uninstall == COEX_UN_REQ ? 1 : c->skiplist ? 2 : 3;
        classes[cls].push_back({c, std::move(name), std::move(suffix)});
    });
    walk.finish();
    for (listed &l : classes[0])
        coex_add_req_string(&forbidden, &lists.list[0], &lists.list[4], l.name.c_str(), l.suffix.c_str(), &l.coex->num);
    for (listed &l : classes[1])
        coex_add_req_string(&required, &lists.list[1], &lists.list[5], l.name.c_str(), l.suffix.c_str(), &l.coex->num);
    for (int cls = 2; cls < 4; ++cls)
        for (listed &l : classes[cls])
            coex_add_opt_string(&lists.choices, &last_choice, &optional, &lists.list[cls], &lists.list[cls + 4],
                                l.name.c_str(), l.suffix.c_str(), &l.coex->num, l.coex->selected);
    if (forbidden > 0 || required > 0 || optional > 0) {
        g_taken.listed = true;
        print_log("coex_generate_strings: will show coexistence dialog");
        env_set_string(session, "COEX_DIAG", "yes");
    } else {
        print_log("coex_generate_strings: coexistence dialog will NOT be shown");
        env_set_string(session, "COEX_DIAG", "no");
    }
    for (int i = 0; i < 8; ++i)
        env_set_string(session, kListNames[i], lists.list[i]);
    env_set_string(session, "COEX_CHOICES", lists.choices);
    print_log("coex_generate_strings: finished");
    return 0;
}

int coex_diag_show(session_t *session)
{
    print_log("coex_diag_show: started");
    if (!session) {
        error("coex_diag_show: session is null");
        return -1;
    }
    std::string lists[8];
    for (int i = 0; i < 8; ++i) {
        bool present = false;
        lists[i] = env_string(session, kListNames[i], &present);
        if (!present) {
            error("coex_diag_show: frb_data or opt_data or opt_skip_data or req_data or frb_data_raw or "
                  "opt_data_raw or opt_skip_data_raw or req_data_raw is null");
            return -1;
        }
    }
    print_log("coex_diag_show: counting products which can be uninstalled");
    int forbidden = 0, required = 0, optional = 0, optional_skip = 0;
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        const coex_action_t *c = ref.coex;
        if (c->first_in_group != 1)
            return;
        if (c->uninstall == COEX_UN_FRB)
            ++forbidden;
        else if (c->uninstall == COEX_UN_REQ)
            ++required;
        else if (c->uninstall == COEX_UN_OPT) {
            ++optional;
            if (c->skiplist)
                ++optional_skip;
        }
    });
    int plain_optional = optional - optional_skip;
    print_log("coex_diag_show: count of forbidden products is %d", forbidden);
    print_log("coex_diag_show: count of required products is %d", required);
    print_log("coex_diag_show: count of optional products is %d", optional);

    const char *id;
    if (forbidden > 0 && required > 0 && optional > 0) {
        id = "coexistence_text_req_opt";
        print_log("coex_diag_show: there are forbidden, required and optional products");
    } else if (forbidden > 0 && required > 0) {
        id = "coexistence_text_frb_req";
        print_log("coex_diag_show: there are forbidden and required products");
    } else if (forbidden > 0 && optional > 0) {
        id = "coexistence_text_frb_opt";
        print_log("coex_diag_show: there are forbidden and optional products");
    } else if (forbidden > 0) {
        id = "coexistence_text_frb";
        print_log("coex_diag_show: there are only forbidden products");
    } else if (required > 0 && optional > 0) {
        id = "coexistence_text_req_opt";
        print_log("coex_diag_show: there are required and optional products");
    } else if (required > 0) {
        id = "coexistence_text_req";
        print_log("coex_diag_show: there are only required products");
    } else {
        id = "coexistence_text_opt";
        print_log("coex_diag_show: there are only optional products");
    }
    char *subtitle = env_get_string(session, id);
    if (subtitle)
        env_set_string(session, "COEX_DIALOG_SUBTITLE", subtitle);
    free(subtitle);

    bool silent = env_exists(session, "silent");
    struct section {
        int count;
        const char *one;
        const char *many;
        const char *property;
        const std::string *list;
    } sections[] = {
        {forbidden, "\n${coexistence_forbidden_one}\n", "\n${coexistence_forbidden_many}\n", "COEX_TEXT_FORBIDDEN",
         &lists[4]},
        {required, "\n${coexistence_required_one}\n", "\n${coexistence_required_many}\n", "COEX_TEXT_REQUIRED",
         &lists[5]},
        {optional_skip, "\n${coexistence_optional_skip_one}\n", "\n${coexistence_optional_skip_many}\n",
         "COEX_TEXT_OPTIONAL_SKIP", &lists[2]},
        {plain_optional,
         silent ? "\n${coexistence_optional_one_silent}\n" : "\n${coexistence_optional_one}\n",
         silent ? "\n${coexistence_optional_many_silent}\n" : "\n${coexistence_optional_many}\n",
         "COEX_TEXT_OPTIONAL", silent ? &lists[7] : &lists[3]},
    };
    std::string text;
    for (const section &s : sections) {
        if (s.count <= 0)
            continue;
        char *heading = expand_operand(session, s.count > 1 ? s.many : s.one);
        std::string h = heading ? heading : "";
        free(heading);
        text += h;
        env_set_string(session, s.property, h.c_str());
        text += *s.list;
    }
    env_set_string(session, "COEX_DIALOG_TEXT", text.c_str());
    print_log("coex_diag_show: finished");
    return 0;
}

static int toggle_choice(session_t *session, int choice);

int coex_diag_update(session_t *session)
{
    print_log("coex_diag_update: started");
    if (!session) {
        error("coex_diag_update: session is null");
        return -1;
    }
    char *answer = env_get_string(session, "HANDLE");
    if (!answer) {
        error("coex_diag_update: answer is null");
        return -1;
    }
    print_log("coex_diag_update: HANDLE=%s", answer);
    std::string given = answer;
    free(answer);
    /* the answer is read exactly: 0 goes on, a listed number changes its
       group; any other text is no choice at all, never "go on" */
    std::vector<int> listed;
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        if (is_optional_choice(ref) && ref.coex->first_in_group == 1 && ref.coex->num >= 2)
            listed.push_back(ref.coex->num);
    });
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> takes{"0"};
    for (int n : listed)
        takes.push_back(std::to_string(n));
    /* several listed numbers at once, "2,3", as a replayed answer file
       gives the ticks of a page; each once, and 0 is no part of it */
    std::vector<int> choices;
    if (given.find(',') != std::string::npos) {
        for (size_t from = 0;;) {
            size_t comma = given.find(',', from);
            std::string part = given.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            int at = silent_answer_pick(part, takes);
            int n = at > 0 ? atoi(takes[(size_t)at].c_str()) : -1;
            if (n < 2 || std::find(choices.begin(), choices.end(), n) != choices.end()) {
                choices.clear();
                break;
            }
            choices.push_back(n);
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    }
    if (choices.empty()) {
        int picked = silent_answer_read(session, "COEX_PICK", given, takes);
        if (picked < 0) {
            print_log("coex_diag_update: the answer is none of %s; nothing changes",
                      silent_answer_takes(takes).c_str());
            return 0;
        }
        choices.push_back(atoi(takes[(size_t)picked].c_str()));
    }
    for (int choice : choices) {
        if (toggle_choice(session, choice) != 0)
            return -1;
    }
    if (coex_generate_strings(session) == -1) {
        error("coex_diag_update: coex_generate_strings failed");
        return -1;
    }
    print_log("coex_diag_update: finished");
    return 0;
}

/* Ticks or unticks the listed optional item numbered choice, with every
   item of its group; any other number changes nothing. */
static int toggle_choice(session_t *session, int choice)
{
    print_log("coex_diag_update: choice=%d", choice);
    walk_announcer walk{"coex_diag_update: go thru %s products"};
    /* listed numbers start at 2; nothing else is a choice the user was shown */
    int toggled_group = -1;
    coex_kind toggled_kind = COEX_KIND_BUNDLE;
    int value = 0;
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        walk.at(ref.kind);
        if (choice < 2 || !is_optional_choice(ref) || ref.coex->first_in_group != 1 || ref.coex->num != choice)
            return;
        print_log("coex_diag_update: changing selection of %d and all products in this group", choice);
        value = ref.coex->selected ? 0 : 1;
        ref.coex->selected = value;
        toggled_group = ref.coex->group;
        toggled_kind = ref.kind;
    });
    walk.finish();
    if (toggled_group >= 0) {
        coex_for_each_item(session, [&](const coex_item_ref &ref) {
            /* forbidden and required items never change by an answer */
            if (ref.kind == toggled_kind && ref.coex->group == toggled_group && coex_is_group_member(session, ref) &&
                ref.coex->uninstall == COEX_UN_OPT)
                ref.coex->selected = value;
        });
    }
    return 0;
}

int coex_diag_select_all(session_t *session) { return set_all(session, 1, "coex_diag_select_all"); }

int coex_diag_deselect_all(session_t *session) { return set_all(session, 0, "coex_diag_deselect_all"); }

int coex_diag_finalize(session_t *session)
{
    print_log("coex_diag_finalize: started");
    if (!session) {
        error("coex_diag_finalize: session is null");
        return -1;
    }
    walk_announcer walk{"coex_diag_finalize: go thru %s products"};
    walk.last = COEX_KIND_BUNDLE; /* bundles carry no skiplist */
    coex_for_each_item(session, [&](const coex_item_ref &ref) {
        if (ref.kind == COEX_KIND_BUNDLE)
            return;
        walk.at(ref.kind);
        const coex_action_t *c = ref.coex;
        if (c->status != 2 || c->show != COEX_SHOW || c->uninstall != COEX_UN_OPT || c->selected != 0 ||
            !c->skiplist)
            return;
        coex_skip_products(session, c->skiplist);
    });
    walk.finish();
    g_taken.taken = true;
    g_taken.answer = replay_answer(session);
    print_log("coex_diag_finalize: the answer that replays the choice is %s", g_taken.answer.c_str());
    print_log("coex_diag_finalize: finished");
    return 0;
}

bool coex_replay_answer(std::string *answer, bool run_stopped)
{
    /* software was listed and the run stopped before the choice was taken
       (declined, cancelled there): a replay declines too */
    const bool declined = !g_taken.taken && g_taken.listed && run_stopped;
    if (!g_taken.taken && !declined)
        return false;
    if (answer)
        *answer = declined ? "no" : g_taken.answer;
    return true;
}

void coex_forget_choice() { g_taken = taken_choice(); }
