// Streams over memory.
//
// MemGeneralLoadCB reads a private copy of a byte range, InPlaceMemLoadCB
// reads a range the caller owns and keeps alive, DynamicMemGeneralSaveCB
// writes into one contiguous growable buffer and MemorySaveCB into a chain of
// pages, so that large outputs never need one contiguous reallocation. All of
// them frame nested blocks; their name for messages is "(mem)".
#pragma once

#include <ioSys/kvl_genIo.h>

class IMemAlloc;

class MemGeneralLoadCB : public IBaseLoad
{
public:
  // Copies `size` bytes of `ptr` (nothing for 0).
  MemGeneralLoadCB(const void *ptr, int size);
  ~MemGeneralLoadCB() override;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int32_t tell() override;
  void seekto(int32_t pos) override;
  void seekrel(int32_t delta) override;
  const char *getTargetName() override { return "(mem)"; }
  int64_t getTargetDataSize() override { return datasize; }
  RomData getTargetRomData() const override { return {data, datasize}; }

protected:
  struct InPlace
  {};
  MemGeneralLoadCB(InPlace, const void *ptr, int size) : data(static_cast<const uint8_t *>(ptr)), datasize(size) {}

  const uint8_t *data = nullptr;
  int32_t datasize = 0;
  int32_t curptr = 0;
};

// Reads in place: the caller's memory must outlive the stream and is never freed.
class InPlaceMemLoadCB : public MemGeneralLoadCB
{
public:
  InPlaceMemLoadCB(const void *ptr, int size) : MemGeneralLoadCB(InPlace{}, ptr, size) {}
  ~InPlaceMemLoadCB() override { data = nullptr; }

  const void *getData() const { return data; }
  int getSize() const { return datasize; }
};

// Reads a copy of an arkfs entry's bytes in place and names the image they
// came from, so that forms taking their names from the image load from it.
class ArkfsInPlaceMemLoadCB : public InPlaceMemLoadCB
{
public:
  ArkfsInPlaceMemLoadCB(const void *ptr, int size, ArkfsImage *image) : InPlaceMemLoadCB(ptr, size), arkfs(image) {}
  ArkfsImage *getTargetArkfs() const override { return arkfs; }

private:
  ArkfsImage *arkfs;
};

class DynamicMemGeneralSaveCB : public IBaseSave
{
public:
  // `mem` null: the buffer may never grow (and is never allocated).
  DynamicMemGeneralSaveCB(IMemAlloc *mem, int initial_size = 0, int quant = 0);
  ~DynamicMemGeneralSaveCB() override;

  void write(const void *ptr, int size) override;
  int32_t tell() override;
  void seekto(int32_t pos) override;
  void seektoend(int32_t delta = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  // Sets the capacity; 0 releases the buffer. Throws SaveException when the
  // buffer must grow and no allocator was given.
  void resize(int sz);

  const uint8_t *getData() const { return data; }
  int getSize() const { return datasize; }
  int getCapacity() const { return data_avail; }

protected:
  uint8_t *data = nullptr;
  int32_t datasize = 0;
  int32_t data_avail = 0;
  int32_t quant = 0;
  int32_t curptr = 0;
  IMemAlloc *mem = nullptr;
};

class MemorySaveCB : public IBaseSave
{
public:
  struct Page
  {
    Page *next;
    int32_t capacity;
    int32_t offset;  // stream offset of the page's first byte
    int32_t used;
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(this + 1); }
  };

  explicit MemorySaveCB(int initial_page_size = 16384);
  ~MemorySaveCB() override;

  // Positions are clamped into minPos..maxPos instead of throwing.
  void write(const void *ptr, int size) override;
  int32_t tell() override { return curPos; }
  void seekto(int32_t pos) override;
  void seektoend(int32_t delta = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  // The content: each page's used bytes from the head up to the first page
  // with none. Bytes skipped by seeking read as zero.
  const Page *getHeadPage() const { return head; }
  int getSize() const;

private:
  Page *allocPage(int size);
  void growTo(int32_t pos);

  Page *head = nullptr, *cur = nullptr;
  int32_t minPos = 0, maxPos = 2147483647;
  int32_t curPos = 0;
  int32_t totalCapacity = 0;
  int32_t minPageSize = 16384, maxPageSize = 8 << 20;
  bool ownsPages = false;
};
