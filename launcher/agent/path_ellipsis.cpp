/*
 * Cuts whole components from the middle of a path, growing the tail leftwards while the result
 * still fits.
 */
#include "path_ellipsis.h"

#include <ov_text.h>

std::string path_ellipsis(const std::string &path, size_t max_chars)
{
  if (ov_utf8_length(path) <= max_chars)
    return path;
  const size_t head_end = path.find('/', 1);
  const size_t last = path.rfind('/');
  if (head_end == std::string::npos || last == head_end)
    return path;
  const std::string head = path.substr(0, head_end);
  const std::string dots = "/...";
  // The tail from the last separators that still fit, at least the file name.
  size_t tail_at = last;
  // "/home/user/games/run" at 19: 9 for "/home/...", plus 4 for "/run"; with "/games/run" it makes
  // 19 and fits, with "/user" 24.
  for (size_t at = tail_at; at != std::string::npos && at > head_end; at = path.rfind('/', at - 1))
  {
    if (ov_utf8_length(head) + dots.size() + ov_utf8_length(path.substr(at)) > max_chars)
      break;
    tail_at = at;
  }
  return head + dots + path.substr(tail_at);
}
