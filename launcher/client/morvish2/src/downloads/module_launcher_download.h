// The script module "launcher.ovdownload": the download engine's state and
// error numbers as constants, and the functions with which scripts check,
// download, update, uninstall and purify a game folder's files, choose
// content packs and set up the download loader. Main thread only.
#pragma once

#include <stdint.h>

class SqModules;
struct LauncherRunState;

// The functions reach the loader, the session and the file manager of
// `state`, which outlives the VM.
void bind_launcher_download(SqModules *modules, LauncherRunState &state);

// getTimeDiff's clock: the first call remembers its time, a reset moves the
// remembered time to the call's; the answer is the whole seconds since then.
class RememberedTime
{
public:
  int64_t secondsSince(int64_t now, bool reset);

private:
  int64_t start = -1;
};
