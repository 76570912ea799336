/*
 * Passes the process arguments straight to launcher_process_entry, whose return value becomes the
 * exit code.
 */
#include "process_entry.h"

#include <fileVersion.h>

KV_FILE_VERSION_NOTE(KV_LAUNCHER_VERSION_MAJOR, KV_LAUNCHER_VERSION_MINOR, KV_LAUNCHER_VERSION_BUILD,
  KV_LAUNCHER_VERSION_REVISION);

int main(int argc, char **argv) { return launcher_process_entry(argc, argv); }
