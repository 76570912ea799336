// The questions about expressions that need what the pass knows of values:
// null-ness, the literal or container an expression stands for, the
// function a callee calls.
#include "checker_visitor.h"

#include "expr_predicates.h"
#include "naming.h"

#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>

#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

// Starts the recursive overload with an empty visited set. The one set serves the whole question,
// so values that lead back to each other end the search instead of looping.
bool CheckerVisitor::isPotentiallyNullable(Expr *e)
{
  VisitedNodes visited;
  return isPotentiallyNullable(e, visited);
}

// Reads the callee as it is written, without unwrapping parentheses or following a value:
// 'a.find(x)' gives "find", while a callee that is neither a name nor a field gives null.
static const char *calleeIdOrFieldName(CallExpr *call)
{
  Expr *callee = call->callee();
  if (callee->op() == TO_ID)
    return callee->as<Id>()->name();
  if (callee->op() == TO_GETFIELD)
    return callee->as<GetFieldExpr>()->fieldName();
  return nullptr;
}

// Asks the cheapest and surest source first: the null flags recorded for the expression, then the
// form of the expression it evaluates to, and last the expression stored for that result. With no
// sign of null anywhere the answer is false, so false means "not known to be nullable" rather than
// "proved non-null".
bool CheckerVisitor::isPotentiallyNullable(Expr *e, VisitedNodes &visited)
{
  e = unwrapParens(e);
  // A node met a second time adds nothing new; its first visit decides the answer.
  if (!visited.insert(e))
    return false;
  if (const ValueRef *v = findValueForExpr(e))
  {
    if (v->flagsPositive & NULL_FLAG)
      return true;
    if (v->flagsNegative & NULL_FLAG)
      return false;
    // A copy shares what was later learned of its source, for example by a null check on the
    // source. That holds only while the source's stamp equals the one noted when the copy was
    // made; after a new write to the source the two may differ.
    if (v->aliasOf && v->aliasOf->stamp == v->aliasStamp && (v->aliasOf->flagsNegative & NULL_FLAG))
      return false;
  }

  Expr *ev = unwrapParens(evaluate(e));
  switch (ev->op())
  {
    case TO_LITERAL: return ev->as<LiteralExpr>()->kind() == LK_NULL;
    case TO_CALL:
      // A call is nullable either by its own null-safe form or because the called name is on the
      // configured list of functions that may return null.
      if (ev->as<CallExpr>()->isNullable() || nameInList(calleeIdOrFieldName(ev->as<CallExpr>()), nullableResultFunctions))
        return true;
      break;
    case TO_NULLC: return isPotentiallyNullable(ev->as<BinExpr>()->rhs(), visited);
    case TO_TERNARY:
    {
      // Each branch is judged where the condition holds for it, so that
      // 'x != null ? x : 0' is not nullable.
      TerExpr *t = ev->as<TerExpr>();
      // Lookups start from currentScope, so each branch is judged by making its scope current for
      // a while. The saved scope has to be put back before the clones are destroyed, or
      // currentScope would point at a dead one.
      VarScope *saved = currentScope;
      VarScope *condScope = saved->clone(arena, false);
      currentScope = condScope;
      // Fields and slots read in the branches get a value of their own in the condition's scope.
      // This comes before the two branch scopes are cloned from it, so that both start with the
      // entry.
      declareCheckedAccess(unwrapParens(t->trueExpr()));
      declareCheckedAccess(unwrapParens(t->falseExpr()));
      VarScope *thenScope = condScope->clone(arena, false), *elseScope = condScope->clone(arena, false);
      applyCondition(t->condition(), thenScope, elseScope);
      currentScope = thenScope;
      bool nullable = isPotentiallyNullable(t->trueExpr(), visited);
      if (!nullable)
      {
        currentScope = elseScope;
        nullable = isPotentiallyNullable(t->falseExpr(), visited);
      }
      currentScope = saved;
      thenScope->destroy();
      elseScope->destroy();
      condScope->destroy();
      return nullable;
    }
    default:
      if (ev->isAccessExpr() && ev->as<AccessExpr>()->isNullable())
        return true;
      break;
  }
  // evaluate() can stop at a name that still has a stored expression, for example a copy whose
  // source has been written since. That expression is still worth asking about here.
  const ValueRef *v = findValueForExpr(ev);
  if (v && (v->state == VALUE_ASSIGNED || v->state == VALUE_INITIAL) && v->expression)
    return isPotentiallyNullable(v->expression, visited);
  return false;
}

