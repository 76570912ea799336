#include "naming.h"

#include "expr_predicates.h"

#include <util/kvl_fatal.h>

#include <ctype.h>
#include <string.h>

namespace SQCompilation
{

NameList stringResultFunctions;
NameList boolResultPrefixes;
NameList resultPrefixes;
NameList mustUseResultFunctions;
NameList nullableResultFunctions;
NameList boolLambdaFunctions;
NameList callbackMustReturnFunctions;
NameList callbackMustNotReturnFunctions;
NameList formatFunctions;
NameList forbiddenFunctions;
NameList parentDirForbiddenFunctions;
NameList modifyingFunctions;
NameList rootOnlyFunctions;

bool nameInList(const char *name, const NameList &list)
{
  if (!name)
    return false;
  for (const std::string &entry : list)
    if (entry == name)
      return true;
  return false;
}

bool nameHasPrefix(const char *name, const NameList &list)
{
  if (!name)
    return false;
  for (const std::string &entry : list)
  {
    if (strncmp(name, entry.c_str(), entry.size()) != 0)
      continue;
    unsigned char next = name[entry.size()];
    if (next == 0 || next == '_' || tolower(next) != next)
      return true;
  }
  return false;
}

static bool hasLowerCaseLetter(const char *s)
{
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z')
      return true;
  return false;
}

bool looksLikeConstantName(Expr *e)
{
  switch (e->op())
  {
    case TO_ID: return !hasLowerCaseLetter(e->as<Id>()->name());
    case TO_GETFIELD: return !hasLowerCaseLetter(e->as<GetFieldExpr>()->fieldName());
    case TO_LITERAL: return e->as<LiteralExpr>()->kind() == LK_STRING && !hasLowerCaseLetter(e->as<LiteralExpr>()->asString());
    default: return false;
  }
}

static bool isLower(char c) { return c >= 'a' && c <= 'z'; }
static bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Only the first occurrence of each word counts.
static bool containsSizeWord(const char *name, const char *word)
{
  const char *at = strstr(name, word);
  if (!at)
    return false;
  bool startsWord = at == name || at[-1] == '_' || (isUpper(at[0]) && isLower(at[-1]));
  char after = at[strlen(word)];
  return startsWord && (after == 0 || after == '_' || isUpper(after));
}

bool nameHasSizeWord(Expr *e)
{
  static const char *const words[] = {"len", "Len", "length", "Length", "count", "Count", "cnt", "Cnt", "size", "Size",
    "Num", "Number"};
  for (;;)
  {
    e = unwrapParens(e);
    if (e->op() == TO_GETSLOT)
      e = e->as<GetSlotExpr>()->key();
    else if (e->op() == TO_CALL)
      e = e->as<CallExpr>()->callee();
    else
      break;
  }
  const char *name = e->op() == TO_ID ? e->as<Id>()->name() : e->op() == TO_GETFIELD ? e->as<GetFieldExpr>()->fieldName() : nullptr;
  if (!name)
    return false;
  for (const char *w : words)
    if (containsSizeWord(name, w))
      return true;
  return false;
}

static const char *const typeNames[] = {"null", "integer", "float", "bool", "string", "table", "array", "generator",
  "function", "userdata", "thread", "class", "instance", "weakref", "outer"};

bool isTypeName(const char *name)
{
  for (const char *t : typeNames)
    if (strcmp(name, t) == 0)
      return true;
  return false;
}

const char *suggestTypeName(const char *name)
{
  const char *suggestion = nullptr;
  for (const char *t : typeNames)
  {
    // integer and instance share two letters, so "in..." needs a third.
    size_t n = strncmp(t, "in", 2) == 0 ? 3 : 2;
    if (strncmp(name, t, n) != 0)
      continue;
    if (suggestion)
      return nullptr;
    suggestion = t;
  }
  return suggestion;
}

const char *terminatorName(TreeOp op)
{
  switch (op)
  {
    case TO_RETURN: return "return";
    case TO_THROW: return "throw";
    case TO_BREAK: return "break";
    case TO_CONTINUE: return "continue";
    default: KVL_ASSERTF(false, "terminatorName of node kind %d", int(op)); return "<unknown terminator>";
  }
}

} // namespace SQCompilation
