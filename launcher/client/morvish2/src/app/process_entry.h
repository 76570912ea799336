// The launcher's process entry and engine start-up.
#pragma once

// Sets up the engine from the arguments (the engine switches, base paths,
// current folder, log file, remote-desktop mode), runs app_main and returns
// its exit code.
int launcher_process_entry(int argc, char **argv);
