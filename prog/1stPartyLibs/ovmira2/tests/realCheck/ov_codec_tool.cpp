// The codecs as a command, for comparing them with other tools:
//   infohash FILE    the hex SHA-1 of the top-level info value of a torrent
//   batch            runs the cases on stdin, one after another, each as
//                    "<codec> <length>\n" and its input, and answers each as
//                    "<status> <length>\n" and its output; the status is 0 on
//                    success, 1 when reading or writing failed, 2 for an
//                    unknown codec. One process for hundreds of cases: under
//                    the sanitizers a process start costs more than a case.
// The codecs of a case:
//   json-dump        the input read as JSON, printed as ov_value_dump's text
//                    (or FAILS, or NOTHING when it held no value)
//   json-write       the input read as JSON, written back by the JSON writer
//   bencode-hex      the input a JSON tree whose strings and keys are hex,
//                    written as bencode
// Exit 0 on success, 1 when a torrent or the batch could not be read, 2 on
// bad usage.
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

// One case, its input read whole: the status of the batch's answer, and in
// out what a reader of the codec's output gets (nothing when it failed).
int run_case(const std::string &codec, const std::vector<uint8_t> &input, std::string &out)
{
  OvJsoner j;
  j.root.setString("\x01unset");
  if (codec == "json-dump")
  {
    if (!j.parseBuffer(input))
      out = "FAILS";
    else if (j.root.isString() && j.root.getStr() == "\x01unset")
      out = "NOTHING";
    else
      out = ov_value_dump(j.root);
    return 0;
  }
  if (codec != "json-write" && codec != "bencode-hex")
    return 2;
  if (!j.parseBuffer(input))
    return 1;
  bool written = codec == "json-write" ? j.encode(out, j.root) : OvBencoder().encode(out, from_hex_tree(j.root));
  if (!written)
    out.clear();
  return written ? 0 : 1;
}

int batch()
{
  char codec[64];
  size_t length;
  while (scanf("%63s %zu", codec, &length) == 2 && getchar() == '\n')
  {
    std::vector<uint8_t> input(length);
    if (fread(input.data(), 1, length, stdin) != length)
      return 1;
    std::string out;
    int status = run_case(codec, input, out);
    printf("%d %zu\n", status, out.size());
    fwrite(out.data(), 1, out.size(), stdout);
  }
  return feof(stdin) ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 3 && strcmp(argv[1], "infohash") == 0)
    return infohash(argv[2]);
  if (argc == 2 && strcmp(argv[1], "batch") == 0)
    return batch();
  return 2;
}
