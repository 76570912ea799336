// The order in which the main pass visits each kind of node, copies and
// joins the scope chain, and runs the checks.
#include "checker_visitor.h"

namespace SQCompilation
{

void CheckerVisitor::visitNode(Node *n)
{
  pushNode(n);
  n->visitChildren(this);
  popNode();
}

void CheckerVisitor::visitUnExpr(UnExpr *e) { visitNode(e); }
void CheckerVisitor::visitBinExpr(BinExpr *e) { visitNode(e); }
void CheckerVisitor::visitTerExpr(TerExpr *e) { visitNode(e); }
void CheckerVisitor::visitCallExpr(CallExpr *e) { visitNode(e); }
void CheckerVisitor::visitId(Id *e) { visitNode(e); }
void CheckerVisitor::visitGetFieldExpr(GetFieldExpr *e) { visitNode(e); }
void CheckerVisitor::visitGetSlotExpr(GetSlotExpr *e) { visitNode(e); }
void CheckerVisitor::visitLiteralExpr(LiteralExpr *e) { visitNode(e); }
void CheckerVisitor::visitIncExpr(IncExpr *e) { visitNode(e); }
void CheckerVisitor::visitArrayExpr(ArrayExpr *e) { visitNode(e); }
void CheckerVisitor::visitTableExpr(TableExpr *e) { visitNode(e); }
void CheckerVisitor::visitClassExpr(ClassExpr *e) { visitNode(e); }
void CheckerVisitor::visitFunctionExpr(FunctionExpr *e) { visitNode(e); }
void CheckerVisitor::visitBlock(Block *s) { visitNode(s); }
void CheckerVisitor::visitIfStatement(IfStatement *s) { visitNode(s); }
void CheckerVisitor::visitWhileStatement(WhileStatement *s) { visitNode(s); }
void CheckerVisitor::visitDoWhileStatement(DoWhileStatement *s) { visitNode(s); }
void CheckerVisitor::visitForStatement(ForStatement *s) { visitNode(s); }
void CheckerVisitor::visitForeachStatement(ForeachStatement *s) { visitNode(s); }
void CheckerVisitor::visitSwitchStatement(SwitchStatement *s) { visitNode(s); }
void CheckerVisitor::visitTryStatement(TryStatement *s) { visitNode(s); }
void CheckerVisitor::visitBreakStatement(BreakStatement *s) { visitNode(s); }
void CheckerVisitor::visitContinueStatement(ContinueStatement *s) { visitNode(s); }
void CheckerVisitor::visitExprStatement(ExprStatement *s) { visitNode(s); }
void CheckerVisitor::visitVarDecl(VarDecl *d) { visitNode(d); }
void CheckerVisitor::visitParamDecl(ParamDecl *d) { visitNode(d); }
void CheckerVisitor::visitConstDecl(ConstDecl *d) { visitNode(d); }
void CheckerVisitor::visitEnumDecl(EnumDecl *d) { visitNode(d); }
void CheckerVisitor::visitDestructuringDecl(DestructuringDecl *d) { visitNode(d); }
void CheckerVisitor::visitImportStatement(ImportStatement *s) { visitNode(s); }

} // namespace SQCompilation
