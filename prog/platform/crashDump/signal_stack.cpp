#include "signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

ThreadSignalStack::ThreadSignalStack()
{
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t size = page + STACK_SIZE;
  void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (m == MAP_FAILED)
    return;
  // An overflow of the handler itself stops at the guard page instead of
  // running into whatever is mapped below.
  mprotect(m, page, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char *>(m) + page;
  ss.ss_size = STACK_SIZE;
  if (sigaltstack(&ss, &previous) != 0)
  {
    munmap(m, size);
    return;
  }
  mapping = m;
  mappingSize = size;
}

ThreadSignalStack::~ThreadSignalStack()
{
  if (!mapping)
    return;
  sigaltstack(&previous, nullptr); // "none" (SS_DISABLE) is put back as well
  munmap(mapping, mappingSize);
}
