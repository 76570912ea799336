// DataBlock: the configuration tree.
//
// A block has a name, an ordered list of typed params and an ordered list of
// child blocks. Every block of a tree points to one DataBlockShared record
// owned by the root: the tree's name map and string heap, the pools of child
// and owned-storage records, the source file name, the load flags and, for a
// tree loaded from a binary form, the read-only area it is used in place from.
//
// Storage states: a block's params are either read-only records in that area
// (paramsOfs >= 0) or owned (paramsOfs == -1) in its DataBlockOwned byte
// array: param records, then the complex values, then (when the children are
// owned, firstBlockId == -1) one pointer per child. Every change converts the
// part it touches to the owned state first.
//
// Operations never throw; problems go to the calling thread's error reporter
// pipe, or else to the fatal path or the error log (see the switches). A tree
// belongs to one thread at a time.
#pragma once

#include <generic/kvl_mathTypes.h>
#include <util/kvl_string.h>
#include <stddef.h>
#include <stdint.h>

struct DataBlockShared;
struct DataBlockOwned;
struct SharedHashNameMap;
class IGenLoad;
class IGenSave;
namespace dblk
{
class IFileNotify;
class ITextSink;
} // namespace dblk

class DataBlock
{
public:
  enum ParamType : uint8_t
  {
    TYPE_NONE,
    TYPE_STRING,
    TYPE_INT,
    TYPE_REAL,
    TYPE_POINT2,
    TYPE_POINT3,
    TYPE_POINT4,
    TYPE_IPOINT2,
    TYPE_IPOINT3,
    TYPE_BOOL,
    TYPE_E3DCOLOR,
    TYPE_TM,
    TYPE_INT64,
    TYPE_IPOINT4,
    TYPE_COUNT
  };
  // Full name ("int") and short tag ("i") of a type code; codes above 13
  // give "unknown" and "err". Width in bytes of a value (string: 8).
  static const char *typeName(int type);
  static const char *typeTag(int type);
  static uint32_t typeSize(int type);
  // Types whose values live in the complex area rather than the value word.
  static bool isComplexType(int type);

  // The child count is 16-bit and its last value is kept free.
  static constexpr uint32_t maxBlocksCount = 65535;
  // The param count is 16-bit as well.
  static constexpr uint32_t maxParamsCount = 65535;
  // Param names keep 24 bits of id in the record.
  static constexpr uint32_t maxParamNameId = 0xFFFFFF;
  // The deepest block that the loaders (the text parser and the binary
  // readers) read lies this many levels below the root; the writers refuse
  // a deeper tree instead of writing a form that does not load. Trees built
  // in memory may nest deeper: every walk over a tree runs without recursion.
  static constexpr uint32_t maxNestingDepth = 500;

  // Bits of the shared record's flags.
  static constexpr uint32_t FLAG_ROBUST_LOAD = 1;  // drop most load and conflict reports without a pipe, never fatal
  static constexpr uint32_t FLAG_SILENT_TYPES = 2; // skip append type checks, drop typing reports without a pipe
  static constexpr uint32_t FLAGS_INITIAL = 8;     // value of a new shared record

  // One param record: name id (bits 0-23) and type (bits 24-31), then the
  // value word (a simple value, a complex-value offset or a text reference).
  struct Param
  {
    uint32_t nameIdAndType;
    uint32_t v;
    uint32_t nameId() const { return nameIdAndType & maxParamNameId; }
    uint8_t type() const { return uint8_t(nameIdAndType >> 24); }
  };
  // A string value word with this bit names a name-map text by id.
  static constexpr uint32_t STRING_IS_NAME_ID = 0x80000000u;

  // Receives every report of the trees used on the installing thread.
  class IErrorReporterPipe
  {
  public:
    virtual void reportError(const char *error_text, bool serious_err) = 0;

    virtual ~IErrorReporterPipe() = default;
  };
  // Installs a pipe for the calling thread for its lifetime (null keeps the
  // current one); scopes nest.
  class ScopedErrorReporterPipe
  {
  public:
    explicit ScopedErrorReporterPipe(IErrorReporterPipe *pipe);
    ~ScopedErrorReporterPipe();
    ScopedErrorReporterPipe(const ScopedErrorReporterPipe &) = delete;
    ScopedErrorReporterPipe &operator=(const ScopedErrorReporterPipe &) = delete;

  private:
    IErrorReporterPipe *prev;
  };
  static IErrorReporterPipe *currentErrorPipe();

  // Resolves an include name of a text file in place; true when handled.
  class IIncludeFileResolver
  {
  public:
    virtual bool resolveIncludeFile(String &inout_fname) = 0;

