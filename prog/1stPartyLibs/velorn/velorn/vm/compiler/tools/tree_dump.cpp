// Prints what the front end makes of each script named on standard input,
// one path a line: its diagnostics and, when it parses, its syntax tree and
// every node's kind and positions, with and without comments kept. Two
// builds whose outputs are equal byte for byte parse alike.
#include "ast.h"
#include "astdump.h"
#include "compiler.h"
#include "compilerhost.h"

#include <memory/kvl_memBase.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace SQCompilation;

namespace
{
struct HeapAllocator final : SQCompilerAllocator
{
  void *alloc(size_t size) override { return default_allocator->alloc(size); }
  void free(void *p, size_t) override { default_allocator->free(p); }
};

// Writes every report into `out` as it comes.
struct RecordingHost final : CompilerHost
{
  std::string out;
  HeapAllocator mem;

  SQCompilerAllocator *allocator() override { return &mem; }
  void diagnosticCallback(const DiagnosticRecord &r) override
  {
    out += "diag " + std::to_string(r.intId) + " " + r.textId + " " + std::to_string(r.line) + ":" +
           std::to_string(r.column) + "+" + std::to_string(r.width) + " " + (r.message ? r.message : "") + "\n";
  }
  void compilerErrorHandler(int severity, const char *m, const char *, int64_t l, int64_t c, const char *e) override
  {
    out += "error " + std::to_string(severity) + " " + m + " " + std::to_string(l) + ":" + std::to_string(c) + " " +
           (e ? e : "") + "\n";
  }
  void setLastError(const char *m) override { out += std::string("last error ") + m + "\n"; }
  uint64_t compilationOptions() override { return 0; }
  const char *internDocstring(const char *t, size_t, void **keep) override
  {
    *keep = nullptr;
    return t;
  }
  void releaseInterned(void *) override {}
  uint64_t defaultLanguageFeatures() override { return 0x14; }
  void setDefaultLanguageFeatures(uint64_t) override {}
};

struct PositionDump final : Visitor
{
  std::string &out;
  explicit PositionDump(std::string &o) : out(o) {}
  void visitNode(Node *n) override
  {
    out += std::string(treeopName(n->op())) + "@" + std::to_string(n->lineStart()) + ":" +
           std::to_string(n->columnStart()) + "-" + std::to_string(n->lineEnd()) + ":" + std::to_string(n->columnEnd()) +
           " ";
    n->visitChildren(this);
  }
};
} // namespace

int main()
{
  std::string path;
  while (std::getline(std::cin, path))
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string code = text.str();
    for (bool comments : {true, false})
    {
      RecordingHost host;
      SqAstHolder *h = parseToAst(&host, code.data(), code.size(), "script.nut", comments, !comments);
      std::cout << "== " << path << (comments ? " with comments\n" : "\n") << host.out;
      if (h)
      {
        std::string positions;
        PositionDump dump(positions);
        h->root->visit(&dump);
        std::cout << dumpAst(h->root) << "\n" << positions << "\n";
      }
      releaseAst(&host, h);
    }
  }
  return 0;
}
