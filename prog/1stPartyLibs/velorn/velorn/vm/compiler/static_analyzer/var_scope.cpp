#include "var_scope.h"
#include "checker_visitor.h"

#include <algorithm>
#include <vector>

namespace SQCompilation
{

VarScope::VarScope(FunctionExpr *owner, VarScope *parent) :
  stamp(parent ? parent->stamp + 1 : 0), depth(parent ? parent->depth + 1 : 0), owner(owner), parent(parent)
{}

VarScope *VarScope::clone(Arena *arena, bool resetVariables) const
{
  VarScope *p = parent ? parent->clone(arena, resetVariables) : nullptr;
  VarScope *c = arena->make<VarScope>(owner, p);
  for (const auto &[name, v] : symbols)
  {
    ValueRef *copy = arena->make<ValueRef>(*v);
    if (resetVariables && v->info->kind == SK_VARIABLE)
    {
      copy->state = VALUE_UNKNOWN;
      copy->expression = nullptr;
      copy->externalValue = nullptr;
      copy->aliasOf = nullptr;
      copy->aliasStamp = -1;
      copy->flagsPositive = copy->flagsNegative = 0;
    }
    else
    {
      copy->assigned = false;
      copy->assignScope = nullptr;
      copy->assignDepth = -1;
    }
    c->symbols[name] = copy;
  }
  return c;
}

static void checkPaired(const VarScope *a, const VarScope *b, bool sameDepth)
{
  KVL_ASSERTF(a->owner == b->owner, "Scope corruption");
  KVL_ASSERTF(!sameDepth || a->depth == b->depth, "Scope corruption");
}

void VarScope::copyFrom(const VarScope *other)
{
  for (VarScope *l = this; l && other; l = l->parent, other = other->parent)
  {
    checkPaired(l, other, false);
    for (const auto &[name, v] : other->symbols)
      l->symbols[name] = v;
  }
}

void VarScope::intersect(const VarScope *other)
{
  int32_t otherStamp = other->stamp;
  for (VarScope *l = this; l && other; l = l->parent, other = other->parent)
  {
    checkPaired(l, other, false);
    for (const auto &[name, v] : other->symbols)
    {
      auto it = l->symbols.find(name);
      if (it != l->symbols.end() && it->second->info == v->info)
        it->second->intersect(v);
    }
  }
  stamp = std::max(stamp, otherStamp) + 1;
}

// Merges the paired levels from `mine` and `other` outwards.
static void mergeLevels(VarScope *mine, const VarScope *other, bool uniteMayFlags)
{
  for (; mine && other; mine = mine->parent, other = other->parent)
  {
    checkPaired(mine, other, true);
    for (const auto &[name, v] : other->symbols)
    {
      auto it = mine->symbols.find(name);
      if (it != mine->symbols.end() && it->second->info == v->info)
        it->second->merge(v, uniteMayFlags);
    }
  }
}

void VarScope::merge(const VarScope *other, bool uniteMayFlags)
{
  int32_t otherStamp = other->stamp;
  mergeLevels(this, other, uniteMayFlags);
  stamp = std::max(stamp, otherStamp) + 1;
}

void VarScope::mergeDeeper(const VarScope *other, bool uniteMayFlags)
{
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
  VarScope *p = parent;
  if (p)
    p->destroy();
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
    if (!c.location && !isImport)
      continue;
    if (info->used)
    {
      if (c.name[0] == '_' && (info->kind == SK_PARAMETER || info->kind == SK_ITERATION_VARIABLE))
        checker->report(c.location, DI_INVALID_UNDERSCORE, symbolKindName(info->kind), c.name);
      continue;
    }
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
