/*
 * Turns text from outside into a DataBlock and a tree back into text; the file route checks the
 * size, reads the bytes and hands them to the same parser that callers with text in memory use.
 */
#include "outside_blk.h"

#include <ioSys/kvl_dataBlockText.h>
#include <ov_file.h>
#include <util/kvl_log.h>

#include <limits.h>

namespace
{
class LoggedBlkErrors final : public DataBlock::IErrorReporterPipe
{
public:
  void reportError(const char *error_text, bool) override { logdbg("%s", error_text); }
};
} // namespace

bool parse_outside_blk(DataBlock &blk, const char *text, size_t len, const char *name)
{
  // loadText takes the length as an int, so a longer text is refused before the cast.
  if (len > size_t(INT_MAX))
    return false;
  LoggedBlkErrors errors;
  DataBlock::ScopedErrorReporterPipe pipe(&errors);
  blk.reset();
  dblk::set_load_flags(blk, dblk::LOAD_ROBUST | dblk::LOAD_INCLUDE_BAN);
  return blk.loadText(text, int(len), name);
}

bool load_outside_blk(DataBlock &blk, const OvPath &path, size_t max_bytes)
{
  const int64_t size = ov_file_size(path);
  if (size < 0)
    return false;
  if (uint64_t(size) > max_bytes)
  {
    logdbg("File %s holds %lld bytes, more than %u", path.c_str(), (long long)size, unsigned(max_bytes));
    return false;
  }
  OvBytes bytes;
  // Checked again because the file may have grown since ov_file_size was asked.
  if (!ov_read_file(path, bytes) || bytes.size() > max_bytes)
    return false;
  return parse_outside_blk(blk, (const char *)bytes.data(), bytes.size(), path.c_str());
}

std::string outside_blk_text(const DataBlock &blk)
{
  const String text = dblk::to_text(blk);
  return std::string(text.c_str());
}
