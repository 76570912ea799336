/*
 * Runs the URL helpers over tables of short URLs and compares the exact text or positions they
 * answer. Those that edit a URL change the string passed in, so the loops hand each such call a
 * fresh copy. In the span table one row holds the answers of several helpers for the same URL,
 * which ties them together.
 */
#include "ov_url.h"

#include <gtest/gtest.h>

TEST(OvUrl, AppendingPathsAndQueries)
{
  // A separator is added only where it is lacking: no second '/' after a final one, '?' for the
  // first query and '&' for later ones, and none at all when the URL or the piece is empty.
  const struct
  {
    const char *url, *piece, *path, *query;
  } cases[] = {
    {"ftp://h", "api", "ftp://h/api", "ftp://h?api"},
    {"ftp://h/", "api", "ftp://h/api", "ftp://h/?api"},
    {"a/", "/b", "a//b", "a/?/b"},
    {"ftp://h/p", "", "ftp://h/p", "ftp://h/p"},
    {"", "x=1", "x=1", "x=1"},
    {"ftp://h/p?", "a=1", "ftp://h/p?/a=1", "ftp://h/p?a=1"},
    {"ftp://h/p?a=1", "b=2", "ftp://h/p?a=1/b=2", "ftp://h/p?a=1&b=2"},
    {"ftp://h/p?a=1&", "b=2", "ftp://h/p?a=1&/b=2", "ftp://h/p?a=1&b=2"},
  };
  for (const auto &c : cases)
  {
    std::string path = c.url, query = c.url;
    EXPECT_EQ(ov_url_append_path(path, c.piece), c.path) << c.url;
    EXPECT_EQ(ov_url_append_query(query, c.piece), c.query) << c.url;
    EXPECT_EQ(ov_url_join(c.url, c.piece), c.path) << c.url;
  }
}

TEST(OvUrl, TheHostSpanAndWhatLiesAroundIt)
{
  const struct
  {
    const char *url;
    int start, end;
    const char *host, *scheme, *scheme_and_host, *path, *replaced;
  } cases[] = {
    {"ftp://h:8443/p?q", 6, 7, "h", "ftp", "ftp://h", "/p?q", "ftp://n:8443/p?q"},
    {"h/p", 0, 1, "h", "", "h", "/p", "n/p"},
    {"h:80", 0, 1, "h", "h", "h", "", "n:80"},
    {"h", 0, 1, "h", "", "h", "", "n"},
    {"ftp://h", 6, 7, "h", "ftp", "ftp://h", "", "ftp://n"},
    {"ftp://h/", 6, 7, "h", "ftp", "ftp://h", "/", "ftp://n/"},
    {"ftp://h/x:1", 6, 7, "h", "ftp", "ftp://h", "/x:1", "ftp://n/x:1"}, // a ':' past the '/' is no port
    {"ftp://u:pw@h/x", 6, 7, "u", "ftp", "ftp://u", "/x", "ftp://n:pw@h/x"},
    {"", -1, -1, "", "", "", "", ""},
  };
  for (const auto &c : cases)
  {
    int start = 0, end = 0;
    ov_url_host_span(c.url, start, end);
    EXPECT_EQ(start, c.start) << c.url;
    EXPECT_EQ(end, c.end) << c.url;
    EXPECT_EQ(ov_url_host(c.url), c.host) << c.url;
    EXPECT_EQ(ov_url_scheme(c.url), c.scheme) << c.url;
    EXPECT_EQ(ov_url_scheme_and_host(c.url), c.scheme_and_host) << c.url;
    EXPECT_EQ(ov_url_path(c.url), c.path) << c.url;
    std::string url = c.url;
    EXPECT_EQ(ov_url_replace_host(url, "n"), c.replaced) << c.url;
  }
}

TEST(OvUrl, SchemesAndEncoding)
{
  // Only the text before the first "://" is swapped, and without one the scheme goes in front. A
  // scheme that already ends in "://" does not get it twice.
  const struct
  {
    const char *url, *scheme, *out;
  } schemes[] = {
    {"ftp://a/b", "sftp", "sftp://a/b"}, {"a/b", "sftp", "sftp://a/b"}, {"a/b", "sftp://", "sftp://a/b"},
    {"x://y://z", "s", "s://y://z"}, {"a", "", "://a"},
  };
  for (const auto &c : schemes)
  {
    std::string url = c.url;
    EXPECT_EQ(ov_url_set_scheme(url, c.scheme), c.out) << c.url;
  }
  EXPECT_EQ(ov_url_encode("a b/\xc3\xa9"), "a+b%2f%c3%a9");
  EXPECT_EQ(ov_url_encode("A-Z_0.9~"), "A%2dZ%5f0.9%7e");
  // The explicit length keeps the NUL in the text, and 0xff must give two digits even where char
  // is signed.
  EXPECT_EQ(ov_url_encode(std::string("\0\xff", 2)), "%00%ff");
}
