#ifndef RASK_SRC_COEX_H
#define RASK_SRC_COEX_H

#include "rask/coex.h"
#include "rask/db.h"
#include "rask/install.h"
#include "rask/nonrpm_provider.h"
#include "rask/product.h"
#include "rask/rpm_provider.h"

#ifdef __cplusplus
#include <functional>
#include <string>
#include <vector>

/* Texts of rule actions: items that a rule marks point at them, so they
   live until the process ends; never written through. */
char *coex_keep_text(const char *text);

/* PRODUCTS_TO_SKIP gets ";" and the skiplist, or the skiplist alone when
   it has no value yet. */
void coex_skip_products(session_t *session, const char *skiplist);

/* Walks the three item lists in their fixed order (bundles, RPM packages,
   non-RPM items), each from index 0; kind is 0, 1 or 2. */
enum coex_kind { COEX_KIND_BUNDLE = 0, COEX_KIND_RPM = 1, COEX_KIND_NONRPM = 2 };
struct coex_item_ref {
    coex_kind kind;
    int index;
    coex_action_t *coex;
    void *item;
};
void coex_for_each_item(session_t *session, const std::function<void(const coex_item_ref &)> &fn);

/* Marked, shown, of a class the dialog lists (bundles: not the product
   installed again). */
bool coex_is_group_member(session_t *session, const coex_item_ref &ref);

/* The name the dialog shows ("" when none) and the location it may show. */
std::string coex_display_name(const coex_item_ref &ref);
const char *coex_location(const coex_item_ref &ref);

/* What coex_diag_act will remove as things stand, in its order and by the
   names its page gives them (one line for a group under one name; the
   package's name where it has none): for the summaries. */
std::vector<std::string> coex_due_names(session_t *session);
/* The summaries' heading of that list. */
std::string coex_summary_heading();

/* The faults of a rules document (coex.xml) as the walk reads it, one line
   each ("line L, column C: ..."): a text the reader refuses, an element,
   attribute or keyword value the walk passes over, an attribute that has
   no effect where it stands. The packaging mode refuses them; a run tells
   them (coex_read_config). */
std::vector<std::string> coex_check_text(const char *text);

/* Every word of the rules that the check knows: elements, attributes and
   keyword values (for the test that holds the walk and the check together). */
std::vector<std::string> coex_vocab_words();

/* The conflicting-software choice this run took (coex_diag_finalize), as
   the COEX_PICK answer that makes a silent run take it again: "0", or
   the listed numbers ticked ("2,3"); "no" when software was listed and
   the run stopped (run_stopped) before a choice was taken. False when
   there is no choice to replay. */
bool coex_replay_answer(std::string *answer, bool run_stopped = false);
void coex_forget_choice();
#endif

#endif
