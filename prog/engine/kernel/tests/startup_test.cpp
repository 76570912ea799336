/*
 * Checks the start-up helpers against fixed inputs where the answer is known in advance, and
 * against the running machine elsewhere. Feature text and firmware names go through tables of
 * cases, while the floating-point control register is set by hand on a separate thread. The other
 * tests depend on the process itself: they expect an x86_64 Linux host and a main thread whose
 * floating-point state was set before the test bodies run.
 */
#include <startup/kvl_cpuState.h>
#include <startup/kvl_startup.h>

#include <gtest/gtest.h>

#include <string.h>
#include <thread>
#include <xmmintrin.h>

TEST(CpuFeatures, DescriptionNamesTheHighestSseLevelAndPopcnt)
{
  struct Case
  {
    const char *brand;
    uint32_t ecx;
    const char *expected;
  } cases[] = {
    {"Test CPU", 0, "<Test CPU> SSE2"},
    {"Test CPU", 1u << 9, "<Test CPU> SSE3"},
    {"", (1u << 9) | (1u << 19), "<> SSE41"},
    {nullptr, (1u << 19) | (1u << 20) | (1u << 23), "<> SSE42 popcnt"},
  };
  for (const Case &c : cases)
  {
    char buf[128];
    int len = format_cpu_features(buf, sizeof(buf), c.brand, c.ecx);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(len, int(strlen(c.expected)));
  }
  char longBrand[100];
  // All 99 characters would fit the 128-byte buffer, so the cut comes from the formatter's own
  // limit: 64 characters, two brackets and the five of " SSE2" make 71.
  memset(longBrand, 'b', 99);
  longBrand[99] = 0;
  char buf[128];
  format_cpu_features(buf, sizeof(buf), longBrand, 0);
  EXPECT_EQ(strlen(buf), 64u + 2 + 5) << "the brand is cut to 64 characters";
}

TEST(CpuFeatures, TheDescriptionOfThisMachineIsFilled)
{
  EXPECT_GT(get_cpu_features_string(), 0);
  EXPECT_EQ(get_cpu_features_text()[0], '<');
  EXPECT_NE(strstr(get_cpu_features_text(), "> SSE"), nullptr);
}

TEST(FpuState, MaskingKeepsTheOtherControlBitsAndFlushesDenormals)
{
  // MXCSR belongs to one thread, so the rounding mode set here ends with it and cannot reach the
  // tests on the main thread.
  std::thread([] {
    _mm_setcsr(0x1F80 | 0x6000); // round toward zero, no flushing
    mask_fpu_exceptions();
    uint32_t csr = _mm_getcsr();
    EXPECT_EQ(csr & MXCSR_ROUNDING, 0u);
    EXPECT_EQ(csr & (MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO), MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO);
    EXPECT_EQ(csr & MXCSR_EXCEPTION_MASKS, MXCSR_EXCEPTION_MASKS);
    // The value lies below the smallest normal float, about 1.18e-38, and so does its double;
    // volatile keeps the multiplication at run time, under the register just set.
    volatile float tiny = 1e-39f, two = 2.f;
    EXPECT_EQ(tiny * two, 0.f);
  }).join();
}

TEST(FpuState, TheMainThreadRunsWithFlushToZeroFromTheStart)
{
  // Test bodies run on the thread that ran the static initialisers.
  EXPECT_EQ(_mm_getcsr() & MXCSR_FLUSH_TO_ZERO, MXCSR_FLUSH_TO_ZERO);
}

TEST(PlatformQueries, AnswersOfADesktopLinuxMachine)
{
  EXPECT_STREQ(get_platform_string_id(), "linux64");
  EXPECT_STREQ(get_platform_family_name(), "linux");
  EXPECT_STREQ(get_platform_arch_name(), "x86_64");
  EXPECT_EQ(get_console_model(), 0);
  EXPECT_STREQ(get_console_model_name(0), "");
  KvlLocalTime t;
  EXPECT_EQ(get_local_time(nullptr), -1);
  ASSERT_EQ(get_local_time(&t), 0);
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_EQ(t.microsecond % 1000, 0);
}

TEST(PlatformQueries, HandheldFirmwareNamesMatchByBeginningWithoutCase)
{
  struct Case
  {
    const char *field, *value;
    bool handheld;
  } cases[] = {
    {"SystemProductName", "ROG Ally RC71L", true},
    {"SystemProductName", "rog xbox ally x", true},
    {"SystemFamily", "Legion Go 8APU1", true},
    {"SystemProductName", "Legion Go", false}, // the family, not the product, names it
    {"SystemProductName", "Claw A1M", true},
    {"SystemManufacturer", "ONE-NETBOOK TECHNOLOGY", true},
    {"SystemProductName", "OptiPlex 7080", false},
    {"SystemProductName", "The Claw", false},
    {nullptr, "Claw", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_gaming_handheld_firmware_value(c.field, c.value), c.handheld) << c.value;
  // Only agreement between two calls is checked, since the answer itself depends on the machine.
  EXPECT_EQ(is_gaming_handheld(), is_gaming_handheld()) << "decided once";
}
