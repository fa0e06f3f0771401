/* Every call of the program's own code that opens, loads, runs, resolves or
   removes a path either goes through the one check of what root may trust
   (utils_root_distrusts, utils_untrusted_by_root and the walks under them)
   or says on its line, or the line above, why it needs none:
   "trust: <reason>". A call added without either fails here, so new code
   cannot forget the rule. The sources are read where the build found them. */
#include <ctype.h>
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

/* Calls that create, replace or remove a file or folder by its name, not
   relative to a folder descriptor: as root, a link another user put on the
   way would lead them elsewhere, whatever a reason beside them says. Only
   the one function that makes files (utils_file_* in utils_folder.cpp,
   which opens the folder through the walk from "/") may; everything else
   reaches its files through it (or below a descriptor it returned, with
   the *at calls). */
const std::regex &by_name_pattern()
{
    static const std::regex pattern(
        "(^|[^\\w.>:])(::)?(rename|unlink|rmdir|remove|truncate|mkdir|symlink|link|creat|mkstemp|mkstemps|"
        "mkostemp|mkostemps|mkdtemp)\\s*\\(|"
        "(^|[^\\w.>:])(::)?(open|open64|fopen|freopen)\\s*\\([^;]*(O_CREAT|O_TRUNC|\"[wa]\\+?[a-z]*\")|"
        "\\bstd::ofstream\\s+\\w+|\\bQFile::(remove|rename|copy|link)\\s*\\(");
    return pattern;
}

/* The code of each line (comments and strings out) and the line itself,
   with the function it stands in: the name on the last line at the left
   margin that opened a body. */
std::vector<Site> by_name(const std::string &name, const std::string &text)
{
    std::vector<Site> out;
    std::istringstream in(text);
    std::string line;
    bool in_comment = false;
    std::string function;
    static const std::regex definition("^[A-Za-z].*[\\s*&](\\w+)\\s*\\(");
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!line.empty() && isalpha((unsigned char)line[0]) && line.find(';') == std::string::npos &&
            std::regex_search(line, m, definition))
            function = m[1];
        std::string code = code_of(line, &in_comment);
        static const char *const words[] = {"rename", "unlink", "rmdir", "remove", "truncate", "mkdir", "link",
                                            "creat", "mkstemp", "mkostemp", "mkdtemp", "open", "ofstream", "QFile"};
        if (std::none_of(std::begin(words), std::end(words),
                         [&](const char *w) { return code.find(w) != std::string::npos; }))
            continue;
        /* modes of fopen are string literals: looked for in the line itself */
        std::string probe = code.find("fopen") != std::string::npos ? line : code;
        if (!std::regex_search(probe, by_name_pattern()) || std::regex_search(code, declaration_pattern()))
            continue;
        if (name == "src/utils_folder.cpp" && function.compare(0, 11, "utils_file_") == 0)
            continue;
        size_t start = code.find_first_not_of(" \t");
        out.push_back({name + ":" + std::to_string(number) + " (" + function + ")",
                       start == std::string::npos ? "" : code.substr(start)});
    }
    return out;
}

/* Calls of the program's own functions that bear those names. */
const std::vector<std::pair<std::string, std::string>> &named_alike()
{
    static const std::vector<std::pair<std::string, std::string>> sites = {
        {"src/coex_remove.cpp",
         "if (remove(session, item, &why) != 0) {"},
        {"src/rpm_extract_payload.cpp",
         "step link(const newc_member &m, const std::string &name, const std::string &target)"},
        {"src/seq_walk.cpp",
         "seq_attr handle_attr(child, \"\"), condition(child, \"\"), remove(child, \"\"),"},
    };
    return sites;
}

TEST(TrustCalls, NothingOutsideTheOneFunctionMakesOrRemovesAFileByName)
{
    std::string report;
    for (const std::string &file : testutil::source_files()) {
        std::string name = file.substr(strlen(RASK_SOURCE_DIR) + 1);
        for (const Site &site : by_name(name, testutil::read_file(file))) {
            auto same = [&](const std::pair<std::string, std::string> &p) {
                return p.first == name && p.second == site.text;
            };
            if (!std::any_of(named_alike().begin(), named_alike().end(), same))
                report += site.where + ": " + site.text + "\n";
        }
    }
    EXPECT_EQ("", report) << "calls that create, replace or remove a file by name outside the one function that "
                             "makes files (utils_file_folder_open and the utils_file_* calls); a \"trust:\" reason "
                             "does not do for them:\n"
                          << report;
}

/* The scanner of those calls: what it takes for one, what passes. */
TEST(TrustCalls, TheByNameScannerFindsMakersAndRemovers)
{
    struct Case {
        const char *file, *text;
        size_t sites;
    } cases[] = {
        {"src/x.cpp", "    // trust: the run's own file\n    unlink(path.c_str());\n", 1},
        {"src/x.cpp", "    if (rename(temp.c_str(), target.c_str()) != 0)\n", 1},
        {"src/x.cpp", "    int fd = open(path, O_WRONLY | O_CREAT, 0600);\n", 1},
        {"src/x.cpp", "    int fd = ::open(path,\n", 0},
        {"src/x.cpp", "    FILE *f = fopen(name, \"w\");\n", 1},
        {"src/x.cpp", "    FILE *f = fopen(name, \"re\");\n", 0},
        {"src/x.cpp", "    int fd = mkstemp(&temp[0]);\n", 1},
        {"src/x.cpp", "    mkdir(dir.c_str(), 0700);\n", 1},
        {"src/x.cpp", "    unlinkat(dirfd, leaf.c_str(), 0);\n", 0},
        {"src/x.cpp", "    renameat(dirfd, a, dirfd, b);\n", 0},
        {"src/x.cpp", "    int fd = openat(dirfd, leaf, O_CREAT | O_EXCL | O_NOFOLLOW, 0600);\n", 0},
        {"src/x.cpp", "    std::ofstream out(path);\n", 1},
        {"src/x.cpp", "    error(\"cannot unlink(%s)\", path);\n", 0},
        {"src/utils_folder.cpp", "int utils_file_remove(const std::string &path)\n{\n    unlink(path.c_str());\n}\n", 0},
        {"src/utils_folder.cpp", "int other(const std::string &path)\n{\n    unlink(path.c_str());\n}\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.sites, by_name(c.file, c.text).size());
    }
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
