// json_vs_rapidjson: a generated 20 MB JSON document read into script values
// by the direct parser and written back compact, pretty and as zstd, against
// rapidjson's Parse, a walk over the document and its Writer and
// PrettyWriter. Prints the wall and CPU times, the parser's and the
// writers' overhead over rapidjson, and the peak RSS.
#include "../benchRow.h"
#include "direct_json/direct_json_parse.h"
#include "direct_json/direct_json_write.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <random>
#include <string>

namespace
{
constexpr size_t DOCUMENT_BYTES = 20u << 20;

// Objects and arrays of strings, integers, floats, bools and nulls, nested
// up to six levels, as the test document of the Python check.
void value(std::mt19937 &rng, std::string &out, int depth)
{
  unsigned k = rng() % 100;
  if (depth < 6 && k < 25)
  {
    out += '{';
    for (unsigned i = 0, n = rng() % 8; i < n; ++i)
    {
      out += (i ? ",\"k" : "\"k") + std::to_string(rng() % 1000000) + "_" + std::to_string(i) + "\":";
      value(rng, out, depth + 1);
    }
    out += '}';
  }
  else if (depth < 6 && k < 45)
  {
    out += '[';
    for (unsigned i = 0, n = rng() % 8; i < n; ++i)
    {
      if (i)
        out += ',';
      value(rng, out, depth + 1);
    }
    out += ']';
  }
  else if (k < 65)
    out += "\"text " + std::to_string(rng()) + " \\\"q\\\" \\u00e9\"";
  else if (k < 80)
    out += std::to_string(int(rng() % 2000000) - 1000000);
  else if (k < 95)
    out += std::to_string(double(rng()) / 1000.0);
  else
    out += k < 97 ? "true" : k < 99 ? "null" : "false";
}

std::string document()
{
  std::mt19937 rng(20261216);
  std::string out = "[";
  while (out.size() < DOCUMENT_BYTES)
  {
    if (out.size() > 1)
      out += ',';
    value(rng, out, 0);
  }
  return out + "]";
}

// Wall and CPU (user plus system) seconds of one step; on a loaded machine
// the CPU time is the steadier figure.
struct Took
{
  double wall, cpu;
};

double cpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class F>
Took seconds(F &&f)
{
  auto start = std::chrono::steady_clock::now();
  double cpu = cpuSeconds();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpu};
}

Took operator+(Took a, Took b) { return {a.wall + b.wall, a.cpu + b.cpu}; }

void report(const char *what, Took ours, const char *peer, Took theirs)
{
  printf("   %s %.3fs (cpu %.3fs) vs %s %.3fs (cpu %.3fs): x%.2f (cpu x%.2f)\n", what, ours.wall, ours.cpu, peer,
    theirs.wall, theirs.cpu, ours.wall / theirs.wall, ours.cpu / theirs.cpu);
  bench_row((std::string("json module: ") + what).c_str(), ours.wall, peer, theirs.wall);
}

size_t walk(const rapidjson::Value &v)
{
  size_t n = 1;
  if (v.IsArray())
    for (const auto &e : v.GetArray())
      n += walk(e);
  else if (v.IsObject())
    for (const auto &m : v.GetObject())
      n += walk(m.value) + m.name.GetStringLength();
  else if (v.IsString())
    n += v.GetStringLength();
  return n;
}
} // namespace

int main()
{
  std::string text = document();
  HSQUIRRELVM vm = sq_open(1024);
  String err, compact, pretty;
  size_t packed = 0;
  bool ok = true;
  Took parse = seconds([&] { ok = velorn_json::parse_json_direct(vm, text.data(), text.data() + text.size(), err); });
  Took writeCompact = seconds([&] { velorn_json::stack_value_to_json_string(vm, -1, false, compact); });
  Took writePretty = seconds([&] { velorn_json::stack_value_to_json_string(vm, -1, true, pretty); });
  Took writeZstd = seconds([&] {
    velorn_json::stack_value_to_zstd_json(vm, -1, [](const void *, size_t n, void *c) { *static_cast<size_t *>(c) += n; },
      &packed);
  });
  sq_poptop(vm);
  sq_close(vm);

  rapidjson::Document doc;
  size_t walked = 0;
  rapidjson::StringBuffer rc, rp;
  Took rParse = seconds([&] { doc.Parse(text.data(), text.size()); });
  Took rWalk = seconds([&] { walked = walk(doc); });
  Took rCompact = seconds([&] {
    rapidjson::Writer<rapidjson::StringBuffer> w(rc);
    doc.Accept(w);
  });
  Took rPretty = seconds([&] {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(rp);
    w.SetIndent(' ', 2);
    doc.Accept(w);
  });
  if (!ok || doc.HasParseError() || !walked)
  {
    printf("   failed: %s\n", err.c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  printf("   document %.1f MB, compact %.1f MB, pretty %.1f MB, zstd %.1f MB\n", text.size() / 1e6, compact.length() / 1e6,
    pretty.length() / 1e6, packed / 1e6);
  report("parse_json", parse, "rapidjson Parse+walk", rParse + rWalk);
  report("write compact", writeCompact, "rapidjson Writer", rCompact);
  report("write pretty", writePretty, "rapidjson PrettyWriter", rPretty);
  printf("   write zstd %.3fs (cpu %.3fs); peak RSS %ld MB\n", writeZstd.wall, writeZstd.cpu, ru.ru_maxrss / 1024);
  return 0;
}
