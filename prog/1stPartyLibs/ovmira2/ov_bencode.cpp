// The bencode reader and writer. Every length and number is checked against
// the input before it is used, so a hostile document can neither make the
// reader allocate more than the input's size nor read past its end.
#include "ov_bencode.h"

#include "ov_file.h"
#include "ov_log.h"
#include "ov_parse_arena.h"

#include <algorithm>
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <string_view>

namespace
{
struct DepthGuard
{
  int &depth;
  explicit DepthGuard(int &d) : depth(++d) {}
  ~DepthGuard() { --depth; }
};

// Drops what a container pushed onto a stack of the read, whether it ended
// or failed.
template <class Stack>
struct StackMark
{
  Stack &stack;
  size_t mark;
  explicit StackMark(Stack &s) : stack(s), mark(s.size()) {}
  ~StackMark() { stack.erase(stack.begin() + ptrdiff_t(mark), stack.end()); }
};

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// string: length ':' bytes. The length may not exceed what remains, which
// also keeps it from overflowing.
bool read_string(const uint8_t *&pos, size_t &remaining, const uint8_t *&bytes, size_t &size)
{
  const uint8_t *p = pos;
  size_t left = remaining;
  uint64_t length = 0;
  bool any_digit = false;
  while (left && is_digit(*p))
  {
    length = length * 10 + (*p - '0');
    if (length > remaining)
      return false;
    any_digit = true;
    p++, left--;
  }
  if (!any_digit || !left || *p != ':')
    return false;
  p++, left--;
  if (length > left)
    return false;
  bytes = p;
  size = size_t(length);
  pos = p + size;
  remaining = left - size;
  return true;
}

// Fewer digits than this make less than 10^18, far within 64 bits.
constexpr size_t DIGITS_WITHOUT_OVERFLOW = 18;

// integer: 'i' '-'? digits 'e'. Values beyond 64 bits fail.
bool read_int(const uint8_t *&pos, size_t &remaining, int64_t &value)
{
  const uint8_t *p = pos + 1;
  size_t left = remaining - 1;
  if (!left)
    return false;
  bool negative = *p == '-';
  if (negative && !--left)
    return false;
  p += negative;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t v = 0;
  for (size_t digits = 0; left && *p != 'e'; digits++)
  {
    if (!is_digit(*p))
      return false;
    unsigned digit = *p - '0';
    if (digits >= DIGITS_WITHOUT_OVERFLOW && v > (limit - digit) / 10)
      return false;
    v = v * 10 + digit;
    p++, left--;
  }
  if (!left)
    return false;
  value = negative ? int64_t(0 - v) : int64_t(v);
  pos = p + 1;
  remaining = left - 1;
  return true;
}

enum class Scalar
{
  READ,
  FAILED,
  OTHER, // a container or no value: nothing consumed
};

// string | integer, into out.
inline Scalar read_scalar(OvParseArena &arena, const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  uint8_t first = *pos;
  if (is_digit(first))
  {
    const uint8_t *bytes;
    size_t size;
    if (!read_string(pos, remaining, bytes, size))
      return Scalar::FAILED;
    out.setStringIn(arena, bytes, size);
    return Scalar::READ;
  }
  if (first != 'i')
    return Scalar::OTHER;
  int64_t v;
  if (!read_int(pos, remaining, v))
    return Scalar::FAILED;
  out.setIntIn(arena, v);
  return Scalar::READ;
}
} // namespace

// The elements of every open container of the document wait on these stacks
// until the container ends, so that each container gets its storage once, at
// its final size.
struct OvBencode::Read
{
  explicit Read(size_t input) : arena(input) {}
  OvParseArena arena;
  std::vector<OvParserVal> elements;
  // Not a Dict: its blocks would go to the store and stay there.
  std::vector<OvParserVal::ReadEntry> entries;
};

struct OvBencode::ReadScope
{
  OvBencode &reader;
  Read *own = nullptr;
  ReadScope(OvBencode &r, size_t input) : reader(r)
  {
    if (!reader.read)
      reader.read = own = new Read(input);
  }
  ~ReadScope()
  {
    if (own)
    {
      reader.read = nullptr;
      delete own;
    }
  }
};

// Most values of a document are strings and integers: a container reads
// them without a call.
inline bool OvBencode::parseElement(const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  Scalar scalar = read_scalar(read->arena, pos, remaining, out);
  return scalar == Scalar::OTHER ? OvBencode::parse(pos, remaining, out) : scalar == Scalar::READ;
}

