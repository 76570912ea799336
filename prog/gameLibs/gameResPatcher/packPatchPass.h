// One pass of the patcher over the new packs of one kind (game resources or
// textures): every new pack is written from its new header blob and the
// unchanged entries of the old packs.
#pragma once

#include "resPack.h"

#include <stdint.h>
#include <string>
#include <vector>

class IGameResPatchProgressBar;

struct PatchCounters
{
  int64_t total = 0;     // size of all new packs
  int64_t reused = 0;    // bytes written from old data, header blobs included
  int64_t identical = 0; // size of the packs already identical on disk
};

struct PatchPassSetup
{
  bool textures = false; // dxp: entries matched by base name and texture header
  bool dryRun = false;
  bool inCache = false;  // the new packs go to a cache folder, not in place
  IGameResPatchProgressBar *progressBar = nullptr;
};

// Patches `new_packs` (their listed paths in the game folder, `out_names`
// where each finished pack goes) from `old_packs`; an old pack with the same
// path is used up by its new pack. False when cancelled: the pack in work is
// left unfinished and removed, the packs after it untouched. Write failures
// throw IGenSave::SaveException.
bool patch_pack_pass(const PatchPassSetup &setup, const std::vector<LoadedResPack> &new_packs,
  const std::vector<std::string> &out_names, std::vector<LoadedResPack> &old_packs, PatchCounters &counters);
