// One fuzz input through the front end: parse with comments kept, then dump
// and list the imports of a tree that parsed.
#pragma once

#include "astdump.h"
#include "compiler.h"
#include "test_host.h"

namespace SQCompilation
{

inline void fuzzOneInput(const uint8_t *data, size_t size)
{
  TestHost host;
  SqAstHolder *h = parseToAst(&host, reinterpret_cast<const char *>(data), size, "fuzz.nut", true, true);
  if (!h)
    return;
  (void)dumpAst(h->root);
  int64_t n;
  SqModuleImport *imports;
  if (getImports(&host, h, &n, &imports))
    freeImports(&host, n, imports);
  releaseAst(&host, h);
}

} // namespace SQCompilation
