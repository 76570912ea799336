// The syntax tree: plain data in the tree's arena. Nodes have no virtual
// functions; each begins with its kind and every walk switches on it. Nodes
// own nothing; the arena owns nodes, lists and texts alike.
#pragma once

#include "arena.h"
#include "sqmoduleimport.h"

#include <stdint.h>
#include <string.h>

namespace SQCompilation
{

enum TreeOp : int32_t
{
  TO_BLOCK = 0, TO_IF, TO_WHILE, TO_DOWHILE, TO_FOR, TO_FOREACH, TO_SWITCH, TO_RETURN, TO_YIELD, TO_THROW, TO_TRY,
  TO_BREAK, TO_CONTINUE, TO_EXPR_STMT, TO_EMPTY, TO_DIRECTIVE, TO_IMPORT,
  TO_STATEMENT_MARK = 17,
  TO_ID = 18, TO_COMMA,
  TO_NULLC, TO_ASSIGN, TO_OROR, TO_ANDAND, TO_OR, TO_XOR, TO_AND, TO_NE, TO_EQ, TO_3WAYCMP, TO_GE, TO_GT, TO_LE, TO_LT,
  TO_IN, TO_INSTANCEOF, TO_USHR, TO_SHR, TO_SHL, TO_MUL, TO_DIV, TO_MOD, TO_ADD, TO_SUB, TO_NEWSLOT,
  TO_PLUSEQ, TO_MINUSEQ, TO_MULEQ, TO_DIVEQ, TO_MODEQ,
  TO_NOT, TO_BNOT, TO_NEG, TO_TYPEOF, TO_INLINE_CONST, TO_SPREAD, TO_RESUME, TO_AWAIT, TO_CLONE, TO_PAREN,
  TO_CODE_BLOCK_EXPR, TO_DELETE,
  TO_LITERAL, TO_ROOT_TABLE_ACCESS, TO_INC, TO_ARRAY, TO_TABLE, TO_CLASS, TO_FUNCTION, TO_GETFIELD, TO_SETFIELD,
  TO_GETSLOT, TO_SETSLOT, TO_CALL, TO_TERNARY,
  TO_EXPRESSION_MARK = 75,
  TO_VAR = 76, TO_PARAM, TO_CONST, TO_DECL_GROUP, TO_DESTRUCTURE, TO_ENUM,
};
static_assert(TO_TERNARY == 74 && TO_DELETE == 61 && TO_MODEQ == 49);

// Operator text for messages; null for kinds that have none.
const char *treeopToStr(TreeOp op);
// Name of the kind without the TO_ prefix (tree dumps).
const char *treeopName(TreeOp op);

enum LiteralKind : int32_t
{
  LK_STRING = 0,
  LK_INT,
  LK_FLOAT,
  LK_BOOL,
  LK_NULL,
};
static_assert(LK_NULL < 8, "a literal keeps its kind in its node's flags");

class Visitor;
class Transformer;

// A node's kind, a few flags of its class and its four positions share one
// 64-bit word, so that a node with pointers in it wastes no room before them:
// a tree holds hundreds of thousands of nodes, and each word counts. The
// start line takes 22 bits and the start column 14; the end is kept as its
// distance from the start, which a node seldom puts far: the end line in 8
// bits, the end column in 10 (either way from the start column, so that a
// node on a long line fits as well). Every position field holds its value
// plus one above its base, and 0 is the unset -1 (the end is left unset
// until the node's end is known).
// A position that does not fit (a long line, a long node, a #pos directive)
// is kept in a table outside the node, and its field says so with all ones.
// An identifier or a literal can take the word alone (see Id and
// LiteralExpr): its end is then that of its text, and the end's bits hold
// what it is.
class Node
{
public:
  explicit Node(TreeOp op) : _op(uint8_t(op)), _flags(0), _lineStart(0), _columnStart(0), _lineEnd(0), _columnEnd(0)
  {}

  TreeOp op() const { return TreeOp(_op); }
  int64_t lineStart() const { return pos(POS_LINE_START); }
  int64_t columnStart() const { return pos(POS_COLUMN_START); }
  int64_t lineEnd() const { return isCompact() ? compactEnd(POS_LINE_END) : pos(POS_LINE_END); }
  int64_t columnEnd() const { return isCompact() ? compactEnd(POS_COLUMN_END) : pos(POS_COLUMN_END); }
  // Inlined by force, as the reads and writes of a field below: every node
  // made sets its positions, and the calls cost more than the work.
  __attribute__((always_inline)) void setStart(int64_t l, int64_t c)
  {
    if (isCompact())
      return setCompactStart(l, c);
    setPos(POS_LINE_START, l);
    setPos(POS_COLUMN_START, c);
  }
  __attribute__((always_inline)) void setEnd(int64_t l, int64_t c)
  {
    if (isCompact())
      return setCompactEnd(l, c);
    setPos(POS_LINE_END, l);
    setPos(POS_COLUMN_END, c);
  }
  void setStartFrom(const Node *n) { setStart(n->lineStart(), n->columnStart()); }
  void setEndFrom(const Node *n) { setEnd(n->lineEnd(), n->columnEnd()); }
  void setSpan(const Node *from, const Node *to) { setStartFrom(from); setEndFrom(to); }

  bool isStatement() const { return _op <= TO_IMPORT; }
  bool isExpression() const { return _op >= TO_ID && _op <= TO_TERNARY; }
  bool isDeclaration() const { return _op >= TO_VAR && _op <= TO_ENUM; }
  bool isAccessExpr() const { return _op >= TO_GETFIELD && _op <= TO_SETSLOT; }
  bool isFieldAccessExpr() const { return _op == TO_GETFIELD || _op == TO_SETFIELD; }

  void visit(Visitor *v);
  void visitChildren(Visitor *v);
  // Returns the replacement of this node; each parent stores it back.
  Node *transform(Transformer *t);
  void transformChildren(Transformer *t);

  // Checked casts: the kind must match the class.
  template <typename T>
  T *as()
  {
    KVL_ASSERTF(T::matches(op()), "cast of node kind %d", int(_op));
    return static_cast<T *>(this);
  }

