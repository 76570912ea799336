// The .blk text parser: lexical level, statements and directives.
//
// One pass over one buffer: the cursor only moves forward, except that an
// include replaces the directive's text by the included file's text and
// parsing goes on at its first byte. Names and values are views of the text
// where they stand as written, else unescaped into the parser's scratch
// strings; a failed parse leaves in the tree whatever statements were
// applied before the failure.
//
// '@' is not a name character, so directives are written as quoted names
// ("@override:x[2]"{...}, "@delete:v":i=0) and an unquoted '@' cannot start
// a statement. A quoted name that begins with '@' is always read as a
// directive (unless parseOverridesNotApply is set): a param or block that a
// program names "@x" is written quoted and reads back as a directive, just as
// "@null" reads back as no name. The format has no way to tell them apart.
#include "blkParser.h"

#include <util/kvl_byteMask.h>
#include <util/kvl_log.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <util/kvl_fatal.h>

namespace dblk
{
bool parseIncludesAsParams = false;
bool parseOverridesNotApply = false;
bool parseOverridesIgnored = false;
bool parseCommentsAsParams = false;
bool parseUntypedAsString = false;
} // namespace dblk

namespace
{
// Every byte of every name and type tag is looked up here.
struct BlkNameBytes
{
  bool in_name[256] = {};
  constexpr BlkNameBytes()
  {
    for (int c = 0; c < 256; c++)
      in_name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.' || c == '~';
  }
};
constexpr BlkNameBytes BLK_NAME_BYTES;

bool is_name_char(char c) { return BLK_NAME_BYTES.in_name[(unsigned char)c]; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == 0x1A; }

// The bytes at which the scans of unquoted and quoted values stop to look
// closer; every other byte is taken as it is, a run at a time.
using UnquotedStops = ByteSet<';', '\r', '\n', '\0', '}', '/'>;
using QuotedStops = ByteSet<'"', '\'', '~', '\r', '\n', '\0'>;

// The position of the first byte from i on (before `stop`) that is one of
// `Stops`: 16 bytes a step while they lie before `stop`, then byte by byte.
template <class Stops>
size_t scan_to(const char *txt, size_t i, size_t stop)
{
  for (; i + 16 <= stop; i += 16)
    if (const uint32_t hits = Stops::mask16(txt + i))
      return i + size_t(__builtin_ctz(hits));
  while (i < stop && !Stops::has(txt[i]))
    i++;
  return i;
}

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Splits "x[N]" into x and N; without a valid ordinal N is 1 (the first match).
std::string split_ordinal(const std::string &s, int &ordinal)
{
  ordinal = 1;
  const size_t open = s.rfind('[');
  if (s.empty() || s.back() != ']' || open == std::string::npos)
    return s;
  const std::string digits = s.substr(open + 1, s.size() - open - 2);
  char *endp = nullptr;
  const long n = strtol(digits.c_str(), &endp, 10);
  if (digits.empty() || *endp || n < -65536 || n > 65536)
    return s;
  ordinal = int(n);
  return s.substr(0, open);
}

// The N-th (from 1; negative: from the end) match of `count` candidates.
template <class Match>
int find_ordinal(int count, int ordinal, Match match)
{
  if (ordinal == 0)
    return -1;
  int seen = 0;
  if (ordinal > 0)
  {
    for (int i = 0; i < count; i++)
      if (match(i) && ++seen == ordinal)
        return i;
  }
  else
  {
    for (int i = count - 1; i >= 0; i--)
      if (match(i) && ++seen == -ordinal)
        return i;
  }
  return -1;
}

// Every param statement looks its type up: the tags (at most three bytes
// each) are packed into numbers once, and a tag is found by one number.
uint32_t packed_type_tag(const char *tag, size_t size)
{
  uint32_t code = uint32_t(size);
  for (size_t i = 0; i < size; i++)
    code |= uint32_t((unsigned char)tag[i]) << (8 * (i + 1));
  return code;
}

// The packed tags in an open-addressed table: a tag is mostly found at its
// first slot, so that a lookup takes the same branches whatever the type.
struct TypeTagTable
{
  static constexpr uint32_t SLOTS = 32;
  uint32_t codes[SLOTS] = {}; // 0: an empty slot (no tag packs to 0)
  int8_t types[SLOTS] = {};

