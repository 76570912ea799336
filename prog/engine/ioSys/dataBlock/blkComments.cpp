// Comments kept in the tree (parseCommentsAsParams).
//
// A comment is stored as a string param or as a child block holding one
// string param, named '@', 0x0C and a kind byte: 0x01 a line comment and
// 0x02 a block comment on a line of their own, 0x11 and 0x12 the same after a
// statement on its line. A comment on a line of its own waits in the pending
// list for the next statement, so that it is placed just before it.
#include "blkParser.h"

void DataBlockParser::recordComment(size_t text_start, size_t text_end, bool block_comment)
{
  const uint8_t kind = block_comment ? COMMENT_BLOCK : COMMENT_LINE;
  std::string body(txt + text_start, text_end - text_start);
  if (crlfMark || placement == -1)
  {
    pending.push_back({std::move(body), kind});
    return;
  }
  const char name[4] = {'@', '\x0C', char(kind | COMMENT_TRAILING), 0};
  if (placement == 0)
    curBlock->addStr(name, body.c_str());
  else if (DataBlock *b = curBlock->addNewBlock(name))
    b->addStr(name, body.c_str());
}

void DataBlockParser::flushComments(DataBlock &blk, bool as_params)
{
  for (const PendingComment &c : pending)
  {
    const char name[4] = {'@', '\x0C', char(c.kind), 0};
    if (as_params)
      blk.addStr(name, c.text.c_str());
    else if (DataBlock *b = blk.addNewBlock(name))
      b->addStr(name, c.text.c_str());
  }
  pending.clear();
}
