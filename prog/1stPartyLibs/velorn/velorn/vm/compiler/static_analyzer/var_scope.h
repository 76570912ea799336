// One lexical scope of the analyzer's main pass: the values of the names
// declared at this level, keyed by name. Scopes form a chain through
// `parent`; the flow of values copies whole chains at every branch and loop
// and joins the copies back level by level. Joined chains always have the
// same depth and the same owners level by level, because every copy is a
// clone of the chain it is joined with.
//
// A function's copy of the chain it stands in does not copy the levels: each
// of its levels overlays the level it copies (its base) and copies an entry
// only when the entry is first asked for, applying to it what a copy would
// have done (the transform). The levels outside a function do not change
// while the function is visited, so an overlay reads its base as it was when
// the copy was made; copies of an overlay overlay the same base. An if's
// condition is walked on such a copy too, dropped before the chain changes.
// A level that is joined while overlays read it (a break out of a function,
// in code that does not compile) first has its overlays copy everything.
#pragma once

#include "value_ref.h"

#include <stdint.h>
#include <string.h>
#include <unordered_map>
#include <vector>

namespace SQCompilation
{

class CheckerVisitor;

// Names hash by their bytes (h = h * 31 + byte) and compare by content.
struct NameHash
{
  using is_transparent = void;
  static size_t of(const char *s)
  {
    uint32_t h = 0;
    for (; *s; s++)
      h = h * 31 + uint8_t(*s);
    return h;
  }
  size_t operator()(const char *s) const { return of(s); }
  size_t operator()(const struct HashedName &n) const;
};

// A name with its hash, made once for a lookup through many levels.
struct HashedName
{
  explicit HashedName(const char *s) : text(s), hash(NameHash::of(s)) {}
  const char *text;
  size_t hash;
};

inline size_t NameHash::operator()(const HashedName &n) const { return n.hash; }

struct NameEqual
{
  using is_transparent = void;
  bool operator()(const char *a, const char *b) const { return strcmp(a, b) == 0; }
  bool operator()(const HashedName &a, const char *b) const { return strcmp(a.text, b) == 0; }
  bool operator()(const char *a, const HashedName &b) const { return strcmp(a, b.text) == 0; }
};

using SymbolMap = std::unordered_map<const char *, ValueRef *, NameHash, NameEqual>;

class VarScope
{
public:
  // Stamp and depth are the parent's plus one (0 for a root).
  VarScope(FunctionExpr *owner, VarScope *parent);
  ~VarScope();
  VarScope(const VarScope &) = delete;
  VarScope &operator=(const VarScope &) = delete;

  // A copy of the whole chain in the arena. With resetVariables plain
  // variables are copied as unknown, so that nothing is assumed about them;
  // this copy (a function's) overlays the levels instead of copying them.
  VarScope *clone(Arena *arena, bool resetVariables);
  // A copy that overlays the levels, for a walk that drops its copy before
  // this chain changes again (an if's condition).
  VarScope *overlayClone(Arena *arena);
  // Stores every entry of other's levels into the paired levels (sharing the
  // value records).
  void copyFrom(VarScope *other);
  // Joins the values of two branches of one condition.
  void intersect(VarScope *other);
  // Joins two paths of control flow of equal depth.
  void merge(VarScope *other, bool uniteMayFlags);
  // Joins a path that may stand deeper or shallower than this chain (break
  // and continue): the levels of equal depth are merged.
  void mergeDeeper(VarScope *other, bool uniteMayFlags);
  // The nearest level of the chain owned by the function (null: root level).
  VarScope *findByOwner(const FunctionExpr *owner);
  // Frees the maps of a cloned chain, the parents' first; the records stay in
  // the arena.
  void destroy();
  // Reports the unused names of this level only, in source order.
  void checkUnused(CheckerVisitor *checker) const;

