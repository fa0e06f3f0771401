/* The exported names of the sequence-document vocabulary, and the table of
   the words the readers of the author's documents know. */
#include "seq.h"

#include <libxml/parser.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "seq_vocab.h"
#include "utils.h"

char *TAG_Behavior, *TAG_Action, *TAG_Interface, *TAG_Dialog, *TAG_Title, *TAG_Description, *TAG_Question,
    *TAG_Input, *TAG_List, *TAG_Line, *TAG_Validation, *TAG_Next, *TAG_Back, *TAG_Set, *TAG_Module, *TAG_Layer,
    *TAG_Strings, *TAG_Properties, *TAG_String, *TAG_Choice;

char *ATTR_Id, *ATTR_Sequence, *ATTR_Type, *ATTR_Call, *ATTR_Library, *ATTR_Clear_screen, *ATTR_Func, *ATTR_Text,
    *ATTR_Default, *ATTR_Index, *ATTR_Keep, *ATTR_Refresh, *ATTR_Invert, *ATTR_Err, *ATTR_Pattern, *ATTR_List,
    *ATTR_Handle, *ATTR_Condition, *ATTR_ExecuteDir, *ATTR_Value, *ATTR_Component, *ATTR_Interpreter, *ATTR_File,
    *ATTR_I_Args, *ATTR_F_Args, *ATTR_Save_In_Visited, *ATTR_Remove_From_Visited, *ATTR_Run, *ATTR_Action,
    *ATTR_Title, *ATTR_Sub, *ATTR_Input, *ATTR_Output, *ATTR_Check, *ATTR_View, *ATTR_Locale, *ATTR_Vars,
    *ATTR_Property;

namespace {
struct VocabularyWord {
    char **global;
    const char *text;
};

const VocabularyWord kVocabulary[] = {
    {&TAG_Behavior, "behavior"},
    {&TAG_Action, "action"},
    {&TAG_Interface, "interface"},
    {&TAG_Dialog, "dialog"},
    {&TAG_Title, "title"},
    {&TAG_Description, "description"},
    {&TAG_Question, "question"},
    {&TAG_Input, "input"},
    {&TAG_List, "list"},
    {&TAG_Line, "line"},
    {&TAG_Validation, "validation"},
    {&TAG_Next, "next"},
    {&TAG_Back, "back"},
    {&TAG_Set, "set"},
    {&TAG_Module, "module"},
    {&TAG_Layer, "layer"},
    {&TAG_Strings, "strings"},
    {&TAG_Properties, "properties"},
    {&TAG_String, "string"},
    {&TAG_Choice, "choice"},
    {&ATTR_Id, "id"},
    {&ATTR_Sequence, "sequence"},
    {&ATTR_Type, "type"},
    {&ATTR_Call, "call"},
    {&ATTR_Library, "library"},
    {&ATTR_Clear_screen, "clear_screen"},
    {&ATTR_Func, "func"},
    {&ATTR_Text, "text"},
    {&ATTR_Default, "default"},
    {&ATTR_Index, "index"},
    {&ATTR_Keep, "keep"},
    {&ATTR_Refresh, "refresh"},
    {&ATTR_Invert, "invert"},
    {&ATTR_Err, "err"},
    {&ATTR_Pattern, "pattern"},
    {&ATTR_List, "list"},
    {&ATTR_Handle, "handle"},
    {&ATTR_Condition, "condition"},
    {&ATTR_ExecuteDir, "executedir"},
    {&ATTR_Value, "value"},
    {&ATTR_Component, "component"},
    {&ATTR_Interpreter, "interpreter"},
    {&ATTR_File, "file"},
    {&ATTR_I_Args, "i_args"},
    {&ATTR_F_Args, "f_args"},
    {&ATTR_Save_In_Visited, "save_in_visited"},
    {&ATTR_Remove_From_Visited, "remove_from_visited"},
    {&ATTR_Run, "run"},
    {&ATTR_Action, "action"},
    {&ATTR_Title, "name"},
    {&ATTR_Sub, "sub"},
    {&ATTR_Input, "input"},
    {&ATTR_Output, "output"},
    {&ATTR_Check, "check"},
    {&ATTR_View, "view"},
    {&ATTR_Locale, "locale"},
    {&ATTR_Vars, "vars"},
    {&ATTR_Property, "property"},
};
} // namespace

