#include "function_ret_type_eval.h"

#include "checker_visitor.h"
#include "expr_predicates.h"
#include "naming.h"

#include <string.h>

namespace SQCompilation
{

uint32_t FunctionReturnTypeEvaluator::evalLogical(BinExpr *e)
{
  uint32_t l = evalExpr(e->lhs());
  uint32_t fullRight = evalExpr(e->rhs());
  uint32_t r = fullRight & ~(RET_CALL_RESULT | RET_UNKNOWN);
  uint32_t result;
  bool logical = e->op() == TO_OROR || e->op() == TO_ANDAND;
  if (logical && (((l & RET_BOOL) && (r & RET_NUMBER)) || ((r & RET_BOOL) && (l & RET_NUMBER))))
    result = RET_BOOL;
  else if (r & RET_NULL)
    result = RET_NULL;
  else if ((l | r) & RET_STRING)
    result = RET_STRING;
  else
    result = r;
  if ((l | fullRight) & RET_CALL_RESULT)
    result |= RET_CALL_RESULT;
  return result;
}

uint32_t FunctionReturnTypeEvaluator::evalExpr(Expr *e)
{
  switch (e->op())
  {
    case TO_PAREN: return evalExpr(e->as<UnExpr>()->argument());
    case TO_ID: return nameHasPrefix(e->as<Id>()->name(), boolResultPrefixes) ? RET_BOOL : RET_UNKNOWN;
    case TO_NULLC:
    case TO_OROR:
    case TO_ANDAND: return evalLogical(e->as<BinExpr>());
    case TO_ASSIGN: return RET_NONE;
    case TO_OR:
    case TO_XOR:
    case TO_AND:
    case TO_3WAYCMP:
    case TO_USHR:
    case TO_SHR:
    case TO_SHL:
    case TO_MUL:
    case TO_DIV:
    case TO_SUB:
    case TO_BNOT:
    case TO_NEG:
    case TO_INC: return RET_NUMBER;
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_INSTANCEOF:
    case TO_NOT: return RET_BOOL;
    // '%' on a string formats it.
    case TO_MOD: return checker->isPotentiallyString(e->as<BinExpr>()->rhs()) ? RET_UNKNOWN : RET_NUMBER;
    case TO_ADD:
    {
      uint32_t m = evalExpr(e->as<BinExpr>()->lhs()) | evalExpr(e->as<BinExpr>()->rhs());
      return (m & RET_STRING) ? RET_STRING : (m & RET_NUMBER) ? RET_NUMBER : m;
    }
    case TO_LITERAL:
      switch (e->as<LiteralExpr>()->kind())
      {
        case LK_STRING: return RET_STRING;
        case LK_BOOL: return RET_BOOL;
        case LK_NULL: return RET_NULL;
        case LK_INT:
        case LK_FLOAT: return RET_NUMBER;
      }
      return RET_UNKNOWN;
    case TO_ARRAY: return RET_ARRAY;
    case TO_TABLE: return RET_TABLE;
    case TO_CLASS: return RET_CLASS;
    case TO_FUNCTION: return RET_FUNCTION;
    case TO_GETFIELD:
    {
      GetFieldExpr *g = e->as<GetFieldExpr>();
      uint32_t m = nameHasPrefix(g->fieldName(), boolResultPrefixes) ? RET_BOOL : RET_UNKNOWN;
      return g->isNullable() ? m | RET_NULL : m;
    }
    case TO_GETSLOT: return e->as<GetSlotExpr>()->isNullable() ? RET_NULL : 0;
    case TO_CALL:
    {
      CallExpr *call = e->as<CallExpr>();
      uint32_t m = RET_CALL_RESULT;
      if (checker->isPotentiallyString(call))
        m |= RET_STRING;
      if (nameHasPrefix(checker->calleeNameOf(call), boolResultPrefixes))
        m |= RET_BOOL;
      if (call->isNullable())
        m |= RET_NULL;
      return m;
    }
    case TO_TERNARY: return evalExpr(e->as<TerExpr>()->trueExpr()) | evalExpr(e->as<TerExpr>()->falseExpr());
    default: return checker->isPotentiallyString(e) ? RET_STRING : RET_UNKNOWN;
  }
}

// A case that does not return lets the switch end without a return only when
// it breaks out; one that runs into the next case is judged with that case.
uint32_t FunctionReturnTypeEvaluator::evalSwitch(SwitchStatement *s, bool &returnsOnAllPaths)
{
  uint32_t mask = 0;
  returnsOnAllPaths = true;
  for (SwitchCase &c : s->cases())
  {
    bool caseReturns = false;
    mask |= evalStatement(c.stmt, caseReturns);
    Statement *last = caseReturns ? nullptr : lastStatementOf(c.stmt);
    if (last && last->op() == TO_BREAK)
      returnsOnAllPaths = false;
  }
  Statement *def = s->defaultCase().stmt;
  if (!def)
  {
    returnsOnAllPaths = false;
    return mask;
  }
  bool defaultReturns = false;
  mask |= evalStatement(def, defaultReturns);
  returnsOnAllPaths = returnsOnAllPaths && defaultReturns;
  return mask;
}

uint32_t FunctionReturnTypeEvaluator::evalStatement(Statement *s, bool &returnsOnAllPaths)
{
  returnsOnAllPaths = false;
  if (!s)
    return 0;
  switch (s->op())
  {
    case TO_BLOCK:
    {
      uint32_t mask = 0;
      for (Statement *inner : s->as<Block>()->statements())
        if (inner->op() != TO_EMPTY)
          mask |= evalStatement(inner, returnsOnAllPaths);
      return mask;
    }
    case TO_IF:
    {
      IfStatement *ifs = s->as<IfStatement>();
      bool thenReturns = false, elseReturns = false;
      uint32_t mask = evalStatement(ifs->thenBranch(), thenReturns);
      if (!ifs->elseBranch())
        return mask;
      mask |= evalStatement(ifs->elseBranch(), elseReturns);
      returnsOnAllPaths = thenReturns && elseReturns;
      return mask;
    }
    case TO_WHILE:
    case TO_DOWHILE:
    case TO_FOR:
    case TO_FOREACH:
    {
      bool ignored = false;
      return evalStatement(s->as<LoopStatement>()->body(), ignored);
    }
    case TO_SWITCH: return evalSwitch(s->as<SwitchStatement>(), returnsOnAllPaths);
    case TO_RETURN:
      returnsOnAllPaths = true;
      return s->as<ReturnStatement>()->argument() ? evalExpr(s->as<ReturnStatement>()->argument()) : RET_NONE;
    case TO_THROW: returnsOnAllPaths = true; return RET_THROW;
    case TO_TRY:
    {
      TryStatement *t = s->as<TryStatement>();
      bool all = false;
      uint32_t mask = evalStatement(t->tryStatement(), all);
      for (CatchClause &c : t->catches())
      {
        bool catchReturns = false;
        mask |= evalStatement(c.catchStatement, catchReturns);
        all = all && catchReturns;
      }
      returnsOnAllPaths = all;
      return mask;
    }
    default: return 0;
  }
}

uint32_t FunctionReturnTypeEvaluator::evaluateFunction(Statement *body, bool *returnsOnAllPaths)
{
  bool all = false;
  uint32_t mask = evalStatement(body, all);
  if (returnsOnAllPaths)
    *returnsOnAllPaths = all;
  return all ? mask : mask | RET_NONE;
}

bool CheckerVisitor::isPotentiallyString(Expr *e)
{
  e = unwrapParens(e);
  if (e->op() == TO_LITERAL)
    return e->as<LiteralExpr>()->kind() == LK_STRING;
  if (e->op() == TO_NULLC)
  {
    Expr *fallback = unwrapParens(e->as<BinExpr>()->rhs());
    if (fallback->op() == TO_LITERAL && fallback->as<LiteralExpr>()->kind() == LK_STRING)
      return isPotentiallyString(e->as<BinExpr>()->lhs());
  }
  if (e->op() == TO_CALL)
  {
    Expr *callee = e->as<CallExpr>()->callee();
    const char *name = callee->op() == TO_ID ? callee->as<Id>()->name()
                       : callee->op() == TO_GETFIELD ? callee->as<GetFieldExpr>()->fieldName()
                                                      : nullptr;
    if (name && (strcmp(name, "loc") == 0 || nameInList(name, stringResultFunctions)))
      return true;
  }
  if (e->op() == TO_ADD)
    return isPotentiallyString(e->as<BinExpr>()->lhs()) || isPotentiallyString(e->as<BinExpr>()->rhs());
  Expr *ev = unwrapParens(evaluate(e));
  return ev != e && ev->op() == TO_LITERAL && ev->as<LiteralExpr>()->kind() == LK_STRING;
}

static const char *idOrFieldName(Expr *e)
{
  if (e->op() == TO_ID)
    return e->as<Id>()->name();
  if (e->op() == TO_GETFIELD)
    return e->as<GetFieldExpr>()->fieldName();
  return nullptr;
}

bool CheckerVisitor::nameImpliesResult(const char *name, CallExpr *call)
{
  if (!name)
    return false;
  if (nameInList(name, mustUseResultFunctions))
    return true;
  if (!nameHasPrefix(name, boolResultPrefixes))
    return false;
  if (call->arguments().size() != 1)
    return true;
  // A boolean-named function given a boolean is taken as a setter (setVisible(isShown())).
  Expr *arg = call->arguments()[0];
  if (isBooleanResult(arg))
    return false;
  if (arg->op() == TO_ID && nameHasPrefix(arg->as<Id>()->name(), boolResultPrefixes))
    return false;
  if (arg->op() == TO_CALL && nameImpliesResult(idOrFieldName(arg->as<CallExpr>()->callee()), arg->as<CallExpr>()))
    return false;
  return !isBooleanResult(evaluate(arg));
}

} // namespace SQCompilation