  static uint32_t slotOf(uint32_t code) { return (code * 0x9E3779B1u) >> 27; }
  TypeTagTable()
  {
    for (int t = DataBlock::TYPE_STRING; t < DataBlock::TYPE_COUNT; t++)
    {
      const char *text = DataBlock::typeTag(t);
      KVL_ASSERT(strlen(text) <= 3);
      const uint32_t code = packed_type_tag(text, strlen(text));
      uint32_t slot = slotOf(code);
      while (codes[slot])
        slot = (slot + 1) % SLOTS;
      codes[slot] = code;
      types[slot] = int8_t(t);
    }
  }
  int find(std::string_view tag) const
  {
    if (tag.size() > 3)
      return -1;
    const uint32_t code = packed_type_tag(tag.data(), tag.size());
    for (uint32_t slot = slotOf(code); codes[slot]; slot = (slot + 1) % SLOTS)
      if (codes[slot] == code)
        return types[slot];
    return -1;
  }
};

int type_by_tag(std::string_view tag)
{
  static const TypeTagTable table;
  return table.find(tag);
}

template <class... A>
String format(const char *fmt, const A &...a)
{
  String s;
  s.printf(128, fmt, a...);
  return s;
}
} // namespace

DataBlockParser::DataBlockParser(String &t, const char *fname, bool robust_load, bool include_ban, dblk::IFileNotify *n) :
  text(t), txt(t.begin()), limit(t.length()), robust(robust_load), includeBan(include_ban), notify(n)
{
  // The driver leaves LF, NUL, NUL at the end; scanning stops after the LF.
  end = text.length() - 2;
  expansionBytes = end;
  for (char *p = text.begin(); (p = static_cast<char *>(memchr(p, 0, end - (p - txt)))) != nullptr;)
    *p = ' ';
  nameStack.emplace_back(fname ? fname : "");
}

DataBlockParser::DataBlockParser(const char *t, size_t len, String &spill, const char *fname, bool robust_load,
  bool include_ban, dblk::IFileNotify *n) :
  text(spill), txt(t), limit(len), robust(robust_load), includeBan(include_ban), notify(n)
{
  // The LF that at() gives after the text is the last byte scanned.
  end = len + 1;
  expansionBytes = end;
  nameStack.emplace_back(fname ? fname : "");
}

void DataBlockParser::rebase()
{
  txt = text.begin();
  limit = text.length();
}

void DataBlockParser::ownText()
{
  if (txt == text.begin())
    return;
  text.reserve(limit + 4);
  text.append(txt, limit);
  text.append("\n\0\0", 3);
  rebase();
}

const char *DataBlockParser::fileNameForLog() const { return curFileName(); }

void DataBlockParser::syntaxError(const char *msg)
{
  if (lineStart > end)
  {
    lineStart = 0;
    line = 1;
  }
  size_t e = lineStart;
  while (e < end && at(e) != '\n' && at(e) != 0)
    e++;
  const std::string source(txt + lineStart, e - lineStart);
  (curBlock ? curBlock : root)->reportSyntaxError(curFileName(), line, msg, source.c_str());
}

// Skips a nested block comment whose "/*" is at i; i ends after its "*/".
// A NUL (the end of an included file) or the end of the text inside it is an
// error, so a comment never runs across files.
bool DataBlockParser::skipBlockComment(size_t &i, bool count_lines)
{
  int depth = 1;
  i += 2;
  while (i < end && at(i))
  {
    if (at(i) == '/' && at(i + 1) == '*')
    {
      depth++;
      i += 2;
    }
    else if (at(i) == '*' && at(i + 1) == '/')
    {
      i += 2;
      if (--depth == 0)
        return true;
    }
    else
    {
      if (at(i) == '\n' && count_lines)
        newLine(i + 1);
      i++;
    }
  }
  return false;
}

bool DataBlockParser::skipWhiteRun(bool allow_crlf, bool mark_crlf, bool allow_comments)
{
  // The white space between most statements, a line break and indentation,
  // takes the short way: spaces eight at a time (XOR leaves a zero byte for
  // each), so that an indentation costs no loop.
  const size_t stop = scanEnd();
  while (cur < stop)
  {
    const char c = txt[cur];
    if (c == '\n' && allow_crlf)
    {
      newLine(++cur);
      crlfMark = crlfMark || mark_crlf;
    }
    else if (c == ' ' && cur + sizeof(uint64_t) <= stop)
    {
      uint64_t word;
      memcpy(&word, txt + cur, sizeof(word));
      const uint64_t rest = word ^ 0x2020202020202020ull;
      cur += rest ? size_t(__builtin_ctzll(rest)) / 8 : sizeof(word);
    }
    else if (is_blank(c))
      cur++;
    else if (c > ' ' && c != '/')
      return true;
    else
      break;
  }
  return skipWhiteAny(allow_crlf, mark_crlf, allow_comments);
}

