/*
 * Tests time stamp parsing and formatting, version 7 UUIDs and the machine identifier. Time stamps
 * are checked against fixed tables and by parsing formatted text back. The UUID tests compare with
 * the system clock, and the identifier tests use a temporary file and then the machine's own.
 */
#include "iso8601Time.h"
#include "uuid.h"
#include "machineGuid.h"
#include <util/kvl_fatal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

// Expected values computed with Python's datetime (leap second and reduced
// dates by hand, which datetime does not take).
TEST(Iso8601Parse, AcceptedForms)
{
  // The first row is 12:00 at one hour ahead of UTC, so 11:00 UTC. Second 60 is held at 59.999 and
  // its fraction ignored, so both leap second rows give the same value. Fraction digits past the
  // third are dropped: ,123456 gives 123 ms. A time without a zone counts as UTC.
  const struct
  {
    const char *text;
    uint64_t ms;
  } cases[] = {
    {"2024-02-29T12:00:00+01:00", 1709204400000ULL},
    {"2016-12-31T23:59:60Z", 1483228799999ULL},
    {"2016-12-31T23:59:60.123Z", 1483228799999ULL},
    {"20240102T0304", 1704164640000ULL},
    {"2024-01", 1704067200000ULL},
    {"2024", 1704067200000ULL},
    {"2024-01-02T10:00:00.5Z", 1704189600500ULL},
    {"2024-01-02T10:00:00,123456Z", 1704189600123ULL},
    {"2000-02-29T23:59:59.999-14:00", 951919199999ULL},
    {"1970-01-01T00:00:00.001Z", 1ULL},
    {"2038-01-19T03:14:08Z", 2147483648000ULL},
    {"2024-06-30T235959+0530", 1719772199000ULL},
    {"1999-12-31T23", 946681200000ULL},
    {"2100-03-01T00:00-00:30", 4107544200000ULL},
    {"1970-01-01T01:00:00.007+01:00", 7ULL},
    {"9999-12-31T23:59:59.999Z", 253402300799999ULL},
  };
  for (const auto &c : cases)
    EXPECT_EQ(iso8601_parse(c.text), c.ms) << c.text;
}

TEST(Iso8601Parse, RejectedTexts)
{
  // "202401" fails because a digit right after the year demands both month and day. Mixed
  // separators such as "10:0000" end the time early, and the leftover digits are then no valid
  // zone.
  const char *cases[] = {
    "", "202", "2024-", "2024-01-", "202401", "2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-04-31",
    "2024-01-00", "2024-01-02T", "2024-01-02 10:00", "2024-01-02T24:00", "2024-01-02T10:60", "2024-01-02T10:00:61",
    "2024-01-02T10:0000", "2024-01-02T1000:00", "2024-01-02T10:00:00.Z", "2024-01-02T10:00:00+15:00",
    "2024-01-02T10:00:00+01:60", "2024-01-02T10:00:00Zjunk", "2024-01-02T10:00:00+01:00x", "2024-01-02x",
    "1969-12-31", "1969-12-31T23:59:59Z",
    // a zone offset that moves the moment before the epoch must not wrap
    "1970-01-01T00:30+01:00", "1970-01-01T00:00:00.001+00:01",
  };
  for (const char *c : cases)
    EXPECT_EQ(iso8601_parse(c), 0u) << c;
  EXPECT_EQ(iso8601_parse(nullptr), 0u);
}

