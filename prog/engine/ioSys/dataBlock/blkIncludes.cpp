// Includes of the .blk text parser.
//
// An include is textual: the directive's characters are replaced in the one
// text buffer by the included file's bytes, CR LF and one NUL byte (the
// end-of-include marker). Passing the marker pops the include name and line
// stacks, so messages name the file and line that the text came from.
// Runaway inclusion ends in an error: a file that is already being included
// is refused, and so is a chain deeper than MAX_INCLUDE_DEPTH or an
// expansion whose text, every included byte counted once even after it was
// parsed, grows beyond MAX_TEXT_SIZE. A file's size is checked before it is
// read.
#include "blkParser.h"
#include "blkFileRead.h"

#include <ioSys/kvl_memIo.h>
#include <util/kvl_log.h>
#include <string.h>

namespace
{
DataBlock::IIncludeFileResolver *include_resolver = nullptr;

// True when a relative path climbs above the folder it starts from
// ("a/../../b"), or is itself absolute.
bool path_leaves_root(const char *p)
{
  if (*p == '/' || *p == '\\')
    return true;
  int depth = 0;
  while (*p)
  {
    const char *e = p;
    while (*e && *e != '/' && *e != '\\')
      e++;
    const size_t n = size_t(e - p);
    if (n == 2 && p[0] == '.' && p[1] == '.')
    {
      if (--depth < 0)
        return true;
    }
    else if (n == 2 && p[1] == ':')
      return true; // a drive name
    else if (n && !(n == 1 && p[0] == '.'))
      depth++;
    p = *e ? e + 1 : e;
  }
  return false;
}

bool is_binary_form(const std::string &bytes)
{
  if (bytes.size() >= 2 && bytes[0] >= 1 && bytes[0] <= 6)
    return true;
  return bytes.size() >= 4 && memcmp(bytes.data(), "\0BBF", 4) == 0;
}
} // namespace

namespace dblk
{
void set_include_resolver(DataBlock::IIncludeFileResolver *resolver) { include_resolver = resolver; }
DataBlock::IIncludeFileResolver *get_include_resolver() { return include_resolver; }

void set_root_include_resolver(const char *root_dir)
{
  generic_root_include_file_resolver.rootDir = root_dir && *root_dir ? root_dir : ".";
  include_resolver = &generic_root_include_file_resolver;
}
} // namespace dblk

bool DataBlockParser::includeError(const char *fmt, const char *fname, const String &including, int at_line)
{
  String msg;
  msg.printf(128, fmt, fname);
  (curBlock ? curBlock : root)->reportSyntaxError(including.c_str(), at_line, msg.c_str(), " ");
  return false;
}

bool DataBlockParser::binaryIncludeAsText(const char *fname, std::string &bytes, ArkfsImage *image)
{
  // A failed binary include fails the parse rather than including nothing.
  // The forms it may hold (01-06 and BBF3) carry no text, so no include
  // can be reached through them.
  if (bytes.size() > size_t(INT32_MAX))
    return false;
  DataBlock tmp;
  tmp.setSharedFlags(tmp.getSharedFlags() | (robust ? DataBlock::FLAG_ROBUST_LOAD : 0));
  ArkfsInPlaceMemLoadCB crd(bytes.data(), int(bytes.size()), image);
  if (!dblk::load_from_stream(tmp, crd, fname, notify, int64_t(bytes.size())))
    return false;
  const String text = dblk::to_text(tmp);
  bytes.assign(text.c_str(), text.length());
  return true;
}

void DataBlockParser::popInclude()
{
  nameStack.pop_back();
  line = lineStack.back();
  lineStack.pop_back();
  lineStart = cur + 1;
}

bool DataBlockParser::performInclude(const std::string &written, size_t directive_start)
{
  const String including = nameStack.back();
  const int directive_line = line;

  // Names for the resolver's root and the process base must stay below them.
  const char *w = written.c_str();
  if ((w[0] == '#' && path_leaves_root(w + 1)) || (w[0] == ':' && w[1] == '/' && path_leaves_root(w + 2)))
    return includeError("include file name '%s' leaves its root folder", w, including, directive_line);

  String fname(w);
  if (!(include_resolver && include_resolver->resolveIncludeFile(fname)) && w[0] != '%' && w[0] && w[0] != '/' &&
      w[0] != '\\')
  {
    if (written.size() > 2 && w[0] == ':' && w[1] == '/')
      fname = w + 2;
    else
    {
      const char *base = including.c_str();
      const char *slash = nullptr;
      for (const char *p = base; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
          slash = p;
      if (slash)
      {
        fname = String(base, size_t(slash - base + 1));
        fname.append(w);
      }
    }
  }

  if (notify)
    notify->onFileLoaded(fname.c_str());
  if (nameStack.size() > size_t(MAX_INCLUDE_DEPTH))
    return includeError("include nesting depth exceeds maximum value at file '%s'", fname.c_str(), including,
      directive_line);
  for (const String &open_name : nameStack)
    if (open_name == fname)
      return includeError("recursive include of file '%s'", fname.c_str(), including, directive_line);
  nameStack.push_back(fname);

  // What follows the included text: CR LF and the end-of-include marker.
  constexpr size_t INCLUDE_TAIL = 3;
  const size_t room = expansionBytes < MAX_TEXT_SIZE ? MAX_TEXT_SIZE - expansionBytes : 0;
  auto too_large = [&] {
    return includeError("included text exceeds maximum size at file '%s'", fname.c_str(), including, directive_line);
  };
  std::string bytes;
  dblk::OpenedFile file;
  switch (dblk::read_whole_file(fname.c_str(), robust ? DF_READ | DF_IGNORE_MISSING : DF_READ,
    room > INCLUDE_TAIL ? room - INCLUDE_TAIL : 0, bytes, file))
  {
    case dblk::FileReadResult::OK: break;
    case dblk::FileReadResult::TOO_LARGE: return too_large();
    case dblk::FileReadResult::CANNOT_OPEN:
      return includeError("can't open include file '%s'", fname.c_str(), including, directive_line);
    case dblk::FileReadResult::NO_SIZE:
      return includeError("error loading include file '%s'", fname.c_str(), including, directive_line);
    case dblk::FileReadResult::SHORT_READ: syntaxError("error loading include file"); return false;
  }
  if (is_binary_form(bytes))
  {
    logwarn("including binary file '%s', not fastest codepath", fname);
    if (!binaryIncludeAsText(fname.c_str(), bytes, df_get_arkfs(file.handle)))
      return includeError("error loading include file '%s'", fname.c_str(), including, directive_line);
  }
  if (bytes.size() >= 3 && memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0)
    bytes.erase(0, 3);
  for (char &c : bytes)
    if (!c)
      c = ' ';
  bytes += "\r\n";
  bytes += '\0';

  // The text of a binary include may be longer than its bytes.
  if (bytes.size() > room)
    return too_large();
  expansionBytes += bytes.size();
  const size_t removed = cur - directive_start;
  lineStack.push_back(directive_line);
  line = 1;

  ownText();
  const size_t old_len = text.length();
  if (bytes.size() > removed)
    text.openGap(cur, bytes.size() - removed);
  else if (bytes.size() < removed)
  {
    char *t = text.begin();
    memmove(t + directive_start + bytes.size(), t + cur, old_len + 1 - cur);
    text.resize(old_len - (removed - bytes.size()));
  }
  rebase();
  memcpy(text.begin() + directive_start, bytes.data(), bytes.size());
  end = end + bytes.size() - removed;
  cur = lineStart = directive_start;
  placement = -1;
  return true;
}
