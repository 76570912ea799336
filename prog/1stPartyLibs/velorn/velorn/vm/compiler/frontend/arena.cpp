/*
 * Hands out memory by moving a position forward through the head chunk, and takes a new chunk from
 * the allocator when too little room is left. Only the head is ever tried, so what remains in
 * older chunks stays unused until release. Before a chunk is given back, release drops what
 * syntax-tree nodes in it keep elsewhere.
 */
#include "arena.h"

#include "ast.h"

void *Arena::allocate(size_t size)
{
  size = roundUp(size);
  if (!head || size_t(head->start + head->size - head->pos) < size)
  {
    // A request of 20000 bytes gets a chunk of just that size, which is full at once.
    size_t usable = size > kChunkSize ? size : kChunkSize;
    size_t total = roundUp(sizeof(Chunk)) + usable;
    Chunk *c = static_cast<Chunk *>(allocator->alloc(total));
    KVL_ASSERTF(c, "block");
    c->next = head;
    c->start = reinterpret_cast<uint8_t *>(c) + roundUp(sizeof(Chunk));
    c->pos = c->start;
    c->size = usable;
    c->totalSize = total;
    head = c;
  }
  void *r = head->pos;
  head->pos += size;
  return r;
}

bool Arena::tryExtend(void *p, size_t oldSize, size_t newSize)
{
  if (!head)
    return false;
  uint8_t *b = static_cast<uint8_t *>(p);
  size_t o = roundUp(oldSize), n = roundUp(newSize);
  // Rounded sizes are compared because allocate moved the position by them: a block of 5 bytes
  // ends 8 after its start.
  if (b + o != head->pos || b < head->start || b > head->start + head->size)
    return false;
  if (size_t(head->start + head->size - head->pos) < n - o)
    return false;
  head->pos += n - o;
  return true;
}

void Arena::release()
{
  while (head)
  {
    Chunk *n = head->next;
    // Syntax-tree nodes live in arenas; what some keep outside goes with them.
    SQCompilation::Node::forgetNodesIn(head, reinterpret_cast<uint8_t *>(head) + head->totalSize);
    allocator->free(head, head->totalSize);
    head = n;
  }
}

char *Arena::copyString(const char *s, size_t len)
{
  char *d = static_cast<char *>(allocate(len + 1));
  if (len)
    memcpy(d, s, len);
  d[len] = 0;
  return d;
}

const CountedText *Arena::copyCounted(const char *s, size_t len)
{
  CountedText *t = static_cast<CountedText *>(allocate(sizeof(CountedText) + len + 1));
  t->length = len;
  char *d = reinterpret_cast<char *>(t + 1);
  if (len)
    memcpy(d, s, len);
  d[len] = 0;
  return t;
}

size_t Arena::chunkCount() const
{
  size_t n = 0;
  for (Chunk *c = head; c; c = c->next)
    n++;
  return n;
}
