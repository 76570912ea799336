// The script module "launcher.system", so far its run-state part: the
// functions with which scripts tell the shell's background start what to do
// (show only a tray icon; the last work completed, from which the
// background auto-exit counts). Main thread only.
#pragma once

class SqModules;

void bind_launcher_system(SqModules *modules);
