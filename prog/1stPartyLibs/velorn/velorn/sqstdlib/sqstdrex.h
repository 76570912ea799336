// The regular-expression engine behind the script class "regexp": a compiler
// from pattern text to a node array and a backtracking matcher over bytes.
//
// Built to survive hostile patterns and subjects: the compiler limits the
// pattern's size and nesting, and every match runs under a step budget with
// bounded explicit stacks, so a pathological case ends with the aborted flag
// set instead of a hang or a native stack overflow. The native recursion of
// a match is bounded by the pattern's structure, never by the subject.
//
// A compiled pattern keeps per-call state (stacks, budget, captures): it
// belongs to one thread at a time. All memory comes from the allocation
// context given to the compiler.
#pragma once

#include <velorn.h>

struct SQRegexp;

struct SQRexMatch
{
  const SQChar *begin; // null when the group took no part in the match
  SQInteger len;
};

// Compiles the pattern up to its first zero byte. Returns null with *error
// set to a static message when the pattern does not compile; nothing
// allocated is left behind then.
SQRegexp *sqstd_rex_compile(SQAllocContext ctx, const SQChar *pattern, const SQChar **error);
void sqstd_rex_free(SQRegexp *exp);

// True when the whole text, up to its first zero byte, matches.
SQBool sqstd_rex_match(SQRegexp *exp, const SQChar *text);
// Searches the range [from, to) for the first start position (to itself,
// the empty tail, included) where the pattern matches; on success *begin
// and *end (exclusive) give the match. Zero bytes in the range are bytes
// like any other. Both outputs may be null.
SQBool sqstd_rex_search(SQRegexp *exp, const SQChar *from, const SQChar *to, const SQChar **begin,
  const SQChar **end);

// Capture groups of the last successful match or search, group 0 being the
// whole match. False for an index out of range.
SQInteger sqstd_rex_getsubexpcount(const SQRegexp *exp);
SQBool sqstd_rex_getsubexp(const SQRegexp *exp, SQInteger n, SQRexMatch *subexp);

// True when the last match or search gave up (step budget or a stack
// limit) instead of finding that nothing matches.
SQBool sqstd_rex_aborted(const SQRegexp *exp);
