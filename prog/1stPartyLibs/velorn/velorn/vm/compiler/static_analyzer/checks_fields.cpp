// Checks that use what the analyzer knows of a value's shape: script values
// bound from outside and container literals written in the script. They
// find destructuring of the wrong kind of container, destructured names
// that get no value, reads of fields a known value lacks, reads from a
// container that may be an empty literal, and spread guards that add
// nothing.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "naming.h"
#include "helper_visitors.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>
#include <velorn.h>

#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

namespace
{

// The interned script string of a name, if the VM has one; a name that was
// never interned cannot be a key of any table, so nothing is created.
bool findInternedString(SQSharedState *ss, const char *name, SQObjectPtr &out)
{
  SQString *s = ss->_string_table->Find(name, -1);
  if (s)
    out = SQObjectPtr(s);
  return s != nullptr;
}

// A member of a known table, class or instance by name, read without
// delegates or metamethods.
bool rawMember(SQSharedState *ss, const SQObjectPtr &container, const char *name, SQObjectPtr &out)
{
  SQObjectPtr key;
  if (!findInternedString(ss, name, key))
    return false;
  switch (sq_type(container))
  {
    case OT_TABLE:
      if (!_table(container)->Get(key, out))
        return false;
      out = sq_realval(out);
      return true;
    case OT_CLASS: return _class(container)->Get(key, out);
    case OT_INSTANCE: return _instance(container)->Get(key, out);
    default: return false;
  }
}

bool hasSpreadElement(ArrayExpr *a)
{
  for (Expr *e : a->initializers())
    if (e->op() == TO_SPREAD)
      return true;
  return false;
}

const char *containerKindName(Expr *literal) { return literal->op() == TO_ARRAY ? "array" : "table"; }

bool literalMatchesDestructuring(Expr *literal, DestructuringType t)
{
  return (literal->op() == TO_TABLE) == (t == DT_TABLE);
}

} // namespace

void CheckerVisitor::takeDefaultOrReport(VarDecl *d)
{
  auto known = declValues.find(d);
  ValueRef *v = known != declValues.end() ? known->second : nullptr;
  if (d->initializer())
  {
    if (v)
    {
      v->state = VALUE_INITIAL;
      v->expression = evaluate(d->initializer());
    }
    return;
  }
  report(d, DI_MISSING_DESTRUCTURED_VALUE, d->name());
}

void CheckerVisitor::destructureKnownValue(DestructuringDecl *d, const SQObjectPtr &known)
{
  ArenaList<VarDecl *> &decls = d->declarations();
  SQSharedState *ss = _ss(vm);
  auto giveValue = [&](VarDecl *decl, const SQObjectPtr &value) {
    auto it = declValues.find(decl);
    if (it == declValues.end())
      return;
    int64_t line, column, width;
    SQCompilationContext::nodePosition(decl, line, column, width);
    ValueRef *v = it->second;
    v->state = VALUE_INITIAL;
    v->externalValue = storeExternalValue(value, line, column, width);
    if (sq_type(value) == OT_NULL)
      v->flagsPositive |= NULL_FLAG;
  };

  switch (sq_type(known))
  {
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
      if (d->type() != DT_TABLE)
      {
        report(d, DI_DESTRUCTURED_TYPE, GetTypeName(known));
        return;
      }
      for (VarDecl *decl : decls)
      {
        SQObjectPtr member;
        if (rawMember(ss, known, decl->name(), member))
          giveValue(decl, member);
        else
          takeDefaultOrReport(decl);
      }
      return;
    case OT_ARRAY:
    {
      if (d->type() != DT_ARRAY)
      {
        report(d, DI_DESTRUCTURED_TYPE, "array");
        return;
      }
      SQArray *a = _array(known);
      for (size_t i = 0; i < decls.size(); i++)
      {
        if (SQInteger(i) < SQInteger(a->_values.size()))
          giveValue(decls[i], SQObjectPtr(sq_realval(a->_values[SQUnsignedInteger(i)])));
        else
          takeDefaultOrReport(decls[i]);
      }
      return;
    }
    case OT_NULL:
      for (VarDecl *decl : decls)
        takeDefaultOrReport(decl);
      return;
    default: report(d, DI_DESTRUCTURED_TYPE, GetTypeName(known)); return;
  }
}

