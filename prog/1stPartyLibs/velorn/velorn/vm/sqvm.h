// SQVM: one script thread (the root VM or a thread made from it).
//
// The value stack holds every frame's slots; frames record offsets into it,
// never pointers, so the stack may move when it grows. Only open outers
// point into it, and they are re-pointed after each growth.
#pragma once

#include "sqobject.h"
#include "squtils.h"

#include <string.h>

struct SQInstruction;

// The stack grows when a frame comes within this many slots of its end,
// by this step, up to the limit (SQ_STACK_SIZE_LIMIT, in the API).
#define SQ_STACK_GROWTH_RESERVE 512
#define SQ_STACK_GROWTH_STEP 1024
// Inside a metamethod the stack never moves; a frame needs this much room.
#define SQ_STACK_METAMETHOD_RESERVE 15
// Room beyond the limit for the error handler of a stack overflow, so that
// the handler hears of it instead of overflowing again before it runs.
#define SQ_STACK_ERROR_HANDLER_RESERVE 4096

// The host's current thread id, for the check that one thread uses a VM.
typedef SQInteger (*SQGETTHREADID)(HSQUIRRELVM v);
// Called by the compiler for line entries marked for it.
typedef void (*SQLINEHOOK)(HSQUIRRELVM v, const SQChar *sourcename, SQInteger line);

// Native calls, nested interpreter entries included, nest at most this deep.
#define SQ_MAX_NATIVE_CALL_DEPTH 100

class SQVM : public SQCollectable
{
public:
  // How SQVM::Execute starts.
  enum ExecutionType
  {
    ET_CALL = 0,                    // enter the callee's frame
    ET_RESUME_GENERATOR = 1,        // continue the generator given as callee
    ET_RESUME_GENERATOR_THROW = 2,  // ... and raise the last error in it
    ET_RESUME_VM = 3,               // continue a VM a native suspended
    ET_RESUME_VM_THROW = 4,         // ... and raise the last error there
    ET_CONTINUE = 5,                // run the frame the caller prepared
    ET_REPEAT = 6,                  // ... and keep it, emptied, when it returns
  };

  struct CallFrame
  {
    const SQInstruction *_ip = nullptr; // next instruction
    SQObjectPtr *_literals = nullptr;
    SQObjectPtr _closure;
    SQGenerator *_generator = nullptr;
    SQInt32 _trap_count = 0;
    SQInt32 _prev_base = 0; // this frame's base minus the caller's
    SQInt32 _prev_top = 0;  // the caller's top minus the caller's base
    // The caller's slot for the result (from the caller's base); -1 none,
    // which for a root frame means Execute's outres.
    SQInt32 _target = -1;
    SQInt32 _call_count = 0;
    bool _is_root = false; // entered from native code
    // _closure is not counted: the caller's register holds the callee for
    // as long as this frame runs, so the call takes no reference.
    bool _closure_borrowed = false;
  };

  struct ExceptionTrap
  {
    SQInteger _base = 0;
    SQInteger _stacksize = 0;
    const SQInstruction *_handler_ip = nullptr;
    SQInteger _target = 0;
    SQObjectPtr _catch_class; // null for an untyped catch

    ExceptionTrap() = default;
    ExceptionTrap(SQInteger stacksize, SQInteger base, const SQInstruction *handler_ip, SQInteger target,
      const SQObject &catch_class) :
      _base(base), _stacksize(stacksize), _handler_ip(handler_ip), _target(target), _catch_class(catch_class)
    {}
  };

