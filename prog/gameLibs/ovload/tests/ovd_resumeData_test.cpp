// The resume file's engine keys beside libtorrent's own, and the storage's
// check of resume data against the files on disk.
#include "ovd_ltStorage.h"
#include "ovd_resumeData.h"

#include <ovd_tempFolder.h>
#include <ovd_testOvp.h>

#include <missingTool.h>
#include <ov_file.h>

#include <functional>
#include <stdio.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

namespace
{
// Small enough to count by hand: 20 bytes of d0/f, 12 of padding and 16 of d1/f make 48 bytes,
// three pieces. Piece 0 and the first 4 bytes of piece 1 belong to d0/f, piece 2 to d1/f.
constexpr int PIECE = 16;

// Two complete files "d0/f" (20 bytes, two pieces and a pad) and "d1/f"
// (16 bytes) in the game folder, and the resume data of that state.
struct ResumeFixture
{
  // Without a cache folder the path `cache` stays empty.
  explicit ResumeFixture(bool with_cache = false)
  {
    game = temp.at("game");
    if (with_cache)
      cache = temp.at("cache");
    ovp.pieceLength = PIECE;
    // The number of entries so far names the folder and sets the time, so the entry must be pushed
    // after both are read: d0 gets 1600000000, d1 gets 1600000001.
    for (int64_t size : {20, 16})
    {
      OvdOvpData::FileEntry entry;
      entry.path = OvPath("d" + std::to_string(ovp.files.size()) + "/f");
      entry.length = size;
      entry.mtime = 1600000000 + int64_t(ovp.files.size());
      ovp.files.push_back(entry);
      const OvPath path = ov_path_join(game, entry.path.text());
      ov_create_folders(ov_path_parent(path.text()));
      ov_write_file(path, std::string(size_t(size), 'x'));
      // Has to follow the write, which would set the time to now. The check compares this time
      // with the one in the resume data.
      ov_set_file_time(path, entry.mtime);
    }
    state = std::make_unique<LtStorageState>(&ovp, &game, &cache, &sparse, &fat32);
    state->attach(2);
    // These lists follow the torrent's files, pad included, so d1/f has index 2 here but is file 1
    // in `ovp` and for isFileComplete().
    good.mappedFiles = {"game/d0/f", "game/.pad/12", "game/d1/f"};
    good.params.file_priorities = {lt::default_priority, lt::dont_download, lt::default_priority};
    // Size, time and completeness, equal to what the constructor wrote to disk.
    good.files = {{20, 1600000000, true}, {0, 0, false}, {16, 1600000001, true}};
    good.params.have_pieces.resize(3, true);
  }

  // Members are destroyed in reverse order, so `state` goes before the paths, flags and `ovp`
  // whose addresses it was given. Keep it declared after them.
  TempFolder temp;
  OvPath game, cache;
  bool sparse = true, fat32 = false;
  OvdOvpData ovp;
  std::unique_ptr<LtStorageState> state;
  OvdResume good;
};
} // namespace

