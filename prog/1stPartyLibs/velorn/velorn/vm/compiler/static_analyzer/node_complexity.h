// A size score of a subtree: roughly how much code it holds, by weights per
// node kind (an operator 3, a branch 2 or 3, a name 1, a literal 0). The
// duplicate checks compare only subtrees worth comparing and scale how
// similar counts as "very similar" by it. The walk stops descending once the
// score passes the limit, so a score above the limit is only a lower bound.
#pragma once

#include "ast.h"

#include <stdint.h>

namespace SQCompilation
{

class NodeComplexityComputer : public Visitor
{
public:
  explicit NodeComplexityComputer(int32_t limit) : limit(limit) {}

  // The score of a subtree (null scores 0).
  static int32_t compute(Node *n, int32_t limit);

  void visitNode(Node *n) override;

  void visitUnExpr(UnExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitId(Id *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitLiteralExpr(LiteralExpr *) override {}
  void visitIncExpr(IncExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitClassExpr(ClassExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  void visitCommaExpr(CommaExpr *e) override;

  void visitBlock(Block *s) override;
  void visitIfStatement(IfStatement *s) override;
  void visitWhileStatement(WhileStatement *s) override;
  void visitDoWhileStatement(DoWhileStatement *s) override;
  void visitForStatement(ForStatement *s) override;
  void visitForeachStatement(ForeachStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitTerminateStatement(TerminateStatement *s) override;

  void visitVarDecl(VarDecl *d) override;
  void visitParamDecl(ParamDecl *d) override;
  void visitConstDecl(ConstDecl *d) override;
  void visitEnumDecl(EnumDecl *d) override;
  void visitDeclGroup(DeclGroup *d) override;
  void visitDestructuringDecl(DestructuringDecl *d) override;

  int32_t score = 0;
  int32_t limit;

private:
  void add(Node *n, int32_t weight)
  {
    score += weight;
    visitNode(n);
  }
};

} // namespace SQCompilation
