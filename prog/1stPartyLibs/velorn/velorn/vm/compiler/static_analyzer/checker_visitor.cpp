#include "checker_visitor.h"

#include <sqtable.h>

#include <stdarg.h>

namespace SQCompilation
{

LiteralExpr CheckerVisitor::trueLiteral(true);
LiteralExpr CheckerVisitor::falseLiteral(false);
LiteralExpr CheckerVisitor::nullLiteral;

CheckerVisitor::CheckerVisitor(SQCompilationContext &ctx, SQVM *vm) :
  _ctx(ctx), vm(vm), arena(ctx.getArena()), externalValues(ctx.getArena())
{}

CheckerVisitor::~CheckerVisitor()
{
  for (ExternalValue *ev : externalValues)
    ev->~ExternalValue();
}

void CheckerVisitor::analyze(Block *rootBlock, const SQObjectPtr *bindings)
{
  KVL_ASSERTF(!currentScope, "the pass is entered once");
  VarScope rootScope(nullptr, nullptr);
  currentScope = &rootScope;
  root = rootBlock;

  if (bindings && sq_type(*bindings) == OT_TABLE)
  {
    int line, column, width;
    SQCompilationContext::nodePosition(rootBlock, line, column, width);
    SQObjectPtr pos, key, val;
    for (SQInteger next; (next = _table(*bindings)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
    {
      if (sq_type(key) != OT_STRING)
        continue;
      SymbolInfo *info = newSymbolInfo(nullptr, SK_IMPORT, false, nullptr);
      ValueRef *v = newValueRef(info);
      v->state = VALUE_INITIAL;
      v->externalValue = storeExternalValue(val, line, column, width);
      if (sq_type(val) == OT_NULL)
        v->flagsPositive |= NULL_FLAG;
      // the key's characters live in the table, which outlives the pass
      rootScope.symbols[_stringval(key)] = v;
    }
  }

  rootBlock->visit(this);
  currentScope = nullptr;
}

void CheckerVisitor::vReport(int line, int column, int width, int diagId, va_list args)
{
  _ctx.vReportDiagnostic(diagId, line, column, width, args);
}

void CheckerVisitor::report(const Node *n, int diagId, ...)
{
  if (muted)
    return;
  int line, column, width;
  SQCompilationContext::nodePosition(n, line, column, width);
  va_list a;
  va_start(a, diagId);
  vReport(line, column, width, diagId, a);
  va_end(a);
}

void CheckerVisitor::reportAt(int line, int column, int width, int diagId, ...)
{
  if (muted)
    return;
  va_list a;
  va_start(a, diagId);
  vReport(line, column, width, diagId, a);
  va_end(a);
}

SymbolInfo *CheckerVisitor::newSymbolInfo(void *declarator, SymbolKind kind, bool used, VarScope *ownerScope)
{
  return arena->make<SymbolInfo>(SymbolInfo{declarator, kind, true, used, ownerScope});
}

ValueRef *CheckerVisitor::newValueRef(SymbolInfo *info)
{
  return arena->make<ValueRef>(
    ValueRef{info, VALUE_ASSIGNED, nullptr, nullptr, currentScope->stamp, nullptr, -1, false, nullptr, 0, 0});
}

ExternalValue *CheckerVisitor::storeExternalValue(const SQObject &value, int line, int column, int width)
{
  ExternalValue *ev = new (arena->allocate(sizeof(ExternalValue))) ExternalValue{SQObjectPtr(value), line, column, width};
  externalValues.push_back(ev);
  return ev;
}

ValueRef *CheckerVisitor::newExternalValueRef(const SQObject &value, const Node *at)
{
  int line, column, width;
  SQCompilationContext::nodePosition(at, line, column, width);
  ValueRef *v = newValueRef(newSymbolInfo(nullptr, SK_SYNTHETIC, false, nullptr));
  v->state = VALUE_INITIAL;
  v->externalValue = storeExternalValue(value, line, column, width);
  if (sq_type(value) == OT_NULL)
    v->flagsPositive |= NULL_FLAG;
  return v;
}

} // namespace SQCompilation
