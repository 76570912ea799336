#include "parse_helpers.h"
#include "repo_files.h"
#include "sqtypenames.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

using namespace SQCompilation;

namespace
{
TEST(Driver, ImportsOfTheFileHeader)
{
  TestHost host;
  std::string src = "#strict\nimport \"a\"\nfrom \"b\" import x, y as z, *\nlocal q = 1\n";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "m.nut", false, true);
  ASSERT_NE(h, nullptr);
  int64_t n = -1;
  SqModuleImport *imports = nullptr;
  ASSERT_TRUE(getImports(&host, h, &n, &imports));
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(imports[0].name, "a");
  EXPECT_EQ(imports[0].alias, nullptr);
  EXPECT_EQ(imports[0].numSlots, 0);
  EXPECT_EQ(imports[0].slots, nullptr);
  EXPECT_EQ(imports[0].line, 2);
  EXPECT_EQ(imports[0].column, 7);
  EXPECT_EQ(imports[0].aliasColumn, 7);
  EXPECT_STREQ(imports[1].name, "b");
  ASSERT_EQ(imports[1].numSlots, 3);
  EXPECT_EQ(imports[1].line, 3);
  EXPECT_EQ(imports[1].column, 16);
  EXPECT_STREQ(imports[1].slots[0].name, "x");
  EXPECT_EQ(imports[1].slots[0].alias, nullptr);
  EXPECT_STREQ(imports[1].slots[1].name, "y");
  EXPECT_STREQ(imports[1].slots[1].alias, "z");
  EXPECT_STREQ(imports[1].slots[2].name, "*");
  EXPECT_EQ(imports[1].slots[2].column, 27);
  freeImports(&host, n, imports);
  releaseAst(&host, h);
}

// The parser keeps directives ahead of imports, but the listing must also
// skip directives between imports and stop at the first other statement.
TEST(Driver, ImportListingSkipsDirectivesAndStopsAtCode)
{
  TestHost host;
  SqAstHolder h(host.allocator());
  Arena *a = &h.arena;
  h.root = a->make<Block>(true);
  h.root->addStatement(a, a->make<DirectiveStatement>());
  h.root->addStatement(a, a->make<ImportStatement>(a, "a", nullptr));
  h.root->addStatement(a, a->make<DirectiveStatement>());
  h.root->addStatement(a, a->make<ImportStatement>(a, "b", nullptr));
  h.root->addStatement(a, a->make<EmptyStatement>());
  h.root->addStatement(a, a->make<ImportStatement>(a, "c", nullptr));
  int64_t n;
  SqModuleImport *imports;
  ASSERT_TRUE(getImports(&host, &h, &n, &imports));
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(imports[0].name, "a");
  EXPECT_STREQ(imports[1].name, "b");
  freeImports(&host, n, imports);
}

TEST(Driver, ImportAliasColumn)
{
  TestHost host;
  std::string src = "import \"mod\" as m";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "m.nut", false, true);
  ASSERT_NE(h, nullptr);
  int64_t n;
  SqModuleImport *imports;
  ASSERT_TRUE(getImports(&host, h, &n, &imports));
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(imports[0].alias, "m");
  EXPECT_EQ(imports[0].column, 7);
  EXPECT_EQ(imports[0].aliasColumn, 16);
  freeImports(&host, n, imports);
  releaseAst(&host, h);
}

TEST(Driver, NoImportsGivesZeroAndNull)
{
  TestHost host;
  std::string src = "local x = 1";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "m.nut", false, true);
  int64_t n = 5;
  SqModuleImport *imports = reinterpret_cast<SqModuleImport *>(&n);
  EXPECT_TRUE(getImports(&host, h, &n, &imports));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(imports, nullptr);
  EXPECT_FALSE(getImports(&host, nullptr, &n, &imports));
  EXPECT_FALSE(getImports(&host, h, nullptr, &imports));
  freeImports(&host, 0, reinterpret_cast<SqModuleImport *>(&n)); // a zero count frees nothing
  releaseAst(&host, h);
}

