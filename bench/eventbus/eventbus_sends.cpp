// eventbus_sends: events into one VM with one script handler, sent from
// script and from native code and delivered by process_events, against
// calling the same handler directly. Prints the time per event of each and
// the bus's overhead over the bare call.
#include "../benchRow.h"
#include <velorn/sqEventBus.h>
#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <sqstdaux.h>
#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

namespace
{
constexpr int EVENTS = 200000;
constexpr int BATCH = 100; // events per processing pass

void printToStderr(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  vfprintf(stderr, fmt, a);
  va_end(a);
}

template <class F>
double ns_per_event(F &&f)
{
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / EVENTS;
}

bool run(HSQUIRRELVM v, const HSQOBJECT &bindings, const char *text, bool retval = false)
{
  if (sq_compilebuffer(v, text, SQInteger(strlen(text)), "bench", SQTrue, &bindings) < 0)
    return false;
  sq_pushroottable(v);
  bool ok = sq_call(v, 1, retval, SQTrue) >= 0;
  if (ok && retval)
    sq_remove(v, -2);
  else
    sq_poptop(v);
  return ok;
}
} // namespace

int main()
{
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, printToStderr, printToStderr);
  sqstd_seterrorhandlers(v);
  int status = 1;
  {
    SqModules modules(v, &SqModulesKorvelFileAccess::defaultAccess);
    sqeventbus::bind(&modules, "bench", false, false);
    sq_newtable(v);
    HSQOBJECT bindings;
    sq_getstackobj(v, -1, &bindings);
    modules.bindRequireApi(bindings);
    char sendLoop[160];
    snprintf(sendLoop, sizeof(sendLoop), "for (local i = 0; i < %d; i++) ::eb.send(\"tick\", i)", BATCH);
    if (run(v, bindings, R"(
          ::eb <- require("eventbus")
          ::count <- 0
          ::handler <- function(p) { ::count++ }
          ::eb.subscribe("tick", ::handler)
        )") &&
        run(v, bindings, "return ::handler", true))
    {
      HSQOBJECT handler;
      sq_getstackobj(v, -1, &handler);
      double bare = ns_per_event([&] {
        for (int i = 0; i < EVENTS; i++)
        {
          sq_pushobject(v, handler);
          sq_pushnull(v);
          sq_pushinteger(v, i);
          sq_call(v, 2, SQFalse, SQTrue);
          sq_poptop(v);
        }
      });
      double native = ns_per_event([&] {
        Json::Value payload;
        for (int i = 0; i < EVENTS; i += BATCH)
        {
          for (int j = 0; j < BATCH; j++)
          {
            payload = i + j;
            sqeventbus::send_event("tick", payload);
          }
          sqeventbus::process_events(v);
        }
      });
      double script = ns_per_event([&] {
        for (int i = 0; i < EVENTS; i += BATCH)
        {
          run(v, bindings, sendLoop);
          sqeventbus::process_events(v);
        }
      });
      sq_poptop(v);
      printf("bare handler call        %8.1f ns/event %10.0f events/s\n", bare, 1e9 / bare);
      printf("native send + delivery   %8.1f ns/event %10.0f events/s  %.1fx the bare call\n", native, 1e9 / native,
        native / bare);
      printf("script send + delivery   %8.1f ns/event %10.0f events/s  %.1fx the bare call\n", script, 1e9 / script,
        script / bare);
      bench_row("eventbus native send + delivery, per event", native * 1e-9, "bare handler call", bare * 1e-9);
      bench_row("eventbus script send + delivery, per event", script * 1e-9, "bare handler call", bare * 1e-9);
      status = 0;
    }
    sq_poptop(v);
    sqeventbus::unbind(v);
  }
  sq_close(v);
  return status;
}