  // Forgets what the nodes in [begin, end) keep outside themselves, memory
  // whose nodes are gone (an arena's chunk it gives back).
  static void forgetNodesIn(const void *begin, const void *end);
  // How many nodes keep a position, or a type mask, outside themselves now.
  static size_t widePositionNodes();
  static size_t typedNodes();

protected:
  // The flags of the node's own class (a literal's kind, a block's roles):
  // they live in the node's word rather than in a padded field of their own.
  static constexpr unsigned kFlagBits = 3;
  bool flag(unsigned bit) const { return (_flags >> bit) & 1u; }
  void setFlag(unsigned bit, bool on)
  {
    _flags = on ? (_flags | (1u << bit)) : (_flags & ~(1u << bit));
  }
  unsigned flagBits() const { return unsigned(_flags); }
  void setFlagBits(unsigned v) { _flags = v; }
  // A declaration's type mask outside the node; all ones (any type) is kept as none.
  uint32_t keptTypeMask() const;
  void keepTypeMask(uint32_t mask);

private:
  enum PosField : uint8_t
  {
    POS_LINE_START,
    POS_COLUMN_START,
    POS_LINE_END,
    POS_COLUMN_END,
    POS_FIELDS
  };
  static constexpr unsigned kPosBits[POS_FIELDS] = {22, 14, 8, 10};
  // A field's value when the position is kept in the table.
  static constexpr uint64_t wideMark(PosField f) { return (uint64_t(1) << kPosBits[f]) - 1; }

  uint64_t field(PosField f) const
  {
    switch (f)
    {
      case POS_LINE_START: return _lineStart;
      case POS_COLUMN_START: return _columnStart;
      case POS_LINE_END: return _lineEnd;
      default: return _columnEnd;
    }
  }
  void storeField(PosField f, uint64_t raw)
  {
    switch (f)
    {
      case POS_LINE_START: _lineStart = raw; break;
      case POS_COLUMN_START: _columnStart = raw; break;
      case POS_LINE_END: _lineEnd = raw; break;
      default: _columnEnd = raw; break;
    }
  }
  // What a field is counted from: the end from the start. The end column
  // may lie before the start column; its field is offset by half its range.
  static bool isStartField(PosField f) { return f == POS_LINE_START || f == POS_COLUMN_START; }
  static PosField endOf(PosField f) { return PosField(f + 2); }
  int64_t base(PosField f) const { return isStartField(f) ? 0 : startPos(PosField(f - 2)); }
  static constexpr uint64_t bias(PosField f) { return f == POS_COLUMN_END ? wideMark(f) / 2 : 0; }
  // A start field's value, counted from 0 (apart from pos so that both inline).
  __attribute__((always_inline)) int64_t startPos(PosField f) const
  {
    uint64_t raw = field(f);
    if (raw == 0)
      return -1;
    return raw != wideMark(f) ? int64_t(raw - 1) : widePos(f);
  }
  __attribute__((always_inline)) int64_t pos(PosField f) const
  {
    if (isStartField(f))
      return startPos(f);
    uint64_t raw = field(f);
    if (raw == 0)
      return -1;
    return raw != wideMark(f) ? base(f) + int64_t(raw - 1 - bias(f)) : widePos(f);
  }
  // The common case inline: the value fits, the field was not kept in the
  // table, and a start moves no end already set.
  __attribute__((always_inline)) void setPos(PosField f, int64_t v)
  {
    uint64_t raw = uint64_t(v) - uint64_t(base(f)) + bias(f) + 1;
    if (raw - 1 < wideMark(f) - 1 && field(f) != wideMark(f) && (!isStartField(f) || field(endOf(f)) == 0))
      storeField(f, raw);
    else
      setPosSlow(f, v);
  }
  void setPosSlow(PosField f, int64_t v);
  bool hasWidePos() const
  {
    const unsigned fields = isCompact() ? POS_LINE_END : POS_FIELDS;
    for (unsigned f = 0; f < fields; f++)
      if (field(PosField(f)) == wideMark(PosField(f)))
        return true;
    return isCompact() && _flags == kCompactEndWide;
  }
  int64_t widePos(PosField f) const;
  // Keeps a value in the table; setWidePos also marks its field.
  void keepWidePos(PosField f, int64_t v);
  void setWidePos(PosField f, int64_t v)
  {
    keepWidePos(f, v);
    storeField(f, wideMark(f));
  }
  // Drops the node's entry of the table once no field is kept there: a node
  // whose end is set before its start, or moved, can pass through a
  // position that does not fit.
  void forgetWidePos();

  // Identifiers and literals of a few kinds can take the word alone (see Id
  // and LiteralExpr). Their flags say so and how the node ends: not set yet,
  // where its text ends, or as the table keeps it; the end's bits hold what
  // the node is (its payload).
  enum : unsigned
  {
    kCompactEndUnset = 5,
    kCompactEndOfText,
    kCompactEndWide,
  };
  static constexpr unsigned kPayloadBits = 18;
  static_assert(kPayloadBits == kPosBits[POS_LINE_END] + kPosBits[POS_COLUMN_END], "the end's bits");
  bool isCompact() const { return (_op == TO_ID || _op == TO_LITERAL) && _flags >= kCompactEndUnset; }
  uint32_t payload() const { return uint32_t(_lineEnd) << kPosBits[POS_COLUMN_END] | uint32_t(_columnEnd); }
  void makeCompact(uint32_t payload)
  {
    _flags = kCompactEndUnset;
    _lineEnd = payload >> kPosBits[POS_COLUMN_END];
    _columnEnd = payload & ((1u << kPosBits[POS_COLUMN_END]) - 1);
  }
  // A count of words either way, in the low bits of a payload: the way from
  // the node to its text.
  static int64_t wordsIn(uint32_t payload, unsigned bits)
  {
    return int32_t(payload << (32 - bits)) >> (32 - bits);
  }
  // The counted text a number of words away from the node.
  const CountedText *textAt(int64_t words) const
  {
    return reinterpret_cast<const CountedText *>(reinterpret_cast<const uint64_t *>(this) + words);
  }
  // The distance from a node at p to a text in words, or 0 when it lies
  // beyond the reach of a payload's bits.
  static int64_t wordsTo(const void *p, const CountedText *text, unsigned bits)
  {
    const intptr_t bytes = reinterpret_cast<intptr_t>(text) - reinterpret_cast<intptr_t>(p);
    const int64_t reach = int64_t(1) << (bits - 1);
    if (!p || bytes % int64_t(sizeof(uint64_t)) != 0)
      return 0;
    const int64_t words = bytes / int64_t(sizeof(uint64_t));
    return words >= -reach && words < reach ? words : 0;
  }
  inline int64_t compactTextLength() const;
  int64_t compactEnd(PosField f) const
  {
    if (_flags == kCompactEndWide)
      return widePos(f);
    if (_flags != kCompactEndOfText)
      return -1;
    return f == POS_LINE_END ? lineStart() : columnStart() + compactTextLength();
  }
  // The common cases inline: a start that fits, set before the end, and an
  // end at the text's end.
  void setCompactStart(int64_t l, int64_t c)
  {
    const uint64_t line = uint64_t(l) + 1, column = uint64_t(c) + 1;
    if (_flags == kCompactEndUnset && line - 1 < wideMark(POS_LINE_START) - 1 &&
        column - 1 < wideMark(POS_COLUMN_START) - 1 && _lineStart != wideMark(POS_LINE_START) &&
        _columnStart != wideMark(POS_COLUMN_START))
    {
      _lineStart = line;
      _columnStart = column;
    }
    else
      setCompactStartSlow(l, c);
  }
  void setCompactEnd(int64_t l, int64_t c)
  {
    if (_flags != kCompactEndWide && l == lineStart() && c == columnStart() + compactTextLength())
      _flags = kCompactEndOfText;
    else
      setCompactEndSlow(l, c);
  }
  void setCompactStartSlow(int64_t l, int64_t c);
  void setCompactEndSlow(int64_t l, int64_t c);

