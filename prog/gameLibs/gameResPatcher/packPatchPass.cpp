// One pass of the patcher over the new packs of one kind (see packPatchPass.h).
//
// Old packs are searched in list order, the one at the same path first. Each
// old pack has one reader, opened on its first use and kept for the pass; an
// old pack is retired once the new pack at its path is written, so later
// packs never read a file that may already have been replaced.
#include "packPatchPass.h"

#include "gameResPatcher.h"
#include "packFiles.h"
#include "resPackIndex.h"
#include "texNameOptions.h"

#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <memory>
#include <string.h>

namespace
{
// Texture data after every texture but a pack's last starts on this boundary.
constexpr uint32_t TEX_DATA_ALIGN = 8;
constexpr const char *TEMP_SUFFIX = ".1";

struct OldSource
{
  LoadedResPack *pack;
  PackSourceFile file;
  bool retired = false;
};

struct FoundData
{
  OldSource *source = nullptr;
  const ResPackEntry *entry = nullptr;
};

class PatchPass
{
public:
  PatchPass(const PatchPassSetup &s, std::vector<LoadedResPack> &old_packs, PatchCounters &c, int64_t new_total) :
    setup(s), counters(c), newTotal(new_total), sources(old_packs.size())
  {
    for (size_t i = 0; i < old_packs.size(); i++)
      sources[i].pack = &old_packs[i];
  }

  // False when cancelled.
  bool patchPack(const LoadedResPack &np, const std::string &out_name)
  {
    if (cancelled())
      return false;
    const int64_t packEnd = done + np.fileSize;
    counters.total += np.fileSize;
    if (alreadyIdentical(np))
    {
      if (!setup.dryRun)
        erase_file((np.path + TEMP_SUFFIX).c_str());
      counters.identical += np.fileSize;
      advance(np.fileSize);
      return true;
    }
    OldSource *same = findSamePath(np.path);
    std::unique_ptr<PackTempFile> tmp;
    if (!setup.dryRun)
    {
      tmp = std::make_unique<PackTempFile>(np.path + TEMP_SUFFIX);
      if (!tmp->isOpen())
      {
        logerr("failed to create temp: %s", tmp->path().c_str());
        tmp.reset();
        advance(np.fileSize);
        return true;
      }
      static const uint8_t END_MARK[4] = {};
      tmp->writeAt(np.fileSize - int64_t(sizeof(END_MARK)), END_MARK, sizeof(END_MARK));
      tmp->writeAt(0, np.headerBlob.get(), np.headerBlobSize);
    }
    counters.reused += np.headerBlobSize;
    advance(np.headerBlobSize);

    for (size_t i = 0; i < np.entries.size(); i++)
    {
      if (cancelled())
        return false; // the temporary file goes with `tmp`
      const ResPackEntry &e = np.entries[i];
      const FoundData found = setup.textures ? findTexture(e, same) : findResource(e, same);
      if (found.source && found.source->file.open(found.source->pack->path))
        reuse(tmp.get(), e, *found.entry, found.source->file, i + 1 == np.entries.size());
      advance(e.dataSize);
    }
    if (same)
    {
      same->file.close();
      same->retired = true;
    }
    if (tmp)
      finish(*tmp, np.path, out_name);
    if (packEnd > done)
      advance(packEnd - done); // the padding between entries
    return true;
  }

private:
  bool cancelled() const { return setup.progressBar && setup.progressBar->isCancelled(); }

  void advance(int64_t bytes)
  {
    done += bytes;
    if (setup.progressBar && newTotal > 0)
      setup.progressBar->setProgress(int(std::min<int64_t>(done, newTotal) * 1000 / newTotal));
  }

  // The pack on disk already starts with the new header blob.
  static bool alreadyIdentical(const LoadedResPack &np)
  {
    const df_handle h = df_open(np.path.c_str(), DF_READ | DF_REALFILE_ONLY | DF_IGNORE_MISSING);
    if (!h)
      return false;
    std::unique_ptr<uint8_t[]> onDisk(new uint8_t[np.headerBlobSize]);
    const int64_t got = df_read(h, onDisk.get(), np.headerBlobSize);
    df_close(h);
    if (got != int64_t(np.headerBlobSize))
    {
      logdbg("damaged %s", np.path.c_str());
      return false;
    }
    return memcmp(onDisk.get(), np.headerBlob.get(), np.headerBlobSize) == 0;
  }

