// A source parsed once for the tool tests: the tree stays alive while the
// test picks statements out of it. No feature is forbidden, so that
// 'switch', 'delete' and code-block expressions parse.
#pragma once

#include <parse_helpers.h>

#include <gtest/gtest.h>

#include <string>

namespace SQCompilation
{

struct ParsedSnippet
{
  explicit ParsedSnippet(const std::string &src)
  {
    host.features = LF_ALLOW_COMPILER_INTERNALS;
    holder = parseToAst(&host, src.data(), src.size(), "snippet.nut", false, true);
    EXPECT_NE(holder, nullptr) << src << messages();
  }
  ~ParsedSnippet()
  {
    if (holder)
      releaseAst(&host, holder);
  }
  ParsedSnippet(const ParsedSnippet &) = delete;
  ParsedSnippet &operator=(const ParsedSnippet &) = delete;

  std::string messages() const
  {
    std::string all;
    for (const RecordedMessage &m : host.messages)
      all += "\n" + m.message + " @" + std::to_string(m.line) + ":" + std::to_string(m.column);
    return all;
  }
  bool ok() const { return holder != nullptr; }
  Block *root() { return holder->root; }
  Statement *statement(uint32_t i) { return root()->statements()[i]; }
  // The expression of an expression statement, the statement itself otherwise.
  Node *node(uint32_t i)
  {
    Statement *s = statement(i);
    return s->op() == TO_EXPR_STMT ? static_cast<Node *>(s->as<ExprStatement>()->expression()) : s;
  }

  TestHost host;
  SqAstHolder *holder = nullptr;
};

} // namespace SQCompilation
