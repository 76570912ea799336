// ovd_check_tool check <game folder> <project> <key.pem>: runs the fast
// check of the installed game through the engine interface with the poll
// queue, as the launcher does, and prints every damaged file, one a line.
// Exit 0 when the check ran, 1 when it did not.
//
// ovd_check_tool save <description> <file> [count]: saves the file's bytes
// as a new description `count` times (default 1), as the launcher does
// after fetching one; exit 0 when every save succeeded.
#include <ovd_fileUtils.h>
#include <ovd_loader.h>

#include <ov_file.h>
#include <ov_log.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
void log_to_stderr(const char *text)
{
  if (getenv("OVD_TOOL_LOG"))
    fputs(text, stderr);
}

class PrintingCallback final : public IOvmira2DownloaderProjectCB
{
public:
  void onStateChanged(int32_t state, int32_t previous) override { idle = state == OV2_STATE_UNKNOWN && previous; }
  void onProgress(float) override {}
  void onNetworkStats(const OvdNetStatus *) override {}
  void onContentPackComplete(const char *) override {}
  void onFileComplete(const char *) override {}
  void onActionTerminated() override {}
  void onFilesCheckResult(IOvmira2Strings *bad) override
  {
    for (uint32_t i = 0; i < bad->count(); ++i)
      puts(bad->at(i));
  }
  void onFilesCheckDone() override {}
  void onDownloadDone() override {}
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

  bool idle = false;
  bool failed = false;
};

int check(const char *folder, const char *project_name, const char *key_path)
{
  OvBytes key;
  if (!ov_read_file(OvPath(key_path), key))
    return 1;
  IOvmira2Downloader *engine = OvdLoader::create();
  static_cast<OvdLoader *>(engine)->setOvpSignKey(std::string(key.begin(), key.end()));
  PrintingCallback cb;
  IOvmira2DownloaderProject *project = engine->createProject(project_name, folder, &cb);
  project->checkFast();
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!cb.idle && !cb.failed && std::chrono::steady_clock::now() < until)
  {
    while (project->poll())
    {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ok = cb.idle && !cb.failed;
  engine->release();
  return ok ? 0 : 1;
}

int save(const char *ovp, const char *file, long count)
{
  OvBytes bytes;
  if (!ov_read_file(OvPath(file), bytes))
    return 1;
  for (long i = 0; i < count; ++i)
    if (!ovd_save_new_ovp(OvPath(ovp), bytes))
      return 1;
  return 0;
}
} // namespace

int main(int argc, char **argv)
{
  ov_log_set_sink(log_to_stderr);
  if (argc == 5 && strcmp(argv[1], "check") == 0)
    return check(argv[2], argv[3], argv[4]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "save") == 0)
    return save(argv[2], argv[3], argc == 5 ? strtol(argv[4], nullptr, 10) : 1);
  fprintf(stderr, "usage: ovd_check_tool check <game folder> <project> <key.pem> | save <ovp> <file> [count]\n");
  return 2;
}
