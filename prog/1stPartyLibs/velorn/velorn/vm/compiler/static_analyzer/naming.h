// The analyzer's name lists and the tests of names built on them. The lists
// are process-wide settings that a host fills before analysing (the checks
// that read a list never report while it is empty); nothing in this system
// fills them. A list is matched exactly (nameInList), as a prefix
// (nameHasPrefix) or, for formatFunctions only, as a fragment of the
// lower-cased callee name.
#pragma once

#include "ast.h"

#include <string>
#include <vector>

namespace SQCompilation
{

using NameList = std::vector<std::string>;

extern NameList stringResultFunctions;
extern NameList boolResultPrefixes;
extern NameList resultPrefixes;
extern NameList mustUseResultFunctions;
extern NameList nullableResultFunctions;
extern NameList boolLambdaFunctions;
extern NameList callbackMustReturnFunctions;
extern NameList callbackMustNotReturnFunctions;
extern NameList formatFunctions;
extern NameList forbiddenFunctions;
extern NameList parentDirForbiddenFunctions;
extern NameList modifyingFunctions;
extern NameList rootOnlyFunctions;

// A null name is in no list and has no prefix.
bool nameInList(const char *name, const NameList &list);
// The name begins with an entry that ends a word there: at the end of the
// name, before '_' or before an upper-case letter ("is" fits isReady and
// is_ready, not island).
bool nameHasPrefix(const char *name, const NameList &list);

// An Id, a field read or a string literal spelled without lower-case
// letters, such as MAX_SIZE.
bool looksLikeConstantName(Expr *e);
// The name of an Id or field read (through slot keys, callees and
// parentheses) holds a word that counts things: len, size, count, Num ...
bool nameHasSizeWord(Expr *e);

bool isTypeName(const char *name);
// The one type name the misspelt name most likely means, or null when none
// or several fit.
const char *suggestTypeName(const char *name);

// "return", "throw", "break" or "continue" for the kinds of those statements.
const char *terminatorName(TreeOp op);

} // namespace SQCompilation
