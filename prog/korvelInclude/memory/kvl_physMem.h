// Memory that can be made read-only. Every block is its own page-aligned
// mapping, so protecting one never touches another block's pages.
#pragma once

#include <stddef.h>

namespace korvel_phys_memory
{
// A block of at least `size` bytes, 64-aligned; null when the system refuses.
// A size of 0 is reported through the assertion path.
void *alloc_phys_mem(size_t size);
// Frees a block from alloc_phys_mem; null is ignored. Always true.
bool free_phys_mem(void *p);
// Protects the pages that hold [addr, addr + size) read-only or read-write.
// The range should lie inside one block from alloc_phys_mem.
bool set_read_only(void *addr, size_t size, bool read_only);
} // namespace korvel_phys_memory
