// The game-resource patch (see gameResPatcher.h): load both patch images,
// read the old pack list with the old image mounted and the new pack headers
// with the new image mounted, patch the grp packs, then the dxp packs, and
// keep the new image as the old image of the next update.
#include "gameResPatcher.h"

#include "oldArkfsDump.h"
#include "packPatchPass.h"
#include "resPackList.h"

#include <ioSys/kvl_arkfsLoad.h>
#include <ioSys/kvl_fileIo.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <util/kvl_log.h>

#include <string.h>
#include <string>
#include <vector>

namespace
{
// Lets unique_ptr give an image back through release() instead of delete, so the early returns
// below need no cleanup code.
struct ImageRelease
{
  void operator()(ArkfsImage *img) const { img->release(); }
};
using ImagePtr = std::unique_ptr<ArkfsImage, ImageRelease>;

// An image mounted for the life of the object; names under the mount point
// are looked up in it before the disk.
class ScopedMount
{
public:
  ScopedMount(ArkfsImage *img, const std::string &mount_point) : image(img), point(mount_point)
  {
    add_arkfs(image, true, point.data());
  }
  // The destructor body runs before the members go, so the mount point text still exists while the
  // image is being unmounted.
  ~ScopedMount() { remove_arkfs(image); }
  ScopedMount(const ScopedMount &) = delete;
  ScopedMount &operator=(const ScopedMount &) = delete;

private:
  ArkfsImage *image;
  std::string point; // the mount table keeps using this text while mounted
};

// Paths built from the caller's names. With root "game", mount "res" and no cache, listBase and
// cacheBase are "game/res" and the list is "game/res/<list_file>"; with cache "c", cacheBase
// becomes "c/res".
struct PatchPaths
{
  std::string listBase, cacheBase, mountPoint, listPath, oldImagePath;

  PatchPaths(const char *root, const char *cache, const char *mount, const char *cache_file, const char *list_file)
  {
    const std::string rootMount = std::string(root) + "/" + mount;
    listBase = rootMount;
    cacheBase = std::string(cache && *cache ? cache : root) + "/" + mount;
    // The "res" mount is attached at the root itself, "game/", while another mount such as "dlc"
    // is attached at "game/dlc/".
    mountPoint = strcmp(mount, "res") == 0 ? std::string(root) + "/" : rootMount + "/";
    listPath = rootMount + "/" + list_file;
    oldImagePath = rootMount + "/" + cache_file;
  }
};

// Tries the current layout first and converts the file from the older one when that load fails. A
// null result means neither way worked.
ImagePtr load_old_image(const std::string &path)
{
  if (ArkfsImage *img = load_arkfs_dump(path.c_str(), default_allocator, 0))
    return ImagePtr(img);
  std::vector<uint8_t> converted;
  if (transcode_old_arkfs_dump(converted, path.c_str()))
    return ImagePtr(load_arkfs_dump_from_mem(converted.data(), int(converted.size()), default_allocator));
  return nullptr;
}

// The packs of one version, split by kind. The Out vectors of the new version go to
// patch_pack_pass with their packs; those of the old version are filled but not used here.
struct PackLists
{
  std::vector<LoadedResPack> grp, dxp;
  std::vector<std::string> grpOut, dxpOut;
};

PatchCounters sum_counters(const PatchCounters &a, const PatchCounters &b)
{
  return {a.total + b.total, a.reused + b.reused, a.identical + b.identical};
}

// Integer percentage, rounded down: 50 reused and 100 identical of 200 bytes give 75, and 999 of
// 1000 give 99. An empty total counts as 100, which also avoids dividing by zero.
int64_t reuse_percent(const PatchCounters &c)
{
  return c.total ? (c.reused + c.identical) * 100 / c.total : 100;
}

// Writes the new image under a temporary name and moves it into place, so a
// failed write never leaves a truncated old image behind.
void keep_new_image(const void *image, int32_t image_size, const std::string &path)
{
  // The temporary name sits in the same folder as the target, so the rename is not a move between
  // folders.
  const std::string tmp = path + ".new";
  {
    FullFileSaveCB cb(tmp.c_str());
    if (!cb.fileHandle)
      throw IGenSave::SaveException("cannot create the resource patch image", 0);
    cb.write(image, image_size);
    // Closing is checked on its own because buffered data can still fail to reach the disk after
    // write() has returned.
    if (!cb.close())
      throw IGenSave::SaveException("cannot write the resource patch image", 0);
  }
  // The stream's scope has ended by now, so the file is closed before it is renamed.
  if (!rename_file(tmp.c_str(), path.c_str()))
  {
    erase_file(tmp.c_str());
    throw IGenSave::SaveException("cannot replace the resource patch image", 0);
  }
}

void log_results(const PatchCounters &grp, const PatchCounters &dxp, const char *status)
{
  const PatchCounters all = sum_counters(grp, dxp);
  // Bytes still to fetch: a total of 200 with 50 reused and 100 identical leaves 50.
  auto download = [](const PatchCounters &c) { return c.total - c.reused - c.identical; };
  logdbg("patch_update_game_resources results:\n"
         "    GRP (total/reused/ident)  %11lld / %11lld / %11lld\n"
         "    DxP (total/reused/ident)  %11lld / %11lld / %11lld\n"
         "    Reuse    (GRP/DxP/total)  %3lld%% / %3lld%% / %3lld%%\n"
         "    Download (GRP+DxP=total)  %11lld + %11lld = %11lld\n"
         "    %s\n",
    grp.total, grp.reused, grp.identical, dxp.total, dxp.reused, dxp.identical, reuse_percent(grp), reuse_percent(dxp),
    reuse_percent(all), download(grp), download(dxp), download(all), status);
}
} // namespace

