// Expression half of the parser: precedence levels, postfix chains, literals,
// functions, type annotations, destructuring patterns and string templates.
#include "parser.h"
#include "parser_nesting.h"
#include "sqtypenames.h"

#include <stdio.h>
#include <string.h>
#include <string>

namespace SQCompilation
{

static const char *const kAssignForbidden[] = {nullptr, "'=' inside 'if' is forbidden",
  "'=' inside 'switch' is forbidden", "'=' inside 'loop condition' is forbidden",
  "'=' inside 'function argument' is forbidden", "'=' inside 'expression' is forbidden",
  "'=' inside 'array element' is forbidden"};

static const char *const kMetamethods[] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get",
  "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_lock"};

bool isMetamethodName(const char *n)
{
  for (const char *m : kMetamethods)
    if (strcmp(m, n) == 0)
      return true;
  return false;
}

// expression: nullc [assign_op expression | '?' expression ':' expression]
Expr *SQParser::parseExpression(ExpressionContext ctx)
{
  NestingChecker nc(this);
  ExpressionContext saved = _expressionContext;
  _expressionContext = ctx;
  Expr *e = parseNullCoalesce();
  TreeOp op = TO_STATEMENT_MARK;
  switch (_token)
  {
    case '=': op = TO_ASSIGN; break;
    case TK_NEWSLOT: op = TO_NEWSLOT; break;
    case TK_PLUSEQ: op = TO_PLUSEQ; break;
    case TK_MINUSEQ: op = TO_MINUSEQ; break;
    case TK_MULEQ: op = TO_MULEQ; break;
    case TK_DIVEQ: op = TO_DIVEQ; break;
    case TK_MODEQ: op = TO_MODEQ; break;
    default: break;
  }
  if (op != TO_STATEMENT_MARK)
  {
    lex();
    Expr *rhs = parseExpression(EC_EXPRESSION);
    if (op == TO_ASSIGN && ctx >= EC_IF && ctx <= EC_ARRAY_ELEMENT)
      error("%s", kAssignForbidden[ctx]);
    BinExpr *b = _astArena->make<BinExpr>(op, e, rhs);
    b->setSpan(e, rhs);
    e = b;
  }
  else if (_token == '?')
  {
    lex();
    Expr *t = parseExpression(EC_EXPRESSION);
    expect(':');
    Expr *f = parseExpression(EC_EXPRESSION);
    TerExpr *te = _astArena->make<TerExpr>(e, t, f);
    te->setSpan(e, f);
    e = te;
  }
  _expressionContext = saved;
  return e;
}

Expr *SQParser::parseCommaExpression(ExpressionContext ctx)
{
  NestingChecker nc(this);
  Expr *first = parseExpression(ctx);
  if (_token != ',')
    return first;
  CommaExpr *c = _astArena->make<CommaExpr>();
  c->expressions().push_back(_astArena, first);
  while (_token == ',')
  {
    lex();
    c->expressions().push_back(_astArena, parseExpression(ctx));
  }
  c->setSpan(first, c->expressions().back());
  return c;
}

Expr *SQParser::makeInfixExpr(Expr *(SQParser::*operand)(), TreeOp op, Expr *lhs)
{
  SQInteger before = _lastToken;
  uint32_t flags = _lex._tokenFlags;
  SQInteger opTok = _token;
  lex();
  if ((opTok == '+' || opTok == '-') &&
      (_expressionContext == EC_FUNCTION_ARGUMENT || _expressionContext == EC_ARRAY_ELEMENT) &&
      (flags & (TF_SPACE_BEFORE | TF_NEWLINE_BEFORE)) && before != ',' && !(_lex._tokenFlags & TF_SPACE_BEFORE))
    reportDiagnostic(DI_NOT_UNARY_OP, opTok == '+' ? "+" : "-");
  ExpressionContext saved = _expressionContext;
  _expressionContext = EC_EXPRESSION;
  Expr *rhs = (this->*operand)();
  _expressionContext = saved;
  BinExpr *b = _astArena->make<BinExpr>(op, lhs, rhs);
  b->setSpan(lhs, rhs);
  return b;
}

// nullc: oror ['??' nullc]
Expr *SQParser::parseNullCoalesce()
{
  NestingChecker nc(this);
  Expr *l = parseOrOr();
  if (_token == TK_NULLCOALESCE)
  {
    nc.inc();
    lex();
    Expr *r = parseNullCoalesce();
    BinExpr *b = _astArena->make<BinExpr>(TO_NULLC, l, r);
    b->setSpan(l, r);
    return b;
  }
  return l;
}

