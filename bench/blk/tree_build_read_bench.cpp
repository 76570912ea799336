// Builds a configuration tree of 1,000,000 params in 100,000 blocks by name
// (100 groups of 1,000 blocks, since one block holds at most 65,535
// children) and reads every param back by name, with DataBlock, a
// std::unordered_map model and a rapidjson document. Each contender runs in its own child
// process so that its peak resident memory is its own; times are ratios to
// DataBlock measured in the same run (see benchReport.h for how bench/run.sh
// reads them).
#include "benchReport.h"
#include <ioSys/kvl_dataBlock.h>

#include <rapidjson/document.h>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <variant>
#include <vector>

namespace
{
constexpr int kGroups = 100;
constexpr int kBlocksPerGroup = 1000;
constexpr int kBlocks = kGroups * kBlocksPerGroup;
constexpr int kParamsPerBlock = 10;

// Filled by main before the first fork, so each child inherits finished names and formatting them
// is not timed. Twelve bytes hold the longest, "blk99999" and its terminator.
char group_names[kGroups][12];
char block_names[kBlocks][12];
const char *const param_names[kParamsPerBlock] = {"width", "height", "title", "speed", "enabled", "count", "label", "depth",
  "ratio", "comment"};
// Decides each param's type for building and reading alike, so the two passes must both use it:
// three of the ten params are strings, the rest integers.
bool is_text(int p) { return p == 2 || p == 6 || p == 9; }
// Meaningful only where is_text(p) holds. Param 9 returns the block's own name, so that its text
// differs from block to block.
const char *text_of(int b, int p) { return p == 2 ? "window" : p == 6 ? "a longer label value" : block_names[b]; }

// Crosses the pipe as raw bytes, so it must stay trivially copyable: no strings or pointers.
struct Result
{
  double buildMs, readMs;
  long peakKb;
  // Sum of all integers read and all string lengths. It uses the values, so the reads cannot be
  // optimised away, and reaches 35,005,838,890, too much for 32 bits.
  long long checksum;
};

// The high-water mark in kB, or 0 if the status file cannot be read. Memory already freed still
// counts, so it can be called after a contender has destroyed its tree.
long peak_kb()
{
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = 0;
  while (f && fgets(line, sizeof(line), f))
    if (strncmp(line, "VmHWM:", 6) == 0)
      kb = atol(line + 6);
  if (f)
    fclose(f);
  return kb;
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

Result run_datablock()
{
  Result r{};
  auto t = Clock::now();
  DataBlock root;
  DataBlock *group = nullptr;
  for (int b = 0; b < kBlocks; b++)
  {
    if (b % kBlocksPerGroup == 0)
      group = root.addNewBlock(group_names[b / kBlocksPerGroup]);
    DataBlock *blk = group->addNewBlock(block_names[b]);
    for (int p = 0; p < kParamsPerBlock; p++)
      is_text(p) ? blk->addStr(param_names[p], text_of(b, p)) : blk->addInt(param_names[p], b + p);
  }
  r.buildMs = ms_since(t);
  t = Clock::now();
  const DataBlock *groupRO = nullptr;
  for (int b = 0; b < kBlocks; b++)
  {
    // The second argument is the index to search after. For b = 2005 the group is sought after
    // index 1 and the block after index 4, so each search starts right at its target.
    if (b % kBlocksPerGroup == 0)
      groupRO = root.getBlockByNameIdConst(root.getNameId(group_names[b / kBlocksPerGroup]), b / kBlocksPerGroup - 1);
    const DataBlock *blk = groupRO->getBlockByNameIdConst(root.getNameId(block_names[b]), b % kBlocksPerGroup - 1);
    for (int p = 0; p < kParamsPerBlock; p++)
      r.checksum += is_text(p) ? long(strlen(blk->getStr(param_names[p], ""))) : blk->getInt(param_names[p], 0);
  }
  // Taken before the tree is destroyed on return, so teardown is in neither figure; the other
  // contenders do the same.
  r.readMs = ms_since(t);
  return r;
}

Result run_unordered_map()
{
  using Value = std::variant<int, std::string>;
  Result r{};
  auto t = Clock::now();
  using Block = std::unordered_map<std::string, Value>;
  std::unordered_map<std::string, std::unordered_map<std::string, Block>> root;
  for (int b = 0; b < kBlocks; b++)
  {
    // operator[] creates the group and the block on first use.
    auto &blk = root[group_names[b / kBlocksPerGroup]][block_names[b]];
    for (int p = 0; p < kParamsPerBlock; p++)
      blk.emplace(param_names[p], is_text(p) ? Value(std::string(text_of(b, p))) : Value(b + p));
  }
  r.buildMs = ms_since(t);
  t = Clock::now();
  for (int b = 0; b < kBlocks; b++)
  {
    // The finds are dereferenced unchecked, which holds because the build loop inserted these same
    // names.
    const auto &blk = root.find(group_names[b / kBlocksPerGroup])->second.find(block_names[b])->second;
    for (int p = 0; p < kParamsPerBlock; p++)
    {
      const Value &v = blk.find(param_names[p])->second;
      r.checksum += is_text(p) ? long(std::get<std::string>(v).size()) : std::get<int>(v);
    }
  }
  r.readMs = ms_since(t);
  return r;
}

Result run_rapidjson()
{
  Result r{};
  auto t = Clock::now();
  rapidjson::Document doc;
  doc.SetObject();
  auto &a = doc.GetAllocator();
  rapidjson::Value group(rapidjson::kObjectType);
  for (int b = 0; b < kBlocks; b++)
  {
    rapidjson::Value blk(rapidjson::kObjectType);
    for (int p = 0; p < kParamsPerBlock; p++)
    {
      // Passing the allocator makes rapidjson copy the string into the document instead of keeping
      // a pointer to it.
      rapidjson::Value key(param_names[p], a);
      if (is_text(p))
        blk.AddMember(key, rapidjson::Value(text_of(b, p), a), a);
      else
        blk.AddMember(key, rapidjson::Value(b + p), a);
    }
    group.AddMember(rapidjson::Value(block_names[b], a), blk, a);
    if (b % kBlocksPerGroup == kBlocksPerGroup - 1)
    {
      // AddMember moves the group out and leaves it null, so SetObject must make it an object
      // again before the next block is added.
      doc.AddMember(rapidjson::Value(group_names[b / kBlocksPerGroup], a), group, a);
      group.SetObject();
    }
  }
  r.buildMs = ms_since(t);
  t = Clock::now();
  // rapidjson finds members by a linear scan, so the blocks are walked in
  // order (as the DataBlock run does with its "after" index) and the params
  // looked up by name.
  auto git = doc.MemberBegin();
  rapidjson::Value::ConstMemberIterator it;
  for (int b = 0; b < kBlocks; b++, ++it)
  {
    if (b % kBlocksPerGroup == 0)
      it = (git++)->value.MemberBegin();
    // Proves that the walk is in step with the build order; a mismatch kills the child, which the
    // parent reports as a failed contender.
    if (strcmp(it->name.GetString(), block_names[b]) != 0)
      abort();
    const rapidjson::Value &blk = it->value;
    for (int p = 0; p < kParamsPerBlock; p++)
    {
      const rapidjson::Value &v = blk.FindMember(param_names[p])->value;
      r.checksum += is_text(p) ? long(v.GetStringLength()) : v.GetInt();
    }
  }
  r.readMs = ms_since(t);
  return r;
}

Result run_in_child(Result (*fn)())
{
  int fds[2];
  if (pipe(fds) != 0)
    abort();
  const pid_t pid = fork();
  if (pid == 0)
  {
    Result r = fn();
    r.peakKb = peak_kb();
    if (write(fds[1], &r, sizeof(r)) != sizeof(r))
      _exit(1);
    // _exit skips the exit handlers and stdio flushing that the child inherited from the parent.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking forever.
  close(fds[1]);
  Result r{};
  const bool got = read(fds[0], &r, sizeof(r)) == sizeof(r);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  if (!got)
  {
    fprintf(stderr, "contender failed (status %d)\n", status);
    exit(1);
  }
  return r;
}
} // namespace

int main(int argc, char **argv)
{
  BenchReport report(argc, argv);
  FILE *out = report.out();
  for (int g = 0; g < kGroups; g++)
    snprintf(group_names[g], sizeof(group_names[g]), "group%d", g);
  for (int b = 0; b < kBlocks; b++)
    snprintf(block_names[b], sizeof(block_names[b]), "blk%d", b);
  struct Contender
  {
    const char *name, *figure;
    Result (*fn)();
  };
  const Contender contenders[] = {{"DataBlock", "BM_BlkTree_BuildRead", run_datablock},
    {"std::unordered_map", "BM_UnorderedMap_BuildRead", run_unordered_map},
    {"rapidjson", "BM_RapidJson_BuildRead", run_rapidjson}};
  // The peak before any contender runs, subtracted below so that the table shows growth only.
  const long baseKb = peak_kb();
  Result results[3];
  for (int i = 0; i < 3; i++)
    results[i] = run_in_child(contenders[i].fn);
  fprintf(out, "%d params in %d blocks, built by name and read back by name\n", kBlocks * kParamsPerBlock, kBlocks);
  fprintf(out, "%-20s %10s %10s %10s %12s %8s\n", "contender", "build ms", "read ms", "total/blk", "peak MiB", "checksum");
  for (int i = 0; i < 3; i++)
  {
    const Result &r = results[i];
    // Ratios divide by results[0], so DataBlock must stay first in the list. Matching checksums
    // (38890 after the modulo) show that the contenders read the same data; they are printed, not
    // compared.
    fprintf(out, "%-20s %10.1f %10.1f %10.2f %12.1f %8lld\n", contenders[i].name, r.buildMs, r.readMs,
      (r.buildMs + r.readMs) / (results[0].buildMs + results[0].readMs), double(r.peakKb - baseKb) / 1024.0,
      r.checksum % 100000);
    report.add(contenders[i].figure, r.buildMs + r.readMs);
  }
  return 0;
}
