#include "project_files_check.h"

#include "downloader_projects.h"

namespace
{
// How long the waiting form sleeps when the engine had nothing to deliver.
constexpr uint32_t CHECK_POLL_PAUSE_MS = 20;
} // namespace

int check_project_files_sync(
  LauncherRunState &state, const std::string &folder, const std::string &project, IScriptCall *sink)
{
  DownloaderProject *p = get_downloader_project(state, project, folder);
  if (sink)
  {
    p->checkFilesFast(sink);
    return 0;
  }
  SyncScriptCall call;
  p->checkFilesFast(&call);
  for (;;)
  {
    const int result = call.wait(0);
    if (result >= 0)
      return result;
    IOvmira2DownloaderProject *engine = p->project;
    if (!engine->poll())
      call.wait(CHECK_POLL_PAUSE_MS);
  }
}
