// Function state: slots, targets, literals, outers, the merging append and
// the prototype built from it all.
#include "sqfuncstate.h"
#include "compilationcontext.h"
#include "opcode_kinds.h"
#include "parser.h"

#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>

#include <string.h>

namespace SQCompilation
{

namespace
{
constexpr SQInt32 kThisDefaultMask = 0xC0A1; // null, table, userdata, class, instance
// Register operand that means no register: an instruction carrying it in _arg0 stores no result.
// It fills the whole 8-bit operand, so no real slot may have this number.
constexpr SQInteger kNoSlot = 0xFF;

// Lists the instructions whose _arg0 only receives a copy of the result, so DiscardTarget can
// blank it without losing the effect of the instruction.
bool dropsResultWhenDiscarded(unsigned op)
{
  switch (op)
  {
    case OP_CALL:
    case OP_NEWSLOT:
    case OP_NEWSLOTK:
    case OP_SET:
    case OP_SETK:
    case OP_SETI:
    case OP_SETOUTER:
    case OP_NULLCALL:
    case OP_FASTCALL: return true;
    default: return false;
  }
}
} // namespace

SQFuncState::SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilationContext &ctx) :
  _vlocals(ss->_alloc_ctx),
  _localInfos(ss->_alloc_ctx),
  _targetStack(ss->_alloc_ctx),
  _pendingBreaks(ss->_alloc_ctx),
  _pendingContinues(ss->_alloc_ctx),
  _blockExprTargets(ss->_alloc_ctx),
  _nestedFunctions(ss->_alloc_ctx),
  _paramNames(ss->_alloc_ctx),
  _paramTypeMasks(ss->_alloc_ctx),
  _outerVars(ss->_alloc_ctx),
  _outerInfos(ss->_alloc_ctx),
  _instructionBuffer(ss->_alloc_ctx),
  _debugLocalRanges(ss->_alloc_ctx),
  _lineInfos(ss->_alloc_ctx),
  _parent(parent),
  _breakMarks(ss->_alloc_ctx),
  _continueMarks(ss->_alloc_ctx),
  _scopeStackSizes(ss->_alloc_ctx),
  _defaultParams(ss->_alloc_ctx),
  _sharedState(ss),
  _childStates(ss->_alloc_ctx),
  _ctx(ctx)
{
  // A child copies its parent's flags and VM as they stand at creation, while a root reads the
  // flags from the shared state and starts with a null _vm.
  _langFlags = parent ? parent->_langFlags : uint64_t(ss->_lang_features);
  _vm = parent ? parent->_vm : nullptr;
  // Maps each non-null constant to its literal index, which lets GetConstant hand out one index
  // per distinct value.
  _literalTable = SQTable::Create(ss, 0);
}

// Child states still stacked are deleted here, and each of them deletes its own children in the
// same way.
SQFuncState::~SQFuncState()
{
  while (!_childStates.empty())
    PopChildState();
}

SQFuncState *SQFuncState::PushChildState(SQSharedState *ss)
{
  SQFuncState *child = sq_vm_new<SQFuncState>(ss->_alloc_ctx, ss, this, _ctx);
  _childStates.push_back(child);
  return child;
}

void SQFuncState::PopChildState()
{
  SQFuncState *child = _childStates.back();
  _childStates.pop_back();
  sq_vm_delete(_sharedState->_alloc_ctx, child);
}

bool SQFuncState::OptimizerEnabled() const { return (_langFlags & LF_DISABLE_OPTIMIZER) == 0; }

// The test that makes most merges legal: P wrote exactly this slot and the slot has no name.
// Folding removes the write to the slot, which is harmless for a temporary about to be consumed
// but would leave a named local without its value.
bool SQFuncState::writesTemporary(const SQInstruction &p, SQInteger slot) const
{
  return SQInteger(p._arg0) == slot && !IsLocal(p._arg0);
}

// Narrows the operands to their encoded widths, so -1 in a register operand becomes 0xFF, the
// value of kNoSlot.
void SQFuncState::AddInstruction(SQOpcode op, SQInteger a0, SQInteger a1, SQInteger a2, SQInteger a3)
{
  AddInstruction(SQInstruction(op, uint8_t(a0), int32_t(a1), uint8_t(a2), uint8_t(a3)));
}

