/*
 * Turns bencoded bytes into a tree of heap nodes and finds values in it by a slash-separated path.
 * ovpfile_load maps a file and passes its bytes to the decoder, which recurses through lists and
 * dictionaries while one Cursor tracks position, bytes left and depth. Strings are copied with
 * their length stored in front, so the tree does not depend on the input and the file is unmapped
 * before the root is returned. Lists and dictionaries end in a null entry, which lookup and
 * release rely on. The caller owns the root and frees it with bencode_free.
 */
#include "bencodeReader.h"

#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_files.h>
#include <startup/kvl_mapFile.h>

#include <string.h>

namespace
{
struct Cursor
{
  const unsigned char *p;
  int64_t left;
  int depth;
};

void *alloc(size_t size) { return default_allocator->alloc(size); }

BencodeNode *new_node(BencodeKind kind)
{
  BencodeNode *n = static_cast<BencodeNode *>(alloc(sizeof(BencodeNode)));
  n->kind = kind;
  n->integer = 0;
  return n;
}

// An optional sign, then at least one digit; false without digits or when
// the value leaves 64 bits.
bool read_number(Cursor &c, int64_t &out)
{
  bool negative = false;
  if (c.left > 0 && (*c.p == '-' || *c.p == '+'))
  {
    negative = *c.p == '-';
    c.p++, c.left--;
  }
  uint64_t magnitude = 0;
  int digits = 0;
  bool overflow = false;
  for (; c.left > 0 && *c.p >= '0' && *c.p <= '9'; c.p++, c.left--, digits++)
  {
    uint64_t d = *c.p - '0';
    // Tests beforehand whether magnitude * 10 + d fits 64 bits. After an overflow the remaining
    // digits are still consumed, and then the call fails.
    if (magnitude > (UINT64_MAX - d) / 10)
      overflow = true;
    magnitude = magnitude * 10 + d;
  }
  // The negative side reaches one further: 9223372036854775808 is accepted after '-' and refused
  // without it.
  uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (!digits || overflow || magnitude > limit)
    return false;
  out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return true;
}

// string: length ':' bytes
char *decode_str(Cursor &c)
{
  int64_t length = 0;
  if (!read_number(c, length) || length < 0 || length > INT32_MAX)
    return nullptr;
  // One of the bytes left is the colon, so the text may take left - 1 at most: "4:spam" has 5 left
  // after the number, and 4 fits.
  if (c.left < 1 || *c.p != ':' || length > c.left - 1)
    return nullptr;
  // Eight bytes of length, the text and a closing zero: "4:spam" takes 13. The caller gets a
  // pointer to the text, not to the block, so it must be released through free_str.
  char *block = static_cast<char *>(alloc(sizeof(int64_t) + size_t(length) + 1));
  memcpy(block, &length, sizeof(length));
  memcpy(block + sizeof(int64_t), c.p + 1, size_t(length));
  block[sizeof(int64_t) + length] = 0;
  c.p += length + 1;
  c.left -= length + 1;
  return block + sizeof(int64_t);
}

void free_str(char *text)
{
  if (text)
    default_allocator->free(text - sizeof(int64_t));
}

// Appends to an array, always keeping room for the terminating entry; the
// capacity doubles, so a long flat list costs linear time.
template <class T>
T *append(T *array, int64_t &count, int64_t &capacity, const T &element)
{
  // count + 2 covers the new element and the terminator. From capacity 1 the first append grows to
  // 4, which holds three elements; the fourth append grows it to 8.
  if (count + 2 > capacity)
  {
    capacity = capacity < 4 ? 4 : capacity * 2;
    array = static_cast<T *>(default_allocator->realloc(array, sizeof(T) * size_t(capacity)));
  }
  array[count++] = element;
  return array;
}

BencodeNode *decode_node(Cursor &c);

// list: 'l' element* 'e'
BencodeNode *decode_list(Cursor &c)
{
  c.p++, c.left--;
  // Has room for one entry from the start, so the empty list "le" still gets its terminator.
  BencodeNode **items = static_cast<BencodeNode **>(alloc(sizeof(BencodeNode *)));
  int64_t count = 0, capacity = 1;
  while (c.left > 0 && *c.p != 'e')
  {
    BencodeNode *item = decode_node(c);
    if (!item)
      break;
    items = append(items, count, capacity, item);
  }
  if (c.left > 0)
    c.p++, c.left--;
  items[count] = nullptr;
  BencodeNode *n = new_node(BENCODE_LIST);
  n->list = items;
  return n;
}

// dictionary: 'd' (string element)* 'e'
BencodeNode *decode_dict(Cursor &c)
{
  c.p++, c.left--;
  BencodePair *pairs = static_cast<BencodePair *>(alloc(sizeof(BencodePair)));
  int64_t count = 0, capacity = 1;
  while (c.left > 0 && *c.p != 'e')
  {
    char *key = decode_str(c);
    BencodeNode *value = key ? decode_node(c) : nullptr;
    // A key whose value cannot be read is dropped, while the pairs before it are kept.
    if (!value)
    {
      free_str(key);
      break;
    }
    pairs = append(pairs, count, capacity, BencodePair{key, value});
  }
  if (c.left > 0)
    c.p++, c.left--;
  pairs[count] = BencodePair{nullptr, nullptr};
  BencodeNode *n = new_node(BENCODE_DICT);
  n->dict = pairs;
  return n;
}

// element: string | 'i' number 'e' | list | dictionary
BencodeNode *decode_node(Cursor &c)
{
  if (c.left <= 0)
    return nullptr;
  unsigned char lead = *c.p;
  if (lead >= '0' && lead <= '9')
  {
    char *text = decode_str(c);
    if (!text)
      return nullptr;
    BencodeNode *n = new_node(BENCODE_STRING);
    n->str = text;
    return n;
  }
  if (lead == 'i')
  {
    c.p++, c.left--;
    int64_t value = 0;
    if (!read_number(c, value) || c.left < 1 || *c.p != 'e')
      return nullptr;
    c.p++, c.left--;
    BencodeNode *n = new_node(BENCODE_INTEGER);
    n->integer = value;
    return n;
  }
  if (lead != 'l' && lead != 'd')
    return nullptr;
  // Too deep: the input ends here for every element being read, so the
  // enclosing ones keep what they have instead of reading on as siblings.
  if (c.depth >= BENCODE_MAX_DEPTH)
  {
    c.left = 0;
    return nullptr;
  }
  c.depth++;
  BencodeNode *n = lead == 'l' ? decode_list(c) : decode_dict(c);
  c.depth--;
  return n;
}
} // namespace

