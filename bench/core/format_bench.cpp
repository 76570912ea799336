// Typed formatting against the C library's snprintf on the same texts.
#include <util/kvl_safeArg.h>

#include <benchmark/benchmark.h>
#include <stdio.h>

namespace
{
char out[256];

void BM_TypedFormat_Mixed(benchmark::State &state)
{
  for (auto _ : state)
  {
    int n = kvl_snprintf(out, sizeof(out), "%s: %d items, %5.2f%% done (%s)", "download", 1234, 56.789, "ok");
    benchmark::DoNotOptimize(n);
  }
}
void BM_Snprintf_Mixed(benchmark::State &state)
{
  for (auto _ : state)
  {
    int n = snprintf(out, sizeof(out), "%s: %d items, %5.2f%% done (%s)", "download", 1234, 56.789, "ok");
    benchmark::DoNotOptimize(n);
  }
}
void BM_TypedFormat_IntsAndText(benchmark::State &state)
{
  for (auto _ : state)
  {
    int n = kvl_snprintf(out, sizeof(out), "file %s line %d col %d", "script.nut", 120, 7);
    benchmark::DoNotOptimize(n);
  }
}
void BM_Snprintf_IntsAndText(benchmark::State &state)
{
  for (auto _ : state)
  {
    int n = snprintf(out, sizeof(out), "file %s line %d col %d", "script.nut", 120, 7);
    benchmark::DoNotOptimize(n);
  }
}
} // namespace

BENCHMARK(BM_TypedFormat_Mixed);
BENCHMARK(BM_Snprintf_Mixed);
BENCHMARK(BM_TypedFormat_IntsAndText);
BENCHMARK(BM_Snprintf_IntsAndText);
