#ifndef RASK_TEST_HOSTILE_PATTERNS_H
#define RASK_TEST_HOSTILE_PATTERNS_H

#include <string>
#include <vector>

namespace testutil {

/* Patterns on which the C library's regex compiler takes seconds to minutes
   and gigabytes. Each is a valid extended expression that matches every
   text (it can match the empty text at the end), so every place that takes
   patterns from package data must give its match outcome at once. */
inline std::vector<std::string> slow_patterns()
{
    return {"a??" + std::string(13, '+'), "()" + std::string(30, '+'), "x*$y" + std::string(200, '*')};
}

/* Patterns the linear engine refuses, with the place's invalid-pattern
   outcome: a back-reference, and one whose program passes the memory budget. */
inline std::vector<std::string> refused_patterns()
{
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += "(a|b|c){1000}";
    return {"(a)\\1", big};
}

} // namespace testutil

#endif
