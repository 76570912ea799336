// The download's requests to BitTorrent peers, one plugin part on each
// BitTorrent connection of the torrent (web seeds go their own way).
//
// libtorrent keeps as many requests outstanding at a peer as the "reqq" the
// peer advertises, whatever its own limit says, and a peer may count the
// last of them as one too many: transmission refuses it, and the refusal
// comes many seconds later, while the download's end waits for that block.
// The part sends at most reqq - 1 requests ahead and holds the others back
// until answers make room; libtorrent sees them as sent. A request
// libtorrent cancels leaves the count at once, as it leaves the peer's
// queue; one held back goes out with its cancel right behind it, so that
// the peer refuses it, the answer libtorrent waits for, instead of
// serving a block nobody wants.
//
// libtorrent also gives a request up at a peer that has not answered it in
// time, but asks that peer for the block only once the peer refuses it:
// with no other source, the download waits. Once a second the part asks the
// peer again for every such block that no other connection has taken.
#pragma once

#include "ovd_plugins.h"

// For add_torrent_params::extensions; no state of its own across torrents.
OvdPluginFactory ovd_create_request_gate();
