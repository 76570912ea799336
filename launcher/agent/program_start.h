// How the agent starts a target's launcher and the self-updater: the
// program with exactly the given arguments, in the given folder, never
// through a shell or a document opener. Any thread.
#pragma once

#include <ov_path.h>

#include <string>
#include <vector>

class IProgramStarter
{
public:
  virtual ~IProgramStarter() = default;
  // True when the program was started.
  virtual bool start(const OvPath &program, const std::vector<std::string> &args, const OvPath &folder) = 0;
};

// Starts on a short-lived worker thread and gives up after `limit_ms` (a
// program on a dead network share can keep the start from returning); the
// started child is reaped when it ends.
class SpawnProgramStarter final : public IProgramStarter
{
public:
  explicit SpawnProgramStarter(uint32_t limit_ms) : limitMs(limit_ms) {}
  bool start(const OvPath &program, const std::vector<std::string> &args, const OvPath &folder) override;

private:
  uint32_t limitMs;
};

// The arguments as one text for log lines, separated by blanks.
std::string joined_arguments(const std::vector<std::string> &args);