// Every case spoils a copy of the matching resume data in one respect and names the error and the
// file that must come back with it.
TEST(ResumeData, TheCheckRefusesResumeDataThatDoesNotMatchTheTorrentOrTheFiles)
{
  const struct
  {
    const char *name;
    std::function<void(OvdResume &)> change;
    lt::error_code expected; // none: accepted
    // Index in the torrent's list, where the pad is 1; -1 when the error concerns no single file.
    int file;
  } cases[] = {
    {"matching", [](OvdResume &) {}, {}, -1},
    {"no mapped files", [](OvdResume &r) { r.mappedFiles.clear(); }, lt::errors::no_files_in_resume_data, -1},
    {"no priorities", [](OvdResume &r) { r.params.file_priorities.clear(); }, lt::errors::no_files_in_resume_data, -1},
    {"no sizes", [](OvdResume &r) { r.files.clear(); }, lt::errors::no_files_in_resume_data, -1},
    {"short priorities", [](OvdResume &r) { r.params.file_priorities.pop_back(); },
      lt::errors::mismatching_number_of_files, -1},
    {"lists longer than the torrent",
      [](OvdResume &r) {
        // All three lists grow to four entries, so they agree with one another and differ from the
        // torrent's three files alone.
        r.mappedFiles.push_back("x");
        r.params.file_priorities.push_back(lt::default_priority);
        r.files.push_back({});
      },
      lt::errors::mismatching_number_of_files, -1},
    {"more pieces than the torrent", [](OvdResume &r) { r.params.have_pieces.resize(9, true); },
      lt::errors::invalid_piece_index, -1},
    {"unfinished piece outside", [](OvdResume &r) { r.params.unfinished_pieces[lt::piece_index_t(7)].resize(1, true); },
      lt::errors::invalid_piece_index, -1},
    {"size changed", [](OvdResume &r) { r.files[2].size = 17; }, lt::errors::mismatching_file_size, 2},
    {"time changed", [](OvdResume &r) { r.files[0].mtime += 1; }, lt::errors::mismatching_file_timestamp, 0},
    {"time changed of a file not wanted",
      [](OvdResume &r) {
        // The same change of time as in the case before, but with the file's priority at
        // dont_download it is accepted.
        r.files[0].mtime += 1;
        r.params.file_priorities[0] = lt::dont_download;
      },
      {}, -1},
    {"incomplete file: size checked, time not",
      [](OvdResume &r) {
        // Piece 2 is the whole of d1/f, so clearing it makes the file incomplete, and the time 5
        // is accepted although the disk says 1600000001.
        r.params.have_pieces.clear_bit(lt::piece_index_t(2));
        r.files[2].mtime = 5;
      },
      {}, -1},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new fixture per case, because an accepted check changes the state and may move files.
    ResumeFixture f;
    OvdResume resume = f.good;
    c.change(resume);
    lt::storage_error error;
    // An empty error code converts to false, so `!c.expected` is true exactly for the cases that
    // must be accepted.
    EXPECT_EQ(f.state->verifyResume(resume, error), !c.expected);
    EXPECT_EQ(error.ec, c.expected) << error.ec.message();
    if (c.expected)
    {
      EXPECT_EQ(error.operation, lt::operation_t::check_resume);
      EXPECT_EQ(int(static_cast<int>(error.file())), c.file);
      // The fixture's resume data claims piece 0, so finding it incomplete shows that a refused
      // check took over no pieces.
      EXPECT_FALSE(f.state->isPieceComplete(0));
    }
  }
}

// Accepts good data first, so that there is a state to lose, then offers data that would clear it
// and must be refused as a whole.
TEST(ResumeData, ARejectedCheckLeavesTheFilesAndPiecesAsTheyWere)
{
  ResumeFixture f;
  lt::storage_error error;
  ASSERT_TRUE(f.state->verifyResume(f.good, error));
  ASSERT_TRUE(f.state->isFileComplete(0));
  // Says file 0 is incomplete, then fails on file 1.
  OvdResume bad = f.good;
  bad.params.have_pieces.clear_all();
  // Index 2 is d1/f, past the pad; the file on disk has 16 bytes.
  bad.files[2].size = 3;
  EXPECT_FALSE(f.state->verifyResume(bad, error));
  EXPECT_TRUE(f.state->isFileComplete(0));
  EXPECT_TRUE(f.state->isPieceComplete(1));
}

// Follows d0/f from the game folder to the cache and back again once its last piece is finished,
// while the complete d1/f keeps its state.
TEST(ResumeData, AnIncompleteGameFileMovesIntoTheCacheFolderWhenTheCheckPasses)
{
  ResumeFixture f(true);
  OvdResume resume = f.good;
  // Piece 1 holds the last 4 bytes of d0/f, so without it the file is incomplete although all 20
  // bytes are on disk.
  resume.params.have_pieces.clear_bit(lt::piece_index_t(1));
  // A piece of 16 bytes is a single block, hence one bit.
  resume.params.unfinished_pieces[lt::piece_index_t(1)].resize(1, true);
  lt::storage_error error;
  ASSERT_TRUE(f.state->verifyResume(resume, error)) << error.ec.message();
  EXPECT_FALSE(f.state->isFileComplete(0));
  EXPECT_TRUE(f.state->isFileComplete(1));
  EXPECT_TRUE(ov_file_exists(f.temp.at("cache/d0/f")));
  EXPECT_FALSE(ov_file_exists(f.temp.at("game/d0/f")));
  EXPECT_TRUE(f.state->isPieceComplete(0));
  // The unfinished block counts the piece's 4 bytes; the hash decides.
  EXPECT_FALSE(f.state->isPieceComplete(1));
  // With piece 1 finished d0/f is complete, and the file is found in the game folder again.
  EXPECT_TRUE(f.state->pieceFinished(1));
  EXPECT_TRUE(ov_file_exists(f.temp.at("game/d0/f")));
}

