#include "helper_visitors.h"

#include "expr_predicates.h"

namespace SQCompilation
{

void PredicateCheckerVisitor::visitNode(Node *n)
{
  if (predicate(searched, n))
  {
    found = true;
    keepSearching = false;
  }
  else if (keepSearching)
    n->visitChildren(this);
}

bool ExistsChecker::predicate(Node *searched, Node *n) const { return equal.check(searched, n); }

bool CheckModificationVisitor::predicate(Node *searched, Node *n) const
{
  Expr *target = modificationTarget(n);
  return target && equal.check(searched, target);
}

void ModificationChecker::visitNode(Node *n)
{
  if (isModificationNode(n))
    found = true;
  else
    n->visitChildren(this);
}

void CallExistsChecker::visitNode(Node *n)
{
  if (n->op() == TO_CALL)
    found = true;
  else
    n->visitChildren(this);
}

void AssignSeqTerminatorFinder::visitNode(Node *n)
{
  if (!callFound && !useFound)
    n->visitChildren(this);
}

void AssignSeqTerminatorFinder::visitExpr(Expr *e)
{
  Visitor::visitExpr(e);
  if (equal.check(searched, e))
    useFound = true;
}

void AssignSeqTerminatorFinder::visitCallExpr(CallExpr *) { callFound = true; }

bool ContainerFillOrTestFinder::isContainer(Expr *e) const { return equal.check(container, unwrapParens(e)); }

bool ContainerFillOrTestFinder::isAccessOnContainer(Expr *e) const
{
  e = unwrapParens(e);
  return e && e->isAccessExpr() && isContainer(e->as<AccessExpr>()->receiver());
}

bool ContainerFillOrTestFinder::fillsOrTests(Node *n) const
{
  TreeOp op = n->op();
  if (op == TO_DELETE)
    return isAccessOnContainer(n->as<UnExpr>()->argument());
  if (op == TO_ASSIGN || op == TO_NEWSLOT || isCompoundAssignOp(op))
    return isAccessOnContainer(n->as<BinExpr>()->lhs());
  if (op == TO_IN)
    return isContainer(n->as<BinExpr>()->rhs());
  if (op == TO_INC)
    return isAccessOnContainer(n->as<IncExpr>()->argument());
  if (op == TO_CALL)
  {
    CallExpr *call = n->as<CallExpr>();
    if (isAccessOnContainer(call->callee()))
      return true;
    for (Expr *arg : call->arguments())
      if (isContainer(arg))
        return true;
    return false;
  }
  if (n->isAccessExpr())
    return n->as<AccessExpr>()->isNullable() && isContainer(n->as<AccessExpr>()->receiver());
  if (op == TO_DESTRUCTURE)
  {
    DestructuringDecl *d = n->as<DestructuringDecl>();
    if (!d->initExpression() || !isContainer(d->initExpression()))
      return false;
    for (VarDecl *v : d->declarations())
      if (v->initializer())
        return true;
  }
  return false;
}

void ContainerFillOrTestFinder::visitNode(Node *n)
{
  if (found)
    return;
  if (fillsOrTests(n))
    found = true;
  else
    n->visitChildren(this);
}

void LoopTerminatorCollector::visitCodeBlockExpr(CodeBlockExpr *e)
{
  ++codeBlockDepth;
  e->visitChildren(this);
  --codeBlockDepth;
}

void LoopTerminatorCollector::visitIfStatement(IfStatement *s)
{
  bool wasUnconditional = unconditional;
  unconditional = false;
  s->visitChildren(this);
  unconditional = wasUnconditional;
}

void LoopTerminatorCollector::visitSwitchStatement(SwitchStatement *s)
{
  bool wasUnconditional = unconditional, wasInSwitch = inSwitch;
  unconditional = false;
  inSwitch = true;
  s->visitChildren(this);
  unconditional = wasUnconditional;
  inSwitch = wasInSwitch;
}

void LoopTerminatorCollector::visitTryStatement(TryStatement *s)
{
  bool wasInTry = inTry;
  inTry = true;
  s->tryStatement()->visit(this);
  inTry = wasInTry;
  for (CatchClause &c : s->catches())
    c.catchStatement->visit(this);
}

void LoopTerminatorCollector::recordUnconditional(Statement *s)
{
  hasUnconditionalTerminator = true;
  if (!unconditionalTerminator)
    unconditionalTerminator = s;
}

void LoopTerminatorCollector::visitReturnStatement(ReturnStatement *s)
{
  if (codeBlockDepth > 0)
    return;
  if (unconditional)
    recordUnconditional(s);
  else if (!hasUnconditionalTerminator)
    hasConditionalReturn = true;
}

void LoopTerminatorCollector::visitThrowStatement(ThrowStatement *s)
{
  if (unconditional && !inTry)
    recordUnconditional(s);
  else if (!hasUnconditionalTerminator)
    hasConditionalThrow = true;
}

void LoopTerminatorCollector::visitBreakStatement(BreakStatement *s)
{
  if (codeBlockDepth > 0)
    return;
  if (unconditional)
    recordUnconditional(s);
  else if (!inSwitch && !hasUnconditionalTerminator)
    hasConditionalBreak = true;
}

void LoopTerminatorCollector::visitContinueStatement(ContinueStatement *s)
{
  if (unconditional)
  {
    recordUnconditional(s);
    hasUnconditionalContinue = true;
  }
  else if (!hasUnconditionalTerminator)
    hasConditionalContinue = true;
}

void FunctionExitValueCollector::visitReturnStatement(ReturnStatement *s)
{
  if (s->argument())
    values.push_back(s->argument());
}

void FunctionExitValueCollector::visitYieldStatement(YieldStatement *s)
{
  if (s->argument())
    values.push_back(s->argument());
}

} // namespace SQCompilation
