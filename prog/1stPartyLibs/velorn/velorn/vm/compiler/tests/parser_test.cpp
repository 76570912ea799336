/*
 * Feeds short source texts to the parser and checks what comes back. Two tables pair a source with
 * the text parseResult gives for it, either a tree dump or the first error with its position, and
 * the tree table serves a second time to print each tree and parse the printed text again. The
 * last two tests look into the trees directly, at the addresses of name texts and at the bytes and
 * lengths of string literals. A test that calls parseToAst itself keeps the tree until releaseAst
 * with the same host, and must finish reading names and nodes before that.
 */
#include "astprint.h"
#include "body_blocks.h"
#include "parse_helpers.h"

#include <gtest/gtest.h>

using namespace SQCompilation;

namespace
{
// One row of either table. Both fields are plain C strings, so a source with a real zero byte in
// it would be cut short here; the string literal test keeps its sources in std::string instead.
struct ParseCase
{
  const char *src;
  // Compared character for character, so spacing counts. In kTreeCases it is the dump without its
  // root block; in kErrorCases it is the message, its "ERROR: " prefix included, followed by "
  // @line:column".
  const char *expected;
};

// Statement bodies are stripped of the root: "(BLOCK x)" is shown as "x".
std::string body(const std::string &src)
{
  // This overload makes a host of its own, so messages of one source cannot show up in the result
  // of another.
  std::string d = parseResult(src);
  // The prefix "(BLOCK " takes 7 characters and the closing parenthesis 1, hence size - 8. "(BLOCK
  // x)" has 9 characters and yields the 1 character from index 7, "x"; the empty program's
  // "(BLOCK)" has only 7 and yields "". Only the outermost block goes: a block that is itself a
  // statement keeps its parentheses.
  if (d.rfind("(BLOCK", 0) == 0)
    return d.size() > 8 ? d.substr(7, d.size() - 8) : "";
  // An error text does not start with "(BLOCK" and passes unchanged, which lets a row of
  // kTreeCases expect an error.
  return d;
}

const ParseCase kTreeCases[] = {
  {"", ""},
  {"a = b + c * d", "(EXPR_STMT (ASSIGN (ID a) (ADD (ID b) (MUL (ID c) (ID d)))))"},
  {"a - b - c", "(EXPR_STMT (SUB (SUB (ID a) (ID b)) (ID c)))"},
  {"a ?? b ?? c", "(EXPR_STMT (NULLC (ID a) (NULLC (ID b) (ID c))))"},
  {"a | b | c", "(EXPR_STMT (OR (ID a) (OR (ID b) (ID c))))"},
  {"a ^ b | c ^ d", "(EXPR_STMT (OR (XOR (ID a) (ID b)) (XOR (ID c) (ID d))))"},
  {"a || b && c", "(EXPR_STMT (OROR (ID a) (ANDAND (ID b) (ID c))))"},
  {"a == b < c << d", "(EXPR_STMT (EQ (ID a) (LT (ID b) (SHL (ID c) (ID d)))))"},
  {"a not in b", "(EXPR_STMT (NOT (IN (ID a) (ID b))))"},
  {"x = a ? b : c", "(EXPR_STMT (ASSIGN (ID x) (TERNARY (ID a) (ID b) (ID c))))"},
  {"a += b += c", "(EXPR_STMT (PLUSEQ (ID a) (PLUSEQ (ID b) (ID c))))"},
  {"t.x <- 1", "(EXPR_STMT (NEWSLOT (GETFIELD x (ID t)) 1))"},
  {"-5; ~5; -x; ~1.5; -2.5", "(EXPR_STMT -5) (EXPR_STMT -6) (EXPR_STMT (NEG (ID x))) (EXPR_STMT (BNOT 1.5f)) (EXPR_STMT -2.5f)"},
  {"!a.b", "(EXPR_STMT (NOT (GETFIELD b (ID a))))"},
  {"a?.b.c()", "(EXPR_STMT (CALL nullable (GETFIELD c nullable (GETFIELD b nullable (ID a)))))"},
  {"a.$b?[1]", "(EXPR_STMT (GETSLOT nullable (GETFIELD b builtin (ID a)) 1))"},
  {"a\n.b", "(EXPR_STMT (GETFIELD b (ID a)))"},
  {"x\n++y", "(EXPR_STMT (ID x)) (EXPR_STMT (INC pre 1 (ID y)))"},
  {"x++", "(EXPR_STMT (INC post 1 (ID x)))"},
  {"::x", "(EXPR_STMT (GETFIELD x (ROOT_TABLE_ACCESS)))"},
  {"f(a, b c)", "(EXPR_STMT (CALL (ID f) (ID a) (ID b) (ID c)))"},
  {"[1, ...a]", "(EXPR_STMT (ARRAY 1 (SPREAD (ID a))))"},
  {"typeof clone resume x", "(EXPR_STMT (TYPEOF (CLONE (RESUME (ID x)))))"},
  {"__LINE__\n__FILE__", "(EXPR_STMT 1) (EXPR_STMT \"test.nut\")"},
  {"this", "(EXPR_STMT (ID this))"},
  {"$\"x={a}, y={b}\"", "(EXPR_STMT (CALL (GETFIELD subst builtin \"x={0}, y={1}\") (ID a) (ID b)))"},
  {"$\"plain\"", "(EXPR_STMT \"plain\")"},
  {"if (a) b; else c", "(IF (ID a) (EXPR_STMT (ID b)) (EXPR_STMT (ID c)))"},
  {"if (local x = f()) x", "(BLOCK (VAR x (CALL (ID f))) (IF (ID x) (EXPR_STMT (ID x))))"},
  {"if (let x = f(); x > 1) {}", "(BLOCK (VAR x let (CALL (ID f))) (IF (GT (ID x) 1) (BLOCK)))"},
  {"while (a) {}", "(WHILE (ID a) (BLOCK))"},
  {"do x(); while (a)", "(DOWHILE (EXPR_STMT (CALL (ID x))) (ID a))"},
  {"for (local i = 0; i < n; i++) {}",
    "(FOR (VAR i 0) (LT (ID i) (ID n)) (INC post 1 (ID i)) (BLOCK))"},
  {"for (;;) break", "(FOR - - - (BREAK))"},
  {"foreach (k, v in t) continue", "(FOREACH (VAR k let) (VAR v let) (ID t) (CONTINUE))"},
  {"foreach (k, {a, b} in t) {}",
    "(FOREACH (VAR k let) (VAR @FE_VAL0 let) (ID t) (BLOCK (DESTRUCTURE table (VAR a let destructured) (VAR b let "
    "destructured) (ID @FE_VAL0)) (BLOCK)))"},
  // A brace-less body is its statement; one that declares keeps a block of
  // its own, as braces would give it.
  {"if (a) if (b) c; else d", "(IF (ID a) (IF (ID b) (EXPR_STMT (ID c)) (EXPR_STMT (ID d))))"},
  {"if (a) b\nelse if (c) d", "(IF (ID a) (EXPR_STMT (ID b)) (IF (ID c) (EXPR_STMT (ID d))))"},
  {"if (a) ; else {}", "(IF (ID a) (EMPTY) (BLOCK))"},
  {"while (a) local x = 1", "(WHILE (ID a) (BLOCK (VAR x 1)))"},
  {"if (a) local x, y", "(IF (ID a) (BLOCK (DECL_GROUP (VAR x) (VAR y))))"},
  {"for (;;) local {p} = t", "(FOR - - - (BLOCK (DESTRUCTURE table (VAR p destructured) (ID t))))"},
  {"do function g() {} while (a)", "(DOWHILE (BLOCK (VAR g let (FUNCTION g (PARAMS) (BLOCK)))) (ID a))"},
  {"foreach (v in t) class C {}", "(FOREACH - (VAR v let) (ID t) (BLOCK (VAR C let (CLASS))))"},
  {"if (a) const C = 1", "(IF (ID a) (BLOCK (CONST C 1)))"},
  {"if (a) enum E { A }", "(IF (ID a) (BLOCK (ENUM E A 0)))"},
  {"while (a) if (local x = f()) x",
    "(WHILE (ID a) (BLOCK (BLOCK (VAR x (CALL (ID f))) (IF (ID x) (EXPR_STMT (ID x))))))"},
  {"foreach (k, {a, b} in t) x",
    "(FOREACH (VAR k let) (VAR @FE_VAL0 let) (ID t) (BLOCK (DESTRUCTURE table (VAR a let destructured) (VAR b let "
    "destructured) (ID @FE_VAL0)) (BLOCK (EXPR_STMT (ID x)))))"},
  {"#allow-switch-statement\nswitch (x) { case 1: a; break; default: b }",
    "(DIRECTIVE allow-switch-statement) (SWITCH (ID x) (CASE 1 (BLOCK (EXPR_STMT (ID a)) (BREAK))) (DEFAULT (BLOCK "
    "(EXPR_STMT (ID b)))))"},
  {"try {} catch (E e) {} catch (e) {}", "(TRY (BLOCK) (CATCH E e (BLOCK)) (CATCH e (BLOCK)))"},
  {"return", "(RETURN)"},
  {"function f() { return 1 }", "(VAR f let (FUNCTION f (PARAMS) (BLOCK (RETURN 1))))"},
  {"throw \"x\"", "(THROW \"x\")"},
  {"local a = 1, b, c = 2", "(DECL_GROUP (VAR a 1) (VAR b) (VAR c 2))"},
  {"local a", "(VAR a)"},
  {"let {a, b = 2} = t", "(DESTRUCTURE table (VAR a let destructured) (VAR b let destructured 2) (ID t))"},
  {"local [x y] = arr", "(DESTRUCTURE array (VAR x destructured) (VAR y destructured) (ID arr))"},
  {"local x: int|null = 1", "(VAR x :0x3 1)"},
  {"enum E { A, B = 10, C }", "(ENUM E A 0 B 10 C 1)"},
  {"global enum G { A = -1.5, B = \"s\" }", "(ENUM G global A -1.5f B \"s\")"},
  {"const X = 1", "(CONST X 1)"},
  {"const function f() {}", "(CONST f (INLINE_CONST (FUNCTION f (PARAMS) (BLOCK))))"},
  {"global const X = 2", "(CONST X global 2)"},
  {"let f = @() 1", "(VAR f let (FUNCTION f lambda (PARAMS) (BLOCK (RETURN lambda 1))))"},
  {"local f = @(x) x + 1", "(VAR f (FUNCTION (test.nut:1) lambda (PARAMS (PARAM x)) (BLOCK (RETURN lambda (ADD (ID x) 1)))))"},
  {"local f = @[pure] named(x) x", "(VAR f (FUNCTION named lambda pure (PARAMS (PARAM x)) (BLOCK (RETURN lambda (ID x)))))"},
  {"x = function(a, {x, y}, ...) {}",
    "(EXPR_STMT (ASSIGN (ID x) (FUNCTION (test.nut:1) vararg (PARAMS (PARAM a) (PARAM @arg2 :0xc020 (DESTRUCTURE table "
    "(VAR x let destructured) (VAR y let destructured) (ID @arg2))) (PARAM vargv vararg)) (BLOCK))))"},
  {"function f(a: int, b = 2): string|null {}",
    "(VAR f let (FUNCTION f :0x11 (PARAMS (PARAM a :0x2) (PARAM b 2)) (BLOCK)))"},
  {"async function f() {}", "(VAR f let (FUNCTION f async (PARAMS) (BLOCK)))"},
  {"x = async @() await y", "(EXPR_STMT (ASSIGN (ID x) (FUNCTION (test.nut:1) lambda async (PARAMS) (BLOCK (RETURN lambda (AWAIT (ID y)))))))"},
  {"x = {a = 1, \"b\": 2, [c] = 3, d, function e() {}, ...f}",
    "(EXPR_STMT (ASSIGN (ID x) (TABLE (MEMBER \"a\" 1) (MEMBER 4 \"b\" 2) (MEMBER 2 (ID c) 3) (MEMBER \"d\" (ID d)) "
    "(MEMBER \"e\" (FUNCTION e (PARAMS) (BLOCK))) (MEMBER - (SPREAD (ID f))))))"},
  {"x = { x, y }", "(EXPR_STMT (ASSIGN (ID x) (TABLE (MEMBER \"x\" (ID x)) (MEMBER \"y\" (ID y)))))"},
  {"class C (B) { static x = 1; constructor(a) {} function m() {} }",
    "(VAR C let (CLASS base (ID B) (MEMBER 1 \"x\" 1) (MEMBER \"constructor\" (FUNCTION constructor (PARAMS (PARAM a)) "
    "(BLOCK))) (MEMBER \"m\" (FUNCTION m (PARAMS) (BLOCK)))))"},
  {"import \"m\" as x\nfrom \"n\" import a, b as c, *", "(IMPORT \"m\" x) (IMPORT \"n\" a b as c *)"},
  {"#allow-compiler-internals\nx = $${ local a = 1 }",
    "(DIRECTIVE allow-compiler-internals) (EXPR_STMT (ASSIGN (ID x) (CODE_BLOCK_EXPR (BLOCK (VAR a 1)))))"},
  {"@@\"module doc\"\nfunction f() { @@\"fn doc\" }", "(VAR f let (FUNCTION f (PARAMS) (BLOCK (EMPTY))))"},
  {"a = 1; b = 2", "(EXPR_STMT (ASSIGN (ID a) 1)) (EXPR_STMT (ASSIGN (ID b) 2))"},
  {"if (x) {} b = 2", "(IF (ID x) (BLOCK)) (EXPR_STMT (ASSIGN (ID b) 2))"},
  {"#pos:10:5 x", "(EXPR_STMT (ID x))"},
  {"x = (((1)))", "(EXPR_STMT (ASSIGN (ID x) (PAREN (PAREN (PAREN 1)))))"},
  {"a, b", "ERROR: end of statement expected (; or lf) @1:1"},
};

// Goes through body, so the expected texts need not repeat the root block that every program has.
TEST(Parser, TreesOfSourceTexts)
{
  // EXPECT_EQ carries on after a mismatch, so one run reports all the differing rows, each with
  // its source.
  for (const ParseCase &c : kTreeCases)
    EXPECT_EQ(body(c.src), c.expected) << c.src;
}

// A printed tree parses back into the same tree, but for the braces the
// printer gives every body: a bare body comes back in a block.
TEST(Parser, PrintedTreeParsesBack)
{
  // Counts the rows that really made the round trip, for the check after the loop.
  int checked = 0;
  for (const ParseCase &c : kTreeCases)
  {
    // A row that expects an error has no tree to print. Only the first 5 characters are compared,
    // so the rest of the message does not matter.
    if (strncmp(c.expected, "ERROR", 5) == 0)
      continue;
    // Both parses of a row report to this host, so lastError in the second assertion can tell why
    // the printed text was refused.
    TestHost host;
    std::string src = c.src;
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", false, true);
    // An assertion that ends the test, not an expectation: the next line dereferences h.
    ASSERT_NE(h, nullptr) << src;
    // Printed before BodyBlocks touches the tree, so the printer gets the bodies as the parser
    // left them, bare ones included.
    std::string printed = printAst(h->root);
    SqAstHolder *again = parseToAst(&host, printed.data(), printed.size(), "test.nut", false, true);
    ASSERT_NE(again, nullptr) << src << "\nprinted as:\n" << printed << host.lastError;
    {
      // Gives the first tree the blocks that the printer's braces put into the second; without it
      // a row such as `while (a) local x = 1` could match, but `for (;;) break` would differ by a
      // BLOCK around BREAK. It works with the arena of h, and the enclosing braces end its life
      // before releaseAst gives that tree up.
      BodyBlocks braced(&h->arena, h->root);
      EXPECT_EQ(dumpAst(again->root, true), dumpAst(h->root, true)) << src << "\nprinted as:\n" << printed;
    }
    releaseAst(&host, again);
    releaseAst(&host, h);
    checked++;
  }
  // Keeps the test from passing with nothing compared, for example if the skip above came to match
  // too many rows. Removing rows from kTreeCases can bring the count down to this bound.
  EXPECT_GT(checked, 60);
}

// Lines count from 1 and columns from 0: in `a = 1 b = 2` the second statement starts at 1:6. The
// position is where the parser noticed the error, which may lie past its cause: `a = b = c;`
// reports the second '=' at 1:9, the semicolon, once the right side has been read. Where a source
// could raise several errors, the row names the first one with severity 2.
const ParseCase kErrorCases[] = {
  {"a = 1 b = 2", "ERROR: end of statement expected (; or lf) @1:6"},
  {"a = b = c;", "ERROR: '=' inside 'expression' is forbidden @1:9"},
  {"if (a = b) {}", "ERROR: '=' inside 'if' is forbidden @1:9"},
  {"if ((a = b)) {}", "ERROR: '=' inside 'if' is forbidden @1:10"},
  {"while (x = f()) {}", "ERROR: '=' inside 'loop condition' is forbidden @1:14"},
  {"f(a = 1)", "ERROR: '=' inside 'function argument' is forbidden @1:7"},
  {"x = [a = 1]", "ERROR: '=' inside 'array element' is forbidden @1:10"},
  {"a not b", "ERROR: expected 'in' @1:6"},
  {"a . b", "ERROR: Separate access operator '.' with its following name is forbidden @1:4"},
  {":: x", "ERROR: Separate access operator '.' with its following name is forbidden @1:3"},
  {"a\n[1]", "ERROR: cannot break deref/or comma needed after [exp]=exp slot declaration @2:0"},
  {"x ++ y", "ERROR: end of statement expected (; or lf) @1:5"},
  {"#strict\n::x", "ERROR: Access to root table is forbidden @2:0"},
  {"delete a.b", "ERROR: Usage of 'delete' operator is forbidden. Use 'o.$rawdelete(\"key\")' instead @1:0"},
  {"#nosuch", "ERROR: unsupported directive 'nosuch' @1:0"},
  {"x = 1\n#strict", "ERROR: directives must be at the top of the file, before imports @2:0"},
  {"from \"m\" import * as x", "ERROR: cannot rename * @1:21"},
  {"import \"m\" as 5", "ERROR: expected 'identifier' @1:14"},
  {"import m", "ERROR: expected 'module name string' @1:7"},
  {"from \"m\" x", "ERROR: expected 'import' @1:9"},
  {"from \"m\" import 1", "ERROR: expected 'identifier or *' @1:16"},
  {"x = 1\nimport \"m\"", "ERROR: import statements must be at the top of the file, after directives @2:0"},
  {"if (local x) {}", "ERROR: Initialization required @1:11"},
  {"if (local a = 1, b = 2) {}", "ERROR: Only single variable declaration is allowed here @1:15"},
  {"foreach (v, v in a) {}", "ERROR: foreach() key and value names are the same: 'v' @1:12"},
  {"try {} catch (e) {} catch (E e) {}", "ERROR: a catch-all clause '(e)' must be the last catch @1:26"},
  {"try {} catch (E a) {} catch (E b) {}", "ERROR: duplicate catch type 'E' @1:34"},
  {"try {}", "ERROR: expected 'catch' @1:5"},
  {"async x", "ERROR: expected function @1:6"},
  {"global local x = 1", "ERROR: global can be applied to const and enum only @1:7"},
  {"x = {@@\"d\"}", "ERROR: table docstrings are not supported @1:5"},
  {"function f() { @@\"a\"\n@@\"b\" }", "ERROR: multiple docstrings in a single block @2:0"},
  {"x = y z", "ERROR: end of statement expected (; or lf) @1:6"},
  {"x = )", "ERROR: expected 'expression' @1:4"},
  {"x = async 1", "ERROR: expected function or @ @1:10"},
  {"x = $${}", "ERROR: Access to compiler internals is forbidden @1:4"},
  {"function f(a = 1, b) {}", "ERROR: expected '=' @1:19"},
  {"function f(a = 1, ...) {}", "ERROR: function with default parameters cannot have variable number of parameters @1:18"},
  {"function f(..., a) {}", "ERROR: expected ')' @1:14"},
  {"function f(a b) {}", "ERROR: expected ') or ,' @1:13"},
  {"x = function (x) x", "ERROR: expected '{' @1:17"},
  {"function (x) {}", "ERROR: expected 'IDENTIFIER' @1:9"},
  {"local x: integr", "ERROR: Invalid type name 'integr' @1:9"},
  {"local x: Integer", "ERROR: Invalid type name 'Integer', did you mean 'int'? @1:9"},
  {"local x: 1", "ERROR: expected 'TYPE_NAME' @1:9"},
  {"x = $\"{a b}\"", "ERROR: expected '}' @1:9"},
  {"x = $\"{a\"", "ERROR: error parsing the string @1:8"},
  {"function [pure, pure] f() {}", "ERROR: duplicate attribute 'pure' @1:16"},
  {"function [fast] f() {}", "ERROR: expected 'valid attribute name' @1:10"},
  {"function [1] f() {}", "ERROR: expected 'attribute name' @1:10"},
  {"enum E { A, A }", "ERROR: duplicate key 'A' @1:14"},
  {"enum E { A = -x }", "ERROR: scalar expected : integer, float @1:14"},
  {"enum E { A = x }", "ERROR: scalar expected : integer, float, or string @1:13"},
  {"class C { x }", "ERROR: expected '=' @1:12"},
  {"class C { ...t }", "ERROR: spread is not allowed in a class @1:10"},
  {"class C { \"k\" = 1 }", "ERROR: expected 'IDENTIFIER' @1:10"},
  {"class C { async constructor() {} }", "ERROR: 'async constructor' is not allowed: a constructor must return the new instance, not a Future @1:16"},
  {"class C { async function _get(k) {} }", "ERROR: 'async' is not allowed on metamethod @1:25"},
  {"#pos:x", "ERROR: expected line number after #pos: @1:0"},
  {"#pos:1x", "ERROR: expected ':' @1:0"},
  {"#pos:1:", "ERROR: expected column number after #pos:<line>: @1:0"},
  {"switch (x) {}", "ERROR: end of statement expected (; or lf) @1:11"},
  {"{", "ERROR: expected '}' @1:0"},
};

// Uses parseResult without body, as no root block is expected. A source that parses after all
// yields a tree dump, which then shows up in the failure as the actual value.
TEST(Parser, ErrorsWithPositions)
{
  for (const ParseCase &c : kErrorCases)
    EXPECT_EQ(parseResult(c.src), c.expected) << c.src;
}
} // namespace

