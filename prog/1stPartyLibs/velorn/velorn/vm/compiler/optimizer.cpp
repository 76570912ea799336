// Folding decides whether a load may disappear from the debug ranges of the
// locals whose scope has closed (all of them but the parameters, when the
// code generator calls it) and from the parameter count: `this` and the
// parameters never have ranges, yet a constant stored into one is a real
// store. Temporaries are used once, so a load into one that the folded
// instruction consumed is dead.
//
// Constant arithmetic runs through the interpreter's own arithmetic on the
// compiling state's root VM, so that a folded result is bit for bit what
// the program would compute; the operations that could raise an error are
// never folded, so the VM is not touched otherwise.
#include "optimizer.h"
#include "opcode_kinds.h"

#include <sqstate.h>
#include <sqvm.h>

#include <util/kvl_fatal.h>

#include <stdint.h>

namespace SQCompilation
{

namespace
{

constexpr int32_t kMaxByteLiteral = 255;

bool fitsInt8(int64_t v) { return v >= INT8_MIN && v <= INT8_MAX; }
bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool isExactFloat(const SQObjectPtr &v)
{
  return sq_type(v) != OT_INTEGER || SQInteger(SQFloat(_integer(v))) == _integer(v);
}

bool isNumberLoad(uint8_t op) { return op == OP_LOADINT || op == OP_LOADFLOAT; }

SQObjectPtr loadedNumber(const SQInstruction &load)
{
  if (load.op == OP_LOADINT)
    return SQObjectPtr(SQInteger(load._arg1));
  return SQObjectPtr(load.floatB());
}

char arithOperator(uint8_t op)
{
  switch (op)
  {
    case OP_ADD: return '+';
    case OP_SUB: return '-';
    case OP_MUL: return '*';
    case OP_DIV: return '/';
    case OP_MOD: return '%';
    default: return 0;
  }
}

SQVM *arithmeticVM(SQSharedState *ss)
{
  return ss && sq_type(ss->_root_vm) == OT_THREAD ? _thread(ss->_root_vm) : nullptr;
}

} // namespace

SQOptimizer::SQOptimizer(SQFuncState &f) : jumps(f.GetSharedState()->_alloc_ctx), fs(&f) {}

void SQOptimizer::optimize()
{
  returnInPlaceOfJumps();
  changed = true;
  for (int pass = 0; pass < 2 && changed; pass++)
  {
    collectJumps();
    changed = false;
    optimizeConstFolding();
    removeEmptyJumps();
    if (changed)
      applyJumpOffsets();
  }
  threadJumps();
}

void SQOptimizer::collectJumps()
{
  jumps.clear();
  for (int32_t i = 0; i < count(); i++)
  {
    const SQInstruction &in = code(i);
    int32_t target;
    JumpArg arg;
    if (isJumpWithArg1(in.op))
    {
      target = i + in._arg1 + 1;
      arg = JumpArg::JUMP_ARG1;
    }
    else if (isJumpWithArg0(in.op))
    {
      target = i + int8_t(in._arg0) + 1;
      arg = JumpArg::JUMP_ARG0;
    }
    else
      continue;
    jumps.push_back({i, i, target, target, false, arg});
  }
}

// Position 0 is left alone: nothing precedes it to fall through.
void SQOptimizer::removeEmptyJumps()
{
  for (int32_t i = count() - 1; i >= 1; i--)
    if (code(i).op == OP_JMP && code(i)._arg1 == 0)
      cutRange(i, 1, 0);
}

void SQOptimizer::applyJumpOffsets()
{
  for (SQOptimizerJump &j : jumps)
  {
    if (!j.modified)
      continue;
    int32_t delta = (j.target - j.initialTarget) - (j.index - j.initialIndex);
    SQInstruction &in = code(j.index);
    if (j.jumpArg == JumpArg::JUMP_ARG1)
    {
      in._arg1 += delta;
      continue;
    }
    int32_t v = int8_t(in._arg0) + delta;
    if (fitsInt8(v))
    {
      in._arg0 = uint8_t(int8_t(v));
      continue;
    }
    // The compare-jump rewrite gave the constant a byte-sized literal index
    // before it produced this form, so the lookup finds it.
    SQInteger lit = in.op == OP_JCMPI ? fs->GetConstant(SQObjectPtr(SQInteger(in._arg1)), kMaxByteLiteral)
                                      : fs->GetConstant(SQObjectPtr(in.floatB()), kMaxByteLiteral);
    KVL_ASSERTF(lit >= 0, "byte literal of a widened compare-jump");
    in.op = OP_JCMPK;
    in._arg0 = uint8_t(lit);
    in._arg1 = v;
    j.jumpArg = JumpArg::JUMP_ARG1;
  }
}

void SQOptimizer::threadJumps()
{
  for (int rep = 0; rep < 4; rep++)
  {
    bool any = false;
    for (int32_t i = 0; i < count(); i++)
    {
      SQInstruction &in = code(i);
      if (isThreadableJump(in.op))
      {
        int32_t t = i + in._arg1 + 1;
        if (t >= 0 && t < count() && code(t).op == OP_JMP && code(t)._arg1 != -1)
        {
          in._arg1 += code(t)._arg1 + 1;
          any = true;
        }
      }
      else if (isJumpWithArg0(in.op))
      {
        int32_t t = i + int8_t(in._arg0) + 1;
        if (t >= 0 && t < count() && code(t).op == OP_JMP && code(t)._arg1 != -1)
        {
          int64_t v = int64_t(int8_t(in._arg0)) + code(t)._arg1 + 1;
          if (fitsInt8(v))
          {
            in._arg0 = uint8_t(int8_t(v));
            any = true;
          }
        }
      }
    }
    if (!any)
      break;
    changed = true;
  }
}

// An unconditional jump onto a return becomes a copy of that return: the
// function ends where it would have ended one instruction later. Runs
// before the jump records are collected, so nothing refers to the jump.
void SQOptimizer::returnInPlaceOfJumps()
{
  for (int32_t i = 0; i < count(); i++)
  {
    const SQInstruction &in = code(i);
    if (in.op != OP_JMP)
      continue;
    const int32_t t = i + in._arg1 + 1;
    if (t >= 0 && t < count() && code(t).op == OP_RETURN)
      code(i) = code(t);
  }
}

void SQOptimizer::optimizeConstFolding()
{
  if (count() <= 2)
    return;
  int32_t i = 0;
  while (i + 2 < count())
  {
    if (foldArithmetic(i) || foldAddConstant(i) || foldMoveIntoReturn(i))
      continue;
    foldCompareJump(i);
    i++;
  }
}

bool SQOptimizer::jumpTargetInside(int32_t from, int32_t to) const
{
  for (const SQOptimizerJump &j : jumps)
    if (j.target > from && j.target < to)
      return true;
  return false;
}

bool SQOptimizer::isLocalStartInside(int32_t pos, int32_t n) const
{
  for (const SQLocalVarRange &r : fs->_debugLocalRanges)
    if (r._start_op > pos && r._start_op < pos + n)
      return true;
  return false;
}

bool SQOptimizer::isLocalLiveAt(int32_t slot, int32_t pos) const
{
  if (slot < int32_t(fs->_paramNames.size()))
    return true;
  for (const SQLocalVarRange &r : fs->_debugLocalRanges)
    if (r._pos == slot && r._start_op <= pos && (r._end_op == -1 || pos < r._end_op))
      return true;
  return false;
}

bool SQOptimizer::compute(uint8_t op, uint8_t bitwiseCode, const SQObjectPtr &left, const SQObjectPtr &right,
  SQObjectPtr &out)
{
  SQVM *vm = arithmeticVM(fs->GetSharedState());
  if (!vm)
    return false;
  bool integers = sq_type(left) == OT_INTEGER && sq_type(right) == OT_INTEGER;
  if (op == OP_BITW)
  {
    if (!integers || !(bitwiseCode == SQ_BW_AND || bitwiseCode == SQ_BW_OR || bitwiseCode == SQ_BW_XOR ||
                        bitwiseCode == SQ_BW_SHIFTL))
      return false;
    return vm->BW_OP(bitwiseCode, out, left, right);
  }
  char c = arithOperator(op);
  if (integers && (c == '/' || c == '%') && (_integer(right) == 0 || _integer(right) == -1))
    return false;
  if (!integers && (c == '%' || (c == '/' && (sq_type(right) == OT_INTEGER ? _integer(right) == 0 : _float(right) == 0.0f))))
    return false;
  // With a float, an integer that no float holds would give a result that
  // depends on when and how precisely it is converted, and the run-time
  // paths differ there; a float-sized one makes both operands floats, whose
  // sum, difference, product and quotient round the same at any precision.
  if (!integers && !(isExactFloat(left) && isExactFloat(right)))
    return false;
  return vm->ARITH_OP(c, out, left, right);
}

SQInstruction SQOptimizer::loadOf(const SQObjectPtr &value, uint8_t target)
{
  if (sq_type(value) == OT_FLOAT)
  {
    SQInstruction f(OP_LOADFLOAT, target);
    f.setFloatB(_float(value));
    return f;
  }
  SQInteger v = _integer(value);
  if (fitsInt32(v))
    return SQInstruction(OP_LOADINT, target, int32_t(v));
  return SQInstruction(OP_LOAD, target, int32_t(fs->GetIntegerConstant(v)));
}

// load J; load K; op(J, K) -> one load of the result.
bool SQOptimizer::foldArithmetic(int32_t i)
{
  if (i + 3 >= count())
    return false;
  const SQInstruction l1 = code(i), l2 = code(i + 1), a = code(i + 2);
  if (!isNumberLoad(l1.op) || !isNumberLoad(l2.op) || l1._arg0 == l2._arg0)
    return false;
  if (!arithOperator(a.op) && a.op != OP_BITW)
    return false;
  uint8_t j = l1._arg0, k = l2._arg0;
  bool straight = a._arg2 == j && a._arg1 == int32_t(k);
  bool swapped = a._arg2 == k && a._arg1 == int32_t(j);
  if (!straight && !swapped)
    return false;
  if (jumpTargetInside(i, i + 3))
    return false;
  SQObjectPtr left = loadedNumber(straight ? l1 : l2), right = loadedNumber(straight ? l2 : l1), result;
  if (!compute(a.op, a._arg3, left, right, result))
    return false;
  SQInstruction folded = loadOf(result, a._arg0);

  if (isLocalStartInside(i + 1, 2))
    code(i + 2) = folded;
  else if (isLocalStartInside(i, 2))
  {
    if (!isLocalLiveAt(k, i + 1))
    {
      code(i + 1) = folded;
      cutRange(i + 1, 2, 1);
    }
    else
      code(i + 2) = folded;
  }
  else if (!isLocalLiveAt(j, i) && !isLocalLiveAt(k, i + 1))
  {
    code(i) = folded;
    cutRange(i, 3, 1);
  }
  else if (!isLocalLiveAt(k, i + 1))
  {
    code(i + 1) = folded;
    cutRange(i + 1, 2, 1);
  }
  else
    code(i + 2) = folded;
  changed = true;
  return true;
}

// load S; S + constant -> one load of the sum.
bool SQOptimizer::foldAddConstant(int32_t i)
{
  const SQInstruction l = code(i), add = code(i + 1);
  if (!isNumberLoad(l.op) || add.op != OP_ADDI || add._arg2 != l._arg0)
    return false;
  if (jumpTargetInside(i, i + 2))
    return false;
  SQObjectPtr result;
  if (!compute(OP_ADD, 0, loadedNumber(l), SQObjectPtr(SQInteger(add._arg1)), result))
    return false;
  SQInstruction folded = loadOf(result, add._arg0);
  if (!isLocalStartInside(i, 2) && !isLocalLiveAt(l._arg0, i))
  {
    code(i) = folded;
    cutRange(i, 2, 1);
  }
  else
    code(i + 1) = folded;
  changed = true;
  return true;
}

// move T, S; return T -> return S, for a temporary T: the frame ends at the
// return, so nothing reads T after it.
bool SQOptimizer::foldMoveIntoReturn(int32_t i)
{
  const SQInstruction move = code(i), ret = code(i + 1);
  if (move.op != OP_MOVE || ret.op != OP_RETURN || ret._arg0 == 255 || ret._arg1 != int32_t(move._arg0))
    return false;
  if (jumpTargetInside(i, i + 2) || isLocalStartInside(i, 2) || isLocalLiveAt(move._arg0, i))
    return false;
  code(i) = ret;
  code(i)._arg1 = move._arg1;
  cutRange(i, 2, 1);
  return true;
}

// The byte forms compare an integer operand with their constant exactly,
// while a comparison of two slots (and of a slot with a literal) rounds an
// integer to a float first. They decide alike only for a constant that no
// rounded integer can reach: an integer that a float holds exactly, or a
// float below 2^24 in magnitude (every integer up to there is a float) that
// is not NaN (a NaN equals its own bits in the slot comparison).
static bool byteFormComparesAsSlots(const SQInstruction &load)
{
  if (load.op == OP_LOADINT)
    return SQInteger(SQFloat(load._arg1)) == SQInteger(load._arg1);
  float c = load.floatB();
  return c == c && c > -16777216.0f && c < 16777216.0f;
}

// load S; compare-jump of a slot with S -> compare-jump with the constant.
bool SQOptimizer::foldCompareJump(int32_t i)
{
  const SQInstruction l = code(i), cj = code(i + 1);
  if ((l.op != OP_LOAD && !isNumberLoad(l.op)) || cj.op != OP_JCMP || cj._arg0 != l._arg0 || cj._arg2 == l._arg0)
    return false;
  bool offsetFitsByte = fitsInt8(cj._arg1);
  if (!(l._arg1 <= kMaxByteLiteral || (l.op != OP_LOAD && offsetFitsByte)))
    return false;
  if (jumpTargetInside(i, i + 2))
    return false;

  SQInstruction rewritten(OP_JCMPK, 0, cj._arg1, cj._arg2, cj._arg3);
  if (l.op == OP_LOAD)
    rewritten._arg0 = uint8_t(l._arg1);
  else
  {
    // The byte form needs a way back should a later removal push its offset
    // out of range: the literal index it would then use is taken now.
    SQInteger lit = fs->GetConstant(loadedNumber(l), kMaxByteLiteral);
    if (lit < 0)
      return false;
    if (offsetFitsByte && byteFormComparesAsSlots(l))
    {
      rewritten = SQInstruction(l.op == OP_LOADINT ? OP_JCMPI : OP_JCMPF, uint8_t(int8_t(cj._arg1)), l._arg1, cj._arg2,
        cj._arg3);
      for (SQOptimizerJump &j : jumps)
        if (j.index == i + 1)
        {
          KVL_ASSERTF(j.jumpArg == JumpArg::JUMP_ARG1, "jumps[ji].jumpArg == JumpArg::JUMP_ARG1");
          j.jumpArg = JumpArg::JUMP_ARG0;
        }
    }
    else
      rewritten._arg0 = uint8_t(lit);
  }

  if (!isLocalStartInside(i, 2) && !isLocalLiveAt(l._arg0, i))
  {
    code(i) = rewritten;
    cutRange(i, 2, 1);
  }
  else
    code(i + 1) = rewritten;
  changed = true;
  return true;
}

void SQOptimizer::cutRange(int32_t start, int32_t old_count, int32_t new_count)
{
  KVL_ASSERTF(new_count < old_count, "new_count < old_count");
  if (new_count >= old_count)
    return;
  const int32_t d = start + new_count, r = old_count - new_count;

  // A jump to a removed instruction lands on the one after the removed block.
  for (SQOptimizerJump &j : jumps)
  {
    if (j.target >= d + 1)
    {
      j.target -= r;
      j.modified = true;
    }
    if (j.index >= d)
    {
      j.index -= r;
      j.modified = true;
    }
  }

  for (int32_t k = 0; k < r; k++)
    fs->_instructionBuffer.remove(SQUnsignedInteger(d));

  for (SQLocalVarRange &range : fs->_debugLocalRanges)
  {
    if (range._start_op > d)
    {
      range._start_op -= r;
      if (range._end_op < range._start_op + r && range._end_op != -1)
      {
        // An empty range stays empty.
        range._end_op = range._start_op > 0 ? range._start_op - 1 : 0;
        continue;
      }
    }
    if (range._end_op != -1 && range._end_op >= d)
    {
      int32_t e = range._end_op - r;
      if (e < d - 1)
        e = d - 1;
      range._end_op = e < 0 ? 0 : e;
    }
  }

  for (SQLineInfo &li : fs->_lineInfos)
    if (li._op > d)
      li._op -= r;

  changed = true;
}

} // namespace SQCompilation