void init_xml(void)
{
    for (const VocabularyWord &w : kVocabulary) {
        free(*w.global);
        size_t n = strlen(w.text) + 1;
        *w.global = static_cast<char *>(memcpy(get_memory(n), w.text, n));
    }
}

void free_xml(void)
{
    for (const VocabularyWord &w : kVocabulary) {
        free(*w.global);
        *w.global = nullptr;
    }
}

/* The table of the documents' words. Each line: the kinds it holds for,
   an element, the attributes it takes and the elements it holds (blank
   separated). An element whose lines differ by kind takes the union of
   the lines of the kinds a document has. The top element of a sequence,
   a module or a string table is read whatever its name (no reader asks
   for it) and is checked as "sequence", "module" or "strings". */
namespace {

constexpr unsigned kConsole = SEQ_VOCAB_CONSOLE_MODULE;
constexpr unsigned kGraphical = SEQ_VOCAB_GRAPHICAL_MODULE;
constexpr unsigned kModules = kConsole | kGraphical;
constexpr unsigned kSequences = SEQ_VOCAB_CONSOLE_SEQUENCE | SEQ_VOCAB_GRAPHICAL_SEQUENCE;

struct VocabLine {
    unsigned kinds;
    const char *element, *attributes, *children;
};

/* what every control of a graphical page reads (gui/ZEControl.cpp) */
#define SEQ_VOCAB_CONTROL "readonly enabled condition bold italic small rich tooltip "
#define SEQ_VOCAB_CONTROLS "row column object label text edit radio checkbox toggle browse"

const VocabLine kTable[] = {
    /* sequences (src/seq_load.cpp, src/seq_layer.cpp, src/seq_debug.cpp;
       gui/ZESequence.cpp) */
    {SEQ_VOCAB_CONSOLE_SEQUENCE, "sequence", "", "module layer interface"},
    {SEQ_VOCAB_GRAPHICAL_SEQUENCE, "sequence", "", "module layer"},
    {SEQ_VOCAB_CONSOLE_SEQUENCE, "module", "id file component action name condition", "module next"},
    {SEQ_VOCAB_GRAPHICAL_SEQUENCE, "module", "id file component action name condition", "module"},
    {SEQ_VOCAB_CONSOLE_SEQUENCE, "next", "call", ""},
    {kSequences, "layer", "id file condition executedir", ""},

    /* the steps of both programs: behaviors and actions (src/seq_walk.cpp; gui/ZEStep.cpp) */
    {kModules, "module", "", "interface behavior"},
    {kConsole, "interface", "view", "dialog"},
    {kGraphical, "interface", "view", "dialog message"},
    {kConsole, "behavior", "id sequence action condition", "action"},
    {kGraphical, "behavior", "", "action"},
    {kConsole, "action", "id type call func file component vars", "next back set"},
    {kGraphical, "action", "id type async status call func file component vars", "next set"},
    {kConsole, "next", "call condition handle sub remove_from_visited", ""},
    {kGraphical, "next", "call condition handle sub", ""},
    {kConsole, "back", "condition", ""},
    {kConsole, "set", "property value condition component file func vars", ""},
    {kGraphical, "set", "property value condition", ""},

    /* the console's dialogs (src/seq_dialog.cpp) */
    {kConsole, "dialog", "id clear_screen save_in_visited", "title description question input"},
    {kConsole, "title", "text", ""},
    {kConsole, "description", "text", ""},
    {kConsole, "question", "id type text", "list"},
    {kConsole, "list", "type", "line"},
    {kConsole, "line", "id index text default condition", ""},
    {kConsole, "input", "text default keep", "choice validation"},
    {kConsole, "choice", "text", ""},
    {kConsole, "validation", "type err refresh pattern list invert check", ""},

    /* the graphical pages (gui/ZEDialog.cpp, gui/ZEDialogLayout.cpp,
       gui/ZEControl.cpp, gui/ZEActions.cpp) */
    {kGraphical, "dialog", "id commit", "title layout buttons"},
    {kGraphical, "message", "id type", "title text"},
    {kGraphical, "title", "text", ""},
    {kGraphical, "layout", "", "row column"},
    {kGraphical, "row", "align", SEQ_VOCAB_CONTROLS},
    {kGraphical, "column", "", SEQ_VOCAB_CONTROLS},
    {kGraphical, "buttons", "", "button"},
    /* a custom button reads its input, not the font (gui/ZEDialogButtons.cpp) */
    {kGraphical, "button", "readonly enabled condition text", "input"},
    {kGraphical, "object", SEQ_VOCAB_CONTROL "type source", "input"},
    {kGraphical, "label", SEQ_VOCAB_CONTROL "text image wrap", "input"},
    {kGraphical, "text", SEQ_VOCAB_CONTROL "text", "input"},
    {kGraphical, "edit", SEQ_VOCAB_CONTROL "text password", "input"},
    {kGraphical, "radio", SEQ_VOCAB_CONTROL "text checked", "input"},
    {kGraphical, "checkbox", SEQ_VOCAB_CONTROL "text checked", "input"},
    {kGraphical, "toggle", SEQ_VOCAB_CONTROL "text checked", "input"},
    {kGraphical, "browse", SEQ_VOCAB_CONTROL "text type default_input filter", "input"},
    {kGraphical, "input", "keep value", "validation"},
    {kGraphical, "validation", "type list check pattern key value filter", ""},

    /* layers (src/seq_layer.cpp, gui/ZELayer.cpp): their behaviors and
       pages are those of both programs' steps */
    {SEQ_VOCAB_LAYER, "layer", "file", "strings properties interface behavior"},
    {SEQ_VOCAB_LAYER, "strings", "locale", "string"},
    {SEQ_VOCAB_LAYER, "string", "name", ""},
    {SEQ_VOCAB_LAYER, "properties", "", "property"},
    {SEQ_VOCAB_LAYER, "property", "name default input output", ""},
    {SEQ_VOCAB_LAYER, "behavior", "id name condition action sequence", "action"},

    /* string tables (src/string_table.cpp) */
    {SEQ_VOCAB_STRING_TABLE, "strings", "", "string include"},
    {SEQ_VOCAB_STRING_TABLE, "string", "name", ""},
    {SEQ_VOCAB_STRING_TABLE, "include", "file component", ""},
};

#undef SEQ_VOCAB_CONTROL
#undef SEQ_VOCAB_CONTROLS

/* A layer's document holds the steps of both programs. */
unsigned widen(unsigned kinds)
{
    return kinds & SEQ_VOCAB_LAYER ? kinds | kModules : kinds;
}

void add_words(const char *words, std::vector<std::string> *out)
{
    for (const char *at = words; *at;) {
        size_t n = strcspn(at, " ");
        std::string word(at, n);
        if (n && std::find(out->begin(), out->end(), word) == out->end())
            out->push_back(word);
        at += n;
        at += strspn(at, " ");
    }
}

/* The attributes (or, with children, the elements held) of an element:
   false when the element has no line for these kinds. */
bool lookup(unsigned kinds, const std::string &element, bool children, std::vector<std::string> *words)
{
    bool known = false;
    for (const VocabLine &line : kTable)
        if ((line.kinds & kinds) && element == line.element) {
            known = true;
            if (words)
                add_words(children ? line.children : line.attributes, words);
        }
    return known;
}

/* An element as the check walks it, from either reader. */
struct Node {
    std::string name;
    int line = 0, column = 0;
    struct Attribute {
        std::string name, value;
        int line, column;
    };
    std::vector<Attribute> attributes;
    std::vector<Node> children;
    /* the other child nodes the pages' reader counts: "comment", "text" */
    std::vector<std::string> beside;
    /* the byte past its start tag in the document, when the Locator
       placed it and it has content */
    size_t inner = std::string::npos;
};

/* Text of blanks only, which the pages' reader drops. */
bool blank(const xmlChar *text)
{
    for (; text && *text; ++text)
        if (!strchr(" \t\r\n", *text))
            return false;
    return true;
}

Node from_libxml(xmlNodePtr n)
{
    Node node{reinterpret_cast<const char *>(n->name), (int)xmlGetLineNo(n), 0, {}, {}, {}};
    if (n->ns && n->ns->prefix)
        node.name = reinterpret_cast<const char *>(n->ns->prefix) + (":" + node.name);
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
        std::string name = reinterpret_cast<const char *>(a->name);
        if (a->ns && a->ns->prefix)
            name = reinterpret_cast<const char *>(a->ns->prefix) + (":" + name);
        xmlChar *value = xmlNodeListGetString(n->doc, a->children, 1);
        node.attributes.push_back({name, value ? reinterpret_cast<const char *>(value) : "", node.line, 0});
        xmlFree(value);
    }
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE)
            node.children.push_back(from_libxml(c));
        else if (c->type == XML_COMMENT_NODE)
            node.beside.push_back("comment");
        else if (c->type == XML_PI_NODE)
            node.beside.push_back("processing instruction");
        else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !blank(c->content))
            node.beside.push_back("text");
    }
    return node;
}

