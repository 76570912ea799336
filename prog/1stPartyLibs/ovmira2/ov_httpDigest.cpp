#include "ov_httpDigest.h"

#include "ov_answerBuffer.h"
#include "ov_threads.h"

#include <osApiWrappers/kvl_threads.h>

#include <openssl/evp.h>
#include <algorithm>

namespace
{
// Big enough that the lock is taken rarely, small enough that an abandoned
// transfer stops the hashing at once.
constexpr size_t HASH_BATCH = 1 << 20;
// An idle hasher is woken once this much is waiting: on a slow line that is
// one wake-up per many chunks, and the tail left for `finish` stays short.
constexpr size_t WAKE_BYTES = 256 << 10;
// The hasher calls nothing deeper than OpenSSL's digest.
constexpr int HASHER_STACK = 64 << 10;
} // namespace

class OvAnswerDigest::Hasher final : public KvThread
{
public:
  explicit Hasher(OvAnswerDigest &d) : KvThread("answer md5", HASHER_STACK, 0, ov_worker_affinity()), digest(d) {}
  ~Hasher() override { terminate(true); }
  void execute() override { digest.hashLoop(); }

private:
  OvAnswerDigest &digest;
};

OvAnswerDigest::OvAnswerDigest(OvBytes &a, size_t limit) : answer(a), cap(limit), context(EVP_MD_CTX_new())
{
  failed = !context || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1;
  if (failed)
    return;
  base = answer.data();
  published = hashed = answer.size();
  hasher = std::make_unique<Hasher>(*this);
  if (!hasher->start())
    hasher.reset();
}

OvAnswerDigest::~OvAnswerDigest()
{
  if (hasher)
  {
    {
      std::lock_guard<std::mutex> guard(lock);
      abandoned = true;
    }
    wake.notify_all();
    hasher.reset();
  }
  EVP_MD_CTX_free(context);
}

void OvAnswerDigest::hashLoop()
{
  std::unique_lock<std::mutex> guard(lock);
  for (;;)
  {
    if (abandoned)
      return;
    if (hashed < published)
    {
      const uint8_t *from = base + hashed;
      const size_t length = std::min(published - hashed, HASH_BATCH);
      reading = true;
      guard.unlock();
      const bool ok = EVP_DigestUpdate(context, from, length) == 1;
      guard.lock();
      reading = false;
      failed = failed || !ok;
      hashed += length;
      if (ownerWaits)
        wake.notify_all();
      continue;
    }
    if (ended)
      return;
    hasherIdle = true;
    wake.wait(guard);
    hasherIdle = false;
  }
}

void OvAnswerDigest::append(const char *data, size_t length)
{
  if (!hasher)
  {
    ov_reserve_answer(answer, length, cap);
    answer.insert(answer.end(), data, data + length);
    if (!failed)
      failed = EVP_DigestUpdate(context, data, length) != 1;
    return;
  }
  if (answer.size() + length > answer.capacity())
  {
    // Growing moves the buffer: only while the hasher is between batches.
    std::unique_lock<std::mutex> guard(lock);
    ownerWaits = true;
    wake.wait(guard, [this] { return !reading; });
    ownerWaits = false;
    ov_reserve_answer(answer, length, cap);
    base = answer.data();
  }
  // Appending within the capacity leaves the bytes being hashed in place.
  answer.insert(answer.end(), data, data + length);
  bool notify;
  {
    std::lock_guard<std::mutex> guard(lock);
    base = answer.data(); // the owner may have reserved room before the first byte
    published = answer.size();
    notify = hasherIdle && published - hashed >= WAKE_BYTES;
  }
  if (notify)
    wake.notify_all();
}

std::string OvAnswerDigest::finish()
{
  if (hasher)
  {
    {
      std::lock_guard<std::mutex> guard(lock);
      ended = true;
    }
    wake.notify_all();
    hasher.reset(); // joins once every published byte is hashed
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (failed || EVP_DigestFinal_ex(context, digest, &size) != 1)
    return std::string();
  return ov_hex_lower(digest, size);
}
