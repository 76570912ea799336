// The VM's list of open outers: captured locals still living in stack slots.
#include "sqclosure.h"
#include "sqstate.h"

// Captured stack slots sit in a list ordered from the highest slot down, so a search can stop at
// the first lower slot, and closing from a slot upwards only takes entries off the head.
void SQVM::FindOuter(SQObjectPtr &target, SQInteger slot)
{
  SQObjectPtr *sp = &_stack._vals[slot];
  SQOuter **link = &_open_outers;
  while (*link && (*link)->_valptr >= sp)
  {
    if ((*link)->_valptr == sp)
    {
      target = *link;
      return;
    }
    link = &(*link)->_next;
  }
  SQOuter *o = SQOuter::Create(_sharedstate, sp, slot);
  o->_next = *link;
  *link = o;
  if (link == &_open_outers)
    _open_outer_top = slot;
  o->_uiRef++; // the list's reference
  target = o;
}

void SQVM::CloseOuters(SQInteger slot)
{
  SQObjectPtr *sp = &_stack._vals[slot];
  while (_open_outers && _open_outers->_valptr >= sp)
  {
    SQOuter *o = _open_outers;
    o->_value = *o->_valptr;
    // The copy comes first, then the pointer turns to the outer's own storage, so its holders
    // still read the same value once the slot is reused.
    o->_valptr = &o->_value;
    _open_outers = o->_next;
    o->_next = nullptr;
    SQObjectValue v;
    v.pOuter = o;
    __Release(OT_OUTER, v);
  }
  _open_outer_top = _open_outers ? _open_outers->_idx : -1;
}

void SQVM::RelocateOuters()
{
  // The slot index outlives a move of the stack array; the pointer does not.
  for (SQOuter *o = _open_outers; o; o = o->_next)
    o->_valptr = &_stack._vals[o->_idx];
}
