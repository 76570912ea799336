// What the korvel.* script modules share: building a module table and
// registering it, binding plain natives with an exact argument count, and
// reading their arguments with the binding layer's type error.
#pragma once

#include <velorn.h>

#include <stdint.h>

class SqModules;
struct SQStdNativeDecl;

namespace bindvelorn
{
// A native bound without a declaration: `nparams` counts `this`.
struct PlainNative
{
  const char *name;
  SQFUNCTION f;
  int nparams;
};

// A new table with the declared and the plain natives, registered with the
// module manager under `name`; `fill`, when given, adds more slots (the
// table is on top of the stack).
void register_module(SqModules *modules, const char *name, const SQStdNativeDecl *decls, int ndecls,
  const PlainNative *plains, int nplains, void (*fill)(HSQUIRRELVM v) = nullptr);

// Raises "Wrong argument type, expected '%s', got '%s'" for the argument.
SQRESULT arg_type_error(HSQUIRRELVM v, SQInteger idx, const char *expected);
// The argument's characters, or false after raising the type error.
bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s);
// An integer or float argument as a 64-bit integer (floats truncated).
bool get_int_arg(HSQUIRRELVM v, SQInteger idx, int64_t *n);
bool get_float_arg(HSQUIRRELVM v, SQInteger idx, float *f);

// Slot setters for the table on top of the stack.
void set_int_slot(HSQUIRRELVM v, const char *name, SQInteger value);
void set_bool_slot(HSQUIRRELVM v, const char *name, bool value);
void set_string_slot(HSQUIRRELVM v, const char *name, const char *value);
// Reads a slot of the table at `idx`: false when absent.
bool get_slot(HSQUIRRELVM v, SQInteger idx, const char *name);
} // namespace bindvelorn
