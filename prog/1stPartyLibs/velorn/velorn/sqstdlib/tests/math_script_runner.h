// Runs a script with the base and math libraries as its compile-time
// bindings and gives back what it printed, then "error: MESSAGE" when an
// error ends it.
#pragma once

#include <sqstdmath.h>
#include <velornTestVm.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>

// `before` runs on the VM after the libraries are bound, before the script.
template <class Before>
std::string run_math_script(const char *src, Before &&before)
{
  VelornTestVm vm;
  HSQUIRRELVM v = vm.v;
  std::string &out = vm.printed;
  const HSQOBJECT bindings = vm.makeBindings();
  sq_pushobject(v, bindings);
  sq_registerbaselib(v);
  sqstd_register_mathlib(v);
  before(v);
  if (sq_compilebuffer(v, src, SQInteger(strlen(src)), "test.nut", SQFalse, &bindings) < 0)
  {
    sq_getlasterror(v);
    const SQChar *s = "";
    sq_getstring(v, -1, &s);
    out += std::string("compile error: ") + s;
  }
  else
  {
    sq_pushroottable(v);
    if (sq_call(v, 1, SQFalse, SQFalse) < 0)
    {
      sq_getlasterror(v);
      const SQChar *s = nullptr;
      if (sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0)
        out += std::string("error: ") + s;
    }
  }
  return out;
}

inline std::string run_math_script(const char *src)
{
  return run_math_script(src, [](HSQUIRRELVM) {});
}
