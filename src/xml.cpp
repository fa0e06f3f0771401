/*
 * Parses a small XML subset into trees of malloc'd C structures, and checks, sizes, writes, logs
 * and frees such trees. xml_parse feeds each byte to a Parser state machine. An opening tag pushes
 * a Building onto a stack, and closing it turns it into an xml_node_t with exact-size arrays,
 * appended to its parent or to the document. Failures are thrown as Failure or std::bad_alloc,
 * caught in xml_parse, and described in a thread-local message read through xml_parse_error. The
 * writer escapes nothing, so each write first runs writable over the whole tree.
 */
#include "xml.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "utils.h"

// Frees what the node owns but not the node itself, recursing into children stored inline in
// childs. Pointers are then nulled and counts set to -1, so a second call on the same node frees
// nothing.
void xml_node_free(xml_node_t *node)
{
    if (!node)
        return;
    free(node->name);
    free(node->data);
    if (node->keys) {
        for (int i = 0; i < node->key_count; ++i) {
            free(node->keys[i].name);
            free(node->keys[i].value);
        }
        free(node->keys);
    }
    if (node->childs) {
        for (int i = 0; i < node->child_count; ++i)
            xml_node_free(&node->childs[i]);
        free(node->childs);
    }
    node->name = nullptr;
    node->data = nullptr;
    // -1 is the absent marker used throughout: no text, no attribute list, or a self-closing
    // element without a child array.
    node->data_len = -1;
    node->keys = nullptr;
    node->key_count = -1;
    node->childs = nullptr;
    node->child_count = -1;
}

// Releases every top-level node and the array; the document struct stays with the caller, left
// empty.
void xml_free(xml_document_t *doc)
{
    if (!doc)
        return;
    if (doc->nodes) {
        for (int i = 0; i < doc->count; ++i)
            xml_node_free(&doc->nodes[i]);
        free(doc->nodes);
    }
    doc->nodes = nullptr;
    doc->count = 0;
}

namespace {

// States of the byte-level parser. C_* walk "<!--" and the comment body. E_PROP_* cover an
// attribute's name, '=' and quoted value. E_FINISH waits for the '>' after '/', and E_END_1 reads
// an end tag.
enum State {
    VACUUM,
    E_START,
    DECL_TAG,   /* the three bytes "xml" after "<?" */
    DECL_BODY,  /* up to the next '?' */
    DECL_END,   /* up to the next '>' */
    C_START,
    C_CONT_1,
    C_BODY,
    E_NAME,
    E_PROPS,    /* the attribute list */
    E_PROP_NAME,
    E_PROP_VALUE_1,
    E_PROP_VALUE,
    E_DATA,
    E_FINISH,
    E_END_1,
};

/* An element under construction; attributes and children collect in vectors
   and become exact-size arrays when it closes. */
struct Building {
    std::string name;
    std::string data;
    bool has_data = false;
    bool has_keys = true;   /* false when the name ended at '>' or '/' */
    // Set by "/>"; close_element then leaves childs null and child_count -1.
    bool self_closing = false;
    // Position of the '<' that opened the element, copied into the node.
    int line = 0, column = 0;
    std::vector<xml_key_t> keys;
    std::vector<xml_node_t> children;

