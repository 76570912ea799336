/*
 * Checks the type masks that FunctionReturnTypeEvaluator gives expressions and whole function
 * bodies, and two related questions put to CheckerVisitor itself. Each test wraps its question in
 * a lambda; askAtProbe analyses a small source, asks the question at the source's one probe call
 * and hands back a string, which is compared with the answer in the table. Tests that need entries
 * in the process-wide name lists put them there before asking, since the lists are read while the
 * analysis runs.
 */
#include "function_ret_type_eval.h"
#include "naming.h"
#include "question_probe.h"

using namespace SQCompilation;

namespace
{

// Spells a mask as flag names joined by '|', lowest bit first, so expected answers must follow bit
// order: bits 3 and 4 give "NUMBER|STRING". An empty mask gives "0", which differs from "NONE",
// the name of bit 0.
std::string maskNames(uint32_t mask)
{
  // The position of a name is its bit number, so the order here must match the evaluator's flags.
  static const char *const names[] = {"NONE", "NULL", "BOOL", "NUMBER", "STRING", "TABLE", "ARRAY", "FUNCTION",
    "CALL_RESULT", "UNKNOWN", "THROW", "CLASS"};
  std::string s;
  // The bound equals the number of names; a flag at bit 12 or above would vanish from the answers
  // until both are extended.
  for (int i = 0; i < 12; ++i)
    if (mask & (1u << i))
      s += std::string(s.empty() ? "" : "|") + names[i];
  return s.empty() ? "0" : s;
}

// The name lists are process-wide: a test that fills one empties it again.
class NameListScope
{
public:
  NameListScope(NameList &list, NameList entries) : list(list) { list = std::move(entries); }
  // Empties the list instead of restoring what it held, so two scopes on the same list must not be
  // nested.
  ~NameListScope() { list.clear(); }

private:
  NameList &list;
};

class ReturnTypes : public QuestionTest
{
};

TEST_F(ReturnTypes, ExpressionMasks)
{
  Question ask = [](CheckerVisitor &c, Expr *e) { return maskNames(FunctionReturnTypeEvaluator(&c).evalExpr(e)); };
  const AnswerCase cases[] = {
    {"probe(a && 1)", "NUMBER"},
    {"probe((a == b) && 1)", "BOOL"},
    {"probe(a ?? null)", "NULL"},
    {"probe(a ?? f())", "CALL_RESULT"},
    {"probe(a || \"s\")", "STRING"},
    {"probe(a % b)", "NUMBER"},
    {"probe(a % \"s\")", "UNKNOWN"},
    {"local fmt = \"%d\"\nprobe(fmt % b)", "NUMBER"}, // the left operand does not matter
    {"probe(a + 1)", "NUMBER"},
    {"probe(\"a\" + b)", "STRING"},
    {"probe(loc(\"key\"))", "STRING|CALL_RESULT"},
    {"probe(f?())", "NULL|CALL_RESULT"},
    {"probe(a?.b)", "NULL|UNKNOWN"},
    {"probe(a?[1])", "NULL"},
    {"probe(a[1])", "0"},
    {"probe(c ? [] : {})", "TABLE|ARRAY"},
    {"probe(class {})", "CLASS"},
    {"probe(@() 1)", "FUNCTION"},
    {"probe(-a)", "NUMBER"},
    {"probe(a instanceof b)", "BOOL"},
    // a name is judged by its name alone, not by its value
    {"local s = \"x\"\nprobe(s)", "UNKNOWN"},
  };
  for (const AnswerCase &c : cases)
    EXPECT_EQ(askAtProbe(c.src, ask), c.answer) << c.src;
}

TEST_F(ReturnTypes, BoolPrefixesNameBooleans)
{
  NameListScope prefixes(boolResultPrefixes, {"is", "has"});
  Question ask = [](CheckerVisitor &c, Expr *e) { return maskNames(FunctionReturnTypeEvaluator(&c).evalExpr(e)); };
  // Starting with the letters of a prefix is not enough: 'island' begins with "is" yet stays
  // UNKNOWN. A call keeps CALL_RESULT next to the BOOL its name implies.
  const AnswerCase cases[] = {
    {"probe(isReady)", "BOOL"},
    {"probe(island)", "UNKNOWN"},
    {"probe(t.hasItems)", "BOOL"},
    {"probe(t.has_items())", "BOOL|CALL_RESULT"},
  };
  for (const AnswerCase &c : cases)
    EXPECT_EQ(askAtProbe(c.src, ask), c.answer) << c.src;
}

TEST_F(ReturnTypes, FunctionBodiesAndAllPaths)
{
  Question ask = [](CheckerVisitor &c, Expr *e) {
    bool all = false;
    uint32_t mask = FunctionReturnTypeEvaluator(&c).evaluateFunction(e->as<FunctionExpr>()->body(), &all);
    return maskNames(mask) + (all ? " all" : " some");
  };
  // NONE stands for a bare 'return' and also for a path that runs off the end, so 'if (a) return
  // 1' gives NONE|NUMBER and "some". A throw ends its path just as a return does.
  const AnswerCase cases[] = {
    {"probe(function() { if (a) return 1; else return \"s\" })", "NUMBER|STRING all"},
    {"probe(function() { if (a) return 1 })", "NONE|NUMBER some"},
    {"probe(function() { return })", "NONE all"},
    {"probe(function() { throw \"x\" })", "THROW all"},
    {"probe(function() { while (a) return 1 })", "NONE|NUMBER some"},
    {"probe(function() { return 1; ; })", "NUMBER all"},
    {"probe(function() { try { return 1 } catch (e) { return null } })", "NULL|NUMBER all"},
    {"probe(function() { try { return 1 } catch (e) { } })", "NONE|NUMBER some"},
    {"#allow-switch-statement\nprobe(function() { switch (a) { case 1: return 1; default: return 2 } })",
      "NUMBER all"},
    {"#allow-switch-statement\nprobe(function() { switch (a) { case 1: return 1 } })", "NONE|NUMBER some"},
    {"#allow-switch-statement\nprobe(function() { switch (a) { case 1: f(); break; default: return 2 } })",
      "NONE|NUMBER some"},
    // a case that falls into the next one does not spoil the switch
    {"#allow-switch-statement\nprobe(function() { switch (a) { case 1: f(); case 2: return 1; default: return 2 } })",
      "NUMBER all"},
    {"probe(function() { })", "NONE some"},
  };
  for (const AnswerCase &c : cases)
    EXPECT_EQ(askAtProbe(c.src, ask), c.answer) << c.src;
}

TEST_F(ReturnTypes, PotentiallyString)
{
  Question ask = [](CheckerVisitor &c, Expr *e) { return std::string(c.isPotentiallyString(e) ? "yes" : "no"); };
  const AnswerCase cases[] = {
    {"probe(\"s\")", "yes"},
    {"probe((\"s\"))", "yes"},
    {"probe(1)", "no"},
    {"probe(loc(\"k\"))", "yes"},
    {"probe(t.loc(\"k\"))", "yes"},
    {"probe(f(\"k\"))", "no"},
    {"probe(a + \"s\")", "yes"},
    {"local s = \"x\"\nprobe(s)", "yes"},
    {"local s = 1\nprobe(s)", "no"},
    {"local s = \"x\"\nprobe(s ?? \"d\")", "yes"},
    {"probe(a ?? \"d\")", "no"},
  };
  for (const AnswerCase &c : cases)
    EXPECT_EQ(askAtProbe(c.src, ask), c.answer) << c.src;

  NameListScope strings(stringResultFunctions, {"format"});
  EXPECT_EQ(askAtProbe("probe(format(\"k\"))", ask), "yes");
}

TEST_F(ReturnTypes, NamesThatImplyAResult)
{
  NameListScope prefixes(boolResultPrefixes, {"is"});
  NameListScope mustUse(mustUseResultFunctions, {"compute"});
  Question ask = [](CheckerVisitor &c, Expr *e) {
    CallExpr *call = e->as<CallExpr>();
    Expr *callee = call->callee();
    // Rows may only call a plain name or a field, because a callee that is not TO_ID is taken as a
    // GetFieldExpr.
    const char *name = callee->op() == TO_ID ? callee->as<Id>()->name() : callee->as<GetFieldExpr>()->fieldName();
    return std::string(c.nameImpliesResult(name, call) ? "yes" : "no");
  };
  // The setter rule needs exactly one argument: isReady(a, b) still implies a result. The argument
  // may be boolean by its form, by its name or, as with 'v', by the value it holds.
  const AnswerCase cases[] = {
    {"probe(compute(a, b))", "yes"},
    {"probe(isReady())", "yes"},
    {"probe(isReady(a, b))", "yes"},
    {"probe(t.isReady(x))", "yes"},
    {"probe(setReady())", "no"},
    // one boolean argument: a setter
    {"probe(isReady(a == 1))", "no"},
    {"probe(isReady(isShown))", "no"},
    {"probe(isReady(isShown()))", "no"},
    {"local v = a < b\nprobe(isReady(v))", "no"},
  };
  for (const AnswerCase &c : cases)
    EXPECT_EQ(askAtProbe(c.src, ask), c.answer) << c.src;
}

} // namespace
