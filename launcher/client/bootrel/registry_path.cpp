/*
 * Splits a textual registry path into hive and sub-key, then reads or writes one DWORD there. Both
 * accessors parse the text first and fail with a log line when no hive was recognised.
 */
#include "registry_path.h"

#include <registry.h>

#include <util/kvl_log.h>

namespace bootrel
{
namespace
{
struct HiveName
{
  const char *name;
  uint32_t hive;
};
const HiveName HIVES[] = {
  {"HKEY_CLASSES_ROOT", REGISTRY_CLASSES_ROOT},
  {"HKEY_CURRENT_CONFIG", REGISTRY_CURRENT_CONFIG},
  {"HKEY_CURRENT_USER", REGISTRY_CURRENT_USER},
  {"HKEY_LOCAL_MACHINE", REGISTRY_LOCAL_MACHINE},
  {"HKEY_USERS", REGISTRY_USERS},
};
} // namespace

RegistryPath parse_registry_path(const std::string &text)
{
  RegistryPath path;
  // Only the first backslash splits: "HKEY_CURRENT_USER\Software\App" gives the sub-key
  // "Software\App". Without one, substr takes the whole text as the hive name and the sub-key
  // stays empty.
  const size_t slash = text.find('\\');
  const std::string hive = text.substr(0, slash);
  for (const HiveName &h : HIVES)
    if (hive == h.name)
      path.hive = h.hive;
  if (slash != std::string::npos)
    path.subKey = text.substr(slash + 1);
  return path;
}

bool read_registry_value(const std::string &text, const char *name, uint32_t &value, uint32_t def)
{
  // Set before any check, so every failing exit leaves the default in `value`.
  value = def;
  const RegistryPath path = parse_registry_path(text);
  if (!path.hive || !registry_key_exists(path.hive, path.subKey.c_str()))
  {
    logdbg("Failed to open registry key %s (hive %d) for reading", path.subKey.c_str(), int(path.hive));
    return false;
  }
  // A key without the value is no error and is not logged.
  if (!registry_value_exists(path.hive, path.subKey.c_str(), name))
    return false;
  // Read into a local, so a failed read cannot disturb the default.
  uint32_t read = 0;
  const bool ok = registry_get_dword(path.hive, path.subKey.c_str(), name, read);
  if (ok)
    value = read;
  logdbg("%s reg key %s (hive %d) value %s=%d", ok ? "Got" : "Failed to read", path.subKey.c_str(), int(path.hive),
    name, int(value));
  return ok;
}

bool write_registry_value(const std::string &text, const char *name, uint32_t value)
{
  const RegistryPath path = parse_registry_path(text);
  if (!path.hive)
  {
    logdbg("Failed to create registry key %s (hive %d)", path.subKey.c_str(), int(path.hive));
    return false;
  }
  const bool ok = registry_set_dword(path.hive, path.subKey.c_str(), name, value);
  logdbg("%s set reg key %s (hive %d) value %s=%d", ok ? "Successfully" : "Failed to", path.subKey.c_str(),
    int(path.hive), name, int(value));
  return ok;
}
} // namespace bootrel
