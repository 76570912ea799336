// Paged string heap: pages are only ever retired, never moved, so texts keep
// their addresses; the retired-page array grows 1, then doubling below 341
// records, then by half.
#include <ioSys/kvl_hashNameMap.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
#include <string.h>
#include <utility>

// Hands out zero-terminated text storage from a current page and identifies each text by a 32-bit
// position: the page's number above maxShift bits, the offset below. When a text does not fit,
// reservePage picks a size and setPage retires the current page into the pages array before
// installing the new one. The current page's number is pagesCount, which is exactly the subscript
// it gets on retiring, so positions stay valid.
PagedStringHeap::PagedStringHeap(PagedStringHeap &&o) noexcept :
  page(o.page),
  left(o.left),
  used(o.used),
  pages(o.pages),
  pagesCount(o.pagesCount),
  pagesCap(o.pagesCap),
  minShift(o.minShift),
  curShift(o.curShift),
  maxShift(o.maxShift)
{
  o.page = nullptr;
  o.left = o.used = 0;
  o.pages = nullptr;
  o.pagesCount = o.pagesCap = 0;
}

PagedStringHeap &PagedStringHeap::operator=(PagedStringHeap &&o) noexcept
{
  if (this != &o)
  {
    // Frees the old pages before their pointers are overwritten; the array of retired pages needs
    // its own free, as freeAll keeps it.
    freeAll();
    default_allocator->free(pages);
    page = std::exchange(o.page, nullptr);
    left = std::exchange(o.left, 0);
    used = std::exchange(o.used, 0);
    pages = std::exchange(o.pages, nullptr);
    pagesCount = std::exchange(o.pagesCount, 0);
    pagesCap = std::exchange(o.pagesCap, 0);
    minShift = o.minShift;
    curShift = o.curShift;
    maxShift = o.maxShift;
  }
  return *this;
}

uint32_t PagedStringHeap::addText(const char *s, size_t len)
{
  uint32_t pos;
  char *text = allocText(len, pos);
  if (len)
    memcpy(text, s, len);
  text[len] = 0;
  return pos;
}

char *PagedStringHeap::allocText(size_t len, uint32_t &pos)
{
  // The test includes the terminator. Space left in the old page is not used again once a new page
  // is set.
  if (left < len + 1)
    reservePage(uint32_t(len + 1));
  const uint32_t at = used;
  used += uint32_t(len + 1);
  left -= uint32_t(len + 1);
  // With maxShift 13, offset 40 in page 2 gives 2 * 8192 + 40 = 16424, and getText splits it back
  // the same way. The page number must be read after reservePage, which may raise both pagesCount
  // and maxShift.
  pos = (pagesCount << maxShift) + at;
  return page + at;
}

char *PagedStringHeap::getText(uint32_t pos) const
{
  const uint32_t idx = pos >> maxShift, ofs = pos & ((1u << maxShift) - 1);
  if (idx == pagesCount)
    return page + ofs;
  KVL_ASSERT(idx < pagesCount);
  return pages[idx].data + ofs;
}

uint32_t PagedStringHeap::bytesToPageEnd(uint32_t pos) const
{
  const uint32_t idx = pos >> maxShift, ofs = pos & ((1u << maxShift) - 1);
  // Used and left add up to the page's full size, whether it is current or retired.
  const uint32_t size = idx == pagesCount ? used + left : pages[idx].used + pages[idx].left;
  return size - ofs;
}

void PagedStringHeap::reservePage(uint32_t size)
{
  // Only an empty heap may raise maxShift, since that changes how positions are split. A first
  // text of 300 bytes with minShift 8 gets a 512-byte page.
  if (!page && !pagesCount)
  {
    uint32_t e = 0;
    while (e < 31 && (1u << e) < size)
      e++;
    if (e < minShift)
      e = minShift;
    minShift = curShift = uint8_t(e);
    if (maxShift < e)
      maxShift = uint8_t(e);
    allocAndSetPage(1u << e);
    return;
  }
  for (;;)
  {
    // Each new page steps up at least one size until the maximum: from 256 bytes, a request for
    // 1000 passes 512 and takes 1024.
    curShift = curShift + 1 < maxShift ? uint8_t(curShift + 1) : maxShift;
    // A text larger than the biggest page gets a page of exactly its size. It starts at offset 0
    // and fills the page, so no offset outgrows the position's low bits.
    if (size > (1u << maxShift) && curShift == maxShift)
      return allocAndSetPage(size);
    if (size <= (1u << curShift))
      return allocAndSetPage(1u << curShift);
  }
}

void PagedStringHeap::setPage(uint32_t size, char *mem)
{
  if (page || pagesCount)
  {
    Page cur{page, left, used};
    retirePage(cur);
  }
  page = mem;
  left = size;
  used = 0;
}

void PagedStringHeap::allocAndSetPage(uint32_t size) { setPage(size, static_cast<char *>(default_allocator->alloc(size))); }

PagedStringHeap::Page &PagedStringHeap::retirePage(Page &pg)
{
  if (pagesCount == pagesCap)
  {
    const uint32_t cap = pagesCount == 0 ? 1 : pagesCount < 341 ? pagesCount * 2 : pagesCount + (pagesCount + 1) / 2;
    const size_t bytes = sizeof(Page) * cap;
    // Larger arrays first try to grow in place; otherwise the records are copied to a new array.
    // The text pages themselves stay where they are.
    if (!(bytes > 4095 && pages && default_allocator->resizeInplace(pages, bytes)))
    {
      Page *grown = static_cast<Page *>(default_allocator->alloc(bytes));
      if (pagesCount)
        memcpy(grown, pages, sizeof(Page) * pagesCount);
      default_allocator->free(pages);
      pages = grown;
    }
    pagesCap = cap;
  }
  Page &dst = pages[pagesCount++];
  dst = pg;
  // Clearing the caller's record leaves the array entry as the page's sole owner.
  pg = Page();
  return dst;
}

// Ends all texts and positions but keeps the retired-page array for reuse. The shifts stay too, so
// the next first page starts from the current minShift.
void PagedStringHeap::freeAll()
{
  default_allocator->free(page);
  page = nullptr;
  left = used = 0;
  for (uint32_t i = 0; i < pagesCount; i++)
    default_allocator->free(pages[i].data);
  pagesCount = 0;
}

void PagedStringHeap::shrinkRetired()
{
  if (pagesCap == pagesCount)
    return;
  // Handles the empty case apart, so realloc is not called with size zero.
  if (!pagesCount)
  {
    default_allocator->free(pages);
    pages = nullptr;
  }
  else
    pages = static_cast<Page *>(default_allocator->realloc(pages, sizeof(Page) * pagesCount));
  pagesCap = pagesCount;
}

PagedStringHeap::~PagedStringHeap()
{
  freeAll();
  default_allocator->free(pages);
}
