/*
 * Streams one file through a ring buffer that a worker thread fills with pread while the owning
 * thread takes blocks out. open() starts the worker at a position, read() moves keepPos forward to
 * hand old bytes back and sleeps until filledPos reaches the end of its block, and close() joins
 * the worker. The byte at file position p lies at p modulo bufferBytes, so both sides find it
 * without a shared index. While the worker lives, the positions change under one mutex, and one
 * condition variable wakes both sides.
 */
#include "ovd_fileReader.h"

#include <ovload/ovd_process.h>

#include <ov_log.h>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
constexpr size_t RING_ALIGNMENT = 4096;
}

OvdFileReader::~OvdFileReader() { close(); }

void OvdFileReader::setBlockSize(size_t block)
{
  // The worker writes into the ring, so it must be gone before the ring is replaced.
  close();
  size_t size = 2 * block;
  // A block of 3 MiB gives a 6 MiB ring; 1.5 MiB would give only 3 MiB, so three blocks are taken,
  // 4.5 MiB.
  if (size < MIN_BUFFER)
    size = block ? (MIN_BUFFER + block - 1) / block * block : MIN_BUFFER;
  size = (size + RING_ALIGNMENT - 1) / RING_ALIGNMENT * RING_ALIGNMENT;
  buffer.reset(static_cast<uint8_t *>(aligned_alloc(RING_ALIGNMENT, size)));
  bufferBytes = size;
}

bool OvdFileReader::open(const OvPath &file, int64_t file_size, int64_t start)
{
  close();
  if (!buffer)
    setBlockSize(MIN_BUFFER / 2);
  // An empty file is refused at start 0 too; only -1 opens it.
  if (start >= file_size && start != -1)
  {
    ov_log("Start %lld is outside the %lld bytes of %s", (long long)start, (long long)file_size, file.c_str());
    return false;
  }
  fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    const int error = errno;
    ov_log("Couldn't open file %s, error %d", file.c_str(), error);
    ovd_close_blockers_on_sharing_violation(file, error);
    return false;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  path = file;
  fileSize = file_size;
  const int64_t from = start < 0 ? 0 : start;
  readPos = keepPos = filledPos = wantPos = from;
  stopped = start < 0;
  quit = false;
  requests = 0;
  worker = std::thread([this] { readAhead(); });
  return true;
}

void OvdFileReader::close()
{
  if (worker.joinable())
  {
    {
      // Set under the lock, or the worker could test the condition, miss the change and sleep
      // through the notification.
      std::lock_guard<std::mutex> guard(lock);
      quit = true;
    }
    changed.notify_all();
    worker.join();
  }
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// Requests one block at a time, in order, while the ring has room ahead of
// the data the consumer may still use.
void OvdFileReader::readAhead()
{
  std::unique_lock<std::mutex> guard(lock);
  for (;;)
  {
    changed.wait(guard, [this] {
      const int64_t ahead = std::max(keepPos + int64_t(MAX_AHEAD) * REQUEST_SIZE, wantPos);
      return quit || (!stopped && readPos < fileSize && readPos < ahead &&
                       readPos - keepPos + REQUEST_SIZE <= int64_t(bufferBytes));
    });
    if (quit)
      return;
    const int64_t at = readPos;
    const size_t want = size_t(std::min<int64_t>(REQUEST_SIZE, fileSize - at));
    uint8_t *into = buffer.get() + size_t(at % int64_t(bufferBytes));
    // The range is claimed before the lock is dropped; pread then runs unlocked, so the consumer
    // can go on using blocks already filled.
    readPos += int64_t(want);
    ++requests;
    guard.unlock();
    size_t got = 0;
    int error = 0;
    while (got < want)
    {
      const ssize_t n = pread(fd, into + got, want - got, at + int64_t(got));
      if (n < 0 && errno == EINTR)
        continue;
      // Zero bytes mean the file ended before the size given to open(): this stops the reading
      // like an error, but without a log line.
      if (n <= 0)
      {
        error = n < 0 ? errno : 0;
        break;
      }
      got += size_t(n);
    }
    guard.lock();
    filledPos += int64_t(got);
    if (got < want)
    {
      if (error)
        ov_log("Couldn't read from file %s, error %d", path.c_str(), error);
      stopped = true;
    }
    changed.notify_all();
  }
}

bool OvdFileReader::checkRead(int64_t position, int64_t size) const
{
  // Comparing with fileSize - position avoids the overflow that position + size could have. In a 4
  // MiB ring, 1 MiB at position 3.5 MiB is refused, as only 512 KiB remain before the ring's end.
  const bool inside = fd >= 0 && position >= 0 && size >= 0 && position < fileSize && size <= fileSize - position &&
                      position >= keepPos && bufferBytes &&
                      size <= int64_t(bufferBytes) - position % int64_t(bufferBytes);
  if (!inside)
    ov_log("Read of %lld bytes at %lld of %s is outside the reader's window", (long long)size, (long long)position,
      path.c_str());
  return inside;
}

bool OvdFileReader::waitFor(int64_t end)
{
  std::unique_lock<std::mutex> guard(lock);
  // Raising wantPos lets the worker pass its usual 2 MiB lead when one block is longer than that.
  wantPos = std::max(wantPos, end);
  changed.notify_all();
  changed.wait(guard, [&] { return filledPos >= end || stopped; });
  return filledPos >= end;
}

const uint8_t *OvdFileReader::read(int64_t position, int64_t size)
{
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!checkRead(position, size))
      return nullptr;
    // What earlier calls returned is given back; these bytes stay until the
    // next call.
    keepPos = position;
  }
  changed.notify_all();
  if (!waitFor(position + size))
    return nullptr;
  return buffer.get() + size_t(position % int64_t(bufferBytes));
}

bool OvdFileReader::read(void *destination, int64_t position, int64_t size)
{
  const uint8_t *data = read(position, size);
  if (!data)
    return false;
  // Copied without the lock: keepPos still stands at `position`, so the worker cannot overwrite
  // these bytes until it is moved below.
  memcpy(destination, data, size_t(size));
  {
    std::lock_guard<std::mutex> guard(lock);
    keepPos = position + size;
  }
  changed.notify_all();
  return true;
}
