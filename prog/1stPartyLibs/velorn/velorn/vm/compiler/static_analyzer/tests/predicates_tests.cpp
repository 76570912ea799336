/*
 * Exercises the expression and statement predicates, the tree visitors and the naming helpers
 * directly on small pieces of source, without going through diagnostics. Most tests walk a table
 * of cases: a row's source is parsed into its own ParsedSnippet, nodes are picked out of the tree
 * by statement index, and the helper's answer is compared with the row. ok() is asserted before a
 * node is touched, because after a failed parse there is no tree to read. The nodes belong to the
 * snippet, so they may be used only while it is in scope. Where two statements are given, one is
 * usually searched for an expression taken from the other, which makes the match one of structure
 * and not of identity.
 */
#include "expr_predicates.h"
#include "helper_visitors.h"
#include "naming.h"
#include "parsed_snippet.h"

#include <gtest/gtest.h>

#include <string>

using namespace SQCompilation;

namespace
{

// The expression of the source's first statement: 'x = <expr>' gives <expr>.
struct ExprCase
{
  const char *source;
  // What the predicate under test should return; its meaning changes from table to table.
  bool expected;
};

// The result points into the tree of p, so p must outlive it. Statement 0 has to be an expression
// statement: node() hands back any other kind, such as a local declaration, as the statement
// itself, and the cast to Expr would then be wrong.
Expr *assignedValue(ParsedSnippet &p)
{
  Node *n = p.node(0);
  return n->op() == TO_ASSIGN ? n->as<BinExpr>()->rhs() : static_cast<Expr *>(n);
}

TEST(ExprPredicates, CannotBeNullAndBooleanResult)
{
  const ExprCase nonNull[] = {
    {"x = a + b", true}, {"x = a - b", true}, {"x = a % b", false}, {"x = a == b", true}, {"x = !a", true},
    {"x = typeof a", true}, {"x = [1]", true}, {"x = {}", true}, {"x = @() 1", true}, {"x = 1", true},
    {"x = null", false}, {"x = a", false}, {"x = a?.b", false}, {"x = f()", false}, {"x = (a + b)", false},
    {"x = a ?? 1", false},
  };
  for (const ExprCase &c : nonNull)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(cannotBeNull(assignedValue(p)), c.expected) << c.source;
  }
  const ExprCase boolean[] = {
    {"x = a < b", true}, {"x = a in b", true}, {"x = !a", true}, {"x = true", true}, {"x = a && b == c", true},
    {"x = a ?? (b)", false}, {"x = a ?? false", true}, {"x = a || b", false}, {"x = a instanceof b", false},
    {"x = 1", false},
  };
  for (const ExprCase &c : boolean)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(isBooleanResult(assignedValue(p)), c.expected) << c.source;
  }
}

TEST(ExprPredicates, OperatorClasses)
{
  EXPECT_TRUE(bindsTighterThanNullCoalesce(TO_ADD));
  EXPECT_FALSE(bindsTighterThanNullCoalesce(TO_SUB));
  EXPECT_TRUE(bindsTighterThanNullCoalesce(TO_OROR));
  EXPECT_TRUE(bindsTighterThanNullCoalesce(TO_BNOT));
  EXPECT_FALSE(bindsTighterThanNullCoalesce(TO_NULLC));
  EXPECT_TRUE(isComparisonOp(TO_LE));
  // The three-way comparison yields a number, not a truth value, so it is kept apart from the
  // others.
  EXPECT_FALSE(isComparisonOp(TO_3WAYCMP));
}

TEST(ExprPredicates, NullCheckedRootAndNullSafeLinks)
{
  struct Case
  {
    const char *source;
    const char *root; // null: none
    bool nullSafeLink;
  };
  // The root is a bare name, or the name that a null-safe link hangs on directly: a?.b.c gives a,
  // while a.b?.c gives none because the tested part is a.b. The link flag is false for both rows
  // whose outermost node is a call, even though a null-safe step lies inside them.
  const Case cases[] = {
    {"x = a?.b.c()", "a", false}, {"x = a.b", nullptr, false}, {"x = y", "y", false},
    {"x = a?.b.c", "a", true},    {"x = a.b?.c", nullptr, true}, {"x = f?(1)", "f", false},
    {"x = a.b?[1]", nullptr, true},
  };
  for (const Case &c : cases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    Id *root = nullCheckedRoot(assignedValue(p));
    // EXPECT_STREQ takes two null pointers as equal and a null as different from any string, so
    // rows without a root need no branch of their own.
    EXPECT_STREQ(root ? root->name() : nullptr, c.root) << c.source;
    EXPECT_EQ(hasNullSafeLink(assignedValue(p)), c.nullSafeLink) << c.source;
  }
}