// oror: andand ['||' oror]
Expr *SQParser::parseOrOr()
{
  NestingChecker nc(this);
  Expr *l = parseAndAnd();
  if (_token == TK_OR)
  {
    nc.inc();
    lex();
    Expr *r = parseOrOr();
    BinExpr *b = _astArena->make<BinExpr>(TO_OROR, l, r);
    b->setSpan(l, r);
    return b;
  }
  return l;
}

// andand: bitor ['&&' andand]
Expr *SQParser::parseAndAnd()
{
  NestingChecker nc(this);
  Expr *l = parseBitOr();
  if (_token == TK_AND)
  {
    nc.inc();
    lex();
    Expr *r = parseAndAnd();
    BinExpr *b = _astArena->make<BinExpr>(TO_ANDAND, l, r);
    b->setSpan(l, r);
    return b;
  }
  return l;
}

// bitor: bitxor ['|' bitor]
Expr *SQParser::parseBitOr()
{
  NestingChecker nc(this);
  Expr *l = parseBitXor();
  if (_token == '|')
  {
    nc.inc();
    return makeInfixExpr(&SQParser::parseBitOr, TO_OR, l);
  }
  return l;
}

// bitxor: bitand {'^' bitand}; counted as part of the bitwise-or level
Expr *SQParser::parseBitXor()
{
  NestingChecker nc(this);
  Expr *l = parseBitAnd();
  while (_token == '^')
  {
    nc.inc();
    l = makeInfixExpr(&SQParser::parseBitAnd, TO_XOR, l);
  }
  return l;
}

// bitand: equality {'&' equality}
Expr *SQParser::parseBitAnd()
{
  NestingChecker nc(this);
  Expr *l = parseEquality();
  while (_token == '&')
  {
    nc.inc();
    l = makeInfixExpr(&SQParser::parseEquality, TO_AND, l);
  }
  return l;
}

// equality: comparison {('==' | '!=' | '<=>') comparison}
Expr *SQParser::parseEquality()
{
  NestingChecker nc(this);
  Expr *l = parseComparison();
  for (;;)
  {
    TreeOp op;
    switch (_token)
    {
      case TK_EQ: op = TO_EQ; break;
      case TK_NE: op = TO_NE; break;
      case TK_THREE_WAY_COMPARE: op = TO_3WAYCMP; break;
      default: return l;
    }
    nc.inc();
    l = makeInfixExpr(&SQParser::parseComparison, op, l);
  }
}

// comparison: shift {('<' | '>' | '<=' | '>=' | 'in' | 'instanceof') shift} ['not' 'in' shift]
Expr *SQParser::parseComparison()
{
  NestingChecker nc(this);
  Expr *l = parseShift();
  for (;;)
  {
    TreeOp op;
    switch (_token)
    {
      case '<': op = TO_LT; break;
      case '>': op = TO_GT; break;
      case TK_LE: op = TO_LE; break;
      case TK_GE: op = TO_GE; break;
      case TK_IN: op = TO_IN; break;
      case TK_INSTANCEOF: op = TO_INSTANCEOF; break;
      case TK_NOT: {
        nc.inc();
        lex();
        if (_token != TK_IN)
          error("expected 'in'");
        Expr *in = makeInfixExpr(&SQParser::parseShift, TO_IN, l);
        UnExpr *n = _astArena->make<UnExpr>(TO_NOT, in);
        n->setSpan(in, in);
        return n;
      }
      default: return l;
    }
    nc.inc();
    l = makeInfixExpr(&SQParser::parseShift, op, l);
  }
}

// shift: additive {('<<' | '>>' | '>>>') additive}
Expr *SQParser::parseShift()
{
  NestingChecker nc(this);
  Expr *l = parseAdditive();
  for (;;)
  {
    TreeOp op;
    switch (_token)
    {
      case TK_SHIFTL: op = TO_SHL; break;
      case TK_SHIFTR: op = TO_SHR; break;
      case TK_UNSIGNED_SHIFTR: op = TO_USHR; break;
      default: return l;
    }
    nc.inc();
    l = makeInfixExpr(&SQParser::parseAdditive, op, l);
  }
}