    virtual ~IIncludeFileResolver() = default;
  };

  // Process-wide switches, set at start-up before threads start.
  static bool fatalOnLoadError;
  static bool fatalOnBadValue;
  static bool fatalOnTypeConflict;
  static bool fatalOnMissingParam;
  static bool fatalOnWrongType;
  static bool allowVarTypeChange;
  static bool checkDuplicateBlocks;

  // What lookups hand out when there is nothing; never changed.
  static DataBlock emptyBlock;

  // A new empty root with its own shared record.
  DataBlock();
  // A record of a read-only area (used by the binary loader).
  DataBlock(DataBlockShared *shared, int name_id, uint16_t params_count, uint16_t blocks_count, int32_t first_block_id,
    int32_t params_ofs);
  // A new root holding a deep copy of `from` with the same name.
  DataBlock(const DataBlock &from);
  DataBlock &operator=(const DataBlock &) = delete;
  ~DataBlock();

  // Names and identity.
  int getNameId(const char *name) const;
  int addNameId(const char *name);
  // The same for the first `len` bytes of `name`, which need no NUL after them.
  int addNameId(const char *name, size_t len);
  const char *getName(int name_id) const;
  const char *getBlockName() const { return getName(getBlockNameId()); }
  int getBlockNameId() const { return int(nameIdAndFlags & NAME_ID_MASK) - 1; }
  bool hasNoNameId() const { return (nameIdAndFlags & NAME_ID_MASK) == 0; }
  void changeBlockName(const char *name);
  bool topMost() const { return shared && (nameIdAndFlags & ROOT_FLAG); }
  uint32_t paramCount() const { return paramsCount; }
  uint32_t blockCount() const { return blocksCount; }
  bool isOwned() const { return paramsOfs == -1; }
  bool isBlocksOwned() const { return firstBlockId == -1; }
  bool isEmpty() const { return paramsCount == 0 && blocksCount == 0; }
  // Levels of children below this block: 0 without children.
  uint32_t nestingDepth() const;

  // Getters by name with a default; a param of another type is reported and
  // gives the default.
  const char *getStr(const char *name, const char *def) const;
  int getInt(const char *name, int def) const;
  float getReal(const char *name, float def) const;
  Point2 getPoint2(const char *name, const Point2 &def) const;
  Point3 getPoint3(const char *name, const Point3 &def) const;
  Point4 getPoint4(const char *name, const Point4 &def) const;
  IPoint2 getIPoint2(const char *name, const IPoint2 &def) const;
  IPoint3 getIPoint3(const char *name, const IPoint3 &def) const;
  IPoint4 getIPoint4(const char *name, const IPoint4 &def) const;
  bool getBool(const char *name, bool def) const;
  E3DCOLOR getE3dcolor(const char *name, E3DCOLOR def) const;
  TMatrix getTm(const char *name, const TMatrix &def) const;
  int64_t getInt64(const char *name, int64_t def) const;

  const char *getStrByNameId(int name_id, const char *def) const;
  int getIntByNameId(int name_id, int def) const;
  float getRealByNameId(int name_id, float def) const;
  Point2 getPoint2ByNameId(int name_id, const Point2 &def) const;
  Point3 getPoint3ByNameId(int name_id, const Point3 &def) const;
  Point4 getPoint4ByNameId(int name_id, const Point4 &def) const;
  IPoint2 getIPoint2ByNameId(int name_id, const IPoint2 &def) const;
  IPoint3 getIPoint3ByNameId(int name_id, const IPoint3 &def) const;
  IPoint4 getIPoint4ByNameId(int name_id, const IPoint4 &def) const;
  bool getBoolByNameId(int name_id, bool def) const;
  E3DCOLOR getE3dcolorByNameId(int name_id, E3DCOLOR def) const;
  TMatrix getTmByNameId(int name_id, const TMatrix &def) const;
  int64_t getInt64ByNameId(int name_id, int64_t def) const;

  // Getters by index: out of range or another type gives the zero value.
  const char *getStrAt(uint32_t i) const;
  int getIntAt(uint32_t i) const;
  float getRealAt(uint32_t i) const;
  Point2 getPoint2At(uint32_t i) const;
  Point3 getPoint3At(uint32_t i) const;
  Point4 getPoint4At(uint32_t i) const;
  IPoint2 getIPoint2At(uint32_t i) const;
  IPoint3 getIPoint3At(uint32_t i) const;
  IPoint4 getIPoint4At(uint32_t i) const;
  bool getBoolAt(uint32_t i) const;
  E3DCOLOR getE3dcolorAt(uint32_t i) const;
  TMatrix getTmAt(uint32_t i) const;
  int64_t getInt64At(uint32_t i) const;

