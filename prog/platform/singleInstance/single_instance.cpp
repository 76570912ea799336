// A listener holds its socket and the sockets of peers that have connected
// but not yet written their byte; a peer of another user id is closed at
// accept, before anything it sends is read. A caller checks the listener's
// user id the same way when it connects.
#include "single_instance.h"

#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The folder below XDG_RUNTIME_DIR that holds the sockets of every instance.
const char SOCKET_FOLDER[] = "/brannoc";
// Names of the abstract namespace an instance tries: its own and this many
// numbered ones after it, for when other users hold the earlier ones.
constexpr int ABSTRACT_NAME_TRIES = 8;
// A name bound but not yet listening belongs to an instance starting this
// very moment, or to a squatter: asked again this often, 10 ms apart.
constexpr int STARTING_LISTENER_PROBES = 20;

bool fillAddress(const std::string &address, sockaddr_un &sa, socklen_t &len)
{
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  if (address.size() >= sizeof(sa.sun_path))
    return false;
  memcpy(sa.sun_path, address.data(), address.size());
  if (address[0] == '@')
    sa.sun_path[0] = '\0';
  len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (address[0] == '@' ? 0 : 1));
  return true;
}

std::string folderOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

// Null when the runtime folder is one of this user's with no access for
// others (as XDG_RUNTIME_DIR must be); else why not.
const char *runtimeFolderProblem(const char *folder)
{
  struct stat st;
  if (lstat(folder, &st) != 0)
    return "does not exist";
  if (!S_ISDIR(st.st_mode))
    return "is no folder";
  if (st.st_uid != geteuid())
    return "belongs to another user";
  if ((st.st_mode & 0777) != 0700)
    return "is open to other users";
  return nullptr;
}

// The folder exists as ours with no access for others, made so when needed.
bool makePrivateFolder(const std::string &folder)
{
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
  {
    logerr("Couldn't create %s, errno %d", folder.c_str(), errno);
    return false;
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
  {
    logerr("%s is not a folder of this user", folder.c_str());
    return false;
  }
  if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0)
  {
    logerr("Couldn't restrict %s, errno %d", folder.c_str(), errno);
    return false;
  }
  return true;
}

// Every address the instance of `name` may listen on, in the order tried.
std::vector<std::string> candidateAddresses(const char *name)
{
  const std::string first = single_instance_address(name);
  std::vector<std::string> all = {first};
  if (first[0] == '@')
    for (int i = 1; i < ABSTRACT_NAME_TRIES; i++)
      all.push_back(first + "." + std::to_string(i));
  return all;
}

struct Peer
{
  enum Kind
  {
    None,    // nothing listens (or the address does not fit)
    Ours,    // a listener of this user; fd is connected to it
    Foreign, // a listener of another user, already disconnected
  } kind = None;
  int fd = -1;
};

Peer connectTo(const std::string &address, int limit_ms)
{
  Peer peer;
  sockaddr_un sa;
  socklen_t len;
  if (!fillAddress(address, sa, len))
    return peer;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return peer;
  timeval tv = {limit_ms / 1000, (limit_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0)
  {
    close(fd);
    return peer;
  }
  ucred cred = {};
  socklen_t credLen = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0 || cred.uid != geteuid())
  {
    logdbg("Instance socket %s is held by user %d, not this one; ignored", address.c_str(), int(cred.uid));
    close(fd);
    peer.kind = Peer::Foreign;
    return peer;
  }
  peer.kind = Peer::Ours;
  peer.fd = fd;
  return peer;
}

// Whether our own instance listens there (a probe without a message).
Peer::Kind probe(const std::string &address, int limit_ms)
{
  const Peer peer = connectTo(address, limit_ms);
  if (peer.fd >= 0)
    close(peer.fd);
  return peer.kind;
}
} // namespace

std::string single_instance_address(const char *name)
{
  const char *xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg && !runtimeFolderProblem(xdg))
  {
    std::string path = std::string(xdg) + SOCKET_FOLDER + "/" + name;
    if (path.size() < sizeof(sockaddr_un::sun_path))
      return path;
  }
  return std::string("@") + name;
}

bool single_instance_notify(const char *name, uint8_t message, int limit_ms)
{
  for (const std::string &address : candidateAddresses(name))
  {
    const Peer peer = connectTo(address, limit_ms);
    if (peer.kind != Peer::Ours)
      continue;
    bool taken = false;
    if (write(peer.fd, &message, 1) == 1)
    {
      uint8_t ack = 0;
      const ssize_t n = read(peer.fd, &ack, 1);
      // A listener too busy to answer in time is there all the same; one that
      // closes without an answer refused the message.
      taken = n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    close(peer.fd);
    return taken;
  }
  return false;
}

SingleInstanceListener::~SingleInstanceListener() { stop(); }

SingleInstanceListen SingleInstanceListener::listen(const char *name)
{
  stop();
  const char *xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg)
    if (const char *problem = runtimeFolderProblem(xdg))
      logdbg("XDG_RUNTIME_DIR %s %s: instances meet in the abstract namespace", xdg, problem);
  const std::vector<std::string> addresses = candidateAddresses(name);
  if (addresses[0][0] != '@')
    return listenInFolder(addresses[0]);
  // Our instance may listen on any of the names, whichever others took.
  for (const std::string &address : addresses)
    if (probe(address, 1000) == Peer::Ours)
      return SingleInstanceListen::OtherInstance;
  for (const std::string &address : addresses)
  {
    bool heldByOtherUser = false;
    const SingleInstanceListen result = listenAbstract(address, heldByOtherUser);
    if (!heldByOtherUser)
      return result;
  }
  stop();
  logerr("Couldn't listen for other instances: every name of %s is taken by other users", name);
  return SingleInstanceListen::Failed;
}