TEST(ExprPredicates, MutableContainers)
{
  // One possible container is enough: c ? 1 : [] counts through its last branch. A call result
  // counts too, even in parentheses, but a plain name does not.
  const ExprCase cases[] = {
    {"x = clone a", true}, {"x = [1]", true}, {"x = (f())", true}, {"x = a ?? {}", true}, {"x = c ? 1 : []", true},
    {"x = c ? 1 : 2", false}, {"x = a", false}, {"x = \"s\"", false},
  };
  for (const ExprCase &c : cases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(isMutableContainerExpr(assignedValue(p)), c.expected) << c.source;
  }
}

TEST(StatementPredicates, FallThroughAndNestedStatements)
{
  // The numbers in the source's comments are the indexes into body used below. The tree is parsed
  // but not run, so the break needs no loop around it.
  ParsedSnippet p("function f(a) {\n"
                  "  if (a) { return 1 }\n"    // 0: falls through (the if)
                  "  { g(); break }\n"         // 1: block with a break
                  "  { { } ; }\n"              // 2: nothing but empty
                  "  { g(); { h() } }\n"       // 3: nested last statement
                  "  { { k() } }\n"            // 4: single statements all the way
                  "  throw 1\n"                // 5
                  "}");
  ASSERT_TRUE(p.ok());
  FunctionExpr *f = functionOfDeclaration(p.statement(0));
  ASSERT_NE(f, nullptr);
  ArenaList<Statement *> &body = f->body()->statements();
  // The if has no else, so control can pass it when a is false, despite the return inside.
  EXPECT_TRUE(statementFallsThrough(body[0]));
  EXPECT_FALSE(statementFallsThrough(body[1]));
  EXPECT_TRUE(statementFallsThrough(body[2]));
  EXPECT_FALSE(statementFallsThrough(body[5]));

  // Block 2 holds an empty block and a lone semicolon. The first two helpers skip both and find
  // nothing, while lastStatementOf skips nothing and returns the semicolon's empty statement.
  EXPECT_EQ(lastNonEmptyStatement(body[2]), nullptr);
  EXPECT_EQ(unwrapSingleStatementBlocks(body[2]), nullptr);
  EXPECT_EQ(lastStatementOf(body[2])->op(), TO_EMPTY);
  Statement *last = lastStatementOf(body[3]);
  // The casts in the next check are valid only for an expression statement, so a mismatch has to
  // stop the test here.
  ASSERT_EQ(last->op(), TO_EXPR_STMT);
  EXPECT_STREQ(last->as<ExprStatement>()->expression()->as<CallExpr>()->callee()->as<Id>()->name(), "h");
  // A block with two statements is returned unchanged; unwrapping goes on only while a block holds
  // a single one, as in block 4, where it ends at k().
  EXPECT_EQ(unwrapSingleStatementBlocks(body[3]), body[3]);
  EXPECT_EQ(unwrapSingleStatementBlocks(body[4])->op(), TO_EXPR_STMT);
}

TEST(StatementPredicates, FirstNestedIf)
{
  struct Case
  {
    const char *source;
    bool found;
  };
  // A local set to a constant may stand before the inner if, but a call there, whether as an
  // initialiser or on its own, ends the search.
  const Case cases[] = {
    {"if (a) { local v = 1; if (b) f() }", true},
    {"if (a) { local v = g(); if (b) f() }", false},
    {"if (a) { f(); if (b) f() }", false},
    {"if (a) if (b) f()", false}, // braceless: the parser's wrapper block is not a body
    {"if (a) { if (b) f() }", true},
  };
  for (const Case &c : cases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    IfStatement *outer = p.statement(0)->as<IfStatement>();
    EXPECT_EQ(firstNestedIf(outer->thenBranch()) != nullptr, c.found) << c.source;
  }
}

