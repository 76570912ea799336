// OvdTorrentEvents: the queue of one download's torrent alerts. The session
// has one alert queue for every torrent and libtorrent's alert objects live
// only until its next pop, so the loader pops them all (OvdLoader::
// pumpAlerts) and copies what a download reads of each torrent alert into
// the queue of the download that owns the torrent; the download drains its
// queue on its own thread. Its own events (a file that became complete,
// states it synthesises) go through the same queue and handler.
#pragma once

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace libtorrent
{
struct alert;
}

struct OvdTorrentEvent
{
  enum Kind
  {
    OTHER,
    ADDED,
    STATE_CHANGED,
    PIECE_FINISHED,
    HASH_FAILED,
    TORRENT_FINISHED,
    FILE_ERROR,
    URL_SEED_FAILED,
    TRACKER_REPLY,
    RESUME_SAVED,
    RESUME_SAVE_FAILED,
    RESUME_REJECTED,
    CACHE_FLUSHED,
    REMOVED,
    FILE_COMPLETE, // the storage's own: a file became complete in the game folder
    PAUSED,
    RESUMED,
  };
  Kind kind = OTHER;
  std::string message;
  bool progress = false; // of libtorrent's piece-progress category, not logged
  int piece = -1;
  int state = -1, previous = -1;
  int fileIndex = -1;
  lt::error_code error;
  std::string file; // the file of a file error, the URL of a seed failure
  std::shared_ptr<lt::add_torrent_params> resume; // of RESUME_SAVED
};

// What the download reads of a torrent alert.
OvdTorrentEvent ovd_torrent_event(const lt::alert *alert);

class OvdTorrentEvents
{
public:
  // Any thread.
  void push(OvdTorrentEvent event);
  // False when the queue is empty.
  bool pop(OvdTorrentEvent &event);

private:
  std::mutex lock;
  std::deque<OvdTorrentEvent> events;
};
