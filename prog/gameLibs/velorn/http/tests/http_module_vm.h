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
#include <velornTestVm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

class HttpModuleVm : public VelornTestVm
{
public:
  HttpModuleVm()
  {
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    modules->registerIoStreamLib();
    bound = sqeventbus::bind(modules.get(), "test", false, false);
    bindvelorn::bind_korvel_http(modules.get());
    sq_async_open(v);
    modules->bindRequireApi(makeBindings());
    EXPECT_EQ(run("::http <- require(\"korvel.http\"); ::eb <- require(\"eventbus\"); ::log <- []"), "");
  }
  ~HttpModuleVm() { close(); }

  void close()
  {
    if (!v)
      return;
    sqeventbus::unbind(v);
    bindvelorn::http_vm_shutdown(v);
    sq_async_close(v);
    modules.reset();
    VelornTestVm::close();
  }

  // The expression's value as text, or "<error: MESSAGE>".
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

  std::unique_ptr<SqModules> modules;
  bool bound = false;
};
