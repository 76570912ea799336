// The game-resource patcher: builds the new version of every game-resource
// (grp) and texture (dxp) pack of a game folder from the data that the old
// packs already hold, so that a following download only fetches what changed.
//
// The new pack headers come from a resource patch image (an arkfs dump that
// holds the new resource list and, per pack, a copy of its header); the image
// of the previous version lives in the game folder and is replaced by the new
// one when the patch completes. Nothing is kept between calls.
#pragma once

#include <stdint.h>

// What the patcher reports while it works. Every method is called on the
// patcher's own (calling) thread.
class IGameResPatchProgressBar
{
public:
  // 0 preparing, 1 game-resource packs, 2 texture packs, 3 finishing.
  virtual void setStage(int stage) = 0;
  // Progress of the current stage in tenths of a percent (0 to 1000).
  virtual void setProgress(int tenths_of_percent) = 0;
  // Asked between packs and between entries; true stops the patch.
  virtual bool isCancelled() = 0;
  // True leaves the pack at this path out of the patch (and out of the
  // sources of reusable data).
  virtual bool skipPack(const char *pack_path) = 0;

protected:
  ~IGameResPatchProgressBar() = default;
};

// Patches the packs listed in root/mount/<res_list_name> ("." for the game
// folder itself). `cache` (null or empty: in place) receives the new packs
// instead of the game folder. `image` is the new patch image; the old one is
// root/mount/<cache_file_name>. A dry run writes nothing and counts as if
// every copy succeeded.
// Returns -1 when cancelled or when the new image or a pack list cannot be
// loaded, 0 when the old image cannot be loaded, otherwise the percentage of
// the new packs' bytes already present (100 when there is nothing to patch).
// Stream exceptions (KorvelException) of a failed write leave the function;
// the old image then stays in place.
int patch_update_game_resources(const char *root, const char *cache, const void *image, int32_t image_size, const char *mount,
  IGameResPatchProgressBar *progress_bar, bool dry_run, const char *cache_file_name, const char *res_list_name);
