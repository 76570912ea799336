// Checks of binary and ternary operations: operator priorities that read
// differently than they parse, operands that make the operation pointless
// (the same on both sides, constants, null, booleans where numbers belong),
// divisions that fail or truncate, and assignments that change nothing.
// Each group runs at its own point of the operation's visit so that the
// reports keep the order of the other areas' checks in between.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "naming.h"
#include "node_equal.h"

#include <stdint.h>

namespace SQCompilation
{


// Depends on the declaration order of the TreeOp enumerators and includes both ends. Moving an
// enumerator into or out of a range silently changes which operators the checks below look at.
static bool inRange(TreeOp op, TreeOp first, TreeOp last) { return op >= first && op <= last; }
static bool isRelational(TreeOp op) { return op == TO_GE || op == TO_GT || op == TO_LE || op == TO_LT; }
// Compound assignments count as arithmetic because they compute with the old value of their
// target.
static bool isArithmetic(TreeOp op) { return inRange(op, TO_USHR, TO_SUB) || isCompoundAssignOp(op); }
static bool isDeclarationLiteral(TreeOp op) { return op == TO_TABLE || op == TO_CLASS || op == TO_FUNCTION; }
static bool isContainerOrDeclaration(TreeOp op) { return op == TO_ARRAY || isDeclarationLiteral(op); }

static bool isNumericLiteral(Expr *e)
{
  if (e->op() != TO_LITERAL)
    return false;
  LiteralKind k = e->as<LiteralExpr>()->kind();
  return k == LK_INT || k == LK_FLOAT;
}

static bool isIntegerLiteral(Expr *e) { return e->op() == TO_LITERAL && e->as<LiteralExpr>()->kind() == LK_INT; }

// A divisor whose stored value is all zero bits: 0, 0.0, false and null
// all make an integer division fail.
static bool isZeroLiteral(LiteralExpr *l)
{
  switch (l->kind())
  {
    case LK_INT: return l->asInteger() == 0;
    case LK_FLOAT: return l->asFloat() == 0.0f;
    case LK_BOOL: return !l->asBool();
    case LK_NULL: return true;
    default: return false;
  }
}

// Operands are deliberately taken without unwrapParens. A TO_PAREN node shows that the grouping
// was written out, so 'a || b && c' is reported while 'a || (b && c)' has a TO_PAREN on its right
// and stays silent.
void CheckerVisitor::checkOperatorPrecedence(BinExpr *b)
{
  if (muted)
    return;
  TreeOp op = b->op();
  Expr *l = b->lhs(), *r = b->rhs();

  if (op == TO_OROR && (l->op() == TO_ANDAND || r->op() == TO_ANDAND))
    report(b, DI_AND_OR_PAREN);

  auto isBitwiseAndOr = [](Expr *e) { return e->op() == TO_AND || e->op() == TO_OR; };
  if ((op == TO_OROR || op == TO_ANDAND) && (isBitwiseAndOr(l) || isBitwiseAndOr(r)))
    report(b, DI_BITWISE_BOOL_PAREN);

  if (op == TO_NULLC)
    for (Expr *operand : {l, r})
      if (bindsTighterThanNullCoalesce(operand->op()))
        report(operand, DI_NULL_COALESCING_PRIORITY, treeopToStr(operand->op()));
}

void CheckerVisitor::checkSameOperands(BinExpr *b)
{
  if (muted)
    return;
  TreeOp op = b->op();
  // Here parentheses are dropped, unlike in checkOperatorPrecedence, since '(x) == x' still has
  // the same operand twice.
  Expr *l = unwrapParens(b->lhs()), *r = unwrapParens(b->rhs());

  if (op == TO_ASSIGN && equalTrees(l, r))
    report(b, DI_ASSIGNED_TO_ITSELF);

  // A lambda is one expression: a write to its own parameter is lost the
  // moment the lambda returns.
  if (op == TO_ASSIGN && b->lhs()->op() == TO_ID && currentInfo && currentInfo->declaration->isLambda)
  {
    const char *name = b->lhs()->as<Id>()->name();
    ValueRef *v = findValueByName(name);
    // The owner test keeps parameters of an enclosing function out of it: such a write outlives
    // the lambda and can have an effect.
    if (v && v->info->kind == SK_PARAMETER && v->info->ownerScope && v->info->ownerScope->owner == currentInfo->declaration)
      report(b, DI_PARAM_ASSIGN_IN_LAMBDA, name);
  }

  // Addition and multiplication are not in the set, because doubling and squaring are ordinary.
  // Numeric literals are exempt too, so '1 << 1' passes although both sides are equal.
  bool sameOperandsMatter = inRange(op, TO_OROR, TO_LT) || inRange(op, TO_USHR, TO_SHL) || op == TO_DIV || op == TO_MOD ||
                            op == TO_SUB;
  if (sameOperandsMatter && equalTrees(l, r) && !isNumericLiteral(l))
    report(b, DI_SAME_OPERANDS, treeopToStr(op));
}

void CheckerVisitor::checkArithmeticOperands(BinExpr *b)
{
  if (muted)
    return;
  TreeOp op = b->op();
  Expr *l = b->lhs(), *r = b->rhs();
  // The evaluated forms decide whether something is wrong, but reports are placed on l and r, the
  // operands as written.
  Expr *evalL = evaluate(l), *evalR = evaluate(r);

  bool logical = op == TO_OROR || op == TO_ANDAND;
  if (logical || op == TO_3WAYCMP || isRelational(op) || isArithmetic(op))
  {
    if (isContainerOrDeclaration(evalL->op()))
      report(l, DI_DECL_IN_EXPRESSION);
    // On the right of '||' or '&&' a container can be the chosen result, as in 'x || []', so only
    // the left operand is tested for these two.
    if (!logical && isContainerOrDeclaration(evalR->op()))
      report(r, DI_DECL_IN_EXPRESSION);
  }

  checkDivision(b, evalL, evalR);
  checkNullableOperands(b);

  // One boolean side is enough: '!a & b' is reported because its left operand is a TO_NOT.
  if ((op == TO_OR || op == TO_XOR || op == TO_AND) && (isBooleanResult(evalL) || isBooleanResult(evalR)))
    report(b, DI_BITWISE_APPLY_TO_BOOL);
}

// Takes the operands already evaluated by checkArithmeticOperands and relies on that caller having
// returned when muted, as there is no such test here.
void CheckerVisitor::checkDivision(BinExpr *b, Expr *evalL, Expr *evalR)
{
  TreeOp op = b->op();
  bool isDivision = op == TO_DIV || op == TO_DIVEQ;
  if (!isDivision && op != TO_MOD && op != TO_MODEQ)
    return;
  if (evalR->op() != TO_LITERAL)
    return;
  LiteralExpr *divisor = evalR->as<LiteralExpr>();
  // Needs no knowledge of the dividend. The return also keeps a zero divisor away from the '%'
  // further down, which would be undefined behaviour in the analyzer itself.
  if (isZeroLiteral(divisor))
  {
    report(b, DI_DIV_BY_ZERO);
    return;
  }
  // Only two integers lose a fraction: '7 / 2.0' has a float divisor and leaves here.
  if (evalL->op() != TO_LITERAL || divisor->kind() != LK_INT || evalL->as<LiteralExpr>()->kind() != LK_INT)
    return;
  int64_t dividend = evalL->as<LiteralExpr>()->asInteger(), d = divisor->asInteger();
  // Must be tested before 'dividend % d'. The quotient of INT64_MIN and -1 is 2^63, one more than
  // int64_t holds, and C++ leaves the remainder undefined as well. Of the ordinary cases, '7 / 2'
  // leaves 1 and is reported, while '6 / 2' leaves 0 and is not.
  if (d == -1 && dividend == INT64_MIN)
    report(b, DI_INTEGER_OVERFLOW);
  // A remainder is what '%' is written for; only a quotient loses it.
  else if (isDivision && dividend % d != 0)
    report(b, DI_ROUND_TO_INT);
}

void CheckerVisitor::checkNullableOperands(BinExpr *b)
{
  TreeOp op = b->op();
  // Compound assignments are not included here; they read their target first, so a nullable target
  // is treated as an arithmetic operand.
  bool assignment = op == TO_ASSIGN || op == TO_NEWSLOT;
  bool relational = isRelational(op);
  if (!assignment && !relational && !isArithmetic(op))
    return;
  Expr *l = b->lhs(), *r = b->rhs();
  bool nullableL = isPotentiallyNullable(l), nullableR = isPotentiallyNullable(r);
  if (!nullableL && !nullableR)
    return;
  // '+' with a string concatenates and null prints as "null".
  if (isPotentiallyString(l) || isPotentiallyString(r))
    return;
  const char *what = relational ? "Comparison operation" : "Arithmetic operation";
  // A plain assignment to a nullable variable just replaces its value, so an Id on the left is
  // fine. A target such as 'a?.b' is different, because there may be no object to write into.
  if (nullableL)
  {
    if (!assignment)
      report(l, DI_POTENTIALLY_NULLED_OPS, what);
    else if (l->op() != TO_ID)
      report(l, DI_POTENTIALLY_NULLED_ASSIGN);
  }
  if (nullableR && !assignment)
    report(r, DI_POTENTIALLY_NULLED_OPS, what);
}

void CheckerVisitor::checkComparisonOperands(BinExpr *b)
{
  if (muted)
    return;
  TreeOp op = b->op();
  Expr *l = b->lhs(), *r = b->rhs();

  if (isRelational(op))
  {
    // isBooleanResult does not look through parentheses, so the operand is tried as written,
    // unwrapped and evaluated; one positive answer is enough.
    bool boolL = isBooleanResult(l) || isBooleanResult(unwrapParens(l)) || isBooleanResult(evaluate(l));
    bool boolR = isBooleanResult(r) || isBooleanResult(unwrapParens(r)) || isBooleanResult(evaluate(r));
    // Two booleans compared with each other pass. '!a < 5' has a boolean on one side only and is
    // reported.
    if (boolL != boolR)
      report(b, DI_RELATIVE_BOOL_CMP);
  }

  // Follows links of the same operator down the right side and compares each with this node's left
  // operand only. When 'a || b || a' is held as a with 'b || a' on its right, the last a matches
  // and that inner node is reported.
  if (op == TO_OROR || op == TO_ANDAND || op == TO_OR)
    for (Expr *n = r; n->op() == op; n = n->as<BinExpr>()->rhs())
      if (equalTrees(l, n->as<BinExpr>()->lhs()) || equalTrees(l, n->as<BinExpr>()->rhs()))
        report(n, DI_COPY_OF_EXPRESSION);

  auto isConstantOperand = [](Expr *e) {
    return e->op() == TO_LITERAL || isContainerOrDeclaration(e->op()) || looksLikeConstantName(e);
  };
  if ((op == TO_OROR || op == TO_ANDAND) && (isConstantOperand(l) || isConstantOperand(r)))
    report(b, DI_CONST_IN_BOOL_EXPR);

  // Raw operands again, so 'x << n * 2' is reported and 'x << (n * 2)' is accepted as intended.
  auto isArithmeticOperand = [](Expr *e) { return inRange(e->op(), TO_MUL, TO_SUB); };
  if (inRange(op, TO_USHR, TO_SHL) && (isArithmeticOperand(l) || isArithmeticOperand(r)))
    report(b, DI_SHIFT_PRIORITY);

  if (op == TO_NE || op == TO_EQ || op == TO_3WAYCMP || isRelational(op))
  {
    if (l->op() == TO_ARRAY || r->op() == TO_ARRAY)
      report(b, DI_CMP_WITH_CONTAINER, "array");
    if (isDeclarationLiteral(l->op()) || isDeclarationLiteral(r->op()))
      report(b, DI_CMP_WITH_CONTAINER, "declaration");
  }

  if (op == TO_IN || op == TO_INSTANCEOF)
  {
    // A boolean key is tested for 'in' only; a boolean on the right is reported for both
    // operators.
    if (op == TO_IN && isBooleanResult(evaluate(l)))
      report(b, DI_BOOL_PASSED_TO_STRANGE, "in");
    if (isBooleanResult(evaluate(r)))
      report(b, DI_BOOL_PASSED_TO_STRANGE, op == TO_IN ? "in" : "instanceof");
  }
}

void CheckerVisitor::checkConcatenationAndCoalescing(BinExpr *b)
{
  if (muted)
    return;
  TreeOp op = b->op();
  if (op == TO_NEWSLOT)
    checkKeyAndFunctionName(b->lhs(), b->rhs());
  if ((op == TO_ADD || op == TO_PLUSEQ) && (isPotentiallyString(evaluate(b->lhs())) || isPotentiallyString(evaluate(b->rhs()))))
    report(b, DI_PLUS_STRING);
  if (op == TO_NULLC && isNullLiteral(evaluate(b->rhs())))
    report(b, DI_USELESS_NULL_COALESCING);
}

// 'x > 0 && x > 5': two bounds on one side of the same operand, one of
// which says all.
void CheckerVisitor::checkRedundantBound(BinExpr *b)
{
  if (muted || (b->op() != TO_ANDAND && b->op() != TO_OROR))
    return;
  // For 'x > 0 && x > 5' both sides are relational, point the same way and share the left operand
  // x, and both bounds are constant, so it is reported. 'x > 0 && x < 5' is a real range and
  // leaves at the direction test.
  Expr *p = evaluate(b->lhs()), *q = evaluate(b->rhs());
  if (!isRelational(p->op()) || !isRelational(q->op()))
    return;
  BinExpr *pb = p->as<BinExpr>(), *qb = q->as<BinExpr>();
  auto greater = [](TreeOp o) { return o == TO_GE || o == TO_GT; };
  if (greater(p->op()) != greater(q->op()) || !equalTrees(pb->lhs(), qb->lhs()))
    return;
  // The bounds are not compared by value, so a name that looks like a constant is as good as a
  // literal.
  auto isConstantBound = [this](Expr *e) {
    Expr *v = evaluate(e);
    return v->op() == TO_LITERAL || looksLikeConstantName(v);
  };
  if (isConstantBound(pb->rhs()) && isConstantBound(qb->rhs()))
    report(b, DI_CAN_BE_SIMPLIFIED);
}

void CheckerVisitor::checkTernaryOperands(TerExpr *t)
{
  if (muted)
    return;
  Expr *c = t->condition();
  TreeOp op = c->op();
  // The condition is read without unwrapping: 'x - y ? a : b' tests the whole difference, and
  // parentheses around 'x - y' silence the report.
  bool looserThanTernary = op == TO_NULLC || op == TO_OR || op == TO_AND || op == TO_3WAYCMP || inRange(op, TO_USHR, TO_SUB);
  if (looserThanTernary && op == TO_AND)
  {
    // 'flags & MASK ? a : b' is the common idiom of a bit test.
    BinExpr *bin = c->as<BinExpr>();
    if (looksLikeConstantName(bin->lhs()) || looksLikeConstantName(bin->rhs()) || isIntegerLiteral(bin->rhs()))
      looserThanTernary = false;
  }
  if (looserThanTernary)
    report(c, DI_TERNARY_PRIORITY, treeopToStr(op));

  if (equalTrees(t->trueExpr(), t->falseExpr()))
    report(t, DI_OPERATOR_RETURNS_SAME_VAL);
}

void CheckerVisitor::checkTernaryRedundancy(TerExpr *t)
{
  if (muted)
    return;
  Expr *c = t->condition();
  if (c->op() == TO_NE && isNullLiteral(t->falseExpr()))
  {
    BinExpr *ne = c->as<BinExpr>();
    // Null may stand on either side of '!='; the other side is the tested value. For 'x != null ?
    // x : null' that is x, equal to the true branch, so the ternary is just x.
    Expr *tested = isNullLiteral(ne->rhs()) ? ne->lhs() : isNullLiteral(ne->lhs()) ? ne->rhs() : nullptr;
    if (tested && equalTrees(evaluate(tested), evaluate(t->trueExpr())))
      report(t, DI_CAN_BE_SIMPLIFIED);
  }

  Expr *cond = unwrapParens(c);
  // Walks from the innermost enclosing node outwards. The ternary being checked must not be on
  // nodeStack itself at this point, or it would match its own condition.
  for (size_t i = nodeStack.size(); i-- > 0;)
  {
    const NodeStackEntry &entry = nodeStack[i];
    if (entry.marker != NodeStackEntry::NODE)
      continue;
    TreeOp op = entry.node->op();
    // A function body runs at another time than the code around it, so conditions outside the
    // function say nothing about the value inside.
    if (op == TO_FUNCTION)
      break;
    Expr *outer = op == TO_TERNARY ? entry.node->as<TerExpr>()->condition()
                  : op == TO_IF    ? entry.node->as<IfStatement>()->condition()
                                   : nullptr;
    if (outer && equalTrees(unwrapParens(outer), cond))
    {
      report(c, DI_DUPLICATE_TERNARY_CONDITION);
      break;
    }
  }
}

} // namespace SQCompilation
