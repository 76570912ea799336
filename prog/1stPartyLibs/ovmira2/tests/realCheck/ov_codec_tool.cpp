// The codecs as a command, for comparing them with other tools:
//   infohash FILE    the hex SHA-1 of the top-level info value of a torrent
//   json-dump        stdin read as JSON, printed as ov_value_dump's text (or
//                    FAILS, or NOTHING when it held no value)
//   json-write       stdin read as JSON, written back by the JSON writer
//   bencode-hex      stdin a JSON tree whose strings and keys are hex,
//                    written as bencode
// Exit 0 on success, 1 when reading or writing failed, 2 on bad usage.
#include "../ov_value_dump.h"
#include "ov_bencode.h"
#include "ov_json.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> read_all(FILE *f)
{
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

void print_result(const std::string &text) { fwrite(text.data(), 1, text.size(), stdout); }

std::string unhex(const OvParserVal::Bytes &hex)
{
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
  {
    char pair[3] = {char(hex[i]), char(hex[i + 1]), 0};
    bytes += char(strtol(pair, nullptr, 16));
  }
  return bytes;
}

OvParserVal from_hex_tree(const OvParserVal &v)
{
  OvParserVal out;
  if (v.isString())
    out.setString(unhex(v.getBytes()));
  else if (v.isArray())
  {
    OvParserVal::Array elements;
    for (const OvParserVal &e : v.getArray())
      elements.push_back(from_hex_tree(e));
    out.setArray(elements);
  }
  else if (v.isDict())
  {
    out.setDict({});
    for (const auto &e : v.getDict())
      out.member(unhex(OvParserVal::Bytes(e.first.begin(), e.first.end()))) = from_hex_tree(e.second);
  }
  else
    out = v;
  return out;
}

int infohash(const char *path)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return 1;
  std::vector<uint8_t> bytes = read_all(f);
  fclose(f);
  OvBencode b;
  std::vector<uint8_t> digest;
  if (!b.parseKeepInfo(bytes, digest) || digest.size() != 20)
    return 1;
  for (uint8_t c : digest)
    printf("%02x", c);
  printf("\n");
  return 0;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 3 && strcmp(argv[1], "infohash") == 0)
    return infohash(argv[2]);
  if (argc != 2)
    return 2;
  std::vector<uint8_t> input = read_all(stdin);
  OvJsoner j;
  j.root.setString("\x01unset");
  if (strcmp(argv[1], "json-dump") == 0)
  {
    if (!j.parseBuffer(input))
      print_result("FAILS");
    else if (j.root.isString() && j.root.getStr() == "\x01unset")
      print_result("NOTHING");
    else
      print_result(ov_value_dump(j.root));
    return 0;
  }
  if (!j.parseBuffer(input))
    return 1;
  std::string out;
  if (strcmp(argv[1], "json-write") == 0)
  {
    if (!j.encode(out, j.root))
      return 1;
  }
  else if (strcmp(argv[1], "bencode-hex") == 0)
  {
    OvBencoder b;
    if (!b.encode(out, from_hex_tree(j.root)))
      return 1;
  }
  else
    return 2;
  print_result(out);
  return 0;
}
