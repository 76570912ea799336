// The seed endpoints: which web seed a connection came from.
#include "ovd_torrentLink.h"

#include <gtest/gtest.h>

// A seed whose host is an address is known by its endpoint as soon as it is
// added: a bad copy in its very first answer is blamed on it, not on nobody.
TEST(OvdSeedEndpoints, AnAddressNeedsNoLookupAndIsKnownAtOnce)
{
  const struct
  {
    const char *url, *address;
    uint16_t port;
  } cases[] = {
    {"http://127.0.0.1:8080/proj/1.0", "127.0.0.1", 8080},
    {"http://127.0.0.2/proj", "127.0.0.2", 80},
    {"https://127.0.0.1/proj", "127.0.0.1", 443},
  };
  for (const auto &c : cases)
  {
    OvdSeedEndpoints endpoints;
    endpoints.resolve(c.url);
    const lt::tcp::endpoint at(lt::make_address(c.address), c.port);
    EXPECT_EQ(endpoints.seedOf(at, {c.url}), c.url) << c.url;
    EXPECT_EQ(endpoints.seedOf(lt::tcp::endpoint(lt::make_address(c.address), uint16_t(c.port + 1)), {c.url}), "")
      << c.url;
  }
}