// Both the call and its callee are evaluated, so after 'let t = type(x)' the name t counts as a
// type call too. Exactly one argument is required.
bool CheckerVisitor::isTypeCall(Expr *e)
{
  Expr *ev = unwrapParens(evaluate(e));
  if (ev->op() != TO_CALL || ev->as<CallExpr>()->arguments().size() != 1)
    return false;
  Expr *callee = unwrapParens(evaluate(ev->as<CallExpr>()->callee()));
  if (callee->op() != TO_ID || strcmp(callee->as<Id>()->name(), "type") != 0)
    return false;
  // Only the built-in 'type' counts, not a local function of that name.
  const ValueRef *v = findValueByName("type");
  // The name is the built-in one when nothing declares it, or when it came from the host's
  // bindings, which analyze() declares as imports without a declarator.
  return !v || (v->info->kind == SK_IMPORT && !v->info->declarator);
}

bool CheckerVisitor::isTypeofExpr(Expr *e) { return stripWrappers(evaluate(e))->op() == TO_TYPEOF; }

// Follows names to the literal they hold and gives null for anything else. A name with an external
// value gives null as well, since evaluate() stops at it.
LiteralExpr *CheckerVisitor::literalValueOf(Expr *e)
{
  Expr *ev = stripWrappers(evaluate(e));
  return ev->op() == TO_LITERAL ? ev->as<LiteralExpr>() : nullptr;
}

// Gives the name of the function behind the callee, not the name written at the call: after
// 'function foo() {}' and 'let f = foo', the call 'f()' gives "foo".
const char *CheckerVisitor::calleeNameOf(CallExpr *call)
{
  Expr *callee = evaluate(call->callee());
  switch (callee->op())
  {
    case TO_ID: return callee->as<Id>()->name();
    case TO_FUNCTION: return callee->as<FunctionExpr>()->name();
    case TO_GETFIELD: return callee->as<GetFieldExpr>()->fieldName();
    default: return nullptr;
  }
}

// Gives the name as written, for use in message text: 'a.b()' goes through the callee to "b".
// Unlike calleeNameOf it does not replace a name by its value, and it falls back to an empty
// string instead of null.
const char *CheckerVisitor::describeName(Expr *e)
{
  switch (e->op())
  {
    case TO_ID: return e->as<Id>()->name();
    case TO_GETFIELD: return e->as<GetFieldExpr>()->fieldName();
    case TO_CALL: return describeName(e->as<CallExpr>()->callee());
    default: break;
  }
  const ValueRef *v = findValueForExpr(e);
  if (v && v->expression && v->expression->op() == TO_FUNCTION)
    return v->expression->as<FunctionExpr>()->name();
  return "";
}

const char *CheckerVisitor::qualifiedName(const char *a, const char *b)
{
  size_t la = strlen(a), lb = strlen(b);
  // Two extra bytes hold the dot and the terminator: "a" and "bc" need 1 + 2 + 2 = 5 for "a.bc".
  // The last copy brings b's terminator along.
  char *s = static_cast<char *>(arena->allocate(la + lb + 2));
  memcpy(s, a, la);
  s[la] = '.';
  memcpy(s + la + 1, b, lb + 1);
  return s;
}

static bool isContainerLiteral(const Expr *e) { return e && (e->op() == TO_ARRAY || e->op() == TO_TABLE); }

