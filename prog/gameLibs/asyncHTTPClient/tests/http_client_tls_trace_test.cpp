// HTTPS with HTTP/2 from nginx against a CA made for the test, header
// lookups that ignore case, and trace mode that never logs a secret.
#include <logCapture.h>
#include "http_client_test.h"

#include <osApiWrappers/kvl_dbgStr.h>

#include <gtest/gtest.h>

#include <fstream>

namespace
{
// Checks the client's TLS rules against a local nginx, its header lookups on hand-written lines,
// its trace output against the Python server, and that a stopped nginx leaves no process behind.
// The TLS tests write a document into a temporary folder, start nginx on it and choose the trusted
// CA with set_ca_bundle before they fetch. The init_async settings belong to the client as a
// whole, so the tests that change them set them again at their end.
void set_ca_bundle(const std::string &path)
{
  httprequests::InitAsyncParams init;
  init.caBundle = path.c_str();
  httprequests::init_async(init);
}

TEST(HttpClientTls, CertificateChecksOverHttp2)
{
  TempDir root;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before nginx can be asked for it.
  std::ofstream(root.path + "/doc.txt") << "served over tls";
  NginxTestServer nginx(root.path);
  ASSERT_TRUE(nginx.running());
  // The last two cases trust the same wrong CA and differ only in verify, so the failure of the
  // second comes from the certificate check and not from the connection.
  struct Case
  {
    const char *ca;
    bool verify;
    httprequests::RequestStatus status;
  } cases[] = {
    {"ca.pem", true, httprequests::SUCCESS},
    {"other-ca.pem", true, httprequests::FAILED},
    {"other-ca.pem", false, httprequests::SUCCESS},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.ca) + (c.verify ? " verified" : " unverified"));
    set_ca_bundle(nginx.caFile(c.ca));
    auto o = std::make_shared<Outcome>();
    std::string url = nginx.httpsUrl("/doc.txt");
    httprequests::AsyncRequestParams p = get_params(url, o);
    p.verifyCert = p.verifyHost = c.verify;
    fetch(p, o);
    EXPECT_EQ(o->status, c.status);
    if (c.status != httprequests::SUCCESS)
      continue;
    EXPECT_EQ(o->body, "served over tls");
    // HTTP/2 names arrive in lower case; lookups ignore case.
    EXPECT_NE(o->header("content-length"), nullptr);
    // Outcome keeps the headers in a plain std::map, which compares names exactly. The miss shows
    // that the name was handed over in the server's spelling and not rewritten.
    EXPECT_EQ(o->header("Content-Length"), nullptr) << "delivered as received";
  }
  set_ca_bundle("");
}

// From https a redirect may only lead to https.
TEST(HttpClientTls, RedirectsNeverLeaveHttps)
{
  TempDir root;
  std::ofstream(root.path + "/doc.txt") << "served over tls";
  // The extra location answers with a redirect to whatever the "to" query parameter holds, so one
  // server can send the client to its https or its http address.
  NginxTestServer nginx(root.path, "location = /to { return 302 $arg_to; }");
  ASSERT_TRUE(nginx.running());
  set_ca_bundle(nginx.caFile());
  struct Case
  {
    std::string target;
    httprequests::RequestStatus status;
  } cases[] = {
    {nginx.httpsUrl("/doc.txt"), httprequests::SUCCESS},
    {nginx.httpUrl("/doc.txt"), httprequests::FAILED},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.target);
    auto o = std::make_shared<Outcome>();
    fetch(get_params(nginx.httpsUrl("/to?to=" + c.target), o), o);
    EXPECT_EQ(o->status, c.status);
    EXPECT_EQ(o->body, c.status == httprequests::SUCCESS ? "served over tls" : "");
  }
  set_ca_bundle("");
}

