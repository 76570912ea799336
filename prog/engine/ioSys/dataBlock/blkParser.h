// The .blk text parser: a cursor over one text buffer and a recursive block
// parser that fills one block per call.
//
// The buffer is the caller's String, or a text the caller keeps that the
// parser only reads (copied into the String at the first include). Includes
// splice other files' text into the String (followed by CR LF and one NUL
// byte, the end-of-include marker), so positions are kept as offsets and
// re-read after every include. The text always ends with LF and two NULs:
// in the String they are its last bytes; after a read-only text at() gives
// them, so looking two bytes ahead of any position before `end` never reads
// past either buffer.
#pragma once

#include <ioSys/kvl_dataBlockText.h>
#include <string>
#include <string_view>
#include <vector>

class ArkfsImage;

class DataBlockParser
{
public:
  DataBlockParser(String &text, const char *fname, bool robust, bool include_ban, dblk::IFileNotify *notify);
  // Reads `len` bytes of `text` where they are, which hold no NUL and do not
  // begin with a byte-order mark; `spill` receives a copy at the first include.
  DataBlockParser(const char *text, size_t len, String &spill, const char *fname, bool robust, bool include_ban,
    dblk::IFileNotify *notify);

  // body: { statement } ( '}' when depth > 0 | end of text when depth == 0 )
  bool parse(DataBlock &blk, int depth);

private:
  // Deeper include chains are runaway recursion through the file system.
  static constexpr int MAX_INCLUDE_DEPTH = 64;
  // The loaded text and all text included into it, counted across the whole
  // expansion (text already parsed and dropped included), may not exceed
  // this: a file included twice at every level doubles the work per level.
  static constexpr size_t MAX_TEXT_SIZE = size_t(1) << 30;

  enum CommentKind : uint8_t
  {
    COMMENT_LINE = 0x01,
    COMMENT_BLOCK = 0x02,
    COMMENT_TRAILING = 0x10,
  };
  struct PendingComment
  {
    std::string text;
    uint8_t kind;
  };

  // The byte at i; past a read-only text, its LF and NULs.
  char at(size_t i) const { return i < limit ? txt[i] : i == limit ? '\n' : '\0'; }
  // Where the scans of runs of plain bytes stop: the LF after the text,
  // which stops every such scan, is not in a read-only buffer.
  size_t scanEnd() const { return end < limit ? end : limit; }
  bool isLineBreak(size_t i) const { return at(i) == '\n' || (at(i) == '\r' && at(i + 1) == '\n'); }
  void newLine(size_t next_line_start)
  {
    line++;
    lineStart = next_line_start;
  }

  // Most calls stand on a byte that can start neither white space nor a
  // comment (control bytes go the long way, which takes them as text).
  bool skipWhite(bool allow_crlf = true, bool mark_crlf = false, bool allow_comments = true)
  {
    const unsigned char c = (unsigned char)at(cur);
    return (cur < end && c > ' ' && c != '/') || skipWhiteRun(allow_crlf, mark_crlf, allow_comments);
  }
  bool skipWhiteRun(bool allow_crlf, bool mark_crlf, bool allow_comments);
  // Any white space and comments, a byte at a time.
  bool skipWhiteAny(bool allow_crlf, bool mark_crlf, bool allow_comments);
  bool skipBlockComment(size_t &i, bool count_lines);
  // The readers of names and values give a view of the text itself where
  // it is taken as it stands, else of `scratch`, which then holds the
  // unescaped text. A view of the text lasts until the next include.
  bool readName(std::string_view &out, bool &quoted, std::string &scratch);
  bool readValue(std::string_view &out, std::string &scratch);
  bool readQuoted(std::string_view &out, std::string &scratch);
  bool readTripleQuoted(std::string_view &out, std::string &scratch);
  bool readUnquoted(std::string_view &out, std::string &scratch);
  bool readUnquotedWithComments(size_t start, std::string_view &out, std::string &scratch);

  // name_id: the id of the name when known, else NAME_ID_UNKNOWN; the id is
  // set there once it is looked up.
  bool parseBlockStatement(DataBlock &blk, int depth, std::string_view name, bool directive, int &name_id);
  bool parseParamStatement(DataBlock &blk, std::string_view name, bool directive, int &name_id);
  bool parseUntypedStatement(DataBlock &blk, std::string_view name, bool directive);
  bool parseInclude(DataBlock &blk, size_t directive_start);
  bool parseDiscarded(int depth);
  bool applyBlockDirective(DataBlock &blk, int depth, const std::string &name);
  bool applyParamDirective(DataBlock &blk, const std::string &name, int type, const std::string &value);
  // name_id: negative for a param without a name.
  bool addValue(DataBlock &blk, int name_id, int type, std::string_view value);
  // Logs a value the block refused; the parse goes on only when robust.
  [[gnu::cold]] bool refuseValue(std::string_view value);
  // The tree's id of a statement's name (-1 for "@null"), added when new.
  int nameIdOf(DataBlock &blk, std::string_view name);
  static constexpr int NAME_ID_UNKNOWN = -2;
  int knownNameIdOf(DataBlock &blk, std::string_view name, int &name_id)
  {
    if (name_id == NAME_ID_UNKNOWN)
      name_id = nameIdOf(blk, name);
    return name_id;
  }
  bool deleteParam(DataBlock &blk, const std::string &name_with_ordinal, const char *expected);
  bool overrideParam(DataBlock &blk, const std::string &name_with_ordinal, int type, const std::string &value);

