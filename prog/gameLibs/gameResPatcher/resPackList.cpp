// Loading a resource-list file with its pack headers (see resPackList.h).
#include "resPackList.h"

#include "gameResPatcher.h"

#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_fileIo.h>
#include <osApiWrappers/kvl_basePath.h>
#include <util/kvl_log.h>

#include <stdio.h>
#include <string.h>

namespace
{
// Ties one block of the list file to the caller's vectors for that kind, held by reference so the
// loop fills them directly. `skipped` counts only the packs the progress bar declined, not those
// dropped as too long or unreadable.
struct PackKindList
{
  const char *blockName;
  bool dxp;
  std::vector<LoadedResPack> &packs;
  std::vector<std::string> &outNames;
  int skipped = 0;
};

// The result ends in a slash, so a listed name can be appended as it is. A list path without a
// folder part gives "./" rather than an empty base, which the slash would turn into the root
// folder.
std::string list_base_folder(const char *list_path, const char *pack_base)
{
  char base[KVL_MAX_PATH];
  if (pack_base)
    snprintf(base, sizeof(base), "%s", pack_base);
  else
    get_file_location(base, list_path);
  normalize_path_in_place(base);
  if (!base[0])
    strcpy(base, "./");
  append_slash(base);
  return base;
}

bool read_pack(LoadedResPack &pack, const std::string &path, bool dxp, bool new_list, bool allow_old_layouts)
{
  const std::string openName = new_list ? path + "cache.bin" : path;
  FullFileLoadCB crd(openName.c_str());
  if (!crd.fileHandle)
  {
    logerr("failed to open %s", openName.c_str());
    return false;
  }
  // The size of a header copy says nothing about the pack it describes, so it is passed as
  // unknown.
  const int64_t fileSize = new_list ? -1 : crd.getTargetDataSize();
  return dxp ? read_dxp_header(pack, crd, fileSize, allow_old_layouts) : read_grp_header(pack, crd, fileSize);
}
} // namespace

bool load_res_pack_list(const char *list_path, const char *pack_base, const char *out_base, std::vector<LoadedResPack> &dxp,
  std::vector<LoadedResPack> &grp, std::vector<std::string> &grp_out_names, std::vector<std::string> &dxp_out_names,
  bool new_list, IGameResPatchProgressBar *progress_bar, bool allow_old_layouts)
{
  // The list may come from a downloaded image: it can neither end the
  // program when malformed nor pull in other files.
  DataBlock blk;
  if (!dblk::load_with_flags(blk, list_path, dblk::LOAD_ROBUST | dblk::LOAD_INCLUDE_BAN))
  {
    logerr("cannot load res pack list: %s", list_path);
    return false;
  }
  const std::string base = list_base_folder(list_path, pack_base);
  const int packNameId = blk.getNameId("pack");
  // The order matters twice: texture packs are loaded first, and the log line at the end reads the
  // skip counts by index, 0 for dxp and 1 for grp.
  PackKindList kinds[] = {{"ddsxTexPacks", true, dxp, dxp_out_names}, {"gameResPacks", false, grp, grp_out_names}};
  for (PackKindList &kind : kinds)
  {
    const int blockId = blk.getNameId(kind.blockName);
    const DataBlock *list = blockId >= 0 ? blk.getBlockByNameIdConst(blockId) : nullptr;
    for (uint32_t i = 0; list && packNameId >= 0 && i < list->paramCount(); i++)
    {
      if (list->getParamNameId(i) != packNameId || list->getParamType(i) != DataBlock::TYPE_STRING)
        continue;
      // Packs loaded before the cancel stay in the caller's vectors.
      if (progress_bar && progress_bar->isCancelled())
        return false;
      const char *name = list->getStrAt(i);
      const std::string path = base + name;
      // Measured without the "cache.bin" suffix: a path of 259 characters passes, one of 260 is
      // dropped.
      if (path.size() > size_t(MAX_RES_PACK_PATH))
      {
        logerr("pack path of %d characters is longer than %d: %s", int(path.size()), MAX_RES_PACK_PATH, path.c_str());
        continue;
      }
      if (progress_bar && progress_bar->skipPack(path.c_str()))
      {
        kind.skipped++;
        continue;
      }
      LoadedResPack pack;
      if (!read_pack(pack, path, kind.dxp, new_list, allow_old_layouts))
        continue;
      // The entry names stay valid because the move hands over the blob's heap block without
      // relocating it.
      kind.packs.push_back(std::move(pack));
      // Reached only by packs that were kept, so index i means the same pack in both vectors, as
      // patch_pack_pass expects.
      if (out_base)
        kind.outNames.push_back(std::string(out_base) + "/" + name);
    }
  }
  logdbg("%s: loaded %d grp(s) and %d dxp(s) from %s; skipped %d grp and %d dxp", new_list ? "NEW" : "OLD", int(grp.size()),
    int(dxp.size()), list_path, kinds[1].skipped, kinds[0].skipped);
  return true;
}
