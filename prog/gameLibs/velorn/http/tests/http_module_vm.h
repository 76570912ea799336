// A VM for the module's tests: the blob streams, the event bus (bound as
// "test"), the async runtime and "korvel.http", whose exports are in the
// root table as `http`; `eb` is the event bus module and `log` an array.
#pragma once

#include <testServices.h>

#include <asyncHTTPClient.h>
#include <velorn/korvelHttp.h>
#include <velorn/sqEventBus.h>
#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <util/kvl_delayedAction.h>
#include <velorn.h>

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>

class HttpModuleVm
{
public:
  HttpModuleVm()
  {
    v = sq_open(1024);
    sq_setforeignptr(v, this);
    sq_setprintfunc(v, print, print);
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    modules->registerIoStreamLib();
    bound = sqeventbus::bind(modules.get(), "test", false, false);
    bindvelorn::bind_korvel_http(modules.get());
    sq_async_open(v);
    sq_newtable(v);
    sq_getstackobj(v, -1, &bindings);
    sq_addref(v, &bindings);
    sq_poptop(v);
    modules->bindRequireApi(bindings);
    EXPECT_EQ(run("::http <- require(\"korvel.http\"); ::eb <- require(\"eventbus\"); ::log <- []"), "");
  }
  ~HttpModuleVm() { close(); }

  void close()
  {
    if (!v)
      return;
    sq_release(v, &bindings);
    sqeventbus::unbind(v);
    bindvelorn::http_vm_shutdown(v);
    sq_async_close(v);
    modules.reset();
    sq_close(v);
    v = nullptr;
  }

  // Runs the text with the root table as `this`; the error, if any, is the result.
  std::string run(const std::string &text)
  {
    SQInteger top = sq_gettop(v);
    std::string err;
    if (sq_compilebuffer(v, text.c_str(), SQInteger(text.size()), "test", SQTrue, &bindings) < 0)
      err = "compile error";
    else
    {
      sq_pushroottable(v);
      if (sq_call(v, 1, SQFalse, SQFalse) < 0)
      {
        sq_getlasterror(v);
        const SQChar *s = nullptr;
        err = sq_tostring(v, -1) >= 0 && sq_getstring(v, -1, &s) >= 0 ? s : "<error>";
      }
    }
    sq_settop(v, top);
    return err;
  }
  std::string eval(const std::string &expr)
  {
    std::string text = "::__r <- (" + expr + ").tostring()";
    std::string err = run(text);
    if (!err.empty())
      return "<error: " + err + ">";
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, "__r", -1);
    sq_get(v, -2);
    const SQChar *s = "";
    sq_getstring(v, -1, &s);
    std::string r = s;
    sq_settop(v, top);
    return r;
  }
  // Turns of the client, delayed actions, settlements and events until the
  // script expression is true or the time-out.
  bool pumpUntil(const std::string &expr, int timeout_ms = 15000)
  {
    return pumpUntilTrue([&] { return eval(expr) == "true"; }, timeout_ms);
  }
  // Requests without a callback finish unseen by the script: wait for the
  // client itself.
  bool pumpUntilNoRequests(int timeout_ms = 15000)
  {
    return pumpUntilTrue([] { return httprequests::requests_in_flight() == 0; }, timeout_ms);
  }
  template <typename Done>
  bool pumpUntilTrue(Done done, int timeout_ms)
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done())
    {
      if (std::chrono::steady_clock::now() > end)
        return false;
      httprequests::poll();
      perform_delayed_actions();
      sq_async_processpending(v, 1024);
      sqeventbus::process_events(v);
      httprequests::wait_for_activity(2);
    }
    return true;
  }

  HSQUIRRELVM v = nullptr;
  std::unique_ptr<SqModules> modules;
  bool bound = false;
  HSQOBJECT bindings;
  std::string printed;

private:
  static void print(HSQUIRRELVM vm, const SQChar *fmt, ...)
  {
    char buf[1024];
    va_list a;
    va_start(a, fmt);
    vsnprintf(buf, sizeof(buf), fmt, a);
    va_end(a);
    static_cast<HttpModuleVm *>(sq_getforeignptr(vm))->printed += buf;
  }
};
