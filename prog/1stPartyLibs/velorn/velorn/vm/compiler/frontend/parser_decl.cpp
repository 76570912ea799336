// Declaration half of the parser: local and let bindings with destructuring,
// named functions and classes, constants, enums and the member lists of
// tables and classes.
#include "parser.h"
#include "parser_nesting.h"

#include <string.h>

namespace SQCompilation
{

// Builds tree nodes for declarations, and for the member lists that table literals and class
// bodies share. The declaration functions are entered with their keyword as the current token and
// return with the token after the declaration current. Named functions and classes become ordinary
// bindings: the body is parsed by parseFunction() or parseClassExpr() and wrapped in a VarDecl or
// ConstDecl. Since lex() overwrites the token's position and value, both are read before moving
// on. error() does not return, so no path has to handle a half-built node.
bool isMetamethodName(const char *n);

// local_decl: ('local' | 'let') (function_decl | class_decl | pattern '=' expression | name {',' name})
// name: IDENT [':' type] ['=' expression]
Decl *SQParser::parseLocalDecl(bool single)
{
  NestingChecker nc(this);
  Pos start = tokStart();
  bool assignable = _token == TK_LOCAL;
  lex();
  if (_token == TK_FUNCTION)
    return parseFunctionDecl(assignable, start, false);
  if (_token == TK_CLASS)
    return parseClassDecl(assignable, start);
  if (_token == '{' || _token == '[')
  {
    if (single)
      error("Only single variable declaration is allowed here");
    bool isTable = _token == '{';
    DestructuringDecl *d = startAt(_astArena->make<DestructuringDecl>(isTable ? DT_TABLE : DT_ARRAY), start);
    lex();
    parseDestructuringMembers(d, assignable);
    expect(isTable ? '}' : ']');
    expect('=');
    Expr *init = parseExpression(EC_EXPRESSION);
    d->setExpression(init);
    d->setEndFrom(init);
    return d;
  }
  DeclGroup *group = nullptr;
  VarDecl *first = nullptr;
  for (;;)
  {
    Id *n = static_cast<Id *>(expect(TK_IDENTIFIER));
    // All bits set stands for no annotation. With one, parseTypeMask(true) ends an unparenthesised
    // type at a line break, so a '|' on the next line is not taken as part of it.
    uint32_t mask = ~0u;
    if (_token == ':')
      mask = parseTypeMask(true);
    Expr *init = nullptr;
    if (_token == '=')
    {
      lex();
      init = parseExpression(EC_REGULAR);
    }
    VarDecl *v = _astArena->make<VarDecl>(init, n, assignable, false);
    // The first binding starts at the keyword, later ones at their own name: in 'local a = 1, b'
    // the node of a covers 'local a = 1' and that of b just 'b'.
    if (first)
      v->setStartFrom(n);
    else
      startAt(v, start);
    v->setEndFrom(init ? static_cast<Node *>(init) : n);
    v->setTypeMask(mask);
    // A function without a name of its own carries a made-up one such as '(file:12)', recognised
    // by its '('. A 'let' can't be rebound, so its name replaces that: 'let f = @(x) x' is called
    // f. A 'local' function keeps the place name, and 'let f = function g() {}' stays g.
    if (!assignable && init && init->op() == TO_FUNCTION)
    {
      FunctionExpr *f = static_cast<FunctionExpr *>(init);
      if (!f->name() || f->name()[0] == '(')
        f->setName(n->name());
    }
    if (!first)
      first = v;
    else
    {
      // The group is made when a second name turns up, and then takes in the first. A lone binding
      // is returned as a bare VarDecl, so callers must accept either kind of node.
      if (!group)
      {
        group = _astArena->make<DeclGroup>();
        group->addDeclaration(_astArena, first);
        group->setStartFrom(first);
      }
      group->addDeclaration(_astArena, v);
      group->setEndFrom(v);
    }
    if (_token != ',')
      break;
    if (single)
      error("Only single variable declaration is allowed here");
    lex();
  }
  return group ? static_cast<Decl *>(group) : first;
}

// function_decl: 'function' [attributes] IDENT '(' params ')' body
VarDecl *SQParser::parseFunctionDecl(bool assignable, Pos start, bool async)
{
  NestingChecker nc(this);
  // Two starts are kept: the function node begins at 'function', while the VarDecl begins at the
  // caller's start, which may be an earlier keyword.
  Pos fnStart = tokStart();
  lex();
  unsigned attrs = parseAttributes();
  Id *name = static_cast<Id *>(expect(TK_IDENTIFIER));
  expect('(');
  FunctionExpr *f = parseFunction(fnStart, name, false, false);
  f->isPure = (attrs & 1) != 0;
  f->isNodiscard = (attrs & 2) != 0;
  f->isAsync = async;
  VarDecl *v = startAt(_astArena->make<VarDecl>(f, name, assignable, false), start);
  v->setEndFrom(f);
  return v;
}

// class_decl: 'class' IDENT class_body
VarDecl *SQParser::parseClassDecl(bool assignable, Pos start)
{
  NestingChecker nc(this);
  Pos classStart = tokStart();
  lex();
  Id *name = static_cast<Id *>(expect(TK_IDENTIFIER));
  ClassExpr *c = parseClassExpr(classStart);
  VarDecl *v = startAt(_astArena->make<VarDecl>(c, name, assignable, false), start);
  v->setEndFrom(c);
  return v;
}

// const_decl: 'const' ('function' [attributes] IDENT '(' params ')' body | IDENT '=' expression)
Decl *SQParser::parseConstDecl(bool global, Pos start)
{
  NestingChecker nc(this);
  // Line -1 means the caller has no earlier token to start from, so the declaration starts at its
  // own keyword.
  if (start.line == -1)
    start = tokStart();
  lex();
  if (_token == TK_FUNCTION)
  {
    Pos fnStart = tokStart();
    lex();
    unsigned attrs = parseAttributes();
    Id *name = static_cast<Id *>(expect(TK_IDENTIFIER));
    expect('(');
    FunctionExpr *f = parseFunction(fnStart, name, false, false);
    f->isPure = (attrs & 1) != 0;
    f->isNodiscard = (attrs & 2) != 0;
    // The function is wrapped in the same TO_INLINE_CONST node that a 'const' prefix yields inside
    // an expression.
    UnExpr *c = _astArena->make<UnExpr>(TO_INLINE_CONST, f);
    c->setSpan(f, f);
    ConstDecl *d = startAt(_astArena->make<ConstDecl>(name->name(), c, global), start);
    d->setEndFrom(c);
    return d;
  }
  Name name = expectName();
  expect('=');
  Expr *value = parseExpression(EC_EXPRESSION);
  ConstDecl *d = startAt(_astArena->make<ConstDecl>(name.text, value, global), start);
  d->setEndFrom(value);
  optionalSemicolon();
  return d;
}

// enum_decl: 'enum' IDENT '{' {IDENT ['=' scalar] [',']} '}'
Decl *SQParser::parseEnumDecl(bool global, Pos start)
{
  NestingChecker nc(this);
  if (start.line == -1)
    start = tokStart();
  lex();
  Name name = expectName();
  EnumDecl *e = startAt(_astArena->make<EnumDecl>(name.text, global), start);
  checkBraceIndentationStyle();
  expect('{');
  // Counts just the names without a value; an explicit value neither sets nor advances it. 'A, B =
  // 10, C' gives A = 0, B = 10, C = 1.
  int64_t counter = 0;
  while (_token != '}')
  {
    Name m = expectName();
    // Compared by text, not by pointer: interning may replace a name's copy with a newer one, so
    // equal names can have different addresses.
    for (EnumConst &c : e->constants())
      if (strcmp(c.id, m.text) == 0)
        error("duplicate key '%s'", m.text);
    LiteralExpr *v;
    if (_token == '=')
    {
      lex();
      v = parseScalar();
    }
    else
    {
      v = endAt(startAt(LiteralExpr::makeInteger(_astArena, int64_t(counter++)), m.start), m.end);
    }
    e->addConst(_astArena, m.text, v);
    if (_token == ',')
      lex();
  }
  Pos end = tokEnd();
  lex();
  e->setEnd(end.line, end.col);
  return e;
}

// scalar: ['-'] (INTEGER | FLOAT) | STRING | 'null' | 'true' | 'false'
LiteralExpr *SQParser::parseScalar()
{
  NestingChecker nc(this);
  Pos start = tokStart();
  LiteralExpr *l;
  switch (_token)
  {
    case '-':
      lex();
      // Negated as unsigned because signed negation of the lowest int64_t would overflow; 5
      // becomes -5 and the lowest value stays itself. No length is passed, as tokenLength() would
      // leave out the '-'.
      if (_token == TK_INTEGER)
        l = LiteralExpr::makeInteger(_astArena, int64_t(0 - uint64_t(_lex._intValue)));
      else if (_token == TK_FLOAT)
        l = LiteralExpr::makeFloat(_astArena, float(-_lex._floatValue));
      else
        error("scalar expected : integer, float");
      break;
    case TK_INTEGER: l = LiteralExpr::makeInteger(_astArena, int64_t(_lex._intValue), tokenLength()); break;
    case TK_FLOAT: l = LiteralExpr::makeFloat(_astArena, float(_lex._floatValue)); break;
    case TK_STRING_LITERAL:
      l = LiteralExpr::makeString(_astArena, _astArena->copyCounted(_lex._stringValue, _lex._stringLength));
      break;
    case TK_NULL: l = LiteralExpr::makeNull(_astArena, tokenLength()); break;
    case TK_TRUE:
    case TK_FALSE: l = LiteralExpr::makeBool(_astArena, _token == TK_TRUE, tokenLength()); break;
    default: error("scalar expected : integer, float, or string");
  }
  startAt(l, start);
  Pos end = tokEnd();
  l->setEnd(end.line, end.col);
  lex();
  return l;
}

// Entered with the token after '{' and leaves past the terminator, setting the end of t. The
// node's op, not the separator, decides whether class rules apply. The caller must have pushed a
// docstring slot first.
void SQParser::parseTableOrClassMembers(TableExpr *t, SQInteger separator, SQInteger terminator)
{
  NestingChecker nc(this);
  bool classMode = t->op() == TO_CLASS;
  // A member's value may hold another table or class that uses the same stack. If the outer list
  // has gathered 2 items, the inner one starts at 2 and takeItems() cuts the stack back to 2.
  uint32_t first = _memberItems.size();
  while (_token != terminator)
  {
    // Token 0 is the end of input; expect() then reports the missing terminator rather than a
    // missing member name.
    if (_token == 0)
      expect(terminator);
    uint32_t flags = 0;
    if (classMode && _token == TK_STATIC)
    {
      flags |= TMF_STATIC;
      lex();
    }
    Pos memberStart = tokStart();
    bool async = false;
    if (_token == TK_ASYNC)
    {
      lex();
      // Tested before the check for 'function', which would otherwise reject 'async constructor'
      // with a less helpful message.
      if ((_token == TK_IDENTIFIER && strcmp(_lex._stringValue, "constructor") == 0))
        error("'async constructor' is not allowed: a constructor must return the new instance, not a Future");
      if (_token != TK_FUNCTION)
        error("expected function");
      async = true;
    }
    switch (_token)
    {
      case '[': {
        lex();
        Expr *key = parseExpression(EC_EXPRESSION);
        expect(']');
        expect('=');
        Expr *value = parseExpression(EC_EXPRESSION);
        _memberItems.push_back({key, value, flags | TMF_COMPUTED_KEY});
        break;
      }
      case TK_FUNCTION: {
        Pos fnStart = tokStart();
        lex();
        unsigned attrs = parseAttributes();
        Id *name = static_cast<Id *>(expect(TK_IDENTIFIER));
        if (async && isMetamethodName(name->name()))
          _ctx.error(name, "'async' is not allowed on metamethod");
        // The key shares the identifier's interned text; countedName() finds the length stored in
        // front of it.
        LiteralExpr *key = LiteralExpr::makeString(_astArena, countedName(name->name()),
          lengthOnOneLine({name->lineStart(), name->columnStart()}, {name->lineEnd(), name->columnEnd()}));
        key->setSpan(name, name);
        expect('(');
        FunctionExpr *f = parseFunction(async ? memberStart : fnStart, name, false, false);
        f->isPure = (attrs & 1) != 0;
        f->isNodiscard = (attrs & 2) != 0;
        f->isAsync = async;
        _memberItems.push_back({key, f, flags});
        break;
      }
      case TK_ELLIPSIS: {
        if (classMode)
          error("spread is not allowed in a class");
        Pos s = tokStart();
        lex();
        Expr *v = parseExpression(EC_EXPRESSION);
        UnExpr *sp = startAt(_astArena->make<UnExpr>(TO_SPREAD, v), s);
        sp->setEndFrom(v);
        // A spread has no key, so code that walks the members must expect a null one.
        _memberItems.push_back({nullptr, sp, flags});
        break;
      }
      case TK_DOCSTRING:
        attachDocstring(_lex._stringValue, _lex._stringLength);
        lex();
        break;
      case TK_STRING_LITERAL:
        // Tables take '"key": value' and flag the key; in a class a string token goes on to the
        // plain name case.
        if (!classMode)
        {
          Expr *key = expect(TK_STRING_LITERAL);
          expect(':');
          Expr *value = parseExpression(EC_EXPRESSION);
          _memberItems.push_back({key, value, flags | TMF_JSON_KEY});
          break;
        }
        [[fallthrough]];
      default: {
        Name name = expectName();
        LiteralExpr *key = LiteralExpr::makeString(_astArena, nearName(name.text), lengthOnOneLine(name.start, name.end));
        endAt(startAt(key, name.start), name.end);
        // Only a '(' right after the name makes it a constructor; 'constructor = f' is an ordinary
        // member. The last argument makes parseFunction() leave out the name node and keep just
        // the name's text.
        if (strcmp(name.text, "constructor") == 0 && _token == '(')
        {
          lex();
          FunctionExpr *f = parseFunction(memberStart, makeId(name), false, true);
          _memberItems.push_back({key, f, flags});
          break;
        }
        // A table name followed by a separator, the terminator or a token that can begin another
        // member is short for name = name. '{x y = 2}' gives x the value of variable x, then y the
        // value 2. Other tokens must be '='.
        bool shorthand = !classMode && (_token == TK_IDENTIFIER || _token == separator || _token == terminator ||
                                         _token == '[' || _token == TK_FUNCTION || _token == TK_ELLIPSIS);
        if (shorthand)
        {
          _memberItems.push_back({key, makeId(name), flags});
          break;
        }
        expect('=');
        Expr *value = parseExpression(EC_EXPRESSION);
        _memberItems.push_back({key, value, flags});
        break;
      }
    }
    // Separators are optional, so members may simply follow one another.
    if (_token == separator)
      lex();
  }
  takeItems(_memberItems, first, t->members());
  Pos end = tokEnd();
  lex();
  t->setEnd(end.line, end.col);
}

// class_body: ['(' expression ')'] '{' members '}'
ClassExpr *SQParser::parseClassExpr(Pos start)
{
  NestingChecker nc(this);
  Expr *base = nullptr;
  if (_token == '(')
  {
    lex();
    base = parseExpression(EC_EXPRESSION);
    expect(')');
  }
  checkBraceIndentationStyle();
  expect('{');
  ClassExpr *c = startAt(_astArena->make<ClassExpr>(nullptr, base), start);
  // The class node must exist before its members are parsed, since a docstring among them is
  // stored through this slot. Push and pop must stay paired, or later docstrings would meet the
  // wrong slot.
  _docstringSlots.push_back(&c->docstring);
  parseTableOrClassMembers(c, ';', '}');
  _docstringSlots.pop_back();
  return c;
}

} // namespace SQCompilation