  friend class Id;
  friend class LiteralExpr;

  uint64_t _op : 7;
  uint64_t _flags : kFlagBits;
  uint64_t _lineStart : 22;
  uint64_t _columnStart : 14;
  uint64_t _lineEnd : 8;
  uint64_t _columnEnd : 10;
};
static_assert(TO_ENUM < 128, "a node keeps its kind in seven bits");
static_assert(sizeof(Node) == 8, "a node's own fields fill one word");

class Statement : public Node
{
public:
  using Node::Node;
  static bool matches(TreeOp op) { return op <= TO_IMPORT || (op >= TO_VAR && op <= TO_ENUM); }
};

class Expr : public Node
{
public:
  using Node::Node;
  static bool matches(TreeOp op) { return op >= TO_ID && op <= TO_TERNARY; }
};

class Decl : public Statement
{
public:
  using Statement::Statement;
  static bool matches(TreeOp op) { return op >= TO_VAR && op <= TO_ENUM; }
};

// ---- expressions

// An identifier. One whose name is a counted text of the arena within a
// megabyte of it (the parser keeps a copy of each name near the nodes it is
// making) takes a single word: a script's names are a fifth of its nodes.
// Any other keeps a pointer to its name after the word.
class Id : public Expr
{
public:
  Id(const Id &) = delete;
  Id &operator=(const Id &) = delete;
  static bool matches(TreeOp op) { return op == TO_ID; }

  // An identifier of any name, which the tree does not own.
  static Id *make(Arena *a, const char *name);
  // An identifier of a name in the arena, in one word when it lies near.
  static Id *make(Arena *a, const CountedText *name);

  inline const char *name() const;

private:
  friend class Node;
  struct Named;
  Id() : Expr(TO_ID) {}
  const CountedText *compactName() const { return textAt(wordsIn(payload(), kPayloadBits)); }
};

struct Id::Named final : Id
{
  explicit Named(const char *n) : _name(n) {}
  const char *_name;
};
static_assert(sizeof(Id) == sizeof(Node), "a compact identifier is its node's word");

inline const char *Id::name() const
{
  return isCompact() ? compactName()->text() : static_cast<const Named *>(this)->_name;
}

class CommaExpr : public Expr
{
public:
  CommaExpr() : Expr(TO_COMMA) {}
  static bool matches(TreeOp op) { return op == TO_COMMA; }
  ArenaList<Expr *> &expressions() { return _expressions; }

private:
  ArenaList<Expr *> _expressions;
};

class BinExpr : public Expr
{
public:
  BinExpr(TreeOp op, Expr *l, Expr *r) : Expr(op), _lhs(l), _rhs(r) {}
  static bool matches(TreeOp op) { return op >= TO_NULLC && op <= TO_MODEQ; }
  Expr *lhs() const { return _lhs; }
  Expr *rhs() const { return _rhs; }
  Expr *&lhsRef() { return _lhs; }
  Expr *&rhsRef() { return _rhs; }

private:
  Expr *_lhs, *_rhs;
};

class UnExpr : public Expr
{
public:
  UnExpr(TreeOp op, Expr *arg) : Expr(op), _arg(arg) {}
  static bool matches(TreeOp op) { return (op >= TO_NOT && op <= TO_PAREN) || op == TO_DELETE; }
  Expr *argument() const { return _arg; }
  Expr *&argumentRef() { return _arg; }

private:
  Expr *_arg;
};

class Block;

class CodeBlockExpr : public Expr
{
public:
  explicit CodeBlockExpr(Block *b);
  static bool matches(TreeOp op) { return op == TO_CODE_BLOCK_EXPR; }
  Block *block() const { return _block; }

private:
  Block *_block;
};

// A literal. Null, true, false, an integer from 0 to 65535 written as its
// decimal digits, and a name (a table's key) near it in the arena take a
// single word when the node spans its text on one line: their end is the
// text's. Any other keeps its value after the word.
class LiteralExpr : public Expr
{
public:
  LiteralExpr(const LiteralExpr &) = delete;
  LiteralExpr &operator=(const LiteralExpr &) = delete;
  static bool matches(TreeOp op) { return op == TO_LITERAL; }

  // textLength: the length of the text the node is going to span, on one
  // line, or -1 when it spans another.
  static LiteralExpr *makeNull(Arena *a, int64_t textLength = -1);
  static LiteralExpr *makeBool(Arena *a, bool b, int64_t textLength = -1);
  static LiteralExpr *makeInteger(Arena *a, int64_t i, int64_t textLength = -1);
  static LiteralExpr *makeFloat(Arena *a, float f);
  // A string's bytes may hold zeros: its length is kept in front of them.
  static LiteralExpr *makeString(Arena *a, const CountedText *s, int64_t textLength = -1);
  // Whether a literal made next in the arena would lie near a text. An
  // identifier reaches farther.
  static bool isNear(const Arena *a, const CountedText *text) { return wordsTo(a->cursor(), text, kValueBits) != 0; }

