// Loading entry points of the text form: a file by name and text in memory.
//
// Both replace the root's content (except with the name ".patch"), record
// where it came from and set or clear FLAG_VALID by the result. The binary
// forms are read by the stream loaders; a file in one of them fails here
// with a read error instead of being parsed as text.
#include <ioSys/kvl_dataBlockText.h>
#include "blkFileRead.h"
#include "blkParser.h"

#include <util/kvl_log.h>
#include <string.h>
#include <string>

namespace
{
// How much of a text parsed from memory names it in messages.
constexpr size_t MEMORY_NAME_PREFIX = 508;

void set_valid(DataBlock &blk, bool valid)
{
  const uint32_t f = blk.getSharedFlags();
  blk.setSharedFlags(valid ? f | dblk::FLAG_VALID : f & ~dblk::FLAG_VALID);
}

bool is_patch(const char *fname) { return fname && strcmp(fname, ".patch") == 0; }

bool has_extension(const char *fname)
{
  const char *base = fname;
  for (const char *p = fname; *p; p++)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return strchr(base, '.') != nullptr;
}

// The labels and headers of the binary forms and of their obsolete variants.
bool looks_binary(const std::string &b)
{
  if (!b.empty() && b[0] >= 1 && b[0] <= 6)
    return true;
  if (b.size() < 4)
    return false;
  return memcmp(b.data(), "\0BBF", 4) == 0 || memcmp(b.data(), "\0BBz", 4) == 0 ||
         (b.size() >= 8 && memcmp(b.data(), "blk \0" "1.1", 8) == 0) ||
         (b.size() >= 12 && memcmp(b.data(), "\0\0SB", 4) == 0 && memcmp(b.data() + 8, "\0blk", 4) == 0);
}

bool parse_flags(const DataBlock &blk, bool &robust, bool &ban)
{
  const uint32_t f = blk.getSharedFlags();
  robust = f & DataBlock::FLAG_ROBUST_LOAD;
  ban = f & dblk::FLAG_INCLUDE_BAN;
  return !(f & dblk::FLAG_BINARY_ONLY);
}
} // namespace

namespace dblk
{
bool parse_text(DataBlock &blk, String &text, const char *fname, bool robust, bool include_ban, IFileNotify *notify)
{
  text.resize(strnlen(text.c_str(), text.length()));
  text.append("\n\0\0", 3);
  if (memcmp(text.c_str(), "\xEF\xBB\xBF", 3) == 0)
    memset(text.begin(), ' ', 3);
  DataBlockParser parser(text, fname, robust, include_ban, notify);
  return parser.parse(blk, 0);
}

bool load_text(DataBlock &blk, const char *text, int len, const char *fname, IFileNotify *notify)
{
  bool robust, ban;
  if (!parse_flags(blk, robust, ban))
    return false;
  if (len >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
  {
    text += 3;
    len -= 3;
  }
  if (len <= 0 || !text)
  {
    blk.reset();
    set_valid(blk, true);
    return true;
  }
  // Room for the line feed and the two NULs the driver appends, so that the
  // text is copied once.
  String buf;
  buf.reserve(size_t(len) + 4);
  buf.append(text, size_t(len));
  if (!is_patch(fname))
  {
    blk.reset();
    if (fname)
      blk.setSrcFilename(fname);
    else
    {
      String pseudo("BLK\n");
      pseudo.append(text, strnlen(text, std::min(size_t(len), MEMORY_NAME_PREFIX)));
      if (len > int(MEMORY_NAME_PREFIX) - 1)
        pseudo.append("...");
      blk.setSrcFilename(pseudo.c_str());
    }
  }
  const bool ok = parse_text(blk, buf, fname, robust, ban, notify);
  set_valid(blk, ok);
  return ok;
}

bool load(DataBlock &blk, const char *fname, IFileNotify *notify)
{
  blk.reset();
  if (!fname || !*fname)
  {
    set_valid(blk, false);
    blk.reportLoadFailure("invalid BLK filename", fname ? fname : "");
    return false;
  }
  std::string bytes;
  String name(fname), tried;
  FileReadResult r = read_whole_file(fname, bytes);
  if (r == FileReadResult::CANNOT_OPEN && !has_extension(fname))
  {
    tried = String(fname);
    tried.append(".blk");
    r = read_whole_file(tried.c_str(), bytes);
    if (r != FileReadResult::CANNOT_OPEN)
      name = tried;
  }
  if (r == FileReadResult::CANNOT_OPEN)
  {
    if (!(blk.getSharedFlags() & DataBlock::FLAG_ROBUST_LOAD))
      logwarn("BLK: failed to open file \"%s\" (%s)", fname, tried);
    set_valid(blk, false);
    blk.reportLoadFailure("BLK not found", fname);
    return false;
  }
  blk.setSrcFilename(name.c_str());
  if (r != FileReadResult::OK)
  {
    set_valid(blk, false);
    blk.reportReadError(nullptr, name.c_str());
    return false;
  }
  if (notify)
    notify->onFileLoaded(name.c_str());
  if (bytes.empty())
  {
    set_valid(blk, true);
    return true;
  }
  bool robust, ban;
  if (!parse_flags(blk, robust, ban))
    return false;
  if (looks_binary(bytes))
  {
    set_valid(blk, false);
    blk.reportReadError(nullptr, name.c_str());
    return false;
  }
  String buf;
  buf.reserve(bytes.size() + 4);
  buf.append(bytes.data(), bytes.size());
  bytes = std::string();
  const bool ok = parse_text(blk, buf, name.c_str(), robust, ban, notify);
  set_valid(blk, ok);
  return ok;
}
} // namespace dblk
