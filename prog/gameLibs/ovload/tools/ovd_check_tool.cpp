// ovd_check_tool check <game folder> <project> <key.pem>: runs the fast
// check of the installed game through the engine interface with the poll
// queue, as the launcher does, and prints every damaged file, one a line.
// Exit 0 when the check ran, 1 when it did not.
//
// ovd_check_tool save <description> <file> [count]: saves the file's bytes
// as a new description `count` times (default 1), as the launcher does
// after fetching one; exit 0 when every save succeeded.
#include "ovd_quietCallback.h"
#include "ovd_toolRun.h"

#include <ovload/ovd_ovpFile.h>

#include <ov_log.h>

#include <ovd_fileUtils.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
class PrintingCallback final : public OvdQuietCallback
{
public:
  PrintingCallback() : OvdQuietCallback(true) {}
  void onStateChanged(int32_t state, int32_t previous) override { idle = state == OV2_STATE_UNKNOWN && previous; }
  void onFilesCheckResult(IOvmira2Strings *bad) override
  {
    for (uint32_t i = 0; i < bad->count(); ++i)
      puts(bad->at(i));
  }
  void onError(int32_t code) override
  {
    fprintf(stderr, "error %d\n", code);
    failed = true;
  }

  bool idle = false;
  bool failed = false;
};

int check(const char *folder, const char *project_name, const char *key_path)
{
  OvdLoader *engine = ovd_tool_create_engine(key_path);
  if (!engine)
    return 1;
  ovd_tool_keep_local(engine);
  PrintingCallback cb;
  IOvmira2DownloaderProject *project = engine->createProject(project_name, folder, &cb);
  project->checkFast();
  ovd_tool_poll_until(project, [&] { return cb.idle || cb.failed; }, std::chrono::minutes(10));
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
  ov_log_set_sink(ovd_tool_log_to_stderr);
  if (argc == 5 && strcmp(argv[1], "check") == 0)
    return check(argv[2], argv[3], argv[4]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "save") == 0)
    return save(argv[2], argv[3], argc == 5 ? strtol(argv[4], nullptr, 10) : 1);
  fprintf(stderr, "usage: ovd_check_tool check <game folder> <project> <key.pem> | save <ovp> <file> [count]\n");
  return 2;
}
