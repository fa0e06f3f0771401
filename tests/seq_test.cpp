/* The sequence engine: choosing the sequence, the document walker with its
   transitions and back stack, and the step loop. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env.h"
#include "seq_fixture.h"

using seqtest::count;
using seqtest::entry;
using seqtest::module_doc;

namespace {

/* ---- the walker ---- */

struct Walk {
    // Status that sequence_execute_document returns: the tests expect 0 for a finished walk and -1
    // for a failed document or bad arguments.
    int rc = 0;
    // Passed in and read back. The low byte is the transition code the tests compare (2 _finish_,
    // 3 _next_, 4 _prev_ or a back with an empty stack, 6 _out_). The bits above it carry a
    // position handed back for a later restart.
    int transition = 0;
    // Action id after the walk. For "_in_" it is the action that chose it, so a second walk can
    // start there again.
    std::string start;
    // The sub attribute of the `next` that chose "_in_"; empty when none was returned.
    std::string sub;
    // Third output string of the walk, kept as empty when it comes back null; no shown case checks
    // it.
    std::string switch_start;
};

// Harness that parses a document from a string and runs one walk of it through the fixture's
// engine state.
class Walker : public seqtest::Engine {
  protected:
    // The start id is copied with strdup because the walker gets its address. Afterwards the
    // harness frees whatever st, sub and sw point to, so it treats the outputs as heap strings it
    // owns. The transition is passed in so that a restart can reuse the position bits of an
    // earlier walk.
    Walk walk(const std::string &xml, const char *start, int transition = 0, const char *behavior = nullptr)
    {
        // No parser options and a fixed name "doc.xml". If parsing fails, EXPECT_NE only records
        // the failure, and the walk still runs with a null root element.
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "doc.xml", nullptr, 0);
        EXPECT_NE(nullptr, doc) << xml;
        // Returned by value, so every case gets a fresh result; only the fixture's properties
        // carry over between walks.
        Walk w;
        char *st = start ? strdup(start) : nullptr;
        char *sub = nullptr, *sw = nullptr;
        w.transition = transition;
        // The root element is passed, not the document. behavior is forwarded unchanged (null in
        // every shown case).
        w.rc = sequence_execute_document(s, &s->cab, xmlDocGetRootElement(doc), behavior, &st, &w.transition, &sub,
                                         &sw);
        // Null outputs turn into "" so the cases can compare against empty strings directly.
        w.start = st ? st : "";
        w.sub = sub ? sub : "";
        w.switch_start = sw ? sw : "";
        free(st);
        free(sub);
        free(sw);
        // The tree is freed only after the walk returns, because the walk works on nodes of this
        // document.
        xmlFreeDoc(doc);
        return w;
    }
};

/* Targets, handles and conditions of single actions. */
TEST_F(Walker, TransitionTable)
{
    // One row per single-action document: the HANDLE value to set, the children of action "a", and
    // the expected low byte of the transition.
    struct Case {
        const char *what;
        const char *handle;  /* value of HANDLE, null: not set */
        const char *action;  /* children of action "a" */
        int code;
    };
    // Traced with quit=q and where=_finish_. HANDLE q equals ${quit}, so _finish_ gives 2. HANDLE
    // x fails the handle, so the next without a handle gives _next_, 3. An unset HANDLE matches
    // handle='' and gives 2. A false condition falls to _prev_, 4. A `back` with an empty stack
    // also gives 4, and the later next is never read. A false `back` is skipped, giving 2.
    // ${where} expands to _finish_, giving 2.
    const Case cases[] = {
        {"handle equal to an expanded property", "q", "<next handle='${quit}' call='_finish_'/><next call='_next_'/>",
         2},
        {"handle different", "x", "<next handle='${quit}' call='_finish_'/><next call='_next_'/>", 3},
        {"missing HANDLE reads as empty", nullptr, "<next handle='' call='_finish_'/><next call='_next_'/>", 2},
        {"false condition is passed over", nullptr, "<next condition='${quit} = z' call='_finish_'/><next call='_prev_'/>",
         4},
        {"back first: the next elements are never taken", nullptr, "<back/><next call='_finish_'/>", 4},
        {"back with a false condition is passed over", nullptr, "<back condition='${quit} = z'/><next call='_finish_'/>",
         2},
        {"_out_", nullptr, "<next call='_out_'/>", 6},
        {"target expanded from a property", nullptr, "<next call='${where}'/>", 2},
    };
    set("quit", "q");
    set("where", "_finish_");
    // HANDLE is removed with a null value and length -1 rather than set to "", so the third row
    // checks that an unset property reads as empty.
    for (const Case &c : cases) {
        if (c.handle)
            set("HANDLE", c.handle);
        else
            env_set(s, "HANDLE", nullptr, -1);
        // The action is wrapped in <m><behavior> because the walker looks for actions inside
        // behavior elements.
        std::string doc = std::string("<m><behavior><action id='a'>") + c.action + "</action></behavior></m>";
        Walk w = walk(doc, "a");
        EXPECT_EQ(0, w.rc) << c.what;
        // Masked with 0xff because only the low byte is the transition code; the higher bits may
        // carry a position.
        EXPECT_EQ(c.code, w.transition & 0xff) << c.what;
    }
}

// With x=0 the first behavior's condition is false, so its b is not in the set. a sets T=a and
// calls b, and the b of the third behavior appends "b" and finishes, giving T "ab" and transition
// 2. Taking the first b would have given _prev_ (4) instead.
TEST_F(Walker, ActionsOfAllBehaviorsThatHoldFormOneSet)
{
    const std::string doc = "<m>"
                            "<behavior condition='${x} = 1'><action id='b'><next call='_prev_'/></action></behavior>"
                            "<behavior><action id='a'><set property='T' value='a'/><next call='b'/></action></behavior>"
                            "<behavior><action id='b'><set property='T' value='${T}b'/><next call='_finish_'/></action>"
                            "</behavior></m>";
    set("x", "0");
    Walk w = walk(doc, "a");
    EXPECT_EQ(2, w.transition);
    EXPECT_EQ("ab", get("T"));
}

// The walk starts at b, so the lookup of a2 must search the whole behavior, including its first
// child a. The path is b, then a2, then _finish_, which gives 2.
TEST_F(Walker, RestartFindsAnActionThatIsTheVeryFirstChild)
{
    Walk w = walk("<m><behavior><action id='a'><next call='b'/></action><action id='b'><next call='a2'/></action>"
                  "<action id='a2'><next call='_finish_'/></action></behavior></m>",
                  "b");
    EXPECT_EQ(2, w.transition);
}