// additive: multiplicative {('+' | '-') multiplicative}
Expr *SQParser::parseAdditive()
{
  NestingChecker nc(this);
  Expr *l = parseMultiplicative();
  while (_token == '+' || _token == '-')
  {
    nc.inc();
    l = makeInfixExpr(&SQParser::parseMultiplicative, _token == '+' ? TO_ADD : TO_SUB, l);
  }
  return l;
}

// multiplicative: postfix {('*' | '/' | '%') postfix}
Expr *SQParser::parseMultiplicative()
{
  NestingChecker nc(this);
  Expr *l = parsePostfix();
  for (;;)
  {
    TreeOp op;
    switch (_token)
    {
      case '*': op = TO_MUL; break;
      case '/': op = TO_DIV; break;
      case '%': op = TO_MOD; break;
      default: return l;
    }
    nc.inc();
    l = makeInfixExpr(&SQParser::parsePostfix, op, l);
  }
}

void SQParser::checkSuspiciousBracket()
{
  if ((_expressionContext == EC_FUNCTION_ARGUMENT || _expressionContext == EC_ARRAY_ELEMENT) && _lastToken != ',' &&
      (_lex._tokenFlags & (TF_SPACE_BEFORE | TF_NEWLINE_BEFORE)))
  {
    bool paren = _token == '(';
    reportDiagnostic(DI_SUSPICIOUS_BRACKET, paren ? "(" : "[", paren ? "function call" : "access to member");
  }
}

// postfix: factor {call | field | index | '++' | '--'}
Expr *SQParser::parsePostfix()
{
  NestingChecker nc(this);
  Expr *e = parseFactor();
  bool nullable = false;
  for (;;)
  {
    // Each link nests the chain one level deeper for every later pass that
    // walks the tree recursively.
    if (_token == '(' || _token == TK_NULLCALL || _token == '.' || _token == TK_NULLGETFIELD ||
        _token == TK_BUILTIN_GETFIELD || _token == TK_NULLABLE_BUILTIN_GETFIELD || _token == '[' || _token == TK_NULLGETSLOT)
      nc.inc();
    switch (_token)
    {
      case '(':
      case TK_NULLCALL: {
        if (_token == TK_NULLCALL)
          nullable = true;
        else
        {
          if (lineBreakBefore())
            reportDiagnostic(DI_PAREN_IS_FUNCTION_CALL);
          checkSuspiciousBracket();
        }
        CallExpr *c = _astArena->make<CallExpr>(e, nullable);
        c->setStartFrom(e);
        lex();
        uint32_t first = _listItems.size();
        while (_token != ')')
        {
          _listItems.push_back(parseExpression(EC_FUNCTION_ARGUMENT));
          if (_token == ',')
            lex();
          else if (_token == 0)
            expect(')');
        }
        takeItems(_listItems, first, c->arguments());
        Pos end = tokEnd();
        lex();
        c->setEnd(end.line, end.col);
        e = c;
        break;
      }
      case '.':
      case TK_NULLGETFIELD:
      case TK_BUILTIN_GETFIELD:
      case TK_NULLABLE_BUILTIN_GETFIELD: {
        SQInteger t = _token;
        if (t == TK_NULLGETFIELD || t == TK_NULLABLE_BUILTIN_GETFIELD)
          nullable = true;
        bool builtin = t == TK_BUILTIN_GETFIELD || t == TK_NULLABLE_BUILTIN_GETFIELD;
        lex();
        if (_lex._tokenFlags & (TF_SPACE_BEFORE | TF_NEWLINE_BEFORE))
          error("Separate access operator '%s' with its following name is forbidden",
            t == '.' ? "." : t == TK_NULLGETFIELD ? "?." : t == TK_BUILTIN_GETFIELD ? ".$" : "?.$");
        Name name = expectName();
        GetFieldExpr *g = _astArena->make<GetFieldExpr>(e, name.text, nullable, builtin);
        // The start first: the end line is counted from it.
        g->setStartFrom(e);
        endAt(g, name.end);
        e = g;
        break;
      }
      case '[':
      case TK_NULLGETSLOT: {
        if (lineBreakBefore())
          error("cannot break deref/or comma needed after [exp]=exp slot declaration");
        if (_token == TK_NULLGETSLOT)
          nullable = true;
        else
          checkSuspiciousBracket();
        lex();
        Expr *key = parseExpression(EC_EXPRESSION);
        Pos end = tokEnd();
        expect(']');
        GetSlotExpr *g = _astArena->make<GetSlotExpr>(e, key, nullable);
        g->setStartFrom(e);
        g->setEnd(end.line, end.col);
        e = g;
        break;
      }
      case TK_PLUSPLUS:
      case TK_MINUSMINUS: {
        if (isEndOfStatement())
          return e;
        IncExpr *i = _astArena->make<IncExpr>(e, _token == TK_PLUSPLUS ? 1 : -1, true);
        i->setStartFrom(e);
        Pos end = tokEnd();
        i->setEnd(end.line, end.col);
        lex();
        return i;
      }
      default: return e;
    }
  }
}

