// Room for an answer's body as it arrives.
#pragma once

#include "ov_text.h"

#include <memory/kvl_hugePages.h>
#include <util/kvl_boundedGrowth.h>

// Makes room for `more` bytes within `cap` (kvl_reserve_within; a body of a
// length known in advance passes it as both). A body that moves to a block
// of a huge page or more gets it on huge pages: faulting in hundreds of
// megabytes a small page at a time took longer than receiving them.
inline void ov_reserve_answer(OvBytes &answer, size_t more, size_t cap)
{
  const uint8_t *before = answer.data();
  kvl_reserve_within(answer, more, cap);
  if (answer.data() != before)
    kvl_advise_huge_pages(answer.data(), answer.capacity());
}
