// The processor the machine has, as the readers of package descriptions need
// it to pick a platform's file lists. Taken from uname; a test or a developer
// setting may put another in its place.
#pragma once

namespace plat
{
enum class Arch
{
  Other,
  X64,
  Arm64,
};

// The override when one is set, else the machine's. Any thread.
Arch native_arch();
// Both any thread; the override lasts until cleared.
void set_native_arch_override(Arch arch);
void clear_native_arch_override();
} // namespace plat