    Building() = default;
    // Copying is deleted because the destructor frees the malloc'd strings held in keys and
    // children, and two copies would free them twice.
    Building(const Building &) = delete;
    Building &operator=(const Building &) = delete;
    Building(Building &&) = default;
    Building &operator=(Building &&) = default;
    // After close_element's copy_array calls this frees nothing. On a failed parse it frees every
    // attribute and closed child collected so far.
    ~Building()
    {
        for (auto &k : keys) {
            free(k.name);
            free(k.value);
        }
        for (auto &c : children)
            xml_node_free(&c);
    }
};

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Allocation failure is thrown as std::bad_alloc, so callers unwind the same way as for any other
// failure.
char *copy_text(const std::string &s)
{
    char *p = static_cast<char *>(malloc(s.size() + 1));
    if (!p)
        throw std::bad_alloc();
    memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Copies the elements bytewise into a calloc'd array. Clearing the vector then hands their owned
// pointers to the array, so the Building destructor won't free them.
template <typename T> T *copy_array(std::vector<T> &items)
{
    /* never null: an element with an empty list still has one */
    T *p = static_cast<T *>(calloc(items.empty() ? 1 : items.size(), sizeof(T)));
    if (!p)
        throw std::bad_alloc();
    if (!items.empty())
        memcpy(p, items.data(), items.size() * sizeof(T));
    items.clear(); /* ownership moved into the array */
    return p;
}

// Carries nothing; the message is in g_parse_error.
struct Failure {};

// Kept per thread, so parses on different threads don't overwrite each other's message.
thread_local std::string g_parse_error;

class Parser {
  public:
    explicit Parser(xml_document_t *doc) : doc_(doc) {}

    // start must come first so that capacity_ matches the array xml_parse allocated.
    int run(const char *text)
    {
        size_t n = strlen(text);
        g_parse_error.clear();
        try {
            for (size_t i = 0; i < n; ++i) {
                // Position bookkeeping runs after step, so inside step column_ is the previous
                // character's column and positions are stored as column_ + 1. A '<' at the start
                // of a line gets column 1.
                unsigned char c = static_cast<unsigned char>(text[i]);
                step(c);
                if (c == '\n') {
                    ++line_;
                    column_ = 0;
                } else if ((c & 0xc0) != 0x80) { /* a character, not a byte, is a column */
                    ++column_;
                }
            }
        } catch (const Failure &) {
            // Failures thrown without calling located, such as over-long text or too many
            // children, get the generic message here.
            if (g_parse_error.empty())
                located("the document is not well formed");
            throw;
        }
        // Input must end outside any tag, comment or text. The message names the innermost open
        // element when there is one.
        if (state_ != VACUUM) {
            error("xml_parse: unexpected end of xml data");
            located(open_.empty() ? std::string("the document ends inside a tag or comment")
                                  : "the document ends before element " + open_.back().name + " (line " +
                                        std::to_string(open_.back().line) + ") is closed");
            return -1;
        }
        return 0;
    }

  private:
    xml_document_t *doc_;
    // Slots allocated in doc_->nodes; set by start and grown by close_element.
    int capacity_ = 0;
    State state_ = VACUUM;
    // Bytes of the name, attribute value or text being read; append caps it at XML_MAX_TEXT.
    std::string work_;
    std::string key_name_;
    // Consecutive '-' bytes seen in a comment body, from 0 to 2.
    int dashes_ = 0;
    // How many bytes of "xml" after "<?" have matched so far.
    int decl_seen_ = 0;
    std::vector<Building> open_; /* open_.back() is the element being read */
    int line_ = 1, column_ = 0;    /* of the character being read */
    int tag_line_ = 0, tag_column_ = 0; /* of the last '<' */
    int key_line_ = 0, key_column_ = 0; /* of the attribute name being read */
    /* the last attribute value read, where its quote opened, when it ran
       over a line end: most likely a quote is missing there */
    std::string long_value_;
    int value_line_ = 0, value_column_ = 0;

    void located(const std::string &reason)
    {
        g_parse_error = "line " + std::to_string(line_) + ", column " + std::to_string(column_ + 1) + ": " + reason;
    }
    // Builds a readable message: the byte as a quoted character, "line break" or its number; what
    // the state expected; the innermost open element; and, when relevant, the multi-line value
    // hint. Never returns.
    [[noreturn]] void wrong(unsigned char c, const char *state)
    {
        error("xml_parse: Wrong character %c in state %s\n", c, state);
        std::string what = c == '\n' ? std::string("line break") : c < 0x20 || c >= 0x7f ? "byte " + std::to_string(c) : std::string("'") + (char)c + "'";
        const char *where = strcmp(state, "E_PROP_VALUE_1") == 0 ? " where an attribute's opening '\"' must be"
                            : strncmp(state, "E_PROP", 6) == 0   ? " in a tag, where an attribute, '/' or '>' must be"
                            : strcmp(state, "E_NAME") == 0       ? " in an element's name"
                            : strcmp(state, "E_FINISH") == 0     ? " after '/', where '>' must be"
                            : strcmp(state, "E_END_1") == 0      ? " in an end tag"
                                                                 : " after '<'";
        std::string hint;
        // The hint applies only while attributes are being read, where a missing closing quote
        // shows up: that value swallowed text up to the next '"', so the rest of the tag looks
        // broken.
        if (!long_value_.empty() && (state_ == E_PROPS || state_ == E_PROP_NAME))
            hint = "; the value of " + long_value_ + " that opens at line " + std::to_string(value_line_) +
                   ", column " + std::to_string(value_column_) + " runs over a line end: is a quote missing there?";
        located("unexpected " + what + where +
                (open_.empty() ? "" : " (element " + open_.back().name + ", line " + std::to_string(open_.back().line) + ")") +
                hint);
        throw Failure();
    }
    [[noreturn]] void fail(const char *message)
    {
        error("%s", message);
        // Drops the 11-byte "xml_parse: " prefix before the message is located.
        const char *reason = strncmp(message, "xml_parse: ", 11) == 0 ? message + 11 : message;
        located(reason);
        throw Failure();
    }

    void append(unsigned char c)
    {
        if (work_.size() >= XML_MAX_TEXT) {
            error("xml_parse: text longer than %d bytes in element %s", XML_MAX_TEXT,
                  open_.empty() ? "" : open_.back().name.c_str());
            throw Failure();
        }
        work_ += static_cast<char>(c);
    }

    // Opens a Building at the last '<' after enforcing limits on top-level count, nesting depth
    // and children per element. first is the letter that began the name.
    void begin_element(unsigned char first)
    {
        if (open_.empty()) {
            if (doc_->count >= XML_MAX_NODES)
                fail("xml_parse: more than 1024 top-level elements");
        } else {
            if (open_.size() > XML_MAX_DEPTH)
                fail("xml_parse: elements nested deeper than 1024");
            if (open_.back().children.size() >= XML_MAX_NODES) {
                error("xml_parse: element %s has more than 1024 children", open_.back().name.c_str());
                throw Failure();
            }
        }
        open_.emplace_back();
        open_.back().line = tag_line_;
        open_.back().column = tag_column_;
        work_.clear();
        work_ += static_cast<char>(first);
    }

    void store_name()
    {
        open_.back().name = work_;
        work_.clear();
    }

    // Turns the innermost Building into a node and attaches it. Fields start at their absent
    // values so a failed copy can free the partial node. Whatever isn't copied yet stays owned by
    // the Building, whose destructor frees it as the parse unwinds.
    void close_element()
    {
        Building &b = open_.back();
        xml_node_t node;
        node.name = copy_text(b.name);
        node.data = nullptr;
        node.data_len = -1;
        node.keys = nullptr;
        node.key_count = -1;
        node.childs = nullptr;
        node.child_count = -1;
        node.line = b.line;
        node.column = b.column;
        try {
            if (b.has_data) {
                node.data = copy_text(b.data);
                node.data_len = (int)b.data.size();
            }
            // has_keys false leaves keys null and key_count -1. true with no attributes gives
            // key_count 0 and a one-slot zeroed array.
            if (b.has_keys) {
                node.key_count = (int)b.keys.size();
                node.keys = copy_array(b.keys);
            }
            if (!b.self_closing) {
                node.child_count = (int)b.children.size();
                node.childs = copy_array(b.children);
            }
        } catch (...) {
            xml_node_free(&node);
            throw;
        }
        open_.pop_back();
        if (open_.empty()) {
            // The document array doubles when full, e.g. from the 16 slots xml_parse allocates to
            // 32 at the 17th element, capped at XML_MAX_NODES. begin_element refuses any top-level
            // element past that.
            if (doc_->count >= capacity_) {
                int grown = capacity_ * 2;
                if (grown > XML_MAX_NODES)
                    grown = XML_MAX_NODES;
                void *p = realloc(doc_->nodes, grown * sizeof(xml_node_t));
                if (!p) {
                    xml_node_free(&node);
                    throw std::bad_alloc();
                }
                doc_->nodes = static_cast<xml_node_t *>(p);
                capacity_ = grown;
            }
            // The struct is copied by value, and the copy now owns the strings and arrays.
            doc_->nodes[doc_->count++] = node;
        } else {
            open_.back().children.push_back(node);
        }
    }

  public:
    // Records how many slots doc_->nodes already has.
    void start(int capacity) { capacity_ = capacity; }

  private:
    // One transition per byte; a byte the current state can't take throws.
    void step(unsigned char c)
    {
        switch (state_) {
        case VACUUM:
            if (c == '<') {
                tag_line_ = line_;
                tag_column_ = column_ + 1;
                state_ = E_START;
            } else if (c == '/') {
                // A bare '/' between elements starts an end tag, as if '<' preceded it.
                if (open_.empty())
                    fail("xml_parse: First element declaration was missed");
                state_ = E_END_1;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            } else {
                // Other bytes between elements, including text that follows a child element, are
                // logged and dropped.
                print_log("xml_parse: garbage character %c in state VACUUM", c);
            }
            break;
        case E_START:
            if (c == '!') {
                state_ = C_START;
            } else if (c == '?') {
                decl_seen_ = 0;
                state_ = DECL_TAG;
            } else if (c == '/') {
                if (open_.empty())
                    fail("xml_parse: First element declaration was missed");
                state_ = E_END_1;
            } else if (is_letter(c)) {
                begin_element(c);
                state_ = E_NAME;
            } else {
                wrong(c, "E_START");
            }
            break;
        case DECL_TAG:
            // The declaration must begin with exactly "xml". Its attributes are not read:
            // DECL_BODY skips to '?', then DECL_END to '>'.
            if (c != "xml"[decl_seen_])
                fail("xml_parse: incorrect xml version tag");
            if (++decl_seen_ == 3)
                state_ = DECL_BODY;
            break;
        case DECL_BODY:
            if (c == '?')
                state_ = DECL_END;
            break;
        case DECL_END:
            if (c == '>')
                state_ = VACUUM;
            break;
        case C_START:
            if (c != '-')
                wrong(c, "C_START");
            state_ = C_CONT_1;
            break;
        case C_CONT_1:
            if (c != '-')
                wrong(c, "C_CONT_1");
            dashes_ = 0;
            state_ = C_BODY;
            break;
        case C_BODY:
            if (dashes_ == 2) {
                /* "--" then anything but '>' (a third '-' too) is comment text */
                dashes_ = 0;
                if (c == '>')
                    state_ = VACUUM;
            } else if (c == '-') {
                ++dashes_;
            } else {
                dashes_ = 0;
            }
            break;
        case E_NAME:
            // A '>' or '/' straight after the name marks the element as having no attribute list.
            if (is_letter(c) || is_digit(c) || c == '_') {
                append(c);
            } else if (c == ' ' || c == '\t') {
                store_name();
                state_ = E_PROPS;
            } else if (c == '>') {
                store_name();
                open_.back().has_keys = false;
                state_ = E_DATA;
            } else if (c == '/') {
                store_name();
                open_.back().has_keys = false;
                open_.back().self_closing = true;
                state_ = E_FINISH;
            } else {
                wrong(c, "E_NAME");
            }
            break;
        case E_PROPS:
            // Attribute names may start with a digit, unlike element names.
            if (c == ' ' || c == '\t') {
            } else if (is_letter(c) || is_digit(c)) {
                work_.clear();
                append(c);
                key_line_ = line_;
                key_column_ = column_ + 1;
                state_ = E_PROP_NAME;
            } else if (c == '>') {
                work_.clear();
                state_ = E_DATA;
            } else if (c == '/') {
                open_.back().self_closing = true;
                state_ = E_FINISH;
            } else {
                wrong(c, "E_PROP_NAME");
            }
            break;
        case E_PROP_NAME:
            if (is_letter(c) || is_digit(c) || c == '-' || c == '_') {
                append(c);
            } else if (c == '=') {
                // The attribute limit is checked at '=', before the value is read.
                if (open_.back().keys.size() >= XML_MAX_NODES) {
                    error("xml_parse: element %s has more than 1024 attributes", open_.back().name.c_str());
                    throw Failure();
                }
                key_name_ = work_;
                state_ = E_PROP_VALUE_1;
            } else {
                wrong(c, "E_PROP_NAME");
            }
            break;
        case E_PROP_VALUE_1:
            // Only a double quote opens a value; a single quote is an error.
            if (c != '"')
                wrong(c, "E_PROP_VALUE_1");
            value_line_ = line_;
            value_column_ = column_ + 1;
            work_.clear();
            state_ = E_PROP_VALUE;
            break;
        case E_PROP_VALUE:
            // A value runs to the next '"', newlines included, and no entity or escape is decoded.
            if (c == '"') {
                xml_key_t key;
                key.name = copy_text(key_name_);
                key.value = nullptr;
                key.line = key_line_;
                key.column = key_column_;
                // key.value starts null so the catch can free both strings whichever allocation
                // failed. A value containing a newline is remembered for wrong's hint, and any
                // other value clears it.
                try {
                    key.value = copy_text(work_);
                    open_.back().keys.push_back(key);
                    if (work_.find('\n') != std::string::npos)
                        long_value_ = key_name_;
                    else
                        long_value_.clear();
                } catch (...) {
                    free(key.name);
                    free(key.value);
                    throw;
                }
                work_.clear();
                state_ = E_PROPS;
            } else {
                append(c);
            }
            break;
        case E_DATA:
            if (c == '<') {
                tag_line_ = line_;
                tag_column_ = column_ + 1;
                // Only text read before the element's first '<' becomes its data. Empty text
                // leaves has_data false and data_len -1.
                if (!work_.empty()) {
                    open_.back().data = work_;
                    open_.back().has_data = true;
                }
                work_.clear();
                state_ = E_START;
            } else {
                append(c);
            }
            break;
        case E_FINISH:
            if (c != '>')
                wrong(c, "E_FINISH");
            close_element();
            state_ = VACUUM;
            break;
        case E_END_1:
            // The end tag's name is skipped without being compared, and its '>' closes whatever
            // element is innermost.
            if (is_letter(c) || is_digit(c) || c == '_') {
            } else if (c == '>') {
                close_element();
                state_ = VACUUM;
            } else {
                wrong(c, "E_END_1");
            }
            break;
        }
    }
};

/* Characters the reader takes in element names (first one a letter). */
bool readable_element_name(const char *s)
{
    // Mirrors E_START and E_NAME, so a name that passes parses back unchanged; null and empty
    // names fail.
    if (!s || !is_letter((unsigned char)*s))
        return false;
    for (++s; *s; ++s)
        if (!is_letter((unsigned char)*s) && !is_digit((unsigned char)*s) && *s != '_')
            return false;
    return true;
}

bool readable_key_name(const char *s)
{
    // Mirrors E_PROPS and E_PROP_NAME: a letter or digit first, then letters, digits, '_' or '-'.
    if (!s || !(is_letter((unsigned char)*s) || is_digit((unsigned char)*s)))
        return false;
    for (++s; *s; ++s)
        if (!is_letter((unsigned char)*s) && !is_digit((unsigned char)*s) && *s != '_' && *s != '-')
            return false;
    return true;
}

/* Whether the writer's output for this element reads back as the same tree;
   the writer escapes nothing, so anything that would end a value early is refused. */
bool writable(const xml_node_t *node, int depth)
{
    // Refuses an attribute value containing '"', since the parser would end the value there.
    // Nesting is also refused once depth passes XML_MAX_DEPTH.
    if (!node || !readable_element_name(node->name)) {
        error("xml_write_node_to_handle: element name %s can not be written", node && node->name ? node->name : "(null)");
        return false;
    }
    if (depth > XML_MAX_DEPTH) {
        error("xml_write_node_to_handle: elements nested deeper than %d", XML_MAX_DEPTH);
        return false;
    }
    for (int i = 0; node->keys && i < node->key_count; ++i) {
        const xml_key_t &k = node->keys[i];
        if (!readable_key_name(k.name) || !k.value || strchr(k.value, '"')) {
            error("xml_write_node_to_handle: attribute %s of %s can not be written", k.name ? k.name : "(null)",
                  node->name);
            return false;
        }
    }
    // '<' would start a tag, '&' is refused, and a NUL would cut the text short, since xml_parse
    // reads its input up to the first NUL.
    if (node->data_len > 0) {
        if (!node->data || memchr(node->data, '<', node->data_len) || memchr(node->data, '&', node->data_len) ||
            memchr(node->data, '\0', node->data_len)) {
            error("xml_write_node_to_handle: text of %s can not be written", node->name);
            return false;
        }
    }
    for (int i = 0; node->childs && i < node->child_count; ++i)
        if (!writable(&node->childs[i], depth + 1))
            return false;
    return true;
}

// Writes <name k="v">text children</name> followed by a newline, with an end tag even for
// self-closing nodes. The first stdio error stops the write.
bool write_node(FILE *f, const xml_node_t *node)
{
    if (fprintf(f, "<%s", node->name) < 0)
        return false;
    for (int i = 0; node->keys && i < node->key_count; ++i)
        if (fprintf(f, " %s=\"%s\"", node->keys[i].name, node->keys[i].value) < 0)
            return false;
    if (fputc('>', f) == EOF)
        return false;
    if (node->data_len > 0 && fwrite(node->data, 1, node->data_len, f) != (size_t)node->data_len)
        return false;
    for (int i = 0; node->childs && i < node->child_count; ++i)
        if (!write_node(f, &node->childs[i]))
            return false;
    return fprintf(f, "</%s>\n", node->name) >= 0;
}

bool writable_document(const xml_document_t *doc)
{
    for (int i = 0; doc->nodes && i < doc->count; ++i)
        if (!writable(&doc->nodes[i], 0))
            return false;
    return true;
}

// True when env_name_is_hidden accepts the element's name, or the value of an attribute called
// "name" in any letter case.
bool hidden_text(const xml_node_t *node)
{
    if (env_name_is_hidden(node->name))
        return true;
    for (int i = 0; node->keys && i < node->key_count; ++i)
        if (env_name_is_hidden(node->keys[i].value) && strcasecmp(node->keys[i].name, "name") == 0)
            return true;
    return false;
}

} // namespace

// Message of the last failed parse on this thread. run clears it at its start, but a call rejected
// before run leaves the old text in place.
const std::string &xml_parse_error()
{
    return g_parse_error;
}

// doc->nodes is replaced without freeing, so doc must not hold a tree. On failure -1 is returned
// and doc keeps the array and every element closed so far, which xml_free releases.
int xml_parse(const char *data, xml_document_t *doc)
{
    if (!data) {
        error("xml_parse: XML data is NULL");
        return -1;
    }
    if (!doc) {
        error("xml_parse: Document is NULL");
        return -1;
    }
    doc->count = 0;
    // The same 16 is passed to start; the array size and capacity_ must agree.
    const int initial = 16;
    doc->nodes = static_cast<xml_node_t *>(calloc(initial, sizeof(xml_node_t)));
    if (!doc->nodes) {
        error("xml_parse: malloc failed");
        return -1;
    }
    try {
        Parser parser(doc);
        parser.start(initial);
        return parser.run(data);
    } catch (const Failure &) {
        return -1;
    } catch (const std::bad_alloc &) {
        error("xml_parse: malloc failed");
        return -1;
    } catch (...) {
        error("xml_parse: failed");
        return -1;
    }
}

// Returns the first attribute whose name matches in any letter case. The pointer is the node's own
// string, valid until the node is freed, and it is null when no attribute matches.
char *xml_node_get_key(const xml_node_t *node, const char *name)
{
    if (!node) {
        error("xml_node_get_key: NODE is NULL");
        return nullptr;
    }
    if (!name) {
        error("xml_node_get_key: name of the key is NULL");
        return nullptr;
    }
    for (int i = 0; node->keys && i < node->key_count; ++i)
        if (node->keys[i].name && strcasecmp(node->keys[i].name, name) == 0)
            return node->keys[i].value;
    return nullptr;
}

long long xml_get_node_size(const xml_node_t *node)
{
    if (!node) {
        error("xml_get_node_size: NODE is NULL");
        return -1;
    }
    if (!node->name) {
        error("xml_get_node_size: name of the node is null");
        return -1;
    }
    // Counts the bytes write_node emits. "<name>" and "</name>\n" together are 2*len+6, and each
    // attribute adds both lengths plus 4 for the blank, '=' and two quotes. <a x="1">hi</a> plus a
    // newline gives 8+6+2 = 16.
    long long size = 2 * (long long)strlen(node->name) + 6;
    for (int i = 0; node->keys && i < node->key_count; ++i)
        size += (long long)strlen(node->keys[i].name ? node->keys[i].name : "") +
                (long long)strlen(node->keys[i].value ? node->keys[i].value : "") + 4;
    if (node->data_len >= 0)
        size += node->data_len;
    for (int i = 0; node->childs && i < node->child_count; ++i)
        size += xml_get_node_size(&node->childs[i]);
    return size;
}

long long xml_get_size(const xml_document_t *doc)
{
    if (!doc) {
        error("xml_get_size: xml document is null");
        return -1;
    }
    long long size = 0;
    for (int i = 0; doc->nodes && i < doc->count; ++i)
        size += xml_get_node_size(&doc->nodes[i]);
    return size;
}

// The whole subtree is checked before anything is written, so a refused tree writes nothing.
int xml_write_node_to_handle(FILE *file, const xml_node_t *node)
{
    if (!node) {
        error("xml_write_node_to_handle: NODE is NULL");
        return -1;
    }
    if (!file) {
        error("xml_write_to_handle: file handle is null");
        return -1;
    }
    if (!writable(node, 0))
        return -1;
    return write_node(file, node) ? 0 : -1;
}

// Checks all top-level trees first, then writes them in order and returns -1 at the first write
// error.
int xml_write_to_handle(FILE *file, const xml_document_t *doc)
{
    if (!file) {
        error("xml_write_to_handle: file handle is null");
        return -1;
    }
    if (!doc) {
        error("xml_write_to_handle: xml document is null");
        return -1;
    }
    if (!writable_document(doc))
        return -1;
    for (int i = 0; doc->nodes && i < doc->count; ++i)
        if (!write_node(file, &doc->nodes[i]))
            return -1;
    return 0;
}

int xml_write(const char *path, const xml_document_t *doc)
{
    if (!path) {
        error("xml_write: file name is null");
        return -1;
    }
    if (!doc) {
        error("xml_write: xml document is null");
        return -1;
    }
    /* checked before the file is truncated, so a refused tree leaves it as it was */
    if (!writable_document(doc))
        return -1;
    int fd = utils_file_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, UTILS_FOLDER_SHARED, nullptr);
    // When fdopen fails, the descriptor is closed here because no FILE owns it yet.
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && !f)
        close(fd);
    if (!f) {
        error("xml_write: can not create %s file", path);
        return -1;
    }
    int rc = xml_write_to_handle(f, doc);
    // fclose flushes buffered output, so a write error can first appear here.
    if (fclose(f) != 0)
        rc = -1;
    if (rc != 0)
        error("xml_write: writing %s failed: %s", path, strerror(errno));
    return rc;
}