void CheckerVisitor::checkDestructuring(DestructuringDecl *d)
{
  // Runs in the silent pass of a loop too: the declared names get their
  // values here, and only the reports are dropped while muted.
  Expr *init = d->initExpression();
  ValueRef *v = findValueForExpr(unwrapParens(init));
  if (v && (v->state == VALUE_ASSIGNED || v->state == VALUE_INITIAL) && v->externalValue)
  {
    destructureKnownValue(d, v->externalValue->value);
    return;
  }

  bool exact = false;
  Expr *literal = containerLiteralOf(init, &exact);
  if (!literal || (literal->op() != TO_TABLE && literal->op() != TO_ARRAY))
    return;
  if (!literalMatchesDestructuring(literal, d->type()))
  {
    report(d, DI_DESTRUCTURED_TYPE, containerKindName(literal));
    return;
  }
  // A binding's table may still change; only consts and inline literals
  // say for sure which keys exist.
  if (!exact)
    return;
  ArenaList<VarDecl *> &decls = d->declarations();
  if (literal->op() == TO_TABLE)
  {
    for (VarDecl *decl : decls)
      if (tableLiteralLacksKey(literal->as<TableExpr>(), decl->name()))
        takeDefaultOrReport(decl);
  }
  else if (!hasSpreadElement(literal->as<ArrayExpr>()))
  {
    size_t count = literal->as<ArrayExpr>()->initializers().size();
    for (size_t i = count; i < decls.size(); i++)
      takeDefaultOrReport(decls[i]);
  }
}

void CheckerVisitor::checkDestructuredParams(CallExpr *call, FunctionExpr *f)
{
  ArenaList<ParamDecl *> &params = f->parameters();
  ArenaList<Expr *> &args = call->arguments();
  for (size_t a = 0; a < params.size() && a < args.size(); a++)
  {
    DestructuringDecl *pattern = params[a]->destructuring;
    if (!pattern)
      continue;
    bool exact = false;
    Expr *literal = containerLiteralOf(args[a], &exact);
    if (!literal || (literal->op() != TO_TABLE && literal->op() != TO_ARRAY))
      continue;
    if (!literalMatchesDestructuring(literal, pattern->type()))
    {
      report(args[a], DI_DESTRUCTURED_TYPE, containerKindName(literal));
      report(params[a], DI_SEE_OTHER, "the parameter");
      continue;
    }
    if (!exact)
      continue;
    bool reported = false;
    ArenaList<VarDecl *> &decls = pattern->declarations();
    if (literal->op() == TO_TABLE)
    {
      for (VarDecl *decl : decls)
        if (!decl->initializer() && tableLiteralLacksKey(literal->as<TableExpr>(), decl->name()))
        {
          report(args[a], DI_MISSING_DESTRUCTURED_VALUE, decl->name());
          reported = true;
        }
    }
    else if (!hasSpreadElement(literal->as<ArrayExpr>()))
    {
      size_t count = literal->as<ArrayExpr>()->initializers().size();
      for (size_t i = count; i < decls.size(); i++)
        if (!decls[i]->initializer())
        {
          report(args[a], DI_MISSING_DESTRUCTURED_VALUE, decls[i]->name());
          reported = true;
        }
    }
    if (reported)
      report(params[a], DI_SEE_OTHER, "the parameter");
  }
}

