// The disk back end: the disk and hash job threads, the process-wide map
// from info hash to project storage, and the libtorrent calls mapped onto
// LtStorageState. Renames, moves and deletes do nothing: the files belong to
// the game folder and the engine alone lays them out.
#include "ovd_diskIo.h"

#include "ovd_blockPool.h"
#include "ovd_pieceHashes.h"
#include "ovd_jobThread.h"

#include <ov_log.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/storage_defs.hpp>

#include <boost/asio/post.hpp>

#include <array>
#include <errno.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace
{
std::mutex registry_lock;
std::map<lt::sha1_hash, LtStorageState *> &registry()
{
  static std::map<lt::sha1_hash, LtStorageState *> states;
  return states;
}

LtStorageState *find_state(const lt::sha1_hash &info_hash)
{
  std::lock_guard<std::mutex> guard(registry_lock);
  const auto found = registry().find(info_hash);
  return found == registry().end() ? nullptr : found->second;
}

// The blocks a torrent's storage holds for hashing while the bytes before
// them are still on their way (peers send a piece's blocks in any order).
constexpr size_t HELD_BLOCK_BYTES = 16 << 20;
// Hash threads: SHA-1 of a web seed's full rate is more than one core's work.
constexpr size_t HASHERS = 2;

// The error of a job on a torrent whose project registered no storage.
lt::storage_error no_storage_error()
{
  lt::storage_error error;
  error.ec = lt::error_code(ENODEV, lt::system_category());
  error.operation = lt::operation_t::file_open;
  return error;
}

class OvdDiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface
{
public:
  OvdDiskIo(lt::io_context &ioc_, int slot_count) : ioc(ioc_), slots(slot_count) {}
  ~OvdDiskIo() override { abort(true); }

  lt::storage_holder new_torrent(const lt::storage_params &params, const std::shared_ptr<void> &) override
  {
    LtStorageState *state = find_state(params.info_hash);
    if (state)
    {
      state->attach(slots);
      state->storageOpened();
    }
    else
      ov_log("No storage for torrent %s", lt::aux::to_hex(params.info_hash).c_str());
    std::lock_guard<std::mutex> guard(lock);
    size_t index = 0;
    while (index < storages.size() && storages[index].used)
      ++index;
    if (index == storages.size())
      storages.emplace_back();
    storages[index] = {state, &params.files,
      std::make_shared<std::vector<OvdPieceHashes>>(HASHERS, OvdPieceHashes(HELD_BLOCK_BYTES / HASHERS)), true};
    return lt::storage_holder(lt::storage_index_t(int(index)), *this);
  }

  void remove_torrent(lt::storage_index_t index) override
  {
    LtStorageState *state;
    {
      std::lock_guard<std::mutex> guard(lock);
      state = storages[size_t(static_cast<int>(index))].state;
      storages[size_t(static_cast<int>(index))] = Storage();
    }
    if (state)
      state->storageClosed();
  }

  void async_read(lt::storage_index_t index, const lt::peer_request &r,
    std::function<void(lt::disk_buffer_holder, const lt::storage_error &)> handler, lt::disk_job_flags_t) override
  {
    const Storage s = storage(index);
    queue(disk, s, [this, s, r, handler = std::move(handler)]() mutable {
      char *buffer = new char[size_t(r.length)];
      lt::storage_error error = s.state ? lt::storage_error() : no_storage_error();
      if (s.state)
        read(*s.state, buffer, r.length, int(static_cast<int>(r.piece)), r.start, error);
      lt::disk_buffer_holder holder(*this, buffer, r.length);
      answer([handler = std::move(handler), holder = std::move(holder), error]() mutable {
        handler(std::move(holder), error);
      });
    });
  }

  bool async_write(lt::storage_index_t index, const lt::peer_request &request, const char *buf,
    std::shared_ptr<lt::disk_observer>, std::function<void(const lt::storage_error &)> handler,
    lt::disk_job_flags_t) override
  {
    const lt::peer_request r = copy_request(request);
    const Storage s = storage(index);
    OvdBlockPool::Buffer copy = blocks.take();
    copy.assign(buf, buf + r.length);
    queue(disk, s, [this, s, r, copy = std::move(copy), handler = std::move(handler)]() mutable {
      lt::storage_error error = s.state ? lt::storage_error() : no_storage_error();
      if (s.state)
      {
        const int piece_no = int(static_cast<int>(r.piece));
        const lt::span<char> buffer(copy.data(), std::ptrdiff_t(copy.size()));
        s.state->writev({&buffer, 1}, piece_no, r.start, error);
        // The written block goes on to the hash thread; its handler does
        // not wait for the hashing.
        Hasher &hasher = hasherOf(piece_no);
        queue(hasher.thread, s,
          [this, s, &hasher, piece_no, start = r.start, in_file = s.state->piece(piece_no).size, failed = bool(error),
            copy = std::move(copy)]() mutable {
            OvdPieceHashes &hashes = s.hashesOf(piece_no);
            if (failed)
              hashes.fail(piece_no);
            else
              hashes.add(piece_no, start, copy, in_file);
            blocks.give(std::move(copy), hasher.returns);
          });
      }
      answer([handler = std::move(handler), error] { handler(error); });
    });
    return false;
  }

  void async_hash(lt::storage_index_t index, lt::piece_index_t piece, lt::span<lt::sha256_hash>,
    lt::disk_job_flags_t, std::function<void(lt::piece_index_t, const lt::sha1_hash &, const lt::storage_error &)> handler)
    override
  {
    const Storage s = storage(index);
    // Once the disk thread reaches the job, the writes queued before it are
    // done and their blocks are ahead of it on the hash thread.
    queue(disk, s, [this, s, piece, handler = std::move(handler)]() mutable {
      queue(hasherOf(int(static_cast<int>(piece))).thread, s, [this, s, piece, handler = std::move(handler)]() mutable {
        lt::storage_error error = s.state ? lt::storage_error() : no_storage_error();
        lt::sha1_hash digest;
        if (s.state)
          hash(s, piece, digest, error);
        answer([handler = std::move(handler), piece, digest, error] { handler(piece, digest, error); });
      });
    });
  }

  void async_hash2(lt::storage_index_t, lt::piece_index_t piece, int, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha256_hash &, const lt::storage_error &)> handler) override
  {
    // Packages are v1 torrents; libtorrent asks for block hashes only of v2.
    lt::storage_error error;
    error.ec = lt::errors::torrent_invalid_hashes;
    error.operation = lt::operation_t::unknown;
    answer([handler = std::move(handler), piece, error] { handler(piece, lt::sha256_hash(), error); });
  }

  void async_move_storage(lt::storage_index_t, std::string path, lt::move_flags_t,
    std::function<void(lt::status_t, const std::string &, const lt::storage_error &)> handler) override
  {
    answer([handler = std::move(handler), path] { handler(lt::status_t::no_error, path, lt::storage_error()); });
  }

  void async_release_files(lt::storage_index_t index, std::function<void()> handler) override
  {
    const Storage s = storage(index);
    queue(disk, s, [this, s, handler = std::move(handler)]() mutable {
      if (s.state)
        s.state->releaseFiles();
      if (handler)
        answer(std::move(handler));
    });
  }

  void async_check_files(lt::storage_index_t index, const lt::add_torrent_params *,
    lt::aux::vector<std::string, lt::file_index_t>,
    std::function<void(lt::status_t, const lt::storage_error &)> handler) override
  {
    const Storage s = storage(index);
    queue(disk, s, [this, s, handler = std::move(handler)]() mutable {
      // Resume data that passes its check is trusted; rejected resume data
      // or none means every existing file is hashed again, and a torrent
      // with no file on disk has nothing to check.
      lt::storage_error error = s.state ? lt::storage_error() : no_storage_error();
      lt::status_t status = s.state ? lt::status_t::no_error : lt::status_t::fatal_disk_error;
      const std::shared_ptr<const OvdResume> resume = s.state ? s.state->takeResume() : nullptr;
      if (resume && s.state->verifyResume(*resume, error))
        status = lt::status_t::no_error;
      else if (s.state && (resume || s.state->hasAnyFile()))
      {
        status = lt::status_t::need_full_check;
        if (!s.state->moveIncompleteToCache())
        {
          status = lt::status_t::fatal_disk_error;
          error.ec = lt::error_code(errno, lt::system_category());
          error.operation = lt::operation_t::file_rename;
        }
      }
      answer([handler = std::move(handler), status, error] { handler(status, error); });
    });
  }

  void async_stop_torrent(lt::storage_index_t index, std::function<void()> handler) override
  {
    async_release_files(index, std::move(handler));
  }

  void async_rename_file(lt::storage_index_t, lt::file_index_t file, std::string name,
    std::function<void(const std::string &, lt::file_index_t, const lt::storage_error &)> handler) override
  {
    answer([handler = std::move(handler), name, file] { handler(name, file, lt::storage_error()); });
  }

  void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
    std::function<void(const lt::storage_error &)> handler) override
  {
    answer([handler = std::move(handler)] { handler(lt::storage_error()); });
  }

  void async_set_file_priority(lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(const lt::storage_error &, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler)
    override
  {
    answer([handler = std::move(handler), prio = std::move(prio)]() mutable {
      handler(lt::storage_error(), std::move(prio));
    });
  }

  // Its blocks come again: what the hash thread knows of them goes, after
  // the blocks written before.
  void async_clear_piece(lt::storage_index_t index, lt::piece_index_t piece,
    std::function<void(lt::piece_index_t)> handler) override
  {
    const Storage s = storage(index);
    queue(disk, s, [this, s, piece, handler = std::move(handler)]() mutable {
      const int piece_no = int(static_cast<int>(piece));
      queue(hasherOf(piece_no).thread, s, [this, s, piece_no, piece, handler = std::move(handler)]() mutable {
        s.hashesOf(piece_no).forget(piece_no);
        answer([handler = std::move(handler), piece] { handler(piece); });
      });
    });
  }

  void update_stats_counters(lt::counters &) const override {}
  std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }

  // The disk thread's jobs queue hash jobs, so it stops first.
  void abort(bool) override
  {
    disk.stop();
    for (Hasher &hasher : hashers)
      hasher.thread.stop();
  }
  void submit_jobs() override {}
  void settings_updated() override {}

  void free_disk_buffer(char *buffer) override { delete[] buffer; }