// Every instruction enters the buffer here. It is first offered to tryMerge against the last one
// and appended only if it was not absorbed, so the instruction count may stay the same after a
// call.
void SQFuncState::AddInstruction(SQInstruction i)
{
  if (i.op == OP_MOVE && SQInteger(i._arg0) == SQInteger(i._arg1))
    return;
  if (!_instructionBuffer.empty() && _mergeAllowed && OptimizerEnabled() && tryMerge(i))
    return;
  _instructionBuffer.push_back(i);
  // A cleared _mergeAllowed holds for one append only: the new last instruction can take merges
  // again.
  _mergeAllowed = true;
}

// The merges of the instruction set's paired and literal forms. True when I
// was folded into P and must not be appended; I may also be adjusted in place.
bool SQFuncState::tryMerge(SQInstruction &i)
{
  SQInstruction &p = _instructionBuffer.back();
  switch (i.op)
  {
    case OP_LOAD:
      // The second literal index goes into the 8-bit _arg3, hence the limit of 256. LOAD r3,k7
      // followed by LOAD r4,k9 becomes one LOAD2 with operands 3, 7, 4, 9.
      if (p.op == OP_LOAD && i._arg1 < 256)
      {
        p.op = OP_LOAD2;
        p._arg2 = i._arg0;
        p._arg3 = uint8_t(i._arg1);
        return true;
      }
      return false;

    case OP_PREPCALL:
      // The key was loaded only for this call. P._arg1 already holds its literal index and is
      // kept, while the other operands come from I.
      if (p.op == OP_LOAD && writesTemporary(p, i._arg1))
      {
        p.op = OP_PREPCALLK;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = i._arg3;
        return true;
      }
      return false;

    case OP_MOVE:
      // The value was computed into a temporary just to be moved, so P writes the destination
      // itself. This has to be tried before the pairings below, which would keep both the
      // temporary and the move.
      if (isDataWriter(p.op) && writesTemporary(p, i._arg1))
      {
        p._arg0 = i._arg0;
        // P now writes the destination of the move. The next instruction is therefore appended
        // unmerged, and DiscardTarget leaves P alone until then.
        _mergeAllowed = false;
        return true;
      }
      // The paired forms below keep the source register of the move in the 8-bit _arg3.
      if (i._arg1 >= 256)
        return false;
      if (p.op == OP_LOAD)
      {
        p.op = OP_LOAD_MOVE;
        p._arg2 = i._arg0;
        p._arg3 = uint8_t(i._arg1);
        return true;
      }
      // In these two instructions _arg2 == 0 stands for no attached move. A move into slot 0 could
      // not be told from that, so it stays separate.
      if ((p.op == OP_GETOUTER || p.op == OP_LOADCALLEE) && p._arg2 == 0 && i._arg0 != 0)
      {
        p._arg2 = i._arg0;
        p._arg3 = uint8_t(i._arg1);
        return true;
      }
      if (p.op == OP_MOVE)
      {
        p.op = OP_MOVE2;
        p._arg2 = i._arg0;
        p._arg3 = uint8_t(i._arg1);
        return true;
      }
      return false;

    case OP_NEWSLOT:
    case OP_SET:
      if (i._arg0 == i._arg3)
        i._arg0 = uint8_t(kNoSlot);
      if ((p.op == OP_LOAD || p.op == OP_LOADINT) && writesTemporary(p, i._arg1))
      {
        if (i.op == OP_NEWSLOT)
        {
          // NEWSLOTK takes a literal index in _arg1, so an immediate integer is turned into a
          // constant first. SETI below keeps the integer itself: key 10 stays 10 in _arg1.
          if (p.op == OP_LOADINT)
            p._arg1 = int32_t(GetIntegerConstant(p._arg1));
          p.op = OP_NEWSLOTK;
        }
        else
          p.op = p.op == OP_LOAD ? OP_SETK : OP_SETI;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = i._arg3;
        return true;
      }
      return false;

    case OP_NEWSLOTK:
    case OP_SETK:
    case OP_SETI:
      if (i._arg0 == i._arg3)
        i._arg0 = uint8_t(kNoSlot);
      // These forms already contain their key, so only the result register is adjusted and the
      // instruction is still appended.
      return false;

    case OP_SETOUTER:
      if (i._arg0 == i._arg2)
        i._arg0 = uint8_t(kNoSlot);
      return false;

    case OP_GET:
      if ((p.op == OP_LOAD || p.op == OP_LOADINT) && writesTemporary(p, i._arg1))
      {
        // Both kinds of load end up as GETK, which reads its key by literal index, so an integer
        // key needs a constant of its own.
        if (p.op == OP_LOADINT)
          p._arg1 = int32_t(GetIntegerConstant(p._arg1));
        p.op = OP_GETK;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = i._arg3;
        return true;
      }
      return false;

    case OP_EQ:
    case OP_NE:
    {
      // _arg3 == 1 marks _arg1 as a literal index. An instruction that already has the mark is
      // left alone, and only the operand in _arg1 is considered for folding.
      if (i._arg3 != 0 || !writesTemporary(p, i._arg1))
        return false;
      SQInteger index;
      switch (p.op)
      {
        case OP_LOAD: index = p._arg1; break;
        case OP_LOADINT: index = GetIntegerConstant(p._arg1); break;
        case OP_LOADFLOAT: index = GetFloatConstant(p.floatB()); break;
        case OP_LOADBOOL: index = GetConstant(SQObjectPtr(p._arg1 != 0)); break;
        case OP_LOADNULLS:
          // A longer run also clears slots after the first one, and replacing it would lose those
          // writes.
          if (p._arg1 != 1)
            return false;
          index = GetConstant(SQObjectPtr());
          break;
        default: return false;
      }
      // The index had to be computed before this point, because the load's _arg1 and op are
      // overwritten from here on.
      p.op = i.op;
      p._arg0 = i._arg0;
      p._arg1 = int32_t(index);
      p._arg2 = i._arg2;
      p._arg3 = 1;
      return true;
    }

    case OP_ADD:
      // The integer stays in _arg1 as the immediate of ADDI. If both operands are the same
      // temporary, as in ADD d,t,t, folding would remove the load while _arg2 still reads t, so
      // that case is excluded.
      if (p.op == OP_LOADINT && writesTemporary(p, i._arg1) && i._arg1 != SQInt32(i._arg2))
      {
        p.op = OP_ADDI;
        p._arg0 = i._arg0;
        p._arg2 = i._arg2;
        p._arg3 = 0;
        return true;
      }
      return false;

    case OP_RETURN:
      // Only a nested function returning a value gets a tail call, and the call must lie beyond
      // _returnExprPos. With 12 instructions the call is at 11: a _returnExprPos of 10 converts
      // it, 11 does not. The RETURN itself is still appended.
      if (_parent && i._arg0 != kNoSlot && p.op == OP_CALL && _returnExprPos < GetInstructionCount() - 1)
      {
        p.op = OP_TAILCALL;
        return false;
      }
      // The RETURN takes the place of the CLOSE, so the instruction count does not change.
      if (p.op == OP_CLOSE)
      {
        p = i;
        return true;
      }
      return false;

    case OP_LOADNULLS:
      // Extends the run only when the new slot directly follows it: start 3 with count 2 covers
      // slots 3 and 4, so a load of slot 5 raises the count to 3.
      if (p.op == OP_LOADNULLS && SQInteger(p._arg0) + p._arg1 == SQInteger(i._arg0))
      {
        p._arg1++;
        return true;
      }
      return false;

    case OP_JZ:
      // The condition is the comparison just made: the jump can test it itself.
      if (p.op == OP_CMP && p._arg1 < 255 && p._arg0 == i._arg0)
      {
        p.op = OP_JCMP;
        // The order matters: _arg1 is about to receive the jump offset, so the register it holds
        // has to move to _arg0 first.
        p._arg0 = uint8_t(p._arg1);
        p._arg1 = i._arg1;
        if (i._arg2 == 1)
          p._arg3 |= SQ_CMP_JUMP_IF_TRUE;
        return true;
      }
      // Applies only to a comparison with the null literal, whose index must fit the 8-bit _arg0
      // of the jump. The result register is no longer written, so it must not be a named local.
      if ((p.op == OP_EQ || p.op == OP_NE) && p._arg3 == 1 && _nullLiteral >= 0 && p._arg1 == _nullLiteral &&
          p._arg1 <= 255 && p._arg0 == i._arg0 && !IsLocal(p._arg0))
      {
        uint8_t mask = p.op == OP_EQ ? SQ_CMP_EQUAL : SQ_CMP_THREE_WAY;
        if (i._arg2 == 1)
          mask |= SQ_CMP_JUMP_IF_TRUE;
        p.op = OP_JCMPK;
        p._arg0 = uint8_t(p._arg1);
        p._arg1 = i._arg1;
        p._arg3 = mask;
        return true;
      }
      return false;

    case OP_APPENDARRAY:
    {
      // A nonzero _arg2 means the appended value is already encoded in the instruction. Otherwise
      // the kind chosen below tells how to read _arg1, which keeps the payload of the load:
      // literal index, integer, float or bool.
      if (i._arg2 != 0 || !writesTemporary(p, i._arg1))
        return false;
      uint8_t kind;
      switch (p.op)
      {
        case OP_LOAD: kind = 1; break;
        case OP_LOADINT: kind = 2; break;
        case OP_LOADFLOAT: kind = 3; break;
        case OP_LOADBOOL: kind = 4; break;
        default: return false;
      }
      p.op = OP_APPENDARRAY;
      p._arg0 = i._arg0;
      p._arg2 = kind;
      p._arg3 = uint8_t(kNoSlot);
      return true;
    }

    default: return false;
  }
}

