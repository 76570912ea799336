// OvdProject::Update ("Files update") brings an installed game from the
// previous package description to the current one. Before the ordinary
// transfer loop it tries the fast way: file by file against the old
// description it decides what must be fetched, copies what the loader's
// store already holds, and hands the torrent resume data that declares the
// rest complete, so the torrent engine does not hash the whole game again;
// of the files it fetches, only those are hashed, and the pieces they still
// hold are kept.
// Whenever that decision is not safe the loop runs with its full check.
//
// "<ovp>.update" lists the files of a running update; finding it at the
// start means the last update did not finish, and then only the full check
// is trusted.
#pragma once

#include "ovd_download.h"

class OvdProject::Update : public OvdProject::Download
{
public:
  // Without `confirmation` the confirmation event is set at once.
  Update(OvdProject *project, bool confirmation) : Download(project, "Files update", confirmation) {}
  void run() override;

  // Decides the fetch set from the changed set; false when it broke off
  // (stopped, or a file's time matches neither description). True without
  // a resume plan when a size mismatch calls for the full check.
  bool prepareFastUpdate(const OvdBitSet &changed, const OvdOvpData &old);
  // Copies the files of `fetch` that the store holds and drops them from
  // it; what is left becomes "<ovp>.update".
  void copyChangedFromStorage(OvdBitSet &fetch, bool &copied);
  // Writes "<ovp>.resume" declaring every selected file outside `fetch`
  // complete, with the good pieces of the files to fetch that are there
  // (checkUpdatedFiles); the transfer loop starts from it. A file found
  // complete leaves `fetch`. False when stopped or the plan could not be
  // written.
  bool buildResumePlan(OvdBitSet &fetch);
  // Hashes the files to fetch that lie on disk, no longer than listed:
  // their good pieces are kept, a file all of whose pieces are good joins
  // `keep` and leaves `fetch`.
  bool checkUpdatedFiles(const std::vector<size_t> &updated, OvdBitSet &fetch, OvdBitSet &keep);
  // Deletes "<ovp>.resume", a leftover of another transfer.
  void removeResume(bool log);

  // The files the fast update found it has to fetch.
  OvdBitSet fetchSet;
};

// Writes "<ovp>.resume" for the download's torrent: a file of `candidates`
// that lies in the game folder with its listed size is complete with all
// its pieces, the pieces of `good` are had in any file; files the
// selection leaves out are not wanted.
bool ovd_write_resume_plan(OvdProject::Download &download, const OvdBitSet &candidates,
  const lt::typed_bitfield<lt::piece_index_t> &good);