bool DataBlockParser::skipWhiteAny(bool allow_crlf, bool mark_crlf, bool allow_comments)
{
  while (cur < end)
  {
    const char c = at(cur);
    if (is_blank(c))
      cur++;
    else if (c == 0)
    {
      if (nameStack.size() > 1)
        popInclude();
      cur++;
    }
    else if (c == '\n' || c == '\r')
    {
      const bool lone_cr = c == '\r' && at(cur + 1) != '\n';
      if (!allow_crlf)
        return true;
      if (lone_cr)
      {
        cur++;
        continue;
      }
      cur += c == '\r' ? 2 : 1;
      newLine(cur);
      if (mark_crlf)
        crlfMark = true;
    }
    else if (c == '/' && at(cur + 1) == '/' && allow_comments)
    {
      size_t e = cur + 2;
      while (e < end && at(e) && !isLineBreak(e))
        e++;
      if (dblk::parseCommentsAsParams)
        recordComment(cur + 2, e, false);
      cur = e;
    }
    else if (c == '/' && at(cur + 1) == '*' && allow_comments)
    {
      size_t e = cur;
      const int start_line = line;
      const size_t start_of_line = lineStart;
      if (!skipBlockComment(e, true))
      {
        // Point at the comment that never ends, not at the end of the text.
        line = start_line;
        lineStart = start_of_line;
        syntaxError("unexpected EOF inside comment");
        return false;
      }
      if (dblk::parseCommentsAsParams)
        recordComment(cur + 2, e - 2, true);
      cur = e;
    }
    else
      return true;
  }
  return true;
}

// name: name-char { name-char } | quoted-value
bool DataBlockParser::readName(std::string_view &out, bool &quoted, std::string &scratch)
{
  out = std::string_view();
  quoted = false;
  if (!skipWhite(true, dblk::parseCommentsAsParams))
    return false;
  if (cur >= end)
    return false;
  const char c = at(cur);
  if (c == '"' || c == '\'')
  {
    quoted = true;
    return readValue(out, scratch);
  }
  if (!is_name_char(c))
    return false;
  const size_t s = cur, stop = scanEnd();
  while (cur < stop && is_name_char(txt[cur]))
    cur++;
  out = std::string_view(txt + s, cur - s);
  return true;
}

bool DataBlockParser::readValue(std::string_view &out, std::string &scratch)
{
  out = std::string_view();
  const char q = at(cur);
  if (q == '"' || q == '\'')
    return at(cur + 1) == q && at(cur + 2) == q ? readTripleQuoted(out, scratch) : readQuoted(out, scratch);
  return readUnquoted(out, scratch);
}

