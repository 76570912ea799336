// The node kinds behind OvParserVal. Every query goes through the virtual
// slots of Value; the base answers for the null value and for every slot a
// kind does not override, so a query never needs a null test.
#include "ov_parser_val.h"

#include "ov_file.h"
#include "ov_parse_arena.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <inttypes.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
// The getters answer by reference, so an empty answer needs an object that outlives the call.
// These are shared by all values and must stay unchanged.
const OvParserVal::Bytes empty_bytes;
const OvParserVal::Dict empty_dict;
const OvParserVal::Array empty_array;
// Standing in for a missing member, this null value lets lookups be chained:
// getMember("a").getMember("b") is null when "a" is missing, with no test in between.
const OvParserVal shared_null;

// Signed decimal with leading blanks and a sign, up to the first non-digit,
// saturating at the 64-bit limits.
int64_t bytes_to_int64(const OvParserVal::Bytes &b)
{
  size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || (b[i] >= '\t' && b[i] <= '\r')))
    i++;
  bool negative = false;
  if (i < b.size() && (b[i] == '-' || b[i] == '+'))
    negative = b[i++] == '-';
  // The limit is the largest magnitude allowed: 2^63 for a negative number, 2^63 - 1 otherwise.
  // Both fit the unsigned accumulator.
  uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t v = 0;
  for (; i < b.size() && b[i] >= '0' && b[i] <= '9'; i++)
  {
    unsigned digit = b[i] - '0';
    // Tested before the multiplication, so v never wraps. With v = 922337203685477580 and the
    // positive limit, digit 7 passes, as (limit - 7) / 10 equals v, and gives exactly INT64_MAX;
    // for digit 8 the quotient is one less than v, and the result saturates.
    if (v > (limit - digit) / 10)
      return negative ? INT64_MIN : INT64_MAX;
    v = v * 10 + digit;
  }
  // Negating while still unsigned keeps a magnitude of 2^63 defined; it becomes INT64_MIN, whereas
  // negating it as int64_t would overflow.
  return negative ? int64_t(0 - v) : int64_t(v);
}

double bytes_to_double(const OvParserVal::Bytes &b)
{
  // strtod needs a terminating zero, which the bytes do not carry, hence the copy. It reads the
  // longest leading number, so "12abc" gives 12 and text without a number gives 0.
  std::string text(b.begin(), b.end());
  return strtod(text.c_str(), nullptr);
}

// Truncation toward zero, saturating, NaN giving 0.
int64_t double_to_int64(double v)
{
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (isnan(v))
    return 0;
  // INT64_MAX has no exact double, so the test is against 2^63 itself, the first value too large.
  if (v >= 9223372036854775808.0)
    return INT64_MAX;
  // -2^63 is exact and fits, so only values below it saturate.
  if (v < -9223372036854775808.0)
    return INT64_MIN;
  return int64_t(v);
}
} // namespace

// Base of the node kinds and itself the null value: it reports isNull, its getters give zero or
// empty answers and its setters do nothing. A kind overrides only what it supports, so asking an
// integer for its members gives an empty dictionary rather than an error. A new kind must override
// isNull, and OvParserVal::assign needs a branch for it.
struct OvParserVal::Value
{
  // Virtual because destroy deletes a heap node through a Value pointer.
  virtual ~Value() = default;
  // Frees the node, wherever it was made.
  virtual void destroy() { delete this; }
  // The store of the read that placed the node, or null.
  virtual OvParsePool *store() const { return nullptr; }
  virtual bool isInt() const { return false; }
  virtual bool isFloat() const { return false; }
  virtual bool isBool() const { return false; }
  virtual bool isString() const { return false; }
  virtual bool isDict() const { return false; }
  virtual bool isObject() const { return false; }
  virtual bool isArray() const { return false; }
  virtual bool isList() const { return false; }
  virtual bool isNull() const { return true; }
  virtual int64_t getInt64() const { return 0; }
  virtual double getDouble() const { return 0.0; }
  virtual bool getBool() const { return false; }
  virtual std::string getStr() const { return std::string(); }
  virtual const Bytes &getBytes() const { return empty_bytes; }
  virtual const Dict &emptyDict() const { return empty_dict; }
  virtual const Dict &getDict() const { return emptyDict(); }
  virtual const Array &getArray() const { return empty_array; }
  virtual const Array &getList() const { return getArray(); }
  virtual bool hasMember(const std::string &) const { return false; }
  virtual const OvParserVal &getMember(const std::string &) const { return shared_null; }
  virtual void removeMember(const std::string &) {}
  virtual void shareArrayData(const ArrayData &) {}
  virtual void setArray(const Array &) {}
  virtual void shareDictData(const DictData &) {}
  virtual void setDict(const Dict &) {}
  virtual void shareStringData(const BytesData &) {}
  virtual void setStringChars(const void *, size_t) {}
  virtual void setBool(bool) {}
  virtual void setFloat(double) {}
  virtual void setInt(int64_t) {}
  // False means that the kinds differ and nothing was copied; OvParserVal::assign then makes a
  // node of the right kind.
  virtual bool copyFrom(const Value *) { return false; }
};

