// Reporting for the DataBlock benchmark programs, which time whole runs in
// child processes themselves rather than through Google Benchmark: with
// --benchmark_format=json (how bench/run.sh calls every program) the figures
// go to stdout in Google Benchmark's JSON shape and the table to stderr;
// otherwise the table goes to stdout.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

class BenchReport
{
public:
  BenchReport(int argc, char **argv)
  {
    for (int i = 1; i < argc; i++)
    {
      json = json || strcmp(argv[i], "--benchmark_format=json") == 0;
      // run.sh's quick mode asks for a short minimum time.
      if (strncmp(argv[i], "--benchmark_min_time=", 21) == 0)
        quick = atof(argv[i] + 21) < 0.1;
    }
  }
  bool quick = false;

  // The table's stream.
  FILE *out() const { return json ? stderr : stdout; }
  // One figure, named BM_<Engine>_<Case> so that ratios.py can pair peers.
  void add(const char *name, double ms) { figures.push_back({name, ms}); }

  ~BenchReport()
  {
    if (!json)
      return;
    printf("{\n  \"benchmarks\": [\n");
    for (size_t i = 0; i < figures.size(); i++)
      printf("    {\"name\": \"%s\", \"run_type\": \"iteration\", \"iterations\": 1, \"real_time\": %.3f, "
             "\"cpu_time\": %.3f, \"time_unit\": \"ms\"}%s\n",
        figures[i].name.c_str(), figures[i].ms, figures[i].ms, i + 1 < figures.size() ? "," : "");
    printf("  ]\n}\n");
  }

private:
  struct Figure
  {
    std::string name;
    double ms;
  };
  bool json = false;
  std::vector<Figure> figures;
};
