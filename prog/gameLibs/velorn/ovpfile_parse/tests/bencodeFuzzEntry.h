// The bencode reader over arbitrary bytes with a path lookup: the key path
// up to the first line feed, the bencoded bytes after it. Every string node
// reached must lie within bounds and end with its zero byte. The libFuzzer
// target in ../fuzz calls it; the corpus replay test runs the saved corpus.
#pragma once

#include <bencodeReader.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

inline void bencode_fuzz_walk(const BencodeNode *n, int64_t input_size, int depth)
{
  if (depth > BENCODE_MAX_DEPTH + 1)
    abort();
  switch (n->kind)
  {
    case BENCODE_STRING:
      if (bencode_str_length(n->str) > input_size || n->str[bencode_str_length(n->str)] != 0)
        abort();
      break;
    case BENCODE_INTEGER: break;
    case BENCODE_LIST:
      for (BencodeNode **i = n->list; *i; i++)
        bencode_fuzz_walk(*i, input_size, depth + 1);
      break;
    case BENCODE_DICT:
      for (BencodePair *p = n->dict; p->node; p++)
      {
        if (bencode_str_length(p->key) > input_size)
          abort();
        bencode_fuzz_walk(p->node, input_size, depth + 1);
      }
      break;
    default: abort();
  }
}

inline void fuzz_bencode(const uint8_t *data, size_t size)
{
  const uint8_t *lf = static_cast<const uint8_t *>(memchr(data, '\n', size));
  std::string path = lf ? std::string(reinterpret_cast<const char *>(data), size_t(lf - data)) : std::string();
  const uint8_t *bytes = lf ? lf + 1 : data;
  int64_t length = int64_t(size - size_t(bytes - data));
  // A copy of exactly the input's size, so reads past it show under ASan.
  uint8_t *copy = static_cast<uint8_t *>(malloc(length ? size_t(length) : 1));
  memcpy(copy, bytes, size_t(length));
  BencodeNode *root = bencode_decode(copy, length);
  if (root)
  {
    bencode_fuzz_walk(root, length, 0);
    bencode_lookup_path(root, path.c_str());
    int64_t value = 0;
    bencode_get_int(root, path.c_str(), value);
    bencode_get_str(root, path.c_str());
  }
  bencode_free(root);
  free(copy);
}
