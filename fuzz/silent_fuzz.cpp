/* Answer files come from the user, and are read as the package's fields
   read them. An input is up to three documents separated by NUL bytes: the
   answer file, a module or page document of the package (its inputs keep
   properties: words, patterns, path checks, check boxes and radio buttons)
   and the settings of product.ini (CMD_OPTS_DEF, __SILENT_INSTALL_PARAMS,
   a pattern's property), which go into the store beside it. The answer
   file goes through the whole reader (silent_load, with the entry checks)
   and every key of it through silent_entry_refusal and
   silent_field_refusal: any bytes must end in 0, -1 or -2 without a crash;
   a file that is accepted leaves each of its names set, to a value both
   checks take again as it is (the canonical word is a word they take); a
   refused one names what is wrong in one line. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "env.h"
#include "fuzz_support.h"
#include "session.h"
#include "silent.h"
#include "store.h"

namespace {

/* The names an accepted text sets, as silent_parse takes them. */
std::vector<std::string> names_of(const std::string &text)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t from = line.find_first_not_of(" \t\r\n\v\f");
        if (from != std::string::npos && line[0] != '#') {
            size_t to = line.find_last_not_of(" \t\r\n\v\f");
            std::string trimmed = line.substr(from, to - from + 1);
            names.push_back(trimmed.substr(0, trimmed.find('=')));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    fuzzutil::no_children();
    const std::vector<std::string> docs = fuzzutil::documents(data, size, 3);
    const std::string text = docs[0];
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);

    /* the line reader alone: 0 or -1, and every name of an accepted text set */
    int r = silent_parse(s, text.c_str(), text.size());
    if (r != 0 && r != -1)
        abort();
    const bool whole = text.find('\0') == std::string::npos;
    if (r == 0 && whole)
        for (const std::string &name : names_of(text))
            if (!env_exists(s, name.c_str()))
                abort();
    env_free(&s->env);
    env_init(s);

    /* the whole reader, against a package whose fields keep the names */
    const std::string &box = fuzzutil::sandbox();
    fuzzutil::confine(s);
    if (docs.size() > 2)
        for (const std::string &line : names_of(docs[2] + "\n")) {
            const std::string settings = docs[2];
            size_t at = settings.find(line + "=");
            if (at != std::string::npos && !line.empty()) {
                size_t end = settings.find('\n', at);
                std::string value = settings.substr(at + line.size() + 1,
                                                    end == std::string::npos ? std::string::npos : end - at - line.size() - 1);
                env_set_string(s, line.c_str(), value.c_str());
            }
        }
    std::vector<std::pair<std::string, std::string>> entries = {
        {"page.xml", docs.size() > 1 ? docs[1] : std::string()},
        {"product.ini", docs.size() > 2 ? docs[2] : std::string()}};
    fuzzutil::make_store(s, &s->cab, box + "/store", entries);
    fuzzutil::write_file(box + "/answers.cfg", text);
    env_set_string(s, "silent", (box + "/answers.cfg").c_str());
    std::string why;
    r = silent_load(s, &why);
    if (r != 0 && r != -1 && r != -2)
        abort();
    if (r != 0 && why.empty())
        abort();
    if (r == -2 && (why.compare(0, 7, "Error: ") != 0 || why.find('\n') != std::string::npos))
        abort();
    if (r == 0 && whole) {
        for (const std::string &name : names_of(text)) {
            std::string value = env_string(s, name.c_str()), canonical;
            if (!env_exists(s, name.c_str()))
                abort();
            /* what the reader kept is what the checks take */
            if (!silent_entry_refusal(s, name, value, &canonical).empty() || canonical != value)
                abort();
            if (!silent_field_refusal(s, name, value, &canonical).empty() || canonical != value)
                abort();
        }
    }
    store_free(&s->cab);
    env_free(&s->env);
    free(s);
    return 0;
}