/* Places the elements and attributes of the tree in the text: libxml keeps
   only an element's line, so its start tags are found again, in document
   order, past comments, processing instructions, sections of character
   data and the document type. A tag that is not where it is expected
   leaves the rest with libxml's lines. */
class Locator {
  public:
    explicit Locator(const std::string &text) : text_(text) {}

    bool place(Node *node)
    {
        size_t tag = next_start_tag();
        if (tag == std::string::npos || text_.compare(tag + 1, node->name.size(), node->name) != 0)
            return false;
        size_t at = tag + 1 + node->name.size();
        if (at < text_.size() && !strchr(" \t\r\n/>", text_[at]))
            return false;
        position(tag, &node->line, &node->column);
        /* the attributes, each name up to "=" and its quoted value */
        while (true) {
            at = text_.find_first_not_of(" \t\r\n", at);
            if (at == std::string::npos || text_[at] == '/' || text_[at] == '>')
                break;
            size_t end = text_.find_first_of("= \t\r\n", at);
            size_t quote = end == std::string::npos ? end : text_.find_first_of("\"'", end);
            size_t close = quote == std::string::npos ? quote : text_.find(text_[quote], quote + 1);
            if (close == std::string::npos)
                return false;
            std::string name = text_.substr(at, end - at);
            for (Node::Attribute &a : node->attributes)
                if (a.name == name)
                    position(at, &a.line, &a.column);
            at = close + 1;
        }
        if (at < text_.size() && text_[at] == '>')
            node->inner = at + 1;
        pos_ = at;
        for (Node &child : node->children)
            if (!place(&child))
                return false;
        return true;
    }

