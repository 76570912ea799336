// The engine allocator and the frame allocator against the C library's malloc.
#include <memory/kvl_framemem.h>
#include <memory/kvl_memBase.h>

#include <benchmark/benchmark.h>
#include <stdlib.h>

namespace
{
constexpr int BATCH = 64;

void BM_EngineAlloc(benchmark::State &state)
{
  void *blocks[BATCH];
  size_t sz = size_t(state.range(0));
  for (auto _ : state)
  {
    for (void *&b : blocks)
      b = default_allocator->alloc(sz);
    for (void *b : blocks)
      default_allocator->free(b);
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_Malloc(benchmark::State &state)
{
  void *blocks[BATCH];
  size_t sz = size_t(state.range(0));
  for (auto _ : state)
  {
    for (void *&b : blocks)
    {
      b = malloc(sz);
      benchmark::DoNotOptimize(b);
    }
    for (void *b : blocks)
      free(b);
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
void BM_FrameMem(benchmark::State &state)
{
  void *blocks[BATCH];
  size_t sz = size_t(state.range(0));
  IMemAlloc *fm = thread_framemem();
  for (auto _ : state)
  {
    for (void *&b : blocks)
      b = fm->alloc(sz);
    for (int i = BATCH - 1; i >= 0; i--)
      fm->free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
} // namespace

BENCHMARK(BM_EngineAlloc)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Malloc)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_FrameMem)->Arg(16)->Arg(256)->Arg(4096);
