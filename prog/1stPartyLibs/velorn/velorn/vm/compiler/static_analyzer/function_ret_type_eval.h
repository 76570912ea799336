// The coarse type of what an expression gives and of what a function body
// returns, as a set of the kinds below, and whether every path of a body
// ends in a return or a throw. The checks of callbacks, of boolean lambdas
// and of functions returning mixed types compare these sets.
#pragma once

#include "ast.h"

#include <stdint.h>

namespace SQCompilation
{

class CheckerVisitor;

// The bits of a return-type mask.
constexpr uint32_t RET_NONE = 1; // no value: a bare return, an assignment, falling off the end
constexpr uint32_t RET_NULL = 2;
constexpr uint32_t RET_BOOL = 4;
constexpr uint32_t RET_NUMBER = 8; // integer or float
constexpr uint32_t RET_STRING = 16;
constexpr uint32_t RET_TABLE = 32;
constexpr uint32_t RET_ARRAY = 64;
constexpr uint32_t RET_FUNCTION = 128;
constexpr uint32_t RET_CALL_RESULT = 256; // whatever a call gives
constexpr uint32_t RET_UNKNOWN = 512;
constexpr uint32_t RET_THROW = 1024; // the path throws
constexpr uint32_t RET_CLASS = 2048;

class FunctionReturnTypeEvaluator
{
public:
  // The checker answers the questions about names and values.
  explicit FunctionReturnTypeEvaluator(CheckerVisitor *checker) : checker(checker) {}

  uint32_t evalExpr(Expr *e);
  // What the statement returns; returnsOnAllPaths tells whether no path
  // runs past its end.
  uint32_t evalStatement(Statement *s, bool &returnsOnAllPaths);
  // What a function body returns, RET_NONE included when a path falls off
  // its end.
  uint32_t evaluateFunction(Statement *body, bool *returnsOnAllPaths = nullptr);

private:
  uint32_t evalLogical(BinExpr *e);
  uint32_t evalSwitch(SwitchStatement *s, bool &returnsOnAllPaths);

  CheckerVisitor *checker;
};

} // namespace SQCompilation
