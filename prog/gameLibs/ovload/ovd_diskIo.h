// The session's disk back end: one libtorrent disk_interface for every
// torrent of the process, which hands each disk job to the LtStorageState
// of the project that added the torrent (found by the torrent's info hash
// when libtorrent creates its storage). The jobs run in order on one disk
// thread, so a hash or a release always follows the writes queued before
// it. Hashing runs on two more threads, each taking the pieces whose index
// falls to it: each written block is handed on to its piece's thread, and a
// hash job goes there from the disk thread, behind the blocks of the writes
// before it, so the digest is taken from those blocks and read back from
// the files only when they do not cover the whole hashed range (see
// OvdPieceHashes). Handlers are posted back to the session's network
// thread; a write's does not wait for the hashing.
#pragma once

#include "ovd_ltStorage.h"

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <memory>

// Any thread: a torrent added with `info_hash` from now on uses `state`
// (owned by the caller; it must stay until the torrent is removed).
void ovd_disk_io_register(const lt::sha1_hash &info_hash, LtStorageState *state);
void ovd_disk_io_unregister(const lt::sha1_hash &info_hash);

// The session's disk_io_constructor; the slot count of every state is the
// session's file_pool_size.
std::unique_ptr<lt::disk_interface> ovd_disk_io_constructor(lt::io_context &ioc,
  const lt::settings_interface &settings, lt::counters &counters);
