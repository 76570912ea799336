// Every function is bound from its declaration string, so the VM has
// checked argument count and types before a native here runs.
#include "sqstddebuglib.h"
#include "sqstdaux.h"

#include <sqapiutil.h>
#include <sqarray.h>
#include <sqbaselib.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqstate.h>
#include <sqtable.h>
#include <sqtypemask.h>
#include <sqtypeparser.h>

#include <stdio.h>
#include <string.h>

#include <chrono>

namespace
{
// The object mask of a function without type information: what a method
// may be called on (null, table, userdata, class and instance).
const SQUnsignedInteger32 UNTYPED_THIS_MASK = 0xC0A1u;
const int TYPE_MASK_TEXT_SIZE = 2048;

SQInteger push(HSQUIRRELVM v, const SQObjectPtr &o)
{
  v->Push(o);
  return 1;
}

SQObjectPtr str(HSQUIRRELVM v, const SQChar *s) { return SQObjectPtr(SQString::Create(_ss(v), s)); }

void set(HSQUIRRELVM v, SQTable *t, const SQChar *key, const SQObjectPtr &val) { t->NewSlot(str(v, key), val); }

SQInteger mask_value(SQUnsignedInteger32 m) { return m == SQ_TYPEMASK_ANY ? -1 : SQInteger(m); }

SQUnsignedInteger32 now_msec()
{
  using namespace std::chrono;
  return SQUnsignedInteger32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void watchdog_hook(HSQUIRRELVM v, int kick) { sqstd_debuglib_watchdog(v, kick != 0); }

SQInteger dbg_seterrorhandler(HSQUIRRELVM v)
{
  sq_push(v, 2);
  sq_seterrorhandler(v);
  return 0;
}

SQInteger dbg_setdebughook(HSQUIRRELVM v)
{
  sq_push(v, 2);
  sq_setdebughook(v);
  return 0;
}

SQInteger dbg_getstackinfos(HSQUIRRELVM v)
{
  SQInteger level = 0;
  sq_getinteger(v, 2, &level);
  return sqbaselib_get_stack_infos(v, level);
}

SQInteger dbg_get_const_eval_pos(HSQUIRRELVM v)
{
  const SQConstEvalPos *pos = _ss(v)->_const_eval_pos;
  if (!pos)
    return 0;
  SQTable *t = SQTable::Create(_ss(v), 3);
  SQObjectPtr hold(t);
  set(v, t, "func", str(v, pos->funcName ? pos->funcName : "unknown"));
  set(v, t, "src", str(v, pos->sourceName ? pos->sourceName : "unknown"));
  set(v, t, "line", SQObjectPtr(pos->line));
  return push(v, hold);
}

SQInteger dbg_format_call_stack_string(HSQUIRRELVM v) { return sqstd_formatcallstackstring(v) < 0 ? SQ_ERROR : 1; }

bool is_internal_local(const SQChar *name)
{
  return name[0] == '@' || strcmp(name, "this") == 0 || strcmp(name, "vargv") == 0;
}

SQInteger dbg_getlocals(HSQUIRRELVM v)
{
  SQInteger level = 1;
  SQBool include_internal = SQFalse;
  if (sq_gettop(v) >= 2)
    sq_getinteger(v, 2, &level);
  if (sq_gettop(v) >= 3)
    sq_getbool(v, 3, &include_internal);
  SQTable *t = SQTable::Create(_ss(v), 0);
  SQObjectPtr hold(t);
  if (sq_reservestack(v, 2) < 0)
    return SQ_ERROR;
  for (SQUnsignedInteger idx = 0; level >= 0; idx++)
  {
    const SQChar *name = sq_getlocal(v, SQUnsignedInteger(level), idx);
    if (!name)
      break;
    SQObjectPtr val = v->_stack[v->_top - 1];
    v->Pop();
    if (include_internal || !is_internal_local(name))
      t->NewSlot(str(v, name), val);
  }
  return push(v, hold);
}

SQInteger dbg_get_stack_top(HSQUIRRELVM v)
{
  sq_pushinteger(v, sq_gettop(v));
  return 1;
}

SQInteger dbg_script_watchdog_kick(HSQUIRRELVM v)
{
  sq_kick_watchdog(v);
  return 0;
}

SQInteger dbg_set_script_watchdog_timeout_msec(HSQUIRRELVM v)
{
  SQInteger timeout = 0;
  sq_getinteger(v, 2, &timeout);
  // The shared state keeps a signed 32-bit count: longer timeouts than
  // about 24 days are held at that.
  if (timeout > INT32_MAX)
    timeout = INT32_MAX;
  sq_pushinteger(v, sq_set_watchdog_timeout_msec(v, SQInt32(timeout < 0 ? 0 : timeout)));
  return 1;
}

void add_arg(SqFunctionType &ft, const SQObjectPtr &name, SQUnsignedInteger32 mask)
{
  ft.argNames.push_back(name);
  ft.argTypeMask.push_back(mask);
  ft.defaultValues.push_back(SQObjectPtr());
}

void closure_signature(SQClosure *c, SqFunctionType &ft)
{
  SQFunctionProto *f = c->_function;
  const SQUnsignedInteger32 *masks = f->_param_type_masks;
  SQInteger nparams = f->_nparameters - (f->_varparams ? 1 : 0);
  ft.functionName = f->GetDisplayName();
  ft.returnTypeMask = f->_result_type_mask;
  ft.objectTypeMask = masks ? masks[0] : UNTYPED_THIS_MASK;
  ft.requiredArgs = nparams - f->_ndefaultparams - 1;
  for (SQInteger i = 1; i < nparams; i++)
    add_arg(ft, f->_parameters[i], masks ? masks[i] : SQ_TYPEMASK_ANY);
  ft.ellipsisArgTypeMask = 0;
  if (f->_varparams)
    ft.ellipsisArgTypeMask = masks ? masks[f->_nparameters - 1] : SQ_TYPEMASK_ANY;
  ft.pure = (f->_flags & SQ_FUNC_FLAG_PURE) != 0;
  ft.nodiscard = (f->_flags & SQ_FUNC_FLAG_NODISCARD) != 0;
  ft.fastcall = false;
}

// A native without a declaration string described from its parameter
// check; `for_decl` keeps the declaration text to the required arguments
// unless the function is variadic.
void native_check_signature(HSQUIRRELVM v, SQNativeClosure *nc, SqFunctionType &ft, bool for_decl)
{
  SQInteger check = nc->_nparamscheck;
  SQInteger required = check == 0 ? 0 : (check < 0 ? -check : check) - 1;
  SQInteger masks = SQInteger(nc->_typecheck.size());
  SQInteger nargs = required;
  if ((!for_decl || check < 0) && masks - 1 > nargs)
    nargs = masks - 1;
  ft.functionName = nc->_name;
  ft.returnTypeMask = SQ_TYPEMASK_ANY;
  ft.objectTypeMask = masks ? SQUnsignedInteger32(nc->_typecheck[0]) : UNTYPED_THIS_MASK;
  ft.requiredArgs = required;
  for (SQInteger i = 1; i <= nargs; i++)
  {
    SQChar name[32];
    snprintf(name, sizeof(name), "arg%d", int(i));
    add_arg(ft, str(v, name), i < masks ? SQUnsignedInteger32(nc->_typecheck[i]) : SQ_TYPEMASK_ANY);
  }
  ft.ellipsisArgTypeMask = check < 0 ? SQ_TYPEMASK_ANY : 0;
  ft.pure = nc->IsPure();
  ft.nodiscard = (nc->_flags & SQ_NC_FLAG_NODISCARD) != 0;
  ft.fastcall = (nc->_flags & SQ_NC_FLAG_FASTCALL) != 0;
}

SQString *native_decl(HSQUIRRELVM v, SQNativeClosure *nc) { return _ss(v)->GetNativeDeclString(nc->GetDocStringId()); }

SQInteger dbg_get_function_decl_string(HSQUIRRELVM v)
{
  const SQObjectPtr &fn = sq_stackslot(v, 2);
  SqFunctionType ft(_ss(v)->_alloc_ctx);
  if (sq_type(fn) == OT_CLOSURE)
    closure_signature(_closure(fn), ft);
  else if (sq_type(fn) == OT_NATIVECLOSURE)
  {
    if (SQString *decl = native_decl(v, _nativeclosure(fn)))
      return push(v, SQObjectPtr(decl));
    native_check_signature(v, _nativeclosure(fn), ft, true);
  }
  else
    return 0;
  return push(v, sq_stringify_function_type(_ss(v), ft));
}

SQObjectPtr doc_of(HSQUIRRELVM v, SQUnsignedInteger32 id)
{
  SQString *doc = _ss(v)->GetDocString(id);
  return doc ? SQObjectPtr(doc) : SQObjectPtr();
}

SQObjectPtr mask_array(HSQUIRRELVM v, const sqvector<SQUnsignedInteger32> &masks)
{
  SQArray *a = SQArray::Create(_ss(v), 0);
  SQObjectPtr hold(a);
  for (SQUnsignedInteger i = 0; i < masks.size(); i++)
    a->Append(SQObjectPtr(mask_value(masks[i])));
  return hold;
}

SQInteger dbg_get_function_info_table(HSQUIRRELVM v)
{
  const SQObjectPtr &fn = sq_stackslot(v, 2);
  SqFunctionType ft(_ss(v)->_alloc_ctx);
  SQUnsignedInteger32 doc_id = 0;
  if (sq_type(fn) == OT_CLOSURE)
  {
    closure_signature(_closure(fn), ft);
    doc_id = _closure(fn)->_function->GetDocStringId();
  }
  else if (sq_type(fn) == OT_NATIVECLOSURE)
  {
    SQNativeClosure *nc = _nativeclosure(fn);
    doc_id = nc->GetDocStringId();
    if (SQString *decl = native_decl(v, nc))
    {
      SQInteger pos = 0;
      SQObjectPtr err;
      if (!sq_parse_function_type_string(_ss(v), decl->_val, ft, pos, err))
        return 0;
    }
    else
      native_check_signature(v, nc, ft, false);
  }
  else
    return 0;
  SQTable *t = SQTable::Create(_ss(v), 12);
  SQObjectPtr hold(t);
  set(v, t, "functionName", ft.functionName);
  set(v, t, "returnTypeMask", SQObjectPtr(mask_value(ft.returnTypeMask)));
  set(v, t, "objectTypeMask", SQObjectPtr(mask_value(ft.objectTypeMask)));
  set(v, t, "ellipsisArgTypeMask", SQObjectPtr(mask_value(ft.ellipsisArgTypeMask)));
  set(v, t, "requiredArgs", SQObjectPtr(ft.requiredArgs));
  set(v, t, "native", SQObjectPtr(sq_type(fn) == OT_NATIVECLOSURE));
  set(v, t, "pure", SQObjectPtr(ft.pure));
  set(v, t, "nodiscard", SQObjectPtr(ft.nodiscard));
  set(v, t, "fastcall", SQObjectPtr(ft.fastcall));
  set(v, t, "doc", doc_of(v, doc_id));
  SQArray *names = SQArray::Create(_ss(v), 0);
  SQObjectPtr names_hold(names);
  for (SQUnsignedInteger i = 0; i < ft.argNames.size(); i++)
    names->Append(ft.argNames[i]);
  set(v, t, "argNames", names_hold);
  set(v, t, "argTypeMask", mask_array(v, ft.argTypeMask));
  return push(v, hold);
}

SQInteger dbg_type_mask_to_string(HSQUIRRELVM v)
{
  SQInteger mask = 0;
  sq_getinteger(v, 2, &mask);
  SQChar buf[TYPE_MASK_TEXT_SIZE];
  sq_stringify_type_mask(buf, TYPE_MASK_TEXT_SIZE, SQUnsignedInteger32(mask));
  sq_pushstring(v, buf, -1);
  return 1;
}

SQInteger dbg_doc(HSQUIRRELVM v)
{
  const SQObjectPtr &o = sq_stackslot(v, 2);
  SQUnsignedInteger32 id = 0;
  switch (sq_type(o))
  {
    case OT_CLOSURE: id = _closure(o)->_function->GetDocStringId(); break;
    case OT_NATIVECLOSURE: id = _nativeclosure(o)->GetDocStringId(); break;
    case OT_CLASS: id = _class(o)->GetDocStringId(); break;
    case OT_INSTANCE: id = _instance(o)->_class->GetDocStringId(); break;
    default: break;
  }
  return push(v, doc_of(v, id));
}

SQInteger dbg_collectgarbage(HSQUIRRELVM v)
{
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

SQInteger dbg_resurrectunreachable(HSQUIRRELVM v) { return sq_resurrectunreachable(v) < 0 ? SQ_ERROR : 1; }

SQInteger dbg_getbuildinfo(HSQUIRRELVM v)
{
  SQTable *t = SQTable::Create(_ss(v), 6);
  SQObjectPtr hold(t);
  set(v, t, "version", str(v, "4.52.0"));
  set(v, t, "charsize", SQObjectPtr(SQInteger(sizeof(SQChar))));
  set(v, t, "intsize", SQObjectPtr(SQInteger(sizeof(SQInteger))));
  set(v, t, "floatsize", SQObjectPtr(SQInteger(sizeof(SQFloat))));
  set(v, t, "docstring_registry_slots", SQObjectPtr(SQInteger(_ss(v)->GetDocStringCount())));
  set(v, t, "gc", str(v, "enabled"));
  return push(v, hold);
}

const SQStdNativeDecl debug_functions[] = {
  {dbg_seterrorhandler, "seterrorhandler(handler: function|null)",
    "Installs the given function as the VM error handler; null clears it"},
  {dbg_setdebughook, "setdebughook(hook: function|null)",
    "Installs the given function as the VM debug hook; null clears it"},
  {dbg_getstackinfos, "getstackinfos(level: int): table|null",
    "Returns call stack information for the given stack level"},
  {dbg_get_const_eval_pos, "get_const_eval_pos(): table|null",
    "Returns the source position of the constant that the compiler evaluates, or null when the code runs at runtime"},
  {dbg_format_call_stack_string, "format_call_stack_string(): string",
    "Returns a formatted string describing the current call stack"},
  {dbg_getlocals, "getlocals([level: int, include_internal: bool]): table",
    "Returns a table of local variables at the given stack level"},
  {dbg_get_stack_top, "get_stack_top(): int", "Returns the current VM stack top index"},
  {dbg_script_watchdog_kick, "script_watchdog_kick()", "Resets the script watchdog timer"},
  {dbg_set_script_watchdog_timeout_msec, "set_script_watchdog_timeout_msec(timeout_msec: int): int",
    "Sets the script watchdog timeout in milliseconds and returns the previous value"},
  {dbg_get_function_decl_string, "get_function_decl_string(func: function): string|null",
    "Returns a function declaration string"},
  {dbg_type_mask_to_string, "type_mask_to_string(mask: int): string", "Convert type mask to human-readable string"},
  {dbg_get_function_info_table, "get_function_info_table(func: function): table|null",
    "Returns meta information about a function as table"},
  {dbg_doc, "doc(subject: function|instance|class): string|null",
    "Returns a documentation string for a function, class, or instance"},
  {dbg_collectgarbage, "collectgarbage(): int",
    "Runs the garbage collector and returns the number of reclaimed objects"},
  {dbg_resurrectunreachable, "resurrectunreachable(): array|null",
    "Resurrects unreachable objects for inspection"},
  {dbg_getbuildinfo, "getbuildinfo(): table",
    "Returns a table describing the Velorn build (version, sizes, GC status)"},
};
} // namespace

bool sqstd_debuglib_watchdog(HSQUIRRELVM v, bool kick)
{
  SQSharedState *ss = _ss(v);
  SQUnsignedInteger32 now = now_msec();
  if (kick)
  {
    ss->_watchdog_kick_time = SQInt32(now);
    return true;
  }
  SQUnsignedInteger32 timeout = SQUnsignedInteger32(ss->_watchdog_timeout_msec);
  if (timeout == 0 || now - SQUnsignedInteger32(ss->_watchdog_kick_time) <= timeout)
    return true;
  ss->_watchdog_kick_time = SQInt32(now);
  return false;
}

SQRESULT sqstd_register_debuglib(HSQUIRRELVM v)
{
  sqstd_add_functions(v, debug_functions);
  SQWATCHDOGHOOK previous = sq_set_watchdog_hook(v, watchdog_hook);
  if (previous)
    sq_set_watchdog_hook(v, previous);
  return SQ_OK;
}
