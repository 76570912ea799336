#include "static_analyzer.h"
#include "checker_visitor.h"

namespace SQCompilation
{

void StaticAnalyzer::runAnalysis(Block *root, const SQObjectPtr *bindings)
{
  CheckerVisitor checker(_ctx, _vm);
  checker.analyze(root, bindings);
}

} // namespace SQCompilation
