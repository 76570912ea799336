#include "ovd_download.h"
#include "ovd_diskIo.h"
#include "ovd_fileUtils.h"
#include "ovd_loader.h"
#include "ovd_plugins.h"
#include "ovd_resumeData.h"
#include "ovd_statistics.h"

#include <ov_file.h>
#include <ov_log.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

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

OvdProject::Download::~Download() { leaveSession(); }

void OvdProject::Download::leaveSession()
{
  for (const lt::torrent_handle &torrent : {handle, refused})
    if (torrent.is_valid())
      if (lt::session *session = project->loader->startSession())
        session->remove_torrent(torrent);
  setHandle(lt::torrent_handle());
  refused = lt::torrent_handle();
  if (routedHash.is_all_zeros())
    return;
  project->loader->unrouteAlerts(routedHash);
  ovd_disk_io_unregister(routedHash);
  routedHash.clear();
}

bool OvdProject::Download::startTorrent()
{
  if (!seedMode)
  {
    if (!closeGamePrograms())
      return false;
    if (!prepareLocalFiles())
      return false;
  }
  auto params = std::make_shared<lt::add_torrent_params>();
  const lt::file_storage &fs = torrentInfo->files();
  params->file_priorities.assign(size_t(fs.num_files()), lt::dont_download);
  for (size_t i = 0; i < torrentOfFile.size(); ++i)
    if (selection.test(i))
      params->file_priorities[size_t(torrentOfFile[i])] = lt::default_priority;
  try
  {
    if (lt::session *session = project->loader->startSession())
      project->storageState->attach(session->get_settings().get_int(lt::settings_pack::file_pool_size));
  }
  catch (const std::exception &e)
  {
    ov_log("Couldn't init libtorrent session: %s", e.what());
    return false;
  }
  if (loadResume(*params))
    ov_log("Resume data used");
  else if (!checkFilesForResume(*params))
    return false;
  // Our disk back end writes by the piece table; the save path only has to
  // name the folder the files go under.
  params->save_path = ov_path_parent(saveFolder().text()).text();
  params->ti = std::const_pointer_cast<lt::torrent_info>(torrentInfo);
  params->flags = lt::torrent_flags::paused | lt::torrent_flags::sequential_download;
  // Until the launcher confirms nothing is requested (see waitForConfirmation).
  if (!confirmEvent.isSet())
    params->flags |= lt::torrent_flags::upload_mode;
  params->storage_mode = project->sparseFiles ? lt::storage_mode_sparse : lt::storage_mode_allocate;
  // The torrent runs from its check's end on: its priorities are set before.
  deselectFiles(params->file_priorities);
  for (const auto &[pack, priority] : project->packPriorities)
    prioritizePack(pack, priority,
      [&files = params->file_priorities](lt::file_index_t t, lt::download_priority_t p) { files[size_t(t)] = p; });
  // Up to four seeds, each once: only the first may be one that other
  // downloads hold already, and a highband one stands in for none at all.
  std::vector<std::string> seeds;
  bool highband = false;
  while (seeds.size() < 4 && !highband)
  {
    std::string url = takeHttpSeed(seeds.empty(), seeds.empty(), highband);
    if (url.empty())
      break;
    seeds.push_back(std::move(url));
  }
  percentAtStart = percentHeld(*params);
  params->extensions.push_back(
    ovd_create_start_plugin(std::move(seeds), forcedEndpoints(project->loader->forcedPeers())));
  addPlugins(*params);

  const lt::sha1_hash hash = torrentInfo->info_hashes().v1;
  lt::error_code error;
  try
  {
    lt::session *session = project->loader->startSession();
    // The disk back end and the alert routes go by the info hash, so a
    // second download of the same torrent must not take them over.
    if (session && session->find_torrent(hash).is_valid())
      error = lt::errors::duplicate_torrent;
    else if (session)
    {
      ovd_disk_io_register(hash, project->storageState.get());
      project->loader->routeAlerts(hash, &events);
      routedHash = hash;
      setHandle(session->add_torrent(*params, error));
    }
  }
  catch (const std::exception &e)
  {
    // Without a torrent the loop would only wait for its stop.
    ov_log("Couldn't init libtorrent session: %s", e.what());
    leaveSession();
    return false;
  }
  if (error || !handle.is_valid())
  {
    ov_log("LT error: %s", error.message().c_str());
    leaveSession();
    return false;
  }
  const bool local = !project->loader->trackers(1).empty();
  globalTrackersAdded = !local;
  addTrackers(local ? 1 : 0);
  synthesizeState = true;
  stateAlertHandled = false;
  // The start plugin has run it if its files already count as checked. A
  // check still under way goes on running, and one that libtorrent leaves
  // to a running torrent (resume data it refused) gets its turn.
  handle.resume();
  return true;
}

