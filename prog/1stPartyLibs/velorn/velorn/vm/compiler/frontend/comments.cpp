/*
 * Stores text copies on the most recently opened line, so pushNewLine has to run before the first
 * addComment.
 */
#include "comments.h"

#include <util/kvl_fatal.h>
#include <string.h>

namespace SQCompilation
{

Comments::~Comments()
{
  // The allocator wants the block size back, so length must stay as it was when the text was
  // copied; the extra byte is the terminating zero.
  for (LineCommentsList &l : _commentsList)
    for (CommentData &c : l)
      _alloc->free(c.text, size_t(c.length) + 1);
}

void Comments::addComment(CommentKind kind, const char *text, int len, int64_t partIndex, int64_t startCol, int64_t endCol)
{
  KVL_ASSERT(!_commentsList.empty());
  char *copy = static_cast<char *>(_alloc->alloc(size_t(len) + 1));
  memcpy(copy, text, size_t(len));
  copy[len] = 0;
  _commentsList.back().push_back({kind, len, copy, 0, partIndex, startCol, endCol});
}

const Comments::LineCommentsList &Comments::lineComments(int64_t line) const
{
  if (_commentsList.empty())
    return _emptyComments;
  KVL_ASSERTF(0 <= line - 1 && size_t(line - 1) < _commentsList.size(), "0 <= line && line < _commentsList.size()");
  if (line < 1 || size_t(line) > _commentsList.size())
    return _emptyComments;
  return _commentsList[size_t(line - 1)];
}

} // namespace SQCompilation
