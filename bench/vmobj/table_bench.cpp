// Script tables and string interning against std::unordered_map and
// std::unordered_set doing the same work in the same run.
//   BM_SqTable_SetGet/n  vs BM_StdMap_SetGet/n   (n string keys: set then get each)
//   BM_SqTable_IntKeys   vs BM_StdMap_IntKeys    (1,000,000 integer keys)
//   BM_SqIntern_Distinct vs BM_StdSet_Distinct   (1,000,000 distinct texts)
//   BM_SqIntern_Repeated vs BM_StdSet_Repeated   (1,000,000 lookups of 1,000 texts)
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// The shared state is allocated from the context, so it is created after it and deleted before it.
// Declare a State ahead of the object pointers that use it: locals are destroyed in reverse, so
// the strings and tables are released while their state still exists.
struct State
{
  SQAllocContext ctx = nullptr;
  SQSharedState *ss = nullptr;
  State()
  {
    sq_vm_create_alloc_context(&ctx);
    ss = sq_vm_new<SQSharedState>(ctx, ctx);
    ss->Init(nullptr);
  }
  ~State()
  {
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }
};

// Makes "member_0", "member_1" and so on for the prefix "member". The benchmarks call it before
// their timed loops, so formatting isn't measured.
std::vector<std::string> texts(size_t n, const char *prefix)
{
  std::vector<std::string> out;
  char buf[64];
  for (size_t i = 0; i < n; i++)
  {
    snprintf(buf, sizeof(buf), "%s_%zu", prefix, i);
    out.push_back(buf);
  }
  return out;
}

// The keys are interned before the timed loop, so a pass measures creating the table, filling it,
// reading it back and releasing it, but not making strings.
void BM_SqTable_SetGet(benchmark::State &st)
{
  State s;
  std::vector<SQObjectPtr> keys;
  for (const std::string &t : texts(size_t(st.range(0)), "member"))
    keys.push_back(SQObjectPtr::FromString(s.ss, t.c_str()));
  for (auto _ : st)
  {
    // The table starts with a size of 0, so its growth is part of the measured work.
    SQObjectPtr tv(SQTable::Create(s.ss, 0));
    SQTable *t = _table(tv);
    for (size_t i = 0; i < keys.size(); i++)
      t->NewSlot(keys[i], SQObjectPtr(SQInteger(i)));
    SQInteger sum = 0;
    SQObjectPtr v;
    // The values are summed so that the reads have a used result; 8 keys give 0 + 1 + ... + 7 =
    // 28.
    for (const SQObjectPtr &k : keys)
      if (t->Get(k, v))
        sum += _integer(v);
    benchmark::DoNotOptimize(sum);
  }
}

// Unlike the script table, which gets ready string objects, the map copies each key's text when
// inserting it and works from the text again in each lookup.
void BM_StdMap_SetGet(benchmark::State &st)
{
  std::vector<std::string> keys = texts(size_t(st.range(0)), "member");
  for (auto _ : st)
  {
    std::unordered_map<std::string, int64_t> m;
    for (size_t i = 0; i < keys.size(); i++)
      m[keys[i]] = int64_t(i);
    int64_t sum = 0;
    for (const std::string &k : keys)
    {
      auto f = m.find(k);
      if (f != m.end())
        sum += f->second;
    }
    benchmark::DoNotOptimize(sum);
  }
}

const int64_t kIntKeys = 1000000;

void BM_SqTable_IntKeys(benchmark::State &st)
{
  State s;
  for (auto _ : st)
  {
    SQObjectPtr tv(SQTable::Create(s.ss, 0));
    SQTable *t = _table(tv);
    // Keys lie 7 apart, from 0 to 6,999,993, so they are not a dense range that could serve
    // directly as array indexes.
    for (int64_t i = 0; i < kIntKeys; i++)
      t->NewSlot(SQObjectPtr(SQInteger(i * 7)), SQObjectPtr(SQInteger(i)));
    SQInteger sum = 0;
    SQObjectPtr v;
    for (int64_t i = 0; i < kIntKeys; i++)
      if (t->Get(SQObjectPtr(SQInteger(i * 7)), v))
        sum += _integer(v);
    benchmark::DoNotOptimize(sum);
  }
}

