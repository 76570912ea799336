// Running the analyzer in tests: a source text is parsed with its comments
// kept and analysed on a root VM; the test gets every diagnostic reported,
// in order, as {id, text id, line, column, message}. Tests are tables of
// source -> expected diagnostics:
//
//   const AnalyzerCase cases[] = {
//     {"local x = 1", {{228, "declared-never-used", 1, 6, "variable 'x' was declared but never used."}}},
//   };
//   for (const AnalyzerCase &c : cases)
//     EXPECT_EQ(analyze(c.src), c.expected) << c.src;
//
// analyzeOnly(src, ids) keeps only the rows a test is about, so a table of
// one check is not disturbed by the diagnostics of others.
#pragma once

#include <test_host.h>
#include <vm_state_fixture.h>
#include "compilationcontext.h"
#include "compiler.h"

#include <sqstring.h>
#include <sqtable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace SQCompilation
{

struct Diagnostic
{
  int id;
  std::string textId;
  int64_t line, column;
  std::string message; // without the "WARNING: w228 (declared-never-used) " head

  bool operator==(const Diagnostic &o) const
  {
    return id == o.id && textId == o.textId && line == o.line && column == o.column && message == o.message;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Diagnostic &d)
{
  return os << "{" << d.id << ", \"" << d.textId << "\", " << d.line << ", " << d.column << ", \"" << d.message
            << "\"}";
}

struct AnalyzerCase
{
  const char *src;
  std::vector<Diagnostic> expected;
};

// Keeps every diagnostic with its place and text.
class AnalyzerHost : public TestHost
{
public:
  void diagnosticCallback(const DiagnosticRecord &rec) override
  {
    TestHost::diagnosticCallback(rec);
    std::string message = rec.message;
    std::string head = std::string(") ");
    size_t at = message.find(std::string("(") + rec.textId + head);
    if (at != std::string::npos)
      message = message.substr(at + strlen(rec.textId) + 1 + head.size());
    diagnostics.push_back({rec.intId, rec.textId, rec.line, rec.column, message});
  }

  std::vector<Diagnostic> diagnostics;
};

class AnalyzerTest : public RootVMTest
{
protected:
  // Every diagnostic the analysis of src reports; a syntax error fails the
  // test. bindings is a table of names the script sees from outside.
  std::vector<Diagnostic> analyze(const std::string &src, const SQObjectPtr *bindings = nullptr)
  {
    AnalyzerHost host;
    host.options = compilationOptions;
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", true, true);
    if (!h)
    {
      ADD_FAILURE() << "syntax error in: " << src << "\n"
                    << (host.messages.empty() ? host.lastError : host.messages.back().message + " @" +
                          std::to_string(host.messages.back().line) + ":" + std::to_string(host.messages.back().column));
      return {};
    }
    host.diagnostics.clear(); // only the analyzer's own reports count
    analyzeAst(&host, vm, h, bindings, src.data(), src.size());
    releaseAst(&host, h);
    return host.diagnostics;
  }

  // Only the diagnostics whose table ids are listed.
  std::vector<Diagnostic> analyzeOnly(const std::string &src, std::initializer_list<int> ids,
    const SQObjectPtr *bindings = nullptr)
  {
    std::vector<Diagnostic> all = analyze(src, bindings), kept;
    for (const Diagnostic &d : all)
      if (std::find(ids.begin(), ids.end(), d.id) != ids.end())
        kept.push_back(d);
    return kept;
  }

  // Parses src and calls run(ctx, root) with a context of the analysis step
  // on the tree, for tests that drive a pass of their own (for instance a
  // CheckerVisitor subclass that looks at the values in the middle of the
  // walk). Returns the diagnostics reported meanwhile.
  template <typename F>
  std::vector<Diagnostic> withAnalysisContext(const std::string &src, F run)
  {
    AnalyzerHost host;
    host.options = compilationOptions;
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", true, true);
    if (!h)
    {
      ADD_FAILURE() << "syntax error in: " << src;
      return {};
    }
    host.diagnostics.clear();
    {
      Arena arena(host.allocator(), "Analyzer");
      SQCompilationContext ctx(&host, &arena, h->sourceName, src.data(), src.size(), &h->comments, true);
      run(ctx, h->root);
    }
    releaseAst(&host, h);
    return host.diagnostics;
  }

  // A bindings table: name -> value.
  SQObjectPtr bindingsTable(std::initializer_list<std::pair<const char *, SQObjectPtr>> entries)
  {
    SQTable *t = SQTable::Create(ss, 0);
    SQObjectPtr table(t);
    for (const auto &e : entries)
      t->NewSlot(SQObjectPtr(SQString::Create(ss, e.first)), e.second);
    return table;
  }

  uint64_t compilationOptions = 0; // the CO_* bits the analysed compilation runs with
};

} // namespace SQCompilation
