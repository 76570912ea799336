// The constant evaluator: computes the value of an expression at compile
// time with the compiling VM itself, so that a folded constant is exactly
// what the program would compute when run. It builds real arrays and tables,
// reads members with the VM's get, applies the VM's arithmetic, comparison
// and bitwise operations and calls functions marked pure. Arrays, tables,
// member reads and call results come out immutable. Anything that is not a
// compile-time computation ends the compilation with an error naming it.
#pragma once

#include "ast.h"
#include "compilationcontext.h"

#include <sqobject.h>

class SQVM;

namespace SQCompilation
{

class CodeGenVisitor;
class SQFuncState;

class ConstGenVisitor : public Visitor
{
public:
  // fs supplies strings, language flags and the function and source names of
  // error positions; codegen resolves identifiers and compiles constant
  // functions.
  ConstGenVisitor(SQCompilationContext &ctx, SQVM *vm, SQFuncState *fs, CodeGenVisitor *codegen);

  // Evaluates the expression into out. A refusal or a failed VM operation
  // reports through the compilation context, which throws CompilerError;
  // the VM's stack and its constant-evaluation position are restored on
  // every exit.
  void evaluate(Node *node, SQObjectPtr &out);
  // The same for a fold, which the code generator may leave to run time:
  // where evaluate would fail, false with nothing reported and the VM's
  // last error as it was, so that the program meets the failure (or
  // catches it) when it runs the expression.
  bool tryEvaluate(Node *node, SQObjectPtr &out);

  // The evaluation performed a compile-time call.
  bool madeCall() const { return _madeCall; }

  void visitNode(Node *n) override;
  void visitUnExpr(UnExpr *e) override;
  void visitCodeBlockExpr(CodeBlockExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitId(Id *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitLiteralExpr(LiteralExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;

private:
  SQObjectPtr eval(Node *n);
  // With a visitor of its own (a callee or an argument of a call); receiver
  // gets the object the callee was read from.
  SQObjectPtr evalApart(Node *n, Node *calleeNode = nullptr, SQObjectPtr *receiver = nullptr);
  void readMember(AccessExpr *e, const SQObjectPtr &obj, const SQObjectPtr &key, SQUnsignedInteger flags,
    Node *missingAt);
  void keyText(const SQObjectPtr &key, SQObjectPtr &text);
  // Reports through the compilation context, or abandons a fold.
  [[noreturn]] void fail(Node *n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  [[noreturn]] void refuse(Node *n, const char *what);
  [[noreturn]] void vmFailure(Node *n, const char *fallback);
  const char *lastErrorText(const char *fallback);

  SQCompilationContext &_ctx;
  SQVM *_vm;
  SQFuncState *_fs;
  CodeGenVisitor *_codegen;
  SQObjectPtr _result;
  SQObjectPtr _receiver;
  Node *_calleeNode = nullptr;
  bool _madeCall = false;
  bool _folding = false;
};

} // namespace SQCompilation
