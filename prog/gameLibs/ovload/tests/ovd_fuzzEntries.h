// The readers of outside data as entries taking arbitrary bytes. The
// libFuzzer targets in ../fuzz call them, and the corpus replay test runs
// the saved corpora through them in every ordinary build.
#pragma once

#include "ovd_fileUtils.h"
#include "ovd_ovp.h"
#include "ovd_storage.h"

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
