/*
 * Checks how ovd_fill_net_status turns a torrent status and a peer list into progress, bytes left,
 * ETA and speeds split by connection type. The first test passes no peers and varies the state and
 * the byte counts. The second passes three peers, then withdraws the metadata to see the same
 * input refused.
 */
#include "ovd_netStatus.h"

#include <ov_logCapture.h>

#include <gtest/gtest.h>

namespace
{
lt::peer_info peer(lt::connection_type_t type, int down, int up)
{
  lt::peer_info p;
  p.connection_type = type;
  p.payload_down_speed = down;
  p.payload_up_speed = up;
  return p;
}
} // namespace

TEST(NetStatus, ProgressIsTheShareOfTheWantedBytesInPlaceOrTheTorrents)
{
  const struct
  {
    const char *name;
    lt::torrent_status::state_t state;
    int64_t wanted, wantedDone;
    float torrentProgress;
    float progress;
  } cases[] = {
    {"a quarter in place", lt::torrent_status::downloading, 1000, 250, 0.2f, 0.25f},
    {"most of it there before the download began", lt::torrent_status::downloading, 1000, 960, 0.9f, 0.96f},
    {"everything wanted is there", lt::torrent_status::downloading, 1000, 1000, 0.99f, 1.f},
    {"nothing wanted", lt::torrent_status::downloading, 0, 0, 0.f, 1.f},
    {"checking", lt::torrent_status::checking_files, 1000, 500, 0.3f, 0.3f},
    {"seeding", lt::torrent_status::seeding, 1000, 1000, 1.f, 1.f},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    lt::torrent_status status;
    status.has_metadata = true;
    status.state = c.state;
    status.total_wanted = c.wanted;
    status.total_wanted_done = c.wantedDone;
    // The torrent's own figure differs from the byte share in the first three cases, where the
    // share has to win: 250 of 1000 gives 0.25, not 0.2. While checking it is the other way round:
    // 0.3 is expected although the share is 0.5.
    status.progress = c.torrentProgress;
    OvdNetStatus out;
    ASSERT_TRUE(ovd_fill_net_status(status, {}, out));
    EXPECT_FLOAT_EQ(out.progress, c.progress);
    EXPECT_EQ(out.toDownload, c.wanted - c.wantedDone);
    EXPECT_EQ(out.eta, -1); // nothing arrives
  }
}

TEST(NetStatus, PeersSplitIntoP2pAndHttpConnections)
{
  lt::torrent_status status;
  status.has_metadata = true;
  status.state = lt::torrent_status::downloading;
  status.total_wanted = 10000;
  status.total_wanted_done = 4000;
  status.num_peers = 3;
  const std::vector<lt::peer_info> peers = {peer(lt::peer_info::standard_bittorrent, 100, 7),
    peer(lt::peer_info::web_seed, 200, 0), peer(lt::peer_info::http_seed, 300, 0)};
  OvdNetStatus out;
  ASSERT_TRUE(ovd_fill_net_status(status, peers, out));
  EXPECT_EQ(out.p2pPeers, 1);
  EXPECT_EQ(out.httpPeers, 2);
  EXPECT_EQ(out.p2pDownloadSpeed, 100);
  EXPECT_EQ(out.httpDownloadSpeed, 500);
  EXPECT_EQ(out.uploadSpeed, 7);
  // 10000 - 4000 leaves 6000 bytes, and the P2P peer's 100 plus the HTTP peers' 200 + 300 make 600
  // a second, so 10 seconds.
  EXPECT_EQ(out.eta, 6000 / 600);
  EXPECT_EQ(out.peersUsed, 3);

  status.has_metadata = false;
  LogCapture log;
  EXPECT_FALSE(ovd_fill_net_status(status, peers, out));
  EXPECT_EQ(log.count("No torrent info found"), 1);
}
