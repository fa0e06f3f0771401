/* Every call of the program's own code that opens, loads, runs, resolves or
   removes a path either goes through the one check of what root may trust
   (utils_root_distrusts, utils_untrusted_by_root and the walks under them)
   or says on its line, or the line above, why it needs none:
   "trust: <reason>". A call added without either fails here, so new code
   cannot forget the rule. The sources are read where the build found them. */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

struct Site {
    std::string where; /* file:line */
    std::string text;
};

/* The file calls that reach a path. */
const std::regex &call_pattern()
{
    static const std::regex pattern(
        "(^|[^\\w.>:])(::)?(open|open64|openat|openat2|fopen|freopen|fdopendir|opendir|realpath|"
        "canonicalize_file_name|readlink|readlinkat|dlopen|execv|execve|execvp|execvpe|execl|execlp|execle|"
        "fexecve|posix_spawnp?|rename|renameat|renameat2|unlink|unlinkat|rmdir|remove|truncate)\\s*\\(|"
        "\\b(std::)?[io]?fstream\\s+\\w+\\s*[({]|\\bQFile\\s+\\w+\\s*\\(|\\bQFile::(remove|rename|copy|link)\\s*\\(|"
        "\\bQDir\\s+\\w+\\s*\\(|\\bQLibrary\\b|\\bQPluginLoader\\b");
    return pattern;
}

/* A declaration or definition of a function or method of one of those
   names ("bool open(const std::string &path)"), not a call. */
const std::regex &declaration_pattern()
{
    static const std::regex pattern("^\\s*(static\\s+|virtual\\s+)*(bool|int|void|ssize_t|DIR\\s*\\*|FILE\\s*\\*)\\s+"
                                    "(open|remove|rename|unlink)\\s*\\(");
    return pattern;
}

bool has_reason(const std::string &line)
{
    size_t at = line.find("trust: ");
    return at != std::string::npos && line.find_first_not_of(" */", at + 7) != std::string::npos &&
           line.size() - at > 12;
}

/* The code of a line: comments and string literals taken out (a message
   that says "open(" is no call); in_comment carries a block comment over. */
std::string code_of(const std::string &line, bool *in_comment)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (*in_comment) {
            if (line.compare(i, 2, "*/") == 0) {
                *in_comment = false;
                ++i;
            }
            continue;
        }
        if (line.compare(i, 2, "//") == 0)
            break;
        if (line.compare(i, 2, "/*") == 0) {
            *in_comment = true;
            ++i;
            continue;
        }
        if (line[i] == '"' || (line[i] == '\'' && i + 2 < line.size())) {
            char quote = line[i];
            for (++i; i < line.size() && line[i] != quote; ++i)
                if (line[i] == '\\')
                    ++i;
            out += quote == '"' ? "\"\"" : "' '";
            continue;
        }
        out += line[i];
    }
    return out;
}

/* The sites in one source text that carry no reason. */
std::vector<Site> unreasoned(const std::string &name, const std::string &text)
{
    std::vector<Site> out;
    std::istringstream in(text);
    std::string line, previous;
    bool in_comment = false;
    for (int number = 1; std::getline(in, line); ++number, previous = line) {
        std::string code = code_of(line, &in_comment);
        /* the patterns only where one of their names stands at all */
        static const char *const words[] = {"open", "exec", "link", "rename", "rmdir", "remove", "realpath",
                                            "canonicalize", "stream", "QFile", "QDir", "QLibrary",
                                            "QPluginLoader", "truncate", "spawn"};
        if (std::none_of(std::begin(words), std::end(words),
                         [&](const char *w) { return code.find(w) != std::string::npos; }))
            continue;
        if (!std::regex_search(code, call_pattern()) || std::regex_search(code, declaration_pattern()))
            continue;
        if (has_reason(line) || has_reason(previous))
            continue;
        out.push_back({name + ":" + std::to_string(number), line});
    }
    return out;
}

TEST(TrustCalls, EveryCallThatReachesAPathIsCheckedOrSaysWhyNot)
{
    std::vector<std::string> files = testutil::source_files();
    ASSERT_GT(files.size(), 50u) << "the sources are not at " << RASK_SOURCE_DIR;
    std::string report;
    size_t found = 0;
    for (const std::string &file : files) {
        for (const Site &site : unreasoned(file.substr(strlen(RASK_SOURCE_DIR) + 1), testutil::read_file(file))) {
            ++found;
            report += site.where + ": " + site.text + "\n";
        }
    }
    EXPECT_EQ(0u, found) << "calls that reach a path without the check of what root may trust and without a "
                            "\"trust: <reason>\" comment on their line or the line above:\n"
                         << report;
}

/* The scanner itself: what it takes for a call, what passes. */
TEST(TrustCalls, TheScannerFindsRawCallsAndTakesReasons)
{
    struct Case {
        const char *text;
        size_t sites;
    } cases[] = {
        {"    int fd = open(path, O_RDONLY);\n", 1},
        {"    int fd = ::open(path, O_RDONLY);\n", 1},
        {"    FILE *f = fopen(name.c_str(), \"r\");\n", 1},
        {"    void *h = dlopen(lib, RTLD_NOW);\n", 1},
        {"    execve(file, argv, envp);\n", 1},
        {"    if (unlinkat(fd, leaf, 0) != 0)\n", 1},
        {"    std::ifstream in(path);\n", 1},
        {"    QFile file(path);\n", 1},
        {"    // trust: the run's own temporary folder\n    int fd = open(path, O_RDONLY);\n", 0},
        {"    int fd = open(path, O_RDONLY); /* trust: /dev/null */\n", 0},
        {"    /* trust: */\n    int fd = open(path, O_RDONLY);\n", 1},
        {"    writer.open(dir, name);\n", 0},
        {"    error(\"can't open(%s)\", path);\n", 0},
        {"    /* a comment that says open(path) */\n", 0},
        {"bool open(const std::string &path)\n", 0},
        {"    int fd = reopen(path);\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.sites, unreasoned("x.cpp", c.text).size());
    }
}

} // namespace