namespace
{
typedef OvParserVal::Value Value;

// Never changed: the answers for every handle without a node.
const Value empty_node;

// Called before a node's data is shared with another node, or the node or
// its data changes: a touched read tree no longer goes whole with its store.
void touching(const Value *node)
{
  // Heap nodes have no store and need no mark.
  if (OvParsePool *store = node->store())
    store->countEach();
}

// Makes both nodes owners of the same data instead of copying it, so a later change in place, such
// as setStringChars or removeMember, shows through both. Both stores are marked: from's data gains
// an owner outside its tree, and to may now hold data its own store does not know.
template <class Kind>
void share_from(Kind &to, const Kind &from)
{
  touching(&to);
  touching(&from);
  to.data = from.data;
}

struct ValueI : Value
{
  int64_t v = 0;
  bool isInt() const override { return true; }
  bool isNull() const override { return false; }
  int64_t getInt64() const override { return v; }
  // Magnitudes above 2^53 may be rounded to the nearest double.
  double getDouble() const override { return double(v); }
  bool getBool() const override { return v != 0; }
  std::string getStr() const override
  {
    // The longest text, "-9223372036854775808", takes 20 characters and the terminator.
    char text[24];
    snprintf(text, sizeof(text), "%" PRId64, v);
    return text;
  }
  // No touching call is needed: the number lies in the node itself, so writing it shares nothing
  // and gives the tree nothing new to free.
  void setInt(int64_t value) override { v = value; }
  bool copyFrom(const Value *other) override
  {
    // The cast also accepts a Placed node, which derives from its kind, so heap nodes and nodes in
    // a store copy from one another.
    auto *same = dynamic_cast<const ValueI *>(other);
    if (same)
      v = same->v;
    return same != nullptr;
  }
};

struct ValueF : Value
{
  double v = 0;
  bool isFloat() const override { return true; }
  bool isNull() const override { return false; }
  int64_t getInt64() const override { return double_to_int64(v); }
  double getDouble() const override { return v; }
  std::string getStr() const override
  {
    char text[32];
    // %g keeps six significant digits, so the text need not read back as the same number:
    // 1234567.0 becomes "1.23457e+06".
    snprintf(text, sizeof(text), "%g", v);
    return text;
  }
  void setFloat(double value) override { v = value; }
  bool copyFrom(const Value *other) override
  {
    auto *same = dynamic_cast<const ValueF *>(other);
    if (same)
      v = same->v;
    return same != nullptr;
  }
};

struct ValueB : Value
{
  bool v = false;
  // A bool also counts as an integer, so code that tells the kinds apart must ask isBool first.
  bool isInt() const override { return true; }
  bool isBool() const override { return true; }
  bool isNull() const override { return false; }
  bool getBool() const override { return v; }
  void setBool(bool value) override { v = value; }
  bool copyFrom(const Value *other) override
  {
    auto *same = dynamic_cast<const ValueB *>(other);
    if (same)
      v = same->v;
    return same != nullptr;
  }
};

// A string node; its data pointer must never be null, since the getters dereference it untested.
// Numbers are parsed from the bytes at each call and not kept.
struct ValueS : Value
{
  OvParserVal::BytesData data;
  ValueS() : data(std::make_shared<OvParserVal::Bytes>()) {}
  explicit ValueS(OvParserVal::BytesData shared) : data(std::move(shared)) {}
  bool isString() const override { return true; }
  bool isNull() const override { return false; }
  int64_t getInt64() const override { return bytes_to_int64(*data); }
  double getDouble() const override { return data->empty() ? 0.0 : bytes_to_double(*data); }
  std::string getStr() const override { return std::string(data->begin(), data->end()); }
  const OvParserVal::Bytes &getBytes() const override { return *data; }
  void shareStringData(const OvParserVal::BytesData &shared) override
  {
    // Marked before the data is replaced: an unmarked tree is freed without destructors, and the
    // reference to the new data would then never be given back.
    touching(this);
    data = shared;
  }
  void setStringChars(const void *p, size_t n) override
  {
    touching(this);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    // Changes the bytes in place, so other nodes sharing this data see the new text. After the
    // read, growth takes a heap block, which is another reason for the mark above.
    data->assign(b, b + n);
  }
  bool copyFrom(const Value *other) override
  {
    auto *same = dynamic_cast<const ValueS *>(other);
    if (same)
      share_from(*this, *same);
    return same != nullptr;
  }
};

// A dictionary node. Its entries are a sequence sorted by key without duplicates, which find
// relies on for its binary search; data must never be null.
struct ValueD : Value
{
  OvParserVal::DictData data;
  ValueD() : data(std::make_shared<OvParserVal::Dict>()) {}
  explicit ValueD(OvParserVal::DictData shared) : data(std::move(shared)) {}
  bool isDict() const override { return true; }
  bool isObject() const override { return true; }
  bool isNull() const override { return false; }
  const OvParserVal::Dict &getDict() const override { return *data; }
  bool hasMember(const std::string &key) const override { return find(key) != data->end(); }
  const OvParserVal &getMember(const std::string &key) const override
  {
    auto it = find(key);
    // The reference points into the dictionary and lasts only until entries are added or removed,
    // or the data goes.
    return it == data->end() ? shared_null : it->second;
  }
  void removeMember(const std::string &key) override
  {
    touching(this);
    auto it = find(key);
    if (it != data->end())
      data->erase(it);
  }
  void shareDictData(const OvParserVal::DictData &shared) override
  {
    touching(this);
    data = shared;
  }
  void setDict(const OvParserVal::Dict &entries) override
  {
    touching(this);
    // Copied into new data, so nodes sharing the old data keep their entries. The copy is complete
    // before the old data is released, so entries may be this node's own dictionary. It must
    // already be sorted by key; nothing here checks that.
    data = std::make_shared<OvParserVal::Dict>(entries);
  }
  bool copyFrom(const Value *other) override
  {
    auto *same = dynamic_cast<const ValueD *>(other);
    if (same)
      share_from(*this, *same);
    return same != nullptr;
  }
  OvParserVal::Dict::const_iterator find(const std::string &key) const
  {
    return OvParserVal::findEntry(*data, key);
  }
};

// A list node, built like the dictionary node: setArray copies into new data, while shareArrayData
// and copyFrom share the data given.
struct ValueA : Value
{
  OvParserVal::ArrayData data;
  ValueA() : data(std::make_shared<OvParserVal::Array>()) {}
  explicit ValueA(OvParserVal::ArrayData shared) : data(std::move(shared)) {}
  bool isArray() const override { return true; }
  bool isList() const override { return true; }
  bool isNull() const override { return false; }
  const OvParserVal::Array &getArray() const override { return *data; }
  void shareArrayData(const OvParserVal::ArrayData &shared) override
  {
    touching(this);
    data = shared;
  }
  void setArray(const OvParserVal::Array &elements) override
  {
    touching(this);
    data = std::make_shared<OvParserVal::Array>(elements);
  }
  bool copyFrom(const Value *other) override
  {
    auto *same = dynamic_cast<const ValueA *>(other);
    if (same)
      share_from(*this, *same);
    return same != nullptr;
  }
};
} // namespace

