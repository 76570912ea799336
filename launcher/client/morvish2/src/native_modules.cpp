/*
 * Pairs each module name with an adapter that gives the libraries one common bind signature;
 * callers walk the static table by pointer and count.
 */
#include "native_modules.h"

#include <sqEventBus.h>
#include <sqfrp.h>
#include <sqmodules.h>

namespace
{
void bindEventBus(SqModules *modules) { sqeventbus::bind(modules, "ui", false, false); }
void bindFrp(SqModules *modules) { sqfrp::bind_frp_classes(modules); }

const LauncherNativeModule MODULES[] = {
  {"eventbus", bindEventBus},
  {"frp", bindFrp},
};
} // namespace

const LauncherNativeModule *launcher_native_modules(int &count)
{
  count = int(sizeof(MODULES) / sizeof(MODULES[0]));
  return MODULES;
}
