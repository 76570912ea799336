// OvPath: the file-system path of the online library and the download
// engine. The text is UTF-8 in one normal form that every caller relies on:
// '/' separates components ('\' is an ordinary byte of a name), no trailing
// '/' except the root "/", no leading "./". The UTF-16 form and its
// lower-cased form are built lazily, at most once per value of the text.
//
// The file system is case-sensitive, so equality and the ordering of path
// sets are exact byte comparisons: folding would merge two distinct files.
// Where case carries no meaning of the file system but of a format (package
// paths, tag patterns) the matchers and ov_path_iequal/ov_path_iless fold
// ASCII letters, and other characters through the Unicode lower-case table.
//
// No locking: the accessors fill the caches, so one OvPath belongs to one
// thread at a time; copies may go to other threads (a copy starts with
// empty caches).
#pragma once

#include "ov_text.h"

#include <string>
#include <vector>

class OvPath
{
public:
  OvPath() = default;
  OvPath(const char *text);
  OvPath(const std::string &text);
  // `base` with `relative` appended by append().
  OvPath(const OvPath &base, const std::string &relative);
  OvPath(const OvPath &other);
  OvPath(OvPath &&other) = default;
  OvPath &operator=(const OvPath &other);
  OvPath &operator=(OvPath &&other) = default;

  void assignString(const std::string &text);

  const std::string &text() const { return text_; }
  const char *c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  bool hasNonAscii() const { return nonAscii; }
  const std::u16string &wide() const;
  const std::u16string &wideLower() const;

  // A path that begins at the root ("/...").
  bool isFull() const;

  bool operator==(const OvPath &other) const { return text_ == other.text_; }
  bool operator!=(const OvPath &other) const { return text_ != other.text_; }
  bool operator<(const OvPath &other) const { return text_ < other.text_; }

  // Whole-path and file-name wildcard matches ('*', '?'), folding case.
  bool matchesPattern(const OvPath &pattern) const;
  bool matchesPatternString(const std::string &pattern) const;
  bool fileNameMatches(const OvPath &pattern) const;
  bool fileNameMatchesString(const std::string &pattern) const;

  // Pieces between separators, empty ones included ("/a" gives "" and "a");
  // a separator at the very end adds none.
  OvStringList components() const;
  // "/", "/a", "/a/b" for "/a/b": each level from the first component down.
  std::vector<OvPath> folderChain() const;
  // Everything after the first '/'; empty when there is none.
  OvPath withoutFirstComponent() const;

  // Adds '/' unless the path is empty or already ends with one, then the
  // text, and normalises; an empty text changes nothing.
  OvPath &append(const std::string &relative);
  OvPath &prepend(const std::string &base);
  // Leading components equal byte for byte are dropped; one ".." per
  // remaining base component, then the rest of the path.
  void makeRelative(const OvPath &base);
  // Replaces the extension, or adds one; "." is put in front when missing.
  void setExtension(const std::string &extension);
  // Appends the extension unless the file name already ends with it.
  void ensureExtension(const std::string &extension);
  // Resolves "." and ".." without asking the file system (links are not
  // followed); ".." above the root stays at the root.
  void canonicalize();
  void normalize();

private:
  void clearCaches();
  void recomputeNonAscii();

  std::string text_;
  bool nonAscii = false;
  mutable std::u16string wideCache;
  mutable std::u16string lowerCache;
};

OvPath ov_path_parent(const std::string &text);
OvPath ov_path_file_name(const std::string &text);
// Without the extension; a dot at the first byte or in a folder name stays.
OvPath ov_path_strip_extension(const std::string &text);
OvPath ov_path_join(const OvPath &base, const std::string &relative);
// The package description of a project in a game folder: "<project>.ovp",
// appended, so a dotted project name keeps its tail.
OvPath ov_ovp_path(const OvPath &folder, const std::string &project);
// `path` when it is full, else `base` with it appended.
OvPath ov_path_make_full(const OvPath &base, const OvPath &path);
OvPath ov_path_relative(const OvPath &path, const OvPath &base);
// "/" for a full path, else an empty path.
OvPath ov_path_root(const OvPath &path);
// The separators already are '/': a plain copy of the text.
std::string ov_path_to_slashes(const std::string &text);
// A name from outside that must name one file of a folder: not empty, no
// '/', '\', "..", control bytes, and not ".".
bool ov_plain_file_name(const std::string &name);

// Case-folding comparisons for paths whose case is format meaning.
bool ov_path_iequal(const OvPath &a, const OvPath &b);
bool ov_path_iless(const OvPath &a, const OvPath &b);

// '*' and '?' over bytes, ASCII letters compared without case. An empty
// text never matches, not even "*".
bool ov_wildcard_match(const std::string &pattern, const std::string &text);
// The same over UTF-16 units, compared exactly (callers pass lower forms).
bool ov_wildcard_match_wide(const std::u16string &pattern, const std::u16string &text);
// The Unicode simple lower case of one UTF-16 unit.
char16_t ov_lower_char16(char16_t c);