TEST(StatementPredicates, AssignmentParts)
{
  struct Case
  {
    const char *source;
    bool has;
    const char *target;
  };
  // Two variables in one declaration give no single target and value, and a += 1 is not a plain
  // assignment.
  const Case cases[] = {
    {"(a) = (b)", true, "a"}, {"local v = 1", true, "v"}, {"local v", false, nullptr},
    {"local p = 1, q = 2", false, nullptr}, {"a += 1", false, nullptr}, {"f()", false, nullptr},
  };
  for (const Case &c : cases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    AssignmentParts parts;
    // parts is read only when the helper returned true, so a wrong answer must end the test before
    // that.
    ASSERT_EQ(assignmentParts(p.statement(0), parts), c.has) << c.source;
    if (c.has)
    {
      ASSERT_EQ(parts.target->op(), TO_ID) << c.source;
      EXPECT_STREQ(parts.target->as<Id>()->name(), c.target);
      // Parentheses are stripped from both sides: (a) = (b) has to give the name a and a value
      // that is not a parenthesised node.
      EXPECT_NE(parts.value->op(), TO_PAREN);
    }
  }
}

TEST(StatementPredicates, EqualConditions)
{
  ParsedSnippet p("if (a && (b && c)) { f() } else if (d) { g() } else { if (b) h() }\nx = b");
  ASSERT_TRUE(p.ok());
  IfStatement *s = p.statement(0)->as<IfStatement>();
  // This b comes from the second line, so a match in the first statement can only be by structure.
  Expr *b = p.node(1)->as<BinExpr>()->rhs();
  Expr *part = findEqualSubcondition(b, s->condition());
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->lineStart(), 1);
  EXPECT_EQ(findEqualSubcondition(static_cast<Expr *>(p.node(1)), s->condition()), nullptr);
  // The search starts at else if (d), which does not match, and must go on into the braces of the
  // last else to reach if (b).
  IfStatement *found = findEqualElseIfCondition(b, s->elseBranch());
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found, s);
  EXPECT_EQ(findEqualElseIfCondition(s->condition(), s->elseBranch()), nullptr);
}

TEST(ExprPredicates, TableLiteralLacksKey)
{
  struct Case
  {
    const char *source;
    bool lacks;
  };
  // A computed key such as [k] might turn out to be "a", so the table cannot be said to lack it. A
  // quoted key counts like a plain one.
  const Case cases[] = {
    {"x = {a = 1, b = 2}", false}, {"x = {b = 2}", true}, {"x = {\"a\": 1}", false},
    {"x = {[k] = 1}", false},      {"x = {}", true},
  };
  for (const Case &c : cases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(tableLiteralLacksKey(assignedValue(p)->as<TableExpr>(), "a"), c.lacks) << c.source;
  }
}

TEST(HelperVisitors, ExistsAndModificationSearches)
{
  struct Case
  {
    const char *source; // statement 0 is searched for the expression of statement 1
    bool exists, modifiesIt, anyModification, anyCall;
  };
  // Creating a slot with <- mentions a.b but counts as a modification for neither visitor. In the
  // first row y is modified and a.b is not, which separates the two modification columns. The last
  // row shows that these searches enter function bodies.
  const Case cases[] = {
    {"y = a.b + 1\na.b", true, false, true, false},
    {"a.b = 1\na.b", true, true, true, false},
    {"a.b++\na.b", true, true, true, false},
    {"a.b <- 1\na.b", true, false, false, false},
    {"f(a.c)\na.b", false, false, false, true},
    {"local v = function() { a.b += 1 }\na.b", true, true, true, false},
  };
  for (const Case &c : cases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    Node *searched = p.node(1);
    // The visitors keep their result in found, so they are built anew for each row.
    ExistsChecker exists(searched);
    CheckModificationVisitor modifies(searched);
    ModificationChecker anyModification;
    CallExistsChecker anyCall;
    p.statement(0)->visit(&exists);
    p.statement(0)->visit(&modifies);
    p.statement(0)->visit(&anyModification);
    p.statement(0)->visit(&anyCall);
    EXPECT_EQ(exists.found, c.exists) << c.source;
    EXPECT_EQ(modifies.found, c.modifiesIt) << c.source;
    EXPECT_EQ(anyModification.found, c.anyModification) << c.source;
    EXPECT_EQ(anyCall.found, c.anyCall) << c.source;
    EXPECT_EQ(occursIn(static_cast<Expr *>(searched), p.statement(0)), c.exists) << c.source;
  }
}

