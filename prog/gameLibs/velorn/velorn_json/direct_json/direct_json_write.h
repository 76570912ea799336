// DirectJsonWriter: writes one script value, with everything it contains,
// as JSON text handed piece by piece to a sink, without a document tree.
//
// Values without a JSON form become placeholder strings ("<closure>", ...),
// NaN and infinities null, and text that is not valid UTF-8 has each bad
// byte replaced by U+FFFD. Tables whose keys are all strings are written
// sorted by key. Nesting deeper than MAX_WRITE_DEPTH, or a container that
// contains itself, stops the writer: it fails with a message.
#pragma once

#include <velorn.h>

#include <util/kvl_string.h>

#include <vector>

namespace Vbind
{
class Object;
}

namespace velorn_json
{
constexpr int MAX_WRITE_DEPTH = 200;

class DirectJsonWriter
{
public:
  virtual void writeIndent() = 0;
  virtual void writeChar(char c) = 0;
  virtual void writeStr(const char *s) = 0;
  virtual void writeData(const char *s, size_t n) = 0;

  // False, with failure() telling why, when the value nests too deep or
  // contains itself; the text written so far is then incomplete.
  bool convertObject(const HSQOBJECT &o);
  void writeString(const char *s, size_t n);
  const char *failure() const { return failureText; }

  HSQUIRRELVM vm = nullptr;
  int depth = 0;
  bool pretty = false;

protected:
  ~DirectJsonWriter() = default;

private:
  bool writeStringValue(const HSQOBJECT &o);
  // Room for n more held handles; the place of the first.
  size_t holdMore(size_t n);
  bool writeTable(const HSQOBJECT &o);
  bool sortStringKeys(size_t first, size_t count);
  void writeKey(const HSQOBJECT &key);
  bool writeArray(const HSQOBJECT &o);
  void readItems(const HSQOBJECT &o, size_t first, SQInteger from, SQInteger n);
  bool enter(const HSQOBJECT &o);
  void writeFloat(double d);
  void writeInteger(SQInteger i);
  void newLine();

  // Keys sorted by the library sort above this count, by insertion below.
  static constexpr size_t SHORT_SORT = 16;
  // A string key of a table being written, sorted by its text.
  struct StringKey
  {
    const char *text;
    SQInteger len;
    size_t entry; // the entry's place among the table's in `held`
  };

  std::vector<const void *> path; // containers being written, outermost first
  // The entries (key, value) and elements of the containers being written,
  // outermost first, each holding a reference while its container is
  // written; keys sorted as they are written.
  std::vector<HSQOBJECT> held; // grown only: the first heldUsed are in use
  size_t heldUsed = 0;
  std::vector<StringKey> keys;
  // Non-string keys turned into text, each of which may have run script
  // code that changed an array being written.
  unsigned keyConversions = 0;
  const char *failureText = nullptr;
};

// The JSON text of the value at idx; false (with the reason in err, the
// text incomplete) when it nests too deep or contains itself.
bool stack_value_to_json_string(HSQUIRRELVM vm, SQInteger idx, bool pretty, String &out, String *err = nullptr);
// The compact text of a held value (the reference is taken over and
// released); a value that cannot be written gives an empty text and an
// error line in the engine log.
String object_to_json_string(Vbind::Object obj, bool pretty);
// Writes the compact text as one zstd frame through write(data, n, ctx).
bool stack_value_to_zstd_json(HSQUIRRELVM vm, SQInteger idx, void (*write)(const void *, size_t, void *), void *ctx,
  String *err = nullptr);
} // namespace velorn_json
