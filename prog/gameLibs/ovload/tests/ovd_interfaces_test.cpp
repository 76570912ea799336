// The launcher and the engine are built against the same slot order and
// record layout: a reordered slot or field breaks them silently, so the
// order is pinned here. (Itanium C++ ABI: a pointer to a virtual member
// holds one more than its byte offset in the vtable.)
#include <ovload/ovd_interfaces.h>

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

namespace
{
// Gives the vtable index of a virtual method from the pointer to it. It holds only for virtual
// methods: for others the pointer carries a code address, and the result would mean nothing.
template <class Method>
size_t slot_of(Method method)
{
  // A member pointer can't be cast to an integer, so its bytes are copied. It is wider than one
  // word, as a this-adjustment follows, and only the first word holds the vtable offset.
  ptrdiff_t raw = 0;
  memcpy(&raw, &method, sizeof(raw));
  // With 8-byte pointers, slot 6 lies at byte 48 and is stored as 49, so (49 - 1) / 8 gives 6
  // again.
  return size_t(raw - 1) / sizeof(void *);
}
} // namespace

TEST(Interfaces, SlotsKeepTheirOrder)
{
  typedef IOvmira2Downloader D;
  typedef IOvmira2DownloaderProject P;
  typedef IOvmira2DownloaderProjectCB C;
  // A method added or removed ahead of a listed one shifts its slot, so each row also guards the
  // count of slots before it. Methods appended at the end of an interface leave these numbers as
  // they are.
  const struct
  {
    const char *name;
    size_t slot, expected;
  } cases[] = {
    {"downloader release", slot_of(&D::release), 0},
    {"downloader setListenPorts", slot_of(&D::setListenPorts), 6},
    {"downloader forceAddPeer", slot_of(&D::forceAddPeer), 15},
    {"downloader setPreferRc4", slot_of(&D::setPreferRc4), 25},
    {"downloader createProject", slot_of(&D::createProject), 28},
    {"project getState", slot_of(&P::getState), 0},
    {"project poll", slot_of(&P::poll), 5},
    {"project checkFast", slot_of(&P::checkFast), 11},
    {"project purifyEx", slot_of(&P::purifyEx), 18},
    {"project setFileTimeCheckMode", slot_of(&P::setFileTimeCheckMode), 31},
    {"project setPreviousOvpPath", slot_of(&P::setPreviousOvpPath), 37},
    {"project getErrorText", slot_of(&P::getErrorText), 42},
    {"project stopCurrent", slot_of(&P::stopCurrent), 44},
    {"callback onStateChanged", slot_of(&C::onStateChanged), 0},
    {"callback onFileComplete", slot_of(&C::onFileComplete), 4},
    {"callback onError", slot_of(&C::onError), 11},
    {"callback onDownloadSize", slot_of(&C::onDownloadSize), 14},
    {"callback usePollQueue", slot_of(&C::usePollQueue), 17},
    {"stats timing", slot_of(&IOvmira2DownloaderStats::timing), 2},
    {"peers release", slot_of(&IOvmira2DownloaderPeers::release), 2},
    {"ovp getFile", slot_of(&IOvmira2Ovp::getFile), 4},
    {"ovp release", slot_of(&IOvmira2Ovp::release), 5},
    {"ovp file inPack", slot_of(&IOvmira2OvpFile::inPack), 8},
    {"ovp file getParent", slot_of(&IOvmira2OvpFile::getParent), 11},
    {"strings at", slot_of(&IOvmira2Strings::at), 2},
    {"string c_str", slot_of(&IOvmira2String::c_str), 2},
  };
  // EXPECT rather than ASSERT, so one run names every row that moved.
  for (const auto &c : cases)
    EXPECT_EQ(c.slot, c.expected) << c.name;
}

TEST(Interfaces, RecordsKeepTheirLayout)
{
  // Offsets are in bytes and depend on the size and padding of all earlier fields, so a changed
  // type shows up at the next listed field.
  const struct
  {
    const char *name;
    size_t offset, expected;
  } cases[] = {
    {"paused", offsetof(OvdNetStatus, paused), 4},
    {"projectSize", offsetof(OvdNetStatus, projectSize), 8},
    {"peersUsed", offsetof(OvdNetStatus, peersUsed), 48},
    {"httpPeers", offsetof(OvdNetStatus, httpPeers), 56},
    {"uploadSpeed", offsetof(OvdNetStatus, uploadSpeed), 64},
    {"eta", offsetof(OvdNetStatus, eta), 88},
    {"seedingTime", offsetof(OvdNetStatus, seedingTime), 112},
    {"peer port", offsetof(OvdPeerRecord, port), 32},
    {"peer fromTracker", offsetof(OvdPeerRecord, fromTracker), 64},
    {"peer client", offsetof(OvdPeerRecord, client), 84},
    {"peer roundTripTime", offsetof(OvdPeerRecord, roundTripTime), 608},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.offset, c.expected) << c.name;
  // The sizes cover what follows the last listed offset: seedingTime starts at 112, which leaves 8
  // bytes up to 120.
  EXPECT_EQ(sizeof(OvdNetStatus), 120u);
  EXPECT_EQ(sizeof(OvdSessionTraffic), 24u);
}

// An index equal to the count must give null, also in an empty list, where that index is 0. The
// lists are made with new but given up through release().
TEST(Interfaces, ListsAnswerNullPastTheirEnd)
{
  OvdStrings *list = new OvdStrings;
  list->items.push_back("a");
  EXPECT_STREQ(list->at(0), "a");
  EXPECT_EQ(list->at(1), nullptr);
  list->release();
  OvdPeersInfo *peers = new OvdPeersInfo;
  EXPECT_EQ(peers->count(), 0u);
  EXPECT_EQ(peers->peer(0), nullptr);
  peers->release();
}