float OvdProject::Download::percentHeld(const lt::add_torrent_params &params) const
{
  const std::vector<int32_t> &packageOf = project->storageState->torrentFiles();
  uint64_t wanted = 0, held = 0;
  for (size_t t = 0; t < params.file_priorities.size() && t < packageOf.size(); ++t)
  {
    if (params.file_priorities[t] == lt::dont_download || packageOf[t] < 0)
      continue;
    const int file = packageOf[t];
    wanted += uint64_t(project->ovp.files[size_t(file)].length);
    const auto [first, last] = project->storageState->filePieces(file);
    for (int p = first; first >= 0 && p <= last && p < params.have_pieces.size(); ++p)
      if (params.have_pieces.get_bit(lt::piece_index_t(p)))
        held += uint64_t(project->storageState->piece(p).size);
  }
  return wanted ? float(double(held) * 100.0 / double(wanted)) : 100.f;
}

std::string OvdProject::Download::takeHttpSeed(bool allow_highband, bool reuse, bool &highband)
{
  OvdSeedUrls &seeds = project->loader->seeds();
  const std::string &name = project->ovp.project, &version = project->ovp.version;
  highband = false;
  std::string url = seeds.takeNextSeedUrl(name, version, reuse);
  if (!url.empty())
  {
    // Known by its endpoint before its first connection, so that the peer
    // balancer can tell what the connection sends.
    project->loader->seedEndpoints().resolve(url);
    ov_log("HTTP seed %s added", url.c_str());
    return url;
  }
  if (allow_highband && !(url = seeds.takeHighbandUrl(name, version)).empty())
  {
    project->loader->seedEndpoints().resolve(url);
    ov_log("Highband HTTP seed %s added due to lack of casual seeds", url.c_str());
    highband = true;
  }
  return url;
}

void OvdProject::Download::addHttpSeed()
{
  bool highband = false;
  if (const std::string url = takeHttpSeed(false, true, highband); !url.empty())
    handle.add_url_seed(url);
}

void OvdProject::Download::addTrackers(int kind)
{
  static const char *const names[] = {"global", "local", "seeder"};
  const char *text = kind >= 0 && kind < 3 ? names[kind] : "unknown";
  for (const std::string &url : project->loader->trackers(kind))
  {
    ov_log("Using %s tracker %s", text, url.c_str());
    handle.add_tracker(lt::announce_entry(url));
  }
}

std::vector<lt::tcp::endpoint> OvdProject::Download::forcedEndpoints(
  const std::set<std::pair<std::string, int32_t>> &peers)
{
  std::vector<lt::tcp::endpoint> endpoints;
  for (const auto &[address, port] : peers)
  {
    lt::error_code error;
    const lt::address ip = lt::make_address(address, error);
    if (error)
      continue;
    ov_log("Forced peer %s:%d", address.c_str(), int(port));
    endpoints.emplace_back(ip, uint16_t(port));
  }
  return endpoints;
}