TEST(Driver, SourceNameIsCutTo255)
{
  TestHost host;
  std::string name(300, 'n');
  SqAstHolder *h = parseToAst(&host, "x", 1, name.c_str(), false, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(strlen(h->sourceName), 255u);
  releaseAst(&host, h);
}

TEST(Driver, CommentsKeptOnlyWhenAsked)
{
  TestHost host;
  std::string src = "x // c\n";
  SqAstHolder *kept = parseToAst(&host, src.data(), src.size(), "t", true, true);
  SqAstHolder *dropped = parseToAst(&host, src.data(), src.size(), "t", false, true);
  EXPECT_EQ(kept->comments.commentsList().size(), 2u);
  EXPECT_TRUE(dropped->comments.commentsList().empty());
  releaseAst(&host, kept);
  releaseAst(&host, dropped);
}

TEST(Driver, DocstringsAreInternedThroughHost)
{
  TestHost host;
  std::string src = "@@\"module\"\nfunction f() {\n@@\"of f\"\n}\nclass C { @@\"of C\" }";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(host.docstrings.size(), 3u);
  auto *f = static_cast<FunctionExpr *>(static_cast<VarDecl *>(h->root->statements()[0])->initializer());
  EXPECT_STREQ(f->docstring, "of f");
  auto *c = static_cast<ClassExpr *>(static_cast<VarDecl *>(h->root->statements()[1])->initializer());
  EXPECT_STREQ(c->docstring, "of C");
  EXPECT_EQ(host.keptRefs, 3);
  releaseAst(&host, h);
  EXPECT_EQ(host.keptRefs, 0);
}

TEST(Driver, DefaultDirectiveChangesLaterCompilations)
{
  TestHost host;
  EXPECT_EQ(parseResult(host, "switch (x) {}"), "ERROR: end of statement expected (; or lf) @1:11");
  EXPECT_EQ(parseResult(host, "#default:allow-switch-statement\nx = 1"),
    "(BLOCK (DIRECTIVE allow-switch-statement default) (EXPR_STMT (ASSIGN (ID x) 1)))");
  EXPECT_EQ(parseResult(host, "switch (x) {}"), "(BLOCK (SWITCH (ID x)))");
  EXPECT_EQ(host.features & LF_FORBID_SWITCH_STATEMENT, 0u);
}

TEST(Driver, PosDirectiveMovesPositions)
{
  TestHost host;
  std::string src = "#pos:10:5 x\ny";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root->statements()[0]->lineStart(), 10);
  EXPECT_EQ(h->root->statements()[0]->columnStart(), 6);
  EXPECT_EQ(h->root->statements()[1]->lineStart(), 11);
  releaseAst(&host, h);
}

// An identifier of a name copied into the arena just before it.
Id *nearNamedId(Arena *a, const char *name) { return Id::make(a, a->copyCounted(name, strlen(name))); }

// The forms a node keeps its positions in: two words or more, and one word
// of an identifier or literal whose end is that of its text, which the node
// lies near.
struct NodeForm
{
  const char *what;
  Node *(*make)(Arena *a, const CountedText *text);
  std::string (*read)(Node *n); // what the node says it is
  const char *said;
  size_t words;
};
std::string idName(Node *n) { return n->as<Id>()->name(); }
std::string literalValue(Node *n)
{
  LiteralExpr *l = n->as<LiteralExpr>();
  switch (l->kind())
  {
    case LK_STRING: return "string " + std::string(l->asString(), l->stringLength());
    case LK_INT: return "integer " + std::to_string(l->asInteger());
    case LK_BOOL: return l->asBool() ? "true" : "false";
    case LK_NULL: return "null";
    default: return "float " + std::to_string(l->asFloat());
  }
}
const NodeForm kNodeForms[] = {
  {"identifier of a far name", [](Arena *a, const CountedText *) -> Node * { return Id::make(a, "x"); }, idName, "x", 2},
  {"identifier in a word", [](Arena *a, const CountedText *t) -> Node * { return Id::make(a, t); }, idName, "x", 1},
  {"variable declaration",
    [](Arena *a, const CountedText *) -> Node * { return a->make<VarDecl>(nullptr, Id::make(a, "v"), true, false); },
    [](Node *n) { return std::string(n->as<VarDecl>()->name()); }, "v", 5},
  {"name key in a word", [](Arena *a, const CountedText *t) -> Node * { return LiteralExpr::makeString(a, t, 1); },
    literalValue, "string x", 1},
  {"name key in two words", [](Arena *a, const CountedText *t) -> Node * { return LiteralExpr::makeString(a, t); },
    literalValue, "string x", 2},
  {"integer in a word", [](Arena *a, const CountedText *) -> Node * { return LiteralExpr::makeInteger(a, 65535, 5); },
    literalValue, "integer 65535", 1},
  {"integer in two words",
    [](Arena *a, const CountedText *) -> Node * { return LiteralExpr::makeInteger(a, 65536, 5); }, literalValue,
    "integer 65536", 2},
  {"false in a word", [](Arena *a, const CountedText *) -> Node * { return LiteralExpr::makeBool(a, false, 5); },
    literalValue, "false", 1},
  {"null in a word", [](Arena *a, const CountedText *) -> Node * { return LiteralExpr::makeNull(a, 4); },
    literalValue, "null", 1},
};

