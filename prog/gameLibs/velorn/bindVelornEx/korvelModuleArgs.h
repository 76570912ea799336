// What the script system modules share: building a module table and
// registering it, binding plain natives with an exact argument count,
// reading their arguments with the binding layer's type error, and the
// watch on a VM's closing.
#pragma once

#include <vbind/vbindClassType.h>
#include <velorn.h>

#include <stdint.h>
#include <string>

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
// Registers the table on top of the stack under `name` and pops it; false
// when a module has that name already.
bool register_top_as_module(SqModules *modules, const char *name);

// Adds the plain natives to the table on top of the stack.
void add_plain_natives(HSQUIRRELVM v, const PlainNative *plains, int nplains);

// Raises "Wrong argument type, expected '%s', got '%s'" for the argument.
SQRESULT arg_type_error(HSQUIRRELVM v, SQInteger idx, const char *expected);
// The argument's characters, or false after raising the type error.
bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s);
// `count` string arguments from `first` on; false after raising the type
// error of the first that is not a string.
bool get_string_args(HSQUIRRELVM v, SQInteger first, int count, const char **s);
// The same with its byte length.
bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s, SQInteger *len);
// The characters of an argument the declaration already typed as a string;
// "" for anything else.
const char *typed_string_arg(HSQUIRRELVM v, SQInteger idx);
// An integer or float argument as a 64-bit integer (floats truncated).
bool get_int_arg(HSQUIRRELVM v, SQInteger idx, int64_t *n);
bool get_float_arg(HSQUIRRELVM v, SQInteger idx, float *f);
// The truth of whatever value the argument is; never an error.
bool arg_truth(HSQUIRRELVM v, SQInteger idx);

// Slot setters for the table on top of the stack.
void set_int_slot(HSQUIRRELVM v, const char *name, SQInteger value);
void set_bool_slot(HSQUIRRELVM v, const char *name, bool value);
void set_string_slot(HSQUIRRELVM v, const char *name, const char *value);
// Reads a slot of the table at `idx`: false when absent.
bool get_slot(HSQUIRRELVM v, SQInteger idx, const char *name);

// The native object of `this` (slot 1) for the bound class T; null with
// "wrong type (<class> expected, got <type>)" raised for anything else, or
// "<class> instance is not constructed" for an instance without one (a
// subclass that never ran the base constructor).
template <class T>
T *bound_this(HSQUIRRELVM v)
{
  HSQOBJECT self;
  sq_getstackobj(v, 1, &self);
  if (T *p = Vbind::ClassType<T>::GetInstanceFromObj(self))
    return p;
  const char *name = Vbind::ClassType<T>::TypeName.c_str();
  if (Vbind::ClassType<T>::IsInstance(v, 1))
    sq_throwerror(v, (std::string(name) + " instance is not constructed").c_str());
  else
    Vbind::raiseTypeError(v, 1, name);
  return nullptr;
}

// Pushes a native closure with an exact argument count (this included) and
// sets it under `name` into the table or class below it.
void add_native_method(HSQUIRRELVM v, const char *name, SQFUNCTION f, SQInteger nparams, bool is_static = false);

// Calls `closing` with the VM's root VM once, as the VM closes (while its
// objects can still be released); `key` names the watch, so a second call
// with the same key and VM adds nothing.
void watch_vm_close(HSQUIRRELVM v, const char *key, void (*closing)(HSQUIRRELVM root));
} // namespace bindvelorn