void OvdProject::Download::connectPeers(const std::set<std::pair<std::string, int32_t>> &peers)
{
  // On the launcher's thread, through addForcedPeers.
  const lt::torrent_handle torrent = sharedHandle();
  if (!torrent.is_valid())
    return;
  for (const lt::tcp::endpoint &peer : forcedEndpoints(peers))
    torrent.connect_peer(peer);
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

std::pair<int, int> OvdProject::Download::filePieces(size_t file) const
{
  const int t = torrentFileIndex(file);
  const lt::file_storage &fs = torrentInfo->files();
  if (t < 0 || fs.file_size(lt::file_index_t(t)) == 0)
    return {-1, -1};
  const lt::file_index_t index(t);
  return {int(static_cast<int>(fs.map_file(index, 0, 1).piece)),
    int(static_cast<int>(fs.map_file(index, fs.file_size(index) - 1, 1).piece))};
}

void OvdProject::Download::setPackPriority(const std::string &pack, int32_t priority)
{
  if (stopEvent.isSet() || !handle.is_valid())
    return;
  prioritizePack(
    pack, priority, [this](lt::file_index_t t, lt::download_priority_t p) { handle.file_priority(t, p); });
}

void OvdProject::Download::prioritizePack(const std::string &pack, int32_t priority,
  const std::function<void(lt::file_index_t, lt::download_priority_t)> &apply)
{
  if (pack == "-" && project->strictTags)
    return;
  priority = std::min(priority, int32_t(7));
  ov_log("Setting priority %u for pack %s...", unsigned(priority), pack.c_str());
  const auto found = packFiles.find(pack);
  if (found == packFiles.end())
    return;
  for (const uint32_t file : found->second)
  {
    if (stopEvent.isSet())
      return;
    // A pack's priority never brings in a file the selection left out.
    if (selection.test(file))
      apply(lt::file_index_t(torrentFileIndex(file)), lt::download_priority_t(uint8_t(priority)));
  }
}

void OvdProject::Download::reportError(int32_t code)
{
  OvdLoader *loader = project->loader;
  OvdDownloadStats([loader] { return loader->statsSinkNow(); }).countError(code);
  project->setError(code);
}

bool OvdProject::Download::closeGamePrograms()
{
  if (closeGameProcesses())
    return true;
  if (!stopEvent.isSet())
    reportError(3);
  return false;
}

void OvdProject::Download::deselectFiles(std::vector<lt::download_priority_t> &priorities)
{
  const lt::file_storage &fs = torrentInfo->files();
  const std::vector<int32_t> &packageOf = project->storageState->torrentFiles();
  for (int t = 0; t < fs.num_files() && size_t(t) < priorities.size(); ++t)
  {
    const lt::file_index_t index(t);
    if (priorities[size_t(t)] == lt::dont_download || fs.pad_file_at(index) || size_t(t) >= packageOf.size() ||
        packageOf[size_t(t)] < 0 || selection.test(size_t(packageOf[size_t(t)])))
      continue;
    priorities[size_t(t)] = lt::dont_download;
    // A pad that only fills this file's last piece is not wanted either.
    const lt::file_index_t next(t + 1);
    if (t + 1 < fs.num_files() && fs.pad_file_at(next))
    {
      priorities[size_t(t + 1)] = lt::dont_download;
      ++t;
    }
  }
}

// The launcher's thread: the action thread may remove the torrent between
// the handle's test and its use, and libtorrent throws then.
void OvdProject::Download::resume()
{
  pauseRequestEvent.reset();
  try
  {
    if (const lt::torrent_handle torrent = sharedHandle(); torrent.is_valid())
      torrent.resume();
  }
  catch (const std::exception &)
  {
    // Removed meanwhile: nothing left to resume.
  }
}

bool OvdProject::Download::isPaused()
{
  try
  {
    const lt::torrent_handle torrent = sharedHandle();
    return torrent.is_valid() && (torrent.flags() & lt::torrent_flags::paused);
  }
  catch (const std::exception &)
  {
    return false;
  }
}

void OvdProject::Download::addForcedPeers(const std::set<std::pair<std::string, int32_t>> &peers)
{
  try
  {
    const lt::torrent_handle torrent = sharedHandle();
    if (torrent.is_valid() && torrent.status({}).state == lt::torrent_status::downloading)
      connectPeers(peers);
  }
  catch (const std::exception &)
  {
    // Removed meanwhile: no torrent to connect them to.
  }
}

OvPath OvdProject::Download::saveFolder()
{
  if (project->ovpCacheFolder.empty() || forceGameFolder)
    return project->folder;
  if (!ov_folder_exists(project->ovpCacheFolder) && !ov_create_folders(project->ovpCacheFolder))
    ov_log("Couldn't create folder %s", project->ovpCacheFolder.c_str());
  return project->ovpCacheFolder;
}