// Finds the array or table literal an expression stands for. The exact flag is true for a literal
// written in place or held by a constant, and false for one reached through a binding: the binding
// keeps naming the same container, but its contents may have changed since. On a null result
// *exact is left untouched.
Expr *CheckerVisitor::containerLiteralOf(Expr *e, bool *exact)
{
  e = stripWrappers(e);
  bool isExact = true;
  if (!isContainerLiteral(e))
  {
    const ValueRef *v = findValueForExpr(e);
    if (!v || (v->state != VALUE_ASSIGNED && v->state != VALUE_INITIAL) || v->externalValue)
      return nullptr;
    // Only names that cannot be assigned again qualify. A destructured binding is left out because
    // its initializer is the container it was taken from, not its own value.
    Node *decl = v->info->declNode();
    if (v->info->kind == SK_CONST)
      e = stripWrappers(v->expression);
    else if (v->info->kind == SK_BINDING && decl && decl->op() == TO_VAR && !decl->as<VarDecl>()->isDestructured())
    {
      e = stripWrappers(decl->as<VarDecl>()->initializer());
      isExact = false;
    }
    else
      return nullptr;
    if (!isContainerLiteral(e))
      return nullptr;
  }
  if (exact)
    *exact = isExact;
  return e;
}

// The search starts as "not reached indirectly", so an empty literal given directly is not
// reported.
Expr *CheckerVisitor::emptyContainerSource(Expr *e)
{
  VisitedNodes visited;
  return emptyContainerSource(e, visited, false);
}

static bool isEmptyContainerLiteral(Expr *e)
{
  return (e->op() == TO_ARRAY && e->as<ArrayExpr>()->initializers().empty()) ||
         (e->op() == TO_TABLE && e->as<TableExpr>()->members().empty());
}

// An empty literal counts only where it is one possible value among others
// (a default, a fallback, a branch): a name assigned [] directly is meant to
// be empty.
Expr *CheckerVisitor::emptyContainerSource(Expr *e, VisitedNodes &visited, bool reachedIndirectly)
{
  e = unwrapParens(e);
  if (!e || !visited.insert(e))
    return nullptr;
  if (isEmptyContainerLiteral(e))
    return reachedIndirectly ? e : nullptr;
  if (e->op() == TO_NULLC)
    return emptyContainerSource(e->as<BinExpr>()->rhs(), visited, true);
  if (e->op() == TO_TERNARY)
  {
    TerExpr *t = e->as<TerExpr>();
    if (Expr *found = emptyContainerSource(t->trueExpr(), visited, true))
      return found;
    return emptyContainerSource(t->falseExpr(), visited, true);
  }
  Expr *ev = unwrapParens(evaluate(e));
  if (ev != e)
    return emptyContainerSource(ev, visited, reachedIndirectly);
  if (e->op() == TO_ID)
  {
    const ValueRef *v = findValueByName(e->as<Id>()->name());
    Node *decl = v ? v->info->declNode() : nullptr;
    // A default is a possible value only while the parameter still has what the caller passed or
    // omitted. Once it is assigned, the default no longer says anything about it.
    if (v && v->info->kind == SK_PARAMETER && v->state == VALUE_UNKNOWN && !v->assigned && decl &&
        decl->op() == TO_PARAM && decl->as<ParamDecl>()->defaultValue())
      return emptyContainerSource(decl->as<ParamDecl>()->defaultValue(), visited, true);
  }
  return nullptr;
}

// The mask has a bit for each type a function may return. Comparing for equality rejects a
// combination such as integer or float, for which no single delegate could be chosen.
static bool isSingleReturnType(uint32_t mask)
{
  return mask == _RT_INTEGER || mask == _RT_FLOAT || mask == _RT_BOOL || mask == _RT_STRING || mask == _RT_ARRAY ||
         mask == _RT_THREAD;
}

// Expects a mask that isSingleReturnType() accepted: the default case stands for the one type left
// over, the thread, and would give that answer for any other mask too.
static SQObjectType typeOfMask(uint32_t mask)
{
  switch (mask)
  {
    case _RT_INTEGER: return OT_INTEGER;
    case _RT_FLOAT: return OT_FLOAT;
    case _RT_BOOL: return OT_BOOL;
    case _RT_STRING: return OT_STRING;
    case _RT_ARRAY: return OT_ARRAY;
    default: return OT_THREAD;
  }
}

