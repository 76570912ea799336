#include "name_shadowing.h"
#include "expr_predicates.h"

#include <sqobject.h>
#include <sqtable.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

ShadowScope::ShadowScope(NameShadowingChecker *checker, Node *owner) :
  checker(checker), owner(owner), parent(checker->currentScope)
{
  if (!owner && parent)
    this->owner = parent->owner;
  checker->currentScope = this;
}

ShadowScope::~ShadowScope() { checker->currentScope = parent; }

NameShadowingChecker::NameShadowingChecker(SQCompilationContext &ctx, const SQObjectPtr *bindings) :
  _ctx(ctx), rootScope(this, nullptr)
{
  if (!bindings || sq_type(*bindings) != OT_TABLE)
    return;
  SQObjectPtr pos, key, val;
  for (SQInteger next; (next = _table(*bindings)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
    if (sq_type(key) == OT_STRING)
      declareSymbol(_stringval(key), newSymbol(nullptr, SK_IMPORT, nullptr, nullptr));
}

ShadowSymbol *NameShadowingChecker::newSymbol(Node *declaration, SymbolKind kind, ShadowScope *scope, const char *name)
{
  return _ctx.getArena()->make<ShadowSymbol>(ShadowSymbol{declaration, nullptr, kind, scope, name});
}

void NameShadowingChecker::declare(const char *name, Node *declaration, SymbolKind kind)
{
  declareSymbol(name, newSymbol(declaration, kind, currentScope, name));
}

void NameShadowingChecker::report(const Node *n, int diagId, ...)
{
  int64_t line, column, width;
  SQCompilationContext::nodePosition(n, line, column, width);
  va_list a;
  va_start(a, diagId);
  _ctx.vReportDiagnostic(diagId, line, column, width, a);
  va_end(a);
}

static bool isGeneratedFunctionName(const ShadowSymbol *s)
{
  return s->kind == SK_FUNCTION && s->declaration && s->declaration->op() == TO_FUNCTION &&
         static_cast<FunctionExpr *>(s->declaration)->name()[0] == '(';
}

static bool isVarargParameter(const ShadowSymbol *s)
{
  return s->kind == SK_PARAMETER && s->declaration && static_cast<ParamDecl *>(s->declaration)->isVararg();
}

bool NameShadowingChecker::reportable(const char *name, const ShadowSymbol *existing, const ShadowSymbol *symbol) const
{
  if (name[0] == '_' || name[0] == '@' || strcmp(name, "this") == 0)
    return false;
  // const f = function f() {}: the function's name is the const's own
  if (existing->scope == symbol->scope && symbol->kind == SK_FUNCTION && existing->kind == SK_CONST &&
      stripWrappers(static_cast<ConstDecl *>(existing->declaration)->value()) == symbol->declaration)
    return false;
  // functions without a name of their own share a generated one per line
  if (isGeneratedFunctionName(existing) && isGeneratedFunctionName(symbol))
    return false;
  if (isVarargParameter(existing) && isVarargParameter(symbol))
    return false;
  return true;
}

void NameShadowingChecker::declareSymbol(const char *name, ShadowSymbol *symbol)
{
  HashedName key(name);
  for (ShadowScope *s = currentScope; s; s = s->parent)
  {
    if (s->symbols.empty())
      continue;
    auto it = s->symbols.find(key);
    if (it == s->symbols.end())
      continue;
    const ShadowSymbol *existing = it->second;
    if (reportable(name, existing, symbol))
    {
      const Node *at = symbol->enumConst ? symbol->enumConst->val : symbol->declaration;
      report(at, DI_IDENT_HIDES_IDENT, symbolKindName(symbol->kind), name, symbolKindName(existing->kind));
    }
    break;
  }
  currentScope->symbols.insert_or_assign(name, symbol);
}

void NameShadowingChecker::visitBlock(Block *b)
{
  ShadowScope scope(this, nullptr);
  b->visitChildren(this);
}

void NameShadowingChecker::visitForStatement(ForStatement *s)
{
  ShadowScope scope(this, nullptr);
  s->visitChildren(this);
}

void NameShadowingChecker::visitForeachStatement(ForeachStatement *s)
{
  ShadowScope scope(this, nullptr);
  // the loop variables are declared before the container is visited
  if (s->idx())
    declare(s->idx()->name(), s->idx(), SK_ITERATION_VARIABLE);
  declare(s->val()->name(), s->val(), SK_ITERATION_VARIABLE);
  s->container()->visit(this);
  s->body()->visit(this);
}

void NameShadowingChecker::visitTryStatement(TryStatement *s)
{
  s->tryStatement()->visit(this);
  for (CatchClause &c : s->catches())
  {
    ShadowScope scope(this, nullptr);
    if (c.exceptionType)
      c.exceptionType->visit(this);
    declare(c.exceptionId->name(), c.exceptionId, SK_EXCEPTION);
    c.catchStatement->visit(this);
  }
}

void NameShadowingChecker::visitFunctionExpr(FunctionExpr *f)
{
  ShadowScope *enclosing = currentScope;
  ShadowScope scope(this, f);
  // methods and members are reached through their table or class, not by
  // name; a function's own name is visible inside it only
  Node *owner = enclosing->owner;
  if (!owner || (owner->op() != TO_TABLE && owner->op() != TO_CLASS))
    declareSymbol(f->name(), newSymbol(f, SK_FUNCTION, enclosing, f->name()));
  f->visitChildren(this);
}

void NameShadowingChecker::visitTableExpr(TableExpr *t)
{
  ShadowScope scope(this, t);
  t->visitChildren(this);
}

void NameShadowingChecker::visitClassExpr(ClassExpr *c)
{
  ShadowScope scope(this, c);
  c->visitChildren(this);
}

void NameShadowingChecker::visitVarDecl(VarDecl *d)
{
  if (d->initializer())
    d->initializer()->visit(this);
  Expr *init = d->initializer();
  if (!d->isAssignable() && init && init->op() == TO_FUNCTION)
    declare(d->name(), init, SK_FUNCTION);
  else
    declare(d->name(), d, d->isAssignable() ? SK_VARIABLE : SK_BINDING);
}

void NameShadowingChecker::visitParamDecl(ParamDecl *p)
{
  if (p->defaultValue())
    p->defaultValue()->visit(this);
  declare(p->name(), p, SK_PARAMETER);
}

void NameShadowingChecker::visitConstDecl(ConstDecl *c)
{
  declare(c->name(), c, SK_CONST);
  c->value()->visit(this);
}

void NameShadowingChecker::visitEnumDecl(EnumDecl *e)
{
  declare(e->name(), e, SK_ENUM);
  for (EnumConst &c : e->constants())
  {
    size_t len = strlen(e->name()) + 1 + strlen(c.id);
    char *qualified = static_cast<char *>(_ctx.getArena()->allocate(len + 1));
    snprintf(qualified, len + 1, "%s.%s", e->name(), c.id);
    ShadowSymbol *s = newSymbol(e, SK_ENUM_CONST, currentScope, qualified);
    s->enumConst = &c;
    declareSymbol(qualified, s);
  }
}

} // namespace SQCompilation
