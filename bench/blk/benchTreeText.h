// The generated .blk text of the DataBlock benchmarks and its JSON twin.
#pragma once

#include <random>
#include <stdio.h>
#include <string>

// About 20 MB of text: blocks of mixed params, nested two levels, in groups
// of 1000 (a block holds at most 65,535 children).
inline void generate(std::string &blk, std::string &json, size_t target)
{
  std::mt19937 rng(7);
  json = "{\"items\":[";
  for (int n = 0; blk.size() < target; n++)
  {
    const int a = int(rng() % 100000), b = int(rng());
    const float r = float(rng() % 100000) / 37.f;
    char line[512];
    snprintf(line, sizeof(line),
      "item{\n  name:t=\"object_%d\"\n  count:i=%d\n  weight:r=%g\n  pos:p3=%g, %g, %g\n  on:b=yes\n"
      "  sub{\n    id:i=%d\n    tag:t=\"tag %d\"\n  }\n}\n",
      n, a, r, r, r * 2, r * 3, b, a);
    if (n % 1000 == 0)
      blk += n ? "}\ngroup{\n" : "group{\n";
    blk += line;
    snprintf(line, sizeof(line),
      "%s{\"name\":\"object_%d\",\"count\":%d,\"weight\":%g,\"pos\":[%g,%g,%g],\"on\":true,"
      "\"sub\":{\"id\":%d,\"tag\":\"tag %d\"}}",
      n ? "," : "", n, a, r, r, r * 2, r * 3, b, a);
    json += line;
  }
  json += "]}";
  blk += "}\n";
}
