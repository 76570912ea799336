// Digest throughput on one 256 MiB buffer: our MD5, CRC-32 and SHA3-256
// against OpenSSL's MD5 and SHA3-256 and zlib's crc32.
#include "md5.h"
#include "crc32.h"
#include "sha3.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <string.h>
#include <vector>

namespace
{
constexpr size_t BUFFER_SIZE = size_t(256) << 20;

const std::vector<uint8_t> &buffer()
{
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(BUFFER_SIZE);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < v.size(); i += 8)
    {
      uint64_t r = rng();
      memcpy(&v[i], &r, 8);
    }
    return v;
  }();
  return data;
}

void finish(benchmark::State &state)
{
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BUFFER_SIZE));
}

void openssl_digest(benchmark::State &state, const EVP_MD *md)
{
  const auto &d = buffer();
  for (auto _ : state)
  {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(d.data(), d.size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  finish(state);
}

void BM_Engine_Md5(benchmark::State &state)
{
  const auto &d = buffer();
  for (auto _ : state)
  {
    md5_state_t st;
    md5_init(&st);
    for (size_t off = 0; off < d.size(); off += 1 << 30)
      md5_append(&st, d.data() + off, int(std::min<size_t>(d.size() - off, size_t(1) << 30)));
    uint8_t out[16];
    md5_finish(&st, out);
    benchmark::DoNotOptimize(out);
  }
  finish(state);
}
void BM_OpenSsl_Md5(benchmark::State &state) { openssl_digest(state, EVP_md5()); }

void BM_Engine_Crc32(benchmark::State &state)
{
  const auto &d = buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32_update(d.data(), d.size(), 0xFFFFFFFF));
  finish(state);
}
void BM_Zlib_Crc32(benchmark::State &state)
{
  const auto &d = buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32_z(0, d.data(), d.size()));
  finish(state);
}

void BM_Engine_Sha3_256(benchmark::State &state)
{
  const auto &d = buffer();
  for (auto _ : state)
  {
    uint8_t out[32];
    sha3_256_hash(d.data(), d.size(), out);
    benchmark::DoNotOptimize(out);
  }
  finish(state);
}
void BM_OpenSsl_Sha3_256(benchmark::State &state) { openssl_digest(state, EVP_sha3_256()); }
} // namespace

BENCHMARK(BM_Engine_Md5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenSsl_Md5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Engine_Crc32)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Zlib_Crc32)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Engine_Sha3_256)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenSsl_Sha3_256)->Unit(benchmark::kMillisecond)->MinTime(1.0);
