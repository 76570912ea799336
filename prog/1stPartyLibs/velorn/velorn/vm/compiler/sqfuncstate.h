// SQFuncState: the compile state of one function while the code generator
// walks its body, and the building of its prototype at the end.
//
// Stack slots: _vlocals holds one record per slot in use, slot n at index n;
// a named local has a string name, a temporary a null one, and a temporary is
// always the newest slot. _localInfos runs in step with _vlocals, as
// _outerInfos does with _outerVars. The expression target stack names slots
// of _vlocals. Appending an instruction may merge it into the previous one
// (the fixed patterns of AddInstruction), which is what produces the paired
// and literal forms of the instruction set; the code generator clears
// _mergeAllowed wherever a jump may land between the two.
//
// A state owns its child states (nested functions being compiled) and the
// vectors it holds; every buffer comes from the shared state's allocator.
// Errors (slot and literal limits) go through the compilation context and
// unwind with CompilerError; the state is then destroyed with its children.
#pragma once

#include <sqfuncproto.h>
#include <sqobject.h>
#include <sqopcodes.h>
#include <squtils.h>

#include <stdint.h>

class SQTable;
class SQSharedState;
class SQVM;

namespace SQCompilation
{

class Node;
class Expr;
class SQCompilationContext;

// The most slots a function can address: 255 (0xFF) is the "no slot" operand.
constexpr SQInteger kMaxFunctionStackSlots = 255;
// GetConstant's "no limit" for the largest index.
constexpr SQInteger kUnlimitedLiteralIndex = 0x7FFFFFFF;

// LocalBindingInfo::flags.
enum : uint8_t
{
  LBI_ASSIGNABLE = 0x1,             // `local` declarations and parameters
  LBI_PARAMETER = 0x4,              // kept out of the debug ranges
  LBI_DESTRUCTURED_PENDING = 0x8,   // declared by a destructuring pattern, value not stored yet
};

// What the generator knows of a local or outer name at compile time.
// Assignable and pending-destructuring bindings are captured by reference,
// the others by value.
struct LocalBindingInfo
{
  uint8_t flags = 0;
  int32_t declaredType = -1;          // type mask, -1 any
  const Expr *initializer = nullptr;  // for constant folding and type inference
  const Node *forwardDecl = nullptr;  // declaration of a forward-declared binding
  int32_t inferredType = -1;          // type mask of the initializer, -1 not inferred
};

struct SQLocalVarInfo
{
  SQObjectPtr _name; // null for a temporary
  SQInt32 _start_op = 0;
  SQInt32 _capture = 0; // -1 once a nested function captured it by reference
  SQInt32 _pos = 0;
};

// A named local whose scope has ended, for the prototype's debug ranges.
struct SQLocalVarRange
{
  SQObjectPtr _name;
  SQInt32 _start_op = 0;
  SQInt32 _end_op = 0;
  SQInt32 _pos = 0;
};

struct SQLineInfo
{
  SQInt32 _op = 0;
  SQUnsignedInteger32 _line_flag = 0; // line in bits 0-30, statement flag in bit 31
};

class SQFuncState
{
public:
  SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilationContext &ctx);
  ~SQFuncState();
  SQFuncState(const SQFuncState &) = delete;
  SQFuncState &operator=(const SQFuncState &) = delete;

  SQFuncState *PushChildState(SQSharedState *ss);
  void PopChildState();

  // Appends with the merges of the instruction set; a merge may change the
  // previous instruction instead of appending.
  void AddInstruction(SQInstruction i);
  void AddInstruction(SQOpcode op, SQInteger a0 = 0, SQInteger a1 = 0, SQInteger a2 = 0, SQInteger a3 = 0);
  // which: 0 A0, 1 or 4 A1, 2 A2, 3 A3; anything else changes nothing.
  void SetInstructionParam(SQInteger pos, SQInteger which, SQInteger value);
  void SetInstructionParams(SQInteger pos, SQInteger a0, SQInteger a1, SQInteger a2, SQInteger a3);
  SQInteger GetCurrentPos() const { return SQInteger(_instructionBuffer.size()) - 1; }
  SQInteger GetInstructionCount() const { return SQInteger(_instructionBuffer.size()); }
  SQInstruction &GetInstruction(SQInteger pos) { return _instructionBuffer[SQUnsignedInteger(pos)]; }
  // Drops the instructions from `pos` on (a copied loop modifier).
  void PopInstructions(SQInteger count);

  void AddLineInfo(SQInteger line, bool isStatement);
  // Records an entry made earlier for instructions that were moved: at the
  // current instruction, without calling the line hook again.
  void ReplayLineInfo(const SQLineInfo &li);