OvParserVal &OvParserVal::operator=(OvParserVal &&other) noexcept
{
  if (this != &other)
  {
    // The old tree may hold other: it goes after other's node is taken.
    Value *taken = other.node;
    // Leaves other as a null handle, so that if it sits inside the old tree, destroying that tree
    // does not free the node taken.
    other.node = nullptr;
    reset();
    node = taken;
  }
  return *this;
}

// Requires a node: the pointer is not tested here.
void OvParserVal::destroyNode()
{
  node->destroy();
  node = nullptr;
}

const Value &OvParserVal::node_or_empty() const { return node ? *node : empty_node; }

// The node of the given kind, the present one when it is of that kind.
template <class Kind>
Kind &OvParserVal::make()
{
  // The cast gives null for a null handle as well, which then gets a fresh node. A reused node
  // keeps its old content, so callers must set the value themselves.
  if (Kind *same = dynamic_cast<Kind *>(node))
    return *same;
  reset();
  Kind *fresh = new Kind;
  node = fresh;
  return *fresh;
}

void OvParserVal::assign(const OvParserVal &other)
{
  const Value *from = other.node;
  if (!from)
    return reset();
  // Same kind: the node is kept and takes over the number, or shares the data. Assigning a value
  // to itself also ends here, before anything is moved away.
  if (node && node->copyFrom(from))
    return;
  // The old tree may hold other: it goes after the copy is made.
  OvParserVal old(std::move(*this));
  // Bool comes first because a bool node answers isInt too and would otherwise be copied as an
  // integer. Strings and containers are copied by sharing their data, not element by element.
  if (from->isBool())
    make<ValueB>().v = from->getBool();
  else if (from->isInt())
    make<ValueI>().v = from->getInt64();
  else if (from->isFloat())
    make<ValueF>().v = from->getDouble();
  else if (from->isString())
    make<ValueS>().copyFrom(from);
  else if (from->isDict())
    make<ValueD>().copyFrom(from);
  else if (from->isArray())
    make<ValueA>().copyFrom(from);
}