  private:
    size_t next_start_tag()
    {
        static const char *const skipped[][2] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"</", ">"}};
        while ((pos_ = text_.find('<', pos_)) != std::string::npos) {
            bool skip = false;
            for (const auto &pair : skipped)
                if (text_.compare(pos_, strlen(pair[0]), pair[0]) == 0) {
                    size_t end = text_.find(pair[1], pos_ + strlen(pair[0]));
                    pos_ = end == std::string::npos ? end : end + strlen(pair[1]);
                    skip = true;
                    break;
                }
            if (pos_ == std::string::npos)
                return pos_;
            if (skip)
                continue;
            if (text_.compare(pos_, 2, "<!") == 0) {
                /* the document type, with its internal subset */
                size_t bracket = text_.find('[', pos_), close = text_.find('>', pos_);
                if (bracket != std::string::npos && bracket < close) {
                    size_t end = text_.find("]>", bracket);
                    close = end == std::string::npos ? end : end + 1;
                }
                pos_ = close == std::string::npos ? close : close + 1;
                continue;
            }
            return pos_;
        }
        return pos_;
    }

    /* The line and column (in characters, from 1) of a byte of the text. */
    void position(size_t at, int *line, int *column)
    {
        for (; scanned_ < at; ++scanned_) {
            unsigned char c = (unsigned char)text_[scanned_];
            if (c == '\n') {
                ++line_;
                column_ = 0;
            } else if ((c & 0xc0) != 0x80) {
                ++column_;
            }
        }
        *line = line_;
        *column = column_ + 1;
    }

    const std::string &text_;
    size_t pos_ = 0, scanned_ = 0;
    int line_ = 1, column_ = 0;
};

