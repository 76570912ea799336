/*
 * Starts programs through a hangable call: start() hands a new SpawnCallData to the runner with
 * the time limit, call() does the spawning and keeps its error, and finish() turns that into a log
 * line and the result.
 */
#include "program_start.h"

#include <ov_hangable.h>
#include <ov_log.h>
#include <osApiWrappers/kvl_shellExecute.h>

namespace
{
class SpawnCallData final : public OvHangableCallData
{
public:
  // Takes copies, because a start that hangs can outlast the caller's arguments.
  SpawnCallData(const OvPath &p, const std::vector<std::string> &a, const OvPath &f) : program(p), args(a), folder(f) {}

private:
  void call() override
  {
    std::vector<std::string> argv = {program.text()};
    // The program itself is argv[0]; each argument stays one element, blanks included.
    argv.insert(argv.end(), args.begin(), args.end());
    error = os_spawn_program(argv, folder.text());
  }
  std::string description() const override { return "start " + program.text(); }
  bool finish(uint32_t ms) override
  {
    if (error)
    {
      ov_log("Couldn't start %s, error %d", program.c_str(), error);
      return false;
    }
    ov_log("Started %s in %s for %u.%03u seconds", program.c_str(), folder.c_str(), ms / 1000, ms % 1000);
    return true;
  }

  OvPath program;
  std::vector<std::string> args;
  OvPath folder;
  int error = 0;
};
} // namespace

bool SpawnProgramStarter::start(const OvPath &program, const std::vector<std::string> &args, const OvPath &folder)
{
  if (program.empty())
    return false;
  return ov_hangable_run(new SpawnCallData(program, args, folder), limitMs);
}

std::string joined_arguments(const std::vector<std::string> &args)
{
  std::string text;
  for (const std::string &a : args)
  {
    if (!text.empty())
      text += ' ';
    text += a;
  }
  return text;
}