bool OvParserVal::isInt() const { return node_or_empty().isInt(); }
bool OvParserVal::isFloat() const { return node_or_empty().isFloat(); }
bool OvParserVal::isBool() const { return node_or_empty().isBool(); }
bool OvParserVal::isString() const { return node_or_empty().isString(); }
bool OvParserVal::isDict() const { return node_or_empty().isDict(); }
bool OvParserVal::isObject() const { return node_or_empty().isObject(); }
bool OvParserVal::isArray() const { return node_or_empty().isArray(); }
bool OvParserVal::isList() const { return node_or_empty().isList(); }
bool OvParserVal::isNull() const { return node_or_empty().isNull(); }
int64_t OvParserVal::getInt64() const { return node_or_empty().getInt64(); }
double OvParserVal::getDouble() const { return node_or_empty().getDouble(); }
bool OvParserVal::getBool() const { return node_or_empty().getBool(); }
std::string OvParserVal::getStr() const { return node_or_empty().getStr(); }
// This and the getters below that answer by reference point into the node's data or at the shared
// empty objects; a reference into the data must not be kept across a change to the value.
const OvParserVal::Bytes &OvParserVal::getBytes() const { return node_or_empty().getBytes(); }
const OvParserVal::Dict &OvParserVal::getDict() const { return node_or_empty().getDict(); }
const OvParserVal::Array &OvParserVal::getArray() const { return node_or_empty().getArray(); }
const OvParserVal::Array &OvParserVal::getList() const { return node_or_empty().getList(); }
bool OvParserVal::hasMember(const std::string &key) const { return node_or_empty().hasMember(key); }
const OvParserVal &OvParserVal::getMember(const std::string &key) const { return node_or_empty().getMember(key); }

