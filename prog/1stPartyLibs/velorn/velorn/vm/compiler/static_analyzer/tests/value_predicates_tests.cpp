/*
 * Checks the questions CheckerVisitor answers about an expression at a given point of the
 * analysis: whether it may be null, which literal, container or function stands behind it, and
 * which sign or loop direction it has. Each test turns the visitor's answer into a string inside a
 * lambda, and askAtProbe runs the analysis and asks at the source's one probe call. Statements
 * before the probe therefore set up the values that the answer depends on.
 */
#include "naming.h"
#include "question_probe.h"

#include <sqstring.h>

using namespace SQCompilation;

namespace
{

class ValuePredicates : public QuestionTest
{
};

std::string yesNo(bool b) { return b ? "yes" : "no"; }

TEST_F(ValuePredicates, PotentiallyNullable)
{
  Question ask = [](CheckerVisitor &c, Expr *e) { return yesNo(c.isPotentiallyNullable(e)); };
  // Something merely unknown is not called nullable: 'a.b' and 'f()' answer no, while a null-safe
  // access, a declaration without a value or one null branch answers yes. After 'if (d) x = null'
  // the variable may be null until a test rules it out. A copy keeps the value it was given, so
  // setting 'x' to null later does not affect 'y'.
  const AnswerCase cases[] = {
    {"local x = 1\nprobe(x)", "no"},
    {"local x\nprobe(x)", "yes"},
    {"local x = null\nlocal y = x\nprobe(y)", "yes"},
    {"probe(null)", "yes"},
    {"probe((null))", "yes"},
    {"probe(a?.b)", "yes"},
    {"probe(a.b)", "no"},
    {"probe(f?())", "yes"},
    {"probe(f())", "no"},
    {"probe(a ?? 1)", "no"},
    {"probe(a ?? null)", "yes"},
    {"local x = 1\nprobe(c ? x : null)", "yes"},
    {"probe(c ? 1 : 2)", "no"},
    // each branch is judged where the condition holds for it
    {"local x = f()\nif (d) x = null\nprobe(x != null ? x : 0)", "no"},
    {"local x = f()\nif (d) x = null\nprobe(x == null ? x : 0)", "yes"},
    {"local x = f()\nif (d) x = null\nif (x == null) return\nprobe(x)", "no"},
    {"local x = 1\nlocal y = x\nx = null\nprobe(y)", "no"},
    {"local x = c ? null : 1\nprobe(x)", "yes"},
  };
  for (const AnswerCase &c : cases)
    EXPECT_EQ(askAtProbe(c.src, ask), c.answer) << c.src;

  NameList &list = nullableResultFunctions;
  // Filled only after the table, so the rows above do not depend on it. The listed name then works
  // for a plain call and a method call alike.
  list = {"find"};
  EXPECT_EQ(askAtProbe("probe(t.find(1))", ask), "yes");
  EXPECT_EQ(askAtProbe("probe(find(1))", ask), "yes");
  EXPECT_EQ(askAtProbe("probe(found(1))", ask), "no");
  // The list is process-wide, so leaving "find" in it would change the answers of later tests.
  list.clear();
}

TEST_F(ValuePredicates, LiteralsNamesAndTypeTests)
{
  // Integers come back as their value and other literals as "other"; "none" means that no literal
  // was found. Constants, variables and parentheses are looked through.
  Question literal = [](CheckerVisitor &c, Expr *e) {
    LiteralExpr *l = c.literalValueOf(e);
    return std::string(!l ? "none" : l->kind() == LK_INT ? std::to_string(l->asInteger()) : "other");
  };
  EXPECT_EQ(askAtProbe("const C = 5\nprobe(C)", literal), "5");
  EXPECT_EQ(askAtProbe("local x = (5)\nprobe(x)", literal), "5");
  EXPECT_EQ(askAtProbe("probe(a)", literal), "none");

  // An expression without a name gives an empty string here, whereas calleeNameOf below signals
  // the same with null.
  Question name = [](CheckerVisitor &c, Expr *e) { return std::string(c.describeName(e)); };
  EXPECT_EQ(askAtProbe("probe(t.field)", name), "field");
  EXPECT_EQ(askAtProbe("probe(f(1))", name), "f");
  EXPECT_EQ(askAtProbe("probe(t.m(1))", name), "m");
  EXPECT_EQ(askAtProbe("probe(a + b)", name), "");

  Question callee = [](CheckerVisitor &c, Expr *e) {
    const char *n = c.calleeNameOf(e->as<CallExpr>());
    return std::string(n ? n : "none");
  };
  // The variable is followed to the function it holds, so the answer is 'foo' and not 'g'.
  EXPECT_EQ(askAtProbe("function foo() {}\nlocal g = foo\nprobe(g())", callee), "foo");
  EXPECT_EQ(askAtProbe("probe(t.m())", callee), "m");
  EXPECT_EQ(askAtProbe("probe(t[0]())", callee), "none");

  // Answers two questions at once, type call first and typeof second. A type call needs exactly
  // one argument and is still recognised through a variable that holds its result.
  Question typeCall = [](CheckerVisitor &c, Expr *e) {
    return yesNo(c.isTypeCall(e)) + "/" + yesNo(c.isTypeofExpr(e));
  };
  EXPECT_EQ(askAtProbe("probe(type(x))", typeCall), "yes/no");
  EXPECT_EQ(askAtProbe("local t = type(x)\nprobe(t)", typeCall), "yes/no");
  EXPECT_EQ(askAtProbe("probe(type(x, y))", typeCall), "no/no");
  // a local function named type is not the built-in one
  EXPECT_EQ(askAtProbe("function type(v) { return 1 }\nprobe(type(x))", typeCall), "no/no");
  EXPECT_EQ(askAtProbe("probe(typeof x)", typeCall), "no/yes");

  // The probed expression is ignored; the probe only supplies a visitor in the middle of its pass.
  Question qualified = [](CheckerVisitor &c, Expr *) { return std::string(c.qualifiedName("Enum", "VALUE")); };
  EXPECT_EQ(askAtProbe("probe(0)", qualified), "Enum.VALUE");
}

TEST_F(ValuePredicates, ContainersBehindNames)
{
  // The exact flag is read only when a literal was found. A literal itself or a 'const' is exact,
  // a 'let' leads to its literal but inexactly, and a 'local' leads to none.
  Question container = [](CheckerVisitor &c, Expr *e) {
    bool exact = false;
    Expr *l = c.containerLiteralOf(e, &exact);
    return std::string(!l ? "none" : treeopName(l->op())) + (l ? (exact ? " exact" : " inexact") : "");
  };
  const AnswerCase containers[] = {
    {"probe([1])", "ARRAY exact"},
    {"probe(({}))", "TABLE exact"},
    {"const C = [1, 2]\nprobe(C)", "ARRAY exact"},
    {"let t = {a = 1}\nprobe(t)", "TABLE inexact"},
    {"local t = {a = 1}\nprobe(t)", "none"},
    {"let t = f()\nprobe(t)", "none"},
    {"let {t} = u\nprobe(t)", "none"},
  };
  for (const AnswerCase &c : containers)
    EXPECT_EQ(askAtProbe(c.src, container), c.answer) << c.src;

  Question empty = [](CheckerVisitor &c, Expr *e) {
    Expr *l = c.emptyContainerSource(e);
    return std::string(l ? treeopName(l->op()) : "none");
  };
  const AnswerCase empties[] = {
    {"probe(a ?? [])", "ARRAY"},
    {"probe(c ? [1] : {})", "TABLE"},
    {"probe([])", "none"},
    {"local x = []\nprobe(x)", "none"},
    {"local x = a ?? {}\nprobe(x)", "TABLE"},
    {"return function(p = []) { probe(p) }", "ARRAY"},
    {"return function(p = []) { p = f(); probe(p) }", "none"},
    {"probe(a ?? [1])", "none"},
  };
  for (const AnswerCase &c : empties)
    EXPECT_EQ(askAtProbe(c.src, empty), c.answer) << c.src;
}

TEST_F(ValuePredicates, SignsAndLoopDirections)
{
  // Zero means both the number 0 and an undecided sign. The operands' signs are combined, not
  // their values: '1 - 2' pulls both ways and gives 0, while '1 - -2' adds two positive parts and
  // gives 1.
  Question sign = [](CheckerVisitor &c, Expr *e) { return std::to_string(c.signOf(e)); };
  const AnswerCase signs[] = {
    {"probe(2)", "1"},     {"probe(-2.5)", "-1"},  {"probe(0)", "0"},       {"probe(1 + 2)", "1"},
    {"probe(1 - 2)", "0"}, {"probe(1 - -2)", "1"}, {"probe(-(1 + 1))", "-1"}, {"local k = -3\nprobe(k)", "-1"},
    {"probe(n)", "0"},
  };
  for (const AnswerCase &c : signs)
    EXPECT_EQ(askAtProbe(c.src, sign), c.answer) << c.src;

  // The update stands as the statement of a function literal, since an
  // assignment is no argument.
  Question direction = [](CheckerVisitor &c, Expr *e) {
    // Takes just the first statement of the body, which must be an expression statement.
    Statement *s = e->as<FunctionExpr>()->body()->statements()[0];
    return std::to_string(c.loopUpdateDirection(s->as<ExprStatement>()->expression(), "i"));
  };
  // A negative step flips the direction, so 'i -= -2' counts up. '1 + i' equals 'i + 1', but '1 -
  // i' is no step of 'i' and gives 0, as do an unknown step and another variable.
  const AnswerCase directions[] = {
    {"probe(function() { i++ })", "1"},
    {"probe(function() { --i })", "-1"},
    {"probe(function() { i += 2 })", "1"},
    {"probe(function() { i -= 2 })", "-1"},
    {"probe(function() { i -= -2 })", "1"},
    {"probe(function() { i = i + 1 })", "1"},
    {"probe(function() { i = 1 + i })", "1"},
    {"probe(function() { i = i - 1 })", "-1"},
    {"probe(function() { i = 1 - i })", "0"},
    {"probe(function() { j++ })", "0"},
    {"probe(function() { i += n })", "0"},
    {"probe(function() { i = (i + 1) })", "1"},
  };
  for (const AnswerCase &c : directions)
    EXPECT_EQ(askAtProbe(c.src, direction), c.answer) << c.src;
}

TEST_F(ValuePredicates, FunctionSummariesAndPurity)
{
  // The class flag is separate from the summary: a class without any constructor gives "none
  // class". Class 'B' has none of its own, so the search goes on to its base 'A' and finds that
  // constructor.
  Question summary = [](CheckerVisitor &c, Expr *e) {
    bool classReached = false;
    FunctionSummary *s = c.findFunctionSummary(e, &classReached);
    return std::string(s ? s->declaration->name() : "none") + (classReached ? " class" : "");
  };
  const AnswerCase summaries[] = {
    {"function foo() {}\nprobe(foo)", "foo"},
    {"function foo() {}\nlocal g = foo\nprobe(g)", "foo"},
    {"class A { constructor() {} }\nprobe(A)", "constructor class"},
    {"class A { constructor() {} }\nclass B(A) { x = 1 }\nprobe(B)", "constructor class"},
    {"class A { x = 1 }\nprobe(A)", "none class"},
    {"probe(unknown)", "none"},
  };
  for (const AnswerCase &c : summaries)
    EXPECT_EQ(askAtProbe(c.src, summary), c.answer) << c.src;

  // The probed expression must be a call. Null means no declared purity: 'foo' only returns 1 and
  // still gives "none", so the body is not what counts.
  Question purity = [](CheckerVisitor &c, Expr *e) {
    const char *p = c.calleePurity(e->as<CallExpr>());
    return std::string(p ? p : "none");
  };
  const AnswerCase purities[] = {
    {"function foo() { return 1 }\nprobe(foo())", "none"},
    {"probe(f())", "none"},
    // a method of the built-in string class, declared pure
    {"probe(\"abc\".len())", "pure"},
  };
  for (const AnswerCase &c : purities)
    EXPECT_EQ(askAtProbe(c.src, purity), c.answer) << c.src;
}

} // namespace