TEST_F(Walker, EndsUntouchedWithoutASpecialTarget)
{
    // Documents whose only action stops with no usable target: a `next` without call, and a `next`
    // whose handle does not match.
    struct Case {
        const char *what;
        const char *doc;
    };
    const Case cases[] = {
        {"next without call", "<m><behavior><action id='a'><next/></action></behavior></m>"},
        {"no transition applies", "<m><behavior><action id='a'><next handle='other'/></action></behavior></m>"},
    };
    // Both rows must leave rc 0 and the low byte 0, which is how "no special target" looks to the
    // caller.
    for (const Case &c : cases) {
        Walk w = walk(c.doc, "a");
        EXPECT_EQ(0, w.rc) << c.what;
        EXPECT_EQ(0, w.transition & 0xff) << c.what;
    }
    // With a null start and transition 0 the whole transition stays exactly 0, with no position
    // bits either.
    Walk none = walk("<m><behavior><action id='a'/></behavior></m>", nullptr, 0);
    EXPECT_EQ(0, none.transition);
}

/* A target that names no action of the document (also one that stands in
   an earlier behavior, which the walk never goes back to) fails it. */
TEST_F(Walker, TargetWithoutAnActionFailsTheDocument)
{
    // The first document calls an id that exists nowhere. The second calls b, which stands only in
    // an earlier behavior than a; the walk does not look back there, so it also fails with -1.
    for (const char *doc : {"<m><behavior><action id='a'><next call='nowhere'/></action></behavior></m>",
                            "<m><behavior><action id='b'/></behavior><behavior><action id='a'><next call='b'/>"
                            "</action></behavior></m>"}) {
        Walk w = walk(doc, "a");
        EXPECT_EQ(-1, w.rc) << doc;
        EXPECT_EQ(0, w.transition & 0xff) << doc;
    }
    // Only the first document's message is checked, because the log text keeps earlier entries.
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute_document: there is no action nowhere to run"));
    // A start id that is no action of the document fails too, before any transition is taken.
    EXPECT_EQ(-1, walk("<m><behavior><action id='a'/></behavior></m>", "missing").rc);
}

// A null root element is not an error: rc 0 with transition 3, so the step counts as _next_. A
// null transition pointer or a null first argument gives -1 instead.
TEST_F(Walker, NoDocumentMeansNext)
{
    int transition = 0;
    char *sub = nullptr;
    EXPECT_EQ(0, sequence_execute_document(s, &s->cab, nullptr, nullptr, nullptr, &transition, &sub, nullptr));
    EXPECT_EQ(3, transition);
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute_document: Nothing to process, exiting"));
    EXPECT_EQ(-1, sequence_execute_document(s, &s->cab, nullptr, nullptr, nullptr, nullptr, &sub, nullptr));
    EXPECT_EQ(-1, sequence_execute_document(nullptr, nullptr, nullptr, nullptr, nullptr, &transition, &sub, nullptr));
}

// Action types the walker does not know fail the document with -1, and the log names the type;
// both dialog_gui and message are refused.
TEST_F(Walker, UnknownActionTypeFailsTheDocument)
{
    for (const char *type : {"dialog_gui", "message"}) {
        Walk w = walk(std::string("<m><behavior><action id='a' type='") + type +
                          "'><next call='_next_'/></action></behavior></m>",
                      "a");
        EXPECT_EQ(-1, w.rc);
        EXPECT_NE(std::string::npos,
                  log_text().find(std::string("sequence_execute_document: Unknown type of the action - ") + type));
    }
}

/* "_in_" hands back the position of the `next` that chose it; coming back
   runs the action again and only the later `next` elements count. */
TEST_F(Walker, InTransitionAndReturn)
{
    // First walk: a sets T=a. The condition ${no} = 1 is false, so _in_ is chosen. That gives 517
    // = 2*256 + 5: low byte 5, position 2 above it, with sub anchor1 and start still a. The second
    // walk passes 512 back in, so a runs again (T=aa) and only the `next` after the _in_ one
    // counts, which gives _next_, 3.
    const std::string doc = "<m><behavior><action id='a'><set property='T' value='${T}a'/>"
                            "<next condition='${no} = 1' call='_finish_'/>"
                            "<next call='_in_' sub='anchor1'/>"
                            "<next call='_next_'/></action></behavior></m>";
    set("no", "0");
    Walk in = walk(doc, "a");
    EXPECT_EQ(517, in.transition);
    EXPECT_EQ("anchor1", in.sub);
    EXPECT_EQ("a", in.start);
    Walk back = walk(doc, in.start.c_str(), in.transition & ~0xff);
    EXPECT_EQ(3, back.transition);
    EXPECT_EQ("aa", get("T"));
}

TEST_F(Walker, SetChildren)
{
    set("v", "value");
    Walk w = walk("<m><behavior><action id='a'>"
                  "<set property='P' value='${v}!'/>"
                  "<set property='Q' value='no' condition='${v} = other'/>"
                  "<set property='__HIDE__PW' value='secret'/>"
                  "<set property='COPY' value='${__HIDE__PW}'/>"
                  "<set property='R'/>"
                  "<next call='_finish_'/></action></behavior></m>",
                  "a");
    EXPECT_EQ(2, w.transition);
    EXPECT_EQ("value!", get("P"));
    EXPECT_EQ("<none>", get("Q"));
    EXPECT_EQ("<none>", get("R"));
    EXPECT_EQ("secret", get("__HIDE__PW"));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("set the var \"__HIDE__PW\" with value \"[HIDDEN]\""));
    EXPECT_NE(std::string::npos, log.find("set the var \"COPY\" with value \"[HIDDEN]\""));
    EXPECT_EQ("secret", get("COPY"));
}

/* A command text built by a step keeps its references: each value is
   quoted where it stands when the command runs, and its own references are
   not expanded again. */
