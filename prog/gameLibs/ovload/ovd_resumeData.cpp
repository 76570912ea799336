// Reading and writing the resume file's two halves.
#include "ovd_resumeData.h"

#include <ov_log.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <iterator>

namespace
{
// A resume file of 100k files stays well inside libtorrent's default of
// two million tokens only for libtorrent's own keys; ours add four per file.
constexpr int MAX_DECODE_TOKENS = 10000000;

// Appends one record per item, so the records keep the list's order. It stops at the first
// malformed item, leaving those already read in files.
bool read_file_sizes(const lt::bdecode_node &list, std::vector<OvdResumeFile> &files)
{
  for (int i = 0; i < list.list_size(); ++i)
  {
    const lt::bdecode_node item = list.list_at(i);
    if (item.type() != lt::bdecode_node::list_t || item.list_size() < 2 ||
        item.list_at(0).type() != lt::bdecode_node::int_t || item.list_at(1).type() != lt::bdecode_node::int_t ||
        item.list_at(0).int_value() < 0)
      return false;
    OvdResumeFile f;
    f.size = item.list_at(0).int_value();
    f.mtime = item.list_at(1).int_value();
    // The third item is optional: [10, 5] is accepted and counts as incomplete, as does a third
    // item that is not an integer.
    f.complete = item.list_size() > 2 && item.list_int_value_at(2) != 0;
    files.push_back(f);
  }
  return true;
}
} // namespace

bool ovd_parse_resume(const OvBytes &bytes, OvdResume &resume)
{
  const lt::span<const char> span(reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size()));
  lt::error_code ec;
  int error_pos = 0;
  // The nodes point into the bytes rather than copying them, so whatever is taken from root must
  // be copied out before bytes goes away.
  const lt::bdecode_node root = lt::bdecode(span, ec, &error_pos, 100, MAX_DECODE_TOKENS);
  if (ec || root.type() != lt::bdecode_node::dict_t)
  {
    ov_log("Resume data is not a dictionary: %s", ec ? ec.message().c_str() : "other type");
    return false;
  }
  // From here on the caller's old contents are gone, so a later false leaves resume partly filled.
  resume = OvdResume();
  resume.params = lt::read_resume_data(root, ec);
  if (ec)
  {
    ov_log("Couldn't read resume data: %s", ec.message().c_str());
    return false;
  }
  const lt::bdecode_node sizes = root.dict_find_list("file sizes");
  // A missing list, or a key of another type, gives an empty node, which leaves files empty
  // without failing.
  if (sizes && !read_file_sizes(sizes, resume.files))
  {
    ov_log("Malformed file sizes in resume data");
    return false;
  }
  const lt::bdecode_node mapped = root.dict_find_list("mapped_files");
  for (int i = 0; mapped && i < mapped.list_size(); ++i)
    resume.mappedFiles.emplace_back(mapped.list_string_value_at(i));
  return true;
}

OvBytes ovd_write_resume(const OvdResume &resume)
{
  lt::entry root = lt::write_resume_data(resume.params);
  lt::entry::list_type &sizes = root["file sizes"].list();
  // A complete file of 10 bytes with time 5 becomes [10, 5, 1], bencoded as li10ei5ei1ee. Both
  // lists are written even when empty.
  for (const OvdResumeFile &f : resume.files)
    sizes.emplace_back(lt::entry::list_type{lt::entry(f.size), lt::entry(f.mtime), lt::entry(f.complete ? 1 : 0)});
  lt::entry::list_type &mapped = root["mapped_files"].list();
  for (const std::string &path : resume.mappedFiles)
    mapped.emplace_back(path);
  OvBytes out;
  lt::bencode(std::back_inserter(out), root);
  return out;
}
