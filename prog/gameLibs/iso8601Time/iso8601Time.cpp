// ISO-8601 time stamps. The parser walks the text once with a cursor; every
// number has a fixed count of digits, so any other character where a part
// is expected rejects the text.
#include "iso8601Time.h"

#include <util/kvl_fatal.h>

#include <stdio.h>
#include <time.h>

namespace
{
constexpr int64_t MS_PER_SECOND = 1000;

struct Cursor
{
  const char *p;

  bool at(char c) const { return *p == c; }
  bool take(char c)
  {
    if (*p != c)
      return false;
    p++;
    return true;
  }
  bool digit() const { return *p >= '0' && *p <= '9'; }
  // Exactly n digits.
  bool number(int n, int &out)
  {
    int v = 0;
    for (int i = 0; i < n; i++)
    {
      if (p[i] < '0' || p[i] > '9')
        return false;
      v = v * 10 + (p[i] - '0');
    }
    p += n;
    out = v;
    return true;
  }
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m)
{
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t days_from_civil(int y, int m, int d)
{
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// date: YYYY [ '-' MM [ '-' DD ] | MMDD ]
bool parse_date(Cursor &c, int &y, int &m, int &d)
{
  m = d = 1;
  if (!c.number(4, y))
    return false;
  if (c.take('-'))
  {
    if (!c.number(2, m))
      return false;
    if (c.take('-') && !c.number(2, d))
      return false;
  }
  else if (c.digit() && !(c.number(2, m) && c.number(2, d)))
    return false;
  return m >= 1 && m <= 12 && d >= 1 && d <= month_days(y, m);
}

// time: hh [ [':'] mm [ [':'] ss [ ('.' | ',') digits ] ] ]; the second
// separator is there exactly when the first one was.
bool parse_time(Cursor &c, int &h, int &mi, int &s, int &ms)
{
  mi = s = ms = 0;
  if (!c.number(2, h) || h > 23)
    return false;
  bool colon = c.take(':');
  if (!colon && !c.digit())
    return true;
  if (!c.number(2, mi) || mi > 59)
    return false;
  if (colon ? !c.take(':') : !c.digit())
    return true;
  if (!c.number(2, s) || s > 60)
    return false;
  bool leap = s == 60;
  if (leap)
  {
    s = 59;
    ms = 999;
  }
  if (c.take('.') || c.take(','))
  {
    if (!c.digit())
      return false;
    int scale = 100, frac = 0;
    for (; c.digit(); c.p++, scale /= 10)
      frac += (*c.p - '0') * scale;
    if (!leap)
      ms = frac;
  }
  return true;
}

// zone: 'Z' | ('+' | '-') hh [ [':'] mm ]
bool parse_zone(Cursor &c, int64_t &offset_ms)
{
  offset_ms = 0;
  if (c.take('Z') || c.at(0))
    return true;
  int sign = c.take('+') ? 1 : c.take('-') ? -1 : 0;
  int h = 0, m = 0;
  if (!sign || !c.number(2, h) || h > 14)
    return false;
  if ((c.take(':') || c.digit()) && (!c.number(2, m) || m > 59))
    return false;
  offset_ms = sign * (int64_t(h) * 3600 + m * 60) * MS_PER_SECOND;
  return true;
}
} // namespace

void iso8601_format(int64_t ms, char *buf, size_t size)
{
  if (ms < 0)
    ms = 0;
  time_t secs = time_t(ms / MS_PER_SECOND);
  int frac = int(ms % MS_PER_SECOND);
  tm t;
  gmtime_r(&secs, &t);
  int sprintf_result_len_ = frac
    ? snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, frac)
    : snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  const size_t N = size;
  KVL_ASSERT((unsigned)sprintf_result_len_ < (unsigned)N);
}

uint64_t iso8601_parse(const char *text)
{
  if (!text)
    return 0;
  Cursor c{text};
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  int64_t offset_ms = 0;
  if (!parse_date(c, y, mo, d))
    return 0;
  if (!c.at(0))
  {
    if (!c.take('T') || !parse_time(c, h, mi, s, ms) || !parse_zone(c, offset_ms) || !c.at(0))
      return 0;
  }
  const int64_t secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  if (secs < 0)
    return 0;
  // A zone offset can move a moment just after midnight UTC-wise before the
  // epoch; that moment has no unsigned value and is refused like any other.
  const int64_t result = secs * MS_PER_SECOND + ms - offset_ms;
  return result < 0 ? 0 : uint64_t(result);
}