  LiteralKind kind() const
  {
    if (!isCompact())
      return LiteralKind(flagBits());
    switch (payload() >> kValueBits)
    {
      case kWordInteger: return LK_INT;
      case kWordName: return LK_STRING;
      default: return payload() == kWordNull ? LK_NULL : LK_BOOL;
    }
  }
  const char *asString() const { return text()->text(); }
  size_t stringLength() const { return text()->length; }
  // Both strings, byte for byte.
  bool sameString(const LiteralExpr *o) const
  {
    return stringLength() == o->stringLength() && memcmp(asString(), o->asString(), stringLength()) == 0;
  }
  inline int64_t asInteger() const;
  inline float asFloat() const;
  inline bool asBool() const;

private:
  friend class Node;
  struct Valued;
  // A word's payload: what it is in its top bits, and its value.
  static constexpr unsigned kValueBits = kPayloadBits - 2;
  static constexpr uint32_t kValueMask = (1u << kValueBits) - 1;
  enum : uint32_t
  {
    kWordInteger,
    kWordKeyword,
    kWordName,
    kWordNull = kWordKeyword << kValueBits,
    kWordFalse,
    kWordTrue,
  };
  LiteralExpr() : Expr(TO_LITERAL) {}
  static LiteralExpr *makeWord(Arena *a, uint32_t payload);
  // A literal of two words at `at`, of the kind, its value zero until set.
  static Valued *makeValued(void *at, LiteralKind kind);
  inline const Valued *valued() const;
  inline const CountedText *text() const;
  int64_t wordTextLength() const;
};

struct LiteralExpr::Valued final : LiteralExpr
{
  union
  {
    const CountedText *s;
    int64_t i;
    float f;
    bool b;
  } v;
};
static_assert(sizeof(LiteralExpr) == sizeof(Node), "a compact literal is its node's word");

inline const LiteralExpr::Valued *LiteralExpr::valued() const { return static_cast<const Valued *>(this); }

inline const CountedText *LiteralExpr::text() const
{
  KVL_ASSERTF(kind() == LK_STRING, "kind() == LK_STRING");
  return isCompact() ? textAt(wordsIn(payload(), kValueBits)) : valued()->v.s;
}

inline int64_t LiteralExpr::asInteger() const
{
  KVL_ASSERTF(kind() == LK_INT, "kind() == LK_INT");
  return isCompact() ? int64_t(payload() & kValueMask) : valued()->v.i;
}

inline float LiteralExpr::asFloat() const
{
  KVL_ASSERTF(kind() == LK_FLOAT, "kind() == LK_FLOAT");
  return valued()->v.f;
}

inline bool LiteralExpr::asBool() const
{
  KVL_ASSERTF(kind() == LK_BOOL, "kind() == LK_BOOL");
  return isCompact() ? payload() == kWordTrue : valued()->v.b;
}

inline int64_t Node::compactTextLength() const
{
  if (_op == TO_ID)
    return int64_t(static_cast<const Id *>(this)->compactName()->length);
  return static_cast<const LiteralExpr *>(this)->wordTextLength();
}

class RootTableAccessExpr : public Expr
{
public:
  RootTableAccessExpr() : Expr(TO_ROOT_TABLE_ACCESS) {}
  static bool matches(TreeOp op) { return op == TO_ROOT_TABLE_ACCESS; }
};

class IncExpr : public Expr
{
public:
  // diff is 1 (++) or -1 (--).
  IncExpr(Expr *arg, int diff, bool postfix) : Expr(TO_INC), _arg(arg)
  {
    KVL_ASSERTF(diff == 1 || diff == -1, "increment by %d", diff);
    setFlag(kPostfix, postfix);
    setFlag(kDecrement, diff < 0);
  }
  static bool matches(TreeOp op) { return op == TO_INC; }
  Expr *argument() const { return _arg; }
  Expr *&argumentRef() { return _arg; }
  int diff() const { return flag(kDecrement) ? -1 : 1; }
  bool isPostfix() const { return flag(kPostfix); }

private:
  enum : unsigned
  {
    kPostfix,
    kDecrement,
  };
  Expr *_arg;
};

class ArrayExpr : public Expr
{
public:
  ArrayExpr() : Expr(TO_ARRAY) {}
  static bool matches(TreeOp op) { return op == TO_ARRAY; }
  ArenaList<Expr *> &initializers() { return _inits; }

private:
  ArenaList<Expr *> _inits;
};

enum TableMemberFlags : uint32_t
{
  TMF_STATIC = 1,
  TMF_COMPUTED_KEY = 2,
  TMF_JSON_KEY = 4,
};

struct TableMember
{
  Expr *key; // null for a spread
  Expr *value;
  uint32_t memberFlags;
};

class FunctionExpr;

class TableExpr : public Expr
{
public:
  TableExpr() : TableExpr(TO_TABLE) {}
  static bool matches(TreeOp op) { return op == TO_TABLE || op == TO_CLASS; }
  ArenaList<TableMember> &members() { return _members; }
  FunctionExpr *findConstructor();
  const char *docstring = nullptr;

protected:
  explicit TableExpr(TreeOp op) : Expr(op) {}

private:
  ArenaList<TableMember> _members;
};

class ClassExpr : public TableExpr
{
public:
  ClassExpr(Expr *key, Expr *base) : TableExpr(TO_CLASS), _key(key), _base(base) {}
  static bool matches(TreeOp op) { return op == TO_CLASS; }
  Expr *classKey() const { return _key; }
  Expr *classBase() const { return _base; }
  Expr *&classKeyRef() { return _key; }
  Expr *&classBaseRef() { return _base; }

private:
  Expr *_key, *_base;
};

class ParamDecl;

class FunctionExpr : public Expr
{
public:
  FunctionExpr(Id *nameId, const char *name) : Expr(TO_FUNCTION), _nameId(nameId), _name(name) {}
  static bool matches(TreeOp op) { return op == TO_FUNCTION; }

  Id *nameId() const { return _nameId; }
  const char *name() const { return _name; }
  void setName(const char *n) { _name = n; }
  ArenaList<ParamDecl *> &parameters() { return _params; }
  Block *body() const { return _body; }
  Block *&bodyRef() { return _body; }
  void setBody(Block *b);