TEST_F(Walker, SetKeepsTheReferencesOfACommandText)
{
    set("NAME", ";touch M");
    set("LOGIN_LIKE", "${SU_LOGIN}$(touch M)");
    set("SU_LOGIN", "root");
    // NAME and LOGIN_LIKE hold shell syntax. SU_COMMAND keeps its ${...} references unexpanded,
    // while the plain GREETING is expanded at once.
    Walk w = walk("<m><behavior><action id='a'>"
                  "<set property='SU_COMMAND' value='echo ${NAME} ${LOGIN_LIKE}'/>"
                  "<set property='GREETING' value='echo ${NAME}'/>"
                  "<next call='_finish_'/></action></behavior></m>",
                  "a");
    EXPECT_EQ(2, w.transition);
    EXPECT_EQ("echo ${NAME} ${LOGIN_LIKE}", get("SU_COMMAND"));
    EXPECT_EQ("echo ;touch M", get("GREETING"));
    std::string refused;
    // At run time each value is put in single quotes where it stands. The ${SU_LOGIN} inside
    // LOGIN_LIKE is left as text and not expanded a second time; refused stays empty.
    EXPECT_EQ("echo ';touch M' '${SU_LOGIN}$(touch M)'", env_expand_command(s, get("SU_COMMAND"), nullptr, &refused));
    EXPECT_EQ("", refused);
}

// A built-in func that does not exist puts -1 into EXIT_CODE and leaves the walk to go on. The
// condition reads -1 and takes _finish_, giving 2.
TEST_F(Walker, BuiltInResultGoesToExitCode)
{
    Walk w = walk("<m><behavior><action id='a' type='built_in' func='no_such_action'>"
                  "<next condition='${EXIT_CODE} = -1' call='_finish_'/><next call='_next_'/></action></behavior></m>",
                  "a");
    EXPECT_EQ(2, w.transition);
    EXPECT_EQ("-1", get("EXIT_CODE"));
}

/* The exported per-type runners are the walker's own: the same result and
   the same `set` children. */
TEST_F(Walker, ExportedRunnersDoWhatTheWalkerDoes)
{
    // The actions stand right under the root with no behavior, so they can be handed straight to
    // the exported runners.
    const std::string doc = "<m><action id='b' type='built_in' func='no_such_action'><set property='B' value='${EXIT_CODE}'/>"
                            "</action><action id='p' type='action'><set property='P' value='plain'/></action></m>";
    xmlDocPtr d = xmlReadMemory(doc.data(), (int)doc.size(), "doc.xml", nullptr, 0);
    ASSERT_NE(nullptr, d);
    xmlNodePtr root = xmlDocGetRootElement(d);
    // The document string has no whitespace between elements, so the first and second children are
    // the two actions. A text node in between would shift these pointers.
    xmlNodePtr built_in = root->children, plain = root->children->next;
    // The unknown built-in still returns 0. Its -1 goes into EXIT_CODE, which the set child then
    // copies into B.
    EXPECT_EQ(0, sequence_exec_built_in_action(s, built_in));
    EXPECT_EQ("-1", get("B"));
    EXPECT_EQ(0, sequence_exec_action(s, plain));
    EXPECT_EQ("plain", get("P"));
    // A null node is refused with -1.
    EXPECT_EQ(-1, sequence_exec_built_in_action(s, nullptr));
    xmlFreeDoc(d);
    // The same built-in run by the walker gives W the same -1, which shows that the walker and the
    // exported runner agree.
    Walk w = walk("<m><behavior><action id='a' type='built_in' func='no_such_action'><set property='W' "
                  "value='${EXIT_CODE}'/><next call='_finish_'/></action></behavior></m>",
                  "a");
    EXPECT_EQ("-1", get("W"));
}

/* Dialogs drive the back stack; print-only mode shows them without asking.
   Each dialog action counts its visits in a property so that the document
   can choose `back` or `next` by visit. */
class BackStack : public Walker {
  protected:
    // print_dialogs_list is set for every BackStack test, so dialogs are shown without waiting for
    // an answer.
    void SetUp() override
    {
        Walker::SetUp();
        set("print_dialogs_list", "1");
    }

    // Builds a dialog action whose call names the dialog of the same id. It appends "id " to T as
    // a trace and one "x" to N<id> as a visit counter, so the children can pick `back` or `next`
    // by visit, for example ${Nd1} = xx on the second visit.
    static std::string dialog_action(const std::string &id, const std::string &children,
                                     const std::string &type = "dialog")
    {
        return "<action id='" + id + "' type='" + type + "' call='" + id + "'><set property='T' value='${T}" + id +
               " '/><set property='N" + id + "' value='${N" + id + "}x'/>" + children + "</action>";
    }

    // The second interface, with view='gui', holds dialog g, so the tests can check that a gui
    // dialog is not used as a console dialog.
    static std::string doc(const std::string &dialogs, const std::string &actions)
    {
        return "<m><interface>" + dialogs + "</interface><interface view='gui'><dialog id='g'/></interface>"
               "<behavior>" + actions + "</behavior></m>";
    }
};

TEST_F(BackStack, BackWalksTheVisitedDialogs)
{
    // Trace: d1 (Nd1=x) goes to d2. At d2 (Nd2=x) the back is false, so it goes to d3. d3 goes
    // back to d2 (Nd2=xx, back), which goes back to d1. There Nd1=xx, so _finish_ gives 2 and T
    // "d1 d2 d3 d2 d1 ".
    std::string d = doc("<dialog id='d1'/><dialog id='d2'/><dialog id='d3'/>",
                        dialog_action("d1", "<next condition='${Nd1} = xx' call='_finish_'/><next call='d2'/>") +
                            dialog_action("d2", "<back condition='${Nd2} = xx'/><next call='d3'/>") +
                            dialog_action("d3", "<back/>"));
    Walk w = walk(d, "d1");
    EXPECT_EQ(2, w.transition);
    EXPECT_EQ("d1 d2 d3 d2 d1 ", get("T"));
}

TEST_F(BackStack, DialogKeptOffTheStack)
{
    // d2 has save_in_visited='no', so it is not pushed. The `back` from d3 lands on d1, whose
    // second visit finishes.
    std::string d = doc("<dialog id='d1'/><dialog id='d2' save_in_visited='no'/><dialog id='d3'/>",
                        dialog_action("d1", "<next condition='${Nd1} = xx' call='_finish_'/><next call='d2'/>") +
                            dialog_action("d2", "<next call='d3'/>") + dialog_action("d3", "<back/>"));
    Walk w = walk(d, "d1");
    EXPECT_EQ(2, w.transition);
    EXPECT_EQ("d1 d2 d3 d1 ", get("T"));
}

