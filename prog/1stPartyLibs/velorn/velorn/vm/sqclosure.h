// Running functions: closures over prototypes, captured variables and
// generators.
//
// A closure's outer values and default-parameter values live inline after
// it, in one allocation sized from its prototype. An SQOuter is a captured
// local: while open it points into its VM's stack, once closed at its own
// copy. A generator parks its frame, stack and traps between resumptions.
#pragma once

#include "sqfuncproto.h"
#include "sqvm.h"

class SQClosure final : public SQCollectable
{
public:
  SQWeakRef *_env = nullptr; // weak reference to the bound receiver (a reference held)
  SQFunctionProto *_function;
  SQObjectPtr *_outervalues;
  SQObjectPtr *_defaultparams;
  // The one argument count at which a call needs no argument filled,
  // collected or checked and keeps its `this`; -1 when every call does
  // something (variable arguments, declared types, a generator, an
  // environment). Read at each script call, so the prototype's fields and
  // the environment are not.
  SQInteger _plain_nargs;

  // A closure with null outer and default values and no environment.
  static SQClosure *Create(SQSharedState *ss, SQFunctionProto *func);
  ~SQClosure() override;

  void Release() override;
  SQObjectType GetType() override { return OT_CLOSURE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  SQClosure(SQSharedState *ss, SQFunctionProto *func);
  static SQUnsignedInteger AllocSize(const SQFunctionProto *f)
  {
    return sizeof(SQClosure) + SQUnsignedInteger(f->_noutervalues + f->_ndefaultparams) * sizeof(SQObjectPtr);
  }
};

class SQOuter final : public SQCollectable
{
public:
  SQObjectPtr *_valptr; // the stack slot while open, &_value once closed
  SQInteger _idx;       // the captured stack slot
  SQObjectPtr _value;
  SQOuter *_next = nullptr; // next open outer of the VM

  static SQOuter *Create(SQSharedState *ss, SQObjectPtr *slot, SQInteger idx);

  void Release() override;
  SQObjectType GetType() override { return OT_OUTER; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { _value.Null(); }

  bool IsClosed() const { return _valptr == &_value; }

private:
  SQOuter(SQSharedState *ss, SQObjectPtr *slot, SQInteger idx) : SQCollectable(ss), _valptr(slot), _idx(idx) {}
};

enum SQGeneratorState : SQInteger
{
  eRunning = 0,
  eSuspended = 1,
  eDead = 2,
};

class SQGenerator final : public SQCollectable
{
public:
  SQObjectPtr _closure;
  sqvector<SQObjectPtr> _stack;
  SQVM::CallFrame _ci;
  sqvector<SQVM::ExceptionTrap> _etraps;
  SQGeneratorState _state = eRunning;
  SQInteger _resume_target = 255; // slot of the parked frame for a resumed value; 255 none

  static SQGenerator *Create(SQSharedState *ss, SQClosure *closure);
  // Parks the running frame (the VM's current one); resumption values go
  // to slot `target` of it (255: none).
  bool Yield(SQVM *v, SQInteger target);
  // Continues the parked frame in a new frame above the VM's top; its
  // result goes to `dest`, a slot of the current frame.
  bool Resume(SQVM *v, SQObjectPtr &dest);
  // The same with the result's register of the current frame by number
  // (-1: none, as for a frame whose result goes to the host).
  bool Resume(SQVM *v, SQInteger target);
  // Dead for good: drops the parked stack and the closure.
  void Kill();

  void Release() override;
  SQObjectType GetType() override { return OT_GENERATOR; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  SQGenerator(SQSharedState *ss, SQClosure *closure);
};