bool OvBencode::parse(const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  if (!pos || !remaining)
    return false;
  ReadScope scope(*this, remaining);
  Read &r = *read;
  Scalar scalar = read_scalar(r.arena, pos, remaining, out);
  if (scalar != Scalar::OTHER)
    return scalar == Scalar::READ;
  if (*pos == 'd')
    return parseDict(pos, remaining, out, nullptr);
  if (*pos != 'l')
    return false;

  // list: 'l' value* 'e'
  DepthGuard guard(depth);
  if (depth > MAX_DEPTH)
    return false;
  const uint8_t *p = pos + 1;
  size_t left = remaining - 1;
  StackMark<std::vector<OvParserVal>> elements(r.elements);
  while (left)
  {
    if (*p == 'e')
    {
      OvParserVal *first = r.elements.data();
      out.setArrayIn(r.arena, first + elements.mark, first + r.elements.size());
      pos = p + 1;
      remaining = left - 1;
      return true;
    }
    OvParserVal element;
    if (!parseElement(p, left, element))
      return false;
    r.elements.push_back(std::move(element));
  }
  return false;
}

// dictionary: 'd' (string value)* 'e'; keys in any order, the last of a
// repeated key wins.
bool OvBencode::parseDict(const uint8_t *&pos, size_t &remaining, OvParserVal &out, std::vector<uint8_t> *digest)
{
  ReadScope scope(*this, remaining);
  Read &r = *read;
  DepthGuard guard(depth);
  if (depth > MAX_DEPTH)
    return false;
  const uint8_t *p = pos + 1;
  size_t left = remaining - 1;
  auto &entries = r.entries;
  StackMark<std::vector<OvParserVal::ReadEntry>> own(entries);
  while (left)
  {
    if (*p == 'e')
    {
      auto *first = entries.data();
      out.setDictIn(r.arena, first + own.mark, first + entries.size());
      pos = p + 1;
      remaining = left - 1;
      return true;
    }
    const uint8_t *key;
    size_t key_size;
    if (!read_string(p, left, key, key_size) || !left)
      return false;
    if (key_size > std::string().capacity()) // the key's bytes go to the heap
      r.arena.countEach();
    const uint8_t *value_start = p;
    OvParserVal value;
    if (!parseElement(p, left, value))
      return false;
    if (digest && key_size == 4 && memcmp(key, "info", 4) == 0)
      ov_sha1(value_start, size_t(p - value_start), *digest);
    // Documents mostly arrive in key order: appending is the common case.
    std::string_view name(reinterpret_cast<const char *>(key), key_size);
    if (entries.size() == own.mark || entries.back().first < name)
    {
      entries.emplace_back(name, std::move(value));
      continue;
    }
    auto it = std::lower_bound(entries.begin() + ptrdiff_t(own.mark), entries.end(), name,
      [](const OvParserVal::ReadEntry &e, std::string_view k) { return e.first < k; });
    if (it != entries.end() && it->first == name)
      it->second = std::move(value);
    else
      entries.emplace(it, name, std::move(value));
  }
  return false;
}

bool OvBencode::parseKeepInfo(const std::vector<uint8_t> &bytes, std::vector<uint8_t> &digest)
{
  if (bytes.empty())
    return false;
  const uint8_t *pos = bytes.data();
  size_t remaining = bytes.size();
  if (bytes[0] != 'd')
    return parse(pos, remaining, root);
  return parseDict(pos, remaining, root, &digest);
}

bool OvBencoder::encode(std::string &out, const OvParserVal &value)
{
  if (value.isBool())
  {
    out += value.getBool() ? "i1e" : "i0e";
    return true;
  }
  char number[32];
  if (value.isInt())
  {
    snprintf(number, sizeof(number), "i%" PRId64 "e", value.getInt64());
    out += number;
    return true;
  }
  if (value.isString())
  {
    const OvParserVal::Bytes &bytes = value.getBytes();
    snprintf(number, sizeof(number), "%zu:", bytes.size());
    out += number;
    out.append(bytes.begin(), bytes.end());
    return true;
  }
  if (value.isArray())
  {
    out += 'l';
    for (const OvParserVal &element : value.getArray())
      if (!encode(out, element))
        return false;
    out += 'e';
    return true;
  }
  if (value.isDict())
  {
    out += 'd';
    for (const auto &entry : value.getDict())
    {
      snprintf(number, sizeof(number), "%zu:", entry.first.size());
      out += number;
      out += entry.first;
      if (!encode(out, entry.second))
        return false;
    }
    out += 'e';
    return true;
  }
  ov_log("Value type incompatible with bencode");
  return false;
}

bool OvBencoder::saveToFile(const char *path)
{
  std::string text;
  return encode(text, root) && ov_write_file(path, text);
}