TEST_F(BackStack, RemoveFromVisitedWhateverItsValue)
{
    // remove_from_visited is given the value 'no', yet d2 is still dropped from the stack (the log
    // shows the removal), so back from d3 again lands on d1.
    std::string d = doc("<dialog id='d1'/><dialog id='d2'/><dialog id='d3'/>",
                        dialog_action("d1", "<next condition='${Nd1} = xx' call='_finish_'/><next call='d2'/>") +
                            dialog_action("d2", "<next call='d3' remove_from_visited='no'/>") +
                            dialog_action("d3", "<back/>"));
    Walk w = walk(d, "d1");
    EXPECT_EQ(2, w.transition);
    EXPECT_EQ("d1 d2 d3 d1 ", get("T"));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute_document: remove d2 dialog"));
}

TEST_F(BackStack, BackOnTheFirstDialogAndNonDialogActions)
{
    struct Case {
        const char *what;
        std::string doc;
        const char *start;
        int code;
        const char *trace;
    };
    // Rows: back with an empty stack gives _prev_, 4. A non-dialog action x between dialogs is
    // never pushed, so back from d2 reaches d1. A dialog call to the unknown "gone" skips its set
    // children but still takes its next. The gui-only dialog g does the same, ending in _next_, 3.
    const Case cases[] = {
        {"empty stack goes to the previous step", doc("<dialog id='d1'/>", dialog_action("d1", "<back/>")), "d1", 4,
         "d1 "},
        {"an action between dialogs is not stored",
         doc("<dialog id='d1'/><dialog id='d2'/>",
             dialog_action("d1", "<next condition='${Nd1} = xx' call='_finish_'/><next call='x'/>") +
                 dialog_action("x", "<next call='d2'/>", "action") + dialog_action("d2", "<back/>")),
         "d1", 2, "d1 x d2 d1 "},
        {"unknown dialog runs no set but its transitions",
         doc("<dialog id='d1'/>", "<action id='u' type='dialog' call='gone'><set property='T' value='ran'/>"
                                  "<next call='_finish_'/></action>"),
         "u", 2, "<none>"},
        {"a gui dialog is not a console dialog",
         doc("", "<action id='u' type='dialog' call='g'><set property='T' value='ran'/><next call='_next_'/></action>"),
         "u", 3, "<none>"},
    };
    // T and the visit counters are reset for each row because the fixture's properties carry over
    // between walks. The transition is compared unmasked here, so no position bits may be set
    // either.
    for (const Case &c : cases) {
        env_set(s, "T", nullptr, -1);
        for (const char *n : {"Nd1", "Nd2", "Nx"})
            set(n, "");
        Walk w = walk(c.doc, c.start);
        EXPECT_EQ(c.code, w.transition) << c.what;
        EXPECT_EQ(c.trace, get("T")) << c.what;
    }
    // The unknown dialog is logged once by the dialog runner, and the shared log keeps it for this
    // check after the loop.
    EXPECT_NE(std::string::npos, log_text().find("sequence_exec_dialog: Unknown dialog \"gone\""));
}

// push returns 1 and pop returns nodes last-in first-out. The caller frees both the node and its
// id, and popping an empty stack gives nullptr.
TEST(SeqStack, PushPopOrder)
{
    seq_stack_t *top = nullptr;
    EXPECT_EQ(1, push(&top, "a"));
    EXPECT_EQ(1, push(&top, "b"));
    seq_stack_t *n = pop(&top);
    EXPECT_STREQ("b", n->id);
    free(n->id);
    free(n);
    n = pop(&top);
    EXPECT_STREQ("a", n->id);
    free(n->id);
    free(n);
    EXPECT_EQ(nullptr, pop(&top));
}

/* ---- choosing the sequence ---- */

class Ini : public seqtest::Engine {};

// Each sequence.ini line is component:file:condition. The rows check that a line with only two
// fields is skipped, a fourth field is ignored, and a false condition moves on. A missing entry or
// a malformed document falls through to the next line, and the first match wins. An empty
// component reads the file below ENGINE_DIR, or takes an absolute path as it is.
TEST_F(Ini, SelectionTable)
{
    const std::string one = "<s><module id='_start_' action='go' component='_internal_' file='m1.xml'/></s>";
    const std::string two = "<s><module id='_start_' action='go' component='_internal_' file='m2.xml'/></s>";
    // disk.xml and abs.xml live on disk, not in the package, and serve the two empty-component
    // rows.
    testutil::write_file(dir.file("engine/disk.xml"), two);
    testutil::write_file(dir.file("abs.xml"), two);
    const std::string absolute = dir.file("abs.xml");
    struct Case {
        const char *what;
        std::string ini;
        std::string loaded; /* filename of the loaded sequence, empty: none */
    };
    const Case cases[] = {
        {"two fields are skipped", "_internal_:one.xml\n_internal_:two.xml:\n", "two.xml"},
        {"fourth field ignored", "_internal_:one.xml:${FLAG} = 1:${FLAG} = 2\n", "one.xml"},
        {"false condition skipped", "_internal_:one.xml:${FLAG} = 2\n_internal_:two.xml:\n", "two.xml"},
        {"missing entry, next matching line loads", "_internal_:gone.xml:\n_internal_:two.xml:\n", "two.xml"},
        {"malformed document, next line loads", "_internal_:bad.xml:\n_internal_:one.xml:\n", "one.xml"},
        {"comment and empty lines skipped", "# comment\n\n_internal_:one.xml:\n", "one.xml"},
        {"first match wins", "_internal_:one.xml:\n_internal_:two.xml:\n", "one.xml"},
        {"empty component: file below ENGINE_DIR", ":disk.xml:\n", "disk.xml"},
        {"empty component: absolute path", ":" + absolute + ":\n", absolute},
        {"nothing matches", "_internal_:one.xml:${FLAG} = 9\n", ""},
    };
    set("FLAG", "1");
    // The package is rebuilt for every row with the same entries and only sequence.ini changed;
    // FLAG=1 decides the conditions.
    for (const Case &c : cases) {
        package({entry("sequence.ini", c.ini), entry("one.xml", one), entry("two.xml", two),
                 entry("bad.xml", "<s><module"), entry("m1.xml", module_doc("one")), entry("m2.xml", module_doc("two"))});
        // init_sequence returns 0 even when no line matches; then no sequence is loaded (num 0).
        EXPECT_EQ(0, init_sequence(s)) << c.what;
        if (c.loaded.empty()) {
            EXPECT_EQ(0, s->seqs.num) << c.what;
            continue;
        }
        ASSERT_EQ(1, s->seqs.num) << c.what;
        EXPECT_EQ(c.loaded, s->seqs.seq[0].filename) << c.what;
    }
}

