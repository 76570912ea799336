// The flow of values through statements and conditions, seen through a
// probe: at every call probe(x) the test records what the pass knows of x
// there, as "STATE expression flags" (flags: "null?" may be null, "!null"
// proved not null).
#include "analyzer_fixture.h"
#include "astprint.h"
#include "checker_visitor.h"

using namespace SQCompilation;

namespace
{

class ProbingChecker : public CheckerVisitor
{
public:
  using CheckerVisitor::CheckerVisitor;

  // A probe is neither a read nor a call for the values: the walk goes on
  // as if it were not there.
  void visitCallExpr(CallExpr *e) override
  {
    Expr *callee = e->callee();
    if (callee->op() != TO_ID || strcmp(static_cast<Id *>(callee)->name(), "probe") != 0)
    {
      CheckerVisitor::visitCallExpr(e);
      return;
    }
    if (muted)
      return;
    Expr *arg = e->arguments()[0];
    seen.push_back(describe(findValueByPath(arg)));
  }

  static std::string describe(const ValueRef *v)
  {
    if (!v)
      return "no value";
    static const char *const states[] = {"ASSIGNED", "INITIAL", "MULTIPLE", "UNKNOWN", "DECLARED"};
    std::string d = states[v->state];
    d += " ";
    d += v->expression ? printAst(v->expression) : "-";
    if (v->flagsPositive & NULL_FLAG)
      d += " null?";
    if (v->flagsNegative & NULL_FLAG)
      d += " !null";
    return d;
  }

