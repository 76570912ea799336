// Whether a program started by the code under test took along anything of
// its starter's but the standard streams: the probe program (spawnProbe/)
// stands in for the program a site starts, under any name, and reports its
// descriptors and signal state; a LeakyStarter puts the test program in the
// state whose leaks the report would show.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <string>
#include <vector>

struct SpawnProbeReport
{
  bool ran = false;
  std::vector<int> descriptors;          // the probe's open descriptors
  uint64_t blocked = 0, ignored = 0;     // its blocked and ignored signals, bit n-1 for signal n
  std::string text;                      // the report as written
};

// The bit of a signal in a report's masks.
constexpr uint64_t signal_bit(int sig) { return uint64_t(1) << (sig - 1); }

// Copies the probe program to `path` (made executable): false when it could not.
bool place_spawn_probe(const std::string &path);
// What the probe placed at `path` got, once it ran; `ran` stays false when it
// had not reported within `wait_ms`.
SpawnProbeReport spawn_probe_report(const std::string &path, int wait_ms = 5000);
// Success when the probe ran with no descriptor above standard error, no
// blocked signal and exactly `ignored` ignored.
testing::AssertionResult started_clean(const SpawnProbeReport &report, uint64_t ignored = 0);

// For the scope of the object, this program holds what a starter must not
// pass on: a file, a socket pair and a pipe open without close-on-exec (as
// a log file, a connection and a wake-up pipe may be), SIGTERM blocked in
// the constructing thread (as by a program that takes it on a descriptor),
// SIGPIPE ignored (as by one that writes to sockets) and SIGUSR1 caught.
class LeakyStarter
{
public:
  LeakyStarter();
  ~LeakyStarter();
  LeakyStarter(const LeakyStarter &) = delete;
  LeakyStarter &operator=(const LeakyStarter &) = delete;

private:
  int file = -1, sockets[2] = {-1, -1}, pipeEnds[2] = {-1, -1};
  sigset_t savedMask;
  struct sigaction savedPipe = {}, savedUsr1 = {};
};
