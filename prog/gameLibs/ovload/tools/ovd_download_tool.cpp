// ovd_download_tool <game folder> <project> <key.pem> [--pack NAME]...
//   [--peer HOST:PORT]... [--seed URL]... [--cdn URL]...
// downloads the game the folder's signed description lists through the
// engine interface with the poll queue, as the launcher does: from forced
// peers (a seeder), ordinary HTTP seeds and highband seeds (a CDN), with
// the named content packs. DHT, local discovery and port mapping are off.
// Prints every file as it becomes complete ("file <path>"), then "done".
// Exit 0 when the download is done, 1 on an engine error or after ten
// minutes. OVD_TOOL_LOG=1 copies the engine log to stderr.
#include "ovd_quietCallback.h"
#include "ovd_toolRun.h"

#include <ov_log.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace
{
class DownloadCallback final : public OvdQuietCallback
{
public:
  DownloadCallback() : OvdQuietCallback(true) {}
  void onFileComplete(const char *path) override
  {
    printf("file %s\n", path);
    fflush(stdout);
  }
  void onDownloadDone() override { done = true; }
  void onError(int32_t code) override
  {
    fprintf(stderr, "error %d\n", code);
    failed = true;
  }

  bool done = false;
  bool failed = false;
};

int usage()
{
  fprintf(stderr, "usage: ovd_download_tool <game folder> <project> <key.pem> [--pack NAME]... "
                  "[--peer HOST:PORT]... [--seed URL]... [--cdn URL]...\n");
  return 2;
}
} // namespace

int main(int argc, char **argv)
{
  ov_log_set_sink(ovd_tool_log_to_stderr);
  if (argc < 4 || (argc - 4) % 2)
    return usage();
  OvdLoader *engine = ovd_tool_create_engine(argv[3]);
  if (!engine)
  {
    fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  ovd_tool_keep_local(engine);
  DownloadCallback cb;
  IOvmira2DownloaderProject *project = engine->createProject(argv[2], argv[1], &cb);
  for (int i = 4; i < argc; i += 2)
  {
    const std::string option = argv[i], value = argv[i + 1];
    const size_t colon = value.rfind(':');
    if (option == "--pack")
      project->enablePack(value.c_str());
    else if (option == "--peer" && colon != std::string::npos)
      engine->forceAddPeer(value.substr(0, colon).c_str(), atoi(value.c_str() + colon + 1));
    else if (option == "--seed")
      engine->addHttpSeed(value.c_str(), 1);
    else if (option == "--cdn")
      engine->addHighbandSeed(value.c_str());
    else
    {
      engine->release();
      return usage();
    }
  }
  engine->waitForResolutions();
  project->download();
  ovd_tool_poll_until(project, [&] { return cb.done || cb.failed; }, std::chrono::minutes(10));
  if (cb.done)
    puts("done");
  engine->release();
  return cb.done ? 0 : 1;
}
