/*
 * Starts the probe program through bootrel::execute while a LeakyStarter exists, then judges the
 * start by the probe's own report.
 */
#include "bootrel_process.h"

#include <spawnProbe.h>
#include <tempDir.h>

#include <gtest/gtest.h>

TEST(BootrelProcess, AStartedProgramTakesNothingOfTheSelfUpdaterButItsStandardStreams)
{
  TempDir tree{"bootrel_process"};
  const std::string launcher = tree.file("launcher");
  ASSERT_TRUE(place_spawn_probe(launcher));
  bootrel::ProcessHandle started;
  {
    LeakyStarter leaky;
    ASSERT_TRUE(bootrel::execute(OvPath(launcher), {"-silent"}, nullptr, true, &started));
  }
  ASSERT_TRUE(started.valid());
  OvEvent never;
  // The report is read after the exit, when the probe can add nothing more.
  EXPECT_TRUE(started.waitForExit(never));
  EXPECT_TRUE(started_clean(spawn_probe_report(launcher)));
}
