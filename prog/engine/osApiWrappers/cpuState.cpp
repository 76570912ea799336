// CPUID description and the MXCSR / x87 control state of engine threads.
#include <startup/kvl_cpuState.h>
#include <util/kvl_safeArg.h>

#include <cpuid.h>
#include <fenv.h>
#include <string.h>
#include <xmmintrin.h>

namespace
{
// Room for the formatted text: at most 64 bytes of brand name, the SSE level and the popcnt mark,
// cut to the buffer size.
constexpr int CPU_TEXT_SIZE = 128;
char cpu_features_text[CPU_TEXT_SIZE] = "n/a";

// The main thread runs with the engine's floating-point state from before
// the program's entry on.
struct MainThreadFpuState
{
  MainThreadFpuState() { set_sse_flush_to_zero(); }
} main_thread_fpu_state;
} // namespace

void set_sse_flush_to_zero()
{
  uint32_t csr = _mm_getcsr();
  // Clearing the rounding bits selects round to nearest; denormal results and inputs count as
  // zero. MXCSR belongs to one thread, so another thread needs its own call.
  csr = (csr & ~MXCSR_ROUNDING) | MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO;
  _mm_setcsr(csr);
}

void mask_fpu_exceptions()
{
  feclearexcept(FE_ALL_EXCEPT);
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  cw |= 0x3F;
  __asm__ volatile("fldcw %0" : : "m"(cw));
  // The low six bits are sticky exception flags, cleared here while the mask bits are set.
  _mm_setcsr((_mm_getcsr() & ~0x3Fu) | MXCSR_EXCEPTION_MASKS);
  set_sse_flush_to_zero();
}

int format_cpu_features(char *buf, int size, const char *brand, uint32_t ecx)
{
  const char *sse = (ecx & (1u << 20)) ? "SSE42" : (ecx & (1u << 19)) ? "SSE41" : (ecx & (1u << 9)) ? "SSE3" : "SSE2";
  return kvl_snprintf(buf, size, "<%.64s> %s%s", brand ? brand : "", sse, (ecx & (1u << 23)) ? " popcnt" : "");
}

int get_cpu_features_string()
{
  char brand[49] = "";
  unsigned a, b, c, d;
  // The first query yields the highest extended leaf. The brand takes three leaves of 16 bytes, 48
  // in all, and stays empty when they are absent.
  if (__get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000004)
  {
    uint32_t regs[12];
    for (unsigned leaf = 0; leaf < 3; leaf++)
      __get_cpuid(0x80000002 + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
    memcpy(brand, regs, 48);
    brand[48] = '\0';
  }
  uint32_t ecx = 0;
  if (__get_cpuid(1, &a, &b, &c, &d))
    ecx = c;
  return format_cpu_features(cpu_features_text, CPU_TEXT_SIZE, brand, ecx);
}

const char *get_cpu_features_text() { return cpu_features_text; }
