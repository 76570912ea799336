/*
 * Decides whether two syntax subtrees have the same structure and content, giving a plain yes or
 * no. check handles identical, null and differently typed nodes, then sameKindEqual picks the
 * comparison for the shared kind, and its helpers come back to check for each child. The first
 * mismatch ends the comparison. The checker keeps no state in the code here, so a temporary one
 * serves each query. The rules are stricter in places than those of NodeDiffComputer, so a
 * difference of 0 there does not mean that the trees are equal here.
 */
#include "node_equal.h"

#include <string.h>

namespace SQCompilation
{

bool equalTrees(Node *a, Node *b) { return NodeEqualChecker().check(a, b); }

// Two null names are the same name, and a null name differs from any real one. Comparing the
// pointers first answers the case of two nulls and spares strcmp for a shared string. Letter case
// counts.
bool sameName(const char *a, const char *b)
{
  if (a == b)
    return true;
  return a && b && strcmp(a, b) == 0;
}

bool NodeEqualChecker::check(Node *a, Node *b) const
{
  // Covers a node compared with itself and two absent children; the next test can then treat a
  // single null as a mismatch.
  if (a == b)
    return true;
  if (!a || !b || a->op() != b->op())
    return false;
  // From here on both nodes are non-null and of one kind, which the casts in sameKindEqual need.
  return sameKindEqual(a, b);
}

template <typename T>
bool NodeEqualChecker::listEqual(ArenaList<T *> &a, ArenaList<T *> &b) const
{
  // The sizes must agree before the loop, which uses one index for both lists. Elements are
  // compared by position, so the same elements in another order are unequal.
  if (a.size() != b.size())
    return false;
  for (uint32_t i = 0; i < a.size(); ++i)
    if (!check(a[i], b[i]))
      return false;
  return true;
}

bool NodeEqualChecker::blockEqual(Block *a, Block *b) const
{
  // The role of a block counts as well as its statements: a block flagged as a body is unequal to
  // a plain nested block with the same content. NodeDiffComputer compares the statements alone.
  return a->isRoot() == b->isRoot() && a->isBody() == b->isBody() && listEqual(a->statements(), b->statements());
}

bool NodeEqualChecker::switchEqual(SwitchStatement *a, SwitchStatement *b) const
{
  // Testing the case counts here lets the loop below index both lists together.
  if (!check(a->expression(), b->expression()) || a->cases().size() != b->cases().size())
    return false;
  for (uint32_t i = 0; i < a->cases().size(); ++i)
  {
    const SwitchCase &ca = a->cases()[i], &cb = b->cases()[i];
    if (!check(ca.val, cb.val) || !check(ca.stmt, cb.stmt))
      return false;
  }
  // Two switches without a default both have null here and match; a default on one side only makes
  // them unequal.
  return check(a->defaultCase().stmt, b->defaultCase().stmt);
}

bool NodeEqualChecker::tryEqual(TryStatement *a, TryStatement *b) const
{
  if (!check(a->tryStatement(), b->tryStatement()) || a->catches().size() != b->catches().size())
    return false;
  for (uint32_t i = 0; i < a->catches().size(); ++i)
  {
    const CatchClause &ca = a->catches()[i], &cb = b->catches()[i];
    // A clause matches only if its type, its variable and its body all do, so renaming the caught
    // variable makes two try statements unequal.
    if (!check(ca.exceptionType, cb.exceptionType) || !check(ca.exceptionId, cb.exceptionId) ||
        !check(ca.catchStatement, cb.catchStatement))
      return false;
  }
  return true;
}

bool NodeEqualChecker::literalEqual(LiteralExpr *a, LiteralExpr *b) const
{
  // The kinds must agree before a value is read, since each accessor below belongs to one kind. It
  // also makes the integer 1 and the float 1.0 unequal.
  if (a->kind() != b->kind())
    return false;
  switch (a->kind())
  {
    case LK_STRING: return a->sameString(b);
    case LK_INT: return a->asInteger() == b->asInteger();
    // This is the numeric comparison of the language: 0.0 equals -0.0, and two separate NaN
    // literals are unequal.
    case LK_FLOAT: return a->asFloat() == b->asFloat();
    case LK_BOOL: return a->asBool() == b->asBool();
    case LK_NULL: return true;
  }
  return false;
}

bool NodeEqualChecker::tableEqual(TableExpr *a, TableExpr *b) const
{
  ArenaList<TableMember> &ma = a->members(), &mb = b->members();
  if (ma.size() != mb.size())
    return false;
  // All member flags must match, not just the static one that the difference measure looks at.
  // Order counts too: a table with a then b is unequal to one with b then a.
  for (uint32_t i = 0; i < ma.size(); ++i)
    if (!check(ma[i].key, mb[i].key) || !check(ma[i].value, mb[i].value) || ma[i].memberFlags != mb[i].memberFlags)
      return false;
  return true;
}

bool NodeEqualChecker::functionEqual(FunctionExpr *a, FunctionExpr *b) const
{
  // The cheap flags and the name come first, so the bodies are walked only when the signatures
  // agree. Names are compared as stored, without the special treatment that functionDiff gives to
  // generated ones.
  return a->isVararg == b->isVararg && a->isLambda == b->isLambda && sameName(a->name(), b->name()) &&
         listEqual(a->parameters(), b->parameters()) && check(a->body(), b->body());
}

bool NodeEqualChecker::callEqual(CallExpr *a, CallExpr *b) const
{
  // A null-safe call and a plain call of the same function with the same arguments are unequal.
  return a->isNullable() == b->isNullable() && check(a->callee(), b->callee()) && listEqual(a->arguments(), b->arguments());
}

bool NodeEqualChecker::enumEqual(EnumDecl *a, EnumDecl *b) const
{
  if (a->isGlobal() != b->isGlobal() || !sameName(a->name(), b->name()) || a->constants().size() != b->constants().size())
    return false;
  for (uint32_t i = 0; i < a->constants().size(); ++i)
  {
    const EnumConst &ca = a->constants()[i], &cb = b->constants()[i];
    // Constants are paired by position and need both the same name and the same value.
    if (!sameName(ca.id, cb.id) || !check(ca.val, cb.val))
      return false;
  }
  return true;
}

bool NodeEqualChecker::valueDeclEqual(ValueDecl *a, ValueDecl *b) const
{
  // Serves variables and parameters alike; expression() may be null on both sides, which check
  // accepts as equal.
  return check(a->expression(), b->expression()) && sameName(a->name(), b->name());
}

bool NodeEqualChecker::varDeclEqual(VarDecl *a, VarDecl *b) const
{
  // Two variables with the same name and initializer still differ if only one of them can be
  // assigned again.
  return a->isAssignable() == b->isAssignable() && valueDeclEqual(a, b);
}

bool NodeEqualChecker::declGroupEqual(DeclGroup *a, DeclGroup *b) const
{
  return listEqual(a->declarations(), b->declarations());
}

// Expects the state check leaves: two non-null nodes with the same op(). The kind of the first
// node therefore chooses the cast for both.
bool NodeEqualChecker::sameKindEqual(Node *a, Node *b) const
{
  switch (a->op())
  {
    case TO_BLOCK: return blockEqual(a->as<Block>(), b->as<Block>());
    case TO_IF:
    {
      IfStatement *x = a->as<IfStatement>(), *y = b->as<IfStatement>();
      return check(x->condition(), y->condition()) && check(x->thenBranch(), y->thenBranch()) &&
             check(x->elseBranch(), y->elseBranch());
    }
    case TO_WHILE:
    {
      WhileStatement *x = a->as<WhileStatement>(), *y = b->as<WhileStatement>();
      return check(x->condition(), y->condition()) && check(x->body(), y->body());
    }
    case TO_DOWHILE:
    {
      DoWhileStatement *x = a->as<DoWhileStatement>(), *y = b->as<DoWhileStatement>();
      return check(x->body(), y->body()) && check(x->condition(), y->condition());
    }
    case TO_FOR:
    {
      ForStatement *x = a->as<ForStatement>(), *y = b->as<ForStatement>();
      return check(x->initializer(), y->initializer()) && check(x->condition(), y->condition()) &&
             check(x->modifier(), y->modifier()) && check(x->body(), y->body());
    }
    case TO_FOREACH:
    {
      ForeachStatement *x = a->as<ForeachStatement>(), *y = b->as<ForeachStatement>();
      return check(x->idx(), y->idx()) && check(x->val(), y->val()) && check(x->container(), y->container()) &&
             check(x->body(), y->body());
    }
    case TO_SWITCH: return switchEqual(a->as<SwitchStatement>(), b->as<SwitchStatement>());
    case TO_RETURN:
      // The return of a lambda is kept apart from an ordinary return statement, even when both
      // return the same expression.
      return a->as<ReturnStatement>()->isLambdaReturn() == b->as<ReturnStatement>()->isLambdaReturn() &&
             check(a->as<ReturnStatement>()->argument(), b->as<ReturnStatement>()->argument());
    case TO_YIELD:
    case TO_THROW: return check(a->as<TerminateStatement>()->argument(), b->as<TerminateStatement>()->argument());
    case TO_EXPR_STMT: return check(a->as<ExprStatement>()->expression(), b->as<ExprStatement>()->expression());
    case TO_TRY: return tryEqual(a->as<TryStatement>(), b->as<TryStatement>());
    // These kinds hold nothing beyond their kind, which check has already matched.
    case TO_BREAK:
    case TO_CONTINUE:
    case TO_EMPTY:
    case TO_ROOT_TABLE_ACCESS: return true;
    case TO_DIRECTIVE:
    {
      DirectiveStatement *x = a->as<DirectiveStatement>(), *y = b->as<DirectiveStatement>();
      // Flags to set and flags to clear are compared separately, so turning something on does not
      // equal turning it off.
      return sameName(x->directiveName, y->directiveName) && x->setFlags == y->setFlags &&
             x->clearFlags == y->clearFlags && x->isDefault == y->isDefault;
    }
    case TO_ID: return sameName(a->as<Id>()->name(), b->as<Id>()->name());
    case TO_COMMA: return listEqual(a->as<CommaExpr>()->expressions(), b->as<CommaExpr>()->expressions());
    case TO_ARRAY: return listEqual(a->as<ArrayExpr>()->initializers(), b->as<ArrayExpr>()->initializers());
    case TO_CODE_BLOCK_EXPR: return check(a->as<CodeBlockExpr>()->block(), b->as<CodeBlockExpr>()->block());
    case TO_LITERAL: return literalEqual(a->as<LiteralExpr>(), b->as<LiteralExpr>());
    case TO_INC:
    {
      IncExpr *x = a->as<IncExpr>(), *y = b->as<IncExpr>();
      // Both the step and the position count: i++ is unequal to ++i and to i--.
      return x->diff() == y->diff() && x->isPostfix() == y->isPostfix() && check(x->argument(), y->argument());
    }
    case TO_TABLE: return tableEqual(a->as<TableExpr>(), b->as<TableExpr>());
    case TO_CLASS:
    {
      ClassExpr *x = a->as<ClassExpr>(), *y = b->as<ClassExpr>();
      // The class is passed on as a table, so its members follow the same rules of order and
      // flags.
      return check(x->classKey(), y->classKey()) && check(x->classBase(), y->classBase()) && tableEqual(x, y);
    }
    case TO_FUNCTION: return functionEqual(a->as<FunctionExpr>(), b->as<FunctionExpr>());
    case TO_GETFIELD:
    {
      GetFieldExpr *x = a->as<GetFieldExpr>(), *y = b->as<GetFieldExpr>();
      // The flag and the name are tested before the receiver, which may be a long chain. A field
      // read and a slot read have different kinds, so a.x and a["x"] do not get this far together.
      return x->isNullable() == y->isNullable() && sameName(x->fieldName(), y->fieldName()) &&
             check(x->receiver(), y->receiver());
    }
    case TO_GETSLOT:
    {
      GetSlotExpr *x = a->as<GetSlotExpr>(), *y = b->as<GetSlotExpr>();
      return x->isNullable() == y->isNullable() && check(x->key(), y->key()) && check(x->receiver(), y->receiver());
    }
    case TO_CALL: return callEqual(a->as<CallExpr>(), b->as<CallExpr>());
    case TO_TERNARY:
    {
      TerExpr *x = a->as<TerExpr>(), *y = b->as<TerExpr>();
      return check(x->condition(), y->condition()) && check(x->trueExpr(), y->trueExpr()) &&
             check(x->falseExpr(), y->falseExpr());
    }
    case TO_VAR: return varDeclEqual(a->as<VarDecl>(), b->as<VarDecl>());
    case TO_PARAM: return valueDeclEqual(a->as<ParamDecl>(), b->as<ParamDecl>());
    case TO_CONST:
    {
      ConstDecl *x = a->as<ConstDecl>(), *y = b->as<ConstDecl>();
      return x->isGlobal() == y->isGlobal() && sameName(x->name(), y->name()) && check(x->value(), y->value());
    }
    case TO_DECL_GROUP: return declGroupEqual(a->as<DeclGroup>(), b->as<DeclGroup>());
    case TO_DESTRUCTURE:
    {
      DestructuringDecl *x = a->as<DestructuringDecl>(), *y = b->as<DestructuringDecl>();
      return x->type() == y->type() && check(x->initExpression(), y->initExpression());
    }
    case TO_ENUM: return enumEqual(a->as<EnumDecl>(), b->as<EnumDecl>());
    default: break;
  }
  // Operands are compared side by side, with no regard to operators that allow swapping: a + b is
  // unequal to b + a.
  if (BinExpr::matches(a->op()))
    return check(a->as<BinExpr>()->lhs(), b->as<BinExpr>()->lhs()) && check(a->as<BinExpr>()->rhs(), b->as<BinExpr>()->rhs());
  if (UnExpr::matches(a->op()))
    return check(a->as<UnExpr>()->argument(), b->as<UnExpr>()->argument());
  // Two separate nodes of a kind without a rule above count as unequal, even if they look alike;
  // only a node compared with itself passes, through the first test in check.
  return false;
}

} // namespace SQCompilation
