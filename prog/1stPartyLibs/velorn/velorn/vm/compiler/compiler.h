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

} // namespace SQCompilation
