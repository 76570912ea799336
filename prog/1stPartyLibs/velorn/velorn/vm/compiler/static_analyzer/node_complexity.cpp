/*
 * Walks a syntax subtree as a visitor and adds up a weight for each node kind it overrides.
 * compute starts the walk on a fresh counter; an override picks its weight and hands it to add,
 * which raises score and then lets visitNode go down into the children. The running score is the
 * state the overrides share, and visitNode checks it against limit before each descent.
 */
#include "node_complexity.h"

namespace SQCompilation
{

int32_t NodeComplexityComputer::compute(Node *n, int32_t limit)
{
  // For a + b the operator adds 3 and the two names 1 each, giving 5. With limit 2 the operator
  // alone passes the limit, the names are not visited and 3 comes back.
  NodeComplexityComputer c(limit);
  if (n)
    n->visit(&c);
  return c.score;
}

void NodeComplexityComputer::visitNode(Node *n)
{
  // A score equal to the limit still descends. Past it, siblings already being walked still add
  // their own weight, but nothing below them does.
  if (score <= limit)
    n->visitChildren(this);
}

void NodeComplexityComputer::visitUnExpr(UnExpr *e) { add(e, e->op() == TO_PAREN ? 0 : 1); }
void NodeComplexityComputer::visitBinExpr(BinExpr *e) { add(e, 3); }
void NodeComplexityComputer::visitTerExpr(TerExpr *e) { add(e, 2); }

void NodeComplexityComputer::visitCallExpr(CallExpr *e)
{
  // The first argument is free: three arguments add 2. The test for zero keeps f() from adding -1
  // and lowering the score.
  uint32_t n = e->arguments().size();
  add(e, n ? int32_t(n) - 1 : 0);
}

void NodeComplexityComputer::visitId(Id *) { score += 1; }
void NodeComplexityComputer::visitGetFieldExpr(GetFieldExpr *e) { add(e, 1); }
void NodeComplexityComputer::visitGetSlotExpr(GetSlotExpr *e) { add(e, 2); }
void NodeComplexityComputer::visitIncExpr(IncExpr *e) { add(e, 1); }
void NodeComplexityComputer::visitArrayExpr(ArrayExpr *e) { add(e, int32_t(e->initializers().size())); }
void NodeComplexityComputer::visitTableExpr(TableExpr *e) { add(e, 2 * int32_t(e->members().size())); }

void NodeComplexityComputer::visitClassExpr(ClassExpr *e)
{
  // A class with a key, a base and three members adds 1 + 1 + 6 = 8.
  add(e, (e->classKey() ? 1 : 0) + (e->classBase() ? 1 : 0) + 2 * int32_t(e->members().size()));
}

void NodeComplexityComputer::visitFunctionExpr(FunctionExpr *e) { add(e, int32_t(e->parameters().size())); }
void NodeComplexityComputer::visitCommaExpr(CommaExpr *e) { add(e, int32_t(e->expressions().size())); }

void NodeComplexityComputer::visitBlock(Block *s) { add(s, int32_t(s->statements().size())); }
void NodeComplexityComputer::visitIfStatement(IfStatement *s) { add(s, s->elseBranch() ? 3 : 2); }
void NodeComplexityComputer::visitWhileStatement(WhileStatement *s) { add(s, 2); }
void NodeComplexityComputer::visitDoWhileStatement(DoWhileStatement *s) { add(s, 2); }

void NodeComplexityComputer::visitForStatement(ForStatement *s)
{
  add(s, 1 + (s->initializer() ? 1 : 0) + (s->condition() ? 1 : 0) + (s->modifier() ? 1 : 0));
}

void NodeComplexityComputer::visitForeachStatement(ForeachStatement *s)
{
  add(s, 2 + (s->idx() ? 1 : 0) + (s->val() ? 1 : 0));
}

void NodeComplexityComputer::visitSwitchStatement(SwitchStatement *s)
{
  // Two cases and a default add 1 + 4 + 1 = 6.
  add(s, 1 + 2 * int32_t(s->cases().size()) + (s->defaultCase().stmt ? 1 : 0));
}

void NodeComplexityComputer::visitTryStatement(TryStatement *s) { add(s, 1 + 2 * int32_t(s->catches().size())); }
void NodeComplexityComputer::visitTerminateStatement(TerminateStatement *s) { add(s, s->argument() ? 1 : 0); }

void NodeComplexityComputer::visitVarDecl(VarDecl *d) { add(d, d->initializer() ? 2 : 1); }
void NodeComplexityComputer::visitParamDecl(ParamDecl *d) { add(d, d->defaultValue() ? 2 : 1); }
void NodeComplexityComputer::visitConstDecl(ConstDecl *d) { add(d, 2); }
void NodeComplexityComputer::visitEnumDecl(EnumDecl *d) { add(d, 1 + 2 * int32_t(d->constants().size())); }
void NodeComplexityComputer::visitDeclGroup(DeclGroup *d) { add(d, int32_t(d->declarations().size())); }
void NodeComplexityComputer::visitDestructuringDecl(DestructuringDecl *d) { add(d, 1); }

} // namespace SQCompilation
