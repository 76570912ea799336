// The agent's readers of outside data as entries taking arbitrary bytes:
// a target file, a game folder's launcher archive, and what a peer writes on
// the launcher's bus. The libFuzzer targets in ../fuzz call them, and the
// corpus replay test runs the saved corpora through them in every ordinary
// build. Each works in a temporary folder of its own, made on first use.
#pragma once

#include "agent_bus.h"
#include "agent_main.h"
#include "agent_messages.h"
#include "agent_target.h"
#include "launcher_archive.h"

#include <tempDir.h>

#include <ov_file.h>
#include <ov_log.h>
#include <ov_versionAction.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define AGENT_FUZZ_CHECK(cond)                                          \
  do                                                                    \
  {                                                                     \
    if (!(cond))                                                        \
    {                                                                   \
      fprintf(stderr, "agent fuzz check failed: %s\n", #cond);          \
      abort();                                                          \
    }                                                                   \
  } while (0)

// Writes the bytes as the whole file: plainly, without the sync of the
// product's writes, which would make the fuzzer crawl.
inline void agent_fuzz_write(const std::string &path, const uint8_t *data, size_t size)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
    abort();
}

inline bool agent_fuzz_no_control(const std::string &text)
{
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F)
      return false;
  return true;
}

// The bytes as a target file. A target that loads holds what the loader
// promises: an existing full folder, a project, a full program path, no
// control character, hosts of the host table.
inline void fuzz_agent_target(const uint8_t *data, size_t size)
{
  // One entry's files, kept for the process.
  static const TempDir made("kv_agent_fuzz_target");
  const std::string &folder = made.path;
  static HostTable hosts;
  setAgentDataBlockSwitches();
  OvLogSink previous = ov_log_set_sink(nullptr);
  const OvPath file(folder + "/target.blk");
  agent_fuzz_write(file.text(), data, size);
  AgentTarget target;
  OvPath game;
  const TargetLoad result = loadTarget(file, target, game, hosts, DefaultHosts{"127.0.0.1:9", ""});
  if (result == TargetLoad::Usable)
  {
    AGENT_FUZZ_CHECK(game.isFull() && ov_folder_exists(game));
    AGENT_FUZZ_CHECK(!target.project.empty() && target.execute.isFull());
    const std::string *texts[] = {&target.project, &target.tag, &target.params, &target.bgParameter, &target.launcher,
      &target.execute.text(), &game.text()};
    for (const std::string *text : texts)
      AGENT_FUZZ_CHECK(agent_fuzz_no_control(*text));
    AGENT_FUZZ_CHECK(target.host < hosts.size());
    AGENT_FUZZ_CHECK(target.address < int32_t(hosts.size()));
    for (uint32_t h : target.fallbackHosts)
      AGENT_FUZZ_CHECK(h < hosts.size());
  }
  ov_log_set_sink(previous);
}

// The bytes as a game folder's launcher archive: its version is a version
// text or nothing, and the switch-off of the background update writes only
// into the game folder.
inline void fuzz_agent_launcher_archive(const uint8_t *data, size_t size)
{
  static const TempDir made("kv_agent_fuzz_archive");
  const std::string &root = made.path;
  setAgentDataBlockSwitches();
  OvLogSink previous = ov_log_set_sink(nullptr);
  const OvPath game(root + "/game");
  ov_delete_tree(game, true);
  ov_create_folders(game);
  agent_fuzz_write(OvPath(game, LAUNCHER_ARCHIVE_NAME).text(), data, size);
  const std::string version = readLauncherVersion(game);
  AGENT_FUZZ_CHECK(version.empty() || ov_version_text_ok(OvBytes(version.begin(), version.end())));
  disableLauncherBgUpdate(game);
  const OvPathSet folders = ov_find_folders(OvPath(root), "*", false);
  AGENT_FUZZ_CHECK(folders.size() == 1 && *folders.begin() == game);
  AGENT_FUZZ_CHECK(ov_find_files(OvPath(root), "*", false).empty());
  for (const OvPath &f : ov_find_files(game, "*", true))
    AGENT_FUZZ_CHECK(ov_path_parent(f.text()) == game);
  ov_log_set_sink(previous);
}

namespace agent_fuzz
{
struct BusRecord
{
  int reloads = 0, quits = 0;
};

inline intptr_t record_agent_messages(MsgWindow *w, uint32_t message, uintptr_t, intptr_t)
{
  BusRecord *r = static_cast<BusRecord *>(MsgLoop::userData(w));
  if (r && message == AGENT_MSG_RELOAD_TARGETS)
    r->reloads++;
  if (r && message == AGENT_MSG_QUIT)
    r->quits++;
  return 0;
}

// Writes the bytes as a peer of the bus and runs the loop until the
// listener is done with the peer; the messages the loop got.
inline void run_peer(const uint8_t *data, size_t size, uint32_t bus_message, BusRecord &record)
{
  sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  const std::string address = single_instance_address(AGENT_BUS_CHANNEL);
  if (address.size() >= sizeof(sa.sun_path))
    abort();
  memcpy(sa.sun_path, address.data(), address.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
    abort();
  size_t sent = 0;
  while (sent < size)
  {
    const ssize_t n = write(fd, data + sent, size - sent);
    if (n <= 0)
      break;
    sent += size_t(n);
  }
  shutdown(fd, SHUT_WR);
  // The listener answers one byte and closes, or just closes: done at the
  // end of the stream, and once what the handler posted has arrived.
  for (int pass = 0; pass < 5000; pass++)
  {
    agentLoopPass(bus_message, 1);
    char ack;
    const ssize_t n = recv(fd, &ack, 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
      break;
  }
  close(fd);
  for (int pass = 0; pass < 3; pass++)
    agentLoopPass(bus_message, 0);
}
} // namespace agent_fuzz

// The bytes as what a peer writes on the launcher's bus: only its first byte
// is a message, 1 reloads and quits, 2 reloads, anything else is logged and
// runs nothing.
inline void fuzz_agent_bus(const uint8_t *data, size_t size)
{
  static const TempDir made("kv_agent_fuzz_bus");
  const std::string &runtime = made.path;
  const char *saved = getenv("XDG_RUNTIME_DIR");
  const std::string before = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  OvLogSink previous = ov_log_set_sink(nullptr);
  const bool ownLoop = MsgLoop::open();
  agent_fuzz::BusRecord record;
  MsgWindow *window = MsgLoop::createWindow(agent_fuzz::record_agent_messages, &record);
  MsgWindow *agentWindow = agentWindowHandle();
  setAgentWindowHandle(window);
  {
    AgentBus bus;
    if (!bus.listen())
      abort();
    agent_fuzz::run_peer(data, size, bus.messageId(), record);
    bus.stop();
  }
  setAgentWindowHandle(agentWindow);
  MsgLoop::destroyWindow(window);
  if (ownLoop)
    MsgLoop::close();
  const int first = size ? data[0] : -1;
  AGENT_FUZZ_CHECK(record.reloads == (first == 1 || first == 2 ? 1 : 0));
  AGENT_FUZZ_CHECK(record.quits == (first == 1 ? 1 : 0));
  ov_log_set_sink(previous);
  if (saved)
    setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}
