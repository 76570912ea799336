// Runs a script with the base library and the natives a test adds as its
// compile-time bindings, capturing everything printed through the VM's
// print and error functions.
#pragma once

#include <sqbaselib.h>
#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

inline std::string &aux_script_output()
{
  static std::string out;
  return out;
}

inline void aux_script_capture(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  va_list b;
  va_copy(b, a);
  int len = vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::vector<char> buf(size_t(len > 0 ? len : 0) + 1);
  vsnprintf(buf.data(), buf.size(), fmt, b);
  va_end(b);
  aux_script_output().append(buf.data(), size_t(len > 0 ? len : 0));
}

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
  std::string &out = aux_script_output();
  out.clear();
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, aux_script_capture, aux_script_capture);
  sq_newtable(v);
  sq_registerbaselib(v);
  setup(v);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  if (sq_compilebuffer(v, src, SQInteger(strlen(src)), "test.nut", SQTrue, &bindings) >= 0)
  {
    sq_pushnull(v);
    sq_call(v, 1, SQFalse, SQTrue);
  }
  sq_close(v);
  return out;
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