// A node keeps each position in a few bits and wider ones outside itself:
// every field reads back as set, around the limits of each field (the start
// line's and column's, the end line's and column's distance either way from
// a start of 7), after a field goes from wide to narrow and back, and after
// the arena that held the node is gone. A node in one word keeps its end as
// its text's end, or outside itself, reads back alike and still says what it
// is.
TEST(Driver, NodePositionsOfEveryWidthReadBackAsSet)
{
  const int64_t values[] = {-1, 0, 1, INT32_MAX, int64_t(INT32_MAX) + 1, INT32_MIN, int64_t(INT32_MIN) + 1,
    int64_t(1) << 40, (int64_t(1) << 62) + 5, (int64_t(1) << 22) - 3, (int64_t(1) << 22) - 2, 16381, 16382, 260,
    261, 517, 518, -504, -505, 8, 9, 10, 11, 12};
  TestHost host;
  for (const NodeForm &form : kNodeForms)
    for (int round = 0; round < 2; round++)
    {
      Arena arena(host.allocator(), "test");
      const CountedText *text = arena.copyCounted("x", 1);
      for (int64_t v : values)
        for (int field = 0; field < 4; field++)
        {
          const void *before = arena.cursor();
          Node *n = form.make(&arena, text);
          EXPECT_EQ(static_cast<const char *>(arena.cursor()) - static_cast<const char *>(before),
            int64_t(form.words * sizeof(uint64_t)))
            << form.what;
          const int64_t other = v == 7 ? 8 : 7;
          n->setStart(field == 0 ? v : other, field == 1 ? v : other);
          n->setEnd(field == 2 ? v : other, field == 3 ? v : other);
          const int64_t got[] = {n->lineStart(), n->columnStart(), n->lineEnd(), n->columnEnd()};
          for (int k = 0; k < 4; k++)
            EXPECT_EQ(got[k], k == field ? v : other) << form.what << ": " << v << " in field " << field;
          n->setEnd(3, 4);
          n->setStart(v, 2);
          EXPECT_EQ(n->lineStart(), v) << form.what;
          EXPECT_EQ(n->columnStart(), 2) << form.what;
          EXPECT_EQ(n->lineEnd(), 3) << form.what;
          EXPECT_EQ(n->columnEnd(), 4) << form.what;
          Node *copy = form.make(&arena, text);
          copy->setSpan(n, n);
          EXPECT_EQ(copy->lineStart(), v) << form.what;
          EXPECT_EQ(copy->columnEnd(), 4) << form.what;
          EXPECT_EQ(form.read(n), form.said) << form.what;
          EXPECT_EQ(form.read(copy), form.said) << form.what;
        }
      // The second round's nodes may take the first round's memory: a node
      // made there starts with unset positions, not with a gone node's.
      Node *fresh = form.make(&arena, text);
      EXPECT_EQ(fresh->lineStart(), -1) << form.what;
      EXPECT_EQ(fresh->columnEnd(), -1) << form.what;
    }
  EXPECT_EQ(Node::widePositionNodes(), 0u);
}

// Null, true, false, integers from 0 to 65535 written as their decimal
// digits and table keys made of names take one word each; other integers and
// strings take two. All read back their values and the places of their texts.
TEST(Driver, LiteralsReadBackInEitherForm)
{
  struct Case
  {
    const char *text;
    const char *said;
    bool oneWord;
  } cases[] = {
    {"0", "integer 0", true},
    {"7", "integer 7", true},
    {"65535", "integer 65535", true},
    {"65536", "integer 65536", false},
    {"0x10", "integer 16", false},
    {"'a'", "integer 97", false},
    {"null", "null", true},
    {"true", "true", true},
    {"false", "false", true},
    {"2.5", "float 2.500000", false},
    {"\"s\"", "string s", false},
    {"{k = 1}", "string k", true}, // the key of a table
  };
  const int kCopies = 20000;
  TestHost host;
  for (const Case &c : cases)
  {
    std::string src = "local a = [\n";
    for (int i = 0; i < kCopies; i++)
      src += std::string("  ") + c.text + ",\n";
    src += "]\n";
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
    ASSERT_NE(h, nullptr) << c.text;
    ArenaList<Expr *> &items = h->root->statements()[0]->as<VarDecl>()->initializer()->as<ArrayExpr>()->initializers();
    ASSERT_EQ(items.size(), uint32_t(kCopies)) << c.text;
    const bool key = c.text[0] == '{';
    for (int i = 0; i < kCopies; i++)
    {
      Expr *e = items[uint32_t(i)];
      Node *l = key ? e->as<TableExpr>()->members()[0].key : e;
      ASSERT_EQ(literalValue(l), c.said) << c.text;
      ASSERT_EQ(l->lineStart(), i + 2) << c.text;
      ASSERT_EQ(l->columnStart(), key ? 3 : 2) << c.text;
      ASSERT_EQ(l->lineEnd(), i + 2) << c.text;
      ASSERT_EQ(l->columnEnd(), key ? 4 : 2 + int64_t(strlen(c.text))) << c.text;
    }
    // Eight bytes a literal in one word, sixteen or more in two; the list
    // has a chunk of its own.
    if (!key)
    {
      EXPECT_EQ(h->arena.chunkCount() * Arena::kChunkSize < size_t(kCopies) * 12, c.oneWord) << c.text;
    }
    EXPECT_EQ(Node::widePositionNodes(), 3u) << "the root's, the declaration's and the array's, which span many lines";
    releaseAst(&host, h);
  }
}

