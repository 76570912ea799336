// Asking the main pass's value-aware questions where the values are
// current: the analysis runs as usual, and at every call probe(e) the test's
// question is asked about e and its answer recorded (the call itself is not
// walked, so it changes no value).
#pragma once

#include "analyzer_fixture.h"
#include "checker_visitor.h"

#include <functional>
#include <string>
#include <vector>

namespace SQCompilation
{

using Question = std::function<std::string(CheckerVisitor &, Expr *)>;

class QuestionChecker : public CheckerVisitor
{
public:
  QuestionChecker(SQCompilationContext &ctx, SQVM *vm, const Question &ask) : CheckerVisitor(ctx, vm), ask(ask) {}

  void visitCallExpr(CallExpr *e) override
  {
    Expr *callee = e->callee();
    if (callee->op() != TO_ID || strcmp(callee->as<Id>()->name(), "probe") != 0)
    {
      CheckerVisitor::visitCallExpr(e);
      return;
    }
    if (!muted)
      answers.push_back(ask(*this, e->arguments()[0]));
  }

  const Question &ask;
  std::vector<std::string> answers;
};

class QuestionTest : public AnalyzerTest
{
protected:
  std::vector<std::string> askAtProbes(const std::string &src, const Question &ask, const SQObjectPtr *bindings = nullptr)
  {
    std::vector<std::string> answers;
    withAnalysisContext(src, [&](SQCompilationContext &ctx, Block *root) {
      QuestionChecker checker(ctx, vm, ask);
      checker.analyze(root, bindings);
      answers = checker.answers;
    });
    return answers;
  }

  // The answer at the source's only probe.
  std::string askAtProbe(const std::string &src, const Question &ask, const SQObjectPtr *bindings = nullptr)
  {
    std::vector<std::string> answers = askAtProbes(src, ask, bindings);
    EXPECT_EQ(answers.size(), 1u) << src;
    return answers.empty() ? "" : answers[0];
  }
};

struct AnswerCase
{
  const char *src;
  const char *answer;
};

} // namespace SQCompilation
