// The login answer's handling against jsoncpp reading the same members:
// 10,000 login answers of the stand-in's shape (every member the session
// stores, meta values, varied tags), each parsed and its login data taken.
#include "ov_loginAction.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int ANSWER_COUNT = 10000;

// The answers are made once and kept for the whole process, so both benchmarks parse the same
// bodies.
const std::vector<OvBytes> &answers()
{
  static const std::vector<OvBytes> all = [] {
    // The fixed seed makes a build produce the same tokens and tags in every run.
    std::mt19937 rng(11);
    std::vector<OvBytes> out;
    for (int i = 0; i < ANSWER_COUNT; i++)
    {
      const std::string n = std::to_string(i);
      // Strings and bare numbers are mixed on purpose of shape: user_id is quoted while token_exp,
      // fcm and the meta value "since" are not. For i = 30 the user_id is "100030", nicksfx is
      // "#0" and since is 2000 + 30 % 25 = 2005.
      std::string text = "{\"status\": \"OK\", \"login\": \"user" + n + "@lan.ovtest\", \"nick\": \"nick" + n +
        "\", \"user_id\": \"" + std::to_string(100000 + i) + "\", \"token\": \"tok" + std::to_string(rng()) +
        std::to_string(rng()) + "\", \"jwt\": \"eyJ" + std::to_string(rng()) + std::to_string(rng()) +
        std::to_string(rng()) + "\", \"tags\": \"vip,autopay_pp,t" + std::to_string(rng() % 100) +
        "\", \"lang\": \"en\", \"country\": \"DE\", \"token_exp\": 3600, \"nickorig\": \"Nick" + n +
        "\", \"nicksfx\": \"#" + std::to_string(i % 10) + "\", \"meta\": {\"tier\": \"gold\", \"since\": " +
        std::to_string(2000 + i % 25) + "}, \"fcm\": 0}";
      out.emplace_back(text.begin(), text.end());
    }
    return out;
  }();
  return all;
}

void BM_OvSession_LoginAnswers(benchmark::State &state)
{
  OvSession *session = new OvSession("bench", "vantorra", 7, nullptr);
  session->setIntParam(37, 1);
  for (auto _ : state)
    for (const OvBytes &body : answers())
    {
      // Each answer gets its own action on the one shared session, so making and destroying the
      // action count in the time, while making the session does not.
      OvSession::LoginAction action(session, 0, 1, nullptr, OvFallbackGroup::None, false);
      if (action.parseLoginAnswer(body) != 0)
        state.SkipWithError("answer refused");
    }
  // One iteration goes through the whole set, so the rate shown is answers per second, not sets.
  state.SetItemsProcessed(int64_t(state.iterations()) * ANSWER_COUNT);
  // Comes after the loop, when every action that was given this session pointer is already gone.
  session->release();
}

// The same members into the same kind of strings and map.
void BM_JsonCpp_LoginAnswers(benchmark::State &state)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state)
    for (const OvBytes &body : answers())
    {
      Json::Value root;
      std::string errors;
      // The parser takes a begin and an end pointer, so the body is read in place, without a copy
      // or a closing zero.
      const char *text = reinterpret_cast<const char *>(body.data());
      // The status is looked at only if the parse succeeded, as || stops at the first true side.
      if (!reader->parse(text, text + body.size(), &root, &errors) || root["status"].asString() != "OK")
        state.SkipWithError("answer refused");
      // Declared inside the loop, so the strings are allocated and freed for each answer.
      std::string fields[10];
      const char *names[10] = {"login", "nick", "user_id", "token", "jwt", "tags", "lang", "country", "nickorig",
        "nicksfx"};
      for (int i = 0; i < 10; i++)
        fields[i] = root[names[i]].asString();
      OvMetaMap meta;
      // asString also turns numbers into text, so a since of 2005 is stored as "2005" beside the
      // string tier.
      for (const std::string &key : root["meta"].getMemberNames())
        meta[key] = root["meta"][key].asString();
      // The results are used nowhere else; without these calls the compiler could drop the work
      // that makes them.
      benchmark::DoNotOptimize(root["token_exp"].asInt64());
      benchmark::DoNotOptimize(fields);
      benchmark::DoNotOptimize(meta);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * ANSWER_COUNT);
}
} // namespace

BENCHMARK(BM_OvSession_LoginAnswers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCpp_LoginAnswers)->Unit(benchmark::kMillisecond);