private:
  struct Storage
  {
    LtStorageState *state = nullptr;
    const lt::file_storage *files = nullptr;
    // One per hash thread, that thread's alone; its jobs keep them after
    // the torrent goes.
    std::shared_ptr<std::vector<OvdPieceHashes>> hashes;
    bool used = false;
    OvdPieceHashes &hashesOf(int piece_no) const { return (*hashes)[size_t(piece_no) % HASHERS]; }
  };

  // libtorrent 2.0.8's web-seed loop over pad files (maybe_harvest_piece)
  // pops the request from its queue and then passes the reference to it: a
  // reference into a freed block whose bytes are still the request's, which
  // libtorrent itself reads before and after this call. No hook of libtorrent
  // runs while the request is alive, so it is copied first, before anything
  // else on this thread can reuse the block, and outside the address checks,
  // which would stop the process for libtorrent's read-after-free.
  __attribute__((no_sanitize("address"))) static lt::peer_request copy_request(const lt::peer_request &r)
  {
    lt::peer_request copy;
    copy.piece = r.piece;
    copy.start = r.start;
    copy.length = r.length;
    return copy;
  }

  Storage storage(lt::storage_index_t index)
  {
    std::lock_guard<std::mutex> guard(lock);
    return storages[size_t(static_cast<int>(index))];
  }

  static bool read(LtStorageState &state, char *data, int length, int piece, int offset, lt::storage_error &error)
  {
    const lt::span<char> buffer(data, length);
    return state.readv({&buffer, 1}, piece, offset, error) == length;
  }

  // Hash thread: the piece's digest from its written blocks, else from its
  // bytes read back (pad bytes are never stored: the file's bytes
  // zero-filled to the torrent's size for the piece).
  static void hash(const Storage &s, lt::piece_index_t index, lt::sha1_hash &digest, lt::storage_error &error)
  {
    const int piece_no = int(static_cast<int>(index));
    const int size = s.files->piece_size(index);
    if (!s.hashesOf(piece_no).take(piece_no, size, s.state->piece(piece_no).size, digest))
    {
      const std::unique_ptr<char[]> data(new char[size_t(size)]);
      if (!read(*s.state, data.get(), size, piece_no, 0, error))
        return;
      digest = lt::hasher(data.get(), size).final();
    }
    s.state->pieceHashed(piece_no);
  }

  // The job runs with the storage's state kept alive until it ends.
  static void queue(OvdJobThread &thread, const Storage &s, std::function<void()> job)
  {
    if (s.state)
    {
      s.state->jobQueued();
      job = [state = s.state, run = std::move(job)] {
        run();
        state->jobDone();
      };
    }
    thread.push(std::move(job));
  }

  // Handlers run on the network thread in the order they were answered.
  // While one post of them is on its way, later ones join it, so a burst of
  // finished jobs wakes the network thread once rather than once a job. The
  // queue outlives the back end for a post still pending. A read's handler
  // holds its buffer, so it is moved, never copied.
  struct Answers
  {
    std::mutex lock;
    std::vector<std::function<void()>> calls;
  };
  template <class Handler> void answer(Handler &&handler)
  {
    using Call = std::decay_t<Handler>;
    std::function<void()> call;
    if constexpr (std::is_copy_constructible_v<Call>)
      call = std::forward<Handler>(handler);
    else
      call = [held = std::make_shared<Call>(std::forward<Handler>(handler))] { (*held)(); };
    bool first;
    {
      std::lock_guard<std::mutex> guard(answers->lock);
      first = answers->calls.empty();
      answers->calls.push_back(std::move(call));
    }
    if (first)
      boost::asio::post(ioc, [queued = answers] {
        std::vector<std::function<void()>> calls;
        {
          std::lock_guard<std::mutex> guard(queued->lock);
          calls.swap(queued->calls);
        }
        for (std::function<void()> &call : calls)
          call();
      });
  }

  lt::io_context &ioc;
  const int slots;
  std::mutex lock;
  std::vector<Storage> storages;
  const std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  // Block copies: taken on the network thread, given back on the hash
  // thread.
  OvdBlockPool blocks;
  // Reads, writes, checks and releases in order on one thread; hashing on
  // others, each of the pieces whose index falls to it, fed by the first.
  // Queued jobs still run after abort, so every handler is answered.
  struct Hasher
  {
    OvdJobThread thread;
    OvdBlockPool::Returns returns; // its thread's alone
  };
  Hasher &hasherOf(int piece_no) { return hashers[size_t(piece_no) % HASHERS]; }
  OvdJobThread disk;
  std::array<Hasher, HASHERS> hashers;
};
} // namespace

void ovd_disk_io_register(const lt::sha1_hash &info_hash, LtStorageState *state)
{
  std::lock_guard<std::mutex> guard(registry_lock);
  registry()[info_hash] = state;
}

void ovd_disk_io_unregister(const lt::sha1_hash &info_hash)
{
  std::lock_guard<std::mutex> guard(registry_lock);
  registry().erase(info_hash);
}

std::unique_ptr<lt::disk_interface> ovd_disk_io_constructor(lt::io_context &ioc,
  const lt::settings_interface &settings, lt::counters &)
{
  return std::make_unique<OvdDiskIo>(ioc, settings.get_int(lt::settings_pack::file_pool_size));
}