namespace {
// Logs a node and its subtree, indenting each level by two more spaces. Attribute values are
// logged as env_loggable_value returns them, and text is replaced by RASK_HIDDEN when hidden_text
// holds. Children's results are ignored.
int dump_node(const xml_node_t *node, int indent)
{
    if (!node) {
        error("xml_node_dump: NODE is NULL");
        return -1;
    }
    if (indent < 0)
        indent = 0;
    std::string pad((size_t)indent, ' ');
    print_log("xml_node_dump: started");
    print_log("xml_node_dump: %sNODE: %s", pad.c_str(), node->name ? node->name : "(null)");
    for (int i = 0; node->keys && i < node->key_count; ++i) {
        const char *name = node->keys[i].name ? node->keys[i].name : "(null)";
        const char *value = node->keys[i].value;
        print_log("xml_node_dump: %sKEY: %s=%s", pad.c_str(), name,
                  env_loggable_value(name, value, value ? (int)strlen(value) : -1).c_str());
    }
    if (node->data_len >= 0 && node->data)
        print_log("xml_node_dump: %sDATA: %s", pad.c_str(), hidden_text(node) ? RASK_HIDDEN : node->data);
    for (int i = 0; node->childs && i < node->child_count; ++i)
        dump_node(&node->childs[i], indent + 2);
    print_log("xml_node_dump: finished");
    return 0;
}
} // namespace

// Catches anything dump_node's string building throws and reports -1.
int xml_node_dump(const xml_node_t *node, int indent)
{
    try {
        return dump_node(node, indent);
    } catch (...) {
        return -1;
    }
}

// Returns 0 for any non-null doc, whatever the node dumps return.
int xml_dump(const xml_document_t *doc)
{
    if (!doc) {
        error("xml_dump: Document is NULL");
        return -1;
    }
    print_log("xml_dump: started");
    print_log("xml_dump: number of the root nodes %d", doc->count);
    for (int i = 0; doc->nodes && i < doc->count; ++i)
        xml_node_dump(&doc->nodes[i], 0);
    print_log("xml_dump: finished");
    return 0;
}
