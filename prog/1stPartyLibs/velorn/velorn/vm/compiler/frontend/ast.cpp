/*
 * Stores what does not fit into a syntax-tree node, builds identifiers and literals in their
 * smallest form, and leads visitors through a tree. Wide positions and type masks go to two
 * process-wide tables keyed by node address, under one lock, with counters that let the common
 * case skip it. An entry must go before its node's memory does, or a later node at that address
 * would inherit it; forgetNodesIn sees to that for a whole chunk. Node::visit calls the visitor's
 * method for one node, and visitChildren passes the visitor on to the nodes below.
 */
#include "ast.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace SQCompilation
{

namespace
{
// What nodes keep outside themselves, by node: the positions that do not fit
// in their fields, and the type masks of typed declarations. Compilations
// run on any thread, so the tables are locked; only nodes past column 16K or
// line 4M, spanning more than 253 lines or ending more than 500 columns away
// from their start column, or placed that far by a #pos directive, keep
// positions here.
struct OutOfNodeFields
{
  std::mutex lock;
  // Each array is indexed by PosField. A new entry starts with zeros, so only coordinates that the
  // node marks as wide mean anything here.
  std::unordered_map<const Node *, std::array<int64_t, 4>> positions;
  std::unordered_map<const Node *, uint32_t> typeMasks;
};

OutOfNodeFields &out_of_node()
{
  // Never destroyed: trees may die in other static destructors.
  alignas(OutOfNodeFields) static char storage[sizeof(OutOfNodeFields)];
  static OutOfNodeFields *t = new (storage) OutOfNodeFields;
  return *t;
}

// Entries of the tables; while both are 0, giving memory back needs no look-up.
std::atomic<size_t> wide_position_nodes{0};
std::atomic<size_t> typed_nodes{0};
} // namespace

int64_t Node::widePos(PosField f) const
{
  OutOfNodeFields &t = out_of_node();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.positions.find(this);
  return it != t.positions.end() ? it->second[f] : -1;
}

void Node::keepWidePos(PosField f, int64_t v)
{
  OutOfNodeFields &t = out_of_node();
  std::lock_guard<std::mutex> guard(t.lock);
  t.positions[this][f] = v;
  wide_position_nodes.store(t.positions.size(), std::memory_order_relaxed);
}

void Node::setPosSlow(PosField f, int64_t v)
{
  // The end is counted from the start: a new start keeps it.
  int64_t end = isStartField(f) ? pos(endOf(f)) : -1;
  bool wasWide = field(f) == wideMark(f);
  // A field holds the distance from base(f), shifted by bias(f) and by one more because 0 means
  // unset: with base 10 and bias 0, 12 is stored as 3.
  uint64_t raw = v == -1 ? 0 : uint64_t(v) - uint64_t(base(f)) + bias(f) + 1;
  // A value too far below the base wraps to a huge number and goes to the table like one too far
  // above. One that lands on exactly 0, such as 9 with base 10 and bias 0, would read as unset,
  // hence the second test.
  if (raw >= wideMark(f) || (raw == 0 && v != -1))
    setWidePos(f, v);
  else
    storeField(f, raw);
  // If the start moves from column 10 to 12, an end at 15 was kept as a distance of 5 and has to
  // be written again as 3.
  if (isStartField(f))
    setPos(endOf(f), end);
  if (wasWide && field(f) != wideMark(f))
    forgetWidePos();
}

// A compact node has no field for its end: the end is unset, follows from the start and the text
// length, or is kept in the table. It must therefore be read before the start changes.
void Node::setCompactStartSlow(int64_t l, int64_t c)
{
  // A new start moves no end: one at the text's end may stay there or not.
  const int64_t endLine = lineEnd(), endColumn = columnEnd();
  const bool wasWide = hasWidePos();
  for (PosField f : {POS_LINE_START, POS_COLUMN_START})
  {
    const int64_t v = f == POS_LINE_START ? l : c;
    // Here -1 becomes 0, the mark for unset, and any other value is stored one higher.
    const uint64_t raw = uint64_t(v) + 1;
    if (raw < wideMark(f))
      storeField(f, raw);
    else
      setWidePos(f, v);
  }
  // A text of length 3 at column 4 ends at 7. Once the start is at 6 the text would end at 9, so
  // the kept end 7 no longer follows from it and goes to the table.
  setCompactEnd(endLine, endColumn);
  if (wasWide)
    forgetWidePos();
}

void Node::setCompactEndSlow(int64_t l, int64_t c)
{
  const bool wasWide = _flags == kCompactEndWide;
  unsigned end = kCompactEndUnset;
  // An end that the start and the text length already give needs no table entry. Otherwise one
  // mark stands for both coordinates, so line and column go to the table together, even if only
  // one of them differs.
  if (l == lineStart() && c == columnStart() + compactTextLength())
    end = kCompactEndOfText;
  else if (l != -1 || c != -1)
  {
    keepWidePos(POS_LINE_END, l);
    keepWidePos(POS_COLUMN_END, c);
    end = kCompactEndWide;
  }
  // Written before forgetWidePos, which would otherwise still find the node marked as wide and
  // keep the entry.
  _flags = end;
  if (wasWide && end != kCompactEndWide)
    forgetWidePos();
}

// One entry holds all four coordinates, so it is erased only when none of them is marked wide any
// more.
void Node::forgetWidePos()
{
  if (hasWidePos())
    return;
  OutOfNodeFields &t = out_of_node();
  std::lock_guard<std::mutex> guard(t.lock);
  t.positions.erase(this);
  wide_position_nodes.store(t.positions.size(), std::memory_order_relaxed);
}

size_t Node::widePositionNodes() { return wide_position_nodes.load(std::memory_order_relaxed); }
size_t Node::typedNodes() { return typed_nodes.load(std::memory_order_relaxed); }

uint32_t Node::keptTypeMask() const
{
  OutOfNodeFields &t = out_of_node();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.typeMasks.find(this);
  return it != t.typeMasks.end() ? it->second : ~0u;
}

// A mask of all ones is stored as no entry, and keptTypeMask gives all ones back for a missing
// one, so only declarations with some other mask take up the table.
void Node::keepTypeMask(uint32_t mask)
{
  OutOfNodeFields &t = out_of_node();
  std::lock_guard<std::mutex> guard(t.lock);
  if (mask == ~0u)
    t.typeMasks.erase(this);
  else
    t.typeMasks[this] = mask;
  typed_nodes.store(t.typeMasks.size(), std::memory_order_relaxed);
}

// Addresses are only compared, never followed, and end is exclusive. Once past the first test
// every entry is looked at, those of other live trees included, since the maps are not ordered by
// address.
void Node::forgetNodesIn(const void *begin, const void *end)
{
  // Relaxed loads are enough: the counters are stored under the lock after each change, so a
  // thread that added entries sees its own store or a later one, which still counts them.
  if (!wide_position_nodes.load(std::memory_order_relaxed) && !typed_nodes.load(std::memory_order_relaxed))
    return;
  OutOfNodeFields &t = out_of_node();
  std::lock_guard<std::mutex> guard(t.lock);
  auto forget = [begin, end](auto &byNode) {
    for (auto it = byNode.begin(); it != byNode.end();)
      if (static_cast<const void *>(it->first) >= begin && static_cast<const void *>(it->first) < end)
        it = byNode.erase(it);
      else
        ++it;
  };
  forget(t.positions);
  forget(t.typeMasks);
  wide_position_nodes.store(t.positions.size(), std::memory_order_relaxed);
  typed_nodes.store(t.typeMasks.size(), std::memory_order_relaxed);
}

// Indexed by TreeOp, so the order must follow the enum. The assertion below catches a missing or
// an extra name, but not two that are swapped.
static const char *const kTreeOpNames[] = {"BLOCK", "IF", "WHILE", "DOWHILE", "FOR", "FOREACH", "SWITCH", "RETURN",
  "YIELD", "THROW", "TRY", "BREAK", "CONTINUE", "EXPR_STMT", "EMPTY", "DIRECTIVE", "IMPORT", "STATEMENT_MARK", "ID",
  "COMMA", "NULLC", "ASSIGN", "OROR", "ANDAND", "OR", "XOR", "AND", "NE", "EQ", "3WAYCMP", "GE", "GT", "LE", "LT", "IN",
  "INSTANCEOF", "USHR", "SHR", "SHL", "MUL", "DIV", "MOD", "ADD", "SUB", "NEWSLOT", "PLUSEQ", "MINUSEQ", "MULEQ",
  "DIVEQ", "MODEQ", "NOT", "BNOT", "NEG", "TYPEOF", "INLINE_CONST", "SPREAD", "RESUME", "AWAIT", "CLONE", "PAREN",
  "CODE_BLOCK_EXPR", "DELETE", "LITERAL", "ROOT_TABLE_ACCESS", "INC", "ARRAY", "TABLE", "CLASS", "FUNCTION",
  "GETFIELD", "SETFIELD", "GETSLOT", "SETSLOT", "CALL", "TERNARY", "EXPRESSION_MARK", "VAR", "PARAM", "CONST",
  "DECL_GROUP", "DESTRUCTURE", "ENUM"};
static_assert(sizeof(kTreeOpNames) / sizeof(kTreeOpNames[0]) == TO_ENUM + 1);

const char *treeopName(TreeOp op) { return op >= 0 && op <= TO_ENUM ? kTreeOpNames[op] : "?"; }

// Gives null for an op without a case, which the caller has to expect. Subtraction and negation
// share "-".
const char *treeopToStr(TreeOp op)
{
  switch (op)
  {
    case TO_NULLC: return "??";
    case TO_ASSIGN: return "=";
    case TO_OROR: return "||";
    case TO_ANDAND: return "&&";
    case TO_OR: return "|";
    case TO_XOR: return "^";
    case TO_AND: return "&";
    case TO_NE: return "!=";
    case TO_EQ: return "==";
    case TO_3WAYCMP: return "<=>";
    case TO_GE: return ">=";
    case TO_GT: return ">";
    case TO_LE: return "<=";
    case TO_LT: return "<";
    case TO_USHR: return ">>>";
    case TO_SHR: return ">>";
    case TO_SHL: return "<<";
    case TO_MUL: return "*";
    case TO_DIV: return "/";
    case TO_MOD: return "%";
    case TO_ADD: return "+";
    case TO_SUB: return "-";
    case TO_NEWSLOT: return "<-";
    case TO_PLUSEQ: return "+=";
    case TO_MINUSEQ: return "-=";
    case TO_MULEQ: return "*=";
    case TO_DIVEQ: return "/=";
    case TO_MODEQ: return "%=";
    case TO_NOT: return "!";
    case TO_BNOT: return "~";
    case TO_NEG: return "-";
    default: return nullptr;
  }
}

namespace
{
// Room for a node of two words where one was allocated last: the word with
// the one after it, or two fresh ones at the end of a chunk.
void *withSecondWord(Arena *a, void *word)
{
  // The extension works only while word is the arena's newest allocation; when it fails, the first
  // word stays unused in the arena.
  return a->tryExtend(word, sizeof(uint64_t), 2 * sizeof(uint64_t)) ? word : a->allocate(2 * sizeof(uint64_t));
}
} // namespace

Id *Id::make(Arena *a, const char *name) { return new (a->allocate(sizeof(Named))) Named(name); }

// A compact name stores how many words lie between the node and its text, so the text must be in
// reach and stay where it is. When wordsTo gives 0 the distance cannot be kept, and the node takes
// a second word for a plain pointer.
Id *Id::make(Arena *a, const CountedText *name)
{
  static_assert(sizeof(Named) == 2 * sizeof(uint64_t));
  void *p = a->allocate(sizeof(Id));
  if (const int64_t words = wordsTo(p, name, kPayloadBits))
  {
    Id *id = new (p) Id;
    id->makeCompact(uint32_t(words) & ((1u << kPayloadBits) - 1));
    return id;
  }
  return new (withSecondWord(a, p)) Named(name->text());
}

namespace
{
// 0 has one digit; 905 shrinks to 90 and then to 9, which makes three.
int64_t decimalDigits(uint32_t v)
{
  int64_t n = 1;
  for (; v >= 10; v /= 10)
    n++;
  return n;
}
} // namespace

LiteralExpr *LiteralExpr::makeWord(Arena *a, uint32_t payload)
{
  static_assert(sizeof(Valued) == 2 * sizeof(uint64_t));
  LiteralExpr *l = new (a->allocate(sizeof(LiteralExpr))) LiteralExpr;
  l->makeCompact(payload);
  return l;
}

LiteralExpr::Valued *LiteralExpr::makeValued(void *at, LiteralKind kind)
{
  Valued *l = new (at) Valued;
  l->setFlagBits(kind);
  // Clears the value before a caller writes a narrower member such as the bool.
  l->v.i = 0;
  return l;
}

// The one-word form has no place for a text length; wordTextLength works it out again from the
// payload. It may therefore be used only where the source text has just that length, 4 for null.
LiteralExpr *LiteralExpr::makeNull(Arena *a, int64_t textLength)
{
  if (textLength == 4)
    return makeWord(a, kWordNull);
  return makeValued(a->allocate(sizeof(Valued)), LK_NULL);
}

LiteralExpr *LiteralExpr::makeBool(Arena *a, bool b, int64_t textLength)
{
  if (textLength == (b ? 4 : 5))
    return makeWord(a, b ? kWordTrue : kWordFalse);
  Valued *l = makeValued(a->allocate(sizeof(Valued)), LK_BOOL);
  l->v.b = b;
  return l;
}

LiteralExpr *LiteralExpr::makeInteger(Arena *a, int64_t i, int64_t textLength)
{
  // 255 written as such has 3 characters and can go into the word, while 0xFF has 4 and takes the
  // two-word form, as negative and large values do. The range is tested first, so the cast to 32
  // bits loses nothing.
  if (i >= 0 && i <= int64_t(kValueMask) && textLength == decimalDigits(uint32_t(i)))
    return makeWord(a, kWordInteger << kValueBits | uint32_t(i));
  Valued *l = makeValued(a->allocate(sizeof(Valued)), LK_INT);
  l->v.i = i;
  return l;
}

LiteralExpr *LiteralExpr::makeFloat(Arena *a, float f)
{
  Valued *l = makeValued(a->allocate(sizeof(Valued)), LK_FLOAT);
  l->v.f = f;
  return l;
}

LiteralExpr *LiteralExpr::makeString(Arena *a, const CountedText *s, int64_t textLength)
{
  void *p = a->allocate(sizeof(LiteralExpr));
  // The distance counts from the node's own address, so one word is allocated before it is known
  // whether that will do. A source text of 5 characters for a string of 3, as with quotes around
  // it, rules the short form out.
  const int64_t words = textLength == int64_t(s->length) ? wordsTo(p, s, kValueBits) : 0;
  if (words)
  {
    LiteralExpr *l = new (p) LiteralExpr;
    l->makeCompact(kWordName << kValueBits | (uint32_t(words) & kValueMask));
    return l;
  }
  Valued *l = makeValued(withSecondWord(a, p), LK_STRING);
  l->v.s = s;
  return l;
}

// Must agree with the makers above: each uses the word form only when this result equals the
// length it was given.
int64_t LiteralExpr::wordTextLength() const
{
  const uint32_t value = payload() & kValueMask;
  switch (payload() >> kValueBits)
  {
    case kWordInteger: return decimalDigits(value);
    case kWordName: return int64_t(text()->length);
    default: return payload() == kWordFalse ? 5 : 4;
  }
}

// An array with room for one pointer keeps it in place, so the list takes no arena memory of its
// own. The block's span is that of the statement.
Block *Block::around(Arena *a, Statement *s)
{
  Block *b = a->make<Block>();
  b->statements().reserve(a, 1);
  b->addStatement(a, s);
  b->setSpan(s, s);
  return b;
}

// The body's end becomes the function's, so the body must have its end set before it is passed in.
void FunctionExpr::setBody(Block *b)
{
  _body = b;
  b->setIsBody();
  setEnd(b->lineEnd(), b->columnEnd());
}

// Takes the first member with the literal string key "constructor" and a function as its value. A
// spread member has no key, hence the null test; a computed key is not recognized.
FunctionExpr *TableExpr::findConstructor()
{
  for (TableMember &m : _members)
    if (m.value->op() == TO_FUNCTION && m.key && m.key->op() == TO_LITERAL)
    {
      LiteralExpr *k = static_cast<LiteralExpr *>(m.key);
      if (k->kind() == LK_STRING && strcmp(k->asString(), "constructor") == 0)
        return static_cast<FunctionExpr *>(m.value);
    }
  return nullptr;
}

// Picks the visitor method by the op alone, so each cast relies on the op matching the node's
// class. Children are not visited from here; a visitor that wants them calls visitChildren.
void Node::visit(Visitor *v)
{
  switch (op())
  {
    case TO_BLOCK: v->visitBlock(static_cast<Block *>(this)); return;
    case TO_IF: v->visitIfStatement(static_cast<IfStatement *>(this)); return;
    case TO_WHILE: v->visitWhileStatement(static_cast<WhileStatement *>(this)); return;
    case TO_DOWHILE: v->visitDoWhileStatement(static_cast<DoWhileStatement *>(this)); return;
    case TO_FOR: v->visitForStatement(static_cast<ForStatement *>(this)); return;
    case TO_FOREACH: v->visitForeachStatement(static_cast<ForeachStatement *>(this)); return;
    case TO_SWITCH: v->visitSwitchStatement(static_cast<SwitchStatement *>(this)); return;
    case TO_RETURN: v->visitReturnStatement(static_cast<ReturnStatement *>(this)); return;
    case TO_YIELD: v->visitYieldStatement(static_cast<YieldStatement *>(this)); return;
    case TO_THROW: v->visitThrowStatement(static_cast<ThrowStatement *>(this)); return;
    case TO_TRY: v->visitTryStatement(static_cast<TryStatement *>(this)); return;
    case TO_BREAK: v->visitBreakStatement(static_cast<BreakStatement *>(this)); return;
    case TO_CONTINUE: v->visitContinueStatement(static_cast<ContinueStatement *>(this)); return;
    case TO_EXPR_STMT: v->visitExprStatement(static_cast<ExprStatement *>(this)); return;
    case TO_EMPTY: v->visitEmptyStatement(static_cast<EmptyStatement *>(this)); return;
    case TO_DIRECTIVE: v->visitDirectiveStatement(static_cast<DirectiveStatement *>(this)); return;
    case TO_IMPORT: v->visitImportStatement(static_cast<ImportStatement *>(this)); return;
    case TO_ID: v->visitId(static_cast<Id *>(this)); return;
    case TO_COMMA: v->visitCommaExpr(static_cast<CommaExpr *>(this)); return;
    case TO_CODE_BLOCK_EXPR: v->visitCodeBlockExpr(static_cast<CodeBlockExpr *>(this)); return;
    case TO_LITERAL: v->visitLiteralExpr(static_cast<LiteralExpr *>(this)); return;
    case TO_ROOT_TABLE_ACCESS: v->visitRootTableAccessExpr(static_cast<RootTableAccessExpr *>(this)); return;
    case TO_INC: v->visitIncExpr(static_cast<IncExpr *>(this)); return;
    case TO_ARRAY: v->visitArrayExpr(static_cast<ArrayExpr *>(this)); return;
    case TO_TABLE: v->visitTableExpr(static_cast<TableExpr *>(this)); return;
    case TO_CLASS: v->visitClassExpr(static_cast<ClassExpr *>(this)); return;
    case TO_FUNCTION: v->visitFunctionExpr(static_cast<FunctionExpr *>(this)); return;
    case TO_GETFIELD: v->visitGetFieldExpr(static_cast<GetFieldExpr *>(this)); return;
    case TO_SETFIELD: v->visitSetFieldExpr(static_cast<SetFieldExpr *>(this)); return;
    case TO_GETSLOT: v->visitGetSlotExpr(static_cast<GetSlotExpr *>(this)); return;
    case TO_SETSLOT: v->visitSetSlotExpr(static_cast<SetSlotExpr *>(this)); return;
    case TO_CALL: v->visitCallExpr(static_cast<CallExpr *>(this)); return;
    case TO_TERNARY: v->visitTerExpr(static_cast<TerExpr *>(this)); return;
    case TO_VAR: v->visitVarDecl(static_cast<VarDecl *>(this)); return;
    case TO_PARAM: v->visitParamDecl(static_cast<ParamDecl *>(this)); return;
    case TO_CONST: v->visitConstDecl(static_cast<ConstDecl *>(this)); return;
    case TO_DECL_GROUP: v->visitDeclGroup(static_cast<DeclGroup *>(this)); return;
    case TO_DESTRUCTURE: v->visitDestructuringDecl(static_cast<DestructuringDecl *>(this)); return;
    case TO_ENUM: v->visitEnumDecl(static_cast<EnumDecl *>(this)); return;
    case TO_STATEMENT_MARK:
    case TO_EXPRESSION_MARK: return;
    default:
      // Ranges are tested, so the order of TreeOp matters: an operator placed outside its range
      // would be passed over in silence. TO_DELETE stands apart from the other unary ops and needs
      // its own test.
      if (op() >= TO_NULLC && op() <= TO_MODEQ)
        v->visitBinExpr(static_cast<BinExpr *>(this));
      else if ((op() >= TO_NOT && op() <= TO_PAREN) || op() == TO_DELETE)
        v->visitUnExpr(static_cast<UnExpr *>(this));
      return;
  }
}

static void visitOpt(Node *n, Visitor *v)
{
  if (n)
    n->visit(v);
}

// Visits the direct children and leaves it to the visitor to go deeper. The order is not always
// that of execution, which a visitor that tracks flow has to allow for.
void Node::visitChildren(Visitor *v)
{
  switch (op())
  {
    case TO_BLOCK:
      for (Statement *s : static_cast<Block *>(this)->statements())
        s->visit(v);
      return;
    case TO_IF: {
      IfStatement *s = static_cast<IfStatement *>(this);
      s->condition()->visit(v);
      s->thenBranch()->visit(v);
      visitOpt(s->elseBranch(), v);
      return;
    }
    case TO_WHILE: {
      WhileStatement *s = static_cast<WhileStatement *>(this);
      s->condition()->visit(v);
      s->body()->visit(v);
      return;
    }
    case TO_DOWHILE: {
      DoWhileStatement *s = static_cast<DoWhileStatement *>(this);
      s->body()->visit(v);
      s->condition()->visit(v);
      return;
    }
    case TO_FOR: {
      ForStatement *s = static_cast<ForStatement *>(this);
      visitOpt(s->initializer(), v);
      visitOpt(s->condition(), v);
      // The modifier comes before the body although it runs after it.
      visitOpt(s->modifier(), v);
      s->body()->visit(v);
      return;
    }
    case TO_FOREACH: {
      ForeachStatement *s = static_cast<ForeachStatement *>(this);
      // The index is optional, and both variables come before the container they are filled from.
      visitOpt(s->idx(), v);
      s->val()->visit(v);
      s->container()->visit(v);
      s->body()->visit(v);
      return;
    }
    case TO_SWITCH: {
      SwitchStatement *s = static_cast<SwitchStatement *>(this);
      s->expression()->visit(v);
      for (SwitchCase &c : s->cases())
      {
        c.val->visit(v);
        c.stmt->visit(v);
      }
      visitOpt(s->defaultCase().stmt, v);
      return;
    }
    case TO_TRY: {
      TryStatement *s = static_cast<TryStatement *>(this);
      s->tryStatement()->visit(v);
      for (CatchClause &c : s->catches())
      {
        // A clause may have no type. The names go to visitId directly, which is what visit would
        // do for them.
        if (c.exceptionType)
          v->visitId(c.exceptionType);
        v->visitId(c.exceptionId);
        c.catchStatement->visit(v);
      }
      return;
    }
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW: visitOpt(static_cast<TerminateStatement *>(this)->argument(), v); return;
    case TO_EXPR_STMT: static_cast<ExprStatement *>(this)->expression()->visit(v); return;
    case TO_CODE_BLOCK_EXPR: static_cast<CodeBlockExpr *>(this)->block()->visit(v); return;
    case TO_INC: static_cast<IncExpr *>(this)->argument()->visit(v); return;
    case TO_GETFIELD: static_cast<GetFieldExpr *>(this)->receiver()->visit(v); return;
    case TO_SETFIELD: {
      SetFieldExpr *e = static_cast<SetFieldExpr *>(this);
      e->receiver()->visit(v);
      e->value()->visit(v);
      return;
    }
    case TO_GETSLOT: {
      GetSlotExpr *e = static_cast<GetSlotExpr *>(this);
      e->receiver()->visit(v);
      e->key()->visit(v);
      return;
    }
    case TO_SETSLOT: {
      SetSlotExpr *e = static_cast<SetSlotExpr *>(this);
      e->receiver()->visit(v);
      e->key()->visit(v);
      e->value()->visit(v);
      return;
    }
    case TO_TERNARY: {
      TerExpr *e = static_cast<TerExpr *>(this);
      e->condition()->visit(v);
      e->trueExpr()->visit(v);
      e->falseExpr()->visit(v);
      return;
    }
    case TO_CALL: {
      CallExpr *e = static_cast<CallExpr *>(this);
      e->callee()->visit(v);
      for (Expr *a : e->arguments())
        a->visit(v);
      return;
    }
    case TO_COMMA:
      for (Expr *a : static_cast<CommaExpr *>(this)->expressions())
        a->visit(v);
      return;
    case TO_ARRAY:
      for (Expr *a : static_cast<ArrayExpr *>(this)->initializers())
        a->visit(v);
      return;
    case TO_CLASS: {
      ClassExpr *e = static_cast<ClassExpr *>(this);
      visitOpt(e->classKey(), v);
      visitOpt(e->classBase(), v);
    }
      // A class goes on into the table case for its members, which relies on ClassExpr being a
      // TableExpr as well.
      [[fallthrough]];
    case TO_TABLE:
      for (TableMember &m : static_cast<TableExpr *>(this)->members())
      {
        visitOpt(m.key, v);
        m.value->visit(v);
      }
      return;
    case TO_FUNCTION: {
      FunctionExpr *f = static_cast<FunctionExpr *>(this);
      // All parameters come first and then the patterns of the destructured ones, so a visitor has
      // met every parameter before it enters a pattern or the body.
      for (ParamDecl *p : f->parameters())
        p->visit(v);
      for (ParamDecl *p : f->parameters())
        if (p->destructuring)
          p->destructuring->visit(v);
      f->body()->visit(v);
      return;
    }
    case TO_VAR:
    case TO_PARAM: visitOpt(static_cast<ValueDecl *>(this)->expression(), v); return;
    case TO_CONST: static_cast<ConstDecl *>(this)->value()->visit(v); return;
    case TO_DECL_GROUP:
      for (VarDecl *d : static_cast<DeclGroup *>(this)->declarations())
        d->visit(v);
      return;
    case TO_DESTRUCTURE: {
      DestructuringDecl *d = static_cast<DestructuringDecl *>(this);
      for (VarDecl *m : d->declarations())
        m->visit(v);
      visitOpt(d->initExpression(), v);
      return;
    }
    // Names, literals, break and continue have no children and end here with nothing visited. So
    // does an enum declaration, whose constants a visitor has to read for itself.
    default:
      if (BinExpr::matches(op()))
      {
        BinExpr *e = static_cast<BinExpr *>(this);
        e->lhs()->visit(v);
        e->rhs()->visit(v);
      }
      else if (UnExpr::matches(op()))
        static_cast<UnExpr *>(this)->argument()->visit(v);
      return;
  }
}

} // namespace SQCompilation
