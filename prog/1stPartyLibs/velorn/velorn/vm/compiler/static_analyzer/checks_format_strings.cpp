// Checks inside string literals: a text that looks like a subst template
// but is used as plain text, a format whose placeholders do not match the
// arguments of a format function, and a subst template that refers to more
// positional arguments than the call passes.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "naming.h"

#include <ctype.h>
#include <string.h>
#include <string>

namespace SQCompilation
{

namespace
{

// Only the first '{' decides: a name start after it and a '}' later on.
bool looksLikeNamedTemplate(const char *s)
{
  const char *open = strchr(s, '{');
  if (!open)
    return false;
  char c = open[1];
  if (!(isalpha((unsigned char)c) || c == '_'))
    return false;
  return strchr(open + 2, '}') != nullptr;
}

// Localization markup uses '{...}' with these attributes for its own purposes.
bool hasMarkupAttribute(const char *s)
{
  static const char *const markers[] = {":i=", ":r=", ":t=", ":p2=", ":p3=", ":tm="};
  for (const char *m : markers)
    if (strstr(s, m))
      return true;
  return false;
}

int countFormatPlaceholders(const char *s)
{
  int n = 0;
  for (const char *c = s; *c; c++)
  {
    if (*c != '%')
      continue;
    if (c[1] == '%')
      c++;
    else
      n++;
  }
  return n;
}

constexpr int kMaxPositionalIndex = 30;

// Bit i set: the template holds the placeholder {i}.
uint32_t positionalPlaceholders(const char *s, size_t len)
{
  uint32_t found = 0;
  for (size_t i = 0; i + 3 <= len; i++)
  {
    if (s[i] != '{')
      continue;
    int depth = 0;
    size_t close = len;
    for (size_t j = i; j < len; j++)
    {
      if (s[j] == '{')
        depth++;
      else if (s[j] == '}' && --depth == 0)
      {
        close = j;
        break;
      }
    }
    if (close == len || close == i + 1)
      continue;
    int value = 0;
    bool digits = true;
    for (size_t k = i + 1; k < close && digits; k++)
    {
      if (!isdigit((unsigned char)s[k]))
        digits = false;
      else if ((value = value * 10 + (s[k] - '0')) >= kMaxPositionalIndex)
        digits = false;
    }
    if (digits)
      found |= 1u << value;
  }
  return found;
}

} // namespace

void CheckerVisitor::checkForgotSubst(LiteralExpr *s)
{
  if (muted || s->kind() != LK_STRING)
    return;
  const char *text = s->asString();
  if (!looksLikeNamedTemplate(text) || hasMarkupAttribute(text))
    return;

  CallExpr *call = nullptr;
  for (size_t i = nodeStack.size(); i-- > 0;)
  {
    const NodeStackEntry &e = nodeStack[i];
    if (e.marker == NodeStackEntry::NODE && e.node->op() == TO_CALL)
    {
      call = e.node->as<CallExpr>();
      break;
    }
  }
  if (call)
  {
    Expr *callee = unwrapParens(call->callee());
    ArenaList<Expr *> &args = call->arguments();
    if (callee->op() == TO_GETFIELD)
    {
      GetFieldExpr *method = callee->as<GetFieldExpr>();
      if (strcmp(method->fieldName(), "subst") == 0 && unwrapParens(method->receiver()) == s)
        return;
      if (strcmp(method->fieldName(), "split") == 0 && !args.empty() && unwrapParens(args[0]) == s)
        return;
    }
    // loc(key, default): the default text is a template of its own.
    if (callee->op() == TO_ID && strcmp(callee->as<Id>()->name(), "loc") == 0 && args.size() > 1 &&
        unwrapParens(args[1]) == s)
      return;
  }
  report(s, DI_FORGOT_SUBST);
}

void CheckerVisitor::checkFormatArgumentsCount(CallExpr *call)
{
  if (muted)
    return;
  ArenaList<Expr *> &args = call->arguments();
  size_t formatIndex = 0;
  while (formatIndex < args.size() && !isStringLiteral(unwrapParens(args[formatIndex])))
    formatIndex++;
  if (formatIndex == args.size())
    return;
  Expr *format = unwrapParens(args[formatIndex]);
  int placeholders = countFormatPlaceholders(format->as<LiteralExpr>()->asString());
  if (placeholders == 0 || args.size() - formatIndex == size_t(placeholders) + 1)
    return;

  Expr *callee = evaluatedSkippingParens(call->callee());
  const char *name = nullptr;
  if (callee->op() == TO_ID)
    name = callee->as<Id>()->name();
  else if (callee->op() == TO_FUNCTION)
    name = callee->as<FunctionExpr>()->name();
  else if (callee->op() == TO_GETFIELD)
    name = callee->as<GetFieldExpr>()->fieldName();
  if (!name)
    return;
  std::string lower = name;
  for (char &c : lower)
    c = char(tolower((unsigned char)c));
  for (const std::string &fragment : formatFunctions)
    if (lower.find(fragment) != std::string::npos)
    {
      report(args[formatIndex], DI_FORMAT_ARGUMENTS_COUNT);
      return;
    }
}

void CheckerVisitor::checkSubstArgumentIndex(CallExpr *call)
{
  if (muted)
    return;
  Expr *callee = unwrapParens(call->callee());
  if (!callee || callee->op() != TO_GETFIELD || strcmp(callee->as<GetFieldExpr>()->fieldName(), "subst") != 0)
    return;
  Expr *receiver = unwrapParens(callee->as<GetFieldExpr>()->receiver());
  if (!isStringLiteral(receiver))
    return;
  const char *text = receiver->as<LiteralExpr>()->asString();
  size_t len = strlen(text);
  if (len < 3)
    return;
  uint32_t indices = positionalPlaceholders(text, len);
  if (!indices)
    return;
  int highest = 31 - __builtin_clz(indices);
  // Gaps suggest that the template is filled in some other way.
  if (indices != (uint32_t(2) << highest) - 1)
    return;
  int args = int(call->arguments().size());
  if (highest >= args)
    report(receiver, DI_SUBST_ARGUMENT_INDEX, highest, args);
}

} // namespace SQCompilation
