// A small installed game for the project tests: files with real digests,
// sizes and times, one zip pack unpacked beside the archive, and the signed
// description "<project>.ovp" that lists them.
#pragma once

#include <ovd_tempFolder.h>
#include <ovd_testOvp.h>
#include <ovd_testSign.h>

#include <ov_text.h>

#include <sys/stat.h>
#include <zip.h>

// One file of the test game, its path relative to the game folder with '/' between components. For
// zip entries `mtime` stays 0 and is not used: the entry time is passed separately.
struct TestGameFile
{
  std::string path;
  std::string content;
  int64_t mtime;
};

// Creates the parent folders first, so "data/a.bin" works in an empty folder. The time is set last
// because writing the content would change it again.
inline void install_test_file(const OvPath &folder, const TestGameFile &f)
{
  const OvPath p = ov_path_join(folder, f.path);
  ov_create_folders(ov_path_parent(p.text()));
  ov_write_file(p, f.content);
  ov_set_file_time(p, f.mtime);
}

// The bytes of a zip of the entries, each with `entry_time`, built at the
// scratch path (removed afterwards).
inline std::string test_zip_bytes(const std::vector<TestGameFile> &entries, const OvPath &scratch, int64_t entry_time)
{
  int error = 0;
  zip_t *z = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const TestGameFile &e : entries)
  {
    // The final 0 leaves the buffer with the caller. libzip reads it in zip_close, so `entries`
    // must stay alive and unchanged until then.
    zip_source_t *src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.path.c_str(), src, 0);
    zip_file_set_mtime(z, zip_uint64_t(i), time_t(entry_time), 0);
  }
  // The archive is written to disk here, so it can only be read back after this call.
  zip_close(z);
  OvBytes bytes;
  ov_read_file(scratch, bytes);
  ov_delete_file(scratch);
  return std::string(bytes.begin(), bytes.end());
}

class TestGame
{
public:
  // Even, so it survives the two-second steps of a zip's DOS time field.
  static constexpr int64_t ENTRY_TIME = 1500000000;

  explicit TestGame(EVP_PKEY *key, const std::string &project = "game") : name(project)
  {
    files = {{"game.exe", "MZ the game", 1600000001}, {"data/a.bin", std::string(70000, 'a'), 1600000100},
      {"data/readme.txt", "read me", 1600000200}, {"hd/tex.dds", std::string(5000, 't'), 1600000300}};
    entries = {{"pak/one.dat", std::string(3000, '1'), 0}, {"pak/two.dat", "second entry", 0}};
    for (const TestGameFile &f : files)
      install(f);
    const std::string zip_bytes = test_zip_bytes(entries, dir.at("build.zip"), ENTRY_TIME);
    // Added after the loop above, which is why it is installed on its own. It stays the last of
    // `files`.
    files.push_back({"res.zip", zip_bytes, 1600000400});
    install(files.back());
    for (const TestGameFile &e : entries)
      install({e.path, e.content, ENTRY_TIME});
    std::vector<std::string> listed;
    for (const TestGameFile &f : files)
    {
      // These members follow "length", "path" and "sha1" in the order given, since ben::dict does
      // not sort.
      std::vector<std::pair<std::string, std::string>> extra = {{"mtime", ben::num(f.mtime)}};
      if (f.path == "res.zip")
        extra.push_back({"zipp", ben::strs({"pak/one.dat", "pak/two.dat"})});
      listed.push_back(ovp_file2(ov_split(f.path, '/'), int64_t(f.content.size()),
        sha1_of(f.content), extra));
    }
    const std::string tags = ovp_tags({{"exe", {{"", {"res.zip"}}}}, {"pack_hd", {{"", {"hd/*"}}}}});
    document = ovp_format2(listed, tags);
    // A null key gives an unsigned file. With a key, only the file on disk carries the signature;
    // `document` keeps the text that was signed.
    ov_write_file(ovp(), key ? signed_ovp(key, document) : document);
  }

  OvPath at(const std::string &relative) const { return dir.at(relative); }
  OvPath ovp() const { return dir.at(name + ".ovp"); }

  TempFolder dir;
  // Names the .ovp file only: the description inside says "proj" whatever is passed here.
  std::string name;
  std::vector<TestGameFile> files;
  std::vector<TestGameFile> entries;
  std::string document;

private:
  // The raw digest bytes, as the description stores them, not hex text.
  static std::string sha1_of(const std::string &s)
  {
    OvBytes d;
    ov_sha1((const uint8_t *)s.data(), s.size(), d);
    return std::string(d.begin(), d.end());
  }

  void install(const TestGameFile &f) { install_test_file(dir.path, f); }
};
