// One comparison row for bench/run.sh's table (bench/table.py holds the
// format): the work, our figure and the peer's for the same work (seconds,
// or bytes with the unit "B"), and the largest ours / peer's that meets the
// goal (0: no goal).
#pragma once

#include <stdio.h>

inline void bench_row(const char *work, double ours, const char *peer, double peer_figure, double goal = 0,
  const char *unit = "s")
{
  char goal_text[32] = "-";
  if (goal > 0)
    snprintf(goal_text, sizeof(goal_text), "%g", goal);
  printf("@row\t%s\t%.9g\t%s\t%.9g\t%s\t%s\n", work, ours, peer, peer_figure, goal_text, unit);
  fflush(stdout);
}