void CheckerVisitor::checkMissingField(GetFieldExpr *g)
{
  if (muted)
    return;
  ValueRef *v = findValueForExpr(unwrapParens(g->receiver()));
  if (!v || !v->externalValue)
    return;
  const ExternalValue *known = v->externalValue;
  if (sq_type(known->value) == OT_INSTANCE)
    return;

  SQObjectPtr key(SQString::Create(_ss(vm), g->fieldName()));
  HSQOBJECT found;
  if (sq_obj_get(vm, &known->value, &key, &found, SQFalse) >= 0)
  {
    // Chains of reads on known values keep being checked.
    exprValues[g] = newExternalValueRef(found, g);
    sq_poptop(vm);
    return;
  }
  if (g->isNullable())
    return;
  const char *typeName = GetTypeName(known->value);
  report(g, DI_MISSING_FIELD, g->fieldName(), typeName);
  char source[128];
  snprintf(source, sizeof(source), "source of %s", typeName);
  reportAt(known->line, known->column, known->width, DI_SEE_OTHER, source);
}

bool CheckerVisitor::isLoopIndexKey(Expr *key)
{
  key = unwrapParens(key);
  if (!key || key->op() != TO_ID)
    return false;
  const char *name = key->as<Id>()->name();
  if (ValueRef *v = findValueByName(name))
    if (v->info->kind == SK_ITERATION_VARIABLE)
      return true;
  for (const NodeStackEntry &e : nodeStack)
  {
    if (e.marker != NodeStackEntry::NODE || e.node->op() != TO_FOR)
      continue;
    Node *init = e.node->as<ForStatement>()->initializer();
    if (!init)
      continue;
    if (init->op() == TO_VAR && strcmp(init->as<VarDecl>()->name(), name) == 0)
      return true;
    if (init->op() == TO_DECL_GROUP)
      for (VarDecl *d : init->as<DeclGroup>()->declarations())
        if (strcmp(d->name(), name) == 0)
          return true;
  }
  return false;
}

void CheckerVisitor::checkAccessPotentiallyEmpty(AccessExpr *access)
{
  if (muted || access->isNullable())
    return;
  Expr *receiver = unwrapParens(access->receiver());
  if (receiver && receiver->isAccessExpr() && hasNullSafeLink(receiver))
    return;

  // Method calls and slot creation do not read an element.
  for (size_t i = nodeStack.size(); i-- > 0;)
  {
    const NodeStackEntry &e = nodeStack[i];
    if (e.marker != NodeStackEntry::NODE)
      continue;
    if (e.node->op() == TO_CALL && unwrapParens(e.node->as<CallExpr>()->callee()) == access)
      return;
    if (e.node->op() == TO_NEWSLOT && unwrapParens(e.node->as<BinExpr>()->lhs()) == access)
      return;
    break;
  }

  if (access->op() == TO_GETSLOT && isLoopIndexKey(access->as<GetSlotExpr>()->key()))
    return;
  if (!receiver)
    return;
  Expr *empty = emptyContainerSource(receiver);
  if (!empty)
    return;

  if (receiver->op() == TO_ID || receiver->isAccessExpr())
  {
    // Code anywhere in the function that owns the container may fill it or
    // test it first; then the empty default is a deliberate start.
    Node *scanRoot = root;
    if (ValueRef *v = findValueForExpr(receiver))
      if (v->info->ownerScope && v->info->ownerScope->owner)
        scanRoot = v->info->ownerScope->owner->body();
    ContainerFillOrTestFinder finder(receiver);
    scanRoot->visit(&finder);
    if (finder.found)
      return;
  }
  report(access, DI_ACCESS_POTENTIALLY_EMPTY, receiver->op() == TO_ID ? receiver->as<Id>()->name() : "expression",
    containerKindName(empty));
}

void CheckerVisitor::checkRedundantSpreadGuard(const TableMember &m)
{
  if (muted || m.key || m.value->op() != TO_SPREAD)
    return;
  Expr *operand = stripWrappers(m.value->as<UnExpr>()->argument());
  if (!operand || operand->op() != TO_NULLC)
    return;
  Expr *fallback = stripWrappers(operand->as<BinExpr>()->rhs());
  if (fallback && fallback->op() == TO_TABLE && fallback->as<TableExpr>()->members().empty())
    report(operand, DI_REDUNDANT_SPREAD_GUARD, "table");
}

} // namespace SQCompilation
