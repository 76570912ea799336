// Bencode into and out of the value tree: the .ovp package descriptions and
// the download engine's storage records. The reader can also give the SHA-1
// digest of the raw bytes of the top-level "info" dictionary, the torrent's
// info-hash.
#pragma once

#include "ov_parser_val.h"

#include <string>
#include <vector>

class OvBencode : public OvParser
{
public:
  // Values nested deeper than this fail: the reader recurses once per level.
  static constexpr int MAX_DEPTH = 100;

  // value: integer | string | list | dictionary; no white space anywhere.
  bool parse(const uint8_t *&pos, size_t &remaining, OvParserVal &out) override;
  // Reads the document into root; when it is a dictionary, the digest of
  // the encoded value of its last member named "info" goes into digest
  // (20 bytes). False for empty input or a failed read.
  bool parseKeepInfo(const std::vector<uint8_t> &bytes, std::vector<uint8_t> &digest);

private:
  struct Read;
  struct ReadScope;
  bool parseDict(const uint8_t *&pos, size_t &remaining, OvParserVal &out, std::vector<uint8_t> *digest);
  bool parseElement(const uint8_t *&pos, size_t &remaining, OvParserVal &out);

  int depth = 0;
  // The arena and container counts of the document being read, made by the
  // outermost call.
  Read *read = nullptr;
};

class OvBencoder : public OvBencode
{
public:
  // Appends the encoding of value. Floats and null values cannot be written:
  // logs "Value type incompatible with bencode" and fails, leaving what was
  // appended so far.
  bool encode(std::string &out, const OvParserVal &value);
  // Writes root to path; writes nothing when it cannot be encoded.
  bool saveToFile(const char *path);
};