TEST(HelperVisitors, AssignSeqTerminatorFinder)
{
  struct Case
  {
    const char *source; // statement 0 is scanned for the target of statement 1
    bool call, use;
  };
  // When t.x is an argument, the call is reported and the use is not. Unlike the searches above,
  // this one does not look into the body of a nested function.
  const Case cases[] = {
    {"y = t.x + 1\nt.x = 2", false, true},
    {"y = f(t.x)\nt.x = 2", true, false},
    {"local g = function() { return t.x }\nt.x = 2", false, false},
    {"y = 1\nt.x = 2", false, false},
  };
  for (const Case &c : cases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    AssignSeqTerminatorFinder finder(p.node(1)->as<BinExpr>()->lhs());
    p.statement(0)->visit(&finder);
    EXPECT_EQ(finder.callFound, c.call) << c.source;
    EXPECT_EQ(finder.useFound, c.use) << c.source;
  }
}

TEST(HelperVisitors, ContainerFillOrTestFinder)
{
  // Anything that may add keys or that tests for one counts: writes, in, a method call, being
  // passed to a function, a null-safe read, or destructuring with a default. Plain reads do not,
  // nor does t = {}, which replaces the container.
  const ExprCase cases[] = {
    {"delete t.a", true},          {"t.a <- 1", true},          {"t[k] = 1", true},       {"t.n += 1", true},
    {"x = \"a\" in t", true},      {"t.append(1)", true},       {"f((t))", true},         {"x = t?.a", true},
    {"t.a++", true},               {"let {a = 1} = t", true},   {"let {a} = t", false},   {"x = t.a", false},
    {"x = u.a", false},            {"t = {}", false},           {"x = t[0]", false},
  };
  for (const ExprCase &c : cases)
  {
    // The added second statement supplies the expression t that the finder looks for.
    ParsedSnippet p(std::string(c.source) + "\nt");
    ASSERT_TRUE(p.ok());
    ContainerFillOrTestFinder finder(static_cast<Expr *>(p.node(1)));
    p.statement(0)->visit(&finder);
    EXPECT_EQ(finder.found, c.expected) << c.source;
  }
}

TEST(HelperVisitors, LoopTerminatorCollector)
{
  struct Case
  {
    const char *body;
    bool unconditional, unconditionalContinue, condBreak, condContinue, condReturn, condThrow;
    // The operator of the unconditional terminator, with TO_EMPTY standing for none.
    TreeOp first;
  };
  // Collection stops at the first unconditional terminator, so in return; if (a) return the second
  // return is not counted. A throw inside try is conditional. A break in an inner switch or while
  // belongs to that statement, and a return in a nested function or code block does not leave this
  // loop.
  const Case cases[] = {
    {"{ f(); break }", true, false, false, false, false, false, TO_BREAK},
    {"{ if (a) break; return }", true, false, true, false, false, false, TO_RETURN},
    {"{ if (a) continue; f() }", false, false, false, true, false, false, TO_EMPTY},
    {"{ continue }", true, true, false, false, false, false, TO_CONTINUE},
    {"{ switch (a) { case 1: break } }", false, false, false, false, false, false, TO_EMPTY},
    {"{ try { throw 1 } catch (e) { f() } }", false, false, false, false, false, true, TO_EMPTY},
    {"{ throw 1 }", true, false, false, false, false, false, TO_THROW},
    {"{ while (a) { break } }", false, false, false, false, false, false, TO_EMPTY},
    {"{ local g = function() { return 1 } }", false, false, false, false, false, false, TO_EMPTY},
    {"{ x = $${ return 1 } }", false, false, false, false, false, false, TO_EMPTY},
    {"{ return; if (a) return }", true, false, false, false, false, false, TO_RETURN},
    {"{ if (a) return; else throw 1 }", false, false, false, false, true, true, TO_EMPTY},
  };
  for (const Case &c : cases)
  {
    ParsedSnippet p(std::string("function f(a) { while (a) ") + c.body + " }");
    ASSERT_TRUE(p.ok());
    FunctionExpr *fn = functionOfDeclaration(p.statement(0));
    // The visit starts at the loop's body because a while statement met on the way keeps its
    // breaks to itself, as the inner while row shows.
    Statement *body = fn->body()->statements()[0]->as<WhileStatement>()->body();
    LoopTerminatorCollector collector;
    body->visit(&collector);
    EXPECT_EQ(collector.hasUnconditionalTerminator, c.unconditional) << c.body;
    EXPECT_EQ(collector.hasUnconditionalContinue, c.unconditionalContinue) << c.body;
    EXPECT_EQ(collector.hasConditionalBreak, c.condBreak) << c.body;
    EXPECT_EQ(collector.hasConditionalContinue, c.condContinue) << c.body;
    EXPECT_EQ(collector.hasConditionalReturn, c.condReturn) << c.body;
    EXPECT_EQ(collector.hasConditionalThrow, c.condThrow) << c.body;
    EXPECT_EQ(collector.unconditionalTerminator ? collector.unconditionalTerminator->op() : TO_EMPTY, c.first) << c.body;
  }
}

