// Every test of this program ends with the online library's requests
// ended: a request's thread logs its own end after the request finished,
// and a thread still on its way there would write that line into the log
// capture of the next test.
#include "ov_http.h"

#include <gtest/gtest.h>

namespace
{
class RequestsEndWithTheirTest : public ::testing::EmptyTestEventListener
{
  void OnTestEnd(const ::testing::TestInfo &) override { OvHttp::getClient()->stopAll(); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RequestsEndWithTheirTest);
  return true;
}();
} // namespace
