// The download's requests to a peer that is its only source: one that
// refuses the request past its advertised queue, late, as transmission does,
// and one that loses a request.
#include "ovd_project.h"
#include "ovd_testDownload.h"
#include "ovd_testWirePeer.h"

#include <ov_logCapture.h>

namespace
{
struct PeerRequests : DownloadFixture
{
  PeerRequests() { cb.queued = false; }
};
} // namespace

TEST_F(PeerRequests, TheOnlyPeerGetsNoRequestItRefusesAndALostOneIsAskedAgain)
{
  // A piece is one block here: piece 40 is the block (40, 0).
  writeGame({{"a.pak", 96 * DL_PIECE}, {"b.pak", 30000}}, true);
  const struct
  {
    const char *name;
    int reqq;
    std::chrono::milliseconds rejectDelay;
    std::set<std::pair<int, int>> lost;
    int asksForLost; // -1: nothing lost
  } cases[] = {
    {"refusals 4 s late", 8, std::chrono::milliseconds(4000), {}, -1},
    {"a lost request", 250, std::chrono::milliseconds(0), {{40, 0}}, 2},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(ov_copy_file(game.at("game.ovp"), folder.at("game.ovp"), true));
    TestWirePeer::Options options;
    options.reqq = c.reqq;
    options.rejectDelay = c.rejectDelay;
    options.lost = c.lost;
    TestWirePeer peer(game.at("game.ovp"), seed.path, options);
    OvdLoader *own = ovd_test_loader<OvdLoader>(store.path);
    own->setAllowUnsignedOvp(true);
    own->forceAddPeer("127.0.0.1", peer.port());
    own->waitForResolutions();
    // libtorrent gives a request up after at least two seconds.
    lt::settings_pack quick;
    quick.set_int(lt::settings_pack::request_timeout, 2);
    own->startSession()->apply_settings(quick);
    LogCapture log;
    seen.clear();
    {
      OvdProject project(own, "game", folder.path, &cb);
      project.download();
      EXPECT_TRUE(collectUntil(line("download done"), 20)) << ::testing::PrintToString(log.lines());
      project.stop();
    }
    EXPECT_EQ(peer.rejected(), 0);
    if (c.asksForLost >= 0)
    {
      EXPECT_EQ(peer.requestsOf(40, 0), c.asksForLost);
    }
    for (const char *file : {"a.pak", "b.pak"})
      EXPECT_EQ(ovd_file_sha1_hex(folder.at(file)), ovd_file_sha1_hex(seed.at(std::string("game/") + file))) << file;
    own->release();
  }
}