// Finds the class with the built-in methods of e's type when that type can be told from the
// source: from a literal, or from a native function that declares one result type. Pass a null
// name to skip the check for a table's own members.
SQClass *CheckerVisitor::typeDelegateOf(Expr *e, const char *name)
{
  Expr *written = stripWrappers(e);
  Expr *ev = stripWrappers(evaluate(e));
  switch (ev->op())
  {
    case TO_LITERAL:
      switch (ev->as<LiteralExpr>()->kind())
      {
        case LK_STRING: return vm->GetDefaultDelegate(OT_STRING);
        case LK_INT: return vm->GetDefaultDelegate(OT_INTEGER);
        case LK_FLOAT: return vm->GetDefaultDelegate(OT_FLOAT);
        case LK_BOOL: return vm->GetDefaultDelegate(OT_BOOL);
        case LK_NULL: return nullptr;
      }
      return nullptr;
    case TO_ARRAY: return vm->GetDefaultDelegate(OT_ARRAY);
    case TO_TABLE:
      // A table's own member hides the built-in one of the same name.
      if (name && (ev != written || !tableLiteralLacksKey(ev->as<TableExpr>(), name)))
        return nullptr;
      return vm->GetDefaultDelegate(OT_TABLE);
    case TO_CALL:
    {
      CallExpr *call = ev->as<CallExpr>();
      // A null-safe call may yield null instead of the declared type.
      if (call->isNullable())
        return nullptr;
      const ValueRef *v = findValueForExpr(unwrapParens(call->callee()));
      if (!v || !v->externalValue || sq_type(v->externalValue->value) != OT_NATIVECLOSURE)
        return nullptr;
      uint32_t mask = _nativeclosure(v->externalValue->value)->_result_type_mask;
      return isSingleReturnType(mask) ? vm->GetDefaultDelegate(typeOfMask(mask)) : nullptr;
    }
    default: return nullptr;
  }
}

// The script value a member of a built-in type class holds: a field its
// default value, a method its closure, a native field nothing.
static bool classMemberValue(SQVM *vm, SQClass *cls, const char *name, SQObjectPtr &out)
{
  SQObjectPtr key(SQString::Create(_ss(vm), name));
  SQObjectPtr idx;
  if (!cls->_members->Get(key, idx))
    return false;
  if (_isfield(idx))
    out = cls->_defaultvalues[_member_idx(idx)].val;
  else if (_ismethod(idx))
    out = sq_realval(cls->_methods[_member_idx(idx)].val);
  else
    out.Null();
  // True means the member exists, even where out is null. The caller then does not go on to look
  // for another value under the same path.
  return true;
}

// Tries three sources in turn: the summary of a function or constructor in this script, the
// built-in class of the receiver's type, then the external value known for the callee. In each of
// them nodiscard wins over pure when both are set.
const char *CheckerVisitor::calleePurity(CallExpr *call)
{
  if (FunctionSummary *summary = findFunctionSummary(call->callee()))
  {
    FunctionExpr *f = summary->declaration;
    return f->isNodiscard ? "nodiscard" : f->isPure ? "pure" : nullptr;
  }
  Expr *callee = unwrapParens(call->callee());
  SQObjectPtr value;
  bool known = false;
  if (callee->op() == TO_GETFIELD)
  {
    GetFieldExpr *g = callee->as<GetFieldExpr>();
    // An access marked as built-in goes past a table's own members, so no name is passed to check
    // against them.
    if (SQClass *cls = typeDelegateOf(g->receiver(), g->isBuiltin() ? nullptr : g->fieldName()))
      known = classMemberValue(vm, cls, g->fieldName(), value);
  }
  if (!known)
  {
    const ValueRef *v = findValueForExpr(callee);
    if (!v || !v->externalValue)
      return nullptr;
    value = v->externalValue->value;
  }
  uint32_t flags;
  if (sq_type(value) == OT_CLOSURE)
  {
    flags = _closure(value)->_function->_flags;
    return (flags & SQ_FUNC_FLAG_NODISCARD) ? "nodiscard" : (flags & SQ_FUNC_FLAG_PURE) ? "pure" : nullptr;
  }
  if (sq_type(value) == OT_NATIVECLOSURE)
  {
    flags = _nativeclosure(value)->_flags;
    return (flags & SQ_NC_FLAG_NODISCARD) ? "nodiscard" : (flags & SQ_NC_FLAG_PURE) ? "pure" : nullptr;
  }
  return nullptr;
}

