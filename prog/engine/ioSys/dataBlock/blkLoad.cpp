// Loading entry points: a file by name and text in memory.
//
// Both replace the root's content (except with the name ".patch"), record
// where it came from and set or clear FLAG_VALID by the result. A file goes
// through the stream loader, which tells the binary forms from text.
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_fileIo.h>
#include "blkFileRead.h"
#include "blkParser.h"

#include <util/kvl_log.h>
#include <algorithm>
#include <string.h>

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
  // The text is read where it is, up to its first NUL as the driver cuts it;
  // only a second byte-order mark, which the driver blanks, takes a copy.
  const size_t n = strnlen(text, size_t(len));
  bool ok;
  String spill;
  if (n >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
  {
    // Room for the line feed and the two NULs the driver appends.
    spill.reserve(n + 4);
    spill.append(text, n);
    ok = parse_text(blk, spill, fname, robust, ban, notify);
  }
  else
  {
    DataBlockParser parser(text, n, spill, fname, robust, ban, notify);
    ok = parser.parse(blk, 0);
  }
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
  const int flags = DF_READ | DF_IGNORE_MISSING;
  FullFileLoadCB crd;
  String name(fname), tried;
  bool opened = crd.open(fname, flags) && is_regular_file(crd.fileHandle);
  if (!opened && !has_extension(fname))
  {
    tried = String(fname);
    tried.append(".blk");
    opened = crd.open(tried.c_str(), flags) && is_regular_file(crd.fileHandle);
    if (opened)
      name = tried;
  }
  if (!opened)
  {
    crd.close();
    if (!(blk.getSharedFlags() & DataBlock::FLAG_ROBUST_LOAD))
      logwarn("BLK: failed to open file \"%s\" (%s)", fname, tried);
    set_valid(blk, false);
    blk.reportLoadFailure("BLK not found", fname);
    return false;
  }
  blk.setSrcFilename(name.c_str());
  int64_t size = crd.getTargetDataSize();
  if (size < 0)
    size = df_length(crd.fileHandle);
  if (size < 0)
  {
    set_valid(blk, false);
    blk.reportReadError(nullptr, name.c_str());
    return false;
  }
  if (notify)
    notify->onFileLoaded(name.c_str());
  if (size == 0)
  {
    set_valid(blk, true);
    return true;
  }
  return load_from_stream(blk, crd, name.c_str(), notify, size);
}

void set_load_flags(DataBlock &blk, unsigned load_flags)
{
  uint32_t f = blk.getSharedFlags();
  if (load_flags & LOAD_ROBUST)
    f |= DataBlock::FLAG_ROBUST_LOAD | DataBlock::FLAG_SILENT_TYPES;
  if (load_flags & LOAD_BINARY_ONLY)
    f |= FLAG_BINARY_ONLY;
  if (load_flags & LOAD_INCLUDE_BAN)
    f |= FLAG_INCLUDE_BAN;
  blk.setSharedFlags(f);
}

bool load_with_flags(DataBlock &blk, const char *fname, unsigned load_flags, DataBlock::IIncludeFileResolver *resolver)
{
  const uint32_t before = blk.getSharedFlags();
  set_load_flags(blk, load_flags);
  const bool untyped = parseUntypedAsString;
  DataBlock::IIncludeFileResolver *const prevResolver = get_include_resolver();
  if (load_flags & LOAD_UNTYPED_AS_STRING)
    parseUntypedAsString = true;
  if (resolver)
    set_include_resolver(resolver);
  const bool ok = load(blk, fname);
  parseUntypedAsString = untyped;
  set_include_resolver(prevResolver);
  if (load_flags & LOAD_RESTORE_FLAGS)
  {
    constexpr uint32_t robustBits = DataBlock::FLAG_ROBUST_LOAD | DataBlock::FLAG_SILENT_TYPES;
    constexpr uint32_t kept = FLAG_BINARY_ONLY | FLAG_INCLUDE_BAN;
    uint32_t f = blk.getSharedFlags() & ~(robustBits | kept);
    f |= (before & DataBlock::FLAG_ROBUST_LOAD) ? robustBits : 0;
    blk.setSharedFlags(f | (before & kept));
  }
  return ok;
}
} // namespace dblk
