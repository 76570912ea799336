/*
 * Adds files asked for by name to a project's selection and hands over to the base download loop,
 * or enters that loop only to seed. In a partial download, a bit set of the newly added files
 * steers first the copying from storage and then the resume plan. The selection has to grow before
 * it is claimed.
 */
#include "ovd_partial.h"

#include "ovd_fileUtils.h"

#include <ov_file.h>
#include <ov_log.h>

#include <set>

namespace
{
bool write_request(const OvPath &path)
{
  return ov_create_folders(ov_path_parent(path.text())) && ov_write_file(path, "1");
}
} // namespace

// Full paths are first cut down to the project folder, and the first match in file order wins. The
// index also addresses the bits of `selection`; -1 must be tested before it is cast to size_t.
int OvdProject::Download::findFile(const OvPath &given)
{
  const OvPath path = given.isFull() ? ov_path_relative(given, project->folder) : given;
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  for (size_t i = 0; i < files.size(); ++i)
    if (ov_path_iequal(files[i].path, path))
      return int(i);
  ov_log("File %s not found in %s", given.c_str(), project->ovpPath.c_str());
  return -1;
}

// Three passes: find requested files not yet selected, select them and request their packs, then
// raise packs that became complete. False means nothing new was asked for, and neither the
// selection nor the disk was changed.
bool OvdProject::Download::requestPackFiles(OvdBitSet *added)
{
  std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  OvdBitSet local;
  OvdBitSet &bits = added ? *added : local;
  bits.resize(files.size());
  if (project->requestedFiles.empty())
    return false;
  bool any = false;
  for (const OvPath &path : project->requestedFiles)
  {
    const int index = findFile(path);
    if (index >= 0 && !selection.test(size_t(index)))
    {
      bits.set(size_t(index));
      any = true;
    }
  }
  if (!any)
    return false;
  std::set<std::string> pack_tags;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!bits.test(i))
      continue;
    OvdOvpData::FileEntry &entry = files[i];
    bool in_cache = false;
    const OvPath location = ovd_resolve_file(project->folder, project->ovpCacheFolder, entry.path, &in_cache);
    // The storage finds a file of the package cache only where it exists.
    if (in_cache && !ov_file_exists(location) &&
        !(ov_create_folders(ov_path_parent(location.text())) && ov_write_file(location, "")))
      ov_log("Couldn't create file %s", location.c_str());
    entry.partialPick = OvdPartialPick::Wanted;
    selection.set(i);
    ov_log("Additional download %s", entry.path.c_str());
    if (!entry.inPack || project->contentPackFolder.empty())
      continue;
    for (const std::string &tag : entry.tags)
    {
      const std::string pack = ovd_pack_name(tag);
      // The insert both skips tags already handled and collects them for the completeness pass
      // below.
      if (pack.empty() || !pack_tags.insert(tag).second)
        continue;
      const OvPath whole = ov_path_join(project->contentPackFolder, pack + ".rq2");
      const OvPath partial = ov_path_join(project->contentPackFolder, pack + ".rqp");
      if (!ov_file_exists(whole) && !ov_file_exists(partial))
        write_request(partial);
    }
  }
  // Needs all new bits in `selection` first. With members 3, 5 and 9, selecting 3 and 5 keeps the
  // .rqp; with 9 selected too, the .rq2 replaces it.
  for (const std::string &tag : pack_tags)
  {
    const std::string pack = ovd_pack_name(tag);
    const OvPath whole = ov_path_join(project->contentPackFolder, pack + ".rq2");
    if (ov_file_exists(whole))
      continue;
    const auto members = project->ovp.tagFiles.find(tag);
    bool all = true;
    for (const uint32_t member : members == project->ovp.tagFiles.end() ? std::vector<uint32_t>() : members->second)
      all = all && selection.test(member);
    // The whole-pack request is written before the partial one is deleted, so a failed write
    // leaves the .rqp in place.
    if (!all || !write_request(whole))
      continue;
    ov_log("%s created because all pack files are requested", whole.c_str());
    const OvPath partial = ov_path_join(project->contentPackFolder, pack + ".rqp");
    if (ov_file_exists(partial))
      ov_delete_file(partial);
  }
  return true;
}

bool OvdProject::Download::buildSeedResume() { return ovd_write_resume_plan(*this, selection, {}); }

void OvdProject::PartialDownload::run()
{
  removeResume(true);
  if (stopEvent.isSet())
    return stop();
  OvdBitSet added;
  if (!requestPackFiles(&added))
  {
    ov_log("Nothing to partial download");
    return;
  }
  if (!claimSelectedFiles())
    return project->onTerminated();
  ov_log("Creating resume info for partial download...");
  project->setState(OV2_STATE_CHECKING, false);
  bool copied = false;
  copyChangedFromStorage(added, copied);
  if (stopEvent.isSet())
    return stop();
  if (copied)
    project->setState(OV2_STATE_CHECKING, false);
  if (stopEvent.isSet())
    return stop();
  // Without a plan the loop checks the files itself.
  buildResumePlan(added);
  // The qualified name matters: a plain run() would dispatch back to this override and recurse.
  Download::run();
}

OvdProject::Seed::Seed(OvdProject *owner) : Update(owner, true)
{
  forceGameFolder = true;
  seedMode = true;
}

void OvdProject::Seed::run()
{
  ov_log("Creating resume info for forced seeding...");
  project->setState(OV2_STATE_CHECKING, false);
  project->onProgress(0);
  // Unlike a partial download, seeding ends here without a plan instead of letting the loop check
  // the files itself.
  if (buildSeedResume())
    Download::run();
  else
    project->onTerminated();
}