BencodeNode *bencode_decode(const void *bytes, int64_t length)
{
  Cursor c{static_cast<const unsigned char *>(bytes), length, 0};
  return decode_node(c);
}

// Children go before the array that points to them, and the array before its node. The recursion
// is as deep as the nesting, which decoding bounds by BENCODE_MAX_DEPTH.
void bencode_free(BencodeNode *node)
{
  if (!node)
    return;
  switch (node->kind)
  {
    case BENCODE_STRING: free_str(node->str); break;
    case BENCODE_INTEGER: break;
    case BENCODE_LIST:
      for (BencodeNode **item = node->list; *item; item++)
        bencode_free(*item);
      default_allocator->free(node->list);
      break;
    case BENCODE_DICT:
      for (BencodePair *pair = node->dict; pair->node; pair++)
      {
        free_str(pair->key);
        bencode_free(pair->node);
      }
      default_allocator->free(node->dict);
      break;
  }
  default_allocator->free(node);
}

// Valid only for text made by decode_str, which stores the length just before it. Unlike strlen,
// the result also counts what follows a zero byte in the text.
int64_t bencode_str_length(const char *text)
{
  int64_t length = 0;
  memcpy(&length, text - sizeof(int64_t), sizeof(length));
  return length;
}

const BencodeNode *bencode_lookup_path(const BencodeNode *root, const char *path)
{
  if (!root || root->kind != BENCODE_DICT)
    return nullptr;
  char buf[BENCODE_MAX_PATH];
  // strtok_r writes into the string it splits, so it needs a copy of the path.
  strncpy(buf, path, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = 0;
  const BencodeNode *node = root;
  char *save = nullptr;
  // Empty parts are skipped: "/a//b" means a, then b, and an empty path returns the root.
  for (char *part = strtok_r(buf, "/", &save); part; part = strtok_r(nullptr, "/", &save))
  {
    if (node->kind != BENCODE_DICT)
      return nullptr;
    const BencodePair *pair = node->dict;
    // With duplicate keys the first one wins.
    while (pair->node && strcmp(pair->key, part) != 0)
      pair++;
    if (!pair->node)
      return nullptr;
    node = pair->node;
  }
  return node;
}

const char *bencode_get_str(const BencodeNode *root, const char *path)
{
  const BencodeNode *n = bencode_lookup_path(root, path);
  return n && n->kind == BENCODE_STRING ? n->str : nullptr;
}

bool bencode_get_int(const BencodeNode *root, const char *path, int64_t &out)
{
  const BencodeNode *n = bencode_lookup_path(root, path);
  if (!n || n->kind != BENCODE_INTEGER)
    return false;
  out = n->integer;
  return true;
}

BencodeNode *ovpfile_load(const char *file_name)
{
  df_handle h = df_open(file_name, DF_READ | DF_IGNORE_MISSING);
  if (!h)
    return nullptr;
  int64_t size = 0;
  const void *view = map_file_readonly(h, size);
  if (!view)
  {
    df_close(h);
    return nullptr;
  }
  BencodeNode *root = bencode_decode(view, size);
  unmap_file(view);
  df_close(h);
  return root;
}
