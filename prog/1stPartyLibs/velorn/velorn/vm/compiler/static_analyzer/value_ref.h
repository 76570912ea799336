// The current knowledge of one name: its symbol, the expression or script
// value it holds when known, and whether it may be null. Cloned scopes copy
// these records; the flow joins them with intersect (two branches of a
// condition) and merge (two paths of control flow).
#pragma once

#include "symbol_info.h"

#include <sqobject.h>

#include <stdint.h>

namespace SQCompilation
{

class VarScope;

enum ValueState : int32_t
{
  VALUE_ASSIGNED = 0, // `expression`, written by a plain assignment
  VALUE_INITIAL,      // the declaration's initial expression, or `externalValue`
  VALUE_MULTIPLE,     // one of several values
  VALUE_UNKNOWN,      // nothing is known
  VALUE_DECLARED,     // a named function or an enum, without value expression
};

// In flagsPositive: the value may be null; in flagsNegative: it cannot be.
constexpr uint32_t NULL_FLAG = 2;

// A script value known at analysis time (bindings of the compile call,
// imported names, require results). The reference is released when the
// pass ends.
struct ExternalValue
{
  SQObjectPtr value;
  int64_t line, column, width;
};

struct ValueRef
{
  SymbolInfo *info; // shared by every copy of the value in cloned scopes
  ValueState state;
  Expr *expression;
  ExternalValue *externalValue;
  int32_t stamp; // the scope's stamp at creation and at each write
  ValueRef *aliasOf; // the Id's value a declaration was initialised from
  int32_t aliasStamp; // aliasOf's stamp when copied; -1 without alias
  bool assigned;      // written and not read since
  // The scope of the last write. A block's scope dies with its visit while
  // the value lives on in an outer one, so the pointer is never followed:
  // joins compare the depth recorded with it.
  VarScope *assignScope;
  uint32_t flagsPositive, flagsNegative;
  int32_t assignDepth = -1; // assignScope's depth; -1 without one

  // Only the values of plain variables change when branches join.
  bool isConstant() const { return info->kind != SK_VARIABLE; }

  // Joins the other branch's value of the same symbol: only what holds on
  // both branches stays known.
  void intersect(const ValueRef *other);
  // Joins the other path's value of the same symbol; with uniteMayFlags a
  // may-be-null on either path stays, a proof of not-null needs both.
  void merge(const ValueRef *other, bool uniteMayFlags);

  // Forgets the value (a write the analysis cannot follow).
  void forget()
  {
    state = VALUE_UNKNOWN;
    expression = nullptr;
    externalValue = nullptr;
    flagsPositive = flagsNegative = 0;
  }
};

} // namespace SQCompilation