// Choosing nothing is not an error at init, but executing then fails with -1 and sets
// RASK_EXIT_CODE to 2.
TEST_F(Ini, NoSequenceIsAnError)
{
    package({entry("sequence.ini", "_internal_:one.xml:${FLAG} = 9\n")});
    EXPECT_EQ(0, init_sequence(s));
    EXPECT_EQ(-1, sequence_execute(s));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute: sequence is NULL"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
}

// A package without sequence.ini is only logged (0). An empty-component line whose disk file is
// missing fails init with -1, unlike a missing package entry, which falls through to the next
// line.
TEST_F(Ini, MissingIniOrUnreadableDiskFile)
{
    package({entry("other", "x")});
    EXPECT_EQ(0, init_sequence(s));
    EXPECT_NE(std::string::npos, log_text().find("init_sequence: There is no _internal_::sequence.ini"));
    package({entry("sequence.ini", ":missing.xml:\n")});
    EXPECT_EQ(-1, init_sequence(s));
    EXPECT_NE(std::string::npos, log_text().find("sequence_init: can not open file " + dir.file("engine/missing.xml")));
}

/* ---- the step loop ---- */

class Loop : public seqtest::Engine {};

TEST_F(Loop, TheHarnessBoundStopsAStepThatSendsTheWizardBackForEver)
{
    /* the first step sends the wizard back to itself: without a bound (the
       programs set none) only the user stops it */
    const std::string seq = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'><next call='A'/></module>"
                            "<module id='A' action='go' component='_internal_' file='m1.xml'/></s>";
    // The bound is set only for this run and put back to 0 right after. The other tests need 0
    // because, as the comment says, the programs set none.
    seq_walk_action_limit = 50;
    // m0's action goes to _prev_ on the first step, which reruns the first step. Each visit
    // appends "0 ", so the bound of 50 shows as exactly 50 copies, then the step is stopped with
    // exit code 2.
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0", "_prev_")),
                              entry("m1.xml", module_doc("1"))}));
    seq_walk_action_limit = 0;
    EXPECT_EQ(50, seqtest::count(get("T"), "0 "));
    EXPECT_NE(std::string::npos, log_text().find("Error: the wizard stopped in step _start_: too many steps"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
}

TEST_F(Loop, NextThroughTheChainEndsNormally)
{
    const std::string seq = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'><next call='A'/></module>"
                            "<module id='A' action='go' component='_internal_' file='m1.xml' name='First'><next call='B'/></module>"
                            "<module id='B' action='go' component='_internal_' file='m2.xml' name='Second'/></s>";
    // Each step appends its tag to T and takes _next_, giving "0 1 2 ". After a normal end the
    // loaded sequences are freed, which leaves s->seqs.seq null.
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0")), entry("m1.xml", module_doc("1")),
                              entry("m2.xml", module_doc("2"))}));
    EXPECT_EQ("0 1 2 ", get("T"));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("sequence_execute: finished"));
    EXPECT_EQ(std::string::npos, log.find("Execution error"));
    EXPECT_EQ(nullptr, s->seqs.seq);
}

TEST_F(Loop, ChainOnlyMovesForward)
{
    // B is written first but is reached only through A's next. Since the chain moves forward only,
    // the jump back to the earlier module does not run, and T stops at "0 1 ".
    const std::string seq = "<s><module id='B' action='go' component='_internal_' file='m2.xml'/>"
                            "<module id='_start_' action='go' component='_internal_' file='m0.xml'><next call='A'/></module>"
                            "<module id='A' action='go' component='_internal_' file='m1.xml'><next call='B'/></module></s>";
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0")), entry("m1.xml", module_doc("1")),
                              entry("m2.xml", module_doc("2"))}));
    EXPECT_EQ("0 1 ", get("T"));
}

/* The shipped wizards end by running off the end of their last module
   document: logged as an execution error, the status left to the run. */
TEST_F(Loop, RunningOffTheLastModuleLeavesTheStatus)
{
    const std::string seq = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'/></s>";
    set("RASK_EXIT_CODE", "0");
    // The module's action has no next, so the last step runs off its document. This is logged as
    // an unknown transition and an execution error, while RASK_EXIT_CODE keeps the 0 it had.
    EXPECT_EQ(0, run_package({entry("main.xml", seq),
                              entry("m0.xml", "<m><behavior><action id='go'><set property='T' value='0'/></action>"
                                              "</behavior></m>")}));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("sequence_execute: Unknown transition."));
    EXPECT_NE(std::string::npos, log.find("sequence_execute: Execution error."));
    EXPECT_EQ("0", get("T"));
    EXPECT_EQ("0", get("RASK_EXIT_CODE"));
}

/* A wizard that cannot start or stops on an engine error ends with "2",
   the worst status so far: an earlier warning gives way to it, the user's
   stop stays. */
