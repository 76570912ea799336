// SQVM: one script thread (the root VM or a thread made from it).
//
// Only the part that the object model needs is declared here: the value
// stack, the last error and the call and error primitives that classes use
// to run their _lock metamethod. The interpreter, frames and the API's
// state join this class with the interpreter's sources.
#pragma once

#include "sqobject.h"
#include "squtils.h"

class SQVM : public SQCollectable
{
public:
  sqvector<SQObjectPtr> _stack;
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  SQObjectPtr _lasterror;
  SQObjectPtr _roottable;

  explicit SQVM(SQSharedState *ss);
  ~SQVM() override;

  void Release() override;
  SQObjectType GetType() override { return OT_THREAD; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  // Calls a closure, native closure, class or instance with the nparams
  // values from stackbase; true on success, else the error is _lasterror.
  bool Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror);
  void Push(const SQObjectPtr &o);
  void Pop();
  void Pop(SQInteger n);
  // Formats the message into the scratch pad, makes it the last error and
  // returns false.
  bool RaiseError(const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)));
};
