// The script functions of the module manager: require and
// require_optional, the per-module persist and keepref, and the "modules"
// native module. Each native finds its manager, state table or ref array in
// its one free variable.
#pragma once

#include "sqmodules.h"

struct SqModulesNatives
{
  // Fills the table on top of the stack with get_native_module_names and
  // on_module_unload, bound to the manager.
  static void bindModulesModule(SqModules *manager);

  static SQInteger sqRequire(HSQUIRRELVM v, bool must_exist);
  static SQInteger require(HSQUIRRELVM v) { return sqRequire(v, true); }
  static SQInteger requireOptional(HSQUIRRELVM v) { return sqRequire(v, false); }
  static SQInteger getNativeModuleNames(HSQUIRRELVM v);
  static SQInteger registerOnModuleUnload(HSQUIRRELVM v);
};
