/*
 * Starts a probe program in each of the launcher's three ways and checks the report it leaves.
 */
#include "process_spawn.h"

#include <spawnProbe.h>
#include <tempDir.h>

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>

TEST(ProcessSpawn, EveryStartOfTheLauncherPassesOnTheStandardStreamsOnly)
{
  TempDir tree{"launcher_spawn"};
  const std::string probe = tree.file("helper");
  WatchedProcess watched;
  const struct
  {
    const char *start;
    std::function<bool()> run;
  } cases[] = {
    {"spawn_process",
      [&] {
        pid_t pid;
        // Reaps the child here, since spawn_process leaves that to its caller.
        return spawn_process({probe}, tree.path, pid) && waitpid(pid, nullptr, 0) == pid;
      }},
    {"spawn_unwatched", [&] { return spawn_unwatched({probe}, ""); }},
    {"WatchedProcess", [&] { return watched.start({probe}, tree.path); }},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.start);
    ASSERT_TRUE(place_spawn_probe(probe));
    {
      // Lives only across the start, as the check is about what a child takes over at that moment.
      LeakyStarter leaky;
      ASSERT_TRUE(c.run());
    }
    EXPECT_TRUE(started_clean(spawn_probe_report(probe)));
  }
}