  sqvector<SQObjectPtr> _stack;
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  SQOuter *_open_outers = nullptr; // ordered by descending stack slot
  // The slot of the head open outer, the highest; -1 without one. Frame
  // exits and calls test it instead of following the list.
  SQInteger _open_outer_top = -1;
  SQObjectPtr _root_table;
  SQObjectPtr _last_error;
  SQObjectPtr _last_error_trace; // frame tables captured when an error left an async root
  // An error the handler has been called for, on its way out of a nested
  // execution through the native that called it (a container method's
  // callback, a sort's comparison): the trap it reaches next, with
  // _reported_frames frames left, does not report it again. Only compared,
  // so it holds no reference; -1 when no such error is under way.
  SQObject _reported_error = {};
  SQInteger _reported_frames = -1;
  SQObjectPtr _error_handler; // runtime error handler, or null
  bool _debug_hook_on = false;
  bool _infastcall = false; // a fastcall native runs: it must not enter frames
  SQDEBUGHOOK _debug_hook_native = nullptr;
  SQObjectPtr _debug_hook_closure; // used when there is no native hook
  SQInteger _owner_thread_id = -1; // recorded when the outermost call starts
  SQGETTHREADID _get_thread_id = nullptr; // none: no thread check
  SQLINEHOOK _line_hook = nullptr;
  SQWATCHDOGHOOK _watchdog_hook = nullptr;
  SQObjectPtr _temp_reg; // scratch register of the interpreter and of NEG_OP
  CallFrame *_frames = nullptr; // the data of _frame_store
  SQInteger _frame_count = 0;
  SQInteger _frame_capacity = 0;
  sqvector<CallFrame> _frame_store;
  sqvector<ExceptionTrap> _traps;
  CallFrame *_current_frame = nullptr;
  SQUserPointer _foreign_ptr = nullptr; // handed to the release hook
  SQInteger _native_call_depth = 0;
  SQInteger _metamethod_call_depth = 0;
  bool _in_error_handler = false; // the stack may use SQ_STACK_ERROR_HANDLER_RESERVE
  SQRELEASEHOOK _release_hook = nullptr; // called once, by Finalize
  SQInteger _suspended = 0;
  SQInteger _suspended_root = 0;    // the suspending call's frame was a root frame
  SQInteger _suspended_target = -1; // register for the value given at wake-up
  SQInteger _suspended_traps = -1;  // trap count at suspension

  explicit SQVM(SQSharedState *ss);
  ~SQVM() override;

  void Release() override;
  SQObjectType GetType() override { return OT_THREAD; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  // Sizes the stack (stacksize + 512 slots) and the frame records. Without a
  // friend the VM gets a new root table; a thread made from a friend shares
  // its root table, error handler, hooks and thread check.
  bool Init(SQVM *friendvm, SQInteger stacksize);

  // Calls a closure, native closure, class or instance with the nparams
  // values from stackbase; true on success, else the error is _last_error.
  bool Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror);
#ifdef NDEBUG
  void AssertPushRoom() const {}
#else
  // Pushes are unchecked: a host reserves room first (sq_reservestack).
  // Debug builds report a push past the stack's end, with the top and the
  // stack's size, before it writes there.
  void AssertPushRoom() const;
#endif
  void Push(const SQObjectPtr &o)
  {
    AssertPushRoom();
    _stack[_top++] = o;
  }
  void Pop() { _stack[--_top].Null(); }
  // The top drops first and each slot is then nulled on its own. Only a
  // release may call back into the VM and move the stack, so the buffer is
  // read afresh after one and not for numbers.
  void Pop(SQInteger n)
  {
    SQInteger top = _top, newtop = top - n;
    _top = newtop;
    SQObjectPtr *vals = _stack._vals;
    while (top > newtop)
      if (NullSlot(vals[--top]))
        vals = _stack._vals;
  }
  // Nulls a slot with one 16-byte store of the null value, whose bits are
  // all zero, and then releases what it held; true when that ran the
  // object's release, which may have called back into the VM.
  static __attribute__((always_inline)) bool NullSlot(SQObjectPtr &o)
  {
    static_assert(OT_NULL == 0 && sizeof(SQObject) == 16);
    SQObjectType type = sq_type(o);
    SQRefCounted *held = o._unVal.pRefCounted;
    memset(static_cast<void *>(&o), 0, sizeof(SQObject));
    if (ISREFCOUNTED(type) && --held->_uiRef == 0) [[unlikely]]
    {
      held->Release();
      return true;
    }
    return false;
  }

  // The interpreter: runs until the frame it entered returns, a native
  // suspends the VM (true, the native's value in outres) or an error leaves
  // that frame (false). The instance with debug-hook reports runs while the
  // hook is on.
  template <bool debug_hook>
  bool Execute(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror,
    ExecutionType et = ET_CALL);
  bool Execute(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror,
    ExecutionType et = ET_CALL)
  {
    return _debug_hook_on ? Execute<true>(closure, nargs, stackbase, outres, raiseerror, et)
                          : Execute<false>(closure, nargs, stackbase, outres, raiseerror, et);
  }
  // Opens the frame of a script closure whose nargs arguments are at
  // stackbase: fills defaults, collects variable arguments, checks types.
  // A generator function leaves no frame: its generator goes to `target`.
  template <bool debug_hook>
  bool StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  // Leaves the current script frame with STK(valreg) (none when has_value
  // is 255) going to the caller's target, or to `retval` for a root frame;
  // true when the frame was a root frame.
  template <bool debug_hook>
  bool Return(SQInteger has_value, SQInteger valreg, SQObjectPtr &retval);