// Gives the summary of the function a call would run. For a class that is the nearest constructor,
// found by going up the bases; a class without one gives null. classReached is only ever set to
// true, so the caller must clear it first; it tells such a class from an unknown callee.
FunctionSummary *CheckerVisitor::findFunctionSummary(Expr *callee, bool *classReached)
{
  Expr *e = stripWrappers(evaluate(callee));
  if (e->op() == TO_FUNCTION)
  {
    auto it = functionSummaries.find(e->as<FunctionExpr>());
    return it == functionSummaries.end() ? nullptr : it->second;
  }
  VisitedNodes visited;
  // The visited set ends the walk if the bases lead back to a class already seen.
  while (e && e->op() == TO_CLASS && visited.insert(e))
  {
    if (classReached)
      *classReached = true;
    ClassExpr *cls = e->as<ClassExpr>();
    if (FunctionExpr *ctor = cls->findConstructor())
    {
      auto it = functionSummaries.find(ctor);
      return it == functionSummaries.end() ? nullptr : it->second;
    }
    auto base = classBases.find(cls);
    e = base == classBases.end() ? nullptr : stripWrappers(base->second);
  }
  return nullptr;
}

// Returns 1 or -1 for a known sign, and 0 for zero as well as for anything unknown.
int CheckerVisitor::signOf(Expr *e)
{
  e = unwrapParens(evaluate(e));
  switch (e->op())
  {
    case TO_LITERAL:
    {
      LiteralExpr *l = e->as<LiteralExpr>();
      if (l->kind() == LK_INT)
        return l->asInteger() > 0 ? 1 : l->asInteger() < 0 ? -1 : 0;
      if (l->kind() == LK_FLOAT)
        return l->asFloat() > 0 ? 1 : l->asFloat() < 0 ? -1 : 0;
      return 0;
    }
    case TO_NEG: return -signOf(e->as<UnExpr>()->argument());
    case TO_ADD:
    case TO_SUB:
    {
      int l = signOf(e->as<BinExpr>()->lhs()), r = signOf(e->as<BinExpr>()->rhs());
      if (e->op() == TO_SUB)
        r = -r;
      // A sum has a sure sign only if both sides agree. '5 - (-3)' has 1 and a flipped 1, giving
      // 1; '5 - 3' has 1 and -1, giving 0, because sizes are not compared.
      return l != 0 && l == r ? l : 0;
    }
    default: return 0;
  }
}

// Tells whether a loop's update moves the named variable up (1) or down (-1). A missing update,
// another variable or a step of unknown sign gives 0.
int CheckerVisitor::loopUpdateDirection(Expr *update, const char *name)
{
  update = unwrapParens(update);
  if (!update)
    return 0;
  switch (update->op())
  {
    case TO_INC:
      if (!isIdNamed(update->as<IncExpr>()->argument(), name))
        return 0;
      return update->as<IncExpr>()->diff() > 0 ? 1 : update->as<IncExpr>()->diff() < 0 ? -1 : 0;
    case TO_PLUSEQ:
    case TO_MINUSEQ:
    {
      BinExpr *b = update->as<BinExpr>();
      if (!isIdNamed(b->lhs(), name))
        return 0;
      // The step's sign is taken from its value, so 'i -= 2' gives -1 and 'i -= -2' gives 1.
      return update->op() == TO_PLUSEQ ? signOf(b->rhs()) : -signOf(b->rhs());
    }
    case TO_ASSIGN:
    {
      BinExpr *b = update->as<BinExpr>();
      Expr *value = unwrapParens(b->rhs());
      if (!isIdNamed(b->lhs(), name) || (value->op() != TO_ADD && value->op() != TO_SUB))
        return 0;
      BinExpr *v = value->as<BinExpr>();
      if (isIdNamed(v->lhs(), name))
        return value->op() == TO_ADD ? signOf(v->rhs()) : -signOf(v->rhs());
      // Addition works either way round, so 'i = 1 + i' counts up. 'i = 1 - i' flips between two
      // values and has no direction, so it falls through to 0.
      if (value->op() == TO_ADD && isIdNamed(v->rhs(), name))
        return signOf(v->lhs());
      return 0;
    }
    default: return 0;
  }
}

} // namespace SQCompilation
