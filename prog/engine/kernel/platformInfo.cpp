// Platform answers for scripts, metrics and crash reports.
#include <startup/kvl_startup.h>
#include <util/kvl_log.h>

#include <mutex>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>

namespace
{
// The firmware names of known handhelds, compared by their beginning.
struct HandheldName
{
  const char *field, *prefix;
};
// A row matches when the field names are equal and the firmware value begins with the prefix,
// without regard to case: "rog ally x" matches the first row, while "My ROG Ally" matches none
// because the prefix has to stand at the start.
constexpr HandheldName HANDHELD_NAMES[] = {
  {"SystemProductName", "ROG Ally"},
  {"SystemProductName", "ROG Xbox Ally"},
  {"SystemFamily", "Legion Go"},
  {"SystemProductName", "Claw"},
  {"SystemProductName", "ZOTAC GAMING ZONE"},
  {"SystemManufacturer", "ONE-NETBOOK"},
};

// Where Linux shows each firmware field.
struct DmiFile
{
  const char *field, *path;
};
constexpr DmiFile DMI_FILES[] = {
  {"SystemProductName", "/sys/class/dmi/id/product_name"},
  {"SystemFamily", "/sys/class/dmi/id/product_family"},
  {"SystemManufacturer", "/sys/class/dmi/id/sys_vendor"},
};

// Reads one line of at most 127 bytes; false when the file is missing.
bool read_dmi_value(const char *path, char (&buf)[128])
{
  FILE *f = fopen(path, "r");
  if (!f)
    return false;
  bool ok = fgets(buf, sizeof(buf), f) != nullptr;
  fclose(f);
  buf[strcspn(buf, "\n")] = '\0';
  return ok;
}

bool detect_gaming_handheld()
{
  // The outer loop picks which field to read, and the value found is then tested against the whole
  // table. A field named in several rows is read again for each of them until a value matches.
  for (const HandheldName &h : HANDHELD_NAMES)
    for (const DmiFile &d : DMI_FILES)
    {
      char value[128];
      // The names are compared first, so a file is opened just for the field the row asks for. A
      // file that cannot be read is passed over and the search goes on.
      if (strcmp(d.field, h.field) != 0 || !read_dmi_value(d.path, value))
        continue;
      if (is_gaming_handheld_firmware_value(d.field, value))
      {
        logdbg("gaming handheld: SMBIOS %s %s", d.field, value);
        return true;
      }
    }
  return false;
}
} // namespace

const char *get_platform_string_id() { return "linux64"; }
const char *get_platform_family_name() { return "linux"; }

const char *get_platform_arch_name()
{
  // The lambda runs once, at the first call, and later calls return the same pointer. The results
  // are string literals, so callers have nothing to free.
  static const char *arch = [] {
    utsname u;
    if (uname(&u) != 0)
      return "?";
    if (!strcmp(u.machine, "x86_64"))
      return "x86_64";
    if (!strcmp(u.machine, "aarch64") || !strcmp(u.machine, "arm64"))
      return "arm64";
    // The second character is skipped, so i386 and i686 both give "x86".
    if (u.machine[0] == 'i' && !strcmp(u.machine + 2, "86"))
      return "x86";
    return "?";
  }();
  return arch;
}

int get_console_model() { return 0; }
// The revision names of the console models the engine's console builds
// share with scripts; no model of this platform has one.
const char *get_console_model_name(int model)
{
  switch (model)
  {
    case 2:
    case 9: return "PRO";
    case 4: return "S";
    case 5: return "X";
    case 6: return "LOCKHART";
    case 7: return "ANACONDA";
    default: return "";
  }
}

int get_local_time(KvlLocalTime *t)
{
  if (!t)
    return -1;
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  time_t secs = tv.tv_sec;
  // Fills the caller's own buffer, so threads do not share one. The year counts from 1900 and the
  // month from 0, hence the additions below, and microseconds are cut to whole milliseconds:
  // 123456 becomes 123000.
  localtime_r(&secs, &local);
  *t = KvlLocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
    int(tv.tv_usec / 1000) * 1000};
  return 0;
}

bool is_gaming_handheld_firmware_value(const char *field, const char *value)
{
  if (!field || !value)
    return false;
  for (const HandheldName &h : HANDHELD_NAMES)
    if (!strcmp(field, h.field) && !strncasecmp(value, h.prefix, strlen(h.prefix)))
      return true;
  return false;
}

bool is_gaming_handheld()
{
  static const bool handheld = detect_gaming_handheld();
  return handheld;
}