/* The line and column (in characters, from 1) of a byte of the text. */
void place_of(const std::string &text, size_t at, int *line, int *column)
{
    *line = 1;
    *column = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            ++*line;
            *column = 1;
        } else if ((c & 0xc0) != 0x80) {
            ++*column;
        }
    }
}

/* The lines of text that stand directly in an element, as written, with
   the byte each starts at: the document from the byte past the element's
   start tag up to its end tag, less the elements it holds (and their
   content), comments, processing instructions and sections of character
   data. */
std::vector<std::pair<std::string, size_t>> direct_text(const std::string &text, size_t from)
{
    std::vector<std::pair<std::string, size_t>> lines;
    std::string line;
    size_t line_at = from;
    int depth = 0;
    auto flush = [&]() {
        size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            lines.push_back({line.substr(first, line.find_last_not_of(" \t\r") - first + 1), line_at + first});
        line.clear();
    };
    for (size_t i = from; i < text.size();) {
        if (text[i] != '<') {
            if (depth == 0) {
                if (text[i] == '\n') {
                    flush();
                    line_at = i + 1;
                } else {
                    if (line.empty())
                        line_at = i;
                    line += text[i];
                }
            }
            ++i;
            continue;
        }
        /* a markup: its end, past quoted values */
        static const char *const skipped[][2] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
        size_t end = std::string::npos;
        bool other = false;
        for (const auto &pair : skipped)
            if (text.compare(i, strlen(pair[0]), pair[0]) == 0) {
                end = text.find(pair[1], i);
                end = end == std::string::npos ? end : end + strlen(pair[1]);
                other = true;
                break;
            }
        if (!other) {
            char quote = 0;
            for (end = i + 1; end < text.size(); ++end) {
                if (quote) {
                    quote = text[end] == quote ? 0 : quote;
                } else if (text[end] == '"' || text[end] == '\'') {
                    quote = text[end];
                } else if (text[end] == '>') {
                    ++end;
                    break;
                }
            }
            if (text.compare(i, 2, "</") == 0) {
                if (--depth < 0)
                    break;
            } else if (end < 2 || text[end - 2] != '/') {
                ++depth;
            }
        }
        /* a markup between two pieces of a line keeps them one line */
        if (depth == 0 && !line.empty())
            line += ' ';
        if (end == std::string::npos || end > text.size())
            break;
        i = end;
    }
    flush();
    return lines;
}

std::string at(int line, int column)
{
    return "line " + std::to_string(line) + (column > 0 ? ", column " + std::to_string(column) : std::string()) + ": ";
}

std::string joined(const std::vector<std::string> &words)
{
    std::vector<std::string> sorted = words;
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const std::string &w : sorted)
        out += (out.empty() ? "" : ", ") + w;
    return out.empty() ? std::string("none") : out;
}

/* Names bound to a namespace (xml:lang, xmlns) are no reader's words and no author's mistake. */
bool namespaced(const std::string &name)
{
    return name.find(':') != std::string::npos || name == "xmlns";
}

