/*
 * Checks how log dumps flatten control characters, limit length and hide credentials, by capturing
 * the calls that reach the log and comparing their text. One helper joins the pieces of a dump
 * made with a given key table; the other returns the body that an HTTP dump puts between two
 * separator lines. Both turn the newline off, so expected strings end with the dumped text itself.
 * Counts such as [5 bytes] refer to the value as written, before any unescaping.
 */
#include <ov_logCapture.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The number selects the treatment: 0 replaces the value by its byte count, a larger one leaves
// only a leading share of it readable.
const OvLogMaskKey old_keys[] = {{"jwt", 0}, {"login", 0}, {"token", 2}, {"tag", 10}};

std::string dumped(const std::string &body, const OvLogMaskKey *keys, int count)
{
  LogCapture log;
  ov_log_set_newline(false);
  ov_log_dump_masked(body.data(), body.size(), keys, count);
  std::string all;
  for (const std::string &c : LogCapture::calls())
    all += c;
  return all;
}

std::string http_body(const std::string &body, const char *content_type = "text/plain")
{
  LogCapture log;
  ov_log_set_newline(false);
  ov_log_http_body(body.data(), body.size(), content_type);
  const std::vector<std::string> &c = LogCapture::calls();
  // A function that returns a value cannot use the ASSERT macros, hence EXPECT here and the size
  // check at the return.
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c.front(), "=======");
  EXPECT_EQ(c.back(), "=======");
  return c.size() == 3 ? c[1] : std::string();
}
} // namespace

TEST(OvLogDump, SendsAtMost1024BytesInPiecesWithTheNewlineOnTheLast)
{
  LogCapture log;
  // A null pointer with a length and a length of zero must both send nothing, not even a line end.
  ov_log_dump(nullptr, 5);
  ov_log_dump("x", 0);
  EXPECT_TRUE(LogCapture::calls().empty());

  // Of the 3000 bytes only 1024 are sent. They fill the piece, so the newline needs a second call,
  // whereas the short dump below carries it in the same one.
  const std::string body(3000, 'a');
  ov_log_dump(body.data(), body.size());
  EXPECT_EQ(LogCapture::calls(), (std::vector<std::string>{std::string(1024, 'a'), "\n"}));

  log.clear();
  // CR, LF and the control byte 01 each become one space, while the two bytes of the UTF-8 letter
  // pass unchanged.
  ov_log_dump("a\rb\nc\x01\xc3\xa9", 8);
  EXPECT_EQ(LogCapture::calls(), (std::vector<std::string>{"a b\nc \xc3\xa9\n"}));
}

TEST(OvLogDump, MaskedDumpsAreOneLineOfBoundedLength)
{
  EXPECT_EQ(dumped("a\rb\nc\td", old_keys, 4), "a b c d");
  // A body of many members, each replaced by a longer text: still about 1024.
  std::string body;
  // Each 9-byte member grows to the 16 bytes of "jwt":[0 bytes], so limiting the input alone would
  // not do: 1024 bytes hold 113 members, which become 1808. The limit has to act on the output,
  // and the 64 spare bytes below let a last replacement run over it.
  while (body.size() < 100000)
    body += "\"jwt\":\"\",";
  const std::string out = dumped(body, old_keys, 4);
  EXPECT_GE(out.size(), 1000u);
  EXPECT_LE(out.size(), 1024u + 64u);
}

TEST(OvLogDump, KeyModesReplaceOrPartlyStarValues)
{
  // The readable share is the length divided by the key's number, rounded up: 8 / 2 keeps 4, 5 / 2
  // keeps 3 and 10 / 10 keeps 1. A value without a closing quote is counted to the end of the
  // body. JWT matches jwt but is printed as it was written.
  struct Case
  {
    const char *body, *expected;
  } cases[] = {
    {"{\"login\":\"alice\",\"token\":\"abcdefgh\",\"tag\":\"0123456789\"}",
      "{\"login\":[5 bytes],\"token\":\"abcd****\",\"tag\":\"0*********\"}"},
    {"{\"token\":\"abcde\"}", "{\"token\":\"abc**\"}"},
    {"{\"jwt\":\"unterminated", "{\"jwt\":[12 bytes]"},
    {"{\"other\":\"x\",\"JWT\":\"e\"}", "{\"other\":\"x\",\"JWT\":[1 bytes]}"},
    {"\"tag\"", "\"tag\""}, // a key without a value is just text
  };
  for (const Case &c : cases)
    EXPECT_EQ(dumped(c.body, old_keys, 4), c.expected) << c.body;
}

