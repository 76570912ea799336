// Save time of a loaded tree in the binary form the system writes (byte 01
// and the sequential dump) against the text writer, on the ~21 MB tree of
// the text benchmark, both into a memory stream sized for the result, in
// one process; best of several alternating runs (see benchReport.h for how
// bench/run.sh reads the figures).
#include "benchReport.h"
#include "benchTreeText.h"
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>

#include <chrono>
#include <stdio.h>
#include <string>

namespace
{
template <class Save>
double time_ms(int capacity, int64_t &size, Save save)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, capacity, 1 << 20);
  const auto t0 = std::chrono::steady_clock::now();
  if (!save(cwr))
    fprintf(stderr, "save failed\n");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  size = cwr.getSize();
  return ms;
}
} // namespace

int main(int argc, char **argv)
{
  BenchReport report(argc, argv);
  FILE *out = report.out();
  std::string blk, json;
  generate(blk, json, 20u << 20);
  DataBlock tree;
  if (!dblk::load_text(tree, blk.data(), int(blk.size()), "bench.blk"))
  {
    fprintf(stderr, "the generated text does not load\n");
    return 1;
  }
  const int capacity = int(blk.size() + blk.size() / 4);
  double text_ms = 1e30, bin_ms = 1e30;
  int64_t text_size = 0, bin_size = 0;
  for (int round = 0; round < (report.quick ? 2 : 7); round++)
  {
    const double t = time_ms(capacity, text_size, [&](IGenSave &cwr) { return tree.saveToTextStream(cwr); });
    const double b = time_ms(capacity, bin_size, [&](IGenSave &cwr) { return dblk::save_to_stream(tree, cwr); });
    text_ms = t < text_ms ? t : text_ms;
    bin_ms = b < bin_ms ? b : bin_ms;
  }
  fprintf(out, "tree of %.1f MB text: text %.1f MB, binary dump %.1f MB\n", blk.size() / 1e6, text_size / 1e6,
    bin_size / 1e6);
  fprintf(out, "%-14s %10s\n", "writer", "best ms");
  fprintf(out, "%-14s %10.1f\n", "text", text_ms);
  fprintf(out, "%-14s %10.1f\n", "binary (01)", bin_ms);
  fprintf(out, "binary / text save time: %.2f (goal <= 1)\n", bin_ms / text_ms);
  report.add("BM_BlkBinSave_Tree20MB", bin_ms);
  report.add("BM_BlkTextSave_Tree20MB", text_ms);
  return 0;
}
