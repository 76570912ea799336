// Reading zstd-compressed JSON through a window: the parser reads the
// window and asks for more between tokens or inside a token that reaches the
// window's end. The window starts at WINDOW_SIZE bytes and doubles only when
// one token fills it, up to the caller's limit (else MAX_WINDOW).
#include "direct_json_parse.h"

#include <util/kvl_log.h>

#include <zstd.h>

#include <vector>

namespace velorn_json
{
namespace
{
constexpr size_t WINDOW_SIZE = 256000;
// A token longer than this (a string of tens of megabytes) is refused
// rather than held whole, when the caller sets no limit of its own.
constexpr size_t MAX_WINDOW = size_t(64) << 20;
// Zero bytes after the window, so that a read one past its end finds 0.
constexpr size_t GUARD = 16;

struct ZstdJsonInput
{
  ZSTD_DStream *stream = ZSTD_createDStream();
  ZSTD_inBuffer in;
  std::vector<char> window = std::vector<char>(WINDOW_SIZE + GUARD, 0);
  String *err;
  size_t maxOutSize;
  size_t total = 0;
  bool finished = false;

  ZstdJsonInput(const void *data, size_t size, String *e, size_t limit) : in{data, size, 0}, err(e), maxOutSize(limit) {}
  ~ZstdJsonInput() { ZSTD_freeDStream(stream); }
  ZstdJsonInput(const ZstdJsonInput &) = delete;
  ZstdJsonInput &operator=(const ZstdJsonInput &) = delete;

  char *buf() { return window.data(); }
  size_t capacity() const { return window.size() - GUARD; }

  // Decompresses into [at, capacity); the bytes produced, or -1 on failure.
  int64_t fill(size_t at)
  {
    ZSTD_outBuffer out{buf(), capacity(), at};
    while (!finished && out.pos < out.size)
    {
      size_t before = out.pos;
      size_t r = ZSTD_decompressStream(stream, &out, &in);
      if (ZSTD_isError(r))
      {
        *err = "ZSTD decompression error";
        return -1;
      }
      total += out.pos - before;
      if (maxOutSize && total > maxOutSize)
      {
        err->printf(0, "decompressed size exceeds %d bytes", int64_t(maxOutSize));
        return -1;
      }
      // A frame ended with input left: the next frame follows. Input used
      // up, the frame ended or cut short: the stream is over.
      if (in.pos == in.size && (r == 0 || out.pos == before))
        finished = true;
    }
    return int64_t(out.pos - at);
  }

  static int refill(void *data, const char **keep, const char **end)
  {
    auto *z = static_cast<ZstdJsonInput *>(data);
    size_t kept = size_t(*end - *keep);
    size_t keepOff = size_t(*keep - z->buf());
    if (kept == z->capacity())
    {
      size_t limit = z->maxOutSize ? z->maxOutSize : MAX_WINDOW;
      if (z->capacity() >= limit)
      {
        z->err->printf(0, "JSON token longer than %d bytes", int64_t(limit));
        return -1;
      }
      size_t grown = z->capacity() * 2 < limit ? z->capacity() * 2 : limit;
      z->window.resize(grown + GUARD, 0);
      memset(z->buf() + grown, 0, GUARD);
    }
    memmove(z->buf(), z->buf() + keepOff, kept);
    int64_t n = z->fill(kept);
    memset(z->buf() + kept + (n > 0 ? n : 0), 0, GUARD);
    *keep = z->buf();
    *end = z->buf() + kept + (n > 0 ? n : 0);
    return n < 0 ? -1 : n > 0 ? 1 : 0;
  }
};
} // namespace

bool parse_json_zstd_direct(HSQUIRRELVM vm, const void *data, size_t size, String &err, size_t max_out_size)
{
  ZstdJsonInput z(data, size, &err, max_out_size);
  if (!z.stream)
  {
    err = "ZSTD decompression error";
    return false;
  }
  int64_t n = z.fill(0);
  if (n < 0)
    return false;
  if (n == 0)
  {
    err = "ZSTD decompression error: no data";
    return false;
  }
  const char *b = z.buf();
  DirectJsonParser parser(vm, b, b + n);
  if (!z.finished)
    parser.setRefill(&ZstdJsonInput::refill, &z, true);
  if (parser.parse())
    return true;
  // A failure of the stream outranks the parser's consequence of it.
  if (err.empty())
    err = parser.errorText();
  return false;
}
} // namespace velorn_json
