// The rare part of entering a call frame (stack growth, more frame
// records), and removing a stack item.
#include "sqclosure.h"
#include "sqstate.h"

bool SQVM::MakeFrameRoom(SQInteger newtop, bool tailcall)
{
  if (_infastcall)
    sq_report_assert(__FILE__, __LINE__, "SQVM::EnterFrame", "!_infastcall && \"fastcall native re-entered the VM\"");

  SQInteger size = SQInteger(_stack.size());
  if (newtop + SQ_STACK_GROWTH_RESERVE > size)
  {
    if (_metamethod_call_depth)
    {
      // A metamethod's caller may hold pointers into the stack.
      if (newtop + SQ_STACK_METAMETHOD_RESERVE > size)
        return RaiseError("stack overflow, cannot resize stack while in a metamethod, stack.size = %d, required = %d",
          int(size), int(newtop + SQ_STACK_METAMETHOD_RESERVE));
    }
    else
    {
      if (newtop + SQ_STACK_GROWTH_STEP > StackLimit())
        return RaiseError("stack overflow, cannot resize stack");
      _stack.resize(newtop + SQ_STACK_GROWTH_STEP);
      RelocateOuters();
    }
  }

  if (!tailcall && _frame_count == _frame_capacity)
  {
    _frame_capacity = _frame_capacity ? _frame_capacity * 2 : 4;
    _frame_store.resize(_frame_capacity);
    _frames = _frame_store._vals;
  }
  return true;
}

void SQVM::RemoveStackItem(SQInteger n)
{
  SQInteger i = n < 0 ? _top + n : _stackbase + n - 1;
  for (; i < _top - 1; i++)
    _stack[i] = _stack[i + 1];
  // Slots above the top are null, so this also nulls what was the top.
  _stack[--_top].Null();
}
