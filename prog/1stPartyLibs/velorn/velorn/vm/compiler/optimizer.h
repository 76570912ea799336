// The bytecode optimizer: rewrites the finished instruction buffer of one
// function before its prototype is built. It folds arithmetic on two loaded
// constants, turns a constant compared by a compare-and-jump into the
// compare-with-constant jump forms, returns where an unconditional jump
// would go to a return, returns a register directly instead of the
// temporary it was just moved to, drops jumps of offset 0 and threads jumps
// that land on an unconditional jump.
//
// Every removal goes through cutRange, which keeps jump offsets, the debug
// ranges of locals and the line entries in step. Jump offsets are not
// patched while instructions move: each jump has a record of where it and
// its target were and are, and the offsets are corrected from the records
// once a pass is over.
#pragma once

#include "sqfuncstate.h"

#include <squtils.h>

#include <stdint.h>

class SQVM;

namespace SQCompilation
{

// Where a jump keeps its offset.
enum class JumpArg : uint8_t
{
  JUMP_ARG1, // A1, 32 bits
  JUMP_ARG0, // A0, signed 8 bits (the compare-with-constant jumps)
};

struct SQOptimizerJump
{
  int32_t initialIndex;
  int32_t index;
  int32_t initialTarget;
  int32_t target;
  bool modified;
  JumpArg jumpArg;
};

class SQOptimizer
{
public:
  explicit SQOptimizer(SQFuncState &fs);

  // The whole run; the code generator calls it once per finished function.
  void optimize();

  // One forward scan of the rewrites of neighbouring instructions: constant
  // folding, moves into a return and compare-jump rewriting.
  void optimizeConstFolding();
  // Replaces the old_count instructions at start by their first new_count.
  void cutRange(int32_t start, int32_t old_count, int32_t new_count);

private:
  void collectJumps();
  void removeEmptyJumps();
  void applyJumpOffsets();
  void threadJumps();
  void returnInPlaceOfJumps();

  bool foldArithmetic(int32_t i);
  bool foldAddConstant(int32_t i);
  bool foldMoveIntoReturn(int32_t i);
  bool foldCompareJump(int32_t i);
  // Computes op of two numbers exactly as the interpreter does; false when
  // the operation does not fold.
  bool compute(uint8_t op, uint8_t bitwiseCode, const SQObjectPtr &left, const SQObjectPtr &right, SQObjectPtr &out);
  SQInstruction loadOf(const SQObjectPtr &value, uint8_t target);

  bool jumpTargetInside(int32_t from, int32_t to) const;
  bool isLocalStartInside(int32_t pos, int32_t n) const;
  bool isLocalLiveAt(int32_t slot, int32_t pos) const;
  int32_t count() const { return int32_t(fs->_instructionBuffer.size()); }
  SQInstruction &code(int32_t i) { return fs->_instructionBuffer[SQUnsignedInteger(i)]; }

  sqvector<SQOptimizerJump> jumps;
  SQFuncState *fs;
  bool changed = false;
};

} // namespace SQCompilation