// An identifier's end at its name's end stays in its word; a start moved
// away leaves the end where it was, in the table, until the start comes back.
TEST(Driver, IdentifierEndsStayWhereTheyWereSet)
{
  TestHost host;
  Arena arena(host.allocator(), "test");
  arena.allocate(8);
  const void *before = arena.cursor();
  Id *id = nearNamedId(&arena, "name");
  EXPECT_EQ(static_cast<const char *>(arena.cursor()) - static_cast<const char *>(before), 16 + 8)
    << "the name's copy and the identifier's one word";
  struct Step
  {
    int64_t startLine, startColumn, endLine, endColumn; // an end of -2: left as it is
    size_t wideNodes;
  } steps[] = {
    {3, 4, -2, -2, 0}, // the end is unset
    {3, 4, 3, 8, 0},   // at the name's end
    {3, 10, -2, -2, 1},
    {3, 4, -2, -2, 0},
    {5, 4, -2, -2, 1},
    {3, 4, 3, 9, 1},
    {3, 4, -1, -1, 0},
    {2, (int64_t(1) << 14) + 3, 2, (int64_t(1) << 14) + 7, 1}, // a wide start, the end its name's
    {2, 1, -2, -2, 1},
    {2, 3, 2, 7, 0},
  };
  int64_t endLine = -1, endColumn = -1;
  for (const Step &s : steps)
  {
    id->setStart(s.startLine, s.startColumn);
    if (s.endLine != -2)
    {
      id->setEnd(s.endLine, s.endColumn);
      endLine = s.endLine;
      endColumn = s.endColumn;
    }
    EXPECT_EQ(id->lineStart(), s.startLine);
    EXPECT_EQ(id->columnStart(), s.startColumn);
    EXPECT_EQ(id->lineEnd(), endLine) << "start " << s.startLine << ":" << s.startColumn;
    EXPECT_EQ(id->columnEnd(), endColumn) << "start " << s.startLine << ":" << s.startColumn;
    EXPECT_EQ(Node::widePositionNodes(), s.wideNodes) << "start " << s.startLine << ":" << s.startColumn;
  }
  EXPECT_STREQ(id->name(), "name");
}

// The parser keeps each name near the identifiers it makes: in a tree of
// megabytes, far beyond the reach of one word to its name, each identifier
// still takes one word, reads back its name and ends at its name's end.
TEST(Driver, IdentifiersOfALargeTreeTakeOneWord)
{
  const char *const names[] = {"x", "alpha", "b2", "aSomewhatLongerName"};
  const int kIds = 200000, kPerLine = 16;
  struct Place
  {
    int64_t line, column;
  };
  std::vector<Place> places;
  std::string src = "local a = [\n";
  int64_t line = 2, lineStart = int64_t(src.size());
  for (int i = 0; i < kIds; i++)
  {
    places.push_back({line, int64_t(src.size()) - lineStart});
    src += names[i % 4];
    src += ", ";
    if (i % kPerLine == kPerLine - 1)
    {
      src += "\n";
      line++;
      lineStart = int64_t(src.size());
    }
  }
  src += "]\n";
  TestHost host;
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
  ASSERT_NE(h, nullptr);
  ArenaList<Expr *> &items = h->root->statements()[0]->as<VarDecl>()->initializer()->as<ArrayExpr>()->initializers();
  ASSERT_EQ(items.size(), uint32_t(kIds));
  for (int i = 0; i < kIds; i++)
  {
    Id *id = items[uint32_t(i)]->as<Id>();
    ASSERT_STREQ(id->name(), names[i % 4]) << i;
    ASSERT_EQ(id->lineStart(), places[size_t(i)].line) << i;
    ASSERT_EQ(id->columnStart(), places[size_t(i)].column) << i;
    ASSERT_EQ(id->lineEnd(), id->lineStart()) << i;
    ASSERT_EQ(id->columnEnd(), id->columnStart() + int64_t(strlen(names[i % 4]))) << i;
  }
  // Eight bytes an identifier, not sixteen; the list has a chunk of its own.
  EXPECT_LT(h->arena.chunkCount() * Arena::kChunkSize, size_t(kIds) * 12);
  EXPECT_EQ(Node::widePositionNodes(), 3u) << "the root's, the declaration's and the array's, which span many lines";
  releaseAst(&host, h);
}