  // A missing param is reported (missing-param report) and gives null or 0.
  const char *getStrRequired(const char *name) const;
  int64_t getInt64Required(const char *name) const;

  // Param inspection; -1 for an index out of range.
  int getParamNameId(uint32_t i) const;
  int getParamType(uint32_t i) const;
  int findFirstParam(int name_id) const { return findParam(name_id, -1); }
  // First index above `after` (-1: from the start) with the name id, or -1.
  int findParam(int name_id, int after) const;
  // The param records (null without params) and one record's value bytes
  // (the text for a string, the value word for a simple type).
  const Param *getParamsPtr() const;
  const void *getParamData(const Param &p) const;
  // The record at an index; asserts "i < paramCount()".
  const Param &getParam(uint32_t i) const;

  // Append: always adds a param at the end (duplicates kept) after the
  // type-conflict check; returns its index, or -1 at the params limit.
  int addStr(const char *name, const char *v);
  int addInt(const char *name, int v);
  int addReal(const char *name, float v);
  int addPoint2(const char *name, const Point2 &v);
  int addPoint3(const char *name, const Point3 &v);
  int addPoint4(const char *name, const Point4 &v);
  int addIPoint2(const char *name, const IPoint2 &v);
  int addIPoint3(const char *name, const IPoint3 &v);
  int addIPoint4(const char *name, const IPoint4 &v);
  int addBool(const char *name, bool v);
  int addE3dcolor(const char *name, E3DCOLOR v);
  int addTm(const char *name, const TMatrix &v);
  int addInt64(const char *name, int64_t v);

  // Replace the first param of the name (set by index) or append; returns
  // the index, or -1 at the params limit.
  int setStr(const char *name, const char *v);
  int setInt(const char *name, int v);
  int setReal(const char *name, float v);
  int setPoint2(const char *name, const Point2 &v);
  int setPoint3(const char *name, const Point3 &v);
  int setPoint4(const char *name, const Point4 &v);
  int setIPoint2(const char *name, const IPoint2 &v);
  int setIPoint3(const char *name, const IPoint3 &v);
  int setIPoint4(const char *name, const IPoint4 &v);
  int setBool(const char *name, bool v);
  int setE3dcolor(const char *name, E3DCOLOR v);
  int setTm(const char *name, const TMatrix &v);
  int setInt64(const char *name, int64_t v);

  // Set by index on owned params: true when written (int/int64 convert).
  bool set(uint32_t i, const char *v);
  bool set(uint32_t i, int v);
  bool set(uint32_t i, float v);
  bool set(uint32_t i, const Point2 &v);
  bool set(uint32_t i, const Point3 &v);
  bool set(uint32_t i, const Point4 &v);
  bool set(uint32_t i, const IPoint2 &v);
  bool set(uint32_t i, const IPoint3 &v);
  bool set(uint32_t i, const IPoint4 &v);
  bool set(uint32_t i, bool v);
  bool set(uint32_t i, E3DCOLOR v);
  bool set(uint32_t i, const TMatrix &v);
  bool set(uint32_t i, int64_t v);
  // False for an index out of range; converts the params first.
  bool setStrAt(uint32_t i, const char *v);

  // Insert a param record at an index of owned params; returns the index,
  // or -1 at the params limit.
  int insertParamAt(uint32_t at, uint32_t name_id, const char *v);
  int insertParamAt(uint32_t at, uint32_t name_id, int v);
  int insertParamAt(uint32_t at, uint32_t name_id, float v);
  int insertParamAt(uint32_t at, uint32_t name_id, const Point2 &v);
  int insertParamAt(uint32_t at, uint32_t name_id, const Point3 &v);
  int insertParamAt(uint32_t at, uint32_t name_id, const Point4 &v);
  int insertParamAt(uint32_t at, uint32_t name_id, const IPoint2 &v);
  int insertParamAt(uint32_t at, uint32_t name_id, const IPoint3 &v);
  int insertParamAt(uint32_t at, uint32_t name_id, const IPoint4 &v);
  int insertParamAt(uint32_t at, uint32_t name_id, bool v);
  int insertParamAt(uint32_t at, uint32_t name_id, E3DCOLOR v);
  int insertParamAt(uint32_t at, uint32_t name_id, const TMatrix &v);
  int insertParamAt(uint32_t at, uint32_t name_id, int64_t v);
  // Inserts a record of any type whose value bytes are given (for a string,
  // the word internString gave).
  int insertNewParamRaw(uint32_t at, uint32_t name_id, int type, uint32_t size, const void *bytes);
  // The string value word for a text: a name reference or a new heap text.
  uint32_t internString(const char *s, size_t len);
  // Raw bytes into the owned storage; asserts "data".
  void insertAt(uint32_t at, uint32_t n, const void *bytes);

