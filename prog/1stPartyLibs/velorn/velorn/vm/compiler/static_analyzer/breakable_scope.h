// The innermost loop or switch of the visit, on the native stack of its
// visit: where a `continue` and a `break` send the values they leave.
#pragma once

#include "ast.h"

namespace SQCompilation
{

class VarScope;

struct BreakableScope
{
  enum Kind
  {
    BSK_LOOP = 0,
    BSK_SWITCH = 1,
  };

  // Installs itself as the innermost scope through `current` (the checker's
  // currentBreakable) and restores the enclosing one when it dies.
  BreakableScope(BreakableScope *&current, Kind kind, Statement *node, VarScope *loopScope, VarScope *exitScope) :
    kind(kind), parent(current), node(node), loopScope(loopScope), exitScope(exitScope), current(current)
  {
    KVL_ASSERTF(kind == BSK_SWITCH || loopScope, "a loop needs its loop scope");
    current = this;
  }
  ~BreakableScope() { current = parent; }
  BreakableScope(const BreakableScope &) = delete;
  BreakableScope &operator=(const BreakableScope &) = delete;

  Kind kind;
  BreakableScope *parent;
  Statement *node;
  VarScope *loopScope; // what a `continue` merges into; null for a switch
  VarScope *exitScope; // what a `break` merges into; null in a loop's silent pass and for a switch
  BreakableScope *&current;
};

} // namespace SQCompilation
