/* Writes the dictionary of the sequence-vocabulary target (seq_vocab_fuzz):
   the XML markup of a base dictionary, then every word of the vocabulary
   table in the forms a document holds it: an element's start and end tags,
   an attribute with its opening quote, and the values the check compares.
   Made by the build from the table itself, so that the two never drift.

       seq_vocab_dict OUT BASE */
#include <stdio.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "seq_vocab.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s OUT BASE\n", argv[0]);
        return 2;
    }
    std::ifstream base(argv[2]);
    if (!base) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 1;
    }
    std::ostringstream out;
    out << base.rdbuf();
    out << "# The words of the vocabulary table (src/seq_vocab.cpp), made by the build.\n";
    const unsigned every = SEQ_VOCAB_CONSOLE_SEQUENCE | SEQ_VOCAB_CONSOLE_MODULE | SEQ_VOCAB_GRAPHICAL_SEQUENCE |
                           SEQ_VOCAB_GRAPHICAL_MODULE | SEQ_VOCAB_LAYER | SEQ_VOCAB_STRING_TABLE;
    std::set<std::string> entries;
    auto add = [&](const std::string &entry) {
        if (entries.insert(entry).second)
            out << '"' << entry << "\"\n";
    };
    for (const std::string &word : seq_vocab_words(every)) {
        std::vector<std::string> attributes;
        if (seq_vocab_attributes(every, word, &attributes)) {
            add("<" + word);
            add("</" + word + ">");
            add("<" + word + "/>");
        }
        for (const std::string &a : attributes)
            add(" " + a + "=\\x22");
    }
    /* the values the check reads: an interface's program */
    for (const char *value : {"gui", "cli"})
        add(std::string("view=\\x22") + value + "\\x22");
    std::ofstream file(argv[1]);
    file << out.str();
    file.close();
    if (!file) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
