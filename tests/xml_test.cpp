/*
 * Tests the XML reader and writer from xml.h: xml_parse builds an xml_document_t of xml_node_t
 * trees, and the writer, size and dump functions walk those trees back out. The Xml fixture sends
 * the log to a file in its temp folder so cases can look for messages, and frees the document
 * before every parse and at teardown. describe flattens a document into one line so a whole parse
 * result can be compared as a string.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "log.h"
#include "testutil.h"
#include "xml.h"

namespace {

/* name[k=v;...]'text'{children} ; "/" for a self-closing element */
std::string describe(const xml_node_t &n)
{
    std::string s = n.name ? n.name : "?";
    if (n.key_count >= 0) {
        s += "[";
        for (int i = 0; i < n.key_count; ++i)
            s += std::string(i ? ";" : "") + n.keys[i].name + "=" + n.keys[i].value;
        s += "]";
    }
    if (n.data_len >= 0)
        s += "'" + std::string(n.data, n.data_len) + "'";
    if (n.child_count < 0)
        return s + "/";
    s += "{";
    for (int i = 0; i < n.child_count; ++i)
        s += (i ? "," : "") + describe(n.childs[i]);
    return s + "}";
}

std::string describe(const xml_document_t &d)
{
    std::string s;
    for (int i = 0; i < d.count; ++i)
        s += (i ? "," : "") + describe(d.nodes[i]);
    return s;
}

struct Xml : ::testing::Test {
    testutil::TempDir dir;
    std::string log_path = dir.file("xml.log");
    xml_document_t doc{};
    void SetUp() override { ASSERT_EQ(0, log_init(log_path.c_str())); }
    void TearDown() override
    {
        xml_free(&doc);
        log_disable();
    }
    std::string log() { return testutil::read_file(log_path); }
    int parse(const std::string &text)
    {
        // The earlier document is freed first so one doc can be reused across a table of cases.
        xml_free(&doc);
        return xml_parse(text.c_str(), &doc);
    }
    std::string written()
    {
        char *buf = nullptr;
        size_t len = 0;
        // open_memstream gathers the output in memory, and fclose sets buf and len before they are
        // read; a nonzero return shows as "<refused>" to tell refusal from empty output.
        FILE *f = open_memstream(&buf, &len);
        int rc = xml_write_to_handle(f, &doc);
        fclose(f);
        std::string out(buf, len);
        free(buf);
        return rc == 0 ? out : "<refused>";
    }
};

TEST_F(Xml, ReadingTable)
{
    // Each case gives the input, the return code, the tree left in doc and a text expected in the
    // log. Attributes need double quotes and no blank before '=', entities stay as written, text
    // before the first element is skipped, and after an error the elements completed before it
    // remain in doc.
    const struct {
        const char *text;
        int rc;
        const char *tree;
        const char *logged;
    } cases[] = {
        {"", 0, "", nullptr},
        {"<a x=\"1\" y=\"a b\">hello</a>", 0, "a[x=1;y=a b]'hello'{}", nullptr},
        {"<a>\n  <b/></a>", 0, "a'\n  '{b/}", nullptr},
        {"<a><b>1</b>2</a>", 0, "a{b'1'{}}", "xml_parse: garbage character 2 in state VACUUM"},
        {"</a>", -1, "", "xml_parse: First element declaration was missed"},
        {"<a></b>", 0, "a{}", nullptr},
        {"<a x =\"1\"/>", -1, "", "Wrong character   in state E_PROP_NAME"},
        {"<a x= \"1\"/>", -1, "", nullptr},
        {"<a x='1'/>", -1, "", "Wrong character ' in state E_PROP_VALUE_1"},
        {"<a x=\"1\"\ny=\"2\"/>", -1, "", "Wrong character \\n in state E_PROP_NAME"},
        {"<a><b/>", 0, "", nullptr},
        {"<a>", -1, "", "xml_parse: unexpected end of xml data"},
        {"<a>text", -1, "", "xml_parse: unexpected end of xml data"},
        {"<!-- x --->y --><a/>", 0, "a/", nullptr},
        {"<!-- x --->", -1, "", nullptr},
        {"<?xml version=\"1.0\"?>\n<a k=\"v\"/>", 0, "a[k=v]/", nullptr},
        {"<?xmx?><a/>", -1, "", "xml_parse: incorrect xml version tag"},
        {"<!DOCTYPE a><a/>", -1, "", "Wrong character D in state C_START"},
        {"<a/><b/>\n<c></c>", 0, "a/,b/,c{}", nullptr},
        {"<a >x</a>", 0, "a[]'x'{}", nullptr},
        {"<a>t<!-- c --></a>", 0, "a't'{}", nullptr},
        {"<a>&lt;b&gt;</a>", 0, "a'&lt;b&gt;'{}", nullptr},
        {"x<a/>", 0, "a/", nullptr},
        {"<1a/>", -1, "", "Wrong character 1 in state E_START"},
        {"<a-b/>", -1, "", "Wrong character - in state E_NAME"},
        {"<a k=\"x>\ny\"/>", 0, "a[k=x>\ny]/", nullptr},
        {"<a/ >", -1, "", "Wrong character   in state E_FINISH"},
        {"<a></a b>", -1, "", "Wrong character   in state E_END_1"},
        {"<r><a/></r><b><c", -1, "r{a/}", nullptr}, /* completed elements stay */
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.rc, parse(c.text)) << c.text;
        EXPECT_EQ(c.tree, describe(doc)) << c.text;
        if (c.logged) {
            EXPECT_NE(std::string::npos, log().find(c.logged)) << c.text;
        }
    }
    // A null text or a null document gives -1.
    EXPECT_EQ(-1, xml_parse(nullptr, &doc));
    EXPECT_EQ(-1, xml_parse("<a/>", nullptr));
}