  bool removeParamAt(uint32_t i);
  // Removes every param of the name; false when none had it.
  bool removeParam(const char *name);
  void clearParams();

  // Child blocks; null for an index out of range.
  DataBlock *getBlock(uint32_t i);
  const DataBlock *getBlock(uint32_t i) const;
  // First child with the name id after index `after` (-1: from the first).
  DataBlock *getBlockByNameId(int name_id, int after = -1, bool check_duplicates = false);
  const DataBlock *getBlockByNameIdConst(int name_id, int after = -1, bool check_duplicates = false) const;
  // The first child of the name, else a new one.
  DataBlock *addBlock(const char *name);
  // Always a new child; null at the children limit.
  DataBlock *addNewBlock(const char *name);
  // The same named by a name id of this tree (negative: no name).
  DataBlock *addNewBlockByNameId(int name_id);
  // A new child holding a deep copy of `src`, named `name` or as `src`.
  DataBlock *addNewBlock(const DataBlock *src, const char *name = nullptr);
  bool removeBlock(uint32_t i);
  // Removes every child of the name; false when none had it.
  bool removeBlock(const char *name);

  // Copying.
  void appendParamsTo(DataBlock &dest) const;
  void setParamsFrom(const DataBlock *src);
  // Replaces params and children by a deep copy of `src`; a file name
  // (roots only) replaces the tree's source name.
  void setFrom(const DataBlock *src, const char *fname = nullptr);

  // Loading and saving, the members over the entry points of
  // kvl_dataBlockText.h and kvl_dataBlockBinary.h (roots only for loading):
  // a file by name, the rest of a stream by its leading bytes, text in
  // memory, a binary dump after its leading byte.
  bool load(const char *fname, dblk::IFileNotify *notify = nullptr);
  bool loadFromStream(IGenLoad &crd, const char *fname = nullptr, dblk::IFileNotify *notify = nullptr,
    int64_t size_hint = 0);
  bool loadText(const char *text, int len, const char *fname = nullptr, dblk::IFileNotify *notify = nullptr);
  bool loadBinaryDump(IGenLoad &crd, SharedHashNameMap *shared = nullptr, bool indexed = false);
  // Writes this block's params and children at `level` (negative: the
  // compact layout with LF line ends; else CR LF); false when the sink failed.
  // The writers of text and binary forms write nothing and give false
  // (logged) for a block nested deeper than maxNestingDepth below this one.
  bool writeText(dblk::ITextSink &sink, int level = 0, bool group_arrays = false, int buf_size = 0) const;
  // The normal layout through a save stream; false when it threw.
  bool saveToTextStream(IGenSave &cwr, int buf_size = 0, bool group_arrays = false) const;
  // At most `max_lines` lines (negative: no limit) and `max_depth` levels
  // (0 or less: no limit, which is maxNestingDepth + 1 levels for a deeper
  // tree) with LF line ends; false when cut or the stream threw.
  bool printToTextLimited(IGenSave &cwr, int max_lines = -1, int max_depth = 0, int level = 0, int buf_size = 0,
    bool group_arrays = false) const;
  // The byte 01 and the sequential dump; the dump alone, with names in
  // `shared` written by id.
  bool saveToStream(IGenSave &cwr) const;
  bool saveToBinStream(IGenSave &cwr, const SharedHashNameMap *shared = nullptr, bool indexed = false) const;
  // The dump without its name map, with names numbered as `names_of` numbers them.
  bool saveToBinStreamWithoutNames(const DataBlock &names_of, IGenSave &cwr, bool indexed = false) const;
  // Points the include resolver at generic_root_include_file_resolver with
  // the given root folder ("." for null or empty).
  static void setRootIncludeResolver(const char *root_dir);

  // Back to the constructed state; a root also empties its own name map.
  void reset();
  void resetAndReleaseSharedNameMap();

  // Storage states.
  void convertToOwned();
  void convertBlocksToOwned();
  void compact();
  // The bytes this block's own storage holds (param records, complex values
  // and owned child pointers; 0 without storage), room for `bytes` of them
  // made at once (for a loader that expects a block's size, so that the
  // storage is not grown step by step), and the room not used given back.
  uint32_t storageBytes() const;
  void reserveStorage(uint32_t bytes);
  void trimStorage();

