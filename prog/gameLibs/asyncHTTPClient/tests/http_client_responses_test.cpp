// Responses of every shape reach the callback once, decoded, with the final
// response's headers; requests that cannot run still end with FAILED once.
#include "http_client_test.h"

#include <gtest/gtest.h>

namespace
{
using httprequests::ReqType;
using httprequests::RequestStatus;

// Drives the HTTP client against one local Python server and checks what a request's callback
// recorded. Each test fills an Outcome through get_params, changes the parameters it is about, and
// lets fetch poll until the callback is released; the checks then read the Outcome on the same
// thread. The server is shared by the suite, started before the first test and deleted after the
// last. The client's own state, such as cookies and the connection limit, also outlives a single
// test, so a test that changes the limit sets it again at its end.
class HttpClient : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { server = new PythonTestServer(KV_HTTP_TEST_DIR); }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
  }
  // A fatal failure here makes gtest skip the test body, so a server that did not start shows as
  // one clear failure per test instead of a row of time-outs.
  void SetUp() override { ASSERT_TRUE(server->running()); }
  static PythonTestServer *server;
};
PythonTestServer *HttpClient::server = nullptr;

// One row of the table below. The null pointers switch checks off, and value is read only when
// present is set. A code of 0 in a FAILED row means the code is not compared.
struct ResponseCase
{
  const char *path; // on the test server; a full URL when it has a scheme or is empty
  ReqType method;
  RequestStatus status;
  int code;
  const char *body; // null: not checked
  const char *present, *value; // a header expected with its value
  const char *absent;          // a header that must not be delivered
};

// SUCCESS means that a whole response arrived, whatever its code: 404 and 503 are successes here.
// FAILED covers transfers that broke off and requests that could not run. The cut response is
// FAILED yet still reports 200, because its status line had arrived.
const ResponseCase RESPONSES[] = {
  {"/text", ReqType::GET, httprequests::SUCCESS, 200, "hello", "Content-Type", "text/plain", nullptr},
  {"/status/404", ReqType::GET, httprequests::SUCCESS, 404, "status 404", nullptr, nullptr, nullptr},
  {"/status/503", ReqType::GET, httprequests::SUCCESS, 503, "status 503", nullptr, nullptr, nullptr},
  {"/redirect", ReqType::GET, httprequests::SUCCESS, 200, "final", "X-Final", "yes", "X-Hop"},
  {"/headers", ReqType::GET, httprequests::SUCCESS, 200, "ok", "X-Dup", "two", "X-Empty"},
  {"/headers", ReqType::GET, httprequests::SUCCESS, 200, "ok", "X-Spaces", "padded", nullptr},
  {"/chunked", ReqType::GET, httprequests::SUCCESS, 200, "one,two,three", nullptr, nullptr, "Content-Length"},
  {"/encoded/gzip", ReqType::GET, httprequests::SUCCESS, 200, "hello encoded body", nullptr, nullptr, nullptr},
  {"/encoded/br", ReqType::GET, httprequests::SUCCESS, 200, "hello encoded body", nullptr, nullptr, nullptr},
  {"/encoded/zstd", ReqType::GET, httprequests::SUCCESS, 200, "hello encoded body", nullptr, nullptr, nullptr},
  {"/text", ReqType::HEAD, httprequests::SUCCESS, 200, "", "Content-Length", "5", nullptr},
  {"/cut", ReqType::GET, httprequests::FAILED, 200, nullptr, nullptr, nullptr, nullptr},
  {"/huge-headers", ReqType::GET, httprequests::FAILED, 0, nullptr, nullptr, nullptr, nullptr},
  {"http://127.0.0.1:1/", ReqType::GET, httprequests::FAILED, 0, "", nullptr, nullptr, nullptr},
  {"http://[::1", ReqType::GET, httprequests::FAILED, 0, "", nullptr, nullptr, nullptr},
  {"file:///etc/hostname", ReqType::GET, httprequests::FAILED, 0, "", nullptr, nullptr, nullptr},
  {"", ReqType::GET, httprequests::FAILED, 0, "", nullptr, nullptr, nullptr},
  {"/text", ReqType(9), httprequests::FAILED, 0, "", nullptr, nullptr, nullptr},
};

