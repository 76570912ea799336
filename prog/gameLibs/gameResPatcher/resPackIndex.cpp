// Finding entries of an old pack by name (see resPackIndex.h).
#include "resPackIndex.h"

#include <algorithm>
#include <string.h>

static void build_name_index(LoadedResPack &pack)
{
  if (!pack.nameIndex.empty())
    return;
  for (size_t i = 0; i < pack.entries.size(); i++)
    if (pack.entries[i].name)
      pack.nameIndex.push_back(int(i));
  std::sort(pack.nameIndex.begin(), pack.nameIndex.end(),
    [&](int a, int b) { return strcmp(pack.entries[a].name, pack.entries[b].name) < 0; });
}

int find_res_pack_entry(LoadedResPack &pack, const char *name)
{
  build_name_index(pack);
  auto it = std::lower_bound(pack.nameIndex.begin(), pack.nameIndex.end(), name,
    [&](int idx, const char *key) { return strcmp(pack.entries[idx].name, key) < 0; });
  return it != pack.nameIndex.end() && strcmp(pack.entries[*it].name, name) == 0 ? *it : -1;
}

int find_res_pack_texture(LoadedResPack &pack, const char *base, size_t len)
{
  build_name_index(pack);
  // Names that start with the base form one run of the index; within it a
  // longer base ("base2") is another texture, not this one with options.
  auto it = std::lower_bound(pack.nameIndex.begin(), pack.nameIndex.end(), base,
    [&](int idx, const char *key) { return strncmp(pack.entries[idx].name, key, len) < 0; });
  for (; it != pack.nameIndex.end() && strncmp(pack.entries[*it].name, base, len) == 0; ++it)
  {
    const char next = pack.entries[*it].name[len];
    if (next == '\0' || next == '?')
      return *it;
  }
  return -1;
}
