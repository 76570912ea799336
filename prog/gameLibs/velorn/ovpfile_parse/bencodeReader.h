// The bencode reader of the ovpfile_parse module: a plain tree of nodes in
// the engine's default allocator, independent of the online library's value
// tree. Every node is owned by its parent, the root by the caller, who frees
// it with bencode_free.
//
// A string text is one allocation: a signed 64-bit byte count, the bytes,
// one zero byte; the text pointer points at the bytes, so the count lies in
// the 8 bytes before it (strings may hold zero bytes). A list is an array of
// node pointers ending with null; a dictionary an array of pairs ending with
// a pair whose node is null, in input order (keys neither sorted nor checked
// for duplicates).
//
// Malformed input gives a partial tree: a list or dictionary keeps what was
// decoded before the fault, and no byte past the given length is read.
#pragma once

#include <stdint.h>

enum BencodeKind : int32_t
{
  BENCODE_STRING = 0,
  BENCODE_INTEGER = 1,
  BENCODE_LIST = 2,
  BENCODE_DICT = 3,
};

struct BencodeNode;

struct BencodePair
{
  char *key;
  BencodeNode *node;
};

struct BencodeNode
{
  BencodeKind kind;
  union
  {
    char *str;
    int64_t integer;
    BencodeNode **list;
    BencodePair *dict;
  };
};

// A list or dictionary nested deeper than this ends the input, as running
// out of it does: every element being read ends and the tree keeps what
// came before.
constexpr int BENCODE_MAX_DEPTH = 100;
// Key paths are looked up in a buffer of this size; longer ones are cut.
constexpr int BENCODE_MAX_PATH = 512;

// The root node of the first element of the bytes, or null.
BencodeNode *bencode_decode(const void *bytes, int64_t length);
// Frees a node with everything below it; null is ignored.
void bencode_free(BencodeNode *node);
// The byte count of a string text (of a node or a key).
int64_t bencode_str_length(const char *text);
// The node at a "/"-separated path of dictionary keys (empty parts skipped;
// no parts: the root), or null. The root must be a dictionary.
const BencodeNode *bencode_lookup_path(const BencodeNode *root, const char *path);
// The text of the string node at the path, or null.
const char *bencode_get_str(const BencodeNode *root, const char *path);
// The value of the integer node at the path; false when there is none.
bool bencode_get_int(const BencodeNode *root, const char *path, int64_t &out);
// Maps and decodes a whole file (relative names, named mounts and mounted
// images resolve by the engine's rules); null when it cannot be opened,
// mapped or decoded.
BencodeNode *ovpfile_load(const char *file_name);
