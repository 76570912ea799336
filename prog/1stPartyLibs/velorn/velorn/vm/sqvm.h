// SQVM: one script thread (the root VM or a thread made from it).
//
// The value stack holds every frame's slots; frames record offsets into it,
// never pointers, so the stack may move when it grows. Only open outers
// point into it, and they are re-pointed after each growth.
#pragma once

#include "sqobject.h"
#include "squtils.h"

struct SQInstruction;

// The stack grows when a frame comes within this many slots of its end,
// by this step, up to the limit.
#define SQ_STACK_GROWTH_RESERVE 512
#define SQ_STACK_GROWTH_STEP 1024
#define SQ_STACK_SIZE_LIMIT 100000
// Inside a metamethod the stack never moves; a frame needs this much room.
#define SQ_STACK_METAMETHOD_RESERVE 15

// The host's debug hook: event ('c' call, 'r' return, 'l' line, 'e' error,
// 'x' VM finalized), source, line and function name.
typedef void (*SQDEBUGHOOK)(HSQUIRRELVM v, SQInteger event, const SQChar *sourcename, SQInteger line,
  const SQChar *funcname);

class SQVM : public SQCollectable
{
public:
  struct CallFrame
  {
    const SQInstruction *_ip = nullptr; // next instruction
    SQObjectPtr *_literals = nullptr;
    SQObjectPtr _closure;
    SQGenerator *_generator = nullptr;
    SQInt32 _trap_count = 0;
    SQInt32 _prev_base = 0; // this frame's base minus the caller's
    SQInt32 _prev_top = 0;  // the caller's top minus the caller's base
    SQInt32 _target = -1;   // caller register for the result; -1 none
    SQInt32 _call_count = 0;
    bool _is_root = false; // entered from native code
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
  SQObjectPtr _root_table;
  SQObjectPtr _last_error;
  SQObjectPtr _error_handler; // runtime error handler, or null
  bool _debug_hook_on = false;
  bool _infastcall = false; // a fastcall native runs: it must not enter frames
  SQDEBUGHOOK _debug_hook_native = nullptr;
  SQObjectPtr _debug_hook_closure; // used when there is no native hook
  CallFrame *_frames = nullptr; // the data of _frame_store
  SQInteger _frame_count = 0;
  SQInteger _frame_capacity = 0;
  sqvector<CallFrame> _frame_store;
  sqvector<ExceptionTrap> _traps;
  CallFrame *_current_frame = nullptr;
  SQInteger _metamethod_call_depth = 0;

  explicit SQVM(SQSharedState *ss);
  ~SQVM() override;

  void Release() override;
  SQObjectType GetType() override { return OT_THREAD; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  // Calls a closure, native closure, class or instance with the nparams
  // values from stackbase; true on success, else the error is _last_error.
  bool Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror);
  void Push(const SQObjectPtr &o);
  void Pop();
  void Pop(SQInteger n);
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

  // Reports `event` to the debug hook (which is off meanwhile) with the
  // current frame's source, line (`forcedline` when not 0) and name.
  void CallDebugHook(SQInteger event, SQInteger forcedline = 0);

  // Removes stack item n (negative: from the top; else counted from the
  // base, 1 being the receiver), moving the items above it down.
  void RemoveStackItem(SQInteger n);

  // Makes [newbase, newtop) the current frame, growing the stack when the
  // frame comes near its end. A tail call reuses the current record. The
  // caller fills the record's closure, ip, literals and target.
  bool EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall);
  // Pops the current frame: closes the outers into it and nulls its slots.
  void LeaveFrame();

  // `target` receives the outer of stack slot `slot`: the open one already
  // there, or a new one linked into the open list.
  void FindOuter(SQObjectPtr &target, SQInteger slot);
  // Closes every open outer at or above `slot`: each keeps a copy of its value.
  void CloseOuters(SQInteger slot);
  // Re-points every open outer at its slot in the current stack buffer.
  void RelocateOuters();

  // Value operations, member access and iteration.
};

// A short description of a value for asynchronous error reports.
void DescribeValue(const SQObjectPtr &o, SQChar *buf, SQInteger size);