// A name's nodes near each other share one copy of its text (the tree keeps
// another only once it has grown far from the last one), and names that
// differ keep their own texts, also beyond the first few thousand distinct
// names.
TEST(Parser, NamesShareOneCopyOfTheirTextNearby)
{
  // The first round writes lines such as "n5 = n5", the second "n5_ = n5". So each plain name is
  // used twice side by side and once more 3000 statements later, and the underscored targets bring
  // the distinct names to 6000.
  std::string src;
  const int kNames = 3000;
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < kNames; i++)
      src += "n" + std::to_string(i) + (round ? "_" : "") + " = n" + std::to_string(i) + "\n";
  TestHost host;
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", false, true);
  ASSERT_NE(h, nullptr);
  // A reference into the tree itself, valid only until releaseAst.
  ArenaList<Statement *> &statements = h->root->statements();
  // Must hold before the loop, which indexes up to 2 * kNames - 1 = 5999.
  ASSERT_EQ(statements.size(), uint32_t(2 * kNames));
  // Hands out the tree's own text pointers for both sides of statement i, not copies, because the
  // addresses are what the test is about. It relies on each statement being a plain assignment
  // between two names.
  auto names = [&](uint32_t i, const char *&target, const char *&value) {
    BinExpr *assign = statements[i]->as<ExprStatement>()->expression()->as<BinExpr>();
    target = assign->lhs()->as<Id>()->name();
    value = assign->rhs()->as<Id>()->name();
  };
  for (int i = 0; i < kNames; i++)
  {
    const char *first, *firstValue, *second, *secondValue;
    // Statement i and statement kNames + i come from the same number in the two rounds: for i = 5
    // they are 5, "n5 = n5", and 3005, "n5_ = n5".
    names(uint32_t(i), first, firstValue);
    names(uint32_t(kNames + i), second, secondValue);
    std::string name = "n" + std::to_string(i);
    // Here one side is a std::string, so the texts are compared.
    EXPECT_EQ(first, name);
    EXPECT_EQ(second, name + "_");
    // Only the text is checked for the distant use, since the tree may hold a second copy of the
    // name by then.
    EXPECT_EQ(secondValue, name);
    // Both sides are const char*, so this compares addresses: the two uses in one statement must
    // point at the same copy. Turning either into a std::string would lose the point of the test.
    EXPECT_EQ(first, firstValue) << name;
  }
  releaseAst(&host, h);
}

