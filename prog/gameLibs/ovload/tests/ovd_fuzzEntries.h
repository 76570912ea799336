// The readers of outside data as entries taking arbitrary bytes. The
// libFuzzer targets in ../fuzz call them, and the corpus replay test runs
// the saved corpora through them in every ordinary build.
#pragma once

#include "ovd_fileUtils.h"
#include "ovd_ltStorage.h"
#include "ovd_ovp.h"
#include "ovd_resumeData.h"
#include "ovd_storage.h"
#include "ovd_unpack.h"

#include <ovload/ovd_agent.h>
#include <ovload/ovd_ovpStatus.h>

#include <native_arch.h>
#include <ov_log.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

// The first byte picks the load flags (bits 0-1), the forced pc platform
// (bit 2), an extra platform key (bit 3) and the processor (bits 4-5); the
// rest is the description. A record that reads must hold only what the
// reader promises: digest, indices and paths inside the game folder.
inline void fuzz_parse_ovp(const uint8_t *data, size_t size)
{
  if (size == 0)
    return;
  OvLogSink previous = ov_log_set_sink(nullptr);
  const uint8_t mode = data[0];
  ovd_ovp_reset_settings();
  if (mode & 4)
    ovd_ovp_force_pc_platform();
  if (mode & 8)
    ovd_ovp_add_extra_platform_key("linux");
  plat::set_native_arch_override(plat::Arch((mode >> 4) % 3));
  OvdOvpData record;
  const bool ok = ovd_parse_ovp(OvBytes(data + 1, data + size), record, mode & 3);
  plat::clear_native_arch_override();
  ovd_ovp_reset_settings();
  ov_log_set_sink(previous);
  if (!ok)
  {
    if (!record.files.empty() || !record.infoHash.empty() || !record.tagFiles.empty())
      abort(); // a failed read leaves the record reset
    return;
  }
  if (record.infoHash.size() != 20 && !record.infoHash.empty())
    abort();
  for (const auto &[tag, indices] : record.tagFiles)
    for (uint32_t i : indices)
      if (i >= record.files.size() || !record.files[i].tags.count(tag))
        abort();
  for (const OvdOvpData::FileEntry &entry : record.files)
  {
    if (!ovd_is_safe_relative_path(entry.path.text()) || entry.length <= 0 || entry.hash.empty())
      abort();
    for (const OvPath &part : entry.zipParts)
      if (!ovd_is_safe_relative_path(part.text()))
        abort();
  }
  OvdOvpStatus *status = new OvdOvpStatus;
  status->assign(record);
  for (uint32_t i = 0; i < status->getFileCount(); ++i)
    if (IOvmira2Strings *packs = status->getFile(i)->getPacks())
      packs->release();
  status->release();
}

// A pending-update list either reads, its names written back as the same
// list, or is refused.
inline void fuzz_update_list(const uint8_t *data, size_t size)
{
  OvdStrings *names = ovd_parse_update_list(OvBytes(data, data + size));
  if (!names)
    return;
  for (uint32_t i = 0; i < names->count(); ++i)
    if (!names->at(i))
      abort();
  if (names->at(names->count()))
    abort();
  names->release();
}

// A store record names a folder or is refused; the game folder is then
// looked at only through the path type.
inline void fuzz_store_record(const uint8_t *data, size_t size)
{
  std::string folder;
  if (OvdStorage::parseRecord(OvBytes(data, data + size), folder))
    (void)OvPath(folder).components();
}

// Resume data from the disk: refused, or read and then checked against a
// small game that is not on the disk. A refused check changes nothing:
// no file becomes complete, no piece done.
inline void fuzz_resume(const uint8_t *data, size_t size)
{
  OvLogSink previous = ov_log_set_sink(nullptr);
  OvdResume resume;
  if (ovd_parse_resume(OvBytes(data, data + size), resume))
  {
    static const OvPath nowhere("/nonexistent-ovd-fuzz/game"), no_cache;
    static const bool sparse = true, fat = false;
    OvdOvpData ovp;
    ovp.pieceLength = 16384;
    static const char *const names[] = {"f0", "f1", "f2"};
    for (const int64_t length : {70000, 5, 32768})
    {
      OvdOvpData::FileEntry entry;
      entry.path = OvPath(names[ovp.files.size()]);
      entry.length = length;
      entry.mtime = 1600000000;
      ovp.files.push_back(entry);
    }
    LtStorageState state(&ovp, &nowhere, &no_cache, &sparse, &fat);
    state.attach(4);
    lt::storage_error error;
    if (!state.verifyResume(resume, error))
    {
      if (!error.ec)
        abort();
      for (int p = 0; p < state.pieceCount(); ++p)
        if (state.isPieceComplete(p))
          abort();
      for (int f = 0; f < 3; ++f)
        if (state.isFileComplete(f))
          abort();
    }
  }
  ov_log_set_sink(previous);
}

// A target file of the update agent: any text reads or names no folder,
// and a folder written by the escape reads back as it was.
inline void fuzz_agent_target(const uint8_t *data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  (void)ovd_agent_target_folder(text);
  std::string escaped;
  if (!ovd_blk_escape(text, escaped))
    return;
  const std::string file = "folder:t=\"" + escaped + "\"\nproject:t=\"p\"\n";
  if (ovd_agent_target_folder(file) != text)
    abort();
}

// Archive entries land inside the folder or are refused.
inline void fuzz_zip_entries(const uint8_t *data, size_t size)
{
  OvLogSink previous = ov_log_set_sink(nullptr);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
  zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (source && !archive)
    zip_source_free(source);
  if (archive)
  {
    const OvPath base("/games/proj");
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && i < 10000; ++i)
    {
      const OvPath target = ovd_zip_entry_target(archive, zip_uint64_t(i), base);
      if (target.empty())
        continue;
      const std::string relative = ov_path_relative(target, base).text();
      if (target.text().rfind(base.text() + "/", 0) != 0 || !ovd_is_safe_relative_path(relative))
        abort();
    }
    zip_discard(archive);
  }
  zip_error_fini(&error);
  ov_log_set_sink(previous);
}
