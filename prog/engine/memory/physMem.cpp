// Page-granular blocks for data that is made read-only after it is written.
//
// A heap block shares its pages with its neighbours, so protecting it would
// also protect them. Each block here is one private mapping whose first 64
// bytes hold the mapping's length; the caller's bytes follow.
#include <memory/kvl_physMem.h>
#include <util/kvl_fatal.h>

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvel_phys_memory
{
namespace
{
constexpr size_t HEADER = 64;

size_t page_size()
{
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}
} // namespace

void *alloc_phys_mem(size_t size)
{
  KVL_ASSERT(size != 0);
  size_t page = page_size();
  if (size > SIZE_MAX - HEADER - page)
    return nullptr;
  size_t length = (size + HEADER + page - 1) / page * page;
  void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED)
    return nullptr;
  *static_cast<size_t *>(base) = length;
  return static_cast<char *>(base) + HEADER;
}

bool free_phys_mem(void *p)
{
  if (!p)
    return true;
  char *base = static_cast<char *>(p) - HEADER;
  munmap(base, *reinterpret_cast<size_t *>(base)); // the header stays readable under read-only protection
  return true;
}

bool set_read_only(void *addr, size_t size, bool read_only)
{
  if (!addr || !size)
    return false;
  uintptr_t page = page_size();
  uintptr_t from = uintptr_t(addr) & ~(page - 1);
  uintptr_t to = (uintptr_t(addr) + size + page - 1) & ~(page - 1);
  return mprotect(reinterpret_cast<void *>(from), to - from, read_only ? PROT_READ : PROT_READ | PROT_WRITE) == 0;
}
} // namespace korvel_phys_memory