TEST_F(HttpClient, EveryResponseShapeIsDeliveredOnce)
{
  for (const ResponseCase &c : RESPONSES)
  {
    std::string path = c.path;
    std::string url = path.empty() || path.find(':') != std::string::npos ? path : server->url(path);
    SCOPED_TRACE(url + " method " + std::to_string(int(c.method)));
    auto o = std::make_shared<Outcome>();
    httprequests::AsyncRequestParams p = get_params(url, o);
    p.reqType = c.method;
    fetch(p, o);
    // Let a second delivery show, if there were one.
    for (int i = 0; i < 3; i++)
      httprequests::poll();
    EXPECT_EQ(o->done.load(), 1);
    EXPECT_EQ(o->released.load(), 1);
    EXPECT_EQ(o->status, c.status);
    // A FAILED row is compared only when it names a code: the cut response checks 200, while a
    // refused URL with 0 is passed over.
    if (c.status == httprequests::SUCCESS || c.code)
    {
      EXPECT_EQ(o->code, c.code);
    }
    if (c.body)
    {
      EXPECT_EQ(o->body, c.body);
    }
    if (c.present)
    {
      // This has to be an ASSERT, because the next line dereferences the pointer.
      ASSERT_NE(o->header(c.present), nullptr);
      EXPECT_EQ(*o->header(c.present), c.value);
    }
    if (c.absent)
    {
      EXPECT_EQ(o->header(c.absent), nullptr);
    }
  }
  // Nothing may stay queued after the failures either, including the requests that could not
  // start.
  EXPECT_EQ(httprequests::requests_in_flight(), 0);
}

// The order string is put together by RecordingCallback. A run of chunks adds "data." once, since
// a further chunk sees the trailing dot, so the 300000 bytes give the same text however they are
// split. The expected text puts the address after the data and before the completion, with the
// release last.
TEST_F(HttpClient, CallbackOrderAndConsumedChunks)
{
  auto o = std::make_shared<Outcome>();
  // Makes onResponseData return true, which tells the client that the chunk was taken. The bytes
  // are then counted in consumed and the final body stays empty.
  o->consume = true;
  fetch(get_params(server->url("/bytes/300000"), o), o);
  EXPECT_EQ(o->order, "data.ip done release");
  EXPECT_EQ(o->consumed, 300000);
  EXPECT_EQ(o->body, "") << "a consumed chunk is not buffered";
  EXPECT_EQ(o->progressTotal, 300000);
  EXPECT_EQ(o->progressReceived, 300000);
  EXPECT_EQ(o->ip, "127.0.0.1");
  EXPECT_EQ(o->headerBlocks, 1);
}

// The server's echo describes the request as it arrived, and a case looks for one fragment in it.
// "a=1&b=two" is 9 bytes long, hence the content-length of 9. An empty POST still announces a
// length of 0, and a GET drops the data it was given. The last case has both headers in one
// fragment, so their order counts too.
TEST_F(HttpClient, RequestBodiesMethodsAndHeaders)
{
  struct Case
  {
    ReqType method;
    const char *body;
    const char *echoed; // fragments of the echo, in order
  } cases[] = {
    {ReqType::POST, "a=1&b=two", R"("method": "POST")"},
    {ReqType::POST, "a=1&b=two", R"("content-length": "9")"},
    {ReqType::POST, "a=1&b=two", R"("body": "a=1&b=two")"},
    {ReqType::POST, "", R"("content-length": "0")"},
    {ReqType::PUT, "put body", R"("body": "put body")"},
    {ReqType::DELETE, "", R"("method": "DELETE")"},
    {ReqType::GET, "ignored", R"("body": "")"},
    {ReqType::GET, "", R"("x-first": "1", "x-second": "2")"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.echoed));
    auto o = std::make_shared<Outcome>();
    httprequests::AsyncRequestParams p = get_params(server->url("/echo"), o);
    p.reqType = c.method;
    std::string body = c.body;
    // The span only points into body, so body must live until the request is over; fetch returns
    // after the release or the pump's time-out.
    p.data = std::span<const char>(body.data(), body.size());
    p.headers = {{"X-First", "1"}, {"X-Second", "2"}};
    fetch(p, o);
    EXPECT_EQ(o->status, httprequests::SUCCESS);
    EXPECT_NE(o->body.find(c.echoed), std::string::npos) << o->body;
  }
}