TEST_F(Xml, LimitsAreRefused)
{
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    auto attrs = [](int n) {
        std::string out = "<a";
        for (int i = 0; i < n; ++i)
            out += " k" + std::to_string(i) + "=\"v\"";
        return out + "/>";
    };
    const struct {
        std::string text;
        int rc;
    } cases[] = {
        {repeat("<a/>", 1024), 0},
        {repeat("<a/>", 1025), -1},
        {"<r>" + repeat("<a/>", 1024) + "</r>", 0},
        {"<r>" + repeat("<a/>", 1025) + "</r>", -1},
        {attrs(1024), 0},
        {attrs(1025), -1},
        {repeat("<a>", 1025) + repeat("</a>", 1025), 0},
        {repeat("<a>", 1026) + repeat("</a>", 1026), -1},
        {"<a>" + std::string(511999, 'x') + "</a>", 0},
        {"<a>" + std::string(512000, 'x') + "</a>", -1},
        {"<a k=\"" + std::string(512000, 'x') + "\"/>", -1},
        {"<a" + std::string(512000, 'x') + "/>", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, parse(c.text)) << c.text.substr(0, 40) << " length " << c.text.size();
}

TEST_F(Xml, AttributeLookup)
{
    ASSERT_EQ(0, parse("<a Name=\"first\" name=\"second\" Other=\"o\"/>"));
    // Names are compared without regard to case and the first match wins, so "NAME" finds "first"
    // ahead of "second"; a null node or name, or a node with no attributes, gives null.
    EXPECT_STREQ("first", xml_node_get_key(&doc.nodes[0], "NAME"));
    EXPECT_STREQ("o", xml_node_get_key(&doc.nodes[0], "other"));
    EXPECT_EQ(nullptr, xml_node_get_key(&doc.nodes[0], "missing"));
    EXPECT_EQ(nullptr, xml_node_get_key(&doc.nodes[0], nullptr));
    EXPECT_EQ(nullptr, xml_node_get_key(nullptr, "a"));
    ASSERT_EQ(0, parse("<a/>"));
    EXPECT_EQ(nullptr, xml_node_get_key(&doc.nodes[0], "a"));
}

TEST_F(Xml, WriterAndSize)
{
    ASSERT_EQ(0, parse("<a k=\"v\">t<b/></a>"));
    // A self-closing element is written as an empty pair, and a newline follows each closing tag.
    EXPECT_EQ("<a k=\"v\">t<b></b>\n</a>\n", written());
    // The written text is 23 bytes, and the node size of a less that of b is 15, so b's own size
    // is 8, the length of "<b></b>\n".
    EXPECT_EQ(23, xml_get_size(&doc));
    EXPECT_EQ(15, xml_get_node_size(&doc.nodes[0]) - xml_get_node_size(&doc.nodes[0].childs[0]));

    const char *text = "<db v=\"1\" w=\"x > y\">\n  <p n=\"a\">1 > 0</p><q/><r>\n</r></db><z></z>";
    ASSERT_EQ(0, parse(text));
    std::string first = describe(doc);
    std::string out = written();
    // The size function agrees with the writer on a larger document, and parsing the written text
    // again gives the same tree apart from q.
    EXPECT_EQ((long long)out.size(), xml_get_size(&doc));
    ASSERT_EQ(0, parse(out));
    std::string again = describe(doc);
    /* the only change a round trip makes: self-closing elements come back empty */
    EXPECT_EQ("db[v=1;w=x > y]'\n  '{p[n=a]'1 > 0'{},q{},r'\n'{}},z{}", again);
    EXPECT_EQ("db[v=1;w=x > y]'\n  '{p[n=a]'1 > 0'{},q/,r'\n'{}},z{}", first);

    std::string path = dir.file("out.xml");
    // xml_write puts the same bytes in a file; a path in a missing folder gives -1 and a log line.
    ASSERT_EQ(0, xml_write(path.c_str(), &doc));
    EXPECT_EQ(out, testutil::read_file(path));
    EXPECT_EQ(-1, xml_write(dir.file("missing/out.xml").c_str(), &doc));
    EXPECT_NE(std::string::npos, log().find("xml_write: can not create"));
    EXPECT_EQ(-1, xml_write(nullptr, &doc));
    EXPECT_EQ(-1, xml_write(path.c_str(), nullptr));
    EXPECT_EQ(-1, xml_get_size(nullptr));
    EXPECT_EQ(-1, xml_get_node_size(nullptr));
    EXPECT_EQ(-1, xml_write_to_handle(nullptr, &doc));
    EXPECT_EQ(-1, xml_write_node_to_handle(stdout, nullptr));
}

TEST_F(Xml, WriterRefusesWhatItCannotWriteBack)
{
    std::string path = dir.file("keep.xml");
    testutil::write_file(path, "earlier");
    const struct {
        const char *what;
        void (*spoil)(xml_node_t &);
    } cases[] = {
        {"quote in attribute", [](xml_node_t &n) { n.keys[0].value[0] = '"'; }},
        {"'<' in text", [](xml_node_t &n) { n.data[0] = '<'; }},
        {"'&' in text", [](xml_node_t &n) { n.data[0] = '&'; }},
        {"blank in element name", [](xml_node_t &n) { n.childs[0].name[0] = ' '; }},
        {"'=' in attribute name", [](xml_node_t &n) { n.keys[0].name[0] = '='; }},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, parse("<a k=\"v\">t<b/></a>"));
        c.spoil(doc.nodes[0]);
        EXPECT_EQ("<refused>", written()) << c.what;
        EXPECT_EQ(-1, xml_write(path.c_str(), &doc)) << c.what;
        EXPECT_EQ("earlier", testutil::read_file(path)) << c.what;
    }
}

TEST_F(Xml, DumpMasksHiddenValues)
{
    // The dump must leave out the values of attributes whose names end in "__HIDE__" and the text
    // of string elements whose name value ends in it, while other attributes and text are logged.
    ASSERT_EQ(0, parse("<t><p KEY__HIDE__=\"k-secret\" plain=\"shown\"/><string name=\"PW__HIDE__\">s-secret</string>"
                       "<string name=\"X\">visible</string></t>"));
    EXPECT_EQ(0, xml_dump(&doc));
    std::string text = log();
    EXPECT_EQ(std::string::npos, text.find("k-secret"));
    EXPECT_EQ(std::string::npos, text.find("s-secret"));
    EXPECT_NE(std::string::npos, text.find("xml_node_dump:   KEY: plain=shown"));
    EXPECT_NE(std::string::npos, text.find("xml_node_dump:   DATA: visible"));
    EXPECT_NE(std::string::npos, text.find("xml_dump: number of the root nodes 1"));
    EXPECT_EQ(-1, xml_dump(nullptr));
    EXPECT_EQ(-1, xml_node_dump(nullptr, 0));
}

} // namespace