TEST_F(Loop, EngineErrorsSetTheExitStatus)
{
    const std::string one = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'/></s>";
    const std::string two = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'><next call='A'/>"
                            "</module><module id='A' action='go' component='_internal_' file='m1.xml'/></s>";
    const std::string stop = "<m><behavior><action id='go'/></behavior></m>";
    const std::string later_bad = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'>"
                                  "<next call='A'/></module>"
                                  "<module id='A' action='go' component='_internal_' file='bad.xml'/></s>";
    // Each row gives the sequence, the first module document, RASK_EXIT_CODE before the run, and
    // whether TEMP_FOLDER is emptied. It also gives the expected final status and a piece of the
    // log.
    struct Case {
        const char *what;
        std::string seq, m0;
        const char *before;   /* RASK_EXIT_CODE before the run, null: unset */
        bool no_temp_folder;
        const char *status;
        // Statuses traced from the rows: with nothing set, or after 0 or warning 3, an engine
        // error leaves 2, while an earlier user stop of 4 stays 4. A step that is not the last and
        // ends without a transition also gives 2, unlike running off the last module. A malformed
        // page, first or later, stops the start with 2 and is not passed over.
        const char *logged;
    } cases[] = {
        {"missing action", one, module_doc("0", "nowhere"), nullptr, false, "2", "there is no action nowhere to run"},
        {"missing action, warning set", one, module_doc("0", "nowhere"), "3", false, "2", "there is no action nowhere"},
        {"missing action, stop set", one, module_doc("0", "nowhere"), "4", false, "4", "there is no action nowhere"},
        {"missing action, success set", one, module_doc("0", "nowhere"), "0", false, "2", "there is no action nowhere"},
        {"stops before the last step", two, stop, "0", false, "2", "module document ended without a transition"},
        {"no temporary folder", one, module_doc("0"), nullptr, true, "2", "TEMP_FOLDER is not set"},
        /* a broken page (a licence, say) is never passed over */
        {"malformed page", one, "<m><behavior><action id='go'>", "0", false, "2",
         "the wizard cannot start: m0.xml of component _internal_ is not a well-formed document"},
        {"malformed later page", later_bad, module_doc("0"), "0", false, "2",
         "the wizard cannot start: bad.xml of component _internal_ is not a well-formed document"},
    };
    // Status, trace and temp folder are reset for every row, and TEMP_FOLDER is restored at the
    // end of each one.
    for (const Case &c : cases) {
        if (c.before)
            set("RASK_EXIT_CODE", c.before);
        else
            env_set(s, "RASK_EXIT_CODE", nullptr, -1);
        env_set(s, "T", nullptr, -1);
        if (c.no_temp_folder)
            set("TEMP_FOLDER", "");
        EXPECT_EQ(0, run_package({entry("main.xml", c.seq), entry("m0.xml", c.m0), entry("m1.xml", module_doc("1")),
                                  entry("bad.xml", "<m><behavior>")}))
            << c.what;
        EXPECT_EQ(c.status, get("RASK_EXIT_CODE")) << c.what;
        EXPECT_NE(std::string::npos, log_text().find(c.logged)) << c.what;
        // No T containing "1" means module m1 never ran after the error.
        EXPECT_EQ(std::string::npos, get("T").find('1')) << c.what << ": nothing runs after the error";
        set("TEMP_FOLDER", dir.file("tmp"));
    }
}

TEST_F(Loop, MissingModuleDocumentCountsAsNext)
{
    // A module entry missing from the package is logged and counted as _next_, so only m1's "1 "
    // is traced. This differs from a malformed page, which stops the run.
    const std::string seq = "<s><module id='_start_' action='go' component='_internal_' file='gone.xml'><next call='A'/></module>"
                            "<module id='A' action='go' component='_internal_' file='m1.xml'/></s>";
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("m1.xml", module_doc("1"))}));
    EXPECT_EQ("1 ", get("T"));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute_container: can't extract _internal_::gone.xml"));
}

/* Step numbers and titles: none while an unnamed first step runs, a named
   one is step 1 (each screen counted once); "_next_" sets them; invisible
   steps and visible steps whose condition fails are not counted; "_prev_"
   at the first step moves nothing. */
TEST_F(Loop, StepNumbersAndTitles)
{
    // On each visit the probe appends [-] when no step property is set, or [step|title|total] once
    // CURRENT_STEP is set, then takes _next_.
    const std::string probe =
        "<m><behavior><action id='go'>"
        "<set property='SEEN' value='${SEEN}[-]'"
        " condition='NOT CURRENT_STEP AND NOT CURRENT_STEP_TITLE AND NOT TOTAL_STEPS AND NOT TOTAL_STEP_TITLES'/>"
        "<set property='SEEN' value='${SEEN}[${CURRENT_STEP}|${CURRENT_STEP_TITLE}|${TOTAL_STEPS}]'"
        " condition='CURRENT_STEP'/>"
        "<next call='_next_'/></action></behavior></m>";
    const std::string seq =
        "<s><module id='_start_' action='go' component='_internal_' file='p.xml'><next call='A'/></module>"
        "<module id='A' action='go' component='_internal_' file='p.xml' name='Alpha ${suffix}'><next call='H'/></module>"
        "<module id='H' action='go' component='_internal_' file='p.xml' name='Hidden' condition='${skip} = 1'><next call='I'/>"
        "</module>"
        "<module id='I' action='go' component='_internal_' file='p.xml'><next call='B'/></module>"
        "<module id='B' action='go' component='_internal_' file='p.xml' name='Beta'/></s>";
    set("skip", "0");
    set("suffix", "one");
    set("SEEN", "");
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("p.xml", probe)}));
    /* H is passed over; I is invisible and keeps the counter */
    EXPECT_EQ("[-][1|Alpha one|2][1||2][2|Beta|2]", get("SEEN"));
    EXPECT_EQ("Step 1 : Alpha ${suffix}\nStep 2 : Beta\n", get("TOTAL_STEP_TITLES"));

    set("SEEN", "");
    // The second run names _start_ by inserting name='Welcome' after its id. It then counts as
    // step 1, giving three steps, with every later number one higher.
    const std::string start = "<module id='_start_'";
    std::string named = seq;
    named.replace(named.find(start), start.size(), start + " name='Welcome'");
    EXPECT_EQ(0, run_package({entry("main.xml", named), entry("p.xml", probe)}));
    EXPECT_EQ("[1|Welcome|3][2|Alpha one|3][2||3][3|Beta|3]", get("SEEN"));
    EXPECT_EQ("Step 1 : Welcome\nStep 2 : Alpha ${suffix}\nStep 3 : Beta\n", get("TOTAL_STEP_TITLES"));
}

TEST_F(Loop, PrevOnTheFirstStepStays)
{
    // The first visit (T=f) takes _prev_. At the first step this moves nothing and reruns it, and
    // the second visit (T=ff) takes _next_. The result is "ff1 " with CURRENT_STEP still 1.
    const std::string first = "<m><behavior><action id='go'><set property='T' value='${T}f'/>"
                              "<next condition='${T} = f' call='_prev_'/><next call='_next_'/></action></behavior></m>";
    const std::string seq = "<s><module id='_start_' action='go' component='_internal_' file='f.xml' name='First'>"
                            "<next call='A'/></module>"
                            "<module id='A' action='go' component='_internal_' file='m1.xml'/></s>";
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("f.xml", first), entry("m1.xml", module_doc("1"))}));
    EXPECT_EQ("ff1 ", get("T"));
    EXPECT_EQ("1", get("CURRENT_STEP")) << "the first step stays step 1";
}