Expr *SQParser::parsePrefixed(TreeOp op, Pos start)
{
  lex();
  Expr *arg = parsePostfix();
  UnExpr *u = startAt(_astArena->make<UnExpr>(op, arg), start);
  u->setEndFrom(arg);
  return u;
}

// factor: prefix_op postfix | primary
Expr *SQParser::parseFactor()
{
  NestingChecker nc(this);
  Pos start = tokStart();
  switch (_token)
  {
    case TK_IDENTIFIER: {
      Id *id = makeId(_lex._stringValue);
      lex();
      return id;
    }
    case TK_STRING_LITERAL:
    case TK_INTEGER:
    case TK_FLOAT: return expect(_token);
    case TK_NULL: {
      LiteralExpr *l = atTok(LiteralExpr::makeNull(_astArena, tokenLength()));
      lex();
      return l;
    }
    case TK_TRUE:
    case TK_FALSE: {
      LiteralExpr *l = atTok(LiteralExpr::makeBool(_astArena, _token == TK_TRUE, tokenLength()));
      lex();
      return l;
    }
    case TK___LINE__: {
      LiteralExpr *l = atTok(LiteralExpr::makeInteger(_astArena, int64_t(_lex._tokenLine)));
      lex();
      return l;
    }
    case TK___FILE__: {
      const char *file = _sourceName ? _sourceName : "";
      LiteralExpr *l = atTok(LiteralExpr::makeString(_astArena, _astArena->copyCounted(file, strlen(file))));
      lex();
      return l;
    }
    case TK_THIS: {
      Id *id = makeId("this");
      lex();
      return id;
    }
    case TK_DOUBLE_COLON: {
      if (_lang_features & LF_FORBID_ROOT_TABLE)
        error("Access to root table is forbidden");
      RootTableAccessExpr *r = atTok(_astArena->make<RootTableAccessExpr>());
      _token = '.';
      return r;
    }
    case '(': {
      lex();
      Expr *inner = parseExpression(_expressionContext);
      UnExpr *p = startAt(_astArena->make<UnExpr>(TO_PAREN, inner), start);
      Pos end = tokEnd();
      expect(')');
      p->setEnd(end.line, end.col);
      return p;
    }
    case '[': return parseArrayLiteral();
    case '{': return parseTableLiteral();
    case TK_CLASS: {
      lex();
      return parseClassExpr(start);
    }
    case TK_FUNCTION: return parseFunctionExpr(false);
    case '@': return parseFunctionExpr(true);
    case TK_ASYNC: {
      lex();
      if (_token != TK_FUNCTION && _token != '@')
        error("expected function or @");
      FunctionExpr *f = parseFunctionExpr(_token == '@');
      f->setStart(start.line, start.col);
      f->isAsync = true;
      return f;
    }
    case TK_TEMPLATE_OP: return parseStringTemplate();
    case TK_CODE_BLOCK_EXPR: return parseCodeBlockExpr();
    case '!': return parsePrefixed(TO_NOT, start);
    case '-':
    case '~': {
      bool neg = _token == '-';
      lex();
      if (_token == TK_INTEGER || (neg && _token == TK_FLOAT))
      {
        LiteralExpr *l = _token == TK_INTEGER
                           ? LiteralExpr::makeInteger(_astArena, int64_t(neg ? int64_t(0 - uint64_t(_lex._intValue)) : ~_lex._intValue))
                           : LiteralExpr::makeFloat(_astArena, float(-_lex._floatValue));
        startAt(l, start);
        Pos end = tokEnd();
        l->setEnd(end.line, end.col);
        lex();
        return l;
      }
      Expr *arg = parsePostfix();
      UnExpr *u = startAt(_astArena->make<UnExpr>(neg ? TO_NEG : TO_BNOT, arg), start);
      u->setEndFrom(arg);
      return u;
    }
    case TK_TYPEOF: return parsePrefixed(TO_TYPEOF, start);
    case TK_CLONE: return parsePrefixed(TO_CLONE, start);
    case TK_RESUME: return parsePrefixed(TO_RESUME, start);
    case TK_AWAIT: return parsePrefixed(TO_AWAIT, start);
    case TK_CONST: return parsePrefixed(TO_INLINE_CONST, start);
    case TK_DELETE: {
      nc.inc();
      if (_lang_features & LF_FORBID_DELETE_OPERATOR)
        error("Usage of 'delete' operator is forbidden. Use 'o.$rawdelete(\"key\")' instead");
      return parsePrefixed(TO_DELETE, start);
    }
    case TK_PLUSPLUS:
    case TK_MINUSMINUS: {
      nc.inc();
      int diff = _token == TK_PLUSPLUS ? 1 : -1;
      lex();
      Expr *arg = parsePostfix();
      IncExpr *i = startAt(_astArena->make<IncExpr>(arg, diff, false), start);
      i->setEndFrom(arg);
      return i;
    }
    default: error("expected 'expression'");
  }
}