void OvParserVal::removeMember(const std::string &key)
{
  // Unlike the setters, this never changes the kind: a null value or one that is not a dictionary
  // stays as it is.
  if (node)
    node->removeMember(key);
}

void OvParserVal::setString(const std::string &text) { setBytes(text.data(), text.size()); }
void OvParserVal::setBytes(const Bytes &bytes) { setBytes(bytes.data(), bytes.size()); }
// The source must not lie inside the value being set: make may destroy the old node before the
// bytes are read, and a present string is overwritten in place.
void OvParserVal::setBytes(const void *data, size_t size)
{
  // Asked before make, after which the node is a string in either case.
  bool had_string = dynamic_cast<ValueS *>(node) != nullptr;
  ValueS &s = make<ValueS>();
  if (had_string)
    s.setStringChars(data, size);
  else
  {
    const uint8_t *b = static_cast<const uint8_t *>(data);
    s.data = std::make_shared<Bytes>(b, b + size);
  }
}
// The sharing setters make the node around the given data at once: a parsed
// document makes one node per value and no throw-away empty data.
template <class Kind, class Data>
void OvParserVal::share(const Data &data)
{
  if (Kind *same = dynamic_cast<Kind *>(node))
  {
    // The node stays but gives up its data, so its store has to count from here on.
    touching(same);
    same->data = data;
  }
  else
  {
    // The old tree goes before data is read, so the reference passed in must not be to a pointer
    // held inside that tree.
    reset();
    node = new Kind(data);
  }
}

void OvParserVal::setStringData(const BytesData &data) { share<ValueS>(data); }
void OvParserVal::setArray(const Array &elements) { make<ValueA>().setArray(elements); }
void OvParserVal::setArrayData(const ArrayData &data) { share<ValueA>(data); }
void OvParserVal::setDict(const Dict &entries) { make<ValueD>().setDict(entries); }
void OvParserVal::setDictData(const DictData &data) { share<ValueD>(data); }
void OvParserVal::setInt(int64_t value) { make<ValueI>().setInt(value); }
void OvParserVal::setFloat(double value) { make<ValueF>().setFloat(value); }
void OvParserVal::setBool(bool value) { make<ValueB>().setBool(value); }

// The answer is a handle inside the dictionary, open to any change.
OvParserVal &OvParserVal::member(const std::string &key)
{
  // A value of another kind is dropped and replaced by an empty dictionary.
  ValueD &dict = make<ValueD>();
  // The caller may put a heap node behind the returned handle. Without the mark, dropping the top
  // node would free the store without destructors and leak that node.
  touching(&dict);
  // A missing key is added with a null value. The reference is good only until the next insertion
  // or removal: after member("b"), a call of member("a") may shift or move the entries.
  return entryOrAdd(*dict.data, key);
}

OvParserVal::Dict::iterator OvParserVal::findEntry(Dict &entries, const std::string &key)
{
  // lower_bound finds the first key not less than the one sought, so equality must still be
  // checked: looking for "b" among "a" and "c" lands on "c", and the answer is end.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
    [](const Dict::value_type &e, const std::string &k) { return e.first < k; });
  return it != entries.end() && it->first == key ? it : entries.end();
}

// The temporary copy selects the rvalue overload; passing key itself would call this function
// again without end.
OvParserVal &OvParserVal::entryOrAdd(Dict &entries, const std::string &key) { return entryOrAdd(entries, std::string(key)); }

OvParserVal &OvParserVal::entryOrAdd(Dict &entries, std::string &&key)
{
  // Documents mostly arrive in key order: appending is the common case.
  if (entries.empty() || entries.back().first < key)
    return entries.emplace_back(std::move(key), OvParserVal()).second;
  // Only keys not above the last one get here. Adding "b" to "a" and "c" finds "c" and inserts
  // before it, which keeps the order the searches need. A repeated key answers the existing entry,
  // so no duplicate arises.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
    [](const Dict::value_type &e, const std::string &k) { return e.first < k; });
  if (it != entries.end() && it->first == key)
    return it->second;
  return entries.emplace(it, std::move(key), OvParserVal())->second;
}

