// Parse speed and peak memory of the velorn front end on a generated
// 50,000-line script, against `luac5.4 -p` on the equivalent Lua program,
// measured in one run. Each side is a freshly started program that reads its
// script file and parses it, so that the times and peak resident sizes
// compare like with like (a forked child would carry the generator's texts).
#include "../benchRow.h"
#include "compiler.h"
#include "compilerhost.h"

#include <memory/kvl_memBase.h>

#include <chrono>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int kLines = 50000;
constexpr int kRounds = 5;

// The same program in both languages: each block is 10 lines.
void generate(std::string &nut, std::string &lua)
{
  for (int i = 0; i < kLines / 10; i++)
  {
    std::string n = std::to_string(i);
    nut += "function f" + n + "(a, b) {\n";
    nut += "  local t = {x = a, y = b, name = \"f" + n + "\"}\n";
    nut += "  local s = 0\n";
    nut += "  for (local k = 0; k < a; k++) {\n";
    nut += "    if (k % 3 == 0 && b != null) s += t.x * k - b\n";
    nut += "    else s = s + g(k, t.y, [1, 2, 3])\n";
    nut += "  }\n";
    nut += "  foreach (v in t) s += v\n";
    nut += "  return s\n";
    nut += "}\n";
    lua += "function f" + n + "(a, b)\n";
    lua += "  local t = {x = a, y = b, name = \"f" + n + "\"}\n";
    lua += "  local s = 0\n";
    lua += "  for k = 0, a - 1 do\n";
    lua += "    if k % 3 == 0 and b ~= nil then s = s + t.x * k - b\n";
    lua += "    else s = s + g(k, t.y, {1, 2, 3}) end\n";
    lua += "  end\n";
    lua += "  for _, v in pairs(t) do s = s + v end\n";
    lua += "  return s\n";
    lua += "end\n";
  }
}

struct HeapAllocator final : SQCompilerAllocator
{
  void *alloc(size_t size) override { return default_allocator->alloc(size); }
  void free(void *p, size_t) override { default_allocator->free(p); }
};

struct QuietHost final : SQCompilation::CompilerHost
{
  SQCompilerAllocator *allocator() override { return &mem; }
  void diagnosticCallback(const SQCompilation::DiagnosticRecord &) override {}
  void compilerErrorHandler(int, const char *m, const char *, int64_t l, int64_t c, const char *) override
  {
    fprintf(stderr, "%s at %lld:%lld\n", m, (long long)l, (long long)c);
  }
  void setLastError(const char *) override {}
  uint64_t compilationOptions() override { return 0; }
  const char *internDocstring(const char *t, size_t, void **keep) override
  {
    *keep = nullptr;
    return t;
  }
  void releaseInterned(void *) override {}
  uint64_t defaultLanguageFeatures() override { return 0x14; }
  void setDefaultLanguageFeatures(uint64_t) override {}
  HeapAllocator mem;
};

double now()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The parsing side: reads the script and parses it as a script host does.
bool parseFile(const char *path)
{
  int fd = open(path, O_RDONLY);
  if (fd < 0)
    return false;
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0)
    text.resize(size_t(st.st_size));
  bool read_all = read(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!read_all)
    return false;
  QuietHost host;
  SQCompilation::SqAstHolder *h = SQCompilation::parseToAst(&host, text.data(), text.size(), "bench.nut", false, true);
  bool ok = h != nullptr;
  SQCompilation::releaseAst(&host, h);
  return ok;
}

bool writeFile(char *pathTemplate, const std::string &text)
{
  int fd = mkstemps(pathTemplate, 4);
  if (fd < 0)
    return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

// Runs fn in a child; returns its wall time and peak resident size (KiB).
template <typename F>
bool measure(F fn, double &seconds, long &maxRssKb)
{
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0)
    _exit(fn() ? 0 : 1);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  seconds = now() - t0;
  maxRssKb = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 3 && strcmp(argv[1], "--parse") == 0)
    return parseFile(argv[2]) ? 0 : 1;
  std::string nut, lua;
  generate(nut, lua);
  char luaPath[] = "/tmp/front_parse_XXXXXX.lua";
  char nutPath[] = "/tmp/front_parse_XXXXXX.nut";
  if (!writeFile(luaPath, lua) || !writeFile(nutPath, nut))
    return 1;
  // A forked child's peak resident size counts the pages it shared with this
  // process before its exec: the texts and the heap they grew in go back to
  // the system first, or they would be counted on both sides (above luac's
  // own peak, when they weigh more).
  const size_t nutBytes = nut.size(), luaBytes = lua.size();
  std::string().swap(nut);
  std::string().swap(lua);
  malloc_trim(0);

  // The least of the rounds on both sides: a program's peak resident size
  // moves between runs of the same input on a loaded machine.
  double bestNut = 1e9, bestLua = 1e9;
  long rssNut = LONG_MAX, rssLua = LONG_MAX;
  for (int r = 0; r < kRounds; r++)
  {
    double s;
    long rss;
    if (!measure([&] { return execl("/proc/self/exe", argv[0], "--parse", nutPath, (char *)nullptr) == 0; }, s, rss))
    {
      fprintf(stderr, "velorn parse failed\n");
      unlink(luaPath);
      unlink(nutPath);
      return 1;
    }
    bestNut = s < bestNut ? s : bestNut;
    rssNut = rss < rssNut ? rss : rssNut;
    if (!measure([&] { return execlp("luac5.4", "luac5.4", "-p", luaPath, (char *)nullptr) == 0; }, s, rss))
    {
      fprintf(stderr, "luac5.4 -p failed\n");
      unlink(luaPath);
      unlink(nutPath);
      return 1;
    }
    bestLua = s < bestLua ? s : bestLua;
    rssLua = rss < rssLua ? rss : rssLua;
  }
  unlink(luaPath);
  unlink(nutPath);
  printf("velorn parse: %.0f lines/s, peak RSS %ld KiB (%d lines, %zu bytes)\n", kLines / bestNut, rssNut, kLines,
    nutBytes);
  printf("luac5.4 -p : %.0f lines/s, peak RSS %ld KiB (%d lines, %zu bytes)\n", kLines / bestLua, rssLua, kLines,
    luaBytes);
  printf("ratio velorn/luac: time %.2f, peak memory %.2f\n", bestNut / bestLua, double(rssNut) / double(rssLua));
  bench_row("compiler front end: parse time", bestNut, "luac5.4 -p", bestLua, 1.2);
  bench_row("compiler front end: peak memory", double(rssNut) * 1024, "luac5.4 -p", double(rssLua) * 1024, 2, "B");
  return 0;
}