Expr *SQParser::parseCodeBlockExpr()
{
  NestingChecker nc(this);
  if (!(_lang_features & LF_ALLOW_COMPILER_INTERNALS))
    error("Access to compiler internals is forbidden");
  ExpressionContext saved = _expressionContext;
  _expressionContext = EC_REGULAR;
  Pos start = tokStart();
  lex();
  Block *b = parseBlockBody(start);
  b->setIsCodeBlock();
  Pos end = tokEnd();
  b->setEnd(end.line, end.col);
  CodeBlockExpr *c = _astArena->make<CodeBlockExpr>(b);
  c->setSpan(b, b);
  expect('}');
  _expressionContext = saved;
  return c;
}

// array: '[' {['...'] expression [',']} ']'
Expr *SQParser::parseArrayLiteral()
{
  NestingChecker nc(this);
  ArrayExpr *a = atTok(_astArena->make<ArrayExpr>());
  lex();
  bool sawComma = false, sawSpace = false, reported = false;
  uint32_t first = _listItems.size();
  while (_token != ']')
  {
    if (_token == 0)
      expect(']');
    Expr *el;
    if (_token == TK_ELLIPSIS)
    {
      Pos s = tokStart();
      lex();
      Expr *v = parseExpression(EC_ARRAY_ELEMENT);
      el = startAt(_astArena->make<UnExpr>(TO_SPREAD, v), s);
      el->setEndFrom(v);
    }
    else
      el = parseExpression(EC_ARRAY_ELEMENT);
    _listItems.push_back(el);
    if (_token == ',')
    {
      sawComma = true;
      lex();
    }
    else if (_token != ']')
      sawSpace = true;
    if (sawComma && sawSpace && !reported)
    {
      reported = true;
      reportDiagnostic(DI_MIXED_SEPARATORS, "elements of array");
    }
  }
  takeItems(_listItems, first, a->initializers());
  Pos end = tokEnd();
  lex();
  a->setEnd(end.line, end.col);
  return a;
}

Expr *SQParser::parseTableLiteral()
{
  NestingChecker nc(this);
  TableExpr *t = atTok(_astArena->make<TableExpr>());
  lex();
  _docstringSlots.push_back(nullptr);
  parseTableOrClassMembers(t, ',', '}');
  _docstringSlots.pop_back();
  return t;
}

const char *SQParser::anonymousFunctionName()
{
  const char *src = _sourceName ? _sourceName : "unknown";
  const char *base = src;
  for (const char *p = src; *p; p++)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  char buf[256];
  snprintf(buf, sizeof(buf), "(%s:%lld)", base, (long long)_lex._currentLine);
  return copyString(buf);
}

// function_expr: ('function' | '@') [attributes] [IDENT] '(' params ')' [':' type] body
FunctionExpr *SQParser::parseFunctionExpr(bool lambda)
{
  NestingChecker nc(this);
  Pos start = tokStart();
  lex();
  unsigned attrs = parseAttributes();
  Id *name;
  if (_token == TK_IDENTIFIER)
    name = static_cast<Id *>(expect(TK_IDENTIFIER));
  else
    name = atTok(Id::make(_astArena, anonymousFunctionName()));
  expect('(');
  FunctionExpr *f = parseFunction(start, name, lambda, false);
  f->isPure = (attrs & 1) != 0;
  f->isNodiscard = (attrs & 2) != 0;
  return f;
}

