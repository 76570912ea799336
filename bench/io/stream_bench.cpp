// Decompressing load streams against the libraries' one-shot decompression
// of the same 200 MB of configuration-like text. Compare each *Stream figure
// with the *OneShot figure of its library.
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zlibIo.h>
#include <ioSys/kvl_zstdIo.h>
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <string>

// 209715200 bytes, which still fits the `int` sizes that the stream reads take.
static constexpr size_t TEXT_SIZE = 200u << 20;

static const std::string &text()
{
  // Built on the first call and then shared, so the compressed copies and the benchmarks work from
  // one text.
  static const std::string t = [] {
    static const char *words[] = {"block{", "}", "name:t=\"value\"", "size:i=42", "pos:p3=1.5, 2, 3", "\n", "  ",
      "enabled:b=yes", "ui/main.blk", "color:c=255,0,0,255"};
    std::string s;
    // The loop can overshoot by at most one word and a space, well under 64 bytes, so the string
    // doesn't reallocate; the resize below cuts the excess.
    s.reserve(TEXT_SIZE + 64);
    uint32_t seed = 1;
    while (s.size() < TEXT_SIZE)
    {
      // The fixed seed gives the same text in each process. The product wraps at 32 bits, and the
      // word comes from the upper half because the low bits of such a generator repeat quickly.
      // The first step gives 1103527590, whose upper half 16838 picks word 8, `ui/main.blk`.
      seed = seed * 1103515245u + 12345u;
      s += words[(seed >> 16) % 10];
      s += ' ';
    }
    s.resize(TEXT_SIZE);
    return s;
  }();
  return t;
}

static const std::string &zlib_data()
{
  static const std::string z = [] {
    // `n` goes in as the room available and comes back as the compressed size, to which `out` is
    // then cut.
    uLongf n = compressBound(uLong(text().size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(text().data()), uLong(text().size()), 6);
    out.resize(n);
    return out;
  }();
  return z;
}

static const std::string &zstd_data()
{
  static const std::string z = [] {
    std::string out(zstd_compress_bound(text().size()), '\0');
    // The buffer's size is read before the resize takes effect, so the compressor gets the full
    // bound and the string then shrinks to the size it returned.
    out.resize(zstd_compress_buf(out.data(), out.size(), text().data(), text().size(), 3));
    return out;
  }();
  return z;
}

static void ZlibOneShot(benchmark::State &state)
{
  // Builds the text and its compressed form before the timed loop; otherwise the first iteration
  // would pay for both.
  zlib_data();
  std::string out(TEXT_SIZE, '\0');
  for (auto _ : state)
  {
    // Set again in each iteration, because uncompress replaces the capacity with the number of
    // bytes it wrote.
    uLongf n = TEXT_SIZE;
    uncompress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(zlib_data().data()), uLong(zlib_data().size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
}

static void ZlibStream(benchmark::State &state)
{
  zlib_data();
  std::string out(TEXT_SIZE, '\0');
  const int piece = int(state.range(0));
  for (auto _ : state)
  {
    // Source and decompressor are made anew per iteration, so decoding restarts at the first byte
    // and the set-up is part of the time.
    InPlaceMemLoadCB src(zlib_data().data(), int(zlib_data().size()));
    ZlibLoadCB z(src, int(zlib_data().size()), false, false);
    // The registered pieces divide the text evenly, into 3200 reads of 64 KB or 200 of 1 MB; the
    // min() matters for other sizes.
    for (size_t at = 0; at < TEXT_SIZE; at += size_t(piece))
      z.read(out.data() + at, int(std::min(size_t(piece), TEXT_SIZE - at)));
    z.finishReading();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
}

static void ZstdOneShot(benchmark::State &state)
{
  zstd_data();
  std::string out(TEXT_SIZE, '\0');
  for (auto _ : state)
  {
    size_t n = zstd_decompress_buf(out.data(), out.size(), zstd_data().data(), zstd_data().size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
}

static void ZstdStream(benchmark::State &state)
{
  zstd_data();
  std::string out(TEXT_SIZE, '\0');
  const int piece = int(state.range(0));
  for (auto _ : state)
  {
    // Takes the compressed memory directly, while ZstdFromStream puts a source stream in between;
    // the gap between the two shows what that costs.
    ZstdLoadFromMemCB z(zstd_data().data(), zstd_data().size());
    for (size_t at = 0; at < TEXT_SIZE; at += size_t(piece))
      z.read(out.data() + at, int(std::min(size_t(piece), TEXT_SIZE - at)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
}

static void ZstdFromStream(benchmark::State &state)
{
  zstd_data();
  std::string out(TEXT_SIZE, '\0');
  const int piece = int(state.range(0));
  for (auto _ : state)
  {
    // Declared before `z`, so it is destroyed after the decompressor that was given it.
    InPlaceMemLoadCB src(zstd_data().data(), int(zstd_data().size()));
    ZstdLoadCB z(src, int(zstd_data().size()));
    for (size_t at = 0; at < TEXT_SIZE; at += size_t(piece))
      z.read(out.data() + at, int(std::min(size_t(piece), TEXT_SIZE - at)));
    z.finishReading();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXT_SIZE));
}

BENCHMARK(ZlibOneShot)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibStream)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ZstdOneShot)->Unit(benchmark::kMillisecond);
BENCHMARK(ZstdStream)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ZstdFromStream)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
