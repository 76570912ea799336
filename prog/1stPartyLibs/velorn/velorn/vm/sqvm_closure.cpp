// Closure creation by the running frame: outer values by kind, default
// parameters, and the check of defaults against declared parameter types.
#include "sqclosure.h"
#include "sqstate.h"
#include "sqtypemask.h"

// Builds a closure in hold, fills its outer values and defaults from the running frame, and hands
// it to target only once typed defaults have passed their check. An early error return therefore
// releases the new closure and leaves target alone.
bool SQVM::CLOSURE_OP(SQObjectPtr &target, SQFunctionProto *func)
{
  SQObjectPtr hold(SQClosure::Create(_sharedstate, func));
  SQClosure *closure = _closure(hold);
  for (SQInteger i = 0; i < func->_noutervalues; i++)
  {
    const SQFuncOuterVar &ov = func->_outervalues[i];
    switch (ov._type)
    {
    // FindOuter is given the register itself, otOUTER takes over the running closure's own entry,
    // and otCOPY takes the register's present value.
    case otLOCAL: FindOuter(closure->_outervalues[i], _stackbase + ov._src); break;
    case otOUTER: closure->_outervalues[i] = _closure(_current_frame->_closure)->_outervalues[ov._src]; break;
    case otCOPY: closure->_outervalues[i] = _stack[_stackbase + ov._src]; break;
    default: break;
    }
  }
  for (SQInteger i = 0; i < func->_ndefaultparams; i++)
    closure->_defaultparams[i] = _stack[_stackbase + func->_defaultparams[i]];

  if (func->_param_type_masks)
  {
    for (SQInteger i = 0; i < func->_ndefaultparams; i++)
    {
      // Defaults belong to the last parameters: with 4 parameters and 2 defaults, i = 0 and 1
      // check parameters 2 and 3.
      SQInteger param = func->_nparameters + i - func->_ndefaultparams;
      SQUnsignedInteger32 mask = func->_param_type_masks[param];
      const SQObjectPtr &value = closure->_defaultparams[i];
      if (!sq_type_fits_mask(mask, sq_type(value)))
      {
        enum
        {
          MASK_TEXT_SIZE = 160
        };
        SQChar expected[MASK_TEXT_SIZE];
        sq_stringify_type_mask(expected, MASK_TEXT_SIZE, mask);
        return RaiseError("default param (%d) type '%s' differs from the declared type '%s'", int(param),
          GetTypeName(value), expected);
      }
    }
  }
  target = hold;
  return true;
}
