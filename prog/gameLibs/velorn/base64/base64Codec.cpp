#include "base64Codec.h"

#include <stdint.h>
#include <string.h>

namespace base64
{
namespace
{
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12 bits of input, so a group of three
// bytes takes two lookups.
struct PairTable
{
  char pairs[4096][2];
  PairTable()
  {
    for (int i = 0; i < 4096; i++)
    {
      pairs[i][0] = ALPHABET[i >> 6];
      pairs[i][1] = ALPHABET[i & 63];
    }
  }
};
const PairTable pair_table;

enum : unsigned char
{
  SKIP = 0x40, // space and line feed
  STOP = 0x80, // "="
};

// Set in the shifted tables for the bytes that end the fast path.
constexpr uint32_t SPECIAL = 1u << 24;

// The 6-bit value of each byte (0 outside the alphabet), or SKIP or STOP;
// and the same value already shifted into place for each position of a
// group, so that a whole group is four lookups and three ORs.
struct DecodeTable
{
  unsigned char value[256] = {};
  uint32_t shifted[4][256] = {};
  DecodeTable(char plus, char slash) { fill(plus, slash); }

protected:
  void fill(char plus, char slash)
  {
    for (int i = 0; i < 64; i++)
      value[(unsigned char)ALPHABET[i]] = (unsigned char)i;
    value[(unsigned char)plus] = 62;
    value[(unsigned char)slash] = 63;
    value[(unsigned char)' '] = value[(unsigned char)'\n'] = SKIP;
    value[(unsigned char)'='] = STOP;
    for (int c = 0; c < 256; c++)
      for (int k = 0; k < 4; k++)
        shifted[k][c] = value[c] & (SKIP | STOP) ? SPECIAL : uint32_t(value[c]) << (18 - 6 * k);
  }
};
const DecodeTable standard_table('+', '/');
// The URL alphabet's "-" and "_" read as "+" and "/"; "+" and "/" stay.
struct UrlDecodeTable : DecodeTable
{
  UrlDecodeTable() : DecodeTable('-', '_')
  {
    value[(unsigned char)'+'] = 62;
    value[(unsigned char)'/'] = 63;
    fill('-', '_');
  }
};
const UrlDecodeTable url_table;

void encode_with(const unsigned char *in, size_t size, std::string &out)
{
  out.resize((size + 2) / 3 * 4);
  char *o = out.data();
  size_t i = 0;
  // Two groups per step: 48 bits, most significant first.
  for (; i + 6 <= size; i += 6, o += 8)
  {
    uint64_t w = uint64_t(in[i]) << 40 | uint64_t(in[i + 1]) << 32 | uint64_t(in[i + 2]) << 24 |
                 uint64_t(in[i + 3]) << 16 | uint64_t(in[i + 4]) << 8 | in[i + 5];
    memcpy(o, pair_table.pairs[w >> 36], 2);
    memcpy(o + 2, pair_table.pairs[w >> 24 & 0xFFF], 2);
    memcpy(o + 4, pair_table.pairs[w >> 12 & 0xFFF], 2);
    memcpy(o + 6, pair_table.pairs[w & 0xFFF], 2);
  }
  for (; i + 3 <= size; i += 3, o += 4)
  {
    unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
    memcpy(o, pair_table.pairs[v >> 12], 2);
    memcpy(o + 2, pair_table.pairs[v & 0xFFF], 2);
  }
  if (size - i == 1)
  {
    unsigned v = unsigned(in[i]) << 16;
    o[0] = ALPHABET[v >> 18];
    o[1] = ALPHABET[v >> 12 & 63];
    o[2] = o[3] = '=';
  }
  else if (size - i == 2)
  {
    unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8;
    o[0] = ALPHABET[v >> 18];
    o[1] = ALPHABET[v >> 12 & 63];
    o[2] = ALPHABET[v >> 6 & 63];
    o[3] = '=';
  }
}

void decode_with(const DecodeTable &table, const char *text, size_t length, std::string &out)
{
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *zero = static_cast<const unsigned char *>(memchr(in, 0, length));
  size_t n = zero ? size_t(zero - in) : length;
  size_t unpadded = n;
  while (unpadded > 0 && in[unpadded - 1] == '=')
    unpadded--;
  const size_t cap = unpadded * 3 / 4;
  out.resize(cap + 3);
  unsigned char *o = reinterpret_cast<unsigned char *>(out.data());
  size_t produced = 0;
  unsigned group[4];
  int k = 0;
  size_t i = 0;
  while (i < n)
  {
    // Whole groups of four plain characters, the common case.
    if (k == 0)
      while (i + 4 <= n)
      {
        uint32_t v = table.shifted[0][in[i]] | table.shifted[1][in[i + 1]] | table.shifted[2][in[i + 2]] |
                     table.shifted[3][in[i + 3]];
        if (v & SPECIAL)
          break;
        o[produced] = (unsigned char)(v >> 16);
        o[produced + 1] = (unsigned char)(v >> 8);
        o[produced + 2] = (unsigned char)v;
        produced += 3;
        i += 4;
      }
    if (i >= n)
      break;
    unsigned value = table.value[in[i++]];
    if (value == STOP)
      break;
    if (value == SKIP)
      continue;
    group[k++] = value;
    bool ends = i >= n || in[i] == '=';
    if (k == 4 || (ends && k > 1))
    {
      unsigned v = group[0] << 18 | group[1] << 12 | (k > 2 ? group[2] << 6 : 0) | (k > 3 ? group[3] : 0);
      o[produced++] = (unsigned char)(v >> 16);
      if (k > 2)
        o[produced++] = (unsigned char)(v >> 8);
      if (k > 3)
        o[produced++] = (unsigned char)v;
      k = 0;
    }
    else if (ends)
      k = 0;
  }
  out.resize(produced < cap ? produced : cap);
}
} // namespace

void encode(const void *data, size_t size, std::string &out)
{
  encode_with(static_cast<const unsigned char *>(data), size, out);
}

void encode_url(const void *data, size_t size, std::string &out)
{
  encode_with(static_cast<const unsigned char *>(data), size, out);
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  for (char &c : out)
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
}

void decode(const char *text, size_t length, std::string &out) { decode_with(standard_table, text, length, out); }

void decode_url(const char *text, size_t length, std::string &out) { decode_with(url_table, text, length, out); }
} // namespace base64