// Patches one operand of an instruction already in the buffer, such as a jump offset known only
// later. Selectors 1 and 4 both mean _arg1, and an unknown selector changes nothing.
void SQFuncState::SetInstructionParam(SQInteger pos, SQInteger which, SQInteger value)
{
  SQInstruction &i = GetInstruction(pos);
  switch (which)
  {
    case 0: i._arg0 = uint8_t(value); break;
    case 1:
    case 4: i._arg1 = int32_t(value); break;
    case 2: i._arg2 = uint8_t(value); break;
    case 3: i._arg3 = uint8_t(value); break;
    default: break;
  }
}

// Replaces all four operands but keeps the opcode.
void SQFuncState::SetInstructionParams(SQInteger pos, SQInteger a0, SQInteger a1, SQInteger a2, SQInteger a3)
{
  SQInstruction &i = GetInstruction(pos);
  i._arg0 = uint8_t(a0);
  i._arg1 = int32_t(a1);
  i._arg2 = uint8_t(a2);
  i._arg3 = uint8_t(a3);
}

// The caller must not ask for more instructions than the buffer holds. Line entries and
// _mergeAllowed are left as they are.
void SQFuncState::PopInstructions(SQInteger count)
{
  for (SQInteger n = 0; n < count; n++)
    _instructionBuffer.pop_back();
}