  bool performInclude(const std::string &name, size_t directive_start);
  // Replaces the bytes of a binary include by the text of the tree they hold.
  bool binaryIncludeAsText(const char *fname, std::string &bytes, ArkfsImage *image);
  bool includeError(const char *fmt, const char *fname, const String &including, int line);
  void popInclude();
  void rebase();
  // Copies a read-only text into the String, which holds the text from then on.
  void ownText();

  void recordComment(size_t text_start, size_t text_end, bool block_comment);
  void flushComments(DataBlock &blk, bool as_params);

  void syntaxError(const char *msg);
  const char *curFileName() const { return nameStack.back().c_str(); }
  const char *fileNameForLog() const;

  String &text;
  const char *txt;
  size_t limit; // the bytes of txt that may be read
  size_t cur = 0, end = 0, lineStart = 0;
  int line = 1;
  std::vector<String> nameStack;
  std::vector<int> lineStack;
  DataBlock *curBlock = nullptr;
  DataBlock *root = nullptr;
  size_t expansionBytes; // the text and every include so far, against MAX_TEXT_SIZE
  bool robust, includeBan;
  dblk::IFileNotify *notify;
  bool crlfMark = false;
  int placement = -1; // -1 after '{', 0 after a param, 1 after a closing '}'
  std::vector<PendingComment> pending;
  // Unescaped names, type tags and values, kept to reuse their capacity.
  std::string nameScratch, tagScratch, valueScratch;

  // Names repeat from statement to statement: the id last found for a short
  // name, by its bytes, in a small open-addressed table (a name looks at a
  // few slots from its hash, so a handful of names in use never evict one
  // another). An entry is of one tree; the table is emptied when a temporary
  // tree ends, whose record's address another may take.
  static constexpr size_t MAX_CACHED_NAME = 22;
  static constexpr size_t NAME_CACHE_SLOTS = 64;
  static constexpr size_t NAME_CACHE_PROBES = 4;
  struct CachedNameId
  {
    const DataBlockShared *tree = nullptr;
    // The first eight bytes (zeros past a shorter name's end), then the rest.
    uint64_t head = 0;
    int id = -1;
    uint8_t len = 0;
    char tail[MAX_CACHED_NAME - sizeof(uint64_t)];
  };
  CachedNameId nameCache[NAME_CACHE_SLOTS];

  // Statements follow one another in the same order block after block: the
  // name that came after a name the last time, and the type tag that came
  // after a name, checked against the text by their head word, stand for
  // reading them and looking them up.
  struct RememberedName
  {
    const DataBlockShared *tree = nullptr;
    uint64_t head = 0;
    int id = -1;     // of the name, or the type of the tag
    uint8_t len = 0; // at most eight bytes
  };
  // Names of ids beyond the tables' first slots are not remembered, which
  // keeps the tables small in trees of very many names.
  static constexpr size_t MAX_REMEMBERED_SLOTS = size_t(1) << 17;
  std::vector<RememberedName> nextNames;  // by nextNameSlot()
  std::vector<RememberedName> tagsByName; // by the id of the param's name
  int lastNameId = -1;                    // of the statement before, or of the block just opened
  bool blockJustOpened = false;
  // A block's first statement and the statement after the block have
  // slots of their own.
  size_t nextNameSlot() const { return 2 * size_t(lastNameId + 1) + (blockJustOpened ? 1 : 0); }
  // Takes the name at the cursor when it is the one remembered at `slot`;
  // false leaves the cursor where it was.
  bool readRemembered(const DataBlock &blk, const std::vector<RememberedName> &names, size_t slot,
    std::string_view &name, int &id);
  static void remember(const DataBlock &blk, std::vector<RememberedName> &names, size_t slot, std::string_view name,
    int id);
  // Forgets the names and ids of a temporary tree, whose record's address another may take.
  void forgetTree();

  // Blocks of one name tend to hold the same statements: a new block gets
  // storage of the size the last closed block of its name ended with, and
  // gives back what it did not use when it closes. Beyond this size the
  // few steps of growing cost little next to filling the block.
  static constexpr uint32_t MAX_EXPECTED_STORAGE = 1u << 16;
  std::vector<uint32_t> storageByNameId;
  void expectStorage(DataBlock &child, int name_id);
  void recordStorage(DataBlock &child, int name_id);
};
