// A listener holds its socket and the sockets of peers that have connected
// but not yet written their byte; a peer of another user id is closed at
// accept, before anything it sends is read.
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

int connectTo(const std::string &address, int limit_ms)
{
  sockaddr_un sa;
  socklen_t len;
  if (!fillAddress(address, sa, len))
    return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  timeval tv = {limit_ms / 1000, (limit_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0)
  {
    close(fd);
    return -1;
  }
  return fd;
}
} // namespace

std::string single_instance_address(const char *name)
{
  const char *xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg)
  {
    std::string path = std::string(xdg) + SOCKET_FOLDER + "/" + name;
    if (path.size() < sizeof(sockaddr_un::sun_path))
      return path;
  }
  return std::string("@") + name;
}

bool single_instance_notify(const char *name, uint8_t message, int limit_ms)
{
  const int fd = connectTo(single_instance_address(name), limit_ms);
  if (fd < 0)
    return false;
  bool taken = false;
  if (write(fd, &message, 1) == 1)
  {
    uint8_t ack = 0;
    const ssize_t n = read(fd, &ack, 1);
    // A listener too busy to answer in time is there all the same; one that
    // closes without an answer refused the message.
    taken = n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  close(fd);
  return taken;
}

SingleInstanceListener::~SingleInstanceListener() { stop(); }

SingleInstanceListen SingleInstanceListener::listen(const char *name)
{
  stop();
  const std::string address = single_instance_address(name);
  const bool inFolder = address[0] != '@';
  if (inFolder)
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
  }
  sockaddr_un sa;
  socklen_t len;
  if (!fillAddress(address, sa, len))
  {
    stop();
    return SingleInstanceListen::Failed;
  }
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int bound = listenFd < 0 ? -1 : bind(listenFd, reinterpret_cast<sockaddr *>(&sa), len);
  if (bound != 0 && errno == EADDRINUSE)
  {
    const int probe = inFolder ? connectTo(address, 1000) : -1;
    if (probe >= 0 || !inFolder)
    {
      if (probe >= 0)
        close(probe);
      stop();
      return SingleInstanceListen::OtherInstance;
    }
    logdbg("Taking over %s of an instance that is gone", address.c_str());
    unlink(address.c_str());
    bound = bind(listenFd, reinterpret_cast<sockaddr *>(&sa), len);
  }
  if (bound != 0 || ::listen(listenFd, 16) != 0)
  {
    logerr("Couldn't listen on %s, errno %d", address.c_str(), errno);
    stop();
    return SingleInstanceListen::Failed;
  }
  if (inFolder)
  {
    socketPath = address;
    close(lockFd);
    lockFd = -1;
  }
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
