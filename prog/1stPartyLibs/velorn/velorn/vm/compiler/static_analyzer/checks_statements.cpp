// Checks of statements: code after a jump, blocks that were meant as a
// do-while, swapped assignments, layout that contradicts nesting, if
// statements whose branches or conditions repeat, duplicate case values,
// loops that cannot iterate, empty bodies and expression statements whose
// value is thrown away.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "naming.h"
#include "node_equal.h"

#include <stdio.h>

namespace SQCompilation
{



// '{ ... } while (x)' without 'do' parses as two statements, a plain block and then a loop. Only
// direct neighbours are compared, starting at index 1 because each step looks back by one.
void CheckerVisitor::checkForgottenDo(Block *b)
{
  if (muted)
    return;
  ArenaList<Statement *> &statements = b->statements();
  for (size_t i = 1; i < statements.size(); ++i)
    if (statements[i]->op() == TO_WHILE && statements[i - 1]->op() == TO_BLOCK)
      report(statements[i], DI_FORGOTTEN_DO);
}

void CheckerVisitor::checkUnreachableCode(Block *b)
{
  if (muted)
    return;
  ArenaList<Statement *> &statements = b->statements();
  // Writing the bound as 'i + 1' keeps it correct for an empty block, where 'size() - 1' would
  // wrap around.
  for (size_t i = 0; i + 1 < statements.size(); ++i)
  {
    // A break right after another jump is tolerated, as in 'return x; break;' in a switch case.
    // The loop then reaches that break: in 'return; break; f();' the first step is skipped and the
    // second reports f() as following the break.
    if (!isTerminator(statements[i]->op()) || statements[i + 1]->op() == TO_BREAK)
      continue;
    bool codeFollows = false;
    // Stray semicolons do not count as code, so 'return; ;' is not reported.
    for (size_t j = i + 1; j < statements.size() && !codeFollows; ++j)
      codeFollows = statements[j]->op() != TO_EMPTY;
    if (!codeFollows)
      continue;
    report(statements[i + 1], DI_UNREACHABLE_CODE, terminatorName(statements[i]->op()));
    // One report per block is enough, since everything after the first jump is covered by it.
    return;
  }
}

void CheckerVisitor::checkAssignedBack(Block *b)
{
  if (muted)
    return;
  AssignmentParts previous = {};
  bool havePrevious = false;
  for (Statement *s : b->statements())
  {
    // Empty statements are passed over without touching previous, so 'a = b; ; b = a;' still
    // counts as a pair.
    if (s->op() == TO_EMPTY)
      continue;
    AssignmentParts current = {};
    bool haveCurrent = assignmentParts(s, current);
    bool plainAssignment = s->op() == TO_EXPR_STMT && s->as<ExprStatement>()->expression()->op() == TO_ASSIGN;
    // For 'a = b; b = a;' the previous target a equals the current value and the previous value b
    // equals the current target. The first half may also be a declaration such as 'local a = b',
    // but the second must be a plain assignment.
    if (haveCurrent && plainAssignment && havePrevious && equalTrees(previous.target, current.value) &&
        equalTrees(previous.value, current.target))
      report(current.assignment, DI_ASSIGNED_BACK);
    previous = current;
    havePrevious = haveCurrent;
  }
}

static bool isCompilerMadeDestructuring(Statement *s)
{
  if (s->op() != TO_DESTRUCTURE)
    return false;
  Expr *init = s->as<DestructuringDecl>()->initExpression();
  if (!init || init->op() != TO_ID)
    return false;
  // Reading the first character needs no length test: an empty name gives the terminating zero,
  // which matches neither mark.
  char first = init->as<Id>()->name()[0];
  return first == '@' || first == '$';
}

// Where a statement visibly starts. The block the parser makes around
// 'if (local x = f())' spans from the declaration inside the parentheses,
// while the reader sees the 'if' at the start of the line.
static Statement *visibleStart(Statement *s)
{
  if (s->op() != TO_BLOCK)
    return s;
  // Begins with the block itself, so an empty block, or one whose statements all start later, is
  // its own visible start. Only direct children are examined.
  Statement *first = s;
  for (Statement *inner : s->as<Block>()->statements())
    if (inner->lineStart() < first->lineStart() ||
        (inner->lineStart() == first->lineStart() && inner->columnStart() < first->columnStart()))
      first = inner;
  return first;
}

// Works on a sequence: state carries the last statement that began a line (leader) and the last
// one seen (previous) from call to call, so statements must come in source order.
void CheckerVisitor::checkIndentation(IndentationState &state, Statement *s)
{
  if (s->op() == TO_EMPTY)
    return;
  Statement *start = visibleStart(s);
  Statement *leader = state.leader;
  // In 'a(); b();' the second call starts on the line where the first ended, so it is not compared
  // and a() stays leader. A statement on the next line is then measured against a().
  bool startsWherePreviousEnded = state.previous && start->lineStart() == state.previous->lineEnd();
  if (!muted && leader && !startsWherePreviousEnded && !isCompilerMadeDestructuring(leader) &&
      !isCompilerMadeDestructuring(s) && start->lineStart() != leader->lineStart() &&
      start->columnStart() != leader->columnStart())
  {
    // The longest 64-bit decimal takes 20 characters with its sign, plus the terminating zero, so
    // 24 bytes are enough.
    char leaderLine[24], line[24];
    snprintf(leaderLine, sizeof(leaderLine), "%lld", (long long)leader->lineStart());
    snprintf(line, sizeof(line), "%lld", (long long)start->lineStart());
    report(start, DI_INVALID_INDENTATION, leaderLine, line);
  }
  // State is updated even when muted or nothing is reported, so that later statements are compared
  // with the right neighbour.
  if (!startsWherePreviousEnded)
    state.leader = start;
  // Keeps s and not start, because the next call needs the line on which the whole statement ends.
  state.previous = s;
}

// The empty statement that a body ends in, written as 'if (x);' or with a
// stray ';' closing a braced body; null when the body does real work.
static Statement *trailingEmptyStatement(Statement *body)
{
  if (!body)
    return nullptr;
  if (body->op() == TO_EMPTY)
    return body;
  // An empty pair of braces is taken as intended and gives null.
  if (body->op() != TO_BLOCK || body->as<Block>()->statements().empty())
    return nullptr;
  Statement *last = lastStatementOf(body);
  return last && last->op() == TO_EMPTY ? last : nullptr;
}

void CheckerVisitor::checkEmptyBody(Statement *body, const char *what)
{
  if (muted)
    return;
  if (Statement *empty = trailingEmptyStatement(body))
    report(empty, DI_EMPTY_BODY, what);
}

void CheckerVisitor::checkIfBranches(IfStatement *s)
{
  if (muted)
    return;
  Expr *c = s->condition();
  checkEmptyBody(s->thenBranch(), "'then' branch of 'if'");

  // Unwrapping makes 'else { if (...) }' count like 'else if (...)'. The result is null when the
  // else branch holds nothing but empty statements.
  Statement *elseIf = s->elseBranch() ? unwrapSingleStatementBlocks(s->elseBranch()) : nullptr;
  if (elseIf && elseIf->op() == TO_IF)
    if (IfStatement *same = findEqualElseIfCondition(c, elseIf))
      report(same->condition(), DI_DUPLICATE_IF_EXPRESSION);

  // Looks for the whole outer condition inside the nested one: 'if (a) { if (a && b) ... }'
  // reports the inner a. An else branch may be absent, hence the null test.
  for (Statement *branch : {s->thenBranch(), s->elseBranch()})
    if (IfStatement *inner = branch ? firstNestedIf(branch) : nullptr)
      if (Expr *part = findEqualSubcondition(c, inner->condition()))
        report(part, DI_REPEATED_CONDITION);
}

void CheckerVisitor::checkThenAndElseEquals(IfStatement *s)
{
  if (muted || !s->elseBranch())
    return;
  if (equalTrees(s->thenBranch(), s->elseBranch()))
    report(s->elseBranch(), DI_THEN_AND_ELSE_EQUALS);
}

void CheckerVisitor::checkDuplicateCases(SwitchStatement *s)
{
  if (muted)
    return;
  ArenaList<SwitchCase> &cases = s->cases();
  // Each value is compared with all earlier ones, and the report goes to the later of the two.
  for (size_t j = 1; j < cases.size(); ++j)
    for (size_t i = 0; i < j; ++i)
      if (equalTrees(cases[i].val, cases[j].val))
        report(cases[j].val, DI_DUPLICATE_CASE);
}

// These operations act by themselves, so leaving their value unused is normal.
static bool discardsNothing(Expr *e)
{
  TreeOp op = e->op();
  return op == TO_ASSIGN || op == TO_NEWSLOT || (op >= TO_PLUSEQ && op <= TO_MODEQ) || op == TO_AWAIT ||
         op == TO_CODE_BLOCK_EXPR || op == TO_DELETE || op == TO_INC;
}

// Returns whether it reported, so that checkExprStatement does not add a second report about the
// same call.
bool CheckerVisitor::reportDiscardedNodiscard(CallExpr *call, const char *name)
{
  const char *purity = calleePurity(call);
  if (!purity)
    return false;
  report(call, DI_DISCARDED_NODISCARD, name, purity);
  return true;
}

// Returns true only when it has visited s itself, which tells the caller not to visit it again;
// otherwise the visit is still to be done.
bool CheckerVisitor::checkExprStatement(ExprStatement *s)
{
  if (muted)
    return false;
  Expr *e = unwrapParens(s->expression());
  if (discardsNothing(e))
    return false;
  if (e->op() != TO_CALL)
  {
    report(s, DI_RESULT_NOT_UTILIZED);
    return false;
  }

  CallExpr *call = e->as<CallExpr>();
  Expr *callee = call->callee();
  const char *name = callee->op() == TO_ID         ? callee->as<Id>()->name()
                     : callee->op() == TO_GETFIELD ? callee->as<GetFieldExpr>()->fieldName()
                                                   : nullptr;
  if (!name)
    return false;
  // First attempt, before the children are visited. A report here ends the check and leaves the
  // visit to the caller.
  if (reportDiscardedNodiscard(call, name))
    return false;
  bool impliesResult = nameImpliesResult(name, call);
  if (callee->op() == TO_GETFIELD)
  {
    // The field's value may only be known once the call's receiver has
    // been visited and the missing-field check has resolved it.
    visitNode(s);
    // Asks again now that the visit may have resolved the field. The weaker hint from the name is
    // given only if this finds nothing.
    if (!reportDiscardedNodiscard(call, name) && impliesResult)
      report(call, DI_NAMED_LIKE_SHOULD_RETURN, name);
    return true;
  }
  if (impliesResult)
    report(call, DI_NAMED_LIKE_SHOULD_RETURN, name);
  return false;
}

} // namespace SQCompilation
