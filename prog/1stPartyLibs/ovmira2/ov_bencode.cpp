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

// The element counts of the containers of the value at pos, in the order
// in which they open (a dictionary counts its keys and values), so that
// each container can be made at once with room for all of them. It checks
// only what it must to step over a value, and stops at the first byte that
// cannot go on: the read fails there or before, and containers it did not
// count get their room as they grow.
void count_elements(const uint8_t *p, size_t left, std::vector<uint32_t> &counts)
{
  size_t open[OvBencode::MAX_DEPTH + 1];
  int depth = 0;
  while (left)
  {
    if (depth)
      counts[open[depth - 1]]++;
    const uint8_t c = *p;
    if (c == 'l' || c == 'd')
    {
      if (depth > OvBencode::MAX_DEPTH)
        return;
      open[depth++] = counts.size();
      counts.push_back(0);
      p++, left--;
    }
    else if (c == 'i')
    {
      const void *end = memchr(p, 'e', left);
      if (!end)
        return;
      left -= size_t(static_cast<const uint8_t *>(end) + 1 - p);
      p = static_cast<const uint8_t *>(end) + 1;
    }
    else
    {
      const uint8_t *bytes;
      size_t size;
      if (!read_string(p, left, bytes, size))
        return;
    }
    // The container ends closed here do not count as elements.
    while (depth && left && *p == 'e')
    {
      depth--;
      p++, left--;
    }
    if (!depth)
      return;
  }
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

// The outermost call counts the elements of every container of the
// document first; the containers then take their counts in the order in
// which they open.
struct OvBencode::Read
{
  Read(const uint8_t *pos, size_t remaining) : arena(remaining) { count_elements(pos, remaining, counts); }
  OvParseArena arena;
  std::vector<uint32_t> counts;
  size_t next_count = 0;
  size_t takeCount() { return next_count < counts.size() ? counts[next_count++] : 0; }
};

struct OvBencode::ReadScope
{
  OvBencode &reader;
  Read *own = nullptr;
  ReadScope(OvBencode &r, const uint8_t *pos, size_t remaining) : reader(r)
  {
    if (!reader.read)
      reader.read = own = new Read(pos, remaining);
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
  ReadScope scope(*this, pos, remaining);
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
  OvParserVal list;
  OvParserVal::Array &elements = list.setArrayIn(r.arena, r.takeCount());
  while (left)
  {
    if (*p == 'e')
    {
      out = std::move(list);
      pos = p + 1;
      remaining = left - 1;
      return true;
    }
    if (!parseElement(p, left, elements.emplace_back()))
      return false;
  }
  return false;
}

// dictionary: 'd' (string value)* 'e'; keys in any order, the last of a
// repeated key wins.
bool OvBencode::parseDict(const uint8_t *&pos, size_t &remaining, OvParserVal &out, std::vector<uint8_t> *digest)
{
  ReadScope scope(*this, pos, remaining);
  Read &r = *read;
  DepthGuard guard(depth);
  if (depth > MAX_DEPTH)
    return false;
  const uint8_t *p = pos + 1;
  size_t left = remaining - 1;
  OvParserVal dict;
  OvParserVal::Dict &entries = dict.setDictIn(r.arena, (r.takeCount() + 1) / 2);
  while (left)
  {
    if (*p == 'e')
    {
      out = std::move(dict);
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
    std::string_view name(reinterpret_cast<const char *>(key), key_size);
    // Documents mostly arrive in key order: the value is read into its
    // entry at the end. Another key's value is read aside and goes to its
    // place in key order.
    const bool in_order = entries.empty() || std::string_view(entries.back().first) < name;
    OvParserVal aside;
    OvParserVal &value = in_order ? entries.emplace_back(name, OvParserVal()).second : aside;
    if (!parseElement(p, left, value))
      return false;
    if (digest && name == "info")
      ov_sha1(value_start, size_t(p - value_start), *digest);
    if (in_order)
      continue;
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
      [](const OvParserVal::Entry &e, std::string_view k) { return std::string_view(e.first) < k; });
    if (it != entries.end() && std::string_view(it->first) == name)
      it->second = std::move(aside);
    else
      entries.emplace(it, name, std::move(aside));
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