TEST_F(Loop, PrevGoesBackOverInvisibleSteps)
{
    // Every step that uses o.xml appends ${tag} to T and one x to V, and the step that brings V to
    // xxx goes to _prev_.
    const std::string once = "<m><behavior><action id='go'><set property='T' value='${T}${tag}'/>"
                             "<set property='V' value='${V}x'/>"
                             "<next condition='${V} = xxx' call='_prev_'/><next call='_next_'/></action></behavior></m>";
    const std::string seq =
        "<s><module id='_start_' action='go' component='_internal_' file='o.xml'><next call='A'/></module>"
        "<module id='A' action='go' component='_internal_' file='o.xml' name='A'><next call='I'/></module>"
        "<module id='I' action='go' component='_internal_' file='o.xml'><next call='B'/></module>"
        "<module id='B' action='go' component='_internal_' file='m2.xml' name='B'/></s>";
    set("tag", "-");
    EXPECT_EQ(0, run_package({entry("main.xml", seq), entry("o.xml", once), entry("m2.xml", module_doc("B"))}));
    /* _start_, A, I (third visit: back to A), A again, I, B */
    EXPECT_EQ("-----B ", get("T"));
}

TEST_F(Loop, MissingStepPropertyStopsWithError)
{
    // The environment is rebuilt holding only ARCH, TEMP_FOLDER and ENGINE_DIR. The step property
    // the loop needs is therefore missing, and after the first module ran ("0 ") the run fails
    // with -1 and exit code 2.
    env_free(&s->env);
    env_init(s);
    set("ARCH", "KORVA64");
    set("TEMP_FOLDER", dir.file("tmp"));
    set("ENGINE_DIR", dir.file("engine"));
    const std::string seq = "<s><module id='_start_' action='go' component='_internal_' file='m0.xml'><next call='A'/></module>"
                            "<module id='A' action='go' component='_internal_' file='m1.xml'/></s>";
    EXPECT_EQ(-1, run_package({entry("main.xml", seq), entry("m0.xml", module_doc("0")), entry("m1.xml", module_doc("1"))}));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute: tmp_step is null"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_EQ("0 ", get("T"));
}

// Each of the three properties is left out in turn, and every round must fail with -1 and its own
// log line.
TEST_F(Loop, BuildNeedsItsProperties)
{
    for (const char *name : {"ARCH", "TEMP_FOLDER", "ENGINE_DIR"}) {
        // A zeroed sequence with the minimal document "<s/>" (4 bytes). Only the doc field is
        // filled before the call.
        sequence_t seq{};
        seq.doc = xmlReadMemory("<s/>", 4, "s.xml", nullptr, 0);
        // The environment is reset for each round so the left-out property is really unset and not
        // left over from the previous round.
        env_free(&s->env);
        env_init(s);
        for (const char *other : {"ARCH", "TEMP_FOLDER", "ENGINE_DIR"})
            if (strcmp(other, name) != 0)
                set(other, "x");
        EXPECT_EQ(-1, sequence_execute_container(s, &seq)) << name;
        // The test frees the document and empties seq.doc itself; seq_cache_free runs between
        // rounds so each round starts without cached state.
        xmlFreeDoc(seq.doc);
        seq.doc = nullptr;
        seq_cache_free(s);
    }
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("sequence_execute_container: allocation of arch failed"));
    EXPECT_NE(std::string::npos, log.find("sequence_execute_container: tmp_dir is null"));
    EXPECT_NE(std::string::npos, log.find("sequence_execute_container: base_dir is null"));
}

/* Switching between sequence documents and merging their step lists. */
class Switch : public seqtest::Engine {
  protected:
    /* A: _start_ -> A1 -> A2 -> A3 (the switch), then A4; B: _start_ B1..B6. */
    std::vector<testutil::RawEntry> documents(const std::string &switch_target, const std::string &b5_doc = "")
    {
        // Sequence A chains _start_ through A4. Index 3 (A3) uses sw.xml, whose module document
        // takes switch_target as its target; the others use a<id>.xml.
        std::string a = "<s>";
        const char *ids[] = {"_start_", "A1", "A2", "A3", "A4"};
        for (int i = 0; i < 5; ++i) {
            a += std::string("<module id='") + ids[i] + "' action='go' name='" + ids[i] + "' component='_internal_' file='" +
                 (i == 3 ? "sw.xml" : std::string("a") + ids[i] + ".xml") + "'>";
            if (i < 4)
                a += std::string("<next call='") + ids[i + 1] + "'/>";
            a += "</module>";
        }
        a += "</s>";
        // Sequence B has seven steps, with M in the place of B5. Its document bM.xml is b5_doc
        // when one is given, otherwise a plain module.
        std::string b = "<s>";
        const char *bids[] = {"_start_", "B1", "B2", "B3", "B4", "M", "B6"};
        for (int i = 0; i < 7; ++i) {
            b += std::string("<module id='") + bids[i] + "' action='go' name='" + bids[i] + "' component='_internal_' file='b" +
                 bids[i] + ".xml'>";
            if (i < 6)
                b += std::string("<next call='") + bids[i + 1] + "'/>";
            b += "</module>";
        }
        b += "</s>";
        std::vector<testutil::RawEntry> e = {entry("main.xml", a), entry("b.xml", b),
                                             entry("sw.xml", module_doc("A3", switch_target))};
        for (const char *id : {"_start_", "A1", "A2", "A4"})
            e.push_back(entry(std::string("a") + id + ".xml", module_doc(id)));
        for (const char *id : {"_start_", "B1", "B2", "B3", "B4", "B6"})
            e.push_back(entry(std::string("b") + id + ".xml", module_doc(id)));
        e.push_back(entry("bM.xml", b5_doc.empty() ? module_doc("M") : b5_doc));
        return e;
    }
};

