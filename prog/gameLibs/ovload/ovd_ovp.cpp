/*
 * Turns the bytes of a bencoded package description into a list of files with tags, kinds and
 * hashes, and copies that list into the form the launcher reads. A parse copies the shared
 * settings, picks one of two file formats by the version number and, for the newer one, merges the
 * tag patterns before matching each listed path against them. One refused file fails the whole
 * parse and the record is then reset, so a caller gets a complete record or an empty one. The
 * settings are shared between threads behind their lock, and a change reaches only parses that
 * start after it.
 */
#include "ovd_ovp.h"
#include "ovd_fileUtils.h"

#include <ovload/ovd_ovpFile.h>
#include <ovload/ovd_ovpStatus.h>

#include <native_arch.h>
#include <ov_bencode.h>
#include <ov_file.h>
#include <ov_log.h>
#include <ov_threads.h>

#include <chrono>
#include <string.h>
#include <unordered_map>
#include <unordered_set>

namespace
{
const char PACK_PREFIX[] = "pack_";
constexpr size_t PACK_PREFIX_LEN = sizeof(PACK_PREFIX) - 1;

// The first field overrides the choice made in platform_key; the second adds lists on top of the
// chosen one, for the "exe" and "bin" tags only.
struct ReaderSettings
{
  bool forcePcPlatform = false;
  std::vector<std::string> extraPlatformKeys;
};

OvCritSec settings_lock;
ReaderSettings shared_settings;

// Copied under the lock so that a long parse neither holds it nor sees the settings change
// halfway.
ReaderSettings settings_copy()
{
  OvCritSecGuard guard(settings_lock);
  return shared_settings;
}

// Description text for a log line: control bytes (NUL among them) as '?'.
std::string printable(const std::string &text)
{
  std::string out = text;
  for (char &c : out)
    if ((unsigned char)c < 0x20)
      c = '?';
  return out;
}

bool is_pack_tag(const std::string &name) { return !ovd_pack_name(name).empty(); }

// The key under which case-insensitive path comparisons meet: the path's
// lower form, as the wildcard matcher folds it.
std::string fold_key(const OvPath &path)
{
  // ASCII paths take the cheap byte loop; only the others pay for the trip through wide text. Both
  // the patterns and the paths must go through this function, or the lookups in PatternMap would
  // miss.
  if (!path.hasNonAscii())
  {
    std::string key = path.text();
    for (char &c : key)
      if (c >= 'A' && c <= 'Z')
        c = char(c - 'A' + 'a');
    return key;
  }
  return ov_wide_to_utf8(path.wideLower());
}

std::string file_name_of(const std::string &text)
{
  const size_t cut = text.rfind('/');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The tag patterns of one description, merged case-insensitively. Patterns
// without wildcards are found by lookup, the rest are matched one by one:
// descriptions carry thousands of literal patterns and tens of thousands of
// files.
class PatternMap
{
public:
  void add(const std::string &text, const std::string &tag)
  {
    OvPath path(text);
    std::string key = fold_key(path);
    auto found = index.find(key);
    if (found == index.end())
    {
      const bool literal = text.find_first_of("*?") == std::string::npos;
      // What follows the last wildcard must end the path and its file name
      // alike: most patterns are ruled out by it without matching.
      std::string tail = literal ? std::string() : key.substr(key.find_last_of("*?") + 1);
      // The tail had to be cut from `key` before this move. patterns.size() is the position the
      // push_back below fills, so the two lines must stay together.
      found = index.emplace(std::move(key), patterns.size()).first;
      patterns.push_back({std::move(path), {}, literal, std::move(tail)});
      if (!literal)
        wildcards.push_back(patterns.size() - 1);
    }
    patterns[found->second].tags.insert(tag);
  }

  // Calls visit(tags) once for every pattern that matches the whole path
  // or, for a path of more than one component, its file name.
  template <class Visit>
  void match(const OvPath &path, bool several_components, Visit visit) const
  {
    const std::string key = fold_key(path);
    const Pattern *whole = literal(key);
    if (whole)
      visit(whole->tags);
    if (several_components)
      if (const Pattern *name = literal(file_name_of(key)))
        if (name != whole)
          visit(name->tags);
    for (size_t i : wildcards)
    {
      const Pattern &p = patterns[i];
      if (key.size() < p.tail.size() || key.compare(key.size() - p.tail.size(), p.tail.size(), p.tail) != 0)
        continue;
      if (path.matchesPattern(p.path) || (several_components && path.fileNameMatches(p.path)))
        visit(p.tags);
    }
  }

private:
  struct Pattern
  {
    OvPath path;
    std::set<std::string> tags;
    bool literal;
    std::string tail; // folded text after the last wildcard
  };

  // The `literal` test matters when a path itself contains "*" or "?" and equals a wildcard
  // pattern's text: the lookup finds that pattern, but it is left to the wildcard loop, so its
  // tags are not visited twice.
  const Pattern *literal(const std::string &key) const
  {
    const auto found = index.find(key);
    return found != index.end() && patterns[found->second].literal ? &patterns[found->second] : nullptr;
  }

  std::vector<Pattern> patterns;
  std::unordered_map<std::string, size_t> index;
  std::vector<size_t> wildcards;
};

// The platform key whose lists a description's tags use on this machine.
std::string platform_key(const OvParserVal::Dict &tags, const ReaderSettings &settings)
{
  // One key is chosen for the whole description: a single tag with a "win64" list is enough to
  // make every tag ask for "win64" first.
  bool win64 = false, win64arm = false;
  for (const auto &tag : tags)
  {
    win64 = win64 || tag.second.hasMember("win64");
    win64arm = win64arm || tag.second.hasMember("win64arm");
  }
  if (settings.forcePcPlatform || (!win64 && !win64arm))
    return "pc";
  const plat::Arch arch = plat::native_arch();
  // "win64" needs no check here, since the test above has already returned when neither key is
  // present. On X64 a description with only "win64arm" lists ends up with "pc".
  if (arch == plat::Arch::Arm64)
    return win64arm ? "win64arm" : "win64";
  if (win64 && arch == plat::Arch::X64)
    return "win64";
  return "pc";
}

// The fallback is taken per tag, when that tag lacks the chosen key. An empty list under the
// chosen key is still used as it is, which leaves the tag without patterns. The result refers into
// the parsed document and must not outlive the reader.
const OvParserVal::Array &platform_list(const OvParserVal &platforms, const std::string &key)
{
  if (platforms.hasMember(key))
    return platforms.getMember(key).getList();
  return platforms.getMember("").getList();
}

PatternMap build_patterns(const OvParserVal &tags_value, const ReaderSettings &settings, OvdOvpData &record)
{
  PatternMap map;
  const OvParserVal::Dict &tags = tags_value.getDict();
  const std::string key = platform_key(tags, settings);
  for (const auto &[name, platforms] : tags)
  {
    const bool pack = is_pack_tag(name);
    for (const OvParserVal &pattern : platform_list(platforms, key))
    {
      map.add(pattern.getStr(), name);
      // Inside the pattern loop on purpose: a pack whose chosen list is empty never gets here and
      // so is not recorded.
      if (pack)
        record.packs.insert(name.substr(PACK_PREFIX_LEN));
    }
    if (name == "exe" || name == "bin")
      for (const std::string &extra : settings.extraPlatformKeys)
        for (const OvParserVal &pattern : platforms.getMember(extra).getList())
          map.add(pattern.getStr(), name);
  }
  return map;
}

void set_flags_from_tags(OvdOvpData::FileEntry &entry)
{
  static const struct
  {
    const char *tag;
    int32_t kind;
  } kinds[] = {{"app", OVD_KIND_APP}, {"bin", OVD_KIND_BIN}, {"exe", OVD_KIND_EXE}, {"sign", OVD_KIND_SIGN}};
  // The set is walked in sorted order and a later kind overwrites an earlier one, so a file tagged
  // both "exe" and "sign" ends as OVD_KIND_SIGN.
  for (const std::string &tag : entry.tags)
  {
    bool kind_tag = false;
    for (const auto &k : kinds)
      if (tag == k.tag)
      {
        entry.kind = k.kind;
        entry.hasKind = kind_tag = true;
      }
    if (!kind_tag && is_pack_tag(tag))
      entry.inPack = true;
    if (tag == "ignorable")
      entry.ignorable = true;
  }
}

// Refuses a path that could leave the game folder or stand for an earlier
// entry on a case-insensitive file system.
class PathGuard
{
public:
  bool accept(const std::string &text, size_t index, const OvPath &path)
  {
    if (!ovd_is_safe_relative_path(text))
    {
      ov_log("Unsafe path \"%s\" for file #%zu", printable(text).c_str(), index);
      return false;
    }
    // The set keeps folded keys, so "Bin/game" after "bin/Game" is refused. One guard must serve
    // the whole file list for this to work.
    if (!seen.insert(fold_key(path)).second)
    {
      ov_log("Path %s of file #%zu repeats an earlier file", path.c_str(), index);
      return false;
    }
    return true;
  }

  // Static because parts are not entered in `seen`: only their form is checked, and a part may
  // repeat a path already listed.
  static bool acceptPart(const std::string &text, size_t index)
  {
    if (ovd_is_safe_relative_path(text))
      return true;
    ov_log("Unsafe archive part \"%s\" for file #%zu", printable(text).c_str(), index);
    return false;
  }

private:
  std::unordered_set<std::string> seen;
};

// files1: "ovp"."files" = list of { "path": text, "hash": text, "size": int }
bool read_format1(const OvParserVal &ovp, OvdOvpData &record)
{
  const OvParserVal::Array &list = ovp.getMember("files").getList();
  if (list.empty())
  {
    ov_log("No files node found");
    return false;
  }
  PathGuard guard;
  for (size_t i = 0; i < list.size(); ++i)
  {
    const OvParserVal &item = list[i];
    OvdOvpData::FileEntry entry;
    const std::string text = item.getMember("path").getStr();
    entry.path = OvPath(text);
    if (text.empty())
    {
      ov_log("No file name found for file #%zu", i);
      return false;
    }
    if (!guard.accept(text, i, entry.path))
      return false;
    entry.hash = item.getMember("hash").getStr();
    if (entry.hash.empty())
    {
      ov_log("No hash found for file #%zu %s", i, entry.path.c_str());
      return false;
    }
    entry.length = item.getMember("size").getInt64();
    if (entry.length <= 0)
    {
      ov_log("No file size found for file #%zu %s", i, entry.path.c_str());
      return false;
    }
    record.files.push_back(std::move(entry));
  }
  return true;
}

// A slash goes before every component but the first, even when the text is still empty. Thus {"",
// "a"} becomes "/a" and {"a", "", "b"} becomes "a//b", and the path check refuses both instead of
// seeing a tidied path.
std::string join_components(const OvParserVal::Array &parts)
{
  std::string text;
  for (const OvParserVal &part : parts)
  {
    if (!text.empty() || &part != &parts.front())
      text += '/';
    text += part.getStr();
  }
  return text;
}

// The attribute is a string of flag letters, so "p" counts at any position in it.
bool is_pad_file(const OvParserVal &item)
{
  const OvParserVal::Bytes &attr = item.getMember("attr").getBytes();
  return !attr.empty() && memchr(attr.data(), 'p', attr.size()) != nullptr;
}

// files2: "info"."files" = list of { "attr", "path": [text...], "sha1": 20
// bytes, "length", "mtime", "zip", "zipp": [text...] }, tagged by "ovp"."tags"
bool read_format2(const OvParserVal &info, const OvParserVal &ovp, const ReaderSettings &settings, OvdOvpData &record)
{
  const PatternMap patterns = build_patterns(ovp.getMember("tags"), settings, record);
  record.hasPadFiles = false;
  const OvParserVal::Array &list = info.getMember("files").getList();
  record.files.reserve(list.size() / 2);
  PathGuard guard;
  for (size_t i = 0; i < list.size(); ++i)
  {
    const OvParserVal &item = list[i];
    if (is_pad_file(item))
    {
      record.hasPadFiles = true;
      continue;
    }
    const OvParserVal::Array &parts = item.getMember("path").getList();
    const std::string text = join_components(parts);
    if (text.empty())
    {
      ov_log("No file name found for file #%zu", i);
      return false;
    }
    OvdOvpData::FileEntry entry;
    entry.path = OvPath(text);
    if (!guard.accept(text, i, entry.path))
      return false;

    // The position this entry will take in record.files, not its place `i` in the torrent list:
    // pad files are skipped, so with a pad at 1 the file at 2 gets index 1. tagFiles holds these
    // positions.
    const uint32_t index = uint32_t(record.files.size());
    patterns.match(entry.path, parts.size() > 1, [&](const std::set<std::string> &tags) {
      for (const std::string &tag : tags)
      {
        entry.tags.insert(tag);
        record.tagFiles[tag].push_back(index);
      }
    });
    // Must follow the matching, which fills the tags, and come before the archive fields below,
    // which are read only for an entry with a kind.
    set_flags_from_tags(entry);

    const OvParserVal::Bytes &sha1 = item.getMember("sha1").getBytes();
    if (sha1.size() != 20)
    {
      ov_log("Wrong hash entry size %zu for file #%zu %s", sha1.size(), i, entry.path.c_str());
      return false;
    }
    entry.hash = ov_hex_lower(sha1.data(), sha1.size());
    entry.length = item.getMember("length").getInt64();
    if (entry.length <= 0)
    {
      ov_log("No file size found for file #%zu %s", i, entry.path.c_str());
      return false;
    }
    entry.mtime = item.getMember("mtime").getInt64();
    if (entry.hasKind)
    {
      entry.zipSize = item.getMember("zip").getInt64();
      for (const OvParserVal &part : item.getMember("zipp").getList())
      {
        const std::string part_text = part.getStr();
        if (part_text.empty())
          continue;
        if (!PathGuard::acceptPart(part_text, i))
          return false;
        entry.zipParts.emplace_back(part_text);
      }
    }
    record.files.push_back(std::move(entry));
  }
  return true;
}

// Every top-level key other than the four skipped ones gets an entry, so one whose value is not a
// string is still present, with empty bytes.
void keep_sections(const OvParserVal &root, OvdOvpData &record)
{
  for (const auto &[key, value] : root.getDict())
  {
    if (key == "ovp" || key == "info" || key == "created by" || key == "creation date")
      continue;
    const OvParserVal::Bytes &bytes = value.getBytes(); // empty unless a string
    record.sections[key].assign(bytes.begin(), bytes.end());
  }
}

bool read_document(const OvBytes &bytes, OvdOvpData &record, uint32_t flags)
{
  const ReaderSettings settings = settings_copy();
  OvBencode reader;
  if (!reader.parseKeepInfo(bytes, record.infoHash))
  {
    ov_log("Package description is not valid bencode");
    return false;
  }
  const OvParserVal &root = reader.root;
  const OvParserVal &info = root.getMember("info");
  const OvParserVal &ovp = root.getMember("ovp");
  record.name = info.getMember("name").getStr();
  record.pieceLength = int32_t(uint32_t(info.getMember("piece length").getInt64()));
  if (flags & OVD_OVP_KEEP_PIECES)
  {
    const OvParserVal::Bytes &pieces = info.getMember("pieces").getBytes();
    record.pieces.assign(pieces.begin(), pieces.end());
  }
  if (flags & OVD_OVP_KEEP_SECTIONS)
    keep_sections(root, record);
  record.project = ovp.getMember("project").getStr();
  record.version = ovp.getMember("version").getStr();
  record.folder = OvPath(ovp.getMember("folder").getStr());
  // Without a version number the description is read as format 1, which fills no tags, kinds or
  // packs.
  if (ovp.hasMember("ovp_version") && int32_t(ovp.getMember("ovp_version").getInt64()) >= 2)
    return read_format2(info, ovp, settings, record);
  return read_format1(ovp, record);
}
} // namespace

bool OvdOvpData::FileEntry::hasAnyTag(const std::set<std::string> &names) const
{
  for (const std::string &name : names)
    if (tags.count(name))
      return true;
  return false;
}

void OvdOvpData::reset()
{
  project.clear();
  version.clear();
  name.clear();
  packs.clear();
  files.clear();
  tagFiles.clear();
  infoHash.clear();
  pieces.clear();
  sections.clear();
  folder = OvPath();
  pieceLength = 0;
  hasPadFiles = false;
}

bool ovd_is_safe_relative_path(const std::string &text)
{
  if (text.empty())
    return false;
  size_t start = 0;
  for (;;)
  {
    const size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part(text.data() + start, end - start);
    // The explicit length 3 keeps the NUL in the set of refused characters; taken as a plain C
    // string, the literal would end before it. An empty part covers a leading, doubled or trailing
    // slash: "a/" yields "a" and then "".
    if (part.empty() || part == "." || part == ".." || part.find_first_of(std::string_view("\\:\0", 3)) != part.npos)
      return false;
    if (end == text.size())
      return true;
    start = end + 1;
  }
}

bool ovd_parse_ovp(const OvBytes &bytes, OvdOvpData &record, uint32_t flags)
{
  const auto started = std::chrono::steady_clock::now();
  // Clears what an earlier parse left in a reused record, since the readers append to its lists.
  record.reset();
  if (!read_document(bytes, record, flags))
  {
    record.reset();
    return false;
  }
  // Split into seconds and three-digit milliseconds: 1234 ms is logged as 1.234.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  ov_log(".ovp parsed for %u.%03u seconds", unsigned(ms / 1000), unsigned(ms % 1000));
  return true;
}

bool ovd_load_ovp_file(const OvPath &path, OvdOvpData &record, uint32_t flags)
{
  OvBytes bytes;
  if (!ov_read_file(path, bytes))
  {
    // A failed read thus leaves the record in the same state as a failed parse.
    record.reset();
    ov_log("Couldn't load file %s", path.c_str());
    return false;
  }
  ov_log("Parsing %s...", path.c_str());
  return ovd_parse_ovp(bytes, record, flags);
}

bool ovd_load_ovp_sections(const OvPath &path, std::map<std::string, OvBytes> &sections)
{
  OvdOvpData record;
  if (!ovd_load_ovp_file(path, record, OVD_OVP_KEEP_SECTIONS))
    return false;
  // Reached only on success; after a failure the caller's map keeps its contents.
  sections = std::move(record.sections);
  return true;
}

void ovd_ovp_force_pc_platform()
{
  OvCritSecGuard guard(settings_lock);
  shared_settings.forcePcPlatform = true;
}

void ovd_ovp_add_extra_platform_key(const std::string &key)
{
  if (key.empty())
    return;
  OvCritSecGuard guard(settings_lock);
  shared_settings.extraPlatformKeys.push_back(key);
}

void ovd_ovp_reset_settings()
{
  OvCritSecGuard guard(settings_lock);
  shared_settings = ReaderSettings();
}

OvdOvpStatus::File::File(const File &other) { *this = other; }

// Assigned member by member because tagPointers point into this object's own `tags`: copied as
// they are, they would refer to the other object's strings. setTags rebuilds them, and the copy
// constructor comes through here for the same reason.
OvdOvpStatus::File &OvdOvpStatus::File::operator=(const File &other)
{
  if (this == &other)
    return *this;
  path = other.path;
  hash = other.hash;
  length = other.length;
  size = other.size;
  setTags(other.tags);
  kindSet = other.kindSet;
  kind = other.kind;
  state = other.state;
  parent = other.parent;
  return *this;
}

// The set is replaced first and the pointers are taken from the new strings, in sorted order; they
// hold until the tags are set again.
void OvdOvpStatus::File::setTags(const std::set<std::string> &names)
{
  tags = names;
  tagPointers.clear();
  tagPointers.reserve(tags.size());
  for (const std::string &tag : tags)
    tagPointers.push_back(tag.c_str());
}

bool OvdOvpStatus::File::inPack(const char *pack) const
{
  // A null or empty name is in no pack; the prefix is added here, so callers pass the bare name.
  return pack && *pack && tags.count(std::string(PACK_PREFIX) + pack) != 0;
}

IOvmira2Strings *OvdOvpStatus::File::getPacks() const
{
  std::set<std::string> packs;
  for (const std::string &tag : tags)
    if (is_pack_tag(tag))
    {
      std::string name = tag.substr(PACK_PREFIX_LEN);
      for (char &c : name)
        if (c >= 'A' && c <= 'Z')
          c = char(c - 'A' + 'a');
      // Lowering comes before the insert, so "pack_HD" and "pack_hd" give one name. Each call
      // builds a new object, and a file without packs gives null.
      packs.insert(std::move(name));
    }
  if (packs.empty())
    return nullptr;
  return new OvSessionStrings(std::vector<std::string>(packs.begin(), packs.end()));
}

void OvdOvpStatus::assign(const OvdOvpData &record)
{
  project = record.project;
  version = record.version;
  pieceLength = record.pieceLength;
  files.clear();
  // The first entries keep the indexes of record.files, which `parent` below relies on, so the
  // archive parts can only go after all of them. With 3 files and two parts for file 1, the parts
  // become entries 3 and 4 with parent 1.
  files.resize(record.files.size());
  size_t parts = 0;
  for (size_t i = 0; i < record.files.size(); ++i)
  {
    const OvdOvpData::FileEntry &entry = record.files[i];
    File &file = files[i];
    file.path = ov_path_to_slashes(entry.path.text());
    file.hash = entry.hash;
    file.length = entry.length;
    // A file with a kind shows its archive size here, while `length` keeps the size of the file
    // itself.
    file.size = entry.hasKind ? entry.zipSize : entry.length;
    file.setTags(entry.tags);
    file.kindSet = entry.hasKind;
    file.kind = entry.kind;
    file.state = entry.state;
    if (entry.hasKind)
      parts += entry.zipParts.size();
  }
  files.reserve(files.size() + parts);
  for (size_t i = 0; i < record.files.size(); ++i)
  {
    const OvdOvpData::FileEntry &entry = record.files[i];
    if (!entry.hasKind)
      continue;
    for (const OvPath &part : entry.zipParts)
    {
      File file;
      file.path = ov_path_to_slashes(part.text());
      file.state = entry.state;
      file.parent = int32_t(i);
      files.push_back(std::move(file));
    }
  }
}
