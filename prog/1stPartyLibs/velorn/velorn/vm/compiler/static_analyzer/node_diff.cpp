/*
 * Measures how far two syntax subtrees differ by walking them in step and adding a cost for each
 * mismatch. diff settles the easy outcomes (same node, one missing, different kinds) and leaves
 * pairs of one kind to sameKindDiff, which calls a helper for the larger kinds or recurs into diff
 * for the children. Child costs are mostly gathered in a DiffSum, and one that stops returns a
 * value above the limit, so an enclosing DiffSum that adds it as a child stops as well. Costs and
 * diffLimit are fields that must be set before diff is called; computeFunctionDiff does both.
 */
#include "node_diff.h"

#include "node_equal.h"

#include <initializer_list>
#include <utility>

namespace SQCompilation
{

namespace
{
// Adds up the differences of children; the first child above the limit
// becomes the result on its own.
class DiffSum
{
public:
  // The limit is held against each child on its own, not against the running total: with limit 3,
  // three children of 2 each give 6 and the run is not stopped.
  explicit DiffSum(int32_t limit) : limit(limit) {}
  // False once the sum has stopped.
  bool add(int32_t d)
  {
    if (d > limit)
    {
      // The value that broke the limit replaces the total gathered so far, so the caller sees a
      // number above the limit whatever came before it.
      stoppedAt = d;
      return false;
    }
    total += d;
    return true;
  }
  // Costs of the node itself, which never stop the run.
  void addOwn(int32_t d) { total += d; }
  // Costs are not negative, so -1 can mark a run that has not stopped. Anything addOwn adds after
  // a stop has no effect on the result.
  bool stopped() const { return stoppedAt >= 0; }
  int32_t result() const { return stopped() ? stoppedAt : total; }

private:
  int32_t limit;
  int32_t total = 0;
  int32_t stoppedAt = -1;
};
} // namespace

// Until this runs every cost is 0 and any two trees come out as equal. One missing list item costs
// 30 + 11 = 41, more than a kind mismatch (40) or a missing node (30), while a renamed variable
// costs 1.
void NodeDiffComputer::setStandardCosts()
{
  kindMismatchCost = 40;
  lengthMismatchBase = 30;
  lengthMismatchPerItem = 11;
  missingNodeCost = 30;
  incPrefixMismatchCost = 2;
  incStepMismatchCost = 1;
  nameMismatchCost = 1;
  literalMismatchCost = 1;
  assignableMismatchCost = 1;
  memberFlagMismatchCost = 2;
  nullSafeMismatchCost = 3;
  calleeNameMismatchCost = 5;
}

// A body compared with itself, or null with null, gives 0; one null body gives missingNodeCost,
// 30.
int32_t computeFunctionDiff(Block *a, Block *b, int32_t limit)
{
  NodeDiffComputer d;
  d.setStandardCosts();
  d.diffLimit = limit;
  return d.diff(a, b);
}

int32_t NodeDiffComputer::lengthCost(uint32_t m, uint32_t k) const
{
  // The smaller count is taken from the larger because both are unsigned and would wrap the other
  // way round. Lengths 5 and 3 cost 2 * 11 + 30 = 52. Equal lengths would still be charged the
  // base, so callers come here only after finding the sizes unequal.
  return int32_t(m > k ? m - k : k - m) * lengthMismatchPerItem + lengthMismatchBase;
}

int32_t NodeDiffComputer::nameCost(const char *a, const char *b) const { return sameName(a, b) ? 0 : nameMismatchCost; }

int32_t NodeDiffComputer::literalCost(LiteralExpr *a, LiteralExpr *b) const
{
  // Literals are either equal or not: 1 against 2 costs the same as 1 against a string, and how
  // far apart the values lie plays no part.
  return NodeEqualChecker().check(a, b) ? 0 : literalMismatchCost;
}

int32_t NodeDiffComputer::diff(Node *a, Node *b) const
{
  // This test must come before the null test: it makes two absent children, such as two missing
  // else branches, cost nothing.
  if (a == b)
    return 0;
  if (!a || !b)
    return missingNodeCost;
  // Children of nodes of different kinds are not looked at. Past this point both nodes are
  // non-null and share op(), which lets sameKindDiff cast both by the kind of the first.
  if (a->op() != b->op())
    return kindMismatchCost;
  return sameKindDiff(a, b);
}

template <typename T>
int32_t NodeDiffComputer::listDiff(ArenaList<T *> &a, ArenaList<T *> &b) const
{
  if (a.size() != b.size())
    return lengthCost(a.size(), b.size());
  DiffSum sum(diffLimit);
  // The work is done in the loop condition, which ends the loop as soon as add refuses a child.
  // With limit 10 and child differences 1, 40 and 2 the result is 40 and the third pair is not
  // compared.
  for (uint32_t i = 0; i < a.size() && sum.add(diff(a[i], b[i])); ++i)
  {
  }
  return sum.result();
}

int32_t NodeDiffComputer::switchDiff(SwitchStatement *a, SwitchStatement *b) const
{
  DiffSum sum(diffLimit);
  if (!sum.add(diff(a->expression(), b->expression())))
    return sum.result();
  ArenaList<SwitchCase> &ca = a->cases(), &cb = b->cases();
  // A different number of cases is charged as a cost of the switch itself, so the run goes on to
  // the default branch. Two cases against three add 41.
  if (ca.size() != cb.size())
    sum.addOwn(lengthCost(ca.size(), cb.size()));
  else
    for (uint32_t i = 0; i < ca.size(); ++i)
      if (!sum.add(diff(ca[i].val, cb[i].val)) || !sum.add(diff(ca[i].stmt, cb[i].stmt)))
        return sum.result();
  // A switch without a default has a null stmt here, so a default on one side only costs
  // missingNodeCost.
  sum.add(diff(a->defaultCase().stmt, b->defaultCase().stmt));
  return sum.result();
}

// Clauses are paired in order; each unpaired clause costs 1, so one extra
// empty catch still leaves two try statements similar.
int32_t NodeDiffComputer::tryDiff(TryStatement *a, TryStatement *b) const
{
  DiffSum sum(diffLimit);
  if (!sum.add(diff(a->tryStatement(), b->tryStatement())))
    return sum.result();
  ArenaList<CatchClause> &ca = a->catches(), &cb = b->catches();
  uint32_t paired = ca.size() < cb.size() ? ca.size() : cb.size();
  for (uint32_t i = 0; i < paired; ++i)
  {
    // The type and the variable of a clause are added as own costs: a mismatch there raises the
    // total but does not end the run, and the catch bodies are still compared.
    sum.addOwn(diff(ca[i].exceptionType, cb[i].exceptionType) + diff(ca[i].exceptionId, cb[i].exceptionId));
    if (!sum.add(diff(ca[i].catchStatement, cb[i].catchStatement)))
      return sum.result();
  }
  // Twice the paired count taken from both sizes leaves the unpaired clauses, whichever side has
  // more: sizes 1 and 3 give 1 + 3 - 2 = 2.
  sum.addOwn(int32_t(ca.size() + cb.size() - 2 * paired));
  return sum.result();
}

int32_t NodeDiffComputer::tableMembersDiff(TableExpr *a, TableExpr *b) const
{
  // Classes come through here too, as their members are held the same way. Members are paired by
  // position, so the same members in another order count as differences.
  ArenaList<TableMember> &ma = a->members(), &mb = b->members();
  if (ma.size() != mb.size())
    return lengthCost(ma.size(), mb.size());
  DiffSum sum(diffLimit);
  for (uint32_t i = 0; i < ma.size(); ++i)
  {
    if (!sum.add(diff(ma[i].key, mb[i].key)) || !sum.add(diff(ma[i].value, mb[i].value)))
      return sum.result();
    // The xor keeps the flags on which the two members differ and the mask leaves only the static
    // one; a difference in other flags costs nothing here.
    if ((ma[i].memberFlags ^ mb[i].memberFlags) & TMF_STATIC)
      sum.addOwn(memberFlagMismatchCost);
  }
  return sum.result();
}

// The generated name of an anonymous function says where it stands, which
// is no difference of code.
static const char *writtenFunctionName(FunctionExpr *f)
{
  const char *n = f->name();
  // Generated names are told by their leading parenthesis and all replaced by one spelling, so two
  // anonymous functions cost nothing, while an anonymous one against a named one costs
  // nameMismatchCost.
  return n && n[0] == '(' ? "" : n;
}

int32_t NodeDiffComputer::functionDiff(FunctionExpr *a, FunctionExpr *b) const
{
  ArenaList<ParamDecl *> &pa = a->parameters(), &pb = b->parameters();
  // Functions with different parameter counts are settled here, without a look at their bodies.
  if (pa.size() != pb.size())
    return lengthCost(pa.size(), pb.size());
  DiffSum sum(diffLimit);
  sum.addOwn(nameCost(writtenFunctionName(a), writtenFunctionName(b)));
  for (uint32_t i = 0; i < pa.size(); ++i)
  {
    // Parameters are compared here field by field instead of through diff, so that a renamed
    // parameter is an own cost and cannot stop the run. Three renamed parameters add 3.
    sum.addOwn(nameCost(pa[i]->name(), pb[i]->name()));
    if (!sum.add(diff(pa[i]->defaultValue(), pb[i]->defaultValue())))
      return sum.result();
  }
  sum.add(diff(a->body(), b->body()));
  return sum.result();
}

int32_t NodeDiffComputer::callDiff(CallExpr *a, CallExpr *b) const
{
  if (a->arguments().size() != b->arguments().size())
    return lengthCost(a->arguments().size(), b->arguments().size());
  DiffSum sum(diffLimit);
  Expr *ca = a->callee(), *cb = b->callee();
  // Calling another function weighs more than using another variable: foo(x) against bar(x) costs
  // 5, where two different names elsewhere cost 1. Other callees go through diff, so a.foo()
  // against a.bar() costs only the 1 of the field name.
  if (ca->op() == TO_ID && cb->op() == TO_ID)
    sum.addOwn(sameName(ca->as<Id>()->name(), cb->as<Id>()->name()) ? 0 : calleeNameMismatchCost);
  else if (!sum.add(diff(ca, cb)))
    return sum.result();
  for (uint32_t i = 0; i < a->arguments().size(); ++i)
    if (!sum.add(diff(a->arguments()[i], b->arguments()[i])))
      return sum.result();
  if (a->isNullable() != b->isNullable())
    sum.addOwn(nullSafeMismatchCost);
  return sum.result();
}

int32_t NodeDiffComputer::varDeclDiff(VarDecl *a, VarDecl *b) const
{
  DiffSum sum(diffLimit);
  // A variable that is renamed and starts from another literal costs 1 + 1 = 2.
  sum.addOwn(nameCost(a->name(), b->name()));
  if (!sum.add(diff(a->initializer(), b->initializer())))
    return sum.result();
  if (a->isAssignable() != b->isAssignable())
    sum.addOwn(assignableMismatchCost);
  return sum.result();
}

int32_t NodeDiffComputer::declGroupDiff(DeclGroup *a, DeclGroup *b) const
{
  ArenaList<VarDecl *> &da = a->declarations(), &db = b->declarations();
  if (da.size() != db.size())
    return lengthCost(da.size(), db.size());
  DiffSum sum(diffLimit);
  // Calls varDeclDiff directly, since the list holds only variable declarations. Destructuring
  // declarations use this method for their variables as well.
  for (uint32_t i = 0; i < da.size() && sum.add(varDeclDiff(da[i], db[i])); ++i)
  {
  }
  return sum.result();
}

int32_t NodeDiffComputer::enumDiff(EnumDecl *a, EnumDecl *b) const
{
  ArenaList<EnumConst> &ca = a->constants(), &cb = b->constants();
  if (ca.size() != cb.size())
    return lengthCost(ca.size(), cb.size());
  // There is no early stop here, as a constant adds at most 2: one for its name and one for its
  // value.
  int32_t total = nameCost(a->name(), b->name());
  for (uint32_t i = 0; i < ca.size(); ++i)
    total += nameCost(ca[i].id, cb[i].id) + literalCost(ca[i].val, cb[i].val);
  return total;
}

// Expects two non-null nodes with the same op(), which diff ensures; the casts below rely on it.
int32_t NodeDiffComputer::sameKindDiff(Node *a, Node *b) const
{
  DiffSum sum(diffLimit);
  // Compares the pairs in the order given and stops at the first above the limit. Absent children
  // may be passed as null, so an if with an else against one without adds 30 for that pair.
  auto children = [&](std::initializer_list<std::pair<Node *, Node *>> pairs) {
    for (const auto &p : pairs)
      if (!sum.add(diff(p.first, p.second)))
        break;
    return sum.result();
  };
  switch (a->op())
  {
    case TO_BLOCK: return listDiff(a->as<Block>()->statements(), b->as<Block>()->statements());
    case TO_IF:
    {
      IfStatement *x = a->as<IfStatement>(), *y = b->as<IfStatement>();
      return children({{x->condition(), y->condition()}, {x->thenBranch(), y->thenBranch()}, {x->elseBranch(), y->elseBranch()}});
    }
    case TO_WHILE:
    {
      WhileStatement *x = a->as<WhileStatement>(), *y = b->as<WhileStatement>();
      return children({{x->condition(), y->condition()}, {x->body(), y->body()}});
    }
    case TO_DOWHILE:
    {
      DoWhileStatement *x = a->as<DoWhileStatement>(), *y = b->as<DoWhileStatement>();
      return children({{x->body(), y->body()}, {x->condition(), y->condition()}});
    }
    case TO_FOR:
    {
      ForStatement *x = a->as<ForStatement>(), *y = b->as<ForStatement>();
      return children({{x->initializer(), y->initializer()}, {x->condition(), y->condition()},
        {x->modifier(), y->modifier()}, {x->body(), y->body()}});
    }
    case TO_FOREACH:
    {
      ForeachStatement *x = a->as<ForeachStatement>(), *y = b->as<ForeachStatement>();
      return children({{x->idx(), y->idx()}, {x->val(), y->val()}, {x->container(), y->container()}, {x->body(), y->body()}});
    }
    case TO_SWITCH: return switchDiff(a->as<SwitchStatement>(), b->as<SwitchStatement>());
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW: return diff(a->as<TerminateStatement>()->argument(), b->as<TerminateStatement>()->argument());
    case TO_EXPR_STMT: return diff(a->as<ExprStatement>()->expression(), b->as<ExprStatement>()->expression());
    case TO_TRY: return tryDiff(a->as<TryStatement>(), b->as<TryStatement>());
    // These kinds carry nothing to compare, so sharing the kind is enough.
    case TO_BREAK:
    case TO_CONTINUE:
    case TO_EMPTY:
    case TO_ROOT_TABLE_ACCESS: return 0;
    // Directives have no graded cost: one that differs in its name or flags counts as much as a
    // node of another kind.
    case TO_DIRECTIVE: return NodeEqualChecker().check(a, b) ? 0 : kindMismatchCost;
    case TO_ID: return nameCost(a->as<Id>()->name(), b->as<Id>()->name());
    case TO_COMMA: return listDiff(a->as<CommaExpr>()->expressions(), b->as<CommaExpr>()->expressions());
    case TO_ARRAY: return listDiff(a->as<ArrayExpr>()->initializers(), b->as<ArrayExpr>()->initializers());
    case TO_CODE_BLOCK_EXPR: return diff(a->as<CodeBlockExpr>()->block(), b->as<CodeBlockExpr>()->block());
    case TO_LITERAL: return literalCost(a->as<LiteralExpr>(), b->as<LiteralExpr>());
    case TO_INC:
    {
      IncExpr *x = a->as<IncExpr>(), *y = b->as<IncExpr>();
      // i++ against --i differs in both position and step and costs 2 + 1 = 3.
      sum.addOwn(x->isPostfix() != y->isPostfix() ? incPrefixMismatchCost : 0);
      sum.addOwn(x->diff() != y->diff() ? incStepMismatchCost : 0);
      sum.add(diff(x->argument(), y->argument()));
      return sum.result();
    }
    case TO_TABLE: return tableMembersDiff(a->as<TableExpr>(), b->as<TableExpr>());
    case TO_CLASS:
    {
      ClassExpr *x = a->as<ClassExpr>(), *y = b->as<ClassExpr>();
      if (!sum.add(diff(x->classKey(), y->classKey())) || !sum.add(diff(x->classBase(), y->classBase())))
        return sum.result();
      sum.add(tableMembersDiff(x, y));
      return sum.result();
    }
    case TO_FUNCTION: return functionDiff(a->as<FunctionExpr>(), b->as<FunctionExpr>());
    case TO_GETFIELD:
    {
      GetFieldExpr *x = a->as<GetFieldExpr>(), *y = b->as<GetFieldExpr>();
      if (!sum.add(diff(x->receiver(), y->receiver())))
        return sum.result();
      // With equal receivers, another field name and a null-safe access on one side only add 1 + 3
      // = 4.
      sum.addOwn(nameCost(x->fieldName(), y->fieldName()));
      sum.addOwn(x->isNullable() != y->isNullable() ? nullSafeMismatchCost : 0);
      return sum.result();
    }
    case TO_GETSLOT:
    {
      GetSlotExpr *x = a->as<GetSlotExpr>(), *y = b->as<GetSlotExpr>();
      if (!sum.add(diff(x->receiver(), y->receiver())) || !sum.add(diff(x->key(), y->key())))
        return sum.result();
      sum.addOwn(x->isNullable() != y->isNullable() ? nullSafeMismatchCost : 0);
      return sum.result();
    }
    case TO_CALL: return callDiff(a->as<CallExpr>(), b->as<CallExpr>());
    case TO_TERNARY:
    {
      TerExpr *x = a->as<TerExpr>(), *y = b->as<TerExpr>();
      return children({{x->condition(), y->condition()}, {x->trueExpr(), y->trueExpr()}, {x->falseExpr(), y->falseExpr()}});
    }
    case TO_VAR: return varDeclDiff(a->as<VarDecl>(), b->as<VarDecl>());
    case TO_PARAM:
    {
      ParamDecl *x = a->as<ParamDecl>(), *y = b->as<ParamDecl>();
      sum.addOwn(nameCost(x->name(), y->name()));
      sum.add(diff(x->defaultValue(), y->defaultValue()));
      return sum.result();
    }
    case TO_CONST:
    {
      ConstDecl *x = a->as<ConstDecl>(), *y = b->as<ConstDecl>();
      sum.addOwn(nameCost(x->name(), y->name()));
      sum.add(diff(x->value(), y->value()));
      return sum.result();
    }
    case TO_DECL_GROUP: return declGroupDiff(a->as<DeclGroup>(), b->as<DeclGroup>());
    case TO_DESTRUCTURE:
    {
      DestructuringDecl *x = a->as<DestructuringDecl>(), *y = b->as<DestructuringDecl>();
      if (!sum.add(diff(x->initExpression(), y->initExpression())))
        return sum.result();
      sum.add(declGroupDiff(x, y));
      return sum.result();
    }
    case TO_ENUM: return enumDiff(a->as<EnumDecl>(), b->as<EnumDecl>());
    default: break;
  }
  // Operators are recognised by range tests after the switch. Both nodes have the same operator
  // here, because diff has already charged unequal ones as a kind mismatch, so only the operands
  // remain.
  if (BinExpr::matches(a->op()))
    return children({{a->as<BinExpr>()->lhs(), b->as<BinExpr>()->lhs()}, {a->as<BinExpr>()->rhs(), b->as<BinExpr>()->rhs()}});
  if (UnExpr::matches(a->op()))
    return diff(a->as<UnExpr>()->argument(), b->as<UnExpr>()->argument());
  // Imports and member writes are never compared: two of them count as
  // different as two nodes of different kinds.
  return kindMismatchCost;
}

} // namespace SQCompilation