  bool isVararg = false;
  bool isLambda = false;
  bool isPure = false;
  bool isNodiscard = false;
  bool isAsync = false;
  uint32_t returnTypeMask = ~0u;
  int32_t hoistingLevel = 0;
  const char *docstring = nullptr;
  const char *sourceName = nullptr;

private:
  Id *_nameId;
  const char *_name;
  ArenaList<ParamDecl *> _params;
  Block *_body = nullptr;
};

class AccessExpr : public Expr
{
public:
  AccessExpr(TreeOp op, Expr *receiver, bool nullable) : Expr(op), _receiver(receiver) { setFlag(kNullable, nullable); }
  static bool matches(TreeOp op) { return op >= TO_GETFIELD && op <= TO_SETSLOT; }
  Expr *receiver() const { return _receiver; }
  Expr *&receiverRef() { return _receiver; }
  bool isNullable() const { return flag(kNullable); }

protected:
  enum : unsigned
  {
    kNullable,
    kBuiltin, // GetFieldExpr's
  };

private:
  Expr *_receiver;
};

class GetFieldExpr : public AccessExpr
{
public:
  GetFieldExpr(Expr *receiver, const char *field, bool nullable, bool builtin) :
    AccessExpr(TO_GETFIELD, receiver, nullable), _fieldName(field)
  {
    setFlag(kBuiltin, builtin);
  }
  static bool matches(TreeOp op) { return op == TO_GETFIELD; }
  const char *fieldName() const { return _fieldName; }
  bool isBuiltin() const { return flag(kBuiltin); }

private:
  const char *_fieldName;
};

class SetFieldExpr : public AccessExpr
{
public:
  SetFieldExpr(Expr *receiver, const char *field, Expr *value, bool nullable) :
    AccessExpr(TO_SETFIELD, receiver, nullable), _fieldName(field), _value(value)
  {}
  static bool matches(TreeOp op) { return op == TO_SETFIELD; }
  const char *fieldName() const { return _fieldName; }
  Expr *value() const { return _value; }
  Expr *&valueRef() { return _value; }

private:
  const char *_fieldName;
  Expr *_value;
};

class GetSlotExpr : public AccessExpr
{
public:
  GetSlotExpr(Expr *receiver, Expr *key, bool nullable) : AccessExpr(TO_GETSLOT, receiver, nullable), _key(key) {}
  static bool matches(TreeOp op) { return op == TO_GETSLOT; }
  Expr *key() const { return _key; }
  Expr *&keyRef() { return _key; }

private:
  Expr *_key;
};

class SetSlotExpr : public AccessExpr
{
public:
  SetSlotExpr(Expr *receiver, Expr *key, Expr *value, bool nullable) :
    AccessExpr(TO_SETSLOT, receiver, nullable), _key(key), _value(value)
  {}
  static bool matches(TreeOp op) { return op == TO_SETSLOT; }
  Expr *key() const { return _key; }
  Expr *value() const { return _value; }
  Expr *&keyRef() { return _key; }
  Expr *&valueRef() { return _value; }

private:
  Expr *_key, *_value;
};

class CallExpr : public Expr
{
public:
  CallExpr(Expr *callee, bool nullable) : Expr(TO_CALL), _callee(callee) { setFlag(0, nullable); }
  static bool matches(TreeOp op) { return op == TO_CALL; }
  Expr *callee() const { return _callee; }
  Expr *&calleeRef() { return _callee; }
  ArenaList<Expr *> &arguments() { return _args; }
  bool isNullable() const { return flag(0); }

private:
  Expr *_callee;
  ArenaList<Expr *> _args;
};

class TerExpr : public Expr
{
public:
  TerExpr(Expr *c, Expr *t, Expr *f) : Expr(TO_TERNARY), _c(c), _t(t), _f(f) {}
  static bool matches(TreeOp op) { return op == TO_TERNARY; }
  Expr *condition() const { return _c; }
  Expr *trueExpr() const { return _t; }
  Expr *falseExpr() const { return _f; }
  Expr *&conditionRef() { return _c; }
  Expr *&trueExprRef() { return _t; }
  Expr *&falseExprRef() { return _f; }

private:
  Expr *_c, *_t, *_f;
};

// ---- statements

class Block : public Statement
{
public:
  explicit Block(bool isRoot = false) : Statement(TO_BLOCK) { setFlag(kRoot, isRoot); }
  static bool matches(TreeOp op) { return op == TO_BLOCK; }
  // A block of the one statement s, spanning exactly s.
  static Block *around(Arena *a, Statement *s);
  ArenaList<Statement *> &statements() { return _statements; }
  void addStatement(Arena *a, Statement *s) { _statements.push_back(a, s); }
  bool isRoot() const { return flag(kRoot); }
  bool isBody() const { return flag(kBody); }
  bool isCodeBlock() const { return flag(kCodeBlock); }
  void setIsBody() { setFlag(kBody, true); }
  void setIsCodeBlock() { setFlag(kCodeBlock, true); }

private:
  enum : unsigned
  {
    kRoot,
    kBody,
    kCodeBlock,
  };
  static_assert(kCodeBlock < kFlagBits);
  ArenaList<Statement *> _statements;
};

class IfStatement : public Statement
{
public:
  IfStatement(Expr *c, Statement *t, Statement *e) : Statement(TO_IF), _cond(c), _then(t), _else(e) {}
  static bool matches(TreeOp op) { return op == TO_IF; }
  Expr *condition() const { return _cond; }
  Statement *thenBranch() const { return _then; }
  Statement *elseBranch() const { return _else; }
  Expr *&conditionRef() { return _cond; }
  Statement *&thenBranchRef() { return _then; }
  Statement *&elseBranchRef() { return _else; }

private:
  Expr *_cond;
  Statement *_then, *_else;
};

class LoopStatement : public Statement
{
public:
  LoopStatement(TreeOp op, Statement *body) : Statement(op), _body(body) {}
  static bool matches(TreeOp op) { return op >= TO_WHILE && op <= TO_FOREACH; }
  Statement *body() const { return _body; }
  Statement *&bodyRef() { return _body; }

private:
  Statement *_body;
};

class WhileStatement : public LoopStatement
{
public:
  WhileStatement(Expr *c, Statement *body) : LoopStatement(TO_WHILE, body), _cond(c) {}
  static bool matches(TreeOp op) { return op == TO_WHILE; }
  Expr *condition() const { return _cond; }
  Expr *&conditionRef() { return _cond; }

private:
  Expr *_cond;
};

class DoWhileStatement : public LoopStatement
{
public:
  DoWhileStatement(Statement *body, Expr *c) : LoopStatement(TO_DOWHILE, body), _cond(c) {}
  static bool matches(TreeOp op) { return op == TO_DOWHILE; }
  Expr *condition() const { return _cond; }
  Expr *&conditionRef() { return _cond; }

private:
  Expr *_cond;
};

class ForStatement : public LoopStatement
{
public:
  ForStatement(Node *init, Expr *cond, Expr *mod, Statement *body) :
    LoopStatement(TO_FOR, body), _init(init), _cond(cond), _mod(mod)
  {}
  static bool matches(TreeOp op) { return op == TO_FOR; }
  Node *initializer() const { return _init; }
  Expr *condition() const { return _cond; }
  Expr *modifier() const { return _mod; }
  Node *&initializerRef() { return _init; }
  Expr *&conditionRef() { return _cond; }
  Expr *&modifierRef() { return _mod; }

private:
  Node *_init;
  Expr *_cond, *_mod;
};

class VarDecl;

class ForeachStatement : public LoopStatement
{
public:
  ForeachStatement(VarDecl *idx, VarDecl *val, Expr *container, Statement *body) :
    LoopStatement(TO_FOREACH, body), _idx(idx), _val(val), _container(container)
  {}
  static bool matches(TreeOp op) { return op == TO_FOREACH; }
  VarDecl *idx() const { return _idx; }
  VarDecl *val() const { return _val; }
  Expr *container() const { return _container; }
  VarDecl *&idxRef() { return _idx; }
  VarDecl *&valRef() { return _val; }
  Expr *&containerRef() { return _container; }

private:
  VarDecl *_idx, *_val;
  Expr *_container;
};

struct SwitchCase
{
  Expr *val;
  Statement *stmt;
};

class SwitchStatement : public Statement
{
public:
  explicit SwitchStatement(Expr *e) : Statement(TO_SWITCH), _expr(e) {}
  static bool matches(TreeOp op) { return op == TO_SWITCH; }
  Expr *expression() const { return _expr; }
  Expr *&expressionRef() { return _expr; }
  ArenaList<SwitchCase> &cases() { return _cases; }
  void addCase(Arena *a, Expr *v, Statement *s) { _cases.push_back(a, {v, s}); }
  void addDefault(Statement *s) { _defaultCase.stmt = s; }
  SwitchCase &defaultCase() { return _defaultCase; }

private:
  Expr *_expr;
  ArenaList<SwitchCase> _cases;
  SwitchCase _defaultCase = {nullptr, nullptr};
};

class TerminateStatement : public Statement
{
public:
  TerminateStatement(TreeOp op, Expr *arg) : Statement(op), _arg(arg) {}
  static bool matches(TreeOp op) { return op >= TO_RETURN && op <= TO_THROW; }
  Expr *argument() const { return _arg; }
  Expr *&argumentRef() { return _arg; }

private:
  Expr *_arg;
};

class ReturnStatement : public TerminateStatement
{
public:
  explicit ReturnStatement(Expr *arg) : TerminateStatement(TO_RETURN, arg) {}
  static bool matches(TreeOp op) { return op == TO_RETURN; }
  bool isLambdaReturn() const { return flag(0); }
  void setLambdaReturn() { setFlag(0, true); }
};

class YieldStatement : public TerminateStatement
{
public:
  explicit YieldStatement(Expr *arg) : TerminateStatement(TO_YIELD, arg) {}
  static bool matches(TreeOp op) { return op == TO_YIELD; }
};

class ThrowStatement : public TerminateStatement
{
public:
  explicit ThrowStatement(Expr *arg) : TerminateStatement(TO_THROW, arg) {}
  static bool matches(TreeOp op) { return op == TO_THROW; }
};

struct CatchClause
{
  Id *exceptionType; // null: catches everything
  Id *exceptionId;
  Statement *catchStatement;
};

class TryStatement : public Statement
{
public:
  explicit TryStatement(Statement *t) : Statement(TO_TRY), _try(t) {}
  static bool matches(TreeOp op) { return op == TO_TRY; }
  Statement *tryStatement() const { return _try; }
  Statement *&tryStatementRef() { return _try; }
  ArenaList<CatchClause> &catches() { return _catches; }

private:
  Statement *_try;
  ArenaList<CatchClause> _catches;
};

class JumpStatement : public Statement
{
public:
  using Statement::Statement;
  static bool matches(TreeOp op) { return op == TO_BREAK || op == TO_CONTINUE; }
};

class BreakStatement : public JumpStatement
{
public:
  BreakStatement() : JumpStatement(TO_BREAK) {}
  static bool matches(TreeOp op) { return op == TO_BREAK; }
};

class ContinueStatement : public JumpStatement
{
public:
  ContinueStatement() : JumpStatement(TO_CONTINUE) {}
  static bool matches(TreeOp op) { return op == TO_CONTINUE; }
};

class ExprStatement : public Statement
{
public:
  explicit ExprStatement(Expr *e) : Statement(TO_EXPR_STMT), _expr(e) {}
  static bool matches(TreeOp op) { return op == TO_EXPR_STMT; }
  Expr *expression() const { return _expr; }
  Expr *&expressionRef() { return _expr; }

private:
  Expr *_expr;
};

class EmptyStatement : public Statement
{
public:
  EmptyStatement() : Statement(TO_EMPTY) {}
  static bool matches(TreeOp op) { return op == TO_EMPTY; }
};

class DirectiveStatement : public Statement
{
public:
  DirectiveStatement() : Statement(TO_DIRECTIVE) {}
  static bool matches(TreeOp op) { return op == TO_DIRECTIVE; }
  const char *directiveName = nullptr;
  uint32_t setFlags = 0, clearFlags = 0;
  bool isDefault = false;
};


using ImportSlot = SqModuleImportSlot;

class ImportStatement : public Statement
{
public:
  ImportStatement(Arena *a, const char *moduleName, const char *alias) :
    Statement(TO_IMPORT), moduleName(moduleName), moduleAlias(alias), slots(a)
  {}
  static bool matches(TreeOp op) { return op == TO_IMPORT; }

