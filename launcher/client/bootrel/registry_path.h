// The run-once markers of post-install tasks: a DWORD value under a key
// named by its full registry path, the hive name first and then the
// sub-key, parts separated by backslashes, kept in the registry stand-in
// (prog/platform/registry).
// Hive names compare exactly; an unknown one selects no hive, so every
// access fails.
#pragma once

#include <stdint.h>
#include <string>

namespace bootrel
{
struct RegistryPath
{
  uint32_t hive = 0; // 0: none
  std::string subKey;
};
RegistryPath parse_registry_path(const std::string &text);

// True when a DWORD value was read; `value` is it, or `def` otherwise.
bool read_registry_value(const std::string &path, const char *name, uint32_t &value, uint32_t def);
bool write_registry_value(const std::string &path, const char *name, uint32_t value);
} // namespace bootrel
