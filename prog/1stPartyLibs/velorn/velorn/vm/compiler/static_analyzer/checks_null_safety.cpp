// Checks of the main pass on reads, calls and container literals: values that
// may be null used as containers, indexes or callees, values that cannot be
// null but are tested, containers changed by the loop that iterates them,
// parameters whose shared default container is changed, and call patterns
// that have a cheaper form. They ask the values the flow has left in the
// current scope, so each runs at the point of its visit where those values
// are current; most stay silent while the pass is muted.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "function_ret_type_eval.h"
#include "naming.h"
#include "node_equal.h"

#include <string.h>

namespace SQCompilation
{

namespace
{

bool isFieldRead(Expr *e, const char *field)
{
  return e->op() == TO_GETFIELD && strcmp(e->as<GetFieldExpr>()->fieldName(), field) == 0;
}

bool isEmptyArrayLiteral(Expr *e) { return e && e->op() == TO_ARRAY && e->as<ArrayExpr>()->initializers().empty(); }

Expr *accessReceiver(Expr *e) { return e && e->isAccessExpr() ? e->as<AccessExpr>()->receiver() : nullptr; }

// An Id, or field reads without a null-safe link down to an Id.
bool isPlainDottedChain(Expr *e)
{
  while (e->op() == TO_GETFIELD)
  {
    if (e->as<GetFieldExpr>()->isNullable())
      return false;
    e = e->as<GetFieldExpr>()->receiver();
  }
  return e->op() == TO_ID;
}

// The first ".." of a path leads to the parent folder when a separator
// follows it.
bool climbsToParentDir(const char *path)
{
  const char *dots = strstr(path, "..");
  return dots && (dots[2] == '/' || dots[2] == '\\');
}

bool endsWithExit(Block *b)
{
  ArenaList<Statement *> &stmts = b->statements();
  if (stmts.empty())
    return false;
  TreeOp op = stmts.back()->op();
  return op == TO_RETURN || op == TO_THROW || op == TO_BREAK;
}

} // namespace

bool CheckerVisitor::checkCannotBeNull(Expr *evaluated, const Node *at, const char *text)
{
  Expr *e = evaluated;
  // x = y ?? x leads from the fallback back to the same '??'
  VisitedNodes seen;
  while (e->op() == TO_NULLC && seen.insert(e))
    e = evaluate(e->as<BinExpr>()->rhs());
  bool holds;
  if (e->op() == TO_TERNARY)
  {
    TerExpr *t = e->as<TerExpr>();
    holds = cannotBeNull(evaluate(t->trueExpr())) && cannotBeNull(evaluate(t->falseExpr()));
  }
  else
    holds = cannotBeNull(e);
  if (holds)
    report(at, DI_EXPR_CANNOT_BE_NULL, text);
  return holds;
}

void CheckerVisitor::checkContainerModified(Expr *receiver, const Node *at)
{
  NodeEqualChecker eq;
  int loopIndex = -1;
  for (int i = int(nodeStack.size()) - 1; i >= 0 && loopIndex < 0; i--)
  {
    const NodeStackEntry &entry = nodeStack[i];
    if (entry.marker == NodeStackEntry::NODE && entry.node->op() == TO_FOREACH &&
        eq.check(entry.node->as<ForeachStatement>()->container(), receiver))
      loopIndex = i;
  }
  if (loopIndex < 0)
    return;
  // Leaving the loop right after the change means no further iteration sees
  // the changed container.
  for (int i = int(nodeStack.size()) - 1; i > loopIndex; i--)
  {
    const NodeStackEntry &entry = nodeStack[i];
    if (entry.marker == NodeStackEntry::NODE && entry.node->op() == TO_BLOCK && endsWithExit(entry.node->as<Block>()))
      return;
  }
  report(at, DI_MODIFIED_CONTAINER);
}

void CheckerVisitor::checkSharedDefaultMutation(Expr *e, const Node *at)
{
  if (muted)
    return;
  e = unwrapParens(e);
  if (!e || e->op() != TO_ID)
    return;
  ValueRef *v = findValueByName(e->as<Id>()->name());
  if (!v || v->info->kind != SK_PARAMETER || v->state != VALUE_UNKNOWN || v->assigned)
    return;
  ParamDecl *p = v->info->declNode()->as<ParamDecl>();
  if (p->hasDefaultValue() && isMutableContainerExpr(p->defaultValue()))
    report(at, DI_MUTATING_SHARED_DEFAULT, p->name());
}

const char *CheckerVisitor::requireCalleeName(CallExpr *call)
{
  Expr *callee = call->callee();
  bool reachedClass = false;
  FunctionSummary *s = findFunctionSummary(callee, &reachedClass);
  if (reachedClass)
    return nullptr;
  if (s)
    return s->declaration->name();
  callee = unwrapParens(callee);
  if (callee->op() == TO_ID)
    return callee->as<Id>()->name();
  if (callee->op() == TO_GETFIELD && callee->as<GetFieldExpr>()->receiver()->op() == TO_ROOT_TABLE_ACCESS)
    return callee->as<GetFieldExpr>()->fieldName();
  return nullptr;
}

void CheckerVisitor::checkCallForms(CallExpr *call)
{
  if (muted)
    return;
  Expr *callee = call->callee();
  ArenaList<Expr *> &args = call->arguments();

  if (isFieldRead(callee, "extend") && !args.empty() && args[0]->op() == TO_ARRAY)
    report(call, DI_EXTENT_TO_APPEND);

  if (isFieldRead(callee, "__merge") && !callee->as<GetFieldExpr>()->isNullable() && !call->isNullable() &&
      args.size() == 1 && args[0]->op() == TO_TABLE && args[0]->as<TableExpr>()->members().empty())
  {
    Expr *receiver = callee->as<GetFieldExpr>()->receiver();
    char buf[kPathBufferSize];
    const char *path;
    if (isPlainDottedChain(receiver) && evaluate(receiver)->op() != TO_CLASS && (path = pathText(receiver, buf)))
      report(call, DI_MERGE_EMPTY_TABLE, path);
  }

  if (isFieldRead(callee, "resize") && isEmptyArrayLiteral(callee->as<GetFieldExpr>()->receiver()))
    report(call, DI_EMPTY_ARRAY_RESIZE);

  if (args.size() == 1)
  {
    Expr *module = evaluate(args[0]);
    const char *name;
    if (isStringLiteral(module) && (name = requireCalleeName(call)) &&
        (strcmp(name, "require") == 0 || strcmp(name, "require_optional") == 0))
    {
      resolveRequire(call, module->as<LiteralExpr>()->asString());
      checkAlreadyRequired(call, module->as<LiteralExpr>()->asString());
    }
  }

  if (!call->isNullable() && isPotentiallyNullable(callee))
    report(callee, DI_ACCESS_POTENTIALLY_NULLED, callee->op() == TO_ID ? callee->as<Id>()->name() : "expression",
      "function");
}

void CheckerVisitor::checkRestrictedCalls(CallExpr *call)
{
  if (muted)
    return;
  const char *name = calleeNameOf(call);
  if (!name)
    return;
  ArenaList<Expr *> &args = call->arguments();

  if (nameInList(name, forbiddenFunctions))
    report(call, DI_FORBIDDEN_FUNCTION, name);

  if (nameInList(name, rootOnlyFunctions))
    for (const NodeStackEntry &entry : nodeStack)
      if (entry.marker != NodeStackEntry::TABLE_MEMBER &&
          (entry.node->op() == TO_FUNCTION || entry.node->op() == TO_CLASS))
      {
        report(call, DI_CALL_FROM_ROOT, name);
        break;
      }

  if (nameInList(name, parentDirForbiddenFunctions) && !args.empty())
  {
    Expr *path = evaluate(args[0]);
    if (isStringLiteral(path) && climbsToParentDir(path->as<LiteralExpr>()->asString()))
      report(call, DI_FORBIDDEN_PARENT_DIR);
  }
}

void CheckerVisitor::checkContainerModifyingCall(CallExpr *call)
{
  if (muted)
    return;
  const char *name = calleeNameOf(call);
  if (name && nameInList(name, modifyingFunctions) && call->callee()->isAccessExpr())
    checkContainerModified(accessReceiver(call->callee()), call);
}

void CheckerVisitor::checkCallReceiverAndCallbacks(CallExpr *call)
{
  if (muted)
    return;
  const char *name = calleeNameOf(call);
  ArenaList<Expr *> &args = call->arguments();

  if (name && nameInList(name, modifyingFunctions))
    if (Expr *receiver = accessReceiver(unwrapParens(call->callee())))
      checkSharedDefaultMutation(receiver, call);

  if (call->isNullable())
    checkCannotBeNull(evaluate(call->callee()), call->callee(), "call");

  if (!name || args.empty())
    return;
  FunctionReturnTypeEvaluator returns(this);

  if (nameInList(name, boolLambdaFunctions))
  {
    Expr *fn = unwrapParens(args[0]);
    const uint32_t allowed = RET_NULL | RET_BOOL | RET_NUMBER | RET_CALL_RESULT | RET_UNKNOWN;
    if (fn->op() == TO_FUNCTION && (returns.evaluateFunction(fn->as<FunctionExpr>()->body()) & ~allowed))
      report(fn, DI_BOOL_LAMBDA_REQUIRED, name);
  }

  Expr *callback = evaluate(args[0]);
  if (callback->op() != TO_FUNCTION)
    return;
  FunctionExpr *fn = callback->as<FunctionExpr>();

  if (nameInList(name, callbackMustReturnFunctions) && (returns.evaluateFunction(fn->body()) & RET_NONE))
    report(fn, DI_CALLBACK_SHOULD_RETURN_VALUE, name);

  if (nameInList(name, callbackMustNotReturnFunctions) && !isLambdaReturningCall(fn))
  {
    const uint32_t allowed = RET_NONE | RET_CALL_RESULT | RET_UNKNOWN | RET_THROW;
    if (returns.evaluateFunction(fn->body()) & ~allowed)
      report(fn, DI_CALLBACK_SHOULD_NOT_RETURN, name);
  }
}

// `@() f()` hands on whatever f gives; whether f returns anything is f's
// business, not the callback's.
bool CheckerVisitor::isLambdaReturningCall(FunctionExpr *fn)
{
  if (!fn->isLambda || !fn->body())
    return false;
  ArenaList<Statement *> &stmts = fn->body()->statements();
  if (stmts.size() != 1 || stmts[0]->op() != TO_RETURN)
    return false;
  Expr *value = stmts[0]->as<ReturnStatement>()->argument();
  return value && value->op() == TO_CALL;
}

void CheckerVisitor::checkFieldReadReceiver(GetFieldExpr *e)
{
  if (muted)
    return;
  Expr *receiver = e->receiver();
  if (!e->isNullable() && !hasNullSafeLink(receiver) && isPotentiallyNullable(receiver))
    report(receiver, DI_ACCESS_POTENTIALLY_NULLED, "expression", "container");
}

void CheckerVisitor::checkFieldReadMembers(GetFieldExpr *e)
{
  Expr *receiver = e->receiver();
  char buf[kPathBufferSize];
  if (const char *path = pathText(receiver, buf))
  {
    ValueRef *v = findValueByName(path);
    if (v && v->info->kind == SK_ENUM)
      if (ValueRef *member = findValueByName(qualifiedName(path, e->fieldName())))
        member->info->used = true;
  }

  if (muted || receiver->op() != TO_ID || strcmp(receiver->as<Id>()->name(), "this") != 0)
    return;
  int memberIndex = int(nodeStack.size()) - 1;
  while (memberIndex >= 0 && nodeStack[memberIndex].marker != NodeStackEntry::TABLE_MEMBER)
    memberIndex--;
  if (memberIndex < 1 || !(nodeStack[memberIndex].member->memberFlags & TMF_STATIC))
    return;
  const NodeStackEntry &below = nodeStack[memberIndex - 1];
  if (below.marker != NodeStackEntry::NODE || below.node->op() != TO_CLASS)
    return;
  for (const TableMember &m : below.node->as<ClassExpr>()->members())
    if ((m.memberFlags & TMF_STATIC) && isStringLiteral(m.key) &&
        strcmp(m.key->as<LiteralExpr>()->asString(), e->fieldName()) == 0)
      return;
  report(e, DI_USED_FROM_STATIC, e->fieldName(), "static member");
}

void CheckerVisitor::checkSlotRead(GetSlotExpr *e)
{
  if (muted)
    return;
  Expr *key = e->key();
  switch (evaluate(key)->op())
  {
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_NOT: report(key, DI_BOOL_AS_INDEX); break;
    default: break;
  }
  Expr *receiver = e->receiver();
  if (e->isNullable() || hasNullSafeLink(receiver))
    return;
  if (isPotentiallyNullable(key))
    report(key, DI_POTENTIALLY_NULLED_INDEX);
  if (isPotentiallyNullable(receiver))
    report(receiver, DI_ACCESS_POTENTIALLY_NULLED, "expression", "container");
}

void CheckerVisitor::checkForeachContainer(ForeachStatement *s)
{
  if (!muted && isPotentiallyNullable(s->container()))
    report(s->container(), DI_POTENTIALLY_NULLED_CONTAINER);
}

void CheckerVisitor::checkDestructuringSource(DestructuringDecl *d)
{
  if (muted)
    return;
  bool someWithoutDefault = false;
  for (VarDecl *v : d->declarations())
    someWithoutDefault |= v->initializer() == nullptr;
  Expr *init = d->initExpression();
  if (someWithoutDefault && isPotentiallyNullable(init))
    report(d, DI_ACCESS_POTENTIALLY_NULLED, init->op() == TO_ID ? init->as<Id>()->name() : "expression", "container");
}

void CheckerVisitor::checkArraySpreadGuards(ArrayExpr *e)
{
  if (muted)
    return;
  for (Expr *element : e->initializers())
  {
    if (element->op() != TO_SPREAD)
      continue;
    Expr *source = stripWrappers(element->as<UnExpr>()->argument());
    if (source->op() == TO_NULLC && isEmptyArrayLiteral(stripWrappers(source->as<BinExpr>()->rhs())))
      report(source, DI_REDUNDANT_SPREAD_GUARD, "array");
  }
}

void CheckerVisitor::checkDeleteTarget(UnExpr *e)
{
  Expr *target = e->argument();
  if (e->op() != TO_DELETE || !target->isAccessExpr())
    return;
  if (!muted)
    checkContainerModified(accessReceiver(target), e);
  checkSharedDefaultMutation(accessReceiver(target), e);
}

void CheckerVisitor::checkNullTest(BinExpr *b)
{
  if (nullCheckMode == 2 || (muted && nullCheckMode != 1))
    return;
  Expr *tested = nullptr;
  const char *text = "equal check";
  if (b->op() == TO_NULLC)
  {
    tested = b->lhs();
    text = "null coalescing";
  }
  else if (b->op() == TO_EQ || b->op() == TO_NE)
  {
    if (isNullLiteral(evaluate(b->lhs())))
      tested = b->rhs();
    else if (isNullLiteral(evaluate(b->rhs())))
      tested = b->lhs();
  }
  if (!tested)
    return;
  if (nullCheckMode == 1)
  {
    // A while condition's first look: the loop body may still make the
    // tested value nullable, so the candidate is decided after the body.
    bool savedMuted = muted;
    muted = true;
    if (checkCannotBeNull(evaluate(tested), tested, text))
      deferredChecks->push_back({tested, text});
    muted = savedMuted;
    return;
  }
  checkCannotBeNull(evaluate(tested), tested, text);
}

void CheckerVisitor::checkAssignmentTarget(BinExpr *b)
{
  TreeOp op = b->op();
  if (op != TO_ASSIGN && op != TO_NEWSLOT && !isCompoundAssignOp(op))
    return;
  if (Expr *receiver = accessReceiver(unwrapParens(b->lhs())))
    checkSharedDefaultMutation(receiver, b);
}

void CheckerVisitor::checkIncrementTarget(IncExpr *e)
{
  if (Expr *receiver = accessReceiver(unwrapParens(e->argument())))
    checkSharedDefaultMutation(receiver, e);
}

} // namespace SQCompilation
