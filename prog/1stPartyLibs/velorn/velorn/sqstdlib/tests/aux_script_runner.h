// Runs a script with the base library and the natives a test adds as its
// compile-time bindings, capturing everything printed through the VM's
// print and error functions.
#pragma once

#include <velornTestVm.h>

#include <string.h>
#include <string>

struct AuxNative
{
  const char *name;
  SQFUNCTION f;
};

// `setup` runs with the bindings table on top, before the script compiles.
// The main function runs with a null `this`; an error that ends it is left
// to the VM's error handler, whatever the test installed.
template <class Setup>
std::string run_aux_script(const char *src, Setup &&setup)
{
  VelornTestVm vm;
  HSQUIRRELVM v = vm.v;
  const HSQOBJECT bindings = vm.makeBindings();
  sq_pushobject(v, bindings);
  sq_registerbaselib(v);
  setup(v);
  if (sq_compilebuffer(v, src, SQInteger(strlen(src)), "test.nut", SQTrue, &bindings) >= 0)
  {
    sq_pushnull(v);
    sq_call(v, 1, SQFalse, SQTrue);
  }
  return vm.printed;
}

inline void bind_natives(HSQUIRRELVM v, std::initializer_list<AuxNative> natives)
{
  for (const AuxNative &n : natives)
  {
    sq_pushstring(v, n.name, -1);
    sq_newclosure(v, n.f, 0);
    sq_setnativeclosurename(v, -1, n.name);
    sq_newslot(v, -3, SQFalse);
  }
}
