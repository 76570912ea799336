// Calls the functions of one native library table the way a script does
// (this is the table, the declared types are checked) and hands back the
// result or the error text, so that tables of cases can drive them.
#pragma once

#include <velornTestVm.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

struct LibArg
{
  enum Kind
  {
    Int,
    Float,
    Str,
    Bool,
  } kind;
  SQInteger i = 0;
  double f = 0;
  std::string s;

  LibArg(int x) : kind(Int), i(x) {}
  LibArg(long long x) : kind(Int), i(SQInteger(x)) {}
  LibArg(long x) : kind(Int), i(SQInteger(x)) {}
  LibArg(double x) : kind(Float), f(x) {}
  LibArg(const char *x) : kind(Str), s(x) {}
  LibArg(std::string x) : kind(Str), s(std::move(x)) {}
  LibArg(bool x) : kind(Bool), i(x) {}
};

class LibraryCaller
{
public:
  explicit LibraryCaller(SQRESULT (*reg)(HSQUIRRELVM)) : v(testVm.v)
  {
    sq_newtable(v);
    reg(v);
    sq_getstackobj(v, -1, &lib);
  }

  HSQUIRRELVM vm() const { return v; }
  // What the library printed through the VM's print function.
  std::string &printed() { return testVm.printed; }

  // True with the result on top of the stack (replacing the previous one);
  // false with the error text in `error`.
  bool call(const char *name, std::initializer_list<LibArg> args)
  {
    sq_settop(v, 1);
    error.clear();
    sq_pushobject(v, lib);
    sq_pushstring(v, name, -1);
    if (sq_rawget(v, -2) < 0)
    {
      error = std::string("no function ") + name;
      return false;
    }
    sq_pushobject(v, lib);
    for (const LibArg &a : args)
      switch (a.kind)
      {
        case LibArg::Int: sq_pushinteger(v, a.i); break;
        case LibArg::Float: sq_pushfloat(v, SQFloat(a.f)); break;
        case LibArg::Str: sq_pushstring(v, a.s.data(), SQInteger(a.s.size())); break;
        case LibArg::Bool: sq_pushbool(v, SQBool(a.i)); break;
      }
    if (sq_call(v, SQInteger(args.size()) + 1, SQTrue, SQFalse) < 0)
    {
      const SQChar *message = "<non-string error>";
      sq_getlasterror(v);
      if (sq_gettype(v, -1) == OT_STRING)
        sq_getstring(v, -1, &message);
      error = message;
      sq_poptop(v);
      return false;
    }
    return true;
  }

  // The result as text: a string with its bytes, other values by their
  // string conversion; "error: MESSAGE" after a failure.
  std::string text(const char *name, std::initializer_list<LibArg> args)
  {
    if (!call(name, args))
      return "error: " + error;
    const SQChar *s = nullptr;
    SQInteger len = 0;
    if (sq_gettype(v, -1) != OT_STRING && sq_tostring(v, -1) < 0)
      return "<no text>";
    sq_getstringandsize(v, -1, &s, &len);
    return std::string(s, size_t(len));
  }

  // An integer slot of the table on top of the stack; -999 when absent.
  SQInteger field(const char *key)
  {
    sq_pushstring(v, key, -1);
    if (sq_rawget(v, -2) < 0)
      return -999;
    SQInteger value = -999;
    sq_getinteger(v, -1, &value);
    sq_pop(v, 1);
    return value;
  }

  std::string error;

private:
  VelornTestVm testVm;
  HSQUIRRELVM v;
  HSQOBJECT lib;
};
