/*
 * Answers which processor to assume: a forced value if one is set, else what uname reports, asked
 * once and kept.
 */
#include "native_arch.h"

#include <atomic>
#include <string.h>
#include <sys/utsname.h>

namespace plat
{
namespace
{
// -1: no override; else the value of an Arch.
std::atomic<int> override_arch{-1};

Arch machine_arch()
{
  utsname name;
  if (uname(&name) != 0)
    return Arch::Other;
  if (strcmp(name.machine, "x86_64") == 0)
    return Arch::X64;
  if (strcmp(name.machine, "aarch64") == 0 || strcmp(name.machine, "arm64") == 0)
    return Arch::Arm64;
  return Arch::Other;
}
} // namespace

Arch native_arch()
{
  // Read on every call, so setting or clearing the override takes effect even after the machine's
  // value was kept. Relaxed order is enough, as no other data depends on it.
  const int forced = override_arch.load(std::memory_order_relaxed);
  if (forced >= 0)
    return Arch(forced);
  static const Arch machine = machine_arch();
  return machine;
}

void set_native_arch_override(Arch arch) { override_arch.store(int(arch), std::memory_order_relaxed); }
void clear_native_arch_override() { override_arch.store(-1, std::memory_order_relaxed); }
} // namespace plat
