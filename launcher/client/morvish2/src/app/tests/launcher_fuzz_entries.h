// Entry points of the launcher's fuzz targets (../fuzz) and of the test that
// replays their saved corpora. Each traps when a property fails.
#pragma once

#include "app_main.h"
#include "execute_rule.h"
#include "file_manager.h"
#include "run_state.h"

#include <ioSys/kvl_dataBlock.h>

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#define LAUNCHER_FUZZ_CHECK(cond) \
  do                              \
  {                               \
    if (!(cond))                  \
      __builtin_trap();           \
  } while (0)

// The UI archive's start files: the bytes as a zip, mounted, then the
// settings, configuration and version read from it.
inline void fuzz_ui_archive(const uint8_t *data, size_t size)
{
  // As the start-up has it: errors of .blk files are not fatal.
  DataBlock::fatalOnLoadError = DataBlock::fatalOnBadValue = DataBlock::fatalOnMissingParam =
    DataBlock::fatalOnWrongType = false;
  FileManager fm(false, true);
  const std::vector<char> bytes(data, data + size);
  if (!fm.mountZipBuffer("", bytes, nullptr))
    return;
  LauncherRunState s;
  s.fileManager = &fm;
  if (read_launcher_settings(s))
  {
    LAUNCHER_FUZZ_CHECK(s.launcherVersion.find_first_of(" \t\r\n") == std::string::npos);
  }
}

// The just-update program check never accepts a path outside the folder.
inline void fuzz_execute_rule(const uint8_t *data, size_t size)
{
  const std::string folder = "/opt/game";
  std::string program, parameters;
  if (!accept_execute_command(std::string((const char *)data, size), folder, program, parameters))
    return;
  LAUNCHER_FUZZ_CHECK(program.compare(0, folder.size() + 1, folder + "/") == 0);
  OvPath canonical(program);
  canonical.canonicalize();
  LAUNCHER_FUZZ_CHECK(canonical.text() == program);
  LAUNCHER_FUZZ_CHECK(program.find("/../") == std::string::npos && program.find("/./") == std::string::npos);
}
