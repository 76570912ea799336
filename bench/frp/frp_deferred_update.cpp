// frp_deferred_update: 10,000 Watched values, each feeding one Computed with
// a subscriber; every turn changes 1% of the Watched values and runs the
// deferred update. Prints the time per update against recomputing every
// Computed (the graph's full recalculation) and against the graph's
// slow-update threshold.
#include "../benchRow.h"
#include <velorn/sqfrp.h>
#include <sqmodules.h>
#include <util/kvl_timeBase.h>
#include <velorn.h>

#include <sqmodulesfileaccess.h>
#include <sqstdaux.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace
{

void printToStderr(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  vfprintf(stderr, fmt, a);
  va_end(a);
}

double median(std::vector<double> t)
{
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}
} // namespace

int main()
{
  init_time_base();
  HSQUIRRELVM v = sq_open(1024);
  int status = 1;
  {
    sq_setprintfunc(v, printToStderr, printToStderr);
    sqstd_seterrorhandlers(v);
    SqModulesKorvelFileAccess fileAccess;
    SqModules modules(v, &fileAccess);
    sqfrp::bind_frp_classes(&modules);
    sqfrp::ObservablesGraph graph(v, "bench");
    SQRetainedObject api;
    std::string error;
    if (!modules.requireModule(FRP_BENCH_SCRIPT, true, SqModules::__main__, api, error))
      fprintf(stderr, "frp_deferred_update: %s\n", error.c_str());
    if (sq_type(api.get()) == OT_TABLE)
    {
      sq_pushobject(v, api.get());
      sq_pushstring(v, "change", -1);
      sq_get(v, -2);
      HSQOBJECT change;
      sq_getstackobj(v, -1, &change);
      sq_addref(v, &change);
      sq_settop(v, 0);
      const int turns = 200;
      std::vector<double> update, recalc;
      graph.updateDeferred();
      for (int turn = 0; turn < turns; turn++)
      {
        sq_pushobject(v, change);
        sq_pushroottable(v);
        sq_pushinteger(v, turn);
        sq_call(v, 2, SQFalse, SQTrue);
        sq_pop(v, 1);
        int64_t t0 = ref_time_ticks();
        graph.updateDeferred();
        update.push_back(double(get_time_usec_since(t0)));
        if (turn % 4 == 0)
        {
          t0 = ref_time_ticks();
          graph.recalcAllComputedValues();
          recalc.push_back(double(get_time_usec_since(t0)));
        }
      }
      double u = median(update), r = median(recalc);
      printf("frp: 10000 Watched -> 10000 Computed, 100 changed per turn, %d turns (median)\n", turns);
      printf("  updateDeferred          %9.1f us\n", u);
      printf("  recompute every Computed %8.1f us\n", r);
      printf("  ratio recompute/update  %9.1f x (goal >= 20)\n", r / u);
      bench_row("frp updateDeferred, 100 of 10000 changed", u * 1e-6, "recompute every Computed", r * 1e-6, 1.0 / 20);
      printf("  slow-update threshold   %9d us (%s)\n", graph.slowUpdateThresholdUsec,
        u < graph.slowUpdateThresholdUsec ? "below" : "above");
      sq_release(v, &change);
      status = 0;
    }
    api.reset();
    graph.shutdown(true);
  }
  sq_close(v);
  return status;
}
