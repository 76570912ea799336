// Entry points of the compiler front end: parsing a text into a syntax tree
// that the caller keeps, listing a tree's imports and the switches that act
// on every compilation. The VM's script API calls these with its own host.
#pragma once

#include "arena.h"
#include "ast.h"
#include "comments.h"
#include "compilerhost.h"
#include "sqmoduleimport.h"

#include <stdint.h>

class SQVM;
struct SQObjectPtr;

namespace SQCompilation
{

constexpr int kAstSourceNameSize = 256;

// A kept syntax tree: its arena owns every node and text of the tree.
struct SqAstHolder
{
  explicit SqAstHolder(SQCompilerAllocator *alloc) : arena(alloc, "AST"), keptRefs(&arena), comments(alloc)
  {
    sourceName[0] = 0;
  }

  Arena arena;
  ArenaVector<void *> keptRefs; // references of interned docstrings the tree points at
  Block *root = nullptr;
  char sourceName[kAstSourceNameSize]; // cut to 255 characters
  Comments comments;
};

// Parses the text into a new holder; null after a reported syntax error.
// Comments are filed in the holder only when preserveComments is set.
SqAstHolder *parseToAst(CompilerHost *host, const char *code, size_t codeSize, const char *sourceName,
  bool preserveComments, bool raiseError);
void releaseAst(CompilerHost *host, SqAstHolder *holder);

// Parse step shared by the entry points: the tree goes to astArena.
Block *parseStep(CompilerHost *host, Arena *astArena, const char *code, size_t codeSize, const char *sourceName,
  Comments *comments, bool raiseError, ArenaVector<void *> *keptRefs);

// Lists the import statements at the top of the tree (directives skipped).
// False when an argument is missing; otherwise *numImports is the count and
// *imports an array from the host allocator, or null for none.
bool getImports(CompilerHost *host, SqAstHolder *holder, int64_t *numImports, SqModuleImport **imports);
void freeImports(CompilerHost *host, int64_t numImports, SqModuleImport *imports);

// One-shot compilation of a text: out receives the prototype of the
// script's main function. bindings (a table, or null) names the compile-time
// constants of the script. False after a reported error (the VM's last
// error holds its message). host routes memory and messages; vm runs
// compile-time evaluation and supplies the shared state.
bool compile(CompilerHost *host, SQVM *vm, const char *code, size_t codeSize, const SQObjectPtr *bindings,
  const char *sourceName, SQObjectPtr &out, bool raiseError);
// Code generation from a kept tree; its comments let suppression comments
// silence the generator's warnings. The tree stays the caller's.
bool astToBytecode(CompilerHost *host, SQVM *vm, SqAstHolder *holder, const SQObjectPtr *bindings, const char *code,
  size_t codeSize, SQObjectPtr &out, bool raiseError);

// Runs the static analyzer over a kept tree; it only reports, through the
// diagnostics path (suppression comments need the tree's kept comments).
// bindings (a table, or null) are the names the script sees from outside.
void analyzeAst(CompilerHost *host, SQVM *vm, SqAstHolder *holder, const SQObjectPtr *bindings, const char *code,
  size_t codeSize);

} // namespace SQCompilation
