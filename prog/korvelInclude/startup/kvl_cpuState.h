// The processor description and the floating-point state of engine threads.
//
// Every engine thread runs with all floating-point exceptions masked,
// round-to-nearest, flush-to-zero and denormals-are-zero; the main thread
// gets it from a static initialiser, KvThread bodies and job threads from
// mask_fpu_exceptions at their start.
#pragma once

#include <stdint.h>

// Clears the floating-point status, masks every x87 and SSE exception, then
// set_sse_flush_to_zero. Call at the start of every engine thread.
void mask_fpu_exceptions();
// Sets the calling thread's MXCSR to round-to-nearest with flush-to-zero and
// denormals-are-zero, its other bits unchanged.
void set_sse_flush_to_zero();

constexpr uint32_t MXCSR_EXCEPTION_MASKS = 0x1F80;
constexpr uint32_t MXCSR_ROUNDING = 0x6000;
constexpr uint32_t MXCSR_FLUSH_TO_ZERO = 0x8000;
constexpr uint32_t MXCSR_DENORMALS_ARE_ZERO = 0x0040;

// Fills the processor description "<brand> SSEx[ popcnt]" and returns its
// length; get_cpu_features_text returns it ("n/a" until filled).
int get_cpu_features_string();
const char *get_cpu_features_text();
// Builds the description from CPUID answers: the 48-byte brand string (null
// or empty when the processor has none) and the feature register ECX of
// leaf 1. Returns the length written into `buf` (128 bytes).
int format_cpu_features(char *buf, int size, const char *brand, uint32_t leaf1_ecx);
