// The value tree in which the online library and the download engine hold
// parsed documents (JSON answers, bencoded package descriptions and storage
// records, documents built for posting).
//
// An OvParserVal is a handle that owns at most one node; without a node it is
// the null value. Integers, floats (doubles) and booleans live in the node;
// strings, dictionaries and arrays keep their contents in reference-counted
// shared data, so copying a handle is cheap and shares the contents: an
// in-place string setter changes the text for every sharer, while the array
// and dictionary setters give the handle new data. Queries on a null handle
// are answered by one process-wide empty node and never fail.
//
// The counts of the shared data are atomic, so sharing handles may be copied
// and destroyed on different threads; the data itself is not guarded and is
// used by one thread at a time. Nodes, shared data, bytes and elements come
// from the engine allocator (the global operator new), or, for a document
// read by OvBencode, from the block store of that read (ov_parse_arena.h).
#pragma once

#include "ov_parse_arena.h"

#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class OvParserVal
{
public:
  struct Value;
  // A byte string; may hold NUL bytes.
  typedef std::vector<uint8_t, OvValueAllocator<uint8_t>> Bytes;
  // Entries sorted by key in byte order (a prefix sorts first), keys unique.
  typedef std::pair<std::string, OvParserVal> Entry;
  typedef std::vector<Entry, OvValueAllocator<Entry>> Dict;
  typedef std::vector<OvParserVal, OvValueAllocator<OvParserVal>> Array;
  typedef std::shared_ptr<Bytes> BytesData;
  typedef std::shared_ptr<Dict> DictData;
  typedef std::shared_ptr<Array> ArrayData;

  OvParserVal() = default;
  OvParserVal(const OvParserVal &other) { assign(other); }
  OvParserVal(OvParserVal &&other) noexcept : node(other.node) { other.node = nullptr; }
  OvParserVal &operator=(const OvParserVal &other)
  {
    if (this != &other)
      assign(other);
    return *this;
  }
  OvParserVal &operator=(OvParserVal &&other) noexcept;
  ~OvParserVal() { reset(); }

  // Inline, since most handles a reader drops were moved from.
  void reset()
  {
    if (node)
      destroyNode();
  }
  // Shares the other's strings and containers; a string handle assigned from
  // a string handle keeps its node and shares the other's bytes.
  void assign(const OvParserVal &other);

  // A boolean answers true to both isInt and isBool and 0 to getInt64: code
  // that tells booleans from integers tests isBool first.
  bool isInt() const;
  bool isFloat() const;
  bool isBool() const;
  bool isString() const;
  bool isDict() const;
  bool isObject() const;
  bool isArray() const;
  bool isList() const;
  bool isNull() const;

  int64_t getInt64() const;
  double getDouble() const;
  bool getBool() const;
  std::string getStr() const;
  const Bytes &getBytes() const;
  const Dict &getDict() const;
  const Array &getArray() const;
  const Array &getList() const;
  bool hasMember(const std::string &key) const;
  // The member's handle, or a shared null handle when absent or not a
  // dictionary. Never written through.
  const OvParserVal &getMember(const std::string &key) const;
  // Removes the entry when this is a dictionary holding the key.
  void removeMember(const std::string &key);

  void setString(const std::string &text);
  void setBytes(const Bytes &bytes);
  void setBytes(const void *data, size_t size);
  void setStringData(const BytesData &data);
  void setArray(const Array &elements);
  void setArrayData(const ArrayData &data);
  void setDict(const Dict &entries);
  void setDictData(const DictData &data);
  void setInt(int64_t value);
  void setFloat(double value);
  void setBool(bool value);

  // Makes this a dictionary first (dropping any other contents, the null
  // value included), then answers the member's handle, a null member being
  // inserted in key order when the key is absent.
  OvParserVal &member(const std::string &key);

  // Lookup and insertion in a sorted entry vector, shared with the readers.
  static Dict::iterator findEntry(Dict &entries, const std::string &key);
  static OvParserVal &entryOrAdd(Dict &entries, const std::string &key);
  static OvParserVal &entryOrAdd(Dict &entries, std::string &&key);

  // For the readers: the value becomes a new node in the arena of the read,
  // its shared data placed there too. A container is answered empty, with
  // room for `capacity` elements, for the reader to fill in the order
  // described above: its node and elements are placed before what they
  // hold, so that a walk of the tree reads the arena front to back.
  void setStringIn(OvParseArena &arena, const uint8_t *data, size_t size);
  void setIntIn(OvParseArena &arena, int64_t value);
  Array &setArrayIn(OvParseArena &arena, size_t capacity);
  Dict &setDictIn(OvParseArena &arena, size_t capacity);

private:
  void destroyNode();
  const Value &node_or_empty() const;
  template <class Kind>
  Kind &make();
  template <class Kind, class Data>
  void share(const Data &data);
  template <class Kind, class Data>
  Data &placeEmpty(OvParseArena &arena, size_t capacity);

  Value *node = nullptr;
};

// The base of the readers: the document's root and the entry points around
// the one format-specific parse step.
class OvParser
{
public:
  virtual ~OvParser() = default;

  // Reads one value at pos into out, advancing pos and decreasing remaining
  // by the bytes it consumed; on failure out keeps its value.
  virtual bool parse(const uint8_t *&pos, size_t &remaining, OvParserVal &out) = 0;

  // Each false for empty input, else the result of parse into root. Bytes
  // after the first complete value are not examined. On failure root keeps
  // its previous value.
  bool parseString(const std::string &text);
  bool parseBuffer(const std::vector<uint8_t> &bytes);
  bool parseBytes(const void *data, size_t size);
  // False when the file cannot be read or is empty.
  bool parseFile(const char *path);

  OvParserVal root;
};
