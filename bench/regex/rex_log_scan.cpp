// rex_log_scan FILE PATTERN...: finds every match of each pattern in the
// file (each search starting where the previous match ended) and prints one
// line per pattern: the match count and the best of five times in seconds.
// Without arguments it prints the worst-case abort times instead.
#include <sqstdrex.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string>

namespace
{
double seconds_since(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long scan(SQRegexp *exp, const std::string &text)
{
  long count = 0;
  const char *from = text.data(), *end = from + text.size(), *b = nullptr, *e = nullptr;
  while (from <= end && sqstd_rex_search(exp, from, end, &b, &e))
  {
    count++;
    from = e > b ? e : e + 1;
  }
  return count;
}

int abort_times()
{
  static const struct
  {
    const char *pattern;
    size_t length;
  } cases[] = {
    {"(a|aa)*c", 64},
    {"(a*)*b", 1024},
    {"(a*)*b", 65536},
    {"(a*)*b", 1048576},
    {"(.*a){12}x", 4096},
  };
  printf("%-14s %10s %12s\n", "abort", "subject", "seconds");
  for (const auto &c : cases)
  {
    std::string subject(c.length, 'a');
    const char *error = nullptr;
    SQRegexp *exp = sqstd_rex_compile(nullptr, c.pattern, &error);
    auto t0 = std::chrono::steady_clock::now();
    bool found = sqstd_rex_search(exp, subject.data(), subject.data() + subject.size(), nullptr, nullptr);
    double t = seconds_since(t0);
    printf("%-14s %10zu %12.4f%s\n", c.pattern, c.length, t, found || !sqstd_rex_aborted(exp) ? " (not aborted)" : "");
    sqstd_rex_free(exp);
  }
  return 0;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
    return abort_times();
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  for (int i = 2; i < argc; i++)
  {
    const char *error = nullptr;
    SQRegexp *exp = sqstd_rex_compile(nullptr, argv[i], &error);
    if (!exp)
    {
      fprintf(stderr, "%s: %s\n", argv[i], error);
      return 1;
    }
    long count = 0;
    double best = 1e30;
    for (int run = 0; run < 5; run++)
    {
      auto t0 = std::chrono::steady_clock::now();
      count = scan(exp, text);
      double t = seconds_since(t0);
      best = t < best ? t : best;
    }
    printf("%ld %.6f\n", count, best);
    sqstd_rex_free(exp);
  }
  return 0;
}