bool SingleInstanceListener::bindAndListen(const std::string &address, int &bind_errno)
{
  sockaddr_un sa;
  socklen_t len;
  bind_errno = 0;
  if (!fillAddress(address, sa, len))
    return false;
  if (listenFd < 0)
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr *>(&sa), len) != 0)
  {
    bind_errno = errno;
    return false;
  }
  if (::listen(listenFd, 16) != 0)
  {
    bind_errno = errno;
    return false;
  }
  return true;
}

SingleInstanceListen SingleInstanceListener::listenAbstract(const std::string &address, bool &held_by_other_user)
{
  held_by_other_user = false;
  int error = 0;
  if (bindAndListen(address, error))
    return joinLoop(address);
  if (error != EADDRINUSE)
  {
    logerr("Couldn't listen on %s, errno %d", address.c_str(), error);
    stop();
    return SingleInstanceListen::Failed;
  }
  // Taken: by our instance starting at the same moment (it listens at once),
  // or by another user (this name is skipped).
  for (int i = 0; i < STARTING_LISTENER_PROBES; i++)
  {
    const Peer::Kind holder = probe(address, 1000);
    if (holder == Peer::Ours)
    {
      stop();
      return SingleInstanceListen::OtherInstance;
    }
    if (holder == Peer::Foreign)
      break;
    usleep(10000);
  }
  logdbg("%s is held by another user's socket; trying the next name", address.c_str());
  held_by_other_user = true;
  return SingleInstanceListen::Failed;
}

SingleInstanceListen SingleInstanceListener::listenInFolder(const std::string &address)
{
  if (!makePrivateFolder(folderOf(address)))
    return SingleInstanceListen::Failed;
  lockFd = open((address + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0 || flock(lockFd, LOCK_EX) != 0)
  {
    logerr("Couldn't lock %s.lock, errno %d", address.c_str(), errno);
    stop();
    return SingleInstanceListen::Failed;
  }
  int error = 0;
  bool listening = bindAndListen(address, error);
  if (!listening && error == EADDRINUSE)
  {
    if (probe(address, 1000) == Peer::Ours)
    {
      stop();
      return SingleInstanceListen::OtherInstance;
    }
    logdbg("Taking over %s of an instance that is gone", address.c_str());
    unlink(address.c_str());
    listening = bindAndListen(address, error);
  }
  if (!listening)
  {
    logerr("Couldn't listen on %s, errno %d", address.c_str(), error);
    stop();
    return SingleInstanceListen::Failed;
  }
  socketPath = address;
  close(lockFd);
  lockFd = -1;
  return joinLoop(address);
}

SingleInstanceListen SingleInstanceListener::joinLoop(const std::string &address)
{
  if (MsgLoop::isOpen())
    MsgLoop::addPollSource(this);
  logdbg("Listening for other instances on %s", address.c_str());
  return SingleInstanceListen::Listening;
}

void SingleInstanceListener::stop()
{
  MsgLoop::removePollSource(this);
  for (int fd : peers)
    close(fd);
  peers.clear();
  if (listenFd >= 0)
  {
    close(listenFd);
    listenFd = -1;
  }
  if (!socketPath.empty())
  {
    unlink(socketPath.c_str());
    socketPath.clear();
  }
  if (lockFd >= 0)
  {
    close(lockFd);
    lockFd = -1;
  }
}

int SingleInstanceListener::prepare(pollfd *fds, int max, int &)
{
  int n = 0;
  if (listenFd >= 0 && n < max)
    fds[n++] = {listenFd, POLLIN, 0};
  for (int fd : peers)
    if (n < max)
      fds[n++] = {fd, POLLIN, 0};
  return n;
}

void SingleInstanceListener::dispatch(const pollfd *fds, int count)
{
  std::vector<int> ready;
  for (int i = 0; i < count; i++)
    if (fds[i].revents)
    {
      if (fds[i].fd == listenFd)
        acceptPeers();
      else
        ready.push_back(fds[i].fd);
    }
  for (int fd : ready)
    if (!readPeer(fd))
    {
      close(fd);
      std::erase(peers, fd);
    }
}

void SingleInstanceListener::acceptPeers()
{
  for (;;)
  {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
    {
      logdbg("Instance message refused from user %d", int(cred.uid));
      close(fd);
      continue;
    }
    peers.push_back(fd);
  }
}

bool SingleInstanceListener::readPeer(int fd)
{
  uint8_t message = 0;
  const ssize_t n = read(fd, &message, 1);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return true;
  if (n != 1)
    return false;
  if (!anyMessage && message != SINGLE_INSTANCE_SHOW && message != SINGLE_INSTANCE_CLOSE)
  {
    logdbg("Unknown instance message %d ignored", int(message));
    return false;
  }
  const uint8_t ack = 1;
  (void)!write(fd, &ack, 1);
  onMessage(message, userData);
  return false;
}
