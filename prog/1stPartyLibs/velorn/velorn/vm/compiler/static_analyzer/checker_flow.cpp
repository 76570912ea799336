// The order in which the main pass visits each kind of node, copies and
// joins the scope chain, and runs the checks.
//
// There is no control-flow graph: at every branch the scope chain is cloned,
// each branch works on its own clone, and the clones are joined where the
// branches meet. Loops are walked twice: a muted pass learns what the body
// does to the values, and the reporting pass starts from what it left (for
// and foreach merged with the values before the loop).
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "node_equal.h"

#include <sqclass.h>
#include <sqtable.h>

namespace SQCompilation
{

// Clones the scope together with what it knows of plain outer variables; visitFunctionExpr passes
// true instead, to have that forgotten. The method that asks for a clone also calls destroy() on
// it, after its values were joined or given up.
static VarScope *copyOf(VarScope *s, Arena *arena) { return s->clone(arena, false); }

void CheckerVisitor::visitNode(Node *n)
{
  // n has to be on the node stack while its children are visited, so that what runs for a child
  // can look up at its ancestors. Every push here needs its pop on all paths.
  pushNode(n);
  n->visitChildren(this);
  popNode();
}

// ---- statements

void CheckerVisitor::visitBlock(Block *b)
{
  checkForgottenDo(b);
  checkUnreachableCode(b);
  checkAssignedTwice(b);
  checkAssignedBack(b);
  checkBlockFunctionPairs(b);
  checkAssignedExprDuplicates(b);
  VarScope *entry = currentScope;
  // The block's scope lives on the native stack, so currentScope must be back at entry before the
  // method returns. The parent link is cut before checkUnused, which leaves that check only the
  // names declared in this block.
  VarScope scope(entry->owner, entry);
  currentScope = &scope;
  pushNode(b);
  IndentationState indentation;
  for (Statement *s : b->statements())
  {
    s->visit(this);
    // Numbers the statements of the block. applyCondition compares stamps to learn whether a
    // variable still has the value it had when another one was computed from it, so the count must
    // move after every statement.
    scope.stamp++;
    checkIndentation(indentation, s);
  }
  popNode();
  currentScope = entry;
  scope.parent = nullptr;
  scope.checkUnused(this);
}

void CheckerVisitor::visitIfStatement(IfStatement *s)
{
  checkIfBranches(s);
  checkSubsumedIf(s);
  checkThenAndElseEquals(s);
  checkConstantCondition(s->condition());
  checkSuspiciousFormatting(s->thenBranch(), s);
  VarScope *entry = currentScope;
  VarScope *thenCopy = copyOf(entry, arena);
  VarScope *elseCopy = s->elseBranch() ? copyOf(entry, arena) : nullptr;
  pushNode(s);

  // what the condition itself writes is not followed into the branches; its
  // copy overlays the entry scope, which nothing changes meanwhile
  VarScope *condCopy = entry->overlayClone(arena);
  currentScope = condCopy;
  s->condition()->visit(this);
  condCopy->destroy();
  currentScope = entry;
  // Without an else branch the failing side is refined in entry itself. After `if (x == null)
  // return`, x is marked not null in entry, and since the branch does not fall through, nothing
  // below takes the mark away again.
  applyCondition(s->condition(), thenCopy, elseCopy ? elseCopy : entry);

  currentScope = thenCopy;
  s->thenBranch()->visit(this);
  bool thenFalls = statementFallsThrough(s->thenBranch());
  bool elseFalls = true;
  if (elseCopy)
  {
    currentScope = elseCopy;
    s->elseBranch()->visit(this);
    elseFalls = statementFallsThrough(s->elseBranch());
  }
  popNode();
  currentScope = entry;

  // Only branches that reach the end of the statement contribute values. When neither does, entry
  // stays as it was before the condition; when the 'then' branch leaves and there is no else,
  // entry already holds the refined failing side.
  if (!thenFalls)
  {
    if (elseCopy && elseFalls)
      entry->copyFrom(elseCopy);
  }
  else if (elseCopy && !elseFalls)
    entry->copyFrom(thenCopy);
  else if (elseCopy)
  {
    // With an else branch one of the two has run, so the values from before the statement must not
    // survive: the copies are joined with each other and the result replaces entry. Without one,
    // entry stands for the skipped branch and is merged instead.
    thenCopy->merge(elseCopy, true);
    entry->copyFrom(thenCopy);
  }
  else
    entry->merge(thenCopy, true);

  thenCopy->destroy();
  if (elseCopy)
    elseCopy->destroy();
}

void CheckerVisitor::visitWhileStatement(WhileStatement *s)
{
  checkUnconditionalTerminator(s);
  checkEmptyBody(s->body(), "'while' loop");
  checkSuspiciousFormatting(s->body(), s);
  VarScope *entry = currentScope;
  VarScope *loopCopy = copyOf(entry, arena);
  currentScope = loopCopy;
  std::vector<DeferredNullCheck> *savedDeferred = deferredChecks;
  int32_t savedMode = nullCheckMode;
  std::vector<DeferredNullCheck> candidates;
  // The vector is a local of this visit, so the pointer to the enclosing loop's list has to be put
  // back before returning. A nested while loop thereby collects into its own list.
  deferredChecks = &candidates;

  bool savedMuted = muted;
  muted = true;
  nullCheckMode = 1;
  s->condition()->visit(this);
  nullCheckMode = 0;
  {
    // The braces matter: currentBreakable must be restored before the condition is visited again.
    // The null exit scope makes a `break` of this pass write nothing, while a `continue` still
    // merges into loopCopy.
    BreakableScope loop(currentBreakable, BreakableScope::BSK_LOOP, s, loopCopy, nullptr);
    s->body()->visit(this);
  }
  muted = savedMuted;

  // a test that looked useless before the body ran may not be after it
  nullCheckMode = 2;
  s->condition()->visit(this);
  nullCheckMode = 0;
  for (const DeferredNullCheck &c : candidates)
    if (!isPotentiallyNullable(c.expression))
      report(c.expression, DI_EXPR_CANNOT_BE_NULL, c.text);

  // Inside the silent pass of an enclosing loop the second walk is left out, which keeps nested
  // loops cheap. The innermost of three nested loops has its body visited 4 times this way, where
  // two walks at every level would make it 8.
  if (!muted)
  {
    BreakableScope loop(currentBreakable, BreakableScope::BSK_LOOP, s, loopCopy, entry);
    // The refinement comes before the body. A `break` merges its values into entry during the
    // visit, and marking entry afterwards would wipe out a possible null that such a break had
    // brought.
    applyCondition(s->condition(), loopCopy, entry);
    s->body()->visit(this);
  }
  deferredChecks = savedDeferred;
  nullCheckMode = savedMode;

  currentScope = entry;
  // The body may not run at all, so the values from before the loop stay possible and are merged
  // with the loop's, where a do-while loop replaces them.
  entry->merge(loopCopy, true);
  loopCopy->destroy();
}

void CheckerVisitor::visitDoWhileStatement(DoWhileStatement *s)
{
  checkUnconditionalTerminator(s);
  VarScope *entry = currentScope;
  VarScope *loopCopy = copyOf(entry, arena);
  currentScope = loopCopy;

  bool savedMuted = muted;
  muted = true;
  {
    BreakableScope loop(currentBreakable, BreakableScope::BSK_LOOP, s, loopCopy, nullptr);
    s->body()->visit(this);
    // The condition follows the body in both walks and shares its scope, since the test sees what
    // the body has just written.
    s->condition()->visit(this);
  }
  muted = savedMuted;
  if (!muted)
  {
    BreakableScope loop(currentBreakable, BreakableScope::BSK_LOOP, s, loopCopy, entry);
    s->body()->visit(this);
    s->condition()->visit(this);
  }

  // the body runs at least once: its values replace the ones before the loop
  currentScope = entry;
  entry->copyFrom(loopCopy);
  loopCopy->destroy();
}

// The silent pass of a for or foreach loop: what the body (and the
// modifier) does on any iteration is merged into the loop's scope.
void CheckerVisitor::visitLoopBodySilently(LoopStatement *s, VarScope *loopScope, Expr *modifier)
{
  bool savedMuted = muted;
  muted = true;
  // The body works on a copy so that loopScope still has the values before the first iteration
  // when the two are merged. Afterwards loopScope describes any iteration: a variable that is 0
  // before the loop and changed by the body counts as either.
  VarScope *passCopy = copyOf(loopScope, arena);
  currentScope = passCopy;
  {
    BreakableScope loop(currentBreakable, BreakableScope::BSK_LOOP, s, passCopy, nullptr);
    s->body()->visit(this);
    if (modifier)
      modifier->visit(this);
  }
  // The caller goes on in loopScope (visitForStatement visits the condition next), so this, and
  // not the scope of the silent pass, has to be current on return.
  currentScope = loopScope;
  loopScope->merge(passCopy, true);
  passCopy->destroy();
  muted = savedMuted;
}

void CheckerVisitor::visitForStatement(ForStatement *s)
{
  checkUnconditionalTerminator(s);
  checkForLoopVariable(s);
  checkForDirection(s);
  checkSuspiciousFormatting(s->body(), s);
  VarScope *outer = currentScope;
  VarScope *exitCopy = copyOf(outer, arena);
  // Two layers: names declared by the loop live in loopScope, and writes to names from outside
  // reach its parent exitCopy. outer itself keeps the values before the loop until the merge at
  // the end, which accounts for a loop that runs zero times.
  VarScope loopScope(outer->owner, exitCopy);
  currentScope = &loopScope;
  pushNode(s);
  if (s->initializer())
    s->initializer()->visit(this);

  visitLoopBodySilently(s, &loopScope, s->modifier());
  // Visited only after the silent pass, so the condition is judged with the values later
  // iterations may bring and not just with those of the initializer.
  if (s->condition())
    s->condition()->visit(this);

  if (!muted)
  {
    BreakableScope loop(currentBreakable, BreakableScope::BSK_LOOP, s, &loopScope, exitCopy);
    if (s->condition())
      applyCondition(s->condition(), &loopScope, exitCopy);
    s->body()->visit(this);
    if (s->modifier())
      s->modifier()->visit(this);
  }
  popNode();

  outer->merge(exitCopy, true);
  currentScope = outer;
  // The link has to go before exitCopy is destroyed. It also confines checkUnused to the names the
  // loop itself declared.
  loopScope.parent = nullptr;
  loopScope.checkUnused(this);
  exitCopy->destroy();
}

void CheckerVisitor::visitForeachStatement(ForeachStatement *s)
{
  checkUnconditionalTerminator(s);
  checkForeachContainer(s);
  checkSuspiciousFormatting(s->body(), s);
  VarScope *outer = currentScope;
  VarScope *exitCopy = copyOf(outer, arena);
  // Layered as in visitForStatement: the iteration variables live in loopScope, outside writes
  // reach exitCopy. There is no condition to refine by, so exitCopy changes only through the body
  // and the container expression.
  VarScope loopScope(outer->owner, exitCopy);
  currentScope = &loopScope;
  if (s->idx())
    declareIterationVariable(s->idx());
  declareIterationVariable(s->val());
  pushNode(s);
  s->container()->visit(this);

  visitLoopBodySilently(s, &loopScope, nullptr);

  if (!muted)
  {
    BreakableScope loop(currentBreakable, BreakableScope::BSK_LOOP, s, &loopScope, exitCopy);
    s->body()->visit(this);
  }
  popNode();

  outer->merge(exitCopy, true);
  currentScope = outer;
  loopScope.parent = nullptr;
  loopScope.checkUnused(this);
  exitCopy->destroy();
}

void CheckerVisitor::visitSwitchStatement(SwitchStatement *s)
{
  checkDuplicateCases(s);
  checkMissedBreak(s);
  s->expression()->visit(this);
  // Installed after the switch expression was visited. Both scopes are null: a `break` that finds
  // a switch innermost merges nothing, as the case copies are joined below anyway, and a
  // `continue` walks past it to the enclosing loop.
  BreakableScope sw(currentBreakable, BreakableScope::BSK_SWITCH, s, nullptr, nullptr);
  VarScope *entry = currentScope;
  std::vector<VarScope *> kept;
  // a case value is evaluated after the previous case's body, on fallthrough
  for (SwitchCase &c : s->cases())
  {
    c.val->visit(this);
    // Each case starts from entry, not from the case before it. The copies are therefore merged
    // only after the last one was visited: an earlier merge would leak one case's values into the
    // next, and an earlier destroy() would free the scope that the next case value is visited in.
    VarScope *copy = copyOf(entry, arena);
    currentScope = copy;
    c.stmt->visit(this);
    kept.push_back(copy);
  }
  if (s->defaultCase().stmt)
  {
    VarScope *copy = copyOf(entry, arena);
    currentScope = copy;
    s->defaultCase().stmt->visit(this);
    kept.push_back(copy);
  }
  currentScope = entry;
  for (VarScope *copy : kept)
  {
    // entry keeps its own values in the join, which covers a switch where no case matches.
    entry->merge(copy, true);
    copy->destroy();
  }
}

void CheckerVisitor::visitTryStatement(TryStatement *s)
{
  VarScope *entry = currentScope;
  VarScope *tryCopy = copyOf(entry, arena);
  currentScope = tryCopy;
  s->tryStatement()->visit(this);
  for (CatchClause &c : s->catches())
  {
    // A clause starts from the values before the try statement. The exception variable gets a
    // scope of its own on top of the clone, so it does not take part in the merge into tryCopy.
    VarScope *clauseCopy = copyOf(entry, arena);
    {
      VarScope clauseScope(clauseCopy->owner, clauseCopy);
      currentScope = &clauseScope;
      if (c.exceptionType)
        c.exceptionType->visit(this);
      declareException(c.exceptionId);
      c.exceptionId->visit(this);
      c.catchStatement->visit(this);
      // Cut off before the scope dies, because clauseCopy is still merged and destroyed below.
      // Unlike the scopes of blocks and loops, this one is not given to checkUnused.
      clauseScope.parent = nullptr;
    }
    tryCopy->merge(clauseCopy, true);
    clauseCopy->destroy();
  }
  currentScope = entry;
  // Either the try body or one of the clauses completed, so their join replaces the values in
  // entry.
  entry->copyFrom(tryCopy);
  tryCopy->destroy();
}

void CheckerVisitor::visitBreakStatement(BreakStatement *s)
{
  if (!currentBreakable || currentBreakable->kind == BreakableScope::BSK_SWITCH)
    return;
  // Null in a silent pass, where the break is ignored. currentScope may lie several blocks below
  // the exit scope, hence mergeDeeper instead of merge.
  if (currentBreakable->exitScope)
    currentBreakable->exitScope->mergeDeeper(currentScope, true);
}

void CheckerVisitor::visitContinueStatement(ContinueStatement *s)
{
  BreakableScope *loop = currentBreakable;
  // A switch does not catch a `continue`. The loop found has a loop scope by the assertion in
  // BreakableScope, in the silent pass as well, so no null test is needed.
  while (loop && loop->kind != BreakableScope::BSK_LOOP)
    loop = loop->parent;
  if (!loop)
    return;
  loop->loopScope->mergeDeeper(currentScope, false);
}

void CheckerVisitor::visitExprStatement(ExprStatement *s)
{
  // A true result from the check ends the visit: the expression is then not walked at all.
  if (!checkExprStatement(s))
    visitNode(s);
}

// ---- expressions

void CheckerVisitor::visitFunctionExpr(FunctionExpr *f)
{
  // methods and members of tables and classes are not names of the scope
  bool isMember = !nodeStack.empty() && nodeStack.back().marker == NodeStackEntry::TABLE_MEMBER;
  // isMember has to be read before this push, since afterwards the top of the stack is f itself
  // and no longer the entry that visitTableMembers put there.
  pushNode(f);
  VarScope *outer = currentScope;
  // inside the function nothing is assumed about outer plain variables:
  // it may run at any time
  VarScope *outerCopy = outer->clone(arena, true);
  VarScope scope(f, outerCopy);
  // A function in a loop body is visited more than once and keeps the summary of its first visit.
  // The reference is read again after the body, where nested functions may have added entries, so
  // functionSummaries must be a container whose references survive insertion.
  FunctionSummary *&summary = functionSummaries[f];
  if (!summary)
    summary = arena->make<FunctionSummary>(arena, outer->owner, f);
  FunctionSummary *enclosing = currentInfo;
  currentScope = &scope;
  currentInfo = summary;
  checkFunctionReturns(f);

  // All parameters are declared before any destructuring pattern is visited, so a pattern may
  // refer to a parameter that stands after it.
  for (ParamDecl *p : f->parameters())
    p->visit(this);
  for (ParamDecl *p : f->parameters())
    if (p->destructuring)
      p->destructuring->visit(this);
  f->body()->visit(this);

  if (enclosing)
    enclosing->joinModifications(summary);
  currentScope = outer;
  scope.parent = nullptr;
  scope.checkUnused(this);
  popNode();
  currentInfo = enclosing;
  // Destroyed without a merge: what the body writes to outer variables does not show in outer's
  // values, because defining a function does not run it.
  outerCopy->destroy();
  // The name enters the enclosing scope after the copy the function saw, and
  // only now: the copy overlays that scope, which must not change under it.
  if (!isMember)
    declareFunctionName(f, outer);
}

void CheckerVisitor::visitTerExpr(TerExpr *e)
{
  checkTernaryOperands(e);
  checkConstantCondition(e->condition());
  checkTernaryRedundancy(e);
  pushNode(e);
  // Unlike in visitIfStatement, the condition is visited in the entry scope, so its writes reach
  // both copies and stay visible after the expression.
  e->condition()->visit(this);
  VarScope *entry = currentScope;
  VarScope *thenCopy = copyOf(entry, arena);
  VarScope *elseCopy = copyOf(entry, arena);
  applyCondition(e->condition(), thenCopy, elseCopy);
  currentScope = thenCopy;
  e->trueExpr()->visit(this);
  currentScope = elseCopy;
  e->falseExpr()->visit(this);
  popNode();
  currentScope = entry;
  // Exactly one of the operands is evaluated, so the join of the two copies replaces entry.
  thenCopy->merge(elseCopy, true);
  entry->copyFrom(thenCopy);
  thenCopy->destroy();
  elseCopy->destroy();
}

// Relies on the compound assignment operators standing together in the enum, from TO_PLUSEQ to
// TO_MODEQ.
static bool isCompoundAssignment(TreeOp op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }

void CheckerVisitor::visitBinExpr(BinExpr *e)
{
  checkOperatorPrecedence(e);
  checkSameOperands(e);
  checkLogicalAndEquality(e);
  checkArithmeticOperands(e);
  checkComparedWithBool(e);
  checkComparisonOperands(e);
  checkTypeStrings(e);
  checkConcatenationAndCoalescing(e);
  checkNullTest(e);
  checkRedundantBound(e);
  checkRangeCheck(e);
  checkAssignmentTarget(e);
  TreeOp op = e->op();
  if (op == TO_NULLC || op == TO_OROR || op == TO_ANDAND)
  {
    pushNode(e);
    visitShortCircuit(e->lhs(), e->rhs(), op != TO_ANDAND);
    popNode();
  }
  else if (op == TO_ASSIGN || op == TO_NEWSLOT || isCompoundAssignment(op))
  {
    // the value is computed before the target is written
    pushNode(e);
    e->rhs()->visit(this);
    e->lhs()->visit(this);
    popNode();
  }
  else
    visitNode(e);

  // Recorded only after both sides were visited, so in `x = x.next` the read of x still meets the
  // old value. TO_NEWSLOT shares the visiting order above but records nothing here.
  if (op == TO_ASSIGN)
    recordAssignment(e);
  else if (isCompoundAssignment(op))
    recordCompoundAssignment(e);
}

void CheckerVisitor::visitShortCircuit(Expr *lhs, Expr *rhs, bool orLike)
{
  lhs->visit(this);
  VarScope *entry = currentScope;
  // The left operand is always evaluated and was visited in entry; the right one may be skipped,
  // so its effects are merged back rather than copied. In `x && x.y` the copy has x marked not
  // null while x.y is visited.
  VarScope *copy = copyOf(entry, arena);
  if (orLike)
    applyCondition(lhs, nullptr, copy);
  else
    applyCondition(lhs, copy, nullptr);
  currentScope = copy;
  rhs->visit(this);
  currentScope = entry;
  entry->merge(copy, true);
  copy->destroy();
}

void CheckerVisitor::visitCallExpr(CallExpr *e)
{
  checkCallForms(e);
  checkPersistId(e);
  checkRestrictedCalls(e);
  checkFormatArgumentsCount(e);
  checkSubstArgumentIndex(e);
  checkContainerModifyingCall(e);
  checkUnwantedModification(e);
  checkCallReceiverAndCallbacks(e);
  checkSameArgs(e);
  invalidateAfterCall(e);
  // The callee is evaluated first, so a variable whose value leads to `assert` counts as well. The
  // second argument allowed here takes no part in the refinement, which uses only the first.
  Expr *callee = evaluate(e->callee());
  uint32_t nargs = e->arguments().size();
  // what an assertion states holds after it
  if (callee->op() == TO_ID && strcmp(static_cast<Id *>(callee)->name(), "assert") == 0 && (nargs == 1 || nargs == 2))
    applyCondition(e->arguments()[0], currentScope, nullptr);
  visitNode(e);
  checkCallArity(e);
}

void CheckerVisitor::visitId(Id *e) { recordRead(e); }

void CheckerVisitor::visitGetFieldExpr(GetFieldExpr *e)
{
  checkFieldReadReceiver(e);
  checkAccessPotentiallyEmpty(e);
  checkFieldReadMembers(e);
  visitNode(e);
  checkMissingField(e);
}

void CheckerVisitor::visitGetSlotExpr(GetSlotExpr *e)
{
  checkSlotRead(e);
  checkAccessPotentiallyEmpty(e);
  visitNode(e);
}

void CheckerVisitor::visitLiteralExpr(LiteralExpr *e)
{
  checkForgotSubst(e);
  visitNode(e);
}

void CheckerVisitor::visitUnExpr(UnExpr *e)
{
  checkDeleteTarget(e);
  visitNode(e);
}

void CheckerVisitor::visitArrayExpr(ArrayExpr *e)
{
  checkArraySpreadGuards(e);
  visitNode(e);
}

void CheckerVisitor::visitIncExpr(IncExpr *e)
{
  checkIncrementTarget(e);
  visitNode(e);
  // Comes after the visit, so the operand is read with the value it had before the step.
  recordIncrement(e);
}

void CheckerVisitor::visitTableMembers(TableExpr *e)
{
  checkTableFunctionPairs(e);
  for (TableMember &m : e->members())
  {
    if (m.key)
      checkKeyAndFunctionName(m.key, m.value);
    checkRedundantSpreadGuard(m);
    // The marker entry is on top of the stack when the value is visited. A function expression
    // that is directly the value finds it there and does not declare its name in the enclosing
    // scope.
    NodeStackEntry entry;
    entry.marker = NodeStackEntry::TABLE_MEMBER;
    entry.member = &m;
    nodeStack.push_back(entry);
    if (m.key)
      m.key->visit(this);
    m.value->visit(this);
    nodeStack.pop_back();
  }
}

void CheckerVisitor::visitTableExpr(TableExpr *e) { visitTableMembers(e); }

void CheckerVisitor::visitClassExpr(ClassExpr *e)
{
  pushNode(e);
  if (e->classKey())
    e->classKey()->visit(this);
  if (Expr *base = e->classBase())
  {
    base->visit(this);
    Expr *evaluated = stripWrappers(evaluate(stripWrappers(base)));
    // A class may be visited several times with different values in scope. If two visits disagree
    // on the base, the entry becomes null and stays null, as no later result equals it. A class
    // that evaluates to its own base is stored as null too, so that following bases does not
    // circle on it.
    auto it = classBases.find(e);
    if ((it != classBases.end() && it->second != evaluated) || evaluated == e)
      classBases[e] = nullptr;
    else
      classBases[e] = evaluated;
  }
  visitTableMembers(e);
  popNode();
}

// ---- declarations

void CheckerVisitor::visitVarDecl(VarDecl *d)
{
  // The initializer is visited before the name exists, so in `local x = x` the right side refers
  // to an outer x.
  visitNode(d);
  checkDeclaration(d);
  declareVar(d);
}

void CheckerVisitor::visitParamDecl(ParamDecl *d)
{
  visitNode(d);
  declareParam(d);
}

void CheckerVisitor::visitConstDecl(ConstDecl *d)
{
  visitNode(d);
  declareConst(d);
}

void CheckerVisitor::visitEnumDecl(EnumDecl *d)
{
  // The enum and each constant are declared ahead of the value visits, the opposite of the order
  // used for const declarations.
  declareEnum(d);
  pushNode(d);
  for (EnumConst &c : d->constants())
  {
    declareEnumConst(d, c);
    c.val->visit(this);
  }
  popNode();
}

void CheckerVisitor::visitDestructuringDecl(DestructuringDecl *d)
{
  checkDestructuringSource(d);
  // the names take their values after the initializer was computed
  pushNode(d);
  if (d->initExpression())
    d->initExpression()->visit(this);
  for (VarDecl *v : d->declarations())
    v->visit(this);
  popNode();
  checkDestructuring(d);
}

void CheckerVisitor::visitImportStatement(ImportStatement *s)
{
  declareImports(s);
  visitNode(s);
}

// ---- conditions

void CheckerVisitor::setValueFlags(Expr *e, uint32_t toPositive, uint32_t toNegative)
{
  ValueRef *v = findValueByPath(e);
  if (!v)
    return;
  // A flag ends up in at most one of the two sets. Marking not null passes (0, NULL_FLAG): a set
  // bit in flagsPositive is cleared and the one in flagsNegative is set, so the latest mark wins
  // over the earlier one.
  v->flagsPositive = (v->flagsPositive | toPositive) & ~toNegative;
  v->flagsNegative = (v->flagsNegative | toNegative) & ~toPositive;
}

void CheckerVisitor::markNotNull(Expr *e, VarScope *scope)
{
  if (!e || !scope)
    return;
  // The value is looked up from currentScope, so the target scope is made current for the call.
  // Null arguments return early, which lets callers pass a missing root or a missing side
  // unchecked.
  VarScope *saved = currentScope;
  currentScope = scope;
  setValueFlags(e, 0, NULL_FLAG);
  currentScope = saved;
}

void CheckerVisitor::markMayBeNull(Expr *e, VarScope *scope)
{
  if (!e || !scope)
    return;
  VarScope *saved = currentScope;
  currentScope = scope;
  setValueFlags(e, NULL_FLAG, 0);
  currentScope = saved;
}

void CheckerVisitor::markWithRootNotNull(Expr *e, VarScope *scope)
{
  markNotNull(e, scope);
  markNotNull(nullCheckedRoot(e), scope);
}

void CheckerVisitor::applyCondition(Expr *cond, VarScope *thenScope, VarScope *elseScope)
{
  VisitedNodes visited;
  // A stampLimit of -1 means that the condition is read where it stands, not through a variable
  // computed earlier, so every name in it has its present value.
  applyCondition(cond, thenScope, elseScope, visited, -1, 0, false);
}

static bool isNullCoalescing(Expr *e) { return e->op() == TO_NULLC; }

static bool literalTruth(const LiteralExpr *l)
{
  switch (l->kind())
  {
    case LK_INT: return l->asInteger() != 0;
    case LK_FLOAT: return l->asFloat() != 0;
    case LK_STRING: return true;
    case LK_BOOL: return l->asBool();
    default: return false;
  }
}

// Refines one operand of '&&' (or of a normalised '||'): the operand, taken
// with its inversion, holds in `holds` and fails in `fails`.
void CheckerVisitor::refineOperand(Expr *operand, VarScope *holds, VarScope *fails, VisitedNodes &visited,
  int32_t stampLimit, uint32_t flags, bool inverted)
{
  if (inverted)
    applyCondition(operand, fails, holds, visited, stampLimit, flags, true);
  else
    applyCondition(operand, holds, fails, visited, stampLimit, flags, false);
}

void CheckerVisitor::applyCondition(Expr *cond, VarScope *thenScope, VarScope *elseScope, VisitedNodes &visited,
  int32_t stampLimit, uint32_t flags, bool inverted)
{
  // nothing can be marked, and the refinement of a long '&&' chain's
  // failing side would otherwise descend into the holding side once more
  // at every level
  if (!thenScope && !elseScope)
    return;
  cond = unwrapParens(cond);
  // Each node is refined once. Following a name to its value can lead back to the same name, and
  // this is what ends the recursion.
  if (!visited.insert(cond))
    return;
  VarScope *entry = currentScope;
  TreeOp op = cond->op();
  if (op == TO_NOT)
  {
    applyCondition(static_cast<UnExpr *>(cond)->argument(), thenScope, elseScope, visited, stampLimit, flags, !inverted);
    return;
  }
  bool operandsInverted = false;
  if (op == TO_NE)
  {
    op = TO_EQ;
    inverted = !inverted;
  }
  else if (op == TO_OROR)
  {
    op = TO_ANDAND;
    inverted = !inverted;
    operandsInverted = true;
  }
  VarScope *holds = inverted ? elseScope : thenScope;
  VarScope *fails = inverted ? thenScope : elseScope;

  if (op == TO_EQ || (op >= TO_GE && op <= TO_LT))
  {
    BinExpr *b = static_cast<BinExpr *>(cond);
    Expr *l = unwrapParens(b->lhs()), *r = unwrapParens(b->rhs());
    BinExpr *nc = isNullCoalescing(l) ? static_cast<BinExpr *>(l) : isNullCoalescing(r) ? static_cast<BinExpr *>(r) : nullptr;
    if (nc)
    {
      Expr *other = nc == l ? r : l;
      Id *root = nullCheckedRoot(nc->lhs());
      if (root && (other->op() == TO_ID || NodeEqualChecker().check(other, nc->rhs())))
      {
        // (x ?? d) == d may hold because x is null; (x ?? d) > d cannot
        markNotNull(root, op == TO_GT || op == TO_LT ? holds : fails);
        return;
      }
    }
  }

  switch (op)
  {
    case TO_NULLC: {
      BinExpr *b = static_cast<BinExpr *>(cond);
      Expr *d = unwrapParens(b->rhs());
      if (d->op() != TO_LITERAL)
        break;
      Id *root = nullCheckedRoot(b->lhs());
      if (root)
        markNotNull(root, literalTruth(static_cast<LiteralExpr *>(d)) ? fails : holds);
      break;
    }
    case TO_ID: {
      int32_t stamp = -1;
      Expr *evaluated = evaluate(cond, stamp);
      // For `local ok = x != null`, a test of ok is followed to `x != null` with ok's stamp as the
      // limit. If x has stamp 0 and ok 1, then 0 < 1 and x is marked; once x carries stamp 2 it
      // has changed since, and its mark is left alone.
      if (stampLimit == -1 || stamp < stampLimit)
      {
        markNotNull(cond, holds);
        // Bit 0 is set by a comparison with null. Without it a failed test says little: in `if
        // (x)` the value may just as well be 0 or false, so x is not marked as possibly null.
        if (flags & 1)
          markMayBeNull(cond, fails);
      }
      if (evaluated != cond)
        applyCondition(evaluated, holds, fails, visited, stamp, flags, false);
      break;
    }
    case TO_EQ: {
      BinExpr *b = static_cast<BinExpr *>(cond);
      Expr *l = unwrapParens(b->lhs()), *r = unwrapParens(b->rhs());
      Expr *lit = r->op() == TO_LITERAL ? r : l->op() == TO_LITERAL ? l : nullptr;
      if (!lit)
        break;
      Expr *other = lit == r ? l : r;
      if (static_cast<LiteralExpr *>(lit)->kind() == LK_NULL)
      {
        // `x == null` is handled as the test of x with the sides exchanged: x is not null where
        // the comparison fails and, through the added bit, possibly null where it holds.
        applyCondition(other, fails, holds, visited, stampLimit, flags | 1, false);
        break;
      }
      // A value equal to a literal other than null is not null itself. Nothing follows for the
      // failing side: an x that differs from 5 may still be null.
      markWithRootNotNull(other, holds);
      applyTypeTest(b, holds, fails);
      break;
    }
    case TO_3WAYCMP:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT: {
      BinExpr *b = static_cast<BinExpr *>(cond);
      for (Expr *operand : {b->lhs(), b->rhs()})
        if (unwrapParens(operand)->op() == TO_ID)
          markNotNull(unwrapParens(operand), holds);
      break;
    }
    case TO_GETFIELD:
    case TO_GETSLOT: {
      AccessExpr *a = static_cast<AccessExpr *>(cond);
      markNotNull(cond, holds);
      markNotNull(nullCheckedRoot(a->receiver()), holds);
      if (flags & 1)
        markMayBeNull(cond, fails);
      if (op == TO_GETSLOT)
        markNotNull(static_cast<GetSlotExpr *>(cond)->key(), holds);
      break;
    }
    case TO_CALL: {
      // A call met through a variable's value, under a stamp limit, marks nothing; only one that
      // stands in the condition itself does.
      if (stampLimit != -1)
        break;
      CallExpr *c = static_cast<CallExpr *>(cond);
      for (Expr *arg : c->arguments())
        if (unwrapParens(arg)->op() == TO_ID)
          markNotNull(unwrapParens(arg), holds);
      markNotNull(nullCheckedRoot(c->callee()), holds);
      break;
    }
    case TO_ANDAND: {
      BinExpr *b = static_cast<BinExpr *>(cond);
      // the failing side is refined from the set as it was here: the
      // holding side has marked the operands visited already
      VisitedNodes before = visited;
      refineOperand(b->lhs(), holds, nullptr, visited, stampLimit, flags, operandsInverted);
      refineOperand(b->rhs(), holds, nullptr, visited, stampLimit, flags, operandsInverted);
      // A failed `&&` tells only that at least one operand failed, not which. Each possibility is
      // worked out on its own copy of the failing scope, and the intersection of the two is what
      // may be assumed.
      if (fails)
      {
        VarScope *leftFails = copyOf(fails, arena), *rightFails = copyOf(fails, arena);
        VisitedNodes leftVisited = before, rightVisited = before;
        refineOperand(b->lhs(), nullptr, leftFails, leftVisited, stampLimit, flags, operandsInverted);
        refineOperand(b->rhs(), nullptr, rightFails, rightVisited, stampLimit, flags, operandsInverted);
        leftFails->intersect(rightFails);
        fails->copyFrom(leftFails);
        leftFails->destroy();
        rightFails->destroy();
      }
      break;
    }
    case TO_IN:
    case TO_INSTANCEOF: {
      BinExpr *b = static_cast<BinExpr *>(cond);
      if (op == TO_INSTANCEOF && isNullTypeClass(b->rhs()))
      {
        // instanceof with the class of the null type is treated just like `== null`, including the
        // bit that marks the operand as possibly null.
        applyCondition(b->lhs(), fails, holds, visited, stampLimit, flags | 1, false);
        break;
      }
      markWithRootNotNull(b->lhs(), holds);
      if (op == TO_IN)
        markNotNull(nullCheckedRoot(b->rhs()), holds);
      break;
    }
    default: break;
  }
  currentScope = entry;
}

// `typeof x == "name"` and `type(x) == "name"`, as written: what the test
// tells of x being null.
void CheckerVisitor::applyTypeTest(BinExpr *test, VarScope *holds, VarScope *fails)
{
  Expr *l = unwrapParens(test->lhs()), *r = unwrapParens(test->rhs());
  bool leftLit = l->op() == TO_LITERAL, rightLit = r->op() == TO_LITERAL;
  // Exactly one side has to be a literal; two literals or none tell nothing about a variable.
  if (leftLit == rightLit)
    return;
  LiteralExpr *lit = static_cast<LiteralExpr *>(leftLit ? l : r);
  Expr *other = leftLit ? r : l;
  if (lit->kind() != LK_STRING)
    return;
  Expr *x = nullptr;
  if (other->op() == TO_TYPEOF)
    x = static_cast<UnExpr *>(other)->argument();
  else if (other->op() == TO_CALL && static_cast<CallExpr *>(other)->arguments().size() == 1)
  {
    CallExpr *c = static_cast<CallExpr *>(other);
    Expr *callee = evaluate(c->callee());
    if (callee->op() == TO_ID && strcmp(static_cast<Id *>(callee)->name(), "type") == 0)
      x = c->arguments()[0];
  }
  if (!x)
    return;
  x = unwrapParens(x);
  // `typeof x == "null"` leaves x possibly null where it holds and not null where it fails. Any
  // other type name rules out null where the test holds and says nothing where it fails, since x
  // could be null or of a third type.
  if (strcmp(lit->asString(), "null") == 0)
  {
    markMayBeNull(x, holds);
    markWithRootNotNull(x, fails);
  }
  else
    markWithRootNotNull(x, holds);
}

// The right operand of instanceof is known to be the built-in class of the
// null type.
bool CheckerVisitor::isNullTypeClass(Expr *c)
{
  c = unwrapParens(c);
  SQObjectPtr value;
  // A value known from outside the script is taken directly; otherwise a field access is resolved
  // in a table known that way. If neither applies, value remains null and the class test below
  // returns false.
  ValueRef *v = findValueForExpr(c);
  if (v && v->externalValue)
    value = v->externalValue->value;
  else if (c->op() == TO_GETFIELD)
  {
    GetFieldExpr *f = static_cast<GetFieldExpr *>(c);
    ValueRef *rv = findValueForExpr(f->receiver());
    if (!rv || !rv->externalValue || sq_type(rv->externalValue->value) != OT_TABLE)
      return false;
    // The key is created in the shared state of the table being searched, because strings are
    // interned per shared state and table lookup compares string keys by identity.
    SQObjectPtr key(SQString::Create(_table(rv->externalValue->value)->_sharedstate, f->fieldName()));
    if (!_table(rv->externalValue->value)->Get(key, value))
      return false;
  }
  if (sq_type(value) != OT_CLASS)
    return false;
  SQClass *cls = _class(value);
  return cls->IsBuiltinType() && cls->_builtin_type == OT_NULL;
}

} // namespace SQCompilation
