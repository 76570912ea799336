/*
 * Pins down how status words, curl codes and JSON answers are translated for callers. The status
 * tests run tables of inputs against expected codes and texts, with the failing input printed
 * beside a mismatch. The answer tests walk parsed JSON through the next... calls and check what
 * these write to their key or index argument, above all at the end of a walk.
 */
#include "ov_answerStatus.h"
#include "ov_apiAnswer.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
// The terminating zero is not copied, so the body has exactly the visible characters.
OvBytes bytes(const char *text) { return OvBytes(text, text + strlen(text)); }
} // namespace

TEST(OvAnswerStatus, JsonWordsMatchWholeAndWithCase)
{
  const struct
  {
    const char *word;
    // Near misses matter most here: lower case, a trailing space and the empty word must all give
    // 0xffff, not the code of "OK".
    uint32_t code;
  } cases[] = {{"OK", 0}, {"ok", 0xffff}, {"OK ", 0xffff}, {"", 0xffff}, {"0", 0xffff}, {"LOGINERROR", 3},
    {"LOGININUSE", 6}, {"ALREADY", 6}, {"2STEP", 18}, {"2STEPERROR", 22}, {"RETRY", 33}, {"FORBIDDEN", 8},
    {"NEED_2STEP", 32}, {"UPDATE", 34}, {"ERROR", 0xffff}};
  for (const auto &c : cases)
    EXPECT_EQ(ov_json_status(c.word), c.code) << c.word;
  // Checks the table against its own lookup: a word listed twice with different codes would fail
  // here.
  for (const OvStatusWord &row : ov_json_status_words)
    EXPECT_EQ(ov_json_status(row.word), row.code) << row.word;
}

TEST(OvAnswerStatus, PlainWordsMatchAsPrefixElseTheDefault)
{
  const struct
  {
    const char *body;
    // The fallback differs from the word's own code in each row, which shows whether a word
    // matched. "DONEXYZ" matches by its prefix and gives 0, while "DON" is too short and returns
    // the 7 passed in.
    uint32_t fallback, code;
  } cases[] = {{"DONE", 7, 0}, {"DONE\n", 7, 0}, {"DONEXYZ", 7, 0}, {"ERRORS", 7, 0xffff}, {"", 7, 7}, {"OK", 9, 9},
    {"WRONG", 7, 2}, {"EMPTY", 7, 5}, {"NOITEM\n", 7, 5}, {"FROZEN", 7, 11}, {"done", 7, 7}, {"DON", 7, 7}};
  for (const auto &c : cases)
    EXPECT_EQ(ov_plain_status(bytes(c.body), c.fallback), c.code) << c.body;
}

TEST(OvAnswerStatus, CurlCodes)
{
  // The two arrays are read in parallel, so an entry added to one needs its partner in the other.
  // Curl's success code 0 has no status of its own and gives 0xffff.
  const int curl[] = {60, 28, 35, 77, 6, 78, 22, 42, 7, 0};
  const uint32_t status[] = {25, 23, 27, 26, 24, 5, 0xffff, 0xffff, 0xffff, 0xffff};
  for (size_t i = 0; i < sizeof(curl) / sizeof(curl[0]); i++)
    EXPECT_EQ(ov_curl_status(curl[i]), status[i]) << curl[i];
}

TEST(OvAnswerStatus, StatusTextsInBothFormsAndForUnknownCodes)
{
  const struct
  {
    uint32_t status;
    const char *longText, *shortText;
  } cases[] = {{0, "OK", "OK"}, {2, "Wrong parameter", "WRONG_PARAMETER"}, {5, "Empty", "EMPTY"},
    {24, "Couldn't resolve host", "HOST_RESOLVE"}, {34, "Update required", "UPDATE"}, {65535, "Fail", "FAIL"},
    {65534, "Unknown error", "UNKNOWN"}, {33, "Unknown error code", "CODE_UNKNOWN"},
    {35, "Unknown error code", "CODE_UNKNOWN"}};
  for (const auto &c : cases)
  {
    EXPECT_STREQ(ov_status_text(c.status, false), c.longText) << c.status;
    EXPECT_STREQ(ov_status_text(c.status, true), c.shortText) << c.status;
  }
}

TEST(OvApiAnswerView, TypesAndTexts)
{
  OvApiAnswer answer;
  ASSERT_TRUE(answer.parse(bytes(R"({"b": true, "f": 1.5, "i": -3, "n": null, "s": "text", "d": {}, "a": [1, 2]})")));
  EXPECT_FALSE(answer.isEmpty());
  // Maps keep the expectations free of the order in which the members are visited.
  std::map<std::string, int> types;
  std::map<std::string, std::string> texts;
  const char *key = nullptr;
  while (IOvmira2AnswerValue *v = answer.nextRootMember(&key))
  {
    types[key] = v->getType();
    texts[key] = v->getString();
  }
  EXPECT_EQ(key, nullptr);
  const std::map<std::string, int> want{{"a", 6}, {"b", 4}, {"d", 5}, {"f", 3}, {"i", 2}, {"n", 0}, {"s", 1}};
  EXPECT_EQ(types, want);
  // getString also gives a text for a number, not just for a string.
  EXPECT_EQ(texts["i"], "-3");
  EXPECT_EQ(texts["s"], "text");
  // The walk does not start again until the answer is parsed again.
  EXPECT_EQ(answer.nextRootMember(&key), nullptr);
}

TEST(OvApiAnswerView, ElementsMembersAndNesting)
{
  OvApiAnswer answer;
  ASSERT_TRUE(answer.parse(bytes(R"({"list": [{"x": 1}, {"x": 2}], "empty": {}})")));
  const char *key = nullptr;
  // The walk follows key order, not the order of the text: "empty" comes first although "list" is
  // written before it.
  IOvmira2AnswerValue *empty = answer.nextRootMember(&key);
  ASSERT_STREQ(key, "empty");
  EXPECT_EQ(empty->nextMember(&key), nullptr);
  EXPECT_EQ(key, nullptr);
  IOvmira2AnswerValue *list = answer.nextRootMember(&key);
  ASSERT_STREQ(key, "list");
  // Starts at a value the walk cannot give for two elements, so the first check proves that the
  // call wrote 0.
  int index = 7;
  std::vector<int64_t> xs;
  while (IOvmira2AnswerValue *element = list->nextElement(&index))
  {
    EXPECT_EQ(index, int(xs.size()));
    IOvmira2AnswerValue *x = element->nextMember(&key);
    ASSERT_NE(x, nullptr);
    xs.push_back(x->getInt64());
  }
  // The end of the list sets the index to -1, and another call keeps it there.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(list->nextElement(&index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(xs, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(list->nextMember(&key), nullptr);
}

TEST(OvApiAnswerView, NonJsonAndNonDictionaryRoots)
{
  OvApiAnswer answer;
  EXPECT_FALSE(answer.parse(bytes("{\"a\": ")));
  EXPECT_TRUE(answer.isEmpty());
  // A non-null start value proves that the failing call clears the key itself.
  const char *key = "x";
  EXPECT_EQ(answer.nextRootMember(&key), nullptr);
  EXPECT_EQ(key, nullptr);
  // An array root parses successfully but has no members to walk, so the call behaves as it does
  // after a parse failure.
  ASSERT_TRUE(answer.parse(bytes("[1]")));
  key = "x";
  EXPECT_EQ(answer.nextRootMember(&key), nullptr);
  EXPECT_EQ(key, nullptr);
}
