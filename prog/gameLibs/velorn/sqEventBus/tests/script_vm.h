// A bound VM for the bus tests: its root table holds `eb` (the module),
// `log` (an array handlers append to), `native_send(event, [source])` and
// `dump(value)`, a text of a payload with table keys in order.
#pragma once

#include <velorn/sqEventBus.h>
#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <velornTestVm.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class ScriptVm : public VelornTestVm
{
public:
  explicit ScriptVm(const char *id, bool freeze_delivered = false)
  {
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    bound = sqeventbus::bind(modules.get(), id, false, freeze_delivered);
    if (!bound)
      return;
    modules->bindRequireApi(makeBindings());
    EXPECT_EQ(run(PRELUDE), "");
  }
  ~ScriptVm()
  {
    sqeventbus::unbind(v);
    modules.reset();
  }

  // The log's entries joined by spaces, emptied.
  std::string takeLog() { return eval("let s = \" \".join(::log); ::log.clear(); return s"); }
  void process() { sqeventbus::process_events(v); }

  std::unique_ptr<SqModules> modules;
  bool bound = false;

private:
  static constexpr const char *PRELUDE = R"(
    ::eb <- require("eventbus")
    ::log <- []
    ::dump <- function(x) {
      if (typeof x == "table") {
        let keys = x.keys()
        keys.sort()
        return "{" + ",".join(keys.map(@(k) $"{k}={::dump(x[k])}")) + "}"
      }
      if (typeof x == "array")
        return "[" + ",".join(x.map(@(e) ::dump(e))) + "]"
      return typeof x == "string" ? $"'{x}'" : $"{x}"
    }
  )";
};
