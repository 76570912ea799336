// Loaded modules and the symbol search path used to describe them.
//
// Symbols themselves come from each module's dynamic symbol table through
// dladdr; the search path records the folders of the registered modules for
// reports. It is changed only during start-up.
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_callStack.h>

#include <link.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace
{
constexpr size_t SEARCH_PATH_SIZE = 4096;
char search_path[SEARCH_PATH_SIZE] = ".;";

struct ModuleQuery
{
  const char *path;
  const char *fileName;
  char programPath[KVL_MAX_PATH];
  uintptr_t base = 0;
  size_t size = 0;
};

int match_module(dl_phdr_info *info, size_t, void *data)
{
  ModuleQuery &q = *static_cast<ModuleQuery *>(data);
  // The program itself comes first with an empty name.
  const char *name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : q.programPath;
  if (!name[0] || (strcmp(name, q.path) != 0 && !paths_equal(get_file_name(name), q.fileName)))
    return 0;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; i++)
  {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD)
      continue;
    lo = ph.p_vaddr < lo ? ph.p_vaddr : lo;
    hi = ph.p_vaddr + ph.p_memsz > hi ? ph.p_vaddr + ph.p_memsz : hi;
  }
  if (lo > hi)
    return 0;
  q.base = info->dlpi_addr + lo;
  q.size = hi - lo;
  return 1;
}
} // namespace

bool find_loaded_module(const char *path, void **base, size_t *size)
{
  if (!path || !path[0])
    return false;
  ModuleQuery q;
  q.path = path;
  q.fileName = get_file_name(path);
  ssize_t n = readlink("/proc/self/exe", q.programPath, sizeof(q.programPath) - 1);
  q.programPath[n > 0 ? n : 0] = 0;
  if (!dl_iterate_phdr(match_module, &q))
    return false;
  if (base)
    *base = reinterpret_cast<void *>(q.base);
  if (size)
    *size = q.size;
  return true;
}

bool register_module_symbols(const char *path, void *base, size_t size)
{
  if (!base && !find_loaded_module(path, &base, &size))
    return false;
  char folder[KVL_MAX_PATH];
  get_file_location(folder, path);
  size_t len = strlen(folder);
  if (len && len + 1 < sizeof(folder))
  {
    folder[len] = ';', folder[len + 1] = 0;
    if (!strstr(search_path, folder) && strlen(search_path) + len + 1 < sizeof(search_path))
      strcat(search_path, folder);
  }
  return base != nullptr;
}

const char *get_symbol_search_path() { return search_path; }
