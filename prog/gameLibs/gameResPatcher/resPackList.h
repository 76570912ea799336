// Loading a resource-list file (resPacks.blk) with the headers of the packs
// it names. The block "ddsxTexPacks" lists texture packs and "gameResPacks"
// game-resource packs, one string parameter "pack" per file, relative to the
// list's base folder.
#pragma once

#include "resPack.h"

#include <string>
#include <vector>

class IGameResPatchProgressBar;

// The longest pack path (base folder and listed name) the game's lists use.
constexpr int MAX_RES_PACK_PATH = 259;

// Loads the list at `list_path` and appends its packs to `dxp` and `grp`.
// `pack_base` (null: the list's folder) is the folder the names are relative
// to; with `out_base`, out_base + "/" + name of every loaded pack is appended
// to the output-name list of its kind, index for index. `new_list` reads the
// header copies (path + "cache.bin") inside a mounted patch image instead of
// the packs themselves; `allow_old_layouts` accepts version-1 texture packs.
// A pack that cannot be opened or read is dropped (logged); false only when
// the list file cannot be loaded or the progress bar cancels.
bool load_res_pack_list(const char *list_path, const char *pack_base, const char *out_base, std::vector<LoadedResPack> &dxp,
  std::vector<LoadedResPack> &grp, std::vector<std::string> &grp_out_names, std::vector<std::string> &dxp_out_names,
  bool new_list, IGameResPatchProgressBar *progress_bar, bool allow_old_layouts);