// Both versions of the list are read through the same path; which image is mounted decides which
// version is found. The passes start after both lists have loaded, so a list that cannot be read
// ends the call with no pack patched.
int patch_update_game_resources(const char *root, const char *cache, const void *image, int32_t image_size, const char *mount,
  IGameResPatchProgressBar *progress_bar, bool dry_run, const char *cache_file_name, const char *res_list_name)
{
  if (!root || !mount || !cache_file_name || !res_list_name)
  {
    logerr("patch_update_game_resources: root, mount and file names are required");
    return -1;
  }
  if (progress_bar)
    progress_bar->setStage(0);
  logdbg("patch_update_game_resources%s\n    root: %s\n    cache: %s\n    image size: %d\n    mount: %s\n"
         "    cache file: %s\n    res list: %s",
    dry_run ? " [DRY RUN]" : "", root, cache ? cache : "", image_size, mount, cache_file_name, res_list_name);
  const PatchPaths paths(root, cache, mount, cache_file_name, res_list_name);
  // For the "." mount the list loader gets no base path at all instead of "root/.".
  const char *packBase = strcmp(mount, ".") == 0 ? nullptr : paths.listBase.c_str();

  ImagePtr newImage(load_arkfs_dump_from_mem(image, image_size, default_allocator));
  if (!newImage)
  {
    logerr("failed to load new ARKFS ptr=%p sz=%d", image, image_size);
    return -1;
  }
  ImagePtr oldImage = load_old_image(paths.oldImagePath);
  if (!oldImage)
  {
    logwarn("failed to load old ARKFS %s", paths.oldImagePath.c_str());
    // Without the old image the old packs cannot be described, so the call ends with 0 percent
    // before a pack is touched.
    return 0;
  }

  PackLists oldPacks, newPacks;
  bool loaded;
  {
    // The scope unmounts the old image before the new one takes the same mount point.
    ScopedMount mounted(oldImage.get(), paths.mountPoint);
    loaded = load_res_pack_list(paths.listPath.c_str(), packBase, nullptr, oldPacks.dxp, oldPacks.grp, oldPacks.grpOut,
      oldPacks.dxpOut, false, progress_bar, true);
  }
  if (!loaded)
  {
    logerr("can't load old packs");
    return -1;
  }
  {
    ScopedMount mounted(newImage.get(), paths.mountPoint);
    loaded = load_res_pack_list(paths.listPath.c_str(), packBase, paths.cacheBase.c_str(), newPacks.dxp, newPacks.grp,
      newPacks.grpOut, newPacks.dxpOut, true, progress_bar, false);
  }
  // Both mounts have ended, so the images can be released. The grp entries' names point into their
  // packs' own header blobs, not into an image.
  oldImage.reset();
  newImage.reset();
  if (!loaded)
  {
    logerr("can't load new pack headers");
    return -1;
  }

  PatchPassSetup setup;
  setup.dryRun = dry_run;
  // Same test as the one that picks cacheBase in PatchPaths; the two must agree on whether the
  // packs go to a separate folder.
  setup.inCache = cache && *cache;
  setup.progressBar = progress_bar;
  PatchCounters grp, dxp;
  if (progress_bar)
    progress_bar->setStage(1);
  if (!patch_pack_pass(setup, newPacks.grp, newPacks.grpOut, oldPacks.grp, grp))
    return -1;
  if (progress_bar)
    progress_bar->setStage(2);
  // The setup is shared by the two passes, so this flag must be switched after the grp pass and
  // before the dxp pass.
  setup.textures = true;
  if (!patch_pack_pass(setup, newPacks.dxp, newPacks.dxpOut, oldPacks.dxp, dxp))
    return -1;
  if (progress_bar)
    progress_bar->setStage(3);
  // Comes last because the stored image must describe the old packs until both passes have
  // succeeded. If the dxp pass returns false, the grp pass is already done but the old image stays
  // in place.
  if (!dry_run)
    keep_new_image(image, image_size, paths.oldImagePath);
  log_results(grp, dxp, dry_run ? "NO DATA CHANGED" : "FILES UPDATED");
  return int(reuse_percent(sum_counters(grp, dxp)));
}