void SQFuncState::AddLineInfo(SQInteger line, bool isStatement)
{
  if (line == _lastLine)
    return;
  SQLineInfo li;
  li._op = SQInt32(GetInstructionCount());
  li._line_flag = (SQUnsignedInteger32(line) & 0x7FFFFFFFu) | (isStatement ? 0x80000000u : 0u);
  _lineInfos.push_back(li);
  if (isStatement && _vm && _vm->_line_hook)
    _vm->_line_hook(_vm, sq_type(_sourceName) == OT_STRING ? _stringval(_sourceName) : "", line);
  _lastLine = line;
}

// Records an existing entry again for code emitted at a new place: line and statement bit are
// kept, the position becomes the next instruction, and the line hook is not called.
void SQFuncState::ReplayLineInfo(const SQLineInfo &li)
{
  SQInteger line = SQInteger(li._line_flag & 0x7FFFFFFFu);
  if (line == _lastLine)
    return;
  SQLineInfo moved = li;
  moved._op = SQInt32(GetInstructionCount());
  _lineInfos.push_back(moved);
  _lastLine = line;
}

// Returns the index of a value, adding it on first use. A known value gives -1 if its index
// exceeds maxIndex; a new one is refused once _literalCount reaches maxIndex, so a limit of 255
// allows new indices up to 254. A refusal adds nothing, and callers passing a limit must handle
// -1.
SQInteger SQFuncState::GetConstant(const SQObjectPtr &value, SQInteger maxIndex)
{
  SQObjectPtr found;
  bool isNull = sq_type(value) == OT_NULL;
  // Null cannot be a table key, so its index lives in _nullLiteral, where -1 or any negative value
  // means not used yet.
  if (isNull ? _nullLiteral >= 0 : _table(_literalTable)->Get(value, found))
  {
    SQInteger index = isNull ? _nullLiteral : _integer(found);
    return index > maxIndex ? -1 : index;
  }
  if (_literalCount >= maxIndex)
  {
    if (maxIndex == kUnlimitedLiteralIndex)
      _ctx.error("internal compiler error: too many literals");
    return -1;
  }
  SQInteger index = _literalCount++;
  if (isNull)
    _nullLiteral = index;
  else
    _table(_literalTable)->NewSlot(value, SQObjectPtr(index));
  return index;
}