/* The kinds an interface's words come from: the steps' of its program
   (view), else those of the document's own steps; a console sequence's
   interfaces are console dialogs (the list of dialogs prints them). */
unsigned interface_kinds(unsigned kinds, const Node &interface)
{
    for (const Node::Attribute &a : interface.attributes)
        if (a.name == "view" && (a.value == "gui" || a.value == "cli"))
            return a.value == "gui" ? kGraphical : kConsole;
    unsigned inner = kinds & kModules;
    if (kinds & SEQ_VOCAB_CONSOLE_SEQUENCE)
        inner |= kConsole;
    if (kinds & SEQ_VOCAB_GRAPHICAL_SEQUENCE)
        inner |= kGraphical;
    return inner;
}

/* The graphical pages read some children only when they stand alone in
   their element, every child node counted, comments included: a page's
   layout (its row or column), a control's input and an input's validation;
   and each of the first three child nodes of "buttons" is a button. A
   comment beside one switches it off at run time, with no word: the
   author hears of it here. */
void check_alone(unsigned kinds, const Node &node, std::vector<std::string> *faults)
{
    if ((kinds & kModules) != kGraphical)
        return;
    auto a = [](const std::string &what) { return what == "text" ? what : "a " + what; };
    if (node.name == "buttons") {
        if (!node.beside.empty())
            faults->push_back(at(node.line, node.column) + "<buttons> holds " + a(node.beside[0]) +
                              ", which the page takes for a button of its own: keep only <button> elements in it");
        return;
    }
    std::vector<std::string> holds;
    lookup(kinds, node.name, true, &holds);
    bool reads_alone = node.name == "layout" || node.name == "input" ||
                       (holds.size() == 1 && holds[0] == "input");
    if (!reads_alone || node.children.empty() || (node.children.size() == 1 && node.beside.empty()))
        return;
    const std::string what = node.beside.empty() ? "element" : node.beside[0];
    faults->push_back(at(node.line, node.column) + "<" + node.name + "> holds " +
                      (node.beside.empty() ? "a second element" : a(what)) + " beside its <" +
                      node.children[0].name + ">, which the page reads only when it stands alone: it would not be "
                      "read; move the " + (node.beside.empty() ? "other element" : what) + " out of <" + node.name +
                      ">");
}

/* Checks an element read as any of the names in as (the top element of a
   document of several kinds is read as each). */
void check(unsigned kinds, const std::string &text, const Node &node, const std::vector<std::string> &as,
           std::vector<std::string> *faults)
{
    std::vector<std::string> takes, holds;
    for (const std::string &name : as) {
        lookup(kinds, name, false, &takes);
        lookup(kinds, name, true, &holds);
    }
    /* the string tables' reader takes an attribute's name in any letter case */
    const bool any_case = kinds == SEQ_VOCAB_STRING_TABLE;
    auto taken = [&](const std::string &name) {
        for (const std::string &word : takes)
            if (any_case ? strcasecmp(word.c_str(), name.c_str()) == 0 : word == name)
                return true;
        return false;
    };
    check_alone(kinds, node, faults);
    /* where the texts stand in <string> elements (a string table, a
       layer's strings), a line of text beside them is a text the run
       never reads: a <string> written in another form */
    const bool texts_apart = std::find(holds.begin(), holds.end(), "string") != holds.end() &&
                             std::find(node.beside.begin(), node.beside.end(), "text") != node.beside.end();
    /* placed where the Locator found the element, else at its line */
    std::vector<std::pair<std::string, size_t>> stray;
    if (texts_apart && node.inner != std::string::npos)
        stray = direct_text(text, node.inner);
    /* what the scan cannot place (character data, say) at the element */
    if (texts_apart && stray.empty())
        stray.push_back({"", std::string::npos});
    for (const auto &t : stray) {
        int line = node.line, column = 0;
        if (t.second != std::string::npos)
            place_of(text, t.second, &line, &column);
        size_t eq = t.first.find('=');
        std::string name = eq == std::string::npos ? "" : t.first.substr(0, eq);
        name.erase(name.find_last_not_of(" \t") + 1);
        std::string value = eq == std::string::npos ? "" : t.first.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        bool named = !name.empty() && name.find_first_of(" \t<>&\"'") == std::string::npos;
        faults->push_back(at(line, column) + (t.first.empty() ? "text" : "the text \"" + t.first + "\"") +
                          " stands in <" + node.name + ">, where the run reads no text: " +
                          (named ? "write it <string name=\"" + name + "\">" + value + "</string>"
                                 : std::string("a text is <string name=\"NAME\">text</string>")));
    }
    for (const Node::Attribute &a : node.attributes)
        if (!namespaced(a.name) && !taken(a.name))
            faults->push_back(at(a.line, a.column) + "<" + node.name + "> takes no attribute \"" + a.name +
                              "\"; it takes " + joined(takes));
    for (const Node &child : node.children) {
        if (namespaced(child.name))
            continue;
        if (std::find(holds.begin(), holds.end(), child.name) == holds.end()) {
            faults->push_back(at(child.line, child.column) + "the element <" + child.name + "> is not one <" +
                              node.name + "> holds here; it holds " + joined(holds));
            continue;
        }
        check(child.name == "interface" ? interface_kinds(kinds, child) : kinds, text, child, {child.name}, faults);
    }
}

} // namespace

