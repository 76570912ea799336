/*
 * Walks parsed trees and checks which nodes are met, in which order, and what a pass may change.
 * Small visitors write the kinds or names they meet into a string, which is compared with the
 * expected sequence. An override sees a node first and has to call the base method to go on to the
 * children. Later tests cover the temporary wrapping of bare bodies, the stack needed by the
 * deepest parse, and a transformer that replaces nodes in place.
 */
#include "body_blocks.h"
#include "parse_helpers.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{
// Parses with a fresh host and keeps the tree for a walk.
struct Parsed
{
  explicit Parsed(const std::string &src, uint64_t features = kDefaultLanguageFeatures)
  {
    // Set before parsing, since the parser takes its starting features from the host.
    host.features = features;
    holder = parseToAst(&host, src.data(), src.size(), "v.nut", false, true);
    EXPECT_NE(holder, nullptr) << src;
  }
  // The tree's memory comes from the host's allocator, which asserts that nothing is outstanding
  // when it is destroyed. The tree has to go while the host member still lives.
  ~Parsed() { releaseAst(&host, holder); }
  Block *root() { return holder->root; }
  TestHost host;
  SqAstHolder *holder;
};

// Records the kinds it is called with in the slot it overrides.
struct ExprRecorder : Visitor
{
  std::string seen;
  void visitExpr(Expr *e) override
  {
    seen += std::string(treeopName(e->op())) + " ";
    Visitor::visitExpr(e);
  }
  void visitStatement(Statement *s) override
  {
    statements++;
    Visitor::visitStatement(s);
  }
  int statements = 0;
};

TEST(Visitor, ExprSlotSeesEveryExpressionDepthFirst)
{
  Parsed p("local f = function(a = 1) { return a + g(b) }\nwhile (x) y = -z");
  ExprRecorder r;
  p.root()->visit(&r);
  // The function gives its default value 1, then the add with `a` and the call of `g` on `b`. The
  // loop gives `x`, then the assignment to `y` of the negated `z`. Statements are passed through
  // without a name of their own.
  EXPECT_EQ(r.seen, "FUNCTION LITERAL ADD ID CALL ID ID ID ASSIGN ID NEG ID ");
}

struct OrderRecorder : Visitor
{
  std::string seen;
  void visitNode(Node *n) override
  {
    seen += std::string(treeopName(n->op())) + " ";
    Visitor::visitNode(n);
  }
  // Identifiers appear by name and not as "ID", since this narrower override does not pass them on
  // to visitNode.
  void visitId(Id *id) override { seen += std::string(id->name()) + " "; }
};

struct OrderCase
{
  const char *src;
  const char *order;
};

// Children come in the order they run where that differs from the source, as with a do loop's body
// before its condition, but a `for` gives its step before its body. A destructured parameter is
// unpacked from the hidden name @arg1 ahead of the function body.
const OrderCase kOrderCases[] = {
  {"do a(); while (c)", "BLOCK DOWHILE EXPR_STMT CALL a c "},
  {"while (c) a", "BLOCK WHILE c EXPR_STMT a "},
  {"try a catch (e) b", "BLOCK TRY EXPR_STMT a e EXPR_STMT b "},
  {"try a catch (E e) b", "BLOCK TRY EXPR_STMT a E e EXPR_STMT b "},
  {"function f({p}) { q }",
    "BLOCK VAR FUNCTION PARAM DESTRUCTURE VAR @arg1 BLOCK EXPR_STMT q "},
  {"#strict\nx", "BLOCK DIRECTIVE EXPR_STMT x "},
  {"for (local i = 0; i < n; i++) s", "BLOCK FOR VAR LITERAL LT i n INC i EXPR_STMT s "},
  {"x = {[k] = v}", "BLOCK EXPR_STMT ASSIGN x TABLE k v "},
};

TEST(Visitor, ChildrenInFixedOrder)
{
  for (const OrderCase &c : kOrderCases)
  {
    Parsed p(c.src);
    OrderRecorder r;
    p.root()->visit(&r);
    EXPECT_EQ(r.seen, c.order) << c.src;
  }
}

// A pass that reads every body as a block sees each bare body in a block
// spanning exactly it, and the tree is as parsed once the pass is over.
TEST(Visitor, BodyBlocksWrapBareBodiesWhileTheyLive)
{
  Parsed p("if (a) b\nelse { c }\nwhile (x)\n  y = 1\nif (q) local z = 1");
  // Taken before any wrapping, as the reference for the restored tree.
  const std::string parsed = dumpAst(p.root());
  {
    // The wrapping lasts as long as this object, hence the inner scope. The braced else branch is
    // a block already and gets no second one.
    BodyBlocks blocks(&p.holder->arena, p.root());
    EXPECT_EQ(dumpAst(p.root()), "(BLOCK (IF (ID a) (BLOCK (EXPR_STMT (ID b))) (BLOCK (EXPR_STMT (ID c)))) (WHILE (ID x) "
                                 "(BLOCK (EXPR_STMT (ASSIGN (ID y) 1)))) (IF (ID q) (BLOCK (VAR z 1))))");
    // The loop's body is on the line after its condition, so a span copied from the whole loop
    // would not match here.
    Statement *body = p.root()->statements()[1]->as<WhileStatement>()->body();
    Statement *inner = body->as<Block>()->statements()[0];
    EXPECT_EQ(std::vector<int64_t>({body->lineStart(), body->columnStart(), body->lineEnd(), body->columnEnd()}),
      std::vector<int64_t>({inner->lineStart(), inner->columnStart(), inner->lineEnd(), inner->columnEnd()}));
  }
  EXPECT_EQ(dumpAst(p.root()), parsed);
}

