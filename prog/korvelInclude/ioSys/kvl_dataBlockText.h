// The .blk text form of a DataBlock tree: loading, parsing and writing.
//
// Loading replaces a root tree's content (except with the name ".patch",
// which applies the text to the tree as it stands), records the source name
// and leaves FLAG_VALID set or cleared; every problem is reported through
// the tree's error pipe, nothing is thrown. Writing prints a tree so that
// the parser reads back the same tree. One tree belongs to one thread; the
// parse switches and the include resolver are process-wide and are set
// before loading starts.
#pragma once

#include <ioSys/kvl_dataBlock.h>
#include <stdint.h>

class IGenLoad;
class IGenSave;

namespace dblk
{
// Load and parse bits of the shared record's flags, beside
// DataBlock::FLAG_ROBUST_LOAD.
constexpr uint32_t FLAG_BINARY_ONLY = 4;  // text is refused
constexpr uint32_t FLAG_VALID = 8;        // the last load succeeded
constexpr uint32_t FLAG_INCLUDE_BAN = 16; // includes are errors

// Told the name of each file before it is read (the loaded file and every
// include).
class IFileNotify
{
public:
  virtual void onFileLoaded(const char *fname) = 0;

protected:
  ~IFileNotify() = default;
};

// Parse switches, all false at start. Directives are quoted names that
// begin with '@' ("@override:x"{...}); '@' is no name character, so the
// writer quotes every such name and a param or block a program names "@x"
// reads back as a directive, as "@null" reads back as no name.
extern bool parseIncludesAsParams;   // an include becomes the string param "@include"
extern bool parseOverridesNotApply;  // '@' names are ordinary names
extern bool parseOverridesIgnored;   // blocks and params with '@' names are dropped
extern bool parseCommentsAsParams;   // comments are kept in the tree and written back
extern bool parseUntypedAsString;    // NAME = VALUE is a string param

// Include names go to this resolver first (null: none).
void set_include_resolver(DataBlock::IIncludeFileResolver *resolver);
DataBlock::IIncludeFileResolver *get_include_resolver();
// Points the resolver at generic_root_include_file_resolver with the given
// root folder ("." for null or empty).
void set_root_include_resolver(const char *root_dir);

// Load flags of set_load_flags and load_with_flags.
constexpr unsigned LOAD_ROBUST = 1;             // robust loading and silent typing
constexpr unsigned LOAD_BINARY_ONLY = 2;        // FLAG_BINARY_ONLY
constexpr unsigned LOAD_RESTORE_FLAGS = 4;      // load_with_flags puts the bits back afterwards
constexpr unsigned LOAD_UNTYPED_AS_STRING = 8;  // parseUntypedAsString during load_with_flags
constexpr unsigned LOAD_INCLUDE_BAN = 0x10;     // FLAG_INCLUDE_BAN
// Sets the tree's bits for the load flags (never clears any).
void set_load_flags(DataBlock &blk, unsigned load_flags);
// load() with the bits of set_load_flags and, for its duration, the given
// include resolver (null keeps the current one). With LOAD_RESTORE_FLAGS
// the robust and silent bits both end as the robust bit was before, and the
// binary-only and include-ban bits as they were.
bool load_with_flags(DataBlock &blk, const char *fname, unsigned load_flags,
  DataBlock::IIncludeFileResolver *resolver = nullptr);

// Reads a file by name through the engine file layer (mounted images and
// '%' mount points included), trying name + ".blk" when the name has no
// extension; the file may hold text or any binary form.
bool load(DataBlock &blk, const char *fname, IFileNotify *notify = nullptr);
// Reads the rest of a stream, choosing the reader by its first bytes: the
// binary forms 01-06, BBF3, the zlib-packed form (whose body may hold any
// form but another zlib-packed one) or text. `size_hint` is the expected
// byte count (it sizes the text buffer). Stream failures are caught and
// reported as read errors.
bool load_from_stream(DataBlock &blk, IGenLoad &crd, const char *fname = nullptr, IFileNotify *notify = nullptr,
  int64_t size_hint = 0);
// Parses text that is already in memory (len bytes, a NUL ends it earlier).
bool load_text(DataBlock &blk, const char *text, int len, const char *fname = nullptr, IFileNotify *notify = nullptr);
// The parser driver: cuts `text` at its first NUL, changes it in place while
// parsing and fills the root `blk`. True on success.
bool parse_text(DataBlock &blk, String &text, const char *fname, bool robust, bool include_ban, IFileNotify *notify);

// Converts the value text [s, e) (no NUL needed after it) and inserts a
// param of `type` named by `name_id` (from DataBlock::addNameId; negative:
// no name) at `at` (negative: append). Returns the index, or -1 after
// reporting a name id beyond the names limit, a type conflict, an invalid
// value or the params limit. `line` and `fname` only serve the messages.
int add_param(DataBlock &blk, int name_id, int type, const char *s, const char *e, int line, const char *fname,
  int at = -1);

// Receives the writer's output in pieces; a failed sink ends the writing.
class ITextSink
{
public:
  // False when the bytes could not be written.
  virtual bool write(const void *p, int n) = 0;

protected:
  ~ITextSink() = default;
};

// Writes the tree in the normal layout (level 0, CR LF line ends) or the
// compact one (LF line ends, no indentation). False when the sink failed, and
// false with nothing written (logged) for a tree that nests deeper than the
// parser reads (DataBlock::maxNestingDepth); the savers below refuse such a
// tree the same way.
bool save_to_text_sink(const DataBlock &blk, ITextSink &sink, int buf_size = 0, bool group_arrays = false,
  bool compact = false);
// The normal layout through a save stream; false when the stream threw.
bool save_to_text_stream(const DataBlock &blk, IGenSave &cb, int buf_size = 0, bool group_arrays = false);
// Prints at most `max_lines` lines (negative: no limit) and `max_depth`
// levels of children (0 or less: no limit) with LF line ends; false when
// cut, after appending "...\n". Blocks below DataBlock::maxNestingDepth
// levels show as under a depth limit, whatever `max_depth` says.
bool print_to_text_limited(const DataBlock &blk, ITextSink &sink, int max_lines = -1, int max_depth = 0, int level = 0,
  int buf_size = 0, bool group_arrays = false);
// Saves to the file that loading `fname` reads: the name resolves under the
// base paths as df_open resolves it, and a symbolic link is written through
// to its target. The text goes to a temporary beside the target that is
// synced and renamed over it, so the file is never left half written;
// temporaries left by killed saves are removed. Where no temporary can be
// created, the file is rewritten in place and synced (logged as a warning).
// False, logged, when the file cannot be written.
bool save_to_text_file(const DataBlock &blk, const char *fname, int buf_size = 0);
bool save_to_text_file_compact(const DataBlock &blk, const char *fname, int buf_size = 0);
// The normal layout as one text (tests, messages, includes of binary forms).
String to_text(const DataBlock &blk, bool group_arrays = false, bool compact = false);
} // namespace dblk
