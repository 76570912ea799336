// One fuzz input through the analysis step, as a module with static
// analysis on takes it: parsed with its comments kept, then analysed with
// the bindings a script module compiles with, once as parsed and once after
// closure hoisting reshaped the tree. The require functions are stand-ins
// that hand out a value chosen by the module name's first letter, so the
// analyzer's require resolution meets every kind of module value without
// touching the file system. The name lists, empty unless a host fills them,
// hold a few common names meanwhile, so that the checks reading them run.
#pragma once

#include <test_host.h>
#include "compiler.h"
#include "naming.h"
#include "optimizations/closureHoisting.h"

#include <sqbaselib.h>
#include <velorn.h>

#include <string.h>

namespace SQCompilation
{

// Fills every name list and puts the host's own contents back at the end.
class FuzzNameLists
{
public:
  FuzzNameLists()
  {
    for (size_t i = 0; i < kCount; i++)
    {
      saved[i] = *kLists[i].list;
      *kLists[i].list = kLists[i].names;
    }
  }
  ~FuzzNameLists()
  {
    for (size_t i = 0; i < kCount; i++)
      *kLists[i].list = saved[i];
  }
  FuzzNameLists(const FuzzNameLists &) = delete;
  FuzzNameLists &operator=(const FuzzNameLists &) = delete;

private:
  struct Filling
  {
    NameList *list;
    NameList names;
  };
  inline static const Filling kLists[] = {
    {&stringResultFunctions, {"text", "subst", "tostring"}},
    {&boolResultPrefixes, {"is", "has", "can"}},
    {&resultPrefixes, {"get", "calc", "find"}},
    {&mustUseResultFunctions, {"len", "fn", "filter", "map"}},
    {&nullableResultFunctions, {"find", "fn", "require_optional", "indexof"}},
    {&boolLambdaFunctions, {"filter", "findindex", "findvalue"}},
    {&callbackMustReturnFunctions, {"map", "reduce", "sort", "filter"}},
    {&callbackMustNotReturnFunctions, {"each", "apply", "setTimeout"}},
    {&formatFunctions, {"format", "print", "log", "subst"}},
    {&forbiddenFunctions, {"dofile", "eval", "setroottable"}},
    {&parentDirForbiddenFunctions, {"require", "dofile", "require_optional"}},
    {&modifyingFunctions, {"push", "append", "extend", "remove", "clear", "insert"}},
    {&rootOnlyFunctions, {"persist", "keepref", "require"}},
  };
  static constexpr size_t kCount = sizeof(kLists) / sizeof(kLists[0]);
  NameList saved[kCount];
};

// Host options of the two analyses of an input.
class FuzzHost : public TestHost
{
public:
  explicit FuzzHost(uint64_t o) : options(o) {}
  uint64_t compilationOptions() override { return options; }
  uint64_t options;
};

class AnalysisFuzzVM
{
public:
  AnalysisFuzzVM()
  {
    vm = sq_open(1024);
    KVL_ASSERT(vm);
    sq_newtable(vm);
    sq_registerbaselib(vm);
    setNative("require", fakeRequire);
    setNative("require_optional", fakeRequire);
    setString("__name__", "fuzz");
    setString("__filename__", "fuzz.nut");
    sq_pushstring(vm, "__static_analysis__", -1);
    sq_pushbool(vm, SQTrue);
    sq_newslot(vm, -3, SQFalse);
    sq_getstackobj(vm, -1, &bindings);
    sq_addref(vm, &bindings);
    sq_pop(vm, 1);
  }
  ~AnalysisFuzzVM()
  {
    sq_release(vm, &bindings);
    sq_close(vm);
  }
  AnalysisFuzzVM(const AnalysisFuzzVM &) = delete;
  AnalysisFuzzVM &operator=(const AnalysisFuzzVM &) = delete;

  // False when the input does not parse (nothing to analyse).
  bool analyzeOne(const uint8_t *data, size_t size)
  {
    const char *code = reinterpret_cast<const char *>(data);
    for (uint64_t options : {uint64_t(0), CO_CLOSURE_HOISTING_OPT})
    {
      FuzzHost host(options);
      SqAstHolder *h = parseToAst(&host, code, size, "fuzz.nut", true, true);
      if (!h)
        return false;
      SQInteger top = sq_gettop(vm);
      SQObjectPtr b(bindings);
      analyzeAst(&host, vm, h, &b, code, size);
      KVL_ASSERTF(sq_gettop(vm) == top, "the analysis left %d values on the stack", int(sq_gettop(vm) - top));
      releaseAst(&host, h);
    }
    return true;
  }

private:
  void setNative(const char *name, SQFUNCTION f)
  {
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, f, 0);
    sq_setnativeclosurename(vm, -1, name);
    sq_newslot(vm, -3, SQFalse);
  }
  void setString(const char *name, const char *value)
  {
    sq_pushstring(vm, name, -1);
    sq_pushstring(vm, value, -1);
    sq_newslot(vm, -3, SQFalse);
  }

  static SQInteger returnsNull(HSQUIRRELVM) { return 0; }

  static void slot(HSQUIRRELVM v, const char *key, void (*push)(HSQUIRRELVM))
  {
    sq_pushstring(v, key, -1);
    push(v);
    sq_newslot(v, -3, SQFalse);
  }

  // n: null, i: integer, s: string, f: function, a: array, c: class,
  // o: instance; any other name a table of one field of each kind.
  static SQInteger fakeRequire(HSQUIRRELVM v)
  {
    const SQChar *name = nullptr;
    if (sq_getstring(v, 2, &name) < 0)
      return 0;
    switch (name[0])
    {
      case 0:
      case 'n': return 0;
      case 'i': sq_pushinteger(v, 7); break;
      case 's': sq_pushstring(v, name, -1); break;
      case 'f': sq_newclosure(v, returnsNull, 0); break;
      case 'a':
        sq_newarray(v, 0);
        sq_pushnull(v);
        sq_arrayappend(v, -2);
        break;
      case 'c':
      case 'o':
        sq_newclass(v, SQFalse);
        slot(v, "field", [](HSQUIRRELVM w) { sq_pushinteger(w, 1); });
        slot(v, "method", [](HSQUIRRELVM w) { sq_newclosure(w, returnsNull, 0); });
        if (name[0] == 'o')
        {
          sq_createinstance(v, -1);
          sq_remove(v, -2);
        }
        break;
      default:
        sq_newtable(v);
        slot(v, "value", [](HSQUIRRELVM w) { sq_pushinteger(w, 1); });
        slot(v, "text", [](HSQUIRRELVM w) { sq_pushstring(w, "text", -1); });
        slot(v, "nothing", [](HSQUIRRELVM w) { sq_pushnull(w); });
        slot(v, "fn", [](HSQUIRRELVM w) { sq_newclosure(w, returnsNull, 0); });
        slot(v, "nested", [](HSQUIRRELVM w) {
          sq_newtable(w);
          slot(w, "deep", [](HSQUIRRELVM x) { sq_pushfloat(x, 0.5); });
        });
        break;
    }
    return 1;
  }

  FuzzNameLists nameLists;
  HSQUIRRELVM vm = nullptr;
  HSQOBJECT bindings;
};

} // namespace SQCompilation
