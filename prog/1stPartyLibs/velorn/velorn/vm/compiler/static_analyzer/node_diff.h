// A weighted edit distance between two syntax subtrees, for the checks of
// near-duplicate code. Each kind of difference has its own cost; lists of
// different lengths are not aligned element by element but cost a fixed
// amount by the length difference, which always exceeds the limits the
// checks use. A run stops at the first child whose difference exceeds the
// limit, so a result above the limit only says "too different".
#pragma once

#include "ast.h"

#include <stdint.h>

namespace SQCompilation
{

class NodeDiffComputer
{
public:
  int32_t kindMismatchCost = 0;
  int32_t lengthMismatchBase = 0;
  int32_t lengthMismatchPerItem = 0;
  int32_t missingNodeCost = 0;
  int32_t incPrefixMismatchCost = 0;
  int32_t incStepMismatchCost = 0;
  int32_t nameMismatchCost = 0;
  int32_t literalMismatchCost = 0;
  int32_t assignableMismatchCost = 0;
  int32_t memberFlagMismatchCost = 0;
  int32_t nullSafeMismatchCost = 0;
  int32_t calleeNameMismatchCost = 0;
  int32_t diffLimit = 0;

  // The costs the duplicate checks use.
  void setStandardCosts();

  // Either node may be null.
  int32_t diff(Node *a, Node *b) const;

private:
  int32_t lengthCost(uint32_t m, uint32_t k) const;
  int32_t nameCost(const char *a, const char *b) const;
  int32_t literalCost(LiteralExpr *a, LiteralExpr *b) const;
  template <typename T>
  int32_t listDiff(ArenaList<T *> &a, ArenaList<T *> &b) const;
  int32_t sameKindDiff(Node *a, Node *b) const;
  int32_t switchDiff(SwitchStatement *a, SwitchStatement *b) const;
  int32_t tryDiff(TryStatement *a, TryStatement *b) const;
  int32_t tableMembersDiff(TableExpr *a, TableExpr *b) const;
  int32_t functionDiff(FunctionExpr *a, FunctionExpr *b) const;
  int32_t callDiff(CallExpr *a, CallExpr *b) const;
  int32_t varDeclDiff(VarDecl *a, VarDecl *b) const;
  int32_t declGroupDiff(DeclGroup *a, DeclGroup *b) const;
  int32_t enumDiff(EnumDecl *a, EnumDecl *b) const;
};

// The difference of two function bodies with the standard costs.
int32_t computeFunctionDiff(Block *a, Block *b, int32_t limit);

} // namespace SQCompilation
