/*
 * Keeps the values of names level by level and copies, overlays and joins whole chains of such
 * levels. A clone either copies a level's records or overlays it and fetches entries through find,
 * which applies the transform once per entry. Before a level is joined or copied into,
 * prepareLevelMerge makes its overlays take their copies, since they must keep the values from
 * before the change. Two levels over one base are joined without copying what neither has touched;
 * otherwise both are filled in first. A cloned chain ends with destroy, which also takes it off
 * its bases' lists.
 */
#include "var_scope.h"
#include "checker_visitor.h"

#include <algorithm>
#include <vector>

namespace SQCompilation
{

VarScope::VarScope(FunctionExpr *owner, VarScope *parent) :
  stamp(parent ? parent->stamp + 1 : 0), depth(parent ? parent->depth + 1 : 0), owner(owner), parent(parent)
{}

// The destructor does not take an overlay off its base's list; destroy does that first, or the
// base would keep a dangling pointer.
VarScope::~VarScope() { KVL_ASSERTF(overlays.empty(), "a scope dies under its overlays"); }

void VarScope::applyTransform(ValueRef *v, uint8_t t)
{
  bool variable = v->info->kind == SK_VARIABLE;
  if (variable && (t & TR_RESET_VARIABLE))
  {
    v->state = VALUE_UNKNOWN;
    v->expression = nullptr;
    v->externalValue = nullptr;
    v->aliasOf = nullptr;
    v->aliasStamp = -1;
    v->flagsPositive = v->flagsNegative = 0;
  }
  // a copy that resets variables copies every other entry as a plain copy does
  bool plainCopy = !variable && (t & TR_RESET_VARIABLE);
  // With TR_RESET_VARIABLE alone a variable loses its value but keeps `assigned` and its write
  // scope, while an entry of another kind keeps its value and loses both marks.
  if ((t & TR_CLEAR_ASSIGNED) || plainCopy)
    v->assigned = false;
  if ((t & TR_CLEAR_ASSIGN_SCOPE) || plainCopy)
  {
    v->assignScope = nullptr;
    v->assignDepth = -1;
  }
}

void VarScope::store(const char *name, ValueRef *v)
{
  // The map keeps the caller's pointer, not the text, so the name must outlive the scope. A
  // repeated name keeps its first key and only the record changes. What the old record was is read
  // before it is replaced, so that a name already listed is not listed again.
  auto [it, added] = symbols.try_emplace(name, v);
  bool wasVariable = !added && it->second->info->kind == SK_VARIABLE;
  bool wasAccess = !added && it->second->state == VALUE_UNKNOWN && it->second->expression;
  it->second = v;
  if (v->info->kind == SK_VARIABLE && !wasVariable)
    variableNames.push_back(it->first);
  if (v->state == VALUE_UNKNOWN && v->expression && !wasAccess)
    accessNames.push_back(it->first);
}

void VarScope::overlay(VarScope *b, uint8_t t, Arena *a)
{
  // Overlays do not stack: find looks only one base down, so cloneChain hands over the base of an
  // overlay instead of the overlay itself.
  KVL_ASSERTF(!b->base, "an overlay reads a level of its own");
  base = b;
  transform = t;
  arena = a;
  b->overlays.push_back(this);
}

ValueRef *VarScope::find(const HashedName &name)
{
  // most levels of a chain hold nothing: passing them costs no hashing
  if (!symbols.empty())
  {
    auto it = symbols.find(name);
    if (it != symbols.end())
      return it->second;
  }
  if (!base || base->symbols.empty())
    return nullptr;
  auto b = base->symbols.find(name);
  if (b == base->symbols.end())
    return nullptr;
  // The copy is stored at once, so later lookups return the same record and writes to it leave the
  // base alone. A lookup can therefore insert into `symbols` and must not run inside a loop over
  // this level's own map.
  ValueRef *copy = arena->make<ValueRef>(*b->second);
  applyTransform(copy, transform);
  store(b->first, copy);
  return copy;
}

void VarScope::materializeAll()
{
  // The calls are made for their side effect: each name not yet copied enters this level's map.
  // The base may only be dropped after that.
  for (const auto &[name, v] : base->symbols)
    find(name);
  auto &list = base->overlays;
  list.erase(std::find(list.begin(), list.end(), this));
  base = nullptr;
}

void VarScope::releaseOverlays()
{
  // Ends because materializeAll takes the overlay off this very list, one per round.
  while (!overlays.empty())
    overlays.back()->materializeAll();
}

VarScope *VarScope::clone(Arena *a, bool resetVariables)
{
  return resetVariables ? cloneChain(a, TR_RESET_VARIABLE, true)
                        : cloneChain(a, TR_CLEAR_ASSIGNED | TR_CLEAR_ASSIGN_SCOPE, false);
}

VarScope *VarScope::overlayClone(Arena *a) { return cloneChain(a, TR_CLEAR_ASSIGNED | TR_CLEAR_ASSIGN_SCOPE, true); }

VarScope *VarScope::cloneChain(Arena *a, uint8_t t, bool overlayLevels)
{
  // Parents are cloned first because the constructor derives stamp and depth from the new parent.
  VarScope *p = parent ? parent->cloneChain(a, t, overlayLevels) : nullptr;
  VarScope *c = a->make<VarScope>(owner, p);
  // A clone of an overlay reads the same base under both transforms: 1 (reset) with 6 (clear both
  // marks) gives 7 for entries not copied yet. Entries already copied have been through the first
  // transform, so the loop below applies only t to them.
  if (base || overlayLevels)
    c->overlay(base ? base : this, uint8_t(transform | t), a);
  // an overlay made of a plain level copies nothing: that level is its base
  if (c->base == this)
    return c;
  c->symbols = symbols;
  c->variableNames = variableNames;
  c->accessNames = accessNames;
  // The copied map still points at this level's records; each is replaced by a copy, or a write in
  // the clone would show in the original.
  for (auto &[name, v] : c->symbols)
  {
    v = a->make<ValueRef>(*v);
    applyTransform(v, t);
  }
  return c;
}

static void checkPaired(const VarScope *a, const VarScope *b, bool sameDepth)
{
  KVL_ASSERTF(a->owner == b->owner, "Scope corruption");
  KVL_ASSERTF(!sameDepth || a->depth == b->depth, "Scope corruption");
}

bool VarScope::prepareLevelMerge(VarScope *other)
{
  // Must come first: overlays of this level have to copy its entries before the join changes them.
  releaseOverlays();
  if (sharesBaseWith(other))
    return true;
  // Reached when the bases differ or only one side resets variables. An entry neither has copied
  // would then not be the same on both sides, so every entry must be present in both maps.
  if (other->base)
    other->materializeAll();
  if (base)
    materializeAll();
  return false;
}

// Joins other's entries of this level into the paired entries of this one
// (entries only one side has stay as they are). Two overlays of one base
// join only what either has copied: an entry neither copied is the base's
// entry under both transforms, and joining those changes what `assigned`
// and the write scope keep, which the joined transform says.
template <typename Join>
void VarScope::joinLevel(VarScope *other, Join join)
{
  if (!prepareLevelMerge(other))
  {
    for (const auto &[name, v] : other->symbols)
    {
      auto it = symbols.find(name);
      if (it != symbols.end() && it->second->info == v->info)
        join(it->second, v);
    }
    return;
  }
  // First the entries only this level has copied; those both have copied wait for the second loop,
  // so that none is joined twice.
  for (const auto &[name, mine] : symbols)
  {
    if (other->symbols.count(name))
      continue;
    auto b = base->symbols.find(name);
    if (b == base->symbols.end())
      continue;
    // A temporary stands in for the entry other would have copied. The joins only read it, so
    // nothing is added to other or to the arena.
    ValueRef theirs = *b->second;
    applyTransform(&theirs, other->transform);
    if (mine->info == theirs.info)
      join(mine, &theirs);
  }
  // Here find may still copy an entry from the base, under this level's old transform, so the loop
  // has to run before the transform changes. Transforms 1 and 7, for example, join to 3: variables
  // stay reset, `assigned` is cleared, the write scope is kept.
  for (const auto &[name, v] : other->symbols)
  {
    ValueRef *mine = find(name);
    if (mine && mine->info == v->info)
      join(mine, v);
  }
  // assigned stays only where both keep it; the write scope where either does
  transform = uint8_t((transform & TR_RESET_VARIABLE) | ((transform | other->transform) & TR_CLEAR_ASSIGNED) |
                      (transform & other->transform & TR_CLEAR_ASSIGN_SCOPE));
}

void VarScope::copyLevelFrom(VarScope *other)
{
  if (!prepareLevelMerge(other))
  {
    for (const auto &[name, v] : other->symbols)
      store(name, v);
    return;
  }
  // what this level copied and the other did not becomes the other's entry
  std::vector<std::pair<const char *, ValueRef *>> replaced;
  // Collected first, so that nothing is stored into `symbols` while the loop walks it.
  for (const auto &[name, mine] : symbols)
    if (!other->symbols.count(name))
      if (ValueRef *theirs = other->find(name))
        replaced.emplace_back(name, theirs);
  for (const auto &[name, v] : replaced)
    store(name, v);
  for (const auto &[name, v] : other->symbols)
    store(name, v);
  transform = other->transform;
}

void VarScope::copyFrom(VarScope *other)
{
  for (VarScope *l = this; l && other; l = l->parent, other = other->parent)
  {
    checkPaired(l, other, false);
    l->copyLevelFrom(other);
  }
}

void VarScope::intersect(VarScope *other)
{
  // Read now because the loop moves `other` outwards. The innermost stamp ends above both: 4 and 7
  // give 8.
  int32_t otherStamp = other->stamp;
  for (VarScope *l = this; l && other; l = l->parent, other = other->parent)
  {
    checkPaired(l, other, false);
    l->joinLevel(other, [](ValueRef *mine, const ValueRef *theirs) { mine->intersect(theirs); });
  }
  stamp = std::max(stamp, otherStamp) + 1;
}

void VarScope::mergeLevels(VarScope *mine, VarScope *other, bool uniteMayFlags)
{
  for (; mine && other; mine = mine->parent, other = other->parent)
  {
    checkPaired(mine, other, true);
    mine->joinLevel(other, [uniteMayFlags](ValueRef *m, const ValueRef *theirs) { m->merge(theirs, uniteMayFlags); });
  }
}

void VarScope::merge(VarScope *other, bool uniteMayFlags)
{
  int32_t otherStamp = other->stamp;
  mergeLevels(this, other, uniteMayFlags);
  stamp = std::max(stamp, otherStamp) + 1;
}

void VarScope::mergeDeeper(VarScope *other, bool uniteMayFlags)
{
  // The deeper chain climbs until the depths agree: from depth 5 against 3, two levels are skipped
  // and keep their values. Only the level where the merge starts gets a new stamp, not the skipped
  // ones.
  VarScope *mine = this;
  while (mine && mine->depth > other->depth)
    mine = mine->parent;
  while (other && mine && other->depth > mine->depth)
    other = other->parent;
  if (!mine || !other)
    return;
  int32_t otherStamp = other->stamp;
  mergeLevels(mine, other, uniteMayFlags);
  mine->stamp = std::max(mine->stamp, otherStamp) + 1;
}

VarScope *VarScope::findByOwner(const FunctionExpr *o)
{
  for (VarScope *l = this; l; l = l->parent)
    if (l->owner == o)
      return l;
  return nullptr;
}

void VarScope::destroy()
{
  // Ends the whole chain, so no level of it may be shared with a chain still in use or still have
  // overlays.
  VarScope *p = parent;
  if (p)
    p->destroy();
  if (base)
  {
    auto &list = base->overlays;
    list.erase(std::find(list.begin(), list.end(), this));
    base = nullptr;
  }
  this->~VarScope();
}

namespace
{

struct UnusedCandidate
{
  const char *name;
  const ValueRef *value;
  Node *location;
  int64_t line, column;
};

UnusedCandidate candidateOf(const char *name, const ValueRef *v)
{
  // An import's position comes from its record, or else from its external value; other names use
  // their node. Without any of these the position stays -1, -1 and sorts first.
  UnusedCandidate c{name, v, v->info->location(), -1, -1};
  if (const ImportRecord *r = v->info->importRecord())
  {
    c.line = r->line;
    c.column = r->column;
  }
  else if (v->info->kind == SK_IMPORT && v->externalValue)
  {
    c.line = v->externalValue->line;
    c.column = v->externalValue->column;
  }
  else if (c.location)
  {
    c.line = c.location->lineStart();
    c.column = c.location->columnStart();
  }
  return c;
}

} // namespace

void VarScope::checkUnused(CheckerVisitor *checker) const
{
  // An overlay's map lacks the entries not fetched yet, and their names would go unreported.
  KVL_ASSERTF(!base, "unused names are checked on a level of its own");
  std::vector<UnusedCandidate> entries;
  entries.reserve(symbols.size());
  for (const auto &[name, v] : symbols)
    entries.push_back(candidateOf(name, v));
  // The map's order is the hash's; reports come in source order.
  std::sort(entries.begin(), entries.end(), [](const UnusedCandidate &a, const UnusedCandidate &b) {
    if (a.line != b.line)
      return a.line < b.line;
    if (a.column != b.column)
      return a.column < b.column;
    return strcmp(a.name, b.name) < 0;
  });

  for (const UnusedCandidate &c : entries)
  {
    const SymbolInfo *info = c.value->info;
    bool isImport = info->kind == SK_IMPORT;
    if (strcmp(c.name, "this") == 0 || c.name[0] == '@' || info->kind == SK_ENUM_CONST)
      continue;
    // Without a node there is no place to report at; imports are reported by line and column
    // instead.
    if (!c.location && !isImport)
      continue;
    // `used` sits in the SymbolInfo that all copies of a value share, so a use marked through a
    // cloned scope counts here too.
    if (info->used)
    {
      if (c.name[0] == '_' && (info->kind == SK_PARAMETER || info->kind == SK_ITERATION_VARIABLE))
        checker->report(c.location, DI_INVALID_UNDERSCORE, symbolKindName(info->kind), c.name);
      continue;
    }
    // A leading underscore exempts an unused name from the report, whatever its kind.
    if (c.name[0] == '_')
      continue;
    if (isImport)
    {
      if (const ImportRecord *r = info->importRecord())
        checker->reportAt(r->line, r->column, int(strlen(r->name)), DI_IMPORTED_NEVER_USED, r->name);
    }
    else
      checker->report(c.location, DI_DECLARED_NEVER_USED, symbolKindName(info->kind), c.name);
  }
}

} // namespace SQCompilation
