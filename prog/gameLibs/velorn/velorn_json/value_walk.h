// What the conversions between script values and JSON documents share: the
// guard against values that contain themselves or nest too deep, the
// placeholder texts of values JSON has no form for, and the limits on blob
// objects read from documents.
#pragma once

#include <velorn.h>

#include <algorithm>
#include <vector>

namespace velorn_json
{
// Nesting limit of the conversions, the parser's and the writer's.
constexpr int MAX_CONVERT_DEPTH = 200;
// A "!blob!" object may ask for at most this many bytes; a larger or
// non-integer size makes it an ordinary object.
constexpr uint64_t MAX_BLOB_OBJECT_SIZE = uint64_t(64) << 20;

const char *convert_placeholder(SQObjectType t);

// The containers on the path from the converted value to the current one.
class ContainerPath
{
public:
  // Null when the container may be entered, else why not.
  const char *enter(const HSQOBJECT &o)
  {
    if (path.size() >= size_t(MAX_CONVERT_DEPTH))
      return "nesting deeper than 200 levels";
    if (std::find(path.begin(), path.end(), o._unVal.pRefCounted) != path.end())
      return "a value that contains itself";
    path.push_back(o._unVal.pRefCounted);
    return nullptr;
  }
  void leave() { path.pop_back(); }

private:
  std::vector<const void *> path;
};
} // namespace velorn_json