  std::vector<std::string> seen;
};

class ValueFlow : public AnalyzerTest
{
protected:
  std::vector<std::string> probe(const std::string &src, const SQObjectPtr *bindings = nullptr)
  {
    std::vector<std::string> seen;
    withAnalysisContext(src, [&](SQCompilationContext &ctx, Block *root) {
      ProbingChecker checker(ctx, vm);
      checker.analyze(root, bindings);
      seen = checker.seen;
    });
    return seen;
  }
};

struct ProbeCase
{
  const char *src;
  std::vector<std::string> seen;
};


TEST_F(ValueFlow, DeclarationsAndWrites)
{
  const ProbeCase cases[] = {
    {"local x = 1\nprobe(x)", {"INITIAL 1"}},
    {"local x\nprobe(x)", {"INITIAL null null?"}},
    {"local x = 1\nlocal y = x\nprobe(y)", {"INITIAL 1"}},
    // a copy of an Id takes over what is known of its null-ness
    {"local x = f()\nif (x != null) {\n  local y = x\n  probe(y)\n}", {"INITIAL f() !null"}},
    {"local x = 1\nx = 2\nprobe(x)", {"ASSIGNED 2"}},
    {"local x = 1\nx = null\nprobe(x)", {"ASSIGNED null null?"}},
    {"local x = 1\nx += 2\nprobe(x)", {"UNKNOWN -"}},
    {"local x = 1\nx++\nprobe(x)", {"MULTIPLE -"}},
    // a binding keeps its value under a compound assignment
    {"let y = 1\ny += 2\nprobe(y)", {"INITIAL 1"}},
    // a name assigned without declaration becomes a variable of the scope
    {"z = 1\nprobe(z)", {"ASSIGNED 1"}},
    {"return function(p = null) { probe(p) }", {"UNKNOWN - null?"}},
  };
  for (const ProbeCase &c : cases)
    EXPECT_EQ(probe(c.src), c.seen) << c.src;
}

TEST_F(ValueFlow, BranchesJoin)
{
  const ProbeCase cases[] = {
    {"local x = 0\nif (c) x = 1\nelse x = 2\nprobe(x)", {"MULTIPLE -"}},
    {"local x = 0\nif (c) x = 1\nelse x = 1\nprobe(x)", {"ASSIGNED 1"}},
    {"local x = 0\nif (c) x = 1\nprobe(x)", {"MULTIPLE -"}},
    // after an if whose then branch returns, the else branch's values
    {"local x = 0\nif (c) { x = 1; return }\nelse x = 2\nprobe(x)", {"ASSIGNED 2"}},
    // what a condition writes is forgotten after it
    {"local x = 1\nif (x++ > 1) {}\nprobe(x)", {"INITIAL 1"}},
    {"#allow-switch-statement\nlocal x = 0\nswitch (c) {\ncase 1: x = 2; break\ncase probe(x): break\n}\nprobe(x)",
      {"ASSIGNED 2", "MULTIPLE -"}},
    {"local x = 0\ntry { x = 1 } catch (e) { x = 1 }\nprobe(x)", {"ASSIGNED 1"}},
  };
  for (const ProbeCase &c : cases)
    EXPECT_EQ(probe(c.src), c.seen) << c.src;
}

TEST_F(ValueFlow, LoopsJoinWithTheValuesBeforeThem)
{
  const ProbeCase cases[] = {
    // a do-while body always runs: its values replace the earlier ones
    {"local x = 1\ndo { x = 2 } while (c)\nprobe(x)", {"ASSIGNED 2"}},
    {"local x = 1\nwhile (c) { x = 2 }\nprobe(x)", {"MULTIPLE -"}},
    {"local x = 1\nfor (local i = 0; i < 3; i++) { x = 2 }\nprobe(x)", {"MULTIPLE -"}},
    {"local x = 1\nforeach (v in c) { x = v }\nprobe(x)", {"MULTIPLE -"}},
    // the reporting pass starts from what any iteration may leave
    {"local x = 1\nfor (local i = 0; i < 3; i++) { probe(x); x = 2 }", {"MULTIPLE -"}},
    {"local x = 1\nwhile (c) { x = 2; if (d) break; x = 3 }\nprobe(x)", {"MULTIPLE -"}},
    // a break leaves its values to the code after the loop, a continue to the
    // next iteration
    {"local x = 1\nwhile (c) {\n  if (d) {\n    x = 2\n    break\n  }\n}\nprobe(x)", {"MULTIPLE -"}},
    {"local x = 1\nfor (local i = 0; i < 3; i++) {\n  if (d) {\n    x = 2\n    continue\n  }\n}\nprobe(x)",
      {"MULTIPLE -"}},
  };
  for (const ProbeCase &c : cases)
    EXPECT_EQ(probe(c.src), c.seen) << c.src;
}

// A test against null also says that the value may be null: after
// 'if (x != null) ...' x may be null.
TEST_F(ValueFlow, ConditionsProveNotNull)
{
  const ProbeCase cases[] = {
    {"local x = f()\nif (x == null) return\nprobe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nif (x != null) probe(x)\nprobe(x)", {"INITIAL f() !null", "INITIAL f() null?"}},
    {"local x = f()\nif (x == null) probe(x)", {"INITIAL f() null?"}},
    {"local x = f()\nlocal y = x != null ? probe(x) : 0", {"INITIAL f() !null"}},
    {"local x = f()\nif (x) probe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nif (!x) return\nprobe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nif (x == null || x.a) return\nprobe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nlocal y = x && probe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nlocal y = x || probe(x)", {"INITIAL f()"}},
    {"local x = f()\nif (typeof x == \"string\") probe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nif (typeof x != \"null\") probe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nif (x > 0) probe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nif ((x ?? 0) > 0) probe(x)", {"INITIAL f() !null"}},
    {"local x = f()\nif (x ?? false) probe(x)", {"INITIAL f() !null"}},
    // what an assertion states holds after it (the call itself forgets x)
    {"local x = f()\nassert(x != null)\nprobe(x)", {"UNKNOWN - !null"}},
  };
  for (const ProbeCase &c : cases)
    EXPECT_EQ(probe(c.src), c.seen) << c.src;
}

TEST_F(ValueFlow, CallsForgetWhatTheCalleeMayWrite)
{
  const ProbeCase cases[] = {
    // an unknown callee may write any plain variable
    {"local x = 1\nf()\nprobe(x)", {"UNKNOWN -"}},
    // a known function forgets what it writes by compound assignment
    {"local x = 1\nlet inc = function() { x += 1 }\ninc()\nprobe(x)", {"UNKNOWN -"}},
    {"local x = 1\nlet inc = function() { x++ }\ninc()\nprobe(x)", {"UNKNOWN -"}},
    // a nested function's writes of outer names are its parent's too
    {"local x = 1\nlet outer = function() {\n  let inner = function() { x += 1 }\n  return inner\n}\nouter()\nprobe(x)",
      {"UNKNOWN -"}},
    // a plain assignment to an outer variable is not recorded
    {"local x = 1\nlet set = function() { x = 5 }\nset()\nprobe(x)", {"INITIAL 1"}},
    {"local x = 1\nlet noop = function() { local y = 1; y += 1 }\nnoop()\nprobe(x)", {"INITIAL 1"}},
    // inside a function nothing is known of outer plain variables
    {"local x = 1\nlet y = 2\nreturn function() { probe(x); probe(y) }", {"UNKNOWN -", "INITIAL 2"}},
  };
  for (const ProbeCase &c : cases)
    EXPECT_EQ(probe(c.src), c.seen) << c.src;
}

TEST_F(ValueFlow, TheBindingsOfTheCompileCallAreKnownValues)
{
  SQObjectPtr b = bindingsTable({{"nothing", SQObjectPtr()}, {"ext", SQObjectPtr(SQInteger(3))}});
  EXPECT_EQ(probe("probe(nothing)\nprobe(ext)", &b), (std::vector<std::string>{"INITIAL - null?", "INITIAL -"}));
  // calling a value bound from outside may write anything
  EXPECT_EQ(probe("local x = 1\next()\nprobe(x)", &b), std::vector<std::string>{"UNKNOWN -"});
}

} // namespace
