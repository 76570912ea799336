// Where the compiler's memory comes from: the VM allocator of the compiling
// VM, which needs the size of a block again to free it.
#pragma once

#include <stddef.h>

class SQCompilerAllocator
{
public:
  // Never returns null (the VM allocator's own failure behaviour applies).
  virtual void *alloc(size_t size) = 0;
  virtual void free(void *p, size_t size) = 0;

protected:
  ~SQCompilerAllocator() = default;
};
