// The script module "launcher.system": its constants, the run-state
// accessors, and the natives of its areas (process starting, the
// background agent, system information, maintenance jobs, paths, the zip
// sections of package descriptions), each added by the area's own file.
// Main thread only.
#pragma once

class SqModules;
struct LauncherRunState;

// The natives read and write `state`, which outlives the VM.
void bind_launcher_system(SqModules *modules, LauncherRunState &state);
