#include "ovd_download.h"
#include "ovd_fileUtils.h"

#include <ov_file.h>
#include <ov_log.h>

#include <libtorrent/error_code.hpp>

#include <algorithm>
#include <climits>
#include <strings.h>

bool OvdPackNameLess::operator()(const std::string &a, const std::string &b) const
{
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

OvdProject::Download::Download(OvdProject *owner, const char *action_name, bool confirmation) :
  Action(owner, action_name)
{
  if (!confirmation)
    confirmEvent.set();
}

bool OvdProject::Download::prepare()
{
  if (!Action::prepare())
    return false;
  const OvdOvpData &ovp = project->ovp;
  if (ovp.project.empty() || ovp.version.empty())
  {
    ov_log("Couldn't get project or version from %s", project->ovpPath.c_str());
    return false;
  }
  OvBytes bytes;
  if (!ov_read_file(project->ovpPath, bytes))
  {
    ov_log("Couldn't read file %s", project->ovpPath.c_str());
    return false;
  }
  // A description of 100000 files passes libtorrent's default size and
  // token limits.
  lt::load_torrent_limits limits;
  limits.max_buffer_size = std::max(limits.max_buffer_size, int(std::min<size_t>(bytes.size(), INT_MAX)));
  limits.max_decode_tokens = std::max(limits.max_decode_tokens, int(ovp.files.size()) * 40 + 1000);
  lt::error_code error;
  try
  {
    torrentInfo = std::make_shared<lt::torrent_info>(
      lt::span<const char>((const char *)bytes.data(), std::ptrdiff_t(bytes.size())), limits, lt::from_span);
  }
  catch (const lt::system_error &e)
  {
    error = e.code();
  }
  if (error)
  {
    ov_log("LT error: %s", error.message().c_str());
    torrentInfo.reset();
    return false;
  }
  if (!mapTorrentFiles())
  {
    torrentInfo.reset();
    return false;
  }
  packFiles.clear();
  for (size_t i = 0; i < ovp.files.size(); ++i)
  {
    const OvdOvpData::FileEntry &entry = ovp.files[i];
    std::vector<std::string> packs;
    if (entry.inPack)
      for (const std::string &tag : entry.tags)
        if (std::string pack = ovd_pack_name(tag); !pack.empty())
          packs.push_back(std::move(pack));
    if (packs.empty())
      packs.push_back("-");
    for (const std::string &pack : packs)
    {
      std::vector<uint32_t> &list = packFiles[pack];
      if (list.empty())
        list.reserve(ovp.files.size());
      list.push_back(uint32_t(i));
    }
  }
  return true;
}

// Package file k is the k-th file of the torrent that is no pad file, under
// the torrent's top folder; it must start a piece and have its size, and
// only an unaligned file but the last is followed by a pad file.
bool OvdProject::Download::mapTorrentFiles()
{
  const OvdOvpData &ovp = project->ovp;
  const lt::file_storage &fs = torrentInfo->files();
  torrentOfFile.assign(ovp.files.size(), -1);
  if (fs.piece_length() != ovp.pieceLength)
  {
    ov_log("Torrent piece length %d differs from %d in %s", fs.piece_length(), ovp.pieceLength,
      project->ovpPath.c_str());
    return false;
  }
  const int64_t piece_length = fs.piece_length();
  size_t next = 0;
  bool pad_expected = false;
  for (const lt::file_index_t t : fs.file_range())
  {
    const bool pad = fs.pad_file_at(t);
    if (pad != pad_expected || (!pad && next >= ovp.files.size()))
    {
      ov_log("Torrent file %s is not where %s expects it", fs.file_path(t).c_str(), project->ovpPath.c_str());
      return false;
    }
    if (pad)
    {
      pad_expected = false;
      continue;
    }
    const OvdOvpData::FileEntry &entry = ovp.files[next];
    const std::string path = fs.file_path(t);
    const size_t slash = path.find('/');
    const bool same_path = slash != std::string::npos && path.compare(slash + 1, std::string::npos, entry.path.text()) == 0;
    if (!same_path || fs.file_size(t) != entry.length || fs.file_offset(t) % piece_length != 0)
    {
      ov_log("Torrent file %s does not match %s of %s", path.c_str(), entry.path.c_str(), project->ovpPath.c_str());
      return false;
    }
    torrentOfFile[next] = int32_t(static_cast<int>(t));
    pad_expected = next + 1 < ovp.files.size() && entry.length % piece_length != 0;
    ++next;
  }
  if (next != ovp.files.size() || pad_expected)
  {
    ov_log("Torrent of %s lists %zu of its %zu files", project->ovpPath.c_str(), next, ovp.files.size());
    return false;
  }
  return true;
}

int OvdProject::Download::torrentFileIndex(size_t file) const
{
  return file < torrentOfFile.size() ? torrentOfFile[file] : -1;
}

void OvdProject::Download::setPackPriority(const std::string &pack, int32_t priority)
{
  if (pack == "-" && project->strictTags)
    return;
  priority = std::min(priority, int32_t(7));
  if (stopEvent.isSet() || !handle.is_valid())
    return;
  ov_log("Setting priority %u for pack %s...", unsigned(priority), pack.c_str());
  const auto found = packFiles.find(pack);
  if (found == packFiles.end())
    return;
  for (const uint32_t file : found->second)
  {
    if (stopEvent.isSet())
      return;
    handle.file_priority(lt::file_index_t(torrentFileIndex(file)), lt::download_priority_t(uint8_t(priority)));
  }
}

void OvdProject::Download::reportError(int32_t code) { project->setError(code); }

OvPath OvdProject::Download::saveFolder()
{
  if (project->ovpCacheFolder.empty() || forceGameFolder)
    return project->folder;
  if (!ov_folder_exists(project->ovpCacheFolder) && !ov_create_folders(project->ovpCacheFolder))
    ov_log("Couldn't create folder %s", project->ovpCacheFolder.c_str());
  return project->ovpCacheFolder;
}
