/*
 * Answers structural questions about the syntax tree by comparing node kinds and walking child
 * links; no state is kept between calls. Two habits run through it: loops that peel off wrappers
 * such as parentheses, single-declaration groups and nested blocks, and comparisons of TreeOp
 * values that rely on the order of the enumerators. Nodes found are returned as pointers into the
 * tree passed in, with null for no match. Several functions build on others here, so a change to
 * unwrapParens or isTerminator also reaches the searches for conditions and jumps.
 */
#include "expr_predicates.h"

#include "helper_visitors.h"
#include "node_equal.h"

#include <string.h>

namespace SQCompilation
{

Expr *unwrapParens(Expr *e)
{
  while (e && e->op() == TO_PAREN)
    e = e->as<UnExpr>()->argument();
  return e;
}

Expr *stripWrappers(Expr *e)
{
  while (e && (e->op() == TO_PAREN || e->op() == TO_INLINE_CONST))
    e = e->as<UnExpr>()->argument();
  return e;
}

// Holds only while the compound assignment operators stay contiguous in TreeOp, from TO_PLUSEQ to
// TO_MODEQ.
bool isCompoundAssignOp(TreeOp op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }

bool isModificationNode(const Node *n)
{
  TreeOp op = n->op();
  return op == TO_ASSIGN || isCompoundAssignOp(op) || op == TO_INC;
}

Expr *modificationTarget(Node *n)
{
  if (!isModificationNode(n))
    return nullptr;
  // An increment is an IncExpr with a single argument; the other modification nodes are BinExpr
  // and write their left side.
  return n->op() == TO_INC ? n->as<IncExpr>()->argument() : n->as<BinExpr>()->lhs();
}

bool cannotBeNull(Expr *e)
{
  TreeOp op = e->op();
  if ((op >= TO_OR && op <= TO_DIV) || op == TO_ADD || op == TO_SUB)
    return true;
  switch (op)
  {
    case TO_NOT:
    case TO_BNOT:
    case TO_NEG:
    case TO_TYPEOF:
    case TO_RESUME:
    case TO_ROOT_TABLE_ACCESS:
    case TO_INC:
    case TO_ARRAY:
    case TO_TABLE:
    case TO_CLASS:
    case TO_FUNCTION: return true;
    case TO_LITERAL: return e->as<LiteralExpr>()->kind() != LK_NULL;
    // False means that the shape alone proves nothing, not that the value can be null.
    default: return false;
  }
}

bool isBooleanResult(Expr *e)
{
  while (e->op() == TO_NULLC || e->op() == TO_OROR || e->op() == TO_ANDAND)
    e = e->as<BinExpr>()->rhs();
  if (isComparisonOp(e->op()))
    return true;
  switch (e->op())
  {
    case TO_IN:
    case TO_NOT: return true;
    case TO_LITERAL: return e->as<LiteralExpr>()->kind() == LK_BOOL;
    default: return false;
  }
}

bool isComparisonOp(TreeOp op)
{
  // TO_3WAYCMP is left out because its result is a number, not a boolean.
  return op == TO_NE || op == TO_EQ || op == TO_GE || op == TO_GT || op == TO_LE || op == TO_LT;
}

bool bindsTighterThanNullCoalesce(TreeOp op) { return (op >= TO_OROR && op <= TO_ADD) || op == TO_BNOT; }

Id *nullCheckedRoot(Expr *e)
{
  // Traced on 'a?.b.c()': the call and '.c' are not null-safe and only move e down; '?.b' sets
  // start to a, where the walk ends, so a is returned. Without a null-safe link start stays the
  // whole expression, so 'a.b' gives null and a bare 'a' gives itself.
  Expr *start = e;
  for (;;)
  {
    Expr *below;
    bool nullSafe;
    if (e->op() == TO_CALL)
    {
      below = e->as<CallExpr>()->callee();
      nullSafe = e->as<CallExpr>()->isNullable();
    }
    else if (e->isAccessExpr())
    {
      below = e->as<AccessExpr>()->receiver();
      nullSafe = e->as<AccessExpr>()->isNullable();
    }
    else
      break;
    if (nullSafe)
      start = below;
    e = below;
  }
  return start->op() == TO_ID ? start->as<Id>() : nullptr;
}

bool hasNullSafeLink(Expr *e)
{
  // Follows accesses only, so a call inside the chain ends the walk, unlike in nullCheckedRoot.
  for (; e && e->isAccessExpr(); e = e->as<AccessExpr>()->receiver())
    if (e->as<AccessExpr>()->isNullable())
      return true;
  return false;
}

bool isMutableContainerExpr(Expr *e)
{
  e = unwrapParens(e);
  switch (e->op())
  {
    case TO_CLONE:
    case TO_ARRAY:
    case TO_TABLE:
    case TO_CLASS:
    case TO_CALL: return true;
    case TO_NULLC: return isMutableContainerExpr(e->as<BinExpr>()->rhs());
    case TO_TERNARY:
      return isMutableContainerExpr(e->as<TerExpr>()->trueExpr()) || isMutableContainerExpr(e->as<TerExpr>()->falseExpr());
    default: return false;
  }
}

bool isIdNamed(Expr *e, const char *name)
{
  e = unwrapParens(e);
  return e && e->op() == TO_ID && strcmp(e->as<Id>()->name(), name) == 0;
}

bool isTerminator(TreeOp op) { return op == TO_RETURN || op == TO_THROW || op == TO_BREAK || op == TO_CONTINUE; }

bool statementFallsThrough(Statement *s)
{
  if (isTerminator(s->op()))
    return false;
  // Looks one level deep: '{ return }' does not fall through, but a jump inside a nested block or
  // an 'if' is not seen and the statement counts as falling through.
  if (s->op() == TO_BLOCK)
    for (Statement *inner : s->as<Block>()->statements())
      if (isTerminator(inner->op()))
        return false;
  return true;
}

FunctionExpr *functionOfDeclaration(Node *n)
{
  while (n && n->op() == TO_VAR)
    n = n->as<VarDecl>()->initializer();
  return n && n->op() == TO_FUNCTION ? n->as<FunctionExpr>() : nullptr;
}

bool occursIn(Expr *e, Node *subtree)
{
  // The expression is what is sought and subtree is what gets walked.
  ExistsChecker search(e);
  subtree->visit(&search);
  return search.found;
}

// out may be filled in even when the result is false, for instance by a declaration without
// initializer, so the return value must be tested before value is used.
bool assignmentParts(Statement *s, AssignmentParts &out)
{
  if (s->op() == TO_EXPR_STMT)
  {
    Expr *e = s->as<ExprStatement>()->expression();
    if (e->op() != TO_ASSIGN)
      return false;
    BinExpr *a = e->as<BinExpr>();
    out = {unwrapParens(a->lhs()), unwrapParens(a->rhs()), a};
    return out.target && out.value;
  }
  // A group of one is treated as its declaration. A group of several keeps its TO_DECL_GROUP kind
  // and is rejected by the next test.
  if (s->op() == TO_DECL_GROUP && s->as<DeclGroup>()->declarations().size() == 1)
    s = s->as<DeclGroup>()->declarations()[0];
  if (s->op() != TO_VAR)
    return false;
  VarDecl *d = s->as<VarDecl>();
  out = {d->nameId(), d->initializer(), d};
  return out.target && out.value;
}

// The parser wraps a braceless body in a block spanning exactly its one
// statement; such a block is not a body the author wrote.
static bool isBracelessWrapper(Block *b)
{
  if (b->statements().size() != 1)
    return false;
  Statement *s = b->statements()[0];
  // All four positions must agree; written braces make the block start before and end after its
  // statement.
  return b->lineStart() == s->lineStart() && b->columnStart() == s->columnStart() && b->lineEnd() == s->lineEnd() &&
         b->columnEnd() == s->columnEnd();
}

static bool hasCall(Node *n)
{
  CallExistsChecker search;
  n->visit(&search);
  return search.found;
}

// Finds an 'if' that is reached with the enclosing condition still as it was tested. Only
// declarations without calls may come before it, since a call or another statement could change
// what the condition depends on.
IfStatement *firstNestedIf(Statement *s)
{
  if (!s || s->op() != TO_BLOCK || isBracelessWrapper(s->as<Block>()))
    return nullptr;
  for (Statement *inner : s->as<Block>()->statements())
  {
    if (inner->op() == TO_IF)
      return inner->as<IfStatement>();
    if ((inner->op() != TO_VAR && inner->op() != TO_DECL_GROUP) || hasCall(inner))
      return nullptr;
  }
  return nullptr;
}

// Descends through nested blocks and counts empty statements, which trailingEmptyStatement depends
// on; lastNonEmptyStatement is the variant that ignores them. An empty block gives null.
Statement *lastStatementOf(Statement *s)
{
  while (s && s->op() == TO_BLOCK)
  {
    ArenaList<Statement *> &list = s->as<Block>()->statements();
    s = list.empty() ? nullptr : list.back();
  }
  return s;
}

// '{ ; { f() } }' comes down to the statement f(), because empty statements are not counted. A
// block with two or more real statements is returned whole, and one with none gives null.
Statement *unwrapSingleStatementBlocks(Statement *s)
{
  while (s && s->op() == TO_BLOCK)
  {
    Statement *only = nullptr;
    int count = 0;
    for (Statement *inner : s->as<Block>()->statements())
      if (inner->op() != TO_EMPTY)
      {
        only = inner;
        ++count;
      }
    if (count == 0)
      return nullptr;
    if (count > 1)
      return s;
    s = only;
  }
  return s;
}

Statement *lastNonEmptyStatement(Statement *s)
{
  while (s && s->op() == TO_BLOCK)
  {
    Statement *last = nullptr;
    for (Statement *inner : s->as<Block>()->statements())
      if (inner->op() != TO_EMPTY)
        last = inner;
    // Null if the block had only empty statements, which ends the loop and is returned.
    s = last;
  }
  return s;
}

Expr *findEqualSubcondition(Expr *a, Expr *c)
{
  c = unwrapParens(c);
  if (NodeEqualChecker().check(a, c))
    return c;
  // Only '&&' is taken apart, because each part must hold for the whole to hold. With a sought in
  // 'b && (a && d)', b fails, the right side is unwrapped and split, and its left part a is
  // returned.
  if (c->op() != TO_ANDAND)
    return nullptr;
  if (Expr *found = findEqualSubcondition(a, c->as<BinExpr>()->lhs()))
    return found;
  return findEqualSubcondition(a, c->as<BinExpr>()->rhs());
}

IfStatement *findEqualElseIfCondition(Expr *c, Statement *s)
{
  NodeEqualChecker equal;
  for (s = unwrapSingleStatementBlocks(s); s && s->op() == TO_IF; s = unwrapSingleStatementBlocks(s))
  {
    IfStatement *ifs = s->as<IfStatement>();
    if (equal.check(c, ifs->condition()))
      return ifs;
    // May be null or a plain else body; unwrapping passes null through, and the loop ends at
    // anything that is not an 'if'.
    s = ifs->elseBranch();
  }
  return nullptr;
}

bool tableLiteralLacksKey(TableExpr *t, const char *name)
{
  for (const TableMember &m : t->members())
  {
    Expr *key = m.key ? unwrapParens(m.key) : nullptr;
    if (!key || key->op() != TO_LITERAL)
    {
      // A computed key or a spread may bring any name.
      if (!key || (m.memberFlags & TMF_COMPUTED_KEY))
        return false;
      continue;
    }
    LiteralExpr *l = key->as<LiteralExpr>();
    // Literal keys of other kinds, such as integers, cannot equal the name and are passed over.
    if (l->kind() == LK_STRING && strcmp(l->asString(), name) == 0)
      return false;
  }
  return true;
}

bool isNullLiteral(const Expr *e)
{
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_NULL;
}

bool isStringLiteral(const Expr *e)
{
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_STRING;
}

} // namespace SQCompilation