// attributes: '[' {IDENT [',']} ']'
unsigned SQParser::parseAttributes()
{
  if (_token != '[')
    return 0;
  NestingChecker nc(this);
  lex();
  unsigned set = 0;
  while (_token != ']')
  {
    if (_token != TK_IDENTIFIER)
      error("expected 'attribute name'");
    unsigned bit;
    if (strcmp(_lex._stringValue, "pure") == 0)
      bit = 1;
    else if (strcmp(_lex._stringValue, "nodiscard") == 0)
      bit = 2;
    else
      error("expected 'valid attribute name'");
    if (set & bit)
      error("duplicate attribute '%s'", _lex._stringValue);
    set |= bit;
    lex();
    if (_token == ',')
      lex();
  }
  expect(']');
  return set;
}

// params: {param [',']} where param: '...' [':' type] | pattern | IDENT [':' type] ['=' expression]
FunctionExpr *SQParser::parseFunction(Pos start, Id *name, bool lambda, bool ctor)
{
  NestingChecker nc(this);
  FunctionExpr *f = startAt(_astArena->make<FunctionExpr>(ctor ? nullptr : name, name->name()), start);
  bool hadDefault = false;
  uint32_t first = _listItems.size();
  while (_token != ')')
  {
    if (_token == TK_ELLIPSIS)
    {
      if (hadDefault)
        error("function with default parameters cannot have variable number of parameters");
      ParamDecl *p = atTok(_astArena->make<ParamDecl>("vargv", nullptr));
      p->setVararg();
      f->isVararg = true;
      lex();
      if (_token == ':')
        p->setTypeMask(parseTypeMask(false));
      _listItems.push_back(p);
      if (_token != ')')
        error("expected ')'");
      break;
    }
    if (_token == '{' || _token == '[')
    {
      bool isTable = _token == '{';
      char nm[32];
      snprintf(nm, sizeof(nm), "@arg%d", int(_listItems.size() - first) + 1);
      Id *id = makeId(nm);
      Pos s = tokStart();
      lex();
      DestructuringDecl *d = startAt(_astArena->make<DestructuringDecl>(isTable ? DT_TABLE : DT_ARRAY), s);
      parseDestructuringMembers(d, false);
      Pos e = tokEnd();
      expect(isTable ? '}' : ']');
      d->setEnd(e.line, e.col);
      id->setEnd(e.line, e.col);
      d->setExpression(id);
      ParamDecl *p = startAt(_astArena->make<ParamDecl>(id->name(), nullptr), s);
      p->setEnd(e.line, e.col);
      p->destructuring = d;
      p->setTypeMask(isTable ? 0xC020 : 0x40);
      _listItems.push_back(p);
    }
    else
    {
      Name pn = expectName();
      uint32_t mask = ~0u;
      if (_token == ':')
        mask = parseTypeMask(false);
      Expr *def = nullptr;
      if (_token == '=')
      {
        lex();
        def = parseExpression(EC_EXPRESSION);
        hadDefault = true;
      }
      else if (hadDefault)
        error("expected '='");
      ParamDecl *p = startAt(_astArena->make<ParamDecl>(pn.text, def), pn.start);
      if (def)
        p->setEndFrom(def);
      else
        endAt(p, pn.end);
      p->setTypeMask(mask);
      _listItems.push_back(p);
    }
    if (_token == ',')
      lex();
    else if (_token != ')')
      error("expected ') or ,'");
  }
  takeItems(_listItems, first, f->parameters());
  expect(')');
  if (_token == ':')
    f->returnTypeMask = parseTypeMask(false);
  _docstringSlots.push_back(&f->docstring);
  Block *body;
  if (lambda)
  {
    Expr *v = parseExpression(EC_REGULAR);
    ReturnStatement *r = _astArena->make<ReturnStatement>(v);
    r->setLambdaReturn();
    r->setSpan(v, v);
    body = _astArena->make<Block>();
    body->statements().reserve(_astArena, 1);
    body->addStatement(_astArena, r);
    body->setSpan(v, v);
  }
  else
  {
    if (_token != '{')
      error("expected '{'");
    if (lineBreakBefore())
      reportDiagnostic(DI_EGYPTIAN_BRACES);
    body = static_cast<Block *>(parseStatement());
  }
  _docstringSlots.pop_back();
  f->setBody(body);
  f->isLambda = lambda;
  f->sourceName = _sourceName;
  return f;
}

