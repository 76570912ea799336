// A package description's copy for the launcher: the project, version and
// files of an OvdOvpData record (the engine's reader), in the shape of
// IOvmira2Ovp. The launcher owns a copy it gets and ends it with release;
// a test's stand-in engine hands out its own.
#pragma once

#include "ovd_interfaces.h"

#include <set>
#include <stdint.h>
#include <string>
#include <vector>

struct OvdOvpData;

class OvdOvpStatus final : public IOvmira2Ovp
{
public:
  class File final : public IOvmira2OvpFile
  {
  public:
    File() = default;
    File(const File &other);
    File &operator=(const File &other);

    const char *getPath() const override { return path.c_str(); }
    const char *getHash() const override { return hash.c_str(); }
    int64_t getLength() const override { return length; }
    int64_t getSize() const override { return size; }
    uint32_t getTagCount() const override { return uint32_t(tagPointers.size()); }
    const char *getTag(uint32_t index) const override
    {
      return index < tagPointers.size() ? tagPointers[index] : nullptr;
    }
    bool hasKind() const override { return kindSet; }
    int32_t getKind() const override { return kind; }
    bool inPack(const char *pack) const override;
    IOvmira2Strings *getPacks() const override;
    int32_t getState() const override { return state; }
    int32_t getParent() const override { return parent; }

    void setTags(const std::set<std::string> &names);

    std::string path; // "/" separators
    std::string hash;
    int64_t length = 0;
    int64_t size = 0;
    std::vector<const char *> tagPointers; // into tags, in set order
    std::set<std::string> tags;
    bool kindSet = false;
    int32_t kind = 0;
    int32_t state = OV2_FILE_UNCHECKED;
    int32_t parent = -1; // the owning entry of a zip part
  };

  OvdOvpStatus() = default;
  void assign(const OvdOvpData &record);

  const char *getProject() const override { return project.c_str(); }
  const char *getVersion() const override { return version.c_str(); }
  int32_t getPieceLength() const override { return pieceLength; }
  uint32_t getFileCount() const override { return uint32_t(files.size()); }
  IOvmira2OvpFile *getFile(uint32_t index) override { return index < files.size() ? &files[index] : nullptr; }
  void release() override { delete this; }

  std::string project;
  std::string version;
  int32_t pieceLength = 0;
  std::vector<File> files;

private:
  ~OvdOvpStatus() = default;
};
