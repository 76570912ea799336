// The comments of one source text, filed by line: entry n-1 holds the comment
// records that lie on line n. Suppression of diagnostics reads it; the
// lexer fills it when comments are kept. Texts are copies owned by the store,
// taken from the VM allocator; the per-line lists are ordinary containers.
#pragma once

#include "compileralloc.h"

#include <stdint.h>
#include <vector>

namespace SQCompilation
{

enum CommentKind : int
{
  CK_LINE = 1,       // '//' up to and including the line feed
  CK_BLOCK = 2,      // a block comment that ends on the line where it began
  CK_BLOCK_PART = 3, // one line's part of a block comment over several lines
};

struct CommentData
{
  CommentKind kind;
  int length;
  char *text; // zero-terminated copy, length + 1 bytes
  int32_t reserved;
  int64_t partIndex; // 1-based line of the comment for CK_BLOCK_PART, else 0
  int64_t startColumn, endColumn;
};

class Comments
{
public:
  using LineCommentsList = std::vector<CommentData>;

  explicit Comments(SQCompilerAllocator *alloc) : _alloc(alloc) {}
  ~Comments();
  Comments(const Comments &) = delete;
  Comments &operator=(const Comments &) = delete;

  // Opens the list of the next source line.
  void pushNewLine() { _commentsList.emplace_back(); }
  // Files a copy of the text on the newest line.
  void addComment(CommentKind kind, const char *text, int len, int64_t partIndex, int64_t startCol, int64_t endCol);

  // The comments of line (first line 1); the always-empty list when no line
  // was ever opened.
  const LineCommentsList &lineComments(int64_t line) const;
  const std::vector<LineCommentsList> &commentsList() const { return _commentsList; }

private:
  SQCompilerAllocator *_alloc;
  std::vector<LineCommentsList> _commentsList;
  LineCommentsList _emptyComments;
};

} // namespace SQCompilation
