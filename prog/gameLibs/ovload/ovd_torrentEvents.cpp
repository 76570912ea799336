// The translation of libtorrent's torrent alerts into download events, by
// alert_cast (type numbers differ between libtorrent versions).
#include "ovd_torrentEvents.h"

#include <libtorrent/alert_types.hpp>

// alert_cast matches the exact alert type, so at most one branch applies and their order does not
// affect the result. Fields a kind does not use keep their defaults, such as -1 for piece, and an
// alert without a branch goes out as OTHER with its message and progress flag.
OvdTorrentEvent ovd_torrent_event(const lt::alert *a)
{
  OvdTorrentEvent e;
  e.message = a->message();
  e.progress = bool(a->category() & lt::alert_category::piece_progress);
  if (lt::alert_cast<lt::add_torrent_alert>(a))
  {
    // Success and failure to add share this kind; error tells them apart.
    e.kind = OvdTorrentEvent::ADDED;
    e.error = lt::alert_cast<lt::add_torrent_alert>(a)->error;
  }
  else if (auto *changed = lt::alert_cast<lt::state_changed_alert>(a))
  {
    e.kind = OvdTorrentEvent::STATE_CHANGED;
    // Both states travel as the plain integer values of libtorrent's state enum.
    e.state = int(changed->state);
    e.previous = int(changed->prev_state);
  }
  else if (auto *finished = lt::alert_cast<lt::piece_finished_alert>(a))
  {
    e.kind = OvdTorrentEvent::PIECE_FINISHED;
    e.piece = int(static_cast<int>(finished->piece_index));
  }
  else if (auto *failed = lt::alert_cast<lt::hash_failed_alert>(a))
  {
    e.kind = OvdTorrentEvent::HASH_FAILED;
    e.piece = int(static_cast<int>(failed->piece_index));
  }
  else if (lt::alert_cast<lt::torrent_finished_alert>(a))
    e.kind = OvdTorrentEvent::TORRENT_FINISHED;
  else if (auto *file_error = lt::alert_cast<lt::file_error_alert>(a))
  {
    e.kind = OvdTorrentEvent::FILE_ERROR;
    e.error = file_error->error;
    // The std::string takes its own copy, as the returned pointer does not outlive the alert.
    e.file = file_error->filename();
  }
  else if (auto *seed = lt::alert_cast<lt::url_seed_alert>(a))
  {
    e.kind = OvdTorrentEvent::URL_SEED_FAILED;
    e.error = seed->error;
    e.file = seed->server_url();
    e.message = e.file + " error " + seed->error_message();
  }
  else if (lt::alert_cast<lt::tracker_reply_alert>(a) || lt::alert_cast<lt::tracker_error_alert>(a) ||
           lt::alert_cast<lt::tracker_warning_alert>(a))
    e.kind = OvdTorrentEvent::TRACKER_REPLY;
  else if (auto *saved = lt::alert_cast<lt::save_resume_data_alert>(a))
  {
    e.kind = OvdTorrentEvent::RESUME_SAVED;
    // The alert owns the original parameters, so they are copied to the heap; the shared pointer
    // keeps later copies of the event cheap.
    e.resume = std::make_shared<lt::add_torrent_params>(saved->params);
  }
  else if (auto *not_saved = lt::alert_cast<lt::save_resume_data_failed_alert>(a))
  {
    e.kind = OvdTorrentEvent::RESUME_SAVE_FAILED;
    e.error = not_saved->error;
  }
  else if (auto *rejected = lt::alert_cast<lt::fastresume_rejected_alert>(a))
  {
    e.kind = OvdTorrentEvent::RESUME_REJECTED;
    e.error = rejected->error;
  }
  else if (lt::alert_cast<lt::cache_flushed_alert>(a))
    e.kind = OvdTorrentEvent::CACHE_FLUSHED;
  else if (lt::alert_cast<lt::torrent_paused_alert>(a))
    e.kind = OvdTorrentEvent::PAUSED;
  else if (lt::alert_cast<lt::torrent_resumed_alert>(a))
    e.kind = OvdTorrentEvent::RESUMED;
  else if (lt::alert_cast<lt::torrent_removed_alert>(a))
    e.kind = OvdTorrentEvent::REMOVED;
  return e;
}

// Taken by value so that a caller can move its event in; events leave in the order they were
// pushed.
void OvdTorrentEvents::push(OvdTorrentEvent event)
{
  std::lock_guard<std::mutex> guard(lock);
  events.push_back(std::move(event));
}

// Returns at once instead of waiting, and leaves the argument untouched when the queue is empty.
bool OvdTorrentEvents::pop(OvdTorrentEvent &event)
{
  std::lock_guard<std::mutex> guard(lock);
  if (events.empty())
    return false;
  event = std::move(events.front());
  events.pop_front();
  return true;
}
