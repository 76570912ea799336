// What the session tests share: a session pointed at the online-service
// stand-in, the stand-in's record of the requests it got, and a callback
// that records its one onDone.
#pragma once

#include "ov_httpTestKit.h"
#include "ov_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SessionRelease
{
  void operator()(OvSession *s) const { s->release(); }
};
typedef std::unique_ptr<OvSession, SessionRelease> SessionPtr;

// A session for the game "vantorra" whose four host kinds are the
// stand-in's first address.
SessionPtr ov_test_session(const OvService *service, uint32_t gapp_id = 0);

struct RecordedRequest
{
  std::string host, path;
  std::map<std::string, std::string> fields;
  std::map<std::string, std::string> headers;
  std::string field(const std::string &name) const
  {
    auto it = fields.find(name);
    return it == fields.end() ? "<absent>" : it->second;
  }
};
// Every request the stand-in recorded since its last reset.
std::vector<RecordedRequest> ov_recorded(const OvService *service);

class DoneRecorder : public IOvmira2Cb
{
public:
  // Waits until a running onDone has returned, so a test may destroy the
  // recorder as soon as it has seen the call.
  virtual ~DoneRecorder() { std::lock_guard<std::mutex> guard(lock); }
  void onDone(uint32_t action_id, void *action, uint32_t status, void *result) override
  {
    std::lock_guard<std::mutex> guard(lock);
    actionId = action_id;
    doneAction = action;
    doneStatus = status;
    doneResult = result;
    thread = std::this_thread::get_id();
    calls++;
    called.set();
  }
  bool wait(uint32_t ms = 30000) { return called.wait(ms); }

  uint32_t actionId = 0, doneStatus = 0;
  void *doneAction = nullptr, *doneResult = nullptr;
  std::thread::id thread;
  std::atomic<int> calls{0};
  OvEvent called;
  std::mutex lock;
};
