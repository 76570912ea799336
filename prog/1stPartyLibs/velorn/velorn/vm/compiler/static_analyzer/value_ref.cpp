/*
 * Joins what two control paths know about one symbol. Both joins first assert that the records
 * share their SymbolInfo and that neither claims may-be-null and not-null at once, then combine
 * the write marks, then the value. Only a plain variable can lose its state and expression here;
 * other kinds keep theirs. The result lands in the receiver, and the other record is only read.
 */
#include "value_ref.h"
#include "node_equal.h"

namespace SQCompilation
{

// The deeper of the two write scopes, or the other's when this has none.
static void takeDeeperAssignScope(ValueRef *mine, const ValueRef *other)
{
  if (!mine->assignScope || (other->assignScope && other->assignDepth > mine->assignDepth))
  {
    mine->assignScope = other->assignScope;
    mine->assignDepth = other->assignDepth;
  }
}

static void checkJoinable(const ValueRef *a, const ValueRef *b)
{
  KVL_ASSERTF(a->info == b->info, "info == other->info");
  KVL_ASSERTF((a->flagsNegative & a->flagsPositive) == 0, "(flagsNegative & flagsPositive) == 0");
  KVL_ASSERTF((b->flagsNegative & b->flagsPositive) == 0, "(flagsNegative & flagsPositive) == 0");
}

// The states are not compared: a variable whose expressions are equal on both branches keeps this
// side's state.
void ValueRef::intersect(const ValueRef *other)
{
  checkJoinable(this, other);
  flagsPositive &= other->flagsPositive;
  flagsNegative &= other->flagsNegative;
  assigned = assigned && other->assigned;
  takeDeeperAssignScope(this, other);
  if (info->kind == SK_VARIABLE && !NodeEqualChecker().check(expression, other->expression))
  {
    state = VALUE_MULTIPLE;
    expression = nullptr;
    externalValue = nullptr;
  }
}

// The state after joining two different states; row: the other path's
// state, column: this one's.
static const ValueState kMergedState[5][5] = {
  {VALUE_ASSIGNED, VALUE_MULTIPLE, VALUE_MULTIPLE, VALUE_UNKNOWN, VALUE_MULTIPLE},
  {VALUE_MULTIPLE, VALUE_INITIAL, VALUE_MULTIPLE, VALUE_UNKNOWN, VALUE_MULTIPLE},
  {VALUE_MULTIPLE, VALUE_MULTIPLE, VALUE_MULTIPLE, VALUE_UNKNOWN, VALUE_MULTIPLE},
  {VALUE_UNKNOWN, VALUE_UNKNOWN, VALUE_UNKNOWN, VALUE_UNKNOWN, VALUE_UNKNOWN},
  {VALUE_MULTIPLE, VALUE_MULTIPLE, VALUE_MULTIPLE, VALUE_UNKNOWN, VALUE_DECLARED},
};

void ValueRef::merge(const ValueRef *other, bool uniteMayFlags)
{
  checkJoinable(this, other);
  assigned = assigned && other->assigned;
  takeDeeperAssignScope(this, other);
  if (uniteMayFlags)
  {
    // Not-null here (flagsNegative 2) joined with may-be-null there (flagsPositive 2) gives
    // flagsPositive 2, flagsNegative 0. A bit stays negative only when both sides had it there, so
    // the two masks remain disjoint.
    flagsPositive |= other->flagsPositive;
    flagsNegative &= other->flagsNegative;
  }

  if (state != other->state)
  {
    if (info->kind == SK_VARIABLE)
    {
      // The states differ here, so the table's diagonal is not read.
      state = kMergedState[other->state][state];
      expression = nullptr;
      externalValue = nullptr;
    }
    flagsPositive = flagsNegative = 0;
    return;
  }
  if (isConstant() || NodeEqualChecker().check(expression, other->expression))
    return;
  state = VALUE_MULTIPLE;
  expression = nullptr;
  externalValue = nullptr;
  flagsPositive = flagsNegative = 0;
}

} // namespace SQCompilation