bool seq_vocab_graphical_sequence(const std::string &file)
{
    return file.compare(0, 3, "gui") == 0 || file.compare(0, 12, "root_nonroot") == 0;
}

std::string seq_vocab_sequence_id(const std::string &file)
{
    const std::string suffix = "_sequence.xml";
    if (file.size() >= suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
        return file.substr(0, file.size() - suffix.size());
    return file;
}

bool seq_vocab_behaviour_runs_in(const std::string &names, const std::string &graphical_id)
{
    if (graphical_id.empty()) {
        for (const char *word : {"cli_inst", "silent_inst", "cli_uninst", "silent_uninst"})
            if (names.find(word) != std::string::npos)
                return true;
        return false;
    }
    return (";" + names + ";").find(";" + graphical_id + ";") != std::string::npos;
}

bool seq_vocab_attributes(unsigned kinds, const std::string &element, std::vector<std::string> *attributes)
{
    return lookup(widen(kinds), element, false, attributes);
}

bool seq_vocab_holds(unsigned kinds, const std::string &parent, const std::string &child)
{
    std::vector<std::string> holds;
    lookup(widen(kinds), parent, true, &holds);
    return std::find(holds.begin(), holds.end(), child) != holds.end();
}

std::vector<std::string> seq_vocab_words(unsigned kinds)
{
    std::vector<std::string> words;
    for (const VocabLine &line : kTable)
        if (line.kinds & widen(kinds)) {
            add_words(line.element, &words);
            add_words(line.attributes, &words);
            add_words(line.children, &words);
        }
    return words;
}

std::vector<std::string> seq_vocab_check(unsigned kinds, const std::string &text)
{
    std::vector<std::string> faults;
    kinds = widen(kinds);
    xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), "document", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    xmlNodePtr top = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!top) {
        if (doc)
            xmlFreeDoc(doc);
        return faults;
    }
    Node root = from_libxml(top);
    xmlFreeDoc(doc);
    Locator(text).place(&root);
    /* the top element: a layer's is <layer>; no reader asks the others' name */
    std::vector<std::string> as;
    if (kinds & SEQ_VOCAB_LAYER && root.name == "layer")
        as.push_back("layer");
    if (kinds & kSequences)
        as.push_back("sequence");
    if (kinds & kModules && !(kinds & SEQ_VOCAB_LAYER))
        as.push_back("module");
    if (kinds & SEQ_VOCAB_STRING_TABLE)
        as.push_back("strings");
    check(kinds, text, root, as, &faults);
    return faults;
}
