#ifndef RASK_SRC_PATTERN_H
#define RASK_SRC_PATTERN_H

/*
 * Patterns from package data (conditions, coexistence rules, package
 * queries, dialog fields, bundle queries). They are POSIX extended
 * expressions as the C library reads them without REG_NEWLINE: bracket
 * expressions with classes such as [[:digit:]], intervals, "^" and "$" at
 * the ends of the text, "." matching any byte; bytes, not characters. The
 * class escapes \d \D \w \W \s \S and the word boundaries \b \B are
 * taken too; any other escaped letter is refused, as it means something
 * else in each dialect.
 *
 * They run on an engine whose compile and match time grow linearly and whose
 * memory is bounded per pattern, so no pattern can hang a run or exhaust
 * memory. What that engine cannot take (back-references, the word-start and
 * word-end anchors, a program over the memory budget) is refused like an
 * invalid pattern, with the reason.
 */

#include <memory>
#include <string>

struct pattern_regex;

/* The memory one compiled pattern may use, program and matching state. */
const long long PATTERN_MEMORY_BUDGET = 4LL << 20;

/* Compiles pattern; null when it is not a valid expression or cannot be
   taken, with the reason in *why (when given). Never logs. */
std::shared_ptr<const pattern_regex> pattern_compile(const char *pattern, std::string *why);

/* The same through a process-wide cache of recently compiled patterns, for
   callers that meet the same pattern text again and again (conditions):
   each text is compiled once, refusals included. */
std::shared_ptr<const pattern_regex> pattern_compile_cached(const std::string &pattern, std::string *why);

/* True when the pattern matches somewhere in text (not anchored); a null
   text is the empty text. */
bool pattern_search(const pattern_regex &re, const char *text);

#endif
