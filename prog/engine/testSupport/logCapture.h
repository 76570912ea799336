// Collects the engine log's lines written while it lives, through the
// console handle of the log (a temporary file, removed at once).
#pragma once

#include <osApiWrappers/kvl_dbgStr.h>

#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

class LogCapture
{
public:
  LogCapture()
  {
    char path[] = "/tmp/log_capture_XXXXXX";
    fd = mkstemp(path);
    unlink(path);
    prev = debug_get_console_handle();
    debug_set_console_handle(fd);
  }
  // Threads of the code under test may still log as the capture ends: the
  // handle is put back first, and that waits for their writes to this file.
  ~LogCapture()
  {
    debug_set_console_handle(prev);
    close(fd);
  }
  std::string text() const
  {
    std::string s;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, buf, sizeof(buf), at)) > 0)
    {
      s.append(buf, size_t(n));
      at += n;
    }
    return s;
  }
  bool contains(const std::string &part) const { return text().find(part) != std::string::npos; }
  // How often `part` occurs in what was written.
  int count(const std::string &part) const
  {
    const std::string s = text();
    int n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
      n++;
    return n;
  }

private:
  int fd;
  intptr_t prev;
};
