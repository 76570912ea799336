// Parsing a text in tests: the tree dump, or the first error with position;
// the positions of a tree's nodes.
#pragma once

#include "astdump.h"
#include "compiler.h"
#include "test_host.h"

#include <string>

namespace SQCompilation
{

inline std::string parseResult(TestHost &host, const std::string &src, const char *sourceName = "test.nut")
{
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), sourceName, true, true);
  if (!h)
  {
    for (const RecordedMessage &m : host.messages)
      if (m.severity == 2)
        return m.message + " @" + std::to_string(m.line) + ":" + std::to_string(m.column);
    return "no tree and no error";
  }
  std::string d = dumpAst(h->root);
  releaseAst(&host, h);
  return d;
}

inline std::string parseResult(const std::string &src)
{
  TestHost host;
  return parseResult(host, src);
}

// Every node of the tree in visiting order with its kind and positions,
// "KIND@line:column-line:column ": two trees compare position for position.
inline std::string nodePositions(Node *root)
{
  struct Dump final : Visitor
  {
    std::string out;
    void visitNode(Node *n) override
    {
      out += std::string(treeopName(n->op())) + "@" + std::to_string(n->lineStart()) + ":" +
             std::to_string(n->columnStart()) + "-" + std::to_string(n->lineEnd()) + ":" +
             std::to_string(n->columnEnd()) + " ";
      n->visitChildren(this);
    }
  } dump;
  root->visit(&dump);
  return dump.out;
}

} // namespace SQCompilation