  OldSource *findSamePath(const std::string &path)
  {
    for (OldSource &s : sources)
      if (!s.retired && str_icmp_fast(s.pack->path.c_str(), path.c_str()) == 0)
        return &s;
    return nullptr;
  }

  // The first old pack, the one at the same path first, in which `find`
  // yields an entry; `moved` tells whether that was another pack.
  template <class Find>
  FoundData searchOld(OldSource *same, Find find, bool &moved)
  {
    moved = false;
    if (same)
      if (const int idx = find(*same->pack); idx >= 0)
        return {same, &same->pack->entries[idx]};
    for (OldSource &s : sources)
      if (&s != same && !s.retired)
        if (const int idx = find(*s.pack); idx >= 0)
        {
          moved = true;
          return {&s, &s.pack->entries[idx]};
        }
    return {};
  }

  FoundData findResource(const ResPackEntry &e, OldSource *same)
  {
    bool moved = false;
    FoundData f;
    if (e.name)
      f = searchOld(same, [&](LoadedResPack &p) { return find_res_pack_entry(p, e.name); }, moved);
    if (!f.source)
    {
      logdbg("new res: %s  sz=%d", e.name ? e.name : "", e.dataSize);
      return {};
    }
    if (moved)
      logdbg("moved res: %s  sz=%d", e.name, e.dataSize);
    return f.entry->dataSize == e.dataSize ? f : FoundData{};
  }

  FoundData findTexture(const ResPackEntry &e, OldSource *same)
  {
    TexNameOptions options;
    std::string base;
    bool moved = false;
    FoundData f;
    if (e.name && TexNameOptions::decode(options, e.name, &base))
      f = searchOld(same, [&](LoadedResPack &p) { return find_res_pack_texture(p, base.c_str(), base.size()); }, moved);
    if (!f.source)
    {
      logdbg("new tex: %s  sz=%d", e.name ? e.name : "", e.dataSize);
      return {};
    }
    if (moved)
      logdbg("moved tex: %s  sz=%d", e.name, e.dataSize);
    const ResPackEntry &o = *f.entry;
    return o.texWidth == e.texWidth && o.texHeight == e.texHeight && o.texFormat == e.texFormat ? f : FoundData{};
  }

  // Copies the old data of one entry into the new pack. A texture takes as
  // much old data as fits and stays zero beyond it; a failed copy is zeroed
  // again and counts nothing. The temporary file starts all zero, so only
  // copied bytes are ever written.
  void reuse(PackTempFile *tmp, const ResPackEntry &e, const ResPackEntry &old, PackSourceFile &src, bool last)
  {
    const int64_t copyLen = std::min(old.dataSize, e.dataSize);
    if (tmp && !src.copyTo(*tmp, e.dataOfs, old.dataOfs, copyLen))
    {
      tmp->zeroAt(e.dataOfs, copyLen);
      return;
    }
    int64_t pad = 0;
    if (setup.textures && !last)
      pad = (TEX_DATA_ALIGN - e.dataSize % TEX_DATA_ALIGN) % TEX_DATA_ALIGN;
    counters.reused += int64_t(e.dataSize) + pad;
  }

  // Moves the finished pack to its output name (the rename replaces an old
  // file there). With a cache folder, the game folder's copy goes only once
  // the new pack is in place.
  void finish(PackTempFile &tmp, const std::string &listed_path, const std::string &out_name)
  {
    tmp.commit();
    make_path_folders(out_name.c_str());
    if (!rename_file(tmp.path().c_str(), out_name.c_str()))
    {
      logerr("failed to move %s to %s", tmp.path().c_str(), out_name.c_str());
      erase_file(tmp.path().c_str());
      return;
    }
    if (setup.inCache)
      erase_file(listed_path.c_str());
  }

  const PatchPassSetup &setup;
  PatchCounters &counters;
  const int64_t newTotal;
  int64_t done = 0;
  std::vector<OldSource> sources;
};
} // namespace

bool patch_pack_pass(const PatchPassSetup &setup, const std::vector<LoadedResPack> &new_packs,
  const std::vector<std::string> &out_names, std::vector<LoadedResPack> &old_packs, PatchCounters &counters)
{
  int64_t newTotal = 0;
  for (const LoadedResPack &p : new_packs)
    newTotal += p.fileSize;
  PatchPass pass(setup, old_packs, counters, newTotal);
  for (size_t i = 0; i < new_packs.size(); i++)
    if (!pass.patchPack(new_packs[i], out_names[i]))
      return false;
  return true;
}
