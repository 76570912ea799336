// Memory functions for zstd contexts.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

// On the default allocator, or on the calling thread's frame allocator (fixed
// when the context is made, so it may be freed on another thread).
ZSTD_customMem zstd_default_mem();
ZSTD_customMem zstd_thread_mem();
