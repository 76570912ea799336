// ovd_ovp_tool parse <file.ovp>: the record the reader makes, as JSON, for
// comparison with other torrent readers. ovd_ovp_tool verify <file.ovp>
// <key.pem>: exit 0 when the maker's signature verifies, 1 when it does not.
// ovd_ovp_tool record <store> <game folder> <name>: writes the store's
// record of the installation. ovd_ovp_tool update <file.ovp> <name>...:
// writes the unfinished-update list beside the description. Both for
// reading back with other bencode readers.
#include <ovd_ovp.h>
#include <ovd_fileUtils.h>
#include <ovd_storage.h>
#include <ovload/ovd_ovpFile.h>

#include <ov_file.h>
#include <ov_json.h>
#include <ov_log.h>

#include <stdio.h>
#include <string.h>

namespace
{
void log_to_stderr(const char *text) { fputs(text, stderr); }

int parse(const char *path)
{
  OvdOvpData record;
  if (!ovd_load_ovp_file(OvPath(path), record, 0))
    return 1;
  OvParserVal root;
  root.member("infohash").setString(ov_hex_lower(record.infoHash.data(), record.infoHash.size()));
  root.member("name").setString(record.name);
  root.member("project").setString(record.project);
  root.member("pieceLength").setInt(record.pieceLength);
  root.member("hasPadFiles").setBool(record.hasPadFiles);
  OvParserVal::Array files;
  for (const OvdOvpData::FileEntry &entry : record.files)
  {
    OvParserVal file;
    file.member("path").setString(entry.path.text());
    file.member("length").setInt(entry.length);
    file.member("mtime").setInt(entry.mtime);
    file.member("hash").setString(entry.hash);
    OvParserVal::Array tags;
    for (const std::string &tag : entry.tags)
    {
      tags.emplace_back();
      tags.back().setString(tag);
    }
    file.member("tags").setArray(tags);
    files.push_back(file);
  }
  root.member("files").setArray(files);
  OvJsoner writer;
  std::string text;
  if (!writer.encode(text, root))
    return 1;
  puts(text.c_str());
  return 0;
}

int verify(const char *path, const char *key_path)
{
  OvBytes bytes, key;
  if (!ov_read_file(OvPath(path), bytes) || !ov_read_file(OvPath(key_path), key))
    return 2;
  return ovd_verify_ovp_sign(bytes, std::string(key.begin(), key.end())) ? 0 : 1;
}

int record(const char *store, const char *folder, const char *name)
{
  OvdStorage storage{OvPath(store)};
  storage.saveFolderRecord(OvPath(folder), name);
  return 0;
}

int update(const char *ovp, char **names, int count)
{
  OvdStringsPtr list(new OvdStrings);
  list->items.assign(names, names + count);
  return ovd_write_update_list(OvPath(ovp), *list) ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
  ov_log_set_sink(log_to_stderr);
  if (argc == 3 && strcmp(argv[1], "parse") == 0)
    return parse(argv[2]);
  if (argc == 4 && strcmp(argv[1], "verify") == 0)
    return verify(argv[2], argv[3]);
  if (argc == 5 && strcmp(argv[1], "record") == 0)
    return record(argv[2], argv[3], argv[4]);
  if (argc >= 3 && strcmp(argv[1], "update") == 0)
    return update(argv[2], argv + 3, argc - 3);
  fprintf(stderr, "usage: ovd_ovp_tool parse <file.ovp> | verify <file.ovp> <key.pem> | "
                  "record <store> <game folder> <name> | update <file.ovp> <name>...\n");
  return 2;
}
