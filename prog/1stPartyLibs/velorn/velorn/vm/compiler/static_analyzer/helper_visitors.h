// Small searches over a subtree that the analyzer's checks share: is an
// expression used or written there, is there a call or any write, what
// ends a loop body, what a function returns. Each is a visitor made on the
// stack for one search: the subtree accepts it and the caller reads the
// result afterwards. None of them changes the tree.
#pragma once

#include "ast.h"
#include "node_equal.h"

#include <vector>

namespace SQCompilation
{

// Searches for a node that satisfies a predicate against one expression;
// the search ends at the first node found.
class PredicateCheckerVisitor : public Visitor
{
public:
  explicit PredicateCheckerVisitor(Node *searched) : searched(searched) {}

  void visitNode(Node *n) override;
  virtual bool predicate(Node *searched, Node *n) const = 0;

  bool keepSearching = true;
  bool found = false;
  Node *searched;
  NodeEqualChecker equal;
};

// A node equal to the searched expression somewhere in the subtree.
class ExistsChecker : public PredicateCheckerVisitor
{
public:
  using PredicateCheckerVisitor::PredicateCheckerVisitor;
  bool predicate(Node *searched, Node *n) const override;
};

// An assignment, compound assignment or increment whose target equals the
// searched expression.
class CheckModificationVisitor : public PredicateCheckerVisitor
{
public:
  using PredicateCheckerVisitor::PredicateCheckerVisitor;
  bool predicate(Node *searched, Node *n) const override;
};

// Any assignment, compound assignment or increment.
class ModificationChecker : public Visitor
{
public:
  void visitNode(Node *n) override;
  bool found = false;
};

// Any call.
class CallExistsChecker : public Visitor
{
public:
  void visitNode(Node *n) override;
  bool found = false;
};

// What ends a run of assignments to one target: a call (which may read or
// write anything) or a use of the target. Nested functions are not run
// where they stand, so they are not searched.
class AssignSeqTerminatorFinder : public Visitor
{
public:
  explicit AssignSeqTerminatorFinder(Expr *searched) : searched(searched) {}

  void visitNode(Node *n) override;
  void visitExpr(Expr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitFunctionExpr(FunctionExpr *) override {}

  Expr *searched;
  bool callFound = false;
  bool useFound = false;
  NodeEqualChecker equal;
};

// Code that may fill a container or test what it holds: writes, deletes and
// increments of its members, 'in' tests, method calls on it, passing it to a
// call, null-safe access into it and destructuring it with defaults.
class ContainerFillOrTestFinder : public Visitor
{
public:
  explicit ContainerFillOrTestFinder(Expr *container) : container(container) {}

  void visitNode(Node *n) override;

  Expr *container;
  bool found = false;
  NodeEqualChecker equal;

private:
  bool fillsOrTests(Node *n) const;
  bool isContainer(Expr *e) const;
  bool isAccessOnContainer(Expr *e) const;
};

// The ways out of one loop body. A terminator is unconditional when nothing
// in the body (an if or a switch) can step around it; a throw inside a try
// is caught there and so ends nothing. Nested loops and functions have
// terminators of their own and are not entered; returns and breaks inside a
// code-block expression leave only that expression.
class LoopTerminatorCollector : public Visitor
{
public:
  void visitCodeBlockExpr(CodeBlockExpr *e) override;
  void visitFunctionExpr(FunctionExpr *) override {}
  void visitLoopStatement(LoopStatement *) override {}
  void visitDecl(Decl *) override {}
  void visitIfStatement(IfStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitReturnStatement(ReturnStatement *s) override;
  void visitThrowStatement(ThrowStatement *s) override;
  void visitBreakStatement(BreakStatement *s) override;
  void visitContinueStatement(ContinueStatement *s) override;

  int codeBlockDepth = 0;
  bool unconditional = true;
  bool inSwitch = false;
  bool inTry = false;
  bool hasConditionalBreak = false;
  bool hasConditionalContinue = false;
  bool hasConditionalReturn = false;
  bool hasConditionalThrow = false;
  bool hasUnconditionalTerminator = false;
  bool hasUnconditionalContinue = false;
  Statement *unconditionalTerminator = nullptr;

private:
  void recordUnconditional(Statement *s);
};

// The values a function body returns or yields, in source order. Accept it
// on the body: nested functions return for themselves and are not entered.
class FunctionExitValueCollector : public Visitor
{
public:
  void visitFunctionExpr(FunctionExpr *) override {}
  void visitReturnStatement(ReturnStatement *s) override;
  void visitYieldStatement(YieldStatement *s) override;

  std::vector<Expr *> values;
};

} // namespace SQCompilation
