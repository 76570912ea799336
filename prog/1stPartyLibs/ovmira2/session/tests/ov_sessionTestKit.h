// What the session tests share: a session pointed at the online-service
// stand-in, the stand-in's record of the requests it got, a callback that
// records its one onDone, and the fixtures that give every test a freshly
// reset stand-in (and, for the page-opening actions, the fake browser).
#pragma once

#include <ov_httpTestKit.h>
#include "ov_session.h"
#include "ov_text.h"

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

// The Steam ticket the stand-in accepts (tools/ovservice/data/accounts.json).
inline const std::string ov_steam_ticket("\x14\x00\x00\x00\x00\xff\x00\xff\x80\x81\xfe\xff\x0a\x0d", 14);

// The 40 lower-case hexadecimal digits of the text's SHA-1, as the session
// signs its guest and Firebase logins.
inline std::string ov_test_sha1(const std::string &text)
{
  return ov_sha1_hex((const uint8_t *)text.data(), text.size());
}

// Users the stand-in knows, with their passwords.
constexpr const char *alice = "alice@lan.ovtest";
constexpr const char *alice_pw = "Alice-pw-7f3k9q";
constexpr const char *bob = "bob@lan.ovtest";
constexpr const char *bob_pw = "Bob-pw-2m8x4z";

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

// Every test starts with a reset stand-in and a session on it.
class SessionTest : public ::testing::Test
{
protected:
  void SetUp() override;
  // A new session as this fixture's tests want it.
  virtual SessionPtr fresh() { return ov_test_session(service); }
  void logIn() { ASSERT_EQ(session->login(alice, alice_pw, true, nullptr), 0u); }

  const OvService *service = nullptr;
  SessionPtr session;
};

// ...and the desktop's opener is the fake browser, which writes down the
// pages it is asked to open and logs nobody in at the portal unless the test
// names a user in OV_FAKE_BROWSER_LOGIN.
class SessionBrowserTest : public SessionTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  // The pages the fake browser was asked to open, a line each, once it has
  // written `lines` of them (it runs beside the test) or after 10 s.
  std::string opened(size_t lines = 1);

  std::string browserLog;
};
