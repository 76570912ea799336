// Frame information and the error trace: what the VM records of its call
// frames when an error passes them.
#pragma once

#include "sqvm.h"

// Indices of the shared state's trace keys.
enum SQTraceKey
{
  TK_FUNC,
  TK_SOURCE,
  TK_LINE,
  TK_AWAITED,
  TK_KIND,
  TK_LOCALS,
  TK_LOCALS_MORE,
  TK_NAME,
  TK_TYPE,
  TK_VALUE,
  TK_COUNT,
  TK_GSTATE,
  TK_CAPTURED,
};

// Where a frame is: texts for printing and the values they come from.
struct SQCallFrameInfo
{
  const SQChar *funcname;
  const SQChar *source;
  SQInteger line;
  SQObjectPtr funcname_val;
  SQObjectPtr source_val;
};

// Script frames give their display name, source and the line of `ip`;
// native frames their name, "NATIVE" and -1; anything else "unknown".
void GetCallFrameInfo(SQVM *v, const SQVM::CallFrame &ci, const SQInstruction *ip, SQCallFrameInfo &out);

// One frame table per call frame from the current one down to the nearest
// root frame (included), with the values of each script frame.
SQObjectPtr CaptureErrorTrace(SQVM *v);
// Appends the frame of a suspended async function ("awaited" set): values
// come from the generator's parked stack, and only closed captured cells
// are listed.
void AppendAwaitedFrame(SQVM *v, SQArray *trace, const SQVM::CallFrame &ci, SQGenerator *gen);
// A task entry of an async trace; `kind` is "taskroot" or "launched".
SQObjectPtr MakeTaskEntry(SQVM *v, const SQObjectPtr &func, const SQObjectPtr &source, SQInteger line,
  const SQChar *kind);
