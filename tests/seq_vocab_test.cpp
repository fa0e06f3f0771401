/* The table of the words the readers of the author's documents know
   (src/seq_vocab.cpp) and the readers themselves must not drift apart: the
   packaging mode refuses what the table lacks, so a word a reader asks for
   and the table lacks would refuse a right package, and a word of the
   table that no reader asks for would let a document pass whose word the
   run ignores. The readers' sources are read where the build found them,
   and each name they ask for (an attribute, an element compared by name)
   must be in the table for the kinds of document that file reads. */
#include <gtest/gtest.h>
#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "coex.h"
#include "seq_vocab.h"

namespace {

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/* The readers and the kinds of document each reads. */
const std::map<std::string, unsigned> &readers()
{
    static const std::map<std::string, unsigned> files = {
        {"src/seq_load.cpp", SEQ_VOCAB_CONSOLE_SEQUENCE | SEQ_VOCAB_CONSOLE_MODULE},
        {"src/seq_walk.cpp", SEQ_VOCAB_CONSOLE_MODULE | SEQ_VOCAB_LAYER},
        {"src/seq_dialog.cpp", SEQ_VOCAB_CONSOLE_MODULE},
        {"src/seq_debug.cpp", SEQ_VOCAB_CONSOLE_SEQUENCE | SEQ_VOCAB_CONSOLE_MODULE},
        {"src/seq_layer.cpp", SEQ_VOCAB_CONSOLE_SEQUENCE | SEQ_VOCAB_LAYER},
        {"src/string_table.cpp", SEQ_VOCAB_STRING_TABLE},
        {"gui/ZESequence.cpp", SEQ_VOCAB_GRAPHICAL_SEQUENCE},
        {"gui/ZEStep.cpp", SEQ_VOCAB_GRAPHICAL_MODULE | SEQ_VOCAB_LAYER},
        {"gui/ZELayer.cpp", SEQ_VOCAB_LAYER},
        {"gui/ZEDialog.cpp", SEQ_VOCAB_GRAPHICAL_MODULE},
        {"gui/ZEDialogLayout.cpp", SEQ_VOCAB_GRAPHICAL_MODULE},
        {"gui/ZEDialogButtons.cpp", SEQ_VOCAB_GRAPHICAL_MODULE},
        {"gui/ZEDialogInstallation.cpp", SEQ_VOCAB_GRAPHICAL_MODULE},
        {"gui/ZEControl.cpp", SEQ_VOCAB_GRAPHICAL_MODULE},
        {"gui/ZEAction.cpp", SEQ_VOCAB_GRAPHICAL_MODULE},
        {"gui/ZEActions.cpp", SEQ_VOCAB_GRAPHICAL_MODULE},
    };
    return files;
}

struct Read {
    std::string name;
    int line;
};

/* The exported words (TAG_*, ATTR_*) and their texts, from their table. */
std::map<std::string, std::string> exported_words()
{
    std::map<std::string, std::string> words;
    const std::string text = read_all(std::string(RASK_SOURCE_DIR) + "/src/seq_vocab.cpp");
    static const std::regex entry("\\{&((?:TAG|ATTR)_\\w+), \"(\\w+)\"\\}");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
        words[(*it)[1]] = (*it)[2];
    return words;
}

/* The names a source asks of a document, with their lines. */
std::vector<Read> reads(const std::string &text)
{
    static const std::vector<std::regex> patterns = {
        /* the core's readers (libxml and the project's own reader) */
        std::regex("seq_(?:is_element|attr_or|attr_text)\\([^,()]+,\\s*\"(\\w+)\""),
        std::regex("xml_node_get_key\\([^,()]+,\\s*\"(\\w+)\"\\)"),
        std::regex("strcmp\\(element,\\s*\"(\\w+)\"\\)"),
        /* the graphical program's (QDom) */
        std::regex("OVXMLgetKey\\([^,()]+,\\s*QStringLiteral\\(\"(\\w+)\"\\)"),
        std::regex("\\.attribute\\(QStringLiteral\\(\"(\\w+)\"\\)"),
        std::regex("\\b(?:attribute|onlyChild)\\(\\w+,\\s*\"(\\w+)\"\\)"),
        std::regex("(?:tagName\\(\\)|\\bname)\\s*[!=]=\\s*QLatin1String\\(\"(\\w+)\"\\)"),
        std::regex("(?:firstChildElement|nextSiblingElement)\\(QStringLiteral\\(\"(\\w+)\"\\)"),
        std::regex("\\battr\\(QStringLiteral\\(\"(\\w+)\"\\)"),
        std::regex("\\bcopy\\(\"(\\w+)\"\\)"),
        std::regex("\\b((?:TAG|ATTR)_[A-Z]\\w*)"),
    };
    /* a list of keys copied in one loop: for (const char *key : {"a", "b"}) */
    static const std::regex key_list("const char \\*key : \\{([^}]*)\\}"), quoted("\"(\\w+)\"");
    /* seq_attr a(node, "x"), b(node, "y"); over one line or more */
    static const std::regex declaration("\\bseq_attr\\s+\\w+\\("), declared("\\b\\w+\\(\\s*[\\w>.-]+,\\s*\"(\\w+)\"\\)(?=\\s*[,;]|\\s*$)");
    static const std::map<std::string, std::string> exported = exported_words();
    std::vector<Read> out;
    std::istringstream in(text);
    std::string line;
    bool declaring = false;
    for (int number = 1; std::getline(in, line); ++number) {
        declaring = declaring || std::regex_search(line, declaration);
        if (declaring)
            for (std::sregex_iterator it(line.begin(), line.end(), declared), end; it != end; ++it)
                out.push_back({(*it)[1], number});
        if (line.find(';') != std::string::npos)
            declaring = false;
        for (const std::regex &pattern : patterns)
            for (std::sregex_iterator it(line.begin(), line.end(), pattern), end; it != end; ++it) {
                std::string name = (*it)[1];
                auto word = exported.find(name);
                if (name.compare(0, 4, "TAG_") == 0 || name.compare(0, 5, "ATTR_") == 0) {
                    if (word == exported.end())
                        continue; /* another table's tag (an rpm header's) */
                    name = word->second;
                }
                out.push_back({name, number});
            }
        std::smatch keys;
        if (std::regex_search(line, keys, key_list)) {
            std::string list = keys[1];
            for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
                out.push_back({(*it)[1], number});
        }
    }
    return out;
}

std::vector<std::string> folder(const std::string &name)
{
    std::vector<std::string> files;
    if (DIR *d = opendir((std::string(RASK_SOURCE_DIR) + "/" + name).c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string leaf = e->d_name;
            if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".cpp") == 0)
                files.push_back(name + "/" + leaf);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool has(const std::vector<std::string> &words, const std::string &word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

TEST(SeqVocab, EveryNameAReaderAsksForIsInTheTableOfItsKinds)
{
    std::string report;
    size_t found = 0;
    for (const auto &reader : readers()) {
        const std::string text = read_all(std::string(RASK_SOURCE_DIR) + "/" + reader.first);
        ASSERT_FALSE(text.empty()) << "the sources are not at " << RASK_SOURCE_DIR << " (" << reader.first << ")";
        const std::vector<std::string> words = seq_vocab_words(reader.second);
        for (const Read &r : reads(text)) {
            ++found;
            if (!has(words, r.name))
                report += reader.first + ":" + std::to_string(r.line) + ": \"" + r.name + "\"\n";
        }
    }
    EXPECT_GT(found, 100u) << "the scanner finds too few reads: are the readers' forms still those it knows?";
    EXPECT_EQ("", report) << "names the readers ask for that the table of their documents' words "
                             "(src/seq_vocab.cpp) lacks: the packaging mode would refuse them";
}

/* A file of the wizard's readers that reads a document's names is in the
   list above, so that its names are checked. */
TEST(SeqVocab, EveryFileThatReadsTheDocumentsIsListed)
{
    std::vector<std::string> files = folder("gui");
    for (const std::string &file : folder("src"))
        if (file.compare(0, 8, "src/seq_") == 0)
            files.push_back(file);
    std::string report;
    for (const std::string &file : files) {
        if (readers().count(file) || file == "src/seq_vocab.cpp")
            continue;
        std::vector<Read> found = reads(read_all(std::string(RASK_SOURCE_DIR) + "/" + file));
        if (!found.empty())
            report += file + ":" + std::to_string(found[0].line) + ": reads \"" + found[0].name + "\"\n";
    }
    EXPECT_EQ("", report) << "files that read the wizard's documents and are not in the readers' list of this test";
}

/* The other way: a word of the table that no reader asks for is one the
   run passes over, which the table would let through. */
TEST(SeqVocab, EveryWordOfTheTableIsOneAReaderAsksFor)
{
    std::set<std::string> asked;
    for (const auto &reader : readers())
        for (const Read &r : reads(read_all(std::string(RASK_SOURCE_DIR) + "/" + reader.first)))
            asked.insert(r.name);
    /* elements read whatever their name: the top elements of sequences,
       modules and string tables, a page's custom buttons, a layer's
       declared properties */
    const std::set<std::string> read_by_place = {"sequence", "strings", "button", "property"};
    std::string report;
    for (const std::string &word : seq_vocab_words(~0u))
        if (!asked.count(word) && !read_by_place.count(word))
            report += " " + word;
    EXPECT_EQ("", report) << "words of the table that no reader asks for";
}

TEST(SeqVocab, TheScannerFindsEachFormOfRead)
{
    const std::string text = "seq_attr id(node, \"one\"), file(node, \"two\");\n"
                             "if (seq_is_element(c, \"three\"))\n"
                             "x = OVXMLgetKey(child, QStringLiteral(\"four\"));\n"
                             "if (child.tagName() != QLatin1String(\"five\"))\n"
                             "y = attribute(validation, \"six\");\n"
                             "for (const char *key : {\"seven\", \"eight\"})\n"
                             "z = ATTR_Sequence;\n"
                             "print_log(\"a text\", name);\n";
    std::vector<std::string> names;
    for (const Read &r : reads(text))
        names.push_back(std::to_string(r.line) + ":" + r.name);
    EXPECT_EQ((std::vector<std::string>{"1:one", "1:two", "2:three", "3:four", "4:five", "5:six", "6:seven", "6:eight",
                                        "7:sequence"}),
              names);
}

/* The check itself: a fault's place and words, and what is never one. */
TEST(SeqVocab, TheCheckNamesThePlaceAndWhatIsAllowed)
{
    const std::string page = "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE module>\n"
                             "<!-- a page -->\n"
                             "<module xmlns:x=\"urn:x\">\n"
                             "  <interface><dialog id=\"d\" x:note=\"n\" xml:lang=\"en\">\n"
                             "    <layout><column>\n"
                             "      <label text=\"&amp;a\"\n"
                             "             wrp=\"1\"/><?pi data?>\n"
                             "      <![CDATA[ <label txt=\"no\"/> ]]>\n"
                             "      <lable text=\"b\"/>\n"
                             "    </column></layout>\n"
                             "  </dialog></interface>\n"
                             "</module>\n";
    std::vector<std::string> faults = seq_vocab_check(SEQ_VOCAB_GRAPHICAL_MODULE, page);
    ASSERT_EQ(2u, faults.size());
    EXPECT_EQ("line 8, column 14: <label> takes no attribute \"wrp\"; it takes bold, condition, enabled, image, "
              "italic, readonly, rich, small, text, tooltip, wrap",
              faults[0]);
    EXPECT_EQ(0u, faults[1].find("line 10, column 7: the element <lable> is not one <column> holds here; it holds "
                                 "browse, checkbox, column, edit, label,"))
        << faults[1];
    /* the same page as the console reads it: none of its layout */
    EXPECT_EQ(1u, seq_vocab_check(SEQ_VOCAB_CONSOLE_MODULE, page).size());
    /* an interface for the other program is read with that program's words */
    EXPECT_TRUE(seq_vocab_check(SEQ_VOCAB_CONSOLE_MODULE,
                                "<module><interface view=\"gui\"><dialog id=\"d\" commit=\"Go\"/></interface>"
                                "<interface view=\"cli\"><dialog id=\"d\" clear_screen=\"1\"/></interface></module>")
                    .empty());
    EXPECT_TRUE(seq_vocab_check(SEQ_VOCAB_CONSOLE_MODULE, "<module><interface").empty()) << "not well formed: told elsewhere";
    /* the string tables' reader takes an attribute in any letter case, the steps' readers only as written */
    EXPECT_TRUE(seq_vocab_check(SEQ_VOCAB_STRING_TABLE, "<s><string NAME=\"A\">a</string></s>").empty());
    /* text beside the <string> elements is a text no reader takes, each
       line named at its place; text elsewhere reads as nothing and is none */
    const std::vector<std::string> stray = seq_vocab_check(
        SEQ_VOCAB_STRING_TABLE, "<strings>\n  <string name=\"A\">a</string>\n  B=b\n\n\tnot a text &amp; more\n"
                                "  <include file=\"f\">C=c</include></strings>");
    ASSERT_EQ(2u, stray.size());
    EXPECT_EQ("line 3, column 3: the text \"B=b\" stands in <strings>, where the run reads no text: write it "
              "<string name=\"B\">b</string>",
              stray[0]);
    EXPECT_EQ("line 5, column 2: the text \"not a text &amp; more\" stands in <strings>, where the run reads no text: a "
              "text is <string name=\"NAME\">text</string>",
              stray[1]);
    EXPECT_TRUE(seq_vocab_check(SEQ_VOCAB_CONSOLE_MODULE, "<module>\n  notes\n<behavior/></module>").empty());
    EXPECT_EQ(1u, seq_vocab_check(SEQ_VOCAB_CONSOLE_MODULE, "<module><behavior ID=\"a\"/></module>").size());
    EXPECT_TRUE(seq_vocab_graphical_sequence("gui_sequence.xml"));
    EXPECT_TRUE(seq_vocab_graphical_sequence("root_nonroot.xml"));
    EXPECT_FALSE(seq_vocab_graphical_sequence("suite.xml"));
    /* the ids a layer's behaviour names its wizards by */
    EXPECT_EQ("gui_light", seq_vocab_sequence_id("gui_light_sequence.xml"));
    EXPECT_EQ("gui_lantern.xml", seq_vocab_sequence_id("gui_lantern.xml"));
    EXPECT_TRUE(seq_vocab_behaviour_runs_in("gui_lantern.xml;cli_inst", "gui_lantern.xml"));
    EXPECT_FALSE(seq_vocab_behaviour_runs_in("gui_lantern", "gui_lantern.xml"));
    EXPECT_TRUE(seq_vocab_behaviour_runs_in("gui;silent_uninst", ""));
    EXPECT_FALSE(seq_vocab_behaviour_runs_in("gui", ""));
}

/* The rules for conflicting software are read by their own walk
   (src/coex_rules.cpp), which passes an unknown word over with a log line
   only; the packaging mode and the start-up hold coex.xml to the check's
   words (coex_check_text). Each name or keyword the walk compares must be
   one the check knows, and each word of the check one the walk compares. */
TEST(SeqVocab, TheCoexRulesCheckKnowsEveryWordTheWalkReads)
{
    const std::string text = read_all(std::string(RASK_SOURCE_DIR) + "/src/coex_rules.cpp");
    ASSERT_FALSE(text.empty());
    static const std::vector<std::regex> patterns = {
        std::regex("strcmp\\((?:k\\.)?name, \"(\\w+)\"\\)"),
        std::regex("\\bv == \"(\\w+)\""),
        std::regex("yes_attribute\\(node, \"\\w+\", \"(\\w+)\""),
        std::regex("keyword_attribute\\(node, \"\\w+\", \"(\\w+)\", \"(\\w+) \\w+\", \"(\\w+) \\w+\""),
    };
    std::set<std::string> asked;
    for (const std::regex &pattern : patterns)
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            for (size_t g = 1; g < it->size(); ++g) {
                const std::string word = (*it)[g];
                /* a product bundle's entry (PRODUCT_NAME) is no word of the rules */
                if (std::any_of(word.begin(), word.end(), ::islower))
                    asked.insert(word);
            }
    /* the service names the walk skips on purpose, listed in one array */
    std::smatch services;
    ASSERT_TRUE(std::regex_search(text, services, std::regex("kServiceNames\\[\\] = \\{([^}]*)\\}")));
    const std::string list = services[1];
    static const std::regex quoted("\"(\\w+)\"");
    for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
        asked.insert((*it)[1]);
    EXPECT_GT(asked.size(), 30u) << "the scanner finds too few reads: are the walk's forms still those it knows?";
    const std::vector<std::string> known = coex_vocab_words();
    std::string unknown, unread;
    for (const std::string &word : asked)
        if (!has(known, word))
            unknown += " " + word;
    for (const std::string &word : known)
        if (!asked.count(word))
            unread += " " + word;
    EXPECT_EQ("", unknown) << "words the walk reads that the check (kCoexWords) does not know";
    EXPECT_EQ("", unread) << "words of the check that the walk never reads";
}

/* Each file the run reads from the package under a fixed name is a kind
   the packaging mode reads too (src/bom_patterns.cpp), so that its
   mistakes are met where the package is built; the help text is free
   text, shown as written. */
TEST(SeqVocab, EveryFileTheRunReadsByNameIsOneThePackagingCheckReads)
{
    static const std::regex fixed("\"_internal_\",\\s*\"([\\w.]+)\"");
    auto names = [](const std::string &text) {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), fixed), end; it != end; ++it)
            found.insert((*it)[1]);
        return found;
    };
    const std::set<std::string> checked = names(read_all(std::string(RASK_SOURCE_DIR) + "/src/bom_patterns.cpp"));
    const std::set<std::string> free_text = {"help.msg"};
    std::vector<std::string> files = folder("gui");
    for (const std::string &file : folder("src"))
        files.push_back(file);
    std::string report;
    size_t found = 0;
    for (const std::string &file : files) {
        if (file == "src/bom_patterns.cpp")
            continue;
        for (const std::string &name : names(read_all(std::string(RASK_SOURCE_DIR) + "/" + file))) {
            ++found;
            if (!checked.count(name) && !free_text.count(name))
                report += file + ": " + name + "\n";
        }
    }
    EXPECT_GT(found, 4u);
    EXPECT_EQ("", report) << "files the run reads from the package that the packaging mode does not check";
}
