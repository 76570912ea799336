// The single-instance channel of a program: the stand-in for finding another
// instance's window by its class name and posting it a registered message.
//
// The running instance listens on a Unix stream socket named after the
// instance name: "$XDG_RUNTIME_DIR/brannoc/<name>" (the folder made 0700),
// or "<name>" in the abstract namespace when XDG_RUNTIME_DIR is unset, empty,
// names no folder of this user with mode 0700, or its path would not fit. A
// caller connects and writes one message byte; the listener reads it,
// checks that the peer runs under its own user id and hands the message on.
// A socket file left by an instance that died (connections refused) is
// taken over; a lock file beside it keeps two instances starting together
// from both listening.
//
// Any user may bind a name of the abstract namespace, so both sides check
// the other's user id there: a listener of another user is no instance of
// ours, and an instance that finds its name taken by one listens on the
// next of a few numbered names ("<name>.1", ...), which callers try too.
//
// The listener is a poll source of the message loop: accepting, reading and
// the hand-over all happen on the loop thread.
#pragma once

#include <msg_loop.h>

#include <stdint.h>
#include <string>
#include <vector>

enum : uint8_t
{
  SINGLE_INSTANCE_SHOW = 1,
  SINGLE_INSTANCE_CLOSE = 2,
};

enum class SingleInstanceListen
{
  Listening,
  OtherInstance, // a live instance listens on the name
  Failed,        // logged
};

// The socket address for a name (a leading '@' stands for the abstract
// namespace's zero byte), as the listener and callers use it first.
std::string single_instance_address(const char *name);

// Connects to the instance listening on `name` and hands it `message`;
// false when none listens (or it refused the connection). Any thread; waits
// at most `limit_ms` for the listener to take the message.
bool single_instance_notify(const char *name, uint8_t message, int limit_ms = 2000);

class SingleInstanceListener final : public IMsgLoopPollSource
{
public:
  // Called on the loop thread with every message byte a peer of the same
  // user sent.
  typedef void (*Handler)(uint8_t message, void *user_data);

  SingleInstanceListener(Handler handler, void *user_data) : onMessage(handler), userData(user_data) {}
  // Every byte value reaches the handler, not only the two of this
  // channel: for a peer whose protocol has messages of its own.
  void acceptAnyMessage(bool on) { anyMessage = on; }
  ~SingleInstanceListener() override;
  SingleInstanceListener(const SingleInstanceListener &) = delete;
  SingleInstanceListener &operator=(const SingleInstanceListener &) = delete;

  // Binds and listens; on success the listener joins the message loop's poll
  // sources (when a loop is open).
  SingleInstanceListen listen(const char *name);
  void stop();
  bool isListening() const { return listenFd >= 0; }

  int prepare(pollfd *fds, int max, int &timeout_ms) override;
  void dispatch(const pollfd *fds, int count) override;

private:
  // False with the errno of the failed bind or listen.
  bool bindAndListen(const std::string &address, int &bind_errno);
  // With `held_by_other_user` set the name is another user's: try the next.
  SingleInstanceListen listenAbstract(const std::string &address, bool &held_by_other_user);
  SingleInstanceListen listenInFolder(const std::string &address);
  SingleInstanceListen joinLoop(const std::string &address);
  void acceptPeers();
  // False when the peer is done (message taken, refused, closed).
  bool readPeer(int fd);

  Handler onMessage;
  void *userData;
  bool anyMessage = false;
  int listenFd = -1;
  int lockFd = -1;
  std::string socketPath; // the file to remove at stop; empty in the abstract namespace
  std::vector<int> peers;
};