// A declared type mask lives outside its declaration, beside the flags of
// the declaration's class: each declaration reads back as declared, one of
// any type keeps nothing outside, and the masks go with their tree.
TEST(Driver, DeclaredTypeMasksLiveOutsideTheirDeclarations)
{
  auto mask = [](std::initializer_list<const char *> types) {
    uint32_t all = 0, one = 0;
    const char *suggestion = nullptr;
    for (const char *t : types)
    {
      EXPECT_TRUE(lookupTypeName(t, &one, &suggestion)) << t;
      all |= one;
    }
    return all;
  };
  struct Decls final : Visitor
  {
    std::string found;
    void visitValueDecl(ValueDecl *d) override
    {
      const bool flag = d->op() == TO_VAR ? d->as<VarDecl>()->isAssignable() : d->as<ParamDecl>()->isVararg();
      found += std::string(d->name()) + (flag ? "+" : "") + ":" + std::to_string(d->typeMask()) + " ";
      visitNode(d);
    }
  } decls;
  TestHost host;
  const std::string src = "function f(a: int, b, c: string|null, ...) {\n  let x: float = 1.0\n  local y = 2\n"
                          "  local z: table = {}\n  return [a, b, c, x, y, z]\n}\n";
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
  ASSERT_NE(h, nullptr) << host.lastError;
  EXPECT_EQ(Node::typedNodes(), 4u);
  h->root->visit(&decls);
  const std::string any = std::to_string(~0u);
  EXPECT_EQ(decls.found, "f:" + any + " a:" + std::to_string(mask({"int"})) + " b:" + any + " c:" +
                           std::to_string(mask({"string", "null"})) + " vargv+:" + any + " x:" +
                           std::to_string(mask({"float"})) + " y+:" + any + " z+:" + std::to_string(mask({"table"})) + " ");
  releaseAst(&host, h);
  EXPECT_EQ(Node::typedNodes(), 0u);

  Arena arena(host.allocator(), "test");
  VarDecl *v = arena.make<VarDecl>(nullptr, Id::make(&arena, "v"), true, true);
  v->setTypeMask(mask({"int"}));
  v->setTypeMask(mask({"float"}));
  EXPECT_EQ(Node::typedNodes(), 1u);
  EXPECT_EQ(v->typeMask(), mask({"float"}));
  v->setTypeMask(~0u);
  EXPECT_EQ(Node::typedNodes(), 0u);
  EXPECT_EQ(v->typeMask(), ~0u);
  EXPECT_TRUE(v->isAssignable() && v->isDestructured());
}

