/*
 * The constructor's walk swaps each bare body's pointer in its parent for a new block and records
 * that pointer's address; the destructor writes the bare body back through it, so the tree must
 * outlive the object.
 */
#include "body_blocks.h"

namespace SQCompilation
{

BodyBlocks::BodyBlocks(Arena *arena, Node *root) : _arena(arena), _wrapped(arena) { root->visit(this); }

BodyBlocks::~BodyBlocks()
{
  for (const Wrapped &w : _wrapped)
    *w.slot = w.bare;
}

void BodyBlocks::wrap(Statement *&body)
{
  if (body->op() == TO_BLOCK)
    return;
  _wrapped.push_back({&body, body});
  body = Block::around(_arena, body);
}

void BodyBlocks::visitIfStatement(IfStatement *s)
{
  wrap(s->thenBranchRef());
  if (s->elseBranch())
    wrap(s->elseBranchRef());
  visitNode(s);
}

void BodyBlocks::visitLoopStatement(LoopStatement *s)
{
  wrap(s->bodyRef());
  visitNode(s);
}

} // namespace SQCompilation
