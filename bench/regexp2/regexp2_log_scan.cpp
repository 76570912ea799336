// regexp2_log_scan FILE (PATTERN REWRITE)...: for each pattern, over the
// whole file: the lines it matches (match per line), the size of the text
// with every match replaced by the rewrite, and the number of extracted
// parts; one line per pattern and step with the result and the seconds.
#include <regexp2.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{
template <class F>
double timed(F f)
{
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 4 || argc % 2)
  {
    fprintf(stderr, "usage: regexp2_log_scan FILE (PATTERN REWRITE)...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::pair<const char *, size_t>> lines;
  for (size_t at = 0; at < text.size();)
  {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end;
    lines.push_back({text.data() + at, end - at});
    at = end + 1;
  }
  for (int i = 2; i + 1 < argc; i += 2)
  {
    bindvelorn::RegExp re(argv[i]);
    const std::string rewrite = argv[i + 1];
    long matched = 0;
    double t = timed([&] {
      for (const auto &l : lines)
        matched += re.match(l.first, l.second);
    });
    printf("match %ld %.4f\n", matched, t);
    size_t replaced = 0;
    t = timed([&] { replaced = re.replace(rewrite.data(), rewrite.size(), text.data(), text.size()).size(); });
    printf("replace %zu %.4f\n", replaced, t);
    std::vector<std::string> parts;
    t = timed([&] { re.multiExtract(rewrite.data(), rewrite.size(), text.data(), text.size(), parts); });
    printf("multiExtract %zu %.4f\n", parts.size(), t);
    fflush(stdout);
  }
  return 0;
}
