// The property that the text-parser fuzz target checks and that the corpus
// replay test checks again for every kept input: parsing any bytes never
// crashes, and a tree that parsed prints as text that parses back into the
// same tree in every layout.
#pragma once

#include "blkTextTestUtil.h"

#include <stdlib.h>

// Unless comments are kept, the writer leaves out string params and blocks
// named as kept comments ('@', 0x0C, kind), so the tree read back lacks them.
inline void drop_kept_comments(DataBlock &b)
{
  auto is_comment = [](const char *n) { return n && n[0] == '@' && n[1] == '\x0C'; };
  for (uint32_t i = b.paramCount(); i-- > 0;)
    if (b.getParamType(i) == DataBlock::TYPE_STRING && is_comment(b.getName(b.getParamNameId(i))))
      b.removeParamAt(i);
  for (uint32_t i = b.blockCount(); i-- > 0;)
    if (is_comment(b.getBlock(i)->getBlockName()))
      b.removeBlock(i);
    else
      drop_kept_comments(*b.getBlock(i));
}

// The first byte of a fuzz input picks the parse switches (bit 32: a
// robust load); the rest is the text.
inline void set_parse_switches(uint8_t sw)
{
  dblk::parseOverridesNotApply = sw & 1;
  dblk::parseOverridesIgnored = sw & 2;
  dblk::parseUntypedAsString = sw & 4;
  dblk::parseIncludesAsParams = sw & 8;
  DataBlock::allowVarTypeChange = sw & 16;
}

inline void blk_text_fuzz_one(const uint8_t *data, size_t size)
{
  const uint8_t sw = size ? data[0] : 0;
  if (size)
    data++, size--;
  ParseSwitchesGuard guard;
  set_parse_switches(sw);
  const bool robust = sw & 32;

  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock blk;
  // Includes would read whatever files the input names.
  blk.setSharedFlags(blk.getSharedFlags() | dblk::FLAG_INCLUDE_BAN | (robust ? DataBlock::FLAG_ROBUST_LOAD : 0));
  if (!dblk::load_text(blk, reinterpret_cast<const char *>(data), int(size), "fuzz.blk"))
    return;
  // Directives in the written text would apply again; names that mean "no
  // name" or a comment cannot be told apart from those when read back.
  ParseSwitchesGuard::clear();
  dblk::parseOverridesNotApply = true;
  DataBlock kept(blk);
  drop_kept_comments(kept);
  const std::string expected = dump(kept);
  for (int layout = 0; layout < 3; layout++)
  {
    const String text = dblk::to_text(blk, layout == 2, layout == 1);
    DataBlock back;
    back.setSharedFlags(back.getSharedFlags() | dblk::FLAG_INCLUDE_BAN);
    RecordingPipe back_pipe;
    DataBlock::ScopedErrorReporterPipe back_scope(&back_pipe);
    if (!dblk::load_text(back, text.c_str(), int(text.length()), "back.blk") || dump(back) != expected)
    {
      fprintf(stderr, "round trip failed in layout %d\n--- text:\n%s\n--- first report: %s\n--- expected: %s\n--- got: %s\n",
        layout, text.c_str(), back_pipe.reports.empty() ? "" : back_pipe.reports[0].text.c_str(), expected.c_str(),
        dump(back).c_str());
      abort();
    }
  }
}
