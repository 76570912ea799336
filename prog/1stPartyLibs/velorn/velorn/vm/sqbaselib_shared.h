// What the delegate files of the base library share: argument access and
// the methods that several built-in type classes use as one function.
#pragma once

#include "sqapiutil.h"
#include "sqbaselib.h"

// Argument i of the running native; 1 is `this`.
inline SQObjectPtr &sqbl_arg(HSQUIRRELVM v, SQInteger i) { return sq_stackslot(v, i); }
inline SQInteger sqbl_nargs(HSQUIRRELVM v) { return sq_gettop(v); }
inline SQInteger sqbl_push(HSQUIRRELVM v, const SQObjectPtr &o)
{
  v->Push(o);
  return 1;
}
// The blanks that number and string parsing skip: ' ' and '\t' to '\r'.
inline bool sqbl_is_blank(SQChar c) { return (c >= 9 && c <= 13) || c == ' '; }
// A number or bool argument as an integer (floats truncated toward zero).
SQInteger sqbl_tointeger(const SQObjectPtr &o);
// A number argument used as an index or a size: as sqbl_tointeger, but NaN
// gives the minimum integer, which every range check refuses, as the VM's
// element access refuses a NaN key.
SQInteger sqbl_toindex(const SQObjectPtr &o);
// Fails with "Cannot modify immutable object" when `this` is frozen.
bool sqbl_check_mutable(HSQUIRRELVM v);
SQRESULT sqbl_immutable_error(HSQUIRRELVM v);

// Methods shared between type classes; they dispatch on the type of `this`.
SQInteger sqbl_weakref(HSQUIRRELVM v);
SQInteger sqbl_tostring(HSQUIRRELVM v);
SQInteger sqbl_clone(HSQUIRRELVM v);
SQInteger sqbl_is_frozen(HSQUIRRELVM v);
SQInteger sqbl_len(HSQUIRRELVM v);
SQInteger sqbl_clear(HSQUIRRELVM v);
SQInteger sqbl_rawget(HSQUIRRELVM v);
SQInteger sqbl_rawset(HSQUIRRELVM v);
SQInteger sqbl_rawin(HSQUIRRELVM v);
SQInteger sqbl_hasindex(HSQUIRRELVM v);
SQInteger sqbl_update(HSQUIRRELVM v);
SQInteger sqbl_merge(HSQUIRRELVM v);
SQInteger sqbl_swap(HSQUIRRELVM v);
SQInteger sqbl_each(HSQUIRRELVM v);
SQInteger sqbl_findindex(HSQUIRRELVM v);
SQInteger sqbl_findvalue(HSQUIRRELVM v);
// Function reflection; classes describe their constructor, instances _call.
SQInteger sqbl_getfuncinfos(HSQUIRRELVM v);
SQInteger sqbl_getarity(HSQUIRRELVM v);
SQInteger sqbl_getfreevar(HSQUIRRELVM v);
// The base deduplicate_object: hands back the walked argument, frozen.
SQInteger sqbl_deduplicate_object(HSQUIRRELVM v);
// The array constructor and the base `array`.
SQInteger sqbl_array_new(HSQUIRRELVM v);
// tointeger, tofloat of numbers, bools and strings.
SQInteger sqbl_tointeger_method(HSQUIRRELVM v);
SQInteger sqbl_tofloat_method(HSQUIRRELVM v);

// How many of (this, value, key, container[, ...]) a callback takes:
// its declared parameter count, capped.
SQInteger sqbl_allowed_args(const SQObjectPtr &callback, SQInteger cap);
