#include "ovd_partial.h"

#include "ovd_fileUtils.h"
#include "ovd_resumeData.h"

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
    entry.state2 = 2;
    selection.set(i);
    ov_log("Additional download %s", entry.path.c_str());
    if (!entry.inPack || project->contentPackFolder.empty())
      continue;
    for (const std::string &tag : entry.tags)
    {
      const std::string pack = ovd_pack_name(tag);
      if (pack.empty() || !pack_tags.insert(tag).second)
        continue;
      const OvPath whole = ov_path_join(project->contentPackFolder, pack + ".rq2");
      const OvPath partial = ov_path_join(project->contentPackFolder, pack + ".rqp");
      if (!ov_file_exists(whole) && !ov_file_exists(partial))
        write_request(partial);
    }
  }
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
    if (!all || !write_request(whole))
      continue;
    ov_log("%s created because all pack files are requested", whole.c_str());
    const OvPath partial = ov_path_join(project->contentPackFolder, pack + ".rqp");
    if (ov_file_exists(partial))
      ov_delete_file(partial);
  }
  return true;
}

bool OvdProject::Download::buildSeedResume()
{
  const lt::file_storage &fs = torrentInfo->files();
  OvdResume resume;
  resume.params.info_hashes = torrentInfo->info_hashes();
  resume.params.save_path = ov_path_parent(project->folder.text()).text();
  resume.params.have_pieces.resize(torrentInfo->num_pieces(), false);
  resume.params.file_priorities.assign(size_t(fs.num_files()), lt::dont_download);
  resume.files.resize(size_t(fs.num_files()));
  for (const lt::file_index_t t : fs.file_range())
    resume.mappedFiles.push_back(fs.file_path(t));
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    const int t = torrentFileIndex(i);
    if (t < 0)
      continue;
    const OvPath path = ov_path_join(project->folder, files[i].path.text());
    OvdResumeFile &file = resume.files[size_t(t)];
    file.size = std::max<int64_t>(ov_file_size(path), 0);
    file.mtime = ov_file_mtime(path);
    if (!selection.test(i))
      continue;
    resume.params.file_priorities[size_t(t)] = lt::default_priority;
    file.complete = file.size == files[i].length;
    if (!file.complete)
      continue;
    const lt::file_index_t index(t);
    const int first = static_cast<int>(fs.map_file(index, 0, 1).piece);
    const int last = static_cast<int>(fs.map_file(index, files[i].length - 1, 1).piece);
    for (int p = first; p <= last; ++p)
      resume.params.have_pieces.set_bit(lt::piece_index_t(p));
  }
  const OvPath path = ovd_resume_path(project->ovpPath);
  if (!ov_write_file_bytes(path, ovd_write_resume(resume)))
  {
    ov_log("Couldn't save resume info %s", path.c_str());
    return false;
  }
  return true;
}

void OvdProject::PartialDownload::run()
{
  const OvPath resume = ovd_resume_path(project->ovpPath);
  if (ov_file_exists(resume) && ov_delete_file(resume))
    ov_log("Obsolete resume info has been removed");
  if (stopEvent.isSet())
    return stop();
  OvdBitSet added;
  if (!requestPackFiles(&added))
  {
    ov_log("Nothing to partial download");
    return;
  }
  ov_log("Creating resume info for partial download...");
  project->setState(OV2_STATE_CHECKING, false);
  project->onProgress(0);
  if (stopEvent.isSet())
    return stop();
  Download::run();
}

OvdProject::Seed::Seed(OvdProject *owner) : Download(owner, "Files update", true)
{
  forceGameFolder = true;
  seedMode = true;
}

void OvdProject::Seed::run()
{
  ov_log("Creating resume info for forced seeding...");
  project->setState(OV2_STATE_CHECKING, false);
  project->onProgress(0);
  if (buildSeedResume())
    Download::run();
  else
    project->onTerminated();
}