  const char *moduleName;
  const char *moduleAlias;
  int64_t column = -1, aliasColumn = -1;
  ArenaVector<ImportSlot> slots;
};

// ---- declarations

// A variable's name is that of its name's node; a parameter, which has no
// such node, keeps its own.
class ValueDecl : public Decl
{
public:
  ValueDecl(TreeOp op, Expr *expr) : Decl(op), _expr(expr) {}
  static bool matches(TreeOp op) { return op == TO_VAR || op == TO_PARAM; }
  inline const char *name() const;
  Expr *expression() const { return _expr; }
  Expr *&expressionRef() { return _expr; }
  // The types the value may take: all ones (any) unless declared. Few
  // declarations carry one, so a declared mask is kept outside the node.
  uint32_t typeMask() const { return flag(kTyped) ? keptTypeMask() : ~0u; }
  void setTypeMask(uint32_t mask)
  {
    if (mask != ~0u || flag(kTyped))
      keepTypeMask(mask);
    setFlag(kTyped, mask != ~0u);
  }

protected:
  static constexpr unsigned kTyped = kFlagBits - 1; // the flag below those of each class

private:
  Expr *_expr;
};

class VarDecl : public ValueDecl
{
public:
  VarDecl(Expr *init, Id *nameId, bool assignable, bool destructured) : ValueDecl(TO_VAR, init), _nameId(nameId)
  {
    setFlag(kAssignable, assignable);
    setFlag(kDestructured, destructured);
  }
  static bool matches(TreeOp op) { return op == TO_VAR; }
  Expr *initializer() const { return expression(); }
  Id *nameId() const { return _nameId; }
  bool isAssignable() const { return flag(kAssignable); }
  bool isDestructured() const { return flag(kDestructured); }

private:
  enum : unsigned
  {
    kAssignable,
    kDestructured,
  };
  static_assert(kDestructured < kTyped);
  Id *_nameId;
};

class DestructuringDecl;

class ParamDecl : public ValueDecl
{
public:
  ParamDecl(const char *name, Expr *defaultValue) : ValueDecl(TO_PARAM, defaultValue), _name(name) {}
  static bool matches(TreeOp op) { return op == TO_PARAM; }
  Expr *defaultValue() const { return expression(); }
  bool hasDefaultValue() const { return expression() != nullptr; }
  bool isVararg() const { return flag(0); }
  void setVararg() { setFlag(0, true); }
  const char *ownName() const { return _name; }

private:
  const char *_name;

public:
  DestructuringDecl *destructuring = nullptr;
};

inline const char *ValueDecl::name() const
{
  return op() == TO_VAR ? static_cast<const VarDecl *>(this)->nameId()->name()
                        : static_cast<const ParamDecl *>(this)->ownName();
}

class ConstDecl : public Decl
{
public:
  ConstDecl(const char *name, Expr *value, bool global) : Decl(TO_CONST), _name(name), _value(value), _isGlobal(global) {}
  static bool matches(TreeOp op) { return op == TO_CONST; }
  const char *name() const { return _name; }
  Expr *value() const { return _value; }
  Expr *&valueRef() { return _value; }
  bool isGlobal() const { return _isGlobal; }

private:
  const char *_name;
  Expr *_value;
  bool _isGlobal;
};

struct EnumConst
{
  const char *id;
  LiteralExpr *val;
};

class EnumDecl : public Decl
{
public:
  EnumDecl(const char *name, bool global) : Decl(TO_ENUM), _name(name), _isGlobal(global) {}
  static bool matches(TreeOp op) { return op == TO_ENUM; }
  ArenaList<EnumConst> &constants() { return _consts; }
  void addConst(Arena *a, const char *id, LiteralExpr *v) { _consts.push_back(a, {id, v}); }
  const char *name() const { return _name; }
  bool isGlobal() const { return _isGlobal; }

private:
  ArenaList<EnumConst> _consts;
  const char *_name;
  bool _isGlobal;
};

class DeclGroup : public Decl
{
public:
  DeclGroup() : DeclGroup(TO_DECL_GROUP) {}
  static bool matches(TreeOp op) { return op == TO_DECL_GROUP || op == TO_DESTRUCTURE; }
  ArenaList<VarDecl *> &declarations() { return _decls; }
  void addDeclaration(Arena *a, VarDecl *d) { _decls.push_back(a, d); }

protected:
  explicit DeclGroup(TreeOp op) : Decl(op) {}

private:
  ArenaList<VarDecl *> _decls;
};

enum DestructuringType : int32_t
{
  DT_TABLE,
  DT_ARRAY,
};

class DestructuringDecl : public DeclGroup
{
public:
  explicit DestructuringDecl(DestructuringType t) : DeclGroup(TO_DESTRUCTURE), _type(t) {}
  static bool matches(TreeOp op) { return op == TO_DESTRUCTURE; }
  DestructuringType type() const { return _type; }
  Expr *initExpression() const { return _init; }
  Expr *&initExpressionRef() { return _init; }
  void setExpression(Expr *e) { _init = e; }

private:
  DestructuringType _type;
  Expr *_init = nullptr;
};

inline CodeBlockExpr::CodeBlockExpr(Block *b) : Expr(TO_CODE_BLOCK_EXPR), _block(b)
{
  KVL_ASSERTF(b->op() == TO_BLOCK, "_block->op() == TO_BLOCK");
}

// The base of every tree walk. Each slot's default forwards to the slot of
// the parent class; visitNode walks the children.
class Visitor
{
public:
  virtual ~Visitor() = default;