namespace
{
// A node in a read's store: it gives its room back to the store it finds
// from its own address, or takes the store with it when it is the top of
// an untouched tree.
template <class Kind>
struct Placed final : Kind
{
  using Kind::Kind;
  void destroy() override
  {
    // Once this answers true, the node's own memory is gone with the store, so nothing of the node
    // may be used afterwards.
    if (OvParsePool::dropWholeTree(this))
      return;
    // Finds the store while the node still exists and gives the counts back at the end of the
    // scope, after the destructor. For an unshared list of two integers that is one step of four:
    // the list node, its shared data and the two integers.
    OvParsePool::Release release(this);
    // Only the destructor runs: the memory belongs to the store and cannot be deleted on its own.
    this->~Placed();
  }
  OvParsePool *store() const override { return OvParsePool::of(this); }
};

template <class Kind, class... Args>
Kind *place(OvParseArena &arena, Args &&...args)
{
  // allocNode counts the node and remembers the first one as the top of the tree. The size is that
  // of Placed<Kind>, the type actually built, and must stay within MAX_OBJECT.
  return new (arena.allocNode(sizeof(Placed<Kind>))) Placed<Kind>(std::forward<Args>(args)...);
}

// The data's bytes or elements go to the store of the read too (the arena
// placing on this thread).
template <class Data, class Iterator>
std::shared_ptr<Data> place_data(Iterator first, Iterator last)
{
  // The allocator takes the arena from placing() without a null test, so a read must be running on
  // this thread, and its arena must be the one passed to the functions below.
  return std::allocate_shared<Data>(OvArenaAllocator<Data>(), first, last);
}
} // namespace

void OvParserVal::setStringIn(OvParseArena &arena, const uint8_t *data, size_t size)
{
  reset();
  // The shared data is placed before its node, which does not disturb the choice of the top node,
  // since only allocNode records that.
  node = place<ValueS>(arena, place_data<Bytes>(data, data + size));
}

void OvParserVal::setIntIn(OvParseArena &arena, int64_t value)
{
  reset();
  ValueI *fresh = place<ValueI>(arena);
  fresh->v = value;
  node = fresh;
}

// An empty container with its room, its node placed before its elements.
template <class Kind, class Data>
Data &OvParserVal::placeEmpty(OvParseArena &arena, size_t capacity)
{
  reset();
  auto *fresh = place<Kind>(arena, std::allocate_shared<Data>(OvArenaAllocator<Data>()));
  node = fresh;
  // Should the container outgrow this room during the read, it moves to a new block and the old
  // one stays unused until the store goes, so a close capacity saves memory.
  fresh->data->reserve(capacity);
  // The reader fills the container through this reference without touching, which keeps the tree
  // fit to be dropped whole.
  return *fresh->data;
}

OvParserVal::Array &OvParserVal::setArrayIn(OvParseArena &arena, size_t capacity)
{
  return placeEmpty<ValueA, Array>(arena, capacity);
}

// Entries must go in sorted by key, as entryOrAdd does it, or later lookups miss them.
OvParserVal::Dict &OvParserVal::setDictIn(OvParseArena &arena, size_t capacity)
{
  return placeEmpty<ValueD, Dict>(arena, capacity);
}

bool OvParser::parseString(const std::string &text) { return parseBytes(text.data(), text.size()); }
bool OvParser::parseBuffer(const std::vector<uint8_t> &bytes) { return parseBytes(bytes.data(), bytes.size()); }

bool OvParser::parseBytes(const void *data, size_t size)
{
  // An empty document fails before the parser runs, and root keeps its earlier value.
  if (!size)
    return false;
  const uint8_t *pos = static_cast<const uint8_t *>(data);
  return parse(pos, size, root);
}

bool OvParser::parseFile(const char *path)
{
  OvBytes bytes;
  // A file that cannot be read fails without parsing, and an empty one fails in parseBytes; root
  // is left alone in both cases.
  return ov_read_file(path, bytes) && parseBuffer(bytes);
}