  // The value of the name at this level alone, or null; an overlay copies it
  // from its base on first use.
  ValueRef *find(const HashedName &name);
  ValueRef *find(const char *name) { return find(HashedName(name)); }
  // Enters the value at this level, replacing an entry of the same name.
  void declare(const char *name, ValueRef *v) { store(name, v); }
  // Calls f(name, value) for each plain variable of this level (an overlay's
  // copies included) and g(name) for each one an overlay that resets them has
  // not copied: those are unknown already.
  template <typename F, typename G>
  void forEachVariable(F f, G g);
  // Calls f(name, value) for each entry of this level whose value is an
  // unknown access expression, in the order they were stored, until f
  // returns true; the value is this level's own.
  template <typename F>
  void findUnknownAccess(F f);

  int32_t stamp;
  int32_t depth;
  FunctionExpr *owner; // the function whose body holds the scope, null at root level
  VarScope *parent;

private:
  // What copying an entry does to it (bits of Transform).
  enum Transform : uint8_t
  {
    TR_RESET_VARIABLE = 1, // a plain variable becomes unknown
    TR_CLEAR_ASSIGNED = 2,
    TR_CLEAR_ASSIGN_SCOPE = 4,
  };
  static void applyTransform(ValueRef *v, uint8_t transform);
  // Every entry enters `symbols` here, so that the names of variables are
  // listed.
  void store(const char *name, ValueRef *v);
  void overlay(VarScope *base, uint8_t transform, Arena *arena);
  // Copies every entry of the base: the level stops being an overlay.
  void materializeAll();
  // Makes this level safe to change: the overlays that read it copy all.
  void releaseOverlays();
  // Whether the two read one base and reset its variables alike.
  bool sharesBaseWith(const VarScope *other) const
  {
    return base && base == other->base && ((transform ^ other->transform) & TR_RESET_VARIABLE) == 0;
  }
  VarScope *cloneChain(Arena *arena, uint8_t transform, bool overlayLevels);
  // Readies this level to take in its paired level `other`: true when both
  // still overlay one base alike; otherwise both stop being overlays.
  bool prepareLevelMerge(VarScope *other);
  template <typename Join>
  void joinLevel(VarScope *other, Join join);
  void copyLevelFrom(VarScope *other);
  // Merges the paired levels from `mine` and `other` outwards.
  static void mergeLevels(VarScope *mine, VarScope *other, bool uniteMayFlags);

  SymbolMap symbols; // this level's own entries
  VarScope *base = nullptr; // the level this one overlays, or null
  uint8_t transform = 0;    // applied to an entry copied from base
  Arena *arena = nullptr;   // where an overlay's copies live
  std::vector<VarScope *> overlays; // the levels that overlay this one
  // Names stored with a plain variable's value, once each while it stays
  // one (entries are never removed); a name whose entry has become another
  // kind is skipped when read.
  std::vector<const char *> variableNames;
  // Names stored with an unknown value that has an expression (a checked
  // access), each once. A value reaches that state only when it is made, so
  // these are the only entries an access expression can be found under.
  std::vector<const char *> accessNames;
};

template <typename F, typename G>
void VarScope::forEachVariable(F f, G g)
{
  for (const char *name : variableNames)
  {
    ValueRef *v = symbols.find(name)->second;
    if (v->info->kind == SK_VARIABLE)
      f(name, v);
  }
  if (!base)
    return;
  for (const char *name : base->variableNames)
  {
    auto it = base->symbols.find(name);
    if (it == base->symbols.end() || it->second->info->kind != SK_VARIABLE || symbols.count(name))
      continue;
    if (transform & TR_RESET_VARIABLE)
      g(name);
    else
      f(name, find(name));
  }
}

template <typename F>
void VarScope::findUnknownAccess(F f)
{
  for (const char *name : accessNames)
  {
    ValueRef *v = symbols.find(name)->second;
    if (v->state == VALUE_UNKNOWN && v->expression && f(name, v))
      return;
  }
  if (!base)
    return;
  for (const char *name : base->accessNames)
  {
    const ValueRef *v = base->symbols.find(name)->second;
    // a reset variable has no expression left; other entries keep theirs
    if (v->state == VALUE_UNKNOWN && v->expression && !(v->info->kind == SK_VARIABLE && (transform & TR_RESET_VARIABLE)) &&
        !symbols.count(name) && f(name, find(name)))
      return;
  }
}

} // namespace SQCompilation