// quoted: q { char | '~' char } q, on one line
bool DataBlockParser::readQuoted(std::string_view &out, std::string &scratch)
{
  const char q = at(cur++);
  const size_t start = cur, stop = scanEnd();
  // Text without escapes is its own value; the first '~' moves it to scratch.
  bool escaped = false;
  for (;;)
  {
    if (cur >= end)
    {
      syntaxError("unexpected EOF");
      return false;
    }
    char c = at(cur);
    if (c == q)
    {
      cur++;
      break;
    }
    if (c == '\r' || c == '\n' || c == 0)
    {
      syntaxError("unclosed string");
      return false;
    }
    if (c == '~')
    {
      if (!escaped)
        scratch.assign(txt + start, cur - start);
      escaped = true;
      c = at(++cur);
      if (cur >= end || c == '\r' || c == '\n' || c == 0)
      {
        syntaxError("unclosed string");
        return false;
      }
      c = c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    else if (!QuotedStops::has(c))
    {
      const size_t run = cur;
      cur = scan_to<QuotedStops>(txt, cur, stop);
      if (escaped)
        scratch.append(txt + run, cur - run);
      continue;
    }
    if (escaped)
      scratch += c;
    cur++;
  }
  out = escaped ? std::string_view(scratch) : std::string_view(txt + start, cur - 1 - start);
  while (cur < stop && is_blank(txt[cur]))
    cur++;
  if (cur < end && at(cur) == ';')
    cur++;
  return true;
}

// triple: qqq [blanks LF] { char | '~' char } qqq
bool DataBlockParser::readTripleQuoted(std::string_view &out, std::string &scratch)
{
  const char q = at(cur);
  cur += 3;
  size_t i = cur;
  while (i < end && (at(i) == ' ' || at(i) == '\t' || at(i) == '\r'))
    i++;
  if (i < end && at(i) == '\n')
  {
    cur = i + 1;
    newLine(cur);
  }
  scratch.clear();
  for (;;)
  {
    if (cur >= end || at(cur) == 0)
    {
      syntaxError("unexpected EOF");
      return false;
    }
    char c = at(cur);
    if (c == q && at(cur + 1) == q && at(cur + 2) == q)
    {
      cur += 3;
      break;
    }
    cur++;
    if (c == '\r')
      continue;
    if (c == '~')
    {
      if (cur >= end || at(cur) == 0)
      {
        syntaxError("unexpected EOF");
        return false;
      }
      c = at(cur++);
      c = c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    if (at(cur - 1) == '\n')
      newLine(cur);
    scratch += c;
  }
  if (scratch.size() >= 2 && scratch.back() == '\n')
    scratch.pop_back();
  out = scratch;
  if (!skipWhite(true, dblk::parseCommentsAsParams))
    return false;
  if (cur < end && at(cur) == ';')
    cur++;
  return true;
}

// unquoted: { char } up to ';' (consumed), a line break, NUL, '}' or "//"
bool DataBlockParser::readUnquoted(std::string_view &out, std::string &scratch)
{
  const size_t start = cur, stop = scanEnd();
  for (;;)
  {
    cur = scan_to<UnquotedStops>(txt, cur, stop);
    if (cur < end && at(cur) == '/' && at(cur + 1) != '/' && at(cur + 1) != '*')
      cur++;
    else
      break;
  }
  // A comment inside the value is cut out of it, which takes a copy.
  if (cur < end && at(cur) == '/' && at(cur + 1) == '*')
    return readUnquotedWithComments(start, out, scratch);
  size_t e = cur;
  while (e > start && (at(e - 1) == ' ' || at(e - 1) == '\t'))
    e--;
  out = std::string_view(txt + start, e - start);
  if (cur < end && at(cur) == ';')
    cur++;
  return true;
}

// The rest of an unquoted value from its first "/*" on; the bytes from
// `start` to the cursor are plain value text.
bool DataBlockParser::readUnquotedWithComments(size_t start, std::string_view &out, std::string &scratch)
{
  scratch.assign(txt + start, cur - start);
  const size_t stop = scanEnd();
  while (cur < end)
  {
    const char c = at(cur);
    if (!UnquotedStops::has(c))
    {
      const size_t run = cur;
      cur = scan_to<UnquotedStops>(txt, cur, stop);
      scratch.append(txt + run, cur - run);
      continue;
    }
    if (c == ';')
    {
      cur++;
      break;
    }
    if (c == '\r' || c == '\n' || c == 0 || c == '}' || (c == '/' && at(cur + 1) == '/'))
      break;
    if (c == '/' && at(cur + 1) == '*')
    {
      // A comment inside a value is not part of it; the scan does not nest
      // and ends at the text's end or at a NUL (the end of an include).
      const char *close = cur + 2 < stop ? static_cast<const char *>(memmem(txt + cur + 2, stop - cur - 2, "*/", 2)) : nullptr;
      const size_t e = close ? size_t(close - txt) : end;
      if (!close || e >= end || memchr(txt + cur, 0, e - cur))
      {
        syntaxError("unexpected EOF inside comment");
        return false;
      }
      const bool has_lf = memchr(txt + cur, '\n', e - cur) != nullptr;
      if (dblk::parseCommentsAsParams && (has_lf || isLineBreak(e + 2)))
        break; // read again as a comment after the value
      for (size_t i = cur; i < e; i++)
        if (txt[i] == '\n')
          newLine(i + 1);
      cur = e + 2;
      if (has_lf)
        break;
      continue;
    }
    scratch += c;
    cur++;
  }
  while (!scratch.empty() && (scratch.back() == ' ' || scratch.back() == '\t'))
    scratch.pop_back();
  out = scratch;
  return true;
}

bool DataBlockParser::parse(DataBlock &blk, int depth)
{
  if (!root)
    root = &blk;
  curBlock = &blk;
  if (!skipWhite(true, dblk::parseCommentsAsParams))
    return false;
  std::string_view name;
  for (;;)
  {
    if (cur >= end)
    {
      if (depth > 0)
      {
        syntaxError("unexpected EOF");
        return false;
      }
      return true;
    }
    if (at(cur) == '}')
    {
      if (depth == 0)
      {
        syntaxError("unexpected '}' in top block");
        return false;
      }
      cur++;
      if (dblk::parseCommentsAsParams)
        flushComments(blk, false);
      return true;
    }
    const size_t statement_start = cur;
    const size_t next_name_slot = nextNameSlot();
    bool quoted = false;
    int name_id = NAME_ID_UNKNOWN;
    const bool predicted = readRemembered(blk, nextNames, next_name_slot, name, name_id);
    if (!predicted && !readName(name, quoted, nameScratch))
    {
      if (cur < end || depth == 0)
        syntaxError("expected identifier");
      else
        syntaxError("unexpected EOF");
      return false;
    }
    if (!skipWhite())
      return false;
    if (cur >= end)
    {
      syntaxError("unexpected EOF");
      return false;
    }
    // Only a quoted name can begin with '@'.
    const bool directive = !name.empty() && name[0] == '@' && name != "@null" && !dblk::parseOverridesNotApply;
    bool ok;
    const char c = at(cur);
    if (c == '{')
      ok = parseBlockStatement(blk, depth, name, directive, name_id);
    else if (c == ':')
      ok = parseParamStatement(blk, name, directive, name_id);
    else if (c == '=' && dblk::parseUntypedAsString)
      ok = parseUntypedStatement(blk, name, directive);
    else if (!quoted && name.size() == 7 && strncasecmp(name.data(), "include", 7) == 0)
      ok = parseInclude(blk, statement_start);
    else
    {
      syntaxError("syntax error");
      ok = false;
    }
    if (!ok)
      return false;
    if (!predicted && !quoted && name_id >= 0)
      remember(blk, nextNames, next_name_slot, name, name_id);
    lastNameId = name_id >= 0 ? name_id : -1;
    blockJustOpened = false;
    curBlock = &blk;
    if (!skipWhite(true, dblk::parseCommentsAsParams))
      return false;
  }
}

bool DataBlockParser::readRemembered(const DataBlock &blk, const std::vector<RememberedName> &names, size_t slot,
  std::string_view &name, int &id)
{
  uint64_t word;
  if (slot >= names.size() || cur + sizeof(word) >= limit)
    return false;
  const RememberedName &known = names[slot];
  memcpy(&word, txt + cur, sizeof(word));
  if (known.len < sizeof(word))
    word &= (uint64_t(1) << (8 * known.len)) - 1;
  if (known.tree != blk.getShared() || word != known.head || is_name_char(txt[cur + known.len]))
    return false;
  name = std::string_view(txt + cur, known.len);
  id = known.id;
  cur += known.len;
  return true;
}

void DataBlockParser::remember(const DataBlock &blk, std::vector<RememberedName> &names, size_t slot,
  std::string_view name, int id)
{
  if (name.empty() || name.size() > sizeof(uint64_t) || slot >= MAX_REMEMBERED_SLOTS)
    return;
  if (slot >= names.size())
    names.resize(slot + 1);
  RememberedName &known = names[slot];
  known.tree = blk.getShared();
  known.head = 0;
  memcpy(&known.head, name.data(), name.size());
  known.id = id;
  known.len = uint8_t(name.size());
}

void DataBlockParser::forgetTree()
{
  for (CachedNameId &slot : nameCache)
    slot.tree = nullptr;
  for (std::vector<RememberedName> *names : {&nextNames, &tagsByName})
    for (RememberedName &known : *names)
      known.tree = nullptr;
}

// block: name '{' body '}'
bool DataBlockParser::parseBlockStatement(DataBlock &blk, int depth, std::string_view name, bool directive, int &name_id)
{
  cur++;
  // Beyond the depth every loader reads (the parser recurses once per level).
  if (depth >= int(DataBlock::maxNestingDepth))
  {
    syntaxError("blocks nesting depth exceeds maximum value");
    return false;
  }
  if (dblk::parseCommentsAsParams)
  {
    crlfMark = false;
    placement = -1;
    flushComments(blk, false);
  }
  bool ok;
  if (!directive)
  {
    if (blk.blockCount() >= DataBlock::maxBlocksCount)
    {
      syntaxError("blocks count exceeds maximum value");
      return false;
    }
    if (name_id == NAME_ID_UNKNOWN)
      name_id = name.empty() ? -1 : nameIdOf(blk, name);
    DataBlock *child = blk.addNewBlockByNameId(name_id);
    ok = false;
    if (child)
    {
      expectStorage(*child, name_id);
      lastNameId = name_id;
      blockJustOpened = true;
      ok = parse(*child, depth + 1);
      recordStorage(*child, name_id);
    }
  }
  else if (dblk::parseOverridesIgnored)
    ok = parseDiscarded(depth);
  else
    ok = applyBlockDirective(blk, depth, std::string(name));
  curBlock = &blk;
  placement = 1;
  crlfMark = false;
  return ok;
}

void DataBlockParser::expectStorage(DataBlock &child, int name_id)
{
  if (name_id >= 0 && size_t(name_id) < storageByNameId.size() && storageByNameId[name_id])
    child.reserveStorage(storageByNameId[name_id]);
}

void DataBlockParser::recordStorage(DataBlock &child, int name_id)
{
  const uint32_t used = child.storageBytes();
  child.trimStorage();
  if (name_id < 0)
    return;
  if (size_t(name_id) >= storageByNameId.size())
    storageByNameId.resize(size_t(name_id) + 1);
  storageByNameId[name_id] = used < MAX_EXPECTED_STORAGE ? used : MAX_EXPECTED_STORAGE;
}

// A body that goes nowhere is still parsed, so that its syntax is checked
// and its includes are read.
bool DataBlockParser::parseDiscarded(int depth)
{
  DataBlock temp;
  temp.setSharedFlags((temp.getSharedFlags() & ~DataBlock::FLAG_ROBUST_LOAD) |
                      (root->getSharedFlags() & DataBlock::FLAG_ROBUST_LOAD));
  temp.setSrcFilename(root->getSrcFilename());
  const bool ok = parse(temp, depth + 1);
  forgetTree();
  return ok;
}

bool DataBlockParser::applyBlockDirective(DataBlock &blk, int depth, const std::string &name)
{
  const int count = int(blk.blockCount());
  auto named = [&](int name_id) { return [&blk, name_id](int i) { return name_id >= 0 && blk.getBlock(i)->getBlockNameId() == name_id; }; };
  if (starts_with(name, "@clone-last:"))
  {
    const std::string x = name.substr(strlen("@clone-last:"));
    if (blk.blockCount() >= DataBlock::maxBlocksCount)
    {
      syntaxError("blocks count exceeds maximum value");
      return false;
    }
    DataBlock *prev = count ? blk.getBlock(count - 1) : nullptr;
    DataBlock *child = blk.addNewBlock(x.empty() || x == "@null" ? nullptr : x.c_str());
    if (!child)
      return false;
    if (prev)
      child->setFrom(prev);
    return parse(*child, depth + 1);
  }
  if (starts_with(name, "@override:"))
  {
    int n;
    const std::string x = split_ordinal(name.substr(strlen("@override:")), n);
    const int i = find_ordinal(count, n, named(blk.getNameId(x.c_str())));
    if (i >= 0)
      return parse(*blk.getBlock(i), depth + 1);
    logerr("cannot find block <%s> (ordinal %d) for override in file %s", x, n, blk.reportFileName(true));
    return parseDiscarded(depth);
  }
  if (name == "@override-last" || name == "@delete-last")
  {
    if (!count)
    {
      logerr("cannot find block for %s in file %s", name, blk.reportFileName(true));
      return parseDiscarded(depth);
    }
    if (name == "@override-last")
      return parse(*blk.getBlock(count - 1), depth + 1);
    blk.removeBlock(count - 1);
    return parseDiscarded(depth);
  }
  if (starts_with(name, "@delete:"))
  {
    int n;
    const std::string x = split_ordinal(name.substr(strlen("@delete:")), n);
    const int i = n > 0 ? find_ordinal(count, n, named(blk.getNameId(x.c_str()))) : -1;
    if (i >= 0)
      blk.removeBlock(i);
    else
      logerr("cannot find block %s (ordinal %d) for deletion in file %s", x, n, blk.reportFileName(true));
    return parseDiscarded(depth);
  }
  if (starts_with(name, "@delete-all:"))
    blk.removeBlock(name.substr(strlen("@delete-all:")).c_str());
  return parseDiscarded(depth);
}

// param: name ':' type [ '[]' ] '=' ( value | '[' { value } ']' )
bool DataBlockParser::parseParamStatement(DataBlock &blk, std::string_view name, bool directive, int &name_id)
{
  if (dblk::parseCommentsAsParams)
    flushComments(blk, true);
  cur++;
  std::string_view tag;
  bool quoted = false;
  int type = -1;
  const bool tag_known = name_id >= 0 && readRemembered(blk, tagsByName, size_t(name_id), tag, type);
  if (!tag_known && !readName(tag, quoted, tagScratch))
  {
    syntaxError("expected type identifier");
    return false;
  }
  if (!tag_known)
    type = quoted ? -1 : type_by_tag(tag);
  if (type < 0)
  {
    syntaxError("unknown type");
    return false;
  }
  if (!skipWhite())
    return false;
  bool array = false;
  if (cur < end && at(cur) == '[' && at(cur + 1) == ']')
  {
    cur += 2;
    array = true;
    if (!skipWhite())
      return false;
  }
  if (cur >= end)
  {
    syntaxError("unexpected EOF");
    return false;
  }
  if (at(cur) != '=')
  {
    syntaxError("expected '='");
    return false;
  }
  cur++;
  if (!skipWhite(false))
    return false;
  if (cur >= end)
  {
    syntaxError("unexpected EOF");
    return false;
  }
  if (at(cur) == '\r' || at(cur) == '\n')
  {
    syntaxError("unexpected CR/LF");
    return false;
  }
  std::string_view value;
  if (array)
  {
    if (directive && !dblk::parseOverridesIgnored)
    {
      syntaxError("wrong identifier");
      return false;
    }
    if (at(cur) != '[')
    {
      syntaxError("expected '['");
      return false;
    }
    cur++;
    for (;;)
    {
      if (!skipWhite(true, dblk::parseCommentsAsParams))
        return false;
      if (cur >= end)
      {
        syntaxError("unexpected EOF");
        return false;
      }
      if (at(cur) == ']')
      {
        cur++;
        break;
      }
      // An unquoted value stops before '}' without taking it, so the list
      // could never move on.
      if (at(cur) == '}')
      {
        syntaxError("unexpected '}' inside array");
        return false;
      }
      if (!readValue(value, valueScratch))
        return false;
      if (!directive && !addValue(blk, knownNameIdOf(blk, name, name_id), type, value))
        return false;
    }
  }
  else
  {
    if (!readValue(value, valueScratch))
      return false;
    if (!directive)
    {
      if (!addValue(blk, knownNameIdOf(blk, name, name_id), type, value))
        return false;
    }
    else if (!dblk::parseOverridesIgnored && !applyParamDirective(blk, std::string(name), type, std::string(value)))
      return false;
  }
  if (!tag_known && !quoted && name_id >= 0)
    remember(blk, tagsByName, size_t(name_id), tag, type);
  crlfMark = false;
  placement = 0;
  return true;
}

int DataBlockParser::nameIdOf(DataBlock &blk, std::string_view name)
{
  if (name == "@null")
    return -1;
  if (name.size() > MAX_CACHED_NAME)
    return blk.addNameId(name.data(), name.size());
  // Most names fit in the head word, which then decides alone.
  const size_t n = name.size(), in_head = n < sizeof(uint64_t) ? n : sizeof(uint64_t);
  uint64_t head = 0;
  for (size_t i = 0; i < in_head; i++)
    head |= uint64_t((unsigned char)name[i]) << (8 * i);
  uint64_t mixed = head ^ n;
  for (size_t i = in_head; i < n; i++)
    mixed = (mixed ^ (unsigned char)name[i]) * 0x100000001B3ull;
  const size_t hash = size_t((mixed * 0x9E3779B97F4A7C15ull) >> 32);
  const DataBlockShared *tree = blk.getShared();
  CachedNameId *free_slot = nullptr;
  for (size_t k = 0; k < NAME_CACHE_PROBES; k++)
  {
    CachedNameId &slot = nameCache[(hash + k) % NAME_CACHE_SLOTS];
    if (slot.tree != tree)
    {
      free_slot = free_slot ? free_slot : &slot;
      continue;
    }
    if (slot.head == head && slot.len == n && (n == in_head || memcmp(slot.tail, name.data() + in_head, n - in_head) == 0))
      return slot.id;
  }
  const int id = blk.addNameId(name.data(), n);
  CachedNameId &slot = free_slot ? *free_slot : nameCache[hash % NAME_CACHE_SLOTS];
  slot.tree = tree;
  slot.id = id;
  slot.head = head;
  slot.len = uint8_t(n);
  memcpy(slot.tail, name.data() + in_head, n - in_head);
  return id;
}

// Adds one param; a rejected value fails the parse unless the load is robust.
bool DataBlockParser::addValue(DataBlock &blk, int name_id, int type, std::string_view value)
{
  return dblk::add_param(blk, name_id, type, value.data(), value.data() + value.size(), line, curFileName()) >= 0 ||
         refuseValue(value);
}

bool DataBlockParser::refuseValue(std::string_view value)
{
  logmessage(robust ? LOGLEVEL_WARN : LOGLEVEL_ERR, "DataBlockParser: invalid value '%s' at line %d of file '%s'",
    std::string(value), line, fileNameForLog());
  return robust;
}

bool DataBlockParser::applyParamDirective(DataBlock &blk, const std::string &name, int type, const std::string &value)
{
  if (starts_with(name, "@override:"))
    return overrideParam(blk, name.substr(strlen("@override:")), type, value);
  if (starts_with(name, "@delete:"))
    return deleteParam(blk, name.substr(strlen("@delete:")),
      type == DataBlock::TYPE_STRING && !value.empty() ? value.c_str() : nullptr);
  if (starts_with(name, "@delete-all:"))
  {
    blk.removeParam(name.substr(strlen("@delete-all:")).c_str());
    return true;
  }
  if (name == "@include" || starts_with(name, "@\x0C"))
    return addValue(blk, blk.addNameId(name.c_str()), type, value);
  return true;
}

bool DataBlockParser::overrideParam(DataBlock &blk, const std::string &name_with_ordinal, int type, const std::string &value)
{
  int n;
  const std::string x = split_ordinal(name_with_ordinal, n);
  const int id = blk.getNameId(x.c_str());
  const int i = find_ordinal(int(blk.paramCount()), n, [&](int k) { return id >= 0 && blk.getParamNameId(k) == id; });
  if (i < 0)
  {
    logerr("cannot find param <%s> (ordinal %d) for override in file %s", x, n, blk.reportFileName(true));
    return true;
  }
  const int old_type = blk.getParamType(i);
  const char *vs = value.c_str(), *ve = vs + value.size();
  if (old_type == type)
  {
    if (dblk::add_param(blk, blk.addNameId(x.c_str()), type, vs, ve, line, curFileName(), i) >= 0)
      blk.removeParamAt(i + 1);
    return true;
  }
  if (!DataBlock::allowVarTypeChange)
  {
    logerr("different types (%d != %d) of param <%s> (ordinal %d) for override in file %s", type, old_type, x, n,
      blk.reportFileName(true));
    return true;
  }
  for (int k = int(blk.paramCount()) - 1; k >= i; k--)
    if (blk.getParamNameId(k) == id)
      blk.removeParamAt(k);
  return addValue(blk, blk.addNameId(x.c_str()), type, value);
}

bool DataBlockParser::deleteParam(DataBlock &blk, const std::string &name_with_ordinal, const char *expected)
{
  int n;
  const std::string x = split_ordinal(name_with_ordinal, n);
  const int id = blk.getNameId(x.c_str());
  const int i =
    n > 0 ? find_ordinal(int(blk.paramCount()), n, [&](int k) { return id >= 0 && blk.getParamNameId(k) == id; }) : -1;
  if (i < 0)
  {
    syntaxError(format("cannot find param %s (ordinal %d) for deletion", x, n).c_str());
    return true;
  }
  if (expected)
  {
    if (blk.getParamType(i) != DataBlock::TYPE_STRING)
    {
      syntaxError(format("cannot delete param '%s' (ordinal %d): expected string value '%s', got type %s", x, n, expected,
        DataBlock::typeName(blk.getParamType(i)))
                    .c_str());
      return false;
    }
    const char *got = blk.getStrAt(i);
    if (strcmp(got ? got : "", expected) != 0)
    {
      syntaxError(
        format("cannot delete param %s (ordinal %d): expected string value '%s', got '%s'", x, n, expected, got).c_str());
      return false;
    }
  }
  blk.removeParamAt(i);
  return true;
}

// untyped: name '=' value   (only with parseUntypedAsString)
bool DataBlockParser::parseUntypedStatement(DataBlock &blk, std::string_view name, bool directive)
{
  if (dblk::parseCommentsAsParams)
    flushComments(blk, true);
  cur++;
  if (!skipWhite())
    return false;
  if (cur >= end)
  {
    syntaxError("unexpected EOF");
    return false;
  }
  std::string_view value_text;
  if (!readValue(value_text, valueScratch))
    return false;
  crlfMark = false;
  placement = 0;
  if (!directive)
    return addValue(blk, nameIdOf(blk, name), DataBlock::TYPE_STRING, value_text);
  if (dblk::parseOverridesIgnored)
    return true;
  const std::string value(value_text);
  if (name.starts_with("@delete:"))
    return deleteParam(blk, std::string(name.substr(strlen("@delete:"))), value.c_str());
  if (name.starts_with("@override:"))
  {
    int n;
    const std::string x = split_ordinal(std::string(name.substr(strlen("@override:"))), n);
    const int id = blk.getNameId(x.c_str());
    const int i =
      n > 0 ? find_ordinal(int(blk.paramCount()), n, [&](int k) { return id >= 0 && blk.getParamNameId(k) == id; }) : -1;
    if (i < 0)
      logerr("cannot find param <%s> (ordinal %d) for override in file %s", x, n, blk.reportFileName(true));
    else if (blk.getParamType(i) != DataBlock::TYPE_STRING)
      logerr("different types (%d != %d) of param <%s> (ordinal %d) for override in file %s", 1, blk.getParamType(i), x,
        n, blk.reportFileName(true));
    else
      blk.setStrAt(i, value.c_str());
  }
  return true;
}

// include: 'include' value
bool DataBlockParser::parseInclude(DataBlock &blk, size_t directive_start)
{
  if (includeBan)
  {
    syntaxError("include is not allowed");
    return false;
  }
  std::string_view fname;
  if (!readValue(fname, valueScratch))
    return false;
  if (dblk::parseIncludesAsParams)
  {
    if (dblk::parseCommentsAsParams)
      flushComments(blk, true);
    crlfMark = false;
    placement = 0;
    return addValue(blk, blk.addNameId("@include"), DataBlock::TYPE_STRING, fname);
  }
  return performInclude(std::string(fname), directive_start);
}
