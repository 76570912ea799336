// Writing a whole buffer to an open file descriptor.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The shape of write(2), for callers that route their writes through a
// replaceable call (tests that make writes fail).
using FdWriteCall = ssize_t (*)(int fd, const void *data, size_t size);

// Writes all `size` bytes to `fd`: short writes continue where they stopped
// and a write interrupted by a signal is retried. False when a write fails or
// writes nothing (errno tells why); what was written before stays written.
// Async-signal-safe (only `write` and errno), so crash handlers use it too.
// Any thread.
bool write_all(int fd, const void *data, size_t size, FdWriteCall write_call = nullptr);
