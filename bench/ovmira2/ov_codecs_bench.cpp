// The value-tree readers against their peers, on the documents they meet:
// the bencoded description of a 100k-file package, read and then walked
// node by node, against lt::bdecode with the same walk; a 1 MB item answer
// of the online services read as JSON, against jsoncpp's CharReader.
#include "ov_bencode.h"
#include "ov_json.h"

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <libtorrent/bdecode.hpp>

#include <memory>
#include <random>
#include <stdio.h>
#include <string>

namespace
{
constexpr int FILE_COUNT = 100000;
constexpr size_t ANSWER_SIZE = size_t(1) << 20;

// Bencode writes a byte string as its decimal length, a colon and the raw bytes: bstr("game")
// gives "4:game". The reader goes by the length, so the content may hold any byte.
std::string bstr(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

// Built on the first call and kept. Both benchmarks fetch it before their loop, so the building is
// not timed and both read the same bytes.
const std::string &package_description()
{
  static const std::string doc = [] {
    // A fixed seed keeps the document the same from run to run, so times can be compared.
    std::mt19937 rng(5);
    std::string files = "l";
    for (int i = 0; i < FILE_COUNT; i++)
    {
      files += "d6:lengthi" + std::to_string(rng() % 100000000) + "e4:pathl";
      files += bstr("content") + bstr("pack" + std::to_string(i % 97)) + bstr("file_" + std::to_string(i) + ".dat");
      // The first "e" ends the path list, and the closing "ee" ends the mtime number and then the
      // file's dictionary.
      files += "e5:mtimei" + std::to_string(1600000000 + i) + "ee";
    }
    files += "e";
    // 81,920 bytes in one string: the reader can step over them by the length prefix instead of
    // looking at each byte.
    std::string pieces(20 * 4096, '\x5a');
    // The key lengths in these literals are counted by hand ("12:piece length"), so renaming a key
    // means changing its number too. The last "ee" ends the info dictionary and the outer one.
    return "d8:announce" + bstr("http://127.0.0.1/announce") + "4:infod5:files" + files + "4:name" + bstr("game") +
      "12:piece lengthi4194304e6:pieces" + bstr(pieces) + "ee";
  }();
  return doc;
}

const std::string &item_answer()
{
  static const std::string doc = [] {
    std::string text = "{\"status\":\"OK\",\"items\":[";
    // The size is tested before an item is added, so the last item is always whole and the text
    // ends a little over 1 MiB.
    for (int i = 0; text.size() < ANSWER_SIZE; i++)
    {
      if (i)
        text += ",";
      text += "{\"id\":" + std::to_string(100000 + i) + ",\"name\":\"Item n\\u00b0" + std::to_string(i) +
        " \xc3\xa9p\xc3\xa9\u00e9\",\"price\":{\"amount\":\"" + std::to_string(i % 50) +
        ".99\",\"currency\":\"EUR\"},\"rating\":4.5,\"enabled\":true,\"tags\":[\"skin\",\"tank\",\"premium\"],"
        "\"icon\":\"https:\\/\\/127.0.0.1\\/icons\\/" + std::to_string(i) + ".png\",\"description\":"
        "\"A long text about the item, with \\\"quotes\\\" and a line\\nbreak.\"}";
    }
    return text + "]}";
  }();
  return doc;
}

// Counts 1 for each node, plus the length of strings and keys and the value of integers, so that
// every leaf is really read. For a dictionary with the one entry "name" = "game" it returns 1 + 4
// + (1 + 4) = 10. The sum may wrap; only the work of making it matters. Keep it in step with the
// bdecode_node version below, or the two benchmarks no longer do equal work.
size_t walk(const OvParserVal &v)
{
  size_t n = 1;
  if (v.isString())
    n += v.getBytes().size();
  else if (v.isArray())
    for (const OvParserVal &e : v.getArray())
      n += walk(e);
  else if (v.isDict())
    for (const auto &e : v.getDict())
      n += e.first.size() + walk(e.second);
  else
    n += size_t(v.getInt64());
  return n;
}

size_t walk(const lt::bdecode_node &v)
{
  size_t n = 1;
  switch (v.type())
  {
    case lt::bdecode_node::string_t: n += v.string_value().size(); break;
    case lt::bdecode_node::list_t:
      // A bdecode_node remembers the item it looked up last, so rising indexes continue from there
      // instead of scanning from the start each time.
      for (int i = 0; i < v.list_size(); i++)
        n += walk(v.list_at(i));
      break;
    case lt::bdecode_node::dict_t:
      for (int i = 0; i < v.dict_size(); i++)
      {
        auto e = v.dict_at(i);
        n += e.first.size() + walk(e.second);
      }
      break;
    default: n += size_t(v.int_value());
  }
  return n;
}

void BM_OvBencode_FileList(benchmark::State &state)
{
  const std::string &doc = package_description();
  for (auto _ : state)
  {
    // Made anew in each iteration, so building and freeing the value tree are both part of the
    // time.
    OvBencode b;
    if (!b.parseString(doc))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(walk(b.root));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_LtBdecode_FileList(benchmark::State &state)
{
  const std::string &doc = package_description();
  for (auto _ : state)
  {
    lt::error_code ec;
    // The last two arguments limit the depth and the number of tokens. A file entry takes about a
    // dozen tokens, so 100,000 files need some 1.2 million, well under the 10,000,000 allowed.
    lt::bdecode_node node = lt::bdecode(lt::span<const char>(doc.data(), long(doc.size())), ec, nullptr, 100, 10000000);
    if (ec)
      state.SkipWithError("read failed");
    // bdecode only indexes the buffer and converts a number when it is asked for, so the walk has
    // to be timed with it to compare like with like.
    benchmark::DoNotOptimize(walk(node));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_OvJson_ItemAnswer(benchmark::State &state)
{
  const std::string &doc = item_answer();
  for (auto _ : state)
  {
    OvJson j;
    if (!j.parseString(doc))
      state.SkipWithError("read failed");
    // Only the item count is read here, so this pair times the parse, with no walk over the
    // values.
    benchmark::DoNotOptimize(j.root.getMember("items").getArray().size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_JsonCpp_ItemAnswer(benchmark::State &state)
{
  const std::string &doc = item_answer();
  Json::CharReaderBuilder builder;
  // The reader is set up once outside the loop; each iteration pays only for the parse and a fresh
  // root value.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state)
  {
    Json::Value root;
    std::string errors;
    if (!reader->parse(doc.data(), doc.data() + doc.size(), &root, &errors))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(root["items"].size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
} // namespace

BENCHMARK(BM_OvBencode_FileList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LtBdecode_FileList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OvJson_ItemAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCpp_ItemAnswer)->Unit(benchmark::kMillisecond);
