// The parser keeps a brace-less body of an if or a loop bare, though it
// reads as a block of its one statement: a scope of its own, and a node on
// the way up from its statement. For a pass that reads every body as a
// block (the static analyzer), this puts each bare body into that block for
// as long as the object lives, and leaves the tree as it was afterwards.
#pragma once

#include "arena.h"
#include "ast.h"

namespace SQCompilation
{

class BodyBlocks final : public Visitor
{
public:
  // Wraps every bare body under root; the blocks are the arena's.
  BodyBlocks(Arena *arena, Node *root);
  ~BodyBlocks();
  BodyBlocks(const BodyBlocks &) = delete;
  BodyBlocks &operator=(const BodyBlocks &) = delete;

  void visitIfStatement(IfStatement *s) override;
  void visitLoopStatement(LoopStatement *s) override;

private:
  struct Wrapped
  {
    Statement **slot;
    Statement *bare;
  };
  void wrap(Statement *&body);

  Arena *_arena;
  ArenaVector<Wrapped> _wrapped;
};

} // namespace SQCompilation