// The same server under another name is another host.
std::string on_localhost(std::string url) { return url.replace(url.find("127.0.0.1"), 9, "localhost"); }

// The target is put into the query unescaped and comes last, so it must not hold characters that
// would end the parameter, such as "&" or "#".
std::string redirect_to(const PythonTestServer &server, const std::string &target, const char *status)
{
  return server.url(std::string("/redirect-to?status=") + status + "&to=" + target);
}

// A hop to another host goes without the secret headers and keeps the
// others; within the host everything goes along. A 307 keeps the POST and
// its body, a 302 after a POST is fetched.
TEST_F(HttpClient, RedirectsToAnotherHostGoWithoutTheSecretHeaders)
{
  const std::string echo = server->url("/echo");
  // The echo writes header names in lower case as JSON keys. Quotes and colon belong to the
  // fragment, so "authorization" does not match inside "proxy-authorization".
  const char *secrets[] = {R"("authorization":)", R"("proxy-authorization":)", R"("x-api-key":)", R"("cookie":)"};
  struct Case
  {
    const char *what;
    std::string target;
    const char *status;
    bool secretsGo;
    std::vector<const char *> echoed, notEchoed;
  } cases[] = {
    {"another host", on_localhost(echo), "307", false, {R"("method": "POST")", R"("body": "a=1")", R"("x-plain": "p")"},
      {}},
    {"the same host", echo, "307", true, {R"("method": "POST")", R"("x-plain": "p")"}, {}},
    {"a 302 after a POST", on_localhost(echo), "302", false, {R"("method": "GET")", R"("body": "")"},
      {R"("content-length")"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    auto o = std::make_shared<Outcome>();
    httprequests::AsyncRequestParams p = get_params(redirect_to(*server, c.target, c.status), o);
    p.reqType = ReqType::POST;
    std::string body = "a=1";
    p.data = std::span<const char>(body.data(), body.size());
    p.headers = {{"Authorization", "Bearer t-1"}, {"Proxy-Authorization", "Basic p-1"}, {"X-API-Key", "k-1"},
      {"Cookie", "c=1"}, {"X-Plain", "p"}};
    fetch(p, o);
    EXPECT_EQ(o->status, httprequests::SUCCESS);
    EXPECT_EQ(o->code, 200);
    EXPECT_EQ(o->header("Location"), nullptr) << "the redirect's own headers are not delivered";
    // One comparison covers both directions: a secret must be found when secretsGo is true and
    // must be missing when it is false.
    for (const char *secret : secrets)
      EXPECT_EQ(o->body.find(secret) != std::string::npos, c.secretsGo) << secret << " in " << o->body;
    for (const char *text : c.echoed)
      EXPECT_NE(o->body.find(text), std::string::npos) << text << " in " << o->body;
    for (const char *text : c.notEchoed)
      EXPECT_EQ(o->body.find(text), std::string::npos) << text << " in " << o->body;
  }
}

// Every hop is asked of the request's filter and must stay on the web; a
// loop ends. Refused hops fail the request.
TEST_F(HttpClient, EveryHopPassesTheFilterAndTheSchemeRule)
{
  const std::string text = server->url("/text");
  auto no_localhost = [](const char *url) { return strstr(url, "//localhost") == nullptr; };
  // The refused hop and the "no filter" row use the same target, so the pair shows that the filter
  // causes the failure and not the host.
  struct Case
  {
    const char *what;
    std::string url;
    bool filtered;
    RequestStatus status;
    const char *body;
  } cases[] = {
    {"a hop the filter lets go", redirect_to(*server, text, "302"), true, httprequests::SUCCESS, "hello"},
    {"a hop the filter refuses", redirect_to(*server, on_localhost(text), "302"), true, httprequests::FAILED, ""},
    {"no filter", redirect_to(*server, on_localhost(text), "302"), false, httprequests::SUCCESS, "hello"},
    {"a hop off the web", redirect_to(*server, "file:///etc/hostname", "302"), false, httprequests::FAILED, ""},
    {"a loop", server->url("/loop"), false, httprequests::FAILED, ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    auto o = std::make_shared<Outcome>();
    httprequests::AsyncRequestParams p = get_params(c.url, o);
    if (c.filtered)
      p.redirectFilter = no_localhost;
    fetch(p, o);
    EXPECT_EQ(o->status, c.status);
    EXPECT_EQ(o->body, c.body);
  }
}

// The body is 1000 bytes. A limit of 1000 lets it through and 999 fails the request, and in both
// cases no more than the limit may reach the callback.
TEST_F(HttpClient, BodyLimitAcceptsExactlyTheLimit)
{
  for (uint64_t limit : {1000u, 999u})
  {
    auto o = std::make_shared<Outcome>();
    httprequests::AsyncRequestParams p = get_params(server->url("/bytes/1000"), o);
    p.maxDownloadSize = limit;
    fetch(p, o);
    EXPECT_EQ(o->status, limit == 1000 ? httprequests::SUCCESS : httprequests::FAILED) << limit;
    EXPECT_LE(o->body.size(), limit);
  }
}

TEST_F(HttpClient, StalledServerEndsWithTheTimeOut)
{
  auto o = std::make_shared<Outcome>();
  httprequests::AsyncRequestParams p = get_params(server->url("/stall"), o);
  p.reqTimeoutMs = 300;
  auto t0 = std::chrono::steady_clock::now();
  fetch(p, o);
  EXPECT_EQ(o->status, httprequests::FAILED);
  // The bound is loose enough for a busy machine but well under the 15 seconds after which
  // pump_until gives up, so a time-out the client ignored would show.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// The two requests share nothing but the client, so the cookie must come from its own store. The
// first fetch has to finish before the second starts, or there would be nothing to send.
TEST_F(HttpClient, CookiesSetByOneResponseGoWithLaterRequests)
{
  auto set = std::make_shared<Outcome>();
  fetch(get_params(server->url("/cookie/set"), set), set);
  auto get = std::make_shared<Outcome>();
  fetch(get_params(server->url("/cookie/get"), get), get);
  EXPECT_EQ(get->body, "session=s3cr3t");
}

TEST_F(HttpClient, AtMostThirtyTwoTransfersRunAtOnce)
{
  httprequests::InitAsyncParams init;
  // Asks for more than the client grants. With 33 requests, a limit that followed this setting
  // would let them run together, and the server would count 33.
  init.maxConnections = 64;
  httprequests::init_async(init);
  std::vector<std::shared_ptr<Outcome>> all;
  // Long enough for all 32 to connect on a busy machine.
  std::vector<std::string> urls(33, server->url("/delay/1500"));
  for (const std::string &u : urls)
  {
    all.push_back(std::make_shared<Outcome>());
    httprequests::async_request(get_params(u, all.back()));
  }
  // The request that waits for a free slot counts as in flight as well, so this is 33 while at
  // most 32 run.
  EXPECT_EQ(httprequests::requests_in_flight(), 33);
  EXPECT_TRUE(pump_until([&] {
    for (auto &o : all)
      if (!o->released.load())
        return false;
    return true;
  }));
  auto stats = std::make_shared<Outcome>();
  fetch(get_params(server->url("/stats"), stats), stats);
  // The closing brace belongs to the match: it keeps a longer number such as 320 from passing. The
  // suite's other tests send one request at a time and so do not raise the server's maximum.
  EXPECT_NE(stats->body.find("\"max_concurrent\": 32}"), std::string::npos) << stats->body;
  // The setting belongs to the client and not to this test, so later tests would otherwise run
  // with 64.
  init.maxConnections = 10;
  httprequests::init_async(init);
}
} // namespace
