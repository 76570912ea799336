// What the client's tests share: a callback that records every call it
// gets, and a loop that drives the client on the test's thread.
#pragma once

#include <testServices.h>

#include <asyncHTTPClient.h>
#include <util/kvl_delayedAction.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

struct Outcome
{
  std::atomic<int> done{0}, released{0};
  httprequests::RequestStatus status = httprequests::SUCCESS;
  int code = -1;
  std::string url; // what the request's parameters point to
  std::string body, ip, order;
  std::map<std::string, std::string> headers; // as delivered, names as the server wrote them
  int headerBlocks = 0;
  int64_t consumed = 0, progressTotal = 0, progressReceived = 0;
  std::thread::id doneThread;
  bool consume = false;
  std::function<void()> onData;

  const std::string *header(const char *name) const
  {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

class RecordingCallback final : public httprequests::IAsyncHTTPCallback
{
public:
  explicit RecordingCallback(std::shared_ptr<Outcome> o) : o(std::move(o)) {}
  void onRequestDone(httprequests::RequestStatus status, int http_code, std::span<const char> body,
    const httprequests::ResponseHeaders &headers) override
  {
    o->status = status;
    o->code = http_code;
    o->body.assign(body.data(), body.size());
    for (const auto &[name, value] : headers)
      o->headers[std::string(name)] = std::string(value);
    o->doneThread = std::this_thread::get_id();
    o->order += "done ";
    o->done++;
  }
  void onPrimaryIp(const char *ip) override
  {
    o->ip = ip;
    o->order += "ip ";
  }
  void onProgress(int64_t total, int64_t received) override
  {
    o->progressTotal = total;
    o->progressReceived = received;
  }
  void onResponseHeaders(const httprequests::ResponseHeaders &) override { o->headerBlocks++; }
  bool onResponseData(std::span<const char> chunk) override
  {
    if (o->order.empty() || o->order.back() != '.')
      o->order += "data.";
    if (o->onData)
      o->onData();
    if (!o->consume)
      return false;
    o->consumed += int64_t(chunk.size());
    return true;
  }
  void release() override
  {
    o->order += "release";
    o->released++;
    delete this;
  }

private:
  std::shared_ptr<Outcome> o;
};

// Polls (and runs the main thread's delayed actions) until `done` or the
// time-out; true when done.
inline bool pump_until(const std::function<bool()> &done, int timeout_ms = 15000)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    httprequests::poll();
    perform_delayed_actions();
    httprequests::wait_for_activity(5);
  }
  return true;
}

inline httprequests::AsyncRequestParams get_params(const std::string &url, const std::shared_ptr<Outcome> &o)
{
  o->url = url;
  httprequests::AsyncRequestParams p;
  p.url = o->url.c_str();
  p.reqType = httprequests::ReqType::GET;
  p.callback = new RecordingCallback(o);
  return p;
}

// Starts the request and drives it to its delivery.
inline std::shared_ptr<Outcome> fetch(httprequests::AsyncRequestParams p, std::shared_ptr<Outcome> o)
{
  httprequests::async_request(p);
  EXPECT_TRUE(pump_until([&] { return o->released.load() > 0; })) << p.url;
  return o;
}
