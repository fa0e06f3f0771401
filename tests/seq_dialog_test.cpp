/* Console dialogs, shown by a small runner as the walker shows them, with
   standard input from a pipe. */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hostile_patterns.h"
#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;
using testutil::TempDir;

namespace {

// Outcome of one dialog_runner run: the process result, the return code of each dialog shown (from
// "rc=" lines), the properties written to the result file, and the runner's log.
struct Shown {
    RunResult run;
    std::vector<int> rcs;
    std::map<std::string, std::string> props;
    std::string log;
    bool has(const std::string &name) const { return props.count(name) != 0; }
    // "<absent>" tells an unset property apart from one set to the empty string.
    std::string prop(const std::string &name) const
    {
        auto it = props.find(name);
        return it == props.end() ? "<absent>" : it->second;
    }
};

/* Shows the dialogs (all in one document) with the given input. */
Shown show(const std::string &dialogs, const std::string &input, std::vector<std::string> props = {},
           std::vector<std::string> order = {})
{
    // Each call gets a fresh temporary directory, so no state is carried from one show to the next
    // except through the dialogs listed in order.
    TempDir dir;
    testutil::write_file(dir.file("d.xml"), "<module><interface>" + dialogs + "</interface></module>");
    std::vector<std::string> argv = {testutil::helper_path("dialog_runner"), "--log", dir.file("log")};
    // With an order, the ids are joined with commas for --show, so {"d","d"} shows dialog d twice
    // in one run.
    if (!order.empty()) {
        std::string ids;
        for (const std::string &id : order)
            ids += (ids.empty() ? "" : ",") + id;
        argv.push_back("--show");
        argv.push_back(ids);
    }
    argv.push_back("--reveal");
    // --reveal __HIDE__PW asks the runner to write that hidden property's real value, which the
    // result file carries under "raw:__HIDE__PW".
    argv.push_back("__HIDE__PW");
    argv.push_back(dir.file("d.xml"));
    argv.push_back(dir.file("result"));
    // The property strings of the form NAME=VALUE go last, after the document and result paths.
    argv.insert(argv.end(), props.begin(), props.end());
    RunOptions opts;
    opts.input = input;
    // The 30-second timeout ends a runner that keeps waiting for input.
    opts.timeout_seconds = 30;
    Shown s;
    s.run = testutil::run(argv, opts);
    s.log = testutil::read_file(dir.file("log"));
    std::string result = testutil::read_file(dir.file("result"));
    size_t from = 0;
    while (from < result.size()) {
        size_t nl = result.find('\n', from);
        std::string line = result.substr(from, nl - from);
        // A last line without a line feed has nl at npos: substr takes the rest, and from jumps to
        // the end, so "rc=0\nA=b" yields rcs {0} and A = "b".
        from = nl == std::string::npos ? result.size() : nl + 1;
        if (line.compare(0, 3, "rc=") == 0)
            s.rcs.push_back(std::stoi(line.substr(3)));
        else if (line.find('=') != std::string::npos)
            s.props[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return s;
}

// Dialogs default to id "d" and to no screen clearing, so the outputs compared hold only the
// dialog's text.
std::string dialog(const std::string &body, const std::string &attrs = "clear_screen=\"false\"",
                   const std::string &id = "d")
{
    return "<dialog id=\"" + id + "\" " + attrs + ">" + body + "</dialog>";
}

// The 80-dash rule that the runner prints under each screen and stores as DASHES_STRING.
const std::string kDashes(80, '-');

TEST(Dialog, ScreenWithoutInputLeavesHandle)
{
    Shown s = show(dialog("<title text=\"Hello ${WHO}\"/><description text=\"Some words\"/>"), "",
                   {"HANDLE=old", "WHO=${NAME}", "NAME=you"});
    // A dialog without an input returns 0 at once and reads nothing, which is why the empty input
    // is enough.
    ASSERT_EQ(std::vector<int>{0}, s.rcs) << s.run.err;
    /* expanded twice: a reference in a value is resolved too */
    EXPECT_EQ("Hello you\n" + kDashes + "\nSome words\n" + kDashes + "\n", s.run.out);
    // With no input, HANDLE keeps the value it was given before the dialog.
    EXPECT_EQ("old", s.prop("HANDLE"));
    EXPECT_EQ(kDashes, s.prop("DASHES_STRING"));
}

TEST(Dialog, ClearScreenOnlyWhenTrue)
{
    // The escape sequence that clears the screen and moves the cursor to the top left; neither
    // stream may contain it, nor any other escape.
    const std::string clear = "\33[2J\33[1;1H";
    struct Case {
        std::string attrs;
        bool clears;
    } cases[] = {{"", true}, {"clear_screen=\"true\"", true}, {"clear_screen=\"false\"", false},
                 {"clear_screen=\"TRUE\"", false}};
    for (const Case &c : cases) {
        Shown s = show(dialog("<title text=\"T\"/>", c.attrs), "");
        /* standard error is a pipe here: screen control is for a terminal
           only (the console program's test shows it on one) */
        (void)c.clears;
        EXPECT_EQ(std::string::npos, s.run.err.find(clear)) << c.attrs;
        EXPECT_EQ(std::string::npos, s.run.out.find("\33[")) << c.attrs;
    }
}

/* Two num lists numbered across questions; a hidden line takes no number. */
const std::string kMenu = dialog(
    "<question id=\"2\" type=\"list\"><list type=\"num\">"
    "<line id=\"30\" text=\"Third\"/><line id=\"40\" text=\"Fourth\" condition=\"${SHOW_ALL} = yes\"/>"
    "<line id=\"50\" text=\"Fifth\"/></list></question>"
    "<question id=\"1\" type=\"list\"><list type=\"num\">"
    "<line id=\"10\" text=\"First\"/><line id=\"20\" text=\"Second\"/></list></question>"
    "<question id=\"3\" type=\"simple\"/>"
    "<question id=\"4\" type=\"list\"><list type=\"alpha\"><line id=\"1\" text=\"never\"/></list></question>"
    "<question id=\"5\" type=\"simple\" text=\"b. Back\"/>"
    "<input text=\"Choose\"><validation type=\"list\" list=\"b;1;2;3;4;5\" invert=\"true\" "
    "err=\"Wrong: ${HANDLE}\"/></input>");

// With SHOW_ALL=no, Fourth is hidden, so Third=1, Fifth=2, First=3 and Second=4; typing 3 stores
// First's id 10 and 2 stores Fifth's id 50, while a menu word such as b passes through unchanged.
TEST(Dialog, NumberingAcrossQuestionsAndHiddenLines)
{
    struct Case {
        std::string show_all, input, screen, handle;
    } cases[] = {
        /* nothing hidden: numbers in document order of drawing, the answer kept as typed */
        {"yes", "4\n", "4. First\n5. Second\n\n1. Third\n2. Fourth\n3. Fifth\n\nb. Back", "4"},
        /* one hidden: later lines close the gap, the answer maps to the line's id */
        {"no", "3\n", "3. First\n4. Second\n\n1. Third\n2. Fifth\n\nb. Back", "10"},
        {"no", "2\n", "3. First\n4. Second\n\n1. Third\n2. Fifth\n\nb. Back", "50"},
        {"no", "b\n", "3. First\n4. Second\n\n1. Third\n2. Fifth\n\nb. Back", "b"},
    };
    for (const Case &c : cases) {
        Shown s = show(kMenu, c.input, {"SHOW_ALL=" + c.show_all});
        ASSERT_EQ(std::vector<int>{0}, s.rcs) << c.input << s.run.err;
        // The screen, then the rule, then the prompt with its trailing ": " and no line feed,
        // since the input is read on the same line.
        EXPECT_EQ(c.screen + kDashes + "\nChoose: ", s.run.out) << c.input;
        EXPECT_EQ(c.handle, s.prop("HANDLE")) << c.input;
    }
}

// Question 9 sorts after question x, which counts as 0; the custom lines come in id order, and a
// line without an index is labelled by its id.
TEST(Dialog, QuestionsSortByIdAndCustomLinesById)
{
    Shown s = show(dialog("<question id=\"9\" text=\"last\"/>"
                          "<question id=\"x\" type=\"list\"><list type=\"custom\">"
                          "<line id=\"3\" index=\"c\" text=\"Cee\"/><line id=\"1\" index=\"a\" text=\"Ay\"/>"
                          "<line id=\"2\" text=\"Two\" default=\"on\"/><line id=\"4\" text=\"Off\" default=\"false\"/>"
                          "</list></question>"),
                   "");
    /* "x" counts as id 0; custom lines in id order; a default other than
       "false" is shown in brackets */
    EXPECT_EQ("a. Ay\n2. Two [on]\nc. Cee\n4. Off\n\nlast" + kDashes + "\n", s.run.out);
}

TEST(Dialog, ListValidationRefusesAndAsksAgain)
{
    // ${back} and ${quit} expand to b and q through the properties, so the accepted answers are b,
    // q, 1, 2, 3 and h.
    const std::string menu =
        "<question id=\"1\" type=\"list\"><list type=\"num\">"
        "<line id=\"1\" text=\"One\"/><line id=\"2\" text=\"Two\" condition=\"${X} = 1\"/>"
        "<line id=\"3\" text=\"Three\"/></list>"
        "<list type=\"custom\"><line id=\"7\" index=\"h\" text=\"Help\" condition=\"${X} = 1\"/></list></question>"
        "<input text=\"Pick\"><validation type=\"list\" list=\"${back};${quit};1;2;3;h\" invert=\"true\" "
        "err=\"Not a choice\"/></input>";
    struct Case {
        std::string input, handle;
        int refusals;
    } cases[] = {
        {"4\n1\n", "1", 1},
        {"b\n", "b", 0},
        {"q\n", "q", 0},
        /* 3 was the number of the hidden line: only 2 are visible */
        {"3\n2\n", "3", 1},
        /* the index of a hidden custom line */
        {"h\n1\n", "1", 1},
        {"\nq\n", "q", 1},
    };
    for (const Case &c : cases) {
        // X=0 hides Two and the custom line h, so only One=1 and Three=2 can be picked.
        Shown s = show(dialog(menu), c.input, {"back=b", "quit=q", "X=0"});
        ASSERT_EQ(std::vector<int>{0}, s.rcs) << c.input;
        EXPECT_EQ(c.handle, s.prop("HANDLE")) << c.input;
        // Counts each refusal message once, moving one character past each match.
        size_t refusals = 0;
        for (size_t at = s.run.out.find("Not a choice\n"); at != std::string::npos;
             at = s.run.out.find("Not a choice\n", at + 1))
            ++refusals;
        // Every refusal prints the error and the prompt again; "Pick: " holds the only colon, so
        // the colon count is one plus the number of refusals.
        EXPECT_EQ((size_t)c.refusals, refusals) << c.input;
        /* only the prompt is asked again, not the screen */
        EXPECT_EQ(1u + c.refusals, (size_t)std::count(s.run.out.begin(), s.run.out.end(), ':')) << c.input;
    }
}

TEST(Dialog, DefaultsAndEnter)
{
    struct Case {
        std::string body, input, prompt, handle;
    } cases[] = {
        {"<input text=\"N\" default=\"1\" keep=\"K\"/>", "\n", "N [1]: ", "1"},
        {"<input text=\"N\" default=\"${DEF}\"/>", "\n", "N [dd]: ", "dd"},
        /* ENTER stands for the empty answer, which the default replaces first */
        {"<input text=\"N\"><validation type=\"list\" list=\"ENTER;1\" invert=\"true\" err=\"E\"/></input>", "\n",
         "N: ", ""},
        {"<input text=\"N\" default=\"7\"><validation type=\"list\" list=\"ENTER;1\" invert=\"true\" err=\"E\"/>"
         "</input>",
         "\n1\n", "N [7]: ", "1"},
        /* a visible num line's default becomes the input's default */
        {"<question type=\"list\"><list type=\"num\"><line id=\"5\" text=\"A\"/><line id=\"6\" text=\"B\" "
         "default=\"yes\"/></list></question><input text=\"N\" default=\"1\"/>",
         "\n", "N [2]: ", "2"},
        /* a hidden one empties it */
        {"<question type=\"list\"><list type=\"num\"><line id=\"5\" text=\"A\"/><line id=\"6\" text=\"B\" "
         "default=\"yes\" condition=\"${NO} = 1\"/></list></question><input text=\"N\" default=\"1\"/>",
         "\n", "N: ", ""},
        {"<question type=\"list\"><list type=\"custom\"><line id=\"5\" text=\"A\" default=\"yes\" "
         "condition=\"${NO} = 1\"/></list></question><input text=\"N\" default=\"1\"/>",
         "\n", "N: ", ""},
        /* a line after the input does not change its default */
        {"<input text=\"N\" default=\"1\"/><question type=\"list\"><list type=\"num\"><line id=\"6\" text=\"B\" "
         "default=\"yes\"/></list></question>",
         "\n", "N [1]: ", "1"},
        {"<input text=\"Go\" default=\"y\"><choice text=\"yes\"/><choice text=\"no\"/></input>", "n\n",
         "Go (yes/no) [y]: ", "n"},
    };
    for (const Case &c : cases) {
        // DEF supplies the default that is expanded to "dd"; NO=0 makes every "${NO} = 1"
        // condition false, so those lines are hidden.
        Shown s = show(dialog(c.body), c.input, {"DEF=dd", "NO=0"});
        ASSERT_EQ(std::vector<int>{0}, s.rcs) << c.body;
        EXPECT_NE(std::string::npos, s.run.out.find(c.prompt)) << c.body << "\n" << s.run.out;
        EXPECT_EQ(c.handle, s.prop("HANDLE")) << c.body;
    }
    // keep="K" stores the answer under K as well; here a typed "abc" replaces the default.
    Shown kept = show(dialog(cases[0].body), "abc\n");
    EXPECT_EQ("abc", kept.prop("K"));
}

TEST(Dialog, PatternAndOrderOfValidations)
{
    // Accepts only answers made entirely of digits.
    const std::string digits = "<validation type=\"pattern\" pattern=\"^[0-9]+$\" err=\"digits\"/>";
    struct Case {
        std::string validations, input;
        std::vector<std::string> errors;
        std::string handle;
    } cases[] = {
        {digits, "12a\n42\n", {"digits"}, "42"},
        /* the last declared is evaluated first: an inverted list accepts the
           menu words before the pattern is tried */
        {digits + "<validation type=\"list\" list=\"b\" invert=\"true\"/>", "b\n", {}, "b"},
        /* invert "false" rejects the listed answers */
        {"<validation type=\"list\" list=\"0\" invert=\"false\" err=\"not zero\"/>", "0\n5\n", {"not zero"}, "5"},
        {"<validation type=\"pattern\" pattern=\"^a\" err=\"A\"/><validation type=\"pattern\" pattern=\"z$\" "
         "err=\"Z\"/>",
         "ab\nbz\naz\n", {"Z", "A"}, "az"},
        /* unknown types accept */
        {"<validation err=\"never\"/>", "x\n", {}, "x"},
    };
    for (const Case &c : cases) {
        Shown s = show(dialog("<input text=\"V\">" + c.validations + "</input>"), c.input);
        ASSERT_EQ(std::vector<int>{0}, s.rcs) << c.validations;
        EXPECT_EQ(c.handle, s.prop("HANDLE")) << c.validations;
        std::string expected = "V: ";
        // Each refusal adds its message and a fresh prompt after the first "V: ".
        for (const std::string &e : c.errors)
            expected += e + "\nV: ";
        EXPECT_EQ(expected, s.run.out) << c.validations;
    }
}

/* A field pattern cannot hang the dialog: the slow ones accept any answer
   at once; a refused one stops the run with 2 before an answer is asked,
   with a line naming the field, the pattern and why. */
TEST(Dialog, FieldPatternsCannotHang)
{
    // A slow pattern must not be evaluated against the answer: "anything" is accepted whether or
    // not it would match.
    for (const std::string &p : testutil::slow_patterns()) {
        Shown s = show(dialog("<input text=\"V\"><validation type=\"pattern\" pattern=\"" + p +
                              "\" err=\"E\"/></input>"),
                       "anything\n");
        EXPECT_EQ(std::vector<int>{0}, s.rcs) << p;
        EXPECT_EQ("anything", s.prop("HANDLE")) << p;
    }
    for (const std::string &p : testutil::refused_patterns()) {
        Shown s = show(dialog("<input text=\"V\"><validation type=\"pattern\" pattern=\"" + p + "\"/></input>"),
                       "aa\n", {"HANDLE=old"});
        // A refused pattern stops the runner with status 2 before any dialog returns, so there is
        // no rc line and no prompt.
        EXPECT_EQ(2, s.run.status) << p;
        EXPECT_TRUE(s.rcs.empty()) << p;
        EXPECT_EQ(std::string::npos, s.run.out.find("V: ")) << "no answer is asked for: " << s.run.out;
        EXPECT_NE(std::string::npos, s.log.find("show_dialog: pattern " + p + ": ")) << p;
        /* the package's mistake, told as the graphical program tells it */
        EXPECT_NE(std::string::npos, s.run.err.find("Error: the field (no keep) has the pattern \"" + p +
                                                    "\", which cannot be read ("))
            << p << "\n" << s.run.err;
        EXPECT_NE(std::string::npos, s.run.err.find("); the run stops: the package must be mended\n")) << s.run.err;
    }
    /* the one dialect both programs read: POSIX classes, \S and \d */
    for (const char *pattern : {"^[^[:space:]]+$", "^\\S+$", "^\\D[^ ]+\\d*$"}) {
        // "no rth" contains a space, which each of the three patterns refuses; "north" then passes
        // and is kept in WHERE.
        Shown s = show(dialog(std::string("<input text=\"V\" keep=\"WHERE\"><validation type=\"pattern\" pattern=\"") +
                              pattern + "\" err=\"E\"/></input>"),
                       "no rth\nnorth\n");
        EXPECT_EQ(std::vector<int>{0}, s.rcs) << pattern;
        EXPECT_EQ("north", s.prop("WHERE")) << pattern;
    }
}

TEST(Dialog, PathAnswers)
{
    // A directory holding one regular file f, so the test has an existing directory, an existing
    // file and a path that does not exist.
    TempDir where;
    testutil::write_file(where.file("f"), "x");
    const std::string dir = where.path(), file = where.file("f"), none = where.file("none");
    struct Case {
        std::string check, input, handle;
        int refusals;
    } cases[] = {
        {"dir", none + "\n" + file + "\n" + dir + "\n", dir, 2},
        {"file", dir + "\n" + file + "\n", file, 1},
        {"dir;file", file + "\n", file, 0},
        {"empty", none + "\n", none, 0},
    };
    for (const Case &c : cases) {
        /* the path rule decides only from a refusal: it is written inverted */
        Shown s = show(dialog("<input text=\"Where\"><validation type=\"path\" check=\"" + c.check +
                              "\" invert=\"true\" err=\"No such place\"/></input>"),
                       c.input);
        ASSERT_EQ(std::vector<int>{0}, s.rcs) << c.check;
        EXPECT_EQ(c.handle, s.prop("HANDLE")) << c.check;
        size_t refusals = 0;
        for (size_t at = s.run.out.find("No such place"); at != std::string::npos;
             at = s.run.out.find("No such place", at + 1))
            ++refusals;
        EXPECT_EQ((size_t)c.refusals, refusals) << c.check;
    }
}

/* (a field pattern that cannot be read stops the run: FieldPatternsCannotHang) */
TEST(Dialog, MalformedDocumentsFail)
{
    struct Case {
        std::string body, message;
    } cases[] = {
        {"<question type=\"grid\"/>", "show_dialog: Unknown type of the question - grid"},
        {"<question type=\"list\"><list type=\"roman\"/></question>", "show_dialog: Unknown list type - roman"},
    };
    for (const Case &c : cases) {
        Shown s = show(dialog(c.body), "x\n", {"HANDLE=old"});
        // Unknown question or list types make the dialog return -1 and leave HANDLE untouched; the
        // log names the unknown type.
        EXPECT_EQ(std::vector<int>{-1}, s.rcs) << c.body;
        EXPECT_EQ("old", s.prop("HANDLE")) << c.body;
        EXPECT_NE(std::string::npos, s.log.find(c.message)) << c.body;
    }
}

// A checkbox list in which Alpha and Gamma start checked; "done" is the only answer accepted, and
// every other answer toggles a line.
const std::string kBoxes = dialog(
    "<question type=\"checkbox\"><list type=\"num\">"
    "<line id=\"1\" text=\"Alpha\" default=\"yes\"/><line id=\"2\" text=\"Beta\"/>"
    "<line id=\"3\" text=\"Gamma\" default=\"yes\"/></list></question>"
    "<input text=\"Toggle\"><validation type=\"list\" list=\"done\" invert=\"true\" err=\"E\"/></input>");

TEST(Dialog, CheckboxesToggleAndKeepTheirState)
{
    // "2" checks Beta and "1" unchecks Alpha; each toggle redraws the whole screen with the same
    // [3] default.
    Shown s = show(kBoxes, "2\n1\ndone\n");
    ASSERT_EQ(std::vector<int>{0}, s.rcs);
    /* the last line with a default gives the prompt's default */
    EXPECT_EQ("1. [x] Alpha\n2. [ ] Beta\n3. [x] Gamma\n" + kDashes + "\nToggle [3]: " +
                  "1. [x] Alpha\n2. [x] Beta\n3. [x] Gamma\n" + kDashes + "\nToggle [3]: " +
                  "1. [ ] Alpha\n2. [x] Beta\n3. [x] Gamma\n" + kDashes + "\nToggle [3]: ",
              s.run.out);
    EXPECT_EQ("done", s.prop("HANDLE"));
    // Final checked state: Gamma from its default, Beta checked later, and Alpha's entry taken
    // out, which leaves the leading separator.
    EXPECT_EQ(";3;2", s.prop("d_cb"));
    // d_showed is named after the dialog id and records that dialog d was shown.
    EXPECT_EQ("yes", s.prop("d_showed"));
    EXPECT_EQ(std::string::npos, s.run.out.find("E\n")) << "a toggle is not an error";

    /* shown again later in the run: the state the user left, not the defaults */
    Shown twice = show(kBoxes, "3\ndone\ndone\n", {}, {"d", "d"});
    ASSERT_EQ((std::vector<int>{0, 0}), twice.rcs);
    EXPECT_NE(std::string::npos, twice.run.out.rfind("1. [x] Alpha\n2. [ ] Beta\n3. [ ] Gamma\n"));
}

TEST(Dialog, CheckboxEntriesCompareWhole)
{
    std::string lines;
    for (int i = 1; i <= 12; ++i)
        lines += "<line id=\"" + std::to_string(i) + "\" text=\"L" + std::to_string(i) + "\"" +
                 (i == 12 ? " default=\"yes\"" : "") + "/>";
    // Twelve lines in which only L12 starts checked; "1" must toggle L1 alone, not the 1 inside
    // 12.
    Shown s = show(dialog("<question type=\"checkbox\"><list type=\"num\">" + lines +
                          "</list></question><input text=\"T\"><validation type=\"list\" list=\"ok\" "
                          "invert=\"true\"/></input>"),
                   "1\nok\n");
    EXPECT_NE(std::string::npos, s.run.out.find("1. [ ] L1\n"));
    EXPECT_NE(std::string::npos, s.run.out.find("1. [x] L1\n"));
    // "12;1": the entry 12 is kept whole when 1 is added.
    EXPECT_EQ("12;1", s.prop("d_cb"));
}

TEST(Dialog, RadioButtonsSelectOne)
{
    Shown s = show(dialog("<question type=\"radiobutton\"><list type=\"custom\">"
                          "<line id=\"1\" text=\"One\"/><line id=\"2\" text=\"Two\" default=\"y\"/></list></question>"
                          "<input text=\"R\"><validation type=\"list\" list=\"ok\" invert=\"true\"/></input>"),
                   "1\nok\n");
    ASSERT_EQ(std::vector<int>{0}, s.rcs);
    // Picking One moves the single mark off Two; with no default on the input, the prompt has no
    // brackets.
    EXPECT_EQ("1. ( ) One\n2. (*) Two\n" + kDashes + "\nR: 1. (*) One\n2. ( ) Two\n" + kDashes + "\nR: ", s.run.out);
    // d_rb holds the id of the line selected; HANDLE gets the closing answer "ok".
    EXPECT_EQ("1", s.prop("d_rb"));
    EXPECT_EQ("ok", s.prop("HANDLE"));
}

TEST(Dialog, StateDialogsNeedCurrentDialog)
{
    Shown s = show(kBoxes, "done\n", {"NO_CURRENT_DIALOG=1"});
    // Without CURRENT_DIALOG the checkbox dialog cannot keep its state: both make_line and
    // show_dialog log the lack of it, and the dialog returns -1.
    EXPECT_EQ(std::vector<int>{-1}, s.rcs);
    EXPECT_NE(std::string::npos, s.log.find("make_line: cannot get CURRENT_DIALOG from session"));
    EXPECT_NE(std::string::npos, s.log.find("show_dialog: cannot get CURRENT_DIALOG from session"));
}

TEST(Dialog, PrintOnlyModeReadsNothing)
{
    // print_dialogs_list set, even to the empty value, draws both dialogs and their prompts, but
    // the typed "4" is never read.
    Shown s = show(kMenu + dialog("<input text=\"Second\"/>", "clear_screen=\"false\"", "e"), "4\n",
                   {"print_dialogs_list=", "SHOW_ALL=yes"}, {"d", "e"});
    ASSERT_EQ((std::vector<int>{0, 0}), s.rcs);
    // Each prompt ends with a line feed here instead of waiting on the same line for an answer.
    EXPECT_EQ("4. First\n5. Second\n\n1. Third\n2. Fourth\n3. Fifth\n\nb. Back" + kDashes + "\nChoose: \nSecond: \n",
              s.run.out);
    // No answer was read, so HANDLE is not set at all.
    EXPECT_FALSE(s.has("HANDLE"));
}

TEST(Dialog, LongAnswerIsSplit)
{
    std::string line(5000, 'x');
    Shown s = show(dialog("<input text=\"A\" keep=\"A\"/>") + dialog("<input text=\"B\" keep=\"B\"/>",
                                                                      "clear_screen=\"false\"", "e"),
                   line + "\n", {}, {"d", "e"});
    ASSERT_EQ((std::vector<int>{0, 0}), s.rcs);
    // A 5000-character line is read in two parts: the first 4095 characters answer A, and the
    // remaining 905 (4095 + 905 = 5000) answer B.
    EXPECT_EQ(std::string(4095, 'x'), s.prop("A"));
    EXPECT_EQ(std::string(905, 'x'), s.prop("B"));
}

/* A read that finds the end of standard input ends the run with status 2,
   whatever the default and the validations would say. */
TEST(Dialog, EndOfInputEndsTheRun)
{
    const std::string body = "<input text=\"Q\" default=\"1\"><validation type=\"list\" list=\"1\" invert=\"true\" "
                             "err=\"One only\"/></input>";
    // An empty input, a partial line and a refused line all run out of input before an accepted
    // answer.
    for (const std::string input : {"", "2", "2\n"}) {
        /* nothing typed; a partial line that is refused; a refused line */
        Shown s = show(dialog(body), input, {"HANDLE=stale"});
        EXPECT_EQ(2, s.run.status) << input;
        // The error names the dialog that was waiting, and stderr holds nothing else.
        EXPECT_EQ("Fatal error: standard input has ended, dialog d gets no answer\n", s.run.err) << input;
    }
    /* a last line without line feed still counts */
    Shown s = show(dialog(body), "1", {"HANDLE=stale"});
    ASSERT_EQ(0, s.run.status);
    EXPECT_EQ(std::vector<int>{0}, s.rcs);
    EXPECT_EQ("1", s.prop("HANDLE"));
    /* and the next dialog finds the end */
    s = show(dialog(body) + dialog(body, "clear_screen=\"false\"", "e"), "1", {}, {"d", "e"});
    // "1" answers d, so it is e that finds the end of input.
    EXPECT_EQ(2, s.run.status);
    EXPECT_EQ("Fatal error: standard input has ended, dialog e gets no answer\n", s.run.err);
}

TEST(Dialog, HiddenAnswerIsNeverLogged)
{
    const std::string body = "<input text=\"Password\" keep=\"__HIDE__PW\"><validation type=\"pattern\" "
                             "pattern=\"^.{6,}$\" err=\"too short\"/><validation type=\"list\" list=\"b\" "
                             "invert=\"true\"/></input>";
    // "pw" fails the six-character pattern, then "secret-words" passes it.
    Shown s = show(dialog(body), "pw\nsecret-words\n");
    ASSERT_EQ(std::vector<int>{0}, s.rcs);
    // Only the runner's --reveal brings the real value out; HANDLE is left empty for a hidden
    // answer.
    EXPECT_EQ("secret-words", s.prop("raw:__HIDE__PW"));
    EXPECT_EQ("", s.prop("HANDLE"));
    // Neither the accepted answer nor the refused one is written to the log.
    EXPECT_EQ(std::string::npos, s.log.find("secret-words"));
    EXPECT_EQ(std::string::npos, s.log.find("pw against"));

    Shown back = show(dialog(body), "b\n");
    EXPECT_EQ("b", back.prop("HANDLE")) << "menu words still reach the transitions";
}

} // namespace
