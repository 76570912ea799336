// Makes one file impossible to delete for the duration of a test: the
// immutable flag for root (whom a read-only folder does not stop), else a
// read-only folder around it. Undone at the end of the scope.
#pragma once

#include <ov_path.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class UndeletableFile
{
public:
  explicit UndeletableFile(const OvPath &file) : path(file), folder(ov_path_parent(file.text()))
  {
    if (geteuid() == 0)
      locked = setImmutable(true);
    else
      locked = chmod(folder.c_str(), 0555) == 0;
  }
  ~UndeletableFile()
  {
    if (!locked)
      return;
    if (geteuid() == 0)
      setImmutable(false);
    else
      chmod(folder.c_str(), 0755);
  }
  // False when the file system offers neither way.
  bool isLocked() const { return locked; }

private:
  bool setImmutable(bool on)
  {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
      return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }

  OvPath path, folder;
  bool locked = false;
};
