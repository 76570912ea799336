// Request building and answer reading without a network: the body builders,
// the header-name rules, the answer-header reader, libcurl's view of a URL's
// target and what a redirect may take where.
#include "ov_http.h"
#include "ov_httpCurl.h"

#include <gtest/gtest.h>

#include <set>

using OvHttp::HttpReq;

// Output follows the names, not the order given: b is listed first but a leads. In values & must
// become %26, as a bare one would start a new field, and a space becomes +. Even ~-._ are escaped,
// in lower-case hex, while the hyphen in the name n-m stays as it is.
TEST(OvHttpBody, FormBodyEncodesValuesInNameOrder)
{
  const HttpReq req("https://h/", OvHttpFields{{"b", "x y"}, {"a", "1&2"}, {"n-m", "~-._"}}, OvHttp::POST, 1, 1,
    nullptr);
  EXPECT_EQ(req.formBody(), "a=1%262&b=x+y&n-m=%7e%2d%2e%5f");
}

TEST(OvHttpBody, HeaderNamesMatchIgnoringCase)
{
  // The stored name, the lookup and the drop each use a different casing, so dropHeader has to
  // fold case just as hasHeader does. X-A must survive the drop.
  HttpReq req("https://h/", OvBytes{'x'}, OvHttpFields{{"Content-Type", "text/plain"}, {"X-A", "1"}}, 1, 1, nullptr);
  EXPECT_TRUE(req.hasHeader("content-TYPE"));
  req.dropHeader("content-type");
  EXPECT_FALSE(req.hasHeader("Content-Type"));
  EXPECT_TRUE(req.hasHeader("x-a"));
}

