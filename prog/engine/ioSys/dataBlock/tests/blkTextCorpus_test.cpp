// Replays the text-parser fuzz corpus kept in the repository as an ordinary
// test, so that every input the fuzzer once found interesting keeps passing.
#include "blkTextFuzzBody.h"
#include <fuzzCorpus.h>
#include <logCapture.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
TEST(BlkTextCorpus, EveryKeptInputParsesWithoutFaultAndRoundTrips)
{
  const std::vector<std::string> files = corpus_files(KV_FUZZ_CORPUS_DIR);
  ASSERT_GT(files.size(), 10u) << KV_FUZZ_CORPUS_DIR;
  replay_corpus(files, blk_text_fuzz_one);
}

// A text in memory is read where it is; the same bytes copied into the
// parser's own buffer, as a file's are, give the same tree, the same reports
// and the same log, and reading in place never looks past the text.
void same_as_parsed_in_its_own_buffer(const uint8_t *data, size_t size)
{
  const uint8_t sw = size ? data[0] : 0;
  const std::string text = size ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1) : std::string();
  ParseSwitchesGuard guard;
  set_parse_switches(sw);
  dblk::parseCommentsAsParams = sw & 64;
  const uint32_t flags = dblk::FLAG_INCLUDE_BAN | (sw & 32 ? DataBlock::FLAG_ROBUST_LOAD : 0);
  struct Outcome
  {
    bool ok;
    std::string tree, reports, log;
  };
  auto outcome = [&](auto parse) {
    DataBlock blk;
    blk.setSharedFlags(blk.getSharedFlags() | flags);
    RecordingPipe pipe;
    Outcome o;
    {
      LogCapture log;
      DataBlock::ScopedErrorReporterPipe scope(&pipe);
      o.ok = parse(blk);
      o.log = log.text();
    }
    o.tree = dump(blk);
    for (const RecordingPipe::Report &r : pipe.reports)
      o.reports += r.text + "\n";
    return o;
  };
  const Outcome in_place = outcome([&](DataBlock &blk) {
    const std::unique_ptr<char[]> bytes = exact_copy(text);
    return dblk::load_text(blk, bytes.get(), int(text.size()), "fuzz.blk");
  });
  const Outcome copied = outcome([&](DataBlock &blk) {
    size_t skip = text.size() >= 3 && memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    if (text.size() == skip)
      return true;
    String buf(text.data() + skip, text.size() - skip);
    blk.setSrcFilename("fuzz.blk");
    return dblk::parse_text(blk, buf, "fuzz.blk", flags & DataBlock::FLAG_ROBUST_LOAD, true, nullptr);
  });
  EXPECT_EQ(in_place.ok, copied.ok);
  EXPECT_EQ(in_place.tree, copied.tree);
  EXPECT_EQ(in_place.reports, copied.reports);
  EXPECT_EQ(in_place.log, copied.log);
}

TEST(BlkTextCorpus, ATextReadInPlaceParsesAsACopyOfItDoes)
{
  const std::vector<std::string> files = corpus_files(KV_FUZZ_CORPUS_DIR);
  ASSERT_GT(files.size(), 10u) << KV_FUZZ_CORPUS_DIR;
  replay_corpus(files, same_as_parsed_in_its_own_buffer);
}
} // namespace
