// The test process's resident memory and its peak, read from the kernel, for
// the tests that hold work within a memory limit: reset the peak, note what
// is resident, do the work, and compare the new peak with the note.
//
// The programs' heap keeps freed blocks for later (lowFragmentationHeap.cpp),
// so a peak measured with it counts blocks the code gave back. A test that
// measures what the code holds runs in a process of its own and first tells
// the heap to give every freed block back at once (heap_returns_freed_blocks).
#pragma once

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// A "Vm...:" line of /proc/self/status in bytes; 0 when absent.
inline uint64_t proc_status_bytes(const char *field)
{
  uint64_t kb = 0;
  if (FILE *f = fopen("/proc/self/status", "r"))
  {
    char line[256];
    const size_t n = strlen(field);
    while (fgets(line, sizeof(line), f))
      if (strncmp(line, field, n) == 0 && line[n] == ':')
        kb = strtoull(line + n + 1, nullptr, 10);
    fclose(f);
  }
  return kb * 1024;
}

inline uint64_t resident_bytes() { return proc_status_bytes("VmRSS"); }
inline uint64_t peak_resident_bytes() { return proc_status_bytes("VmHWM"); }

// The kernel's high-water mark of resident memory falls to what is resident
// now. False where the kernel does not allow it.
inline bool reset_memory_peak()
{
  FILE *f = fopen("/proc/self/clear_refs", "w");
  if (!f)
    return false;
  const bool written = fputs("5", f) >= 0;
  return fclose(f) == 0 && written;
}

// What a sanitizer adds to `held` bytes that the code holds. The address
// sanitizer: its shadow (an eighth) and about as much again for its
// allocator's redzones and books. The thread sanitizer: its shadow and meta
// shadow of every byte the code touched, twice and a half as much, for the
// bytes held and for the smaller buffers a growing one left behind, which its
// allocator keeps resident.
constexpr uint64_t sanitizer_overhead([[maybe_unused]] uint64_t held)
{
#if defined(KV_TSAN)
  return held * 5;
#elif defined(KV_SANITIZED)
  return held / 4;
#else
  return 0;
#endif
}

// For this process from now on: blocks of 128 KiB and more are mapped for
// themselves and unmapped when freed, and the heap keeps no free top. The
// sanitizers' own allocator ignores this; their quarantine is switched off
// for the measuring process instead (MeasuringChildren).
inline void heap_returns_freed_blocks()
{
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TOP_PAD, 0);
  mallopt(M_TRIM_THRESHOLD, 0);
}

// While in scope, the processes the test starts (a death test's child, which
// measures and exits mid-test) run a sanitizer without its quarantine, which
// keeps freed blocks the code no longer holds, and without the leak check at
// their exit, which they reach from inside a test.
class MeasuringChildren
{
public:
  MeasuringChildren() : had(getenv("ASAN_OPTIONS") != nullptr), kept(had ? getenv("ASAN_OPTIONS") : "")
  {
    setenv("ASAN_OPTIONS", (kept + ":quarantine_size_mb=0:detect_leaks=0").c_str(), 1);
  }
  ~MeasuringChildren()
  {
    if (had)
      setenv("ASAN_OPTIONS", kept.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }
  MeasuringChildren(const MeasuringChildren &) = delete;
  MeasuringChildren &operator=(const MeasuringChildren &) = delete;

private:
  bool had;
  std::string kept;
};