SQInteger SQFuncState::GetIntegerConstant(SQInteger value) { return GetConstant(SQObjectPtr(value)); }

SQInteger SQFuncState::GetFloatConstant(SQFloat value) { return GetConstant(SQObjectPtr(value)); }

SQObjectPtr SQFuncState::CreateString(const SQChar *text, SQInteger len)
{
  return SQObjectPtr::FromString(_sharedState, text, len);
}

// Adds an unnamed slot, which is what makes it a temporary for IsLocal. _vlocals and _localInfos
// must grow and shrink together because they share the slot index, and _stackSize keeps the
// highest size reached.
SQInteger SQFuncState::AllocStackPos()
{
  SQInteger npos = GetStackSize();
  if (npos >= kMaxFunctionStackSlots)
    _ctx.error("too many function stack slots: bytecode supports at most %d slots per function; slot %d cannot be "
               "encoded because 0x%02X is reserved",
      int(kMaxFunctionStackSlots), int(npos), unsigned(kMaxFunctionStackSlots));
  _vlocals.push_back(SQLocalVarInfo());
  _localInfos.push_back(LocalBindingInfo());
  if (GetStackSize() > _stackSize)
    _stackSize = GetStackSize();
  return npos;
}

SQInteger SQFuncState::PushLocalVariable(const SQObjectPtr &name, const LocalBindingInfo &info)
{
  SQInteger pos = GetStackSize();
  if (pos >= kMaxFunctionStackSlots)
    _ctx.error("too many function stack slots: cannot allocate local '%s' at slot %d; bytecode supports at most %d "
               "slots per function",
      sq_type(name) == OT_STRING ? _stringval(name) : "<anonymous>", int(pos), int(kMaxFunctionStackSlots));
  SQLocalVarInfo lv;
  lv._name = name;
  // The local's debug range begins at the next instruction to be emitted.
  lv._start_op = SQInt32(GetInstructionCount());
  lv._pos = SQInt32(pos);
  _vlocals.push_back(lv);
  _localInfos.push_back(info);
  if (GetStackSize() > _stackSize)
    _stackSize = GetStackSize();
  return pos;
}

SQInteger SQFuncState::PushParameter(const SQObjectPtr &name, int32_t typeMask)
{
  return PushParameter(name, typeMask, typeMask);
}

// typeMask is what the compiler knows about the binding, while checkedMask is what goes into the
// prototype. Parameters must be pushed in order, as BuildProto gives index 0 a different default
// mask.
SQInteger SQFuncState::PushParameter(const SQObjectPtr &name, int32_t typeMask, int32_t checkedMask)
{
  LocalBindingInfo info;
  info.flags = LBI_ASSIGNABLE | LBI_PARAMETER;
  info.declaredType = typeMask;
  SQInteger pos = PushLocalVariable(name, info);
  _paramNames.push_back(name);
  _paramTypeMasks.push_back(checkedMask);
  return pos;
}

// Passing -1 allocates a temporary. Any other slot is used as it is, which lets an expression
// write straight into a local.
SQInteger SQFuncState::PushTarget(SQInteger slot)
{
  if (slot == -1)
    slot = AllocStackPos();
  _targetStack.push_back(slot);
  return slot;
}

