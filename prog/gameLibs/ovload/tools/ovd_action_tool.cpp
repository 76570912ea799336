// ovd_action_tool <action> <game folder> <project> <key.pem> [arguments]:
// runs one project action through the engine interface with the poll
// queue, as the launcher does, and ends when the action reports its end.
//   download <host:port> / update <host:port>: the transfer from that peer
//     (nothing else is looked for: no DHT, no local discovery);
//   compare: prints the files the comparison lists, one a line;
//   purify [path to keep...] and uninstall: print "failed <path>" for each
//     file that stayed.
// Exit 0 when the action ended as asked, 1 on an engine error or time-out,
// 2 on bad arguments. The engine's log goes to stderr with OVD_TOOL_LOG.
#include "ovd_quietCallback.h"
#include "ovd_toolRun.h"

#include <ov_log.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
class EndingCallback final : public OvdQuietCallback
{
public:
  EndingCallback() : OvdQuietCallback(true) {}
  void onActionTerminated() override { end(false); }
  void onFilesCheckResult(IOvmira2Strings *failed) override
  {
    for (uint32_t i = 0; i < failed->count(); ++i)
      printf("failed %s\n", failed->at(i));
    end(true);
  }
  void onFilesCheckDone() override { end(true); }
  void onDownloadDone() override { end(true); }
  void onUninstallDone() override { end(true); }
  void onPurifyDone() override { end(true); }
  void onError(int32_t code) override
  {
    fprintf(stderr, "error %d\n", code);
    end(false);
  }
  int32_t onFilesStatus(IOvmira2Strings *files) override
  {
    for (uint32_t i = 0; files && i < files->count(); ++i)
      puts(files->at(i));
    end(files != nullptr);
    return 0;
  }

  void end(bool success)
  {
    if (ended)
      return;
    ok = success;
    ended = true;
  }
  // The comparison's list comes on the engine's action thread.
  std::atomic<bool> ended{false};
  std::atomic<bool> ok{false};
};

bool add_peer(OvdLoader *engine, const char *address)
{
  const char *colon = strrchr(address, ':');
  if (!colon)
    return false;
  engine->forceAddPeer(std::string(address, colon).c_str(), int32_t(strtol(colon + 1, nullptr, 10)));
  engine->waitForResolutions();
  return true;
}

int run(int argc, char **argv)
{
  const std::string action = argv[1];
  OvdLoader *engine = ovd_tool_create_engine(argv[4]);
  if (!engine)
    return 1;
  ovd_tool_keep_local(engine);
  EndingCallback cb;
  IOvmira2DownloaderProject *project = engine->createProject(argv[3], argv[2], &cb);
  std::vector<const char *> rest(argv + 5, argv + argc);
  bool asked = true;
  if ((action == "download" || action == "update") && rest.size() == 1 && add_peer(engine, rest[0]))
    action == "download" ? project->download() : project->update();
  else if (action == "compare" && rest.empty())
    project->compareOvp();
  else if (action == "purify")
    project->purify(rest.data(), uint32_t(rest.size()));
  else if (action == "uninstall" && rest.empty())
    project->uninstall();
  else
    asked = false;
  if (asked)
    ovd_tool_poll_until(project, [&] { return cb.ended.load(); }, std::chrono::minutes(5));
  engine->release();
  if (!asked)
    return 2;
  return cb.ok ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
  ov_log_set_sink(ovd_tool_log_to_stderr);
  if (argc >= 5)
    return run(argc, argv);
  fprintf(stderr, "usage: ovd_action_tool <action> <game folder> <project> <key.pem> [arguments]\n");
  return 2;
}
