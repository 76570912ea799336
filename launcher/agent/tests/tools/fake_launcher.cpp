// A game's launcher for the agent's tests. Copied into a game folder (also
// as "brannoc_downloader" beside it), it either registers that folder with
// the agent as a launcher does, or records how it was started:
//
//   fake_launcher -register PROJECT FOLDER TAG PARAMS LAUNCHER_ID
//       writes the target file through the download engine's writer, with
//       this copy as the program to run ("-" stands for an empty text)
//   fake_launcher [ARG...]
//       appends one line to "<this program>.runs": the current folder, then
//       each argument, separated by tabs; with "-linger" it then sleeps 30 s
#include <ovload/ovd_agent.h>

#include <ov_file.h>

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
const char *or_null(const char *text) { return strcmp(text, "-") == 0 ? nullptr : text; }
} // namespace

int main(int argc, char **argv)
{
  if (argc == 7 && strcmp(argv[1], "-register") == 0)
    return ovd_save_agent_target(argv[2], argv[3], or_null(argv[4]), or_null(argv[5]), nullptr, or_null(argv[6])) ? 0 : 1;
  char cwd[PATH_MAX] = {};
  std::string line = getcwd(cwd, sizeof(cwd)) ? cwd : "?";
  bool linger = false;
  for (int i = 1; i < argc; i++)
  {
    line.append("\t").append(argv[i]);
    linger = linger || strcmp(argv[i], "-linger") == 0;
  }
  line += "\n";
  const std::string record = ov_exe_path().text() + ".runs";
  const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, line.data(), line.size()) != ssize_t(line.size()))
    return 1;
  close(fd);
  if (linger)
    sleep(30);
  return 0;
}