  virtual void visitNode(Node *n) { n->visitChildren(this); }

  virtual void visitExpr(Expr *e) { visitNode(e); }
  virtual void visitUnExpr(UnExpr *e) { visitExpr(e); }
  virtual void visitCodeBlockExpr(CodeBlockExpr *e) { visitExpr(e); }
  virtual void visitBinExpr(BinExpr *e) { visitExpr(e); }
  virtual void visitTerExpr(TerExpr *e) { visitExpr(e); }
  virtual void visitCallExpr(CallExpr *e) { visitExpr(e); }
  virtual void visitId(Id *e) { visitExpr(e); }
  virtual void visitAccessExpr(AccessExpr *e) { visitExpr(e); }
  virtual void visitGetFieldExpr(GetFieldExpr *e) { visitAccessExpr(e); }
  virtual void visitSetFieldExpr(SetFieldExpr *e) { visitAccessExpr(e); }
  virtual void visitGetSlotExpr(GetSlotExpr *e) { visitAccessExpr(e); }
  virtual void visitSetSlotExpr(SetSlotExpr *e) { visitAccessExpr(e); }
  virtual void visitRootTableAccessExpr(RootTableAccessExpr *e) { visitExpr(e); }
  virtual void visitLiteralExpr(LiteralExpr *e) { visitExpr(e); }
  virtual void visitIncExpr(IncExpr *e) { visitExpr(e); }
  virtual void visitArrayExpr(ArrayExpr *e) { visitExpr(e); }
  virtual void visitTableExpr(TableExpr *e) { visitExpr(e); }
  virtual void visitClassExpr(ClassExpr *e) { visitTableExpr(e); }
  virtual void visitFunctionExpr(FunctionExpr *e) { visitExpr(e); }
  virtual void visitCommaExpr(CommaExpr *e) { visitExpr(e); }