SQInteger SQFuncState::TopTarget() const { return _targetStack.back(); }

SQInteger SQFuncState::TargetAt(SQInteger depth) const { return _targetStack[_targetStack.size() - 1 - depth]; }

void SQFuncState::releaseTopTarget(SQInteger slot)
{
  KVL_ASSERTF(SQUnsignedInteger(slot) < _vlocals.size(), "npos < _vlocals.size()");
  // Only a temporary gives its slot back; a named local used as a target stays. The last slot is
  // popped whichever slot was passed, so temporaries must be released in reverse order of
  // allocation.
  if (SQUnsignedInteger(slot) < _vlocals.size() && sq_type(_vlocals[SQUnsignedInteger(slot)]._name) == OT_NULL)
  {
    _vlocals.pop_back();
    _localInfos.pop_back();
  }
  _targetStack.pop_back();
}

SQInteger SQFuncState::PopTarget()
{
  SQInteger slot = _targetStack.back();
  releaseTopTarget(slot);
  return slot;
}

// Pops a target whose value nobody reads and strips the storing of that value from the last
// instruction. A PINCL, which would also save the old value, becomes an INCL on its operand alone.
void SQFuncState::DiscardTarget()
{
  SQInteger slot = PopTarget();
  if (_instructionBuffer.empty() || !_mergeAllowed)
    return;
  SQInstruction &last = _instructionBuffer.back();
  if (dropsResultWhenDiscarded(last.op) && SQInteger(last._arg0) == slot)
    last._arg0 = uint8_t(kNoSlot);
  else if (last.op == OP_PINCL && SQInteger(last._arg0) == slot)
    last = SQInstruction(OP_INCL, last._arg1, last._arg1, 0, last._arg3);
}

// Leaves a scope by dropping slots down to n. Each named local that is not a parameter gets a
// debug range ending at the last emitted instruction: start 4 with 10 instructions gives 4 to 9.
// _stackSize is not lowered.
void SQFuncState::SetStackSize(SQInteger n)
{
  while (GetStackSize() > n)
  {
    SQLocalVarInfo &lv = _vlocals.back();
    if (sq_type(lv._name) != OT_NULL)
    {
      // Balances the increment made in GetOuterVariable when the local was first captured by
      // reference.
      if (lv._capture == -1)
        _capturedCount--;
      if (!(_localInfos.back().flags & LBI_PARAMETER))
      {
        SQLocalVarRange r;
        r._name = lv._name;
        r._start_op = lv._start_op;
        r._end_op = SQInt32(GetInstructionCount() - 1);
        r._pos = lv._pos;
        _debugLocalRanges.push_back(r);
      }
    }
    _vlocals.pop_back();
    _localInfos.pop_back();
  }
}

// A slot past the current stack counts as not local, so a temporary that was already popped still
// passes as a temporary in the merges.
bool SQFuncState::IsLocal(SQUnsignedInteger slot) const
{
  return slot < _vlocals.size() && sq_type(_vlocals[slot]._name) != OT_NULL;
}

SQInteger SQFuncState::GetLocalVariable(const SQObjectPtr &name, LocalBindingInfo *info)
{
  // Searching from the top finds the innermost declaration first when names are shadowed. Names
  // are compared by pointer, which works because strings are interned.
  for (SQInteger i = GetStackSize() - 1; i >= 0; i--)
  {
    const SQLocalVarInfo &lv = _vlocals[SQUnsignedInteger(i)];
    if (sq_type(lv._name) == OT_STRING && _string(lv._name) == _string(name))
    {
      if (info)
        *info = _localInfos[SQUnsignedInteger(i)];
      return i;
    }
  }
  return -1;
}