// Every credential is hidden whole, wherever and however it is written.
TEST(OvLogDump, HttpBodiesHideEveryCredentialInAnyNotation)
{
  using namespace std::string_literals;
  struct Case
  {
    // The multipart row has a zero byte inside its code value, so the body needs a std::string;
    // its 5 bytes must be hidden past that zero and the quote.
    std::string body;
    const char *expected;
  } cases[] = {
    {"{\"token\" : \"secret1\"}", "{\"token\":[7 bytes]}"},
    {"{\"password\":\"a\\\"b\\\\\",\"x\":1}", "{\"password\":[6 bytes],\"x\":1}"},
    {"{\"stoken\":\"s\",\"id_token\":\"i\",\"refresh_token\":\"r\",\"token_exp\":5}",
      "{\"stoken\":[1 bytes],\"id_token\":[1 bytes],\"refresh_token\":[1 bytes],\"token_exp\":5}"},
    {"{\"gsid\":\"g\",\"sign\":\"s\",\"qq_sign\":\"q\",\"jwt\":\"j\",\"nojwt\":\"1\"}",
      "{\"gsid\":[1 bytes],\"sign\":[1 bytes],\"qq_sign\":[1 bytes],\"jwt\":[1 bytes],\"nojwt\":\"1\"}"},
    {"{\"code\": 123456}", "{\"code\":[6 bytes]}"},
    {"login=bob&password=pw%26&2step=1234&lang=en", "login=[3 bytes]&password=[5 bytes]&2step=[4 bytes]&lang=en"},
    {"https://h/x?gsid=abc&token=t1 done", "https://h/x?gsid=[3 bytes]&token=[2 bytes] done"},
    {"Authorization: Bearer abc\r\nCookie: a=1; token=2\r\nAccept: *", "Authorization: [10 bytes]  Cookie: [12 bytes]  Accept: *"},
    {"{\"data\":\"{\\\"token\\\":\\\"t\\\\\\\"x\\\",\\\"a\\\":1}\"}", "{\"data\":\"{\"token\":[6 bytes],\\\"a\\\":1}\"}"},
    {"{\"tag\":\"0123456789\"}", "{\"tag\":\"0*********\"}"},
    {"Authorization: XBL3.0 x=1;t\r\nSignature: AAAAsig==\r\n", "Authorization: [12 bytes]  Signature: [9 bytes]  "},
    {"ticket=wg-ticket-1&wegame_id=5", "ticket=[11 bytes]&wegame_id=5"},
    // Multipart parts whatever their bytes: Steam's ticket and token.
    {"--ovmira2-b1\r\nContent-Disposition: form-data; name=\"code\"\r\n\r\n\x14\x00\xff\"x\r\n--ovmira2-b1\r\n"
     "Content-Disposition: form-data; name=\"token\"\r\n\r\ntok-1\r\n--ovmira2-b1\r\n"
     "Content-Disposition: form-data; name=\"nick\"\r\n\r\nbob\r\n--ovmira2-b1--\r\n"s,
      "--ovmira2-b1  Content-Disposition: form-data; name=\"code\"    [5 bytes]  --ovmira2-b1  "
      "Content-Disposition: form-data; name=\"token\"    [5 bytes]  --ovmira2-b1  "
      "Content-Disposition: form-data; name=\"nick\"    bob  --ovmira2-b1--  "},
    // Tencent's signs, one of them a file part, and a value cut off by the end.
    {"--b\r\nContent-Disposition: form-data; name=\"qq_nc_sign\"; filename=\"s\"\r\nContent-Type: x\r\n\r\n"
     "\xca\xfe\r\n--b\r\nContent-Disposition: form-data; name=\"qq_sign\"\r\n\r\nQQ-sign",
      "--b  Content-Disposition: form-data; name=\"qq_nc_sign\"; filename=\"s\"  Content-Type: x    [2 bytes]  --b  "
      "Content-Disposition: form-data; name=\"qq_sign\"    [7 bytes]"},
  };
  // Each body runs under two content types with the same expected text, because masking must
  // depend on what the body holds and not on what it is declared to be.
  for (const Case &c : cases)
  {
    EXPECT_EQ(http_body(c.body), c.expected) << c.body;
    EXPECT_EQ(http_body(c.body, "Application/JSON; charset=utf-8"), c.expected) << c.body;
  }
}