// Runs the parser without a network. Of the eight lines, the status line and "NoColon" have no
// colon and "Empty" has no value, so they leave no entry, and the two X-Dup lines become one: 8 -
// 3 - 1 = 4. Blanks before a value are dropped and those after it are kept. "Content" and
// "content-length2" make sure that neither a prefix nor a longer name matches.
TEST(HttpClientHeaders, LookupsIgnoreCaseAndTheLaterLineWins)
{
  const std::string_view lines[] = {"HTTP/2 200\r\n", "content-length: 12\r\n", "X-Dup: a\r\n", "x-dup: b\r\n",
    "Empty:\r\n", "Spaces:   v  \r\n", "NoColon\r\n", "X:y"};
  httprequests::ResponseHeaders h;
  h.parse(lines, std::size(lines));
  struct Lookup
  {
    const char *name, *value;
  } lookups[] = {{"Content-Length", "12"}, {"CONTENT-LENGTH", "12"}, {"x-DUP", "b"}, {"Spaces", "v  "}, {"X", "y"},
    {"Empty", nullptr}, {"NoColon", nullptr}, {"Content", nullptr}, {"content-length2", nullptr}};
  for (const Lookup &l : lookups)
  {
    const std::string_view *v = h.find(l.name);
    EXPECT_EQ(v ? std::string(*v) : "<none>", l.value ? l.value : "<none>") << l.name;
  }
  EXPECT_EQ(h.size(), 4u);
  // Strictly less than, so the entries are sorted and no name occurs twice in different case.
  for (const auto *p = h.begin(); p + 1 < h.end(); p++)
    EXPECT_LT(strcasecmp(std::string(p->first).c_str(), std::string(p[1].first).c_str()), 0);
}

TEST(HttpClientTrace, SecretsAndBodiesStayOutOfTheLog)
{
  PythonTestServer server{KV_HTTP_TEST_DIR};
  ASSERT_TRUE(server.running());
  httprequests::InitAsyncParams init;
  init.verbose = true;
  httprequests::init_async(init);
  LogCapture log;
  std::string cookieUrl = server.url("/cookie/set"), echoUrl = server.url("/echo");
  auto set = std::make_shared<Outcome>();
  // Goes first so that the client holds a cookie to send with the echo request.
  fetch(get_params(cookieUrl, set), set);
  auto echo = std::make_shared<Outcome>();
  httprequests::AsyncRequestParams p = get_params(echoUrl, echo);
  p.reqType = httprequests::ReqType::POST;
  std::string body = "password=hunter2";
  p.data = std::span<const char>(body.data(), body.size());
  p.headers = {{"authorization", "Bearer tok3n"}, {"X-API-Key", "k3y"}, {"X-Plain", "visible"}};
  fetch(p, echo);
  init.verbose = false;
  httprequests::init_async(init);
  std::string text = log.text();
  // Without this check the test would also pass if the header had never been sent.
  EXPECT_NE(echo->body.find("tok3n"), std::string::npos) << "sent for real";
  for (const char *secret : {"tok3n", "k3y", "s3cr3t", "hunter2"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  for (const char *shown : {"authorization: <redacted>", "Set-Cookie: <redacted>", "Cookie: <redacted>", "X-Plain: visible",
         "Request data: 16 bytes", "CURLINFO_HEADER_OUT"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
}
} // namespace

// Stopping the server ends nginx's master and worker with its wrapper: a
// wrapper ended alone would leave them listening for good.
TEST(HttpTestServers, StoppingNginxEndsItsMasterAndWorkers)
{
  TempDir root;
  NginxTestServer nginx(root.path);
  ASSERT_TRUE(nginx.running());
  // The list must be taken before the stop: once the wrapper is gone, its children can no longer
  // be found through its process id.
  std::vector<KvProcess> watched = kv_descendants(nginx.processId());
  EXPECT_GE(watched.size(), 2u) << "nginx's master and worker";
  watched.push_back(kv_process(nginx.processId()));
  nginx.stop();
  for (const KvProcess &left : kv_still_running(watched, 2000))
  {
    ADD_FAILURE() << "process " << left.pid << " still runs";
    // Ends the leftovers of a failed run, so that they do not keep running after the test.
    kill(left.pid, SIGKILL);
  }
}
