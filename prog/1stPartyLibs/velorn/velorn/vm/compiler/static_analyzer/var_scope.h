// One lexical scope of the analyzer's main pass: the values of the names
// declared at this level, keyed by name. Scopes form a chain through
// `parent`; the flow of values copies whole chains at every branch and loop
// and joins the copies back level by level. Joined chains always have the
// same depth and the same owners level by level, because every copy is a
// clone of the chain it is joined with.
#pragma once

#include "value_ref.h"

#include <stdint.h>
#include <string.h>
#include <unordered_map>

namespace SQCompilation
{

class CheckerVisitor;

// Names hash by their bytes (h = h * 31 + byte) and compare by content.
struct NameHash
{
  size_t operator()(const char *s) const
  {
    uint32_t h = 0;
    for (; *s; s++)
      h = h * 31 + uint8_t(*s);
    return h;
  }
};

struct NameEqual
{
  bool operator()(const char *a, const char *b) const { return strcmp(a, b) == 0; }
};

using SymbolMap = std::unordered_map<const char *, ValueRef *, NameHash, NameEqual>;

class VarScope
{
public:
  // Stamp and depth are the parent's plus one (0 for a root).
  VarScope(FunctionExpr *owner, VarScope *parent);

  // A copy of the whole chain in the arena. With resetVariables plain
  // variables are copied as unknown, so that nothing is assumed about them.
  VarScope *clone(Arena *arena, bool resetVariables) const;
  // Stores every entry of other's levels into the paired levels (sharing the
  // value records).
  void copyFrom(const VarScope *other);
  // Joins the values of two branches of one condition.
  void intersect(const VarScope *other);
  // Joins two paths of control flow of equal depth.
  void merge(const VarScope *other, bool uniteMayFlags);
  // Joins a path that may stand deeper or shallower than this chain (break
  // and continue): the levels of equal depth are merged.
  void mergeDeeper(const VarScope *other, bool uniteMayFlags);
  // The nearest level of the chain owned by the function (null: root level).
  VarScope *findByOwner(const FunctionExpr *owner);
  // Frees the maps of a cloned chain, the parents' first; the records stay in
  // the arena.
  void destroy();
  // Reports the unused names of this level only, in source order.
  void checkUnused(CheckerVisitor *checker) const;

  int32_t stamp;
  int32_t depth;
  FunctionExpr *owner; // the function whose body holds the scope, null at root level
  VarScope *parent;
  SymbolMap symbols;
};

} // namespace SQCompilation
