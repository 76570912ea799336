/*
 * Wraps the script value at a stack index in a holder that a worker thread can carry.
 */
#include "script_worker.h"

SqClosureHolderPtr hold_script_callback(HSQUIRRELVM v, SQInteger idx)
{
  HSQOBJECT value;
  sq_getstackobj(v, idx, &value);
  if (sq_type(value) == OT_NULL)
    return nullptr;
  return SqClosureHolderPtr(new SqClosureHolder(v, value));
}
