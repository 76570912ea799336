// The engine's sequential load and save streams.
//
// Every byte the engine reads or writes in sequence goes through IGenLoad or
// IGenSave. Failures travel as exceptions here and only here: a stream throws
// IGenLoad::LoadException or IGenSave::SaveException (both KorvelException),
// and callers that must not fail catch them and turn them into a result.
// A thrown exception leaves the stream as it was at the failure; callers
// discard the stream afterwards.
//
// IBaseLoad / IBaseSave add nested length-prefixed blocks to any stream with
// a working tell and seekto. A block header is one little-endian 32-bit word
// before the contents: bits 0-29 the contents' length (header not counted),
// bits 30-31 two flag bits whose meaning belongs to the writer.
#pragma once

#include <util/kvl_exception.h>
#include <stddef.h>
#include <stdint.h>

class ArkfsImage;

class IGenLoad
{
public:
  class LoadException : public KorvelException
  {
  public:
    // `offset`: the stream position at the failure; 0 when the position itself
    // is the problem, -1 for decompression failures.
    LoadException(const char *desc, int32_t ofs) : KorvelException(2, desc), offset(ofs) {}
    int32_t offset;
  };

  struct RomData
  {
    const void *data = nullptr;
    int32_t size = 0;
  };

  virtual ~IGenLoad() = default;
  // Stops reading early and leaves the underlying source right after the data
  // this stream consumed.
  virtual bool finishReading() { return true; }
  // Reads exactly n bytes or throws.
  virtual void read(void *ptr, int size) = 0;
  // Reads up to n bytes; returns the count (0 at the end of the data).
  virtual int tryRead(void *ptr, int size) = 0;
  virtual int32_t tell() = 0;
  virtual void seekto(int32_t pos) = 0;
  virtual void seekrel(int32_t delta) = 0;
  virtual const char *getTargetName() = 0;
  // Total size of the source; -1 when unknown.
  virtual int64_t getTargetDataSize() { return -1; }
  // The mounted arkfs image that holds the source, or null.
  virtual ArkfsImage *getTargetArkfs() const { return nullptr; }
  // The whole source when it lies in memory the stream can expose directly.
  virtual RomData getTargetRomData() const { return {}; }

  // Opens a block: reads its header, returns the contents' length and stores
  // the two flag bits through `flags` when given.
  virtual int beginBlock(unsigned *flags = nullptr) = 0;
  // Ends the innermost block, skipping whatever was left unread in it.
  virtual void endBlock() = 0;
  virtual int getBlockLength() = 0;
  virtual int getBlockRest() = 0;
  virtual int getBlockLevel() = 0;
};

class IGenSave
{
public:
  class SaveException : public KorvelException
  {
  public:
    SaveException(const char *desc, int32_t ofs) : KorvelException(1, desc), offset(ofs) {}
    int32_t offset;
  };

  virtual ~IGenSave() = default;
  // Writes exactly n bytes or throws.
  virtual void write(const void *ptr, int size) = 0;
  virtual int tryWrite(const void *ptr, int size)
  {
    write(ptr, size);
    return size;
  }
  virtual int32_t tell() = 0;
  virtual void seekto(int32_t pos) = 0;
  // Moves to `delta` (0 or negative) bytes from the end.
  virtual void seektoend(int32_t delta = 0) = 0;
  virtual const char *getTargetName() = 0;
  virtual void beginBlock() = 0;
  // Patches the innermost block's header with its length and `flags` (0-3).
  virtual void endBlock(unsigned flags = 0) = 0;
  virtual int getBlockLevel() = 0;
  virtual void flush() = 0;
};

// Block framing over tell/seekto of the concrete stream.
class IBaseLoad : public IGenLoad
{
public:
  IBaseLoad() = default;
  IBaseLoad(const IBaseLoad &) = delete;
  IBaseLoad &operator=(const IBaseLoad &) = delete;
  ~IBaseLoad() override;

  int beginBlock(unsigned *flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override { return blockCount; }

private:
  struct Block
  {
    int32_t start, length;
  };
  Block *blocks = nullptr;
  int blockCount = 0, blockCapacity = 0;
};

class IBaseSave : public IGenSave
{
public:
  IBaseSave() = default;
  IBaseSave(const IBaseSave &) = delete;
  IBaseSave &operator=(const IBaseSave &) = delete;
  ~IBaseSave() override;

  void beginBlock() override;
  void endBlock(unsigned flags = 0) override;
  int getBlockLevel() override { return blockCount; }

private:
  int32_t *blocks = nullptr;
  int blockCount = 0, blockCapacity = 0;
};

// Writes n zero bytes (nothing for n <= 0).
void write_zeros(IGenSave &cb, int n);