TEST_F(Switch, MergesAndPrevReturnsToTheOldSequence)
{
    /* at M the first time: go back; A3 then switches again, to the cached B */
    const std::string m = "<m><behavior><action id='go'><set property='T' value='${T}M '/>"
                          "<set property='V' value='${V}x'/>"
                          "<next condition='${V} = x' call='_prev_'/><next call='_next_'/></action></behavior></m>";
    // Trace: _start_ A1 A2 A3, then the switch to b.xml at M. M's first visit (V=x) goes _prev_,
    // back to A3 in the old list. A3 switches again, this time with b.xml found in the cache. M's
    // second visit takes _next_ to B6. The merge log shows A's five steps left at index 3.
    EXPECT_EQ(0, run_package(documents("b.xml:M", m)));
    EXPECT_EQ("_start_ A1 A2 A3 M A3 M B6 ", get("T"));
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("get_sequence_by_filename: sequence b.xml NOT found in cache"));
    EXPECT_NE(std::string::npos, log.find("get_sequence_by_filename: sequence b.xml found in cache"));
    EXPECT_NE(std::string::npos, log.find("merge_steps: steplist1 count = 5, out = 3"));
    EXPECT_EQ(std::string::npos, log.find("Execution error"));
}

TEST_F(Switch, MissingStartModuleGoesOnInTheOldList)
{
    // When the target module is missing, the run stays in sequence A and goes on to A4, with the
    // miss logged.
    EXPECT_EQ(0, run_package(documents("b.xml:NOPE")));
    EXPECT_EQ("_start_ A1 A2 A3 A4 ", get("T"));
    EXPECT_NE(std::string::npos, log_text().find("sequence_execute: cannot find module NOPE in sequence b.xml"));
}

TEST_F(Switch, BadTargets)
{
    struct Case {
        const char *target;
        const char *message;
        const char *trace;
    };
    // A target with a third field, or one naming a file that is not in the package, stops the run
    // after A3. An execution error is logged, while run_package still returns 0.
    const Case cases[] = {
        {"b.xml:M:extra", "bad syntax of transition to another sequence", "_start_ A1 A2 A3 "},
        {"none.xml:M", "sequence_execute: can't extract _internal_::none.xml", "_start_ A1 A2 A3 "},
    };
    for (const Case &c : cases) {
        env_set(s, "T", nullptr, -1);
        EXPECT_EQ(0, run_package(documents(c.target)));
        EXPECT_EQ(c.trace, get("T")) << c.target;
        EXPECT_NE(std::string::npos, log_text().find(c.message)) << c.target;
        EXPECT_NE(std::string::npos, log_text().find("sequence_execute: Execution error.")) << c.target;
    }
}

TEST_F(Switch, MissingModuleAtTheLastStepEndsCleanly)
{
    const std::string a = "<s><module id='_start_' action='go' component='_internal_' file='sw.xml'/></s>";
    const std::string b = "<s><module id='_start_' action='go' component='_internal_' file='x.xml'/></s>";
    // The only step switches to a missing module of b.xml; with no step after it, the run ends
    // without an execution error.
    EXPECT_EQ(0, run_package({entry("main.xml", a), entry("b.xml", b), entry("sw.xml", module_doc("S", "b.xml:NOPE")),
                              entry("x.xml", module_doc("X"))}));
    EXPECT_EQ("S ", get("T"));
    EXPECT_EQ(std::string::npos, log_text().find("Execution error"));
}

TEST(MergeSteps, KeepsTheHeadAndAppendsTheTail)
{
    // Step ids point at string literals through const_cast, so merge_steps must only copy the
    // pointers, never free them.
    step_t a[4]{}, b[6]{};
    const char *an[] = {"a0", "a1", "a2", "a3"};
    const char *bn[] = {"b0", "b1", "b2", "b3", "b4", "b5"};
    for (int i = 0; i < 4; ++i)
        a[i].id = const_cast<char *>(an[i]);
    for (int i = 0; i < 6; ++i)
        b[i].id = const_cast<char *>(bn[i]);
    struct Case {
        int out, in;
        std::vector<std::string> ids;
    };
    // Traced rows: out=2, in=4 keeps a0..a2 and appends b4, b5, five in all. out=3, in=-1 keeps
    // all four a steps and appends b0 through b5. out=9 with in=6 (the length of b) yields only
    // the four a steps.
    const Case cases[] = {
        {2, 4, {"a0", "a1", "a2", "b4", "b5"}},
        {3, -1, {"a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3", "b4", "b5"}},
        {9, 6, {"a0", "a1", "a2", "a3"}},
    };
    for (const Case &c : cases) {
        step_t *list = a;
        // The list is freed after each row even though it started as the stack array a. The test
        // therefore expects every call to replace it with a new allocation and leave a itself
        // untouched.
        int n = merge_steps(&list, 4, c.out, b, 6, c.in);
        ASSERT_EQ((int)c.ids.size(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(c.ids[(size_t)i], list[i].id);
        free(list);
    }
}

/* What the run tells the user reaches the finish page too: the first
   line's reason (without its opening word and the clause that names the
   log) fills INSTALLATION_ERROR_DESCRIPTION, a later one does not replace
   it; the user's stop replaces it, ends with 4 and says what stopped it. */
class Told : public seqtest::Engine {};

TEST_F(Told, LinesGiveTheFinishPageTheirReason)
{
    // stderr is captured so the lines the run tells can be checked beside the properties that they
    // set.
    testing::internal::CaptureStderr();
    // The description drops the leading "Error: " and the trailing log clause, keeping only the
    // reason. The failure sets RASK_EXIT_CODE to 2.
    seq_fail_run(s, "Error: nothing to install: the package files are missing: x (/p/x.rpm); " + log_details());
    // The later warning still reaches stderr, but it does not replace the description already
    // filled in.
    seq_warn_run(s, "Warning: not installed, as their package files are missing: y (/p/y.rpm)");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("nothing to install: the package files are missing: x (/p/x.rpm)", get("INSTALLATION_ERROR_DESCRIPTION"));
    EXPECT_EQ("2", get("RASK_EXIT_CODE"));
    EXPECT_NE(std::string::npos, err.find("Warning: not installed, as their package files are missing: y")) << err;

    testing::internal::CaptureStderr();
    // A user's stop replaces the description with its own reason. The failed end with 4 prints
    // "Stopped: " and the reason, and sets RASK_EXIT_CODE to 4, above the earlier 2.
    seq_stop_run(s, "the agreement was not accepted");
    seq_tell_failed_end(s, 4);
    EXPECT_EQ("Stopped: the agreement was not accepted\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("the agreement was not accepted", get("INSTALLATION_ERROR_DESCRIPTION"));
    EXPECT_EQ("4", get("RASK_EXIT_CODE"));
}

} // namespace
