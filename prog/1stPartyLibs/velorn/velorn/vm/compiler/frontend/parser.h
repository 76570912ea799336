// Recursive-descent parser of velorn: one token of look-ahead, no error
// recovery. The first syntax error is reported through the compilation
// context and parse() returns null. Nodes, lists and texts go to the tree
// arena; nothing is freed before it.
#pragma once

#include "ast.h"
#include "compilationcontext.h"
#include "lexer.h"

#include <stdint.h>

namespace SQCompilation
{

enum LanguageFeature : uint64_t
{
  LF_FORBID_ROOT_TABLE = 0x1,
  LF_FORBID_DELETE_OPERATOR = 0x4,
  LF_FORBID_CLONE_OPERATOR = 0x8,
  LF_FORBID_SWITCH_STATEMENT = 0x10,
  LF_DISABLE_OPTIMIZER = 0x200,
  LF_FORBID_IMPLICIT_TYPE_METHODS = 0x800,
  LF_ALLOW_COMPILER_INTERNALS = 0x2000,
};
typedef uint64_t LanguageFeatures;

// The default feature set of a fresh shared state: no 'delete', no 'switch'.
constexpr LanguageFeatures kDefaultLanguageFeatures = LF_FORBID_DELETE_OPERATOR | LF_FORBID_SWITCH_STATEMENT;

enum ExpressionContext : int
{
  EC_REGULAR = 0,
  EC_IF,
  EC_SWITCH,
  EC_LOOP_CONDITION,
  EC_FUNCTION_ARGUMENT,
  EC_EXPRESSION,
  EC_ARRAY_ELEMENT,
};

class SQParser
{
public:
  // Deeper nesting than this is rejected: it bounds the parser's recursion on
  // the machine stack (and that of every later walk over the tree).
  static constexpr uint32_t kMaxNestingDepth = 500;

  // keptRefs collects the references of interned docstrings; its owner gives
  // them back to the host when the tree dies.
  SQParser(CompilerHost *host, const char *code, size_t codeSize, const char *sourceName, Arena *astArena,
    SQCompilationContext &ctx, Comments *comments, ArenaVector<void *> *keptRefs);
  ~SQParser();
  SQParser(const SQParser &) = delete;
  SQParser &operator=(const SQParser &) = delete;

  // The root block, or null after a reported error. Called once.
  Block *parse();

  LanguageFeatures languageFeatures() const { return _lang_features; }

private:
  class NestingChecker;
  struct Pos
  {
    int64_t line, col;
  };
  // An identifier read where the tree keeps only its text and place: most
  // names (fields, parameters, keys) need no node of their own.
  struct Name
  {
    const char *text; // interned
    Pos start, end;
  };