TEST(OvHttpBody, MultipartBoundaryIsFreshAndNeverInsideAPart)
{
  HttpReq::Parts parts;
  parts["file"] = {"a.bin", OvBytes(4096, 'z')};
  parts["text"] = {"", OvBytes{'h', 'i'}};
  HttpReq req("https://h/", parts, 1, 1, nullptr);
  std::set<std::string> seen;
  // The same request is encoded twenty times. A boundary that came back, for instance one derived
  // from the parts alone, would make the insert into the set report false.
  for (int i = 0; i < 20; i++)
  {
    OvBytes body;
    std::string boundary;
    req.multipartBody(body, boundary);
    ASSERT_GE(boundary.size(), 32u);
    EXPECT_TRUE(seen.insert(boundary).second) << "boundary repeated: " << boundary;
    const std::string text(body.begin(), body.end());
    // The boundary occurs only as the delimiters: once per part and the end.
    size_t count = 0;
    // Stepping on by one byte instead of the boundary's length also counts overlapping matches.
    // With two parts the total must be 3: one delimiter before each part and the closing one.
    for (size_t at = text.find(boundary); at != std::string::npos; at = text.find(boundary, at + 1))
      count++;
    EXPECT_EQ(count, parts.size() + 1);
    // The 6 covers the two dashes before the boundary, the two after it and the final CR LF.
    EXPECT_EQ(text.substr(text.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
  }
  OvBytes body;
  std::string boundary;
  HttpReq("https://h/", HttpReq::Parts{}, 1, 1, nullptr).multipartBody(body, boundary);
  EXPECT_TRUE(body.empty() && boundary.empty());
}

TEST(OvHttpBody, CollectIndexedNamesEachValueByPosition)
{
  // The generated name id[1] collides with the existing field, so "old" has to be overwritten by
  // "b", not kept or doubled. Positions count from 0.
  OvHttpFields fields{{"id[1]", "old"}};
  ov_collect_indexed(fields, "id", {"a", "b"});
  EXPECT_EQ(fields, (OvHttpFields{{"id[0]", "a"}, {"id[1]", "b"}}));
}

TEST(OvHttpHeaders, ValuesKeepTheirColonsAndNamesIgnoreCase)
{
  // A line splits at its first colon, so the port in the Location value and the clock time in Date
  // stay whole. Blanks around a value are trimmed, a repeated name keeps the last value, and a
  // line without a colon is stored as a name with an empty value.
  struct Case
  {
    const char *raw;
    const char *name;
    const char *value;
  } cases[] = {
    {"HTTP/1.1 302 Found\r\nLocation: https://b:8443/x\r\n\r\n", "location", "https://b:8443/x"},
    {"Date: Mon, 01 Jan 2024 10:11:12 GMT\r\n", "Date", "Mon, 01 Jan 2024 10:11:12 GMT"},
    {"X-A: first\r\nx-a:  second \r\n", "X-A", "second"},
    {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK", ""},
    {"Empty:\r\n", "empty", ""},
    {"NoLineEnd: v", "noLINEend", "v"},
  };
  for (const Case &c : cases)
  {
    const std::string raw = c.raw;
    const OvHttpHeaders h = ov_http_parse_headers(OvBytes(raw.begin(), raw.end()));
    auto it = h.find(c.name);
    // This has to be an ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(it, h.end()) << c.raw;
    EXPECT_EQ(it->second, c.value) << c.raw;
  }
  // Two answers stand in one buffer, as after a redirect. The later Server replaces the earlier
  // one, but X-First from the first block remains, so a lookup may return a header the final
  // answer did not send.
  const std::string both = "HTTP/1.1 302 Found\r\nServer: a\r\nX-First: 1\r\n\r\nHTTP/1.1 200 OK\r\nServer: b\r\n\r\n";
  const OvHttpHeaders h = ov_http_parse_headers(OvBytes(both.begin(), both.end()));
  EXPECT_EQ(h.at("server"), "b");
  EXPECT_EQ(h.at("x-first"), "1");
}

TEST(OvHttpTarget, HostAndPortAreWhatLibcurlConnectsTo)
{
  // Text before the @ is user info, so the first row connects to evil and not to a. Scheme and
  // host come back in lower case, IPv6 brackets are removed, and a missing port is filled in from
  // the scheme: 443 for https, 80 for http.
  struct Case
  {
    const char *url;
    const char *scheme;
    const char *host;
    int port;
  } cases[] = {
    {"https://a:b@evil/", "https", "evil", 443},
    {"HTTPS://Svc.Lan.OVTEST:8443/x?y=1", "https", "svc.lan.ovtest", 8443},
    {"http://127.0.0.2/p", "http", "127.0.0.2", 80},
    {"https://[::1]:99/", "https", "::1", 99},
  };
  for (const Case &c : cases)
  {
    std::string scheme, host;
    int port = 0;
    ASSERT_TRUE(ov_http_url_target(c.url, scheme, host, port)) << c.url;
    EXPECT_EQ(scheme, c.scheme) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
  std::string scheme, host;
  int port = 0;
  EXPECT_FALSE(ov_http_url_target("not a url", scheme, host, port));
}

TEST(OvHttpClient, CancelOfAnUnknownHandleTouchesNothing)
{
  // The address is valid but was not handed out by the client, so cancel must answer false for it
  // just as for null.
  int unrelated = 0;
  EXPECT_FALSE(OvHttp::getClient()->cancel(nullptr));
  EXPECT_FALSE(OvHttp::getClient()->cancel(&unrelated));
}

TEST(OvHttpRedirect, AnotherHostOrPortGetsNothingItShouldNot)
{
  // With carries set, only the same host and port gives Follow; case and an explicit default port
  // make no difference, so A.EXAMPLE:443 still matches. Going from http to https moves the port
  // from 80 to 443 and thus counts as another target. A step down from https to http, or to ftp or
  // file, is refused even when nothing is carried.
  struct Case
  {
    const char *from, *to;
    bool carries;
    OvRedirectStep step;
  } cases[] = {
    {"https://a.example/x", "https://a.example/y", true, OvRedirectStep::Follow},
    {"https://a.example/x", "https://A.EXAMPLE:443/y", true, OvRedirectStep::Follow},
    {"https://a.example/x", "https://b.example/y", false, OvRedirectStep::Follow},
    {"https://a.example/x", "https://b.example/y", true, OvRedirectStep::Answer},
    {"https://a.example/x", "https://a.example:8443/y", true, OvRedirectStep::Answer},
    {"https://a.example/x", "https://user@b.example/y", true, OvRedirectStep::Answer},
    {"http://a.example/x", "https://a.example/y", true, OvRedirectStep::Answer},
    {"http://a.example/x", "https://a.example/y", false, OvRedirectStep::Follow},
    {"https://a.example/x", "http://a.example/y", false, OvRedirectStep::Refuse},
    {"http://a.example/x", "ftp://a.example/y", false, OvRedirectStep::Refuse},
    {"https://a.example/x", "file:///etc/passwd", false, OvRedirectStep::Refuse},
  };
  for (const Case &c : cases)
    EXPECT_EQ(int(ov_http_redirect_step(c.from, c.to, c.carries)), int(c.step)) << c.from << " -> " << c.to;
}