// Resolves a name from enclosing functions and registers the capture on every level in between. If
// x is slot 2 of f and is used in h inside g inside f, g gets an entry with _src 2 and h an
// otOUTER entry with g's index. An unknown name returns -1 and registers nothing.
SQInteger SQFuncState::GetOuterVariable(const SQObjectPtr &name, LocalBindingInfo *info)
{
  for (SQUnsignedInteger i = 0; i < _outerVars.size(); i++)
    if (sq_type(_outerVars[i]._name) == OT_STRING && _string(_outerVars[i]._name) == _string(name))
    {
      if (info)
        *info = _outerInfos[i];
      return SQInteger(i);
    }
  if (!_parent)
    return -1;
  LocalBindingInfo found;
  SQFuncOuterVar ov;
  SQInteger src = _parent->GetLocalVariable(name, &found);
  if (src >= 0)
  {
    // A variable that can still change, or has no value yet, must be shared with the closure. One
    // that is already final can be copied.
    bool byReference = (found.flags & (LBI_ASSIGNABLE | LBI_DESTRUCTURED_PENDING)) != 0 ||
                       (found.forwardDecl && !found.initializer);
    if (byReference)
    {
      SQLocalVarInfo &lv = _parent->_vlocals[SQUnsignedInteger(src)];
      // Several closures may capture the same local, but it is counted once.
      if (lv._capture != -1)
      {
        lv._capture = -1;
        _parent->_capturedCount++;
      }
    }
    ov._type = byReference ? otLOCAL : otCOPY;
  }
  else
  {
    src = _parent->GetOuterVariable(name, &found);
    if (src < 0)
      return -1;
    ov._type = otOUTER;
  }
  ov._name = name;
  ov._src = SQInt32(src);
  _outerVars.push_back(ov);
  _outerInfos.push_back(found);
  if (info)
    *info = found;
  return SQInteger(_outerVars.size()) - 1;
}

// Looks a name up in the same order as GetOuterVariable but registers no outer and marks no local
// as captured, so it can be used just to ask about a binding.
bool SQFuncState::FindOuterInfo(const SQObjectPtr &name, LocalBindingInfo *info)
{
  for (SQUnsignedInteger i = 0; i < _outerVars.size(); i++)
    if (sq_type(_outerVars[i]._name) == OT_STRING && _string(_outerVars[i]._name) == _string(name))
    {
      if (info)
        *info = _outerInfos[i];
      return true;
    }
  if (!_parent)
    return false;
  if (_parent->GetLocalVariable(name, info) >= 0)
    return true;
  return _parent->FindOuterInfo(name, info);
}

// Counts only captures by reference, since copied locals never get the mark.
SQInteger SQFuncState::CountCapturedLocals(SQInteger fromSlot) const
{
  SQInteger n = 0;
  for (SQInteger i = GetStackSize() - 1; i >= fromSlot; i--)
    if (_vlocals[SQUnsignedInteger(i)]._capture == -1)
      n++;
  return n;
}

