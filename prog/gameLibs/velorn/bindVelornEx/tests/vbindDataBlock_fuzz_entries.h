// Fuzz entry of the DataBlock script class's loadFromText, shared by the
// libFuzzer target (fuzz/) and the corpus replay test: any text is loaded or
// refused with a script error, and what loads is formatted and loaded again.
#pragma once

#include "vbindDataBlock.h"
#include "vbindKorvelMath.h"

#include <vbind/vbindTypes.h>

#include <sqmodules.h>
#include <sqmodulesfileaccess.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

struct BlkFuzzVm
{
  HSQUIRRELVM v = sq_open(1024);
  SqModules modules{v, &SqModulesKorvelFileAccess::defaultAccess};
  HSQOBJECT loader;
  BlkFuzzVm()
  {
    bindvelorn::vbind_bind_korvel_math(&modules);
    bindvelorn::vbind_bind_datablock(&modules, false);
    HSQOBJECT root;
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    modules.bindRequireApi(root);
    sq_poptop(v);
    // load(text): "ok" when the text and its formatted form load, else
    // "refused".
    const char *src = "let DataBlock = require(\"DataBlock\")\n"
                      "return function(text) {\n"
                      "  let b = DataBlock()\n"
                      "  try { b.loadFromText(text) } catch (e) { return \"refused\" }\n"
                      "  let again = DataBlock()\n"
                      "  again.loadFromText(b.formatAsString())\n"
                      "  return \"ok\"\n"
                      "}";
    sq_compilebuffer(v, src, SQInteger(strlen(src)), "fuzz", SQTrue, &root);
    sq_pushroottable(v);
    sq_call(v, 1, SQTrue, SQTrue);
    sq_getstackobj(v, -1, &loader);
    sq_addref(v, &loader);
    sq_pop(v, 2);
  }
  static BlkFuzzVm &get()
  {
    static BlkFuzzVm vm;
    return vm;
  }
};

inline void fuzz_blk_load_from_text(const uint8_t *data, size_t size)
{
  BlkFuzzVm &f = BlkFuzzVm::get();
  HSQUIRRELVM v = f.v;
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, f.loader);
  sq_pushroottable(v);
  sq_pushstring(v, reinterpret_cast<const char *>(data), SQInteger(size));
  const char *result = "";
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse)) || SQ_FAILED(sq_getstring(v, -1, &result)))
  {
    fprintf(stderr, "fuzz check failed: the loader call failed\n");
    abort();
  }
  sq_settop(v, top);
}