  // Ends the tree's content and shared record and makes `s` the shared
  // record: one allocation with a read-only area whose block record 0 is
  // copied into this root (keeping the root mark). Used by the binary loader.
  void installReadOnlyShared(DataBlockShared *s);

  // The tree's record and its load flags, for the loaders and writers.
  DataBlockShared *getShared() const { return shared; }
  uint32_t getSharedFlags() const;
  void setSharedFlags(uint32_t flags);
  // The source file name or null.
  const char *getSrcFilename() const;
  void setSrcFilename(const char *fname);
  // The file name shown in reports (see the reporting rules).
  const char *reportFileName(bool memory_text_unknown = false) const;

  // Reports (the calling thread's pipe, else fatal or error log).
  void reportWrongType(uint32_t name_id, int queried_type, int actual_type) const;
  void reportInt64AsInt(uint32_t name_id, int64_t v) const;
  void reportTypeConflict(uint32_t name_id, int new_type, int existing_type) const;
  void reportDeprecatedTypeChange(uint32_t name_id, int existing_type, int new_type) const;
  void reportMissingParam(const char *name, int required_type) const;
  void reportBadValue(const char *param_name, int type, int line, const char *fname, const char *value) const;
  void reportSyntaxError(const char *fname, int line, const char *msg, const char *context) const;
  // A loader's read error; msg null gives the plain "BLK read error".
  void reportReadError(const char *msg, const char *source) const;
  void reportWrongFormat(int found, int expected, const char *source) const;
  void reportLoadFailure(const char *reason, const char *fname) const;
  // Logged as a warning, never through the pipe.
  void reportLongString(const char *param_name, int len, int line, const char *fname, const char *text) const;

  // Raw accessors of the two storage states.
  char *rwDataAt(uint32_t ofs);
  const char *roDataAt(uint32_t ofs) const;
  DataBlock *getBlockRW(uint32_t i);
  DataBlock *getBlockRO(uint32_t i) const;
  // Params byte size of owned params, complex-area size and child-pointer offset.
  uint32_t getUsedSize() const;
  uint32_t complexParamsSize() const;
  uint32_t blocksOffset() const;

private:
  static constexpr uint32_t NAME_ID_MASK = 0x3FFFFFFF;
  static constexpr uint32_t ROOT_FLAG = 0x80000000u;

  DataBlockShared *shared = nullptr;
  uint32_t nameIdAndFlags = 0;
  uint16_t paramsCount = 0;
  uint16_t blocksCount = 0;
  int32_t firstBlockId = 0;
  int32_t paramsOfs = 0;
  DataBlockOwned *data = nullptr;

  void createData();
  void deleteShared();
  void destroyChildren();
  void endWholeTree();
  void clearOwnedState();
  Param *rwParams();
  const char *paramString(const Param &p) const;
  const char *complexBytes(const Param &p) const;
  template <class T>
  T getByNameIdT(int name_id, const T &def) const;
  template <class T>
  T getAtT(uint32_t i) const;
  template <class T>
  bool readTyped(const Param &p, T &out) const;
  template <class T>
  int addT(const char *name, const T &v);
  template <class T>
  int setT(const char *name, const T &v);
  template <class T>
  bool setAtT(uint32_t i, const T &v);
  template <class T>
  int insertT(uint32_t at, uint32_t name_id, const T &v);
  void checkAddByNameId(uint32_t name_id, int type);
  bool paramsLimitReached(uint32_t name_id) const;
  int lookupNameId(const char *s, size_t len) const;
  bool setStrIdx(uint32_t i, const char *v);
  void setInt64Widening(uint32_t i, int64_t v);
  // Appends a complex value's bytes; returns its value word, the offset in the complex area.
  uint32_t appendComplex(const void *bytes, uint32_t size);
  void destroyChild(DataBlock *b, int fill_byte);
  template <class NameId, class ShownName>
  DataBlock *addNewChild(NameId name_id_of, ShownName shown_name);
  void compactBlock();
  void report(uint32_t silence_bits, bool serious, const char *fmt, const KorvelSafeArg *args, int count) const;
};

// Resolves "#name" against a root folder and accepts "%" mount paths as they
// are; everything else is left to the including file.
class GenericRootIncludeFileResolver : public DataBlock::IIncludeFileResolver
{
public:
  String rootDir;
  bool resolveIncludeFile(String &inout_fname) override;
};
extern GenericRootIncludeFileResolver generic_root_include_file_resolver;
