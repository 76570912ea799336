// Copy-paste detection: later assignments in a block whose values repeat a
// complex earlier one, and pairs of complex functions (in a block or in a
// table or class literal) whose bodies are the same or nearly so. Only
// subtrees above a complexity threshold start a row of comparisons, so the
// pairwise loops stay cheap and simple repeats (x = 0) never report.
#include "checker_visitor.h"

#include "diagnostics.h"
#include "expr_predicates.h"
#include "node_complexity.h"
#include "node_diff.h"

namespace SQCompilation
{

// The value an assignment statement or a declaration gives, or null.
static Expr *assignedExpression(Statement *s)
{
  if (s->op() == TO_EXPR_STMT)
  {
    Expr *e = s->as<ExprStatement>()->expression();
    return e->op() == TO_ASSIGN || e->op() == TO_NEWSLOT ? e->as<BinExpr>()->rhs() : nullptr;
  }
  return s->op() == TO_VAR ? s->as<VarDecl>()->initializer() : nullptr;
}

void CheckerVisitor::checkAssignedExprDuplicates(Block *b)
{
  if (muted)
    return;
  // Differences up to 2 may still count as similar; 3 never does.
  constexpr int32_t kSimilarLimit = 3;
  NodeDiffComputer differ;
  differ.setStandardCosts();
  differ.diffLimit = kSimilarLimit;
  ArenaList<Statement *> &list = b->statements();
  for (uint32_t i = 0; i < list.size(); ++i)
  {
    Expr *first = assignedExpression(list[i]);
    if (!first || NodeComplexityComputer::compute(first, assignComplexityThreshold) < assignComplexityThreshold)
      continue;
    for (uint32_t j = i + 1; j < list.size(); ++j)
    {
      Expr *later = assignedExpression(list[j]);
      if (!later)
        continue;
      int32_t d = differ.diff(first, later);
      if (d == 0)
        report(later, DI_DUPLICATE_ASSIGNED_EXPR);
      else if (d < kSimilarLimit &&
               d <= NodeComplexityComputer::compute(first, 2 * assignComplexityDivisor) / assignComplexityDivisor)
        report(later, DI_SIMILAR_ASSIGNED_EXPR);
    }
  }
}

void CheckerVisitor::checkFunctionPair(FunctionExpr *first, FunctionExpr *second)
{
  constexpr int32_t kSimilarLimit = 4;
  int32_t d = computeFunctionDiff(first->body(), second->body(), kSimilarLimit);
  if (d >= kSimilarLimit)
    return;
  if (d == 0)
    report(second, DI_DUPLICATE_FUNCTION, first->name(), second->name());
  else if (d <= NodeComplexityComputer::compute(first->body(), 3 * funcComplexityThreshold) / funcComplexityThreshold)
    report(second, DI_SIMILAR_FUNCTION, first->name(), second->name());
}

// Every complex function is compared with each later one, complex or not.
static void checkFunctionRow(CheckerVisitor *checker, FunctionExpr **functions, uint32_t count)
{
  for (uint32_t i = 0; i < count; ++i)
  {
    if (NodeComplexityComputer::compute(functions[i]->body(), checker->funcComplexityThreshold) <
        checker->funcComplexityThreshold)
      continue;
    for (uint32_t j = i + 1; j < count; ++j)
      checker->checkFunctionPair(functions[i], functions[j]);
  }
}

void CheckerVisitor::checkBlockFunctionPairs(Block *b)
{
  if (muted)
    return;
  ArenaVector<FunctionExpr *> functions(arena);
  for (Statement *s : b->statements())
    if (FunctionExpr *f = functionOfDeclaration(s))
      functions.push_back(f);
  checkFunctionRow(this, functions.begin(), functions.size());
}

void CheckerVisitor::checkTableFunctionPairs(TableExpr *t)
{
  if (muted)
    return;
  ArenaVector<FunctionExpr *> functions(arena);
  for (TableMember &m : t->members())
    if (FunctionExpr *f = functionOfDeclaration(m.value))
      functions.push_back(f);
  checkFunctionRow(this, functions.begin(), functions.size());
}

} // namespace SQCompilation