// The flags of a node's class share the node's word with its positions:
// each reads back as set while the positions around it are narrow, wide, or
// moved from one to the other.
TEST(Driver, NodeFlagsKeepApartFromPositions)
{
  struct Case
  {
    const char *what;
    Node *(*make)(Arena *a);
    bool (*holds)(Node *n);
  } cases[] = {
    {"root body block", [](Arena *a) -> Node * { Block *b = a->make<Block>(true); b->setIsBody(); return b; },
      [](Node *n) { Block *b = n->as<Block>(); return b->isRoot() && b->isBody() && !b->isCodeBlock(); }},
    {"code block", [](Arena *a) -> Node * { Block *b = a->make<Block>(); b->setIsCodeBlock(); return b; },
      [](Node *n) { Block *b = n->as<Block>(); return !b->isRoot() && !b->isBody() && b->isCodeBlock(); }},
    {"nullable builtin field", [](Arena *a) -> Node * { return a->make<GetFieldExpr>(nullptr, "f", true, true); },
      [](Node *n) { GetFieldExpr *g = n->as<GetFieldExpr>(); return g->isNullable() && g->isBuiltin(); }},
    {"builtin field", [](Arena *a) -> Node * { return a->make<GetFieldExpr>(nullptr, "f", false, true); },
      [](Node *n) { GetFieldExpr *g = n->as<GetFieldExpr>(); return !g->isNullable() && g->isBuiltin(); }},
    {"nullable call", [](Arena *a) -> Node * { return a->make<CallExpr>(nullptr, true); },
      [](Node *n) { return n->as<CallExpr>()->isNullable(); }},
    {"destructured constant",
      [](Arena *a) -> Node * { return a->make<VarDecl>(nullptr, Id::make(a, "v"), false, true); },
      [](Node *n) { VarDecl *v = n->as<VarDecl>(); return !v->isAssignable() && v->isDestructured(); }},
    {"vararg parameter", [](Arena *a) -> Node * { ParamDecl *p = a->make<ParamDecl>("vargv", nullptr); p->setVararg(); return p; },
      [](Node *n) { return n->as<ParamDecl>()->isVararg(); }},
    {"lambda return", [](Arena *a) -> Node * { ReturnStatement *r = a->make<ReturnStatement>(nullptr); r->setLambdaReturn(); return r; },
      [](Node *n) { return n->as<ReturnStatement>()->isLambdaReturn(); }},
    {"float literal", [](Arena *a) -> Node * { return LiteralExpr::makeFloat(a, 2.5f); },
      [](Node *n) { LiteralExpr *l = n->as<LiteralExpr>(); return l->kind() == LK_FLOAT && l->asFloat() == 2.5f; }},
    {"null literal", [](Arena *a) -> Node * { return LiteralExpr::makeNull(a); },
      [](Node *n) { return n->as<LiteralExpr>()->kind() == LK_NULL; }},
    {"prefix decrement", [](Arena *a) -> Node * { return a->make<IncExpr>(nullptr, -1, false); },
      [](Node *n) { IncExpr *i = n->as<IncExpr>(); return i->diff() == -1 && !i->isPostfix(); }},
    {"postfix increment", [](Arena *a) -> Node * { return a->make<IncExpr>(nullptr, 1, true); },
      [](Node *n) { IncExpr *i = n->as<IncExpr>(); return i->diff() == 1 && i->isPostfix(); }},
  };
  const int64_t spans[][4] = {{0, 0, 0, 0}, {(int64_t(1) << 24) + 9, 5000, (int64_t(1) << 24) + 400, 2047}, {3, 4, 5, 6}};
  TestHost host;
  Arena arena(host.allocator(), "test");
  for (const Case &c : cases)
  {
    Node *n = c.make(&arena);
    for (const int64_t *p : spans)
    {
      n->setStart(p[0], p[1]);
      n->setEnd(p[2], p[3]);
      EXPECT_TRUE(c.holds(n)) << c.what << " at line " << p[0];
      EXPECT_EQ(n->lineStart(), p[0]) << c.what;
      EXPECT_EQ(n->columnStart(), p[1]) << c.what;
      EXPECT_EQ(n->lineEnd(), p[2]) << c.what;
      EXPECT_EQ(n->columnEnd(), p[3]) << c.what;
    }
  }
}

// Positions of an ordinary script stay in the nodes, also past line 65536
// and for the many nodes whose end is set before their start or not at all:
// only the root, spanning more lines than its end line's field counts, keeps
// that outside.
TEST(Driver, OrdinaryPositionsStayInTheNodes)
{
  std::string src;
  for (int i = 0; i < 14000; i++)
    src += "function f" + std::to_string(i) + "(a, b) {\n  local t = {x = a, y = [b]}\n  if (a) t.x += g(a, b)\n"
           "  return t\n}\n";
  TestHost host;
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Node::widePositionNodes(), 1u);
  Statement *last = h->root->statements().back();
  EXPECT_EQ(last->lineStart(), 69996);
  EXPECT_EQ(last->lineEnd(), 70000);
  EXPECT_EQ(h->root->lineEnd(), 70001); // the end of the text, after the last line feed
  releaseAst(&host, h);
  EXPECT_EQ(Node::widePositionNodes(), 0u);
}

// On lines of thousands of characters too, the nodes keep their positions,
// all but those that end far from where they start: here each line's
// declaration and table.
TEST(Driver, PositionsOnLongLinesStayInTheNodes)
{
  const int kLines = 50;
  std::string src;
  for (int i = 0; i < kLines; i++)
  {
    src += "local t" + std::to_string(i) + " = {";
    for (int k = 0; k < 900; k++)
      src += "k" + std::to_string(k) + " = f(" + std::to_string(k) + "), ";
    src += "}\n";
  }
  TestHost host;
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Node::widePositionNodes(), 2u * kLines);
  TableExpr *last = h->root->statements().back()->as<VarDecl>()->initializer()->as<TableExpr>();
  const TableMember &m = last->members().back();
  const size_t lastLine = src.rfind('\n', src.size() - 2) + 1;
  EXPECT_EQ(m.value->lineStart(), kLines);
  EXPECT_EQ(m.value->columnStart(), int64_t(src.rfind("f(899)") - lastLine));
  EXPECT_EQ(m.value->columnEnd() - m.value->columnStart(), 6);
  EXPECT_EQ(last->columnEnd(), int64_t(src.rfind('}') + 1 - lastLine));
  releaseAst(&host, h);
  EXPECT_EQ(Node::widePositionNodes(), 0u);
}

