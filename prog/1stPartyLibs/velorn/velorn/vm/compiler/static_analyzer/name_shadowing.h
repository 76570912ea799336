// The analysis step's second pass: reports a declaration whose name is
// already visible where it stands (ident-hides-ident). It keeps its own
// simple scopes, one per block, loop, catch clause, function, table and
// class, and knows nothing of values.
#pragma once

#include "compilationcontext.h"
#include "symbol_info.h"
#include "var_scope.h"

#include <unordered_map>

struct SQObjectPtr;

namespace SQCompilation
{

class NameShadowingChecker;
struct ShadowScope;

// One declared name; lives in the analysis arena.
struct ShadowSymbol
{
  Node *declaration;           // null for the bindings of the compile call
  const EnumConst *enumConst;  // the entry of an enum constant, else null
  SymbolKind kind;
  ShadowScope *scope;          // the declaring scope; for a function's own name the one enclosing it
  const char *name;            // null for the bindings
};

// One lexical scope, on the native stack of the visit that opened it.
struct ShadowScope
{
  // Opens the scope in front of the checker's current one. owner: the
  // function, table or class that opened it, or null to inherit.
  ShadowScope(NameShadowingChecker *checker, Node *owner);
  ~ShadowScope();
  ShadowScope(const ShadowScope &) = delete;
  ShadowScope &operator=(const ShadowScope &) = delete;

  NameShadowingChecker *checker;
  std::unordered_map<const char *, ShadowSymbol *, NameHash, NameEqual> symbols;
  Node *owner;
  ShadowScope *parent;
};

class NameShadowingChecker : public Visitor
{
public:
  // The string keys of bindings (a table, or null) are visible everywhere.
  NameShadowingChecker(SQCompilationContext &ctx, const SQObjectPtr *bindings);

  // The one entry of every declaration: reports when the name is already
  // visible, then makes the new declaration the visible one.
  void declareSymbol(const char *name, ShadowSymbol *symbol);

  void visitBlock(Block *b) override;
  void visitForStatement(ForStatement *s) override;
  void visitForeachStatement(ForeachStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitFunctionExpr(FunctionExpr *f) override;
  void visitTableExpr(TableExpr *t) override;
  void visitClassExpr(ClassExpr *c) override;
  void visitVarDecl(VarDecl *d) override;
  void visitParamDecl(ParamDecl *p) override;
  void visitConstDecl(ConstDecl *c) override;
  void visitEnumDecl(EnumDecl *e) override;

  SQCompilationContext &_ctx;
  ShadowScope *currentScope = nullptr;

private:
  friend struct ShadowScope;
  ShadowSymbol *newSymbol(Node *declaration, SymbolKind kind, ShadowScope *scope, const char *name);
  void declare(const char *name, Node *declaration, SymbolKind kind);
  bool reportable(const char *name, const ShadowSymbol *existing, const ShadowSymbol *symbol) const;
  void report(const Node *n, int diagId, ...);

  ShadowScope rootScope;
};

} // namespace SQCompilation
