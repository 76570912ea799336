// OvdProject::Download: the action that brings the game folder to what the
// package description lists, through the torrent engine ("Files download").
// The update, partial download, seed and uninstall actions derive from it.
//
// Its preparation builds the torrent from the description and refuses one
// whose layout the storage cannot serve: the storage expects the package
// files in package order, each starting a piece, an unaligned file followed
// by a pad file up to the next piece boundary.
#pragma once

#include "ovd_ltStorage.h"
#include "ovd_project.h"
#include "ovd_torrentEvents.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/torrent_info.hpp>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

// Pack names compare ignoring case.
struct OvdPackNameLess
{
  bool operator()(const std::string &a, const std::string &b) const;
};

class OvdDownloadStats;

class OvdProject::Download : public OvdProject::Action
{
public:
  class PeerBalancer;

  // Without `confirmation` the confirmation event is set at once.
  Download(OvdProject *project, const char *name, bool confirmation);
  // Takes the torrent out of the session and its alert routing.
  ~Download() override;

  OvdRtti *rtti(int kind) override { return kind == KIND_DOWNLOAD ? this : nullptr; }
  bool prepare() override;
  // The transfer loop, every 50 ms until the stop event.
  void run() override;
  void stop() override;
  void confirm() override { confirmEvent.set(); }
  void setPackPriority(const std::string &pack, int32_t priority) override;

  // The project gets the code (and onError when it changed).
  void reportError(int32_t code);
  // The folder the torrent's files are written under: the package cache
  // folder when the project has one, else the game folder.
  OvPath saveFolder();
  // The torrent index of a package file; -1 outside the list.
  int torrentFileIndex(size_t file) const;

  // Adds the torrent to the loader's session, paused until its seeds,
  // trackers and forced peers are set; false when the action cannot go on.
  bool startTorrent();
  // One HTTP seed for the description's project and version; true only
  // for an ordinary seed, a highband one is taken when none is left.
  bool addHttpSeed(bool allow_highband);
  // 0 global, 1 local, 2 seeder.
  void addTrackers(int kind);
  void connectPeers(const std::set<std::pair<std::string, int32_t>> &peers);
  // The statistics plugin and the peer balancer join the torrent with the
  // add (their factories run as libtorrent creates it); `statistics` is
  // the download's statistics object from then on.
  void addPlugins(lt::add_torrent_params &params);
  // The launcher's network status of the torrent; `bytes_to_fetch` is what
  // the download set out to fetch (0 when not known). False without the
  // torrent's metadata.
  static bool fillNetStatus(const lt::torrent_handle &torrent, const lt::torrent_status &status, OvdNetStatus &out,
    int64_t bytes_to_fetch);
  // The package file of a path (relative, or full inside the game folder),
  // compared without case; -1, logged, when the package has none.
  int findFile(const OvPath &path);
  // Selects the requested files the selection lacks (into `added` too, when
  // given), with empty placeholders for those that will land in the package
  // cache and the content-pack request files of their packs; false when
  // nothing was added.
  bool requestPackFiles(OvdBitSet *added);
  // Writes "<ovp>.resume" declaring every selected file that lies in the
  // game folder with its size complete, so the seed is not hashed again.
  bool buildSeedResume();

  std::shared_ptr<const lt::torrent_info> torrentInfo;
  lt::torrent_handle handle;
  // Pack name -> package file indices; files outside packs under "-".
  std::map<std::string, std::vector<uint32_t>, OvdPackNameLess> packFiles;
  OvEvent confirmEvent;
  // The seed writes into the game folder even with a package cache.
  bool forceGameFolder = false;
  // Set by the seed action: nothing is fetched, no game program is closed.
  bool seedMode = false;
  // The global trackers wait for the first tracker answer when local ones
  // exist.
  bool globalTrackersAdded = false;
  // The transfer loop reports the torrent's state once after the start.
  bool synthesizeState = false;
  OvdTorrentEvents events;
  std::shared_ptr<OvdDownloadStats> statistics;

private:
  bool mapTorrentFiles();

  void leaveSession();
  void pumpEvents();
  void handleEvent(const OvdTorrentEvent &event);
  void onStateChanged(int state, int previous);
  void onFileComplete(int torrent_index);
  void onFileError(const OvdTorrentEvent &event);
  void sampleStatus();

  // Wanted bytes still missing when the torrent started downloading.
  int64_t bytesToDownload = 0;
  bool wasDownloading = false;
  bool finishedHandled = false;

  std::vector<int32_t> torrentOfFile;
  lt::sha1_hash routedHash;
};
