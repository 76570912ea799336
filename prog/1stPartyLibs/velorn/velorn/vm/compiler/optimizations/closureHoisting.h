// Closure hoisting: an optional rewrite of the syntax tree that moves a
// function literal out of the functions around it when it uses none of
// their variables, up to the outermost scope that still sees every name it
// uses. There it is bound once, 'let $ch<N> = <function>' before the
// statement that held it, and its former place refers to that name, so a
// closure made in a loop or in a hot function is made once per run of the
// outer scope. The pass never reports and never fails on a valid tree.
#pragma once

#include "arena.h"
#include "ast.h"

#include <stdint.h>

namespace SQCompilation
{

// The compilation option that switches the pass on.
constexpr uint64_t CO_CLOSURE_HOISTING_OPT = 0x2;

struct HoistingScope;
struct HoistingMaps;

class ClosureHoistingOpt
{
public:
  // compilationOptions is the compiling state's option set; nodes and names
  // the pass adds go to astArena.
  ClosureHoistingOpt(uint64_t compilationOptions, Arena *astArena);
  ~ClosureHoistingOpt();
  ClosureHoistingOpt(const ClosureHoistingOpt &) = delete;
  ClosureHoistingOpt &operator=(const ClosureHoistingOpt &) = delete;

  // Rewrites the tree in place; does nothing unless the option is set.
  void run(Block *root);

  class HoistingVisitor;
  class OriginalClosureReplacer;

private:
  void hoistCandidates(HoistingScope *scope, Block *body);

  uint64_t _options;
  Arena *_astArena;
  Arena _arena; // scopes, name sets, candidate lists and maps of one run
  int _hoistedCount = 0;
  HoistingMaps *_maps;
};

} // namespace SQCompilation
