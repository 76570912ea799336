// The header readers on damaged input: the saved corpus, then seeded random
// damage of well-formed packs of every kind.
#include "resPackFuzzEntry.h"
#include <resPackTestFiles.h>
#include <fuzzCorpus.h>
#include <logCapture.h>

#include <random>

TEST(ResPackFuzz, CorpusReplays)
{
  LogCapture quiet;
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"res_pack_header", fuzz_res_pack_headers}});
}

TEST(ResPackFuzz, SeededDamageOfEveryPackKind)
{
  const std::vector<TestRes> res = {{"a", "1111"}, {"bb", "22"}, {"ccc", "333333"}};
  const std::vector<TestTex> tex = {{"t0", "TTTTTTTT"}, {"t1?AwFp", "UUUU", 7, 8, 8}};
  const std::string seeds[] = {make_grp(res), make_grp(res, true), make_dxp(tex, 1), make_dxp(tex, 2), make_dxp(tex, 3)};
  LogCapture quiet;
  for (uint32_t seed : {1u, 7u, 42u})
  {
    std::mt19937 rng(seed);
    for (const std::string &base : seeds)
      for (int round = 0; round < 300; round++)
      {
        std::string f = base;
        // A few bytes overwritten, mostly inside the header where the tables are.
        const int flips = 1 + int(rng() % 4);
        for (int i = 0; i < flips; i++)
        {
          const size_t at = rng() % 4 ? rng() % std::min<size_t>(f.size(), 140) : rng() % f.size();
          f[at] = char(rng() % 3 ? rng() : (rng() % 2 ? 0xFF : 0));
        }
        if (rng() % 5 == 0)
          f.resize(rng() % f.size());
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
        fuzz_res_pack_headers(reinterpret_cast<const uint8_t *>(f.data()), f.size());
        if (::testing::Test::HasFailure())
          return;
      }
  }
}
