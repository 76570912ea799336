// Every function is bound from its declaration string, so the VM has
// checked argument count and types before a native here runs.
#include "sqstddebuglib.h"
#include "sqstdaux.h"

#include <stdint.h>
#include <string.h>

#include <chrono>

namespace
{
SQUnsignedInteger32 now_msec()
{
  using namespace std::chrono;
  // Cut to 32 bits, the count wraps after about 49 days, so two of these times may only be
  // compared by their unsigned difference.
  return SQUnsignedInteger32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void watchdog_hook(HSQUIRRELVM v, int kick) { sqstd_debuglib_watchdog(v, kick != 0); }

// The table being filled and the three values set_top has on the stack at
// once.
const SQInteger TABLE_FILL_STACK = 4;

// Sets key to the value on top of the stack in the table at idx (a
// negative idx counts without the value) and pops the value.
void set_top(HSQUIRRELVM v, SQInteger idx, const SQChar *key)
{
  // This handle holds no reference of its own; the original stays on the stack until the final pop
  // and keeps the value alive.
  HSQOBJECT val;
  sq_getstackobj(v, -1, &val);
  sq_pushstring(v, key, -1);
  sq_pushobject(v, val);
  // A negative idx has to skip the original value, the key and the second copy: -1 becomes -4.
  // sq_newslot pops the key and the copy, the pop below the original.
  sq_newslot(v, idx < 0 ? idx - 3 : idx, SQFalse);
  sq_poptop(v);
}

void set_string(HSQUIRRELVM v, SQInteger idx, const SQChar *key, const SQChar *val)
{
  sq_pushstring(v, val, -1);
  set_top(v, idx, key);
}

void set_integer(HSQUIRRELVM v, SQInteger idx, const SQChar *key, SQInteger val)
{
  sq_pushinteger(v, val);
  set_top(v, idx, key);
}

SQInteger dbg_seterrorhandler(HSQUIRRELVM v)
{
  // The setter takes the handler from the top of the stack, so the argument is copied there first;
  // setdebughook works the same way.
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
  // Returning 0 means no result, which the script sees as null; a level without a frame ends this
  // way.
  return sq_pushstackinfos(v, level) < 0 ? 0 : 1;
}

SQInteger dbg_get_const_eval_pos(HSQUIRRELVM v)
{
  SQStackInfos pos;
  if (sq_getconstevalpos(v, &pos) < 0)
    return 0;
  // Room is reserved before the first push, because the helpers below push without checking.
  if (sq_reservestack(v, TABLE_FILL_STACK) < 0)
    return SQ_ERROR;
  sq_newtableex(v, 3);
  set_string(v, -1, "func", pos.funcname ? pos.funcname : "unknown");
  set_string(v, -1, "src", pos.source ? pos.source : "unknown");
  set_integer(v, -1, "line", pos.line);
  return 1;
}

SQInteger dbg_format_call_stack_string(HSQUIRRELVM v) { return sqstd_formatcallstackstring(v) < 0 ? SQ_ERROR : 1; }

// Locals that the script's author did not write as such: names starting with "@", `this` and the
// variable arguments. dbg_getlocals leaves them out unless asked.
bool is_internal_local(const SQChar *name)
{
  return name[0] == '@' || strcmp(name, "this") == 0 || strcmp(name, "vargv") == 0;
}

SQInteger dbg_getlocals(HSQUIRRELVM v)
{
  // Level 0 is this native function itself, so the default shows the locals of its caller.
  SQInteger level = 1;
  SQBool include_internal = SQFalse;
  if (sq_gettop(v) >= 2)
    sq_getinteger(v, 2, &level);
  if (sq_gettop(v) >= 3)
    sq_getbool(v, 3, &include_internal);
  if (sq_reservestack(v, TABLE_FILL_STACK) < 0)
    return SQ_ERROR;
  sq_newtable(v);
  // The test of level stops a negative value before the cast below would turn it into a huge
  // unsigned one; the script then gets an empty table.
  for (SQUnsignedInteger idx = 0; level >= 0; idx++)
  {
    const SQChar *name = sq_getlocal(v, SQUnsignedInteger(level), idx);
    if (!name)
      break;
    // sq_getlocal has pushed the value, and both branches take it off again: set_top by storing it
    // under its name, the other by dropping it.
    if (include_internal || !is_internal_local(name))
      set_top(v, -1, name);
    else
      sq_poptop(v);
  }
  return 1;
}

SQInteger dbg_get_stack_top(HSQUIRRELVM v)
{
  // The top is read before the result is pushed, so the result does not count itself.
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
  // A negative timeout becomes 0, which sqstd_debuglib_watchdog takes as switched off.
  sq_pushinteger(v, sq_set_watchdog_timeout_msec(v, SQInt32(timeout < 0 ? 0 : timeout)));
  return 1;
}

SQInteger dbg_get_function_decl_string(HSQUIRRELVM v) { return sq_pushfunctiondecl(v, 2) < 0 ? 0 : 1; }

SQInteger dbg_get_function_info_table(HSQUIRRELVM v) { return sq_pushfunctionsignature(v, 2) < 0 ? 0 : 1; }

SQInteger dbg_type_mask_to_string(HSQUIRRELVM v)
{
  SQInteger mask = 0;
  sq_getinteger(v, 2, &mask);
  // Only the low 32 bits of the script's integer make up the mask.
  sq_pushtypemasktext(v, SQUnsignedInteger32(mask));
  return 1;
}

SQInteger dbg_doc(HSQUIRRELVM v)
{
  sq_pushdocstring(v, 2);
  return 1;
}

SQInteger dbg_collectgarbage(HSQUIRRELVM v)
{
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

SQInteger dbg_resurrectunreachable(HSQUIRRELVM v) { return sq_resurrectunreachable(v) < 0 ? SQ_ERROR : 1; }

SQInteger dbg_getbuildinfo(HSQUIRRELVM v)
{
  if (sq_reservestack(v, TABLE_FILL_STACK) < 0)
    return SQ_ERROR;
  // The size hint matches the six fields set below.
  sq_newtableex(v, 6);
  set_string(v, -1, "version", "4.52.0");
  set_integer(v, -1, "charsize", SQInteger(sizeof(SQChar)));
  set_integer(v, -1, "intsize", SQInteger(sizeof(SQInteger)));
  set_integer(v, -1, "floatsize", SQInteger(sizeof(SQFloat)));
  set_integer(v, -1, "docstring_registry_slots", sq_getdocstringcount(v));
  set_string(v, -1, "gc", "enabled");
  return 1;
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

// With kick set, it restarts the timer; otherwise it returns false once the time since the last
// kick exceeds the timeout.
bool sqstd_debuglib_watchdog(HSQUIRRELVM v, bool kick)
{
  SQUnsignedInteger32 now = now_msec();
  if (kick)
  {
    sq_set_watchdog_kick_time(v, SQInt32(now));
    return true;
  }
  SQUnsignedInteger32 timeout = SQUnsignedInteger32(sq_get_watchdog_timeout_msec(v));
  // The unsigned subtraction stays right when the clock wraps: a kick at 0xFFFFFFF0 and a now of
  // 0x10 are 0x20, or 32 ms, apart. A difference equal to the timeout still passes.
  if (timeout == 0 || now - SQUnsignedInteger32(sq_get_watchdog_kick_time(v)) <= timeout)
    return true;
  // Restarting the timer on expiry gives the script a full timeout before the next false, instead
  // of one at every following check.
  sq_set_watchdog_kick_time(v, SQInt32(now));
  return false;
}

SQRESULT sqstd_register_debuglib(HSQUIRRELVM v)
{
  sqstd_add_functions(v, debug_functions);
  // Setting a hook is what reveals the previous one. If there was one, it is put back, so a hook
  // the host installed earlier stays in force and this one only fills an empty place.
  SQWATCHDOGHOOK previous = sq_set_watchdog_hook(v, watchdog_hook);
  if (previous)
    sq_set_watchdog_hook(v, previous);
  return SQ_OK;
}
