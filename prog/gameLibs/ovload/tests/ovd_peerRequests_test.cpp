// The download's requests to a peer that is its only source: one that
// refuses the request past its advertised queue, late, as transmission does,
// one that loses a request, and requests the download cancels.
#include "ovd_project.h"
#include "ovd_testDownload.h"
#include "ovd_testWirePeer.h"

#include <eventually.h>
#include <ov_logCapture.h>

#include <libtorrent/torrent_handle.hpp>

namespace
{
struct PeerRequests : DownloadFixture
{
  PeerRequests() { cb.queued = false; }

  // A loader of its own that knows `peer` alone, its session changed by
  // `settings`; libtorrent gives a request up after at least two seconds.
  OvdLoader *peerOnlyLoader(const TestWirePeer &peer, lt::settings_pack settings)
  {
    OvdLoader *own = ovd_test_loader<OvdLoader>(store.path);
    own->setAllowUnsignedOvp(true);
    own->forceAddPeer("127.0.0.1", peer.port());
    own->waitForResolutions();
    settings.set_int(lt::settings_pack::request_timeout, 2);
    own->startSession()->apply_settings(settings);
    return own;
  }

  // How the peer treats the requests it gets.
  struct Behaviour
  {
    int reqq;
    std::chrono::milliseconds rejectDelay;
    std::set<std::pair<int, int>> lost;
  };

  static TestWirePeer::Options optionsOf(const Behaviour &behaviour)
  {
    TestWirePeer::Options options;
    options.reqq = behaviour.reqq;
    options.rejectDelay = behaviour.rejectDelay;
    options.lost = behaviour.lost;
    return options;
  }

  void expectGameIn(const TempFolder &folder)
  {
    for (const char *file : {"a.pak", "b.pak"})
      EXPECT_EQ(ovd_file_sha1_hex(folder.at(file)), ovd_file_sha1_hex(seed.at(std::string("game/") + file))) << file;
  }
};
} // namespace

TEST_F(PeerRequests, TheOnlyPeerGetsNoRequestItRefusesAndALostOneIsAskedAgain)
{
  // A piece is one block here: piece 40 is the block (40, 0).
  writeGame({{"a.pak", 96 * DL_PIECE}, {"b.pak", 30000}}, true);
  const struct
  {
    const char *name;
    Behaviour peer;
    int asksForLost; // -1: nothing lost
  } cases[] = {
    {"refusals 4 s late", {8, std::chrono::milliseconds(4000), {}}, -1},
    {"a lost request", {250, std::chrono::milliseconds(0), {{40, 0}}}, 2},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(ov_copy_file(game.at("game.ovp"), folder.at("game.ovp"), true));
    TestWirePeer peer(game.at("game.ovp"), seed.path, optionsOf(c.peer));
    OvdLoader *own = peerOnlyLoader(peer, {});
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
    expectGameIn(folder);
    own->release();
  }
}

// A failed write turns the torrent to uploading only, and libtorrent cancels
// every request, the ones held back from the peer too; the test turns it so
// itself. The peer is to serve none of them later but a block libtorrent
// wants again, and the download goes on.
TEST_F(PeerRequests, ACancelledRequestIsNotServedLaterAndTheDownloadGoesOn)
{
  writeGame({{"a.pak", 16 * DL_PIECE}, {"b.pak", 30000}}, true);
  const struct
  {
    const char *name;
    Behaviour peer;
    int servedAfterCancel;
  } cases[] = {
    {"one request at the peer, one held back", {2, std::chrono::milliseconds(0), {}}, 0},
    {"seven at the peer, refusals 1 s late", {8, std::chrono::milliseconds(1000), {}}, 0},
    // Its cancel unanswered, libtorrent gives the block up and wants it.
    {"a lost request", {250, std::chrono::milliseconds(0), {{3, 0}}}, 1},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(ov_copy_file(game.at("game.ovp"), folder.at("game.ovp"), true));
    TestWirePeer::Options options = optionsOf(c.peer);
    // Slow enough that most of the download is still to come when the test
    // cancels.
    options.rate = 128 << 10;
    TestWirePeer peer(game.at("game.ovp"), seed.path, options);
    lt::settings_pack settings;
    // Else libtorrent leaves a seed as soon as the torrent uploads only.
    settings.set_bool(lt::settings_pack::close_redundant_connections, false);
    // The peer speaks TCP only; a uTP attempt first takes seconds.
    settings.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    OvdLoader *own = peerOnlyLoader(peer, settings);
    LogCapture log;
    seen.clear();
    {
      OvdProject project(own, "game", folder.path, &cb);
      project.download();
      EXPECT_TRUE(eventually([&] { return peer.served() >= 6; }, std::chrono::seconds(20)));
      const std::vector<lt::torrent_handle> torrents = own->startSession()->get_torrents();
      EXPECT_EQ(torrents.size(), 1u);
      for (const lt::torrent_handle &torrent : torrents)
        torrent.set_flags(lt::torrent_flags::upload_mode);
      EXPECT_TRUE(eventually([&] { return peer.cancels() > 0; }, std::chrono::seconds(20)));
      for (const lt::torrent_handle &torrent : torrents)
        torrent.unset_flags(lt::torrent_flags::upload_mode);
      EXPECT_TRUE(collectUntil(line("download done"), 20)) << ::testing::PrintToString(log.lines());
      project.stop();
    }
    EXPECT_EQ(peer.servedAfterCancel(), c.servedAfterCancel);
    expectGameIn(folder);
    own->release();
  }
}
