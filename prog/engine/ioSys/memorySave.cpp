// The paged save stream. Pages are one allocation each: the Page header, then
// its bytes; a page's capacity is what the allocator really gave. `cur` is the
// page holding curPos, null when curPos lies at the end of the last page.
// Pages are zeroed when allocated, so bytes skipped by seeking read as zero.
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <string.h>

MemorySaveCB::MemorySaveCB(int initial_page_size) : ownsPages(true)
{
  head = cur = allocPage(initial_page_size > 0 ? initial_page_size : 0);
  head->offset = 0;
  totalCapacity = head->capacity;
}

MemorySaveCB::~MemorySaveCB()
{
  if (!ownsPages)
    return;
  for (Page *p = head; p;)
  {
    Page *next = p->next;
    default_allocator->free(p);
    p = next;
  }
}

MemorySaveCB::Page *MemorySaveCB::allocPage(int size)
{
  void *block = default_allocator->alloc(sizeof(Page) + size_t(size));
  size_t usable = default_allocator->getSize(block);
  memset(block, 0, usable);
  Page *p = static_cast<Page *>(block);
  p->capacity = int32_t(usable - sizeof(Page));
  return p;
}

void MemorySaveCB::growTo(int32_t pos)
{
  Page *last = head;
  while (last->next)
    last = last->next;
  bool hadCur = cur != nullptr;
  while (totalCapacity < pos)
  {
    last->used = last->capacity;
    int32_t need = pos - totalCapacity;
    need = need < minPageSize ? minPageSize : need > maxPageSize ? maxPageSize : need;
    Page *p = allocPage(need);
    p->offset = last->offset + last->capacity;
    last->next = p;
    last = p;
    totalCapacity += p->capacity;
  }
  if (!hadCur)
    seekto(curPos);
}

void MemorySaveCB::seekto(int32_t pos)
{
  pos = pos < minPos ? minPos : pos > maxPos ? maxPos : pos;
  if (pos > totalCapacity)
    growTo(pos);
  curPos = pos;
  Page *p = (cur && pos >= cur->offset) ? cur : head;
  while (p && pos >= p->offset + p->capacity)
    p = p->next;
  cur = p;
}

void MemorySaveCB::seektoend(int32_t delta) { seekto(getSize() + delta); }

int MemorySaveCB::getSize() const
{
  int size = 0;
  for (const Page *p = head; p && p->used; p = p->next)
    size += p->used;
  return size;
}

void MemorySaveCB::write(const void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return;
  if (size > maxPos - curPos)
    size = maxPos - curPos;
  if (size <= 0)
    return;
  if (curPos + size > totalCapacity)
    growTo(curPos + size);
  if (!cur)
    seekto(curPos);
  const uint8_t *src = static_cast<const uint8_t *>(ptr);
  while (size > 0)
  {
    int32_t inPage = curPos - cur->offset;
    int32_t n = cur->capacity - inPage;
    n = n < size ? n : size;
    memcpy(cur->bytes() + inPage, src, size_t(n));
    if (inPage + n > cur->used)
      cur->used = inPage + n;
    src += n;
    size -= n;
    curPos += n;
    if (curPos >= cur->offset + cur->capacity)
      cur = cur->next;
  }
}
