// The blocks are never destroyed: code that runs during exit may still read
// them after the release emptied them.
#include <startup/kvl_settingsBlk.h>
#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockArkfs.h>

#include <mutex>
#include <stdlib.h>

DataBlock *(*get_settings_blk)() = nullptr;
DataBlock *(*get_game_params_blk)() = nullptr;

namespace
{
DataBlock *settings = nullptr;
DataBlock *game_params = nullptr;
std::once_flag installed;

DataBlock *settings_blk() { return settings; }
DataBlock *game_params_blk() { return game_params; }
} // namespace

void init_settings_blk_getters()
{
  std::call_once(installed, [] {
    settings = new DataBlock;
    game_params = new DataBlock;
    get_settings_blk = settings_blk;
    get_game_params_blk = game_params_blk;
    atexit(release_settings_blk_getters);
  });
}

void release_settings_blk_getters()
{
  if (settings)
    settings->resetAndReleaseSharedNameMap();
  if (game_params)
    game_params->resetAndReleaseSharedNameMap();
  dblk::release_arkfs_blk_namemaps();
  dblk::release_arkfs_blk_ddicts();
}
