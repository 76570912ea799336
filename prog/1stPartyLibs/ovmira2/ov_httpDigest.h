// The MD5 of an answer, computed while the answer arrives. The transfer
// appends every received chunk through `append`; a second engine thread
// hashes what has been appended so far straight from the answer buffer, so
// the digest is ready a moment after the last byte instead of one more pass
// over the whole body later. No byte is copied twice: the hand-off is the
// published size of the buffer, and the buffer only moves (when it must grow)
// while the hashing thread holds no pointer into it.
//
// Threads: the owner (the transfer's thread) calls everything; the hashing
// thread only reads bytes below the published size. When the thread cannot
// start, `append` hashes on the owner's thread.
#pragma once

#include "ov_text.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

class OvAnswerDigest
{
public:
  // `answer` is the buffer every chunk goes to; the caller keeps it alive
  // and leaves it to `append` until `finish` or destruction. The buffer
  // grows within `cap` bytes, which the caller never lets it exceed.
  OvAnswerDigest(OvBytes &answer, size_t cap);
  // Stops the hashing unfinished when `finish` was not called.
  ~OvAnswerDigest();
  OvAnswerDigest(const OvAnswerDigest &) = delete;
  OvAnswerDigest &operator=(const OvAnswerDigest &) = delete;

  void append(const char *data, size_t length);
  // The 32 lower-case hexadecimal characters of the MD5 of every appended
  // byte, once the hashing thread has caught up; empty when OpenSSL failed.
  // Call once.
  std::string finish();

private:
  class Hasher;
  void hashLoop();

  OvBytes &answer;
  const size_t cap;
  EVP_MD_CTX *context;
  bool failed = false;
  std::unique_ptr<Hasher> hasher;

  // The hand-off, under `lock`.
  std::mutex lock;
  std::condition_variable wake;
  const uint8_t *base = nullptr;
  size_t published = 0;
  size_t hashed = 0;
  bool reading = false;    // the hasher reads below `published` without the lock
  bool hasherIdle = false; // waits for more bytes or the end
  bool ownerWaits = false; // waits for the hasher to stop reading
  bool ended = false;
  bool abandoned = false;
};