// The first half writes and parses one resume; the second feeds the parser bytes that it must
// refuse.
TEST(ResumeData, TheFileReadsBackWhatWasWrittenAndRefusesMalformedEngineKeys)
{
  OvdResume resume;
  // This constructor reads exactly 20 bytes from the pointer, so the string must have that length.
  resume.params.info_hashes.v1 = lt::sha1_hash(std::string(20, 'h').c_str());
  resume.params.have_pieces.resize(3, false);
  // One bit set among clear ones, so a reader that filled in all or none would be noticed.
  resume.params.have_pieces.set_bit(lt::piece_index_t(1));
  resume.params.file_priorities = {lt::default_priority, lt::dont_download};
  resume.files = {{20, 1600000000, true}, {0, 0, false}};
  resume.mappedFiles = {"game/a", "game/.pad/12"};
  OvdResume back;
  ASSERT_TRUE(ovd_parse_resume(ovd_write_resume(resume), back));
  EXPECT_EQ(back.params.info_hashes.v1, resume.params.info_hashes.v1);
  EXPECT_TRUE(back.params.have_pieces.get_bit(lt::piece_index_t(1)));
  EXPECT_FALSE(back.params.have_pieces.get_bit(lt::piece_index_t(0)));
  EXPECT_EQ(back.params.file_priorities, resume.params.file_priorities);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].size, 20);
  EXPECT_EQ(back.files[0].mtime, 1600000000);
  EXPECT_TRUE(back.files[0].complete);
  EXPECT_EQ(back.mappedFiles, resume.mappedFiles);

  // The dictionaries below carry a hash of the right length, so its absence cannot be what gets
  // them refused.
  const std::string hash = ben::str(std::string(20, 'h'));
  const struct
  {
    const char *name;
    // "d4:spam" opens a dictionary and stops after a key, while "le" is a valid but empty list
    // where a dictionary is needed.
    std::string bytes;
  } bad[] = {
    {"not bencode", "d4:spam"},
    {"a list", "le"},
    {"sizes not lists", ben::dict({{"file sizes", ben::list({ben::num(3)})}, {"info-hash", hash}})},
    {"negative size", ben::dict({{"file sizes", ben::list({ben::list({ben::num(-1), ben::num(0)})})}, {"info-hash", hash}})},
    {"size a string", ben::dict({{"file sizes", ben::list({ben::list({ben::str("1"), ben::num(0)})})}, {"info-hash", hash}})},
  };
  for (const auto &c : bad)
  {
    OvdResume out;
    EXPECT_FALSE(ovd_parse_resume(OvBytes(c.bytes.begin(), c.bytes.end()), out)) << c.name;
  }
}

// libtorrent's own Python binding reads the file as resume data of its
// format, the engine's keys beside it notwithstanding.
TEST(ResumeData, TheFileIsResumeDataToLibtorrentsPythonBinding)
{
  TempFolder temp;
  OvdResume resume;
  resume.params.info_hashes.v1 = lt::sha1_hash(std::string(20, 'h').c_str());
  resume.params.have_pieces.resize(5, false);
  resume.params.have_pieces.set_bit(lt::piece_index_t(3));
  // libtorrent's values for these are 4 and 0, which the script prints as [4, 0].
  resume.params.file_priorities = {lt::default_priority, lt::dont_download};
  resume.files = {{20, 1600000000, true}, {0, 0, false}};
  resume.mappedFiles = {"game/a", "game/.pad/12"};
  const OvPath path = temp.at("game.ovp.resume");
  ASSERT_TRUE(ov_write_file_bytes(path, ovd_write_resume(resume)));
  // The script exits with 77 when the module cannot be imported. Otherwise it prints the hash, the
  // pieces as 0 or 1 and the priorities on one line.
  const std::string command = "/usr/bin/python3 -c '\nimport sys\ntry:\n import libtorrent as lt\nexcept ImportError:\n "
                              "sys.exit(77)\np = lt.read_resume_data(open(sys.argv[1], \"rb\").read())\n"
                              "print(str(p.info_hashes.v1), [int(b) for b in p.have_pieces], p.file_priorities)' " +
                              path.text();
  FILE *out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[512] = {};
  // The line must be read before pclose(), which closes the stream and waits for the exit status.
  const bool read = fgets(line, sizeof line, out) != nullptr;
  const int status = pclose(out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    KV_SKIP_MISSING_TOOL("python3-libtorrent");
  // Reached with no line when Python failed in some other way than the missing module, which is a
  // failure and not a skip.
  ASSERT_TRUE(read);
  // 'h' is 0x68.
  EXPECT_EQ(std::string(line), "6868686868686868686868686868686868686868 [0, 0, 0, 1, 0] [4, 0]\n");
}
