// OvdFileReader: reads one file from start to end ahead of its consumer, for
// hashing, CRCs and copies. A read-ahead thread fills a ring buffer in
// requests of 128 KiB, up to 16 ahead of the consumer and never over data
// the consumer may still be looking at; the consumer waits only for the
// block it asks for, usually already there. Buffered reads (direct I/O fails on tmpfs and some
// other file systems), with the kernel told the access is sequential; the
// ring is 4096-aligned.
//
// The caller reads forward in blocks that do not wrap around the ring end
// (block sizes that divide the ring, as setBlockSize makes it). A read
// behind data already consumed, past the file's end or across the ring end
// fails with one log line. One reader belongs to one thread at a time; it
// may be reopened for file after file.
#pragma once

#include <ov_path.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <thread>

class OvdFileReader
{
public:
  static constexpr uint32_t REQUEST_SIZE = 128 * 1024;
  // Requests ahead of the consumer's data, or of the block it waits for
  // when that is longer.
  static constexpr uint32_t MAX_AHEAD = 16;
  static constexpr size_t MIN_BUFFER = 4 * 1024 * 1024;

  OvdFileReader() = default;
  ~OvdFileReader();
  OvdFileReader(const OvdFileReader &) = delete;
  OvdFileReader &operator=(const OvdFileReader &) = delete;

  // The ring becomes 2a when that is at least 4 MiB, else the smallest
  // multiple of a that is. Closes an open file.
  void setBlockSize(size_t block);
  size_t bufferSize() const { return bufferBytes; }

  // Opens the file (of the given size) and starts reading at `start`; -1
  // opens without reading. "Couldn't open file %s, error %d" on failure.
  bool open(const OvPath &path, int64_t file_size, int64_t start);
  // The bytes in the ring, valid until the next call; null when they could
  // not be read.
  const uint8_t *read(int64_t position, int64_t size);
  // Copies the bytes; false when they could not be read.
  bool read(void *destination, int64_t position, int64_t size);
  void close();

  // Requests the read-ahead thread has made since open (for tests).
  uint32_t requestsMade() const { return requests; }

private:
  bool checkRead(int64_t position, int64_t size) const;
  bool waitFor(int64_t end);
  void readAhead();

  struct FreeAligned
  {
    void operator()(uint8_t *p) const { free(p); }
  };
  std::unique_ptr<uint8_t, FreeAligned> buffer;
  size_t bufferBytes = 0;
  int fd = -1;
  OvPath path;
  int64_t fileSize = 0;

  // Shared with the read-ahead thread, under `lock`.
  std::mutex lock;
  std::condition_variable changed;
  int64_t readPos = 0;   // next position to request
  int64_t keepPos = 0;   // data from here on is the consumer's
  int64_t filledPos = 0; // data up to here is in the ring
  int64_t wantPos = 0;   // the end of the block the consumer waits for
  bool stopped = false;  // no further requests: an error, an early end or close
  bool quit = false;
  uint32_t requests = 0;
  std::thread worker;
};
