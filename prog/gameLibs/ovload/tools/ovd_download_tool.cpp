// ovd_download_tool <game folder> <project> <key.pem> [--pack NAME]...
//   [--peer HOST:PORT]... [--seed URL]... [--cdn URL]...
// downloads the game the folder's signed description lists through the
// engine interface with the poll queue, as the launcher does: from forced
// peers (a seeder), ordinary HTTP seeds and highband seeds (a CDN), with
// the named content packs. DHT, local discovery and port mapping are off.
// Prints every file as it becomes complete ("file <path>"), then "done".
// Exit 0 when the download is done, 1 on an engine error or after ten
// minutes. OVD_TOOL_LOG=1 copies the engine log to stderr.
#include <ovd_loader.h>

#include <ov_file.h>
#include <ov_log.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>

namespace
{
void log_to_stderr(const char *text)
{
  if (getenv("OVD_TOOL_LOG"))
    fputs(text, stderr);
}

class DownloadCallback final : public IOvmira2DownloaderProjectCB
{
public:
  void onStateChanged(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onNetworkStats(const OvdNetStatus *) override {}
  void onContentPackComplete(const char *) override {}
  void onFileComplete(const char *path) override
  {
    printf("file %s\n", path);
    fflush(stdout);
  }
  void onActionTerminated() override {}
  void onFilesCheckResult(IOvmira2Strings *) override {}
  void onFilesCheckDone() override {}
  void onDownloadDone() override { done = true; }
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t code) override
  {
    fprintf(stderr, "error %d\n", code);
    failed = true;
  }
  void onTorrentPause(bool) override {}
  void onFilesToDownload(IOvmira2Strings *) override {}
  void onDownloadSize(uint64_t, uint64_t) override {}
  int32_t onFilesStatus(IOvmira2Strings *) override { return 0; }
  IOvmira2String *translateUnpackPath(const char *, const char *, int32_t) override { return nullptr; }
  bool usePollQueue() override { return true; }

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
  ov_log_set_sink(log_to_stderr);
  if (argc < 4 || (argc - 4) % 2)
    return usage();
  OvBytes key;
  if (!ov_read_file(OvPath(argv[3]), key))
  {
    fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  OvdLoader *engine = OvdLoader::create();
  engine->setOvpSignKey(std::string(key.begin(), key.end()));
  engine->setDht(false);
  engine->setLsd(false);
  engine->setPortMapping(false, false);
  engine->setListenPorts(0, 0);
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
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!cb.done && !cb.failed && std::chrono::steady_clock::now() < until)
  {
    while (project->poll())
    {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (cb.done)
    puts("done");
  engine->release();
  return cb.done ? 0 : 1;
}