// pattern members: {IDENT [':' type] ['=' expression] [',']}
// The names are assignable as the declaring keyword says: a 'local' pattern
// declares locals, while 'let', parameter and foreach patterns bind.
void SQParser::parseDestructuringMembers(DestructuringDecl *d, bool assignable)
{
  NestingChecker nc(this);
  while (_token != '}' && _token != ']' && _token != 0)
  {
    Id *n = static_cast<Id *>(expect(TK_IDENTIFIER));
    uint32_t mask = ~0u;
    if (_token == ':')
      mask = parseTypeMask(false);
    Expr *def = nullptr;
    if (_token == '=')
    {
      lex();
      def = parseExpression(EC_REGULAR);
    }
    VarDecl *v = _astArena->make<VarDecl>(def, n, assignable, true);
    v->setSpan(n, def ? def : static_cast<Expr *>(n));
    v->setTypeMask(mask);
    d->addDeclaration(_astArena, v);
    d->setEndFrom(v);
    if (_token == ',')
    {
      lex();
      if (_token == ']' || _token == '}')
        break;
    }
    else if (_token != TK_IDENTIFIER)
      break;
  }
}

// type: ':' ['('] name {'|' name} [')']
uint32_t SQParser::parseTypeMask(bool stopAtLineBreak)
{
  NestingChecker nc(this);
  lex();
  bool paren = false;
  if (_token == '(')
  {
    paren = true;
    lex();
  }
  uint32_t mask = 0;
  for (;;)
  {
    const char *name;
    switch (_token)
    {
      case TK_IDENTIFIER: name = _lex._stringValue; break;
      case TK_NULL: name = "null"; break;
      case TK_FUNCTION: name = "function"; break;
      case TK_CLASS: name = "class"; break;
      default: error("expected 'TYPE_NAME'");
    }
    const char *suggestion = nullptr;
    if (!lookupTypeName(name, &mask, &suggestion))
    {
      if (suggestion)
        error("Invalid type name '%s', did you mean '%s'?", name, suggestion);
      error("Invalid type name '%s'", name);
    }
    lex();
    if (stopAtLineBreak && !paren && lineBreakBefore())
      return mask;
    if (_token != '|')
      break;
    lex();
  }
  if (paren)
    expect(')');
  return mask;
}

// template: '$"' {text '{' expression '}'} text '"'
Expr *SQParser::parseStringTemplate()
{
  NestingChecker nc(this);
  Pos start = tokStart();
  _lex._state = LS_TEMPLATE;
  _lex._expectedToken = TK_TEMPLATE_PREFIX;
  lex();
  std::string format;
  ArenaVector<Expr *> args(_astArena);
  Pos lastEnd = tokEnd();
  for (;;)
  {
    if (_token != TK_TEMPLATE_PREFIX && _token != TK_TEMPLATE_INFIX && _token != TK_TEMPLATE_SUFFIX)
    {
      if (_token == 0)
        break;
      error("expected 'STRING_LITERAL'");
    }
    format.append(_lex._stringValue, _lex._stringLength);
    lastEnd = tokEnd();
    if (_token == TK_TEMPLATE_SUFFIX)
      break;
    format += std::to_string(args.size());
    _lex._state = LS_REGULAR;
    _lex._expectedToken = -1;
    lex();
    args.push_back(parseExpression(EC_FUNCTION_ARGUMENT));
    if (_token != '}')
      error("expected '}'");
    format += '}';
    _lex._state = LS_TEMPLATE;
    _lex._expectedToken = TK_TEMPLATE_INFIX;
    lex();
  }
  LiteralExpr *lit = LiteralExpr::makeString(_astArena, _astArena->copyCounted(format.data(), format.size()));
  startAt(lit, start);
  lit->setEnd(lastEnd.line, lastEnd.col);
  _lex._state = LS_REGULAR;
  _lex._expectedToken = -1;
  lex();
  if (args.empty())
    return lit;
  GetFieldExpr *subst = _astArena->make<GetFieldExpr>(lit, "subst", false, true);
  subst->setSpan(lit, lit);
  CallExpr *call = _astArena->make<CallExpr>(subst, false);
  for (Expr *a : args)
    call->arguments().push_back(_astArena, a);
  call->setSpan(lit, lit);
  return call;
}

} // namespace SQCompilation