  virtual void visitStatement(Statement *s) { visitNode(s); }
  virtual void visitBlock(Block *s) { visitStatement(s); }
  virtual void visitIfStatement(IfStatement *s) { visitStatement(s); }
  virtual void visitLoopStatement(LoopStatement *s) { visitStatement(s); }
  virtual void visitWhileStatement(WhileStatement *s) { visitLoopStatement(s); }
  virtual void visitDoWhileStatement(DoWhileStatement *s) { visitLoopStatement(s); }
  virtual void visitForStatement(ForStatement *s) { visitLoopStatement(s); }
  virtual void visitForeachStatement(ForeachStatement *s) { visitLoopStatement(s); }
  virtual void visitSwitchStatement(SwitchStatement *s) { visitStatement(s); }
  virtual void visitTryStatement(TryStatement *s) { visitStatement(s); }
  virtual void visitTerminateStatement(TerminateStatement *s) { visitStatement(s); }
  virtual void visitReturnStatement(ReturnStatement *s) { visitTerminateStatement(s); }
  virtual void visitYieldStatement(YieldStatement *s) { visitTerminateStatement(s); }
  virtual void visitThrowStatement(ThrowStatement *s) { visitTerminateStatement(s); }
  virtual void visitJumpStatement(JumpStatement *s) { visitStatement(s); }
  virtual void visitBreakStatement(BreakStatement *s) { visitJumpStatement(s); }
  virtual void visitContinueStatement(ContinueStatement *s) { visitJumpStatement(s); }
  virtual void visitExprStatement(ExprStatement *s) { visitStatement(s); }
  virtual void visitEmptyStatement(EmptyStatement *s) { visitStatement(s); }

  virtual void visitDecl(Decl *d) { visitStatement(d); }
  virtual void visitValueDecl(ValueDecl *d) { visitDecl(d); }
  virtual void visitVarDecl(VarDecl *d) { visitValueDecl(d); }
  virtual void visitParamDecl(ParamDecl *d) { visitValueDecl(d); }
  virtual void visitConstDecl(ConstDecl *d) { visitDecl(d); }
  virtual void visitEnumDecl(EnumDecl *d) { visitDecl(d); }
  virtual void visitDeclGroup(DeclGroup *d) { visitDecl(d); }
  virtual void visitDestructuringDecl(DestructuringDecl *d) { visitDecl(d); }

  virtual void visitDirectiveStatement(DirectiveStatement *s) { visitStatement(s); }
  virtual void visitImportStatement(ImportStatement *s) { visitStatement(s); }
};

// The base of every tree rewrite. Each slot's default forwards to the slot
// of the parent class; transformNode rewrites the children in place and
// returns the node itself. There is no slot for access expressions,
// directives or imports.
class Transformer
{
public:
  virtual ~Transformer() = default;

  virtual Node *transformNode(Node *n)
  {
    n->transformChildren(this);
    return n;
  }
  virtual Node *transformExpr(Expr *e) { return transformNode(e); }
  virtual Node *transformUnExpr(UnExpr *e) { return transformExpr(e); }
  virtual Node *transformCodeBlockExpr(CodeBlockExpr *e) { return transformExpr(e); }
  virtual Node *transformBinExpr(BinExpr *e) { return transformExpr(e); }
  virtual Node *transformTerExpr(TerExpr *e) { return transformExpr(e); }
  virtual Node *transformCallExpr(CallExpr *e) { return transformExpr(e); }
  virtual Node *transformId(Id *e) { return transformExpr(e); }
  virtual Node *transformGetFieldExpr(GetFieldExpr *e) { return transformExpr(e); }
  virtual Node *transformSetFieldExpr(SetFieldExpr *e) { return transformExpr(e); }
  virtual Node *transformGetSlotExpr(GetSlotExpr *e) { return transformExpr(e); }
  virtual Node *transformSetSlotExpr(SetSlotExpr *e) { return transformExpr(e); }
  virtual Node *transformRootTableAccessExpr(RootTableAccessExpr *e) { return transformExpr(e); }
  virtual Node *transformLiteralExpr(LiteralExpr *e) { return transformExpr(e); }
  virtual Node *transformIncExpr(IncExpr *e) { return transformExpr(e); }
  virtual Node *transformArrayExpr(ArrayExpr *e) { return transformExpr(e); }
  virtual Node *transformTableExpr(TableExpr *e) { return transformExpr(e); }
  virtual Node *transformClassExpr(ClassExpr *e) { return transformTableExpr(e); }
  virtual Node *transformFunctionExpr(FunctionExpr *e) { return transformExpr(e); }
  virtual Node *transformCommaExpr(CommaExpr *e) { return transformExpr(e); }
  virtual Node *transformStatement(Statement *s) { return transformNode(s); }
  virtual Node *transformBlock(Block *s) { return transformStatement(s); }
  virtual Node *transformIfStatement(IfStatement *s) { return transformStatement(s); }
  virtual Node *transformLoopStatement(LoopStatement *s) { return transformStatement(s); }
  virtual Node *transformWhileStatement(WhileStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformDoWhileStatement(DoWhileStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformForStatement(ForStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformForeachStatement(ForeachStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformSwitchStatement(SwitchStatement *s) { return transformStatement(s); }
  virtual Node *transformTryStatement(TryStatement *s) { return transformStatement(s); }
  virtual Node *transformTerminateStatement(TerminateStatement *s) { return transformStatement(s); }
  virtual Node *transformReturnStatement(ReturnStatement *s) { return transformTerminateStatement(s); }
  virtual Node *transformYieldStatement(YieldStatement *s) { return transformTerminateStatement(s); }
  virtual Node *transformThrowStatement(ThrowStatement *s) { return transformTerminateStatement(s); }
  virtual Node *transformJumpStatement(JumpStatement *s) { return transformStatement(s); }
  virtual Node *transformBreakStatement(BreakStatement *s) { return transformJumpStatement(s); }
  virtual Node *transformContinueStatement(ContinueStatement *s) { return transformJumpStatement(s); }
  virtual Node *transformExprStatement(ExprStatement *s) { return transformStatement(s); }
  virtual Node *transformEmptyStatement(EmptyStatement *s) { return transformStatement(s); }
  virtual Node *transformDecl(Decl *d) { return transformStatement(d); }
  virtual Node *transformValueDecl(ValueDecl *d) { return transformDecl(d); }
  virtual Node *transformVarDecl(VarDecl *d) { return transformValueDecl(d); }
  virtual Node *transformParamDecl(ParamDecl *d) { return transformValueDecl(d); }
  virtual Node *transformConstDecl(ConstDecl *d) { return transformDecl(d); }
  virtual Node *transformEnumDecl(EnumDecl *d) { return transformDecl(d); }
  virtual Node *transformDeclGroup(DeclGroup *d) { return transformDecl(d); }
  virtual Node *transformDestructuringDecl(DestructuringDecl *d) { return transformDecl(d); }
};

} // namespace SQCompilation
