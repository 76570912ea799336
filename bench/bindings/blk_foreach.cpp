// blk_foreach: foreach over a DataBlock of 65,535 params and over one of
// 6,553, in script. The time per step must not grow with the size (each step
// resumes where the last one stopped); prints both and their ratio.
#include "../benchRow.h"
#include "vbindDataBlock.h"
#include "vbindKorvelMath.h"

#include <sqmodules.h>
#include <sqmodulesfileaccess.h>

#include <stdio.h>
#include <string.h>

#include <chrono>

namespace
{
double nsPerStep(HSQUIRRELVM v, const HSQOBJECT &root, int params)
{
  char text[512];
  snprintf(text, sizeof(text),
    "let b = require(\"DataBlock\")(); for (local i = 0; i < %d; i++) b.addInt($\"p{i}\", i);"
    "return function() { local s = 0; foreach (k, x in b) s += x; return s }",
    params);
  sq_compilebuffer(v, text, SQInteger(strlen(text)), "bench", SQTrue, &root);
  sq_pushroottable(v);
  sq_call(v, 1, SQTrue, SQTrue);
  sq_pushroottable(v);
  auto start = std::chrono::steady_clock::now();
  sq_call(v, 1, SQTrue, SQTrue);
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / params;
  sq_pop(v, 3);
  return ns;
}
} // namespace

int main()
{
  HSQUIRRELVM v = sq_open(1024);
  double small, large;
  {
    SqModules modules(v, &SqModulesKorvelFileAccess::defaultAccess);
    bindvelorn::vbind_bind_korvel_math(&modules);
    bindvelorn::vbind_bind_datablock(&modules, false);
    HSQOBJECT root;
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    modules.bindRequireApi(root);
    sq_poptop(v);
    small = nsPerStep(v, root, 6553);
    large = nsPerStep(v, root, 65535);
  }
  sq_close(v);
  printf("   foreach step: %.0f ns at 6,553 params, %.0f ns at 65,535 params (x%.2f)\n", small, large, large / small);
  bench_row("DataBlock foreach step at 65,535 params", large * 1e-9, "the same at 6,553 params", small * 1e-9);
  return 0;
}
