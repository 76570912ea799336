// Names that come from other modules, and the checks on declarations. The
// module manager resolves a script's import statements before the analysis
// and hands the imported values in as bindings of the compile call; an import
// statement then declares those names in its own scope with the same values.
// require calls are resolved here, by calling the bound "require_optional"
// function, so that a declaration initialised with one knows the module's
// exports.
#include "checker_visitor.h"
#include "expr_predicates.h"

#include <velorn.h>

#include <string.h>

namespace SQCompilation
{

bool CheckerVisitor::reportMissingModules = false;

namespace
{

bool isWildcard(const ImportSlot &slot) { return strcmp(slot.name, "*") == 0; }

bool isIdentChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The word at p, not continued by an identifier character; p moves past it.
bool takeWord(const char *&p, const char *end, const char *word)
{
  size_t n = strlen(word);
  if (size_t(end - p) < n || strncmp(p, word, n) != 0 || (p + n < end && isIdentChar(p[n])))
    return false;
  p += n;
  return true;
}

} // namespace

void CheckerVisitor::declareImports(ImportStatement *s)
{
  if (s->slots.empty())
  {
    if (s->moduleAlias)
      declareImportedName(s->lineStart(), s->aliasColumn, s->moduleAlias);
    else
      declareImportedName(s->lineStart(), s->column, s->moduleName);
    return;
  }

  std::string module = s->moduleName;
  const ImportSlot *firstWildcard = nullptr, *firstNamed = nullptr;
  for (const ImportSlot &slot : s->slots)
  {
    if (isWildcard(slot))
    {
      if (!firstWildcard)
        firstWildcard = &slot;
      continue;
    }
    if (!firstNamed)
      firstNamed = &slot;
    if (!importedSlots.insert(module + ":" + slot.name).second)
      reportAt(slot.line, slot.column, int(strlen(slot.name)), DI_DUPLICATE_IMPORT, slot.name);
  }

  bool importedWithWildcard = wildcardImports.count(module) != 0;
  bool importedByName = namedImports.count(module) != 0;
  if (firstNamed)
  {
    if (importedWithWildcard || firstWildcard)
      reportAt(firstNamed->line, firstNamed->column, int(strlen(firstNamed->name)), DI_WILDCARD_AND_NAMED_IMPORT,
        s->moduleName);
    if (firstWildcard)
      wildcardImports.insert(module);
    namedImports.insert(module);
  }
  else
  {
    if (importedByName)
      reportAt(firstWildcard->line, firstWildcard->column, 1, DI_WILDCARD_AND_NAMED_IMPORT, s->moduleName);
    wildcardImports.insert(module);
  }

  for (const ImportSlot &slot : s->slots)
    if (!isWildcard(slot))
      declareImportedName(slot.line, slot.column, slot.alias ? slot.alias : slot.name);
}

void CheckerVisitor::declareImportedName(int64_t line, int64_t column, const char *name)
{
  ImportRecord *record = arena->make<ImportRecord>(ImportRecord{line, column, name});
  ValueRef *v = newValueRef(newSymbolInfo(record, SK_IMPORT, false, currentScope));
  // The module manager binds every imported name before the analysis; a
  // name it left unbound (a tree analysed without it, or with require
  // resolution switched off) is simply not known.
  ValueRef *bound = findValueByName(name);
  if (bound && bound->externalValue)
  {
    v->state = VALUE_INITIAL;
    v->externalValue = storeExternalValue(bound->externalValue->value, line, column, int(strlen(name)));
    if (sq_type(bound->externalValue->value) == OT_NULL)
      v->flagsPositive |= NULL_FLAG;
  }
  else
    v->state = VALUE_UNKNOWN;
  declareSymbol(name, v);
}

void CheckerVisitor::resolveRequire(CallExpr *call, const char *moduleName)
{
  if (!vm || (_ctx.getHost()->compilationOptions() & CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION) ||
      _ctx.isRequireResolutionSkipped(call->lineStart()))
    return;
  ValueRef *requireOptional = findValueByName("require_optional");
  if (!requireOptional || !requireOptional->externalValue)
    return;

  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, requireOptional->externalValue->value);
  sq_pushnull(vm);
  sq_pushstring(vm, moduleName, -1);
  HSQOBJECT result;
  if (sq_call(vm, 2, SQTrue, SQFalse) >= 0 && sq_getstackobj(vm, -1, &result) >= 0 &&
      sq_type(result) != OT_NULL)
    exprValues[call] = newExternalValueRef(result, call);
  else if (reportMissingModules)
  {
    report(call, DI_MISSING_MODULE, moduleName);
    exprValues[call] = newExternalValueRef(SQObjectPtr(), call);
  }
  sq_settop(vm, top);
}

void CheckerVisitor::checkAlreadyRequired(CallExpr *call, const char *moduleName)
{
  // Only requires at the top level of the script count: a statement of its
  // own or the initializer of a declaration there.
  if (nodeStack.size() >= 3)
    return;
  if (!requiredModules.insert(moduleName).second)
    report(call, DI_ALREADY_REQUIRED, moduleName);
}

void CheckerVisitor::checkDeclaration(VarDecl *d)
{
  Expr *init = unwrapParens(d->initializer());
  if (!muted && !d->isDestructured() && init && init->op() == TO_FUNCTION)
  {
    FunctionExpr *f = init->as<FunctionExpr>();
    if (f->name() && f->name()[0] != '(' && strcmp(f->name(), d->name()) != 0)
      report(f, DI_BINDING_AND_FUNCTION_NAME, d->name(), f->name());
  }
  if (!d->isAssignable())
    checkLetFunctionStyle(d);
}

void CheckerVisitor::checkLetFunctionStyle(VarDecl *d)
{
  if (muted || !_ctx.code())
    return;
  const char *line = _ctx.findLine(d->lineStart());
  if (!line)
    return;
  const char *codeEnd = _ctx.code() + _ctx.codeSize();
  const char *end = line;
  while (end < codeEnd && *end != '\n' && *end != '\r')
    end++;
  if (d->columnStart() < 0 || d->columnStart() >= end - line)
    return;
  const char *p = line + d->columnStart();
  if (!takeWord(p, end, "let"))
    return;
  while (p < end && (*p == ' ' || *p == '\t'))
    p++;
  if (takeWord(p, end, "function"))
    report(d, DI_LET_FUNCTION_STYLE, "function");
  else if (takeWord(p, end, "class"))
    report(d, DI_LET_FUNCTION_STYLE, "class");
}

} // namespace SQCompilation
