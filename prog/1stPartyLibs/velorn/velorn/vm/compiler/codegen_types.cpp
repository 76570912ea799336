// Code generator: static types. The inference gives the set of types an
// expression may produce (-1 when unknown), cached on the node; a declared
// mask that the inferred set leaves is a compile error, and a mask the
// inference cannot prove gets a run-time OP_CHECKTYPE.
#include "codegen.h"

#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqstring.h>
#include <sqtypemask.h>

#include <string.h>

namespace SQCompilation
{

namespace
{
// Each type is one bit, so a set of types is the OR of its members: T_NUMBER (0x6) is T_INT |
// T_FLOAT and T_FUNCTION (0x300) is T_CLOSURE | T_NATIVE. The unknown set, -1, has every bit on,
// so code below must test for it before doing bit arithmetic, or it would look like "may be
// anything listed here".
constexpr int32_t T_NULL = 0x1, T_INT = 0x2, T_FLOAT = 0x4, T_BOOL = 0x8, T_STRING = 0x10, T_TABLE = 0x20,
                  T_ARRAY = 0x40, T_CLOSURE = 0x100, T_NATIVE = 0x200, T_FUNCTION = 0x300, T_CLASS = 0x4000,
                  T_INSTANCE = 0x8000, T_NUMBER = 0x6;
constexpr int kTypeTextSize = 160;

// Maps a value known at compile time to its single type bit. Kinds without a bit of their own give
// -1, unknown, rather than an empty set.
int32_t typeOfValue(const SQObjectPtr &v)
{
  switch (sq_type(v))
  {
    case OT_NULL: return T_NULL;
    case OT_BOOL: return T_BOOL;
    case OT_INTEGER: return T_INT;
    case OT_FLOAT: return T_FLOAT;
    case OT_STRING: return T_STRING;
    case OT_TABLE: return T_TABLE;
    case OT_ARRAY: return T_ARRAY;
    case OT_CLOSURE: return T_CLOSURE;
    case OT_NATIVECLOSURE: return T_NATIVE;
    case OT_CLASS: return T_CLASS;
    case OT_INSTANCE: return T_INSTANCE;
    default: return -1;
  }
}

bool isNullLiteral(Expr *e)
{
  e = CodeGenVisitor::unparen(e);
  return e->op() == TO_LITERAL && static_cast<LiteralExpr *>(e)->kind() == LK_NULL;
}

int32_t arithmeticType(int32_t l, int32_t r)
{
  // Both operands must be provably numeric. An operand of T_INT | T_NULL (0x3) leaves 0x1 outside
  // T_NUMBER, so the result is unknown.
  if (l == -1 || r == -1 || ((l | r) & ~T_NUMBER))
    return -1;
  if (l == T_INT && r == T_INT)
    return T_INT;
  if ((l & T_NUMBER) && (r & T_NUMBER) && ((l | r) & T_FLOAT))
    return T_FLOAT;
  return T_NUMBER;
}

int32_t additionType(int32_t l, int32_t r)
{
  // The instance test comes before the string test, so a possible instance on either side makes
  // the sum unknown even when the other side is a string.
  if (l == -1 || r == -1 || ((l | r) & T_INSTANCE))
    return -1;
  // Equality, not a bit test: one operand must be a string for certain. T_STRING | T_NULL with
  // T_INT does not qualify and falls through to unknown.
  if (l == T_STRING || r == T_STRING)
    return T_STRING;
  if ((l | r) & ~T_NUMBER)
    return -1;
  if (l == T_INT && r == T_INT)
    return T_INT;
  if ((l | r) & T_FLOAT)
    return T_FLOAT;
  return T_NUMBER;
}

// Two expressions that name the same variable.
bool sameVariable(Expr *a, Expr *b)
{
  a = CodeGenVisitor::unparen(a);
  b = CodeGenVisitor::unparen(b);
  // Only plain identifiers match, so a field access such as a.b is never treated as the same
  // variable, even when both sides are spelled alike.
  return a->op() == TO_ID && b->op() == TO_ID &&
         strcmp(static_cast<Id *>(a)->name(), static_cast<Id *>(b)->name()) == 0;
}
} // namespace

// Memoised entry point for inference. The first answer for a node is kept, -1 included, so later
// changes to a binding's recorded type do not alter a node that was already asked about.
int32_t CodeGenVisitor::exprType(Expr *e)
{
  auto known = _exprTypes.find(e);
  if (known != _exprTypes.end())
    return known->second;
  // Inference calls back into exprType for the operands and adds their entries to the same map, so
  // this node's entry is inserted only afterwards, with a fresh lookup.
  int32_t t = inferExprType(e);
  _exprTypes.emplace(e, t);
  return t;
}

int32_t CodeGenVisitor::idType(Id *id)
{
  BindingRef b = lookupBinding(id);
  switch (b.kind)
  {
    case BK_LOCAL:
    // The inferred type wins when there is one; the declared type is the fallback, and it may
    // itself be -1.
    case BK_OUTER: return b.info.inferredType != -1 ? b.info.inferredType : b.info.declaredType;
    case BK_CONSTANT: return typeOfValue(b.value);
    default: return -1;
  }
}

// Only the base library's freeze hands back its argument's type: it reaches
// scripts as a pure native constant of that name. A script function that
// happens to be called freeze proves nothing.
bool CodeGenVisitor::isTrustedFreeze(Expr *callee)
{
  callee = unparen(callee);
  if (callee->op() != TO_ID || strcmp(static_cast<Id *>(callee)->name(), "freeze") != 0)
    return false;
  BindingRef b = lookupBinding(static_cast<Id *>(callee));
  if (b.kind != BK_CONSTANT || sq_type(b.value) != OT_NATIVECLOSURE)
    return false;
  SQNativeClosure *nc = _nativeclosure(b.value);
  // The closure's own name is compared as well, so a different native bound to a constant called
  // freeze is not accepted. The OT_STRING test must come before _stringval reads the name.
  return nc->IsPure() && sq_type(nc->_name) == OT_STRING && strcmp(_stringval(nc->_name), "freeze") == 0;
}

int32_t CodeGenVisitor::inferExprType(Expr *e)
{
  switch (e->op())
  {
    case TO_ID: return idType(static_cast<Id *>(e));
    case TO_COMMA:
    {
      ArenaList<Expr *> &list = static_cast<CommaExpr *>(e)->expressions();
      return list.size() ? exprType(list[list.size() - 1]) : -1;
    }
    case TO_NULLC:
    {
      BinExpr *b = static_cast<BinExpr *>(e);
      int32_t l = exprType(b->lhs()), r = exprType(b->rhs());
      // The left value is used only when it is not null, so its null bit goes while the right side
      // keeps its own. With l = T_INT | T_NULL (0x3) and r = T_STRING (0x10) the result is 0x12.
      return l == -1 || r == -1 ? -1 : (r | (l & ~T_NULL));
    }
    case TO_OROR:
    case TO_ANDAND:
    {
      BinExpr *b = static_cast<BinExpr *>(e);
      int32_t l = exprType(b->lhs()), r = exprType(b->rhs());
      // These operators yield one of their operands, not a bool, so the result is the union of
      // both sides.
      return l == -1 || r == -1 ? -1 : (l | r);
    }
    case TO_OR:
    case TO_XOR:
    case TO_AND:
    case TO_3WAYCMP:
    case TO_USHR:
    case TO_SHR:
    case TO_SHL:
    case TO_BNOT: return T_INT;
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_INSTANCEOF:
    case TO_NOT: return T_BOOL;
    case TO_MUL:
    case TO_DIV:
    case TO_MOD:
    case TO_SUB:
    {
      BinExpr *b = static_cast<BinExpr *>(e);
      return arithmeticType(exprType(b->lhs()), exprType(b->rhs()));
    }
    case TO_ADD:
    {
      BinExpr *b = static_cast<BinExpr *>(e);
      return additionType(exprType(b->lhs()), exprType(b->rhs()));
    }
    case TO_NEG:
    case TO_INC:
    {
      Expr *arg = e->op() == TO_NEG ? static_cast<UnExpr *>(e)->argument() : static_cast<IncExpr *>(e)->argument();
      int32_t t = exprType(arg);
      // Only the numeric bits survive: T_INT | T_NULL (0x3) gives T_INT. A possible instance makes
      // the result unknown.
      return t == -1 || (t & T_INSTANCE) ? -1 : (t & T_NUMBER);
    }
    case TO_INLINE_CONST:
    case TO_CLONE:
    case TO_PAREN: return exprType(static_cast<UnExpr *>(e)->argument());
    case TO_AWAIT:
    {
      Expr *u = unparen(static_cast<UnExpr *>(e)->argument());
      if (u->op() != TO_CALL)
        return -1;
      CalleeInfo ci = calleeInfo(static_cast<CallExpr *>(u)->callee());
      // For an async callee, resultType is what the await yields, while the bare call is typed as
      // T_INSTANCE in the TO_CALL case. Awaiting anything but a direct call to a known async
      // function stays unknown.
      return ci.known && ci.isAsync ? ci.resultType : -1;
    }
    case TO_LITERAL:
      switch (static_cast<LiteralExpr *>(e)->kind())
      {
        case LK_STRING: return T_STRING;
        case LK_INT: return T_INT;
        case LK_FLOAT: return T_FLOAT;
        case LK_BOOL: return T_BOOL;
        case LK_NULL: return T_NULL;
      }
      return -1;
    case TO_TYPEOF: return T_STRING;
    case TO_ROOT_TABLE_ACCESS:
    case TO_TABLE: return T_TABLE;
    case TO_ARRAY: return T_ARRAY;
    case TO_CLASS: return T_CLASS;
    case TO_FUNCTION: return T_FUNCTION;
    case TO_CALL:
    {
      CallExpr *c = static_cast<CallExpr *>(e);
      if (c->arguments().size() == 1 && isTrustedFreeze(c->callee()))
        return exprType(c->arguments()[0]);
      CalleeInfo ci = calleeInfo(c->callee());
      if (!ci.known)
        return -1;
      int32_t t = ci.isAsync ? T_INSTANCE : ci.resultType;
      // A null-safe call may produce null instead of calling, so T_NULL is added. An unknown type
      // is left at -1.
      return c->isNullable() && t != -1 ? (t | T_NULL) : t;
    }
    case TO_TERNARY:
    {
      // `x != null ? x : y` proves x non-null in the true branch, and
      // `x == null ? y : x` in the false one; a branch that is not the tested
      // value keeps its nulls.
      TerExpr *t = static_cast<TerExpr *>(e);
      int32_t tt = exprType(t->trueExpr()), ft = exprType(t->falseExpr());
      if (tt == -1 || ft == -1)
        return -1;
      Expr *cond = unparen(t->condition());
      if (cond->op() == TO_NE || cond->op() == TO_EQ)
      {
        BinExpr *b = static_cast<BinExpr *>(cond);
        // The null literal may stand on either side of the comparison; tested is the other
        // operand, or nullptr when neither side is null.
        Expr *tested = isNullLiteral(b->rhs()) ? b->lhs() : isNullLiteral(b->lhs()) ? b->rhs() : nullptr;
        // For x of type T_INT | T_NULL (0x3), `x != null ? x : 0` gives 0x2 | 0x2, plain T_INT.
        // Only the local copy tt is narrowed, so the cached type of the x node keeps its null.
        if (tested && cond->op() == TO_NE && sameVariable(tested, t->trueExpr()))
          tt &= ~T_NULL;
        if (tested && cond->op() == TO_EQ && sameVariable(tested, t->falseExpr()))
          ft &= ~T_NULL;
      }
      return tt | ft;
    }
    default: return -1;
  }
}

// Finds what can be said about a call target from a function literal, a binding's initializer or a
// constant's value. The other fields mean something only when known is set, so callers test it
// first.
CalleeInfo CodeGenVisitor::calleeInfo(Expr *callee)
{
  CalleeInfo ci;
  callee = unparen(callee);
  if (callee->op() == TO_FUNCTION)
  {
    FunctionExpr *f = static_cast<FunctionExpr *>(callee);
    ci.known = true;
    ci.isAsync = f->isAsync;
    // A mask with all 32 low bits set becomes -1 in this cast, which is the unknown value used
    // throughout the inference.
    ci.resultType = int32_t(f->returnTypeMask);
    return ci;
  }
  if (callee->op() != TO_ID)
    return ci;
  BindingRef b = lookupBinding(static_cast<Id *>(callee));
  if (b.kind == BK_LOCAL || b.kind == BK_OUTER)
  {
    const Expr *init = b.info.initializer;
    // An assignable binding may hold another function by the time of the call, so its initializer
    // proves nothing.
    if (!init || (b.info.flags & LBI_ASSIGNABLE))
      return ci;
    if (init->op() == TO_FUNCTION)
    {
      const FunctionExpr *f = static_cast<const FunctionExpr *>(init);
      ci.known = true;
      ci.isAsync = f->isAsync;
      ci.resultType = int32_t(f->returnTypeMask);
    }
    else if (init->op() == TO_CLASS)
    {
      ci.known = true;
      ci.isClass = true;
      // Calling a class constructs an object, so the call's result is an instance, not the class.
      ci.resultType = T_INSTANCE;
    }
    return ci;
  }
  if (b.kind == BK_CONSTANT)
  {
    if (sq_type(b.value) == OT_CLOSURE)
    {
      SQFunctionProto *p = _closure(b.value)->_function;
      ci.known = true;
      ci.isAsync = (p->_flags & SQ_FUNC_FLAG_ASYNC) != 0;
      ci.resultType = int32_t(p->_result_type_mask);
    }
    else if (sq_type(b.value) == OT_NATIVECLOSURE)
    {
      ci.known = true;
      ci.isNative = true;
      ci.resultType = int32_t(_nativeclosure(b.value)->_result_type_mask);
    }
  }
  return ci;
}

// Returns true when the expression's type is known and could be judged here. False means nothing
// was proved, either because the mask is -1 and accepts everything or because the inference gave
// -1.
bool CodeGenVisitor::checkDeclaredType(const Node *n, Expr *e, int32_t mask)
{
  if (mask == -1)
    return false;
  Expr *u = unparen(e);
  // An async call is typed as an instance, so the general test below would reject it too; testing
  // first gives a message that points to the missing await.
  if (!(mask & T_INSTANCE) && u->op() == TO_CALL)
  {
    Expr *callee = unparen(static_cast<CallExpr *>(u)->callee());
    CalleeInfo ci = calleeInfo(callee);
    if (ci.known && ci.isAsync)
    {
      char want[kTypeTextSize];
      sq_stringify_type_mask(want, sizeof(want), SQUnsignedInteger32(mask));
      _ctx.error(n, "call to async function returns a Future, not '%s'; did you mean 'await %s(...)'?", want,
        callee->op() == TO_ID ? static_cast<Id *>(callee)->name() : "the function");
    }
  }
  int32_t t = exprType(e);
  // Any possible type outside the mask is an error, not just a complete mismatch: T_INT | T_NULL
  // (0x3) against T_INT (0x2) leaves 0x1. An int is not accepted for a float-only mask either.
  if (t != -1 && (t & ~mask))
  {
    char have[kTypeTextSize], want[kTypeTextSize];
    sq_stringify_type_mask(have, sizeof(have), SQUnsignedInteger32(t));
    sq_stringify_type_mask(want, sizeof(want), SQUnsignedInteger32(mask));
    _ctx.error(n, "expression of type '%s' cannot be assigned to type '%s'", have, want);
  }
  return t != -1;
}

void CodeGenVisitor::emitTypeCheck(SQInteger slot, int32_t mask)
{
  // A mask of -1 accepts every type, so there is nothing to check at run time.
  if (mask != -1 && slot < 256)
    _fs->AddInstruction(OP_CHECKTYPE, slot, mask, 0, 0);
}

} // namespace SQCompilation