  // Literal index of the value; -1 when it would exceed maxIndex (a literal
  // that has to fit a byte operand). With the unlimited maxIndex, running out
  // of indices is a compile error.
  SQInteger GetConstant(const SQObjectPtr &value, SQInteger maxIndex = kUnlimitedLiteralIndex);
  SQInteger GetIntegerConstant(SQInteger value);
  SQInteger GetFloatConstant(SQFloat value);
  // Interned through the shared state's string table.
  SQObjectPtr CreateString(const SQChar *text, SQInteger len = -1);

  SQInteger AllocStackPos();
  SQInteger PushLocalVariable(const SQObjectPtr &name, const LocalBindingInfo &info);
  SQInteger PushParameter(const SQObjectPtr &name, int32_t typeMask);
  // checkedMask is what the prototype records, which the VM checks the
  // arguments against; for a vararg parameter that is each extra argument.
  SQInteger PushParameter(const SQObjectPtr &name, int32_t typeMask, int32_t checkedMask);

  // slot -1 allocates a temporary. Returns the pushed slot.
  SQInteger PushTarget(SQInteger slot = -1);
  SQInteger TopTarget() const;
  SQInteger TargetAt(SQInteger depth) const; // depth 0 is the top
  // Pops the top target; a temporary slot is freed with it.
  SQInteger PopTarget();
  // As PopTarget, and a call or store whose result went to the discarded slot
  // is made to drop it; a post-increment of a local whose old value went
  // there becomes the plain step of the local.
  void DiscardTarget();

  SQInteger GetStackSize() const { return SQInteger(_vlocals.size()); }
  // Ends the scope of every local above n (debug ranges, captured count).
  void SetStackSize(SQInteger n);
  bool IsLocal(SQUnsignedInteger slot) const;

  SQInteger GetLocalVariable(const SQObjectPtr &name, LocalBindingInfo *info = nullptr);
  SQInteger GetOuterVariable(const SQObjectPtr &name, LocalBindingInfo *info = nullptr);
  bool FindOuterInfo(const SQObjectPtr &name, LocalBindingInfo *info = nullptr);
  SQInteger CountCapturedLocals(SQInteger fromSlot) const;

  SQFunctionProto *BuildProto();

  SQCompilationContext &GetContext() const { return _ctx; }
  SQSharedState *GetSharedState() const { return _sharedState; }
  bool OptimizerEnabled() const;

  uint64_t _langFlags = 0;
  SQInteger _returnExprPos = -1;
  sqvector<SQLocalVarInfo> _vlocals;
  sqvector<LocalBindingInfo> _localInfos;
  sqvector<SQInteger> _targetStack;
  SQInteger _stackSize = 0;
  bool _isVarParams = false;
  bool _isGenerator = false;
  bool _isPure = false;
  bool _isNodiscard = false;
  bool _isAsync = false;
  sqvector<SQInteger> _pendingBreaks;
  sqvector<SQInteger> _pendingContinues;
  sqvector<SQInteger> _blockExprTargets;
  sqvector<SQObjectPtr> _nestedFunctions;
  sqvector<SQObjectPtr> _paramNames;
  sqvector<SQInt32> _paramTypeMasks;
  SQInt32 _returnTypeMask = -1;
  sqvector<SQFuncOuterVar> _outerVars;
  sqvector<LocalBindingInfo> _outerInfos;
  sqvector<SQInstruction> _instructionBuffer;
  sqvector<SQLocalVarRange> _debugLocalRanges;
  SQObjectPtr _literalTable;
  SQObjectPtr _name;
  SQObjectPtr _sourceName;
  SQInteger _literalCount = 0;
  sqvector<SQLineInfo> _lineInfos;
  SQFuncState *_parent;
  sqvector<SQInteger> _breakMarks;
  sqvector<SQInteger> _continueMarks;
  sqvector<SQInteger> _scopeStackSizes;
  sqvector<SQInteger> _defaultParams;
  SQInteger _lastLine = 0;
  SQInteger _activeTraps = 0;
  SQInteger _capturedCount = 0;
  SQInteger _hoistingLevel = 0;
  bool _mergeAllowed = true;
  SQSharedState *_sharedState;
  sqvector<SQFuncState *> _childStates;
  SQCompilationContext &_ctx;
  // The compiling VM, whose line hook hears of every statement line; null
  // when nobody listens. Child states take their parent's.
  SQVM *_vm = nullptr;

private:
  // Null cannot key a table (it reads as an empty node): its index lives here.
  SQInteger _nullLiteral = -1;

  bool tryMerge(SQInstruction &i);
  // Does the previous instruction write the temporary `slot`?
  bool writesTemporary(const SQInstruction &p, SQInteger slot) const;
  void releaseTopTarget(SQInteger slot);
};

} // namespace SQCompilation
