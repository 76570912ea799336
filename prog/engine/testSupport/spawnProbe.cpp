/*
 * Copies the probe program to a chosen path, waits for the report it leaves in the same folder,
 * and parses that into descriptors and signal masks to be judged. Placing comes first, since it
 * also clears the previous report.
 */
#include <spawnProbe.h>

#include <eventually.h>
#include <wholeFile.h>

#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
void caught(int) {}

// "/tmp/a/tool" gives "/tmp/a/spawn_probe.report"; a path without a slash gives a name in the
// current folder, as npos + 1 wraps to 0.
std::string report_path(const std::string &probe)
{
  return probe.substr(0, probe.rfind('/') + 1) + "spawn_probe.report";
}
} // namespace

bool place_spawn_probe(const std::string &path)
{
  std::error_code error;
  std::filesystem::copy_file(KV_SPAWN_PROBE, path, std::filesystem::copy_options::overwrite_existing, error);
  // A report left by an earlier run would end the next wait at once with old results.
  std::filesystem::remove(report_path(path), error);
  return !std::filesystem::exists(report_path(path)) && access(path.c_str(), X_OK) == 0;
}

SpawnProbeReport spawn_probe_report(const std::string &path, int wait_ms)
{
  SpawnProbeReport r;
  const std::string file = report_path(path);
  if (!eventually([&] { return access(file.c_str(), F_OK) == 0; }, std::chrono::milliseconds(wait_ms)))
    return r;
  r.ran = true;
  r.text = read_file(file);
  std::istringstream lines(r.text);
  for (std::string line; std::getline(lines, line);)
  {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "fds:")
      for (int fd; words >> fd;)
        r.descriptors.push_back(fd);
    else if (key == "SigBlk:")
      words >> std::hex >> r.blocked;
    else if (key == "SigIgn:")
      words >> std::hex >> r.ignored;
  }
  return r;
}

testing::AssertionResult started_clean(const SpawnProbeReport &report, uint64_t ignored)
{
  if (!report.ran)
    return testing::AssertionFailure() << "the probe did not run";
  bool beyond = false;
  for (int fd : report.descriptors)
    beyond = beyond || fd > 2;
  // The ignored mask must match exactly, so a missing signal fails as well as an extra one.
  if (beyond || report.blocked != 0 || report.ignored != ignored)
    return testing::AssertionFailure() << "the probe got more than the standard streams and the default signal state:\n"
                                       << report.text;
  return testing::AssertionSuccess();
}

LeakyStarter::LeakyStarter()
{
  file = open("/dev/null", O_RDONLY);
  socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
  if (pipe(pipeEnds) != 0)
    pipeEnds[0] = pipeEnds[1] = -1;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &savedMask);
  struct sigaction ignore = {}, handler = {};
  ignore.sa_handler = SIG_IGN;
  // A caught signal returns to its default across exec while an ignored one stays ignored, so
  // SIGUSR1 should not show up in the probe's ignored mask.
  handler.sa_handler = caught;
  sigaction(SIGPIPE, &ignore, &savedPipe);
  sigaction(SIGUSR1, &handler, &savedUsr1);
}

LeakyStarter::~LeakyStarter()
{
  sigaction(SIGUSR1, &savedUsr1, nullptr);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  // Descriptors that were not opened are still -1 and are skipped.
  for (int fd : {pipeEnds[1], pipeEnds[0], sockets[1], sockets[0], file})
    if (fd >= 0)
      close(fd);
}