struct DeclRecorder : Visitor
{
  std::string decls, groups;
  void visitDecl(Decl *d) override
  {
    decls += std::string(treeopName(d->op())) + " ";
    Visitor::visitDecl(d);
  }
  void visitDeclGroup(DeclGroup *g) override
  {
    groups += "group ";
    Visitor::visitDeclGroup(g);
  }
};

// A group reaches both slots, as its own override passes it on to the general one. Destructuring
// reaches only the declaration slot although it also holds variables. The function shows up as the
// VAR that names it and its PARAM.
TEST(Visitor, DeclSlotCatchesDeclarationsButGroupSlotNotDestructuring)
{
  Parsed p("local a = 1, b\nlet {c} = t\nconst K = 1\nenum E { A }\nfunction f(x) {}");
  DeclRecorder r;
  p.root()->visit(&r);
  EXPECT_EQ(r.decls, "DECL_GROUP VAR VAR DESTRUCTURE VAR CONST ENUM VAR PARAM ");
  EXPECT_EQ(r.groups, "group ");
}

struct DirectiveCounter : Visitor
{
  int directives = 0;
  void visitDirectiveStatement(DirectiveStatement *) override { directives++; }
};

TEST(Visitor, DirectiveSlot)
{
  Parsed p("#strict\n#relaxed\nx");
  DirectiveCounter c;
  p.root()->visit(&c);
  EXPECT_EQ(c.directives, 2);
}

// The nesting limit must keep the deepest accepted parse (and a walk over
// its tree) inside a small machine stack, also with sanitizers.
constexpr size_t kParseStackBytes = 1024 * 1024;

// Runs on the small stack and reports through `out`, a bool. Two nested inputs must parse to a
// tree, and 100000 open parentheses must end in an error, which requires the limit to stop the
// recursion long before the input ends.
void *parseDeepest(void *out)
{
  std::string src = "x = " + std::string(34, '(') + "1" + std::string(34, ')') + "\n";
  src += "y = " + std::string(30, '[') + std::string(30, ']') + "\n";
  std::string r = parseResult(src);
  *static_cast<bool *>(out) = r.rfind("(BLOCK", 0) == 0;
  std::string deep = std::string(100000, '(');
  if (parseResult("x = " + deep).rfind("ERROR: AST too big", 0) != 0)
    *static_cast<bool *>(out) = false;
  return nullptr;
}

TEST(Visitor, DeepestParseFitsASmallStack)
{
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kParseStackBytes);
  bool ok = false;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, parseDeepest, &ok), 0);
  // `ok` lives on this stack and is written by the thread, so it may be read only after the join.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(ok);
}
} // namespace

namespace
{
// Replaces every identifier x by the literal 7.
struct XToSeven : Transformer
{
  explicit XToSeven(Arena *a) : arena(a) {}
  // The parent stores whatever comes back: the same node leaves the tree as it was, another one
  // takes its place.
  Node *transformId(Id *id) override
  {
    if (strcmp(id->name(), "x") != 0)
      return id;
    // Made in the tree's own arena, so the new node lives as long as the tree that now points to
    // it.
    LiteralExpr *l = LiteralExpr::makeInteger(arena, 7);
    l->setSpan(id, id);
    return l;
  }
  Arena *arena;
};

TEST(Transformer, RewritesChildrenInPlaceAndKeepsHeaderStatements)
{
  Parsed p("#strict\nlocal a = x + f(x, [x])\nfunction g(q = x) { return x ? x : y }");
  XToSeven t(&p.holder->arena);
  Node *r = p.root()->transform(&t);
  // The root is the same node, so changes were made below it. Each `x` became 7, including those
  // in a parameter default and an array, while `f` and `y` stay.
  EXPECT_EQ(r, p.root());
  EXPECT_EQ(dumpAst(r), "(BLOCK (DIRECTIVE strict) (VAR a (ADD 7 (CALL (ID f) 7 (ARRAY 7)))) (VAR g let (FUNCTION g "
                        "(PARAMS (PARAM q 7)) (BLOCK (RETURN (TERNARY 7 7 (ID y)))))))");
}
} // namespace