// Every kind of string literal reads back its length and bytes, a zero byte
// among them included: quoted and verbatim strings, table and class keys
// made of names, the file name and the format of a template string.
TEST(Parser, StringLiteralsKeepTheirLengths)
{
  // Gathers the string literals in visiting order, which is the order the expected lists follow.
  struct Collector final : Visitor
  {
    std::vector<std::string> strings;
    void visitLiteralExpr(LiteralExpr *l) override
    {
      // Numbers are literals too, such as the 1 and 2 in the table case, and are left out. The
      // string is built from pointer and length, so a zero byte does not end it and a wrong length
      // shows up as a difference.
      if (l->kind() == LK_STRING)
        strings.emplace_back(l->asString(), l->stringLength());
    }
  };
  struct Case
  {
    // In the first case the zero byte is spelled as an escape, so the source is 13 ordinary
    // characters. The expected value holds a real zero and needs its length of 4 given; built from
    // the bare C string it would end after "a".
    std::string src;
    // All literals of the source, with nothing extra allowed: the template case expects only its
    // format, "a{0}b", where the placeholder has become an argument number.
    std::vector<std::string> strings;
  } cases[] = {
    {std::string("x = \"a\\x00bc\"", 13), {std::string("a\0bc", 4)}},
    {"x = @\"two\nlines\"", {"two\nlines"}},
    {"x = {alpha = 1, [\"beta\"] = 2}", {"alpha", "beta"}},
    {"class C { gamma = 1; function delta() {} }", {"gamma", "delta"}},
    {"x = __FILE__", {"test.nut"}},
    {"x = $\"a{y}b\"", {"a{0}b"}},
    {"x = \"\"", {""}},
  };
  for (const Case &c : cases)
  {
    TestHost host;
    SqAstHolder *h = parseToAst(&host, c.src.data(), c.src.size(), "test.nut", false, true);
    ASSERT_NE(h, nullptr) << c.src;
    // A new collector for each case, as strings only grows during a visit.
    Collector collector;
    h->root->visit(&collector);
    EXPECT_EQ(collector.strings, c.strings) << c.src;
    // The collected strings are copies, but the nodes they came from end here.
    releaseAst(&host, h);
  }
}