// Uses the same keys, values and order as the script table's run, again with a new container in
// each pass.
void BM_StdMap_IntKeys(benchmark::State &st)
{
  for (auto _ : st)
  {
    std::unordered_map<int64_t, int64_t> m;
    for (int64_t i = 0; i < kIntKeys; i++)
      m[i * 7] = i;
    int64_t sum = 0;
    for (int64_t i = 0; i < kIntKeys; i++)
    {
      auto f = m.find(i * 7);
      if (f != m.end())
        sum += f->second;
    }
    benchmark::DoNotOptimize(sum);
  }
}

const size_t kInternCount = 1000000;

// Each pass builds its own state, so no text is interned yet when the pass begins. Creating and
// tearing down that state is therefore timed as well.
void BM_SqIntern_Distinct(benchmark::State &st)
{
  std::vector<std::string> words = texts(kInternCount, "distinct");
  for (auto _ : st)
  {
    State s;
    // Holding a reference to each string keeps it alive until the pass ends; the space is reserved
    // so that growth of this vector isn't measured.
    std::vector<SQObjectPtr> held;
    held.reserve(words.size());
    for (const std::string &w : words)
      held.push_back(SQObjectPtr::FromString(s.ss, w.data(), SQInteger(w.size())));
    benchmark::DoNotOptimize(held.data());
  }
}

// The set also starts empty in each pass, and each insert stores its own copy of the text.
void BM_StdSet_Distinct(benchmark::State &st)
{
  std::vector<std::string> words = texts(kInternCount, "distinct");
  for (auto _ : st)
  {
    std::unordered_set<std::string> set;
    for (const std::string &w : words)
      set.insert(w);
    benchmark::DoNotOptimize(set.size());
  }
}

// The 1,000 strings are interned once and held across all passes, so each timed Create meets a
// text that already exists. The loop takes no references of its own and relies on the held ones.
void BM_SqIntern_Repeated(benchmark::State &st)
{
  std::vector<std::string> words = texts(1000, "repeated");
  State s;
  std::vector<SQObjectPtr> held;
  for (const std::string &w : words)
    held.push_back(SQObjectPtr::FromString(s.ss, w.data(), SQInteger(w.size())));
  for (auto _ : st)
  {
    size_t n = 0;
    for (size_t i = 0; i < kInternCount; i++)
    {
      const std::string &w = words[i % words.size()];
      // Summing the lengths uses each result. A pass goes through the words 1,000 times, and their
      // lengths add up to 11,890, so n ends at 11,890,000.
      n += size_t(SQString::Create(s.ss, w.data(), SQInteger(w.size()))->_len);
    }
    benchmark::DoNotOptimize(n);
  }
}

// The set is filled beforehand, so each insert adds nothing and returns the element already there,
// whose size is summed as in the interning run.
void BM_StdSet_Repeated(benchmark::State &st)
{
  std::vector<std::string> words = texts(1000, "repeated");
  std::unordered_set<std::string> set(words.begin(), words.end());
  for (auto _ : st)
  {
    size_t n = 0;
    for (size_t i = 0; i < kInternCount; i++)
      n += set.insert(words[i % words.size()]).first->size();
    benchmark::DoNotOptimize(n);
  }
}
} // namespace

// 32 and 33 keys lie on either side of a power of two, where a container that grows by doubling
// needs one more step.
BENCHMARK(BM_SqTable_SetGet)->Arg(8)->Arg(32)->Arg(33);
BENCHMARK(BM_StdMap_SetGet)->Arg(8)->Arg(32)->Arg(33);
BENCHMARK(BM_SqTable_IntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_IntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqIntern_Distinct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSet_Distinct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqIntern_Repeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSet_Repeated)->Unit(benchmark::kMillisecond);
