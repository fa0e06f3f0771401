/* The ways another user gets a hand on a file that root is about to read,
   load or run: the file is theirs, others can write to it, or it is
   reached through a link of theirs. Each case changes a file made with the
   given mode and names the end of the line the refusal must give. */
#ifndef RASK_TEST_DISTRUST_CASES_H
#define RASK_TEST_DISTRUST_CASES_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace testutil {

struct DistrustCase {
    const char *what;
    std::function<void()> make;
    std::string says;
};

/* path: the file, made with mode; open_mode: a mode that lets others write
   (open_what says who); real: where the link case moves the file to. */
inline std::vector<DistrustCase> distrust_cases(const std::string &path, const std::string &real, mode_t mode,
                                                mode_t open_mode, const char *open_what)
{
    auto octal = [](mode_t m) {
        char text[8];
        snprintf(text, sizeof text, "%04o", (unsigned)m);
        return std::string(text);
    };
    return {
        {"another user's", [path] { ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)); },
         "it belongs to another user (owner nobody, mode " + octal(mode) + ")"},
        {open_what, [path, open_mode] { ASSERT_EQ(0, chmod(path.c_str(), open_mode)); },
         "other users can write to it (owner root, mode " + octal(open_mode) + ")"},
        {"another user's link",
         [path, real] {
             ASSERT_EQ(0, rename(path.c_str(), real.c_str()));
             ASSERT_EQ(0, symlink(real.c_str(), path.c_str()));
             ASSERT_EQ(0, lchown(path.c_str(), 65534, 65534));
         },
         "the link " + path + " on its way belongs to another user (owner nobody, mode 0777)"},
    };
}

} // namespace testutil

#endif
