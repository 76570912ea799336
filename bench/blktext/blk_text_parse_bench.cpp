// Parse throughput and peak memory of the .blk text parser against
// rapidjson and jsoncpp reading the same generated data as JSON, and the
// load of the same tree from its binary dump against the text parse.
//
// Each contender runs in its own child process, so that its peak resident
// memory above the loaded input is measured alone (VmHWM after resetting it
// through /proc/self/clear_refs). Prints MB/s, the time, the peak and the
// ratios (see ../blk/benchReport.h for how bench/run.sh reads them).
#include "../blk/benchReport.h"
#include "../blk/benchTreeText.h"
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <json/json.h>
#include <rapidjson/document.h>

#include <chrono>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
long peak_kb()
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}
long rss_kb()
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The first run in a fresh process (what a program that loads its
// configuration once pays, first touches of new memory included) and a
// second run of the same process.
struct Result
{
  double mbps;
  double ms;
  double warmMs;
  long peak_kb;
};

template <class Parse>
Result run_child(const std::string &data, Parse parse)
{
  int fds[2];
  if (pipe(fds) != 0)
    return {0, 0, 0, 0};
  const pid_t pid = fork();
  if (pid == 0)
  {
    close(fds[0]);
    reset_peak();
    const long base = rss_kb();
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = parse(data);
    if (!ok)
      fprintf(stderr, "parse failed\n");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = peak_kb() - base;
    t0 = std::chrono::steady_clock::now();
    parse(data);
    const double warm = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Result r{ok ? double(data.size()) / 1e6 / s : 0, s * 1e3, warm * 1e3, peak};
    (void)!write(fds[1], &r, sizeof(r));
    _exit(0);
  }
  close(fds[1]);
  Result r{0, 0, 0, 0};
  (void)!read(fds[0], &r, sizeof(r));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return r;
}

// The binary dump of the tree that the text holds, in the form the system writes.
std::string dump_of(const std::string &text)
{
  DataBlock tree;
  DynamicMemGeneralSaveCB cwr(default_allocator, int(text.size() / 2), 1 << 20);
  if (!dblk::load_text(tree, text.data(), int(text.size()), "bench.blk") || !dblk::save_to_stream(tree, cwr))
    return std::string();
  return std::string(reinterpret_cast<const char *>(cwr.getData()), size_t(cwr.getSize()));
}
} // namespace

int main(int argc, char **argv)
{
  BenchReport report(argc, argv);
  FILE *out = report.out();
  std::string blk, json;
  generate(blk, json, 20u << 20);
  const std::string dump = dump_of(blk);
  // The tree built for the dump is gone; its pages must not serve the
  // children's allocations, or their peaks would not show.
  malloc_trim(0);
  fprintf(out, "data: blk %.1f MB, json %.1f MB, binary dump %.1f MB\n", blk.size() / 1e6, json.size() / 1e6,
    dump.size() / 1e6);
  fflush(out);
  Result best_blk{0, 0, 0, 0}, best_rj{0, 0, 0, 0}, best_jc{0, 0, 0, 0}, best_bin{0, 0, 0, 0};
  // The first and the second run are each the best of the rounds: on a
  // shared machine the load strikes each run on its own.
  auto keep = [](Result &best, Result r) {
    const double warm = best.warmMs > 0 && best.warmMs < r.warmMs ? best.warmMs : r.warmMs;
    if (r.mbps > best.mbps)
      best = r;
    best.warmMs = warm;
  };
  for (int round = 0; round < (report.quick ? 1 : 3); round++)
  {
    keep(best_blk, run_child(blk, [](const std::string &d) {
      DataBlock tree;
      return dblk::load_text(tree, d.data(), int(d.size()), "bench.blk");
    }));
    keep(best_rj, run_child(json, [](const std::string &d) {
      rapidjson::Document doc;
      doc.Parse(d.data(), d.size());
      return !doc.HasParseError();
    }));
    keep(best_jc, run_child(json, [](const std::string &d) {
      Json::Value v;
      Json::CharReaderBuilder b;
      std::string err;
      std::unique_ptr<Json::CharReader> r(b.newCharReader());
      return r->parse(d.data(), d.data() + d.size(), &v, &err);
    }));
    keep(best_bin, run_child(dump, [](const std::string &d) {
      DataBlock tree;
      InPlaceMemLoadCB crd(d.data(), int(d.size()));
      return tree.loadFromStream(crd, "bench.bin", nullptr, int64_t(d.size()));
    }));
  }
  fprintf(out, "%-10s %10s %10s %10s %12s\n", "reader", "MB/s", "ms", "warm ms", "peak MiB");
  const struct
  {
    const char *label, *engine;
    const Result &r;
  } rows[] = {{"blk", "BM_BlkText", best_blk}, {"rapidjson", "BM_RapidJson", best_rj}, {"jsoncpp", "BM_JsonCpp", best_jc},
    {"blk dump", "BM_BlkDump", best_bin}};
  for (const auto &row : rows)
  {
    fprintf(out, "%-10s %10.1f %10.1f %10.1f %12.1f\n", row.label, row.r.mbps, row.r.ms, row.r.warmMs,
      row.r.peak_kb / 1024.0);
    report.add((std::string(row.engine) + "_Tree20MB").c_str(), row.r.ms);
    report.add((std::string(row.engine) + "_Warm20MB").c_str(), row.r.warmMs);
  }
  fprintf(out, "blk / rapidjson throughput: %.2f (goal >= 0.5)\n", best_blk.mbps / best_rj.mbps);
  fprintf(out, "blk / jsoncpp throughput:   %.2f (goal > 1)\n", best_blk.mbps / best_jc.mbps);
  fprintf(out, "dump load / text parse time: %.3f first, %.3f warm\n", best_bin.ms / best_blk.ms,
    best_bin.warmMs / best_blk.warmMs);
  return 0;
}