TEST(HelperVisitors, FunctionExitValueCollectorSkipsNestedFunctions)
{
  ParsedSnippet p("function f(a) { if (a) return 1; local g = @() 5; yield 2; return }");
  ASSERT_TRUE(p.ok());
  FunctionExitValueCollector collector;
  functionOfDeclaration(p.statement(0))->body()->visit(&collector);
  // The two values come from return 1 and yield 2. The lambda's 5 belongs to another function, and
  // the bare return has no value to add. The assertion also guards the indexing below.
  ASSERT_EQ(collector.values.size(), 2u);
  EXPECT_EQ(collector.values[0]->as<LiteralExpr>()->asInteger(), 1);
  EXPECT_EQ(collector.values[1]->as<LiteralExpr>()->asInteger(), 2);
}

TEST(Naming, PrefixesAndLists)
{
  NameList is = {"is"};
  // The prefix must end at a word boundary: a capital letter, an underscore or the end of the
  // name. In island it runs on into a lower-case letter.
  EXPECT_TRUE(nameHasPrefix("isReady", is));
  EXPECT_TRUE(nameHasPrefix("is_ready", is));
  EXPECT_TRUE(nameHasPrefix("is", is));
  EXPECT_FALSE(nameHasPrefix("island", is));
  EXPECT_FALSE(nameHasPrefix(nullptr, is));
  EXPECT_TRUE(nameInList("loc", NameList{"a", "loc"}));
  EXPECT_FALSE(nameInList("lo", NameList{"loc"}));
  EXPECT_FALSE(nameInList("x", NameList{}));
}

TEST(Naming, ConstantAndSizeWords)
{
  // A string literal is judged by its text and a field by its own name, so t.LIMIT counts although
  // t is lower case.
  const ExprCase constant[] = {
    {"x = MAX_SIZE", true}, {"x = t.LIMIT", true}, {"x = \"ABC\"", true}, {"x = Max", false}, {"x = 1", false},
  };
  for (const ExprCase &c : constant)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(looksLikeConstantName(assignedValue(p)), c.expected) << c.source;
  }
  // The size word must be a whole word within the name, so lenient, blender and discount do not
  // match. The two index rows differ in where num stands: maxNum ends with it and counts, numItems
  // begins with it and does not. A string literal is no name here, unlike in the table above.
  const ExprCase size[] = {
    {"x = len", true},          {"x = strLen", true},       {"x = item_count", true}, {"x = t.arrayLength", true},
    {"x = t.sizeX", true},      {"x = (getCount())", true}, {"x = a[numItems]", false}, {"x = a[maxNum]", true},
    {"x = lenient", false},     {"x = blender", false},     {"x = discount", false},  {"x = \"len\"", false},
    {"x = cntr_len", true},
  };
  for (const ExprCase &c : size)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(nameHasSizeWord(assignedValue(p)), c.expected) << c.source;
  }
}

TEST(Naming, TypeNamesAndTerminators)
{
  // A dropped letter and a swapped pair are close enough for a suggestion; a name unlike any type,
  // or a single letter, gives null.
  EXPECT_STREQ(suggestTypeName("intger"), "integer");
  EXPECT_STREQ(suggestTypeName("stirng"), "string");
  EXPECT_STREQ(suggestTypeName("instnce"), "instance");
  EXPECT_EQ(suggestTypeName("xyz"), nullptr);
  EXPECT_EQ(suggestTypeName("f"), nullptr);
  EXPECT_TRUE(isTypeName("weakref"));
  // Type names are matched with their case.
  EXPECT_FALSE(isTypeName("Integer"));
  EXPECT_STREQ(terminatorName(TO_RETURN), "return");
  EXPECT_STREQ(terminatorName(TO_THROW), "throw");
  EXPECT_STREQ(terminatorName(TO_BREAK), "break");
  EXPECT_STREQ(terminatorName(TO_CONTINUE), "continue");
}

} // namespace
