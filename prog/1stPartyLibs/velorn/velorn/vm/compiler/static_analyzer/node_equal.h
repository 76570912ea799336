// Structural equality of syntax subtrees, the question behind the analyzer's
// "same expression twice" checks. Positions never take part, and names are
// compared by their bytes, so two spellings of the same code anywhere in a
// file compare equal. Parentheses are nodes of their own: '(a)' and 'a' are
// different trees, and callers that want to look through them unwrap first.
#pragma once

#include "ast.h"

namespace SQCompilation
{

class NodeEqualChecker
{
public:
  // Either node may be null; two nulls are equal. Import statements and
  // field or slot assignments never compare equal unless they are one node.
  bool check(Node *a, Node *b) const;

private:
  bool sameKindEqual(Node *a, Node *b) const;
  bool blockEqual(Block *a, Block *b) const;
  bool switchEqual(SwitchStatement *a, SwitchStatement *b) const;
  bool tryEqual(TryStatement *a, TryStatement *b) const;
  bool literalEqual(LiteralExpr *a, LiteralExpr *b) const;
  bool tableEqual(TableExpr *a, TableExpr *b) const;
  bool functionEqual(FunctionExpr *a, FunctionExpr *b) const;
  bool callEqual(CallExpr *a, CallExpr *b) const;
  bool enumEqual(EnumDecl *a, EnumDecl *b) const;
  bool varDeclEqual(VarDecl *a, VarDecl *b) const;
  bool valueDeclEqual(ValueDecl *a, ValueDecl *b) const;
  bool declGroupEqual(DeclGroup *a, DeclGroup *b) const;
  template <typename T>
  bool listEqual(ArenaList<T *> &a, ArenaList<T *> &b) const;
};

// The checker's answer for two subtrees.
bool equalTrees(Node *a, Node *b);

// Byte-wise equality of two names, either of which may be absent.
bool sameName(const char *a, const char *b);

} // namespace SQCompilation
