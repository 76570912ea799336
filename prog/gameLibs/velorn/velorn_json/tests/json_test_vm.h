// A VM with the json and iostream modules as the globals `json` and `blob`.
#pragma once

#include <velornTestVm.h>

#include "direct_json/direct_json_parse.h"
#include "direct_json/direct_json_write.h"
#include "velorn_json.h"

#include <vbind/vbindObject.h>

#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <sqstdio.h>

#include <gtest/gtest.h>

#include <memory>

// The order of the setup matters: require has to be bound into the root table before the setup
// script runs, because that script fetches both modules through it. parse and parseZstd fold
// result and failure into one string, so that a test compares a single text, and they put the VM
// stack back to the height they found.
class JsonVm : public VelornTestVm
{
public:
  JsonVm()
  {
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    modules->registerIoStreamLib();
    bindvelorn::bind_json(modules.get());
    HSQOBJECT root;
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    modules->bindRequireApi(root);
    sq_poptop(v);
    EXPECT_EQ(eval("::json <- require(\"json\"); ::blob <- require(\"iostream\").blob"), "null");
  }
  // The module manager was built on v, so it is released before the VelornTestVm part is
  // destroyed.
  ~JsonVm() { modules.reset(); }

  // The compact text of the parsed value, or "error: " and the message.
  std::string parse(const std::string &text)
  {
    String err;
    SQInteger top = sq_gettop(v);
    bool ok = velorn_json::parse_json_direct(v, text.data(), text.data() + text.size(), err);
    std::string r = ok ? write(-1) : std::string("error: ") + err.c_str();
    // One value is expected above the old top after a failure too, so the height is checked before
    // sq_settop drops it.
    EXPECT_EQ(sq_gettop(v), top + 1) << text;
    sq_settop(v, top);
    return r;
  }
  std::string parseZstd(const std::string &bytes, size_t limit = 0)
  {
    String err;
    SQInteger top = sq_gettop(v);
    bool ok = velorn_json::parse_json_zstd_direct(v, bytes.data(), bytes.size(), err, limit);
    std::string r = ok ? write(-1) : std::string("error: ") + err.c_str();
    sq_settop(v, top);
    return r;
  }
  std::string write(SQInteger idx, bool pretty = false)
  {
    String text, err;
    if (!velorn_json::stack_value_to_json_string(v, idx, pretty, text, &err))
      return std::string("error: ") + err.c_str();
    return std::string(text.c_str(), text.length());
  }

  // Pushes the root table's value under name.
  void pushGlobal(const char *name)
  {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    // sq_get replaces the name with its value, and sq_remove then takes out the root table beneath
    // it.
    sq_get(v, -2);
    sq_remove(v, -2);
  }

  std::unique_ptr<SqModules> modules;

};
