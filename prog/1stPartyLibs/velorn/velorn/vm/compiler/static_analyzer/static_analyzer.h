// The analysis step: the main pass over the whole tree, then the
// name-shadowing pass. Both only report; the tree is left as it was found.
#pragma once

#include "ast.h"
#include "compilationcontext.h"

class SQVM;
struct SQObjectPtr;

namespace SQCompilation
{

class StaticAnalyzer
{
public:
  // ctx is the analysis step's context, with its "Analyzer" arena.
  StaticAnalyzer(SQCompilationContext &ctx, SQVM *vm) : _ctx(ctx), _vm(vm) {}

  // bindings: the table given to the compile call, or null.
  void runAnalysis(Block *root, const SQObjectPtr *bindings);

private:
  SQCompilationContext &_ctx;
  SQVM *_vm;
};

} // namespace SQCompilation
