/*
 * Turns source text into bytecode in two halves, parsing and generation, each with its own
 * short-lived arena and context. compile() runs both in one call and keeps the tree only for that
 * time. The other path has parseToAst() build a holder that owns the tree, its arena and the
 * interned references; astToBytecode(), analyzeAst() and getImports() then read it until
 * releaseAst() ends its life. Memory comes from the host's allocator, and the references collected
 * while parsing must be handed back to the host once the tree is no longer needed.
 */
#include "compiler.h"
#include "codegen.h"
#include "compilationcontext.h"
#include "optimizations/closureHoisting.h"
#include "parser.h"
#include "static_analyzer/static_analyzer.h"

#include <sqobject.h>
#include <sqvm.h>

#include <new>
#include <string.h>

namespace SQCompilation
{

// Two arenas with different lifetimes: parserArena dies on return, so everything that stays in the
// tree, including what closure hoisting adds, must come from the caller's astArena. The caller
// also has to release keptRefs, even when the result is null.
Block *parseStep(CompilerHost *host, Arena *astArena, const char *code, size_t codeSize, const char *sourceName,
  Comments *comments, bool raiseError, ArenaVector<void *> *keptRefs)
{
  Arena parserArena(host->allocator(), "Parser");
  SQCompilationContext ctx(host, &parserArena, sourceName, code, codeSize, comments, raiseError);
  SQParser parser(host, code, codeSize, sourceName, astArena, ctx, comments, keptRefs);
  Block *root = parser.parse();
  if (root)
    ClosureHoistingOpt(host->compilationOptions(), astArena).run(root);
  return root;
}

SqAstHolder *parseToAst(CompilerHost *host, const char *code, size_t codeSize, const char *sourceName,
  bool preserveComments, bool raiseError)
{
  void *mem = host->allocator()->alloc(sizeof(SqAstHolder));
  // Built by placement new in host memory, so it must be destroyed through releaseAst, never with
  // delete.
  SqAstHolder *h = new (mem) SqAstHolder(host->allocator());
  if (sourceName)
  {
    strncpy(h->sourceName, sourceName, kAstSourceNameSize);
    // strncpy writes no terminator when the name fills the buffer, so the last byte is set by
    // hand; longer names are cut to kAstSourceNameSize - 1 characters.
    h->sourceName[kAstSourceNameSize - 1] = 0;
  }
  h->root = parseStep(host, &h->arena, code, codeSize, h->sourceName, preserveComments ? &h->comments : nullptr,
    raiseError, &h->keptRefs);
  if (!h->root)
  {
    // A failed parse may already have collected references, so the holder goes through the full
    // release and the caller has nothing to free.
    releaseAst(host, h);
    return nullptr;
  }
  return h;
}

void releaseAst(CompilerHost *host, SqAstHolder *holder)
{
  if (!holder)
    return;
  // The references must go back before the destructor runs, because the list itself lives in the
  // holder. A null holder is ignored above.
  for (void *ref : holder->keptRefs)
    host->releaseInterned(ref);
  holder->~SqAstHolder();
  host->allocator()->free(holder, sizeof(SqAstHolder));
}

// The generation half shared by both entry points; the "Codegen" arena and
// the context die with this call whatever happens.
static bool generateFromTree(CompilerHost *host, SQVM *vm, Block *root, const SQObjectPtr *bindings,
  const char *sourceName, const char *code, size_t codeSize, const Comments *comments, SQObjectPtr &out,
  bool raiseError)
{
  Arena codegenArena(host->allocator(), "Codegen");
  SQCompilationContext ctx(host, &codegenArena, sourceName, code, codeSize, comments, raiseError);
  CodeGenVisitor codegen(&codegenArena, bindings, vm, sourceName, ctx);
  return codegen.generate(root, out);
}

bool compile(CompilerHost *host, SQVM *vm, const char *code, size_t codeSize, const SQObjectPtr *bindings,
  const char *sourceName, SQObjectPtr &out, bool raiseError)
{
  Arena astArena(host->allocator(), "AST");
  // The list takes its storage from astArena, so it is declared after it and destroyed before it.
  ArenaVector<void *> keptRefs(&astArena);
  Block *root = parseStep(host, &astArena, code, codeSize, sourceName, nullptr, raiseError, &keptRefs);
  bool ok = root && generateFromTree(host, vm, root, bindings, sourceName, code, codeSize, nullptr, out, raiseError);
  // Runs after generation, the last reader of the tree, and also when parsing or generation has
  // failed.
  for (void *ref : keptRefs)
    host->releaseInterned(ref);
  return ok;
}

bool astToBytecode(CompilerHost *host, SQVM *vm, SqAstHolder *holder, const SQObjectPtr *bindings, const char *code,
  size_t codeSize, SQObjectPtr &out, bool raiseError)
{
  if (!holder || !holder->root)
    return false;
  return generateFromTree(host, vm, holder->root, bindings, holder->sourceName, code, codeSize, &holder->comments,
    out, raiseError);
}

void analyzeAst(CompilerHost *host, SQVM *vm, SqAstHolder *holder, const SQObjectPtr *bindings, const char *code,
  size_t codeSize)
{
  if (!holder || !holder->root)
    return;
  Arena analyzerArena(host->allocator(), "Analyzer");
  SQCompilationContext ctx(host, &analyzerArena, holder->sourceName, code, codeSize, &holder->comments, true);
  StaticAnalyzer(ctx, vm).runAnalysis(holder->root, bindings);
}

// Visits the imports at the head of the script, skipping directives and stopping at the first
// other statement. For directive, import, local, import, only the first import is seen.
template <typename F>
static void forEachTopImport(Block *root, F f)
{
  for (Statement *s : root->statements())
  {
    if (s->op() == TO_DIRECTIVE)
      continue;
    if (s->op() != TO_IMPORT)
      break;
    f(static_cast<ImportStatement *>(s));
  }
}

// Walks the imports twice, first to size the array and then to fill it; both passes share
// forEachTopImport, so count and contents agree. A false return leaves the outputs untouched,
// while a script without imports succeeds with 0 and nullptr.
bool getImports(CompilerHost *host, SqAstHolder *holder, int64_t *numImports, SqModuleImport **imports)
{
  if (!holder || !holder->root || !numImports || !imports)
    return false;
  int64_t count = 0;
  forEachTopImport(holder->root, [&](ImportStatement *) { count++; });
  if (count == 0)
  {
    *numImports = 0;
    *imports = nullptr;
    return true;
  }
  SqModuleImport *arr = static_cast<SqModuleImport *>(host->allocator()->alloc(sizeof(SqModuleImport) * size_t(count)));
  memset(static_cast<void *>(arr), 0, sizeof(SqModuleImport) * size_t(count));
  int64_t i = 0;
  forEachTopImport(holder->root, [&](ImportStatement *s) {
    SqModuleImport &r = arr[i++];
    r.name = s->moduleName;
    r.alias = s->moduleAlias;
    r.numSlots = int32_t(s->slots.size());
    // Points into the tree's own slot list, so the record must not be used after the holder is
    // released.
    r.slots = r.numSlots ? s->slots.begin() : nullptr;
    // The record's fields are 32 bits wide; only #pos moves positions
    // beyond them.
    r.line = int32_t(s->lineStart());
    r.column = int32_t(s->column);
    r.aliasColumn = int32_t(s->aliasColumn);
  });
  *numImports = count;
  *imports = arr;
  return true;
}

// The size is rebuilt from numImports, so it must be the count getImports returned with this
// array. The empty result, 0 and nullptr, is accepted and does nothing.
void freeImports(CompilerHost *host, int64_t numImports, SqModuleImport *imports)
{
  if (imports && numImports > 0)
    host->allocator()->free(imports, sizeof(SqModuleImport) * size_t(numImports));
}

} // namespace SQCompilation