// Copies the collected state into a new prototype. The counts handed to Create must match the
// loops that fill the arrays afterwards, so nothing may be added to the state in between.
SQFunctionProto *SQFuncState::BuildProto()
{
  SQInteger minLine = 0x7FFFFFFF, maxLine = 0;
  bool compact = true;
  for (const SQLineInfo &li : _lineInfos)
  {
    SQInteger line = SQInteger(li._line_flag & 0x7FFFFFFFu);
    if (line < minLine)
      minLine = line;
    if (line > maxLine)
      maxLine = line;
    if (li._op >= 256)
      compact = false;
  }
  if (!_lineInfos.empty() && maxLine - minLine >= 128)
    compact = false;

  // Masks are stored for every parameter as soon as one differs from its default, and for none
  // otherwise.
  bool typed = false;
  for (SQUnsignedInteger i = 0; i < _paramTypeMasks.size(); i++)
    if (_paramTypeMasks[i] != (i == 0 ? kThisDefaultMask : -1))
      typed = true;

  SQFuncProtoCounts c;
  c.ninstructions = GetInstructionCount();
  c.nliterals = _literalCount;
  c.nparameters = SQInteger(_paramNames.size());
  c.nfunctions = SQInteger(_nestedFunctions.size());
  c.noutervalues = SQInteger(_outerVars.size());
  c.nlineinfos = SQInteger(_lineInfos.size());
  c.compact_lineinfos = compact;
  c.nlocalvarinfos = SQInteger(_debugLocalRanges.size());
  c.ndefaultparams = SQInteger(_defaultParams.size());
  c.typed_params = typed;
  SQFunctionProto *f = SQFunctionProto::Create(_sharedState, c);

  f->_stacksize = SQUnsignedInteger32(_stackSize);
  f->_sourcename = _sourceName;
  f->_name = _name;
  // A name equal to the one generated from the source name and the lowest line is left null, as it
  // can be formatted again from those two.
  if (sq_type(_name) == OT_STRING && _stringval(_name)[0] == '(' && sq_type(_sourceName) == OT_STRING)
  {
    SQChar anon[256];
    sq_format_anon_func_name(anon, sizeof(anon), _stringval(_sourceName), minLine);
    if (strcmp(anon, _stringval(_name)) == 0)
      f->_name.Null();
  }
  if (_hoistingLevel > 0)
    f->_flags |= SQ_FUNC_FLAG_COMPILER;
  if (_isGenerator)
    f->_flags |= SQ_FUNC_FLAG_GENERATOR;
  if (_isPure)
    f->_flags |= SQ_FUNC_FLAG_PURE;
  if (_isNodiscard)
    f->_flags |= SQ_FUNC_FLAG_NODISCARD;
  if (_isAsync)
    f->_flags |= SQ_FUNC_FLAG_ASYNC;
  f->_result_type_mask = SQUnsignedInteger32(_returnTypeMask);

  SQObjectPtr refpos, key, val;
  SQInteger next;
  // The table yields constants in no useful order, so the stored index decides the position. Null
  // is not in the table, and its entry is not written here.
  while ((next = _table(_literalTable)->Next(false, refpos, key, val)) != -1)
  {
    f->_literals[_integer(val)] = key;
    refpos = SQObjectPtr(next);
  }
  for (SQUnsignedInteger i = 0; i < _nestedFunctions.size(); i++)
    f->_functions[i] = _nestedFunctions[i];
  for (SQUnsignedInteger i = 0; i < _outerVars.size(); i++)
    f->_outervalues[i] = _outerVars[i];
  SQUnsignedInteger8 *positions = f->LocalVarPositions();
  for (SQUnsignedInteger i = 0; i < _debugLocalRanges.size(); i++)
  {
    const SQLocalVarRange &r = _debugLocalRanges[i];
    f->_localvarinfos[i]._name = r._name;
    f->_localvarinfos[i]._start_op = SQUnsignedInteger32(r._start_op);
    f->_localvarinfos[i]._end_op = SQUnsignedInteger32(r._end_op);
    positions[i] = SQUnsignedInteger8(r._pos);
  }
  for (SQUnsignedInteger i = 0; i < _paramNames.size(); i++)
  {
    f->_parameters[i] = _paramNames[i];
    if (typed)
      f->_param_type_masks[i] = SQUnsignedInteger32(_paramTypeMasks[i]);
  }
  // The first word holds the compact flag in its top bit and the base line below it, to which the
  // entry deltas are relative.
  f->_lineinfos->_word = (compact ? 0x80000000u : 0u) | (SQUnsignedInteger32(minLine) & 0x7FFFFFFFu);
  for (SQUnsignedInteger i = 0; i < _lineInfos.size(); i++)
  {
    const SQLineInfo &li = _lineInfos[i];
    SQUnsignedInteger32 delta = SQUnsignedInteger32(SQInteger(li._line_flag & 0x7FFFFFFFu) - minLine);
    bool stmt = (li._line_flag & 0x80000000u) != 0;
    if (compact)
    {
      f->CompactLineInfos()[i]._op = SQUnsignedInteger8(li._op);
      f->CompactLineInfos()[i]._line_flag = SQUnsignedInteger8(delta | (stmt ? 0x80u : 0u));
    }
    else
    {
      f->FullLineInfos()[i]._op = SQUnsignedInteger32(li._op);
      f->FullLineInfos()[i]._line_flag = delta | (stmt ? 0x80000000u : 0u);
    }
  }
  for (SQUnsignedInteger i = 0; i < _defaultParams.size(); i++)
    f->_defaultparams[i] = SQInt32(_defaultParams[i]);
  if (!_instructionBuffer.empty())
    memcpy(f->Instructions(), _instructionBuffer.begin(), sizeof(SQInstruction) * _instructionBuffer.size());
  f->_varparams = _isVarParams ? 1 : 0;
  return f;
}

} // namespace SQCompilation
