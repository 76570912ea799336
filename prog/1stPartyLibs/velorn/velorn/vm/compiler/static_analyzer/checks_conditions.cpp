// Checks of boolean logic, comparisons and loop headers: conditions whose
// value is known, comparisons that contradict each other or compare a
// boolean, bounds checks against zero and a length, else-if chains whose
// later branches cannot be reached, and for-loops whose condition, update
// and variable do not fit together.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "naming.h"
#include "node_equal.h"

#include <string.h>

namespace SQCompilation
{

namespace
{


bool isEqualityOp(TreeOp op) { return op == TO_EQ || op == TO_NE; }
bool isRelationalOp(TreeOp op) { return op == TO_GE || op == TO_GT || op == TO_LE || op == TO_LT; }
bool isComparisonNode(const Node *n) { return n && isComparisonOp(n->op()); }

// The name a message or a name test sees for an operand: an identifier or
// the field of a read.
const char *operandName(Expr *e)
{
  if (!e)
    return nullptr;
  if (e->op() == TO_ID)
    return e->as<Id>()->name();
  if (e->op() == TO_GETFIELD)
    return e->as<GetFieldExpr>()->fieldName();
  return nullptr;
}

// Tri-state answers: a value may be unknown.
enum Truth
{
  // The checker's methods return these as a plain int, so compare with TRUTH_UNKNOWN before use as
  // a condition: -1 converts to true in C++.
  TRUTH_UNKNOWN = -1,
  TRUTH_FALSE = 0,
  TRUTH_TRUE = 1,
};

const char *truthText(bool v) { return v ? "true" : "false"; }

bool literalIsZeroBits(LiteralExpr *l)
{
  switch (l->kind())
  {
    case LK_NULL: return true;
    case LK_BOOL: return !l->asBool();
    case LK_INT: return l->asInteger() == 0;
    case LK_FLOAT:
    {
      // The float is judged by its representation, copied out with memcpy because reading it
      // through a uint32_t pointer would break the aliasing rules. Only +0.0 has all bits clear;
      // -0.0 has its sign bit set.
      float f = l->asFloat();
      uint32_t bits;
      memcpy(&bits, &f, sizeof(bits));
      return bits == 0;
    }
    case LK_STRING: return false;
  }
  return false;
}

// Kinds must match except for an integer against a float, which are compared as floats, so 1
// equals 1.0. The conversion rounds large integers: 16777217 becomes 16777216.0f and equals that
// literal.
bool literalsEqual(LiteralExpr *a, LiteralExpr *b)
{
  if (a->kind() == b->kind())
  {
    switch (a->kind())
    {
      case LK_STRING: return a->sameString(b);
      case LK_INT: return a->asInteger() == b->asInteger();
      case LK_FLOAT: return a->asFloat() == b->asFloat();
      case LK_BOOL: return a->asBool() == b->asBool();
      case LK_NULL: return true;
    }
  }
  if (a->kind() == LK_INT && b->kind() == LK_FLOAT)
    return float(a->asInteger()) == b->asFloat();
  if (a->kind() == LK_FLOAT && b->kind() == LK_INT)
    return a->asFloat() == float(b->asInteger());
  return false;
}

// The leaves of a chain of one logical operator, through parentheses.
void collectChainOperands(Expr *e, TreeOp op, std::vector<BinExpr *> &out)
{
  e = unwrapParens(e);
  if (!e)
    return;
  // Recursion follows just the operator asked for. With TO_OROR, a == 1 || (b == 2 || c) yields a
  // == 1 and b == 2, while c is dropped because it is no equality, and a nested && is not entered.
  if (e->op() == op)
  {
    BinExpr *b = e->as<BinExpr>();
    collectChainOperands(b->lhs(), op, out);
    collectChainOperands(b->rhs(), op, out);
  }
  else if (isEqualityOp(e->op()))
    out.push_back(e->as<BinExpr>());
}

// The loop variable of a for-loop header: a plain assignment to a name or a
// declaration. `unwrapTarget` looks through parentheses around the target.
const char *forLoopVariable(Node *init, bool unwrapTarget)
{
  if (!init)
    return nullptr;
  if (init->op() == TO_VAR)
    return init->as<VarDecl>()->name();
  // A declaration group, like any other initializer, ends up here and gives null, which makes both
  // loop checks give up without a report.
  if (init->op() != TO_ASSIGN)
    return nullptr;
  Expr *target = init->as<BinExpr>()->lhs();
  if (unwrapTarget)
    target = unwrapParens(target);
  return target && target->op() == TO_ID ? target->as<Id>()->name() : nullptr;
}

} // namespace

// Parentheses are removed twice: first so that evaluate gets the bare expression, then again
// because its result may itself be parenthesized.
Expr *CheckerVisitor::evaluatedSkippingParens(Expr *e) const { return unwrapParens(evaluate(unwrapParens(e))); }

// Recurses through unary minus, so -(5) gives -5.0. The result is written to out only on success;
// after false, out still holds what the caller put there.
bool CheckerVisitor::evalNumber(Expr *e, double &out)
{
  e = evaluatedSkippingParens(e);
  if (!e)
    return false;
  if (e->op() == TO_NEG)
  {
    if (!evalNumber(e->as<UnExpr>()->argument(), out))
      return false;
    out = -out;
    return true;
  }
  if (e->op() != TO_LITERAL)
    return false;
  LiteralExpr *l = e->as<LiteralExpr>();
  if (l->kind() == LK_INT)
    out = double(l->asInteger());
  else if (l->kind() == LK_FLOAT)
    out = l->asFloat();
  else
    return false;
  return true;
}

// Truth is derived from the evaluated form and stays TRUTH_UNKNOWN unless that form settles it.
// Container and function literals count as true even when empty, and a string literal counts as
// true whatever its content.
int CheckerVisitor::evalTruth(Expr *e)
{
  e = stripWrappers(evaluate(e));
  if (!e)
    return TRUTH_UNKNOWN;
  switch (e->op())
  {
    case TO_LITERAL:
    {
      LiteralExpr *l = e->as<LiteralExpr>();
      switch (l->kind())
      {
        case LK_STRING: return TRUTH_TRUE;
        case LK_INT: return l->asInteger() != 0 ? TRUTH_TRUE : TRUTH_FALSE;
        case LK_FLOAT: return l->asFloat() != 0.0f ? TRUTH_TRUE : TRUTH_FALSE;
        case LK_BOOL: return l->asBool() ? TRUTH_TRUE : TRUTH_FALSE;
        case LK_NULL: return TRUTH_FALSE;
      }
      return TRUTH_UNKNOWN;
    }
    case TO_ARRAY:
    case TO_TABLE:
    case TO_CLASS:
    case TO_FUNCTION: return TRUTH_TRUE;
    case TO_NOT:
    {
      int t = evalTruth(e->as<UnExpr>()->argument());
      // Unknown has to pass through unchanged, since negating it would turn a missing answer into
      // a definite one.
      return t == TRUTH_UNKNOWN ? TRUTH_UNKNOWN : (t == TRUTH_TRUE ? TRUTH_FALSE : TRUTH_TRUE);
    }
    default: break;
  }
  if (isTypeCall(e) || isTypeofExpr(e))
    return TRUTH_TRUE;
  return TRUTH_UNKNOWN;
}

// Gives the kind an operator is bound to produce even when its value is unknown, or -1. A literal
// also gives -1 here; literalKindOf covers that side, and checkAlwaysTrueEquality pairs the two.
int CheckerVisitor::resultKindOf(Expr *e)
{
  e = stripWrappers(evaluate(e));
  if (!e)
    return -1;
  if (e->op() == TO_NOT)
    return LK_BOOL;
  if (isTypeCall(e) || isTypeofExpr(e))
    return LK_STRING;
  return -1;
}

int CheckerVisitor::literalKindOf(Expr *e)
{
  LiteralExpr *l = literalValueOf(e);
  return l ? int(l->kind()) : -1;
}

// Expects an == or != node, as any operator other than TO_EQ is treated as !=. For 1 != 2, equal
// is false and the operator is not TO_EQ, so the two sides match and the answer is TRUTH_TRUE.
int CheckerVisitor::evalLiteralEquality(BinExpr *cmp)
{
  Expr *l = stripWrappers(evaluate(cmp->lhs()));
  Expr *r = stripWrappers(evaluate(cmp->rhs()));
  if (!l || !r || l->op() != TO_LITERAL || r->op() != TO_LITERAL)
    return TRUTH_UNKNOWN;
  bool equal = literalsEqual(l->as<LiteralExpr>(), r->as<LiteralExpr>());
  return (cmp->op() == TO_EQ) == equal ? TRUTH_TRUE : TRUTH_FALSE;
}

bool CheckerVisitor::isConstantLike(Expr *e) { return e && (e->op() == TO_LITERAL || looksLikeConstantName(e)); }

// Compares each equality found left of the operator with each one found right of it; pairs within
// one side are not compared here. The constant must be the right operand, so 1 == x takes no part.
bool CheckerVisitor::findContradictoryComparisons(BinExpr *b)
{
  std::vector<BinExpr *> left, right;
  collectChainOperands(b->lhs(), b->op(), left);
  collectChainOperands(b->rhs(), b->op(), right);
  // The operator that contradicts itself when the constants differ: x != 1 || x != 2 holds for
  // every x, and x == 1 && x == 2 for none.
  TreeOp sameOpContradiction = b->op() == TO_OROR ? TO_NE : TO_EQ;
  for (BinExpr *x : left)
    for (BinExpr *y : right)
    {
      Expr *xr = unwrapParens(x->rhs()), *yr = unwrapParens(y->rhs());
      if (!isConstantLike(xr) || !isConstantLike(yr))
        continue;
      if (!equalTrees(unwrapParens(x->lhs()), unwrapParens(y->lhs())))
        continue;
      bool sameValue = equalTrees(xr, yr);
      // The first half catches opposite operators on the same constant, as in x == 1 || x != 1;
      // the second catches the repeated operator with different constants.
      if ((x->op() != y->op() && sameValue) || (x->op() == y->op() && x->op() == sameOpContradiction && !sameValue))
        return true;
    }
  return false;
}

void CheckerVisitor::checkLogicalAndEquality(BinExpr *b)
{
  if (muted)
    return;
  if (b->op() == TO_OROR || b->op() == TO_ANDAND)
    checkAlwaysTrueLogical(b);
  else if (isEqualityOp(b->op()))
    checkAlwaysTrueEquality(b);
}

void CheckerVisitor::checkAlwaysTrueLogical(BinExpr *b)
{
  bool isOr = b->op() == TO_OROR;
  Expr *l = unwrapParens(b->lhs()), *r = unwrapParens(b->rhs());
  if (!l || !r)
    return;

  // A contradiction makes || true and && false, hence truthText(isOr). Returning right after the
  // report keeps the rules below from reporting the same node again.
  if (findContradictoryComparisons(b))
  {
    report(b, DI_ALWAYS_TRUE_OR_FALSE, truthText(isOr));
    return;
  }

  if (isEqualityOp(l->op()) && isEqualityOp(r->op()))
  {
    int lv = evalLiteralEquality(l->as<BinExpr>());
    int rv = evalLiteralEquality(r->as<BinExpr>());
    if (lv != TRUTH_UNKNOWN && rv != TRUTH_UNKNOWN)
    {
      // Follows short-circuit evaluation: a false left side decides &&, a true one decides ||, and
      // otherwise the right side is the result. For 1 == 1 && 2 == 3 the left is true, so the
      // right gives "false".
      if (!isOr && lv == TRUTH_FALSE)
        report(b, DI_ALWAYS_TRUE_OR_FALSE, "false");
      else if (isOr && lv == TRUTH_TRUE)
        report(b, DI_ALWAYS_TRUE_OR_FALSE, "true");
      else
        report(b, DI_ALWAYS_TRUE_OR_FALSE, truthText(rv == TRUTH_TRUE));
      return;
    }
  }

  bool lNot = l->op() == TO_NOT, rNot = r->op() == TO_NOT;
  // Exactly one side may be negated: x || !x is true and x && !x is false, while !a || !b says
  // nothing.
  if (lNot != rNot)
  {
    Expr *negated = unwrapParens((lNot ? l : r)->as<UnExpr>()->argument());
    Expr *other = lNot ? r : l;
    if (equalTrees(negated, other))
      report(b, DI_ALWAYS_TRUE_OR_FALSE, truthText(isOr));
  }
}

// Needs one side whose kind follows from its operator and one literal, tried in both orders. For
// typeof x == 1 the kinds are string and integer, which can never be equal, so == reports "false"
// and != reports "true".
void CheckerVisitor::checkAlwaysTrueEquality(BinExpr *b)
{
  Expr *l = b->lhs(), *r = b->rhs();
  int leftKind = resultKindOf(l), rightKind = literalKindOf(r);
  if (leftKind < 0 || rightKind < 0)
  {
    leftKind = literalKindOf(l);
    rightKind = resultKindOf(r);
    if (leftKind < 0 || rightKind < 0)
      return;
  }

  bool isEq = b->op() == TO_EQ;
  if (leftKind != LK_BOOL)
  {
    bool numericMix = (leftKind == LK_INT && rightKind == LK_FLOAT) || (leftKind == LK_FLOAT && rightKind == LK_INT);
    if (leftKind == rightKind || numericMix)
      return;
    report(b, DI_ALWAYS_TRUE_OR_FALSE, truthText(!isEq));
    return;
  }
  if (rightKind != LK_BOOL)
  {
    report(b, DI_ALWAYS_TRUE_OR_FALSE, truthText(!isEq));
    return;
  }
  // Both sides are booleans here, so the kinds settle nothing and both values must be known. For
  // !0 == true both are true, and the report says "true".
  int lt = evalTruth(l), rt = evalTruth(r);
  if (lt == TRUTH_UNKNOWN || rt == TRUTH_UNKNOWN)
    return;
  report(b, DI_ALWAYS_TRUE_OR_FALSE, truthText((lt == rt) == isEq));
}

void CheckerVisitor::checkConstantCondition(Expr *cond)
{
  if (muted || !cond)
    return;
  if (cond->op() == TO_LITERAL)
  {
    LiteralExpr *l = cond->as<LiteralExpr>();
    report(cond, DI_ALWAYS_TRUE_OR_FALSE, truthText(l->kind() == LK_STRING || !literalIsZeroBits(l)));
    return;
  }
  TreeOp op = cond->op();
  // The range test depends on the order of the TreeOp enumerators: an operator added between
  // TO_VAR and TO_ENUM would be reported as true as well.
  if (op == TO_ARRAY || op == TO_TABLE || op == TO_CLASS || op == TO_FUNCTION || (op >= TO_VAR && op <= TO_ENUM))
    report(cond, DI_ALWAYS_TRUE_OR_FALSE, "true");
}

void CheckerVisitor::checkComparedWithBool(BinExpr *b)
{
  if (muted || !isComparisonOp(b->op()))
    return;
  Expr *l = b->lhs(), *r = b->rhs();
  bool equality = isEqualityOp(b->op());
  // Catches a chain such as a == b == c, where the inner equality is a direct operand. A
  // parenthesized one has TO_PAREN as its operator, so it passes this test and is let through by
  // the next.
  if (equality && (isEqualityOp(l->op()) || isEqualityOp(r->op())))
  {
    report(b, DI_EQ_PAREN_MISS);
    return;
  }
  if (l->op() == TO_PAREN || r->op() == TO_PAREN)
    return;

  Expr *le = evaluatedSkippingParens(l), *re = evaluatedSkippingParens(r);
  if (!isComparisonNode(le) && !isComparisonNode(re))
    return;

  // The exemptions apply to == and != alone, so a < b < c is still reported. For equality, two
  // plain names, or a name with a boolean-result prefix in either the written or the evaluated
  // operands, are accepted.
  if (equality)
  {
    if (l->op() == TO_ID && r->op() == TO_ID)
      return;
    for (Expr *e : {l, r, le, re})
    {
      const char *name = operandName(e);
      if (name && nameHasPrefix(name, boolResultPrefixes))
        return;
    }
  }
  report(b, DI_COMPARED_WITH_BOOL);
}

void CheckerVisitor::checkRangeCheck(BinExpr *b)
{
  if (muted || (b->op() != TO_OROR && b->op() != TO_ANDAND))
    return;
  auto isOrdering = [](Expr *e) {
    return e && (e->op() == TO_3WAYCMP || isRelationalOp(e->op()));
  };
  Expr *pe = evaluatedSkippingParens(b->lhs()), *qe = evaluatedSkippingParens(b->rhs());
  if (!isOrdering(pe) || !isOrdering(qe))
    return;
  BinExpr *p = pe->as<BinExpr>(), *q = qe->as<BinExpr>();

  Expr *constant, *bound;
  // Orientation is 1 when the tested value stands on the same side of both comparisons and -1 when
  // it changes sides, which flips the meaning of one operator. In 0 <= i && i <= n it is -1.
  int orientation;
  if (equalTrees(p->lhs(), q->lhs()))
  {
    constant = p->rhs();
    bound = q->rhs();
    orientation = 1;
  }
  else if (equalTrees(p->rhs(), q->lhs()))
  {
    constant = p->lhs();
    bound = q->rhs();
    orientation = -1;
  }
  else if (equalTrees(p->lhs(), q->rhs()))
  {
    constant = p->rhs();
    bound = q->lhs();
    orientation = -1;
  }
  else
    return;

  constant = unwrapParens(constant);
  if (!constant || constant->op() != TO_LITERAL)
    return;
  LiteralExpr *c = constant->as<LiteralExpr>();
  if (c->kind() != LK_INT || c->asInteger() != 0)
    return;
  if (!nameHasSizeWord(evaluatedSkippingParens(bound)))
    return;

  auto direction = [](TreeOp op) { return op == TO_GE || op == TO_GT ? 1 : -1; };
  auto inclusive = [](TreeOp op) { return op == TO_GE || op == TO_LE; };
  // Reports bounds that point opposite ways but are both inclusive or both strict. i >= 0 && i <=
  // len has directions 1 and -1, both inclusive, so it is reported; i >= 0 && i < len mixes them
  // and is not.
  if (direction(q->op()) != direction(p->op()) * orientation && inclusive(p->op()) == inclusive(q->op()))
    report(b, DI_RANGE_CHECK);
}

bool CheckerVisitor::parseConstantComparison(Expr *cond, ConstantComparison &out)
{
  cond = unwrapParens(cond);
  if (!cond || !isRelationalOp(cond->op()))
    return false;
  BinExpr *b = cond->as<BinExpr>();
  Expr *l = unwrapParens(b->lhs()), *r = unwrapParens(b->rhs());
  double lv = 0, rv = 0;
  bool lKnown = evalNumber(l, lv), rKnown = evalNumber(r, rv);
  // Exactly one side must be a known number: with two there is no expression to track, with none
  // no limit. Since out is filled after this test, it is unchanged on failure.
  if (lKnown == rKnown)
    return false;
  TreeOp op = b->op();
  out.comparison = b;
  out.expression = rKnown ? l : r;
  out.value = rKnown ? rv : lv;
  out.inclusive = op == TO_GE || op == TO_LE;
  // Normalized as if the expression stood on the left: 5 > x is stored as x < 5, with value 5 and
  // greater false.
  out.greater = rKnown ? (op == TO_GT || op == TO_GE) : (op == TO_LT || op == TO_LE);
  return true;
}

void CheckerVisitor::checkSubsumedIf(IfStatement *s)
{
  if (muted)
    return;
  ConstantComparison first;
  if (!parseConstantComparison(s->condition(), first))
    return;
  // Holds the comparisons that must have failed for control to reach the current branch.
  // Conditions that do not parse are left out, but the walk continues past them.
  std::vector<ConstantComparison> earlier{first};
  for (Node *n = unwrapSingleStatementBlocks(s->elseBranch()); n && n->op() == TO_IF;)
  {
    IfStatement *elseIf = n->as<IfStatement>();
    ConstantComparison c;
    if (parseConstantComparison(elseIf->condition(), c))
    {
      for (const ConstantComparison &e : earlier)
      {
        if (equalTrees(unwrapParens(c.comparison), unwrapParens(e.comparison)))
          continue;
        if (c.greater != e.greater || !equalTrees(c.expression, e.expression))
          continue;
        // After x > 5 fails, x > 10 cannot hold: 10 > 5 marks it covered. In the reverse order x >
        // 5 remains reachable.
        bool covered = c.greater ? c.value > e.value : c.value < e.value;
        // With equal limits, x > 5 followed by x >= 5 is not covered, because 5 itself still gets
        // through; x >= 5 followed by x > 5 is.
        if (c.value == e.value)
          covered = e.inclusive || !c.inclusive;
        if (!covered)
          continue;
        // The set remembers reported conditions, so running the check again from an if further
        // down the same chain does not repeat the message.
        if (reportedSubsumed.insert(elseIf->condition()).second)
          report(elseIf->condition(), DI_SUBSUMED_IF_EXPRESSION);
        return;
      }
      earlier.push_back(c);
    }
    n = unwrapSingleStatementBlocks(elseIf->elseBranch());
  }
}

void CheckerVisitor::checkForDirection(ForStatement *f)
{
  if (muted)
    return;
  const char *var = forLoopVariable(f->initializer(), true);
  Expr *cond = unwrapParens(f->condition());
  if (!var || !cond || !isRelationalOp(cond->op()) || !f->modifier())
    return;
  BinExpr *c = cond->as<BinExpr>();
  bool onLeft = isIdNamed(unwrapParens(c->lhs()), var), onRight = isIdNamed(unwrapParens(c->rhs()), var);
  // With the variable on both sides, or on neither, the condition implies no direction.
  if (onLeft == onRight)
    return;
  bool less = c->op() == TO_LT || c->op() == TO_LE;
  // The variable has to grow when the condition bounds it from above, written i < 10 or 10 > i.
  // With i < 10 and i-- expected is 1 and actual is -1, which is reported.
  int expected = (less && onLeft) || (!less && onRight) ? 1 : -1;
  int actual = loopUpdateDirection(f->modifier(), var);
  // Zero means that no direction could be determined for the update, so nothing is reported.
  if (actual != 0 && actual != expected)
    report(f->modifier(), DI_FOR_DIRECTION);
}

void CheckerVisitor::checkForLoopVariable(ForStatement *f)
{
  if (muted)
    return;
  const char *var = forLoopVariable(f->initializer(), false);
  if (!var)
    return;

  Expr *cond = f->condition();
  // The bounds rely on TreeOp order, and the cast below needs every operator between them to be a
  // BinExpr.
  if (cond && cond->op() >= TO_OROR && cond->op() <= TO_SUB)
  {
    BinExpr *c = cond->as<BinExpr>();
    // Reported when the left operand is some other name and the right one is not the loop
    // variable, as in for (i = 0; j < 10; i++). A left side such as a call or a sum is left alone.
    if (c->lhs()->op() == TO_ID && !isIdNamed(c->lhs(), var) && !isIdNamed(c->rhs(), var))
      report(cond, DI_MISMATCH_LOOP_VARIABLE);
  }

  Expr *mod = f->modifier();
  if (!mod)
    return;
  Expr *target = nullptr;
  if (mod->op() == TO_ASSIGN || (mod->op() >= TO_PLUSEQ && mod->op() <= TO_MODEQ))
    target = mod->as<BinExpr>()->lhs();
  else if (mod->op() == TO_INC)
    target = mod->as<IncExpr>()->argument();
  // Target stays null for updates that are neither assignments nor increments, and a field or slot
  // target is no TO_ID, so only an update of a different plain name is reported.
  if (target && target->op() == TO_ID && !isIdNamed(target, var))
    report(mod, DI_MISMATCH_LOOP_VARIABLE);
}

} // namespace SQCompilation