// Positions are 64-bit from the directive to the tree and the reports; a
// caret beyond the line's text stops at its end.
TEST(Driver, PosDirectivePositionsKeepSixtyFourBits)
{
  struct Case
  {
    const char *src;
    int64_t line, column; // of the error, or of the first statement
    const char *error;    // null: parses
  } cases[] = {
    {"#pos:3000000000:4000000000 x\ny", 3000000000, 4000000001, nullptr},
    {"#pos:4611686018427387904:4611686018427387904 x\ny", 4611686018427387904, 4611686018427387905, nullptr},
    {"#pos:5000000000:0 x = @() 1\ny", 5000000000, 1, nullptr},
    {"#pos:8589934592:17179869184 )", 8589934592, 17179869185, "ERROR: expected 'expression'"},
    {"#pos:1:3000000000 )", 1, 3000000001, "ERROR: expected 'expression'"},
    {"#pos:4611686018427387905:0 x", 1, 0, "ERROR: expected line number after #pos:"},
    {"#pos:99999999999999999999:0 x", 1, 0, "ERROR: expected line number after #pos:"},
    {"#pos:1:4611686018427387905 x", 1, 0, "ERROR: expected column number after #pos:<line>:"},
  };
  for (const Case &c : cases)
  {
    TestHost host;
    std::string src = c.src;
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "t", false, true);
    if (!c.error)
    {
      ASSERT_NE(h, nullptr) << c.src;
      EXPECT_EQ(h->root->statements()[0]->lineStart(), c.line) << c.src;
      EXPECT_EQ(h->root->statements()[0]->columnStart(), c.column) << c.src;
      EXPECT_EQ(h->root->statements()[1]->lineStart(), c.line + 1) << c.src;
      std::string tree = dumpAst(h->root);
      EXPECT_EQ(tree.find("(t:5000000000)") != std::string::npos, strchr(c.src, '@') != nullptr) << tree;
      releaseAst(&host, h);
      continue;
    }
    EXPECT_EQ(h, nullptr) << c.src;
    ASSERT_EQ(host.messages.size(), 1u) << c.src;
    EXPECT_EQ(host.messages[0].message.rfind(c.error, 0), 0u) << c.src << ": " << host.messages[0].message;
    EXPECT_EQ(host.messages[0].line, c.line) << c.src;
    EXPECT_EQ(host.messages[0].column, c.column) << c.src;
    EXPECT_LE(host.messages[0].excerpt.size(), 2 * src.size() + 8) << c.src;
  }
}

TEST(Driver, AnonymousFunctionsAreNamedFromFileAndLine)
{
  TestHost host;
  std::string src = "\n\n\n\n\n\n\n\n\n\n\nx = function() {}";
  EXPECT_EQ(parseResult(host, src, "scripts/main.nut"),
    "(BLOCK (EXPR_STMT (ASSIGN (ID x) (FUNCTION (main.nut:12) (PARAMS) (BLOCK)))))");
}

TEST(Driver, NestingLimit)
{
  auto parens = [](int n) { return "x = " + std::string(size_t(n), '(') + "1" + std::string(size_t(n), ')'); };
  EXPECT_EQ(parseResult(parens(34)).rfind("(BLOCK", 0), 0u);
  EXPECT_EQ(parseResult(parens(35)).rfind("ERROR: AST too big. Consider simplifying it", 0), 0u);
  std::string chain = "x = 1";
  for (int i = 0; i < 500; i++)
    chain += "+1";
  EXPECT_EQ(parseResult(chain).rfind("ERROR: AST too big. Consider simplifying it", 0), 0u);
  std::string calls = "x = f", fields = "x = a";
  for (int i = 0; i < 50000; i++)
  {
    calls += "()";
    fields += ".b";
  }
  EXPECT_EQ(parseResult(calls).rfind("ERROR: AST too big. Consider simplifying it", 0), 0u);
  EXPECT_EQ(parseResult(fields).rfind("ERROR: AST too big. Consider simplifying it", 0), 0u);
  EXPECT_EQ(parseResult("x = a.b.c[1](2).d?.e?[3]?(4)").rfind("(BLOCK", 0), 0u);
  std::string blocks = std::string(100000, '{');
  EXPECT_EQ(parseResult(blocks).rfind("ERROR: AST too big. Consider simplifying it", 0), 0u);
  std::string arrays = "x = " + std::string(100000, '[');
  EXPECT_EQ(parseResult(arrays).rfind("ERROR: AST too big. Consider simplifying it", 0), 0u);
}

