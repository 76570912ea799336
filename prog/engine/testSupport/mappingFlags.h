// The kernel's flags of the mapping that holds an address ("VmFlags:" of
// /proc/self/smaps): " hg" among them means advised for huge pages.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>

// The flags' line after "VmFlags:", or "" when no mapping holds addr.
inline std::string mapping_flags(const void *addr)
{
  FILE *f = fopen("/proc/self/smaps", "r");
  if (!f)
    return "";
  char line[512];
  bool inside = false;
  std::string flags;
  while (fgets(line, sizeof(line), f))
  {
    unsigned long begin, end;
    if (sscanf(line, "%lx-%lx ", &begin, &end) == 2) // a mapping's first line; its fields follow
      inside = uintptr_t(addr) >= begin && uintptr_t(addr) < end;
    else if (inside && strncmp(line, "VmFlags:", 8) == 0)
    {
      flags = line + 8;
      break;
    }
  }
  fclose(f);
  return flags;
}