  // tokens
  void lex();
  void consume() { lex(); }
  Expr *expect(SQInteger tok);
  bool isEndOfStatement() const;
  void optionalSemicolon();
  void checkStatementEnd();
  [[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void reportDiagnostic(int id, ...);
  Pos tokStart() const { return {_lex._tokenLine, _lex._tokenColumn}; }
  Pos tokEnd() const { return {_lex._currentLine, _lex._currentColumn}; }
  // The length of a text from start to end when it lies on one line, else -1.
  static int64_t lengthOnOneLine(Pos start, Pos end) { return start.line == end.line ? end.col - start.col : -1; }
  int64_t tokenLength() const { return lengthOnOneLine(tokStart(), tokEnd()); }
  bool lineBreakBefore() const { return (_lex._tokenFlags & TF_NEWLINE_BEFORE) != 0; }
  bool spaceBefore() const { return (_lex._tokenFlags & TF_SPACE_BEFORE) != 0; }
  template <typename T>
  T *atTok(T *n)
  {
    n->setStart(_lex._tokenLine, _lex._tokenColumn);
    n->setEnd(_lex._currentLine, _lex._currentColumn);
    return n;
  }
  template <typename T>
  T *endPrev(T *n)
  {
    n->setEnd(_prevEndLine, _prevEndColumn);
    return n;
  }
  template <typename T>
  T *startAt(T *n, Pos p)
  {
    n->setStart(p.line, p.col);
    return n;
  }
  template <typename T>
  T *endAt(T *n, Pos p)
  {
    n->setEnd(p.line, p.col);
    return n;
  }
  Id *makeId(const char *name);
  Name expectName();
  Id *makeId(const Name &n);
  // A script repeats the same few names all over: the tree keeps a copy of
  // each, the nodes of a name point at it, and an identifier takes one word
  // while the copy lies near (Id). The set of names holds the newest copy.
  const char *internName(const char *name);
  // The set's copy of a name when an identifier or a literal made next lies
  // near it (one word each), or a fresh copy that takes its place in the set.
  const CountedText *nearName(const char *name);
  // The slot of the set that holds the name, or the empty one it would take.
  const char **nameSlot(const char *name, size_t &len);
  // The length and text of a name internName gave, kept in front of it.
  static const CountedText *countedName(const char *interned)
  {
    return reinterpret_cast<const CountedText *>(interned) - 1;
  }
  LiteralExpr *makeStringLiteral(const char *s);
  char *copyString(const char *s) { return _astArena->copyString(s); }
  void checkBraceIndentationStyle();

  // program and statements
  void parseFileHeader(Block *root);
  void parseDirective(Block *root);
  Statement *parseImport();
  Statement *parseStatement();
  Block *parseBlockBody(Pos start);
  Statement *parseBlockOrStatement(bool &braced);
  Statement *parseIf();
  Statement *parseWhile();
  Statement *parseDoWhile();
  Statement *parseFor();
  Statement *parseForeach();
  void parseForeachDestructuring(VarDecl *&val, Statement *&bodyPrefix);
  Statement *parseSwitch();
  Statement *parseTry();
  void attachDocstring(const char *text, size_t len);
  void checkSameLine(const char *what);
  void checkLoopIndentation(Pos keyword, const Node *body);

  // expressions
  Expr *parseExpression(ExpressionContext ctx);
  Expr *parseCommaExpression(ExpressionContext ctx);
  Expr *parseNullCoalesce();
  Expr *parseOrOr();
  Expr *parseAndAnd();
  Expr *parseBitOr();
  Expr *parseBitXor();
  Expr *parseBitAnd();
  Expr *parseEquality();
  Expr *parseComparison();
  Expr *parseShift();
  Expr *parseAdditive();
  Expr *parseMultiplicative();
  Expr *parsePostfix();
  Expr *parseFactor();
  Expr *parsePrefixed(TreeOp op, Pos start);
  Expr *makeInfixExpr(Expr *(SQParser::*operand)(), TreeOp op, Expr *lhs);
  void checkSuspiciousBracket();
  Expr *parseArrayLiteral();
  Expr *parseTableLiteral();
  Expr *parseStringTemplate();
  Expr *parseCodeBlockExpr();
  FunctionExpr *parseFunctionExpr(bool lambda);
  FunctionExpr *parseFunction(Pos start, Id *name, bool lambda, bool ctor);
  unsigned parseAttributes();
  uint32_t parseTypeMask(bool stopAtLineBreak);
  void parseDestructuringMembers(DestructuringDecl *d, bool assignable);
  const char *anonymousFunctionName();
  // Moves the items gathered since index first (of _listItems or
  // _memberItems) to the end of a list of the tree, which takes exactly as
  // much room as they need.
  template <typename T, typename Item>
  void takeItems(ArenaVector<Item> &items, uint32_t first, ArenaList<T> &list)
  {
    list.reserve(_astArena, list.size() + items.size() - first);
    for (uint32_t i = first; i < items.size(); i++)
      list.push_back(_astArena, static_cast<T>(items[i]));
    items.truncate(first);
  }

  // declarations
  Decl *parseLocalDecl(bool single);
  VarDecl *parseFunctionDecl(bool assignable, Pos start, bool async);
  VarDecl *parseClassDecl(bool assignable, Pos start);
  Decl *parseConstDecl(bool global, Pos start);
  Decl *parseEnumDecl(bool global, Pos start);
  LiteralExpr *parseScalar();
  void parseTableOrClassMembers(TableExpr *t, SQInteger separator, SQInteger terminator);
  ClassExpr *parseClassExpr(Pos start);

  Arena *_astArena;
  SQCompilationContext &_ctx;
  uint32_t _depth = 0;
  ArenaVector<const char **> _docstringSlots;
  const char *_moduleDocstring = nullptr;
  SQInteger _token = 0;
  SQInteger _lastToken = 0;
  int _prevEndLine = -1, _prevEndColumn = -1;
  const char *_sourceName;
  SQLexer _lex;
  ExpressionContext _expressionContext = EC_REGULAR;
  LanguageFeatures _lang_features;
  CompilerHost *_host;
  unsigned _foreachValueCounter = 0;
  ArenaVector<void *> *_keptRefs;
  // The items of the lists being parsed, the innermost list's last. A list
  // grown in the tree while its items are parsed would leave each block it
  // outgrew behind, and spare room in the last.
  ArenaVector<void *> _listItems;
  ArenaVector<TableMember> _memberItems; // the same for tables and classes
  // Open-addressed set of the interned names (a power of two of slots, at
  // most half full), from the host's allocator: a grown set gives the old
  // one back, where an arena would keep every size it went through.
  const char **_nameSlots = nullptr;
  uint32_t _nameSlotCount = 0;
  uint32_t _nameCount = 0;
};

} // namespace SQCompilation
