/*
 * Both passes run while the BodyBlocks object lives, and the main pass's visitor is destroyed
 * before the shadowing pass starts.
 */
#include "static_analyzer.h"
#include "body_blocks.h"
#include "checker_visitor.h"
#include "name_shadowing.h"

namespace SQCompilation
{

void StaticAnalyzer::runAnalysis(Block *root, const SQObjectPtr *bindings)
{
  BodyBlocks bodies(_ctx.getArena(), root);
  {
    CheckerVisitor checker(_ctx, _vm);
    checker.analyze(root, bindings);
  }
  NameShadowingChecker shadowing(_ctx, bindings);
  root->visit(&shadowing);
}

} // namespace SQCompilation