TEST(Iso8601Format, TextsAndRoundTrips)
{
  const struct
  {
    int64_t ms;
    const char *text;
  } cases[] = {
    {0, "1970-01-01T00:00:00Z"},
    {-5, "1970-01-01T00:00:00Z"},
    {1, "1970-01-01T00:00:00.001Z"},
    {1000, "1970-01-01T00:00:01Z"},
    {951782400000, "2000-02-29T00:00:00Z"},
    {1709208000123, "2024-02-29T12:00:00.123Z"},
    {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto &c : cases)
  {
    char buf[64];
    iso8601_format(c.ms, buf, sizeof(buf));
    EXPECT_STREQ(buf, c.text);
    // The row of -5 prints as the epoch and would parse to 0, not to its own value.
    if (c.ms > 0)
    {
      EXPECT_EQ(iso8601_parse(buf), uint64_t(c.ms)) << buf;
    }
  }
}

namespace
{
// The hook is a plain function that cannot capture, so the failed expression is passed to the test
// through this variable.
std::string failed_check;
bool record_check(bool, const char *, int, const char *, const char *expr, const char *, const KorvelSafeArg *, int)
{
  failed_check = expr;
  return false;
}
} // namespace

// The full text has 20 characters, so the check 20 < 10 fails, while snprintf still leaves nine
// characters and a terminator.
TEST(Iso8601Format, SmallBufferFailsTheCheckAndCutsTheText)
{
  auto *saved = assert_failure_hook;
  // The hook is global; it is put back before the expectations so that later tests see the old
  // one.
  assert_failure_hook = record_check;
  char buf[10];
  iso8601_format(1000, buf, sizeof(buf));
  assert_failure_hook = saved;
  // This is the text of the check in iso8601_format, so renaming its variables there breaks this
  // test.
  EXPECT_EQ(failed_check, "(unsigned)sprintf_result_len_ < (unsigned)N");
  EXPECT_STREQ(buf, "1970-01-0");
}

TEST(Uuid, VersionVariantAndText)
{
  // Repeated because a random variant digit would pass one time in four.
  for (int i = 0; i < 64; i++)
  {
    uint8_t u[16];
    uuid_v7_generate(u);
    char text[37];
    ASSERT_EQ(uuid_to_string(u, text, sizeof(text)), 36);
    std::string s = text;
    ASSERT_EQ(s.size(), 36u);
    // Character 14 opens the third group and holds the version; character 19 opens the fourth,
    // where the top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(s[14], '7') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    for (int pos : {8, 13, 18, 23})
      EXPECT_EQ(s[pos], '-') << s;
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef-"), std::string::npos) << s;
  }
}

TEST(Uuid, TextNeedsRoomForTheTerminator)
{
  const uint8_t u[16] = {0x01, 0x8f, 0x2a, 0x3b, 0x4c, 0x5d, 0x7e, 0x6f, 0xa0, 0x91, 0x82, 0x73, 0x64, 0x55, 0x46, 0xff};
  char text[40];
  memset(text, 'x', sizeof(text));
  // 36 characters need 37 bytes; one less must return 0 and leave the buffer untouched.
  EXPECT_EQ(uuid_to_string(u, text, 36), 0);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(uuid_to_string(u, text, 37), 36);
  EXPECT_STREQ(text, "018f2a3b-4c5d-7e6f-a091-8273645546ff");
}

TEST(Uuid, TimeOrderedAndCarriesTheClock)
{
  uint8_t a[16], b[16];
  // Read before the UUID is made, so the stamp cannot be smaller unless the clock is set back.
  auto now_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count());
  uuid_v7_generate(a);
  uint64_t stamp = 0;
  // The first six bytes are the milliseconds, highest byte first.
  for (int i = 0; i < 6; i++)
    stamp = stamp << 8 | a[i];
  EXPECT_LE(now_ms, stamp);
  EXPECT_LT(stamp, now_ms + 1000);
  // Well over one millisecond, so the second stamp must be larger.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uuid_v7_generate(b);
  char ta[37], tb[37];
  uuid_to_string(a, ta, sizeof(ta));
  uuid_to_string(b, tb, sizeof(tb));
  // 13 characters are the 12 hex digits of the stamp and one hyphen; the random digits after them
  // have no order.
  EXPECT_LT(std::string(ta).substr(0, 13), std::string(tb).substr(0, 13));
}

TEST(MachineGuid, ReadsOneLineAndIsEmptyOnFailure)
{
  // An array, since mkstemp writes the final name over the X characters.
  char tmpl[] = "/tmp/kvguidXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0123456789abcdef0123456789abcdef\n", 33), 33);
  close(fd);
  EXPECT_STREQ(read_machine_guid_file(tmpl).c_str(), "0123456789abcdef0123456789abcdef");
  unlink(tmpl);
  // The same path again, now that the file is gone.
  EXPECT_TRUE(read_machine_guid_file(tmpl).empty());
  EXPECT_TRUE(read_machine_guid_file("/nonexistent/machine-id").empty());

  // The identifier differs between machines, so the expected value is read here independently;
  // without a readable line the result must be empty.
  std::ifstream real("/etc/machine-id");
  std::string line;
  if (std::getline(real, line))
    EXPECT_EQ(std::string(get_machine_guid().c_str()), line);
  else
    EXPECT_TRUE(get_machine_guid().empty());
}