  // How a native call ended, and so where its value went.
  enum NativeCallEnd
  {
    NATIVE_FAILED = 0, // the error is _last_error
    NATIVE_RETURNED,   // the value is in register `target`, or in `outres` without one
    NATIVE_TAILCALL,   // the frame stays for the call the native prepared
    NATIVE_SUSPENDED,  // the native suspended the VM; the value is in `outres`
  };
  // Calls a native closure on the nargs values at newbase. `target` is the
  // calling frame's register for the result (-1: none, the result type is
  // then not checked); the register is written once the native's frame is
  // gone.
  NativeCallEnd CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQInt32 target,
    SQObjectPtr &outres);

  // The interpreter's slow paths. Each works on the running frame's
  // instruction `in` (the frame's _ip past it) and returns false with the
  // error in _last_error.
  //
  // A native call whose closure the frame record cannot borrow, or whose
  // value no register takes.
  NativeCallEnd CallNativeHeld(SQNativeClosure *nc, SQInteger nargs, SQInteger newbase, SQInt32 target,
    SQObjectPtr &outres);
  // Opens the constructor's frame when the callee is a locked script class
  // whose script constructor takes exactly the call's arguments, the new
  // instance in the target and receiver registers: 1 opened, 0 not such a
  // call (nothing changed), -1 failed.
  SQInteger EnterPlainConstructor(const SQInstruction &in);
  // Every call the fast paths leave: classes, callable instances, closures
  // that need argument work, and a null callee of OP_NULLCALL.
  template <bool debug_hook>
  bool CallGeneral(const SQInstruction &in);
  // OP_GETK_CACHED and OP_SETK_CACHED beyond a cached instance field:
  // tables by layout, other members, metamethods; refreshes the cache word.
  bool FinishMemberCached(const SQInstruction &in);
  // OP_GET and OP_GETK beyond an array element in range: every container,
  // delegates, metamethods, the null-safe forms.
  bool GetGeneral(const SQInstruction &in);
  // OP_SET, OP_SETK and OP_SETI beyond an array element in range.
  bool SetGeneral(const SQInstruction &in);
  // OP_ADD, OP_SUB, OP_MUL and OP_DIV beyond two numbers of the fast paths:
  // mixed numbers, strings, metamethods, division errors.
  bool ArithGeneral(const SQInstruction &in);
  // OP_RETURN of a frame with traps or a generator, or with the debug hook:
  // true when the invocation's root frame returned (the value in _temp_reg).
  template <bool debug_hook>
  bool ReturnGeneral(const SQInstruction &in, SQInteger &traps);
  // Parks the VM after a native call suspended it: the value given at
  // wake-up goes to `target`.
  void SuspendAfterNative(SQInteger target, SQInteger traps);
  // OP_COMPARITH and OP_COMPARITHK beyond a number slot updated in place:
  // tables, other values and operators, metamethods.
  bool CompoundAssign(const SQInstruction &in);
  // OP_INC and OP_PINC beyond an integer field or element stepped in place.
  bool StepMember(const SQInstruction &in);
  // A foreach step beyond the next element of a mutable array: the first
  // step, other containers, generators (resumed in their own frame, whose
  // traps join `traps`); the frame's _ip goes to where the loop goes on.
  bool StepForeach(const SQInstruction &in, SQInteger &traps);
  // Unwinds the error in _last_error (reporting it first as the handler
  // asks) to the innermost trap of this invocation: true when one caught it
  // (the current frame resumes at its handler), false when it left the
  // invocation's root frame.
  bool CatchRaisedError(SQInteger &traps, SQBool raiseerror);

  // True when skipped or when `type` (0 for no value) fits the declared
  // result mask.
  bool CheckNativeReturnType(SQNativeClosure *nclosure, SQObjectType type, bool skip);
  // Replaces the running native's frame by a call of `closure` on the nargs
  // values at offset `offset` of the frame; the native then returns -777.
  bool TailCallFromNative(SQObjectPtr &closure, SQInteger offset, SQInteger nargs);
  // A new instance of the class (locking it) and its constructor (null
  // when it has none).
  bool CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor);
  // A closure of `func` (nested in the running function) with its outer
  // values and default parameters taken from the running frame.
  bool CLOSURE_OP(SQObjectPtr &target, SQFunctionProto *func);
  // Formats the message into the scratch pad, makes it the last error and
  // returns false.
  // The format gets the length of `fmt` plus 256 bytes; longer texts are cut.
  bool RaiseError(const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)));
  // Any value as the error (throw, and passing an error on).
  bool RaiseErrorValue(const SQObjectPtr &desc);
  bool RaiseIdxError(const SQObjectPtr &key);
  bool RaiseCompareError(const SQObjectPtr &left, const SQObjectPtr &right);
  // Wraps the current last error in the name of the metamethod it came from.
  bool RaiseMetamethodError(const SQChar *mmname);
  // Names the expected types by the mask's bits 0-15.
  bool RaiseParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type, const SQChar *funcname);
  // A value as error messages quote it: numbers and short strings with
  // their type, other values by their type name.
  SQObjectPtr ErrorValueText(const SQObjectPtr &o);

  // Checks the arguments from `base` against the native closure's masks.
  bool CheckNativeParamTypes(SQNativeClosure *nc, SQInteger base, SQInteger nargs);
  // Clean-up after a fastcall native returned `result` < 0: frees the
  // argument slots [first, end) and reports the error.
  void FailFastCall(SQNativeClosure *nc, SQInteger first, SQInteger end, SQInteger result);
  // Calls a metamethod with the nargs values on top of the stack, which it
  // pops; the stack does not grow meanwhile.
  bool CallMetaMethod(SQObjectPtr &closure, SQInteger nargs, SQObjectPtr &outres);
  // Tells the debug hook and the runtime error handler about `error`; the
  // handler also gets `extra` when it takes three parameters. The handler's
  // own failure is not reported.
  void CallErrorHandler(const SQObjectPtr &error, const SQObjectPtr &extra);
  // Notes that the handler has seen `error`, for the trap of the frame that
  // receives it when it leaves this execution's root frame through a native.
  void NoteReportedError(const SQObject &error);

  // Reports `event` to the debug hook (which is off meanwhile) with the
  // current frame's source, line (`forcedline` when not 0) and name.
  void CallDebugHook(SQInteger event, SQInteger forcedline = 0);

  // Removes stack item n (negative: from the top; else counted from the
  // base, 1 being the receiver), moving the items above it down.
  void RemoveStackItem(SQInteger n);

  // The most slots the stack may grow to now.
  SQInteger StackLimit() const
  {
    return SQ_STACK_SIZE_LIMIT + (_in_error_handler ? SQ_STACK_ERROR_HANDLER_RESERVE : 0);
  }
  // A new frame up to `newtop` fits the stack and the frame records as
  // they are (and no fastcall native runs, which must not see them move).
  __attribute__((always_inline)) bool HasFrameRoom(SQInteger newtop, bool tailcall) const
  {
    return !_infastcall && newtop + SQ_STACK_GROWTH_RESERVE <= SQInteger(_stack.size()) &&
           (tailcall || _frame_count != _frame_capacity);
  }
  // Makes [newbase, newtop) the current frame, growing the stack when the
  // frame comes near its end. A tail call reuses the current record. The
  // caller fills the record's closure, ip, literals and target.
  // Inline for the common case, where the stack has room and a record is free.
  __attribute__((always_inline)) bool EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall)
  {
    if (!HasFrameRoom(newtop, tailcall)) [[unlikely]]
    {
      if (!MakeFrameRoom(newtop, tailcall))
        return false;
    }
    if (tailcall)
      _current_frame->_call_count++;
    else
    {
      CallFrame *ci = &_frames[_frame_count++];
      ci->_prev_base = SQInt32(newbase - _stackbase);
      ci->_prev_top = SQInt32(_top - _stackbase);
      ci->_trap_count = 0;
      ci->_generator = nullptr;
      SetCallCountAndFlags(*ci);
      _current_frame = ci;
    }
    _stackbase = newbase;
    _top = newtop;
    return true;
  }
  // A new record's call count (1) and clear root and borrowed flags, which
  // share one 8-byte word with the padding after them: one store.
  static __attribute__((always_inline)) void SetCallCountAndFlags(CallFrame &ci)
  {
    static_assert(offsetof(CallFrame, _is_root) == offsetof(CallFrame, _call_count) + 4 &&
                  offsetof(CallFrame, _closure_borrowed) == offsetof(CallFrame, _call_count) + 5 &&
                  sizeof(CallFrame) >= offsetof(CallFrame, _call_count) + 8 && sizeof(SQInt32) == 4);
    const uint64_t word = 1; // little-endian: the count's low byte first
    memcpy(reinterpret_cast<char *>(&ci) + offsetof(CallFrame, _call_count), &word, sizeof(word));
  }
  // EnterFrame's rare part: the check that no fastcall native re-enters,
  // stack growth (or the overflow error) and more frame records.
  bool MakeFrameRoom(SQInteger newtop, bool tailcall);
  // Pops the current frame: closes the outers into it and nulls its slots.
  // Always inlined: every return of a script or native call goes through it.
  __attribute__((always_inline)) void LeaveFrame()
  {
    SQInteger last_top = _top;
    SQInteger last_base = _stackbase;
    CallFrame *ci = _current_frame;
    if (ci->_closure_borrowed)
      DropBorrowedClosure(*ci);
    else
      ci->_closure.Null();
    _stackbase -= ci->_prev_base;
    _top = _stackbase + ci->_prev_top;
    // The records are contiguous and the current one is the last in use.
    _current_frame = --_frame_count ? ci - 1 : nullptr;
    if (_open_outer_top >= last_base) [[unlikely]]
      CloseOuters(last_base);
    NullSlotsDown(_stack._vals + LastSlotUpTo(last_top), _stack._vals + _top);
  }
  // The highest slot to null for a frame whose top is `top`: a native may
  // have pushed up to the very end of the stack.
  SQInteger LastSlotUpTo(SQInteger top) const
  {
    SQInteger size = SQInteger(_stack.size());
    return top < size ? top : size - 1;
  }
  // Empties the current frame as LeaveFrame does (its outers close, its
  // slots down to its base are nulled) but keeps it, for a repeated call
  // that runs the same closure in it again.
  __attribute__((always_inline)) void ClearKeptFrame()
  {
    if (_open_outer_top >= _stackbase) [[unlikely]]
      CloseOuters(_stackbase);
    NullSlotsDown(_stack._vals + LastSlotUpTo(_top), _stack._vals + _stackbase);
  }
  // Nulls the slots from `high` down to `low`, both included (none when
  // high is below low). Most hold numbers or nothing: two such neighbours
  // take one test of both type words and two 16-byte stores of the null
  // value, whose bits are all zero. A release may call back into the VM and
  // move the stack: the two pointers are found again after one.
  __attribute__((always_inline)) void NullSlotsDown(SQObjectPtr *high, SQObjectPtr *low)
  {
    static_assert(OT_NULL == 0 && sizeof(SQObject) == 16);
    if (high < low)
      return;
    if (((high - low) & 1) == 0) // an odd count: the top one alone
    {
      if (ISREFCOUNTED(sq_type(*high))) [[unlikely]]
        NullCountedSlot(high, low, 0);
      else
        memset(static_cast<void *>(high), 0, sizeof(SQObject));
      high--;
    }
    for (; high > low; high -= 2)
    {
      if (ISREFCOUNTED(sq_type(high[0]) | sq_type(high[-1]))) [[unlikely]]
      {
        NullCountedSlot(high, low, 0);
        NullCountedSlot(high, low, -1);
      }
      else
        memset(static_cast<void *>(high - 1), 0, 2 * sizeof(SQObject));
    }
  }
  // Nulls high[at] for NullSlotsDown; when that ran a release, high and low
  // are moved to where the stack now is.
  __attribute__((always_inline)) void NullCountedSlot(SQObjectPtr *&high, SQObjectPtr *&low, SQInteger at)
  {
    SQObjectPtr *vals = _stack._vals;
    if (NullSlot(high[at])) [[unlikely]]
    {
      SQInteger h = high - vals, l = low - vals;
      high = _stack._vals + h;
      low = _stack._vals + l;
    }
  }

  // Empties a record whose closure is borrowed, without a release.
  static void DropBorrowedClosure(CallFrame &ci)
  {
    memset(static_cast<void *>(&ci._closure), 0, sizeof(SQObject));
    ci._closure_borrowed = false;
  }
  // Makes a borrowed closure counted, before the record gets another one.
  static void OwnClosure(CallFrame &ci)
  {
    if (ci._closure_borrowed)
    {
      __AddRef(ci._closure._type, ci._closure._unVal);
      ci._closure_borrowed = false;
    }
  }

  // `target` receives the outer of stack slot `slot`: the open one already
  // there, or a new one linked into the open list.
  void FindOuter(SQObjectPtr &target, SQInteger slot);
  // Closes every open outer at or above `slot`: each keeps a copy of its value.
  void CloseOuters(SQInteger slot);
  // Re-points every open outer at its slot in the current stack buffer.
  void RelocateOuters();

  // Value operations, member access and iteration.
  //
  // Each returns false (or SQ_LOOKUP_FAILED) with the error in _last_error.
  // Out parameters may be stack slots: metamethod calls never move the stack.

  // Arithmetic by operator character '+', '-', '*', '/', '%'.
  bool ARITH_OP(SQInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b);
  bool ArithMetaMethod(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target);
  // Bitwise by code: 0 and, 2 or, 3 xor, 4 <<, 5 >>, 6 >>>.
  bool BW_OP(SQInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b);
  // Three-way comparison: -1, 0, 1, or what _cmp returned.
  bool ObjCmp(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &result);
  // Comparison by code: 1 <, 3 <=, 4 >, 5 three-way integer, 6 >=.
  bool CMP_OP(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target);
  bool NEG_OP(SQObjectPtr &target, const SQObjectPtr &v);
  // target = the old local, local = local op incr.
  bool PostIncLocal(SQInteger op, SQObjectPtr &target, SQObjectPtr &local, const SQObjectPtr &incr);
  bool ToString(const SQObjectPtr &v, SQObjectPtr &out);
  bool ConcatStrings(const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &out);
  bool TypeOf(const SQObjectPtr &v, SQObjectPtr &out);
  bool Clone(const SQObjectPtr &v, SQObjectPtr &out);

  // SQ_LOOKUP_FOUND, SQ_LOOKUP_MISSING or SQ_LOOKUP_FAILED; `flags` are
  // the SQ_LOOKUP_* bits of sqvalueops.h.
  SQInteger GetImpl(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &dest, SQUnsignedInteger flags);
  bool Get(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &dest, SQUnsignedInteger flags);
  bool Set(const SQObjectPtr &o, const SQObjectPtr &key, const SQObjectPtr &value);
  bool NewSlot(const SQObjectPtr &o, const SQObjectPtr &key, const SQObjectPtr &value, bool bstatic);
  bool DeleteSlot(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &removed);
  // o[key] op= operand (and ++/--); a postfix form leaves the old value in target.
  bool CompoundMemberOp(SQInteger op, SQObjectPtr &target, const SQObjectPtr &o, const SQObjectPtr &key,
    const SQObjectPtr &operand, bool postfix);
  // The instance _get and _set fallbacks: SQ_LOOKUP_FOUND done,
  // SQ_LOOKUP_MISSING none or declined, SQ_LOOKUP_FAILED failed.
  SQInteger CallGetMetamethod(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &dest);
  SQInteger CallSetMetamethod(const SQObjectPtr &o, const SQObjectPtr &key, const SQObjectPtr &value);
  bool GetFromDefaultDelegate(const SQObjectPtr &v, const SQObjectPtr &key, SQObjectPtr &dest);
  // The built-in type class of a type, or null (user pointers, prototypes, outers).
  SQClass *GetDefaultDelegate(SQObjectType type);

  // One foreach step: jump = 1 for an element, `exitjump` when done, 0 after
  // resuming a generator (its value arrives in `value`).
  bool FOREACH_OP(const SQObjectPtr &o, SQObjectPtr &key, SQObjectPtr &value, SQObjectPtr &iterator,
    SQInt32 exitjump, SQInt32 &jump);
  // Spreads src into the array or table dest; `more` elements follow it.
  bool SPREAD_OP(SQObjectPtr &dest, const SQObjectPtr &src, SQInteger more);
  // A new class into target; baseslot is a slot of the current frame or -1.
  bool CLASS_OP(SQObjectPtr &target, SQInteger baseslot);
};

// A short description of a value for asynchronous error reports.
void DescribeValue(const SQObjectPtr &o, SQChar *buf, SQInteger size);