TEST(Driver, TypeNameLookup)
{
  uint32_t mask = 0;
  const char *suggestion = "stale";
  EXPECT_FALSE(lookupTypeName("Integer", &mask, &suggestion));
  EXPECT_STREQ(suggestion, "int");
  EXPECT_FALSE(lookupTypeName("num", &mask, &suggestion));
  EXPECT_STREQ(suggestion, "number");
  EXPECT_FALSE(lookupTypeName("object", &mask, &suggestion));
  EXPECT_STREQ(suggestion, "instance");
  EXPECT_FALSE(lookupTypeName("zzz", &mask, &suggestion));
  EXPECT_EQ(suggestion, nullptr);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(lookupTypeName("any", &mask, &suggestion));
  EXPECT_EQ(mask, 0xFFFFFFFFu);
}

TEST(Arena, ChunksAndInPlaceGrowth)
{
  TestHost host;
  Arena a(host.allocator(), "tmp");
  void *p = a.allocate(3);
  void *q = a.allocate(1);
  EXPECT_EQ(static_cast<char *>(q) - static_cast<char *>(p), 8);
  EXPECT_EQ(a.chunkCount(), 1u);
  a.allocate(20000); // larger than a chunk: a chunk of its own
  EXPECT_EQ(a.chunkCount(), 2u);
  ArenaVector<int> v(&a);
  for (int i = 0; i < 3000; i++)
    v.push_back(i);
  for (int i = 0; i < 3000; i++)
    ASSERT_EQ(v[uint32_t(i)], i);
  a.release();
  EXPECT_EQ(a.chunkCount(), 0u);
}

TEST(Arena, VectorExtendsInPlaceWhenNewest)
{
  TestHost host;
  Arena a(host.allocator(), "tmp");
  ArenaVector<int64_t> v(&a);
  for (int i = 0; i < 4; i++)
    v.push_back(i);
  const int64_t *before = v.begin();
  v.push_back(4);
  EXPECT_EQ(v.begin(), before);
  a.allocate(8);
  for (int i = 5; i < 9; i++)
    v.push_back(i);
  EXPECT_NE(v.begin(), before);
  EXPECT_EQ(v[8], 8);
  EXPECT_EQ(v[0], 0);
}

// A list with room for one pointer-sized value keeps it in place of the
// pointer to its elements and takes no arena memory; the value moves into
// the arena when the list outgrows it, also after a truncation, and a list
// of larger values takes arena memory from its first one.
TEST(Arena, ListOfOneValueKeepsItInPlace)
{
  struct Wide
  {
    int64_t a, b, c;
  };
  struct Case
  {
    const char *what;
    bool wide;
    uint32_t reserved; // 0: none
    uint32_t pushed;
    size_t chunks; // the arena's after the pushes
  } cases[] = {
    {"one value", false, 0, 1, 0},
    {"one reserved value", false, 1, 1, 0},
    {"outgrown", false, 0, 2, 1},
    {"many", false, 0, 40, 1},
    {"one wide value", true, 0, 1, 1},
    {"many wide values", true, 1, 9, 1},
  };
  TestHost host;
  for (const Case &c : cases)
  {
    Arena a(host.allocator(), "tmp");
    ArenaList<int64_t> narrow;
    ArenaList<Wide> wide;
    if (c.reserved)
      c.wide ? wide.reserve(&a, c.reserved) : narrow.reserve(&a, c.reserved);
    for (uint32_t i = 0; i < c.pushed; i++)
      c.wide ? wide.push_back(&a, {i, i + 1, i + 2}) : narrow.push_back(&a, int64_t(i) * 3);
    EXPECT_EQ(a.chunkCount(), c.chunks) << c.what;
    for (uint32_t i = 0; i < c.pushed; i++)
      if (c.wide)
        EXPECT_EQ(wide[i].c, int64_t(i) + 2) << c.what;
      else
        EXPECT_EQ(narrow[i], int64_t(i) * 3) << c.what;
    if (c.wide)
      continue;
    narrow.truncate(0);
    narrow.push_back(&a, 7);
    narrow.push_back(&a, 8);
    EXPECT_EQ(narrow.size(), 2u) << c.what;
    EXPECT_EQ(narrow[0], 7) << c.what;
    EXPECT_EQ(narrow.end() - narrow.begin(), 2) << c.what;
    EXPECT_EQ(narrow.back(), 8) << c.what;
  }
}
} // namespace

#include "fuzz_one_input.h"

#include <dirent.h>
#include <fstream>
#include <sstream>

namespace
{
// Every input the fuzzer kept is replayed: it must parse or fail cleanly.
TEST(Driver, FuzzCorpusReplays)
{
  std::string dir = (testsFolder().parent_path() / "fuzz/corpus").string();
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int count = 0;
  while (dirent *e = readdir(d))
  {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    SQCompilation::fuzzOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    count++;
  }
  closedir(d);
  EXPECT_GE(count, 5);
}
} // namespace
